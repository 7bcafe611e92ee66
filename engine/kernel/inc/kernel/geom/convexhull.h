#pragma once
// The gift-wrapping convex hull of a point cloud, with at most a given
// number of faces, and the ordering of one hull face.
#include <cstdint>

#include "kernel/math/vector.h"

// Grows an array of 12-byte entries by 25 % (at least one entry, 8 the first
// time) through the engine allocator and zero-fills the new part. 0 when the
// allocation fails (the array is then unchanged).
int GrowArray12(void** items, uint32_t* capacity);

namespace mth {

// A face under construction: its point indices and, while it is ordered,
// their pseudo-angle keys.
struct HullFace {
  uint16_t* m_pIndices;
  uint32_t m_Count;
  uint32_t m_Capacity;
  float* m_pKeys;
  uint32_t m_KeyCount;
  uint32_t m_KeyCapacity;
};

// Orders one hull face counter-clockwise about its inward normal (the side
// of the interior point) and drops vertices that are not corners.
void OrderHullFace(const Vector3* points, HullFace* face, const Vector3& interior);

// The hull of points: outPoints receives the distinct corners used (room for
// count points), outIndices the faces one after another (indices into
// outPoints), outFaceSizes the size of each face; the caller sizes the index
// and size arrays for the face limit. Fewer than 4 distinct points give all
// counts 0. Input lying in one plane gives that one polygon.
void BuildConvexHull(Vector3* outPoints, uint16_t* outPointCount, uint16_t* outIndices, uint16_t* outIndexCount,
                     uint16_t* outFaceSizes, uint16_t* outFaceCount, const Vector3* points, uint32_t count,
                     uint32_t faceLimit);

}  // namespace mth
