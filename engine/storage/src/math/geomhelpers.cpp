#include "storage/math/geomhelpers.h"

#include <cmath>
#include <utility>

#include "kernel/geom/intersect.h"

namespace mth {

Vector3 DivideOrHuge(const Vector3& v, float s) {
  if (s == 0.0f) return Vector3(kHugeValue, kHugeValue, kHugeValue);
  return Vector3(v.x / s, v.y / s, v.z / s);
}

float ReciprocalSqrt(float x) { return 1.0f / std::sqrt(x); }

void OrthonormalFrame(const Vector3& direction, bool isUnit, Vector3* outDirection, Vector3* outFirst,
                      Vector3* outSecond) {
  Vector3 d = direction;
  if (!isUnit) {
    const float length = d.Length();
    d = length > kGeomEpsilon ? d * (1.0f / length) : Vector3();
  }
  Vector3 first;
  if (std::fabs(d.x) >= std::fabs(d.y)) {
    const float inv = ReciprocalSqrt(d.x * d.x + d.z * d.z);
    first = Vector3(-d.z * inv, 0.0f, d.x * inv);
  } else {
    const float inv = ReciprocalSqrt(d.y * d.y + d.z * d.z);
    first = Vector3(0.0f, d.z * inv, -d.y * inv);
  }
  // A zero direction has no frame: its perpendiculars stay zero too.
  if (!std::isfinite(first.x) || !std::isfinite(first.y) || !std::isfinite(first.z)) first = Vector3();
  *outDirection = d;
  *outFirst = first;
  *outSecond = d.Cross(first);
}

Vector3 ClosestPointOnSegment(const Vector3& origin, const Vector3& direction, const Vector3& point) {
  const float lengthSquared = direction.Dot(direction);
  if (lengthSquared <= 0.0f) return origin;
  float t = (point - origin).Dot(direction) / lengthSquared;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return origin + direction * t;
}

bool SegmentSphere(const Vector3& origin, const Vector3& direction, const Vector3& centre, float radius, Vector3* out) {
  const Vector3 rel = origin - centre;
  const float r2 = radius * radius;
  // An end inside the sphere: the point of the segment nearest the centre.
  if (rel.LengthSquared() <= r2 || (rel + direction).LengthSquared() <= r2) {
    *out = ClosestPointOnSegment(origin, direction, centre);
    return true;
  }
  const float a = direction.Dot(direction);
  if (a <= 0.0f) return false;
  const float b = 2.0f * direction.Dot(rel);
  const float c = rel.LengthSquared() - r2;
  const float discriminant = b * b - 4.0f * a * c;
  if (discriminant < 0.0f) return false;
  const float root = std::sqrt(discriminant);
  const float t0 = (-b - root) / (2.0f * a), t1 = (-b + root) / (2.0f * a);
  // With both ends outside, the crossings lie in [0, 1] together or not at
  // all; a tangent gives one point twice.
  if (t0 < 0.0f || t1 > 1.0f) return false;
  *out = origin + direction * (0.5f * (t0 + t1));
  return true;
}

bool SweepSphereSegment(const Vector3& centre, float radius, const Vector3& movement, const Vector3& origin,
                        const Vector3& direction, SegmentSweepContact* out) {
  Vector3 touching;
  if (SegmentSphere(origin, direction, centre, radius, &touching)) {
    *out = SegmentSweepContact{-1.0f, kSegmentContactStart, touching};
    return true;
  }
  // The sphere meets the segment when its centre enters the capsule of the
  // segment grown by the radius.
  Capsule capsule;
  capsule.m_Base = origin;
  capsule.m_Axis = direction;
  capsule.m_Radius = radius;
  float times[2];
  const int hits = RayCapsuleIntersect(capsule, centre, movement, times);
  bool found = false;
  float time = 0.0f;
  for (int i = 0; i < hits; ++i)
    if (times[i] >= 0.0f && times[i] <= 1.0f && (!found || times[i] < time)) {
      time = times[i];
      found = true;
    }
  if (!found) return false;
  const Vector3 at = centre + movement * time;
  const Vector3 point = ClosestPointOnSegment(origin, direction, at);
  const Vector3 normal = at - point;
  const float length = normal.Length();
  const bool steep = length > kGeomEpsilon && normal.z / length < -0.9f;
  *out = SegmentSweepContact{time, steep ? kSegmentContactStart : kSegmentContact, point};
  return true;
}

bool SlabTest(float m0, float m1, float f0, float f1, float speed, SlabState& state, float maxTime) {
  const auto enter = [&](float t, int32_t side) {
    if (t <= state.m_Enter) return;
    state.m_Enter = t;
    state.m_Side = side;
    state.m_Moving[0] = m0;
    state.m_Moving[1] = m1;
    state.m_Fixed[0] = f0;
    state.m_Fixed[1] = f1;
  };
  // The exit time only ever narrows: an axis that the shapes leave later
  // than another does not keep them in contact longer.
  const auto leave = [&](float t) {
    if (t < state.m_Exit) state.m_Exit = t;
  };
  if (f1 < m0) {
    if (speed <= 0.0f) return false;
    enter((m0 - f1) / speed, 0);
    if (state.m_Enter > maxTime) return false;
    leave((m1 - f0) / speed);
  } else if (m1 < f0) {
    if (speed >= 0.0f) return false;
    enter((m1 - f0) / speed, 1);
    if (state.m_Enter > maxTime) return false;
    leave((m0 - f1) / speed);
  } else if (speed > 0.0f) {
    leave((m1 - f0) / speed);
  } else if (speed < 0.0f) {
    leave((m0 - f1) / speed);
  } else {
    return true;
  }
  return state.m_Enter <= state.m_Exit;
}

uint32_t ClipToPlane(const Vector3& normal, float offset, const Vector3* points, uint32_t count, Vector3* out,
                     uint32_t capacity) {
  const float tolerance = kGeomEpsilon * std::fabs(offset);
  const auto distance = [&](const Vector3& p) { return normal.Dot(p) - offset; };
  const auto crossing = [](const Vector3& a, const Vector3& b, float da, float db) {
    return a + (b - a) * (da / (da - db));
  };
  if (count == 2) {
    // An open segment: an end outside moves to the crossing.
    const float d0 = distance(points[0]), d1 = distance(points[1]);
    if ((d0 > tolerance && d1 > tolerance) || capacity < 2) return 0;
    out[0] = d0 > tolerance ? crossing(points[0], points[1], d0, d1) : points[0];
    out[1] = d1 > tolerance ? crossing(points[0], points[1], d0, d1) : points[1];
    return 2;
  }
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3& a = points[i];
    const Vector3& b = points[(i + 1) % count];
    const float da = distance(a), db = distance(b);
    if (da <= tolerance) {
      if (written == capacity) return 0;
      out[written++] = a;
    }
    // Points within the tolerance count as on the plane: only an edge from
    // one side clearly to the other adds a point.
    if ((da < -tolerance && db > tolerance) || (da > tolerance && db < -tolerance)) {
      if (written == capacity) return 0;
      out[written++] = crossing(a, b, da, db);
    }
  }
  return written;
}

