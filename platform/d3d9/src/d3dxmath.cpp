// The D3DX math helpers: half-float conversion and plane transformation.
#include <cstring>

#include "d3d9/d3dx9.h"

namespace d3d9 {

namespace {

D3DXFLOAT16 ToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent == 0xFF) {
    // Infinity stays infinity; a NaN keeps its top payload bits and stays a
    // NaN even when those are all zero.
    if (mantissa == 0) return static_cast<D3DXFLOAT16>(sign | 0x7C00u);
    const uint32_t payload = mantissa >> 13;
    return static_cast<D3DXFLOAT16>(sign | 0x7C00u | (payload ? payload : 0x200u));
  }
  const int32_t halfExponent = static_cast<int32_t>(exponent) - 127 + 15;
  if (halfExponent >= 31) return static_cast<D3DXFLOAT16>(sign | 0x7C00u);
  if (halfExponent <= 0) {
    // A subnormal half (or zero): shift the full significand down, rounding
    // to nearest even on the bits that fall off.
    if (halfExponent < -10) return static_cast<D3DXFLOAT16>(sign);
    mantissa |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;  // may carry into the smallest normal
    return static_cast<D3DXFLOAT16>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFFu;
  // A carry out of the mantissa raises the exponent, up to infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
  return static_cast<D3DXFLOAT16>(sign | half);
}

}  // namespace

D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, UINT n) {
  for (UINT i = 0; i < n; ++i) out[i] = ToHalf(in[i]);
  return out;
}

D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* m) {
  const float a = plane->a, b = plane->b, c = plane->c, d = plane->d;
  out->a = a * m->m[0][0] + b * m->m[1][0] + c * m->m[2][0] + d * m->m[3][0];
  out->b = a * m->m[0][1] + b * m->m[1][1] + c * m->m[2][1] + d * m->m[3][1];
  out->c = a * m->m[0][2] + b * m->m[1][2] + c * m->m[2][2] + d * m->m[3][2];
  out->d = a * m->m[0][3] + b * m->m[1][3] + c * m->m[2][3] + d * m->m[3][3];
  return out;
}

}  // namespace d3d9
