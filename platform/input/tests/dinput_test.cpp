/*
 * Drives the DirectInput layer through its public interface while virtual pads, keys and mouse
 * events from the test support stand in for hardware. The fixture creates one IDirectInput8A per
 * test, and its helpers enumerate devices and open a lone joystick. The tests follow the order the
 * layer demands: create a device, set its data format, acquire it, then read its state. They also
 * check the error codes for steps taken too early, with wrong arguments or after the device is
 * gone.
 */
#include "input/dinput.h"

#include <vector>

#include "support.h"

namespace {

using namespace input;
using namespace input::testing;
using inputtest::LayerTest;

class DirectInputTest : public LayerTest {
 protected:
  void SetUp() override {
    // The base fixture goes first here and last in TearDown, so the DirectInput object lives
    // entirely within its setup.
    LayerTest::SetUp();
    void* out = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr), DI_OK);
    m_di = static_cast<IDirectInput8A*>(out);
  }
  void TearDown() override {
    // Null when creation failed in SetUp, since TearDown still runs after a fatal failure there.
    if (m_di) m_di->Release();
    LayerTest::TearDown();
  }

  std::vector<DIDEVICEINSTANCEA> Enumerate() {
    std::vector<DIDEVICEINSTANCEA> found;
    // The callback is a plain function pointer, so the lambda can capture nothing and gets the
    // vector through the reference argument. It copies each record, so the list stays valid after
    // the enumeration.
    EXPECT_EQ(m_di->EnumDevices(
                  DI8DEVCLASS_GAMECTRL,
                  [](const DIDEVICEINSTANCEA* i, void* ref) {
                    static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*i);
                    return DIENUM_CONTINUE;
                  },
                  &found, DIEDFL_ATTACHEDONLY),
              DI_OK);
    return found;
  }

  // The device of the only enumerated joystick, set up as a joystick.
  IDirectInputDevice8A* OpenOnly() {
    auto found = Enumerate();
    EXPECT_EQ(found.size(), 1u);
    // EXPECT does not stop the test, so this return keeps found[0] from being read on an empty
    // list. Callers must check for null.
    if (found.size() != 1) return nullptr;
    IDirectInputDevice8A* device = nullptr;
    EXPECT_EQ(m_di->CreateDevice(found[0].guidInstance, &device, nullptr), DI_OK);
    EXPECT_EQ(device->SetDataFormat(&c_dfDIJoystick), DI_OK);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    return device;
  }

  IDirectInput8A* m_di = nullptr;
};

TEST_F(DirectInputTest, CreationChecksVersionAndInterface) {
  // Starts as a non-null value, so the null check below proves that the failed call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectInput8Create(nullptr, 0x0700, IID_IDirectInput8A, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  // The mouse's GUID serves as an id that is not an interface the call supports.
  EXPECT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, GUID_SysMouse, &out, nullptr), E_NOINTERFACE);
  IDirectInputDevice8A* device = nullptr;
  EXPECT_EQ(m_di->CreateDevice(GUID{1, 2, 3, {}}, &device, nullptr), DIERR_DEVICENOTREG);
  EXPECT_EQ(device, nullptr);
}

TEST_F(DirectInputTest, EnumeratesJoysticksWithTheirProduct) {
  EXPECT_TRUE(Enumerate().empty());
  Attach(Joystick(0x0925, 0x8866));
  Attach(Controller());  // standard pads are listed too, as on Windows
  auto found = Enumerate();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].dwSize, sizeof(DIDEVICEINSTANCEA));
  // The first GUID field packs the product into the high word and the vendor into the low one:
  // 0x8866 and 0x0925 make 0x88660925.
  EXPECT_EQ(found[0].guidProduct.Data1, 0x88660925u);
  EXPECT_EQ(found[1].guidProduct.Data1, 0x028E045Eu);
  EXPECT_FALSE(found[0].guidInstance == found[1].guidInstance);
}

