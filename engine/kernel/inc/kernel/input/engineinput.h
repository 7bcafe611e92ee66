#pragma once
// The engine's input layer over the core library's interactive device
// manager: up to ten pads, one keyboard and one mouse, each wrapped in a
// time-filtered hook made when the manager reports the device connected and
// destroyed when it reports it disconnected. Main thread only.
#include <cstdint>

#include "kernel/com/registry.h"

namespace EngineInput {

// Input made in the process rather than read from a device (a test's timed
// input script): played into the input layer's devices at the start of each
// frame step, so that the step's update reads it in the same frame. Bound
// by name under "EngineInput::FrameSourceInterface"; null, the usual case:
// none.
class FrameSourceInterface : public com::Component {
 public:
  virtual void PlayFrame() = 0;
};
extern com::InterfacePointer<FrameSourceInterface> g_pFrameSource;

// When the engine receives the window: the keyboard handler registry, the
// pad tables and their default mappings, the mouse state, and the
// manager's connected (with replay) and disconnected listeners.
void Start();
// Once per engine frame: the bound frame source's input, then the manager's
// update with the frame's time stamp in milliseconds, the keyboard
// handlers, the mouse step and, unless an error display holds the input,
// the io component's text input.
void FrameStep();
// From the engine's world switch.
void WorldSwitch();
// From the application shutdown: every hook destroyed, the listeners
// removed.
void Shutdown();

// How many frame steps ran (for the frame's own checks).
uint32_t GetFrameStepCount();

}  // namespace EngineInput

#include "kernel/math/vector.h"

namespace Tollix {
class LockableGamePad;
class TimeFilteredKeyboard;
class TimeFilteredMouse;
}  // namespace Tollix

// The engine's pad slots.
inline constexpr uint32_t kPadSlots = 10;
inline constexpr int32_t kPadTypeXInput = 3;
inline constexpr int32_t kPadTypeOther = 1;
inline constexpr int32_t kPadTypeGone = -1;
inline constexpr int32_t kPadEventConnected = 2;
inline constexpr int32_t kPadEventDisconnected = 3;

// The keyboard handlers that the input layer drives each frame, and the
// listeners told about the keyboard hook. Nothing in the game adds any;
// the operations run over the lists all the same.
class KeyboardHandlerRegistry {
 public:
  using ActivityQuery = bool (*)(void* object);
  using Handler = void (*)(void* object);
  class Listener {
   public:
    virtual void OnKeyboard(Tollix::TimeFilteredKeyboard* keyboard) = 0;
    // The registry goes: let go of it.
    virtual void OnRelease() = 0;

   protected:
    ~Listener() = default;
  };

  KeyboardHandlerRegistry() = default;
  ~KeyboardHandlerRegistry();
  KeyboardHandlerRegistry(const KeyboardHandlerRegistry&) = delete;
  KeyboardHandlerRegistry& operator=(const KeyboardHandlerRegistry&) = delete;

  bool AddHandler(void* object, ActivityQuery isActive, Handler handler);
  bool AddListener(Listener* listener);
  // Removes and frees every handler entry.
  void Drain();
  // Tells every listener about the keyboard hook, when there is one.
  void NotifyKeyboard(Tollix::TimeFilteredKeyboard* keyboard);
  // Calls, in list order, every handler whose object is active.
  void RunFrame();
  uint32_t GetHandlerCount() const;

 private:
  struct Entry {
    void* m_pObject;
    ActivityQuery m_IsActive;
    Handler m_Handler;
    Entry* m_pNext;
  };
  struct ListenerNode {
    Listener* m_pListener;
    ListenerNode* m_pNext;
  };
  Entry* m_pHandlers = nullptr;
  ListenerNode* m_pListeners = nullptr;
};

// The registry (created on first use) and its destruction.
KeyboardHandlerRegistry* INP_GetKeyboardHandlerRegistry();
void INP_DestroyKeyboardHandlerRegistry();

// The hooks of the slots, the keyboard and the mouse (null when absent).
Tollix::LockableGamePad* INP_GetPadHook(uint32_t pad);
Tollix::TimeFilteredKeyboard* INP_GetKeyboardHook();
Tollix::TimeFilteredMouse* INP_GetMouseHook();
bool INP_ArePadsEnabled();

// The pad button of a single button bit (see the table in the source);
// 255 for no bit, several bits or an unknown bit. Bit 0x100 depends on the
// slot's pad type.
uint8_t PadButtonFromMask(uint32_t pad, uint32_t bits);
// A script key code (a Windows virtual key) to the keyboard's key code (a
// USB HID usage); 0 for an unknown code.
uint8_t INP_TranslateKey(uint32_t virtualKey);

bool INP_IsPadStickValid(uint32_t pad, uint32_t stick);
mth::Vector3 INP_GetPadStick(uint32_t pad, uint32_t stick);
mth::Vector3 INP_GetPadStickSample(uint32_t pad, uint32_t stick);
bool INP_IsPadButtonDown(uint32_t pad, uint32_t bits);
bool INP_IsPadButtonJustPressed(uint32_t pad, uint32_t bits);
bool INP_IsPadButtonJustReleased(uint32_t pad, uint32_t bits);
mth::Vector3 INP_GetPadAccelerometer(uint32_t pad, uint32_t accelerometer);
mth::Vector3 INP_GetPadAccelerometerScale(uint32_t pad, uint32_t accelerometer);
bool INP_IsPadAccelerometerEnabled(uint32_t pad, uint32_t accelerometer);
void INP_SetPadVibration(uint32_t pad, uint32_t motor, float strength, float seconds);
void INP_SetPadButtonMask(uint32_t pad, uint32_t mask);
void INP_SetPadEnabled(uint32_t pad, int32_t enabled);
bool INP_IsPadEnabled(uint32_t pad);
void INP_SetPadStickEnabled(uint32_t pad, uint32_t stick, int32_t enabled);
bool INP_IsPadStickEnabled(uint32_t pad, uint32_t stick);
int32_t INP_GetPadType(uint32_t pad);
// The slot's last connection event (0 none, 2 connected, 3 disconnected);
// taking it resets it to 0.
int32_t INP_PeekPadEvent(uint32_t pad);
int32_t INP_TakePadEvent(uint32_t pad);

bool Keyboard_KeyDown(uint32_t virtualKey);
bool Keyboard_KeyJustPressed(uint32_t virtualKey);
bool Keyboard_KeyJustReleased(uint32_t virtualKey);

// Joystick parameters and gyro, passed to the io component (false or
// nothing without it).
bool INP_GetJoystickInt(int32_t pad, int32_t parameter, int32_t* value);
bool INP_GetJoystickFloat(int32_t pad, int32_t parameter, float* value);
bool INP_GetJoystickFloat2(int32_t pad, int32_t parameter, float* x, float* y);
bool INP_GetJoystickFloat3(int32_t pad, int32_t parameter, float* x, float* y, float* z);
bool INP_SetJoystickInt(int32_t pad, int32_t parameter, int32_t value);
bool INP_SetJoystickFloat(int32_t pad, int32_t parameter, float value);
bool INP_SetJoystickFloat2(int32_t pad, int32_t parameter, float x, float y);
bool INP_SetJoystickFloat3(int32_t pad, int32_t parameter, float x, float y, float z);
void INP_SetGyroAngles(int32_t pad, float x, float y, float z);
void INP_SetGyroBase(int32_t pad);
