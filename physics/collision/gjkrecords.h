#pragma once
// Records the convex kernels hand around: the GJK simplex and its vertices,
// a shape's transform with one more vector, and the small-buffer plane
// list of the clipping routines.
#include <cstdint>

#include "runtime/physicsarray.h"
#include "runtime/physvector.h"

namespace motion {

struct alignas(16) GjkSimplexVertex {
  uint32_t feature[2];  // feature ids on the two shapes
  PhysVector4 vector[4];
};

struct alignas(16) GjkSimplex {
  uint32_t count;  // 0 to 4
  GjkSimplexVertex vertex[4];
};

struct alignas(16) TransformAndVector {
  PhysTransform transform;  // rotation rows, then the position
  PhysVector4 vector;

  void Set(const PhysTransform& t, const PhysVector4& v) {
    transform = t;
    vector = v;
  }
};

// Planes {normal x, y, z; offset}, eight inline; Release frees a heap
// block and leaves the list empty on its inline room.
using SmallArray16B = PhysicsInlineArray<PhysVector4, 8>;

}  // namespace motion
