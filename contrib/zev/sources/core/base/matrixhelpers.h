#pragma once
// The renderer library's small shared routines: the 4 x 4 matrix operations
// the core library's matrix lacks (general inverse, transposes) and the two
// D3DX helpers it calls. (The renderer's arrays grow as GrowArray does.)
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

namespace zev {

// General inverse by cofactors; the identity when m is singular (its
// determinant is exactly 0). out may be m.
void MatrixInvert(mth::Matrix44& out, const mth::Matrix44& m);
// out = transpose of m. out may be m.
void MatrixSetTransposed(mth::Matrix44& out, const mth::Matrix44& m);
// Only the upper-left 3 x 3 block of out is written (the transpose of m's).
void MatrixSetTransposed3x3(mth::Matrix44& out, const mth::Matrix44& m);

// Floats to 16-bit floats (round to nearest even; infinities and NaNs kept).
uint16_t* Float32To16Array(uint16_t* out, const float* in, uint32_t count);
// out = plane (a, b, c, d) x m; m is the inverse transpose of the
// transformation that carries the plane.
void PlaneTransform(float out[4], const float plane[4], const mth::Matrix44& m);
// The plane (or vector) facing the other way.
inline mth::Vector4 Negated(const mth::Vector4& p) { return mth::Vector4(-p.x, -p.y, -p.z, -p.w); }

}  // namespace zev
