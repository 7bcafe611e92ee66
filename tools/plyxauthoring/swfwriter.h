#pragma once
// Writes movie bytes for the player's tests and its built-in set-up movies: the file header with any
// signature, version and declared length (patched to the real length at
// Finish unless forced), the frame rectangle with minimal bits, the 8.8
// frame rate and the frame count, then tags with short or long headers.
// Corruption knobs write what a damaged file would hold.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plyx::authoring {

// A rectangle in twips.
struct SwfRect {
  int32_t xmin = 0, xmax = 11000, ymin = 0, ymax = 8000;
};

// A MATRIX record: scale and rotate parts are written when flagged.
struct SwfMatrix {
  bool hasScale = false;
  int32_t a = 65536, d = 65536;
  bool hasRotate = false;
  int32_t b = 0, c = 0;
  int32_t tx = 0, ty = 0;
};

// A CXFORM record; channels red, green, blue, alpha.
struct SwfCxform {
  bool hasMult = false;
  bool hasAdd = false;
  int16_t mult[4] = {256, 256, 256, 256};
  int16_t add[4] = {0, 0, 0, 0};
};

// The fields of a PlaceObject2 or PlaceObject3 tag; negative numbers and
// empty options are left out.
struct SwfPlace {
  bool move = false;
  uint16_t depth = 1;
  int32_t character = -1;
  bool hasMatrix = false;
  SwfMatrix matrix;
  bool hasCxform = false;
  SwfCxform cxform;
  int32_t ratio = -1;
  bool hasName = false;
  std::string name;
  int32_t clipDepth = -1;
  int32_t blendMode = -1;  // PlaceObject3 only
  bool hasClipActions = false;
  std::vector<uint8_t> clipActions;  // as ClipActions makes them, or damaged

  // A character placed at (tx, ty) twips on depth, named when name is given.
  static SwfPlace At(uint16_t depth, uint16_t character, int32_t tx, int32_t ty, const char* name = nullptr) {
    SwfPlace p;
    p.depth = depth;
    p.character = character;
    p.hasMatrix = true;
    p.matrix.tx = tx;
    p.matrix.ty = ty;
    if (name) {
      p.hasName = true;
      p.name = name;
    }
    return p;
  }
};

// Colours are packed red | green << 8 | blue << 16 | alpha << 24.
struct SwfGradientStop {
  uint8_t ratio = 0;
  uint32_t rgba = 0xFF000000u;
};

// A FILLSTYLE (or the start half of a MORPHFILLSTYLE, with the end half in
// the end* fields): 0x00 solid, 0x10/0x12/0x13 gradients, 0x40-0x43 bitmaps.
struct SwfFillStyle {
  uint8_t type = 0;
  uint32_t rgba = 0xFF0000FFu;
  SwfMatrix matrix;
  std::vector<SwfGradientStop> stops;
  uint8_t countHighNibble = 0;  // spread and interpolation modes
  int16_t focal = 0;
  uint16_t bitmapId = 0;
  uint32_t endRgba = 0xFF0000FFu;
  SwfMatrix endMatrix;
  std::vector<SwfGradientStop> endStops;  // same count as stops
};

// A LINESTYLE or LINESTYLE2 (the flags, miter and fill are written only by
// the tags that carry them); end* fields for morph shapes.
struct SwfLineStyle {
  uint16_t width = 20;
  uint32_t rgba = 0xFF000000u;
  uint16_t flags = 0;  // bit 3: a fill style instead of a colour
  uint16_t miter = 0x300;
  SwfFillStyle fill;
  uint16_t endWidth = 20;
  uint32_t endRgba = 0xFF000000u;
};

