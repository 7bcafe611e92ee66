// The engine frame: every service advanced by one frame in a fixed order,
// the object pass, the fixed-step apply pass, pause and resume of object
// application, the world switch and the render hand-over. A service whose
// interface is not bound is absent and its step is skipped.
#include <algorithm>
#include <cmath>

#include "kernel/services/dialog.h"
#include "kernel/app/quitflag.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/job/joblistwait.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/services/plyx.h"
#include "kernel/services/qelservices.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/sound.h"
#include "kernel/time/timer.h"
#include "kernel/services/storage.h"
#include "storage/camera/cameratracker.h"
#include "storage/notify/notifier.h"
#include "storage/overlap/overlapmanager.h"
#include "ranklistwalk.h"
#include "world/frameservices.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/text.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

// The vector-animation player advances directly from this frame time on;
// below it, once as a job in the first loading window.
constexpr float kPlyxDirectFrameTime = 0.018f;
constexpr float kMinimumApplyStep = 0.0001f;
constexpr float kApplyStepSlack = 0.0000001f;

TarskUserManagerImplementation* Hooks() { return g_pTarskUserManager.Get(); }

// The main thread's job queue, opened for a frame and closed by waiting for
// every job pushed meanwhile.
void OpenJobs() {
  if (JobScheduler* jobs = JobScheduler::GetInstance()) jobs->OpenFrame();
}
void CloseJobs() {
  if (JobScheduler* jobs = JobScheduler::GetInstance()) jobs->CloseFrame();
}

// The lists the object pass and the next frame's preparation wait for.
constexpr uint32_t kObjectPassJobList = 5;
constexpr uint32_t kPrepareJobList = 6;

uint32_t Microseconds(float seconds) { return seconds > 0.0f ? static_cast<uint32_t>(seconds * 1e6f) : 0u; }

void AdvancePlyx(float frameTime, bool asJob) {
  plyx::ServicesInterface* p = plyx::g_pServices.Get();
  if (!p) return;
  // Once per frame: as a job only for short frames, directly only for long.
  if (asJob ? frameTime < kPlyxDirectFrameTime : frameTime >= kPlyxDirectFrameTime)
    p->UpdateFrame(Microseconds(frameTime), asJob);
}

}  // namespace

