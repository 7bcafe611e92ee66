// The pose stack: ring and spill buffer, tree flattening, leaf evaluation
// and the blend and mirror kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "animation/posestack.h"
#include "engine/animation/tests/animfixture.h"

namespace {

using namespace anim;
using namespace anim::AnimRuntime;
using animtest::AlignedRecord;

// Owns a 16-byte aligned block for stacks, spill buffers and stored poses. It cannot be copied,
// since two owners would free the same block twice.
struct AlignedMemory {
  explicit AlignedMemory(size_t size)
      : m_pData(static_cast<uint8_t*>(::operator new[](size, std::align_val_t(16)))), m_Size(size) {
    // A nonzero fill, so that code relying on memory it has not written does not pass by finding
    // zeros.
    std::memset(m_pData, 0xCD, size);
  }
  // Must name the same alignment as the allocation, so that the matching operator is used.
  ~AlignedMemory() { ::operator delete[](m_pData, std::align_val_t(16)); }
  AlignedMemory(const AlignedMemory&) = delete;
  AlignedMemory& operator=(const AlignedMemory&) = delete;
  uint8_t* m_pData;
  size_t m_Size;
};

constexpr uint32_t kStaging = 16384;

class PoseStackTest : public ::testing::Test {
 protected:
  PoseStackTest()
      : m_Skeleton(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec())),
        m_Plain(animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0))),
        m_Packed(animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF))) {
    // EXPECT rather than ASSERT, because fatal assertions return from the function and cannot be
    // used in a constructor. The call also fills m_View, which the blend tests hand on.
    EXPECT_TRUE(ValidateAnimSkeleton(m_Skeleton.data(), m_Skeleton.size(), m_View));
    EXPECT_TRUE(ValidateCompressedAnimation(m_Plain.data(), m_Plain.size()));
    EXPECT_TRUE(ValidateCompressedAnimation(m_Packed.data(), m_Packed.size()));
  }
  uint32_t Entry() const { return PoseEntrySize(animfixture::kJoints, animfixture::kUsers); }
  // The exact size for a ring of the given number of entries: three staging buffers, then the
  // entries. One byte less loses an entry.
  size_t MemoryFor(uint32_t entries) const { return 3ull * StagingBufferSize(kStaging, 0) + entries * Entry(); }
  // With a spill table the stack uses buffer 0, the one the spilling test sets up.
  bool Init(AnimPoseStack& stack, AlignedMemory& memory, const AnimSpillTable* spill) {
    return PoseStackInit(stack, spill, spill ? 0 : 6, memory.m_pData, memory.m_Size, animfixture::kJoints,
                         animfixture::kUsers, kStaging, 0);
  }
  // Flags 0 decodes the animation as it is and 1 also mirrors it. The stored-pose test uses 2 and
  // 4.
  AnimBlendLeaf Leaf(const AlignedRecord& animation, float time, uint8_t flags = 0) {
    return AnimBlendLeaf{animation.data(), 0, flags, 0, time};
  }

  AlignedRecord m_Skeleton, m_Plain, m_Packed;
  SkeletonView m_View;
};

TEST_F(PoseStackTest, SpillTableSizesAndRecords) {
  // Two selected buffers of 0x20000 bytes: 2 * 131072 = 262144. With mask 1 the second adds
  // nothing.
  EXPECT_EQ(SpillTableSize(2, ~0u, 0x20000), 262144u);
  EXPECT_EQ(SpillTableSize(2, 1u, 0x20000), 131072u);
  // Each size is rounded up to 16, so two buffers of 10 bytes take 32.
  EXPECT_EQ(SpillTableSize(34, 1u, 10), 32u);  // bit 0 selects buffers 0 and 32
  AlignedMemory memory(64);
  AnimSpillTable table;
  // Filled with junk first, so the zero sizes below prove that Init clears the records it does not
  // select.
  for (auto& r : table.m_Records) r = {77, memory.m_pData};
  // Mask 0b110 selects buffers 1 and 2 of three. Each 20 bytes become 32, so buffer 2 starts at
  // offset 32 and the 64-byte block is used up. The result is 3 although two buffers get memory.
  EXPECT_EQ(SpillTableInit(table, 3, 0b110, 20, memory.m_pData), 3u);
  EXPECT_EQ(table.m_Records[0].m_Size, 0u);
  EXPECT_EQ(table.m_Records[1].m_Size, 32u);
  EXPECT_EQ(table.m_Records[1].m_pAddress, memory.m_pData);
  EXPECT_EQ(table.m_Records[2].m_pAddress, memory.m_pData + 32);
  // Record 5 lies beyond the three buffers asked for and is cleared too.
  EXPECT_EQ(table.m_Records[5].m_Size, 0u);
  SpillTableClear(table);
  EXPECT_EQ(table.m_Records[2].m_pAddress, nullptr);
}

