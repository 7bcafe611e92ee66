// The Windows mouse: DirectInput for motion, wheel and buttons, the window
// system for the cursor.
#include <cstring>

#include "directinputdevice.h"
#include "tollix/input/mouse.h"
#include "tollix/memory/memalloc.h"
#include "win32/input.h"

namespace Tollix {

// Like the keyboard, the mouse can exist without a record or a device; ReadMouse then fails and
// Poll does not report a connection.
MouseWin::MouseWin() {
  m_DirectInput = MemNew<DirectInputRecord>(nullptr);
  if (m_DirectInput == nullptr) return;
  // Zeroed so that GetMovement and GetWheel return 0 until the first successful read.
  std::memset(m_DirectInput, 0, sizeof(*m_DirectInput));
  m_DirectInput->mouse = this;
  DirectInputDevice::CreateSystemDevice(input::GUID_SysMouse, input::c_dfDIMouse2, &m_DirectInput->directInput,
                                        &m_DirectInput->device);
}

MouseWin::~MouseWin() {
  if (m_DirectInput == nullptr) return;
  DirectInputDevice::ReleaseSystemDevice(m_DirectInput->directInput, m_DirectInput->device);
  MemDelete(m_DirectInput);
}

bool MouseWin::IsKindOf(const char* name) const { return IsTypeName(name, "MouseWin") || Mouse::IsKindOf(name); }

// Each successful read replaces the motion and wheel values of the one before instead of adding to
// them. One Reacquire is tried after a failed Poll; if the read still fails, the record is left
// unchanged.
bool MouseWin::ReadMouse() {
  input::IDirectInputDevice8A* device = m_DirectInput ? m_DirectInput->device : nullptr;
  if (device == nullptr) return false;
  if (input::FAILED(device->Poll())) {
    DirectInputDevice::Reacquire(device);
    if (input::FAILED(device->Poll())) return false;
  }
  input::DIMOUSESTATE2 state;
  if (input::FAILED(device->GetDeviceState(sizeof(state), &state))) return false;
  m_DirectInput->x = state.lX;
  m_DirectInput->y = state.lY;
  m_DirectInput->wheel = state.lZ;
  std::memcpy(m_DirectInput->buttons, state.rgbButtons, sizeof(m_DirectInput->buttons));
  return true;
}

uint32_t MouseWin::Poll(uint32_t) {
  // Without the focus the record and the connection state stay untouched and no change is
  // reported.
  if (m_Window != nullptr && win32::GetFocus() != m_Window) return 0;
  const bool read = ReadMouse();
  if (!IsConnected() && read) {
    OnConnect();
    return POLL_BECAME_CONNECTED;
  }
  if (IsConnected() && !read) {
    OnDisconnect();
    return POLL_BECAME_DISCONNECTED;
  }
  return 0;
}

void MouseWin::Update(uint32_t) {
  if (!IsConnected()) return;
  // No null test is needed: OnConnect refuses to connect unless the record and its device exist.
  std::memcpy(m_Buttons, m_DirectInput->buttons, sizeof(m_Buttons));
}

void MouseWin::GetMovement(float& x, float& y) {
  x = m_DirectInput ? static_cast<float>(m_DirectInput->x) : 0.0f;
  y = m_DirectInput ? static_cast<float>(m_DirectInput->y) : 0.0f;
}

int32_t MouseWin::GetWheel() { return m_DirectInput ? m_DirectInput->wheel : 0; }

// Gives the cursor in one of three frames: relative to m_Left and m_Top if m_Top or m_Bottom is
// non-zero, else relative to the window's client area, else in screen coordinates. A cursor at
// (500, 300) with m_Left 100 and m_Top 50 gives (400, 250). If the system call fails, the result
// is (0, 0).
void MouseWin::GetCursorPosition(float& x, float& y) {
  win32::POINT p{};
  if (!win32::GetCursorPos(&p)) {
    x = y = 0;
    return;
  }
  if (m_Top != 0 || m_Bottom != 0) {
    x = static_cast<float>(p.x) - m_Left;
    y = static_cast<float>(p.y) - m_Top;
    return;
  }
  if (m_Window != nullptr) win32::ScreenToClient(m_Window, &p);
  x = static_cast<float>(p.x);
  y = static_cast<float>(p.y);
}

bool MouseWin::OnConnect() {
  if (m_DirectInput == nullptr || m_DirectInput->device == nullptr) return false;
  m_Connected = 1;
  return true;
}

bool MouseWin::OnDisconnect() {
  if (!IsConnected()) return false;
  m_Connected = 0;
  return true;
}

}  // namespace Tollix
