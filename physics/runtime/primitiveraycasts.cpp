// Ray tests of the primitive kinds, in the shape's local frame.
#include <cmath>

#include "runtime/primitiveshapes.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

float At(Float3 v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The ray after far-ray clipping: origin, direction, length and the
// offset to add to every hit distance.
struct LocalRay {
  Float3 o;
  Float3 d;
  float length;
  float offset;
};

LocalRay MakeRay(const ShapeRay& ray) {
  return {{ray.origin[0], ray.origin[1], ray.origin[2]},
          {ray.direction[0], ray.direction[1], ray.direction[2]},
          ray.length,
          0.0f};
}

// A ray that starts ten diameters or more away is shortened to the stretch
// near the shape, which keeps the tests accurate far out.
LocalRay ClipFarRay(const ShapeRay& ray, float diameter) {
  LocalRay r = MakeRay(ray);
  const float far = 10.0f * diameter;
  if (Dot(r.o, r.o) < far * far) return r;
  const float p = -Dot(r.o, r.d);
  const float t0 = std::fmax(p - diameter, 0.0f);
  const float t1 = std::fmin(p + diameter, r.length);
  r.o = Add(r.o, Scale(r.d, t0));
  r.length = t1 - t0;
  r.offset = t0;
  return r;
}

void AddHit(RayHitList& hits, const Shape& shape, Float3 point, Float3 normal, float distance) {
  RayHit hit;
  hit.point[0] = point.x;
  hit.point[1] = point.y;
  hit.point[2] = point.z;
  hit.normal[0] = normal.x;
  hit.normal[1] = normal.y;
  hit.normal[2] = normal.z;
  hit.distance = distance;
  hit.material = shape.m_material;
  hit.feature = -1;
  hits.Append(hit);
}

Float3 NormalizeOrKeep(Float3 v) {
  const float length = std::sqrt(Dot(v, v));
  return length == 0.0f ? v : Scale(v, 1.0f / length);
}

bool WantsExits(const ShapeRay& ray) { return (ray.flags & ShapeRay::kReportExits) != 0; }

// A ray against a sphere about the origin: false when it cannot touch it
// (it starts inside and exits are not wanted, it starts outside and points
// away, or it passes by); else the clipped ray in the sphere's frame, the
// dot product b of its origin and direction, and the discriminant.
bool SphereRayTerms(const ShapeRay& ray, float radius, LocalRay* r, float* b, float* disc) {
  *r = ClipFarRay(ray, 2.0f * radius);
  const float c = Dot(r->o, r->o);
  *b = Dot(r->o, r->d);
  const float r2 = radius * radius;
  if (!WantsExits(ray) && c < r2) return false;
  if (c > r2 && *b > 0.0f) return false;
  *disc = *b * *b - c + r2;
  return !(*disc < 0.0f);  // a NaN is not taken for a miss
}

}  // namespace

// Sphere.

bool SphereShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  LocalRay r;
  float b = 0.0f, disc = 0.0f;
  if (!SphereRayTerms(ray, m_radius, &r, &b, &disc)) return false;
  const float root = std::sqrt(disc);
  const float tIn = -b - root;
  if (tIn > r.length) return false;
  hits.Clear();
  if (tIn >= 0.0f) {
    const Float3 p = Add(r.o, Scale(r.d, tIn));
    AddHit(hits, *this, p, Scale(p, 1.0f / m_radius), tIn + r.offset);
  }
  if (WantsExits(ray)) {
    const float tOut = root - b;
    if (tOut <= r.length) {
      const Float3 p = Add(r.o, Scale(r.d, tOut));
      AddHit(hits, *this, p, Scale(p, 1.0f / m_radius), tOut + r.offset);
      return true;
    }
  }
  return hits.Count() > 0;
}

bool SphereShape::RayCastAny(const ShapeRay& ray) const {
  LocalRay r;
  float b = 0.0f, disc = 0.0f;
  if (!SphereRayTerms(ray, m_radius, &r, &b, &disc)) return false;
  // Entry or exit within [0, length], without a square root.
  const float g = r.length + b;
  if (b > 0.0f) return disc <= g * g;
  if (g >= 0.0f) return b * b >= disc || disc <= g * g;
  return disc >= g * g && b * b >= disc;
}

// Box.

