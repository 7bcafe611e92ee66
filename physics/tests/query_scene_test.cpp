// Batches of queries through the query manager against seeded random
// scenes, compared with brute-force references over every part of every
// body; test queries, dependencies, generations, user data, worlds that
// go away and objects that leave while their queries are queued.
#include "query_fixture.h"

namespace {

using namespace motion;
using physics_test::QuerySceneTest;
using physics_test::SceneHit;

constexpr uint32_t kSceneContext = 3;

struct RandomCast {
  float start[3];
  float dir[3];
  float length;
  uint32_t limit;
  uint64_t mask;
};

// Draws everything from one seeded generator, so a seed repeats its casts in every run. Adding or
// moving a draw changes all casts after it. The distribution's output may still differ between
// standard libraries, so the checks should not lean on particular casts.
std::vector<RandomCast> RandomCasts(uint32_t seed, int n) {
  std::mt19937 rng(seed * 7919u + 1u);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const uint32_t limits[] = {1, 3, 8};
  // All bits, bit 0 alone, and bits 1 and 2 together.
  const uint64_t masks[] = {~uint64_t{0}, 1, 6};
  std::vector<RandomCast> out;
  for (int i = 0; i < n; ++i) {
    RandomCast c;
    // A braced list is evaluated from left to right, which keeps the order of the three draws
    // fixed; function arguments would not.
    float d[3] = {u(rng), u(rng), u(rng)};
    // The small term keeps the division finite if all three draws are zero, and leaves the
    // direction a hair shorter than one unit.
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
    for (int k = 0; k < 3; ++k) {
      c.start[k] = 10.0f * u(rng);
      c.dir[k] = d[k] / len;
    }
    // The draw plus 1 lies between 0 and 2, so lengths run from 10 to 70; starts lie within 10 of
    // the origin on each axis.
    c.length = 10.0f + 30.0f * (u(rng) + 1.0f);
    c.limit = limits[rng() % 3];
    c.mask = masks[rng() % 3];
    out.push_back(c);
  }
  return out;
}

QueryFilter MaskFilter(uint64_t mask) {
  QueryFilter f;
  f.rayCastAnyOf = mask;
  return f;
}

TEST_F(QuerySceneTest, RayBatchesEqualBruteForceOverEveryShapeKind) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    bodies.clear();
    meshes.clear();  // released with the bodies that held it
    // If the scene of an earlier seed is still attached, its world is released and a fresh world
    // and object set take its place, so that scenes do not pile up from seed to seed.
    if (attached) {
      MotionCollisionWorldRelease(&world);
      MotionCollisionWorldCreate(&world, "test");
      objects = new PhysicsWorld();
      attached = false;
    }
    BuildScene(seed, 70, true, 8.0f);
    const std::vector<RandomCast> casts = RandomCasts(seed, 250);
    std::vector<uint32_t> handles;
    for (const RandomCast& c : casts) {
      RayCastShape ray;
      std::copy(c.start, c.start + 3, ray.origin);
      std::copy(c.dir, c.dir + 3, ray.direction);
      ray.length = c.length;
      const QueryFilter f = MaskFilter(c.mask);
      handles.push_back(MotionQueryCast(kSceneContext, world, &ray, c.limit, &f));
      ASSERT_NE(handles.back(), 0u);
    }
    // All 250 rays are queued first and run as one batch; a second execution before the results
    // are read would make these handles stale.
    MotionQueryExecute(kSceneContext, 1);
    int hitQueries = 0;
    for (size_t i = 0; i < casts.size(); ++i) {
      const RandomCast& c = casts[i];
      ASSERT_TRUE(MotionQueryIsComplete(handles[i]));
      // The callback receives the start o and direction d already in the shape's own frame.
      // Distances need no conversion back, as the transform keeps lengths.
      const auto all = Brute(c.start, c.dir, c.mask, [&](const Shape& s, const PhysTransform&, const PhysVector4& o,
                                                          const PhysVector4& d, RayHitList& hits) {
        ShapeRay r{};
        PhysVector4::StoreXyz(o, r.origin);
        PhysVector4::StoreXyz(d, r.direction);
        r.length = c.length;
        r.materialAnyOf = ~0u;
        return s.RayCastAll(r, hits);
      });
      ExpectNearest(Hits(handles[i]), all, c.limit, "ray", static_cast<int>(i));
      // Counted from the brute-force side, so the check after the loop measures the scene and not
      // the manager.
      hitQueries += all.empty() ? 0 : 1;
      // Hit points lie on the ray, in world space.
      const CastHit* first = nullptr;
      uint32_t count = 0;
      if (MotionQueryGetCastHits(handles[i], &first, &count)) {
        for (uint32_t k = 0; k < count; ++k) {
          for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(first[k].point[a], c.start[a] + c.dir[a] * first[k].distance, 2e-3f);
          }
        }
      }
    }
    // Without this, a scene that nearly every ray missed would pass, since two empty results
    // agree.
    EXPECT_GT(hitQueries, 40) << "the scene should be hit by many rays";
  }
}

