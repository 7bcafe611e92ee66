/*
 * Stacks hooks on top of an input device: each hook forwards calls to what lies beneath it, and
 * the device manager is handed the topmost one. Hooks over the same device form a doubly linked
 * chain whose lowest member points at the device itself. Attach and Detach keep the links, the
 * forward pointers and the manager's entry in step, and destroying a hook detaches it.
 */
#include "kernel/input/devicehooks.h"

#include "kernel/platform/accessors.h"

namespace Tollix {

namespace {

void SetActive(InteractiveDevice* object) {
  if (object) APP_GetInputDeviceManager()->SetDevice(object);
}

}  // namespace

InteractiveDeviceHookBase::InteractiveDeviceHookBase(InteractiveDevice* device, void* interfacePart)
    : m_pForwardDevice(device), m_pForwardInterface(interfacePart) {}

InteractiveDeviceHookBase::InteractiveDeviceHookBase(InteractiveDeviceHookBase* hook)
    : m_pForwardDevice(hook), m_pForwardInterface(hook ? hook->GetInterfacePart() : nullptr) {}

InteractiveDeviceHookBase::~InteractiveDeviceHookBase() { Detach(); }

// With an unregistered ID the manager's entry is left alone. The ID is read through the forward
// device, so that pointer must be set before this call.
void InteractiveDeviceHookBase::TakeTableEntry(InteractiveDevice* object) {
  if (GetID() != UNREGISTERED_DEVICE) SetActive(object);
}

bool InteractiveDeviceHookBase::IsKindOf(const char* name) const {
  return IsTypeName(name, "InteractiveDeviceHookBase") || InteractiveDeviceHook::IsKindOf(name);
}

uint8_t InteractiveDeviceHookBase::GetID() const {
  return m_pForwardDevice ? m_pForwardDevice->GetID() : UNREGISTERED_DEVICE;
}
bool InteractiveDeviceHookBase::IsConnected() const { return m_pForwardDevice && m_pForwardDevice->IsConnected(); }
void InteractiveDeviceHookBase::ResetState() {
  if (m_pForwardDevice) m_pForwardDevice->ResetState();
}
const void* InteractiveDeviceHookBase::GetPlatformData() const {
  return m_pForwardDevice ? m_pForwardDevice->GetPlatformData() : nullptr;
}
// Answers false without asking the device beneath and leaves both outputs unwritten.
bool InteractiveDeviceHookBase::GetVendorProductID(uint16_t*, uint16_t*) const { return false; }
InteractiveDevice* InteractiveDeviceHookBase::GetSubDevice(uint32_t flags) {
  return m_pForwardDevice ? m_pForwardDevice->GetSubDevice(flags) : nullptr;
}
void InteractiveDeviceHookBase::Update(uint32_t milliseconds) {
  if (m_pForwardDevice) m_pForwardDevice->Update(milliseconds);
}
uint32_t InteractiveDeviceHookBase::Poll(uint32_t milliseconds) {
  return m_pForwardDevice ? m_pForwardDevice->Poll(milliseconds) : 0;
}
void InteractiveDeviceHookBase::SetID(uint8_t id) {
  if (m_pForwardDevice) m_pForwardDevice->SetID(id);
}

// Inserts this hook directly above the given one. With B already above A, attaching C to A gives
// A, C, B: B now forwards to C and stays the manager's entry. Only a hook with nothing above it
// takes the entry.
void InteractiveDeviceHookBase::Attach(InteractiveDeviceHookBase* hook) {
  if (m_pBelow || m_pAbove) Detach();
  m_pBelow = hook;
  m_pAbove = hook ? hook->m_pAbove : nullptr;
  if (hook) hook->m_pAbove = this;
  m_pForwardDevice = hook;
  m_pForwardInterface = hook ? hook->GetInterfacePart() : nullptr;
  if (m_pAbove) {
    m_pAbove->m_pBelow = this;
    m_pAbove->m_pForwardDevice = this;
    m_pAbove->m_pForwardInterface = GetInterfacePart();
  } else {
    TakeTableEntry(this);
  }
}

// Closes the gap between the neighbours. The lowest hook has none below, so the hook above it, or
// else the manager, gets the device it forwarded to. This hook's own forward pointers stay set,
// which TakeTableEntry needs for the ID.
void InteractiveDeviceHookBase::Detach() {
  if (m_pBelow) m_pBelow->m_pAbove = m_pAbove;
  if (m_pAbove) {
    m_pAbove->m_pBelow = m_pBelow;
    m_pAbove->m_pForwardDevice = m_pBelow ? static_cast<InteractiveDevice*>(m_pBelow) : m_pForwardDevice;
    m_pAbove->m_pForwardInterface = m_pBelow ? m_pBelow->GetInterfacePart() : m_pForwardInterface;
  } else {
    TakeTableEntry(m_pBelow ? static_cast<InteractiveDevice*>(m_pBelow) : m_pForwardDevice);
  }
  m_pBelow = nullptr;
  m_pAbove = nullptr;
}

// The cast comes before the pointer turns into void*, as the interface part may lie at another
// address than the pad.
GamePadHook::GamePadHook(GamePad* pad)
    : InteractiveDeviceHookBase(pad, static_cast<GamePadInterface*>(pad)) {
  TakeTableEntry(this);
}

GamePadHook::GamePadHook(GamePadHook* hook) : InteractiveDeviceHookBase(hook) { Attach(hook); }

bool GamePadHook::IsKindOf(const char* name) const {
  return IsTypeName(name, "GamePadHook") || InteractiveDeviceHookBase::IsKindOf(name);
}

KeyboardHook::KeyboardHook(Keyboard* keyboard)
    : InteractiveDeviceHookBase(keyboard, static_cast<KeyboardInterface*>(keyboard)) {
  TakeTableEntry(this);
}

KeyboardHook::KeyboardHook(KeyboardHook* hook) : InteractiveDeviceHookBase(hook) { Attach(hook); }

bool KeyboardHook::IsKindOf(const char* name) const {
  return IsTypeName(name, "KeyboardHook") || InteractiveDeviceHookBase::IsKindOf(name);
}

MouseHook::MouseHook(Mouse* mouse) : InteractiveDeviceHookBase(mouse, static_cast<MouseInterface*>(mouse)) {
  TakeTableEntry(this);
}

MouseHook::MouseHook(MouseHook* hook) : InteractiveDeviceHookBase(hook) { Attach(hook); }

bool MouseHook::IsKindOf(const char* name) const {
  return IsTypeName(name, "MouseHook") || InteractiveDeviceHookBase::IsKindOf(name);
}

}  // namespace Tollix
