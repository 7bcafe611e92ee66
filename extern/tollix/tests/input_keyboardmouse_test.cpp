// The keyboard and the mouse over SDL's events.
#include <string>

#include "input_support.h"
#include "tollix/input/keyboard.h"
#include "tollix/input/mouse.h"
#include "win32/window.h"

namespace {

using namespace Tollix;
using namespace input::testing;
using input_test::InputTest;

class KeyboardMouseTest : public InputTest {
 protected:
  // Creates two windows so that focus can be moved away from the one the devices are tied to. The
  // game window's offset of (20, 30) also enters the numbers of the cursor test.
  void SetUp() override {
    InputTest::SetUp();
    win32::WNDCLASSA wc{};
    wc.lpfnWndProc = &win32::DefWindowProcA;
    wc.lpszClassName = "InputTestWindow";
    win32::RegisterClassA(&wc);  // may exist from an earlier test
    m_Game = Window(20, 30);
    m_Other = Window(0, 0);
  }
  void TearDown() override {
    win32::DestroyWindow(m_Game);
    win32::DestroyWindow(m_Other);
    InputTest::TearDown();
  }
  static win32::HWND Window(int x, int y) {
    return win32::CreateWindowExA(0, "InputTestWindow", "", 0, x, y, 800, 600, nullptr, nullptr, nullptr, nullptr);
  }
  // The main loop's part: hand the queued messages to their windows.
  static void PumpMessages() {
    win32::MSG msg;
    // Runs until the queue is empty. Typed text reaches the keyboard through the window procedure,
    // so it is not available until the messages have been dispatched; Frame alone does not do
    // that.
    while (win32::PeekMessageA(&msg, nullptr, 0, 0, win32::PM_REMOVE)) {
      win32::TranslateMessage(&msg);
      win32::DispatchMessageA(&msg);
    }
  }
  // Advances the clock by 16 milliseconds and reads the devices once. Pushed keys, buttons and
  // motion are visible in the device state only after such a call.
  void Frame() { Manager().Update(m_Time += 16); }
  Keyboard& Keys() { return *Manager().GetKeyboard(); }
  MouseWin& Pointer() { return static_cast<MouseWin&>(*Manager().GetMouse()); }

