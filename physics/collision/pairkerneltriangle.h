#pragma once
// Contacts of a box, a capsule or a sphere against one triangle of a mesh
// or height field, called by the concave functors once per candidate
// triangle with the room left in their output. The triangle is the first
// shape: normals point from it toward the other shape.
#include <cstdint>

#include "runtime/contactmanifold.h"
#include "runtime/physvector.h"

namespace motion {

// The triangle in the frame the box transform is given in; contacts come
// out in that frame, the box as the first polyhedron. reduce keeps at most
// four points of a clipped face; edges asks for the edge-pair axes.
uint32_t BoxTriangleContacts(const float halfExtents[3], const PhysTransform& box, const float t0[3],
                             const float t1[3], const float t2[3], ContactPoint* out, uint32_t capacity,
                             uint8_t reduce, uint8_t edges);

// Segment and corners in the triangle soup's frame; toWorld brings normals
// and points to world space. Writes at most capacity contacts (the
// crossing case writes one and needs room for it), each with the triangle
// index as feature id. Margins hold their value in all four lanes.
uint32_t CapsuleTriangleContacts(const PhysVector4& p0, const PhysVector4& p1, const PhysVector4& halfHeight,
                                 const PhysVector4& radius, const PhysVector4& t0, const PhysVector4& t1,
                                 const PhysVector4& t2, const PhysTransform& toWorld, ContactPoint* out,
                                 uint32_t capacity, uint32_t triangle);

// 0, or 1 contact when the centre lies within the contact distance (given
// squared) of the triangle.
uint32_t SphereTriangleContact(const PhysVector4& centre, const PhysVector4& radius,
                               const PhysVector4& contactDistanceSquared, const PhysVector4& t0, const PhysVector4& t1,
                               const PhysVector4& t2, const PhysTransform& toWorld, ContactPoint* out,
                               uint32_t triangle);

}  // namespace motion
