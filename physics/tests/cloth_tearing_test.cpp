// Tearing of grid and mesh cloths, the blown-up guard and the edge sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloth/clothobject.h"
#include "cloth/clothsingletons.h"
#include "cloth/clothsolver.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

class ClothTearingTest : public LibraryTest {
 protected:
  void TearDown() override {
    delete cloth;
    LibraryTest::TearDown();
  }
  static ClothDescription TearDescription() {
    ClothDescription d;
    d.flags.slot[ClothFeatureFlags::kKind0] = 1;
    d.flags.slot[ClothFeatureFlags::kKind1] = 1;
    d.flags.slot[ClothFeatureFlags::kTearing] = 1;
    d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
    d.settings.SetFromFlags(d.flags, 0);
    d.settings.tearFactor = 2.0f;
    d.settings.positionLimit = 10.0f;
    return d;
  }
  // Rest length 1 for every constraint of kinds 0 and 1 (byte 100).
  static void UnitRestLengths(ClothConstraintSet& set) {
    for (uint32_t kind = 0; kind < 2; ++kind) {
      QuantizedArray& q = set.groups[kind];
      q.scale = 0.01f;
      q.offset = 0.0f;
      q.magic = 1e9f;
      for (uint32_t i = 0; i < q.ByteCount(); ++i) q.values[i] = 100;
    }
  }
  ClothObject* cloth = nullptr;
};

TEST_F(ClothTearingTest, GridConstraintsTearAtTheFactorAndTakeTheirTriangles) {
  auto* grid = GridClothObject::Create(8, 3, TearDescription(), false, false, nullptr, 0);
  ASSERT_NE(grid, nullptr);
  cloth = grid;
  ASSERT_NE(grid->tear, nullptr);
  ASSERT_EQ(grid->tear->triangleFlags.count, 7u * 2u * 2u);
  ClothConstraintSet& set = grid->GetTopology();
  UnitRestLengths(set);
  // Particles on a unit grid, except particle (1, 1) pulled to x = 3 (its
  // horizontal pair with (2, 1) shrinks, the one from (0, 1) stretches to
  // 3) and (6, 0) moved so that its pair with (5, 0) is 1.99 long.
  for (uint32_t i = 0; i < 24; ++i)
    grid->positions.data[i] = PhysVector4::Make(static_cast<float>(i % 8), static_cast<float>(i / 8), 0, 1);
  grid->positions.data[9] = PhysVector4::Make(3.0f, 1.0f, 0, 1);
  grid->positions.data[6] = PhysVector4::Make(6.99f, 0.0f, 0, 1);
  grid->boundsDirty = 1;
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(grid));
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(grid->tear->changed, 1);
  const uint8_t* h = set.groups[0].values;
  EXPECT_EQ(h[2 * 8], 255) << "(0, 1)-(1, 1) is 3 long: torn";
  EXPECT_NE(h[2 * 5], 255) << "(5, 0)-(6, 0) at 1.99 stays";
  // The second triangle of cell (0, 0) and the first of cell (0, 1) lie on
  // the torn edge.
  const uint8_t* t = grid->tear->triangleFlags.bytes;
  const uint32_t stride = 14;
  EXPECT_EQ(t[2 * 0 + stride * 0 + 1], 1);
  EXPECT_EQ(t[2 * 0 + stride * 1 + 0], 1);
  EXPECT_EQ(t[2 * 3 + stride * 1 + 0], 0) << "far cells stay";
  // A cell with a torn triangle loses its first diagonal.
  EXPECT_EQ(set.groups[1].values[2 * 8], 255);
  // Nothing more to tear: nothing changes and the changed byte clears.
  std::vector<uint8_t> before(set.groups[0].values, set.groups[0].values + set.groups[0].ByteCount());
  grid->positions.data[9] = PhysVector4::Make(1.0f, 1.0f, 0, 1);
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(grid->tear->changed, 0);
  EXPECT_EQ(std::vector<uint8_t>(set.groups[0].values, set.groups[0].values + set.groups[0].ByteCount()), before);
  // Exactly the factor tears (the test is <=).
  grid->positions.data[6] = PhysVector4::Make(7.0f, 0.0f, 0, 1);
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(h[2 * 5], 255);
  EXPECT_EQ(grid->tear->changed, 1);
}

