// Resampling and mixing loops; see mixkernels.h. The SSE2 forms keep the
// general forms' arithmetic lane by lane (the build contracts no
// multiply-add), so their results are the same bits.
#include "mixkernels.h"

#include <emmintrin.h>

#include <cstring>

namespace xaudio2::detail {

namespace {

int32_t Load32(const int16_t* at) {
  int32_t v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}

// The fractions of four positions (their low 32 bits, as unsigned) as
// floats over 2^32. The conversion is the correctly rounded one: both
// 16-bit halves convert exactly and their sum is rounded once.
__m128 Fractions(__m128i low) {
  const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(low, 16)), _mm_set1_ps(65536.0f));
  const __m128 rest = _mm_cvtepi32_ps(_mm_and_si128(low, _mm_set1_epi32(0xFFFF)));
  return _mm_mul_ps(_mm_add_ps(high, rest), _mm_set1_ps(1.0f / 4294967296.0f));
}

__m128i FractionLanes(uint64_t position, uint64_t step) {
  return _mm_setr_epi32(static_cast<int32_t>(position), static_cast<int32_t>(position + step),
                        static_cast<int32_t>(position + 2 * step), static_cast<int32_t>(position + 3 * step));
}

__m128 Lerp(__m128 a, __m128 b, __m128 frac, __m128 gain) {
  return _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)), gain);
}

}  // namespace

uint64_t ResampleGeneral(const int16_t* samples, uint32_t channels, uint64_t position, uint64_t step, float gain,
                         float* out, uint32_t run) {
  for (uint32_t k = 0; k < run; ++k, position += step, out += channels) {
    const int16_t* here = samples + size_t{static_cast<uint32_t>(position >> 32)} * channels;
    for (uint32_t c = 0; c < channels; ++c) out[c] = LerpSample(here[c], here[channels + c], position, gain);
  }
  return position;
}

uint64_t ResampleMono(const int16_t* samples, uint64_t position, uint64_t step, float gain, float* out, uint32_t run) {
  const __m128 gains = _mm_set1_ps(gain);
  const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  __m128i low = FractionLanes(position, step);
  uint32_t k = 0;
  for (; k + 4 <= run; k += 4) {
    // Each lane holds a frame's sample (low half) and the next (high half).
    int32_t pairs[4];
    for (int32_t& pair : pairs) {
      pair = Load32(samples + static_cast<uint32_t>(position >> 32));
      position += step;
    }
    const __m128i both = _mm_setr_epi32(pairs[0], pairs[1], pairs[2], pairs[3]);
    const __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(both, 16), 16));
    const __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(both, 16));
    _mm_storeu_ps(out + k, Lerp(a, b, Fractions(low), gains));
    low = _mm_add_epi32(low, advance);
  }
  for (; k < run; ++k, position += step) {
    const int16_t* here = samples + static_cast<uint32_t>(position >> 32);
    out[k] = LerpSample(here[0], here[1], position, gain);
  }
  return position;
}

uint64_t ResampleStereo(const int16_t* samples, uint64_t position, uint64_t step, float gain, float* out,
                        uint32_t run) {
  const __m128 gains = _mm_set1_ps(gain);
  const __m128i advance = _mm_set1_epi32(static_cast<int32_t>(4 * step));
  __m128i low = FractionLanes(position, step);
  uint32_t k = 0;
  for (; k + 4 <= run; k += 4) {
    // Each load takes a frame and the next: left, right, next left, next right.
    __m128i frames[4];
    for (__m128i& frame : frames) {
      frame = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + size_t{static_cast<uint32_t>(position >> 32)} * 2));
      position += step;
    }
    const __m128 fractions = Fractions(low);
    for (int half = 0; half < 2; ++half) {
      // Two frames' samples as 16-bit lanes: the frames themselves, then
      // the frames after them.
      const __m128i both = _mm_unpacklo_epi32(frames[2 * half], frames[2 * half + 1]);
      const __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(both, both), 16));
      const __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(both, both), 16));
      const __m128 frac = half ? _mm_unpackhi_ps(fractions, fractions) : _mm_unpacklo_ps(fractions, fractions);
      _mm_storeu_ps(out + 2 * k + 4 * half, Lerp(a, b, frac, gains));
    }
    low = _mm_add_epi32(low, advance);
  }
  for (; k < run; ++k, position += step) {
    const int16_t* here = samples + size_t{static_cast<uint32_t>(position >> 32)} * 2;
    out[2 * k] = LerpSample(here[0], here[2], position, gain);
    out[2 * k + 1] = LerpSample(here[1], here[3], position, gain);
  }
  return position;
}

void MixGeneral(const float* in, uint32_t inChannels, const float* m, uint32_t columns, float* target,
                uint32_t outChannels, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f, in += inChannels, target += outChannels)
    for (uint32_t d = 0; d < columns; ++d)
      for (uint32_t c = 0; c < inChannels; ++c) target[d] += in[c] * m[inChannels * d + c];
}

void MixMonoToStereo(const float* in, const float* m, float* target, uint32_t frames) {
  const __m128 left = _mm_set1_ps(m[0]), right = _mm_set1_ps(m[1]);
  uint32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    const __m128 x = _mm_loadu_ps(in + f);
    const __m128 l = _mm_mul_ps(x, left), r = _mm_mul_ps(x, right);
    float* t = target + 2 * f;
    _mm_storeu_ps(t, _mm_add_ps(_mm_loadu_ps(t), _mm_unpacklo_ps(l, r)));
    _mm_storeu_ps(t + 4, _mm_add_ps(_mm_loadu_ps(t + 4), _mm_unpackhi_ps(l, r)));
  }
  for (; f < frames; ++f) {
    target[2 * f] += in[f] * m[0];
    target[2 * f + 1] += in[f] * m[1];
  }
}

void MixStereoToStereo(const float* in, const float* m, float* target, uint32_t frames) {
  // Output d takes input 0 times m[2d], then input 1 times m[2d + 1].
  const __m128 first = _mm_setr_ps(m[0], m[2], m[0], m[2]);
  const __m128 second = _mm_setr_ps(m[1], m[3], m[1], m[3]);
  uint32_t f = 0;
  for (; f + 2 <= frames; f += 2) {
    const __m128 x = _mm_loadu_ps(in + 2 * f);
    const __m128 lefts = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 rights = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1));
    float* t = target + 2 * f;
    const __m128 sum = _mm_add_ps(_mm_loadu_ps(t), _mm_mul_ps(lefts, first));
    _mm_storeu_ps(t, _mm_add_ps(sum, _mm_mul_ps(rights, second)));
  }
  if (f < frames) MixGeneral(in + 2 * f, 2, m, 2, target + 2 * f, 2, frames - f);
}

}  // namespace xaudio2::detail
