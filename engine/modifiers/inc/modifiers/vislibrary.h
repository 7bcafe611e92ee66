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
// The n-th vertex modifier of that kind on the geometric object the
// instance shows (-1) or on level lod's; 0 for none.
script::Word VIS_GOMIdGet(Modifier* vis, int32_t kind, int32_t n);
script::Word VIS_GOMGetIdLOD(Modifier* vis, int32_t kind, int32_t n, int32_t lod);
// The visual's box placed by the owner and projected into the world's view
// number viewport; the screen rectangle's corners go to corner1 and corner2.
// 0 (corners untouched) without a modifier, visual, owner or view.
int32_t VIS_BVView3Dto2DRect(Modifier* vis, int32_t viewport, mth::Vector3* corner1, mth::Vector3* corner2);
// The visual's box measured in a view (10 and above stand for number - 10):
// its screen ratio 1 to 255, else 0; its distance from the camera, else
// 3.402822e38.
int32_t VIS_RatioInViewportGet(Modifier* vis, int32_t viewport);
float VIS_DistanceInViewportGet(Modifier* vis, int32_t viewport);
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

// The member-access ids of the visual kind's script types.
inline constexpr uint32_t kVisFieldIds[] = {0x07D1FFFF, 0x07D2FFFF, 0x07D3FFFF, 0x07D5FFFF, 0x07D6FFFF, 0x07D7FFFF,
                                            0x07D8FFFF, 0x07D9FFFF, 0x07DAFFFF, 0x07DBFFFF, 0x07DCFFFF};

}  // namespace vislib

void VIS_RegisterLibrary(uint32_t kind);
