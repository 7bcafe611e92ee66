#pragma once
// Convex hull of a point cloud: the input points that are its corners and
// triangles over them, wound counter-clockwise seen from outside. An
// incremental hull run on a copy of the points normalised to the unit
// cube, so its thresholds do not depend on the input's scale.
#include <cstdint>

#include "runtime/physicsarray.h"

namespace motion {

struct ConvexHullResult {
  struct Point {
    float x, y, z;
  };
  struct Triangle {
    uint16_t index[3];
  };

  PhysicsArray<Point> vertices;
  PhysicsArray<Triangle> triangles;

  void Clear() {
    vertices.SetCapacity(0);
    triangles.SetCapacity(0);
  }
};

enum ConvexHullError : int32_t {
  kHullNoMemory = -1,  // the library allocator refused a working array
  kHullTooFewPoints = -91,
  kHullFlat = -93,
  kHullCollinear = -94,
};

// points: count packed x, y, z triples; fewer than 65536 of them. The
// tolerance is in normalised units: a point becomes a corner only when it
// lies more than that above a face of the hull so far. Returns 0, or one
// of the negative codes with the result left empty.
int32_t BuildConvexHull(ConvexHullResult& result, const float* points, uint32_t count, float tolerance);

}  // namespace motion
