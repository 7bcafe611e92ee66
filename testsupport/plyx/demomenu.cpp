/*
 * Builds two one-frame SWF movies in memory: a menu with a title, two buttons and a highlight bar,
 * and a small coloured badge. Each movie's script is assembled first, and a script that fails to
 * assemble gives an empty result instead of a movie. The drawing helpers then make the font,
 * shapes, labels and button records, which the writer chain stores as characters and places by id
 * and depth. Layout values are in pixels and are turned into twips on the way, while the font
 * works in its own units.
 */
#include "testsupport/plyx/demomenu.h"

#include <string>

#include "testsupport/plyx/demomenuscript.h"
#include "tools/plyxauthoring/avmtext.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx::testsupport {

using namespace authoring;

namespace {

using L = DemoMenuLayout;

// SWF coordinates are in twips, 20 to a pixel, so layout values are multiplied by this once before
// they reach a shape, rectangle or matrix.
constexpr int32_t kTwips = 20;

// Ids of the menu's characters. Fonts, shapes, texts, buttons and sprites share one id space in a
// movie, so each needs a distinct value; they count up from 1.
enum Character : uint16_t {
  kPanel = 1,
  kFont,
  kTitleField,
  kTitleClip,
  kButtonUp,
  kButtonOver,
  kButtonDown,
  kPlayLabel,
  kPlayButton,
  kQuitLabel,
  kQuitButton,
  kHighlightBar,
  kHighlightClip,
};

// Packs red into the lowest byte and alpha into the highest: 50, 60, 90 at full alpha becomes
// 0xFF5A3C32.
uint32_t Rgba(const uint8_t rgb[3], uint8_t alpha = 255) {
  return rgb[0] | (uint32_t{rgb[1]} << 8) | (uint32_t{rgb[2]} << 16) | (uint32_t{alpha} << 24);
}
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t rgb[3] = {r, g, b};
  return Rgba(rgb);
}

// The font's glyphs on a 5 x 7 grid of 2048 font units (a 20480 em),
// standing on the baseline; each row's runs become one box.
constexpr int32_t kCell = 2048;
// Five columns and one blank one between letters: 6 * 2048 = 12288 units, which still fits the
// signed 16-bit type.
constexpr int16_t kAdvance = 6 * kCell;
// One glyph, rows from top to bottom, '#' for a filled cell. GlyphOutline reads five cells of
// every row, so each string needs five characters.
struct GlyphRows {
  char code;
  const char* rows[7];
};
// Sorted by code, as the font's code table needs.
constexpr GlyphRows kGlyphs[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
};

// Boxes drawn down, right, up, left: the inside lies on the left of the
// edges, so fill 0 is the glyph's.
std::vector<SwfShapeRecord> GlyphOutline(const GlyphRows& glyph) {
  // Scans each row for runs of '#' and adds one closed box per run. The space has no runs, so its
  // outline stays empty and only its advance counts.
  std::vector<SwfShapeRecord> records;
  for (int row = 0; row < 7; ++row) {
    const std::string bits = glyph.rows[row];
    for (int column = 0; column < 5;) {
      if (bits[column] != '#') {
        ++column;
        continue;
      }
      int end = column;
      while (end < 5 && bits[end] == '#') ++end;
      // y points down and the baseline is 0, so row 0 starts at -14336 and row 6 ends at 0. The
      // top row of A, \".###.\", gives x 2048 and w 6144.
      const int32_t x = column * kCell, y = (row - 7) * kCell, w = (end - column) * kCell;
      SwfShapeRecord move = SwfShapeRecord::Move(x, y);
      // A chosen fill stays in force over later moves, so only the glyph's first record selects
      // it.
      if (records.empty()) move.fill0 = 1;
      records.push_back(move);
      records.push_back(SwfShapeRecord::Line(0, kCell));
      records.push_back(SwfShapeRecord::Line(w, 0));
      records.push_back(SwfShapeRecord::Line(0, -kCell));
      records.push_back(SwfShapeRecord::Line(-w, 0));
      column = end;
    }
  }
  return records;
}

