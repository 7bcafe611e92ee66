// The frame hand-over: rendering on the caller (mode 0) or on "Zev_Render"
// (mode 1), the double-buffered command lists and views, the frame mutex.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/lightingstages.h"
#include "core/frame/framepipeline.h"
#include "core/frame/rendererservices.h"
#include "core/frame/visualmanager.h"
#include "effects/particlestate.h"
#include "kernel/app/quitflag.h"
#include "kernel/com/registry.h"
#include "kernel/services/visibility.h"
#include "lighting/rendersettings.h"
#include "lighting/renderstatetables.h"
#include "coresupport.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "materials/basicopaque.h"
#include "materials/materialtemplatemanager.h"
#include "visuals/geometricvisual.h"
#include "visuals/rendersources.h"
#include "../device/devicetestaccess.h"

namespace zevcoretest {
namespace {

// Records what ran, in order, with the thread it ran on.
struct HandOverJournal {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<win32::DWORD> threads;
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    threads.push_back(win32::GetCurrentThreadId());
  }
};

struct HandOverCall {
  DeferredCall m_Header;
  int32_t m_Value;
};

class HandOverTarget : public DeferredCallTarget {
 public:
  explicit HandOverTarget(HandOverJournal* journal) : m_Journal(journal) {}
  uint32_t Execute(DeferredCall* record) override {
    m_Journal->Note("command " + std::to_string(reinterpret_cast<HandOverCall*>(record)->m_Value));
    return 1;
  }
  void Discard(DeferredCall* record) override {
    m_Journal->Note("discarded " + std::to_string(reinterpret_cast<HandOverCall*>(record)->m_Value));
  }
  HandOverJournal* m_Journal;
};

class HandOverCallback : public zev::RenderCallback {
 public:
  explicit HandOverCallback(HandOverJournal* journal) : m_Journal(journal) {}
  void OnRenderFrame(uint32_t newFrame) override { m_Journal->Note("frame " + std::to_string(newFrame)); }
  void OnRenderView(uint32_t viewIndex) override { m_Journal->Note("view " + std::to_string(viewIndex)); }
  HandOverJournal* m_Journal;
};

void PushTo(zev::Renderer* renderer, uint32_t list, DeferredCallTarget* target, int32_t value) {
  renderer->SetCommandList(list);
  HandOverCall call{{target, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, value};
  ASSERT_TRUE(renderer->PushCommand(&call.m_Header));
  renderer->SetCommandList(zev::Renderer::kGeneralList);
}

renderer::RenderView ViewOfViewport(uint32_t viewport) {
  renderer::RenderView view;
  view.mu32_ViewportIndex = viewport;
  view.m_Viewport.mu32_Width = 100 + viewport;
  return view;
}

TEST_F(RendererOnDevice, ModeZeroRendersOnTheCallerWithListsBeforeTheirViews) {
  ASSERT_TRUE(Attach(0));
  HandOverJournal journal;
  HandOverTarget target(&journal);
  HandOverCallback callback(&journal);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&callback));
  EXPECT_FALSE(m_Renderer->AddRenderCallback(&callback)) << "listed once";

  EXPECT_EQ(m_Renderer->WaitRender(), 0.0f) << "nothing pending";
  const int32_t parity = m_Renderer->GetParity();
  for (uint32_t v = 0; v < 3; ++v) ASSERT_TRUE(m_Renderer->QueueView(ViewOfViewport(v)));
  PushTo(m_Renderer, 1, &target, 1);
  PushTo(m_Renderer, 4, &target, 4);
  PushTo(m_Renderer, 0, &target, 0);
  PushTo(m_Renderer, 2, &target, 2);
  HandOverCall fromWorker{{&target, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, 7};
  ASSERT_TRUE(m_Renderer->PushWorkerCommand(&fromWorker.m_Header));
  const size_t presents = Count(dt::Call::Present);

  m_Renderer->NewFrame();
  EXPECT_EQ(m_Renderer->Render(0, 0), 1u) << "the present's result";
  EXPECT_EQ(m_Renderer->GetRenderThread(), nullptr);
  EXPECT_EQ(m_Renderer->GetParity(), parity) << "no flip without a render thread";
  EXPECT_EQ(Count(dt::Call::Present), presents + 1);
  const std::vector<std::string> expected = {"command 7", "command 4", "frame 1", "command 0", "view 0",
                                             "command 1", "view 1",    "command 2", "view 2"};
  EXPECT_EQ(journal.events, expected);
  for (win32::DWORD thread : journal.threads) EXPECT_EQ(thread, win32::GetCurrentThreadId());
  EXPECT_EQ(target.GetPendingCount(), 0);
  EXPECT_EQ(m_Renderer->GetRenderCount(), 0u);
  EXPECT_EQ(m_Renderer->WaitRender(), 0.0f);

  // Executed lists were emptied: a second frame runs no command again.
  journal.events.clear();
  m_Renderer->Render(0, 0);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"frame 0"}));
}

