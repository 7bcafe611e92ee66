#pragma once
// The pieces of the geometric visual's normal and tangent-frame derivation
// that stand alone (geometricnormals.cpp): corner weights and the face
// normal of a triangle, its tangent frame from UV set 0, an element's
// centre, the four-float tangent of the vertex build, and the exact-equality
// welding of vectors.
#include <cstdint>

#include "kernel/math/vector.h"

struct GeomElement;

namespace geomnormals {

// The unit face normal (zero for a degenerate triangle) and the corners'
// angles over pi (all 1 when an edge has no length).
struct NormalsWeights {
  mth::Vector3 normal;
  float weights[3];
};
NormalsWeights CornerWeights(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2);

// Tangent and binormal along u and v; a degenerate mapping (|det| <= 1e-6)
// gives (1, 0, 0) for both.
void TriangleTangentFrame(const mth::Vector3& p0, const mth::Vector3& p1, const mth::Vector3& p2, const float uv0[2],
                          const float uv1[2], const float uv2[2], mth::Vector3& tangent, mth::Vector3& binormal);

// The average position of the element's corners (a point counts once per
// corner on it); corners past the points are left out.
mth::Vector3 ElementCenter(const GeomElement& element, const mth::Vector3* points, uint32_t pointCount);

// The tangent and its handedness: -1 when (N x T) . B is negative.
mth::Vector4 MakeTangent4(const mth::Vector3& normal, const mth::Vector3& tangent, const mth::Vector3& binormal);

// Collects distinct vectors: each one welds to the first collected vector
// equal to it in all three components (as floats compare: 0 and -0 are
// equal, a NaN equals nothing), else it is appended. Hashed, so a weld costs
// the same however many vectors were collected.
class VectorWelder {
 public:
  VectorWelder() = default;
  ~VectorWelder();
  VectorWelder(const VectorWelder&) = delete;
  VectorWelder& operator=(const VectorWelder&) = delete;

  // Room for capacity vectors; false when it cannot be had.
  bool Reset(uint32_t capacity);
  // The vector's index; past the capacity every vector gets the last index.
  uint32_t Weld(const mth::Vector3& v);
  uint32_t Count() const { return mu32_Count; }
  const mth::Vector3* Vectors() const { return mp_Vectors; }

 private:
  mth::Vector3* mp_Vectors = nullptr;
  uint32_t* mp_Slots = nullptr;  // vector index + 1, 0 empty
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_SlotMask = 0;
};

}  // namespace geomnormals
