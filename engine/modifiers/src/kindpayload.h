#pragma once
// A stored modifier's payload read field by field: every step fails once
// one has failed or the stream is short, so a reader checks Ok() once after
// a run of fields.
#include <cstdint>

#include "kernel/math/vector.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

class KindPayload {
 public:
  explicit KindPayload(StreamReader& reader) : m_Reader(reader) {}
  bool U32(uint32_t* out, const char* field) { return m_Ok = m_Ok && m_Reader.Read32(out, field) == 4; }
  bool F32(float* out, const char* field) { return U32(reinterpret_cast<uint32_t*>(out), field); }
  bool U16(uint16_t* out, const char* field) { return m_Ok = m_Ok && m_Reader.ReadU16(out, field) == 2; }
  bool U16(const char* field) {
    uint16_t dropped = 0;
    return U16(&dropped, field);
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
  // A field read but refused by its reader.
  void Fail() { m_Ok = false; }
  StreamReader& Reader() { return m_Reader; }

 private:
  StreamReader& m_Reader;
  bool m_Ok = true;
};