// A SHAPERECORD. Style changes write the fields that are set (>= 0, move,
// newStyles); straight edges write dx/dy, curves control cx/cy then the
// anchor dx/dy.
struct SwfShapeRecord {
  enum Kind : uint8_t { kStyle, kStraight, kCurve };
  Kind kind = kStyle;
  bool move = false;
  int32_t mx = 0, my = 0;
  int32_t fill0 = -1, fill1 = -1, line = -1;
  bool newStyles = false;
  std::vector<SwfFillStyle> fills;
  std::vector<SwfLineStyle> lines;
  int32_t cx = 0, cy = 0, dx = 0, dy = 0;
  // Damage: a NumBits field written with this value while the deltas keep
  // the width they need (a reader then takes bits of later records).
  int32_t forceNumBits = -1;

  static SwfShapeRecord Move(int32_t x, int32_t y) {
    SwfShapeRecord r;
    r.move = true;
    r.mx = x;
    r.my = y;
    return r;
  }
  static SwfShapeRecord Styles(int32_t f0, int32_t f1, int32_t ln) {
    SwfShapeRecord r;
    r.fill0 = f0;
    r.fill1 = f1;
    r.line = ln;
    return r;
  }
  static SwfShapeRecord Line(int32_t dx, int32_t dy) {
    SwfShapeRecord r;
    r.kind = kStraight;
    r.dx = dx;
    r.dy = dy;
    return r;
  }
  static SwfShapeRecord Curve(int32_t cx, int32_t cy, int32_t dx, int32_t dy) {
    SwfShapeRecord r;
    r.kind = kCurve;
    r.cx = cx;
    r.cy = cy;
    r.dx = dx;
    r.dy = dy;
    return r;
  }
};

// The style tables and records of a shape. Knobs write damage: counts
// through the 0xFF escape although small, counts larger than the styles
// written, forced index bit widths.
struct SwfShape {
  std::vector<SwfFillStyle> fills;
  std::vector<SwfLineStyle> lines;
  std::vector<SwfShapeRecord> records;
  bool escapeCounts = false;
  int32_t fillCountOverride = -1;
  int32_t lineCountOverride = -1;
  int32_t fillBits = -1;  // -1: as many as the tables need
  int32_t lineBits = -1;
};

// A DefineEditText record: the flag word decides which fields are
// written (0x1 font id and height, 0x4 colour, 0x2 max length, 0x2000
// layout, 0x80 initial text).
struct SwfEditText {
  uint16_t id = 1;
  SwfRect bounds{0, 2000, 0, 400};
  uint16_t flags = 0;
  uint16_t fontId = 0;
  uint16_t fontHeight = 240;
  uint8_t r = 0, g = 0, b = 0, a = 255;
  uint16_t maxLength = 0;
  uint8_t align = 0;
  uint16_t leftMargin = 0, rightMargin = 0, indent = 0;
  int16_t leading = 0;
  std::string variable;
  std::string initialText;
};

// A DefineFont2 (tag 48) or DefineFont3 (75): one glyph outline, code and
// (with layout) advance per glyph; codes must be ascending. The flags byte
// is written as given (wide offsets 0x08 and wide codes 0x04 decide the
// tables' entry sizes, 0x80 adds the layout).
struct SwfFont {
  uint16_t tag = 48;
  uint16_t id = 1;
  uint8_t flags = 0x04;
  uint8_t language = 0;
  std::string name = "Font";
  std::vector<uint16_t> codes;
  std::vector<std::vector<SwfShapeRecord>> glyphs;  // empty: an empty outline each
  int16_t ascent = 0, descent = 0, leading = 0;
  std::vector<int16_t> advances;
  std::vector<std::array<int32_t, 3>> kerning;  // code, code, adjustment
};

// One text record of DefineText/DefineText2: the fields marked present
// are written; glyphs are {index, advance}.
struct SwfTextRecord {
  int32_t fontId = -1;  // -1: no font change (and no height)
  uint16_t height = 0;
  bool hasColor = false;
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool hasX = false, hasY = false;
  int16_t x = 0, y = 0;
  std::vector<std::pair<uint32_t, int32_t>> glyphs;
};

