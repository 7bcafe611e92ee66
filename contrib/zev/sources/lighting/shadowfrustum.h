#pragma once
// Frustum helpers of the sun's fitted cascades: the side slopes of a camera
// projection, and the corners of the frustum between two view depths.
#include "kernel/math/matrix44.h"

namespace mth {

// From the inverse of a perspective projection: {left x/z, right x/z,
// bottom y/z, top y/z} of the view-space frustum sides.
void FrustumSlopes(float out[4], const Matrix44& projection);
// The eight corners (x, y, z, 1) between two view depths: the near four
// then the far four, each four going round (left bottom, right bottom,
// right top, left top), so corners 0 and 6 lie across the frustum.
void FrustumCorners(Vector4 out[8], float nearDepth, float farDepth, const float slopes[4]);

}  // namespace mth
