// Loading world groups: the synchronous start-up load, the loading thread
// with its hand-over stages and loading states, cancel, the world cache,
// failed loads, and the sleep of objects outside every applied sector.
#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "kernel/facades/worldfacades.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/boot/bootenvironment.h"
#include "storage/boot/bootsequence.h"
#include "environmenttestsupport.h"
#include "testsupport/vazizir/demotext.h"
#include "world/mdflibrary.h"
#include "worldloadingtestsupport.h"

namespace {

class WorldLoading : public wlt::LoadingFixture {
 protected:
  // The objects of the manager's object list by key.
  std::vector<uint32_t> ListedKeys() const {
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < manager->GetObjectList().GetCount(); ++i)
      keys.push_back(manager->GetObjectList()[i]->m_Key);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // A group of one world with one object (its modifier has id 0) and two
  // world modifiers of the test kind with the ids given.
  wlt::GroupKeys AddGroupWithWorldModifiers(uint16_t firstId, uint16_t secondId) {
    vazizirtest::WorldSpec shape;
    shape.m_ModifierListKey = 0x10500;
    files.Add(0x10500, vazizirtest::WriteModifierList({{0x10501, wlt::kTestKind}, {0x10502, wlt::kTestKind}}));
    files.Add(0x10501, wlt::ModifierBytes(firstId));
    files.Add(0x10502, wlt::ModifierBytes(secondId));
    return wlt::AddGroup(files, 0x10000, 1, shape);
  }
};

TEST_F(WorldLoading, ASynchronousLoadReadsTheGroupAndTakesItOverAtOnce) {
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x10000, 3);
  ASSERT_EQ(manager->LoadGroup(g.group, false, big::InvalidKey), 1u);
  EXPECT_EQ(manager->GetLoadingState(), 0);
  ASSERT_EQ(manager->GetLoadedWorldCount(), 1u);
  World* w = manager->GetCurrentWorld();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->m_Key, g.world);
  EXPECT_TRUE(w->mb_Resolved);
  EXPECT_EQ(ListedKeys(), g.objects);
  // Each object has its modifier, and the world is known to the preloader.
  EXPECT_EQ(w->GetObjectAt(2)->GetModifierCount(), 1u);
  EXPECT_EQ(loa::g_pInterface->GetObject(g.world), w);
  // A second group replaces the first; the first's objects are gone.
  const wlt::GroupKeys h = wlt::AddGroup(files, 0x20000, 2);
  ASSERT_EQ(manager->LoadGroup(h.group, false, big::InvalidKey), 1u);
  ASSERT_EQ(manager->GetLoadedWorldCount(), 1u);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, h.world);
  EXPECT_EQ(ListedKeys(), h.objects);
  EXPECT_EQ(loa::g_pInterface->GetObject(g.world), nullptr);
  EXPECT_EQ(loa::g_pInterface->GetObject(g.objects[0]), nullptr);
}

