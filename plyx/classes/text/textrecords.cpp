/*
 * Decodes edit-text, font and static-text bodies in place, with bounds enforced by a TagReader
 * that records overruns instead of stopping. Strings and tables stay as pointers into the body, so
 * the body must outlive the results. The font reader validates every table extent once, and the
 * FontView accessors then index without rechecking the table's length. Static text is streamed
 * instead: Begin reads the matrix and bit widths, then each Next call yields one glyph, pulling in
 * record headers as needed.
 */
#include "plyx/classes/text/textrecords.h"

#include "plyx/core/movie/spriteinstance.h"

namespace plyx {
namespace {

// A reader over one definition body: every read stays inside it.
TagReader BodyReader(const uint8_t* body, int32_t length) {
  TagReader r;
  r.data = body;
  r.lowerLimit = 0;
  r.upperLimit = length < 0 ? 0 : length;
  r.tagCode = 0;
  r.tagStart = 0;
  r.tagEnd = r.upperLimit;
  return r;
}

// Little-endian, with no bounds check: the caller must know that 2 bytes, or 4 when wide, are
// readable at p.
uint32_t ReadAt(const uint8_t* p, bool wide) {
  return wide ? (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)) : (p[0] | (p[1] << 8));
}

}  // namespace

bool ReadEditTextRecord(const uint8_t* body, int32_t length, EditTextRecord* out) {
  *out = EditTextRecord();
  if (!body || length < 2) return false;
  TagReader r = BodyReader(body, length);
  const uint32_t low = r.ReadU8();
  out->flags = low | (static_cast<uint32_t>(r.ReadU8()) << 8);
  // Optional fields follow this order in the body, not the order of their flag bits: 0x4 is read
  // before 0x2. Swapping two reads would shift everything after them.
  if (out->flags & 0x1) {
    out->fontId = r.ReadU16();
    out->fontHeight = r.ReadU16();
  }
  if (out->flags & 0x4) out->color = r.ReadColor(true);
  if (out->flags & 0x2) out->maxLength = r.ReadU16();
  if (out->flags & 0x2000) {
    out->align = r.ReadU8();
    out->leftMargin = r.ReadU16();
    out->rightMargin = r.ReadU16();
    out->indent = r.ReadU16();
    out->leading = static_cast<int16_t>(r.ReadU16());
  }
  out->variable = r.ReadText();
  if (out->flags & 0x80) out->initialText = r.ReadText();
  // Overrun is tested once here, so on false the record may be partly filled and must not be used.
  return !r.overrun && out->variable && (!(out->flags & 0x80) || out->initialText);
}

bool ReadFontView(uint8_t tagCode, const uint8_t* body, int32_t length, FontView* out) {
  *out = FontView();
  if (!body || (tagCode != 48 && tagCode != 75)) return false;
  TagReader r = BodyReader(body, length);
  out->defineFont3 = tagCode == 75;
  out->flags = r.ReadU8();
  out->language = r.ReadU8();
  out->nameLength = r.ReadU8();
  out->name = body + r.position;
  r.Skip(out->nameLength);
  out->glyphCount = r.ReadU16();
  if (r.overrun || r.Left() < 0) return false;
  out->table = body + r.position;
  out->tableLength = r.Left();
  const int64_t entry = (out->flags & FontView::kWideOffsets) ? 4 : 2;
  const int64_t codeSize = (out->flags & FontView::kWideCodes) ? 2 : 1;
  const int64_t n = out->glyphCount;
  const int64_t size = out->tableLength;
  // The offset table and the code table's offset; a font without glyphs
  // may stop after its name.
  if (n == 0 && size < entry) return !(out->flags & FontView::kHasLayout);
  // One extra entry follows the glyph offsets and holds the code table's offset. With 3 glyphs and
  // 2-byte entries the table needs 8 bytes, and that extra entry sits at byte 6.
  if ((n + 1) * entry > size) return false;
  out->codeTableOffset = ReadAt(out->table + n * entry, entry == 4);
  int64_t end = (n + 1) * entry;
  if (n > 0) {
    // The code table may not overlap the offsets before it. The sums are 64-bit, so a huge 32-bit
    // offset cannot wrap past the size test.
    if (out->codeTableOffset < end || out->codeTableOffset + n * codeSize > size) return false;
    end = out->codeTableOffset + n * codeSize;
  }
  if (!(out->flags & FontView::kHasLayout)) return true;
  // Ascent, descent, leading, the advances, then one bounds rectangle per
  // glyph and the kerning table.
  if (end + 6 + 2 * n > size) return false;
  out->layoutOffset = static_cast<int32_t>(end);
  TagReader layout = BodyReader(out->table, out->tableLength);
  layout.position = static_cast<int32_t>(end + 6 + 2 * n);
  FixedRect bounds;
  for (int64_t i = 0; i < n && !layout.overrun; ++i) layout.ReadRect(&bounds);
  const int64_t kerning = layout.ReadU16();
  if (layout.overrun) return false;
  // A kerning entry takes 6 bytes with wide codes and 4 otherwise.
  return layout.position + kerning * (codeSize == 2 ? 6 : 4) <= size;
}

