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

// The identity of an interface class: the address of one constant per
// class, so that comparing two identities is comparing two pointers.
using InterfaceId = const void*;
template <class I>
struct InterfaceTag {
  static constexpr char s_Tag = 0;
};
template <class I>
constexpr InterfaceId InterfaceIdOf() {
  return &InterfaceTag<I>::s_Tag;
}

// Table of operations: the (deleting) destructor, GetKind,
// GetClassDescriptor, then FindInterface, followed by the component's own
// interface.
class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;
  // A small per-class constant.
  virtual uint32_t GetKind() const = 0;
  virtual ClassDescriptor* GetClassDescriptor() const = 0;
  // This component as the interface of that identity, or null when it does
  // not implement it. Implementation classes list what they implement with
  // AnswerFor.
  virtual void* FindInterface(InterfaceId id) = 0;
};

// What a class that asks its base after its own interfaces reaches when
// the base is a plain interface: nothing more.
inline void* Component::FindInterface(InterfaceId) { return nullptr; }

// The lookup of an implementation class that implements the listed
// interfaces (each one a public base of Self, or Self itself):
//
//   void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<FooInterface, BarInterface>(this, id); }
//
// A class derived from an implementation that already answers inherits its
// lookup; one that adds interfaces answers for those and then asks its base
// (Base::FindInterface(id)).
template <class... Interfaces, class Self>
void* AnswerFor([[maybe_unused]] Self* self, [[maybe_unused]] InterfaceId id) {
  void* found = nullptr;
  ((found = found ? found : (id == InterfaceIdOf<Interfaces>() ? static_cast<Interfaces*>(self) : nullptr)), ...);
  return found;
}

// The deleting destructor's flag: bit 0 set frees the object's block with
// the engine allocator after the destructor ran.
inline constexpr uint32_t kDeleteFree = 1;
void DeleteComponent(Component* component, uint32_t flags = kDeleteFree);

}  // namespace com
