#pragma once
// The client's printer of JSON items. Trees nested deeper than the
// parser's own limit (1000 levels) are not printed: the result is empty
// and an Error line says why.
#include "qelservices/core/types/string.h"

struct cJSON;

namespace qelservices {

inline constexpr int kJsonMaxDepth = 1000;

String printJson(const cJSON* item, bool formatted);

}  // namespace qelservices
