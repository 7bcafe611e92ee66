// Every convex pair through the functor table against the distance
// kernels: contacts point from A to B and their separation is the signed
// distance; the swapped cell gives the same contacts seen from B; the
// overlap tests (portal refinement among them) agree with the contacts.
#include <cstring>
#include <string>

#include "collision/pairkernelbox.h"
#include "pairkernel_fixture.h"

namespace {

using namespace physics_test;
using motion::ContactPoint;
using motion::PhysVector4;

class PairKernelCrossCheck : public FunctorTest {
 protected:
  std::vector<std::pair<const motion::Shape*, const motion::Shape*>> Pairs() const {
    const motion::Shape* kinds[] = {sphere, box, capsule, gem};
    std::vector<std::pair<const motion::Shape*, const motion::Shape*>> pairs;
    for (const motion::Shape* a : kinds) {
      for (const motion::Shape* b : kinds) {
        // Two general hulls have no distance kernel: one of them is a cube.
        if (a == gem && b == gem) {
          pairs.push_back({gem, cube});
          pairs.push_back({cube, gem});
        } else {
          pairs.push_back({a, b});
        }
      }
    }
    return pairs;
  }

  // Offset along dir at which B, moved from A's position, just touches A.
  float TouchingOffset(const Placed& a, Placed b, const PhysVector4& dir) const {
    float lo = 0.0f, hi = 4.0f;
    for (int i = 0; i < 40; ++i) {
      const float mid = 0.5f * (lo + hi);
      b.t.row[3] = PhysVector4::MulAdd(a.t.row[3], dir, PhysVector4::Splat(mid));
      (SignedGap(a, b) > 0.0f ? hi : lo) = mid;
    }
    return hi;
  }

  uint32_t Collide(const Placed& a, const Placed& b, ContactPoint* out) const {
    const motion::CollisionFunctor* f = table->GetFunctor(*a.shape, *b.shape);
    EXPECT_NE(f, nullptr);
    return f == nullptr ? 0 : f->Collide(Context(a, b), out, 500);
  }
};

std::string Name(const motion::Shape* s) {
  static const char* names[] = {"", "", "sphere", "box", "capsule", "hull"};
  return names[s->ClassId()];
}

TEST_F(PairKernelCrossCheck, SeparationIsTheSignedDistanceAlongANormalFromAToB) {
  Random r(91);
  int exact = 0;
  for (const auto& [sa, sb] : Pairs()) {
    const std::string name = Name(sa) + "-" + Name(sb);
    for (int trial = 0; trial < 24; ++trial) {
      const Placed a = Make(sa, r.Pose(V(r.Uniform(-1, 1), r.Uniform(-1, 1), r.Uniform(-1, 1))));
      Placed b = Make(sb, r.Pose(V(0, 0, 0)));
      const PhysVector4 dir = r.Direction();
      const float touch = TouchingOffset(a, b, dir);
      b.t.row[3] = PhysVector4::MulAdd(a.t.row[3], dir, PhysVector4::Splat(touch - 0.03f));

      ContactPoint out[500];
      const uint32_t n = Collide(a, b, out);
      ASSERT_GE(n, 1u) << name << " trial " << trial;
      const PhysVector4 normal = V(out[0].normal[0], out[0].normal[1], out[0].normal[2]);
      EXPECT_NEAR(Dot(normal, normal), 1.0f, 1e-4f) << name;
      float deepest = 0.0f;
      for (uint32_t i = 0; i < n; ++i) {
        const ContactPoint& c = out[i];
        deepest = std::fmin(deepest, c.separation);
        // Box against box also keeps clipped corners up to a millimetre
        // above the reference face (a resting box that rocks keeps them).
        EXPECT_LE(c.separation, name == "box-box" ? kBoxTouchingGap + 1e-6f : 1e-6f) << name;
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(c.normal[k], out[0].normal[k]) << name;
          // The two points lie one separation apart along the normal.
          EXPECT_NEAR(c.pointB[k] - c.pointA[k], c.normal[k] * c.separation, 2e-3f) << name << " trial " << trial;
        }
      }
      EXPECT_LT(deepest, 0.0f) << name << " trial " << trial;
      EXPECT_TRUE(table->GetFunctor(*a.shape, *b.shape)->Overlap(Context(a, b))) << name;
      const float before = SignedGap(a, b);
      const bool rounded = sa == sphere || sb == sphere || sa == capsule || sb == capsule;
      if (rounded && n == 1 && out[0].featureId == 0) {
        // A contact from the closest points: its separation is the signed
        // distance of the two surfaces.
        EXPECT_NEAR(deepest, before, 1e-3f) << name << " trial " << trial;
        ++exact;
      } else {
        // A clipped manifold: no deeper than the penetration along dir plus
        // the bias of the axis choice towards faces.
        EXPECT_GE(deepest, -0.042f) << name << " trial " << trial;
      }

      // B moved out along the normal comes clear of A, moved in it sinks
      // deeper: the normal points from A to B.
      Placed moved = b;
      moved.t.row[3] = PhysVector4::MulAdd(b.t.row[3], normal, PhysVector4::Splat(0.03f - deepest));
      const float gap = SignedGap(a, moved);
      EXPECT_GT(gap, 0.005f) << name << " trial " << trial;
      if (rounded) {
        Placed sunk = b;
        sunk.t.row[3] = PhysVector4::MulAdd(b.t.row[3], normal, PhysVector4::Splat(-0.02f));
        EXPECT_LT(SignedGap(a, sunk), before - 0.01f) << name << " trial " << trial;
      }
      EXPECT_EQ(Collide(a, moved, out), 0u) << name << " trial " << trial;
      EXPECT_FALSE(table->GetFunctor(*a.shape, *b.shape)->Overlap(Context(a, moved))) << name;
    }
  }
  EXPECT_GT(exact, 100);  // most rounded pairs reach the exact check
}