TEST_F(WorldLoading, ADamagedGroupWorldOrObjectFailsTheLoadAndLeavesTheRunningWorld) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 2);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  World* before = manager->GetCurrentWorld();
  const std::vector<uint32_t> listed = ListedKeys();

  struct Case {
    const char* what;
    uint32_t base;
  };
  const Case cases[] = {{"missing group", 0x30000}, {"truncated group", 0x40000}, {"group naming an object", 0x50000},
                        {"truncated world", 0x60000}, {"sector count beyond the payload", 0x70000},
                        {"truncated object", 0x80000}, {"world naming a world as object", 0x90000}};
  for (const Case& c : cases) {
    const wlt::GroupKeys k = wlt::AddGroup(files, c.base, 3);
    std::vector<uint8_t> bytes;
    switch (c.base) {
      case 0x30000: files.Add(k.group, {}); break;
      case 0x40000:
        bytes = vazizirtest::WriteGroup({{k.world, 0, 0, true, {1, 2, 3}}});
        bytes.resize(bytes.size() - 14);
        files.Add(k.group, bytes);
        break;
      case 0x50000: files.Add(k.group, vazizirtest::WriteGroup({{k.objects[0], vazizirtest::kGroupRefGroup, 0, false, {}}})); break;
      case 0x60000:
        bytes = vazizirtest::WriteWorld({});
        bytes.resize(200);
        files.Add(k.world, bytes);
        break;
      case 0x70000: {
        vazizirtest::WorldSpec spec;
        spec.m_Objects = k.objects;
        vazizirtest::SectorSpec s;
        spec.m_Sectors = {s};
        bytes = vazizirtest::WriteWorld(spec);
        // The sector count follows the settings payload: find the one
        // sector's count word (1) right before its index 1 and label.
        for (size_t i = 32; i + 6 < bytes.size(); ++i)
          if (bytes[i] == 1 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0 && bytes[i + 4] == 1 &&
              bytes[i + 5] == 0 && bytes[i + 6] == 's') {
            bytes[i + 2] = 0x10;
            break;
          }
        files.Add(k.world, bytes);
        break;
      }
      case 0x80000:
        bytes = vazizirtest::WriteObject({});
        bytes.resize(60);
        files.Add(k.objects[1], bytes);
        break;
      case 0x90000: {
        vazizirtest::WorldSpec spec;
        spec.m_Objects = {k.objects[0], running.world};
        files.Add(k.world, vazizirtest::WriteWorld(spec));
        break;
      }
    }
    wlt::Logged().clear();
    EXPECT_EQ(manager->LoadGroup(k.group, false, big::InvalidKey), 0u) << c.what;
    EXPECT_FALSE(wlt::Logged().empty()) << c.what;
    EXPECT_EQ(manager->GetCurrentWorld(), before) << c.what;
    EXPECT_EQ(manager->GetLoadedWorldCount(), 1u) << c.what;
    EXPECT_EQ(ListedKeys(), listed) << c.what;
    EXPECT_EQ(loa::g_pInterface->GetObject(k.world), nullptr) << c.what;
    EXPECT_EQ(loa::g_pInterface->GetObject(k.objects[0]), nullptr) << c.what;
    EXPECT_EQ(manager->GetLoadingState(), 0) << c.what;
  }
  // The running group still loads again as a whole.
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(WorldLoading, TheLoadingThreadReadsWhileFramesRunAndTheStagesHandOverWithinTheirBudget) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 1);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  World* old = manager->GetCurrentWorld();
  wlt::ReadKind::Inits() = 0;  // the running world's own start
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x20000, 12);
  // Entering an object in the lists costs 2 ms of the clock: at most
  // three fit in a 5 ms stage.
  wlt::ReadKind::CapabilityCost() = 0.002;
  ASSERT_EQ(manager->LoadGroup(g.group, true, big::InvalidKey), 1u);
  // A second request while the first runs is refused.
  EXPECT_EQ(manager->LoadGroup(running.group, true, big::InvalidKey), 0u);
  EXPECT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 0u);
  // Read, then held at the take-over until the game allows it.
  ASSERT_TRUE(RunFramesUntilState(2));
  for (int i = 0; i < 5; ++i) manager->UpdateFrame();
  EXPECT_EQ(manager->GetLoadingState(), 2);
  EXPECT_EQ(manager->GetCurrentWorld(), old);
  manager->AllowTakeOver();
  // The world objects enter the lists over several frames, at least one
  // and at most three per frame.
  std::vector<uint32_t> perFrame;
  uint32_t listed = manager->GetObjectList().GetCount();
  while (manager->GetLoadingState() != 0 && perFrame.size() < 100) {
    manager->UpdateFrame();
    const uint32_t now = manager->GetObjectList().GetCount();
    if (manager->GetLoadingState() == 3 && now != listed) perFrame.push_back(now - listed);
    listed = now;
  }
  EXPECT_EQ(manager->GetLoadingState(), 0);
  ASSERT_GE(perFrame.size(), 4u);
  for (uint32_t n : perFrame) EXPECT_LE(n, 3u);
  EXPECT_EQ(ListedKeys(), g.objects);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, g.world);
  EXPECT_EQ(manager->GetLoadedWorldCount(), 1u);
  // Every new object's modifiers were initialised; none stays marked.
  EXPECT_EQ(wlt::ReadKind::Inits(), 12);
  for (uint32_t i = 0; i < manager->GetObjectList().GetCount(); ++i)
    EXPECT_FALSE(manager->GetObjectList()[i]->mu32_ControlFlags & Gao::kCtrlMarked);
  // The thread waits for the next request: a third load works too.
  wlt::ReadKind::CapabilityCost() = 0.0;
  ASSERT_EQ(manager->LoadGroup(running.group, true, big::InvalidKey), 1u);
  manager->AllowTakeOver();
  RunFramesUntilState(0);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, running.world);
}

