// Events, mutexes, handles and the waits on them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "test_support.h"

using namespace win32;
using win32test::AllAsleep;
using win32test::Join;
using win32test::StartThread;
using win32test::WaitUntil;

namespace {

constexpr int kWaiters = 4;

// Starts kWaiters threads that each wait once on the handle and count their
// release; returns once all of them sleep in the wait.
struct Waiters {
  explicit Waiters(HANDLE object) {
    for (int i = 0; i < kWaiters; ++i) {
      threads[i] = StartThread(
          [this, object] {
            if (WaitForSingleObject(object, 10000) == WAIT_OBJECT_0) released.fetch_add(1);
            return DWORD{0};
          },
          0, &ids[i]);
    }
  }
  ~Waiters() {
    for (HANDLE t : threads) Join(t);
  }
  HANDLE threads[kWaiters] = {};
  DWORD ids[kWaiters] = {};
  std::atomic<int> released{0};
};

TEST(Win32Event, AutoResetReleasesExactlyOneWaiterPerSet) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  {
    Waiters w(e);
    ASSERT_TRUE(AllAsleep(w.ids, kWaiters));
    // Two sets back to back release two waiters: each set is handed to a
    // waiter at once instead of merely marking the event.
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(WaitUntil([&] { return w.released.load() == 2; }));
    Sleep(20);
    EXPECT_EQ(w.released.load(), 2);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a set was left over after releasing a waiter";
    SetEvent(e);
    SetEvent(e);
    ASSERT_TRUE(WaitUntil([&] { return w.released.load() == kWaiters; }));
  }
  // With no waiter the event stays set for the next wait only.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Win32Event, ManualResetReleasesAllAndStaysSet) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  {
    Waiters w(e);
    ASSERT_TRUE(AllAsleep(w.ids, kWaiters));
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(WaitUntil([&] { return w.released.load() == kWaiters; }));
  }
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Win32Wait, TimesOutWithinBounds) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (DWORD timeout : {0u, 30u, 120u}) {
    for (BOOL all : {FALSE, TRUE}) {
      SCOPED_TRACE(testing::Message() << "timeout " << timeout << " all " << all);
      const HANDLE handles[2] = {e, set};
      LARGE_INTEGER t0, t1;
      QueryPerformanceCounter(&t0);
      // Waiting for all needs e as well; waiting for any needs only e.
      const DWORD r = all ? WaitForMultipleObjects(2, handles, TRUE, timeout) : WaitForSingleObject(e, timeout);
      QueryPerformanceCounter(&t1);
      const double ms = double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(frequency.QuadPart);
      EXPECT_EQ(r, WAIT_TIMEOUT);
      EXPECT_GE(ms, double(timeout));
      EXPECT_LT(ms, double(timeout) + 500.0);
    }
  }
  CloseHandle(e);
  CloseHandle(set);
}

TEST(Win32Wait, AnyReturnsLowestSignalledIndex) {
  HANDLE e0 = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE e1 = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE e2 = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  const HANDLE handles[3] = {e0, e1, e2};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  // e1 was consumed, e2 (manual) was not touched.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(e0);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
  for (HANDLE h : handles) CloseHandle(h);
}

