// Cloth particles against the triangles of collision meshes and of other
// cloths, through the projection and through the solver's pass with its
// recorded pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cloth/clothcollision.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "cloth/clothtrianglecollision.h"
#include "cloth/collisionmesh.h"
#include "cloth_fixture.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using cloth_test::ClothColliderFrame;
using physics_test::LibraryTest;

using ClothTriangleTest = LibraryTest;

// The rsqrt and rcp estimates (about 12 bits) put projected positions
// within this of the exact ones.
constexpr float kTriangleEstimateTolerance = 2e-3f;

ClothDescription TriangleTestDescription(float thickness) {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kCollision0] = 1;  // particle tree
  d.flags.slot[ClothFeatureFlags::kTriangleTree] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  // The settings are derived from the flag slots, so the slots have to be filled first; the
  // thickness comes last so that this call can't replace it.
  d.settings.SetFromFlags(d.flags, 0);
  d.settings.thickness = thickness;
  return d;
}

// A grid cloth lying flat at height z with unit spacing, shifted by (dx, dy).
GridClothObject* TriangleTestFlatGrid(uint32_t w, uint32_t h, float z, float dx, float dy, float thickness) {
  GridClothObject* cloth = GridClothObject::Create(w, h, TriangleTestDescription(thickness), false, false, nullptr, 0);
  if (cloth == nullptr) return nullptr;
  for (uint32_t i = 0; i < w * h; ++i) {
    // Row by row: with w = 8, particle 10 sits in column 2 of row 1. The fourth lane of 0 lets the
    // particles take part in collisions.
    cloth->positions.data[i] =
        PhysVector4::Make(dx + static_cast<float>(i % w), dy + static_cast<float>(i / w), z, 0);
    // Equal to the current position, so that a cloth starts with no motion; tests overwrite this
    // where the side a particle came from matters.
    cloth->previousPositions.data[i] = cloth->positions.data[i];
  }
  // The positions were written straight into the array, so both flags are raised by hand. The
  // caller owns the cloth and deletes it.
  cloth->boundsDirty = 1;
  cloth->triangleTreeDirty = 1;
  return cloth;
}

// Two squares (0..1 x 0..1) stacked at heights 0 and 0.02.
CollisionMesh* TriangleTestStackedSquares() {
  CollisionMesh* mesh = CollisionMesh::Create(8, 4, false);
  if (mesh == nullptr) return nullptr;
  for (uint32_t layer = 0; layer < 2; ++layer) {
    const float z = 0.02f * static_cast<float>(layer);
    PhysVector4* v = mesh->Vertices() + 4 * layer;
    v[0] = PhysVector4::Make(0, 0, z, 0);
    v[1] = PhysVector4::Make(1, 0, z, 0);
    v[2] = PhysVector4::Make(0, 1, z, 0);
    v[3] = PhysVector4::Make(1, 1, z, 0);
    const uint16_t b = static_cast<uint16_t>(4 * layer);
    // Both triangles run counter-clockwise seen from above, so their normals point to +z. The
    // upper layer adds 4 to each index: 4, 5, 6 and 5, 7, 6.
    const uint16_t t[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                           static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 2)};
    std::memcpy(mesh->Triangles() + 6 * layer, t, sizeof t);
  }
  // Comes after both layers are written, since the tree is built from the vertices and triangles.
  mesh->RefreshTree();
  return mesh;
}

