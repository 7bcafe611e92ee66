// "ShapeFactory" holds its place in the start and stop order; "Cloth" owns
// the cloth singletons between the physics engine's start and shutdown.
#include "cloth/clothcommandpool.h"
#include "runtime/runtimemodules.h"

namespace motion {

namespace {

class ClothModule final : public MotionModule {
 public:
  ClothModule() : MotionModule("Cloth") {}
  void Start() override {
    MotionModule::Start();
    g_clothCommandPool = new ClothCommandPool();
  }
  void Stop() override {
    ClothCommandPool* pool = g_clothCommandPool;
    g_clothCommandPool = nullptr;
    delete pool;
    MotionModule::Stop();
  }
};

}  // namespace

MotionModule* CreateShapeFactoryModule() { return new MotionModule("ShapeFactory"); }

MotionModule* CreateClothModule() { return new ClothModule(); }

}  // namespace motion
