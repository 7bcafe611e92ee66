// The engine frame with every service bound to a recording implementation:
// order, conditions, the object pass, the fixed-step apply pass, pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "kernel/config/engineconfig.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "win32/thread.h"
#include "worldframetestsupport.h"
#include "worldtestsupport.h"
#include "worldmanagertestaccess.h"

namespace {

using wft::Log;

// A modifier that notes its application under a name.
class FrameNamedModifier : public Modifier {
 public:
  FrameNamedModifier(std::string name, uint32_t caps) : name_(std::move(name)), caps_(caps) {}
  uint32_t GetCapabilities() override { return caps_; }
  void Apply(float step) override {
    wft::Note("apply." + name_);
    frameTimes.push_back(step);
    publishedTimes.push_back(TIM_GetFrameStep());
  }
  std::string name_;
  uint32_t caps_;
  std::vector<float> frameTimes;      // the steps handed to each application
  std::vector<float> publishedTimes;  // the engine's frame step meanwhile
};

// An activated object with one applying modifier, entered in the world.
Gao* FrameMakeObject(WorldManager& world, const std::string& name, uint8_t rank = 0) {
  Gao* o = new Gao();
  o->mu8_ApplyRank = rank;
  o->AddModifier(new FrameNamedModifier(name, Modifier::kCapApply));
  EXPECT_TRUE(world.AddObject(o));
  return o;
}

void FrameDestroyAll(WorldManager& world) {
  while (world.GetObjectCount() != 0) static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
}

class WorldFrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FrameDestroyAll(world);
    APP_ClearQuitRequested();
  }
  wft::ScopedClock clock;
  WorldManager world;
};

TEST_F(WorldFrameTest, UnthreadedFrameRunsEveryStepInOrder) {
  wft::AllServices s;
  FrameMakeObject(world, "a");
  world.UpdateFrame();
  const std::vector<std::string> expected = {
      "notifier.Dispatch", "renderer.NewFrame", "boot.Lock", "platform.User", "platform.Award", "online.Frame",
      "platform.Presence", "hook.FrameFirst", "platform.Save", "renderer.VideoPlayer", "sound.Update1",
      "hook.FrameSecond", "script.Core", "steam.Callbacks", "platform.Player", "logic.Update", "input.Update",
      "script.Model", "hook.ObjectsStart", "apply.a", "hook.ObjectsEnd", "physics.Step1", "hook.AfterWorldUpdate",
      "hook.AfterWorldUpdateLate", "sound.Late1", "hook.BeforeLateHandOver", "navigation.Editor",
      // The render hand-over of an unthreaded renderer prepares the frame
      // itself, under the engine render mutex.
      "hook.HandOverStart", "hook.PrepareStart", "hook.PrepareEnd", "renderer.Wait", "renderer.Lock",
      "renderer.Unlock", "renderer.Lock", "renderer.Unlock", "renderer.Render", "hook.HandOverEnd",
      "renderer.TimerStep", "text.TickLines",
      // Second loading window, video manager, device, then deferred
      // destruction and visibility under the renderer frame mutex.
      "renderer.Wait", "video.Update", "device.Releases", "renderer.Lock", "renderer.ApplyPending", "renderer.Unlock",
      "hook.FrameLast", "boot.Unlock"};
  EXPECT_EQ(Log(), expected);
  EXPECT_FALSE(world.IsInFrame());
}