namespace {

// Clips through the planes of a convex polygon's edges in turn, between two
// work polygons.
uint32_t ClipToEdges(const Vector3* shape, uint32_t corners, const Vector3* points, uint32_t count, Vector3* out) {
  if (count > kEdgeClipPoints) return 0;
  const Vector3 normal = (shape[1] - shape[0]).Cross(shape[2] - shape[0]).Normalized();
  Vector3 work[2][kEdgeClipPoints];
  const Vector3* from = points;
  for (uint32_t edge = 0; edge < corners && count; ++edge) {
    const Vector3& p = shape[edge];
    const Vector3 outward = (shape[(edge + 1) % corners] - p).Cross(normal).Normalized();
    Vector3* to = edge + 1 == corners ? out : work[edge & 1];
    count = ClipToPlane(outward, outward.Dot(p), from, count, to, kEdgeClipPoints);
    from = to;
  }
  return count;
}

}  // namespace

uint32_t ClipToTriangleEdges(const Vector3 triangle[3], const Vector3* points, uint32_t count, Vector3* out) {
  return ClipToEdges(triangle, 3, points, count, out);
}

uint32_t ClipToQuadEdges(const Vector3 quad[4], const Vector3* points, uint32_t count, Vector3* out) {
  return ClipToEdges(quad, 4, points, count, out);
}

