/*
 * Rejects bodies and parts from a query with cheap tests, and rewrites cast descriptions into a
 * shape's frame. Proxies are tested through a broad-phase filter built from the options, parts
 * through collision filters or any/all bit masks. The sweep test and PruneBody look at boxes
 * alone. No state is kept here: results leave through return values, PruneBody's length reference
 * and descriptions edited in place.
 */
#include "collision/query/queryfilters.h"

#include <cmath>

#include "runtime/physicsmaterial.h"
#include "runtime/shape.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// Dotting the offset with the rows inverts the transform only while rows 0 to 2 are orthonormal;
// no scale is divided out.
PhysVector4 WorldToLocalPoint(const PhysTransform& t, const float p[3]) {
  const PhysVector4 d = PhysVector4::Sub(Load(p), PhysVector4::ClearW(t.row[3]));
  return PhysVector4::Make(PhysVector4::Dot3(t.row[0], d).X(), PhysVector4::Dot3(t.row[1], d).X(),
                           PhysVector4::Dot3(t.row[2], d).X(), 0.0f);
}

PhysVector4 WorldToLocalDirection(const PhysTransform& t, const PhysVector4& v) {
  return PhysVector4::Make(PhysVector4::Dot3(t.row[0], v).X(), PhysVector4::Dot3(t.row[1], v).X(),
                           PhysVector4::Dot3(t.row[2], v).X(), 0.0f);
}

bool SameObject(const QueryOptions& options, const CollidableProxy& proxy) { return options.owner == proxy.world; }

}  // namespace

// The all-masks are not carried over, so a proxy accepted through this filter can still fail
// RejectsShapeMasks or BodyLacksRequiredShape.
BroadPhaseQueryFilter MakeBroadPhaseFilter(const QueryOptions& options) {
  BroadPhaseQueryFilter f;
  f.flags = options.flags;
  f.maskA = options.anyMaskA;
  f.maskB = options.anyMaskB;
  f.filter = options.filter;
  f.owner = options.owner;
  return f;
}

bool AcceptsProxy(const QueryOptions& options, const CollidableProxy& proxy) {
  return MakeBroadPhaseFilter(options).Accepts(proxy);
}

bool QueryPairFilter(const QueryOptions& options, const CollidableProxy& proxy) {
  return CollisionFilter::Test(options.filter, proxy.filter, SameObject(options, proxy),
                               (proxy.flags & kProxyWorldFlag) != 0);
}

// One any-bit in either word is enough, but each all-mask must be wholly present in its own word.
// With anyMaskA 6, allMaskA 2, B masks 0 and low word 2, the part is kept; allMaskA 3 rejects it.
// Zero any-masks reject every part.
bool RejectsShapeMasks(const QueryOptions& options, uint64_t partWords) {
  const uint32_t c1 = static_cast<uint32_t>(partWords);
  const uint32_t c2 = static_cast<uint32_t>(partWords >> 32);
  const bool any = ((options.anyMaskA & c1) | (options.anyMaskB & c2)) != 0;
  return !(any && (options.allMaskA & c1) == options.allMaskA && (options.allMaskB & c2) == options.allMaskB);
}

bool RejectsMaterial(const QueryOptions& options, const PhysicsMaterial* material) {
  // Null counts as id 0, which shares no bit with materialAny and is therefore rejected under any
  // masks.
  const uint32_t id = material != nullptr ? static_cast<uint32_t>(material->m_materialId) : 0u;
  return !((id & options.materialAny) != 0 && (id & options.materialAll) == options.materialAll);
}

bool AcceptsBodyShape(const QueryOptions& options, const CollidableProxy& proxy, const BodyPart& part) {
  if (!CollisionFilter::Test(options.filter, part.filter, SameObject(options, proxy),
                             (proxy.flags & kProxyWorldFlag) != 0)) {
    return false;
  }
  const PhysicsMaterial* m = part.shape != nullptr ? part.shape->m_material : nullptr;
  if (m == nullptr) return false;
  return CollisionFilter::Test(options.materialFilter, m->m_filter, false, false);
}

// A single part must satisfy both masks; bits are not pooled across parts. A part body without
// shapes answers true even for zero masks.
bool BodyLacksRequiredShape(const Collidable& body, uint32_t allMaskA, uint32_t allMaskB) {
  if (!IsPartBody(*body.Proxy())) return false;
  const auto& rigid = static_cast<const RigidBody&>(body);
  for (uint32_t i = 0; i < rigid.PartCount(); ++i) {
    const BodyPart& part = rigid.Part(i);
    if (part.shape == nullptr) continue;
    const uint32_t c1 = static_cast<uint32_t>(part.rayCastFlags);
    const uint32_t c2 = static_cast<uint32_t>(part.rayCastFlags >> 32);
    if ((allMaskA & c1) == allMaskA && (allMaskB & c2) == allMaskB) return false;
  }
  return true;
}