void WorldManager::UpdateFrame() {
  using namespace world;
  if (NOT::NotifierInterface* n = NOT::g_pNotifier.Get()) n->Dispatch();
  if (APP_IsQuitRequested()) return;

  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  if (render) render->NewFrame();
  // The boot environment's lock, held while the boot sequence runs.
  bootEnvironment::Interface* boot = bootEnvironment::g_pInterface.Get();
  if (boot && !boot->IsBootSequenceDone()) boot->Lock();
  const uint32_t threaded = render ? render->IsThreaded() : 0;
  const float dt = TIM_UpdateFrameTime();
  mi32_InFrame = 1;
  OpenJobs();

  if (PlatformFrameInterface* p = g_pPlatformFrame.Get()) {
    p->UserFrameStep();
    p->AwardUpdate();
  }
  // The online services: launcher events and the telemetry queued since the
  // last frame.
  if (tarskutils::QelServicesInterface* online = tarskutils::g_pQelServices.Get()) online->Tick();
  if (PlatformFrameInterface* p = g_pPlatformFrame.Get()) p->PresenceUpdate();

  CameraTracker::Interface* tracker = CameraTracker::g_pInterface.Get();
  const bool trackerActive = tracker && tracker->IsActive();
  if (!trackerActive) {
    // The first loading window.
    ReleaseLoadingLock();
    AdvancePlyx(dt, true);
    TakeLoadingLock();
  } else
    tracker->Update();
  if (tracker && tracker->TakePauseEdge() == 1) {
    mi32_DeferredPause = mi32_DeferredUnpause = 0;
    PauseApply(0u);
    for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i)
      if (!(m_ObjectList[i]->mu32_ControlFlags & Gao::kCtrlNoCullPause))
        m_ObjectList[i]->mu32_StateFlags |= Gao::kStateCullPaused;
    if (mp_Environment) mp_Environment->SetTracking(true);
  }
  if (tracker && tracker->TakeResumeEdge() == 1) {
    mi32_DeferredPause = mi32_DeferredUnpause = 0;
    UnpauseApply(0u);
    for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) m_ObjectList[i]->mu32_StateFlags &= ~Gao::kStateCullPaused;
    if (mp_Environment) mp_Environment->SetTracking(false);
  }
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastFrameFirst();

  if (threaded) {
    if (!mu8_SkipFirstHandOver) HandOverFrame(0, true);
    mu8_SkipFirstHandOver = 0;
  }
  if (PlatformFrameInterface* p = g_pPlatformFrame.Get()) p->SaveUpdate();
  AdvancePlyx(dt, false);

  for (uint32_t i = 0; i < mu32_OverlapManagerCount; ++i) map_OverlapManagers[i]->FramePass();
  if (render) render->UpdateBinkPlayer();
  TextItems::UpdateTimers(dt);
  if (dialog::ServicesInterface* d = dialog::g_pServices.Get()) d->Tick(dt);
  if (SoundFrameInterface* s = g_pSoundFrame.Get()) s->Update(1);
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastFrameSecond();

  ScriptFrameInterface* scripts = g_pScriptFrame.Get();
  if (scripts) scripts->CorePass(dt);
  CallGlobalCallbacks(GlobalCallbackKind::kAfterScriptPass, nullptr);
  if (SteamFrameInterface* s = g_pSteamFrame.Get()) s->RunCallbacks();
  if (PlatformFrameInterface* p = g_pPlatformFrame.Get()) p->PlayerUpdate();
  if (LogicFrameInterface* l = g_pLogicFrame.Get()) l->Update(dt);
  if (InputFrameInterface* in = g_pInputFrame.Get()) in->Update();

  RunHierarchyUpdates();
  if (!trackerActive) UpdateObjects();
  if (GetLoadingState() == 0 && !mb_Cancel && !mi32_WorldSwitchPending) StartQueuedLoad();
  // The sound-propagation networks work on the registrations of the
  // previous apply pass.
  if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->UpdateNetworks();
  ApplyPass();
  CallGlobalCallbacks(GlobalCallbackKind::kAfterApply, nullptr);
  CallGlobalCallbacks(GlobalCallbackKind::kAfterApplyOnce, nullptr);
  StorePreviousTransforms();
  if (PhysicsFrameInterface* p = g_pPhysicsFrame.Get()) p->Step(1, dt);
  CallGlobalCallbacks(GlobalCallbackKind::kAfterPhysics, nullptr);
  CallGlobalCallbacks(GlobalCallbackKind::kAfterPhysicsOnce, nullptr);
  if (TarskUserManagerImplementation* h = Hooks()) {
    h->BroadcastAfterWorldUpdate();
    h->BroadcastAfterWorldUpdateLate();
  }
  if (SoundFrameInterface* s = g_pSoundFrame.Get()) s->LateUpdate(1, dt);
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastBeforeLateHandOver();
  if (GameFrameInterface* g = g_pGameFrame.Get()) g->Step(dt);
  if (NavigationFrameInterface* n = g_pNavigationFrame.Get()) n->EditorStep();

  if (!APP_IsQuitRequested()) {
    if (threaded)
      PrepareNextFrame();
    else
      HandOverFrame(0, true);
  }
  // The second loading window: the render thread's frame ends.
  const bool window = GetLoadingState() != 0;
  if (window) ReleaseLoadingLock();
  if (render) TIM_SetRenderWaitTime(render->WaitRender());
  if (window && !TryTakeLoadingLock()) TakeLoadingLock();
  if (renderer::SetupInterface* setup = renderer::g_pSetup.Get()) setup->UpdateVideoManager();
  if (DeviceFrameInterface* d = g_pDeviceFrame.Get()) d->ProcessDeferredReleases();

  if (render) render->Lock();
  ProcessDeferredDestroy();
  RendererFrameInterface* renderState = g_pRendererFrame.Get();
  for (uint32_t i = 0; i < m_RenderRefreshList.GetCount(); ++i) {
    m_RenderRefreshList[i]->RefreshRenderState();
    if (renderState) renderState->RefreshRenderState(m_RenderRefreshList[i]);
  }
  m_RenderRefreshList.Clear();
  if (render) render->ApplyPending();
  RunLoadingCallback();
  if (render) render->Unlock();

  if (mi32_DeferredPause) {
    PauseApply(static_cast<uint32_t>(mi32_DeferredPause - 1));
    mi32_DeferredPause = 0;
  }
  if (mi32_DeferredUnpause) {
    UnpauseApply(static_cast<uint32_t>(mi32_DeferredUnpause - 1));
    mi32_DeferredUnpause = 0;
  }
  if (mi32_WorldSwitchPending) {
    if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastBeforeWorldSwitch();
    SwitchWorld(false);
    if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastAfterWorldSwitch();
    mi32_WorldSwitchPending = 0;
  }
  CloseJobs();
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastFrameLast();
  mi32_InFrame = 0;
  m_WakeUpObjects.Clear();
  m_DestroyedThisFrame.Clear();

  if (boot) {
    if (boot->IsBootSequenceDone())
      boot->EndBootSequence();
    else
      boot->Unlock();
  }
}