TEST_F(ClothTearingTest, ABlownUpCloth) {
  auto* grid = GridClothObject::Create(8, 2, TearDescription(), false, false, nullptr, 0);
  ASSERT_NE(grid, nullptr);
  cloth = grid;
  UnitRestLengths(grid->GetTopology());
  for (uint32_t i = 0; i < 16; ++i)
    grid->positions.data[i] = PhysVector4::Make(static_cast<float>(i % 8) * 0.1f, static_cast<float>(i / 8) * 0.1f, 0, 1);
  grid->positions.data[3] = PhysVector4::Make(10.0f, 0, 0, 1);          // at the limit: parked
  grid->positions.data[12] = PhysVector4::Make(9.99f, 0.1f, 0, 1);      // inside: kept
  grid->positions.data[13] = PhysVector4::Make(NAN, 0.1f, 0, 1);        // not a number: parked
  grid->boundsDirty = 1;
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(grid));
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(grid->tear->changed, 1);
  for (uint32_t p : {3u, 13u}) {
    EXPECT_EQ(grid->positions.data[p].X(), 0.0f) << p;
    EXPECT_EQ(grid->positions.data[p].W(), -1.0f) << p;
    EXPECT_EQ(grid->tear->particleFlags.bytes[p], 1) << p;
  }
  EXPECT_EQ(grid->positions.data[12].X(), 9.99f);
  EXPECT_EQ(grid->tear->particleFlags.bytes[12], 0);
  const uint8_t* h = grid->GetTopology().groups[0].values;
  EXPECT_EQ(h[2 * 2], 255) << "(2, 0)-(3, 0) has a parked particle";
  EXPECT_EQ(h[2 * 3], 255);
  EXPECT_EQ(h[2 * 3 + 1], 255);
}

// A unit square of two triangles (0, 1, 2) and (1, 3, 2); kind 0 on the
// five edges, kind 1 across the diagonal (0, 3).
TEST_F(ClothTearingTest, MeshTearingFollowsTheEdges) {
  auto make = [this]() {
    ClothDescription d = TearDescription();
    auto* mesh = MeshClothObject::Create(4, 2, 5, 1, 0, d, nullptr, 0);
    EXPECT_NE(mesh, nullptr);
    const uint16_t tris[6] = {0, 1, 2, 1, 3, 2};
    std::copy(tris, tris + 6, mesh->triangles);
    ClothConstraintSet& set = mesh->GetTopology();
    const ClothPair edges[5] = {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}};
    std::copy(edges, edges + 5, set.lists[0].pairs);
    set.lists[1].pairs[0] = {0, 3};
    UnitRestLengths(set);
    set.groups[0].values[2] = 142;  // the diagonal (1, 2) is sqrt 2 long
    set.groups[1].values[0] = 142;
    const float xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (uint32_t i = 0; i < 4; ++i) mesh->positions.data[i] = PhysVector4::Make(xy[i][0], xy[i][1], 0, 1);
    // The stored pair map: across the diagonal (1, 2) lie 0 and 3, and the
    // other way round.
    mesh->tear->edges.Insert(1 << 16 | 2, 0 << 16 | 3);
    mesh->tear->edges.Insert(0 << 16 | 3, 1 << 16 | 2);
    delete cloth;
    cloth = mesh;
    return mesh;
  };
  {
    MeshClothObject* mesh = make();
    // Pull particle 1 away along x: only (0, 1) stretches to 2.
    mesh->positions.data[1] = PhysVector4::Make(2.0f, 0, 0, 1);
    MeshClothSolver solver;
    ASSERT_TRUE(solver.Attach(mesh));
    ASSERT_TRUE(solver.Tear());
    const uint8_t* k0 = mesh->GetTopology().groups[0].values;
    EXPECT_EQ(k0[0], 255);
    EXPECT_NE(k0[1], 255);
    EXPECT_NE(k0[2], 255) << "the diagonal has one torn triangle on it";
    EXPECT_EQ(mesh->tear->triangleFlags.bytes[0], 1);
    EXPECT_EQ(mesh->tear->triangleFlags.bytes[1], 0);
    EXPECT_EQ(mesh->tear->changed, 1);
    EXPECT_EQ(g_edgeHashSetPool->BusyCount(), 0u) << "the edge set went back";
  }
  {
    MeshClothObject* mesh = make();
    // Stretch the diagonal (1, 2): both triangles hold it, so both tear,
    // it becomes an edge of two torn triangles and the kind 1 constraint
    // across it goes too.
    mesh->positions.data[2] = PhysVector4::Make(-1.5f, 1.5f, 0, 1);
    MeshClothSolver solver;
    ASSERT_TRUE(solver.Attach(mesh));
    ASSERT_TRUE(solver.Tear());
    EXPECT_EQ(mesh->GetTopology().groups[0].values[2], 255);
    EXPECT_EQ(mesh->tear->triangleFlags.bytes[0], 1);
    EXPECT_EQ(mesh->tear->triangleFlags.bytes[1], 1);
    EXPECT_EQ(mesh->GetTopology().groups[1].values[0], 255);
  }
  {
    // Nothing stretched: the changed byte clears and nothing moves.
    MeshClothObject* mesh = make();
    mesh->tear->changed = 1;
    MeshClothSolver solver;
    ASSERT_TRUE(solver.Attach(mesh));
    ASSERT_TRUE(solver.Tear());
    EXPECT_EQ(mesh->tear->changed, 0);
    EXPECT_EQ(mesh->tear->triangleFlags.bytes[0], 0);
  }
}

