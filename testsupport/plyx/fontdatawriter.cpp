#include "testsupport/plyx/fontdatawriter.h"

#include <cstring>

namespace plyx::testsupport {

namespace {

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

std::vector<uint8_t> WriteFontRecord(const FontRecordSpec& spec) {
  std::vector<uint8_t> out;
  Put<uint8_t>(out, spec.kind);
  Put<uint16_t>(out, spec.id);
  Put<uint8_t>(out, static_cast<uint8_t>(spec.textureCount >= 0 ? spec.textureCount : spec.textures.size()));
  Put<uint16_t>(out, static_cast<uint16_t>(spec.glyphCount >= 0 ? spec.glyphCount : spec.glyphs.size()));
  if (spec.kind >= 2) {
    Put<uint16_t>(out, static_cast<uint16_t>(spec.skipped.size()));
    out.insert(out.end(), spec.skipped.begin(), spec.skipped.end());
  }
  if (spec.kind >= 3) {
    Put<uint32_t>(out, static_cast<uint32_t>(spec.blob.size()));
    out.insert(out.end(), spec.blob.begin(), spec.blob.end());
  }
  if (spec.id != 0) {
    for (const std::string& name : spec.textures) PutName(out, name);
    for (const GlyphSpec& g : spec.glyphs) {
      Put<uint16_t>(out, g.code);
      Put<uint8_t>(out, g.texture);
      for (float c : g.coords) Put<float>(out, c);
      Put<int16_t>(out, g.x);
      Put<int16_t>(out, g.y);
      Put<int16_t>(out, g.width);
      Put<int16_t>(out, g.height);
    }
  } else {
    out.insert(out.end(), spec.family.begin(), spec.family.end());
    Put<uint8_t>(out, 0);
    Put<uint32_t>(out, spec.styleFlags);
  }
  if (spec.kind >= 7) Put<uint8_t>(out, spec.flagA);
  if (spec.kind >= 8) {
    if (spec.kind == 8) Put<uint16_t>(out, 0);
    Put<uint8_t>(out, spec.flagB);
    if (spec.flagB == 1) Put<uint16_t>(out, spec.flagBValue);
  }
  if (spec.kind >= 9) Put<uint8_t>(out, 0);
  return out;
}

std::vector<uint8_t> WriteNamedRecordTable(uint8_t version, const std::vector<NamedRecordSpec>& records,
                                           int32_t count) {
  std::vector<uint8_t> out;
  Put<uint8_t>(out, version);
  Put<uint16_t>(out, static_cast<uint16_t>(count >= 0 ? count : records.size()));
  for (const NamedRecordSpec& r : records) {
    Put<uint32_t>(out, r.word);
    PutName(out, r.name);
    Put<uint16_t>(out, r.first);
    Put<uint16_t>(out, r.second);
    for (uint32_t v : r.values) Put<uint32_t>(out, v);
  }
  return out;
}

}  // namespace plyx::testsupport
