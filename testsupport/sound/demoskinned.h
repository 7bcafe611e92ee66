#pragma once
// The demo's skinned column: an object of its own with a skeleton modifier
// over the demo skeleton (three bones a unit apart, demoanim.h), an Actions
// modifier whose tree loops the idle (bone 1 swings about the skeleton's z
// axis from 0 to 30 degrees and back each second) and a visual modifier
// showing the skinned column of Gen ("skinnedbox.geo": three layers of
// corners at heights 0, 1.5 and 3, layer i bound to bone i) in one colour.
// The object stands the skeleton up (its y axis is the world's z) at
// kDemoSkinnedAt, above the menu's panel right of the flare, so only the
// column's upper part shows over the panel: upright at the idle's start and
// end, bent towards the left at its middle.
#include <cstdint>

#include "testsupport/anim/demoanim.h"
#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

inline constexpr uint32_t kDemoSkinnedObjectKey = 0x0D003000u;
inline constexpr uint32_t kDemoSkinnedVisKey = 0x0D003001u;
inline constexpr uint32_t kDemoSkinnedListKey = 0x0D003002u;  // then its group
inline constexpr animtest::DemoAnimationKeys kDemoSkinnedAnimation{0x0D003010u, 0x0D003011u, 0x0D003012u,
                                                                   0x0D003013u, 0x0D003014u, 0x0D003015u,
                                                                   0x0D003016u, 0x0D003017u};
inline constexpr float kDemoSkinnedAt[3] = {3.5f, 11.5f, 4.1f};
inline constexpr float kDemoSkinnedColour[3] = {1.0f, 0.15f, 0.1f};

// Adds the object, its modifiers' files and the colour list to the extras.
void AddDemoSkinnedColumn(vazizirtest::DemoExtras& x);

}  // namespace soundwriters
