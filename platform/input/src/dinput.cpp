// DirectInput 8 over SDL.
#include "input/dinput.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "backend.h"
#include "joystickguid.h"
#include "win32/sysalloc.h"

namespace input {

namespace {

// Presents SDL's keyboard, mouse and joysticks through the DirectInput 8 interfaces.
// DirectInput8Create starts the backend and hands out a DirectInput object, whose EnumDevices
// publishes joystick instance GUIDs that CreateDevice later turns back into an open SDL joystick.
// A device needs SetDataFormat, then Acquire, before Poll or GetDeviceState will work; Device
// holds those shared checks and its subclasses supply the reading. Keyboard and mouse state comes
// from the backend's records under StateLock, while joystick state is asked of SDL at each read.
constexpr GUID kNullGuid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The null GUID pointer leaves the kind of object open, so only the offset and the type flags
// describe an entry.
constexpr DIOBJECTDATAFORMAT Obj(DWORD offset, DWORD type) { return {nullptr, offset, type, 0}; }

// DIJOYSTATE: six axes, two sliders, four hats, 32 buttons.
struct JoystickObjects {
  DIOBJECTDATAFORMAT objects[44];
  // The offsets must follow DIJOYSTATE: axes and sliders at 0 to 28, hats at 32 to 44, buttons at
  // 48 to 79. Being constexpr, the table exists before any run-time initialisation, so the format
  // below can point to it.
  constexpr JoystickObjects() : objects() {
    for (DWORD i = 0; i < 8; ++i) objects[i] = Obj(i * 4, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL);
    for (DWORD i = 0; i < 4; ++i) objects[8 + i] = Obj(32 + i * 4, DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL);
    for (DWORD i = 0; i < 32; ++i) objects[12 + i] = Obj(48 + i, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL);
  }
};
struct KeyboardObjects {
  DIOBJECTDATAFORMAT objects[256];
  constexpr KeyboardObjects() : objects() {
    // Entry, instance number and byte offset are all the same number here, which ties each byte to
    // one key instead of any button.
    for (DWORD i = 0; i < 256; ++i) objects[i] = Obj(i, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i) | DIDFT_OPTIONAL);
  }
};
struct MouseObjects {
  DIOBJECTDATAFORMAT objects[11];
  constexpr MouseObjects() : objects() {
    // X and Y are required and only the wheel, entry 2, is optional. The three axes fill 12 bytes,
    // which is why the buttons start at offset 12.
    for (DWORD i = 0; i < 3; ++i)
      objects[i] = Obj(i * 4, DIDFT_AXIS | DIDFT_ANYINSTANCE | (i == 2 ? DIDFT_OPTIONAL : 0));
    for (DWORD i = 0; i < 8; ++i) objects[3 + i] = Obj(12 + i, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL);
  }
};
constexpr JoystickObjects kJoystickObjects;
constexpr KeyboardObjects kKeyboardObjects;
constexpr MouseObjects kMouseObjects;

// Literals instead of sizeof: the structures hold pointers, so sizeof would vary with the pointer
// width of the build.
constexpr DWORD kDataFormatSize = 24;
constexpr DWORD kObjectFormatSize = 24;
constexpr DWORD DIDF_ABSAXIS = 1;
constexpr DWORD DIDF_RELAXIS = 2;

// Callers cast the header to the larger property structure only after this passes, because dwSize
// is what shows that the caller's block has that size.
HRESULT CheckHeader(const DIPROPHEADER* header, DWORD size) {
  if (header == nullptr || header->dwSize != size || header->dwHeaderSize != sizeof(DIPROPHEADER))
    return DIERR_INVALIDPARAM;
  return DI_OK;
}

// --- devices -----------------------------------------------------------------

class Device : public IDirectInputDevice8A, public win32::detail::SysObject {
 public:
  explicit Device(const DIDATAFORMAT* format) : m_format(format) {}

  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local because the member no longer exists once the object has deleted
    // itself.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    // Only the total size and the object count are compared. The caller's format is not kept;
    // reads use the device's own layout.
    if (format == nullptr || format->dwDataSize != m_format->dwDataSize || format->dwNumObjs != m_format->dwNumObjs)
      return DIERR_INVALIDPARAM;
    if (m_acquired) return DIERR_ACQUIRED;
    m_formatSet = true;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(win32::HWND, DWORD flags) override {
    // Exactly one flag of each pair must be given. DISCL_NONEXCLUSIVE with DISCL_BACKGROUND
    // passes; DISCL_BACKGROUND alone fails, as does a pair with both bits set. The choice is
    // checked but not stored.
    const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    if (exclusive == 0 || exclusive == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || ground == 0 ||
        ground == (DISCL_FOREGROUND | DISCL_BACKGROUND))
      return DIERR_INVALIDPARAM;
    return DI_OK;
  }
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, void*, DWORD) override { return DI_OK; }
  HRESULT SetProperty(DIPROP, const DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }
  HRESULT GetProperty(DIPROP, DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }

