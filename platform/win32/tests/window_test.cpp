// Windows, procedures and message queues.
#include "win32/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "test_support.h"
#include "win32/windowsystem.h"

namespace {

using namespace win32;

// Creates windows whose procedure records the messages it receives, then checks creation,
// subclassing, queues, focus and coordinates against that record. The fixture points a global at
// its own log before each test and clears it afterwards, since a window procedure is a plain
// function with no context of its own. Sent messages reach the log during the call that causes
// them, while posted ones stay in the thread's queue until a test peeks and dispatches them.
struct Log {
  std::vector<UINT> messages;
  void* createParam = nullptr;
  LRESULT ncCreateResult = TRUE;
};
Log* gLog = nullptr;

// Records every message while a test is active. WM_NCCREATE is answered here and not passed on, so
// that a test can refuse the creation; the rest get the default handling.
LRESULT LoggingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (gLog) {
    gLog->messages.push_back(m);
    if (m == WM_NCCREATE) {
      // For this message lp points to the creation arguments, which carry the caller's own pointer
      // through to the procedure.
      gLog->createParam = reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams;
      return gLog->ncCreateResult;
    }
  }
  return DefWindowProcA(w, m, wp, lp);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &m_log;
    WNDCLASSA wc{};
    wc.lpfnWndProc = &LoggingProc;
    wc.lpszClassName = "WindowTestClass";
    RegisterClassA(&wc);  // may exist from an earlier test of this process
  }
  // The log is a member of the fixture and dies with it, so a message arriving later must not find
  // the pointer.
  void TearDown() override { gLog = nullptr; }
  HWND Create(void* param = nullptr, HWND parent = nullptr, int x = 0, int y = 0) {
    return CreateWindowExA(0, "WindowTestClass", "w", 0, x, y, 100, 100, parent, nullptr, nullptr, param);
  }
  Log m_log;
};

TEST_F(WindowTest, CreationAndDestructionMessages) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "WindowTestClass";
  // SetUp has registered the name already. A second registration answers 0 even with another
  // procedure, and the windows below still use the logging one.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);

  int param = 0;
  HWND w = Create(&param);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(m_log.createParam, &param);
  EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  // Queued messages die with the window.
  ASSERT_TRUE(PostMessageA(w, WM_USER, 1, 2));
  // Validating a window sends it nothing; a dead window fails.
  const size_t before = m_log.messages.size();
  EXPECT_TRUE(ValidateRect(w, nullptr));
  EXPECT_EQ(m_log.messages.size(), before);
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(ValidateRect(w, nullptr));
  // WM_USER is missing because it was only posted and never dispatched; the peek below finds that
  // it went with the window.
  EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(w));
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));

  m_log.ncCreateResult = FALSE;  // a refusal in WM_NCCREATE fails the creation
  EXPECT_EQ(Create(), nullptr);
}

LRESULT CALLBACK_Subclass(HWND w, UINT m, WPARAM wp, LPARAM lp);
WNDPROC gPrevious = nullptr;
std::u16string gTyped;
// Keeps the typed character and then hands the message on, so the logging procedure sees it too.
// It needs gPrevious, which is set before the test dispatches anything.
LRESULT CALLBACK_Subclass(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR) gTyped.push_back(static_cast<char16_t>(wp));
  return CallWindowProcA(gPrevious, w, m, wp, lp);
}

TEST_F(WindowTest, SubclassingChainsToThePreviousProcedure) {
  HWND w = Create();
  ASSERT_NE(w, nullptr);
  gTyped.clear();
  // The call answers the procedure it replaces, which the subclass must keep in order to chain to
  // it.
  gPrevious = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_Subclass)));
  EXPECT_EQ(gPrevious, &LoggingProc);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CALLBACK_Subclass));
  m_log.messages.clear();
  PostMessageA(w, WM_CHAR, 'x', 0);
  PostMessageA(w, WM_CHAR, 'y', 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Only key messages are translated; WM_CHAR is already a character, so the answer is false and
    // no further message is made.
    EXPECT_FALSE(TranslateMessage(&msg));
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(gTyped, u"xy");
  EXPECT_EQ(m_log.messages, (std::vector<UINT>{WM_CHAR, WM_CHAR}));
  DestroyWindow(w);
}

TEST_F(WindowTest, GetMessageWaitsForPostsFromOtherThreads) {
  std::atomic<DWORD> id{0};
  std::atomic<int> received{0};
  std::atomic<bool> sawQuit{false};
  HANDLE t = win32test::StartThread([&]() -> DWORD {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    // Published only once the queue exists, because the test posts as soon as it sees the id and a
    // thread without a queue cannot be posted to.
    id = GetCurrentThreadId();
    BOOL r;
    // GetMessageA answers 0 for WM_QUIT and -1 on an error. Both end the loop, and r then tells
    // which it was.
    while ((r = GetMessageA(&msg, nullptr, 0, 0)) > 0)
      if (msg.message == WM_USER && msg.wParam == 7) ++received;
    sawQuit = (r == FALSE && msg.message == WM_QUIT && msg.wParam == 3);
    return 0;
  });
  ASSERT_TRUE(win32test::WaitUntil([&] { return id != 0; }));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER, 7, 0));
  ASSERT_TRUE(win32test::WaitUntil([&] { return received == 1; }));
  // Posted back to back with the quit: the count must reach 2 before the quit ends the loop.
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER, 7, 0));
  EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 3, 0));
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(received, 2);
  EXPECT_TRUE(sawQuit);
  CloseHandle(t);
  // The ended thread's queue is gone.
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(WindowTest, BroadcastReachesTopLevelWindowsOnly) {
  HWND top = Create();
  HWND child = Create(nullptr, top);
  PostMessageA(HWND_BROADCAST, WM_USER + 1, 0, 0);
  MSG msg;
  std::vector<HWND> targets;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) targets.push_back(msg.hwnd);
  EXPECT_EQ(targets, std::vector<HWND>{top});
  // Filters by window and by range.
  PostMessageA(top, WM_USER + 2, 0, 0);
  PostMessageA(child, WM_USER + 3, 0, 0);
  // The queue holds WM_USER + 2 and + 3, both outside the range 4 to 9, so nothing matches and
  // nothing is taken.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 4, WM_USER + 9, PM_REMOVE));
  // Looked at but not removed, so the last peek still finds the child's message after the top
  // window's has gone.
  ASSERT_TRUE(PeekMessageA(&msg, child, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 3);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, top);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, child);
  DestroyWindow(child);
  DestroyWindow(top);
}

TEST_F(WindowTest, FocusForegroundAndClientCoordinates) {
  HWND a = Create(nullptr, nullptr, 100, 50);
  HWND b = Create();
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_TRUE(SetForegroundWindow(a));
  EXPECT_EQ(GetForegroundWindow(), a);
  POINT p{130, 70};
  ASSERT_TRUE(ScreenToClient(a, &p));
  // The client area starts at the window's position (100, 50), so (130, 70) becomes (30, 20).
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 20);
  ASSERT_TRUE(ClientToScreen(a, &p));
  EXPECT_EQ(p.x, 130);
  DestroyWindow(b);
  // Destroying the focused window leaves no focus at all; it does not go back to the window that
  // had it before.
  EXPECT_EQ(GetFocus(), nullptr);
  DestroyWindow(a);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_FALSE(ScreenToClient(a, &p));
}

}  // namespace
