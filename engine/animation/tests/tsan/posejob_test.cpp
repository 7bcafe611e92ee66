// Blend trees scheduled as pose jobs for skeleton modifiers: the blended
// bone matrices, the bind pose behind unweighted joints, refusals at
// schedule time, and jobs of two skeletons spilling at once on two
// workers (each with its own spill buffer).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "animation/animruntimecontext.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/tsan/posejobfixture.h"
#include "kernel/anim/animjobs.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"

namespace {

using anim::AnimBlendBranch;
using anim::AnimBlendLeaf;
using anim::AnimRuntimeContext;
using animtest::AlignedRecord;
using mth::Matrix44;

// A chain of n bones (the modifier frees the definition).
script::SkeletonDef* ChainDefinition(uint32_t n) {
  auto* def = new script::SkeletonDef;
  def->m_Bones.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
    def->m_BindPoses.push_back(Matrix44::Identity());
    def->m_ObjectBindPoses.push_back(Matrix44::Identity());
  }
  return def;
}

// The fixture skeleton's record, grown to n joints when asked (the extra
// joints are not driven by the animation).
std::vector<uint8_t> SkeletonRecord(uint32_t n = animfixture::kJoints) {
  animtest::AnimSkeletonSpec spec = animfixture::SkeletonSpec();
  for (uint32_t j = animfixture::kJoints; j < n; ++j) {
    spec.m_JointIds.push_back(1000 + j);
    spec.m_BindPose.push_back(spec.m_BindPose.back());
  }
  return animtest::WriteAnimSkeleton(spec);
}

AnimBlendLeaf Leaf(const AlignedRecord& animation, float time) { return {animation.data(), 0, 0, 0, time}; }

bool Near(const Matrix44& a, const Matrix44& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a.m[r][c] - b.m[r][c]) > tolerance) return false;
  return true;
}

class PoseJobTest : public animtest::PoseJobFixture {
 protected:
  // The locals of the skeleton once its job has run.
  static std::vector<Matrix44> Locals(script::Modifier_SKL& skeleton) {
    skeleton.SyncPendingJob();
    return {skeleton.GetLocals(), skeleton.GetLocals() + skeleton.GetBoneCount()};
  }

  AlignedRecord m_Record{SkeletonRecord()};
  AlignedRecord m_Animation{animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF))};
};

TEST_F(PoseJobTest, TwoLeavesAndABranchWriteTheBlendedBones) {
  script::Modifier_SKL skeleton;
  skeleton.InitFromSkeleton(ChainDefinition(animfixture::kJoints));
  ASSERT_TRUE(AnimRuntimeContext::ScheduleAnimation(&skeleton, m_Animation.data(), 0.1f, m_Record.data()));
  EXPECT_NE(skeleton.GetPendingJob(), nullptr);
  const std::vector<Matrix44> atA = Locals(skeleton);
  ASSERT_TRUE(AnimRuntimeContext::ScheduleAnimation(&skeleton, m_Animation.data(), 0.8f, m_Record.data()));
  const std::vector<Matrix44> atB = Locals(skeleton);
  // The decoded pose, not the bind pose: bone 1 carries the constant
  // translation (1, 2, 3).
  EXPECT_NEAR(atA[1].m[3][1], 2.0f, 1e-5f);

  const AnimBlendLeaf leaves[2] = {Leaf(m_Animation, 0.1f), Leaf(m_Animation, 0.8f)};
  for (float factor : {0.0f, 1.0f, 0.5f}) {
    const AnimBlendBranch branch = {0, anim::kNodeLeaf | 0, anim::kNodeLeaf | 1, 0, 0, factor, 0};
    ASSERT_TRUE(AnimRuntimeContext::ScheduleTree(&skeleton, &branch, 1, leaves, 2, m_Record.data()));
    const std::vector<Matrix44> blended = Locals(skeleton);
    for (uint32_t b = 0; b < animfixture::kJoints; ++b) {
      if (factor == 0.0f) {
        EXPECT_TRUE(Near(blended[b], atA[b], 1e-4f)) << b;
      } else if (factor == 1.0f) {
        EXPECT_TRUE(Near(blended[b], atB[b], 1e-4f)) << b;
      }
    }
    if (factor == 0.5f) {
      // Bone 0's translation is keyed: halfway between the two poses.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(blended[0].m[3][c], 0.5f * (atA[0].m[3][c] + atB[0].m[3][c]), 1e-4f) << c;
    }
    // Object space: bone 1 under bone 0.
    Matrix44 expected;
    anim::MultiplyByParent(expected, blended[1], blended[0]);
    EXPECT_TRUE(Near(skeleton.GetBuffer(skeleton.GetCurrentIndex())[1], expected, 1e-5f));
  }
}

