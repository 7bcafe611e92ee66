/*
 * Builds SWF movies in memory as a header followed by tag records. The constructor writes the
 * header with a zero length, each tag method assembles a body and appends it through Tag, and
 * Finish fills in the length on a copy. The static Bytes and Body functions return parts of tags,
 * so that they can be nested in others or used alone. Whole numbers go out low byte first, while
 * packed fields go through a bit writer, high bit first. Input is written largely as given:
 * several counts, widths and lengths can be forced to disagree with the data, which makes damaged
 * movies possible. The end tag is not added by Finish; the caller has to append it.
 */
#include "tools/plyxauthoring/swfwriter.h"

#include <algorithm>
#include <cstdlib>

namespace plyx::authoring {
namespace {

// Low byte first: 0x1234 gives 34 12. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// The smallest two's complement width that holds v, sign bit included: 0 and -1 need 1 bit, 1
// needs 2, and 100 needs 8 because 7 bits end at 63. The limit of 31 is the largest width a 5-bit
// width field can state.
uint32_t BitsFor(int32_t v) {
  uint32_t n = 1;
  while (n < 31 && (v < -(1 << (n - 1)) || v >= (1 << (n - 1)))) ++n;
  return n;
}

// Bits written most significant first, padded to a byte at the end.
class BitWriter {
 public:
  // Takes the low n bits of value, so a negative number cast to unsigned comes out in two's
  // complement: -3 in 4 bits is 1101. With n zero nothing is written, which zero-width index
  // fields rely on.
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      acc_ = (acc_ << 1) | ((value >> i) & 1);
      if (++count_ == 8) {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = count_ = 0;
      }
    }
  }
  // Pads to a byte and appends whole bytes.
  void Bytes(const std::vector<uint8_t>& bytes) {
    // The pending bits move to the top of the byte and zeros fill the rest: 101 becomes 10100000.
    // Without this the appended bytes would not start on a byte boundary.
    if (count_) out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
    acc_ = count_ = 0;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  // Pads like Bytes and returns a copy of the output gathered so far.
  std::vector<uint8_t> Finish() {
    if (count_) out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
    acc_ = count_ = 0;
    return out_;
  }

 private:
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0, count_ = 0;
};

// Width without a sign bit: 0 needs none, 3 needs 2 and 4 needs 3. It serves style and glyph
// indexes, where BitsFor would spend one bit too many.
uint32_t UnsignedBitsFor(uint32_t v) {
  uint32_t n = 0;
  while (n < 16 && (v >> n)) ++n;
  return n;
}

// The first two shape tags store colours as three bytes; the other tags handled here add alpha.
bool ShapeTagHasAlpha(uint16_t tag) { return tag != 2 && tag != 22; }
bool IsMorphTag(uint16_t tag) { return tag == 46 || tag == 68 || tag == 81 || tag == 84; }
// Size of the flag field in a line style. Zero selects the plain style of width and colour, which
// has no miter limit or fill.
int LineFlagBytes(uint16_t tag) {
  if (tag == 67 || tag == 68) return 1;
  if (tag == 80 || tag == 81 || tag == 83 || tag == 84) return 2;
  return 0;
}

// Red sits in the lowest byte of rgba and alpha in the highest: 0x80302010 is written 10 20 30 80,
// or 10 20 30 without alpha.
void PutColor(std::vector<uint8_t>& out, uint32_t rgba, bool alpha) {
  out.push_back(static_cast<uint8_t>(rgba));
  out.push_back(static_cast<uint8_t>(rgba >> 8));
  out.push_back(static_cast<uint8_t>(rgba >> 16));
  if (alpha) out.push_back(static_cast<uint8_t>(rgba >> 24));
}

// One byte up to 254; 0xFF announces a 16-bit count, so 300 gives FF 2C 01. 255 itself must take
// the long form, as its single byte would read as the marker. escape forces the long form on small
// counts, too.
void PutCount(std::vector<uint8_t>& out, size_t count, bool escape) {
  if (escape || count >= 255) {
    out.push_back(0xFF);
    Put16(out, static_cast<uint32_t>(count));
  } else {
    out.push_back(static_cast<uint8_t>(count));
  }
}

void PutMatrix(std::vector<uint8_t>& out, const SwfMatrix& m) {
  const std::vector<uint8_t> b = SwfWriter::MatrixBytes(m);
  out.insert(out.end(), b.begin(), b.end());
}

// The type byte decides what follows: a gradient for 0x10, 0x12 and 0x13, a bitmap for 0x40 to
// 0x43, and otherwise a single colour. Morph tags place each end value directly after its start
// value, so both states are written in one pass.
void PutFill(std::vector<uint8_t>& out, const SwfFillStyle& f, uint16_t tag) {
  const bool alpha = ShapeTagHasAlpha(tag);
  const bool morph = IsMorphTag(tag);
  out.push_back(f.type);
  if (f.type == 0x10 || f.type == 0x12 || f.type == 0x13) {
    PutMatrix(out, f.matrix);
    if (morph) PutMatrix(out, f.endMatrix);
    // The stop count has four bits, so it agrees with the stops written below for up to 15 of
    // them. The upper half of the byte comes straight from countHighNibble.
    out.push_back(static_cast<uint8_t>((f.countHighNibble << 4) | (f.stops.size() & 0x0F)));
    for (size_t i = 0; i < f.stops.size(); ++i) {
      out.push_back(f.stops[i].ratio);
      PutColor(out, f.stops[i].rgba, alpha);
      if (morph) {
        // A start stop without a partner is repeated as its own end, because the format pairs them
        // and a gap would shift the bytes that follow.
        const SwfGradientStop e = i < f.endStops.size() ? f.endStops[i] : f.stops[i];
        out.push_back(e.ratio);
        PutColor(out, e.rgba, true);
      }
    }
    // The focal point is written for type 0x13 outside morph tags and follows the stops.
    if (f.type == 0x13 && !morph) Put16(out, static_cast<uint16_t>(f.focal));
  } else if (f.type >= 0x40 && f.type <= 0x43) {
    Put16(out, f.bitmapId);
    PutMatrix(out, f.matrix);
    if (morph) PutMatrix(out, f.endMatrix);
  } else {
    PutColor(out, f.rgba, alpha);
    if (morph) PutColor(out, f.endRgba, true);
  }
}

// Writes the fill array and then the line array. knobs belongs to a shape's opening styles and is
// null for styles introduced by a record. An override changes the count that is declared, while
// the styles in the vector are still written in full.
void PutStyles(std::vector<uint8_t>& out, uint16_t tag, const std::vector<SwfFillStyle>& fills,
               const std::vector<SwfLineStyle>& lines, const SwfShape* knobs) {
  const bool escape = knobs && knobs->escapeCounts;
  const bool morph = IsMorphTag(tag);
  const bool alpha = ShapeTagHasAlpha(tag);
  const int flagBytes = LineFlagBytes(tag);
  PutCount(out, knobs && knobs->fillCountOverride >= 0 ? static_cast<size_t>(knobs->fillCountOverride) : fills.size(),
           escape);
  for (const SwfFillStyle& f : fills) PutFill(out, f, tag);
  PutCount(out, knobs && knobs->lineCountOverride >= 0 ? static_cast<size_t>(knobs->lineCountOverride) : lines.size(),
           escape);
  for (const SwfLineStyle& l : lines) {
    Put16(out, l.width);
    if (morph) Put16(out, l.endWidth);
    if (flagBytes == 1) out.push_back(static_cast<uint8_t>(l.flags));
    if (flagBytes == 2) Put16(out, l.flags);
    // Bits 4 and 5 of the flags are the join, and value 2, a miter join, needs its limit right
    // here. Flags 0x28 set that join and bit 3 as well, so the limit is followed by a fill.
    if (flagBytes && ((l.flags >> 4) & 3) == 2) Put16(out, l.miter);
    // Bit 3 puts a full fill style in place of the colour; the reader has no other sign of which
    // one follows.
    if (flagBytes && (l.flags & 0x08)) {
      PutFill(out, l.fill, tag);
    } else {
      PutColor(out, l.rgba, alpha);
      if (morph) PutColor(out, l.endRgba, true);
    }
  }
}

// Packs the two index widths into one byte, fills in the upper half. Index 0 means no style, so
// the count itself must fit: 4 fills need 3 bits, and 3 fills with 1 line give 0x21. A forced
// width of zero or more replaces the computed one and is cut to four bits.
uint8_t StyleBits(size_t fills, size_t lines, int32_t forcedFill, int32_t forcedLine) {
  const uint32_t f = forcedFill >= 0 ? static_cast<uint32_t>(forcedFill) : UnsignedBitsFor(static_cast<uint32_t>(fills));
  const uint32_t l = forcedLine >= 0 ? static_cast<uint32_t>(forcedLine) : UnsignedBitsFor(static_cast<uint32_t>(lines));
  return static_cast<uint8_t>(((f & 15) << 4) | (l & 15));
}

// Writes the records as one bit stream and closes it with the end record. The two widths are local
// copies that change when a record brings new styles, so the order of records matters. The caller
// must already have written the same starting widths.
void PutRecords(BitWriter& w, uint16_t tag, const std::vector<SwfShapeRecord>& records, uint32_t fillBits,
                uint32_t lineBits) {
  for (const SwfShapeRecord& r : records) {
    if (r.kind == SwfShapeRecord::kStyle) {
      // A zero bit and five presence flags open a style change. A record that sets none of them
      // amounts to six zero bits, which is the same as the end of the shape.
      w.Put(0, 1);
      w.Put(r.newStyles ? 1 : 0, 1);
      w.Put(r.line >= 0 ? 1 : 0, 1);
      w.Put(r.fill1 >= 0 ? 1 : 0, 1);
      w.Put(r.fill0 >= 0 ? 1 : 0, 1);
      w.Put(r.move ? 1 : 0, 1);
      if (r.move) {
        // Both coordinates share a width, that of the wider one: 100 needs 8 bits and -3 needs 3,
        // so both take 8.
        const uint32_t n = std::max(BitsFor(r.mx), BitsFor(r.my));
        w.Put(n, 5);
        w.Put(static_cast<uint32_t>(r.mx), n);
        w.Put(static_cast<uint32_t>(r.my), n);
      }
      // The values run fill0, fill1, line, the reverse of their flags. They use the old widths,
      // even in a record that brings new styles.
      if (r.fill0 >= 0) w.Put(static_cast<uint32_t>(r.fill0), fillBits);
      if (r.fill1 >= 0) w.Put(static_cast<uint32_t>(r.fill1), fillBits);
      if (r.line >= 0) w.Put(static_cast<uint32_t>(r.line), lineBits);
      // The new arrays start on a byte boundary, which Bytes provides by padding. Their width byte
      // follows them and governs the indexes of later records.
      if (r.newStyles) {
        std::vector<uint8_t> styles;
        PutStyles(styles, tag, r.fills, r.lines, nullptr);
        const uint8_t bits = StyleBits(r.fills.size(), r.lines.size(), -1, -1);
        styles.push_back(bits);
        w.Bytes(styles);
        fillBits = bits >> 4;
        lineBits = bits & 15;
      }
      continue;
    }
    // An edge states its width minus 2 in four bits, hence the minimum of 2. The widest it can
    // state is 17 bits, for deltas from -65536 to 65535.
    uint32_t n = std::max({BitsFor(r.dx), BitsFor(r.dy), 2u});
    if (r.kind == SwfShapeRecord::kCurve) n = std::max({n, BitsFor(r.cx), BitsFor(r.cy)});
    // forceNumBits changes the stated width alone. The deltas below keep using n, so a different
    // value puts a reader out of step on purpose.
    const uint32_t field = r.forceNumBits >= 0 ? static_cast<uint32_t>(r.forceNumBits) : n;
    w.Put(1, 1);
    if (r.kind == SwfShapeRecord::kCurve) {
      // A zero bit marks a curve. The control point delta goes before the anchor delta.
      w.Put(0, 1);
      w.Put(field - 2, 4);
      w.Put(static_cast<uint32_t>(r.cx), n);
      w.Put(static_cast<uint32_t>(r.cy), n);
      w.Put(static_cast<uint32_t>(r.dx), n);
      w.Put(static_cast<uint32_t>(r.dy), n);
    } else {
      w.Put(1, 1);
      w.Put(field - 2, 4);
      // A line along one axis drops the zero delta and says with one bit whether it is vertical.
      // For dx 0 and dy 5 the width is 4 and the bits are 1 1 0010 0 1 0101. A line of no length
      // is written as a vertical one.
      if (r.dx && r.dy) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(r.dx), n);
        w.Put(static_cast<uint32_t>(r.dy), n);
      } else {
        w.Put(0, 1);
        w.Put(r.dx ? 0 : 1, 1);
        w.Put(static_cast<uint32_t>(r.dx ? r.dx : r.dy), n);
      }
    }
  }
  w.Put(0, 6);  // end of shape
}

}  // namespace