TEST_F(PoseStackTest, InitRefusesMemoryForFewerThanTwoEntries) {
  AnimPoseStack stack;
  AlignedMemory one(MemoryFor(2) - 1);
  EXPECT_FALSE(Init(stack, one, nullptr));
  AlignedMemory two(MemoryFor(2));
  EXPECT_TRUE(Init(stack, two, nullptr));
  EXPECT_EQ(stack.m_RingCount, 2u);
  // An empty stack has its top on the last ring entry, 1 of 0 and 1.
  EXPECT_EQ(stack.m_Top, 1u);
  EXPECT_EQ(stack.m_EntrySize % 16, 0u);
  // Entry size: 48 x 8 joints + 4 x 4 user channels + 16 + align16(4 + 4).
  EXPECT_EQ(stack.m_EntrySize, 384u + 16u + 16u + 16u);
}

TEST_F(PoseStackTest, OneLeafGivesTheDecodedAnimation) {
  AlignedMemory memory(MemoryFor(4));
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, memory, nullptr));
  // A root that is itself a leaf needs no branches, so the pose is the decoder's output with no
  // blending applied.
  const AnimBlendLeaf leaf = Leaf(m_Packed, 0.37f);
  ASSERT_TRUE(ProcessBlendTree(stack, kNodeLeaf | 0, nullptr, 0, &leaf, 1, m_View, nullptr, 0));
  EXPECT_EQ(stack.m_Depth, 1u);
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  AnimationView view;
  ViewAnimation(m_Packed.data(), view);
  for (uint32_t j = 0; j < animfixture::kJoints; ++j) {
    AnimJoint expected;
    EvaluateJoint(expected, view, m_View, j, 0.37f);
    // Compared bit for bit: decoding a whole pose and evaluating a single joint must agree
    // exactly, without a tolerance.
    EXPECT_EQ(std::memcmp(&expected, &pose.m_pJoints[j], sizeof expected), 0) << j;
  }
  EXPECT_EQ(pose.m_pUser[1], 0.25f);
  // No weight table: both weight flags clear.
  EXPECT_EQ(*pose.m_pFlags & 3u, 0u);
  PoseStackFinish(stack);
}

TEST_F(PoseStackTest, WeightTableIsCopiedAndFlagged) {
  auto spec = animfixture::AnimationSpec(0);
  // Joint weights (align4(J) = 4 bytes), then user channel weights.
  spec.m_Weights = {10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  AlignedRecord weighted(animtest::WriteCompressedAnimation(spec));
  ASSERT_TRUE(ValidateCompressedAnimation(weighted.data(), weighted.size()));
  AlignedMemory memory(MemoryFor(4));
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, memory, nullptr));
  const AnimBlendLeaf leaf = Leaf(weighted, 0.1f);
  ASSERT_TRUE(ProcessBlendTree(stack, kNodeLeaf, nullptr, 0, &leaf, 1, m_View, nullptr, 0));
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  // The plain spec leaves both flags clear, so they must come from the table added here.
  EXPECT_EQ(*pose.m_pFlags, kPoseJointWeights | kPoseUserWeights);
  EXPECT_EQ(pose.m_pJointWeights[3], 40);
  EXPECT_EQ(pose.m_pUserWeights[1], 60);
}

// A three-level tree over four leaves of both encodings.
struct DeepTree {
  AnimBlendLeaf m_Leaves[4];
  AnimBlendBranch m_Branches[3];
  uint16_t m_Root = kNodeBranch | 0;
};

