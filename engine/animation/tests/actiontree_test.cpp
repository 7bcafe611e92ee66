// Animation trees: ids, roots and detached nodes, parent links, ratios,
// variables and keys; mix, layer and speed-mix arithmetic and their pose
// commands; building from stored descriptions and copying.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/actiontree.h"
#include "animation/signals.h"
#include "animation/storedtree.h"
#include "animation/tracklistanimation.h"
#include "animation/trackplaylist.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/testleaf.h"
#include "kernel/mem/allocatorinterface.h"
#include "testsupport/anim/treewriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using anim::ActionTree;
using anim::ActionTreeNode;
using anim::kDetachedParent;

using animtreetest::AddLeaf;
using animtreetest::TestLeaf;

// Ids are checked against fixed numbers: refused kinds use none up, so the first node made gets 1
// and the next ones 2 and 3. The nodes made here are later moved and deleted, so the order of the
// steps matters to the counts at the end.
TEST(ActionTreeModel, IdsRootsParentsAndDeletion) {
  ActionTree tree;
  EXPECT_EQ(tree.CreateNode(11, nullptr), nullptr);
  EXPECT_EQ(tree.CreateNode(1, nullptr), nullptr);
  EXPECT_EQ(tree.CreateNode(0, nullptr), nullptr);
  ActionTreeNode* a = tree.CreateNode(anim::kNodeMix, nullptr);
  ActionTreeNode* b = tree.CreateNode(anim::kNodeEmpty, a);
  ActionTreeNode* c = tree.CreateNode(anim::kNodeLayer, a);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->GetId(), 1);
  EXPECT_EQ(b->GetId(), 2);
  EXPECT_EQ(c->GetId(), 3);
  EXPECT_EQ(tree.GetRoot(), a);
  EXPECT_EQ(tree.FindNode(2), b);
  EXPECT_EQ(tree.FindNode(-1), nullptr);
  EXPECT_EQ(tree.FindNode(99), nullptr);

  // A null parent makes a new root; the old one stays, detached.
  ActionTreeNode* d = tree.CreateNode(anim::kNodeMix, nullptr);
  // Only the root changes here. The former root keeps its id and its children b and c, and it can
  // still be found by id, which is why it has to be deleted separately further down.
  EXPECT_EQ(tree.GetRoot(), d);
  EXPECT_EQ(tree.FindNode(1), a);
  EXPECT_EQ(a->GetParent(), nullptr);

  // A child added twice is listed once.
  EXPECT_FALSE(a->AddChild(b));
  EXPECT_EQ(a->GetChildren().size(), 2u);
  EXPECT_EQ(a->GetSlots().size(), 2u);

  // Re-parenting removes from the old parent and marks both.
  a->SetFlags(0, anim::kNodeChanged | anim::kNodeDurationStale);
  // SetFlags takes the bits to set first and the bits to clear second. Both parents start without
  // the two marks, so the tests with mask 6 below can only pass if SetParent sets them again on
  // the old and on the new parent.
  d->SetFlags(0, anim::kNodeChanged | anim::kNodeDurationStale);
  anim::SetParent(b, d);
  EXPECT_EQ(a->GetChildren(), std::vector<ActionTreeNode*>{c});
  EXPECT_EQ(d->GetChildren(), std::vector<ActionTreeNode*>{b});
  EXPECT_EQ(a->GetFlags() & 6u, 6u);
  EXPECT_EQ(d->GetFlags() & 6u, 6u);
  // A child that arrives in a mix by re-parenting gets the weight 1, just as if it had been
  // created there.
  EXPECT_FLOAT_EQ(static_cast<anim::MixNode*>(d)->GetWeight(b), 1.0f);

  // Cycles are refused.
  anim::SetParent(d, b);
  // b is a child of d by now, so putting d under b would close a loop. The call leaves both links
  // as they were.
  EXPECT_EQ(d->GetParent(), nullptr);
  EXPECT_EQ(b->GetParent(), d);

  // Deleting an inner node deletes its sub-graph.
  ActionTreeNode* e = tree.CreateNode(anim::kNodeEmpty, c);
  ASSERT_NE(e, nullptr);
  // The id is saved first because e goes away together with a, and the pointer must not be read
  // after that.
  const int32_t eId = e->GetId();
  tree.DeleteNode(a);
  EXPECT_EQ(tree.FindNode(1), nullptr);
  EXPECT_EQ(tree.FindNode(3), nullptr);
  EXPECT_EQ(tree.FindNode(eId), nullptr);
  // The two nodes left are d and b. b was moved to d earlier, so deleting its former parent a does
  // not reach it, while c and its child e go with a.
  EXPECT_EQ(tree.GetNodeCount(), 2u);
  tree.DeleteNode(d);
  EXPECT_EQ(tree.GetRoot(), nullptr);
  EXPECT_EQ(tree.GetNodeCount(), 0u);

  // A node made with kDetachedParent has no parent and hangs under no root, so Clear has to find
  // it by some other way than walking down from the root. After Clear the numbering starts at 1
  // again.
  tree.CreateNode(anim::kNodeEmpty, kDetachedParent);
  tree.Clear();
  EXPECT_EQ(tree.GetNodeCount(), 0u);
  EXPECT_EQ(tree.CreateNode(anim::kNodeEmpty, nullptr)->GetId(), 1);
}