TEST_F(RendererOnDevice, ModeOneHandsTheFrameToTheRenderThread) {
  ASSERT_TRUE(Attach(1));
  HandOverJournal journal;
  HandOverTarget target(&journal);
  HandOverCallback callback(&journal);
  m_Renderer->AddRenderCallback(&callback);
  EXPECT_EQ(m_Renderer->WaitRender(), 0.0f);
  EXPECT_EQ(m_Renderer->GetRenderThread(), nullptr) << "made on the first hand-over";

  for (uint32_t v = 0; v < zev::Renderer::kMaxViews; ++v) ASSERT_TRUE(m_Renderer->QueueView(ViewOfViewport(v % 4)));
  EXPECT_FALSE(m_Renderer->QueueView(ViewOfViewport(3))) << "an eleventh view is dropped";
  EXPECT_EQ(m_Renderer->GetQueuedCount(), zev::Renderer::kMaxViews);
  PushTo(m_Renderer, 4, &target, 4);
  PushTo(m_Renderer, 1, &target, 1);
  const renderer::RenderView* queued = m_Renderer->GetQueuedViews();
  const renderer::RenderView* rendered = m_Renderer->GetRenderedViews();
  const int32_t parity = m_Renderer->GetParity();
  const win32::DWORD mainThread = win32::GetCurrentThreadId();

  // Hold the frame mutex so the render thread cannot finish before the
  // hand-over's results are read.
  m_Renderer->Lock();
  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Renderer->GetParity(), 1 - parity);
  EXPECT_EQ(m_Renderer->GetRenderedViews(), queued) << "the arrays swap by pointer";
  EXPECT_EQ(m_Renderer->GetQueuedViews(), rendered);
  EXPECT_EQ(m_Renderer->GetQueuedCount(), 0u);
  EXPECT_TRUE(m_Renderer->IsFramePending());
  ThreadWrapper* thread = m_Renderer->GetRenderThread();
  ASSERT_NE(thread, nullptr);
  ASSERT_NE(win32::GetThreadName(thread->m_Thread), nullptr);
  EXPECT_STREQ(win32::GetThreadName(thread->m_Thread), "Zev_Render");
  EXPECT_EQ(win32::GetThreadPriority(thread->m_Thread), ThreadWrapper::PriorityOfKind(3));
  EXPECT_EQ(win32::SetThreadIdealProcessor(thread->m_Thread, win32::MAXIMUM_PROCESSORS_IDEAL), 1u);
  EXPECT_EQ(zev::Renderer::kRenderThreadStack, 0x40000u);
  m_Renderer->Unlock();

  EXPECT_GE(m_Renderer->WaitRender(), 0.0f);
  EXPECT_FALSE(m_Renderer->IsFramePending());
  std::vector<std::string> expected = {"command 4", "frame 1", "view 0", "command 1", "view 1"};
  for (uint32_t v = 2; v < zev::Renderer::kMaxViews; ++v) expected.push_back("view " + std::to_string(v));
  {
    std::lock_guard<std::mutex> lock(journal.mutex);
    EXPECT_EQ(journal.events, expected);
    for (win32::DWORD t : journal.threads) EXPECT_NE(t, mainThread) << "rendered on Zev_Render";
    journal.events.clear();
  }
  EXPECT_EQ(m_Renderer->GetRenderCount(), 0u);

  // The commands pushed meanwhile go to the other parity's lists and run
  // with the next frame; the same thread serves it.
  PushTo(m_Renderer, 4, &target, 40);
  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Renderer->GetRenderThread(), thread);
  EXPECT_EQ(m_Renderer->GetParity(), parity);
  m_Renderer->WaitRender();
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"command 40", "frame 0"}));
}

