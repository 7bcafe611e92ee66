/*
 * Decodes SWF shape, morph shape and glyph outlines into curve records, and turns those records
 * into filled edges and strokes. A Begin call resets the reader, loads the first style tables or a
 * glyph's single fill, and leaves the bit reader at the first record. NextRecord then takes one
 * record at a time, updating the current point and the selected style indexes that BuildShapeEdges
 * looks up for each edge. In a morph a second reader walks the end shape in step, and both sides
 * are blended by the ratio before any matrix is applied. Damage in the data empties the tables and
 * ends the stream. The font functions at the end find one glyph's bytes through the font's offset
 * table.
 */
#include "plyx/classes/shapes/shapereader.h"

#include <cstring>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/stroker.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// The fewest bytes a stored style can take, to bound a count by the bytes
// left before anything is allocated: a fill is at least a type byte, a
// matrix byte and a stop count (two matrices for morphs); a line at least
// its width and an RGB colour (two widths and a fill for morphs).
constexpr int32_t kMinShapeFillBytes = 3;
constexpr int32_t kMinMorphFillBytes = 4;
constexpr int32_t kMinShapeLineBytes = 5;
constexpr int32_t kMinMorphLineBytes = 7;

// Adds through unsigned because the coordinates and deltas come from the data and may overflow,
// which is undefined for signed integers; here the sum wraps instead.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool IsGradientType(uint8_t type) { return type == 0x10 || type == 0x12 || type == 0x13; }
bool IsBitmapType(uint8_t type) { return type >= 0x40 && type <= 0x43; }

}  // namespace

ShapeReader::~ShapeReader() { FreeTables(); }

// Points both tables back at the inline arrays, so a second call frees nothing twice. The counts
// are left alone; Fail and Reset clear them themselves.
void ShapeReader::FreeTables() {
  if (fills_ != fillsInline_) PlyxMem::FreeEntry(fills_);
  if (lines_ != linesInline_) PlyxMem::FreeEntry(lines_);
  fills_ = fillsInline_;
  lines_ = linesInline_;
  fillCapacity_ = lineCapacity_ = kInlineStyles;
}

// With done_ set, each later NextRecord returns kEnd at once. The counts go to zero together with
// the tables, so no index above zero can pass for a style that was freed.
void ShapeReader::Fail() {
  malformed_ = true;
  done_ = true;
  FreeTables();
  fillCount_ = lineCount_ = 0;
  fill0_ = fill1_ = line_ = 0;
}

void ShapeReader::Reset(MemContext* context, const uint8_t* data, int32_t length, const FixedMatrix* matrix) {
  FreeTables();
  context_ = context;
  reader_.Init();
  endReader_.Init();
  // Only the pointer is kept, so the caller's bytes must outlive the reading. Null data or a
  // negative length gives an upper limit of zero.
  reader_.data = data;
  reader_.upperLimit = data && length > 0 ? length : 0;
  reader_.lowerLimit = 0;
  transform_ = matrix != nullptr;
  matrix_ = matrix ? *matrix : FixedMatrix();
  // With unit scale and no skew, Output can add the offset and skip the full matrix product.
  translateOnly_ = matrix && matrix->a == kFixedOne && matrix->d == kFixedOne && matrix->b == 0 && matrix->c == 0;
  morph_ = false;
  glyph20_ = false;
  alpha_ = true;
  lineFlagBytes_ = 0;
  malformed_ = false;
  done_ = false;
  ratio_ = 0;
  raw_ = endRaw_ = position_ = FixedPoint();
  fillCount_ = lineCount_ = 0;
  styleBase_ = 0;
  fill0_ = fill1_ = line_ = 0;
  // Entry 0 of each table means no style and is not filled by ReadStyles, whose loops start at 1,
  // so it has to start out cleared.
  std::memset(static_cast<void*>(fillsInline_), 0, sizeof(fillsInline_));
  std::memset(static_cast<void*>(linesInline_), 0, sizeof(linesInline_));
}

