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
#include "cloth/collidermotion.h"
#include "cloth_fixture.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using cloth_test::ClothColliderFrame;
using cloth_test::ExpectClothPointNear;
using physics_test::LibraryTest;

using ClothCollisionTest = LibraryTest;

TEST_F(ClothCollisionTest, KernelsProjectOntoTheSurface) {
  PhysVector4 frame[4];
  ClothColliderFrame(frame, 1, 2, 3);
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
    ExpectClothPointNear(q[1], 2, 2, 3, "to the +x face");
    EXPECT_EQ(q[1].W(), 0.0f) << "the box rebuilds the position with w 0";
    EXPECT_EQ(std::memcmp(&q[2], &p[2], sizeof(PhysVector4)), 0) << "outside: bit for bit";
    ExpectClothPointNear(q[3], 2, 3, 3, "to the edge");
    ExpectClothPointNear(q[4], 2, 3, 4, "to the corner");
    EXPECT_EQ(std::memcmp(&q[5], &p[5], sizeof(PhysVector4)), 0) << "fixed";
  }
  {
    std::vector<PhysVector4> q = p;
    CollideSphere(q.data(), all, 6, frame, 1.0f, nullptr);
    ExpectClothPointNear(q[0], 1, 2, 4, "centre: along +z");
    ExpectClothPointNear(q[1], 2, 2, 3, "radially out");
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
    ExpectClothPointNear(q[0], 1 + 0.5f * across.X(), 2.5f, 3 + 0.5f * across.Z(), "axis");
    const float d = std::sqrt(0.3f * 0.3f + 0.1f * 0.1f);
    ExpectClothPointNear(q[1], 1, 3 + 0.5f * 0.3f / d, 3 + 0.5f * 0.1f / d, "end cap");
    ExpectClothPointNear(q[2], 1.5f, 1.5f, 3, "side");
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
    ExpectClothPointNear(q[2], 2.1f, 2, 3, "just outside the radius, inside its thickness");
  }
}

