// Four-wide writers of particle quads: one __m128 per vector (x, y, z, 0),
// the four corners' packed bytes converted together with saturating packs.
#include <emmintrin.h>

#include <cstring>

#include "effects/particlequad.h"
#include "kernel/math/fastmath.h"

namespace zev::spritevertex {

namespace {

// The fourth lane is 0 so that it can carry u later.
__m128 Load3(const mth::Vector3& v) { return _mm_set_ps(0.0f, v.z, v.y, v.x); }

// x·x + y·y + z·z, summed in the scalar order.
float LengthSquared(__m128 v) {
  const __m128 m = _mm_mul_ps(v, v);
  const __m128 y = _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(m, y), z));
}

// round((v · 0.5 + 0.5) · 255) per lane; the packs that follow clamp.
__m128i UnitBytes(__m128 v) {
  const __m128 half = _mm_set1_ps(0.5f);
  return _mm_cvtps_epi32(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(v, half), half), _mm_set1_ps(255.0f)));
}

// Four vectors of 32-bit lanes to bytes, clamped to 0..255: word k of the
// result holds the four bytes of the k-th vector.
__m128i PackBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// The corner offsets R·sR + U·sU, corner order 0-3.
struct Corners {
  __m128 d[4];
  Corners(__m128 R, __m128 U) {
    const __m128 minus = _mm_set1_ps(-1.0f), plus = _mm_set1_ps(1.0f);
    const __m128 nR = _mm_mul_ps(R, minus), pR = _mm_mul_ps(R, plus);
    const __m128 nU = _mm_mul_ps(U, minus), pU = _mm_mul_ps(U, plus);
    d[0] = _mm_add_ps(nR, pU);
    d[1] = _mm_add_ps(nR, nU);
    d[2] = _mm_add_ps(pR, nU);
    d[3] = _mm_add_ps(pR, pU);
  }
};

// The first 16 bytes of every format: position, then u. The position's
// fourth lane is cleared bitwise (it can be -0) before u goes in.
void StorePositionU(void* at, __m128 c, __m128 d, float u) {
  const __m128 xyz = _mm_and_ps(_mm_add_ps(c, d), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
  _mm_storeu_ps(static_cast<float*>(at), _mm_or_ps(xyz, _mm_set_ps(u, 0.0f, 0.0f, 0.0f)));
}

int32_t Bits(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof(i));
  return i;
}

}  // namespace

void WriteSpriteQuadWide(SpriteVertex* quad, const QuadFrame& f, uint32_t color, uint8_t life) {
  const __m128 c = Load3(f.c), R = Load3(f.R), U = Load3(f.U), base = Load3(f.base);
  const Corners k(R, U);
  // The dome's scale: one over the length of corner 1's vector.
  const float len2 = LengthSquared(_mm_sub_ps(_mm_sub_ps(base, R), U));
  const __m128 scale = _mm_set1_ps(len2 > 0.0f ? mth::RsqrtNewton(len2) : 0.0f);
  __m128i normals = PackBytes(UnitBytes(_mm_mul_ps(_mm_add_ps(base, k.d[0]), scale)),
                              UnitBytes(_mm_mul_ps(_mm_add_ps(base, k.d[1]), scale)),
                              UnitBytes(_mm_mul_ps(_mm_add_ps(base, k.d[2]), scale)),
                              UnitBytes(_mm_mul_ps(_mm_add_ps(base, k.d[3]), scale)));
  normals = _mm_or_si128(_mm_and_si128(normals, _mm_set1_epi32(0x00FFFFFF)), _mm_set1_epi32(int32_t{life} << 24));
  // The right axis, normalised exactly as the reference does.
  const float axisLen2 = LengthSquared(R);
  __m128 unit = _mm_setzero_ps();
  if (axisLen2 > 0.0f) {
    const float inverse = 1.0f / _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(axisLen2)));
    unit = _mm_mul_ps(R, _mm_set1_ps(inverse));
  }
  const __m128i axisBytes = UnitBytes(unit);
  const int32_t axis = _mm_cvtsi128_si32(PackBytes(axisBytes, axisBytes, axisBytes, axisBytes)) | int32_t(0xFF000000u);
  // Second halves {v, colour, normal and life, axis}, two corners per unpack.
  const __m128i v = _mm_set_epi32(Bits(f.uv[3][1]), Bits(f.uv[2][1]), Bits(f.uv[1][1]), Bits(f.uv[0][1]));
  const __m128i vc01 = _mm_unpacklo_epi32(v, _mm_set1_epi32(static_cast<int32_t>(color)));
  const __m128i vc23 = _mm_unpackhi_epi32(v, _mm_set1_epi32(static_cast<int32_t>(color)));
  const __m128i na01 = _mm_unpacklo_epi32(normals, _mm_set1_epi32(axis));
  const __m128i na23 = _mm_unpackhi_epi32(normals, _mm_set1_epi32(axis));
  const __m128i tail[4] = {_mm_unpacklo_epi64(vc01, na01), _mm_unpackhi_epi64(vc01, na01),
                           _mm_unpacklo_epi64(vc23, na23), _mm_unpackhi_epi64(vc23, na23)};
  for (int corner = 0; corner < 4; ++corner) {
    StorePositionU(&quad[corner].x, c, k.d[corner], f.uv[corner][0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&quad[corner].v), tail[corner]);
  }
}

void WriteFrameBlendQuadWide(FrameBlendVertex* quad, const QuadFrame& f, uint32_t color, uint8_t blend) {
  const __m128 c = Load3(f.c);
  const Corners k(Load3(f.R), Load3(f.U));
  const uint32_t blendWord = uint32_t{blend} << 24;
  for (int corner = 0; corner < 4; ++corner) {
    FrameBlendVertex& out = quad[corner];
    StorePositionU(&out.x, c, k.d[corner], f.uv[corner][0]);
    const float u = f.uv[corner][0], v = f.uv[corner][1];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.v),
                     _mm_set_epi32(static_cast<int32_t>(color), Bits(v), Bits(u + 0.125f), Bits(v)));
    std::memcpy(out.zero, &blendWord, sizeof(blendWord));
  }
}

void WriteCentredQuadWide(CentredVertex* quad, const QuadFrame& f, const CentreFrame& e) {
  const __m128 c = Load3(f.c);
  const Corners k(Load3(f.R), Load3(f.U));
  const float centre[3] = {e.centre.x, e.centre.y, e.centre.z};
  for (int corner = 0; corner < 4; ++corner) {
    CentredVertex& out = quad[corner];
    StorePositionU(&out.x, c, k.d[corner], f.uv[corner][0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.v),
                     _mm_set_epi32(static_cast<int32_t>(e.color), Bits(e.life), Bits(e.radius), Bits(f.uv[corner][1])));
    std::memcpy(&out.cx, centre, sizeof(centre));
  }
}

}  // namespace zev::spritevertex
