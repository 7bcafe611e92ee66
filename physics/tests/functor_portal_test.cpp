// Portal refinement on round shapes near touching, and the bound on its
// two loops with its conservative answer.
#include <algorithm>

#include "pairkernel_fixture.h"

namespace {

using namespace physics_test;
using namespace motion;

// A round shape of the given radius that counts its support calls.
class CountingBall final : public ConvexShapeBase {
 public:
  explicit CountingBall(float r) : ConvexShapeBase(0x8000 | kShapeSphere), radius(r) {}
  void ComputeAabb(float box[6], const PhysTransform&) const override {
    for (int i = 0; i < 6; ++i) box[i] = 0.0f;
  }
  bool RayCastAll(const ShapeRay&, RayHitList&) const override { return false; }
  bool RayCastAny(const ShapeRay&) const override { return false; }
  Shape* Clone() const override { return nullptr; }
  PhysVector4 GetSupportSimd(const PhysVector4& d) const override {
    ++calls;
    const float l = std::sqrt(Dot(d, d));
    return l > 0.0f ? PhysVector4::Mul(d, PhysVector4::Splat(radius / l)) : V(radius, 0, 0);
  }
  void GetSupport(float out[3], const float d[3]) const override {
    PhysVector4::StoreXyz(GetSupportSimd(V(d[0], d[1], d[2])), out);
  }
  bool ContainsSimd(const PhysVector4&) const override { return false; }
  bool Contains(const float*) const override { return false; }
  float GetVolume() const override { return 0.0f; }
  void GetCenterOfMass(float out[3]) const override {
    out[0] = 0.6f * radius;
    out[1] = -0.5f * radius;
    out[2] = 0.3f * radius;
  }
  void GetUnitInertia(PhysMatrix33&) const override {}
  float GetDiameter() const override { return 2.0f * radius; }
  float GetMaxExtent() const override { return 2.0f * radius; }
  PhysVector4 GetMaxExtentSimd() const override { return PhysVector4::Splat(2.0f * radius); }
  float radius;
  mutable int calls = 0;
};

using PortalGuardTest = FunctorTest;

TEST_F(PortalGuardTest, RoundShapesNearTouchingGetTheExactAnswerWithinTheBound) {
  // Interior points off the centres make the first support calls
  // undecided, so the portal has to be refined.
  CountingBall a(1.0f), b(0.7f);
  Random r(3);
  int worst = 0;
  for (int i = 0; i < 2000; ++i) {
    const PhysVector4 dir = r.Direction();
    float gap = r.Uniform(1e-3f, 1e-2f);
    if (i % 2 == 0) gap = -gap;
    const Placed pa{&a, r.Pose(V(0, 0, 0)), {}, false};
    const Placed pb{&b, r.Pose(PhysVector4::Mul(dir, PhysVector4::Splat(1.7f + gap))), {}, false};
    a.calls = 0;
    EXPECT_EQ(ConvexOverlapMpr(Context(pa, pb)), gap < 0.0f) << gap;
    worst = std::max(worst, a.calls);
  }
  EXPECT_GT(worst, 4);  // refinement did run
  EXPECT_LE(worst, 3 + 2 * kConvexOverlapMaxSteps);
}

TEST_F(PortalGuardTest, ALoopThatReachesItsBoundAnswersIntersecting) {
  BoxShape* cube = new BoxShape(1.0f, 1.0f, 1.0f);
  CapsuleShape* rod = new CapsuleShape(1.0f, 0.5f);
  const Placed a = Make(cube, At(0, 0, 0));
  // Apart, but proven so only by refining the portal.
  const Placed b = Make(rod, At(1.6f, 1.2f, 0.9f));
  EXPECT_FALSE(ConvexOverlapMpr(Context(a, b)));
  EXPECT_TRUE(ConvexOverlapMpr(Context(a, b), 0));
  // Decided before any loop: the bound does not matter.
  EXPECT_FALSE(ConvexOverlapMpr(Context(a, Make(rod, At(3, 0, 0))), 0));
  delete cube;
  delete rod;
}

}  // namespace
