#pragma once
// The demo world's render parameters: a world render-parameters modifier
// whose settings define only the general (a black background, plain light),
// post-process base, edge smoothing, colour remap, film noise, vignetting
// and screen-border slots, and switch bloom, edge smoothing, a warm colour
// remap, a faint film noise and vignetting on for every view (the
// vignetting darkens towards the corners through a small grey texture). The game blends them over the world's own
// settings.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "testsupport/resource/curvefilewriter.h"
#include "testsupport/vazizir/vazizirwriter.h"

namespace vazizirtest {

inline constexpr uint32_t kDemoRenderParamsKey = 0x0D000150u;
inline constexpr uint16_t kDemoRenderParamsKind = 40;
inline constexpr uint32_t kDemoVignettingTextureKey = 0x0D000151u;
inline constexpr uint32_t kDemoVignettingDataKey = 0x0D000152u;
// Every texel of the vignetting texture (A8R8G8B8): the light left in the
// corners.
inline constexpr uint32_t kDemoVignettingGrey = 0xFFC0C0C0u;
// The colour remap's stored curves, straight segments through these points
// (input, output): each keeps black and white where they are; red is
// lifted and blue lowered a little in the mids (a gentle warm tint) and the
// master adds a touch of contrast. Right above black no channel, master
// included, rises faster than the identity, so the remap never brightens
// a dark pixel.
inline constexpr uint32_t kDemoRedCurveKey = 0x0D000153u;
inline constexpr uint32_t kDemoBlueCurveKey = 0x0D000154u;
inline constexpr uint32_t kDemoMasterCurveKey = 0x0D000155u;
using DemoCurvePoints = std::array<std::pair<float, float>, 4>;
inline constexpr DemoCurvePoints kDemoRedCurve = {{{0.0f, 0.0f}, {0.5f, 0.56f}, {0.75f, 0.78f}, {1.0f, 1.0f}}};
inline constexpr DemoCurvePoints kDemoBlueCurve = {{{0.0f, 0.0f}, {0.5f, 0.44f}, {0.75f, 0.72f}, {1.0f, 1.0f}}};
inline constexpr DemoCurvePoints kDemoMasterCurve = {{{0.0f, 0.0f}, {0.25f, 0.22f}, {0.75f, 0.78f}, {1.0f, 1.0f}}};
testsupport::StoredCurve DemoRemapCurve(const DemoCurvePoints& points);
// Film noise this strong moves a pixel by at most about six levels (most
// of its texels darken a little): a grain that shows on a close look.
inline constexpr float kDemoNoiseIntensity = 0.2f;
// The brightest a black pixel becomes in the frame, in levels of 255: the
// noise adds at most an eighth of its intensity (the remap does not lift it
// further), rounded up.
inline constexpr int kDemoBlackBound = static_cast<int>(0.125f * kDemoNoiseIntensity * 255.0f) + 1;
// The post-process enable bits it switches on: bloom, edge smoothing,
// colour remap, film noise, vignetting.
inline constexpr uint32_t kDemoPostEffectBits = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 14);
// The screen border: a black band of this height (per cent of the screen)
// at the top and the bottom.
inline constexpr float kDemoBorderHeight = 6.0f;
inline constexpr uint32_t kDemoBorderColour = 0xFF000000u;

// The modifier file, the remap curves and the vignetting texture's two
// resources, for the world's own container.
std::vector<FileSpec> DemoRenderParamsFiles();

}  // namespace vazizirtest
