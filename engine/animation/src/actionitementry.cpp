/*
 * Reads one transition entry of an action item into a local copy and assigns it to the caller's
 * entry only after all reads succeed, so a short stream leaves that entry unchanged.
 */
#include "animation/actionitementry.h"

#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

bool ActionItemEntry::Read(ActionItemEntry* entry, StreamReader& reader, uint16_t actionVersion) {
  // The oldest entries carry two more bytes that nothing reads.
  const uint32_t stored = actionVersion == 0 ? 8u : 6u;
  ResourceStream* stream = reader.GetStream();
  if (!stream || stream->GetRemaining() < stored) return false;
  ActionItemEntry read{};
  if (reader.ReadU16(&read.mu16_First, "first") != 2 || reader.ReadU16(&read.mu16_Second, "second") != 2 ||
      stream->Read(&read.mu8_Third, 1, "third") != 1 || stream->Read(&read.mu8_Flags, 1, "flags") != 1)
    return false;
  if (actionVersion == 0 && !stream->Skip(2)) return false;
  // Older formats keep only the flag bits in the mask.
  if (actionVersion <= kLastVersionWithoutFlags) read.mu8_Flags &= kOldFlagsMask;
  *entry = read;
  return true;
}
