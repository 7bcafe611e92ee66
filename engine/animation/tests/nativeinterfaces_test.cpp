// Trees and nodes through the native-library interfaces, driven from a
// shared object that sees only the interface header; and the engine's own
// checks of interface arguments.
#include <gtest/gtest.h>

#include <cstdint>

#include "animation/actionnodes.h"
#include "animation/actiontree.h"
#include "animation/nativeinterfaces.h"

extern "C" {
// These declarations are kept in step with the library by hand: C linkage carries no parameter
// types, so a signature changed on one side alone would still link.
anim::native::NodeInterface* NativeCheckBuildMix(anim::native::TreeInterface* tree, float weight);
int32_t NativeCheckKindAccessors(anim::native::NodeInterface* node);
float NativeCheckMixWeight(anim::native::NodeInterface* node, int32_t child);
float NativeCheckVariable(anim::native::TreeInterface* tree, uint32_t key, float value);
int32_t NativeCheckForeignChild(anim::native::NodeInterface* node, anim::native::NodeInterface* foreign);
}

namespace {

using anim::ActionTree;
using anim::ActionTreeNode;
using anim::native::NodeInterface;

TEST(NativeInterfaces, ALibraryBuildsAndReadsATree) {
  ActionTree tree;
  // A tree's interface sits at the address of the tree itself.
  EXPECT_EQ(static_cast<void*>(tree.GetInterface()), static_cast<void*>(&tree));
  ActionTreeNode* first = tree.CreateNode(anim::kNodeAction, nullptr);
  // The library swaps the mix in as root before it adds the speed mix (child 0) and the layer
  // (child 1), then sets weight 1.
  NodeInterface* old = NativeCheckBuildMix(tree.GetInterface(), 0.25f);
  // The old root's interface comes back; the old root stays, detached.
  EXPECT_EQ(old, first->GetInterface());
  EXPECT_EQ(tree.FindNode(first->GetId()), first);
  ASSERT_NE(tree.GetRoot(), nullptr);
  ASSERT_EQ(tree.GetRoot()->GetKind(), anim::kNodeMix);
  auto* mix = static_cast<anim::MixNode*>(tree.GetRoot());
  ASSERT_EQ(mix->GetChildren().size(), 2u);
  EXPECT_EQ(mix->GetChildren()[0]->GetKind(), anim::kNodeSpeedMix);
  EXPECT_EQ(mix->GetChildren()[1]->GetKind(), anim::kNodeLayer);
  // Child 0 keeps the default weight because the library sets index 1 alone.
  EXPECT_FLOAT_EQ(mix->GetWeight(mix->GetChildren()[0]), 1.0f);
  EXPECT_FLOAT_EQ(mix->GetWeight(mix->GetChildren()[1]), 0.25f) << "index 1 is the second child";
  // The library answers -1 unless the node reports kind 5, so 0.25 confirms the kind number as
  // well as the weight.
  EXPECT_FLOAT_EQ(NativeCheckMixWeight(mix->GetInterface(), 1), 0.25f);
  EXPECT_FLOAT_EQ(NativeCheckMixWeight(mix->GetInterface(), 7), 0.0f) << "no such child";

  // The six accessors give one kind interface, which leads back, for every
  // kind that has one.
  ActionTreeNode* fade = tree.CreateNode(anim::kNodeTransition, anim::kDetachedParent);
  // The braced list needs one element type, hence the cast of mix. The new anim node becomes a
  // third child, after the first two have been read.
  for (ActionTreeNode* node : {first, static_cast<ActionTreeNode*>(mix), mix->GetChildren()[0], mix->GetChildren()[1],
                               tree.CreateNode(anim::kNodeAnim, mix), fade}) {
    // Fatal on null, because the library reads the node's table without checking the pointer.
    ASSERT_NE(node->GetInterface(), nullptr) << node->GetKind();
    // Other results say what failed: 0 for no kind interface, 2 for accessors that disagree, 3 for
    // a way back that ends at another node.
    EXPECT_EQ(NativeCheckKindAccessors(node->GetInterface()), 1) << node->GetKind();
  }
  for (uint32_t kind : {anim::kNodeItem, anim::kNodeEmpty, anim::kNodeState})
    EXPECT_EQ(tree.CreateNode(kind, anim::kDetachedParent)->GetInterface(), nullptr) << kind;

  EXPECT_FLOAT_EQ(NativeCheckVariable(tree.GetInterface(), 9, 1.5f), 1.5f);
  // Read through the engine's own class, so the value must have reached the tree itself.
  EXPECT_FLOAT_EQ(tree.FindVariable(9)->GetFloat(), 1.5f);
}

TEST(NativeInterfaces, ForeignAndStaleArgumentsAreIgnored) {
  ActionTree tree, other;
  ActionTreeNode* root = tree.CreateNode(anim::kNodeMix, nullptr);
  ActionTreeNode* stranger = other.CreateNode(anim::kNodeMix, nullptr);
  // A node of another tree, an object that is no interface, a deleted one.
  EXPECT_EQ(NativeCheckForeignChild(root->GetInterface(), stranger->GetInterface()), 0);
  // Both fields are taken from a live node, so reading them would not tell this object from a real
  // interface.
  NodeInterface fake{};
  fake.m_pTable = root->GetInterface()->m_pTable;
  fake.m_pNode = root;
  EXPECT_EQ(NativeCheckForeignChild(root->GetInterface(), &fake), 0);
  ActionTreeNode* gone = tree.CreateNode(anim::kNodeMix, anim::kDetachedParent);
  // Fetched before the deletion, because the node cannot be asked afterwards. From then on the
  // test passes the pointer along without reading through it.
  NodeInterface* stale = gone->GetInterface();
  tree.DeleteNode(gone);
  EXPECT_EQ(NativeCheckForeignChild(root->GetInterface(), stale), 0);
  EXPECT_EQ(anim::NodeFromInterface(stale), nullptr);
  EXPECT_TRUE(root->GetChildren().empty());
  // A detached node of the same tree is taken.
  ActionTreeNode* loose = tree.CreateNode(anim::kNodeEmpty, anim::kDetachedParent);
  ActionTreeNode* child = tree.CreateNode(anim::kNodeMix, anim::kDetachedParent);
  EXPECT_EQ(NativeCheckForeignChild(root->GetInterface(), child->GetInterface()), 1);
  EXPECT_EQ(child->GetParent(), root);
  (void)loose;

  // Trees: only live ones are looked through.
  anim::native::TreeInterface copy = *tree.GetInterface();
  // The copy has the same contents but another address, and it is the address that identifies a
  // tree.
  EXPECT_EQ(anim::TreeFromInterface(&copy), nullptr);
  EXPECT_EQ(anim::TreeFromInterface(tree.GetInterface()), &tree);
  // The copied table still leads to working functions; it is the tree argument that gets refused.
  EXPECT_EQ(copy.m_pTable->CreateMixNode(&copy, nullptr), nullptr);
  EXPECT_FLOAT_EQ(copy.m_pTable->GetVariableFloat(tree.GetInterface(), 404), 0.0f) << "a missing key";
}

TEST(NativeInterfaces, ActionNodesThroughTheirKindInterface) {
  ActionTree tree;
  auto* node = static_cast<anim::ActionNode*>(tree.CreateNode(anim::kNodeAction, nullptr));
  // The kind interface arrives as an untyped pointer, so the caller must know the node's kind
  // before casting. Here it is fixed by the creation above.
  auto* action = reinterpret_cast<anim::native::ActionNodeInterface*>(
      node->GetInterface()->m_pTable->GetKindInterface1(node->GetInterface()));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->m_pTable->GetAction(action), anim::kNoAction);
  action->m_pTable->SetNextAction(action, 4);
  EXPECT_EQ(node->GetNextAction(), 4);
  // No transition stands above the node yet, so nothing is blending.
  EXPECT_EQ(action->m_pTable->IsBlending(action), 0);
  EXPECT_EQ(action->m_pTable->GetCurrentItemTree(action), nullptr);
  anim::TransitionNode* fade = tree.InsertTransitionAbove(node, 30);
  ASSERT_NE(fade, nullptr);
  fade->SetProgress(0.5f);
  EXPECT_EQ(action->m_pTable->IsBlending(action), 1);
  // The 30 given at insertion reads back as a total of 0.5. Elapsed time is that total times the
  // progress: 0.5 * 0.5 = 0.25.
  EXPECT_FLOAT_EQ(action->m_pTable->GetBlendTotalTime(action), 0.5f);
  EXPECT_FLOAT_EQ(action->m_pTable->GetBlendElapsed(action), 0.25f);
}

}  // namespace
