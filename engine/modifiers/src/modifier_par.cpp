/*
 * Runs a particle modifier made of numbered slots, each holding a sub-effect that drives one
 * emitter of a shared particle visual. Creation makes the visual, slots are then sized and filled,
 * and ResolveReferences hands each sub-effect its particle system and starts the visual. Script
 * access packs a code and an index into an address; it goes to the selected sub-effect, or, with
 * none selected, writes mostly go to all of them and reads to slot 0. Runtime flags are working
 * copies of the configured ones and are reset whenever a system is set. Most calls quietly do
 * nothing without the particle service.
 */
#include "modifiers/modifier_par.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/particles.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "world/kindload.h"
#include "script/scriptword.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"

namespace {

using Particles = renderer::ParticlesInterface;

Particles* ParService() { return renderer::g_pParticles.Get(); }

bool ParReadFields(Modifier_PAR& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// The live sub-effects, so that a word a script hands back is only taken
// when it names one of them.
std::unordered_set<const PARticuleElem*>& LiveElements() {
  static std::unordered_set<const PARticuleElem*> live;
  return live;
}

// An address holds the code in its low 16 bits and the index in the 32 bits above; the top 16 bits
// are dropped. 0x0002001E is code 30 with index 2.
uint32_t CodeOf(uint64_t address) { return uint32_t(address & 0xFFFF); }
uint32_t IndexOf(uint64_t address) { return uint32_t((address >> 16) & 0xFFFFFFFFu); }

constexpr uint32_t kCommandRefresh = 0;
constexpr uint32_t kCommandReset = 6;
constexpr uint32_t kRenderSubModeOwnInstances = 2;
constexpr uint32_t kMatrixLocalTransform = 0;

}  // namespace

// ---- sub-effects

PARticuleElem::PARticuleElem(Modifier_PAR* owner) : mp_Owner(owner) {
  m_LocalTransform = mth::g_IdentityTransform;
  LiveElements().insert(this);
}

// The emitter is destroyed before the system it plays is released. Leaving the live set first
// means that a handle a script still holds no longer resolves.
PARticuleElem::~PARticuleElem() {
  LiveElements().erase(this);
  Particles* particles = ParService();
  if (particles != nullptr) {
    particles->DestroyEmitter(mp_Emitter);
    ReleaseSystem();
    // A system delivered but never taken is still ours to let go.
    if (mp_RequestedSystem != nullptr) particles->ReleaseParticleSystem(mp_RequestedSystem);
    mp_RequestedSystem = nullptr;
  }
  mp_Emitter = nullptr;
}

// The block comes from the engine allocator with 16-byte alignment, so it must be freed through
// Delete and not with a plain delete expression. Answers null when the allocation fails.
PARticuleElem* PARticuleElem::New(Modifier_PAR* owner) {
  void* block = mem::GetAllocator()->AllocAligned(sizeof(PARticuleElem), 16);
  return block != nullptr ? ::new (block) PARticuleElem(owner) : nullptr;
}

void PARticuleElem::Delete(PARticuleElem* elem) {
  if (elem == nullptr) return;
  // The destructor is called by hand because FreeAligned only returns the memory.
  elem->~PARticuleElem();
  mem::GetAllocator()->FreeAligned(elem);
}

// Turns a script word back into a sub-effect. The pointer is only compared with the live set, not
// followed, so a stale or made-up word gives null.
PARticuleElem* PARticuleElem::FromHandle(uint32_t word) {
  if (word == 0) return nullptr;
  void* p = script::FromWord(word);
  auto it = LiveElements().find(static_cast<const PARticuleElem*>(p));
  return it != LiveElements().end() ? const_cast<PARticuleElem*>(*it) : nullptr;
}

uint32_t PARticuleElem::GetHandle() const { return script::ToWord(this); }

void PARticuleElem::ReleaseSystem() {
  Particles* particles = ParService();
  if (particles != nullptr && mp_System != nullptr) particles->ReleaseParticleSystem(mp_System);
  mp_System = nullptr;
}

// Takes its own reference to the system, so the caller keeps, and must release, any reference it
// holds. A null system is ignored and does not clear the current one.
void PARticuleElem::SetParticleSystem(renderer::ParticleSystemHandle* system) {
  Particles* particles = ParService();
  if (system == nullptr || particles == nullptr) return;
  // Detach, release, then add: the emitter must not point at a system whose reference has just
  // been dropped. Passing the system already held skips this, so the count stays level, but the
  // settings below are still sent again.
  if (system != mp_System) {
    particles->SetEmitterSystem(mp_Emitter, nullptr);
    ReleaseSystem();
    particles->AddParticleSystemRef(system);
    mp_System = system;
    RefreshInstances();
  }
  particles->SetEmitterSystem(mp_Emitter, mp_System);
  particles->SetEmitterMultipliers(mp_Emitter, maf_Multipliers);
  // The stored local transform places the emitter against its owner.
  mth::Matrix44 local;
  m_LocalTransform.GetMatrix(local);
  particles->PostEmitterMatrix(mp_Emitter, kMatrixLocalTransform, local);
  // This also resets the runtime flags, so a caller that wants to keep them must restore them
  // afterwards, as Duplicate does.
  RefreshTransferLinks();
}

// Reads from the system which sub-effect each transfer slot points to, by modifier id and
// sub-effect id, and links the emitters. Both are looked up on the same owner.
void PARticuleElem::RefreshTransferLinks() {
  // Happens before the early return, so the runtime flags go back to the configured ones even when
  // there is no system.
  mu32_RuntimeFlags = mu32_ConfiguredFlags;
  Particles* particles = ParService();
  if (particles == nullptr || mp_System == nullptr) return;
  uint32_t modifierIds[kTransferSlots] = {};
  uint8_t subEffectIds[kTransferSlots] = {};
  particles->GetSystemTransfers(mp_System, modifierIds, subEffectIds);
  Gao* owner = mp_Owner != nullptr ? mp_Owner->GetOwnerGao() : nullptr;
  for (uint32_t k = 0; k < kTransferSlots; ++k) {
    Modifier* found = owner != nullptr ? owner->GetModifierById(Modifier_PAR::kKind, uint16_t(modifierIds[k])) : nullptr;
    map_Transfer[k] = Modifier::As<Modifier_PAR>(found);
    PARticuleElem* target = map_Transfer[k] != nullptr ? map_Transfer[k]->FindById(subEffectIds[k]) : nullptr;
    // The link is posted even when the target is null, which clears one left from an earlier
    // system. A modifier that is found but has no such sub-effect stays in map_Transfer with a
    // null link.
    particles->LinkEmitter(mp_Emitter, k, target != nullptr ? target->mp_Emitter : nullptr);
  }
}

void PARticuleElem::RefreshInstances() {
  if (Particles* particles = ParService()) particles->PostEmitterCommand(mp_Emitter, kCommandRefresh);
}

// Switches emission on or off and returns the resulting state. Without alsoConfigured the change
// lasts only until RefreshTransferLinks next copies the configured flags over the runtime ones.
uint32_t PARticuleElem::SetActive(uint64_t on, bool alsoConfigured) {
  const uint32_t bit = mu32_RuntimeFlags & kFlagActive;
  if (on == bit) return bit;
  const bool active = on != 0;
  mu32_RuntimeFlags = active ? mu32_RuntimeFlags | kFlagActive : mu32_RuntimeFlags & ~kFlagActive;
  if (alsoConfigured)
    mu32_ConfiguredFlags = active ? mu32_ConfiguredFlags | kFlagActive : mu32_ConfiguredFlags & ~kFlagActive;
  Particles* particles = ParService();
  if (particles != nullptr) particles->PostEmitterEmitting(mp_Emitter, active);
  // An emitter that draws through instances of its own follows the owner
  // in the transform pass.
  Gao* owner = mp_Owner != nullptr ? mp_Owner->GetOwnerGao() : nullptr;
  if (particles != nullptr && owner != nullptr && mp_System != nullptr &&
      particles->GetSystemRenderSubMode(mp_System) == kRenderSubModeOwnInstances) {
    if (WorldManager* manager = WorldManager::Get()) manager->QueueTransformUpdate(owner);
  }
  return active ? 1u : 0u;
}

// Acts only on a real change of state: the refresh command is posted once on entering the frozen
// state, and thawing posts nothing.
void PARticuleElem::SetFrozen(bool on) {
  if (on && !(mu32_RuntimeFlags & kFlagFrozen)) {
    if (Particles* particles = ParService()) particles->PostEmitterCommand(mp_Emitter, kCommandRefresh);
    mu32_RuntimeFlags |= kFlagFrozen;
  } else if (!on && (mu32_RuntimeFlags & kFlagFrozen)) {
    mu32_RuntimeFlags &= ~kFlagFrozen;
  }
}

void PARticuleElem::SwitchBit10(uint32_t value) {
  // Only the exact value 1 sets the bit. Any other value, 2 included, clears it, unlike codes 56
  // and 58 where any non-zero value means on.
  if (value == 1)
    mu32_RuntimeFlags |= kFlagBit10;
  else
    mu32_RuntimeFlags &= ~kFlagBit10;
}

void PARticuleElem::SyncWithOwner() {
  // The emitters step at the particle visual's placement, which the
  // owner's transform reaches through the visual instance (posted), so
  // only the owner's own matrix is brought up to date here.
  Gao* owner = mp_Owner != nullptr ? mp_Owner->GetOwnerGao() : nullptr;
  if (owner != nullptr) owner->GetGlobalMatrix();
}

uint8_t PARticuleElem::GetEmitterState() const {
  Particles* particles = ParService();
  return particles != nullptr && mp_Emitter != nullptr ? particles->GetEmitterState(mp_Emitter) : 0;
}

uint32_t PARticuleElem::GetLiveCount() const {
  Particles* particles = ParService();
  return particles != nullptr && mp_Emitter != nullptr ? particles->GetEmitterLiveCount(mp_Emitter) : 0;
}

bool PARticuleElem::IsDead() const {
  const uint8_t state = GetEmitterState();
  // A stopping emitter counts as dead only once its last particle is gone: with 3 still alive the
  // answer is false, with 0 it is true.
  return state == Particles::kStateFinished || (state == Particles::kStateStopping && GetLiveCount() == 0);
}

int32_t PARticuleElem::GetParamInt(uint64_t address) {
  Particles* particles = ParService();
  // Without a system the answer is 0 for every code, even for those such as the id that need
  // nothing from the emitter.
  if (mp_System == nullptr || particles == nullptr) return 0;
  switch (CodeOf(address)) {
    // The order belongs to the whole modifier, so the sub-effects of one modifier give the same
    // answer.
    case 3: return mp_Owner != nullptr ? mp_Owner->GetZListOrder() : 0;
    case 56: return (mu32_RuntimeFlags & kFlagActive) ? 1 : 0;
    case 57: return (mu32_RuntimeFlags & kFlagBit1) ? 1 : 0;
    case 58: return (mu32_RuntimeFlags & kFlagFrozen) ? 1 : 0;
    case 62: return (mu32_RuntimeFlags & kFlagBit10) ? 1 : 0;
    case 59: return IsDead() ? 1 : 0;
    case 63: return mu8_Id;
    default: return particles->GetEmitterParamInt(mp_Emitter, CodeOf(address), IndexOf(address));
  }
}

float PARticuleElem::GetParamFloat(uint64_t address) {
  Particles* particles = ParService();
  // A missing system answers -1 here, while Modifier_PAR::GetFloat answers 0 when there is no
  // sub-effect to ask.
  if (mp_System == nullptr || particles == nullptr) return -1.0f;
  return particles->GetEmitterParamFloat(mp_Emitter, CodeOf(address), IndexOf(address));
}

const mth::Vector3* PARticuleElem::GetParamVector(uint64_t address) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return nullptr;
  if (!particles->GetEmitterParamVector(mp_Emitter, CodeOf(address), IndexOf(address), &m_VectorAnswer)) return nullptr;
  // The pointer leads to a member that the next vector read on this sub-effect overwrites, so a
  // caller must copy the value if it needs it for longer.
  return &m_VectorAnswer;
}

