// The Actions modifier: loading, reset, the frame, kit merges and run-time
// actions.
#include "animation/modifier_act.h"

#include <algorithm>
#include <new>

#include "animation/actionnodes.h"
#include "animation/actlibrary.h"
#include "animation/animruntime.h"
#include "animation/idleplayer.h"
#include "animation/tracklistanimation.h"
#include "kernel/anim/animjobs.h"
#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/services/animation.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "script/modifier_skl.h"
#include "script/scriptword.h"
#include "world/gao.h"

namespace anim {

namespace {

class ActionsFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Modifier_ACT; }
};

// Working slots hold one preloader reference per action; actions made at
// run time belong to the kit alone.
void HoldSlotAction(Action* action) {
  if (action && !(action->actionFlags & kActionMadeAtRunTime))
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(action);
}

// Gives back the reference HoldSlotAction took. Both must test the same flag, or the reference
// counts drift apart.
void DropSlotAction(Action* action) {
  if (action && !(action->actionFlags & kActionMadeAtRunTime)) Action::Release(action);
}

}  // namespace

// Sets the same index again on nodes whose slot a merge has changed. Nodes with no action are left
// alone.
void MergedSlotsVisitor::VisitAction(ActionNode& node) {
  const uint16_t index = node.GetActionIndex();
  if (index != kNoAction && std::find(m_Slots.begin(), m_Slots.end(), index) != m_Slots.end())
    node.SetAction(index, 4);
}

Modifier_ACT::Modifier_ACT() {
  mu32_Kind = kKind;
  m_Tree.SetOwner(this);
  m_Tree.SetSignalTable(&m_Signals);
}

// The tree is cleared first because its nodes play actions that the slots and the kit keep alive.
Modifier_ACT::~Modifier_ACT() {
  m_Tree.Clear();
  ReleaseSlots();
  ReleaseResources();
}

ModifierKindFactory& Modifier_ACT::Factory() {
  static ActionsFactory factory;
  return factory;
}

// Each entry is nulled after its release, so a second call does nothing. Unregister followed by
// the destructor relies on this.
void Modifier_ACT::ReleaseSlots() {
  for (Action*& action : m_Actions) {
    DropSlotAction(action);
    action = nullptr;
  }
}

void Modifier_ACT::ReleaseResources() {
  if (m_pKit) ActionKit::Release(m_pKit);
  m_pKit = nullptr;
  if (m_pExtraData)
    if (ActionGraphInterface* graphs = g_pActionGraph.Get()) graphs->ReleaseActionGraph(m_pExtraData);
  m_pExtraData = nullptr;
}

// The extra key is stored only from version 1 on, so a version 0 record has 8 bytes here and later
// ones 12. Values go through locals, and the members change only once the last read succeeds.
bool Modifier_ACT::ReadFields(StreamReader& reader) {
  big::Key kit = big::InvalidKey, extra = big::InvalidKey;
  uint32_t rank = 0;
  if (reader.Read32(&kit, "kit") != 4) return false;
  if (mu16_Version >= 1 && reader.Read32(&extra, "extra data") != 4) return false;
  if (reader.Read32(&rank, "skeletonRank") != 4) return false;
  m_KitKey = kit;
  m_ExtraKey = extra;
  m_SkeletonRank = rank;
  return true;
}

// The preloader receives the address of m_pKit as the place to deliver the kit, so the kit may not
// be set yet when this returns. The action graph is instead taken from the return value.
void Modifier_ACT::RequestResources() {
  if (m_KitKey != big::InvalidKey)
    if (loa::Interface* preloader = loa::g_pInterface)
      preloader->RequestLoad(m_KitKey, reinterpret_cast<void**>(&m_pKit), &ActionKit::LoadCallback, 0, 0, false,
                             big::InvalidKey);
  if (m_ExtraKey != big::InvalidKey)
    if (ActionGraphInterface* graphs = g_pActionGraph.Get()) m_pExtraData = graphs->LoadActionGraph(m_ExtraKey);
}