DeepTree MakeDeepTree(const AlignedRecord& plain, const AlignedRecord& packed) {
  DeepTree t;
  t.m_Leaves[0] = {plain.data(), 0, 0, 0, 0.12f};
  t.m_Leaves[1] = {packed.data(), 0, 0, 0, 0.64f};
  t.m_Leaves[2] = {plain.data(), 0, 0, 0, 0.8f};
  t.m_Leaves[3] = {packed.data(), 0, 0, 0, 0.3f};
  // Each branch keeps a leaf on its left and nests to the right. Leaves 0, 1 and 2 therefore wait
  // on the stack while leaf 3 is decoded: four poses at once.
  t.m_Branches[0] = {0, kNodeLeaf | 0, kNodeBranch | 1, 0, 0, 0.3f, 0};
  t.m_Branches[1] = {3, kNodeLeaf | 1, kNodeBranch | 2, 0, 0, 0.0f, 0};
  t.m_Branches[2] = {0, kNodeLeaf | 2, kNodeLeaf | 3, 0, 0, 0.6f, 0};
  return t;
}

TEST_F(PoseStackTest, SmallRingSpillsAndMatchesALargeRing) {
  const DeepTree tree = MakeDeepTree(m_Plain, m_Packed);
  // Sixteen entries hold all four poses, so this run needs no spill buffer and serves as the
  // reference.
  AlignedMemory large(MemoryFor(16));
  AnimPoseStack reference;
  ASSERT_TRUE(Init(reference, large, nullptr));
  ASSERT_TRUE(ProcessBlendTree(reference, tree.m_Root, tree.m_Branches, 3, tree.m_Leaves, 4, m_View, nullptr, 0));
  AnimPoseView expected;
  GetPose(reference, expected, 0);

  AlignedMemory small(MemoryFor(2));
  // Sized through SpillTableSize so that the rounding of the buffer is included.
  AlignedMemory spillMemory(SpillTableSize(1, 1, 4 * Entry()));
  AnimSpillTable spill;
  SpillTableInit(spill, 1, 1, 4 * Entry(), spillMemory.m_pData);
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, small, &spill));
  EXPECT_EQ(stack.m_RingCount, 2u);
  ASSERT_TRUE(ProcessBlendTree(stack, tree.m_Root, tree.m_Branches, 3, tree.m_Leaves, 4, m_View, nullptr, 0));
  // Every spilled pose has been consumed again: the result alone is left.
  EXPECT_EQ(stack.m_Depth, 1u);
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  // Bit for bit, because moving a pose out to the spill buffer and back must not change it.
  EXPECT_EQ(std::memcmp(pose.m_pJoints, expected.m_pJoints, sizeof(AnimJoint) * animfixture::kJoints), 0);
  EXPECT_EQ(std::memcmp(pose.m_pUser, expected.m_pUser, sizeof(float) * animfixture::kUsers), 0);
  EXPECT_EQ(*pose.m_pFlags, *expected.m_pFlags);

  // Without a spill buffer the same tree needs more entries than the ring
  // has and is refused before anything runs.
  AnimPoseStack noSpill;
  ASSERT_TRUE(Init(noSpill, small, nullptr));
  EXPECT_FALSE(ProcessBlendTree(noSpill, tree.m_Root, tree.m_Branches, 3, tree.m_Leaves, 4, m_View, nullptr, 0));
  // The refusal leaves nothing pushed.
  EXPECT_EQ(noSpill.m_Depth, 0u);
}

