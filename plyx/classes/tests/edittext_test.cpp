#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plyx/classes/natives/textnatives.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/linebreak.h"
#include "plyx/classes/text/textformat.h"
#include "plyx/classes/text/textrenderer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfEditText;
using authoring::SwfFont;
using authoring::SwfPlace;
using authoring::SwfWriter;

// Device fonts answer 10 pixels (200 twips) per character, ascent 180 and
// descent 60 twips (half height 120).
class EditTextTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    host.port.Reply("GlyphAdvance", 10);
    host.port.Reply("FontMetrics.ascent", 180);
    host.port.Reply("FontMetrics.descent", 60);
  }
  void TearDown() override {
    for (EditText* f : fields) EditText::Destroy(f);
    SpriteInstance::Destroy(movie);
    PlayerFixture::TearDown();
  }
  void Load(const SwfWriter& w) {
    SpriteInstance::Destroy(movie);
    movie = SpriteInstance::Create(player, 0);
    ASSERT_NE(movie, nullptr);
    kept = w.Finish();
    ASSERT_TRUE(movie->LoadFromMemory(kept.data(), kept.size(), SpriteInstance::kBorrow));
    movie->ReadUntilFrame(1);
  }
  // A field of definition 7 of the loaded movie.
  EditText* Field() {
    EditText* f = EditText::Create(player, movie, movie->FindCharacter(7), nullptr);
    EXPECT_NE(f, nullptr);
    if (f) fields.push_back(f);
    return f;
  }
  EditText* FieldOf(const SwfEditText& def, const std::vector<SwfFont>& fonts = {}) {
    SwfWriter w;
    for (const SwfFont& font : fonts) w.DefineFont(font);
    Load(w.DefineEditText(def).ShowFrame().End());
    return Field();
  }
  std::string Text(EditText* f) {
    char* text = f->TextOf(0, -1);
    std::string out = text ? text : "<null>";
    PlyxStr::Free(ctx, text);
    return out;
  }
  bool Type(EditText* f, const std::u16string& units) {
    int32_t cf = 0, pf = 0;
    f->FormatsAtCaret(false, &cf, &pf);
    return f->InsertAtCaret(units.data(), static_cast<int32_t>(units.size()), cf, true);
  }
  std::u16string LineText(EditText* f, int32_t line) {
    std::u16string out;
    const TextLine& l = f->Line(line);
    for (int32_t i = 0; i < l.chars.Count(); ++i) out.push_back(l.chars[i].code);
    return out;
  }
  SpriteInstance* movie = nullptr;
  std::vector<uint8_t> kept;
  std::vector<EditText*> fields;
};

TEST_F(EditTextTest, NewTextTakesTheDefinitionsFontColourAndLayout) {
  SwfFont serif;
  serif.id = 3;
  serif.name = "Serif";
  serif.flags = 0x04 | 0x01;  // bold
  struct Case {
    uint16_t flags;
    const char* face;
    int32_t size;
    uint32_t color;
    uint32_t style;
  };
  const Case cases[] = {
      {0x0000, "Times New Roman", -240, 0xFF000000u, 0},
      {0x0004, "Times New Roman", -240, 0x80302010u, 0},  // the definition's colour
      {0x0001, "Serif", -360, 0xFF000000u, CharFormat::kBold},
      {0x0001 | 0x0200, "Serif", -360, 0xFF000000u, 0},  // html fields leave the font's style
  };
  for (const Case& c : cases) {
    SwfEditText def;
    def.id = 7;
    def.flags = c.flags | 0x2000;
    def.fontId = 3;
    def.fontHeight = 360;
    def.r = 0x10;
    def.g = 0x20;
    def.b = 0x30;
    def.a = 0x80;
    def.align = 2;
    def.indent = 60;
    EditText* f = FieldOf(def, {serif});
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->NewTextFormat().face, c.face) << c.flags;
    EXPECT_EQ(f->NewTextFormat().size, c.size);
    EXPECT_EQ(f->NewTextFormat().color, c.color);
    EXPECT_EQ(f->NewTextFormat().style & 3, c.style);
    EXPECT_EQ(f->NewParaFormat().indent, 60);
    EXPECT_EQ(f->NewParaFormat().align, (c.flags & 0x200) ? 0 : 2) << "html fields ignore the alignment";
  }
}

// An embedded font with a host twin: when the host renders it (flag A)
// its metrics are the host's at the device size; a character the font
// lacks takes the glyph of the host's default character; a font without
// layout data resolves whatever the host answers.
TEST_F(EditTextTest, HostTwinsOfEmbeddedFontsGiveMetricsAndDefaultCharacters) {
  host.port.fonts["Twin"] = {0x600, 2, {}};
  auto load = [&](uint8_t fontFlags) {
    SwfFont font;
    font.id = 3;
    font.name = "Twin";
    font.flags = fontFlags;
    font.codes = {'?', 'a'};
    font.ascent = 1024;
    font.descent = 512;
    font.advances = {2048, 1024};
    authoring::SwfHostFont twin;
    twin.tag = 253;
    twin.id = 3;
    twin.name = "Twin";
    SwfEditText def;
    def.id = 7;
    def.flags = 0x0001 | 0x0100;  // font, embedded
    def.fontId = 3;
    def.fontHeight = 200;
    SwfWriter w;
    w.DefineFont(font).HostFont(twin);
    Load(w.DefineEditText(def).ShowFrame().End());
    return Field();
  };
  EditText* f = load(0x04 | 0x80);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->Flags() & EditText::kEmbedFonts);
  CharFormat& format = f->NewTextFormat();
  TextRenderer& renderer = f->Renderer();
  ASSERT_EQ(renderer.HostFontOf(&format), reinterpret_cast<void*>(0x600));
  {
  TextPass pass(renderer, true);
  host.port.Reply("GlyphBounds.ascent", 300);
  host.port.Reply("GlyphBounds.descent", 80);
  const struct {
    const char* what;
    int64_t flagA;
    int32_t xScale;
    int32_t ascent, descent;
  } metrics[] = {
      {"the font's layout", 0, 65536, 200, 100},
      {"the host's at 10 pixels", 1, 65536, 300, 80},
      {"the host's at 20 pixels, back at the scale", 1, 2 * 65536, 150, 40},
  };
  for (const auto& m : metrics) {
    host.port.Reply("IsFontFlagA", m.flagA);
    renderer.SetScale(m.xScale, 65536);
    format.style &= ~CharFormat::kMetricsValid;
    renderer.LoadMetrics(&format);
    EXPECT_EQ(format.ascent, m.ascent) << m.what;
    EXPECT_EQ(format.descent, m.descent) << m.what;
  }
  const auto bounds = host.port.CallsNamed("GlyphBounds");
  ASSERT_EQ(bounds.size(), 2u);
  EXPECT_EQ(bounds[0].args, (std::vector<int64_t>{0x600, 10}));
  EXPECT_EQ(bounds[1].args, (std::vector<int64_t>{0x600, 20}));

  const struct {
    const char* what;
    int64_t extra;
    uint16_t code;
    int32_t advance;
  } advances[] = {
      {"a glyph of the font", -1, 'a', 200},
      {"missing, no default", -1, 'b', 0},
      {"missing, the default's glyph", '?', 'b', 400},
      {"missing, a default the font lacks too", 'z', 'b', 0},
  };
  for (const auto& a : advances) {
    // Only a missing character asks the host.
    if (a.code != 'a') host.port.Reply("FontExtraValue", a.extra);
    renderer.ForgetAdvances();
    EXPECT_EQ(renderer.Advance(0, &format, a.code), a.advance) << a.what;
  }
  }

  // Without layout data the font still resolves (its glyphs draw), even
  // when the host does not render it.
  host.port.Reply("IsFontFlagA", 0);
  EditText* plain = load(0x04);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->Renderer().ResolveFont(&plain->NewTextFormat()), nullptr);
  EXPECT_EQ(plain->Renderer().GlyphIndex(&plain->NewTextFormat(), 'a'), 1);
}

