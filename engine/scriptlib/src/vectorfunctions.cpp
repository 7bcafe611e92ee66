// The vector script functions (MTH_Vec*): products, lengths, normalisation,
// near-zero tests, blends, angles, rotation, cone limits and projections of
// three-float vectors. The Set functions change their first argument, a
// variable of the running script, in place.
#include <cmath>

#include "mathfamilies.h"
#include "scriptlib/calltarget.h"

namespace mth_vector {

using mth::Vector3;
using scriptlib::Clamp01;

// Each component times 1/length; a vector of length 0 becomes zero.
Vector3 Normalised(const Vector3& v) {
  // The length is computed once, both for the zero test and as the divisor: (3, 0, 4) has length 5
  // and becomes (0.6, 0, 0.8).
  const float length = v.Length();
  return length == 0.0f ? Vector3() : v * (1.0f / length);
}
// Tests a box, not a sphere, and the limit itself counts as within. A NaN component or a negative
// e makes the answer false.
bool AllWithin(const Vector3& v, float e) {
  return std::fabs(v.x) <= e && std::fabs(v.y) <= e && std::fabs(v.z) <= e;
}
// The step both VecDt functions multiply by their speed to get this frame's share of the way.
float FrameTime() { return SCR_FrameStep(); }

float VecDotProduct(const Vector3& a, const Vector3& b) { return a.Dot(b); }
Vector3 VecCrossProduct(const Vector3& a, const Vector3& b) { return a.Cross(b); }
float VecNorm(const Vector3& v) { return v.Length(); }
float VecSqrNorm(const Vector3& v) { return v.LengthSquared(); }
float VecDistance(const Vector3& a, const Vector3& b) { return (a - b).Length(); }
float VecSqrDistance(const Vector3& a, const Vector3& b) { return (a - b).LengthSquared(); }
// Flattens the script's variable as well as measuring it: (3, 4, 9) becomes (3, 4, 0) and the
// answer is 25, the squared length without z.
float VecHorzSetSqrNormGet(Vector3* v) {
  v->z = 0.0f;
  return v->x * v->x + v->y * v->y;
}
Vector3 VecNormalize(const Vector3& v) { return Normalised(v); }
void VecSetNormalize(Vector3* v) { *v = Normalised(*v); }
// Keeps the direction and replaces the length: (3, 0, 4) with length 10 becomes (6, 0, 8). A zero
// vector stays zero whatever length is asked, and a negative length reverses the direction.
void VecSetNorm(Vector3* v, float length) { *v = Normalised(*v) * length; }
void VecSetNull(Vector3* v) { *v = Vector3(); }
void VecSetRound(Vector3* v, float step) {
  for (int i = 0; i < 3; ++i) (*v)[i] = scriptlib::RoundToStepReciprocal((*v)[i], step);
}
// An exact comparison: -0.0 counts as zero, while the smallest other value or a NaN gives 0.
int64_t VecNull(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f ? 1 : 0; }
int64_t VecNullEpsilon(const Vector3& v) { return AllWithin(v, 0.0001f) ? 1 : 0; }
int64_t VecNullToler(const Vector3& v, float tolerance) {
  // The tolerance is not made absolute: a negative one never holds.
  return tolerance >= std::fabs(v.x) && tolerance >= std::fabs(v.y) && tolerance >= std::fabs(v.z) ? 1 : 0;
}
int64_t VecIsValid(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) ? 1 : 0;
}
Vector3 VecBlend(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * Clamp01(t); }
// Moves v by a share of the distance still left, so it slows down as it nears the target. With a
// frame step of 0.02 and speed 5 the share is 0.1: from 0 towards 10 a component goes to 1, then
// 1.9.
void VecDtBlendSet(Vector3* v, const Vector3& target, float speed) {
  // The clamp keeps a long frame or a high speed from carrying v past the target.
  const float f = Clamp01(FrameTime() * speed);
  *v = *v + (target - *v) * f;
}
// Unlike VecBlend, t reaches Slerp without passing through Clamp01.
Vector3 VecBlendRotate(const Vector3& a, const Vector3& b, float t) {
  Vector3 out;
  Vector3::Slerp(out, a, b, t, true);
  return out;
}
void VecDtBlendRotateSet(Vector3* v, const Vector3& target, float speed) {
  // Slerp writes its result through the first argument, so the start value is copied to keep input
  // and output apart.
  const Vector3 from = *v;
  Vector3::Slerp(*v, from, target, FrameTime() * speed, true);
}
// Takes one square root of the product of both squared lengths instead of two separate lengths.
// For (1, 0, 0) and (1, 1, 0), p is 2, c is about 0.707 and the angle about 0.785 radians.
float VecAbsAngle(const Vector3& a, const Vector3& b) {
  const float p = a.Dot(a) * b.Dot(b);
  // p is a product of squares, so this holds just when it is 0. The answer is then a right angle,
  // and the division below is not reached.
  if (-p >= 0.0f) return std::acos(0.0f);
  const float c = a.Dot(b) / std::sqrt(p);
  // Rounding can push c slightly past 1 or -1, where acos would give NaN; both ends are answered
  // directly.
  if (c >= 1.0f) return 0.0f;
  if (c <= -1.0f) return 3.1415927f;
  return std::acos(c);
}
float VecAngle(const Vector3& a, const Vector3& b, const Vector3& axis) { return Vector3::SignedAngle(a, b, axis); }
Vector3 VecRotate(const Vector3& v, float angle, const Vector3& axis) {
  if (AllWithin(v, 1e-7f)) return Vector3();
  // A zero axis names no rotation: v is returned as it is.
  Vector3 out;
  Vector3::RotateAroundAxis(out, v, angle, axis);
  return out;
}
// Turns v towards the axis until it lies on the cone's edge if it is outside. For v (0, 2, 0),
// axis (1, 0, 0) and a half angle of pi/6, the result is about (1.73, 1, 0), still of length 2.
Vector3 VecInCone(const Vector3& v, const Vector3& axis, float halfAngle) {
  const Vector3 n = Normalised(axis);
  const float length = v.Length();
  const float k = std::cos(halfAngle);
  // Must come before the division by length below.
  if (length == 0.0f) return Vector3();
  // The cosine falls as the angle grows, so a larger cosine than k means v is inside the cone.
  if (v.Dot(n) / length > k) return v;
  // The double cross product leaves the part of v at right angles to n; normalised, it is the side
  // of the axis on which v lies.
  const Vector3 d = Normalised(n.Cross(v).Cross(n));
  return (n * k + d * std::sin(halfAngle)) * length;
}
// Removes the part of v along the normal: (1, 2, 3) with normal (0, 0, 5) gives (1, 2, 0). A zero
// normal removes nothing.
Vector3 VecProjSegmentOnPlan(const Vector3& v, const Vector3& normal) {
  const Vector3 n = Normalised(normal);
  return v - n * v.Dot(n);
}
// Only the direction counts, not its length, and the result is not cut to its ends: (3, 4, 0) on
// (2, 0, 0) gives (3, 0, 0). A zero direction gives zero.
Vector3 VecProjSegmentOnSegment(const Vector3& v, const Vector3& direction) {
  const Vector3 d = Normalised(direction);
  return d * v.Dot(d);
}

