// Start-up, the main loop and shutdown in process, with the doubles of
// appdoubles.cpp behind the services start-up cannot run without. Every
// start-up clears the close request and the quit flag that an earlier loop
// left, and each test clears them again when it ends, so the tests run in
// any order. The machine-wide instance names carry a prefix of this
// process's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appdoubles.h"
#include "input/testing.h"
#include "kernel/app/entry.h"
#include "kernel/app/log.h"
#include "kernel/app/mainloop.h"
#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/app/startup.h"
#include "kernel/app/window.h"
#include "kernel/com/registry.h"
#include "kernel/input/engineinput.h"
#include "kernel/input/timefiltered.h"
#include "tollix/core/initializer.h"
#include "win32/error.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

using apptest::Doubles;

std::vector<std::string>* gLog = nullptr;
void Record(const char* text) {
  if (gLog) gLog->push_back(text);
}

// The platform layer keeps named objects after the process ends (shared
// sections in /dev/shm, mutex lock files in the lock folder). This run's
// own carry its prefix and are removed when it ends.
void RemoveNamedObjects(const std::string& prefix) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::vector<std::string> folders = {"/dev/shm", runtime && *runtime ? runtime : "/tmp"};
  // Without a runtime folder the lock files are in the private folder
  // "tarsk-<uid>" of /tmp.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
    if (entry.path().filename().string().rfind("tarsk-", 0) == 0 && entry.is_directory(error) &&
        !entry.is_symlink(error))
      folders.push_back(entry.path().string());
  for (const std::string& folder : folders) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("tarsk-", 0) == 0 && name.find("-" + prefix) != std::string::npos)
        std::filesystem::remove(entry.path(), error);
    }
  }
}

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    input::testing::StartHeadless();
    Tollix::StartUp();
    // A death test's child process runs this again: it takes its parent's
    // prefix, so the parent removes what the child left.
    const char* inherited = std::getenv("TARSK_APPTEST_PREFIX");
    m_Prefix = inherited ? inherited : "apptest-" + std::to_string(win32::GetCurrentProcessId()) + "-";
    m_Owner = inherited == nullptr;
    if (m_Owner) setenv("TARSK_APPTEST_PREFIX", m_Prefix.c_str(), 1);
    APP_SetInstanceNamePrefix(m_Prefix.c_str());
  }
  void TearDown() override {
    APP_SetInstanceNamePrefix(nullptr);
    Tollix::Shutdown();
    if (m_Owner) {
      unsetenv("TARSK_APPTEST_PREFIX");
      RemoveNamedObjects(m_Prefix);
    }
  }

 private:
  std::string m_Prefix;
  bool m_Owner = false;
};
const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ResetDoubles();
    gLog = &m_Log;
    APP_SetLogSink(&Record);
  }
  void TearDown() override {
    APP_SetLogSink(nullptr);
    gLog = nullptr;
    APP_ResetQuitRequest();
    app::g_Options = app::Options{};
  }
  // Runs start-up and captures what it printed.
  int Run(std::string* err) {
    ::testing::internal::CaptureStderr();
    const int result = APP_Startup(nullptr);
    *err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  std::vector<std::string> m_Log;
};