// Style arrays, the index width byte and then the records. The widths are read back from that
// byte, so the records agree with what was declared even when a forced width was cut to four bits.
std::vector<uint8_t> SwfWriter::ShapeBytes(uint16_t tag, const SwfShape& shape) {
  std::vector<uint8_t> out;
  PutStyles(out, tag, shape.fills, shape.lines, &shape);
  const uint8_t bits = StyleBits(shape.fills.size(), shape.lines.size(), shape.fillBits, shape.lineBits);
  out.push_back(bits);
  BitWriter w;
  w.Bytes(out);
  PutRecords(w, tag, shape.records, bits >> 4, bits & 15);
  return w.Finish();
}

// A glyph has no style arrays, just the width byte 0x10: one fill bit and no line bits. A glyph
// without records is two bytes long, 10 00, which the font offsets have to count.
std::vector<uint8_t> SwfWriter::GlyphBytes(const std::vector<SwfShapeRecord>& records) {
  BitWriter w;
  w.Bytes({0x10});
  PutRecords(w, 75, records, 1, 0);
  return w.Finish();
}

SwfWriter& SwfWriter::DefineShapeTag(uint16_t tag, uint16_t id, Rect bounds, const SwfShape& shape) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rect = RectBytes(bounds);
  body.insert(body.end(), rect.begin(), rect.end());
  // These tags carry a second rectangle for the edges without the stroke; the same bounds serve
  // for both.
  if (tag == 67 || tag == 80 || tag == 83) body.insert(body.end(), rect.begin(), rect.end());
  if (tag == 83) body.push_back(0);
  const std::vector<uint8_t> shapeBytes = ShapeBytes(tag, shape);
  body.insert(body.end(), shapeBytes.begin(), shapeBytes.end());
  // Shapes use the long tag header even when the body is small.
  return Tag(tag, body, true);
}

