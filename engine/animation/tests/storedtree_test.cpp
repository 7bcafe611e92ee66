// Stored animation trees: the node list in pre-order with parents and kind
// data, the versions that change the layout, the cut at an unknown kind,
// and the refusal of cut, overlong or scrambled records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "animation/storedtree.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/treewriter.h"

namespace {

bool TreeRead(std::vector<uint8_t> bytes, uint32_t v, uint32_t h, anim::StoredTree* out) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, false);
  return anim::ReadStoredTree(reader, v, h, out);
}

// A mix (stored id 10) with two anims (11, 12), the second holding an
// empty node (13); a speed mix (20) bound to a variable; keys and variables.
animtest::TreeSpec TreeSample() {
  animtest::TreeSpec s;
  animtest::TreeNodeSpec mix;
  mix.m_Kind = 5;
  mix.m_StoredId = 10;
  mix.m_ChildCount = 2;
  mix.m_Weights = {1.0f, 0.5f};
  mix.m_LeadId = 11;
  mix.m_MixWord = 7;
  mix.m_MixMode = 2;
  mix.m_Bindings = {{1, 0x77}};
  animtest::TreeNodeSpec a, b, empty, speed;
  a.m_Kind = b.m_Kind = 4;
  a.m_StoredId = 11;
  a.m_AnimationKey = 0x0D000702u;
  b.m_StoredId = 12;
  b.m_AnimationKey = 0xFFFFFFFFu;
  b.m_ChildCount = 1;
  empty.m_Kind = 10;
  empty.m_StoredId = 13;
  speed.m_Kind = 8;
  speed.m_StoredId = 20;
  speed.m_TargetSpeed = 3.0f;
  speed.m_SpeedBound = true;
  speed.m_SpeedKey = 0x55;
  s.m_TopCount = 2;
  s.m_Nodes = {mix, a, b, empty, speed};
  s.m_Keys = {{0x1000, 11}, {0x1001, 20}};
  s.m_Variables = {{0x77, 1, {0x3F800000u}}, {0x55, 2, {1, 2, 3}}, {0x99, 9, {}}};
  return s;
}

