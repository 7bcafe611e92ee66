// The layout half of the text field: line metrics, horizontal positions,
// tabs, alignment, word wrapping and scrolling.
#include <cstdint>
#include <cstring>

#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/linebreak.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/player/playercore.h"

namespace plyx {
namespace {

// The count of a line's characters without its trailing blanks.
int32_t WithoutBlanks(const TextLine& line) {
  int32_t n = line.chars.Count();
  while (n > 0 && IsBlank(line.chars[n - 1].code)) --n;
  return n;
}

}  // namespace

// Turns field lengths into device lengths for device fonts. Scales are 16.16 fixed point, so 400
// at 98304, which is 1.5, gives 600. Embedded fonts are laid out unscaled.
int32_t EditText::Scaled(int32_t value, bool horizontal) const {
  if (flags_ & kEmbedFonts) return value;
  const int64_t scale = horizontal ? xScale_ : yScale_;
  return static_cast<int32_t>((static_cast<int64_t>(value) * scale) >> 16);
}

void EditText::SetTextArea(const FixedRect& bounds) {
  bounds_ = bounds;
  // The node's bounds are the field's: _width, _height and getBounds read
  // what the field lays out and draws in.
  if (node_) node_->fieldBounds = bounds;
  area_.xmin = bounds.xmin + kAreaInset;
  area_.xmax = bounds.xmax - kAreaInset;
  area_.ymin = bounds.ymin + kAreaInset;
  area_.ymax = bounds.ymax - kAreaInset;
  // The order matters: lines are measured and broken for the new area first, then the scroll is
  // limited to what the new layout allows, and images are placed last from the result.
  ForgetMetrics();
  Relayout(0);
  SetScroll(scroll_);
  PlaceImages();
}

void EditText::SetDeviceScale(int32_t x, int32_t y) {
  xScale_ = x;
  yScale_ = y;
  renderer_.SetScale(x, y);
  if (!(flags_ & kEmbedFonts)) {
    ForgetMetrics();
    Relayout(0);
  }
}

void EditText::UpdateTransform() {
  if (!node_) return;
  FixedMatrix m;
  FixedMatrix::SetIdentity(&m);
  for (const DisplayNode* n = node_; n; n = n->parent) {
    FixedMatrix up;
    // Concatenates the matrices from the node up to the root, so the scales are those of the whole
    // display chain. The text is laid out again only when they changed.
    FixedMatrix::Concat(m, n->transform.matrix, &up);
    m = up;
  }
  FixedPoint scales;
  FixedMatrix::Decompose(m, &scales, nullptr);
  if (scales.x != xScale_ || scales.y != yScale_) SetDeviceScale(scales.x, scales.y);
}

// Drops the measured values at all levels: formats, lines and the renderer's advances. Leaving one
// out would mix old and new measures in one layout.
void EditText::ForgetMetrics() {
  newFormat_.ForgetMetrics();
  for (int32_t i = 0; i < formats_.Count(); ++i) formats_[i].ForgetMetrics();
  for (int32_t i = 0; i < lines_.Count(); ++i) Invalidate(lines_[i]);
  renderer_.ForgetAdvances();
}

const ParaFormat& EditText::ParaOf(int32_t line) const {
  const TextLine& l = *lines_[line];
  if (l.chars.Count() == 0 || l.chars[0].para >= paras_.Count()) return newPara_;
  return paras_[l.chars[0].para];
}

// Measures a line once and keeps the result until the line is invalidated. Ascent and descent are
// the largest among the line's formats, so mixed sizes share a baseline, while leading is that of
// the last format met, not the largest. An ascent of 200, a descent of 50 and a leading of 40 give
// a height of 290. Null outputs are skipped.
void EditText::LineMetrics(int32_t line, int32_t* ascent, int32_t* descent, int32_t* leading, int32_t* height) {
  TextLine& l = *lines_[line];
  if (!l.metricsValid) {
    TextPass pass(renderer_, flags_ & kEmbedFonts);
    int32_t a = 0, d = 0, lead = 0;
    if (l.chars.Count() == 0) {
      renderer_.LoadMetrics(&newFormat_);
      a = newFormat_.ascent;
      d = newFormat_.descent;
      lead = Scaled(newFormat_.leading, false);
    } else {
      int32_t last = -1;
      for (int32_t i = 0; i < l.chars.Count(); ++i) {
        const int32_t f = l.chars[i].format;
        if (f == last || f >= formats_.Count()) continue;
        last = f;
        CharFormat& format = formats_[f];
        renderer_.LoadMetrics(&format);
        if (format.ascent > a) a = format.ascent;
        if (format.descent > d) d = format.descent;
        lead = Scaled(format.leading, false);
      }
    }
    if (lead == 0) lead = Scaled(ParaOf(line).leading, false);
    l.ascent = static_cast<int16_t>(a);
    l.descent = static_cast<int16_t>(d);
    l.leading = static_cast<int16_t>(lead);
    l.height = static_cast<int16_t>(a + d + lead);
    l.metricsValid = true;
  }
  if (ascent) *ascent = l.ascent;
  if (descent) *descent = l.descent;
  if (leading) *leading = l.leading;
  if (height) *height = l.height;
}

int32_t EditText::LeftOffset(int32_t line) {
  const ParaFormat& para = ParaOf(line);
  // A line following a wrapped one continues its paragraph and gets no first-line indent.
  const bool firstOfParagraph = line == 0 || lines_[line - 1]->EndsWithLineEnd();
  int32_t offset = firstOfParagraph ? Scaled(para.indent, true) : 0;
  offset += Scaled(para.blockIndent, true);
  if (para.bullet) offset += Scaled(kBulletIndent, true);
  return offset;
}

// The margin and the room of a floating image are not added up; the wider one counts. A margin of
// 100 beside an image room of 300 gives 300.
int32_t EditText::LeftMargin(int32_t line) {
  const int32_t margin = Scaled(ParaOf(line).leftMargin, true);
  const int32_t room = images_.Count() ? Scaled(lines_[line]->imageLeft, true) : 0;
  return room > margin ? room : margin;
}

int32_t EditText::RightMargin(int32_t line) {
  const int32_t margin = Scaled(ParaOf(line).rightMargin, true);
  const int32_t room = images_.Count() ? Scaled(lines_[line]->imageRight, true) : 0;
  return room > margin ? room : margin;
}

int32_t EditText::LineStartX(int32_t line) {
  const int32_t x = area_.xmin + LeftMargin(line) + LeftOffset(line);
  return x > area_.xmax ? area_.xmax : x;
}

// Finds the x after a tab. Custom stops are pixels counted from the left margin, and the first one
// beyond x is taken. Without them, stops lie at multiples of four half heights counted from x = 0,
// not from the margin: with a step of 120, both 240 and 250 go on to 360.
int32_t EditText::TabEnd(int32_t line, int32_t x, CharFormat* format) {
  const ParaFormat& para = ParaOf(line);
  if (para.tabCount > 0) {
    const int32_t origin = area_.xmin + LeftMargin(line);
    for (int32_t i = 0; i < para.tabCount; ++i) {
      const int32_t stop = origin + Scaled(para.tabs[i] * 20, true);
      if (stop > x) return stop;
    }
    return x;  // beyond the last stop: no width
  }
  renderer_.LoadMetrics(format);
  const int32_t step = 4 * format->halfHeight;
  if (step <= 0) return x;
  const int32_t q = x >= 0 ? x / step + 1 : -((-x) / step) + 1;
  return q * step;
}

int32_t EditText::CharAdvance(const TextChar& c) {
  if (c.format >= formats_.Count()) return 0;
  if (c.image) {
    const TextImage* image = ImageOf(c);
    return image ? image->BoxWidth() : 0;
  }
  const uint16_t code = (flags_ & kPassword) ? u'*' : c.code;
  return renderer_.Advance(c.format, &formats_[c.format], code);
}

// Gives the x where a character begins, or the line's end for the full count, before horizontal
// scrolling is taken off. The mirror comes before the alignment shift, since AlignShift returns a
// shift already meant for the mirrored line.
int32_t EditText::CharX(int32_t line, int32_t to, bool aligned) {
  if (line < 0 || line >= lines_.Count()) return 0;
  int32_t x = WalkLine(line, to, nullptr);
  if (rtl_) x = Mirror(line, x);
  return aligned ? x + AlignShift(line) : x;
}

// Leaves out mirror and alignment. AlignShift needs the line's width and gets it through here;
// through an aligned CharX it would end up calling itself.
int32_t EditText::FlowX(int32_t line, int32_t to) {
  if (line < 0 || line >= lines_.Count()) return 0;
  return WalkLine(line, to, nullptr);
}

// A right-to-left line is its left-to-right flow seen in a mirror: it
// starts at the right edge, less the right margin and the line's offset,
// and grows to the left.
int32_t EditText::Mirror(int32_t line, int32_t flowX) {
  int32_t start = area_.xmax - RightMargin(line) - LeftOffset(line);
  if (start < area_.xmin) start = area_.xmin;
  return start - (flowX - LineStartX(line));
}

// Walks the line from its start, adding advances, tabs and letter spacing; the other position
// methods rest on it. xs, when given, receives the x before each character walked, and the return
// value is the x after the last one. A target beyond the line is cut to its character count.
int32_t EditText::WalkLine(int32_t line, int32_t to, int32_t* xs) {
  TextPass pass(renderer_, flags_ & kEmbedFonts);
  const TextLine& l = *lines_[line];
  if (to > l.chars.Count()) to = l.chars.Count();
  const bool password = flags_ & kPassword;
  int32_t x = LineStartX(line);
  for (int32_t i = 0; i < to; ++i) {
    if (xs) xs[i] = x;
    const TextChar& c = l.chars[i];
    if (c.code == '\t' && !password) {
      if (c.format < formats_.Count()) x = TabEnd(line, x, &formats_[c.format]);
      continue;
    }
    x += CharAdvance(c);
    // Letter spacing goes between the characters of a run.
    const bool runGoesOn = i + 1 < l.chars.Count() && l.chars[i + 1].format == c.format &&
                           (password || l.chars[i + 1].code != '\t');
    // A run of three characters gets two gaps. The test looks at the next character even where the
    // walk stops, so a position comes out the same however far the walk goes. A format's own
    // spacing, in twips, wins over the field's, which is in pixels.
    if (runGoesOn && c.format < formats_.Count()) {
      const int32_t spacing = formats_[c.format].letterSpacing ? formats_[c.format].letterSpacing : letterSpacing_ * 20;
      x += Scaled(spacing, true);
    }
  }
  return x;
}

int32_t EditText::LineWidthNoBlanks(int32_t line) {
  return FlowX(line, WithoutBlanks(*lines_[line])) - LineStartX(line);
}

// Alignment 1 moves a left-to-right line to the right edge, less one, and 2 to the middle: 1000
// free give 999 or 500. A line wider than its room gets no shift, so it begins at its normal
// start.
int32_t EditText::AlignShift(int32_t line) {
  const ParaFormat& para = ParaOf(line);
  int32_t available = (area_.xmax - area_.xmin) - RightMargin(line) - (LeftMargin(line) + LeftOffset(line));
  if (available < 0) available = 0;
  const int32_t free = available - LineWidthNoBlanks(line);
  int32_t shift = 0;
  if (rtl_) {
    // From the right edge: left alignment moves the line left, right
    // alignment leaves it.
    if (para.align == 0) shift = free - 1;
    else if (para.align == 2) shift = free / 2;
    return shift > 0 ? -shift : 0;
  }
  if (para.align == 1) shift = free - 1;
  else if (para.align == 2) shift = free / 2;
  return shift > 0 ? shift : 0;
}

// Splits a line into stretches of one format, each tab on its own, and caches them with the line.
// For ab, a tab, c and a space in one format the counts are 2, 1 and 1, and the space's width
// becomes the trailing width of the last. A line of blanks alone gets one empty segment carrying
// that width.
const PoolArray<TextSegment>& EditText::LineSegments(int32_t line) {
  TextLine& l = *lines_[line];
  if (l.segmentsValid) return l.segments;
  TextPass pass(renderer_, flags_ & kEmbedFonts);
  l.segments.Truncate(0);
  const int32_t end = WithoutBlanks(l);
  const bool password = flags_ & kPassword;
  int32_t i = 0;
  while (i < end) {
    int32_t j = i + 1;
    const bool tab = l.chars[i].code == '\t' && !password;
    if (!tab)
      while (j < end && l.chars[j].format == l.chars[i].format && (password || l.chars[j].code != '\t')) ++j;
    const TextSegment segment{j - i, FlowX(line, j) - FlowX(line, i), 0};
    // When memory runs out the partial list is returned but not marked valid, so the next call
    // builds it again.
    if (!l.segments.Append(segment)) return l.segments;
    i = j;
  }
  const int32_t trailing = FlowX(line, l.chars.Count()) - FlowX(line, end);
  if (l.segments.Count() > 0) l.segments[l.segments.Count() - 1].trailing = trailing;
  else if (l.chars.Count() > 0) l.segments.Append(TextSegment{0, 0, trailing});
  l.segmentsValid = true;
  return l.segments;
}

// Binary search over the character boundaries, which relies on CharX running in one direction
// along the line. Returns the boundary at x, else the next one along the line. Past the end that
// is the character count plus one, so callers must limit the result, as CharAtPoint does.
int32_t EditText::CharAtX(int32_t line, int32_t x) {
  if (line < 0 || line >= lines_.Count()) return 0;
  int32_t lo = 0, hi = lines_[line]->chars.Count();
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t at = CharX(line, mid);
    if (at == x) return mid;
    if (rtl_ ? at > x : at < x) lo = mid + 1;
    else hi = mid - 1;
  }
  return lo;
}

