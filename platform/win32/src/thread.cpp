// Threads: creation (suspended or not), suspension, exit, scheduling hints
// and names, and the per-thread state of the layer.
//
// A running thread is suspended by a real-time signal whose handler blocks
// until the suspend count is back to zero. A thread inside one of the
// layer's own locks defers the signal until it releases the lock, and a
// thread asleep in the layer counts as held, since it can run no code of its
// own before it leaves the layer (where it checks its suspend count).
#include <SDL.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "internal.h"
#include "platform/sanitizers.h"

namespace win32::detail {

namespace {

// Read by the suspend signal handler: plain thread-locals of this program.
#define TARSK_TLS_IE __attribute__((tls_model("initial-exec")))
thread_local ThreadState* tState TARSK_TLS_IE = nullptr;
thread_local ThreadObject* tSelf TARSK_TLS_IE = nullptr;
thread_local std::atomic<int> tLayerDepth TARSK_TLS_IE{0};
thread_local std::atomic<bool> tSuspendPending TARSK_TLS_IE{false};
thread_local DWORD tThreadId TARSK_TLS_IE = 0;
#undef TARSK_TLS_IE

// Sanitizer builds need far more stack than the engine asks for.
#if TARSK_ADDRESS_SANITIZER || TARSK_THREAD_SANITIZER
constexpr SIZE_T kMinimumStack = 1024 * 1024;
#else
constexpr SIZE_T kMinimumStack = 256 * 1024;
#endif

// Time SuspendThread waits for the target to acknowledge before it returns
// anyway (the signal stays pending and holds the thread when it lands).
constexpr int64_t kSuspendAckNs = 1000000000;

int SuspendSignal() { return SIGRTMIN + 4; }

void HoldSelf(ThreadObject* t) {
  for (;;) {
    const uint32_t word = t->resumeWord.load();
    if (t->suspendCount.load() <= 0) break;
    if ((t->runState.fetch_or(ThreadObject::kHeld) & ThreadObject::kHeld) == 0) FutexWake(&t->runState, INT_MAX);
    FutexWait(&t->resumeWord, word);
  }
  t->runState.fetch_and(~ThreadObject::kHeld);
}

void OnSuspendSignal(int) {
  const int savedErrno = errno;
  if (ThreadObject* t = tSelf) {
    if (tLayerDepth.load(std::memory_order_relaxed) > 0) {
      tSuspendPending.store(true, std::memory_order_relaxed);
    } else {
      HoldSelf(t);
    }
  }
  errno = savedErrno;
}

void InstallSuspendHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = OnSuspendSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SuspendSignal(), &sa, nullptr) == 0;
  }();
  (void)installed;
}

void OnThreadExit(void* p) {
  auto* state = static_cast<ThreadState*>(p);
  {
    LayerLock lock(WaitLock());
    FinishThreadLocked(state);
  }
  FreeThreadSlots(state);
  tState = nullptr;
  delete state;
}

pthread_key_t StateKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    pthread_key_create(&k, OnThreadExit);
    return k;
  }();
  return key;
}