// A job worker posts while the main thread switches the current list (view
// submission) and hands frames over (the parity flip): each of its records
// runs exactly once, on the render thread.
TEST_F(RendererOnDevice, WorkerRecordsRunOnceWhileTheMainThreadSwitchesLists) {
  ASSERT_TRUE(Attach(1));
  constexpr int32_t kRecords = 400;
  HandOverJournal journal;
  HandOverTarget target(&journal);
  std::atomic<int32_t> frames{0};
  std::atomic<bool> done{false};
  const win32::DWORD mainThread = win32::GetCurrentThreadId();
  std::thread worker([&] {
    for (int32_t i = 0; i < kRecords; ++i) {
      HandOverCall call{{&target, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, i};
      EXPECT_TRUE(m_Renderer->PushWorkerCommand(&call.m_Header));
      // A few records a frame, so they meet every point of the frame.
      while (frames.load() * 4 < i) std::this_thread::yield();
    }
    done = true;
  });
  for (int32_t frame = 0; !done.load(); ++frame) {
    m_Renderer->WaitRender();
    m_Renderer->SetSubmittedView(static_cast<uint32_t>(frame) % 4);
    m_Renderer->QueueView(ViewOfViewport(static_cast<uint32_t>(frame) % 4));
    HandOverCall own{{&target, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, -1};
    m_Renderer->PushCommand(&own.m_Header);
    m_Renderer->SetSubmittedView(zev::Renderer::kGeneralList);
    m_Renderer->Render(0, 0);
    frames.fetch_add(1);
  }
  worker.join();
  // Records of the last frames run with the next two.
  for (int i = 0; i < 2; ++i) {
    m_Renderer->WaitRender();
    m_Renderer->Render(0, 0);
  }
  m_Renderer->WaitRender();

  std::vector<int32_t> runs(kRecords, 0);
  std::lock_guard<std::mutex> lock(journal.mutex);
  for (size_t i = 0; i < journal.events.size(); ++i) {
    const std::string& event = journal.events[i];
    ASSERT_EQ(event.rfind("command ", 0), 0u) << event;
    const int32_t value = std::stoi(event.substr(8));
    if (value < 0) continue;
    ASSERT_LT(value, kRecords);
    ++runs[static_cast<size_t>(value)];
    EXPECT_NE(journal.threads[i], mainThread) << "run by the render thread";
  }
  for (int32_t i = 0; i < kRecords; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << "record " << i;
  EXPECT_EQ(target.GetPendingCount(), 0);
}

// What render-side code reads while the render thread renders a frame.
class FrameTimesSeen : public zev::RenderCallback {
 public:
  void OnRenderFrame(uint32_t) override {
    mf_Step = TIM_GetFrameStep();
    mf_GameTime = TIM_GetGameTime();
    mu32_Counter = zev::RendererServices(mp_Renderer).GetFrameCounter();
  }
  void OnRenderView(uint32_t) override {}
  float mf_Step = 0.0f;
  float mf_GameTime = 0.0f;
  uint32_t mu32_Counter = 0;
  zev::Renderer* mp_Renderer = nullptr;
};

// The render thread renders each frame with the times handed over with it
// while the main thread goes on changing its own (the world's apply pass
// runs modifiers at sub-steps); the engine side reads the frame counter the
// hand-over saw while the render thread raises its own; the render wait
// time is the engine frame's alone.
TEST_F(RendererOnDevice, TheRenderThreadKeepsWhatItWasHandedWhileTheMainThreadMovesOn) {
  ASSERT_TRUE(Attach(1));
  const FrameTimer saved = g_FrameTimer;
  FrameTimesSeen seen;
  seen.mp_Renderer = m_Renderer;
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&seen));
  zev::RendererServices services(m_Renderer);
  for (uint32_t frame = 0; frame < 40; ++frame) {
    const float step = 0.01f + 0.001f * static_cast<float>(frame);
    const float gameTime = 100.0f + static_cast<float>(frame);
    // Held, so the frame cannot start before the main thread moved on.
    m_Renderer->Lock();
    g_FrameTimer.m_FrameStep = step;
    g_FrameTimer.m_GameTime = gameTime;
    m_Renderer->NewFrame();
    m_Renderer->Render(0, 0);
    const uint32_t counterAtHandOver = m_Renderer->GetFrameCounter();
    g_FrameTimer.m_FrameStep = step / 4.0f;
    g_FrameTimer.m_GameTime = -1.0f;
    m_Renderer->Unlock();
    // Read while the frame renders.
    EXPECT_EQ(services.GetFrameCounter(), counterAtHandOver) << frame;
    TIM_SetRenderWaitTime(-1.0f);
    const float waited = m_Renderer->WaitRender();
    EXPECT_EQ(TIM_GetRenderWaitTime(), -1.0f) << "the render thread keeps its time to itself";
    TIM_SetRenderWaitTime(waited);
    EXPECT_EQ(seen.mf_Step, step) << frame;
    EXPECT_EQ(seen.mf_GameTime, gameTime) << frame;
    EXPECT_EQ(seen.mu32_Counter, counterAtHandOver) << "the render thread reads its own counter, before the frame's";
    EXPECT_EQ(m_Renderer->GetFrameCounter(), counterAtHandOver + 1);
  }
  g_FrameTimer = saved;
}

TEST_F(RendererOnDevice, TheFrameMutexCountsEveryLevelPerThread) {
  ASSERT_TRUE(Attach(1));
  EXPECT_FALSE(m_Renderer->IsLockedByCurrentThread());
  for (uint32_t level = 1; level <= 3; ++level) {
    m_Renderer->Lock();
    EXPECT_EQ(zev::Renderer::LockNesting(), level);
  }
  EXPECT_TRUE(m_Renderer->IsLockedByCurrentThread());
  std::atomic<bool> otherHolds{false};
  std::atomic<bool> otherSawLocked{true};
  std::thread other([&] {
    otherSawLocked = m_Renderer->IsLockedByCurrentThread();
    m_Renderer->Lock();  // waits for all three levels to go
    otherHolds = true;
    m_Renderer->Unlock();
  });
  for (uint32_t level = 3; level >= 1; --level) {
    EXPECT_FALSE(otherHolds.load()) << "held at level " << level;
    m_Renderer->Unlock();
    EXPECT_EQ(zev::Renderer::LockNesting(), level - 1);
  }
  other.join();
  EXPECT_TRUE(otherHolds.load());
  EXPECT_FALSE(otherSawLocked.load());
  EXPECT_FALSE(m_Renderer->IsLockedByCurrentThread());
}

TEST_F(RendererOnDevice, ResetDropsPendingCommandsAndCancelledTargetsAreSkipped) {
  ASSERT_TRUE(Attach(0));
  HandOverJournal journal;
  HandOverTarget kept(&journal);
  {
    HandOverTarget doomed(&journal);
    PushTo(m_Renderer, 4, &doomed, 9);
    HandOverCall fromWorker{{&doomed, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, 8};
    ASSERT_TRUE(m_Renderer->PushWorkerCommand(&fromWorker.m_Header));
    PushTo(m_Renderer, 4, &kept, 1);
    m_Renderer->CancelCommands(&doomed);
    EXPECT_EQ(doomed.GetPendingCount(), 0);
  }
  m_Renderer->Render(0, 0);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"command 1"}));

  journal.events.clear();
  PushTo(m_Renderer, 0, &kept, 2);
  PushTo(m_Renderer, 4, &kept, 3);
  HandOverCall fromWorker{{&kept, 5, 2, sizeof(DeferredCall), sizeof(HandOverCall)}, 5};
  ASSERT_TRUE(m_Renderer->PushWorkerCommand(&fromWorker.m_Header));
  const uint32_t generation = zev::GetShaderGeneration();
  m_Renderer->Reset();
  EXPECT_NE(zev::GetShaderGeneration(), generation);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"discarded 2", "discarded 3", "discarded 5"}));
  journal.events.clear();
  m_Renderer->QueueView(ViewOfViewport(0));
  m_Renderer->Render(0, 0);
  EXPECT_EQ(journal.events, std::vector<std::string>{}) << "nothing left to execute";

  // The renderer's own command advances the generation when it runs.
  const uint32_t before = zev::GetShaderGeneration();
  ASSERT_TRUE(m_Renderer->RequestGenerationAdvance());
  EXPECT_EQ(zev::GetShaderGeneration(), before);
  m_Renderer->Render(0, 0);
  EXPECT_NE(zev::GetShaderGeneration(), before);
  EXPECT_NE(zev::GetShaderGeneration(), 0u);
}

