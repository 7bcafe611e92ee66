#pragma once
// Measures text of a field: the metrics of a character format and the
// advances of its characters, from the host's device fonts (mode 1) or the
// movie's font definitions (mode 2). Advances are cached per format and
// character until the metrics are forgotten, so a layout asks the host for
// each distinct character once.
#include <cstdint>

#include "plyx/classes/text/charformat.h"

namespace plyx {

struct HostContext;
class SpriteInstance;
struct FontView;

struct FixedRect;

// A run of characters of one format and colour for a canvas to draw. A
// device-font run carries character codes and device positions (twips
// from the field's origin at the device scale, its origin snapped to whole
// pixels); an embedded-font run carries glyph indices of the format's font
// (0xFFFF: none) and positions in the field's own space.
struct TextRun {
  const CharFormat* format;
  const uint16_t* codes;
  const int32_t* x;  // each character's left edge
  int32_t count;
  int32_t y;         // the baseline
  uint32_t color;    // r, g, b, a from the low byte
  int32_t size;      // the font size at the device scale, twips
  int32_t clipLeft;  // the text area's horizontal range, same space as x
  int32_t clipRight;
  bool device;
};

// Where a field draws itself: rectangles and one-pixel lines in the
// field's own space (twips), and runs of text.
class TextCanvas {
 public:
  virtual ~TextCanvas() = default;
  virtual void FillRect(const FixedRect& rect, uint32_t rgba) = 0;
  virtual void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgba) = 0;
  virtual void DrawRun(const TextRun& run) = 0;
};

class TextRenderer {
 public:
  static constexpr int32_t kDeviceFonts = 1;
  static constexpr int32_t kEmbeddedFonts = 2;

  void Bind(HostContext* host, const SpriteInstance* root) {
    host_ = host;
    root_ = root;
  }
  // Passes nest; the outermost one fixes the font mode.
  void Begin(bool embedFonts);
  void End();
  int32_t Mode() const { return mode_; }
  // Device scales as 16.16 numbers.
  void SetScale(int32_t x, int32_t y) {
    xScale_ = x;
    yScale_ = y;
  }
  // Fills the format's ascent, descent and half height once (0 for a
  // format whose font cannot be resolved).
  void LoadMetrics(CharFormat* format);
  // The advance of one character in twips, letter spacing excluded.
  int32_t Advance(int32_t formatIndex, CharFormat* format, uint16_t code);
  // The embedded font of a format (null without one). A font without
  // layout data is kept whatever the host says of it: its glyphs still
  // draw, only its metrics are zero.
  const CharacterDef* ResolveFont(CharFormat* format);
  // The host's twin of the format's embedded font (null without one).
  void* HostFontOf(CharFormat* format);
  // The glyph of a character in the format's embedded font; 0xFFFF when
  // the font lacks it or cannot be resolved.
  uint16_t GlyphIndex(CharFormat* format, uint16_t code);
  void ForgetAdvances();

 private:
  bool FontOf(CharFormat* format, FontView* view);
  // The pixel size the host measures a format at (the larger device
  // scale), and the host's twips back at that scale.
  int32_t HostPixelSize(const CharFormat* format) const;
  int32_t FromHostTwips(int32_t twips) const;

  struct CacheEntry {
    uint32_t key;  // format index << 16 | code, plus one; 0 empty
    int32_t advance;
  };
  static constexpr int32_t kCacheSize = 512;
  CacheEntry cache_[kCacheSize] = {};
  HostContext* host_ = nullptr;
  const SpriteInstance* root_ = nullptr;
  int32_t depth_ = 0;
  int32_t mode_ = 0;
  int32_t xScale_ = 65536;
  int32_t yScale_ = 65536;
};

// Measuring and layout run inside a renderer pass; passes nest.
class TextPass {
 public:
  TextPass(TextRenderer& renderer, bool embedFonts) : renderer_(renderer) { renderer_.Begin(embedFonts); }
  ~TextPass() { renderer_.End(); }
  TextPass(const TextPass&) = delete;
  TextPass& operator=(const TextPass&) = delete;

 private:
  TextRenderer& renderer_;
};

}  // namespace plyx
