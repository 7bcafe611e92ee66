// Contacts of a capsule, a sphere and a box against a single triangle.
#include <gtest/gtest.h>

#include "testvectors.h"

#include <cmath>

#include "collision/pairkerneltriangle.h"

namespace {

using namespace motion;

using physics_test::V;
PhysVector4 S(float f) { return PhysVector4::Splat(f); }

// A large triangle in the y = 0 plane, normal +y (counter-clockwise seen
// from above).
const PhysVector4 kT0 = V(-2, 0, -2), kT1 = V(0, 0, 2), kT2 = V(2, 0, -2);

PhysTransform Shifted(float x, float y, float z) {
  PhysTransform t = PhysTransform::Identity();
  t.row[3] = V(x, y, z);
  return t;
}

bool Finite(const ContactPoint& c) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(c.normal[k]) || !std::isfinite(c.pointA[k]) || !std::isfinite(c.pointB[k])) return false;
  }
  return std::isfinite(c.separation);
}

TEST(TriangleContactsTest, CapsuleLyingOnATriangleGivesAContactPerEnd) {
  ContactPoint out[4];
  const PhysVector4 p0 = V(-0.5f, 0.29f, -0.5f), p1 = V(0.5f, 0.29f, -0.5f);
  const PhysTransform toWorld = Shifted(10, 0, 0);
  uint32_t n = CapsuleTriangleContacts(p0, p1, S(0.5f), S(0.3f), kT0, kT1, kT2, toWorld, out, 4, 77);
  ASSERT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NEAR(out[i].separation, -0.01f, 1e-5f);
    EXPECT_FLOAT_EQ(out[i].normal[1], 1.0f);
    EXPECT_FLOAT_EQ(out[i].pointA[1], 0.0f);                  // the end's projection
    EXPECT_FLOAT_EQ(out[i].pointA[0], 10.0f + (i == 0 ? -0.5f : 0.5f));
    EXPECT_NEAR(out[i].pointB[1], -0.01f, 1e-5f);              // the capsule's lowest point
    EXPECT_EQ(out[i].featureId, 0u);
    EXPECT_EQ(out[i].manifoldKey, 77u);
  }
  // Room for one: only the first end.
  n = CapsuleTriangleContacts(p0, p1, S(0.5f), S(0.3f), kT0, kT1, kT2, toWorld, out, 1, 77);
  ASSERT_EQ(n, 1u);
  EXPECT_FLOAT_EQ(out[0].pointA[0], 9.5f);
  // One end exactly on the plane is still the one-side case.
  n = CapsuleTriangleContacts(V(0, 0, 0), V(0, 1, 0), S(0.5f), S(0.3f), kT0, kT1, kT2, toWorld, out, 4, 1);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(out[0].separation, -0.3f, 1e-6f);
  // Hovering higher than the radius: nothing.
  EXPECT_EQ(CapsuleTriangleContacts(V(-0.5f, 0.31f, -0.5f), V(0.5f, 0.31f, -0.5f), S(0.5f), S(0.3f), kT0, kT1, kT2,
                                    toWorld, out, 4, 1),
            0u);
}

TEST(TriangleContactsTest, CapsuleCrossingTheTriangleGivesOneDeepContact) {
  ContactPoint out[4];
  const uint32_t n = CapsuleTriangleContacts(V(0.1f, -0.4f, -0.2f), V(0.3f, 0.6f, 0.0f), S(0.5f), S(0.2f), kT0, kT1,
                                             kT2, PhysTransform::Identity(), out, 4, 3);
  ASSERT_EQ(n, 1u);
  EXPECT_LE(out[0].separation, -0.2f);
  // The nearer end, 0.4 below, is lifted back through the triangle.
  EXPECT_NEAR(out[0].separation, -0.4f - 0.2f, 1e-5f);
  EXPECT_NEAR(out[0].normal[1], 1.0f, 1e-5f);
}