TEST_F(WorldFrameTest, ConditionsChangeWhatTheFrameRuns) {
  auto contains = [](const std::string& entry) { return std::count(Log().begin(), Log().end(), entry); };
  auto position = [](const std::string& entry) {
    return std::find(Log().begin(), Log().end(), entry) - Log().begin();
  };
  wft::AllServices s;
  FrameMakeObject(world, "a");

  // Quit requested: nothing after the notifier dispatch.
  APP_SetQuitRequested();
  world.UpdateFrame();
  EXPECT_EQ(Log(), std::vector<std::string>{"notifier.Dispatch"});
  APP_ClearQuitRequested();

  // Threaded rendering: the first frame has nothing to hand over at its
  // start and prepares the next frame at its end; later frames hand over
  // first.
  s.rendererServices.threaded = 1;
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(contains("hook.HandOverStart"), 0);
  EXPECT_EQ(contains("hook.PrepareStart"), 1);
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(contains("hook.HandOverStart"), 1);
  EXPECT_LT(position("hook.HandOverStart"), position("platform.Save"));
  EXPECT_GT(position("hook.PrepareStart"), position("navigation.Editor"));
  EXPECT_EQ(contains("renderer.Render"), 1);

  // An active camera tracker runs instead of the object pass; the boot
  // sequence done ends it instead of unlocking.
  s.tracker.active = 1;
  s.boot.done = true;
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(contains("tracker.Update"), 1);
  EXPECT_EQ(contains("hook.ObjectsStart"), 0);
  EXPECT_EQ(contains("apply.a"), 0);
  EXPECT_EQ(contains("boot.Lock"), 0);
  EXPECT_EQ(Log().back(), "boot.End");

  // The tracker's pause edge pauses object application of kind 0 at once.
  s.tracker.active = 0;
  s.tracker.pauseEdge = 1;
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(contains("sound.Pause0"), 1);
  EXPECT_EQ(contains("apply.a"), 0);
  s.tracker.resumeEdge = 1;
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(contains("sound.Pause1"), 1);
  EXPECT_EQ(contains("apply.a"), 1);
}

TEST_F(WorldFrameTest, PlayerAdvancesOncePerFrameAsJobOnlyForShortFrames) {
  wft::AllServices s;
  wft::Plyx plyx;
  wft::ScopedBinding binding("plyx::ServicesInterface", &plyx);
  struct Case {
    float frameTime;
    const char* expected;
  } cases[] = {{0.010f, "plyx.AsJob"}, {0.0179f, "plyx.AsJob"}, {0.018f, "plyx.Direct"}, {0.050f, "plyx.Direct"}};
  const float saved = app::g_Options.m_ForcedFrameTime;
  for (const Case& c : cases) {
    app::g_Options.m_ForcedFrameTime = c.frameTime;
    wft::AdvanceClock(c.frameTime);
    Log().clear();
    world.UpdateFrame();
    std::vector<std::string> steps;
    for (const std::string& e : Log())
      if (e.rfind("plyx.", 0) == 0) steps.push_back(e);
    EXPECT_EQ(steps, std::vector<std::string>{c.expected}) << c.frameTime;
  }
  // With the camera tracker active there is no first loading window.
  s.tracker.active = 1;
  app::g_Options.m_ForcedFrameTime = 0.010f;
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(std::count(Log().begin(), Log().end(), "plyx.AsJob"), 0);
  app::g_Options.m_ForcedFrameTime = saved;
}

// The frame hands its step to the object pass, the physics step, the
// scripts' passes, the logic graphs and the sound engine's late update;
// what they update is told the step instead of reading the engine clock.
TEST_F(WorldFrameTest, FrameHandsItsStepToWhatItUpdates) {
  wft::AllServices s;
  Gao* o = FrameMakeObject(world, "a");
  auto* m = static_cast<FrameNamedModifier*>(o->GetModifierAt(0));
  const float saved = app::g_Options.m_ForcedFrameTime;
  for (float frameTime : {0.025f, 0.05f}) {
    app::g_Options.m_ForcedFrameTime = frameTime;
    wft::AdvanceClock(frameTime);
    m->frameTimes.clear();
    for (std::vector<float>* steps : {&s.physics.steps, &s.sound.lateSteps, &s.scripts.coreSteps,
                                      &s.scripts.modelSteps, &s.logic.steps})
      steps->clear();
    world.UpdateFrame();
    const std::vector<float> once{frameTime};
    EXPECT_EQ(m->frameTimes, once);
    EXPECT_EQ(s.physics.steps, once);
    EXPECT_EQ(s.sound.lateSteps, once);
    EXPECT_EQ(s.scripts.coreSteps, once);
    EXPECT_EQ(s.scripts.modelSteps, once);
    EXPECT_EQ(s.logic.steps, once);
  }
  app::g_Options.m_ForcedFrameTime = saved;
}

