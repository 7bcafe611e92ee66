/*
 * Builds font records and named-record tables as bytes in memory. Both writers append to one
 * vector through the same two helpers, so the order of the calls is the layout. Counts are not
 * checked against the data that follows them, and a caller may make them disagree.
 */
#include "testsupport/plyx/fontdatawriter.h"

#include <cstring>

namespace plyx::testsupport {

namespace {

// Copies the value's bytes in the machine's own order, so little-endian output relies on a
// little-endian machine. Callers name T outright because it fixes the field's width.
template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  Put<uint16_t>(out, static_cast<uint16_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

}  // namespace

std::vector<uint8_t> WriteFontRecord(const FontRecordFields& fields) {
  std::vector<uint8_t> out;
  Put<uint8_t>(out, fields.kind);
  Put<uint16_t>(out, fields.id);
  // A count of 0 or more replaces only the number written: textureCount 5 with two textures writes
  // 5, yet two names follow.
  Put<uint8_t>(out, static_cast<uint8_t>(fields.textureCount >= 0 ? fields.textureCount : fields.textures.size()));
  Put<uint16_t>(out, static_cast<uint16_t>(fields.glyphCount >= 0 ? fields.glyphCount : fields.glyphs.size()));
  if (fields.kind >= 2) {
    Put<uint16_t>(out, static_cast<uint16_t>(fields.skipped.size()));
    out.insert(out.end(), fields.skipped.begin(), fields.skipped.end());
  }
  if (fields.kind >= 3) {
    Put<uint32_t>(out, static_cast<uint32_t>(fields.blob.size()));
    out.insert(out.end(), fields.blob.begin(), fields.blob.end());
  }
  if (fields.id != 0) {
    for (const std::string& name : fields.textures) PutName(out, name);
    for (const GlyphFields& g : fields.glyphs) {
      Put<uint16_t>(out, g.code);
      Put<uint8_t>(out, g.texture);
      for (float c : g.coords) Put<float>(out, c);
      Put<int16_t>(out, g.x);
      Put<int16_t>(out, g.y);
      Put<int16_t>(out, g.width);
      Put<int16_t>(out, g.height);
    }
  } else {
    // With id 0 the family ends in a zero byte instead of carrying a length, and no texture names
    // or glyphs are written.
    out.insert(out.end(), fields.family.begin(), fields.family.end());
    Put<uint8_t>(out, 0);
    Put<uint32_t>(out, fields.styleFlags);
  }
  if (fields.kind >= 7) Put<uint8_t>(out, fields.flagA);
  if (fields.kind >= 8) {
    // Only kind 8 has this zero word: with the default flags kind 8 ends 01 00 00 01 34 12, and
    // kind 9 ends 01 01 34 12 00.
    if (fields.kind == 8) Put<uint16_t>(out, 0);
    Put<uint8_t>(out, fields.flagB);
    if (fields.flagB == 1) Put<uint16_t>(out, fields.flagBValue);
  }
  if (fields.kind >= 9) Put<uint8_t>(out, 0);
  return out;
}

std::vector<uint8_t> WriteNamedRecordTable(uint8_t version, const std::vector<NamedRecordFields>& records,
                                           int32_t count) {
  std::vector<uint8_t> out;
  Put<uint8_t>(out, version);
  Put<uint16_t>(out, static_cast<uint16_t>(count >= 0 ? count : records.size()));
  for (const NamedRecordFields& r : records) {
    Put<uint32_t>(out, r.word);
    PutName(out, r.name);
    Put<uint16_t>(out, r.first);
    Put<uint16_t>(out, r.second);
    for (uint32_t v : r.values) Put<uint32_t>(out, v);
  }
  return out;
}

}  // namespace plyx::testsupport
