/*
 * Keeps two linked lists, one of class descriptors and one of interface slots, and connects them
 * by interface name. BindByName finds a descriptor, calls its factory and lets Bind record the
 * instance and offer it to the matching slots. The lists link the objects themselves and take no
 * lock.
 */
#include "kernel/com/registry.h"

#include <cstring>

#include "kernel/mem/new.h"
#include "kernel/trace/contexttracker.h"
#include "kernel/trace/stackmapper.h"

namespace com {

Registry g_Registry;

namespace {

// Constant initialisation sets this before any slot's constructor runs, so slots in different
// source files can join in any order.
InterfaceSlot* g_pSlots = nullptr;

// A null name matches nothing, not even another null.
bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The bootstrap components are bound by the memory boot before any other
// initialiser; their descriptors join the list like every other one.
struct BootstrapLinks {
  BootstrapLinks() {
    LinkDescriptor(&mem::g_AllocatorClassDescriptor);
    LinkDescriptor(&trace::g_ContextTrackerClassDescriptor);
    LinkDescriptor(&trace::g_StackMapperClassDescriptor);
  }
} const g_BootstrapLinks;

}  // namespace

void DeleteComponent(Component* component, uint32_t flags) {
  if (!component) return;
  if (flags & kDeleteFree)
    mem::Delete(component);
  else
    component->~Component();
}

// The newest descriptor goes first and so wins a lookup among equal names. Linking one twice would
// make the list circular.
void LinkDescriptor(ClassDescriptor* descriptor) {
  descriptor->m_Next = g_Registry.m_pHead;
  g_Registry.m_pHead = descriptor;
  ++g_Registry.m_Count;
}

ClassDescriptor* FindDescriptor(const char* implementationName) {
  for (ClassDescriptor* d = g_Registry.m_pHead; d; d = d->m_Next)
    if (Same(d->m_ImplementationName, implementationName)) return d;
  return nullptr;
}

InterfaceSlot::InterfaceSlot(const char* interfaceName) : m_pName(interfaceName), m_pNext(g_pSlots) { g_pSlots = this; }

// Updates every slot of the same name. Each decides through its own Accept, and a refusal leaves
// that slot empty.
void InterfaceSlot::Set(Component* instance) {
  for (InterfaceSlot* s = g_pSlots; s; s = s->m_pNext)
    if (s == this || Same(s->m_pName, m_pName)) {
      s->m_pInterface = instance ? s->Accept(instance) : nullptr;
      s->m_pInstance = s->m_pInterface ? instance : nullptr;
    }
}

bool InterfaceSlot::Holds(const Component* instance) const {
  if (!instance) return false;
  for (const InterfaceSlot* s = g_pSlots; s; s = s->m_pNext)
    if ((s == this || Same(s->m_pName, m_pName)) && s->m_pInstance == instance) return true;
  return false;
}

Component* InterfaceSlot::GetBound() const {
  for (const InterfaceSlot* s = g_pSlots; s; s = s->m_pNext)
    if ((s == this || Same(s->m_pName, m_pName)) && s->m_pInstance) return s->m_pInstance;
  return nullptr;
}

InterfaceSlot* InterfaceSlot::Find(const char* interfaceName) {
  for (InterfaceSlot* s = g_pSlots; s; s = s->m_pNext)
    if (Same(s->m_pName, interfaceName)) return s;
  return nullptr;
}

// Finds a descriptor whose interface has slots but whose instance sits in none of them, because
// they refused it or a later binding replaced it.
const ClassDescriptor* FindRefusedBinding() {
  for (const ClassDescriptor* d = g_Registry.m_pHead; d; d = d->m_Next) {
    const InterfaceSlot* slot = d->m_Instance ? InterfaceSlot::Find(d->m_InterfaceName) : nullptr;
    if (slot && !slot->Holds(d->m_Instance)) return d;
  }
  return nullptr;
}

void Bind(ClassDescriptor& descriptor, Component* instance, const char* interfaceName) {
  descriptor.m_Instance = instance;
  descriptor.m_InterfaceName = instance ? interfaceName : nullptr;
  if (InterfaceSlot* slot = InterfaceSlot::Find(interfaceName)) slot->Set(instance);
}

Component* BindByName(const char* implementationName, const char* interfaceName) {
  ClassDescriptor* descriptor = FindDescriptor(implementationName);
  if (!descriptor || !descriptor->m_Factory) return nullptr;
  Component* instance = descriptor->m_Factory(nullptr);
  Bind(*descriptor, instance, interfaceName);
  return instance;
}

// The slots still point to the instance while it is destroyed; afterwards its address is only
// compared. The Holds test keeps a newer instance bound under the same name in place.
void Unbind(ClassDescriptor& descriptor) {
  Component* instance = descriptor.m_Instance;
  const char* interfaceName = descriptor.m_InterfaceName;
  DeleteComponent(instance);
  if (InterfaceSlot* slot = interfaceName ? InterfaceSlot::Find(interfaceName) : nullptr)
    if (slot->Holds(instance)) slot->Set(nullptr);
  descriptor.m_Instance = nullptr;
  descriptor.m_InterfaceName = nullptr;
}

}  // namespace com
