/*
 * Closed-form flight of a body under a constant force and a drag proportional to speed, solved one
 * axis at a time. UpdateSpeed and PositionAfterDelay run the motion forward, while
 * LaunchSpeedForTime inverts it to find the speed that covers a distance in a given time. The two
 * Solve functions only choose a flight time, then go through Finish to LaunchSpeedForTime. Axes
 * turns inputs into the chosen frame and results back; friction is taken as already given along
 * that frame's axes.
 */
#include "enginephysics/dyntrajectory.h"

#include <cmath>

#include "kernel/math/transform.h"

namespace dyn {

namespace {

using mth::Vector3;

// The frame of the computation: the transform's axes with flag 0x2, else
// the world's.
struct Axes {
  // Null means world axes, also when local axes are asked for without a transform.
  const Transform* frame = nullptr;

  Axes(const Transform* transform, uint32_t flags) : frame((flags & kLocalAxes) ? transform : nullptr) {}
  // Vectors turn with the transposed pure rotation and back with it.
  Vector3 ToLocal(const Vector3& v) const {
    if (!frame) return v;
    const mth::Matrix44& r = frame->m_RotationMatrix;
    // Dotting with the rows undoes the rotation only while the matrix is orthonormal.
    return {v.Dot(r.GetRow3(0)), v.Dot(r.GetRow3(1)), v.Dot(r.GetRow3(2))};
  }
  Vector3 ToWorld(const Vector3& v) const { return frame ? frame->m_RotationMatrix.TransformVector(v) : v; }
  Vector3 PointToLocal(const Vector3& p) const { return frame ? ToLocal(p - frame->m_Translation) : p; }
  Vector3 PointToWorld(const Vector3& p) const { return frame ? ToWorld(p) + frame->m_Translation : p; }
};

Vector3 Force(float mass, const Vector3* gravity, const Vector3* traction) {
  Vector3 f;
  if (gravity) f = *gravity * mass;
  if (traction) f += *traction;
  return f;
}

// Solves m dv/dt = f - k v. With drag the speed closes exponentially on vt = f / k; without drag
// that quotient does not exist, hence the separate branch.
float SpeedAfter(float t, float v, float m, float k, float f) {
  if (k == 0.0f) return v + f * t / m;
  const float vt = f / k;
  return vt - std::exp(-(k / m) * t) * (vt - v);
}

// The time integral of SpeedAfter, so the two must change together. With x = 0, v = 15, m = 1, k =
// 0, f = -10, t = 2 it gives 30 - 20 = 10.
float PositionAfter(float t, float x, float v, float m, float k, float f) {
  if (k == 0.0f) return x + v * t + t * t * f / (2.0f * m);
  const float vt = f / k;
  return x + vt * t + (std::exp(-(k / m) * t) - 1.0f) * (m / k) * (vt - v);
}

// PositionAfter solved for v, where d is the distance covered. The same numbers run backwards: d =
// 10 and T = 2 give 5 + 10 = 15. T must not be zero.
float LaunchFor(float d, float T, float m, float k, float f) {
  if (k == 0.0f) return d / T - T * f / (2.0f * m);
  const float c = k / m;
  const float e = std::exp(-c * T) - 1.0f;
  return f / k - c * d / e + f * T / (e * m);
}

// Newton's method from x until |value| < tolerance, at most kMaxNewtonSteps
// steps; a vanishing derivative ends it. The last estimate is returned.
template <class F>
float Newton(float x, float tolerance, F&& valueAndSlope) {
  for (int i = 0; i < kMaxNewtonSteps; ++i) {
    float slope = 0.0f;
    const float value = valueAndSlope(x, slope);
    // The tolerance is on the function's value, not on the error in x.
    if (!std::isfinite(value) || std::fabs(value) < tolerance) break;
    if (std::fabs(slope) < 1e-12f || !std::isfinite(slope)) break;
    const float next = x - value / slope;
    if (!std::isfinite(next)) break;
    x = next;
  }
  return x;
}

// Derives all three launch components from T, so a vertical speed a solver used on the way is not
// what the caller gets. Either output may be null.
void Finish(const Vector3& start, const Vector3& target, float mass, const Vector3& friction, const Vector3& force,
            float T, float* time, Vector3* speed, const Transform* transform, uint32_t flags) {
  if (time) *time = T;
  if (speed) *speed = LaunchSpeedForTime(start, target, mass, friction, force, T, transform, flags);
}

}  // namespace

void UpdateSpeed(float dt, const Vector3& speed, float mass, const Vector3& friction, const Vector3* gravity,
                 const Vector3* traction, Vector3& out, const Transform* transform, uint32_t flags) {
  if (flags & kKinematic) return;
  const Axes axes(transform, flags);
  const Vector3 v = axes.ToLocal(speed);
  const Vector3 f = axes.ToLocal(Force(mass, gravity, traction));
  Vector3 local;
  for (int i = 0; i < 3; ++i) local[i] = SpeedAfter(dt, v[i], mass, friction[i], f[i]);
  const Vector3 world = axes.ToWorld(local);
  // With local axes, world z can depend on all three local components, so the full vector is
  // solved first. out.x and out.y keep the caller's values.
  if (flags & kVerticalOnly)
    out.z = world.z;
  else
    out = world;
}

Vector3 PositionAfterDelay(float t, const Vector3& position, const Vector3& speed, float mass, const Vector3& friction,
                           const Vector3* gravity, const Vector3* traction, const Transform* transform,
                           uint32_t flags) {
  if (flags & kKinematic) return position + speed * t;
  const Axes axes(transform, flags);
  const Vector3 x = axes.PointToLocal(position);
  const Vector3 v = axes.ToLocal(speed);
  const Vector3 f = axes.ToLocal(Force(mass, gravity, traction));
  Vector3 local;
  for (int i = 0; i < 3; ++i) local[i] = PositionAfter(t, x[i], v[i], mass, friction[i], f[i]);
  return axes.PointToWorld(local);
}

Vector3 LaunchSpeedForTime(const Vector3& start, const Vector3& target, float mass, const Vector3& friction,
                           const Vector3& force, float T, const Transform* transform, uint32_t flags) {
  if (T == 0.0f) return Vector3();
  const Axes axes(transform, flags);
  const Vector3 d = axes.ToLocal(target - start);
  const bool kinematic = (flags & kKinematic) != 0;
  const Vector3 f = kinematic ? Vector3() : axes.ToLocal(force);
  Vector3 local;
  // Zero drag and force reduce LaunchFor to d / T for kinematic motion.
  for (int i = 0; i < 3; ++i) local[i] = LaunchFor(d[i], T, mass, kinematic ? 0.0f : friction[i], f[i]);
  return axes.ToWorld(local);
}

void SolveLaunchLowest(const Vector3& start, const Vector3& target, float mass, const Vector3& friction,
                       const Vector3& force, float* time, Vector3* speed, const Transform* transform, uint32_t flags) {
  if (force.z == 0.0f || (flags & kKinematic)) {
    if (time) *time = 0.0f;
    if (speed) *speed = Vector3();
    return;
  }
  const Axes axes(transform, flags);
  const Vector3 d = axes.ToLocal(target - start);
  const Vector3 f = axes.ToLocal(force);
  const float kz = friction.z;
  float T = 0.0f;
  if (kz == 0.0f) {
    // The squared launch speed |d / T - T f / (2 m)|^2 is smallest when |d| / T equals T |f| / (2
    // m). For m = 1, |d| = 20 and |f| = 10 that gives T = 2.
    T = std::sqrt(std::fabs(2.0f * mass * d.Length() / f.Length()));
  } else {
    // The time at which the vertical launch speed is smallest: a zero of
    // d(vz^2)/dT scaled by (exp(-cT) - 1)^3, written as 2 P Q.
    const float c = kz / mass;
    const float a = f.z / mass;
    const float dz = d.z;
    T = Newton(0.5f, 0.01f, [&](float t, float& slope) {
      const float ex = std::exp(-c * t);
      const float E = ex - 1.0f, E1 = -c * ex, E2 = c * c * ex;
      const float N = a * t - c * dz;
      const float P = a * E / c + N, Q = a * E - N * E1;
      // Q1 is this short because N changes at rate a, which cancels the two a * E1 terms.
      const float P1 = a * E1 / c + a, Q1 = -N * E2;
      slope = 2.0f * (P1 * Q + P * Q1);
      return 2.0f * P * Q;
    });
  }
  Finish(start, target, mass, friction, force, T, time, speed, transform, flags);
}

void SolveLaunchWithApex(const Vector3& start, const Vector3& target, float mass, const Vector3& friction,
                         const Vector3& force, float height, float* time, Vector3* speed, const Transform* transform,
                         uint32_t flags) {
  if (force.z == 0.0f || (flags & kKinematic)) {
    if (time) *time = 0.0f;
    if (speed) *speed = Vector3();
    return;
  }
  // The rise above the start, with height counted from the higher end: start.z = 0, target.z =
  // 3.75 and height = 1.25 give H = 5.
  const float H = start.z > target.z ? height : height + (target.z - start.z);
  const Axes axes(transform, flags);
  const float fz = axes.ToLocal(force).z;
  const float kz = friction.z;
  float T = 0.0f;
  if (kz == 0.0f) {
    // A rise the force cannot reverse (negative under the root) gives a
    // zero vertical launch speed rather than a NaN.
    const float w = -std::sqrt(std::fmax(0.0f, -2.0f * mass * H / fz)) * fz / mass;
    // With a downward force this is the later root, reached while falling. For H = 5 above, mass 1
    // and fz = -10, w is 10 and T = (10 + sqrt(100 - 75)) / 10 = 1.5.
    T = (w + std::sqrt(std::fabs(w * w + 2.0f * fz * (target.z - start.z) / mass))) * mass / (-fz);
  } else {
    const float vt = fz / kz, c = kz / mass, A = fz * mass / (kz * kz);
    // Solves for the rise time. Vertical speed is zero at t when w = vt * (1 - exp(c * t));
    // putting that w into the position formula leaves one equation in t.
    const float apex = Newton(0.5f, 0.1f, [&](float t, float& slope) {
      const float ex = std::exp(c * t);
      slope = vt * (1.0f - ex);
      return vt * t - A * (ex - 1.0f) - H;
    });
    const float w = vt * (1.0f - std::exp(c * apex));
    const float B = (vt - w) * mass / kz;
    const float sz = axes.PointToLocal(start).z, tz = axes.PointToLocal(target).z;
    // The path can cross the target's height twice. With a downward force, Newton reaches the
    // falling crossing only from a guess past the apex time, so the guess must not be early.
    T = Newton(10.0f, 0.1f, [&](float t, float& slope) {
      const float ex = std::exp(-c * t);
      slope = vt + (w - vt) * ex;
      return vt * t + (sz - tz - B) + B * ex;
    });
  }
  Finish(start, target, mass, friction, force, T, time, speed, transform, flags);
}

}  // namespace dyn
