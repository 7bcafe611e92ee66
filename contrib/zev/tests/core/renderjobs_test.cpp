// The renderer and the job scheduler: the render thread's own job context
// and queue, each frame inside a job frame, and a new frame's jobs closed
// by the frame job list that the frame waits for before it ends.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "coresupport.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"

namespace zevcoretest {
namespace {

// A renderer on the recording device with the job scheduler made on the
// test's thread (the main thread of the job system); the renderer goes
// first, then the scheduler.
class RendererWithJobs : public RendererOnDevice {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    OS_SetProcessorCount(8);
    RendererOnDevice::SetUp();
    m_Jobs = JobScheduler::Create();
    ASSERT_NE(m_Jobs, nullptr);
  }
  void TearDown() override {
    RendererOnDevice::TearDown();
    JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessorCount);
  }

  JobScheduler* m_Jobs = nullptr;

 private:
  const uint32_t m_SavedProcessorCount = OS_GetProcessorCount();
};

void RenderJobsCount(JobFrame* frame) {
  reinterpret_cast<std::atomic<int>*>(frame->m_pJob->Value(0).m_Value)->fetch_add(1);
}

// What the frame callback saw of the rendering thread's job queue.
struct RenderJobsSight {
  JobQueue* queue = nullptr;
  uintptr_t lastTwo[2] = {};
  uint32_t listSlot = 0;
  bool flaggedAtFrame = false;
  bool flaggedAtView = false;
  bool submitted = false;
};

class RenderJobsCallback : public zev::RenderCallback {
 public:
  RenderJobsCallback(zev::Renderer* renderer, JobScheduler* jobs) : m_Renderer(renderer), m_Jobs(jobs) {}
  void OnRenderFrame(uint32_t newFrame) override {
    RenderJobsSight sight;
    sight.queue = m_Jobs->GetThreadQueue(0);
    sight.flaggedAtFrame = (m_Renderer->GetFlags() & zev::Renderer::kFlagJobList7) != 0;
    if (sight.queue && newFrame) {
      const uint32_t write = sight.queue->GetWritePosition();
      sight.lastTwo[0] = sight.queue->GetSlot(write - 2);
      sight.lastTwo[1] = sight.queue->GetSlot(write - 1);
      sight.listSlot = write - 1;
    }
    // A job of the frame, on the rendering thread's queue.
    if (JobRecord* job = m_Jobs->NewJob()) {
      job->Init(&RenderJobsCount, 1, 0, 0, 0, 0, 0, 0);
      job->SetValue(0, reinterpret_cast<uintptr_t>(&m_JobsRun), sizeof(void*));
      sight.submitted = m_Jobs->SubmitJob(job);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sights.push_back(sight);
  }
  void OnRenderView(uint32_t) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Sights.empty())
      m_Sights.back().flaggedAtView = (m_Renderer->GetFlags() & zev::Renderer::kFlagJobList7) != 0;
  }
  RenderJobsSight Last() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Sights.empty() ? RenderJobsSight{} : m_Sights.back();
  }

  std::atomic<int> m_JobsRun{0};

 private:
  zev::Renderer* m_Renderer;
  JobScheduler* m_Jobs;
  std::mutex m_Mutex;
  std::vector<RenderJobsSight> m_Sights;
};