TEST_F(ClothCollisionTest, FrictionKernelsHoldParticlesToAMovingCollider) {
  PhysVector4 before[4], after[4];
  ClothColliderFrame(before, 0, 0, 0);
  ClothColliderFrame(after, 0.1f, 0, 0);
  const float sphereSize[3] = {1.0f, 0, 0};
  const uint16_t one[1] = {0};
  struct Case {
    const char* what;
    float mu;
    PhysVector4 previous, current;
    float x, y, z;
    float tolerance;
  };
  const float d = std::sqrt(0.01f + 0.99f * 0.99f);
  const Case cases[] = {
      // On the surface before the move, pressed in after it: a large mu
      // keeps it where the moving surface carried it, (0.1, 0, 1), up to
      // the tangent-plane clamp of the curved surface (about 0.005).
      {"sticks", 100.0f, PhysVector4::Make(0, 0, 1, 0), PhysVector4::Make(0, 0, 0.99f, 0), 0.1f, 0, 1, 0.006f},
      // Without friction it only leaves the sphere, radially.
      {"slides", 0.0f, PhysVector4::Make(0, 0, 1, 0), PhysVector4::Make(0, 0, 0.99f, 0), 0.1f - 0.1f / d, 0, 0.99f / d,
       1e-5f},
      // Outside: untouched.
      {"outside", 100.0f, PhysVector4::Make(0, 0, 2, 0), PhysVector4::Make(0, 0, 1.5f, 0), 0, 0, 1.5f, 0.0f},
  };
  for (const Case& c : cases) {
    PhysVector4 q[1] = {c.previous};
    PhysVector4 p[1] = {c.current};
    CollideWithFriction(kClothColliderSphere, q, p, one, 1, sphereSize, before, after, nullptr, nullptr, c.mu);
    ExpectClothPointNear(p[0], c.x, c.y, c.z, c.what, c.tolerance);
  }
  // A static collider: friction works against the particle's own motion.
  // Coming in from outside with a large mu it goes back where it was; with
  // a small one it slides by mu times its depth from the surface point.
  for (float mu : {100.0f, 0.5f}) {
    PhysVector4 q[1] = {PhysVector4::Make(0, 0, 1.2f, 0)};
    PhysVector4 p[1] = {PhysVector4::Make(0.05f, 0, 0.9f, 0)};
    CollideWithFriction(kClothColliderSphere, q, p, one, 1, sphereSize, before, before, nullptr, nullptr, mu);
    const float len = std::sqrt(0.05f * 0.05f + 0.81f), depth = 1.0f - len;
    const float sx = 0.05f / len, sz = 0.9f / len;
    const float gx = sx, gz = sz - 1.2f, gl = std::sqrt(gx * gx + gz * gz);
    const float f = std::min(gl, mu * depth) / gl;
    ExpectClothPointNear(p[0], sx - f * gx, 0, sz - f * gz, mu > 1 ? "back where it was" : "slid by mu times the depth");
  }
  // Box and capsule: a face point, fixed particles stay, the weight stays.
  const float boxSize[3] = {1, 1, 1};
  PhysVector4 bq[2] = {PhysVector4::Make(0.5f, 0, 0.95f, 1), PhysVector4::Make(0, 0, 0.5f, -1)};
  PhysVector4 bp[2] = {PhysVector4::Make(0.5f, 0, 0.95f, 1), PhysVector4::Make(0, 0, 0.5f, -1)};
  const uint16_t two[2] = {0, 1};
  CollideWithFriction(kClothColliderBox, bq, bp, two, 2, boxSize, before, before, nullptr, nullptr, 0.0f);
  ExpectClothPointNear(bp[0], 0.5f, 0, 1, "to the top face");
  EXPECT_EQ(bp[0].W(), 1.0f);
  ExpectClothPointNear(bp[1], 0, 0, 0.5f, "fixed");
  // Equally deep on two and on three axes, with friction against a moving
  // box: the result is finite and never inside the box.
  for (const PhysVector4& inside : {PhysVector4::Make(0.85f, 0.75f, 0, 0), PhysVector4::Make(0.85f, 0.75f, 0.75f, 0)}) {
    PhysVector4 tq[1] = {PhysVector4::Make(0, 0, 3, 0)};
    PhysVector4 tp[1] = {inside};
    CollideWithFriction(kClothColliderBox, tq, tp, one, 1, boxSize, before, after, nullptr, nullptr, 0.5f);
    ASSERT_TRUE(std::isfinite(tp[0].X()) && std::isfinite(tp[0].Y()) && std::isfinite(tp[0].Z()));
    const float depth = std::min({1.0f - std::fabs(tp[0].X() - 0.1f), 1.0f - std::fabs(tp[0].Y()), 1.0f - std::fabs(tp[0].Z())});
    EXPECT_LE(depth, 1e-5f) << "on or outside the box";
  }
  const float capsuleSize[3] = {0.5f, 1.0f, 0};  // radius, half height
  PhysVector4 cq[1] = {PhysVector4::Make(0.3f, 0.5f, 0, 0)};
  PhysVector4 cp[1] = {PhysVector4::Make(0.3f, 0.5f, 0, 0)};
  CollideWithFriction(kClothColliderCapsule, cq, cp, one, 1, capsuleSize, before, before, nullptr, nullptr, 0.0f);
  ExpectClothPointNear(cp[0], 0.5f, 0.5f, 0, "out of the capsule's side");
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
  ClothColliderFrame(sphere.current, 0, 0, 0);
  ClothColliderFrame(sphere.previous, 0, 0, 0);
  sphere.size[0] = 1.0f;
  ClothCollider farBox = {};
  farBox.type = kClothColliderBox;
  ClothColliderFrame(farBox.current, 10, 10, 10);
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
  // A cloth without additional vertices has no additional-vertex pass.
  EXPECT_FALSE(solver.Collide(colliders, 2, kCollidePrimitives | kCollideAdditionalVertices));
  // With friction the sheet rides along with a sphere that moves under it.
  cloth->settings.friction = 100.0f;
  for (uint32_t i = 0; i < 256; ++i) cloth->previousPositions.data[i] = cloth->positions.data[i];
  ClothCollider moving = sphere;
  ClothColliderFrame(moving.current, 0.02f, 0, 0.01f);
  const uint32_t top = 7 * 16 + 8;  // a particle near the top of the sphere
  const PhysVector4 was = cloth->positions.data[top];
  ASSERT_TRUE(solver.Collide(&moving, 1, kCollidePrimitives));
  ExpectClothPointNear(cloth->positions.data[top], was.X() + 0.02f, was.Y(), was.Z() + 0.01f, "carried with the sphere",
                   1e-3f);
  solver.Detach();
  delete cloth;
}

