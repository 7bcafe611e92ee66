// The native script library manager: the function mapping, finding and
// registering the libraries of the configured list, starting and stopping
// them through the module table with their exchange streams; the reflected
// classes of script data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "kernel/facades/aiengine.h"
#include "kernel/text/hashname.h"
#include "script/librarymanager.h"
#include "script/scripthost.h"
#include "script/reflectiontypes.h"
#include "script/services.h"
#include "script/compiledlibrary.h"
#include "script/dataopcodes.h"
#include "script/frameservice.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/modifier_ai.h"
#include "script/nativecode.h"
#include "script/scriptdata.h"
#include "script/scriptmodel.h"
#include "script/scripttriggers.h"
#include "storage/big/preloader.h"
#include "scripttestsupport.h"
#include "testsupport/scriptdata/scriptfiles.h"
#include "storage/com/classmanager.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "win32/file.h"
#include "win32/library.h"
#include "world/gao.h"
#include "world/world.h"

namespace {

namespace fs = std::filesystem;

// A game folder on drive 'S' with the native library folder; the module
// table, the class manager, the script facade and the class registry are
// bound for the test and unbound after it.
class LibraryManagerTest : public scripttest::ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    char folder[] = "/tmp/scriptlibXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_Root = folder;
    fs::create_directories(m_Root + "/game/AInative/bin/dll");
    ASSERT_TRUE(win32::SetDriveRoot('S', m_Root.c_str()));
    com::g_pClassManager.Set(&m_Classes);
    com::g_pModuleTable.Set(&m_Table);
    ai::g_pEngine.Set(&m_Engine);
    reflx::g_pClassRegistrator.Set(&m_Registry);
    m_SavedTarget = app::g_Options.m_ScriptBuildTarget;
    app::g_Options.m_ScriptBuildTarget = app::kScriptFinal;
  }
  void TearDown() override {
    app::g_Options.m_ScriptBuildTarget = m_SavedTarget;
    CFG_Free(0);
    reflx::g_pClassRegistrator.Set(nullptr);
    ai::g_pEngine.Set(nullptr);
    com::g_pModuleTable.Set(nullptr);
    com::g_pClassManager.Set(nullptr);
    win32::SetDriveRoot('S', nullptr);
    std::error_code ec;
    fs::remove_all(m_Root, ec);
    ScriptEngineTest::TearDown();
  }
  void Config(const char* text) {
    CFG_Free(0);
    CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
  }
  // The test library under a file name of the native folder.
  void PutLibrary(const std::string& relative) {
    const fs::path target = m_Root + "/game/AInative/bin/" + relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(SCRIPT_TEST_NATIVELIB_PATH, target);
  }
  static std::string StreamText(const script::ScriptLibraryManager::LibraryRecord* record) {
    return std::string(reinterpret_cast<const char*>(record->m_Stream.GetData()), record->m_Stream.GetSize());
  }

  std::string m_Root;
  restest::FakeFileSystem m_Files;
  com::ClassManager m_Classes;
  com::ModuleTable m_Table;
  ai::Engine m_Engine;
  reflx::ClassRegistrator m_Registry;
  int32_t m_SavedTarget = 0;
  const char* m_Exe = "S:/game";
};

TEST_F(LibraryManagerTest, FindsTheListedLibrariesOnceEachInLowerCaseAndSortedOrder) {
  PutLibrary("dll/Beta.win32.f.dll");
  PutLibrary("dll/alpha.win32.f.dll");
  PutLibrary("dll/alpha.win32.r.dll");  // another build: not looked for
  fs::create_directories(m_Root + "/game/AInative/bin/dll/gamma.win32.f.dll");  // a folder
  PutLibrary("evil.win32.f.dll");  // outside the library folder
  Config("AI_LibrariesList = beta; ALPHA;alpha;missing;gamma;../evil;a/b;;\n");
  script::ScriptLibraryManager manager(m_Exe);
  EXPECT_EQ(manager.GetNativeFolder(), "S:/game/AInative");
  ASSERT_EQ(manager.LoadLibraries(), 2u);
  ASSERT_EQ(manager.GetLibraryCount(), 2u);
  const char* expected[] = {"alpha", "beta"};
  for (size_t i = 0; i < 2; ++i) {
    const auto* record = manager.GetLibrary(i);
    EXPECT_EQ(record->m_Name, expected[i]);
    EXPECT_EQ(record->mi32_BuildIndex, app::kScriptFinal);
    EXPECT_EQ(record->mp_Interface, nullptr);
    const com::ModuleRow* row = m_Table.GetRow(static_cast<uint32_t>(record->mi32_Id));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->m_EntryName, std::string(expected[i]) + "_Library_start");
    EXPECT_EQ(row->m_ObjectName, std::string(expected[i]) + "::Library");
    EXPECT_EQ(row->m_Kind, 8);
    EXPECT_EQ(row->m_LibraryPath.rfind("S:/game/AInative/bin/dll/", 0), 0u) << row->m_LibraryPath;
  }
  EXPECT_STREQ(manager.GetLastLibraryName(), "beta");
  EXPECT_EQ(manager.LoadLibraries(), 0u);  // a second scan registers nothing again
  EXPECT_EQ(manager.GetLibraryCount(), 2u);

  // The build target selects the letter of the file looked for.
  app::g_Options.m_ScriptBuildTarget = app::kScriptRelease;
  Config("AI_LibrariesList = alpha;beta\n");
  script::ScriptLibraryManager release(m_Exe);
  ASSERT_EQ(release.LoadLibraries(), 1u);
  EXPECT_EQ(release.GetLibrary(0)->m_Name, "alpha");
  EXPECT_EQ(release.GetLibrary(0)->mi32_BuildIndex, app::kScriptRelease);

  // No list, an empty list: nothing.
  for (const char* text : {"Other = 1\n", "AI_LibrariesList = \n"}) {
    Config(text);
    script::ScriptLibraryManager none(m_Exe);
    EXPECT_EQ(none.LoadLibraries(), 0u) << text;
    EXPECT_EQ(none.GetLastLibraryName(), nullptr);
  }
}

