#pragma once
// Hooks that remember what the device reported at its previous poll and
// when each button or key went down: did it go down or up since the last
// poll, for how long has it been held, has it just been held for a given
// time, by how much has a reading changed. Times are the millisecond time
// stamps the manager passes to Poll and Update. Main thread only.
#include <cstdint>

#include "kernel/input/devicehooks.h"
#include "kernel/platform/mousestate.h"

namespace Tollix {

// Nine floats: the orientation's second and third rows, then three words
// that lie beyond the 3x3 orientation (read as 0 here).
struct GamePadFloat9 {
  float v[9];
};

class TimeFilteredGamePad : public GamePadHook {
 public:
  explicit TimeFilteredGamePad(GamePad* pad);
  explicit TimeFilteredGamePad(GamePadHook* hook);

  const char* GetTypeName() const override { return "TimeFilteredGamePad"; }
  bool IsKindOf(const char* name) const override;
  // Forwards the reset and clears the snapshot.
  void ResetState() override;
  uint32_t Poll(uint32_t milliseconds) override;
  void Update(uint32_t milliseconds) override;

  // Pad buttons 0 to 26, sticks 0 and 1, accelerometers 0 to 2, indexed
  // readings 0 and 1; another index answers 0 or false.
  bool HeldFor(uint32_t b, uint32_t milliseconds) { return DoHeldFor(b, milliseconds); }
  bool JustPressed(uint32_t b) { return DoJustPressed(b); }
  bool JustReleased(uint32_t b) { return DoJustReleased(b); }
  int32_t HeldDuration(uint32_t b) { return DoHeldDuration(b); }
  virtual uint16_t ButtonValueDelta(uint32_t b);
  virtual GamePadVec2 StickDelta(uint32_t s);
  virtual GamePadVec3 AccelerometerDelta(uint32_t a);
  virtual GamePadVec2 AuxPairBDelta();
  virtual GamePadVec4 AuxVectorEDelta();
  virtual GamePadVec2 AuxPairADelta();
  virtual float AuxValueBDelta();
  virtual GamePadVec4 AuxVectorADelta();
  virtual GamePadVec3 RawAngularSpeedDelta();
  virtual GamePadVec3 RawAngularSpeedDelta(uint32_t i);
  virtual GamePadVec3 OrientationRowDelta();
  virtual GamePadFloat9 OrientationBlockDelta();
  virtual GamePadVec3 AuxVectorCDelta(uint32_t i);
  virtual GamePadVec3 AuxVectorDDelta(uint32_t i);
  virtual bool AuxValueAChanged();
  virtual bool RawAngularSpeedChanged();
  virtual bool RawAngularSpeedChanged(uint32_t i);
  virtual bool OrientationRowChanged();
  virtual bool OrientationBlockChanged();
  virtual bool ButtonValueChanged(uint32_t b);
  virtual bool StickChanged(uint32_t s);
  virtual bool AccelerometerChanged(uint32_t a);
  virtual bool AuxPairAChanged();
  virtual bool AuxValueBChanged();
  virtual bool AuxVectorAChanged();
  virtual bool AuxFlagAChanged();
  virtual bool AuxFlagBChanged();

  const GamePadState& GetSnapshot() const { return m_Snapshot; }
  int32_t GetPressTime(uint32_t b) const { return b < GamePadState::NbButtons ? m_PressTimes[b] : -1; }
  int32_t GetPreviousTime() const { return m_PreviousTime; }
  int32_t GetCurrentTime() const { return m_CurrentTime; }

 protected:
  virtual bool DoHeldFor(uint32_t b, uint32_t milliseconds);
  virtual bool DoJustPressed(uint32_t b);
  virtual bool DoJustReleased(uint32_t b);
  virtual int32_t DoHeldDuration(uint32_t b);

  // The rules over one set of tables.
  static bool HeldFor(int32_t pressTime, int32_t previousTime, int32_t currentTime, uint32_t milliseconds);
  static int32_t HeldDuration(int32_t pressTime, int32_t currentTime);

  GamePadState m_Snapshot;
  int32_t m_PressTimes[GamePadState::NbButtons];
  int32_t m_PreviousTime = -1;
  int32_t m_CurrentTime = -1;
};

// The pad the engine makes: a time-filtered pad that can be frozen. While
// locked, the state is the frozen record, no button reads as down, and the
// queries use the second snapshot and press times. Nothing in the game
// locks a pad, so it answers as a time-filtered pad.
class LockableGamePad : public TimeFilteredGamePad {
 public:
  explicit LockableGamePad(GamePad* pad);
  explicit LockableGamePad(GamePadHook* hook);

  const char* GetTypeName() const override { return "LockableGamePad"; }
  bool IsKindOf(const char* name) const override;

  const GamePadState& GetState() const override;
  bool IsButtonDown(uint32_t b) const override;

