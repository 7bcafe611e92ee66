// The interactive device manager.
#include "tollix/input/interactivedevicemanager.h"

#include "tollix/core/assert.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/input/interactivedevicemanager_ps.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/str.h"

namespace Tollix {

InteractiveDeviceManager::InteractiveDeviceManager()
    : m_Allocator(GetDefaultAllocator()),
      m_Registered(m_Allocator),
      m_Unregistered(m_Allocator),
      m_Connected(m_Allocator),
      m_Disconnected(m_Allocator),
      m_Spare(m_Allocator),
      m_Messages(m_Allocator),
      m_pRepository(GetSingleton<ControllerSchemeRepository>()),
      m_Devices(m_Allocator),
      m_ActiveDevices(m_Allocator) {
  // Set before the platform part is created, so code that runs while it starts can already find
  // the manager.
  SingletonPtr<InteractiveDeviceManager>::s_pRef = this;
  m_pPlatform = MemNew<InteractiveDeviceManagerPlatform>(m_Allocator, this, m_Allocator);
  if (m_pPlatform) m_pPlatform->StartDirectInput();
}

InteractiveDeviceManager::~InteractiveDeviceManager() {
  // The platform part goes first, while the manager's lists and the singleton reference are still
  // valid.
  MemDelete(m_pPlatform, m_Allocator);
  m_pPlatform = nullptr;
  SingletonPtr<InteractiveDeviceManager>::s_pRef = DestroyedSingleton<InteractiveDeviceManager>();
}

// A device's ID is its index in both arrays. m_Devices holds the registered device,
// m_ActiveDevices the object that Update polls in its place, the same one until SetDevice replaces
// it.
void InteractiveDeviceManager::RegisterDevice(InteractiveDevice* device) {
  if (!TOLLIX_ASSERT(device != nullptr)) return;
  TOLLIX_ASSERT_TEXT(device->GetID() == InteractiveDevice::UNREGISTERED_DEVICE,
                     "pad->GetID() == InteractiveDevice::UNREGISTERED_DEVICE", "");
  // An ID is one byte and 0xFF means none.
  if (!TOLLIX_ASSERT(m_Devices.Size() < InteractiveDevice::UNREGISTERED_DEVICE)) return;
  if (!m_Devices.PushBack(device)) return;
  if (!m_ActiveDevices.PushBack(device)) {
    m_Devices[m_Devices.Size() - 1] = nullptr;
    return;
  }
  // The ID is set before listeners run, so they can already use it. The third device registered
  // gets ID 2.
  device->SetID(static_cast<uint8_t>(m_Devices.Size() - 1));
  m_Registered.Notify(device);
}

void InteractiveDeviceManager::UnregisterDevice(InteractiveDevice* device) {
  if (device == nullptr || device->GetID() >= m_Devices.Size()) return;
  // Listeners hear of the disconnect first and the unregistering second, both while the device
  // still has its ID and its slots.
  if (device->IsConnected()) m_Disconnected.Notify(device);
  m_Unregistered.Notify(device);
  const uint8_t id = device->GetID();
  // Slots are emptied, not removed, so that the IDs of the other devices stay valid. Loops over
  // these arrays must expect null.
  m_Devices[id] = nullptr;
  m_ActiveDevices[id] = nullptr;
  device->SetID(InteractiveDevice::UNREGISTERED_DEVICE);
}

bool InteractiveDeviceManager::SetDevice(InteractiveDevice* object) {
  if (object == nullptr) return false;
  const uint8_t id = object->GetID();
  // At most 255 slots exist, so the unregistered ID 0xFF is always out of range and is refused
  // here.
  if (id >= m_ActiveDevices.Size()) return false;
  m_ActiveDevices[id] = object;
  return true;
}

void InteractiveDeviceManager::OnDeviceConnected(InteractiveDevice* device) {
  if (device == nullptr) return;
  // A device may connect without having been registered; registering it first means listeners get
  // the registered event before the connected one.
  if (device->GetID() >= m_Devices.Size()) RegisterDevice(device);
  m_Connected.Notify(device);
}

void InteractiveDeviceManager::OnDeviceDisconnected(InteractiveDevice* device) {
  if (device) m_Disconnected.Notify(device);
}

void InteractiveDeviceManager::Update(uint32_t milliseconds) {
  if (m_pPlatform) m_pPlatform->Update();

  // Listeners may register devices meanwhile: the count is read each time.
  for (uint32_t id = 0; id < m_ActiveDevices.Size(); ++id) {
    InteractiveDevice* polled = m_ActiveDevices[id];
    if (polled == nullptr) continue;
    // This first pass only settles connections. A device that becomes connected in it is already
    // updated by the second pass of the same call.
    const uint32_t flags = polled->Poll(milliseconds);
    InteractiveDevice* device = polled;
    // A hook is polled in place of a device, but the events must name the device behind it. A hook
    // with nothing behind it raises none.
    if (polled->IsKindOf("InteractiveDeviceHook")) {
      auto* hook = dynamic_cast<InteractiveDeviceHook*>(polled);
      device = hook ? hook->GetHookedDevice() : polled;
      if (device == nullptr) continue;
    }
    if (flags & InteractiveDevice::POLL_BECAME_CONNECTED) {
      if (device->GetID() >= m_Devices.Size()) RegisterDevice(device);
      m_Connected.Notify(device);
    }
    if (flags & InteractiveDevice::POLL_BECAME_DISCONNECTED) m_Disconnected.Notify(device);
    if (flags & InteractiveDevice::POLL_SUBDEVICE_CONNECTED) {
      // The poll flags are passed on so that the device can tell which sub-device is meant. It may
      // return null, and then no event is raised.
      InteractiveDevice* sub = device->GetSubDevice(flags);
      if (sub) {
        if (sub->GetID() >= m_Devices.Size()) RegisterDevice(sub);
        m_Connected.Notify(sub);
      }
    }
    if (flags & InteractiveDevice::POLL_SUBDEVICE_DISCONNECTED) {
      InteractiveDevice* sub = device->GetSubDevice(flags);
      if (sub) m_Disconnected.Notify(sub);
    }
  }

  for (uint32_t id = 0; id < m_ActiveDevices.Size(); ++id) {
    InteractiveDevice* polled = m_ActiveDevices[id];
    // The active object itself is updated here, so a hook gets the call rather than the device
    // behind it.
    if (polled != nullptr && polled->IsConnected()) polled->Update(milliseconds);
  }
}

bool InteractiveDeviceManager::AddRegisteredListener(const DeviceCallback& listener, bool replay) {
  if (!m_Registered.Add(listener)) return false;
  // Replay calls just the new listener with the devices already present, so one added late misses
  // none and the older listeners hear nothing twice.
  if (replay && !listener.IsEmpty())
    for (uint32_t id = 0; id < m_Devices.Size(); ++id)
      if (m_Devices[id]) listener(m_Devices[id]);
  return true;
}

bool InteractiveDeviceManager::AddConnectedListener(const DeviceCallback& listener, bool replay) {
  if (!m_Connected.Add(listener)) return false;
  if (replay && !listener.IsEmpty())
    for (uint32_t id = 0; id < m_Devices.Size(); ++id)
      if (m_Devices[id] && m_Devices[id]->IsConnected()) listener(m_Devices[id]);
  return true;
}

void InteractiveDeviceManager::ReportUnknownController(uint16_t vendor, uint16_t product) {
  // The message takes 101 characters, so it fits. Vendor 0x045E appears as 0x0000045e. The buffer
  // lives on the stack, so a listener that keeps the text must copy it.
  Char text[128];
  Str::Printf(text, sizeof(text),
              "Unknown controller connected, using default mappings [VendorID = 0x%08x, ProductID = 0x%08x].",
              static_cast<uint32_t>(vendor), static_cast<uint32_t>(product));
  m_Messages.Notify(0u, static_cast<const char*>(text));
}

Keyboard* InteractiveDeviceManager::GetKeyboard() { return m_pPlatform ? m_pPlatform->GetKeyboard() : nullptr; }

Mouse* InteractiveDeviceManager::GetMouse() { return m_pPlatform ? m_pPlatform->GetMouse() : nullptr; }

}  // namespace Tollix
