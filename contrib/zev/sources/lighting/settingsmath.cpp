/*
 * Blends and sums packed colours by computing in floats and turning the result back into bytes.
 */
#include "lighting/settingsmath.h"

#include <cmath>

namespace settings {

uint8_t RoundToByte(float v) {
  const float r = std::floor(v + 0.5f);
  // The negated test also catches NaN, which fails every comparison, and gives 0 for it.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

Color32 LerpColor(Color32 a, Color32 b, float x) {
  uint8_t out[4];
  // Bytes 10 and 20 with x = 0.25 give 12.5, which rounds up to 13.
  for (int i = 0; i < 4; ++i) out[i] = RoundToByte(Lerp(a.Byte(i), b.Byte(i), x));
  return Color32(out[0], out[1], out[2], out[3]);
}

Color32 AccumulateColor(Color32 sum, Color32 a, float x) {
  uint8_t out[4];
  for (int i = 0; i < 4; ++i) out[i] = RoundToByte(Accumulate(sum.Byte(i), a.Byte(i), x));
  return Color32(out[0], out[1], out[2], out[3]);
}

Color32 LerpColorAsFloats(Color32 a, Color32 b, float x) {
  mth::Vector4 va, vb;
  Color32::ToVector4(va, a);
  Color32::ToVector4(vb, b);
  Color32 out;
  Color32::FromVector4(out, Lerp(va, vb, x));
  return out;
}

}  // namespace settings