TEST_F(WorldFrameTest, ShutdownDestroysSpawnedRootsAndPlaceholders) {
  Gao* loaded = FrameMakeObject(world, "loaded");
  Gao* spawned = FrameMakeObject(world, "spawned");
  spawned->mu32_StateFlags |= Gao::kStateSpawned;
  // A spawned root with a placeholder key goes for good at shutdown.
  Gao* keyed = FrameMakeObject(world, "keyed");
  keyed->mu32_StateFlags |= Gao::kStateSpawned;
  keyed->m_Key = 0x02000001;
  Gao* placeholder = new Gao();
  placeholder->m_Key = 0x02000002;
  placeholder->FinalDestroy(false);  // kept as a placeholder
  ASSERT_EQ(world.GetPlaceholderList().GetCount(), 1u);
  wft::Scripts scripts;
  wft::ScopedBinding binding("world::ScriptFrameInterface", &scripts);
  Log().clear();
  world.Shutdown();
  EXPECT_EQ(world.GetPlaceholderList().GetCount(), 0u);
  // The script engine's global tables and context words are cleared last.
  EXPECT_EQ(Log(), (std::vector<std::string>{"script.ResetTables", "script.ClearContext"}));
  // Only the loaded object is left, for its world to destroy; the lists
  // are freed.
  EXPECT_EQ(world.GetObjectCount(), 0u);
  loaded->FinalDestroy(false);
}

// The render path the options chose reaches the renderer; the project's
// default (-1) leaves the renderer's own.
TEST_F(WorldFrameTest, ProjectSettingsHandTheChosenRenderPathToTheRenderer) {
  wft::AllServices s;
  Log().clear();
  for (int32_t path : {-1, 1, 0, 2}) world.ApplyProjectSettings(path);
  EXPECT_EQ(Log(), (std::vector<std::string>{"renderer.SetRenderPath 1", "renderer.SetRenderPath 0",
                                             "renderer.SetRenderPath 2"}));
}

TEST_F(WorldFrameTest, UnboundServicesAreSkipped) {
  // No renderer, no sound, nothing: the frame still runs the world.
  Log().clear();
  Gao* doomed = FrameMakeObject(world, "a");
  doomed->mu32_StateFlags |= Gao::kStateSpawned;
  doomed->RequestDestroyWithDelay(0);
  world.UpdateFrame();
  world.UpdateFrame();
  EXPECT_EQ(world.GetObjectCount(), 0u);
  EXPECT_EQ(world.GetDestroyList().GetCount(), 0u);
}

TEST_F(WorldFrameTest, DeferredRequestsAndWorldSwitchWaitForTheFrameEnd) {
  wft::AllServices s;
  Gao* o = FrameMakeObject(world, "a");
  world.RequestPause(1);
  world.RequestWorldSwitch();
  world.UpdateFrame();
  const auto& log = Log();
  const auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  // The object pass of this frame still ran; the pause of kind 1 and the
  // world switch come after deferred destruction, in that order.
  EXPECT_LT(at("apply.a"), at("sound.Pause2"));
  EXPECT_LT(at("renderer.ApplyPending"), at("sound.Pause2"));
  EXPECT_LT(at("sound.Pause2"), at("hook.BeforeWorldSwitch"));
  EXPECT_LT(at("hook.BeforeWorldSwitch"), at("script.ResetInstances"));
  // The switch first waits for the frame being rendered (through the
  // kernel's renderer services), then the renderer forgets the world.
  const auto switchWait =
      std::find(log.begin() + at("hook.BeforeWorldSwitch"), log.end(), std::string("renderer.Wait")) - log.begin();
  EXPECT_LT(switchWait, at("renderer.ResetWorldState"));
  EXPECT_LT(at("renderer.ResetWorldState"), at("script.ResetInstances"));
  EXPECT_LT(at("script.ResetInstances"), at("hook.AfterWorldSwitch"));
  // The universe's native side starts again once the scripts were reset.
  EXPECT_LT(at("script.ResetTables"), at("script.StartUniverse"));
  EXPECT_LT(at("script.StartUniverse"), at("hook.AfterWorldSwitch"));
  EXPECT_LT(at("hook.AfterWorldSwitch"), at("hook.FrameLast"));
  // The switch clears both pause kinds and reactivates the objects.
  EXPECT_EQ(world.GetEngineFlags() & (WorldManager::kFlagPause0 | WorldManager::kFlagPause1), 0u);
  EXPECT_EQ(o->mu32_StateFlags & Gao::kStatePaused1, 0u);
  EXPECT_FALSE(world.IsWorldSwitchPending());
}

