#pragma once
// Checked field reads for stored payloads. The first read that the stream
// cannot deliver in full marks the reader failed; from then on no byte is
// taken from the stream and every read yields zero, so a damaged payload
// never moves the stream past its end and the caller tests Ok() once at the
// end.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"

class StreamReader;

class CheckedReader {
 public:
  explicit CheckedReader(StreamReader& reader) : m_reader(reader) {}

  uint32_t U32(const char* field);
  float F32(const char* field);
  uint8_t U8(const char* field);
  uint16_t U16(const char* field);
  // Bytes in stored order.
  bool Bytes(void* destination, uint32_t bytes, const char* field);
  Color32 Color(const char* field);
  mth::Vector3 Vector3(const char* field);
  mth::Vector4 Vector4(const char* field);
  // A word whose bytes are kept in stored order (never swapped).
  uint32_t RawWord(uint8_t bytes[4], const char* field);
  // Into any 32-bit field.
  void Word(void* destination, const char* field);
  void Skip(uint32_t bytes);

  bool Ok() const { return !m_failed; }
  // Bytes left in the stream (0 once failed).
  uint32_t Remaining() const;

 private:
  bool Take(void* destination, uint32_t bytes, const char* field);

  StreamReader& m_reader;
  bool m_failed = false;
};
