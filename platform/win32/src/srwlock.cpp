// Slim reader-writer locks on one futex word: a writer bit, a sleeper bit
// and the reader count. New readers queue behind a sleeping writer, so a
// stream of readers cannot starve writers.
#include <climits>

#include "internal.h"

namespace win32::detail {

namespace {

constexpr uint32_t kWriter = 0x80000000u;
constexpr uint32_t kSleepers = 0x40000000u;
constexpr uint32_t kReaders = 0x3FFFFFFFu;
constexpr int kSpins = 64;

inline void CpuRelax() { __builtin_ia32_pause(); }

bool TryExclusive(std::atomic<uint32_t>& state) {
  uint32_t s = state.load(std::memory_order_relaxed);
  return (s & ~kSleepers) == 0 && state.compare_exchange_strong(s, s | kWriter, std::memory_order_acquire);
}

// Readers give way to sleepers only when they are about to sleep themselves:
// a try never waits.
bool TryShared(std::atomic<uint32_t>& state, bool yieldToSleepers) {
  uint32_t s = state.load(std::memory_order_relaxed);
  for (;;) {
    if (s & kWriter) return false;
    if (yieldToSleepers && (s & kSleepers)) return false;
    if (state.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) return true;
  }
}

// Sets the sleeper bit and sleeps while the state stays as seen.
void SleepOn(std::atomic<uint32_t>& state, uint32_t seen) {
  if (!(seen & kSleepers)) {
    if (!state.compare_exchange_strong(seen, seen | kSleepers, std::memory_order_relaxed)) return;
    seen |= kSleepers;
  }
  BeginLayerSleep();
  FutexWait(&state, seen);
  EndLayerSleep();
}

}  // namespace

}  // namespace win32::detail

namespace win32 {

using namespace detail;

void InitializeSRWLock(SRWLOCK* lock) { lock->state.store(0, std::memory_order_relaxed); }

void AcquireSRWLockExclusive(SRWLOCK* lock) {
  auto& state = lock->state;
  for (int i = 0; i < kSpins; ++i) {
    if (TryExclusive(state)) return;
    CpuRelax();
  }
  for (;;) {
    if (TryExclusive(state)) return;
    const uint32_t s = state.load(std::memory_order_relaxed);
    if ((s & ~kSleepers) != 0) SleepOn(state, s);
  }
}

void ReleaseSRWLockExclusive(SRWLOCK* lock) {
  // Every sleeper wakes and competes again; the sleeper bit is set anew by
  // those that must keep waiting.
  if (lock->state.exchange(0, std::memory_order_release) & kSleepers) FutexWake(&lock->state, INT_MAX);
}

void AcquireSRWLockShared(SRWLOCK* lock) {
  auto& state = lock->state;
  for (int i = 0; i < kSpins; ++i) {
    if (TryShared(state, true)) return;
    CpuRelax();
  }
  for (;;) {
    if (TryShared(state, true)) return;
    const uint32_t s = state.load(std::memory_order_relaxed);
    if ((s & kWriter) || (s & kSleepers)) SleepOn(state, s);
  }
}

void ReleaseSRWLockShared(SRWLOCK* lock) {
  auto& state = lock->state;
  const uint32_t previous = state.fetch_sub(1, std::memory_order_release);
  if ((previous & kReaders) == 1 && (previous & kSleepers)) {
    // Last reader out with sleepers queued: clear the bit and wake them.
    uint32_t expected = kSleepers;
    if (state.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) FutexWake(&state, INT_MAX);
  }
}

BOOL TryAcquireSRWLockExclusive(SRWLOCK* lock) { return TryExclusive(lock->state) ? TRUE : FALSE; }

BOOL TryAcquireSRWLockShared(SRWLOCK* lock) { return TryShared(lock->state, false) ? TRUE : FALSE; }

}  // namespace win32
