/*
 * Checks a worker pool from start-up to destruction: the settings each worker gets from Init and
 * from later setters, and the running of a job handed to a worker. Workers start and run in their
 * own time, so the tests poll or wait for a state before relying on it. Settings are read back
 * through the pool by worker index.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <string>
#include <thread>

#include "polling.h"
#include "sextan/threads/threadpool.h"
#include "tollix/thread/threadbase.h"

namespace Sextan {
namespace {

using namespace std::chrono_literals;

using test_support::WaitFor;

TEST(SextanThreadPoolTest, ZeroThreadsStartsNothing) {
  SextanThreadPoolImplementation pool(0);
  pool.Init(0, 0, nullptr, 0);
  EXPECT_EQ(pool.GetThreadCount(), 0u);
  EXPECT_EQ(pool.GetBusyThreadCount(), 0u);
  EXPECT_EQ(pool.GetFreeThreadCount(), 0u);
  EXPECT_EQ(pool.GetWorker(0), nullptr);
  pool.SetThreadParameters(nullptr);  // no worker to apply to
}

TEST(SextanThreadPoolTest, TwoWorkersStartWithDefaultsAndStopOnDestruction) {
  // Kept outside the pool's scope so that the ids can still be looked up after the workers are
  // gone.
  uint32_t ids[2] = {};
  {
    SextanThreadPoolImplementation pool(2);
    pool.Init(7, 2, nullptr, 42);
    ASSERT_EQ(pool.GetThreadCount(), 2u);
    EXPECT_EQ(pool.GetFreeThreadCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      SextanThread* worker = pool.GetWorker(i);
      ASSERT_NE(worker, nullptr);
      EXPECT_TRUE(WaitFor([&] { return worker->GetState() == Tollix::ThreadBase::STATE_RUNNING; }));
      ids[i] = worker->GetThreadId();
      EXPECT_TRUE(Tollix::IsThreadAlive(ids[i]));
      EXPECT_STREQ(pool.GetThreadName(i), "");
      EXPECT_EQ(pool.GetThreadPriority(i), 0);
      EXPECT_EQ(pool.GetThreadAffinity(i), 0xFFFFFFFFu);
      EXPECT_EQ(worker->m_FlagByte, 7);
      EXPECT_EQ(worker->m_Value, 42);
    }
    EXPECT_NE(ids[0], ids[1]);
  }
  // The pool has joined its workers; the kernel may take a moment longer to
  // retire the tasks themselves.
  EXPECT_TRUE(WaitFor([&] { return !Tollix::IsThreadAlive(ids[0]); }));
  EXPECT_TRUE(WaitFor([&] { return !Tollix::IsThreadAlive(ids[1]); }));
}

TEST(SextanThreadPoolTest, SettingsAndNames) {
  SextanThreadParameters params[2];
  params[0].m_Name = "NavWorker0";
  params[0].m_Priority = 1;
  params[0].m_AffinityMask = 1;
  params[1].m_Priority = -1;
  params[1].m_AffinityMask = 0;  // no processor: ignored
  SextanThreadPoolImplementation pool(2);
  pool.Init(0, 2, params, 0);
  EXPECT_STREQ(pool.GetThreadName(0), "NavWorker0");
  EXPECT_EQ(pool.GetThreadPriority(0), 1);
  EXPECT_EQ(pool.GetThreadAffinity(0), 1u);
  EXPECT_NE(params[1].m_Name.GetBuffer(), nullptr);  // an empty string was made for it
  EXPECT_STREQ(pool.GetThreadName(1), "");
  EXPECT_EQ(pool.GetThreadPriority(1), -1);
  EXPECT_EQ(pool.GetThreadAffinity(1), 0xFFFFFFFFu);

  // Changes are meant for a started pool: a worker names itself as it starts.
  for (uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(pool.GetWorker(i)->WaitStarted(5000));
  pool.SetThreadAffinity(0, 0);
  // An empty mask is ignored here as it is in Init, so the mask of 1 set at the start stays.
  EXPECT_EQ(pool.GetThreadAffinity(0), 1u);
  pool.SetThreadPriority(1, 2);
  EXPECT_EQ(pool.GetThreadPriority(1), 2);

  const std::string hundred(100, 'n');
  const NameCopyResult cut = pool.SetThreadName(1, hundred.c_str());
  // A name keeps at most 63 characters: of 100 given, 63 are copied and the result reports the
  // cut.
  EXPECT_EQ(cut.m_Copied, 63u);
  EXPECT_FALSE(cut.m_Complete);
  EXPECT_EQ(std::string(pool.GetThreadName(1)), hundred.substr(0, 63));
  const NameCopyResult whole = pool.SetThreadName(1, "Short");
  EXPECT_EQ(whole.m_Copied, 5u);
  EXPECT_TRUE(whole.m_Complete);
  EXPECT_TRUE(pool.SetThreadName(1, nullptr).m_Complete);
  // Exactly 63 characters is the longest name that still counts as complete.
  const NameCopyResult exact = pool.SetThreadName(1, hundred.substr(0, 63).c_str());
  EXPECT_TRUE(exact.m_Complete);

  SextanThreadParameters again[2];
  again[0].m_Name = "Renamed";
  again[1].m_Name = "Other";
  again[1].m_AffinityMask = 1;
  pool.SetThreadParameters(again);
  EXPECT_STREQ(pool.GetThreadName(0), "Renamed");
  // Applying parameters replaces every setting, not just the name: the untouched default priority
  // 0 overwrites the earlier 1.
  EXPECT_EQ(pool.GetThreadPriority(0), 0);
  EXPECT_EQ(pool.GetThreadAffinity(1), 1u);
}

// Finishes after a given number of calls. The counters are atomic because the worker writes them
// while the test thread reads them.
class CountingJob : public SextanJob {
 public:
  explicit CountingJob(int rounds) : m_Rounds(rounds) {}
  bool Execute(float budget) override {
    m_Budget = budget;
    // True means finished: with 3 rounds the first two calls return false and the third true.
    return ++m_Calls >= m_Rounds;
  }
  const int m_Rounds;
  std::atomic<int> m_Calls{0};
  std::atomic<float> m_Budget{0};
};

TEST(SextanThreadPoolTest, WorkerRunsItsJobUntilFinished) {
  SextanThreadPoolImplementation pool(1);
  pool.Init(0, 1, nullptr, 0);
  CountingJob job(3);
  pool.GetWorker(0)->SetJob(&job);
  EXPECT_TRUE(WaitFor([&] { return job.m_Finished.load() == 1; }));
  std::this_thread::sleep_for(10ms);  // a finished job is not run again
  EXPECT_EQ(job.m_Calls.load(), 3);
  // The worker passes the largest float as budget, so in effect the job has no time limit.
  EXPECT_EQ(job.m_Budget.load(), FLT_MAX);
  // The job is declared after the pool and is destroyed before it, so it is detached while it
  // still exists.
  pool.GetWorker(0)->SetJob(nullptr);
}

}  // namespace
}  // namespace Sextan
