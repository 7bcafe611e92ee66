/*
 * Supplies matrix and plane routines that work on the kernel matrix type, either directly or by
 * handing the data to D3DX. The matrix functions build their result in a local before writing it
 * out, which is what allows the output to be the input.
 */
#include "core/base/matrixhelpers.h"

#include <cstring>

#include "d3d9/d3dx9.h"

namespace zev {

void MatrixInvert(mth::Matrix44& out, const mth::Matrix44& m) {
  const float(&a)[4][4] = m.m;
  // 2 x 2 minors of rows 2-3 and of rows 0-1 (columns i, j).
  const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  // Laplace expansion over the row pairs: each minor of rows 0-1 times the complementary one of
  // rows 2-3. For diag(2, 4, 5, 1), s0 = 8 and c5 = 5, so det = 40 and r[0][0] becomes 4 x 5 / 40
  // = 0.5.
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // Only an exact zero lands here. A NaN determinant compares unequal to 0 and spreads into the
  // result, and a tiny one is still divided by.
  if (!(det != 0.0f)) {
    out.SetIdentity();
    return;
  }
  const float inv = 1.0f / det;
  // The array a refers to m itself, so writing straight to out would spoil later terms when both
  // are the same matrix.
  mth::Matrix44 r;
  r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv;
  r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv;
  r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv;
  r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv;
  r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv;
  r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv;
  r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv;
  r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv;
  r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv;
  r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv;
  r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv;
  r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv;
  r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv;
  r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv;
  r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv;
  r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv;
  out.Copy(r);
}

void MatrixSetTransposed(mth::Matrix44& out, const mth::Matrix44& m) {
  mth::Matrix44 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
  out.Copy(r);
}

// The fourth row and column of out keep their old values, so a caller that needs a full matrix
// must set them itself.
void MatrixSetTransposed3x3(mth::Matrix44& out, const mth::Matrix44& m) {
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = m.m[j][i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j];
}

uint16_t* Float32To16Array(uint16_t* out, const float* in, uint32_t count) {
  return d3d9::D3DXFloat32To16Array(out, in, count);
}

void PlaneTransform(float out[4], const float plane[4], const mth::Matrix44& m) {
  d3d9::D3DXMATRIX matrix;
  // Both types hold 4 x 4 floats in the same row order, so the elements are copied without a
  // transpose.
  std::memcpy(matrix.m, m.m, sizeof(matrix.m));
  d3d9::D3DXPLANE in{plane[0], plane[1], plane[2], plane[3]};
  d3d9::D3DXPLANE result;
  // To move the plane x = 0 by 5 along x, the inverse transpose has -5 in m[0][3]; (1, 0, 0, 0)
  // then becomes (1, 0, 0, -5), the plane x = 5.
  d3d9::D3DXPlaneTransform(&result, &in, &matrix);
  out[0] = result.a;
  out[1] = result.b;
  out[2] = result.c;
  out[3] = result.d;
}

}  // namespace zev
