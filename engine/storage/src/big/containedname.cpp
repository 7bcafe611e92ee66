/*
 * Accepts a non-empty relative name without a colon, leading separator or ".." part: "a/..b"
 * passes, "a/../b" does not.
 */
#include "storage/big/containedname.h"

#include <cstring>

namespace big {

bool IsContainedName(const char* name) {
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  const char* part = name;
  while (true) {
    const char* end = part;
    while (*end && *end != '/' && *end != '\\') ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
    if (!*end) return true;
    part = end + 1;
  }
}

}  // namespace big
