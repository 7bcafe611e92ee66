// The ACT_ and State_ functions' interpreter wrappers and their
// registration.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "animation/actlibrary.h"
#include "animation/statelibrary.h"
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
  // Written by hand because the output is an array whose size depends on the script's memory,
  // which has to be worked out between popping the arguments and making the call. Both tables
  // below use it. For a state modifier the tree argument has no effect, but it is still popped, so
  // a script must pass it there as well. The receiver is taken before any argument, ahead of the
  // first exit.
  Modifier* receiver = SCR_TakeCurrentInstance();
  int64_t capacity = 0, node = 0, tree = 0;
  // Arguments come off the stack last first: the script passes tree, node, array and capacity, and
  // they are popped as capacity, array, node and tree. Any failed pop aborts the script run at
  // once, before ACT_NodeChildrenGet is called, so the array is still untouched at that point.
  if (!scriptargs::PopInt(&capacity)) return kAIExitAbort;
  void* array = AIStack::Pop(4);
  // The order inside this condition matters, since the tests run from left to right and each one
  // pops. Swapping the last two would silently exchange node and tree, as both are plain integers.
  // A null array stops the chain before either is popped.
  if (array == nullptr || !scriptargs::PopInt(&node) || !scriptargs::PopInt(&tree)) return kAIExitAbort;
  // A capacity of zero or less becomes 0 before the cast to unsigned; without that, -1 would turn
  // into 18446744073709551615 and ask for an enormous array. A positive capacity is only a
  // request, which ElementsWithin limits to the elements that fit. The 8 is the size of one
  // int64_t element and must agree with the pointer type used in the call below.
  const int64_t bounded =
      capacity <= 0 ? 0 : static_cast<int64_t>(scriptargs::ElementsWithin(array, 8, static_cast<uint64_t>(capacity)));
  // The native function takes tree before node, the reverse of the order in which they were
  // popped. It gets the bounded capacity and never the script's own figure.
  const int64_t written = ACT_NodeChildrenGet(receiver, tree, node, static_cast<int64_t*>(array), bounded);
  // The result is pushed after the array has been filled. Only if that push works does the
  // interpreter move on from this instruction; otherwise the run ends with the abort code.
  return scriptargs::PushInt(written) ? AINext(instruction, 1) : kAIExitAbort;
}

using ActRow = scriptargs::LibraryRow;
using scriptargs::LibRow;

