/*
 * Copies texts into new[] storage with a terminating zero, returning null when memory runs out;
 * FreeText releases the copies.
 */
#include "device/growarray.h"

namespace zev {

char* DuplicateText(const char* text) { return text ? DuplicateText(text, static_cast<uint32_t>(std::strlen(text))) : nullptr; }

char* DuplicateText(const char* text, uint32_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

}  // namespace zev