// A font the host supplies by name: tag 251 (with a style name and a
// byte of bold 0x80 and italic 0x40), 252, or 253 (name only); language
// pairs (code, font name) follow, with their count, when asked for.
struct SwfHostFont {
  uint16_t tag = 252;
  uint16_t id = 1;
  std::string name = "Font";
  std::string style;
  uint8_t styleBits = 0;
  bool withLanguages = false;
  std::vector<std::pair<std::string, std::string>> languages;
  int32_t pairCount = -1;  // the count written instead of the real one
};

// A button state record (flags: 1 up, 2 over, 4 down, 8 hit test) and a
// DefineButton2 condition-action record (condition bits 0-8, a key code in
// bits 9-15).
struct SwfButtonRecord {
  uint8_t flags = 1;
  uint16_t character = 0;
  uint16_t depth = 1;
  SwfMatrix matrix;
  SwfCxform cxform;  // written for DefineButton2 records
};
struct SwfButtonCondition {
  uint16_t conditions = 0;
  std::vector<uint8_t> actions;
};

class SwfWriter {
 public:
  using Rect = SwfRect;

  // A writer of bare tags (a sprite body): no file header.
  static SwfWriter Tags();
  // The bytes written so far, as they are.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  static std::vector<uint8_t> MatrixBytes(const SwfMatrix& m);
  static std::vector<uint8_t> CxformBytes(const SwfCxform& c, bool withAlpha);
  // A clip-action list: {event flags, action bytes} records and the end.
  static std::vector<uint8_t> ClipActions(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& records);

  SwfWriter& PlaceObject(uint16_t id, uint16_t depth, const SwfMatrix& m, const SwfCxform* cxform = nullptr);
  SwfWriter& PlaceObject2(const SwfPlace& place);
  SwfWriter& PlaceObject3(const SwfPlace& place);
  SwfWriter& RemoveObject(uint16_t id, uint16_t depth);
  SwfWriter& RemoveObject2(uint16_t depth);

  explicit SwfWriter(const char* signature = "UEF", uint8_t version = 8, Rect frame = Rect{},
                     uint16_t rate = 30 << 8, uint16_t frameCount = 1);

