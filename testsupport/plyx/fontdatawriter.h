#pragma once
// Writers of the host-fetched font data for the player library's tests:
// font records of every format kind (glyph tables or device fonts, with or
// without the trailing flags) and named-record tables. Names are a u16
// byte count followed by the bytes; every value is little-endian.
#include <cstdint>
#include <string>
#include <vector>

namespace plyx::testsupport {

struct GlyphFields {
  uint16_t code = 0;
  uint8_t texture = 0;
  float coords[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  int16_t x = 2, y = 2, width = 8, height = 8;
};

struct FontRecordFields {
  uint8_t kind = 4;
  uint16_t id = 1;
  std::vector<std::string> textures;
  std::vector<GlyphFields> glyphs;
  // Counts as written (the real ones when negative).
  int32_t textureCount = -1;
  int32_t glyphCount = -1;
  std::vector<uint8_t> skipped;  // kind 2 on
  std::vector<uint8_t> blob;     // kind 3 on
  // Device font (id 0): family and style flags.
  std::string family;
  uint32_t styleFlags = 0;
  // Trailing flags (kinds 7 on, 8 on).
  uint8_t flagA = 1;
  uint8_t flagB = 1;
  uint16_t flagBValue = 0x1234;
};

struct NamedRecordFields {
  uint32_t word = 0;
  std::string name;
  uint16_t first = 0;
  uint16_t second = 0;
  uint32_t values[6] = {};
};

std::vector<uint8_t> WriteFontRecord(const FontRecordFields& fields);
std::vector<uint8_t> WriteNamedRecordTable(uint8_t version, const std::vector<NamedRecordFields>& records,
                                           int32_t count = -1);

}  // namespace plyx::testsupport
