#pragma once
// Helpers of the storage tests: binding a storage component by name for the
// length of a test, and a statically registered class whose name a test
// library also registers.
#include <gtest/gtest.h>

#include "kernel/com/registry.h"

namespace storagetest {

// Binds the registered implementation by name and unbinds it at the end.
class ScopedBinding {
 public:
  ScopedBinding(const char* implementationName, const char* interfaceName)
      : m_pDescriptor(com::FindDescriptor(implementationName)) {
    EXPECT_NE(m_pDescriptor, nullptr) << implementationName;
    EXPECT_NE(com::BindByName(implementationName, interfaceName), nullptr) << implementationName;
  }
  ~ScopedBinding() {
    if (m_pDescriptor && m_pDescriptor->m_Instance) com::Unbind(*m_pDescriptor);
  }
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

 private:
  com::ClassDescriptor* m_pDescriptor;
};

// Sets an interface's global pointer for the length of a test and puts
// back what was there.
class ScopedSlot {
 public:
  ScopedSlot(com::InterfaceSlot& slot, com::Component* instance) : m_Slot(slot), m_pSaved(slot.GetComponent()) {
    slot.Set(instance);
  }
  ~ScopedSlot() { m_Slot.Set(m_pSaved); }
  ScopedSlot(const ScopedSlot&) = delete;
  ScopedSlot& operator=(const ScopedSlot&) = delete;

 private:
  com::InterfaceSlot& m_Slot;
  com::Component* m_pSaved;
};

// "storagetest::Shared" of the static chain (kind 6; the library's is 7).
extern com::ClassDescriptor g_StaticSharedDescriptor;

}  // namespace storagetest
