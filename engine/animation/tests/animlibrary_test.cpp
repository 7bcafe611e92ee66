// The animation library bound by name as the kernel's animation library:
// the kernel's bone sampling and pose job decode real animations through it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/animlibrary.h"
#include "animation/animruntime.h"
#include "engine/animation/tests/animfixture.h"
#include "kernel/anim/animjobs.h"
#include "kernel/anim/animplayer.h"

namespace {

using namespace anim;
using animtest::AlignedRecord;
using mth::Matrix44;

// The fixture animation without a joint-id table: its channel entries are
// bone ranks, which is how the kernel's interface addresses bones.
std::vector<uint8_t> RankAnimation(uint8_t encoding) {
  auto spec = animfixture::AnimationSpec(encoding);
  // The fixture's id table lists the joints in skeleton order, so entry k already equals bone rank
  // k and dropping the table needs no renumbering.
  spec.m_JointIds.clear();
  return animtest::WriteCompressedAnimation(spec);
}

class AnimLibraryBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library left bound by an earlier test would let this one pass without its own binding
    // taking effect.
    ASSERT_EQ(g_pLibrary.Get(), nullptr);
    m_pLibrary = static_cast<AnimLibrary*>(com::BindByName("anim::Library", "anim::LibraryInterface"));
    ASSERT_NE(m_pLibrary, nullptr);
    ASSERT_EQ(g_pLibrary.Get(), m_pLibrary);
  }
  void TearDown() override {
    AnimEval::FreeContext();
    // gtest runs TearDown even after an ASSERT has failed in SetUp, so there may be no instance to
    // unbind.
    if (g_LibraryDescriptor.m_Instance) com::Unbind(g_LibraryDescriptor);
    EXPECT_EQ(g_pLibrary.Get(), nullptr);
  }
  AnimLibrary* m_pLibrary = nullptr;
};

// Gives the expected joint by calling the runtime directly, around the bound library. A count of
// bone + 1 is the smallest that keeps the bone in range, since an index equal to the count yields
// the identity joint.
Joint RankJoint(const AlignedRecord& animation, uint32_t bone, float time) {
  AnimationView view;
  ViewAnimation(animation.data(), view);
  SkeletonView skeleton;
  skeleton.m_JointCount = bone + 1;
  Joint out;
  AnimRuntime::EvaluateJoint(out, view, skeleton, bone, time);
  return out;
}

TEST_F(AnimLibraryBinding, PlayerSamplesBonesThroughTheLibrary) {
  AlignedRecord animation(RankAnimation(0xF));
  ASSERT_TRUE(ValidateCompressedAnimation(animation.data(), animation.size()));
  alignas(16) Matrix44 local[animfixture::kJoints];
  for (Matrix44& m : local) m.SetIdentity();
  const int32_t parents[4] = {-1, 0, 1, 2};
  // These ids differ from the ranks 0 to 3 that the animation uses, so mixing up id and rank
  // cannot give the right matrix.
  const uint32_t channels[animfixture::kJoints] = {100, 200, 300, 400};
  const SkeletonDef def{channels, animfixture::kJoints};
  Skeleton skeleton{&def, animfixture::kJoints, local, parents, {nullptr, nullptr}, 0, 0, 0, nullptr, nullptr};
  AnimationHeader header{0, 0.9f, animfixture::kJoints, static_cast<uint32_t>(animation.size()), animation.data(),
                         nullptr, 0};
  PlayState state{};
  state.m_Time = 0.33f;
  AnimPlayer player;
  player.SetSkeleton(&skeleton);
  player.SetAnimation(&header, &state);
  for (uint32_t bone = 0; bone < animfixture::kJoints; ++bone) {
    Matrix44 out, expected;
    ASSERT_TRUE(player.GetBoneMatrix(channels[bone], out));
    JointToMatrix(expected, RankJoint(animation, bone, 0.33f));
    // Both routes must end in the same arithmetic, so the bytes are compared and no rounding
    // difference is allowed.
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << bone;
  }
  // Bone 1's animated translation is constant (1, 2, 3); bone 0's follows
  // its keys (frame 3.3 between keys 2 and 5).
  Matrix44 bone1;
  ASSERT_TRUE(player.GetBoneMatrix(200, bone1));
  EXPECT_EQ(bone1.m[3][2], 3.0f);
  Matrix44 bone0;
  ASSERT_TRUE(player.GetBoneMatrix(100, bone0));
  // Row 3 of the matrix holds the translation. Frame 3.3 is 1.3 frames into the 3-frame span from
  // x = 2 to x = 3, so x is about 2.4333.
  EXPECT_NEAR(bone0.m[3][0], 2.0f + (3.3f - 2.0f) / 3.0f, 1e-5f);
}