TEST(ActionTreeModel, RatiosVariablesAndKeys) {
  ActionTree tree;
  ActionTreeNode* root = tree.CreateNode(anim::kNodeMix, nullptr);
  ActionTreeNode* mid = tree.CreateNode(anim::kNodeLayer, root);
  ActionTreeNode* leaf = tree.CreateNode(anim::kNodeEmpty, mid);
  const struct {
    float in, out;
  } ratios[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
  for (const auto& r : ratios) {
    root->SetRatio(r.in);
    for (ActionTreeNode* n : {root, mid, leaf}) EXPECT_EQ(n->GetRatio(), r.out) << r.in;
  }

  anim::TreeVariable* v = tree.AddVariable(7, 1);
  v->SetFloat(2.5f);
  EXPECT_FLOAT_EQ(tree.FindVariable(7)->GetFloat(), 2.5f);
  // Adding a key that exists already replaces what was stored: the lookup gives the new variable
  // with type 2, and its vector starts at 0 instead of keeping the 2.5 of the old float. Type 1 is
  // used with SetFloat, type 2 with GetVector and, further down, type 0 with SetInt.
  anim::TreeVariable* again = tree.AddVariable(7, 2);
  EXPECT_EQ(tree.FindVariable(7), again);
  EXPECT_EQ(again->m_Type, 2u);
  EXPECT_FLOAT_EQ(again->GetVector().x, 0.0f);
  EXPECT_EQ(tree.FindVariable(8), nullptr);

  // The result is 1 when the key was given to the node and 0 when the key is already in use. The
  // second call therefore changes nothing, and 0x100 still leads to mid. A key nobody has gives
  // -1.
  EXPECT_EQ(tree.SetNodeId(mid, 0x100), 1);
  EXPECT_EQ(tree.SetNodeId(leaf, 0x100), 0);
  EXPECT_EQ(tree.FindNodeIdByKey(0x100), mid->GetId());
  EXPECT_EQ(tree.SetNodeId(mid, 0x101), 1);  // a node may have several keys
  EXPECT_EQ(tree.FindNodeIdByKey(0x999), -1);
}

TEST(ActionTreeFrame, MixMotionAndModes) {
  // Weights (1, 1): the motion is halfway between the two children's.
  ActionTree tree;
  auto* mix = static_cast<anim::MixNode*>(tree.CreateNode(anim::kNodeMix, nullptr));
  // The numbers after the parent are the leaf's duration in seconds, its motion speed and the
  // distance it moves along x in one full cycle. The expected motions in these tests are worked
  // out from the last one.
  TestLeaf* a = AddLeaf(tree, mix, 1.0f, 1.0f, 1.0f);
  TestLeaf* b = AddLeaf(tree, mix, 2.0f, 1.0f, 3.0f);
  mix->SetMode(0);
  // A frame runs in this order: Prepare, PropagateWeights, Advance and then BuildPose. The
  // effective weight of a child is its share of the sum, here 1 / (1 + 1) = 0.5.
  tree.Prepare();
  tree.PropagateWeights();
  EXPECT_FLOAT_EQ(a->GetEffectiveWeight(), 0.5f);
  // Durations 1 s and 2 s, equal weights: 1.5 s; a 0.15 s step is 0.1 of a cycle.
  EXPECT_FLOAT_EQ(mix->GetDuration(), 1.5f);
  tree.Advance(0.15f, anim::kAdvanceSkipHeld);
  EXPECT_FLOAT_EQ(a->m_LastStep, 0.1f);
  EXPECT_FLOAT_EQ(b->m_LastStep, 0.1f);
  // Both leaves take the same ratio step of 0.1, although their durations differ. They move 0.1
  // and 0.3, and half of the sum is 0.2.
  EXPECT_NEAR(tree.GetRootMotion().m[3][0], (0.1f * 1.0f + 0.1f * 3.0f) / 2.0f, 1e-5f);
  EXPECT_NEAR(mix->GetRatio(), 0.1f, 1e-6f);

  // Free mode: weight 0.00005 is neither advanced nor blended.
  mix->SetMode(2);
  mix->SetWeight(b, 0.00005f);
  // The count of advances is kept so that a skipped child can be told from one that was advanced
  // by a step of 0.
  int before = b->m_Advances;
  tree.Advance(0.1f, anim::kAdvanceSkipHeld);
  EXPECT_EQ(b->m_Advances, before);
  // Only a is left to move: 0.1 s of its 1 s cycle gives 0.1 of its distance 1. In free mode the
  // children run at their own ratios, so the mix has no common one and reports -1.
  EXPECT_NEAR(tree.GetRootMotion().m[3][0], 0.1f, 1e-5f);
  EXPECT_EQ(mix->GetRatio(), -1.0f);

  // Free to synchronised aligns every child to child 0.
  a->SetRatio(0.3f);
  b->SetRatio(0.8f);
  mix->SetMode(0);
  EXPECT_FLOAT_EQ(b->GetRatio(), 0.3f);
  EXPECT_EQ(mix->GetMode(), 0u);

  // Mode 1 without a lead, or with a lead of no length, stands still
  // instead of dividing by zero.
  mix->SetMode(1);
  float left = mix->AdvanceTime(0.5f, 1);
  EXPECT_EQ(left, 0.0f);
  EXPECT_TRUE(std::isfinite(mix->GetRatio()));
  EXPECT_EQ(mix->GetTime(), -1.0f);
  // This child has duration 0 and becomes the lead. Nothing of the step is reported as left over,
  // the ratio stays what it was before the call, and the lead itself is stepped by 0.
  TestLeaf* still = AddLeaf(tree, mix, 0.0f, 1.0f, 1.0f);
  mix->SetLead(still);
  const float ratio = mix->GetRatio();
  EXPECT_EQ(mix->AdvanceTime(0.5f, 1), 0.0f);
  EXPECT_EQ(mix->GetRatio(), ratio);
  EXPECT_EQ(still->m_LastStep, 0.0f);
}

// Several children become a chain of two-way branches, each one blending a leaf with everything
// after it. One branch fewer than there are leaves is needed, and a child with weight 0 adds
// neither a leaf nor a branch.
TEST(ActionTreeFrame, MixBranchesSplitByWeight) {
  ActionTree tree;
  auto* mix = static_cast<anim::MixNode*>(tree.CreateNode(anim::kNodeMix, nullptr));
  TestLeaf* l[4];
  for (auto*& leaf : l) leaf = AddLeaf(tree, mix);
  mix->SetMode(2);
  mix->SetWeight(l[0], 1.0f);
  mix->SetWeight(l[1], 0.0f);  // left out of the list
  mix->SetWeight(l[2], 1.0f);
  mix->SetWeight(l[3], 2.0f);
  uint16_t handle = tree.BuildPose();
  ASSERT_EQ(handle, anim::kNodeBranch + 0);
  ASSERT_EQ(tree.GetBranchCount(), 2u);
  ASSERT_EQ(tree.GetLeafCount(), 3u);
  const anim::AnimBlendBranch* br = tree.GetBranches();
  // A factor is the share of the second side in what is still to be blended. With the weights 1, 1
  // and 2 the first is (1 + 2) / 4 = 0.75 and the second is 2 / (1 + 2) = 2/3.
  EXPECT_NEAR(br[0].m_Factor, 0.75f, 1e-6f);
  EXPECT_NEAR(br[1].m_Factor, 2.0f / 3.0f, 1e-6f);
  EXPECT_EQ(br[0].m_ChildA, anim::kNodeLeaf + 0);
  EXPECT_EQ(br[0].m_ChildB, anim::kNodeBranch + 1);
  // Leaf numbers count the leaves in the list, not the children of the mix. Since l[1] is left
  // out, leaf 1 is l[2] and leaf 2 is l[3].
  EXPECT_EQ(br[1].m_ChildA, anim::kNodeLeaf + 1);
  EXPECT_EQ(br[1].m_ChildB, anim::kNodeLeaf + 2);

  // Lists that cannot grow give no pose and keep nothing.
  tree.SetListLimit(0);
  ActionTree small;
  small.SetListLimit(0);
  auto* m2 = static_cast<anim::MixNode*>(small.CreateNode(anim::kNodeMix, nullptr));
  AddLeaf(small, m2);
  AddLeaf(small, m2);
  // A handle of 0 means that there is no pose. Both lists must be empty as well, so that a failed
  // build does not leave half a chain behind.
  EXPECT_EQ(small.BuildPose(), 0);
  EXPECT_EQ(small.GetBranchCount(), 0u);
  EXPECT_EQ(small.GetLeafCount(), 0u);
}

// Child 0 is the base, and each further child is laid over what is below it with its own weight
// and mode. The weight is used as it stands and not divided by a sum: 0.5 over a base of 1 stays
// 0.5, where a mix would make it 1/3.
TEST(ActionTreeFrame, LayerBranchesAndBinding) {
  ActionTree tree;
  auto* layer = static_cast<anim::LayerNode*>(tree.CreateNode(anim::kNodeLayer, nullptr));
  TestLeaf* base = AddLeaf(tree, layer, 1.0f, 1.0f, 2.0f);
  TestLeaf* a = AddLeaf(tree, layer, 1.0f, 1.0f, 5.0f);
  TestLeaf* b = AddLeaf(tree, layer, 1.0f, 1.0f, 7.0f);
  layer->SetWeight(a, 0.0f);
  layer->SetWeight(b, 0.5f);
  layer->SetMode(b, 1);
  EXPECT_EQ(tree.BuildPose(), anim::kNodeBranch + 0);
  ASSERT_EQ(tree.GetBranchCount(), 1u);
  EXPECT_EQ(tree.GetBranches()[0].m_Kind, 1);
  EXPECT_FLOAT_EQ(tree.GetBranches()[0].m_Factor, 0.5f);
  EXPECT_EQ(tree.GetBranches()[0].m_ChildA, anim::kNodeLeaf + 0);
  // b is the third child but the second leaf, because a has weight 0 and is not put into the list.
  EXPECT_EQ(tree.GetBranches()[0].m_ChildB, anim::kNodeLeaf + 1);
  // Root motion is the base layer's.
  tree.Advance(0.5f, 1);
  // Half a second is half of the base's 1 s cycle, so it moves half of its distance 2. The 7 of
  // the layer above adds nothing, even with weight 0.5.
  EXPECT_FLOAT_EQ(tree.GetRootMotion().m[3][0], 1.0f);
  // Parameter 0 drives child 1.
  EXPECT_EQ(layer->GetParamCount(), 2);
  tree.AddVariable(9, 1)->SetFloat(0.25f);
  layer->BindVariable(0, 9);
  // A bound variable takes effect in Prepare, not when it is bound or set. The weight of a was 0
  // until here, so the 0.25 can only come from the variable. The base has no parameter, which is
  // why three children give two.
  tree.Prepare();
  EXPECT_FLOAT_EQ(layer->GetWeight(a), 0.25f);
  EXPECT_FLOAT_EQ(layer->GetWeight(base), 1.0f);
}

// The node picks the two children whose motion speeds enclose the target and blends between them.
// Outside the range of speeds it plays the nearest child alone and changes the playing rate
// instead.
TEST(ActionTreeFrame, SpeedMixPairSelection) {
  const struct {
    float target;
    int32_t lower;
    float factor, rate;
  } cases[] = {{3.0f, 1, 0.0f, 1.0f}, {7.0f, 2, 0.0f, 1.4f}, {0.5f, 0, 0.0f, 0.5f}, {2.0f, 0, 0.5f, 1.0f}};
  // The children's speeds are 1, 3 and 5. Target 7 takes the last child at rate 7 / 5 = 1.4, and
  // 0.5 takes the first at rate 0.5. Target 2 lies halfway from 1 to 3, so the factor is 0.5 at
  // rate 1. A target of exactly 3 starts a new pair: lower child 1 with factor 0, not child 0 with
  // factor 1.
  for (const auto& c : cases) {
    ActionTree tree;
    auto* speed = static_cast<anim::SpeedMixNode*>(tree.CreateNode(anim::kNodeSpeedMix, nullptr));
    AddLeaf(tree, speed, 1.0f, 1.0f);
    AddLeaf(tree, speed, 1.0f, 3.0f);
    AddLeaf(tree, speed, 1.0f, 5.0f);
    speed->SetTargetSpeed(c.target);
    tree.Prepare();
    EXPECT_EQ(speed->GetLowerIndex(), c.lower) << c.target;
    EXPECT_NEAR(speed->GetFactor(), c.factor, 1e-5f) << c.target;
    EXPECT_NEAR(speed->GetRateScale(), c.rate, 1e-5f) << c.target;
    // Each child lasts 1 s, so the node's length is that second divided by the rate: about 0.714 s
    // at 1.4 and 2 s at 0.5.
    EXPECT_NEAR(speed->GetDuration(), 1.0f / c.rate, 1e-5f) << c.target;
  }
  {
    // Between two children: both advance by the node's ratio step, the
    // motion and the branch blend lower towards upper by the factor.
    ActionTree tree;
    auto* speed = static_cast<anim::SpeedMixNode*>(tree.CreateNode(anim::kNodeSpeedMix, nullptr));
    TestLeaf* slow = AddLeaf(tree, speed, 1.0f, 1.0f, 1.0f);
    TestLeaf* fast = AddLeaf(tree, speed, 1.0f, 3.0f, 3.0f);
    speed->SetTargetSpeed(2.0f);
    tree.Prepare();
    // The factor turns into the weights of the pair, 1 - 0.5 for the lower child and 0.5 for the
    // upper one.
    tree.PropagateWeights();
    EXPECT_FLOAT_EQ(slow->GetEffectiveWeight(), 0.5f);
    EXPECT_FLOAT_EQ(fast->GetEffectiveWeight(), 0.5f);
    tree.Advance(0.1f, 1);
    EXPECT_FLOAT_EQ(slow->m_LastStep, 0.1f);
    EXPECT_FLOAT_EQ(fast->m_LastStep, 0.1f);
    // The leaves move 0.1 * 1 and 0.1 * 3 in this step, and halfway between 0.1 and 0.3 is 0.2.
    EXPECT_NEAR(tree.GetRootMotion().m[3][0], 0.2f, 1e-5f);
    EXPECT_EQ(tree.BuildPose(), anim::kNodeBranch);
    ASSERT_EQ(tree.GetBranchCount(), 1u);
    EXPECT_FLOAT_EQ(tree.GetBranches()[0].m_Factor, 0.5f);
    EXPECT_EQ(tree.GetBranches()[0].m_ChildA, anim::kNodeLeaf + 0);
    EXPECT_EQ(tree.GetBranches()[0].m_ChildB, anim::kNodeLeaf + 1);
    // A bound variable drives the target; negative values are 0.
    tree.AddVariable(4, 1)->SetFloat(-3.0f);
    speed->BindVariable(0, 4);
    // The variable is read here, so without this Prepare the target would still be 2.
    tree.Prepare();
    EXPECT_EQ(speed->GetTargetSpeed(), 0.0f);
  }
  // Children of no length give a finite factor.
  ActionTree tree;
  auto* speed = static_cast<anim::SpeedMixNode*>(tree.CreateNode(anim::kNodeSpeedMix, nullptr));
  AddLeaf(tree, speed, 0.0f, 1.0f);
  AddLeaf(tree, speed, 0.0f, 3.0f);
  // The target lies between the two speeds on purpose, so that a real pair is chosen and the
  // factor has to be worked out from children whose duration is 0.
  speed->SetTargetSpeed(2.0f);
  tree.Prepare();
  EXPECT_TRUE(std::isfinite(speed->GetFactor()));
}

// A track-list animation over the fixture's compressed data, registered
// with the preloader stand-in (the caller holds one reference).
anim::TrackListAnimation* MakeAnimation(restest::FakePreloader& preloader, float duration, float speed) {
  // The track data is the same for every animation made here. Duration and speed are set apart
  // from it, which is how a test gets an animation of 0 s or 2 s without other data.
  const std::vector<uint8_t> bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  auto* animation = new anim::TrackListAnimation;
  animation->m_Duration = duration;
  animation->m_Speed = speed;
  animation->m_FrameDuration = 0.1f;
  // The block starts on a 16 byte boundary and has 16 zeroed bytes after the data, so a read that
  // runs a little past the end finds zeros inside the block. m_DataSize does not count these
  // bytes.
  animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
  std::memcpy(animation->m_pData, bytes.data(), bytes.size());
  std::memset(animation->m_pData + bytes.size(), 0, 16);
  animation->m_DataSize = static_cast<uint32_t>(bytes.size());
  // The count is set to 1 directly, and this is the reference of the caller. Each test gives it
  // back with Release once its trees are gone.
  preloader.SetRefCount(animation, 1);
  return animation;
}

// An AnimNode plays a part of an animation. Its own time and ratio are counted from the start of
// that part, while the cursor holds the time within the whole animation.
TEST(ActionTreeAnim, RangesLeftoversAndReferences) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* animation = MakeAnimation(preloader, 2.0f, 1.5f);
  {
    // The block ends the trees before the reference count is checked, because their nodes and
    // cursors hold references until they are destroyed.
    ActionTree tree;
    auto* node = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, nullptr));
    ASSERT_NE(node, nullptr);
    // Without an animation: no time, no length, no pose, no advance.
    EXPECT_EQ(node->GetTime(), -1.0f);
    EXPECT_EQ(node->GetDuration(), -1.0f);
    EXPECT_EQ(node->AdvanceTime(0.5f, 1), 0.0f);
    EXPECT_EQ(tree.BuildPose(), 0);

    node->Play(animation, 0.2f, 1.2f);
    EXPECT_EQ(preloader.GetRefCount(animation), 3) << "the caller's, the node's and its cursor's";
    // The range from 0.2 to 1.2 makes the node 1 s long, although the animation lasts 2 s.
    EXPECT_FLOAT_EQ(node->GetDuration(), 1.0f);
    EXPECT_FLOAT_EQ(node->GetMotionSpeed(), 1.5f);
    EXPECT_EQ(node->AdvanceTime(0.5f, 1), 0.0f);
    EXPECT_FLOAT_EQ(node->GetTime(), 0.5f);
    EXPECT_FLOAT_EQ(node->GetRatio(), 0.5f);
    // From 0.5 the step of 0.7 would reach 1.2 in a range of 1 s, so 0.2 s come back as left over.
    // The node stops at its end, time 1, which is 0.2 + 1 = 1.2 for the cursor.
    EXPECT_NEAR(node->AdvanceTime(0.7f, 1), 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(node->GetTime(), 1.0f);
    EXPECT_FLOAT_EQ(node->GetCursor().m_Time, 1.2f);

    // One leaf at the cursor's time, handle 0x8000.
    EXPECT_EQ(tree.BuildPose(), anim::kNodeLeaf);
    ASSERT_EQ(tree.GetLeafCount(), 1u);
    EXPECT_EQ(tree.GetBranchCount(), 0u);
    EXPECT_EQ(tree.GetLeaves()[0].m_pSource, animation->m_pData);
    EXPECT_FLOAT_EQ(tree.GetLeaves()[0].m_Time, 1.2f);

    // A quarter of the 1 s range after its start is 0.2 + 0.25 = 0.45. Restart goes back to the
    // start of the range, not to 0.
    node->SetRatio(0.25f);
    EXPECT_FLOAT_EQ(node->GetCursor().m_Time, 0.45f);
    node->Restart();
    EXPECT_FLOAT_EQ(node->GetCursor().m_Time, 0.2f);

    // The whole animation, and a held node stands still.
    node->Play(animation, -1.0f, -1.0f);
    // Playing again must give back the references of the first call, or the count would climb to 5
    // here. Negative bounds choose the whole animation, 0 to 2 s.
    EXPECT_EQ(preloader.GetRefCount(animation), 3);
    EXPECT_FLOAT_EQ(node->GetRangeStart(), 0.0f);
    EXPECT_FLOAT_EQ(node->GetRangeEnd(), 2.0f);
    node->SetFlags(anim::kNodeHeld, 0);
    // A held node takes the step without moving and reports nothing left over, so a caller does
    // not pass the time on to something else.
    EXPECT_EQ(node->AdvanceTime(0.5f, 1), 0.0f);
    EXPECT_FLOAT_EQ(node->GetCursor().m_Time, 0.0f);
    node->SetFlags(0, anim::kNodeHeld);

    // By ratio: a quarter of the cycle is half a second.
    EXPECT_EQ(node->AdvanceRatio(0.25f, 1), 0.0f);
    EXPECT_FLOAT_EQ(node->GetCursor().m_Time, 0.5f);
    // What is left over is a share of the cycle here, not seconds: 0.25 + 0.8 is 1.05, which is
    // 0.05 too much.
    EXPECT_NEAR(node->AdvanceRatio(0.8f, 1), 0.05f, 1e-6f);

    // A copy plays the same animation over the same range.
    ActionTree copy;
    copy.CopyFrom(tree);
    auto* clone = static_cast<anim::AnimNode*>(copy.GetRoot());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetAnimation(), animation);
    EXPECT_FLOAT_EQ(clone->GetRangeEnd(), 2.0f);
    // The copy's node and its cursor each take a reference of their own, so 3 becomes 5.
    EXPECT_EQ(preloader.GetRefCount(animation), 5);
  }
  EXPECT_EQ(preloader.GetRefCount(animation), 1) << "every tree reference went back";
  anim::TrackListAnimation::Release(animation);
}