// Init a second time without Shutdown keeps the events, lists, views and
// buffers it made (nothing leaks, pending commands stay addressed).
TEST_F(RendererOnDevice, InitTwiceKeepsWhatTheFirstMade) {
  ASSERT_TRUE(Attach(1));
  const win32::HANDLE startJob = m_Renderer->GetStartJobEvent().GetHandle();
  const win32::HANDLE finishJob = m_Renderer->GetFinishJobEvent().GetHandle();
  DeferredCallQueue* list = m_Renderer->GetList(4, 0);
  const renderer::RenderView* views = m_Renderer->GetQueuedViews();
  zev::GfxVertexBuffer* vertices = m_Renderer->GetGeometryPool().DynamicVertexBuffer(0);
  zev::VisualTickList* ticks = m_Renderer->GetTickList();
  ASSERT_NE(startJob, nullptr);
  ASSERT_NE(list, nullptr);

  ASSERT_TRUE(Attach(1));
  EXPECT_EQ(m_Renderer->GetStartJobEvent().GetHandle(), startJob);
  EXPECT_EQ(m_Renderer->GetFinishJobEvent().GetHandle(), finishJob);
  EXPECT_EQ(m_Renderer->GetList(4, 0), list);
  EXPECT_EQ(m_Renderer->GetQueuedViews(), views);
  EXPECT_EQ(m_Renderer->GetGeometryPool().DynamicVertexBuffer(0), vertices);
  EXPECT_EQ(m_Renderer->GetTickList(), ticks);

  // Start-up again keeps the instance; after Shutdown, Init makes it all anew.
  EXPECT_EQ(zev::RendererStartup(), m_Renderer);
  EXPECT_EQ(zev::Renderer::s_pInstance, m_Renderer);
  EXPECT_NE(zev::g_pVisualManager.Get(), nullptr);
  m_Renderer->Shutdown();
  EXPECT_EQ(m_Renderer->GetList(4, 0), nullptr);
  EXPECT_EQ(zev::g_pVisualManager.Get(), nullptr);
  ASSERT_TRUE(Attach(0));
  EXPECT_NE(m_Renderer->GetList(4, 0), nullptr);
  EXPECT_NE(zev::g_pVisualManager.Get(), nullptr);
  EXPECT_EQ(m_Renderer->Render(0, 0), 1u);
}

