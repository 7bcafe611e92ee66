#pragma once
// Base of every body that takes part in collision. It owns the body's
// transform, its proxy (the record the broad phase, the narrow phase and the
// collision world read), the heads of its three relation rings and the
// host's word, and tells the library's internal listeners about every
// change. Bodies are not reference counted: the host creates and destroys
// them explicitly.
#include <cstdint>

#include "runtime/bodylink.h"
#include "runtime/collisionfilter.h"
#include "runtime/physicsallocator.h"
#include "runtime/physvector.h"

namespace motion {

class Island;
class PhysicsWorld;
class MotionDataReader;
class Collidable;
class ClothTriangleSource;

enum ProxyFlag : uint8_t {
  kProxyDisabled = 0x01,
  kProxyNoShapeCollides = 0x02,
  kProxyContactsSuspended = 0x04,
  kProxyKinematic = 0x08,
  kProxyWorldFlag = 0x10,  // copied from the holding physics world
};

// Low four bits of the proxy's activation byte.
enum ActivationState : uint8_t { kActivationAwake = 0, kActivationReadyToSleep = 1, kActivationAsleep = 2 };

enum BodyFlag : uint8_t {
  kBodyNoRayCast = 0x01,
  kBodyNeverSleep = 0x02,
  kBodyIgnoreGravity = 0x08,
  kBodyMassOutOfDate = 0x10,
  kBodyHostOption = 0x40,
  kBodyKeepSolverData = 0x80,
};

enum BodyKind : uint16_t {
  kKindCollidable = 0,
  kKindRigidBody = 1,
  kKindDynamicRigidBody = 0x8002,
  kKindMovable = 0x8000,
};

// Second argument of Collidable::NotifyListeners.
enum BodyEvent : uint32_t {
  kBodyEventGeometryChanged = 0,
  kBodyEventPartRemoved = 1,
  kBodyEventStateChanged = 2,
  kBodyEventLeavesWorld = 3,
  kBodyEventReportsContacts = 4,
  kBodyEventStopsReporting = 5,
  kBodyEventEnabled = 6,
  kBodyEventDisabled = 7,
  kBodyEventKinematicSet = 8,
  kBodyEventKinematicCleared = 9,
  kBodyEventDestroyed = 10,
  kBodyEventClothDestroyed = 11,
  kBodyEventGeometryChanging = 12,
};

// One per body, from pool 8.
struct alignas(16) CollidableProxy {
  int32_t broadPhaseHandle;  // -1: in no broad phase
  float box[6];              // minimum x, y, z, maximum x, y, z
  uint32_t stamp;            // written by the collision world
  PhysicsWorld* world;
  Collidable* owner;
  uint64_t rayCastFlags;   // OR over the parts
  CollisionFilter filter;  // OR over the parts, member by member
  uint16_t kind;           // low 15 bits the body class, bit 15 movable
  uint8_t flags;           // ProxyFlag
  uint8_t activation;      // low four bits: ActivationState
  uint32_t serial;

  uint8_t ActivationStateBits() const { return activation & 0x0F; }
  void SetActivationState(uint8_t state) { activation = static_cast<uint8_t>((activation & 0xF0) | (state & 0x0F)); }
};

// The library's internal listeners hear every body event. The list exists
// while the data module runs.
using CollidableListener = void (*)(Collidable* body, uint32_t event);
void CreateCollidableListenerList();
void DestroyCollidableListenerList();
void CollidableListenerAdd(CollidableListener listener);
void CollidableListenerRemove(CollidableListener listener);
uint32_t CollidableListenerCount();

class Collidable : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  static constexpr uint16_t kNoIslandPosition = 0xFFFF;
  static constexpr uint16_t kChunkIslandPosition = 0x0C02;
  static constexpr uint16_t kChunkIsland = 0x0C03;
  static constexpr uint16_t kChunkHostUserData = 0x0C04;
  static constexpr uint16_t kChunkProxy = 0x0C05;
  static constexpr uint16_t kChunkFlags = 0x0C06;
  static constexpr uint16_t kChunkContactRing = 0x0C07;
  static constexpr uint16_t kChunkJointRing = 0x0C0A;
  static constexpr uint16_t kChunkTransform = 0x0C0B;

  // Takes a proxy from its pool; without one the body is not valid (IsValid)
  // and its creator destroys it again. The name is not kept.
  explicit Collidable(const char* name = nullptr);
  // Tells every listener (event 10, in a world or not) and gives the proxy
  // back.
  virtual ~Collidable();
  Collidable(const Collidable&) = delete;
  Collidable& operator=(const Collidable&) = delete;