// A preloader that serves one key with a ready animation (taking a
// reference for the request) and tells keys back.
class ServingPreloader : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override {
    // Any other key leaves *out as it was, which is how a failed request looks to the node. The
    // matching key is served at once, inside the call, and the callback is not used.
    if (key != m_Key) return;
    *out = m_pAnimation;
    AddRef(m_pAnimation);
  }
  big::Key* GetKey(big::Key* out, void* object) override {
    *out = object == m_pAnimation ? m_Key : big::InvalidKey;
    return out;
  }
  big::Key m_Key = 0x0D000042u;
  // This has to be set before a request for m_Key comes in. The pointer is not owned; the test
  // keeps its own reference and releases it.
  void* m_pAnimation = nullptr;
};

// The signal starts at 0.3 s and lasts 0.2 s. Steps to 0.2, 0.4 and 0.6 s therefore come before
// its start, cross its start and cross its end at 0.5 s.
TEST(ActionTreeAnim, CrossedSignalsGoToTheTreesTable) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* animation = MakeAnimation(preloader, 1.0f, 1.0f);
  anim::SignalList signals;
  anim::SignalGroup group;
  group.m_Id = 5;
  group.m_Signals.resize(1);
  group.m_Signals[0].m_Time = 0.3f;
  group.m_Signals[0].m_Length = 0.2f;
  signals.m_Groups.push_back(group);
  group.m_Id = anim::kFirstReservedSignalGroup;  // ranges: never raised
  signals.m_Groups.push_back(group);
  // The list lives on the stack of this test. The pointer is taken away again before the animation
  // is released, so that releasing it cannot reach the list.
  animation->m_pSignals = &signals;
  animation->m_Flags |= anim::TrackListAnimation::kHasSignals;
  {
    // The table is declared before the tree so that it outlives the tree, which keeps a pointer to
    // it.
    anim::SignalTable table;
    ActionTree tree;
    tree.SetSignalTable(&table);
    auto* node = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, nullptr));
    node->Play(animation, -1.0f, -1.0f);
    // The visitor marks the node with the number 12, and the raised signal carries it as its
    // invoking action. The effective weight set next ends up in the signal in the same way.
    anim::ActionIndexVisitor index(12);
    node->Accept(index);
    node->SetEffectiveWeight(0.75f);
    node->AdvanceTime(0.2f, 1);
    EXPECT_TRUE(table.GetEntries().empty());
    node->AdvanceTime(0.2f, 1);
    // There is a single entry even though both groups hold a signal at the same time, since the
    // reserved group is skipped.
    ASSERT_EQ(table.GetEntries().size(), 1u);
    EXPECT_EQ(table.GetEntries()[0].m_Key, 5u);
    ASSERT_EQ(table.GetEntries()[0].m_Instances.size(), 1u);
    const anim::SignalInstance* live = table.GetEntries()[0].m_Instances[0];
    EXPECT_EQ(live->m_State, anim::SignalInstance::kStarted);
    EXPECT_EQ(live->m_InvokingAction, 12);
    EXPECT_EQ(live->m_AnimHandle, node->GetId());
    EXPECT_FLOAT_EQ(live->m_Weight, 0.75f);
    // A fifth of the 1 s cycle leads from 0.4 to 0.6 s. The ended signal stays in the table for
    // now, so the pointer taken above can still be read.
    node->AdvanceRatio(0.2f, 1);
    EXPECT_EQ(live->m_State, anim::SignalInstance::kEnded);
    tree.Clear();
  }
  animation->m_pSignals = nullptr;
  anim::TrackListAnimation::Release(animation);
}

