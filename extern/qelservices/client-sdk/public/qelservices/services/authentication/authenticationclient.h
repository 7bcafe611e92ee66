#pragma once
// The facade's holder of the player's session: the current session record
// (replaced whole under one lock; readers always get their own copy, never
// a record half replaced by the worker thread), the notifications about
// the session for the host's listeners, the login-in-progress guard and
// the credentials bound by the first login.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/notifications/notificationqueue.h"
#include "qelservices/services/authentication/sessioninfo.h"

namespace qelservices {

enum AuthenticationNotificationType : int32_t {
  AuthenticationNotification_None = 0,
  AuthenticationNotification_SessionCreated = 1,
  AuthenticationNotification_SessionDeleted = 2,
  AuthenticationNotification_SessionExtended = 3,
  AuthenticationNotification_SessionExtensionFailed = 4,
};

class AuthenticationClient : public RootObject {
 public:
  static constexpr uint64_t kNotificationLifetimeMs = 60000;
  static constexpr int32_t kErrorCredentialsMismatch = 277;
  static constexpr int32_t kErrorLoginInProgress = 278;

  AuthenticationClient();
  ~AuthenticationClient();
  AuthenticationClient(const AuthenticationClient&) = delete;
  AuthenticationClient& operator=(const AuthenticationClient&) = delete;

  // A copy of the current record, none before the first login or after a
  // reset.
  std::optional<SessionInfo> getSessionInfo() const;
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
  // Drops the current record; SessionDeleted.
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

  uint32_t createNotificationListener();
  // The type of the oldest notification for the listener, 0 when none.
  int32_t popNotification(uint32_t listenerId);

 private:
  void post(AuthenticationNotificationType type);

  mutable CriticalSection m_sessionLock{"AuthenticationClient::m_sessionLock"};
  std::optional<SessionInfo> m_sessionInfo;
  PlayerCredentialsPtr m_boundCredentials;
  String m_boundProfileId;
  CriticalSection m_createSessionLock{"AuthenticationClient::createSession"};
  std::atomic<bool> m_loginInProgress{false};
  std::atomic<uint64_t> m_expirationTime{0};
  SmartPointer<NotificationQueue<int32_t>> m_notifications;
  CriticalSection m_listenersLock{"AuthenticationClient::m_listeners"};
  std::map<uint32_t, SmartPointer<NotificationListener<int32_t>>> m_listeners;
};

}  // namespace qelservices