// Renderer services that record where and when the texture update runs;
// the render settings of the worlds read go to the renderer's own code.
class LoadingTextureServices final : public wft::Recording<ksvc::RendererStub> {
 public:
  void UpdateTextures() override {
    threads.push_back(std::this_thread::get_id());
    states.push_back(manager ? manager->GetLoadingState() : -1);
    if (probe != big::InvalidKey) probeSizes.push_back(big::g_pInterface ? big::g_pInterface->GetFileSize(&probe) : 0);
  }
  RenderSettings* CreateRenderSettings() override { return settings->CreateRenderSettings(); }
  bool LoadRenderSettings(RenderSettings* s, StreamReader& reader, uint32_t* version) override {
    return settings->LoadRenderSettings(s, reader, version);
  }
  void ReleaseRenderSettings(RenderSettings* s) override { settings->ReleaseRenderSettings(s); }

  wft::MadeByName<renderer::ServicesInterface> settings{"renderer::Services"};
  WorldManager* manager = nullptr;
  std::vector<std::thread::id> threads;
  std::vector<int32_t> states;
  // A key whose size each update records: what the registry could read.
  big::Key probe = big::InvalidKey;
  std::vector<uint32_t> probeSizes;
};

TEST_F(WorldLoading, TheTexturesOfALoadAreUploadedOnTheMainThreadAtTheTakeOver) {
  LoadingTextureServices textures;
  textures.manager = manager.get();
  wft::ScopedBinding binding{"renderer::ServicesInterface", &textures};
  const std::thread::id main = std::this_thread::get_id();
  // A synchronous load updates them on the calling thread, once.
  const wlt::GroupKeys first = wlt::AddGroup(files, 0x10000, 1);
  ASSERT_EQ(manager->LoadGroup(first.group, false, big::InvalidKey), 1u);
  ASSERT_EQ(textures.threads.size(), 1u);
  EXPECT_EQ(textures.threads[0], main);
  EXPECT_FALSE(manager->IsTextureUpdatePending());
  // The loading thread reads and leaves the update to the take-over.
  const wlt::GroupKeys second = wlt::AddGroup(files, 0x20000, 2);
  ASSERT_EQ(manager->LoadGroup(second.group, true, big::InvalidKey), 1u);
  ASSERT_TRUE(RunFramesUntilState(2));
  for (int i = 0; i < 3; ++i) manager->UpdateFrame();
  EXPECT_EQ(textures.threads.size(), 1u) << "nothing uploads before the take-over";
  EXPECT_TRUE(manager->IsTextureUpdatePending());
  manager->AllowTakeOver();
  ASSERT_TRUE(RunFramesUntilState(0));
  ASSERT_EQ(textures.threads.size(), 2u);
  EXPECT_EQ(textures.threads[1], main);
  EXPECT_EQ(textures.states[1], 2) << "run by the take-over stage";
  EXPECT_FALSE(manager->IsTextureUpdatePending());
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, second.world);
}

TEST_F(WorldLoading, APauseOfKindOneHoldsTheLoadInItsLastStage) {
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x20000, 2);
  manager->PauseApply(1u);
  ASSERT_EQ(manager->LoadGroup(g.group, true, big::InvalidKey), 1u);
  manager->AllowTakeOver();
  ASSERT_TRUE(RunFramesUntilState(4));
  for (int i = 0; i < 5; ++i) manager->UpdateFrame();
  EXPECT_EQ(manager->GetLoadingState(), 4);
  manager->UnpauseApply(1u);
  manager->UpdateFrame();
  EXPECT_EQ(manager->GetLoadingState(), 0);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, g.world);
}

TEST_F(WorldLoading, CancelAtTheTakeOverDiscardsWhatWasReadAndKeepsTheRunningWorld) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 2);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  World* old = manager->GetCurrentWorld();
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x20000, 3);
  ASSERT_EQ(manager->LoadGroup(g.group, true, big::InvalidKey), 1u);
  ASSERT_TRUE(RunFramesUntilState(2));
  manager->CancelPreload();
  manager->UpdateFrame();  // the same frame's stage discards the read
  EXPECT_EQ(manager->GetLoadingState(), 0);
  EXPECT_EQ(manager->GetCurrentWorld(), old);
  EXPECT_EQ(ListedKeys(), running.objects);
  EXPECT_EQ(loa::g_pInterface->GetObject(g.world), nullptr);
  // A forced cancel while the thread reads returns only when idle.
  ASSERT_EQ(manager->LoadGroup(g.group, true, big::InvalidKey), 1u);
  manager->ForceCancelPreload();
  EXPECT_EQ(manager->GetLoadingState(), 0);
  EXPECT_EQ(manager->GetCurrentWorld(), old);
}

