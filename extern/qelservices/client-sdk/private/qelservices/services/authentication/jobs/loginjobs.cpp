/*
 * Carries a login through as a chain of job steps. JobLogin has JobGetSessionInfo post the
 * credentials and parse the session, stores that session in the AuthenticationClient, looks for a
 * logout or a different player, and then has JobPostLogin fetch and install the configuration.
 * When the new session must be given up, deleteAndFail() waits for its deletion before the first
 * error is reported. Success and failure both call endLogin() before complete(). The generation
 * noted after storing the session tells the last step whether it is still the current one.
 */
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/services/authentication/jobs/sessionjobs.h"
#include "qelservices/services/authentication/sessionerrorhandler.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/http/httprequestlog.h"
#include "qelservices/services/user/userclient.h"

namespace qelservices {

namespace {

constexpr uint64_t kLoginFirstStepDelayMs = 10;

// The clock value is in nanoseconds: a difference of 2,500,000 gives 2500 us.
uint64_t elapsedUs(uint64_t startNs) { return (getSteadyTimeNow() - startNs) / 1000u; }

}  // namespace

// The login.

JobLogin::JobLogin(const SessionResult& result, Facade& facade, const PlayerCredentials& credentials)
    : JobSequence<NoValue>(result),
      m_facade(facade),
      m_client(*facade.getAuthenticationClient()),
      m_credentials(new PlayerCredentials(credentials)),
      m_sessionResult(String("JobLogin/JobGetSessionInfo")),
      m_postLoginResult(String("JobLogin/JobPostLogin")),
      m_deleteSessionResult(String("JobLogin/JobDeleteSession")),
      m_pendingError(-1, "N/A"),
      m_startNs(getSteadyTimeNow()) {
  logLine(LogLevel_Info, LogCategory_Authentication,
          [this](LogStream& s) { s << "Beginning login with " << *m_credentials; });
  // The constructor only sets the first step, so a login refused by the job manager has sent no
  // request.
  setStepAfter(kLoginFirstStepDelayMs, &JobLogin::getSessionInfo, "JobLogin::getSessionInfo");
}

void JobLogin::getSessionInfo() {
  m_sessionResult.startTask(SmartPointer<Job>(new JobGetSessionInfo(m_sessionResult, m_facade, m_credentials)));
  waitAsync(m_sessionResult, &JobLogin::checkUniqueProfileId, "JobLogin::checkUniqueProfileId");
}

// The flag goes before the result, as on success: a caller that sees the
// failure and logs in again at once must not be refused with 278.
void JobLogin::fail(const ErrorDetails& error) {
  m_client.endLogin(nullptr, String());
  complete(error.m_code, error.m_message);
}

void JobLogin::checkUniqueProfileId() {
  if (!m_sessionResult.hasSucceeded()) {
    const ErrorDetails error = m_sessionResult.getError();
    logAuthentication(LogLevel_Error, String("Session creation failed for the following reason: '") +
                                          AsyncResultBase::errorToString(error) + "'");
    // Drops whatever session the client still holds, raises its generation and posts the deletion
    // to the listeners.
    m_client.resetSession();
    fail(error);
    return;
  }
  m_sessionInfo = *m_sessionResult.getValue();
  m_client.setSessionInfo(m_sessionInfo);
  // Must be read after setSessionInfo(), which raises it, and before the post-login operations
  // start. reportOutcome() compares against it to notice a logout in between.
  m_sessionGeneration = m_client.getSessionGeneration();
  // Asked only after the session is stored. A logout before that point found no valid session and
  // left its request for this step; a logout after it finds the session and deletes it itself.
  if (m_client.takeLogoutRequested()) {
    const char* text = "A logout was asked while the session was being created. The new session is deleted.";
    logAuthentication(LogLevel_Warning, String(text));
    deleteAndFail(ErrorDetails(kErrorLogoutDuringLogin, text));
    return;
  }
  const String bound = m_client.getBoundProfileId();
  // An empty bound id means no login has succeeded on this facade yet, so any player is accepted.
  // This also catches a different player when beginLogin() had no address to compare.
  if (!bound.isEmpty() && !equalsNoCase(bound.view(), m_sessionInfo.m_profileId.view())) {
    const char* text =
        "The profileId retrieved does not match the player binded to the current facade. Instantiate another facade "
        "to create a session with a new player";
    logAuthentication(LogLevel_Error, String(text));
    deleteAndFail(ErrorDetails(AuthenticationClient::kErrorCredentialsMismatch, text));
    return;
  }
  setStep(&JobLogin::processPostLogin, "JobLogin::processPostLogin");
}

void JobLogin::deleteAndFail(const ErrorDetails& pending) {
  // The cause is kept across the wait, so onDeleteSession() can report it instead of the outcome
  // of the deletion.
  m_pendingError = pending;
  m_deleteSessionResult = m_client.deleteSession();
  // If the session is not valid, deleteSession() returns a result that is already complete; the
  // chain still goes on through onDeleteSession(), which clears the login flag.
  waitAsync(m_deleteSessionResult, &JobLogin::onDeleteSession, "JobLogin::onDeleteSession");
}

void JobLogin::processPostLogin() {
  logAuthentication(LogLevel_Debug, String("Start mandatory operations to complete the session creation"));
  m_postLoginResult.startTask(SmartPointer<Job>(new JobPostLogin(m_postLoginResult, m_facade)));
  waitAsync(m_postLoginResult, &JobLogin::reportOutcome, "JobLogin::reportOutcome");
}

void JobLogin::reportOutcome() {
  // This test comes before the post-login result is looked at. If the session is gone, even a
  // successful post-login must end as a failure, and deleteAndFail() would have nothing of this
  // login left to delete.
  if (m_client.getSessionGeneration() != m_sessionGeneration) {
    // A logout (or a reset) took the session while the post-login
    // operations ran: it was deleted already, and the login did not end
    // with a session, whatever those operations made of it.
    const char* text = "The session was deleted while its creation was being completed.";
    logAuthentication(LogLevel_Warning, String(text));
    fail(ErrorDetails(kErrorLogoutDuringLogin, text));
    return;
  }
  if (!m_postLoginResult.hasSucceeded()) {
    const ErrorDetails error = m_postLoginResult.getError();
    logAuthentication(LogLevel_Error, String("Mandatory operations during session creation failed : '") +
                                          AsyncResultBase::errorToString(error) + "'");
    // JobPostLogin only reports its failure; the session it leaves behind is deleted from here.
    deleteAndFail(error);
    return;
  }
  // The facade is bound to the player only here, so a login that fails at an earlier step leaves
  // it free for another one. The login flag is cleared by the same call, before the caller can see
  // the result.
  m_client.endLogin(m_credentials, m_sessionInfo.m_profileId);
  logLine(LogLevel_Info, LogCategory_Authentication,
          [this](LogStream& s) { s << "Terminating session creation with " << m_sessionInfo; });
  complete(0, "OK");
  logLine(LogLevel_Debug, LogCategory_Authentication,
          [this](LogStream& s) { s << "JobLogin succeeded in " << elapsedUs(m_startNs) << " us."; });
}

void JobLogin::onDeleteSession() {
  // A failed deletion is logged and goes no further: the local session is dropped all the same,
  // and the login still ends with its own error.
  if (!m_deleteSessionResult.hasSucceeded())
    logAuthentication(LogLevel_Error, String("(CreateSession) Deleting session failed for following reason: ") +
                                          m_deleteSessionResult.getError().m_message);
  m_client.resetSession();
  // Read after the reset, so it no longer shows the environment of the deleted session but the one
  // getEnvironment() falls back to.
  logAuthentication(LogLevel_Always, String("After failure during session creation, environment is set to : ") +
                                         getEnvironmentName(static_cast<uint32_t>(m_client.getEnvironment())));
  fail(m_pendingError);
}

// The session request.

JobGetSessionInfo::JobGetSessionInfo(const AsyncResult<SessionInfo>& result, Facade& facade,
                                     const PlayerCredentialsPtr& credentials)
    : JobSequence<SessionInfo>(result),
      m_facade(facade),
      m_credentials(credentials),
      m_call(String("JobGetSessionInfo/queryPOST")),
      m_startNs(getSteadyTimeNow()) {
  // On a first login the configuration has not been fetched yet, since JobPostLogin asks for it
  // later, so the URL comes from the hardcoded resources. Without a configuration client it stays
  // empty, and createSession() then ends the job with an error.
  if (ConfigurationClient* configuration = facade.getConfigurationClient())
    m_url = configuration->getHardcodedResourceUrl(String(GatewayResourceKey::sessions), 2);
  setStep(&JobGetSessionInfo::createSession, "JobGetSessionInfo::createSession");
}

void JobGetSessionInfo::createSession() {
  constexpr const char* kInvalidInput = "Login failed because of invalid input arguments.";
  InstancesManager* manager = InstancesManager::getInstanceNoCheck();
  HttpClient* http = m_facade.getHttpClient();
  if (!check(manager != nullptr, "instancesManager != NULL", "InstancesManager is not created.") || http == nullptr) {
    complete(AuthenticationClient::kErrorSession, kInvalidInput);
    return;
  }
  JsonWriter body;
  body["genomeId"] = manager->getApplicationId();
  HttpRequest request;
  request.m_method = HttpMethod::POST;
  addDefaultHeaders(request.m_headers, m_facade);
  request.m_headers.set("Qel-RequestedPlatformType", String("corvix"));
  // Fills in both the headers and the body, so it has to run before the body is rendered to text
  // below. If it refuses the credentials, nothing is sent.
  if (!LoginHelper::addCredentialsAuthorization(*m_credentials, request.m_headers, body)) {
    complete(AuthenticationClient::kErrorSession, kInvalidInput);
    return;
  }
  if (m_url.isEmpty()) {
    logAuthentication(LogLevel_Error, String("The sessions resource has no usable URL."));
    complete(AuthenticationClient::kErrorSession, kInvalidInput);
    return;
  }
  request.m_url = URLInfo(m_url);
  request.m_body = HttpEntityPtr(new HttpBinaryEntity(body.getJson().renderText()));
  logRequest(request, LogCategory_Authentication, "JobLogin::performLogin");
  m_call = http->sendRequest(request);
  // The call is stored in m_call first because reportOutcome() reads the response from there.
  waitAsyncRest(m_call, &JobGetSessionInfo::reportOutcome, "JobGetSessionInfo::reportOutcome",
                describeRequest(request), std::make_unique<SessionErrorHandler>());
}

void JobGetSessionInfo::reportOutcome() {
  // A call without a response value gives parseJson() an empty text to judge instead of a null
  // pointer to follow.
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  // Built from the credentials of this login, which setSessionInfo() later checks for when
  // JobLogin stores the session.
  SessionInfo session(m_credentials);
  if (!session.parseJson(Json(body))) {
    // The answer may hold the ticket: only its redacted form is shown.
    const String text = String("Failed to parse profile/sessions response. JSON: ") + redactJsonSecrets(body);
    logAuthentication(LogLevel_Error, text);
    complete(7, text);
    return;
  }
  logLine(LogLevel_Debug, LogCategory_Authentication,
          [this](LogStream& s) { s << "JobGetSessionInfo succeeded in " << elapsedUs(m_startNs) << " us."; });
  *getAsyncResult().getValue() = session;
  // Comes after the value is written, because JobLogin reads it as soon as this result has
  // succeeded.
  complete(0, "OK");
}

// The post-login operations.

JobPostLogin::JobPostLogin(const SessionResult& result, Facade& facade)
    : JobSequence<NoValue>(result), m_facade(facade), m_configResult(String("JobPostLogin/JobRequestConfiguration")) {
  setStep(&JobPostLogin::retrieveConfig, "JobPostLogin::retrieveConfig");
}

void JobPostLogin::retrieveConfig() {
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  ConfigurationClient* configuration = m_facade.getConfigurationClient();
  // Either client may be missing from the facade. Ending the job with an error lets JobLogin
  // delete the session instead of waiting for an answer.
  if (authentication == nullptr || configuration == nullptr) {
    complete(ConfigurationClient::kErrorConfiguration, "The facade cannot send requests any more.");
    return;
  }
  // The session is already stored at this point, so a valid one decides the environment shown
  // here.
  logAuthentication(LogLevel_Always, String("After negotiation with server, environment is now set to ") +
                                         getEnvironmentName(static_cast<uint32_t>(authentication->getEnvironment())));
  m_configResult = configuration->requestConfig();
  waitAsync(m_configResult, &JobPostLogin::reportOutcome, "JobPostLogin::reportOutcome");
}

void JobPostLogin::reportOutcome() {
  if (!m_configResult.hasSucceeded()) {
    const ErrorDetails error = m_configResult.getError();
    logAuthentication(LogLevel_Error, String("PostLogin failed while fetching the config for the following reason: '") +
                                          error.m_message +
                                          "'. Perform a delete session now. User shall retry to login later.");
    // No deletion happens in this job: the error goes to JobLogin::reportOutcome(), which deletes
    // the session and reports this code and message.
    complete(error.m_code, error.m_message);
    return;
  }
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  ConfigurationClient* configuration = m_facade.getConfigurationClient();
  // The configuration goes in before startSessionExtension(), which reads the feature switches to
  // decide whether an extension job is started at all.
  configuration->install(*m_configResult.getValue());
  authentication->startSessionExtension();
  if (EventFacadeClient* events = m_facade.getEventClient()) events->startEventSession();
  logAuthentication(LogLevel_Info, String("Terminating post login operations."));
  // Completed before the account issues are looked at, so trying to fix them neither delays the
  // login nor changes its outcome.
  complete(0, "OK");
  // Works on a copy that may be empty, as a logout can have removed the session since the
  // configuration arrived.
  const std::optional<SessionInfo> session = authentication->getSessionInfo();
  if (session && session->isValid() && !session->m_accountIssues.empty())
    if (UserClient* users = m_facade.getUserClient()) users->tryFixAccountIssues();
}

}  // namespace qelservices
