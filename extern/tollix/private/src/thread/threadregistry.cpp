/*
 * Links thread ids to thread objects by keeping each object's pointer in a Tls slot of its own
 * thread, and keeps a last error value per thread in a second slot. Register and Unregister attach
 * and detach the thread's storage and tell the listeners while m_Lock is held. The registry lock
 * is taken before the one inside Tls, an order that new code must keep.
 */
#include "tollix/thread/threadregistry.h"

#include "tollix/core/assert.h"
#include "tollix/core/system.h"
#include "tollix/thread/threadbase.h"
#include "tollix/thread/tls.h"

namespace Tollix {

ThreadRegistry::ThreadRegistry() {
  Tls& tls = TOLLIX_GOBJ(Tls);
  m_TlsIndexForThread = tls.AllocSlot();
  TOLLIX_ASSERT(m_TlsIndexForThread != Tls::VOID_INDEX);
  m_TlsIndexForError = tls.AllocSlot();
  TOLLIX_ASSERT(m_TlsIndexForError != Tls::VOID_INDEX);
  // The per-thread accessor reaches this object through the singleton
  // pointer, which the initializer sets right after construction.
  m_PreviousAccessor = Error::SetLastErrorAccessor(&PerThreadLastError);
  m_Notifier.AddEvent(EVENT_THREAD_REGISTERED);
  m_Notifier.AddEvent(EVENT_THREAD_UNREGISTERED);
}

ThreadRegistry::~ThreadRegistry() {
  // The accessor goes back first, so that no error access uses the slots once they are freed.
  Error::SetLastErrorAccessor(m_PreviousAccessor ? m_PreviousAccessor : &Error::ProcessLastError);
  Tls& tls = TOLLIX_GOBJ(Tls);
  if (m_TlsIndexForThread != Tls::VOID_INDEX) tls.FreeSlot(m_TlsIndexForThread);
  if (m_TlsIndexForError != Tls::VOID_INDEX) tls.FreeSlot(m_TlsIndexForError);
}

uint32_t ThreadRegistry::PerThreadLastError(bool set, uint32_t value) {
  ThreadRegistry* self = SingletonPtr<ThreadRegistry>::s_pRef;
  Tls* tls = SingletonPtr<Tls>::s_pRef;
  const uintptr_t kDestroyed = ~uintptr_t{0};
  // Errors can be set before the singletons exist or after they are gone, marked by null or all
  // ones. The process-wide value serves then.
  if (!self || !tls || reinterpret_cast<uintptr_t>(self) == kDestroyed ||
      reinterpret_cast<uintptr_t>(tls) == kDestroyed || self->m_TlsIndexForError == Tls::VOID_INDEX)
    return Error::ProcessLastError(set, value);
  TlsStorage* storage = tls->GetLocalStorage();
  if (!storage) return Error::ProcessLastError(set, value);
  // The number is stored in the pointer itself, so nothing is allocated. The read below returns
  // the new value after a set.
  if (set) storage->SetSlot(self->m_TlsIndexForError, reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(storage->GetSlot(self->m_TlsIndexForError)));
}

bool ThreadRegistry::Register(ThreadBase* thread, TlsStorage* storage) {
  ScopedLock<SpinLock> lock(m_Lock);
  if (!TOLLIX_ASSERT_TEXT(thread, "pThread", "")) return false;
  if (!TOLLIX_ASSERT_TEXT(storage, "pTls", "")) return false;
  if (!TOLLIX_ASSERT_TEXT(System::GetTID() == storage->GetTid(), "System::GetTID() == pTls->GetTid()", ""))
    return false;
  Tls& tls = TOLLIX_GOBJ(Tls);
  tls.AttachStorage(storage);
  // This must follow the attach, which copies the slots of any earlier record over those of the
  // new one.
  tls.SetSlot(m_TlsIndexForThread, thread);
  m_Notifier.Notify(EVENT_THREAD_REGISTERED, thread);
  return true;
}

void ThreadRegistry::Unregister(uint32_t threadId) {
  ScopedLock<SpinLock> lock(m_Lock);
  Tls& tls = TOLLIX_GOBJ(Tls);
  void* thread = nullptr;
  // If the id has no record, thread stays null and the listeners are still called with null.
  tls.GetSlotOfThread(threadId, m_TlsIndexForThread, &thread);
  m_Notifier.Notify(EVENT_THREAD_UNREGISTERED, thread);
  tls.DetachStorage(threadId);
}

ThreadBase* ThreadRegistry::GetThread(uint32_t threadId) {
  void* thread = nullptr;
  if (!TOLLIX_GOBJ(Tls).GetSlotOfThread(threadId, m_TlsIndexForThread, &thread)) return nullptr;
  return static_cast<ThreadBase*>(thread);
}

ThreadBase* ThreadRegistry::GetCurrentThread() {
  return static_cast<ThreadBase*>(TOLLIX_GOBJ(Tls).GetSlot(m_TlsIndexForThread));
}

uint32_t ThreadRegistry::ForEachThread(ThreadCallback callback, void* userData) {
  ScopedLock<SpinLock> lock(m_Lock);
  Tls& tls = TOLLIX_GOBJ(Tls);
  uint32_t count = 0;
  uint32_t threadId = 0;
  while (tls.GetThreadIdAt(count, &threadId)) {
    // The callback runs under m_Lock; being recursive, the lock lets it call back into the
    // registry on this thread.
    if (callback) callback(threadId, userData);
    ++count;
  }
  return count;
}

}  // namespace Tollix
