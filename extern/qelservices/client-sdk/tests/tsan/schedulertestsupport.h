#pragma once
// A live client with a running scheduler on the manual clock, for the tests
// of the scheduler and of the jobs it runs.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/tasks/scheduler.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {

class SchedulerTest : public TasksTest {
 protected:
  void SetUp() override {
    TasksTest::SetUp();
    m_scheduler = std::make_unique<Scheduler>();
  }
  void TearDown() override {
    withMovingClock([&] { m_scheduler.reset(); });
    TasksTest::TearDown();
  }

  // Runs an action that waits for the worker to stop. The worker's dispatch
  // ends once the clock passes its deadline; only then can the worker see
  // that it is stopped. The clock keeps moving until the action is done,
  // whatever dispatch the worker is in.
  void withMovingClock(const std::function<void()>& action) {
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done.load()) {
        m_clock.advanceMs(Scheduler::kWorkerTimeSliceMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    action();
    done.store(true);
    ticker.join();
  }

  // Runs a job to the end and waits for it, so that the worker is inside a
  // dispatch that lasts until the clock passes its deadline.
  void settle() {
    SmartPointer<ProbeJob> probe(new ProbeJob("settle"));
    m_scheduler->queueJob(probe);
    ASSERT_TRUE(waitFor([&] { return probe->m_runs.load() == 1; }));
    ASSERT_TRUE(waitFor([&] { return m_scheduler->isEmpty(); }));
  }

  std::unique_ptr<Scheduler> m_scheduler;
};

}  // namespace qelservices::testing
