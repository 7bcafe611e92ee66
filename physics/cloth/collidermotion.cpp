/*
 * Rebuilds a collider's motion over one step from its two end transforms and traces a particle's
 * straight world path through the collider's moving frame. Begin has to run first, since it fixes
 * the axis, angle, displacement and end poses. SamplePath then turns both path ends into local
 * points and keeps halving the interval where neighbouring points lie too far apart. The poses
 * this needs come from TransformAt, which computes each on first use and keeps it until the next
 * Begin.
 */
#include "cloth/collidermotion.h"

#include <algorithm>
#include <cmath>

#include "cloth/clothsolvermath.h"
#include "cloth/collisionmesh.h"

namespace motion {

using namespace clothmath;

void ColliderMotion::Begin(const PhysVector4* previous, const PhysVector4* current) {
  for (uint8_t& s : m_sampled) s = 0;
  for (int r = 0; r < 4; ++r) {
    m_samples[0][r] = PhysVector4::ClearW(previous[r]);
    m_samples[kSamples - 1][r] = PhysVector4::ClearW(current[r]);
  }
  // The end poses are stored as given, not rebuilt from axis and angle, so instants 0 and 32 carry
  // no rounding from the quaternion.
  m_sampled[0] = m_sampled[kSamples - 1] = 1;
  m_sampleCount = 2;
  m_displacement = PhysVector4::ClearW(PhysVector4::Sub(current[3], previous[3]));
  // The turn M with current rows = previous rows x M; as a matrix acting on
  // column vectors it is M transposed, whose quaternion gives axis and angle.
  PhysVector4 m[3];
  RelativeRotation(previous, current, m);
  float c[3][3];  // column-vector form: c[i][j] = m[j][i]
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) c[i][j] = m[j].Lane(i);
  }
  float qw, qx, qy, qz;
  const float trace = c[0][0] + c[1][1] + c[2][2];
  // Each branch divides by four times one quaternion part, picked to stay clear of zero. No turn
  // has trace 3, so s = 4 and qw = 1; a half turn about x has trace -1 and takes the next branch,
  // where s = 4, qx = 1 and qw = 0.
  if (trace > 0.0f) {
    const float s = 2.0f * std::sqrt(trace + 1.0f);
    qw = 0.25f * s;
    qx = (c[2][1] - c[1][2]) / s;
    qy = (c[0][2] - c[2][0]) / s;
    qz = (c[1][0] - c[0][1]) / s;
  } else if (c[0][0] > c[1][1] && c[0][0] > c[2][2]) {
    const float s = 2.0f * std::sqrt(std::max(1.0f + c[0][0] - c[1][1] - c[2][2], 1e-12f));
    qw = (c[2][1] - c[1][2]) / s;
    qx = 0.25f * s;
    qy = (c[0][1] + c[1][0]) / s;
    qz = (c[0][2] + c[2][0]) / s;
  } else if (c[1][1] > c[2][2]) {
    const float s = 2.0f * std::sqrt(std::max(1.0f + c[1][1] - c[0][0] - c[2][2], 1e-12f));
    qw = (c[0][2] - c[2][0]) / s;
    qx = (c[0][1] + c[1][0]) / s;
    qy = 0.25f * s;
    qz = (c[1][2] + c[2][1]) / s;
  } else {
    const float s = 2.0f * std::sqrt(std::max(1.0f + c[2][2] - c[0][0] - c[1][1], 1e-12f));
    qw = (c[1][0] - c[0][1]) / s;
    qx = (c[0][2] + c[2][0]) / s;
    qy = (c[1][2] + c[2][1]) / s;
    qz = 0.25f * s;
  }
  const float norm = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
  if (norm > 0.0f) {
    qw /= norm;
    qx /= norm;
    qy /= norm;
    qz /= norm;
  } else {
    qw = 1.0f;
    qx = qy = qz = 0.0f;
  }
  const float axisLength = std::sqrt(qx * qx + qy * qy + qz * qz);
  // So short a vector gives no reliable direction. The x axis stands in, which matters little
  // because the angle is then about 2e-4 at most.
  if (axisLength <= 1e-4f) {
    m_axis[0] = 1.0f;
    m_axis[1] = m_axis[2] = 0.0f;
  } else {
    m_axis[0] = qx / axisLength;
    m_axis[1] = qy / axisLength;
    m_axis[2] = qz / axisLength;
  }
  m_angle = 2.0f * std::acos(std::clamp(qw, -1.0f, 1.0f));
  // Takes the shorter way round: qw = -0.5 gives 4.189, which becomes -2.094 about the same axis.
  if (m_angle > 3.1415927f) m_angle -= 6.2831855f;
}

