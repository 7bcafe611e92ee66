// Contact gathering: shapes swept between the character's two placements
// against the collision maps near it.
#include <gtest/gtest.h>

#include <cmath>

#include "dynfixture.h"
#include "world/worldmanager.h"
#include "zev/geometryquery.h"

namespace physics_int_test {
namespace {

using physics::DynReport;
using physics::ZDMShape;

TEST_F(DynWorldTest, ARestingSphereReportsItsOverlapAndEndShapesSweepNothing) {
  AddColmap([] {
    Mesh m;
    AddFloor(m, 10);
    return m;
  }());
  // Already 0.1 into the floor and moving 0.1 further down.
  Place({0, 0, 0.4f});
  MoveTo({0, 0, 0.3f});
  const uint32_t flags = Gather();
  EXPECT_TRUE(flags & physics::kGatherStartOverlap);
  ASSERT_GE(dyn->GetReportCount(), 1u);
  const DynReport& r = *dyn->GetReport(0);
  EXPECT_NEAR(r.mf_Travelled, -0.1f - 0.001f, 1e-5f);
  EXPECT_TRUE(r.mu32_Flags & DynReport::kStartOverlap);
  EXPECT_TRUE(r.mu32_Flags & DynReport::kGround);
  EXPECT_NEAR(r.m_ContactNormal.z, 1.0f, 1e-5f);
  // Pushed out along the normal to just above the floor.
  EXPECT_NEAR(r.m_Placement.m_Translation.z, 0.501f, 1e-4f);

  // An owner asleep (its sector not applied) still collides; one that is
  // not applied does not.
  Gao& ground = *colmaps[0].owner;
  ground.SetAwake(false);
  Gather();
  EXPECT_GE(dyn->GetReportCount(), 1u);
  ground.mu32_ControlFlags &= ~Gao::kCtrlApplied;
  Gather();
  EXPECT_EQ(dyn->GetReportCount(), 0u);
  ground.mu32_ControlFlags |= Gao::kCtrlApplied;

  // A first shape that ends the collision shapes: nothing is swept.
  dyn->GetShape(0)->mu8_Flags = ZDMShape::kEndOfCollision;
  Gather();
  EXPECT_EQ(dyn->GetReportCount(), 0u);
}

TEST_F(DynWorldTest, AnInitialPassFollowsOnlyColmapsThatMoved) {
  physics::Modifier_COB* floor = AddColmap([] {
    Mesh m;
    AddFloor(m, 10);
    return m;
  }());
  Gao& platform = *colmaps[0].owner;
  // Standing on it (the registry pairs the two).
  Place({0, 0, 0.5f});
  Gather(true);
  EXPECT_EQ(dyn->GetReportCount(), 0u);
  EXPECT_EQ(hero.GetOldMatrix().m_Translation, (mth::Vector3{0, 0, 0.5f}));
  // The platform moves by 0.0005 (ignored), then by 0.5 along x: the sweep
  // starts where that move carries the character.
  Transform moved = platform.GetGlobalMatrix();
  moved.m_Translation = {0.0005f, 0, 0};
  platform.SetGlobalMatrix(moved, true, true);
  Gather(true);
  EXPECT_EQ(hero.GetOldMatrix().m_Translation, (mth::Vector3{0, 0, 0.5f}));
  moved.m_Translation = {0.5f, 0, 0};
  platform.SetGlobalMatrix(moved, true, true);
  Gather(true);
  EXPECT_NEAR(hero.GetOldMatrix().m_Translation.x, 0.5f, 1e-6f);
  EXPECT_NE(floor, nullptr);
}

TEST_F(DynWorldTest, WallsAndGroundBySlope) {
  // A 45-degree slope rising along +x from x = 1, and a ceiling at z 2.
  AddColmap([] {
    Mesh m;
    m.Quad({1, -5, 0}, {6, -5, 5}, {6, 5, 5}, {1, 5, 0});
    m.Quad({-5, -5, 2}, {-5, 5, 2}, {0, 5, 2}, {0, -5, 2});  // facing down
    return m;
  }());
  // Into the slope along +x.
  const auto hitSlope = [&] {
    Place({1.5f, 0, 0.3f});
    MoveTo({2.5f, 0, 0.3f});
    Gather();
    return dyn->GetReportCount() ? dyn->GetReport(0) : nullptr;
  };
  dyn->mf_WallCosAngle = 0.9f;
  const DynReport* r = hitSlope();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mu32_Flags & 3u, DynReport::kWall);
  const float cosine = r->m_TriangleNormal.z;
  EXPECT_NEAR(cosine, std::sqrt(0.5f), 1e-5f);
  // Exactly at the wall cosine: ground (the wall test is strict).
  dyn->mf_WallCosAngle = cosine;
  r = hitSlope();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->mu32_Flags & 3u, DynReport::kGround);