bool ShapeReader::Begin(MemContext* context, const uint8_t* data, int32_t length, int tagCode,
                        const FixedMatrix* matrix, int32_t ratio) {
  Reset(context, data, length, matrix);
  // The tag code settles the layout before a byte is read: 84, for instance, gives a morph with
  // two line flag bytes, while 22 gives a plain shape whose colours have no alpha and whose lines
  // have no flags.
  morph_ = tagCode == 46 || tagCode == 68 || tagCode == 81 || tagCode == 84;
  alpha_ = tagCode != 2 && tagCode != 22;
  if (tagCode == 67 || tagCode == 68) lineFlagBytes_ = 1;
  if (tagCode == 80 || tagCode == 81 || tagCode == 83 || tagCode == 84) lineFlagBytes_ = 2;
  ratio_ = ratio;
  const bool known = morph_ || tagCode == 2 || tagCode == 22 || tagCode == 32 || tagCode == 67 || tagCode == 80 ||
                     tagCode == 83;
  if (!known || !data) {
    Fail();
    return false;
  }
  if (morph_) {
    // The start records end where the end edges begin; the start reader
    // may not read into them.
    const uint32_t offset = reader_.ReadU32();
    // The offset counts from the byte after its own field: stored at bytes 0 to 3 with the value
    // 100, it puts the end edges at byte 104, which also becomes the start reader's upper limit.
    // The unsigned comparison rejects huge values before the cast to a signed position.
    if (reader_.overrun || offset > static_cast<uint32_t>(reader_.Left())) {
      Fail();
      return false;
    }
    endReader_ = reader_;
    endReader_.position = reader_.position + static_cast<int32_t>(offset);
    reader_.upperLimit = endReader_.position;
    // The end stream has index widths of its own, fills in the high four bits and lines in the low
    // four. Its style indexes are thrown away, but the widths are needed to step over them.
    const uint8_t bits = endReader_.ReadU8();
    endFillBits_ = bits >> 4;
    endLineBits_ = bits & 15;
    if (endReader_.overrun) {
      Fail();
      return false;
    }
  }
  return ReadStyles();
}

bool ShapeReader::Begin(MemContext* context, const CharacterDef& def, const FixedMatrix* matrix, int32_t ratio) {
  return Begin(context, def.data, def.dataLength, def.tagCode, matrix, ratio);
}

bool ShapeReader::BeginGlyph(MemContext* context, const uint8_t* data, int32_t length, int fontTag,
                             const FixedMatrix* matrix) {
  // A glyph outline has no style tables: its index widths come first and
  // fill 1 stands for the text's colour.
  Reset(context, data, length, matrix);
  // Coordinates of this font tag are twenty times finer; Output divides them back.
  glyph20_ = fontTag == 75;
  if (!data || (fontTag != 48 && fontTag != 75 && fontTag != 10)) {
    Fail();
    return false;
  }
  const uint8_t bits = reader_.ReadU8();
  if (reader_.overrun) {
    Fail();
    return false;
  }
  fillBits_ = bits >> 4;
  lineBits_ = bits & 15;
  // One fill and no lines: index 1 passes the range check in ReadRecord, while a higher fill index
  // or a line index above zero is replaced by 0 and marks the glyph malformed.
  fillCount_ = 1;
  fills_[1] = ShapeFill();
  fills_[1].styleId = 1;
  fills_[1].color = 0xFF000000u;
  return true;
}

// Called with counts already checked against the bytes left. A table
// that must hold count + 1 entries beyond the inline ones comes from the
// player's memory.
template <typename Entry>
bool ShapeReader::GrowTable(Entry*& table, Entry* inlineTable, int32_t& capacity, int32_t count) {
  // The old entries are not carried over, as a new style table replaces the previous one. Going
  // back to the inline table before allocating means a failed allocation leaves no dangling
  // pointer for FreeTables.
  if (table != inlineTable) PlyxMem::FreeEntry(table);
  table = inlineTable;
  capacity = kInlineStyles;
  // Indexes run from 1 to count, so count + 1 slots are needed; a count of kInlineStyles - 1 is
  // the largest that still fits inline.
  if (count < kInlineStyles) return true;
  const size_t n = static_cast<size_t>(count) + 1;
  auto* grown = context_ ? static_cast<Entry*>(MemContext::Alloc(context_, n * sizeof(Entry))) : nullptr;
  if (!grown) return false;
  std::memset(static_cast<void*>(grown), 0, n * sizeof(Entry));
  table = grown;
  capacity = count + 1;
  return true;
}

