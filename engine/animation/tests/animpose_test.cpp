// Decoding whole poses and single joints of compressed animations, and the
// refusal of damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/animation/tests/animfixture.h"

namespace {

using namespace anim;
using namespace anim::AnimRuntime;
using animtest::AlignedRecord;
using animtest::Value4;

// Keeps the aligned record copies together with the views read from them, so a test can pass
// temporaries from the writers and still decode later. The constructor uses EXPECT because gtest's
// ASSERT macros return from the function, which a constructor does not allow.
struct Loaded {
  AlignedRecord m_Animation;
  AlignedRecord m_Skeleton;
  AnimationView m_View;
  SkeletonView m_SkeletonView;
  Loaded(const std::vector<uint8_t>& animation, const std::vector<uint8_t>& skeleton)
      : m_Animation(animation), m_Skeleton(skeleton) {
    EXPECT_TRUE(ValidateCompressedAnimation(m_Animation.data(), m_Animation.size()));
    EXPECT_TRUE(ValidateAnimSkeleton(m_Skeleton.data(), m_Skeleton.size(), m_SkeletonView));
    // ViewAnimation is given no size and so cannot check bounds itself; the validation above has
    // to come first.
    ViewAnimation(m_Animation.data(), m_View);
  }
};

// Each array has one slot more than the skeleton needs. Channels that match no joint or user
// channel are written to this spare last slot instead of past the end.
struct Pose {
  AnimJoint m_Joints[animfixture::kJoints + 1];
  float m_User[animfixture::kUsers + 1];
};

// Decodes a full pose as a caller would: fill in defaults, bind channels to joints, find the block
// for the time, then decompress. DecompressPose writes just the joints that have channels, so
// without the bind pose put in first the others would hold garbage.
Pose DecodeAt(const Loaded& l, float time) {
  Pose pose;
  for (uint32_t j = 0; j < animfixture::kJoints; ++j) pose.m_Joints[j] = l.m_SkeletonView.m_pBindPose[j];
  pose.m_Joints[animfixture::kJoints] = kIdentityJoint;
  for (float& u : pose.m_User) u = 0.0f;
  uint16_t maps[kJointMapCapacity];
  BindJointMap(l.m_View, l.m_SkeletonView, maps);
  DecompressPose(pose.m_Joints, pose.m_User, l.m_View, FindBlock(l.m_View, time), maps);
  return pose;
}

// A tolerance of 0 demands equality and is used for values that reach the pose without
// interpolation. For rotations a negative dot product means the two quaternions lie on opposite
// signs, and the expected one is negated before comparing.
void ExpectRow(const mth::Vector4& row, const Value4& v, float tolerance, bool rotation, const char* what) {
  // q and -q are the same rotation.
  float sign = 1.0f;
  if (rotation && row.x * v[0] + row.y * v[1] + row.z * v[2] + row.w * v[3] < 0.0f) sign = -1.0f;
  EXPECT_NEAR(row.x, sign * v[0], tolerance) << what;
  EXPECT_NEAR(row.y, sign * v[1], tolerance) << what;
  EXPECT_NEAR(row.z, sign * v[2], tolerance) << what;
  EXPECT_NEAR(row.w, sign * v[3], tolerance) << what;
}

// The parameter is the encoding byte handed to the fixture: 0 stores plain values, while a
// non-zero one gives each channel a packing descriptor.
class AnimPoseDecode : public ::testing::TestWithParam<uint8_t> {};

TEST_P(AnimPoseDecode, EveryGroupFollowsItsKeys) {
  const auto spec = animfixture::AnimationSpec(GetParam());
  Loaded l(animtest::WriteCompressedAnimation(spec), animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  const bool packed = GetParam() != 0;
  // Before 0, inside blocks, on keys and block boundaries, at and past the end.
  for (float time : {-1.0f, 0.0f, 0.13f, 0.25f, 0.37f, 0.5f, 0.62f, 0.85f, 0.9f, 2.0f, 1.0e9f}) {
    SCOPED_TRACE(time);
    // Reference clamps p to frames 0 to 9, so -1 s expects the first keys and 2 s the last. 1e9 s
    // is frame 1e10, beyond 32 bits, so a decoder that converted to an integer before clamping
    // would fail here. At 0.37 s joint 1's rotation runs from the key at frame 3 to the one at 5,
    // which is the start of the next block.
    const float p = time * animfixture::kFrameRate;
    const Pose pose = DecodeAt(l, time);
    const float rotTol = packed ? 2e-4f : 1e-4f;
    // Joint 0: constant rotation, animated translation, bind scale.
    ExpectRow(pose.m_Joints[0].m_Rotation, animfixture::TurnX(0.3f), rotTol, true, "CR");
    // At 0.13 s, for example, p is 1.3, between the keys at 0 (x = 0) and 2 (x = 2), so x is 1.3.
    ExpectRow(pose.m_Joints[0].m_Translation, animfixture::Reference(spec.m_Animated[1][0], p, false), 1e-5f, false,
              "AT0");
    ExpectRow(pose.m_Joints[0].m_Scale, {1, 1, 1, 1}, 0, false, "bind scale");
    // Joint 1: animated rotation, constant translation.
    ExpectRow(pose.m_Joints[1].m_Rotation, animfixture::Reference(spec.m_Animated[0][0], p, true), 1e-3f, true, "AR1");
    ExpectRow(pose.m_Joints[1].m_Translation, {1, 2, 3, 1}, 0, false, "CT");
    // Joint 2: constant scale, animated translation without inner keys.
    ExpectRow(pose.m_Joints[2].m_Scale, {2, 2, 0.5f, 1}, 0, false, "CS");
    ExpectRow(pose.m_Joints[2].m_Translation, animfixture::Reference(spec.m_Animated[1][1], p, false), 1e-5f, false,
              "AT2");
    // Joint 3: animated rotation and scale, bind translation.
    ExpectRow(pose.m_Joints[3].m_Rotation, animfixture::Reference(spec.m_Animated[0][1], p, true), 1e-3f, true, "AR3");
    // Packed scales have 10 mantissa bits, so neighbouring values between 2 and 4 are 2 / 1024,
    // about 0.00195, apart; hence the wider tolerance.
    ExpectRow(pose.m_Joints[3].m_Scale, animfixture::Reference(spec.m_Animated[2][0], p, false), packed ? 2e-3f : 1e-5f,
              false, "AS3");
    ExpectRow(pose.m_Joints[3].m_Translation, {3, 0.5f, 0, 1}, 0, false, "bind translation");
    // At 0.85 s p is 8.5, halfway from 0.75 at frame 8 to 0.125 at frame 9, which gives 0.4375.
    EXPECT_NEAR(pose.m_User[0], animfixture::Reference(spec.m_Animated[3][0], p, false)[0], 1e-6f);
    EXPECT_EQ(pose.m_User[1], 0.25f);
  }
  // Past the end the end keys come out exactly (i = N, fraction 1).
  const Pose end = DecodeAt(l, 5.0f);
  // EXPECT_EQ is possible because linear interpolation returns its second operand unchanged at
  // factor 1.
  EXPECT_EQ(end.m_Joints[0].m_Translation.z, 2.0f);
  EXPECT_EQ(end.m_Joints[2].m_Translation.x, -4.0f);
  EXPECT_EQ(end.m_User[0], 0.125f);
}

// EvaluateJoint takes no joint map and finds the channels of its one joint itself, yet must agree
// with DecompressPose to the last bit. Callers can then mix single joints and whole poses without
// visible differences.
TEST_P(AnimPoseDecode, SingleJointMatchesThePose) {
  const auto spec = animfixture::AnimationSpec(GetParam());
  Loaded l(animtest::WriteCompressedAnimation(spec), animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  for (float time : {0.0f, 0.31f, 0.66f, 3.0f}) {
    const Pose pose = DecodeAt(l, time);
    for (uint32_t j = 0; j < animfixture::kJoints; ++j) {
      AnimJoint one;
      EvaluateJoint(one, l.m_View, l.m_SkeletonView, j, time);
      EXPECT_EQ(std::memcmp(&one, &pose.m_Joints[j], sizeof one), 0) << time << " joint " << j;
    }
    EXPECT_EQ(EvaluateUserChannel(l.m_View, l.m_SkeletonView, 0, time), pose.m_User[0]);
    EXPECT_EQ(EvaluateUserChannel(l.m_View, l.m_SkeletonView, 1, time), 0.25f);
  }
  AnimJoint outside;
  // kJoints is the first index past the skeleton; it must give the identity joint and not read
  // beyond the bind pose.
  EvaluateJoint(outside, l.m_View, l.m_SkeletonView, animfixture::kJoints, 0.0f);
  EXPECT_EQ(std::memcmp(&outside, &kIdentityJoint, sizeof outside), 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, AnimPoseDecode, ::testing::Values(uint8_t{0}, uint8_t{0xF}, uint8_t{0x5}));

TEST(AnimPoseDecodeBlocks, FewKeyEntriesAndEmptyBlocks) {
  // Constant channels only (one key-table entry) and a single block with
  // N = 0: every time selects block 0.
  auto spec = animfixture::AnimationSpec(0);
  // Blocks and animated channels have to go together: a record with animated channels but just the
  // closing key-table entry is refused by validation.
  spec.m_Blocks = {};
  for (auto& g : spec.m_Animated) g.clear();
  Loaded constant(animtest::WriteCompressedAnimation(spec), animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  // The key table has one entry per block plus the closing one, so no blocks leave 1 and the
  // single block further down gives 2.
  EXPECT_EQ(constant.m_View.m_KeyCount, 1u);
  for (float time : {-3.0f, 0.0f, 100.0f}) {
    const Pose pose = DecodeAt(constant, time);
    ExpectRow(pose.m_Joints[1].m_Translation, {1, 2, 3, 1}, 0, false, "CT");
    ExpectRow(pose.m_Joints[0].m_Translation, {0, 0.5f, 0, 1}, 0, false, "bind");
  }

  auto one = animfixture::AnimationSpec(0);
  one.m_Blocks = {{0, 0}};
  // Keeps the first channel of each group. The condition stops resize from growing an empty group
  // by a default channel.
  for (auto& g : one.m_Animated) g.resize(g.empty() ? 0 : 1);
  for (auto& g : one.m_Animated)
    for (auto& c : g) {
      auto k0 = c.m_Keys.at(0);
      // With N = 0 the block has no inner frames: its start keys are at frame 0 and its end keys
      // at frame 1. Channels without a key at 1 repeat their first key and stay constant; the user
      // channel has one there and keeps it. Each fixture channel has a key at 0, so at(0) cannot
      // throw.
      auto k1 = c.m_Keys.count(1) ? c.m_Keys.at(1) : c.m_Keys.begin()->second;
      c.m_Keys = {{0, k0}, {1, k1}};
    }
  one.m_Animated[1][0].m_Keys = {{0, {0, 0, 0, 1}}, {1, {4, 8, -2, 1}}};
  Loaded single(animtest::WriteCompressedAnimation(one), animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  EXPECT_EQ(single.m_View.m_KeyCount, 2u);
  const BlockPosition far = FindBlock(single.m_View, 50.0f);
  EXPECT_EQ(far.m_Block, 0u);
  EXPECT_EQ(far.m_Position, 0u);
  // Position 0 with fraction 1 puts the key factor at (0 + 1) / 1 = 1, the end key, so times past
  // the end need no extra block.
  EXPECT_EQ(far.m_Fraction, 1.0f);
  // 0.025 s is frame 0.25, a quarter of the way from (0, 0, 0) to (4, 8, -2), which gives (1, 2,
  // -0.5).
  const Pose quarter = DecodeAt(single, 0.025f);
  ExpectRow(quarter.m_Joints[0].m_Translation, {1, 2, -0.5f, 1}, 1e-5f, false, "N = 0 halfway");
  EXPECT_EQ(DecodeAt(single, -1.0f).m_Joints[0].m_Translation.y, 0.0f);
  EXPECT_EQ(DecodeAt(single, 1.0f).m_Joints[0].m_Translation.y, 8.0f);
}

TEST(AnimPoseDecodeBinding, OutOfOrderJointsAndUnknownUserChannelsGoToTheSpareSlot) {
  auto spec = animfixture::AnimationSpec(0);
  // Channel table lists joint 30 before joint 10: the forward search finds
  // 30, then misses 10 behind it.
  spec.m_JointIds = {30, 10, 99};
  for (auto& g : spec.m_Const) g.clear();
  spec.m_Const[3] = {{7, {0.5f, 0, 0, 0}}};  // user channel 7 of a 2-channel skeleton
  spec.m_Animated[0].clear();
  spec.m_Animated[2].clear();
  spec.m_Animated[3].clear();
  // Entries index the id table replaced above, so both channels are re-pointed: the fixture's
  // joint 0 channel now drives id 30 and its joint 2 channel id 10.
  spec.m_Animated[1][0].m_Entry = 0;  // id 30
  spec.m_Animated[1][1].m_Entry = 1;  // id 10
  Loaded l(animtest::WriteCompressedAnimation(spec), animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  uint16_t maps[kJointMapCapacity];
  BindJointMap(l.m_View, l.m_SkeletonView, maps);
  // CR 0 entries (padded 0), CT 0, CS 0, CU 4 (user 7 -> spare 2), AR 0, AT 4.
  EXPECT_EQ(maps[0], animfixture::kUsers);
  // Groups are padded to multiples of four entries. Padding must lead to the spare slot too, or
  // decoding the filler values would overwrite a real channel.
  EXPECT_EQ(maps[1], animfixture::kUsers);
  // Id 30 is third in the skeleton's list 10, 20, 30, 40, hence index 2. The search goes on from
  // there and does not return to index 0 for id 10.
  EXPECT_EQ(maps[4], 2u);
  EXPECT_EQ(maps[5], animfixture::kJoints);
  EXPECT_EQ(maps[6], animfixture::kJoints);

  // 0.2 s is frame 2. Joint 30's channel has a key there, (2, -1, 0.5).
  const Pose pose = DecodeAt(l, 0.2f);
  ExpectRow(pose.m_Joints[2].m_Translation, animfixture::Reference(spec.m_Animated[1][0], 2.0f, false), 1e-6f, false,
            "joint 30");
  ExpectRow(pose.m_Joints[0].m_Translation, {0, 0.5f, 0, 1}, 0, false, "joint 10 keeps its bind pose");
  // The unmatched channel is still decoded. Frame 2 is 0.4 of the way from (5, 5, 5) to (0, 5,
  // 10), so the spare slot holds (3, 5, 7).
  ExpectRow(pose.m_Joints[animfixture::kJoints].m_Translation, animfixture::Reference(spec.m_Animated[1][1], 2.0f, false),
            1e-6f, false, "spare slot");
  EXPECT_EQ(pose.m_User[0], 0.0f);
  EXPECT_EQ(pose.m_User[animfixture::kUsers], 0.5f);
}

// ---- damaged records ----

void DecodeEverything(const uint8_t* data, const SkeletonView& skeleton) {
  // Runs the pose and single-joint decoders over a record that must already have passed
  // validation. No result is checked: the point is that reads and writes stay in bounds, which
  // shows as a crash or in a memory checker. The times cover both clamped ends and both blocks of
  // the intact fixture.
  AnimationView view;
  ViewAnimation(data, view);
  for (float time : {-1.0f, 0.0f, 0.21f, 0.55f, 1.0f, 1.0e6f}) {
    Pose pose{};
    uint16_t maps[kJointMapCapacity];
    BindJointMap(view, skeleton, maps);
    DecompressPose(pose.m_Joints, pose.m_User, view, FindBlock(view, time), maps);
    for (uint32_t j = 0; j < animfixture::kJoints; ++j) EvaluateJoint(pose.m_Joints[j], view, skeleton, j, time);
    EvaluateUserChannel(view, skeleton, 0, time);
  }
}

// memcpy lets the offset be unaligned. Nothing checks the range, so the caller must keep the
// patched bytes inside the vector.
void Patch16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(AnimValidation, RefusesEachCorruption) {
  animtest::CompressedAnimationLayout plainLayout;
  const auto plain = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0), &plainLayout);
  animtest::CompressedAnimationLayout packedLayout;
  const auto packed = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF), &packedLayout);
  {
    // If the intact records were refused, the refusals below would prove nothing about the damage.
    AlignedRecord a(plain), b(packed);
    ASSERT_TRUE(ValidateCompressedAnimation(a.data(), a.size()));
    ASSERT_TRUE(ValidateCompressedAnimation(b.data(), b.size()));
  }
  using Damage = std::function<void(std::vector<uint8_t>&, const animtest::CompressedAnimationLayout&)>;
  // The packed flag picks both the record to damage and the layout passed to the lambda; the two
  // must match because their offsets can differ.
  struct Case {
    const char* what;
    bool packed;
    Damage damage;
  };
  // Literal offsets address the record from its start, those from l come from the writer's layout.
  // Block-table entries are 8 bytes with the block's offset at +4, so with two blocks entry 2 is
  // the closing one. The value -0x100 checks that an offset cannot reach back before the record.
  // 0x7FC00000 is a quiet NaN: comparisons such as rate <= 0 are false for it, so a check written
  // that way would let it through.
  const Case cases[] = {
      {"tag", false, [](auto& b, auto&) { b[0] ^= 1; }},
      {"key-table count 0", false, [](auto& b, auto&) { Patch16(b, 0x12, 0); }},
      {"animated channels without blocks", false, [](auto& b, auto&) { Patch16(b, 0x12, 1); }},
      {"channel tables beyond the scratch", false, [](auto& b, auto&) { Patch16(b, 0x16, 281); }},
      {"key table outside", false, [](auto& b, auto&) { Patch32(b, 0x3C, 0x7FFFFFF0); }},
      {"key table before the record", false, [](auto& b, auto&) { Patch32(b, 0x3C, static_cast<uint32_t>(-0x100)); }},
      {"block table absent", false, [](auto& b, auto&) { Patch32(b, 0x38, 0); }},
      {"block offset outside", false,
       [](auto& b, auto& l) { Patch32(b, l.m_BlockTable + 4, static_cast<uint32_t>(b.size() - 8)); }},
      {"closing block outside", false,
       [](auto& b, auto& l) { Patch32(b, l.m_BlockTable + 8 * 2 + 4, static_cast<uint32_t>(b.size())); }},
      {"start keys shorter than their channels", false, [](auto& b, auto& l) { Patch16(b, l.m_Blocks[0], 6); }},
      {"inner keys shorter than the key bits", false, [](auto& b, auto& l) { Patch16(b, l.m_Blocks[0] + 10, 0); }},
      {"end keys shorter than their channels", false, [](auto& b, auto& l) { Patch16(b, l.m_Blocks[2] + 2, 12); }},
      {"more inner frames than key bits", false, [](auto& b, auto& l) { Patch16(b, l.m_KeyTable + 2, 129); }},
      {"key bits past the data", false, [](auto& b, auto& l) { Patch16(b, l.m_KeyTable + 6, 128); }},
      {"section sizes past the data", false, [](auto& b, auto& l) { Patch16(b, l.m_Blocks[1] + 14, 0xFFFF); }},
      {"joint entry past the joint ids", false, [](auto& b, auto&) { Patch16(b, 0x70, 400); }},
      {"constant table absent", false, [](auto& b, auto&) { Patch32(b, 0x44, 0); }},
      {"constant table past the data", false,
       [](auto& b, auto&) { Patch32(b, 0x40, static_cast<uint32_t>(b.size() - 0x40 - 4)); }},
      {"weight table past the data", false,
       [](auto& b, auto&) { Patch32(b, 0x28, 64); Patch32(b, 0x34, static_cast<uint32_t>(b.size() - 32)); }},
      {"NaN frame rate", false, [](auto& b, auto&) { Patch32(b, 0x08, 0x7FC00000); }},
      {"descriptors absent", true, [](auto& b, auto&) { Patch32(b, 0x50, 0); }},
      {"mantissa of 24 bits", true,
       [](auto& b, auto& l) { Patch32(b, l.m_Descriptors + 4, animtest::MakeDescriptor({{{1, 0, 24}, {}, {}}})); }},
      {"exponent of 9 bits", true,
       [](auto& b, auto& l) { Patch32(b, l.m_Descriptors, animtest::MakeDescriptor({{{0, 9, 4}, {}, {}}})); }},
      {"packed start keys too short", true, [](auto& b, auto& l) { Patch16(b, l.m_Blocks[1] + 2, 1); }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps damage from adding up, so a refusal belongs to the case
    // named in the message.
    std::vector<uint8_t> bytes = c.packed ? packed : plain;
    c.damage(bytes, c.packed ? packedLayout : plainLayout);
    AlignedRecord record(bytes);
    EXPECT_FALSE(ValidateCompressedAnimation(record.data(), record.size())) << c.what;
  }
  // 0x6F bytes end one short of 0x70, where the channel entries begin, so the header is
  // incomplete.
  AlignedRecord shortHeader(plain.data(), 0x6F);
  EXPECT_FALSE(ValidateCompressedAnimation(shortHeader.data(), shortHeader.size()));
  EXPECT_FALSE(ValidateCompressedAnimation(nullptr, 0));
}

TEST(AnimValidation, CutAndScrambledRecordsAreRefusedOrDecodeInBounds) {
  AlignedRecord skeleton(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  SkeletonView sv;
  ASSERT_TRUE(ValidateAnimSkeleton(skeleton.data(), skeleton.size(), sv));
  // Both encodings are needed because packed records add descriptors, which the plain ones lack.
  for (uint8_t encoding : {uint8_t{0}, uint8_t{0xF}}) {
    animtest::CompressedAnimationLayout layout;
    const auto bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(encoding), &layout);
    // Every cut: refused while the closing block is incomplete; when
    // accepted (only padding cut), decoding stays inside the bytes.
    for (size_t len = 0; len < bytes.size(); ++len) {
      AlignedRecord cut(bytes.data(), len);
      const bool ok = ValidateCompressedAnimation(cut.data(), cut.size());
      // A block opens with 16 bytes of section sizes, so no cut ending inside those of the closing
      // block may pass. Longer cuts may go either way, but whatever is accepted must decode.
      if (len < layout.m_Blocks.back() + 16) {
        EXPECT_FALSE(ok) << len;
      }
      if (ok) DecodeEverything(cut.data(), sv);
    }
    // Scrambled bytes: whatever is accepted decodes inside the record.
    std::mt19937 random(1234 + encoding);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> damaged = bytes;
      const int flips = 1 + static_cast<int>(random() % 4);
      // Replaces a whole byte, not one bit, and may draw the value already there or the same
      // position twice, so a round can change fewer bytes than flips.
      for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      AlignedRecord record(damaged);
      // A refusal is a valid outcome here. Decoding must be skipped after it, since the decoders
      // rely on the checks that just failed.
      if (!ValidateCompressedAnimation(record.data(), record.size())) continue;
      ++accepted;
      DecodeEverything(record.data(), sv);
    }
    EXPECT_GT(accepted, 0);  // value bytes are not checked, so many stay valid
  }
}

TEST(AnimValidation, SkeletonRecords) {
  animtest::AnimSkeletonLayout layout;
  const auto bytes = animtest::WriteAnimSkeleton(animfixture::SkeletonSpec(), &layout);
  SkeletonView view;
  {
    AlignedRecord ok(bytes);
    ASSERT_TRUE(ValidateAnimSkeleton(ok.data(), ok.size(), view));
    EXPECT_EQ(view.m_JointCount, animfixture::kJoints);
    EXPECT_EQ(view.m_UserCount, animfixture::kUsers);
    EXPECT_EQ(view.JointId(3), 40u);
    // The fixture gives joint j a y scale of 1 + j, so joint 2 has 3.
    EXPECT_EQ(view.m_pBindPose[2].m_Scale.y, 3.0f);
  }
  // Unlike the animation cuts above, no shorter length is accepted: the record needs its last
  // byte.
  for (size_t len = 0; len < bytes.size(); ++len) {
    AlignedRecord cut(bytes.data(), len);
    EXPECT_FALSE(ValidateAnimSkeleton(cut.data(), cut.size(), view)) << len;
  }
  std::vector<uint8_t> damaged = bytes;
  Patch16(damaged, 0x10, 200);  // joints past the record
  AlignedRecord d1(damaged);
  EXPECT_FALSE(ValidateAnimSkeleton(d1.data(), d1.size(), view));
  // Starting again from the intact bytes removes the joint count patched above, which would
  // otherwise cause the refusal by itself.
  damaged = bytes;
  // The field becomes 0x1C. Counted from the record's start that is 0x1C, counted from the field
  // itself 0x34; neither is a multiple of 16.
  Patch32(damaged, 0x18, 0x18 + 4);  // bind pose off its 16-byte boundary
  AlignedRecord d2(damaged);
  EXPECT_FALSE(ValidateAnimSkeleton(d2.data(), d2.size(), view));
}

}  // namespace
