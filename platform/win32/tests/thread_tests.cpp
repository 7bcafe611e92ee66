// Threads: suspension, exit codes, ids, names, scheduling hints, TLS slots,
// critical sections and slim reader-writer locks.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using namespace win32;
using win32test::AllAsleep;
using win32test::Join;
using win32test::StartThread;
using win32test::WaitUntil;

namespace {

// Runs the thread, TLS, lock and last-error calls on real threads and checks what another thread
// can observe of them. Most tests start a lambda through StartThread and read the outcome from
// atomics or from the exit code. Join waits and closes the handle in one step, so a test that
// needs the exit code waits, reads it and closes the handle itself. The lambdas capture locals by
// reference, so a body must be done with them before its test returns. Names and affinity are also
// read from Linux directly, to compare with what the win32 calls report.
TEST(Win32Thread, CreatedSuspendedRunsNothingUntilResumed) {
  std::atomic<int> ran{0};
  DWORD id = 0;
  HANDLE t = StartThread(
      [&] {
        ran.fetch_add(1);
        return DWORD{7};
      },
      CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  Sleep(30);
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // A thread that has not ended reports STILL_ACTIVE, even when its body has never begun.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);

  // Counts nest: two resumes are needed after a second suspend.
  EXPECT_EQ(SuspendThread(t), 1u);
  // Both calls answer the count before their change. Creation left it at 1, so the suspend answers
  // 1 and makes it 2, this resume answers 2 and leaves 1, and the next answers 1 and lets the body
  // run.
  EXPECT_EQ(ResumeThread(t), 2u);
  Sleep(20);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

TEST(Win32Thread, SuspendHoldsARunningThreadUntilResumed) {
  std::atomic<LONG> count{0};
  std::atomic<bool> stop{false};
  HANDLE t = StartThread([&] {
    while (!stop.load()) {
      count.fetch_add(1);
      SwitchToThread();
    }
    return DWORD{0};
  });
  // The first increment shows that the body is in its loop, so the suspend below meets a running
  // thread and not one still starting.
  ASSERT_TRUE(WaitUntil([&] { return count > 0; }));

  EXPECT_EQ(SuspendThread(t), 0u);
  // The snapshot holds only if SuspendThread returns after the thread has stopped; a later
  // increment would fail the comparisons below.
  const LONG held = count.load();
  Sleep(30);
  EXPECT_EQ(count, held) << "the thread ran while suspended";
  EXPECT_EQ(SuspendThread(t), 1u);
  EXPECT_EQ(ResumeThread(t), 2u);
  Sleep(20);
  EXPECT_EQ(count, held) << "one resume of two released the thread";
  EXPECT_EQ(ResumeThread(t), 1u);
  // More than ten further rounds show that the loop really goes on, not just that one interrupted
  // increment was finished.
  EXPECT_TRUE(WaitUntil([&] { return count > held + 10; }));
  stop.store(true);
  EXPECT_TRUE(Join(t));
}

TEST(Win32Thread, SuspendedWaiterDoesNotRunPastItsWait) {
  // Auto-reset (the second argument is FALSE): a satisfied wait uses up the set, which the
  // zero-length wait further down relies on.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> after{0};
  DWORD id = 0;
  HANDLE t = StartThread(
      [&] {
        WaitForSingleObject(e, 10000);
        after.store(1);
        return DWORD{0};
      },
      0, &id);
  // The thread must already be blocked in its wait. Suspended any earlier, it could not take the
  // set, and the event would still be signalled when polled below.
  ASSERT_TRUE(AllAsleep(&id, 1));
  const DWORD t0 = GetTickCount();
  EXPECT_EQ(SuspendThread(t), 0u);
  EXPECT_LT(GetTickCount() - t0, 500u) << "suspending a sleeping thread should not wait for it";
  SetEvent(e);
  Sleep(30);
  EXPECT_EQ(after.load(), 0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the suspended waiter still consumes the set";
  ResumeThread(t);
  EXPECT_TRUE(WaitUntil([&] { return after.load() == 1; }));
  EXPECT_TRUE(Join(t));
  CloseHandle(e);
}

// Ends the thread from below its body, so the lambda's own return of 1 is never reached and the
// exit code is 42.
void LeaveEarly() { ExitThread(42); }

TEST(Win32Thread, ExitCodesAndExitThread) {
  struct Case {
    const char* what;
    win32test::Body body;
    DWORD code;
  } cases[] = {
      {"returned", [] { return DWORD{5}; }, 5},
      {"ExitThread from a nested call", [] { LeaveEarly(); return DWORD{1}; }, 42},
  };
  for (Case& c : cases) {
    HANDLE t = StartThread(c.body);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0) << c.what;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, c.code) << c.what;
    CloseHandle(t);
  }
  // The handle may be closed while the thread runs; the thread still ends.
  std::atomic<int> ran{0};
  // With the handle closed, the flag is the only sign of progress. It is stored last, so the body
  // touches no local of the test after that.
  HANDLE t = StartThread([&] { Sleep(20); ran.store(1); return DWORD{0}; });
  CloseHandle(t);
  EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1; }));
  // A refusal is expected: had the call been carried out, it would have ended the thread that runs
  // the test.
  EXPECT_FALSE(TerminateThread(GetCurrentThread(), 0));
}