// The loading facade's world load ends the load that runs (what it read is
// dropped) and starts its own, keeping its mode and clearing the request
// mark.
TEST_F(WorldLoading, TheLoadingFacadeStopsTheRunningLoadAndStartsItsOwn) {
  wft::ScopedBinding binding("WorldManagerInterface", manager.get());
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 2);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  World* old = manager->GetCurrentWorld();
  const wlt::GroupKeys first = wlt::AddGroup(files, 0x20000, 3);
  const wlt::GroupKeys second = wlt::AddGroup(files, 0x30000, 2);
  ASSERT_EQ(manager->LoadGroup(first.group, true, big::InvalidKey), 1u);
  ASSERT_TRUE(RunFramesUntilState(2));  // read, held at the take-over
  loading::wogLoader facade;
  facade.MarkLoadRequested();
  EXPECT_EQ(manager->GetLoadRequestMark(), 1u);
  ASSERT_EQ(facade.LoadWorld(second.group, 2), 1u);
  EXPECT_EQ(manager->GetLoadMode(), 2);
  EXPECT_EQ(manager->GetLoadRequestMark(), 0u);
  EXPECT_EQ(manager->GetCurrentWorld(), old);
  EXPECT_EQ(loa::g_pInterface->GetObject(first.world), nullptr);
  EXPECT_NE(facade.GetLoadingState(), 0);
  manager->AllowTakeOver();
  RunFramesUntilIdle();
  EXPECT_EQ(manager->GetLoadingState(), 0);
  ASSERT_NE(manager->GetCurrentWorld(), nullptr);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, second.world);
  EXPECT_EQ(ListedKeys(), second.objects);
  // Without a load running, the facade's load simply starts.
  ASSERT_EQ(facade.LoadWorld(running.group, 0), 1u);
  EXPECT_EQ(manager->GetLoadMode(), 0);
  manager->AllowTakeOver();
  RunFramesUntilIdle();
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, running.world);
}

TEST_F(WorldLoading, AnAsynchronousLoadOfADamagedGroupEndsWithTheRunningWorldKept) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 2);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  World* old = manager->GetCurrentWorld();
  const wlt::GroupKeys bad = wlt::AddGroup(files, 0x20000, 2);
  std::vector<uint8_t> object = vazizirtest::WriteObject({});
  object.resize(70);
  files.Add(bad.objects[1], object);
  ASSERT_EQ(manager->LoadGroup(bad.group, true, big::InvalidKey), 1u);
  // The load ends by itself, without take-over permission.
  ASSERT_TRUE(RunFramesUntilState(0));
  EXPECT_EQ(manager->GetCurrentWorld(), old);
  EXPECT_EQ(ListedKeys(), running.objects);
  EXPECT_TRUE(log.Mentions("failed to load"));
  EXPECT_EQ(loa::g_pInterface->GetObject(bad.world), nullptr);
}

TEST_F(WorldLoading, TheBootSequenceHoldsTheTakeOverUntilItAllowsLoading) {
  bootEnvironment::Implementation boot;
  wft::ScopedBinding binding("bootEnvironment::Interface", &boot);
  // A sequence that is not started: its steps advance only when a test
  // runs its passes.
  auto* sequence = new bootEnvironment::BootSequence();
  boot.AdoptSequence(sequence);
  EXPECT_FALSE(boot.AllowsLoading());
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x20000, 2);
  ASSERT_EQ(manager->LoadGroup(g.group, true, big::InvalidKey), 1u);
  manager->AllowTakeOver();
  for (int i = 0; i < 2000 && manager->GetLoadingCallback() != &WorldManager::StageTakeOver; ++i) manager->UpdateFrame();
  for (int i = 0; i < 5; ++i) manager->UpdateFrame();
  EXPECT_EQ(manager->GetLoadingState(), 1);  // loading is not allowed yet
  EXPECT_EQ(manager->GetCurrentWorld(), nullptr);
  // Without a renderer the sequence has nothing to show: every pass ends
  // a step, and the end step allows loading.
  for (int i = 0; i < 200 && sequence->RunPass() != 0; ++i) wft::AdvanceClock(0.5);
  EXPECT_TRUE(boot.AllowsLoading());
  ASSERT_TRUE(RunFramesUntilState(0));
  ASSERT_NE(manager->GetCurrentWorld(), nullptr);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, g.world);
  boot.EndBootSequence();
}