TEST_F(RendererOnDevice, TheDeviceReachesItsRenderersContextFromInitToShutdown) {
  const zev::RenderContext& context = m_Renderer->GetContext();
  EXPECT_NE(context.GetInstanceDrawer(), nullptr);
  EXPECT_NE(context.GetPaletteStore(), nullptr);
  zev::GraphicsDevice* device = zev::g_pGfxDevice;
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetRenderContext(), nullptr) << "not before Init";
  ASSERT_TRUE(Attach(0));
  EXPECT_EQ(device->GetRenderContext(), &context);
  EXPECT_EQ(device->GetInstanceDrawer(), context.GetInstanceDrawer()) << "the shadow draw's drawer";
  // What the renderer makes at Init is what the code below the frame finds
  // through the context, and goes from it with the renderer's teardown.
  EXPECT_EQ(context.GetDevice(), device);
  EXPECT_EQ(context.GetFramePipeline(), m_Renderer->GetFramePipeline());
  for (const void* made : {static_cast<const void*>(context.GetFramePipeline()),
                           static_cast<const void*>(context.GetStateTables()),
                           static_cast<const void*>(context.GetTargetManager()),
                           static_cast<const void*>(context.GetVertexFormats())})
    EXPECT_NE(made, nullptr);
  // A push through the context is the renderer's stack, and its binding
  // words reach the state tables.
  const uint32_t depth = m_Renderer->GetPassStates().Depth();
  zev::PassState* pushed = m_Renderer->GetContext().PushStateCopy();
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depth + 1);
  pushed->mu8_DeclarationSlot = 3;
  m_Renderer->GetContext().RestoreState();
  EXPECT_EQ(context.GetStateTables()->m_PassState.mu8_DeclarationSlot, 3u);
  m_Renderer->GetContext().PopState();
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), depth);
  // Lighting is made by name: present where its component is registered,
  // absent (null) in a test program linked without it.
  if (com::FindDescriptor("zev::DeferredShading")) {
    EXPECT_NE(context.GetLighting(), nullptr) << "the lighting the renderer made";
  }
  m_Renderer->Shutdown();
  EXPECT_EQ(device->GetRenderContext(), nullptr) << "a renderer that stopped leaves no context on its device";
  EXPECT_EQ(device->GetInstanceDrawer(), nullptr);
  EXPECT_EQ(context.GetLighting(), nullptr);
  EXPECT_EQ(context.GetFramePipeline(), nullptr) << "no pipeline left behind in the context";
  ASSERT_TRUE(Attach(0));
  EXPECT_EQ(device->GetRenderContext(), &context) << "a second Init hooks it again";
}

TEST_F(RendererOnDevice, AnUnusableDeviceFailsInitAndTheServices) {
  zev::GraphicsDeviceTestAccess::mu32_DeviceFlags(*zev::g_pGfxDevice) |= zev::GraphicsDevice::kCreationFailed;
  EXPECT_FALSE(Attach(1));
  zev::RendererServices services(m_Renderer);
  EXPECT_FALSE(services.Init(nullptr, 0, 1));
  zev::GraphicsDeviceTestAccess::mu32_DeviceFlags(*zev::g_pGfxDevice) &= ~zev::GraphicsDevice::kCreationFailed;
  EXPECT_TRUE(services.Init(nullptr, 0, 0));
  EXPECT_EQ(services.IsThreaded(), 0u);
  EXPECT_TRUE(services.Init(nullptr, 0, 1));
  EXPECT_EQ(services.IsThreaded(), 1u);
  // The service entries reach the renderer.
  services.Lock();
  EXPECT_TRUE(services.IsLockedByCurrentThread());
  services.Unlock();
  EXPECT_TRUE(services.QueueView(ViewOfViewport(2)));
  EXPECT_EQ(m_Renderer->GetQueuedCount(), 1u);
  services.SetCommandList(2);
  EXPECT_EQ(m_Renderer->GetCommandList(), 2u);
  services.SetCommandList(9);
  EXPECT_EQ(m_Renderer->GetCommandList(), zev::Renderer::kGeneralList) << "out of range: the general list";
  EXPECT_EQ(services.WaitRender(), 0.0f);
}

