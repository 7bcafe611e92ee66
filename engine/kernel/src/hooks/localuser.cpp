/*
 * A user manager registered as a component, which answers name queries with an empty string and
 * owns a one-byte heap flag. CreateState must succeed before RaiseState or ClearStateIfSet has an
 * effect.
 */
#include "kernel/hooks/localuser.h"

namespace user {

com::ClassDescriptor g_ManagerDescriptor = com::MakeDescriptor<Manager>("user::Manager");
namespace {
// Must follow the descriptor, because globals in one source file are initialised in order of
// definition.
const com::ClassRegistration g_ManagerRegistration(g_ManagerDescriptor);
}
com::InterfacePointer<Manager> g_pManager("user::ManagerInterface");

Manager::~Manager() { DeleteState(); }

com::ClassDescriptor* Manager::GetClassDescriptor() const { return &g_ManagerDescriptor; }

char16_t* Manager::GetUserName(char16_t* buffer) {
  if (buffer) buffer[0] = 0;
  return buffer;
}

char16_t* Manager::GetUserNickname(char16_t* buffer) {
  if (buffer) buffer[0] = 0;
  return buffer;
}

void Manager::RaiseState() {
  if (m_pState) *m_pState = 1;
}

// A repeated call reuses the byte and resets it to 0, so a raised state is lost.
bool Manager::CreateState() {
  if (!m_pState) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    m_pState = allocator ? static_cast<uint8_t*>(allocator->Alloc(1)) : nullptr;
    if (!m_pState) return false;
  }
  *m_pState = 0;
  return true;
}

void Manager::ClearStateIfSet() {
  if (m_pState && *m_pState) *m_pState = 0;
}

void Manager::DeleteState() {
  if (!m_pState) return;
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(m_pState);
  m_pState = nullptr;
}

}  // namespace user
