#pragma once
// Zev_TextProjectorManager: turns a line-broken text into a texture by
// copying glyphs out of a loaded font's texture and projects it into the
// world through the texture projector manager.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/services/textprojectors.h"

class FontTable;
class Texture;

namespace zev {

// A font as the text is drawn from it: glyph rectangles and the 32-bit
// pixels of its texture (W x H, rows of pitch bytes).
struct TextFont {
  const FontTable* letters = nullptr;
  uint32_t width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  int32_t pitch = 0;
};

struct GlyphBox {
  int32_t x, y, width, height;
};
GlyphBox GlyphOf(const TextFont& font, uint8_t c);

struct TextExtent {
  uint32_t width, height;
};
// The widest line and the sum of (tallest glyph + 3) over the lines.
TextExtent MeasureText(const TextFont& font, const char* text);
// The smallest power of two from 16 that holds n; 0 above 8192.
uint32_t TextTextureSide(uint32_t n);
// Draws the text's block centred in a width x height level of 32-bit
// pixels (cleared first), its last line at the top; pixels outside the
// level are not written.
void DrawTextBlock(const TextFont& font, const char* text, const TextExtent& extent, Color32 color, uint32_t* level,
                   uint32_t width, uint32_t height);

class Zev_TextProjectorManager final : public textProjector::Interface {
 public:
  static constexpr uint32_t kMaxSide = 8192;
  static constexpr uint32_t kTabStop = 20;
  static constexpr uint32_t kLineGap = 3;

  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<textProjector::Interface>(this, id); }

  int32_t CreateTextProjector(textProjector::Request& request) override;
  void RemoveProjector(int32_t id, bool immediate) override;
  void UpdateProjector(int32_t id, const textureprojector::Params& params) override;
  void SetProjectorValue(int32_t id, float value) override;

  // The text's texture from a font, or null when it does not fit.
  static Texture* BuildTexture(const TextFont& font, const char* text, Color32 color);
};

extern com::ClassDescriptor g_TextProjectorManagerDescriptor;

}  // namespace zev
