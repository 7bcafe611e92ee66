/*
 * Works out which part of the screen a box, spot or sphere light can cover. The three functions
 * share one plan: a camera inside the volume gets the whole screen at once, otherwise projected
 * points or edges are gathered in a ClipExtent. That extent is finally clamped and turned into a
 * rectangle in 0..1, with y running downwards.
 */
#include "lighting/lightvolumes.h"

#include <cmath>

#include "lighting/light.h"

namespace zev {

namespace {

// Widens the spot and sphere camera tests by five percent: a radius of 10 counts as 10.5.
constexpr float kRectMargin = 1.05f;

// Extremes of projected points in clip space; a point behind the camera
// opens both axes to the whole screen.
struct ClipExtent {
  // Starts inside out so that the first point sets both ends: 0.3 makes minimum and maximum 0.3.
  // If all points lie at 2, the range becomes 1 to 2 and clamps to zero width at the screen edge.
  float minX = 1.0f, minY = 1.0f, maxX = -1.0f, maxY = -1.0f;
  bool behind = false;

  void Add(const mth::Matrix44& m, float x, float y, float z) {
    const float cx = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
    const float cy = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
    const float cw = x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3];
    // Once set this stays set, so later points cannot narrow the range again. It also keeps the
    // division below away from a zero or negative w.
    if (cw <= 0.0f) behind = true;
    if (behind) {
      minX = minY = -1.0f;
      maxX = maxY = 1.0f;
      return;
    }
    AddPoint(cx / cw, cy / cw);
  }
  void AddPoint(float x, float y) {
    minX = std::fmin(minX, x);
    maxX = std::fmax(maxX, x);
    minY = std::fmin(minY, y);
    maxY = std::fmax(maxY, y);
  }
  void ToRect(ScreenRect& out) const {
    auto clamp = [](float v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; };
    out.x0 = (clamp(minX) + 1.0f) * 0.5f;
    // The y axis flips here, so the upper clip edge gives the smaller value: a maxY of 0.5 becomes
    // y0 = 0.25.
    out.y0 = 0.5f - clamp(maxY) * 0.5f;
    out.x1 = (clamp(maxX) + 1.0f) * 0.5f;
    out.y1 = 0.5f - clamp(minY) * 0.5f;
  }
};

}  // namespace

void ComputeBoxScreenRect(const mth::Vector3& halfExtents, const mth::Vector3& cameraPosition,
                          const mth::Matrix44& viewProjection, const mth::Matrix44& /*projection*/, ScreenRect& out,
                          const mth::Matrix44& volumeMatrix) {
  mth::Matrix44 inverse;
  inverse.InvertAffine(volumeMatrix);
  // In the volume's own space the box reaches from -1 to 1 on each axis, whatever its size in the
  // world.
  const mth::Vector3 local = inverse.TransformPoint(cameraPosition);
  bool inside = true;
  for (int a = 0; a < 3; ++a) {
    // Against h / h, so that a zero extent never counts as inside.
    const float unit = halfExtents[a] / halfExtents[a];
    // Written as a negated test because 0 / 0 is NaN and comparisons with NaN are false, which
    // makes a flat box count as outside.
    if (!(local[a] >= -unit && local[a] <= unit)) inside = false;
  }
  if (inside) {
    out = kWholeScreen;
    return;
  }
  mth::Matrix44 m;
  m.Multiply(volumeMatrix, viewProjection);
  ClipExtent extent;
  // Each bit of the number picks the sign of one axis: corner 5 is (1, -1, 1).
  for (int corner = 0; corner < 8; ++corner)
    extent.Add(m, (corner & 1) ? 1.0f : -1.0f, (corner & 2) ? 1.0f : -1.0f, (corner & 4) ? 1.0f : -1.0f);
  extent.ToRect(out);
}