void PARticuleElem::SetParamInt(uint64_t address, int64_t value) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return;
  // Most codes use just the low 32 bits, but 56 and 58 test the whole value: 0x100000000 has a low
  // word of 0 and still switches them on.
  const uint32_t low = uint32_t(uint64_t(value));
  switch (CodeOf(address)) {
    case 3:
      if (mp_Owner != nullptr) mp_Owner->SetZListOrder(uint8_t(low));
      return;
    // Changes the runtime flag alone, so setting a system again brings back the configured state.
    case 56: SetActive(value != 0 ? 1 : 0, false); return;
    case 58: SetFrozen(value != 0); return;
    case 60: particles->PostEmitterCommand(mp_Emitter, kCommandReset); return;
    case 61:
      // Thaws the sub-effect and also records in a flag of its own that this was asked for.
      SetFrozen(false);
      mu32_RuntimeFlags |= kFlagUnfrozen;
      return;
    case 62: SwitchBit10(low); return;
    default: particles->PostEmitterInt(mp_Emitter, CodeOf(address), IndexOf(address), int32_t(low)); return;
  }
}

void PARticuleElem::SetParamFloat(uint64_t address, float value) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return;
  particles->PostEmitterFloat(mp_Emitter, CodeOf(address), IndexOf(address), value);
}

