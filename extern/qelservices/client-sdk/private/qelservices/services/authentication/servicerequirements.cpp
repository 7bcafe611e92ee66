/*
 * Checks whether a call may go ahead with the current session, and completes the caller's result
 * with an error if not. A result left untouched means that the requirements are met, so callers
 * test isComplete afterwards. The launcher check builds on the service check and also asks for a
 * valid user id.
 */
#include "qelservices/services/authentication/servicerequirements.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"
#include "qelservices/services/authentication/authenticationclient.h"

namespace qelservices {

namespace {

void failRequirement(AsyncResultBase& result, int32_t code, const char* message, const char* what,
                     const std::source_location& where) {
  // The location is that of the caller passed down as where, so the error points at the call that
  // was refused and not at this helper.
  result.setToComplete(ErrorDetails(code, message, String(where.file_name()), static_cast<int32_t>(where.line())));
  logLine(LogLevel_Debug, LogCategory_Core,
          [&](LogStream& s) { s << what << where.file_name() << " at Line #" << where.line(); });
}

}  // namespace

AsyncResultBase validateServiceRequirements(Facade& facade, AsyncResultBase& result, std::source_location where) {
  AuthenticationClient* authentication = facade.isValid() ? facade.getAuthenticationClient() : nullptr;
  const bool inProgress = authentication != nullptr && authentication->isLoginInProgress();
  // A login in progress fails the check even while an earlier session is still valid.
  if (!inProgress && authentication != nullptr && authentication->hasValidSession()) return result;
  failRequirement(result, kErrorNoSession,
                  inProgress ? "Session creation to QelServices is in progress." : "Session to QelServices is not created",
                  "Validating service requirements failed: ", where);
  return result;
}

AsyncResultBase validateLauncherRequirements(Facade& facade, AsyncResultBase& result, std::source_location where) {
  validateServiceRequirements(facade, result, where);
  // Going past this point relies on the service check having found a valid facade and a client,
  // which is why the next line uses the client without a null test.
  if (result.isComplete()) return result;
  const std::optional<SessionInfo> session = facade.getAuthenticationClient()->getSessionInfo();
  // The session is read again and may have gone since the first check, hence the test for a value.
  // parseJson accepts an empty userId, so the id has to be checked here.
  if (!check(session.has_value(), "sessionInfo != NULL", "The sessionInfo shall not be null when the player is connected.") ||
      !Guid::isValid(session->m_userId)) {
    failRequirement(result, kErrorNoLauncherAccount, "The player does not have a Corvix account.",
                    "Validating Corvix requirements failed: ", where);
  }
  return result;
}

bool hasAccountIssueToFix(Facade& facade) {
  AuthenticationClient* authentication = facade.isValid() ? facade.getAuthenticationClient() : nullptr;
  const std::optional<SessionInfo> session =
      authentication != nullptr ? authentication->getSessionInfo() : std::nullopt;
  if (!session || !session->isValid()) return false;
  for (const AccountIssue& issue : session->m_accountIssues)
    if (issue.m_type == AccountIssueType_MissingRequiredInfo) return true;
  return false;
}

}  // namespace qelservices
