#pragma once
// The reader of one problem of the player's account, as the session answer
// reports it (the record and its printer are with the services' names).
#include "qelservices/core/JSON/json.h"
#include "qelservices/core/helpers/enumnames.h"

namespace qelservices {

// Reads the object's members into the issue (its type starts as
// Unhandled); true when all seven were there. A null member leaves its
// field as it was; an unknown type number is kept out with a Warning line.
bool parseAccountIssue(AccountIssue& issue, const Json& object);

}  // namespace qelservices