// Writes the start shape with its styles and then the end edges. endRecords should match the start
// records edge for edge, since a reader pairs them by position.
SwfWriter& SwfWriter::DefineMorphShapeTag(uint16_t tag, uint16_t id, Rect start, Rect end, const SwfShape& shape,
                                          const std::vector<SwfShapeRecord>& endRecords) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> r0 = RectBytes(start);
  const std::vector<uint8_t> r1 = RectBytes(end);
  body.insert(body.end(), r0.begin(), r0.end());
  body.insert(body.end(), r1.begin(), r1.end());
  // Tags other than 46 repeat both rectangles as the bounds of the edges alone.
  if (tag != 46) {
    body.insert(body.end(), r0.begin(), r0.end());
    body.insert(body.end(), r1.begin(), r1.end());
  }
  if (tag == 84) body.push_back(0);
  const std::vector<uint8_t> startBytes = ShapeBytes(tag, shape);
  BitWriter w;
  w.Bytes({0x00});  // the end edges carry no styles: zero index bits
  PutRecords(w, tag, endRecords, 0, 0);
  const std::vector<uint8_t> endBytes = w.Finish();
  // The distance from behind this field to the end edges, which is the size of the start part.
  // That part is therefore built before the field is written.
  Put32(body, static_cast<uint32_t>(startBytes.size()));
  body.insert(body.end(), startBytes.begin(), startBytes.end());
  body.insert(body.end(), endBytes.begin(), endBytes.end());
  return Tag(tag, body, true);
}

