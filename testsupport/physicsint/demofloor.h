#pragma once
// The demo world's floor: a 10 x 10 x 0.5 box at the origin (z up, top at
// z 0.25) as a stored geometric visual whose triangles carry game-material
// ids (top 2, sides and bottom 1) in both surface values, the collision
// map over it (version 27), and the three-record game-material library
// the configuration names as the default; walls on it a character slides
// along.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "testsupport/physicsint/colmapwriter.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/zev/geometrywriter.h"

namespace testsupport {

inline constexpr uint16_t kDemoFloorTopMaterial = 2;
inline constexpr uint16_t kDemoFloorSideMaterial = 1;
inline constexpr float kDemoFloorTop = 0.25f;

// A stored geometric visual of one element, laid out as collision maps
// read it: points (x, y, z each) in the object's frame, each triangle's
// game-material id in both surface values.
inline geotest::Geometry DemoColmapGeometry(const std::vector<float>& points,
                                            const std::vector<geotest::Triangle>& triangles,
                                            const std::vector<uint16_t>& materials, const char* name) {
  geotest::Geometry g;
  g.points = points;
  geotest::Element element;
  element.name = name;
  element.triangles = triangles;
  g.elements = {element};
  g.hasLinks = true;
  std::vector<std::pair<uint16_t, uint16_t>> words;
  for (uint16_t id : materials) words.push_back({id, id});
  g.links = {words};
  geotest::VertexBlock vb;
  vb.data.resize(g.points.size() * 4);
  std::memcpy(vb.data.data(), g.points.data(), vb.data.size());
  g.vertexBlock = vb;
  geotest::PartTable p;
  p.version = 6;
  p.ranges = {geotest::Range{static_cast<uint32_t>(triangles.size() * 3), 0, 0, 0}};
  geotest::Chunk c;
  for (const geotest::Triangle& t : triangles)
    for (uint16_t x : t.points) c.indices.push_back(x);
  p.chunks = {c};
  g.partTable = p;
  g.declaration = 0x1;
  g.vertexFormat = 0x1;
  for (uint16_t i = 0; i < points.size() / 3; ++i) g.remap.push_back(i);
  float lo[3] = {points[0], points[1], points[2]}, hi[3] = {points[0], points[1], points[2]};
  for (size_t i = 0; i < points.size(); ++i) {
    lo[i % 3] = std::fmin(lo[i % 3], points[i]);
    hi[i % 3] = std::fmax(hi[i % 3], points[i]);
  }
  for (int k = 0; k < 3; ++k) {
    g.boundsCenter[k] = (lo[k] + hi[k]) * 0.5f;
    g.boundsHalf[k] = (hi[k] - lo[k]) * 0.5f;
  }
  return g;
}

// A box about the origin (or about centre) with half extents half (x, y,
// z; z up), laid out as collision maps read it: the top's two triangles
// carry the top id, the others the side id.
inline geotest::Geometry DemoColmapBox(const float half[3], uint16_t top, uint16_t side, const char* name,
                                       const float* centre = nullptr) {
  std::vector<float> points;
  // Corner i: x by bit 0, y by bit 1, z by bit 2.
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) points.push_back((centre ? centre[k] : 0.0f) + ((i & (1 << k)) ? half[k] : -half[k]));
  // Counter-clockwise seen from outside; the top first.
  const std::vector<geotest::Triangle> triangles = {
      geotest::Tri(4, 5, 7), geotest::Tri(4, 7, 6), geotest::Tri(0, 2, 3), geotest::Tri(0, 3, 1),
      geotest::Tri(0, 1, 5), geotest::Tri(0, 5, 4), geotest::Tri(3, 2, 6), geotest::Tri(3, 6, 7),
      geotest::Tri(2, 0, 4), geotest::Tri(2, 4, 6), geotest::Tri(1, 3, 7), geotest::Tri(1, 7, 5)};
  std::vector<uint16_t> materials;
  for (size_t t = 0; t < triangles.size(); ++t) materials.push_back(t < 2 ? top : side);
  return DemoColmapGeometry(points, triangles, materials, name);
}

inline geotest::Geometry DemoFloorBox() {
  const float half[3] = {5.0f, 5.0f, kDemoFloorTop};
  return DemoColmapBox(half, kDemoFloorTopMaterial, kDemoFloorSideMaterial, "floor");
}

// The walls a character slides along on the demo floor: a vertical wall
// in the plane x + y = kDemoSlideWallOffset facing the origin's side (45
// degrees across a walk along +x), from (-4, 5) to (-1, 2), and a stop
// wall in the plane y = kDemoStopWallY facing +y, from x -5 to -1. A
// character walking along +x under y 5 meets the first, slides along it
// towards -y and comes to rest in the corner the two make. Their game
// material (kDemoWallMaterial, its own library) keeps the speed along a
// wall, so the slide goes on while the walk is asked.
inline constexpr float kDemoSlideWallOffset = 1.0f;
inline constexpr float kDemoStopWallY = 2.0f;
inline constexpr uint16_t kDemoWallMaterial = 4;

inline geotest::Geometry DemoSlideWalls() {
  const float lo = -kDemoFloorTop, hi = 2.0f;
  const std::vector<float> points = {
      // The slide wall's bottom and top at (-4, 5) and (-1, 2).
      -4, 5, lo, -4, 5, hi, -1, 2, lo, -1, 2, hi,
      // The stop wall's bottom and top at (-5, 2) and (-1, 2).
      -5, kDemoStopWallY, lo, -5, kDemoStopWallY, hi, -1, kDemoStopWallY, lo, -1, kDemoStopWallY, hi};
  // Counter-clockwise seen from the side the character walks on.
  const std::vector<geotest::Triangle> triangles = {geotest::Tri(0, 2, 3), geotest::Tri(0, 3, 1),
                                                    geotest::Tri(4, 5, 7), geotest::Tri(4, 7, 6)};
  return DemoColmapGeometry(points, triangles, std::vector<uint16_t>(triangles.size(), kDemoWallMaterial), "walls");
}

inline std::vector<uint8_t> DemoWallMaterials() {
  GameMaterialRecord wall;
  wall.id = kDemoWallMaterial;
  wall.extraValue1 = 1.0f;  // the speed along the wall is kept
  wall.crossable = 0x1;
  wall.sound = 11;
  return WriteGameMaterials(2, {wall});
}

inline std::vector<uint8_t> DemoGameMaterials() {
  GameMaterialRecord sides;
  sides.id = kDemoFloorSideMaterial;
  sides.crossable = 0x1;
  sides.sound = 11;
  GameMaterialRecord top;
  top.id = kDemoFloorTopMaterial;
  top.crossable = 0x1;
  top.sound = 12;
  top.physicsValue1 = 0.8f;
  GameMaterialRecord water;
  water.id = 3;
  water.crossable = 0x2;
  water.sound = 13;
  return WriteGameMaterials(2, {sides, top, water});
}

inline std::vector<uint8_t> DemoFloorColmap(uint32_t geometryKey, uint32_t materialsKey) {
  ColmapFile f;
  f.version = 27;
  f.geometryKey = geometryKey;
  f.gameMaterialsKey = materialsKey;
  f.soundMaterialsKey = materialsKey;
  f.crossable = 0x1;
  return WriteColmap(f);
}

}  // namespace testsupport