// Two animations on one skeleton, each weighting only the joints it
// drives: joints 1 and 2 are each driven by one of them (disjoint) and
// joint 3 by both (shared). An even linear blend keeps each disjoint joint
// as its own animation has it, meets halfway on the shared one, and leaves
// the joint neither drives neutral and unweighted.
TEST_F(PoseStackTest, TwoAnimationsBlendOnDisjointAndSharedJoints) {
  // Builds a record in which the listed joints hold a fixed rotation, so the sampling time does
  // not matter and the expected turns can be given directly.
  auto constant = [](const std::vector<std::pair<uint16_t, animtest::Value4>>& turns, std::vector<uint8_t> jointWeights) {
    animtest::CompressedAnimationSpec a;
    a.m_FrameRate = animfixture::kFrameRate;
    a.m_Duration = 0.9f;
    a.m_JointIds = {10, 20, 30, 40};
    for (const auto& [joint, q] : turns) a.m_Const[0].push_back({joint, q});
    // Joint weights (four), user channel weights (padded), then the rest.
    jointWeights.resize(16, 0);
    a.m_Weights = jointWeights;
    return AlignedRecord(animtest::WriteCompressedAnimation(a));
  };
  // The arm has weight on joints 1 and 3, the leg on 2 and 3. Joint 0 has none in either.
  const AlignedRecord arm = constant({{1, animfixture::TurnZ(0.6f)}, {3, animfixture::TurnZ(0.2f)}}, {0, 255, 0, 255});
  const AlignedRecord leg = constant({{2, animfixture::TurnX(0.8f)}, {3, animfixture::TurnZ(1.0f)}}, {0, 0, 255, 255});
  ASSERT_TRUE(ValidateCompressedAnimation(arm.data(), arm.size()));
  ASSERT_TRUE(ValidateCompressedAnimation(leg.data(), leg.size()));
  AlignedMemory memory(MemoryFor(4));
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, memory, nullptr));
  const AnimBlendLeaf leaves[2] = {Leaf(arm, 0.0f), Leaf(leg, 0.0f)};
  // Kind 0: the linear blend.
  const AnimBlendBranch branch = {0, kNodeLeaf | 0, kNodeLeaf | 1, 0, 0, 0.5f, 0};
  // The weights decide where f counts. On joint 1 the leg weighs 0, so the arm's turn of 0.6 stays
  // whole despite f = 0.5. On joint 3 both weigh 255, so the turns of 0.2 and 1.0 meet at 0.6.
  ASSERT_TRUE(ProcessBlendTree(stack, kNodeBranch, &branch, 1, leaves, 2, m_View, nullptr, 0));
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  struct Expected {
    uint32_t joint;
    animtest::Value4 rotation;
    uint8_t weight;
  };
  for (const Expected& e : {Expected{1, animfixture::TurnZ(0.6f), 255}, Expected{2, animfixture::TurnX(0.8f), 255},
                            Expected{3, animfixture::TurnZ(0.6f), 255}, Expected{0, {0, 0, 0, 1}, 0}}) {
    SCOPED_TRACE(e.joint);
    const mth::Vector4& q = pose.m_pJoints[e.joint].m_Rotation;
    // Either sign of the quaternion is the same turn.
    const float sign = q.w * e.rotation[3] < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * q.x, e.rotation[0], 1e-3f);
    EXPECT_NEAR(sign * q.y, e.rotation[1], 1e-3f);
    EXPECT_NEAR(sign * q.z, e.rotation[2], 1e-3f);
    EXPECT_NEAR(sign * q.w, e.rotation[3], 1e-3f);
    EXPECT_EQ(pose.m_pJointWeights[e.joint], e.weight);
  }
  PoseStackFinish(stack);
}

TEST_F(PoseStackTest, KindAboveSixPopsWithoutBlending) {
  const AnimBlendLeaf leaves[2] = {Leaf(m_Plain, 0.2f), Leaf(m_Plain, 0.7f)};
  // Kind 7 has no kernel: the second pose is dropped and the first stays as it was. The result is
  // leaf 0 at time 0.2, not leaf 1 at 0.7.
  const AnimBlendBranch branch = {7, kNodeLeaf | 0, kNodeLeaf | 1, 0, 0, 0.5f, 0};
  AlignedMemory memory(MemoryFor(4));
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, memory, nullptr));
  ASSERT_TRUE(ProcessBlendTree(stack, kNodeBranch, &branch, 1, leaves, 2, m_View, nullptr, 0));
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  AnimationView view;
  ViewAnimation(m_Plain.data(), view);
  AnimJoint a;
  EvaluateJoint(a, view, m_View, 0, 0.2f);
  EXPECT_EQ(std::memcmp(&a, &pose.m_pJoints[0], sizeof a), 0);
}

TEST_F(PoseStackTest, StoredPoseCopiedWithFlagsAndWeights) {
  // With either flag the leaf's pointer names a finished pose entry instead of a compressed
  // animation.
  for (uint8_t flags : {uint8_t{2}, uint8_t{4}}) {
    AlignedMemory stored(Entry());
    // The step of 7 makes neighbouring bytes differ (2, 9, 16 for flags 2) and repeats after 256
    // bytes, so a copy shifted by a few bytes would show.
    for (size_t b = 0; b < stored.m_Size; ++b) stored.m_pData[b] = static_cast<uint8_t>(b * 7 + flags);
    AlignedMemory memory(MemoryFor(3));
    AnimPoseStack stack;
    ASSERT_TRUE(Init(stack, memory, nullptr));
    const AnimBlendLeaf leaf = {stored.m_pData, 0, flags, 0, 0.0f};
    ASSERT_TRUE(ProcessBlendTree(stack, kNodeLeaf, nullptr, 0, &leaf, 1, m_View, nullptr, 0));
    AnimPoseView pose;
    GetPose(stack, pose, 0);
    // The joints lead the entry, so comparing a whole entry from there covers user channels, flags
    // and weights too.
    EXPECT_EQ(std::memcmp(pose.m_pJoints, stored.m_pData, Entry()), 0) << int(flags);
  }
}

