// Screen windows over SDL's dummy video driver, message boxes without a
// display, shared sections and names that other processes see.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/src/systemnames.h"
#include "win32/error.h"
#include "win32/messagebox.h"
#include "win32/sharedsection.h"
#include "win32/sync.h"
#include "win32/windowsystem.h"

extern char** environ;

namespace {

using namespace win32;

std::vector<UINT>* gSeen = nullptr;

LRESULT RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (gSeen) gSeen->push_back(m);
  return DefWindowProcA(w, m, wp, lp);
}

class ScreenWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = "ScreenTestClass";
    RegisterClassA(&wc);
  }
  void SetUp() override { gSeen = &m_seen; }
  void TearDown() override {
    gSeen = nullptr;
    if (IsWindow(m_window)) DestroyWindow(m_window);
  }
  HWND Make(DWORD style, int x, int y, int w, int h) {
    m_window = CreateWindowExA(0, "ScreenTestClass", "Title", style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    return m_window;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  std::vector<UINT> m_seen;
  HWND m_window = nullptr;
};

TEST_F(ScreenWindow, AdjustedRectangleGivesTheClientSizeBack) {
  const DWORD captioned = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, 1279, 719};
  ASSERT_TRUE(AdjustWindowRect(&r, captioned, FALSE));
  EXPECT_LT(r.left, 0);
  EXPECT_LT(r.top, r.left);  // the caption sits above
  HWND w = Make(captioned, 100, 50, r.right - r.left + 1, r.bottom - r.top + 1);
  ASSERT_NE(w, nullptr);
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 720);
  RECT window{};
  ASSERT_TRUE(GetWindowRect(w, &window));
  EXPECT_EQ(window.left, 100);
  EXPECT_EQ(window.top, 50);

  RECT popup{0, 0, 639, 479};
  AdjustWindowRect(&popup, WS_POPUP, FALSE);
  EXPECT_EQ(popup.left, 0);
  EXPECT_EQ(popup.bottom, 479);
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
}

TEST_F(ScreenWindow, MoveWindowChangesTheClientAreaAndRefusesBadInput) {
  const DWORD captioned = WS_CAPTION | WS_SYSMENU;
  HWND w = Make(captioned | WS_VISIBLE, 10, 20, 300, 200);
  ASSERT_NE(w, nullptr);
  RECT before{};
  ASSERT_TRUE(GetClientRect(w, &before));
  const LONG frameWidth = 300 - before.right, frameHeight = 200 - before.bottom;
  ASSERT_TRUE(MoveWindow(w, 30, 40, 500, 400, TRUE));
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right, 500 - frameWidth);
  EXPECT_EQ(client.bottom, 400 - frameHeight);
  RECT window{};
  ASSERT_TRUE(GetWindowRect(w, &window));
  EXPECT_EQ(window.left, 30);
  EXPECT_EQ(window.bottom, 440);
  Pump();  // the screen window's own events change nothing
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right, 500 - frameWidth);
  // Smaller than the frame: an empty client area, never a negative one.
  ASSERT_TRUE(MoveWindow(w, 0, 0, 2, 2, FALSE));
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right, 0);
  EXPECT_EQ(client.bottom, 0);
  EXPECT_FALSE(MoveWindow(w, 0, 0, -1, 10, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DestroyWindow(w);
  EXPECT_FALSE(MoveWindow(w, 0, 0, 10, 10, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(DisplaySettings, ModesOfTheDisplayAndOfATest) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // The display's own modes: numbered from 0 until the call fails, the
  // current one among the answers.
  DEVMODEA mode{};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 0, &mode));
  EXPECT_GT(mode.dmPelsWidth, 0u);
  EXPECT_GT(mode.dmBitsPerPel, 0u);
  DWORD count = 0;
  while (count < 1000 && EnumDisplaySettingsA(nullptr, count, &mode)) ++count;
  EXPECT_LT(count, 1000u);
  DEVMODEA current{};
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &current));
  EXPECT_GT(current.dmPelsHeight, 0u);
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 0, nullptr));
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", 0, &mode)) << "only the primary display";

  // A list set by a test, then the display's again.
  const DEVMODEA listed[2] = {{sizeof(DEVMODEA), 0, 32, 640, 480, 60}, {sizeof(DEVMODEA), 0, 32, 800, 600, 75}};
  const DEVMODEA now{sizeof(DEVMODEA), 0, 16, 1, 1, 1};
  SetDisplayModesForTesting(listed, 2, &now);
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 1, &mode));
  EXPECT_EQ(mode.dmPelsWidth, 800u);
  EXPECT_EQ(mode.dmDisplayFrequency, 75u);
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 2, &mode));
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(mode.dmBitsPerPel, 16u);
  SetDisplayModesForTesting(nullptr, 0, nullptr);
  DWORD again = 0;
  while (again < 1000 && EnumDisplaySettingsA(nullptr, again, &mode)) ++again;
  EXPECT_EQ(again, count);
}