TEST(TriangleContactsTest, CapsuleBesideTheTriangleTouchesItsNearestEdges) {
  ContactPoint out[4];
  // Past the edge t2 -> t0 (z = -2), lying along it just below the rim.
  const uint32_t n = CapsuleTriangleContacts(V(-0.5f, 0.0f, -2.25f), V(0.5f, 0.0f, -2.25f), S(0.5f), S(0.3f), kT0,
                                             kT1, kT2, PhysTransform::Identity(), out, 4, 5);
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(Finite(out[i]));
    EXPECT_NEAR(out[i].normal[2], -1.0f, 1e-5f);
    EXPECT_NEAR(out[i].separation, 0.25f - 0.3f, 1e-5f);
    EXPECT_NEAR(out[i].pointA[2], -2.0f, 1e-5f);
  }
}

TEST(TriangleContactsTest, CapsuleWithoutLengthIsAPoint) {
  ContactPoint out[4];
  const uint32_t n = CapsuleTriangleContacts(V(0.2f, 0.1f, 0), V(0.2f, 0.1f, 0), S(0.0f), S(0.3f), kT0, kT1, kT2,
                                             PhysTransform::Identity(), out, 4, 0);
  ASSERT_EQ(n, 2u);  // both ends are over the triangle, at the same place
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_TRUE(Finite(out[i]));
    EXPECT_NEAR(out[i].separation, -0.2f, 1e-6f);
    EXPECT_NEAR(out[i].pointB[1], -0.2f, 1e-6f);
  }
  // Beside the triangle too: the edge search sees a point.
  ASSERT_EQ(CapsuleTriangleContacts(V(0, 0.0f, -2.1f), V(0, 0.0f, -2.1f), S(0.0f), S(0.3f), kT0, kT1, kT2,
                                    PhysTransform::Identity(), out, 4, 0),
            1u);
  EXPECT_TRUE(Finite(out[0]));
  EXPECT_NEAR(out[0].separation, -0.2f, 1e-5f);
}

TEST(TriangleContactsTest, SphereAgainstTheTriangle) {
  ContactPoint out[1];
  ASSERT_EQ(SphereTriangleContact(V(0.3f, 0.0f, 0.1f), S(0.5f), S(0.25f), kT0, kT1, kT2, Shifted(0, 1, 0), out, 9),
            1u);
  EXPECT_FLOAT_EQ(out[0].normal[1], 1.0f);  // the triangle's normal
  EXPECT_FLOAT_EQ(out[0].separation, -0.5f);
  EXPECT_FLOAT_EQ(out[0].pointA[1], 1.0f);
  EXPECT_FLOAT_EQ(out[0].pointB[1], 0.5f);
  EXPECT_EQ(out[0].manifoldKey, 9u);
  ASSERT_EQ(SphereTriangleContact(V(0.3f, 0.4f, 0.1f), S(0.5f), S(0.25f), kT0, kT1, kT2, PhysTransform::Identity(),
                                  out, 9),
            1u);
  EXPECT_NEAR(out[0].separation, -0.1f, 1e-6f);
  EXPECT_EQ(SphereTriangleContact(V(0.3f, 0.6f, 0.1f), S(0.5f), S(0.25f), kT0, kT1, kT2, PhysTransform::Identity(),
                                  out, 9),
            0u);
}

TEST(TriangleContactsTest, BoxAgainstTheTriangle) {
  const float h[3] = {0.5f, 0.5f, 0.5f};
  const float a[3] = {-2, 0, -2}, b[3] = {0, 0, 2}, c[3] = {2, 0, -2};
  ContactPoint out[8];
  EXPECT_EQ(BoxTriangleContacts(h, Shifted(0, 0.6f, 0), a, b, c, out, 8, 1, 0), 0u);
  const uint32_t n = BoxTriangleContacts(h, Shifted(0, 0.45f, 0), a, b, c, out, 8, 1, 0);
  ASSERT_EQ(n, 4u);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_NEAR(out[i].separation, -0.05f, 1e-5f);
    EXPECT_NEAR(out[i].normal[1], -1.0f, 1e-5f);  // from the box toward the triangle
  }
  EXPECT_EQ(BoxTriangleContacts(h, Shifted(0, 0.45f, 0), a, b, c, out, 2, 1, 0), 2u);
}

}  // namespace
