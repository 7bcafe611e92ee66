// Screen rectangles of light volumes seen from a camera at the origin
// looking along +Z: the whole screen from inside, the tight projected
// rectangle in front, the whole screen when a corner lies behind, and the
// sphere's edge angles limited short of a right angle.
#include <gtest/gtest.h>

#include <cmath>

#include "lighting/lightvolumes.h"
#include "lightsupport.h"

namespace {

using namespace zev;

struct Camera {
  mth::Matrix44 projection;
  mth::Matrix44 viewProjection;  // the view is the identity
  Camera() {
    mth::Matrix44::PerspectiveFov(projection, 1.2f, 1.0f, 0.5f, 1000.0f);
    viewProjection = projection;
  }
};

mth::Matrix44 BoxMatrix(const mth::Vector3& centre, const mth::Vector3& half) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[0][0] = half.x;
  m.m[1][1] = half.y;
  m.m[2][2] = half.z;
  m.SetRow3(3, centre);
  return m;
}

// The rectangle of a set of points worked out independently.
ScreenRect ExpectedRect(const Camera& c, const std::vector<mth::Vector3>& points) {
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const mth::Vector3& p : points) {
    const double x = double(p.x) * c.projection.m[0][0] / p.z;
    const double y = double(p.y) * c.projection.m[1][1] / p.z;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  auto clamp = [](double v) { return std::max(-1.0, std::min(1.0, v)); };
  return {float((clamp(minX) + 1) / 2), float(0.5 - clamp(maxY) / 2), float((clamp(maxX) + 1) / 2),
          float(0.5 - clamp(minY) / 2)};
}

void ExpectRect(const ScreenRect& got, const ScreenRect& want, const char* what) {
  EXPECT_NEAR(got.x0, want.x0, 1e-5f) << what;
  EXPECT_NEAR(got.y0, want.y0, 1e-5f) << what;
  EXPECT_NEAR(got.x1, want.x1, 1e-5f) << what;
  EXPECT_NEAR(got.y1, want.y1, 1e-5f) << what;
}

std::vector<mth::Vector3> Corners(const mth::Vector3& centre, const mth::Vector3& half) {
  std::vector<mth::Vector3> out;
  for (int i = 0; i < 8; ++i)
    out.push_back(centre + mth::Vector3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y,
                                        (i & 4) ? half.z : -half.z));
  return out;
}

TEST(LightVolumes, BoxRectangles) {
  const Camera c;
  const mth::Vector3 origin(0, 0, 0);
  const mth::Vector3 unit(1, 1, 1);
  ScreenRect r{};

  ComputeBoxScreenRect(unit, origin, c.viewProjection, c.projection, r, BoxMatrix({0.5f, 0, 0}, {2, 2, 2}));
  ExpectRect(r, kWholeScreen, "the camera inside the box");

  const mth::Vector3 centre(1.0f, -0.5f, 10.0f), half(1.0f, 2.0f, 1.0f);
  ComputeBoxScreenRect(unit, origin, c.viewProjection, c.projection, r, BoxMatrix(centre, half));
  ExpectRect(r, ExpectedRect(c, Corners(centre, half)), "every corner in front");
  EXPECT_GE(r.x0, 0.5f);
  EXPECT_LT(r.x1, 1.0f);

  const mth::Vector3 wide(20.0f, 0.0f, 10.0f), wideHalf(5.0f, 1.0f, 1.0f);
  ComputeBoxScreenRect(unit, origin, c.viewProjection, c.projection, r, BoxMatrix(wide, wideHalf));
  ExpectRect(r, ExpectedRect(c, Corners(wide, wideHalf)), "off the right edge: clamped");
  EXPECT_EQ(r.x1, 1.0f);

  ComputeBoxScreenRect(unit, origin, c.viewProjection, c.projection, r, BoxMatrix({3, 0, 0}, {1, 1, 1}));
  ExpectRect(r, kWholeScreen, "corners behind the camera");

  // A zero extent never counts as holding the camera: the box is projected.
  ComputeBoxScreenRect({1, 0, 1}, {0, 0, 10}, c.viewProjection, c.projection, r,
                       BoxMatrix({0, 0, 10}, {1, 1, 1}));
  ExpectRect(r, ExpectedRect(c, Corners({0, 0, 10}, {1, 1, 1})), "a zero extent");
}

