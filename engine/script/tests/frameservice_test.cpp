// The script engine's part of a world switch, run by the world through its
// scripts frame interface.
#include <gtest/gtest.h>

#include "engine/kernel/tests/servicestubs.h"
#include "script/frameservice.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace {

class FrameServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AIValueTypes_Register());
    world::g_pScriptFrame.Set(&service_);
  }
  void TearDown() override {
    world::g_pScriptFrame.Set(nullptr);
    for (Gao*& actor : ArrayOfActors()) actor = nullptr;
    AIValueTypes_Shutdown();
  }
  struct Actors {
    Gao** p;
    Gao** begin() { return p; }
    Gao** end() { return p + ScriptGlobals::kMainActorCount; }
  };
  static Actors ArrayOfActors() { return {ScriptGlobals::MainActors()}; }
  // Script state a world switch may reset, and a context naming an object.
  void Prepare(Gao* actor) {
    ASSERT_TRUE(ScriptGlobals::SetFlag(42, 1));
    ScriptGlobals::MainActors()[2] = actor;
    AIContext* context = AIContext::Get();
    context->BeginInstance(nullptr);
    context->mp_CurrentObject = context->mp_HomeObject = actor;
  }
  script::FrameService service_;
};

TEST_F(FrameServiceTest, SwitchResetsScriptStateUnlessTheScriptsAreKept) {
  WorldManager world;
  Gao actor;
  for (bool keepScripts : {true, false}) {
    SCOPED_TRACE(keepScripts);
    Prepare(&actor);
    world.SwitchWorld(keepScripts);
    EXPECT_EQ(ScriptGlobals::TestFlag(42), keepScripts);
    EXPECT_EQ(ScriptGlobals::MainActors()[2], keepScripts ? &actor : nullptr);
    // The context never keeps an object of the old world.
    EXPECT_EQ(AIContext::Get()->mp_CurrentObject, nullptr);
    EXPECT_EQ(AIContext::Get()->mp_HomeObject, nullptr);
  }
}

// A destroyed object leaves every main actor slot that held it, whichever
// way the world destroys it; the other slots keep theirs.
TEST_F(FrameServiceTest, DestroyedObjectsLeaveTheMainActorSlots) {
  WorldManager world;
  Gao* now = new Gao;
  Gao* later = new Gao;
  Gao kept;
  ASSERT_TRUE(world.AddObject(now));
  ASSERT_TRUE(world.AddObject(later));
  Gao** actors = ScriptGlobals::MainActors();
  actors[0] = now;
  actors[1] = &kept;
  actors[2] = later;
  actors[3] = now;
  now->Destroy(false, false);
  EXPECT_EQ(actors[0], nullptr);
  EXPECT_EQ(actors[1], &kept);
  EXPECT_EQ(actors[2], later);
  EXPECT_EQ(actors[3], nullptr);
  // Queued destruction: the slot stays until the object really goes.
  later->QueueDestroy(1);
  EXPECT_EQ(actors[2], later);
  for (int frame = 0; frame < 3 && actors[2] != nullptr; ++frame) world.ProcessDeferredDestroy();
  EXPECT_EQ(actors[2], nullptr);
  EXPECT_EQ(actors[1], &kept);
  // Without the service bound the world destroys objects all the same.
  world::g_pScriptFrame.Set(nullptr);
  Gao* unheard = new Gao;
  ASSERT_TRUE(world.AddObject(unheard));
  actors[0] = unheard;
  unheard->Destroy(false, false);
  EXPECT_EQ(actors[0], unheard);  // nobody told the script engine
  actors[0] = nullptr;
}

// The model pass steps the universe through whatever is bound as the
// script services, and skips the step while nothing is.
class CountingScriptServices final : public ksvc::Registered<CountingScriptServices, ksvc::ScriptStub> {
 public:
  static constexpr const char* kImplementationName = "frameservicetest::Services";
  void StepUniverse(float step) override {
    ++mi32_Steps;
    mf_LastStep = step;
  }
  int32_t mi32_Steps = 0;
  float mf_LastStep = 0.0f;
};

TEST(FrameServiceModelPass, StepsTheUniverseThroughTheBoundServices) {
  script::FrameService service;
  service.ModelPass(0.25f);  // nothing bound: skipped
  ksvc::ScopedService<CountingScriptServices> services("script::ServicesInterface");
  ASSERT_NE(services.Get(), nullptr);
  service.ModelPass(0.25f);
  service.ModelPass(0.5f);
  EXPECT_EQ(services.Get()->mi32_Steps, 2);
  EXPECT_EQ(services.Get()->mf_LastStep, 0.5f) << "the frame's step is handed on";
}

}  // namespace
