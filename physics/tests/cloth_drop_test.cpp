// A cloth dropped on a sphere, a box and a bowl-shaped collision mesh of
// 2,048 triangles comes to rest on each, never sinking into it by more
// than its thickness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "cloth/clothcollision.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "cloth/collisionmesh.h"
#include "cloth_fixture.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using cloth_test::ClothColliderFrame;
using physics_test::LibraryTest;

using ClothDropTest = LibraryTest;

constexpr uint32_t kDropSide = 24;
constexpr float kDropSpacing = 0.08f;
constexpr float kDropThickness = 0.03f;

// A flat sheet centred over the origin at height z, free particles of
// weight 0, rest lengths of its spacing and diagonals.
GridClothObject* DropSheet(float z) {
  // Returns null when Create fails; otherwise the caller owns the sheet.
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kKind1] = 1;
  d.flags.slot[ClothFeatureFlags::kCollision0] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  // Comes before the three settings below, so that their values stand whatever it writes.
  d.settings.SetFromFlags(d.flags, 0);
  d.settings.thickness = kDropThickness;
  d.settings.friction = 0.3f;
  d.settings.m_Damping = 0.02f;
  GridClothObject* cloth = GridClothObject::Create(kDropSide, kDropSide, d, false, false, nullptr, 0);
  if (cloth == nullptr) return nullptr;
  // Half of 23 gaps of 0.08 is 0.92, so the sheet spans -0.92 to 0.92 in x and y.
  const float half = 0.5f * kDropSpacing * (kDropSide - 1);
  for (uint32_t i = 0; i < kDropSide * kDropSide; ++i) {
    cloth->positions.data[i] = PhysVector4::Make(-half + kDropSpacing * static_cast<float>(i % kDropSide),
                                                 -half + kDropSpacing * static_cast<float>(i / kDropSide), z, 0);
    // Equal current and previous positions start the sheet without motion.
    cloth->previousPositions.data[i] = cloth->positions.data[i];
  }
  const uint32_t w = kDropSide;
  for (uint32_t kind = 0; kind < 2; ++kind) {
    QuantizedArray& q = cloth->GetTopology().groups[kind];
    // Scaled so that the byte 100 stands for the rest length: 0.08 along the grid for kind 0,
    // about 0.113 along the diagonals for kind 1. For kind 0 the byte 255 comes to 0.204, and
    // magic, at 0.16, lies between the two.
    q.scale = kDropSpacing * (kind == 0 ? 1.0f : std::sqrt(2.0f)) / 100.0f;
    q.offset = 0.0f;
    q.magic = 200.0f * q.scale;
    for (uint32_t i = 0; i < w * w; ++i) {
      // Each particle has two values, and 255 marks a pair that would reach past the sheet's edge.
      // Particle 23 ends the first row: in kind 0 its first value is 255 and its second 100, while
      // in kind 1 both are 255, as each diagonal needs a further column and a further row.
      const bool lastColumn = i % w == w - 1, lastRow = i / w == w - 1;
      q.values[2 * i] = (lastColumn || (kind == 1 && lastRow)) ? 255 : 100;
      q.values[2 * i + 1] = (lastRow || (kind == 1 && lastColumn)) ? 255 : 100;
    }
  }
  return cloth;
}

// The bowl z = 0.1 (x^2 + y^2) - 0.3 over [-1.6, 1.6]^2 as 32 x 32 cells
// of two triangles.
constexpr uint32_t kBowlCells = 32;
// Wider than the sheet's 0.92, so a particle that stays near its place is over real cells, as
// BowlSurface needs.
constexpr float kBowlHalf = 1.6f;

float BowlHeightAtVertex(float x, float y) { return 0.1f * (x * x + y * y) - 0.3f; }

