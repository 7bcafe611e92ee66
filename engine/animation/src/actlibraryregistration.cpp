// The ACT_ functions' interpreter wrappers and their registration.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "animation/actlibrary.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptargs.h"
#include "scriptwrapper.h"
#include "scriptlib/calltarget.h"

namespace anim {
namespace {

// Children into a script array of 64-bit elements: the capacity, then the
// array's reference; the capacity is bounded by the script's memory.
AIResult ActRunChildren(AICell* instruction) {
  Modifier* receiver = SCR_TakeCurrentInstance();
  int64_t capacity = 0, node = 0, tree = 0;
  if (!scriptargs::PopInt(&capacity)) return kAIExitAbort;
  void* array = AIStack::Pop(4);
  if (array == nullptr || !scriptargs::PopInt(&node) || !scriptargs::PopInt(&tree)) return kAIExitAbort;
  const int64_t bounded =
      capacity <= 0 ? 0 : static_cast<int64_t>(scriptargs::ElementsWithin(array, 8, static_cast<uint64_t>(capacity)));
  const int64_t written = ACT_NodeChildrenGet(receiver, tree, node, static_cast<int64_t*>(array), bounded);
  return scriptargs::PushInt(written) ? AINext(instruction, 1) : kAIExitAbort;
}

using ActRow = scriptargs::LibraryRow;

template <auto F>
constexpr ActRow Row(uint32_t number, const char* name) {
  return {number, name, reinterpret_cast<void*>(F), &scriptargs::LibWrapper<F>::Run};
}

const ActRow kActRows[] = {
    // Kits and actions.
    Row<&ACT_KitMergeAll>(70, "ACT_KitMergeAll"),
    Row<&ACT_KitMergeAllByRank>(71, "ACT_KitMergeAllByRank"),
    Row<&ACT_KitMerge>(72, "ACT_KitMerge"),
    Row<&ACT_HasKit>(104, "ACT_HasKit"),
    Row<&ACT_ActionCustomBitGet>(105, "ACT_ActionCustomBitGet"),
    Row<&ACT_ActionCustomBitTest>(106, "ACT_ActionCustomBitTest"),
    Row<&ACT_ActionKeyGet>(109, "ACT_ActionKeyGet"),
    Row<&ACT_DefaultTransitionSet>(110, "ACT_DefaultTransitionSet"),
    Row<&ACT_ActionFreqMultiplyGet>(114, "ACT_ActionFreqMultiplyGet"),
    Row<&ACT_ActionFramesNbGet>(120, "ACT_ActionFramesNbGet"),
    Row<&ACT_ActionItemsNbGet>(121, "ACT_ActionItemsNbGet"),
    Row<&ACT_ActionDurationGet>(122, "ACT_ActionDurationGet"),
    Row<&ACT_LoopItemGet>(123, "ACT_LoopItemGet"),
    Row<&ACT_ActionExists>(128, "ACT_ActionExists"),
    Row<&ACT_ItemSpeedGet>(129, "ACT_ItemSpeedGet"),
    Row<&ACT_ActionItemBonePosGet>(130, "ACT_ActionItemBonePosGet"),
    Row<&ACT_MBFinalPosGet>(502, "ACT_MBFinalPosGet"),
    Row<&ACT_MBSpeedGet>(503, "ACT_MBSpeedGet"),
    Row<&ACT_DataCreate>(800, "ACT_DataCreate"),
    Row<&ACT_DataTreeGet>(801, "ACT_DataTreeGet"),
    // The current action.
    Row<&ACT_CurSet>(200, "ACT_CurSet"),
    Row<&ACT_CurGet>(201, "ACT_CurGet"),
    Row<&ACT_ItemCurGet>(202, "ACT_ItemCurGet"),
    Row<&ACT_CurDurationGet>(203, "ACT_CurDurationGet"),
    Row<&ACT_CurPlaySpeedSet>(217, "ACT_CurPlaySpeedSet"),
    Row<&ACT_CurPlaySpeedGet>(218, "ACT_CurPlaySpeedGet"),
    Row<&ACT_CurFinished>(219, "ACT_CurFinished"),
    Row<&ACT_CurHasSignal>(222, "ACT_CurHasSignal"),
    Row<&ACT_ItemCurDurationGet>(223, "ACT_ItemCurDurationGet"),
    Row<&ACT_ItemCurTimeGet>(225, "ACT_ItemCurTimeGet"),
    Row<&ACT_ItemCurTimeRatioSet>(226, "ACT_ItemCurTimeRatioSet"),
    Row<&ACT_ItemCurTimeRatioGet>(227, "ACT_ItemCurTimeRatioGet"),
    Row<&ACT_ItemCurCustomBitGet>(230, "ACT_ItemCurCustomBitGet"),
    Row<&ACT_ItemCurFramesNbGet>(231, "ACT_ItemCurFramesNbGet"),
    Row<&ACT_CurMorphIsFlashed>(234, "ACT_CurMorphIsFlashed"),
    Row<&ACT_CurMBMoveGet>(235, "ACT_CurMBMoveGet"),
    Row<&ACT_CurMBRotGet>(236, "ACT_CurMBRotGet"),
    Row<&ACT_CurIsBlending>(256, "ACT_CurIsBlending"),
    Row<&ACT_CurActionNodeSet>(703, "ACT_CurActionNodeSet"),
    // Signals.
    Row<&ACT_CurNumSignalsGet>(244, "ACT_CurNumSignalsGet"),
    Row<&ACT_CurSignalIdIdGet>(245, "ACT_CurSignalIdIdGet"),
    Row<&ACT_CurSignalTypeGet>(246, "ACT_CurSignalTypeGet"),
    Row<&ACT_CurSignalWeightGet>(247, "ACT_CurSignalWeightGet"),
    Row<&ACT_CurSignalTimeGet>(248, "ACT_CurSignalTimeGet"),
    Row<&ACT_CurSignalLengthGet>(249, "ACT_CurSignalLengthGet"),
    Row<&ACT_CurSignalFlagsGet>(250, "ACT_CurSignalFlagsGet"),
    Row<&ACT_CurSignalApply>(251, "ACT_CurSignalApply"),
    Row<&ACT_CurSignalInvokingActionGet>(252, "ACT_CurSignalInvokingActionGet"),
    Row<&ACT_CurSignalAnimHandleGet>(253, "ACT_CurSignalAnimHandleGet"),
    Row<&ACT_CurSignalCurTimeGet>(254, "ACT_CurSignalCurTimeGet"),
    Row<&ACT_CurSignalSoundIdGet>(255, "ACT_CurSignalSoundIdGet"),
    Row<&ACT_CurSignalSoundIsStopOnOut>(257, "ACT_CurSignalSoundIsStopOnOut"),
    Row<&ACT_CurSignalIdIdGet>(258, "ACT_CurSignalSoundModifierRankGet"),
    Row<&ACT_CurSignalSoundChannelGet>(259, "ACT_CurSignalSoundChannelGet"),
    Row<&ACT_CurSignalSoundBankGet>(260, "ACT_CurSignalSoundBankGet"),
    // Morphs.
    Row<&ACT_FlashMorph>(75, "ACT_FlashMorph"),
    Row<&ACT_MorphReset>(600, "ACT_MorphReset"),
    Row<&ACT_MorphExpressionAdd>(601, "ACT_MorphExpressionAdd"),
    Row<&ACT_MorphExpressionBlendSet>(602, "ACT_MorphExpressionBlendSet"),
    Row<&ACT_MorphFinished>(603, "ACT_MorphFinished"),
    Row<&ACT_MorphDurationGet>(604, "ACT_MorphDurationGet"),
    Row<&ACT_MorphPlaySpeedSet>(605, "ACT_MorphPlaySpeedSet"),
    Row<&ACT_MorphPlaySpeedGet>(606, "ACT_MorphPlaySpeedGet"),
    Row<&ACT_MorphTimeRatioSet>(607, "ACT_MorphTimeRatioSet"),
    Row<&ACT_MorphForceBlend>(608, "ACT_MorphForceBlend"),
    Row<&ACT_MorphAIExprFactorGet>(609, "ACT_MorphAIExprFactorGet"),
    Row<&ACT_MorphAnimExprFactorGet>(610, "ACT_MorphAnimExprFactorGet"),
    // Trees and nodes.
    Row<&ACT_TreeClear>(700, "ACT_TreeClear"),
    Row<&ACT_TreeGet>(702, "ACT_TreeGet"),
    Row<&ACT_NodeAdd>(710, "ACT_NodeAdd"),
    Row<&ACT_NodeDelete>(711, "ACT_NodeDelete"),
    Row<&ACT_NodeIdSet>(712, "ACT_NodeIdSet"),
    Row<&ACT_NodeByIdGet>(713, "ACT_NodeByIdGet"),
    Row<&ACT_NodeFlagsSet>(714, "ACT_NodeFlagsSet"),
    Row<&ACT_NodeFlagsGet>(715, "ACT_NodeFlagsGet"),
    Row<&ACT_NodeRatioSet>(716, "ACT_NodeRatioSet"),
    Row<&ACT_NodeRatioGet>(717, "ACT_NodeRatioGet"),
    Row<&ACT_NodeRatioAdd>(718, "ACT_NodeRatioAdd"),
    {720, "ACT_NodeChildrenGet", reinterpret_cast<void*>(&ACT_NodeChildrenGet), &ActRunChildren},
    Row<&ACT_NodeVarBind>(721, "ACT_NodeVarBind"),
    Row<&ACT_NodeVarUnbind>(722, "ACT_NodeVarUnbind"),
    Row<&ACT_NodeMBMoveGet>(723, "ACT_NodeMBMoveGet"),
    Row<&ACT_NodeMBRotGet>(724, "ACT_NodeMBRotGet"),
    Row<&ACT_NodeActionSet>(740, "ACT_NodeActionSet"),
    Row<&ACT_NodeActionGet>(741, "ACT_NodeActionGet"),
    Row<&ACT_NodeActionNextSet>(742, "ACT_NodeActionNextSet"),
    Row<&ACT_NodeMBMoveGet>(743, "ACT_NodeActionMBMoveGet"),
    Row<&ACT_NodeActionSpeedSet>(744, "ACT_NodeActionSpeedSet"),
    Row<&ACT_NodeActionIsFinished>(745, "ACT_NodeActionIsFinished"),
    Row<&ACT_NodeActionIsTransition>(746, "ACT_NodeActionIsTransition"),
    Row<&ACT_NodeActionNextGet>(747, "ACT_NodeActionNextGet"),
    Row<&ACT_NodeActionBlendTotalTimeGet>(749, "ACT_NodeActionBlendTotalTimeGet"),
    Row<&ACT_NodeMixWeightSet>(760, "ACT_NodeMixWeightSet"),
    Row<&ACT_NodeMixWeightGet>(761, "ACT_NodeMixWeightGet"),
    Row<&ACT_NodeMixLeadSet>(762, "ACT_NodeMixLeadSet"),
    Row<&ACT_NodeMixModeSet>(763, "ACT_NodeMixModeSet"),
    Row<&ACT_NodeMixAllWeightsClear>(764, "ACT_NodeMixAllWeightsClear"),
    Row<&ACT_NodeMixNbChildrenGet>(765, "ACT_NodeMixNbChildrenGet"),
    Row<&ACT_NodeAnimSet>(770, "ACT_NodeAnimSet"),
    Row<&ACT_NodeAnimPlaySpeedSet>(771, "ACT_NodeAnimPlaySpeedSet"),
    Row<&ACT_NodeIsAnim>(772, "ACT_NodeIsAnim"),
    Row<&ACT_NodeSpeedMixSpeedSet>(780, "ACT_NodeSpeedMixSpeedSet"),
    Row<&ACT_NodeLayerWeightSet>(785, "ACT_NodeLayerWeightSet"),
    Row<&ACT_NodeLayerModeSet>(786, "ACT_NodeLayerModeSet"),
    // Tree variables.
    Row<&ACT_TreeVarAdd>(790, "ACT_TreeVarAdd"),
    Row<&ACT_TreeVarTypeGet>(791, "ACT_TreeVarTypeGet"),
    Row<&ACT_TreeVarIntGet>(792, "ACT_TreeVarIntGet"),
    // The float getter pushes the same four bytes as the int getter.
    Row<&ACT_TreeVarFloatGet>(793, "ACT_TreeVarFloatGet"),
    Row<&ACT_TreeVarVectorGet>(794, "ACT_TreeVarVectorGet"),
    Row<&ACT_TreeVarIntSet>(795, "ACT_TreeVarIntSet"),
    Row<&ACT_TreeVarFloatSet>(796, "ACT_TreeVarFloatSet"),
    Row<&ACT_TreeVarVectorSet>(797, "ACT_TreeVarVectorSet"),
    Row<&ACT_TreeVarExists>(798, "ACT_TreeVarExists"),
    // Interfaces for native libraries.
    Row<&ACT_TreeInterfaceGet>(1000, "ACT_TreeInterfaceGet"),
    Row<&ACT_NodeInterfaceGet>(1001, "ACT_NodeInterfaceGet"),
};
static_assert(sizeof(kActRows) / sizeof(kActRows[0]) == 115);

}  // namespace

void ACT_RegisterLibrary(uint32_t kind) { scriptargs::RegisterRows(kActRows, kind); }

}  // namespace anim