void PARticuleElem::SetParamVector(uint64_t address, const mth::Vector3& value) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return;
  particles->PostEmitterVector(mp_Emitter, CodeOf(address), IndexOf(address), value);
}

void PARticuleElem::SetParamMatrix(const mth::Matrix44& value) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return;
  // Kept as well as posted, because SetParticleSystem sends the stored transform again whenever a
  // system is set; without this the script's matrix would be lost then.
  m_LocalTransform.SetFromMatrix(value);
  particles->PostEmitterMatrix(mp_Emitter, kMatrixLocalTransform, value);
}

uint32_t PARticuleElem::CreateInstanceAnim(uint32_t material) {
  Particles* particles = ParService();
  if (mp_System == nullptr || particles == nullptr) return 0;
  return script::ToWord(particles->CreateEmitterInstanceAnim(mp_Emitter, material));
}

// ---- the modifier

Modifier_PAR::Modifier_PAR() { mu32_Kind = kKind; }

// Sub-effects go first because their emitters were created on the visual. Its instance is then
// unregistered from the renderer before the visual itself is destroyed.
Modifier_PAR::~Modifier_PAR() {
  for (PARticuleElem*& elem : m_Slots) {
    PARticuleElem::Delete(elem);
    elem = nullptr;
  }
  m_Slots.clear();
  mp_Current = nullptr;
  Particles* particles = ParService();
  if (mp_Visual == nullptr || particles == nullptr) return;
  if (renderer::VisualsInterface* render = renderer::g_pVisuals.Get())
    render->UnregisterVisualInstance(particles->GetParticleInstance(mp_Visual));
  particles->SetVisualEmitterCount(mp_Visual, 0);
  particles->DestroyParticleVisual(mp_Visual);
  mp_Visual = nullptr;
}