bool EditText::IsBreakAt(int32_t index) const {
  int32_t line = 0, column = 0;
  Locate(index, &line, &column);
  const TextLine& l = *lines_[line];
  if (column >= l.chars.Count()) return true;
  const uint16_t c = l.chars[column].code;
  if (IsLineEnd(c) || c == ' ' || c == '-') return true;
  const uint16_t d = column + 1 < l.chars.Count() ? l.chars[column + 1].code : 0;
  return LineBreak::CanBreak(c, d, FontLanguage());
}

// Line breaking.

void EditText::MergeFrom(int32_t line) {
  TextLine& into = *lines_[line];
  for (int32_t i = line + 1; i < lines_.Count(); ++i) {
    TextLine* next = lines_[i];
    into.chars.Insert(into.chars.Count(), next->chars.Data(), next->chars.Count());
    FreeLine(next);
  }
  lines_.Truncate(line + 1);
  Invalidate(&into);
}

void EditText::SplitAt(int32_t line, int32_t at) {
  TextLine& from = *lines_[line];
  TextLine* rest = NewLine();
  if (!rest) return;
  // The tail is copied and its line inserted before the original is cut, so a failure leaves the
  // text whole on the old line.
  if (!rest->chars.Insert(0, from.chars.Data() + at, from.chars.Count() - at) || !InsertLine(line + 1, rest)) {
    FreeLine(rest);
    return;
  }
  from.chars.Truncate(at);
  Invalidate(&from);
}