// Returns start + (end - start) * ratio in 16.16: from 100 to 200 at ratio 0x8000 gives 150. Both
// the difference and the sum wrap, so extreme values from the data cause no undefined overflow.
int32_t ShapeReader::Interp(int32_t start, int32_t end) const {
  const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start));
  return WrapAdd(start, FixedMath::Mul(delta, ratio_));
}

uint32_t ShapeReader::ReadColor() { return reader_.ReadColor(alpha_); }

uint32_t ShapeReader::ReadMorphColor() {
  const uint32_t start = reader_.ReadColor(true);
  const uint32_t end = reader_.ReadColor(true);
  uint32_t out = 0;
  // Each channel is blended alone so that no carry or borrow reaches its neighbour: 0x40 to 0x80
  // at half ratio gives 0x60 in that channel whatever the others hold.
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t c = Interp(static_cast<int32_t>((start >> shift) & 0xFF), static_cast<int32_t>((end >> shift) & 0xFF));
    out |= static_cast<uint32_t>(c & 0xFF) << shift;
  }
  return out;
}

void ShapeReader::ReadMorphMatrix(FixedMatrix* out) {
  FixedMatrix start;
  FixedMatrix end;
  reader_.ReadMatrix(&start);
  reader_.ReadMatrix(&end);
  out->a = Interp(start.a, end.a);
  out->b = Interp(start.b, end.b);
  out->c = Interp(start.c, end.c);
  out->d = Interp(start.d, end.d);
  out->tx = Interp(start.tx, end.tx);
  out->ty = Interp(start.ty, end.ty);
}

// Serves both the fill table and line styles that carry a fill. Any type that is neither gradient
// nor bitmap is read as a single colour. Reads are not checked one by one; an overrun anywhere
// shows up in the final result, and the caller then fails the whole shape.
bool ShapeReader::ReadFillStyle(ShapeFill* fill) {
  TagReader& r = reader_;
  const uint8_t type = r.ReadU8();
  fill->type = type;
  if (IsGradientType(type)) {
    fill->kind = ShapeFill::kGradient;
    ShapeGradient& g = fill->gradient;
    if (morph_) ReadMorphMatrix(&g.matrix);
    else r.ReadMatrix(&g.matrix);
    const uint8_t countByte = r.ReadU8();
    // The count shares its byte with the modes: 0x43 means three stops and modes 4. The mask
    // limits the loop below to 15 stops.
    g.count = countByte & 0x0F;
    g.modes = countByte >> 4;
    g.translucent = false;
    for (int i = 0; i < g.count; ++i) {
      if (morph_) {
        const int32_t startRatio = r.ReadU8();
        const uint32_t startColor = r.ReadColor(true);
        const int32_t endRatio = r.ReadU8();
        const uint32_t endColor = r.ReadColor(true);
        g.ratios[i] = static_cast<uint8_t>(Interp(startRatio, endRatio));
        uint32_t c = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const int32_t v = Interp(static_cast<int32_t>((startColor >> shift) & 0xFF),
                                   static_cast<int32_t>((endColor >> shift) & 0xFF));
          c |= static_cast<uint32_t>(v & 0xFF) << shift;
        }
        g.colors[i] = c;
      } else {
        g.ratios[i] = r.ReadU8();
        g.colors[i] = ReadColor();
      }
      if ((g.colors[i] >> 24) < 255) g.translucent = true;
    }
    // The two bytes still have to be consumed, or the next style would start reading in the middle
    // of this one.
    if (type == 0x13 && !morph_) r.ReadU16();  // focal point, not used
    fill->matrix = g.matrix;
  } else if (IsBitmapType(type)) {
    // Drawn opaque red until a bitmap character is bound to the fill.
    fill->kind = ShapeFill::kBitmap;
    fill->color = 0xFF0000FFu;
    fill->bitmapId = r.ReadU16();
    if (morph_) ReadMorphMatrix(&fill->matrix);
    else r.ReadMatrix(&fill->matrix);
  } else {
    fill->kind = ShapeFill::kSolid;
    fill->color = morph_ ? ReadMorphColor() : ReadColor();
  }
  return !r.overrun;
}