TEST_F(EditTextTest, InsertedCharactersPassTheFieldsFilter) {
  SwfFont font;
  font.id = 3;
  font.name = "Embedded";
  font.codes = {' ', 'A', 'b'};
  SwfFont spaceless = font;
  spaceless.codes = {'A', 'b'};
  struct Case {
    uint16_t flags;
    bool typed;
    std::u16string in;
    std::string stored;
  };
  const uint16_t multi = EditText::kMultiline, embed = EditText::kEmbedFonts | EditText::kHasFont;
  const Case cases[] = {
      {0, false, u"a\u00A0b", "a b"},             // device fonts: no-break space stored as a space
      {0, true, u"a\nb", "a b"},                  // a line end typed into a single-line field
      {multi, true, u"a\nb", "a\nb"},             // ... or into a multiline field
      {multi, false, u"a\u2028b\u2029", "a\nb\n"},
      {0, false, u"a\rb", "a\rb"},                // not typed: kept (read back without the 13)
      {embed, true, u"abcAB", "abAB"},            // c is missing; a and B have their other case
      {embed, false, u"abc", "abc"},              // text that is not typed keeps every code
      {embed, true, u"A\nb", "A\nb"},             // the font has a space: line end kept
  };
  for (const Case& c : cases) {
    SwfEditText def;
    def.id = 7;
    def.flags = c.flags;
    def.fontId = 3;
    EditText* f = FieldOf(def, {font});
    ASSERT_NE(f, nullptr);
    int32_t cf = 0, pf = 0;
    f->FormatsAtCaret(false, &cf, &pf);
    f->InsertAtCaret(c.in.data(), static_cast<int32_t>(c.in.size()), cf, c.typed);
    std::string expected;
    for (char ch : c.stored)
      if (ch != '\r') expected.push_back(ch);
    EXPECT_EQ(Text(f), expected) << "flags " << c.flags << " typed " << c.typed;
  }
  SwfEditText def;
  def.id = 7;
  def.flags = embed;
  def.fontId = 3;
  EditText* f = FieldOf(def, {spaceless});
  Type(f, u"A\nb");
  EXPECT_EQ(Text(f), "Ab") << "a single-line field keeps line ends only when the font has a space";
}

TEST_F(EditTextTest, TheParagraphTableHoldsTwoHundredFiftySixFormats) {
  SwfEditText def;
  def.id = 7;
  def.flags = EditText::kMultiline;
  EditText* f = FieldOf(def);
  ASSERT_NE(f, nullptr);
  // The table starts with the empty format; 255 more distinct ones fit.
  for (int32_t i = 1; i < EditText::kMaxParaFormats; ++i) {
    f->NewParaFormat().indent = i;
    ASSERT_TRUE(Type(f, u"x")) << i;
  }
  EXPECT_EQ(f->ParaFormatCount(), 256);
  const int32_t length = f->Length();
  f->NewParaFormat().indent = 1000;
  EXPECT_FALSE(Type(f, u"y")) << "the 257th format";
  EXPECT_EQ(f->Length(), length);
  EXPECT_EQ(Text(f).find('y'), std::string::npos);
  f->NewParaFormat().indent = 7;  // an existing one still serves
  EXPECT_TRUE(Type(f, u"z"));
}

TEST_F(EditTextTest, ATrailingLineEndMakesAnEmptyLastLineThatMaxScrollSkipsWhenNotEditable) {
  // Lines are 240 twips high; the text area (bounds less 40 each side)
  // shows two of them.
  for (bool editable : {false, true}) {
    SwfEditText def;
    def.id = 7;
    def.bounds = {0, 2000, 0, 80 + 480};
    def.flags = EditText::kMultiline | (editable ? 0 : EditText::kReadOnly);
    EditText* f = FieldOf(def);
    ASSERT_NE(f, nullptr);
    f->SetText("a\nb\nc\n");
    ASSERT_EQ(f->LineCount(), 4);
    EXPECT_EQ(f->Line(3).chars.Count(), 0);
    EXPECT_EQ(f->MaxScroll() + 1, editable ? 3 : 2) << "maxscroll, editable " << editable;
    f->SetScroll(10);
    EXPECT_EQ(f->Scroll(), f->MaxScroll());
  }
}

