#pragma once
// The player's session with the services, read from the answer of the
// "sessions" resource when a session is created or extended. The expiry
// is kept on the client's own steady clock: the lifetime the server gives
// (its expiration minus its own time, at most 30 days) counts from the
// moment the answer is read, whatever the two clocks say.
#include <cstdint>
#include <ostream>
#include <vector>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/services/authentication/playercredentials.h"
#include "qelservices/services/user/accountissue.h"

namespace qelservices {

class SessionInfo {
 public:
  // A lifetime the server's dates do not give.
  static constexpr uint64_t kDefaultLifetimeMs = 3ull * 60 * 60 * 1000;
  // No session lives longer than this, whatever the server's dates say.
  static constexpr uint64_t kMaximumLifetimeMs = 30ull * 24 * 60 * 60 * 1000;

  SessionInfo() = default;
  explicit SessionInfo(const PlayerCredentialsPtr& credentials) : m_playerCredentials(credentials) {}

  // Reads the answer. False, with an Error line, for a value that is not
  // an object, a malformed GUID, or a missing mandatory member (ticket,
  // profile id, opt-ins, space id, environment, expiration). The expiry is
  // set in every case.
  bool parseJson(const Json& value);
  // The ticket is set and the steady clock has not passed the expiry.
  bool isValid() const;
  // The credentials (a check without them).
  const PlayerCredentialsPtr& getPlayerCredentials() const;
  // The environment of a name ("Prod", "PreProd", ...), letter case
  // ignored; the Chinese ones when the client runs in automatic-cn; an
  // unknown name gives dev with an Error line.
  static int32_t parseEnvironment(const String& text);

  PlayerCredentialsPtr m_playerCredentials;
  String m_sessionId;
  String m_token;
  String m_ticket;
  String m_profileId;
  String m_userId;
  String m_nameOnPlatform;
  String m_spaceId;
  int32_t m_environment = 0;
  String m_clientIp;
  // 0 the user was initialised, 1 it failed, 2 not reported.
  int32_t m_initializeUserResult = 2;
  // Steady-clock milliseconds.
  uint64_t m_expirationTime = 0;
  String m_platformType;
  std::vector<AccountIssue, ContainerAllocator<AccountIssue>> m_accountIssues;
  String m_rememberMeTicket;
  bool m_acceptedOptIns = true;
};

// The record for the log; the ticket, token, session id and remember-me
// ticket show only whether they are set.
std::ostream& operator<<(std::ostream& stream, const SessionInfo& info);

}  // namespace qelservices