// Each fatal step: its message, in the box captioned "Startup error", and
// start-up returns 0 with everything created so far left in place (the
// shutdown here only tidies up for the next case).
TEST_F(Startup, FatalStepsStopWithTheirMessage) {
  struct Case {
    void (*arrange)(apptest::Script&);
    const char* message;
    const char* lastProgress;
    bool namesFolder;  // a line naming the absolute folder comes before the message
  };
  const Case cases[] = {
      // Engine creation logs the service that stopped it after its progress
      // text.
      {[](apptest::Script& s) { s.loaderStarts = false; }, "Could not create Engine!",
       "Engine creation: the loader did not start.", false},
      // A file system that names no folder: the name is taken from the
      // working folder.
      {[](apptest::Script& s) { s.bigOpens = false; }, "Could not open VazIzir Data", "Opening VazIzir Data...", true},
      // The data folder's file system names the container that stopped it,
      // and the folder it looked in, in the engine's own path form.
      {[](apptest::Script& s) {
         s.bigOpens = false;
         s.bigFailure = "container Data\\Gen_Common.lin.bfz is damaged";
         s.bigPath = "Data\\";
       },
       "Could not open VazIzir Data", "VazIzir Data: container Data\\Gen_Common.lin.bfz is damaged", true},
      {[](apptest::Script& s) { s.rendererStarts = false; }, "Can't create display surface !", "Creating Zev...", false},
      {[](apptest::Script& s) { s.universeValid = false; }, "Universe script model is invalid.",
       "Second init of VeZ...", false},
  };
  const std::string lookedIn = "VazIzir Data was looked for in " + (std::filesystem::current_path() / "Data").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    apptest::ResetDoubles();
    m_Log.clear();
    c.arrange(Doubles());
    std::string err;
    EXPECT_EQ(Run(&err), 0);
    EXPECT_EQ(err, std::string("Startup error: ") + c.message + "\n");
    ASSERT_GE(m_Log.size(), 3u);
    const size_t progress = m_Log.size() - (c.namesFolder ? 3 : 2);
    EXPECT_EQ(m_Log[progress], c.lastProgress);
    if (c.namesFolder) {
      EXPECT_EQ(m_Log[m_Log.size() - 2], lookedIn);
    }
    EXPECT_EQ(m_Log.back(), std::string("Fatal error : ") + c.message);
    const bool engineFailed = std::string(c.message) == "Could not create Engine!";
    if (engineFailed) {
      ASSERT_GE(m_Log.size(), 3u);
      EXPECT_EQ(m_Log[m_Log.size() - 3], "Creating VeZ...");
    }
    const auto& calls = Doubles().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sound.Shutdown"), engineFailed ? 1 : 0);
    APP_Shutdown();
  }
  EXPECT_EQ(Doubles().frames, 0);  // no frame ever ran
}

// A start-up after a loop that quit (a second session in one process) does
// not inherit its close request or quit flag: with them, the engine's
// threads would refuse work and start-up would not get through.
TEST_F(Startup, EachStartUpBeginsWithoutAnEarlierQuit) {
  APP_RequestClose();
  APP_LatchQuitRequest();
  ASSERT_TRUE(APP_IsQuitRequested());
  Doubles().universeValid = false;  // the last fatal step: everything before it ran
  std::string err;
  EXPECT_EQ(Run(&err), 0);
  EXPECT_FALSE(APP_IsQuitRequested());
  EXPECT_FALSE(APP_IsCloseRequested());
  ASSERT_FALSE(m_Log.empty());
  EXPECT_EQ(m_Log.back(), "Fatal error : Universe script model is invalid.");
  APP_Shutdown();
}