// Lays out from a line to the end of the text. The lines are merged into one, then each pass cuts
// line i at its first line end, wraps it if asked and leaves the rest as line i + 1 for the next
// pass; the loop goes on because the count grows with a cut. Text closing with a line end gets an
// empty last line.
void EditText::Relayout(int32_t fromLine) {
  if (lines_.Count() == 0) return;
  if (fromLine < 0) fromLine = 0;
  if (fromLine >= lines_.Count()) fromLine = lines_.Count() - 1;
  // Floating images leave room on the lines below them, counted from the
  // top: with images every layout starts there.
  if (images_.Count()) fromLine = 0;
  TextPass pass(renderer_, flags_ & kEmbedFonts);
  MergeFrom(fromLine);
  int32_t averageWidth = -1;
  const bool wrap = (flags_ & kWordWrap) && area_.xmax > area_.xmin;
  struct Room {
    int32_t width;  // twips; 0 while no image floats
    int32_t height;
    bool right;
  } room[2] = {};
  // Where each image's character stands, found as the lines are laid out.
  for (int32_t k = 0; k < images_.Count(); ++k) images_[k]->flags &= ~TextImage::kInText;
  int32_t top = 0, index = 0;
  for (int32_t i = fromLine; i < lines_.Count(); ++i) {
    TextLine& l = *lines_[i];
    // Image room moves the line's start and limits, so measures cached for another room are
    // dropped before wrapping.
    if (l.imageLeft != room[0].width || l.imageRight != room[1].width) {
      l.imageLeft = room[0].width;
      l.imageRight = room[1].width;
      Invalidate(&l);
    }
    for (int32_t c = 0; c < l.chars.Count(); ++c)
      if (IsLineEnd(l.chars[c].code)) {
        // A line end always starts a line: the text after it, or an empty
        // last line.
        if (c + 1 < l.chars.Count() || i + 1 == lines_.Count()) SplitAt(i, c + 1);
        break;
      }
    // Wrapping comes after the cut at the line end, so it works within one paragraph. WrapLine
    // divides by the character count, hence the check for an empty line.
    if (wrap && lines_[i]->chars.Count() > 0) WrapLine(i, &averageWidth);
    if (!images_.Count()) continue;
    // The room of a float shrinks by the lines beside it and ends with the
    // paragraph; a float that starts on this line takes the lines below.
    const TextLine& done = *lines_[i];
    int32_t height = 0;
    LineMetrics(i, nullptr, nullptr, nullptr, &height);
    for (Room& r : room) {
      // A room of height 600 beside lines of 250 goes to 350, 100 and then below zero, so three
      // lines are narrowed. This runs before the floats of the current line are entered, so a
      // float's own line uses up none of its height.
      if (r.width && (r.height -= height) <= 0) r.width = 0;
      if (done.EndsWithLineEnd()) r.width = 0;
    }
    for (int32_t c = 0; c < done.chars.Count(); ++c) {
      TextImage* image = ImageOf(done.chars[c]);
      if (!image) continue;
      image->position = index + c;
      image->flags |= TextImage::kInText;
      // An inline image sits on its line as its alignment says; a float
      // at the top of its line.
      image->y = top;
      if (image->inlineImage && image->align == TextImage::kAlignMiddle) image->y += height / 2;
      else if (image->inlineImage && image->align == TextImage::kAlignBottom) image->y += height;
      if (done.chars[c].image || image->inlineImage || done.EndsWithLineEnd()) continue;
      Room& r = room[image->align == TextImage::kAlignRight ? 1 : 0];
      r.width = image->BoxWidth();
      r.height = image->BoxHeight();
    }
    top += height;
    index += done.chars.Count();
  }
}

