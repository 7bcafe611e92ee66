/*
 * Expands colour stops into a ramp of premultiplied colours and works out which ramp index a
 * position falls on. Build fills the ramp in one ascending pass over the stops. At takes a
 * position through the inverse gradient matrix and passes it to Linear or, for radial gradients,
 * to SquareIndex; both can return 256 as well as 0 to 255.
 */
#include "plyx/core/render/gradient.h"

namespace plyx {
namespace {

uint32_t StopChannel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// Multiplying by a + 1 and shifting by 8 stands in for a division by 255: 255 at alpha 128 gives
// 128. Stops hold red in the lowest byte, but the packed result has blue there.
uint32_t Premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (a == 0) return 0;
  if (a < 255) {
    r = (r * (a + 1)) >> 8;
    g = (g * (a + 1)) >> 8;
    b = (b * (a + 1)) >> 8;
  }
  return b | (g << 8) | (r << 16) | (a << 24);
}

}  // namespace

void GradientRamp::Build(int count, const uint8_t* ratios, const uint32_t* stops, GradientRamp* out) {
  out->useCount = 0;
  if (count <= 0) {
    for (uint32_t& c : out->colors) c = 0;
    return;
  }
  // k is not reset between entries, as i only rises; this relies on ratios in ascending order.
  int k = 0;
  for (int i = 0; i < kEntries; ++i) {
    // The stop pair around i; the last stop's ratio counts as 256 when
    // looking for the next one.
    while (k + 1 < count && i >= (k + 1 == count - 1 && ratios[k + 1] == 255 ? 256 : ratios[k + 1])) ++k;
    uint32_t ch[4];
    if (i <= ratios[0] || count == 1) {
      for (int s = 0; s < 4; ++s) ch[s] = StopChannel(stops[0], s * 8);
    } else if (k + 1 >= count) {
      for (int s = 0; s < 4; ++s) ch[s] = StopChannel(stops[count - 1], s * 8);
    } else {
      const int32_t r0 = ratios[k];
      const int32_t r1 = ratios[k + 1];
      // Stops at the same ratio make a hard edge, and taking this branch avoids dividing by zero
      // below.
      if (stops[k] == stops[k + 1] || r1 <= r0) {
        for (int s = 0; s < 4; ++s) ch[s] = StopChannel(stops[i >= r1 ? k + 1 : k], s * 8);
      } else {
        const int32_t at = i > r1 ? r1 : i;
        for (int s = 0; s < 4; ++s) {
          const int32_t c0 = static_cast<int32_t>(StopChannel(stops[k], s * 8));
          const int32_t c1 = static_cast<int32_t>(StopChannel(stops[k + 1], s * 8));
          // Weights each stop by the distance to the other: from 0 at ratio 0 to 200 at ratio 100,
          // entry 25 is 50.
          ch[s] = static_cast<uint32_t>((c0 * (r1 - at) + c1 * (at - r0)) / (r1 - r0));
        }
      }
    }
    out->colors[i] = Premultiplied(ch[0], ch[1], ch[2], ch[3]);
  }
}

// Compares finished colours, so different stops that produce the same ramp count as the same.
bool GradientRamp::SameStops(int count, const uint8_t* ratios, const uint32_t* stops, const GradientRamp& ramp) {
  GradientRamp built;
  Build(count, ratios, stops, &built);
  for (int i = 0; i < kEntries; ++i) {
    if (built.colors[i] != ramp.colors[i]) return false;
  }
  return true;
}

namespace GradientIndex {

// Finds the smallest index whose square reaches q, a square root rounded up: 10 gives 4. The
// square of 256 is capped at 0xFFFF so that the largest q still finds an index.
int32_t SquareIndex(uint32_t q) {
  if (q > 0xFFFF) q = 0xFFFF;
  int32_t lo = 0, hi = 256;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const uint32_t sq = static_cast<uint32_t>(mid * mid) > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(mid * mid);
    if (sq >= q) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

int32_t Linear(int32_t s, uint8_t spread) {
  const int32_t i = s >> 15;
  switch (spread & kSpreadMask) {
    case kReflect:
      // Bit 8 tells odd repeats, which run backwards: 300 becomes 211. Negative positions work
      // too, since -1 gives 0.
      return (i & 0x100) ? ((i & 0xFF) ^ 0xFF) : (i & 0xFF);
    case kRepeat:
      return i & 0xFF;
    default:
      if (s >= 0x808000) return 256;
      if (s < 0) return 0;
      return i;
  }
}

int32_t At(const FixedMatrix& inv, bool radial, uint8_t spread, int32_t x, int32_t y) {
  const int64_t px = static_cast<int64_t>(x) * 256;
  const int64_t py = static_cast<int64_t>(y) * 256;
  const int64_t u = ((inv.a * px + inv.c * py + 0x8000) >> 16) + inv.tx;
  if (!radial) {
    // Moves the range that starts at -0x400000 to start at 0, where Linear advances one index per
    // 0x8000.
    const int64_t s = u + 0x400000;
    const int64_t clamped = s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : s);
    return Linear(static_cast<int32_t>(clamped), spread);
  }
  const int64_t v = ((inv.b * px + inv.d * py + 0x8000) >> 16) + inv.ty;
  // A distance of 0x400000 becomes 256 after the shift, the end of the ramp. Anything farther is
  // capped there, and spread has no effect on radial gradients.
  const int64_t uu = u >> 14, vv = v >> 14;
  const int64_t q = uu * uu + vv * vv;
  return SquareIndex(q > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(q));
}

}  // namespace GradientIndex
}  // namespace plyx