TEST_F(ClothCollisionTest, TheSweptPassStopsASphereFromPassingThroughTheSheet) {
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kKind0] = 1;
  d.flags.slot[ClothFeatureFlags::kCollision0] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  d.settings.thickness = 0.0f;
  d.settings.friction = 0.0f;
  GridClothObject* cloth = GridClothObject::Create(16, 16, d, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  for (uint32_t i = 0; i < 256; ++i) {
    cloth->positions.data[i] = PhysVector4::Make(0.1f * static_cast<float>(i % 16), 0.1f * static_cast<float>(i / 16), 0, 0);
    cloth->previousPositions.data[i] = cloth->positions.data[i];
  }
  ClothCollider sphere = {};
  sphere.type = kClothColliderSphere;
  ClothColliderFrame(sphere.previous, 0.75f, 0.75f, -1.0f);
  ClothColliderFrame(sphere.current, 0.75f, 0.75f, 1.0f);
  sphere.size[0] = 0.3f;
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  // The discrete pass sees the sphere only where it ends: nothing moves.
  ASSERT_TRUE(solver.Collide(&sphere, 1, kCollidePrimitives));
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(cloth->positions.data[i].Z(), 0.0f) << i;
  // The swept pass finds the particles the sphere's path crossed: they are
  // pushed out of its way (aside and up, without friction), the others
  // stay.
  ASSERT_TRUE(solver.Collide(&sphere, 1, kCollidePrimitives | kCollideSwept));
  int carried = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    const PhysVector4& p = cloth->positions.data[i];
    const float dx = p.X() - 0.75f, dy = p.Y() - 0.75f, dz = p.Z() - 1.0f;
    const float r0 = std::hypot(0.1f * static_cast<float>(i % 16) - 0.75f, 0.1f * static_cast<float>(i / 16) - 0.75f);
    if (r0 < 0.29f) {
      EXPECT_GE(std::sqrt(dx * dx + dy * dy + dz * dz), 0.3f - 1e-4f) << i << ": outside the sphere";
      EXPECT_GT(std::hypot(dx, dy), r0 + 1e-3f) << i << ": pushed aside";
      EXPECT_GT(p.Z(), 0.0f) << i << ": and up";
      ++carried;
    } else if (r0 > 0.31f) {
      EXPECT_EQ(p.Z(), 0.0f) << i << ": never touched";
    }
  }
  EXPECT_GE(carried, 20);
  solver.Detach();
  delete cloth;
}

TEST_F(ClothCollisionTest, ColliderMotionSamplesTheTurnAndThePath) {
  PhysVector4 before[4], after[4];
  ClothColliderFrame(before, 0, 0, 0);
  // A quarter turn about z and a move of (4, 0, 0).
  after[0] = PhysVector4::Make(0, 1, 0, 0);
  after[1] = PhysVector4::Make(-1, 0, 0, 0);
  after[2] = PhysVector4::Make(0, 0, 1, 0);
  after[3] = PhysVector4::Make(4, 0, 0, 0);
  ColliderMotion motion;
  motion.Begin(before, after);
  const PhysVector4* mid = motion.TransformAt(16);
  const float c = std::sqrt(0.5f);
  ExpectClothPointNear(mid[0], c, c, 0, "row 0 half turned");
  ExpectClothPointNear(mid[1], -c, c, 0, "row 1 half turned");
  ExpectClothPointNear(mid[3], 2, 0, 0, "half moved");
  const PhysVector4* end = motion.TransformAt(32);
  ExpectClothPointNear(end[0], 0, 1, 0, "the current transform");
  // A particle resting in the world seen from the moving collider.
  PhysVector4 out[ColliderMotion::kSamples];
  const PhysVector4 p = PhysVector4::Make(1, 0, 0, 0);
  const uint32_t k = motion.SamplePath(p, p, PhysVector4::Splat(0.5f), out);
  ASSERT_GE(k, 3u);
  ASSERT_LE(k, ColliderMotion::kSamples);
  ExpectClothPointNear(out[0], 1, 0, 0, "start in the previous frame");
  PhysVector4 sum = out[0];
  for (uint32_t i = 1; i < k; ++i) {
    const float step = std::sqrt(out[i].X() * out[i].X() + out[i].Y() * out[i].Y() + out[i].Z() * out[i].Z());
    EXPECT_LE(step, 0.5f + 1e-5f) << i;
    sum = PhysVector4::Add(sum, out[i]);
  }
  // (1, 0, 0) - (4, 0, 0) = (-3, 0, 0) seen on rows (0, 1, 0) and (-1, 0, 0).
  ExpectClothPointNear(sum, 0, 3, 0, "end in the current frame", 1e-4f);
}