// The caller owns the mesh. Its 33 x 33 = 1,089 vertices fit the 16-bit triangle indices.
CollisionMesh* DropBowl() {
  const uint32_t n = kBowlCells + 1;
  CollisionMesh* mesh = CollisionMesh::Create(n * n, 2 * kBowlCells * kBowlCells, false);
  if (mesh == nullptr) return nullptr;
  const float step = 2.0f * kBowlHalf / kBowlCells;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const float x = -kBowlHalf + step * static_cast<float>(i), y = -kBowlHalf + step * static_cast<float>(j);
      mesh->Vertices()[j * n + i] = PhysVector4::Make(x, y, BowlHeightAtVertex(x, y), 0);
    }
  }
  uint16_t* t = mesh->Triangles();
  for (uint32_t j = 0; j < kBowlCells; ++j) {
    for (uint32_t i = 0; i < kBowlCells; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * n + i), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + n), d = static_cast<uint16_t>(a + n + 1);
      // Both triangles run counter-clockwise seen from above and share the diagonal from b to c.
      // BowlSurface splits its cells along the same diagonal, so a change here must be made there
      // too.
      const uint16_t six[6] = {a, b, c, b, d, c};
      std::copy(six, six + 6, t);
      t += 6;
    }
  }
  // Has to follow the writes above, since the tree is to cover the finished vertices and
  // triangles.
  mesh->RefreshTree();
  return mesh;
}

// The bowl's surface height under (x, y): the plane of the triangle there.
float BowlSurface(float x, float y) {
  const float step = 2.0f * kBowlHalf / kBowlCells;
  const float fx = (x + kBowlHalf) / step, fy = (y + kBowlHalf) / step;
  const float i = std::floor(fx), j = std::floor(fy);
  const float u = fx - i, v = fy - j;
  const float x0 = -kBowlHalf + step * i, y0 = -kBowlHalf + step * j;
  const float ha = BowlHeightAtVertex(x0, y0), hb = BowlHeightAtVertex(x0 + step, y0),
              hc = BowlHeightAtVertex(x0, y0 + step), hd = BowlHeightAtVertex(x0 + step, y0 + step);
  // At (0.03, 0.04) the cell is (16, 16) with u = 0.3 and v = 0.4. Their sum is below 1, so
  // triangle a, b, c applies: -0.3 + 0.3 * 0.001 + 0.4 * 0.001 = -0.2993. The curved formula gives
  // -0.29975, so depths are measured against the flat triangles that the solver sees.
  return u + v <= 1.0f ? ha + u * (hb - ha) + v * (hc - ha) : hd + (1.0f - u) * (hc - hd) + (1.0f - v) * (hb - hd);
}