  // Tag with a short header when the body is under 63 bytes, unless long
  // is asked for.
  SwfWriter& Tag(uint16_t code, const std::vector<uint8_t>& body, bool forceLong = false);
  // A header that declares a length of its own (negative, oversized), with
  // the given body bytes after it.
  SwfWriter& TagWithLength(uint16_t code, int32_t declared, const std::vector<uint8_t>& body);
  SwfWriter& SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b);
  SwfWriter& ShowFrame();
  SwfWriter& End();
  SwfWriter& FrameLabel(const std::string& label);
  SwfWriter& DoAction(const std::vector<uint8_t>& actions);
  SwfWriter& DoInitAction(uint16_t spriteId, const std::vector<uint8_t>& actions);
  SwfWriter& ScriptLimits(uint16_t depth, uint16_t seconds);
  // ExportAssets: (id, name) pairs; count overrides the pair count written.
  SwfWriter& ExportAssets(const std::vector<std::pair<uint16_t, std::string>>& pairs, int32_t count = -1);
  // ImportAssets2: the url, the reserved bytes (the first non-zero asks
  // for the library), then (id, name) pairs; count overrides the count.
  SwfWriter& ImportAssets2(const std::string& url, const std::vector<std::pair<uint16_t, std::string>>& pairs,
                           uint8_t reserved = 1, int32_t count = -1);
  SwfWriter& HostFont(const SwfHostFont& font);
  SwfWriter& DefineSound(uint16_t id);
  SwfWriter& StartSound(uint16_t id, uint8_t infoFlags = 0);
  SwfWriter& DefineShape(uint16_t id, Rect bounds);
  // DefineShape of tag 2, 22, 32, 67, 80 or 83 (edge bounds = bounds,
  // flags byte 0 for 83).
  SwfWriter& DefineShapeTag(uint16_t tag, uint16_t id, Rect bounds, const SwfShape& shape);
  // DefineMorphShape of tag 46, 68, 81 or 84: start styles carry their end
  // halves; the end records hold moves and edges only.
  SwfWriter& DefineMorphShapeTag(uint16_t tag, uint16_t id, Rect start, Rect end, const SwfShape& shape,
                                 const std::vector<SwfShapeRecord>& endRecords);
  // A font tag (48 DefineFont2, 75 DefineFont3) with glyph outlines, an
  // offset table (32-bit entries when wide) and no code table content
  // beyond the code offset. offsetDamage adds to glyph `damagedGlyph`'s
  // offset (to point beyond the font).
  SwfWriter& DefineFontGlyphs(uint16_t tag, uint16_t id, const std::vector<std::vector<SwfShapeRecord>>& glyphs,
                              bool wideOffsets, int32_t damagedGlyph = -1, int32_t offsetDamage = 0);

  // The style tables and records of a shape body for a tag (colours with
  // or without alpha, line flags by tag).
  static std::vector<uint8_t> ShapeBytes(uint16_t tag, const SwfShape& shape);
  // A glyph outline: one fill bit, no line bits, then the records.
  static std::vector<uint8_t> GlyphBytes(const std::vector<SwfShapeRecord>& records);
  SwfWriter& DefineSprite(uint16_t id, uint16_t frames, const std::vector<uint8_t>& tags);
  // DefineButton (7): records, then the release actions. DefineButton2
  // (34): the menu flag, the action offset, records (with a colour
  // transform each), then the condition records.
  SwfWriter& DefineButton(uint16_t id, const std::vector<SwfButtonRecord>& records,
                          const std::vector<uint8_t>& actions);
  SwfWriter& DefineButton2(uint16_t id, bool trackAsMenu, const std::vector<SwfButtonRecord>& records,
                           const std::vector<SwfButtonCondition>& conditions);
  // The bodies of those tags after the id.
  static std::vector<uint8_t> ButtonBody(const std::vector<SwfButtonRecord>& records,
                                         const std::vector<uint8_t>& actions);
  static std::vector<uint8_t> Button2Body(bool trackAsMenu, const std::vector<SwfButtonRecord>& records,
                                          const std::vector<SwfButtonCondition>& conditions);
  // DefineButtonCxform (23): colour transforms without alpha, in turn.
  SwfWriter& DefineButtonCxform(uint16_t id, const std::vector<SwfCxform>& cxforms);
  SwfWriter& DefineFont2(uint16_t id, uint8_t flags, const std::string& name, uint16_t glyphs = 0);
  SwfWriter& Raw(const std::vector<uint8_t>& bytes);
  SwfWriter& DefineEditText(const SwfEditText& field);
  SwfWriter& DefineFont(const SwfFont& font);
  // DefineText (11) or DefineText2 (33, colours with alpha).
  SwfWriter& DefineText(uint16_t tag, uint16_t id, Rect bounds, const SwfMatrix& matrix,
                        const std::vector<SwfTextRecord>& records);
  // The bodies after the id (the edit text's from its bounds, the static
  // text's from its bounds too), for tests that damage them.
  static std::vector<uint8_t> EditTextBody(const SwfEditText& field);
  static std::vector<uint8_t> FontBody(const SwfFont& font);
  static std::vector<uint8_t> TextBody(uint16_t tag, Rect bounds, const SwfMatrix& matrix,
                                       const std::vector<SwfTextRecord>& records);

  // Declared length written at Finish instead of the real one.
  SwfWriter& ForceDeclaredLength(uint32_t length);
  // The movie bytes, optionally cut to their first `keep` bytes.
  std::vector<uint8_t> Finish(size_t keep = SIZE_MAX) const;

  static std::vector<uint8_t> RectBytes(Rect r);

 private:
  std::vector<uint8_t> PlaceBody(const SwfPlace& place, bool third);

  std::vector<uint8_t> bytes_;
  bool forced_ = false;
  uint32_t forcedLength_ = 0;
};

}  // namespace plyx::authoring
