// The skeleton modifier's pose: computed on demand or by a pose job on the
// scheduler's worker, double-buffered between the frame preparation and
// the update, and handed to the owner's modifiers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/anim/animjobs.h"
#include "kernel/big/preloader.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "storage/big/preloader.h"
#include "world/gao.h"

namespace {

mth::Matrix44 SklTranslation(float x, float y, float z) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// A chain of three bones, each one unit up its father's x axis, bone 2 on
// channel 0x30; the modifier takes it over (no preloader: it frees it).
script::SkeletonDef* SklChain() {
  auto* def = new script::SkeletonDef;
  def->m_Bones.resize(3);
  for (uint32_t i = 0; i < 3; ++i) {
    def->m_Bones[i].mu32_ChannelId = 0x10 * (i + 1);
    def->m_ChannelMap[def->m_Bones[i].mu32_ChannelId] = static_cast<int32_t>(i);
    def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
    def->m_BindPoses.push_back(SklTranslation(1, 0, 0));
    def->m_ObjectBindPoses.push_back(SklTranslation(static_cast<float>(i + 1), 0, 0));
  }
  return def;
}

// Records the pose buffers the skeleton hands over.
class SklPoseRecorder final : public Modifier {
 public:
  void OnSkeletonPose(const mth::Matrix44* pose, const mth::Vector3* reference, uint32_t count) override {
    m_Buffers.push_back(pose);
    m_Reference = *reference;
    m_Count = count;
  }
  void OnSkinMatrices(uint32_t count, const mth::Matrix44* bones, const mth::Matrix44* inverse,
                      const uint32_t* channels) override {
    m_BoundBones = bones;
    m_BoundInverse = inverse;
    m_BoundChannels.assign(channels, channels + count);
  }
  std::vector<const mth::Matrix44*> m_Buffers;
  mth::Vector3 m_Reference;
  uint32_t m_Count = 0;
  const mth::Matrix44* m_BoundBones = nullptr;
  const mth::Matrix44* m_BoundInverse = nullptr;
  std::vector<uint32_t> m_BoundChannels;
};

float SklBoneX(const mth::Matrix44* buffer, uint32_t rank) { return buffer[rank].m[3][0]; }

TEST(SkeletonModifier, ReadingABoneAfterALocalChangeComputesThePoseOnTheCallingThread) {
  ASSERT_EQ(JobScheduler::GetInstance(), nullptr);
  script::Modifier_SKL skeleton;
  EXPECT_EQ(skeleton.mu32_Kind, 6u);
  mth::Matrix44 bone;
  EXPECT_FALSE(skeleton.GetBoneGlobalMatrix(0, &bone));  // no definition
  skeleton.InitFromSkeleton(SklChain());
  EXPECT_TRUE(skeleton.IsPoseValid());
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 3.0f);

  skeleton.SetBoneLocalMatrix(1, SklTranslation(5, 0, 0));
  EXPECT_FALSE(skeleton.IsPoseValid());
  EXPECT_TRUE(skeleton.IsDirty());
  // Without a scheduler the frame preparation starts no job.
  skeleton.PrepareFrame(1.0f / 60.0f);
  EXPECT_EQ(skeleton.GetPendingJob(), nullptr);
  EXPECT_TRUE(skeleton.IsSwapPending());
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 7.0f);
  EXPECT_TRUE(skeleton.IsPoseValid());
  EXPECT_FALSE(skeleton.GetBoneGlobalMatrix(3, &bone));

  // A scale replaces the bone's 3x3 and keeps its translation.
  mth::Matrix44 scale = mth::Matrix44::Identity();
  scale.m[0][0] = 2.0f;
  skeleton.SetBoneLocalScale(0, scale);
  EXPECT_EQ(skeleton.GetLocals()[0].m[0][0], 2.0f);
  EXPECT_EQ(skeleton.GetLocals()[0].m[3][0], 1.0f);
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 1.0f + 2.0f * (5.0f + 1.0f));

  Gao attached;
  skeleton.SetBoneObject(2, &attached);
  EXPECT_EQ(skeleton.GetBoneObject(0x30), &attached);
  EXPECT_EQ(skeleton.GetBoneObject(0x99), nullptr);
}

class SkeletonPoseJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    OS_SetProcessorCount(8);
    m_Scheduler = JobScheduler::Create();
    ASSERT_NE(m_Scheduler, nullptr);
  }
  void TearDown() override {
    JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessors);
  }

  JobScheduler* m_Scheduler = nullptr;
  const uint32_t m_SavedProcessors = OS_GetProcessorCount();
};