TEST(ActionTreeAnim, AnimationsByKey) {
  // The node is never handed this object. Constructing it is enough for requests made through a
  // key to arrive here.
  ServingPreloader preloader;
  anim::TrackListAnimation* animation = MakeAnimation(preloader, 0.9f, 1.0f);
  preloader.m_pAnimation = animation;
  {
    ActionTree tree;
    auto* node = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, nullptr));
    EXPECT_EQ(node->GetAnimationKey(), big::InvalidKey);
    node->SetAnimationByKey(0x0D000099u);  // nothing under that key
    EXPECT_EQ(node->GetAnimation(), nullptr);
    node->SetAnimationByKey(0x0D000042u);
    EXPECT_EQ(node->GetAnimation(), animation);
    EXPECT_FLOAT_EQ(node->GetRangeEnd(), 0.9f);
    EXPECT_EQ(node->GetAnimationKey(), 0x0D000042u);
    // The request took a reference of its own on top of those of the caller, the node and its
    // cursor. The node has to give that one back after it has the animation, or the count would be
    // 4.
    EXPECT_EQ(preloader.GetRefCount(animation), 3) << "the request's reference went back";
  }
  EXPECT_EQ(preloader.GetRefCount(animation), 1);
  anim::TrackListAnimation::Release(animation);
}

