#pragma once
// Recording of query hits: cast hits go into a bounded list kept sorted by
// distance through an array of record indices; contacts become contact-hit
// records in world space.
#include <cstdint>

#include "collision/query/queryrecords.h"
#include "runtime/contactmanifold.h"
#include "runtime/shape.h"

namespace motion {

// The hit area of one item: its records, their order by distance, the
// running count and the item's limit.
struct QueryHitArea {
  CastHit* hits;
  uint16_t* order;
  uint32_t* count;
  uint32_t limit;

  // The farthest kept hit (the list must hold one).
  const CastHit& Farthest() const { return hits[order[*count - 1]]; }
};

// The record a hit at distance d goes into: the next free one (the count
// grows), or, in a full list, the farthest kept one when d is strictly
// nearer. -1 when the hit is dropped. The caller fills the record, then
// places it with InsertHitOrder.
int32_t ClaimHitRecord(QueryHitArea& area, float d);

// Inserts one kernel hit (in the shape's frame) into the area: a full list
// only takes a hit strictly nearer than its farthest, which it overwrites.
// Returns the record written, or -1 when the hit was dropped.
int32_t InsertQueryHit(const RayHit& contact, Collidable* body, uint32_t shapeIndex, const PhysTransform& shapeWorld,
                       QueryHitArea& area);

// Places record index `written` (distance d) in the order array of a list
// that now holds `count` records: in front of kept hits of equal distance.
void InsertHitOrder(const CastHit* hits, uint16_t* order, uint32_t count, uint32_t written, float d);

// A contact (A the query's shape, B the body's, world space) as a contact hit.
void SetContactHitFromContact(OverlapHit& hit, const ContactPoint& contact, Collidable* body, uint32_t shapeIndex,
                              const Shape& shape);
// An overlap without geometry.
void SetContactTestHit(OverlapHit& hit, Collidable* body, uint32_t shapeIndex, const Shape* shape);

}  // namespace motion
