#pragma once
// Writes event-track list files in memory, in either byte order: the list
// header, track entries with the base track record, key headers, the
// reserved run and the trailing name and word table of older versions.
//
//   animtest::EventListWriter w(36, false);
//   w.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 2, 16).Key(0, 30).Key(0, 0).Reserved();
//   std::vector<uint8_t> file = w.Tail(0).Build();
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

class EventListWriter {
 public:
  EventListWriter(uint32_t version, bool bigEndian) : m_Writer(0, version, bigEndian), m_Version(version) {}

  testsupport::ResourceFileWriter& W() { return m_Writer; }
  uint32_t Version() const { return m_Version; }

  EventListWriter& Header(uint32_t tracks, uint32_t flags, float frameDuration) {
    m_Writer.U32(tracks).U32(flags).F32(frameDuration);
    return *this;
  }
  // A track entry and the base record's fields before the keys; the
  // spare index is one byte in version 30 files.
  EventListWriter& Entry(uint32_t object, uint16_t keys, uint8_t kind, uint16_t trackFlags = 0x0100,
                         uint32_t spareIndex = 0x21, uint32_t targetModifier = 0, uint32_t targetParam = 0) {
    const uint8_t lead = 0x5A, spareByte = 0x33;
    m_Writer.U32(object).U16(keys).Bytes(&kind, 1);
    m_Writer.Bytes(&lead, 1).U16(trackFlags);
    if (m_Version == 30) {
      const uint8_t spare = static_cast<uint8_t>(spareIndex);
      m_Writer.Bytes(&spare, 1);
    } else {
      m_Writer.U32(spareIndex);
    }
    m_Writer.Bytes(&spareByte, 1).U32(targetModifier).U32(targetParam).U32(0xABCD);
    return *this;
  }
  // A key header: flags and the frames to the next key.
  EventListWriter& Key(uint16_t flags, uint16_t delta) {
    m_Writer.U16(flags).U16(delta);
    return *this;
  }
  EventListWriter& Byte(uint8_t b) {
    m_Writer.Bytes(&b, 1);
    return *this;
  }
  EventListWriter& Reserved() {
    const uint8_t zeros[32] = {};
    m_Writer.Bytes(zeros, 32);
    return *this;
  }
  // An empty signal block (for list flag 0x2).
  EventListWriter& EmptySignals() {
    m_Writer.U16(0).U32(0);
    return *this;
  }
  // What follows the tracks: the name of versions below 36, and the word
  // table when the flags ask for it.
  EventListWriter& Tail(uint32_t listFlags, uint32_t words = 2) {
    if (m_Version < 36) m_Writer.U32(3).Bytes("abc", 3).U32(0);
    if ((listFlags & 0x20) && !(listFlags & 0x18)) {
      m_Writer.U32(words);
      for (uint32_t i = 0; i < words; ++i) m_Writer.U32(i);
    }
    return *this;
  }
  std::vector<uint8_t> Build() { return m_Writer.Build(); }

 private:
  testsupport::ResourceFileWriter m_Writer;
  uint32_t m_Version;
};

}  // namespace animtest