TEST_F(PoseStackTest, RefusedTrees) {
  AlignedMemory memory(MemoryFor(8));
  AnimPoseStack stack;
  ASSERT_TRUE(Init(stack, memory, nullptr));
  const AnimBlendLeaf leaf = Leaf(m_Plain, 0.0f);
  struct Case {
    const char* what;
    uint16_t root;
    std::vector<AnimBlendBranch> branches;
  };
  // Every case gets one leaf, so leaf index 1 is already out of range. A reference of 0 has
  // neither the leaf nor the branch bit and names no node, which is how a missing child is
  // written.
  const Case cases[] = {
      {"leaf index past the list", kNodeLeaf | 1, {}},
      {"branch index past the list", kNodeBranch | 0, {}},
      {"blend with one child", kNodeBranch, {{0, kNodeLeaf, 0, 0, 0, 0.5f, 0}}},
      {"child past the list", kNodeBranch, {{0, kNodeLeaf, kNodeBranch | 5, 0, 0, 0.5f, 0}}},
      {"cycle", kNodeBranch, {{0, kNodeLeaf, kNodeBranch | 0, 0, 0, 0.5f, 0}}},
      {"no node", 0, {}},
  };
  for (const Case& c : cases) {
    // A fresh copy of the empty stack, so one case cannot influence the next.
    AnimPoseStack s = stack;
    EXPECT_FALSE(ProcessBlendTree(s, c.root, c.branches.data(), static_cast<uint32_t>(c.branches.size()), &leaf, 1,
                                  m_View, nullptr, 0))
        << c.what;
    // Trees are checked before anything runs, so a refused one leaves the stack empty.
    EXPECT_EQ(s.m_Depth, 0u) << c.what;
  }
  // A chain longer than the command list.
  std::vector<AnimBlendBranch> chain(kMaxAnimCommands);
  // Every reference in the chain is valid and it ends in a leaf, so length is the one reason to
  // refuse it. The branches alone number kMaxAnimCommands, and their leaves need commands as well.
  for (uint32_t b = 0; b < chain.size(); ++b)
    chain[b] = {0, kNodeLeaf, static_cast<uint16_t>(b + 1 < chain.size() ? (kNodeBranch | (b + 1)) : kNodeLeaf), 0,
                0, 0.5f, 0};
  EXPECT_FALSE(ProcessBlendTree(stack, kNodeBranch, chain.data(), static_cast<uint32_t>(chain.size()), &leaf, 1,
                                m_View, nullptr, 0));
  // Mirror pairs must name joints of the skeleton.
  const AnimMirrorPair outside = {0, animfixture::kJoints, 0x00112233};
  // Flag 1 asks for mirroring, which brings the pair into use.
  const AnimBlendLeaf mirrored = Leaf(m_Plain, 0.0f, 1);
  EXPECT_FALSE(ProcessBlendTree(stack, kNodeLeaf, nullptr, 0, &mirrored, 1, m_View, &outside, 1));
}

// ---- blend kernels ----

AnimJoint MakeJoint(float angle, float tx, float sx) {
  // A turn about Y, with translation and scale differing per axis so that mixed-up components
  // show. MakeJoint(0.4, 1, 2) translates by (1, 2, -1) and scales by (2, 1, 4).
  return {{0.0f, std::sin(angle / 2), 0.0f, std::cos(angle / 2)}, {tx, 2 * tx, -tx, 1}, {sx, 1, 2 * sx, 1}};
}

// For expected scales outside MakeJoint's pattern (s, 1, 2s), such as (1, 1, 4).
AnimJoint WithScale(AnimJoint j, float x, float y, float z) {
  j.m_Scale = mth::Vector4(x, y, z, 1);
  return j;
}