TEST_F(LibraryManagerTest, LibrariesStartAndStopThroughTheModuleTableAndKeepTheirExchangeData) {
  PutLibrary("dll/alpha.win32.f.dll");
  PutLibrary("dll/beta.win32.f.dll");
  Config("AI_LibrariesList = beta;alpha\n");
  script::ScriptLibraryManager manager(m_Exe);
  ASSERT_EQ(manager.LoadLibraries(), 2u);
  EXPECT_TRUE(manager.StopLibraries(2));  // not started: nothing to do
  ASSERT_TRUE(manager.StartLibraries(0));
  EXPECT_TRUE(manager.IsStarted());
  for (size_t i = 0; i < 2; ++i) {
    const auto* record = manager.GetLibrary(i);
    ASSERT_NE(record->mp_Interface, nullptr);
    EXPECT_EQ(m_Table.GetModuleObject(static_cast<uint32_t>(record->mi32_Id)), record->mp_Interface);
    EXPECT_EQ(record->mp_Interface->GetClassDescriptor()->m_ImplementationName, record->m_Name + "::Library");
  }
  EXPECT_TRUE(manager.StartLibraries(0));  // started once only

  ASSERT_TRUE(manager.StopLibraries(2));
  EXPECT_FALSE(manager.IsStarted());
  EXPECT_EQ(StreamText(manager.GetLibrary(0)), "alpha start=1 restored=[]");
  EXPECT_EQ(StreamText(manager.GetLibrary(1)), "beta start=1 restored=[]");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(manager.GetLibrary(i)->mp_Interface, nullptr);
    EXPECT_EQ(m_Table.GetRow(static_cast<uint32_t>(manager.GetLibrary(i)->mi32_Id))->m_ModuleId, com::kModuleNotLoaded);
  }

  // A restart (mode 1 starts with 0, mode 2 with 2) hands each library
  // what it saved.
  ASSERT_TRUE(manager.StartLibraries(1));
  ASSERT_TRUE(manager.StopLibraries(1));
  EXPECT_EQ(StreamText(manager.GetLibrary(0)), "alpha start=0 restored=[alpha start=1 restored=[]]");
  ASSERT_TRUE(manager.StartLibraries(5));
  ASSERT_TRUE(manager.StopLibraries(2));
  EXPECT_EQ(StreamText(manager.GetLibrary(1)).rfind("beta start=2 restored=[beta start=0", 0), 0u);
}

// A loaded library reaches the engine's host entries through the bound
// interface.
TEST_F(LibraryManagerTest, ALoadedLibraryCallsTheBoundScriptHost) {
  PutLibrary("dll/alpha.win32.f.dll");
  Config("AI_LibrariesList = alpha\n");
  script::ScriptHost host;
  world::g_pScriptHost.Set(&host);
  script::ScriptLibraryManager manager(m_Exe);
  ASSERT_EQ(manager.LoadLibraries(), 1u);
  ASSERT_TRUE(manager.StartLibraries(0));
  ASSERT_TRUE(manager.StopLibraries(2));
  world::g_pScriptHost.Set(nullptr);
  EXPECT_EQ(StreamText(manager.GetLibrary(0)), "alpha start=1 restored=[] host=alpha list=4");
}

TEST_F(LibraryManagerTest, ALibraryThatDoesNotStartLeavesTheManagerNotStarted) {
  PutLibrary("dll/alpha.win32.f.dll");
  PutLibrary("dll/broken.win32.f.dll");
  Config("AI_LibrariesList = alpha;broken\n");
  {
    script::ScriptLibraryManager manager(m_Exe);
    ASSERT_EQ(manager.LoadLibraries(), 2u);
    EXPECT_FALSE(manager.StartLibraries(0));
    EXPECT_FALSE(manager.IsStarted());
    EXPECT_NE(manager.GetLibrary(0)->mp_Interface, nullptr);
    EXPECT_EQ(manager.GetLibrary(1)->mp_Interface, nullptr);
    EXPECT_EQ(m_Table.GetRow(static_cast<uint32_t>(manager.GetLibrary(1)->mi32_Id))->m_ModuleId, com::kModuleNotLoaded);
    EXPECT_TRUE(manager.StopLibraries(2));  // not started
    // The manager's end stops the library that did start.
  }
  EXPECT_EQ(m_Table.GetRow(0)->m_ModuleId, com::kModuleNotLoaded);
  EXPECT_EQ(m_Table.GetModuleObject(0), nullptr);

  // A library that refuses its saved state does not start either.
  Config("AI_LibrariesList = alpha\n");
  script::ScriptLibraryManager manager(m_Exe);
  ASSERT_EQ(manager.LoadLibraries(), 1u);
  ASSERT_TRUE(manager.StartLibraries(0));
  ASSERT_TRUE(manager.StopLibraries(2));
  auto* record = const_cast<script::ScriptLibraryManager::LibraryRecord*>(manager.GetLibrary(0));
  record->m_Stream.Truncate(0);
  record->m_Stream.Write("refuse", 6);
  EXPECT_FALSE(manager.StartLibraries(0));
  EXPECT_EQ(record->mp_Interface, nullptr);
}

TEST_F(LibraryManagerTest, TheServicesScanStartAndStopTheLibrariesAndReadTheMapping) {
  PutLibrary("dll/alpha.win32.f.dll");
  std::ofstream(m_Root + "/game/AIFunctionsMapping.txt") << "' comment\n12 MTH_Add\n13 MTH_Sub\n";
  Config("AI_LibrariesList = alpha\n");
  script::ScriptLibraryManager manager(m_Exe);
  ASSERT_TRUE(manager.LoadFunctionsMapping());
  EXPECT_STREQ(m_Engine.FindName(12), "MTH_Add");
  EXPECT_EQ(m_Engine.FindId("MTH_Sub"), 13);
  EXPECT_TRUE(m_Registry.IsRegistered(ai::Trigger::kClassId));
  EXPECT_TRUE(m_Registry.IsRegistered(data::EnumRef::kClassId));
  script::ScriptLibraryManager noFolder("S:/elsewhere");
  EXPECT_FALSE(noFolder.LoadFunctionsMapping());

  // Without a manager the services make one over the executable's folder;
  // the library steps then run against what that folder holds.
  script::Services services;
  EXPECT_EQ(services.GetLastNativeLibraryName(), nullptr);
  services.LoadLibraries(0);  // no manager yet: nothing
  services.ScanLibraries();
  ASSERT_NE(services.GetLibraryManager(), nullptr);
  services.DeleteManager();
  EXPECT_EQ(services.GetLibraryManager(), nullptr);
}

