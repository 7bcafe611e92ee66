/*
 * Gives a body its proxy, keeps the proxy's flags and announces changes to a process-wide list of
 * callbacks. The constructor takes the proxy from a pool, and the flag setters dereference it
 * unchecked, so IsValid must hold before they are called. Events sent through NotifyListeners go
 * out only while the proxy has a world, whereas the destructor calls the listeners directly.
 * Suspending contacts and reading a stream also reach into the rings that tie the body to others.
 */
#include "runtime/collidable.h"

#include <cstring>

#include "runtime/contactpair.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "runtime/overlappair.h"

namespace motion {

namespace {

PhysicsArray<CollidableListener> s_listeners;
bool s_listenersLive = false;

// Proxy serials: process-wide, never reused.
volatile win32::LONG s_proxySerial = 0;

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

void CreateCollidableListenerList() {
  s_listeners = {};
  s_listenersLive = true;
}

void DestroyCollidableListenerList() {
  s_listeners.SetCapacity(0);
  s_listeners = {};
  s_listenersLive = false;
}

// Outside the span between create and destroy the listener is dropped silently.
void CollidableListenerAdd(CollidableListener listener) {
  if (s_listenersLive) s_listeners.Append(listener);
}

// Removes the first match only, so a listener added twice needs two removals. Later entries shift
// down, which keeps the call order: with four entries and a match at index 1, two are moved.
void CollidableListenerRemove(CollidableListener listener) {
  for (uint32_t i = 0; i < s_listeners.count; ++i) {
    if (s_listeners[i] != listener) continue;
    std::memmove(&s_listeners[i], &s_listeners[i + 1], sizeof(CollidableListener) * (s_listeners.count - i - 1));
    --s_listeners.count;
    return;
  }
}

uint32_t CollidableListenerCount() { return s_listeners.count; }

Collidable::Collidable(const char*) : m_transform(PhysTransform::Identity()) {
  auto* proxy = static_cast<CollidableProxy*>(PoolAllocate(kPoolCollidableProxy));
  if (proxy == nullptr) return;
  proxy->broadPhaseHandle = -1;
  // A box that holds everything until the first update.
  for (int i = 0; i < 3; ++i) {
    // The bit patterns are the largest finite floats, negative for the minimum corner and positive
    // for the maximum, so box arithmetic starts without infinities.
    proxy->box[i] = FromBits(0xFF7FFFFFu);
    proxy->box[3 + i] = FromBits(0x7F7FFFFFu);
  }
  proxy->stamp = 0;
  proxy->world = nullptr;
  proxy->owner = this;
  proxy->rayCastFlags = ~uint64_t{0};
  proxy->filter = CollisionFilter::None();
  proxy->flags = 0;
  proxy->activation = 0;
  // The increment is atomic and returns the new value, so bodies built on different threads get
  // different serials, starting at 1.
  proxy->serial = static_cast<uint32_t>(win32::InterlockedIncrement(&s_proxySerial));
  proxy->kind = kKindCollidable;
  m_proxy = proxy;
}

Collidable::~Collidable() {
  if (m_proxy == nullptr) return;  // never completed: nobody knows of it
  // Every listener hears of the destruction, in a world or not.
  const uint32_t count = s_listeners.count;
  // The derived part is already gone here, so listeners may use the base fields and the proxy but
  // must not call the pure virtual methods. The proxy is freed only after the last call.
  for (uint32_t i = 0; i < count; ++i) s_listeners[i](this, kBodyEventDestroyed);
  PoolFree(kPoolCollidableProxy, m_proxy);
}

void Collidable::NotifyListeners(uint32_t event) {
  if (m_proxy->world == nullptr) return;
  // The count is fixed before the loop: a listener added by a callback misses this event, and a
  // callback must not shorten the list.
  const uint32_t count = s_listeners.count;
  for (uint32_t i = 0; i < count; ++i) s_listeners[i](this, event);
}

// Listeners find the body enabled in both directions, because the flag is cleared before the
// enabled event but set after the disabled one. Setting the current state again raises no event.
void Collidable::SetEnabled(bool enable) {
  if (enable == IsEnabled()) return;
  if (enable) {
    m_proxy->flags &= static_cast<uint8_t>(~kProxyDisabled);
    NotifyListeners(kBodyEventEnabled);
  } else {
    NotifyListeners(kBodyEventDisabled);  // still enabled while the listeners run
    m_proxy->flags |= kProxyDisabled;
  }
}

void Collidable::SetKinematic(bool kinematic) {
  if (kinematic == IsKinematic()) return;
  if (kinematic) {
    m_proxy->flags |= kProxyKinematic;
    NotifyListeners(kBodyEventKinematicSet);
  } else {
    m_proxy->flags &= static_cast<uint8_t>(~kProxyKinematic);
    NotifyListeners(kBodyEventKinematicCleared);
  }
}

void Collidable::SetTransform(const PhysTransform& t) {
  for (int i = 0; i < 4; ++i) m_transform.row[i] = PhysVector4::ClearW(t.row[i]);
}

void Collidable::SetPosition(float x, float y, float z) { m_transform.row[3] = PhysVector4::Make(x, y, z, 0.0f); }

// Walks the whole ring even after a hit, since ForEachInRing has no early exit. An empty ring
// gives false.
bool Collidable::HasLiveContactPair() const {
  bool live = false;
  ForEachInRing(this, m_ringHeads[kRingContactPairs], [&](BodyLink* link) {
    const auto* pair = static_cast<const ContactPair*>(link);
    live |= pair->m_islandIndex != -1 || (pair->m_flags & kContactPairForeign) != 0;
  });
  return live;
}

bool Collidable::IsIsolated() const { return m_ringHeads[kRingJoints] == nullptr && !HasLiveContactPair(); }

void Collidable::SetContactsSuspended(bool suspended) {
  if (suspended) {
    m_proxy->flags |= kProxyContactsSuspended;
    // The pairs stay in the ring and only their contacts are released; ForEachInRing relies on the
    // ring not changing during the walk.
    ForEachInRing(this, m_ringHeads[kRingContactPairs],
                  [](BodyLink* link) { static_cast<ContactPair*>(link)->ReleaseContacts(nullptr); });
  } else {
    m_proxy->flags &= static_cast<uint8_t>(~kProxyContactsSuspended);
    // Marking the overlap pairs as ended is what gets them evaluated again.
    ForEachInRing(this, m_ringHeads[kRingOverlapPairs],
                  [](BodyLink* link) { static_cast<OverlapPair*>(link)->m_state = OverlapPair::kEnded; });
  }
}

PhysVector4 ReadVector3(MotionDataReader& reader) {
  const float x = reader.ReadF32();
  const float y = reader.ReadF32();
  const float z = reader.ReadF32();
  return PhysVector4::Make(x, y, z, 0.0f);
}

void ReadTransform(MotionDataReader& reader, PhysTransform& out) {
  for (PhysVector4& row : out.row) row = ReadVector3(reader);
}

// The order of these reads is the stored format, 24 bytes in all, so it cannot follow a reordering
// of the struct.
CollisionFilter ReadCollisionFilter(MotionDataReader& reader) {
  CollisionFilter f;
  f.collision = reader.ReadU64();
  f.response = reader.ReadU64();
  f.localCollision = reader.ReadU32();
  f.localResponse = reader.ReadU32();
  return f;
}

void Collidable::Read(MotionDataReader& reader) {
  reader.RegisterObject(this, kTypeBody);
  if (reader.FindChunk(kChunkIslandPosition, 2, 3, true)) m_islandPosition = reader.ReadU16();
  // A missing island chunk clears the pointer, while a missing ring chunk further down leaves that
  // ring head as it was.
  if (reader.FindChunk(kChunkIsland, 8, 3, false)) {
    if (!reader.ReadObjectRef(&m_island, kTypeIsland)) reader.SetError();
  } else {
    m_island = nullptr;
  }
  // The 58 bytes are six floats (24), the ray cast flags (8), the filter (24) and two single
  // bytes. World, owner, kind and serial are not stored and keep their present values.
  if (reader.FindChunk(kChunkProxy, 58, 3, true)) {
    for (float& f : m_proxy->box) f = reader.ReadF32();
    m_proxy->rayCastFlags = reader.ReadU64();
    m_proxy->filter = ReadCollisionFilter(reader);
    m_proxy->SetActivationState(reader.ReadU8());
    m_proxy->flags = reader.ReadU8();
  }
  if (reader.FindChunk(kChunkFlags, 1, 3, true)) {
    m_bodyFlags = reader.ReadU8();
    // The second field is optional: a chunk of one byte leaves nothing after the body flags and
    // gives 0, one of three bytes supplies the value.
    m_reportsFlags = reader.RemainingInChunk() >= 2 ? static_cast<int16_t>(reader.ReadU16()) : 0;
  }
  if (reader.FindChunk(kChunkContactRing, 8, 3, false)) {
    if (!reader.ReadObjectRef(&m_ringHeads[kRingContactPairs], kTypeContactPair)) reader.SetError();
  }
  if (reader.FindChunk(kChunkJointRing, 8, 3, false)) {
    if (!reader.ReadObjectRef(&m_ringHeads[kRingJoints], kTypeJoint)) reader.SetError();
  }
  m_hostUserData = reader.FindChunk(kChunkHostUserData, 8, 3, false) ? static_cast<uint32_t>(reader.ReadU64()) : 0;
  if (reader.FindChunk(kChunkTransform, 48, 3, false)) ReadTransform(reader, m_transform);
}

}  // namespace motion
