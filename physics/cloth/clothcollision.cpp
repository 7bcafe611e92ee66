// The discrete primitive kernels and the discrete collision pass of the
// cloth solver.
#include "cloth/clothcollision.h"

#include <algorithm>
#include <cmath>

#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "cloth/clothsolvermath.h"

namespace motion {

using namespace clothmath;

namespace {

F4 Row(const PhysVector4* frame, int i) {
  F4 r = Get(frame[i]);
  r.w = 0.0f;
  return r;
}

float Thickness(const QuantizedArray* thickness, uint32_t p) {
  return thickness != nullptr ? thickness->Get(p) : 0.0f;
}

}  // namespace

void CollideBox(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                const float half[3], const QuantizedArray* thickness) {
  const F4 r[3] = {Row(frame, 0), Row(frame, 1), Row(frame, 2)};
  const F4 c = Row(frame, 3);
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float t = Thickness(thickness, list[n]);
    const F4 rel = Sub3(Get(p), c);
    float x[3], h[3], d[3];
    for (int j = 0; j < 3; ++j) {
      x[j] = Dot3(r[j], rel);
      h[j] = half[j] + t;
      d[j] = h[j] - std::fabs(x[j]);
    }
    const float least = std::min(d[0], std::min(d[1], d[2]));
    if (least < 0.0f) continue;
    // Every axis of least depth goes to its face: ties reach an edge or a corner.
    for (int j = 0; j < 3; ++j) {
      if (d[j] == least) x[j] = x[j] < 0.0f ? -h[j] : h[j];
    }
    const F4 out = Add3(Add3(Add3(Scale3(r[0], x[0]), Scale3(r[1], x[1])), Scale3(r[2], x[2])), c);
    Set(p, {out.x, out.y, out.z, 0.0f});
  }
}

void CollideSphere(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                   float radius, const QuantizedArray* thickness) {
  const F4 c = Row(frame, 3);
  const float eps = 5e-6f * radius;
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float ri = radius + Thickness(thickness, list[n]);
    const F4 v = Get(p);
    const F4 rel = {v.x - c.x, v.y - c.y, v.z - c.z, v.w};
    const float len = std::sqrt(Dot3(rel, rel));
    if (ri - len < 0.0f) continue;
    const F4 dir = len < eps ? F4{0.0f, 0.0f, 1.0f, 0.0f} : Scale3(rel, 1.0f / std::max(len, eps));
    // The weight scales with the coordinates (0 stays 0).
    const float w = len < eps ? 0.0f : rel.w * ri / std::max(len, eps);
    Set(p, {c.x + ri * dir.x, c.y + ri * dir.y, c.z + ri * dir.z, w});
  }
}

void CollideCapsule(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                    float halfHeight, float radius, const QuantizedArray* thickness) {
  const F4 axis = Row(frame, 1);
  const F4 c = Row(frame, 3);
  const float eps = 2.5e-6f * (halfHeight + radius);
  const F4 across = Get(PhysVector4::UnitPerpendicular(frame[1]));
  for (uint32_t n = 0; n < count; ++n) {
    PhysVector4& p = positions[list[n]];
    if (IsFixed(p)) continue;
    const float ri = radius + Thickness(thickness, list[n]);
    const F4 v = Get(p);
    const float s = std::clamp(Dot3(axis, Sub3(v, c)), -halfHeight, halfHeight);
    const F4 q = Add3(c, Scale3(axis, s));
    const F4 rel = {v.x - q.x, v.y - q.y, v.z - q.z, v.w};
    const float len = std::sqrt(Dot3(rel, rel));
    if (ri - len < 0.0f) continue;
    const F4 dir = len < eps ? F4{across.x, across.y, across.z, 0.0f} : Scale3(rel, 1.0f / std::max(len, eps));
    const float w = len < eps ? 0.0f : rel.w * ri / std::max(len, eps);
    Set(p, {q.x + ri * dir.x, q.y + ri * dir.y, q.z + ri * dir.z, w});
  }
}