TEST(Win32Wait, AllTakesEveryObjectAtOnceOrNone) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const HANDLE both[2] = {a, b};
  std::atomic<int> done{0};
  DWORD id = 0;
  HANDLE waiter = StartThread(
      [&] {
        const DWORD r = WaitForMultipleObjects(2, both, TRUE, 10000);
        done.store(1);
        return r;
      },
      0, &id);
  ASSERT_TRUE(AllAsleep(&id, 1));

  // Only a is set: the waiter must leave it alone, so this wait takes it.
  SetEvent(a);
  Sleep(10);
  EXPECT_EQ(done.load(), 0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "wait-all consumed a part of its objects";

  SetEvent(b);
  Sleep(10);
  EXPECT_EQ(done.load(), 0);
  SetEvent(a);
  ASSERT_TRUE(WaitUntil([&] { return done.load() == 1; }));
  DWORD code = 0;
  ASSERT_TRUE(Join(DuplicateHandle(waiter)));
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // Both auto-reset events were consumed together.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  CloseHandle(waiter);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Win32Wait, AllUnderContentionNeverConsumesPartially) {
  // Two threads wait for all of {a, b} and {b, c} while the main thread sets
  // the three events in turn. Every set is taken by exactly one party: a
  // released wait (which took both of its events), the main thread (which
  // takes a set left over before setting again) or the end state. A wait
  // that consumed part of its events would lose a set.
  HANDLE ev[3];
  for (HANDLE& e : ev) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> ab{0}, bc{0};
  auto runner = [stop](HANDLE x, HANDLE y, std::atomic<int>* count) {
    return [=] {
      const HANDLE pair[2] = {x, y};
      while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        if (WaitForMultipleObjects(2, pair, TRUE, 5) == WAIT_OBJECT_0) count->fetch_add(1);
      }
      return DWORD{0};
    };
  };
  HANDLE t1 = StartThread(runner(ev[0], ev[1], &ab));
  HANDLE t2 = StartThread(runner(ev[1], ev[2], &bc));
  int sets[3] = {0, 0, 0};
  for (int round = 0; round < 300; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int i = (round + k) % 3;
      if (WaitForSingleObject(ev[i], 0) == WAIT_OBJECT_0) --sets[i];
      SetEvent(ev[i]);
      ++sets[i];
    }
    if (round % 16 == 0) Sleep(1);
  }
  Sleep(30);
  SetEvent(stop);
  ASSERT_TRUE(Join(t1));
  ASSERT_TRUE(Join(t2));
  int left[3];
  for (int i = 0; i < 3; ++i) left[i] = WaitForSingleObject(ev[i], 0) == WAIT_OBJECT_0 ? 1 : 0;
  EXPECT_EQ(ab.load() + left[0], sets[0]);
  EXPECT_EQ(ab.load() + bc.load() + left[1], sets[1]);
  EXPECT_EQ(bc.load() + left[2], sets[2]);
  EXPECT_GT(ab.load() + bc.load(), 0);
  for (HANDLE h : ev) CloseHandle(h);
  CloseHandle(stop);
}

