#pragma once
// Character-level helpers shared by the device and path code.
#include <cstdint>

#include "tollix/device/deviceinterface.h"
#include "tollix/string/str.h"

namespace Tollix::PathText {

// A path buffer: the longest file name and its terminator.
inline constexpr uint32_t kPathSize = TOLLIX_CFG_FILENAME_MAXLENGTH + 1;

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

inline bool EndsWith(const char* s, char c) {
  const uint32_t n = Str::StringLength(s);
  return n > 0 && s[n - 1] == c;
}

}  // namespace Tollix::PathText
