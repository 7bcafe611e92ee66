#pragma once
// The demo's flap: a level panel on a hinge, under the falling crate. Its
// object stands at the hinge; its physics modifier holds a small fixed
// post above the hinge (body 0) and the moving panel (body 1), which
// reaches from the hinge along -x under the crate's drop, joined by a
// hinge about the y axis. Both bodies start at the object's origin, so
// the joint's anchors are that origin in both. The panel's centre of mass
// is given at the hinge: it stays level until the crate lands on it, then
// swings down until its free end meets the floor.
#include <cstdint>
#include <vector>

#include "testsupport/physicsint/mtnwriter.h"

namespace testsupport {

inline constexpr uint32_t kDemoFlapKey = 0x0D000E00u;
inline constexpr uint32_t kDemoFlapMotionKey = 0x0D000E01u;
// The hinge, in the world: 0.8 units along +x from the crate's drop line
// (the crate starts at (-2, -2, 3.25) with half size 0.5), 1.25 units
// over the floor's top.
inline constexpr float kDemoFlapHinge[3] = {-1.2f, -2.0f, 1.5f};
// The panel's half extents; it lies along -x from the hinge.
inline constexpr float kDemoFlapHalf[3] = {1.0f, 0.6f, 0.05f};
inline constexpr uint32_t kDemoFlapPanelBody = 1;

inline std::vector<uint8_t> DemoFlapMotion() {
  MtnFile f{.version = 56};
  BodyRecord post{.kind = 0, .mass = 0.0f};
  post.shapes = {{.kind = 1, .a = 0.05f, .b = 0.05f, .c = 0.05f, .group = 12, .translation = {0.0f, 0.0f, 1.0f}}};
  BodyRecord panel{.kind = 1, .mass = 0.0f, .relativeDensity = 0.05f};
  panel.shapes = {{.kind = 1,
                   .a = kDemoFlapHalf[0],
                   .b = kDemoFlapHalf[1],
                   .c = kDemoFlapHalf[2],
                   .group = 1,
                   .translation = {-kDemoFlapHalf[0], 0.0f, 0.0f}}};
  panel.switches = 0x4;  // the centre of mass is given: the hinge
  f.bodies = {post, panel};
  // Hinge data: anchor on attached, anchor on base, rotation axis on
  // attached and on base, secondary axis on attached and on base, limits
  // (unused) and the limit switch.
  MtnJoint hinge{.type = 1, .attachedKey = kDemoFlapKey, .attachedIndex = 0, .attachedPart = 1, .basePart = 0};
  hinge.data = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  f.joints = {hinge};
  return WriteMtn(f);
}

}  // namespace testsupport