// A second renderer in the process leaves the first one's visual,
// material-template and visibility managers bound when it goes; the first
// one's teardown then unbinds them. Each keeps its own managers and render
// source prototypes in its context.
TEST(RendererStartupOrder, ARendererUndoesOnlyWhatItBoundItself) {
  ASSERT_EQ(zev::g_pVisualManager.Get(), nullptr);
  ASSERT_EQ(zev::g_pMatTemplateManager.Get(), nullptr);
  ASSERT_EQ(visibility::g_pManager.Get(), nullptr);
  {
    zev::Renderer first;
    zev::Zev_VisualManager* const visuals = zev::g_pVisualManager.Get();
    zev::MaterialTemplateManager* const templates = zev::g_pMatTemplateManager.Get();
    visibility::VisibilityManagerInterface* const culling = visibility::g_pManager.Get();
    ASSERT_NE(visuals, nullptr);
    ASSERT_NE(templates, nullptr);
    ASSERT_NE(culling, nullptr);
    EXPECT_EQ(first.GetContext().GetVisualManager(), visuals);
    EXPECT_EQ(first.GetContext().GetBuildTarget()->mp_Templates, templates);
    ASSERT_NE(first.GetContext().GetRenderSources(), nullptr);
    zev::TextureRenderSource* const prototype = first.GetContext().GetRenderSources()->Get(zev::kSourceViewPoint);
    ASSERT_NE(prototype, nullptr);
    // Both managers hold the same static templates and classes: the
    // second's coming and going leaves what the first's shader set-up found
    // (an effect number, here set by hand) and the classes' numbers alone.
    const uint8_t foundBefore = g_BasicOpaqueTemplate.effect;
    g_BasicOpaqueTemplate.effect = 3;
    const int32_t geometric = GeometricVisualClass::s_Class.index;
    ASSERT_GE(geometric, 0);
    {
      zev::Renderer second;
      const zev::RenderContext& own = second.GetContext();
      EXPECT_NE(own.GetVisualManager(), nullptr);
      EXPECT_NE(own.GetVisualManager(), visuals);
      EXPECT_NE(own.GetBuildTarget()->mp_Templates, nullptr);
      EXPECT_NE(own.GetBuildTarget()->mp_Templates, templates);
      ASSERT_NE(own.GetRenderSources(), nullptr);
      EXPECT_NE(own.GetRenderSources()->Get(zev::kSourceViewPoint), prototype);
    }
    EXPECT_EQ(zev::g_pVisualManager.Get(), visuals);
    EXPECT_EQ(zev::g_pMatTemplateManager.Get(), templates);
    EXPECT_EQ(visibility::g_pManager.Get(), culling);
    EXPECT_EQ(first.GetContext().GetRenderSources()->Get(zev::kSourceViewPoint), prototype);
    EXPECT_EQ(g_BasicOpaqueTemplate.effect, 3);
    EXPECT_EQ(GeometricVisualClass::s_Class.index, geometric);
    g_BasicOpaqueTemplate.effect = foundBefore;
  }
  EXPECT_EQ(zev::g_pVisualManager.Get(), nullptr);
  EXPECT_EQ(zev::g_pMatTemplateManager.Get(), nullptr);
  EXPECT_EQ(visibility::g_pManager.Get(), nullptr);
}

// The main viewport state is the first renderer's own, named by start-up
// for the code outside the renderer; a second renderer lays its views out
// in its own, and the name goes with the renderer that held it.
TEST(RendererStartupOrder, EachRendererLaysItsViewsOutInItsOwnViewportState) {
  ASSERT_EQ(zev::g_pViewportState, nullptr);
  zev::Renderer* first = zev::RendererStartup();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zev::g_pViewportState, &first->GetViewportState());
  {
    zev::Renderer second;
    renderer::Viewport& mine = first->GetViewportState().m_Main;
    renderer::Viewport& theirs = second.GetViewportState().m_Main;
    mine.mu32_TargetWidth = 200;
    mine.mu32_TargetHeight = 100;
    theirs.mu32_TargetWidth = 80;
    theirs.mu32_TargetHeight = 60;
    first->SetViewportFraction(0.0f, 0.0f, 0.5f, 0.5f);
    second.SetViewportFraction(0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(mine.mu32_Width, 100u);
    EXPECT_EQ(mine.mu32_Top, 50u) << "the bottom half";
    EXPECT_EQ(theirs.mu32_Width, 40u);
    EXPECT_EQ(theirs.mu32_Left, 40u);
    uint32_t width = 0, height = 0;
    second.GetContext().GetScreenSize(&width, &height);
    EXPECT_EQ(width, 80u);
    EXPECT_EQ(height, 60u);
    EXPECT_EQ(zev::g_pViewportState, &first->GetViewportState());
  }
  zev::RendererShutdown(first);
  EXPECT_EQ(zev::g_pViewportState, nullptr);
}

// Two renderers each draw particles with a particle system of their own:
// one advancing or going leaves the other's state as it was.
TEST(RendererStartupOrder, EachRendererKeepsTheParticleSystemItMade) {
  if (!com::FindDescriptor("renderer::ParticleSystem")) GTEST_SKIP() << "the particle system is not linked here";
  auto first = std::make_unique<zev::Renderer>();
  zev::Renderer second;
  EXPECT_EQ(second.GetContext().GetParticles(), nullptr) << "none until it makes or is handed one";
  ASSERT_TRUE(first->MakeParticles());
  ASSERT_TRUE(second.MakeParticles());
  EXPECT_FALSE(second.MakeParticles()) << "the first one stays";
  auto* mine = static_cast<zev::ParticleState*>(first->GetContext().GetParticles());
  auto* theirs = static_cast<zev::ParticleState*>(second.GetContext().GetParticles());
  ASSERT_NE(mine, theirs);
  EXPECT_EQ(zev::g_ParticleStateDescriptor.m_Instance, nullptr) << "made for the renderers, not bound";
  ASSERT_TRUE(mine->IsStarted());
  ASSERT_TRUE(theirs->IsStarted());
  mine->AdvanceState(0.5f);
  EXPECT_EQ(theirs->GetTime(), 0.0f);
  first.reset();
  EXPECT_TRUE(theirs->HasStateObject()) << "the first renderer's teardown left the second's state";
  EXPECT_TRUE(theirs->IsStarted());
}

