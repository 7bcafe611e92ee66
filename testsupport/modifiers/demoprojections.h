#pragma once
// Pictures the demo world casts, each on objects of its own where the
// end-to-end test reads them and where they cover nothing else it reads:
//  - a texture projector (kDemoProjectorAt, its z axis pointing down)
//    casting a plain red square (kDemoProjectedColour) onto the floor in
//    front of the view, below the menu's panel.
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

// Adds the objects, their modifiers and what they show to the extras.
void AddDemoProjections(vazizirtest::DemoExtras& x);

}  // namespace modtest
