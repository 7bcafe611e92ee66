/*
 * Keeps a table of force fields and colliders and answers particle queries against it. Collect
 * filters the records by masks and kind; FieldForce sums ForceAt over the fields it finds, while
 * GetColliders copies the colliders it finds into records that SweepShape takes back one at a time
 * and hands to CrossBox. CrossBox compares which ends of the motion lie inside the box, then looks
 * for the crossed face. Collect returns pointers into the table itself, so they hold only until
 * the table is cleared or refilled.
 */
#include "effects/particleinteractors.h"

#include <cmath>

namespace zev {

com::ClassDescriptor g_ParticleInteractorsDescriptor =
    com::MakeDescriptor<ParticleInteractors>("renderer::ParticleInteractors");

com::ClassDescriptor* ParticleInteractors::GetClassDescriptor() const { return &g_ParticleInteractorsDescriptor; }

namespace {

constexpr float kTinyOffset = 0.001f;
constexpr float kEndMargin = 0.001f;

// The vector toward runs from the particle to the field's centre, so a positive strength pulls and
// a negative one pushes. A mode that is neither radial nor axial gives no force.
mth::Vector3 FieldPush(const ParticleInteractor& f, const mth::Vector3& toward, float falloff) {
  if (f.forceMode == ParticleInteractor::kRadial) {
    // Too close to the centre to have a direction: the offset itself.
    if (std::fabs(toward.x) <= 0.001f && std::fabs(toward.y) <= 0.001f && std::fabs(toward.z) <= 0.001f) return toward;
    return toward.Normalized() * (f.strength * falloff);
  }
  if (f.forceMode == ParticleInteractor::kAxial) return f.axis * (f.strength * falloff);
  return {};
}

// The e vectors are half-axes at right angles to each other. Comparing squares avoids both a root
// and a sign test: with a half-axis of length 2 and an offset of 1.5 along it, along is 3, len2 is
// 4, and 9 < 16 passes. The test is strict, so a point on a face counts as outside.
bool Inside(const mth::Vector3& C, const mth::Vector3 e[3], const mth::Vector3& X) {
  const mth::Vector3 d = X - C;
  for (int i = 0; i < 3; ++i) {
    const float along = d.Dot(e[i]), len2 = e[i].LengthSquared();
    if (!(along * along < len2 * len2)) return false;
  }
  return true;
}

// Segment A + t D, t in [0, 1], against a triangle; the crossing point.
bool SegmentCrosses(const mth::Vector3& A, const mth::Vector3& D, const mth::Vector3& p0, const mth::Vector3& p1,
                    const mth::Vector3& p2, mth::Vector3* H) {
  const mth::Vector3 e1 = p1 - p0, e2 = p2 - p0;
  const mth::Vector3 h = D.Cross(e2);
  // Either sign of det is accepted, so the triangle is hit from both sides; zero means the motion
  // runs parallel to its plane.
  const float det = e1.Dot(h);
  if (det == 0.0f) return false;
  const float inv = 1.0f / det;
  const mth::Vector3 s = A - p0;
  const float u = s.Dot(h) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const mth::Vector3 q = s.Cross(e1);
  const float v = D.Dot(q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = e2.Dot(q) * inv;
  if (t < 0.0f || t > 1.0f) return false;
  *H = A + D * t;
  return true;
}

}  // namespace

bool ParticleInteractors::Add(const ParticleInteractor& record) {
  if (m_Count == kCapacity) return false;
  m_Records[m_Count++] = record;
  return true;
}

uint32_t ParticleInteractors::Collect(const ParticleInteractor** out, uint32_t capacity, uint32_t list,
                                      uint32_t include, uint32_t exclude, uint32_t wantedKind) const {
  if (list != 0) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_Count; ++i) {
    const ParticleInteractor& r = m_Records[i];
    if (!(r.categoryMask & include) || (r.categoryMask & exclude)) continue;
    // Works as a direct comparison because kForceField is bit 0, the same bit wantedKind uses.
    if ((r.flags & ParticleInteractor::kForceField) != (wantedKind & 1)) continue;
    // The loop goes on after the output is full so that each further match is counted as dropped.
    if (n == capacity) {
      m_Dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    out[n++] = &r;
  }
  return n;
}

mth::Vector3 ParticleInteractors::ForceAt(const ParticleInteractor& f, const mth::Vector3& P) {
  const float R2 = f.radius * f.radius;
  if (f.shapeKind == ParticleInteractor::kFieldSphere) {
    const float sq = (P - f.center).LengthSquared();
    if (sq >= R2) return {};
    // The force fades with the squared distance: at distance 1 in a radius of 2 the falloff is 1 -
    // 1/4 = 0.75.
    return FieldPush(f, f.center - P, 1.0f - sq / R2);
  }
  if (f.shapeKind == ParticleInteractor::kFieldCapsule) {
    const float t = f.axis.Dot(P - f.center);
    if (t > f.radius + f.halfLength) return {};
    // Q is the point of the capsule's centre segment nearest to P. The projection t is compared
    // with halfLength directly, so axis must have unit length.
    const mth::Vector3 Q = t > f.halfLength    ? f.center + f.axis * f.halfLength
                           : t < -f.halfLength ? f.center - f.axis * f.halfLength
                                               : f.center + f.axis * t;
    const float sq = (P - Q).LengthSquared();
    if (sq > R2) return {};
    return FieldPush(f, Q - P, 1.0f - sq / R2);
  }
  return {};
}

uint32_t ParticleInteractors::CrossBox(const mth::Vector3& C, const mth::Vector3 faceCenters[3], const mth::Vector3& A,
                                       const mth::Vector3& D, mth::Vector3* point, mth::Vector3* normal,
                                       uint32_t mode) {
  const mth::Vector3 e[3] = {faceCenters[0] - C, faceCenters[1] - C, faceCenters[2] - C};
  const bool startIn = Inside(C, e, A), endIn = Inside(C, e, A + D);
  // The box is convex, so one end inside and one outside means the motion crosses its surface
  // once. With the ends on the same side no crossing is reported.
  if (startIn == endIn) return 0;
  if (endIn && mode == 2) return 0;
  // The margin comes off the squared length, as h2 is squared too: for a motion of length 2, a
  // crossing counts only while h2 is below 3.999.
  const float limit = D.LengthSquared() - kEndMargin;
  float best = limit;
  bool found = false;
  for (int i = 0; i < 3; ++i) {
    const mth::Vector3& a = e[(i + 1) % 3];
    const mth::Vector3& b = e[(i + 2) % 3];
    for (float side : {1.0f, -1.0f}) {
      const mth::Vector3 face = C + e[i] * side;
      // The four corners of the face; both triangles share the c00-c11 diagonal, and the inclusive
      // limits in SegmentCrosses leave no gap along it.
      const mth::Vector3 c00 = face - a - b, c10 = face + a - b, c11 = face + a + b, c01 = face - a + b;
      mth::Vector3 H;
      for (int tri = 0; tri < 2; ++tri) {
        const bool hit = tri == 0 ? SegmentCrosses(A, D, c00, c10, c11, &H) : SegmentCrosses(A, D, c00, c11, c01, &H);
        if (!hit) continue;
        const float h2 = (H - A).LengthSquared();
        if (h2 < best) {
          best = h2;
          found = true;
          *normal = e[i].Normalized() * side;
          *point = H;
        }
      }
    }
  }
  if (!found) return 0;
  *point = *point + *normal * kTinyOffset;
  return 1;
}

mth::Vector3 ParticleInteractors::FieldForce(uint32_t list, uint32_t include, uint32_t exclude,
                                             const mth::Vector3& position) {
  const ParticleInteractor* fields[kCapacity];
  // The buffer is as large as the table, so no field is dropped here.
  const uint32_t n = Collect(fields, kCapacity, list, include, exclude, 1);
  mth::Vector3 sum;
  for (uint32_t i = 0; i < n; ++i) sum += ForceAt(*fields[i], position);
  return sum;
}

uint32_t ParticleInteractors::GetColliders(uint32_t list, uint32_t include, uint32_t exclude,
                                           const ParticleCollider** colliders) {
  // Each generator thread gets its own copy, valid until its next call.
  thread_local ParticleCollider t_Colliders[kMaxColliders];
  const ParticleInteractor* found[kMaxColliders];
  const uint32_t n = Collect(found, kMaxColliders, list, include, exclude, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const ParticleInteractor& r = *found[i];
    ParticleCollider& c = t_Colliders[i];
    // The array outlives the call, so values from the previous query are reset first.
    c = ParticleCollider{};
    c.kind = r.shapeKind;
    c.center = r.center;
    c.axis = r.axis;
    c.halfLength = r.halfLength;
    c.radius = r.radius;
    for (int k = 0; k < 3; ++k) c.corners[k] = r.faceCenters[k];
  }
  *colliders = t_Colliders;
  return n;
}

bool ParticleInteractors::SweepShape(const ParticleCollider& collider, const mth::Vector3& start,
                                     const mth::Vector3& direction, float length, uint32_t mode, mth::Vector3* hit,
                                     mth::Vector3* normal) {
  if (collider.kind != ParticleCollider::kBox) return false;
  // The hit and normal outputs are written only when a crossing is found.
  return CrossBox(collider.center, collider.corners, start, direction * length, hit, normal, mode) != 0;
}

}  // namespace zev
