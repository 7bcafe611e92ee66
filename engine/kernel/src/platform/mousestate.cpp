/*
 * Keeps the mouse settings and per-frame values in one global state and answers button, position
 * and movement queries from it and the device. INP_MouseFrameStep refreshes the window size, the
 * 16:9 picture area and the wheel, so it has to run each frame before queries that depend on them.
 * Other buttons, the cursor and movement are read from the device at the time of the call. Without
 * a device, button queries return false and vector queries a default vector.
 */
#include "kernel/platform/mousestate.h"

#include "kernel/app/options.h"
#include "kernel/services/graphics.h"
#include "kernel/services/window.h"

MouseState g_MouseState;

namespace {

constexpr uint32_t kWheelAway = 8;
constexpr uint32_t kWheelTowards = 16;
constexpr uint32_t kNoButton = 255;

// Turns a single button bit into the device's index. Zero or several bits together match no case
// and give kNoButton.
uint32_t ButtonIndex(uint32_t bit) {
  switch (bit) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return kNoButton;
  }
}

enum class Query { Down, JustPressed, JustReleased };

// The mask is applied first, and exactly one bit must remain: asking for 3 returns false under a
// full mask, but under mask 1 it asks about button 1. The enabled flag plays no part here; it
// governs position and movement.
bool AskButton(uint32_t button, Query query) {
  const MouseState& m = g_MouseState;
  if (!m.m_pDevice) return false;
  const uint32_t bit = button & m.m_ButtonMask;
  const int32_t position = m.m_WheelPosition;
  const int32_t change = m.m_WheelChange;
  // The wheel acts as a button held while its position is positive. The change is old minus new,
  // so going from 0 to 1 gives -1 and counts as pressed, and returning to 0 gives 1 and counts as
  // released.
  if (bit == kWheelAway) {
    switch (query) {
      case Query::Down: return position > 0;
      case Query::JustPressed: return position > 0 && change < 0;
      case Query::JustReleased: return position == 0 && change > 0;
    }
  }
  // The mirror case: going from 0 to -1 gives a change of 1, which is the press in this direction.
  if (bit == kWheelTowards) {
    switch (query) {
      case Query::Down: return position < 0;
      case Query::JustPressed: return position < 0 && change > 0;
      case Query::JustReleased: return position == 0 && change < 0;
    }
  }
  const uint32_t index = ButtonIndex(bit);
  if (index == kNoButton) return false;
  switch (query) {
    case Query::Down: return m.m_pDevice->IsButtonDown(index);
    case Query::JustPressed: return m.m_pDevice->IsButtonJustPressed(index);
    case Query::JustReleased: return m.m_pDevice->IsButtonJustReleased(index);
  }
  return false;
}

}  // namespace

void INP_SetMouseDevice(EngineMouseDevice* device) { g_MouseState.m_pDevice = device; }

void INP_MouseReset() {
  g_MouseState.m_Enabled = 1;
  g_MouseState.m_Scale = 1.0f;
  g_MouseState.m_ButtonMask = 0xFFFFFFFFu;
}

void INP_MouseDisable() { g_MouseState.m_Enabled = 0; }
void INP_SetMouseEnabled(bool enabled) { g_MouseState.m_Enabled = enabled ? 1 : 0; }
// Normalized positions and movement are divided by the scale, so 2 halves them; it must not be 0.
void INP_SetMouseScale(float scale) { g_MouseState.m_Scale = scale; }
float INP_GetMouseScale() { return g_MouseState.m_Scale; }
void INP_SetMouseButtonMask(uint32_t mask) { g_MouseState.m_ButtonMask = mask; }
uint32_t INP_GetMouseButtonMask() { return g_MouseState.m_ButtonMask; }

