// Calls started on one job manager from two threads at once, and a
// notification queue pushed and popped from three threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qelservices/core/notifications/notificationqueue.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using AsyncWorkRaceTest = testing::TasksTest;
using testing::CancelCountingJob;

TEST_F(AsyncWorkRaceTest, TwoThreadsStartingCallsOnAOneSlotManagerNeverBothRun) {
  for (int round = 0; round < 100; ++round) {
    // A new manager each round, so its one slot is free when the two threads meet.
    JobManager manager(1);
    AsyncResultBase results[2] = {AsyncResultBase("left"), AsyncResultBase("right")};
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until the other has done so too, which makes the two
    // calls below overlap as closely as possible.
    auto start = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      // Each thread has its own result, so the manager is what they contend for. The job's work is
      // empty and does not touch the result.
      startAsyncJob(manager, results[i], SmartPointer<Job>(new CancelCountingJob("job")));
    };
    std::thread left(start, 0);
    std::thread right(start, 1);
    left.join();
    right.join();
    int running = 0;
    int refused = 0;
    for (AsyncResultBase& result : results) {
      running += result.getState() == AsyncResultBase::CallInProgress;
      // Only a failure with code 8 counts as a refusal. A call that failed for another reason is
      // in neither sum, and the round fails.
      refused += result.getState() == AsyncResultBase::CallFailure && result.getError().m_code == 8;
    }
    ASSERT_EQ(running, 1) << "round " << round;
    ASSERT_EQ(refused, 1) << "round " << round;
    // Cancels both, whichever was accepted, before the round's manager is destroyed.
    for (AsyncResultBase& result : results) result.cancel();
  }
}

TEST_F(AsyncWorkRaceTest, TwoListenersPollingWhileAProducerPushesEachGetEveryNotificationInOrder) {
  constexpr int32_t kCount = 2000;
  SmartPointer<NotificationQueue<int32_t>> queue(new NotificationQueue<int32_t>(60000));
  // Both listeners register before the producer starts, so neither can miss the first
  // notifications.
  auto first = queue->registerListener();
  auto second = queue->registerListener();
  auto drain = [&](NotificationListener<int32_t>* listener, std::vector<int32_t>* seen) {
    while (seen->size() < static_cast<size_t>(kCount)) {
      // An empty holder means nothing is waiting at this moment, not that the producer is done, so
      // the loop yields and looks again.
      if (auto holder = listener->popNotification())
        seen->push_back(holder->m_value);
      else
        std::this_thread::yield();
    }
  };
  std::vector<int32_t> seenFirst;
  std::vector<int32_t> seenSecond;
  // Each vector is written by one thread and read only after the joins, so it needs no lock.
  std::thread a(drain, first.get(), &seenFirst);
  std::thread b(drain, second.get(), &seenSecond);
  std::thread producer([&] {
    for (int32_t i = 0; i < kCount; ++i) queue->pushNotification(i);
  });
  producer.join();
  a.join();
  b.join();
  std::vector<int32_t> expected(kCount);
  for (int32_t i = 0; i < kCount; ++i) expected[i] = i;
  // Comparing whole sequences catches a notification that came twice or out of order, which a
  // count alone would not.
  EXPECT_EQ(seenFirst, expected);
  EXPECT_EQ(seenSecond, expected);
}

}  // namespace
}  // namespace qelservices
