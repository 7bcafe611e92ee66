/*
 * Measures characters for text layout, either through the host's device fonts or through the
 * movie's embedded font definitions. Begin fixes which source applies until the matching outermost
 * End, and LoadMetrics and Advance branch on it. On the embedded path a format is resolved to a
 * font, a view is opened over the font's data, and glyph units are scaled to the format's size.
 * Results stay behind in the format and in the advance cache, so later calls depend on what
 * earlier ones stored.
 */
#include "plyx/classes/text/textrenderer.h"

#include <cstring>

#include "plyx/classes/text/textrecords.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/port/plyxport.h"

namespace plyx {

void TextRenderer::Begin(bool embedFonts) {
  if (depth_++ == 0) mode_ = embedFonts ? kEmbeddedFonts : kDeviceFonts;
}

void TextRenderer::End() {
  if (depth_ > 0 && --depth_ == 0) mode_ = 0;
}

// The cache key holds only format index and character code. After a change of mode, scale or the
// meaning of a format index, old advances would still be returned until this runs.
void TextRenderer::ForgetAdvances() { std::memset(cache_, 0, sizeof(cache_)); }

const CharacterDef* TextRenderer::ResolveFont(CharFormat* format) {
  if (format->font) return format->font;
  if (!root_) return nullptr;
  char key[CharFormat::kFaceSize + 2];
  // The lookup key is one style byte followed by the face name. Bits 0, 1 and 6 of the style
  // count: a style of 3 gives 32 + 3 = 35.
  key[0] = static_cast<char>(32 + (format->style & 0x43));
  std::memcpy(key + 1, format->face, sizeof(format->face));
  key[sizeof(key) - 1] = 0;
  const CharacterDef* font = root_->FindFont(key);
  // Only a success is remembered. A null result leaves the format unresolved, so the next call
  // searches again.
  format->font = font && font->kind == kCharFont ? font : nullptr;
  return format->font;
}

void* TextRenderer::HostFontOf(CharFormat* format) {
  const CharacterDef* font = ResolveFont(format);
  return font && font->owner ? font->owner->HostFont(font->id) : nullptr;
}

int32_t TextRenderer::HostPixelSize(const CharFormat* format) const {
  const int64_t scale = xScale_ > yScale_ ? xScale_ : yScale_;
  // Twips are cut to whole pixels before scaling, then the product is rounded. For 240 twips at a
  // scale of 1.5: 12 * 98304 + 32768, shifted by 16, gives 18.
  return static_cast<int32_t>(((format->SizeTwips() / 20) * scale + 0x8000) >> 16);
}

int32_t TextRenderer::FromHostTwips(int32_t twips) const {
  const int64_t scale = xScale_ > yScale_ ? xScale_ : yScale_;
  return scale > 0 ? static_cast<int32_t>((static_cast<int64_t>(twips) * 65536 + scale / 2) / scale) : 0;
}

bool TextRenderer::FontOf(CharFormat* format, FontView* view) {
  const CharacterDef* font = ResolveFont(format);
  if (!font || !font->data) return false;
  // The dictionary keeps the body from behind the glyph count; the flags,
  // language and name come before it.
  const int64_t back = static_cast<int64_t>(font->words[1]) + 2;
  // The length grows by the same amount the pointer moves back, so the end of the data stays where
  // it was.
  return ReadFontView(font->tagCode, font->data - back, font->dataLength + static_cast<int32_t>(back), view);
}

uint16_t TextRenderer::GlyphIndex(CharFormat* format, uint16_t code) {
  FontView view;
  if (!FontOf(format, &view)) return 0xFFFF;
  const int32_t glyph = view.GlyphOf(code);
  return glyph >= 0 && glyph < 0xFFFF ? static_cast<uint16_t>(glyph) : 0xFFFF;
}

void TextRenderer::LoadMetrics(CharFormat* format) {
  if (format->style & CharFormat::kMetricsValid) return;
  int32_t ascent = 0, descent = 0;
  void* hostFont = mode_ == kEmbeddedFonts ? HostFontOf(format) : nullptr;
  if (hostFont && PlyxPort::IsFontFlagA(host_, hostFont)) {
    // The host renders this font: its own metrics at the device size.
    PlyxPort::GlyphBounds(host_, hostFont, HostPixelSize(format), &ascent, &descent);
    ascent = FromHostTwips(ascent);
    descent = FromHostTwips(descent);
  } else if (mode_ == kEmbeddedFonts) {
    FontView view;
    if (FontOf(format, &view)) {
      // DefineFont3 glyph units are 20 times finer, so an ascent of 20480 there and 1024 otherwise
      // both give 240 twips at size 240.
      const int64_t divisor = view.defineFont3 ? 1024 * 20 : 1024;
      ascent = static_cast<int32_t>(view.Ascent() * static_cast<int64_t>(format->SizeTwips()) / divisor);
      descent = static_cast<int32_t>(view.Descent() * static_cast<int64_t>(format->SizeTwips()) / divisor);
    }
  } else {
    int32_t leading = 0;
    const int32_t size = static_cast<int32_t>((static_cast<int64_t>(format->SizeTwips()) * yScale_) >> 16);
    PlyxPort::FontMetrics(host_, format->face, format->style & 3, size, &ascent, &descent, &leading);
  }
  format->ascent = ascent;
  format->descent = descent;
  format->halfHeight = (ascent + descent) / 2;
  format->style |= CharFormat::kMetricsValid;
}

int32_t TextRenderer::Advance(int32_t formatIndex, CharFormat* format, uint16_t code) {
  if (code == 10 || code == 13) return 0;
  const uint32_t key = ((static_cast<uint32_t>(formatIndex) << 16) | code) + 1;
  // The top 9 bits of the 32-bit product pick one of 512 slots, so the shift must change along
  // with kCacheSize. Colliding keys simply overwrite each other.
  CacheEntry& slot = cache_[(key * 2654435761u) >> 23 & (kCacheSize - 1)];
  if (slot.key == key) return slot.advance;
  int32_t advance = 0;
  if (mode_ == kEmbeddedFonts) {
    FontView view;
    if (FontOf(format, &view)) {
      int32_t glyph = view.GlyphOf(code);
      // A character the font lacks takes the glyph of the host's default
      // character for it, when there is one.
      uint16_t fallback = 0;
      if (glyph < 0 && PlyxPort::FontExtraValue(host_, HostFontOf(format), &fallback)) glyph = view.GlyphOf(fallback);
      if (glyph >= 0) {
        const int64_t divisor = view.defineFont3 ? 1024 * 20 : 1024;
        advance = static_cast<int32_t>(view.Advance(static_cast<uint32_t>(glyph)) *
                                       static_cast<int64_t>(format->SizeTwips()) / divisor);
      }
    }
  } else {
    const int64_t deviceSize = (static_cast<int64_t>(format->SizeTwips()) * yScale_) >> 16;
    const float scale = static_cast<float>(xScale_) / 65536.0f;
    advance = 20 * PlyxPort::GlyphAdvance(host_, format->face, format->style & 3, code,
                                          static_cast<int32_t>(deviceSize / 20), scale);
  }
  // An advance of 0 for an unresolved font or a lacking glyph is cached as well.
  slot.key = key;
  slot.advance = advance;
  return advance;
}

}  // namespace plyx
