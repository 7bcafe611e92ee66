// Kernel objects (events, mutexes, thread handles) and the waits on them.
//
// One process-wide lock guards every object's state and waiter list. A wait
// that cannot be satisfied at once queues a Waiter on each of its objects;
// whoever changes an object's state hands it to the first queued waiter that
// it satisfies, consuming it there (auto-reset events, mutex ownership), so a
// SetEvent releases exactly one waiter even when the next SetEvent follows at
// once, and a wait for all takes every object in one step or none.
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

using NameTable = SysUnorderedMap<SysString, KernelObject*>;

NameTable& NamedObjects() {
  static Immortal<NameTable> named;
  return named.Get();
}

bool AvailableLocked(const KernelObject* o, const Waiter* w) {
  switch (o->kind) {
    case ObjectKind::Event:
      return static_cast<const EventObject*>(o)->signalled;
    case ObjectKind::Mutex: {
      const auto* m = static_cast<const MutexObject*>(o);
      return m->ownerId == 0 || m->ownerId == w->threadId;
    }
    case ObjectKind::Thread:
      return static_cast<const ThreadObject*>(o)->ended;
  }
  return false;
}

void TakeOwnershipLocked(MutexObject* m, DWORD threadId, ThreadState* state) {
  if (m->ownerId == threadId) {
    ++m->recursion;
    return;
  }
  m->ownerId = threadId;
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
      CompleteLocked(w, result);  // removes w from this list too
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
    m->ownerId = 0;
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
  LayerLock lock(gWaitLock);
  auto* m = ResolveKindLocked<MutexObject>(mutex, ObjectKind::Mutex);
  if (!m) return FALSE;
  if (m->ownerId != GetCurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->recursion > 0) return TRUE;
  std::erase(m->ownerState->ownedMutexes, m);
  m->ownerId = 0;
  m->ownerState = nullptr;
  WakeWaitersLocked(m);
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
    DWORD result;
    if (TrySatisfyLocked(&w, &result)) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    // The wait holds its objects, so a handle closed meanwhile cannot free them.
    for (DWORD i = 0; i < count; ++i) {
      ++w.objects[i]->refs;
      if (std::find(w.objects, w.objects + i, w.objects[i]) == w.objects + i) w.objects[i]->waiters.push_back(&w);
    }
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
  }
  for (DWORD i = 0; i < count; ++i) ReleaseLocked(w.objects[i]);
  return result;
}

}  // namespace win32
