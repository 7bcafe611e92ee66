#pragma once
// The class manager: an index of the registry list, made when it is
// constructed, for lookups and creation by name.
#include <cstdint>

#include "kernel/com/registry.h"

namespace com {

class ClassManagerInterface : public Component {
 public:
  // The address of the cell that holds the descriptor of that
  // implementation name, or null.
  virtual ClassDescriptor** FindByName(const char* implementationName) = 0;
  // The cell of the first descriptor that has an instance bound to that
  // interface name (byte comparison), or null.
  virtual ClassDescriptor** FindByInterfaceName(const char* interfaceName) = 0;
  // The factory's object for a null block (engine allocator); null when
  // the name is not registered.
  virtual Component* CreateByName(const char* implementationName) = 0;
};

class ClassManager final : public ClassManagerInterface {
 public:
  ClassManager();
  ~ClassManager() override;

  uint32_t GetKind() const override { return 3; }
  ClassDescriptor* GetClassDescriptor() const override;

  ClassDescriptor** FindByName(const char* implementationName) override;
  ClassDescriptor** FindByInterfaceName(const char* interfaceName) override;
  Component* CreateByName(const char* implementationName) override;

  uint32_t GetCount() const { return m_Count; }

 private:
  // Sorted by implementation name.
  ClassDescriptor** m_ppCells = nullptr;
  uint32_t m_Count = 0;
};

extern ClassDescriptor g_ClassManagerDescriptor;
extern InterfacePointer<ClassManagerInterface> g_pClassManager;

// Binding through the class manager: finds the implementation by name,
// creates it with its factory and binds it to the interface name. Nothing
// is bound when no class manager is bound or the name is not registered.
Component* BindThroughClassManager(const char* implementationName, const char* interfaceName);

}  // namespace com
