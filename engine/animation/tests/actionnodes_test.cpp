// Action, item and transition nodes: items in order, loops, queued and via
// actions, cross-fades (their pose branches, collapse and chains), item
// timing and the records' ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "animation/actiondata.h"
#include "animation/actionnodes.h"
#include "animation/signals.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/testleaf.h"

namespace {

using anim::Action;
using anim::ActionTree;
using anim::ActionTreeNode;
using anim::ActionNode;
using anim::ActionTransition;
using anim::ItemNode;
using anim::TransitionNode;
using animtreetest::AddLeaf;
using animtreetest::TestLeaf;

struct ItemSpec {
  float duration;
  float moveX;
  uint8_t blendOutFrames = 0;
  uint8_t repeatCount = 1;
  float frequency = 1.0f;
};

class TestOwner final : public anim::ActionOwner {
 public:
  ~TestOwner() override {
    for (Action* a : m_Made) delete a;
  }
  // An action whose items each play one test leaf through their sub-tree.
  Action* Make(uint32_t slot, const std::vector<ItemSpec>& items, uint8_t loopItem = anim::kNoItem) {
    auto* action = new Action;
    action->loopItem = loopItem;
    for (const ItemSpec& spec : items) {
      anim::ActionItem* item = action->AddItem();
      item->subTree = new ActionTree;
      AddLeaf(*item->subTree, nullptr, spec.duration, 1.0f, spec.moveX);
      item->blendOutFrames = spec.blendOutFrames;
      item->repeatCount = spec.repeatCount;
      item->frequencyMultiplier = spec.frequency;
    }
    SetSlot(slot, action);
    m_Made.push_back(action);
    return action;
  }
  // Gives an item one transition record.
  static void AddTransition(Action* action, uint32_t item, const ActionTransition& record) {
    anim::ActionItem& it = action->items[item];
    auto* grown = new ActionTransition[it.transitionCount + 1u];
    for (uint32_t i = 0; i < it.transitionCount; ++i) grown[i] = it.transitions[i];
    grown[it.transitionCount] = record;
    delete[] it.transitions;
    it.transitions = grown;
    ++it.transitionCount;
  }
  std::vector<Action*> m_Made;
};

TestLeaf* LeafOf(ActionTreeNode* node) {
  while (node && node->GetKind() == anim::kNodeTransition) node = node->GetChildren()[0];
  if (!node || node->GetKind() != anim::kNodeItem) return nullptr;
  return static_cast<TestLeaf*>(static_cast<ItemNode*>(node)->GetSubTree().GetRoot());
}

struct ActionFixture {
  TestOwner owner;
  ActionTree tree;
  ActionNode* node = nullptr;
  ActionFixture() {
    tree.SetOwner(&owner);
    node = static_cast<ActionNode*>(tree.CreateNode(anim::kNodeAction, nullptr));
  }
  void Step(float dt) {
    tree.Prepare();
    tree.PropagateWeights();
    tree.Advance(dt, 1);
  }
};

TEST(ActionNodes, ItemsPlayInOrderThenTheActionFinishes) {
  ActionFixture f;
  f.owner.Make(0, {{1.0f, 1.0f}, {0.5f, 2.0f}, {0.25f, 4.0f}});
  f.node->SetAction(0, 0);
  ASSERT_EQ(f.node->GetChildren().size(), 3u);
  EXPECT_EQ(f.node->GetCurrentItem(), 0);
  EXPECT_EQ(f.node->GetActionIndex(), 0);

  // 0.98 s into the first item, a 0.05 s step ends it 0.02 s in and plays
  // 0.03 s of the second; the motions chain (moves added).
  f.node->AdvanceTime(0.98f, 1);
  const float rest = f.node->AdvanceTime(0.05f, 1);
  EXPECT_FLOAT_EQ(rest, 0.0f);
  EXPECT_EQ(f.node->GetCurrentItem(), 1);
  EXPECT_NEAR(LeafOf(f.node->GetChildren()[1])->GetRatio(), 0.03f / 0.5f, 1e-5f);
  EXPECT_NEAR(f.node->GetMotion().m[3][0], 0.02f * 1.0f + 0.06f * 2.0f, 1e-5f);

  // The third item ends 0.3 s before a 0.8 s step does: the leftover comes
  // back and the action is finished.
  EXPECT_NEAR(f.node->AdvanceTime(0.8f, 1), 0.8f - 0.47f - 0.25f, 1e-5f);
  EXPECT_EQ(f.node->IsFinished(), 1);
  // Later advances leave the items alone and hand the whole step back.
  const int advances = LeafOf(f.node->GetChildren()[2])->m_Advances;
  EXPECT_FLOAT_EQ(f.node->AdvanceTime(0.1f, 1), 0.1f);
  EXPECT_EQ(LeafOf(f.node->GetChildren()[2])->m_Advances, advances);

  // At half speed the leftover is measured in the caller's time.
  f.node->SetAction(0, 4);
  f.node->SetSpeed(0.5f);
  EXPECT_NEAR(f.node->AdvanceTime(4.0f, 1), 4.0f - 1.75f / 0.5f, 1e-4f);
  // A speed below the threshold is 0: nothing plays.
  f.node->SetSpeed(0.00005f);
  EXPECT_FLOAT_EQ(f.node->GetSpeed(), 0.0f);
  EXPECT_FLOAT_EQ(f.node->GetDuration(), -1.0f);
}

TEST(ActionNodes, LoopItemsRestartInPlaceOrCrossFade) {
  // Loop item = last item: it restarts in place, no cross-fade even with
  // blend-out frames.
  {
    ActionFixture f;
    f.owner.Make(0, {{0.5f, 1.0f}, {0.5f, 1.0f, 12}}, 1);
    f.node->SetAction(0, 0);
    f.Step(0.6f);
    f.Step(0.6f);
    EXPECT_EQ(f.node->GetCurrentItem(), 1);
    EXPECT_EQ(f.node->GetChildren()[1]->GetKind(), anim::kNodeItem);
    EXPECT_NEAR(LeafOf(f.node->GetChildren()[1])->GetRatio(), 0.2f / 0.5f, 1e-5f);
    EXPECT_EQ(f.node->IsFinished(), 0);
  }
  // Item 0 fades out over 12 frames into item 1, holding its last pose.
  {
    ActionFixture f;
    f.owner.Make(0, {{0.5f, 1.0f, 12}, {1.0f, 1.0f}});
    f.node->SetAction(0, 0);
    f.Step(0.45f);
    f.Step(0.1f);
    ActionTreeNode* current = f.node->GetCurrentChild();
    ASSERT_EQ(current->GetKind(), anim::kNodeTransition);
    auto* fade = static_cast<TransitionNode*>(current);
    EXPECT_EQ(fade->GetMode(), TransitionNode::kSourceFrozen);
    EXPECT_FLOAT_EQ(fade->GetBlendTime(), 0.2f);
    ASSERT_EQ(fade->GetSource()->GetKind(), anim::kNodeItem);
    TestLeaf* held = LeafOf(fade->GetSource());
    EXPECT_FLOAT_EQ(held->GetRatio(), 1.0f);
    EXPECT_FLOAT_EQ(fade->GetProgress(), 0.5f) << "a cross-fade counts whole frame steps";
    EXPECT_NEAR(LeafOf(fade->GetTarget())->GetRatio(), 0.05f, 1e-5f);
    const int heldAdvances = held->m_Advances;
    f.Step(0.05f);
    EXPECT_EQ(held->m_Advances, heldAdvances) << "the ended item is frozen";
    EXPECT_NEAR(LeafOf(fade->GetTarget())->GetRatio(), 0.1f, 1e-5f);
    EXPECT_FLOAT_EQ(fade->GetProgress(), 0.75f);
    f.Step(0.06f);
    EXPECT_EQ(f.node->GetCurrentChild()->GetKind(), anim::kNodeItem);
    EXPECT_EQ(f.tree.GetNodeCount(), 3u);
  }
  // Items that end without consuming time, with a loop, stop after a pass.
  {
    ActionFixture f;
    f.owner.Make(0, {{0.0f, 0.0f}, {0.0f, 0.0f}}, 0);
    f.node->SetAction(0, 0);
    EXPECT_FLOAT_EQ(f.node->AdvanceTime(0.1f, 1), 0.1f);
  }
}

TEST(ActionNodes, CrossFadesBlendOutTheOldActionAndCollapse) {
  ActionFixture f;
  f.owner.Make(0, {{1.0f, 1.0f}});
  f.owner.Make(1, {{1.0f, 3.0f}});
  f.owner.Make(2, {{1.0f, 5.0f}});
  f.owner.SetDefaultTransition({anim::kNoAction, anim::kNoAction, 30, 0});
  f.node->SetAction(0, 0);
  EXPECT_EQ(f.tree.GetRoot(), f.node) << "nothing was playing: no transition record applies";
  f.Step(0.25f);
  f.node->SetAction(1, 0);
  ASSERT_EQ(f.tree.GetRoot()->GetKind(), anim::kNodeTransition);
  auto* fade = static_cast<TransitionNode*>(f.tree.GetRoot());
  EXPECT_FLOAT_EQ(fade->GetBlendTime(), 0.5f);
  EXPECT_EQ(fade->GetTarget(), f.node);
  ASSERT_EQ(fade->GetSource()->GetKind(), anim::kNodeAction);
  auto* old = static_cast<ActionNode*>(fade->GetSource());
  EXPECT_EQ(old->GetActionIndex(), 0);
  EXPECT_FLOAT_EQ(LeafOf(old->GetCurrentChild())->GetRatio(), 0.25f);

  // Half-way: one branch, target first, source's weight as factor.
  f.Step(0.25f);
  EXPECT_FLOAT_EQ(fade->GetProgress(), 0.5f);
  EXPECT_EQ(f.tree.BuildPose(), anim::kNodeBranch);
  ASSERT_EQ(f.tree.GetBranchCount(), 1u);
  EXPECT_EQ(f.tree.GetBranches()[0].m_Kind, 0);
  EXPECT_FLOAT_EQ(f.tree.GetBranches()[0].m_Factor, 0.5f);
  EXPECT_EQ(f.tree.GetBranches()[0].m_ChildA, anim::kNodeLeaf + 0);
  EXPECT_EQ(f.tree.GetBranches()[0].m_ChildB, anim::kNodeLeaf + 1);
  EXPECT_FLOAT_EQ(f.tree.GetLeaves()[0].m_Time, 0.25f) << "target (action 1) first";
  EXPECT_FLOAT_EQ(f.tree.GetLeaves()[1].m_Time, 0.5f);
  // Motion: from the target's towards the source's by the source weight.
  EXPECT_NEAR(f.tree.GetRootMotion().m[3][0], (0.25f * 3.0f + 0.25f * 1.0f) / 2.0f, 1e-5f);

  // A second request mid-fade: the running cross-fade is the new one's
  // source, and the same action node keeps playing.
  f.node->SetAction(2, 0);
  ASSERT_EQ(f.tree.GetRoot()->GetKind(), anim::kNodeTransition);
  auto* second = static_cast<TransitionNode*>(f.tree.GetRoot());
  EXPECT_EQ(second->GetTarget(), f.node);
  EXPECT_EQ(second->GetSource(), fade);
  EXPECT_EQ(f.node->GetActionIndex(), 2);
  EXPECT_EQ(fade->GetTarget()->GetKind(), anim::kNodeAction);
  EXPECT_EQ(static_cast<ActionNode*>(fade->GetTarget())->GetActionIndex(), 1);

  // Both reach their end in the same advance: everything collapses to the
  // action node, and every other node is gone.
  f.Step(0.5f);
  EXPECT_EQ(f.tree.GetRoot(), f.node);
  EXPECT_EQ(f.node->GetParent(), nullptr);
  EXPECT_EQ(f.tree.GetNodeCount(), 2u) << "the action node and its one item";
  EXPECT_EQ(f.tree.BuildPose(), anim::kNodeLeaf);
}

TEST(ActionNodes, TransitionRecordsQueuedAndViaActions) {
  // The lookup order: the current item's own entry, its any-target entry,
  // the target's first-item entry for any source, the default.
  {
    ActionFixture f;
    Action* a0 = f.owner.Make(0, {{1.0f, 1.0f}});
    Action* a1 = f.owner.Make(1, {{1.0f, 1.0f}});
    f.owner.Make(2, {{1.0f, 1.0f}});
    f.owner.SetDefaultTransition({anim::kNoAction, anim::kNoAction, 6, 0});
    f.node->SetAction(0, 0);
    EXPECT_EQ(f.node->FindTransition(1), &f.owner.GetDefaultTransition());
    TestOwner::AddTransition(a1, 0, {anim::kNoAction, anim::kNoAction, 7, 0});
    EXPECT_EQ(f.node->FindTransition(1)->blendFrames, 7);
    TestOwner::AddTransition(a0, 0, {anim::kAnyAction, anim::kNoAction, 8, 0});
    EXPECT_EQ(f.node->FindTransition(1)->blendFrames, 8);
    TestOwner::AddTransition(a0, 0, {1, anim::kNoAction, 9, 0});
    EXPECT_EQ(f.node->FindTransition(1)->blendFrames, 9);
    EXPECT_EQ(f.node->FindTransition(2)->blendFrames, 8);
    // A default of 0 frames is no default: the switch is a cut.
    ActionFixture g;
    g.owner.Make(0, {{1.0f, 1.0f}});
    g.owner.Make(1, {{1.0f, 1.0f}});
    g.node->SetAction(0, 0);
    g.node->SetAction(1, 0);
    EXPECT_EQ(g.tree.GetRoot(), g.node);
    EXPECT_EQ(g.node->GetActionIndex(), 1);
    // An empty slot starts nothing.
    g.node->SetAction(7, 0);
    EXPECT_EQ(g.node->GetActionIndex(), 1);
  }
  // A queued action starts at the end without a transition and ends the
  // cross-fade above the node.
  {
    ActionFixture f;
    f.owner.Make(0, {{1.0f, 1.0f}});
    f.owner.Make(1, {{0.5f, 1.0f}});
    f.owner.Make(2, {{1.0f, 1.0f}});
    f.owner.SetDefaultTransition({anim::kNoAction, anim::kNoAction, 60, 0});
    f.node->SetAction(0, 0);
    f.node->SetAction(1, 0);
    ASSERT_EQ(f.tree.GetRoot()->GetKind(), anim::kNodeTransition);
    auto* fade = static_cast<TransitionNode*>(f.tree.GetRoot());
    f.node->SetNextAction(2);
    f.Step(0.6f);
    EXPECT_EQ(f.node->GetActionIndex(), 2);
    EXPECT_EQ(f.node->GetNextAction(), anim::kNoAction);
    EXPECT_FLOAT_EQ(fade->GetProgress(), 1.0f);
    EXPECT_NEAR(LeafOf(f.node->GetCurrentChild())->GetRatio(), 0.1f, 1e-5f);
    f.Step(0.1f);
    EXPECT_EQ(f.tree.GetRoot(), f.node);
  }
  // A via action plays first, then the target without transition; a via
  // action with an empty slot is passed over.
  {
    ActionFixture f;
    Action* a0 = f.owner.Make(0, {{1.0f, 1.0f}});
    f.owner.Make(1, {{1.0f, 1.0f}});
    f.owner.Make(3, {{0.5f, 1.0f}});
    TestOwner::AddTransition(a0, 0, {1, 3, 0, 0});
    TestOwner::AddTransition(a0, 0, {2, 9, 0, 0});
    f.node->SetAction(0, 0);
    f.node->SetAction(1, 0);
    EXPECT_EQ(f.node->GetActionIndex(), 3);
    EXPECT_EQ(f.node->IsInTransition(), 1);
    EXPECT_EQ(f.node->GetNextAction(), 1);
    f.Step(0.75f);
    EXPECT_EQ(f.node->GetActionIndex(), 1);
    EXPECT_EQ(f.node->IsInTransition(), 0);
    EXPECT_EQ(f.tree.GetRoot(), f.node);
    EXPECT_NEAR(LeafOf(f.node->GetCurrentChild())->GetRatio(), 0.25f, 1e-5f);

    f.owner.Make(2, {{1.0f, 1.0f}});
    f.node->SetAction(0, 4);
    f.node->SetAction(2, 0);
    EXPECT_EQ(f.node->GetActionIndex(), 2);
    EXPECT_EQ(f.node->IsInTransition(), 0);
    EXPECT_EQ(f.node->GetNextAction(), anim::kNoAction);
  }
}

TEST(ActionNodes, ItemTimingRepeatsAndSpeed) {
  ActionFixture f;
  Action* action = f.owner.Make(0, {{1.0f, 1.0f, 0, 3, 2.0f}});
  f.node->SetAction(0, 0);
  auto* item = static_cast<ItemNode*>(f.node->GetChildren()[0]);
  EXPECT_FLOAT_EQ(item->GetDuration(), 0.5f);
  EXPECT_FLOAT_EQ(action->items[0].GetDuration(), 1.5f);
  EXPECT_FLOAT_EQ(item->AdvanceTime(1.4f, 1), 0.0f);
  EXPECT_EQ(item->GetRepeatCounter(), 2);
  EXPECT_NEAR(item->AdvanceTime(0.2f, 1), 0.1f, 1e-5f);
  EXPECT_EQ(item->GetRepeatCounter(), 3);
  // The motion of one advance chains the repetitions it spans.
  item->Restart();
  item->AdvanceTime(0.75f, 1);
  EXPECT_NEAR(item->GetMotion().m[3][0], 1.5f, 1e-5f);

  // A stored repeat count of 0 plays once, like the duration says.
  action->items[0].repeatCount = 0;
  item->Restart();
  EXPECT_NEAR(item->AdvanceTime(0.75f, 1), 0.25f, 1e-5f);
  EXPECT_FLOAT_EQ(action->items[0].GetDuration(), 0.5f);
  action->items[0].frequencyMultiplier = 0.0f;
  EXPECT_FLOAT_EQ(action->items[0].GetDuration(), 0.0f);
}

TEST(ActionData, FreshRecordsAndRanges) {
  Action action;
  EXPECT_EQ(action.itemCount, 0);
  EXPECT_EQ(action.loopItem, anim::kNoItem);
  for (const anim::ActionItem& item : action.items) {
    EXPECT_EQ(item.rangeIndex, 255);
    EXPECT_EQ(item.repeatCount, 1);
    EXPECT_FLOAT_EQ(item.frequencyMultiplier, 1.0f);
  }
  for (uint32_t i = 0; i < anim::kMaxActionItems; ++i) EXPECT_NE(action.AddItem(), nullptr);
  EXPECT_EQ(action.AddItem(), nullptr);
  EXPECT_EQ(action.itemCount, 6);
  action.loopItem = 9;
  EXPECT_EQ(action.GetLoopItem(), anim::kNoItem) << "a loop item past the items is none";

  // Ranges come from the animation's range group when it has one.
  anim::TrackListAnimation animation;
  animation.m_Duration = 2.0f;
  animation.m_FrameDuration = 0.1f;
  anim::SignalList signals;
  anim::SignalGroup group;
  group.m_Id = anim::kRangeSignalGroup;
  group.m_Signals.resize(2);
  group.m_Signals[1].m_Time = 0.5f;
  group.m_Signals[1].m_Length = 0.7f;
  signals.m_Groups.push_back(group);
  animation.m_pSignals = &signals;
  anim::ActionItem item;
  item.animation = &animation;
  const struct {
    uint8_t rangeIndex;
    uint32_t flags;
    float start, end;
  } cases[] = {
      {255, anim::TrackListAnimation::kHasSignals, 0.0f, 2.0f},
      {1, anim::TrackListAnimation::kHasSignals, 0.5f, 1.2f},
      {2, anim::TrackListAnimation::kHasSignals, 0.0f, 2.0f},
      {1, 0, 0.0f, 2.0f},
  };
  for (const auto& c : cases) {
    item.rangeIndex = c.rangeIndex;
    animation.m_Flags = c.flags;
    float start, end;
    item.GetRange(&start, &end);
    EXPECT_FLOAT_EQ(start, c.start) << int(c.rangeIndex);
    EXPECT_FLOAT_EQ(end, c.end) << int(c.rangeIndex);
  }
  item.rangeIndex = 1;
  animation.m_Flags = anim::TrackListAnimation::kHasSignals;
  EXPECT_EQ(item.GetFrameCount(), 7);
  item.repeatCount = 2;
  item.frequencyMultiplier = 0.5f;
  EXPECT_NEAR(item.GetDuration(), 0.7f * 4.0f, 1e-5f);
  item.animation = nullptr;  // not the item's reference
}

}  // namespace