TEST_F(WorldFrameTest, ObjectPassVisitsEachObjectOnceAfterOwnerAndFathers) {
  wft::AllServices s;
  // Listed child first: the father comes first anyway; a group member
  // listed before its group owner waits for the owner.
  Gao* child = FrameMakeObject(world, "child");
  Gao* father = FrameMakeObject(world, "father");
  ASSERT_TRUE(child->CreateHierarchyLink(father, father));
  Gao* member = FrameMakeObject(world, "member");
  Gao* owner = FrameMakeObject(world, "owner");
  FrameNamedModifier group("group", 0);
  group.mp_Owner = owner;
  member->mp_GroupFather = &group;
  // An object of a later rank comes after every object of rank 0.
  FrameMakeObject(world, "late", 5);

  for (int frame = 0; frame < 2; ++frame) {
    Log().clear();
    world.UpdateObjects();
    std::vector<std::string> applied;
    for (const std::string& e : Log())
      if (e.rfind("apply.", 0) == 0) applied.push_back(e);
    EXPECT_EQ(applied, (std::vector<std::string>{"apply.father", "apply.child", "apply.owner", "apply.member",
                                                 "apply.late"}))
        << "frame " << frame;
  }
  member->mp_GroupFather = nullptr;
}

TEST_F(WorldFrameTest, PauseKindsStopApplicationAndTellSoundAndPhysics) {
  wft::AllServices s;
  Gao* plain = FrameMakeObject(world, "plain");
  Gao* exempt0 = FrameMakeObject(world, "exempt0");
  exempt0->mu32_ControlFlags |= Gao::kCtrlNoPause0;
  struct Case {
    uint32_t kind;
    uint32_t flag, bit;
    const char *pauseLevel, *resumeLevel;
  } cases[] = {{0, WorldManager::kFlagPause0, Gao::kStatePaused0, "sound.Pause0", "sound.Pause1"},
               {1, WorldManager::kFlagPause1, Gao::kStatePaused1, "sound.Pause2", "sound.Pause3"}};
  for (const Case& c : cases) {
    Log().clear();
    world.UnpauseApply(c.kind);  // not paused: nothing
    world.PauseApply(c.kind);
    world.PauseApply(c.kind);  // already paused: nothing
    EXPECT_EQ(Log(), (std::vector<std::string>{c.pauseLevel, std::string("physics.Pause") + c.pauseLevel[11]}));
    EXPECT_TRUE(world.GetEngineFlags() & c.flag);
    EXPECT_TRUE(plain->mu32_StateFlags & c.bit);
    EXPECT_EQ((exempt0->mu32_StateFlags & c.bit) != 0, c.kind == 1) << c.kind;
    // A paused object is not updated; an object added meanwhile is paused.
    Log().clear();
    world.UpdateObjects();
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "apply.plain"), 0);
    Gao* late = FrameMakeObject(world, "late");
    EXPECT_TRUE(late->mu32_StateFlags & c.bit);
    Log().clear();
    world.UnpauseApply(c.kind);
    EXPECT_EQ(Log().front(), c.resumeLevel);
    EXPECT_EQ(plain->mu32_StateFlags & c.bit, 0u);
    EXPECT_EQ(late->mu32_StateFlags & c.bit, 0u);
    late->Destroy(false, false);
  }
}

