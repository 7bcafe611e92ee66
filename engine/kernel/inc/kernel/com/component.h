#pragma once
// The root of every engine service: an implementation class of a named
// interface, described by one static class descriptor.
#include <cstdint>

namespace com {

class Component;

// One static record per implementation class. The instance and the
// interface name are set while the component is bound.
struct ClassDescriptor {
  const char* m_ImplementationName;
  Component* (*m_Factory)(void* block);  // constructs in block, or allocates when null
  uint32_t m_ObjectSize;
  Component* m_Instance;
  const char* m_InterfaceName;
  ClassDescriptor* m_Next;  // registry list link
};

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;
  virtual uint32_t GetKind() const = 0;
  virtual ClassDescriptor* GetClassDescriptor() const = 0;
};

}  // namespace com
