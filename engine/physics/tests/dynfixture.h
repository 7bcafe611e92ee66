#pragma once
// Dynamics tests: collision maps over meshes made in memory (a floor, a
// 45-degree wall, a step, a ceiling, a triangle facing down), registered
// in the spatial registry, and a character with one sphere stepped at a
// fixed step of 1/60 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "colmapfixture.h"
#include "enginephysics/modifier_dyn.h"
#include "kernel/time/timer.h"

namespace physics_int_test {

struct Mesh {
  std::vector<mth::Vector3> points;
  std::vector<std::array<uint16_t, 3>> triangles;
  uint16_t material = 0;  // the game and sound material of every triangle

  uint16_t Point(mth::Vector3 p) {
    points.push_back(p);
    return static_cast<uint16_t>(points.size() - 1);
  }
  // Two triangles a b c, a c d (counter-clockwise seen from the front).
  void Quad(mth::Vector3 a, mth::Vector3 b, mth::Vector3 c, mth::Vector3 d) {
    const uint16_t i = Point(a), j = Point(b), k = Point(c), l = Point(d);
    triangles.push_back({i, j, k});
    triangles.push_back({i, k, l});
  }
  void Triangle(mth::Vector3 a, mth::Vector3 b, mth::Vector3 c) {
    const uint16_t i = Point(a), j = Point(b), k = Point(c);
    triangles.push_back({i, j, k});
  }
};

// A floor at height z over [-h, h]^2, facing up.
inline void AddFloor(Mesh& m, float h, float z = 0.0f) { m.Quad({-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}); }

inline Zev_geometric* MakeGeometry(const Mesh& m, bool tree = false) {
  std::vector<uint16_t> indices, words;
  for (const std::array<uint16_t, 3>& t : m.triangles) {
    indices.insert(indices.end(), t.begin(), t.end());
    words.push_back(m.material);
    words.push_back(m.material);
  }
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = static_cast<uint32_t>(m.triangles.size());
  element.mp_Points = indices.data();
  element.mp_SurfaceWords = words.data();
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = m.points.data();
  desc.mu32_PointCount = static_cast<uint32_t>(m.points.size());
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  desc.mu32_Flags = zev::CollisionGeometryDesc::kBounds | (tree ? zev::CollisionGeometryDesc::kTriangleTree : 0);
  Zev_geometric* g = zev::GeometryQuery::CreateCollisionGeometry(desc);
  EXPECT_NE(g, nullptr);
  return g;
}

class DynWorldTest : public ColmapTest {
 protected:
  // The step each frame hands to the character.
  static constexpr float kFrameStep = 1.0f / 60.0f;
  void SetUp() override {
    ColmapTest::SetUp();
    hero.SetKeepOldMatrix(true);
    dyn = static_cast<physics::Modifier_DYN*>(physics::Modifier_DYN().Create(&hero, nullptr));
    ASSERT_NE(dyn, nullptr);
    dyn->AddShape(physics::ZDMShape::kSphere, false);
    dyn->GetShape(0)->Radius() = 0.5f;
    dyn->RefreshBounds();
  }
  void TearDown() override {
    dyn->Unregister(true);
    for (auto& c : colmaps) c.colmap->Unregister(true);
    colmaps.clear();
    ColmapTest::TearDown();
  }
  struct Placed {
    std::unique_ptr<Gao> owner;
    physics::Modifier_COB* colmap;
  };
  // A colmap over the mesh, its owner at the origin (keeping its previous
  // transform, as moving platforms do).
  physics::Modifier_COB* AddColmap(const Mesh& m, bool tree = false) {
    auto owner = std::make_unique<Gao>();
    owner->SetKeepOldMatrix(true);
    auto* colmap = static_cast<physics::Modifier_COB*>(physics::Modifier_COB().Create(owner.get(), nullptr));
    colmap->mp_Geometry = MakeGeometry(m, tree);
    colmap->RefreshRegistryBounds();
    colmaps.push_back({std::move(owner), colmap});
    return colmap;
  }
  void Place(const mth::Vector3& p) {
    Transform t = hero.GetGlobalMatrix();
    t.m_Translation = p;
    hero.SetGlobalMatrix(t, true, true);
    hero.SetOldMatrix(hero.GetGlobalMatrix());
  }
  // Moves the character from where it is now to p (the sweep's move).
  void MoveTo(const mth::Vector3& p) {
    hero.SetOldMatrix(hero.GetGlobalMatrix());
    Transform t = hero.GetGlobalMatrix();
    t.m_Translation = p;
    hero.SetGlobalMatrix(t, true, true);
  }
  // One frame: the world keeps the last placement as the previous one.
  void Step() {
    hero.SetOldMatrix(hero.GetGlobalMatrix());
    for (auto& c : colmaps) c.owner->SetOldMatrix(c.owner->GetGlobalMatrix());
    dyn->Apply(kFrameStep);
  }
  mth::Vector3 At() { return hero.GetGlobalMatrix().m_Translation; }
  // A fresh pass of the move; initial passes only follow moving colmaps.
  uint32_t Gather(bool initial = false) {
    uint32_t flags = 0;
    dyn->ClearReports();
    dyn->GatherContacts(initial, 0, flags);
    return flags;
  }

  Gao hero;
  physics::Modifier_DYN* dyn = nullptr;
  std::vector<Placed> colmaps;
};

}  // namespace physics_int_test
