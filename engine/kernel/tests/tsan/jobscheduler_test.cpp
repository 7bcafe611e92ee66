#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app/quitflag.h"
#include "kernel/job/joblistwait.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "win32/thread.h"

namespace {

using namespace job_command;

// Each test runs with a scheduler created and shut down on the test's
// thread, which is the main thread of the job system.
class JobSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();  // boot memory before any other thread exists
    OS_SetProcessorCount(8);
    s = JobScheduler::Create();
    ASSERT_NE(s, nullptr);
    queue = s->GetThreadQueue(0);
    ASSERT_NE(queue, nullptr);
  }
  void TearDown() override {
    JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessorCount);
  }

  JobRecord* Job(JobEntry entry, uintptr_t value) {
    JobRecord* job = s->NewJob();
    EXPECT_NE(job, nullptr);
    job->Init(entry, 1, 0, 0, 0, 0, 0, 0);
    job->SetValue(0, value, sizeof value);
    return job;
  }

  JobScheduler* s = nullptr;
  JobQueue* queue = nullptr;

 private:
  // The count is never above the machine's, so setting it as a limit
  // restores it.
  const uint32_t m_SavedProcessorCount = OS_GetProcessorCount();
};

void Increment(JobFrame* frame) {
  reinterpret_cast<std::atomic<int>*>(frame->m_pJob->Value(0).m_Value)->fetch_add(1);
}

TEST_F(JobSchedulerTest, CreationStartsOneWorkerAndPrimesTheMainQueue) {
  EXPECT_EQ(JobScheduler::GetInstance(), s);
  ASSERT_EQ(s->GetWorkerCount(), 1u);
  EXPECT_STREQ(win32::GetThreadName(s->GetWorker(0)->m_Thread), "JOB_WorkerThread_2");
  EXPECT_EQ(win32::GetThreadPriority(s->GetWorker(0)->m_Thread), win32::THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(win32::SetThreadIdealProcessor(s->GetWorker(0)->m_Thread, win32::MAXIMUM_PROCESSORS_IDEAL), 2u);
  EXPECT_EQ(s->GetQueueCount(), 1u);
  EXPECT_EQ(queue->GetSlotIndex(), 0);
  EXPECT_EQ(queue->GetWritePosition(), 3u);
  EXPECT_EQ(queue->GetSlot(0), kBarrier);
  EXPECT_EQ(queue->GetSlot(1), reinterpret_cast<uintptr_t>(s->GetListRecord(JobScheduler::kMainList)));
  EXPECT_EQ(queue->GetSlot(2) & 0x7F, kGateBits);
  EXPECT_EQ(queue->GetSlot(3), kEmpty);
  EXPECT_EQ(queue->GetReadPosition(), 2u);  // the worker stalls at the closed gate
  const uint8_t mainBytes[8] = {0x0E, 0, 0x0E, 0x0D, 0x0E, 0x0D, 0x0E, 0x0D};
  EXPECT_EQ(std::memcmp(queue->GetPriorities(), mainBytes, 8), 0);
  for (uint32_t list = 5; list <= 8; ++list) {
    EXPECT_NE(s->GetListEvent(list), nullptr);
    EXPECT_EQ(s->GetListRecord(list)->m_ScratchBytes, 8192u);
  }
  EXPECT_EQ(s->GetListEvent(1), nullptr);
}

TEST_F(JobSchedulerTest, OneWorkerWhateverTheProcessorCount) {
  JobScheduler::Shutdown();
  for (uint32_t limit : {1u, 16u}) {
    OS_SetProcessorCount(limit);
    s = JobScheduler::Create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetWorkerCount(), 1u) << limit;
    JobScheduler::Shutdown();
  }
  s = JobScheduler::Create();
}