namespace {

struct BoxSlabs {
  float epsilon;
  bool parallel[3];
  float entry[3];
  float exit[3];
  float sign[3];  // sign of the direction on each axis
  float tEnter;
  float tExit;
  bool anyCrossing;  // some axis is not parallel
};

// False when the ray cannot hit the box.
bool ComputeSlabs(const float h[3], const LocalRay& r, uint32_t flags, BoxSlabs& s) {
  const Float3& o = r.o;
  if ((flags & ShapeRay::kReportExits) == 0 && std::fabs(o.x) < h[0] && std::fabs(o.y) < h[1] && std::fabs(o.z) < h[2]) {
    return false;
  }
  s.epsilon = 2.0f * std::fmax(h[0], std::fmax(h[1], h[2])) * 1e-5f;
  s.anyCrossing = false;
  for (int i = 0; i < 3; ++i) {
    const float oi = At(o, i);
    s.parallel[i] = std::fabs(At(r.d, i)) <= s.epsilon;
    if (s.parallel[i] && (oi <= -h[i] || oi >= h[i])) return false;
    s.anyCrossing |= !s.parallel[i];
  }
  s.tEnter = 0.0f;
  s.tExit = r.length;
  for (int i = 0; i < 3; ++i) {
    const float oi = At(o, i);
    const float denominator = At(r.d, i) + s.epsilon * 1e-15f;
    const float ta = (-h[i] - oi) / denominator;
    const float tb = (h[i] - oi) / denominator;
    s.entry[i] = std::fmax(std::fmin(ta, tb), 0.0f);
    s.exit[i] = std::fmin(std::fmax(ta, tb), r.length);
    s.sign[i] = denominator > 0.0f ? 1.0f : -1.0f;
    if (i == 0 || s.entry[i] > s.tEnter) s.tEnter = s.entry[i];
    if (i == 0 || s.exit[i] < s.tExit) s.tExit = s.exit[i];
  }
  return !(s.tExit < s.tEnter && s.anyCrossing);
}

bool EntersBox(const BoxSlabs& s) {
  for (int i = 0; i < 3; ++i) {
    if (!s.parallel[i] && s.entry[i] >= s.epsilon) return true;
  }
  return false;
}

bool LeavesBox(const BoxSlabs& s, float length) {
  for (int i = 0; i < 3; ++i) {
    if (!s.parallel[i] && s.exit[i] < length - s.epsilon) return true;
  }
  return false;
}

}  // namespace

bool BoxShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  const LocalRay r = MakeRay(ray);
  BoxSlabs s;
  if (!ComputeSlabs(m_halfExtents, r, ray.flags, s)) return false;
  hits.Clear();
  if (EntersBox(s)) {
    // Every face entered at the same time contributes: edges and corners
    // get diagonal normals.
    float n[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
      if (!s.parallel[i] && s.entry[i] >= s.tEnter - s.epsilon) n[i] = -s.sign[i];
    }
    AddHit(hits, *this, Add(r.o, Scale(r.d, s.tEnter)), NormalizeOrKeep({n[0], n[1], n[2]}), s.tEnter);
  }
  if (WantsExits(ray) && LeavesBox(s, r.length)) {
    float n[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
      if (!s.parallel[i] && s.exit[i] <= s.tExit + s.epsilon) n[i] = s.sign[i];
    }
    AddHit(hits, *this, Add(r.o, Scale(r.d, s.tExit)), NormalizeOrKeep({n[0], n[1], n[2]}), s.tExit);
  }
  return hits.Count() > 0;
}

bool BoxShape::RayCastAny(const ShapeRay& ray) const {
  const LocalRay r = MakeRay(ray);
  BoxSlabs s;
  if (!ComputeSlabs(m_halfExtents, r, ray.flags, s)) return false;
  return LeavesBox(s, r.length) || EntersBox(s);
}

// Capsule.

namespace {

// One hemispherical cap centred at (0, capY, 0); only its outer half
// counts. True when it reported a tangent hit twice and the test stops.
bool CapTest(const CapsuleShape& capsule, const LocalRay& r, float capY, bool exits, RayHitList& hits) {
  const float radius = capsule.m_radius;
  const float h = capsule.m_halfHeight;
  const Float3 centre = {0.0f, capY, 0.0f};
  const Float3 m = Sub(r.o, centre);
  const float k = Dot(m, m) - radius * radius;
  const float b = Dot(r.d, m);
  if (k > 0.0f && b > 0.0f) return false;
  const float disc = b * b - k;
  if (disc < 0.0f) return false;
  const float root = std::sqrt(disc);
  const float t1 = -b - root;
  if (t1 > r.length) return false;
  const auto outer = [&](float y) { return capY > 0.0f ? y >= h : y <= -h; };
  if (t1 >= 0.0f) {
    const Float3 p = Add(r.o, Scale(r.d, t1));
    if (outer(p.y)) {
      AddHit(hits, capsule, p, Scale(Sub(p, centre), 1.0f / radius), t1 + r.offset);
      if (disc == 0.0f && p.y != capY && exits) {
        // A tangent touch is both the entry and the exit.
        AddHit(hits, capsule, p, Scale(Sub(p, centre), 1.0f / radius), t1 + r.offset);
        return true;
      }
    }
  }
  if (exits) {
    const float t2 = root - b;
    if (t2 >= 0.0f && t2 <= r.length) {
      const Float3 p = Add(r.o, Scale(r.d, t2));
      if (outer(p.y)) AddHit(hits, capsule, p, Scale(Sub(p, centre), 1.0f / radius), t2 + r.offset);
    }
  }
  return false;
}

}  // namespace