const PhysVector4* ColliderMotion::TransformAt(uint32_t i) {
  if (i >= kSamples) i = kSamples - 1;
  if (m_sampled[i]) return m_samples[i];
  const float t = static_cast<float>(i) * 0.03125f;
  const float a = m_angle * t;
  const float x = m_axis[0], y = m_axis[1], z = m_axis[2];
  const float cs = std::cos(a), sn = std::sin(a), k = 1.0f - cs;
  // Column-vector rotation about the axis; its transpose acts on rows.
  const float r[3][3] = {{cs + x * x * k, x * y * k - z * sn, x * z * k + y * sn},
                         {y * x * k + z * sn, cs + y * y * k, y * z * k - x * sn},
                         {z * x * k - y * sn, z * y * k + x * sn, cs + z * z * k}};
  const PhysVector4* p = m_samples[0];
  for (int row = 0; row < 3; ++row) {
    // previous row `row` times M(t), M(t)[k][j] = r[j][k].
    float out[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      for (int kk = 0; kk < 3; ++kk) out[j] += p[row].Lane(kk) * r[j][kk];
    }
    m_samples[i][row] = PhysVector4::Make(out[0], out[1], out[2], 0.0f);
  }
  m_samples[i][3] = PhysVector4::Add(p[3], PhysVector4::Mul(m_displacement, PhysVector4::Splat(t)));
  m_sampled[i] = 1;
  ++m_sampleCount;
  return m_samples[i];
}

PhysVector4 ColliderMotion::Local(const PhysVector4& p, uint32_t instant) {
  const PhysVector4* s = TransformAt(instant);
  const F4 rel = Sub3(Get(p), Get(s[3]));
  return PhysVector4::Make(Dot3(Get(s[0]), rel), Dot3(Get(s[1]), rel), Dot3(Get(s[2]), rel), 0.0f);
}

// True only when the distance exceeds the largest step component: with a step of (1, 2, 3) a
// distance of 2.5 is not far.
bool ColliderMotion::Far(const PhysVector4& a, const PhysVector4& b) const {
  const F4 d = Sub3(Get(a), Get(b));
  const float d2 = Dot3(d, d);
  const F4 s = Get(m_step);
  return d2 > s.x * s.x && d2 > s.y * s.y && d2 > s.z * s.z;
}

// Writes the points strictly between a and b in path order and returns the next free index; b is
// left to the caller. Starting from 32, the gap halves exactly down to 1, so the world midpoint
// belongs to instant m and at most 31 points are added, which makes 33 vectors with the two ends.
uint32_t ColliderMotion::Subdivide(const End& a, const End& b, uint32_t k, PhysVector4* out) {
  if (b.instant - a.instant < 2) return k;
  const uint32_t m = (a.instant + b.instant) / 2;
  const PhysVector4 mid = PhysVector4::Mul(PhysVector4::Add(a.world, b.world), PhysVector4::Splat(0.5f));
  const End middle = {mid, Local(mid, m), m};
  if (Far(a.local, middle.local)) k = Subdivide(a, middle, k, out);
  out[k] = middle.local;
  if (Far(middle.local, b.local)) return Subdivide(middle, b, k + 1, out);
  return k + 1;
}

uint32_t ColliderMotion::SamplePath(const PhysVector4& p0, const PhysVector4& p1, const PhysVector4& step,
                                    PhysVector4* out) {
  m_step = step;
  const End a = {p0, Local(p0, 0), 0};
  const End b = {p1, Local(p1, kSamples - 1), kSamples - 1};
  out[0] = a.local;
  uint32_t k = 1;
  if (Far(a.local, b.local)) k = Subdivide(a, b, k, out);
  out[k] = b.local;
  // Runs backwards so that out[j - 1] is still a point when it is subtracted: points 0, 2, 5
  // become 0, 2, 3.
  for (uint32_t j = k; j >= 1; --j) out[j] = PhysVector4::ClearW(PhysVector4::Sub(out[j], out[j - 1]));
  return k + 1;
}

}  // namespace motion
