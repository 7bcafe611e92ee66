/*
 * Runs animation jobs through the job scheduler and checks that their matrices agree with those of
 * the same jobs run directly on the test thread. A counting decoder library and a recording player
 * service are bound for the tests, and both tell worker from test thread by the id that SetUp
 * stores. Each test opens a frame, submits its jobs, gives a worker up to two seconds to act, and
 * waits for the jobs before it reads their results. That pause comes before the waits because a
 * waiting thread may run jobs itself.
 */
#include "kernel/anim/animjobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/kernel/tests/animfake.h"
#include "kernel/anim/animplayer.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/plyx.h"
#include "kernel/thread/threadwrapper.h"

namespace {

using mth::Matrix44;

// Written in SetUp before the scheduler is created and left alone afterwards, so workers can read
// it without a lock.
std::thread::id g_MainThread;
std::atomic<int> g_WorkerDecodes{0};

// The stand-in library, counting the decodes that ran on another thread.
class CountingLibrary final : public ksvc::Registered<CountingLibrary, animfake::LibraryStub> {
 public:
  static constexpr const char* kImplementationName = "animjobstest::CountingLibrary";
  void DecoderDecode(void* working, anim::Joint* joints, uint32_t count) override {
    // Counted before the decode, so a nonzero count means that a worker has started one, not that
    // its pose is ready.
    if (std::this_thread::get_id() != g_MainThread) g_WorkerDecodes.fetch_add(1);
    LibraryStub::DecoderDecode(working, joints, count);
  }
};

// A player whose manager records the advances and the threads they ran on.
class Player final : public ksvc::Registered<Player, ksvc::PlyxStub> {
 public:
  static constexpr const char* kImplementationName = "animjobstest::Player";
  // The services never look inside the manager they hand over.
  Plyx::MovieManager* GetMovieManager() override { return reinterpret_cast<Plyx::MovieManager*>(&m_Manager); }
  // The count goes up before the time is stored: a reader that sees the count must still wait for
  // the job before it reads the time.
  void AdvanceMovieManager(Plyx::MovieManager* manager, float time) override {
    if (manager != GetMovieManager()) return;
    if (std::this_thread::get_id() != g_MainThread) m_AdvancedOnWorker.fetch_add(1);
    m_AdvancedTime.store(time);
  }
  // Only the address serves, as an opaque handle to compare against.
  int m_Manager = 0;
  std::atomic<int> m_AdvancedOnWorker{0};
  std::atomic<float> m_AdvancedTime{0.0f};
};

// Waits up to two seconds for the worker to have decoded something.
bool WorkerDecoded() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (g_WorkerDecodes.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  // Reads the counter again, so a decode that arrives just as the time runs out still counts.
  return g_WorkerDecodes.load() > 0;
}

// The matrices agree within what the reciprocal square root estimate lets
// differ: the worker may run on a processor core of another kind.
bool MatricesAgree(const Matrix44* a, const Matrix44* b, uint32_t count) {
  // The tolerance is absolute near zero and relative for large values: 1e-5 for an expected 0,
  // about 1e-3 for 100.
  for (uint32_t i = 0; i < count; ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        if (std::fabs(a[i].m[r][c] - b[i].m[r][c]) > 1e-5f * (1.0f + std::fabs(b[i].m[r][c]))) return false;
  return true;
}

// Calls the job's entry on the calling thread, without the scheduler, and returns the result the
// entry left in the frame. The scratch may be null for a job that needs none.
uint32_t RunInline(JobRecord& job, void* scratch) {
  JobFrame frame{&job, nullptr, scratch, &job.m_ResultWord, 0, 1};
  job.m_Entry(&frame);
  return frame.m_Result;
}

// A skeleton of n bones in a chain, with its own matrix arrays.
struct TestSkeleton {
  // The parent array is rounded up to a multiple of four, so 17 bones get 20 entries; the root and
  // the padding keep -1. The skeleton points into this object's own vectors, so a copy would still
  // refer to the original's arrays.
  explicit TestSkeleton(uint32_t n) : local(n), out0(n), out1(n), parents((n + 3) & ~3u, -1) {
    for (uint32_t b = 1; b < n; ++b) parents[b] = static_cast<int32_t>(b - 1);
    skeleton =
        Skeleton{nullptr, n, local.data(), parents.data(), {out0.data(), out1.data()}, n, 1, 0, nullptr, nullptr};
  }
  std::vector<Matrix44> local, out0, out1;
  std::vector<int32_t> parents;
  Skeleton skeleton;
};

class AnimJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    g_MainThread = std::this_thread::get_id();
    g_WorkerDecodes = 0;
    ASSERT_NE(m_Library.Get(), nullptr);
    OS_SetProcessorCount(8);
    s = JobScheduler::Create();
    ASSERT_NE(s, nullptr);
  }
  // The scheduler stops first, so that no worker is still evaluating when the context is freed.
  void TearDown() override {
    JobScheduler::Shutdown();
    anim::AnimEval::FreeContext();
    OS_SetProcessorCount(m_SavedProcessorCount);  // never above the machine's: restores it
  }

  JobScheduler* s = nullptr;

 private:
  // Bound before the scheduler starts and unbound (by the destructor) after
  // it stopped in TearDown.
  ksvc::ScopedService<CountingLibrary> m_Library{animfake::kInterfaceName};
  // Read while the fixture is constructed, before SetUp changes the count.
  const uint32_t m_SavedProcessorCount = OS_GetProcessorCount();
};