TEST_F(PairKernelCrossCheck, SwappedCellGivesTheSameContactsSeenFromB) {
  Random r(5);
  for (const auto& [sa, sb] : Pairs()) {
    // Cells of two equal kinds hold a forward kernel, not a swapped one.
    if (sa->ClassId() == sb->ClassId()) continue;
    for (int trial = 0; trial < 8; ++trial) {
      const Placed a = Make(sa, r.Pose(V(0, 0, 0)));
      const PhysVector4 dir = r.Direction();
      Placed b = Make(sb, r.Pose(V(0, 0, 0)));
      b.t.row[3] = PhysVector4::Mul(dir, PhysVector4::Splat(TouchingOffset(a, b, dir) - 0.05f));
      ContactPoint forward[500], swapped[500];
      const uint32_t n = Collide(a, b, forward);
      const uint32_t m = Collide(b, a, swapped);
      ASSERT_EQ(n, m) << Name(sa) << "-" << Name(sb);
      ASSERT_GE(n, 1u);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(swapped[i].separation, forward[i].separation);
        EXPECT_EQ(swapped[i].featureId, forward[i].featureId);
        EXPECT_EQ(swapped[i].manifoldKey, forward[i].manifoldKey);
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(swapped[i].pointA[k], forward[i].pointB[k]);
          EXPECT_EQ(swapped[i].pointB[k], forward[i].pointA[k]);
          uint32_t x, y;
          const float negated = -forward[i].normal[k];
          std::memcpy(&x, &swapped[i].normal[k], 4);
          std::memcpy(&y, &negated, 4);
          EXPECT_EQ(x, y) << "normal negated by its sign bit";
        }
      }
      EXPECT_EQ(table->GetFunctor(*a.shape, *b.shape)->Overlap(Context(a, b)),
                table->GetFunctor(*b.shape, *a.shape)->Overlap(Context(b, a)));
    }
  }
}

TEST_F(PairKernelCrossCheck, PortalRefinementAgreesWithCollideOnASweep) {
  Random r(33);
  int overlapping = 0, apart = 0;
  for (const auto& [sa, sb] : Pairs()) {
    for (int line = 0; line < 6; ++line) {
      const Placed a = Make(sa, r.Pose(V(0, 0, 0)));
      Placed b = Make(sb, r.Pose(V(0, 0, 0)));
      const PhysVector4 dir = r.Direction();
      const float touch = TouchingOffset(a, b, dir);
      for (int k = -8; k <= 8; ++k) {
        if (k == 0) continue;  // exact touching is either answer
        b.t.row[3] = PhysVector4::Mul(dir, PhysVector4::Splat(touch + 0.04f * static_cast<float>(k)));
        ContactPoint out[500];
        const uint32_t n = Collide(a, b, out);
        bool penetrating = false;
        for (uint32_t i = 0; i < n; ++i) penetrating = penetrating || out[i].separation < 0.0f;
        EXPECT_EQ(penetrating, k < 0) << Name(sa) << "-" << Name(sb) << " step " << k;
        EXPECT_EQ(motion::ConvexOverlapMpr(Context(a, b)), k < 0) << Name(sa) << "-" << Name(sb) << " step " << k;
        EXPECT_EQ(table->GetFunctor(*a.shape, *b.shape)->Overlap(Context(a, b)), k < 0) << Name(sa) << "-" << Name(sb);
        (k < 0 ? overlapping : apart) += 1;
      }
    }
  }
  EXPECT_GT(overlapping, 0);
  EXPECT_GT(apart, 0);
}

}  // namespace