TEST_F(JobSchedulerTest, ClosingAFrameReturnsWhenItsJobsAreDone) {
  std::atomic<int> count{0};
  for (int frame = 0; frame < 5; ++frame) {
    s->OpenFrame();
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(s->SubmitJob(Job(Increment, reinterpret_cast<uintptr_t>(&count))));
    s->CloseFrame();
    EXPECT_EQ(count.load(), 40 * (frame + 1));
    // The ring is recycled: commands start again after the permanent slots.
    EXPECT_EQ(queue->GetWritePosition(), 3u);
    for (uint32_t slot = 3; slot < 45; ++slot) ASSERT_EQ(queue->GetSlot(slot), kEmpty) << slot;
  }
  // A frame with nothing queued closes too.
  s->OpenFrame();
  s->CloseFrame();
  EXPECT_EQ(queue->GetSlot(3), kEmpty);
}

TEST_F(JobSchedulerTest, AProducerNeedsFiveFreeSlotsAfterItsJob) {
  std::atomic<int> count{0};
  s->OpenFrame();
  int accepted = 0;
  while (s->SubmitJob(Job(Increment, reinterpret_cast<uintptr_t>(&count)))) ++accepted;
  EXPECT_EQ(accepted, static_cast<int>(JobQueue::kSlots - 3 - JobQueue::kJobReserve));
  EXPECT_EQ(queue->GetFreeSlots(), JobQueue::kJobReserve);
  EXPECT_EQ(queue->GetSlot(queue->GetWritePosition()), kEmpty);  // nothing written
  EXPECT_EQ(s->GetFramePool()->GetUsed(), static_cast<uint32_t>(accepted));  // the refused record went back
  s->CloseFrame();
  EXPECT_EQ(count.load(), accepted);
}

struct BarrierProbe {
  std::atomic<int> finished{0};
  std::atomic<int> seenByLast{-1};
};

void SlowJob(JobFrame* frame) {
  auto* probe = reinterpret_cast<BarrierProbe*>(frame->m_pJob->Value(0).m_Value);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  probe->finished.fetch_add(1);
}

void AfterBarrier(JobFrame* frame) {
  auto* probe = reinterpret_cast<BarrierProbe*>(frame->m_pJob->Value(0).m_Value);
  probe->seenByLast = probe->finished.load();
}

TEST_F(JobSchedulerTest, ABarrierWaitsForTheJobsBeforeIt) {
  BarrierProbe probe;
  s->OpenFrame();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->SubmitJob(Job(SlowJob, reinterpret_cast<uintptr_t>(&probe))));
  ASSERT_TRUE(queue->PushMarker(false));
  ASSERT_TRUE(s->SubmitJob(Job(AfterBarrier, reinterpret_cast<uintptr_t>(&probe))));
  s->CloseFrame();
  EXPECT_EQ(probe.seenByLast.load(), 3);
}

struct Blocker {
  ThreadEvent release;
  std::atomic<bool> released{false};
  std::atomic<win32::DWORD> blockerThread{0};
  std::atomic<win32::DWORD> helperThread{0};
};

void BlockWorker(JobFrame* frame) {
  auto* b = reinterpret_cast<Blocker*>(frame->m_pJob->Value(0).m_Value);
  b->blockerThread = win32::GetCurrentThreadId();
  b->released = b->release.Wait(5000);
}

void ReleaseWorker(JobFrame* frame) {
  auto* b = reinterpret_cast<Blocker*>(frame->m_pJob->Value(0).m_Value);
  b->helperThread = win32::GetCurrentThreadId();
  b->release.Set();
}

TEST_F(JobSchedulerTest, TheOwnerRunsJobsWhileItWaits) {
  Blocker b;
  b.release.Create(nullptr, true);
  s->OpenFrame();
  ASSERT_TRUE(s->SubmitJob(Job(BlockWorker, reinterpret_cast<uintptr_t>(&b))));
  while (b.blockerThread.load() == 0) std::this_thread::yield();  // the worker is inside it
  ASSERT_TRUE(s->SubmitJob(Job(ReleaseWorker, reinterpret_cast<uintptr_t>(&b))));
  s->CloseFrame();  // only this thread can run the releasing job
  EXPECT_TRUE(b.released.load());
  EXPECT_EQ(b.helperThread.load(), win32::GetCurrentThreadId());
  EXPECT_NE(b.blockerThread.load(), win32::GetCurrentThreadId());
  b.release.Destroy();
}

