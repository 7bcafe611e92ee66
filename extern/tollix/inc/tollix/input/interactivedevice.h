#pragma once
// The one interface of every input device (pads, keyboard, mouse) and of the
// engine's hooks that stand in front of them. Devices are told apart by type
// name: IsKindOf answers for a class's own name and every ancestor's (exact,
// case-sensitive).
#include <cstdint>

namespace Tollix {

class InteractiveDevice {
 public:
  static constexpr uint8_t UNREGISTERED_DEVICE = 0xFF;

  // Change bits returned by Poll.
  static constexpr uint32_t POLL_CONNECTED = 0x01;         // connected now
  static constexpr uint32_t POLL_NOT_CONNECTED = 0x02;     // a pad without its own poll, when absent
  static constexpr uint32_t POLL_BECAME_CONNECTED = 0x04;  // since the last poll
  static constexpr uint32_t POLL_BECAME_DISCONNECTED = 0x08;
  static constexpr uint32_t POLL_SUBDEVICE_CONNECTED = 0x10;
  static constexpr uint32_t POLL_SUBDEVICE_DISCONNECTED = 0x20;

  virtual const char* GetTypeName() const = 0;
  virtual bool IsKindOf(const char* name) const;
  // The ID given by the interactive device manager, or UNREGISTERED_DEVICE.
  virtual uint8_t GetID() const = 0;
  virtual bool IsConnected() const = 0;
  // Releases every button and key.
  virtual void ResetState() = 0;
  // The platform's raw input record of the device, if any.
  virtual const void* GetPlatformData() const { return nullptr; }
  virtual bool GetVendorProductID(uint16_t* vendor, uint16_t* product) const;
  // A device that travels with this one; none for the library's devices.
  virtual InteractiveDevice* GetSubDevice(uint32_t flags);
  virtual ~InteractiveDevice() = default;
  // Once per frame for a connected device, with the frame's time stamp.
  virtual void Update(uint32_t milliseconds) = 0;
  virtual uint32_t Poll(uint32_t milliseconds) = 0;
  virtual void SetID(uint8_t id) = 0;
};

// True when name is exactly typeName; a null name matches nothing.
bool IsTypeName(const char* name, const char* typeName);

// The engine's hook interface: a device placed in front of another one,
// which the manager polls in its place.
class InteractiveDeviceHook : public InteractiveDevice {
 public:
  bool IsKindOf(const char* name) const override {
    return IsTypeName(name, "InteractiveDeviceHook") || InteractiveDevice::IsKindOf(name);
  }
  // The device (or hook) underneath.
  virtual InteractiveDevice* GetHookedDevice() = 0;
};

}  // namespace Tollix
