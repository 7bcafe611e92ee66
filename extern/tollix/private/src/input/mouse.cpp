// The portable mouse.
#include "tollix/input/mouse.h"

#include <cmath>
#include <cstring>

#include "tollix/core/assert.h"

namespace Tollix {

bool Mouse::IsKindOf(const char* name) const { return IsTypeName(name, "Mouse") || InteractiveDevice::IsKindOf(name); }

// Clears the buttons only; the rectangle and its half sizes stay.
void Mouse::ResetState() { std::memset(m_Buttons, 0, sizeof(m_Buttons)); }

void Mouse::SetRect(float top, float bottom, float left, float right) {
  m_Top = top;
  m_Bottom = bottom;
  m_Left = left;
  m_Right = right;
  // The absolute value keeps the half sizes positive whichever way the edges run: top 600 and
  // bottom 0 give 300, as does the reverse. They are derived values, so the edges should be
  // changed only through this method.
  m_HalfWidth = std::fabs(right - left) / 2;
  m_HalfHeight = std::fabs(bottom - top) / 2;
}

void Mouse::GetRect(float& top, float& bottom, float& left, float& right) const {
  top = m_Top;
  bottom = m_Bottom;
  left = m_Left;
  right = m_Right;
}

uint8_t Mouse::GetButtonValue(uint32_t b) const {
  // The cast makes very large codes negative, so both bounds are needed.
  if (!TOLLIX_ASSERT_TEXT(static_cast<int>(b) >= 0 && static_cast<int>(b) < static_cast<int>(NbMouseButtons),
                          "(int) b >= 0 && (int)b < NbMouseButtons", "Invalid Mouse button Code"))
    return 0;
  return m_Buttons[b];
}

}  // namespace Tollix
