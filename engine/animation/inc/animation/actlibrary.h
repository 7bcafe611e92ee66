#pragma once
// The Actions script library (ACT_): scripts look into the kit's actions
// and items, drive the current action node, read the live signals of the
// playing animations, feed the morph records, and build and drive
// animation trees, their nodes and variables.
//
// Each function is registered under (number << 16) | the Actions kind with
// the interpreter's wrapper, which pops the arguments (the last on top),
// takes the call's receiver and pushes the result, and the native entry
// below, which compiled scripts call with the receiver first, integers
// widened to 64 bits, vectors and matrices by address and a vector result
// written through the last argument.
//
// Trees, nodes and interfaces travel as script words. A tree argument of 0
// is the receiver's own tree; a node argument must name a live node (-1 or
// 0: none). Anything else, a receiver that is no Actions modifier, an
// action or item index that names nothing, a signal group or index that
// holds nothing, or a tree variable that does not exist gives the neutral
// answer (0, -1, a zero vector) and changes nothing.
#include <cstdint>

#include "kernel/math/matrix44.h"

class Gao;
class Modifier;

namespace anim {

// Kits and actions.
void ACT_KitMergeAll(Modifier* m, Modifier* source, int64_t mergeFlags);
void ACT_KitMergeAllByRank(Modifier* m, Gao* object, int64_t rank, int64_t mergeFlags);
void ACT_KitMerge(Modifier* m, Modifier* source, int64_t mergeFlags, int64_t first, int64_t last);
int64_t ACT_HasKit(Modifier* m);
int64_t ACT_ActionCustomBitGet(Modifier* m, int64_t a, int64_t i);
int64_t ACT_ActionCustomBitTest(Modifier* m, int64_t a, int64_t i, int64_t mask);
int64_t ACT_ActionKeyGet(Modifier* m, int64_t a, int64_t i);
void ACT_DefaultTransitionSet(Modifier* m, int64_t blendFrames, int64_t transitionFlags);
float ACT_ActionFreqMultiplyGet(Modifier* m, int64_t a, int64_t i);
int64_t ACT_ActionFramesNbGet(Modifier* m, int64_t a, int64_t i);
int64_t ACT_ActionItemsNbGet(Modifier* m, int64_t a);
float ACT_ActionDurationGet(Modifier* m, int64_t a, int64_t i);
int64_t ACT_LoopItemGet(Modifier* m, int64_t a);
int64_t ACT_ActionExists(Modifier* m, int64_t a);
float ACT_ItemSpeedGet(Modifier* m, int64_t a, int64_t i);
int64_t ACT_ActionItemBonePosGet(Modifier* m, int64_t a, int64_t i, float t, int64_t channel, mth::Matrix44* out);
void ACT_MBFinalPosGet(Modifier* m, int64_t a, int64_t i, mth::Vector3* out);
float ACT_MBSpeedGet(Modifier* m, int64_t a, int64_t i);
void ACT_DataCreate(Modifier* m, int64_t a, int64_t itemCount);
int64_t ACT_DataTreeGet(Modifier* m, int64_t a, int64_t i);

// The current action node.
void ACT_CurSet(Modifier* m, int64_t a, int64_t flags);
int64_t ACT_CurGet(Modifier* m);
int64_t ACT_ItemCurGet(Modifier* m);
float ACT_CurDurationGet(Modifier* m);
void ACT_CurPlaySpeedSet(Modifier* m, float speed);
float ACT_CurPlaySpeedGet(Modifier* m);
int64_t ACT_CurFinished(Modifier* m);
int64_t ACT_CurHasSignal(Modifier* m, int64_t key, int64_t id);
float ACT_ItemCurDurationGet(Modifier* m);
float ACT_ItemCurTimeGet(Modifier* m);
void ACT_ItemCurTimeRatioSet(Modifier* m, float ratio, int64_t unused);
float ACT_ItemCurTimeRatioGet(Modifier* m);
int64_t ACT_ItemCurCustomBitGet(Modifier* m);
int64_t ACT_ItemCurFramesNbGet(Modifier* m);
int64_t ACT_CurMorphIsFlashed(Modifier* m);
void ACT_CurMBMoveGet(Modifier* m, mth::Vector3* out);
void ACT_CurMBRotGet(Modifier* m, mth::Vector3* out);
int64_t ACT_CurIsBlending(Modifier* m);
void ACT_CurActionNodeSet(Modifier* m, int64_t node);

// Signals of the current animations, by group key and index.
int64_t ACT_CurNumSignalsGet(Modifier* m, int64_t key);
int64_t ACT_CurSignalIdIdGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalTypeGet(Modifier* m, int64_t key, int64_t n);
float ACT_CurSignalWeightGet(Modifier* m, int64_t key, int64_t n);
float ACT_CurSignalTimeGet(Modifier* m, int64_t key, int64_t n);
float ACT_CurSignalLengthGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalFlagsGet(Modifier* m, int64_t key, int64_t n);
void ACT_CurSignalApply(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalInvokingActionGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalAnimHandleGet(Modifier* m, int64_t key, int64_t n);
float ACT_CurSignalCurTimeGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalSoundIdGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalSoundIsStopOnOut(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalSoundChannelGet(Modifier* m, int64_t key, int64_t n);
int64_t ACT_CurSignalSoundBankGet(Modifier* m, int64_t key, int64_t n);

// Morphs.
void ACT_FlashMorph(Modifier* m);
void ACT_MorphReset(Modifier* m);
void ACT_MorphExpressionAdd(Modifier* m, int64_t id, float weight);
void ACT_MorphExpressionBlendSet(Modifier* m, int64_t frames);
int64_t ACT_MorphFinished(Modifier* m);
float ACT_MorphDurationGet(Modifier* m, int64_t whole);
void ACT_MorphPlaySpeedSet(Modifier* m, float speed);
float ACT_MorphPlaySpeedGet(Modifier* m);
void ACT_MorphTimeRatioSet(Modifier* m, int64_t unused, int64_t keep);
void ACT_MorphForceBlend(Modifier* m, int64_t on);
float ACT_MorphAIExprFactorGet(Modifier* m, int64_t n);
float ACT_MorphAnimExprFactorGet(Modifier* m, int64_t n);

// Trees and nodes.
void ACT_TreeClear(Modifier* m);
int64_t ACT_TreeGet(Modifier* m, int64_t node, int64_t i);
int64_t ACT_NodeAdd(Modifier* m, int64_t tree, int64_t kind, int64_t parent);
void ACT_NodeDelete(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeIdSet(Modifier* m, int64_t tree, int64_t node, int64_t key);
int64_t ACT_NodeByIdGet(Modifier* m, int64_t tree, int64_t key);
void ACT_NodeFlagsSet(Modifier* m, int64_t tree, int64_t node, int64_t set, int64_t clear);
int64_t ACT_NodeFlagsGet(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeRatioSet(Modifier* m, int64_t tree, int64_t node, float ratio);
float ACT_NodeRatioGet(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeRatioAdd(Modifier* m, int64_t tree, int64_t node, float step);
// Writes at most capacity children, each a 64-bit element holding the
// child's word sign-extended; answers how many.
int64_t ACT_NodeChildrenGet(Modifier* m, int64_t tree, int64_t node, int64_t* out, int64_t capacity);
void ACT_NodeVarBind(Modifier* m, int64_t tree, int64_t node, int64_t parameter, int64_t key);
void ACT_NodeVarUnbind(Modifier* m, int64_t tree, int64_t node, int64_t parameter);
void ACT_NodeMBMoveGet(Modifier* m, int64_t tree, int64_t node, mth::Vector3* out);
void ACT_NodeMBRotGet(Modifier* m, int64_t tree, int64_t node, mth::Vector3* out);
void ACT_NodeActionSet(Modifier* m, int64_t tree, int64_t node, int64_t a, int64_t flags);
int64_t ACT_NodeActionGet(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeActionNextSet(Modifier* m, int64_t tree, int64_t node, int64_t a);
void ACT_NodeActionSpeedSet(Modifier* m, int64_t tree, int64_t node, float speed);
int64_t ACT_NodeActionIsFinished(Modifier* m, int64_t tree, int64_t node);
int64_t ACT_NodeActionIsTransition(Modifier* m, int64_t tree, int64_t node);
int64_t ACT_NodeActionNextGet(Modifier* m, int64_t tree, int64_t node);
float ACT_NodeActionBlendTotalTimeGet(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeMixWeightSet(Modifier* m, int64_t tree, int64_t mix, int64_t child, float weight);
float ACT_NodeMixWeightGet(Modifier* m, int64_t tree, int64_t mix, int64_t child);
void ACT_NodeMixLeadSet(Modifier* m, int64_t tree, int64_t mix, int64_t child);
void ACT_NodeMixModeSet(Modifier* m, int64_t tree, int64_t mix, int64_t mode);
void ACT_NodeMixAllWeightsClear(Modifier* m, int64_t tree, int64_t mix);
int64_t ACT_NodeMixNbChildrenGet(Modifier* m, int64_t tree, int64_t key);
void ACT_NodeAnimSet(Modifier* m, int64_t tree, int64_t node, int64_t animationKey);
void ACT_NodeAnimPlaySpeedSet(Modifier* m, int64_t tree, int64_t node, float speed);
int64_t ACT_NodeIsAnim(Modifier* m, int64_t tree, int64_t node);
void ACT_NodeSpeedMixSpeedSet(Modifier* m, int64_t tree, int64_t node, float speed);
void ACT_NodeLayerWeightSet(Modifier* m, int64_t tree, int64_t layer, int64_t child, float weight);
void ACT_NodeLayerModeSet(Modifier* m, int64_t tree, int64_t layer, int64_t child, int64_t mode);

// Tree variables.
void ACT_TreeVarAdd(Modifier* m, int64_t tree, int64_t key, int64_t type);
int64_t ACT_TreeVarTypeGet(Modifier* m, int64_t tree, int64_t key);
int64_t ACT_TreeVarIntGet(Modifier* m, int64_t tree, int64_t key);
float ACT_TreeVarFloatGet(Modifier* m, int64_t tree, int64_t key);
void ACT_TreeVarVectorGet(Modifier* m, int64_t tree, int64_t key, mth::Vector3* out);
void ACT_TreeVarIntSet(Modifier* m, int64_t tree, int64_t key, int64_t value);
void ACT_TreeVarFloatSet(Modifier* m, int64_t tree, int64_t key, float value);
void ACT_TreeVarVectorSet(Modifier* m, int64_t tree, int64_t key, const mth::Vector3* value);
int64_t ACT_TreeVarExists(Modifier* m, int64_t tree, int64_t key);

// Interfaces for native libraries.
int64_t ACT_TreeInterfaceGet(Modifier* m);
int64_t ACT_NodeInterfaceGet(Modifier* m, int64_t node);

// Inserts the 115 functions under the kind.
void ACT_RegisterLibrary(uint32_t kind);

}  // namespace anim
