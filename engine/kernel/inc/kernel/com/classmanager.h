#pragma once
// The class manager's interface: an index of every component class the
// program knows (the static registry list and the chains that dynamic
// libraries hand over), for lookups and creation by name. The storage
// library implements it as "com::ClassManager"; the core boot binds it
// first, by name.
#include <cstdint>

#include "kernel/com/registry.h"

namespace com {

// The manager's record of one class.
struct ClassEntry {
  ClassDescriptor* m_pDescriptor;
  int32_t m_ModuleId;  // -1 for the static chain, else the module table's id
};

inline constexpr int32_t kStaticModuleId = -1;

class ClassManagerInterface : public Component {
 public:
  // The first entry of that implementation name, or null.
  virtual ClassEntry* FindByName(const char* implementationName) = 0;
  // The entry of that descriptor, or null.
  virtual ClassEntry* FindByDescriptor(const ClassDescriptor* descriptor) = 0;
  // The factory's new object (engine allocator); null when the name is not
  // registered.
  virtual Component* Create(const char* implementationName) = 0;
  // Deletes the object through its deleting destructor; nothing for null.
  virtual void DeleteObject(Component* object) = 0;
  // The bound instance of that implementation, or null.
  virtual Component* GetInstance(const char* implementationName) = 0;
  // The first entry whose descriptor has an instance bound to exactly that
  // interface name, or null.
  virtual ClassEntry* FindByInterfaceName(const char* interfaceName) = 0;
  // Formats the class table into the debug log.
  virtual void Dump() = 0;

  // Registration of a descriptor chain under a module id (the module table
  // calls these for dynamic libraries).
  virtual void AddModule(ClassDescriptor* head, int32_t moduleId) = 0;
  virtual void RemoveModule(ClassDescriptor* head) = 0;
  // Among the entries of that name, the first of that module; null when none.
  virtual ClassEntry* FindByNameAndModule(int32_t moduleId, const char* implementationName) = 0;
};

extern InterfacePointer<ClassManagerInterface> g_pClassManager;

// Binding through the class manager: finds the implementation by name,
// creates it with its factory and binds it to the interface name. Nothing
// is bound when no class manager is bound or the name is not registered.
Component* BindThroughClassManager(const char* implementationName, const char* interfaceName);

}  // namespace com
