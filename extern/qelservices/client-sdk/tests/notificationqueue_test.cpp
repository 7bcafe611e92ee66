// Notification queues on the manual clock: one copy per listener, expiry at
// the lifetime, listener ids that are never given out twice, and the
// platform notification dispatcher's release of its listeners.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qelservices/core/notifications/notificationqueue.h"
#include "qelservices/core/platformNotifications/platformnotificationdispatcher.h"
#include "tests/taskstestsupport.h"

namespace qelservices {
namespace {

using NotificationQueueTest = testing::TasksTest;
using Queue = NotificationQueue<int32_t>;

int32_t popValue(Queue& queue, uint32_t id) {
  SmartPointer<ValueHolder<int32_t>> holder = queue.popNotification(id);
  return holder ? holder->m_value : -1;
}

TEST_F(NotificationQueueTest, EachListenerPopsItsOwnCopyAndALaterListenerNone) {
  SmartPointer<Queue> queue(new Queue(60000));
  auto first = queue->registerListener();
  auto second = queue->registerListener();
  queue->pushNotification(1);
  queue->pushNotification(2);
  auto late = queue->registerListener();

  EXPECT_EQ(popValue(*queue, first->getId()), 1);
  EXPECT_EQ(popValue(*queue, second->getId()), 1);
  EXPECT_EQ(popValue(*queue, first->getId()), 2);
  EXPECT_EQ(second->popNotification()->m_value, 2);
  EXPECT_EQ(queue->popNotification(first->getId()), nullptr);
  EXPECT_EQ(queue->popNotification(late->getId()), nullptr);
  EXPECT_TRUE(m_record.lines().empty()) << "popping an empty queue logs nothing";

  // Dropping a listener's handle unregisters it with its pending entries.
  queue->pushNotification(3);
  EXPECT_EQ(queue->getPendingCount(second->getId()), 1u);
  const uint32_t secondId = second->getId();
  second.reset();
  EXPECT_FALSE(queue->isRegistered(secondId));
  EXPECT_EQ(queue->getListenerCount(), 2u);
}

TEST_F(NotificationQueueTest, AnEntryExpiresOnlyOnceItIsOlderThanTheLifetime) {
  SmartPointer<Queue> queue(new Queue(60000));
  auto listener = queue->registerListener();
  auto other = queue->registerListener();
  queue->pushNotification(1);
  m_clock.advanceMs(1);
  queue->pushNotification(2);
  m_clock.advanceMs(1);
  queue->pushNotification(3);

  // The first entry is 60000 ms old: still delivered.
  m_clock.advanceMs(59998);
  EXPECT_EQ(popValue(*queue, listener->getId()), 1);
  // Two ms later the second is 60001 ms old: removed unread; the third,
  // 60000 ms old, kept.
  m_clock.advanceMs(2);
  EXPECT_EQ(popValue(*queue, listener->getId()), 3);
  const std::string removed = "[QelServices - Warning| Notification]: Removing 1 expired notification(s) from the queue.";
  const std::string removedTwo = "Removing 2 expired notification(s) from the queue.";
  // Once per listener that held expired entries: the other had two.
  EXPECT_EQ(m_record.countLines(removed), 1u);
  EXPECT_EQ(m_record.countLines(removedTwo), 1u);
  EXPECT_EQ(queue->getPendingCount(other->getId()), 1u);
  EXPECT_EQ(popValue(*queue, other->getId()), 3);
}

TEST_F(NotificationQueueTest, ListenerIdsAreNotGivenOutAgainSoOneUnregisterKeepsTheOthersQueue) {
  SmartPointer<Queue> queue(new Queue(60000));
  auto a = queue->registerListener();
  auto b = queue->registerListener();
  a.reset();
  // Counting listeners would give the new one b's id.
  auto c = queue->registerListener();
  EXPECT_NE(c->getId(), b->getId());
  queue->pushNotification(5);
  c.reset();
  EXPECT_EQ(popValue(*queue, b->getId()), 5);

  // Asking for an unknown id neither answers nor registers it.
  const uint32_t unknown = 1000;
  EXPECT_EQ(queue->popNotification(unknown), nullptr);
  EXPECT_FALSE(queue->isRegistered(unknown));
  EXPECT_EQ(queue->getListenerCount(), 1u);
  EXPECT_EQ(queue->getPendingCount(unknown), 0u);
}

TEST_F(NotificationQueueTest, ListenersKeepTheirQueueAliveAndNotificationsAreCopies) {
  SmartPointer<NotificationListener<std::string>> listener;
  {
    SmartPointer<NotificationQueue<std::string>> queue(new NotificationQueue<std::string>(120000));
    listener = queue->registerListener();
    std::string text = "session changed";
    queue->pushNotification(text);
    text = "changed after the push";
  }
  EXPECT_EQ(listener->getQueue()->getLifetimeMs(), 120000u);
  EXPECT_EQ(listener->popNotification()->m_value, "session changed");
}

class RecordingPlatformListener : public PlatformNotificationListener {
 public:
  RecordingPlatformListener(std::vector<int>* released, int tag) : m_released(released), m_tag(tag) {}
  void release() override { m_released->push_back(m_tag); }

 private:
  std::vector<int>* m_released;
  int m_tag;
};

TEST_F(NotificationQueueTest, ThePlatformDispatcherReleasesItsListenersInKeyOrder) {
  std::vector<int> released;
  RecordingPlatformListener a(&released, 1);
  RecordingPlatformListener b(&released, 2);
  auto dispatcher = std::make_unique<PlatformNotificationDispatcher>();
  EXPECT_TRUE(dispatcher->registerListener(9, &b));
  EXPECT_TRUE(dispatcher->registerListener(3, &a));
  EXPECT_FALSE(dispatcher->registerListener(3, &b));
  EXPECT_FALSE(dispatcher->registerListener(4, nullptr));
  dispatcher.reset();
  EXPECT_EQ(released, (std::vector<int>{1, 2}));
  EXPECT_EQ(m_record.countLines("[QelServices - Debug| Notification]: Deleting the PlatformNotificationDispatcher."), 1u);
}

}  // namespace
}  // namespace qelservices
