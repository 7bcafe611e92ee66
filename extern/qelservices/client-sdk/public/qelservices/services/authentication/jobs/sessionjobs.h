#pragma once
// The jobs of the authentication client: the login (the session request,
// then the operations without which the session is not usable), the
// periodic extension of the session and the logout.
#include <cstdint>

#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/jobsequence.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/configuration/configinfo.h"
#include "qelservices/services/http/httpclient.h"

namespace qelservices {

class Facade;

// One line of the authentication log category.
inline void logAuthentication(LogLevel level, const String& text) {
  logLine(level, LogCategory_Authentication, [&](LogStream& s) { s << text; });
}

// Drives a login: the session request, the check that the session belongs
// to the facade's player, the post-login operations; a failure after the
// session was installed deletes it (DELETE) before the login fails. A
// logout asked while the session request ran makes the login delete the
// session it gets and fail; one during the post-login operations (the
// session is gone) makes it fail without another DELETE.
class JobLogin : public JobSequence<NoValue> {
 public:
  static constexpr int32_t kErrorLogoutDuringLogin = 256;

  JobLogin(const SessionResult& result, Facade& facade, const PlayerCredentials& credentials);

 private:
  void getSessionInfo();
  void checkUniqueProfileId();
  void processPostLogin();
  void reportOutcome();
  void onDeleteSession();
  // Deletes the installed session, then fails with the pending error.
  void deleteAndFail(const ErrorDetails& pending);
  void fail(const ErrorDetails& error);

  Facade& m_facade;
  AuthenticationClient& m_client;
  PlayerCredentialsPtr m_credentials;
  SessionInfo m_sessionInfo;
  uint64_t m_sessionGeneration = 0;
  AsyncResult<SessionInfo> m_sessionResult;
  SessionResult m_postLoginResult;
  SessionResult m_deleteSessionResult;
  ErrorDetails m_pendingError;
  uint64_t m_startNs;
};

// The login's one request: POST {"genomeId": application id} to the
// sessions resource with the credentials' Authorization; the answer read
// into the result's session record.
class JobGetSessionInfo : public JobSequence<SessionInfo> {
 public:
  JobGetSessionInfo(const AsyncResult<SessionInfo>& result, Facade& facade, const PlayerCredentialsPtr& credentials);

 private:
  void createSession();
  void reportOutcome();

  Facade& m_facade;
  String m_url;
  PlayerCredentialsPtr m_credentials;
  HttpResponseResult m_call;
  uint64_t m_startNs;
};

// After the session exists: fetches the configuration; on success installs
// it, starts the session extension and the event session, and starts the
// account repair when the session reports issues.
class JobPostLogin : public JobSequence<NoValue> {
 public:
  JobPostLogin(const SessionResult& result, Facade& facade);

 private:
  void retrieveConfig();
  void reportOutcome();

  Facade& m_facade;
  AsyncResult<ConfigInfo> m_configResult;
};

// Extends the session at 80 % of its remaining lifetime (and 10 ms), then
// every such period after a success; after a failure it tries again after
// 10 %, then 5 %, and gives up after the third failure in a row
// (SessionExtensionFailed, 256).
class JobExtendSessionPeriodic : public JobSequence<NoValue> {
 public:
  static constexpr uint32_t kMaximumFailures = 3;

  JobExtendSessionPeriodic(const SessionResult& result, Facade& facade, uint64_t remainingLifetimeMs);

  uint64_t getPeriodMs(uint32_t index) const { return m_periodsMs[index]; }

 private:
  void tryExtendSession();
  void reportOutcome();
  void waitFor(uint64_t milliseconds);

  Facade& m_facade;
  uint64_t m_periodsMs[kMaximumFailures];
  uint32_t m_periodIndex = 0;
  SessionResult m_attempt;
};

// One extension: PUT "{}" to the sessions resource; the answer replaces
// the session record unless the session was deleted or replaced meanwhile.
class JobExtendSession : public JobSequence<NoValue> {
 public:
  JobExtendSession(const SessionResult& result, Facade& facade);

 private:
  void sendRequest();
  void reportOutcome();

  Facade& m_facade;
  HttpResponseResult m_call;
  PlayerCredentialsPtr m_credentials;
  int32_t m_initializeUserResult = 2;
  uint64_t m_sessionGeneration = 0;
};

// The logout: the DELETE is built at once with the session's ticket, the
// pending events are sent, the local session is dropped; once the events
// went out the event session ends and the DELETE is sent.
class JobDeleteSession : public JobSequence<NoValue> {
 public:
  JobDeleteSession(const SessionResult& result, Facade& facade);

 private:
  void deleteSession();
  void sendDelete();
  void reportOutcome();

  Facade& m_facade;
  HttpRequest m_request;
  bool m_hasUrl = false;
  HttpResponseResult m_call;
  AsyncResultBase m_eventsFlush;
};

}  // namespace qelservices
