// Worker threads, parallel loops, pools, scratch memory and reference counts
// under real concurrency (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "runtime/memorymanager.h"
#include "runtime/motion.h"
#include "runtime/motionglobals.h"
#include "runtime/motionobject.h"
#include "runtime/objectregistry.h"
#include "runtime/threadmanager.h"
#include "win32/thread.h"

namespace {

using namespace motion;

// Starts the library with the given worker configuration; the processor
// count is set as if read from the system, so the tests get their workers
// on machines with fewer processors too.
class ThreadedLibrary : public ::testing::Test {
 protected:
  void Start(int workers, const uint32_t* processors, uint32_t processorCount) {
    g_processorCount = processorCount;
    MotionSetWorkerProcessors(workers, processors);
    MotionInit();
    ASSERT_NE(g_threadManager, nullptr);
  }
  void TearDown() override { MotionShutdown(); }
  ThreadManager& Tm() { return *g_threadManager; }
};

struct ItemRecord {
  std::atomic<int> runs{0};
  std::atomic<int> onCaller{-1};
  std::atomic<win32::DWORD> thread{0};
};

void RecordItem(void* argument, int onCaller) {
  auto* r = static_cast<ItemRecord*>(argument);
  r->runs.fetch_add(1);
  r->onCaller.store(onCaller);
  r->thread.store(win32::GetCurrentThreadId());
}

TEST_F(ThreadedLibrary, WorkersPreferTheConfiguredProcessors) {
  const uint32_t processors[] = {2, 4, 6};
  Start(3, processors, 8);
  ASSERT_EQ(Tm().ParticipantCount(), 4u);
  EXPECT_EQ(g_processorTable.count, 4u);
  EXPECT_EQ(Tm().WorkerThread(0), nullptr);
  for (uint32_t i = 1; i < 4; ++i) {
    ASSERT_NE(Tm().WorkerThread(i), nullptr);
    EXPECT_EQ(win32::SetThreadIdealProcessor(Tm().WorkerThread(i), win32::MAXIMUM_PROCESSORS_IDEAL), processors[i - 1]);
  }
  EXPECT_EQ(Tm().WorkerThread(4), nullptr);
}

TEST_F(ThreadedLibrary, TheHostConfigurationGivesOneWorkerOnProcessorOne) {
  Start(1, nullptr, 2);
  ASSERT_EQ(Tm().ParticipantCount(), 2u);
  ASSERT_NE(Tm().WorkerThread(1), nullptr);
  EXPECT_EQ(Tm().WorkerThread(2), nullptr);
  EXPECT_EQ(win32::SetThreadIdealProcessor(Tm().WorkerThread(1), win32::MAXIMUM_PROCESSORS_IDEAL), 1u);
}

TEST_F(ThreadedLibrary, ParticipantsAreLimitedByTheProcessorCount) {
  Start(1, nullptr, 1);  // the host asks for two, the machine has one
  EXPECT_EQ(Tm().ParticipantCount(), 1u);
  MotionShutdown();
  // Unconfigured: one participant per processor, processors 0, 1, 2 ...
  g_processorCount = 3;
  MotionInit();
  EXPECT_EQ(Tm().ParticipantCount(), 3u);
  ASSERT_EQ(g_processorTable.count, 3u);
  EXPECT_EQ(win32::SetThreadIdealProcessor(Tm().WorkerThread(2), win32::MAXIMUM_PROCESSORS_IDEAL), 2u);
}

TEST_F(ThreadedLibrary, EveryItemRunsOnceAndItemZeroOnTheCaller) {
  Start(3, nullptr, 4);
  ASSERT_EQ(Tm().ParticipantCount(), 4u);
  const win32::DWORD caller = win32::GetCurrentThreadId();
  for (int round = 0; round < 200; ++round) {
    ItemRecord records[6];
    void* args[6];
    for (int i = 0; i < 6; ++i) args[i] = &records[i];
    // Six items asked for, four participants: items 4 and 5 do not run.
    Tm().ParallelFor(6, &RecordItem, args);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(records[i].runs.load(), 1) << "round " << round << " item " << i;
    EXPECT_EQ(records[4].runs.load(), 0);
    EXPECT_EQ(records[5].runs.load(), 0);
    EXPECT_EQ(records[0].onCaller.load(), 1);
    EXPECT_EQ(records[0].thread.load(), caller);
    for (int i = 1; i < 4; ++i) {
      // A job runs with onCaller = 1 exactly when the helping caller took it.
      EXPECT_EQ(records[i].onCaller.load() == 1, records[i].thread.load() == caller);
    }
  }
}

// Runs a loop of two items whose item 0 waits until the one worker runs
// item 1: the worker takes jobs in order, so it has then passed every job
// put in the ring before.
void AwaitTheWorker(ThreadManager& tm) {
  static std::atomic<int> ran;
  ran = 0;
  static int items[2] = {0, 1};
  void* pointers[2] = {&items[0], &items[1]};
  tm.ParallelFor(2, [](void* a, int onCaller) {
    if (*static_cast<int*>(a) == 0) {
      while (ran.load() == 0) win32::SwitchToThread();
    } else if (onCaller == 0) {
      ran = 1;
    }
  }, pointers);
}

// The worker is held inside a loop run from another thread while a second
// loop runs: that loop's caller runs the item itself and returns, and the
// worker, taking the job afterwards, drops it instead of running the item
// again with arguments that are gone.
TEST_F(ThreadedLibrary, AJobTakenAfterItsLoopReturnedIsDropped) {
  Start(1, nullptr, 2);
  ASSERT_EQ(Tm().ParticipantCount(), 2u);
  static std::atomic<int> held, release, calls;
  held = 0;
  release = 0;
  calls = 0;
  static int items[2] = {0, 1};
  void* pointers[2] = {&items[0], &items[1]};
  // Item 0 waits until the worker runs item 1; the worker then stays until
  // released.
  auto holdWorker = [](void* a, int onCaller) {
    if (*static_cast<int*>(a) == 0) {
      while (held.load() == 0) win32::SwitchToThread();
      return;
    }
    if (onCaller != 0) return;
    held = 1;
    while (release.load() == 0) win32::SwitchToThread();
  };
  std::thread host([&] {
    while (held.load() == 0) Tm().ParallelFor(2, holdWorker, pointers);
  });
  while (held.load() == 0) win32::SwitchToThread();
  const win32::DWORD caller = win32::GetCurrentThreadId();
  static std::atomic<win32::DWORD> threads[2];
  Tm().ParallelFor(2, [](void* a, int) {
    calls.fetch_add(1);
    threads[*static_cast<int*>(a)] = win32::GetCurrentThreadId();
  }, pointers);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(threads[0].load(), caller);
  EXPECT_EQ(threads[1].load(), caller);
  release = 1;
  host.join();
  // The worker takes jobs in order: once it runs this loop's item 1 it has
  // passed the earlier loop's job.
  AwaitTheWorker(Tm());
  EXPECT_EQ(calls.load(), 2) << "a job of a finished loop ran its item again";
}

// An invitation returns as soon as the caller's own call is done, while
// the worker that took it is still inside; AwaitInvited waits for that
// worker. A second invitation, made while the worker is held, is
// withdrawn when its caller is done: the worker, taking its job later,
// leaves it untouched.
TEST_F(ThreadedLibrary, AnInvitationIsNotWaitedForAndWithdrawnWhenItsCallerIsDone) {
  Start(1, nullptr, 2);
  ASSERT_EQ(Tm().ParticipantCount(), 2u);
  struct Held {
    std::atomic<int> inside{0}, release{0}, left{0};
  };
  static Held held;
  held.inside = 0;
  held.release = 0;
  held.left = 0;
  Tm().Invite(2, [](void* a, int onCaller) {
    auto* h = static_cast<Held*>(a);
    if (onCaller != 0) {
      while (h->inside.load() == 0) win32::SwitchToThread();
      return;
    }
    h->inside = 1;
    while (h->release.load() == 0) win32::SwitchToThread();
    h->left = 1;
  }, &held);
  EXPECT_EQ(held.inside.load(), 1);
  EXPECT_EQ(held.left.load(), 0) << "the invitation waited for its worker";
  static std::atomic<int> callerCalls, workerCalls;
  callerCalls = 0;
  workerCalls = 0;
  Tm().Invite(2, [](void*, int onCaller) { (onCaller != 0 ? callerCalls : workerCalls).fetch_add(1); }, nullptr);
  EXPECT_EQ(callerCalls.load(), 1);
  held.release = 1;
  Tm().AwaitInvited();
  EXPECT_EQ(held.left.load(), 1) << "AwaitInvited returned with the worker inside";
  // Once the worker has passed the withdrawn invitation's job:
  AwaitTheWorker(Tm());
  Tm().AwaitInvited();
  EXPECT_EQ(workerCalls.load(), 0) << "a withdrawn invitation was taken";
}

// Idle workers sleep rather than watch the ring, and the next loop wakes
// them: a worker asleep runs the next loop's item (its caller waits for
// that rather than run the item itself). Its caller, with nothing left but
// an item in progress, sleeps too, and the item's end wakes it. Each round
// waits for the sleeps by condition, not by time; a missing wake hangs.
TEST_F(ThreadedLibrary, SleepersAreWokenByTheNextLoopAndByTheLastItemsEnd) {
  Start(1, nullptr, 2);
  ASSERT_EQ(Tm().ParticipantCount(), 2u);
  struct Round {
    std::atomic<int> workerRan{0};
    ThreadManager* tm = nullptr;
  };
  for (int round = 0; round < 20; ++round) {
    while (Tm().SleepingWorkers() == 0) win32::SwitchToThread();
    static Round r;
    r.workerRan = 0;
    r.tm = &Tm();
    void* pointers[2] = {&r, &r};
    static std::atomic<int> item;
    item = 0;
    Tm().ParallelFor(2, [](void* a, int onCaller) {
      auto* state = static_cast<Round*>(a);
      if (onCaller != 0) {
        // Item 0, or item 1 when the worker did not take it in time.
        if (item.fetch_add(1) == 0) {
          while (state->workerRan.load() == 0) win32::SwitchToThread();
        }
        return;
      }
      state->workerRan = 1;
      // Held until its caller sleeps for it.
      while (state->tm->SleepingCallers() == 0) win32::SwitchToThread();
    }, pointers);
    ASSERT_EQ(r.workerRan.load(), 1) << "round " << round;
    EXPECT_EQ(item.load(), 1) << "the caller ran the worker's item, round " << round;
    EXPECT_EQ(Tm().SleepingCallers(), 0u);
  }
}

TEST_F(ThreadedLibrary, NullArgumentsAndSingleItems) {
  Start(1, nullptr, 2);
  static std::atomic<int> calls;
  calls = 0;
  Tm().ParallelFor(2, [](void* a, int) {
    EXPECT_EQ(a, nullptr);
    calls.fetch_add(1);
  }, nullptr);
  EXPECT_EQ(calls.load(), 2);
  Tm().ParallelFor(1, [](void*, int onCaller) {
    EXPECT_EQ(onCaller, 1);
    calls.fetch_add(1);
  }, nullptr);
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(ThreadedLibrary, LoopsFromManyHostThreadsShareTheRing) {
  Start(3, nullptr, 4);
  // More loops in flight than group slots, and more jobs than ring slots.
  constexpr int kThreads = 20;
  constexpr int kLoops = 15;
  std::atomic<long> total{0};
  struct Arg {
    std::atomic<long>* total;
    long value;
  };
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int l = 0; l < kLoops; ++l) {
        Arg args[4] = {{&total, 1}, {&total, 10}, {&total, 100}, {&total, 1000 + t}};
        void* pointers[4] = {&args[0], &args[1], &args[2], &args[3]};
        Tm().ParallelFor(4, [](void* a, int) {
          auto* arg = static_cast<Arg*>(a);
          arg->total->fetch_add(arg->value);
        }, pointers);
      }
    });
  }
  for (auto& h : hosts) h.join();
  long expected = 0;
  for (int t = 0; t < kThreads; ++t) expected += kLoops * (111 + 1000 + t);
  EXPECT_EQ(total.load(), expected);
}