// Right-to-left lines wrap as their left-to-right flow: the mirror keeps
// every distance, so the left limit is met where the flow meets the right.
void EditText::WrapLine(int32_t line, int32_t* averageWidth) {
  TextLine& l = *lines_[line];
  const int32_t count = l.chars.Count();
  int32_t right = area_.xmax - RightMargin(line);
  const int32_t left = area_.xmin + LeftMargin(line);
  if (right < left) right = left;
  const int32_t lineEnd = IsLineEnd(l.chars[count - 1].code) ? count - 1 : -1;
  const int32_t last = lineEnd >= 0 ? lineEnd : count - 1;
  // Trailing blanks may hang over the limit; only the text before them must fit.
  if (FlowX(line, WithoutBlanks(l)) <= right) return;
  if (*averageWidth < 0) {
    const int32_t width = FlowX(line, count) - LineStartX(line);
    *averageWidth = width / count;
  }
  // The guess starts one character short of what the average width allows: a room of 4000 and an
  // average of 200 give q = 20 and n = 19. A zero average, or a room narrower than one average
  // character, starts from the end instead.
  const int32_t q = *averageWidth >= 1 ? (right - left) / *averageWidth : 0;
  int32_t n = q == 1 ? 1 : q - 1;
  if (*averageWidth < 1 || q == 0 || n > last) n = last;
  if (n < 0) n = 0;
  // The nearest opportunity at or before the guess.
  for (int32_t b = n; b >= 0; --b)
    if (b + 1 < count && LineBreak::CanBreakPair(l.chars[b].code, l.chars[b + 1].code)) {
      n = b;
      break;
    }
  const int32_t language = FontLanguage();
  auto opportunity = [&](int32_t at) {
    return at + 1 < count && LineBreak::CanBreak(l.chars[at].code, l.chars[at + 1].code, language);
  };
  // The guess is too wide, so go back from opportunity to opportunity until one fits. If none
  // does, cut inside the word, dropping one character at a time from the last position tried. n
  // stops at 0, so at least one character stays on the line and Relayout moves on even in a field
  // narrower than a letter.
  if (FlowX(line, n + 1) > right) {
    bool placed = false;
    for (int32_t m = n - 1; m >= 0; --m)
      if (opportunity(m)) {
        n = m;
        if (FlowX(line, n + 1) <= right) {
          placed = true;
          break;
        }
      }
    if (!placed)
      while (n >= 1 && FlowX(line, n + 1) > right) --n;
  } else {
    for (int32_t m = n + 1; m < last; ++m)
      if (opportunity(m)) {
        if (FlowX(line, m + 1) > right) break;
        n = m;
      }
  }
  // Spaces after the break, and a line end behind them, stay on the line.
  int32_t k = n + 1;
  while (k < count && (l.chars[k].code == 32 || l.chars[k].code == 160)) ++k;
  if (k < count && IsLineEnd(l.chars[k].code)) ++k;
  if (k < count) SplitAt(line, k);
}

