// The sound source manager's elements, tables, lists, bindings and frame.
#include "slib/soundsourcemanager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "slib/engine.h"
#include "slib/soundcontainer.h"
#include "slib/worldobjects.h"
#include "kernel/big/preloader.h"

namespace slib {

// Both pointers are tested after Get() before they are used here: without the physics interface
// the ray pool stays empty, and without the navigation one new elements carry null path requests.
com::InterfacePointer<PropagationPhysicsInterface> g_pPropagationPhysics("slib::PropagationPhysicsInterface");
com::InterfacePointer<PropagationNavigationInterface> g_pPropagationNavigation("slib::PropagationNavigationInterface");

namespace {

// Must be a power of two: the tables wrap their slot index with a mask of count - 1, and Grow()
// only doubles, so the property holds from here on.
constexpr uint32_t kSourceTableSlots = 64;

// Each step can be undone (shift-xor, odd multiplier), so distinct inputs keep distinct 64-bit
// results. The high bits are folded down because a table's home slot is cut from the low bits,
// which barely vary between aligned addresses.
uint64_t SourceMix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

// The bone is mixed on its own before it meets the address, so neighbouring bones of one object
// spread out instead of landing side by side. The added constant matters for bone 0, since
// SourceMix64(0) is 0 and would leave the address unchanged.
uint32_t HashSourceKey(const void* key, uint32_t bone) {
  const uint64_t address = reinterpret_cast<uintptr_t>(key);
  return static_cast<uint32_t>(SourceMix64(address ^ SourceMix64(static_cast<uint64_t>(bone) + 0x9E3779B97F4A7C15ull)));
}

SourceElementTable::SourceElementTable() {
  m_pSlots = static_cast<Slot*>(mem::GetAllocator()->Alloc(sizeof(Slot) * kSourceTableSlots));
  if (m_pSlots) {
    // The count is set only once the slots exist, and before Clear(), which loops over it. Find,
    // Insert and Remove all give up on a count of zero.
    m_SlotCount = kSourceTableSlots;
    Clear();
  }
}

SourceElementTable::~SourceElementTable() {
  if (m_pSlots) mem::GetAllocator()->Free(m_pSlots);
}

void SourceElementTable::Clear() {
  for (uint32_t i = 0; i < m_SlotCount; ++i) m_pSlots[i] = {nullptr, 0, nullptr};
  m_Count = 0;
}

uint32_t SourceElementTable::Home(const void* key, uint32_t bone) const {
  return HashSourceKey(key, bone) & (m_SlotCount - 1);
}

// Linear probing from the home slot. The first empty slot proves the key absent, which holds only
// because Remove() closes its holes; n bounds the walk to one turn of the table.
SoundSourceElement* SourceElementTable::Find(const void* key, uint32_t bone) const {
  if (!key || !m_SlotCount) return nullptr;
  for (uint32_t i = Home(key, bone), n = 0; n < m_SlotCount; i = (i + 1) & (m_SlotCount - 1), ++n) {
    const Slot& s = m_pSlots[i];
    if (!s.key) return nullptr;
    if (s.key == key && s.bone == bone) return s.element;
  }
  return nullptr;
}

// Doubles the table and inserts every entry again, since a home slot depends on the slot count.
// When the allocation fails, the old table is left as it was.
bool SourceElementTable::Grow() {
  const uint32_t count = m_SlotCount * 2;
  auto* slots = static_cast<Slot*>(mem::GetAllocator()->Alloc(sizeof(Slot) * count));
  if (!slots) return false;
  Slot* old = m_pSlots;
  const uint32_t oldCount = m_SlotCount;
  m_pSlots = slots;
  m_SlotCount = count;
  // Also zeroes m_Count, which the Insert calls below build up again. They cannot grow the table
  // in turn: 47 entries from 64 slots stay far below the limit of 128.
  Clear();
  for (uint32_t i = 0; i < oldCount; ++i)
    if (old[i].key) Insert(old[i].key, old[i].bone, old[i].element);
  mem::GetAllocator()->Free(old);
  return true;
}

// Adds an entry, or replaces the element of an existing key and bone without counting it twice.
// False means nothing was stored, and the caller still has the element to give back.
bool SourceElementTable::Insert(const void* key, uint32_t bone, SoundSourceElement* element) {
  if (!key || !m_SlotCount) return false;
  // Keeps the table under three quarters full. With 64 slots the insert that would make 48 entries
  // grows it first (48 * 4 >= 64 * 3), so an empty slot remains to end each probe.
  if ((m_Count + 1) * 4 >= m_SlotCount * 3 && !Grow()) return false;
  uint32_t i = Home(key, bone);
  while (m_pSlots[i].key && !(m_pSlots[i].key == key && m_pSlots[i].bone == bone)) i = (i + 1) & (m_SlotCount - 1);
  if (!m_pSlots[i].key) ++m_Count;
  m_pSlots[i] = {key, bone, element};
  return true;
}

void SourceElementTable::Remove(const void* key, uint32_t bone) {
  if (!key || !m_SlotCount) return;
  const uint32_t mask = m_SlotCount - 1;
  uint32_t i = Home(key, bone);
  for (uint32_t n = 0;; i = (i + 1) & mask, ++n) {
    if (n >= m_SlotCount || !m_pSlots[i].key) return;
    if (m_pSlots[i].key == key && m_pSlots[i].bone == bone) break;
  }
  // Backward shift: later entries of the run move into the hole when
  // their home lies at or before it.
  uint32_t hole = i;
  for (uint32_t j = (hole + 1) & mask; m_pSlots[j].key; j = (j + 1) & mask) {
    const uint32_t home = Home(m_pSlots[j].key, m_pSlots[j].bone);
    // Compares distances modulo the table size, so runs that wrap past the last slot work too.
    // With the hole at 5, an entry at 6 whose home is 6 stays (0 < 1), while one at 7 whose home
    // is 5 moves (2 >= 2) and leaves the new hole at 7.
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      m_pSlots[hole] = m_pSlots[j];
      hole = j;
    }
  }
  m_pSlots[hole] = {nullptr, 0, nullptr};
  --m_Count;
}

SoundSourceManager::SoundSourceManager() = default;

SoundSourceManager::~SoundSourceManager() { Teardown(); }

void SoundSourceManager::ReleaseConfigDescriptor() {
  PropagationDescriptor* d = m_pConfigDescriptor;
  m_pConfigDescriptor = nullptr;
  if (d && g_Engine) g_Engine->UnloadDescriptor(d);
}

// Loads the propagation settings for a key, once: the same key again returns early, even if its
// load brought nothing. An invalid key, or a descriptor of another kind, leaves m_Config as last
// assigned.
void SoundSourceManager::LoadConfig(big::Key key) {
  if (!m_RayPoolReady) InitRayQueries();
  if (key == m_ConfigKey) return;
  ReleaseConfigDescriptor();
  m_ConfigKey = key;
  if (key == big::InvalidKey) return;
  void* loaded = nullptr;
  RequestDescriptor(&m_ConfigKey, &loaded, PropagationDescriptor::kKind);
  // Has the queued request handled now, because loaded is read on the next line.
  if (loa::Interface* preloader = loa::g_pInterface) preloader->ProcessRequests();
  auto* d = static_cast<SoundDescriptor*>(loaded);
  if (d && d->GetKind() == PropagationDescriptor::kKind) {
    m_pConfigDescriptor = static_cast<PropagationDescriptor*>(d);
    m_Config = m_pConfigDescriptor->m_Config;
  } else if (d && g_Engine) {
    // A descriptor of the wrong kind is not kept in m_pConfigDescriptor, so it has to be unloaded
    // here; ReleaseConfigDescriptor() would not find it.
    g_Engine->UnloadDescriptor(d);
  }
}

// Elements and lists

SoundSourceElement* SoundSourceManager::TakeElement() {
  for (uint32_t n = 0; n < kPoolSize; ++n) {
    // The search starts after the slot handed out last and wraps around, so a slot just freed
    // tends not to be reused at once. A null result means the whole pool is in use.
    const uint32_t i = (m_Ring + n) % kPoolSize;
    SoundSourceElement& e = m_Pool[i];
    if (e.state != 0) continue;
    e = SoundSourceElement();
    if (PropagationNavigationInterface* nav = g_pPropagationNavigation.Get())
      for (PropagationPath*& r : e.requests) r = nav->CreatePathRequest();
    e.state = 1;
    m_Ring = (i + 1) % kPoolSize;
    return &e;
  }
  return nullptr;
}

// Returns the element's ray query and path requests, takes it off the three lists and frees its
// pool slot. The hash tables and the owner reference of a source are not touched: callers must
// remove the key and drop the reference themselves.
void SoundSourceManager::ReleaseElement(SoundSourceElement* e) {
  if (!e) return;
  GiveRayQuery(e->rayQuery);
  e->rayQuery = nullptr;
  if (PropagationNavigationInterface* nav = g_pPropagationNavigation.Get())
    for (PropagationPath*& r : e->requests)
      if (r) nav->ReleasePathRequest(r);
  for (PropagationPath*& r : e->requests) r = nullptr;
  for (uint32_t l = 0; l < 3; ++l) Erase(static_cast<ElementList>(l), e);
  // Elements that followed this one go their own way.
  for (SoundSourceElement& other : m_Pool)
    if (other.followed == e) other.followed = nullptr;
  e->state = 0;
  e->container = nullptr;
}

// An element stands at most once in a list; a second append does nothing, which keeps Erase()
// correct when it stops at the first match.
void SoundSourceManager::Append(ElementList list, SoundSourceElement* e) {
  const auto l = static_cast<uint32_t>(list);
  if (!e || Contains(list, e) || m_ListCounts[l] >= kPoolSize) return;
  m_Lists[l][m_ListCounts[l]++] = e;
}

void SoundSourceManager::Erase(ElementList list, SoundSourceElement* e) {
  const auto l = static_cast<uint32_t>(list);
  for (uint32_t i = 0; i < m_ListCounts[l]; ++i)
    if (m_Lists[l][i] == e) {
      // Closes the gap and keeps the order. Erasing index 1 of 5 moves 3 pointers; erasing the
      // last one moves none.
      std::memmove(&m_Lists[l][i], &m_Lists[l][i + 1], sizeof(e) * (m_ListCounts[l] - i - 1));
      --m_ListCounts[l];
      return;
    }
}

bool SoundSourceManager::Contains(ElementList list, const SoundSourceElement* e) const {
  const auto l = static_cast<uint32_t>(list);
  for (uint32_t i = 0; i < m_ListCounts[l]; ++i)
    if (m_Lists[l][i] == e) return true;
  return false;
}

SoundSourceElement* SoundSourceManager::FindSound(const SoundContainer* container) const {
  return m_Sounds.Find(container, 0);
}

SoundSourceElement* SoundSourceManager::FindSource(const Gao* object, uint32_t bone) const {
  return m_Sources.Find(object, bone);
}

// Sound elements

void SoundSourceManager::RegisterSoundObject(SoundContainer* c) {
  if (!c || FindSound(c) || m_Sounds.GetCount() >= kMaxSounds) return;
  SoundSourceElement* e = TakeElement();
  if (!e) return;
  if (!m_Sounds.Insert(c, 0, e)) {
    ReleaseElement(e);
    return;
  }
  // From now on SoundObject::UpdatePosition() takes the sound's place from GetPosition() of this
  // manager rather than from its own source.
  c->m_Flags |= SoundObject::kClusteredPosition;
  e->container = c;
  float p[3];
  // Reads the sound's own position, not the one the manager produces, so results are not fed back
  // in as input.
  c->GetWorldPosition(p);
  e->source = e->output = {p[0], p[1], p[2]};
  Append(ElementList::kActive, e);
}

void SoundSourceManager::UnregisterSoundObject(SoundContainer* c) {
  if (!c) return;
  if (SoundSourceElement* e = FindSound(c)) {
    // Must come before the element is released, while its object and bone still name the source
    // whose count this sound holds.
    if (e->object) ReleaseSource(e->object, e->bone);
    ReleaseElement(e);
    m_Sounds.Remove(c, 0);
  }
  c->m_Flags &= ~SoundObject::kClusteredPosition;
}

// The sound keeps its offset from the source. With the source at x = 10 heard at x = 4, a sound at
// x = 11 is heard at x = 5.
void SoundSourceManager::TakeSourceResult(SoundSourceElement* sound, const SoundSourceElement* source) {
  sound->output = source->output + (sound->source - source->source);
  sound->outputCutoff = source->outputCutoff;
}

// Moves a sound between standing alone (active list) and sharing the element of an object's bone
// (bound list). The new binding is written first; if no source can be acquired, the last lines
// reset it and the sound is on the active list.
void SoundSourceManager::RebindSoundObject(SoundContainer* c, Gao* o, uint32_t b) {
  SoundSourceElement* e = FindSound(c);
  if (!e) return;
  Gao* previous = e->object;
  const uint32_t previousBone = e->bone;
  e->object = o;
  e->bone = b;
  if (previous) {
    ReleaseSource(previous, previousBone);
    // The sound is already on the bound list, so no list changes. Its output follows the new
    // source from the next Step().
    if (o && AcquireSource(o, b)) return;
    Erase(ElementList::kBound, e);
    Append(ElementList::kActive, e);
  } else {
    if (!o) {
      e->bone = kOwnTransform;
      return;
    }
    if (AcquireSource(o, b)) {
      Erase(ElementList::kActive, e);
      Append(ElementList::kBound, e);
      // Gives the sound the source's result at once instead of leaving its old output until the
      // next Step().
      if (const SoundSourceElement* s = FindSource(o, b)) TakeSourceResult(e, s);
      return;
    }
  }
  e->object = nullptr;
  e->bone = kOwnTransform;
}

uint32_t SoundSourceManager::GetCutoff(const SoundContainer* c) const {
  if (!m_Enabled) return 0;
  const SoundSourceElement* e = FindSound(c);
  return e ? e->outputCutoff : 0;
}

mth::Vector3 SoundSourceManager::GetPosition(const SoundObject* object) const {
  // The kind test guards the cast to SoundContainer. Other sounds, unregistered ones and a manager
  // that is off fall through to the sound's own position, and a null object yields the origin.
  if (m_Enabled && object && object->m_pDescriptor && object->m_pDescriptor->GetKind() == 3)
    if (const SoundSourceElement* e = FindSound(static_cast<const SoundContainer*>(object))) return e->output;
  float p[3] = {};
  if (object) object->GetWorldPosition(p);
  return {p[0], p[1], p[2]};
}

// Source elements

bool SoundSourceManager::SourcePosition(Gao* object, uint32_t bone, mth::Vector3* out) const {
  WorldObjectsInterface* world = g_pWorldObjects.Get();
  if (!world || !object) return false;
  ObjectMatrix m;
  if (bone == kOwnTransform)
    world->GetGlobalMatrix(object, &m);
  else if (!world->GetBoneMatrix(object, static_cast<int32_t>(bone), &m))
    return false;
  *out = {m.m[3][0], m.m[3][1], m.m[3][2]};
  return true;
}

// Makes the shared element of an object's bone. refCount is 1 for a source a sound is being bound
// to and 0 for one that only lingers.
SoundSourceElement* SoundSourceManager::MakeSource(Gao* o, uint32_t b, int32_t refCount) {
  SoundSourceElement* e = TakeElement();
  if (!e) return nullptr;
  if (!m_Sources.Insert(o, b, e)) {
    ReleaseElement(e);
    return nullptr;
  }
  e->object = o;
  e->bone = b;
  e->refCount = refCount;
  // Without a position (no skeleton, no such bone) the source starts at
  // the origin and keeps its last position afterwards.
  SourcePosition(o, b, &e->source);
  e->output = e->source;
  Append(ElementList::kActive, e);
  // Taken last, so the failure exits above have no reference to drop. DestroyElementOfSource() or
  // Teardown() gives it back.
  if (g_Engine) g_Engine->AddOwnerReference(o);
  return e;
}

// Makes room by destroying the lingering source with the least time left, the first of them on a
// tie. DestroySource() removes the lingering entry as well.
void SoundSourceManager::EvictLingering() {
  if (!m_LingeringCount) return;
  uint32_t best = 0;
  for (uint32_t i = 1; i < m_LingeringCount; ++i)
    if (m_Lingering[i].remaining < m_Lingering[best].remaining) best = i;
  DestroySource(m_Lingering[best].object, m_Lingering[best].bone);
}

bool SoundSourceManager::AddLingering(Gao* o, uint32_t b) {
  // The configured limit is capped by the array size. A limit of 0 turns lingering off, and
  // ReleaseSource() then destroys a source with its last user.
  const uint32_t limit = std::min(ConfigWord(kPropMaxLingering), kMaxLingering);
  if (m_LingeringCount >= limit) return false;
  m_Lingering[m_LingeringCount++] = {o, b, ConfigFloat(kPropLingerTime)};
  return true;
}

void SoundSourceManager::RemoveLingering(Gao* o, uint32_t b) {
  for (uint32_t i = 0; i < m_LingeringCount; ++i)
    if (m_Lingering[i].object == o && m_Lingering[i].bone == b) {
      std::memmove(&m_Lingering[i], &m_Lingering[i + 1], sizeof(Lingering) * (m_LingeringCount - i - 1));
      --m_LingeringCount;
      return;
    }
}

bool SoundSourceManager::AcquireSource(Gao* o, uint32_t b) {
  if (!o) return false;
  if (SoundSourceElement* e = FindSource(o, b)) {
    // A source coming back into use loses its lingering entry; otherwise the timer would run out
    // and release it under its new user.
    if (e->refCount++ == 0) RemoveLingering(o, b);
    return true;
  }
  if (m_Sources.GetCount() >= kMaxSources) {
    if (!m_LingeringCount) return false;
    EvictLingering();
  }
  return MakeSource(o, b, 1) != nullptr;
}

// Prepares a source no sound uses yet, kept for the linger time in case one binds to it. A source
// that already exists is left alone and its timer is not renewed.
void SoundSourceManager::RegisterLingeringSource(Gao* o, uint32_t b) {
  if (!o || FindSource(o, b)) return;
  if (m_Sources.GetCount() >= kMaxSources) {
    // A full table without a lingering entry to give way keeps what it
    // has: no element is made beyond the table's bound.
    if (!m_LingeringCount) return;
    EvictLingering();
  }
  if (!AddLingering(o, b)) return;
  if (!MakeSource(o, b, 0)) RemoveLingering(o, b);
}

void SoundSourceManager::DestroyElementOfSource(SoundSourceElement* e) {
  Gao* o = e->object;
  const uint32_t b = e->bone;
  ReleaseElement(e);
  m_Sources.Remove(o, b);
  if (g_Engine) g_Engine->ReleaseOwnerReference(o);
}

// A count of 3 just drops to 2. A count of 1 drops to 0 and the element lingers if there is room.
// A count already at 0 means the lingering is over, and the element is destroyed.
void SoundSourceManager::ReleaseSource(Gao* o, uint32_t b) {
  SoundSourceElement* e = FindSource(o, b);
  if (!e) return;
  if (e->refCount > 1) {
    --e->refCount;
    return;
  }
  if (e->refCount == 1) {
    e->refCount = 0;
    if (AddLingering(o, b)) return;
  } else {
    RemoveLingering(o, b);
  }
  DestroyElementOfSource(e);
}

void SoundSourceManager::DestroySource(Gao* o, uint32_t b) {
  SoundSourceElement* e = FindSource(o, b);
  if (!e) return;
  if (--e->refCount > 0) {
    // Sounds still bound to it go their own way.
    for (uint32_t i = 0; i < m_ListCounts[1];) {
      SoundSourceElement* s = m_Lists[1][i];
      if (s->object == o && s->bone == b) {
        s->object = nullptr;
        s->bone = kOwnTransform;
        Erase(ElementList::kBound, s);
        Append(ElementList::kActive, s);
      } else {
        // Advances only when nothing was erased: after Erase() the next sound sits at the same
        // index.
        ++i;
      }
    }
  }
  RemoveLingering(o, b);
  DestroyElementOfSource(e);
}

void SoundSourceManager::RemoveObject(Gao* o) {
  if (!o) return;
  if (m_pReferenceObject == o) SetReferenceObject(nullptr);
  // One object can have a source for each of several bones. The search starts afresh after each
  // removal because Remove() shifts table slots, which must not happen inside ForEach.
  for (;;) {
    SoundSourceElement* found = nullptr;
    m_Sources.ForEach([&](SoundSourceElement* e) {
      if (!found && e->object == o) found = e;
    });
    if (!found) return;
    DestroySource(o, found->bone);
  }
}

void SoundSourceManager::SetReferenceObject(Gao* object) {
  if (g_Engine) {
    // The new object is referenced before the old one is dropped, so setting the same object again
    // never releases its last reference in between.
    if (object) g_Engine->AddOwnerReference(object);
    if (m_pReferenceObject) g_Engine->ReleaseOwnerReference(m_pReferenceObject);
  }
  m_pReferenceObject = object;
}

void SoundSourceManager::SetReferencePosition(const mth::Vector3& position) {
  // A fixed position needs the object gone, or Step() would overwrite it from the object's
  // transform.
  SetReferenceObject(nullptr);
  m_ReferencePosition = position;
}

void SoundSourceManager::Teardown() {
  for (SoundSourceElement& e : m_Pool)
    if (e.state) {
      if (e.container) e.container->m_Flags &= ~SoundObject::kClusteredPosition;
      // Only source elements hold an owner reference. The lookup needs the source table intact, so
      // the tables are cleared after this loop.
      if (e.container == nullptr && e.object && FindSource(e.object, e.bone) == &e && g_Engine)
        g_Engine->ReleaseOwnerReference(e.object);
      ReleaseElement(&e);
    }
  m_Sounds.Clear();
  m_Sources.Clear();
  for (uint32_t& c : m_ListCounts) c = 0;
  m_LingeringCount = 0;
  if (m_pReferenceObject && g_Engine) g_Engine->ReleaseOwnerReference(m_pReferenceObject);
  m_pReferenceObject = nullptr;
  ReleaseConfigDescriptor();
  // Lets a later LoadConfig() with the same key load again instead of returning early.
  m_ConfigKey = big::InvalidKey;
  // Comes after the elements are released, since ReleaseElement() hands their ray queries back to
  // the pool that is destroyed here.
  DestroyRayQueries();
}

// Ray queries

void SoundSourceManager::InitRayQueries() {
  m_RayPoolReady = true;
  if (PropagationPhysicsInterface* physics = g_pPropagationPhysics.Get())
    for (PropagationRay*& q : m_RayQueries) q = physics->CreateRayQuery();
}

void SoundSourceManager::DestroyRayQueries() {
  PropagationPhysicsInterface* physics = g_pPropagationPhysics.Get();
  for (PropagationRay*& q : m_RayQueries) {
    if (q && physics) physics->DestroyRayQuery(q);
    q = nullptr;
  }
  m_RayPoolReady = false;
}

// An empty slot in the pool stands for a query in use. The taker owns it until GiveRayQuery(), and
// gets null when none is left.
PropagationRay* SoundSourceManager::TakeRayQuery() {
  for (PropagationRay*& q : m_RayQueries)
    if (q) {
      PropagationRay* taken = q;
      q = nullptr;
      return taken;
    }
  return nullptr;
}

void SoundSourceManager::GiveRayQuery(PropagationRay* query) {
  if (!query) return;
  for (PropagationRay*& q : m_RayQueries)
    if (!q) {
      q = query;
      return;
    }
}

uint32_t SoundSourceManager::GetFreeRayQueries() const {
  uint32_t n = 0;
  for (const PropagationRay* q : m_RayQueries) n += q ? 1 : 0;
  return n;
}

// Frame

void SoundSourceManager::Update(Engine* engine) { Step(engine ? engine->GetFrameTime() : 0.0f); }

// One frame: refresh the raw positions, advance the active elements, copy results to the bound
// sounds, regroup when due, then age the lingering sources. Later stages use what earlier ones
// computed.
void SoundSourceManager::Step(float dt) {
  if (!m_Enabled || (!m_Sounds.GetCount() && !m_Sources.GetCount())) return;
  m_Sounds.ForEach([&](SoundSourceElement* e) {
    float p[3];
    e->container->GetWorldPosition(p);
    e->source = {p[0], p[1], p[2]};
    // Until a first result exists, the element is heard where it is.
    if (!e->hasResult) e->output = e->source;
  });
  m_Sources.ForEach([&](SoundSourceElement* e) {
    SourcePosition(e->object, e->bone, &e->source);
    if (!e->hasResult) e->output = e->source;
  });
  if (m_pReferenceObject) SourcePosition(m_pReferenceObject, kOwnTransform, &m_ReferencePosition);
  const mth::Vector3 listener = m_ReferencePosition + mth::Vector3(0.0f, 0.0f, ConfigFloat(kPropListenerHeight));
  // Elements may leave the list while it is walked (a release); walk a copy.
  SoundSourceElement* active[kPoolSize];
  const uint32_t count = m_ListCounts[0];
  std::copy(m_Lists[0], m_Lists[0] + count, active);
  for (uint32_t i = 0; i < count; ++i) {
    SoundSourceElement* e = active[i];
    // An element released earlier in this walk is still in the copy, with state 0.
    if (!e->state) continue;
    if (e->following && e->followed)
      FollowReference(e, e->followed, dt);
    else
      StepElement(e, dt, listener);
  }
  if (m_LaunchedRays) {
    if (PropagationPhysicsInterface* physics = g_pPropagationPhysics.Get()) physics->ProcessPendingQueries();
    m_LaunchedRays = 0;
  }
  // Runs after the active elements, so bound sounds take this frame's result and not the last one.
  for (uint32_t i = 0; i < m_ListCounts[1]; ++i) {
    SoundSourceElement* s = m_Lists[1][i];
    if (const SoundSourceElement* source = FindSource(s->object, s->bone)) TakeSourceResult(s, source);
  }
  m_RegroupTimer -= dt;
  if (m_RegroupTimer <= 0.0f) {
    // Restarts a full period and carries no remainder: a frame longer than several periods still
    // regroups once.
    m_RegroupTimer = ConfigFloat(kPropRegroupPeriod);
    Regroup();
  }
  for (uint32_t i = 0; i < m_LingeringCount;) {
    m_Lingering[i].remaining -= dt;
    if (m_Lingering[i].remaining > 0.0f) {
      ++i;
      continue;
    }
    // Copied out because the memmove overwrites this slot. The entry is gone before
    // ReleaseSource() runs, which finds a count of 0 and destroys the source.
    const Lingering expired = m_Lingering[i];
    std::memmove(&m_Lingering[i], &m_Lingering[i + 1], sizeof(Lingering) * (m_LingeringCount - i - 1));
    --m_LingeringCount;
    ReleaseSource(expired.object, expired.bone);
  }
}

void SoundSourceManager::Regroup() {
  // The groups are rebuilt from nothing. All links and reference marks are cleared in a pass of
  // their own, so that no element joins a group left from the previous round.
  m_ListCounts[2] = 0;
  for (uint32_t i = 0; i < m_ListCounts[0]; ++i) {
    m_Lists[0][i]->followed = nullptr;
    m_Lists[0][i]->reference = false;
  }
  for (uint32_t i = 0; i < m_ListCounts[0]; ++i) {
    SoundSourceElement* e = m_Lists[0][i];
    if (e->hasResult && !e->following) JoinOrBecomeReference(e);
  }
}

// Places q in the direction where s is heard, but at the distance from the listener q had before,
// and copies the path data of s. Reference kinds 3 and 4 end the following at once and leave the
// output of q as it is.
void SoundSourceManager::FollowReference(SoundSourceElement* q, SoundSourceElement* s, float frameTime) {
  if (s->pathKind == 3 || s->pathKind == 4) {
    q->following = false;
    q->followed = nullptr;
    return;
  }
  q->timer += frameTime;
  // Past the time limit the link is cut, yet the rest still runs, so q follows s one last time in
  // this call.
  if (q->timer > ConfigFloat(kPropLongestFollowing)) {
    q->following = false;
    q->followed = nullptr;
  }
  // Measured against the old listener, so it must precede the assignment below.
  const float previous = (q->output - q->listener).Length();
  q->listener = s->listener;
  q->distance = (q->source - q->listener).Length();
  const mth::Vector3 toOutput = s->output - q->listener;
  const float length = toOutput.Length();
  // Scales the direction to the kept distance: with the listener at the origin, s heard at (0, 10,
  // 0) and a previous distance of 5, q is heard at (0, 5, 0). The length test avoids dividing by
  // almost zero.
  q->output = length <= 0.0001f ? q->listener : q->listener + toOutput * (previous / length);
  q->pathKind = s->pathKind;
  // Kind 2 copies both paths, kind 0 only the first and kind 1 only the second; a path not copied
  // keeps its old points.
  for (uint32_t p = 0; p < 2; ++p)
    if (s->pathKind == 2 || s->pathKind == p) {
      std::copy(s->paths[p], s->paths[p] + SoundSourceElement::kMaxPathPoints, q->paths[p]);
      q->pointCounts[p] = s->pointCounts[p];
      q->materialLimits[p] = s->materialLimits[p];
    }
}

}  // namespace slib