TEST_F(PoseJobTest, UnweightedJointsTakeTheBindPose) {
  auto spec = animfixture::AnimationSpec(0);
  spec.m_Weights = {255, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  AlignedRecord weighted(animtest::WriteCompressedAnimation(spec));
  script::Modifier_SKL skeleton;
  skeleton.InitFromSkeleton(ChainDefinition(animfixture::kJoints));
  ASSERT_TRUE(AnimRuntimeContext::ScheduleAnimation(&skeleton, weighted.data(), 0.3f, m_Record.data()));
  const std::vector<Matrix44> locals = Locals(skeleton);
  // Bone 1's bind pose: translation (1, 0.5, 0), scale (1, 2, 1), no turn.
  Matrix44 bind = Matrix44::Identity();
  bind.m[1][1] = 2.0f;
  bind.m[3][0] = 1.0f;
  bind.m[3][1] = 0.5f;
  EXPECT_TRUE(Near(locals[1], bind, 1e-5f));
  // Bone 2 keeps its decoded (keyed) translation.
  EXPECT_FALSE(Near(locals[2], Matrix44::Identity(), 1e-3f));
}

TEST_F(PoseJobTest, RefusedAtScheduleTime) {
  script::Modifier_SKL skeleton;
  skeleton.InitFromSkeleton(ChainDefinition(animfixture::kJoints));
  const AnimBlendLeaf leaves[2] = {Leaf(m_Animation, 0.1f), Leaf(m_Animation, 0.8f)};
  const AnimBlendBranch missingLeaf = {0, anim::kNodeLeaf | 0, anim::kNodeLeaf | 2, 0, 0, 0.5f, 0};
  const AnimBlendBranch selfLoop = {0, anim::kNodeBranch | 0, anim::kNodeLeaf | 1, 0, 0, 0.5f, 0};
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&skeleton, &missingLeaf, 1, leaves, 2, m_Record.data()));
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&skeleton, &selfLoop, 1, leaves, 2, m_Record.data()));
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&skeleton, nullptr, 0, leaves, 0, m_Record.data()));
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&skeleton, nullptr, 0, leaves, 1, nullptr));
  // A record of another joint count than the modifier's bones.
  AlignedRecord larger(SkeletonRecord(8));
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&skeleton, nullptr, 0, leaves, 1, larger.data()));
  EXPECT_EQ(skeleton.GetPendingJob(), nullptr);

  // A skeleton whose pose entries leave fewer than two in the ring.
  const uint32_t huge = 600;
  ASSERT_FALSE(AnimRuntimeContext::FitsWorkingMemory(huge, 0));
  ASSERT_TRUE(AnimRuntimeContext::FitsWorkingMemory(400, 0));
  script::Modifier_SKL big;
  big.InitFromSkeleton(ChainDefinition(huge));
  AlignedRecord hugeRecord(SkeletonRecord(huge));
  EXPECT_FALSE(AnimRuntimeContext::ScheduleTree(&big, nullptr, 0, leaves, 1, hugeRecord.data()));
  EXPECT_EQ(big.GetPendingJob(), nullptr);
}

TEST_F(PoseJobTest, TwoSkeletonsSpillAtOnceOnTwoWorkers) {
  // 200 joints leave a ring of a few entries: a right-leaning tree of six
  // leaves holds six entries at once and spills.
  constexpr uint32_t kBones = 200, kLeaves = 6;
  AlignedRecord record(SkeletonRecord(kBones));
  AnimBlendLeaf leaves[kLeaves];
  AnimBlendBranch branches[kLeaves - 1];
  for (uint32_t i = 0; i < kLeaves; ++i) leaves[i] = Leaf(m_Animation, 0.1f * static_cast<float>(i));
  for (uint32_t i = 0; i + 1 < kLeaves; ++i) {
    const uint16_t right = i + 2 < kLeaves ? static_cast<uint16_t>(anim::kNodeBranch | (i + 1))
                                           : static_cast<uint16_t>(anim::kNodeLeaf | (i + 1));
    branches[i] = {0, static_cast<uint16_t>(anim::kNodeLeaf | i), right, 0, 0, 0.3f, 0};
  }
  script::Modifier_SKL skeletons[2];
  std::vector<Matrix44> alone[2];
  for (int k = 0; k < 2; ++k) {
    skeletons[k].InitFromSkeleton(ChainDefinition(kBones));
    leaves[0].m_Time = 0.2f * static_cast<float>(k);
    ASSERT_TRUE(AnimRuntimeContext::ScheduleTree(&skeletons[k], branches, kLeaves - 1, leaves, kLeaves, record.data()));
    alone[k] = Locals(skeletons[k]);
  }
  EXPECT_FALSE(Near(alone[0][0], alone[1][0], 1e-4f));
  for (int frame = 0; frame < 20; ++frame) {
    for (int k = 0; k < 2; ++k) {
      leaves[0].m_Time = 0.2f * static_cast<float>(k);
      ASSERT_TRUE(
          AnimRuntimeContext::ScheduleTree(&skeletons[k], branches, kLeaves - 1, leaves, kLeaves, record.data()));
    }
    for (int k = 0; k < 2; ++k) {
      const std::vector<Matrix44> locals = Locals(skeletons[k]);
      for (uint32_t b = 0; b < animfixture::kJoints; ++b)
        ASSERT_TRUE(Near(locals[b], alone[k][b], 1e-4f)) << frame << " " << k << " " << b;
    }
  }
}

}  // namespace
