// Text layout: a line's string with its slash-escaped markup becomes glyphs
// in the 2D renderer's queue; word wrap, justification, alignment and the
// background box then edit the queued glyphs in place.
#include <cmath>
#include <cstring>

#include "core/base/fonttable.h"
#include "core/frame/renderer2d.h"
#include "core/frame/screentext.h"

namespace zev {

namespace {

// The value is taken from the character range: a character or a /& code of 65535 queues no glyph.
constexpr uint16_t kTextLayoutNoPending = 0xFFFF;
// Both markers travel in a glyph's depth field, where ordinary letters have 0. They are assigned
// and never computed, so the exact float comparisons below hold.
constexpr float kTextLayoutSpaceMarker = 1.0f;
constexpr float kTextLayoutBackgroundMarker = 2.0f;
// Moves the space a row was broken at far to the left, out of the text, and marks it for the
// alignment step.
constexpr float kTextLayoutBreakX = -10000.0f;
constexpr uint32_t kTextLayoutKeyCapacity = 128;

bool TextLayoutIsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

// The characters up to the next '/' or the end of the string.
int32_t TextLayoutSpan(const uint16_t* at, const uint16_t* end) {
  const uint16_t* p = at;
  while (p < end && *p != 0 && *p != '/') ++p;
  return static_cast<int32_t>(p - at);
}

// Reads one decimal number with optional fraction; returns where it stopped.
const uint16_t* TextLayoutReadFloat(const uint16_t* p, const uint16_t* end, float* value) {
  // A weight of 0 means no dot has been read yet: 12.5 runs through 1 and 12, then adds 0.1 * 5.
  // Signs are not accepted, so a leading minus ends the number at 0.
  float v = 0.0f, weight = 0.0f;
  for (; p < end && (TextLayoutIsDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      weight = 0.1f;
    } else if (weight == 0.0f) {
      v = v * 10.0f + static_cast<float>(*p - '0');
    } else {
      v += weight * static_cast<float>(*p - '0');
      weight *= 0.1f;
    }
  }
  *value = v;
  return p;
}

// The running style and pen of one LayoutLine call. Upper-case markup letters set a default and
// its current value together; lower-case ones set only the current value, which falls back to the
// default after the next character.
struct TextLayoutState {
  uint32_t defaultAlpha = 0xFF000000u, alpha = 0xFF000000u;
  uint32_t defaultColour = 0xFFFFFFu, colour = 0xFFFFFFu;
  uint32_t defaultFont = 0, font = 0;
  float defaultScale = 1.0f, scale = 1.0f;
  // The pen is where the next glyph goes; lineBottom is the lowest edge reached so far and becomes
  // penY at the next new line.
  float penX = 0.0f, penY = 0.0f, lineBottom = 0.0f;
  uint16_t pending = kTextLayoutNoPending;
  int32_t batchCache = -1;
};

bool TextLayoutIsBackground(const Renderer2DGlyph& g) { return g.depth == kTextLayoutBackgroundMarker; }
bool TextLayoutIsSpace(const Renderer2DGlyph& g) { return g.depth == kTextLayoutSpaceMarker; }
bool TextLayoutIsBreak(const Renderer2DGlyph& g) { return g.x == kTextLayoutBreakX; }

// The end of the row of non-background glyphs starting at first.
uint32_t TextLayoutRowEnd(const Renderer2DGlyph* glyphs, uint32_t first, uint32_t count) {
  // Starting past first guarantees a row of at least one glyph, so callers looping over rows
  // always advance. Comparing y exactly works because the glyphs of a row were all queued with the
  // same penY and are moved down together.
  uint32_t end = first + 1;
  while (end < count && !TextLayoutIsBackground(glyphs[end]) && glyphs[end].y == glyphs[first].y) ++end;
  return end;
}

// Spreads the glyphs before the space at brk over the full wrap width. With a wrap of 100, a break
// at x 80 and four earlier spaces of width 10, slack is 20 and room 40, so spaces first shrink by
// 0.5; then all positions and widths before brk grow by 1.25, which carries the edge at 80 to 100.
void TextLayoutJustify(Renderer2DGlyph* glyphs, uint32_t first, uint32_t brk, float wrap) {
  uint32_t spaces = 0;
  for (uint32_t i = first; i < brk; ++i)
    if (TextLayoutIsSpace(glyphs[i])) ++spaces;
  const float room = static_cast<float>(spaces) * glyphs[brk].width;
  const float slack = wrap - glyphs[brk].x;
  // Leaves a row alone that already reaches the wrap width; the negated test also catches a NaN.
  if (!(slack > 0.0f)) return;
  // With no spaces room is 0, and as slack is above 0 here the division is not reached.
  const float factor = slack <= room ? slack / room : 1.0f;
  for (uint32_t i = first; i <= brk; ++i)
    if (TextLayoutIsSpace(glyphs[i])) glyphs[i].width *= factor;
  // A break at x 0 has no text width to stretch and would divide by zero.
  if (glyphs[brk].x == 0.0f) return;
  const float stretch = wrap / glyphs[brk].x;
  for (uint32_t i = first; i < brk; ++i) {
    glyphs[i].x *= stretch;
    glyphs[i].width *= stretch;
  }
}

// Breaks one row of glyphs at spaces (or compresses it) until every part
// fits the wrap width; returns the row's added downward shift.
float TextLayoutWrapRow(Renderer2DGlyph* glyphs, uint32_t first, uint32_t end, float wrap, float row, uint8_t align) {
  float shift = 0.0f;
  uint32_t part = first;
  // Only the last glyph's right edge is tested, since x grows along the row. Each pass splits off
  // one part and goes on with the rest.
  while (part < end && glyphs[end - 1].x + glyphs[end - 1].width > wrap) {
    int32_t brk = -1, fallback = -1;
    // Searching from the end finds the last space that starts within the wrap width. Spaces beyond
    // it overwrite fallback, which so ends as the nearest one past the limit. The part's own first
    // glyph is never a break, so a part always has something before its break.
    for (uint32_t i = end - 1; i > part; --i) {
      if (!TextLayoutIsSpace(glyphs[i])) continue;
      if (glyphs[i].x <= wrap) {
        brk = static_cast<int32_t>(i);
        break;
      }
      fallback = static_cast<int32_t>(i);
    }
    // No space fits, so the glyphs up to the nearest later space, or to the row's end, are
    // squeezed together. With a wrap of 100 and a right edge of 125, an x of 50 becomes 40; glyph
    // widths stay as they are.
    if (brk < 0) {
      const uint32_t c = fallback >= 0 ? static_cast<uint32_t>(fallback) : end;
      const float e = glyphs[c - 1].x + glyphs[c - 1].width;
      if (e != 0.0f)
        for (uint32_t i = part; i < c; ++i) glyphs[i].x *= wrap / e;
      if (c == end) break;
      brk = static_cast<int32_t>(c);
    }
    const uint32_t b = static_cast<uint32_t>(brk);
    if (align == TextLine::kAlignJustify) TextLayoutJustify(glyphs, part, b, wrap);
    glyphs[b].x = kTextLayoutBreakX;
    float bottom = row;
    for (uint32_t i = part; i <= b; ++i) bottom = std::fmax(bottom, glyphs[i].y + glyphs[i].height);
    // A break at the row's last glyph opens no new part, so a trailing space adds no height.
    if (b + 1 >= end) break;
    // The rest restarts at x 0 and drops by the height of the part above. From row 0 with a
    // tallest glyph of 20, its y becomes 20 and shift grows by 20, which the caller then applies
    // to the rows below.
    const float left = glyphs[b + 1].x;
    for (uint32_t i = b + 1; i < end; ++i) {
      glyphs[i].x -= left;
      glyphs[i].y += bottom - row;
    }
    shift += bottom - row;
    row = bottom;
    part = b + 1;
  }
  return shift;
}

}  // namespace

// The returned length runs to the next slash, not to the last digit, so 12ab gives 12 and still
// consumes four characters. Unsigned arithmetic makes an overlong number wrap instead of
// overflowing a signed one.
int32_t ScreenText::ParseInt(const uint16_t* at, const uint16_t* end, int32_t* value) {
  uint32_t v = 0;
  for (const uint16_t* p = at; p < end && TextLayoutIsDigit(*p); ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
  *value = static_cast<int32_t>(v);
  return TextLayoutSpan(at, end);
}

int32_t ScreenText::ParseFloat(const uint16_t* at, const uint16_t* end, float* value) {
  TextLayoutReadFloat(at, end, value);
  return TextLayoutSpan(at, end);
}

int32_t ScreenText::ParseFloatPair(const uint16_t* at, const uint16_t* end, float* first, float* second) {
  const uint16_t* p = TextLayoutReadFloat(at, end, first);
  *second = 0.0f;
  // Whatever single character stopped the first number counts as the separator, so 0.5,0.25 and
  // 0.5x0.25 read alike. Without a second number the result is 0.
  if (p < end && *p != 0 && *p != '/') TextLayoutReadFloat(p + 1, end, second);
  return TextLayoutSpan(at, end);
}

// Stops at the first character that is not a hex digit; beyond eight digits only the last eight
// count.
int32_t ScreenText::ParseHex(const uint16_t* at, const uint16_t* end, uint32_t* value) {
  uint32_t v = 0;
  for (const uint16_t* p = at; p < end; ++p) {
    const uint16_t c = *p;
    if (TextLayoutIsDigit(c))
      v = (v << 4) | static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = (v << 4) | static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v = (v << 4) | static_cast<uint32_t>(c - 'A' + 10);
    else
      break;
  }
  *value = v;
  return TextLayoutSpan(at, end);
}

// Reads pairs of axis and letter and skips what it does not know: xcyb stores 1 for x and 2 for y.
// The stored value is the letter's position in the string, so the order of the letters must match
// the alignment constants of TextLine.
int32_t ScreenText::ParseAlignment(const uint16_t* at, const uint16_t* end, TextLine& line) {
  const int32_t n = TextLayoutSpan(at, end);
  for (int32_t i = 0; i + 1 < n; ++i) {
    const uint16_t c = at[i], next = at[i + 1];
    if (c == 'x') {
      const char* letters = "lcrj";
      for (uint8_t k = 0; k < 4; ++k)
        if (next == static_cast<uint16_t>(letters[k])) line.mu8_AlignX = k, ++i;
    } else if (c == 'y') {
      const char* letters = "tcb";
      for (uint8_t k = 0; k < 3; ++k)
        if (next == static_cast<uint16_t>(letters[k])) line.mu8_AlignY = k, ++i;
    }
  }
  return n;
}

// Widens the value so the parsers for markup text can read it too. Capital X and Y take whole
// numbers as they are; small x and y take fractions of the reference size, so 0.5 of a width of
// 1280 is a margin of 640. Unknown keys change nothing.
void ScreenText::ApplyBackgroundKey(const char* key, const char* value, TextLine& line) {
  uint16_t wide[kTextLayoutKeyCapacity];
  uint32_t n = 0;
  for (; value[n] != 0 && n < kTextLayoutKeyCapacity - 1; ++n) wide[n] = static_cast<unsigned char>(value[n]);
  wide[n] = 0;
  const uint16_t* end = wide + n;
  int32_t integer = 0;
  float number = 0.0f;
  uint32_t hex = 0;
  if (std::strcmp(key, "X") == 0) {
    ParseInt(wide, end, &integer);
    line.mf_MarginX = static_cast<float>(integer);
  } else if (std::strcmp(key, "x") == 0) {
    ParseFloat(wide, end, &number);
    line.mf_MarginX = number * mf_ReferenceWidth;
  } else if (std::strcmp(key, "Y") == 0) {
    ParseInt(wide, end, &integer);
    line.mf_MarginY = static_cast<float>(integer);
  } else if (std::strcmp(key, "y") == 0) {
    ParseFloat(wide, end, &number);
    line.mf_MarginY = number * mf_ReferenceHeight;
  } else if (std::strcmp(key, "bgc") == 0) {
    ParseHex(wide, end, &hex);
    line.mu32_BackgroundColour = hex;
  } else if ((key[0] | 0x20) == 'b' && (key[1] | 0x20) == 'g' && (key[2] | 0x20) == 's' && key[3] == 0) {
    // The glyph may be given as a quoted character or by its code: 'A' and 65 mean the same. It is
    // cut to 8 bits, and 0 means no background.
    if (n >= 3 && value[0] == '\'' && value[2] == '\'') {
      line.mu8_BackgroundGlyph = static_cast<uint8_t>(value[1]);
    } else {
      ParseInt(wide, end, &integer);
      line.mu8_BackgroundGlyph = static_cast<uint8_t>(integer);
    }
  } else if (std::strcmp(key, "bgf") == 0) {
    ParseInt(wide, end, &integer);
    line.mu8_BackgroundFont = static_cast<uint8_t>(integer);
  }
}

// Reads pairs such as bgf=1 X=8, separated by spaces. Every pass consumes at least one character,
// even for a bare equals sign, so the loop ends. Overlong keys and values are cut to 127
// characters but still consumed in full, and the zeroed arrays keep them terminated.
int32_t ScreenText::ParseBackground(const uint16_t* at, const uint16_t* end, TextLine& line) {
  const int32_t n = TextLayoutSpan(at, end);
  int32_t i = 0;
  while (i < n) {
    while (i < n && at[i] == ' ') ++i;
    if (i >= n) break;
    char key[kTextLayoutKeyCapacity] = {}, value[kTextLayoutKeyCapacity] = {};
    uint32_t k = 0, v = 0;
    for (; i < n && at[i] != ' ' && at[i] != '='; ++i)
      if (k < kTextLayoutKeyCapacity - 1) key[k++] = static_cast<char>(at[i] & 0xFF);
    if (i < n && at[i] == '=') {
      // A quoted character may be a space: the value runs to the quote.
      ++i;
      const bool quoted = i + 2 < n && at[i] == '\'' && at[i + 2] == '\'';
      const int32_t stop = quoted ? i + 3 : n;
      for (; i < stop && (quoted || at[i] != ' '); ++i)
        if (v < kTextLayoutKeyCapacity - 1) value[v++] = static_cast<char>(at[i] & 0xFF);
    }
    ApplyBackgroundKey(key, value, line);
  }
  return n;
}

// Each turn reads one character or one slash sequence, and a glyph is queued only when that left
// something pending. Positions start at 0 and ignore wrapping and alignment; the sizes, colours
// and flags collected in the line are what WrapAndAlign works from. The result is 0 only without a
// text bank.
int32_t ScreenText::LayoutLine(TextLine& line, Renderer2D& renderer) {
  if (mp_TextBank == nullptr) return 0;
  line.mf_Width = line.mf_Height = line.mf_WrapWidth = line.mf_BoxHeight = 0.0f;
  line.mu8_BackgroundGlyph = 0;
  line.mu32_BackgroundColour = 0xFFFFFFFFu;
  line.mu8_AlignX = line.mu8_AlignY = 0;
  TextLayoutState s;
  const uint16_t* p = mp_Pool + line.mu16_Offset;
  const uint16_t* end = p + line.mu16_RunLength;
  // penY moves to the lowest edge so far, so a second new line with no glyph between adds no
  // height.
  auto newLine = [&] {
    line.mf_Width = std::fmax(line.mf_Width, s.penX);
    s.penX = 0.0f;
    s.penY = s.lineBottom;
  };
  while (p < end && *p != 0) {
    const uint16_t c = *p;
    if (c == 10) {
      newLine();
      ++p;
      continue;
    }
    if (c != '/') {
      s.pending = c;
      ++p;
    } else {
      const uint16_t* q = p + 1;
      if (q >= end || *q == 0) break;  // a sequence left open at the end
      const uint16_t* values = q + 1;
      int32_t used = -1;  // characters read after the letter; -1: two-character sequence
      int32_t integer = 0;
      uint32_t hex = 0;
      float number = 0.0f, number2 = 0.0f;
      switch (*q) {
        case '/': s.pending = '/'; break;
        case 'n': newLine(); break;
        case '&':
          used = ParseInt(values, end, &integer);
          s.pending = static_cast<uint16_t>(integer);
          break;
        // Shifting by 24 keeps only the low 8 bits: a value of 80 becomes 0x80000000, ready to be
        // joined with the colour.
        case 'A':
          used = ParseHex(values, end, &hex);
          s.defaultAlpha = s.alpha = hex << 24;
          break;
        case 'a':
          used = ParseHex(values, end, &hex);
          s.alpha = hex << 24;
          break;
        case 'C':
          used = ParseHex(values, end, &hex);
          s.defaultColour = s.colour = hex & 0xFFFFFFu;
          break;
        case 'c':
          used = ParseHex(values, end, &hex);
          s.colour = hex & 0xFFFFFFu;
          break;
        // The letter after F selects wrap width, box height, both, or background. The added 1
        // counts that letter; in the last case it is already the font number's first digit, so
        // reading starts again at values.
        case 'F': {
          const uint16_t kind = values < end ? *values : 0;
          if (kind == 'w') {
            used = 1 + ParseFloat(values + 1, end, &number);
            line.mf_WrapWidth = number * mf_ReferenceWidth;
          } else if (kind == 'h') {
            used = 1 + ParseFloat(values + 1, end, &number);
            line.mf_BoxHeight = number * mf_ReferenceHeight;
          } else if (kind == 's') {
            used = 1 + ParseFloatPair(values + 1, end, &number, &number2);
            line.mf_WrapWidth = number * mf_ReferenceWidth;
            line.mf_BoxHeight = number2 * mf_ReferenceHeight;
          } else if (kind == 'd') {
            used = 1 + ParseBackground(values + 1, end, line);
            if (line.mu8_BackgroundGlyph != 0) {
              if (FontTable* font = GetFont(line.mu8_BackgroundFont)) {
                const FontLetter& l = font->at_Letters[line.mu8_BackgroundGlyph];
                const float rect[4] = {l.u[0], l.u[1], l.v[0], l.v[1]};
                // Queued as a unit square, because the text's size is not known yet; WrapAndAlign
                // finds it by its depth marker and stretches it over the box.
                renderer.AddGlyph(0.0f, 0.0f, kTextLayoutBackgroundMarker, 1.0f, 1.0f, line.mu32_BackgroundColour, rect,
                                  mp_TextBank, line.mu8_BackgroundFont, &s.batchCache);
              }
            }
          } else {
            used = ParseInt(values, end, &integer);
            s.defaultFont = s.font = static_cast<uint32_t>(integer);
          }
          break;
        }
        case 'f':
          used = ParseInt(values, end, &integer);
          s.font = static_cast<uint32_t>(integer);
          break;
        case 'S':
          used = ParseFloat(values, end, &number);
          s.defaultScale = s.scale = number;
          break;
        case 's':
          used = ParseFloat(values, end, &number);
          s.scale = number;
          break;
        case 'J':
        case 'j': used = ParseAlignment(values, end, line); break;
        default: used = TextLayoutSpan(values, end); break;
      }
      // Sequences with a value also swallow one closing slash, so text may follow directly:
      // /cFF0000/Hi colours the H. Another sequence right after needs its own slash, as in
      // /cFF0000//a80/. The two-character sequences have no closing slash to skip.
      if (used < 0) {
        p = values;
      } else {
        p = values + used;
        if (p < end && *p == '/') ++p;
      }
    }
    // Leaving here skips the style reset below, so several sequences can build up the style of one
    // character.
    if (s.pending == kTextLayoutNoPending) continue;
    if (FontTable* font = GetFont(s.font)) {
      const FontLetter& l = font->at_Letters[s.pending & 0xFF];
      // The letter's share of the font texture gives its size: 0.125 of a 256 texel width is 32,
      // and a scale of 0.5 makes it 16 when the other factors are 1. The absolute value allows for
      // flipped coordinates.
      const float width = std::fabs(l.u[1] - l.u[0]) * font->u16_TextureWidth * font->f32_SX * s.scale * mf_GlyphScaleX;
      const float height =
          std::fabs(l.v[1] - l.v[0]) * font->u16_TextureHeight * font->f32_SY * s.scale * mf_GlyphScaleY;
      const float rect[4] = {l.u[0], l.u[1], l.v[0], l.v[1]};
      renderer.AddGlyph(s.penX, s.penY, s.pending == 32 ? kTextLayoutSpaceMarker : 0.0f, width, height, s.alpha | s.colour,
                        rect, mp_TextBank, static_cast<uint16_t>(s.font), &s.batchCache);
      s.penX += width * renderer.mf_GlyphScale;
      if (s.penY + height > s.lineBottom) s.lineBottom = s.penY + height * renderer.mf_GlyphScale;
    }
    s.alpha = s.defaultAlpha;
    s.colour = s.defaultColour;
    s.font = s.defaultFont;
    s.scale = s.defaultScale;
    s.pending = kTextLayoutNoPending;
  }
  // The last row is not closed by a new line, so its width is counted here.
  line.mf_Width = std::fmax(line.mf_Width, s.penX);
  line.mf_Height = s.lineBottom;
  return 1;
}

// Needs the results of LayoutLine and edits every glyph in the renderer's queue, so the queue must
// hold this line alone. Wrapping comes first, since alignment works on the final rows and the
// background on the final size.
void ScreenText::WrapAndAlign(TextLine& line, Renderer2D& renderer) {
  Renderer2DGlyph* glyphs = renderer.GetGlyphs();
  const uint32_t count = renderer.GetGlyphCount();
  if (glyphs == nullptr || count == 0) return;
  const float wrap = line.mf_WrapWidth;
  if (wrap != 0.0f && line.mf_Width > wrap) {
    float shift = 0.0f;
    for (uint32_t i = 0; i < count;) {
      if (TextLayoutIsBackground(glyphs[i])) {
        ++i;
        continue;
      }
      const uint32_t end = TextLayoutRowEnd(glyphs, i, count);
      // Rows below a wrapped one first move down by the height added so far, then are wrapped
      // themselves and may add more.
      for (uint32_t k = i; k < end; ++k) glyphs[k].y += shift;
      shift += TextLayoutWrapRow(glyphs, i, end, wrap, glyphs[i].y, line.mu8_AlignX);
      i = end;
    }
    line.mf_Width = wrap;
    line.mf_Height += shift;
  }
  float dx = 0.0f, dy = 0.0f;
  if (line.mu8_AlignX == TextLine::kAlignCentre || line.mu8_AlignX == TextLine::kAlignRight) {
    const bool centre = line.mu8_AlignX == TextLine::kAlignCentre;
    for (uint32_t i = 0; i < count;) {
      if (TextLayoutIsBackground(glyphs[i]) || TextLayoutIsBreak(glyphs[i])) {
        ++i;
        continue;
      }
      const uint32_t end = TextLayoutRowEnd(glyphs, i, count);
      float e = glyphs[i].x + glyphs[i].width;
      for (uint32_t k = i; k < end; ++k) e = std::fmax(e, glyphs[k].x + glyphs[k].width);
      // Each row aligns by its own right edge: a row 60 wide starts at -30 when centred and at -60
      // when right-aligned, so the line's position is its middle or right end.
      for (uint32_t k = i; k < end; ++k) glyphs[k].x -= centre ? e / 2.0f : e;
      i = end;
    }
    dx = centre ? -line.mf_Width / 2.0f : -line.mf_Width;
  }
  // mu8_AlignY is tested with the horizontal constants, so the middle and bottom must have the
  // same numbers as centre and right.
  if (line.mu8_AlignY == TextLine::kAlignCentre || line.mu8_AlignY == TextLine::kAlignRight) {
    const bool centre = line.mu8_AlignY == TextLine::kAlignCentre;
    for (uint32_t i = 0; i < count; ++i)
      if (!TextLayoutIsBackground(glyphs[i]) && !TextLayoutIsBreak(glyphs[i]))
        glyphs[i].y -= centre ? line.mf_Height / 2.0f : line.mf_Height;
    dy = centre ? -line.mf_BoxHeight / 2.0f : -line.mf_BoxHeight;
  }
  if (line.mu8_BackgroundGlyph == 0) return;
  for (uint32_t i = 0; i < count; ++i) {
    Renderer2DGlyph& g = glyphs[i];
    if (!TextLayoutIsBackground(g)) continue;
    // A wrap width or box height that was set takes the place of the measured text size, and the
    // margins widen the box on both sides. With dx 0, a margin of 4 and a width of 100 it runs
    // from -4 to 104.
    const float left = dx - line.mf_MarginX;
    const float right = dx + (wrap != 0.0f ? wrap : line.mf_Width) + line.mf_MarginX;
    const float top = dy - line.mf_MarginY;
    const float bottom = dy + (line.mf_BoxHeight != 0.0f ? line.mf_BoxHeight : line.mf_Height) + line.mf_MarginY;
    // The glyph's position and size act as fractions of the box, so the queued unit square covers
    // all of it.
    const float x0 = left + g.x * (right - left), x1 = left + (g.x + g.width) * (right - left);
    const float y0 = top + g.y * (bottom - top), y1 = top + (g.y + g.height) * (bottom - top);
    // The depth returns to 0, which drops the background marker, while colours, texture rectangle
    // and batch data are carried over.
    g = Renderer2DGlyph{x0, y0, 0.0f, g.topColour, g.bottomColour, x1 - x0, y1 - y0,
                        {g.rect[0], g.rect[1], g.rect[2], g.rect[3]}, g.firstVertex, g.mode};
    break;
  }
}

}  // namespace zev
