#pragma once
// Shared pieces of the loading tests: resources served from memory through
// the kernel's file-system stand-in, the storage library's real preloader,
// a modifier kind that reads its own file through the preloader, the
// engine log captured, and an engine world with a replaceable clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/stream/streamreader.h"
#include "storage/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/vazizir/worldresources.h"
#include "world/gao.h"
#include "world/grouploader.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/world.h"
#include "world/worldmanager.h"
#include "worldframetestsupport.h"

namespace wlt {

// Every engine log line of the test's lifetime.
inline std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}

class LogCapture {
 public:
  LogCapture() : previous_(APP_SetLogSink([](const char* text) { Logged().push_back(text); })) { Logged().clear(); }
  ~LogCapture() { APP_SetLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  bool Mentions(const std::string& part) const {
    for (const std::string& line : Logged())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  EngineLogSink previous_;
};

// The preloader of the storage library, set up and torn down per test.
struct Preloader {
  loa::Implementation impl;
  loa::Interface* previous = loa::g_pInterface;
  Preloader() {
    EXPECT_TRUE(loa::Init());
    loa::g_pInterface = &impl;
  }
  ~Preloader() {
    loa::g_pInterface = previous;
    loa::Shutdown();
  }
};

// Modifier kind 2 ("MSSG") read from its own file: the prototype's Load
// queues the file with the preloader; the file's header must be of the
// kind's type. Each read may cost clock time, so that a test can watch the
// budget of the hand-over stages.
inline constexpr uint32_t kTestKind = 2;

class ReadKind : public Modifier {
 public:
  ReadKind() { mu32_Kind = kTestKind; }
  static double& CapabilityCost() {
    static double cost = 0.0;
    return cost;
  }
  static int& Inits() {
    static int inits = 0;
    return inits;
  }
  uint32_t GetCapabilities() override {
    wft::AdvanceClock(CapabilityCost());
    return Modifier::kCapApply;
  }
  // Reinit and Init calls in order, as "reinit <id>" and "init <id>".
  static std::vector<std::string>& Starts() {
    static std::vector<std::string> starts;
    return starts;
  }
  void Reinit() override {
    Starts().push_back("reinit " + std::to_string(mu16_Id));
    Modifier::Reinit();
  }
  void Init() override {
    ++Inits();
    Starts().push_back("init " + std::to_string(mu16_Id));
  }
  void Apply(float /*step*/) override { ++applies; }
  int applies = 0;
  // Loaded modifiers are the preloader's: the last reference deletes.
  void Unregister(bool destroy) override {
    if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
    Modifier::Unregister(destroy);
  }
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t) override {
    loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(slot), &ReadKind::LoadFile, 0,
                                   reinterpret_cast<uintptr_t>(owner), true, big::InvalidKey);
    return true;
  }
  static void* LoadFile(const big::Key* key) {
    ResourceStream* stream = nullptr;
    if (!big::g_pInterface->OpenFile(*key, &stream, 0) || !stream) return nullptr;
    auto* m = new ReadKind();
    StreamReader reader(stream, false);
    const bool ok = m->ReadHeader(reader);
    big::g_pInterface->CloseFile(stream);
    if (!ok) {
      delete m;
      return nullptr;
    }
    m->mp_Owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
    return m;
  }
};

class ReadKindFactory : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) ReadKind; }
};

inline std::vector<uint8_t> ModifierBytes(uint16_t id) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("MSSG"), 0, kTestKind, id);
}

// The registry with the test kind, for one test.
class ScopedKinds {
 public:
  ScopedKinds() {
    EXPECT_TRUE(ModifierKindRegistry::SetFactory(kTestKind, &factory_));
    ModifierKindRegistry::RegisterAll();
    ReadKind::CapabilityCost() = 0.0;
    ReadKind::Inits() = 0;
    ReadKind::Starts().clear();
  }
  ~ScopedKinds() {
    ModifierKindRegistry::Shutdown();
    ModifierKindRegistry::SetFactory(kTestKind, nullptr);
    ReadKind::CapabilityCost() = 0.0;
  }
  ScopedKinds(const ScopedKinds&) = delete;
  ScopedKinds& operator=(const ScopedKinds&) = delete;

 private:
  ReadKindFactory factory_;
};

// A world group of one world with n objects (each with one modifier of the
// test kind), all under keys of one base. Returns the group key.
struct GroupKeys {
  uint32_t group, world;
  std::vector<uint32_t> objects;
};
inline GroupKeys AddGroup(restest::FakeFileSystem& files, uint32_t base, uint32_t objects,
                          const vazizirtest::WorldSpec& shape = {}) {
  GroupKeys k{base, base + 1, {}};
  vazizirtest::WorldSpec world = shape;
  for (uint32_t i = 0; i < objects; ++i) {
    const uint32_t key = base + 0x100 + i;
    k.objects.push_back(key);
    world.m_Objects.push_back(key);
    vazizirtest::ObjectSpec o;
    o.m_Modifiers = {{base + 0x1000 + i, static_cast<uint16_t>(kTestKind)}};
    files.Add(key, vazizirtest::WriteObject(o));
    files.Add(base + 0x1000 + i, ModifierBytes(static_cast<uint16_t>(i)));
  }
  files.Add(k.world, vazizirtest::WriteWorld(world));
  files.Add(k.group, vazizirtest::WriteGroup({{k.world, vazizirtest::kGroupRefWorld, 0, false, {0, 0, 0}}}));
  return k;
}

// Everything the loading of a world needs: files in memory, the renderer's
// real services (a world file's render settings are read by the renderer),
// the real preloader, the test modifier kind, a replaceable clock and an
// engine world. Frames run with no other service bound.
class LoadingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    manager = std::make_unique<WorldManager>();
    ASSERT_EQ(WorldManager::Get(), manager.get());
    ASSERT_TRUE(manager->Create());
  }
  void TearDown() override {
    manager->Shutdown();
    manager.reset();
  }
  // Frames until the load is over (bounded); the number of frames run.
  int RunFramesUntilIdle(int limit = 10000) {
    int frames = 0;
    while (manager->GetLoadingState() != 0 && frames < limit) {
      manager->UpdateFrame();
      ++frames;
    }
    return frames;
  }
  // Frames until the loading state is the one wanted (bounded by a real
  // deadline: the loading thread reads meanwhile).
  bool RunFramesUntilState(int32_t state) {
    for (int i = 0; i < 200000; ++i) {
      if (manager->GetLoadingState() == state) return true;
      manager->UpdateFrame();
    }
    return manager->GetLoadingState() == state;
  }
  World* LoadedWorld(uint32_t key) const {
    for (uint32_t i = 0; i < manager->GetLoadedWorldCount(); ++i)
      if (manager->GetLoadedWorld(i)->m_Key == key) return manager->GetLoadedWorld(i);
    return nullptr;
  }

  LogCapture log;
  restest::FakeFileSystem files;
  // The renderer's own services, bound before the preloader exists and
  // after it is gone: worlds still queued for deletion give their render
  // settings back through them.
  wft::MadeByName<renderer::ServicesInterface> rendererServices{"renderer::Services"};
  wft::ScopedBinding rendererBinding{"renderer::ServicesInterface", rendererServices.Get()};
  Preloader preloader;
  ScopedKinds kinds;
  wft::ScopedClock clock;
  std::unique_ptr<WorldManager> manager;
};

}  // namespace wlt