TEST(ActionTreeAnim, RootMotionFollowsTheRootJoint) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* animation = MakeAnimation(preloader, 0.9f, 1.0f);
  animtest::AlignedRecord record(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  {
    ActionTree tree;
    // The first argument is the skeleton for pose jobs and the second the stored record that root
    // motion is read with. The record is declared outside the block so that it outlives the trees
    // using it.
    tree.SetSkeleton(nullptr, record.data());
    ASSERT_TRUE(tree.HasSkeletonRecord());
    auto* node = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, nullptr));
    node->Play(animation, -1.0f, -1.0f);
    tree.Prepare();
    tree.PropagateWeights();
    tree.Advance(0.1f, 1);
    // The root joint turns by a constant and moves (0, 0, 0) -> (1, -0.5,
    // 0.25) over the first frame: the motion is that move, turned into
    // the root's frame, with no turn of its own.
    const mth::Matrix44 motion = tree.GetRootMotion();
    const mth::Vector3 move = motion.GetTranslation();
    // The length is compared because a turn does not change it: 1 + 0.25 + 0.0625 = 1.3125. The
    // single components depend on the constant turn of the root joint.
    EXPECT_NEAR(std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z), std::sqrt(1.3125f), 1e-4f);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(motion.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
    // Without a pose job skeleton nothing is scheduled.
    EXPECT_EQ(tree.BuildPose(), anim::kNodeLeaf);
    EXPECT_FALSE(tree.ApplyPose());

    // A mix of two such nodes with weights (1, 1), one of them a frame
    // ahead, blends the two moves halfway.
    ActionTree mixTree;
    mixTree.SetSkeleton(nullptr, record.data());
    auto* mix = static_cast<anim::MixNode*>(mixTree.CreateNode(anim::kNodeMix, nullptr));
    // In free mode each child advances by 0.1 s from its own start, a from 0 and b from 0.3.
    mix->SetMode(2);
    auto* a = static_cast<anim::AnimNode*>(mixTree.CreateNode(anim::kNodeAnim, mix));
    auto* b = static_cast<anim::AnimNode*>(mixTree.CreateNode(anim::kNodeAnim, mix));
    a->Play(animation, -1.0f, -1.0f);
    b->Play(animation, 0.3f, -1.0f);
    mixTree.Advance(0.1f, 1);
    const mth::Vector3 ma = a->GetMotion().GetTranslation(), mb = b->GetMotion().GetTranslation();
    const mth::Vector3 mm = mixTree.GetRootMotion().GetTranslation();
    EXPECT_NEAR(mm.x, 0.5f * (ma.x + mb.x), 1e-5f);
    EXPECT_NEAR(mm.y, 0.5f * (ma.y + mb.y), 1e-5f);
    EXPECT_NEAR(mm.z, 0.5f * (ma.z + mb.z), 1e-5f);
    // This makes sure that the two moves really differ. If they were equal, the checks above would
    // pass without any blending.
    EXPECT_GT(std::fabs(ma.x - mb.x), 0.1f);
  }
  anim::TrackListAnimation::Release(animation);
}

