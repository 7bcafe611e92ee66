// The primitive kernels of the cloth collision: discrete, with friction
// and swept.
#include "cloth/clothcollision.h"

#include <algorithm>
#include <cmath>

#include "cloth/clothobject.h"
#include "cloth/clothsolvermath.h"
#include "cloth/collidermotion.h"

namespace motion {

using namespace clothmath;

namespace {

// Without a thickness array every particle counts as having zero thickness.
float Thickness(const QuantizedArray* thickness, uint32_t p) {
  return thickness != nullptr ? thickness->Get(p) : 0.0f;
}

// Where a particle meets a shape: the surface point s, the outward normal
// n there and the depth (negative outside, where s is the particle).
struct ShapeContact {
  F4 s;
  F4 n;
  float depth;
};

// Measures from one centre point: with centre at the origin, r = 5 and p = (0, 3, 0), the depth is
// 2, n is (0, 1, 0) and s is (0, 5, 0). Closer to the centre than eps the direction cannot be
// normalised, so fallback stands in and must be a unit vector.
ShapeContact RoundContact(const F4& p, const F4& centre, float r, float eps, const F4& fallback) {
  const F4 rel = Sub3(p, centre);
  const float len = std::sqrt(Dot3(rel, rel));
  ShapeContact c;
  c.depth = r - len;
  c.n = len < eps ? fallback : Scale3(rel, 1.0f / std::max(len, eps));
  c.s = c.depth < 0.0f ? p : Add3(centre, Scale3(c.n, r));
  return c;
}

ShapeContact SphereContact(const F4& p, const F4& centre, float r, float eps) {
  return RoundContact(p, centre, r, eps, {0.0f, 0.0f, 1.0f, 0.0f});
}

// Reduces the capsule to a sphere around the nearest point of its axis segment. The axis must be
// unit length for the dot product to be a distance, and across should be perpendicular to it, so
// that a particle lying on the axis is pushed out sideways.
ShapeContact CapsuleContact(const F4& p, const F4& centre, const F4& axis, float h, float r, float eps,
                            const F4& across) {
  const float t = std::clamp(Dot3(axis, Sub3(p, centre)), -h, h);
  return RoundContact(p, Add3(centre, Scale3(axis, t)), r, eps, across);
}

// Every axis of least depth goes to its face (ties reach an edge or a
// corner); the normal is that of the first such face.
ShapeContact BoxContact(const F4& p, const F4* r, const F4& centre, const float h[3]) {
  const F4 rel = Sub3(p, centre);
  float x[3], d[3];
  for (int j = 0; j < 3; ++j) {
    // Coordinates are taken along the box rows, so d[j] is the distance left to the nearer face on
    // that axis and turns negative beyond it.
    x[j] = Dot3(r[j], rel);
    d[j] = h[j] - std::fabs(x[j]);
  }
  ShapeContact c;
  c.depth = std::min(d[0], std::min(d[1], d[2]));
  c.n = {};
  bool normalSet = false;
  for (int j = 0; j < 3; ++j) {
    // The exact comparison is sound because depth is a copy of one of the d values. With h = (1,
    // 1, 1) and x = (0.75, -0.75, 0), d is (0.25, 0.25, 1): x becomes (1, -1, 0) on an edge, and
    // the normal stays +r[0].
    if (d[j] != c.depth) continue;
    const float sign = x[j] < 0.0f ? -1.0f : 1.0f;
    x[j] = sign * h[j];
    if (!normalSet) c.n = Scale3(r[j], sign);
    normalSet = true;
  }
  c.s = c.depth < 0.0f ? p : Add3(Add3(Add3(Scale3(r[0], x[0]), Scale3(r[1], x[1])), Scale3(r[2], x[2])), centre);
  return c;
}

// Carries a position along with the collider from its previous frame to
// its current one.
F4 Carry(const F4& q, const PhysVector4* previous, const PhysVector4* current) {
  const F4 rel = Sub3(q, FrameRow(previous, 3));
  F4 out = FrameRow(current, 3);
  // Dotting with the previous rows gives local coordinates, which the current rows turn back into
  // world space; this holds only while the rows are orthonormal.
  for (int j = 0; j < 3; ++j) out = Add3(out, Scale3(FrameRow(current, j), Dot3(FrameRow(previous, j), rel)));
  return out;
}

// Coulomb friction against the collider's motion: from the surface point
// the particle goes back towards where its previous position was carried,
// by at most mu times the depth, and never below the tangent plane.
F4 Friction(const ShapeContact& c, const F4& q, const PhysVector4* previous, const PhysVector4* current, float mu,
            bool sphere) {
  const F4 carried = Carry(q, previous, current);
  const F4 g = Sub3(c.s, carried);
  const float g2 = Dot3(g, g);
  // Only the ratio below uses len. For a sphere, a tiny slip keeps its squared length: a slip of
  // 1e-4 gives 1e-8, so a mu * depth of 1e-8 is already enough to cancel it whole.
  const float len = !sphere || g2 > 1.1920929e-7f ? std::sqrt(g2) : g2;
  // With a slip of 2, mu 0.5 and depth 1, the particle goes back by 0.5, a quarter of g. A zero
  // slip takes the other branch, which avoids dividing by zero.
  F4 out = len > 0.0f ? Sub3(c.s, Scale3(g, std::min(len, mu * c.depth) / len)) : carried;
  const float k = Dot3(Sub3(out, c.s), c.n);
  if (k < 0.0f) out = Sub3(out, Scale3(c.n, k));
  return out;
}

}  // namespace

// The meaning of size depends on type: radius for a sphere, radius then half height for a capsule,
// three half extents for a box. Per-particle friction, when given, replaces coefficient.
void CollideWithFriction(ClothColliderType type, const PhysVector4* previousPositions, PhysVector4* positions,
                         const uint16_t* list, uint32_t count, const float size[3], const PhysVector4* previousFrame,
                         const PhysVector4* currentFrame, const QuantizedArray* thickness,
                         const QuantizedArray* friction, float coefficient) {
  const F4 r[3] = {FrameRow(currentFrame, 0), FrameRow(currentFrame, 1), FrameRow(currentFrame, 2)};
  const F4 centre = FrameRow(currentFrame, 3);
  const F4 across = Get(PhysVector4::UnitPerpendicular(currentFrame[1]));
  for (uint32_t n = 0; n < count; ++n) {
    const uint16_t i = list[n];
    PhysVector4& pos = positions[i];
    if (IsFixed(pos)) continue;
    const F4 p = Get(pos);
    const float t = Thickness(thickness, i);
    ShapeContact c;
    bool contact;
    if (type == kClothColliderSphere) {
      // The tolerance scales with the bare collider size; thickness widens the radius but not eps.
      c = SphereContact(p, centre, size[0] + t, 5e-6f * size[0]);
      contact = c.depth >= 0.0f;
    } else if (type == kClothColliderCapsule) {
      c = CapsuleContact(p, centre, r[1], size[1], size[0] + t, 2.5e-6f * (size[1] + size[0]), across);
      contact = c.depth >= 0.0f;
    } else {
      const float h[3] = {size[0] + t, size[1] + t, size[2] + t};
      c = BoxContact(p, r, centre, h);
      contact = c.depth > 0.0f;
    }
    // Without contact s is the particle itself, so the write below leaves its position as it was.
    F4 out = c.s;
    if (contact) {
      const float mu = friction != nullptr ? friction->Get(i) : coefficient;
      out = Friction(c, Get(previousPositions[i]), previousFrame, currentFrame, mu, type == kClothColliderSphere);
    }
    Set(pos, {out.x, out.y, out.z, p.w});
  }
}

// Tests against a single frame, so neither the collider's motion nor friction plays a part.
// Thickness enlarges each half extent separately for every particle.
void CollideBox(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                const float half[3], const QuantizedArray* thickness) {
  const F4 r[3] = {FrameRow(frame, 0), FrameRow(frame, 1), FrameRow(frame, 2)};
  const F4 centre = FrameRow(frame, 3);
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float t = Thickness(thickness, list[n]);
    const float h[3] = {half[0] + t, half[1] + t, half[2] + t};
    const ShapeContact c = BoxContact(Get(p), r, centre, h);
    // The position is rebuilt from the rows: its fourth component is 0.
    if (c.depth >= 0.0f) Set(p, {c.s.x, c.s.y, c.s.z, 0.0f});
  }
}

