/*
 * Keeps pointers to the live singletons in a list whose lock is held for each add, removal and
 * lookup. The base constructor and destructor do the enrolling and removing, and skip it while
 * there is no global list, so an object built before the list exists is not in it.
 */
#include "runtime/physicssingleton.h"

#include "runtime/motionglobals.h"

namespace motion {

PhysicsSingleton::PhysicsSingleton() {
  if (g_singletonList != nullptr) g_singletonList->Add(this);
}

PhysicsSingleton::~PhysicsSingleton() {
  if (g_singletonList != nullptr) g_singletonList->Remove(this);
}

PhysicsSingletonList* PhysicsSingletonList::Create() {
  auto* list = new PhysicsSingletonList();
  if (list == nullptr) return nullptr;
  list->m_lock = NewCriticalSection(4);
  return list;
}

void PhysicsSingletonList::Destroy(PhysicsSingletonList* list) {
  if (list == nullptr) return;
  // The lock goes first, so no other thread may still be using the list.
  FreeCriticalSection(list->m_lock);
  list->m_items.SetCapacity(0);
  delete list;
}

void PhysicsSingletonList::Add(PhysicsSingleton* s) {
  PhysicsLock lock(m_lock);
  m_items.Append(s);
}

void PhysicsSingletonList::Remove(PhysicsSingleton* s) {
  PhysicsLock lock(m_lock);
  for (uint32_t i = 0; i < m_items.count; ++i) {
    if (m_items[i] == s) {
      m_items.RemoveAtSwap(i);
      return;
    }
  }
}

uint32_t PhysicsSingletonList::Count() {
  PhysicsLock lock(m_lock);
  return m_items.count;
}

// Count and At lock separately, so the list can shrink between them; an index past the end gives
// null.
PhysicsSingleton* PhysicsSingletonList::At(uint32_t i) {
  PhysicsLock lock(m_lock);
  return i < m_items.count ? m_items[i] : nullptr;
}

}  // namespace motion
