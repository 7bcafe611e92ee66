#pragma once
// The library's registry of input devices. Every device gets a small ID for
// life (IDs are never reused); for each ID the manager keeps the object it
// polls (the device, or the top hook an engine layer put over it), polls all
// of them once per frame and tells its listeners when devices are
// registered, unregistered, connected or disconnected, and when a message
// about a device must be shown. Main thread only.
//
//   auto& m = TOLLIX_GOBJ(InteractiveDeviceManager);
//   m.AddConnectedListener(DeviceCallback::FromMethod<Game, &Game::OnConnected>(game), true);
//   m.Update(frameMilliseconds);
#include <cstdint>

#include "tollix/container/array.h"
#include "tollix/core/singleton.h"
#include "tollix/input/devicecallback.h"
#include "tollix/input/interactivedevice.h"

namespace Tollix {

class ControllerSchemeRepository;
class InteractiveDeviceManagerPlatform;
class Keyboard;
class Mouse;

class InteractiveDeviceManager {
 public:
  // (code, text) of a message about a device.
  using MessageCallback = CallbackRecord<void(uint32_t code, const char* text)>;

  // Builds the lists and arrays, publishes the manager and creates the
  // platform part, which registers the keyboard (ID 0) and the mouse (ID 1)
  // when DirectInput is available.
  InteractiveDeviceManager();
  // Destroys the platform part (its pads and its thread) first.
  ~InteractiveDeviceManager();
  InteractiveDeviceManager(const InteractiveDeviceManager&) = delete;
  InteractiveDeviceManager& operator=(const InteractiveDeviceManager&) = delete;

  // The device takes the next ID and the registered listeners are told. A
  // device that already has an ID is reported, then registered again.
  void RegisterDevice(InteractiveDevice* device);
  // Tells the disconnected listeners (when the device is connected) and the
  // unregistered ones, then clears its entries and its ID. Its ID is not
  // handed out again.
  void UnregisterDevice(InteractiveDevice* device);
  // Puts an object (a hook) in the polled table at the ID it reports; false
  // when that ID was never handed out.
  bool SetDevice(InteractiveDevice* object);
  // Registers the device when needed, then tells the connected listeners.
  void OnDeviceConnected(InteractiveDevice* device);
  void OnDeviceDisconnected(InteractiveDevice* device);

  // The per-frame step: the platform part's update, then every polled
  // object's poll (with notifications), then the update of every connected
  // one. milliseconds is the frame's time stamp.
  void Update(uint32_t milliseconds);

  // With replay, a non-empty listener is called at once for every
  // registered device (registered list) or every registered device that is
  // connected (connected list), in ID order. False when the list cannot grow.
  bool AddRegisteredListener(const DeviceCallback& listener, bool replay);
  bool AddConnectedListener(const DeviceCallback& listener, bool replay);
  bool AddUnregisteredListener(const DeviceCallback& listener) { return m_Unregistered.Add(listener); }
  bool AddDisconnectedListener(const DeviceCallback& listener) { return m_Disconnected.Add(listener); }
  // A list no event notifies.
  bool AddSpareListener(const DeviceCallback& listener) { return m_Spare.Add(listener); }
  bool AddMessageListener(const MessageCallback& listener) { return m_Messages.Add(listener); }

  // Each removes every copy of the listener; true when one was removed.
  bool RemoveRegisteredListener(const DeviceCallback& listener) { return m_Registered.Remove(listener); }
  bool RemoveUnregisteredListener(const DeviceCallback& listener) { return m_Unregistered.Remove(listener); }
  bool RemoveConnectedListener(const DeviceCallback& listener) { return m_Connected.Remove(listener); }
  bool RemoveDisconnectedListener(const DeviceCallback& listener) { return m_Disconnected.Remove(listener); }
  bool RemoveSpareListener(const DeviceCallback& listener) { return m_Spare.Remove(listener); }
  bool RemoveMessageListener(const MessageCallback& listener) { return m_Messages.Remove(listener); }

  void ClearRegisteredListeners() { m_Registered.Clear(); }
  void ClearUnregisteredListeners() { m_Unregistered.Clear(); }
  void ClearConnectedListeners() { m_Connected.Clear(); }
  void ClearDisconnectedListeners() { m_Disconnected.Clear(); }
  void ClearSpareListeners() { m_Spare.Clear(); }
  void ClearMessageListeners() { m_Messages.Clear(); }

  // The repository's report of a controller without a scheme: the message
  // listeners get code 0 and "Unknown controller connected, using default
  // mappings [VendorID = 0x..., ProductID = 0x...]."
  void ReportUnknownController(uint16_t vendor, uint16_t product);

  // The number of IDs handed out, the registered device and the polled
  // object of an ID (null after unregistration).
  uint32_t GetDeviceCount() const { return m_Devices.Size(); }
  InteractiveDevice* GetDevice(uint32_t id) const { return id < m_Devices.Size() ? m_Devices[id] : nullptr; }
  InteractiveDevice* GetActiveDevice(uint32_t id) const {
    return id < m_ActiveDevices.Size() ? m_ActiveDevices[id] : nullptr;
  }

  Keyboard* GetKeyboard();
  Mouse* GetMouse();
  InteractiveDeviceManagerPlatform* GetPlatform() { return m_pPlatform; }
  ControllerSchemeRepository* GetControllerSchemeRepository() { return m_pRepository; }
  MemInterface* GetAllocator() const { return m_Allocator; }

 private:
  MemInterface* m_Allocator;
  ListenerList<void(InteractiveDevice*)> m_Registered;
  ListenerList<void(InteractiveDevice*)> m_Unregistered;
  ListenerList<void(InteractiveDevice*)> m_Connected;
  ListenerList<void(InteractiveDevice*)> m_Disconnected;
  ListenerList<void(InteractiveDevice*)> m_Spare;
  ListenerList<void(uint32_t, const char*)> m_Messages;
  ControllerSchemeRepository* m_pRepository;
  Array<InteractiveDevice*> m_Devices;
  Array<InteractiveDevice*> m_ActiveDevices;
  InteractiveDeviceManagerPlatform* m_pPlatform = nullptr;
};

TOLLIX_SINGLETON_ACCESSOR(InteractiveDeviceManager)

}  // namespace Tollix
