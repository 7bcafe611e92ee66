#pragma once
// The text and font definitions of a movie, read and checked whole: a body
// whose counts, offsets or strings do not fit inside its tag is refused, so
// the dictionary never holds a text field, font or static text that would
// send a later reader past the tag.
#include <cstdint>

#include "plyx/core/movie/tagreader.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

class SpriteInstance;

// The DefineEditText record from its flag word on (after the id and the
// bounds). The two strings point into the body.
struct EditTextRecord {
  uint32_t flags = 0;  // the 16-bit flag word, first byte low
  uint16_t fontId = 0;
  uint16_t fontHeight = 0;
  uint32_t color = 0xFF000000u;  // r, g, b, a from the low byte
  uint16_t maxLength = 0;
  uint8_t align = 0;
  uint16_t leftMargin = 0, rightMargin = 0, indent = 0;
  int16_t leading = 0;
  const char* variable = nullptr;
  const char* initialText = nullptr;
};
bool ReadEditTextRecord(const uint8_t* body, int32_t length, EditTextRecord* out);

// A DefineFont2 (48) or DefineFont3 (75) body, from the flags byte on.
struct FontView {
  static constexpr uint8_t kHasLayout = 0x80;
  static constexpr uint8_t kShiftJis = 0x40;
  static constexpr uint8_t kWideOffsets = 0x08;
  static constexpr uint8_t kWideCodes = 0x04;
  static constexpr uint8_t kItalic = 0x02;
  static constexpr uint8_t kBold = 0x01;

  const uint8_t* table = nullptr;  // the offset table; every offset counts from here
  int32_t tableLength = 0;         // bytes from the table to the tag's end
  const uint8_t* name = nullptr;
  uint32_t glyphCount = 0;
  uint32_t codeTableOffset = 0;
  int32_t layoutOffset = -1;  // the ascent's offset, -1 without layout
  uint8_t flags = 0;
  uint8_t language = 0;
  uint8_t nameLength = 0;
  bool defineFont3 = false;

  // Glyph index of a character code (binary search over the code table),
  // -1 when the font lacks it.
  int32_t GlyphOf(uint16_t code) const;
  uint16_t CodeOf(uint32_t glyph) const;
  // The layout's ascent, descent and leading; 0 without layout.
  int32_t Ascent() const;
  int32_t Descent() const;
  int32_t Leading() const;
  // The advance of a glyph in the font's units; 0 without layout.
  int32_t Advance(uint32_t glyph) const;
};
bool ReadFontView(uint8_t tagCode, const uint8_t* body, int32_t length, FontView* out);

// A DefineText (11) or DefineText2 (33) body after the id and bounds: walks
// its glyphs in order. Glyphs of a font the movie does not define, or with
// an index beyond their font's glyph count, are skipped.
struct StaticGlyph {
  uint16_t fontId = 0;
  uint16_t height = 0;
  uint32_t glyph = 0;
  int32_t x = 0;  // pen position before the glyph, twips
  int32_t y = 0;
  uint32_t color = 0xFF000000u;
};
class StaticTextReader {
 public:
  // False when the body's records do not fit inside it (nothing is read
  // past it either way). root: where the fonts are looked up (may be null:
  // every glyph is then kept as written).
  bool Begin(uint8_t tagCode, const uint8_t* body, int32_t length, const SpriteInstance* root);
  // The next glyph kept; false at the end of the records or on damage.
  bool Next(StaticGlyph* out);
  bool Damaged() const { return damaged_; }
  const FixedMatrix& Matrix() const { return matrix_; }

 private:
  bool ReadRecordHeader();

  TagReader reader_;
  const SpriteInstance* root_ = nullptr;
  FixedMatrix matrix_{};
  StaticGlyph pen_;
  uint32_t fontGlyphs_ = 0;
  uint32_t left_ = 0;  // glyphs left in the current record
  uint8_t glyphBits_ = 0;
  uint8_t advanceBits_ = 0;
  bool alpha_ = false;
  bool damaged_ = false;
  bool done_ = false;
};
// True when the whole body reads without damage.
bool CheckStaticTextBody(uint8_t tagCode, const uint8_t* body, int32_t length);

}  // namespace plyx