TEST_F(WorldFrameTest, ScriptLevelPauseActsNowOrAtTheFrameEnd) {
  wft::AllServices s;
  FrameMakeObject(world, "a");
  // The error display's pause {1, 0, 1, 0}: mode 0, not now.
  world.PauseApply(1, 0, 1, 0);
  EXPECT_EQ(world.GetEngineFlags() & WorldManager::kFlagPause0, 0u);
  world.UpdateFrame();
  const auto at = [](const std::string& e) { return std::find(Log().begin(), Log().end(), e) - Log().begin(); };
  EXPECT_LT(at("apply.a"), at("sound.Pause0"));  // the frame's objects still ran
  EXPECT_TRUE(world.GetEngineFlags() & WorldManager::kFlagPause0);
  // A resume request clears a pending pause; mode 2 is mode 1; now acts at
  // once.
  world.PauseApply(1, 2, 1, 0);
  world.UnPauseApply(1, 0, 1, 0);
  EXPECT_EQ(world.GetDeferredPause(), 0);
  EXPECT_EQ(world.GetDeferredUnpause(), 1);
  world.PauseApply(1, 2, 1, 1);
  EXPECT_TRUE(world.GetEngineFlags() & WorldManager::kFlagPause1);
  EXPECT_EQ(world.GetDeferredUnpause(), 0);
  world.UnPauseApply(1, 1, 1, 1);
  world.UnPauseApply(1, 0, 1, 1);
  EXPECT_EQ(world.GetEngineFlags() & (WorldManager::kFlagPause0 | WorldManager::kFlagPause1), 0u);
}

TEST_F(WorldFrameTest, ApplyPassStepsWithCarryAndLimit) {
  struct Case {
    float step;
    std::vector<float> frames;
    std::vector<int> appliesPerFrame;
  } cases[] = {
      // Short frames carry their time until a whole step is reached.
      {0.1f, {0.04f, 0.04f, 0.04f, 0.04f}, {0, 0, 1, 0}},
      // No step: once per frame with the frame time.
      {0.0f, {0.03f, 0.05f}, {1, 1}},
      // A long frame applies at most four times and drops the rest.
      {0.1f, {0.95f, 0.05f}, {4, 0}},
      {0.1f, {0.25f, 0.05f}, {2, 1}},
  };
  FrameNamedModifier fixed("fixed", 0);
  const float savedStep = g_FrameTimer.m_FrameStep;
  for (const Case& c : cases) {
    WorldManagerTestAccess::SetApplyStep(world, c.step);
    WorldManagerTestAccess::SetApplyRemainder(world, 0.0f);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      g_FrameTimer.m_FrameStep = c.frames[f];
      fixed.frameTimes.clear();
      fixed.publishedTimes.clear();
      world.QueueApplyPass(&fixed);
      world.ApplyPass();
      EXPECT_EQ(static_cast<int>(fixed.frameTimes.size()), c.appliesPerFrame[f]) << c.step << " frame " << f;
      const float expected = c.step < 0.0001f ? c.frames[f] : c.step;
      for (float t : fixed.frameTimes) EXPECT_FLOAT_EQ(t, expected);
      // Scripts run by the application's callbacks read the apply step too.
      for (float t : fixed.publishedTimes) EXPECT_FLOAT_EQ(t, expected);
      EXPECT_FLOAT_EQ(g_FrameTimer.m_FrameStep, c.frames[f]);  // restored after the pass
      EXPECT_EQ(world.GetApplyPassList().GetCount(), 0u);
    }
  }
  g_FrameTimer.m_FrameStep = savedStep;
}

// The configuration's step and step limit reach the pass as the engine
// reads its keys.
TEST_F(WorldFrameTest, ApplyPassTakesItsStepAndLimitFromTheConfiguration) {
  struct Case {
    const char* text;
    std::vector<float> frames;
    std::vector<int> appliesPerFrame;
  } cases[] = {
      // The defaults: one application per frame with the frame time.
      {"", {0.04f, 0.95f}, {1, 1}},
      // A step of 0.1 s: short frames carry, a long one stops at the limit.
      {"SCR_ApplyPassDT = 0.1\nSCR_ApplyPassMaxSteps = 2\n", {0.04f, 0.04f, 0.04f, 0.95f}, {0, 0, 1, 2}},
      {"SCR_ApplyPassDT = 0.1\n", {0.95f}, {4}},
  };
  wft::ScopedBinding binding("WorldManagerInterface", &world);
  FrameNamedModifier fixed("fixed", 0);
  const float savedStep = g_FrameTimer.m_FrameStep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CFG_LoadText(c.text, static_cast<uint32_t>(std::strlen(c.text)));
    APP_ReadEngineConfig();
    WorldManagerTestAccess::SetApplyRemainder(world, 0.0f);
    for (size_t f = 0; f < c.frames.size(); ++f) {
      g_FrameTimer.m_FrameStep = c.frames[f];
      fixed.frameTimes.clear();
      world.QueueApplyPass(&fixed);
      world.ApplyPass();
      EXPECT_EQ(static_cast<int>(fixed.frameTimes.size()), c.appliesPerFrame[f]) << "frame " << f;
    }
    CFG_Free(0);
  }
  g_FrameTimer.m_FrameStep = savedStep;
  app::g_EngineConfig = app::EngineConfig{};
}

}  // namespace