// Each row ties a function number and a script name to a native function. The numbers are not in
// ascending order (801 is followed by 200), so read them off the row and not from its position.
// Two functions appear twice: ACT_CurSignalIdIdGet as 245 and 258, which works because it handles
// both id and sound payloads, and ACT_NodeMBMoveGet as 723 and 743. A change to either one affects
// both script names. Row 720 is spelled out field by field so that it can name ActRunChildren as
// its wrapper.
const ActRow kActRows[] = {
    // Kits and actions.
    LibRow<&ACT_KitMergeAll>(70, "ACT_KitMergeAll"),
    LibRow<&ACT_KitMergeAllByRank>(71, "ACT_KitMergeAllByRank"),
    LibRow<&ACT_KitMerge>(72, "ACT_KitMerge"),
    LibRow<&ACT_HasKit>(104, "ACT_HasKit"),
    LibRow<&ACT_ActionCustomBitGet>(105, "ACT_ActionCustomBitGet"),
    LibRow<&ACT_ActionCustomBitTest>(106, "ACT_ActionCustomBitTest"),
    LibRow<&ACT_ActionKeyGet>(109, "ACT_ActionKeyGet"),
    LibRow<&ACT_DefaultTransitionSet>(110, "ACT_DefaultTransitionSet"),
    LibRow<&ACT_ActionFreqMultiplyGet>(114, "ACT_ActionFreqMultiplyGet"),
    LibRow<&ACT_ActionFramesNbGet>(120, "ACT_ActionFramesNbGet"),
    LibRow<&ACT_ActionItemsNbGet>(121, "ACT_ActionItemsNbGet"),
    LibRow<&ACT_ActionDurationGet>(122, "ACT_ActionDurationGet"),
    LibRow<&ACT_LoopItemGet>(123, "ACT_LoopItemGet"),
    LibRow<&ACT_ActionExists>(128, "ACT_ActionExists"),
    LibRow<&ACT_ItemSpeedGet>(129, "ACT_ItemSpeedGet"),
    LibRow<&ACT_ActionItemBonePosGet>(130, "ACT_ActionItemBonePosGet"),
    LibRow<&ACT_MBFinalPosGet>(502, "ACT_MBFinalPosGet"),
    LibRow<&ACT_MBSpeedGet>(503, "ACT_MBSpeedGet"),
    LibRow<&ACT_DataCreate>(800, "ACT_DataCreate"),
    LibRow<&ACT_DataTreeGet>(801, "ACT_DataTreeGet"),
    // The current action.
    LibRow<&ACT_CurSet>(200, "ACT_CurSet"),
    LibRow<&ACT_CurGet>(201, "ACT_CurGet"),
    LibRow<&ACT_ItemCurGet>(202, "ACT_ItemCurGet"),
    LibRow<&ACT_CurDurationGet>(203, "ACT_CurDurationGet"),
    LibRow<&ACT_CurPlaySpeedSet>(217, "ACT_CurPlaySpeedSet"),
    LibRow<&ACT_CurPlaySpeedGet>(218, "ACT_CurPlaySpeedGet"),
    LibRow<&ACT_CurFinished>(219, "ACT_CurFinished"),
    LibRow<&ACT_CurHasSignal>(222, "ACT_CurHasSignal"),
    LibRow<&ACT_ItemCurDurationGet>(223, "ACT_ItemCurDurationGet"),
    LibRow<&ACT_ItemCurTimeGet>(225, "ACT_ItemCurTimeGet"),
    LibRow<&ACT_ItemCurTimeRatioSet>(226, "ACT_ItemCurTimeRatioSet"),
    LibRow<&ACT_ItemCurTimeRatioGet>(227, "ACT_ItemCurTimeRatioGet"),
    LibRow<&ACT_ItemCurCustomBitGet>(230, "ACT_ItemCurCustomBitGet"),
    LibRow<&ACT_ItemCurFramesNbGet>(231, "ACT_ItemCurFramesNbGet"),
    LibRow<&ACT_CurMorphIsFlashed>(234, "ACT_CurMorphIsFlashed"),
    LibRow<&ACT_CurMBMoveGet>(235, "ACT_CurMBMoveGet"),
    LibRow<&ACT_CurMBRotGet>(236, "ACT_CurMBRotGet"),
    LibRow<&ACT_CurIsBlending>(256, "ACT_CurIsBlending"),
    LibRow<&ACT_CurActionNodeSet>(703, "ACT_CurActionNodeSet"),
    // Signals.
    LibRow<&ACT_CurNumSignalsGet>(244, "ACT_CurNumSignalsGet"),
    LibRow<&ACT_CurSignalIdIdGet>(245, "ACT_CurSignalIdIdGet"),
    LibRow<&ACT_CurSignalTypeGet>(246, "ACT_CurSignalTypeGet"),
    LibRow<&ACT_CurSignalWeightGet>(247, "ACT_CurSignalWeightGet"),
    LibRow<&ACT_CurSignalTimeGet>(248, "ACT_CurSignalTimeGet"),
    LibRow<&ACT_CurSignalLengthGet>(249, "ACT_CurSignalLengthGet"),
    LibRow<&ACT_CurSignalFlagsGet>(250, "ACT_CurSignalFlagsGet"),
    LibRow<&ACT_CurSignalApply>(251, "ACT_CurSignalApply"),
    LibRow<&ACT_CurSignalInvokingActionGet>(252, "ACT_CurSignalInvokingActionGet"),
    LibRow<&ACT_CurSignalAnimHandleGet>(253, "ACT_CurSignalAnimHandleGet"),
    LibRow<&ACT_CurSignalCurTimeGet>(254, "ACT_CurSignalCurTimeGet"),
    LibRow<&ACT_CurSignalSoundIdGet>(255, "ACT_CurSignalSoundIdGet"),
    LibRow<&ACT_CurSignalSoundIsStopOnOut>(257, "ACT_CurSignalSoundIsStopOnOut"),
    LibRow<&ACT_CurSignalIdIdGet>(258, "ACT_CurSignalSoundModifierRankGet"),
    LibRow<&ACT_CurSignalSoundChannelGet>(259, "ACT_CurSignalSoundChannelGet"),
    LibRow<&ACT_CurSignalSoundBankGet>(260, "ACT_CurSignalSoundBankGet"),
    // Morphs.
    LibRow<&ACT_FlashMorph>(75, "ACT_FlashMorph"),
    LibRow<&ACT_MorphReset>(600, "ACT_MorphReset"),
    LibRow<&ACT_MorphExpressionAdd>(601, "ACT_MorphExpressionAdd"),
    LibRow<&ACT_MorphExpressionBlendSet>(602, "ACT_MorphExpressionBlendSet"),
    LibRow<&ACT_MorphFinished>(603, "ACT_MorphFinished"),
    LibRow<&ACT_MorphDurationGet>(604, "ACT_MorphDurationGet"),
    LibRow<&ACT_MorphPlaySpeedSet>(605, "ACT_MorphPlaySpeedSet"),
    LibRow<&ACT_MorphPlaySpeedGet>(606, "ACT_MorphPlaySpeedGet"),
    LibRow<&ACT_MorphTimeRatioSet>(607, "ACT_MorphTimeRatioSet"),
    LibRow<&ACT_MorphForceBlend>(608, "ACT_MorphForceBlend"),
    LibRow<&ACT_MorphAIExprFactorGet>(609, "ACT_MorphAIExprFactorGet"),
    LibRow<&ACT_MorphAnimExprFactorGet>(610, "ACT_MorphAnimExprFactorGet"),
    // Trees and nodes.
    LibRow<&ACT_TreeClear>(700, "ACT_TreeClear"),
    LibRow<&ACT_TreeGet>(702, "ACT_TreeGet"),
    LibRow<&ACT_NodeAdd>(710, "ACT_NodeAdd"),
    LibRow<&ACT_NodeDelete>(711, "ACT_NodeDelete"),
    LibRow<&ACT_NodeIdSet>(712, "ACT_NodeIdSet"),
    LibRow<&ACT_NodeByIdGet>(713, "ACT_NodeByIdGet"),
    LibRow<&ACT_NodeFlagsSet>(714, "ACT_NodeFlagsSet"),
    LibRow<&ACT_NodeFlagsGet>(715, "ACT_NodeFlagsGet"),
    LibRow<&ACT_NodeRatioSet>(716, "ACT_NodeRatioSet"),
    LibRow<&ACT_NodeRatioGet>(717, "ACT_NodeRatioGet"),
    LibRow<&ACT_NodeRatioAdd>(718, "ACT_NodeRatioAdd"),
    {720, "ACT_NodeChildrenGet", reinterpret_cast<void*>(&ACT_NodeChildrenGet), &ActRunChildren},
    LibRow<&ACT_NodeVarBind>(721, "ACT_NodeVarBind"),
    LibRow<&ACT_NodeVarUnbind>(722, "ACT_NodeVarUnbind"),
    LibRow<&ACT_NodeMBMoveGet>(723, "ACT_NodeMBMoveGet"),
    LibRow<&ACT_NodeMBRotGet>(724, "ACT_NodeMBRotGet"),
    LibRow<&ACT_NodeActionSet>(740, "ACT_NodeActionSet"),
    LibRow<&ACT_NodeActionGet>(741, "ACT_NodeActionGet"),
    LibRow<&ACT_NodeActionNextSet>(742, "ACT_NodeActionNextSet"),
    LibRow<&ACT_NodeMBMoveGet>(743, "ACT_NodeActionMBMoveGet"),
    LibRow<&ACT_NodeActionSpeedSet>(744, "ACT_NodeActionSpeedSet"),
    LibRow<&ACT_NodeActionIsFinished>(745, "ACT_NodeActionIsFinished"),
    LibRow<&ACT_NodeActionIsTransition>(746, "ACT_NodeActionIsTransition"),
    LibRow<&ACT_NodeActionNextGet>(747, "ACT_NodeActionNextGet"),
    LibRow<&ACT_NodeActionBlendTotalTimeGet>(749, "ACT_NodeActionBlendTotalTimeGet"),
    LibRow<&ACT_NodeMixWeightSet>(760, "ACT_NodeMixWeightSet"),
    LibRow<&ACT_NodeMixWeightGet>(761, "ACT_NodeMixWeightGet"),
    LibRow<&ACT_NodeMixLeadSet>(762, "ACT_NodeMixLeadSet"),
    LibRow<&ACT_NodeMixModeSet>(763, "ACT_NodeMixModeSet"),
    LibRow<&ACT_NodeMixAllWeightsClear>(764, "ACT_NodeMixAllWeightsClear"),
    LibRow<&ACT_NodeMixNbChildrenGet>(765, "ACT_NodeMixNbChildrenGet"),
    LibRow<&ACT_NodeAnimSet>(770, "ACT_NodeAnimSet"),
    LibRow<&ACT_NodeAnimPlaySpeedSet>(771, "ACT_NodeAnimPlaySpeedSet"),
    LibRow<&ACT_NodeIsAnim>(772, "ACT_NodeIsAnim"),
    LibRow<&ACT_NodeSpeedMixSpeedSet>(780, "ACT_NodeSpeedMixSpeedSet"),
    LibRow<&ACT_NodeLayerWeightSet>(785, "ACT_NodeLayerWeightSet"),
    LibRow<&ACT_NodeLayerModeSet>(786, "ACT_NodeLayerModeSet"),
    // Tree variables.
    LibRow<&ACT_TreeVarAdd>(790, "ACT_TreeVarAdd"),
    LibRow<&ACT_TreeVarTypeGet>(791, "ACT_TreeVarTypeGet"),
    LibRow<&ACT_TreeVarIntGet>(792, "ACT_TreeVarIntGet"),
    // The float getter pushes the same four bytes as the int getter.
    LibRow<&ACT_TreeVarFloatGet>(793, "ACT_TreeVarFloatGet"),
    LibRow<&ACT_TreeVarVectorGet>(794, "ACT_TreeVarVectorGet"),
    LibRow<&ACT_TreeVarIntSet>(795, "ACT_TreeVarIntSet"),
    LibRow<&ACT_TreeVarFloatSet>(796, "ACT_TreeVarFloatSet"),
    LibRow<&ACT_TreeVarVectorSet>(797, "ACT_TreeVarVectorSet"),
    LibRow<&ACT_TreeVarExists>(798, "ACT_TreeVarExists"),
    // Interfaces for native libraries.
    LibRow<&ACT_TreeInterfaceGet>(1000, "ACT_TreeInterfaceGet"),
    LibRow<&ACT_NodeInterfaceGet>(1001, "ACT_NodeInterfaceGet"),
};
// Stops the build when a row is added or dropped without this number being changed too. It counts
// rows only: a wrong number, a wrong name or one row put in place of another still passes, so
// those need checking by eye.
static_assert(sizeof(kActRows) / sizeof(kActRows[0]) == 115);