// The sound engine's refresh after each load.
struct LoadingRefreshSounds final : ksvc::Registered<LoadingRefreshSounds, ksvc::SoundStub> {
  static constexpr const char* kImplementationName = "worldtest::LoadingRefreshSounds";
  void RefreshDescriptors() override { ++refreshes; }
  void PrepareStreamDescriptors() override { ++prepares; }
  int refreshes = 0, prepares = 0;
};

TEST_F(WorldLoading, CachedGroupsKeepTheirWorldsAndAreReusedWhenLoadedAgain) {
  LoadingRefreshSounds sounds;
  wft::ScopedBinding soundBinding("sound::ServicesInterface", &sounds);
  const wlt::GroupKeys a = wlt::AddGroup(files, 0x10000, 2);
  const wlt::GroupKeys b = wlt::AddGroup(files, 0x20000, 1);
  ASSERT_EQ(manager->LoadGroup(a.group, false, big::InvalidKey), 1u);
  EXPECT_EQ(sounds.refreshes, 1);
  World* first = manager->GetCurrentWorld();
  const big::Key cached = a.group;
  EXPECT_TRUE(manager->CacheGroups(&cached, 1));
  EXPECT_FALSE(manager->CacheGroups(&cached, 1));  // once
  // The cache group loader is built by the loading pass.
  ASSERT_EQ(manager->LoadGroup(b.group, true, big::InvalidKey), 1u);
  manager->AllowTakeOver();
  ASSERT_TRUE(RunFramesUntilState(0));
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, b.world);
  EXPECT_EQ(sounds.refreshes, 2);  // once more on the loading thread
  ASSERT_EQ(manager->GetCachedWorldCount(), 1u);  // kept, reset, not destroyed
  EXPECT_EQ(ListedKeys(), b.objects);             // its objects left the lists
  EXPECT_EQ(loa::g_pInterface->GetObject(a.world), first);
  EXPECT_TRUE(first->mu32_Flags & World::kFlagReset);
  // Loaded again, the cached world comes back without being read: the
  // same world, its objects in the lists again.
  ASSERT_EQ(manager->LoadGroup(a.group, false, big::InvalidKey), 1u);
  EXPECT_EQ(manager->GetCurrentWorld(), first);
  EXPECT_EQ(manager->GetCachedWorldCount(), 0u);
  EXPECT_EQ(ListedKeys(), a.objects);
  EXPECT_EQ(sounds.refreshes, 3);
  EXPECT_EQ(sounds.prepares, 0);  // only reloads in place prepare streams
  manager->UncacheGroups(&cached, 1);
  EXPECT_TRUE(manager->GetCacheKeys().empty());
}