TEST_F(ClothTriangleTest, ProjectionKeepsTheThicknessOnThePreviousSide) {
  const PhysVector4 v0 = PhysVector4::Make(0, 0, 0, 0), v1 = PhysVector4::Make(1, 0, 0, 0),
                    v2 = PhysVector4::Make(0, 1, 0, 0);
  struct Case {
    const char* what;
    float previousZ, z, x, t, w;
    bool moves;
    float endZ;
  };
  // The triangle lies in z = 0, and the side is taken from previousZ. From below, z = 0.05 has
  // crossed by less than the thickness of 0.1 and goes back to -0.1; from above, -0.15 has crossed
  // by more and stays. The x value serves as y too, so 0.2 falls inside (0.2 + 0.2 < 1) and 0.9
  // outside.
  const Case cases[] = {
      {"from above, inside the thickness", 0.5f, 0.05f, 0.2f, 0.1f, 0.0f, true, 0.1f},
      {"from below", -0.5f, 0.05f, 0.2f, 0.1f, 0.0f, true, -0.1f},
      {"on the plane before and now: the normal's side", 0.0f, 0.0f, 0.2f, 0.1f, 0.0f, true, 0.1f},
      {"crossed by more than the thickness", 0.5f, -0.15f, 0.2f, 0.1f, 0.0f, false, -0.15f},
      {"thickness 0", 0.0f, 0.0f, 0.2f, 0.0f, 0.0f, false, 0.0f},
      {"beside the triangle", 0.5f, 0.05f, 0.9f, 0.1f, 0.0f, false, 0.05f},
      {"fixed", 0.5f, 0.05f, 0.2f, 0.1f, -1.0f, false, 0.05f},
  };
  for (const Case& c : cases) {
    PhysVector4 p = PhysVector4::Make(c.x, c.x, c.z, c.w);
    const PhysVector4 before = p;
    const PhysVector4 p0 = PhysVector4::Make(c.x, c.x, c.previousZ, c.w);
    EXPECT_EQ(ProjectParticleOnTriangle(p, p0, v0, v1, v2, v0, c.t), c.moves) << c.what;
    if (c.moves) {
      EXPECT_NEAR(p.Z(), c.endZ, kTriangleEstimateTolerance) << c.what;
      EXPECT_NEAR(p.X(), c.x, 1e-6f) << c.what;
      EXPECT_EQ(p.W(), c.w) << c.what;
    } else {
      // Compared byte by byte: a refused particle must come back with its exact bits, not with a
      // slightly rounded value.
      EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << c.what;
    }
  }
  // A degenerate triangle never corrects (and never writes NaN).
  PhysVector4 p = PhysVector4::Make(0.2f, 0.2f, 0.0f, 0.0f);
  EXPECT_FALSE(ProjectParticleOnTriangle(p, p, v0, v1, v1, v0, 0.1f));
  EXPECT_EQ(p.Z(), 0.0f);
}

