/*
 * Keeps a registry of class descriptors and creates or finds components by name. AddModule and
 * RemoveModule take a linked chain of descriptors and change the entry list, which owns the
 * entries and is ordered by descriptor address. After each change RebuildIndex makes a second
 * view, pointers to the same entries sorted by name, which serves the name lookups and the printed
 * table.
 */
#include "storage/com/classmanager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "win32/debug.h"

namespace com {

ClassDescriptor g_ClassManagerDescriptor = MakeDescriptor<ClassManager>("com::ClassManager");

namespace {

// Two modules may register the same name; the order among equal names is not defined.
bool NameLess(const ClassEntry* a, const ClassEntry* b) {
  return std::strcmp(a->m_pDescriptor->m_ImplementationName, b->m_pDescriptor->m_ImplementationName) < 0;
}

// std::less gives a total order even for pointers into unrelated objects, which the plain <
// operator does not promise.
bool AddressLess(const ClassDescriptor* a, const ClassDescriptor* b) { return std::less<const ClassDescriptor*>()(a, b); }

}  // namespace

ClassManager::ClassManager() { AddModule(g_Registry.m_pHead, kStaticModuleId); }

ClassManager::~ClassManager() { RemoveModule(g_Registry.m_pHead); }

ClassDescriptor* ClassManager::GetClassDescriptor() const { return &g_ClassManagerDescriptor; }

void ClassManager::AddModule(ClassDescriptor* head, int32_t moduleId) {
  if (!head) return;
  // Nothing checks for duplicates, so a chain added twice gets two entries per class.
  for (ClassDescriptor* d = head; d; d = d->m_Next) m_Entries.push_back(ClassEntry{d, moduleId});
  m_Entries.sort([](const ClassEntry& a, const ClassEntry& b) { return AddressLess(a.m_pDescriptor, b.m_pDescriptor); });
  RebuildIndex();
}

// The chain is walked through its own links, so its descriptors must still be in memory: call this
// before the library that holds them is freed.
void ClassManager::RemoveModule(ClassDescriptor* head) {
  for (ClassDescriptor* d = head; d; d = d->m_Next) {
    // The list is ordered by address: stop at the first entry past it.
    for (auto it = m_Entries.begin(); it != m_Entries.end() && !AddressLess(d, it->m_pDescriptor); ++it)
      if (it->m_pDescriptor == d) {
        m_Entries.erase(it);
        // The erased iterator must not be advanced, and one entry is removed per descriptor.
        break;
      }
  }
  // The index still points at the erased entries until it is rebuilt.
  RebuildIndex();
}

void ClassManager::RebuildIndex() {
  m_Index.clear();
  m_Index.reserve(m_Entries.size());
  for (ClassEntry& e : m_Entries) m_Index.push_back(&e);
  std::sort(m_Index.begin(), m_Index.end(), NameLess);
}

// Returns the half-open range of entries with this name. For the names A, B, B, C, a search for B
// gives positions 1 to 3, with 3 excluded. A null or unknown name gives an empty range.
std::pair<ClassEntry* const*, ClassEntry* const*> ClassManager::EqualRange(const char* implementationName) const {
  ClassEntry* const* begin = m_Index.data();
  ClassEntry* const* end = begin + m_Index.size();
  if (!implementationName) return {end, end};
  ClassEntry* const* first = std::lower_bound(begin, end, implementationName, [](const ClassEntry* e, const char* n) {
    return std::strcmp(e->m_pDescriptor->m_ImplementationName, n) < 0;
  });
  ClassEntry* const* last = first;
  while (last != end && std::strcmp((*last)->m_pDescriptor->m_ImplementationName, implementationName) == 0) ++last;
  return {first, last};
}

ClassEntry* ClassManager::FindByName(const char* implementationName) {
  auto [first, last] = EqualRange(implementationName);
  return first != last ? *first : nullptr;
}

// Tells apart classes of the same name by the module that registered them, where FindByName takes
// the first of the range.
ClassEntry* ClassManager::FindByNameAndModule(int32_t moduleId, const char* implementationName) {
  auto [first, last] = EqualRange(implementationName);
  for (; first != last; ++first)
    if ((*first)->m_ModuleId == moduleId) return *first;
  return nullptr;
}

ClassEntry* ClassManager::FindByDescriptor(const ClassDescriptor* descriptor) {
  for (ClassEntry& e : m_Entries) {
    if (e.m_pDescriptor == descriptor) return &e;
    // The list is ordered by address, so nothing after a larger address can match.
    if (AddressLess(descriptor, e.m_pDescriptor)) break;
  }
  return nullptr;
}

Component* ClassManager::Create(const char* implementationName) {
  ClassEntry* entry = FindByName(implementationName);
  return entry && entry->m_pDescriptor->m_Factory ? entry->m_pDescriptor->m_Factory(nullptr) : nullptr;
}

void ClassManager::DeleteObject(Component* object) { DeleteComponent(object); }

// Returns the instance recorded in the descriptor and never creates one, so null can also mean
// that the class is known but has no instance.
Component* ClassManager::GetInstance(const char* implementationName) {
  ClassEntry* entry = FindByName(implementationName);
  return entry ? entry->m_pDescriptor->m_Instance : nullptr;
}

ClassEntry* ClassManager::FindByInterfaceName(const char* interfaceName) {
  if (!interfaceName) return nullptr;
  for (ClassEntry& e : m_Entries) {
    const ClassDescriptor* d = e.m_pDescriptor;
    // Classes without an instance are passed over; among several matches the lowest descriptor
    // address wins.
    if (d->m_Instance && d->m_InterfaceName && std::strcmp(d->m_InterfaceName, interfaceName) == 0) return &e;
  }
  return nullptr;
}

std::string ClassManager::FormatTable() const {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%-48s %-8s %-8s %-18s %-18s %-18s\n\n", "ClassName", "SizeOf", "ModuleID", "Singleton",
                "&TypeInfo", "Factory");
  text += line;
  // Going through the index lists the classes in name order.
  for (const ClassEntry* e : m_Index) {
    const ClassDescriptor* d = e->m_pDescriptor;
    // Addresses at the full pointer width.
    std::snprintf(line, sizeof line, "%-48s %-8u %-8d 0x%016" PRIxPTR " 0x%016" PRIxPTR " 0x%016" PRIxPTR "\n",
                  d->m_ImplementationName, d->m_ObjectSize, e->m_ModuleId, reinterpret_cast<uintptr_t>(d->m_Instance),
                  reinterpret_cast<uintptr_t>(e), reinterpret_cast<uintptr_t>(d->m_Factory));
    text += line;
  }
  std::snprintf(line, sizeof line, "\n%u classe(s) registered through com system\n\n", static_cast<unsigned>(m_Index.size()));
  text += line;
  return text;
}

void ClassManager::Dump() { win32::OutputDebugStringA(FormatTable().c_str()); }

}  // namespace com