TEST(Win32Thread, CommonFormRunsAtOnceAndReportsItsId) {
  struct Shared {
    std::atomic<DWORD> seenId{0};
    HANDLE go = nullptr;
  } shared;
  // Keeps the thread alive until SetEvent, so the id can be checked on a live thread and the
  // zero-length wait has to time out.
  shared.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(
      [](void* p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        s->seenId.store(GetCurrentThreadId());
        // 7 means the event ended the wait, 1 that it timed out or failed, so the exit code tells
        // them apart.
        return WaitForSingleObject(s->go, 10000) == WAIT_OBJECT_0 ? 7 : 1;
      },
      &shared, &id);
  ASSERT_NE(t, nullptr);
  // No ResumeThread: the thread runs on its own and reports the id we got.
  EXPECT_TRUE(WaitUntil([&] { return shared.seenId.load() != 0; }));
  EXPECT_EQ(shared.seenId.load(), id);
  EXPECT_EQ(GetThreadId(t), id);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(shared.go);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(shared.go);
  // Without a thread function no thread is made, and the handle is null.
  EXPECT_EQ(CreateThread(nullptr, nullptr, &id), nullptr);
}

TEST(Win32Thread, ThreadIdsAreStableAndDistinct) {
  const DWORD self = GetCurrentThreadId();
  EXPECT_NE(self, 0u);
  EXPECT_EQ(GetCurrentThreadId(), self);
  EXPECT_EQ(GetThreadId(GetCurrentThread()), self);
  constexpr int kThreads = 4;
  std::atomic<DWORD> seen[kThreads];
  // Manual-reset, so that one SetEvent releases all four waiters; an auto-reset event would let a
  // single one through.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[kThreads];
  DWORD ids[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    threads[i] = StartThread(
        [&, i] {
          seen[i].store(GetCurrentThreadId());
          WaitForSingleObject(release, 10000);  // all alive at once
          return DWORD{0};
        },
        0, &ids[i]);
  }
  ASSERT_TRUE(AllAsleep(ids, kThreads));
  // The ids are compared while all the threads live, since the id of an ended thread may be given
  // out again. The set starts with the creator's id, so four threads make five entries.
  std::set<DWORD> distinct{self};
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].load(), ids[i]);
    distinct.insert(ids[i]);
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads + 1});
  SetEvent(release);
  for (HANDLE t : threads) EXPECT_TRUE(Join(t));
  CloseHandle(release);
}

// Reads the name the Linux kernel holds for the thread, without the newline that ends the file. A
// thread that is gone gives an empty string.
std::string KernelName(DWORD tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

TEST(Win32Thread, NamesKeepTheFullTextAndGiveLinuxItsFirst15) {
  DWORD id = 0;
  // Left suspended so that its entry under /proc still exists while the names are read; this body
  // would otherwise end at once.
  HANDLE t = StartThread([] { return DWORD{0}; }, CREATE_SUSPENDED, &id);
  const char* longName = "Morvan streaming worker";
  SetThreadName(t, longName);
  EXPECT_STREQ(GetThreadName(t), longName);
  // Linux holds 15 characters and a terminator, so the 23 characters are cut to "Morvan streamin",
  // while GetThreadName still gives them all.
  EXPECT_EQ(KernelName(id), std::string(longName, 15));
  SetThreadName(t, "short");
  EXPECT_STREQ(GetThreadName(t), "short");
  EXPECT_EQ(KernelName(id), "short");
  ResumeThread(t);
  EXPECT_TRUE(Join(t));
}

// Asks Linux where the thread may run and packs processors 0 to 63 into a mask, bit n for
// processor n: processors 0 and 2 give 5. A failed call gives 0, which no live thread's affinity
// can be.
DWORD_PTR ThreadAffinity(DWORD tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(static_cast<pid_t>(tid), sizeof(set), &set) != 0) return 0;
  DWORD_PTR mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
  return mask;
}

// The index of the lowest set bit: 12 (binary 1100) gives 2. The mask must not be 0, for which the
// builtin's result is undefined.
int LowestBit(DWORD_PTR mask) { return __builtin_ctzll(mask); }

