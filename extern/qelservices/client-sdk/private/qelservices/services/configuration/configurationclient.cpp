/*
 * Fetches the online configuration with an asynchronous job and answers lookups from the document
 * held by the store. requestConfig starts a JobRequestConfig: its first step builds the URL from a
 * built-in resource name and sends the GET, its second parses the body, compares it with the
 * session and places the document in the async result. The job does not install that document, so
 * the getters keep reading the one already held until install is called. A session is optional
 * when sending but required once the answer has been parsed.
 */
#include "qelservices/services/configuration/configurationclient.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/http/httprequestlog.h"

namespace qelservices {

namespace {

// Follows the getter's name directly, hence the leading colon.
constexpr const char* kNotReadyMessage =
    ": Trying to access configuration before it is ready. You must wait for CreateSession AsyncResult to return "
    "success.";
constexpr const char* kJobFirstStepName = "JobRequestConfig::requestConfig";
constexpr const char* kJobAnswerStepName = "JobRequestConfig::processRequest";

bool sameIgnoringCase(const String& left, const String& right) { return left.toUpper() == right.toUpper(); }

// The value of the key, or empty with the Warning line of the prefix.
String lookUpText(const TextMap<String>& map, const String& key, const char* missingLine) {
  const auto found = map.find(key);
  if (found != map.end()) return found->second;
  logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) { s << missingLine << key; });
  return String();
}

// Falls back to 9 when there is no authentication client, so a URL can still be built without one.
int32_t environmentOf(Facade& facade) {
  AuthenticationClient* authentication = facade.getAuthenticationClient();
  return authentication != nullptr ? authentication->getEnvironment() : 9;
}

}  // namespace

// The store starts with the built-in document for this host, which lets getHardcodedResourceUrl
// work before the first fetch. The ready flag is set by install, not here.
ConfigurationClient::ConfigurationClient(Facade& facade, const String& applicationId, const String& servicesHost)
    : ConfigurationStore(ConfigInfo(servicesHost)), m_facade(facade), m_applicationId(applicationId) {
  logText(LogLevel_Debug, LogCategory_Configuration, "ConfigurationClient construction.");
}

ConfigurationClient::~ConfigurationClient() {
  logText(LogLevel_Debug, LogCategory_Configuration, "ConfigurationClient destruction.");
}

AsyncResult<ConfigInfo> ConfigurationClient::requestConfig() {
  AsyncResult<ConfigInfo> result(String("ConfigurationClient::requestConfig"));
  // The same result goes to the job, which completes it, and to the caller, who waits on it. The
  // job also works through this client, so the client has to outlive it.
  startAsyncJob(m_jobManager, result, SmartPointer<Job>(new JobRequestConfig(result, *this)));
  return result;
}

// Reports use before install through check. The getters do not test the returned bool, so when
// check returns they carry on and answer from the document held at that moment.
bool ConfigurationClient::checkReady(const char* getterName) {
  if (isReady()) return true;
  const String message = String(getterName) + kNotReadyMessage;
  check(false, "m_configReady", message.getUtf8());
  return false;
}

uint32_t ConfigurationClient::getFeatureSwitch() {
  checkReady("getFeatureSwitch");
  // This is the raw mask. A bit set here does not mean the feature is on, because isEnabled also
  // requires the FeatureSwitch_Everything bit.
  return getFeatureSwitches().getMask();
}

String ConfigurationClient::getPlatformConfig(const String& key) {
  checkReady("getPlatformConfig");
  // The temporary shared pointer lives until the end of this statement, so the map stays valid
  // during the lookup even if install swaps the document meanwhile. The value comes back as a
  // String of its own.
  return lookUpText(getDocument()->m_platformConfigs, key, "Platform configuration not found: ");
}

String ConfigurationClient::getResourceUrl(const String& name, uint32_t version) {
  checkReady("getResourceUrl");
  return buildResourceUrl(name, version);
}

String ConfigurationClient::getCorvixServicesUrl(const String& name) {
  checkReady("getCorvixServicesUrl");
  return lookUpText(getDocument()->m_corvixServices, name, "CorvixServices not found: ");
}

String ConfigurationClient::getHardcodedResourceUrl(const String& name, uint32_t version) {
  // Skips checkReady on purpose of use: these names are seeded by the ConfigInfo constructor and
  // resolve before a fetch. Other names are reported by check, "profiles/external" among them
  // although it is seeded as well.
  const bool hardcoded =
      sameIgnoringCase(name, GatewayResourceKey::users) || sameIgnoringCase(name, GatewayResourceKey::applications) ||
      sameIgnoringCase(name, GatewayResourceKey::policies) || sameIgnoringCase(name, GatewayResourceKey::sessions);
  check(hardcoded,
        "key.isEqualCaseInsensitive(GatewayResourceKey::users) || "
        "key.isEqualCaseInsensitive(GatewayResourceKey::applications) || "
        "key.isEqualCaseInsensitive(GatewayResourceKey::policies) || "
        "key.isEqualCaseInsensitive(GatewayResourceKey::sessions)",
        "Trying to get a resource that is not hardcoded before the configuration has been fetched");
  return buildResourceUrl(name, version);
}

String ConfigurationClient::buildResourceUrl(const String& name, uint32_t version) {
  return ConfigurationHelper::buildResourceUrl(*getDocument(), name, static_cast<uint32_t>(environmentOf(m_facade)),
                                               version);
}

// The fetch job.

JobRequestConfig::JobRequestConfig(const AsyncResult<ConfigInfo>& result, ConfigurationClient& client)
    : JobSequence<ConfigInfo>(result),
      m_client(client),
      m_call(String("JobRequestConfig/queryGET")),
      m_createdUs(getSteadyTimeNow() / 1000u) {
  // Only the first step is set here; requestConfig names processRequest as the next one once the
  // request has been sent.
  setStepFunction(static_cast<StepFunction>(&JobRequestConfig::requestConfig), kJobFirstStepName);
}