TEST_F(JobSchedulerTest, WaitingForASignalledListRunsNothing) {
  Blocker b;
  b.release.Create(nullptr, true);
  std::atomic<int> count{0};
  s->OpenFrame();
  ASSERT_TRUE(s->SubmitJob(Job(BlockWorker, reinterpret_cast<uintptr_t>(&b))));
  while (b.blockerThread.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(s->SubmitJob(Job(Increment, reinterpret_cast<uintptr_t>(&count))));
  s->GetListEvent(5)->Set();
  s->WaitForList(5);  // returns at once: the pending job stays pending
  EXPECT_EQ(count.load(), 0);
  b.release.Set();
  s->CloseFrame();
  EXPECT_EQ(count.load(), 1);
  b.release.Destroy();
}

TEST_F(JobSchedulerTest, TheGateHoldsTheWorkerUntilTheFrameOpens) {
  static JobRecord record;  // not from the frame pool: it outlives the opening
  std::atomic<int> count{0};
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.Init(Increment, 1, 0, 0, 0, 0, 0, 0);
  record.SetValue(0, reinterpret_cast<uintptr_t>(&count), sizeof(uintptr_t));
  ASSERT_TRUE(queue->PushJob(&record));  // the worker is woken but stalls at the gate
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(count.load(), 0);
  s->OpenFrame();
  queue->WakeWorker();
  for (int i = 0; i < 5000 && count.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(count.load(), 1);
  s->CloseFrame();
}

void Done(JobFrame* frame) {
  Increment(frame);
  frame->m_Result = 1;
}

TEST_F(JobSchedulerTest, RangesAndRecordWaits) {
  std::atomic<int> count{0};
  struct alignas(128) Slot {
    JobRecord record;
    uint8_t pad[256];
  };
  static Slot slots[5];
  for (Slot& slot : slots) {
    std::memset(static_cast<void*>(&slot.record), 0, sizeof slot.record);
    slot.record.Init(Done, 1, 0, 0, 0, 256, 0, 0);
    slot.record.SetValue(0, reinterpret_cast<uintptr_t>(&count), sizeof(uintptr_t));
  }
  static JobRange range;
  range = {5, sizeof(Slot), reinterpret_cast<uint8_t*>(&slots[0].record)};
  s->OpenFrame();
  ASSERT_TRUE(queue->PushRange(&range));
  JobRecord* waited = Job(Done, reinterpret_cast<uintptr_t>(&count));
  ASSERT_TRUE(s->SubmitJob(waited));
  s->WaitForRecord(waited);
  EXPECT_EQ(waited->LoadResult(), 1u);
  s->CloseFrame();
  EXPECT_EQ(count.load(), 6);
  for (Slot& slot : slots) EXPECT_EQ(slot.record.LoadResult(), 1u);
}

TEST_F(JobSchedulerTest, MainAndRenderQueuesRunSideBySide) {
  std::atomic<int> mainCount{0}, renderCount{0};
  std::atomic<bool> renderReady{false};
  std::atomic<bool> renderOk{true};
  std::thread render([&] {
    renderOk = renderOk && s->RegisterThread(JobScheduler::kRenderList, 1);
    uint8_t bytes[8];
    JobScheduler::RenderQueuePriorities(bytes);
    JobQueue* renderQueue = s->CreateQueue(JobScheduler::kRenderBatch, bytes);
    renderOk = renderOk && renderQueue != nullptr && renderQueue->GetPriorities()[0] == 0;
    renderReady = true;
    for (int frame = 0; frame < 10 && renderOk; ++frame) {
      s->OpenFrame();
      for (int i = 0; i < 20; ++i) {
        JobRecord* job = s->NewJob();
        job->Init(Increment, 1, 0, 0, 0, 0, 0, 0);
        job->SetValue(0, reinterpret_cast<uintptr_t>(&renderCount), sizeof(uintptr_t));
        renderOk = renderOk && s->SubmitJob(job);
      }
      s->CloseFrame();
      renderOk = renderOk && renderCount.load() == 20 * (frame + 1);
    }
    s->UnregisterThread();
  });
  while (!renderReady.load()) std::this_thread::yield();
  for (int frame = 0; frame < 10; ++frame) {
    s->OpenFrame();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(s->SubmitJob(Job(Increment, reinterpret_cast<uintptr_t>(&mainCount))));
    s->CloseFrame();
    EXPECT_EQ(mainCount.load(), 20 * (frame + 1));
  }
  render.join();
  EXPECT_TRUE(renderOk.load());
  EXPECT_EQ(renderCount.load(), 200);
  EXPECT_EQ(s->GetQueueCount(), 1u);  // the render queue left with its thread
}

// Held by the worker until the owner runs the releasing job, then still
// busy for a while: a wait that does not cover it returns before it is done.
struct ListWaitProbe {
  ThreadEvent release;
  std::atomic<win32::DWORD> heldThread{0};
  std::atomic<bool> done{false};
};

void ListWaitHeldJob(JobFrame* frame) {
  auto* probe = reinterpret_cast<ListWaitProbe*>(frame->m_pJob->Value(0).m_Value);
  probe->heldThread = win32::GetCurrentThreadId();
  probe->release.Wait(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  probe->done = true;
}

void ListWaitReleaseJob(JobFrame* frame) {
  reinterpret_cast<ListWaitProbe*>(frame->m_pJob->Value(0).m_Value)->release.Set();
}

TEST_F(JobSchedulerTest, AQueuedListWaitCoversEveryEarlierJob) {
  ListWaitProbe probe;
  probe.release.Create(nullptr, true);
  s->OpenFrame();
  ASSERT_TRUE(s->SubmitJob(Job(ListWaitHeldJob, reinterpret_cast<uintptr_t>(&probe))));
  while (probe.heldThread.load() == 0) std::this_thread::yield();  // the worker is inside it
  // Only this thread can run the release, and only while it waits.
  ASSERT_TRUE(s->SubmitJob(Job(ListWaitReleaseJob, reinterpret_cast<uintptr_t>(&probe))));
  const uint32_t at = queue->GetWritePosition();
  ASSERT_TRUE(JOB_QueueListWait(JobScheduler::kFirstSharedList));
  EXPECT_EQ(queue->GetSlot(at), kBarrier);
  EXPECT_EQ(queue->GetSlot(at + 1), reinterpret_cast<uintptr_t>(s->GetListRecord(JobScheduler::kFirstSharedList)));
  JOB_WaitQueuedList(JobScheduler::kFirstSharedList, true);
  EXPECT_TRUE(probe.done.load());
  EXPECT_NE(probe.heldThread.load(), win32::GetCurrentThreadId());
  s->CloseFrame();
  probe.release.Destroy();
}

// Nothing is queued where nothing could complete it, and waiting for a list
// that was not queued returns at once (with jobs still pending).
TEST_F(JobSchedulerTest, AListWaitIsRefusedWhereNothingCouldCompleteIt) {
  const struct {
    uint32_t list;
    bool queued;
  } lists[] = {{JobScheduler::kLastSharedList, true},
               {JobScheduler::kMainList + 1, false},  // no completion job for it
               {JobScheduler::kLists, false},
               {0xFFFFFFFFu, false}};
  for (const auto& c : lists) {
    const uint32_t at = queue->GetWritePosition();
    EXPECT_EQ(JOB_QueueListWait(c.list), c.queued) << c.list;
    // A refused list leaves no stray barrier behind.
    EXPECT_EQ(queue->GetWritePosition(), at + (c.queued ? 2u : 0u)) << c.list;
    if (!c.queued) {
      EXPECT_FALSE(queue->PushList(c.list)) << c.list;  // nor does the queue take it
    }
  }
  EXPECT_TRUE(s->WaitForList(JobScheduler::kLists));  // no such list: nothing to wait for

  ListWaitProbe probe;
  probe.release.Create(nullptr, true);
  s->OpenFrame();
  ASSERT_TRUE(s->SubmitJob(Job(ListWaitHeldJob, reinterpret_cast<uintptr_t>(&probe))));
  JOB_WaitQueuedList(JobScheduler::kFirstSharedList, false);
  EXPECT_FALSE(probe.done.load());
  probe.release.Set();
  s->CloseFrame();
  EXPECT_TRUE(probe.done.load());
  probe.release.Destroy();

  // A thread without a job context, and a process without a job system.
  bool otherThreadQueued = true;
  std::thread other([&] { otherThreadQueued = JOB_QueueListWait(JobScheduler::kFirstSharedList); });
  other.join();
  EXPECT_FALSE(otherThreadQueued);
  JobScheduler::Shutdown();
  EXPECT_FALSE(JOB_QueueListWait(JobScheduler::kFirstSharedList));
  JOB_WaitQueuedList(JobScheduler::kFirstSharedList, true);  // returns: no scheduler to wait on
  s = JobScheduler::Create();
  ASSERT_NE(s, nullptr);
}

// Without a bound allocator the scheduler is refused, not crashed into.
TEST(JobSchedulerCreation, RefusedWithoutAnAllocator) {
  ASSERT_NE(mem::GetAllocator(), nullptr);  // booted: no boot starts again below
  ASSERT_EQ(JobScheduler::GetInstance(), nullptr);
  com::Component* bound = mem::g_AllocatorClassDescriptor.m_Instance;
  mem::g_AllocatorClassDescriptor.m_Instance = nullptr;
  JobScheduler* created = JobScheduler::Create();
  const JobScheduler* instance = JobScheduler::GetInstance();
  mem::g_AllocatorClassDescriptor.m_Instance = bound;
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(instance, nullptr);
}

// Runs in a child process: the application's quit flag is set for good.
// Exits 0 when registering a queue, and creating the scheduler, while
// quitting both come back refused instead of waiting for a worker that
// takes no more work.
[[noreturn]] void RegisterQueuesWhileQuitting() {
  mem::GetAllocator();
  OS_SetProcessorCount(8);
  JobScheduler* s = JobScheduler::Create();
  if (!s) std::_Exit(2);
  APP_SetQuitRequested();
  ThreadEvent finished;
  finished.Create(nullptr, true);
  std::atomic<int> outcome{-1};
  std::thread render([&] {
    int result = s->RegisterThread(JobScheduler::kRenderList, 1) ? 0 : 10;
    uint8_t bytes[8];
    JobScheduler::RenderQueuePriorities(bytes);
    if (s->CreateQueue(JobScheduler::kRenderBatch, bytes) != nullptr) result += 1;
    if (s->GetThreadQueue(0) != nullptr || s->GetListEvent(JobScheduler::kRenderList) != nullptr) result += 100;
    s->UnregisterThread();
    outcome = result;
    finished.Set();
  });
  // Bounded: before the wait ended on quitting, the render thread hung here.
  if (!finished.Wait(20000)) std::_Exit(3);
  render.join();
  if (outcome.load() != 0) std::_Exit(4 + outcome.load());
  if (s->GetQueueCount() != 1) std::_Exit(5);
  JobScheduler::Shutdown();
  // The main thread's own queue cannot be started either: creation fails
  // cleanly and leaves no instance.
  if (JobScheduler::Create() != nullptr || JobScheduler::GetInstance() != nullptr) std::_Exit(6);
  std::_Exit(0);
}

TEST(JobSchedulerQuitDeathTest, QueuesRegisteredWhileQuittingAreRefused) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no worker copied half-way
  EXPECT_EXIT(RegisterQueuesWhileQuitting(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
