/*
 * Keeps a bounded list of cast hits sorted by distance, and fills overlap records from contacts or
 * plain tests. For a cast hit, InsertQueryHit claims a record, writes it in world space, then
 * places its index in the order array. Records stay where they were claimed; only the 16-bit
 * indices move, so a record's index must fit in 16 bits.
 */
#include "collision/query/queryhits.h"

#include <cstring>

#include "runtime/collidable.h"
#include "runtime/heightfieldshape.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

namespace motion {

// Here count already includes the new hit, so it must be at least 1, and the search never reads
// the last order slot, which is unset or names the replaced record. For sorted distances 1, 3, 5
// with count 4 and d 3, hi goes 3, 1 and stops there: the new hit lands before its equal.
void InsertHitOrder(const CastHit* hits, uint16_t* order, uint32_t count, uint32_t written, float d) {
  int32_t lo = -1;
  int32_t hi = static_cast<int32_t>(count) - 1;
  while (hi != lo + 1) {
    const int32_t mid = (lo + hi) >> 1;
    if (hits[order[mid]].distance >= d) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  for (int32_t i = static_cast<int32_t>(count) - 1; i > hi; --i) order[i] = order[i - 1];
  order[hi] = static_cast<uint16_t>(written);
}

int32_t ClaimHitRecord(QueryHitArea& area, float d) {
  const uint32_t n = *area.count;
  if (n == area.limit) {
    if (n == 0) return -1;
    const uint32_t farthest = area.order[n - 1];
    // A full list gives up its farthest record only to a strictly nearer hit; a tie is refused.
    // The count stays as it is, and InsertHitOrder then overwrites the stale last index.
    return area.hits[farthest].distance > d ? static_cast<int32_t>(farthest) : -1;
  }
  *area.count = n + 1;
  return static_cast<int32_t>(n);
}

int32_t InsertQueryHit(const RayHit& contact, Collidable* body, uint32_t shapeIndex, const PhysTransform& shapeWorld,
                       QueryHitArea& area) {
  const float d = contact.distance;
  const int32_t claimed = ClaimHitRecord(area, d);
  if (claimed < 0) return -1;
  const uint32_t index = static_cast<uint32_t>(claimed);
  CastHit& hit = area.hits[index];
  hit.object = body->Proxy()->world;
  hit.collidable = body;
  hit.collidableAgain = body;
  hit.shapeIndex = shapeIndex;
  hit.shapeIndexAgain = shapeIndex;
  hit.feature = contact.feature;
  hit.material = contact.material;
  const PhysVector4 p = shapeWorld.TransformPoint(PhysVector4::Make(contact.point[0], contact.point[1], contact.point[2], 0));
  const PhysMatrix33 rotation = {{shapeWorld.row[0], shapeWorld.row[1], shapeWorld.row[2]}};
  // Only the rotation applies to the normal; adding the translation would bend it.
  const PhysVector4 nrm =
      PhysMatrix33::Combine(rotation, PhysVector4::Make(contact.normal[0], contact.normal[1], contact.normal[2], 0));
  PhysVector4::StoreXyz(p, hit.point);
  PhysVector4::StoreXyz(nrm, hit.normal);
  hit.distance = d;
  InsertHitOrder(area.hits, area.order, *area.count, index, d);
  return claimed;
}

void SetContactHitFromContact(OverlapHit& hit, const ContactPoint& contact, Collidable* body, uint32_t shapeIndex,
                              const Shape& shape) {
  hit.collidable = body;
  hit.shapeIndex = shapeIndex;
  hit.collidableAgain = body;
  hit.object = body->Proxy()->world;
  hit.material = shape.m_material;
  hit.feature = -1;
  hit.validMask = OverlapHit::kNoFeature;
  if (shape.ClassId() == kShapeTriangleMesh) {
    const auto& mesh = static_cast<const TriangleMeshShape&>(shape);
    // For meshes the triangle sits above the low 16 bits of the key: 327682 >> 16 is 5. Height
    // fields use the whole key.
    const uint32_t t = contact.manifoldKey >> 16;
    if (PhysicsMaterial* m = mesh.TriangleMaterial(t)) hit.material = m;
    const TriangleMesh* source = mesh.m_mesh;
    // Reports the source triangle index where the table covers t, otherwise t itself.
    hit.feature = source != nullptr && t < source->m_sourceIndex.count ? source->m_sourceIndex[t] : static_cast<int32_t>(t);
    hit.validMask = OverlapHit::kAllValid;
  } else if (shape.ClassId() == kShapeHeightField) {
    const auto& field = static_cast<const HeightFieldShape&>(shape);
    if (PhysicsMaterial* m = field.TriangleMaterial(contact.manifoldKey)) hit.material = m;
    hit.feature = static_cast<int32_t>(contact.manifoldKey);
    hit.validMask = OverlapHit::kAllValid;
  }
  for (int i = 0; i < 3; ++i) {
    hit.pointOnQuery[i] = contact.pointA[i];
    hit.pointOnObject[i] = contact.pointB[i];
    hit.negatedNormal[i] = -contact.normal[i];
    hit.normal[i] = contact.normal[i];
    hit.objectMinusQuery[i] = contact.pointB[i] - contact.pointA[i];
  }
  hit.separation = contact.separation;
}

void SetContactTestHit(OverlapHit& hit, Collidable* body, uint32_t shapeIndex, const Shape* shape) {
  // Clearing first leaves points, normals and separation at zero, and object and material null
  // when body is null.
  std::memset(&hit, 0, sizeof hit);
  hit.collidable = body;
  hit.shapeIndex = shapeIndex;
  hit.collidableAgain = body;
  if (body != nullptr) {
    hit.object = body->Proxy()->world;
    hit.material = shape != nullptr ? shape->m_material : nullptr;
  }
  hit.feature = -1;
  hit.validMask = OverlapHit::kTestHit;
}

}  // namespace motion