TEST_F(ScreenWindow, ShowMinimiseRestoreAndTitle) {
  HWND w = Make(WS_CAPTION, 0, 0, 320, 200);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));  // made hidden
  EXPECT_FALSE(ShowWindow(w, SW_SHOWNORMAL));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  ASSERT_TRUE(SetWindowTextA(w, "Morvan"));
  char title[4];
  EXPECT_EQ(GetWindowTextA(w, title, sizeof(title)), 3);
  EXPECT_STREQ(title, "Mor");
  EXPECT_NE(GetWindowSystemId(w), 0u);
}

TEST_F(ScreenWindow, CloseIsPostedAndTheDefaultProcedureDestroysTheWindow) {
  HWND w = Make(WS_CAPTION | WS_SYSMENU, 0, 0, 320, 200);
  ASSERT_NE(w, nullptr);
  // The system command posts the close; the default procedure of the close
  // destroys the window.
  const MSG command{w, WM_SYSCOMMAND, SC_CLOSE, 0, 0, {0, 0}};
  DispatchMessageA(&command);
  EXPECT_TRUE(IsWindow(w));
  Pump();
  EXPECT_FALSE(IsWindow(w));
  ASSERT_GE(m_seen.size(), 2u);
  EXPECT_NE(std::find(m_seen.begin(), m_seen.end(), WM_CLOSE), m_seen.end());
  EXPECT_EQ(m_seen.back(), WM_NCDESTROY);
}

TEST_F(ScreenWindow, KeyMenuOpensTheMenuAndCursorCountsNest) {
  HWND w = Make(WS_CAPTION, 0, 0, 320, 200);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(DefWindowProcA(w, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
  EXPECT_EQ(GetMenuOpenCount(w), 1u);

  CURSORINFO info{};
  EXPECT_FALSE(GetCursorInfo(&info));  // the size must be given
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, CURSOR_SHOWING);
  EXPECT_EQ(ShowCursor(FALSE), -1);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(ShowCursor(FALSE), -2);
  EXPECT_EQ(ShowCursor(TRUE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.flags, CURSOR_SHOWING);
}

TEST_F(ScreenWindow, FrontRequestRestoresAndActivatesTheWindow) {
  HWND w = Make(WS_CAPTION, 0, 0, 320, 200);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_MINIMIZE);
  const DWORD id = GetWindowSystemId(w);
  ASSERT_TRUE(RequestSystemWindowToFront(id));
  EXPECT_TRUE(IsIconic(w));  // served by the owner's next pump
  Pump();
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(GetForegroundWindow(), w);
  EXPECT_EQ(GetActiveWindow(), w);
  DestroyWindow(w);
  EXPECT_FALSE(RequestSystemWindowToFront(id));
  EXPECT_FALSE(RequestSystemWindowToFront(0));
}

TEST(MessageBox, WithoutADisplayThePrintGoesToStandardError) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Could not open VazIzir Data", "Startup error", MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"Ce jeu nécessite", u"Error", MB_ICONERROR), IDOK);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Startup error: Could not open VazIzir Data\nError: Ce jeu n\xC3\xA9" "cessite\n");
}

bool SectionExists(const std::string& object) {
  const int fd = shm_open(object.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TEST(SharedSection, ZeroFilledAndSharedBetweenMappings) {
  // A fresh section each run; closing its last handle removes it.
  const std::string name = "screen test section " + std::to_string(getpid());
  const std::string object = "/" + std::string(win32::detail::SystemObjectName("shared", name.c_str()).c_str());
  auto* a = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 64));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[15], 0u);
  a[3] = 0xC0FFEEu;
  auto* b = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 16));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);  // two mappings of the same bytes
  EXPECT_EQ(b[3], 0xC0FFEEu);
  EXPECT_EQ(OpenSharedSection(name.c_str(), 128), nullptr);  // larger than what exists
  EXPECT_EQ(OpenSharedSection("", 16), nullptr);
  EXPECT_TRUE(CloseSharedSection(a));
  EXPECT_FALSE(CloseSharedSection(a));  // already closed
  EXPECT_FALSE(CloseSharedSection(nullptr));
  EXPECT_TRUE(CloseSharedSection(b));
  EXPECT_FALSE(SectionExists(object));
}