// The owner comes from the user argument of the load request that the key belongs to. Each failure
// after the file opens passes through the same CloseFile and delete; deleting a null pointer is
// harmless if the allocation itself failed.
void* Modifier_ACT::ReadFile(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* made = new (std::nothrow) Modifier_ACT;
  bool ok = false;
  if (made && made->Create(reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument), made) == made) {
    StreamReader reader(stream, false);
    ok = made->ReadHeader(reader) && made->mu32_Kind == kKind && made->ReadFields(reader);
  }
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Actions modifier %08X cannot be read", *key);
    delete made;
    return nullptr;
  }
  // Requests go out once the record is accepted: nothing is ever written
  // into a modifier that was dropped.
  made->RequestResources();
  return made;
}

Modifier* Modifier_ACT::Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) Modifier_ACT;
  if (made) made->mp_Owner = owner;
  return made;
}

// The copy shares the kit under a reference of its own and asks for the action graph again by key,
// so each modifier has its own to release. Working slots, tree and current node are not copied;
// Reset builds them from the kit.
Modifier* Modifier_ACT::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = existing != nullptr ? Modifier::As<Modifier_ACT>(existing) : new (std::nothrow) Modifier_ACT;
  if (!copy) return existing;
  CopyBaseTo(newOwner, copy);
  copy->m_KitKey = m_KitKey;
  copy->m_ExtraKey = m_ExtraKey;
  copy->m_SkeletonRank = m_SkeletonRank;
  copy->m_DefaultTransition = m_DefaultTransition;
  if (m_pKit) {
    copy->m_pKit = m_pKit;
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(m_pKit);
  }
  if (m_ExtraKey != big::InvalidKey)
    if (ActionGraphInterface* graphs = g_pActionGraph.Get()) copy->m_pExtraData = graphs->LoadActionGraph(m_ExtraKey);
  return copy;
}

void Modifier_ACT::Unregister(bool destroy) {
  // When there is a preloader, nothing is torn down until its Release returns true, so earlier
  // calls only give up a reference.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(this)) return;
  m_Tree.Clear();
  // The node belonged to the tree just cleared, so the pointer must not outlive it.
  m_pCurrentActionNode = nullptr;
  ReleaseSlots();
  m_MorphPlayback.Reset();
  m_Signals.Purge();
  ReleaseResources();
  Modifier::Unregister(destroy);
}

bool Modifier_ACT::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_ACT::ReadFile, owner, ownerKey);
}

// Runs over the kit's own actions, not the working slots. An item with an animation gets one of
// two flag bits, chosen by its action; an item without one has the ranges of its sub-tree reset.
void Modifier_ACT::ResolveReferences() {
  if (!m_pKit) return;
  for (Action* action : m_pKit->actions) {
    if (!action) continue;
    for (uint32_t i = 0; i < action->itemCount && i < kMaxActionItems; ++i) {
      ActionItem& item = action->items[i];
      if (item.animation) {
        item.animation->m_Flags |= (action->actionFlags & kActionMarksWithFlag10) ? 0x10u : 0x8u;
      } else if (item.subTree) {
        item.subTree->ResetAnimRanges();
      }
    }
  }
}

// Null is accepted and unbinds: the tree then gets neither skeleton nor record. The record can
// also be null for a real skeleton whose extra data GetSkeletonRecord refuses.
void Modifier_ACT::BindSkeleton(script::Modifier_SKL* skeleton) {
  m_pSkeleton = skeleton;
  m_Tree.SetSkeleton(skeleton, skeleton ? GetSkeletonRecord(skeleton->GetDefinition()) : nullptr);
}

