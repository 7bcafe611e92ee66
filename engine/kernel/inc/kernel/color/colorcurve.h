#pragma once
// A curve resource: a time range mapped to a value range through keyed
// segments with six interpolation modes, optionally with one packed colour
// per key so that the same curve yields a colour gradient. Curves are shared
// through the preloader's reference counts.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/color/color32.h"

class StreamReader;

// One key as stored (five words). Modes 3 and 4 keep their frequency
// parameter in the start slope.
struct ColorCurveKey {
  float mf32_Time;  // in [0, 1] of the normalised range
  float mf32_Value;
  float mf32_StartSlope;
  float mf32_EndSlope;
  uint32_t mu32_Mode;  // low 16 bits: the segment that begins at this key
};
static_assert(sizeof(ColorCurveKey) == 20, "stored key size");

class ColorCurve {
 public:
  static constexpr uint32_t kLoop = 0x1;       // an input past the range end wraps
  static constexpr uint32_t kHasColors = 0x2;  // one colour per key
  static constexpr uint32_t kUnclamped = 0x8;  // the shape is not clamped to [0, 1]

  enum Mode : uint32_t { kLinear = 1, kQuadratic = 2, kWave = 3, kSquare = 4, kHermite = 5, kStep = 6 };

  // A new curve from the stream (every word swapped when the reader swaps),
  // or null when it cannot be allocated or its counts exceed the stream.
  static ColorCurve* Read(StreamReader& reader);
  // The preloader's completion callback: reads the curve resource of the key.
  static void* LoadResource(const big::Key* key);
  static ColorCurve* Clone(const ColorCurve* curve);
  // Zero-filled keys from the engine allocator; null for 0 or on failure.
  static ColorCurveKey* AllocKeys(uint32_t count);
  static void Free(ColorCurve* curve);
  static void Destroy(ColorCurve** holder);
  // Drops the holder's reference; frees the curve and clears the holder
  // only on the last one.
  static void Release(ColorCurve** holder);
  static void ReleaseObject(ColorCurve* curve);
  static void Assign(ColorCurve** holder, ColorCurve* curve);

  // The shape at a normalised position in [0, 1].
  static float EvaluateShape(const ColorCurve* curve, float u);
  static Color32 EvaluateColor(const ColorCurve* curve, float t);

  float mf32_RangeStart;
  float mf32_RangeEnd;
  float mf32_ValueMin;
  float mf32_ValueMax;
  uint32_t mu32_KeyCount;
  ColorCurveKey* mp_Keys;
  uint32_t mu32_Flags;
  float mf32_Spare;  // -1.0 whenever read
  Color32* mp_Colors;
};

struct FloatCurve {
  // The curve's value at input t: the shape scaled to [lo, hi].
  static float Evaluate(const ColorCurve* curve, float t);
};