void WorldManager::UpdateObjects() {
  // What the pass updates is handed the frame's step; none of it reads the
  // engine clock.
  const float dt = TIM_GetFrameStep();
  if (mu32_EngineFlags & kFlagModelPass)
    if (world::ScriptFrameInterface* s = world::g_pScriptFrame.Get()) s->ModelPass(dt);
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastUpdateObjectsStart();
  if (world::AnimationFrameInterface* a = world::g_pAnimationFrame.Get()) a->Update(dt);
  if (!APP_IsQuitRequested()) {
    // The world modifiers of every world not being added by a load.
    for (World* w : m_LoadedWorlds)
      if (!(w->mu32_Flags & World::kFlagAddedByLoad)) w->ApplyModifiers(dt);
    WalkRankLists(ma_ApplyLists, kRankCount, Gao::kStateUnvisited, Gao::kStateApplyParity, mu32_ApplyParity != 0,
                  [this, dt](Gao* o, bool wentUp) {
                    if (!RefreshObjectActivation(o)) return wentUp;
                    const uint8_t rankBefore = o->mu8_ApplyRank;
                    o->UpdateModifiers(dt);
                    return wentUp || o->mu8_ApplyRank != rankBefore;
                  });
    // The jobs the modifiers started finish before the pass ends.
    JOB_WaitQueuedList(kObjectPassJobList, JOB_QueueListWait(kObjectPassJobList));
  }
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastUpdateObjectsEnd();
  mu32_ApplyParity = mu32_ApplyParity == 0 ? 1 : 0;
}

void WorldManager::SetApplyPass(float step, int32_t maxSteps) {
  mf_ApplyStep = std::isnan(step) ? 0.0f : step;
  mi32_ApplyStepLimit = maxSteps;
}

void WorldManager::ApplyPass() {
  if (m_ApplyPassList.IsEmpty()) return;
  const float dt = g_FrameTimer.m_FrameStep;
  float step = mf_ApplyStep < kMinimumApplyStep ? dt : mf_ApplyStep;
  float done = 0.0f;
  int32_t steps = 0;
  while (mf_ApplyRemainder + dt > done + step - kApplyStepSlack) {
    for (uint32_t i = 0; i < m_ApplyPassList.GetCount(); ++i) {
      Modifier* m = m_ApplyPassList[i];
      // The modifier is handed the apply step; the published frame step
      // follows it for the scripts its callbacks run.
      g_FrameTimer.m_FrameStep = step;
      m->ApplyRaisingEvents(m->mp_Owner, step);
      g_FrameTimer.m_FrameStep = dt;
    }
    done += step;
    if (++steps >= mi32_ApplyStepLimit) {
      m_ApplyPassList.Clear();
      mf_ApplyRemainder = 0.0f;
      return;
    }
  }
  mf_ApplyRemainder = mf_ApplyRemainder + dt - done;
  m_ApplyPassList.Clear();
}

void WorldManager::SetPauseLevels(uint32_t level) {
  if (world::SoundFrameInterface* s = world::g_pSoundFrame.Get()) s->SetPauseLevel(level);
  if (world::PhysicsFrameInterface* p = world::g_pPhysicsFrame.Get()) p->SetPauseLevel(level);
}

void WorldManager::PauseApply(uint32_t kind) {
  // Any kind but 0 is kind 1.
  const uint32_t flag = kind != 0 ? kFlagPause1 : kFlagPause0;
  const uint32_t bit = kind != 0 ? Gao::kStatePaused1 : Gao::kStatePaused0;
  const uint32_t exempt = kind != 0 ? Gao::kCtrlNoPause1 : Gao::kCtrlNoPause0;
  if (mu32_EngineFlags & flag) return;
  mu32_EngineFlags |= flag;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i)
    if (!(m_ObjectList[i]->mu32_ControlFlags & exempt)) m_ObjectList[i]->mu32_StateFlags |= bit;
  SetPauseLevels(kind != 0 ? 2 : 0);
}

void WorldManager::UnpauseApply(uint32_t kind) {
  const uint32_t flag = kind != 0 ? kFlagPause1 : kFlagPause0;
  const uint32_t bit = kind != 0 ? Gao::kStatePaused1 : Gao::kStatePaused0;
  if (!(mu32_EngineFlags & flag)) return;
  mu32_EngineFlags &= ~flag;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) m_ObjectList[i]->mu32_StateFlags &= ~bit;
  SetPauseLevels(kind != 0 ? 3 : 1);
}