// Every random cast is queued as a sphere, a capsule and a box, 360 queries in one batch, and each
// result is checked against a direct sweep over the parts. The reference sizes must match the
// queued ones: radius and half are shared, but the capsule's half height is written twice.
TEST_F(QuerySceneTest, ShapeCastBatchesEqualBruteForce) {
  BuildScene(11, 60, false, 8.0f);
  const std::vector<RandomCast> casts = RandomCasts(11, 120);
  std::vector<uint32_t> spheres, capsules, boxes;
  const float radius = 0.4f;
  const float axis[3] = {0, 0, 1};
  const float half[3] = {0.3f, 0.5f, 0.4f};
  for (const RandomCast& c : casts) {
    const QueryFilter f = MaskFilter(c.mask);
    SphereCastShape s;
    std::copy(c.start, c.start + 3, s.centre);
    s.radius = radius;
    std::copy(c.dir, c.dir + 3, s.direction);
    s.length = c.length;
    spheres.push_back(MotionQueryCast(kSceneContext, world, &s, c.limit, &f));
    CapsuleCastShape cap;
    std::copy(c.start, c.start + 3, cap.centre);
    std::copy(axis, axis + 3, cap.axis);
    cap.halfHeight = 0.5f;
    cap.radius = radius;
    std::copy(c.dir, c.dir + 3, cap.direction);
    cap.length = c.length;
    capsules.push_back(MotionQueryCast(kSceneContext, world, &cap, c.limit, &f));
    BoxCastShape box;
    std::copy(c.start, c.start + 3, box.position);
    std::copy(half, half + 3, box.halfExtents);
    std::copy(c.dir, c.dir + 3, box.direction);
    box.length = c.length;
    boxes.push_back(MotionQueryCast(kSceneContext, world, &box, c.limit, &f));
  }
  MotionQueryExecute(kSceneContext, 1);
  for (size_t i = 0; i < casts.size(); ++i) {
    const RandomCast& c = casts[i];
    // The part of the cast common to all three references; each callback copies it and fills in
    // the direction for the shape at hand.
    const SweepCast cast0 = {PhysVector4::Zero(), c.length, 0};
    const auto sphereRef = Brute(c.start, c.dir, c.mask, [&](const Shape& s, const PhysTransform&, const PhysVector4& o,
                                                             const PhysVector4& d, RayHitList& hits) {
      SweepCast cast = cast0;
      cast.direction = d;
      return SweepSphereAgainstShape(s, o, radius, cast, &hits);
    });
    ExpectNearest(Hits(spheres[i]), sphereRef, c.limit, "sphere", static_cast<int>(i));
    // The capsule's axis (0, 0, 1) times its half height of 0.5. Changing either in the queued
    // shape means changing this too.
    const PhysVector4 up = PhysVector4::Make(0, 0, 0.5f, 0);
    const PhysVector4 start = PhysVector4::Make(c.start[0], c.start[1], c.start[2], 0);
    // Inside this callback and the box's, world is the shape's transform and hides the fixture's
    // collision world.
    const auto capsuleRef = Brute(c.start, c.dir, c.mask, [&](const Shape& s, const PhysTransform& world,
                                                              const PhysVector4&, const PhysVector4& d, RayHitList& hits) {
      SweepCast cast = cast0;
      cast.direction = d;
      // The sweep wants the capsule's core segment in the shape's frame, so both ends are built in
      // world space and brought over one by one.
      const GjkSegmentProxy segment = {PhysTransform::InverseTransformPoint(world, PhysVector4::Sub(start, up)),
                                       PhysTransform::InverseTransformPoint(world, PhysVector4::Add(start, up))};
      return SweepCapsuleAgainstShape(s, segment, radius, cast, &hits);
    });
    ExpectNearest(Hits(capsules[i]), capsuleRef, c.limit, "capsule", static_cast<int>(i));
    const auto boxRef = Brute(c.start, c.dir, c.mask, [&](const Shape& s, const PhysTransform& world,
                                                          const PhysVector4& o, const PhysVector4& d, RayHitList& hits) {
      SweepCast cast = cast0;
      cast.direction = d;
      GjkBoxProxy box;
      for (int k = 0; k < 3; ++k) {
        const PhysVector4 axisK = PhysVector4::Make(k == 0, k == 1, k == 2, 0);
        // The queued box keeps its default orientation, which the reference takes to be the world
        // axes, so its rows are those axes seen from the shape's frame. Giving the queued box a
        // rotation would need the same rotation here.
        box.row[k] = PhysTransform::InverseRotate(world, axisK);
      }
      box.translation = o;
      box.halfExtents = PhysVector4::Make(half[0], half[1], half[2], 0);
      return SweepBoxAgainstShape(s, box, cast, &hits);
    });
    ExpectNearest(Hits(boxes[i]), boxRef, c.limit, "box", static_cast<int>(i));
  }
}

}  // namespace
