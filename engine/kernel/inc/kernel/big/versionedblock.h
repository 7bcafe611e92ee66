#pragma once
// The marker that begins a versioned part of a payload: 0xC0DEC0DE and the
// block's version. A block whose first word is not the marker is of version
// 0, and its first word is then data the block's reader interprets.
#include <cstdint>

class StreamReader;

struct VersionedBlock {
  static constexpr uint32_t kMarker = 0xC0DEC0DEu;

  // Reads the first word and, after a marker, the version (32-bit, or 16-bit
  // for the blocks that store it so). Returns the bytes read. Without the
  // marker the version is 0 and mu32_Marker holds the block's first word.
  uint32_t Read(StreamReader& reader, bool shortVersion = false);
  bool HasMarker() const { return mu32_Marker == kMarker; }

  // An in-memory block: the marker and three zero words.
  uint32_t mu32_Marker = kMarker;
  uint32_t mu32_Version = 0;
  uint32_t mu32_Reserved[2] = {0, 0};
};
static_assert(sizeof(VersionedBlock) == 16, "marker and three words");
