/*
 * Starts and stops the runtime's shared services as a tree of modules. A constructor adds the
 * child modules; Start creates a service, publishes it in a global pointer and then calls its
 * OnCreate; Stop takes it down again. Where a module calls MotionModule::Start or Stop relative to
 * its own work decides whether its children or its service come first, so the position of that
 * call matters. Services may fail to allocate, in which case the global is null and the later
 * steps are skipped.
 */
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemeshshape.h"
#include "runtime/runtimemodules.h"

#include "runtime/collidable.h"
#include "runtime/convexshape.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/jointkinds.h"
#include "runtime/memorymanager.h"
#include "runtime/motionglobals.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"
#include "runtime/threadmanager.h"
#include "runtime/transformpool.h"

namespace motion {

SdkModule::SdkModule() : MotionModule("SDK") {
  AddChild(new MemoryManagerModule());
  AddChild(new ThreadManagerModule());
}

// RigidBody's constructor points its inline part at the shared identity record, so bodies can be
// made only after this has run.
void SdkModule::Start() {
  MotionModule::Start();
  StartTransformPool();
}

// Bodies give their transform records back when parts are removed, so they must be gone before the
// pool is.
void SdkModule::Stop() {
  MotionModule::Stop();
  StopTransformPool();
}

void MemoryManagerModule::Start() {
  MotionModule::Start();
  auto* manager = new MemoryManager();
  // Published before OnCreate, so code that OnCreate runs can already find the manager through the
  // global.
  Publish(g_memoryManager, manager);
  if (manager != nullptr) manager->OnCreate();
}

void MemoryManagerModule::Stop() {
  MotionModule::Stop();
  // The global is cleared before the delete, so nothing can reach the manager through it during
  // destruction.
  MemoryManager* manager = g_memoryManager;
  Publish(g_memoryManager, static_cast<MemoryManager*>(nullptr));
  delete manager;
}

void ThreadManagerModule::Start() {
  auto* manager = new ThreadManager();
  Publish(g_threadManager, manager);
  if (manager != nullptr) manager->OnCreate();
  MotionModule::Start();
}

void ThreadManagerModule::PostStart() {
  if (ThreadManager* manager = g_threadManager) manager->StartThreads();
}

void ThreadManagerModule::Stop() {
  MotionModule::Stop();
  // Destruction stops and joins the workers, which still read the pointer
  // until they take their quit job.
  ThreadManager* manager = g_threadManager;
  delete manager;
  Publish(g_threadManager, static_cast<ThreadManager*>(nullptr));
}

void GpuSdkModule::Start() {
  MotionModule::Start();
  auto* gpu = new GpuSingleton();
  Publish(g_gpuSingleton, gpu);
  if (gpu != nullptr) gpu->OnCreate();
}

void GpuSdkModule::Stop() {
  MotionModule::Stop();
  GpuSingleton* gpu = g_gpuSingleton;
  Publish(g_gpuSingleton, static_cast<GpuSingleton*>(nullptr));
  delete gpu;
}

PhysicsModule::PhysicsModule() : MotionModule("Physics") {
  AddChild(new DataModule());
  AddChild(CreateWorldModule());
  AddChild(new AlgorithmModule());
}

namespace {

// Bodies read from physics data: rigid bodies (kind 1) and dynamic bodies
// (kind 0x8002), each from its pool.
class DataBodyFactory final : public BodyFactory {
 public:
  // Null means either a kind not made here or a body that could not be created; the caller cannot
  // tell which.
  Collidable* Create(uint16_t kind) override {
    if (kind == kKindRigidBody) return RigidBody::Create();
    if (kind == kKindDynamicRigidBody) return DynamicRigidBody::Create();
    return nullptr;
  }
};

}  // namespace

DataModule::DataModule() : MotionModule("DataModule") { AddChild(CreateShapeFactoryModule()); }

void DataModule::Start() {
  MotionModule::Start();
  auto* registry = new MotionObjectRegistry();
  Publish(g_objectRegistry, registry);
  if (registry != nullptr) {
    registry->OnCreate();
    // The module keeps the pointer because it owns the factory: the registry only borrows it, and
    // Stop deletes it.
    m_factory = new DataBodyFactory();
    if (m_factory != nullptr) registry->AddFactory(m_factory);
    InstallPrimitiveShapeMakers(*registry);
    InstallConvexShapeMaker(*registry);
    InstallTriangleMeshShapeMaker(*registry);
    InstallHeightFieldShapeMaker(*registry);
    InstallJointTemplateMakers(*registry);
  }
  // These two run even when no registry could be made.
  PhysicsMaterial::StartDefaultStorage();
  CreateCollidableListenerList();
}

// Undoes Start in reverse. The factory is taken out of the registry while both exist, and deleted
// after the registry, which therefore never holds a dead factory.
void DataModule::Stop() {
  DestroyCollidableListenerList();
  PhysicsMaterial::StopDefaultStorage();
  MotionObjectRegistry* registry = g_objectRegistry;
  Publish(g_objectRegistry, static_cast<MotionObjectRegistry*>(nullptr));
  if (registry != nullptr && m_factory != nullptr) registry->RemoveFactory(m_factory);
  delete registry;
  delete m_factory;
  // Start leaves the pointer alone if it gets no registry, so without this a second Stop would
  // delete the same factory twice.
  m_factory = nullptr;
  MotionModule::Stop();
}

AlgorithmModule::AlgorithmModule() : MotionModule("AlgorithmModule") { AddChild(CreateQueryModule()); }

void InterfaceModule::Start() {
  MotionModule::Start();
  auto* callbacks = new HostCallbacks();
  Publish(g_hostCallbacks, callbacks);
  if (callbacks != nullptr) callbacks->OnCreate();
  auto* defaults = new JointDescriptorDefaults();
  Publish(g_jointDefaults, defaults);
  if (defaults != nullptr) defaults->OnCreate();
}

// Takes down the two services in the reverse of their creation, then stops the children.
void InterfaceModule::Stop() {
  JointDescriptorDefaults* defaults = g_jointDefaults;
  Publish(g_jointDefaults, static_cast<JointDescriptorDefaults*>(nullptr));
  delete defaults;
  HostCallbacks* callbacks = g_hostCallbacks;
  Publish(g_hostCallbacks, static_cast<HostCallbacks*>(nullptr));
  delete callbacks;
  MotionModule::Stop();
}

}  // namespace motion