// A play list of the animations with their repeat counts, read from its
// stored form (the preloader stand-in leaves the items empty; they are
// filled here and emptied again before the list goes).
struct TestPlayList {
  // The stored form is the number of entries, then two words for each entry, the second being its
  // repeat count, and the loop flag last. Two entries played 2 times and once, without looping,
  // give 2, 0x1234, 2, 0x1234, 1, 0, which is 24 bytes.
  TestPlayList(const std::vector<std::pair<anim::TrackListAnimation*, uint32_t>>& entries, uint32_t loop) {
    std::vector<uint32_t> words{static_cast<uint32_t>(entries.size())};
    for (const auto& e : entries) {
      words.push_back(0x1234);
      words.push_back(e.second);
    }
    words.push_back(loop);
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    big::FileHeader header;
    m_List = new TrackPlayList;
    ok = m_List->Read(reader, header);
    // The animations are put in without taking a reference, so the destructor has to take them out
    // again before the list is deleted. If reading failed, nothing is filled in and ok stays
    // false.
    for (uint32_t i = 0; ok && i < m_List->GetCount(); ++i) m_List->GetItem(i)->mp_TrackList = entries[i].first;
    m_Resource.mu32_Kind = TrackPlayListResource::kSequential;
    m_Resource.mp_PlayList = m_List;
    // The entry points to the resource inside this same object, so a TestPlayList must stay where
    // it was built; a copy would point into the first one.
    m_Entry.mp_PlayList = &m_Resource;
  }
  ~TestPlayList() {
    for (uint32_t i = 0; i < m_List->GetCount(); ++i) m_List->GetItem(i)->mp_TrackList = nullptr;
    delete m_List;
  }
  TrackPlayList* m_List;
  TrackPlayListResource m_Resource;
  StateKitEntry m_Entry;
  bool ok = false;
};

// A state node plays its list through a single AnimNode child and swaps the animation in it. Time
// left over at the end of one play goes straight into the next one within the same step.
TEST(ActionTreeState, PlayListEntriesRepeatThenEnd) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* first = MakeAnimation(preloader, 1.0f, 1.0f);
  anim::TrackListAnimation* second = MakeAnimation(preloader, 0.5f, 1.0f);
  {
    TestPlayList list({{first, 2}, {second, 1}}, 0);
    ASSERT_TRUE(list.ok);
    ActionTree tree;
    auto* state = static_cast<anim::StateNode*>(tree.CreateNode(anim::kNodeState, nullptr));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetStateName(), nullptr);
    // Without a state and without a child the step is all left over.
    EXPECT_EQ(state->AdvanceTime(0.3f, 1), 0.3f);
    state->SetState(&list.m_Entry);
    // A state without a name gives an empty string, while having no state at all gives null.
    EXPECT_STREQ(state->GetStateName(), "");
    anim::AnimNode* child = state->GetAnimChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetAnimation(), first);

    // 1 s: the end of the first play of entry 1 (nothing left over).
    EXPECT_EQ(state->AdvanceTime(1.0f, 1), 0.0f);
    // 0.5 s past it: the second play of entry 1 runs.
    EXPECT_EQ(state->AdvanceTime(0.5f, 1), 0.0f);
    EXPECT_EQ(child->GetAnimation(), first);
    EXPECT_FLOAT_EQ(child->GetTime(), 0.5f);
    // Past its end, entry 2 takes the rest.
    EXPECT_EQ(state->AdvanceTime(0.75f, 1), 0.0f);
    EXPECT_EQ(child->GetAnimation(), second);
    // The second play stood at 0.5 of 1 s, so 0.5 s of the 0.75 s finish it and the other 0.25 s
    // go to entry 2.
    EXPECT_FLOAT_EQ(child->GetTime(), 0.25f);
    EXPECT_EQ(state->GetEnded(), 0u);
    // Entry 2 ends: the list is done, the child stays on its end.
    EXPECT_NEAR(state->AdvanceTime(0.5f, 1), 0.25f, 1e-6f);
    // Entry 2 stood at 0.25 of 0.5 s and uses up 0.25 s of the step. The list does not loop, so
    // the rest comes back to the caller and the node is marked as ended.
    EXPECT_EQ(state->GetEnded(), 1u);
    EXPECT_EQ(child->GetAnimation(), second);
    EXPECT_FLOAT_EQ(child->GetTime(), 0.5f);
    // The state node passes no motion.
    EXPECT_EQ(state->GetMotion(), mth::Matrix44::Identity());

    // A copy starts the state over on a child of its own.
    ActionTree copy;
    copy.CopyFrom(tree);
    auto* copied = static_cast<anim::StateNode*>(copy.GetRoot());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->GetAnimChild(), nullptr);
    EXPECT_EQ(copied->GetChildren().size(), 1u);
    // The copied tree is at entry 2, but the copy begins with entry 1 again. Two nodes in all show
    // that the child was not made twice, once by copying and once by starting the state.
    EXPECT_EQ(copied->GetAnimChild()->GetAnimation(), first);
    EXPECT_EQ(copy.GetNodeCount(), 2u);
  }
  anim::TrackListAnimation::Release(first);
  anim::TrackListAnimation::Release(second);
}

TEST(ActionTreeState, LoopsThatConsumeNothingStop) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* still = MakeAnimation(preloader, 0.0f, 1.0f);
  {
    // Every entry lasts 0 s and the list loops, so no play ever uses up time. The node must give
    // up and return the whole 0.5 s instead of going round forever, and a looping list does not
    // count as ended.
    TestPlayList list({{still, 3}, {still, 1}}, 1);
    ASSERT_TRUE(list.ok);
    ActionTree tree;
    auto* state = static_cast<anim::StateNode*>(tree.CreateNode(anim::kNodeState, nullptr));
    state->SetState(&list.m_Entry);
    EXPECT_FLOAT_EQ(state->AdvanceTime(0.5f, 1), 0.5f);
    EXPECT_EQ(state->GetEnded(), 0u);
  }
  anim::TrackListAnimation::Release(still);
}

// States by name over a list of entries, first match wins.
class NamedStates final : public anim::StateSource {
 public:
  // An entry without a name is compared as an empty string, so asking for "" finds it. The name
  // passed in must not be null.
  const StateKitEntry* FindState(const char* name) const override {
    for (const StateKitEntry* e : m_Entries)
      if (std::strcmp(e->mp_Name ? e->mp_Name : "", name) == 0) return e;
    return nullptr;
  }
  // The entries are not owned and must outlive the source. Their order decides which of two equal
  // names is found.
  std::vector<const StateKitEntry*> m_Entries;
};