namespace {

// The round shapes scale the fourth component like the coordinates (0
// stays 0).
void PlaceOnRoundSurface(PhysVector4& p, const ShapeContact& c, const F4& axisPoint, float r, float eps) {
  // axisPoint, r and eps must be those the contact was measured with, since the distance is
  // computed again here. For r = 5 and a distance of 2, a fourth component of 1 becomes 2.5;
  // closer than eps it becomes 0.
  if (c.depth < 0.0f) return;
  const F4 v = Get(p);
  const F4 rel = Sub3(v, axisPoint);
  const float len = std::sqrt(Dot3(rel, rel));
  const float w = len < eps ? 0.0f : v.w * r / std::max(len, eps);
  Set(p, {c.s.x, c.s.y, c.s.z, w});
}

}  // namespace

void CollideSphere(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                   float radius, const QuantizedArray* thickness) {
  const F4 centre = FrameRow(frame, 3);
  const float eps = 5e-6f * radius;
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float ri = radius + Thickness(thickness, list[n]);
    PlaceOnRoundSurface(p, SphereContact(Get(p), centre, ri, eps), centre, ri, eps);
  }
}

void CollideCapsule(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                    float halfHeight, float radius, const QuantizedArray* thickness) {
  const F4 axis = FrameRow(frame, 1);
  const F4 centre = FrameRow(frame, 3);
  const float eps = 2.5e-6f * (halfHeight + radius);
  const F4 across = Get(PhysVector4::UnitPerpendicular(frame[1]));
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float ri = radius + Thickness(thickness, list[n]);
    const F4 v = Get(p);
    // Repeats the clamp inside CapsuleContact to obtain the same axis point for the scaling; the
    // two must stay in step.
    const float t = std::clamp(Dot3(axis, Sub3(v, centre)), -halfHeight, halfHeight);
    const F4 q = Add3(centre, Scale3(axis, t));
    PlaceOnRoundSurface(p, CapsuleContact(v, centre, axis, halfHeight, ri, eps, across), q, ri, eps);
  }
}