TEST(LightVolumes, SphereRectangles) {
  const Camera c;
  const mth::Vector3 origin(0, 0, 0);
  ScreenRect r{};
  const float radius = 20.0f;
  const float limit = radius * 1.05f;
  // The centre at 60 degrees off the view axis, on the margin sphere.
  const float angle = 1.0471976f;
  const mth::Vector3 centre(limit * std::sin(angle), 0.0f, limit * std::cos(angle));
  ComputeSphereScreenRect(centre, radius, origin, c.viewProjection, c.projection, r);
  // Exactly on radius x 1.05 counts as outside: a projected rectangle.
  const double d = std::sqrt(double(centre.x) * centre.x + double(centre.z) * centre.z);
  const double a = std::acos(std::sqrt(d * d - double(radius) * radius) / d);
  const double h = std::atan((double(centre.x) / centre.z * c.projection.m[0][0]) / c.projection.m[0][0]);
  ASSERT_GT(h + a, 1.5707963) << "the unlimited edge would pass a right angle";
  const double left = std::tan(h - a) * c.projection.m[0][0];
  EXPECT_NEAR(r.x0, (left + 1.0) / 2.0, 1e-4);
  EXPECT_EQ(r.x1, 1.0f) << "the right edge is limited to 0.49 pi, not wrapped round";
  EXPECT_GT(r.x0, 0.0f);

  ComputeSphereScreenRect(centre, radius, centre, c.viewProjection, c.projection, r);
  ExpectRect(r, kWholeScreen, "the camera at the centre");
  // On the line to the centre, just inside the margin sphere.
  ComputeSphereScreenRect(centre, radius, centre * 0.001f, c.viewProjection, c.projection, r);
  ExpectRect(r, kWholeScreen, "just inside the margin");

  // Straight ahead and small: a tight square round the centre.
  ComputeSphereScreenRect({0, 0, 100}, 1.0f, origin, c.viewProjection, c.projection, r);
  EXPECT_NEAR(r.x0 + r.x1, 1.0f, 1e-5f);
  EXPECT_NEAR(r.y0 + r.y1, 1.0f, 1e-5f);
  EXPECT_LT(r.x1 - r.x0, 0.05f);
}

TEST(LightVolumes, SpotRectangles) {
  const Camera c;
  testsupport::LightBodyValues v;
  v.kind = LightType_Spot;
  v.farRadius = 10.0f;
  v.bigAlpha = 0.4f;
  auto l = lighttest::LoadBody(v, false);
  ASSERT_TRUE(l.ok);
  Light& spot = *l.light;
  // Apex at (0, 0, 20), shining back along -Z towards the camera's side.
  mth::Matrix44 world = mth::Matrix44::Identity();
  world.SetRow3(1, mth::Vector3(0, 0, -1));
  world.SetRow3(2, mth::Vector3(0, 1, 0));
  world.SetRow3(3, mth::Vector3(0, 0, 20));
  spot.SetMatrix(&world.m[0][0]);
  mth::Matrix44 volume;
  spot.GetSpotVolumeMatrix(volume);
  ScreenRect r{};
  ComputeSpotScreenRect(spot, {0, 0, 0}, c.viewProjection, c.projection, r, volume);
  EXPECT_GT(r.x0, 0.0f) << "out of range: a projected rectangle";
  EXPECT_LT(r.x1, 1.0f);
  ComputeSpotScreenRect(spot, {0, 0, 12}, c.viewProjection, c.projection, r, volume);
  ExpectRect(r, kWholeScreen, "the camera inside the cone");
  // Within range but outside the cone (beside the apex): projected.
  ComputeSpotScreenRect(spot, {6, 0, 20}, c.viewProjection, c.projection, r, volume);
  EXPECT_GT(r.x1 - r.x0, 0.0f);
  EXPECT_FALSE(r.x0 == 0.0f && r.x1 == 1.0f && r.y0 == 0.0f && r.y1 == 1.0f);
}

}  // namespace