TEST(Win32Wait, RejectsBadArguments) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  const HANDLE dup[2] = {e, e};
  const HANDLE withNull[2] = {e, nullptr};
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, dup, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"null handle", 2, withNull, FALSE, ERROR_INVALID_HANDLE},
      {"duplicate in wait-all", 2, dup, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // The same handle twice is fine when waiting for any.
  EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

// A thread sleeps on a word while it holds the value it was given; a wake
// for the address releases one waiter or all of them, which then find the
// word changed.
TEST(Win32AddressWait, SleepsWhileTheWordHoldsItsValueUntilWoken) {
  std::atomic<uint32_t> word{0};
  uint32_t zero = 0, one = 1;
  EXPECT_FALSE(WaitOnAddress(&word, &zero, 8, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(WaitOnAddress(&word, &one, sizeof one, INFINITE)) << "the word differs: no sleep";
  EXPECT_FALSE(WaitOnAddress(&word, &zero, sizeof zero, 0));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  std::atomic<int> released{0};
  HANDLE threads[2] = {};
  DWORD ids[2] = {};
  for (int i = 0; i < 2; ++i) {
    threads[i] = StartThread(
        [&] {
          uint32_t seen = 0;
          while (word.load() == seen) WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
          released.fetch_add(1);
          seen = word.load();
          while (word.load() == seen) WaitOnAddress(&word, &seen, sizeof seen, INFINITE);
          released.fetch_add(1);
          return DWORD{0};
        },
        0, &ids[i]);
  }
  ASSERT_TRUE(AllAsleep(ids, 2));
  word.store(1);
  WakeByAddressSingle(&word);
  ASSERT_TRUE(WaitUntil([&] { return released.load() == 1; }));
  WakeByAddressAll(&word);
  ASSERT_TRUE(WaitUntil([&] { return released.load() == 2; }));
  ASSERT_TRUE(AllAsleep(ids, 2)) << "both wait again on the new value";
  word.store(2);
  WakeByAddressAll(&word);
  for (HANDLE t : threads) Join(t);
  EXPECT_EQ(released.load(), 4);
}

TEST(Win32Mutex, RecursiveOwnershipAndNotOwner) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner again: count 2

  HANDLE other = StartThread([m] {
    if (WaitForSingleObject(m, 20) != WAIT_TIMEOUT) return DWORD{1};
    SetLastError(0);
    if (ReleaseMutex(m) || GetLastError() != ERROR_NOT_OWNER) return DWORD{2};
    if (WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return DWORD{3};
    ReleaseMutex(m);
    return DWORD{0};
  });
  Sleep(40);
  EXPECT_TRUE(ReleaseMutex(m));
  Sleep(20);  // still held once: the other thread must keep waiting
  DWORD code = 0;
  GetExitCodeThread(other, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(WaitForSingleObject(other, 10000) == WAIT_OBJECT_0);
  GetExitCodeThread(other, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(other);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(Win32Mutex, AbandonedMutexGoesToTheNextWaiter) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE owner = StartThread([m] { return WaitForSingleObject(m, 0); });
  ASSERT_TRUE(Join(owner));

  // Waiting for any of {event, mutex}: the index of the mutex comes back
  // marked abandoned, and the waiter owns the mutex.
  const HANDLE handles[2] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 1000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // no longer abandoned
  EXPECT_TRUE(ReleaseMutex(m));

  // A waiter already blocked when the owner ends gets it the same way.
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE finish = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE owner2 = StartThread([&] {
    WaitForSingleObject(m, 0);
    SetEvent(ready);
    WaitForSingleObject(finish, 10000);
    return DWORD{0};  // ends still owning m
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  std::atomic<DWORD> result{0};
  DWORD waiterId = 0;
  HANDLE waiter = StartThread(
      [&] {
        result.store(WaitForSingleObject(m, 10000));
        ReleaseMutex(m);
        return DWORD{0};
      },
      0, &waiterId);
  ASSERT_TRUE(win32test::AllAsleep(&waiterId, 1));
  SetEvent(finish);
  ASSERT_TRUE(Join(owner2));
  ASSERT_TRUE(Join(waiter));
  EXPECT_EQ(result.load(), WAIT_ABANDONED_0);
  for (HANDLE h : {m, e, ready, finish}) CloseHandle(h);
}

// Threads taking one mutex in every way at once: alone (the path without
// the wait lock), recursively, together with a set event (wait for all) and
// beside an unset one (wait for any), so that uncontended takings, queued
// waiters and waits that look at several objects meet on the same mutex.
// Every increment of the unguarded count must survive, and a mutex closed
// while owned must still be handed on and freed.
TEST(Win32Mutex, EveryWayOfTakingItExcludesTheOthers) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE unset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(m && set && unset);
  enum Way { kAlone, kTwice, kAllWithEvent, kAnyBesideEvent };
  constexpr int kRounds = 3000;
  int count = 0;  // guarded by m only
  std::vector<HANDLE> threads;
  for (Way way : {kAlone, kTwice, kAllWithEvent, kAnyBesideEvent, kAlone, kTwice}) {
    threads.push_back(StartThread([=, &count] {
      for (int i = 0; i < kRounds; ++i) {
        DWORD taken = WAIT_FAILED;
        const HANDLE all[2] = {set, m};
        const HANDLE any[2] = {unset, m};
        switch (way) {
          case kAlone:
          case kTwice:
            taken = WaitForSingleObject(m, INFINITE);
            break;
          case kAllWithEvent:
            taken = WaitForMultipleObjects(2, all, TRUE, INFINITE);
            break;
          case kAnyBesideEvent:
            taken = WaitForMultipleObjects(2, any, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 ? WAIT_OBJECT_0 : WAIT_FAILED;
            break;
        }
        if (taken != WAIT_OBJECT_0) return DWORD{1};
        if (way == kTwice && WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return DWORD{2};
        const int seen = count;
        if (i % 64 == 0) SwitchToThread();  // let the others queue behind it
        count = seen + 1;
        if (way == kTwice && !ReleaseMutex(m)) return DWORD{3};
        if (!ReleaseMutex(m)) return DWORD{4};
      }
      return DWORD{0};
    }));
  }
  for (HANDLE t : threads) {
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 9;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  EXPECT_EQ(count, kRounds * static_cast<int>(threads.size()));

  // Owned with no handle left: the owner's release frees it (a leak or a
  // use after free shows in the sanitizer build); owned by a thread that
  // ends: a waiter on a second handle gets it abandoned.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  HANDLE copy = DuplicateHandle(m);
  ASSERT_TRUE(CloseHandle(m));
  EXPECT_TRUE(ReleaseMutex(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0) << "free again after the release";
  EXPECT_TRUE(ReleaseMutex(copy));
  HANDLE owner = StartThread([copy] { return WaitForSingleObject(copy, 0); });
  ASSERT_TRUE(Join(owner));
  EXPECT_EQ(WaitForSingleObject(copy, 1000), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);  // recursion, no longer abandoned
  EXPECT_TRUE(ReleaseMutex(copy));
  EXPECT_TRUE(ReleaseMutex(copy));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(copy));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  ASSERT_TRUE(CloseHandle(copy));
  // Taken, its last handle closed, its owner ended: the ownership was the
  // last reference, and ending lets go of it.
  HANDLE last = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE closer = StartThread([last] {
    if (WaitForSingleObject(last, 0) != WAIT_OBJECT_0) return DWORD{1};
    return CloseHandle(last) ? DWORD{0} : DWORD{2};
  });
  ASSERT_EQ(WaitForSingleObject(closer, 10000), WAIT_OBJECT_0);
  DWORD code = 9;
  GetExitCodeThread(closer, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(closer);
  CloseHandle(set);
  CloseHandle(unset);
}

TEST(Win32Named, SameNameSharesTheObject) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE e1 = CreateEventA(nullptr, TRUE, FALSE, "Tarsk.TestEvent");
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE e2 = CreateEventA(nullptr, FALSE, TRUE, "Tarsk.TestEvent");
  ASSERT_NE(e2, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The second creation's arguments do not change the existing event.
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_TIMEOUT);
  SetEvent(e1);
  CloseHandle(e1);
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);  // still manual reset

  // The name belongs to an event: a mutex cannot take it.
  SetLastError(0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Tarsk.TestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e2);

  // Once every handle is closed, the name makes a new object.
  HANDLE e3 = CreateEventA(nullptr, FALSE, FALSE, "Tarsk.TestEvent");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(e3, 0), WAIT_TIMEOUT);
  CloseHandle(e3);

  // Mutex names are machine-wide: one of this process's own.
  const std::string mutexName = "Tarsk.TestMutex." + std::to_string(getpid());
  HANDLE m1 = CreateMutexA(nullptr, TRUE, mutexName.c_str());
  HANDLE m2 = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE other = StartThread([m2] { return WaitForSingleObject(m2, 0); });
  ASSERT_TRUE(WaitForSingleObject(other, 10000) == WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(other, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT) << "the second handle names another mutex";
  CloseHandle(other);
  EXPECT_TRUE(ReleaseMutex(m2));
  CloseHandle(m1);
  CloseHandle(m2);
}

TEST(Win32Handle, ObjectsLiveWhileAnyHandleOrWaitHoldsThem) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = DuplicateHandle(e);
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  // A waiter keeps the object even when the last handle goes meanwhile.
  DWORD id = 0;
  std::atomic<DWORD> result{WAIT_FAILED};
  HANDLE waiter = StartThread(
      [&, copy] {
        result.store(WaitForSingleObject(copy, 10000));
        return DWORD{0};
      },
      0, &id);
  ASSERT_TRUE(win32test::AllAsleep(&id, 1));
  HANDLE setter = DuplicateHandle(copy);
  ASSERT_TRUE(CloseHandle(copy));
  ASSERT_TRUE(SetEvent(setter));
  ASSERT_TRUE(CloseHandle(setter));
  ASSERT_TRUE(Join(waiter));
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DuplicateHandle(INVALID_HANDLE_VALUE), nullptr);
}

}  // namespace
