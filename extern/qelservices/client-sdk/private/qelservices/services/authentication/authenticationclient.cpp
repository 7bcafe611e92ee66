/*
 * Keeps the player session of a facade and starts the jobs that create, extend and delete it.
 * createSession() claims the login flag through beginLogin(), and JobLogin gives it back through
 * endLogin(). The session, its generation, the bound player and the extension result share
 * m_sessionLock. setSessionInfo() and resetSession() raise the generation, so work begun on an
 * older session can tell that it is out of date. Changes of the session are posted as
 * notifications for the registered listeners.
 */
#include "qelservices/services/authentication/authenticationclient.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/jobs/sessionjobs.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/event/eventfacadeclient.h"

namespace qelservices {

ExternalSessionCache::ExternalSessionCache() : m_creationTimeMs(getSteadyTimeNowMs()) {}

AuthenticationClient::AuthenticationClient(Facade* facade)
    : m_facade(facade),
      m_notifications(new NotificationQueue<int32_t>(kNotificationLifetimeMs)),
      m_loginJobManager(std::make_unique<JobManager>(2)),
      m_deleteSessionJobManager(std::make_unique<JobManager>(1)),
      m_extendSessionJobManager(std::make_unique<JobManager>(1)) {
  logText(LogLevel_Debug, LogCategory_Authentication, "AuthenticationClient construction.");
}

AuthenticationClient::~AuthenticationClient() {
  logText(LogLevel_Debug, LogCategory_Authentication, "AuthenticationClient destruction.");
  shutdownJobs();
}

void AuthenticationClient::shutdownJobs() {
  getExtendSessionResult().cancel();
  std::unique_ptr<JobManager> managers[3];
  {
    ScopedLock guard(m_jobManagersLock);
    // Moving the managers out makes startSessionJob() refuse jobs from here on. A second call
    // finds the pointers empty and has nothing left to reset.
    managers[0] = std::move(m_loginJobManager);
    managers[1] = std::move(m_deleteSessionJobManager);
    managers[2] = std::move(m_extendSessionJobManager);
  }
  // Outside the lock: a cancel waits for the job's running step, which may
  // be calling into this client. Each manager cancels what it still runs.
  for (std::unique_ptr<JobManager>& manager : managers) manager.reset();
}

namespace {

bool startSessionJob(CriticalSection& lock, const std::unique_ptr<JobManager>& manager, AsyncResultBase& result,
                     Job* job) {
  // Held before the manager is checked, so a refused job is released on return.
  SmartPointer<Job> held(job);
  // The lock stays taken until the job is started, so shutdownJobs() cannot take the manager away
  // in between.
  ScopedLock guard(lock);
  if (!manager) {
    result.setToComplete(ErrorDetails(AuthenticationClient::kErrorSession, "The facade cannot log in any more."));
    return false;
  }
  startAsyncJob(*manager, result, held);
  return result.isRunning();
}

}  // namespace

SessionResult AuthenticationClient::createSession(const PlayerCredentials& credentials, const Json& customData,
                                                  const String& unsentEvents) {
  SessionResult result(String("AuthenticationClient::login with PlayerCredentials"));
  if (!check(m_facade != nullptr, "m_facade != NULL", "A login needs the client of a facade.")) {
    result.setToComplete(ErrorDetails(kErrorSession, "A login needs the client of a facade."));
    return result;
  }
  // Once this returns code 0 the login flag is set, and it stays set until endLogin(). A path that
  // misses that call would have later logins refused as in progress.
  const ErrorDetails begun = beginLogin(credentials);
  if (begun.m_code != 0) {
    result.setToComplete(begun);
    return result;
  }
  // Cleared after this login has claimed the flag, so a logout asked during an earlier login does
  // not delete the session this one creates.
  m_logoutRequested.store(false, std::memory_order_release);
  EventFacadeClient* events = m_facade->getEventClient();
  if (getSessionInfo()) {
    logText(LogLevel_Warning, LogCategory_Authentication,
            "Player credentials already exist on the QelServices facade. Did you delete the session before creating a "
            "second one?");
    // The old session is dropped locally; no JobDeleteSession is started for it.
    resetSession();
    if (events != nullptr) events->endEventSession();
  }
  if (events != nullptr) events->createEventSession(customData, unsentEvents);
  // A login the manager refuses never runs: nothing else would clear the
  // flag.
  if (!startSessionJob(m_jobManagersLock, m_loginJobManager, result, new JobLogin(result, *m_facade, credentials)) &&
      result.isComplete())
    endLogin(nullptr, String());
  return result;
}

SessionResult AuthenticationClient::deleteSession() {
  SessionResult result(String("AuthenticationClient::deleteSession"));
  // A valid session is deleted by a job. Otherwise the local state is reset and the result
  // completes at once with code 0, so a logout without a session does not count as an error.
  if (m_facade != nullptr && hasValidSession()) {
    startSessionJob(m_jobManagersLock, m_deleteSessionJobManager, result, new JobDeleteSession(result, *m_facade));
    return result;
  }
  // The running login has no session yet: it deletes the one it gets.
  if (isLoginInProgress()) m_logoutRequested.store(true, std::memory_order_release);
  resetSession();
  result.setToComplete(ErrorDetails(0, "Delete session unecessary. SessionInfo is invalid."));
  logText(LogLevel_Warning, LogCategory_Authentication,
          "Trying to delete session while having an invalid session info. The player is not logged in to "
          "QelServices.");
  return result;
}

void AuthenticationClient::startSessionExtension() {
  ConfigurationStore* store = m_facade != nullptr ? m_facade->getConfigurationStore() : nullptr;
  // Without the store, the feature switch or a valid session no job starts, and an extension
  // result stored earlier is left alone.
  if (store == nullptr || !store->getFeatureSwitches().isEnabled(FeatureSwitch_ExtendSession) || !hasValidSession())
    return;
  SessionResult result(String("ExtendSession result"));
  AsyncResultBase previous;
  {
    ScopedLock guard(m_sessionLock);
    // The new result is stored before the old one is cancelled, so a resetSession() in between
    // already cancels the new extension. The cancel comes after the lock is released because a
    // running extension step may need m_sessionLock itself.
    previous = m_extendSessionResult;
    m_extendSessionResult = result;
  }
  previous.cancel();
  // A session already past its expiry has no time left: the first
  // attempt comes at once rather than after a wrapped-around period.
  const uint64_t now = getSteadyTimeNowMs();
  const uint64_t expiry = getExpirationTime();
  const uint64_t remaining = expiry > now ? expiry - now : 0;
  startSessionJob(m_jobManagersLock, m_extendSessionJobManager, result,
                  new JobExtendSessionPeriodic(result, *m_facade, remaining));
}

AsyncResultBase AuthenticationClient::getExtendSessionResult() const {
  ScopedLock guard(m_sessionLock);
  return m_extendSessionResult;
}

std::optional<SessionInfo> AuthenticationClient::getSessionInfo() const {
  ScopedLock guard(m_sessionLock);
  return m_sessionInfo;
}

std::optional<SessionInfo> AuthenticationClient::getSessionInfo(uint64_t& generation) const {
  ScopedLock guard(m_sessionLock);
  // Read under the same lock as the session, so the two belong together. An extension keeps the
  // number and hands it to updateSessionInfoIfCurrent() with its answer.
  generation = m_sessionGeneration;
  return m_sessionInfo;
}

uint64_t AuthenticationClient::getSessionGeneration() const {
  ScopedLock guard(m_sessionLock);
  return m_sessionGeneration;
}

String AuthenticationClient::getBoundProfileId() const {
  ScopedLock guard(m_sessionLock);
  return m_boundProfileId;
}

bool AuthenticationClient::hasValidSession() const {
  ScopedLock guard(m_sessionLock);
  return m_sessionInfo && m_sessionInfo->isValid();
}

int32_t AuthenticationClient::getEnvironment() const {
  {
    // A valid session decides first, then the InstancesManager, and Environment_Prod is the last
    // resort. The answer can therefore change when the session is set or reset.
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
    // The new number marks a new session: an extension of the previous one no longer passes
    // updateSessionInfoIfCurrent().
    ++m_sessionGeneration;
  }
  m_expirationTime.store(info.m_expirationTime, std::memory_order_release);
  // Posted last, so a listener that reacts to it finds the session and its expiry time in place.
  post(AuthenticationNotification_SessionCreated);
}

void AuthenticationClient::updateSessionInfo(const SessionInfo* info) {
  // A null info reports a failed extension; the current session stays as it is.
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

bool AuthenticationClient::updateSessionInfoIfCurrent(const SessionInfo& info, uint64_t generation) {
  check(info.m_playerCredentials.get() != nullptr, "sessionInfo->m_playerCredentials.isValid()",
        "An invalid SessionInfo has been passed");
  {
    ScopedLock guard(m_sessionLock);
    // Test and replacement share one lock, so a logout or a new login cannot slip between them. If
    // an extension began at generation 4 and resetSession() made it 5, its answer is dropped.
    // Success leaves the number alone, as the session is still the same one.
    if (!m_sessionInfo || m_sessionGeneration != generation) {
      logText(LogLevel_Warning, LogCategory_Authentication,
              "The session was deleted or replaced while it was being extended. The extension is dropped.");
      return false;
    }
    m_sessionInfo = info;
  }
  post(AuthenticationNotification_SessionExtended);
  return true;
}

void AuthenticationClient::resetSession() {
  AsyncResultBase extension;
  {
    ScopedLock guard(m_sessionLock);
    m_sessionInfo.reset();
    // Raised even when no session was held, so a login that compares generations at its end
    // notices the reset.
    ++m_sessionGeneration;
    extension = m_extendSessionResult;
  }
  // Outside the lock: the cancel waits for the extension's running step.
  extension.cancel();
  post(AuthenticationNotification_SessionDeleted);
}

ErrorDetails AuthenticationClient::beginLogin(const PlayerCredentials& credentials) {
  {
    ScopedLock guard(m_createSessionLock);
    // Test and set happen under m_createSessionLock, so of two logins started together one gets
    // past this point and the other is refused.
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
  // The addresses are compared without regard to case, and only when both are known. When one is
  // empty the question is left to JobLogin, which compares profile ids once the session has
  // arrived.
  if (!boundEmail.isEmpty() && !credentials.m_emailAddress.isEmpty() &&
      !equalsNoCase(boundEmail.view(), credentials.m_emailAddress.view())) {
    const char* text =
        "The given credentials do not match those of the player binded to the current facade. Instantiate another "
        "facade to create a session with a new player";
    logText(LogLevel_Error, LogCategory_Authentication, text);
    // This login ends here and never reaches a job, so the flag claimed above is given back at
    // once.
    m_loginInProgress.store(false, std::memory_order_release);
    return ErrorDetails(kErrorCredentialsMismatch, text);
  }
  return ErrorDetails(0, "OK");
}

void AuthenticationClient::endLogin(const PlayerCredentialsPtr& boundCredentials, const String& profileId) {
  if (boundCredentials) {
    ScopedLock guard(m_sessionLock);
    // The first successful login binds the facade to its player, and later ones leave the binding
    // alone. It is written before the flag is cleared, so the next beginLogin() already sees it.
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
  // AuthenticationNotification_None is the answer when nothing is waiting, so a caller can poll
  // until it appears.
  return next ? next->m_value : AuthenticationNotification_None;
}

void AuthenticationClient::post(AuthenticationNotificationType type) { m_notifications->pushNotification(type); }

}  // namespace qelservices