// The position in kGlyphs is also the index in the font, because MenuFont adds glyphs in table
// order; P gives 11. A character not in the table gives 0, the space, so it shows as a gap.
uint32_t GlyphIndex(char code) {
  for (uint32_t i = 0; i < sizeof kGlyphs / sizeof kGlyphs[0]; ++i)
    if (kGlyphs[i].code == code) return i;
  return 0;
}

SwfFont MenuFont() {
  SwfFont font;
  // Tag 75 is DefineFont3, whose em square is 20480 units; the cell size and the label sums depend
  // on that.
  font.tag = 75;
  font.id = kFont;
  font.flags = 0x80 | 0x08 | 0x04;  // layout, wide offsets, wide codes
  font.name = "MorvanBlock";
  // Codes, glyphs and advances are parallel lists, so each pass must add one entry to all three.
  for (const GlyphRows& glyph : kGlyphs) {
    font.codes.push_back(static_cast<uint16_t>(glyph.code));
    font.glyphs.push_back(GlyphOutline(glyph));
    font.advances.push_back(kAdvance);
  }
  // Eight cells above the baseline and two below add up to 10 * 2048 = 20480, the whole em.
  font.ascent = 8 * kCell;
  font.descent = 2 * kCell;
  return font;
}

// A shape of one solid box from the origin.
SwfShape Box(int32_t width, int32_t height, uint32_t rgba) {
  SwfShape shape;
  SwfFillStyle fill;
  fill.rgba = rgba;
  shape.fills = {fill};
  SwfShapeRecord move = SwfShapeRecord::Move(0, 0);
  // Styles count from 1, and 0 means none. This box runs right, down, left, up, which puts the
  // inside on the right of its edges, so it takes fill 1 where the glyphs take fill 0.
  move.fill1 = 1;
  shape.records = {move, SwfShapeRecord::Line(width, 0), SwfShapeRecord::Line(0, height),
                   SwfShapeRecord::Line(-width, 0), SwfShapeRecord::Line(0, -height)};
  return shape;
}

// The panel: a rounded box whose gradient runs from its top to its bottom,
// with a light outline.
SwfShape Panel(int32_t width, int32_t height) {
  constexpr int32_t r = 400;
  SwfShape shape;
  SwfFillStyle fill;
  // 0x10 is a linear gradient; its colours come from the stops, not from a single colour.
  fill.type = 0x10;
  // The gradient square (32768 twips a side) turned a quarter so that its
  // first axis runs down the panel, and centred on it.
  const int32_t scale = height * 65536 / 32768;
  // The scale terms are stored although they are zero, because a matrix without them means a scale
  // of 1. The turn terms are 16.16 fixed point: a height of 6000 gives 12000, and 32768 * 12000 /
  // 65536 is 6000 again. The product height * 65536 is taken in 32 bits, so height must stay below
  // 32768 twips.
  fill.matrix.hasScale = true;
  fill.matrix.a = fill.matrix.d = 0;
  fill.matrix.hasRotate = true;
  fill.matrix.b = scale;
  fill.matrix.c = -scale;
  // With this centre the gradient's start, -16384, falls on y 0 and its end, 16384, on y height,
  // so stop 0 is the top colour and stop 255 the bottom one.
  fill.matrix.tx = width / 2;
  fill.matrix.ty = height / 2;
  fill.stops = {{0, Rgba(L::kPanelTopColour)}, {255, Rgba(L::kPanelBottomColour)}};
  shape.fills = {fill};
  SwfLineStyle line;
  // The line is centred on the edge, so 30 of its 60 twips lie outside the box; the panel's bounds
  // in DemoMenuMovie are widened by 30 on each side for this.
  line.width = 60;
  line.rgba = Rgba(200, 200, 220);
  shape.lines = {line};
  SwfShapeRecord move = SwfShapeRecord::Move(r, 0);
  move.fill1 = 1;
  move.line = 1;
  // Runs clockwise from just right of the top left corner back to the same point. A curve takes
  // the step to its control point, then the step from there to its end. Width and height must be
  // at least 2 * r, or the straight edges turn back on themselves.
  shape.records = {move,
                   SwfShapeRecord::Line(width - 2 * r, 0),
                   SwfShapeRecord::Curve(r, 0, 0, r),
                   SwfShapeRecord::Line(0, height - 2 * r),
                   SwfShapeRecord::Curve(0, r, -r, 0),
                   SwfShapeRecord::Line(-(width - 2 * r), 0),
                   SwfShapeRecord::Curve(-r, 0, 0, -r),
                   SwfShapeRecord::Line(0, -(height - 2 * r)),
                   SwfShapeRecord::Curve(0, -r, r, 0)};
  return shape;
}

