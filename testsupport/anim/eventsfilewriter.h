#pragma once
// Writes Events modifier files in memory: the resource header, the
// modifier's common header (new form), then the body in either byte order:
// the track-list key, the labels (44 bytes each), the object table of the
// file's version and the trailing word.
//
//   animtest::EventsFileWriter w(4);
//   w.Body(listKey, {{0.5f, 7}}).IndexedTable({{5, 1, 0x100}, {2, 7, 0}}).Trailing();
//   std::vector<uint8_t> file = w.Build();
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

struct StoredLabel {
  float time;
  uint32_t id;
};

// An entry of a version-4 table: a value follows types 1 and 2 only.
struct StoredObjectEntry {
  uint32_t index;
  uint32_t type;
  uint32_t value;
};

class EventsFileWriter {
 public:
  explicit EventsFileWriter(uint32_t fileVersion, bool bigEndian = false, bool header = true)
      : m_Writer(testsupport::TypeKey("EVE"), fileVersion, bigEndian) {
    if (header) m_Writer.U32(0xC0DEC0DEu).U16(0).U32(0x5).U16(13).U16(0).U32(0);
  }
  EventsFileWriter& Body(uint32_t listKey, std::initializer_list<StoredLabel> labels) {
    m_Writer.U32(listKey).U32(static_cast<uint32_t>(labels.size()));
    for (const StoredLabel& l : labels) {
      m_Writer.F32(l.time).U32(l.id);
      for (int i = 0; i < 9; ++i) m_Writer.U32(0xEEEEEEEEu);  // reserved
    }
    return *this;
  }
  // Version 3: the objects' keys.
  EventsFileWriter& KeyTable(std::initializer_list<uint32_t> keys) {
    m_Writer.U32(static_cast<uint32_t>(keys.size()));
    for (uint32_t k : keys) m_Writer.U32(k);
    return *this;
  }
  EventsFileWriter& IndexedTable(std::initializer_list<StoredObjectEntry> entries) {
    m_Writer.U32(static_cast<uint32_t>(entries.size()));
    for (const StoredObjectEntry& e : entries) {
      m_Writer.U32(e.index).U32(e.type);
      if (e.type == 1 || e.type == 2) m_Writer.U32(e.value);
    }
    return *this;
  }
  EventsFileWriter& Trailing() {
    m_Writer.U32(0x7A11);
    return *this;
  }
  std::vector<uint8_t> Build() { return m_Writer.Build(); }
  testsupport::ResourceFileWriter& W() { return m_Writer; }

 private:
  testsupport::ResourceFileWriter m_Writer;
};

}  // namespace animtest
