#pragma once
// The core library's recursive spin lock. A waiter spins without yielding
// while it is the only one and the machine has more than one logical
// processor; otherwise it yields between attempts.
#include <atomic>
#include <cstdint>

namespace Tollix {

class SpinLock {
 public:
  SpinLock() : _impl(&m_Impl) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock();
  bool TryLock();
  // Only the owner may unlock; another thread's call is reported and changes
  // nothing.
  void Unlock();

  bool IsLockedByCurrentThread() const;
  uint32_t GetRecursionCount() const { return _impl->_recursion; }

 private:
  struct Impl {
    std::atomic<uint32_t> _lock{0};  // 0 free, 1 taken
    uint32_t _recursion = 0;         // written only by the owner
    std::atomic<uint32_t> _ownerThreadID{0};
    uint32_t _spare = 0;
    std::atomic<uint32_t> _waiters{0};
  };
  Impl* _impl;
  Impl m_Impl;
};

// Holds a lock for a scope.
template <class Lockable>
class ScopedLock {
 public:
  explicit ScopedLock(Lockable& lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~ScopedLock() { m_Lock.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& m_Lock;
};

}  // namespace Tollix
