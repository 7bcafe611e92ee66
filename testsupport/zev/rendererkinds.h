#pragma once
// The kinds the renderer registers when its managers are made, in their
// registration order: what tests expect the managers to hold.

namespace testsupport {

inline constexpr const char* kMaterialClassNames[] = {
    "Zev_material_BasicOpaque",        "Zev_material_SkyMat",
    "Zev_material_SimpleSprite",       "Zev_material_CrackDirt",
    "Zev_material_LDRBloom",           "Zev_material_PixelLitTransparency",
    "Zev_material_PostProcessMask",    "Zev_material_Refraction",
    "Zev_material_SelfIllum",          "Zev_material_VertexLitTransparency",
    "Zev_material_SphericalBillboard", "Zev_material_AnimLayers",
    "Zev_material_CastShadowOnly",     "Zev_material_GPUSprite",
    "Zev_material_SmogFlumbits",       "Zev_material_Projector",
    "Zev_material_BasicFlumbits",      "Zev_material_SplashFlumbits"};

inline constexpr const char* kVisualKindNames[] = {
    "Zev_EFFects",     "Zev_Ocean",          "Zev_PARticule", "Zev_TRG",       "Zev_geometric", "Zev_lod",
    "Zev_MeshList",    "Zev_ShaftVisual",    "Zev_ShapeSpriteGen", "Zev_SHProbe", "Zev_LensFlare", "Zev_SpritePack"};

}  // namespace testsupport