  virtual bool IsKind(uint32_t kind) const = 0;
  virtual void Integrate(float dt) = 0;
  virtual void UpdateSleepState(float dt, float timeToSleep, float linearThreshold, float angularThreshold) = 0;
  virtual void Sleep() = 0;
  virtual void WakeUp() = 0;
  virtual void SetCollisionFlags(uint32_t, uint32_t) {}
  virtual void SetResponseFlags(uint32_t, uint32_t) {}
  virtual void SetLocalCollisionFlags(uint32_t) {}
  virtual void SetLocalResponseFlags(uint32_t) {}
  virtual void SetRayCastFlags(uint32_t, uint32_t) {}
  virtual void SetEnabled(bool enable);
  virtual void SetPartsCollide(bool) {}
  virtual void SetPartsRayCast(bool) {}
  virtual void UpdateBoundingBox() = 0;
  virtual void Read(MotionDataReader& reader);
  virtual Collidable* Clone() = 0;
  virtual void SetKinematic(bool kinematic);
  // Rows 0-2 rotation, row 3 position; fourth lanes are not kept.
  virtual void SetTransform(const PhysTransform& transform);
  virtual void SetPosition(float x, float y, float z);
  // The triangles a body that is not made of parts offers to rays; null
  // when it offers none (rigid bodies are tested part by part).
  virtual ClothTriangleSource* TriangleSource() { return nullptr; }

  bool IsValid() const { return m_proxy != nullptr; }
  // Calls every listener with (this, event) while the body is in a world.
  void NotifyListeners(uint32_t event);

  BodyLink* GetRingHead(uint32_t ring) const { return ring < kRingCount ? m_ringHeads[ring] : nullptr; }
  void SetRingHead(BodyLink* record, uint32_t ring) {
    if (ring < kRingCount) m_ringHeads[ring] = record;
  }
  // Some contact pair of ring 1 is in an island or foreign.
  bool HasLiveContactPair() const;
  // No joint and no live contact pair.
  bool IsIsolated() const;
  // Proxy flag bit 2. Suspending drops the cached contacts of every contact
  // pair; resuming has every overlap pair evaluated again.
  void SetContactsSuspended(bool suspended);

  bool InWorld() const { return m_proxy->world != nullptr; }
  bool IsEnabled() const { return (m_proxy->flags & kProxyDisabled) == 0; }
  bool IsKinematic() const { return (m_proxy->flags & kProxyKinematic) != 0; }
  bool IsMovable() const { return (m_proxy->kind & kKindMovable) != 0; }
  bool IsAsleep() const { return m_proxy->ActivationStateBits() == kActivationAsleep; }
  PhysicsWorld* World() const { return m_proxy->world; }
  CollidableProxy* Proxy() const { return m_proxy; }
  const PhysTransform& Transform() const { return m_transform; }

  Island* m_island = nullptr;
  uint32_t m_index = kNoIndex;  // position in the holding physics world
  uint16_t m_islandPosition = kNoIslandPosition;
  uintptr_t m_hostUserData = 0;
  float m_sleepTimer = 0.0f;
  CollidableProxy* m_proxy = nullptr;
  PhysTransform m_transform;
  BodyLink* m_ringHeads[kRingCount] = {};
  int16_t m_reportsFlags = 0;  // bit 0: some part reports contacts
  uint8_t m_bodyFlags = 0;     // BodyFlag
};

// Calls f(link) for the links of ring r of body c, from the head; f returns
// true when it changed the ring, and the walk then starts again at the
// (new) head. Ends when a whole round changed nothing.
template <typename F>
void WalkRingRestarting(Collidable* c, uint32_t r, F f) {
  bool restart = true;
  while (restart) {
    restart = false;
    BodyLink* head = c->GetRingHead(r);
    if (head == nullptr) return;
    BodyLink* link = head;
    do {
      BodyLink* next = link->NextFor(c);
      if (f(link)) {
        restart = true;
        break;
      }
      link = next;
    } while (link != head && link != nullptr);
  }
}

// Readers shared by the body kinds: a transform stored as twelve floats
// (rows 0-2, then the position) and a filter in its stored order.
void ReadTransform(MotionDataReader& reader, PhysTransform& out);
// Three floats, the fourth lane 0.
PhysVector4 ReadVector3(MotionDataReader& reader);
CollisionFilter ReadCollisionFilter(MotionDataReader& reader);

}  // namespace motion
