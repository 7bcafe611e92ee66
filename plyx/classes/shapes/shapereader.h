#pragma once
// One pass over the geometry of a shape, morph-shape or glyph character:
// the fill-style and line-style tables and the shape records, read from
// the character's bytes on every pass (nothing is converted into a stored
// model). Every count is checked against the bytes left before a table is
// allocated, every read is bounded by the character's data, and a style
// index beyond the current table is taken as "no style"; any of these
// marks the pass malformed.
#include <cstdint>

#include "plyx/core/movie/tagreader.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct MemContext;
struct CharacterDef;

// Colours are packed red | green << 8 | blue << 16 | alpha << 24.
struct ShapeGradient {
  static constexpr int kMaxStops = 15;
  FixedMatrix matrix;
  uint32_t colors[kMaxStops];
  uint8_t ratios[kMaxStops];
  uint8_t count;
  uint8_t modes;  // the count byte's high nibble (spread and interpolation)
  bool translucent;
};

struct ShapeFill {
  enum Kind : uint8_t { kSolid = 0, kGradient = 1, kBitmap = 2 };
  uint32_t styleId;  // unique within the pass, also across new-styles records
  uint32_t color;    // solid colour; opaque red for bitmap fills
  FixedMatrix matrix;
  ShapeGradient gradient;
  uint16_t bitmapId;
  uint8_t type;  // the stored fill type (0x00, 0x10, 0x12, 0x13, 0x40..0x43)
  uint8_t kind;
};

struct ShapeLine {
  ShapeFill fill;     // the line's colour, or its fill style (flag bit 3)
  int32_t width;      // after the pass's matrix
  uint16_t miter;     // 8.8, at least 1.0 for miter joins
  uint16_t flags;     // caps, join, has-fill, no-scale, hinting, no-close
};


class ShapeReader {
 public:
  static constexpr int kEdge = 0;
  static constexpr int kEnd = 128;
  static constexpr int kMoveTo = 1;
  static constexpr int kFill0 = 2;
  static constexpr int kFill1 = 4;
  static constexpr int kLineStyle = 8;
  static constexpr int kNewStyles = 16;
  static constexpr int kInlineStyles = 8;

  ShapeReader() = default;
  ~ShapeReader();
  ShapeReader(const ShapeReader&) = delete;
  ShapeReader& operator=(const ShapeReader&) = delete;

  // Starts a pass over a shape (tags 2, 22, 32, 67, 80, 83) or morph shape
  // (46, 68, 81, 84) whose bytes begin at its style tables (for morphs at
  // the offset of the end edges). matrix null: points are taken as stored.
  // ratio: the morph position, 0 start shape .. 0x10000 end shape. Reads
  // the style tables; false when they are damaged or memory runs out (the
  // pass is then malformed and holds no styles).
  bool Begin(MemContext* context, const uint8_t* data, int32_t length, int tagCode, const FixedMatrix* matrix,
             int32_t ratio = 0);
  bool Begin(MemContext* context, const CharacterDef& def, const FixedMatrix* matrix, int32_t ratio = 0);
  // Starts a pass over one glyph outline of a font tag (48 or 75): fill 1
  // is the glyph's solid fill; DefineFont3 coordinates are divided by 20.
  bool BeginGlyph(MemContext* context, const uint8_t* data, int32_t length, int fontTag, const FixedMatrix* matrix);

  // Reads one record: kEdge with *out filled, kEnd at the end of the shape
  // (or on damage), else the style-change flags.
  int NextRecord(CurveRecord* out);

  bool Malformed() const { return malformed_; }
  int32_t FillCount() const { return fillCount_; }
  int32_t LineCount() const { return lineCount_; }
  uint32_t StyleBase() const { return styleBase_; }
  // Entry i of the current tables; null for 0 and beyond the count.
  const ShapeFill* Fill(int32_t i) const { return i > 0 && i <= fillCount_ ? &fills_[i] : nullptr; }
  const ShapeLine* Line(int32_t i) const { return i > 0 && i <= lineCount_ ? &lines_[i] : nullptr; }
  // The current style indexes. Fill1 is 0 when both sides name the same
  // style (the edge is then drawn single-sided).
  int32_t Fill0() const { return fill0_; }
  int32_t Fill1() const { return fill1_ == fill0_ ? 0 : fill1_; }
  int32_t LineIndex() const { return line_; }
  // The pen's position after the matrix.
  FixedPoint Position() const { return position_; }

 private:
  void Reset(MemContext* context, const uint8_t* data, int32_t length, const FixedMatrix* matrix);
  bool ReadStyles();
  bool ReadFillStyle(ShapeFill* fill);
  uint32_t ReadColor();
  uint32_t ReadMorphColor();
  int32_t Interp(int32_t start, int32_t end) const;
  void ReadMorphMatrix(FixedMatrix* out);
  bool ReadRecord(TagReader& r, FixedPoint& raw, uint32_t fillBits, uint32_t lineBits, bool applyStyles,
                  int* result, FixedPoint* control, bool* straight);
  FixedPoint Output(FixedPoint raw) const;
  template <typename Entry>
  bool GrowTable(Entry*& table, Entry* inlineTable, int32_t& capacity, int32_t count);
  void FreeTables();
  void Fail();

  MemContext* context_ = nullptr;
  TagReader reader_;
  TagReader endReader_;  // the end edges of a morph shape
  FixedMatrix matrix_;
  bool transform_ = false;
  bool translateOnly_ = false;
  bool morph_ = false;
  bool glyph20_ = false;
  bool alpha_ = true;
  bool malformed_ = false;
  bool done_ = true;
  int lineFlagBytes_ = 0;
  int32_t ratio_ = 0;
  FixedPoint raw_;
  FixedPoint endRaw_;
  FixedPoint position_;
  ShapeFill* fills_ = fillsInline_;
  ShapeLine* lines_ = linesInline_;
  int32_t fillCapacity_ = kInlineStyles;
  int32_t lineCapacity_ = kInlineStyles;
  int32_t fillCount_ = 0;
  int32_t lineCount_ = 0;
  uint32_t styleBase_ = 0;
  uint32_t fillBits_ = 0;
  uint32_t lineBits_ = 0;
  uint32_t endFillBits_ = 0;
  uint32_t endLineBits_ = 0;
  int32_t fill0_ = 0;
  int32_t fill1_ = 0;
  int32_t line_ = 0;
  ShapeFill fillsInline_[kInlineStyles];
  ShapeLine linesInline_[kInlineStyles];
};

}  // namespace plyx

namespace plyx {

class Stroker;

// Runs a pass to its end and hands every edge with a fill on either side to
// the builder with the style identities of its fills (unique across
// new-styles records) and the even-odd rule of shapes. With a stroker,
// edges drawn with a line style also become stroke runs (a move or a
// change of line ends a run). False when the pass is malformed or an edge
// could not be made; the edges built stay in the builder either way.
bool BuildShapeEdges(ShapeReader& reader, EdgeBuilder& builder, Stroker* stroker = nullptr);

}  // namespace plyx

namespace plyx {

// The outline bytes of glyph `index` of a font character (DefineFont2 or
// DefineFont3, 16- or 32-bit offset table). False, with nothing given, for
// an index beyond the font's glyph count and for offset entries that point
// outside the font's data or run backwards: such glyphs are skipped.
bool FontGlyphOutline(const CharacterDef& font, int32_t index, const uint8_t** data, int32_t* length);
// Whether a font character carries glyph outlines: a definition without
// glyphs only names a device font.
bool FontHasOutlines(const CharacterDef& font);

}  // namespace plyx