TEST_F(ClothTriangleTest, GridClothsCorrectOnceMeshClothsByEveryTriangle) {
  CollisionMesh* mesh = TriangleTestStackedSquares();
  ASSERT_NE(mesh, nullptr);
  ClothCollider collider = {};
  collider.type = kClothColliderMesh;
  ClothColliderFrame(collider.current, 0, 0, 0);
  ClothColliderFrame(collider.previous, 0, 0, 0);
  collider.mesh = mesh;
  // The height 0.03 is within the thickness of 0.1 of both squares, at 0 and 0.02, and the
  // previous height of 0.5 puts the particle above them.
  const PhysVector4 near = PhysVector4::Make(0.2f, 0.2f, 0.03f, 0);
  const PhysVector4 above = PhysVector4::Make(0.2f, 0.2f, 0.5f, 0);
  // Grid cloth: the particle meets both squares in one leaf pair and the
  // first one alone corrects it (to 0.1 above z = 0).
  GridClothObject* grid = TriangleTestFlatGrid(8, 8, 5.0f, 0, 0, 0.1f);
  ASSERT_NE(grid, nullptr);
  grid->positions.data[0] = near;
  grid->previousPositions.data[0] = above;
  // A particle with a positive weight never passes the four-lane box tests.
  grid->positions.data[1] = PhysVector4::Make(0.7f, 0.2f, 0.03f, 1.0f);
  grid->previousPositions.data[1] = PhysVector4::Make(0.7f, 0.2f, 0.5f, 1.0f);
  GridClothSolver gridSolver;
  ASSERT_TRUE(gridSolver.Attach(grid));
  ASSERT_TRUE(gridSolver.Collide(&collider, 1, kCollidePrimitives));
  EXPECT_EQ(grid->positions.data[0].Z(), 0.03f) << "meshes need their flag";
  ASSERT_TRUE(gridSolver.Collide(&collider, 1, kCollideMeshes));
  // 0.1 is the lower square plus the thickness; the upper one would have given 0.12.
  EXPECT_NEAR(grid->positions.data[0].Z(), 0.1f, kTriangleEstimateTolerance);
  EXPECT_EQ(grid->positions.data[1].Z(), 0.03f) << "weighted";
  EXPECT_EQ(grid->positions.data[9].Z(), 5.0f);
  EXPECT_FALSE(gridSolver.CollisionPass().MeshPairsRecorded()) << "grid cloths replay nothing";
  // Mesh cloth: every overlapping triangle projects, the upper square last.
  ClothDescription d = TriangleTestDescription(0.1f);
  MeshClothObject* cloth = MeshClothObject::Create(4, 1, 0, 0, 0, d, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  const uint16_t tri[3] = {1, 2, 3};
  std::memcpy(cloth->triangles, tri, sizeof tri);
  for (uint32_t i = 0; i < 4; ++i) {
    cloth->positions.data[i] = PhysVector4::Make(5.0f + static_cast<float>(i), 5, 5, 0);
    cloth->previousPositions.data[i] = cloth->positions.data[i];
  }
  cloth->positions.data[0] = near;
  cloth->previousPositions.data[0] = above;
  MeshClothSolver meshSolver;
  ASSERT_TRUE(meshSolver.Attach(cloth));
  ASSERT_TRUE(meshSolver.Collide(&collider, 1, kCollideMeshes));
  // The lower square lifts the particle to 0.1, then the upper one, now 0.08 below it, lifts it to
  // 0.02 + 0.1 = 0.12.
  EXPECT_NEAR(cloth->positions.data[0].Z(), 0.12f, kTriangleEstimateTolerance);
  EXPECT_TRUE(meshSolver.CollisionPass().MeshPairsRecorded());
  const uint32_t recorded = meshSolver.CollisionPass().MeshPairCount();
  // One triangle in each square holds the point. The box of the other triangle spans it as well,
  // so more pairs may be recorded, and the test asks only for a lower bound.
  EXPECT_GE(recorded, 2u);

  // Later passes replay the recorded pairs against the mesh where it is
  // now (0.5 higher), without a tree walk: particle 1, which only now
  // comes near, is not found until the pairs are recorded again.
  ClothColliderFrame(collider.current, 0, 0, 0.5f);
  cloth->positions.data[0] = PhysVector4::Make(0.2f, 0.2f, 0.55f, 0);
  cloth->previousPositions.data[0] = PhysVector4::Make(0.2f, 0.2f, 1.0f, 0);
  cloth->positions.data[1] = PhysVector4::Make(0.7f, 0.2f, 0.55f, 0);
  cloth->previousPositions.data[1] = PhysVector4::Make(0.7f, 0.2f, 1.0f, 0);
  ASSERT_TRUE(meshSolver.Collide(&collider, 1, kCollideMeshes));
  // The squares now stand at 0.5 and 0.52, so the recorded pairs push particle 0 to 0.52 + 0.1 =
  // 0.62.
  EXPECT_NEAR(cloth->positions.data[0].Z(), 0.62f, kTriangleEstimateTolerance);
  EXPECT_EQ(cloth->positions.data[1].Z(), 0.55f);
  EXPECT_EQ(meshSolver.CollisionPass().MeshPairCount(), recorded);
  // Detaching drops the record, so the first mesh pass after the new attach walks the tree again
  // and finds particle 1 where it is now.
  meshSolver.Detach();
  EXPECT_FALSE(meshSolver.CollisionPass().MeshPairsRecorded());
  ASSERT_TRUE(meshSolver.Attach(cloth));
  ASSERT_TRUE(meshSolver.Collide(&collider, 1, kCollideMeshes));
  EXPECT_NEAR(cloth->positions.data[1].Z(), 0.62f, kTriangleEstimateTolerance) << "recorded again after a new attach";
  // The solvers let go before the cloths they work on are deleted, and the mesh outlives the last
  // Collide that reads it through the collider.
  meshSolver.Detach();
  gridSolver.Detach();
  delete cloth;
  delete grid;
  delete mesh;
}

TEST_F(ClothTriangleTest, ClothsCollideFromTheSmallerOrderByteOnly) {
  struct Case {
    uint8_t orderA, orderB;
    bool aMoves, bMoves;
  };
  const Case cases[] = {{10, 20, true, false}, {20, 10, false, true}, {20, 20, false, false}};
  for (const Case& c : cases) {
    // A lies in z = 0 over the triangles of B (z = 0.05), having come from
    // below; B's particles lie over A's triangles, having come from above.
    GridClothObject* a = TriangleTestFlatGrid(8, 8, 0.0f, 0.5f, 0.25f, 0.1f);
    GridClothObject* b = TriangleTestFlatGrid(8, 8, 0.05f, 0.0f, 0.0f, 0.1f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (uint32_t i = 0; i < 64; ++i) {
      a->previousPositions.data[i] = PhysVector4::Add(a->positions.data[i], PhysVector4::Make(0, 0, -0.5f, 0));
      b->previousPositions.data[i] = PhysVector4::Add(b->positions.data[i], PhysVector4::Make(0, 0, 0.5f, 0));
    }
    a->settings.collisionOrder = c.orderA;
    b->settings.collisionOrder = c.orderB;
    const std::vector<PhysVector4> a0(a->positions.data, a->positions.data + 64);
    const std::vector<PhysVector4> b0(b->positions.data, b->positions.data + 64);
    // Each cloth is wrapped as a collider for the other's solver, with current and previous frames
    // alike so that the only motion is that of the particles.
    ClothCollider withB = {}, withA = {};
    withB.type = withA.type = kClothColliderCloth;
    ClothColliderFrame(withB.current, 0, 0, 0);
    ClothColliderFrame(withB.previous, 0, 0, 0);
    std::memcpy(withA.current, withB.current, sizeof withA.current);
    std::memcpy(withA.previous, withB.previous, sizeof withA.previous);
    withB.cloth = b;
    withA.cloth = a;
    GridClothSolver sa, sb;
    ASSERT_TRUE(sa.Attach(a));
    ASSERT_TRUE(sb.Attach(b));
    ASSERT_TRUE(sa.Collide(&withB, 1, kCollideCloths));
    // B runs after A may have moved, but at most one of them moves in each case, so the heights
    // expected below still refer to the other's starting height.
    ASSERT_TRUE(sb.Collide(&withA, 1, kCollideCloths));
    int movedA = 0, movedB = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      if (std::memcmp(&a0[i], &a->positions.data[i], sizeof(PhysVector4)) != 0) {
        ++movedA;
        // B stays at 0.05 and A came from below: 0.05 - 0.1 = -0.05.
        EXPECT_NEAR(a->positions.data[i].Z(), -0.05f, kTriangleEstimateTolerance) << "below B by the thickness";
      }
      if (std::memcmp(&b0[i], &b->positions.data[i], sizeof(PhysVector4)) != 0) {
        ++movedB;
        EXPECT_NEAR(b->positions.data[i].Z(), 0.1f, kTriangleEstimateTolerance) << "above A by the thickness";
      }
    }
    EXPECT_EQ(movedA > 0, c.aMoves) << int(c.orderA) << " against " << int(c.orderB);
    EXPECT_EQ(movedB > 0, c.bMoves) << int(c.orderA) << " against " << int(c.orderB);
    if (c.aMoves) {
      // A's particles start at (0.5, 0.25) and B covers 0..7 in x and y, so 7 x 7 = 49 of the 64
      // lie over it; asking for 40 leaves some slack.
      EXPECT_GE(movedA, 40) << "every particle over a triangle of B";
    }
    sa.Detach();
    sb.Detach();
    delete a;
    delete b;
  }
}

}  // namespace
