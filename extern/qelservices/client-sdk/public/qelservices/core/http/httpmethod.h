#pragma once
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

enum class HttpMethod : int32_t {
  GET = 0,
  POST = 1,
  PUT = 2,
  HEAD = 3,
  DELETE = 4,
};

// "GET", "POST", "PUT", "HEAD", "DELETE"; any other value fails the check
// "Http request unknown method" and gives the empty text.
String toString(HttpMethod method);

}  // namespace qelservices