TEST_F(ThreadedLibrary, PoolsServeWorkersUnderTheirLocks) {
  Start(3, nullptr, 4);
  struct Work {
    int id;
    bool ok;
  } work[4] = {{1, true}, {2, true}, {3, true}, {4, true}};
  void* args[4] = {&work[0], &work[1], &work[2], &work[3]};
  for (int round = 0; round < 20; ++round) {
    Tm().ParallelFor(4, [](void* a, int) {
      auto* w = static_cast<Work*>(a);
      void* held[40];
      for (void*& p : held) {
        p = PoolAllocate(kPoolContactPair);
        std::memset(p, w->id, 16);
      }
      for (void* p : held) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        for (int i = 0; i < 16; ++i) w->ok &= bytes[i] == w->id;
      }
      for (void* p : held) PoolFree(kPoolContactPair, p);
    }, args);
  }
  for (const Work& w : work) EXPECT_TRUE(w.ok) << "objects of worker " << w.id << " were handed out twice";
  EXPECT_EQ(g_pools[kPoolContactPair]->LiveCount(), 0);
}

TEST_F(ThreadedLibrary, ScratchMemoryUnderConcurrency) {
  Start(3, nullptr, 4);
  struct Work {
    unsigned char id;
    bool ok;
  } work[4] = {{1, true}, {2, true}, {3, true}, {4, true}};
  void* args[4] = {&work[0], &work[1], &work[2], &work[3]};
  for (int round = 0; round < 30; ++round) {
    Tm().ParallelFor(4, [](void* a, int) {
      auto* w = static_cast<Work*>(a);
      unsigned char* blocks[6];
      uint32_t sizes[6];
      for (int i = 0; i < 6; ++i) {
        sizes[i] = 100 + 977u * static_cast<uint32_t>(i * w->id);
        blocks[i] = static_cast<unsigned char*>(g_memoryManager->Allocate(sizes[i]));
        w->ok &= blocks[i] != nullptr;
        if (blocks[i] != nullptr) std::memset(blocks[i], w->id, sizes[i]);
      }
      for (int i = 0; i < 6; ++i) {
        if (blocks[i] == nullptr) continue;
        for (uint32_t k = 0; k < sizes[i]; k += 61) w->ok &= blocks[i][k] == w->id;
        g_memoryManager->Free(blocks[i]);
      }
    }, args);
  }
  for (const Work& w : work) EXPECT_TRUE(w.ok);
  EXPECT_EQ(g_memoryManager->BlockCount(), 0u);
}

