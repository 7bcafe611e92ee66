// The discrete collision of cloth particles with boxes, spheres and
// capsules, directly and through the solver's pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cloth/clothcollision.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

using ClothCollisionTest = LibraryTest;

void ColliderFrameAt(PhysVector4 frame[4], float x, float y, float z) {
  frame[0] = PhysVector4::Make(1, 0, 0, 0);
  frame[1] = PhysVector4::Make(0, 1, 0, 0);
  frame[2] = PhysVector4::Make(0, 0, 1, 0);
  frame[3] = PhysVector4::Make(x, y, z, 0);
}

void ExpectCollidedAt(const PhysVector4& p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.X(), x, 1e-5f) << what;
  EXPECT_NEAR(p.Y(), y, 1e-5f) << what;
  EXPECT_NEAR(p.Z(), z, 1e-5f) << what;
}

TEST_F(ClothCollisionTest, KernelsProjectOntoTheSurface) {
  PhysVector4 frame[4];
  ColliderFrameAt(frame, 1, 2, 3);
  std::vector<PhysVector4> p = {
      PhysVector4::Make(1, 2, 3, 1),          // 0: centre
      PhysVector4::Make(1.5f, 2, 3, 1),       // 1: inside along x
      PhysVector4::Make(2.0001f, 2, 3, 1),    // 2: just outside
      PhysVector4::Make(1.75f, 2.75f, 3, 1),     // 3: equal depths on x and y
      PhysVector4::Make(1.75f, 2.75f, 3.75f, 1), // 4: equal depths on all three
      PhysVector4::Make(1.2f, 2, 3, -1),      // 5: fixed
  };
  const uint16_t all[6] = {0, 1, 2, 3, 4, 5};
  {
    std::vector<PhysVector4> q = p;
    const float half[3] = {1, 1, 1};
    CollideBox(q.data(), all, 6, frame, half, nullptr);
    ExpectCollidedAt(q[1], 2, 2, 3, "to the +x face");
    EXPECT_EQ(q[1].W(), 0.0f) << "the box rebuilds the position with w 0";
    EXPECT_EQ(std::memcmp(&q[2], &p[2], sizeof(PhysVector4)), 0) << "outside: bit for bit";
    ExpectCollidedAt(q[3], 2, 3, 3, "to the edge");
    ExpectCollidedAt(q[4], 2, 3, 4, "to the corner");
    EXPECT_EQ(std::memcmp(&q[5], &p[5], sizeof(PhysVector4)), 0) << "fixed";
  }
  {
    std::vector<PhysVector4> q = p;
    CollideSphere(q.data(), all, 6, frame, 1.0f, nullptr);
    ExpectCollidedAt(q[0], 1, 2, 4, "centre: along +z");
    ExpectCollidedAt(q[1], 2, 2, 3, "radially out");
    EXPECT_NEAR(q[1].W(), 2.0f, 1e-5f) << "w scales with the coordinates";
    EXPECT_EQ(std::memcmp(&q[2], &p[2], sizeof(PhysVector4)), 0);
    EXPECT_EQ(std::memcmp(&q[5], &p[5], sizeof(PhysVector4)), 0);
  }
  {
    // Capsule along y with half height 1 and radius 0.5: a particle on the
    // axis goes out along the perpendicular, one beyond the end cap around it.
    std::vector<PhysVector4> q = {PhysVector4::Make(1, 2.5f, 3, 0), PhysVector4::Make(1, 3.3f, 3.1f, 0),
                                  PhysVector4::Make(1.2f, 1.5f, 3, 0)};
    const uint16_t three[3] = {0, 1, 2};
    CollideCapsule(q.data(), three, 3, frame, 1.0f, 0.5f, nullptr);
    const PhysVector4 across = PhysVector4::UnitPerpendicular(frame[1]);
    ExpectCollidedAt(q[0], 1 + 0.5f * across.X(), 2.5f, 3 + 0.5f * across.Z(), "axis");
    const float d = std::sqrt(0.3f * 0.3f + 0.1f * 0.1f);
    ExpectCollidedAt(q[1], 1, 3 + 0.5f * 0.3f / d, 3 + 0.5f * 0.1f / d, "end cap");
    ExpectCollidedAt(q[2], 1.5f, 1.5f, 3, "side");
  }
  {
    // Per-particle thickness enlarges the shape particle by particle.
    QuantizedArray thick;
    uint8_t bytes[16] = {};
    bytes[2] = 10;  // 0.1
    thick.values = bytes;
    thick.blocks = 1;
    thick.scale = 0.01f;
    std::vector<PhysVector4> q = p;
    CollideSphere(q.data(), all, 6, frame, 1.0f, &thick);
    ExpectCollidedAt(q[2], 2.1f, 2, 3, "just outside the radius, inside its thickness");
  }
}

