/*
 * Decodes one stored action item entry into a local copy and hands it over only after the last
 * field has been read, so a refused entry leaves the caller's data as it was.
 */
#include "soundshared/actionitementry.h"

#include "soundshared/streamfields.h"

bool ActionItemEntry::Read(ActionItemEntry* entry, StreamReader& reader, uint16_t actionVersion) {
  // The oldest entries carry two more bytes that nothing reads.
  const uint32_t stored = actionVersion == 0 ? 8u : 6u;
  if (soundshared::Remaining(reader) < stored) return false;
  ActionItemEntry read{};
  if (!soundshared::ReadHalf(reader, &read.mu16_First, "first") ||
      !soundshared::ReadHalf(reader, &read.mu16_Second, "second") ||
      !soundshared::ReadByte(reader, &read.mu8_Third, "third") || !soundshared::ReadByte(reader, &read.mu8_Flags, "flags"))
    return false;
  if (actionVersion == 0 && !soundshared::SkipBytes(reader, 2)) return false;
  // Versions up to this limit keep only the masked bits: a stored 0xFF becomes 0xF9.
  if (actionVersion <= kLastVersionWithoutFlags) read.mu8_Flags &= kOldFlagsMask;
  *entry = read;
  return true;
}