// Runs at the start of a shape and again for each record that brings new styles, replacing both
// tables and the index widths. It aligns first because such a record can end in the middle of a
// byte.
bool ShapeReader::ReadStyles() {
  TagReader& r = reader_;
  r.Align();
  int32_t fills = r.ReadU8();
  // A count byte of 255 says that the real count follows in 16 bits. With 30 bytes left, a plain
  // shape may claim at most 10 fills; more than that fails before any memory is requested.
  if (fills == 255) fills = r.ReadU16();
  if (r.overrun || fills > r.Left() / (morph_ ? kMinMorphFillBytes : kMinShapeFillBytes)) {
    Fail();
    return false;
  }
  // The line count is read after the fills; the fill table is sized now,
  // the line table once its count is known.
  fillCount_ = lineCount_ = 0;
  if (!GrowTable(fills_, fillsInline_, fillCapacity_, fills)) {
    Fail();
    return false;
  }
  for (int32_t i = 1; i <= fills; ++i) {
    ShapeFill& f = fills_[i];
    f = ShapeFill();
    f.styleId = static_cast<uint32_t>(i) + styleBase_;
    if (!ReadFillStyle(&f)) {
      Fail();
      return false;
    }
  }
  int32_t lines = r.ReadU8();
  if (lines == 255) lines = r.ReadU16();
  if (r.overrun || lines > r.Left() / (morph_ ? kMinMorphLineBytes : kMinShapeLineBytes) ||
      !GrowTable(lines_, linesInline_, lineCapacity_, lines)) {
    Fail();
    return false;
  }
  for (int32_t i = 1; i <= lines; ++i) {
    ShapeLine& l = lines_[i];
    l = ShapeLine();
    // Line ids follow on from the fill ids: with a base of 0, three fills take 1 to 3 and two
    // lines take 4 and 5. ReadFillStyle leaves styleId alone, so the id set here survives when the
    // line has a fill of its own.
    l.fill.styleId = static_cast<uint32_t>(i) + styleBase_ + static_cast<uint32_t>(fills);
    int32_t width = r.ReadU16();
    if (morph_) width = Interp(width, r.ReadU16());
    l.miter = morph_ ? 0x300 : 0;
    if (lineFlagBytes_ == 1) {
      const uint32_t b = r.ReadU8();
      // Copies bits 6 and 7 up to bits 8 and 9 and keeps the low byte as it is, so 0xC0 becomes
      // 0x3C0.
      l.flags = static_cast<uint16_t>(b | ((b & 0xC0) << 2));
    } else if (lineFlagBytes_ == 2) {
      l.flags = r.ReadU16();
    }
    // The miter value is present only when this two-bit field is 2, so reading it in other cases
    // would shift everything after it.
    if (lineFlagBytes_ && ((l.flags >> 4) & 3) == 2) {
      const uint16_t miter = r.ReadU16();
      l.miter = miter < 0x100 ? 0x100 : miter;
    }
    if (lineFlagBytes_ && (l.flags & 0x08)) {
      if (!ReadFillStyle(&l.fill)) {
        Fail();
        return false;
      }
    } else {
      l.fill.kind = ShapeFill::kSolid;
      l.fill.color = morph_ ? ReadMorphColor() : ReadColor();
    }
    // Scaled by the same matrix as the points, so that stroke widths match the transformed
    // outline.
    l.width = transform_ ? FixedMatrix::TransformLength(matrix_, width) : width;
    if (r.overrun) {
      Fail();
      return false;
    }
  }
  const uint8_t bits = r.ReadU8();
  if (r.overrun) {
    Fail();
    return false;
  }
  fillBits_ = bits >> 4;
  lineBits_ = bits & 15;
  fillCount_ = fills;
  lineCount_ = lines;
  // The selected indexes referred to the tables just replaced, so nothing stays selected until a
  // later record chooses again.
  fill0_ = fill1_ = line_ = 0;
  return true;
}

