#pragma once
// Level conversions of the sound engine. Levels are signed millibels: 0 is
// unity gain, -10000 silence, 600 the largest boost (a gain of 2). Both
// directions go through one 256-entry table of (gain, level) pairs and
// linear interpolation; the logarithm and power helpers are the engine's
// cheap approximations.
#include <cstdint>

namespace slib {

float MillibelsToGain(int32_t millibels);
int32_t GainToMillibels(float gain);
// log10 for x in (0, 1]: 0 from 1 up, -1000 at 0.0076314984 and below.
float FastLog10(float x);
// base^exponent from the float's bit pattern (base > 0).
float FastPow(float base, float exponent);

// The tables, for tests: entry i of the level table in 0.00001 gain units
// and 0.001 millibel units; entry i of the logarithm table.
struct LevelEntry {
  int32_t gain;
  int32_t level;
};
inline constexpr uint32_t kLevelTableSize = 256;
inline constexpr uint32_t kLogTableSize = 512;
const LevelEntry* GetLevelTable();
struct LogEntry {
  float x;
  float log10;
};
const LogEntry* GetLogTable();

}  // namespace slib