std::atomic<int> g_destroyed{0};
struct Counted final : MotionObject {
  ~Counted() override { g_destroyed.fetch_add(1); }
};

TEST_F(ThreadedLibrary, ConcurrentReleasesDestroyOnce) {
  Start(0, nullptr, 1);
  for (int round = 0; round < 50; ++round) {
    g_destroyed = 0;
    auto* o = new Counted();
    constexpr int kHolders = 8;
    for (int i = 0; i < kHolders; ++i) MotionObjectAddRef(o);
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) holders.emplace_back([o] { MotionObjectRelease(o); });
    for (auto& h : holders) h.join();
    ASSERT_EQ(g_destroyed.load(), 1);
  }
}

}  // namespace

namespace {

// A host allocator that is not thread-safe on its own: the library allocator
// must never let two threads into it at once.
class UnsafeHostAllocator final : public motion::PhysicsAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    ++calls;
    return heap.Allocate(size, alignment);
  }
  void* Reallocate(void* block, size_t size, size_t alignment) override {
    ++calls;
    return heap.Reallocate(block, size, alignment);
  }
  void Free(void* block) override {
    ++calls;
    heap.Free(block);
  }
  long calls = 0;  // deliberately plain
  motion::PhysicsAlignedAllocator heap;
};

TEST(LibraryAllocatorTest, SerialisesTheHostAllocator) {
  UnsafeHostAllocator host;
  g_processorCount = 4;
  MotionSetWorkerProcessors(3, nullptr);
  MotionSetAllocator(&host);
  MotionInit();
  ASSERT_EQ(g_threadManager->ParticipantCount(), 4u);
  const long before = host.calls;
  for (int round = 0; round < 50; ++round) {
    g_threadManager->ParallelFor(4, [](void*, int) {
      void* blocks[8];
      for (void*& b : blocks) b = PhysicsAlloc(64, 16);
      for (void*& b : blocks) b = PhysicsRealloc(b, 256, 16);
      for (void* b : blocks) PhysicsFree(b);
    }, nullptr);
  }
  EXPECT_EQ(host.calls - before, 50 * 4 * 24);
  MotionShutdown();
}

}  // namespace
