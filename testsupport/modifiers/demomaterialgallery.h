#pragma once
// The demo's material gallery: a small cube for each material class the
// renderer registers, each on an object of its own shown through a visual
// modifier with a material list whose one group holds one material of that
// class (textures off, a colour of its own where the class has one). The
// cubes stand far behind the floor in the sky left and right of the menu
// (kDemoGalleryCubes gives each cube's class and place; the demo's camera
// looks along +y). Not every class draws on a plain cube: billboards and
// GPU sprites draw particle geometry, the projector material draws the
// projections it is given, the shadow-only material only casts shadows.
// The post-process mask's cube stands over the floor, where it keeps the
// colour remap off the floor behind it. The sky material draws its
// geometry about the eye, wherever its object stands (the view's turn and
// the projection place it, not the object's own place): its object stands
// at the demo's camera, and its own cube lies that far from the eye
// towards its place in the gallery, where it shows as long as the camera
// stays there (a camera moving takes the sky cube along). The sprite material has no cube:
// it is the 2D renderer's (the demo's text bank lists it for the script's
// text line).
#include <cstdint>

#include "testsupport/vazizir/worldresources.h"

namespace modtest {

struct DemoGalleryCube {
  const char* m_ClassName;
  float m_At[3];
};
inline constexpr float kDemoGalleryHalf = 0.4f;
inline constexpr DemoGalleryCube kDemoGalleryCubes[] = {
    // Left of the menu, top row first, nearest the middle first.
    {"Zev_material_BasicOpaque", {-5.5f, 11.5f, 5.2f}},
    {"Zev_material_SelfIllum", {-6.9f, 11.5f, 5.2f}},
    {"Zev_material_VertexLitTransparency", {-8.3f, 11.5f, 5.2f}},
    {"Zev_material_PixelLitTransparency", {-5.5f, 11.5f, 3.8f}},
    {"Zev_material_AnimLayers", {-6.9f, 11.5f, 3.8f}},
    {"Zev_material_CrackDirt", {-8.3f, 11.5f, 3.8f}},
    {"Zev_material_SkyMat", {-5.5f, 11.5f, 2.6f}},
    {"Zev_material_Refraction", {-6.9f, 11.5f, 2.4f}},
    {"Zev_material_CastShadowOnly", {-8.3f, 11.5f, 2.4f}},
    // Right of the menu.
    {"Zev_material_BasicFlumbits", {7.5f, 11.5f, 5.8f}},
    {"Zev_material_SmogFlumbits", {8.9f, 11.5f, 5.8f}},
    {"Zev_material_SplashFlumbits", {10.3f, 11.5f, 5.8f}},
    {"Zev_material_Projector", {7.5f, 11.5f, 4.4f}},
    {"Zev_material_SphericalBillboard", {8.9f, 11.5f, 4.4f}},
    {"Zev_material_GPUSprite", {7.5f, 11.5f, 3.0f}},
    {"Zev_material_LDRBloom", {8.9f, 11.5f, 3.0f}},
    // Over the floor right of the menu, where it keeps the colour remap
    // off the floor behind it.
    {"Zev_material_PostProcessMask", {4.0f, 1.5f, 0.65f}},
};
inline constexpr uint32_t kDemoGalleryCount = sizeof(kDemoGalleryCubes) / sizeof(kDemoGalleryCubes[0]);
// Keys: the cube's geometry, then per cube its object, its visual
// modifier, its list and the list's group.
inline constexpr uint32_t kDemoGalleryCubeVisualKey = 0x0D000C00u;
inline constexpr uint32_t kDemoGallerySkyVisualKey = 0x0D000C01u;
inline constexpr uint32_t kDemoGalleryObjectBase = 0x0D000C10u;
inline constexpr uint32_t kDemoGalleryVisBase = 0x0D000C30u;
inline constexpr uint32_t kDemoGalleryListBase = 0x0D000C50u;
inline constexpr uint32_t kDemoGalleryGroupBase = 0x0D000C70u;

// Adds the cubes' geometry, lists and groups to Gen, their visual
// modifiers to the world's container and their objects to the world.
// False when a class of the table has no writer here.
bool AddDemoMaterialGallery(vazizirtest::DemoExtras& x);

}  // namespace modtest
