// The Windows keyboard: DirectInput for the keys, the game window's
// procedure for typed characters, the window system for key texts and the
// lock keys.
#include <cstring>

#include "directinputdevice.h"
#include "tollix/core/assert.h"
#include "tollix/input/keyboard.h"
#include "tollix/memory/memalloc.h"
#include "win32/input.h"

namespace Tollix {

namespace {

// Typed characters, gathered by the replaced window procedure on the
// window's thread (the main thread) and taken there by GetText.
struct TextInput {
  // The procedure reads window and oldWndProc for each message it forwards, so SetWindow has to
  // fill both before messages can be passed on.
  win32::HWND window = nullptr;
  win32::WNDPROC oldWndProc = nullptr;
  WChar queue[KeyboardInterface::TEXT_QUEUE_SIZE] = {};
  // Number of valid entries at the front of queue; setting it to zero is all it takes to empty the
  // queue.
  uint32_t count = 0;
};
TextInput g_TextInput;

// Forwards to the stored window, as the procedure it replaced expects.
win32::LRESULT KeyboardWndProc(win32::HWND, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam) {
  // Once the queue holds TEXT_QUEUE_SIZE characters, further ones are dropped until GetText
  // empties it.
  if (message == win32::WM_CHAR && g_TextInput.count < KeyboardInterface::TEXT_QUEUE_SIZE)
    g_TextInput.queue[g_TextInput.count++] = static_cast<WChar>(wParam & 0xFFFF);
  // The message is passed on even when its character was queued, so the window's own handling goes
  // on unchanged.
  return win32::CallWindowProcA(g_TextInput.oldWndProc, g_TextInput.window, message, wParam, lParam);
}

}  // namespace

// If the record cannot be allocated, m_DirectInput stays null; the other methods test for that, so
// the keyboard then simply does not connect.
Keyboard::Keyboard() {
  m_State.kind = STATE_KIND;
  std::memset(m_State.keys, 0, sizeof(m_State.keys));
  m_DirectInput = MemNew<DirectInputRecord>(nullptr);
  if (m_DirectInput == nullptr) return;
  *m_DirectInput = DirectInputRecord{this, nullptr, nullptr};
  DirectInputDevice::CreateSystemDevice(input::GUID_SysKeyboard, input::c_dfDIKeyboard, &m_DirectInput->directInput,
                                        &m_DirectInput->device);
}

Keyboard::~Keyboard() {
  if (m_DirectInput == nullptr) return;
  DirectInputDevice::ReleaseSystemDevice(m_DirectInput->directInput, m_DirectInput->device);
  MemDelete(m_DirectInput);
}

// Reads all 256 key states. A failed Poll gets one Reacquire and one more try, because DirectInput
// takes a device away when its window loses the input. On failure m_State.keys keeps the last good
// snapshot.
bool Keyboard::ReadKeys() {
  input::IDirectInputDevice8A* device = m_DirectInput ? m_DirectInput->device : nullptr;
  if (device == nullptr) return false;
  if (input::FAILED(device->Poll())) {
    DirectInputDevice::Reacquire(device);
    if (input::FAILED(device->Poll())) return false;
  }
  uint8_t keys[256];
  // The state goes to a local array first, so that a failed call cannot leave m_State.keys half
  // written.
  if (input::FAILED(device->GetDeviceState(sizeof(keys), keys))) return false;
  std::memcpy(m_State.keys, keys, sizeof(keys));
  return true;
}

uint32_t Keyboard::Poll(uint32_t) {
  // With a window set, nothing is read while that window has neither the focus nor the foreground;
  // the connection state stays as it was and no change is reported. Without a window the keys are
  // read on each call.
  if (m_Window != nullptr && win32::GetFocus() != m_Window && win32::GetForegroundWindow() != m_Window) return 0;
  const bool read = ReadKeys();
  // Being connected means that the last read worked, so a change of the read result is reported
  // once and not again on later polls.
  if (IsConnected() && !read) {
    OnDisconnect();
    return POLL_BECAME_DISCONNECTED;
  }
  if (!IsConnected() && read) {
    OnConnect();
    return POLL_BECAME_CONNECTED;
  }
  return 0;
}

bool Keyboard::OnConnect() {
  if (m_DirectInput == nullptr || m_DirectInput->device == nullptr) return false;
  m_Connected = 1;
  return true;
}

bool Keyboard::OnDisconnect() {
  if (!IsConnected()) return false;
  m_Connected = 0;
  return true;
}

// Null only clears m_Window; a procedure installed earlier stays in place and goes on gathering
// characters.
void Keyboard::SetWindow(win32::HWND window) {
  m_Window = window;
  if (window == nullptr) return;
  const auto ours = reinterpret_cast<win32::LONG_PTR>(&KeyboardWndProc);
  // Replacing our own procedure would make it call itself.
  if (win32::GetWindowLongPtrA(window, win32::GWLP_WNDPROC) == ours) {
    // oldWndProc must keep the value from the first installation here, so only the window is
    // updated.
    g_TextInput.window = window;
    return;
  }
  // The call returns the procedure that was in force before, the one KeyboardWndProc has to
  // forward to.
  const win32::LONG_PTR previous = win32::SetWindowLongPtrA(window, win32::GWLP_WNDPROC, ours);
  g_TextInput.window = window;
  g_TextInput.oldWndProc = reinterpret_cast<win32::WNDPROC>(previous);
  TOLLIX_ASSERT_TEXT(g_TextInput.oldWndProc != nullptr, "m_shadow->m_oldWndProc", "");
}

void Keyboard::GetText(WString& out, uint32_t usage) {
  // This takes the whole queue: a second call before new characters arrive gives an empty string.
  if (usage == ALL_TEXT) {
    out.Assign(g_TextInput.queue, g_TextInput.count);
    g_TextInput.count = 0;
    return;
  }
  out.Assign(u"");
  // The text of one key is found in steps: usage to scan code, scan code to virtual key in the
  // current layout, virtual key to characters under the current shift state. If a step fails, out
  // stays empty.
  const uint8_t scan = TranslateKey(usage);
  win32::HKL layout = win32::GetKeyboardLayout(0);
  win32::BYTE keyState[256];
  if (!win32::GetKeyboardState(keyState)) return;
  const win32::UINT virtualKey = win32::MapVirtualKeyExA(scan, win32::MAPVK_VSC_TO_VK, layout);
  win32::WCHAR buffer[8];
  // The result is negative for a dead key and zero for a key without text; only a positive count
  // is copied.
  const int n = win32::ToUnicodeEx(virtualKey, scan, keyState, buffer, 8, 0, layout);
  if (n > 0) out.Assign(buffer, static_cast<uint32_t>(n));
}

// The low bit of GetKeyState is the toggle state, so a lit lock key gives 1; any usage other than
// the three lock keys gives 0.
uint32_t Keyboard::GetToggleState(uint32_t usage) {
  switch (usage) {
    case 57:
      return win32::GetKeyState(win32::VK_CAPITAL) & 1;
    case 71:
      return win32::GetKeyState(win32::VK_SCROLL) & 1;
    case 83:
      return win32::GetKeyState(win32::VK_NUMLOCK) & 1;
    default:
      return 0;
  }
}

}  // namespace Tollix