void ComputeSpotScreenRect(const Light& light, const mth::Vector3& cameraPosition,
                           const mth::Matrix44& viewProjection, const mth::Matrix44& /*projection*/, ScreenRect& out,
                           const mth::Matrix44& volumeMatrix) {
  const LightSpot* spot = light.mpt_TypeData ? &light.mpt_TypeData->t_Spot : nullptr;
  // Without a type record the range is zero, so the near test below cannot succeed.
  const float range = spot ? spot->t_Far.f32_Radius : 0.0f;
  const float outer = spot ? spot->f_BigAlpha : 0.0f;
  const mth::Vector3 apex = volumeMatrix.GetTranslation();
  const mth::Vector3 toCamera = cameraPosition - apex;
  const float distance = std::sqrt(toCamera.x * toCamera.x + toCamera.y * toCamera.y + toCamera.z * toCamera.z);
  const mth::Vector3 axis = volumeMatrix.GetRow3(1);
  const float axisLength = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (distance < range * kRectMargin) {
    // At the apex itself every direction counts as inside the cone.
    float angle = 0.0f;
    if (distance > 0.0f && axisLength > 0.0f) {
      const float c = (toCamera.x * axis.x + toCamera.y * axis.y + toCamera.z * axis.z) / (distance * axisLength);
      // Rounding can push the cosine slightly past 1, where acos would return NaN.
      angle = std::acos(c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c);
    }
    if (angle < outer * kRectMargin) {
      out = kWholeScreen;
      return;
    }
  }
  mth::Matrix44 m;
  m.Multiply(volumeMatrix, viewProjection);
  const float c = std::cos(outer);
  const float points[9][3] = {{c, c, c},  {c, c, -c},  {-c, c, c},  {-c, c, -c},    {c, 1.0f, c},
                              {c, 1.0f, -c}, {-c, 1.0f, c}, {-c, 1.0f, -c}, {0.0f, 0.0f, 0.0f}};
  ClipExtent extent;
  for (const auto& p : points) extent.Add(m, p[0], p[1], p[2]);
  extent.ToRect(out);
}

void ComputeSphereScreenRect(const mth::Vector3& centre, float radius, const mth::Vector3& cameraPosition,
                             const mth::Matrix44& viewProjection, const mth::Matrix44& projection, ScreenRect& out) {
  const mth::Vector3 d3 = centre - cameraPosition;
  const float d2 = d3.x * d3.x + d3.y * d3.y + d3.z * d3.z;
  const float limit = radius * kRectMargin;
  // Passing this test means d2 is at least 1.1025 times the squared radius, which keeps the square
  // root further down real.
  if (d2 < limit * limit) {
    out = kWholeScreen;
    return;
  }
  const mth::Matrix44& vp = viewProjection;
  const float cx = centre.x * vp.m[0][0] + centre.y * vp.m[1][0] + centre.z * vp.m[2][0] + vp.m[3][0];
  const float cy = centre.x * vp.m[0][1] + centre.y * vp.m[1][1] + centre.z * vp.m[2][1] + vp.m[3][1];
  const float cw = centre.x * vp.m[0][3] + centre.y * vp.m[1][3] + centre.z * vp.m[2][3] + vp.m[3][3];
  const float p00 = projection.m[0][0];
  const float p11 = projection.m[1][1];
  // A centre behind the camera has no angle to the view axis that the
  // edges could be built from: the whole screen is the safe answer.
  if (cw <= 0.0f || p00 == 0.0f || p11 == 0.0f) {
    out = kWholeScreen;
    return;
  }
  const float d = std::sqrt(d2);
  // Half the angle under which the sphere is seen, from the length of the tangent line: radius 3
  // at distance 5 gives a tangent of 4 and acos(0.8), about 36.9 degrees.
  const float a = std::acos(std::sqrt(d2 - radius * radius) / d);
  // Dividing by the projection scale turns the screen position back into the tangent of the angle
  // to the view axis.
  const float h = std::atan((cx / cw) / p00);
  const float v = std::atan((cy / cw) / p11);
  auto edge = [](float angle, float scale) {
    // Limited before the tangent is taken, since tan changes sign past a right angle and would
    // throw the edge to the other side.
    if (angle > kSphereEdgeAngle) angle = kSphereEdgeAngle;
    if (angle < -kSphereEdgeAngle) angle = -kSphereEdgeAngle;
    return std::tan(angle) * scale;
  };
  ClipExtent extent;
  // A centred sphere with an angle of 36.9 degrees and a scale of 1 has edges at -0.75 and 0.75 if
  // the limit does not cut in, which ToRect turns into 0.125 and 0.875.
  const float x0 = edge(h - a, p00), x1 = edge(h + a, p00);
  const float y0 = edge(v - a, p11), y1 = edge(v + a, p11);
  extent.AddPoint(std::fmin(x0, x1), std::fmin(y0, y1));
  extent.AddPoint(std::fmax(x0, x1), std::fmax(y0, y1));
  extent.ToRect(out);
}

}  // namespace zev