// Scrolling.

int32_t EditText::MaxScroll() {
  int32_t last = lines_.Count() - 1;
  if (last > 0 && lines_[last]->chars.Count() == 0 && SkipsEmptyLastLine()) --last;
  if (last < 0) return 0;
  const int32_t visible = area_.ymax - area_.ymin;
  int32_t a = 0, d = 0;
  LineMetrics(last, &a, &d, nullptr, nullptr);
  int32_t total = a + d;
  int32_t first = last;
  while (first > 0) {
    int32_t lead = 0;
    LineMetrics(first - 1, &a, &d, &lead, nullptr);
    if (total + a + d + lead > visible) break;
    total += a + d + lead;
    --first;
  }
  return first;
}

int32_t EditText::TextWidth() {
  int32_t widest = 0;
  for (int32_t i = 0; i < lines_.Count(); ++i) {
    const int32_t w = LineWidthNoBlanks(i);
    if (w > widest) widest = w;
  }
  return widest;
}

int32_t EditText::MaxHScroll() {
  if (flags_ & kWordWrap) return 0;
  const int32_t visible = area_.xmax - area_.xmin;
  int32_t width = TextWidth();
  // Leaves a quarter of the view, or at least 16, beyond the text: a width of 2400 in a view of
  // 2000 can scroll by 900.
  if (!SkipsEmptyLastLine()) width += visible / 4 > 16 ? visible / 4 : 16;
  return width - visible > 0 ? width - visible : 0;
}

