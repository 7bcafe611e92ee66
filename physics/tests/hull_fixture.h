#pragma once
// A convex shape built from a point cloud, for the tests and the
// benchmarks (no test framework needed).
#include <cstdint>
#include <vector>

#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"

namespace physics_test {

// Null when the points span no hull.
inline motion::ConvexShapeBuilder* MakeHullShape(const std::vector<float>& points) {
  motion::ConvexHullResult hull;
  if (motion::BuildConvexHull(hull, points.data(), static_cast<uint32_t>(points.size() / 3), 0.001f) != 0) {
    return nullptr;
  }
  auto* shape = new motion::ConvexShapeBuilder(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count),
                                               hull.triangles.data[0].index, hull.triangles.count * 3, 0);
  hull.Clear();
  if (shape != nullptr && !shape->BuildSupportData(2)) {
    delete shape;
    return nullptr;
  }
  return shape;
}

}  // namespace physics_test