TEST(StoredTree, NodesComeInPreOrderWithParentsKindDataKeysAndVariables) {
  anim::StoredTree tree;
  ASSERT_TRUE(TreeRead(animtest::WriteStoredTree(TreeSample()), 57, 60, &tree));
  ASSERT_EQ(tree.m_Nodes.size(), 5u);
  EXPECT_FALSE(tree.m_CutAtUnknownKind);
  EXPECT_EQ(tree.GetRoot(), 0);
  const int32_t parents[5] = {-1, 0, 0, 2, -1};
  const uint32_t ids[5] = {10, 11, 12, 13, 20};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(tree.m_Nodes[i].m_Parent, parents[i]) << i;
    EXPECT_EQ(tree.m_Nodes[i].m_StoredId, ids[i]) << i;
  }
  const anim::StoredTreeNode& mix = tree.m_Nodes[0];
  EXPECT_EQ(mix.m_Weights, (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(mix.m_LeadId, 11);
  EXPECT_EQ(mix.m_MixWord, 7u);
  EXPECT_EQ(mix.m_MixMode, 2);
  ASSERT_EQ(mix.m_WeightBindings.size(), 1u);
  EXPECT_EQ(mix.m_WeightBindings[0], (std::pair<uint32_t, uint32_t>{1, 0x77}));
  EXPECT_EQ(tree.m_Nodes[1].m_AnimationKey, 0x0D000702u);
  EXPECT_EQ(tree.m_Nodes[4].m_TargetSpeed, 3.0f);
  EXPECT_TRUE(tree.m_Nodes[4].m_SpeedBound);
  EXPECT_EQ(tree.m_Nodes[4].m_SpeedKey, 0x55u);
  EXPECT_EQ(tree.m_Keys.size(), 2u);
  ASSERT_EQ(tree.m_Variables.size(), 3u);
  EXPECT_EQ(tree.m_Variables[0].m_Words[0], 0x3F800000u);
  EXPECT_EQ(tree.m_Variables[1].m_Words[2], 3u);
}

TEST(StoredTree, VersionsChangeTheLayout) {
  struct Case {
    uint32_t v, h;
  };
  // Before 57 no key table; 58 and 59 a byte in every base part; before 56
  // every variable value is three words.
  for (const Case c : {Case{57, 60}, Case{57, 58}, Case{57, 59}, Case{56, 60}, Case{55, 57}}) {
    SCOPED_TRACE(testing::Message() << "V " << c.v << " H " << c.h);
    animtest::TreeSpec s = TreeSample();
    s.m_FormatVersion = c.v;
    s.m_HeaderVersion = c.h;
    if (c.v < 56)
      for (animtest::TreeVariableSpec& var : s.m_Variables) var.m_Words = {4, 5, 6};
    anim::StoredTree tree;
    ASSERT_TRUE(TreeRead(animtest::WriteStoredTree(s), c.v, c.h, &tree));
    ASSERT_EQ(tree.m_Nodes.size(), 5u);
    EXPECT_EQ(tree.m_Nodes[1].m_AnimationKey, 0x0D000702u) << "read after the skipped byte";
    EXPECT_EQ(tree.m_Keys.size(), c.v >= 57 ? 2u : 0u);
    ASSERT_EQ(tree.m_Variables.size(), 3u);
    if (c.v < 56) {
      EXPECT_EQ(tree.m_Variables[2].m_Words[2], 6u) << "type 9 still holds three words";
    }
  }
}

TEST(StoredTree, SecondTopLevelNodeStaysDetachedAndAnUnknownKindCutsTheList) {
  anim::StoredTree tree;
  ASSERT_TRUE(TreeRead(animtest::WriteStoredTree(TreeSample()), 57, 60, &tree));
  EXPECT_EQ(tree.m_Nodes[4].m_Parent, -1);
  EXPECT_EQ(tree.GetRoot(), 0) << "the first top-level node only";
  animtest::TreeSpec s = TreeSample();
  s.m_Nodes[3].m_Kind = 11;
  ASSERT_TRUE(TreeRead(animtest::WriteStoredTree(s), 57, 60, &tree));
  EXPECT_TRUE(tree.m_CutAtUnknownKind);
  EXPECT_EQ(tree.m_Nodes.size(), 3u);
  EXPECT_TRUE(tree.m_Keys.empty());
  EXPECT_TRUE(tree.m_Variables.empty());
}

TEST(StoredTree, CutOverlongAndScrambledRecordsAreRefusedWithNothingKept) {
  const std::vector<uint8_t> whole = animtest::WriteStoredTree(TreeSample());
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    anim::StoredTree tree;
    tree.m_Nodes.resize(1);
    EXPECT_FALSE(TreeRead(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), 57,
                          60, &tree))
        << "cut at " << cut;
    EXPECT_TRUE(tree.m_Nodes.empty());
  }
  // Counts far beyond the record: top-level nodes, the mix's weights, its
  // bindings and children, keys and variables (the last two from the end:
  // 2 keys of 8 bytes, then the variable count and 40 bytes of variables).
  const size_t offsets[] = {0, 16, 37, 49, whole.size() - 44 - 4 - 16, whole.size() - 44};
  for (size_t at : offsets) {
    std::vector<uint8_t> bytes = whole;
    const uint32_t huge = 0x40000000u;
    std::memcpy(bytes.data() + at, &huge, 4);
    anim::StoredTree tree;
    EXPECT_FALSE(TreeRead(bytes, 57, 60, &tree)) << "count at " << at;
  }
  // Scrambled bytes: refused or read, never a read past the record or an
  // allocation beyond what the record could hold.
  std::mt19937 random(1234);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    anim::StoredTree tree;
    if (TreeRead(bytes, 57, 60, &tree)) {
      EXPECT_LE(tree.m_Nodes.size() * 16, bytes.size());
      for (const anim::StoredTreeNode& n : tree.m_Nodes) EXPECT_LE(n.m_Weights.size() * 4, bytes.size());
    } else {
      EXPECT_TRUE(tree.m_Nodes.empty());
    }
  }
}

TEST(StoredTree, DeepNestingReadsWithoutRecursion) {
  animtest::TreeSpec s;
  for (uint32_t i = 0; i < 20000; ++i) {
    animtest::TreeNodeSpec n;
    n.m_Kind = 10;
    n.m_StoredId = i;
    n.m_ChildCount = i + 1 < 20000 ? 1 : 0;
    s.m_Nodes.push_back(n);
  }
  anim::StoredTree tree;
  ASSERT_TRUE(TreeRead(animtest::WriteStoredTree(s), 57, 60, &tree));
  ASSERT_EQ(tree.m_Nodes.size(), 20000u);
  EXPECT_EQ(tree.m_Nodes.back().m_Parent, 19998);
}

}  // namespace
