// A tree's frame scheduled as a pose job: the job poses the skeleton from
// the frame's commands and puts the frame's root motion in bone 0, from the
// copy it was given (the tree moves on while the job runs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/actiontree.h"
#include "animation/animruntimecontext.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/tsan/posejobfixture.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using mth::Matrix44;

// Makes a chain of n bones whose bind poses are all identity. Three bones get the father ranks -1,
// 0 and 1, so bone 0 is the root.
script::SkeletonDef* TreeChainDefinition(uint32_t n) {
  auto* def = new script::SkeletonDef;
  def->m_Bones.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
    def->m_BindPoses.push_back(Matrix44::Identity());
    def->m_ObjectBindPoses.push_back(Matrix44::Identity());
  }
  return def;
}

using TreePoseTest = animtest::PoseJobFixture;

TEST_F(TreePoseTest, TheFrameIsPosedWithItsRootMotionInBoneZero) {
  restest::FakePreloader preloader;
  const std::vector<uint8_t> bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  auto* animation = new anim::TrackListAnimation;
  animation->m_Duration = 0.9f;
  animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
  std::memcpy(animation->m_pData, bytes.data(), bytes.size());
  // The block is 16 bytes longer than the animation and that tail is zeroed, so it holds no stray
  // values. m_DataSize counts the real bytes only.
  std::memset(animation->m_pData + bytes.size(), 0, 16);
  animation->m_DataSize = static_cast<uint32_t>(bytes.size());
  preloader.SetRefCount(animation, 1);
  animtest::AlignedRecord record(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  {
    // The skeleton is declared before the tree, so the tree is destroyed first. The inner block
    // ends both before the animation they play is released.
    script::Modifier_SKL skeleton;
    skeleton.InitFromSkeleton(TreeChainDefinition(animfixture::kJoints));
    anim::ActionTree tree;
    EXPECT_FALSE(tree.ApplyPose()) << "nothing built, no skeleton";
    tree.SetSkeleton(&skeleton, record.data());
    auto* mix = static_cast<anim::MixNode*>(tree.CreateNode(anim::kNodeMix, nullptr));
    mix->SetMode(2);
    // Both animation nodes hang under the one mix node, which gives the single branch and two
    // leaves counted in each frame below.
    auto* a = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, mix));
    auto* b = static_cast<anim::AnimNode*>(tree.CreateNode(anim::kNodeAnim, mix));
    a->Play(animation, -1.0f, -1.0f);
    b->Play(animation, 0.3f, -1.0f);
    for (int frame = 0; frame < 4; ++frame) {
      tree.Update(0.1f);
      ASSERT_EQ(tree.GetBranchCount(), 1u);
      ASSERT_EQ(tree.GetLeafCount(), 2u);
      // A local copy, taken before the job is waited for, to compare with what the job wrote.
      const Matrix44 motion = tree.GetRootMotion();
      // With a root that stays still, the bone 0 comparison could pass without showing that any
      // motion was carried over.
      ASSERT_GT(std::fabs(motion.m[3][0]) + std::fabs(motion.m[3][1]), 0.01f) << "the root moves";
      // The loop never calls ApplyPose, so the pose has to come from Update alone. The locals may
      // be read only after this wait, since the job writes them on another thread.
      skeleton.SyncPendingJob();
      const Matrix44* locals = skeleton.GetLocals();
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ASSERT_EQ(locals[0].m[r][c], motion.m[r][c]) << frame << " " << r << c;
      // The other bones come from the blended pose: bone 1 carries the
      // constant translation (1, 2, 3).
      EXPECT_NEAR(locals[1].m[3][1], 2.0f, 1e-4f);
    }
    // A frame that gives no pose schedules nothing.
    mix->ClearAllWeights();
    // With the weights cleared neither animation contributes, so the leaf count falls from 2 to 0.
    tree.Update(0.1f);
    EXPECT_EQ(tree.GetLeafCount(), 0u);
    EXPECT_FALSE(tree.ApplyPose());
    skeleton.SyncPendingJob();
  }
  anim::TrackListAnimation::Release(animation);
}

}  // namespace