TEST_F(RendererWithJobs, TheRenderThreadHasItsOwnJobQueueAndWaitsForTheFrameList) {
  ASSERT_TRUE(Attach(1));
  RenderJobsCallback callback(m_Renderer, m_Jobs);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&callback));
  EXPECT_EQ(m_Jobs->GetQueueCount(), 1u) << "the main thread's only";
  EXPECT_EQ(m_Renderer->GetRenderJobQueue(), nullptr) << "no render thread yet";
  const uintptr_t frameList = reinterpret_cast<uintptr_t>(m_Jobs->GetListRecord(zev::Renderer::kFrameJobList));
  ASSERT_NE(frameList, 0u);

  // The thread starts with the new-frame flag set.
  m_Renderer->QueueView(renderer::RenderView{});
  m_Renderer->Render(0, 0);
  m_Renderer->WaitRender();
  JobQueue* queue = m_Renderer->GetRenderJobQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(m_Jobs->GetQueueCount(), 2u);
  EXPECT_NE(m_Jobs->GetListEvent(JobScheduler::kRenderList), nullptr) << "the render thread's list";
  EXPECT_EQ(queue->GetSlot(1), reinterpret_cast<uintptr_t>(m_Jobs->GetListRecord(JobScheduler::kRenderList)));
  uint8_t priorities[8] = {2, 2, 2, 2, 1, 2, 1, 2};
  priorities[APP_ThreadProcessorTable[thread_role::kMain] & 7] = 0;
  EXPECT_EQ(std::memcmp(queue->GetPriorities(), priorities, 8), 0);

  RenderJobsSight sight = callback.Last();
  EXPECT_EQ(sight.queue, queue) << "the frame's jobs go to the render thread's queue";
  EXPECT_EQ(sight.lastTwo[0], job_command::kBarrier);
  EXPECT_EQ(sight.lastTwo[1], frameList);
  EXPECT_TRUE(sight.flaggedAtFrame);
  EXPECT_FALSE(sight.flaggedAtView) << "the view waited for it before its lists were finished";
  EXPECT_TRUE(sight.submitted);
  EXPECT_EQ(callback.m_JobsRun.load(), 1) << "the job frame ran the frame's job before the frame ended";
  EXPECT_EQ(m_Renderer->GetFlags() & zev::Renderer::kFlagJobList7, 0u);

  // A frame without a new engine frame queues no frame list; the next new
  // frame does again.
  m_Renderer->Render(0, 0);
  m_Renderer->WaitRender();
  sight = callback.Last();
  EXPECT_FALSE(sight.flaggedAtFrame);
  EXPECT_EQ(callback.m_JobsRun.load(), 2);
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  m_Renderer->WaitRender();
  sight = callback.Last();
  EXPECT_TRUE(sight.flaggedAtFrame);
  EXPECT_EQ(sight.lastTwo[1], frameList);
  EXPECT_EQ(callback.m_JobsRun.load(), 3);

  // The render thread leaves the scheduler when it stops.
  m_Renderer->Shutdown();
  EXPECT_EQ(m_Renderer->GetRenderJobQueue(), nullptr);
  EXPECT_EQ(m_Jobs->GetQueueCount(), 1u);
  EXPECT_EQ(m_Jobs->GetListEvent(JobScheduler::kRenderList), nullptr);
}

TEST_F(RendererWithJobs, RenderingOnTheCallerUsesTheCallersQueue) {
  ASSERT_TRUE(Attach(0));
  RenderJobsCallback callback(m_Renderer, m_Jobs);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&callback));
  JobQueue* mainQueue = m_Jobs->GetThreadQueue(0);
  ASSERT_NE(mainQueue, nullptr);

  m_Jobs->OpenFrame();  // the engine frame's job frame
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  const RenderJobsSight sight = callback.Last();
  EXPECT_EQ(sight.queue, mainQueue);
  EXPECT_TRUE(sight.flaggedAtFrame);
  EXPECT_EQ(sight.lastTwo[0], job_command::kBarrier);
  EXPECT_EQ(sight.lastTwo[1], reinterpret_cast<uintptr_t>(m_Jobs->GetListRecord(zev::Renderer::kFrameJobList)));
  EXPECT_GT(mainQueue->GetReadPosition(), sight.listSlot) << "the frame list ran before the frame ended";
  EXPECT_EQ(m_Renderer->GetFlags() & zev::Renderer::kFlagJobList7, 0u);
  EXPECT_EQ(m_Renderer->GetRenderJobQueue(), nullptr);
  m_Jobs->CloseFrame();
  EXPECT_EQ(callback.m_JobsRun.load(), 1);
  EXPECT_EQ(m_Jobs->GetQueueCount(), 1u);
}

}  // namespace
}  // namespace zevcoretest