TEST(ActionTreeState, StatesByNameFromTheSource) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* first = MakeAnimation(preloader, 1.0f, 1.0f);
  anim::TrackListAnimation* second = MakeAnimation(preloader, 0.5f, 1.0f);
  {
    char idleName[] = "idle", runName[] = "run";
    TestPlayList idle({{first, 1}}, 0), run({{second, 1}}, 0), runToo({{first, 1}}, 0);
    idle.m_Entry.mp_Name = idleName;
    run.m_Entry.mp_Name = runName;
    runToo.m_Entry.mp_Name = runName;
    NamedStates source;
    source.m_Entries = {&idle.m_Entry, &run.m_Entry, &runToo.m_Entry};
    ActionTree tree;
    auto* state = static_cast<anim::StateNode*>(tree.CreateNode(anim::kNodeState, nullptr));
    state->SetState("run");
    EXPECT_EQ(state->GetState(), nullptr) << "no source to look in";
    state->SetStateSource(&source);
    // Setting the source does not repeat the lookup that failed before, so the state is asked for
    // again.
    state->SetState("run");
    EXPECT_EQ(state->GetState(), &run.m_Entry) << "the first state of the name";
    ASSERT_NE(state->GetAnimChild(), nullptr);
    EXPECT_EQ(state->GetAnimChild()->GetAnimation(), second);
    // An unknown name clears the state; the child plays on.
    state->AdvanceTime(0.2f, 1);
    state->SetState("walk");
    EXPECT_EQ(state->GetStateName(), nullptr);
    EXPECT_EQ(state->GetAnimChild()->GetAnimation(), second);
    EXPECT_FLOAT_EQ(state->GetAnimChild()->GetTime(), 0.2f);
    // A copy keeps the source and finds its state again by name.
    state->SetState("idle");
    ActionTree copy;
    copy.CopyFrom(tree);
    auto* copied = static_cast<anim::StateNode*>(copy.GetRoot());
    EXPECT_EQ(copied->GetStateSource(), &source);
    EXPECT_EQ(copied->GetState(), &idle.m_Entry);
    EXPECT_EQ(copied->GetAnimChild()->GetAnimation(), first);
  }
  anim::TrackListAnimation::Release(first);
  anim::TrackListAnimation::Release(second);
}

// The description holds a mix with two children and a second top-level node. Parents are positions
// in m_Nodes, while the lead and the keys refer to stored ids. The ids from 40 on differ from the
// ids a tree gives out, so a loader that mixes up the two is noticed. Key 0xBB names id 99, which
// no node has.
anim::StoredTree MixWithTwo() {
  anim::StoredTree s;
  anim::StoredTreeNode mix, a, b, extra;
  mix.m_Kind = 5;
  mix.m_StoredId = 40;
  mix.m_ChildCount = 2;
  mix.m_Weights = {1.0f, 0.5f};
  mix.m_MixMode = 1;
  mix.m_LeadId = 42;
  a.m_Kind = 7;
  a.m_StoredId = 41;
  a.m_Parent = 0;
  b.m_Kind = 10;
  b.m_StoredId = 42;
  b.m_Parent = 0;
  extra.m_Kind = 7;
  extra.m_StoredId = 50;
  s.m_Nodes = {mix, a, b, extra};
  s.m_Keys = {{0xAA, 42}, {0xBB, 99}};
  anim::StoredTreeVariable var;
  var.m_Key = 3;
  var.m_Type = 2;
  // These are the bits of the float 1.0 in the second word, so the loaded vector has y = 1.
  var.m_Words[1] = 0x3f800000u;
  s.m_Variables = {var};
  return s;
}

TEST(ActionTreeStored, LoadAndCopy) {
  ActionTree tree;
  tree.Load(MixWithTwo());
  auto* root = static_cast<anim::MixNode*>(tree.GetRoot());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetKind(), anim::kNodeMix);
  ASSERT_EQ(root->GetChildren().size(), 2u);
  EXPECT_EQ(root->GetChildren()[0]->GetKind(), anim::kNodeEmpty);
  EXPECT_EQ(root->GetChildren()[1]->GetKind(), anim::kNodeLayer);
  EXPECT_EQ(root->GetLead(), root->GetChildren()[1]);
  EXPECT_FLOAT_EQ(root->GetWeight(root->GetChildren()[1]), 0.5f);
  EXPECT_EQ(tree.GetNodeCount(), 4u);
  EXPECT_EQ(tree.FindNode(4)->GetParent(), nullptr);  // the second top-level node stays detached
  // The key was stored for id 42 and has to lead to the new id of that node. A key whose node does
  // not exist is dropped.
  EXPECT_EQ(tree.FindNodeIdByKey(0xAA), root->GetChildren()[1]->GetId());
  EXPECT_EQ(tree.FindNodeIdByKey(0xBB), -1);
  EXPECT_FLOAT_EQ(tree.FindVariable(3)->GetVector().y, 1.0f);
  {
    // The copy's lead is its own copy of the lead.
    ActionTree leadCopy;
    leadCopy.CopyFrom(tree);
    auto* copiedMix = static_cast<anim::MixNode*>(leadCopy.GetRoot());
    ASSERT_NE(copiedMix, nullptr);
    ASSERT_EQ(copiedMix->GetChildren().size(), 2u);
    EXPECT_EQ(copiedMix->GetLead(), copiedMix->GetChildren()[1]);
  }

  // Copy: same ids, keys, variables and slot order; a later node gets the
  // largest id + 1.
  ActionTree source;
  auto* mix = static_cast<anim::MixNode*>(source.CreateNode(anim::kNodeMix, nullptr));
  // first is created before second but attached after it, so id order and slot order differ. A
  // copy that went by ids would swap the slots and put the weight 0.25 on the wrong child.
  ActionTreeNode* first = source.CreateNode(anim::kNodeEmpty, kDetachedParent);
  ActionTreeNode* second = source.CreateNode(anim::kNodeLayer, mix);
  anim::SetParent(first, mix);  // slot order: second, first
  mix->SetWeight(first, 0.25f);
  source.SetNodeId(first, 0x55);
  source.AddVariable(1, 0)->SetInt(-4);
  ActionTree copy;
  copy.CopyFrom(source);
  ActionTreeNode* croot = copy.GetRoot();
  ASSERT_NE(croot, nullptr);
  EXPECT_EQ(croot->GetId(), mix->GetId());
  ASSERT_EQ(croot->GetSlots().size(), 2u);
  EXPECT_EQ(croot->GetSlots()[0]->GetId(), second->GetId());
  EXPECT_EQ(croot->GetSlots()[1]->GetId(), first->GetId());
  EXPECT_FLOAT_EQ(static_cast<anim::MixNode*>(croot)->GetWeight(croot->GetSlots()[1]), 0.25f);
  EXPECT_EQ(copy.FindNodeIdByKey(0x55), first->GetId());
  EXPECT_EQ(copy.FindVariable(1)->GetInt(), -4);
  EXPECT_EQ(copy.CreateNode(anim::kNodeEmpty, kDetachedParent)->GetId(), 4);
  EXPECT_EQ(copy.FindNode(2)->GetKind(), anim::kNodeEmpty);
}

