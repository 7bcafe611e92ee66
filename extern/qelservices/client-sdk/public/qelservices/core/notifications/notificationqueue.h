#pragma once
// Broadcasts notifications of type T to the listeners registered with the
// queue: each listener has its own pending queue and pops one notification
// at a time when it polls. Notifications older than the queue's lifetime
// are dropped unread at the next push or pop, so a listener that never
// polls cannot make the queue grow without bound.
//
// Listener ids come from a counter and are not given out again while the
// queue lives: an id never names a listener other than the one it was
// given to, so an unregistered listener cannot take another's pending
// notifications away.
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/memory/valueholder.h"

namespace qelservices {

namespace notifications {
// The Warning line about expired notifications.
void logExpired(size_t count);
}  // namespace notifications

template <class T>
class NotificationListener;

template <class T>
class NotificationQueue : public RefCountedObject {
 public:
  explicit NotificationQueue(uint64_t lifetimeMs) : m_lifetimeMs(lifetimeMs), m_lock("NotificationEventHandler") {}

  // A new listener with an empty pending queue; dropping the handle
  // unregisters it.
  SmartPointer<NotificationListener<T>> registerListener();
  void unregisterListener(uint32_t listenerId);

  // Appends a copy, stamped now, to every listener's queue (none: dropped).
  void pushNotification(const T& notification);
  // The listener's oldest pending notification, or null when there is none
  // or the id is not registered.
  SmartPointer<ValueHolder<T>> popNotification(uint32_t listenerId);

  // 0 for an id that is not registered.
  size_t getPendingCount(uint32_t listenerId);
  size_t getListenerCount();
  // Notifications still waiting, over every listener.
  size_t getTotalPendingCount();
  bool isRegistered(uint32_t listenerId);
  uint64_t getLifetimeMs() const { return m_lifetimeMs; }
  // Callers that register a listener as part of a larger change hold it.
  CriticalSection& getLock() { return m_lock; }

 protected:
  ~NotificationQueue() override = default;

 private:
  struct Entry {
    T m_value;
    uint64_t m_pushedAtMs;
  };
  using Pending = std::deque<Entry, ContainerAllocator<Entry>>;
  using Listeners = std::map<uint32_t, Pending, std::less<uint32_t>, ContainerAllocator<std::pair<const uint32_t, Pending>>>;

  // With the lock held: drops, for each listener, the entries at the front
  // of its queue that are older than the lifetime.
  void removeExpiredNotifications();

  const uint64_t m_lifetimeMs;
  CriticalSection m_lock;
  Listeners m_listeners;
  uint32_t m_nextListenerId = 0;
};

template <class T>
class NotificationListener : public RefCountedObject {
 public:
  NotificationListener(NotificationQueue<T>* queue, uint32_t id) : m_queue(queue), m_id(id) {}

  uint32_t getId() const { return m_id; }
  NotificationQueue<T>* getQueue() const { return m_queue.get(); }
  SmartPointer<ValueHolder<T>> popNotification() { return m_queue->popNotification(m_id); }

 protected:
  ~NotificationListener() override { m_queue->unregisterListener(m_id); }

 private:
  SmartPointer<NotificationQueue<T>> m_queue;
  const uint32_t m_id;
};

template <class T>
SmartPointer<NotificationListener<T>> NotificationQueue<T>::registerListener() {
  ScopedLock guard(m_lock);
  // After 2^32 registrations the counter comes round: pass over the ids
  // still held.
  while (m_listeners.count(m_nextListenerId) != 0) ++m_nextListenerId;
  const uint32_t id = m_nextListenerId++;
  m_listeners.emplace(id, Pending());
  return SmartPointer<NotificationListener<T>>(new NotificationListener<T>(this, id));
}

template <class T>
void NotificationQueue<T>::unregisterListener(uint32_t listenerId) {
  ScopedLock guard(m_lock);
  m_listeners.erase(listenerId);
}

template <class T>
void NotificationQueue<T>::pushNotification(const T& notification) {
  ScopedLock guard(m_lock);
  removeExpiredNotifications();
  const uint64_t now = getSteadyTimeNowMs();
  for (auto& [id, pending] : m_listeners) pending.push_back(Entry{notification, now});
}

template <class T>
SmartPointer<ValueHolder<T>> NotificationQueue<T>::popNotification(uint32_t listenerId) {
  ScopedLock guard(m_lock);
  removeExpiredNotifications();
  auto found = m_listeners.find(listenerId);
  if (found == m_listeners.end() || found->second.empty()) return nullptr;
  SmartPointer<ValueHolder<T>> holder(new ValueHolder<T>(std::move(found->second.front().m_value)));
  found->second.pop_front();
  return holder;
}

template <class T>
size_t NotificationQueue<T>::getPendingCount(uint32_t listenerId) {
  ScopedLock guard(m_lock);
  auto found = m_listeners.find(listenerId);
  return found == m_listeners.end() ? 0 : found->second.size();
}

template <class T>
size_t NotificationQueue<T>::getTotalPendingCount() {
  ScopedLock guard(m_lock);
  removeExpiredNotifications();
  size_t count = 0;
  for (const auto& [id, pending] : m_listeners) count += pending.size();
  return count;
}

template <class T>
size_t NotificationQueue<T>::getListenerCount() {
  ScopedLock guard(m_lock);
  return m_listeners.size();
}

template <class T>
bool NotificationQueue<T>::isRegistered(uint32_t listenerId) {
  ScopedLock guard(m_lock);
  return m_listeners.count(listenerId) != 0;
}

template <class T>
void NotificationQueue<T>::removeExpiredNotifications() {
  const uint64_t now = getSteadyTimeNowMs();
  for (auto& [id, pending] : m_listeners) {
    size_t expired = 0;
    while (expired < pending.size() && now > pending[expired].m_pushedAtMs &&
           now - pending[expired].m_pushedAtMs > m_lifetimeMs)
      ++expired;
    if (expired == 0) continue;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(expired));
    notifications::logExpired(expired);
  }
}

}  // namespace qelservices
