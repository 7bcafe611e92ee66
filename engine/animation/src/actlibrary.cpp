// The ACT_ functions on kits, actions, the current action node, signals
// and morphs.
#include "animation/actlibrary.h"

#include <algorithm>

#include "actlibraryinternal.h"
#include "animation/signalpayload.h"
#include "animation/signals.h"
#include "kernel/big/key.h"
#include "kernel/time/timer.h"
#include "world/gao.h"

namespace anim {

using actlib::CurrentNode;
using actlib::NodeArg;
using actlib::Receiver;

namespace {

// Checks the slot range on the full 64-bit number before it is narrowed; otherwise 4294967296
// would become 0 and name action 0. A receiver of another kind, an index outside the slots and an
// empty slot all end as null, which callers turn into their own default.
const Action* ActionOf(Modifier* m, int64_t a) {
  Modifier_ACT* act = Receiver(m);
  return act && a >= 0 && a < static_cast<int64_t>(kActionSlotCount) ? act->GetAction(static_cast<uint32_t>(a))
                                                                       : nullptr;
}

// The item must lie below both the action's own itemCount and kMaxActionItems. The result points
// into the action's items array, so it is borrowed and holds only as long as that action does.
const ActionItem* ItemOf(Modifier* m, int64_t a, int64_t i) {
  const Action* action = ActionOf(m, a);
  return action && i >= 0 && i < action->itemCount && i < static_cast<int64_t>(kMaxActionItems) ? &action->items[i]
                                                                                                 : nullptr;
}

// The node playing the current item: the action node's child at the item,
// followed down cross-fades by their targets.
ActionTreeNode* CurrentItemNode(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  // Child 0 of a cross-fade is its target. Fades can be nested, so the walk repeats until it meets
  // another kind of node, and a fade without children ends it with null.
  ActionTreeNode* node = n ? n->GetCurrentChild() : nullptr;
  while (node && node->GetKind() == kNodeTransition) node = node->GetChildren().empty() ? nullptr : node->GetChildren()[0];
  return node;
}

const ActionItem* CurrentItem(Modifier* m) {
  // The cast gives null both for no node and for a node that is not an ItemNode, so the item
  // getters fall back to 0 in either case.
  auto* item = dynamic_cast<ItemNode*>(CurrentItemNode(m));
  return item ? item->GetItem() : nullptr;
}

// Finds the n-th instance listed under a key. The key is cut to 32 bits, so -1 looks up
// 0xFFFFFFFF. The sign of n is tested before the unsigned comparison.
const SignalInstance* SignalAt(Modifier* m, int64_t key, int64_t n) {
  Modifier_ACT* act = Receiver(m);
  const SignalTable::Entry* entry = act ? act->GetSignalTable().Find(static_cast<uint32_t>(key)) : nullptr;
  if (!entry || n < 0 || static_cast<uint64_t>(n) >= entry->m_Instances.size()) return nullptr;
  return entry->m_Instances[static_cast<size_t>(n)];
}

const SoundSignalPayload* SoundPayloadAt(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  // The payload's runtime type decides, not the signal's m_Type. A signal with no payload or
  // another payload gives null, and the sound getters then answer 0.
  return s ? dynamic_cast<const SoundSignalPayload*>(s->m_Definition.GetPayload()) : nullptr;
}

mth::Vector3 ZeroVector() { return {0.0f, 0.0f, 0.0f}; }

}  // namespace

// ---- kits and actions ----

void ACT_KitMergeAll(Modifier* m, Modifier* source, int64_t mergeFlags) {
  // Both ends of the slot range are inclusive, hence the count minus one.
  ACT_KitMerge(m, source, mergeFlags, 0, kActionSlotCount - 1);
}

void ACT_KitMergeAllByRank(Modifier* m, Gao* object, int64_t rank, int64_t mergeFlags) {
  // A negative rank has to stop here, since the cast below would turn -1 into 4294967295.
  if (!object || rank < 0) return;
  ACT_KitMergeAll(m, object->GetModifier(Modifier_ACT::kKind, static_cast<uint32_t>(rank)), mergeFlags);
}

void ACT_KitMerge(Modifier* m, Modifier* source, int64_t mergeFlags, int64_t first, int64_t last) {
  Modifier_ACT* act = Receiver(m);
  Modifier_ACT* from = Receiver(source);
  // An inverted range, or one that ends before slot 0, merges nothing. What remains is clamped in
  // 64 bits before narrowing: first -5 with last 3 merges slots 0 to 3.
  if (!act || !from || last < 0 || first > last) return;
  const auto top = static_cast<uint32_t>(std::min<int64_t>(last, kActionSlotCount - 1));
  act->MergeKit(from, static_cast<uint32_t>(mergeFlags), static_cast<uint32_t>(std::max<int64_t>(first, 0)), top);
}

int64_t ACT_HasKit(Modifier* m) {
  Modifier_ACT* act = Receiver(m);
  return act && act->GetKit() ? 1 : 0;
}

int64_t ACT_ActionCustomBitGet(Modifier* m, int64_t a, int64_t i) {
  const ActionItem* item = ItemOf(m, a, i);
  return item ? item->customBits : 0;
}

int64_t ACT_ActionCustomBitTest(Modifier* m, int64_t a, int64_t i, int64_t mask) {
  // Returns the masked bits themselves, not 0 or 1: custom bits 6 with mask 4 give 4. A missing
  // item has no bits, so every test on it gives 0.
  return ACT_ActionCustomBitGet(m, a, i) & mask;
}

// The answer is the invalid key whatever the receiver, action or item, widened through a signed
// 32-bit value.
int64_t ACT_ActionKeyGet(Modifier*, int64_t, int64_t) { return static_cast<int32_t>(big::InvalidKey); }

void ACT_DefaultTransitionSet(Modifier* m, int64_t blendFrames, int64_t transitionFlags) {
  Modifier_ACT* act = Receiver(m);
  if (!act) return;
  // Works on a copy of the current default and writes it back, so fields other than these two keep
  // their values. Both numbers are stored in one byte each, which limits them to 0 to 255.
  ActionTransition transition = act->GetDefaultTransition();
  transition.blendFrames = static_cast<uint8_t>(blendFrames);
  transition.transitionFlags = static_cast<uint8_t>(transitionFlags);
  act->SetDefaultTransition(transition);
}

float ACT_ActionFreqMultiplyGet(Modifier* m, int64_t a, int64_t i) {
  const ActionItem* item = ItemOf(m, a, i);
  return item ? item->frequencyMultiplier : 0.0f;
}

int64_t ACT_ActionFramesNbGet(Modifier* m, int64_t a, int64_t i) {
  const ActionItem* item = ItemOf(m, a, i);
  return item ? item->GetFrameCount() : 0;
}

int64_t ACT_ActionItemsNbGet(Modifier* m, int64_t a) {
  const Action* action = ActionOf(m, a);
  return action ? action->itemCount : 0;
}

float ACT_ActionDurationGet(Modifier* m, int64_t a, int64_t i) {
  // Item -1 asks for the whole action. It must be caught before ItemOf, which refuses negative
  // items and would lead to 0.
  if (i == -1) {
    const Action* action = ActionOf(m, a);
    return action ? action->GetDuration() : 0.0f;
  }
  const ActionItem* item = ItemOf(m, a, i);
  return item ? item->GetDuration() : 0.0f;
}

int64_t ACT_LoopItemGet(Modifier* m, int64_t a) {
  const Action* action = ActionOf(m, a);
  // A missing action is treated like one without a loop item, so a script sees -1 for both.
  const uint8_t loop = action ? action->GetLoopItem() : kNoItem;
  return loop == kNoItem ? -1 : loop;
}

int64_t ACT_ActionExists(Modifier* m, int64_t a) { return ActionOf(m, a) ? 1 : 0; }

float ACT_ItemSpeedGet(Modifier* m, int64_t a, int64_t i) {
  const ActionItem* item = ItemOf(m, a, i);
  // Scales the track speed by the item's frequency multiplier, so 2.0 with a multiplier of 1.5
  // gives 3.0. ACT_MBSpeedGet returns the same track speed unscaled.
  return item ? item->GetTrackSpeed() * item->frequencyMultiplier : 0.0f;
}

int64_t ACT_ActionItemBonePosGet(Modifier* m, int64_t a, int64_t i, float t, int64_t channel, mth::Matrix44* out) {
  const ActionItem* item = ItemOf(m, a, i);
  if (!item || !item->animation || !out) return 0;
  float start, end;
  // The time t counts from the start of the item's range, not of the animation: a range starting
  // at 0.5 with t 0.25 samples at 0.75. The end is fetched only because GetRange fills both.
  item->GetRange(&start, &end);
  // Receiver(m) needs no null test here, because ItemOf found an item only through a valid
  // receiver.
  return Receiver(m)->SampleItemChannel(*item, start + t, static_cast<uint32_t>(channel), out) ? 1 : 0;
}

void ACT_MBFinalPosGet(Modifier* m, int64_t a, int64_t i, mth::Vector3* out) {
  // The output is written in both cases, so a missing item overwrites what the script held there
  // with zeros.
  const ActionItem* item = ItemOf(m, a, i);
  *out = item ? Receiver(m)->GetItemFinalPosition(*item) : ZeroVector();
}

float ACT_MBSpeedGet(Modifier* m, int64_t a, int64_t i) {
  const ActionItem* item = ItemOf(m, a, i);
  return item ? item->GetTrackSpeed() : 0.0f;
}

void ACT_DataCreate(Modifier* m, int64_t a, int64_t itemCount) {
  Modifier_ACT* act = Receiver(m);
  if (!act || a < 0 || a >= static_cast<int64_t>(kActionSlotCount)) return;
  // The count is held between -1 and kMaxActionItems. -1 is let through to CreateAction as a value
  // of its own, and anything lower becomes -1 too.
  act->CreateAction(static_cast<int32_t>(a), static_cast<int32_t>(std::clamp<int64_t>(itemCount, -1, kMaxActionItems)));
}

int64_t ACT_DataTreeGet(Modifier* m, int64_t a, int64_t i) {
  Modifier_ACT* act = Receiver(m);
  if (!act || !act->GetKit()) return -1;
  // The handle is built from the two indices alone; the kit is only asked whether it exists. A
  // handle with its top bit set reaches the script as a negative number.
  return static_cast<int32_t>(Modifier_ACT::DataTreeHandle(static_cast<uint32_t>(a), static_cast<uint32_t>(i)));
}

// ---- the current action node ----

void ACT_CurSet(Modifier* m, int64_t a, int64_t flags) {
  ActionNode* n = CurrentNode(Receiver(m));
  // Only the slot range is tested here, not whether the kit holds an action in that slot.
  if (n && a >= 0 && a < static_cast<int64_t>(kActionSlotCount))
    n->SetAction(static_cast<uint32_t>(a), static_cast<uint32_t>(flags));
}

int64_t ACT_CurGet(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  // The internal marker for no action becomes -1, the same answer as for no current node.
  return n && n->GetActionIndex() != kNoAction ? n->GetActionIndex() : -1;
}

int64_t ACT_ItemCurGet(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  return n && n->GetCurrentItem() != kNoItem ? n->GetCurrentItem() : -1;
}

float ACT_CurDurationGet(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  return n && n->GetAction() ? n->GetAction()->GetDuration() : 0.0f;
}

void ACT_CurPlaySpeedSet(Modifier* m, float speed) {
  if (ActionNode* n = CurrentNode(Receiver(m))) n->SetSpeed(speed);
}

float ACT_CurPlaySpeedGet(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  return n ? n->GetSpeed() : 0.0f;
}

int64_t ACT_CurFinished(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  // Without a current node this is 0, so a missing node reads as not finished.
  return n ? n->IsFinished() : 0;
}

int64_t ACT_CurHasSignal(Modifier* m, int64_t key, int64_t id) {
  Modifier_ACT* act = Receiver(m);
  const SignalTable::Entry* entry = act ? act->GetSignalTable().Find(static_cast<uint32_t>(key)) : nullptr;
  if (!entry) return 0;
  for (const SignalInstance* s : entry->m_Instances) {
    // Only signals of type 0 are compared by id; others under the same key are passed over.
    if (s->m_Definition.m_Type != 0) continue;
    const auto* payload = dynamic_cast<const IdSignalPayload*>(s->m_Definition.GetPayload());
    // The script's id is cut to its low 16 bits before the comparison, so 65541 matches a payload
    // id of 5.
    if (payload && payload->mu32_Id == (static_cast<uint32_t>(id) & 0xFFFF)) return 1;
  }
  return 0;
}

float ACT_ItemCurDurationGet(Modifier* m) {
  const ActionItem* item = CurrentItem(m);
  return item ? item->GetDuration() : 0.0f;
}

float ACT_ItemCurTimeGet(Modifier* m) {
  ActionTreeNode* node = CurrentItemNode(m);
  const float time = node ? node->GetTime() : 0.0f;
  // A node time of exactly -1 is reported as 0, the same as when there is no node.
  return time == -1.0f ? 0.0f : time;
}

void ACT_ItemCurTimeRatioSet(Modifier* m, float ratio, int64_t) {
  // The ratio goes to the action node, not to the item's node that ACT_ItemCurTimeGet reads, and
  // the last argument is ignored.
  if (ActionNode* n = CurrentNode(Receiver(m))) n->SetRatio(ratio);
}

float ACT_ItemCurTimeRatioGet(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  return n ? n->GetRatio() : 0.0f;
}

int64_t ACT_ItemCurCustomBitGet(Modifier* m) {
  const ActionItem* item = CurrentItem(m);
  return item ? item->customBits : 0;
}

int64_t ACT_ItemCurFramesNbGet(Modifier* m) {
  const ActionItem* item = CurrentItem(m);
  return item ? item->GetFrameCount() : 0;
}

int64_t ACT_CurMorphIsFlashed(Modifier* m) {
  Modifier_ACT* act = Receiver(m);
  // Returns the flag's own bit, so scripts should compare with 0 and not with 1.
  return act ? (act->GetStateFlags() & Modifier_ACT::kMorphFlashed) : 0;
}

void ACT_CurMBMoveGet(Modifier* m, mth::Vector3* out) {
  // Takes row 3 of the action node's motion matrix; ACT_CurMBRotGet takes row 1 of the same
  // matrix.
  ActionNode* n = CurrentNode(Receiver(m));
  *out = n ? n->GetMotion().GetRow3(3) : ZeroVector();
}

void ACT_CurMBRotGet(Modifier* m, mth::Vector3* out) {
  ActionNode* n = CurrentNode(Receiver(m));
  *out = n ? n->GetMotion().GetRow3(1) : ZeroVector();
}

int64_t ACT_CurIsBlending(Modifier* m) {
  ActionNode* n = CurrentNode(Receiver(m));
  // Looks only at the action node's direct parent. Cross-fades between items lie below the action
  // node and do not count.
  return n && n->GetParent() && n->GetParent()->GetKind() == kNodeTransition ? 1 : 0;
}

void ACT_CurActionNodeSet(Modifier* m, int64_t node) {
  Modifier_ACT* act = Receiver(m);
  if (!act) return;
  // 0 and -1 clear the current node on purpose. They are handled apart from other words because
  // NodeArg gives null for them as well, and an unknown word must leave the current node as it is.
  if (node == 0 || node == -1) {
    act->SetCurrentActionNode(nullptr);
  } else if (ActionTreeNode* n = NodeArg(node)) {
    // A node of any kind is accepted, but CurrentNode answers only for an ActionNode, so after
    // another kind is set the ACT_Cur functions on the node return their defaults.
    act->SetCurrentActionNode(n);
  }
}

// ---- signals ----

int64_t ACT_CurNumSignalsGet(Modifier* m, int64_t key) {
  Modifier_ACT* act = Receiver(m);
  const SignalTable::Entry* entry = act ? act->GetSignalTable().Find(static_cast<uint32_t>(key)) : nullptr;
  // Valid n for the signal getters run from 0 to this count minus one.
  return entry ? static_cast<int64_t>(entry->m_Instances.size()) : 0;
}

// The payload's first word: an id payload's id, a sound payload's
// modifier rank.
int64_t ACT_CurSignalIdIdGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  const SignalPayload* payload = s ? s->m_Definition.GetPayload() : nullptr;
  if (const auto* id = dynamic_cast<const IdSignalPayload*>(payload)) return static_cast<int32_t>(id->mu32_Id);
  if (const auto* sound = dynamic_cast<const SoundSignalPayload*>(payload))
    return static_cast<int32_t>(sound->mu32_ModifierRank);
  return 0;
}

