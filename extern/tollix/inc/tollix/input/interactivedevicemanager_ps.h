#pragma once
// The Windows part of the interactive device manager: the keyboard and the
// mouse, the XInput and DirectInput pads it finds, WMI to tell the two kinds
// apart, the optional pad library of vendor 0x054C's controllers, and the
// device-change thread with its hidden window.
//
// The thread's window receives WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) when
// a device is plugged in or out and raises the device-change flag; the
// manager's update, on the main thread, clears it and looks for new XInput
// pads. The DirectInput scan runs once, at the first update.
#include <atomic>
#include <cstdint>

#include "input/dinput.h"
#include "tollix/container/array.h"
#include "tollix/input/gamepadwin.h"
#include "tollix/input/gamepadxinput.h"
#include "tollix/input/keyboard.h"
#include "tollix/input/mouse.h"
#include "tollix/thread/threadbase.h"
#include "win32/window.h"

namespace Tollix {

class InteractiveDeviceManager;
class PadLibrary;

// "DeviceChangeThread": a message loop for its hidden window "HiddenWindow".
class DeviceChangeThread : public ThreadBase {
 public:
  DeviceChangeThread();
  void Run() override;
  // Sets the stop flag and wakes the message loop; then wait for the thread.
  void RequestStop();

  bool GetDeviceChangeFlag() const { return m_DeviceChange.load() != 0; }
  void SetDeviceChangeFlag(bool changed) { m_DeviceChange.store(changed ? 1 : 0); }
  // Reads and clears the flag.
  bool TakeDeviceChangeFlag() { return m_DeviceChange.exchange(0) != 0; }
  // How many device-node change notices the window has handled so far.
  uint32_t GetDeviceChangeCount() const { return m_DeviceChangeCount.load(); }
  // Null until the thread made it, and after it destroyed it.
  win32::HWND GetWindow() const { return m_hWndDeviceChange.load(); }

 private:
  static win32::LRESULT WindowProc(win32::HWND window, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam);

  // Written by the window procedure or Destroy on one thread and read on the
  // other, hence atomic.
  std::atomic<win32::HWND> m_hWndDeviceChange{nullptr};
  std::atomic<uint8_t> m_Stop{0};
  std::atomic<uint8_t> m_DeviceChange{1};
  std::atomic<uint32_t> m_DeviceChangeCount{0};
};

class InteractiveDeviceManagerPlatform {
 public:
  static constexpr uint16_t kPadLibraryVendor = 0x054C;
  static constexpr uint32_t kPadLibraryPathSize = 1024;

  // Starts the device-change thread, builds the keyboard and the mouse and
  // routes the scheme repository's unknown-controller reports to the
  // manager.
  InteractiveDeviceManagerPlatform(InteractiveDeviceManager* manager, MemInterface* allocator);
  // Frees the pad library and every pad, then stops the thread.
  ~InteractiveDeviceManagerPlatform();
  InteractiveDeviceManagerPlatform(const InteractiveDeviceManagerPlatform&) = delete;
  InteractiveDeviceManagerPlatform& operator=(const InteractiveDeviceManagerPlatform&) = delete;

  // The rest of the manager's creation: DirectInput, the built-in schemes,
  // the keyboard and mouse registrations and the XInput capabilities. False
  // without DirectInput (nothing registered then).
  bool StartDirectInput();
  // The platform step of the manager's update: the one DirectInput scan,
  // then the XInput check after a device change.
  void Update();

  bool GetDeviceChangeFlag() const { return m_Thread.GetDeviceChangeFlag(); }
  void SetDeviceChangeFlag(bool changed) { m_Thread.SetDeviceChangeFlag(changed); }
  const DeviceChangeThread& GetThread() const { return m_Thread; }

  Keyboard* GetKeyboard() { return &m_Keyboard; }
  Mouse* GetMouse() { return &m_Mouse; }
  input::IDirectInput8A* GetDirectInput() const { return m_DirectInput; }
  uint32_t GetDirectInputPadCount() const { return m_DirectInputPads.Size(); }
  GamePadWin* GetDirectInputPad(uint32_t i) const {
    return i < m_DirectInputPads.Size() ? m_DirectInputPads[i] : nullptr;
  }
  GamePadXInput* GetXInputPad(uint32_t userIndex) const { return userIndex < 4 ? m_XInputPads[userIndex] : nullptr; }
  bool HasPadLibrary() const { return m_PadLibrary != nullptr; }

  // WMI: whether a product (the first word of DirectInput's product GUID,
  // product << 16 | vendor) is a device XInput serves.
  static bool IsXInputDevice(uint32_t productWord);
  // The pad library's second place: $SCE_PS3_ROOT followed by
  // "/host-win32/bin/libpad.dll", cut to the buffer. False without the
  // variable.
  static bool GetPadLibraryFallbackPath(char (&buffer)[kPadLibraryPathSize]);

 private:
  static input::BOOL OnDeviceInstance(const input::DIDEVICEINSTANCEA* instance, void* ref);
  void ScanDirectInput();
  void CheckXInput();
  template <class T, class... Args>
  T* NewPad(Args&&... args);
  template <class T>
  void DeletePad(T* pad);

  InteractiveDeviceManager* m_Manager;
  input::IDirectInput8A* m_DirectInput = nullptr;
  uint8_t m_ScanRequested = 1;
  Array<GamePadWin*> m_DirectInputPads;
  Array<input::DIDEVICEINSTANCEA> m_Instances;
  PadLibrary* m_PadLibrary = nullptr;
  GamePadWin::VibrationListener m_VibrationListener;
  GamePadXInput* m_XInputPads[4] = {};
  DeviceChangeThread m_Thread;
  Keyboard m_Keyboard;
  MouseWin m_Mouse;
  MemInterface* m_Allocator;
};

}  // namespace Tollix