// Works on a copy, so raw_ stays in the stream's own units and the rounding here does not build up
// from edge to edge. The division truncates toward zero: 39 becomes 1 and -39 becomes -1.
FixedPoint ShapeReader::Output(FixedPoint raw) const {
  if (glyph20_) {
    raw.x /= 20;
    raw.y /= 20;
  }
  if (!transform_) return raw;
  if (translateOnly_) return FixedPoint{WrapAdd(raw.x, matrix_.tx), WrapAdd(raw.y, matrix_.ty)};
  FixedPoint out;
  FixedMatrix::TransformPoint(matrix_, raw, &out);
  return out;
}

// One record of either stream. Edges move `raw` and give their control
// point (raw, for curves); style changes apply their indexes when asked.
bool ShapeReader::ReadRecord(TagReader& r, FixedPoint& raw, uint32_t fillBits, uint32_t lineBits, bool applyStyles,
                             int* result, FixedPoint* control, bool* straight) {
  if (r.ReadBits(1)) {
    *straight = r.ReadBits(1) != 0;
    // The width is stored less two, giving 2 to 17 bits per delta.
    const uint32_t n = r.ReadBits(4) + 2;
    if (*straight) {
      int32_t dx = 0;
      int32_t dy = 0;
      // A set bit means both deltas are stored; otherwise the next bit tells a vertical line from
      // a horizontal one and the other delta stays zero.
      if (r.ReadBits(1)) {
        dx = r.ReadSignedBits(n);
        dy = r.ReadSignedBits(n);
      } else if (r.ReadBits(1)) {
        dy = r.ReadSignedBits(n);
      } else {
        dx = r.ReadSignedBits(n);
      }
      *control = raw;
      // The control point was set to the edge's start before this move. NextRecord uses it only
      // when a morph pairs this line with a curve; otherwise it puts the midpoint in its place.
      raw = FixedPoint{WrapAdd(raw.x, dx), WrapAdd(raw.y, dy)};
    } else {
      const int32_t cx = r.ReadSignedBits(n);
      const int32_t cy = r.ReadSignedBits(n);
      const int32_t ax = r.ReadSignedBits(n);
      const int32_t ay = r.ReadSignedBits(n);
      *control = FixedPoint{WrapAdd(raw.x, cx), WrapAdd(raw.y, cy)};
      // The end point is relative to the control point, not to the start: from (100,100), deltas
      // (10,0) and (0,10) give control (110,100) and end (110,110).
      raw = FixedPoint{WrapAdd(control->x, ax), WrapAdd(control->y, ay)};
    }
    *result = kEdge;
    return !r.overrun;
  }
  const int flags = static_cast<int>(r.ReadBits(5));
  if (r.overrun) return false;
  if (flags == 0) {
    *result = kEnd;
    return true;
  }
  if (flags & kMoveTo) {
    const uint32_t n = r.ReadBits(5);
    const int32_t x = r.ReadSignedBits(n);
    const int32_t y = r.ReadSignedBits(n);
    // A move gives a position measured from the shape's origin, so it replaces the current point
    // instead of adding to it.
    raw = FixedPoint{x, y};
  }
  // -1 marks an index that is absent from the record, since a stored 0 is a real choice that
  // clears the style.
  const int32_t f0 = (flags & kFill0) ? static_cast<int32_t>(r.ReadBits(fillBits)) : -1;
  const int32_t f1 = (flags & kFill1) ? static_cast<int32_t>(r.ReadBits(fillBits)) : -1;
  const int32_t ln = (flags & kLineStyle) ? static_cast<int32_t>(r.ReadBits(lineBits)) : -1;
  if (r.overrun) return false;
  *result = flags;
  // The indexes above were read only to keep the bit position right. A style table in this stream
  // counts as damage.
  if (!applyStyles) return (flags & kNewStyles) == 0;
  // An index beyond the current table draws nothing.
  auto checked = [this](int32_t index, int32_t count) {
    if (index > count) {
      // Only marks the shape, without ending the stream: later records are still delivered, and
      // BuildShapeEdges reports the damage once it reaches the end.
      malformed_ = true;
      return 0;
    }
    return index;
  };
  if (f0 >= 0) fill0_ = checked(f0, fillCount_);
  if (f1 >= 0) fill1_ = checked(f1, fillCount_);
  if (ln >= 0) line_ = checked(ln, lineCount_);
  if (flags & kNewStyles) {
    // Must come before ReadStyles, which clears both counts. After three fills and two lines the
    // base grows by 5, so the next table's first fill gets id 6 and ids stay distinct across
    // tables.
    styleBase_ += static_cast<uint32_t>(fillCount_ + lineCount_);
    if (!ReadStyles()) return false;
  }
  return true;
}