// The name lives exactly as long as some handle is open on it, and a name
// opened again after its removal starts zero-filled.
TEST(SharedSection, TheLastHandleRemovesTheName) {
  const std::string name = "screen test last handle " + std::to_string(getpid());
  const std::string object = "/" + std::string(win32::detail::SystemObjectName("shared", name.c_str()).c_str());
  auto* one = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 8));
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(SectionExists(object));
  EXPECT_TRUE(CloseSharedSection(one));
  EXPECT_FALSE(SectionExists(object)) << "a single handle closed leaves the name behind";

  auto* first = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 8));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0], 0u);
  first[0] = 7;
  auto* second = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 8));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(CloseSharedSection(first));
  EXPECT_TRUE(SectionExists(object)) << "removed while a handle is still open";
  EXPECT_EQ(second[0], 7u);
  EXPECT_TRUE(CloseSharedSection(second));
  EXPECT_FALSE(SectionExists(object));
  shm_unlink(object.c_str());  // in case a check above failed
}

// The child half of the cross-process test. When the parent names the mutex
// in the environment, the process does only this, before any test runs, and
// exits with 42 (the mutex existed already), 43 (it did not) or 44.
struct ChildRole {
  ChildRole() {
    const char* name = std::getenv("TARSK_SCREEN_TEST_MUTEX");
    if (name == nullptr) return;
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    if (m == nullptr) std::_Exit(44);
    const DWORD error = GetLastError();
    CloseHandle(m);
    std::_Exit(error == ERROR_ALREADY_EXISTS ? 42 : 43);
  }
};
const ChildRole childRole;

// The child half of the killed-owner test: it opens the section the parent
// names, writes a mark, says "ready" on standard output and waits to be
// killed (it gives up after a minute, should the parent be gone).
struct SectionOwnerRole {
  SectionOwnerRole() {
    const char* name = std::getenv("TARSK_SCREEN_TEST_SECTION");
    if (name == nullptr) return;
    auto* word = static_cast<uint32_t*>(OpenSharedSection(name, 8));
    if (word == nullptr) std::_Exit(44);
    word[0] = 0x5A5A5A5Au;
    if (write(1, "ready\n", 6) != 6) std::_Exit(45);
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    std::_Exit(46);
  }
};
const SectionOwnerRole sectionOwnerRole;

// Starts this executable again with one more environment variable (its
// child role acts on it before any test runs), standard output to outFd
// when not -1; the process id, or -1.
pid_t SpawnSelf(const std::string& variable, int outFd = -1, int closeFd = -1) {
  std::string listOnly = "--gtest_list_tests";  // never reached: the child role ends first
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(variable);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {self, listOnly.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int RunChild(const std::string& name) {
  const pid_t pid = SpawnSelf("TARSK_SCREEN_TEST_MUTEX=" + name);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process that holds a section and is killed never closes it. The next
// open of the name finds nobody alive on it: it gets a fresh, zero-filled
// block (not the dead owner's word), and its close removes the name.
TEST(SharedSection, AKilledOwnersSectionIsReclaimedByTheNextOpen) {
  const std::string name = "screen test killed owner " + std::to_string(getpid());
  const std::string object = "/" + std::string(win32::detail::SystemObjectName("shared", name.c_str()).c_str());
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = SpawnSelf("TARSK_SCREEN_TEST_SECTION=" + name, out[1], out[0]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  pollfd ready{out[0], POLLIN, 0};
  char line[8] = {};
  const bool started = poll(&ready, 1, 30000) == 1 && read(out[0], line, 6) == 6;
  close(out[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(started) << "the child did not open the section";
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(SectionExists(object));  // the kill left it behind

  auto* word = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 8));
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word[0], 0u) << "the dead owner's word was kept";
  // A second handle while the first is open shares the block.
  auto* again = static_cast<uint32_t*>(OpenSharedSection(name.c_str(), 8));
  ASSERT_NE(again, nullptr);
  word[0] = 3;
  EXPECT_EQ(again[0], 3u);
  EXPECT_TRUE(CloseSharedSection(again));
  EXPECT_TRUE(SectionExists(object));
  EXPECT_TRUE(CloseSharedSection(word));
  EXPECT_FALSE(SectionExists(object)) << "the killed run's section survived a clean run";
  shm_unlink(object.c_str());  // in case a check above failed
}

TEST(NamedMutexAcrossProcesses, SecondProcessSeesItExist) {
  // Named mutexes are machine-wide: a name of this process's own, so that
  // runs in parallel (or another program) never share it.
  const std::string name = "Screen test mutex {1} " + std::to_string(getpid());
  EXPECT_EQ(RunChild(name), 43);  // nobody holds it yet
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(RunChild(name), 42);
  CloseHandle(m);
  EXPECT_EQ(RunChild(name), 43);  // released with the last handle
}

}  // namespace
