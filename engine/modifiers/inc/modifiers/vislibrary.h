#pragma once
// The VIS_ and MAT_ script library over a visual modifier's instance and
// the material lists it draws with. Setters of render state post property
// requests that the render thread applies with the frame's command list,
// so a getter reads the old value until then. A call addressed to
// anything but a visual modifier reads zeros and changes nothing.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "script/scriptword.h"

class Modifier;

namespace vislib {

// Property numbers of the instance's render-thread requests.
inline constexpr uint32_t kPropDrawMask = 33;
inline constexpr uint32_t kPropViewportMask = 69;
inline constexpr uint32_t kPropZListOrder = 77;
inline constexpr uint32_t kPropColour = 85;
inline constexpr uint32_t kPropMaterialList = 90;
inline constexpr uint32_t kMaxZListOrder = 7;
// The layer parameter the material-mask switch sets.
inline constexpr uint32_t kMaterialMaskParameter = 0x01000001;

void VIS_DrawMaskSet(Modifier* vis, int32_t set, int32_t clear);
int32_t VIS_DrawMaskGet(Modifier* vis);
script::Word VIS_MaterialGet(Modifier* vis);
mth::Vector3 VIS_BVMaxGet(Modifier* vis);
mth::Vector3 VIS_BVMinGet(Modifier* vis);
void VIS_MaterialSet(Modifier* vis, script::Word list);
void VIS_ZListOrderSet(Modifier* vis, int32_t order);
int32_t VIS_ZListOrderGet(Modifier* vis);
void VIS_ShadowColorSet(Modifier* vis, int32_t ignored);
float VIS_NoRenderingTimeGet(Modifier* vis);
mth::Vector3 VIS_BVCenterGet(Modifier* vis);
// The key the shown geometric object was loaded from; the invalid key for
// none.
big::Key VIS_GeoGetKey(Modifier* vis);
void VIS_InstanceColorSet(Modifier* vis, int32_t colour);
int32_t VIS_InstanceColorGet(Modifier* vis);
void VIS_InstanceExtraSet(Modifier* vis, float x, float y, float z);
float VIS_InstanceExtraGetX(Modifier* vis);
float VIS_InstanceExtraGetY(Modifier* vis);
float VIS_InstanceExtraGetZ(Modifier* vis);
int32_t MAT_SubCountGet(script::Word list);
int32_t MAT_SoundTypeIdGet(script::Word list, int32_t index);
void VIS_SetViewportVisibility(Modifier* modifier, int32_t bits, int32_t mask);
int32_t VIS_GetOcclusionVisibility(Modifier* vis, int32_t ignored);
void MAT_ActivateMaterialMask(script::Word material, int32_t layer, int32_t value);
script::Word VIS_SubMaterialGet(Modifier* vis, int32_t index);
void VIS_SkinningBufferGet(Modifier* vis, int32_t a, int32_t b, int32_t c);
// The entries compiled scripts call for the painting and brush families
// (no behaviour; the adding and closest-item queries answer 0) and for the
// hole call (no behaviour).
void PAINT_NoBehaviour();
int32_t PAINT_Zero();
void MATANIM_AddHole();

}  // namespace vislib

void VIS_RegisterLibrary(uint32_t kind);
