#pragma once
// A small font for text-projector tests: a 64 x 16 texture whose glyphs are
// solid blocks, each with its own alpha so a test can tell them apart in
// the drawn text, and a letter table of exact binary fractions.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/fonttable.h"

namespace fxtest {

struct TestGlyph {
  char c;
  uint32_t x, y, width, height;
  uint8_t alpha;
};

// 'a' 5 x 8, 'b' 6 x 10, 'w' 25 x 12, 'i' 1 x 16, 'q' 20 x 4.
inline const std::vector<TestGlyph>& TestGlyphs() {
  static const std::vector<TestGlyph> glyphs = {
      {'a', 0, 0, 5, 8, 0x11}, {'b', 5, 0, 6, 10, 0x22}, {'w', 11, 0, 25, 12, 0x33},
      {'i', 36, 0, 1, 16, 0x44}, {'q', 37, 0, 20, 4, 0x55}};
  return glyphs;
}

struct TestFont {
  static constexpr uint32_t kWidth = 64, kHeight = 16;
  FontTable letters;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0x00FFFFFFu);

  TestFont() {
    for (const TestGlyph& g : TestGlyphs()) {
      FontLetter& l = letters.at_Letters[static_cast<uint8_t>(g.c)];
      l.u[0] = static_cast<float>(g.x) / kWidth;
      l.u[1] = static_cast<float>(g.x + g.width) / kWidth;
      l.v[0] = static_cast<float>(g.y) / kHeight;
      l.v[1] = static_cast<float>(g.y + g.height) / kHeight;
      for (uint32_t y = g.y; y < g.y + g.height; ++y)
        for (uint32_t x = g.x; x < g.x + g.width; ++x) pixels[y * kWidth + x] = uint32_t{g.alpha} << 24 | 0x00ABCDEFu;
    }
  }
};

}  // namespace fxtest