  win32::HWND m_Game = nullptr;
  win32::HWND m_Other = nullptr;
  uint32_t m_Time = 0;
};

TEST_F(KeyboardMouseTest, KeyboardAndMouseTakeTheFirstIds) {
  EXPECT_EQ(Keys().GetID(), 0);
  EXPECT_EQ(Pointer().GetID(), 1);
  EXPECT_EQ(Manager().GetDevice(0), static_cast<InteractiveDevice*>(&Keys()));
  // Registration alone does not connect a device. Its ID is valid before the first frame, but the
  // connected flag waits for a successful read.
  EXPECT_FALSE(Keys().IsConnected());
  Frame();
  EXPECT_TRUE(Keys().IsConnected());  // at the first good read
  EXPECT_TRUE(Pointer().IsConnected());
  EXPECT_TRUE(Keys().IsKindOf("Keyboard"));
  EXPECT_TRUE(Keys().IsKindOf("InteractiveDevice"));
  EXPECT_FALSE(Keys().IsKindOf("Mouse"));
  for (const char* name : {"MouseWin", "Mouse", "InteractiveDevice"}) EXPECT_TRUE(Pointer().IsKindOf(name)) << name;
  EXPECT_FALSE(Pointer().IsKindOf("Keyboard"));
  EXPECT_EQ(Keys().GetStateKind(), 19u);
}

TEST_F(KeyboardMouseTest, KeysByUsage) {
  PushKey(4, true);    // a
  PushKey(82, true);   // up arrow
  PushKey(229, true);  // right shift
  Frame();
  EXPECT_TRUE(Keys().IsKeyDown(4));
  // Callers name keys by USB usage number, while the state array is indexed by DirectInput key
  // codes. Usage 4 lands on byte 0x1E, and a held key is stored as 0x80.
  EXPECT_EQ(Keys().GetState().keys[0x1E], 0x80);
  EXPECT_TRUE(Keys().IsKeyDown(82));
  EXPECT_EQ(Keys().TranslateKey(82), 0xC8);
  EXPECT_TRUE(Keys().IsKeyDown(229));
  EXPECT_FALSE(Keys().IsKeyDown(5));
  EXPECT_EQ(Keys().TranslateKey(110), 0);  // not in the table: byte 0, never set
  EXPECT_FALSE(Keys().IsKeyDown(110));
  // Several usages can share one state byte, so the translation cannot be turned back into a
  // unique usage.
  EXPECT_EQ(Keys().TranslateKey(50), Keys().TranslateKey(53));
  PushKey(4, false);
  Frame();
  EXPECT_FALSE(Keys().IsKeyDown(4));
  Keys().ResetState();
  EXPECT_FALSE(Keys().IsKeyDown(82));
  // The reset cleared only the stored state. The two keys still held are let go here, so the test
  // ends with nothing pressed.
  PushKey(82, false);
  PushKey(229, false);
}

TEST_F(KeyboardMouseTest, ReadsWaitForTheFocus) {
  Keys().SetWindow(m_Game);
  Pointer().SetWindow(m_Game);
  win32::SetFocus(m_Game);
  PushKey(4, true);
  PushMouseButton(1, true);
  Frame();
  EXPECT_TRUE(Keys().IsKeyDown(4));
  EXPECT_TRUE(Pointer().IsButtonDown(0));

  // Both focus and foreground move away, since either one would keep the keyboard reading. The
  // releases pushed next are not seen by either device until its own condition is met again.
  win32::SetFocus(m_Other);
  win32::SetForegroundWindow(m_Other);
  PushKey(4, false);
  PushMouseButton(1, false);
  EXPECT_EQ(Keys().Poll(0), 0u);
  EXPECT_EQ(Pointer().Poll(0), 0u);
  Frame();
  EXPECT_TRUE(Keys().IsKeyDown(4));  // the last values stay
  EXPECT_TRUE(Pointer().IsButtonDown(0));

  win32::SetForegroundWindow(m_Game);  // the foreground is enough for the keyboard
  Frame();
  EXPECT_FALSE(Keys().IsKeyDown(4));
  // The mouse is stricter than the keyboard: being in the foreground is not enough, and its button
  // stays down until the window has the focus again.
  EXPECT_TRUE(Pointer().IsButtonDown(0));
  win32::SetFocus(m_Game);
  Frame();
  EXPECT_FALSE(Pointer().IsButtonDown(0));
}

TEST_F(KeyboardMouseTest, TypedTextKeepsTenCharacters) {
  Keys().SetWindow(m_Game);
  Keys().SetWindow(m_Game);  // twice: the procedure must not chain to itself
  win32::SetFocus(m_Game);
  // Twelve characters are typed and the first ten are kept, so overflow drops the newest. Reading
  // the text also empties the buffer, which is why the second read returns nothing.
  PushText("abcdefghijkl");
  PumpMessages();
  WString text;
  Keys().GetText(text, KeyboardInterface::ALL_TEXT);
  EXPECT_EQ(std::u16string(text.CStr()), u"abcdefghij");
  Keys().GetText(text, KeyboardInterface::ALL_TEXT);
  EXPECT_EQ(text.Size(), 0u);
  // The first two bytes are the UTF-8 form of one character, so three bytes come out as two UTF-16
  // units.
  PushText("\xC3\xA9!");
  PumpMessages();
  Keys().GetText(text, KeyboardInterface::ALL_TEXT);
  EXPECT_EQ(std::u16string(text.CStr()), u"\u00E9!");
}

TEST_F(KeyboardMouseTest, LockKeysAndKeyNames) {
  // The arguments are caps lock, num lock and scroll lock, in that order. A key that is not a lock
  // key, such as usage 4, reports 0 whatever the locks are.
  SetLockKeys(true, false, false);
  EXPECT_EQ(Keys().GetToggleState(57), 1u);
  EXPECT_TRUE(Keys().IsCapsLockOn());
  EXPECT_FALSE(Keys().IsNumLockOn());
  EXPECT_EQ(Keys().GetToggleState(4), 0u);
  SetLockKeys(false, true, true);
  EXPECT_FALSE(Keys().IsCapsLockOn());
  EXPECT_TRUE(Keys().IsNumLockOn());
  EXPECT_TRUE(Keys().IsScrollLockOn());

  String name;
  EXPECT_STREQ(Keys().GetKeyNameInto(name, 4).CStr(), "a");
  // Key names follow the current caps lock state for letters, so the same usage gives A instead of
  // a. The digit key is read under the same lock and still gives 2.
  SetLockKeys(true, false, false);
  Keys().GetKeyName(name, 4);
  EXPECT_STREQ(name.CStr(), "A");
  Keys().GetKeyName(name, 31);
  EXPECT_STREQ(name.CStr(), "2");
  Keys().GetKeyName(name, 58);  // F1 has no text
  EXPECT_STREQ(name.CStr(), "");
  WString text;
  Keys().GetKeyText(text, 44);
  EXPECT_EQ(std::u16string(text.CStr()), u" ");
  // Switches the locks off again, because key names in a later test would depend on them.
  SetLockKeys(false, false, false);
}

TEST_F(KeyboardMouseTest, MouseMotionWheelAndButtons) {
  // An empty frame first takes in any motion left over from before, so the sums below contain only
  // what this test pushes.
  Frame();
  PushMouseMotion(3, -4);
  // Motion adds up between reads: 3 + 1 = 4 and -4 + 1 = -3. One wheel step is reported as 120,
  // the Windows unit for a notch.
  PushMouseMotion(1, 1);
  PushMouseWheel(1);
  // Pushed buttons use SDL's numbers, which start at 1 with left, middle, right, while the device
  // counts from 0 with left, right. So 3 is read as index 1, and 5 as index 4.
  PushMouseButton(3, true);
  PushMouseButton(5, true);
  Frame();
  float x = 0, y = 0;
  Pointer().GetMovement(x, y);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(y, -3.0f);
  EXPECT_EQ(Pointer().GetWheel(), 120);
  EXPECT_TRUE(Pointer().IsButtonDown(1));  // right
  EXPECT_TRUE(Pointer().IsButtonDown(4));  // the second side button
  EXPECT_FALSE(Pointer().IsButtonDown(0));
  EXPECT_EQ(Pointer().GetButtons()[1], 0x80);
  Frame();
  Pointer().GetMovement(x, y);
  EXPECT_EQ(x, 0.0f);  // motion since the last read only
  EXPECT_EQ(Pointer().GetWheel(), 0);
  EXPECT_FALSE(Pointer().IsButtonDown(8));
  EXPECT_TRUE(m_Asserts.Saw("(int) b >= 0 && (int)b < NbMouseButtons", "Invalid Mouse button Code"));
  Pointer().ResetState();
  EXPECT_FALSE(Pointer().IsButtonDown(1));
  PushMouseButton(3, false);
  PushMouseButton(5, false);
}

TEST_F(KeyboardMouseTest, CursorPosition) {
  SetCursor(60, 110);
  // The order is top, bottom, left, right. The cursor becomes relative to the top left corner, 60
  // - 50 = 10 and 110 - 100 = 10, and the half sizes are (850 - 50) / 2 = 400 and (700 - 100) / 2
  // = 300.
  Pointer().SetRect(100, 700, 50, 850);
  float x = 0, y = 0;
  Pointer().GetCursorPosition(x, y);
  EXPECT_EQ(x, 10.0f);
  EXPECT_EQ(y, 10.0f);
  EXPECT_EQ(Pointer().GetHalfWidth(), 400.0f);
  EXPECT_EQ(Pointer().GetHalfHeight(), 300.0f);
  float top, bottom, left, right;
  Pointer().GetRect(top, bottom, left, right);
  EXPECT_EQ(right, 850.0f);

  // An empty rectangle turns the relative position off. With a window set as well, the origin is
  // that window's client area: 60 - 20 = 40 and 110 - 30 = 80.
  Pointer().SetRect(0, 0, 0, 0);
  Pointer().GetCursorPosition(x, y);  // the screen's
  EXPECT_EQ(x, 60.0f);
  EXPECT_EQ(y, 110.0f);
  Pointer().SetWindow(m_Game);  // the game window's client area starts at (20, 30)
  Pointer().GetCursorPosition(x, y);
  EXPECT_EQ(x, 40.0f);
  EXPECT_EQ(y, 80.0f);
}

}  // namespace