TEST_F(WorldLoading, TheObjectPassAppliesTheWorldModifiers) {
  const wlt::GroupKeys g = AddGroupWithWorldModifiers(1, 2);
  ASSERT_EQ(manager->LoadGroup(g.group, false, big::InvalidKey), 1u);
  World* w = manager->GetCurrentWorld();
  ASSERT_EQ(w->GetModifierCount(), 2u);
  manager->UpdateFrame();
  manager->UpdateFrame();
  for (uint32_t i = 0; i < 2; ++i) {
    auto* m = static_cast<wlt::ReadKind*>(w->GetModifierAt(i));
    EXPECT_EQ(m->applies, 2) << i;
    EXPECT_EQ(m->mp_Owner, w);
    EXPECT_TRUE(m->mu32_Flags & Modifier::kWorldModifier);
  }
  // Encoded references with bit 16 name the current world's modifiers,
  // even beside a current object that has one of the same kind.
  Gao* object = w->GetObjectAt(0);
  ASSERT_NE(object->GetModifier(wlt::kTestKind, 0), nullptr);
  const uint32_t kindBits = wlt::kTestKind << 17;
  struct Case {
    uint32_t word;
    Modifier* expected;
  };
  const Case cases[] = {
      {kindBits | 0x10000u | 1u, w->GetModifierAt(0)},
      {kindBits | 0x10000u | (1u << 1) | 1u, w->GetModifierAt(1)},
      {kindBits | 0x10000u | (2u << 1) | 1u, nullptr},
      {kindBits | 1u, object->GetModifier(wlt::kTestKind, 0)},
      {(7u << 17) | 0x10000u | 1u, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(mdf::ResolveArgument(c.word, object), c.expected) << std::hex << c.word;
}

TEST_F(WorldLoading, AWorldSwitchStartsWorldModifiersAfreshBeforeObjectModifiers) {
  const wlt::GroupKeys g = AddGroupWithWorldModifiers(11, 12);
  ASSERT_EQ(manager->LoadGroup(g.group, false, big::InvalidKey), 1u);
  // Every world modifier is reinitialised before any is initialised, and
  // the objects' modifiers come last.
  const std::vector<std::string> once = {"reinit 11", "reinit 12", "init 11", "init 12", "init 0"};
  const std::vector<std::string>& starts = wlt::ReadKind::Starts();
  ASSERT_GE(starts.size(), once.size());
  EXPECT_EQ(std::vector<std::string>(starts.end() - 5, starts.end()), once);
  // A world switch asked for during a frame starts them again, once.
  wlt::ReadKind::Starts().clear();
  manager->UpdateFrame();
  EXPECT_TRUE(wlt::ReadKind::Starts().empty());
  manager->RequestWorldSwitch();
  manager->UpdateFrame();
  // (The object's own reinitialisation by its activation is not counted.)
  std::vector<std::string> again = wlt::ReadKind::Starts();
  again.erase(std::remove(again.begin(), again.end(), "reinit 0"), again.end());
  EXPECT_EQ(again, once);
}

// While the camera tracker holds the world paused, the environment's
// tracking switch is on and a load makes its last world current even when
// the running world stays loaded.
TEST_F(WorldLoading, WhileTheTrackerHoldsTheWorldALoadMakesItsLastWorldCurrent) {
  const wlt::GroupKeys running = wlt::AddGroup(files, 0x10000, 1);
  ASSERT_EQ(manager->LoadGroup(running.group, false, big::InvalidKey), 1u);
  envtest::ScopedEnvironment scope;
  ASSERT_TRUE(manager->CreateEnvironmentSettings());
  // The environment's records go back to the service before it is unbound.
  struct EnvironmentRelease {
    WorldManager* world;
    ~EnvironmentRelease() { world->DestroyEnvironmentSettings(); }
  } release{manager.get()};
  EnvironmentManager* environment = manager->GetEnvironment();
  ASSERT_NE(environment, nullptr);
  wft::Tracker tracker;
  wft::ScopedBinding binding("CameraTracker::Interface", &tracker);

  // The running group loaded again together with another: the running
  // world stays current.
  const wlt::GroupKeys extra = wlt::AddGroup(files, 0x20000, 1);
  const big::Key withExtra[] = {running.group, extra.group};
  ASSERT_EQ(manager->LoadDynamicGroup(withExtra, 2, false, false, big::InvalidKey), 1u);
  ASSERT_NE(LoadedWorld(extra.world), nullptr);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, running.world);

  tracker.pauseEdge = 1;
  manager->UpdateFrame();
  EXPECT_TRUE(environment->IsTracking());
  const wlt::GroupKeys tracked = wlt::AddGroup(files, 0x30000, 1);
  const big::Key withTracked[] = {running.group, tracked.group};
  ASSERT_EQ(manager->LoadDynamicGroup(withTracked, 2, false, false, big::InvalidKey), 1u);
  ASSERT_NE(LoadedWorld(running.world), nullptr);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, tracked.world);

  tracker.resumeEdge = 1;
  manager->UpdateFrame();
  EXPECT_FALSE(environment->IsTracking());
}

TEST_F(WorldLoading, ThePreloadQueueKeepsPriorityOrder) {
  manager->QueuePreload(1, 5);
  manager->QueuePreload(2, 0);
  manager->QueuePreload(3, 5);
  manager->QueuePreload(4, 2);
  manager->QueuePreload(3, 1);  // a lower priority moves it
  manager->QueuePreload(2, 7);  // a higher one leaves it
  std::vector<big::Key> order;
  for (uint32_t i = 0; i < manager->GetQueuedKeyCount(); ++i) order.push_back(manager->GetQueuedKey(i));
  EXPECT_EQ(order, (std::vector<big::Key>{2, 3, 4, 1}));
  manager->ResetPreloadQueue();
  EXPECT_EQ(manager->GetQueuedKeyCount(), 0u);
}