int32_t EditText::TextHeight() {
  int32_t n = lines_.Count();
  if (n == 0) return 0;
  if (n > 1 && lines_[n - 1]->chars.Count() == 0 && SkipsEmptyLastLine()) --n;
  int32_t total = 0, lead = 0, height = 0;
  if (formats_.Count() == 1 && paras_.Count() == 1) {
    LineMetrics(0, nullptr, nullptr, &lead, &height);
    total = height * n;
    return n >= 2 ? total - lead : total;
  }
  for (int32_t i = 0; i < n; ++i) {
    LineMetrics(i, nullptr, nullptr, &lead, &height);
    total += height;
  }
  return n > 1 ? total - lead : total;
}

int32_t EditText::SumLineHeights(int32_t count) {
  int32_t total = 0;
  for (int32_t i = 0; i < count && i < lines_.Count(); ++i) {
    int32_t height = 0;
    LineMetrics(i, nullptr, nullptr, nullptr, &height);
    total += height;
  }
  return total;
}

void EditText::SetAutoSize(int32_t mode) {
  autoSize_ = mode > 3 ? 3 : (mode < 1 ? 0 : mode);
  ApplyAutoSize();
}

void EditText::ApplyAutoSize() {
  if (autoSize_ == 0) return;
  int32_t width = TextWidth();
  if (IsEditable() && !HasStyleSheet()) {
    renderer_.LoadMetrics(&newFormat_);
    width += newFormat_.halfHeight / 2;
  }
  int32_t height = SumLineHeights(lines_.Count());
  // An image may reach below the text.
  for (int32_t i = 0; i < images_.Count(); ++i) {
    const TextImage& image = *images_[i];
    const int64_t bottom = int64_t{image.y} + Scaled(image.BoxHeight(), false);
    if ((image.flags & TextImage::kInText) && bottom > height)
      height = static_cast<int32_t>(bottom < INT32_MAX / 2 ? bottom : INT32_MAX / 2);
  }
  if (!(flags_ & kEmbedFonts)) {
    // Device-font lengths are measured at the device scale.
    width = xScale_ > 0 ? static_cast<int32_t>((static_cast<int64_t>(width) << 16) / xScale_) : width;
    height = yScale_ > 0 ? static_cast<int32_t>((static_cast<int64_t>(height) << 16) / yScale_) : height;
  }
  width += 2 * kAreaInset;
  height += 2 * kAreaInset;
  FixedRect b = bounds_;
  // Mode 1 keeps the left edge in place, 3 the right edge and 2 the centre. With word wrap the
  // width stays and only the height follows the text.
  if (!(flags_ & kWordWrap)) {
    if (autoSize_ == 1) {
      b.xmax = b.xmin + width;
    } else if (autoSize_ == 3) {
      b.xmin = b.xmax - width;
    } else {
      const int32_t centre = (b.xmin + b.xmax) / 2;
      b.xmin = centre - width / 2;
      b.xmax = centre + width / 2;
    }
  }
  b.ymax = b.ymin + height;
  scroll_ = 0;
  hscroll_ = 0;
  if (b.xmin != bounds_.xmin || b.xmax != bounds_.xmax || b.ymin != bounds_.ymin || b.ymax != bounds_.ymax)
    SetTextArea(b);
}

