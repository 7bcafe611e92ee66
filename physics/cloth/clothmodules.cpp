// "ShapeFactory" and "Cloth": own the cloth singletons and the cloth body
// factory once the cloth subsystem joins the library; until then they only
// hold their places in the start and stop order.
#include "runtime/runtimemodules.h"

namespace motion {

MotionModule* CreateShapeFactoryModule() { return new MotionModule("ShapeFactory"); }

MotionModule* CreateClothModule() { return new MotionModule("Cloth"); }

}  // namespace motion
