#pragma once
// Texture description and pixel-data payloads written by hand, shared by
// the readers' tests and the preloader callbacks' tests.
#include <cstdint>
#include <vector>

#include "../bytewriter.h"
#include "core/base/texture.h"

namespace zevtest {

struct Description {
  uint32_t version = 19;
  uint32_t flags = Texture::kPixelData;
  uint8_t filter = 3, kind = 0;
  uint16_t width = 64, height = 32;
  uint8_t format = 9;
  uint16_t maxMips = 0x0204;
  uint32_t dataKey = 0xDA7A;
  uint32_t fontKey = 0;
  // Written after the flags' fixed blocks when the flags say generated:
  // the render-source kind and its parameters.
  std::vector<uint8_t> generator;
};

inline std::vector<uint8_t> WriteDescription(const Description& d, bool swap) {
  PayloadWriter w(swap);
  if (d.version == 10) {
    w.U32(0xAAAAAAAA);
    w.U32(0xBBBBBBBB);
  }
  w.U32(d.flags);
  if (d.version >= 16) {
    w.U8(d.filter);
    w.U8(d.kind);
  }
  w.U16(d.width);
  w.U16(d.height);
  w.U8(d.format);
  w.U8(7);  // reserved byte
  w.Fill(d.version >= 13 ? 2 : 1, 0xEE);
  w.U8(2);  // address U
  w.U8(0);  // address V
  w.U32(d.fontKey);
  w.U32(0x12345678);
  w.U16(d.maxMips);
  w.Fill(16, 0xEE);
  if (d.version >= 17) w.Fill(4, 0xEE);
  if (d.flags & Texture::kPixelData) w.Fill(d.version < 11 ? 9 : 5, 0xEE);
  if (d.flags & Texture::kGenerated) w.Put(d.generator.data(), d.generator.size());
  if (d.flags & Texture::kUsage2) w.Fill(8, 0xEE);
  // Flag 0x100000 of a file before version 12 is cleared as it is read, so
  // no eight bytes follow for it.
  if (d.version >= 14) {
    for (float f : {0.5f, 0.25f, 1.0f, 2.0f, 0.1f, 0.2f, 0.3f, 0.4f}) w.F32(f);
  }
  w.U32(d.dataKey);
  if (d.version == 18) w.Fill(4, 0xEE);
  return w.bytes;
}

// A data payload of a 2D or cube table whose every level holds the byte
// level + 16 x slice.
inline std::vector<uint8_t> WriteData(uint16_t width, uint16_t height, uint8_t format, uint8_t levels, bool cube, bool swap,
                               uint32_t dataVersion = 2) {
  PayloadWriter w(swap);
  w.U32(dataVersion);
  w.U8(format);
  w.U8(levels);
  w.U8(cube ? 1 : 0);
  w.U8(2);
  w.U8(0);
  const uint32_t slices = cube ? 6 : 1;
  if (dataVersion > 1) w.U8(static_cast<uint8_t>(slices));
  for (uint32_t s = 0; s < slices; ++s) {
    for (uint32_t l = 0; l < levels; ++l) {
      const uint16_t lw = static_cast<uint16_t>(width >> l ? width >> l : 1);
      const uint16_t lh = static_cast<uint16_t>(height >> l ? height >> l : 1);
      w.U16(lw);
      w.U16(lh);
      w.Fill(TextureLevels::LevelSize(lw, lh, format), static_cast<uint8_t>(l + 16 * s));
    }
  }
  return w.bytes;
}

}  // namespace zevtest