TEST_F(AnimLibraryBinding, PoseJobDecodesTheWholeSkeleton) {
  AlignedRecord animation(RankAnimation(0));
  constexpr uint32_t n = animfixture::kJoints;
  alignas(16) Matrix44 local[n], model[n];
  const int32_t parents[4] = {-1, 0, 1, 2};
  // At 10 frames per second 0.71 s is frame 7.1, in the block that starts at frame 5. Bone 3's z
  // scale runs from 1 at frame 5 to 3 at frame 9, so the factor is 2.1 / 4 = 0.525 and the scale
  // 2.05. Rotation keeps lengths, so the squared length of row 2 checked at the end is about
  // 4.2025.
  const PoseRequest request{animation.data(), n, 0, 0.71f};
  // Rounding up to a 16-byte boundary skips at most 15 bytes, so the 16 extra ones leave the full
  // scratch size usable.
  std::vector<uint8_t> scratchBlock(kPoseScratchBytes + 16);
  void* scratch = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchBlock.data()) + 15) & ~uintptr_t{15});
  alignas(128) JobRecord job{};
  InitPoseJob(job);
  job.SetInput(0, &request, 16);
  job.SetConstant(0, reinterpret_cast<uintptr_t>(animation.data()), animation.size());
  job.SetConstant(2, reinterpret_cast<uintptr_t>(parents), 16);
  job.SetValue(0, 1, 4);
  job.SetOutput(0, local, sizeof local);
  job.SetOutput(1, model, sizeof model);
  JobFrame frame{&job, nullptr, scratch, &job.m_ResultWord, 0, 1};
  job.m_Entry(&frame);
  EXPECT_EQ(frame.m_Result, 1u);
  for (uint32_t bone = 0; bone < n; ++bone) {
    Matrix44 expected;
    JointToMatrix(expected, RankJoint(animation, bone, 0.71f));
    EXPECT_EQ(std::memcmp(&local[bone], &expected, sizeof expected), 0) << bone;
  }
  // Bone 3: animated scale between keys 5 (2, 2, 1) and 9 (1, 1, 3).
  EXPECT_NEAR(local[3].m[2][0] * local[3].m[2][0] + local[3].m[2][1] * local[3].m[2][1] +
                  local[3].m[2][2] * local[3].m[2][2],
              std::pow(1.0f + 2.0f * (7.1f - 5.0f) / 4.0f, 2.0f), 1e-4f);
}

TEST_F(AnimLibraryBinding, ContextIsTheSpillTableAndBadRecordsDecodeToRest) {
  // Two records of 0x20000 = 131072 bytes each. InitContext gets just the base address and must
  // lay them end to end from there.
  EXPECT_EQ(m_pLibrary->GetContextSize(2, ~0u, 0x20000), 2u * 131072u);
  std::vector<uint8_t> block(2 * 131072 + 16);
  uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block.data()) + 15) & ~uintptr_t{15});
  m_pLibrary->InitContext(aligned);
  EXPECT_EQ(m_pLibrary->GetSpillTable().m_Records[0].m_pAddress, aligned);
  EXPECT_EQ(m_pLibrary->GetSpillTable().m_Records[1].m_pAddress, aligned + 131072);
  EXPECT_EQ(m_pLibrary->GetSpillTable().m_Records[1].m_Size, 131072u);

  // Another tag: every joint is the rest pose.
  std::vector<uint8_t> bytes = RankAnimation(0);
  // Changes one byte of the tag and leaves the rest of the record intact, so the fallback to rest
  // poses comes from the tag check.
  bytes[0] ^= 0xFF;
  AlignedRecord bad(bytes);
  Joint joints[3];
  std::vector<uint8_t> working(4096 + 16);
  void* w = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(working.data()) + 15) & ~uintptr_t{15});
  m_pLibrary->DecoderStart(w, 4096, bad.data(), 0.2f, kDecoderFlags);
  m_pLibrary->DecoderDecode(w, joints, 3);
  m_pLibrary->DecoderFinish(w);
  for (const Joint& j : joints) EXPECT_EQ(std::memcmp(&j, &kRestJoint, sizeof j), 0);
  Joint one;
  m_pLibrary->SampleBone(bad.data(), 1, 0.2f, nullptr, one);
  EXPECT_EQ(std::memcmp(&one, &kRestJoint, sizeof one), 0);
  // Too little working memory for two pose entries: rest poses, no write
  // past the working memory.
  AlignedRecord good(RankAnimation(0));
  // The record is valid this time, so rest poses can come only from the 256-byte limit. Passing
  // 256 for a 4096-byte buffer tests the stated size, not the real one.
  m_pLibrary->DecoderStart(w, 256, good.data(), 0.2f, kDecoderFlags);
  m_pLibrary->DecoderDecode(w, joints, 3);
  for (const Joint& j : joints) EXPECT_EQ(std::memcmp(&j, &kRestJoint, sizeof j), 0);
}

}  // namespace