TEST_F(SkeletonPoseJobs, TheJobWritesTheCurrentBufferWhileTheOwnersModifiersReadTheOther) {
  Gao owner;
  SklPoseRecorder recorder;
  owner.AddModifier(&recorder);
  {
    script::Modifier_SKL skeleton;
    skeleton.mp_Owner = &owner;
    skeleton.InitFromSkeleton(SklChain());

    // Frame 1: the job computes buffer 0; the update hands it over and flips.
    skeleton.SetBoneLocalMatrix(1, SklTranslation(5, 0, 0));
    m_Scheduler->OpenFrame();
    skeleton.PrepareFrame(1.0f / 60.0f);
    EXPECT_NE(skeleton.GetPendingJob(), nullptr);
    EXPECT_FALSE(skeleton.IsPoseValid());
    m_Scheduler->CloseFrame();
    EXPECT_EQ(SklBoneX(skeleton.GetBuffer(0), 2), 7.0f);
    skeleton.Update(script::Modifier_SKL::kChangePose);
    ASSERT_EQ(recorder.m_Buffers.size(), 1u);
    EXPECT_EQ(recorder.m_Buffers[0], skeleton.GetBuffer(0));
    EXPECT_EQ(recorder.m_Count, 3u);
    EXPECT_EQ(skeleton.GetCurrentIndex(), 1u);
    EXPECT_EQ(skeleton.GetPendingJob(), nullptr);

    // Frame 2: the next pose goes into buffer 1; buffer 0 keeps frame 1's
    // pose for the modifiers that still read it.
    skeleton.SetBoneLocalMatrix(1, SklTranslation(9, 0, 0));
    m_Scheduler->OpenFrame();
    skeleton.PrepareFrame(1.0f / 60.0f);
    m_Scheduler->CloseFrame();
    EXPECT_EQ(SklBoneX(skeleton.GetBuffer(1), 2), 11.0f);
    EXPECT_EQ(SklBoneX(skeleton.GetBuffer(0), 2), 7.0f);
    skeleton.Update(script::Modifier_SKL::kChangePose);
    ASSERT_EQ(recorder.m_Buffers.size(), 2u);
    EXPECT_EQ(recorder.m_Buffers[1], skeleton.GetBuffer(1));
    EXPECT_EQ(skeleton.GetCurrentIndex(), 0u);

    // A reader takes the queued job's result (waiting for it when needed)
    // instead of computing the same buffer beside it.
    skeleton.SetBoneLocalMatrix(0, SklTranslation(2, 0, 0));
    m_Scheduler->OpenFrame();
    skeleton.PrepareFrame(1.0f / 60.0f);
    m_Scheduler->CloseFrame();
    EXPECT_NE(skeleton.GetPendingJob(), nullptr);
    EXPECT_EQ(SklBoneX(skeleton.GetBuffer(0), 2), 12.0f);
    mth::Matrix44 bone;
    ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
    EXPECT_EQ(bone.m[3][0], 12.0f);
    EXPECT_EQ(skeleton.GetPendingJob(), nullptr);
    // Without the pose bit the update sends nothing and does not flip.
    skeleton.Update(0x1);
    EXPECT_EQ(recorder.m_Buffers.size(), 2u);
    EXPECT_EQ(skeleton.GetCurrentIndex(), 0u);
  }
  owner.RemoveModifier(&recorder);
}

// The kernel's view of the bones (what physics bodies follow and write):
// handed out with the pose current, the pending job waited for; bones
// written through it make the modifier compute its pose again.
TEST_F(SkeletonPoseJobs, TheKernelViewShowsTheCurrentPoseAndItsWritesReachTheModifier) {
  script::Modifier_SKL skeleton;
  EXPECT_EQ(skeleton.GetPoseSkeleton(), nullptr) << "no definition";
  skeleton.InitFromSkeleton(SklChain());
  skeleton.SetBoneLocalMatrix(1, SklTranslation(5, 0, 0));
  m_Scheduler->OpenFrame();
  skeleton.PrepareFrame(1.0f / 60.0f);
  m_Scheduler->CloseFrame();
  ASSERT_NE(skeleton.GetPendingJob(), nullptr);
  Skeleton* view = skeleton.GetPoseSkeleton();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(skeleton.GetPendingJob(), nullptr) << "the job was waited for";
  EXPECT_EQ(view->m_pPendingJob, nullptr);
  EXPECT_EQ(view->m_BoneCount, 3u);
  EXPECT_EQ(view->m_pDef->GetRankByChannel(0x30), 2);
  EXPECT_EQ(view->m_pParents[2], 1);
  EXPECT_EQ(view->m_pDef->m_pDefinitionLocal[1].m[3][0], 1.0f) << "the rest pose, not the written local";
  EXPECT_EQ(SklBoneX(view->GetCurrentOutput(), 2), 7.0f);

  // After the flip the other buffer is current, computed when asked.
  skeleton.Update(script::Modifier_SKL::kChangePose);
  view = skeleton.GetPoseSkeleton();
  EXPECT_EQ(view->GetCurrentOutput(), skeleton.GetBuffer(1));
  EXPECT_EQ(SklBoneX(view->GetCurrentOutput(), 2), 7.0f);

  // A write through the view starts the next frame's pose job.
  view->SetBoneMatrix(0, SklTranslation(2, 0, 0));
  EXPECT_EQ(skeleton.GetLocals()[0].m[3][0], 2.0f);
  m_Scheduler->OpenFrame();
  skeleton.PrepareFrame(1.0f / 60.0f);
  EXPECT_NE(skeleton.GetPendingJob(), nullptr);
  m_Scheduler->CloseFrame();
  mth::Matrix44 bone;
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 8.0f);
  // Read without a frame in between, a write is seen too.
  view = skeleton.GetPoseSkeleton();
  view->SetBoneMatrix(0, SklTranslation(3, 0, 0));
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 9.0f);
  EXPECT_TRUE(skeleton.IsDirty());
}