TEST_F(LibraryManagerTest, TheScriptFacadeFindsModelClassesOfTheStartedLibrariesByName) {
  PutLibrary("dll/beta.win32.f.dll");
  Config("AI_LibrariesList = beta\n");
  script::Services services;
  com::InterfaceSlot* slot = com::InterfaceSlot::Find("script::ServicesInterface");
  ASSERT_NE(slot, nullptr);
  com::Component* previous = slot->GetComponent();
  slot->Set(&services);
  EXPECT_EQ(m_Engine.FindFunctionModel("beta::TXDLine"), nullptr);  // no manager yet
  ASSERT_TRUE(services.CreateManager(m_Exe));
  services.ScanLibraries();
  EXPECT_EQ(m_Engine.FindFunctionModel("beta::TXDLine"), nullptr);  // not started
  services.LoadLibraries(0);
  void* line = m_Engine.FindFunctionModel("beta::TXDLine");
  EXPECT_NE(line, nullptr);
  EXPECT_EQ(line, services.GetLibraryManager()->FindModel("beta::TXDLine"));
  EXPECT_NE(m_Engine.FindFunctionModel("beta::Universe"), line);
  EXPECT_EQ(m_Engine.FindFunctionModel("beta::Nothing"), nullptr);
  EXPECT_EQ(m_Engine.FindFunctionModel(nullptr), nullptr);
  services.UnloadLibraries(2);
  EXPECT_EQ(m_Engine.FindFunctionModel("beta::TXDLine"), nullptr);
  slot->Set(previous);
  EXPECT_EQ(m_Engine.FindFunctionModel("beta::TXDLine"), nullptr);  // no script services
  services.DeleteManager();
}

TEST_F(LibraryManagerTest, TheUniverseModifierRunsTheFirstLibrarysUniverseModelOverItsData) {
  PutLibrary("dll/alpha.win32.f.dll");
  PutLibrary("dll/beta.win32.f.dll");
  testsupport::ResourceFileWriter data;
  data.U32(1).U32(2).U32(3);
  m_Files.Add(0x8400, data.Build());
  // Without the data key, or with a key that has no resource: no universe.
  for (const char* text : {"AI_LibrariesList = beta;alpha\n", "AI_LibrariesList = beta\nAI_UniverseData = 0x8401\n"}) {
    Config(text);
    script::ScriptLibraryManager manager(m_Exe);
    manager.LoadLibraries();
    ASSERT_TRUE(manager.StartLibraries(0));
    EXPECT_FALSE(manager.CreateUniverse()) << text;
    EXPECT_EQ(manager.GetUniverse(), nullptr);
  }

  // The first name of the list names the universe class: beta's.
  Config("AI_LibrariesList = beta;alpha\nAI_UniverseData = 0x8400\n");
  script::ScriptLibraryManager manager(m_Exe);
  ASSERT_EQ(manager.LoadLibraries(), 2u);
  ASSERT_TRUE(manager.StartLibraries(0));
  ASSERT_TRUE(manager.CreateUniverse());
  ASSERT_NE(manager.GetUniverse(), nullptr);
  EXPECT_EQ(manager.GetUniverse()->GetInstanceId(), 7);
  manager.StepUniverse(1.0f / 60.0f);
  manager.StepUniverse(1.0f / 60.0f);
  // Stopping gives the instance back before the library goes; the restart
  // makes a new one over the same data.
  ASSERT_TRUE(manager.StopLibraries(1));
  EXPECT_EQ(manager.GetUniverse()->GetInstance(), nullptr);
  EXPECT_EQ(StreamText(manager.GetLibrary(1)), "beta start=1 restored=[] universe=1/2/12");
  EXPECT_EQ(StreamText(manager.GetLibrary(0)), "alpha start=1 restored=[]");
  ASSERT_TRUE(manager.StartLibraries(0));
  ASSERT_NE(manager.GetUniverse()->GetInstance(), nullptr);
  manager.StepUniverse(1.0f / 60.0f);
  ASSERT_TRUE(manager.StopLibraries(2));
  // The library was unloaded in between: its counts start again.
  const std::string text = StreamText(manager.GetLibrary(1));
  EXPECT_EQ(text.substr(text.rfind(" universe=")), " universe=1/1/12");
  manager.ReleaseUniverse();
  EXPECT_EQ(manager.GetUniverse(), nullptr);

  // The text line model exists in beta (the first name); no localiser.
  ASSERT_TRUE(manager.StartLibraries(0));
  std::unique_ptr<script::Modifier_AI> line(manager.CreateTextLine());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->GetInstanceId(), 77);
  EXPECT_EQ(manager.CreateLocalizer(), nullptr);
  line.reset();
  ASSERT_TRUE(manager.StopLibraries(2));
}

// A modifier showing a visual, noting the updates it is asked for.
class LibraryVisualKind final : public Modifier {
 public:
  renderer::InstanceHandle* GetVisual() override { return reinterpret_cast<renderer::InstanceHandle*>(this); }
  void Update(uint32_t changes) override { updates.push_back(changes); }
  std::vector<uint32_t> updates;
};

