/*
 * Logs one warning with the number of expired notifications; it does not touch the queue itself.
 */
#include "qelservices/core/notifications/notificationqueue.h"

#include "qelservices/core/log/log.h"

namespace qelservices::notifications {

void logExpired(size_t count) {
  logLine(LogLevel_Warning, LogCategory_Notification,
          [&](LogStream& s) { s << "Removing " << count << " expired notification(s) from the queue."; });
}

}  // namespace qelservices::notifications
