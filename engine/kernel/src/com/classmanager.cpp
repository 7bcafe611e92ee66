/*
 * Makes a component by name through the bound class manager and binds it.
 */
#include "kernel/com/classmanager.h"

namespace com {

InterfacePointer<ClassManagerInterface> g_pClassManager("com::ClassManagerInterface");

// With no manager, no entry or no factory it returns null and leaves bindings alone.
Component* BindThroughClassManager(const char* implementationName, const char* interfaceName) {
  ClassManagerInterface* manager = g_pClassManager.Get();
  ClassEntry* entry = manager ? manager->FindByName(implementationName) : nullptr;
  if (!entry || !entry->m_pDescriptor->m_Factory) return nullptr;
  Component* instance = entry->m_pDescriptor->m_Factory(nullptr);
  Bind(*entry->m_pDescriptor, instance, interfaceName);
  return instance;
}

}  // namespace com