TEST_F(LibraryManagerTest, TheWorldsNativeModifiersBindToTheirModelsWhenTheLibrariesStart) {
  PutLibrary("dll/beta.win32.f.dll");
  Config("AI_LibrariesList = beta\n");
  WorldManager worlds;
  World world;
  Gao object;
  ASSERT_TRUE(world.AddObject(&object));
  WorldManagerTestAccess::AddLoadedWorld(worlds, &world);
  script::Modifier_AI line, unknown;
  line.SetClassName("beta::TXDLine");
  unknown.SetClassName("beta::Nothing");
  for (script::Modifier_AI* m : {&line, &unknown}) {
    m->mp_Owner = &object;
    object.AddModifier(m);
  }
  // A visual of the same object, and one of an object without native code.
  LibraryVisualKind shown, elsewhere;
  Gao other;
  ASSERT_TRUE(world.AddObject(&other));
  shown.mp_Owner = &object;
  object.AddModifier(&shown);
  elsewhere.mp_Owner = &other;
  other.AddModifier(&elsewhere);
  {
    script::ScriptLibraryManager manager(m_Exe);
    EXPECT_EQ(script::ScriptLibraryManager::Current(), &manager);
    ASSERT_EQ(manager.LoadLibraries(), 1u);
    // At start-up the modifiers get their models; resolution makes the
    // instances.
    ASSERT_TRUE(manager.StartLibraries(0));
    EXPECT_NE(line.GetModel(), nullptr);
    EXPECT_EQ(line.GetInstance(), nullptr);
    EXPECT_EQ(unknown.GetModel(), nullptr);
    line.ResolveReferences();
    unknown.ResolveReferences();
    EXPECT_EQ(line.GetInstanceId(), 77);
    EXPECT_EQ(unknown.GetInstance(), nullptr);
    // A stop gives the instances back before the library goes; a restart in
    // the other modes makes and starts them again.
    // A reload (modes 1 and 3) also refreshes what the owners of native
    // code show: the object's modifiers that show a visual, once for each
    // of its native modifiers that came back.
    const struct {
      uint32_t mode;
      std::vector<uint32_t> refreshes;
    } restarts[] = {{2, {}}, {1, {Modifier::kChangeVisualRefresh}}, {3, {Modifier::kChangeVisualRefresh}}};
    for (const auto& restart : restarts) {
      SCOPED_TRACE(restart.mode);
      shown.updates.clear();
      ASSERT_TRUE(manager.StopLibraries(restart.mode));
      EXPECT_EQ(line.GetInstance(), nullptr);
      EXPECT_EQ(line.GetModel(), nullptr);
      ASSERT_TRUE(manager.StartLibraries(restart.mode));
      EXPECT_EQ(line.GetInstanceId(), 77);
      EXPECT_EQ(shown.updates, restart.refreshes);
      EXPECT_TRUE(elsewhere.updates.empty());
    }
    ASSERT_TRUE(manager.StopLibraries(2));
  }
  EXPECT_EQ(script::ScriptLibraryManager::Current(), nullptr);
  WorldManagerTestAccess::ClearLoadedWorlds(worlds);
  object.RemoveModifier(&shown);
  other.RemoveModifier(&elsewhere);
  world.RemoveObject(&other);
  world.RemoveObject(&object);
}

// The world's object pass steps the universe's native modifier through the
// script frame service, once per model pass, and only through the bound
// script services' manager.
TEST_F(LibraryManagerTest, TheModelPassStepsTheNativeUniverseOfTheBoundServices) {
  PutLibrary("dll/beta.win32.f.dll");
  testsupport::ResourceFileWriter data;
  data.U32(1).U32(2).U32(3);
  m_Files.Add(0x8400, data.Build());
  Config("AI_LibrariesList = beta\nAI_UniverseData = 0x8400\n");
  script::FrameService frame;
  frame.ModelPass(1.0f / 60.0f);  // no services bound: nothing to step
  script::Services services;
  script::g_pServices.Set(&services);
  frame.ModelPass(1.0f / 60.0f);  // no manager yet
  ASSERT_TRUE(services.CreateManager(m_Exe));
  script::ScriptLibraryManager* manager = services.GetLibraryManager();
  ASSERT_EQ(manager->LoadLibraries(), 1u);
  services.LoadLibraries(0);
  frame.ModelPass(1.0f / 60.0f);  // no universe yet
  ASSERT_TRUE(manager->CreateUniverse());
  for (int i = 0; i < 3; ++i) frame.ModelPass(1.0f / 60.0f);
  ASSERT_TRUE(manager->StopLibraries(1));
  // Three frame steps of the universe, none before it existed.
  EXPECT_EQ(StreamText(manager->GetLibrary(0)), "beta start=1 restored=[] universe=1/3/12");
  script::g_pServices.Set(nullptr);
  services.ReleaseUniverse();
  services.DeleteManager();
}

// The VazIzir's project name, for the native code library.
class NativeProjectFiles final : public restest::FakeFileSystem {
 public:
  void GetName(char* buffer, uint32_t size) override { std::snprintf(buffer, size, "%s", m_Name.c_str()); }
  std::string m_Name;
};

// The project's native library ("Morvan_f.dll") copied into the game
// folder and started, and a preloader of its own bound in the engine's
// place until the run ends.
class NativeProjectRun {
 public:
  NativeProjectRun(const std::string& root, const char* exe) : native(exe) {
    files.m_Name = "Morvan";
    fs::copy_file(SCRIPT_TEST_NATIVELIB_PATH, root + "/game/Morvan_f.dll");
  }
  ~NativeProjectRun() {
    if (loader) {
      loa::g_pInterface = m_SavedLoader;
      loa::Shutdown();
    }
    native.Unload();
  }
  NativeProjectRun(const NativeProjectRun&) = delete;
  NativeProjectRun& operator=(const NativeProjectRun&) = delete;
  // False when the library or the preloader does not start.
  bool Start() {
    if (!native.Load() || !loa::Init()) return false;
    loader.emplace();
    m_SavedLoader = loa::g_pInterface;
    loa::g_pInterface = &*loader;
    return true;
  }

  NativeProjectFiles files;
  script::Scr2Cpp native;
  std::optional<loa::Implementation> loader;

 private:
  loa::Interface* m_SavedLoader = nullptr;
};