TEST_F(DirectInputTest, ObjectsRangesAndState) {
  VirtualPad desc = Joystick(0x050D, 0x0802);
  desc.rumble = true;
  const int pad = Attach(desc);
  IDirectInputDevice8A* device = OpenOnly();
  ASSERT_NE(device, nullptr);
  // A keyboard format does not fit a joystick. The format set by OpenOnly stays in use, as the
  // reads below show.
  EXPECT_EQ(device->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);

  // Carries everything the capture-free callback needs, including the device whose ranges it sets
  // during the enumeration.
  struct Seen {
    std::vector<DIDEVICEOBJECTINSTANCEA> objects;
    IDirectInputDevice8A* device;
    HRESULT rangeResult = DI_OK;
  } seen{{}, device};
  ASSERT_EQ(device->EnumObjects(
                [](const DIDEVICEOBJECTINSTANCEA* o, void* ref) {
                  auto* s = static_cast<Seen*>(ref);
                  s->objects.push_back(*o);
                  if (o->dwType & DIDFT_AXIS) {
                    // Addresses the axis by the id just enumerated. These limits are what the axis
                    // values further down are scaled to.
                    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), o->dwType, DIPH_BYID}, -32768, 32768};
                    s->rangeResult = s->device->SetProperty(DIPROP_RANGE, &range.diph);
                  }
                  return DIENUM_CONTINUE;
                },
                &seen, DIDFT_ALL),
            DI_OK);
  EXPECT_EQ(seen.rangeResult, DI_OK);
  // Four axes, one hat and twelve buttons, in that order: indices 0 to 3 are axes, 4 is the hat
  // and the buttons start at 5.
  ASSERT_EQ(seen.objects.size(), 4u + 1u + 12u);
  // The mask keeps the two force feedback bits of the flags, actuator and effect trigger.
  EXPECT_EQ(seen.objects[0].dwFlags & 3, DIDOI_FFACTUATOR);  // rumble acts on the first stick
  EXPECT_EQ(seen.objects[2].dwFlags & 3, 0u);
  // The low byte of dwType holds the kind of object; the bits above it hold the instance number.
  EXPECT_EQ(seen.objects[4].dwType & 0xFF, DIDFT_POV);
  EXPECT_EQ(seen.objects[5].dwType & 0xFF, DIDFT_PSHBUTTON);

  DIPROPDWORD vidpid{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 0};
  ASSERT_EQ(device->GetProperty(DIPROP_VIDPID, &vidpid.diph), DI_OK);
  // Product in the high word, vendor in the low one: 0x0802 and 0x050D.
  EXPECT_EQ(vidpid.dwData, 0x0802050Du);
  // Instance 7 does not exist on a pad with four axes. The same request is repeated later on the
  // acquired device and then fails with DIERR_ACQUIRED, so that check has to come before the
  // lookup of the object.
  DIPROPRANGE bad{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(7), DIPH_BYID}, 0, 1};
  EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_OBJECTNOTFOUND);

  DIJOYSTATE state{};
  EXPECT_EQ(device->Poll(), DIERR_NOTACQUIRED);
  EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
  ASSERT_EQ(device->Acquire(), DI_OK);
  SetPadAxis(pad, 0, 32767);
  SetPadAxis(pad, 1, -32768);
  SetPadAxis(pad, 2, 0);
  SetPadHat(pad, 0, HAT_RIGHT | HAT_UP);
  SetPadButton(pad, 11, true);
  ASSERT_EQ(device->Poll(), DI_OK);
  ASSERT_EQ(device->GetDeviceState(sizeof(state), &state), DI_OK);
  // The raw extremes land on the ends of the range set above, so 32767 becomes 32768 and -32768
  // stays, while a centred axis reads 0.
  EXPECT_EQ(state.lX, 32768);
  EXPECT_EQ(state.lY, -32768);
  EXPECT_EQ(state.lZ, 0);
  EXPECT_EQ(state.lRz, 0);  // no such axis
  // Hats report hundredths of a degree clockwise from up, so up and right together give 45 * 100 =
  // 4500. The second hat does not exist and reads as centred.
  EXPECT_EQ(state.rgdwPOV[0], 4500u);
  EXPECT_EQ(state.rgdwPOV[1], DIPOV_CENTERED);
  EXPECT_EQ(state.rgbButtons[11], 0x80);
  EXPECT_EQ(state.rgbButtons[0], 0);
  // The size has to match the data format in use, and 12 bytes does not.
  EXPECT_EQ(device->GetDeviceState(12, &state), DIERR_INVALIDPARAM);
  // The range is fixed while acquired.
  EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &bad.diph), DIERR_ACQUIRED);

  // Unplugged: lost for good.
  Detach(pad);
  EXPECT_EQ(device->Poll(), DIERR_INPUTLOST);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(device->Acquire(), DIERR_INPUTLOST);
  // Zero means the test held the last reference: neither the callbacks nor the lost input left one
  // behind.
  EXPECT_EQ(device->Release(), 0u);
}

