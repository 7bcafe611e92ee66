/*
 * Pushes barycentric points of cloth triangles out of one box, sphere or capsule and moves the
 * triangles' particles to match. Init gathers candidate triangles from the cloth's tree into the
 * caller's list. Run then walks that list, using Triangle to find the corners and Push to get a
 * displacement from BoxPush, SpherePush or CapsulePush. The context keeps plain pointers to the
 * cloth, the collider and the list, so they have to outlive Run. Particles move in place, so a
 * later triangle starts from what earlier ones left behind.
 */
#include "cloth/additionalvertexcollision.h"

#include <algorithm>
#include <cmath>

#include "cloth/clothcollision.h"
#include "cloth/clothsolvermath.h"
#include "cloth/gridtree.h"

namespace motion {

using namespace clothmath;

namespace {

PhysVector4 Vec(const F4& f) { return PhysVector4::Make(f.x, f.y, f.z, 0.0f); }

// Pushes a point onto the round surface of radius r about `centre` along
// `fallback` when it lies on the centre (or the axis), where no direction
// follows from the point.
PhysVector4 RoundPush(const F4& centre, float r, const F4& point, const F4& fallback, float eps) {
  const F4 b = Sub3(point, centre);
  const float b2 = Dot3(b, b);
  if (b2 > r * r) return PhysVector4::Zero();
  // Within eps the offset is too short to give a steady direction, so the fallback stands in.
  // Otherwise b is scaled to about unit length: with r = 2 and a point 0.5 from the centre, the
  // result is a push of 1.5 along b.
  const F4 dir = b2 <= eps * eps ? fallback : Scale3(b, RsqrtEstimate(b2));
  return Vec(Sub3(Add3(centre, Scale3(dir, r)), point));
}

}  // namespace

// Works in the box's own axes: l is the local point and d its depth below the nearer face of each
// axis. A negative smallest depth means the point is outside. With half sizes 1, 2, 3 and local
// point (0.75, 0.5, 0) the depths are 0.25, 1.5 and 3, so the point leaves by 0.25 along row 0.
// The rows must be orthonormal, because they also turn the result back.
PhysVector4 BoxPush(const PhysVector4* transform, const float size[3], const PhysVector4& point) {
  const F4 r[3] = {FrameRow(transform, 0), FrameRow(transform, 1), FrameRow(transform, 2)};
  const F4 c = FrameRow(transform, 3);
  const F4 p = Get(point);
  const F4 rel = Sub3(p, c);
  float l[3], d[3];
  for (int i = 0; i < 3; ++i) {
    l[i] = Dot3(r[i], rel);
    d[i] = size[i] - std::fabs(l[i]);
  }
  const float m = std::min(d[0], std::min(d[1], d[2]));
  if (m < 0.0f) return PhysVector4::Zero();
  for (int i = 0; i < 3; ++i) {
    // The exact compare works because m is a copy of one of these depths. Tied axes are snapped
    // together, which takes the point to an edge or corner.
    if (d[i] == m) l[i] = l[i] < 0.0f ? -size[i] : size[i];
  }
  const F4 out = Add3(Add3(Add3(Scale3(r[0], l[0]), Scale3(r[1], l[1])), Scale3(r[2], l[2])), c);
  return Vec(Sub3(out, p));
}

PhysVector4 SpherePush(const PhysVector4& centre, float radius, const PhysVector4& point) {
  return RoundPush(Get(centre), radius, Get(point), {0.0f, 0.0f, 1.0f, 0.0f}, 5e-6f * radius);
}

PhysVector4 CapsulePush(const PhysVector4& centre, const PhysVector4& axis, float halfHeight, float radius,
                        const PhysVector4& point) {
  const F4 a = Get(PhysVector4::ClearW(axis));
  const F4 c = Get(centre);
  const F4 p = Get(point);
  // Finds the nearest point of the capsule's core segment. Clamping makes the ends round: with
  // halfHeight 2, a point 2.5 along the axis is measured from the end at 2. The axis must have
  // unit length for s to be a distance.
  const float s = std::clamp(Dot3(a, Sub3(p, c)), -halfHeight, halfHeight);
  const F4 q = Add3(c, Scale3(a, s));
  const F4 across = Get(PhysVector4::UnitPerpendicular(axis));
  return RoundPush(q, radius, p, across, 2.5e-6f * (halfHeight + radius));
}

bool AdditionalVertexCollisionContext::Init(ClothObject& cloth, const ClothCollider& collider, uint16_t* list,
                                            uint32_t capacity) {
  *this = AdditionalVertexCollisionContext();
  // The context has just been reset, so after a false return m_cloth is null and Run does nothing,
  // even if an earlier Init succeeded.
  if (cloth.additionalVertices == nullptr || cloth.triangleTree == nullptr || cloth.positions.data == nullptr ||
      collider.type < kClothColliderBox || collider.type > kClothColliderCapsule)
    return false;
  m_cloth = &cloth;
  m_collider = &collider;
  m_table = cloth.additionalVertices;
  m_t = cloth.settings.thickness;
  if (cloth.flags.slot[ClothFeatureFlags::kAttributeGravity + 2] != 0 && cloth.attributes != nullptr) {
    const QuantizedArray& q = cloth.attributes->records[2];
    if (q.values != nullptr && q.ByteCount() >= cloth.Capacity()) m_thickness = &q;
  }
  if (cloth.tear != nullptr && cloth.tear->triangleFlags.bytes != nullptr) {
    m_disabled = cloth.tear->triangleFlags.bytes;
    m_disabledCount = cloth.tear->triangleFlags.count;
  }
  // The collider's bounds grown by the cloth's thickness (also with
  // per-particle thickness).
  const PhysVector4* f = collider.current;
  const F4 c = FrameRow(f, 3);
  F4 lo, hi;
  if (collider.type == kClothColliderBox) {
    float e[3];
    for (int j = 0; j < 3; ++j) {
      e[j] = 0.0f;
      // The extent along world axis j sums the projections of the three grown half sizes. With
      // half sizes of 1 and a turn of 45 degrees about z, the box reaches 0.707 + 0.707 = 1.414
      // along x.
      for (int i = 0; i < 3; ++i) e[j] += std::fabs(f[i].Lane(j)) * (collider.size[i] + m_t);
    }
    lo = {c.x - e[0], c.y - e[1], c.z - e[2], 0.0f};
    hi = {c.x + e[0], c.y + e[1], c.z + e[2], 0.0f};
  } else if (collider.type == kClothColliderSphere) {
    const float e = collider.size[0] + m_t;
    lo = {c.x - e, c.y - e, c.z - e, 0.0f};
    hi = {c.x + e, c.y + e, c.z + e, 0.0f};
  } else {
    const F4 a = Scale3(FrameRow(f, 1), collider.size[1]);
    const F4 p = Add3(c, a), q = Sub3(c, a);
    const float e = collider.size[0] + m_t;
    lo = {std::min(p.x, q.x) - e, std::min(p.y, q.y) - e, std::min(p.z, q.z) - e, 0.0f};
    hi = {std::max(p.x, q.x) + e, std::max(p.y, q.y) + e, std::max(p.z, q.z) + e, 0.0f};
  }
  const TreeNodeBox box = {Vec(lo), Vec(hi)};
  m_list = list;
  m_count = cloth.QueryTriangles(box, list, capacity);
  return true;
}

// Corner order matters here: the stored weights belong to p[0], p[1] and p[2] in turn, and Run
// reads the thickness at p[0]. The tree's id finds the corners, while flat indexes the
// per-triangle tables.
bool AdditionalVertexCollisionContext::Triangle(uint16_t id, uint32_t p[3], uint32_t& flat) const {
  if (m_cloth->kind == ClothObject::kMesh) {
    const auto& mesh = static_cast<const MeshClothObject&>(*m_cloth);
    if (id >= mesh.triangleCount) return false;
    for (int i = 0; i < 3; ++i) p[i] = mesh.triangles[3 * id + i];
    flat = id;
  } else {
    const auto& grid = static_cast<const GridClothObject&>(*m_cloth);
    uint32_t a, b, c;
    flat = GridTriangleVertices(grid.Width(), grid.Height(), grid.WrapX(), id, a, b, c);
    // The second half of a cell starts at its top right particle.
    if ((id & 1u) != 0) {
      p[0] = c, p[1] = a, p[2] = b;
    } else {
      p[0] = a, p[1] = b, p[2] = c;
    }
  }
  return p[0] < m_cloth->particleCount && p[1] < m_cloth->particleCount && p[2] < m_cloth->particleCount;
}

// Growing the shape by u keeps the point that far from the real surface. The capsule takes u on
// its radius alone, since its round ends move out with the radius; adding it to the half height as
// well would count it twice there.
PhysVector4 AdditionalVertexCollisionContext::Push(const PhysVector4& point, float u) const {
  const ClothCollider& k = *m_collider;
  if (k.type == kClothColliderBox) {
    const float h[3] = {k.size[0] + u, k.size[1] + u, k.size[2] + u};
    return BoxPush(k.current, h, point);
  }
  if (k.type == kClothColliderSphere) return SpherePush(PhysVector4::ClearW(k.current[3]), k.size[0] + u, point);
  return CapsulePush(PhysVector4::ClearW(k.current[3]), k.current[1], k.size[1], k.size[0] + u, point);
}

void AdditionalVertexCollisionContext::Run() {
  if (m_cloth == nullptr) return;
  PhysVector4* pos = m_cloth->positions.data;
  const AdditionalVertexTable& table = *m_table;
  const uint32_t weightBytes = table.weights.values != nullptr ? table.weights.ByteCount() : 0;
  for (uint32_t n = 0; n < m_count; ++n) {
    uint32_t p[3], flat;
    if (!Triangle(m_list[n], p, flat)) continue;
    if (flat >= table.triangleCount || (m_disabled != nullptr && flat < m_disabledCount && m_disabled[flat] != 0))
      continue;
    const uint32_t count = table.counts[flat];
    if (count == 0) continue;
    const uint32_t first = table.FirstVertex(flat);
    // Two weights are stored per vertex, so the last one needed ends at 2 * (first + count). A
    // table too short for that skips the whole triangle.
    if (2 * (first + count) > weightBytes) continue;
    const float u = m_thickness != nullptr ? m_thickness->Get(p[0]) : m_t;
    const F4 P[3] = {Get(pos[p[0]]), Get(pos[p[1]]), Get(pos[p[2]])};
    // The deepest vertex decides (the later one on a tie).
    float best = 0.0f;
    F4 push = {};
    float w[3] = {};
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t v = first + k;
      const float w0 = table.weights.Get(2 * v), w1 = table.weights.Get(2 * v + 1), w2 = 1.0f - w0 - w1;
      const F4 point = Add3(Add3(Scale3(P[0], w0), Scale3(P[1], w1)), Scale3(P[2], w2));
      const F4 d = Get(Push(Vec(point), u));
      const float l = Dot3(d, d);
      if (l >= best && l > 0.0f) {
        best = l;
        push = d;
        w[0] = w0, w[1] = w1, w[2] = w2;
      }
    }
    if (!(best > 0.0f)) continue;
    // Moving particle i by w[i] * d moves the point by the sum of w[i] squared times d, so
    // dividing by that sum gives the point its full push. With weights 0.5, 0.5, 0 the sum is 0.5,
    // d is twice the push, and two particles move by one push each. The weights add up to 1, which
    // keeps the sum at 1/3 or more.
    const F4 d = Scale3(push, RcpEstimate(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
    for (int i = 0; i < 3; ++i) {
      // A fixed particle's share is not handed to the others, so the point then comes out by less
      // than the full push.
      if (!IsFixed(pos[p[i]])) MoveBy(pos[p[i]], d, w[i]);
    }
  }
}

}  // namespace motion