// A job that copies its data block's first word into its second.
void SklCopyWordJob(JobFrame* frame) {
  auto* words = reinterpret_cast<uint32_t*>(frame->m_pJob->Constant(0).m_Value);
  words[1] = words[0];
  frame->m_Result = 1;
}

// The data blocks are large enough that a leaked one shows in the
// allocator's used bytes above anything the scheduler's threads may take
// for themselves meanwhile (a worker makes its scratch block when it first
// serves a job, whichever thread that is).
TEST_F(SkeletonPoseJobs, AnAttachedJobIsWaitedForAndItsDataFreed) {
  constexpr size_t kDataBytes = 256 * 1024;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const uint64_t before = allocator->GetUsedBytes();
  {
    script::Modifier_SKL skeleton;
    skeleton.InitFromSkeleton(SklChain());
    const uint64_t initialised = allocator->GetUsedBytes();
    uint32_t* seen[2] = {};
    for (int round = 0; round < 2; ++round) {
      auto* data = static_cast<uint32_t*>(allocator->AllocAligned(kDataBytes, 16));
      ASSERT_NE(data, nullptr);
      data[0] = 40u + round;
      data[1] = 0;
      seen[round] = data;
      m_Scheduler->OpenFrame();
      JobRecord* job = m_Scheduler->NewJob();
      ASSERT_NE(job, nullptr);
      job->Init(&SklCopyWordJob, 0, 0, 0, 1, 0, 0, 0);
      job->SetConstant(0, reinterpret_cast<uintptr_t>(data), 16);
      ASSERT_TRUE(m_Scheduler->SubmitJob(job, 0));
      // Attaching the second job waits for the first and frees its data.
      skeleton.SetPendingJob(job, data);
      EXPECT_EQ(skeleton.GetPendingJob(), job);
      EXPECT_FALSE(skeleton.IsPoseValid());
      m_Scheduler->CloseFrame();
    }
    EXPECT_EQ(seen[1][1], 41u);  // the second block is still held
    skeleton.SyncPendingJob();
    EXPECT_EQ(skeleton.GetPendingJob(), nullptr);
    EXPECT_TRUE(skeleton.IsPoseValid());
    EXPECT_LT(allocator->GetUsedBytes(), initialised + kDataBytes) << "both data blocks are freed";
    // No job: the data is freed at once.
    skeleton.SetPendingJob(nullptr, allocator->AllocAligned(kDataBytes, 16));
    EXPECT_LT(allocator->GetUsedBytes(), initialised + kDataBytes);
  }
  EXPECT_LT(allocator->GetUsedBytes(), before + kDataBytes);
}

TEST_F(SkeletonPoseJobs, AJobTheQueueRefusesGoesBackToItsPoolAndThePoseIsComputedWhenRead) {
  script::Modifier_SKL skeleton;
  skeleton.InitFromSkeleton(SklChain());
  skeleton.SetBoneLocalMatrix(2, SklTranslation(4, 0, 0));
  m_Scheduler->OpenFrame();
  // Fill the queue: the worker waits at the frame's gate.
  JobPool* pool = m_Scheduler->GetFramePool();
  for (;;) {
    JobRecord* filler = m_Scheduler->NewJob();
    ASSERT_NE(filler, nullptr);
    filler->Init(&anim::SkeletonModelSpaceJob, 1, 2, 1, 0, 0, 0, 0);  // zero bones: does nothing
    if (!m_Scheduler->SubmitJob(filler, 0)) break;
  }
  const uint32_t used = pool->GetUsed();
  skeleton.PrepareFrame(1.0f / 60.0f);
  EXPECT_EQ(pool->GetUsed(), used);
  EXPECT_EQ(skeleton.GetPendingJob(), nullptr);
  EXPECT_FALSE(skeleton.IsPoseValid());
  m_Scheduler->CloseFrame();
  mth::Matrix44 bone;
  ASSERT_TRUE(skeleton.GetBoneGlobalMatrix(2, &bone));
  EXPECT_EQ(bone.m[3][0], 6.0f);
}