TEST_F(EditTextTest, TabsAdvanceToStopsOrMultiplesOfFourHalfHeights) {
  struct Case {
    const char* what;
    std::vector<int32_t> stops;  // pixels
    bool password;
    const char* text;
    int32_t to;
    int32_t x;  // twips; the text area starts at 40
  };
  const Case cases[] = {
      {"a tab at the start", {}, false, "\tb", 1, 480},
      {"after a character", {}, false, "a\tb", 2, 480},
      {"strictly beyond a multiple", {}, false, "aa\tb", 3, 480},
      {"the next multiple", {}, false, "aaa\tb", 4, 960},
      {"to a stop", {30}, false, "a\tb", 2, 40 + 600},
      {"past the last stop: no width", {10}, false, "aa\tb", 3, 440},
      {"a password shows a tab as an asterisk", {}, true, "a\tb", 2, 440},
  };
  for (const Case& c : cases) {
    SwfEditText def;
    def.id = 7;
    def.bounds = {0, 10000, 0, 2000};
    def.flags = c.password ? EditText::kPassword : 0;
    EditText* f = FieldOf(def);
    ASSERT_NE(f, nullptr);
    for (int32_t s : c.stops) f->NewParaFormat().tabs[f->NewParaFormat().tabCount++] = s;
    f->SetText(c.text);
    EXPECT_EQ(f->CharX(0, c.to, false), c.x) << c.what;
  }
  // Advances are asked once per distinct character and format.
  const auto calls = host.port.CallsNamed("GlyphAdvance");
  EXPECT_LE(calls.size(), 20u);
  for (const auto& call : calls) EXPECT_EQ(call.args[1], 12) << "12-point text";
}

TEST_F(EditTextTest, IndentsFirstLinesBulletsEveryLineAndWrapsAtWordsOrCharacters) {
  SwfEditText def;
  def.id = 7;
  // Text area 40..1040: five characters of 200 twips.
  def.bounds = {0, 1080, 0, 4000};
  def.flags = EditText::kMultiline | EditText::kWordWrap;
  EditText* f = FieldOf(def);
  ASSERT_NE(f, nullptr);
  f->NewParaFormat().indent = 100;
  f->SetText("aa bb cc\ndd");
  ASSERT_EQ(f->LineCount(), 3);
  EXPECT_EQ(LineText(f, 0), u"aa ");
  EXPECT_EQ(LineText(f, 1), u"bb cc\n");
  EXPECT_EQ(LineText(f, 2), u"dd");
  EXPECT_EQ(f->LeftOffset(0), 100) << "first line of a paragraph";
  EXPECT_EQ(f->LeftOffset(1), 0) << "a wrapped line";
  EXPECT_EQ(f->LeftOffset(2), 100) << "after a line end";
  EXPECT_EQ(f->CharX(0, 0), 140);

  // Bullets indent every line by 36 pixels.
  f->NewParaFormat().indent = 0;
  f->NewParaFormat().bullet = 1;
  f->SetText("a b c d e f g h");
  for (int32_t i = 0; i < f->LineCount(); ++i) EXPECT_EQ(f->LeftOffset(i), 720) << i;
  EXPECT_GT(f->LineCount(), 1);

  // A word longer than the line is cut at its last character that fits.
  f->NewParaFormat().bullet = 0;
  f->SetText("aaaaaaaaaaaa bb");
  ASSERT_GE(f->LineCount(), 3);
  EXPECT_EQ(LineText(f, 0), u"aaaaa");
  EXPECT_EQ(LineText(f, 1), u"aaaaa");
  EXPECT_EQ(LineText(f, 2), u"aa bb");

  // Alignment: centred and right lines shift by the free room.
  f->NewParaFormat().align = 2;
  f->SetText("ab");
  EXPECT_EQ(f->CharX(0, 0), 40 + (1000 - 400) / 2);
  f->NewParaFormat().align = 1;
  f->SetText("ab");
  EXPECT_EQ(f->CharX(0, 0), 40 + (1000 - 400) - 1);
}

TEST(LineBreakTest, BreakOpportunitiesByScript) {
  struct Case {
    char16_t c, d;
    int32_t language;
    bool canBreak;
  };
  const Case cases[] = {
      {u' ', u'a', 0, true},       {u'a', u'-', 0, false},      {u'-', u'a', 0, true},
      {u'a', u'b', 1, false},      {u'a', u' ', 1, true},       {u'\u4E00', u'\u4E01', 0, false},
      {u'\u4E00', u'\u4E01', 1, true},
      {u'\u4E00', u'\u3002', 1, false},  // never before the ideographic full stop
      {u'\u300C', u'\u4E00', 1, false},  // never after the corner bracket
      {u'\u4E00', u'\u300C', 1, true},   {u'\u3002', u'\u4E00', 1, true},
      {u'$', u'5', 2, false},            // a western pair breaks only at spaces
      {u'\uFFE5', u'5', 2, false},       // a prefix before a digit
      {u'5', u'\uFF05', 2, false},       // a digit before a postfix
      {u'\u0628', u'\u0628', 2, false},  // inside an Arabic word
      {u'\u0628', u'\u4E00', 2, true},   {u'\u0628', u'.', 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineBreak::CanBreak(c.c, c.d, c.language), c.canBreak)
        << std::hex << int(c.c) << " " << int(c.d) << " language " << c.language;
  EXPECT_TRUE(LineBreak::CanBreakPair(u'a', u'\t'));
  EXPECT_TRUE(LineBreak::CanBreakPair(u'\t', u'a'));
  EXPECT_FALSE(LineBreak::CanBreak(u'a', u'\t', 1));
}

// What a field draws: every character of every run with its left edge.
class GlyphCanvas final : public TextCanvas {
 public:
  void FillRect(const FixedRect&, uint32_t) override {}
  void DrawLine(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
  void DrawRun(const TextRun& run) override {
    for (int32_t k = 0; k < run.count; ++k) glyphs.emplace_back(run.x[k], run.codes[k]);
  }
  std::vector<std::pair<int32_t, uint16_t>> glyphs;
};

// Right-to-left lines start at the right edge and grow to the left: the
// first stored character shows rightmost, the digits stored reversed read
// left to right, alignment moves the line away from the right edge, and
// every position maps back to its character.
TEST_F(EditTextTest, RightToLeftLinesAreLaidOutFromTheRightEdge) {
  constexpr int32_t kWidth = 7 * 200;  // seven characters of 10 pixels
  struct Case {
    uint8_t align;
    int32_t (*fromRight)(int32_t free);  // how far left of the right edge the line starts
  };
  const Case cases[] = {
      {1, [](int32_t) { return 0; }},               // right: at the edge
      {0, [](int32_t free) { return free - 1; }},   // left: moved by all the free room but one
      {2, [](int32_t free) { return free / 2; }},   // centre
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.align));
    SwfEditText def;
    def.id = 7;
    def.bounds = SwfRect{0, 4080, 0, 400};
    def.flags = 0x2000;  // has layout
    def.align = c.align;
    EditText* f = FieldOf(def);
    ASSERT_NE(f, nullptr);
    f->SetRightToLeft(1);
    f->SetText("\xD8\xA8 123 \xD8\xA8");
    ASSERT_EQ(f->LineCount(), 1);
    const FixedRect& area = f->TextArea();
    const int32_t start = area.xmax - c.fromRight(area.xmax - area.xmin - kWidth);
    EXPECT_EQ(f->CharX(0, 0), start);
    EXPECT_EQ(f->CharX(0, 7), start - kWidth);
    for (int32_t k = 0; k <= 7; ++k) EXPECT_EQ(f->CharAtX(0, f->CharX(0, k)), k) << k;
    EXPECT_EQ(f->CharAtPoint(start - 190, 100), 1) << "the first character's left part: after it";

    GlyphCanvas canvas;
    f->Draw(canvas);
    ASSERT_EQ(canvas.glyphs.size(), 7u);
    std::sort(canvas.glyphs.begin(), canvas.glyphs.end());
    std::u16string shown;
    for (const auto& g : canvas.glyphs) shown.push_back(g.second);
    EXPECT_EQ(shown, std::u16string({0xFE8F, u' ', u'1', u'2', u'3', u' ', 0xFE8F}));
    EXPECT_NEAR(canvas.glyphs.front().first, start - kWidth, 20) << "the leftmost glyph, on a whole pixel";
    EXPECT_EQ(canvas.glyphs[1].first - canvas.glyphs[0].first, 200);
  }
}