bool CapsuleShape::RayCastAll(const ShapeRay& ray, RayHitList& hits) const {
  const LocalRay r = ClipFarRay(ray, 2.0f * (m_radius + m_halfHeight));
  hits.Clear();
  const bool exits = WantsExits(ray);
  const float origin[3] = {r.o.x, r.o.y, r.o.z};
  if (!exits && Contains(origin)) return false;
  const int32_t maxHits = exits ? 2 : 1;
  const float h = m_halfHeight;
  const float firstCap = r.d.y < 0.0f ? h : -h;

  CapTest(*this, r, firstCap, exits, hits);
  if (hits.Count() >= maxHits) return true;

  // The cylinder around the inner segment from A = (0, h, 0) along s.
  const Float3 s = {0.0f, -2.0f * h, 0.0f};
  const Float3 n = Scale(r.d, r.length);
  const Float3 m = Sub(r.o, {0.0f, h, 0.0f});
  const float md = Dot(m, s);
  const float nd = Dot(n, s);
  const float dd = Dot(s, s);
  const bool beyondEnd = (md < 0.0f && md + nd < 0.0f) || (md > dd && md + nd > dd);
  if (!beyondEnd) {
    const float a = dd * Dot(n, n) - nd * nd;
    const float c = dd * (Dot(m, m) - m_radius * m_radius) - md * md;
    const float tolerance = GetMaxExtent() * 1e-5f;
    if (std::fabs(a) < tolerance) {
      if (c > 0.0f) return false;  // parallel to the axis, outside the radius
    } else {
      const float b = dd * Dot(m, n) - nd * md;
      const float disc = b * b - a * c;
      if (disc < 0.0f) return false;
      const float root = std::sqrt(disc);
      const auto add = [&](float t) {
        const Float3 p = Add(r.o, Scale(n, t));
        AddHit(hits, *this, p, {p.x / m_radius, 0.0f, p.z / m_radius}, r.length * t + r.offset);
      };
      const float s1 = (-b - root) / a;
      if (s1 >= 0.0f && s1 <= 1.0f && std::fabs(r.o.y + n.y * s1) < h + tolerance) add(s1);
      if (exits) {
        const float s2 = (root - b) / a;
        if (s2 >= 0.0f && s2 <= 1.0f && std::fabs(r.o.y + n.y * s2) < h) add(s2);
      }
    }
  }
  if (hits.Count() >= maxHits) return true;
  CapTest(*this, r, -firstCap, exits, hits);
  return hits.Count() > 0;
}

bool CapsuleShape::RayCastAny(const ShapeRay& ray) const {
  const LocalRay r = ClipFarRay(ray, 2.0f * (m_radius + m_halfHeight));
  const float origin[3] = {r.o.x, r.o.y, r.o.z};
  if (!WantsExits(ray) && Contains(origin)) return false;
  // Closest points of the ray's stretch and the inner segment, both
  // parameters clamped to [0, 1].
  const Float3 d1 = Scale(r.d, r.length);
  const Float3 d2 = {0.0f, 2.0f * m_halfHeight, 0.0f};
  const Float3 w = Sub(r.o, {0.0f, -m_halfHeight, 0.0f});
  const float a = Dot(d1, d1);
  const float e = Dot(d2, d2);
  const float f = Dot(d2, w);
  float s = 0.0f;
  float t = 0.0f;
  if (a > 0.0f || e > 0.0f) {
    if (a == 0.0f) {
      t = Clamp01(f / e);
    } else {
      const float c = Dot(d1, w);
      if (e == 0.0f) {
        s = Clamp01(-c / a);
      } else {
        const float b = Dot(d1, d2);
        const float denominator = a * e - b * b;
        s = denominator != 0.0f ? Clamp01((b * f - c * e) / denominator) : 0.0f;
        t = (b * s + f) / e;
        if (t < 0.0f) {
          t = 0.0f;
          s = Clamp01(-c / a);
        } else if (t > 1.0f) {
          t = 1.0f;
          s = Clamp01((b - c) / a);
        }
      }
    }
  }
  const Float3 closest1 = Add(r.o, Scale(d1, s));
  const Float3 closest2 = Add({0.0f, -m_halfHeight, 0.0f}, Scale(d2, t));
  const Float3 gap = Sub(closest1, closest2);
  return Dot(gap, gap) <= m_radius * m_radius;
}

}  // namespace motion
