#pragma once
// The registry through which platform services hand system notifications
// to the client. Listeners are owned by the services that register them;
// the dispatcher releases each when it goes. No platform service of this
// build registers one, so the instances manager's dispatcher stays empty.
#include <cstdint>
#include <map>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

class PlatformNotificationListener {
 public:
  virtual ~PlatformNotificationListener() = default;
  // Called once, when the dispatcher is destroyed.
  virtual void release() = 0;
};

class PlatformNotificationDispatcher : public RootObject {
 public:
  PlatformNotificationDispatcher() = default;
  // Releases every listener, in key order.
  ~PlatformNotificationDispatcher();
  PlatformNotificationDispatcher(const PlatformNotificationDispatcher&) = delete;
  PlatformNotificationDispatcher& operator=(const PlatformNotificationDispatcher&) = delete;

  // False (nothing changes) for a null listener or a key already held.
  bool registerListener(uint32_t key, PlatformNotificationListener* listener);
  size_t getListenerCount() const { return m_listeners.size(); }

 private:
  std::map<uint32_t, PlatformNotificationListener*, std::less<uint32_t>,
           ContainerAllocator<std::pair<const uint32_t, PlatformNotificationListener*>>>
      m_listeners;
};

}  // namespace qelservices