TEST_F(EditTextTest, RightToLeftTextIsShapedAndItsDigitRunsReversed) {
  SwfEditText def;
  def.id = 7;
  def.flags = EditText::kMultiline;
  EditText* f = FieldOf(def);
  ASSERT_NE(f, nullptr);
  f->SetRightToLeft(1);
  // lam alef beh: one ligature, then beh alone (alef does not join forward).
  f->SetText("\xD9\x84\xD8\xA7\xD8\xA8");
  ASSERT_EQ(f->LineCount(), 1);
  EXPECT_EQ(LineText(f, 0), std::u16string({0xFEFB, 0xFE8F})) << "one character shorter";
  // beh lam alef: the ligature's final form after a joining letter.
  f->SetText("\xD8\xA8\xD9\x84\xD8\xA7");
  EXPECT_EQ(LineText(f, 0), std::u16string({0xFE91, 0xFEFC}));
  // beh beh beh: initial, medial, final.
  f->SetText("\xD8\xA8\xD8\xA8\xD8\xA8");
  EXPECT_EQ(LineText(f, 0), std::u16string({0xFE91, 0xFE92, 0xFE90}));
  // Digits inside Arabic text are stored reversed; the logical text reads
  // back unchanged.
  f->SetText("\xD8\xA8 123 \xD8\xA8");
  EXPECT_EQ(LineText(f, 0), std::u16string({0xFE8F, u' ', u'3', u'2', u'1', u' ', 0xFE8F}));
  EXPECT_EQ(Text(f), "\xD8\xA8 123 \xD8\xA8");
  f->SetRightToLeft(0);
  EXPECT_EQ(LineText(f, 0), u"\u0628 123 \u0628");
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

class HtmlTextTest : public EditTextTest {
 protected:
  EditText* HtmlField(bool multiline, uint16_t more = 0) {
    SwfEditText def;
    def.id = 7;
    def.bounds = {0, 20000, 0, 4000};
    def.flags = static_cast<uint16_t>(EditText::kHtml | (multiline ? EditText::kMultiline : 0) | more);
    return FieldOf(def);
  }
  std::string Html(EditText* f) {
    char* html = f->GetHtml();
    std::string out = html ? html : "<null>";
    PlyxStr::Free(ctx, html);
    return out;
  }
};

TEST_F(HtmlTextTest, FormatsAreWrittenBackAsTags) {
  EditText* one = HtmlField(false);
  ASSERT_NE(one, nullptr);
  one->SetHtml("<b>x</b>");
  EXPECT_EQ(Html(one), "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\"><B>x</B></FONT>");

  EditText* multi = HtmlField(true);
  ASSERT_NE(multi, nullptr);
  multi->SetText("a\nb");
  EXPECT_EQ(Html(multi),
            "<P ALIGN=\"LEFT\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\">a</FONT></P>"
            "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\">b</FONT>");

  // Embedded fonts keep a no-break space (device fonts store a space).
  EditText* embedded = HtmlField(false, EditText::kEmbedFonts);
  ASSERT_NE(embedded, nullptr);
  embedded->SetText("&<>\"'\xC2\xA0");
  EXPECT_EQ(Html(embedded), "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\">&amp;&lt;&gt;&quot;&apos;\xC2\xA0</FONT>");

  // What the writer wrote reads back to the same text and formats.
  multi->SetHtml("<p align=\"center\"><font face=\"Serif\" size=\"20\" color=\"#FF8000\">big <i>it</i></font></p>"
                 "<textformat leftmargin=\"3\" tabstops=\"10,20\"><a href=\"u\" target=\"w\">link</a></textformat>");
  const std::string written = Html(multi);
  EXPECT_EQ(written,
            "<P ALIGN=\"CENTER\"><FONT FACE=\"Serif\" SIZE=\"20\" COLOR=\"#FF8000\">big <I>it</I></FONT></P>"
            "<TEXTFORMAT LEFTMARGIN=\"3\" TABSTOPS=\"10,20\"><FONT FACE=\"Times New Roman\" SIZE=\"12\" "
            "COLOR=\"#000000\"><A HREF=\"u\" TARGET=\"w\">link</A></FONT></TEXTFORMAT>");
  multi->SetHtml(written.c_str());
  EXPECT_EQ(Html(multi), written);
}

TEST_F(HtmlTextTest, TagsSetSizesAlignmentsAndLineEnds) {
  EditText* f = HtmlField(true);
  ASSERT_NE(f, nullptr);
  struct SizeCase {
    const char* size;
    int32_t twips;
  };
  for (const SizeCase& c : {SizeCase{"+2", 280}, SizeCase{"200", 2540}, SizeCase{"0", 20}, SizeCase{"-20", 20},
                            SizeCase{"x", 240}}) {
    f->SetHtml((std::string("<font size=\"") + c.size + "\">t</font>").c_str());
    ASSERT_EQ(f->Length(), 1);
    EXPECT_EQ(f->CharFormatAt(f->Line(0).chars[0].format).SizeTwips(), c.twips) << c.size;
  }
  f->SetHtml("<p align=\"middle\">m</p><p align=\"RIGHT\">r</p>");
  EXPECT_EQ(f->ParaFormatAt(f->Line(0).chars[0].para).align, 0);
  EXPECT_EQ(f->ParaFormatAt(f->Line(1).chars[0].para).align, 1);

  f->SetHtml("a<br>b<h1>c</h1>d<img>e");
  EXPECT_EQ(Text(f), "a\nbcde") << "h1 without a style sheet and an img without src change nothing";

  EditText* single = HtmlField(false);
  single->SetHtml("a<br>b<sbr>c<tab>d");
  EXPECT_EQ(Text(single), "ab c\td") << "br inserts nothing on one line; sbr a space with device fonts";

  // Overlong tag and attribute names are cut, never written past.
  std::string longTag = "<" + std::string(300, 'q') + " " + std::string(200, 'n') + "=\"v\">x</" +
                        std::string(300, 'q') + ">";
  single->SetHtml(longTag.c_str());
  EXPECT_EQ(Text(single), "x");
  std::string longFace = "<font face=\"" + std::string(400, 'F') + "\">y</font>";
  single->SetHtml(longFace.c_str());
  EXPECT_EQ(std::strlen(single->CharFormatAt(single->Line(0).chars[0].format).face), 127u);
}

TEST_F(HtmlTextTest, LinksOfHtmlTextAreFoundUnderThePoint) {
  EditText* f = HtmlField(true);
  ASSERT_NE(f, nullptr);
  f->SetHtml("ab<a href=\"go\" target=\"_top\">cd</a>");
  const char* target = nullptr;
  // Characters are 200 twips wide from x 40; the line is 240 high from y 40.
  EXPECT_EQ(f->LinkAt(100, 100, &target), nullptr);
  const char* url = f->LinkAt(40 + 2 * 200 + 50, 100, &target);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "go");
  EXPECT_STREQ(target, "_top");
  EXPECT_EQ(f->LinkAt(40 + 5 * 200, 100, &target), nullptr) << "right of the text";
  EXPECT_EQ(f->LinkAt(40 + 2 * 200 + 50, 5000, &target), nullptr) << "outside the text area";
  f->SetFlags(EditText::kHtml, false);
  EXPECT_EQ(f->LinkAt(40 + 2 * 200 + 50, 100, &target), nullptr) << "only html fields have links";
}