constexpr uint16_t kLabelHeight = 480;
// 12288 * 480 / 20480 = 288 twips from one letter to the next.
constexpr int32_t kLabelAdvance = kAdvance * kLabelHeight / 20480;

// Lays out one line of white text centred in a box given in twips. PLAY is 4 * 288 = 1152 wide,
// with the blank column after the last letter counted in.
std::vector<SwfTextRecord> Label(const char* text, int32_t boxWidth, int32_t boxHeight) {
  SwfTextRecord record;
  record.fontId = kFont;
  record.height = kLabelHeight;
  record.hasColor = true;
  record.r = record.g = record.b = 255;
  const int32_t length = static_cast<int32_t>(std::string(text).size());
  record.hasX = record.hasY = true;
  record.x = static_cast<int16_t>((boxWidth - length * kLabelAdvance) / 2);
  // The glyphs stand 7 cells of 8 on the baseline.
  const int32_t glyphHeight = 7 * kCell * kLabelHeight / 20480;
  // A text record's y is its baseline, so half the glyph height is added to the middle of the box:
  // with 336 twips of height, the letters reach 168 above and below it.
  record.y = static_cast<int16_t>((boxHeight + glyphHeight) / 2);
  for (const char* c = text; *c; ++c) record.glyphs.push_back({GlyphIndex(*c), kLabelAdvance});
  return {record};
}

// The assembler's message is dropped and a failure comes back as empty code, which both movie
// builders test for.
std::vector<uint8_t> Assemble(const std::string& text) {
  std::vector<uint8_t> code;
  std::string error;
  if (!AssembleText(text, &code, nullptr, &error)) return {};
  return code;
}

// Takes x and y in pixels and converts them here, so callers must not pass twips. A name makes the
// placed clip reachable from script; a higher depth draws on top.
SwfPlace Place(uint16_t depth, uint16_t character, int32_t x, int32_t y, const char* name = nullptr) {
  SwfPlace place;
  place.depth = depth;
  place.character = character;
  place.hasMatrix = true;
  place.matrix.tx = x * kTwips;
  place.matrix.ty = y * kTwips;
  if (name) {
    place.hasName = true;
    place.name = name;
  }
  return place;
}

// The flags are the states a record shows in: 1 up, 2 over, 4 down, 8 hit area. The label's depth
// 2 keeps it above the box at depth 1.
std::vector<SwfButtonRecord> ButtonRecords(uint16_t label) {
  const auto record = [](uint8_t states, uint16_t character, uint16_t depth) {
    SwfButtonRecord r;
    r.flags = states;
    r.character = character;
    r.depth = depth;
    return r;
  };
  // Up doubles as the hit area; the label shows in every look.
  return {record(0x1 | 0x8, kButtonUp, 1), record(0x2, kButtonOver, 1), record(0x4, kButtonDown, 1),
          record(0x1 | 0x2 | 0x4, label, 2)};
}

// The release transition's condition bit.
constexpr uint16_t kOnRelease = 0x0008;

// Sets the variable chosen to the item's number, 1 for PLAY and 2 for QUIT.
std::vector<uint8_t> ChooseAction(int32_t item) {
  return Assemble("push \"chosen\", " + std::to_string(item) + "\nSetVariable\nEnd\n");
}

}  // namespace

