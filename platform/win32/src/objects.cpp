// Kernel objects (events, mutexes, thread handles) and the waits on them.
//
// One process-wide lock guards every object's state and waiter list. A wait
// that cannot be satisfied at once queues a Waiter on each of its objects;
// whoever changes an object's state hands it to the first queued waiter that
// it satisfies, consuming it there (auto-reset events, mutex ownership), so a
// SetEvent releases exactly one waiter even when the next SetEvent follows at
// once, and a wait for all takes every object in one step or none.
//
// A mutex that nobody waits for is taken and given back without that lock
// (MutexObject's owner word): threads taking unrelated mutexes then do not
// meet on one lock. Any wait-lock holder that looks at a mutex pins it
// first, and it stays pinned while waiters are queued, so the two paths
// never act on the same mutex at once.
#include <algorithm>
#include <new>

#include "internal.h"
#include "systemnames.h"

namespace win32::detail {

struct Waiter {
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  bool all = false;
  DWORD threadId = 0;
  ThreadState* state = nullptr;
  DWORD result = WAIT_TIMEOUT;
  std::atomic<uint32_t> done{0};
};

namespace {

std::mutex gWaitLock;

// Rounds of a pause instruction (about 10-70 ns each) a thread spends
// waiting for a taken mutex to come free before it queues and sleeps.
constexpr uint32_t kMutexSpinRounds = 256;

using NameTable = SysUnorderedMap<SysString, KernelObject*>;

NameTable& NamedObjects() {
  static Immortal<NameTable> named;
  return named.Get();
}

bool AvailableLocked(KernelObject* o, const Waiter* w) {
  switch (o->kind) {
    case ObjectKind::Event:
      return static_cast<const EventObject*>(o)->signalled;
    case ObjectKind::Mutex: {
      auto* m = static_cast<MutexObject*>(o);
      const DWORD owner = m->word.fetch_or(MutexObject::kPinned) & ~MutexObject::kPinned;
      return owner == 0 || owner == w->threadId;
    }
    case ObjectKind::Thread:
      return static_cast<const ThreadObject*>(o)->ended;
  }
  return false;
}

// The mutex is pinned or not yet published.
void TakeOwnershipLocked(MutexObject* m, DWORD threadId, ThreadState* state) {
  if (m->Owner() == threadId) {
    ++m->recursion;
    return;
  }
  m->word.store(threadId | (m->word.load() & MutexObject::kPinned));
  m->ownerState = state;
  m->recursion = 1;
  state->ownedMutexes.push_back(m);
  ++m->refs;  // ownership keeps the object alive until released or abandoned
}

// Consumes the object for the waiter; true when it was an abandoned mutex.
bool ConsumeLocked(KernelObject* o, Waiter* w) {
  switch (o->kind) {
    case ObjectKind::Event: {
      auto* e = static_cast<EventObject*>(o);
      if (!e->manualReset) e->signalled = false;
      return false;
    }
    case ObjectKind::Mutex: {
      auto* m = static_cast<MutexObject*>(o);
      TakeOwnershipLocked(m, w->threadId, w->state);
      const bool abandoned = m->abandoned;
      m->abandoned = false;
      return abandoned;
    }
    case ObjectKind::Thread:
      return false;
  }
  return false;
}

bool TrySatisfyLocked(Waiter* w, DWORD* result) {
  if (!w->all) {
    for (DWORD i = 0; i < w->count; ++i) {
      if (AvailableLocked(w->objects[i], w)) {
        *result = (ConsumeLocked(w->objects[i], w) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return true;
      }
    }
    return false;
  }
  for (DWORD i = 0; i < w->count; ++i) {
    if (!AvailableLocked(w->objects[i], w)) return false;
  }
  DWORD r = WAIT_OBJECT_0;
  bool abandoned = false;
  for (DWORD i = 0; i < w->count; ++i) {
    if (ConsumeLocked(w->objects[i], w) && !abandoned) {
      abandoned = true;
      r = WAIT_ABANDONED_0 + i;
    }
  }
  *result = r;
  return true;
}

// Lets the lock-free path have a mutex again once nothing needs the lock
// to see it: no queued waiter and no abandonment to report.
void SettleLocked(KernelObject* o) {
  if (o->kind != ObjectKind::Mutex) return;
  auto* m = static_cast<MutexObject*>(o);
  if (m->waiters.empty() && !m->abandoned)
    m->word.fetch_and(~MutexObject::kPinned);
  else
    m->word.fetch_or(MutexObject::kPinned);
}

void SettleAllLocked(const Waiter* w, DWORD count) {
  for (DWORD i = 0; i < count; ++i) SettleLocked(w->objects[i]);
}

void UnregisterLocked(Waiter* w) {
  for (DWORD i = 0; i < w->count; ++i) std::erase(w->objects[i]->waiters, w);
}

void CompleteLocked(Waiter* w, DWORD result) {
  UnregisterLocked(w);
  w->result = result;
  w->done.store(1, std::memory_order_release);
  // The waiter re-takes the wait lock before its frame can go, so the word
  // is still alive here.
  FutexWake(&w->done, 1);
}

template <class T>
T* ResolveKindLocked(HANDLE handle, ObjectKind kind) {
  KernelObject* o = ResolveLocked(handle);
  if (!o) return nullptr;
  if (o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(o);
}

// Looks a name up for a Create call: the existing object (with a new
// reference and ERROR_ALREADY_EXISTS), or null with *clash set when the name
// belongs to an object of another kind.
KernelObject* FindNamedLocked(LPCSTR name, ObjectKind kind, bool* clash) {
  *clash = false;
  if (!name || !*name) return nullptr;
  auto& named = NamedObjects();
  auto it = named.find(name);
  if (it == named.end()) return nullptr;
  if (it->second->kind != kind) {
    *clash = true;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second->refs;
  SetLastError(ERROR_ALREADY_EXISTS);
  return it->second;
}

void PublishLocked(KernelObject* o, LPCSTR name) {
  if (name && *name) {
    o->name = name;
    NamedObjects()[o->name] = o;
  }
  SetLastError(ERROR_SUCCESS);
}

// A live mutex handle, looked at without the wait lock (the kind and the
// mark do not change while the object lives); null otherwise.
MutexObject* AsMutex(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE || handle == CurrentThreadPseudoHandle()) return nullptr;
  if (handle->magic != KernelObject::kMagic || handle->kind != ObjectKind::Mutex) return nullptr;
  return static_cast<MutexObject*>(handle);
}

bool TakeMutexFast(MutexObject* m, DWORD self) {
  uint32_t word = m->word.load();
  if (word != 0 && (word & ~MutexObject::kPinned) == self) {
    ++m->recursion;  // held by this thread: nobody else changes the count
    return true;
  }
  if (word != 0 || !m->word.compare_exchange_strong(word, self)) return false;
  ThreadState* state = CurrentThreadState();
  m->ownerState = state;
  m->recursion = 1;
  state->ownedMutexes.push_back(m);
  m->refs.fetch_add(1);  // ownership keeps the object alive until released or abandoned
  return true;
}

bool ReleaseMutexFast(MutexObject* m, DWORD self) {
  // Pinned (someone waits), or the ownership reference is the last one:
  // the wait lock's path hands it on or deletes it.
  if (m->word.load() != self || m->recursion != 1 || m->refs.load() <= 1) return false;
  ThreadState* state = m->ownerState;
  std::erase(state->ownedMutexes, m);
  m->ownerState = nullptr;
  m->recursion = 0;
  uint32_t expected = self;
  if (!m->word.compare_exchange_strong(expected, 0)) {
    // Pinned meanwhile: undo and give it back under the lock.
    m->ownerState = state;
    m->recursion = 1;
    state->ownedMutexes.push_back(m);
    return false;
  }
  if (m->refs.fetch_sub(1) == 1) {
    // Every handle was closed meanwhile: delete under the lock, where a
    // name lookup may still have taken a new reference.
    LayerLock lock(gWaitLock);
    m->refs.fetch_add(1);
    ReleaseLocked(m);
  }
  return true;
}

}  // namespace

std::mutex& WaitLock() { return gWaitLock; }


KernelObject* ResolveLocked(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) return CurrentThreadObject();
  if (!handle || handle == INVALID_HANDLE_VALUE || handle->magic != KernelObject::kMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

void ReleaseLocked(KernelObject* object) {
  if (--object->refs > 0) return;
  if (!object->name.empty()) {
    auto& named = NamedObjects();
    auto it = named.find(object->name);
    if (it != named.end() && it->second == object) named.erase(it);
    if (object->kind == ObjectKind::Mutex) DropSystemMutexName(object->name.c_str());
  }
  delete object;
}

void WakeWaitersLocked(KernelObject* object) {
  for (size_t i = 0; i < object->waiters.size();) {
    if (object->kind == ObjectKind::Event && !static_cast<EventObject*>(object)->signalled) break;
    Waiter* w = object->waiters[i];
    DWORD result;
    if (TrySatisfyLocked(w, &result)) {
      const DWORD count = w->count;
      KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
      std::copy(w->objects, w->objects + count, objects);
      CompleteLocked(w, result);  // removes w from this list too; w may go once woken
      for (DWORD k = 0; k < count; ++k) SettleLocked(objects[k]);
    } else {
      ++i;
    }
  }
}

void FinishThreadLocked(ThreadState* state) {
  // Mutexes still owned are abandoned: the next waiter gets them with
  // WAIT_ABANDONED.
  SysVector<MutexObject*> owned;
  owned.swap(state->ownedMutexes);
  for (MutexObject* m : owned) {
    m->word.store(MutexObject::kPinned);  // free, and pinned while abandoned
    m->ownerState = nullptr;
    m->recursion = 0;
    m->abandoned = true;
    WakeWaitersLocked(m);
  }
  for (MutexObject* m : owned) ReleaseLocked(m);
  if (ThreadObject* t = state->self) {
    DetachCurrentThreadObject();
    t->ended = true;
    t->exitCode = state->exitCode;
    t->runState.fetch_or(ThreadObject::kEnded);
    FutexWake(&t->runState, INT32_MAX);
    WakeWaitersLocked(t);
    state->self = nullptr;
    ReleaseLocked(t);  // the running thread's reference
  }
}

}  // namespace win32::detail

namespace win32 {

using namespace detail;

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  LayerLock lock(gWaitLock);
  bool clash = false;
  if (KernelObject* existing = FindNamedLocked(name, ObjectKind::Event, &clash)) return existing;
  if (clash) return nullptr;
  auto* e = new (std::nothrow) EventObject();
  if (!e) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  e->manualReset = manualReset != FALSE;
  e->signalled = initialState != FALSE;
  PublishLocked(e, name);
  return e;
}

BOOL SetEvent(HANDLE event) {
  LayerLock lock(gWaitLock);
  auto* e = ResolveKindLocked<EventObject>(event, ObjectKind::Event);
  if (!e) return FALSE;
  e->signalled = true;
  WakeWaitersLocked(e);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  LayerLock lock(gWaitLock);
  auto* e = ResolveKindLocked<EventObject>(event, ObjectKind::Event);
  if (!e) return FALSE;
  e->signalled = false;
  return TRUE;
}

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  ThreadState* state = CurrentThreadState();
  LayerLock lock(gWaitLock);
  bool clash = false;
  // An existing named mutex is shared as it is; initialOwner is ignored.
  if (KernelObject* existing = FindNamedLocked(name, ObjectKind::Mutex, &clash)) return existing;
  if (clash) return nullptr;
  auto* m = new (std::nothrow) MutexObject();
  if (!m) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (initialOwner) TakeOwnershipLocked(m, GetCurrentThreadId(), state);
  PublishLocked(m, name);
  // A name another process holds exists already, as on Windows.
  if (name && *name && !ClaimSystemMutexName(name)) SetLastError(ERROR_ALREADY_EXISTS);
  return m;
}

BOOL ReleaseMutex(HANDLE mutex) {
  if (MutexObject* m = AsMutex(mutex)) {
    const DWORD self = GetCurrentThreadId();
    if (m->Owner() == self && m->recursion > 1) {
      --m->recursion;  // only the owner touches the count
      return TRUE;
    }
    if (ReleaseMutexFast(m, self)) return TRUE;
  }
  LayerLock lock(gWaitLock);
  auto* m = ResolveKindLocked<MutexObject>(mutex, ObjectKind::Mutex);
  if (!m) return FALSE;
  m->word.fetch_or(MutexObject::kPinned);
  if (m->Owner() != GetCurrentThreadId()) {
    SettleLocked(m);
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->recursion > 0) {
    SettleLocked(m);
    return TRUE;
  }
  std::erase(m->ownerState->ownedMutexes, m);
  m->word.store(MutexObject::kPinned);
  m->ownerState = nullptr;
  WakeWaitersLocked(m);
  SettleLocked(m);
  ReleaseLocked(m);  // the ownership reference; the caller's handle remains
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) return TRUE;
  LayerLock lock(gWaitLock);
  KernelObject* o = ResolveLocked(handle);
  if (!o) return FALSE;
  ReleaseLocked(o);
  return TRUE;
}

HANDLE DuplicateHandle(HANDLE handle) {
  LayerLock lock(gWaitLock);
  KernelObject* o = ResolveLocked(handle);
  if (!o) return nullptr;
  ++o->refs;
  return o;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (count == 1) {
    if (MutexObject* m = AsMutex(handles[0])) {
      const DWORD self = GetCurrentThreadId();
      if (TakeMutexFast(m, self)) return WAIT_OBJECT_0;
      // Mutexes guard short steps: spinning briefly while the owner finishes
      // costs less than sleeping and being woken. Not once others queue.
      for (uint32_t spin = 0; milliseconds != 0 && spin < kMutexSpinRounds; ++spin) {
        __builtin_ia32_pause();
        const uint32_t word = m->word.load(std::memory_order_relaxed);
        if (word & MutexObject::kPinned) break;
        if (word == 0 && TakeMutexFast(m, self)) return WAIT_OBJECT_0;
      }
    }
  }
  Waiter w;
  w.count = count;
  w.all = waitAll != FALSE;
  w.threadId = GetCurrentThreadId();
  w.state = CurrentThreadState();
  const int64_t deadline = DeadlineFromMs(milliseconds);
  {
    LayerLock lock(gWaitLock);
    for (DWORD i = 0; i < count; ++i) {
      w.objects[i] = ResolveLocked(handles[i]);
      if (!w.objects[i]) return WAIT_FAILED;
      if (w.all && std::find(w.objects, w.objects + i, w.objects[i]) != w.objects + i) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    DWORD result = WAIT_TIMEOUT;
    const bool satisfied = TrySatisfyLocked(&w, &result);
    if (satisfied || milliseconds == 0) {
      SettleAllLocked(&w, count);
      return satisfied ? result : WAIT_TIMEOUT;
    }
    // The wait holds its objects, so a handle closed meanwhile cannot free them.
    for (DWORD i = 0; i < count; ++i) {
      ++w.objects[i]->refs;
      if (std::find(w.objects, w.objects + i, w.objects[i]) == w.objects + i) w.objects[i]->waiters.push_back(&w);
    }
    SettleAllLocked(&w, count);  // keeps the queued mutexes pinned
  }

  BeginLayerSleep();
  while (w.done.load(std::memory_order_acquire) == 0) {
    if (deadline >= 0 && MonotonicNs() >= deadline) break;
    FutexWait(&w.done, 0, deadline);
  }
  EndLayerSleep();

  LayerLock lock(gWaitLock);
  DWORD result = WAIT_TIMEOUT;
  if (w.done.load(std::memory_order_acquire) != 0) {
    result = w.result;
  } else {
    UnregisterLocked(&w);
    SettleAllLocked(&w, count);
  }
  for (DWORD i = 0; i < count; ++i) ReleaseLocked(w.objects[i]);
  return result;
}

}  // namespace win32
