#include "kernel/com/classmanager.h"

#include <algorithm>
#include <cstring>

namespace com {

ClassDescriptor g_ClassManagerDescriptor = MakeDescriptor<ClassManager>("com::ClassManager");
namespace {
const ClassRegistration g_ClassManagerRegistration(g_ClassManagerDescriptor);
}
InterfacePointer<ClassManagerInterface> g_pClassManager("com::ClassManagerInterface");

ClassManager::ClassManager() {
  const uint32_t count = g_Registry.m_Count;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (count == 0 || !allocator) return;
  m_ppCells = static_cast<ClassDescriptor**>(allocator->Alloc(count * sizeof(ClassDescriptor*)));
  if (!m_ppCells) return;
  for (ClassDescriptor* d = g_Registry.m_pHead; d && m_Count < count; d = d->m_Next) m_ppCells[m_Count++] = d;
  std::sort(m_ppCells, m_ppCells + m_Count, [](const ClassDescriptor* a, const ClassDescriptor* b) {
    return std::strcmp(a->m_ImplementationName, b->m_ImplementationName) < 0;
  });
}

ClassManager::~ClassManager() {
  if (m_ppCells)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(m_ppCells);
}

ClassDescriptor* ClassManager::GetClassDescriptor() const { return &g_ClassManagerDescriptor; }

ClassDescriptor** ClassManager::FindByName(const char* implementationName) {
  if (!implementationName || !m_ppCells) return nullptr;
  ClassDescriptor** end = m_ppCells + m_Count;
  ClassDescriptor** cell = std::lower_bound(m_ppCells, end, implementationName, [](const ClassDescriptor* d, const char* n) {
    return std::strcmp(d->m_ImplementationName, n) < 0;
  });
  return cell != end && std::strcmp((*cell)->m_ImplementationName, implementationName) == 0 ? cell : nullptr;
}

ClassDescriptor** ClassManager::FindByInterfaceName(const char* interfaceName) {
  if (!interfaceName) return nullptr;
  for (uint32_t i = 0; i < m_Count; ++i) {
    ClassDescriptor* d = m_ppCells[i];
    if (d->m_Instance && d->m_InterfaceName && std::strcmp(d->m_InterfaceName, interfaceName) == 0)
      return &m_ppCells[i];
  }
  return nullptr;
}

Component* ClassManager::CreateByName(const char* implementationName) {
  ClassDescriptor** cell = FindByName(implementationName);
  return cell && (*cell)->m_Factory ? (*cell)->m_Factory(nullptr) : nullptr;
}

Component* BindThroughClassManager(const char* implementationName, const char* interfaceName) {
  ClassManagerInterface* manager = g_pClassManager.Get();
  ClassDescriptor** cell = manager ? manager->FindByName(implementationName) : nullptr;
  if (!cell || !(*cell)->m_Factory) return nullptr;
  Component* instance = (*cell)->m_Factory(nullptr);
  Bind(**cell, instance, interfaceName);
  return instance;
}

}  // namespace com