  // Freezes the pad on its current state (the second tables start from
  // it), or lets it go.
  void SetLocked(bool locked);
  bool IsLocked() const { return m_Locked != 0; }

 protected:
  bool DoHeldFor(uint32_t b, uint32_t milliseconds) override;
  bool DoJustPressed(uint32_t b) override;
  bool DoJustReleased(uint32_t b) override;
  int32_t DoHeldDuration(uint32_t b) override;

 private:
  GamePadState m_Frozen;
  GamePadState m_LockSnapshot;
  int32_t m_LockPressTimes[GamePadState::NbButtons];
  int32_t m_LockPreviousTime = -1;
  int32_t m_LockCurrentTime = -1;
  uint32_t m_Locked = 0;
};

class TimeFilteredKeyboard : public KeyboardHook {
 public:
  explicit TimeFilteredKeyboard(Keyboard* keyboard);
  explicit TimeFilteredKeyboard(KeyboardHook* hook);

  const char* GetTypeName() const override { return "TimeFilteredKeyboard"; }
  bool IsKindOf(const char* name) const override;
  void ResetState() override;
  uint32_t Poll(uint32_t milliseconds) override;
  void Update(uint32_t milliseconds) override;

  // Keys by code (USB HID usage), translated to key indices by the keyboard.
  bool HeldFor(uint32_t key, uint32_t milliseconds) { return DoHeldFor(key, milliseconds); }
  bool JustPressed(uint32_t key) { return DoJustPressed(key); }
  bool JustReleased(uint32_t key) { return DoJustReleased(key); }
  int32_t HeldDuration(uint32_t key) { return DoHeldDuration(key); }
  // 1 just pressed, -1 just released, else 0.
  virtual int32_t Transition(uint32_t key);

  const KeyState& GetSnapshot() const { return m_Snapshot; }
  int32_t GetPressTimeOfIndex(uint32_t index) const { return index < 256 ? m_PressTimes[index] : -1; }

 protected:
  virtual bool DoHeldFor(uint32_t key, uint32_t milliseconds);
  virtual bool DoJustPressed(uint32_t key);
  virtual bool DoJustReleased(uint32_t key);
  virtual int32_t DoHeldDuration(uint32_t key);

 private:
  KeyState m_Snapshot;
  int32_t m_PressTimes[256];
  int32_t m_PreviousTime = -1;
  int32_t m_CurrentTime = -1;
};

class TimeFilteredMouse : public MouseHook {
 public:
  explicit TimeFilteredMouse(Mouse* mouse);
  explicit TimeFilteredMouse(MouseHook* hook);

  const char* GetTypeName() const override { return "TimeFilteredMouse"; }
  bool IsKindOf(const char* name) const override;
  void ResetState() override;
  uint32_t Poll(uint32_t milliseconds) override;
  void Update(uint32_t milliseconds) override;

  // Mouse buttons 0 to 7.
  bool HeldFor(uint32_t b, uint32_t milliseconds) { return DoHeldFor(b, milliseconds); }
  bool JustPressed(uint32_t b) { return DoJustPressed(b); }
  bool JustReleased(uint32_t b) { return DoJustReleased(b); }
  int32_t HeldDuration(uint32_t b) { return DoHeldDuration(b); }
  virtual int32_t Transition(uint32_t b);

  // The hook as the engine's mouse state reads it.
  EngineMouseDevice* GetEngineDevice() { return &m_EngineDevice; }

 protected:
  virtual bool DoHeldFor(uint32_t b, uint32_t milliseconds);
  virtual bool DoJustPressed(uint32_t b);
  virtual bool DoJustReleased(uint32_t b);
  virtual int32_t DoHeldDuration(uint32_t b);

 private:
  class EngineDevice final : public EngineMouseDevice {
   public:
    explicit EngineDevice(TimeFilteredMouse* mouse) : m_pMouse(mouse) {}
    void GetCursorPosition(float* x, float* y) override { m_pMouse->GetCursorPosition(*x, *y); }
    void GetMovement(float* x, float* y) override { m_pMouse->GetMovement(*x, *y); }
    bool IsButtonDown(uint32_t b) override { return m_pMouse->IsButtonDown(b); }
    bool IsButtonJustPressed(uint32_t b) override { return m_pMouse->JustPressed(b); }
    bool IsButtonJustReleased(uint32_t b) override { return m_pMouse->JustReleased(b); }
    int32_t GetWheel() override { return m_pMouse->GetWheel(); }
    void SetRect(float top, float bottom, float left, float right) override {
      m_pMouse->SetRect(top, bottom, left, right);
    }

   private:
    TimeFilteredMouse* m_pMouse;
  };

  uint8_t m_Snapshot[NbMouseButtons] = {};
  int32_t m_PressTimes[NbMouseButtons];
  int32_t m_PreviousTime = -1;
  int32_t m_CurrentTime = -1;
  EngineDevice m_EngineDevice{this};
};

}  // namespace Tollix