TEST_F(Startup, SoundErrorBoxes) {
  struct Case {
    const char* error;
    int32_t language;
    const char* printed;
  };
  const Case cases[] = {
      {"[Sound]ERR6017: XAudio2 failed to find audio device !\n", 2,
       "Error: Ce jeu n\xC3\xA9" "cessite un \xC3\xA9quipement audio fonctionnel pour marcher. V\xC3\xA9rifiez votre "
       "mat\xC3\xA9riel audio, puis relancez l'application.\n"},
      {"[Sound]ERR6017: XAudio2 failed to find audio device !\n", 27,
       "Error: This game requires a functioning audio device. Please check your audio hardware then restart the "
       "application.\n"},
      {"[Sound]ERR6017: XAudio2 failed to find audio device !\n", 12,
       "Error: This game requires a functioning audio device. Please check your audio hardware then restart the "
       "application.\n"},
      {"[Sound]ERR6001: XAudio2 failed to create mastering voice !\n", 2,
       "Error: [Sound]ERR6001: XAudio2 failed to create mastering voice !\n\n"},
      {"", 0, "Error: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ::testing::internal::CaptureStderr();
    APP_ShowSoundError(c.error, c.language);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  }
}

TEST_F(Startup, SoundEngineThatDoesNotStartEndsTheProcessWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the library's threads run
  Doubles().soundStarts = false;
  Doubles().soundError = "[Sound]ERR6002: XAudio2 failed to get device details !\n";
  EXPECT_EXIT(APP_Startup(nullptr), ::testing::ExitedWithCode(1),
              "Error: \\[Sound\\]ERR6002: XAudio2 failed to get device details !");
}

// With "soundnoengine" the engine object exists but never starts, and
// start-up goes on without sound (it stops here at the last fatal step,
// after the sound settings were read and applied); without the option the
// same engine ends the process.
TEST_F(Startup, SoundEngineOffByOptionLetsStartUpGoOn) {
  Doubles().soundStarts = false;
  Doubles().universeValid = false;
  app::g_Options.m_SoundFlags = app::kSoundNoEngine | app::kSoundNoData;
  std::string err;
  EXPECT_EQ(Run(&err), 0);
  EXPECT_EQ(err, "Startup error: Universe script model is invalid.\n");
  const auto& calls = Doubles().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sound.ReadSettings"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "sound.ApplySettings"), 1);
  APP_Shutdown();
}

TEST_F(Startup, SecondInstanceAsksTheFirstWindowToTheFront) {
  const char* section = "startup test shared section";
  uint32_t* word = APP_GetSharedWindowWord(section);
  ASSERT_NE(word, nullptr);
  *word = 0;
  EXPECT_FALSE(APP_BringFirstInstanceToFront(section));  // no window yet: nothing to do

  win32::WNDCLASSA wc{};
  wc.lpfnWndProc = &win32::DefWindowProcA;
  wc.lpszClassName = "SecondInstanceTest";
  win32::RegisterClassA(&wc);
  win32::HWND first = win32::CreateWindowExA(0, "SecondInstanceTest", "first", win32::WS_CAPTION, 0, 0, 64, 64,
                                             nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  win32::ShowWindow(first, win32::SW_MINIMIZE);
  APP_PublishWindow(first, section);
  EXPECT_EQ(*word, win32::GetWindowSystemId(first));
  EXPECT_TRUE(APP_BringFirstInstanceToFront(section));
  win32::MSG m;
  while (win32::PeekMessageA(&m, nullptr, 0, 0, win32::PM_REMOVE)) win32::DispatchMessageA(&m);
  EXPECT_FALSE(win32::IsIconic(first));  // restored
  EXPECT_EQ(win32::GetForegroundWindow(), first);
  win32::DestroyWindow(first);
  EXPECT_FALSE(APP_BringFirstInstanceToFront(section));  // the window is gone
  APP_PublishWindow(first, section);
  APP_WithdrawWindow();  // shutdown clears the word for later instances
  EXPECT_EQ(*word, 0u);
  APP_CloseSharedWindowWord(word);
}

TEST_F(Startup, InstanceGuardReleasesOnlyItsOwnName) {
  const char* name = "Startup test guard";
  char fullName[256];
  APP_GetInstanceObjectName(name, fullName, sizeof(fullName));
  EXPECT_EQ(std::string(fullName), std::string(APP_GetInstanceNamePrefix()) + name);
  APP_CreateInstanceGuard(name);
  EXPECT_FALSE(APP_IsSecondInstance());
  win32::HANDLE other = win32::CreateMutexA(nullptr, win32::FALSE, fullName);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_ALREADY_EXISTS);
  APP_ReleaseInstanceGuard();
  EXPECT_EQ(APP_GetInstanceGuard().m_Handle, nullptr);
  win32::CloseHandle(other);

  // A guard that found the name taken never releases it.
  win32::HANDLE owner = win32::CreateMutexA(nullptr, win32::FALSE, fullName);
  APP_CreateInstanceGuard(name);
  EXPECT_TRUE(APP_IsSecondInstance());
  APP_ReleaseInstanceGuard();
  win32::CloseHandle(owner);
}

// The prefix keeps at most kInstanceNamePrefixSize - 1 characters, and an
// object's name is cut to the caller's buffer, prefix first.
TEST_F(Startup, InstanceNamesAreCutToTheirBuffers) {
  struct RestorePrefix {
    std::string saved = APP_GetInstanceNamePrefix();
    ~RestorePrefix() { APP_SetInstanceNamePrefix(saved.c_str()); }
  } restore;
  APP_SetInstanceNamePrefix(std::string(100, 'p').c_str());
  EXPECT_EQ(std::string(APP_GetInstanceNamePrefix()), std::string(kInstanceNamePrefixSize - 1, 'p'));
  char out[8];
  APP_GetInstanceObjectName("name", out, sizeof(out));
  EXPECT_STREQ(out, "ppppppp");
  APP_SetInstanceNamePrefix("ab-");
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"n", "ab-n"}, Case{"name", "ab-name"}, Case{"names", "ab-name"}, Case{"", "ab-"}}) {
    APP_GetInstanceObjectName(c.name, out, sizeof(out));
    EXPECT_STREQ(out, c.expected) << c.name;
  }
  APP_SetInstanceNamePrefix(nullptr);
  EXPECT_STREQ(APP_GetInstanceNamePrefix(), "");
  APP_GetInstanceObjectName("name", out, sizeof(out));
  EXPECT_STREQ(out, "name");
}