TEST_F(ClothDropTest, ComesToRestOnSphereBoxAndMesh) {
  CollisionMesh* bowl = DropBowl();
  ASSERT_NE(bowl, nullptr);
  ASSERT_EQ(bowl->TriangleCount(), 2048u);
  struct Scene {
    const char* what;
    ClothCollider collider;
    uint32_t flags;
    // How deep a point lies inside the collider (negative outside).
    std::function<float(const PhysVector4&)> depth;
    float restZ;  // where the middle of the cloth lies at rest
  };
  std::vector<Scene> scenes;
  {
    ClothCollider sphere = {};
    sphere.type = kClothColliderSphere;
    // The same current and previous frame means a collider that stands still.
    ClothColliderFrame(sphere.current, 0, 0, 0, 0);
    ClothColliderFrame(sphere.previous, 0, 0, 0, 0);
    sphere.size[0] = 0.5f;
    scenes.push_back({"sphere", sphere, kCollidePrimitives,
                      [](const PhysVector4& p) {
                        return 0.5f - std::sqrt(p.X() * p.X() + p.Y() * p.Y() + p.Z() * p.Z());
                      },
                      0.5f + kDropThickness});
  }
  {
    const float turn = 0.5f;
    ClothCollider box = {};
    box.type = kClothColliderBox;
    ClothColliderFrame(box.current, 0, 0, 0, turn);
    ClothColliderFrame(box.previous, 0, 0, 0, turn);
    box.size[0] = box.size[1] = 0.4f;
    box.size[2] = 0.5f;
    scenes.push_back({"box", box, kCollidePrimitives,
                      [turn](const PhysVector4& p) {
                        // Turns the point back into the box's own axes; the depth is then the
                        // distance to the nearest face. A point at (0, 0, 0.53) gives min(0.4,
                        // 0.4, -0.03) = -0.03, one thickness outside.
                        const float c = std::cos(turn), s = std::sin(turn);
                        const float lx = c * p.X() + s * p.Y(), ly = -s * p.X() + c * p.Y();
                        return std::min({0.4f - std::fabs(lx), 0.4f - std::fabs(ly), 0.5f - std::fabs(p.Z())});
                      },
                      0.5f + kDropThickness});
  }
  {
    ClothCollider mesh = {};
    mesh.type = kClothColliderMesh;
    ClothColliderFrame(mesh.current, 0, 0, 0, 0);
    ClothColliderFrame(mesh.previous, 0, 0, 0, 0);
    mesh.mesh = bowl;
    scenes.push_back({"mesh", mesh, kCollideMeshes,
                      [](const PhysVector4& p) { return BowlSurface(p.X(), p.Y()) - p.Z(); },
                      -0.3f + kDropThickness});
  }
  const float dt = 1.0f / 120.0f;
  const uint32_t n = kDropSide * kDropSide;
  for (const Scene& scene : scenes) {
    // Starts clear of each collider. Over the bowl the sheet begins at -0.27 + 0.25 = -0.02, and
    // even under its corners, at 0.92, the bowl only reaches about -0.13.
    GridClothObject* cloth = DropSheet(scene.restZ + 0.25f);
    ASSERT_NE(cloth, nullptr);
    GridClothSolver solver;
    ASSERT_TRUE(solver.Attach(cloth));
    float lastMove = 0.0f, deepest = -1.0f;
    for (int step = 0; step < 360; ++step) {  // 3 s
      const std::vector<PhysVector4> before(cloth->positions.data, cloth->positions.data + n);
      ASSERT_TRUE(solver.Integrate(dt));
      for (int it = 0; it < 4; ++it) {
        ASSERT_TRUE(solver.ApplyConstraintKind(0));
        ASSERT_TRUE(solver.ApplyConstraintKind(1));
      }
      // Collision comes last in the step, because the constraints could pull particles back into
      // the collider after it.
      ASSERT_TRUE(solver.Collide(&scene.collider, 1, scene.flags));
      // Reset in each step, so after the loop it holds the largest change in height of the final
      // step alone; sliding sideways does not count.
      lastMove = 0.0f;
      for (uint32_t i = 0; i < n; ++i) {
        const PhysVector4& p = cloth->positions.data[i];
        // Needed before the maxima below: std::max keeps its first argument when the second is
        // NaN, so a broken position would go unnoticed.
        ASSERT_TRUE(std::isfinite(p.X()) && std::isfinite(p.Y()) && std::isfinite(p.Z())) << scene.what << " " << i;
        lastMove = std::max(lastMove, std::fabs(p.Z() - before[i].Z()));
        // Depth counts from half a second on, at 60 of 120 steps per second.
        if (step >= 60) deepest = std::max(deepest, scene.depth(p));
      }
    }
    EXPECT_LE(deepest, kDropThickness) << scene.what << ": never inside by more than the thickness";
    EXPECT_LT(lastMove, 1e-3f) << scene.what << ": at rest";
    // Particle 12 * 24 + 12 = 300, which started at (0.04, 0.04), the nearest the even grid has to
    // a centre.
    const PhysVector4& middle = cloth->positions.data[(kDropSide / 2) * kDropSide + kDropSide / 2];
    EXPECT_NEAR(middle.Z(), scene.restZ, 0.02f) << scene.what << ": lying on it";
    // The solver still refers to the cloth, so it lets go before the cloth is deleted.
    solver.Detach();
    delete cloth;
  }
  // Kept until all scenes are done, since the mesh collider holds a plain pointer to it.
  delete bowl;
}

}  // namespace