TEST(RendererStartupOrder, AttachWithoutStartupFailsAndShutdownIsHarmless) {
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  EXPECT_EQ(zev::RendererServices().IsThreaded(), 0u) << "no renderer: nothing renders on a thread";
  EXPECT_EQ(zev::RendererAttachWindow(nullptr, nullptr, 0, 1), 0u);
  zev::RendererShutdown(nullptr);
  EXPECT_EQ(zev::Renderer::s_pInstance, nullptr);
  // Without a device Init fails after start-up too.
  const zevtest::WithoutProcessDevice cleared;
  zev::Renderer* renderer = zev::RendererStartup();
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(zev::RendererAttachWindow(renderer, nullptr, 0, 1), 0u);
  zev::RendererShutdown(renderer);
}

}  // namespace
}  // namespace zevcoretest

namespace zevcoretest {
namespace {

class CountingResize final : public zev::ResizeListener {
 public:
  void OnResize(uint32_t width, uint32_t height) override { sizes.push_back(width * 10000 + height); }
  std::vector<uint32_t> sizes;
};

class CountingTeardown final : public zev::TeardownListener {
 public:
  void OnTeardown() override { ++calls; }
  int calls = 0;
};

TEST_F(RendererOnDevice, SettersCallbackListsAndViewQueries) {
  ASSERT_TRUE(Attach(0));
  // The grey override forces the colour pair; the base colour is apart.
  m_Renderer->SetColourPair(0xFF123456);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_Colours[1], 0xFF123456u);
  zev::Renderer::SetGreyOverride(true);
  m_Renderer->SetColourPair(0xFF123456);
  zev::Renderer::SetGreyOverride(false);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_Colours[1], zev::Renderer::kGreyColour);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_Colours[2], zev::Renderer::kGreyColour);
  m_Renderer->SetBaseColour(7);
  EXPECT_EQ(m_Renderer->GetSettings().mu32_Colours[0], 7u);

  // Mirroring toggles the winding only on a change.
  m_Renderer->SetMirrored(1);
  m_Renderer->SetMirrored(1);
  EXPECT_EQ(m_Renderer->GetWinding(), 1u);
  EXPECT_NE(m_Renderer->GetState() & zev::Renderer::kStateMirrored, 0u);
  m_Renderer->SetMirrored(0);
  EXPECT_EQ(m_Renderer->GetWinding(), 0u);
  m_Renderer->SetDepthPass(1);
  EXPECT_NE(zev::g_pGfxDevice->GetDeviceFlags() & 0x200u, 0u);
  m_Renderer->SetDepthPass(0);
  EXPECT_EQ(zev::g_pGfxDevice->GetDeviceFlags() & 0x200u, 0u);

  CountingResize a, b, c;
  EXPECT_TRUE(m_Renderer->AddResizeListener(&a));
  EXPECT_FALSE(m_Renderer->AddResizeListener(&a)) << "no duplicate pairs";
  EXPECT_TRUE(m_Renderer->AddResizeListener(&b));
  EXPECT_TRUE(m_Renderer->AddResizeListener(&c));
  m_Renderer->RemoveResizeListener(&a);  // the last moves into its place
  m_Renderer->RemoveResizeListener(nullptr);
  m_Renderer->NotifyResize(640, 480);
  EXPECT_TRUE(a.sizes.empty());
  EXPECT_EQ(b.sizes.size(), 1u);
  EXPECT_EQ(c.sizes, (std::vector<uint32_t>{6400480}));
  m_Renderer->RemoveResizeListener(&b);
  m_Renderer->RemoveResizeListener(&c);
  m_Renderer->NotifyResize(1, 1);
  EXPECT_EQ(c.sizes.size(), 1u);

  // Without rendered views the nearest camera is the main one.
  ASSERT_NE(zev::g_pViewportState, nullptr);
  EXPECT_EQ(m_Renderer->FindNearestViewCamera({1, 2, 3}), &zev::g_pViewportState->m_Main.m_Camera);
  const renderer::CameraParams* cameras[4];
  EXPECT_EQ(m_Renderer->ListVisibleViews(cameras, 4), 0u);
  EXPECT_FALSE(m_Renderer->IsCurrentViewport(0));

  // Render callbacks see the rendered views; teardown listeners run once.
  struct ViewProbe final : zev::RenderCallback {
    zev::Renderer* renderer;
    std::vector<const renderer::CameraParams*> nearest;
    uint32_t visible = 0;
    bool current = false;
    void OnRenderFrame(uint32_t) override {}
    void OnRenderView(uint32_t index) override {
      if (index != 1) return;
      nearest.push_back(renderer->FindNearestViewCamera({0, 0, 9}));
      const renderer::CameraParams* list[4];
      visible = renderer->ListVisibleViews(list, 4);
      current = renderer->IsCurrentViewport(3);
    }
  } probe;
  probe.renderer = m_Renderer;
  m_Renderer->AddRenderCallback(&probe);
  renderer::RenderView near = ViewOfViewport(1), far = ViewOfViewport(3), hidden = ViewOfViewport(2);
  near.m_Viewport.m_Camera.m_Camera.m_Matrix.m[3][2] = 8.0f;
  far.m_Viewport.m_Camera.m_Camera.m_Matrix.m[3][2] = 100.0f;
  hidden.m_Viewport.m_Camera.m_Camera.m_Matrix.m[3][2] = 9.0f;
  hidden.mu32_Flags = 0x40;  // a view with its own targets is left out
  m_Renderer->QueueView(far);
  m_Renderer->QueueView(near);
  m_Renderer->QueueView(hidden);
  m_Renderer->Render(0, 0);
  ASSERT_EQ(probe.nearest.size(), 1u);
  EXPECT_EQ(probe.nearest[0]->m_Camera.m_Matrix.m[3][2], 8.0f);
  EXPECT_EQ(probe.visible, 2u);
  EXPECT_FALSE(probe.current) << "view 1 is viewport 1";

  // Each engine viewport has its settings; the current view picks them.
  RenderSettings marked;
  marked.m_slotMask = 0x5;
  m_Renderer->SetRenderSettings(3, marked);
  m_Renderer->SetRenderSettings(7, marked);  // out of range: nothing
  EXPECT_EQ(m_Renderer->GetRenderSettings(3)->m_slotMask & 0x7u, 0x5u);
  EXPECT_EQ(m_Renderer->GetCurrentRenderSettings(), m_Renderer->GetRenderSettings(0)) << "no current view";
  struct SettingsProbe final : zev::RenderCallback {
    zev::Renderer* renderer;
    std::vector<RenderSettings*> seen;
    void OnRenderFrame(uint32_t) override {}
    void OnRenderView(uint32_t) override { seen.push_back(renderer->GetCurrentRenderSettings()); }
  } settingsProbe;
  settingsProbe.renderer = m_Renderer;
  m_Renderer->AddRenderCallback(&settingsProbe);
  m_Renderer->QueueView(ViewOfViewport(3));
  m_Renderer->Render(0, 0);
  ASSERT_EQ(settingsProbe.seen.size(), 1u);
  EXPECT_EQ(settingsProbe.seen[0], m_Renderer->GetRenderSettings(3));

  CountingTeardown teardown;
  EXPECT_TRUE(m_Renderer->AddTeardownCallback(&teardown));
  m_Renderer->Shutdown();
  EXPECT_EQ(teardown.calls, 1);
  m_Renderer->Shutdown();
  EXPECT_EQ(teardown.calls, 1) << "the list is empty afterwards";
}

}  // namespace
}  // namespace zevcoretest