TEST_F(LibraryManagerTest, TheNativeCodeLibraryLoadsFromTheProjectNameAndGivesFunctionsTheirEntries) {
  NativeProjectFiles files;  // in front of the fixture's file system until it goes
  fs::copy_file(SCRIPT_TEST_NATIVELIB_PATH, m_Root + "/game/Morvan_f.dll");
  for (const char* name : {"", "../Morvan", "Other"}) {
    files.m_Name = name;
    script::Scr2Cpp off(m_Exe);
    EXPECT_FALSE(off.Load()) << name;
    EXPECT_FALSE(off.IsEnabled());
    EXPECT_FALSE(off.HasNativeCode());
  }
  files.m_Name = "Morvan";
  script::Scr2Cpp native(m_Exe);
  ASSERT_TRUE(native.Load());
  EXPECT_EQ(native.GetPath(), "S:\\game\\Morvan_f.dll");
  EXPECT_TRUE(native.IsEnabled());
  EXPECT_TRUE(native.HasNativeCode());
  EXPECT_TRUE(native.IsLibraryLoaded());
  EXPECT_TRUE(native.Load());  // already on
  // Rows: "Other_f.dll" (never found), then the project's library.
  ASSERT_NE(m_Table.GetRow(1), nullptr);
  EXPECT_EQ(m_Table.GetRow(1)->m_LibraryPath, native.GetPath());
  auto calls = reinterpret_cast<int (*)()>(win32::GetProcAddress(m_Table.GetRow(1)->m_Module, "NativeTest_Calls"));
  ASSERT_NE(calls, nullptr);

  // While installed, a function the library holds gets its entry and no
  // cells; calls run the entry. Others stay interpreted.
  files.Add(0x9100, scriptdata::FunctionFile("native", nullptr, {}));
  files.Add(0x9101, scriptdata::FunctionFile("plain", nullptr, {}));
  EXPECT_EQ(script::ScriptNative_Library(), nullptr);
  script::ScriptNative_Install(&native);
  const big::Key nativeKey = 0x9100, plainKey = 0x9101;
  auto* function = static_cast<AIFunction*>(ScriptFunction_Read(&nativeKey));
  auto* plain = static_cast<AIFunction*>(ScriptFunction_Read(&plainKey));
  script::ScriptNative_Install(nullptr);
  ASSERT_NE(function, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(function->mp_NativeEntry, nullptr);
  EXPECT_EQ(function->mp_Cells, nullptr);
  EXPECT_EQ(plain->mp_NativeEntry, nullptr);
  EXPECT_NE(plain->mp_Cells, nullptr);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallCode(function, nullptr), kAIExitDone);
  EXPECT_EQ(AIInterpreter::CallCode(function, nullptr), kAIExitDone);
  EXPECT_EQ(calls(), 2);
  // As a track, the entry runs in the instance's frame work.
  {
    Modifier_SCR instance;
    AIModel model{};
    instance.mp_Model = &model;
    instance.ma_Tracks[0].mp_Requested = function;
    AIInstance_RunFrame(&instance, 1.0f / 60.0f);
    EXPECT_EQ(calls(), 3);
    instance.ma_Tracks[0].mp_Requested = nullptr;
    instance.ma_Tracks[0].mp_Current = nullptr;
    instance.mp_Model = nullptr;
  }
  ScriptFunction_Free(function);
  ScriptFunction_Free(plain);

  // A model the library knows makes a native instance per script instance
  // (again at every initialisation, the old one destroyed).
  auto instances =
      reinterpret_cast<int (*)()>(win32::GetProcAddress(m_Table.GetRow(1)->m_Module, "NativeTest_Instances"));
  ASSERT_NE(instances, nullptr);
  files.Add(0x9200, scriptdata::ModelFile(scriptdata::Model{}));
  const big::Key modelKey = 0x9200;
  script::ScriptNative_Install(&native);
  auto* model = static_cast<AIModel*>(ScriptModel_Read(&modelKey));
  ASSERT_NE(model, nullptr);
  EXPECT_NE(model->mp_NativeCreate, nullptr);
  {
    Modifier_SCR instance;
    instance.mp_Model = model;
    instance.InitFromModel();
    EXPECT_NE(instance.m_NativeInstance, 0u);
    EXPECT_EQ(*reinterpret_cast<int*>(instance.m_NativeInstance), 7);
    instance.InitFromModel();
    EXPECT_EQ(instances(), 1);
    // A world start resets the library and makes the universe's again;
    // the world reaches it through the script frame service, which starts
    // the installed library over the universe instance.
    script::FrameService frame;
    ASSERT_NE(calls(), 0);
    AIUniverse_SetInstance(&instance);
    frame.StartUniverse();
    AIUniverse_SetInstance(nullptr);
    EXPECT_EQ(instances(), 1);
    EXPECT_NE(instance.m_NativeInstance, 0u);
    EXPECT_EQ(calls(), 0);  // the library's reset
    script::ScriptNative_DestroyInstance(instance.m_NativeInstance);
    instance.m_NativeInstance = 0;
    EXPECT_EQ(instances(), 0);
    instance.mp_Model = nullptr;
  }
  script::ScriptNative_Install(nullptr);
  ScriptModel_Release(&model);

  native.Unload();
  EXPECT_FALSE(native.IsEnabled());
  EXPECT_FALSE(native.IsLibraryLoaded());
  EXPECT_EQ(native.GetLibrary(), nullptr);
}