// Reads each joint as twelve consecutive floats: rotation, translation, scale. This relies on the
// three vectors lying next to each other without gaps.
void ExpectJointNear(const AnimJoint& a, const AnimJoint& b, float tol, const char* what) {
  const float* x = &a.m_Rotation.x;
  const float* y = &b.m_Rotation.x;
  // Rotations go through the estimate-based slerp.
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(x[k], y[k], k < 4 ? tol + 5e-4f : tol) << what << " component " << k;
}

TEST(PoseBlend, KernelCases) {
  const AnimJoint a = MakeJoint(0.4f, 1.0f, 2.0f);
  const AnimJoint b = MakeJoint(1.0f, -3.0f, 0.5f);
  const AnimJoint identity = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
  struct Case {
    const char* what;
    // Chooses the kernel. The linear one takes no mode, so mode is unused where this is false.
    bool additive;
    uint32_t mode;
    AnimJoint jointB;
    uint8_t wA, wB;
    float f;
    AnimJoint expected;
    uint8_t weight;
  };
  // f is 0 here, yet B contributes, because A weighs 128 of 255 and B fills the rest. B's share is
  // 1 - 128/255, about 0.498, which gives an angle near 0.699 and a translation x near -0.992.
  const AnimJoint halfWay = MakeJoint(0.4f + 0.6f * (1.0f - 128.0f / 255.0f), 1.0f - 4.0f * (1.0f - 128.0f / 255.0f),
                                      2.0f - 1.5f * (1.0f - 128.0f / 255.0f));
  // Mode 16 adds B whole whatever f is: angles 0.4 + 1.0 = 1.4, translation x 1 - 3 = -2, scale x
  // 2 * 0.5 = 1, and weights 200 + 100 stop at 255. Mode 0 first scales B by f: at 0.5 the angle
  // is 0.4 + 0.5 = 0.9, translation x is 1 - 1.5 = -0.5, and B's scale x moves halfway to 1, so 2
  // * 0.75 = 1.5. Where one side has no weight, the linear blend takes the other unchanged,
  // whatever f is.
  const Case cases[] = {
      {"linear f = 0", false, 0, b, 255, 255, 0.0f, a, 255},
      {"linear f = 1", false, 0, b, 255, 255, 1.0f, b, 255},
      {"linear, A half weighted", false, 0, b, 128, 255, 0.0f, halfWay, 191},
      {"linear, only A", false, 0, b, 40, 0, 0.7f, a, 40},
      {"linear, only B", false, 0, b, 0, 90, 0.2f, b, 90},
      {"linear, neither", false, 0, b, 0, 0, 0.5f, identity, 0},
      {"add identity in full", true, 16, identity, 255, 255, 0.0f, a, 255},
      // Rotations compose, translations add, scales multiply (C = A B).
      {"add in full", true, 16, b, 200, 100, 0.0f, WithScale(MakeJoint(1.4f, -2.0f, 0.0f), 1, 1, 4), 255},
      {"add half of B", true, 0, b, 255, 255, 0.5f, WithScale(MakeJoint(0.9f, -0.5f, 0.0f), 1.5f, 1, 4), 255},
      {"additive, neither", true, 16, b, 0, 0, 0.5f, identity, 0},
      {"add, only B", true, 16, b, 0, 10, 0.5f, b, 10},
      {"subtract, only A", true, 17, b, 10, 0, 0.5f, {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}}, 0},
  };
  for (const Case& c : cases) {
    AnimJoint out;
    uint8_t w = 0;
    const uint8_t wa = c.wA, wb = c.wB;
    if (c.additive) BlendJointsAdditive(&out, &w, &a, &wa, &c.jointB, &wb, c.f, c.mode, 1);
    else BlendJointsLinear(&out, &w, &a, &wa, &c.jointB, &wb, c.f, 1);
    ExpectJointNear(out, c.expected, 1e-5f, c.what);
    EXPECT_EQ(w, c.weight) << c.what;
  }
  // Subtracting a pose from itself: identity, zero translation, unit scale.
  AnimJoint out;
  uint8_t w;
  // Null weights count as full weight, hence the 255. Mode 17 takes away all of B despite f = 0.3;
  // a scaled subtraction would leave a remainder.
  BlendJointsAdditive(&out, &w, &b, nullptr, &b, nullptr, 0.3f, 17, 1);
  ExpectJointNear(out, {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}, 1e-5f, "subtract itself");
  EXPECT_EQ(w, 255);
  // The destination may be an operand.
  AnimJoint inPlace = a;
  // Works in place because the kernel reads a joint before overwriting it.
  BlendJointsLinear(&inPlace, &w, &inPlace, nullptr, &b, nullptr, 1.0f, 1);
  ExpectJointNear(inPlace, b, 1e-6f, "in place");
}

