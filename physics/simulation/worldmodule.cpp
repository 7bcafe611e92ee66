// "WorldModule": holds its place in the start and stop order. Collision
// worlds hear of bodies and joints through the interface their physics
// worlds hold (runtime/collisionworldinterface.h); the module will register
// the collision world's listener for body events once the simulation
// pipeline joins the library.
#include "runtime/runtimemodules.h"

namespace motion {

MotionModule* CreateWorldModule() { return new MotionModule("WorldModule"); }

}  // namespace motion