TEST(Win32Thread, PriorityIdealProcessorAndAffinity) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const DWORD_PTR all = si.dwActiveProcessorMask;
  // Taken from the active mask because processor 0 need not be in it.
  const int first = LowestBit(all);
  DWORD id = 0;
  HANDLE t = StartThread([] { return DWORD{0}; }, CREATE_SUSPENDED, &id);

  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  SetLastError(0);
  // 5 is not an accepted level. The refused call must leave the earlier priority in place, which
  // the read after it checks.
  EXPECT_FALSE(SetThreadPriority(t, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  EXPECT_TRUE(SetThreadPriorityBoost(t, TRUE));

  // The affinity is recorded and applied.
  EXPECT_EQ(ThreadAffinity(id), all);
  // Each successful call answers the mask it replaced, so every step also checks the one before.
  // That leaves 0 free to mean failure.
  EXPECT_EQ(SetThreadAffinityMask(t, DWORD_PTR{1} << first), all);
  EXPECT_EQ(ThreadAffinity(id), DWORD_PTR{1} << first);
  EXPECT_EQ(SetThreadAffinityMask(t, all), DWORD_PTR{1} << first);
  EXPECT_EQ(ThreadAffinity(id), all);
  SetLastError(0);
  EXPECT_EQ(SetThreadAffinityMask(t, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The ideal processor is a preference: recorded and answered, the
  // thread still runs on every processor of its affinity.
  EXPECT_EQ(SetThreadIdealProcessor(t, static_cast<DWORD>(first)), 0u);
  EXPECT_EQ(ThreadAffinity(id), all);
  // This value only asks: it answers the ideal processor and stores nothing, which is why the next
  // real change still gets the same answer.
  EXPECT_EQ(SetThreadIdealProcessor(t, MAXIMUM_PROCESSORS_IDEAL), static_cast<DWORD>(first));
  EXPECT_EQ(SetThreadAffinityMask(t, DWORD_PTR{1} << first), all);
  EXPECT_EQ(SetThreadIdealProcessor(t, MAXIMUM_PROCESSORS - 1), static_cast<DWORD>(first));
  // A preference for a processor outside the affinity does not widen it.
  EXPECT_EQ(ThreadAffinity(id), DWORD_PTR{1} << first);
  EXPECT_EQ(SetThreadAffinityMask(t, all), DWORD_PTR{1} << first);
  EXPECT_EQ(ThreadAffinity(id), all);
  EXPECT_EQ(SetThreadIdealProcessor(t, MAXIMUM_PROCESSORS + 1), static_cast<DWORD>(-1));

  ResumeThread(t);
  EXPECT_TRUE(Join(t));
}

TEST(Win32Thread, NewThreadDoesNotInheritItsCreatorsBinding) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const DWORD_PTR all = si.dwActiveProcessorMask;
  // With a single processor the bound mask equals the full one, and the test could not tell them
  // apart.
  if (__builtin_popcountll(all) < 2) GTEST_SKIP() << "needs two processors";
  std::atomic<DWORD_PTR> childMask{0};
  HANDLE creator = StartThread([&] {
    // A Linux thread starts with its creator's affinity, so the child sees the full mask only if
    // thread creation sets it anew.
    SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << LowestBit(all));
    HANDLE child = StartThread([&] {
      childMask.store(ThreadAffinity(GetCurrentThreadId()));
      return DWORD{0};
    });
    // Joined inside the creator, so that joining the creator also covers the child's store to
    // childMask.
    Join(child);
    return DWORD{0};
  });
  ASSERT_TRUE(Join(creator));
  EXPECT_EQ(childMask.load(), all);
}

TEST(Win32Tls, SlotsArePerThreadAndFreshWhenReallocated) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1;
  int theirs = 2;
  // Null is both the value of a fresh slot and the answer on failure, so a successful read must
  // clear the last error. An error set beforehand shows that it does.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  HANDLE t = StartThread([&] {
    if (TlsGetValue(slot) != nullptr) return DWORD{1};
    TlsSetValue(slot, &theirs);
    return TlsGetValue(slot) == &theirs ? DWORD{0} : DWORD{2};
  });
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // The body never returns 9, so a failed read of the exit code would not pass for success.
  DWORD code = 9;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(t);
  EXPECT_EQ(TlsGetValue(slot), &mine);

  // Freed and allocated again, the slot reads null, not the old value.
  ASSERT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsSetValue(slot, &mine));
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  const DWORD again = TlsAlloc();
  // Only if the same index comes back does the null read below show that the old value was
  // dropped.
  ASSERT_EQ(again, slot);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);

  SetLastError(0);
  EXPECT_EQ(TlsGetValue(5000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Win32Tls, AtLeast1088SlotsThenOutOfIndexes) {
  std::vector<DWORD> slots;
  for (;;) {
    const DWORD s = TlsAlloc();
    if (s == TLS_OUT_OF_INDEXES) break;
    slots.push_back(s);
    // Ends the loop should the slots never run out.
    ASSERT_LT(slots.size(), 100000u);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Slots taken before this test (by other tests in the same run) are few.
  EXPECT_GE(slots.size(), 1080u);
  EXPECT_EQ(std::set<DWORD>(slots.begin(), slots.end()).size(), slots.size());
  EXPECT_TRUE(TlsSetValue(slots.back(), &slots));
  EXPECT_EQ(TlsGetValue(slots.back()), &slots);
  // The slots belong to the whole process, so later tests would find none if these were kept.
  for (DWORD s : slots) EXPECT_TRUE(TlsFree(s));
}

TEST(Win32Lock, CriticalSectionExcludesAndRecurses) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 2000), 4000u);
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counter = 0;  // plain: the sanitizer sees any unguarded access
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(StartThread([&] {
      for (int r = 0; r < kRounds; ++r) {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // recursive
        // Read and write are kept apart, with a yield between them in rounds 0, 256, 512 and so
        // on, so that a failing lock would lose increments and miss the total of 80000.
        const long v = counter;
        if ((r & 255) == 0) SwitchToThread();
        counter = v + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
      return DWORD{0};
    }));
  }
  for (HANDLE t : threads) EXPECT_TRUE(Join(t, 60000));
  EXPECT_EQ(counter, long{kThreads} * kRounds);

  // Held here, another thread cannot enter; once left, it can.
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Tries from a new thread, because the owner's own attempt would just nest. Answers 1 when the
  // section could be entered and 0 when it was refused; the thread that enters also leaves, as a
  // critical section requires.
  auto tryOther = [&] {
    HANDLE t = StartThread([&] {
      if (!TryEnterCriticalSection(&cs)) return DWORD{0};
      LeaveCriticalSection(&cs);
      return DWORD{1};
    });
    WaitForSingleObject(t, 10000);
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
  };
  EXPECT_EQ(tryOther(), 0u);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(tryOther(), 0u) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_EQ(tryOther(), 1u);
  DeleteCriticalSection(&cs);
}