TEST(PoseBlend, UserChannelsClampAndCombine) {
  const float a[4] = {0.9f, 0.9f, -2.0f, 0.3f};
  const float b[4] = {0.8f, 0.8f, 0.5f, 0.6f};
  // Flag 1 clamps the result to 0..1, flag 0 leaves it free, and flag 2 takes the larger value
  // when adding and the smaller when subtracting.
  const uint8_t flags[4] = {1, 0, 1, 2};
  float out[4];
  uint8_t w[4];
  // Modes 0 and 16 agree here because f is 1. Channel 0 adds to 1.7 and is clamped to 1, while
  // channel 1 keeps 1.7. Channel 2 gives -1.5 or -2.5, and both clamp to 0.
  for (uint32_t mode : {0u, 16u, 17u}) {
    BlendUserAdditive(out, w, a, nullptr, b, nullptr, 1.0f, mode, flags, 4);
    EXPECT_NEAR(out[0], mode == 17 ? 0.1f : 1.0f, 1e-6f) << mode;   // clamped
    EXPECT_NEAR(out[1], mode == 17 ? 0.1f : 1.7f, 1e-6f) << mode;   // not clamped
    EXPECT_EQ(out[2], 0.0f) << mode;
    EXPECT_EQ(out[3], mode == 17 ? 0.3f : 0.6f) << mode;   // minimum or maximum
  }
  // Channel 0 is (0.9 + 0.8) / 2 = 0.85. Channel 2 would be -0.75 and is clamped to 0.
  BlendUserLinear(out, w, a, nullptr, b, nullptr, 0.5f, flags, 4);
  EXPECT_FLOAT_EQ(out[0], 0.85f);
  EXPECT_EQ(out[2], 0.0f);
  for (float v : {out[0], out[2]}) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(PoseBlend, MirrorCodes) {
  const AnimJoint j = {{0.1f, 0.2f, 0.3f, 0.9f}, {4, 5, 6, 1}, {1, 2, 3, 1}};
  const AnimJoint k = {{-0.5f, 0.5f, 0.5f, 0.5f}, {7, 8, 9, 1}, {3, 3, 3, 1}};
  AnimJoint joints[2] = {j, k};
  uint8_t weights[2] = {11, 22};
  // A pair that names one joint twice mirrors it in place. This code maps each component to
  // itself, so the joint must come back bit for bit.
  const AnimMirrorPair same = {0, 0, 0x00112233};
  MirrorPose(joints, weights, &same, 1);
  EXPECT_EQ(std::memcmp(&joints[0], &j, sizeof j), 0);
  // This code negates rotation y and z and translation x, a reflection across the plane x = 0.
  // Scale is left alone.
  const AnimMirrorPair flip = {0, 0, 0x0891A233};
  MirrorPose(joints, weights, &flip, 1);
  ExpectJointNear(joints[0], {{0.1f, -0.2f, -0.3f, 0.9f}, {-4, 5, 6, 1}, {1, 2, 3, 1}}, 0, "flip");
  // A pair of two joints swaps them through the code, scales and weights.
  joints[0] = j;
  // Joint 1 still holds k, since the pairs above touched joint 0 alone. Both joints must be read
  // before either is written, or one would receive its own mirrored value back.
  const AnimMirrorPair swap = {0, 1, 0x0891A233};
  MirrorPose(joints, weights, &swap, 1);
  // Joint 0 now holds k through the code: rotation y and z change from 0.5 to -0.5 and translation
  // x from 7 to -7.
  ExpectJointNear(joints[0], {{-0.5f, -0.5f, -0.5f, 0.5f}, {-7, 8, 9, 1}, {3, 3, 3, 1}}, 0, "a from b");
  ExpectJointNear(joints[1], {{0.1f, -0.2f, -0.3f, 0.9f}, {-4, 5, 6, 1}, {1, 2, 3, 1}}, 0, "b from a");
  // Weights travel with their joints but do not pass through the code.
  EXPECT_EQ(weights[0], 22);
  EXPECT_EQ(weights[1], 11);
}

}  // namespace
