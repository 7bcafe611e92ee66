#pragma once
// DirectInput steps shared by the keyboard, the mouse and the DirectInput
// pads.
#include "input/dinput.h"

namespace Tollix::DirectInputDevice {

// A device that keeps answering DIERR_INPUTLOST (an unplugged one) would
// hold Acquire in its loop for ever; after this many attempts the read
// fails for this frame and the next frame tries again.
inline constexpr uint32_t kMaxAcquireAttempts = 4;

// Repeats Acquire while it answers DIERR_INPUTLOST, at most
// kMaxAcquireAttempts times; the last result.
input::HRESULT Reacquire(input::IDirectInputDevice8A* device);

// A DirectInput object and one of its system devices (keyboard or mouse)
// with the format and a non-exclusive background level. False, with both
// null, when any step fails.
bool CreateSystemDevice(const input::GUID& guid, const input::DIDATAFORMAT& format, input::IDirectInput8A** directInput,
                        input::IDirectInputDevice8A** device);

// Unacquires and releases the device, then releases the DirectInput object.
void ReleaseSystemDevice(input::IDirectInput8A* directInput, input::IDirectInputDevice8A* device);

}  // namespace Tollix::DirectInputDevice
