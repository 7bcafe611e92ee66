#pragma once
// The demo's interface movie "menu" (800 x 450, version 8):
// - a rounded panel with a vertical gradient fill and a light outline;
// - the title, a text field bound to `title` in an embedded block font
//   (the glyphs of "MORVAN PLAY QUIT FINISHED"), inside the clip `titleClip`, which
//   fades in over a second (TweenEx on its `_alpha`);
// - two buttons, PLAY and QUIT, with up, over and down looks; releasing one
//   sets `chosen` to its number (1 PLAY, 2 QUIT);
// - the highlight bar under the selected item (clip `highlight`), whose
//   onEnterFrame counts the frames in `ticks`;
// - frame 1's script: title = plyx.utils.Localizer.getText("MENU_TITLE")
//   (the host's text for the key: "MORVAN" from the demo's text list;
//   undefined without a host translator or while the text is not loaded,
//   asked again each frame until it answers), stop(), and
//   PlyxPadButtonPressed(pad, name), which counts the presses in `presses`,
//   keeps the last button's name in `lastButton`; Start makes the menu
//   take the pad (`active` 1), after which PadUp or PadDown move the
//   highlight's `_y` to the item they select (`selected` 0 or 1). Before
//   Start they move nothing, so a highlight under QUIT shows that both
//   presses arrived. Then the text field, style sheet, XML and BitmapData
//   uses, the labelled button and the class checks of demomenuscript.h.
#include <cstdint>
#include <vector>

namespace plyx::testsupport {

// Where things are, in movie pixels.
struct DemoMenuLayout {
  static constexpr int32_t kWidth = 800, kHeight = 450;
  // The panel's box (its outline included) and the colours its gradient
  // runs between, top to bottom (r, g, b).
  static constexpr int32_t kPanelLeft = 200, kPanelTop = 60, kPanelRight = 600, kPanelBottom = 400;
  static constexpr uint8_t kPanelTopColour[3] = {40, 70, 140};
  static constexpr uint8_t kPanelBottomColour[3] = {10, 20, 50};
  static constexpr uint8_t kBackgroundColour[3] = {16, 24, 40};
  // The title field's box; its text is white.
  static constexpr int32_t kTitleLeft = 200, kTitleTop = 80, kTitleRight = 600, kTitleBottom = 140;
  // The buttons' boxes: PLAY at the first item's top, QUIT 60 pixels lower.
  static constexpr int32_t kItemLeft = 340, kItemRight = 460, kItemTop = 200, kItemHeight = 36, kItemStep = 60;
  // The highlight's `_y` for each item.
  static constexpr double kHighlightY[2] = {240.0, 300.0};
};

std::vector<uint8_t> DemoMenuMovie();

// The second movie the menu loads into its clip `badge` from the data
// folder by its file name (kFileName, through the movie manager's
// key-to-file-name table): a kSize x kSize square in kColour at its
// origin, and a frame script that sets the menu's `usesBadge` to kReport.
struct DemoBadge {
  static constexpr const char* kFileName = "badge.swf";
  static constexpr int32_t kSize = 32;
  static constexpr uint8_t kColour[3] = {255, 0, 255};
  static constexpr int32_t kX = 250, kY = 330;
  static constexpr int32_t kReport = 7;
};
std::vector<uint8_t> DemoBadgeMovie();

}  // namespace plyx::testsupport