// Style sheets as the style-sheet class leaves them: an object of that
// class whose "_styles" member maps tag names and ".class" names to
// text-format objects.
class StyleSheetTest : public HtmlTextTest {
 protected:
  void SetUp() override {
    HtmlTextTest::SetUp();
    ASSERT_TRUE(player->SetNewObject(&sheet, false));
    sheet.GetObject()->SetClassKind(kClassStyleSheet);
    testsupport::HeldValue styles;
    ASSERT_TRUE(player->SetNewObject(&styles, false));
    sheet.GetObject()->SetMember("_styles", styles, true, 0, false);
  }
  void TearDown() override {
    for (EditText* f : fields) EditText::Destroy(f);
    fields.clear();
    sheet.Clear();
    HtmlTextTest::TearDown();
  }
  // A text-format entry of the sheet; the caller sets its properties.
  TextFormatRecord* Style(const char* key) {
    testsupport::HeldValue entry, styles;
    EXPECT_TRUE(player->SetNewObject(&entry, false));
    TextFormatRecord* r = TextFormatRecord::Create(ctx);
    EXPECT_TRUE(BindTextFormat(entry.GetObject(), r));
    EXPECT_TRUE(player->GetMemberByName(sheet.GetObject(), "_styles", &styles));
    styles.GetObject()->SetMember(key, entry, true, 0, false);
    return r;
  }
  const CharFormat& FormatOf(EditText* f, int32_t line, int32_t column) {
    return f->CharFormatAt(f->Line(line).chars[column].format);
  }
  std::string Source(EditText* f) {
    char* text = f->HtmlText();
    std::string out = text ? text : "<null>";
    PlyxStr::Free(ctx, text);
    return out;
  }
  static SwfPlace At(uint16_t depth, uint16_t id) {
    SwfPlace place;
    place.depth = depth;
    place.character = id;
    return place;
  }
  testsupport::HeldValue sheet;
};

TEST_F(StyleSheetTest, UnknownTagsTakeTheirDisplayFromTheSheet) {
  TextFormatRecord* h1 = Style("h1");
  h1->setMask = TextFormatRecord::kBold | TextFormatRecord::kSize;
  h1->bold = 1;
  h1->size = 200;
  h1->display = TextFormatRecord::kDisplayBlock;
  Style("h2")->display = TextFormatRecord::kDisplayNone;
  Style("em")->display = TextFormatRecord::kDisplayInline;

  EditText* multi = HtmlField(true);
  EditText* single = HtmlField(false);
  ASSERT_TRUE(multi && single);
  multi->SetStyleSheet(sheet);
  single->SetStyleSheet(sheet);
  const char* html = "a<h1>c</h1>d<h2>gone<b>too</b></h2>e<em>i</em>j";
  multi->SetHtml(html);
  single->SetHtml(html);
  EXPECT_EQ(Text(multi), "ac\nd\neij") << "block and none end their line, none drops its text, inline runs on";
  EXPECT_EQ(Text(single), "ac d eij") << "one line: the line end of a block becomes a space";
  EXPECT_TRUE(FormatOf(multi, 0, 1).style & CharFormat::kBold);
  EXPECT_EQ(FormatOf(multi, 0, 1).SizeTwips(), 2540) << "sizes stop at 127 points";
  EXPECT_FALSE(FormatOf(multi, 1, 0).style & CharFormat::kBold) << "the format goes with the tag";
  EXPECT_EQ(Source(multi), html) << "htmlText is the source while a sheet is attached";
}