void WorldManager::SwitchWorld(bool keepScripts) {
  using namespace world;
  if (renderer::FrameInterface* r = renderer::g_pFrame.Get()) r->WaitRender();
  if (RendererFrameInterface* r = g_pRendererFrame.Get()) r->ResetWorldState();
  if (GetLoadingState() != 0) ForceCancelPreload();
  const bool ownJobs = !mi32_InFrame;
  if (ownJobs) OpenJobs();
  m_ActiveSectors.reset();
  RebuildSectors();
  ScriptFrameInterface* scripts = g_pScriptFrame.Get();
  if (!keepScripts) {
    if (scripts) {
      scripts->ResetInstances();
      scripts->ResetGlobalTables();
      scripts->StartUniverse();
    }
    TIM_ResetFrameClock();
    if (InputFrameInterface* in = g_pInputFrame.Get()) in->Reset();
  }
  ResetViews();
  if (mp_Environment) mp_Environment->ResetForWorldSwitch();
  ClearRayFilter(nullptr);
  if (!keepScripts)
    if (SoundFrameInterface* s = g_pSoundFrame.Get()) s->StopAll();
  FreeGlobalCallbacks();
  // Script-made camera effects do not survive a switch.
  if (mp_CurrentWorld) mp_CurrentWorld->DestroyCameraEffects();
  if (PhysicsFrameInterface* p = g_pPhysicsFrame.Get()) p->ResetWorlds();
  mu32_EngineFlags &= ~(kFlagPause0 | kFlagPause1);
  ActivateNewObjects(0);
  for (uint32_t i = 0; i < m_DestroyList.GetCount(); ++i)
    m_DestroyList[i]->mu32_StateFlags &= ~Gao::kStateDestroyQueued;
  m_DestroyList.Clear();
  m_RenderRefreshList.Clear();
  DeleteOwnedObjects();
  if (scripts) scripts->ClearContext();
  mu32_VariableCount = 0;
  mi32_WorldSwitchPending = 0;
  m_WakeUpObjects.Clear();
  m_DeferredCalls.ExecuteAll();
  m_DeferredCalls.Reset(false);
  mi32_DeferredPause = mi32_DeferredUnpause = 0;
  mf_ApplyRemainder = 0.0f;
  // Every loaded world starts its modifiers afresh: all world modifiers are
  // reinitialised before any is initialised, and both before the objects'.
  for (World* w : m_LoadedWorlds) w->ReinitModifiers();
  for (World* w : m_LoadedWorlds) w->InitWorldModifiers();
  for (World* w : m_LoadedWorlds) w->InitObjectModifiers();
  if (mp_RayCasts) std::fill(mp_RayCasts, mp_RayCasts + mu32_RayCastCount, AsyncRayCast{});
  if (ownJobs) CloseJobs();
}

void WorldManager::HandOverFrame(uint32_t view, bool fromFrame) {
  using namespace world;
  LockRender();
  if (fromFrame) {
    if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastHandOverStart();
  } else {
    OpenJobs();
  }
  RebuildActiveViews();
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  if (!render || !render->IsThreaded()) PrepareNextFrame();
  if (!mi32_VideoOwnsScreen) {
    if (render) render->WaitRender();
    FlushMovedObjects();
    FlushDeferredCalls();
    SubmitViews(view, nullptr);
    if (render) render->Render(view, 0);
    if (fromFrame) {
      if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastHandOverEnd();
    } else {
      if (DeviceFrameInterface* d = g_pDeviceFrame.Get()) d->ProcessDeferredReleases();
      CloseJobs();
    }
    if (RendererFrameInterface* r = g_pRendererFrame.Get()) r->TimerStep(TIM_GetFrameStep());
  } else if (!fromFrame) {
    CloseJobs();  // nothing was handed over, but the queue opened above closes
  }
  // On-screen text lifetimes count game frames: once per frame's hand-over,
  // also while a video owns the screen.
  if (fromFrame && render) render->TickLines(TIM_GetFrameStep());
  UnlockRender();
}

void WorldManager::PrepareNextFrame() {
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastPrepareNextFrameStart();
  // The modifiers' preparation offers the settings of the next frame.
  if (mp_Environment) mp_Environment->BeginFrame();
  const float step = TIM_GetFrameStep();
  PrepareRenderLists(step);
  const bool queued = JOB_QueueListWait(kPrepareJobList);
  for (World* w : m_LoadedWorlds) w->PrepareModifiersForFrame(step);
  JOB_WaitQueuedList(kPrepareJobList, queued);
  if (TarskUserManagerImplementation* h = Hooks()) h->BroadcastPrepareNextFrameEnd();
}