// Writes a small font whose offset table can be damaged at one glyph. A damagedGlyph that matches
// no index leaves the table intact.
SwfWriter& SwfWriter::DefineFontGlyphs(uint16_t tag, uint16_t id, const std::vector<std::vector<SwfShapeRecord>>& glyphs,
                                       bool wideOffsets, int32_t damagedGlyph, int32_t offsetDamage) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(static_cast<uint8_t>((wideOffsets ? 0x08 : 0) | 0x04));  // wide codes
  body.push_back(0);                                                      // language
  body.push_back(1);
  body.push_back('g');
  Put16(body, static_cast<uint32_t>(glyphs.size()));
  const size_t entry = wideOffsets ? 4 : 2;
  std::vector<std::vector<uint8_t>> shapes;
  for (const auto& g : glyphs) shapes.push_back(GlyphBytes(g));
  // Offsets count from the start of the table, which has one more entry than there are glyphs. Two
  // empty glyphs with narrow entries give 6, 8 and 10: the table takes 6 bytes and each glyph 2.
  size_t offset = entry * (glyphs.size() + 1);
  std::vector<uint8_t> table;
  for (size_t i = 0; i < shapes.size(); ++i) {
    int64_t value = static_cast<int64_t>(offset);
    // Just the stored value is shifted. The running offset stays correct, so the entries after it
    // still point to their glyphs.
    if (static_cast<int32_t>(i) == damagedGlyph) value += offsetDamage;
    if (wideOffsets) Put32(table, static_cast<uint32_t>(value));
    else Put16(table, static_cast<uint32_t>(value));
    offset += shapes[i].size();
  }
  // The extra entry gives the position of the code table, right behind the last outline.
  if (wideOffsets) Put32(table, static_cast<uint32_t>(offset));
  else Put16(table, static_cast<uint32_t>(offset));
  body.insert(body.end(), table.begin(), table.end());
  for (const auto& s : shapes) body.insert(body.end(), s.begin(), s.end());
  // Codes run upward from 'A' in 16 bits, as the wide code flag above promises.
  for (size_t i = 0; i < glyphs.size(); ++i) Put16(body, static_cast<uint32_t>('A' + i));
  return Tag(tag, body, true);
}

// Drops the header the constructor wrote, leaving a bare run of tags like the one DefineSprite
// takes for its body.
SwfWriter SwfWriter::Tags() {
  SwfWriter w;
  w.bytes_.clear();
  return w;
}

// Scale and rotation are optional pairs behind a presence bit, and the translation is
// unconditional. Values are written as given, and each pair shares the width of its wider member.
std::vector<uint8_t> SwfWriter::MatrixBytes(const SwfMatrix& m) {
  BitWriter w;
  w.Put(m.hasScale ? 1 : 0, 1);
  if (m.hasScale) {
    const uint32_t n = std::max(BitsFor(m.a), BitsFor(m.d));
    w.Put(n, 5);
    w.Put(static_cast<uint32_t>(m.a), n);
    w.Put(static_cast<uint32_t>(m.d), n);
  }
  w.Put(m.hasRotate ? 1 : 0, 1);
  if (m.hasRotate) {
    const uint32_t n = std::max(BitsFor(m.b), BitsFor(m.c));
    w.Put(n, 5);
    w.Put(static_cast<uint32_t>(m.b), n);
    w.Put(static_cast<uint32_t>(m.c), n);
  }
  // Width 0 stands for no translation, so a plain identity matrix takes 7 bits and fits one zero
  // byte. With tx 100 and ty 0 the width is 8, 23 bits in all, and the result is three bytes.
  const uint32_t n = (m.tx || m.ty) ? std::max(BitsFor(m.tx), BitsFor(m.ty)) : 0;
  w.Put(n, 5);
  w.Put(static_cast<uint32_t>(m.tx), n);
  w.Put(static_cast<uint32_t>(m.ty), n);
  return w.Finish();
}

// One width serves the factors and the offsets together, and it is stored in four bits, so values
// must lie from -16384 to 16383. A factor of 256 needs 10 bits. Absent parts do not count towards
// the width.
std::vector<uint8_t> SwfWriter::CxformBytes(const SwfCxform& c, bool withAlpha) {
  const int count = withAlpha ? 4 : 3;
  uint32_t n = 1;
  for (int i = 0; i < count; ++i) {
    if (c.hasMult) n = std::max(n, BitsFor(c.mult[i]));
    if (c.hasAdd) n = std::max(n, BitsFor(c.add[i]));
  }
  BitWriter w;
  w.Put(c.hasAdd ? 1 : 0, 1);
  w.Put(c.hasMult ? 1 : 0, 1);
  w.Put(n, 4);
  // The factors come before the offsets although their presence flags stand the other way round.
  if (c.hasMult)
    for (int i = 0; i < count; ++i) w.Put(static_cast<uint32_t>(c.mult[i]), n);
  if (c.hasAdd)
    for (int i = 0; i < count; ++i) w.Put(static_cast<uint32_t>(c.add[i]), n);
  return w.Finish();
}

// Handlers for a placed clip, with event flags in their 32-bit form. The list opens with the union
// of the flags, from which a player can see what events occur, and closes with a zero where the
// next record's flags would be.
std::vector<uint8_t> SwfWriter::ClipActions(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records) {
  std::vector<uint8_t> out;
  Put16(out, 0);
  uint32_t all = 0;
  for (const auto& r : records) all |= r.first;
  Put32(out, all);
  for (const auto& r : records) {
    Put32(out, r.first);
    // The size lets a reader skip a handler without decoding its actions.
    Put32(out, static_cast<uint32_t>(r.second.size()));
    out.insert(out.end(), r.second.begin(), r.second.end());
  }
  Put32(out, 0);
  return out;
}

// The colour transform has no presence flag in this tag: a null cxform just leaves it out, and the
// reader goes by the tag length. It is the form without alpha.
SwfWriter& SwfWriter::PlaceObject(uint16_t id, uint16_t depth, const SwfMatrix& m, const SwfCxform* cxform) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, depth);
  const std::vector<uint8_t> mb = MatrixBytes(m);
  body.insert(body.end(), mb.begin(), mb.end());
  if (cxform) {
    const std::vector<uint8_t> cb = CxformBytes(*cxform, false);
    body.insert(body.end(), cb.begin(), cb.end());
  }
  return Tag(4, body);
}

