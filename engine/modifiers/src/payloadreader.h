#pragma once
// The small steps of the modifier kinds' payload readers: each reads one
// field in the reader's byte order, and every one fails (and keeps
// failing) once the stream is short.
#include <cstdint>

#include "kernel/math/vector.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace modpayload {

class Payload {
 public:
  explicit Payload(StreamReader& reader) : m_Reader(reader) {}
  bool U32(uint32_t* out, const char* field) { return m_Ok = m_Ok && m_Reader.Read32(out, field) == 4; }
  bool F32(float* out, const char* field) { return U32(reinterpret_cast<uint32_t*>(out), field); }
  bool U16(const char* field) {
    uint16_t dropped = 0;
    return m_Ok = m_Ok && m_Reader.ReadU16(&dropped, field) == 2;
  }
  bool Byte(uint8_t* out, const char* field) {
    return m_Ok = m_Ok && m_Reader.GetStream()->Read(out, 1, field) == 1;
  }
  bool Vector(mth::Vector3* out, const char* field) {
    return m_Ok = m_Ok && m_Reader.ReadVector3(out, field) == 12;
  }
  bool Skip(uint32_t bytes, const char* field) {
    for (; bytes >= 4 && m_Ok; bytes -= 4) Drop(field);
    for (; bytes > 0 && m_Ok; --bytes) {
      uint8_t b = 0;
      Byte(&b, field);
    }
    return m_Ok;
  }
  bool Drop(const char* field) {
    uint32_t dropped = 0;
    return U32(&dropped, field);
  }
  bool Words(uint32_t n, const char* field) {
    for (uint32_t i = 0; i < n && m_Ok; ++i) Drop(field);
    return m_Ok;
  }
  bool Ok() const { return m_Ok; }
  StreamReader& Reader() { return m_Reader; }

 private:
  StreamReader& m_Reader;
  bool m_Ok = true;
};

}  // namespace modpayload
