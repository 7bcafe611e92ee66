/*
 * Requests the list of actions for a space and turns the JSON answer into ActionInfo entries whose
 * image URLs carry the configured base. CorvixWinClient settles the space id and starts a
 * JobRequestActions. The job's first step checks the feature switch, validates the ids, builds the
 * URL and sends the GET; its second reads the body, fills the list inside the async result and
 * completes it. Where a step gives up early it completes the result with an error code first, so
 * the caller is not left waiting.
 */
#include "qelservices/services/corvixWin/corvixwinclient.h"

#include "qelservices/core/http/urlinfo.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/authentication/servicerequirements.h"
#include "qelservices/services/configuration/configurationclient.h"
#include "qelservices/services/corvixWin/corvixwinerrorhandler.h"
#include "qelservices/services/http/httprequestlog.h"

namespace qelservices {

namespace {

// The service does not know the player's age; it is sent as an adult's.
constexpr int32_t kHardcodedAge = 21;
constexpr uint64_t kActionsFirstStepDelayMs = 10;

void logCorvixWin(LogLevel level, const String& text) {
  logLine(level, LogCategory_CorvixWin, [&](LogStream& s) { s << text; });
}

}  // namespace

// Gathers the mandatory members as bits, id 0x1, name 0x2, description 0x4 and value 0x8, and
// succeeds only at 0xF. A "value" sent as a string leaves 0x7, so the action is refused and the
// log names value. isCompleted and images are optional. On false the action may be partly filled
// and should be dropped.
bool parseActionInfo(ActionInfo& action, const Json& object, const String& movieBaseUrl) {
  uint32_t found = 0;
  for (const Json& item : object.getItems()) {
    const String key = item.getKeyName();
    const JsonType type = item.getType();
    if (type == JsonType_String && key == "id") {
      action.m_id = item.getValueString();
      found |= 0x1;
    } else if (type == JsonType_String && key == "name") {
      action.m_name = item.getValueString();
      found |= 0x2;
    } else if (type == JsonType_String && key == "description") {
      action.m_description = item.getValueString();
      found |= 0x4;
    } else if (type == JsonType_Number && key == "value") {
      action.m_value = item.getValueInteger();
      found |= 0x8;
    } else if ((type == JsonType_True || type == JsonType_False) && key == "isCompleted") {
      action.m_completed = type == JsonType_True;
    } else if (type == JsonType_Array && key == "images") {
      for (const Json& element : item.getItems()) {
        const Json imageType = element["type"];
        const Json url = element["url"];
        // An image lacking a string type or url is left out without failing the action.
        if (imageType.getType() != JsonType_String || url.getType() != JsonType_String) continue;
        // The two parts are joined as they are, so a slash between them must come from one of
        // them. With an empty base the URL stays as received.
        action.m_images.push_back(ActionImage{imageType.getValueString(), movieBaseUrl + url.getValueString()});
      }
    }
  }
  if (found == 0xF) return true;
  logLine(LogLevel_Error, LogCategory_CorvixWin, [&](LogStream& s) {
    s << "ActionInfo: Could not find the following JSON member(s): ";
    // The order must match the bits set above: found 0x5 lacks bits 1 and 3, which prints "name,
    // value, ".
    const char* names[] = {"id", "name", "description", "value"};
    for (uint32_t bit = 0; bit < 4; ++bit)
      if ((found & (1u << bit)) == 0) s << names[bit] << ", ";
    s << " from: " << object.renderText();
  });
  return false;
}

CorvixWinClient::CorvixWinClient(Facade& facade) : m_facade(facade) {}

AsyncResult<ActionInfoList> CorvixWinClient::requestActions(const String& spaceId) {
  AsyncResult<ActionInfoList> result(String("CorvixWinClient::requestActions"));
  validateServiceRequirements(m_facade, result);
  // The requirements check can complete the result itself. The caller then gets that outcome and
  // no job is started.
  if (result.isComplete()) return result;
  String space = spaceId;
  // An empty id means the space from the configuration. If that is missing too, space stays empty
  // and is left for the GUID test in buildUrl to judge.
  if (space.isEmpty()) {
    ConfigurationClient* configuration = m_facade.getConfigurationClient();
    if (configuration != nullptr) space = configuration->getPlatformConfig(String("spaceId"));
  }
  startAsyncJob(m_jobManager, result, SmartPointer<Job>(new JobRequestActions(result, m_facade, space)));
  return result;
}

JobRequestActions::JobRequestActions(const AsyncResult<ActionInfoList>& result, Facade& facade, const String& spaceId)
    : JobSequence<ActionInfoList>(result),
      m_facade(facade),
      m_spaceId(spaceId),
      m_call(String("JobRequestActions/queryGET")) {
  // The step is only scheduled here, so the switch, the session and the URL are examined when it
  // runs, not when the job is created.
  setStepAfter(kActionsFirstStepDelayMs, &JobRequestActions::requestActions, "JobRequestActions::requestActions");
}

// Fails in two ways. A missing or invalid session fills error with its own code; the other
// failures return an empty string and leave error at 0, which requestActions reports as invalid
// parameters. The caller must therefore test error before the URL.
String JobRequestActions::buildUrl(ErrorDetails& error) {
  // Both ids go into the URL: only the GUID form is let through.
  if (!Guid::isWellFormed(m_spaceId)) {
    logCorvixWin(LogLevel_Error, String("spaceId '") + m_spaceId + "' is invalid. Cannot request actions.");
    return String();
  }
  AuthenticationClient* authentication = m_facade.getAuthenticationClient();
  const std::optional<SessionInfo> session =
      authentication != nullptr ? authentication->getSessionInfo() : std::nullopt;
  if (!session || !session->isValid()) {
    const char* text = "No valid session information. Cannot retrieve profiles actions";
    logCorvixWin(LogLevel_Error, String(text));
    error = ErrorDetails(kErrorNoSession, "Session to QelServices is not created");
    return String();
  }
  if (!Guid::isWellFormed(session->m_profileId)) {
    logCorvixWin(LogLevel_Error, String("The session's profile id is invalid. Cannot request actions."));
    return String();
  }
  const String base = m_facade.getResourceUrl(String("profiles/actions"), 1);
  if (base.isEmpty()) return String();
  logLine(LogLevel_Warning, LogCategory_CorvixWin,
          [](LogStream& s) { s << "Age is currently hardcoded to " << kHardcodedAge; });
  InstancesManager* manager = InstancesManager::getInstanceNoCheck();
  // Without a manager the locale is empty and the query ends in a bare "locale=".
  const String locale = manager != nullptr ? manager->getLocaleCode() : String();
  // With locale "fr" the query is "?age=21&spaceId=" plus the space id, then
  // "&limit=100&locale=fr". It begins with "?", so the base must not carry a query of its own.
  const String query = String::format("?age=%d", kHardcodedAge) + "&spaceId=" + encodeQueryValue(m_spaceId) +
                       "&limit=100&locale=" + encodeQueryValue(locale);
  return (base + query).replaceFirst(String("{profileId}"), session->m_profileId);
}

void JobRequestActions::requestActions() {
  // The switch can stop the request only once the store is ready. With no store, or before a
  // configuration is installed, the request goes ahead.
  if (ConfigurationStore* store = m_facade.getConfigurationStore();
      store != nullptr && store->isReady() && !store->getFeatureSwitches().isEnabled(FeatureSwitch_CorvixWinActions)) {
    const String text = String("CorvixWinActions") + " feature/service shut down by feature switch. Skipping the request.";
    logCorvixWin(LogLevel_Warning, text);
    complete(2, text);
    return;
  }
  ErrorDetails error(0, "OK");
  const String url = buildUrl(error);
  if (error.m_code != 0) {
    complete(error.m_code, error.m_message);
    return;
  }
  HttpClient* http = m_facade.getHttpClient();
  if (url.isEmpty() || http == nullptr) {
    const char* text = "Cannot request actions with given parameters";
    logCorvixWin(LogLevel_Error, String(text));
    complete(kCorvixWinErrorInvalidParameters, text);
    return;
  }
  HttpRequest request;
  request.m_method = HttpMethod::GET;
  request.m_url = URLInfo(url);
  request.m_headers = m_facade.buildRequestHeaders();
  logRequest(request, LogCategory_CorvixWin, "JobRequestActions");
  // onHttpResponse takes the body from m_call, so the live call has to be stored before the wait
  // is set up.
  m_call = http->sendRequest(request);
  waitAsyncRest(m_call, &JobRequestActions::onHttpResponse, "JobRequestActions::onHttpResponse",
                describeRequest(request), std::make_unique<CorvixWinErrorHandler>());
}

void JobRequestActions::onHttpResponse() {
  // A call without a response gives an empty body instead of a read through null.
  const String body = m_call.getValue() ? m_call.getValue()->getBodyText() : String();
  const Json document(body);
  if (document.getType() != JsonType_Object) {
    logCorvixWin(LogLevel_Error, String("Request action failed. Invalid JSON in response's body: ") + body);
    complete(7, "Request action failed. Invalid JSON in response's body.");
    return;
  }
  logLine(LogLevel_Debug, LogCategory_CorvixWin, [&](LogStream& s) { s << document.renderText(); });
  const Json actions = document["actions"];
  // An empty array passes this test and completes with success and an empty list.
  if (actions.getType() != JsonType_Array) {
    logCorvixWin(LogLevel_Error,
                 String("Request action failed. The 'actions' field is not a valid JSON in response's body: ") + body);
    complete(7, "Request action failed. The 'actions' field is not a valid JSON in response's body.");
    return;
  }
  // Stays empty without a configuration client, in which case the image URLs are kept without a
  // base.
  String movieBaseUrl;
  if (ConfigurationClient* configuration = m_facade.getConfigurationClient())
    movieBaseUrl = configuration->getCorvixServicesUrl(String("MovieBaseUrl"));
  // Refers to the value inside the async result, so every entry must be added before complete
  // hands the list to the caller.
  ActionInfoList& list = *getAsyncResult().getValue();
  for (const Json& element : actions.getItems()) {
    // A new object for each element keeps a partly read action from leaking into the next one; a
    // bad element costs only itself.
    ActionInfo action;
    if (parseActionInfo(action, element, movieBaseUrl)) {
      list.push_back(action);
      continue;
    }
    logLine(LogLevel_Warning, LogCategory_CorvixWin,
            [&](LogStream& s) { s << "Unexpected JSON format. Ignoring ActionInfo: " << element.renderText(); });
  }
  complete(0, "OK");
}

}  // namespace qelservices