  // A wall-only shape drops what would be ground and keeps the ceiling.
  dyn->GetShape(0)->mu8_Flags = ZDMShape::kWallOnly;
  dyn->mf_WallCosAngle = 0.5f;
  EXPECT_EQ(hitSlope(), nullptr);
  Place({-2, 0, 1.2f});
  MoveTo({-2, 0, 1.8f});
  Gather();
  ASSERT_GE(dyn->GetReportCount(), 1u);
  for (uint32_t i = 0; i < dyn->GetReportCount(); ++i) {
    EXPECT_EQ(dyn->GetReport(i)->mu32_Flags & 3u, DynReport::kWall);
    EXPECT_NEAR(dyn->GetReport(i)->m_TriangleNormal.z, -1.0f, 1e-5f);
  }
}

TEST_F(DynWorldTest, LowStepsAreSteppedOverUnlessTheMaximumStepIsZero) {
  // A step 0.2 high whose face looks towards -x at x = 1, its top beyond.
  AddColmap([] {
    Mesh m;
    const uint16_t a = m.Point({1, -5, 0}), b = m.Point({1, 5, 0}), c = m.Point({1, 5, 0.2f}), d = m.Point({1, -5, 0.2f});
    const uint16_t e = m.Point({4, 5, 0.2f}), f = m.Point({4, -5, 0.2f});
    m.triangles = {{a, b, c}, {a, c, d}, {d, c, e}, {d, e, f}};
    return m;
  }());
  const auto walls = [&] {
    Place({0.3f, 0, 0.5f});
    MoveTo({0.8f, 0, 0.5f});
    Gather();
    uint32_t n = 0;
    for (uint32_t i = 0; i < dyn->GetReportCount(); ++i) n += (dyn->GetReport(i)->mu32_Flags & DynReport::kWall) != 0;
    return n;
  };
  dyn->mf_MaxStep = 0.0f;
  EXPECT_GT(walls(), 0u);
  dyn->mf_MaxStep = 0.3f;
  EXPECT_EQ(walls(), 0u);
  // A step higher than the maximum stays a wall.
  dyn->mf_MaxStep = 0.1f;
  EXPECT_GT(walls(), 0u);
}

TEST_F(DynWorldTest, TrianglesFacingAwayAreTestedAndFlagged) {
  AddColmap([] {
    Mesh m;
    m.Quad({-5, -5, 0}, {-5, 5, 0}, {5, 5, 0}, {5, -5, 0});  // facing down
    return m;
  }());
  Place({0, 0, 1});
  MoveTo({0, 0, 0.2f});
  EXPECT_TRUE(Gather() & physics::kGatherFacingAway);
  EXPECT_GT(dyn->GetReportCount(), 0u);
}

