#pragma once
// The source voices' inner loops: linear resampling of 16-bit frames at a
// 32.32 fixed-point step, and the output matrix's mix into a send's
// interleaved buffer. Each has a general form for any channel layout and
// SSE2 forms for the common layouts (mono and stereo sources, mono and
// stereo sends) that compute every value with the same operations in the
// same order, so both give the same bits.
#include <cstdint>

namespace xaudio2::detail {

// One resampled value: the two neighbouring samples a and b mixed at the
// position's fraction (its low 32 bits), times the gain.
inline float LerpSample(float a, float b, uint64_t position, float gain) {
  const float frac = static_cast<float>(position & 0xFFFFFFFFu) / 4294967296.0f;
  return (a + (b - a) * frac) * gain;
}

// Resamples run frames of channels interleaved channels from samples,
// starting at position and moving by step each frame, into out (run x
// channels values). Every frame read, and the one after it, must lie in
// samples. Returns the position after the run.
uint64_t ResampleGeneral(const int16_t* samples, uint32_t channels, uint64_t position, uint64_t step, float gain,
                         float* out, uint32_t run);
uint64_t ResampleMono(const int16_t* samples, uint64_t position, uint64_t step, float gain, float* out, uint32_t run);
uint64_t ResampleStereo(const int16_t* samples, uint64_t position, uint64_t step, float gain, float* out,
                        uint32_t run);

// Adds frames of in (inChannels interleaved) through the matrix m (row d,
// column c at m[inChannels x d + c]) into the first columns of target's
// outChannels interleaved channels: out[d] += in[c] x m for c in order.
void MixGeneral(const float* in, uint32_t inChannels, const float* m, uint32_t columns, float* target,
                uint32_t outChannels, uint32_t frames);
// The same for a mono or a stereo source into a stereo send, all columns.
void MixMonoToStereo(const float* in, const float* m, float* target, uint32_t frames);
void MixStereoToStereo(const float* in, const float* m, float* target, uint32_t frames);

}  // namespace xaudio2::detail
