#pragma once
// What the demo menu's frame 1 script does besides its title and pad
// handling, as assembler text (avmtext.h) run on the menu's root, writing
// what it computed into the root's variables:
// - a hidden text field `info` with a style sheet (".hi" in green) and HTML
//   text ("<p class='hi'>PLAY ON</p>"): usesCss (the style sheet parsed:
//   1), usesHtmlLength (the plain text's length: 7) and usesHtmlColour (the
//   colour of its first character: 0x00FF00);
// - an XML document of two items: usesXmlItems (2) and usesXmlId (the
//   second item's id attribute: 9);
// - a 16 x 16 opaque BitmapData filled green, one pixel set red:
//   usesPixel (0xFF0000 at (2, 3)), usesCorner (0x00FF00); the bitmap is
//   shown in the clip `picture` (depth 20) at (kBitmapX, kBitmapY), scaled
//   by kBitmapScale, through attachBitmap;
// - a clip `badge` (depth 21) into which the second movie (DemoBadge,
//   demomenu.h) is loaded from the data folder by its file name; its own
//   script sets usesBadge;
// - usesDone 1 last.
#include <cstdint>
#include <string>

namespace plyx::testsupport {

struct DemoMenuUses {
  static constexpr int32_t kBitmapSize = 16, kRedX = 2, kRedY = 3;
  static constexpr uint32_t kFill = 0x00FF00, kRed = 0xFF0000;
  // Where the bitmap shows, in movie pixels, inside the panel's lower
  // right, clear of the buttons and the highlight.
  static constexpr int32_t kBitmapX = 520, kBitmapY = 330, kBitmapScale = 2;
  static constexpr int32_t kPlainLength = 7;
  static constexpr int32_t kXmlItems = 2, kXmlLastId = 9;
};

std::string DemoMenuUsesScript();

// A button made the way a component framework makes one, in the panel's
// left, clear of PLAY: a clip `finish` whose box the drawing API outlines
// in white over a dark fill, and its label `labelPath`, a text field
// created at 5 x 5 pixels, given its text, the menu's embedded font in
// kLabelColour at kLabelSize points through setTextFormat and autoSize
// "left", then centred in the box from its _width and _height.
struct DemoMenuButton {
  static constexpr int32_t kX = 215, kY = 160, kWidth = 120, kHeight = 30;
  static constexpr const char* kLabel = "FINISHED";
  static constexpr int32_t kLabelSize = 16;
  static constexpr uint32_t kLabelColour = 0xFFD000, kFill = 0x202020, kOutline = 0xFFFFFF;
};
std::string DemoMenuButtonScript();

// The player's classes at work, right of the buttons and along the
// panel's foot:
// - a white box `tinted` (kTintX) tinted kTint through its
//   transform.colorTransform (flash.geom.ColorTransform's rgb), and a
//   white box `coloured` (kColourX) set to kColour by a Color object;
// - a disc `orb` drawn with curves and a radial gradient fill;
// - the clip `texts` (kTextsX, kTextsY) with fields in the menu's font:
//   two hidden HTML fields, a word-wrapped one scrolled to its second
//   line and given the focus, and a single line scrolled sideways, both
//   shown in kTextsColour;
// - rows of kChecksPerRow squares from (kChecksX, kChecksY), kCheckSize a
//   side, kCheckStep apart and rows kRowStep apart, in the clip `checks`:
//   square i is drawn green only when check i gave its known answer; the
//   last four checks end in later frames (a MovieClipLoader's load, an
//   interval's third call, and the two loads of DemoMenuFiles).
//   usesChecks is their count.
struct DemoMenuClasses {
  static constexpr int32_t kBoxY = 160, kBoxWidth = 40, kBoxHeight = 30;
  static constexpr int32_t kTintX = 480, kColourX = 540;
  static constexpr uint32_t kTint = 0xFF8000, kColour = 0x00FFFF;
  static constexpr int32_t kChecksX = 220, kChecksY = 372, kCheckSize = 7, kCheckStep = 12, kRowStep = 9;
  static constexpr int32_t kChecksPerRow = 30, kCheckCount = 79;
  // The text fields of the checks (one of them shown, in kTextsColour).
  static constexpr int32_t kTextsX = 240, kTextsY = 200;
  static constexpr uint32_t kTextsColour = 0x8090C0;
  // Where the second copy of the badge loads (it hides when it arrives).
  static constexpr int32_t kBadgeTwinX = 400, kBadgeTwinY = 330;
  // A disc filled with a radial gradient from white to kOrbRim.
  static constexpr int32_t kOrbX = 530, kOrbY = 265, kOrbRadius = 30;
  static constexpr uint32_t kOrbRim = 0x0040FF;
};
std::string DemoMenuClassesScript();

// Two files the menu reads from the data folder by their names (the
// movie set's key-to-file-name table): variables through LoadVars.load,
// whose onLoad draws check kCheckCount - 2 when `word` is kWord, and an XML
// document through XML.load, whose onLoad draws the last check when its
// root has kXmlItems children.
struct DemoMenuFiles {
  static constexpr const char* kVariablesName = "menu.txt";
  static constexpr const char* kVariables = "word=ready&count=3";
  static constexpr const char* kWord = "ready";
  static constexpr const char* kXmlName = "items.xml";
  static constexpr const char* kXml = "<items><item/><item/><item/></items>";
  static constexpr int32_t kXmlItems = 3;
};

}  // namespace plyx::testsupport