TEST_F(StyleSheetTest, ParagraphsLinksAndSpansTakeTagAndClassStyles) {
  TextFormatRecord* body = Style("body");
  body->setMask = TextFormatRecord::kAlign;
  body->align = 2;
  TextFormatRecord* warn = Style(".warn");
  warn->setMask = TextFormatRecord::kColor | TextFormatRecord::kIndent;
  warn->color = 0xFF0000;
  warn->indent = 3;
  TextFormatRecord* link = Style("A:link");
  link->setMask = TextFormatRecord::kUnderline;
  link->underline = 1;
  TextFormatRecord* li = Style("li");
  li->setMask = TextFormatRecord::kItalic;
  li->italic = 1;

  EditText* f = HtmlField(true);
  ASSERT_NE(f, nullptr);
  f->SetStyleSheet(sheet);
  f->SetHtml("<p>b</p><p class=\"warn\">w</p><a href=\"u\">l</a><a href=\"u\" class=\"warn\">k</a>"
             "<span class=\"warn\">s</span><li>i</li>");
  ASSERT_EQ(Text(f), "b\nw\nlks\ni\n");
  EXPECT_EQ(f->ParaFormatAt(f->Line(0).chars[0].para).align, 2) << "p without its own entry takes body's";
  EXPECT_EQ(FormatOf(f, 1, 0).color, 0xFF0000FFu) << "the class colour, opaque";
  EXPECT_EQ(f->ParaFormatAt(f->Line(1).chars[0].para).indent, 60);
  EXPECT_TRUE(FormatOf(f, 2, 0).style & CharFormat::kUnderline) << "a link without a class: A:link";
  EXPECT_FALSE(FormatOf(f, 2, 1).style & CharFormat::kUnderline) << "a link with a class: the class";
  EXPECT_EQ(FormatOf(f, 2, 1).color, 0xFF0000FFu);
  EXPECT_EQ(FormatOf(f, 2, 2).color, 0xFF0000FFu) << "span";
  EXPECT_TRUE(FormatOf(f, 3, 0).style & CharFormat::kItalic) << "li";
  EXPECT_EQ(f->ParaFormatAt(f->Line(3).chars[0].para).bullet, 1);
}

// The sheet's update reads again the text of every placed field that shows
// the sheet, and only those.
TEST_F(StyleSheetTest, UpdateReadsTheFieldsOfTheSheetAgain) {
  TextFormatRecord* h1 = Style("h1");
  h1->display = TextFormatRecord::kDisplayNone;
  SwfEditText def;
  def.id = 7;
  def.bounds = {0, 20000, 0, 4000};
  def.flags = static_cast<uint16_t>(EditText::kHtml | EditText::kMultiline);
  SwfWriter w;
  w.DefineEditText(def).DefineSprite(8, 1, SwfWriter::Tags().PlaceObject2(At(1, 7)).ShowFrame().End().Bytes());
  w.PlaceObject2(At(1, 7)).PlaceObject2(At(2, 8)).ShowFrame().End();
  SpriteInstance* root = LoadLevel0(w.Finish());
  ASSERT_NE(root, nullptr);
  DisplayNode* outer = player->GetStage().FindChild(root->Node(), 1);
  DisplayNode* clip = player->GetStage().FindChild(root->Node(), 2);
  ASSERT_TRUE(outer && outer->editText && clip);
  clip->sprite->GotoFrame(0, false);
  DisplayNode* inner = player->GetStage().FindChild(clip, 1);
  ASSERT_TRUE(inner && inner->editText);
  testsupport::HeldValue other;
  ASSERT_TRUE(player->SetNewObject(&other, false));
  other.GetObject()->SetClassKind(kClassStyleSheet);
  outer->editText->SetStyleSheet(sheet);
  inner->editText->SetStyleSheet(other);
  outer->editText->SetHtml("<h1>c</h1>x");
  inner->editText->SetHtml("<h1>c</h1>x");
  ASSERT_EQ(Text(outer->editText), "\nx");
  h1->display = TextFormatRecord::kDisplayBlock;
  outer->flags &= ~DisplayNode::kChanged;
  inner->flags &= ~DisplayNode::kChanged;
  testsupport::HeldValue result;
  NativeCall call;
  call.player = player;
  call.self = sheet.GetObject();
  call.result = &result;
  StyleSheetNatives(call, 100);
  EXPECT_EQ(Text(outer->editText), "c\nx");
  EXPECT_TRUE(outer->flags & DisplayNode::kChanged) << "marked for redraw";
  EXPECT_FALSE(inner->flags & DisplayNode::kChanged) << "another sheet's field is left alone";
  // A field deeper in the tree is reached too.
  inner->editText->SetStyleSheet(sheet);
  h1->display = TextFormatRecord::kDisplayNone;
  call.self = sheet.GetObject();
  StyleSheetNatives(call, 100);
  EXPECT_EQ(Text(inner->editText), "\nx");
  EXPECT_EQ(Text(outer->editText), "\nx");
}

TEST_F(StyleSheetTest, AttachingReadsTheTextAgainAndUnchangedTextIsNotReread) {
  TextFormatRecord* h1 = Style("h1");
  h1->display = TextFormatRecord::kDisplayNone;
  EditText* f = HtmlField(true);
  ASSERT_NE(f, nullptr);
  f->SetStyleSheet(sheet);
  f->SetHtml("<h1>c</h1>x");
  EXPECT_EQ(Text(f), "\nx");
  // The same source again is not read again, even though the sheet changed...
  h1->display = TextFormatRecord::kDisplayBlock;
  f->SetHtml("<h1>c</h1>x");
  EXPECT_EQ(Text(f), "\nx");
  // ...but attaching the sheet again reads the kept source with it.
  f->SetStyleSheet(sheet);
  EXPECT_EQ(Text(f), "c\nx");
  EXPECT_EQ(Source(f), "<h1>c</h1>x");
  // A field with a sheet reads plain text as html.
  f->SetText("<h1>y</h1>");
  EXPECT_EQ(Text(f), "y\n");
  // Without a sheet the source goes and htmlText is written from the text.
  testsupport::HeldValue none;
  f->SetStyleSheet(none);
  EXPECT_EQ(Source(f).rfind("<P ALIGN=\"LEFT\"><FONT", 0), 0u) << Source(f);
}