// The horizontal form drops z before the shared normalisation.
AIResult VecSetHorzNormalizeWrapper(AICell* instruction) {
  // The pointer leads to the script's own variable, so the writes below are the result and nothing
  // is pushed.
  auto* v = static_cast<Vector3*>(scriptlib::PopWritable(sizeof(Vector3)));
  if (v == nullptr) return kAIExitAbort;
  // Clearing z first gives a unit horizontal vector: (3, 4, 12) becomes (0.6, 0.8, 0). Done after
  // normalising, it would leave a length of only 5/13.
  v->z = 0.0f;
  VecSetNormalize(v);
  return AINext(instruction, 1);
}

}  // namespace mth_vector

const AILibraryEntry* SCR_VectorFunctions_GetTable(uint32_t* count) {
  using namespace mth_vector;
  using scriptlib::Row;
  // Static, because the caller receives a pointer to it that must outlive this call.
  static const AILibraryEntry entries[] = {
      Row<VecDotProduct>(8150, "MTH_VecDotProduct"),
      Row<VecCrossProduct>(8151, "MTH_VecCrossProduct"),
      Row<VecNorm>(8152, "MTH_VecNorm"),
      Row<VecNormalize>(8153, "MTH_VecNormalize"),
      Row<VecSetNormalize>(8154, "MTH_VecSetNormalize"),
      // Shares the plain entry of MTH_VecSetNormalize, not its wrapper.
      {8155, "MTH_VecSetHorzNormalize", VecSetHorzNormalizeWrapper, scriptlib::Plain(VecSetNormalize)},
      Row<VecNull>(8156, "MTH_VecNull"),
      Row<VecSetNorm>(8157, "MTH_VecSetNorm"),
      Row<VecSetNull>(8158, "MTH_VecSetNull"),
      Row<VecBlend>(8159, "MTH_VecBlend"),
      Row<VecBlendRotate>(8160, "MTH_VecBlendRotate"),
      Row<VecSqrNorm>(8163, "MTH_VecSqrNorm"),
      Row<VecAngle>(8164, "MTH_VecAngle"),
      Row<VecAbsAngle>(8165, "MTH_VecAbsAngle"),
      Row<VecRotate>(8166, "MTH_VecRotate"),
      Row<VecSetRound>(8167, "MTH_VecSetRound"),
      Row<VecInCone>(8168, "MTH_VecInCone"),
      Row<VecDistance>(8169, "MTH_VecDistance"),
      Row<VecProjSegmentOnPlan>(8170, "MTH_VecProjSegmentOnPlan"),
      Row<VecProjSegmentOnSegment>(8171, "MTH_VecProjSegmentOnSegment"),
      Row<VecNullEpsilon>(8172, "MTH_VecNullEpsilon"),
      Row<VecNullToler>(8173, "MTH_VecNullToler"),
      Row<VecIsValid>(8174, "MTH_VecIsValid"),
      Row<VecHorzSetSqrNormGet>(8175, "MTH_VecHorzSet_SqrNormGet"),
      Row<VecDtBlendSet>(8176, "MTH_VecDtBlendSet"),
      Row<VecDtBlendRotateSet>(8177, "MTH_VecDtBlendRotateSet"),
      Row<VecSqrDistance>(8183, "MTH_VecSqrDistance"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