// Follows each particle through the collider's own space in steps, resolving contact and friction
// after each one, so that a particle crossing the shape between the two frames can still be
// caught.
void CollideSwept(ClothColliderType type, const PhysVector4* previousPositions, PhysVector4* positions,
                  const uint16_t* list, uint32_t count, const float size[3], const PhysVector4* previousFrame,
                  const PhysVector4* currentFrame, const QuantizedArray* thickness, const QuantizedArray* friction,
                  float coefficient) {
  ColliderMotion motion;
  motion.Begin(previousFrame, currentFrame);
  // The step length follows the smallest dimension, so thin shapes are sampled more finely: half
  // extents (1, 2, 0.5) give 0.4, and a radius of 0.5 gives 0.25.
  const float subStep = type == kClothColliderBox ? 0.8f * std::min(size[0], std::min(size[1], size[2])) : 0.5f * size[0];
  const PhysVector4 step = PhysVector4::Make(subStep, subStep, subStep, 0.0f);
  // The last sample's frame turns the finished local positions back into world space.
  const PhysVector4* frame = motion.TransformAt(ColliderMotion::kSamples - 1);
  const F4 r[3] = {FrameRow(frame, 0), FrameRow(frame, 1), FrameRow(frame, 2)};
  const F4 centre = FrameRow(frame, 3);
  PhysVector4 path[ColliderMotion::kSamples];
  for (uint32_t n = 0; n < count; ++n) {
    const uint16_t i = list[n];
    if (IsFixed(positions[i])) continue;
    const float t = Thickness(thickness, i);
    const float mu = friction != nullptr ? friction->Get(i) : coefficient;
    const uint32_t points = motion.SamplePath(previousPositions[i], positions[i], step, path);
    F4 x = Get(path[0]);
    for (uint32_t k = 1; k < points; ++k) {
      // path[0] is the start and later entries are displacements. Adding them to the corrected x
      // makes each push and friction pull carry over into the remaining steps.
      F4 y = Add3(x, Get(path[k]));
      float depth = 0.0f;
      if (type == kClothColliderBox) {
        const float h[3] = {size[0] + t - 1e-4f, size[1] + t - 1e-4f, size[2] + t - 1e-4f};
        float* c[3] = {&y.x, &y.y, &y.z};
        const float out[3] = {std::fabs(y.x) - h[0], std::fabs(y.y) - h[1], std::fabs(y.z) - h[2]};
        // The largest of the three signed distances belongs to the nearest face when all are
        // negative. For h = (1, 1, 1) and y = (0.5, -0.75, 0) they are (-0.5, -0.25, -1), so depth
        // is 0.25 and y.y becomes -1.
        const float m = std::max(out[0], std::max(out[1], out[2]));
        if (m < 0.0f) {
          depth = -m;
          for (int j = 0; j < 3; ++j) {
            if (out[j] != m) continue;
            *c[j] = *c[j] < 0.0f ? -h[j] : h[j];
            // On a tie only the first axis moves, whereas BoxContact moves all tied axes.
            break;
          }
        }
      } else {
        const float radius = size[0] + t;
        F4 axisPoint = {};
        // In local space the capsule axis is y; a sphere keeps the origin as its axis point.
        if (type == kClothColliderCapsule) axisPoint.y = std::clamp(y.y, -size[1], size[1]);
        const F4 g = Sub3(y, axisPoint);
        const float g2 = Dot3(g, g);
        // Within 1e-4 of the axis point there is no usable direction, so the push goes along local
        // x, which is perpendicular to the capsule axis.
        if (g2 < 1e-8f) {
          y.x += radius;
          depth = radius;
        } else if (g2 < radius * radius) {
          const float len = std::sqrt(g2);
          y = Add3(axisPoint, Scale3(g, radius / len));
          depth = radius - len;
        }
      }
      if (depth > 1.1920929e-7f) {
        // Here g is the movement of this step relative to the collider, push included, so the
        // collider's own motion needs no separate carrying as in Friction.
        const F4 g = Sub3(y, x);
        const float g2 = Dot3(g, g);
        if (g2 > 1.1920929e-7f) {
          const float len = std::sqrt(g2);
          y = Sub3(y, Scale3(g, std::min(len, mu * depth) / len));
        } else {
          // Movement below roughly 3.5e-4 is cancelled entirely and the particle sticks to its
          // place on the collider.
          y = x;
        }
      }
      x = y;
    }
    const F4 world = Add3(Add3(Add3(Scale3(r[0], x.x), Scale3(r[1], x.y)), Scale3(r[2], x.z)), centre);
    // Every listed particle that is not fixed is rewritten, touched or not, and its fourth
    // component becomes 0.
    Set(positions[i], {world.x, world.y, world.z, 0.0f});
  }
}

}  // namespace motion