// Device-font characters are 200 twips wide and lines 240 high; bounds
// keep 40 twips around the text.
TEST_F(EditTextTest, AutoSizeFitsTheBoundsToTheTextKeepingTheNamedEdge) {
  struct Case {
    const char* what;
    int32_t mode;
    uint16_t flags;
    const char* text;
    FixedRect bounds;  // xmin, xmax, ymin, ymax
  };
  const Case cases[] = {
      {"left", 1, EditText::kReadOnly, "abc", {0, 680, 0, 320}},
      {"right", 3, EditText::kReadOnly, "abc", {19320, 20000, 0, 320}},
      {"centre", 2, EditText::kReadOnly, "abc", {9660, 10340, 0, 320}},
      {"editable: half a half height more", 1, 0, "abc", {0, 740, 0, 320}},
      {"word wrap keeps the width", 1, EditText::kReadOnly | EditText::kWordWrap | EditText::kMultiline, "a\nb",
       {0, 20000, 0, 560}},
      {"out of range modes are 3", 7, EditText::kReadOnly, "abc", {19320, 20000, 0, 320}},
  };
  for (const Case& c : cases) {
    SwfEditText def;
    def.id = 7;
    def.bounds = {0, 20000, 0, 4000};
    def.flags = c.flags;
    EditText* f = FieldOf(def);
    ASSERT_NE(f, nullptr);
    f->SetAutoSize(c.mode);
    f->SetText(c.text);
    const FixedRect& b = f->Bounds();
    EXPECT_EQ(b.xmin, c.bounds.xmin) << c.what;
    EXPECT_EQ(b.xmax, c.bounds.xmax) << c.what;
    EXPECT_EQ(b.ymin, c.bounds.ymin) << c.what;
    EXPECT_EQ(b.ymax, c.bounds.ymax) << c.what;
    EXPECT_EQ(f->TextArea().xmax, c.bounds.xmax - 40) << "the text area follows: " << c.what;
  }
  // Mode 0 leaves the bounds alone.
  SwfEditText def;
  def.id = 7;
  def.bounds = {0, 20000, 0, 4000};
  EditText* fixed = FieldOf(def);
  ASSERT_NE(fixed, nullptr);
  fixed->SetAutoSize(-1);
  fixed->SetText("abc");
  EXPECT_EQ(fixed->Bounds().xmax, 20000);
  EXPECT_EQ(fixed->AutoSize(), 0);
}

// Characters are 200 twips wide and lines 240 high.
TEST_F(HtmlTextTest, ImagesStandInTheTextAndFloatingOnesLeaveRoomBelow) {
  SwfEditText def;
  def.id = 7;
  def.bounds = {0, 20000, 0, 8000};
  def.flags = static_cast<uint16_t>(EditText::kHtml | EditText::kMultiline | EditText::kWordWrap);
  EditText* f = FieldOf(def);
  ASSERT_NE(f, nullptr);
  const std::string words(400, 'w');  // one long word: cut into lines of 99
  f->SetHtml(("<a href=\"u\"><img src=\"a.png\" width=\"40\" height=\"20\" align=\"center\" id=\"i\"></a>" +
              words + "<br>n<img src=\"b.gif\" embed=\"1\" width=\"30\" alt=\"b\">m")
                 .c_str());
  ASSERT_EQ(f->ImageCount(), 2);
  const TextImage& floating = f->Image(0);
  EXPECT_FALSE(floating.inlineImage);
  EXPECT_EQ(floating.flags & TextImage::kFile, TextImage::kFile);
  EXPECT_EQ(floating.position, 0);
  EXPECT_EQ(floating.align, TextImage::kAlignLeft) << "an unknown alignment is left";
  EXPECT_STREQ(floating.url, "u") << "the link around it";
  EXPECT_STREQ(floating.id, "i");
  EXPECT_EQ(floating.hspace, 8);
  EXPECT_STREQ(floating.tag, "<IMG SRC=\"a.png\" WIDTH=\"40\" HEIGHT=\"20\" ID=\"i\" ALIGN=\"left\">");
  // The float's room, (40 + 2 x 8) pixels, is left on the lines below it
  // until they are (20 + 2 x 8) pixels high: three lines of 12.
  EXPECT_EQ(f->CharX(0, 0), 40);
  for (int32_t line = 1; line <= 3; ++line) EXPECT_EQ(f->CharX(line, 0), 40 + 1120) << line;
  EXPECT_EQ(f->CharX(4, 0), 40) << "the room ends below the image";
  // An inline image is a placeholder as wide as the image and its margins.
  const int32_t last = f->LineCount() - 1;
  ASSERT_EQ(f->Line(last).chars.Count(), 3);
  EXPECT_EQ(f->Line(last).chars[1].image, 1);
  EXPECT_EQ(f->CharX(last, 2) - f->CharX(last, 1), (30 + 16) * 20);
  EXPECT_TRUE(f->Image(1).inlineImage);
  // Written back: the tags where the images stand, never the placeholder.
  const std::string html = Html(f);
  EXPECT_NE(html.find("<IMG SRC=\"a.png\""), std::string::npos) << html;
  EXPECT_NE(html.find("n<IMG SRC=\"b.gif\" EMBED=\"1\" WIDTH=\"30\" ALT=\"b\">m"), std::string::npos) << html;
  EXPECT_EQ(html.find('@'), std::string::npos) << html;
  f->SetHtml("plain");
  EXPECT_EQ(f->ImageCount(), 0) << "a new text has its own images";
  EXPECT_EQ(f->CharX(0, 0), 40);
}

// Device-font lengths follow the scale of the field's node and its parents;
// embedded-font lengths stay as stored.
TEST_F(HtmlTextTest, DeviceScaleComesFromTheNodesMatrices) {
  DisplayNode parent, node;
  parent.Init();
  node.Init();
  node.parent = &parent;
  FixedMatrix::SetScale(&parent.transform.matrix, 2 * 65536, 3 * 65536);
  // (Each field is made and used in turn: a new movie replaces the last.)
  EditText* embedded = HtmlField(true, EditText::kEmbedFonts);
  ASSERT_NE(embedded, nullptr);
  embedded->SetHtml("<textformat leftmargin=\"10\">x</textformat>");
  embedded->Attach(&node);
  EXPECT_EQ(embedded->CharX(0, 0), 40 + 200);
  embedded->Attach(nullptr);

  EditText* device = HtmlField(true);
  ASSERT_NE(device, nullptr);
  device->SetHtml("<textformat leftmargin=\"10\">x</textformat>");
  EXPECT_EQ(device->CharX(0, 0), 40 + 200);
  device->Attach(&node);
  EXPECT_EQ(device->CharX(0, 0), 40 + 2 * 200) << "twice as wide on the device";
  FixedMatrix::SetIdentity(&parent.transform.matrix);
  device->SetHtml("<textformat leftmargin=\"10\">y</textformat>");
  EXPECT_EQ(device->CharX(0, 0), 40 + 200) << "a new text takes the current scale";
  device->Attach(nullptr);
}

