#pragma once
// Base64 text of bytes (the standard alphabet, the last group completed
// with '=').
#include <string_view>

#include "qelservices/core/types/string.h"

namespace qelservices {

String base64Encode(std::string_view bytes);

}  // namespace qelservices