int64_t ACT_CurSignalTypeGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  // 0 is also a real type, so a script can tell a missing signal apart only by checking n against
  // ACT_CurNumSignalsGet.
  return s ? s->m_Definition.m_Type : 0;
}

float ACT_CurSignalWeightGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_Weight : 0.0f;
}

float ACT_CurSignalTimeGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_Definition.m_Time : 0.0f;
}

float ACT_CurSignalLengthGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_Definition.m_Length : 0.0f;
}

int64_t ACT_CurSignalFlagsGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? static_cast<int32_t>(s->m_State) : 0;
}

void ACT_CurSignalApply(Modifier* m, int64_t key, int64_t n) {
  // Applies the instance again with the state and owner it already stores.
  if (const SignalInstance* s = SignalAt(m, key, n)) s->Apply(s->m_State, s->m_pOwner);
}

int64_t ACT_CurSignalInvokingActionGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_InvokingAction : 0;
}

int64_t ACT_CurSignalAnimHandleGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_AnimHandle : 0;
}

float ACT_CurSignalCurTimeGet(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  return s ? s->m_CurrentTime : 0.0f;
}

int64_t ACT_CurSignalSoundIdGet(Modifier* m, int64_t key, int64_t n) {
  const SoundSignalPayload* p = SoundPayloadAt(m, key, n);
  return p ? static_cast<int32_t>(p->mu32_SoundId) : 0;
}