void INP_MouseFrameStep() {
  MouseState& m = g_MouseState;
  if (!m.m_pDevice) return;
  // Before the display settings are read the size is unset (-1): the
  // window then has its default size.
  const int32_t width = app::g_Options.m_Width;
  const int32_t height = app::g_Options.m_Height;
  m.m_WindowWidth = width < 0 ? 1280u : static_cast<uint32_t>(width);
  m.m_WindowHeight = height < 0 ? 720u : static_cast<uint32_t>(height);
  // Fits the largest 16:9 area into the window, dividing first and so rounding down. At 1920x1200
  // the width allows a height of 1080 and the height a width of 2128, which gives 1920x1080. At
  // 2560x1080 the area is 1920x1080.
  const uint32_t fromWidth = (m.m_WindowWidth / 16) * 9;
  const uint32_t fromHeight = (m.m_WindowHeight / 9) * 16;
  m.m_AreaHeight = fromWidth < m.m_WindowHeight ? fromWidth : m.m_WindowHeight;
  m.m_AreaWidth = fromHeight < m.m_WindowWidth ? fromHeight : m.m_WindowWidth;
  const int32_t wheel = m.m_pDevice->GetWheel();
  // The change needs the previous position, so it is taken before the new one is stored.
  m.m_WheelChange = m.m_WheelPosition - wheel;
  m.m_WheelPosition = wheel;
}

void INP_SetMouseWindowRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The device takes the edges as top, bottom, left, right, unlike the parameters here.
  if (g_MouseState.m_pDevice)
    g_MouseState.m_pDevice->SetRect(static_cast<float>(top), static_cast<float>(bottom), static_cast<float>(left),
                                    static_cast<float>(right));
}

mth::Vector3 INP_GetMousePosNormalized() {
  const MouseState& m = g_MouseState;
  if (!m.m_Enabled || !m.m_pDevice) return {};
  float x = 0.0f, y = 0.0f;
  m.m_pDevice->GetCursorPosition(&x, &y);
  return {x / m.m_Scale, y / m.m_Scale, 0.0f};
}

mth::Vector3 INP_GetMouseMove() {
  const MouseState& m = g_MouseState;
  if (!m.m_Enabled || !m.m_pDevice) return {};
  float x = 0.0f, y = 0.0f;
  m.m_pDevice->GetMovement(&x, &y);
  return {x / m.m_Scale, y / m.m_Scale, 0.0f};
}

// Maps the cursor to the 16:9 area, 0 to 1 from its left and top edges; over the bars beside it
// the result lies outside that range. The mouse scale is not applied.
mth::Vector3 INP_GetMousePosInWindow() {
  const MouseState& m = g_MouseState;
  if (!m.m_Enabled || !m.m_pDevice) return {};
  float x = 0.0f, y = 0.0f;
  m.m_pDevice->GetCursorPosition(&x, &y);
  graphics::ServicesInterface* device = graphics::g_pServices.Get();
  app::WindowInterface* window = app::g_pWindowServices.Get();
  int32_t windowWidth = 0, windowHeight = 0, clientWidth = 0, clientHeight = 0;
  if (device && device->IsWindowed() && window &&
      window->GetActiveWindowSizes(&windowWidth, &windowHeight, &clientWidth, &clientHeight)) {
    // The cursor counts from the window's outer corner: remove the border
    // and the caption.
    const int32_t border = (windowWidth - clientWidth) / 2;
    x -= static_cast<float>(border);
    y -= static_cast<float>(windowHeight - clientHeight - border);
  }
  // A window narrower than 16 or lower than 9 pixels rounds to an empty area, which must not be
  // divided by.
  if (m.m_AreaWidth == 0 || m.m_AreaHeight == 0) return {};
  const float areaWidth = static_cast<float>(m.m_AreaWidth);
  const float areaHeight = static_cast<float>(m.m_AreaHeight);
  // The area is centred: at 1920x1200 the top bar is 60 high, so y 60 maps to 0 and y 1140 to 1.
  const float left = (static_cast<float>(m.m_WindowWidth) - areaWidth) / 2.0f;
  const float top = (static_cast<float>(m.m_WindowHeight) - areaHeight) / 2.0f;
  return {(x - left) / areaWidth, (y - top) / areaHeight, 0.0f};
}

bool INP_IsMouseButtonDown(uint32_t button) { return AskButton(button, Query::Down); }
bool INP_IsMouseButtonJustPressed(uint32_t button) { return AskButton(button, Query::JustPressed); }
bool INP_IsMouseButtonJustReleased(uint32_t button) { return AskButton(button, Query::JustReleased); }
