/*
 * Converts between levels in millibels and linear gains, and approximates log10 and pow with table
 * lookups and bit arithmetic. The two level conversions and FastLog10 find the neighbouring
 * entries of tables built on first use and interpolate linearly between them; values outside a
 * table get fixed results. FastPow needs no table and works on the float's bits.
 */
#include "slib/levels.h"

#include <cmath>
#include <cstring>

namespace slib {

namespace {

// Rounds half away from zero.
int32_t RoundAway(double value) { return static_cast<int32_t>(value < 0.0 ? value - 0.5 : value + 0.5); }

struct Tables {
  LevelEntry levels[kLevelTableSize];
  LogEntry logs[kLogTableSize];

  Tables() {
    // The logarithm of 0 has no finite value, so entry 0 gets a fixed level. Entry 64 holds gain
    // 50000 (0.5) and level -602059, which is -602.059 mB.
    levels[0] = {0, -8000000};
    for (uint32_t i = 1; i < kLevelTableSize; ++i) {
      levels[i].gain = static_cast<int32_t>(i * 100000u / 128u);
      levels[i].level = static_cast<int32_t>(2000.0 * std::log10(i / 128.0) * 1000.0);
    }
    for (uint32_t i = 0; i < 256; ++i) {
      const float x = 1.0f - static_cast<float>(i) * 0.9f / 255.0f;
      logs[i] = {x, std::log10(x)};
    }
    for (uint32_t i = 256; i < kLogTableSize; ++i) {
      // From 0.1 downwards each entry is 0.99 times the one before, so the steps stay in
      // proportion to x.
      const float x = 0.1f * std::pow(0.99f, static_cast<float>(i - 255));
      logs[i] = {x, std::log10(x)};
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

constexpr int32_t kTopLevel = 598660;  // entry 255, in 0.001 mB
constexpr int32_t kTopGain = 199218;   // entry 255, in 0.00001
constexpr float kLogFloor = 0.0076314984f;

}  // namespace

const LevelEntry* GetLevelTable() { return GetTables().levels; }
const LogEntry* GetLogTable() { return GetTables().logs; }

float MillibelsToGain(int32_t millibels) {
  // Held in 64 bits, because a large level times 1000 overflows 32. For -300 the search ends
  // between entries 90 and 91 and the result is about 0.708.
  const int64_t level = static_cast<int64_t>(millibels) * 1000;
  if (level > kTopLevel) return 2.0f;
  if (millibels <= -8000) return 0.0f;
  const LevelEntry* t = GetLevelTable();
  // The last entry whose level is at or below the one asked.
  uint32_t lo = 0, hi = kLevelTableSize - 1;
  while (hi - lo > 1) {
    const uint32_t mid = (lo + hi) / 2;
    if (t[mid].level <= level)
      lo = mid;
    else
      hi = mid;
  }
  const double span = static_cast<double>(t[hi].level) - t[lo].level;
  const double f = span > 0.0 ? (static_cast<double>(level) - t[lo].level) / span : 0.0;
  const double gain = t[lo].gain + (static_cast<double>(t[hi].gain) - t[lo].gain) * f;
  return static_cast<float>(gain * 0.00001);
}

int32_t GainToMillibels(float gain) {
  const double g = static_cast<double>(gain) * 100000.0;
  if (RoundAway(g) >= kTopGain) return 600;
  // Anything below one table unit is silence. The test looks at the gain
  // itself: rounding first would lift 0.000009 to one unit and give the
  // level of a gain of 0.00001 instead of silence.
  if (g < 1.0) return -10000;
  const LevelEntry* t = GetLevelTable();
  int32_t index = RoundAway(static_cast<double>(gain) * 128.0);
  // Index 1 is the least allowed, so that lo = hi - 1 stays inside the table.
  if (index < 1) index = 1;
  if (index > static_cast<int32_t>(kLevelTableSize) - 1) index = kLevelTableSize - 1;
  uint32_t lo, hi;
  if (t[index].gain < g && index < static_cast<int32_t>(kLevelTableSize) - 1) {
    lo = static_cast<uint32_t>(index);
    hi = lo + 1;
  } else {
    hi = static_cast<uint32_t>(index);
    lo = hi - 1;
  }
  const double span = static_cast<double>(t[hi].gain) - t[lo].gain;
  const double f = span > 0.0 ? (g - t[lo].gain) / span : 0.0;
  const double level = t[lo].level + (static_cast<double>(t[hi].level) - t[lo].level) * f;
  return RoundAway(level * 0.001);
}

float FastLog10(float x) {
  if (x >= 1.0f) return 0.0f;
  if (x <= kLogFloor) return -1000.0f;
  const LogEntry* t = GetLogTable();
  // The table falls with its index: find lo with t[lo].x >= x > t[hi].x.
  uint32_t lo = 0, hi = kLogTableSize - 1;
  while (hi - lo > 1) {
    const uint32_t mid = (lo + hi) / 2;
    if (t[mid].x >= x)
      lo = mid;
    else
      hi = mid;
  }
  const float span = t[lo].x - t[hi].x;
  const float f = span > 0.0f ? (t[lo].x - x) / span : 0.0f;
  return t[lo].log10 + (t[hi].log10 - t[lo].log10) * f;
}

// The bits of a positive float, divided by 2^23 and less 127, come close to its log2; a parabola
// corrects the mantissa part, and the way back does the inverse. Base 4 with exponent 0.5 gives 2,
// then 1, which turns into the bits of 2.0. It needs a positive finite base and a product between
// -126 and 128.
float FastPow(float base, float exponent) {
  int32_t bits;
  std::memcpy(&bits, &base, sizeof(bits));
  float l = static_cast<float>(bits) * (1.0f / 8388608.0f) - 127.0f;
  const float f = l - std::floor(l);
  l += (f - f * f) * 0.346607f;
  const float p = l * exponent;
  const float g = p - std::floor(p);
  const int32_t result = static_cast<int32_t>((p + 127.0f - (g - g * g) * 0.33971f) * 8388608.0f);
  float out;
  std::memcpy(&out, &result, sizeof(out));
  return out;
}

}  // namespace slib
