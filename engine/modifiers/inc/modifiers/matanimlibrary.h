#pragma once
// The MATANIM_ script library: materials made animatable for every user
// (the list's own entry) or for one visual instance (its own copy), their
// layers' parameters changed through requests the render thread runs in
// frame order, and reads of the game-side material. Material and material
// list handles are script words; a zero material changes nothing.
#include <cstdint>

#include "script/scriptword.h"

class Modifier;

namespace matanim {

// A projector value as scripts pass it: opaque words copied whole.
struct ProjectorValue {
  uint8_t mau8_Bytes[136];
};

script::Word MATANIM_CreateGlobalAnim(int32_t listKey, int32_t index);
script::Word MATANIM_CreateInstanceAnim(Modifier* vis, int32_t index);
void MATANIM_ReflectSource(script::Word material);
void MATANIM_ProcessChanges(script::Word material);
void MATANIM_SetFloat(script::Word material, int32_t layer, int32_t parameter, float value);
void MATANIM_SetFloat2(script::Word material, int32_t layer, int32_t parameter, float x, float y);
void MATANIM_SetFloat4(script::Word material, int32_t layer, int32_t parameter, float x, float y, float z, float w);
void MATANIM_SetInt(script::Word material, int32_t layer, int32_t parameter, int32_t value);
int32_t MATANIM_GetInt(script::Word material, int32_t layer, int32_t parameter);
float MATANIM_GetFloat(script::Word material, int32_t layer, int32_t parameter);
// materials: count words of material handles.
void MATANIM_OutlinesSetInt(const script::Word* materials, int32_t count, int32_t parameter, int32_t value);
void MATANIM_OutlinesSetFloat(const script::Word* materials, int32_t count, int32_t parameter, float value);
int32_t MATANIM_MatAnimSubIsValidGet(Modifier* vis, int32_t index);
int32_t MATANIM_CustomBitsGet(Modifier* vis, int32_t index, int32_t layer);
int32_t MATANIM_TestType(script::Word material, int32_t layer, script::Word name);
void MATANIM_MergeMatTo(script::Word material, int32_t listKey, int32_t index);
int32_t MATANIM_NbrLevelGet(Modifier* vis, int32_t index);
script::Word MATANIM_CreateInstanceAnimSpec(Modifier* vis, int32_t index, script::Word material);
int32_t MATANIM_CustomBitsGetInst(Modifier* vis, script::Word material, int32_t layer);
// Raises (needed non-zero) or lowers the need count of every texture the
// material's layers use; nothing for material 0.
void MATANIM_DeclareNeededMaterial(script::Word material, int32_t needed);
void MATANIM_AddProjDesc(script::Word material, int32_t layer, ProjectorValue projector, int32_t extra, int32_t flag);

}  // namespace matanim

// The rows of the family, registered by the visual kind's library step.
void MATANIM_RegisterLibrary(uint32_t kind);
