// "WorldModule": installs the collision world's reactions to bodies, joints
// and collidable events once the simulation pipeline joins the library;
// until then it only holds its place in the start and stop order.
#include "runtime/runtimemodules.h"

namespace motion {

MotionModule* CreateWorldModule() { return new MotionModule("WorldModule"); }

}  // namespace motion
