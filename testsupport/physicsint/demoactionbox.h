#pragma once
// The demo's action box: a small box held in the air over the floor's
// near right corner by a physics modifier whose body starts kinematic, with
// three actions a script starts on it (see demoactionscript.h):
//   1 drops it: the body becomes dynamic (a joint-target transition rides
//     along; the box has no joint, so only the drive runs out);
//   2 catches it: the body becomes kinematic again and blends from where
//     it is, so it stops where it was caught; the physics object is told;
//   3 lets it go again once its timer runs out.
// Let go inside something, the box would be kept apart from it until the
// two part: each release asks the world for what overlaps its bounds.
#include <cstdint>
#include <utility>
#include <vector>

#include "testsupport/physicsint/demofloor.h"
#include "testsupport/physicsint/mtnwriter.h"

namespace testsupport {

inline constexpr uint32_t kDemoActionBoxKey = 0x0D000E10u;
inline constexpr uint32_t kDemoActionBoxMotionKey = 0x0D000E11u;
inline constexpr float kDemoActionBoxAt[3] = {4.0f, -4.0f, 3.0f};
inline constexpr float kDemoActionBoxHalf = 0.25f;
enum DemoBoxAction : int32_t { kDemoBoxDrop = 1, kDemoBoxCatch = 2, kDemoBoxRelease = 3 };

// The pad the box lands on: a low three-sided step on the floor under the
// box, its top kDemoActionPadTop above the floor's. Its physics (world
// geometry, layer 12) is the fixed mesh of its own triangles and a box
// under the middle of its top, level with it: the box lands on both, so
// its box, ball and bar meet triangles and a primitive shape alike. The
// top is one triangle wide enough for the box with its ball and bar, so no
// inner edge lies under it. Drawn in the floor's grey.
inline constexpr uint32_t kDemoActionPadKey = 0x0D000E15u;
inline constexpr uint32_t kDemoActionPadMotionKey = 0x0D000E16u;
inline constexpr uint32_t kDemoActionPadVisualKey = 0x0D000E17u;
inline constexpr uint32_t kDemoActionPadVisKey = 0x0D000E18u;
inline constexpr float kDemoActionPadTop = 0.1f;
// The pad object names its physics modifier by a key no file has; the
// preloader's key-swap table (the configuration's "BIG_SwapKey") turns
// requests for it into requests for the pad's physics file.
inline constexpr uint32_t kDemoActionPadMotionAliasKey = 0x0D000E19u;
inline constexpr uint32_t kDemoSwapTableKey = 0x0D000E1Au;

// A key-swap table resource: its 32-byte header (word 1: the pair list's
// size in bytes, word 2: how many references follow it, none here), then
// (requested key, key loaded) pairs.
inline std::vector<uint8_t> DemoSwapTable(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<uint8_t> bytes(32, 0);
  const auto put = [&bytes](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, static_cast<uint32_t>(pairs.size() * 8));
  for (const auto& [from, to] : pairs) {
    bytes.resize(bytes.size() + 8);
    put(bytes.size() - 8, from);
    put(bytes.size() - 4, to);
  }
  return bytes;
}

// In the pad object's frame (it stands at the box's x and y, at z 0).
inline geotest::Geometry DemoActionPad() {
  const float lo = kDemoFloorTop, hi = kDemoFloorTop + kDemoActionPadTop;
  const float corners[3][2] = {{-1.2f, -0.6f}, {1.2f, -0.6f}, {0.0f, 1.2f}};
  std::vector<float> points;
  for (float z : {lo, hi})
    for (const auto& c : corners) points.insert(points.end(), {c[0], c[1], z});
  // Counter-clockwise seen from outside: the top, the bottom, then each side.
  std::vector<geotest::Triangle> triangles = {geotest::Tri(3, 4, 5), geotest::Tri(0, 2, 1)};
  for (uint16_t i = 0; i < 3; ++i) {
    const uint16_t j = static_cast<uint16_t>((i + 1) % 3);
    triangles.push_back(geotest::Tri(i, j, static_cast<uint16_t>(j + 3)));
    triangles.push_back(geotest::Tri(i, static_cast<uint16_t>(j + 3), static_cast<uint16_t>(i + 3)));
  }
  std::vector<uint16_t> materials(triangles.size(), kDemoFloorSideMaterial);
  materials[0] = kDemoFloorTopMaterial;
  return DemoColmapGeometry(points, triangles, materials, "pad");
}

inline std::vector<uint8_t> DemoActionPadMotion() {
  MtnFile f{.version = 56};
  BodyRecord pad{.kind = 0, .mass = 0.0f};
  const float half = kDemoActionPadTop * 0.5f;
  pad.shapes = {{.kind = 3, .key = kDemoActionPadVisualKey, .group = 12},
                {.kind = 1, .a = 0.5f, .b = 0.5f, .c = half, .group = 12, .translation = {0.0f, 0.0f, kDemoFloorTop + half}}};
  f.bodies = {pad};
  return WriteMtn(f);
}

inline std::vector<uint8_t> DemoActionBoxMotion() {
  // Its contacts are tracked (body 0) and heard: the landing looks up the
  // pad's surface under the contact (no sound key: nothing plays); its
  // limbs are checked every half second.
  MtnFile f{.version = 56, .wordA = 1, .indexList = {0}, .value5 = 1, .wordC = 0.5f};
  BodyRecord box{.kind = 2, .mass = 0.0f, .relativeDensity = 0.05f, .switches = 0x800};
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