TEST_F(ClothCollisionTest, ThePassPushesAHangingSheetOffASphere) {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kCollision0] = 1;  // the particle tree
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  d.settings.thickness = 0.05f;
  d.settings.friction = 0.0f;
  GridClothObject* cloth = GridClothObject::Create(16, 16, d, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  ASSERT_NE(cloth->particleTree, nullptr);
  // A sheet 1.5 x 1.5 in z = 0.5 over a unit sphere at the origin. The
  // particle tree returns particles of weight 0 only (its queries span
  // 0 .. 0 in the fourth component), so the free particles weigh 0 here.
  for (uint32_t i = 0; i < 256; ++i) {
    cloth->positions.data[i] =
        PhysVector4::Make(-0.75f + 0.1f * static_cast<float>(i % 16), -0.75f + 0.1f * static_cast<float>(i / 16), 0.5f, 0);
  }
  ClothCollider sphere = {};
  sphere.type = kClothColliderSphere;
  ColliderFrameAt(sphere.current, 0, 0, 0);
  ColliderFrameAt(sphere.previous, 0, 0, 0);
  sphere.size[0] = 1.0f;
  ClothCollider farBox = {};
  farBox.type = kClothColliderBox;
  ColliderFrameAt(farBox.current, 10, 10, 10);
  farBox.size[0] = farBox.size[1] = farBox.size[2] = 1.0f;
  const ClothCollider colliders[2] = {farBox, sphere};
  MeshClothSolver wrong;
  EXPECT_FALSE(wrong.Attach(cloth));
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  std::vector<PhysVector4> before(cloth->positions.data, cloth->positions.data + 256);
  // Without the primitives flag nothing moves.
  ASSERT_TRUE(solver.Collide(colliders, 2, kCollideMeshes | kCollideCloths));
  EXPECT_EQ(std::memcmp(before.data(), cloth->positions.data, sizeof(PhysVector4) * 256), 0);
  ASSERT_TRUE(solver.Collide(colliders, 2, kCollidePrimitives));
  int moved = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    const PhysVector4& p = cloth->positions.data[i];
    const float r = std::sqrt(p.X() * p.X() + p.Y() * p.Y() + p.Z() * p.Z());
    const float r0 = std::sqrt(before[i].X() * before[i].X() + before[i].Y() * before[i].Y() + 0.25f);
    if (r0 < 1.05f) {
      EXPECT_NEAR(r, 1.05f, 1e-5f) << i << ": inside the sphere and its thickness: on the surface";
      ++moved;
    } else {
      EXPECT_EQ(std::memcmp(&p, &before[i], sizeof p), 0) << i << ": outside: untouched";
    }
  }
  EXPECT_GT(moved, 20);
  // A post turned 45 degrees about z through the sheet: whatever lay inside
  // it (as found through its turned query box) ends on its surface.
  ClothCollider post = {};
  post.type = kClothColliderBox;
  const float c = std::sqrt(0.5f);
  post.current[0] = PhysVector4::Make(c, c, 0, 0);
  post.current[1] = PhysVector4::Make(-c, c, 0, 0);
  post.current[2] = PhysVector4::Make(0, 0, 1, 0);
  post.current[3] = PhysVector4::Make(0.3f, 0.3f, 1.2f, 0);
  post.size[0] = 0.25f;
  post.size[1] = 0.15f;
  post.size[2] = 1.0f;
  before.assign(cloth->positions.data, cloth->positions.data + 256);
  ASSERT_TRUE(solver.Collide(&post, 1, kCollidePrimitives));
  int pushed = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    auto local = [&](const PhysVector4& p, int axis) {
      const float dx = p.X() - 0.3f, dy = p.Y() - 0.3f, dz = p.Z() - 1.2f;
      return dx * post.current[axis].X() + dy * post.current[axis].Y() + dz * post.current[axis].Z();
    };
    const float h[3] = {0.3f, 0.2f, 1.05f};  // half sizes and the thickness
    bool inside = true;
    for (int a = 0; a < 3; ++a) inside = inside && std::fabs(local(before[i], a)) <= h[a];
    const PhysVector4& p = cloth->positions.data[i];
    if (!inside) {
      EXPECT_EQ(std::memcmp(&p, &before[i], sizeof p), 0) << i;
      continue;
    }
    ++pushed;
    float depth = 1e9f;
    for (int a = 0; a < 3; ++a) depth = std::min(depth, h[a] - std::fabs(local(p, a)));
    EXPECT_NEAR(depth, 0.0f, 1e-5f) << i << ": on a face";
  }
  EXPECT_GT(pushed, 2);
  // The passes not built yet are refused, and so is a cloth with friction.
  EXPECT_FALSE(solver.Collide(colliders, 2, kCollidePrimitives | kCollideSwept));
  EXPECT_FALSE(solver.Collide(colliders, 2, kCollidePrimitives | kCollideAdditionalVertices));
  cloth->settings.friction = 0.3f;
  EXPECT_FALSE(solver.Collide(colliders, 2, kCollidePrimitives));
  solver.Detach();
  delete cloth;
}

}  // namespace
