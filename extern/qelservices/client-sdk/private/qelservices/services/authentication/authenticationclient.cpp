#include "qelservices/services/authentication/authenticationclient.h"

#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

AuthenticationClient::AuthenticationClient()
    : m_notifications(new NotificationQueue<int32_t>(kNotificationLifetimeMs)) {
  logText(LogLevel_Debug, LogCategory_Authentication, "AuthenticationClient construction.");
}

AuthenticationClient::~AuthenticationClient() {
  logText(LogLevel_Debug, LogCategory_Authentication, "AuthenticationClient destruction.");
}

std::optional<SessionInfo> AuthenticationClient::getSessionInfo() const {
  ScopedLock guard(m_sessionLock);
  return m_sessionInfo;
}

bool AuthenticationClient::hasValidSession() const {
  ScopedLock guard(m_sessionLock);
  return m_sessionInfo && m_sessionInfo->isValid();
}

int32_t AuthenticationClient::getEnvironment() const {
  {
    ScopedLock guard(m_sessionLock);
    if (m_sessionInfo && m_sessionInfo->isValid()) return m_sessionInfo->m_environment;
  }
  if (const InstancesManager* manager = InstancesManager::getInstanceNoCheck()) return manager->getEnvironment();
  logText(LogLevel_Error, LogCategory_Core, "Couldn't find the current environment. Return PROD");
  return Environment_Prod;
}

void AuthenticationClient::setSessionInfo(const SessionInfo& info) {
  check(info.m_playerCredentials.get() != nullptr, "sessionInfo.m_playerCredentials.isValid()",
        "An invalid SessionInfo has been passed");
  {
    ScopedLock guard(m_sessionLock);
    m_sessionInfo = info;
  }
  m_expirationTime.store(info.m_expirationTime, std::memory_order_release);
  post(AuthenticationNotification_SessionCreated);
}

void AuthenticationClient::updateSessionInfo(const SessionInfo* info) {
  if (!info) {
    post(AuthenticationNotification_SessionExtensionFailed);
    return;
  }
  check(info->m_playerCredentials.get() != nullptr, "sessionInfo->m_playerCredentials.isValid()",
        "An invalid SessionInfo has been passed");
  {
    ScopedLock guard(m_sessionLock);
    m_sessionInfo = *info;
  }
  post(AuthenticationNotification_SessionExtended);
}

void AuthenticationClient::resetSession() {
  {
    ScopedLock guard(m_sessionLock);
    m_sessionInfo.reset();
  }
  post(AuthenticationNotification_SessionDeleted);
}

ErrorDetails AuthenticationClient::beginLogin(const PlayerCredentials& credentials) {
  {
    ScopedLock guard(m_createSessionLock);
    if (m_loginInProgress.load(std::memory_order_acquire)) {
      logText(LogLevel_Error, LogCategory_Authentication, "A session creation is currently in progress");
      return ErrorDetails(kErrorLoginInProgress, "A session creation is currently in progress");
    }
    m_loginInProgress.store(true, std::memory_order_release);
  }
  String boundEmail;
  {
    ScopedLock guard(m_sessionLock);
    if (m_boundCredentials) boundEmail = m_boundCredentials->m_emailAddress;
  }
  if (!boundEmail.isEmpty() && !credentials.m_emailAddress.isEmpty() &&
      !equalsNoCase(boundEmail.view(), credentials.m_emailAddress.view())) {
    const char* text =
        "The given credentials do not match those of the player binded to the current facade. Instantiate another "
        "facade to create a session with a new player";
    logText(LogLevel_Error, LogCategory_Authentication, text);
    m_loginInProgress.store(false, std::memory_order_release);
    return ErrorDetails(kErrorCredentialsMismatch, text);
  }
  return ErrorDetails(0, "OK");
}

void AuthenticationClient::endLogin(const PlayerCredentialsPtr& boundCredentials, const String& profileId) {
  if (boundCredentials) {
    ScopedLock guard(m_sessionLock);
    if (!m_boundCredentials) {
      m_boundCredentials = PlayerCredentialsPtr(new PlayerCredentials(*boundCredentials));
      m_boundProfileId = profileId;
    }
  }
  m_loginInProgress.store(false, std::memory_order_release);
}

uint32_t AuthenticationClient::createNotificationListener() {
  SmartPointer<NotificationListener<int32_t>> listener = m_notifications->registerListener();
  ScopedLock guard(m_listenersLock);
  const uint32_t id = listener->getId();
  m_listeners[id] = listener;
  return id;
}

int32_t AuthenticationClient::popNotification(uint32_t listenerId) {
  SmartPointer<ValueHolder<int32_t>> next = m_notifications->popNotification(listenerId);
  return next ? next->m_value : AuthenticationNotification_None;
}

void AuthenticationClient::post(AuthenticationNotificationType type) { m_notifications->pushNotification(type); }

}  // namespace qelservices
