/*
 * Turns stream bytes into typed fields, checking the remaining length before each read and zeroing
 * the result on failure. Four-byte fields, and the colours and vectors built from them, pass
 * through Take to Read32; U16 uses ReadU16 and Bytes reads raw. They share one failure flag that
 * nothing here clears, and calls must follow the stored order.
 */
#include "core/base/checkedreader.h"

#include <cstring>

#include "kernel/stream/streamreader.h"

bool CheckedReader::Take(void* destination, uint32_t bytes, const char* field) {
  if (!m_failed) {
    ResourceStream* stream = m_reader.GetStream();
    // Checked before reading, so a short field consumes nothing.
    if (stream && stream->GetRemaining() >= bytes) {
      // Only four-byte requests take the word path; a single byte from U8 or RawWord goes straight
      // to the stream.
      const uint32_t got = bytes == 4 ? m_reader.Read32(destination, field) : stream->Read(destination, bytes, field);
      if (got == bytes) return true;
    }
    m_failed = true;
  }
  // Reached on a null stream, a short field or an earlier failure, so U32 and its like can leave
  // their local uninitialised.
  std::memset(destination, 0, bytes);
  return false;
}

uint32_t CheckedReader::U32(const char* field) {
  uint32_t v;
  Take(&v, 4, field);
  return v;
}

float CheckedReader::F32(const char* field) {
  float v;
  Take(&v, 4, field);
  return v;
}

uint8_t CheckedReader::U8(const char* field) {
  uint8_t v;
  Take(&v, 1, field);
  return v;
}

uint16_t CheckedReader::U16(const char* field) {
  uint16_t v = 0;
  ResourceStream* stream = m_reader.GetStream();
  if (!m_failed && stream && stream->GetRemaining() >= 2 && m_reader.ReadU16(&v, field) == 2) return v;
  m_failed = true;
  return 0;
}

bool CheckedReader::Bytes(void* destination, uint32_t bytes, const char* field) {
  // Does not go through Take, because a four-byte block would then be read as a word and could be
  // swapped.
  ResourceStream* stream = m_reader.GetStream();
  if (!m_failed && stream && stream->GetRemaining() >= bytes && stream->Read(destination, bytes, field) == bytes)
    return true;
  m_failed = true;
  std::memset(destination, 0, bytes);
  return false;
}

uint32_t CheckedReader::Remaining() const {
  ResourceStream* stream = m_reader.GetStream();
  return !m_failed && stream ? stream->GetRemaining() : 0;
}

Color32 CheckedReader::Color(const char* field) { return Color32(U32(field)); }

mth::Vector3 CheckedReader::Vector3(const char* field) {
  mth::Vector3 v;
  for (int i = 0; i < 3; ++i) v[i] = F32(field);
  return v;
}

mth::Vector4 CheckedReader::Vector4(const char* field) {
  mth::Vector4 v;
  for (int i = 0; i < 4; ++i) v[i] = F32(field);
  return v;
}

uint32_t CheckedReader::RawWord(uint8_t bytes[4], const char* field) {
  // Read as single bytes so that the swap flag leaves their order alone.
  for (int i = 0; i < 4; ++i) Take(&bytes[i], 1, field);
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

void CheckedReader::Word(void* destination, const char* field) {
  uint32_t v = U32(field);
  std::memcpy(destination, &v, 4);
}

void CheckedReader::Skip(uint32_t bytes) {
  if (m_failed) return;
  ResourceStream* stream = m_reader.GetStream();
  // The stream's skip takes a signed count, so lengths above 0x7FFFFFFF are refused, not turned
  // negative.
  if (!stream || bytes > 0x7FFFFFFFu || stream->GetRemaining() < bytes || !stream->Skip(static_cast<int32_t>(bytes)))
    m_failed = true;
}
