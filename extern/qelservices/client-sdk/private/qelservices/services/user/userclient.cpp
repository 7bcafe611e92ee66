/*
 * Repairs missing mandatory data of the logged-in user's account in the background. The client
 * queues one repair at a time and keeps its result. The repair job chains child jobs: it reads the
 * user over HTTP, compares the data with what Windows reports, sends the differences with a PUT,
 * extends the session and then checks again for issues. Each step looks at the result of the one
 * before, and a failed child ends the repair with one common error.
 */
#include "qelservices/services/user/userclient.h"

#include <cstring>

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/authentication/jobs/sessionjobs.h"
#include "qelservices/services/authentication/servicerequirements.h"
#include "qelservices/services/configuration/configurationhelper.h"
#include "qelservices/services/http/httprequestlog.h"
#include "win32/locale.h"

namespace qelservices {

namespace {

// Used for the first step of the jobs here, and again between two steps of the repair.
constexpr uint64_t kUserJobFirstStepDelayMs = 10;
constexpr const char* kRepairFailed =
    "The SDK couldn't automatically fix the account's missing mandatory informations. It must be done manually.";
constexpr const char* kSwitchedOffTail = " feature/service shut down by feature switch. Skipping the request.";

struct UserCodeRow {
  uint32_t m_number;
  const char* m_code;
};

// International dialling number to country code.
constexpr UserCodeRow kRepairCountries[] = {
    {1, "US"},   {2, "CA"},   {7, "RU"},   {27, "ZA"},  {30, "GR"},  {31, "NL"},  {32, "BE"},  {33, "FR"},
    {34, "ES"},  {36, "HU"},  {39, "IT"},  {40, "RO"},  {41, "CH"},  {43, "AT"},  {44, "GB"},  {45, "DK"},
    {46, "SE"},  {47, "NO"},  {48, "PL"},  {49, "DE"},  {51, "PE"},  {52, "MX"},  {54, "AR"},  {55, "BR"},
    {56, "CL"},  {57, "CO"},  {60, "MY"},  {61, "AU"},  {62, "ID"},  {64, "NZ"},  {65, "SG"},  {66, "TH"},
    {81, "JP"},  {82, "KR"},  {86, "CN"},  {90, "TR"},  {91, "IN"},  {351, "PT"}, {352, "LU"}, {353, "IE"},
    {354, "IS"}, {358, "FI"}, {359, "BG"}, {385, "HR"}, {386, "SI"}, {420, "CZ"}, {421, "SK"}, {852, "HK"},
    {886, "TW"}, {961, "LB"}, {965, "KW"}, {966, "SA"}, {968, "OM"}, {972, "IL"}, {973, "BH"}, {974, "QA"},
};

// Primary language number to language code.
constexpr UserCodeRow kRepairLanguages[] = {
    {0x06, "da"}, {0x07, "de"}, {0x09, "en"}, {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x10, "it"}, {0x11, "ja"},
    {0x12, "ko"}, {0x13, "nl"}, {0x14, "no"}, {0x15, "pl"}, {0x16, "pt"}, {0x19, "ru"}, {0x1D, "sv"},
};

// N is deduced from the array, so both tables share this linear search. A number without a row
// gives the empty string, which buildUserInfoUpdate takes as unknown.
template <size_t N>
String codeOf(const UserCodeRow (&table)[N], uint32_t number) {
  for (const UserCodeRow& row : table)
    if (row.m_number == number) return String(row.m_code);
  return String();
}

void logUser(LogLevel level, const String& text) {
  logLine(level, LogCategory_User, [&](LogStream& s) { s << text; });
}

// The feature is off once a configuration is in force that says so;
// before, every feature is asked for.
bool switchedOff(Facade& facade, int32_t feature) {
  ConfigurationStore* store = facade.getConfigurationStore();
  return store != nullptr && store->isReady() && !store->getFeatureSwitches().isEnabled(feature);
}

// The session's user id when the session is valid and the id is a GUID
// fit for a path; the error code and message otherwise.
ErrorDetails ownUserOf(Facade& facade, const char* noSession, const char* noUser, String& userId) {
  AuthenticationClient* authentication = facade.getAuthenticationClient();
  // A missing client is treated like a missing session, so both end in kUserErrorNoSession.
  const std::optional<SessionInfo> session =
      authentication != nullptr ? authentication->getSessionInfo() : std::nullopt;
  if (!session || !session->isValid()) return ErrorDetails(kUserErrorNoSession, noSession);
  if (!Guid::isWellFormed(session->m_userId)) return ErrorDetails(kUserErrorNoUser, noUser);
  // Written only on success; on an error the caller's string stays as it was.
  userId = session->m_userId;
  return ErrorDetails(0, "OK");
}

// True unless the value is two characters long and already in the wanted case. For a country, "FR"
// passes, while "fr" and "FRA" do not; the value is then replaced by the platform's code, not
// converted.
bool needsFix(const String& value, bool upper) {
  return value.getLength() != 2 || value.isEmpty() || !(value == (upper ? value.toUpper() : value.toLower()));
}

}  // namespace

// Sets only the country and the language; the birth date, age and age group keep their defaults.
// Codes missing from the tables come back empty.
UserInfoPlatform readPlatformUserInfo() {
  UserInfoPlatform platform;
  uint32_t country = 0;
  char buffer[sizeof(uint32_t)] = {};
  // With LOCALE_RETURN_NUMBER the call writes a 32-bit number into the buffer instead of text,
  // which is why the buffer has exactly that size. If the call fails, country stays 0, which has
  // no row in the table.
  if (win32::GetLocaleInfoA(win32::LOCALE_USER_DEFAULT, win32::LOCALE_IDEFAULTCOUNTRY | win32::LOCALE_RETURN_NUMBER,
                            buffer, sizeof(buffer)) > 0)
    std::memcpy(&country, buffer, sizeof(country));
  platform.m_country = codeOf(kRepairCountries, country);
  // The low ten bits of the locale id are the primary language; the mask drops the regional part.
  // For example, 0x040C & 0x3FF is 0x0C, which gives "fr".
  platform.m_language = codeOf(kRepairLanguages, win32::GetUserDefaultLCID() & 0x3FFu);
  return platform;
}

// Puts into update only the fields that the account lacks and the platform can supply. Returns
// true if at least one was set, even when another could not be filled; false means there is
// nothing to send.
bool buildUserInfoUpdate(const UserInfoOwn& user, const UserInfoPlatform& platform, UserInfoUpdate& update) {
  bool anything = false;
  // One source is enough, tried from the most to the least precise: birth date, then age, then age
  // group. Later ones are not looked at once one is found.
  if (!isDateSet(user.m_dateOfBirth)) {
    if (isDateSet(platform.m_dateOfBirth)) {
      logUser(LogLevel_Warning, String("User's account birth date is being updated."));
      update.m_dateOfBirth = platform.m_dateOfBirth;
      anything = true;
    } else if (platform.m_age != 0) {
      logUser(LogLevel_Warning, String("User's account age is being updated."));
      update.m_age = platform.m_age;
      anything = true;
    } else if (platform.m_ageGroup != 0) {
      logUser(LogLevel_Warning, String("User's account age group is being be updated."));
      update.m_ageGroup = platform.m_ageGroup;
      anything = true;
    } else {
      logUser(LogLevel_Error, String("Couldn't auto-fix the user's account date of birth/age/age group."));
    }
  }
  if (needsFix(user.m_country, true)) {
    if (!platform.m_country.isEmpty()) {
      logUser(LogLevel_Warning, String("User's account country is being updated."));
      update.m_country = platform.m_country;
      anything = true;
    } else {
      logUser(LogLevel_Error, String("Couldn't auto-fix the user's account country."));
    }
  }
  if (needsFix(user.m_preferredLanguage, false)) {
    if (!platform.m_language.isEmpty()) {
      logUser(LogLevel_Warning, String("User's account language is being updated."));
      update.m_preferredLanguage = platform.m_language;
      anything = true;
    } else {
      logUser(LogLevel_Warning, String("Couldn't auto-fix the user's account language."));
    }
  }
  // Only reported: an unset gender neither goes into the update nor changes the return value.
  if (user.m_gender == UserGender_Unset) logUser(LogLevel_Warning, String("The user's account gender is unset."));
  return anything;
}

// The client.

UserClient::UserClient(Facade& facade) : m_facade(facade), m_jobManager(std::make_unique<JobManager>(2)) {}

UserClient::~UserClient() {
  {
    // The lock covers only the reset of the result and is free again before the job manager goes.
    ScopedLock guard(m_lock);
    m_lastRepair = AsyncResultBase();
  }
  // Cancels a repair still running.
  m_jobManager.reset();
}

// The lock covers both the check and the start, so two callers cannot queue two repairs. A call
// during a repair does nothing; once that one has ended, a new call starts another. The job's
// constructor, which looks for issues, runs here on the calling thread with the lock held.
void UserClient::tryFixAccountIssues() {
  ScopedLock guard(m_lock);
  if (m_lastRepair.isRunning()) return;
  AsyncResult<NoValue> result(String("qelservices::UserClient::tryFixAccountIssues"));
  // Only queues the job: nothing here waits for the worker.
  startAsyncJob(*m_jobManager, result, SmartPointer<Job>(new JobFixAccountIssues(result, m_facade)));
  m_lastRepair = result;
}

// Before the first repair this is a default result that belongs to no job.
AsyncResultBase UserClient::getLastRepairResult() const {
  ScopedLock guard(m_lock);
  return m_lastRepair;
}

namespace {

// The own user's request of the method with its headers, or the error
// that stops it before any traffic: the feature switched off (2), no
// valid session (0x102), no user id fit for a path (0x103), no URL.
ErrorDetails prepareOwnUserRequest(Facade& facade, int32_t feature, const char* featureName, const char* noSession,
                                   const char* noUser, HttpMethod method, HttpRequest& request) {
  // Tested before the session, so a switched-off feature reports 2 even when nobody is logged in.
  if (switchedOff(facade, feature)) {
    const String text = String(featureName) + kSwitchedOffTail;
    logUser(LogLevel_Warning, text);
    return ErrorDetails(2, text);
  }
  String userId;
  const ErrorDetails user = ownUserOf(facade, noSession, noUser, userId);
  if (user.m_code != 0) return user;
  // The client is tested here as well, so callers may use getHttpClient() without a check of their
  // own after code 0. The request is filled only once every test has passed.
  const String base = facade.getResourceUrl(String("users"), 2);
  if (base.isEmpty() || facade.getHttpClient() == nullptr)
    return ErrorDetails(kUserErrorRepairFailed, "The users resource has no usable URL.");
  request.m_method = method;
  request.m_url = URLInfo(base + "/" + userId);
  request.m_headers = facade.buildRequestHeaders();
  return ErrorDetails(0, "OK");
}

// Makes a new handler for each request, since its ownership moves into the wait.
std::unique_ptr<RestErrorHandler> userErrorHandler() {
  return std::make_unique<RestErrorHandler>(kUserErrorRepairFailed, LogLevel_Error, LogCategory_User);
}

}  // namespace

// The own user's GET.

JobRequestOwnUserInfo::JobRequestOwnUserInfo(const AsyncResult<UserInfoOwn>& result, Facade& facade)
    : JobSequence<UserInfoOwn>(result), m_facade(facade), m_call(String("JobRequestOwnUserInfo/queryGET")) {
  setStepAfter(kUserJobFirstStepDelayMs, &JobRequestOwnUserInfo::sendRequest, "JobRequestOwnUserInfo::sendRequest");
}

// Nothing is sent if the preparation fails; its code and message become the job's own outcome.
void JobRequestOwnUserInfo::sendRequest() {
  HttpRequest request;
  const ErrorDetails stop = prepareOwnUserRequest(
      m_facade, FeatureSwitch_Users, "Users", "Perform a login before calling this function",
      "The currently logged in player has no user account linked to his profile", HttpMethod::GET, request);
  if (stop.m_code != 0) {
    complete(stop.m_code, stop.m_message);
    return;
  }
  logRequest(request, LogCategory_User, "JobRequestOwnUserInfo");
  m_call = m_facade.getHttpClient()->sendRequest(request);
  waitAsyncRest(m_call, &JobRequestOwnUserInfo::onHttpResponse, "JobRequestOwnUserInfo::onHttpResponse",
                describeRequest(request), userErrorHandler());
}

void JobRequestOwnUserInfo::onHttpResponse() {
  constexpr const char* kInvalidJson = "Invalid Json returned by server";
  // A missing response is read as an empty text, which gives no object and so ends in error 7.
  const Json document(m_call.getValue() ? m_call.getValue()->getBodyText() : String());
  UserInfoOwn user;
  const bool isObject = document.getType() == JsonType_Object;
  if (isObject)
    logLine(LogLevel_Debug, LogCategory_User,
            [&](LogStream& s) { s << "JobRequestOwnUserInfo JSON: " << document.renderText(); });
  // The type is tested first, so parseUserInfoOwn sees objects only. On failure the job's result
  // value is not written.
  if (!isObject || !parseUserInfoOwn(user, document)) {
    logUser(LogLevel_Error, String("JobRequestOwnUserInfo Json returned by server is invalid"));
    complete(7, kInvalidJson);
    return;
  }
  logLine(LogLevel_Info, LogCategory_User, [&](LogStream& s) { s << user; });
  *getAsyncResult().getValue() = user;
  complete(0, "OK");
}

// The own user's PUT.

JobUpdateUser::JobUpdateUser(const AsyncResult<NoValue>& result, Facade& facade, const UserInfoUpdate& update)
    : JobSequence<NoValue>(result), m_facade(facade), m_update(update), m_call(String("JobUpdateUser/queryPUT")) {
  setStepAfter(kUserJobFirstStepDelayMs, &JobUpdateUser::sendRequest, "JobUpdateUser::sendRequest");
}

void JobUpdateUser::sendRequest() {
  HttpRequest request;
  // Uses a different switch from the GET, so reading the user can be allowed while changing it is
  // not.
  const ErrorDetails stop =
      prepareOwnUserRequest(m_facade, FeatureSwitch_UsersManagement, "UsersManagement",
                            "Player is not connected to QelServices", "The current player has no user", HttpMethod::PUT,
                            request);
  if (stop.m_code != 0) {
    complete(stop.m_code, stop.m_message);
    return;
  }
  // The body is added after the preparation, so an update that is stopped early is never
  // serialised. The pointer takes ownership of the new entity.
  request.m_body = HttpEntityPtr(new HttpBinaryEntity(writeUserInfoUpdate(m_update)));
  logRequest(request, LogCategory_User, "JobUpdateUser");
  m_call = m_facade.getHttpClient()->sendRequest(request);
  waitAsyncRest(m_call, &JobUpdateUser::onHttpResponse, "JobUpdateUser::onHttpResponse", describeRequest(request),
                userErrorHandler());
}

// The body of the reply is not read; whether the account is now complete is found out by the
// repair after the session extension.
void JobUpdateUser::onHttpResponse() { complete(0, "OK"); }

// The repair.

namespace {

constexpr const char* kRepairStepName = "qelservices::JobFixAccountIssues::JobFixAccountIssues";

}  // namespace

// Looks for issues once, at construction, and lets m_issuesFound choose the path. Without issues
// the job skips all requests and goes straight to reportOutcome, which then completes with
// success.
JobFixAccountIssues::JobFixAccountIssues(const AsyncResult<NoValue>& result, Facade& facade)
    : JobSequence<NoValue>(result),
      m_facade(facade),
      m_issuesFound(hasAccountIssueToFix(facade)),
      m_jobManager(std::make_unique<JobManager>(1)),
      m_userInfoResult(String(kRepairStepName)),
      m_platformResult(String(kRepairStepName)),
      m_updateResult(String(kRepairStepName)),
      m_extendResult(String(kRepairStepName)) {
  if (m_issuesFound) {
    logUser(LogLevel_Warning,
            String("Some account issues were found for the current user. The SDK will try to fix the issues in the "
                   "background. Verify if there's still SessionInfo issues remaining in a minute."));
    setStep(&JobFixAccountIssues::getUserInfo, "JobFixAccountIssues::getUserInfo");
  } else {
    setStepAfter(kUserJobFirstStepDelayMs, &JobFixAccountIssues::reportOutcome, "JobFixAccountIssues::reportOutcome");
  }
}

// Child jobs go with their managers: the extension's first, then the
// results, then the job's own manager.
JobFixAccountIssues::~JobFixAccountIssues() = default;

// Ends the job, so callers return right after it. The child's own error code is not passed on: the
// caller of the repair sees kUserErrorRepairFailed.
void JobFixAccountIssues::fail() {
  logUser(LogLevel_Error, String(kRepairFailed));
  complete(kUserErrorRepairFailed, kRepairFailed);
}

// The switch is read when the step runs, not when the job is made. It is reached only if issues
// were found, so a repair with nothing to do succeeds even when the feature is off.
void JobFixAccountIssues::getUserInfo() {
  if (switchedOff(m_facade, FeatureSwitch_FixAccountIssues)) {
    const String text = String("FixAccountIssues") + kSwitchedOffTail;
    logUser(LogLevel_Warning, text);
    complete(2, text);
    return;
  }
  // The child gets the same result that the wait below watches, which is how its outcome and the
  // user data reach the next step.
  startAsyncJob(*m_jobManager, m_userInfoResult,
                SmartPointer<Job>(new JobRequestOwnUserInfo(m_userInfoResult, m_facade)));
  waitAsync(m_userInfoResult, &JobFixAccountIssues::getUserInfoPlatform, "JobFixAccountIssues::getUserInfoPlatform");
}

void JobFixAccountIssues::getUserInfoPlatform() {
  if (!m_userInfoResult.hasSucceeded()) {
    fail();
    return;
  }
  *m_platformResult.getValue() = readPlatformUserInfo();
  // No child job fills this result, so it is completed by hand; updateAccount would otherwise see
  // it as not succeeded.
  m_platformResult.setToComplete(ErrorDetails(0, "Success"));
  setStepAfter(kUserJobFirstStepDelayMs, &JobFixAccountIssues::updateAccount, "JobFixAccountIssues::updateAccount");
}

void JobFixAccountIssues::updateAccount() {
  UserInfoUpdate update;
  // The order matters: the values are read only after the platform result is known to be good. An
  // update without any field also fails the repair, and no PUT is sent.
  if (!m_platformResult.hasSucceeded() ||
      !buildUserInfoUpdate(*m_userInfoResult.getValue(), *m_platformResult.getValue(), update)) {
    fail();
    return;
  }
  startAsyncJob(*m_jobManager, m_updateResult, SmartPointer<Job>(new JobUpdateUser(m_updateResult, m_facade, update)));
  waitAsync(m_updateResult, &JobFixAccountIssues::extendSession, "JobFixAccountIssues::extendSession");
}

// Runs only after a successful PUT, and has to come before the second search for issues in
// reportOutcome.
void JobFixAccountIssues::extendSession() {
  if (!m_updateResult.hasSucceeded()) {
    fail();
    return;
  }
  // The extension gets a manager of its own, made only when the repair comes this far.
  m_extendJobManager = std::make_unique<JobManager>(1);
  startAsyncJob(*m_extendJobManager, m_extendResult, SmartPointer<Job>(new JobExtendSession(m_extendResult, m_facade)));
  waitAsync(m_extendResult, &JobFixAccountIssues::reportOutcome, "JobFixAccountIssues::reportOutcome");
}

void JobFixAccountIssues::reportOutcome() {
  // Has to come first: on this path no extension was started, so the test of m_extendResult below
  // would turn a repair with nothing to do into a failure.
  if (!m_issuesFound) {
    complete(0, "OK");
    return;
  }
  constexpr const char* kFunction = "qelservices::JobFixAccountIssues::reportOutcome";
  if (!m_extendResult.hasSucceeded()) {
    logLine(LogLevel_Debug, LogCategory_User, [&](LogStream& s) {
      s << kFunction << " Extend session has failed. The account informations can be good but it is unsure.";
    });
    fail();
    return;
  }
  // A successful extension is not enough. The issues are searched again, and any that remain make
  // the repair fail although the account was updated.
  if (hasAccountIssueToFix(m_facade)) {
    logLine(LogLevel_Debug, LogCategory_User,
            [&](LogStream& s) { s << kFunction << " There are still issues after the extend session."; });
    fail();
    return;
  }
  complete(0, "OK");
}

}  // namespace qelservices
