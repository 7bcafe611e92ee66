#pragma once
// The keyboard: 256 key bytes indexed by DirectInput scan code, keys named
// by USB HID usage code (0-255) and translated through a fixed table, the
// lock keys' toggles, and typed characters gathered from the focus window's
// procedure. The manager's platform part owns one and registers it.
#include <cstdint>

#include "tollix/input/interactivedevice.h"
#include "tollix/string/tollixbasicstring.h"
#include "win32/window.h"

namespace input {
class IDirectInput8A;
class IDirectInputDevice8A;
}  // namespace input

namespace Tollix {

// The keyboard operations, also implemented by the engine's keyboard hooks.
class KeyboardInterface {
 public:
  // The key state record: a kind word (always 19) and the key bytes.
  struct KeyState {
    uint32_t kind;
    uint8_t keys[256];
  };

  virtual bool IsKeyDown(uint32_t usage) const = 0;
  virtual uint8_t GetKeyValue(uint32_t usage) const = 0;
  virtual String& GetKeyNameInto(String& out, uint32_t usage) = 0;
  // The key's text narrowed to 8 bits, at most 15 characters.
  virtual void GetKeyName(String& out, uint32_t usage) = 0;
  virtual void GetKeyText(WString& out, uint32_t usage) = 0;
  virtual uint32_t GetStateKind() const = 0;
  virtual ~KeyboardInterface() = default;
  virtual uint8_t TranslateKey(uint32_t usage) const = 0;
  virtual bool IsCapsLockOn() = 0;
  virtual bool IsScrollLockOn() = 0;
  virtual bool IsNumLockOn() = 0;
  virtual const KeyState& GetState() const = 0;
  virtual bool OnConnect() = 0;
  virtual bool OnDisconnect() = 0;
  // The focus window; the keyboard reads only while it (or no window) has
  // the focus, and takes its typed characters.
  virtual void SetWindow(win32::HWND window) = 0;
  virtual win32::HWND GetWindow() const = 0;
  // usage ALL_TEXT: the characters typed since the last call (at most
  // TEXT_QUEUE_SIZE); otherwise the key's text in the current layout.
  virtual void GetText(WString& out, uint32_t usage) = 0;
  // 1 when the lock key of usage 57 (caps), 71 (scroll) or 83 (num) is on.
  virtual uint32_t GetToggleState(uint32_t usage) = 0;

  static constexpr uint32_t ALL_TEXT = 0xFFFFFFFFu;
  static constexpr uint32_t TEXT_QUEUE_SIZE = 10;
  static constexpr uint32_t STATE_KIND = 19;
};

class Keyboard : public KeyboardInterface, public InteractiveDevice {
 public:
  Keyboard();
  ~Keyboard() override;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // InteractiveDevice
  const char* GetTypeName() const override { return "Keyboard"; }
  bool IsKindOf(const char* name) const override;
  uint8_t GetID() const override { return m_ID; }
  bool IsConnected() const override { return m_Connected != 0; }
  void ResetState() override;
  void Update(uint32_t) override {}  // the keys are read by the poll
  // 0x04 when a read succeeds for the first time, 0x08 when one fails while
  // connected, else 0; nothing is read while another window has the focus.
  uint32_t Poll(uint32_t milliseconds) override;
  void SetID(uint8_t id) override { m_ID = id; }

  // KeyboardInterface
  bool IsKeyDown(uint32_t usage) const override { return GetKeyValue(usage) != 0; }
  uint8_t GetKeyValue(uint32_t usage) const override { return m_State.keys[TranslateKey(usage)]; }
  String& GetKeyNameInto(String& out, uint32_t usage) override;
  void GetKeyName(String& out, uint32_t usage) override;
  void GetKeyText(WString& out, uint32_t usage) override { GetText(out, usage); }
  uint32_t GetStateKind() const override { return m_State.kind; }
  uint8_t TranslateKey(uint32_t usage) const override;
  bool IsCapsLockOn() override { return GetToggleState(57) != 0; }
  bool IsScrollLockOn() override { return GetToggleState(71) != 0; }
  bool IsNumLockOn() override { return GetToggleState(83) != 0; }
  const KeyState& GetState() const override { return m_State; }
  bool OnConnect() override;
  bool OnDisconnect() override;
  void SetWindow(win32::HWND window) override;
  win32::HWND GetWindow() const override { return m_Window; }
  void GetText(WString& out, uint32_t usage) override;
  uint32_t GetToggleState(uint32_t usage) override;

 private:
  struct DirectInputRecord {
    Keyboard* keyboard;
    input::IDirectInput8A* directInput;
    input::IDirectInputDevice8A* device;
  };

  bool ReadKeys();

  uint8_t m_Connected = 0;
  uint8_t m_ID = UNREGISTERED_DEVICE;
  KeyState m_State;
  win32::HWND m_Window = nullptr;
  DirectInputRecord* m_DirectInput = nullptr;
};

}  // namespace Tollix