int64_t ACT_CurSignalSoundIsStopOnOut(Modifier* m, int64_t key, int64_t n) {
  const SignalInstance* s = SignalAt(m, key, n);
  // Reads bit 1 of the definition's flags: flags 6 give 1, flags 5 give 0. The payload is not
  // looked at, so signals without a sound answer too.
  return s ? (s->m_Definition.m_SignalFlags >> 1) & 1 : 0;
}

int64_t ACT_CurSignalSoundChannelGet(Modifier* m, int64_t key, int64_t n) {
  const SoundSignalPayload* p = SoundPayloadAt(m, key, n);
  return p ? static_cast<int32_t>(p->mu32_Channel) : 0;
}

int64_t ACT_CurSignalSoundBankGet(Modifier* m, int64_t key, int64_t n) {
  const SoundSignalPayload* p = SoundPayloadAt(m, key, n);
  return p ? static_cast<int32_t>(p->mu32_Bank) : 0;
}

// ---- morphs ----

void ACT_FlashMorph(Modifier* m) {
  if (Modifier_ACT* act = Receiver(m)) act->FlashMorph();
}

void ACT_MorphReset(Modifier* m) {
  // The script functions change only kScriptSet; kAnimationSet is just read, by
  // ACT_MorphAnimExprFactorGet.
  if (Modifier_ACT* act = Receiver(m)) act->GetMorph().Clear(MorphState::kScriptSet);
}

