#pragma once
// Whether a path query may be searched at all: its two ends and what it
// asks to avoid, checked against the running manager and navlink store.
#include "sextan/core/pathquery.h"

namespace Sextan {

// True when both ends ask for the same ground and navlinks and every
// triangle and navlink to avoid exists; false after logging why.
bool ValidateQuery(const PathQuery& query);

}  // namespace Sextan
