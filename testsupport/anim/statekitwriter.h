#pragma once
// Writes state kit files in memory: the resource header (its version says
// whether states carry a value word), the reference word as stored, the
// state count and the states (name size, length-prefixed name with its
// terminator, value, play-list key), in either byte order.
//
//   animtest::StateKitWriter w(1);
//   std::vector<uint8_t> file = w.State("idle", 7, 0x5A01).State("run", 8, 0x5A02).Build();
#include <cstdint>
#include <cstring>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

class StateKitWriter {
 public:
  static constexpr uint32_t kReferenceWord = 0x11223344u;

  explicit StateKitWriter(uint32_t version, bool bigEndian = false)
      : m_Writer(testsupport::TypeKey("STK"), version, bigEndian), m_Version(version) {}

  StateKitWriter& State(const char* name, uint32_t value, uint32_t playListKey) {
    m_States.push_back({name, value, playListKey});
    return *this;
  }
  // A count other than the number of states written.
  StateKitWriter& DeclareCount(uint32_t count) {
    m_DeclaredCount = count;
    m_HasDeclaredCount = true;
    return *this;
  }
  std::vector<uint8_t> Build() {
    const uint32_t word = kReferenceWord;
    m_Writer.Bytes(&word, 4);
    m_Writer.U32(m_HasDeclaredCount ? m_DeclaredCount : static_cast<uint32_t>(m_States.size()));
    for (const Stored& s : m_States) {
      const auto n = static_cast<uint32_t>(std::strlen(s.name));
      m_Writer.U32(n).U32(n + 1).Bytes(s.name, n + 1);
      if (m_Version != 0) m_Writer.U32(s.value);
      m_Writer.U32(s.playListKey);
    }
    return m_Writer.Build();
  }

 private:
  struct Stored {
    const char* name;
    uint32_t value;
    uint32_t playListKey;
  };
  testsupport::ResourceFileWriter m_Writer;
  uint32_t m_Version;
  std::vector<Stored> m_States;
  uint32_t m_DeclaredCount = 0;
  bool m_HasDeclaredCount = false;
};

}  // namespace animtest
