#pragma once
// The VIF_ script library over a visual farm's rows and instances. Row and
// index name a row and an instance record in it; a missing instance (row
// or index out of range) reads the documented defaults and changes
// nothing, and a deleted record still exists for the getters and setters
// (only VIF_IsUsed tells it apart). A call addressed to anything but a
// visual farm reads defaults and changes nothing.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "script/scriptword.h"

class Modifier;

namespace viflib {

int32_t VIF_AddMatrix(Modifier* farm, int32_t row, mth::Vector3 pos, mth::Vector3 sight, mth::Vector3 banking);
int32_t VIF_Add(Modifier* farm, int32_t row);
int32_t VIF_AddPos(Modifier* farm, int32_t row, mth::Vector3 pos);
void VIF_Del(Modifier* farm, int32_t row, int32_t index);
void VIF_PosSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos);
void VIF_MatrixSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos, mth::Vector3 sight,
                   mth::Vector3 banking);
void VIF_Clean(Modifier* farm, int32_t row);
int32_t VIF_AddMatrixScale(Modifier* farm, int32_t row, mth::Vector3 pos, mth::Vector3 sight, mth::Vector3 banking,
                           mth::Vector3 scale);
void VIF_MatrixScaleSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 pos, mth::Vector3 sight,
                        mth::Vector3 banking, mth::Vector3 scale);
void VIF_ScaleSet(Modifier* farm, int32_t row, int32_t index, mth::Vector3 scale);
mth::Vector3 VIF_HorizonGet(Modifier* farm, int32_t row, int32_t index);
mth::Vector3 VIF_SightGet(Modifier* farm, int32_t row, int32_t index);
mth::Vector3 VIF_BankingGet(Modifier* farm, int32_t row, int32_t index);
mth::Vector3 VIF_PosGet(Modifier* farm, int32_t row, int32_t index);
mth::Matrix44 VIF_ScaleGet(Modifier* farm, int32_t row, int32_t index);
int32_t VIF_NumberVisualsGet(Modifier* farm);
// The key of the geometry the row template's visual shows; the invalid key
// without a row, template, visual or geometry.
big::Key VIF_Visual_GeoKeyGet(Modifier* farm, int32_t row);
int32_t VIF_Visual_InstanceNumberGet(Modifier* farm, int32_t row);
// The row shows the visual loaded under the key (its instances made again):
// 1, or 0 out of range, for a key with nothing loaded or the visual shown.
int32_t VIF_Visual_GeoKeySet(Modifier* farm, int32_t row, big::Key key);
int32_t VIF_Visual_MaterialSet(Modifier* farm, int32_t row, script::Word list);
script::Word VIF_Visual_MaterialGet(Modifier* farm, int32_t row);
// A new row from a visual modifier; every script-added instance of the
// farm is deleted (the farm starts again).
int32_t VIF_Visual_Add(Modifier* farm, Modifier* visual);
// The first row showing the visual modifier's visual and own list, or -1.
int32_t VIF_Visual_Search(Modifier* farm, Modifier* visual);
int32_t VIF_Visual_Del(Modifier* farm, int32_t row);
void VIF_ChangeGeneratedToStatic(int32_t ignored);
float VIF_NoRenderingTimeGet(Modifier* farm, int32_t row, int32_t index);
void VIF_DrawMaskSet(Modifier* farm, int32_t row, int32_t set, int32_t clear);
int32_t VIF_DrawMaskGet(Modifier* farm, int32_t row);
void VIF_InstanceVisibilitySet(Modifier* farm, int32_t row, int32_t index, int32_t bits, int32_t mask);
int32_t VIF_IsUsed(Modifier* farm, int32_t row, int32_t index);

}  // namespace viflib

void VIF_RegisterLibrary(uint32_t kind);
