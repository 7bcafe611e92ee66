#pragma once
// Pictures the demo world casts, each on objects of its own where the
// end-to-end test reads them and where they cover nothing else it reads:
//  - a texture projector (kDemoProjectorAt, its z axis pointing down)
//    casting a plain red square (kDemoProjectedColour) onto the floor in
//    front of the view, below the menu's panel;
//  - a viewpoint (a viewport modifier, kind 24, on kDemoViewpointObjectKey)
//    whose camera looks along -x at a self-illuminated cube of its own
//    (kDemoFilmedColour, a violet nothing else in the frame shows) far
//    left of the floor, out of the view's sight, and draws its view into a
//    "ViewPoint" texture each frame;
//  - a screen: a self-illuminated square panel facing the view in the sky
//    right of the menu, below the level-of-detail visual (kDemoScreenAt),
//    whose material's layer samples that texture over the whole panel, so
//    it shows what the viewpoint films.
#include <cstdint>

#include "testsupport/physicsint/demofloor.h"
#include "testsupport/vazizir/worldresources.h"

namespace modtest {

inline constexpr uint32_t kDemoProjectorObjectKey = 0x0D001000u;
inline constexpr uint32_t kDemoProjectorKey = 0x0D001001u;
inline constexpr uint32_t kDemoProjectedTextureKey = 0x0D001002u;  // then its pixel data
inline constexpr float kDemoProjectorAt[3] = {1.0f, -0.4f, testsupport::kDemoFloorTop + 1.75f};
inline constexpr float kDemoProjectedSide = 1.0f;
inline constexpr uint32_t kDemoProjectedColour = 0xFFFF0000u;

inline constexpr uint32_t kDemoViewpointObjectKey = 0x0D001010u;
inline constexpr uint32_t kDemoViewpointKey = 0x0D001011u;
inline constexpr uint32_t kDemoViewpointTextureKey = 0x0D001012u;
inline constexpr uint32_t kDemoFilmedObjectKey = 0x0D001013u;
inline constexpr uint32_t kDemoFilmedVisKey = 0x0D001014u;
inline constexpr uint32_t kDemoFilmedCubeKey = 0x0D001015u;
inline constexpr uint32_t kDemoFilmedListKey = 0x0D001016u;  // then its group
inline constexpr float kDemoFilmedAt[3] = {-30.0f, 2.0f, 1.5f};
inline constexpr float kDemoFilmedHalf = 2.0f;
// The viewpoint's camera, 1 from the filmed cube's near face, looking at it.
inline constexpr float kDemoViewpointAt[3] = {-30.0f + kDemoFilmedHalf + 1.0f, 2.0f, 1.5f};
inline constexpr uint16_t kDemoViewpointSize = 64;
inline constexpr float kDemoFilmedColour[3] = {0.6f, 0.0f, 1.0f};
inline constexpr uint32_t kDemoScreenObjectKey = 0x0D001018u;
inline constexpr uint32_t kDemoScreenVisKey = 0x0D001019u;
inline constexpr uint32_t kDemoScreenPanelKey = 0x0D00101Au;
inline constexpr uint32_t kDemoScreenListKey = 0x0D00101Bu;  // then its group
// 10 in front of the view, right of the bloom object's glow.
inline constexpr float kDemoScreenAt[3] = {6.7f, 5.5f, 1.72f};
inline constexpr float kDemoScreenHalf = 0.4f;

// Adds the objects, their modifiers and what they show to the extras.
void AddDemoProjections(vazizirtest::DemoExtras& x);

}  // namespace modtest
