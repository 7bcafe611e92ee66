// The element size of each pool of the object registry, from the classes
// the pools serve.
#include "runtime/contactmanifold.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/jointkinds.h"
#include "runtime/movecommand.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"

namespace motion {

namespace {

// Pools align their blocks to 16 bytes: no pooled class may ask for more.
template <typename T>
constexpr uint32_t SlotOf() {
  static_assert(alignof(T) <= 16);
  return static_cast<uint32_t>(sizeof(T));
}

constexpr uint32_t kPoolElementSizes[kPoolCount] = {
    SlotOf<PhysicsWorld>(),         SlotOf<Island>(),           SlotOf<PositionMoveCommand>(),
    SlotOf<TransformMoveCommand>(), SlotOf<ContactJoint>(),     SlotOf<ContactPair>(),
    SlotOf<ContactManifold>(),      SlotOf<PairStateSnapshot>(), SlotOf<CollidableProxy>(),
    SlotOf<RigidBody>(),            SlotOf<DynamicRigidBody>(), SlotOf<DampingRecord>(),
    SlotOf<SleepThresholdRecord>(), SlotOf<SphereShape>(),      SlotOf<BoxShape>(),
    SlotOf<CapsuleShape>(),
};

}  // namespace

uint32_t PoolElementSize(PhysicsPoolId id) { return kPoolElementSizes[id]; }

}  // namespace motion
