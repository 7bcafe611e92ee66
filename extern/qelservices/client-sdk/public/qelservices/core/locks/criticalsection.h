#pragma once
// The client's lock: a named, recursive critical section that records its
// owner thread and how often the owner holds it. Taken through ScopedLock.
// The level number is accepted for each lock and not used.
#include <atomic>
#include <cstdint>

#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/types/string.h"

namespace win32 {
struct CRITICAL_SECTION;
}

namespace qelservices {

class CriticalSection : public RootObject {
 public:
  static constexpr uint32_t kNoOwner = 0xFFFFFFFFu;

  // The name must not be empty ("Critical section shall have a name."); the
  // lock works all the same.
  explicit CriticalSection(const String& name, uint32_t level = 0);
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // A lock whose critical section could not be allocated fails the check
  // "Mutex is null" and locks nothing.
  void lock();
  void unlock();

  const String& getName() const { return m_name; }
  // For diagnostics: stale when read on a thread that does not hold the lock.
  uint32_t getOwner() const { return m_owner.load(std::memory_order_relaxed); }
  uint32_t getRecursionCount() const { return m_recursionCount.load(std::memory_order_relaxed); }

 private:
  win32::CRITICAL_SECTION* m_mutex = nullptr;
  std::atomic<uint32_t> m_owner{kNoOwner};
  String m_name;
  std::atomic<uint32_t> m_recursionCount{0};
};

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& lock) : m_lock(lock) { m_lock.lock(); }
  ~ScopedLock() { m_lock.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& m_lock;
};

// A read of one value under the lock.
template <class T>
T lockedRead(CriticalSection& lock, const T& value) {
  ScopedLock guard(lock);
  return value;
}

}  // namespace qelservices
