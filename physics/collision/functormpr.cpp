// Minkowski portal refinement over the support mappings of two convex
// shapes. Both loops carry an iteration limit: in float arithmetic a portal
// can creep forever by tiny steps near touching, so after the limit the
// test answers "intersecting", the conservative answer for a pair filter.
#include "collision/functor.h"
#include "runtime/shape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

constexpr float kZero = 0.00006103515625f;  // 2^-14

bool IsZero(const V& a) {
  return V::AllLess3(V::Abs(a), V::Splat(kZero));
}

struct Operand {
  PhysTransform t;
  const ConvexShapeBase* shape;

  V World(const V& direction) const {
    const V local = V::Make(Dot(direction, t.row[0]), Dot(direction, t.row[1]), Dot(direction, t.row[2]), 0.0f);
    return V::ClearW(t.TransformPoint(V::ClearW(shape->GetSupportSimd(local))));
  }
  V Centre() const {
    float c[3];
    shape->GetCenterOfMass(c);
    return V::ClearW(t.TransformPoint(V::Make(c[0], c[1], c[2], 0.0f)));
  }
};

}  // namespace

bool ConvexOverlapMpr(const SubPairContext& context) { return ConvexOverlapMpr(context, kConvexOverlapMaxSteps); }

bool ConvexOverlapMpr(const SubPairContext& context, int maxSteps) {
  Operand a{{}, AsConvex(context.shapeA)};
  Operand b{{}, AsConvex(context.shapeB)};
  if (a.shape == nullptr || b.shape == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    a.t.row[i] = V::ClearW(context.transformA.row[i]);
    b.t.row[i] = V::ClearW(context.transformB.row[i]);
  }
  // Support point of B - A along d.
  auto support = [&](const V& d) { return V::Sub(b.World(d), a.World(V::Negate(d))); };

  const V p0 = V::Sub(b.Centre(), a.Centre());
  if (IsZero(p0)) return true;
  V n = V::Negate(p0);
  V p1 = support(n);
  if (Dot(p1, n) <= 0.0f) return false;
  n = V::Cross3(p1, p0);
  if (IsZero(n)) return true;
  V p2 = support(n);
  if (Dot(p2, n) <= 0.0f) return false;
  n = V::Cross3(V::Sub(p1, p0), V::Sub(p2, p0));
  if (Dot(n, p0) > 0.0f) {
    V::Swap(p1, p2);
    n = V::Negate(n);
  }

  // Find a portal (p1, p2, p3) that the ray from p0 to the origin crosses.
  V p3;
  int step = 0;
  for (;; ++step) {
    if (step == maxSteps) return true;
    p3 = support(n);
    if (Dot(p3, n) <= 0.0f) return false;
    if (Dot(V::Cross3(p1, p3), p0) < 0.0f) {
      p2 = p3;
      n = V::Cross3(V::Sub(p1, p0), V::Sub(p3, p0));
      continue;
    }
    if (Dot(V::Cross3(p3, p2), p0) < 0.0f) {
      p1 = p3;
      n = V::Cross3(V::Sub(p3, p0), V::Sub(p2, p0));
      continue;
    }
    break;
  }

  // Refine the portal until the origin is proven inside or outside.
  for (step = 0; step < maxSteps; ++step) {
    n = V::Cross3(V::Sub(p2, p1), V::Sub(p3, p1));
    if (Dot(p1, n) >= 0.0f) return true;
    const V p4 = support(n);
    V::Normalize3InPlace(n);
    if (Dot(p4, n) <= 0.0f) return false;
    if (Dot(V::Sub(p4, p3), n) <= 0.0f) return false;
    const V t = V::Cross3(p4, p0);
    if (Dot(p1, t) > 0.0f) {
      if (Dot(p2, t) > 0.0f) {
        p1 = p4;
      } else {
        p3 = p4;
      }
    } else if (Dot(p3, t) > 0.0f) {
      p2 = p4;
    } else {
      p1 = p4;
    }
  }
  return true;
}

}  // namespace motion