// Fills out only when it returns kEdge. A style record returns its flag bits, and kEnd stands for
// both a finished and a damaged stream, which Malformed tells apart.
int ShapeReader::NextRecord(CurveRecord* out) {
  if (done_) return kEnd;
  const FixedPoint startRaw = raw_;
  int result = kEnd;
  FixedPoint control;
  bool straight = false;
  if (!ReadRecord(reader_, raw_, fillBits_, lineBits_, true, &result, &control, &straight)) {
    Fail();
    return kEnd;
  }
  if (result == kEnd) {
    done_ = true;
    return kEnd;
  }
  if (result != kEdge) {
    if (result & kMoveTo) position_ = Output(raw_);
    return result;
  }
  FixedPoint p0 = startRaw;
  FixedPoint c = control;
  FixedPoint p1 = raw_;
  if (morph_) {
    // The matching end edge; style records of the end stream only move.
    FixedPoint endStartRaw = endRaw_;
    FixedPoint endControl;
    bool endStraight = false;
    int endResult = kEnd;
    for (;;) {
      // Taken again on each pass, because a move in the end stream changes where its next edge
      // starts.
      endStartRaw = endRaw_;
      if (!ReadRecord(endReader_, endRaw_, endFillBits_, endLineBits_, false, &endResult, &endControl,
                      &endStraight) ||
          endResult == kEnd) {
        // Each start edge needs a partner, so an end stream that runs out first fails the whole
        // shape.
        Fail();
        return kEnd;
      }
      if (endResult == kEdge) break;
    }
    p0 = FixedPoint{Interp(p0.x, endStartRaw.x), Interp(p0.y, endStartRaw.y)};
    c = FixedPoint{Interp(c.x, endControl.x), Interp(c.y, endControl.y)};
    p1 = FixedPoint{Interp(p1.x, endRaw_.x), Interp(p1.y, endRaw_.y)};
    // If either side is a curve the blend is one too, so the interpolated control point has to be
    // kept.
    straight = straight && endStraight;
  }
  out->start = Output(p0);
  out->end = Output(p1);
  out->straight = straight;
  if (straight) {
    // The sum is taken in 64 bits so that two large coordinates cannot overflow; the shift rounds
    // down, so 10 and 21 give 15.
    out->control = FixedPoint{static_cast<int32_t>((int64_t{out->start.x} + out->end.x) >> 1),
                              static_cast<int32_t>((int64_t{out->start.y} + out->end.y) >> 1)};
  } else {
    out->control = Output(c);
  }
  position_ = out->end;
  return kEdge;
}

}  // namespace plyx

