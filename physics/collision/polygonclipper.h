#pragma once
// Sutherland-Hodgman clipping of an incident polygon by the side planes of
// a reference face, and the depth filter that keeps the clipped points
// below the reference plane. Points are {x, y, z; feature id bits}, planes
// {normal; offset}, a point being inside when n . p <= d. Every write is
// checked against the room of its buffer: a convex polygon grows by a
// point per plane, so a full buffer drops the excess points rather than
// overrunning.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

// Writes at most room points; a crossing point carries the id of the end
// that was cut away. Distances within 1e-5 of the plane count as on it.
uint32_t ClipPolygonByPlane(PhysVector4* out, uint32_t room, const PhysVector4* in, uint32_t count,
                            const PhysVector4& plane);

// Clips the points in place by each plane in turn, through two stack
// buffers of 128 points; the result holds at most room points. 0 as soon
// as fewer than three points remain. With no plane the polygon is kept.
uint32_t ClipPolygonByPlanes(PhysVector4* points, uint32_t count, uint32_t room, const PhysVector4* planes,
                             uint32_t planeCount);

// Keeps, in order, the points whose depth n . p - d is not positive and
// writes their depths in the same order; returns their number.
uint32_t KeepPointsBelowPlane(float* depths, PhysVector4* points, uint32_t count, const PhysVector4& plane);

// KeepPointsBelowPlane, then near duplicates (closer than 1e-4) merged;
// with keepFour and more than four left, the four that span the patch
// best take places 0 to 3 and 4 is returned.
uint32_t DepthFilter(float* depths, PhysVector4* points, uint32_t count, const PhysVector4& plane, bool keepFour);

// For each point in order, every later point closer than distance (x, y, z
// only) is replaced by the last point (all four words) and its value by the
// last value, and is looked at again. Returns the remaining count; points
// exactly the distance apart both stay.
uint32_t RemoveNearDuplicatePoints(float* values, PhysVector4* points, uint32_t count, float distance);

}  // namespace motion