ModifierKindFactory& Modifier_PAR::Factory() {
  static ModifierKindFactoryOf<Modifier_PAR> factory;
  return factory;
}

void* Modifier_PAR::ReadFile(const big::Key* key) { return kindload::Read<Modifier_PAR>(key, &ParReadFields); }

void Modifier_PAR::Unregister(bool destroy) {
  // Earlier releases stop here; only when ReleaseLast answers true does the base class unregister
  // the modifier.
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

// The kind's prototype in the registry, made before any owner, has none.
Modifier* Modifier_PAR::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_PAR*>(kindload::Create<Modifier_PAR>(owner, existing));
  Particles* particles = ParService();
  // An existing object that already has a visual keeps it; making another would lose the only
  // pointer to the first.
  if (made != nullptr && made->mp_Visual == nullptr && particles != nullptr) made->mp_Visual = particles->CreateParticleVisual();
  return made;
}

// Builds a copy with its own visual and emitters. Sub-effects keep their slot numbers, and empty
// slots stay empty.
Modifier* Modifier_PAR::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_PAR>(made);
  if (copy == nullptr) return made;
  // Must come before CreateElement, which refuses a slot past the current count.
  copy->SetElementCount(GetElementCount());
  Particles* particles = ParService();
  for (uint32_t slot = 0; slot < m_Slots.size(); ++slot) {
    const PARticuleElem* from = m_Slots[slot];
    if (from == nullptr) continue;
    // An id of 0xFF asks CreateElement for a free one, so such a sub-effect may end up with a
    // different id in the copy.
    PARticuleElem* to = copy->CreateElement(slot, from->mu8_Id);
    if (to == nullptr) continue;
    to->mu32_RecordVersion = from->mu32_RecordVersion;
    std::copy(std::begin(from->maf_Multipliers), std::end(from->maf_Multipliers), std::begin(to->maf_Multipliers));
    if (particles != nullptr) particles->CopyEmitter(to->mp_Emitter, from->mp_Emitter);
    // The configured flags, transform and multipliers have to be in place before
    // SetParticleSystem, which sends the last two to the emitter and copies the flags into the
    // runtime ones.
    to->mu32_ConfiguredFlags = from->mu32_ConfiguredFlags;
    to->m_LocalTransform = from->m_LocalTransform;
    // The copy adds a reference of its own, so source and copy can be deleted in either order.
    to->SetParticleSystem(from->mp_System);
    to->mu32_RayCastKey = from->mu32_RayCastKey;
    to->mp_RayCastObject = from->mp_RayCastObject;
    // Copied last, since SetParticleSystem has just overwritten the runtime flags with the
    // configured ones.
    to->mu32_RuntimeFlags = from->mu32_RuntimeFlags;
  }
  copy->mu8_RenderClass = mu8_RenderClass;
  copy->mi32_VisualSetting = mi32_VisualSetting;
  copy->mf_VisualFactor = mf_VisualFactor;
  // Order and mask go through the setters so that they are posted to the copy's own visual and not
  // merely stored.
  copy->SetZListOrder(GetZListOrder());
  copy->SetDrawMask(GetDrawMask());
  if (particles != nullptr && copy->mp_Visual != nullptr) {
    particles->SetVisualSettings(copy->mp_Visual, mi32_VisualSetting, mf_VisualFactor);
    particles->SetVisualSizeFactor(copy->mp_Visual, GetSizeFactor());
  }
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_PAR::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_PAR::ReadFile, owner, ownerKey);
}

