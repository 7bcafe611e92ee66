#pragma once
// The root of every engine service: an implementation class of a named
// interface, described by one static class descriptor and reached through
// one global interface pointer per interface (kernel/com/registry.h).
#include <cstdint>

namespace com {

class Component;

// One static record per implementation class. The instance and the
// interface name are set while the component is bound. The registry list
// runs through m_Next. Six words: 24 bytes with 32-bit pointers, 48 here.
struct ClassDescriptor {
  const char* m_ImplementationName;
  Component* (*m_Factory)(void* block);  // constructs in block, or allocates when null
  uint32_t m_ObjectSize;
  Component* m_Instance;
  const char* m_InterfaceName;
  ClassDescriptor* m_Next;  // registry list link
};
static_assert(sizeof(ClassDescriptor) == 6 * sizeof(void*), "six words, each growing with the pointer size");

// Table of operations: the (deleting) destructor, GetKind, then
// GetClassDescriptor, followed by the component's own interface.
class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;
  // A small per-class constant.
  virtual uint32_t GetKind() const = 0;
  virtual ClassDescriptor* GetClassDescriptor() const = 0;
};

// The deleting destructor's flag: bit 0 set frees the object's block with
// the engine allocator after the destructor ran.
inline constexpr uint32_t kDeleteFree = 1;
void DeleteComponent(Component* component, uint32_t flags = kDeleteFree);

}  // namespace com