// Builds the body shared by the two later placement tags. A negative character, ratio, clipDepth
// or blendMode means the field is absent. Each flag must agree with the test that writes its field
// further down, as a mismatch would shift the rest of the body.
std::vector<uint8_t> SwfWriter::PlaceBody(const SwfPlace& p, bool third) {
  uint32_t flags = 0;
  if (p.move) flags |= 0x01;
  if (p.character >= 0) flags |= 0x02;
  if (p.hasMatrix) flags |= 0x04;
  if (p.hasCxform) flags |= 0x08;
  if (p.ratio >= 0) flags |= 0x10;
  if (p.hasName) flags |= 0x20;
  if (p.clipDepth >= 0) flags |= 0x40;
  if (p.hasClipActions) flags |= 0x80;
  if (third && p.blendMode >= 0) flags |= 0x200;
  std::vector<uint8_t> body;
  // The third form has a second flag byte behind the first, and the blend mode bit 0x200 lies
  // there. That is why the bit is limited to this form.
  if (third) Put16(body, flags);
  else body.push_back(static_cast<uint8_t>(flags));
  Put16(body, p.depth);
  if (p.character >= 0) Put16(body, static_cast<uint32_t>(p.character));
  if (p.hasMatrix) {
    const std::vector<uint8_t> mb = MatrixBytes(p.matrix);
    body.insert(body.end(), mb.begin(), mb.end());
  }
  if (p.hasCxform) {
    const std::vector<uint8_t> cb = CxformBytes(p.cxform, true);
    body.insert(body.end(), cb.begin(), cb.end());
  }
  if (p.ratio >= 0) Put16(body, static_cast<uint32_t>(p.ratio));
  if (p.hasName) {
    body.insert(body.end(), p.name.begin(), p.name.end());
    body.push_back(0);
  }
  if (p.clipDepth >= 0) Put16(body, static_cast<uint32_t>(p.clipDepth));
  if (third && p.blendMode >= 0) body.push_back(static_cast<uint8_t>(p.blendMode));
  // Taken over as finished bytes in the layout ClipActions returns, and last in the body.
  if (p.hasClipActions) body.insert(body.end(), p.clipActions.begin(), p.clipActions.end());
  return body;
}

SwfWriter& SwfWriter::PlaceObject2(const SwfPlace& place) { return Tag(26, PlaceBody(place, false)); }
SwfWriter& SwfWriter::PlaceObject3(const SwfPlace& place) { return Tag(70, PlaceBody(place, true)); }

SwfWriter& SwfWriter::RemoveObject(uint16_t id, uint16_t depth) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, depth);
  return Tag(5, body);
}

// The depth is enough here, because a depth holds one character at a time.
SwfWriter& SwfWriter::RemoveObject2(uint16_t depth) {
  std::vector<uint8_t> body;
  Put16(body, depth);
  return Tag(28, body);
}

// The edges go out as xmin, xmax, ymin, ymax in one shared signed width. For 0, 100, 0, 50 the
// width is 8, so 5 + 4 * 8 = 37 bits fill five bytes. A rectangle of zeros uses width 1 and takes
// two bytes.
std::vector<uint8_t> SwfWriter::RectBytes(Rect r) {
  const int32_t values[4] = {r.xmin, r.xmax, r.ymin, r.ymax};
  uint32_t bits = 0;
  for (int32_t v : values) bits = std::max(bits, BitsFor(v));
  std::vector<uint8_t> out;
  uint32_t acc = 0, count = 0;
  auto put = [&](uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++count == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = count = 0;
      }
    }
  };
  put(bits, 5);
  for (int32_t v : values) put(static_cast<uint32_t>(v), bits);
  if (count) out.push_back(static_cast<uint8_t>(acc << (8 - count)));
  return out;
}

// signature must have at least three characters, and it is copied without compressing anything to
// match it. rate is a fixed-point number with the fraction in its low byte, so 24 frames a second
// is 0x1800.
SwfWriter::SwfWriter(const char* signature, uint8_t version, Rect frame, uint16_t rate, uint16_t frameCount) {
  bytes_.assign(signature, signature + 3);
  bytes_.push_back(version);
  // Holds the place of the file length in bytes 4 to 7 until Finish fills it in.
  Put32(bytes_, 0);
  const std::vector<uint8_t> rect = RectBytes(frame);
  bytes_.insert(bytes_.end(), rect.begin(), rect.end());
  Put16(bytes_, rate);
  Put16(bytes_, frameCount);
}

// The tag header is one 16-bit word with the code above six bits of length. Code 9 with 3 bytes
// gives 0x0243, written 43 02. A length of 63 is the sign that a 32-bit length follows, so a body
// of 63 bytes already needs the long form.
SwfWriter& SwfWriter::Tag(uint16_t code, const std::vector<uint8_t>& body, bool forceLong) {
  if (body.size() < 63 && !forceLong) {
    Put16(bytes_, static_cast<uint32_t>(code << 6) | static_cast<uint32_t>(body.size()));
  } else {
    Put16(bytes_, static_cast<uint32_t>(code << 6) | 63);
    Put32(bytes_, static_cast<uint32_t>(body.size()));
  }
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

// Uses the long header with a length of the caller's choosing, which need not match the body. The
// body is appended whole, so a reader that trusts the length lands in the wrong place.
SwfWriter& SwfWriter::TagWithLength(uint16_t code, int32_t declared, const std::vector<uint8_t>& body) {
  Put16(bytes_, static_cast<uint32_t>(code << 6) | 63);
  Put32(bytes_, static_cast<uint32_t>(declared));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

SwfWriter& SwfWriter::SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b) { return Tag(9, {r, g, b}); }
SwfWriter& SwfWriter::ShowFrame() { return Tag(1, {}); }
SwfWriter& SwfWriter::End() { return Tag(0, {}); }

SwfWriter& SwfWriter::FrameLabel(const std::string& label) {
  std::vector<uint8_t> body(label.begin(), label.end());
  body.push_back(0);
  return Tag(43, body);
}

SwfWriter& SwfWriter::DoAction(const std::vector<uint8_t>& actions) { return Tag(12, actions); }

SwfWriter& SwfWriter::DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions) {
  std::vector<uint8_t> body;
  Put16(body, spriteId);
  body.insert(body.end(), actions.begin(), actions.end());
  return Tag(59, body);
}