  HRESULT Acquire() override {
    if (!m_formatSet) return DIERR_INVALIDPARAM;
    // Tested before the acquired flag, so an unplugged device reports the loss even if it still
    // counts as acquired.
    if (IsLost()) return DIERR_INPUTLOST;
    // A repeated Acquire returns before OnAcquire, so it does not throw away mouse motion gathered
    // since the first one.
    if (m_acquired) return S_FALSE;
    m_acquired = true;
    OnAcquire();
    return DI_OK;
  }
  HRESULT Unacquire() override {
    if (!m_acquired) return DI_NOEFFECT;
    m_acquired = false;
    return DI_OK;
  }
  HRESULT Poll() override {
    if (!m_acquired) return DIERR_NOTACQUIRED;
    if (IsLost()) {
      // Dropping the acquisition means the loss is reported once; later calls get
      // DIERR_NOTACQUIRED until Acquire succeeds again.
      m_acquired = false;
      return DIERR_INPUTLOST;
    }
    return Refresh();
  }
  HRESULT GetDeviceState(DWORD size, void* data) override {
    // Read writes the whole state structure without a size of its own, so this exact match is what
    // keeps it inside the caller's buffer.
    if (data == nullptr || size != m_format->dwDataSize) return DIERR_INVALIDPARAM;
    if (!m_acquired) return DIERR_NOTACQUIRED;
    if (IsLost()) {
      m_acquired = false;
      return DIERR_INPUTLOST;
    }
    Read(data);
    return DI_OK;
  }

 protected:
  // Protected, so that outside code ends a device through Release and not with delete.
  ~Device() override = default;
  virtual bool IsLost() { return false; }
  // The work of Poll on an acquired device; keyboard and mouse need none.
  virtual HRESULT Refresh() { return DI_NOEFFECT; }
  virtual void OnAcquire() {}
  virtual void Read(void* data) = 0;

  // Visible to subclasses because the joystick clears it when a poll finds the device gone, and
  // refuses range changes while it is set.
  bool m_acquired = false;

 private:
  // Starts at one: the reference that CreateDevice hands to its caller.
  std::atomic<ULONG> m_refs{1};
  // Not owned; it points to one of the constant formats defined at the end of the file.
  const DIDATAFORMAT* m_format;
  bool m_formatSet = false;
};

class KeyboardDevice final : public Device {
 public:
  KeyboardDevice() : Device(&c_dfDIKeyboard) {}

 private:
  void Read(void* data) override {
    std::lock_guard<std::mutex> lock(detail::StateLock());
    detail::ReadKeysLocked(static_cast<BYTE*>(data));
  }
};

class MouseDevice final : public Device {
 public:
  MouseDevice() : Device(&c_dfDIMouse2) {
    // The backend is given the address of m_motion, so the device must stay registered for no
    // longer than that member lives; the destructor removes it under the same lock.
    std::lock_guard<std::mutex> lock(detail::StateLock());
    detail::AddMouseLocked(&m_motion);
  }

 private:
  ~MouseDevice() override {
    std::lock_guard<std::mutex> lock(detail::StateLock());
    detail::RemoveMouseLocked(&m_motion);
  }
  // Motion before the acquisition is not reported.
  void OnAcquire() override {
    std::lock_guard<std::mutex> lock(detail::StateLock());
    m_motion = detail::MouseMotion();
  }
  void Read(void* data) override {
    DIMOUSESTATE2 state{};
    {
      // Taking the motion and zeroing it happen under one lock, so motion added by the event watch
      // between the two steps cannot be lost, and each movement is reported once. The copy to the
      // caller needs no lock.
      std::lock_guard<std::mutex> lock(detail::StateLock());
      state.lX = m_motion.dx;
      state.lY = m_motion.dy;
      state.lZ = m_motion.dz;
      m_motion = detail::MouseMotion();
      detail::ReadMouseButtonsLocked(state.rgbButtons);
    }
    std::memcpy(data, &state, sizeof(state));
  }

  detail::MouseMotion m_motion;
};

class JoystickDevice final : public Device {
 public:
  // Takes over the open joystick, which the destructor closes. With the starting range of 0 to
  // 65535, Scale merely shifts SDL's value up by 32768.
  explicit JoystickDevice(SDL_Joystick* joystick) : Device(&c_dfDIJoystick), m_joystick(joystick) {
    for (Range& r : m_ranges) r = Range{0, 65535};
  }