// PlyxPadButtonPressed counts each press in presses and keeps its name in lastButton. Start sets
// active; until then PadUp and PadDown leave the selection alone. Once active, they set selected
// to 0 or 1, and the bar moves to _y 240 + selected * 60, so 240 or 300. Those numbers are
// literals in the script, so a change to the layout's item or highlight positions has to be made
// there too.
std::vector<uint8_t> DemoMenuMovie() {
  // askTitle stores the Localizer's text for MENU_TITLE in _root.title. It runs once at the start,
  // and the highlight's onEnterFrame calls it again each frame while the title is undefined,
  // besides counting ticks. InitArray takes its first element from the top of the stack, so 100,
  // 0, 2 makes [0, 100], and fade becomes new TweenEx(titleClip, 1, {_alpha: [0, 100]}).
  const std::string script = R"(
    function "askTitle" askEnd
    push "_root"
    GetVariable
    push "title", "MENU_TITLE", 1, "plyx"
    GetVariable
    push "utils"
    GetMember
    push "Localizer"
    GetMember
    push "getText"
    CallMethod
    SetMember
    askEnd:
    push 0, "askTitle"
    CallFunction
    Pop
    push "presses", 0
    SetVariable
    push "selected", 0
    SetVariable
    push "ticks", 0
    SetVariable
    push "active", 0
    SetVariable
    function "PlyxPadButtonPressed" pressedEnd "pad" "name"
    push "presses", "presses"
    GetVariable
    push 1
    Add2
    SetVariable
    push "lastButton", "name"
    GetVariable
    SetVariable
    push "name"
    GetVariable
    push "Start"
    Equals2
    Not
    if notStart
    push "active", 1
    SetVariable
    notStart:
    push "active"
    GetVariable
    Not
    if inactive
    push "name"
    GetVariable
    push "PadUp"
    Equals2
    Not
    if notUp
    push "selected", 0
    SetVariable
    notUp:
    push "name"
    GetVariable
    push "PadDown"
    Equals2
    Not
    if notDown
    push "selected", 1
    SetVariable
    notDown:
    push "highlight"
    GetVariable
    push "_y", 240, "selected"
    GetVariable
    push 60
    Multiply
    Add2
    SetMember
    inactive:
    pressedEnd:
    push "highlight"
    GetVariable
    push "onEnterFrame"
    function "" enterEnd
    push "_root"
    GetVariable
    push "ticks", "_root"
    GetVariable
    push "ticks"
    GetMember
    push 1
    Add2
    SetMember
    push "_root"
    GetVariable
    push "title"
    GetMember
    push undefined
    Equals2
    Not
    if titleKnown
    push 0, "askTitle"
    CallFunction
    Pop
    titleKnown:
    enterEnd:
    SetMember
    push "fade", "_alpha", 100, 0, 2
    InitArray
    push 1
    InitObject
    push 1, "titleClip"
    GetVariable
    push 3, "TweenEx"
    NewObject
    SetVariable
  )" + DemoMenuUsesScript() + DemoMenuButtonScript() + DemoMenuClassesScript() + R"(
    Stop
    End
  )";
  // The shared script pieces are joined in before Stop and End, so an error in one of them fails
  // the whole script.
  const std::vector<uint8_t> code = Assemble(script);
  if (code.empty()) return {};

  constexpr int32_t kPanelWidth = (L::kPanelRight - L::kPanelLeft) * kTwips;
  constexpr int32_t kPanelHeight = (L::kPanelBottom - L::kPanelTop) * kTwips;
  constexpr int32_t kItemWidth = (L::kItemRight - L::kItemLeft) * kTwips;
  constexpr int32_t kItemHeight = L::kItemHeight * kTwips;

  SwfEditText title;
  title.id = kTitleField;
  title.bounds = {0, (L::kTitleRight - L::kTitleLeft) * kTwips, 0, (L::kTitleBottom - L::kTitleTop) * kTwips};
  // Font, colour, read-only, embedded glyphs, not selectable, layout.
  title.flags = 0x1 | 0x4 | 0x8 | 0x100 | 0x1000 | 0x2000;
  title.fontId = kFont;
  title.fontHeight = 960;
  title.r = title.g = title.b = 255;
  title.align = 2;
  // Binds the field to the variable askTitle fills, so the text appears once that is set.
  title.variable = "_root.title";
  SwfPlace field;
  field.character = kTitleField;
  field.hasName = true;
  field.name = "field";
  // A sprite has its own tag list, with its own ShowFrame and End. Wrapping the field gives the
  // script a clip, titleClip, to fade.
  const std::vector<uint8_t> titleFrames = SwfWriter::Tags().PlaceObject2(field).ShowFrame().End().Bytes();
  // The bar is wrapped in a sprite because a bare shape cannot carry the onEnterFrame handler or
  // be moved by name.
  SwfPlace bar;
  bar.character = kHighlightBar;
  const std::vector<uint8_t> highlightFrames = SwfWriter::Tags().PlaceObject2(bar).ShowFrame().End().Bytes();

  const SwfRect itemBox{0, kItemWidth, 0, kItemHeight};
  // Characters are defined before anything that uses them: the font before the texts, a button's
  // shapes and label before the button, a sprite's content before the sprite. The frame rate is
  // 8.8 fixed point, so 30 << 8 is 30 frames a second. The frame's actions run once its tags are
  // processed, so the script finds titleClip and highlight already placed.
  return SwfWriter("UEF", 8, SwfRect{0, L::kWidth * kTwips, 0, L::kHeight * kTwips}, 30 << 8, 1)
      .SetBackgroundColor(L::kBackgroundColour[0], L::kBackgroundColour[1], L::kBackgroundColour[2])
      .DefineShapeTag(32, kPanel, SwfRect{-30, kPanelWidth + 30, -30, kPanelHeight + 30},
                      Panel(kPanelWidth, kPanelHeight))
      .DefineFont(MenuFont())
      .DefineEditText(title)
      .DefineSprite(kTitleClip, 1, titleFrames)
      .DefineShapeTag(32, kButtonUp, itemBox, Box(kItemWidth, kItemHeight, Rgba(50, 60, 90)))
      .DefineShapeTag(32, kButtonOver, itemBox, Box(kItemWidth, kItemHeight, Rgba(80, 100, 150)))
      .DefineShapeTag(32, kButtonDown, itemBox, Box(kItemWidth, kItemHeight, Rgba(200, 160, 60)))
      .DefineText(11, kPlayLabel, itemBox, SwfMatrix{}, Label("PLAY", kItemWidth, kItemHeight))
      .DefineButton2(kPlayButton, false, ButtonRecords(kPlayLabel), {{kOnRelease, ChooseAction(1)}})
      .DefineText(11, kQuitLabel, itemBox, SwfMatrix{}, Label("QUIT", kItemWidth, kItemHeight))
      .DefineButton2(kQuitButton, false, ButtonRecords(kQuitLabel), {{kOnRelease, ChooseAction(2)}})
      .DefineShapeTag(32, kHighlightBar, SwfRect{0, 2800, 0, 120}, Box(2800, 120, Rgba(240, 200, 80)))
      .DefineSprite(kHighlightClip, 1, highlightFrames)
      .PlaceObject2(Place(1, kPanel, L::kPanelLeft, L::kPanelTop))
      .PlaceObject2(Place(2, kTitleClip, L::kTitleLeft, L::kTitleTop, "titleClip"))
      .PlaceObject2(Place(3, kPlayButton, L::kItemLeft, L::kItemTop))
      .PlaceObject2(Place(4, kQuitButton, L::kItemLeft, L::kItemTop + L::kItemStep))
      .PlaceObject2(Place(5, kHighlightClip, L::kItemLeft - 10, static_cast<int32_t>(L::kHighlightY[0]), "highlight"))
      .DoAction(code)
      .ShowFrame()
      .End()
      .Finish();
}

// Draws one square and has its script set usesBadge on _root to kReport, which shows the loading
// movie that the badge has run.
std::vector<uint8_t> DemoBadgeMovie() {
  using B = DemoBadge;
  // _root is the menu's: the badge is loaded into one of its clips.
  const std::vector<uint8_t> code =
      Assemble("push \"_root\"\nGetVariable\npush \"usesBadge\", " + std::to_string(B::kReport) +
               "\nSetMember\nStop\nEnd\n");
  if (code.empty()) return {};
  constexpr int32_t kSide = B::kSize * kTwips;
  // Ids belong to one movie, so character 1 here does not clash with the menu's kPanel.
  return SwfWriter("UEF", 8, SwfRect{0, kSide, 0, kSide}, 30 << 8, 1)
      .DefineShapeTag(32, 1, SwfRect{0, kSide, 0, kSide}, Box(kSide, kSide, Rgba(B::kColour)))
      .PlaceObject2(Place(1, 1, 0, 0))
      .DoAction(code)
      .ShowFrame()
      .End()
      .Finish();
}

}  // namespace plyx::testsupport