bool ClothSolver::Collide(const ClothCollider* colliders, uint32_t count, uint32_t flags) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  // Only the discrete pass against primitives exists: the swept and
  // additional-vertex passes, friction and the mesh and cloth colliders do
  // not, and a pass that would need them is refused.
  if ((flags & (kCollideSwept | kCollideAdditionalVertices)) != 0) return false;
  const ClothSettings& s = cloth->settings;
  const bool perParticleFriction = cloth->flags.slot[ClothFeatureFlags::kAttributeGravity + 3] != 0;
  if (perParticleFriction || s.friction != 0.0f) return false;
  const QuantizedArray* thickness = nullptr;
  if (cloth->flags.slot[ClothFeatureFlags::kAttributeGravity + 2] != 0) {
    if (cloth->attributes == nullptr || cloth->attributes->records[2].values == nullptr ||
        cloth->attributes->records[2].ByteCount() < cloth->Capacity()) {
      return false;
    }
    thickness = &cloth->attributes->records[2];
  }
  const float uniform = s.thickness;
  const uint32_t n = cloth->particleCount;
  PhysVector4* p = cloth->positions.data;
  PhysicsArray<uint16_t> list;
  list.SetCapacity(n);
  if (list.capacity != n) return false;
  cloth->RefreshBounds();
  for (uint32_t c = 0; c < count; ++c) {
    const ClothCollider& collider = colliders[c];
    if ((flags & kCollidePrimitives) == 0 || collider.type < kClothColliderBox || collider.type > kClothColliderCapsule)
      continue;
    const F4 r[3] = {Row(collider.current, 0), Row(collider.current, 1), Row(collider.current, 2)};
    const F4 t = Row(collider.current, 3);
    // The query box of the enlarged shape: half extents along world axes of
    // a box with half sizes H in the collider's frame.
    const float size[3] = {collider.size[0], collider.size[1], collider.size[2]};
    float extent[3];
    auto boxExtent = [&r, &extent](const float H[3]) {
      const float axes[3][3] = {{r[0].x, r[1].x, r[2].x}, {r[0].y, r[1].y, r[2].y}, {r[0].z, r[1].z, r[2].z}};
      for (int k = 0; k < 3; ++k)
        extent[k] = std::fabs(axes[k][0]) * H[0] + std::fabs(axes[k][1]) * H[1] + std::fabs(axes[k][2]) * H[2];
    };
    if (collider.type == kClothColliderBox) {
      const float H[3] = {size[0] + uniform, size[1] + uniform, size[2] + uniform};
      boxExtent(H);
    } else if (collider.type == kClothColliderSphere) {
      extent[0] = extent[1] = extent[2] = size[0] + uniform;
    } else {
      const float H[3] = {size[0] + uniform, size[1] + size[0] + uniform, size[0] + uniform};
      boxExtent(H);
    }
    // With per-particle thickness the query may still miss a particle
    // thicker than the uniform value; the tree is only a preselection.
    uint32_t found = 0;
    if (cloth->particleTree != nullptr) {
      const ClothBox box = {PhysVector4::Make(t.x - extent[0], t.y - extent[1], t.z - extent[2], 0.0f),
                            PhysVector4::Make(t.x + extent[0], t.y + extent[1], t.z + extent[2], 0.0f)};
      found = cloth->particleTree->QueryBox(p, n, box, list.data, n, nullptr);
    } else {
      for (uint32_t i = 0; i < n; ++i) list[i] = static_cast<uint16_t>(i);
      found = n;
    }
    if (found == 0) continue;
    const float grow = thickness != nullptr ? 0.0f : uniform;
    if (collider.type == kClothColliderBox) {
      const float half[3] = {size[0] + grow, size[1] + grow, size[2] + grow};
      CollideBox(p, list.data, found, collider.current, half, thickness);
    } else if (collider.type == kClothColliderSphere) {
      CollideSphere(p, list.data, found, collider.current, size[0] + grow, thickness);
    } else {
      CollideCapsule(p, list.data, found, collider.current, size[1], size[0] + grow, thickness);
    }
  }
  list.SetCapacity(0);
  cloth->boundsDirty = 1;
  cloth->triangleTreeDirty = 1;
  return true;
}

}  // namespace motion
