#pragma once
// The demo data's lens flare: an object above the floor's middle carrying a
// lens-flare modifier whose set has two elements, one on the light and a
// smaller one halfway to the screen centre, both drawn with the demo's grey
// vignetting texture.
#include <cstdint>
#include <vector>

namespace modtest {

inline constexpr uint32_t kDemoFlareObject = 0x0D000170u;
inline constexpr uint32_t kDemoFlareKey = 0x0D000171u;
inline constexpr uint16_t kDemoFlareKind = 83;
inline constexpr float kDemoFlareAt[3] = {0.0f, 2.0f, 3.0f};
inline constexpr uint32_t kDemoFlareElements = 2;

// The stored modifier (".lns", format version 6) over the texture key.
std::vector<uint8_t> DemoLensFlareFile(uint32_t textureKey);

}  // namespace modtest
