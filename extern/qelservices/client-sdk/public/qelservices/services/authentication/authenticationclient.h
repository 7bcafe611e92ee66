#pragma once
// The facade's holder of the player's session: the current session record
// (replaced whole under one lock; readers always get their own copy, never
// a record half replaced by the worker thread), the notifications about
// the session for the host's listeners, the login-in-progress guard and
// the credentials bound by the first login. It starts logins and logouts
// and keeps the session alive by periodic extension, each as a job in a
// job manager of its own.
//
// Every install or removal of the record moves the session generation
// on: an answer that a job asked for under one generation (an extension)
// is dropped when the session was replaced or removed meanwhile, so a
// logout is never undone by a late answer.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/notifications/notificationqueue.h"
#include "qelservices/core/tasks/asyncresult.h"
#include "qelservices/core/tasks/jobmanager.h"
#include "qelservices/services/authentication/sessioninfo.h"

namespace qelservices {

enum AuthenticationNotificationType : int32_t {
  AuthenticationNotification_None = 0,
  AuthenticationNotification_SessionCreated = 1,
  AuthenticationNotification_SessionDeleted = 2,
  AuthenticationNotification_SessionExtended = 3,
  AuthenticationNotification_SessionExtensionFailed = 4,
};

class Facade;

// The cache of a session made outside the client (none is ever made
// here): created empty with the client.
class ExternalSessionCache {
 public:
  ExternalSessionCache();
  bool hasSession() const { return false; }
  uint64_t getCreationTimeMs() const { return m_creationTimeMs; }

 private:
  uint64_t m_creationTimeMs;
};

using SessionResult = AsyncResult<NoValue>;

class AuthenticationClient : public RootObject {
 public:
  static constexpr uint64_t kNotificationLifetimeMs = 60000;
  static constexpr int32_t kErrorSession = 256;
  static constexpr int32_t kErrorCredentialsMismatch = 277;
  static constexpr int32_t kErrorLoginInProgress = 278;

  // Without a facade the client only holds a session: logins and logouts
  // fail.
  explicit AuthenticationClient(Facade* facade = nullptr);
  ~AuthenticationClient();
  AuthenticationClient(const AuthenticationClient&) = delete;
  AuthenticationClient& operator=(const AuthenticationClient&) = delete;

  // Starts a login with the credentials; the custom data and the unsent
  // events text go to the event session. 278 while a login runs, 277 for
  // credentials of another player; a session already there is dropped
  // locally first (no DELETE).
  SessionResult createSession(const PlayerCredentials& credentials, const Json& customData,
                              const String& unsentEvents);
  // Ends the session: with a valid one the record goes at once and the
  // DELETE follows (after the pending events were sent); without one the
  // result succeeds at once. A logout asked while a login is still waiting
  // for its session makes that login delete the session it gets.
  SessionResult deleteSession();
  // Starts the periodic extension of the current session (when the
  // switches allow it and the session is valid), replacing a running one.
  void startSessionExtension();
  AsyncResultBase getExtendSessionResult() const;
  // Cancels every job of the client; the facade calls it before it takes
  // its clients down, since the jobs use them.
  void shutdownJobs();

  // A copy of the current record, none before the first login or after a
  // reset.
  std::optional<SessionInfo> getSessionInfo() const;
  // The same, with the generation it belongs to.
  std::optional<SessionInfo> getSessionInfo(uint64_t& generation) const;
  uint64_t getSessionGeneration() const;
  bool hasValidSession() const;
  // The session's environment while it is valid, else the client's, else
  // production (Error line).
  int32_t getEnvironment() const;

  // Installs the record of a new login (it must carry credentials) and
  // posts SessionCreated.
  void setSessionInfo(const SessionInfo& info);
  // With a record: replaces the current one, SessionExtended. Without:
  // SessionExtensionFailed only; the current record runs out by its time.
  void updateSessionInfo(const SessionInfo* info);
  // Installs an extension's record only while the session is still the
  // one of the generation (SessionExtended); false, with a Warning line,
  // when it was replaced or removed since.
  bool updateSessionInfoIfCurrent(const SessionInfo& info, uint64_t generation);
  // Drops the current record and stops the periodic extension;
  // SessionDeleted.
  void resetSession();
  uint64_t getExpirationTime() const { return m_expirationTime.load(std::memory_order_acquire); }

  // The start of a login: error 278 while another runs, 277 when the
  // credentials' e-mail differs from the bound one (letter case ignored;
  // token credentials always pass); code 0 marks the login as running.
  ErrorDetails beginLogin(const PlayerCredentials& credentials);
  // The end of a login; a successful one binds its credentials and the
  // profile id for the client's life.
  void endLogin(const PlayerCredentialsPtr& boundCredentials, const String& profileId);
  bool isLoginInProgress() const { return m_loginInProgress.load(std::memory_order_acquire); }
  // Whether a logout came while the running login had no session yet
  // (cleared by the reading).
  bool takeLogoutRequested() { return m_logoutRequested.exchange(false, std::memory_order_acq_rel); }
  // The profile id bound by the first successful login, empty before.
  String getBoundProfileId() const;
  Facade* getFacade() const { return m_facade; }

  uint32_t createNotificationListener();
  // The type of the oldest notification for the listener, 0 when none.
  int32_t popNotification(uint32_t listenerId);

 private:
  void post(AuthenticationNotificationType type);

  Facade* m_facade;
  mutable CriticalSection m_sessionLock{"AuthenticationClient::m_sessionLock"};
  std::optional<SessionInfo> m_sessionInfo;
  uint64_t m_sessionGeneration = 0;
  std::atomic<bool> m_logoutRequested{false};
  AsyncResultBase m_extendSessionResult;
  ExternalSessionCache m_externalSessionCache;
  PlayerCredentialsPtr m_boundCredentials;
  String m_boundProfileId;
  CriticalSection m_createSessionLock{"AuthenticationClient::createSession"};
  std::atomic<bool> m_loginInProgress{false};
  std::atomic<uint64_t> m_expirationTime{0};
  SmartPointer<NotificationQueue<int32_t>> m_notifications;
  CriticalSection m_listenersLock{"AuthenticationClient::m_listeners"};
  std::map<uint32_t, SmartPointer<NotificationListener<int32_t>>> m_listeners;
  // Last, so that they go first: their jobs use the members above.
  CriticalSection m_jobManagersLock{"AuthenticationClient::m_jobManagers"};
  std::unique_ptr<JobManager> m_loginJobManager;
  std::unique_ptr<JobManager> m_deleteSessionJobManager;
  std::unique_ptr<JobManager> m_extendSessionJobManager;
};

}  // namespace qelservices