ThreadObject* ResolveThreadLocked(HANDLE handle) {
  KernelObject* o = ResolveLocked(handle);
  if (!o) return nullptr;
  if (o->kind != ObjectKind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<ThreadObject*>(o);
}

// A thread runs on the processors of its affinity. The ideal processor is a
// preference, never a binding: a thread held to one processor waits there
// while that processor is busy with other work and the rest of the machine
// is idle. The system's scheduler already keeps a thread where it last ran,
// so the preference is recorded and answered, not applied.
void ApplySchedulingLocked(ThreadObject* t) {
  if (t->ended) return;
  ApplyThreadAffinity(t->pthread, t->affinity & ProcessAffinityMask());
}

// SDL frees its per-thread data (the error text a failed call left) only for
// threads it made itself: ours free it as they end. Not from a thread-data
// destructor: the system clears SDL's slot, which has none, before or after
// ours, in the order the slots were made.
void FreeSdlThreadData() { SDL_TLSCleanup(); }

void* ThreadMain(void* p) {
  auto* t = static_cast<ThreadObject*>(p);
  ThreadState* state = CurrentThreadState();
  state->self = t;  // the running thread's reference, released when it ends
  tSelf = t;
  t->pthread = static_cast<uint64_t>(pthread_self());
  {
    // A new thread inherits its creator's binding; it starts on the process's.
    LayerLock lock(WaitLock());
    ApplySchedulingLocked(t);
  }
  t->id.store(GetCurrentThreadId());
  FutexWake(&t->id, INT_MAX);
  if (t->suspendCount.load() > 0) HoldSelf(t);
  state->exitCode = t->start(t->parameter);
  FreeSdlThreadData();
  return nullptr;
}

bool ValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void EnterLayer() {
  tLayerDepth.fetch_add(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void LeaveLayer() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (tLayerDepth.fetch_sub(1, std::memory_order_relaxed) == 1 && tSuspendPending.load(std::memory_order_relaxed)) {
    tSuspendPending.store(false, std::memory_order_relaxed);
    if (ThreadObject* t = tSelf) HoldSelf(t);
  }
}

ThreadState* CurrentThreadState() {
  if (!tState) {
    tState = new ThreadState();
    pthread_setspecific(StateKey(), tState);  // finalised when the thread ends
  }
  return tState;
}

ThreadState* CurrentThreadStateIfAny() { return tState; }

ThreadObject* CurrentThreadObject() {
  ThreadState* state = CurrentThreadState();
  if (!state->self) {
    // A thread the layer did not create gets its object on first need.
    auto* t = new ThreadObject();
    t->id.store(GetCurrentThreadId());
    t->pthread = static_cast<uint64_t>(pthread_self());
    state->self = t;
    tSelf = t;
  }
  return state->self;
}

void DetachCurrentThreadObject() { tSelf = nullptr; }

void BeginLayerSleep() {
  if (ThreadObject* t = tSelf) {
    t->runState.fetch_or(ThreadObject::kSleeping);
    // Only a SuspendThread waits on the run state, and it counts its
    // suspension before it looks: with none counted, nobody needs waking.
    if (t->suspendCount.load() > 0) FutexWake(&t->runState, INT_MAX);
  }
}

void EndLayerSleep() {
  if (ThreadObject* t = tSelf) {
    t->runState.fetch_and(~ThreadObject::kSleeping);
    if (t->suspendCount.load() > 0) HoldSelf(t);
  }
}

}  // namespace win32::detail

namespace win32 {

using namespace detail;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* t = new (std::nothrow) ThreadObject();
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->refs = 2;  // the handle and the running thread
  t->start = start;
  t->parameter = parameter;
  t->suspendCount.store((creationFlags & CREATE_SUSPENDED) ? 1 : 0);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    const SIZE_T size = (std::max(stackSize, kMinimumStack) + kPageSize - 1) & ~(kPageSize - 1);
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, ThreadMain, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete t;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id is the kernel's thread id, known once the thread runs its prologue.
  while (t->id.load() == 0) FutexWait(&t->id, 0);
  if (threadId) *threadId = t->id.load();
  return t;
}

HANDLE CreateThread(LPTHREAD_START_ROUTINE start, void* parameter, DWORD* threadId) {
  return CreateThread(nullptr, 0, start, parameter, 0, threadId);
}

DWORD SuspendThread(HANDLE thread) {
  InstallSuspendHandler();
  ThreadObject* t = nullptr;
  int32_t previous = 0;
  bool self = false;
  bool signalled = false;
  {
    LayerLock lock(WaitLock());
    t = ResolveThreadLocked(thread);
    if (!t) return static_cast<DWORD>(-1);
    previous = t->suspendCount.fetch_add(1);
    if (previous == 0 && !t->ended) {
      if (t == tSelf) {
        self = true;
      } else {
        ++t->refs;
        // The lock keeps the thread from finishing, so its pthread is alive.
        signalled = pthread_kill(static_cast<pthread_t>(t->pthread), SuspendSignal()) == 0;
        if (!signalled) ReleaseLocked(t);
      }
    }
  }
  if (self) HoldSelf(t);
  if (signalled) {
    const int64_t deadline = MonotonicNs() + kSuspendAckNs;
    for (;;) {
      const uint32_t st = t->runState.load();
      if (st & (ThreadObject::kHeld | ThreadObject::kSleeping | ThreadObject::kEnded)) break;
      if (t->suspendCount.load() == 0) break;
      const int64_t now = MonotonicNs();
      if (now >= deadline) break;
      FutexWait(&t->runState, st, std::min(deadline, now + 1000000));
    }
    LayerLock lock(WaitLock());
    ReleaseLocked(t);
  }
  return static_cast<DWORD>(previous);
}

DWORD ResumeThread(HANDLE thread) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return static_cast<DWORD>(-1);
  const int32_t previous = t->suspendCount.load();
  if (previous > 0) {
    t->suspendCount.store(previous - 1);
    if (previous == 1) {
      t->resumeWord.fetch_add(1);
      FutexWake(&t->resumeWord, INT_MAX);
    }
  }
  return static_cast<DWORD>(previous);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return FALSE;
  *exitCode = t->ended ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

void ExitThread(DWORD exitCode) {
  CurrentThreadState()->exitCode = exitCode;
  detail::FreeSdlThreadData();
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE, DWORD) {
  // Killing a thread at an arbitrary point cannot be done safely here.
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

DWORD GetCurrentThreadId() {
  if (tThreadId == 0) tThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return tThreadId;
}

DWORD GetThreadId(HANDLE thread) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  return t ? t->id.load() : 0;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD SetThreadIdealProcessor(HANDLE thread, DWORD idealProcessor) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return static_cast<DWORD>(-1);
  const DWORD previous = t->idealSet ? t->idealProcessor : 0;
  if (idealProcessor == MAXIMUM_PROCESSORS_IDEAL) return previous;
  if (idealProcessor > MAXIMUM_PROCESSORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<DWORD>(-1);
  }
  t->idealSet = true;
  t->idealProcessor = idealProcessor;
  return previous;
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask) {
  if (mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return 0;
  const DWORD_PTR previous = t->affinity ? t->affinity : ProcessAffinityMask();
  t->affinity = mask;
  ApplySchedulingLocked(t);
  return previous;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return FALSE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  return t ? t->priority : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadPriorityBoost(HANDLE thread, BOOL disable) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return FALSE;
  t->priorityBoostDisabled = disable != FALSE;
  return TRUE;
}

void SetThreadName(HANDLE thread, LPCSTR name) {
  if (!name) return;
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  if (!t) return;
  t->threadName = name;
  if (t->ended) return;
  char shortName[16] = {};
  t->threadName.copy(shortName, sizeof(shortName) - 1);
  pthread_setname_np(static_cast<pthread_t>(t->pthread), shortName);
}

const char* GetThreadName(HANDLE thread) {
  LayerLock lock(WaitLock());
  ThreadObject* t = ResolveThreadLocked(thread);
  return t ? t->threadName.c_str() : nullptr;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  const int64_t deadline = DeadlineFromMs(milliseconds);
  for (;;) {
    int64_t left = 1000000000;  // INFINITE sleeps in slices
    if (deadline >= 0) {
      left = deadline - MonotonicNs();
      if (left <= 0) return;
    }
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

}  // namespace win32
