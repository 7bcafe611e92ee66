// The state modifier: kit list, loading, reset and the frame.
#include "animation/modifier_state.h"

#include <new>

#include "animation/idleplayer.h"
#include "animation/statelibrary.h"
#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "kindrecord.h"
#include "script/modifier_skl.h"
#include "world/gao.h"

namespace anim {

namespace {

class StateFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Modifier_StateMdf; }
};

}  // namespace

Modifier_StateMdf::Modifier_StateMdf() {
  mu32_Kind = kKind;
  m_Tree.SetSignalTable(&m_Signals);
}

Modifier_StateMdf::~Modifier_StateMdf() {
  m_Tree.Clear();
  ReleaseKits(true);
}

ModifierKindFactory& Modifier_StateMdf::Factory() {
  static StateFactory factory;
  return factory;
}

// Version 0 holds a single kit key with no count before it; later versions store the count first.
// The keys replace m_StoredKeys only when all of them were read.
bool Modifier_StateMdf::ReadFields(StreamReader& reader) {
  uint32_t count = 1;
  if (mu16_Version != 0) {
    if (reader.Read32(&count, "count") != 4) return false;
    const ResourceStream* stream = reader.GetStream();
    // The product is taken in 64 bits: in 32 bits a count of 0x40000001 would wrap to 4 bytes and
    // pass. The test also comes before the vector is sized by the count.
    if (uint64_t{count} * 4 > (stream ? stream->GetRemaining() : 0)) {
      APP_Log("State modifier: %u kit keys do not fit the resource", count);
      return false;
    }
  }
  std::vector<uint32_t> keys(count);
  for (uint32_t& key : keys)
    if (reader.Read32(&key, "state kit") != 4) return false;
  m_StoredKeys = std::move(keys);
  return true;
}

// Invalid keys get no slot, so m_Kits can be shorter than m_StoredKeys and the two must not be
// matched by index. Without a preloader the slots stay null.
void Modifier_StateMdf::RequestKits() {
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t key : m_StoredKeys) {
    if (key == big::InvalidKey) continue;
    m_Kits.push_back({nullptr, kKitFromFile});
    if (preloader)
      preloader->RequestLoad(key, reinterpret_cast<void**>(&m_Kits.back().m_pKit), &StateKit::Load, 0, 0, false,
                             big::InvalidKey);
  }
}

// The kits are requested only after ReadFields has accepted the record.
void* Modifier_StateMdf::ReadFile(const big::Key* key) {
  return ReadKindRecord<Modifier_StateMdf>(
      key, [](Modifier_StateMdf& m, StreamReader& reader, uint32_t) { return m.ReadFields(reader); },
      [](Modifier_StateMdf& m) { m.RequestKits(); });
}

Modifier* Modifier_StateMdf::Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) Modifier_StateMdf;
  if (made) made->mp_Owner = owner;
  return made;
}

Modifier* Modifier_StateMdf::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = existing != nullptr ? Modifier::As<Modifier_StateMdf>(existing) : new (std::nothrow) Modifier_StateMdf;
  if (!copy) return existing;
  CopyBaseTo(newOwner, copy);
  copy->m_StoredKeys = m_StoredKeys;
  // The copy holds the stored kits through references of its own.
  for (const KitSlot& slot : m_Kits) {
    // Kits added by script and slots whose kit has not arrived are left out, although all stored
    // keys were copied above.
    if (slot.m_Flag != kKitFromFile || !slot.m_pKit) continue;
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(slot.m_pKit);
    copy->AddStateKit(slot.m_pKit, kKitFromFile);
  }
  return copy;
}

// Passing false removes only the script kits: a list of file, file, script keeps its first two.
// This works only while stored kits stay in front, as the loop stops at the first one it meets
// from the back.
void Modifier_StateMdf::ReleaseKits(bool all) {
  // Script kits follow the stored ones, so they leave from the back.
  while (!m_Kits.empty() && (all || m_Kits.back().m_Flag == kKitFromScript)) {
    StateKit::Release(m_Kits.back().m_pKit);
    m_Kits.pop_back();
  }
}

void Modifier_StateMdf::Unregister(bool destroy) {
  // A false result means the modifier is still held elsewhere, so tree and kits stay in place.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(this)) return;
  m_Tree.Clear();
  ReleaseKits(true);
  m_Signals.Purge();
  Modifier::Unregister(destroy);
}

bool Modifier_StateMdf::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_StateMdf::ReadFile, owner, ownerKey);
}

void Modifier_StateMdf::BindSkeleton(script::Modifier_SKL* skeleton) {
  m_pSkeleton = skeleton;
  m_Tree.SetSkeleton(skeleton, skeleton ? GetSkeletonRecord(skeleton->GetDefinition()) : nullptr);
}

// Stored kits survive a reset and script kits do not, so scripts have to add theirs again
// afterwards.
void Modifier_StateMdf::Reset() {
  // The tree goes first: its state nodes play states of the kits.
  m_Tree.Clear();
  ReleaseKits(false);
  Gao* owner = GetOwnerGao();
  auto* skeleton =
      owner ? static_cast<script::Modifier_SKL*>(owner->GetModifierById(script::Modifier_SKL::kKind, 0)) : nullptr;
  // A skeleton without a definition is treated as missing, and the tree is then bound to none.
  BindSkeleton(skeleton && skeleton->GetDefinition() ? skeleton : nullptr);
  m_Signals.Purge();
}

void Modifier_StateMdf::Reinit() {
  Modifier::Reinit();
  Reset();
}

void Modifier_StateMdf::Apply(float step) { FrameUpdate(step); }

// An empty tree ends the frame before the skeleton is synced. Without a skeleton the tree still
// advances, so its timing goes on. The sync precedes the tree steps because they work on the same
// skeleton.
void Modifier_StateMdf::FrameUpdate(float dt) {
  if (!m_Tree.GetRoot()) return;
  if (m_pSkeleton) m_pSkeleton->SyncPendingJob();
  m_Tree.Prepare();
  m_Tree.PropagateWeights();
  m_Tree.Advance(dt, kAdvanceSkipHeld);
  m_Tree.BuildPose();
  m_Tree.ApplyPose();
}

// Signals raised during a frame stay readable until the next frame is prepared.
void Modifier_StateMdf::PrepareFrame(float /*step*/) { m_Signals.Purge(); }

void Modifier_StateMdf::RegisterAILibrary() { State_RegisterLibrary(kKind); }

// Kits are searched in slot order, so when two of them have a state of the same name the earlier
// kit wins, and stored kits come before script kits.
const StateKitEntry* Modifier_StateMdf::FindState(const char* name) const {
  for (const KitSlot& slot : m_Kits)
    if (const StateKitEntry* state = slot.m_pKit ? slot.m_pKit->FindState(name) : nullptr) return state;
  return nullptr;
}

// The number of kits is the "not found" result, so callers must compare with it before using the
// index. A null kit matches the first slot that is still empty.
size_t Modifier_StateMdf::FindStateKit(const StateKit* kit) const {
  for (size_t i = 0; i < m_Kits.size(); ++i)
    if (m_Kits[i].m_pKit == kit) return i;
  return m_Kits.size();
}

// Takes no reference itself: the caller hands over one, and ReleaseKits later gives it back.
// Duplicate therefore calls AddRef before it adds a kit.
void Modifier_StateMdf::AddStateKit(StateKit* kit, uint8_t flag) { m_Kits.push_back({kit, flag}); }

}  // namespace anim