void EditText::SetScroll(int32_t line) {
  const int32_t max = MaxScroll();
  const int32_t was = scroll_;
  scroll_ = line < 0 ? 0 : (line > max ? max : line);
  if (scroll_ != was) PlaceImages();
}

void EditText::SetHScroll(int32_t twips) {
  const int32_t max = MaxHScroll();
  const int32_t was = hscroll_;
  hscroll_ = twips < 0 ? 0 : (twips > max ? max : twips);
  if (hscroll_ != was) PlaceImages();
}

void EditText::ScrollToCaret() {
  int32_t line = 0, column = 0;
  Locate(caret_, &line, &column);
  if (line < scroll_) {
    SetScroll(line);
  } else {
    // The first visible line from which the caret's line still fits.
    const int32_t visible = area_.ymax - area_.ymin;
    // Walks up from the caret's line while the heights still fit, and stops one line above the
    // topmost that does, hence first + 1 below. Getting past scroll_ means the caret's line is in
    // view and nothing moves. A line taller than the view is accepted all the same.
    int32_t first = line, total = 0;
    for (; first >= scroll_; --first) {
      int32_t height = 0;
      LineMetrics(first, nullptr, nullptr, nullptr, &height);
      if (total + height > visible && first < line) break;
      total += height;
    }
    if (first + 1 > scroll_) SetScroll(first + 1);
  }
  const int32_t x = CharX(line, column) - area_.xmin;
  const int32_t width = area_.xmax - area_.xmin;
  if (x < hscroll_) SetHScroll(x);
  else if (x > hscroll_ + width) SetHScroll(x - width);
}

int32_t EditText::CharAtPoint(int32_t x, int32_t y) {
  const int32_t line = LineAtY(y);
  if (line < 0) return 0;
  const TextLine& l = *lines_[line];
  int32_t column = CharAtX(line, x + hscroll_);
  // The character whose first half (left, or right in right-to-left
  // lines) holds the point.
  if (column > 0 && column <= l.chars.Count()) {
    // CharAtX gives the boundary after the point. With boundaries at 100 and 200 the middle is
    // 150, so 140 goes back to the first and 160 stays at the second.
    const int32_t before = CharX(line, column - 1), at = CharX(line, column);
    const int32_t middle = (before + at) / 2;
    if (rtl_ ? x + hscroll_ > middle : x + hscroll_ < middle) --column;
  }
  const int32_t limit = l.EndsWithLineEnd() ? l.chars.Count() - 1 : l.chars.Count();
  if (column > limit) column = limit;
  int32_t index = 0;
  for (int32_t i = 0; i < line; ++i) index += lines_[i]->chars.Count();
  return index + (column > 0 ? column : 0);
}

void EditText::BeginDrag(int32_t x, int32_t y) {
  if (flags_ & kNoSelect) return;
  const int32_t index = CharAtPoint(x, y);
  anchor_ = caret_ = index;
  dragging_ = true;
}

void EditText::HandleMouse(int32_t x, int32_t y) {
  if ((flags_ & kNoSelect) || !dragging_) return;
  caret_ = CharAtPoint(x, y);
}

