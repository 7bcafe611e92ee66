/*
 * Opens a system input device through DirectInput, regains it after input loss and closes it
 * again. CreateSystemDevice hands its caller two references, which ReleaseSystemDevice later gives
 * back. The device comes out configured but not acquired, so an Acquire must still precede the
 * first read.
 */
#include "directinputdevice.h"

#include "win32/process.h"

namespace Tollix::DirectInputDevice {

input::HRESULT Reacquire(input::IDirectInputDevice8A* device) {
  // Starting from DIERR_INPUTLOST gives the loop its first pass; success or a different error ends
  // it at once.
  input::HRESULT hr = input::DIERR_INPUTLOST;
  for (uint32_t attempt = 0; attempt < kMaxAcquireAttempts && hr == input::DIERR_INPUTLOST; ++attempt)
    hr = device->Acquire();
  return hr;
}

bool CreateSystemDevice(const input::GUID& guid, const input::DIDATAFORMAT& format, input::IDirectInput8A** directInput,
                        input::IDirectInputDevice8A** device) {
  *directInput = nullptr;
  *device = nullptr;
  void* out = nullptr;
  if (input::FAILED(input::DirectInput8Create(win32::GetModuleHandleA(nullptr), input::DIRECTINPUT_VERSION,
                                              input::IID_IDirectInput8A, &out, nullptr)))
    return false;
  auto* di = static_cast<input::IDirectInput8A*>(out);
  input::IDirectInputDevice8A* dev = nullptr;
  if (input::FAILED(di->CreateDevice(guid, &dev, nullptr)) || input::FAILED(dev->SetDataFormat(&format)) ||
      input::FAILED(dev->SetCooperativeLevel(nullptr, input::DISCL_NONEXCLUSIVE | input::DISCL_BACKGROUND))) {
    // dev is still null when CreateDevice itself failed.
    if (dev) dev->Release();
    di->Release();
    return false;
  }
  *directInput = di;
  *device = dev;
  return true;
}

void ReleaseSystemDevice(input::IDirectInput8A* directInput, input::IDirectInputDevice8A* device) {
  if (device) {
    device->Unacquire();
    device->Release();
  }
  if (directInput) directInput->Release();
}

}  // namespace Tollix::DirectInputDevice