TEST_F(LibraryManagerTest, NativeProceduresAndRulePartsRunTheLibrarysCodeInsteadOfCells) {
  NativeProjectRun run(m_Root, m_Exe);
  ASSERT_TRUE(run.Start());
  NativeProjectFiles& files = run.files;
  script::Scr2Cpp& native = run.native;
  loa::Implementation& loader = *run.loader;
  auto read = [&](big::Key key, loa::LoadCallback reader) {
    void* slot = nullptr;
    loader.RequestLoad(key, &slot, reader, 0, 0, true, big::InvalidKey);
    loader.ProcessRequests();
    return slot;
  };
  const std::vector<uint32_t> code = {scripttest::kCount};
  // "Native" is not callable by its flags: only the library makes it so.
  files.Add(0x9400, scriptdata::ProcListFile(nullptr, {{"Native", 0, nullptr, code}, {"Plain", 0x1, nullptr, code}},
                                             0x5151));
  files.Add(0x9401, scriptdata::ProcListFile(nullptr, {{"Native", 0, nullptr, code}}, 0x600D));
  // The second rule is paused from the start: its cells never run here.
  scriptdata::Rule held("Held", 0, 0xFFFF), plain("Plain", AIRule::kFlagPauseWhenStopped, 0xFFFF);
  held.parts[0] = held.parts[2] = code;
  plain.parts[2] = code;
  files.Add(0x9300, scriptdata::RuleListFile(3, {held, plain}));

  script::ScriptNative_Install(&native);
  auto* list = static_cast<AIProcList*>(read(0x9400, ScriptProcList_Read));
  auto* other = static_cast<AIProcList*>(read(0x9401, ScriptProcList_Read));
  auto* rules = static_cast<AIRuleList*>(read(0x9300, ScriptRuleList_Read));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(rules, nullptr);
  // The library answers by the list's final word and the name.
  EXPECT_NE(list->mp_Procedures[0].mp_NativeProcedure, nullptr);
  EXPECT_EQ(list->mp_Procedures[0].mp_Cells, nullptr);
  EXPECT_EQ(list->mp_Procedures[1].mp_NativeProcedure, nullptr);
  EXPECT_NE(list->mp_Procedures[1].mp_Cells, nullptr);
  EXPECT_EQ(other->mp_Procedures[0].mp_NativeProcedure, nullptr);
  // By the rule list's key and the rule's rank: the first rule's in and
  // exec parts are native, the second rule keeps its cells.
  const AIRule& first = rules->mp_Rules[0];
  EXPECT_NE(first.map_NativeParts[0], nullptr);
  EXPECT_EQ(first.map_PartCells[0], nullptr);
  EXPECT_EQ(first.map_NativeParts[1], nullptr);
  EXPECT_NE(first.map_NativeParts[2], nullptr);
  EXPECT_EQ(first.map_PartCells[2], nullptr);
  EXPECT_EQ(rules->mp_Rules[1].map_NativeParts[2], nullptr);
  EXPECT_NE(rules->mp_Rules[1].map_PartCells[2], nullptr);

  // A trigger naming the native procedure resolves to it and a call with a
  // parameter block answers what the native code returns.
  auto* signal = static_cast<AISignal*>(mem::GetAllocator()->Alloc(sizeof(AISignal)));
  ASSERT_NE(signal, nullptr);
  std::memset(signal, 0, sizeof(AISignal));
  signal->mu32_ListKey = 0x9400;
  signal->mu32_ObjectKey = big::InvalidKey;
  std::strcpy(signal->mac_ProcedureName, "Native");
  ScriptTrigger_Resolve(signal);
  EXPECT_EQ(signal->mw_Procedure, script::ToWord(&list->mp_Procedures[0]));
  Stock& block = g().m_SeenBlock;
  std::memset(&block, 0, sizeof(Stock));
  const int32_t five = 5;
  std::memcpy(&block, &five, 4);
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(AIInterpreter::CallWithParams(signal, &block, true), 15);
  EXPECT_EQ(AIStack::GetDepth(), 0u);  // nothing pushed for native code
  // With native scripts off, the procedure is not callable by its flags.
  script::ScriptNative_Install(nullptr);
  ScriptTrigger_Resolve(signal);
  EXPECT_EQ(signal->mw_Procedure, 0u);
  mem::GetAllocator()->Free(signal);

  // The rule's native in part holds, so its native exec part runs once per
  // frame.
  auto ruleRuns =
      reinterpret_cast<int (*)()>(win32::GetProcAddress(m_Table.GetRow(0)->m_Module, "NativeTest_RuleRuns"));
  ASSERT_NE(ruleRuns, nullptr);
  {
    AIModel model{};
    AIRuleList* lists[1] = {rules};
    model.mpp_RuleLists = lists;
    model.mu32_RuleListCount = 1;
    Modifier_SCR instance;
    instance.mp_Model = &model;
    instance.InitFromModel();
    const int before = ruleRuns();
    AIInstance_RunFrame(&instance, 1.0f / 60.0f);
    AIInstance_RunFrame(&instance, 1.0f / 60.0f);
    EXPECT_EQ(ruleRuns() - before, 2);
    instance.mp_Model = nullptr;
  }
  loader.Release(list);
  loader.Release(other);
  loader.Release(rules);
  ScriptProcList_Free(list);
  ScriptProcList_Free(other);
  ScriptRuleList_Free(rules);
}

