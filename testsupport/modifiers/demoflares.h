#pragma once
// The demo data's lens flare: an object far behind the floor in the open
// sky right of the menu carrying a lens-flare modifier whose set has a warm
// glow on the light and two coloured rings on the axis through the screen
// centre: a green one beyond the light, towards the frame's corner, and a
// blue one between the light and the menu. The glow and the rings draw with
// textures of their own (a soft disc, a thin ring).
#include <cstdint>
#include <vector>

#include "testsupport/vazizir/vazizirwriter.h"

namespace modtest {

inline constexpr uint32_t kDemoFlareObject = 0x0D000170u;
inline constexpr uint32_t kDemoFlareKey = 0x0D000171u;
inline constexpr uint32_t kDemoFlareGlowTextureKey = 0x0D000172u;
inline constexpr uint32_t kDemoFlareGlowDataKey = 0x0D000173u;
inline constexpr uint32_t kDemoFlareRingTextureKey = 0x0D000174u;
inline constexpr uint32_t kDemoFlareRingDataKey = 0x0D000175u;
inline constexpr uint16_t kDemoFlareKind = 83;
inline constexpr float kDemoFlareAt[3] = {11.0f, 20.0f, 5.6f};
inline constexpr uint32_t kDemoFlareElements = 3;

// One element of the set: where it sits on the flare's axis (-1 on the
// light, 0 at the screen centre), its size (a fraction of the screen's
// height), its colour (red, green, blue) and whether it is a ring.
struct DemoFlareElement {
  float m_Axis;
  float m_Size;
  uint8_t m_Colour[3];
  bool m_Ring;
};
inline constexpr DemoFlareElement kDemoFlareSet[kDemoFlareElements] = {
    {-1.0f, 0.2f, {255, 225, 170}, false},
    {-1.15f, 0.08f, {70, 255, 150}, true},
    {-0.92f, 0.09f, {90, 140, 255}, true},
};

// The stored modifier (".lns", format version 6).
std::vector<uint8_t> DemoLensFlareFile();
// The glow's and the ring's textures (descriptions and pixel data), for
// the world's container.
std::vector<vazizirtest::FileSpec> DemoLensFlareTextureFiles();

}  // namespace modtest