  // Reports axes, then hats, then buttons, with the same offsets that Read fills in DIJOYSTATE. A
  // callback that stops the enumeration still leads to DI_OK.
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, DWORD flags) override {
    if (callback == nullptr) return DIERR_INVALIDPARAM;
    const bool rumble = SDL_JoystickHasRumble(m_joystick) == SDL_TRUE;
    static const char* const kAxisNames[8] = {"X Axis",     "Y Axis",     "Z Axis", "X Rotation",
                                              "Y Rotation", "Z Rotation", "Slider", "Slider"};
    for (int i = 0; i < AxisCount(); ++i) {
      const bool actuator = rumble && i < 2;  // the motors act along the first stick
      const DWORD type = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i)) | (actuator ? DIDFT_FFACTUATOR : 0);
      if (!Wanted(type, flags)) continue;
      if (Call(callback, ref, static_cast<DWORD>(i) * 4, type, actuator ? DIDOI_FFACTUATOR : 0, kAxisNames[i]) ==
          DIENUM_STOP)
        return DI_OK;
    }
    for (int i = 0; i < HatCount(); ++i) {
      const DWORD type = DIDFT_POV | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i));
      if (Wanted(type, flags) &&
          Call(callback, ref, 32 + static_cast<DWORD>(i) * 4, type, 0, "Hat Switch") == DIENUM_STOP)
        return DI_OK;
    }
    for (int i = 0; i < ButtonCount(); ++i) {
      const DWORD type = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(static_cast<DWORD>(i));
      char name[32];
      std::snprintf(name, sizeof(name), "Button %d", i);
      if (Wanted(type, flags) && Call(callback, ref, 48 + static_cast<DWORD>(i), type, 0, name) == DIENUM_STOP)
        return DI_OK;
    }
    return DI_OK;
  }

  HRESULT SetProperty(DIPROP property, const DIPROPHEADER* header) override {
    if (property != DIPROP_RANGE) return DIERR_UNSUPPORTED;
    if (FAILED(CheckHeader(header, sizeof(DIPROPRANGE)))) return DIERR_INVALIDPARAM;
    const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
    if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
    // Ranges cannot change while the device is acquired, so readings keep one scale for the length
    // of an acquisition.
    if (m_acquired) return DIERR_ACQUIRED;
    if (header->dwHow == DIPH_DEVICE) {
      if (header->dwObj != 0) return DIERR_INVALIDPARAM;
      // Sets all eight slots, including those beyond the axes this device has.
      for (Range& r : m_ranges) r = Range{range->lMin, range->lMax};
      return DI_OK;
    }
    const int axis = FindAxis(header);
    if (axis < 0) return DIERR_OBJECTNOTFOUND;
    // The index is in bounds because FindAxis accepts only values below AxisCount, which is at
    // most 8.
    m_ranges[axis] = Range{range->lMin, range->lMax};
    return DI_OK;
  }

  HRESULT GetProperty(DIPROP property, DIPROPHEADER* header) override {
    if (property == DIPROP_VIDPID) {
      if (FAILED(CheckHeader(header, sizeof(DIPROPDWORD))) || header->dwHow != DIPH_DEVICE || header->dwObj != 0)
        return DIERR_INVALIDPARAM;
      const DWORD vendor = SDL_JoystickGetVendor(m_joystick);
      const DWORD product = SDL_JoystickGetProduct(m_joystick);
      // Product in the high word and vendor in the low one, as in ProductGuid: vendor 0x045E with
      // product 0x028E gives 0x028E045E.
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = (product << 16) | vendor;
      return DI_OK;
    }
    if (property == DIPROP_RANGE) {
      if (FAILED(CheckHeader(header, sizeof(DIPROPRANGE)))) return DIERR_INVALIDPARAM;
      // Ranges may differ by axis, so a query for the whole device finds no axis and fails,
      // although SetProperty accepts that form.
      const int axis = FindAxis(header);
      if (axis < 0) return DIERR_OBJECTNOTFOUND;
      auto* range = reinterpret_cast<DIPROPRANGE*>(header);
      range->lMin = m_ranges[axis].min;
      range->lMax = m_ranges[axis].max;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

 private:
  struct Range {
    LONG min;
    LONG max;
  };

  ~JoystickDevice() override { SDL_JoystickClose(m_joystick); }

  // The three counts are capped at what DIJOYSTATE can hold. SDL's negative error result passes
  // through the cap and simply makes the loops run zero times.
  int AxisCount() const { return std::min(SDL_JoystickNumAxes(m_joystick), 8); }
  int HatCount() const { return std::min(SDL_JoystickNumHats(m_joystick), 4); }
  int ButtonCount() const { return std::min(SDL_JoystickNumButtons(m_joystick), 32); }

  static bool Wanted(DWORD type, DWORD flags) {
    // Only the low byte is compared, and zero there means every kind. A request for DIDFT_AXIS
    // matches DIDFT_ABSAXIS, since the two share a bit.
    const DWORD kinds = flags & 0xFF;
    return kinds == 0 || (type & kinds) != 0;
  }

  static BOOL Call(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, DWORD offset, DWORD type, DWORD objectFlags,
                   const char* name) {
    DIDEVICEOBJECTINSTANCEA object{};
    object.dwSize = sizeof(object);
    object.dwOfs = offset;
    object.dwType = type;
    object.dwFlags = objectFlags;
    // The name is copied into the object, which itself lives only until the callback returns.
    std::snprintf(object.tszName, sizeof(object.tszName), "%s", name);
    return callback(&object, ref);
  }

  // The axis a property header names, or -1.
  int FindAxis(const DIPROPHEADER* header) const {
    // Stays -1 for addressing modes other than by id or by offset, so those are refused by the
    // range test at the end.
    int axis = -1;
    if (header->dwHow == DIPH_BYID) {
      if ((header->dwObj & DIDFT_AXIS) == 0) return -1;
      axis = static_cast<int>(DIDFT_GETINSTANCE(header->dwObj));
    } else if (header->dwHow == DIPH_BYOFFSET) {
      // Axes are four bytes apart from offset 0: offset 8 is axis 2, offset 6 is refused, and hat
      // offsets from 32 up give 8 or more, which the final test rejects.
      if (header->dwObj % 4 != 0) return -1;
      axis = static_cast<int>(header->dwObj / 4);
    }
    return axis >= 0 && axis < AxisCount() ? axis : -1;
  }

  bool IsLost() override { return SDL_JoystickGetAttached(m_joystick) != SDL_TRUE; }

  HRESULT Refresh() override {
    // The update is what lets SDL notice an unplugged device, so the loss test is repeated after
    // it even though Poll has just made one.
    SDL_JoystickUpdate();
    if (IsLost()) {
      m_acquired = false;
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }

  LONG Scale(int axis, Sint16 value) const {
    const Range& r = m_ranges[axis];
    // Needs 64 bits, as the product with up to 65535 can exceed 32. For a range of -1000 to 1000,
    // the value -32768 gives -1000, 0 gives 0 (32768 * 2000 / 65535 rounds down to 1000) and 32767
    // gives 1000.
    const int64_t span = static_cast<int64_t>(r.max) - r.min;
    return static_cast<LONG>(r.min + (static_cast<int64_t>(value) + 32768) * span / 65535);
  }

  // Angles are hundredths of a degree clockwise from up. The centred hat and impossible pairs such
  // as up with down fall to the default.
  static DWORD Pov(Uint8 hat) {
    switch (hat) {
      case SDL_HAT_UP:
        return 0;
      case SDL_HAT_RIGHTUP:
        return 4500;
      case SDL_HAT_RIGHT:
        return 9000;
      case SDL_HAT_RIGHTDOWN:
        return 13500;
      case SDL_HAT_DOWN:
        return 18000;
      case SDL_HAT_LEFTDOWN:
        return 22500;
      case SDL_HAT_LEFT:
        return 27000;
      case SDL_HAT_LEFTUP:
        return 31500;
      default:
        return DIPOV_CENTERED;
    }
  }

  void Read(void* data) override {
    DIJOYSTATE state{};
    LONG axes[8] = {};  // lX to the second slider, in state order
    for (int i = 0; i < AxisCount(); ++i) axes[i] = Scale(i, SDL_JoystickGetAxis(m_joystick, i));
    // Guards the copy below: the eight LONGs must end exactly where the hats begin.
    static_assert(offsetof(DIJOYSTATE, rgdwPOV) == sizeof(axes));
    std::memcpy(&state, axes, sizeof(axes));
    // Missing hats are set to centred explicitly, because the zero left by initialisation would
    // mean a hat held up.
    for (int i = 0; i < 4; ++i)
      state.rgdwPOV[i] = i < HatCount() ? Pov(SDL_JoystickGetHat(m_joystick, i)) : DIPOV_CENTERED;
    for (int i = 0; i < ButtonCount(); ++i) state.rgbButtons[i] = SDL_JoystickGetButton(m_joystick, i) ? 0x80 : 0;
    std::memcpy(data, &state, sizeof(state));
  }

  SDL_Joystick* m_joystick;
  Range m_ranges[8];
};

// --- the DirectInput object --------------------------------------------------

class DirectInput final : public IDirectInput8A, public win32::detail::SysObject {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD) override {
    if (callback == nullptr) return DIERR_INVALIDPARAM;
    // Other device classes succeed without a callback, so a search for keyboards or mice ends
    // empty; both are still reachable through their fixed GUIDs.
    if (deviceClass != DI8DEVCLASS_ALL && deviceClass != DI8DEVCLASS_GAMECTRL) return DI_OK;
    SDL_JoystickUpdate();  // notices devices plugged in since the last update
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      DIDEVICEINSTANCEA instance{};
      instance.dwSize = sizeof(instance);
      // Built from the instance id, not the index i, because indexes shift as devices come and go.
      instance.guidInstance = detail::JoystickInstanceGuid(SDL_JoystickGetDeviceInstanceID(i));
      instance.guidProduct = detail::ProductGuid(SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
      instance.dwDevType = DI8DEVTYPE_GAMEPAD | DIDEVTYPE_HID;
      const char* name = SDL_JoystickNameForIndex(i);
      std::snprintf(instance.tszInstanceName, sizeof(instance.tszInstanceName), "%s", name ? name : "");
      std::snprintf(instance.tszProductName, sizeof(instance.tszProductName), "%s", name ? name : "");
      instance.guidFFDriver = kNullGuid;
      instance.wUsagePage = 0x01;  // generic desktop
      instance.wUsage = 0x05;      // game pad
      if (callback(&instance, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

  HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** device, IUnknown* outer) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (outer != nullptr) return E_NOINTERFACE;
    if (guid == GUID_SysKeyboard) {
      *device = new KeyboardDevice();
      return DI_OK;
    }
    if (guid == GUID_SysMouse) {
      *device = new MouseDevice();
      return DI_OK;
    }
    // Any GUID that JoystickInstanceGuid could not have produced is refused here, before the
    // device list is searched.
    SDL_JoystickID id = -1;
    if (!detail::InstanceIdFromGuid(guid, &id)) return DIERR_DEVICENOTREG;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
      // SDL opens by index, so the id is looked up in the present list; a joystick unplugged since
      // the enumeration is not found.
      if (SDL_JoystickGetDeviceInstanceID(i) != id) continue;
      // SDL counts opens of the same joystick, so two devices for one pad can each close their
      // own.
      SDL_Joystick* joystick = SDL_JoystickOpen(i);
      if (joystick == nullptr) return DIERR_DEVICENOTREG;
      *device = new JoystickDevice(joystick);
      return DI_OK;
    }
    return DIERR_DEVICENOTREG;
  }

 private:
  ~DirectInput() override = default;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

// The 44 objects are 8 axes and sliders, 4 hats and 32 buttons. Size and count must agree with the
// table and the state structure, as SetDataFormat compares them with the caller's.
const DIDATAFORMAT c_dfDIJoystick{kDataFormatSize,         kObjectFormatSize, DIDF_ABSAXIS, sizeof(DIJOYSTATE), 44,
                                  kJoystickObjects.objects};
const DIDATAFORMAT c_dfDIKeyboard{kDataFormatSize, kObjectFormatSize, 0, 256, 256, kKeyboardObjects.objects};
const DIDATAFORMAT c_dfDIMouse2{kDataFormatSize,      kObjectFormatSize, DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11,
                                kMouseObjects.objects};

const GUID GUID_SysKeyboard{0x7379734B, 0x6B65, 0x7962, {'s', 'y', 's', 'k', 'e', 'y', 'b', 'd'}};
const GUID GUID_SysMouse{0x7379734D, 0x6F75, 0x7365, {'s', 'y', 's', 'm', 'o', 'u', 's', 'e'}};
const GUID IID_IDirectInput8A{0x44493841, 0x0008, 0x0000, {'d', 'i', 'n', 'p', 'u', 't', '8', 'a'}};

HRESULT DirectInput8Create(win32::HINSTANCE, DWORD version, REFIID iid, void** out, IUnknown* outer) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (version != DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
  if (!(iid == IID_IDirectInput8A) || outer != nullptr) return E_NOINTERFACE;
  // Started only after the arguments pass, so a refused call does not bring SDL up.
  if (!detail::StartBackend()) return E_FAIL;
  *out = static_cast<IDirectInput8A*>(new DirectInput());
  return DI_OK;
}

}  // namespace input
