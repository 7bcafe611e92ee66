// Action, item and transition nodes: actions played item by item from the
// tree owner's slots, items played through their own trees, cross-fades.
#include "animation/actionnodes.h"

#include <algorithm>
#include <new>

#include "animation/actiondata.h"
#include "animation/tracklistanimation.h"

namespace anim {

namespace {

// Left-over times below this count as used up, speeds below it as stopped, and cross-fade progress
// up to it as not begun.
constexpr float kActionEpsilon = 0.0001f;

// Sequence rule: rotations multiply (own on the left), moves add.
void ChainInto(mth::Matrix44& own, const mth::Matrix44& child) {
  // Built in a separate matrix because own is still read as the left factor for every element.
  mth::Matrix44 rotation = mth::Matrix44::Identity();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      rotation.m[r][c] = own.m[r][0] * child.m[0][c] + own.m[r][1] * child.m[1][c] + own.m[r][2] * child.m[2][c];
  // The child's move is added as it is, without being turned by own's rotation, and has to be read
  // before own is overwritten.
  const mth::Vector3 move = own.GetTranslation() + child.GetTranslation();
  own.Copy(rotation);
  own.SetRow3(3, move);
  own.m[0][3] = own.m[1][3] = own.m[2][3] = 0.0f;
  own.m[3][3] = 1.0f;
}

}  // namespace

// Passes the node's effective weight down through everything below it, so the node's own weight
// must be right before the call.
void PropagateWeightsFrom(ActionTreeNode* node) {
  if (!node) return;
  WeightVisitor visitor;
  node->Accept(visitor);
}

void ActionIndexVisitor::VisitAnim(AnimNode& node) { node.SetInvokingAction(m_Index); }

// ---- action node ----

ActionTreeNode* ActionNode::GetCurrentChild() const {
  // An index past the children gives null, which the callers take as nothing to play.
  return m_CurrentItem < m_Children.size() ? m_Children[m_CurrentItem] : nullptr;
}

void ActionNode::ChainMotion(const mth::Matrix44& child) { ChainInto(m_Motion, child); }

// Switches to the action of a slot, by cross-fade when FindTransition finds a record and by a cut
// otherwise. Flag 4 skips the search and forces the cut; NextItem uses it to enter the target
// after a via action. An empty slot changes nothing.
void ActionNode::SetAction(uint32_t index, uint32_t flags) {
  ActionOwner* owner = m_pTree ? m_pTree->GetOwner() : nullptr;
  if (!owner || !owner->GetAction(index)) return;
  m_Speed = 1.0f;
  m_NextAction = kNoAction;
  const ActionTransition* found = (flags & 4) ? nullptr : FindTransition(index);
  if (!found) {
    auto* parent = m_pParent && m_pParent->GetKind() == kNodeTransition ? static_cast<TransitionNode*>(m_pParent) : nullptr;
    // Full progress makes the fade's BuildPose return its target alone.
    if ((flags & 4) && parent) parent->SetProgress(1.0f);
    m_InTransition = 0;
    SetActionByIndex(index);
    // Under a ratio-synced fade the new action takes up the fade's ratio, since SetActionByIndex
    // has just put it back to 0.
    if (parent && (parent->GetMode() & TransitionNode::kSyncRatio)) SetRatio(parent->GetRatio());
    PropagateWeightsFrom(this);
  } else {
    // The record lives in an action or the owner, which the switch keeps.
    const ActionTransition record = *found;
    TransitionTo(record, index);
  }
  m_Motion.SetIdentity();
}

// Deletes all children and makes an item node for each item of the action. It neither cross-fades
// nor passes weights on; the callers run PropagateWeightsFrom afterwards so that the new nodes get
// theirs.
void ActionNode::SetActionByIndex(uint32_t index) {
  while (!m_Children.empty()) m_pTree->DeleteNode(m_Children.front());
  ActionOwner* owner = m_pTree->GetOwner();
  const Action* action = owner ? owner->GetAction(index) : nullptr;
  if (action) {
    for (uint32_t i = 0; i < action->itemCount && i < kMaxActionItems; ++i) {
      auto* item = static_cast<ItemNode*>(m_pTree->CreateNode(kNodeItem, this));
      // The item node keeps this pointer into the action's item array, so the action must outlive
      // the node.
      if (item) item->SetItem(&action->items[i]);
    }
  }
  m_pAction = action;
  m_ActionIndex = static_cast<uint16_t>(index);
  m_CurrentItem = action && action->itemCount > 0 && !m_Children.empty() ? 0 : kNoItem;
  m_Finished = 0;
  m_Ratio = 0.0f;
  ActionIndexVisitor visitor(static_cast<uint16_t>(index));
  Accept(visitor);
  MarkDirty(kDirtyAll);
}

// Searches from the most specific record to the least: the playing item's record for the target,
// its record for any action, the wanted action's entry record, then the owner's default. If the
// item lists action 7 and any action, a request for 7 takes the first and one for 9 the second.
// Null means a cut.
const ActionTransition* ActionNode::FindTransition(uint32_t target) const {
  if (m_ActionIndex == kNoAction || !m_pAction || m_pAction->itemCount == 0) return nullptr;
  if (m_CurrentItem < m_pAction->itemCount) {
    const ActionItem& item = m_pAction->items[m_CurrentItem];
    for (uint32_t i = 0; i < item.transitionCount; ++i)
      if (item.transitions[i].targetAction == target) return &item.transitions[i];
    for (uint32_t i = 0; i < item.transitionCount; ++i)
      if (item.transitions[i].targetAction == kAnyAction) return &item.transitions[i];
  }
  const ActionOwner* owner = m_pTree->GetOwner();
  if (!owner) return nullptr;
  if (const Action* wanted = owner->GetAction(target); wanted && wanted->itemCount > 0) {
    const ActionItem& first = wanted->items[0];
    // In the wanted action's first item, a record whose target is kNoAction describes how to enter
    // that action from elsewhere.
    for (uint32_t i = 0; i < first.transitionCount; ++i)
      if (first.transitions[i].targetAction == kNoAction) return &first.transitions[i];
  }
  // A default transition without blend frames counts as not set.
  if (owner->GetDefaultTransition().blendFrames != 0) return &owner->GetDefaultTransition();
  return nullptr;
}

// This node stays the one that plays the new action, so pointers to it remain good. What it played
// moves to a new source node, and a transition node is put above both.
void ActionNode::TransitionTo(const ActionTransition& record, uint32_t target) {
  ActionOwner* owner = m_pTree->GetOwner();
  uint32_t play = target;
  m_NextAction = kNoAction;
  m_InTransition = 0;
  // A via action whose slot is empty would play nothing: go straight on.
  if (record.viaAction != kNoAction && owner && owner->GetAction(record.viaAction)) {
    play = record.viaAction;
    // NextItem starts the remembered target once the via action has played its last item.
    m_NextAction = static_cast<uint16_t>(target);
    m_InTransition = 1;
  }
  if (record.blendFrames == 0) {
    // Saved first because SetActionByIndex resets the ratio to 0. Mirroring turns 0.3 into 0.7.
    const float r = m_Ratio;
    SetActionByIndex(play);
    if (record.transitionFlags & kTransitionMirrorRatio) SetRatio(1.0f - r);
    PropagateWeightsFrom(this);
    return;
  }
  // Both nodes are made before anything is moved, so that running out of memory can still fall
  // back to a cut.
  auto* source = static_cast<ActionNode*>(m_pTree->CreateNode(kNodeAction, kDetachedParent));
  auto* fade = static_cast<TransitionNode*>(m_pTree->CreateNode(kNodeTransition, kDetachedParent));
  if (!source || !fade) {
    // Without memory for the cross-fade the action starts with a cut.
    m_pTree->DeleteNode(source);
    m_pTree->DeleteNode(fade);
    SetActionByIndex(play);
    PropagateWeightsFrom(this);
    return;
  }
  // The source keeps playing what this node played.
  source->m_pAction = m_pAction;
  source->m_CurrentItem = m_CurrentItem;
  source->m_ActionIndex = m_ActionIndex;
  source->m_Finished = m_Finished;
  source->m_Speed = m_Speed;
  source->m_Ratio = m_Ratio;
  source->m_Weight = m_Weight;
  while (!m_Children.empty()) SetParent(m_Children.front(), source);
  // The old items now hang under the source, so SetActionByIndex, which deletes this node's
  // children, does not destroy what is fading out.
  m_pTree->TakePlace(this, source);
  SetActionByIndex(play);

  // A cross-fade already running above the source is blended out whole.
  ActionTreeNode* outgoing = source;
  // If a fade from A to B is running when C is requested, the climb ends at that fade, and the new
  // one blends from the whole A and B mix to C.
  ActionTreeNode* above = source->GetParent();
  while (above && above->GetKind() == kNodeTransition) {
    outgoing = above;
    above = above->GetParent();
  }
  fade->SetBlendTime(static_cast<float>(record.blendFrames) * kSecondsPerBlendFrame);
  fade->SetMode(record.transitionFlags & kTransitionModeMask);
  // The order of attaching matters: this node becomes the first child, the side NextItem follows
  // as the target, and the outgoing node comes second.
  SetParent(this, fade);
  if (fade->GetMode() & TransitionNode::kSyncRatio) {
    fade->SetRatio(outgoing->GetRatio());
  } else if (record.transitionFlags & kTransitionMirrorRatio) {
    SetRatio(1.0f - outgoing->GetRatio());
  }
  // The fade takes over the outgoing node's position while that node still has it; only then is
  // the outgoing node hung below the fade.
  m_pTree->TakePlace(outgoing, fade);
  fade->AddChild(outgoing);
  // The fade inherits the weight of what it replaces, and the propagation below splits it between
  // the two sides.
  fade->SetEffectiveWeight(outgoing->GetEffectiveWeight());
  PropagateWeightsFrom(fade);
}

// Moves on when an item has ended: to the following item, after the last one to the queued target
// or the loop item, or else to the finished state. It can delete the child that was playing, so
// callers must fetch the current child again.
void ActionNode::NextItem() {
  if (!m_pAction) return;
  const uint32_t i = m_CurrentItem;
  const uint32_t n = m_pAction->itemCount;
  ActionTreeNode* ended = GetCurrentChild();
  // A cross-fade between items may sit in the item's place; its first child leads down to the item
  // that really ended.
  while (ended && ended->GetKind() == kNodeTransition && !ended->GetChildren().empty())
    ended = ended->GetChildren()[0];
  const ActionItem* endedItem =
      ended && ended->GetKind() == kNodeItem ? static_cast<ItemNode*>(ended)->GetItem() : nullptr;
  uint32_t next = i + 1;
  if (i + 1 >= n) {
    if (m_NextAction != kNoAction) {
      // Set ahead of the switch: if the target's slot is empty, SetAction returns unchanged and
      // the node stays finished, otherwise SetActionByIndex clears the flag.
      m_Finished = 1;
      SetAction(m_NextAction, 4);
      return;
    }
    const uint8_t loop = m_pAction->GetLoopItem();
    if (loop == kNoItem) {
      m_Finished = 1;
      return;
    }
    // An item that loops onto itself is restarted in place, without the blend-out below.
    if (loop == i) {
      Restart();
      return;
    }
    next = loop;
  }
  // There can be fewer children than items when a node could not be made.
  if (next >= m_Children.size()) {
    m_Finished = 1;
    return;
  }
  m_CurrentItem = static_cast<uint8_t>(next);
  ActionTreeNode* following = m_Children[next];
  if (endedItem && endedItem->blendOutFrames != 0) {
    // The ended item holds its last pose while the next one fades in.
    if (TransitionNode* fade = m_pTree->InsertTransitionAbove(following, endedItem->blendOutFrames)) {
      fade->SetMode(TransitionNode::kSourceFrozen);
      if (auto* hold = static_cast<ItemNode*>(m_pTree->CreateNode(kNodeItem, fade))) {
        hold->SetItem(endedItem);
        // Ratio 1 puts the copy at its end, and the frozen source mode keeps AdvanceTime from
        // moving it.
        hold->SetRatio(1.0f);
      }
    }
  }
  following->MarkDirty(kDirtyAll);
  following->Restart();
}

void ActionNode::SetSpeed(float speed) {
  // Negative speeds also become 0, for which GetDuration reports -1.
  m_Speed = speed < kActionEpsilon ? 0.0f : speed;
  MarkDirty(kNodeDurationStale);
}

void ActionNode::Accept(NodeVisitor& visitor) {
  visitor.VisitAction(*this);
  for (ActionTreeNode* child : m_Children) child->Accept(visitor);
}

void ActionNode::Restart() {
  if (ActionTreeNode* current = GetCurrentChild()) current->Restart();
}

void ActionNode::Prepare() {
  if (ActionTreeNode* current = GetCurrentChild()) current->Prepare();
  if (!m_Bound) return;
  const TreeVariable* variable = m_pTree->FindVariable(m_BoundKey);
  if (!variable) return;
  const int32_t wanted = variable->GetInt();
  // Negative values of the bound variable are ignored, and an unchanged one does not start the
  // action again.
  if (wanted != static_cast<int32_t>(m_ActionIndex) && wanted >= 0) {
    SetAction(static_cast<uint32_t>(wanted), 0);
    // The switch made new children that the call at the top did not reach.
    if (ActionTreeNode* current = GetCurrentChild()) current->Prepare();
    MarkDirty(6);
  }
  if (m_Flags & kNodeDurationStale) (void)GetDuration();
}

float ActionNode::GetMotionSpeed() {
  ActionTreeNode* current = GetCurrentChild();
  return current ? current->GetMotionSpeed() : 0.0f;
}

float ActionNode::GetTime() {
  ActionTreeNode* current = GetCurrentChild();
  return current ? current->GetTime() : -1.0f;
}

// Returns the cached length until the node is marked stale; -1 stands for no length. An item of 2
// s at speed 0.5 gives 4 s.
float ActionNode::GetDuration() {
  if (!(m_Flags & kNodeDurationStale)) return m_CachedDuration;
  // Returns with the stale flag still set, so the length is worked out again once the hold ends.
  if (m_Flags & kNodeHeld) return -1.0f;
  ActionTreeNode* current = GetCurrentChild();
  const float d = current ? current->GetDuration() : -1.0f;
  // A stopped action (speed 0) has no length to report.
  m_CachedDuration = d < 0.0f || m_Speed == 0.0f ? -1.0f : d / m_Speed;
  m_Flags &= ~kNodeDurationStale;
  return m_CachedDuration;
}

void ActionNode::SetRatio(float ratio) {
  m_Ratio = std::clamp(ratio, 0.0f, 1.0f);
  // A finished node can advance again after its ratio was set.
  m_Finished = 0;
  if (ActionTreeNode* current = GetCurrentChild()) current->SetRatio(m_Ratio);
}

// Plays the step through as many items as it covers and returns the part left over, in the
// caller's units. At speed 2 a step of 0.5 offers the items 1.0; if 0.4 of that is left at the
// end, 0.2 is returned.
float ActionNode::Advance(float step, uint32_t flags, bool byRatio) {
  if (BeginAdvance(flags)) return 0.0f;
  ActionTreeNode* child = GetCurrentChild();
  if (!child) return 0.0f;
  // Kept so that a change of parent during NextItem can be noticed.
  ActionTreeNode* const parentBefore = m_pParent;
  float e = byRatio ? step : step * m_Speed;
  float lastRatio = -1.0f;
  // Items that end without consuming anything would loop for ever: a whole
  // pass over the items without progress ends the advance.
  uint32_t idleEnds = 0;
  const size_t items = m_Children.size();
  while (e != 0.0f && !m_Finished && child) {
    const float before = e;
    e = byRatio ? child->AdvanceRatio(std::max(e, 0.0f), flags) : child->AdvanceTime(e, flags);
    ChainMotion(child->GetMotion());
    lastRatio = child->GetRatio();
    if (e == 0.0f) break;
    // Progress by one item clears the count; only ends in a row that use up nothing add to it.
    idleEnds = e < before ? 0 : idleEnds + 1;
    // Copied because the child may be gone after NextItem.
    const mth::Matrix44 endedMotion = child->GetMotion();
    m_Ratio = 1.0f;
    NextItem();  // may delete child
    if (m_pParent != parentBefore && m_pParent) {
      // A cross-fade was put above this node: it plays the rest.
      float rest;
      if (byRatio) {
        rest = m_pParent->AdvanceRatio(e, flags);
      } else {
        // The new parent works in unscaled time, so this node's speed is divided out before the
        // rest is handed up.
        float handed = m_Speed == 0.0f ? step : e / m_Speed;
        if (handed < kActionEpsilon) handed = 0.0f;
        rest = m_pParent->AdvanceTime(handed, flags);
      }
      ChainMotion(endedMotion);
      return rest;
    }
    if (idleEnds > items) break;
    child = GetCurrentChild();
  }
  float result;
  if (byRatio) {
    result = e;
  } else {
    result = e == 0.0f || m_Speed == 0.0f ? 0.0f : e / m_Speed;
    if (result < kActionEpsilon) result = 0.0f;
  }
  // The current child may have changed during the loop and needs this node's weight.
  if (GetCurrentChild()) PropagateWeightsFrom(this);
  m_Ratio = lastRatio;
  return result;
}

uint16_t ActionNode::BuildPose() {
  if (m_ActionIndex == kNoAction) return 0;
  ActionTreeNode* current = GetCurrentChild();
  return current ? current->BuildPose() : 0;
}

ActionTreeNode* ActionNode::Clone(ActionTree& target) {
  auto* node = static_cast<ActionNode*>(target.CreateNode(kNodeAction, kDetachedParent));
  if (!node) return nullptr;
  // The action is shared by pointer, not copied.
  node->m_pAction = m_pAction;
  node->m_CurrentItem = m_CurrentItem;
  node->m_ActionIndex = m_ActionIndex;
  node->m_NextAction = m_NextAction;
  return node;
}

// ---- item node ----

ItemNode::ItemNode(ActionTree* tree) : ActionTreeNode(tree, kNodeItem) {
  if (tree) m_SubTree.ShareContext(*tree);
}

float ItemNode::Rate() const { return m_PlaySpeed * (m_pItem ? m_pItem->frequencyMultiplier : 1.0f); }

// A stored sub-tree is copied, so each node advances its own nodes and leaves the shared item
// alone. An item with just an animation gets a tree of one anim node that plays the item's range.
void ItemNode::SetItem(const ActionItem* item) {
  m_pItem = item;
  if (!item) return;
  if (item->subTree) {
    m_SubTree.CopyFrom(*item->subTree);
    if (m_pTree) m_SubTree.ShareContext(*m_pTree);
  } else if (item->animation) {
    m_SubTree.Clear();
    if (m_pTree) m_SubTree.ShareContext(*m_pTree);
    auto* anim = static_cast<AnimNode*>(m_SubTree.CreateNode(kNodeAnim, kDetachedParent));
    if (anim) {
      m_SubTree.SetRoot(anim);
      float start, end;
      item->GetRange(&start, &end);
      anim->Play(item->animation, start, end);
    }
  }
  m_SubTree.Restart();
  MarkDirty(kNodeDurationStale);
}

void ItemNode::Accept(NodeVisitor& visitor) {
  visitor.VisitItem(*this);
  if (ActionTreeNode* root = m_SubTree.GetRoot()) root->Accept(visitor);
}

void ItemNode::Restart() {
  m_RepeatCounter = 0;
  m_SubTree.Restart();
}

void ItemNode::Prepare() {
  if (ActionTreeNode* root = m_SubTree.GetRoot()) root->Prepare();
}

float ItemNode::GetMotionSpeed() {
  ActionTreeNode* root = m_SubTree.GetRoot();
  return root ? root->GetMotionSpeed() : 0.0f;
}

float ItemNode::GetTime() {
  ActionTreeNode* root = m_SubTree.GetRoot();
  if (!root) return -1.0f;
  const float t = root->GetTime();
  const float rate = Rate();
  // Converts the sub-tree's time to the node's own: 3 s at a rate of 1.5 is 2 s. A rate of 0 has
  // no such time and gives -1.
  return t == -1.0f || rate == 0.0f ? -1.0f : t / rate;
}

float ItemNode::GetDuration() {
  if (!(m_Flags & kNodeDurationStale)) return m_CachedDuration;
  // Cleared ahead of the tests, so a result of -1 is cached too until the node is marked stale
  // again.
  m_Flags &= ~kNodeDurationStale;
  ActionTreeNode* root = m_SubTree.GetRoot();
  const float d = root ? root->GetDuration() : -1.0f;
  const float rate = Rate();
  if ((m_Flags & kNodeHeld) || d == -1.0f || rate == 0.0f) {
    m_CachedDuration = -1.0f;
  } else {
    m_CachedDuration = d / rate;
  }
  return m_CachedDuration;
}

void ItemNode::SetRatio(float ratio) {
  m_Ratio = std::clamp(ratio, 0.0f, 1.0f);
  if (ActionTreeNode* root = m_SubTree.GetRoot()) root->SetRatio(ratio);
}

// Plays the sub-tree for the item's number of repeats. A remainder is returned only when the last
// repeat has ended; before that the whole step counts as used.
float ItemNode::Advance(float step, uint32_t flags, bool byRatio) {
  if (BeginAdvance(flags)) return 0.0f;
  if (m_pTree) {
    // Cross-fades inside the sub-tree progress by their own tree's frame step, so it has to be
    // passed down before they advance.
    m_SubTree.SetFrameStep(m_pTree->GetFrameStep());
    if (m_SubTree.GetSkeleton() != m_pTree->GetSkeleton()) m_SubTree.ShareContext(*m_pTree);
  }
  ActionTreeNode* root = m_SubTree.GetRoot();
  if (!root) return 0.0f;
  // Ratio steps are fractions of the cycle and are not scaled by the play rate.
  const float rate = byRatio ? 1.0f : Rate();
  float r = rate * step;
  if (r == 0.0f) {
    m_Ratio = root->GetRatio();
    return 0.0f;
  }
  bool ended = false;
  while (m_pItem) {
    r = byRatio ? root->AdvanceRatio(r, flags) : root->AdvanceTime(r, flags);
    ChainInto(m_Motion, root->GetMotion());
    if (r == 0.0f) break;
    // What is left of the step carries into the next pass: with 2 repeats of a 1 s animation, a
    // step of 1.25 restarts the sub-tree and plays 0.25 of it.
    if (++m_RepeatCounter >= m_pItem->GetRepeats()) {
      ended = true;
      break;
    }
    m_SubTree.Restart();
  }
  // Finished fades are removed only after the loop has stopped using the nodes. This can replace
  // the root, which is why it is fetched again.
  m_SubTree.CollapseFinishedTransitions();
  root = m_SubTree.GetRoot();
  m_Ratio = root ? root->GetRatio() : 0.0f;
  if (m_pItem && !ended) return 0.0f;
  if (byRatio) return r;
  // The remainder goes back to the caller's time: 0.3 at a rate of 1.5 is 0.2.
  float result = rate == 0.0f ? 0.0f : r / rate;
  if (result < kActionEpsilon) result = 0.0f;
  return result;
}

// The sub-tree builds its pose in its own branch and leaf lists, which are then appended to the
// outer tree's lists with every child reference moved by the entries already there.
uint16_t ItemNode::BuildPose() {
  if (!m_pTree) return 0;
  m_SubTree.BuildPose();
  const uint32_t branches = m_SubTree.GetBranchCount();
  const uint32_t leaves = m_SubTree.GetLeafCount();
  // Both counts must be taken before the first append, as they are the offsets. With 3 outer
  // branches, inner branch 1 becomes branch 4.
  const uint32_t b0 = m_pTree->GetBranchCount();
  const uint32_t l0 = m_pTree->GetLeafCount();
  auto shift = [&](uint16_t ref) -> uint16_t {
    if (ref & kNodeBranch) return static_cast<uint16_t>(ref + b0);
    if (ref & kNodeLeaf) return static_cast<uint16_t>(ref + l0);
    return ref;
  };
  for (uint32_t i = 0; i < branches; ++i) {
    const int32_t k = m_pTree->AppendBranch();
    if (k < 0) return 0;
    AnimBlendBranch& branch = m_pTree->GetBranches()[k];
    branch = m_SubTree.GetBranches()[i];
    branch.m_ChildA = shift(branch.m_ChildA);
    branch.m_ChildB = shift(branch.m_ChildB);
  }
  for (uint32_t i = 0; i < leaves; ++i) {
    const int32_t k = m_pTree->AppendLeaf();
    if (k < 0) return 0;
    m_pTree->GetLeaves()[k] = m_SubTree.GetLeaves()[i];
  }
  // This takes the first copied branch as the pose's top, so a node must append its own branch
  // before its children build theirs, as TransitionNode::BuildPose does.
  if (branches > 0) return static_cast<uint16_t>(kNodeBranch + b0);
  if (leaves > 0) return static_cast<uint16_t>(kNodeLeaf + l0);
  return 0;
}

ActionTreeNode* ItemNode::Clone(ActionTree& target) {
  auto* node = static_cast<ItemNode*>(target.CreateNode(kNodeItem, kDetachedParent));
  if (!node) return nullptr;
  node->m_pItem = m_pItem;
  node->m_RepeatCounter = m_RepeatCounter;
  node->m_SubTree.CopyFrom(m_SubTree);
  // The copy takes the context of the tree it now belongs to, not that of the tree it came from.
  node->m_SubTree.ShareContext(target);
  node->m_PlaySpeed = m_PlaySpeed;
  return node;
}

// ---- transition node ----

TransitionNode::~TransitionNode() {
  // The tree may still list this node for collapsing, and a deleted node must not stay on that
  // list.
  if (m_pTree) m_pTree->ForgetFinishedTransition(this);
}

void TransitionNode::Collapse() { m_pTree->CollapseTransition(this); }

void TransitionNode::Accept(NodeVisitor& visitor) {
  visitor.VisitTransition(*this);
  for (ActionTreeNode* child : m_Children) child->Accept(visitor);
}

void TransitionNode::Prepare() {
  for (ActionTreeNode* child : m_Children) child->Prepare();
  // Remains -1, meaning unknown, on each early return below.
  m_MotionSpeed = -1.0f;
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  if (!target || !source) return;
  const float s0 = target->GetMotionSpeed();
  const float s1 = source->GetMotionSpeed();
  if (s0 == -1.0f || s1 == -1.0f) return;
  const float d0 = target->GetDuration();
  const float d1 = source->GetDuration();
  // Speeds are averaged over the blended cycle length; without two
  // lengths there is nothing to average over.
  if (!(d0 > 0.0f) || !(d1 > 0.0f)) return;
  const float p = m_Progress;
  // The first factor is the blended distance per cycle, the second the blended cycles per second.
  // At progress 0.5, a target of speed 1 over 1 s and a source of speed 2 over 2 s give 2.5 * 0.75
  // = 1.875.
  m_MotionSpeed = (p * s0 * d0 + (1.0f - p) * s1 * d1) * (p / d0 + (1.0f - p) / d1);
}

float TransitionNode::GetDuration() {
  if (!(m_Flags & kNodeDurationStale)) return m_CachedDuration;
  m_Flags &= ~kNodeDurationStale;
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  const float dt = target ? target->GetDuration() : -1.0f;
  // Only a ratio-synced fade falls back to the source's length when the target has none.
  if (m_Mode & kSyncRatio) {
    const float ds = source ? source->GetDuration() : -1.0f;
    m_CachedDuration = dt >= 0.0f ? dt : (ds >= 0.0f ? ds : -1.0f);
  } else {
    m_CachedDuration = dt;
  }
  return m_CachedDuration;
}

// The fade runs on the tree's frame step, not on the step passed in, which may be scaled or a
// ratio. A frame of 0.05 over a blend time of 0.2 adds 0.25.
void TransitionNode::Progress(float step) {
  const float frame = m_pTree ? m_pTree->GetFrameStep() : 0.0f;
  if (m_BlendTime > 0.0f) {
    m_Progress += frame / m_BlendTime;
  } else if (frame != 0.0f) {
    m_Progress = 1.0f;
  }
  if (m_Progress >= 1.0f) {
    m_Progress = 1.0f;
    // The fade is only listed here, because it is still being advanced; the tree collapses it
    // later.
    if (m_pTree) m_pTree->AddFinishedTransition(this);
  }
  if (step != 0.0f) MarkDirty(kDirtyAll);
  PropagateWeightsFrom(this);
}

void TransitionNode::BlendMotion() {
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  if (target && source) {
    // The same factor as in BuildPose's branch, so motion and pose blend alike.
    BlendTwoMotions(target, source, 1.0f - m_Progress);
  } else if (target) {
    m_Motion = target->GetMotion();
  }
}

float TransitionNode::AdvanceTime(float step, uint32_t flags) {
  m_Motion.SetIdentity();
  Progress(step);
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  float result = 0.0f;
  if (m_Mode == kSyncRatio) {
    // In sync both sides move by one fraction of their cycle, taken from the target's length: a
    // step of 0.1 over 0.5 s moves each by 0.2. The source's length serves when the target has
    // none, and -1 means that neither has.
    const float dt = target ? target->GetDuration() : -1.0f;
    const float ds = source ? source->GetDuration() : -1.0f;
    // Zero lengths give no fraction (a step over nothing is undefined).
    const float ft = dt > 0.0f ? step / dt : -1.0f;
    const float fs = ds > 0.0f ? step / ds : -1.0f;
    float f;
    if (ft >= 0.0f) {
      f = ft;
    } else if (ft == -1.0f) {
      f = fs >= 0.0f ? fs : -1.0f;
    } else {
      f = m_Progress * ft + (1.0f - m_Progress) * fs;
    }
    if (f != -1.0f) {
      float e = 0.0f;
      if (target) {
        e = target->AdvanceRatio(f, flags);
        m_Ratio = target->GetRatio();
      }
      if (source) source->AdvanceRatio(f, flags);
      const float own = GetDuration();
      // The target's remainder is a fraction and becomes time again through the fade's length:
      // 0.25 of 2 s is 0.5 s. The source's remainder is dropped.
      result = own > 0.0f ? own * e : 0.0f;
    }
  } else {
    if (!(m_Mode & kTargetFrozen) && target) {
      result = target->AdvanceTime(step, flags);
      m_Ratio = target->GetRatio();
    }
    if (!(m_Mode & kSourceFrozen) && source) {
      const float e = source->AdvanceTime(step, flags);
      // The target normally decides the ratio and remainder; the source does so only while the
      // target is frozen.
      if (m_Mode & kTargetFrozen) {
        m_Ratio = source->GetRatio();
        result = e;
      }
    }
  }
  BlendMotion();
  return result;
}

float TransitionNode::AdvanceRatio(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  Progress(step);
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  if (target) {
    target->AdvanceRatio(step, flags);
    m_Ratio = target->GetRatio();
  }
  if (source) source->AdvanceRatio(step, flags);
  BlendMotion();
  // The whole step counts as used, which ends the advance loop of a parent action node.
  return 0.0f;
}

uint16_t TransitionNode::BuildPose() {
  ActionTreeNode* target = GetTarget();
  ActionTreeNode* source = GetSource();
  if (!target) return 0;
  // Near either end a single side is built, which saves the blend branch.
  if (!source || m_Progress >= 0.9999f) return target->BuildPose();
  if (m_Progress <= kActionEpsilon) return source->BuildPose();
  // Appended before the children build, so this branch comes ahead of theirs in the list, as
  // ItemNode::BuildPose needs.
  const int32_t k = m_pTree->AppendBranch();
  if (k < 0) return 0;
  m_pTree->GetBranches()[k].m_Factor = 1.0f - m_Progress;
  const uint16_t a = target->BuildPose();
  // A reference of 0 means no pose; if either side has none, the blend reports none as well.
  if (a == 0) return 0;
  const uint16_t b = source->BuildPose();
  if (b == 0) return 0;
  // The branch is looked up again by index because the children may have appended to the same list
  // in the meantime.
  m_pTree->GetBranches()[k].m_ChildA = a;
  m_pTree->GetBranches()[k].m_ChildB = b;
  return static_cast<uint16_t>(kNodeBranch + k);
}

ActionTreeNode* TransitionNode::Clone(ActionTree& target) {
  auto* node = static_cast<TransitionNode*>(target.CreateNode(kNodeTransition, kDetachedParent));
  if (!node) return nullptr;
  node->m_Progress = m_Progress;
  node->m_BlendTime = m_BlendTime;
  return node;
}

// ---- weights ----

void WeightVisitor::VisitTransition(TransitionNode& node) {
  const float w = node.GetEffectiveWeight();
  const float p = node.GetProgress();
  // The two shares add up to the fade's weight: 0.8 at progress 0.25 gives the target 0.2 and the
  // source 0.6. Accept visits a node before its children, so each child already has its weight
  // when its own turn comes.
  if (ActionTreeNode* target = node.GetTarget()) target->SetEffectiveWeight(w * p);
  if (ActionTreeNode* source = node.GetSource()) source->SetEffectiveWeight((1.0f - p) * w);
}

void WeightVisitor::VisitItem(ItemNode& node) {
  if (ActionTreeNode* root = node.GetSubTree().GetRoot()) root->SetEffectiveWeight(node.GetEffectiveWeight());
}

void WeightVisitor::VisitAction(ActionNode& node) {
  // Only the playing child receives the weight, so a change of item has to be followed by a new
  // propagation.
  if (ActionTreeNode* current = node.GetCurrentChild()) current->SetEffectiveWeight(node.GetEffectiveWeight());
}

}  // namespace anim