SwfWriter& SwfWriter::ScriptLimits(uint16_t depth, uint16_t seconds) {
  std::vector<uint8_t> body;
  Put16(body, depth);
  Put16(body, seconds);
  return Tag(65, body);
}

// A negative count means the number of pairs. Another value is declared as it is while the real
// pairs are still written.
SwfWriter& SwfWriter::ExportAssets(const std::vector<std::pair<uint16_t, std::string>>& pairs, int32_t count) {
  std::vector<uint8_t> body;
  Put16(body, static_cast<uint16_t>(count >= 0 ? count : static_cast<int32_t>(pairs.size())));
  for (const auto& [id, name] : pairs) {
    Put16(body, id);
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
  }
  return Tag(56, body);
}

namespace {
// Texts end with a zero byte and have no length, so a zero inside one would end it early for the
// reader.
void PutText(std::vector<uint8_t>& body, const std::string& text) {
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
}
}  // namespace

SwfWriter& SwfWriter::ImportAssets2(const std::string& url, const std::vector<std::pair<uint16_t, std::string>>& pairs,
                                    uint8_t reserved, int32_t count) {
  std::vector<uint8_t> body;
  PutText(body, url);
  // Two reserved bytes stand between the address and the count. The first is left to the caller so
  // that unusual values can be produced.
  body.push_back(reserved);
  body.push_back(0);
  Put16(body, static_cast<uint16_t>(count >= 0 ? count : static_cast<int32_t>(pairs.size())));
  for (const auto& [id, name] : pairs) {
    Put16(body, id);
    PutText(body, name);
  }
  return Tag(71, body);
}

// The tag number comes from the font record, and 251 adds a style name with its bits. The language
// list is left out together with its count when withLanguages is false. A pairCount of zero or
// more replaces the real count without changing the pairs written.
SwfWriter& SwfWriter::HostFont(const SwfHostFont& font) {
  std::vector<uint8_t> body;
  Put16(body, font.id);
  PutText(body, font.name);
  if (font.tag == 251) {
    PutText(body, font.style);
    body.push_back(font.styleBits);
  }
  if (font.withLanguages) {
    Put16(body, static_cast<uint16_t>(font.pairCount >= 0 ? font.pairCount : static_cast<int32_t>(font.languages.size())));
    for (const auto& [code, name] : font.languages) {
      PutText(body, code);
      PutText(body, name);
    }
  }
  return Tag(font.tag, body);
}

SwfWriter& SwfWriter::DefineSound(uint16_t id) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(0x3E);  // format, rate, size, type
  Put32(body, 4);        // sample count
  body.insert(body.end(), {0, 0, 0, 0});
  return Tag(14, body);
}

// The low four bits of infoFlags announce optional fields, written in bit order with fixed values:
// start point, end point, loop count and envelope. Flags 5 add four bytes and two, for a body of
// nine.
SwfWriter& SwfWriter::StartSound(uint16_t id, uint8_t infoFlags) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(infoFlags);
  if (infoFlags & 1) Put32(body, 0);
  if (infoFlags & 2) Put32(body, 100);
  if (infoFlags & 4) Put16(body, 2);
  // An envelope with a single point: its position, then the left and right levels packed into one
  // 32-bit zero.
  if (infoFlags & 8) {
    body.push_back(1);
    Put32(body, 0);
    Put32(body, 0);
  }
  return Tag(15, body);
}

SwfWriter& SwfWriter::DefineShape(uint16_t id, Rect bounds) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rect = RectBytes(bounds);
  body.insert(body.end(), rect.begin(), rect.end());
  body.insert(body.end(), {0, 0, 0});  // no fills, no lines, end record
  return Tag(2, body);
}

namespace {
// The list ends with a zero byte where the next record's flags would stand, so a record with flags
// 0 would end it early. withCxform separates the newer button tag, whose records carry a colour
// transform with alpha.
void PutButtonRecords(std::vector<uint8_t>& out, const std::vector<SwfButtonRecord>& records, bool withCxform) {
  for (const SwfButtonRecord& r : records) {
    out.push_back(r.flags);
    Put16(out, r.character);
    Put16(out, r.depth);
    PutMatrix(out, r.matrix);
    if (withCxform) {
      const std::vector<uint8_t> c = SwfWriter::CxformBytes(r.cxform, true);
      out.insert(out.end(), c.begin(), c.end());
    }
  }
  out.push_back(0);
}
}  // namespace

std::vector<uint8_t> SwfWriter::ButtonBody(const std::vector<SwfButtonRecord>& records,
                                           const std::vector<uint8_t>& actions) {
  std::vector<uint8_t> out;
  PutButtonRecords(out, records, false);
  out.insert(out.end(), actions.begin(), actions.end());
  return out;
}

std::vector<uint8_t> SwfWriter::Button2Body(bool trackAsMenu, const std::vector<SwfButtonRecord>& records,
                                            const std::vector<SwfButtonCondition>& conditions) {
  std::vector<uint8_t> out;
  out.push_back(trackAsMenu ? 1 : 0);
  std::vector<uint8_t> recordBytes;
  PutButtonRecords(recordBytes, records, true);
  // The offset counts from its own field, hence the 2 added for the field itself. An empty record
  // list is one byte, which gives 3. Zero says that no actions follow. The records are built
  // separately because their size is needed here, before them.
  Put16(out, conditions.empty() ? 0 : static_cast<uint16_t>(recordBytes.size() + 2));
  out.insert(out.end(), recordBytes.begin(), recordBytes.end());
  for (size_t i = 0; i < conditions.size(); ++i) {
    const SwfButtonCondition& c = conditions[i];
    const bool last = i + 1 == conditions.size();
    // The distance to the next condition, counting this field and the condition bits: 5 bytes of
    // actions give 9. The last one holds zero, which is how a reader knows to stop.
    Put16(out, last ? 0 : static_cast<uint16_t>(c.actions.size() + 4));
    Put16(out, c.conditions);
    out.insert(out.end(), c.actions.begin(), c.actions.end());
  }
  return out;
}

