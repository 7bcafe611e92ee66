#pragma once
// Reads the fields of a stored world resource through a StreamReader and
// remembers the first short read, so that a loader reads a whole record and
// then asks once whether it was complete. Counts from a file are checked
// with Fits before anything is allocated for them.
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace worldfile {

class FieldReader {
 public:
  explicit FieldReader(StreamReader& reader) : m_Reader(reader) {}

  uint32_t U32(const char* field) {
    uint32_t v = 0;
    Expect(m_Reader.Read32(&v, field), 4);
    return v;
  }
  int32_t I32(const char* field) { return static_cast<int32_t>(U32(field)); }
  float F32(const char* field) {
    float v = 0.0f;
    Expect(m_Reader.Read32(&v, field), 4);
    return v;
  }
  uint16_t U16(const char* field) {
    uint16_t v = 0;
    Expect(m_Reader.ReadU16(&v, field), 2);
    return v;
  }
  uint8_t U8(const char* field) {
    uint8_t v = 0;
    Expect(Stream() ? Stream()->Read(&v, 1, field) : 0, 1);
    return v;
  }
  // Bytes as stored, never swapped.
  void Bytes(void* out, uint32_t n, const char* field) { Expect(Stream() ? Stream()->Read(out, n, field) : 0, n); }
  mth::Vector3 Vec3(const char* field) {
    mth::Vector3 v;
    Expect(m_Reader.ReadVector3(&v, field), 12);
    return v;
  }
  void Matrix(mth::Matrix44* out, const char* field) { Expect(m_Reader.ReadMatrix44(out, field), 64); }
  void ReadTransform(Transform* out, const char* field) { Expect(m_Reader.ReadTransform(out, field), 144); }
  // Passes over n bytes; a skip beyond the end fails the reader.
  void Skip(uint32_t n) {
    if (m_Failed) return;
    if (!Fits(n, 1) || !Stream()->Skip(static_cast<int32_t>(n))) m_Failed = true;
  }
  // An editor-only block: passed over on a full data set, absent (nothing
  // consumed) on a run-time set; the stream knows which it is.
  void EditorBlock(uint32_t n) {
    if (m_Failed) return;
    if (!Stream() || Stream()->ReadKind(nullptr, n, kReadBuildData) != n) m_Failed = true;
  }
  // True when count records of size bytes each lie before the end.
  bool Fits(uint64_t count, uint64_t size) const {
    return !m_Failed && Stream() && count * size <= Remaining();
  }
  uint64_t Remaining() const {
    const ResourceStream* s = Stream();
    return s && s->GetSize() > s->Tell() ? s->GetSize() - s->Tell() : 0;
  }
  void Fail() { m_Failed = true; }
  bool Failed() const { return m_Failed; }
  bool IsSwapping() const { return m_Reader.IsSwapping(); }
  StreamReader& Reader() { return m_Reader; }

 private:
  ResourceStream* Stream() const { return m_Reader.GetStream(); }
  void Expect(uint32_t got, uint32_t wanted) {
    if (got != wanted) m_Failed = true;
  }

  StreamReader& m_Reader;
  bool m_Failed = false;
};

}  // namespace worldfile