// Text lifetimes advance by the frame time once per frame, from the frame's
// hand-over only (threaded or not, also while a video owns the screen); a
// hand-over outside the frame does not count.
TEST_F(WorldFrameTest, TextLinesTickOncePerFrameFromTheHandOver) {
  wft::AllServices s;
  const auto ticks = [] { return std::count(Log().begin(), Log().end(), std::string("text.TickLines")); };
  world.UpdateFrame();
  EXPECT_EQ(ticks(), 1);
  ASSERT_EQ(s.rendererServices.tickedSeconds.size(), 1u);
  EXPECT_EQ(s.rendererServices.tickedSeconds[0], TIM_GetFrameStep());

  s.rendererServices.threaded = 1;
  for (int frame = 0; frame < 3; ++frame) {
    Log().clear();
    world.UpdateFrame();
    // The first threaded frame has nothing to hand over yet.
    EXPECT_EQ(ticks(), frame == 0 ? 0 : 1) << frame;
  }
  s.rendererServices.threaded = 0;
  world.SetVideoOwnsScreen(true);
  Log().clear();
  world.UpdateFrame();
  EXPECT_EQ(ticks(), 1);
  world.SetVideoOwnsScreen(false);

  Log().clear();
  world.HandOverFrame(0, false);
  EXPECT_EQ(ticks(), 0);
}

// The script engine hears of every destroyed object once, while the object
// is whole, whichever way it is destroyed; an object the preloader still
// holds is not destroyed and is not reported.
TEST_F(WorldFrameTest, ScriptsHearOfEachDestroyedObject) {
  wft::AllServices s;
  Gao* now = FrameMakeObject(world, "now");
  Gao* later = FrameMakeObject(world, "later");
  now->Destroy(false, false);
  ASSERT_EQ(s.scripts.destroyed, std::vector<Gao*>{now});
  later->QueueDestroy(1);
  EXPECT_EQ(s.scripts.destroyed.size(), 1u);
  for (int frame = 0; frame < 3 && s.scripts.destroyed.size() < 2; ++frame) world.ProcessDeferredDestroy();
  EXPECT_EQ(s.scripts.destroyed, (std::vector<Gao*>{now, later}));
}