SRWLOCK gZeroLock;  // zero-initialised static storage, never initialised

TEST(Win32Lock, SlimReaderWriterLockExcludesWritersAndSharesReaders) {
  SRWLOCK& lock = gZeroLock;
  // The two are equal whenever no writer holds the lock. Writers break this between the increments
  // and yield there now and then, so that a reader let in too early sees a difference.
  long a = 0, b = 0;
  std::atomic<bool> torn{false};
  constexpr int kRounds = 5000;
  std::vector<HANDLE> threads;
  for (int w = 0; w < 2; ++w) {
    threads.push_back(StartThread([&] {
      for (int r = 0; r < kRounds; ++r) {
        AcquireSRWLockExclusive(&lock);
        ++a;
        if ((r & 127) == 0) SwitchToThread();
        ++b;
        ReleaseSRWLockExclusive(&lock);
      }
      return DWORD{0};
    }));
  }
  for (int rd = 0; rd < 2; ++rd) {
    threads.push_back(StartThread([&] {
      for (int r = 0; r < kRounds; ++r) {
        AcquireSRWLockShared(&lock);
        if (a != b) torn.store(true);
        ReleaseSRWLockShared(&lock);
      }
      return DWORD{0};
    }));
  }
  for (HANDLE t : threads) EXPECT_TRUE(Join(t, 60000));
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(a, 2L * kRounds);
  EXPECT_EQ(b, 2L * kRounds);

  // Readers share; a writer is refused while any reader holds.
  AcquireSRWLockShared(&lock);
  HANDLE other = StartThread([&] {
    if (!TryAcquireSRWLockShared(&lock)) return DWORD{1};
    // Two readers hold the lock at this point. The exit code is 1 when the second reader was
    // refused, 2 when the writer got in and 0 when both behaved.
    const bool writerRefused = !TryAcquireSRWLockExclusive(&lock);
    ReleaseSRWLockShared(&lock);
    return writerRefused ? DWORD{0} : DWORD{2};
  });
  WaitForSingleObject(other, 10000);
  DWORD code = 9;
  GetExitCodeThread(other, &code);
  CloseHandle(other);
  EXPECT_EQ(code, 0u);
  // The caller's own shared hold counts as well: it is not upgraded to an exclusive one.
  EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockShared(&lock);
  ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
  EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
  ReleaseSRWLockExclusive(&lock);
  // Every hold has been given back, so the state is zero again, as it was at the start.
  EXPECT_EQ(lock.state.load(), 0u);
}

TEST(Win32Error, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE t = StartThread([] {
    // The thread's first error value leaves through the exit code, showing that nothing was
    // inherited; the value it sets next must not reach the creator.
    const DWORD initial = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return initial;
  });
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 9;
  GetExitCodeThread(t, &code);
  CloseHandle(t);
  EXPECT_EQ(code, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