TEST_F(ClothTearingTest, EdgeSetsGrowAndClear) {
  EdgeHashSet* set = g_edgeHashSetPool->Acquire();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Capacity(), 256u);
  for (uint32_t i = 0; i < 257; ++i) ASSERT_TRUE(set->Insert(i << 16 | (i + 1), i & 1));
  EXPECT_EQ(set->Capacity(), 512u);
  for (uint32_t i = 0; i < 257; ++i) {
    const int32_t at = set->Find(i << 16 | (i + 1));
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(set->ValueAt(static_cast<uint32_t>(at)), i & 1);
  }
  EXPECT_EQ(set->Find(5 << 16 | 7), -1);
  set->Clear();
  for (uint32_t i = 0; i < 257; ++i) EXPECT_EQ(set->Find(i << 16 | (i + 1)), -1);
  g_edgeHashSetPool->Release(set);
}

TEST_F(ClothTearingTest, WrappingGridsTearTheirOwnTriangles) {
  // Wrapping in x: 8 cells per row, 16 triangle bytes per row of cells.
  auto* grid = GridClothObject::Create(8, 3, TearDescription(), true, false, nullptr, 0);
  ASSERT_NE(grid, nullptr);
  cloth = grid;
  ASSERT_EQ(grid->tear->triangleFlags.count, 8u * 2u * 2u);
  UnitRestLengths(grid->GetTopology());
  // A ring of radius 8 / (2 pi) puts neighbours 1 apart (chords a little
  // shorter); rows 1 apart in z.
  const float radius = 8.0f / (2.0f * 3.1415927f);
  for (uint32_t i = 0; i < 24; ++i) {
    const float a = 2.0f * 3.1415927f * static_cast<float>(i % 8) / 8.0f;
    grid->positions.data[i] = PhysVector4::Make(radius * std::cos(a), radius * std::sin(a), static_cast<float>(i / 8), 1);
  }
  // Particle (2, 1) pulled 3 away: its horizontal pair with (3, 1) tears.
  const PhysVector4 p = grid->positions.data[10];
  grid->positions.data[10] = PhysVector4::Make(p.X(), p.Y(), p.Z() + 3.0f, 1);
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(grid));
  ASSERT_TRUE(solver.Tear());
  ASSERT_EQ(grid->tear->changed, 1);
  // Every pair around (2, 1) tears, and with them both triangles of the
  // four cells around it: (1, 0), (2, 0), (1, 1), (2, 1), rows 16 bytes apart.
  const uint8_t* t = grid->tear->triangleFlags.bytes;
  std::vector<uint32_t> torn;
  for (uint32_t i = 0; i < 32; ++i) {
    if (t[i] != 0) torn.push_back(i);
  }
  EXPECT_EQ(torn, (std::vector<uint32_t>{2, 3, 4, 5, 18, 19, 20, 21}));
  // The seam cell (7, j) exists: tearing the pair (7, 0)-(0, 0) marks it.
  const PhysVector4 q = grid->positions.data[0];
  grid->positions.data[0] = PhysVector4::Make(q.X(), q.Y(), q.Z() - 3.0f, 1);
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(t[2 * 7 + 16 * 0 + 0], 1) << "the first triangle of the seam cell";
  // Torn constraints never tear again: a third run changes nothing.
  std::vector<uint8_t> bytes(grid->GetTopology().groups[0].values,
                             grid->GetTopology().groups[0].values + grid->GetTopology().groups[0].ByteCount());
  ASSERT_TRUE(solver.Tear());
  EXPECT_EQ(grid->tear->changed, 0);
  EXPECT_EQ(std::vector<uint8_t>(grid->GetTopology().groups[0].values,
                                 grid->GetTopology().groups[0].values + grid->GetTopology().groups[0].ByteCount()),
            bytes);
}

}  // namespace
