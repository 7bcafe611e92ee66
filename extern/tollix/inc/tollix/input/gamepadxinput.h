#pragma once
// The XInput pad of the Windows build, for one XInput user index (0-3).
#include <cstdint>

#include "input/xinput.h"
#include "tollix/input/gamepad.h"

namespace Tollix {

class GamePadXInput : public VibrationEnabledGamePad {
 public:
  // What the pad last read and sent.
  struct XInputRecord {
    input::XINPUT_CAPABILITIES capabilities;
    input::XINPUT_STATE state;
    input::XINPUT_VIBRATION vibration;
    uint8_t userIndex;
    uint32_t lastPacket;  // the packet last turned into pad state
  };

  explicit GamePadXInput(uint8_t userIndex);

  // The capability record of every XInput pad, built once by the manager's
  // platform part.
  static void BuildCapabilities();

  const char* GetTypeName() const override { return "GamePadXInput"; }
  bool IsKindOf(const char* name) const override;
  const GamePadCapabilities& GetCapabilities() override { return s_Capabilities; }
  uint8_t GetPort() const override { return m_pRecord->userIndex; }
  const void* GetPlatformData() const override { return m_pRecord; }

  // 0x01 | 0x04 on connection (the capabilities are read again), 0x01 while
  // connected, 0x08 on loss, 0 while absent. A vibration that failed is
  // sent again.
  uint32_t Poll(uint32_t milliseconds) override;
  // Vibration timers, then the buttons and sticks of a new packet.
  void UpdateHardware(uint32_t milliseconds) override;
  uint32_t ApplyVibration() override;

 private:
  static GamePadCapabilities s_Capabilities;

  XInputRecord* m_pRecord;
  XInputRecord m_Record;
};

}  // namespace Tollix