// Brings the modifier back to its starting state: slots refilled from the kit, an empty tree bound
// to the owner's skeleton, no signals and no morph playback. Merges made by MergeKit are lost,
// while actions that CreateAction put in the kit now reach the working slots.
void Modifier_ACT::Reset() {
  ReleaseSlots();
  if (m_pKit) {
    for (uint32_t i = 0; i < kActionSlotCount; ++i) {
      m_Actions[i] = m_pKit->actions[i];
      HoldSlotAction(m_Actions[i]);
    }
  }
  // The two running flags are rebuilt from the matching settings, so changes made to them during
  // play do not survive a reset.
  mu32_Flags = (mu32_Flags & ~(kMovingByRoot | kTurningByRoot)) | ((mu32_Flags & kMoveByRoot) ? kMovingByRoot : 0u) |
               ((mu32_Flags & kTurnByRoot) ? kTurningByRoot : 0u);
  m_Tree.Clear();
  Gao* owner = GetOwnerGao();
  auto* skeleton = owner ? static_cast<script::Modifier_SKL*>(
                               owner->GetModifierNoCache(script::Modifier_SKL::kKind, m_SkeletonRank))
                         : nullptr;
  // A skeleton without a definition counts as none, because there would be no joints to pose.
  BindSkeleton(skeleton && skeleton->GetDefinition() ? skeleton : nullptr);
  m_Tree.SetOwner(this);
  m_Tree.SetKit(m_pKit);
  m_Tree.SetSignalTable(&m_Signals);
  m_Signals.Purge();
  m_pCurrentActionNode = (mu32_Flags & kMakeActionNode) ? m_Tree.CreateNode(kNodeAction, nullptr) : nullptr;
  m_MorphPlayback.Reset();
  // Slot 0 starts by itself only if the modifier is applied and skeleton, kit, action and node all
  // exist. The kind is checked before the cast to ActionNode.
  if ((mu32_Flags & kApplied) && m_pSkeleton && m_pKit && m_Actions[0] && m_pCurrentActionNode &&
      m_pCurrentActionNode->GetKind() == kNodeAction)
    static_cast<ActionNode*>(m_pCurrentActionNode)->SetAction(0, 0);
  m_Morph.Clear(MorphState::kAnimationSet);
  m_Morph.Clear(MorphState::kScriptSet);
  m_StateFlags |= kMorphFlashed;
}

void Modifier_ACT::Reinit() {
  Modifier::Reinit();
  Reset();
}

void Modifier_ACT::Apply(float step) { FrameUpdate(step); }

// The job left from earlier is synced before the tree works on the skeleton again. That happens
// even when the tree is empty, in which case nothing else is done.
void Modifier_ACT::FrameUpdate(float dt) {
  if (!m_pSkeleton) return;
  m_pSkeleton->SyncPendingJob();
  if (!m_Tree.GetRoot()) return;
  RunFrame(dt, true);
}

// The steps depend on each other: weights are spread before time advances, and the pose is built
// from the advanced state. Passing false for pose skips only ApplyPose; signals and root motion
// still take effect.
void Modifier_ACT::RunFrame(float dt, bool pose) {
  m_Tree.Prepare();
  m_Tree.PropagateWeights();
  m_Tree.Advance(dt, kAdvanceSkipHeld);
  m_Tree.BuildPose();
  if (pose) m_Tree.ApplyPose();
  Gao* owner = GetOwnerGao();
  if (mu32_Flags & kApplyAllSignals) m_Signals.ApplyAll(owner);
  // Root motion is blended into the owner only when time has passed, so a paused frame with dt = 0
  // does not move it.
  if (owner && (mu32_Flags & (kMovingByRoot | kTurningByRoot)) && dt != 0.0f)
    owner->BlendToMatrix(m_Tree.GetRootMotion(), (mu32_Flags & kMovingByRoot) != 0,
                         (mu32_Flags & kTurningByRoot) != 0);
  // A plain assignment, so all other state bits are cleared at the end of each frame.
  m_StateFlags = kMorphFlashed;
}

// Purging here rather than after the frame keeps the signals of one frame readable until the next
// one is prepared.
void Modifier_ACT::PrepareFrame(float /*step*/) {
  m_Signals.Purge();
  if (!(m_StateFlags & kMorphFlashed)) FlashMorph();
}

// The range includes last and is cut off at the slot count. By default an empty source slot
// empties the target; kMergeNoClear prevents that, and kMergeOnlyEmpty protects slots already
// filled.
void Modifier_ACT::MergeKit(const Modifier_ACT* source, uint32_t mergeFlags, uint32_t first, uint32_t last) {
  if (!source) return;
  std::vector<uint32_t> changed;
  for (uint32_t i = first; i <= last && i < kActionSlotCount; ++i) {
    if ((mergeFlags & kMergeOnlyEmpty) && m_Actions[i]) continue;
    if ((mergeFlags & kMergeNoClear) && !source->m_Actions[i]) continue;
    changed.push_back(i);
    Action* incoming = source->m_Actions[i];
    // The new reference is taken before the old one is dropped. If both slots name the same
    // action, the reverse order could release its last reference.
    HoldSlotAction(incoming);
    DropSlotAction(m_Actions[i]);
    m_Actions[i] = incoming;
  }
  // Nodes are visited after the whole range is written, so none of them sees a half-merged set.
  if (!changed.empty() && m_Tree.GetRoot()) {
    MergedSlotsVisitor visitor(changed);
    m_Tree.GetRoot()->Accept(visitor);
  }
}