// Finishes loading: ties each sub-effect to this modifier, looks up its ray cast object, gives its
// emitter the system and starts the visual. It can run again, in which case a system already held
// is prepared and applied once more.
void Modifier_PAR::ResolveReferences() {
  Particles* particles = ParService();
  for (PARticuleElem* elem : m_Slots) {
    if (elem == nullptr) continue;
    elem->mp_Owner = this;
    if (elem->mu32_RayCastKey != big::InvalidKey) elem->mp_RayCastObject = WorldManager::ResolveGaoKey(elem->mu32_RayCastKey);
    // The system the preloader delivered into the request slot becomes
    // the sub-effect's own reference.
    renderer::ParticleSystemHandle* system = elem->mp_RequestedSystem;
    // Cleared at once, because the destructor releases whatever is still in this slot, and the
    // reference is given back below.
    elem->mp_RequestedSystem = nullptr;
    if (system != nullptr && particles != nullptr) {
      particles->PrepareParticleSystem(system);
      elem->SetParticleSystem(system);
      // SetParticleSystem has added its own reference, so the delivered one is returned. Starting
      // from the single delivered reference, the count goes up to two and back to one, now held by
      // mp_System.
      particles->ReleaseParticleSystem(system);
    } else if (elem->mp_System != nullptr && particles != nullptr) {
      particles->PrepareParticleSystem(elem->mp_System);
      elem->SetParticleSystem(elem->mp_System);
    }
  }
  // A separate pass, so the refresh is posted after every sub-effect has received its system.
  for (PARticuleElem* elem : m_Slots)
    if (elem != nullptr) elem->RefreshInstances();
  if (particles != nullptr && mp_Visual != nullptr) {
    // Bounds are brought up to date before the start, so the visual does not begin with those of
    // its state before the systems were set.
    particles->RefreshVisualBounds(mp_Visual);
    particles->StartVisual(mp_Visual);
  }
}