TEST_F(ClothCollisionTest, SweptKernelsCatchWhatPassesThrough) {
  PhysVector4 before[4], after[4];
  ClothColliderFrame(before, 0, 0, -2);
  ClothColliderFrame(after, 0, 0, 2);
  const float sphereSize[3] = {0.5f, 0, 0};
  const uint16_t one[1] = {0};
  // A sphere that crosses a resting particle within one step: the end
  // positions alone miss it, the swept kernel pushes it ahead.
  PhysVector4 q[1] = {PhysVector4::Make(0, 0, 0, 0)};
  PhysVector4 p[1] = {PhysVector4::Make(0, 0, 0, 0)};
  CollideSphere(p, one, 1, after, 0.5f, nullptr);
  ExpectClothPointNear(p[0], 0, 0, 0, "missed by the end positions");
  CollideSwept(kClothColliderSphere, q, p, one, 1, sphereSize, before, after, nullptr, nullptr, 0.0f);
  ExpectClothPointNear(p[0], 0, 0, 2.5f, "carried in front of the sphere", 1e-4f);
  EXPECT_EQ(p[0].W(), 0.0f);
  // At a static sphere's centre the swept kernel pushes along local +x.
  PhysVector4 still[4];
  ClothColliderFrame(still, 1, 1, 1);
  PhysVector4 cq[1] = {PhysVector4::Make(1, 1, 1, 0)};
  PhysVector4 cp[1] = {PhysVector4::Make(1, 1, 1, 0)};
  CollideSwept(kClothColliderSphere, cq, cp, one, 1, sphereSize, still, still, nullptr, nullptr, 0.0f);
  ExpectClothPointNear(cp[0], 1.5f, 1, 1, "centre: along +x");
  // A path that never enters the shape ends where it ended; a fixed
  // particle stays.
  const float boxSize[3] = {0.5f, 0.5f, 0.5f};
  PhysVector4 fq[2] = {PhysVector4::Make(3, 0, 0, 0), PhysVector4::Make(0, 0, 0, -1)};
  PhysVector4 fp[2] = {PhysVector4::Make(3, 2, 0, 0), PhysVector4::Make(0, 0, 0, -1)};
  const uint16_t two[2] = {0, 1};
  CollideSwept(kClothColliderBox, fq, fp, two, 2, boxSize, still, still, nullptr, nullptr, 0.0f);
  ExpectClothPointNear(fp[0], 3, 2, 0, "never inside", 1e-5f);
  EXPECT_EQ(fp[1].W(), -1.0f);
  ExpectClothPointNear(fp[1], 0, 0, 0, "fixed");
  // With a large mu a particle touching a moving capsule sticks to it.
  PhysVector4 from[4], to[4];
  ClothColliderFrame(from, 0, 0, 0);
  ClothColliderFrame(to, 0, 0.3f, 0);
  const float capsuleSize[3] = {0.5f, 1.0f, 0};
  PhysVector4 sq[1] = {PhysVector4::Make(0.5f, 0, 0, 0)};
  PhysVector4 sp[1] = {PhysVector4::Make(0.45f, 0, 0, 0)};
  CollideSwept(kClothColliderCapsule, sq, sp, one, 1, capsuleSize, from, to, nullptr, nullptr, 100.0f);
  ExpectClothPointNear(sp[0], 0.5f, 0.3f, 0, "moves with the capsule", 1e-3f);
}

