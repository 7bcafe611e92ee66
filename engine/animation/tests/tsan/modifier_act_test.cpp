// An object with a skeleton and an Actions modifier: after a reset the
// modifier plays action 0, each frame one pose job writes the decoded bones
// with the frame's root motion as bone 0, and the object moves by it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/animruntimecontext.h"
#include "animation/modifier_act.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/tsan/posejobfixture.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using mth::Matrix44;

// A straight chain: bone 0 gets father rank -1 and is the root, bone 1 gets 0, bone 2 gets 1. The
// modifier it is given to frees the definition.
script::SkeletonDef* ActionsSkeletonDefinition() {
  auto* def = new script::SkeletonDef;
  def->m_Bones.resize(animfixture::kJoints);
  for (uint32_t i = 0; i < animfixture::kJoints; ++i) {
    def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
    def->m_BindPoses.push_back(Matrix44::Identity());
    def->m_ObjectBindPoses.push_back(Matrix44::Identity());
  }
  // Built from the same fixture spec as the bones above, because a pose job is refused when the
  // record's joint count differs from the modifier's bone count.
  def->m_Extra = animtest::WriteAnimSkeleton(animfixture::SkeletonSpec());
  return def;
}

using ActionsModifierTest = animtest::PoseJobFixture;

TEST_F(ActionsModifierTest, ActionZeroPlaysWithRootMotion) {
  restest::FakePreloader preloader;
  const std::vector<uint8_t> bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  auto* animation = new anim::TrackListAnimation;
  animation->m_Duration = 0.9f;
  animation->m_Speed = 1.0f;
  // The data sits on a 16-byte boundary with 16 zeroed bytes behind it, which m_DataSize leaves
  // out.
  animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
  std::memcpy(animation->m_pData, bytes.data(), bytes.size());
  std::memset(animation->m_pData + bytes.size(), 0, 16);
  animation->m_DataSize = static_cast<uint32_t>(bytes.size());
  preloader.SetRefCount(animation, 1);  // the item's

  auto* kit = new anim::ActionKit;
  auto* action = new anim::Action;
  // Item 0 loops to itself, which keeps the action running past the 0.9 s of its animation.
  action->loopItem = 0;
  action->AddItem()->animation = animation;
  kit->actions[0] = action;
  // The pointers are stored directly, so each count is set by hand to stand for the one reference
  // its holder releases at teardown.
  preloader.SetRefCount(action, 1);  // the kit's
  preloader.SetRefCount(kit, 1);     // the modifier's

  Gao* owner = new Gao;
  auto* skeleton = new script::Modifier_SKL;
  skeleton->InitFromSkeleton(ActionsSkeletonDefinition());
  skeleton->mp_Owner = owner;
  owner->AddModifier(skeleton);
  auto* actions = new anim::Modifier_ACT;
  actions->Create(owner, actions);
  actions->mu32_Flags |= anim::Modifier_ACT::kMakeActionNode | anim::Modifier_ACT::kMoveByRoot;
  actions->SetKit(kit);
  owner->AddModifier(actions);
  ASSERT_EQ(owner->GetModifierNoCache(anim::Modifier_ACT::kKind, 0), actions);

  // Needs the kit, the flags and the skeleton in place on the owner; the test never hands the
  // skeleton over itself.
  actions->Reset();
  EXPECT_EQ(actions->GetSkeleton(), skeleton);
  EXPECT_EQ(actions->GetAction(0), action);
  ASSERT_NE(actions->GetCurrentActionNode(), nullptr);
  ASSERT_EQ(actions->GetTree().GetRoot(), actions->GetCurrentActionNode());
  auto* node = static_cast<anim::ActionNode*>(actions->GetCurrentActionNode());
  EXPECT_EQ(node->GetActionIndex(), 0);
  EXPECT_TRUE(actions->GetMorphPlayback().playbackFlags & anim::MorphPlayback::kFinished);

  mth::Vector3 expected = owner->GetGlobalPos();
  // Twelve steps of 0.1 s make 1.2 s against a length of 0.9 s, so the last frames play after the
  // wrap.
  for (int frame = 0; frame < 12; ++frame) {  // past the animation's end: the item loops
    actions->FrameUpdate(0.1f);
    const Matrix44 motion = actions->GetTree().GetRootMotion();
    expected = expected + motion.GetTranslation();
    // The job writes the locals on a worker, so they can be read only after this wait.
    skeleton->SyncPendingJob();
    const Matrix44* locals = skeleton->GetLocals();
    // Compared exactly, since bone 0 is the root motion itself and not a decoded value.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(locals[0].m[r][c], motion.m[r][c]) << frame << " " << r << c;
    // Row 3 holds the translation. The animation gives y = 2 here, while the fixture's bind pose
    // has 0.5, so a fallback to the bind pose would fail.
    EXPECT_NEAR(locals[1].m[3][1], 2.0f, 1e-4f) << "bone 1 comes from the decoded pose";
    const mth::Vector3 at = owner->GetGlobalPos();
    EXPECT_NEAR(at.x, expected.x, 1e-4f) << frame;
    EXPECT_NEAR(at.y, expected.y, 1e-4f) << frame;
    EXPECT_NEAR(at.z, expected.z, 1e-4f) << frame;
  }
  // Without this, a root motion of zero on every frame would pass all the checks in the loop.
  EXPECT_GT(std::fabs(expected.x) + std::fabs(expected.y), 0.1f) << "the object moved";
  EXPECT_EQ(actions->GetStateFlags() & anim::Modifier_ACT::kMorphFlashed, anim::Modifier_ACT::kMorphFlashed);
  EXPECT_EQ(node->IsFinished(), 0);

  // The job must be done before the modifiers go, as it writes into the skeleton's matrices.
  skeleton->SyncPendingJob();
  owner->DestroyAllModifiers();
  delete owner;
  // Destroying the modifier drops the kit, which drops the action and in turn the animation; a
  // reference left anywhere in that chain keeps an entry here.
  EXPECT_TRUE(preloader.m_Counts.empty()) << "kit, action and animation all released";
}

}  // namespace