void Modifier_PAR::PrepareFrame(float /*step*/) {
  if (Particles* particles = ParService(); particles != nullptr && mp_Visual != nullptr)
    particles->RefreshVisualBounds(mp_Visual);
}

void Modifier_PAR::Update(uint32_t changes) {
  if (changes & kChangeTransform)
    for (PARticuleElem* elem : m_Slots)
      if (elem != nullptr) elem->SyncWithOwner();
  // Runs for every kind of change, while the sub-effects are synced only when the transform moved.
  SyncVisualFlags(changes, GetVisual());
}

renderer::InstanceHandle* Modifier_PAR::GetVisual() {
  Particles* particles = ParService();
  return particles != nullptr && mp_Visual != nullptr ? particles->GetParticleInstance(mp_Visual) : nullptr;
}

void Modifier_PAR::SetViewportVisibility(uint32_t bits, uint32_t clear) {
  if (Particles* particles = ParService(); particles != nullptr && mp_Visual != nullptr)
    particles->SetVisualViewportVisibility(mp_Visual, bits, clear);
}

// Resizes the slot table and mirrors it in the visual. Going from 5 to 3 deletes slots 3 and 4 and
// keeps the rest; growing adds empty slots. Counts above kMaxSlots are cut to it, and false means
// that the visual refused the new count.
bool Modifier_PAR::SetElementCount(uint32_t count) {
  count = std::min(count, kMaxSlots);
  for (uint32_t slot = count; slot < m_Slots.size(); ++slot) {
    // The selection is dropped before its target is deleted, otherwise later script calls would go
    // through a dangling pointer.
    if (m_Slots[slot] == mp_Current) mp_Current = nullptr;
    PARticuleElem::Delete(m_Slots[slot]);
  }
  m_Slots.resize(count, nullptr);
  if (count == 0) m_Slots.shrink_to_fit();
  Particles* particles = ParService();
  if (particles == nullptr || mp_Visual == nullptr) return true;
  if (!particles->SetVisualEmitterCount(mp_Visual, count)) return false;
  // Each slot is bound again after the count changes, so the visual's emitters match m_Slots, with
  // null for an empty slot.
  for (uint32_t slot = 0; slot < count; ++slot)
    particles->SetVisualEmitter(mp_Visual, slot, m_Slots[slot] != nullptr ? m_Slots[slot]->mp_Emitter : nullptr);
  return true;
}

// Puts a new sub-effect in a slot that already exists and replaces any occupant. The old one is
// deleted first, which also frees its id for the search below. If allocation fails the slot stays
// empty.
PARticuleElem* Modifier_PAR::CreateElement(uint32_t slot, uint32_t id) {
  if (slot >= m_Slots.size()) return nullptr;
  if (m_Slots[slot] != nullptr) {
    if (m_Slots[slot] == mp_Current) mp_Current = nullptr;
    PARticuleElem::Delete(m_Slots[slot]);
    m_Slots[slot] = nullptr;
  }
  // A low byte of 0xFF asks for a free id. The search takes the lowest unused one from 1 to 254:
  // with 1, 2 and 4 in use it gives 3. 0 is never chosen, and 0xFF remains if all are taken. Other
  // ids are used as given.
  if ((id & 0xFF) == 0xFF) {
    id = 0xFF;
    for (uint32_t candidate = 1; candidate < 0xFF; ++candidate) {
      if (FindById(candidate) == nullptr) {
        id = candidate;
        break;
      }
    }
  }
  PARticuleElem* elem = PARticuleElem::New(this);
  if (elem == nullptr) return nullptr;
  elem->mu8_Id = uint8_t(id);
  Particles* particles = ParService();
  if (particles != nullptr && mp_Visual != nullptr) {
    elem->mp_Emitter = particles->CreateEmitter(mp_Visual);
    particles->SetVisualEmitter(mp_Visual, slot, elem->mp_Emitter);
  }
  m_Slots[slot] = elem;
  return elem;
}

PARticuleElem* Modifier_PAR::FindById(uint32_t id) const {
  // Only the low byte is compared, so 257 finds id 1. If two sub-effects share an id, the one in
  // the lower slot wins.
  for (PARticuleElem* elem : m_Slots)
    if (elem != nullptr && elem->mu8_Id == uint8_t(id)) return elem;
  return nullptr;
}