// Start-up in order, the window at its default size, centred and titled
// "Morvan", frames until "LimitFrame" closes the window, the wait for the
// save, and the shutdown's deletions in order.
TEST_F(Startup, RunsTheLoopUntilTheFrameLimitThenShutsDownInOrder) {
  Doubles().saveBusyAnswers = 2;
  // Other tests of the process may have run input steps already.
  const uint32_t inputStepsBefore = EngineInput::GetFrameStepCount();
  ASSERT_EQ(APP_Startup(nullptr), 1);

  const std::vector<std::string> progress = {
      "GRD Created...", "Creating SLib...", "Initializing shaders...", "Command line </linfsz Data /nocpp>",
      "Creating VeZ...", "Opening VazIzir Data...", "Creating CFG 0x2a...", "Reading config file...",
      "Creating Zev...", "Creating awards...", "Initializing project specific stuff...",
      "Scanning dynamic libraries...", "Loading dynamic libraries [ai::Manager::LoadContext::firstTime]...",
      "Processing config file...", "Second init of VeZ..."};
  EXPECT_EQ(m_Log, progress);
  const std::vector<std::string> expectedCalls = {
      "save.SetDefaultStrings", "world.SetPlatformKind(5)", "sound.Create(6)", "renderer.Startup", "world.Create",
      "loader.Init",
      "world.Start", "script.CreateManager", "big.Open(Data)", "sound.ReadSettings", "world.ReadProjectId",
      "renderer.Init(window,0,1)", "script.Scan", "script.Load(0)", "sound.ApplySettings", "world.AttachWindow"};
  EXPECT_EQ(Doubles().calls, expectedCalls);

  win32::HWND window = APP_GetWindow();
  win32::RECT client{};
  ASSERT_TRUE(win32::GetClientRect(window, &client));
  EXPECT_EQ(client.right, kDefaultWindowWidth);
  EXPECT_EQ(client.bottom, kDefaultWindowHeight);
  win32::RECT outer{};
  ASSERT_TRUE(win32::GetWindowRect(window, &outer));
  EXPECT_EQ(outer.left, (win32::GetSystemMetrics(win32::SM_CXSCREEN) - (outer.right - outer.left)) / 2);
  char title[16];
  win32::GetWindowTextA(window, title, sizeof(title));
  EXPECT_STREQ(title, "Morvan");
  EXPECT_TRUE(win32::IsWindowVisible(window));

  // The Alt key alone is swallowed; other system commands go on.
  EXPECT_EQ(APP_WndProc(window, win32::WM_SYSCOMMAND, win32::SC_KEYMENU, 0), 0);
  EXPECT_EQ(win32::GetMenuOpenCount(window), 0u);
  APP_WndProc(window, win32::WM_SYSCOMMAND, win32::SC_KEYMENU, ' ');
  EXPECT_EQ(win32::GetMenuOpenCount(window), 1u);
  // The cursor hides over the client area and shows elsewhere.
  win32::CURSORINFO cursor{};
  cursor.cbSize = sizeof(cursor);
  APP_WndProc(window, win32::WM_SETCURSOR, 0, win32::MAKELPARAM(win32::HTCLIENT, win32::WM_MOUSEMOVE));
  win32::GetCursorInfo(&cursor);
  EXPECT_EQ(cursor.flags, 0u);
  APP_WndProc(window, win32::WM_SETCURSOR, 0, win32::MAKELPARAM(win32::HTCAPTION, win32::WM_MOUSEMOVE));
  win32::GetCursorInfo(&cursor);
  EXPECT_EQ(cursor.flags, win32::CURSOR_SHOWING);

  app::g_Options.m_FrameLimit = 3;
  Doubles().calls.clear();
  APP_MainLoop();

  // The close is posted at pass 3 and seen in pass 4; the quit flag is set
  // at its end; pass 5 runs quitting, and two more while the save is busy.
  EXPECT_EQ(Doubles().frames, 7);
  EXPECT_EQ(Doubles().quittingFrames, (std::vector<bool>{false, false, false, false, true, true, true}));
  EXPECT_EQ(Doubles().saveQueries, 3);
  EXPECT_TRUE(APP_IsQuitRequested());
  EXPECT_FALSE(win32::IsWindow(window));  // the default procedure destroyed it on close
  EXPECT_EQ(EngineInput::GetFrameStepCount() - inputStepsBefore, 7u);

  // Shutdown: the services stop, then the components go in the fixed order
  // (those of this program that record it), the neighbour services last.
  const std::vector<std::string> deletions = {
      "velmora::EngineImplementation", "io::Implementation", "Implementation", "savegame::SaveImplementation",
      "ai::Engine", "NOT::Notifier", "cfg::Implementation", "tarskutils::DisplayImplementation",
      "error::Implementation", "sound::Services"};
  EXPECT_EQ(Doubles().deletions, deletions);
  unsigned count = 0;
  const char* const* order = APP_GetShutdownOrder(&count);
  std::vector<std::string> full(order, order + count);
  size_t at = 0;
  for (const std::string& d : deletions) {
    if (d == "sound::Services") continue;
    const auto found = std::find(full.begin() + static_cast<std::ptrdiff_t>(at), full.end(), d);
    ASSERT_NE(found, full.end()) << d << " out of order";
    at = static_cast<size_t>(found - full.begin());
  }
  EXPECT_EQ(full.back(), "com::ClassManager");
  const auto& calls = Doubles().calls;
  auto index = [&](const char* c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
  EXPECT_LT(index("world.Stop"), index("big.Close"));
  EXPECT_LT(index("big.Close"), index("script.Unload(2)"));
  EXPECT_LT(index("script.Unload(2)"), index("sound.Shutdown"));
  EXPECT_LT(index("sound.Shutdown"), index("world.StopLoadingThread"));
  EXPECT_LT(index("renderer.Shutdown"), index("loader.FreeThreadContexts"));
  EXPECT_LT(index("loader.FreeThreadContexts"), index("world.PlatformTeardown"));
  // The module table goes just before the class manager it registers with.
  ASSERT_GE(full.size(), 2u);
  EXPECT_EQ(full[full.size() - 2], "com::ModuleTable");
  EXPECT_EQ(INP_GetKeyboardHook(), nullptr);
  EXPECT_EQ(INP_GetMouseHook(), nullptr);
}

}  // namespace
