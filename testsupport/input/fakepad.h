#pragma once
// A pad of the core library's device manager whose next hardware read the
// test writes: buttons as values 0..255, the two sticks as pairs.
#include "tollix/input/controllerscheme.h"
#include "tollix/input/gamepad.h"

namespace inputtest {

class FakePad : public Tollix::GamePad {
 public:
  FakePad() { m_Connected = 1; }
  ~FakePad() override { Tollix::ControllerScheme::Destroy(m_pScheme); }
  const Tollix::GamePadCapabilities& GetCapabilities() override {
    static const Tollix::GamePadCapabilities full = Tollix::GamePadCapabilities::Full();
    return full;
  }
  void UpdateHardware(uint32_t) override {
    for (uint32_t b = 0; b < Tollix::GamePadState::NbButtons; ++b) m_State.SetButton(b, next[b]);
    for (uint32_t s = 0; s < 2; ++s) m_State.SetStick(s, sticks[s].x, sticks[s].y);
  }
  uint32_t ApplyVibration() override { return 0; }
  Tollix::ControllerScheme* GetControllerScheme() override { return m_pScheme; }
  void SetControllerScheme(const Tollix::ControllerScheme* scheme) override {
    Tollix::ControllerScheme::Destroy(m_pScheme);
    m_pScheme = scheme ? scheme->Clone() : nullptr;
  }
  uint8_t next[Tollix::GamePadState::NbButtons] = {};
  Tollix::GamePadVec2 sticks[2] = {};
  Tollix::ControllerScheme* m_pScheme = nullptr;
};

}  // namespace inputtest