// Separating-axis test of a segment against box grown by the query's half extents; queryBox gives
// only size, and start is taken as its centre. On x, start 0, direction 1, length 10 and box 12 to
// 14 give s 5, e 1, d -8: 5 + 1 - 8 is below zero, so they are apart.
bool SweptBoxMayTouch(const float start[3], const float direction[3], float length, const float queryBox[6],
                      const float box[6]) {
  float e[3], c[3], s[3], d[3];
  for (int i = 0; i < 3; ++i) {
    e[i] = 0.5f * (box[3 + i] - box[i]) + 0.5f * (queryBox[3 + i] - queryBox[i]);
    c[i] = 0.5f * (box[3 + i] + box[i]);
    s[i] = direction[i] * length * 0.5f;
    d[i] = start[i] + s[i] - c[i];
  }
  // The small slack keeps rounding from reporting a false gap when the segment runs almost
  // parallel to a box edge and the cross products shrink towards zero.
  const float g = std::fabs(s[0]) + 0.0001f * e[0];
  const float l = std::fabs(s[1]) + 0.0001f * e[1];
  const float r = std::fabs(s[2]) + 0.0001f * e[2];
  // Written as "not below zero" so that a NaN fails every test.
  if (!(g * e[1] + l * e[0] - std::fabs(s[1] * d[0] - s[0] * d[1]) >= 0.0f)) return false;
  for (int i = 0; i < 3; ++i) {
    if (!(std::fabs(s[i]) + e[i] - std::fabs(d[i]) >= 0.0f)) return false;
  }
  if (!(l * e[2] + r * e[1] - std::fabs(s[2] * d[1] - s[1] * d[2]) >= 0.0f)) return false;
  return g * e[2] + r * e[0] - std::fabs(s[0] * d[2] - s[2] * d[0]) >= 0.0f;
}

bool SegmentMayTouch(const float origin[3], const float direction[3], float length, const float box[6]) {
  const float noBox[6] = {0, 0, 0, 0, 0, 0};
  return SweptBoxMayTouch(origin, direction, length, noBox, box);
}

bool PruneBody(const QueryResult& result, const QueryHitArea& area, float& length, const float start[3],
               const float queryHalf[3], const float bodyBox[6]) {
  if ((result.word0 & QueryResult::kHit) == 0) return false;
  if (result.HitCount() != area.limit || *area.count == 0) return false;
  const float d = area.Farthest().distance;
  // Written even when the answer is false, so the caller's later tests use the shorter cast.
  length = d;
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float c = 0.5f * (bodyBox[i] + bodyBox[3 + i]);
    const float half = 0.5f * (bodyBox[3 + i] - bodyBox[i]);
    // Per-axis distance from start to the body box grown by queryHalf. Start 0, box 4 to 6 and
    // half 1 give 5 - (1 + 1) = 3; with no gap on the other axes, a farthest hit at 3 prunes the
    // body and one at 4 keeps it.
    float gap = std::fabs(start[i] - c) - (half + queryHalf[i]);
    if (gap < 0.0f) gap = 0.0f;
    sum += gap * gap;
  }
  return sum >= d * d;
}

// Each overload overwrites its description, so a second call would transform it twice; start from
// a world-space copy for each shape.
void Localise(RayCastDesc& d, const PhysTransform& shape) {
  PhysVector4::StoreXyz(WorldToLocalPoint(shape, d.origin), d.origin);
  PhysVector4::StoreXyz(WorldToLocalDirection(shape, Load(d.direction)), d.direction);
}

void Localise(SphereCastDesc& d, const PhysTransform& shape) {
  PhysVector4::StoreXyz(WorldToLocalPoint(shape, d.centre), d.centre);
  PhysVector4::StoreXyz(WorldToLocalDirection(shape, Load(d.direction)), d.direction);
  d.ComputeBounds();
}

void Localise(CapsuleCastDesc& d, const PhysTransform& shape) {
  PhysVector4::StoreXyz(WorldToLocalPoint(shape, d.centre), d.centre);
  PhysVector4::StoreXyz(WorldToLocalDirection(shape, Load(d.direction)), d.direction);
  PhysVector4::StoreXyz(WorldToLocalDirection(shape, Load(d.axis)), d.axis);
  d.ComputeBounds();
}

void Localise(BoxCastDesc& d, const PhysTransform& shape) {
  for (int i = 0; i < 3; ++i) d.transform.row[i] = WorldToLocalDirection(shape, d.transform.row[i]);
  float centre[3];
  d.Centre(centre);
  d.transform.row[3] = PhysVector4::ClearW(WorldToLocalPoint(shape, centre));
  PhysVector4::StoreXyz(WorldToLocalDirection(shape, Load(d.direction)), d.direction);
  d.ComputeBounds();
}

}  // namespace motion
