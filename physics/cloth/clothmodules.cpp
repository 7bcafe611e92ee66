// "ShapeFactory" owns its small singleton under the data module; "Cloth"
// owns the cloth singletons between the physics engine's start and
// shutdown and registers the factory of the cloth module's bodies.
#include <cstring>

#include "cloth/clothbody.h"
#include "cloth/clothcommandpool.h"
#include "cloth/clothgpu.h"
#include "cloth/clothsingletons.h"
#include "runtime/motionglobals.h"
#include "runtime/objectregistry.h"
#include "runtime/runtimemodules.h"

namespace motion {

namespace {

// Bodies of the cloth module read from physics data: cloth bodies (0x8003)
// and collision-mesh bodies (4), both created empty for the read.
class ClothCollidableFactory final : public BodyFactory {
 public:
  Collidable* Create(uint16_t kind) override {
    if (kind == kKindClothBody) return ClothBody::Create(nullptr);
    if (kind == kKindCollisionMeshBody) return CollisionMeshBody::Create(nullptr);
    return nullptr;
  }
};

template <typename T>
void CreateSingleton(T*& global) {
  T* object = new T();
  global = object;
  if (object != nullptr) object->OnCreate();
}

template <typename T>
void DestroySingleton(T*& global) {
  T* object = global;
  global = nullptr;
  delete object;
}

class ClothModule final : public MotionModule {
 public:
  ClothModule() : MotionModule("Cloth") {}
  void Start() override {
    MotionModule::Start();
    CreateSingleton(g_clothScratchSlots);
    CreateSingleton(g_clothLockedArray);
    CreateSingleton(g_clothGpuBufferAllocator);
    CreateSingleton(g_clothGpuShaderSet);
    CreateSingleton(g_clothCommandPool);
    CreateSingleton(g_edgeHashSetPool);
    m_factory = new ClothCollidableFactory();
    if (m_factory != nullptr && g_objectRegistry != nullptr) g_objectRegistry->AddFactory(m_factory);
  }
  void Stop() override {
    if (m_factory != nullptr && g_objectRegistry != nullptr) g_objectRegistry->RemoveFactory(m_factory);
    delete m_factory;
    m_factory = nullptr;
    DestroySingleton(g_edgeHashSetPool);
    DestroySingleton(g_clothCommandPool);
    DestroySingleton(g_clothGpuShaderSet);
    DestroySingleton(g_clothGpuBufferAllocator);
    DestroySingleton(g_clothLockedArray);
    DestroySingleton(g_clothScratchSlots);
    MotionModule::Stop();
  }
  // The GPU shaders live between the two notifications of the name
  // "MotionGpu" (compared byte for byte).
  void Notify(const char* name) override {
    MotionModule::Notify(name);
    if (name != nullptr && std::strcmp(name, "MotionGpu") == 0 && g_clothGpuShaderSet != nullptr)
      g_clothGpuShaderSet->CreateShaders();
  }
  void NotifyReverse(const char* name) override {
    if (name != nullptr && std::strcmp(name, "MotionGpu") == 0 && g_clothGpuShaderSet != nullptr)
      g_clothGpuShaderSet->ReleaseShaders();
    MotionModule::NotifyReverse(name);
  }

 private:
  ClothCollidableFactory* m_factory = nullptr;
};

class ShapeFactoryModule final : public MotionModule {
 public:
  ShapeFactoryModule() : MotionModule("ShapeFactory") {}
  void Start() override {
    MotionModule::Start();
    CreateSingleton(g_shapeFactorySingleton);
  }
  void Stop() override {
    DestroySingleton(g_shapeFactorySingleton);
    MotionModule::Stop();
  }
};

}  // namespace

MotionModule* CreateShapeFactoryModule() { return new ShapeFactoryModule(); }

MotionModule* CreateClothModule() { return new ClothModule(); }

}  // namespace motion
