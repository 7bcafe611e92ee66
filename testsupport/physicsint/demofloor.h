#pragma once
// The demo world's floor: a 10 x 10 x 0.5 box at the origin (z up, top at
// z 0.25) as a stored geometric visual whose triangles carry game-material
// ids (top 2, sides and bottom 1) in both surface values, the collision
// map over it (version 27), and the three-record game-material library
// the configuration names as the default.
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

inline geotest::Geometry DemoFloorBox() {
  geotest::Geometry g;
  // Corner i: x by bit 0, y by bit 1, z by bit 2.
  for (int i = 0; i < 8; ++i) {
    g.points.push_back((i & 1) ? 5.0f : -5.0f);
    g.points.push_back((i & 2) ? 5.0f : -5.0f);
    g.points.push_back((i & 4) ? kDemoFloorTop : -kDemoFloorTop);
  }
  geotest::Element box;
  box.name = "floor";
  // Counter-clockwise seen from outside; the top first.
  box.triangles = {geotest::Tri(4, 5, 7), geotest::Tri(4, 7, 6), geotest::Tri(0, 2, 3), geotest::Tri(0, 3, 1),
                   geotest::Tri(0, 1, 5), geotest::Tri(0, 5, 4), geotest::Tri(3, 2, 6), geotest::Tri(3, 6, 7),
                   geotest::Tri(2, 0, 4), geotest::Tri(2, 4, 6), geotest::Tri(1, 3, 7), geotest::Tri(1, 7, 5)};
  g.elements = {box};
  g.hasLinks = true;
  std::vector<std::pair<uint16_t, uint16_t>> words;
  for (size_t t = 0; t < box.triangles.size(); ++t) {
    const uint16_t id = t < 2 ? kDemoFloorTopMaterial : kDemoFloorSideMaterial;
    words.push_back({id, id});
  }
  g.links = {words};
  geotest::VertexBlock vb;
  vb.data.resize(g.points.size() * 4);
  std::memcpy(vb.data.data(), g.points.data(), vb.data.size());
  g.vertexBlock = vb;
  geotest::PartTable p;
  p.version = 6;
  p.ranges = {geotest::Range{36, 0, 0, 0}};
  geotest::Chunk c;
  for (const geotest::Triangle& t : box.triangles)
    for (uint16_t x : t.points) c.indices.push_back(x);
  p.chunks = {c};
  g.partTable = p;
  g.declaration = 0x1;
  g.vertexFormat = 0x1;
  for (uint16_t i = 0; i < 8; ++i) g.remap.push_back(i);
  g.boundsHalf[0] = g.boundsHalf[1] = 5;
  g.boundsHalf[2] = kDemoFloorTop;
  return g;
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
