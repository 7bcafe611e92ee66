#pragma once
// A reader over the stored records of sound banks: 32-bit words and 16-bit
// values swapped by the stream's flag, bytes as they are, skips, and the
// bytes left. The first short read or failed skip fails the reader for
// good; a record reader then reads nothing more and reports false, and
// counts are checked against Remaining() before anything is allocated.
#include <cstdint>
#include <cstring>

#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace slib {

class RecordReader {
 public:
  explicit RecordReader(StreamReader& reader) : m_Reader(reader) {}

  bool U32(uint32_t& out) {
    if (m_Ok) m_Ok = m_Reader.Read32(&out, "") == 4;
    if (!m_Ok) out = 0;
    return m_Ok;
  }
  bool I32(int32_t& out) {
    uint32_t v = 0;
    U32(v);
    out = static_cast<int32_t>(v);
    return m_Ok;
  }
  bool F32(float& out) {
    uint32_t v = 0;
    U32(v);
    std::memcpy(&out, &v, sizeof(out));
    return m_Ok;
  }
  bool U16(uint16_t& out) {
    if (m_Ok) m_Ok = m_Reader.ReadU16(&out, "") == 2;
    if (!m_Ok) out = 0;
    return m_Ok;
  }
  bool U8(uint8_t& out) {
    if (m_Ok) m_Ok = Stream() && Stream()->Read(&out, 1) == 1;
    if (!m_Ok) out = 0;
    return m_Ok;
  }
  bool Skip(uint64_t bytes) {
    if (m_Ok) m_Ok = bytes <= Remaining() && (bytes == 0 || Stream()->Skip(static_cast<int32_t>(bytes)));
    return m_Ok;
  }
  // Bytes left in the stream (0 once failed).
  uint32_t Remaining() const { return m_Ok && Stream() ? Stream()->GetRemaining() : 0; }
  // True when count records of at least unitBytes each can still follow.
  bool CanHold(uint64_t count, uint64_t unitBytes) {
    if (m_Ok && count * unitBytes > Remaining()) m_Ok = false;
    return m_Ok;
  }
  bool Fail() { return m_Ok = false; }
  bool Ok() const { return m_Ok; }
  StreamReader& Reader() { return m_Reader; }

 private:
  ResourceStream* Stream() const { return m_Reader.GetStream(); }
  StreamReader& m_Reader;
  bool m_Ok = true;
};

}  // namespace slib