// Relies on codes ascending by glyph index. An empty font starts with hi at -1 and falls straight
// through to -1.
int32_t FontView::GlyphOf(uint16_t code) const {
  int64_t lo = 0, hi = static_cast<int64_t>(glyphCount) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const uint16_t c = CodeOf(static_cast<uint32_t>(mid));
    if (c == code) return static_cast<int32_t>(mid);
    if (c < code) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

uint16_t FontView::CodeOf(uint32_t glyph) const {
  if (glyph >= glyphCount) return 0;
  const uint8_t* p = table + codeTableOffset;
  if (flags & kWideCodes) return static_cast<uint16_t>(p[2 * glyph] | (p[2 * glyph + 1] << 8));
  return p[glyph];
}

int32_t FontView::Ascent() const { return layoutOffset < 0 ? 0 : static_cast<int32_t>(ReadAt(table + layoutOffset, false)); }
int32_t FontView::Descent() const {
  return layoutOffset < 0 ? 0 : static_cast<int32_t>(ReadAt(table + layoutOffset + 2, false));
}
// Leading is signed, unlike ascent and descent: stored bytes FE FF give -2 here but 65534 there.
int32_t FontView::Leading() const {
  return layoutOffset < 0 ? 0 : static_cast<int16_t>(ReadAt(table + layoutOffset + 4, false));
}
int32_t FontView::Advance(uint32_t glyph) const {
  if (layoutOffset < 0 || glyph >= glyphCount) return 0;
  return static_cast<int16_t>(ReadAt(table + layoutOffset + 6 + 2 * glyph, false));
}

bool StaticTextReader::Begin(uint8_t tagCode, const uint8_t* body, int32_t length, const SpriteInstance* root) {
  *this = StaticTextReader();
  root_ = root;
  alpha_ = tagCode == 33;
  reader_ = BodyReader(body, length);
  if (!body || (tagCode != 11 && tagCode != 33)) {
    damaged_ = true;
    return false;
  }
  reader_.ReadMatrix(&matrix_);
  glyphBits_ = reader_.ReadU8();
  advanceBits_ = reader_.ReadU8();
  damaged_ = reader_.overrun || glyphBits_ > 32 || advanceBits_ > 32;
  return !damaged_;
}

// False means either the end record or damage, and only done_ tells them apart. Fields whose flag
// is clear keep the previous record's values, because pen_ persists.
bool StaticTextReader::ReadRecordHeader() {
  reader_.Align();
  const uint8_t flags = reader_.ReadU8();
  if (reader_.overrun) return false;
  if (flags == 0) {
    done_ = true;
    return false;
  }
  if (!(flags & 0x80)) return false;  // not a text record
  if (flags & 0x08) pen_.fontId = reader_.ReadU16();
  if (flags & 0x04) pen_.color = reader_.ReadColor(alpha_);
  if (flags & 0x01) pen_.x = static_cast<int16_t>(reader_.ReadU16());
  if (flags & 0x02) pen_.y = static_cast<int16_t>(reader_.ReadU16());
  // Shares flag 0x08 with the font id, but the height is stored after the color and offsets, hence
  // the second test.
  if (flags & 0x08) pen_.height = reader_.ReadU16();
  left_ = reader_.ReadU8();
  if (reader_.overrun) return false;
  fontGlyphs_ = UINT32_MAX;
  if (root_) {
    const CharacterDef* font = root_->FindCharacter(pen_.fontId);
    // A limit of 0 makes Next skip the whole record's glyphs while still consuming their bits.
    fontGlyphs_ = font && font->kind == kCharFont ? static_cast<uint32_t>(font->words[0]) : 0;
  }
  return true;
}

bool StaticTextReader::Next(StaticGlyph* out) {
  while (!damaged_ && !done_) {
    if (left_ == 0) {
      if (!ReadRecordHeader()) {
        if (!done_) damaged_ = true;
        return false;
      }
      continue;
    }
    --left_;
    const uint32_t glyph = reader_.ReadBits(glyphBits_);
    const int32_t advance = reader_.ReadSignedBits(advanceBits_);
    if (reader_.overrun) {
      damaged_ = true;
      return false;
    }
    // Copied before the advance is added, so with x at 100 and an advance of 40 this glyph reports
    // 100 and the next 140. Skipped glyphs move the pen too.
    StaticGlyph g = pen_;
    g.glyph = glyph;
    pen_.x += advance;
    if (glyph < fontGlyphs_) {
      *out = g;
      return true;
    }
  }
  return false;
}

bool CheckStaticTextBody(uint8_t tagCode, const uint8_t* body, int32_t length) {
  StaticTextReader reader;
  if (!reader.Begin(tagCode, body, length, nullptr)) return false;
  StaticGlyph g;
  while (reader.Next(&g)) {
  }
  // Next also returns false on damage, so the loop ending proves nothing by itself.
  return !reader.Damaged();
}

}  // namespace plyx
