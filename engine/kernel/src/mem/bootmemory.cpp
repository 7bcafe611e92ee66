// Creation and teardown of the engine allocator and the two trace
// components, and the entry points that reach the allocator.
#include <cstdlib>
#include <new>

#include "kernel/mem/allocator.h"
#include "kernel/trace/contexttracker.h"
#include "kernel/trace/stackmapper.h"
#include "tollix/core/initializer.h"

namespace {

template <class T>
com::Component* CrtFactory(void* block) {
  if (!block) block = std::malloc(sizeof(T));
  return block ? new (block) T() : nullptr;
}

template <class T>
T* CrtNew() {
  void* block = std::malloc(sizeof(T));
  return block ? new (block) T() : nullptr;
}

template <class T>
void CrtDelete(com::Component* component) {
  if (!component) return;
  T* object = static_cast<T*>(component);
  object->~T();
  std::free(object);
}

void Bind(com::ClassDescriptor& descriptor, com::Component* instance, const char* interfaceName) {
  descriptor.m_Instance = instance;
  descriptor.m_InterfaceName = instance ? interfaceName : nullptr;
}

void Unbind(com::ClassDescriptor& descriptor) {
  descriptor.m_Instance = nullptr;
  descriptor.m_InterfaceName = nullptr;
}

// 0 before boot, 1 bound, 2 torn down.
int g_MemoryState = 0;
thread_local bool t_Booting = false;

}  // namespace

namespace mem {
com::ClassDescriptor g_AllocatorClassDescriptor = {"mem::Allocator", &CrtFactory<Allocator>, sizeof(Allocator),
                                                    nullptr, nullptr, nullptr};
}
namespace trace {
com::ClassDescriptor g_StackMapperClassDescriptor = {"trace::StackMapper", &CrtFactory<StackMapper>,
                                                     sizeof(StackMapper), nullptr, nullptr, nullptr};
com::ClassDescriptor g_ContextTrackerClassDescriptor = {"trace::ContextTracker", &CrtFactory<ContextTracker>,
                                                        sizeof(ContextTracker), nullptr, nullptr, nullptr};
}  // namespace trace

void APP_BootMemory() {
  if (mem::g_AllocatorClassDescriptor.m_Instance) return;
  Bind(trace::g_ContextTrackerClassDescriptor, CrtNew<trace::ContextTracker>(), "trace::ContextTrackerInterface");
  Bind(mem::g_AllocatorClassDescriptor, CrtNew<mem::Allocator>(), "mem::AllocatorInterface");
  Bind(trace::g_StackMapperClassDescriptor, CrtNew<trace::StackMapper>(), "trace::StackMapperInterface");
  g_MemoryState = mem::g_AllocatorClassDescriptor.m_Instance ? 1 : 0;
}

void APP_ShutdownMemory() {
  // Each component is unbound before it is deleted, so that nothing reaches
  // a half-destroyed one (the platform layer may free records meanwhile).
  if (auto* allocator = mem::GetAllocatorIfBound()) allocator->OnTeardown();
  com::Component* mapper = trace::g_StackMapperClassDescriptor.m_Instance;
  Unbind(trace::g_StackMapperClassDescriptor);
  CrtDelete<trace::StackMapper>(mapper);
  com::Component* allocator = mem::g_AllocatorClassDescriptor.m_Instance;
  Unbind(mem::g_AllocatorClassDescriptor);
  g_MemoryState = 2;
  CrtDelete<mem::Allocator>(allocator);
  com::Component* tracker = trace::g_ContextTrackerClassDescriptor.m_Instance;
  Unbind(trace::g_ContextTrackerClassDescriptor);
  CrtDelete<trace::ContextTracker>(tracker);
}

namespace mem {

AllocatorInterface* BootOnFirstUse() {
  // A program without the early start routine (a test, a tool) boots here,
  // once; the memory then lives until the process ends.
  if (g_MemoryState == 2 || t_Booting) return nullptr;
  static const bool s_Booted = [] {
    t_Booting = true;
    Tollix::StartUp();
    APP_BootMemory();
    t_Booting = false;
    return true;
  }();
  (void)s_Booted;
  return GetAllocatorIfBound();
}

void* AllocAligned(size_t size, size_t alignment, uint32_t /*category*/, uintptr_t /*word4*/, const char* file,
                   uint32_t line, uintptr_t /*word7*/) {
  // The spare word marks requests from outside the engine.
  AllocatorInterface* allocator = GetAllocator();
  return allocator ? allocator->AllocAligned(size, alignment, file, line, 1) : nullptr;
}

void FreeAligned(void* block) {
  if (AllocatorInterface* allocator = GetAllocator()) allocator->FreeAligned(block);
}

void* ReallocAligned(void* block, size_t size, size_t alignment) {
  AllocatorInterface* allocator = GetAllocator();
  return allocator ? allocator->ReallocAligned(block, size, alignment) : nullptr;
}

}  // namespace mem
