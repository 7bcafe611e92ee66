#pragma once
// The demo data's lights and particles: an omni light over the floor's
// middle, the sun and a shadowed spot (the demo light set's), each a light
// modifier on an object of its own, a particles modifier on the floor
// whose one sub-effect plays the demo's stored particle system, and a
// trail generator.
#include <cstdint>
#include <vector>

#include "testsupport/modifiers/demomodifiers.h"

namespace modtest {

inline constexpr uint16_t kDemoLightKind = 9;
inline constexpr uint16_t kDemoParticlesKind = 10;

// One object of its own carrying one modifier.
struct DemoPlacedModifier {
  uint32_t m_Object;
  float m_At[3];
  uint32_t m_Modifier;
  uint16_t m_Kind;
};
inline constexpr DemoPlacedModifier kDemoOmni{0x0D000160u, {0.0f, 0.0f, 3.0f}, 0x0D000161u, kDemoLightKind};
inline constexpr DemoPlacedModifier kDemoSun{0x0D000162u, {0.0f, 0.0f, 2.0f}, 0x0D000163u, kDemoLightKind};
inline constexpr DemoPlacedModifier kDemoSpot{0x0D000164u, {2.0f, -2.0f, 5.0f}, 0x0D000165u, kDemoLightKind};
inline constexpr DemoPlacedModifier kDemoEmitter{0x0D000166u, {-2.0f, 1.5f, 1.0f}, 0x0D000167u, kDemoParticlesKind};

// The sun's object is turned so that the sun (which shines along its
// owner's y axis) comes low from behind the view's left, at
// kDemoSunElevation degrees above the floor, heading kDemoSunHeading
// degrees from +x towards +y: the crate, which comes to rest left of the
// view, throws its shadow onto the floor in the view's lower left. Rows:
// the owner's x, y (the light's direction) and z axes in the world.
inline constexpr float kDemoSunElevation = 17.0f;
inline constexpr float kDemoSunHeading = 50.0f;
void DemoSunAxes(float axes[3][3]);

// The stored modifiers (".lig" and ".par" files); the particles modifier
// names the system stored under particleSystemKey.
std::vector<DemoModifierFile> DemoEffectModifierFiles(uint32_t particleSystemKey);

// Trail generators on objects of their own over the floor, one per stored
// trail kind (".trg", format version 14, with its kind's block): a
// rectangle trail, a profile trail (a line of three points, two segments)
// and a bone trail (two ribbons).
inline constexpr uint16_t kDemoTrailKind = 39;
inline constexpr uint32_t kDemoTrailRectKind = 1;
inline constexpr uint32_t kDemoTrailProfileKind = 3;
inline constexpr uint32_t kDemoTrailBonesKind = 4;
inline constexpr DemoPlacedModifier kDemoTrail{0x0D000180u, {-1.5f, 1.5f, 0.5f}, 0x0D000181u, kDemoTrailKind};
inline constexpr DemoPlacedModifier kDemoProfileTrail{0x0D000190u, {-1.5f, 2.5f, 0.5f}, 0x0D000191u, kDemoTrailKind};
inline constexpr DemoPlacedModifier kDemoBoneTrail{0x0D000192u, {-2.5f, 1.5f, 0.5f}, 0x0D000193u, kDemoTrailKind};
inline constexpr uint32_t kDemoProfilePoints = 3;
inline constexpr uint32_t kDemoProfileSegments = 2;
inline constexpr uint32_t kDemoBoneTrailRibbons = 2;
// A bone trail on the demo's walker (animtest::kDemoAniObjectKey), which
// its walk's root motion carries along x from the first frames on: one
// ribbon, a metre tall from half a metre above the walker, drawn with the
// material list listKey (its last entry), so that the walk lays an upright
// band behind the walker.
inline constexpr uint32_t kDemoWalkerTrail = 0x0D000194u;
std::vector<uint8_t> DemoWalkerTrailFile(uint32_t listKey);
// Every placed effect modifier of the demo, each on an object of its own.
inline constexpr DemoPlacedModifier kDemoEffectModifiers[] = {
    kDemoOmni, kDemoSun, kDemoSpot, kDemoEmitter, kDemoTrail, kDemoProfileTrail, kDemoBoneTrail};
// The stored trail of kDemoTrail (rectangle), kDemoProfileTrail or
// kDemoBoneTrail, by its stored kind.
std::vector<uint8_t> DemoTrailFile(uint32_t storedKind = kDemoTrailRectKind);

}  // namespace modtest
