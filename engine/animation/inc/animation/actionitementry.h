#pragma once
// One entry of an action item of the animation subsystem's action
// resources (the transition records of action items): target action, via
// action, blend frames and transition flags.
#include <cstdint>

class StreamReader;

struct ActionItemEntry {
  // Actions up to this data version keep flag bits 0x02 and 0x04 unset.
  static constexpr uint16_t kLastVersionWithoutFlags = 58;
  static constexpr uint8_t kOldFlagsMask = 0xF9;

  uint16_t mu16_First;
  uint16_t mu16_Second;
  uint8_t mu8_Third;
  uint8_t mu8_Flags;

  // Reads one stored entry (six bytes, eight for data version 0). False,
  // with the entry unchanged, when the stream ends inside it.
  static bool Read(ActionItemEntry* entry, StreamReader& reader, uint16_t actionVersion);
};
static_assert(sizeof(ActionItemEntry) == 6, "six bytes as stored");
