#pragma once
// A component made for one owner by its implementation's registered name,
// not bound: the owner keeps it and deletes it (com::DeleteComponent).
#include "kernel/com/registry.h"

namespace zev {

// Null when the implementation's library is not linked, its allocation
// fails or what it makes is not an I.
template <class I>
I* MakeByName(const char* implementationName) {
  com::ClassDescriptor* descriptor = com::FindDescriptor(implementationName);
  com::Component* made = descriptor && descriptor->m_Factory ? descriptor->m_Factory(nullptr) : nullptr;
  // The registry's check of what an implementation is, as binding makes it.
  I* typed = dynamic_cast<I*>(made);
  if (made && !typed) com::DeleteComponent(made);
  return typed;
}

}  // namespace zev