TEST_F(AnimJobsTest, PoseJobsOnTheWorkerGiveTheInlinePoses) {
  constexpr uint32_t kSkeletons = 12, kBones = 20;
  int channelData = 0;
  const anim::AnimationHeader animation{0, 100.0f, kBones, 4, &channelData, nullptr, 0};
  std::vector<TestSkeleton*> skeletons;
  // Sized once, because the players get pointers to elements and growth would move them.
  std::vector<anim::PlayState> states(kSkeletons);
  s->OpenFrame();
  for (uint32_t i = 0; i < kSkeletons; ++i) {
    skeletons.push_back(new TestSkeleton(kBones));
    states[i] = {};
    // Times run from 0.25 to 3.0, one per skeleton, so a pose that lands in the wrong skeleton can
    // show up.
    states[i].m_Time = 0.25f * static_cast<float>(i + 1);
    // The player ends with each iteration while its job may still be pending; the skeleton, state
    // and animation outlive it.
    anim::AnimPlayer player;
    player.SetSkeleton(&skeletons[i]->skeleton);
    player.SetAnimation(&animation, &states[i]);
    player.Apply(false);
    ASSERT_NE(skeletons[i]->skeleton.m_pPendingJob, nullptr) << i;
    EXPECT_EQ(skeletons[i]->skeleton.m_PoseState, Skeleton::kPosePending);
  }
  EXPECT_TRUE(WorkerDecoded());
  std::vector<uint8_t> scratch(anim::kPoseScratchBytes + 16);
  // Rounds up to 16 bytes: an address ending in 8 moves on by 8. At most 15 bytes are skipped,
  // which the extra 16 cover.
  void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch.data()) + 15) & ~uintptr_t{15});
  for (uint32_t i = 0; i < kSkeletons; ++i) {
    Skeleton& sk = skeletons[i]->skeleton;
    sk.SyncPendingJob();
    EXPECT_EQ(sk.m_pPendingJob, nullptr);
    EXPECT_EQ(sk.m_pPendingInput, nullptr);
    // The same job run here.
    std::vector<Matrix44> local(kBones), model(kBones);
    // Same channel data, bone count and time as the player's job, so only the place of execution
    // differs.
    const anim::PoseRequest request{&channelData, kBones, 0, states[i].m_Time};
    alignas(128) JobRecord job{};
    anim::InitPoseJob(job);
    job.SetInput(0, &request, 16);
    job.SetConstant(2, reinterpret_cast<uintptr_t>(sk.m_pParents), 4 * ((kBones + 3) & ~3u));
    job.SetValue(0, 1, 4);
    job.SetOutput(0, local.data(), kBones * sizeof(Matrix44));
    job.SetOutput(1, model.data(), kBones * sizeof(Matrix44));
    ASSERT_EQ(RunInline(job, aligned), 1u);
    EXPECT_TRUE(MatricesAgree(local.data(), sk.m_pLocal, kBones)) << i;
    EXPECT_TRUE(MatricesAgree(model.data(), sk.GetCurrentOutput(), kBones)) << i;
  }
  s->CloseFrame();
  for (TestSkeleton* t : skeletons) delete t;
}

TEST_F(AnimJobsTest, SkeletonAndPlayerJobsOnTheWorker) {
  constexpr uint32_t n = 16;
  TestSkeleton t(n);
  for (uint32_t b = 0; b < n; ++b) anim::JointToMatrix(t.local[b], animfake::JointAt(b, 1.5f));
  ksvc::ScopedService<Player> playerService("plyx::ServicesInterface");
  ASSERT_NE(playerService.Get(), nullptr);

  s->OpenFrame();
  JobRecord* job = s->NewJob();
  ASSERT_NE(job, nullptr);
  job->Init(anim::SkeletonModelSpaceJob, 1, 2, 1, 0, 0, 0, 0);
  job->SetValue(0, n, 4);
  job->SetInput(0, t.local.data(), n * sizeof(Matrix44));
  job->SetInput(1, t.parents.data(), n * 4);
  job->SetOutput(0, t.out0.data(), n * sizeof(Matrix44));
  ASSERT_TRUE(s->SubmitJob(job));
  JobRecord* player = s->NewJob();
  ASSERT_NE(player, nullptr);
  const float frameTime = 0.015f;
  anim::InitPlayerAdvanceJob(*player, frameTime);
  ASSERT_TRUE(s->SubmitJob(player));
  // Give the worker the chance to take both before this thread helps.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (playerService->m_AdvancedOnWorker.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  s->WaitForRecord(job);
  s->WaitForRecord(player);
  // Exactly one advance, and on a worker: had this thread run the job while waiting, the count
  // would be 0.
  EXPECT_EQ(playerService->m_AdvancedOnWorker.load(), 1);
  EXPECT_EQ(playerService->m_AdvancedTime.load(), frameTime);

  std::vector<Matrix44> model(n);
  // Copied before the frame closes, since the record came from the scheduler. The inputs still
  // point at the skeleton's arrays; only the output is redirected, or the inline run would
  // overwrite the worker's matrices and be compared with itself.
  alignas(128) JobRecord inlineJob = *job;
  inlineJob.Output(0).m_Value = reinterpret_cast<uintptr_t>(model.data());
  s->CloseFrame();
  ASSERT_EQ(RunInline(inlineJob, nullptr), 1u);
  EXPECT_TRUE(MatricesAgree(model.data(), t.out0.data(), n));
}

}  // namespace
