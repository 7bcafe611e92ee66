#pragma once
// Diagnostics created with the allocator at boot: a table of call stacks by
// stack id that can be written to a text file. Built on the C run time's
// allocator, not the engine's.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "kernel/com/component.h"

namespace trace {

class StackMapperInterface : public com::Component {
 public:
  // Returns the stack id, -1 when no stack is recorded.
  virtual int32_t RegisterStack(uintptr_t word) = 0;
  // Writes the "STACKS LIST" file; false when it cannot be opened.
  virtual bool DumpStacks(const char* path) = 0;
};

extern com::ClassDescriptor g_StackMapperClassDescriptor;

// Allocation for the tables of the trace components: the C run time's.
template <class T>
struct CrtAllocator {
  using value_type = T;
  CrtAllocator() = default;
  template <class U>
  CrtAllocator(const CrtAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(std::malloc(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  bool operator==(const CrtAllocator<U>&) const { return true; }
};

class StackMapper : public StackMapperInterface {
 public:
  static constexpr uint32_t kKind = 3;
  static constexpr uint32_t kDepth = 10;
  struct Stack {
    uintptr_t m_Callers[kDepth];
  };

  uint32_t GetKind() const override { return kKind; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_StackMapperClassDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<StackMapperInterface>(this, id); }
  int32_t RegisterStack(uintptr_t) override { return -1; }
  bool DumpStacks(const char* path) override;

 private:
  uintptr_t m_Spare = 0;
  std::map<int32_t, Stack, std::less<int32_t>, CrtAllocator<std::pair<const int32_t, Stack>>> m_Stacks;
};

}  // namespace trace
