#pragma once
// The native side of the collision maps' script functions: each works on
// the colmap a script names (any other modifier, or none, gives the
// neutral answer) and checks every element, triangle and vertex index it
// is handed against the geometry, since the indices come from scripts.
//
// A triangle reference is one 64-bit integer: the element index in bits 0
// to 7, the triangle index within the element from bit 8; -1 is none.
#include <cstdint>

#include "kernel/math/vector.h"

class Modifier;

namespace physics {

inline constexpr int64_t kNoTriangle = -1;
inline constexpr int64_t TriangleRef(uint32_t element, uint32_t triangle) {
  return static_cast<int64_t>((uint64_t{triangle} << 8) | (element & 0xFFu));
}

int32_t COB_GMATGetCrossable(Modifier* colmap, uint32_t id);
int32_t COB_GMATGetParam1(Modifier* colmap, uint32_t id);
int32_t COB_GMATGetParam2(Modifier* colmap, uint32_t id);
// From the sound-material library.
int32_t COB_GMATGetSound(Modifier* colmap, uint32_t id);
int32_t COB_TypeGet(Modifier* colmap);
void COB_RayCastTypeSet(int32_t type);
int32_t COB_CrossableGet(Modifier* colmap);
void COB_CrossableSet(Modifier* colmap, uint32_t set, uint32_t clear);
void COB_FlagsSet(Modifier* colmap, uint32_t set, uint32_t clear);
// The triangle's corners in the geometry's frame (or placed by the owner);
// false with the outputs untouched for a triangle the geometry lacks.
bool COB_TriGetVertices(Modifier* colmap, int64_t triangle, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c);
bool COB_TriGetGlobalVertices(Modifier* colmap, int64_t triangle, mth::Vector3* a, mth::Vector3* b,
                              mth::Vector3* c);
// The neighbours across the triangle's edges (-1 where open); the count of
// neighbours. Builds the adjacency table when it is missing.
int32_t COB_TriProximityGet(Modifier* colmap, int64_t triangle, int64_t* first, int64_t* second, int64_t* third);
int32_t COB_GeomElemNbGet(Modifier* colmap);
int32_t COB_GeomElemTriangleNbGet(Modifier* colmap, uint32_t element);
int32_t COB_GeomVertexNbGet(Modifier* colmap);
mth::Vector3 COB_GeomVertexGet(Modifier* colmap, uint32_t vertex);
bool COB_GeomTriangleVertexIndexGet(Modifier* colmap, uint32_t element, uint32_t triangle, int64_t* i0, int64_t* i1,
                                    int64_t* i2);

}  // namespace physics