void JobRequestConfig::requestConfig() {
  Facade& facade = m_client.getFacade();
  AuthenticationClient* authentication = facade.getAuthenticationClient();
  HttpClient* http = facade.getHttpClient();
  // Both pointers are used below without another test, so the job has to end here if either is
  // null.
  if (authentication == nullptr || http == nullptr) {
    complete(ConfigurationClient::kErrorConfiguration, "The facade cannot send requests any more.");
    return;
  }
  // Only the built-in resource names are sure to exist before a fetch.
  const String url = m_client.getHardcodedResourceUrl(GatewayResourceKey::applications, 1);
  // The session may be absent, in which case the request carries no ticket. The pointer passed
  // below refers to this local optional and is needed only while the request is built.
  const std::optional<SessionInfo> session = authentication->getSessionInfo();
  const HttpRequest request = buildConfigurationRequest(url, m_client.getApplicationId(), facade.buildRequestHeaders(),
                                                        session ? &*session : nullptr);
  // An empty URL means the resource was not found or does not use https. buildConfigurationRequest
  // accepts it and leaves m_url unset, so testing after the build is fine as long as nothing is
  // sent.
  if (url.isEmpty()) {
    const char* message = "The configuration resource has no usable URL.";
    logText(LogLevel_Error, LogCategory_Configuration, message);
    complete(ConfigurationClient::kErrorConfiguration, message);
    return;
  }
  logRequest(request, LogCategory_Configuration, "JobRequestConfig");
  // processRequest reads the answer from m_call, so the live call must replace the placeholder
  // from the constructor before the wait is set up.
  m_call = http->sendRequest(request);
  waitAsyncRest(m_call, &JobRequestConfig::processRequest, kJobAnswerStepName, describeRequest(request),
                std::make_unique<RestErrorHandler>(ConfigurationClient::kErrorConfiguration, LogLevel_Error,
                                                   LogCategory_Configuration));
}

void JobRequestConfig::processRequest() {
  // A call without a response is treated as an empty body, which avoids reading through null and
  // leaves the verdict to readConfigurationAnswer.
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  // Starts from the defaults for the manager's host, or for kServicesHostName without a manager,
  // so gateway resources the answer omits keep their built-in templates.
  ConfigInfo document(InstancesManager::getInstanceNoCheck() ? InstancesManager::getInstanceNoCheck()->getServicesHost()
                                                             : String(kServicesHostName));
  const ErrorDetails outcome = readConfigurationAnswer(body, document);
  if (outcome.m_code != 0) {
    complete(outcome.m_code, outcome.m_message);
    return;
  }
  logLine(LogLevel_Debug, LogCategory_Configuration,
          [&](LogStream& s) { s << "JobRequestConfig JSON Content:\n" << Json(body).renderText(); });
  AuthenticationClient* authentication = m_client.getFacade().getAuthenticationClient();
  // Fetched again rather than kept from the first step, since the client or its session may have
  // gone while the request was pending.
  const std::optional<SessionInfo> session =
      authentication != nullptr ? authentication->getSessionInfo() : std::optional<SessionInfo>();
  if (!session) {
    complete(ConfigurationClient::kErrorConfiguration, "Invalid SessionInfo");
    return;
  }
  // A mismatch with the session is reported but does not fail the fetch. The document is copied
  // into the result before complete, because a waiting caller may read the value as soon as the
  // result is finished.
  checkAgainstSession(document, *session);
  *getAsyncResult().getValue() = document;
  complete(0, "OK");
  // Both readings are divided by 1000 before subtracting: 5000000 and 2000000 give 5000 - 2000 =
  // 3000. Counting starts when the job is constructed, so any wait before its first step is
  // included.
  const uint64_t elapsedUs = getSteadyTimeNow() / 1000u - m_createdUs;
  logLine(LogLevel_Debug, LogCategory_Authentication,
          [&](LogStream& s) { s << "JobRequestConfig succeeded in " << elapsedUs << " us."; });
}

void JobRequestConfig::checkAgainstSession(const ConfigInfo& document, const SessionInfo& session) {
  const auto platform = document.m_platformConfigs.find(String("platform"));
  // The order matters: check yields false for a missing key, and the && then keeps
  // platform->second from being read through end().
  if (check(platform != document.m_platformConfigs.end(), "false",
            "Platform key not found, SDK is not sync with server") &&
      !sameIgnoringCase(platform->second, String("PC"))) {
    logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) {
      s << "The provided applicationId is defined for a " << platform->second << " platform. This is a "
        << "PC" << " SDK. Some services might not work.";
    });
  }
  const auto space = document.m_platformConfigs.find(String("spaceId"));
  if (!check(space != document.m_platformConfigs.end(), "false", "Space Id key not found, SDK is not sync with server"))
    return;
  // An empty spaceId stands for the nil GUID, so it agrees with a session whose space id is nil
  // and is reported as a difference for any other.
  const String configured = space->second.isEmpty() ? String(Guid::kNil) : space->second;
  if (!space->second.isEmpty()) Guid::isValid(space->second, true);
  if (!sameIgnoringCase(configured, session.m_spaceId)) {
    logLine(LogLevel_Warning, LogCategory_Configuration, [&](LogStream& s) {
      s << "The SDK is using a space different from the default one "
        << "for this application. It is using the spaceId found in the configuration (" << configured
        << ") instead of the spaceId received at login (" << session.m_spaceId << ").";
    });
  }
}

}  // namespace qelservices
