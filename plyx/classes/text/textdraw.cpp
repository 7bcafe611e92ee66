// Drawing a text field: background and border, then the visible lines run
// by run, the selection highlighted behind its characters.
#include <cstring>
#include <utility>

#include "plyx/classes/text/edittext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

constexpr uint32_t kHighlight = 0xFF000000u;     // opaque black
constexpr uint32_t kSelectedText = 0xFFFFFFFFu;  // opaque white

// Device-font text starts on whole device pixels.
int32_t SnapToPixel(int32_t twips, double bias) {
  // The cast cuts toward zero, then the division drops what is left of a 20-twip pixel. For
  // positive values a bias of 10.5 rounds to the nearest pixel: 29 twips become 39 and then 20,
  // while 30 become 40. A bias of 0.5 rounds down: 39 stay 39 and become 20.
  return static_cast<int32_t>(static_cast<double>(twips) + bias) / 20 * 20;
}

// Right-to-left lines show brackets turned round.
uint16_t Mirrored(uint16_t c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    default: return c;
  }
}

bool IsCombiningMark(uint16_t c) { return c >= 0x064B && c <= 0x065F; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Undoes Scaled: device-font lengths are laid out at the device scale, while lines and filled
// boxes are drawn in field units. At a scale of 131072, twice 65536, a length of 400 comes back as
// 200. Embedded fonts are laid out in field units already. A scale of zero or less returns the
// length unchanged, so the division never meets zero.
int32_t EditText::ToField(int32_t length, bool horizontal) const {
  if (flags_ & kEmbedFonts) return length;
  const int32_t scale = horizontal ? xScale_ : yScale_;
  if (scale <= 0) return length;
  return static_cast<int32_t>((static_cast<int64_t>(length) * 65536) / scale);
}

void EditText::Draw(TextCanvas& canvas, bool caret) {
  if (flags_ & kBackground) canvas.FillRect(bounds_, backgroundColor_);
  if (flags_ & kBorder) {
    // Top and bottom edges, then the sides between them.
    const FixedRect& b = bounds_;
    canvas.DrawLine(b.xmin, b.ymin, b.xmax, b.ymin, borderColor_);
    canvas.DrawLine(b.xmin, b.ymax, b.xmax, b.ymax, borderColor_);
    canvas.DrawLine(b.xmin, b.ymin, b.xmin, b.ymax, borderColor_);
    canvas.DrawLine(b.xmax, b.ymin, b.xmax, b.ymax, borderColor_);
  }
  // An empty or inverted text area shows no text.
  if (area_.xmin >= area_.xmax || area_.ymin >= area_.ymax) return;
  TextPass pass(renderer_, flags_ & kEmbedFonts);
  int32_t index = 0;
  // Counts the characters scrolled off above, because DrawLine needs the text index of a line's
  // first character to place the selection.
  for (int32_t i = 0; i < scroll_ && i < lines_.Count(); ++i) index += lines_[i]->chars.Count();
  int32_t top = area_.ymin;
  for (int32_t i = scroll_; i < lines_.Count(); ++i) {
    int32_t leading = 0, height = 0;
    LineMetrics(i, nullptr, nullptr, &leading, &height);
    // The first visible line always shows; the others while they end,
    // leading aside, inside the text area.
    if (i > scroll_ && top + height - leading > area_.ymax) break;
    DrawLine(canvas, i, top, index);
    top += height;
    index += lines_[i]->chars.Count();
  }
  // The caret shows only while nothing is selected, and is drawn last so that it lies over the
  // text.
  if (caret && IsEditable() && anchor_ == caret_) DrawCaret(canvas);
}

void EditText::DrawCaret(TextCanvas& canvas) {
  if (lines_.Count() == 0) return;
  int32_t line = 0, column = 0;
  Locate(caret_, &line, &column);
  if (line < scroll_ || line >= lines_.Count()) return;
  // Shown while its line is: the first visible line always, the others
  // while they end inside the text area.
  int32_t top = area_.ymin;
  int32_t ascent = 0, descent = 0, leading = 0, height = 0;
  for (int32_t i = scroll_; i <= line; ++i) {
    LineMetrics(i, &ascent, &descent, &leading, &height);
    if (i > scroll_ && top + height - leading > area_.ymax) return;
    if (i < line) top += height;
  }
  const int32_t x = CharX(line, column) - hscroll_;
  if (x < area_.xmin || x > area_.xmax) return;
  int32_t charFormat = 0, paraFormat = 0;
  FormatsAtCaret(true, &charFormat, &paraFormat);
  const uint32_t color = charFormat >= 0 && charFormat < formats_.Count() ? formats_[charFormat].color
                                                                          : NewTextFormat().color;
  const int32_t fx = ToField(x, true);
  canvas.DrawLine(fx, ToField(top, false), fx, ToField(top + ascent + descent, false), color);
}

void EditText::DrawLine(TextCanvas& canvas, int32_t line, int32_t top, int32_t firstIndex) {
  const TextLine& l = *lines_[line];
  const int32_t n = l.chars.Count();
  if (n == 0) return;
  int32_t ascent = 0, descent = 0, height = 0;
  LineMetrics(line, &ascent, &descent, nullptr, &height);
  // The x of every character and the line's end, then a run's positions
  // and codes.
  const size_t bytes = sizeof(int32_t) * (2 * static_cast<size_t>(n) + 1) + sizeof(uint16_t) * n;
  auto* xs = static_cast<int32_t*>(PlyxMem::Alloc(bytes, alignof(int32_t), mem_));
  if (!xs) return;
  int32_t* runX = xs + n + 1;
  auto* codes = reinterpret_cast<uint16_t*>(runX + n);
  // WalkLine fills xs[0] to xs[n - 1] and returns the end of the line, kept as xs[n] so that a run
  // or selection reaching the last character has an end position.
  xs[n] = WalkLine(line, n, xs);
  if (rtl_)
    for (int32_t k = 0; k <= n; ++k) xs[k] = Mirror(line, xs[k]);
  // A character's left edge: right-to-left characters extend left of
  // their position.
  auto left = [&](int32_t k) { return rtl_ ? xs[k] - CharAdvance(l.chars[k]) : xs[k]; };
  const int32_t shift = AlignShift(line) - hscroll_;
  const bool device = !(flags_ & kEmbedFonts);
  const bool password = flags_ & kPassword;
  // Trailing blanks are not drawn as runs, but the highlight below goes up to n and so covers
  // selected blanks.
  int32_t end = n;
  while (end > 0 && IsBlank(l.chars[end - 1].code)) --end;

  // The selection is turned into columns of this line and may stick out on both sides: with
  // firstIndex 10, a selection from 8 to 13 gives -2 and 3. Lookups in xs therefore limit it to 0
  // and n.
  const int32_t selBegin = (anchor_ < caret_ ? anchor_ : caret_) - firstIndex;
  const int32_t selEnd = (anchor_ < caret_ ? caret_ : anchor_) - firstIndex;
  if (selBegin < selEnd && selEnd > 0 && selBegin < n) {
    int32_t x0 = Clamp(xs[selBegin > 0 ? selBegin : 0] + shift, area_.xmin, area_.xmax);
    int32_t x1 = Clamp(xs[selEnd < n ? selEnd : n] + shift, area_.xmin, area_.xmax);
    // In right-to-left lines a later column lies further left, so the ends arrive swapped.
    if (x0 > x1) std::swap(x0, x1);
    if (x1 > x0) {
      FixedRect r;
      r.xmin = ToField(x0, true);
      r.xmax = ToField(x1, true);
      r.ymin = ToField(top, false);
      r.ymax = ToField(top + height, false);
      canvas.FillRect(r, kHighlight);
    }
  }

  const int32_t baseline = top + ascent;
  int32_t i = 0;
  while (i < end) {
    const TextChar& c = l.chars[i];
    // Characters with nothing to draw are stepped over. The format is checked against the table
    // once, here; the run below takes in only characters of the same format, so the check holds
    // for all of it.
    if (c.image || (c.code == '\t' && !password) || IsLineEnd(c.code) || c.format >= formats_.Count()) {
      ++i;
      continue;
    }
    const bool selected = i >= selBegin && i < selEnd;
    int32_t j = i + 1;
    while (j < end) {
      const TextChar& d = l.chars[j];
      if (d.format != c.format || d.image || (d.code == '\t' && !password) || IsLineEnd(d.code)) break;
      // A run also ends where the selection begins or ends, since it has a single color.
      if ((j >= selBegin && j < selEnd) != selected) break;
      ++j;
    }
    const CharFormat& format = formats_[c.format];
    const int32_t count = j - i;
    TextRun run;
    run.format = &format;
    run.codes = codes;
    run.x = runX;
    run.count = count;
    run.color = selected ? kSelectedText : format.color;
    run.device = device;
    run.size = static_cast<int32_t>((static_cast<int64_t>(format.SizeTwips()) * yScale_) >> 16);
    // Only the run's origin is snapped; the other positions are offsets from it, so the distances
    // inside a run stay as WalkLine measured them.
    const int32_t origin = device ? SnapToPixel(left(i) + shift, 10.5) : left(i) + shift;
    CharFormat& runFormat = formats_[c.format];
    for (int32_t k = 0; k < count; ++k) {
      const uint16_t code = l.chars[i + k].code;
      codes[k] = password ? u'*' : (rtl_ ? Mirrored(code) : code);
      if (!device) codes[k] = renderer_.GlyphIndex(&runFormat, codes[k]);
      runX[k] = origin + (left(i + k) - left(i));
      // Combining marks sit on the letter before them.
      if (rtl_ && k > 0 && IsCombiningMark(code)) runX[k] = runX[k - 1];
    }
    run.y = device ? SnapToPixel(baseline, 10.5) : baseline;
    run.clipLeft = device ? SnapToPixel(area_.xmin, 10.5) : area_.xmin;
    run.clipRight = device ? SnapToPixel(area_.xmax, 0.5) : area_.xmax;
    canvas.DrawRun(run);
    if (format.style & CharFormat::kUnderline) {
      int32_t x0 = Clamp(xs[i] + shift, area_.xmin, area_.xmax);
      int32_t x1 = Clamp(xs[j] + shift, area_.xmin, area_.xmax);
      if (x0 > x1) std::swap(x0, x1);
      const int32_t y = ToField(baseline + descent / 2, false);
      if (x1 > x0) canvas.DrawLine(ToField(x0, true), y, ToField(x1, true), y, run.color);
    }
    i = j;
  }
  // runX and codes lie inside this block, so one call frees all three.
  PlyxMem::Free(xs);
}

}  // namespace plyx
