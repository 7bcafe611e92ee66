#include "kernel/text/hashname.h"

uint32_t HashName(const char* text, uint32_t bits) {
  if (!text) return 0;
  const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    // Bytes are signed: characters below the blank give a negative d whose
    // high bits then fold into the result.
    const int64_t d = static_cast<int64_t>(static_cast<int8_t>(*p)) - 32;
    const uint64_t v = static_cast<uint64_t>(d) ^ (static_cast<uint64_t>(h) * 61u);
    const uint64_t folded = bits >= 64 ? v : v ^ (v >> bits);
    h = static_cast<uint32_t>(folded & mask);
  }
  return h;
}