bool EditText::AutoScroll(int32_t x, int32_t y) {
  if ((flags_ & kNoSelect) || !dragging_) return false;
  if (x >= area_.xmin && x <= area_.xmax && y >= area_.ymin && y <= area_.ymax) return false;
  const int32_t now = player_->NowMs();
  // Scrolls at most once in 100 ms; the mask drops the sign bit, so the time passed is not
  // negative.
  if (((now - lastAutoScrollMs_) & 0x7FFFFFFF) < 100) return false;
  lastAutoScrollMs_ = now;
  const int32_t scroll = scroll_, hscroll = hscroll_;
  if (y < area_.ymin && caret_ > 0 && scroll_ > 0) SetScroll(scroll_ - 1);
  else if (y > area_.ymax && caret_ < Length() && scroll_ < MaxScroll()) SetScroll(scroll_ + 1);
  if (!(flags_ & kWordWrap)) {
    const int32_t visible = area_.xmax - area_.xmin;
    const int32_t step = visible / 4 > 16 ? visible / 4 : 16;
    int32_t line = 0, column = 0;
    Locate(caret_, &line, &column);
    const TextLine& l = *lines_[line];
    const int32_t end = l.EndsWithLineEnd() ? l.chars.Count() - 1 : l.chars.Count();
    if (x > area_.xmax && column < end) {
      const int32_t width = LineWidthNoBlanks(line) - step;
      const int32_t limit = width > 0 ? width : 0;
      hscroll_ = hscroll_ + step < limit ? hscroll_ + step : limit;
    } else if (x < area_.xmin && column > 0) {
      hscroll_ = hscroll_ - step > 0 ? hscroll_ - step : 0;
    }
  }
  if (scroll == scroll_ && hscroll == hscroll_) return false;
  // The same point now lies over other text, so the caret is set again to extend the selection.
  HandleMouse(x, y);
  return true;
}

// A y above the view gives the first visible line, and one below the text gives the last line.
// Without lines the result is -1.
int32_t EditText::LineAtY(int32_t y) {
  int32_t top = area_.ymin;
  int32_t i = scroll_;
  for (; i < lines_.Count(); ++i) {
    int32_t height = 0;
    LineMetrics(i, nullptr, nullptr, nullptr, &height);
    if (y < top + height) return i;
    top += height;
  }
  return lines_.Count() - 1;
}

const TextImage* EditText::ImageAt(int32_t x, int32_t y) {
  if (images_.Count() == 0 || lines_.Count() == 0) return nullptr;
  // Boxes are laid out from the text's top; the view starts lower.
  const int64_t above = SumLineHeights(scroll_);
  for (int32_t i = 0; i < images_.Count(); ++i) {
    const TextImage& image = *images_[i];
    if (!(image.flags & TextImage::kInText)) continue;
    const int64_t width = Scaled(image.BoxWidth(), true);
    const int64_t height = Scaled(image.BoxHeight(), false);
    int64_t left = image.align == TextImage::kAlignRight ? area_.xmax - width : area_.xmin;
    if (image.inlineImage) {
      // An inline image stands in the line, where its clip is placed.
      int32_t line = 0, column = 0;
      Locate(image.position, &line, &column);
      left = int64_t{CharX(line, column)} - hscroll_;
    }
    const int64_t top = int64_t{area_.ymin} + image.y - above;
    if (x > left && x < left + width && y > top && y < top + height) return &image;
  }
  return nullptr;
}

// Finds the link under a point, images before text: a point on an image without a url gives null
// even if linked text lies there too. The returned strings are the image's or the format's own,
// not copies, so they last no longer than it keeps them.
const char* EditText::LinkAt(int32_t x, int32_t y, const char** target) {
  if (target) *target = nullptr;
  if (!(flags_ & kHtml)) return nullptr;
  if (x < area_.xmin || x > area_.xmax || y < area_.ymin || y > area_.ymax) return nullptr;
  if (const TextImage* image = ImageAt(x, y)) {
    if (!image->url || !image->url[0]) return nullptr;
    if (target && image->target && image->target[0]) *target = image->target;
    return image->url;
  }
  const int32_t line = LineAtY(y);
  const TextLine& l = *lines_[line];
  int32_t index = CharAtX(line, x + hscroll_);
  // Whether position a lies before b along the line's direction.
  auto before = [this](int32_t a, int32_t b) { return rtl_ ? a > b : a < b; };
  const int32_t at = x + hscroll_;
  // CharAtX gives the boundary at or after the point. Stepping back yields the character that
  // holds it, while a point exactly on a boundary belongs to the character starting there.
  if (index > 0 && (index >= l.chars.Count() || before(at, CharX(line, index)))) --index;
  if (index < 0 || index >= l.chars.Count()) return nullptr;
  if (!before(at, CharX(line, index + 1))) return nullptr;  // past the line's text
  const uint16_t f = l.chars[index].format;
  if (f >= formats_.Count() || !formats_[f].url[0]) return nullptr;
  if (target && formats_[f].target[0]) *target = formats_[f].target;
  return formats_[f].url;
}

}  // namespace plyx
