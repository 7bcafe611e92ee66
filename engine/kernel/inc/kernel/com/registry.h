#pragma once
// The registry list of class descriptors, the factories, and the global
// interface pointers that binding sets.
//
// A registration unit defines an implementation's descriptor and links it
// at static initialisation:
//
//   com::ClassDescriptor g_FooDescriptor = com::MakeDescriptor<Foo>("foo::Implementation");
//   const com::ClassRegistration g_FooRegistration(g_FooDescriptor);
//
// Nothing refers to a registration unit by symbol, so a static library's
// linker would drop it: link registration units whole (an OBJECT library,
// or $<LINK_LIBRARY:WHOLE_ARCHIVE,...>), as engine/kernel/CMakeLists.txt
// shows for the kernel's tests.
//
// Each interface has one global pointer, an InterfacePointer named after
// the interface, that binding fills by name:
//
//   com::InterfacePointer<big::Interface> big::g_pInterface("big::Interface");
//
// Nothing reads a bound instance as its implementation class: what a caller
// needs is a method of the interface, or of a second, narrower interface
// bound by name; an implementation hands itself to the objects it makes.
//
// Static initialisation, binding and unbinding run on the main thread only;
// nothing here is locked.
#include <cstdint>
#include <new>
#include <type_traits>

#include "kernel/com/component.h"
#include "kernel/mem/allocatorinterface.h"

namespace com {

// Head: the most recently linked descriptor. Both zero before static
// initialisation.
struct Registry {
  ClassDescriptor* m_pHead;
  uint32_t m_Count;
};
extern Registry g_Registry;

// Prepends the descriptor (next = head, head = descriptor, count + 1).
void LinkDescriptor(ClassDescriptor* descriptor);

class ClassRegistration {
 public:
  explicit ClassRegistration(ClassDescriptor& descriptor) { LinkDescriptor(&descriptor); }
};

// The factory of an implementation: with a null block, allocates the
// object's size from the engine allocator (null when that fails); then
// constructs the implementation in the block.
template <class T>
Component* Factory(void* block) {
  // Components are freed with the allocator's plain Free.
  static_assert(alignof(T) <= 8, "an over-aligned component needs an aligned factory");
  if (!block) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    block = allocator ? allocator->Alloc(sizeof(T)) : nullptr;
    if (!block) return nullptr;
  }
  return new (block) T();
}

template <class T>
constexpr ClassDescriptor MakeDescriptor(const char* implementationName) {
  return ClassDescriptor{implementationName, &Factory<T>, static_cast<uint32_t>(sizeof(T)), nullptr, nullptr, nullptr};
}

// Walks the registry list: the descriptor with that implementation name, or
// null.
ClassDescriptor* FindDescriptor(const char* implementationName);

// The registry's check of what a component is: the instance as the
// interface I when it answers for I, else null. Interface pointers store
// only what passes it, and so does MakeFor.
template <class I>
I* Implementing(Component* instance) {
  if constexpr (std::is_same_v<I, Component>)
    return instance;
  else
    return instance ? static_cast<I*>(instance->FindInterface(InterfaceIdOf<I>())) : nullptr;
}

// The global pointer of one interface. Each registers itself by name at
// static initialisation so that binders can set it.
class InterfaceSlot {
 public:
  explicit InterfaceSlot(const char* interfaceName);
  InterfaceSlot(const InterfaceSlot&) = delete;
  InterfaceSlot& operator=(const InterfaceSlot&) = delete;

  const char* GetName() const { return m_pName; }
  Component* GetComponent() const { return m_pInstance; }
  // The held instance as this pointer's interface.
  void* GetInterface() const { return m_pInterface; }
  // Sets this pointer and every other pointer of the same interface name;
  // each one that does not accept the instance holds null.
  void Set(Component* instance);
  // True when a pointer of this interface name holds the instance.
  bool Holds(const Component* instance) const;
  // The instance a pointer of this interface name holds, or null: a
  // double of one role of a larger interface is held by that role's
  // pointer only, so this pointer's own instance may be null.
  Component* GetBound() const;

  // The interface pointer of that name, or null when no linked code
  // declares the interface.
  static InterfaceSlot* Find(const char* interfaceName);

 protected:
  ~InterfaceSlot() = default;

 private:
  // The instance as this pointer's interface, or null when it does not
  // implement it; one that does not is never stored.
  virtual void* Accept(Component* instance) const = 0;

  const char* m_pName;
  Component* m_pInstance = nullptr;
  void* m_pInterface = nullptr;
  InterfaceSlot* m_pNext;
};

template <class I>
class InterfacePointer final : public InterfaceSlot {
 public:
  explicit InterfacePointer(const char* interfaceName) : InterfaceSlot(interfaceName) {}
  I* Get() const { return static_cast<I*>(GetInterface()); }
  I* operator->() const { return Get(); }
  explicit operator bool() const { return GetComponent() != nullptr; }

 private:
  void* Accept(Component* instance) const override { return Implementing<I>(instance); }
};

// The first bound descriptor whose instance the interface pointer of its
// interface name refused (the instance does not answer for that
// interface), or null when every binding holds. Start-up tests call it
// after binding.
const ClassDescriptor* FindRefusedBinding();

// Binding, the common form: stores the instance in the descriptor, the
// interface name in the descriptor (only when there is an instance) and the
// instance in the interface's global pointer. A null instance (a failed
// allocation) binds nothing and is not reported.
void Bind(ClassDescriptor& descriptor, Component* instance, const char* interfaceName);

// Binds the registered implementation of that name, made by its factory
// from the engine allocator. When the implementation's library is not
// linked, nothing is bound and null is returned.
Component* BindByName(const char* implementationName, const char* interfaceName);

// Makes the registered implementation of that name for one owner, without
// binding it: the owner keeps it and deletes it (DeleteComponent). Null when
// the implementation's library is not linked, its allocation fails or what
// it makes is not an I (that one is deleted at once).
template <class I>
I* MakeFor(const char* implementationName) {
  ClassDescriptor* descriptor = FindDescriptor(implementationName);
  Component* made = descriptor && descriptor->m_Factory ? descriptor->m_Factory(nullptr) : nullptr;
  I* typed = Implementing<I>(made);
  if (made && !typed) DeleteComponent(made);
  return typed;
}

// Deletes the bound instance with its deleting destructor, then clears the
// instance, the interface name and the interface's global pointer.
void Unbind(ClassDescriptor& descriptor);

}  // namespace com
