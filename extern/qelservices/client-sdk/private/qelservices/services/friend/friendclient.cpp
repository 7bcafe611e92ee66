#include "qelservices/services/friend/friendclient.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

FriendClient::FriendClient() = default;

// The line comes first; the job manager goes after the body.
FriendClient::~FriendClient() { logText(LogLevel_Debug, LogCategory_Friend, "FriendClient destruction."); }

}  // namespace qelservices