TEST_F(ClothCollisionTest, ColliderMotionAnglesAndPathLengths) {
  PhysVector4 still[4];
  ClothColliderFrame(still, 1, 2, 3);
  struct Case {
    const char* what;
    float turn;  // about z
    float angle;
    float axisZ;
  };
  const float pi = 3.1415927f;
  const Case cases[] = {
      {"no turn: axis x, angle 0", 0.0f, 0.0f, 0.0f},
      {"exactly pi stays pi", pi, pi, 1.0f},
      {"just beyond pi wraps to just above -pi", pi + 0.01f, -(pi - 0.01f), 1.0f},
  };
  for (const Case& c : cases) {
    PhysVector4 turned[4];
    const float cs = std::cos(c.turn), sn = std::sin(c.turn);
    turned[0] = PhysVector4::Make(cs, sn, 0, 0);
    turned[1] = PhysVector4::Make(-sn, cs, 0, 0);
    turned[2] = PhysVector4::Make(0, 0, 1, 0);
    turned[3] = still[3];
    ColliderMotion motion;
    motion.Begin(still, turned);
    if (c.turn == pi) {
      EXPECT_EQ(motion.Angle(), pi) << c.what;
    } else {
      EXPECT_NEAR(motion.Angle(), c.angle, 1e-4f) << c.what;
    }
    if (c.axisZ == 0.0f) {
      EXPECT_EQ(motion.Axis()[0], 1.0f) << c.what;
    } else {
      // The axis sign goes with the angle's: together they give the turn.
      EXPECT_NEAR(std::fabs(motion.Axis()[2]), 1.0f, 1e-5f) << c.what;
      const PhysVector4* end = motion.TransformAt(32);
      ExpectClothPointNear(end[0], cs, sn, 0, c.what);
    }
  }
  // A collider that stays: every point of a path lies on the straight
  // segment; a short move gives two points; a long one never more than 33.
  ColliderMotion motion;
  motion.Begin(still, still);
  PhysVector4 out[ColliderMotion::kSamples];
  const PhysVector4 step = PhysVector4::Splat(0.1f);
  EXPECT_EQ(motion.SamplePath(PhysVector4::Make(1, 2, 3, 0), PhysVector4::Make(1.05f, 2, 3, 0), step, out), 2u);
  const uint32_t k = motion.SamplePath(PhysVector4::Make(0, 2, 3, 0), PhysVector4::Make(2, 4, 3, 0), step, out);
  ASSERT_GT(k, 2u);
  PhysVector4 at = out[0];
  for (uint32_t i = 1; i < k; ++i) {
    at = PhysVector4::Add(at, out[i]);
    EXPECT_NEAR(at.Y(), at.X() + 1.0f, 1e-5f) << "on the segment from (-1, 0) to (1, 2)";
  }
  ExpectClothPointNear(at, 1, 2, 0, "the end in the collider's frame");
  PhysVector4 spin[4];
  spin[0] = PhysVector4::Make(-1, 0, 0, 0);
  spin[1] = PhysVector4::Make(0, -1, 0, 0);
  spin[2] = PhysVector4::Make(0, 0, 1, 0);
  spin[3] = PhysVector4::Make(50, 0, 0, 0);
  motion.Begin(still, spin);
  EXPECT_LE(motion.SamplePath(PhysVector4::Make(10, 10, 10, 0), PhysVector4::Make(-10, 0, 0, 0), step, out),
            ColliderMotion::kSamples);
}

TEST_F(ClothCollisionTest, AFarSphereReachesNoKernel) {
  // Per-particle thickness 0.5 against a uniform thickness of 0: the
  // kernel would push a particle 0.3 outside the sphere, but the query
  // with the uniform thickness never hands it over.
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kCollision0] = 1;
  d.flags.slot[ClothFeatureFlags::kAttributeGravity + 2] = 1;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  d.settings.thickness = 0.0f;
  GridClothObject* cloth = GridClothObject::Create(8, 8, d, false, false, nullptr, 0);
  ASSERT_NE(cloth, nullptr);
  ASSERT_NE(cloth->attributes, nullptr);
  QuantizedArray& thick = cloth->attributes->records[2];
  thick.scale = 0.01f;
  thick.offset = 0.0f;
  std::memset(thick.values, 50, thick.ByteCount());
  for (uint32_t i = 0; i < 64; ++i)
    cloth->positions.data[i] = PhysVector4::Make(static_cast<float>(i % 8), static_cast<float>(i / 8), 0, 0);
  ClothCollider sphere = {};
  sphere.type = kClothColliderSphere;
  ClothColliderFrame(sphere.current, 0, 0, 1.3f);
  ClothColliderFrame(sphere.previous, 0, 0, 1.3f);
  sphere.size[0] = 1.0f;
  GridClothSolver solver;
  ASSERT_TRUE(solver.Attach(cloth));
  ASSERT_TRUE(solver.Collide(&sphere, 1, kCollidePrimitives));
  EXPECT_EQ(cloth->positions.data[0].Z(), 0.0f) << "not found, not pushed";
  // Within r + thickness the kernel receives the bare radius and adds the
  // particle's own 0.5.
  ClothColliderFrame(sphere.current, 0, 0, 0.9f);
  ASSERT_TRUE(solver.Collide(&sphere, 1, kCollidePrimitives));
  EXPECT_NEAR(cloth->positions.data[0].Z(), 0.9f - 1.5f, 1e-5f);
  solver.Detach();
  delete cloth;
}

}  // namespace