// The state library: its own functions and the ACT_ functions it shares,
// which act on the state modifier's own tree.
const ActRow kStateRows[] = {
    // Tree and kits.
    LibRow<&State_AddStateKit>(0x1, "State_AddStateKit"),
    LibRow<&ACT_TreeClear>(0x2bc, "State_TreeClear"),
    LibRow<&ACT_TreeGet>(0x2be, "State_TreeGet"),
    LibRow<&State_DataCreate>(0x320, "State_DataCreate"),
    LibRow<&State_DataTreeGet>(0x321, "State_DataTreeGet"),
    // Nodes.
    LibRow<&State_NodeAdd>(0x2c6, "State_NodeAdd"),
    LibRow<&ACT_NodeDelete>(0x2c7, "State_NodeDelete"),
    LibRow<&ACT_NodeIdSet>(0x2c8, "State_NodeIdSet"),
    LibRow<&ACT_NodeByIdGet>(0x2c9, "State_NodeByIdGet"),
    {0x2d0, "State_NodeChildrenGet", reinterpret_cast<void*>(&ACT_NodeChildrenGet), &ActRunChildren},
    LibRow<&ACT_NodeFlagsSet>(0x2ca, "State_NodeFlagsSet"),
    LibRow<&ACT_NodeFlagsGet>(0x2cb, "State_NodeFlagsGet"),
    LibRow<&ACT_NodeRatioSet>(0x2cc, "State_NodeRatioSet"),
    LibRow<&ACT_NodeRatioGet>(0x2cd, "State_NodeRatioGet"),
    LibRow<&ACT_NodeRatioAdd>(0x2ce, "State_NodeRatioAdd"),
    LibRow<&ACT_NodeVarBind>(0x2d1, "State_NodeVarBind"),
    LibRow<&ACT_NodeVarUnbind>(0x2d2, "State_NodeVarUnbind"),
    LibRow<&ACT_NodeMBMoveGet>(0x2d3, "State_NodeMBMoveGet"),
    LibRow<&ACT_NodeMBRotGet>(0x2d4, "State_NodeMBRotGet"),
    // Action nodes.
    LibRow<&State_NodeActionSet>(0x2e4, "State_NodeActionSet"),
    LibRow<&State_NodeActionGet>(0x2e5, "State_NodeActionGet"),
    LibRow<&ACT_NodeActionNextSet>(0x2e6, "State_NodeActionNextSet"),
    LibRow<&ACT_NodeMBMoveGet>(0x2e7, "State_NodeActionMBMoveGet"),
    LibRow<&ACT_NodeActionSpeedSet>(0x2e8, "State_NodeActionSpeedSet"),
    // Mix nodes.
    LibRow<&ACT_NodeMixWeightSet>(0x2f8, "State_NodeMixWeightSet"),
    LibRow<&ACT_NodeMixWeightGet>(0x2f9, "State_NodeMixWeightGet"),
    LibRow<&ACT_NodeMixLeadSet>(0x2fa, "State_NodeMixLeadSet"),
    LibRow<&ACT_NodeMixModeSet>(0x2fb, "State_NodeMixModeSet"),
    LibRow<&ACT_NodeMixAllWeightsClear>(0x2fc, "State_NodeMixAllWeightsClear"),
    // Animation, speed-mix and state nodes.
    LibRow<&ACT_NodeAnimSet>(0x302, "State_NodeAnimSet"),
    LibRow<&ACT_NodeAnimPlaySpeedSet>(0x303, "State_NodeAnimPlaySpeedSet"),
    LibRow<&ACT_NodeSpeedMixSpeedSet>(0x30c, "State_NodeSpeedMixSpeedSet"),
    LibRow<&State_NodeStateSet>(0x32a, "State_NodeStateSet"),
    LibRow<&State_NodeStateGet>(0x32b, "State_NodeStateGet"),
    // Tree variables.
    LibRow<&ACT_TreeVarAdd>(0x316, "State_TreeVarAdd"),
    LibRow<&ACT_TreeVarTypeGet>(0x317, "State_TreeVarTypeGet"),
    LibRow<&ACT_TreeVarIntGet>(0x318, "State_TreeVarIntGet"),
    LibRow<&ACT_TreeVarFloatGet>(0x319, "State_TreeVarFloatGet"),
    LibRow<&ACT_TreeVarVectorGet>(0x31a, "State_TreeVarVectorGet"),
    LibRow<&ACT_TreeVarIntSet>(0x31b, "State_TreeVarIntSet"),
    LibRow<&ACT_TreeVarFloatSet>(0x31c, "State_TreeVarFloatSet"),
    LibRow<&ACT_TreeVarVectorSet>(0x31d, "State_TreeVarVectorSet"),
};
// Guards the row count as the check above does for its table. The numbers here are in hexadecimal,
// and each ACT_ function in this table keeps the number it has in kActRows: 0x2bc is 700,
// ACT_TreeClear, and 0x2d0 is 720, the children getter. The State_ versions of NodeAdd,
// NodeActionSet, NodeActionGet, DataCreate and DataTreeGet likewise sit on their ACT_
// counterparts' numbers. Only 0x1, 0x32a and 0x32b have no partner there. A shared function that
// is renumbered in one table should be renumbered in the other to keep this match.
static_assert(sizeof(kStateRows) / sizeof(kStateRows[0]) == 42);

}  // namespace

// Hands the whole table over together with the caller's kind. The rows are constant and have
// static storage, so their names and function pointers stay valid for the life of the program.
void ACT_RegisterLibrary(uint32_t kind) { scriptargs::RegisterRows(kActRows, kind); }

// Most numbers here also occur in kActRows, sometimes with a different function behind them: 710
// is ACT_NodeAdd there and State_NodeAdd here. The two libraries are therefore kept as separate
// tables, each registered with the kind its caller gives.
void State_RegisterLibrary(uint32_t kind) { scriptargs::RegisterRows(kStateRows, kind); }

}  // namespace anim
