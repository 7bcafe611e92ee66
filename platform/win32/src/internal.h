#pragma once
// Private parts shared by the win32 sources: futex helpers, the layer lock,
// per-thread state and the kernel objects.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "win32/sysalloc.h"
#include "win32/win32.h"

namespace win32::detail {

// --- futex --------------------------------------------------------------

// Sleeps while *word == expected, until woken or until the absolute
// CLOCK_MONOTONIC deadline (nanoseconds; negative = none). Spurious returns
// are possible: callers re-check their condition.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int64_t deadlineNs = -1);
void FutexWake(std::atomic<uint32_t>* word, int count);
int64_t MonotonicNs();
// Deadline for a Win32 time-out in milliseconds (-1 for INFINITE).
int64_t DeadlineFromMs(DWORD milliseconds);

// --- layer lock ----------------------------------------------------------

// While a thread holds one of the layer's own locks, a SuspendThread aimed
// at it is deferred until the lock is released, so a suspended thread never
// blocks the rest of the process inside the layer.
void EnterLayer();
void LeaveLayer();

class LayerLock {
 public:
  explicit LayerLock(std::mutex& m) : m_(m) {
    EnterLayer();
    m_.lock();
  }
  ~LayerLock() {
    m_.unlock();
    LeaveLayer();
  }
  LayerLock(const LayerLock&) = delete;
  LayerLock& operator=(const LayerLock&) = delete;

 private:
  std::mutex& m_;
};

// --- kernel objects ------------------------------------------------------

enum class ObjectKind : uint32_t { Event, Mutex, Thread };

struct Waiter;
struct ThreadState;

}  // namespace win32::detail

namespace win32 {

// Lifetime, signal state and waiter lists are guarded by detail::WaitLock();
// a mutex's owner word also changes outside it (see MutexObject).
struct KernelObject : detail::SysObject {
  static constexpr uint32_t kMagic = 0x4B4F424Au;

  explicit KernelObject(detail::ObjectKind k) : kind(k) {}
  virtual ~KernelObject() { magic = 0; }

  uint32_t magic = kMagic;
  detail::ObjectKind kind;
  // Changed under WaitLock(), except that a mutex's owner adds and drops its
  // ownership reference without it; only WaitLock() holders delete.
  std::atomic<int> refs{1};
  detail::SysString name;  // empty when unnamed
  detail::SysVector<detail::Waiter*> waiters;
};

}  // namespace win32

namespace win32::detail {

struct EventObject : KernelObject {
  EventObject() : KernelObject(ObjectKind::Event) {}
  bool manualReset = false;
  bool signalled = false;
};

// A mutex nobody waits for is taken and given back with one atomic step on
// its owner word, without the wait lock. kPinned sends every taking and
// giving back through the wait lock instead: it is set while waiters are
// queued, while the mutex is abandoned, and while a wait-lock holder looks
// at the mutex, so what such a holder sees cannot change under it.
struct MutexObject : KernelObject {
  static constexpr uint32_t kPinned = 0x80000000u;  // thread ids stay below it
  MutexObject() : KernelObject(ObjectKind::Mutex) {}
  DWORD Owner() const { return word.load() & ~kPinned; }
  std::atomic<uint32_t> word{0};  // owner's thread id (0 when free) | kPinned
  // Only the owner, or a wait-lock holder handing the mutex to a blocked
  // waiter, changes these.
  ThreadState* ownerState = nullptr;
  uint32_t recursion = 0;
  bool abandoned = false;  // under WaitLock()
};

struct ThreadObject : KernelObject {
  ThreadObject() : KernelObject(ObjectKind::Thread) {}

  static constexpr uint32_t kHeld = 1;      // blocked by a suspension
  static constexpr uint32_t kSleeping = 2;  // asleep inside the layer
  static constexpr uint32_t kEnded = 4;

  // Set once at start, before CreateThread returns.
  std::atomic<uint32_t> id{0};
  uint64_t pthread = 0;  // pthread_t of the thread
  LPTHREAD_START_ROUTINE start = nullptr;
  void* parameter = nullptr;

  // Suspension: the count, a word bumped on every resume, and the thread's
  // run state for the acknowledgement SuspendThread waits for.
  std::atomic<int32_t> suspendCount{0};
  std::atomic<uint32_t> resumeWord{0};
  std::atomic<uint32_t> runState{0};

  // Guarded by WaitLock().
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  bool priorityBoostDisabled = false;
  bool idealSet = false;
  DWORD idealProcessor = 0;
  DWORD_PTR affinity = 0;  // 0 until set: the process's processors
  SysString threadName;
};

// State of one thread inside the layer, made on first need and finalised
// when the thread ends.
struct ThreadState : SysObject {
  ThreadObject* self = nullptr;  // holds the running thread's reference
  DWORD exitCode = 0;
  SysVector<MutexObject*> ownedMutexes;  // each holds a reference
  struct TlsCell {
    uint32_t generation;
    void* value;
  };
  TlsCell* tls = nullptr;  // from calloc, made on the first TlsSetValue
};

// GetCurrentThread's value, as on Windows.
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(~uintptr_t{1}); }

std::mutex& WaitLock();
// Resolves a handle (pseudo handles included) under WaitLock(); null with
// ERROR_INVALID_HANDLE when it is not a live object.
KernelObject* ResolveLocked(HANDLE handle);
// Drops one reference under WaitLock(); deletes the object at zero.
void ReleaseLocked(KernelObject* object);
// Completes every waiter that the object's new state satisfies.
void WakeWaitersLocked(KernelObject* object);

// The calling thread's state, made on first call (never null).
ThreadState* CurrentThreadState();
// The calling thread's object, adopted on first call for threads the layer
// did not create (never null).
ThreadObject* CurrentThreadObject();
// The calling thread's state if it has one, else null (no allocation).
ThreadState* CurrentThreadStateIfAny();
// Forgets the calling thread's object as it ends (late signals then do nothing).
void DetachCurrentThreadObject();
// Marks the calling thread as asleep inside the layer around a blocking
// call, and honours a suspension that arrived meanwhile.
void BeginLayerSleep();
void EndLayerSleep();

// Called when a thread ends: abandons its mutexes, releases its slots and
// signals its thread object.
void FinishThreadLocked(ThreadState* state);
void FreeThreadSlots(ThreadState* state);

// Process-wide processor facts, taken at start-up.
DWORD_PTR ProcessAffinityMask();
DWORD ProcessorCount();
// Binds a thread to the processors of mask that exist here; mask 0 (or a
// mask of no existing processor) gives the process's own processor set.
bool ApplyThreadAffinity(uint64_t pthread, DWORD_PTR mask);

// Free bytes of the address window (0 when it could not be reserved).
SIZE_T AddressWindowFreeBytes();

}  // namespace win32::detail
