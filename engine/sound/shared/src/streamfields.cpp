/*
 * Reads length-prefixed text into a fixed buffer and still leaves the stream just behind the text
 * when it is too long.
 */
#include "soundshared/streamfields.h"

namespace soundshared {

bool ReadString(StreamReader& reader, char* buffer, uint32_t capacity, uint32_t* length, const char* field) {
  uint32_t stored = 0;
  if (!ReadWord(reader, &stored, field) || stored > Remaining(reader) || capacity == 0) return false;
  const uint32_t kept = stored <= capacity ? stored : capacity;
  if (reader.GetStream()->Read(buffer, kept, field) != kept) return false;
  // With capacity 4 and length 6, two bytes are skipped, the fourth byte becomes 0 and the
  // reported length is 4.
  if (stored > kept) {
    if (!SkipBytes(reader, stored - kept)) return false;
    buffer[capacity - 1] = '\0';
  }
  if (length) *length = kept;
  return true;
}

}  // namespace soundshared