TEST_F(DynWorldTest, CrossableMaterialsAreLookedUpOnlyWithAMask) {
  Mesh m;
  AddFloor(m, 10);
  m.material = 3;
  physics::Modifier_COB* floor = AddColmap(m);
  floor->mp_GameMaterials = Library({{.id = 3, .crossable = 0x4}});
  const auto hits = [&] {
    Place({0, 0, 1});
    MoveTo({0, 0, 0.2f});
    Gather();
    return dyn->GetReportCount();
  };
  EXPECT_GT(hits(), 0u);
  EXPECT_EQ(dyn->GetMaterialLookups(), 0u);
  EXPECT_EQ(dyn->GetReport(0)->mp_GameMaterial->crossable, 0x4u);
  dyn->mu32_CrossableMask = 0x1;
  EXPECT_GT(hits(), 0u);
  EXPECT_GT(dyn->GetMaterialLookups(), 0u);
  dyn->mu32_CrossableMask = 0x4;
  EXPECT_EQ(hits(), 0u);
  // A colmap sharing a bit with the mask is passed through whole.
  dyn->mu32_CrossableMask = 0x10;
  floor->mu32_CrossableMask = 0x30;
  EXPECT_EQ(hits(), 0u);
}

TEST_F(DynWorldTest, TheCellTreeFindsWhatEveryTriangleFinds) {
  // A 12 x 12 grid (169 points), with and without its cell tree.
  Mesh grid;
  for (int y = 0; y <= 12; ++y)
    for (int x = 0; x <= 12; ++x) grid.Point({x - 6.0f, y - 6.0f, 0.05f * ((x * 7 + y * 3) % 5)});
  for (uint16_t y = 0; y < 12; ++y)
    for (uint16_t x = 0; x < 12; ++x) {
      const uint16_t a = y * 13 + x;
      grid.triangles.push_back({a, uint16_t(a + 1), uint16_t(a + 14)});
      grid.triangles.push_back({a, uint16_t(a + 14), uint16_t(a + 13)});
    }
  std::vector<std::pair<float, uint32_t>> found[2];
  for (int withTree = 0; withTree < 2; ++withTree) {
    physics::Modifier_COB* colmap = AddColmap(grid, withTree == 1);
    ASSERT_EQ(zev::GeometryQuery::CellCount(*colmap->mp_Geometry) > 1, withTree == 1);
    for (float x : {-4.2f, 0.3f, 3.7f}) {
      Place({x, 1.1f, 1.5f});
      MoveTo({x + 0.4f, 0.9f, -0.2f});
      Gather();
      for (uint32_t i = 0; i < dyn->GetReportCount(); ++i)
        found[withTree].push_back({dyn->GetReport(i)->mf_Travelled, dyn->GetReport(i)->mu32_Triangle});
    }
    colmap->Unregister(true);
    colmaps.clear();
  }
  EXPECT_FALSE(found[0].empty());
  std::sort(found[0].begin(), found[0].end());
  std::sort(found[1].begin(), found[1].end());
  EXPECT_EQ(found[0], found[1]);
  EXPECT_GE(dyn->GetScratchBits(), 288u);
}

}  // namespace
}  // namespace physics_int_test

namespace physics_int_test {
namespace {

// A contact pass first brings the placement of objects moved since the
// last flush up to date: the queue is empty after it.
TEST_F(DynWorldTest, AContactPassFlushesTheObjectsQueuedSinceTheLastFlush) {
  AddColmap([] {
    Mesh m;
    AddFloor(m, 10);
    return m;
  }());
  WorldManager worlds;
  ASSERT_EQ(WorldManager::Get(), &worlds);
  Gao& platform = *colmaps[0].owner;
  // Moved before there was a world to queue them: start from a flushed
  // state.
  platform.mu32_MovedFlags = hero.mu32_MovedFlags = 0;
  Transform moved = platform.GetGlobalMatrix();
  moved.m_Translation = {0.25f, 0, 0};
  platform.SetGlobalMatrix(moved, true, true);
  ASSERT_NE(platform.mu32_MovedFlags, 0u) << "queued by the move";
  Place({0, 0, 0.5f});
  Gather();
  EXPECT_EQ(platform.mu32_MovedFlags, 0u);
  EXPECT_EQ(hero.mu32_MovedFlags, 0u);
}

}  // namespace
}  // namespace physics_int_test