TEST(SkeletonModifier, ACopySharesTheDefinitionAndSlotGroupsRewriteFlaggedBonesFromTheirBindPoses) {
  ASSERT_EQ(JobScheduler::GetInstance(), nullptr);
  ASSERT_TRUE(loa::Init());
  loa::Implementation loader;
  loa::Interface* savedLoader = loa::g_pInterface;
  loa::g_pInterface = &loader;
  script::SkeletonDef* def = SklChain();
  def->m_Bones[1].mu16_Flags = 0x3;  // rewritable; bone 2 is not
  def->mb_HasSlotGroups = true;
  def->m_SlotGroups.resize(1);
  script::SkeletonSlot lift, turn, ignored;
  lift.mu32_Id = 0x20;
  lift.mu32_Flags = 0x1;
  lift.m_Position = {0, 2, 0};
  turn.mu32_Id = 0x20;
  turn.mu32_Flags = 0x2;
  turn.m_Matrix = SklTranslation(0, 0, 4);
  ignored.mu32_Id = 0x30;
  ignored.mu32_Flags = 0x1;
  ignored.m_Position = {9, 9, 9};
  def->m_SlotGroups[0].m_Slots = {turn, lift, ignored};
  def->m_InverseObjectBindPoses.assign(3, mth::Matrix44::Identity());
  loader.Register(0x7100, def);
  {
    script::Modifier_SKL skeleton;
    skeleton.InitFromSkeleton(def);
    Gao owner;
    std::unique_ptr<Modifier> copyOwner(skeleton.Duplicate(&owner, 0, nullptr));
    auto* copy = static_cast<script::Modifier_SKL*>(copyOwner.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetDefinition(), def);
    EXPECT_EQ(copy->mp_Owner, &owner);
    EXPECT_EQ(copy->GetBoneCount(), 3u);
    EXPECT_TRUE(copy->IsPoseValid());
    ASSERT_NE(copy->GetSlotTable(), nullptr);
    for (int32_t slot : copy->GetSlotTable()->mai32_Slots) ASSERT_EQ(slot, -1);

    // No used slot: nothing changes.
    copy->PrepareFrame(1.0f / 60.0f);
    EXPECT_TRUE(copy->IsPoseValid());
    // A slot naming a group the definition lacks is passed over; the used
    // slot moves bone 1 by 2 in y (the key's matrix brings no turn: its
    // translation is not a rotation) but not bone 2, which takes no layers.
    EXPECT_TRUE(copy->SetSlot(3, 7));
    EXPECT_TRUE(copy->SetSlot(5, 0));
    EXPECT_FALSE(copy->SetSlot(128, 0));
    EXPECT_TRUE(copy->SetGlobalWeight(1.0f));
    copy->StepSlotTable();
    EXPECT_FALSE(copy->IsPoseValid());
    const mth::Matrix44& bone1 = copy->GetLocals()[1];
    EXPECT_EQ(bone1.m[3][0], 1.0f);
    EXPECT_EQ(bone1.m[3][1], 2.0f);
    EXPECT_EQ(bone1.m[3][2], 0.0f);
    EXPECT_EQ(copy->GetLocals()[2].m[3][1], 0.0f);
    // Stepping again starts from the bind pose: no drift.
    copy->StepSlotTable();
    EXPECT_EQ(copy->GetLocals()[1].m[3][1], 2.0f);
    // The original is untouched.
    EXPECT_EQ(skeleton.GetLocals()[1].m[3][1], 0.0f);

    // Activation binds the owner's other modifiers to the bones.
    SklPoseRecorder skin;
    owner.AddModifier(copy);
    owner.AddModifier(&skin);
    copy->Reinit();
    EXPECT_EQ(skin.m_BoundChannels, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(skin.m_BoundBones, copy->GetBuffer(copy->GetCurrentIndex()));
    EXPECT_EQ(skin.m_BoundInverse, def->m_InverseObjectBindPoses.data());
    owner.RemoveModifier(&skin);
    owner.RemoveModifier(copy);
  }
  // Both modifiers gave their references back: the registration's is left.
  script::SkeletonDef::Release(def);
  loa::g_pInterface = savedLoader;
  loa::Shutdown();
}

}  // namespace
