// Pixels of images that scripts hold in memory in the uncompressed TGA
// layout (TGA_), and the configuration-file queries (KavConfig_), whose
// service does not exist in this engine: every query answers its default
// and every command 0, so scripts written against it run unchanged.
#include <cstring>

#include "scriptlib/autowrap.h"
#include "kernel/math/vector.h"
#include "script/scriptword.h"

namespace tga_config {

constexpr uint32_t kTgaHeaderBytes = 18;

struct TgaView {
  uint8_t* mp_Header = nullptr;
  uint16_t mu16_Width = 0;
  uint16_t mu16_Height = 0;
};

TgaView ViewOf(script::Word image) {
  TgaView view;
  view.mp_Header = script::FromWordAs<uint8_t>(image);
  if (view.mp_Header != nullptr) {
    std::memcpy(&view.mu16_Width, view.mp_Header + 12, 2);
    std::memcpy(&view.mu16_Height, view.mp_Header + 14, 2);
  }
  return view;
}

// The pixel's address; null for a null image or a pixel outside it (the
// coordinates come from scripts).
uint8_t* PixelOf(const TgaView& view, int64_t x, int64_t y) {
  if (view.mp_Header == nullptr || x < 0 || y < 0 || x >= view.mu16_Width || y >= view.mu16_Height) return nullptr;
  return view.mp_Header + kTgaHeaderBytes + 4 * (uint64_t(x) + uint64_t(y) * view.mu16_Width);
}

int64_t TgaWidthGet(script::Word image) { return ViewOf(image).mu16_Width; }
int64_t TgaHeightGet(script::Word image) { return ViewOf(image).mu16_Height; }
uint32_t TgaColorGet(script::Word image, int64_t x, int64_t y) {
  uint32_t color = 0;
  if (const uint8_t* pixel = PixelOf(ViewOf(image), x, y)) std::memcpy(&color, pixel, 4);
  return color;
}
void TgaColorSet(script::Word image, int64_t x, int64_t y, uint32_t color) {
  if (uint8_t* pixel = PixelOf(ViewOf(image), x, y)) std::memcpy(pixel, &color, 4);
}

// Configuration queries: the last argument of a getter is its default.
int32_t ConfigGetWord(uint32_t, uint32_t, int32_t fallback) { return fallback; }
float ConfigGetFloat(uint32_t, uint32_t, float fallback) { return fallback; }
mth::Vector3 ConfigGetVector(uint32_t, uint32_t, const mth::Vector3&) { return mth::Vector3(); }
int32_t ConfigTwoValues(uint32_t, uint32_t) { return 0; }
int32_t ConfigOneValue(uint32_t) { return 0; }

}  // namespace tga_config

const AILibraryEntry* SCR_ImagesAndConfig_GetTable(uint32_t* count) {
  using namespace tga_config;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<TgaWidthGet>(8500, "TGA_WidthGet"),
      Row<TgaHeightGet>(8501, "TGA_HeightGet"),
      Row<TgaColorGet>(8502, "TGA_ColorGet"),
      Row<TgaColorSet>(8503, "TGA_ColorSet"),
      Row<ConfigTwoValues>(9000, "KavConfig_SetDir"),
      Row<ConfigGetWord>(9001, "KavConfig_GetInt"),
      Row<ConfigGetFloat>(9002, "KavConfig_GetFloat"),
      Row<ConfigGetWord>(9003, "KavConfig_GetString"),
      Row<ConfigGetVector>(9004, "KavConfig_GetVector"),
      Row<ConfigTwoValues>(9005, "KavConfig_AddConstantsInt"),
      Row<ConfigTwoValues>(9006, "KavConfig_AddConstantsFloat"),
      Row<ConfigTwoValues>(9007, "KavConfig_ListStart"),
      Row<ConfigOneValue>(9008, "KavConfig_ListNextElem"),
      Row<ConfigOneValue>(9009, "KavConfig_ListBreak"),
      Row<ConfigOneValue>(9010, "KavConfig_LoadFile"),
      Row<ConfigTwoValues>(9011, "KavConfig_AddConstantsCurve"),
      Row<ConfigGetWord>(9012, "KavConfig_GetCurve"),
      Row<ConfigGetWord>(9013, "KavConfig_GetOptionalInt"),
      Row<ConfigGetFloat>(9014, "KavConfig_GetOptionalFloat"),
      Row<ConfigGetWord>(9015, "KavConfig_GetOptionalString"),
      Row<ConfigGetVector>(9016, "KavConfig_GetOptionalVector"),
      Row<ConfigGetWord>(9017, "KavConfig_GetOptionalCurve"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
