/*
 * Holds the scheduler's single thread at known points, so that queueing, stopping and withdrawing
 * can be checked without relying on timing. Logging tasks append their name to a shared log when
 * they run, which makes the log the record of execution order. A blocking task signals that it has
 * started and then waits for its release; meanwhile the test changes the queue behind it. One that
 * is released in advance serves as an end marker: once it has started, the tasks queued ahead of
 * it have run. Shutdown has to come before the log is read, because the marker writes its own
 * entry only after it has signalled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/task/task.h"
#include "kernel/thread/threadevent.h"

namespace {

// Entries arrive from the scheduler's thread and, in the withdrawal test, from a second thread as
// well, so both methods take the mutex.
class Log {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can go through it while tasks still add
  // entries.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Entries;
  }

 private:
  std::mutex m_Mutex;
  std::vector<std::string> m_Entries;
};

class LoggingTask : public task::Task {
 public:
  LoggingTask(const char* name, Log* log, bool atShutdown = false) : Task(name, atShutdown), m_pLog(log) {}
  void Run() override { m_pLog->Add(GetName()); }
  // Only counts the call and does not end a run: a cancelled BlockingTask goes on until it is
  // released or its wait runs out.
  void Cancel() override { ++m_Cancels; }
  Log* m_pLog;
  std::atomic<int> m_Cancels{0};
};

// Runs until released (or its bound runs out), so a test can hold the
// scheduler's thread.
class BlockingTask : public LoggingTask {
 public:
  BlockingTask(const char* name, Log* log) : LoggingTask(name, log) {
    m_Started.Create(nullptr, true);
    m_Release.Create(nullptr, true);
  }
  ~BlockingTask() override {
    m_Started.Destroy();
    m_Release.Destroy();
  }
  void Run() override {
    m_Started.Set();
    // The bound keeps a test that stops at a failed assertion from holding the thread for good.
    // The result is kept to tell a release from a wait that ran out.
    m_Released = m_Release.Wait(5000);
    LoggingTask::Run();
  }
  ThreadEvent m_Started;
  ThreadEvent m_Release;
  bool m_Released = false;
};

TEST(TaskScheduler, TasksQueuedBeforeTheThreadStartsRunInOrder) {
  Log log;
  task::Scheduler scheduler;
  LoggingTask a("award::InitTask", &log), b("second", &log), c("third", &log);
  scheduler.Queue(&a);
  scheduler.Queue(&b);
  scheduler.Queue(&c);
  // Nothing takes tasks out before Start, so the count is exact here.
  EXPECT_EQ(scheduler.GetQueuedCount(), 3u);
  ASSERT_TRUE(scheduler.Start());
  EXPECT_FALSE(scheduler.Start());  // already running
  // A task that queues another: the queue lock is not held while a task runs.
  class Chaining : public task::Task {
   public:
    Chaining(task::Scheduler* s, task::Task* next) : Task("chain"), m_pScheduler(s), m_pNext(next) {}
    void Run() override { m_pScheduler->Queue(m_pNext); }
    task::Scheduler* m_pScheduler;
    task::Task* m_pNext;
  };
  BlockingTask last("last", &log);
  // Released before it is queued, so its Run does not block and m_Started alone tells the test how
  // far the queue has come.
  last.m_Release.Set();
  Chaining chain(&scheduler, &last);
  scheduler.Queue(&chain);
  ASSERT_TRUE(last.m_Started.Wait(5000));
  // The tasks on this stack are declared after the scheduler and so destroyed before it; the
  // thread must be finished with them by then.
  EXPECT_TRUE(scheduler.Shutdown());
  EXPECT_TRUE(scheduler.IsDrained());
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"award::InitTask", "second", "third", "last"}));
  EXPECT_EQ(a.GetState(), task::Task::STATE_DONE);
  EXPECT_EQ(last.GetState(), task::Task::STATE_DONE);
}

TEST(TaskScheduler, ATaskQueuedWhileAnotherRunsWaitsForIt) {
  Log log;
  task::Scheduler scheduler;
  ASSERT_TRUE(scheduler.Start());
  BlockingTask first("first", &log);
  LoggingTask second("second", &log);
  scheduler.Queue(&first);
  ASSERT_TRUE(first.m_Started.Wait(5000));
  EXPECT_EQ(first.GetState(), task::Task::STATE_RUNNING);
  scheduler.Queue(&second);
  EXPECT_EQ(second.GetState(), task::Task::STATE_QUEUED);
  // The loop event wakes the thread once for the second task.
  BlockingTask marker("marker", &log);
  marker.m_Release.Set();
  scheduler.Queue(&marker);
  // Both later tasks are queued while the first still holds the thread, so their order behind it
  // is fixed before anything can run.
  first.m_Release.Set();
  ASSERT_TRUE(marker.m_Started.Wait(5000));
  EXPECT_TRUE(scheduler.Shutdown());
  EXPECT_TRUE(first.m_Released);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"first", "second", "marker"}));
  EXPECT_EQ(second.GetState(), task::Task::STATE_DONE);
}

TEST(TaskScheduler, AfterStopOnlyTasksMarkedForShutdownRun) {
  Log log;
  task::Scheduler scheduler;
  ASSERT_TRUE(scheduler.Start());
  BlockingTask running("running", &log);
  LoggingTask keep("keep", &log, true), drop("drop", &log);
  scheduler.Queue(&running);
  ASSERT_TRUE(running.m_Started.Wait(5000));
  scheduler.Queue(&keep);
  scheduler.Queue(&drop);
  // Called while the running task is still held: Stop cancels the running task and both queued
  // ones, once each, and comes back without waiting for the run to end.
  scheduler.Stop();
  EXPECT_EQ(running.m_Cancels.load(), 1);
  EXPECT_EQ(keep.m_Cancels.load(), 1);
  EXPECT_EQ(drop.m_Cancels.load(), 1);
  running.m_Release.Set();
  EXPECT_TRUE(scheduler.Shutdown());
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"running", "keep"}));
  EXPECT_EQ(drop.GetState(), task::Task::STATE_QUEUED);
  EXPECT_EQ(keep.GetState(), task::Task::STATE_DONE);
}

TEST(TaskScheduler, AWithdrawnTaskNeverRunsAndARunningOneIsWaitedFor) {
  Log log;
  task::Scheduler scheduler;
  BlockingTask held("held", &log);
  LoggingTask a("a", &log), b("b", &log), c("c", &log), d("d", &log);
  ASSERT_TRUE(scheduler.Start());
  scheduler.Queue(&held);
  ASSERT_TRUE(held.m_Started.Wait(5000));
  // Queued behind the held task: the gap closes and the order stays.
  for (task::Task* t : {&a, &b, &c, &d}) scheduler.Queue(t);
  scheduler.Withdraw(&b);
  scheduler.Withdraw(&d);
  EXPECT_EQ(scheduler.GetQueuedCount(), 2u);
  // The running task: the withdrawer comes back only once it has run.
  std::thread withdrawer([&] {
    // Needs a thread of its own: the call waits for the held task, which the test's thread has yet
    // to release.
    scheduler.Withdraw(&held);
    log.Add("withdrawn");
  });
  held.m_Release.Set();
  withdrawer.join();
  LoggingTask last("last", &log);
  BlockingTask marker("marker", &log);
  marker.m_Release.Set();
  scheduler.Queue(&marker);
  ASSERT_TRUE(marker.m_Started.Wait(5000));
  EXPECT_TRUE(scheduler.Shutdown());
  const std::vector<std::string> entries = log.Get();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0], "held");
  std::vector<std::string> rest(entries.begin() + 1, entries.end());
  // Where "withdrawn" lands among the later entries depends on thread timing, so it is taken out
  // before the order is compared. Only "held" coming first is certain.
  rest.erase(std::remove(rest.begin(), rest.end(), "withdrawn"), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"a", "c", "marker"}));
  // Withdrawing leaves the state as it was, so STATE_QUEUED alone does not prove that a task is
  // still in the queue.
  EXPECT_EQ(b.GetState(), task::Task::STATE_QUEUED);
  EXPECT_EQ(d.GetState(), task::Task::STATE_QUEUED);
  // Withdrawing what the scheduler never held changes nothing.
  scheduler.Withdraw(&last);
  scheduler.Withdraw(nullptr);
}

}  // namespace
