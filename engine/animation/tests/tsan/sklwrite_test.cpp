// Script writes of bone locals while a pose job that writes the same locals
// is attached to the skeleton: the write waits for the job first, so the
// job's pose never lands over the script's.
#include <gtest/gtest.h>

#include <vector>

#include "animation/animruntimecontext.h"
#include "animation/skllibrary.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/tsan/posejobfixture.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "testsupport/anim/skeletonscene.h"

namespace {

// Holds the skeleton record and the compressed animation that both pose jobs in the test body are
// given. They are fixture members, so their bytes outlive the scene and its jobs, which are local
// to that body.
class SkeletonScriptWriteTest : public animtest::PoseJobFixture {
 protected:
  animtest::AlignedRecord m_Record{animtest::WriteAnimSkeleton(animfixture::SkeletonSpec())};
  animtest::AlignedRecord m_Animation{animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF))};
};

TEST_F(SkeletonScriptWriteTest, LocalWritesWaitForTheAttachedPoseJob) {
  std::vector<int32_t> fathers;
  // Builds a single chain: joint 0 gets father -1 and is the root, joint 1 gets 0, joint 2 gets 1.
  for (uint32_t i = 0; i < animfixture::kJoints; ++i) fathers.push_back(static_cast<int32_t>(i) - 1);
  animtest::SkeletonScene scene(mth::Matrix44::Identity(), fathers,
                                std::vector<mth::Matrix44>(animfixture::kJoints, mth::Matrix44::Identity()));
  const mth::Matrix44 wanted = animtest::SceneMatrix({0.1f, 0.2f, 0.3f}, {1, 1, 1}, {7, 8, 9});
  const mth::Vector3 moved(-4.0f, 5.0f, 6.0f);
  // Which thread gets ahead varies from run to run, so the race is tried 20 times, with the
  // sampled time going from 0 to 1.9.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(anim::AnimRuntimeContext::ScheduleAnimation(&scene.m_Skeleton, m_Animation.data(), 0.1f * round,
                                                            m_Record.data()));
    // Nothing waits between scheduling and this write, on purpose: a sync here would hide whether
    // the setter waits by itself.
    anim::SKL_LocalSet(&scene.m_Skeleton, animtest::SceneChannel(1), &wanted);
    EXPECT_EQ(scene.m_Skeleton.GetPendingJob(), nullptr);
    EXPECT_TRUE(scene.m_Skeleton.GetLocals()[1] == wanted) << round;
    // The first write detached its job, so the translation setter needs a new one to wait for.
    ASSERT_TRUE(anim::AnimRuntimeContext::ScheduleAnimation(&scene.m_Skeleton, m_Animation.data(), 0.1f * round,
                                                            m_Record.data()));
    anim::SKL_LocalTranslationSet(&scene.m_Skeleton, animtest::SceneChannel(0), &moved);
    EXPECT_EQ(scene.m_Skeleton.GetPendingJob(), nullptr);
    // Row 3 holds the translation, so this is the y of moved.
    EXPECT_EQ(scene.m_Skeleton.GetLocals()[0].m[3][1], 5.0f) << round;
  }
}

}  // namespace
