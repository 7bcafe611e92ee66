// Critical sections: recursive, owned by a thread id, spinning up to the
// spin count (on machines with more than one processor) before sleeping on
// a futex word.
#include <climits>
#include <new>

#include "internal.h"

namespace win32::detail {

namespace {

// Lock word: 0 free, 1 taken, 2 taken with sleepers.
struct CriticalSectionWord : SysObject {
  std::atomic<uint32_t> word{0};
};

CriticalSectionWord* Word(CRITICAL_SECTION* cs) { return static_cast<CriticalSectionWord*>(cs->impl); }

inline void CpuRelax() { __builtin_ia32_pause(); }

// Takes the word in three stages: one plain attempt, up to spinCount polls when there is more than
// one processor, then sleep.
void LockWord(CriticalSectionWord* w, DWORD spinCount) {
  uint32_t expected = 0;
  if (w->word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
  if (ProcessorCount() > 1) {
    for (DWORD i = 0; i < spinCount; ++i) {
      CpuRelax();
      expected = 0;
      // The plain load comes first so that waiting threads try the costly exchange only when the
      // word looks free.
      if (w->word.load(std::memory_order_relaxed) == 0 &&
          w->word.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        return;
    }
  }
  // From here the word is taken by writing 2, not 1, since this thread cannot tell whether others
  // still sleep. Writing 1 would let UnlockWord skip the wake and leave a sleeper waiting; 2 costs
  // at most one needless wake.
  BeginLayerSleep();
  while (w->word.exchange(2, std::memory_order_acquire) != 0) FutexWait(&w->word, 2);
  EndLayerSleep();
}

void UnlockWord(CriticalSectionWord* w) {
  if (w->word.exchange(0, std::memory_order_release) == 2) FutexWake(&w->word, 1);
}

}  // namespace

}  // namespace win32::detail

namespace win32 {

using namespace detail;

void InitializeCriticalSection(CRITICAL_SECTION* cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  cs->owner.store(0, std::memory_order_relaxed);
  cs->recursionCount = 0;
  cs->spinCount = spinCount;
  cs->impl = new (std::nothrow) CriticalSectionWord();
  if (!cs->impl) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

DWORD SetCriticalSectionSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  const DWORD previous = cs->spinCount;
  cs->spinCount = spinCount;
  return previous;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  const uint64_t self = GetCurrentThreadId();
  // A relaxed load is enough: owner equals self only when this thread stored it, and then it
  // already holds the lock.
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return;
  }
  LockWord(Word(cs), cs->spinCount);
  cs->owner.store(self, std::memory_order_relaxed);
  cs->recursionCount = 1;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  const uint64_t self = GetCurrentThreadId();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return TRUE;
  }
  uint32_t expected = 0;
  if (!Word(cs)->word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return FALSE;
  cs->owner.store(self, std::memory_order_relaxed);
  cs->recursionCount = 1;
  return TRUE;
}

// Three enters need three leaves; only the last one releases the word.
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (--cs->recursionCount > 0) return;
  // Owner is cleared while the word is still held; afterwards the store could wipe out the id of
  // the next owner.
  cs->owner.store(0, std::memory_order_relaxed);
  UnlockWord(Word(cs));
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete Word(cs);
  cs->impl = nullptr;
  cs->owner.store(0, std::memory_order_relaxed);
  cs->recursionCount = 0;
}

}  // namespace win32