// The library's own functions reach the call in progress and the global
// libraries through the engine's script host.
TEST_F(LibraryManagerTest, NativeFunctionsSetTheCallsResultAndReadGlobalLibraryInstancesThroughTheHost) {
  NativeProjectRun run(m_Root, m_Exe);
  ASSERT_TRUE(run.Start());
  NativeProjectFiles& files = run.files;
  script::Scr2Cpp& native = run.native;
  script::ScriptHost host;
  world::g_pScriptHost.Set(&host);
  files.Add(0x9102, scriptdata::FunctionFile("result", nullptr, {}));
  files.Add(0x9103, scriptdata::FunctionFile("global", nullptr, {}));
  script::ScriptNative_Install(&native);
  const big::Key resultKey = 0x9102, globalKey = 0x9103;
  auto* result = static_cast<AIFunction*>(ScriptFunction_Read(&resultKey));
  auto* global = static_cast<AIFunction*>(ScriptFunction_Read(&globalKey));
  script::ScriptNative_Install(nullptr);
  ASSERT_NE(result, nullptr);
  ASSERT_NE(global, nullptr);
  ASSERT_NE(result->mp_NativeEntry, nullptr);
  ASSERT_NE(global->mp_NativeEntry, nullptr);
  int (*signs)() = nullptr;
  for (uint32_t row = 0; signs == nullptr && m_Table.GetRow(row) != nullptr; ++row)
    signs = reinterpret_cast<int (*)()>(win32::GetProcAddress(m_Table.GetRow(row)->m_Module, "NativeTest_ResultSigns"));
  ASSERT_NE(signs, nullptr);
  const auto bits = [](float f) {
    int32_t word;
    std::memcpy(&word, &f, 4);
    return word;
  };

  // The call's result: read as an integer, set as an integer or a float,
  // the float's signs tested.
  AIContext::Get()->BeginInstance(nullptr);
  EXPECT_EQ(host.GetIntResult(), 0);  // a fresh frame's
  struct Case {
    int32_t in, out;
    int signs;
  } const cases[] = {{4, bits(1.0f), 1}, {2, bits(0.0f), 3}, {0, bits(-1.0f), 2}, {-7, 7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    host.SetIntResult(c.in);
    EXPECT_EQ(AIInterpreter::CallCode(result, nullptr), kAIExitDone);
    EXPECT_EQ(host.GetIntResult(), c.out);
    EXPECT_EQ(signs(), c.signs);  // a negative input leaves the last signs
  }

  // Global libraries, as the configuration names them: the first list of
  // the key answers with its current values.
  EXPECT_EQ(AIInterpreter::CallCode(global, nullptr), kAIExitDone);
  EXPECT_EQ(host.GetIntResult(), -1);
  scriptdata::VarDesc members;
  scriptdata::VarEntry first;
  first.name = "first";
  members.entries = {first};
  members.bufferSize = 4;
  const std::vector<uint32_t> code = {scripttest::kCount};
  for (uint32_t key : {0x9500u, 0x9501u}) {
    members.init = {key == 0x9500u ? 31u : 5u};
    files.Add(key, scriptdata::ProcListFile(&members, {{"G", 0x1, nullptr, code}}));
  }
  files.Add(0x9600, scriptdata::ResourceFile({}, {{0x9501, 0, -1}, {0x9500, 0, -1}}));
  const char* text = "SCR_GlobalLibrary = 0x9600\n";
  CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
  AIGlobalLibraries_Init();
  ASSERT_EQ(ScriptGlobalLists_Count(), 2u);
  EXPECT_EQ(AIInterpreter::CallCode(global, nullptr), kAIExitDone);
  EXPECT_EQ(host.GetIntResult(), 31);
  AIProcList* library = ScriptGlobalLists_At(1);
  ASSERT_EQ(library->m_Key, 0x9500u);
  const int32_t changed = 99;
  std::memcpy(*library->mpp_Current, &changed, 4);
  EXPECT_EQ(AIInterpreter::CallCode(global, nullptr), kAIExitDone);
  EXPECT_EQ(host.GetIntResult(), 99);
  EXPECT_EQ(host.GetGlobalLibraryInstance(0x9502), nullptr);

  ScriptGlobalLists_Release();
  ScriptFunction_Free(result);
  ScriptFunction_Free(global);
  world::g_pScriptHost.Set(nullptr);
}

TEST_F(LibraryManagerTest, ModelsNamingACompiledLibraryRunANativeObjectPerInstanceWhileNativeScriptsAreOn) {
  NativeProjectFiles files;
  files.m_Name = "Morvan";
  fs::copy_file(SCRIPT_TEST_NATIVELIB_PATH, m_Root + "/game/Morvan_f.dll");
  fs::copy_file(SCRIPT_TEST_NATIVELIB_PATH, m_Root + "/game/game_f.dll");
  script::AIDll_SetFolder(m_Exe);
  AIModel model{};
  std::strcpy(model.mac_Name1, "game");
  std::strcpy(model.mac_Name2, "Hero");
  AIModel evil{};
  std::strcpy(evil.mac_Name1, "..\\game");
  std::strcpy(evil.mac_Name2, "Hero");
  auto binding = [](Modifier_SCR& m) { return static_cast<ScriptNativeBinding*>(m.mp_NativeLibrary); };
  {
    Modifier_SCR off;
    off.mp_Model = &model;
    off.Activate();  // native scripts off: interpreted
    EXPECT_EQ(binding(off)->Call(1, 2), -2);
    EXPECT_EQ(script::AIDll_FindLibrary("game"), nullptr);
    off.mp_Model = nullptr;
  }
  script::Scr2Cpp native(m_Exe);
  ASSERT_TRUE(native.Load());
  script::ScriptNative_Install(&native);
  {
    Modifier_SCR first, second, refused;
    first.mp_Model = &model;
    second.mp_Model = &model;
    refused.mp_Model = &evil;
    first.Activate();
    second.Activate();
    refused.Activate();
    EXPECT_EQ(binding(refused)->Call(1, 2), -2);
    script::AIDllRecord* record = script::AIDll_FindLibrary("GAME");  // paths compare without case
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_ClassName, "Library_game");
    EXPECT_EQ(record->m_Path, "S:/game\\game_f.dll");
    EXPECT_EQ(record->mi32_State, script::AIDllRecord::kStarted);
    EXPECT_EQ(record->m_Instances.size(), 2u);
    const com::ModuleRow* row = m_Table.GetRow(static_cast<uint32_t>(record->mi32_LibraryId));
    const int32_t moduleId = row->m_ModuleId;  // started once for both
    EXPECT_EQ(binding(first)->Call(1, 2), 1003);
    binding(first)->Update(1.0f / 60.0f);
    binding(first)->Update(1.0f / 60.0f);
    EXPECT_EQ(binding(first)->Call(1, 2), 1005);
    EXPECT_EQ(binding(second)->Call(1, 2), 1003);
    // Native code asks the model singleton about a bound record.
    const script::AIDllModelSingleton* singleton = script::SCR_AIDll_ModelSingletonBase();
    EXPECT_EQ(singleton, script::SCR_AIDll_ModelSingletonBase());
    EXPECT_STREQ(singleton->GetName(), "SCR_AIDll_ModelSingletonBase");
    EXPECT_EQ(singleton->GetBoundCount(record), 2u);
    EXPECT_EQ(singleton->GetLibraryId(record), record->mi32_LibraryId);
    EXPECT_EQ(singleton->GetState(record), script::AIDllRecord::kStarted);
    EXPECT_EQ(singleton->GetBoundCount(nullptr), 0u);

    binding(first)->Unbind();  // as the instance's release does
    EXPECT_EQ(binding(first)->Call(1, 2), -2);
    EXPECT_EQ(record->m_Instances.size(), 1u);
    EXPECT_EQ(row->m_ModuleId, moduleId);
    binding(second)->Unbind();  // the last one out stops the library
    EXPECT_TRUE(record->m_Instances.empty());
    EXPECT_EQ(record->mi32_State, script::AIDllRecord::kNotStarted);
    EXPECT_EQ(row->m_ModuleId, com::kModuleNotLoaded);
    for (Modifier_SCR* m : {&first, &second, &refused}) m->mp_Model = nullptr;
  }
  script::ScriptNative_Install(nullptr);
  script::AIDll_Shutdown();
}

TEST(ScriptLibraryNames, OnlyPlainNamesFormPathsAndTheBuildLetterFollowsTheTarget) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {{"alpha", true},  {"Game_01", true}, {"", false},        {"../x", false}, {"a/b", false},
               {"a\\b", false},  {"a.b", false},    {"a b", false},     {"C:x", false},  {"*", false},
               {"%s%s", false},  {"a\n", false}};
  for (const auto& c : cases) EXPECT_EQ(script::IsValidNativeLibraryName(c.name, std::strlen(c.name)), c.valid) << c.name;
  const std::string longest(63, 'a');
  EXPECT_TRUE(script::IsValidNativeLibraryName(longest.data(), longest.size()));
  EXPECT_FALSE(script::IsValidNativeLibraryName((longest + "a").data(), 64));
  EXPECT_EQ(script::NativeLibraryBuildLetter(app::kScriptDebug), 'd');
  EXPECT_EQ(script::NativeLibraryBuildLetter(app::kScriptRelease), 'r');
  EXPECT_EQ(script::NativeLibraryBuildLetter(app::kScriptOptimized), 'o');
  EXPECT_EQ(script::NativeLibraryBuildLetter(app::kScriptFinal), 'f');
}

