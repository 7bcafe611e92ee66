#pragma once
// Ties ThreadBase objects to their thread-local records while they run,
// tells listeners when threads come and go, and keeps each thread's last
// error code for Error.
#include <cstdint>

#include "tollix/core/basenotifier.h"
#include "tollix/core/error.h"
#include "tollix/core/singleton.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

class ThreadBase;
class TlsStorage;

class ThreadRegistry {
 public:
  // Notifier events; the data is the ThreadBase (null when unknown).
  enum : uint32_t { EVENT_THREAD_REGISTERED = 0, EVENT_THREAD_UNREGISTERED = 1 };
  using ThreadCallback = void (*)(uint32_t threadId, void* userData);

  ThreadRegistry();
  ~ThreadRegistry();
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;

  // On the thread itself: the record's id must be the caller's.
  bool Register(ThreadBase* thread, TlsStorage* storage);
  void Unregister(uint32_t threadId);
  ThreadBase* GetThread(uint32_t threadId);
  ThreadBase* GetCurrentThread();
  // Calls back with every thread id that has a record, ascending; returns the count.
  uint32_t ForEachThread(ThreadCallback callback, void* userData);

  BaseNotifier<>& GetNotifier() { return m_Notifier; }

 private:
  static uint32_t PerThreadLastError(bool set, uint32_t value);

  BaseNotifier<> m_Notifier;
  Error::LastErrorAccessor m_PreviousAccessor = nullptr;
  uint32_t m_TlsIndexForError;
  uint32_t m_TlsIndexForThread;
  SpinLock m_Lock;
};

TOLLIX_SINGLETON_ACCESSOR(ThreadRegistry)

}  // namespace Tollix
