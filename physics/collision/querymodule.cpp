// "Query": owns the scene query manager once the query subsystem joins the
// library; until then it only holds its place in the start and stop order.
#include "runtime/runtimemodules.h"

namespace motion {

MotionModule* CreateQueryModule() { return new MotionModule("Query"); }

}  // namespace motion