void ACT_MorphExpressionAdd(Modifier* m, int64_t id, float weight) {
  if (Modifier_ACT* act = Receiver(m)) act->GetMorph().AddExpression(MorphState::kScriptSet, static_cast<int32_t>(id), weight);
}

void ACT_MorphExpressionBlendSet(Modifier* m, int64_t frames) {
  if (Modifier_ACT* act = Receiver(m))
    act->GetMorph().SetBlendFrames(MorphState::kScriptSet, static_cast<uint32_t>(frames));
}

int64_t ACT_MorphFinished(Modifier* m) {
  Modifier_ACT* act = Receiver(m);
  return act && (act->GetMorphPlayback().playbackFlags & MorphPlayback::kFinished) ? 1 : 0;
}

float ACT_MorphDurationGet(Modifier* m, int64_t whole) {
  Modifier_ACT* act = Receiver(m);
  if (!act) return 0.0f;
  const MorphPlayback& p = act->GetMorphPlayback();
  // Nonzero asks for the whole morph action, zero for the item being played; either may be absent
  // and then counts as 0.
  if (whole != 0) return p.action ? p.action->GetDuration() : 0.0f;
  return p.item ? p.item->GetDuration() : 0.0f;
}

void ACT_MorphPlaySpeedSet(Modifier* m, float speed) {
  if (Modifier_ACT* act = Receiver(m)) act->GetMorphPlayback().playSpeed = speed;
}

