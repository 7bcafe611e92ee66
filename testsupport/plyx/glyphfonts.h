#pragma once
// Host services whose device fonts have a nominal size of 10 at every
// pixel size, advance 1 per glyph and render each glyph as a 5 x 5 square
// on texture 0x100 (code 1 cannot be rendered). The pixel sizes asked for
// and the glyphs rendered and released are counted.
#include <cstdint>
#include <vector>

#include "plyx/host/fontcache.h"
#include "plyx/host/runtime/plyxlib.h"

namespace plyx::testsupport {

class SquareGlyphFonts final : public PlyxHostServices {
 public:
  static constexpr uintptr_t kTexture = 0x100;
  class Font final : public PlyxFont {
   public:
    uint16_t NominalSize() override { return 10; }
    int32_t Metrics(int16_t*, int16_t*) override { return 0; }
    int32_t RenderGlyph(PlyxGlyphImage* out, uint16_t code) override {
      out->texture = reinterpret_cast<void*>(kTexture);
      out->placement[2] = out->placement[3] = 5;
      ++renders;
      return code == 1 ? -1 : 0;
    }
    void ReleaseGlyph(uint16_t) override { ++releases; }
    int32_t Advance(uint16_t, int32_t* a) override {
      *a = 1;
      return 0;
    }
    int renders = 0;
    int releases = 0;
  };
  PlyxFont* CreateFont(const char*, uint32_t, int32_t size) override {
    sizes.push_back(size);
    return &font;
  }
  void ReleaseFont(PlyxFont*) override {}
  Font font;
  std::vector<int32_t> sizes;
};

}  // namespace plyx::testsupport
