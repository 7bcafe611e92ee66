/*
 * Keeps one listener per key and calls release on those still registered when the dispatcher is
 * destroyed.
 */
#include "qelservices/core/platformNotifications/platformnotificationdispatcher.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

PlatformNotificationDispatcher::~PlatformNotificationDispatcher() {
  logText(LogLevel_Debug, LogCategory_Notification, "Deleting the PlatformNotificationDispatcher.");
  for (auto& [key, listener] : m_listeners) listener->release();
  m_listeners.clear();
}

bool PlatformNotificationDispatcher::registerListener(uint32_t key, PlatformNotificationListener* listener) {
  if (!listener) return false;
  // emplace leaves an existing entry alone, so a second listener for a key gets false.
  return m_listeners.emplace(key, listener).second;
}

}  // namespace qelservices