// Doubles as an ownership test: -1 means null or a sub-effect that is not in this modifier's
// slots.
int32_t Modifier_PAR::SlotOf(const PARticuleElem* elem) const {
  for (uint32_t slot = 0; slot < m_Slots.size(); ++slot)
    if (elem != nullptr && m_Slots[slot] == elem) return int32_t(slot);
  return -1;
}

// Takes a plain function pointer, so lambdas passed in cannot capture. Their values travel through
// the argument pointer, which may point to a local because the calls finish before this returns.
void Modifier_PAR::ForEach(void (*step)(PARticuleElem&, const void*), const void* argument) {
  for (PARticuleElem* elem : m_Slots)
    if (elem != nullptr) step(*elem, argument);
}

uint32_t Modifier_PAR::GetInt(uint64_t address) {
  const uint32_t code = CodeOf(address);
  const uint32_t index = IndexOf(address);
  switch (code) {
    case 50: return GetElementCount();
    case 51: {
      // A slot past the count answers none.
      PARticuleElem* elem = GetElement(index & 0xFF);
      return elem != nullptr ? elem->GetHandle() : 0;
    }
    case 52: {
      PARticuleElem* elem = FindById(index);
      return elem != nullptr ? elem->GetHandle() : 0;
    }
    case 53: return mp_Current != nullptr ? mp_Current->GetHandle() : 0;
    // With nothing selected, codes 54 and 55 answer 0xFFFFFFFF, which a script reading a signed
    // value sees as -1.
    case 54: return mp_Current != nullptr ? mp_Current->mu8_Id : uint32_t(-1);
    case 55: return mp_Current != nullptr ? uint32_t(SlotOf(mp_Current)) : uint32_t(-1);
    case 59: {
      if (mp_Current != nullptr) return uint32_t(mp_Current->GetParamInt(address));
      // With none selected the effect is finished only if every sub-effect is. A sub-effect
      // without a system answers 0 and so holds the result at 0, while a modifier with no
      // sub-effects answers 1.
      for (PARticuleElem* elem : m_Slots)
        if (elem != nullptr && elem->GetParamInt(address) != 1) return 0;
      return 1;
    }
    default: {
      // Reads fall back to slot 0 alone, as one value has to be returned, whereas the matching
      // writes reach all sub-effects.
      PARticuleElem* target = mp_Current != nullptr ? mp_Current : GetElement(0);
      return target != nullptr ? uint32_t(target->GetParamInt(address)) : 0;
    }
  }
}

float Modifier_PAR::GetFloat(uint64_t address) {
  PARticuleElem* target = mp_Current != nullptr ? mp_Current : GetElement(0);
  return target != nullptr ? target->GetParamFloat(address) : 0.0f;
}

const mth::Vector3* Modifier_PAR::GetVector(uint64_t address) {
  PARticuleElem* target = mp_Current != nullptr ? mp_Current : GetElement(0);
  return target != nullptr ? target->GetParamVector(address) : nullptr;
}

void Modifier_PAR::SetInt(uint64_t address, uint32_t value, uint32_t high) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Two words of 0xFFFFFFFF join to -1.
  const int64_t wide = int64_t((uint64_t(high) << 32) | value);
  switch (CodeOf(address)) {
    case 50:
    case 51:
    case 52: return;
    case 53: {
      // Only this modifier's own sub-effects (or 0, none) are taken.
      PARticuleElem* elem = PARticuleElem::FromHandle(value);
      if (value == 0)
        mp_Current = nullptr;
      else if (elem != nullptr && SlotOf(elem) >= 0)
        mp_Current = elem;
      return;
    }
    // An id that is not found clears the selection, so later writes go to all sub-effects again.
    case 54: mp_Current = FindById(value); return;
    case 55:
      // A slot past the count leaves the selection alone, but an empty slot within it clears the
      // selection.
      if ((value & 0xFF) < m_Slots.size()) mp_Current = m_Slots[value & 0xFF];
      return;
    default:
      if (mp_Current != nullptr) {
        mp_Current->SetParamInt(address, wide);
        return;
      }
      struct Arg {
        uint64_t address;
        int64_t value;
      } arg{address, wide};
      ForEach([](PARticuleElem& e, const void* a) {
        const Arg& v = *static_cast<const Arg*>(a);
        e.SetParamInt(v.address, v.value);
      }, &arg);
  }
}