TEST_F(DirectInputTest, KeyboardAndMouse) {
  IDirectInputDevice8A* keyboard = nullptr;
  IDirectInputDevice8A* mouse = nullptr;
  ASSERT_EQ(m_di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(m_di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
  // Exclusive and non-exclusive contradict each other, so the combination is refused.
  EXPECT_EQ(keyboard->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
            DIERR_INVALIDPARAM);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  // Acquiring twice is harmless and returns S_FALSE, which still counts as success.
  EXPECT_EQ(keyboard->Acquire(), S_FALSE);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  EXPECT_TRUE(SUCCEEDED(keyboard->Poll()));

  BYTE keys[256];
  // Keys are pushed by USB usage number and read back by DirectInput scan code: 4 becomes 0x1E, 82
  // becomes 0xC8 (0x48 with the extended bit 0x80) and 225 becomes 0x2A.
  PushKey(4, true);    // a
  PushKey(82, true);   // up arrow, an extended key
  PushKey(225, true);  // left shift
  // Released before the read, so the shift key must read as up: the state shows what is held now,
  // not what was pressed in between.
  PushKey(225, false);
  ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
  EXPECT_EQ(keys[0x1E], 0x80);
  EXPECT_EQ(keys[0xC8], 0x80);
  EXPECT_EQ(keys[0x2A], 0);
  int held = 0;
  // Counting the nonzero bytes also catches a key that lands on an index not checked above.
  for (BYTE k : keys) held += k != 0;
  EXPECT_EQ(held, 2);
  PushKey(4, false);
  PushKey(82, false);
  ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
  EXPECT_EQ(keys[0x1E], 0);

  DIMOUSESTATE2 state{};
  PushMouseMotion(5, -3);
  PushMouseMotion(2, 1);
  PushMouseWheel(-2);
  PushMouseButton(3, true);  // right
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  // Motion adds up between reads: 5 + 2 = 7 and -3 + 1 = -2. Two wheel notches at 120 each give
  // -240.
  EXPECT_EQ(state.lX, 7);
  EXPECT_EQ(state.lY, -2);
  EXPECT_EQ(state.lZ, -240);
  // SDL numbers the right button 3, while DirectInput keeps it at index 1.
  EXPECT_EQ(state.rgbButtons[1], 0x80);
  EXPECT_EQ(state.rgbButtons[0], 0);
  // Motion is reported once; buttons stay until released.
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  EXPECT_EQ(state.lX, 0);
  EXPECT_EQ(state.lZ, 0);
  EXPECT_EQ(state.rgbButtons[1], 0x80);
  PushMouseButton(3, false);
  ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK);
  EXPECT_EQ(state.rgbButtons[1], 0);

  EXPECT_EQ(keyboard->Unacquire(), DI_OK);
  EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
  keyboard->Release();
  mouse->Release();
}

}  // namespace
