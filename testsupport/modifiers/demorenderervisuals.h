#pragma once
// Visuals of the demo world that show what the renderer does beyond plain
// shapes, each on an object of its own where the end-to-end test reads it
// and where it covers nothing else the test reads:
//  - a level-of-detail visual at kDemoLodAt, right of the gallery's
//    right-hand cubes, kDemoLodDistance from the view: three cubes of
//    growing size (kDemoLodHalves) for the levels from 0, 10 and 30 units,
//    in one colour; at that distance the middle cube draws, so the frame
//    tells the chosen level by the size drawn (the finest cube would
//    leave the right of the middle one's face dark, the coarsest would
//    cover the sky left of it).
#include <cstdint>
#include <utility>

#include "testsupport/vazizir/worldresources.h"
#include "testsupport/zev/materialwriter.h"

namespace modtest {

inline constexpr float kDemoLodDistance = 20.0f;
inline constexpr float kDemoLodAt[3] = {13.2f, -4.5f + kDemoLodDistance, 4.6f};
inline constexpr float kDemoLodHalves[3] = {0.3f, 0.7f, 1.2f};
inline constexpr float kDemoLodFrom[3] = {0.0f, 10.0f, 30.0f};
inline constexpr uint32_t kDemoLodObjectKey = 0x0D000D00u;
inline constexpr uint32_t kDemoLodVisKey = 0x0D000D01u;
inline constexpr uint32_t kDemoLodKey = 0x0D000D02u;
inline constexpr uint32_t kDemoLodLevelKeys[3] = {0x0D000D03u, 0x0D000D04u, 0x0D000D05u};
inline constexpr uint32_t kDemoLodListKey = 0x0D000D06u;  // then its group
inline constexpr float kDemoLodColour[3] = {1.0f, 0.5f, 0.1f};

// The figure of the demo's walker (animtest::kDemoAniObjectKey, which the
// walk's root motion carries along x; its bone trail lays a band a metre
// tall from half a metre above it): an upright block on a visual modifier
// of the walker's own, standing on the floor's top (kDemoWalkerFigureAt
// above the walker) and taller than the trail's band, so that its top
// shows over the black sky, in one light colour no other object of that
// part of the frame has.
inline constexpr uint32_t kDemoWalkerVisKey = 0x0D0001D4u;
inline constexpr uint32_t kDemoWalkerFigureKey = 0x0D0001D5u;
inline constexpr uint32_t kDemoWalkerListKey = 0x0D0001D6u;  // then its group
inline constexpr float kDemoWalkerFigureHalf[3] = {0.2f, 0.2f, 0.8f};
inline constexpr float kDemoWalkerFigureAt[3] = {0.0f, 0.0f, 1.05f};
inline constexpr float kDemoWalkerColour[3] = {0.9f, 0.9f, 0.85f};
// Adds the figure's geometry, colour list and visual modifier; the
// modifier (key, kind) is the walker's to carry.
std::pair<uint32_t, uint16_t> AddDemoWalkerFigure(vazizirtest::DemoExtras& x);

// The figure of the game's navigation walker (soundwriters::DemoWalkKeys'
// walker): a shorter block, its top below the view's height so that it
// never reaches the sky right of the menu, in a teal that nothing around
// the floor's right part has (the bloom object's orange, the boxes' blue
// and the floor's grey differ in every channel test the end-to-end test
// makes).
inline constexpr uint32_t kDemoNavWalkerVisKey = 0x0D0001D8u;
inline constexpr uint32_t kDemoNavWalkerFigureKey = 0x0D0001D9u;
inline constexpr uint32_t kDemoNavWalkerListKey = 0x0D0001DAu;  // then its group
inline constexpr float kDemoNavWalkerFigureHalf[3] = {0.2f, 0.2f, 0.5f};
inline constexpr float kDemoNavWalkerFigureAt[3] = {0.0f, 0.0f, 0.5f};
inline constexpr float kDemoNavWalkerColour[3] = {0.1f, 0.85f, 0.7f};
std::pair<uint32_t, uint16_t> AddDemoNavWalkerFigure(vazizirtest::DemoExtras& x);

// A material list (in Gen at listKey, its group at listKey + 1) of one
// colour-only opaque material of that colour.
void AddDemoColourList(vazizirtest::DemoExtras& x, uint32_t listKey, const char* name, const float colour[3]);

// Adds the objects, their modifiers and what they show to the extras.
void AddDemoRendererVisuals(vazizirtest::DemoExtras& x);

// The stored object control bits "apply wish" and "render wish".
inline constexpr uint32_t kDemoApplyWish = 0x4;
inline constexpr uint32_t kDemoRenderWish = 0x10;

// A material list of one group holding one material (in Gen: the list at
// listKey, its group at listKey + 1); AddDemoColourList's is the
// colour-only opaque material in the colour given.
void AddMaterialList(vazizirtest::DemoExtras& x, uint32_t listKey, const char* name,
                     const testsupport::StoredMaterial& material);

// An object at `at` showing `visualKey` with the list through a visual
// modifier of its own (visKey, in the world's container), applied and
// drawn.
void AddShownObject(vazizirtest::DemoExtras& x, uint32_t objectKey, uint32_t visKey, uint32_t visualKey,
                    uint32_t listKey, const char* name, const float at[3]);

}  // namespace modtest
