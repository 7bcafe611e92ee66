// The per-frame hand-over, the render thread, the renderer frame mutex with
// each thread's nesting count, the double-buffered command lists and the
// view queue.
#include <cstring>
#include <utility>

#include "core/base/lightingstages.h"
#include "core/base/particlestages.h"
#include "core/frame/proximitystreaming.h"
#include "core/frame/renderer.h"
#include "core/base/touchpointoverlay.h"
#include "core/frame/viewpoint.h"
#include "zev/videomanager.h"
#include "device/graphicsdevice.h"
#include "effects/spritepack.h"
#include "kernel/app/log.h"
#include "kernel/app/quitflag.h"
#include "kernel/job/joblistwait.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "materials/materialtemplatemanager.h"
#include "materials/textureregistry.h"
#include "visuals/rendersources.h"
#include "win32/sync.h"

namespace zev {

namespace {

// Each thread's nesting count of the frame mutex, and whether it is the
// render thread.
thread_local uint32_t t_LockNesting = 0;
thread_local uint32_t t_RenderThread = 0;

}  // namespace

uint32_t Renderer::LockNesting() { return t_LockNesting; }
bool Renderer::IsRenderThread() { return t_RenderThread != 0; }

void Renderer::Lock() {
  win32::WaitForSingleObject(m_FrameMutex, win32::INFINITE);
  ++t_LockNesting;
}

void Renderer::Unlock() {
  if (t_LockNesting) --t_LockNesting;
  win32::ReleaseMutex(m_FrameMutex);
}

bool Renderer::IsLockedByCurrentThread() const { return t_LockNesting != 0; }

// ---- command lists

void Renderer::SetCommandList(uint32_t index) { mu32_Selector = index < kListPairs ? index : kGeneralList; }

void Renderer::SetSubmittedView(uint32_t index) {
  mu32_SubmittedView = index < kGeneralList ? index : kGeneralList;
  SetCommandList(mu32_SubmittedView);
}

DeferredCallQueue* Renderer::CurrentList() const {
  if (!mp_Lists || mi32_Parity < 0) return nullptr;
  return &mp_Lists[mu32_Selector * 2 + static_cast<uint32_t>(mi32_Parity)];
}

bool Renderer::PushCommand(const DeferredCall* record) {
  DeferredCallQueue* list = CurrentList();
  return list && list->Push(record);
}

bool Renderer::PushWorkerCommand(const DeferredCall* record) {
  std::lock_guard<std::mutex> lock(m_WorkerMutex);
  return mb_WorkerListsOpen && m_WorkerLists[mu32_WorkerWrite].Push(record);
}

void Renderer::ExecuteWorkerCommands() {
  uint32_t taken;
  {
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    taken = mu32_WorkerWrite;
    mu32_WorkerWrite = 1 - taken;
  }
  // Pushes from now on go to the other list: nothing lands here between
  // the run and the reset.
  m_WorkerLists[taken].ExecuteAll();
  m_WorkerLists[taken].Reset(false);
}

bool Renderer::RequestGenerationAdvance() {
  DeferredCall record{this, kCommandGeneration, kCommandClass, sizeof(DeferredCall), sizeof(DeferredCall)};
  return PushCommand(&record);
}

void Renderer::CancelCommands(DeferredCallTarget* target) {
  if (!mp_Lists || mi32_Parity < 0) return;
  for (uint32_t pair = 0; pair < kListPairs; ++pair) mp_Lists[pair * 2 + mi32_Parity].CancelTarget(target);
  for (DeferredCallQueue& list : m_WorkerLists) list.CancelTarget(target);
}

void Renderer::FilterCommands(DeferredCallVisitor* visitor, void* argument) {
  if (!mp_Lists || mi32_Parity < 0) return;
  for (uint32_t pair = 0; pair < kListPairs; ++pair) mp_Lists[pair * 2 + mi32_Parity].Visit(visitor, argument);
  for (DeferredCallQueue& list : m_WorkerLists) list.Visit(visitor, argument);
}

void Renderer::ExecuteViewCommands(uint32_t index) {
  if (!mp_Lists || mi32_Parity < 0 || index >= kListPairs) return;
  // The lists the engine filled for this frame: the other parity once the
  // hand-over flipped it.
  const uint32_t entry = mu32_ThreadingMode == 1 ? 1 - static_cast<uint32_t>(mi32_Parity) : mi32_Parity;
  DeferredCallQueue& list = mp_Lists[index * 2 + entry];
  list.ExecuteAll();
  list.Reset(false);
}

bool Renderer::QueueView(const renderer::RenderView& view) {
  if (!mp_QueuedViews || mu32_QueuedViews >= kMaxViews) return false;
  mp_QueuedViewpoints[mu32_QueuedViews] = nullptr;
  mp_QueuedViews[mu32_QueuedViews++] = view;
  return true;
}

bool Renderer::QueueViewpointView(const renderer::RenderView& view, Viewpoint* viewpoint) {
  if (!viewpoint || !QueueView(view)) return false;
  mp_QueuedViewpoints[mu32_QueuedViews - 1] = viewpoint;
  return true;
}

void Renderer::ForgetViewpoint(const Viewpoint* viewpoint) {
  if (!viewpoint) return;
  for (uint32_t i = 0; i < kMaxViews; ++i) {
    if (mp_QueuedViewpoints[i] == viewpoint) mp_QueuedViewpoints[i] = &m_RetiredViewpoint;
    if (mp_RenderedViewpoints[i] == viewpoint) mp_RenderedViewpoints[i] = &m_RetiredViewpoint;
  }
  if (mp_CurrentViewpoint == viewpoint) mp_CurrentViewpoint = nullptr;
}

void Renderer::Reset() {
  CheckDisplaySurface(0);
  // Every texture render source starts over (videos reopen, generated
  // images are made again).
  if (TextureRegistry* registry = m_Context.mp_TextureRegistry) registry->OnReset(0, &m_Context);
  AdvanceShaderGeneration();
  ResetShaderTime();
  if (mp_Lists) {
    for (uint32_t i = 0; i < kListPairs * 2; ++i) mp_Lists[i].Reset(true);
  }
  for (DeferredCallQueue& list : m_WorkerLists) list.Reset(true);
  if (ParticleStages* particles = m_Context.mp_Particles) particles->ResetState();
}

// ---- the hand-over


uint32_t Renderer::Render(uint32_t windowIndex, uint32_t offscreen) {
  // The hand-over runs on the main thread: texture sources made on the
  // loading thread get their user-manager hooks here.
  RegisterPendingSourceHooks();
  if (!mp_QueuedViews || !mp_Lists) return 0;
  const bool threaded = mu32_ThreadingMode == 1;
  if (threaded) {
    if (!mp_RenderThread) {
      mp_RenderThread = ThreadWrapper::Create(&Renderer::RenderThreadMain, "Zev_Render", this,
                                              APP_ThreadProcessorTable[thread_role::kRender], kRenderThreadPriority,
                                              kRenderThreadStack, false);
    }
    Lock();
    mi32_Parity = 1 - mi32_Parity;
  }
  mu32_WindowIndex = windowIndex;
  mu32_Offscreen = offscreen;
  mf_GameTimeSnapshot = TIM_GetGameTime();
  mf_FrameStepSnapshot = TIM_GetFrameStep();
  // The engine side reads the frame counter of the frames rendered so far
  // from here, never the one the render thread raises.
  mu32_HandedFrameCounter = m_Context.mu32_FrameCounter;
  mu32_RenderViews = mu32_QueuedViews;
  mu32_QueuedViews = 0;
  renderer::RenderView* swap = mp_RenderedViews;
  mp_RenderedViews = mp_QueuedViews;
  mp_QueuedViews = swap;
  std::swap(mp_QueuedViewpoints, mp_RenderedViewpoints);
  // The world's environment left each view its settings: they become the
  // settings of the view's viewport for this frame (copied here, under the
  // lock, so the world may change its records while the frame draws).
  for (uint32_t i = 0; i < mu32_RenderViews; ++i)
    if (const RenderSettings* settings = mp_RenderedViews[i].mp_Settings)
      SetRenderSettings(mp_RenderedViews[i].mu32_ViewportIndex, *settings);

  uint32_t result = 0;
  const bool ended = threaded && m_ThreadEnded.load(std::memory_order_acquire) != 0;
  if (!ended && CheckDisplaySurface(windowIndex)) {
    if (!threaded) return RenderFrame();
    if (mp_RenderThread) {
      m_FramePending.store(1, std::memory_order_release);
      m_StartJob.Set();
    } else {
      // Without its thread the frame is rendered here, under the mutex.
      result = RenderFrame();
    }
  } else {
    mu32_RenderViews = 0;
    if (!threaded) return 0;
  }
  Unlock();
  return result;
}

float Renderer::WaitRender() {
  win32::WaitForSingleObject(m_WaitMutex, win32::INFINITE);
  float waited = 0.0f;
  if (m_FramePending.load(std::memory_order_acquire)) {
    const float start = TIM_GetTime();
    m_FinishJob.Wait(win32::INFINITE);
    m_FramePending.store(0, std::memory_order_release);
    waited = TIM_GetTime() - start;
  }
  win32::ReleaseMutex(m_WaitMutex);
  return waited;
}

uint32_t Renderer::RenderThreadMain(void* parameter) {
  auto* wrapper = static_cast<ThreadWrapper*>(parameter);
  static_cast<Renderer*>(wrapper->m_UserData)->RenderLoop();
  return 0;
}

void Renderer::RenderLoop() {
  t_RenderThread = 1;
  JobScheduler* jobs = JoinJobScheduler();
  m_NewFrame.store(1, std::memory_order_release);
  for (;;) {
    m_Idle.store(1, std::memory_order_release);
    m_StartJob.Wait(win32::INFINITE);
    m_Idle.store(0, std::memory_order_release);
    if (mp_RenderThread->IsStopRequested() || APP_IsQuitRequested()) break;
    const float start = TIM_GetTime();
    Lock();
    {
      // The frame renders with the times it was handed: the main thread
      // goes on changing its own while this frame renders.
      const FrameTimes handed{mf_FrameStepSnapshot, mf_GameTimeSnapshot};
      HandedFrameTimes times(handed);
      // The frame's jobs go to this thread's own queue, which the job frame
      // opens to the workers and closes once they ran.
      if (jobs) jobs->OpenFrame();
      RenderFrame();
      if (jobs) jobs->CloseFrame();
    }
    // The render time is this thread's own; the engine frame stores the
    // time it waited for the frame (WaitRender).
    mf_RenderTime = TIM_GetTime() - start;
    m_FinishJob.Set();
    Unlock();
  }
  if (m_Context.mp_Device && m_Context.mp_Device->GetD3DDevice()) m_Context.mp_Device->PresentAndResetStates();
  LeaveJobScheduler(jobs);
  // A frame handed over as the quit request came is never rendered: its
  // waiter is released, and later hand-overs render nothing.
  m_ThreadEnded.store(1, std::memory_order_release);
  m_FinishJob.Set();
  t_RenderThread = 0;
}

JobScheduler* Renderer::JoinJobScheduler() {
  JobScheduler* jobs = JobScheduler::GetInstance();
  if (!jobs) return nullptr;
  if (!jobs->RegisterThread(JobScheduler::kRenderList, APP_ThreadProcessorTable[thread_role::kRender])) {
    APP_Log("Renderer: the render thread could not join the job scheduler");
    return nullptr;
  }
  uint8_t priorities[8];
  JobScheduler::RenderQueuePriorities(priorities);
  JobQueue* queue = jobs->CreateQueue(JobScheduler::kRenderBatch, priorities);
  if (!queue) {
    APP_Log("Renderer: the render thread's job queue could not be made");
    jobs->UnregisterThread();
    return nullptr;
  }
  m_RenderJobQueue.store(queue, std::memory_order_release);
  return jobs;
}

void Renderer::LeaveJobScheduler(JobScheduler* jobs) {
  if (!jobs) return;
  m_RenderJobQueue.store(nullptr, std::memory_order_release);
  // A scheduler shut down meanwhile took its queues with it.
  if (JobScheduler::GetInstance() == jobs) jobs->UnregisterThread();
}

void Renderer::QueueFrameJobList() {
  // The calling thread's queue: the render thread's own, or the main
  // thread's when the frame is rendered on the caller. A thread without a
  // job context has nothing to wait for.
  if (JOB_QueueListWait(kFrameJobList)) mu32_Flags |= kFlagJobList7;
}

void Renderer::WaitFrameJobList() {
  JOB_WaitQueuedList(kFrameJobList, (mu32_Flags & kFlagJobList7) != 0);
  mu32_Flags &= ~kFlagJobList7;
}

// ---- one frame

uint32_t Renderer::RenderFrame() {
  ExecuteWorkerCommands();
  ExecuteViewCommands(kGeneralList);
  const uint32_t newFrame = m_NewFrame.load(std::memory_order_acquire);
  if (newFrame) {
    // The packs' clock first: sprites emitted by this frame's updates are
    // born at its time.
    if (mp_SpritePacks) mp_SpritePacks->Advance(mf_FrameStepSnapshot);
    if (mp_TickList) mp_TickList->Tick(mf_FrameStepSnapshot, m_Context.mu32_State);
    if (ParticleStages* particles = m_Context.mp_Particles) particles->AdvanceState(mf_FrameStepSnapshot);
    if (mp_TouchOverlay) mp_TouchOverlay->Update();
    QueueFrameJobList();
  }
  for (uint32_t i = 0; i < m_RenderCallbacks.Count(); ++i) m_RenderCallbacks[i]->OnRenderFrame(newFrame);
  // Nothing streams while a full-screen video plays.
  VideoManagerInterface* videos = g_pVideoManager.Get();
  if (mp_ProximitySet && !(videos && videos->IsScreenVideoPlaying(0)))
    mp_ProximitySet->Update(mp_VisibilityManager, m_Context.m_Transforms.m_Camera.GetTranslation());
  BeginFrame(mf_FrameStepSnapshot);
  if (LightingStages* lighting = m_Context.mp_Lighting)
    for (uint32_t i = 0; i < mu32_RenderViews; ++i) lighting->PrePass(mp_RenderedViews[i]);
  for (uint32_t i = 0; i < mu32_RenderViews; ++i) {
    // Viewports 0-3 have lists of their own; views past the fourth find
    // theirs emptied with the general list.
    if (i < kGeneralList) ExecuteViewCommands(i);
    mu32_ViewIndex = i;
    if (mp_RenderedViewpoints[i]) RenderViewpointView(mp_RenderedViews[i], *mp_RenderedViewpoints[i]);
    else if (mp_RenderedViews[i].mu32_Flags & renderer::RenderView::kCubeFaces) RenderCubeView(mp_RenderedViews[i]);
    else RenderView(mp_RenderedViews[i]);
  }
  // A viewport list with no view at its place this frame (fewer views than
  // the world described) still runs, so its commands are not left behind.
  for (uint32_t i = mu32_RenderViews; i < kGeneralList; ++i) ExecuteViewCommands(i);
  WaitFrameJobList();
  m_NewFrame.store(0, std::memory_order_release);
  EndFrame();
  const uint32_t result = Present();
  mu32_RenderViews = 0;
  mp_CurrentView = nullptr;
  mp_ViewRecord = nullptr;
  return result;
}

}  // namespace zev
