#pragma once
// The triangles a collidable that is not made of rigid parts (the cloth
// module's bodies) offers to ray queries. Vertices, and the ray handed to
// the collection, are relative to the collidable's position: the frame turns
// with the body but does not move with it. Rays run on several query
// threads at once, so every operation only reads.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

class ClothTriangleSource {
 public:
  // The 16-byte vertices (x, y, z) and their count.
  virtual const PhysVector4* Vertices(uint32_t& count) const = 0;
  // Per-triangle disable bytes (a byte other than 0 takes its triangle out
  // of ray tests) and their count; null when the source keeps none.
  virtual const uint8_t* DisabledTriangles(uint32_t& count) const = 0;
  virtual uint32_t TriangleCount() const = 0;
  // Writes the triangles the segment origin -> origin + direction x length
  // may touch (direction unit), at most `capacity`; returns the count.
  virtual uint32_t CollectAlongRay(const PhysVector4& origin, const PhysVector4& direction, float length, uint16_t* out,
                                   uint32_t capacity) const = 0;
  // The vertex indices of a collected triangle; returns its slot in the
  // disable bytes.
  virtual uint32_t Triangle(uint32_t index, uint32_t vertices[3]) const = 0;

 protected:
  ClothTriangleSource() = default;
  ~ClothTriangleSource() = default;
};

}  // namespace motion