SwfWriter& SwfWriter::DefineButton(uint16_t id, const std::vector<SwfButtonRecord>& records,
                                   const std::vector<uint8_t>& actions) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rest = ButtonBody(records, actions);
  body.insert(body.end(), rest.begin(), rest.end());
  return Tag(7, body);
}

SwfWriter& SwfWriter::DefineButton2(uint16_t id, bool trackAsMenu, const std::vector<SwfButtonRecord>& records,
                                    const std::vector<SwfButtonCondition>& conditions) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rest = Button2Body(trackAsMenu, records, conditions);
  body.insert(body.end(), rest.begin(), rest.end());
  return Tag(34, body);
}

// No count is written. Each transform is padded to whole bytes, so the next one starts on a byte
// boundary.
SwfWriter& SwfWriter::DefineButtonCxform(uint16_t id, const std::vector<SwfCxform>& cxforms) {
  std::vector<uint8_t> body;
  Put16(body, id);
  for (const SwfCxform& c : cxforms) {
    const std::vector<uint8_t> bytes = CxformBytes(c, false);
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  return Tag(23, body);
}

// tags must be finished tag records including their own end tag, as nothing is added to them here.
SwfWriter& SwfWriter::DefineSprite(uint16_t id, uint16_t frames, const std::vector<uint8_t>& tags) {
  std::vector<uint8_t> body;
  Put16(body, id);
  Put16(body, frames);
  body.insert(body.end(), tags.begin(), tags.end());
  return Tag(39, body);
}

// Writes the head of a font and no outlines or codes, whatever glyph count is given; DefineFont
// writes a full one. The name length is one byte, so a name may have up to 255 bytes.
SwfWriter& SwfWriter::DefineFont2(uint16_t id, uint8_t flags, const std::string& name, uint16_t glyphs) {
  std::vector<uint8_t> body;
  Put16(body, id);
  body.push_back(flags);
  body.push_back(0);  // language
  body.push_back(static_cast<uint8_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  Put16(body, glyphs);
  Put16(body, 0);  // code table offset
  return Tag(48, body);
}

// The bytes go into the tag stream without a header.
SwfWriter& SwfWriter::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Replaces the real size in the file header when Finish runs; tags added afterwards do not alter
// it.
SwfWriter& SwfWriter::ForceDeclaredLength(uint32_t length) {
  forced_ = true;
  forcedLength_ = length;
  return *this;
}

// Works on a copy, so the writer can go on or be finished again with another keep. It overwrites
// bytes 4 to 7, so the writer must have begun with the file header. The length is taken before the
// cut, so a shortened movie still declares its full size.
std::vector<uint8_t> SwfWriter::Finish(size_t keep) const {
  std::vector<uint8_t> out = bytes_;
  const uint32_t length = forced_ ? forcedLength_ : static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  if (keep < out.size()) out.resize(keep);
  return out;
}


// The flags are written as given and also decide which optional fields follow, so setting a value
// without its flag has no effect. The order is fixed by the format, not by the bits: colour, bit
// 0x4, goes before the maximum length, bit 0x2.
std::vector<uint8_t> SwfWriter::EditTextBody(const SwfEditText& f) {
  std::vector<uint8_t> body = RectBytes(f.bounds);
  Put16(body, f.flags);
  if (f.flags & 0x1) {
    Put16(body, f.fontId);
    Put16(body, f.fontHeight);
  }
  if (f.flags & 0x4) body.insert(body.end(), {f.r, f.g, f.b, f.a});
  if (f.flags & 0x2) Put16(body, f.maxLength);
  if (f.flags & 0x2000) {
    body.push_back(f.align);
    Put16(body, f.leftMargin);
    Put16(body, f.rightMargin);
    Put16(body, f.indent);
    Put16(body, static_cast<uint16_t>(f.leading));
  }
  // The variable name has no flag. When there is none, its closing zero byte must still be
  // written.
  body.insert(body.end(), f.variable.begin(), f.variable.end());
  body.push_back(0);
  if (f.flags & 0x80) {
    body.insert(body.end(), f.initialText.begin(), f.initialText.end());
    body.push_back(0);
  }
  return body;
}

SwfWriter& SwfWriter::DefineEditText(const SwfEditText& field) {
  std::vector<uint8_t> body;
  Put16(body, field.id);
  const std::vector<uint8_t> rest = EditTextBody(field);
  body.insert(body.end(), rest.begin(), rest.end());
  return Tag(37, body);
}

// codes sets the number of glyphs. Shorter lists are filled up, with empty outlines for missing
// glyphs and zero for missing advances, and surplus entries are ignored. Flag bits choose the
// widths of offsets and codes and whether the layout part follows.
std::vector<uint8_t> SwfWriter::FontBody(const SwfFont& f) {
  std::vector<uint8_t> body;
  body.push_back(f.flags);
  body.push_back(f.language);
  body.push_back(static_cast<uint8_t>(f.name.size()));
  body.insert(body.end(), f.name.begin(), f.name.end());
  const size_t n = f.codes.size();
  Put16(body, static_cast<uint32_t>(n));
  const bool wideOffsets = (f.flags & 0x08) != 0;
  const bool wideCodes = (f.flags & 0x04) != 0;
  const size_t entry = wideOffsets ? 4 : 2;
  std::vector<std::vector<uint8_t>> shapes;
  for (size_t i = 0; i < n; ++i)
    shapes.push_back(GlyphBytes(i < f.glyphs.size() ? f.glyphs[i] : std::vector<SwfShapeRecord>{}));
  // Counted from the start of the offset table. One empty glyph with wide offsets gives 8 for the
  // glyph and 10 for the code table. Narrow offsets reach 65535, so larger outlines need flag
  // 0x08.
  size_t offset = entry * (n + 1);
  // The pass with i equal to n writes the code table position; there is no shape left to add then.
  for (size_t i = 0; i <= n; ++i) {
    if (wideOffsets) Put32(body, static_cast<uint32_t>(offset));
    else Put16(body, static_cast<uint32_t>(offset));
    if (i < n) offset += shapes[i].size();
  }
  for (const auto& shape : shapes) body.insert(body.end(), shape.begin(), shape.end());
  for (uint16_t code : f.codes) {
    if (wideCodes) Put16(body, code);
    else body.push_back(static_cast<uint8_t>(code));
  }
  if (f.flags & 0x80) {
    Put16(body, static_cast<uint16_t>(f.ascent));
    Put16(body, static_cast<uint16_t>(f.descent));
    Put16(body, static_cast<uint16_t>(f.leading));
    for (size_t i = 0; i < n; ++i) Put16(body, static_cast<uint16_t>(i < f.advances.size() ? f.advances[i] : 0));
    // Glyph bounds are required by the layout but are written as empty rectangles of two bytes
    // each.
    for (size_t i = 0; i < n; ++i) {
      const std::vector<uint8_t> rect = RectBytes(SwfRect{0, 0, 0, 0});
      body.insert(body.end(), rect.begin(), rect.end());
    }
    Put16(body, static_cast<uint32_t>(f.kerning.size()));
    // A kerning entry is two character codes and an adjustment. The codes follow the width of the
    // code table, while the adjustment stays at 16 bits.
    for (const auto& k : f.kerning) {
      if (wideCodes) {
        Put16(body, static_cast<uint32_t>(k[0]));
        Put16(body, static_cast<uint32_t>(k[1]));
      } else {
        body.push_back(static_cast<uint8_t>(k[0]));
        body.push_back(static_cast<uint8_t>(k[1]));
      }
      Put16(body, static_cast<uint16_t>(k[2]));
    }
  }
  return body;
}

SwfWriter& SwfWriter::DefineFont(const SwfFont& font) {
  std::vector<uint8_t> body;
  Put16(body, font.id);
  const std::vector<uint8_t> rest = FontBody(font);
  body.insert(body.end(), rest.begin(), rest.end());
  return Tag(font.tag, body, true);
}

std::vector<uint8_t> SwfWriter::TextBody(uint16_t tag, Rect bounds, const SwfMatrix& matrix,
                                         const std::vector<SwfTextRecord>& records) {
  std::vector<uint8_t> body = RectBytes(bounds);
  const std::vector<uint8_t> m = MatrixBytes(matrix);
  body.insert(body.end(), m.begin(), m.end());
  // The widths stand once in front of the records, so a first pass over all glyphs finds the
  // largest need. A glyph index of 5 needs 3 bits and an advance of 300 needs 10. Both start at 1,
  // which is what a text without glyphs declares.
  uint32_t glyphBits = 1, advanceBits = 1;
  for (const auto& r : records)
    for (const auto& [index, advance] : r.glyphs) {
      glyphBits = std::max(glyphBits, std::max(1u, UnsignedBitsFor(index)));
      advanceBits = std::max(advanceBits, BitsFor(advance));
    }
  body.push_back(static_cast<uint8_t>(glyphBits));
  body.push_back(static_cast<uint8_t>(advanceBits));
  for (const auto& r : records) {
    // The top bit marks a text record and keeps its flag byte from being zero, since a zero byte
    // ends the list.
    uint8_t flags = 0x80;
    if (r.fontId >= 0) flags |= 0x08;
    if (r.hasColor) flags |= 0x04;
    if (r.hasY) flags |= 0x02;
    if (r.hasX) flags |= 0x01;
    body.push_back(flags);
    if (r.fontId >= 0) Put16(body, static_cast<uint32_t>(r.fontId));
    if (r.hasColor) {
      body.insert(body.end(), {r.r, r.g, r.b});
      // The colour carries alpha in tag 33 alone.
      if (tag == 33) body.push_back(r.a);
    }
    // x comes before y although its flag bit is the lower one. The height comes last and depends
    // on the font flag, so a record without a font cannot change it.
    if (r.hasX) Put16(body, static_cast<uint16_t>(r.x));
    if (r.hasY) Put16(body, static_cast<uint16_t>(r.y));
    if (r.fontId >= 0) Put16(body, r.height);
    // The glyph count is one byte, so a longer run has to be split over several records of at most
    // 255.
    body.push_back(static_cast<uint8_t>(r.glyphs.size()));
    // A new bit writer for each record pads its glyphs to whole bytes, so the next flag byte is
    // aligned.
    BitWriter bits;
    for (const auto& [index, advance] : r.glyphs) {
      bits.Put(index, glyphBits);
      bits.Put(static_cast<uint32_t>(advance), advanceBits);
    }
    const std::vector<uint8_t> packed = bits.Finish();
    body.insert(body.end(), packed.begin(), packed.end());
  }
  body.push_back(0);
  return body;
}

SwfWriter& SwfWriter::DefineText(uint16_t tag, uint16_t id, Rect bounds, const SwfMatrix& matrix,
                                 const std::vector<SwfTextRecord>& records) {
  std::vector<uint8_t> body;
  Put16(body, id);
  const std::vector<uint8_t> rest = TextBody(tag, bounds, matrix, records);
  body.insert(body.end(), rest.begin(), rest.end());
  return Tag(tag, body, true);
}

}  // namespace plyx::authoring