void Modifier_PAR::SetFloat(uint64_t address, float value) {
  if (mp_Current != nullptr) {
    mp_Current->SetParamFloat(address, value);
    return;
  }
  // For code 30 the index picks the sub-effect instead of writing to all: address 0x0002001E
  // reaches only slot 2. A selected sub-effect still comes first, whatever the index.
  if (CodeOf(address) == 30) {
    // The slot is the index itself; past the count nothing happens.
    if (PARticuleElem* elem = GetElement(IndexOf(address))) elem->SetParamFloat(address, value);
    return;
  }
  struct Arg {
    uint64_t address;
    float value;
  } arg{address, value};
  ForEach([](PARticuleElem& e, const void* a) {
    const Arg& v = *static_cast<const Arg*>(a);
    e.SetParamFloat(v.address, v.value);
  }, &arg);
}

void Modifier_PAR::SetVector(uint64_t address, const mth::Vector3& value) {
  if (mp_Current != nullptr) {
    mp_Current->SetParamVector(address, value);
    return;
  }
  struct Arg {
    uint64_t address;
    mth::Vector3 value;
  } arg{address, value};
  ForEach([](PARticuleElem& e, const void* a) {
    const Arg& v = *static_cast<const Arg*>(a);
    e.SetParamVector(v.address, v.value);
  }, &arg);
}

void Modifier_PAR::SetMatrix(uint64_t, const mth::Matrix44& value) {
  if (mp_Current != nullptr) {
    mp_Current->SetParamMatrix(value);
    return;
  }
  ForEach([](PARticuleElem& e, const void* a) { e.SetParamMatrix(*static_cast<const mth::Matrix44*>(a)); }, &value);
}

float Modifier_PAR::GetSizeFactor() const {
  Particles* particles = ParService();
  return particles != nullptr && mp_Visual != nullptr ? particles->GetVisualSizeFactor(mp_Visual) : 0.0f;
}

// Multiplies the present factor, so calls add up: two calls with 2 make the effect four times its
// size.
void Modifier_PAR::ScaleSize(float factor) {
  if (Particles* particles = ParService(); particles != nullptr && mp_Visual != nullptr)
    particles->SetVisualSizeFactor(mp_Visual, particles->GetVisualSizeFactor(mp_Visual) * factor);
}

void Modifier_PAR::SetEmitting(bool on) {
  Particles* particles = ParService();
  if (particles == nullptr) return;
  // Posts straight to the emitters and leaves the active flags alone, so code 56 still reports
  // what SetActive last stored.
  for (PARticuleElem* elem : m_Slots)
    if (elem != nullptr) particles->PostEmitterEmitting(elem->mp_Emitter, on);
}

void Modifier_PAR::SetZListOrder(uint8_t order) {
  // Stored before the checks, so that GetZListOrder answers correctly, and Duplicate can pass the
  // order on, even when there is no visual to post it to.
  mu8_ZListOrder = order;
  Particles* particles = ParService();
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (particles == nullptr || render == nullptr || mp_Visual == nullptr) return;
  // Widened to 32 bits because the property is sent as raw bytes: the payload is four bytes, not
  // one.
  const uint32_t word = order;
  render->PostInstanceProperty(particles->GetParticleInstance(mp_Visual), kPropZListOrder,
                               std::as_bytes(std::span(&word, 1)));
}

void Modifier_PAR::SetDrawMask(uint32_t mask) {
  mu32_DrawMask = mask;
  Particles* particles = ParService();
  renderer::ModifierInstancesInterface* render = renderer::g_pModifierInstances.Get();
  if (particles == nullptr || render == nullptr || mp_Visual == nullptr) return;
  render->PostInstanceProperty(particles->GetParticleInstance(mp_Visual), 33, std::as_bytes(std::span(&mask, 1)));
}

uint8_t Modifier_PAR::GetZListOrder() const { return mu8_ZListOrder; }
uint32_t Modifier_PAR::GetDrawMask() const { return mu32_DrawMask; }
