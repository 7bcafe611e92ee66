// The colour script functions (COLOR_): packed colours with red in the low
// byte and alpha in the high byte, built from and split into 0-255
// components, and blended. None of them touches the current instance.
#include "kernel/color/color32.h"
#include "mathfamilies.h"

namespace mth_color {

uint32_t ColorSetRGBA(int64_t red, int64_t green, int64_t blue, int64_t alpha) {
  // Each component keeps its low byte: no clamping.
  return Color32(static_cast<uint8_t>(red), static_cast<uint8_t>(green), static_cast<uint8_t>(blue),
                 static_cast<uint8_t>(alpha))
      .mu32_Value;
}
int64_t ColorGetRed(uint32_t color) { return Color32(color).Byte(0); }
int64_t ColorGetGreen(uint32_t color) { return Color32(color).Byte(1); }
int64_t ColorGetBlue(uint32_t color) { return Color32(color).Byte(2); }
int64_t ColorGetAlpha(uint32_t color) { return Color32(color).Byte(3); }
uint32_t ColorBlend(uint32_t a, uint32_t b, float factor) {
  return Color32::Lerp(Color32(a), Color32(b), scriptlib::Clamp01(factor)).mu32_Value;
}
uint32_t ColorBlack() { return 0xFF000000u; }

}  // namespace mth_color

const AILibraryEntry* SCR_ColorFunctions_GetTable(uint32_t* count) {
  using namespace mth_color;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<ColorSetRGBA>(7200, "COLOR_SetRGBA"), Row<ColorGetRed>(7201, "COLOR_GetRed"),
      Row<ColorGetGreen>(7202, "COLOR_GetGreen"), Row<ColorGetBlue>(7203, "COLOR_GetBlue"),
      Row<ColorGetAlpha>(7204, "COLOR_GetAlpha"), Row<ColorBlend>(7205, "COLOR_Blend"),
      Row<ColorBlack>(7207, "COLOR_Black"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