TEST_F(WorldLoading, APrioritisedSubGroupIsPreloadedIntoTheCacheWhileTheGameRuns) {
  // Group 0x1000: world 0x1001 now, sub-group 0x2000 (priority 3) later;
  // the sub-group holds world 0x2001.
  vazizirtest::WorldSpec empty;
  files.Add(0x1001, vazizirtest::WriteWorld(empty));
  files.Add(0x2001, vazizirtest::WriteWorld(empty));
  files.Add(0x2000, vazizirtest::WriteGroup({{0x2001, vazizirtest::kGroupRefWorld, 0, false, {}}}));
  files.Add(0x1000, vazizirtest::WriteGroup({{0x1001, vazizirtest::kGroupRefWorld, 0, false, {}},
                                             {0x2000, vazizirtest::kGroupRefGroup | (3u << 2), 0, false, {}}}));
  ASSERT_EQ(manager->LoadGroup(0x1000, true, big::InvalidKey), 1u);
  manager->AllowTakeOver();
  ASSERT_TRUE(RunFramesUntilState(0));
  ASSERT_EQ(manager->GetLoadedWorldCount(), 1u);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, 0x1001u);
  EXPECT_EQ(loa::g_pInterface->GetObject(0x2001), nullptr);  // not yet
  EXPECT_EQ(manager->GetQueuedKeyCount(), 3u);
  // Idle frames walk the queue: the sub-group is read as a reload (no
  // take-over permission needed) into the cache, then re-resolved in
  // place, and the queue empties.
  for (int i = 0; i < 200000 && (manager->GetQueuedKeyCount() != 0 || manager->GetLoadingState() != 0); ++i)
    manager->UpdateFrame();
  EXPECT_EQ(manager->GetQueuedKeyCount(), 0u);
  EXPECT_EQ(manager->GetLoadingState(), 0);
  ASSERT_EQ(manager->GetCachedWorldCount(), 1u);
  World* cached = static_cast<World*>(loa::g_pInterface->GetObject(0x2001));
  ASSERT_NE(cached, nullptr);
  EXPECT_TRUE(cached->mb_Resolved);
  // The running group was not touched.
  ASSERT_EQ(manager->GetLoadedWorldCount(), 1u);
  EXPECT_EQ(manager->GetCurrentWorld()->m_Key, 0x1001u);
  // Loading the sub-group now takes the cached world without reading it.
  ASSERT_EQ(manager->LoadGroup(0x2000, false, big::InvalidKey), 1u);
  EXPECT_EQ(manager->GetCurrentWorld(), cached);
}

TEST_F(WorldLoading, SectorsPutObjectsToSleepAndWakeThem) {
  vazizirtest::WorldSpec shape;
  vazizirtest::SectorSpec one, two, three;
  one.m_Index = 1;
  one.m_Links = {3};
  two.m_Index = 2;
  three.m_Index = 3;
  shape.m_Sectors = {one, two, three};
  const wlt::GroupKeys g = wlt::AddGroup(files, 0x10000, 0, shape);
  // Objects in sector 1, in sector 2, and outside every sector.
  std::vector<uint32_t> keys = {0x10100, 0x10101, 0x10102};
  const uint16_t sectors[3] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    vazizirtest::ObjectSpec o;
    o.m_ControlFlags = 0x400;
    o.m_Sectors[0] = sectors[i];
    files.Add(keys[i], vazizirtest::WriteObject(o));
  }
  shape.m_Objects = keys;
  files.Add(g.world, vazizirtest::WriteWorld(shape));
  ASSERT_EQ(manager->LoadGroup(g.group, false, big::InvalidKey), 1u);
  World* w = manager->GetCurrentWorld();
  ASSERT_NE(w, nullptr);
  Gao* inOne = w->GetObjectAt(0);
  Gao* inTwo = w->GetObjectAt(1);
  Gao* outside = w->GetObjectAt(2);
  // Activation cleared the stored sectors; the visibility manager's
  // registration would set them again from the sector volumes.
  for (int i = 0; i < 3; ++i) {
    w->GetObjectAt(static_cast<uint32_t>(i))->mau16_Sectors[0] = sectors[i];
    w->GetObjectAt(static_cast<uint32_t>(i))->mu8_SectorCount = 1;
  }
  // Nothing applied: the objects in sectors sleep, the other never does.
  EXPECT_FALSE(manager->RefreshObjectActivation(inOne));
  EXPECT_TRUE(inOne->IsAsleep());
  // Awake objects answer whether they are applied.
  EXPECT_EQ(manager->RefreshObjectActivation(outside), outside->IsApplied());
  EXPECT_FALSE(outside->IsAsleep());
  // The player stands in sector 1: it and its linked sector 3 are applied.
  uint32_t applied[4] = {};
  const uint32_t found[] = {1};
  uint32_t count = manager->UpdateActiveSectors(found, 1, applied, 4, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(inOne->IsAsleep());  // woken by the sector refresh
  EXPECT_EQ(w->GetSector(3)->mi32_ApplyCounter, 1);
  EXPECT_FALSE(manager->RefreshObjectActivation(inTwo));
  EXPECT_TRUE(inTwo->IsAsleep());
  // The same sectors again change no counter.
  count = manager->UpdateActiveSectors(found, 1, applied, 4, count);
  EXPECT_EQ(w->GetSector(1)->mi32_ApplyCounter, 1);
  // Moving to sector 2 puts sector 1's object to sleep and wakes the other.
  const uint32_t moved[] = {2};
  count = manager->UpdateActiveSectors(moved, 1, applied, 4, count);
  EXPECT_TRUE(inOne->IsAsleep());
  EXPECT_FALSE(inTwo->IsAsleep());
  EXPECT_EQ(w->GetSector(1)->mi32_ApplyCounter, 0);
  EXPECT_EQ(w->GetSector(3)->mi32_ApplyCounter, 0);
  // Sector 256 raises every counter; with "nosectoapply" nobody sleeps.
  manager->SectorAddApply(256, 1);
  EXPECT_EQ(w->GetSector(1)->mi32_ApplyCounter, 1);
  manager->SectorAddApply(256, -1);
  EXPECT_EQ(w->GetSector(1)->mi32_ApplyCounter, 0);
  // Lowering every sector again leaves the counters at 0 where they are.
  manager->SectorAddApply(256, -1);
  for (uint32_t s : {1u, 2u, 3u}) EXPECT_GE(w->GetSector(s)->mi32_ApplyCounter, 0) << s;
  EXPECT_EQ(w->GetSector(1)->mi32_ApplyCounter, 0);
  manager->SetSectorFlags(0, 1);
  manager->RefreshObjectActivation(inOne);
  EXPECT_FALSE(inOne->IsAsleep());
  manager->SetSectorFlags(0, 0);
}

