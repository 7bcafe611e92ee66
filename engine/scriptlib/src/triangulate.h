#pragma once
// The constrained Delaunay triangulation behind MTH_Triangulate, kept in a
// translation unit of its own (the geometry library's headers are heavy).
#include <cstdint>

#include "kernel/math/vector.h"

namespace mth_triangulate {

struct Input {
  int32_t mi32_PointCount;
  const mth::Vector3* mp_Points;  // x and y used
  int32_t mi32_SegmentCount;
  const int32_t* mp_Segments;  // pairs of point indices, checked by the caller
  int32_t mi32_HoleCount;
  const mth::Vector3* mp_Holes;
};

// Receives the triangles once their number is known: answers where the
// three corner indices and the three neighbours of each triangle go (null
// when they cannot be written).
class Output {
 public:
  virtual bool Reserve(int32_t triangleCount, int32_t** corners, int32_t** neighbours) = 0;

 protected:
  ~Output() = default;
};

enum : int32_t { kCrossingSegments = -1, kOutputRefused = -2 };

// The triangles of the points' planar graph (the segments as constraints)
// with the regions outside every segment loop and the holes carved out:
// faces counter-clockwise, neighbour i opposite corner i, -1 across the
// boundary; duplicate points take the index of the first. Returns the
// number of triangles, 0 for fewer than 3 points, kCrossingSegments when
// segments cross (points would have to be added; nothing is written), or
// kOutputRefused.
int32_t Triangulate(const Input& input, Output& output);

}  // namespace mth_triangulate