TEST_F(LibraryManagerTest, UniverseNamesComeFromTheFirstListedNameOnly) {
  Config("AI_LibrariesList = Game ; Other\n");
  script::ScriptLibraryManager manager(m_Exe);
  char name[64];
  manager.GetLocalizerName(name, sizeof(name));
  EXPECT_STREQ(name, "Game::PlyxLocalizer");
  manager.GetTextLineName(name, sizeof(name));
  EXPECT_STREQ(name, "Game::TXDLine");
  // Kept once built.
  Config("AI_LibrariesList = Changed\n");
  manager.GetLocalizerName(name, sizeof(name));
  EXPECT_STREQ(name, "Game::PlyxLocalizer");
  char small[6];
  manager.GetTextLineName(small, sizeof(small));
  EXPECT_STREQ(small, "Game:");
  Config("Other = 1\n");
  script::ScriptLibraryManager none(m_Exe);
  none.GetLocalizerName(name, sizeof(name));
  EXPECT_STREQ(name, "");
}

TEST(ScriptExchangeStream, ReadsWritesSeeksAndTruncatesWithinItsContent) {
  script::ExchangeStream s;
  s.Write("abcdef", 6);
  EXPECT_EQ(s.GetSize(), 6u);
  EXPECT_TRUE(s.AtEnd());
  EXPECT_FALSE(s.Seek(7));
  EXPECT_EQ(s.GetPosition(), 6u);
  ASSERT_TRUE(s.Seek(2));
  s.Write("XYZWV", 5);  // overwrites and grows
  EXPECT_EQ(s.GetSize(), 7u);
  s.Rewind();
  EXPECT_TRUE(s.Skip(1));
  EXPECT_FALSE(s.Skip(7));
  char out[16] = {};
  EXPECT_EQ(s.Read(out, sizeof(out)), 6u);
  EXPECT_STREQ(out, "bXYZWV");
  EXPECT_EQ(s.Read(out, 4), 0u);
  s.Truncate(3);
  EXPECT_EQ(s.GetPosition(), 3u);
  EXPECT_EQ(s.GetSize(), 3u);
  // The checksums cover the whole content, wherever the position is (the
  // standard check values of "123456789").
  script::ExchangeStream check;
  check.Write("123456789", 9);
  check.Seek(4);
  EXPECT_EQ(check.Crc32(), 0xCBF43926u);
  EXPECT_EQ(check.Checksum64(), 0x62EC59E3F1A4F00Aull);
  check.Truncate(8);
  EXPECT_NE(check.Crc32(), 0xCBF43926u);
}

TEST(ScriptReflectionTypes, TheFourClassesRegisterOnceWithTheirMembersAndDefaults) {
  reflx::ClassRegistrator registry;
  reflx::g_pClassRegistrator.Set(&registry);
  script::RegisterScriptReflectionTypes();
  const uint32_t count = registry.GetClassCount();
  const reflx::ClassRecord* trigger = registry.FindClass(ai::Trigger::kClassId);
  ASSERT_NE(trigger, nullptr);
  script::RegisterScriptReflectionTypes();  // a second time changes nothing
  EXPECT_EQ(registry.GetClassCount(), count);
  EXPECT_EQ(registry.FindClass(ai::Trigger::kClassId), trigger);
  int members = 0;
  for (const reflx::MemberDescriptor* m = trigger->m_pMembers; m; m = m->m_pNext) ++members;
  EXPECT_EQ(members, 5);

  const struct {
    uint32_t classId;
    const char* member;
    uint32_t typeWord;
  } cases[] = {{ai::Trigger::kClassId, "m_operationId", 0x200406u}, {ai::Trigger::kClassId, "m_obj", 0x200427u},
               {ai::Trigger::kClassId, "m_classId", 0x200406u},     {ai::Trigger::kClassId, "m_paramId", 0x200406u},
               {ai::Trigger::kClassId, "m_fileBuffer", 0x201402u},  {ai::TextureRef::kClassId, "m_key", 0x200427u},
               {ai::MaterialRef::kClassId, "m_key", 0x200427u},     {data::EnumRef::kClassId, "m_value", 0x200405u},
               {data::EnumRef::kClassId, "m_enumKey", 0x200427u}};
  for (const auto& c : cases) {
    const reflx::MemberDescriptor* m = registry.FindMemberById(c.classId, HashName(c.member, 32));
    ASSERT_NE(m, nullptr) << c.member;
    EXPECT_EQ(m->m_TypeWord, c.typeWord) << c.member;
  }
  EXPECT_EQ(registry.FindMemberById(ai::TextureRef::kClassId, HashName("m_key", 32))->m_Hash,
            registry.FindMemberById(ai::MaterialRef::kClassId, HashName("m_key", 32))->m_Hash);

  // Objects made through their class records carry the defaults.
  alignas(16) unsigned char storage[sizeof(ai::Trigger)];
  std::memset(storage, 0xCD, sizeof(storage));
  const reflx::ClassRecord* material = registry.FindClass(ai::MaterialRef::kClassId);
  EXPECT_EQ(material->m_Size, sizeof(ai::MaterialRef));
  material->m_Create(storage);
  EXPECT_EQ(reinterpret_cast<ai::MaterialRef*>(storage)->m_key, big::InvalidKey);
  EXPECT_EQ(reinterpret_cast<ai::MaterialRef*>(storage)->mp_Material, nullptr);
  std::memset(storage, 0xCD, sizeof(storage));
  registry.FindClass(data::EnumRef::kClassId)->m_Create(storage);
  EXPECT_EQ(reinterpret_cast<data::EnumRef*>(storage)->m_value, 0);
  EXPECT_EQ(reinterpret_cast<data::EnumRef*>(storage)->m_enumKey, big::InvalidKey);
  std::memset(storage, 0xCD, sizeof(storage));
  trigger->m_Create(storage);
  auto* t = reinterpret_cast<ai::Trigger*>(storage);
  EXPECT_EQ(t->m_operationId, 0);
  EXPECT_EQ(t->m_classId, -1);
  EXPECT_EQ(t->m_paramId, -1);
  EXPECT_EQ(t->m_fileBuffer.m_Count, 0u);
  trigger->m_Destroy(storage);
  reflx::g_pClassRegistrator.Set(nullptr);
}

}  // namespace