void ProjectTriangle(const Vector3 triangle[3], const Vector3& axis, TriangleProjection* out) {
  float value[3];
  uint8_t order[3] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) value[i] = axis.Dot(triangle[i]);
  // Three elements: a stable sort by hand.
  if (value[order[1]] < value[order[0]]) std::swap(order[0], order[1]);
  if (value[order[2]] < value[order[1]]) std::swap(order[1], order[2]);
  if (value[order[1]] < value[order[0]]) std::swap(order[0], order[1]);
  const float low = value[order[0]], middle = value[order[1]], high = value[order[2]];
  out->m_Min = low;
  out->m_Max = high;
  for (int i = 0; i < 3; ++i) out->m_Order[i] = order[i];
  if (low == high)
    out->m_Code = kProjectAllEqual;
  else if (low == middle)
    out->m_Code = kProjectLowTie;
  else if (middle == high)
    out->m_Code = kProjectHighTie;
  else
    out->m_Code = kProjectDistinct;
}

void ProjectBox(const OrientedBox& box, const Vector3& axis, BoxProjection* out) {
  uint32_t lowest = 0;   // the vertex of the minimum, zero axes left clear
  uint32_t zeroBits = 0;
  float extent = 0.0f;
  for (uint32_t i = 0; i < 3; ++i) {
    const float component = axis.Dot(box.m_Axes[i]);
    const float magnitude = std::fabs(component);
    if (magnitude < kGeomEpsilon) {
      zeroBits |= 1u << i;
      continue;
    }
    extent += magnitude * box.m_Half[i];
    if (component <= 0.0f) lowest |= 1u << i;
  }
  const uint32_t zeros = (zeroBits & 1) + (zeroBits >> 1 & 1) + (zeroBits >> 2 & 1);
  out->m_Code = zeros == 2 ? kProjectBoxFaces : (zeros == 1 ? kProjectBoxEdges : kProjectBoxVertices);
  // The vertices at the minimum: every combination of the zero axes' bits
  // (none when all three or none are zero).
  const uint32_t varying = out->m_Code == kProjectBoxVertices ? 0 : zeroBits;
  out->m_Count = 0;
  for (uint32_t v = 0; v < 8; ++v)
    if ((v & ~varying) == lowest) {
      out->m_Low[out->m_Count] = static_cast<uint8_t>(v);
      out->m_High[out->m_Count] = static_cast<uint8_t>(7 - v);
      ++out->m_Count;
    }
  const float centre = axis.Dot(box.m_Centre);
  out->m_Extent = extent;
  out->m_Min = centre - extent;
  out->m_Max = centre + extent;
}

Vector3 BoxSupportPoint(const OrientedBox& box, uint32_t signMask) {
  Vector3 p = box.m_Centre;
  for (uint32_t i = 0; i < 3; ++i) p += box.m_Axes[i] * ((signMask >> i & 1) ? box.m_Half[i] : -box.m_Half[i]);
  return p;
}

void ClosestPointsOfSegments(const Vector3& a0, const Vector3& a1, const Vector3& b0, const Vector3& b1, Vector3* onA,
                             Vector3* onB) {
  const Vector3 a = a1 - a0, b = b1 - b0, r = a0 - b0;
  const float aa = a.Dot(a), bb = b.Dot(b);
  if (aa <= 0.0f || bb <= 0.0f) {
    // A segment without length is a point.
    *onA = aa <= 0.0f ? a0 : ClosestPointOnSegment(a0, a, b0);
    *onB = ClosestPointOnSegment(b0, b, *onA);
    return;
  }
  if (a.Cross(b).LengthSquared() <= kGeomEpsilon * aa * bb) {
    // Parallel: the part of b between a's end planes, if any.
    Vector3 part[2] = {b0, b1}, clipped[2];
    uint32_t n = ClipToPlane(a, a.Dot(a1), part, 2, clipped, 2);
    if (n) n = ClipToPlane(-a, -a.Dot(a0), clipped, 2, part, 2);
    *onB = n ? (part[0] + part[1]) * 0.5f : ClosestPointOnSegment(b0, b, (b0 - a1).Dot(a) > 0.0f ? a1 : a0);
    *onA = ClosestPointOnSegment(a0, a, *onB);
    return;
  }
  // The closest points of the lines, clamped to the segments and each
  // re-projected on the other.
  const float ab = a.Dot(b), ar = a.Dot(r), br = b.Dot(r);
  const float denominator = aa * bb - ab * ab;
  float s = (ab * br - bb * ar) / denominator;
  s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  float t = (ab * s + br) / bb;
  if (t < 0.0f || t > 1.0f) {
    t = t < 0.0f ? 0.0f : 1.0f;
    s = (ab * t - ar) / aa;
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  }
  *onA = a0 + a * s;
  *onB = b0 + b * t;
}

}  // namespace mth
