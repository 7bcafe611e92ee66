#include "enginephysics/surfacewalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/math/transform.h"
#include "world/objectfilter.h"
#include "world/worldmanager.h"
#include "zev/geometryquery.h"

namespace physics_int_test {
namespace {

using mth::Vector3;
using physics::MeshSurfaceWalk;
using physics::SurfaceWalkParams;
using physics::SurfaceWalkResult;

static_assert(sizeof(std::array<uint16_t, 3>) == 6, "triangles are read as packed index triples");

zev::GeometryPtr WalkMeshOf(const std::vector<Vector3>& points, const std::vector<std::array<uint16_t, 3>>& triangles) {
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = static_cast<uint32_t>(triangles.size());
  element.mp_Points = triangles.front().data();
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = points.data();
  desc.mu32_PointCount = static_cast<uint32_t>(points.size());
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  zev::GeometryPtr g(zev::GeometryQuery::CreateCollisionGeometry(desc));
  EXPECT_NE(g, nullptr);
  return g;
}

// A closed cube of side 2 around the origin, faces counter-clockwise from
// outside; triangles 0 and 1 are the top (+z), 10 and 11 the +x side.
zev::GeometryPtr WalkCube() {
  std::vector<Vector3> p;
  for (int i = 0; i < 8; ++i) p.push_back(Vector3((i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f));
  return WalkMeshOf(p, {{4, 5, 7}, {4, 7, 6}, {0, 2, 3}, {0, 3, 1}, {0, 1, 5}, {0, 5, 4},
                        {3, 2, 6}, {3, 6, 7}, {2, 0, 4}, {2, 4, 6}, {1, 3, 7}, {1, 7, 5}});
}

// Four unit squares along x on z 0, each as (x, 0) (x+1, 0) (x+1, 1) and
// (x, 0) (x+1, 1) (x, 1): a border all round.
zev::GeometryPtr WalkStrip() {
  std::vector<Vector3> p;
  for (int x = 0; x <= 4; ++x) {
    p.push_back(Vector3(static_cast<float>(x), 0, 0));
    p.push_back(Vector3(static_cast<float>(x), 1, 0));
  }
  std::vector<std::array<uint16_t, 3>> t;
  for (uint16_t x = 0; x < 4; ++x) {
    const uint16_t a = 2 * x, b = 2 * x + 2, c = 2 * x + 3, d = 2 * x + 1;
    t.push_back({a, b, c});
    t.push_back({a, c, d});
  }
  return WalkMeshOf(p, t);
}

const Vector3 kAlongX(1, 0, 0);
const Vector3 kDown(0, 0, -1);

bool Near(const Vector3& a, const Vector3& b) { return (a - b).Length() < 1e-4f; }

TEST(SurfaceWalk, DefaultsOnAClosedMeshRunUntilTheStepLimit) {
  auto cube = WalkCube();
  SurfaceWalkResult out;
  const int32_t r = MeshSurfaceWalk(*cube, mth::g_IdentityTransform, {0.3f, 0.2f, 1.0f}, {1, 0.37f, 0}, kDown,
                                    0, 0, SurfaceWalkParams(), out);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out.steps, 99);
  EXPECT_GE(out.element, 0);
  EXPECT_GE(out.triangle, 0);
  // Still on the cube's surface.
  const float m = std::max({std::fabs(out.position.x), std::fabs(out.position.y), std::fabs(out.position.z)});
  EXPECT_NEAR(m, 1.0f, 1e-3f);
  EXPECT_NEAR(out.endNormal.Length(), 1.0f, 1e-4f);
}

TEST(SurfaceWalk, StopsOfTheStripAndTheCube) {
  struct Case {
    const char* what;
    bool cube;
    Vector3 start;
    SurfaceWalkParams params;
    int32_t result;
    float endX;
    int32_t element;     // -2: a triangle of the mesh (>= 0)
    Vector3 nextNormal;  // checked when element is not -2
    int32_t steps;
  };
  SurfaceWalkParams steps0, steps1, far0, far1, outOfRange, inRangeDefault, crease;
  steps0.maxSteps = 0;
  steps1.maxSteps = 1;
  far0.maxDistance = 2.0f;
  far1.maxDistance = 2.0f;
  far1.distanceResult = true;
  outOfRange.stopOutOfRange = outOfRange.outOfRangeResult = true;
  inRangeDefault.stopInRange = inRangeDefault.inRangeResult = true;
  inRangeDefault.maxNormalZ = -1.0f;  // the default slope limit, not -1
  crease.minCreaseCos = 0.5f;
  crease.creaseResult = true;
  const Vector3 zero(0, 0, 0);
  const Case cases[] = {
      // The strip: crossings at x 1, 1.25, 2, 2.25, 3, 3.25, then the border at 4.
      {"to the border", false, {0.5f, 0.25f, 0}, SurfaceWalkParams(), 0, 4.0f, -1, zero, 7},
      {"maxSteps 0: fails after the first step", false, {0.5f, 0.25f, 0}, steps0, 0, 1.0f, -1, zero, 1},
      {"maxSteps 1: fails after the first step", false, {0.5f, 0.25f, 0}, steps1, 0, 1.0f, -1, zero, 1},
      {"maxDistance 2, result 0", false, {0.5f, 0.25f, 0}, far0, 0, 3.0f, -2, zero, 4},
      {"maxDistance 2, result 1", false, {0.5f, 0.25f, 0}, far1, 1, 3.0f, -2, zero, 5},
      // The cube: the top's normal z 1 is out of [-1, 0.5].
      {"start out of range", true, {0.3f, 0.2f, 1.0f}, outOfRange, 1, 0.3f, 0, {0, 0, 1}, 0},
      {"maxNormalZ -1 is 0.5", true, {1.0f, 0.2f, -0.3f}, inRangeDefault, 1, 1.0f, 10, {1, 0, 0}, 0},
      {"a crease", true, {0.3f, 0.2f, 1.0f}, crease, 1, 1.0f, 11, {1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto mesh = c.cube ? WalkCube() : WalkStrip();
    const int32_t triangle = c.cube ? (c.start.x == 1.0f ? 10 : 0) : 0;
    SurfaceWalkResult out;
    EXPECT_EQ(MeshSurfaceWalk(*mesh, mth::g_IdentityTransform, c.start, kAlongX, kDown, 0, triangle, c.params, out),
              c.result);
    EXPECT_EQ(out.steps, c.steps);
    EXPECT_NEAR(out.position.x, c.endX, 1e-4f);
    if (c.element == -2) {
      EXPECT_GE(out.triangle, 0);
    } else if (c.element == -1) {
      EXPECT_EQ(out.element, -1);
      EXPECT_EQ(out.triangle, -1);
      EXPECT_TRUE(Near(out.nextNormal, zero));
    } else {
      EXPECT_EQ(out.triangle, c.element);
      EXPECT_TRUE(Near(out.nextNormal, c.nextNormal));
    }
  }
}

TEST(SurfaceWalk, TheBorderKeepsTheLastTriangleNormalAndTheEdge) {
  auto strip = WalkStrip();
  SurfaceWalkResult out;
  ASSERT_EQ(MeshSurfaceWalk(*strip, mth::g_IdentityTransform, {0.5f, 0.25f, 0}, kAlongX, kDown, 0, 0,
                            SurfaceWalkParams(), out),
            0);
  EXPECT_TRUE(Near(out.position, {4.0f, 0.25f, 0}));
  EXPECT_TRUE(Near(out.endNormal, {0, 0, 1}));
  EXPECT_TRUE(Near(out.nextNormal, {0, 0, 0}));
  // Placed by a frame: the walk runs in world space.
  Transform frame;
  frame.m_Translation = Vector3(10, 0, 5);
  ASSERT_EQ(MeshSurfaceWalk(*strip, frame, {10.5f, 0.25f, 5}, kAlongX, kDown, 0, 0, SurfaceWalkParams(), out), 0);
  EXPECT_TRUE(Near(out.position, {14.0f, 0.25f, 5}));
  // A triangle the mesh lacks: nothing walked.
  EXPECT_EQ(MeshSurfaceWalk(*strip, frame, {10.5f, 0.25f, 5}, kAlongX, kDown, 0, 8, SurfaceWalkParams(), out), 0);
  EXPECT_EQ(MeshSurfaceWalk(*strip, frame, {10.5f, 0.25f, 5}, kAlongX, kDown, 1, 0, SurfaceWalkParams(), out), 0);
}

// Box walks: a box of half extents (1, 1, 1) placed at (10, 0, 0). Walking
// along x with up as the second direction circles the box about y: top,
// +x, bottom, -x, top again, one face per step.
TEST(SurfaceWalk, BoxWalksCircleTheFacesUntilAStop) {
  Transform box;
  box.m_Translation = Vector3(10, 0, 0);
  const Vector3 half(1, 1, 1), up(0, 0, 1), top(10, 0, 1);
  SurfaceWalkResult out;
  // Defaults: 99 steps, 24 rounds and three faces, ending on the -x face.
  ASSERT_EQ(physics::BoxSurfaceWalk(box, half, top, kAlongX, up, SurfaceWalkParams(), out), 1);
  EXPECT_EQ(out.steps, 99);
  EXPECT_TRUE(Near(out.position, {9, 0, -1}));
  EXPECT_TRUE(Near(out.endNormal, {-1, 0, 0}));
  EXPECT_TRUE(Near(out.nextNormal, {0, 0, 0}));
  EXPECT_EQ(out.element, -1);
  EXPECT_EQ(out.triangle, -1);
  // One step allowed: made, then the walk fails.
  SurfaceWalkParams p;
  p.maxSteps = 1;
  EXPECT_EQ(physics::BoxSurfaceWalk(box, half, top, kAlongX, up, p, out), 0);
  EXPECT_TRUE(Near(out.endNormal, {0, 0, 0}));
  // Every edge is a right-angled crease.
  p = SurfaceWalkParams();
  p.minCreaseCos = 0.5f;
  p.creaseResult = true;
  ASSERT_EQ(physics::BoxSurfaceWalk(box, half, top, kAlongX, up, p, out), 1);
  EXPECT_TRUE(Near(out.position, {11, 0, 1}));
  EXPECT_TRUE(Near(out.endNormal, {0, 0, 1}));
  EXPECT_TRUE(Near(out.nextNormal, {1, 0, 0}));
  p.creaseResult = false;
  EXPECT_EQ(physics::BoxSurfaceWalk(box, half, top, kAlongX, up, p, out), 0);
  // The start face's own slope, out of range: at once, at the start.
  p = SurfaceWalkParams();
  p.stopOutOfRange = p.outOfRangeResult = true;
  ASSERT_EQ(physics::BoxSurfaceWalk(box, half, top, kAlongX, up, p, out), 1);
  EXPECT_TRUE(Near(out.position, top));
  EXPECT_TRUE(Near(out.nextNormal, {0, 0, 1}));
  // From the edge of the top and +x faces the walk takes the face it would
  // not stop on (+x), walks down it and stops before the bottom, which lies
  // out of a range from -0.5.
  p.minNormalZ = -0.5f;
  ASSERT_EQ(physics::BoxSurfaceWalk(box, half, {11, 0, 1}, kDown, kAlongX, p, out), 1);
  EXPECT_TRUE(Near(out.position, {11, 0, -1}));
  EXPECT_TRUE(Near(out.endNormal, {1, 0, 0}));
  EXPECT_TRUE(Near(out.nextNormal, {0, 0, -1}));
  // A point on no face.
  EXPECT_EQ(physics::BoxSurfaceWalk(box, half, {10, 0, 0.5f}, kAlongX, up, SurfaceWalkParams(), out), 0);
}

TEST(SurfaceWalk, TheWorldParameterBlockMapsOntoTheWalk) {
  ReaperCastParams block;
  WorldManager::InitReaperCastParams(&block);
  block.mau32_Cleared[5] = 1;
  block.maf_Pairs[1][1] = 2.0f;
  const SurfaceWalkParams p = SurfaceWalkParams::FromReaperParams(block);
  EXPECT_TRUE(p.stopOutOfRange);
  EXPECT_FALSE(p.stopInRange);
  EXPECT_EQ(p.maxNormalZ, 0.5f);
  EXPECT_EQ(p.maxDistance, 2.0f);
  EXPECT_EQ(p.minNormalZ, -1.0f);
  EXPECT_EQ(p.minCreaseCos, -1.0f);
  EXPECT_EQ(p.maxSteps, 100);
}

}  // namespace
}  // namespace physics_int_test