// The demo data, read both ways: the world's VazIzir holds the pixel data
// of a texture of the world, which the texture update must be able to read
// (the VazIzir is mounted only while the world is read, so the update
// mounts it again) and which is let go again after.
TEST_F(WorldLoading, TheDemoDataLoadsThroughTheDataFolderFileSystem) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("tarsk_demo_" + std::to_string(std::random_device()()));
  constexpr big::Key kWorldTexture = 0x0D0F0E00, kWorldPixels = 0x0D0F0E01;
  vazizirtest::DemoExtras extras;
  extras.m_World = vazizirtest::DemoPlainTextureFiles(kWorldTexture, kWorldPixels, 4, 4, 0xFF808080u, "world");
  vazizirtest::DemoData demo;
  ASSERT_TRUE(vazizirtest::WriteDemoData(base.string(), &demo, extras));
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "through the loading thread" : "synchronous");
    big::ImplementationLinFSZ fs;
    fs.SetBasePath(base.string().c_str());
    ASSERT_TRUE(fs.Open("Data"));
    big::Interface* previous = big::g_pInterface;
    big::g_pInterface = &fs;
    LoadingTextureServices textures;
    textures.probe = kWorldPixels;
    wft::ScopedBinding binding{"renderer::ServicesInterface", &textures};
    big::Key root = 0;
    EXPECT_EQ(*fs.GetRootKey(&root), demo.m_ConfigKey);
    EXPECT_EQ(fs.GetFileSize(&kWorldPixels), 0u) << "the world's VazIzir is not mounted before its load";
    uint32_t ok = manager->LoadGroup(demo.m_GroupKey, thread, big::InvalidKey);
    if (thread && ok) {
      manager->AllowTakeOver();
      ok = RunFramesUntilState(0) ? 1u : 0u;
    }
    EXPECT_EQ(ok, 1u);
    if (ok) {
      World* w = manager->GetCurrentWorld();
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->m_Key, demo.m_WorldKey);
      ASSERT_EQ(w->GetObjectCount(), demo.m_ObjectKeys.size());
      EXPECT_EQ(w->GetObjectAt(1)->GetInitFather(), w->GetObjectAt(0));
      EXPECT_TRUE(w->GetSector(2)->Exists());
    }
    ASSERT_EQ(textures.probeSizes.size(), 1u);
    EXPECT_GT(textures.probeSizes[0], 0u) << "the texture update could not read the world's pixel data";
    EXPECT_EQ(fs.GetFileSize(&kWorldPixels), 0u) << "the world's VazIzir stays mounted after the update";
    manager->Shutdown();
    big::g_pInterface = previous;
    fs.Close();
    manager.reset();
    manager = std::make_unique<WorldManager>();
    ASSERT_TRUE(manager->Create());
  }
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

}  // namespace
