/*
 * Gives the particle code counted, 16-byte aligned allocations and a cheap form of its curves:
 * Build samples a curve at eight points and Lookup interpolates between them.
 */
#include "effects/particletypes.h"

#include <atomic>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

namespace {
std::atomic<uint64_t> g_Allocations{0};
}  // namespace

uint64_t ParticleAllocationCount() { return g_Allocations.load(std::memory_order_relaxed); }

void* ParticleAlloc(size_t bytes) {
  g_Allocations.fetch_add(1, std::memory_order_relaxed);
  return mem::GetAllocator()->AllocAligned(bytes, 16);
}

void ParticleFree(void* block) {
  if (block) mem::GetAllocator()->FreeAligned(block);
}

void SampledCurve::Build(SampledCurve& out, const ColorCurve* curve) {
  out.loop = (curve->mu32_Flags & ColorCurve::kLoop) ? 1.0f : -1.0f;
  out.steps = 7.0f;
  const float span = curve->mf32_RangeEnd - curve->mf32_RangeStart;
  // A curve of no length reads its start everywhere.
  out.rate = span != 0.0f ? 1.0f / span : 0.0f;
  // Makes rate * x + offset equal to (x - start) / span: a range of 2 to 6 gives 0.25 and -0.5, so
  // x = 4 reads at 0.5.
  out.offset = -curve->mf32_RangeStart * out.rate;
  const float y0 = curve->mf32_ValueMin, y1 = curve->mf32_ValueMax;
  for (int i = 0; i < 8; ++i)
    out.samples[i] = y0 + (y1 - y0) * ColorCurve::EvaluateShape(curve, static_cast<float>(i) / 7.0f);
  // Lookup reads samples[i + 1], and i is 7 when u is 1.
  out.samples[8] = out.samples[7];
}

float SampledCurve::Lookup(float x) const {
  float u = rate * x + offset;
  if (u > 1.0f) u = 1.0f;
  if (loop >= 0.0f) u -= std::trunc(u);
  // Written as a negation so that NaN also becomes 0.
  if (!(u >= 0.0f)) u = 0.0f;
  const float g = steps * u;
  const int i = static_cast<int>(g);
  return samples[i] + (samples[i + 1] - samples[i]) * (g - static_cast<float>(i));
}

}  // namespace zev
