// The engine's input layer: pad slots, keyboard and mouse hooks, their
// lifecycle with the interactive device manager, and the default
// DirectInput mapping.
#include "kernel/input/engineinput.h"

#include <cmath>
#include <new>

#include "kernel/input/timefiltered.h"
#include "kernel/mem/new.h"
#include "kernel/platform/accessors.h"
#include "kernel/platform/mousestate.h"
#include "kernel/services/storage.h"
#include "kernel/time/timer.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/memory/memalloc.h"

namespace {

using Tollix::InteractiveDevice;

// State of one pad number. A null m_pHook marks the slot as free; the other fields outlive the
// hook, so type, event, mask and mapping can still be read or set while no pad is connected.
struct PadSlot {
  Tollix::LockableGamePad* m_pHook;
  int32_t mi32_Type;
  // Holds only the latest event: a connection followed by a disconnection before anyone takes it
  // shows just the disconnection.
  int32_t mi32_LastEvent;
  // Script button bits that may pass; PadButton clears the others before it looks up the button.
  uint32_t mu32_ButtonMask;
  int32_t mi32_Enabled;
  int32_t mi32_StickEnabled[3];
  // Sources are indexed by pad button or axis, and -1 leaves that one out of the scheme. The
  // translators below carry one reference each, held by the slot until ReleaseTranslators.
  int32_t mi32_ButtonSources[Tollix::GamePadState::NbButtons];
  int32_t mi32_HatSource;
  int32_t mi32_AxisSources[4];
  Tollix::ButtonTranslator* m_pButtons[Tollix::GamePadState::NbButtons];
  Tollix::POVTranslator* m_pHat;
  Tollix::StickInput* m_pAxes[4];
};

PadSlot g_Pads[kPadSlots] = {};
bool g_PadsEnabled = false;
Tollix::TimeFilteredKeyboard* g_pKeyboardHook = nullptr;
Tollix::TimeFilteredMouse* g_pMouseHook = nullptr;
KeyboardHandlerRegistry* g_pKeyboardRegistry = nullptr;
const float g_StickDeadZone = 0.0f;  // nothing changes it
uint32_t g_FrameSteps = 0;

// The default mapping: DirectInput button of each pad button (-1 none).
constexpr int32_t kDefaultButtonSources[Tollix::GamePadState::NbButtons] = {
    2, 1, 3, 0, -1, -1, -1, -1, 9, -1, 8, 4, 6, 5, 7, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr int32_t kHatSource = Tollix::ControllerScheme::CODE_POV0;
constexpr int32_t kAxisSources[4] = {Tollix::ControllerScheme::CODE_LX, Tollix::ControllerScheme::CODE_LY,
                                     Tollix::ControllerScheme::CODE_LZ, Tollix::ControllerScheme::CODE_RZ};

// Hooks are 16-byte aligned blocks of the core library's default
// allocator, and go back to it.
template <class T, class Device>
T* NewHook(Device* device) {
  // Allocation and construction are separate steps here, so a failed allocation gives null instead
  // of a constructor call on no memory. Callers have to handle the null.
  void* block = Tollix::MemAlloc(Tollix::MEM_OBJECT_ALLOC, sizeof(T), 16, Tollix::GetDefaultAllocator());
  return block ? new (block) T(device) : nullptr;
}

// Takes the pointer by reference so that the global or slot is cleared with the object; a null
// hook is what marks the place as free for the next device.
template <class T>
void DeleteHook(T*& hook) {
  Tollix::MemDelete(hook);
  hook = nullptr;
}

// The AddRef is the slot's own reference, and Release below gives it back. Null is passed on when
// the allocation fails.
template <class T, class... Args>
T* NewTranslator(Args... args) {
  T* translator = Tollix::MemNew<T>(Tollix::GetDefaultAllocator(), args...);
  if (translator) translator->AddRef();
  return translator;
}

template <class T>
void Release(T*& translator) {
  if (translator) translator->Release();
  translator = nullptr;
}

void ReleaseTranslators(PadSlot& slot) {
  for (auto*& t : slot.m_pButtons) Release(t);
  Release(slot.m_pHat);
  for (auto*& t : slot.m_pAxes) Release(t);
}

// Puts every slot back to its defaults: no pending event, everything enabled, all button bits let
// through. Since it wipes events, it has to run before a new event is stored.
void InitPadTables() {
  g_PadsEnabled = true;
  for (PadSlot& slot : g_Pads) {
    slot.mi32_LastEvent = 0;
    slot.mi32_Enabled = 1;
    for (int32_t& e : slot.mi32_StickEnabled) e = 1;
    slot.mu32_ButtonMask = 0xFFFFFFFFu;
  }
}

// Releases the old translators first, so a second Start does not leak the references of the first.
// Translators are made for every button, even those whose source is -1; ApplyMapping leaves these
// out.
void BuildDefaultMapping() {
  for (PadSlot& slot : g_Pads) {
    ReleaseTranslators(slot);
    for (uint32_t b = 0; b < Tollix::GamePadState::NbButtons; ++b) {
      slot.mi32_ButtonSources[b] = kDefaultButtonSources[b];
      slot.m_pButtons[b] = NewTranslator<Tollix::ButtonTranslator>(b);
    }
    slot.mi32_HatSource = kHatSource;
    // Pad buttons 4 to 7 have no source in the default table; the hat translator is given these
    // four numbers instead.
    slot.m_pHat = NewTranslator<Tollix::POVTranslator>(6u, 7u, 4u, 5u);
    for (uint32_t a = 0; a < 4; ++a) {
      slot.mi32_AxisSources[a] = kAxisSources[a];
      // Splits the axis number into stick and component: axis 3 gives stick 1, component 1. The
      // last argument is true for component 1 of either stick, that is for axes 1 and 3.
      slot.m_pAxes[a] = NewTranslator<Tollix::StickInput>(a / 2, a % 2, a % 2 == 1);
    }
  }
}

// XInput pads read their own layout; every other pad gets the slot's
// DirectInput mapping.
void ApplyMapping(uint32_t n) {
  PadSlot& slot = g_Pads[n];
  // The slot is empty when the hook could not be allocated, and there is then nothing to map.
  if (!slot.m_pHook) return;
  // The kind is asked of the device under the hook, since that is where the XInput class is found.
  InteractiveDevice* beneath = slot.m_pHook->GetHookedDevice();
  if (beneath && beneath->IsKindOf("GamePadXInput")) return;
  Tollix::ControllerSchemeRepository* repository = APP_GetInputDeviceManager()->GetControllerSchemeRepository();
  Tollix::ControllerScheme* scheme = repository ? repository->CreateScheme() : nullptr;
  // Without a repository or a scheme the pad simply keeps the mapping it has.
  if (!scheme) return;
  // The -1 test must come before the cast, which would turn it into source 4294967295. For pad
  // button 0 the default source is 2, so source 2 drives translator 0.
  for (uint32_t b = 0; b < Tollix::GamePadState::NbButtons; ++b)
    if (slot.mi32_ButtonSources[b] != -1) scheme->SetMapping(static_cast<uint32_t>(slot.mi32_ButtonSources[b]), slot.m_pButtons[b]);
  scheme->SetMapping(static_cast<uint32_t>(slot.mi32_HatSource), slot.m_pHat);
  for (uint32_t a = 0; a < 4; ++a)
    if (slot.mi32_AxisSources[a] != -1) scheme->SetMapping(static_cast<uint32_t>(slot.mi32_AxisSources[a]), slot.m_pAxes[a]);
  // The pad keeps its own copy.
  slot.m_pHook->SetControllerScheme(scheme);
  Tollix::ControllerScheme::Destroy(scheme);
}

// Wraps a new device in a hook. Pads take the first free slot, so with slots 0 and 1 in use and 0
// then freed, the next pad becomes pad 0. Keyboard and mouse have one hook each, and further
// devices of these kinds are ignored while it exists.
void OnDeviceConnected(InteractiveDevice* device) {
  if (device->IsKindOf("GamePad")) {
    uint32_t n = 0;
    while (n < kPadSlots && g_Pads[n].m_pHook) ++n;
    // With every slot taken the pad gets no hook and no event.
    if (n == kPadSlots) return;
    PadSlot& slot = g_Pads[n];
    slot.m_pHook = NewHook<Tollix::LockableGamePad>(static_cast<Tollix::GamePad*>(device));
    if (slot.m_pHook) {
      // Dead zone 0 and saturation 1 are set for both sticks, and INP_GetPadStick does its own
      // shaping on the value it reads.
      for (uint32_t s = 0; s < 2; ++s) {
        slot.m_pHook->SetAxisDeadZone(s, Tollix::GamePadVec2{0, 0});
        slot.m_pHook->SetAxisSaturation(s, Tollix::GamePadVec2{1, 1});
      }
    }
    ApplyMapping(n);
    slot.mi32_Type = device->IsKindOf("GamePadXInput") ? kPadTypeXInput : kPadTypeOther;
    // Must precede the event below, which the reset to defaults would erase. When the tables are
    // already set up, a new pad inherits the button mask and enabled flags last set for its slot.
    if (!g_PadsEnabled) InitPadTables();
    slot.mi32_LastEvent = kPadEventConnected;
  } else if (!g_pKeyboardHook && device->IsKindOf("Keyboard")) {
    g_pKeyboardHook = NewHook<Tollix::TimeFilteredKeyboard>(static_cast<Tollix::Keyboard*>(device));
    // Listeners registered earlier learn of the keyboard here; those that missed it are told by
    // Start or WorldSwitch. A null hook is ignored by NotifyKeyboard.
    INP_GetKeyboardHandlerRegistry()->NotifyKeyboard(g_pKeyboardHook);
  } else if (!g_pMouseHook && device->IsKindOf("Mouse")) {
    g_pMouseHook = NewHook<Tollix::TimeFilteredMouse>(static_cast<Tollix::Mouse*>(device));
    // The engine's mouse gets the device that the hook supplies, and is reset only once that
    // device is in place.
    INP_SetMouseDevice(g_pMouseHook ? g_pMouseHook->GetEngineDevice() : nullptr);
    INP_MouseReset();
  }
}

// Undoes OnDeviceConnected. Devices are matched by ID and not by pointer, because the slots and
// globals hold hooks and not the devices themselves.
void OnDeviceDisconnected(InteractiveDevice* device) {
  if (device->IsKindOf("GamePad")) {
    for (PadSlot& slot : g_Pads) {
      if (!slot.m_pHook || slot.m_pHook->GetID() != device->GetID()) continue;
      // The slot keeps this type, and the event set below, until another pad takes it, so scripts
      // can still see that the pad went away.
      slot.mi32_Type = kPadTypeGone;
      DeleteHook(slot.m_pHook);
      slot.mi32_LastEvent = kPadEventDisconnected;
      return;
    }
  } else if (device->IsKindOf("Keyboard")) {
    if (g_pKeyboardHook && g_pKeyboardHook->GetID() == device->GetID()) {
      // The frame handlers go before the keyboard hook does, so none runs for a keyboard that is
      // gone. Listeners stay registered and hear of the next keyboard.
      if (g_pKeyboardRegistry) g_pKeyboardRegistry->Drain();
      DeleteHook(g_pKeyboardHook);
    }
  } else if (device->IsKindOf("Mouse")) {
    if (g_pMouseHook && g_pMouseHook->GetID() == device->GetID()) {
      // The engine's mouse is disabled and its device cleared first, since that device came from
      // the hook deleted next.
      INP_MouseDisable();
      INP_SetMouseDevice(nullptr);
      DeleteHook(g_pMouseHook);
    }
  }
}

void ConnectedListener(InteractiveDevice* device) { OnDeviceConnected(device); }
void DisconnectedListener(InteractiveDevice* device) { OnDeviceDisconnected(device); }

// Built anew at each use from the same function, so Shutdown can name the listener to remove
// without a stored callback.
Tollix::DeviceCallback ConnectedCallback() { return Tollix::DeviceCallback::FromFunction(&ConnectedListener); }
Tollix::DeviceCallback DisconnectedCallback() { return Tollix::DeviceCallback::FromFunction(&DisconnectedListener); }

// Slot gives an in-range slot even when no pad is in it, which the setters use; Hook is null in
// that case too, which the queries rely on.
PadSlot* Slot(uint32_t pad) { return pad < kPadSlots ? &g_Pads[pad] : nullptr; }
Tollix::LockableGamePad* Hook(uint32_t pad) { return pad < kPadSlots ? g_Pads[pad].m_pHook : nullptr; }

// The hook and the pad button of script button bits; null when none.
Tollix::LockableGamePad* PadButton(uint32_t pad, uint32_t bits, uint8_t* button) {
  PadSlot* slot = Slot(pad);
  if (!slot || !slot->m_pHook) return nullptr;
  *button = PadButtonFromMask(pad, bits & slot->mu32_ButtonMask);
  // 255 covers no bit left after masking as well as several: bits 0x3 give no button, but with a
  // mask of 0x1 they become 0x1 and give button 0.
  return *button == 255 ? nullptr : slot->m_pHook;
}

// Turns a key code into the code the keyboard hook expects, 0 meaning no counterpart. Ranges are
// shifted as a block: 65 gives 4 + 65 - 65 = 4 and 90 gives 29. Code 48 needs its own case because
// its value, 39, follows the 38 of code 57 and does not precede the 30 of code 49.
constexpr uint8_t BuildKey(uint32_t code) {
  if (code >= 49 && code <= 57) return static_cast<uint8_t>(30 + code - 49);
  if (code >= 65 && code <= 90) return static_cast<uint8_t>(4 + code - 65);
  if (code >= 97 && code <= 105) return static_cast<uint8_t>(89 + code - 97);
  if (code >= 112 && code <= 123) return static_cast<uint8_t>(58 + code - 112);
  if (code >= 124 && code <= 135) return static_cast<uint8_t>(104 + code - 124);
  switch (code) {
    case 8: return 42;
    case 9: return 43;
    case 12: return 156;
    case 13: return 40;
    case 14: return 88;
    case 15: return 45;
    case 16: return 49;
    case 19: return 72;
    case 20: return 57;
    case 26: return 52;
    case 27: return 41;
    case 28: return 47;
    case 29: return 48;
    case 32: return 44;
    case 33: return 75;
    case 34: return 78;
    case 35: return 77;
    case 36: return 74;
    case 37: return 80;
    case 38: return 82;
    case 39: return 79;
    case 40: return 81;
    case 41: return 119;
    case 42: return 70;
    // Shares its value with code 44, as 58 does with 59, so the table cannot be inverted to a
    // single key code.
    case 43: return 116;
    case 44: return 70;
    case 45: return 73;
    case 46: return 76;
    case 48: return 39;
    case 58: return 51;
    case 59: return 51;
    case 60: return 54;
    case 61: return 46;
    case 62: return 55;
    case 63: return 56;
    case 64: return 53;
    case 91: return 227;
    case 92: return 231;
    case 96: return 98;
    case 106: return 85;
    case 107: return 87;
    case 109: return 86;
    case 110: return 99;
    case 111: return 84;
    case 144: return 83;
    case 145: return 71;
    case 146: return 100;
    case 148: return 137;
    case 151: return 148;
    case 160: return 225;
    case 161: return 229;
    case 162: return 224;
    case 163: return 228;
    case 164: return 226;
    case 165: return 230;
    default: return 0;
  }
}

// Evaluates BuildKey for all 256 codes at compile time, so a key query costs one array read
// instead of the range tests and the switch.
struct KeyTable {
  uint8_t keys[256];
  constexpr KeyTable() : keys() {
    for (uint32_t i = 0; i < 256; ++i) keys[i] = BuildKey(i);
  }
};
constexpr KeyTable kKeyTable;

}  // namespace

// --- keyboard handler registry ------------------------------------------

KeyboardHandlerRegistry::~KeyboardHandlerRegistry() {
  // Each listener node is unlinked before OnRelease is called, so the list no longer contains it
  // during the call. Only the node is deleted; the listener itself remains its owner's.
  Drain();
  while (ListenerNode* node = m_pListeners) {
    m_pListeners = node->m_pNext;
    node->m_pListener->OnRelease();
    mem::Delete(node);
  }
}

// Appends, so handlers run in the order they were added, and one added twice runs twice. The
// object pointer is kept as it is and must stay valid until the registry is drained. A handler
// without an activity query is stored but RunFrame skips it.
bool KeyboardHandlerRegistry::AddHandler(void* object, ActivityQuery isActive, Handler handler) {
  Entry* entry = mem::New<Entry>(Entry{object, isActive, handler, nullptr});
  if (!entry) return false;
  // Walking the links instead of the entries makes the empty list no special case: tail then still
  // points at m_pHandlers.
  Entry** tail = &m_pHandlers;
  while (*tail) tail = &(*tail)->m_pNext;
  *tail = entry;
  return true;
}

// Prepends, so the listener added last is notified first.
bool KeyboardHandlerRegistry::AddListener(Listener* listener) {
  ListenerNode* node = mem::New<ListenerNode>(ListenerNode{listener, m_pListeners});
  if (!node) return false;
  m_pListeners = node;
  return true;
}

// Drops the frame handlers only. The head moves on before the entry is deleted, as the next link
// lies inside it.
void KeyboardHandlerRegistry::Drain() {
  while (Entry* entry = m_pHandlers) {
    m_pHandlers = entry->m_pNext;
    mem::Delete(entry);
  }
}

void KeyboardHandlerRegistry::NotifyKeyboard(Tollix::TimeFilteredKeyboard* keyboard) {
  // Lets callers pass the global hook without checking whether a keyboard is connected.
  if (!keyboard) return;
  for (ListenerNode* node = m_pListeners; node; node = node->m_pNext) node->m_pListener->OnKeyboard(keyboard);
}

// Activity is asked right before each handler, so an earlier handler can switch a later one off
// within the same frame. The next link is read after the call, so a handler must not drain the
// registry.
void KeyboardHandlerRegistry::RunFrame() {
  for (Entry* entry = m_pHandlers; entry; entry = entry->m_pNext)
    if (entry->m_IsActive && entry->m_IsActive(entry->m_pObject)) entry->m_Handler(entry->m_pObject);
}

uint32_t KeyboardHandlerRegistry::GetHandlerCount() const {
  uint32_t count = 0;
  for (Entry* entry = m_pHandlers; entry; entry = entry->m_pNext) ++count;
  return count;
}

// Created at first use, whether by a client that registers or by the input layer. Null when the
// allocation fails.
KeyboardHandlerRegistry* INP_GetKeyboardHandlerRegistry() {
  if (!g_pKeyboardRegistry) g_pKeyboardRegistry = mem::New<KeyboardHandlerRegistry>();
  return g_pKeyboardRegistry;
}

// Clearing the pointer lets a later INP_GetKeyboardHandlerRegistry create a fresh, empty registry.
void INP_DestroyKeyboardHandlerRegistry() {
  mem::Delete(g_pKeyboardRegistry);
  g_pKeyboardRegistry = nullptr;
}

// --- lifecycle -----------------------------------------------------------

namespace EngineInput {

// Mapping tables and translators are built before the connected listener is registered, because
// OnDeviceConnected passes the slot's translators to the pad's scheme.
void Start() {
  KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry();
  if (registry) registry->NotifyKeyboard(g_pKeyboardHook);
  if (!g_PadsEnabled) InitPadTables();
  BuildDefaultMapping();
  INP_MouseReset();
  Tollix::InteractiveDeviceManager* manager = APP_GetInputDeviceManager();
  manager->AddConnectedListener(ConnectedCallback(), true);
  manager->AddDisconnectedListener(DisconnectedCallback());
}

com::InterfacePointer<FrameSourceInterface> g_pFrameSource("EngineInput::FrameSourceInterface");

// The order matters: devices are updated before the keyboard handlers and the mouse step, so both
// work with this frame's state. Text input comes last.
void FrameStep() {
  if (FrameSourceInterface* source = g_pFrameSource.Get()) source->PlayFrame();
  ++g_FrameSteps;
  // Seconds to whole milliseconds, the fraction dropped: 1.2345 becomes 1234.
  const uint32_t now = static_cast<uint32_t>(static_cast<double>(g_FrameTimer.m_LastFrameTime) * 1000.0);
  APP_GetInputDeviceManager()->Update(now);
  if (g_pKeyboardRegistry) g_pKeyboardRegistry->RunFrame();
  INP_MouseFrameStep();
  error::Interface* errors = error::g_pInterface.Get();
  // While the error interface captures input, only the text input is held back; devices, handlers
  // and mouse have already been stepped.
  if (errors && (errors->IsCapturingInput(1) || errors->IsCapturingInput(0))) return;
  if (io::Interface* io = io::g_pInterface.Get()) io->UpdateTextInput();
}

// Tells the listeners of the current keyboard again and resets the mouse; pad hooks and their
// mapping carry over.
void WorldSwitch() {
  if (!g_PadsEnabled) InitPadTables();
  if (KeyboardHandlerRegistry* registry = INP_GetKeyboardHandlerRegistry()) registry->NotifyKeyboard(g_pKeyboardHook);
  INP_MouseReset();
}

void Shutdown() {
  // Makes the next Start set the pad tables back to their defaults.
  g_PadsEnabled = false;
  if (g_pKeyboardRegistry) g_pKeyboardRegistry->Drain();
  DeleteHook(g_pKeyboardHook);
  // The registry's destructor calls OnRelease on the listeners, and the keyboard hook is already
  // deleted by then, so they must not use it there.
  INP_DestroyKeyboardHandlerRegistry();
  INP_MouseDisable();
  INP_SetMouseDevice(nullptr);
  DeleteHook(g_pMouseHook);
  for (PadSlot& slot : g_Pads) {
    DeleteHook(slot.m_pHook);
    ReleaseTranslators(slot);
  }
  // The manager has to outlive this call, as the listeners are still registered with it up to
  // here.
  Tollix::InteractiveDeviceManager* manager = APP_GetInputDeviceManager();
  manager->RemoveConnectedListener(ConnectedCallback());
  manager->RemoveDisconnectedListener(DisconnectedCallback());
}

uint32_t GetFrameStepCount() { return g_FrameSteps; }

}  // namespace EngineInput

// --- queries -------------------------------------------------------------

Tollix::LockableGamePad* INP_GetPadHook(uint32_t pad) { return Hook(pad); }
// Null while no keyboard is connected. The hook is deleted on disconnection, so callers should
// fetch it anew instead of keeping it.
Tollix::TimeFilteredKeyboard* INP_GetKeyboardHook() { return g_pKeyboardHook; }
Tollix::TimeFilteredMouse* INP_GetMouseHook() { return g_pMouseHook; }
bool INP_ArePadsEnabled() { return g_PadsEnabled; }

// Accepts exactly one bit; zero and combinations give 255. Bit 0x100 depends on the pad: button 20
// on an XInput pad, button 8 on others, where the default mapping has a source for 8 but none for
// 20.
uint8_t PadButtonFromMask(uint32_t pad, uint32_t bits) {
  switch (bits) {
    case 0x1: return 0;
    case 0x2: return 1;
    case 0x4: return 2;
    case 0x8: return 3;
    case 0x10: return 11;
    case 0x20: return 13;
    case 0x40: return 12;
    case 0x80: return 14;
    case 0x100: return pad < kPadSlots && g_Pads[pad].mi32_Type == kPadTypeXInput ? 20 : 8;
    case 0x200: return 10;
    case 0x400: return 15;
    case 0x800: return 16;
    case 0x1000: return 6;
    case 0x2000: return 7;
    case 0x4000: return 4;
    case 0x8000: return 5;
    case 0x10000: return 9;
    default: return 255;
  }
}

// Codes from 256 up give 0, the same answer as a code without a counterpart.
uint8_t INP_TranslateKey(uint32_t virtualKey) { return virtualKey < 256 ? kKeyTable.keys[virtualKey] : 0; }

bool INP_IsPadStickValid(uint32_t pad, uint32_t stick) {
  return g_PadsEnabled && pad <= 9 && g_Pads[pad].m_pHook && stick <= 2;
}

mth::Vector3 INP_GetPadStick(uint32_t pad, uint32_t stick) {
  Tollix::LockableGamePad* hook = Hook(pad);
  if (!hook) return {};
  // Stick 2 is no real stick but the values of buttons 14 and 12 as x and y, scaled so that 255
  // gives 1 and 51 gives 0.2.
  if (stick == 2) return {hook->GetButtonValue(14) / 255.0f, hook->GetButtonValue(12) / 255.0f, 0.0f};
  if (stick > 1) return {};
  const Tollix::GamePadVec2 v = hook->GetStick(stick);
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  const float r = g_StickDeadZone;
  // Also catches the centred stick: with a zone of 0, length 0 returns here and is never divided
  // by below.
  if (length <= r) return {};
  // Corners are pulled back to the unit circle: (0.9, 0.9) has length 1.27 and becomes about
  // (0.71, 0.71).
  if (length > 1.0f) return {v.x / length, v.y / length, 0.0f};
  // Stretches the range between dead zone and 1 to start at 0, keeping the direction. With the
  // zone at 0 the scale is 1; a zone of 0.2 would turn length 0.5 into 0.3 / 0.8 = 0.375.
  const float scale = (length - r) / ((1.0f - r) * length);
  return {v.x * scale, v.y * scale, 0.0f};
}

// Gives a zero vector for any pad and stick.
mth::Vector3 INP_GetPadStickSample(uint32_t, uint32_t) { return {}; }

bool INP_IsPadButtonDown(uint32_t pad, uint32_t bits) {
  uint8_t button = 255;
  Tollix::LockableGamePad* hook = PadButton(pad, bits, &button);
  return hook && hook->IsButtonDown(button);
}

bool INP_IsPadButtonJustPressed(uint32_t pad, uint32_t bits) {
  uint8_t button = 255;
  Tollix::LockableGamePad* hook = PadButton(pad, bits, &button);
  return hook && hook->JustPressed(button);
}

bool INP_IsPadButtonJustReleased(uint32_t pad, uint32_t bits) {
  uint8_t button = 255;
  Tollix::LockableGamePad* hook = PadButton(pad, bits, &button);
  return hook && hook->JustReleased(button);
}

mth::Vector3 INP_GetPadAccelerometer(uint32_t pad, uint32_t accelerometer) {
  Tollix::LockableGamePad* hook = Hook(pad);
  if (accelerometer >= 3 || !hook) return {};
  const Tollix::GamePadVec3 v = hook->GetAccelerometer(accelerometer);
  return {v.x, v.y, v.z};
}

// The scale is 1 on all axes for any connected pad, whether or not it has that accelerometer;
// INP_IsPadAccelerometerEnabled tells the latter.
mth::Vector3 INP_GetPadAccelerometerScale(uint32_t pad, uint32_t accelerometer) {
  return accelerometer < 3 && Hook(pad) ? mth::Vector3{1.0f, 1.0f, 1.0f} : mth::Vector3{};
}

bool INP_IsPadAccelerometerEnabled(uint32_t pad, uint32_t accelerometer) {
  Tollix::LockableGamePad* hook = Hook(pad);
  return accelerometer < 3 && hook && hook->GetCapabilities().accelerometers[accelerometer] == 1;
}

void INP_SetPadVibration(uint32_t pad, uint32_t motor, float strength, float seconds) {
  Tollix::LockableGamePad* hook = Hook(pad);
  if (!hook || motor > 1) return;
  // Nothing is clamped, so strength has to lie in 0 to 1: 0.5 gives 32767, the fraction being
  // dropped. A time of 0.25 seconds becomes 250 milliseconds.
  const uint32_t level = static_cast<uint32_t>(strength * 65535.0f);
  const uint32_t milliseconds = static_cast<uint32_t>(seconds * 1000.0f);
  if (motor == 0)
    hook->SetMotor0(level, milliseconds);
  else
    hook->SetMotor1(level, milliseconds);
}

// Works on an empty slot too, and the mask then applies to the pad that connects there.
void INP_SetPadButtonMask(uint32_t pad, uint32_t mask) {
  if (PadSlot* slot = Slot(pad)) slot->mu32_ButtonMask = mask;
}

// Only stores the flag. The button and stick queries do not look at it, so a caller that wants to
// honour it asks INP_IsPadEnabled.
void INP_SetPadEnabled(uint32_t pad, int32_t enabled) {
  if (PadSlot* slot = Slot(pad)) slot->mi32_Enabled = enabled;
}

bool INP_IsPadEnabled(uint32_t pad) { return Hook(pad) && g_Pads[pad].mi32_Enabled != 0; }

void INP_SetPadStickEnabled(uint32_t pad, uint32_t stick, int32_t enabled) {
  if (PadSlot* slot = Slot(pad); slot && stick < 3) slot->mi32_StickEnabled[stick] = enabled;
}

bool INP_IsPadStickEnabled(uint32_t pad, uint32_t stick) {
  return Hook(pad) && stick < 2 && g_Pads[pad].mi32_StickEnabled[stick] != 0;
}

int32_t INP_GetPadType(uint32_t pad) { return pad < kPadSlots ? g_Pads[pad].mi32_Type : 0; }

int32_t INP_PeekPadEvent(uint32_t pad) { return pad < kPadSlots ? g_Pads[pad].mi32_LastEvent : 0; }

// Reads and clears, so each event is delivered once; INP_PeekPadEvent leaves it in place for the
// next reader.
int32_t INP_TakePadEvent(uint32_t pad) {
  if (pad >= kPadSlots) return 0;
  const int32_t event = g_Pads[pad].mi32_LastEvent;
  g_Pads[pad].mi32_LastEvent = 0;
  return event;
}

// A code without a counterpart reaches the hook as key 0.
bool Keyboard_KeyDown(uint32_t virtualKey) {
  return g_pKeyboardHook && g_pKeyboardHook->IsKeyDown(INP_TranslateKey(virtualKey));
}

bool Keyboard_KeyJustPressed(uint32_t virtualKey) {
  return g_pKeyboardHook && g_pKeyboardHook->JustPressed(INP_TranslateKey(virtualKey));
}

bool Keyboard_KeyJustReleased(uint32_t virtualKey) {
  return g_pKeyboardHook && g_pKeyboardHook->JustReleased(INP_TranslateKey(virtualKey));
}

// This and the joystick calls below pass straight to the io interface, looked up at each call.
// Without one they return false and leave the outputs unwritten.
bool INP_GetJoystickInt(int32_t pad, int32_t parameter, int32_t* value) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->GetJoystickInt(pad, parameter, value);
}
bool INP_GetJoystickFloat(int32_t pad, int32_t parameter, float* value) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->GetJoystickFloat(pad, parameter, value);
}
bool INP_GetJoystickFloat2(int32_t pad, int32_t parameter, float* x, float* y) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->GetJoystickFloat2(pad, parameter, x, y);
}
bool INP_GetJoystickFloat3(int32_t pad, int32_t parameter, float* x, float* y, float* z) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->GetJoystickFloat3(pad, parameter, x, y, z);
}
bool INP_SetJoystickInt(int32_t pad, int32_t parameter, int32_t value) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->SetJoystickInt(pad, parameter, value);
}
bool INP_SetJoystickFloat(int32_t pad, int32_t parameter, float value) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->SetJoystickFloat(pad, parameter, value);
}
bool INP_SetJoystickFloat2(int32_t pad, int32_t parameter, float x, float y) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->SetJoystickFloat2(pad, parameter, x, y);
}
bool INP_SetJoystickFloat3(int32_t pad, int32_t parameter, float x, float y, float z) {
  io::Interface* io = io::g_pInterface.Get();
  return io && io->SetJoystickFloat3(pad, parameter, x, y, z);
}
// With no io interface the angles are dropped, and the caller is not told.
void INP_SetGyroAngles(int32_t pad, float x, float y, float z) {
  if (io::Interface* io = io::g_pInterface.Get()) io->SetGyroAngles(pad, x, y, z);
}
void INP_SetGyroBase(int32_t pad) {
  if (io::Interface* io = io::g_pInterface.Get()) io->SetGyroBase(pad);
}
