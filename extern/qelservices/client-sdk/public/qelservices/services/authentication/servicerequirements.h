#pragma once
// The checks a facade client makes before it starts a call: the player
// must have a session (no login may be under way), and for the launcher's
// calls the session must carry a user account. A failed check completes
// the result instead of starting a job; the caller's place goes into the
// error and into a Debug line.
#include <source_location>

#include "qelservices/core/tasks/asyncresult.h"

namespace qelservices {

class Facade;

inline constexpr int32_t kErrorNoSession = 258;
inline constexpr int32_t kErrorNoLauncherAccount = 259;

// 258 "Session creation to QelServices is in progress." while a login
// runs, else "Session to QelServices is not created" without a valid
// session; the result is returned (a copy) in every case.
AsyncResultBase validateServiceRequirements(Facade& facade, AsyncResultBase& result,
                                            std::source_location where = std::source_location::current());
// The service check, then 259 "The player does not have a Corvix account."
// when the session's user id is not a valid GUID.
AsyncResultBase validateLauncherRequirements(Facade& facade, AsyncResultBase& result,
                                             std::source_location where = std::source_location::current());
// The session is valid and lists an account issue of type 3 (missing
// required information).
bool hasAccountIssueToFix(Facade& facade);

}  // namespace qelservices