namespace {

// Jobs that note the phase of the frame they ran in: 0 before the point
// the frame must wait at, 1 after it.
struct FrameJobPhases {
  std::atomic<int> objectPass{0}, prepare{0};
  std::atomic<int> objectJobSaw{-1}, prepareJobSaw{-1};
};

void FrameJobNotePhase(JobFrame* frame) {
  auto* phases = reinterpret_cast<std::atomic<int>**>(frame->m_pJob->m_UserWord);
  // Some work before the note, so that a frame that did not wait would
  // usually pass its point first.
  for (int i = 0; i < 200; ++i) win32::SwitchToThread();
  phases[1]->store(phases[0]->load());
}

bool FrameSubmitPhaseJob(std::atomic<int>** phases) {
  JobScheduler* jobs = JobScheduler::GetInstance();
  JobRecord* job = jobs ? jobs->NewJob() : nullptr;
  if (!job) return false;
  job->Init(&FrameJobNotePhase, 0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(phases), 0);
  return jobs->SubmitJob(job, 0);
}

class FrameJobModifier : public Modifier {
 public:
  explicit FrameJobModifier(std::atomic<int>** phases) : phases_(phases) {}
  uint32_t GetCapabilities() override { return kCapApply; }
  void Apply(float /*step*/) override { submitted = FrameSubmitPhaseJob(phases_); }
  std::atomic<int>** phases_;
  bool submitted = false;
};

class FrameJobHooks final : public HookUser {
 public:
  explicit FrameJobHooks(FrameJobPhases* p) : p_(p) {}
  void OnUpdateObjectsEnd() override { p_->objectPass = 1; }
  void OnPrepareNextFrameStart() override { submitted = FrameSubmitPhaseJob(prepareSlots); }
  void OnPrepareNextFrameEnd() override { p_->prepare = 1; }
  FrameJobPhases* p_;
  std::atomic<int>* prepareSlots[2] = {&p_->prepare, &p_->prepareJobSaw};
  bool submitted = false;
};

// A job scheduler made on the test's thread (the main thread of the job
// system) for one test.
class WorldFrameJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    OS_SetProcessorCount(8);
    ASSERT_NE(JobScheduler::Create(), nullptr);
  }
  void TearDown() override {
    JobScheduler::Shutdown();
    OS_SetProcessorCount(savedProcessors_);
  }

 private:
  const uint32_t savedProcessors_ = OS_GetProcessorCount();
};

// The object pass waits for the jobs its modifiers started, and the next
// frame's preparation for the jobs started before it.
TEST_F(WorldFrameJobs, TheObjectPassAndThePreparationWaitForTheirJobs) {
  wft::ScopedClock clock;
  FrameJobPhases phases;
  std::atomic<int>* objectSlots[2] = {&phases.objectPass, &phases.objectJobSaw};
  TarskUserManagerImplementation users;
  FrameJobHooks hooks(&phases);
  users.Register(&hooks, 0xFFFFFFFFu);
  wft::ScopedBinding binding("TarskUserManagerInterface", &users);
  WorldManager world;
  Gao* o = new Gao();
  auto* m = static_cast<FrameJobModifier*>(o->AddModifier(new FrameJobModifier(objectSlots)));
  EXPECT_TRUE(world.AddObject(o));
  world.UpdateFrame();
  EXPECT_TRUE(m->submitted);
  EXPECT_TRUE(hooks.submitted);
  EXPECT_EQ(phases.objectJobSaw.load(), 0);
  EXPECT_EQ(phases.prepareJobSaw.load(), 0);
  FrameDestroyAll(world);
  users.Unregister(&hooks);
}

}  // namespace

namespace {

TEST_F(WorldFrameTest, RenderControlWaitsForTheRendererSideAndWakeUpPointsLastOneFrame) {
  wft::AllServices s;
  Gao* o = FrameMakeObject(world, "a");
  o->mu32_ControlFlags &= ~Gao::kCtrlRenderWanted;
  // Drawing on the calling thread: at once.
  o->ChangeRenderControl(Gao::kCtrlRenderWanted, 0);
  EXPECT_NE(o->mu32_ControlFlags & Gao::kCtrlRenderWanted, 0u);
  // Drawing on its own thread: posted, made at the flush.
  s.rendererServices.threaded = 1;
  const uint32_t before = o->mu32_ControlFlags;
  o->ChangeRenderControl(0x10, Gao::kCtrlRenderWanted);
  EXPECT_EQ(o->mu32_ControlFlags, before);
  world.FlushDeferredCalls();
  EXPECT_EQ(o->mu32_ControlFlags & (Gao::kCtrlRenderWanted | 0x10u), 0x10u);
  // Wake-up points last the frame they were set in.
  s.rendererServices.threaded = 0;
  world.AddViewer(o);
  world.UpdateFrame();
  EXPECT_EQ(world.GetViewerCount(), 0u);
  // A change still pending when the object goes is struck out with it.
  s.rendererServices.threaded = 1;
  o->ChangeRenderControl(Gao::kCtrlRenderWanted, 0);
  FrameDestroyAll(world);
  world.FlushDeferredCalls();
}

}  // namespace