// Places a new action in slot a of the kit, with n items that each get an empty sub-tree. The
// working slot keeps its old action until Reset, and other modifiers sharing the kit see the
// change too. A negative n gives no items, and a large one is cut to kMaxActionItems.
Action* Modifier_ACT::CreateAction(int32_t a, int32_t n) {
  if (!m_pKit || a < 0 || a >= static_cast<int32_t>(kActionSlotCount)) return nullptr;
  auto* action = new (std::nothrow) Action;
  if (!action) return nullptr;
  action->actionFlags = kActionMadeAtRunTime;
  const int32_t items = std::min<int32_t>(std::max(n, 0), static_cast<int32_t>(kMaxActionItems));
  for (int32_t i = 0; i < items; ++i) {
    ActionItem* item = action->AddItem();
    item->subTree = new (std::nothrow) ActionTree;
    if (!item->subTree) continue;
    item->subTree->SetOwner(this);
    item->subTree->SetKit(m_pKit);
    item->subTree->SetSkeleton(m_pSkeleton, m_pSkeleton ? GetSkeletonRecord(m_pSkeleton->GetDefinition()) : nullptr);
  }
  Action*& slot = m_pKit->actions[a];
  // Working slots name a replaced loaded action through references of
  // their own; a replaced run-time action has none and stays with the kit.
  if (slot && (slot->actionFlags & kActionMadeAtRunTime)) {
    // Working slots may still point to the replaced action without holding a reference, so the kit
    // has to keep it alive.
    m_pKit->retired.push_back(slot);
  } else {
    Action::Release(slot);
  }
  slot = action;
  return action;
}

void Modifier_ACT::RegisterAILibrary() { ACT_RegisterLibrary(kKind); }

// The argument is 0 for the modifier's own tree, an interface word, or a packed kit address with
// the top bit set. The packed form has the action in the low 16 bits and the item in the 15 above:
// 0x80020005 means item 2 of action 5.
ActionTree* Modifier_ACT::GetTree(int64_t argument) {
  if (argument == 0) return &m_Tree;
  const auto word = static_cast<uint32_t>(argument);
  if (ActionTree* tree = TreeFromInterface(script::FromWord(word))) return tree;
  if (!(word & 0x80000000u) || !m_pKit) return nullptr;
  const uint32_t a = word & 0xFFFF, i = (word >> 16) & 0x7FFF;
  const Action* action = a < kActionSlotCount ? m_pKit->actions[a] : nullptr;
  return action && i < action->itemCount ? action->items[i].subTree : nullptr;
}

bool Modifier_ACT::SampleItemChannel(const ActionItem& item, float time, uint32_t channel, mth::Matrix44* out) const {
  const TrackListAnimation* animation = item.animation;
  if (!animation || !animation->m_pData || !m_Tree.HasSkeletonRecord()) return false;
  const SkeletonView& skeleton = m_Tree.GetSkeletonView();
  // The joint count serves as the "not found" value, since valid joints are below it.
  uint32_t joint = skeleton.m_JointCount;
  for (uint32_t j = 0; j < skeleton.m_JointCount; ++j)
    if (skeleton.JointId(j) == channel) {
      joint = j;
      break;
    }
  if (joint == skeleton.m_JointCount) {
    // The motion channel falls back to joint 0 when no joint carries its id. Other unknown
    // channels fail and leave out untouched.
    if (channel != kMotionChannel || skeleton.m_JointCount == 0) return false;
    joint = 0;
  }
  *out = AnimRuntime::EvaluateJointMatrix(animation->m_pData, skeleton, joint, time);
  return true;
}

// Samples the motion channel at the animation's full duration and takes row 3 of the matrix, the
// translation. An item that cannot be sampled gives the zero vector, which looks the same as an
// animation that ends at the origin.
mth::Vector3 Modifier_ACT::GetItemFinalPosition(const ActionItem& item) const {
  mth::Matrix44 m = mth::Matrix44::Identity();
  if (!item.animation || !SampleItemChannel(item, item.animation->m_Duration, kMotionChannel, &m))
    return {0.0f, 0.0f, 0.0f};
  return m.GetRow3(3);
}

}  // namespace anim