namespace zevcoretest {
namespace {

// The quit request ends the render thread at the next hand-over; the frame
// it will not render must not leave the engine frame waiting for ever.
TEST_F(RendererOnDevice, AQuitDuringTheHandOverReleasesTheWaiter) {
  ASSERT_TRUE(Attach(1));
  HandOverJournal journal;
  HandOverCallback callback(&journal);
  m_Renderer->AddRenderCallback(&callback);
  m_Renderer->QueueView(ViewOfViewport(0));
  m_Renderer->Render(0, 0);
  m_Renderer->WaitRender();
  ASSERT_FALSE(journal.events.empty()) << "the first frame rendered";
  APP_SetQuitRequested();
  m_Renderer->QueueView(ViewOfViewport(0));
  m_Renderer->Render(0, 0);
  // Bounded: the waiter is released once the thread has left its loop.
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    m_Renderer->WaitRender();
    released = true;
  });
  m_Renderer->GetRenderThread()->Join();
  waiter.join();
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(m_Renderer->IsFramePending());
  // Later hand-overs render nothing and leave nothing to wait for.
  m_Renderer->QueueView(ViewOfViewport(0));
  m_Renderer->Render(0, 0);
  EXPECT_FALSE(m_Renderer->IsFramePending());
  EXPECT_EQ(m_Renderer->WaitRender(), 0.0f);
  APP_ClearQuitRequested();
  std::lock_guard<std::mutex> lock(journal.mutex);
  EXPECT_EQ(journal.events.size(), 2u) << "only the first frame (its frame and view calls) ran";
}

}  // namespace
}  // namespace zevcoretest
