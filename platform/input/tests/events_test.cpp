// What SDL's events become on the Win32 side: typed characters, device
// changes, lock keys, key texts and the cursor.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "input/dinput.h"
#include "support.h"
#include "win32/input.h"
#include "win32/thread.h"
#include "win32/window.h"

namespace {

using namespace input::testing;
using inputtest::LayerTest;

class EventsTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The event watch starts with DirectInput.
    void* out = nullptr;
    ASSERT_EQ(input::DirectInput8Create(nullptr, input::DIRECTINPUT_VERSION, input::IID_IDirectInput8A, &out, nullptr),
              input::DI_OK);
    m_di = static_cast<input::IDirectInput8A*>(out);
    win32::WNDCLASSA wc{};
    wc.lpfnWndProc = &win32::DefWindowProcA;
    wc.lpszClassName = "EventsTestClass";
    win32::RegisterClassA(&wc);  // may exist from an earlier test
  }
  void TearDown() override {
    m_di->Release();
    LayerTest::TearDown();
  }
  input::IDirectInput8A* m_di = nullptr;
};

TEST_F(EventsTest, TypedTextReachesTheFocusWindowAsCharacters) {
  win32::HWND window =
      win32::CreateWindowExA(0, "EventsTestClass", "w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  PushText("lost");  // no focus: nobody receives it
  win32::SetFocus(window);
  // The UTF-8 bytes C3 A9 are U+00E9, and F0 9F 98 80 is U+1F600, which needs a surrogate pair in
  // UTF-16.
  PushText("h\xC3\xA9\xF0\x9F\x98\x80");  // h, e acute, one character beyond 16 bits
  std::u16string typed;
  win32::MSG msg;
  while (win32::PeekMessageA(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
    // The characters arrive as WM_CHAR directly, with no TranslateMessage in this loop. Any other
    // queued message fails the test.
    ASSERT_EQ(msg.message, win32::WM_CHAR);
    EXPECT_EQ(msg.hwnd, window);
    typed.push_back(static_cast<char16_t>(msg.wParam));
  }
  // Four messages for three characters: 0068, 00E9, D83D and DE00, with the pair in that order.
  EXPECT_EQ(typed, std::u16string(u"h\u00E9\U0001F600"));
  win32::DestroyWindow(window);
  EXPECT_EQ(win32::GetFocus(), nullptr);
}

TEST_F(EventsTest, PluggingAPadNotifiesTopLevelWindowsOnTheirThreads) {
  // These locals are shared with the listener by reference, so the thread must be joined before
  // the test returns.
  std::atomic<int> changes{0};
  std::atomic<bool> ready{false};
  std::atomic<win32::DWORD> threadId{0};
  std::thread listener([&] {
    win32::WNDCLASSA wc{};
    // A window procedure is a plain function pointer and cannot capture, so the counter is reached
    // through the window's user data.
    wc.lpfnWndProc = [](win32::HWND w, win32::UINT m, win32::WPARAM wp, win32::LPARAM lp) -> win32::LRESULT {
      if (m == win32::WM_DEVICECHANGE && wp == win32::DBT_DEVNODES_CHANGED)
        ++*reinterpret_cast<std::atomic<int>*>(win32::GetWindowLongPtrA(w, win32::GWLP_USERDATA));
      return win32::DefWindowProcA(w, m, wp, lp);
    };
    wc.lpszClassName = "DeviceChangeListener";
    win32::RegisterClassA(&wc);
    win32::HWND w =
        win32::CreateWindowExA(0, "DeviceChangeListener", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Must be set before ready is raised: the main thread attaches the pad only after that, so a
    // device change finds a valid counter.
    win32::SetWindowLongPtrA(w, win32::GWLP_USERDATA, reinterpret_cast<win32::LONG_PTR>(&changes));
    // Also stored before ready, because the main thread needs it to end this loop.
    threadId = win32::GetCurrentThreadId();
    ready = true;
    win32::MSG msg;
    while (win32::GetMessageA(&msg, nullptr, 0, 0) > 0) win32::DispatchMessageA(&msg);
    // Runs once WM_QUIT makes GetMessageA return 0. A window has to be destroyed by the thread
    // that created it.
    win32::DestroyWindow(w);
  });
  while (!ready) std::this_thread::yield();
  const int pad = Attach(Controller());
  Detach(pad);
  // The notifications come through another thread's queue, so the test waits for them, but a
  // missing one fails after five seconds instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (changes < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(changes.load(), 2);  // arrival and removal
  // Wakes the listener from GetMessageA; without it the join would wait forever.
  win32::PostThreadMessageA(threadId, win32::WM_QUIT, 0, 0);
  listener.join();
}

TEST_F(EventsTest, LockKeysKeyTextsAndCursor) {
  SetLockKeys(true, false, true);
  // The lowest bit of GetKeyState is the toggle state, separate from the high bit that tells
  // whether the key is down.
  EXPECT_EQ(win32::GetKeyState(win32::VK_CAPITAL) & 1, 1);
  EXPECT_EQ(win32::GetKeyState(win32::VK_NUMLOCK) & 1, 0);
  EXPECT_EQ(win32::GetKeyState(win32::VK_SCROLL) & 1, 1);
  SetLockKeys(false, true, false);
  EXPECT_EQ(win32::GetKeyState(win32::VK_CAPITAL) & 1, 0);
  EXPECT_EQ(win32::GetKeyState(win32::VK_NUMLOCK) & 1, 1);

  // Translates one scan code to text under a made-up keyboard state. Held keys are marked with
  // 0x80 and toggled ones with 1, which is why shift and caps lock get different values.
  auto text = [](win32::BYTE scan, bool shift, bool caps) {
    win32::BYTE state[256] = {};
    if (shift) state[win32::VK_SHIFT] = 0x80;
    if (caps) state[win32::VK_CAPITAL] = 1;
    const win32::UINT vk = win32::MapVirtualKeyExA(scan, win32::MAPVK_VSC_TO_VK, win32::GetKeyboardLayout(0));
    win32::WCHAR buffer[8] = {};
    const int n = win32::ToUnicodeEx(vk, scan, state, buffer, 8, 0, win32::GetKeyboardLayout(0));
    // A count of zero or below yields an empty string, so the buffer is not read when nothing was
    // typed.
    return std::u16string(buffer, buffer + (n > 0 ? n : 0));
  };
  EXPECT_EQ(win32::MapVirtualKeyExA(0x1E, win32::MAPVK_VSC_TO_VK, nullptr), win32::UINT{'A'});
  // 0x36 is the right shift key, yet this mapping gives the general shift code and not a left or
  // right one.
  EXPECT_EQ(win32::MapVirtualKeyExA(0x36, win32::MAPVK_VSC_TO_VK, nullptr), win32::UINT(win32::VK_SHIFT));
  EXPECT_EQ(text(0x1E, false, false), u"a");
  EXPECT_EQ(text(0x1E, true, false), u"A");
  EXPECT_EQ(text(0x1E, false, true), u"A");
  // Shift and caps lock cancel each other out for letters.
  EXPECT_EQ(text(0x1E, true, true), u"a");
  EXPECT_EQ(text(0x02, false, false), u"1");
  EXPECT_EQ(text(0x39, false, false), u" ");
  EXPECT_EQ(text(0x3B, false, false), u"");  // F1 types nothing
  // 0xD3 is scan code 0x53 with 0x80 added to mark an extended key.
  EXPECT_EQ(text(0xD3, false, false), u"");  // delete neither

  SetCursor(60, 110);
  win32::POINT p{};
  ASSERT_TRUE(win32::GetCursorPos(&p));
  EXPECT_EQ(p.x, 60);
  EXPECT_EQ(p.y, 110);
}

}  // namespace