namespace plyx {

// Reads the reader to its end, so a second pass needs a new Begin. The stroker may be null, which
// leaves lines out. On false the builder may already hold edges from before the damage, and the
// caller has to discard them.
bool BuildShapeEdges(ShapeReader& reader, EdgeBuilder& builder, Stroker* stroker) {
  CurveRecord c{};
  bool inRun = false;
  bool ok = true;
  for (;;) {
    const int result = reader.NextRecord(&c);
    if (result == ShapeReader::kEnd) break;
    if (result != ShapeReader::kEdge) {
      // A change of fill alone does not break the outline, so the stroke run goes on through it.
      // inRun becomes true only where a stroker exists, so the call below never meets a null one.
      if (inRun && (result & (ShapeReader::kMoveTo | ShapeReader::kLineStyle | ShapeReader::kNewStyles))) {
        stroker->EndRun();
        inRun = false;
      }
      continue;
    }
    const ShapeFill* left = reader.Fill(reader.Fill0());
    const ShapeFill* right = reader.Fill(reader.Fill1());
    if (left || right) {
      const uint32_t l = left ? left->styleId : 0;
      const uint32_t r = right ? right->styleId : 0;
      // Edges carry 16-bit ids, and the casts below would turn 0x10001 into 1, another style's id,
      // so building stops instead.
      if (l > 0xFFFF || r > 0xFFFF) {
        ok = false;
        break;
      }
      builder.SetFills(static_cast<uint16_t>(l), static_cast<uint16_t>(r), 0);
      builder.AddCurve(EdgeCurve{c.start.x, c.start.y, c.control.x, c.control.y, c.end.x, c.end.y, c.straight});
    }
    const ShapeLine* line = stroker ? reader.Line(reader.LineIndex()) : nullptr;
    if (line) {
      if (line->fill.styleId > 0xFFFF) {
        ok = false;
        break;
      }
      // A run opens at its first stroked segment, so moves and style changes with no edges after
      // them produce no empty runs.
      if (!inRun) {
        stroker->BeginRun(static_cast<uint16_t>(line->fill.styleId), line->width);
        inRun = true;
      }
      stroker->AddSegment(c);
    }
  }
  if (inRun) stroker->EndRun();
  return ok && !reader.Malformed() && !builder.Failed();
}

}  // namespace plyx

namespace plyx {

// On success data points into the font's own bytes, with no copy made, so it is valid only as long
// as they are. On failure both outputs stay null and zero.
bool FontGlyphOutline(const CharacterDef& font, int32_t index, const uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  if (font.kind != kCharFont || !font.data || (font.tagCode != 48 && font.tagCode != 75)) return false;
  const int64_t count = static_cast<int64_t>(font.words[0]);
  if (index < 0 || index >= count) return false;
  // The flags byte precedes the language byte and the name block, both
  // read with the font's definition.
  const uint8_t flags = *(font.data - static_cast<ptrdiff_t>(font.words[1]) - 2);
  const int64_t entry = (flags & 0x08) ? 4 : 2;
  const int64_t size = font.dataLength;
  auto offsetAt = [&](int64_t i) -> int64_t {
    const int64_t at = i * entry;
    // An entry that would reach past the data yields -1, which the range checks at the end reject
    // whether it is the start or the end offset.
    if (at + entry > size) return -1;
    const uint8_t* p = font.data + at;
    if (entry == 2) return p[0] | (p[1] << 8);
    // The top byte is widened as unsigned so that an offset of 0x80000000 or more stays positive
    // and fails against the data size.
    return static_cast<int64_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
  };
  const int64_t start = offsetAt(index);
  // The entry after the last glyph's is the code table's offset.
  const int64_t end = offsetAt(static_cast<int64_t>(index) + 1);
  // Offsets count from the start of the table itself, which has count + 1 entries: with 100 glyphs
  // of two bytes each, no outline may begin before byte 202. Equal start and end offsets are
  // accepted and give a length of zero.
  const int64_t tableEnd = (count + 1) * entry;
  if (start < tableEnd || end < start || end > size) return false;
  *data = font.data + start;
  *length = static_cast<int32_t>(end - start);
  return true;
}

// Looks at glyph 0 alone; a font with no glyphs gives false because index 0 is already out of
// range.
bool FontHasOutlines(const CharacterDef& font) {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  return FontGlyphOutline(font, 0, &data, &length);
}

}  // namespace plyx