float ACT_MorphPlaySpeedGet(Modifier* m) {
  Modifier_ACT* act = Receiver(m);
  return act ? act->GetMorphPlayback().playSpeed : 0.0f;
}

void ACT_MorphTimeRatioSet(Modifier* m, int64_t, int64_t keep) {
  Modifier_ACT* act = Receiver(m);
  if (!act) return;
  // The middle argument is ignored: the call holds the playback and then stamps it with the
  // current time.
  act->GetMorphPlayback().Hold(static_cast<uint32_t>(keep));
  act->GetMorphPlayback().stampedFrameTime = TIM_GetTime();
}

void ACT_MorphForceBlend(Modifier* m, int64_t on) {
  if (Modifier_ACT* act = Receiver(m)) act->GetMorphPlayback().ForceBlend(static_cast<uint32_t>(on));
}

float ACT_MorphAIExprFactorGet(Modifier* m, int64_t n) {
  Modifier_ACT* act = Receiver(m);
  // The range test comes before the narrowing, so 4294967296 gives 0.0 and does not read the
  // factor of expression 0.
  return act && n >= INT32_MIN && n <= INT32_MAX ? act->GetMorph().GetFactor(MorphState::kScriptSet, static_cast<int32_t>(n)) : 0.0f;
}

float ACT_MorphAnimExprFactorGet(Modifier* m, int64_t n) {
  Modifier_ACT* act = Receiver(m);
  return act && n >= INT32_MIN && n <= INT32_MAX ? act->GetMorph().GetFactor(MorphState::kAnimationSet, static_cast<int32_t>(n)) : 0.0f;
}

}  // namespace anim
