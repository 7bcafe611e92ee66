// The end of the screen: a destroyed window's SDL window outlives it until
// the window system closes, the graphics libraries stay loaded once pinned,
// and a thread of the layer leaves no SDL data behind when it ends.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/win32/src/systemnames.h"
#include "win32/nativebridge.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/windowsystem.h"

namespace {

using namespace win32;

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

HWND MakeScreenWindow() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = "TeardownTestClass";
    return RegisterClassA(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExA(0, "TeardownTestClass", "Teardown", WS_CAPTION | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

TEST(WindowSystemClose, DestroyedWindowsKeepTheirSdlWindowUntilTheClose) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  HWND closed = MakeScreenWindow();
  HWND live = MakeScreenWindow();
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(live, nullptr);
  const uint32_t closedId = detail::SdlWindowIdOf(closed);
  ASSERT_NE(closedId, 0u);
  ASSERT_NE(detail::SdlWindowIdOf(live), 0u);

  // A render thread that looked the SDL window up before the close may
  // still present into it: it stays, hidden, while the window is gone.
  ASSERT_TRUE(DestroyWindow(closed));
  EXPECT_FALSE(IsWindow(closed));
  EXPECT_EQ(detail::SdlWindowIdOf(closed), 0u);
  SDL_Window* kept = SDL_GetWindowFromID(closedId);
  ASSERT_NE(kept, nullptr);
  EXPECT_NE(SDL_GetWindowFlags(kept) & SDL_WINDOW_HIDDEN, 0u);

  // The close ends the video this layer started; a live window stays a
  // window without its screen side.
  CloseWindowSystem();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_TRUE(IsWindow(live));
  EXPECT_EQ(detail::SdlWindowIdOf(live), 0u);
  RECT rect{};
  EXPECT_TRUE(GetWindowRect(live, &rect));
  EXPECT_TRUE(DestroyWindow(live));

  // The next screen window starts the video again.
  HWND again = MakeScreenWindow();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(detail::SdlWindowIdOf(again), 0u);
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_TRUE(DestroyWindow(again));
  CloseWindowSystem();
}

bool SharedObjectExists(const std::string& object) {
  const int fd = shm_open(object.c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The table of screen windows lives while a window of the process holds a
// slot, and the run leaves nothing of it.
TEST(WindowSystemClose, TheTableOfScreenWindowsGoesWithTheLastSlot) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // A table of this process's own, never that of a running program.
  const std::string prefix = "teardown-" + std::to_string(getpid()) + "-";
  const std::string object =
      "/" + std::string(detail::SystemObjectName("shared", (prefix + "screen windows").c_str()).c_str());
  struct Restore {
    std::string object;
    ~Restore() {
      SetScreenWindowTablePrefix(nullptr);
      shm_unlink(object.c_str());  // in case a check below failed
    }
  } restore{object};
  CloseWindowSystem();  // a table opened under the old name goes first
  SetScreenWindowTablePrefix(prefix.c_str());
  ASSERT_FALSE(SharedObjectExists(object));

  HWND first = MakeScreenWindow();
  HWND second = MakeScreenWindow();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const DWORD secondId = GetWindowSystemId(second);
  ASSERT_NE(secondId, 0u);
  EXPECT_TRUE(SharedObjectExists(object));
  // Closing while windows hold slots keeps the table: a front request still
  // reaches them.
  ASSERT_TRUE(DestroyWindow(first));
  CloseWindowSystem();
  EXPECT_TRUE(SharedObjectExists(object));
  EXPECT_TRUE(RequestSystemWindowToFront(secondId));
  EXPECT_TRUE(SharedObjectExists(object));
  // The last slot given back closes it, even when the process ends
  // without closing the window system.
  ASSERT_TRUE(DestroyWindow(second));
  EXPECT_FALSE(SharedObjectExists(object)) << "the run left its table of screen windows behind";
  CloseWindowSystem();
  EXPECT_FALSE(SharedObjectExists(object));

  // A front request from a process without windows (a second instance)
  // leaves nothing behind either.
  EXPECT_FALSE(RequestSystemWindowToFront(secondId));
  EXPECT_FALSE(SharedObjectExists(object));
}

TEST(WindowSystemClose, PinnedGraphicsLibrariesOutliveTheirLastClose) {
  constexpr const char* kLibrary = "libEGL.so.1";
  ASSERT_EQ(dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "loaded before the test: nothing to observe";
  // Unpinned, the last close unloads it...
  void* egl = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(egl, nullptr) << dlerror();
  ASSERT_EQ(dlclose(egl), 0);
  ASSERT_EQ(dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr);
  // ... pinned, it stays.
  egl = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(egl, nullptr) << dlerror();
  detail::PinGraphicsLibraries();
  ASSERT_EQ(dlclose(egl), 0);
  EXPECT_NE(dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

std::atomic<int> gSdlDataFreed{0};

void FreeSdlData(void*) { gSdlDataFreed.fetch_add(1); }

DWORD KeepSdlData(void* id) {
  SDL_TLSSet(*static_cast<SDL_TLSID*>(id), &gSdlDataFreed, &FreeSdlData);
  SDL_SetError("left behind by a thread of the layer");
  return 0;
}

TEST(WindowSystemClose, EndingThreadFreesItsSdlData) {
  // SDL frees per-thread data only for threads it made; the error text a
  // failed call leaves on a render or sound thread would leak.
  SDL_TLSID id = SDL_TLSCreate();
  ASSERT_NE(id, 0u);
  gSdlDataFreed = 0;
  HANDLE thread = CreateThread(&KeepSdlData, &id, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(gSdlDataFreed.load(), 1);
}

}  // namespace