// Sixteen lines of 240 twips show in the text area; characters are 200
// twips wide from x 40.
TEST_F(EditTextTest, DraggingSelectsAndScrollsAtMostEveryTenthOfASecond) {
  host.port.useClock = true;
  host.port.clockMs = 1000;
  SwfEditText def;
  def.id = 7;
  def.bounds = {0, 20000, 0, 4000};
  def.flags = EditText::kMultiline;
  EditText* f = FieldOf(def);
  ASSERT_NE(f, nullptr);
  std::string text;
  for (int32_t i = 0; i < 30; ++i) text += (i ? "\nl" : "l") + std::to_string(i % 10);
  f->SetText(text.c_str());
  ASSERT_EQ(f->LineCount(), 30);

  f->SetSelection(f->Length(), f->Length());
  f->ScrollToCaret();
  EXPECT_EQ(f->Scroll(), 14) << "the caret's line is the last that shows";
  f->SetSelection(0, 0);
  f->ScrollToCaret();
  EXPECT_EQ(f->Scroll(), 0);

  f->BeginDrag(40 + 250, 40 + 100);  // the left half of character 1
  EXPECT_EQ(f->Anchor(), 1);
  f->HandleMouse(40 + 650, 40 + 240 + 100);  // past the end of line 1
  EXPECT_EQ(f->Caret(), 3 + 2) << "the caret stops before the line end";
  EXPECT_EQ(f->Anchor(), 1);

  EXPECT_FALSE(f->AutoScroll(40 + 250, 2000)) << "inside the text area nothing scrolls";
  EXPECT_TRUE(f->AutoScroll(40 + 250, 5000));
  EXPECT_EQ(f->Scroll(), 1);
  EXPECT_EQ(f->Caret(), 21 * 3 + 1) << "the selection follows the pointer: line 21 lies at y 5000";
  EXPECT_FALSE(f->AutoScroll(40 + 250, 5000)) << "within 100 ms";
  host.port.clockMs += 100;
  EXPECT_TRUE(f->AutoScroll(40 + 250, 5000));
  EXPECT_EQ(f->Scroll(), 2);
  host.port.clockMs += 100;
  EXPECT_TRUE(f->AutoScroll(40 + 250, 0));
  EXPECT_EQ(f->Scroll(), 1) << "above the area it scrolls back";
  EXPECT_EQ(f->Caret(), 3 + 1);
  f->EndDrag();
  host.port.clockMs += 100;
  EXPECT_FALSE(f->AutoScroll(40 + 250, 5000)) << "only while dragging";

  // One long line scrolls sideways by a quarter of the visible width.
  SwfEditText wide = def;
  wide.flags = 0;
  EditText* g = FieldOf(wide);
  ASSERT_NE(g, nullptr);
  g->SetText(std::string(200, 'x').c_str());
  g->BeginDrag(40 + 250, 100);
  host.port.clockMs += 100;
  EXPECT_TRUE(g->AutoScroll(30000, 100));
  EXPECT_EQ(g->HScroll(), 19920 / 4);
  host.port.clockMs += 100;
  EXPECT_TRUE(g->AutoScroll(0, 100));
  EXPECT_EQ(g->HScroll(), 0);

  SwfEditText fixed = def;
  fixed.flags = EditText::kMultiline | EditText::kNoSelect;
  EditText* h = FieldOf(fixed);
  ASSERT_NE(h, nullptr);
  h->SetText(text.c_str());
  h->BeginDrag(40, 40);
  host.port.clockMs += 100;
  EXPECT_FALSE(h->Dragging());
  EXPECT_FALSE(h->AutoScroll(40, 5000)) << "a field that cannot be selected";
}

TEST_F(HtmlTextTest, CondensedWhiteSpaceReadsAsOneSpace) {
  EditText* f = HtmlField(true);
  ASSERT_NE(f, nullptr);
  f->SetHtml("<b>a  \n b</b>");
  EXPECT_EQ(Text(f), "a  \n b");
  f->SetCondenseWhite(true);
  f->SetHtml("<b>a  \n b</b>\n  <i>c</i>");
  EXPECT_EQ(Text(f), "a bc") << "runs become one space; white space between tags goes";
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

TEST_F(EditTextTest, ABoundFieldShowsItsVariableAfterAdvanceAndWritesTypedTextBack) {
  SwfEditText def;
  def.id = 7;
  def.flags = EditText::kHasText;
  def.variable = "title";
  def.initialText = "start";
  SwfWriter w;
  w.DefineEditText(def);
  authoring::SwfPlace place;
  place.depth = 1;
  place.character = 7;
  w.PlaceObject2(place).ShowFrame().End();
  SpriteInstance* root = LoadLevel0(w.Finish());
  ASSERT_NE(root, nullptr);
  DisplayNode* node = player->GetStage().FindChild(root->Node(), 1);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->editText, nullptr);
  EditText* field = node->editText;

  player->Advance(false, true, 1);
  auto variable = [&]() {
    PropertySlot* slot = root->Object()->FindMember("title");
    if (!slot) return std::string("<none>");
    char* text = player->ValueToString(slot->value);
    std::string out = text ? text : "<null>";
    PlyxStr::Free(ctx, text);
    return out;
  };
  EXPECT_EQ(variable(), "start") << "a variable that does not exist takes the field's text";

  ASSERT_TRUE(root->Object()->SetMemberString("title", "hello", true));
  EXPECT_EQ(Text(field), "start") << "not before the next Advance";
  player->Advance(false, true, 1);
  EXPECT_EQ(Text(field), "hello");

  field->SetSelection(0, 5);
  ASSERT_TRUE(field->ReplaceSelection("typed", false));
  EXPECT_EQ(variable(), "typed");
  player->Advance(false, true, 1);
  EXPECT_EQ(Text(field), "typed");
}

}  // namespace
}  // namespace plyx
