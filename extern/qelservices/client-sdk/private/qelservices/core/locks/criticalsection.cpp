/*
 * Wraps a Win32 critical section built in memory from memAlloc, and records the owning thread and
 * the depth of its nested locks. The same thread may lock again, and must then unlock as many
 * times.
 */
#include "qelservices/core/locks/criticalsection.h"

#include <new>

#include "qelservices/core/helpers/check.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace qelservices {

CriticalSection::CriticalSection(const String& name, uint32_t) : m_name(name) {
  void* block = memAlloc(sizeof(win32::CRITICAL_SECTION), alignof(win32::CRITICAL_SECTION), MemCategory_Object);
  if (block) {
    m_mutex = new (block) win32::CRITICAL_SECTION;
    win32::InitializeCriticalSection(m_mutex);
  }
  check(!m_name.isEmpty(), "!m_name.isEmpty()", "Critical section shall have a name.");
}

CriticalSection::~CriticalSection() {
  if (!m_mutex) return;
  win32::DeleteCriticalSection(m_mutex);
  m_mutex->~CRITICAL_SECTION();
  memFree(m_mutex, MemCategory_FreeObject);
}

void CriticalSection::lock() {
  if (!check(m_mutex != nullptr, "m_mutex.get() != NULL", "Mutex is null")) return;
  win32::EnterCriticalSection(m_mutex);
  m_owner.store(win32::GetCurrentThreadId(), std::memory_order_relaxed);
  m_recursionCount.fetch_add(1, std::memory_order_relaxed);
}

void CriticalSection::unlock() {
  if (!check(m_mutex != nullptr, "m_mutex.get() != NULL", "Mutex is null")) return;
  // fetch_sub returns the old count, so 1 means the outermost unlock. The owner is cleared while
  // the section is still held; after LeaveCriticalSection this store could wipe the id of the next
  // owner.
  if (m_recursionCount.fetch_sub(1, std::memory_order_relaxed) == 1)
    m_owner.store(kNoOwner, std::memory_order_relaxed);
  win32::LeaveCriticalSection(m_mutex);
}

}  // namespace qelservices
