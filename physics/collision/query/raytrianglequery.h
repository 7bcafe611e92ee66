#pragma once
// A ray against the triangles a collidable offers instead of rigid parts
// (the cloth module's bodies): the source collects the triangles along the
// ray, each one not disabled is tested, and the hits go into the item's
// bounded, distance-sorted hit list. Triangle hits carry the triangle's
// index as their feature, no part, no material and no normal.
#include <cstdint>

#include "collision/query/queryhits.h"
#include "collision/query/queryrecords.h"
#include "runtime/clothtrianglesource.h"
#include "runtime/physvector.h"

namespace motion {

class Collidable;

// Scratch memory of one query step: from the library's memory manager when
// it runs, else from the physics heap.
void* QueryScratchAllocate(uint32_t bytes);
void QueryScratchFree(void* block);

class RayTriangleQuery {
 public:
  // Candidates collected on the stack before the source is asked again with
  // room for all its triangles.
  static constexpr uint32_t kStackCandidates = 64;

  // The ray (world space) of an item and its hit limit, against `body`.
  void Init(const RayCastDesc& ray, uint32_t limit, Collidable* body);
  // Tests the body's triangles. With hit arrays (records, order by distance,
  // running count) every hit is kept as the list allows; without them
  // (null) the test ends at the first hit. True when something was hit.
  bool Run(CastHit* hits, uint16_t* order, uint32_t* count);

 private:
  bool Test();
  void InsertHit(float t, uint32_t triangle);
  void FillHit(CastHit& hit, float t, uint32_t triangle) const;

  Collidable* m_collidable = nullptr;
  ClothTriangleSource* m_source = nullptr;
  PhysVector4 m_origin;     // minus the collidable's position, w 0
  PhysVector4 m_segment;    // direction x length
  PhysVector4 m_direction;  // unit
  float m_length = 0.0f;
  QueryHitArea m_area = {nullptr, nullptr, nullptr, 0};
};

}  // namespace motion
