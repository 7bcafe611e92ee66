#pragma once
// The demo's action box: a small box held in the air over the floor's
// near right corner by a physics modifier whose body starts kinematic, with
// three actions a script starts on it (see demoactionscript.h):
//   1 drops it: the body becomes dynamic (a joint-target transition rides
//     along; the box has no joint, so only the drive runs out);
//   2 catches it: the body becomes kinematic again and blends from where
//     it is, so it stops where it was caught; the physics object is told;
//   3 lets it go again once its timer runs out.
#include <cstdint>
#include <vector>

#include "testsupport/physicsint/mtnwriter.h"

namespace testsupport {

inline constexpr uint32_t kDemoActionBoxKey = 0x0D000E10u;
inline constexpr uint32_t kDemoActionBoxMotionKey = 0x0D000E11u;
inline constexpr float kDemoActionBoxAt[3] = {4.0f, -4.0f, 3.0f};
inline constexpr float kDemoActionBoxHalf = 0.25f;
enum DemoBoxAction : int32_t { kDemoBoxDrop = 1, kDemoBoxCatch = 2, kDemoBoxRelease = 3 };

inline std::vector<uint8_t> DemoActionBoxMotion() {
  // Its contacts are tracked (body 0) and heard: the landing looks up the
  // floor's surface under the contact (no sound key: nothing plays); its
  // limbs are checked every half second.
  MtnFile f{.version = 56, .wordA = 1, .indexList = {0}, .value5 = 1, .wordC = 0.5f};
  BodyRecord box{.kind = 2, .mass = 0.0f, .relativeDensity = 0.05f};
  // A box with a ball and a bar along its bottom edges, all three down to
  // the box's bottom face: it lands on all three.
  const float h = kDemoActionBoxHalf;
  box.shapes = {{.kind = 1, .a = h, .b = h, .c = h, .group = 1},
                {.kind = 0, .a = 0.1f, .group = 1, .translation = {h, h, 0.1f - h}},
                {.kind = 2, .a = 0.08f, .b = h, .group = 1, .translation = {-h, 0.0f, 0.08f - h}}};
  f.bodies = {box};
  MtnSettings drop{.parts = {0}, .motionMode = 0, .transitionMode = 1, .transitionTarget = 1.0f, .transitionTime = 0.25f};
  MtnSettings hold{.parts = {0}, .motionMode = 1, .transitionMode = 0, .transitionTime = 0.5f};
  MtnSettings release{.parts = {0}, .motionMode = 0};
  f.actions = {{.id = kDemoBoxDrop, .settings = {drop}},
               {.id = kDemoBoxCatch, .notify = 1, .settings = {hold}},
               {.id = kDemoBoxRelease, .timed = 1, .settings = {release}}};
  return WriteMtn(f);
}

}  // namespace testsupport