TEST(ActionTreeStored, DamagedDescriptionsBuildOnlyWhatIsSound) {
  // The undamaged description gives four nodes, two of them under the root. A node with a bad
  // parent or an unknown kind is left out altogether instead of being kept detached, so both
  // numbers fall by one. A parent must come earlier in the list, and -1 marks a top-level node.
  const struct {
    const char* what;
    int32_t parent;    // of node 1
    uint32_t kind;     // of node 2
    size_t nodes;      // expected in the tree
    size_t rootChildren;
  } cases[] = {
      {"forward parent", 2, 7, 3, 1},
      {"parent past the end", 40, 7, 3, 1},
      {"parent below -1", -5, 7, 3, 1},
      {"unknown kind", 0, 77, 3, 1},
      {"an action node among the children", 0, 2, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    anim::StoredTree s = MixWithTwo();
    s.m_Nodes[1].m_Parent = c.parent;
    s.m_Nodes[2].m_Kind = c.kind;
    ActionTree tree;
    tree.Load(s);
    ASSERT_NE(tree.GetRoot(), nullptr);
    // Every node is reachable or detached; the tree clears without leaks.
    EXPECT_EQ(tree.GetNodeCount(), c.nodes);
    EXPECT_EQ(tree.GetRoot()->GetChildren().size(), c.rootChildren);
    for (const ActionTreeNode* child : tree.GetRoot()->GetChildren()) EXPECT_EQ(child->GetParent(), tree.GetRoot());
    // A full frame is run on each tree, since a bad link may only show when the nodes are walked.
    tree.Prepare();
    tree.PropagateWeights();
    tree.Advance(0.1f, 1);
    tree.BuildPose();
    tree.Clear();
    EXPECT_EQ(tree.GetNodeCount(), 0u);
  }
}

// Only the kind of the first node is changed. The mix settings stay in the description and must
// not get in the way of building an action node with the same two children.
TEST(ActionTreeStored, AStoredActionRootKeepsItsChildren) {
  anim::StoredTree s = MixWithTwo();
  s.m_Nodes[0].m_Kind = anim::kNodeAction;
  ActionTree tree;
  tree.Load(s);
  ASSERT_NE(tree.GetRoot(), nullptr);
  EXPECT_EQ(tree.GetRoot()->GetKind(), anim::kNodeAction);
  EXPECT_EQ(tree.GetRoot()->GetChildren().size(), 2u);
  EXPECT_EQ(tree.GetNodeCount(), 4u) << "with the detached second top-level node";
  // Without an action it plays nothing and gives no pose.
  tree.Advance(0.1f, 1);
  EXPECT_EQ(tree.BuildPose(), 0u);
}

TEST(ActionTreeModel, DeepChainsAreCappedAndClearWithoutRecursion) {
  ActionTree tree;
  ActionTreeNode* parent = tree.CreateNode(anim::kNodeLayer, nullptr);
  uint32_t depth = 1;
  for (int i = 0; i < 1000; ++i) {
    ActionTreeNode* child = tree.CreateNode(anim::kNodeLayer, parent);
    // Past the limit CreateNode still returns a node, but does not attach it to the parent asked
    // for. That ends the loop, and Clear then has a detached node to delete besides the chain.
    if (child->GetParent() != parent) break;
    parent = child;
    ++depth;
  }
  // The root counts as depth 1, which is where the counter starts. The loop could make 1000 more
  // levels, so it is the limit that stops it.
  EXPECT_EQ(depth, ActionTree::kMaxDepth);
  tree.Prepare();
  tree.Advance(0.1f, 1);
  tree.Clear();
  EXPECT_EQ(tree.GetNodeCount(), 0u);
}

TEST(ActionTreeStored, StreamsCutOrScrambledKeepNothing) {
  restest::FakePreloader preloader;
  animtest::TreeSpec spec;
  spec.m_FormatVersion = 57;
  spec.m_HeaderVersion = 58;
  animtest::TreeNodeSpec mix, a, b;
  mix.m_Kind = 5;
  mix.m_StoredId = 1;
  mix.m_ChildCount = 2;
  mix.m_Weights = {1.0f, 2.0f};
  // The lead is given by stored id, so this is b, the second child.
  mix.m_LeadId = 3;
  mix.m_MixMode = 1;
  a.m_Kind = 4;
  a.m_StoredId = 2;
  a.m_AnimationKey = 0x0D000001u;
  b.m_Kind = 7;
  b.m_StoredId = 3;
  spec.m_Nodes = {mix, a, b};
  spec.m_Keys = {{0x10, 3}};
  spec.m_Variables = {{0x20, 1, {0x3F800000u}}};
  std::vector<uint8_t> bytes = animtest::WriteStoredTree(spec);
  // The bytes are taken by value so that the buffer stays alive for the stream during the whole
  // load. The two version numbers match those the description is written with.
  auto load = [](std::vector<uint8_t> data, ActionTree& tree) {
    MemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
    StreamReader reader(&stream, false);
    return tree.LoadStream(reader, 57, 58);
  };
  {
    ActionTree tree;
    // The whole stream has to load first; otherwise the failures below would say nothing about the
    // cuts.
    ASSERT_TRUE(load(bytes, tree));
    auto* root = static_cast<anim::MixNode*>(tree.GetRoot());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildren().size(), 2u);
    EXPECT_EQ(root->GetChildren()[0]->GetKind(), anim::kNodeAnim);
    EXPECT_EQ(root->GetLead(), root->GetChildren()[1]);
    EXPECT_FLOAT_EQ(root->GetWeight(root->GetChildren()[1]), 2.0f);
    EXPECT_EQ(tree.FindNodeIdByKey(0x10), root->GetChildren()[1]->GetId());
    EXPECT_FLOAT_EQ(tree.FindVariable(0x20)->GetFloat(), 1.0f);
  }
  // Every shorter length is tried, from no bytes at all up to one byte missing. Each must be
  // refused and leave the tree without nodes, even when the cut comes after complete nodes.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ActionTree tree;
    EXPECT_FALSE(load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), tree))
        << cut;
    EXPECT_EQ(tree.GetNodeCount(), 0u) << cut;
    EXPECT_EQ(tree.GetRoot(), nullptr) << cut;
  }
  // The seed is fixed so that the damage does not depend on the time of the run. Up to four bytes
  // change in a round, as the same place can be hit twice.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    ActionTree tree;
    // Damage may go unnoticed, for example in a weight, so both results are allowed. A refused
    // stream must leave nothing in the tree, and an accepted one must get through a frame.
    if (!load(damaged, tree)) {
      EXPECT_EQ(tree.GetNodeCount(), 0u);
      continue;
    }
    // Whatever was accepted runs a frame and clears.
    tree.Prepare();
    tree.PropagateWeights();
    tree.Advance(0.1f, 1);
    tree.BuildPose();
    tree.Clear();
    EXPECT_EQ(tree.GetNodeCount(), 0u);
  }
}

}  // namespace
