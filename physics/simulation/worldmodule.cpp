// "WorldModule": while it runs, body events reach the collision world of
// the body's physics world through the world's listener on the collidable
// listener list. Bodies and physics worlds reach their collision world
// through the interface their physics world holds
// (runtime/collisionworldinterface.h).
#include "runtime/collidable.h"
#include "runtime/runtimemodules.h"
#include "simulation/collisionworld.h"

namespace motion {

namespace {

class WorldModule final : public MotionModule {
 public:
  WorldModule() : MotionModule("WorldModule") {}

  void Start() override {
    MotionModule::Start();
    CollidableListenerAdd(&CollisionWorldBodyListener);
  }
  void Stop() override {
    CollidableListenerRemove(&CollisionWorldBodyListener);
    MotionModule::Stop();
  }
};

}  // namespace

MotionModule* CreateWorldModule() { return new WorldModule(); }

}  // namespace motion
