#pragma once
// The reference face of a box for a point, as the box contact generators
// pick it: the face the point lies farthest beyond, with the four side
// planes that bound it.
#include "runtime/physvector.h"

namespace motion {

// Box centred at the origin with half extents h. For each axis the excess
// |p| - h counts, a non-positive one as the largest float; the smallest
// wins (ties to the earlier axis, so a point inside gets x). normal: that
// axis, negative when p's coordinate on it is not positive. planes: the
// four faces of the other two axes in the order +a, -a, +b, -b, each
// {unit normal, half extent along it}.
void BoxFaceFrame(const PhysVector4& p, const PhysVector4& h, PhysVector4& normal, PhysVector4 planes[4]);

}  // namespace motion
