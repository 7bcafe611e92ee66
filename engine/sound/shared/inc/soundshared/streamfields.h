#pragma once
// Field reads shared by the readers of this library. Each answers false
// when the stream could not deliver the whole field, so that a reader can
// refuse its record instead of keeping a half-read value, and counts taken
// from a file are checked against what the stream still holds before
// anything is allocated for them.
#include <cstdint>

#include "kernel/stream/streamreader.h"

namespace soundshared {

// Bytes from the reader's position to the end of its stream.
inline uint32_t Remaining(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream ? stream->GetRemaining() : 0;
}

// count records of recordBytes each fit in what the stream still holds.
inline bool CountFits(const StreamReader& reader, uint64_t count, uint64_t recordBytes) {
  return count * recordBytes <= Remaining(reader);
}

inline bool ReadWord(StreamReader& reader, void* destination, const char* field) {
  return reader.Read32(destination, field) == 4;
}

inline bool ReadHalf(StreamReader& reader, uint16_t* destination, const char* field) {
  return reader.ReadU16(destination, field) == 2;
}

inline bool ReadByte(StreamReader& reader, uint8_t* destination, const char* field) {
  return reader.GetStream()->Read(destination, 1, field) == 1;
}

inline bool SkipBytes(StreamReader& reader, uint32_t bytes) {
  return bytes <= Remaining(reader) && reader.GetStream()->Skip(static_cast<int32_t>(bytes));
}

// A 32-bit length m, then m bytes of narrow text into a buffer of capacity
// bytes: all m bytes when they fit (no terminator added), otherwise the
// first capacity bytes with the last one made 0 and the rest passed over.
// False when the length or the text is short; the buffer is then not
// terminated.
bool ReadString(StreamReader& reader, char* buffer, uint32_t capacity, uint32_t* length, const char* field);

}  // namespace soundshared
