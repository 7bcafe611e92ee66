// XInput and DirectInput pads found by the manager's platform part, on
// virtual controllers.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/dinput.h"
#include "input_support.h"
#include "tollix/input/controllerscheme.h"

namespace {

using namespace Tollix;
using namespace input::testing;
using input_test::InputTest;

// Keeps device pointers rather than text, so that a test can count the events of one pad and
// ignore those of the keyboard, the mouse or another pad.
struct DeviceLog {
  std::vector<InteractiveDevice*> connected, disconnected, registered;
  std::vector<std::string> messages;
  void OnConnected(InteractiveDevice* d) { connected.push_back(d); }
  void OnDisconnected(InteractiveDevice* d) { disconnected.push_back(d); }
  void OnRegistered(InteractiveDevice* d) { registered.push_back(d); }
  void OnMessage(uint32_t code, const char* text) { messages.push_back(std::to_string(code) + ":" + text); }
};

class PadsTest : public InputTest {
 protected:
  // The listeners are added without a replay and before any update, so whatever connects in the
  // first frame is logged as well. Tests therefore count per device instead of checking the length
  // of a list.
  void SetUp() override {
    InputTest::SetUp();
    Manager().AddConnectedListener(DeviceCallback::FromMethod<DeviceLog, &DeviceLog::OnConnected>(&m_Log), false);
    Manager().AddDisconnectedListener(DeviceCallback::FromMethod<DeviceLog, &DeviceLog::OnDisconnected>(&m_Log));
    Manager().AddRegisteredListener(DeviceCallback::FromMethod<DeviceLog, &DeviceLog::OnRegistered>(&m_Log), false);
    Manager().AddMessageListener(
        InteractiveDeviceManager::MessageCallback::FromMethod<DeviceLog, &DeviceLog::OnMessage>(&m_Log));
  }
  // One frame; the time stamp grows by 16 ms each.
  void Frame() { Manager().Update(m_Time += 16); }
  size_t Count(const std::vector<InteractiveDevice*>& list, InteractiveDevice* d) {
    return static_cast<size_t>(std::count(list.begin(), list.end(), d));
  }

  DeviceLog m_Log;
  uint32_t m_Time = 1000;
};

TEST_F(PadsTest, XInputPadButtonsTriggersAndSticks) {
  VirtualPad desc = Controller();
  desc.rumble = true;
  const int handle = Attach(desc);
  Frame();
  GamePadXInput* pad = Platform().GetXInputPad(0);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(Platform().GetDirectInputPadCount(), 0u);  // WMI marks it as XInput's
  EXPECT_EQ(pad->GetID(), 2);                          // after the keyboard and the mouse
  EXPECT_EQ(pad->GetPort(), 0);
  EXPECT_TRUE(pad->IsConnected());
  EXPECT_EQ(Count(m_Log.connected, pad), 1u);
  EXPECT_TRUE(pad->IsKindOf("GamePadXInput"));
  // The capability entries hold bits, so this looks at the lowest one alone, while entry 12 must
  // have both of its two lowest bits set.
  EXPECT_FALSE(pad->GetCapabilities().buttons[9] & 1);
  EXPECT_EQ(pad->GetCapabilities().buttons[12], 3);
  EXPECT_TRUE(pad->GetCapabilities().HasVibration());

  SetPadButton(handle, PAD_BACK, true);
  SetPadButton(handle, PAD_DPAD_LEFT, true);
  // The values lie on both sides of the press threshold. 29 is still passed on as the value of
  // button 12 but does not count as down; 30 does.
  SetPadTrigger(handle, PAD_LEFT_TRIGGER, 29);
  SetPadTrigger(handle, PAD_RIGHT_TRIGGER, 30);
  // The dead zone limit is tested the same way: 7849 passes and is scaled to 7849 / 32768, about
  // 0.24, while 7848 on the other axis becomes exactly 0. The full deflection -32768 gives -1.0.
  SetPadAxis(handle, PAD_LEFT_X, 7849);
  SetPadAxis(handle, PAD_LEFT_Y, 7848);  // SDL's down: XInput -7848
  SetPadAxis(handle, PAD_RIGHT_X, -32768);
  Frame();
  EXPECT_EQ(pad->GetButtonValue(8), 255);
  EXPECT_EQ(pad->GetButtonValue(20), 255);  // back fills both
  EXPECT_EQ(pad->GetButtonValue(5), 255);
  EXPECT_EQ(pad->GetButtonValue(12), 29);
  EXPECT_FALSE(pad->IsButtonDown(12));
  EXPECT_TRUE(pad->IsButtonDown(14));
  EXPECT_FLOAT_EQ(pad->GetStick(0).x, 7849.0f / 32768.0f);  // not below the dead zone
  EXPECT_EQ(pad->GetStick(0).y, 0.0f);                      // 7848 is
  EXPECT_FLOAT_EQ(pad->GetStick(1).x, -1.0f);

  // Without a new packet the pad keeps its state, whatever the settings do.
  pad->SetAxisDeadZone(0, GamePadVec2{0.5f, 0.5f});
  // With a dead zone of 0.5 the stick value of about 0.24 would turn to 0 if this frame worked it
  // out again. That it stays shows that an unchanged packet is skipped.
  Frame();
  EXPECT_FLOAT_EQ(pad->GetStick(0).x, 7849.0f / 32768.0f);

  pad->SetMotor1(5000, 0);
  uint16_t low = 0, high = 0;
  ASSERT_TRUE(GetPadRumble(handle, &low, &high));
  EXPECT_EQ(high, 5000);
  // Switching vibration off has to stop a motor that is already running, not just refuse later
  // requests.
  pad->EnableVibration(false);
  ASSERT_TRUE(GetPadRumble(handle, &low, &high));
  EXPECT_EQ(high, 0);
}

TEST_F(PadsTest, XInputPadsComeAndGo) {
  int first = Attach(Controller());
  Attach(Controller(0x045E, 0x0719));
  // The totals passed to these waits count from the start of the thread, not from the previous
  // wait: two pads attached make 2, the detach 3 and the new attach 4.
  ASSERT_TRUE(WaitForDeviceChanges(2));
  Frame();  // both before the first update
  GamePadXInput* pad0 = Platform().GetXInputPad(0);
  GamePadXInput* pad1 = Platform().GetXInputPad(1);
  ASSERT_NE(pad0, nullptr);
  ASSERT_NE(pad1, nullptr);
  // Both pads are found in one update, and the one on the lower port is registered first.
  EXPECT_LT(pad0->GetID(), pad1->GetID());
  const uint8_t id = pad0->GetID();

  Detach(first);
  ASSERT_TRUE(WaitForDeviceChanges(3));
  // The notice must have been handled before this frame, since the flag it raises is taken by the
  // update.
  Frame();
  EXPECT_EQ(Count(m_Log.disconnected, pad0), 1u);
  EXPECT_FALSE(pad0->IsConnected());
  Frame();
  EXPECT_EQ(Count(m_Log.disconnected, pad0), 1u);  // 0x08 once, then nothing

  first = Attach(Controller());
  ASSERT_TRUE(WaitForDeviceChanges(4));
  Frame();
  EXPECT_EQ(Platform().GetXInputPad(0), pad0);  // the same object and ID
  EXPECT_EQ(pad0->GetID(), id);
  EXPECT_TRUE(pad0->IsConnected());
  EXPECT_EQ(Count(m_Log.connected, pad0), 2u);
  // Keyboard, mouse and two pads: the pad that came back reuses its entry and does not add a
  // fifth.
  EXPECT_EQ(Manager().GetDeviceCount(), 4u);
  EXPECT_FALSE(Platform().GetDeviceChangeFlag());  // the update took it
  EXPECT_EQ(Platform().GetThread().GetDeviceChangeCount(), 4u);  // one notice per plug
}

TEST_F(PadsTest, XInputPadPluggedInLater) {
  Frame();
  EXPECT_EQ(Platform().GetXInputPad(0), nullptr);
  EXPECT_FALSE(Platform().GetDeviceChangeFlag());
  Attach(Controller());
  ASSERT_TRUE(WaitForDeviceChanges(1));
  // The notice only raises the flag. No pad object exists until an update takes the flag and
  // scans.
  EXPECT_TRUE(Platform().GetDeviceChangeFlag());
  Frame();
  EXPECT_FALSE(Platform().GetDeviceChangeFlag());
  ASSERT_NE(Platform().GetXInputPad(0), nullptr);
  EXPECT_EQ(Count(m_Log.registered, Platform().GetXInputPad(0)), 1u);
  // The hidden window reacts to device-node changes only.
  win32::HWND window = Platform().GetThread().GetWindow();
  ASSERT_NE(window, nullptr);
  // The queue is handled in order: once the node-change notice posted after
  // the other one is counted, the other one has been handled too.
  win32::PostMessageA(window, win32::WM_DEVICECHANGE, 0x8000, 0);
  win32::PostMessageA(window, win32::WM_DEVICECHANGE, win32::DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(WaitForDeviceChanges(2));
  // One notice from the attached pad and one from the posted node change; the 0x8000 message is
  // not counted.
  EXPECT_EQ(Platform().GetThread().GetDeviceChangeCount(), 2u);
  EXPECT_TRUE(Platform().GetDeviceChangeFlag());
}

TEST_F(PadsTest, DirectInputPadThroughItsScheme) {
  VirtualPad desc = Joystick(0x045E, 0x028E);  // not a standard pad: DirectInput's
  desc.rumble = true;
  const int handle = Attach(desc);
  Frame();
  ASSERT_EQ(Platform().GetDirectInputPadCount(), 1u);
  GamePadWin* pad = Platform().GetDirectInputPad(0);
  EXPECT_EQ(Platform().GetXInputPad(0), nullptr);
  EXPECT_TRUE(m_Log.messages.empty());         // a known controller
  EXPECT_EQ(Count(m_Log.connected, pad), 1u);  // told by the scan
  uint16_t vendor = 0, product = 0;
  ASSERT_TRUE(pad->GetVendorProductID(&vendor, &product));
  EXPECT_EQ(vendor, 0x045E);
  EXPECT_EQ(product, 0x028E);
  EXPECT_TRUE(pad->IsKindOf("GamePadWin"));
  // Scheme A's capabilities, and vibration from the motors on the device.
  EXPECT_EQ(pad->GetCapabilities().buttons[11], 1);
  EXPECT_EQ(pad->GetCapabilities().buttons[9], 0);
  EXPECT_TRUE(pad->GetCapabilities().HasVibration());
  // This compares addresses: the pad works with a scheme object of its own and not with the entry
  // the repository hands out, so a change to one is not a change to the other.
  EXPECT_NE(pad->GetControllerScheme(), TOLLIX_GOBJ(ControllerSchemeRepository).FindScheme(0x045E, 0x028E));

  SetPadButton(handle, 4, true);
  SetPadButton(handle, 7, true);
  // The raw axis value for up is negative, whereas the pad reports up as positive, so -32768 has
  // to arrive as +1.0 on the left stick.
  SetPadAxis(handle, 1, -32768);  // lY up
  SetPadAxis(handle, 2, -32768);  // lZ: the right trigger
  SetPadHat(handle, 0, HAT_DOWN);
  Frame();  // the first read acquires
  Frame();
  EXPECT_TRUE(pad->IsConnected());
  // The first event came from the scan that created the pad, the second from its own poll once the
  // device could be read.
  EXPECT_EQ(Count(m_Log.connected, pad), 2u);
  EXPECT_EQ(pad->GetButtonValue(11), 255);
  EXPECT_EQ(pad->GetButtonValue(10), 255);
  EXPECT_EQ(pad->GetButtonValue(14), 255);
  EXPECT_EQ(pad->GetButtonValue(4), 255);
  EXPECT_FLOAT_EQ(pad->GetStick(0).y, 1.0f);
  EXPECT_EQ(pad->GetStick(0).x, 0.0f);

  // Unplugged: the device answers "input lost" for ever; the read gives up.
  Detach(handle);
  // A single frame is enough to notice the loss, and the read must return in spite of a device
  // that never recovers.
  Frame();
  EXPECT_FALSE(pad->IsConnected());
  EXPECT_EQ(Count(m_Log.disconnected, pad), 1u);
}

TEST_F(PadsTest, UnknownAndVendorPads) {
  Attach(Joystick(0x1234, 0x5678));
  Attach(Joystick(0x054C, 0x0268));
  Frame();
  // Both pads were attached before the frame, so one scan finds them, in the order in which they
  // were attached. The indexes below rely on that.
  ASSERT_EQ(Platform().GetDirectInputPadCount(), 2u);
  ASSERT_EQ(m_Log.messages.size(), 2u);  // neither has a scheme
  EXPECT_EQ(m_Log.messages[0],
            "0:Unknown controller connected, using default mappings [VendorID = 0x00001234, ProductID = 0x00005678].");
  EXPECT_EQ(Platform().GetDirectInputPad(0)->GetControllerScheme()->GetCapabilities().buttons[11], 1);  // scheme A's
  // Vendor 054C's pad works without its vibration library.
  GamePadWin* pad = Platform().GetDirectInputPad(1);
  EXPECT_TRUE(Platform().HasPadLibrary());
  // The request has to be harmless for a pad without the library: after two more frames the pad
  // must still be connected.
  pad->SetVibration(40000, 40000);
  Frame();
  Frame();
  EXPECT_TRUE(pad->IsConnected());
}

TEST_F(PadsTest, PadLibraryPathIsCutToItsBuffer) {
  char path[InteractiveDeviceManagerPlatform::kPadLibraryPathSize];
  // Clears the variable first, so a value from the surrounding environment cannot decide the
  // result.
  unsetenv("SCE_PS3_ROOT");
  EXPECT_FALSE(InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(path));
  setenv("SCE_PS3_ROOT", "/opt/sdk", 1);
  ASSERT_TRUE(InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(path));
  EXPECT_STREQ(path, "/opt/sdk/host-win32/bin/libpad.dll");
  const std::string root(1000, 'r');
  setenv("SCE_PS3_ROOT", root.c_str(), 1);
  ASSERT_TRUE(InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(path));
  // The suffix is 26 characters long and 23 of them are kept, so the path ends in "libpad." after
  // 1000 + 23 = 1023 characters, which with the terminator makes 1024 bytes. A cut path still
  // counts as success.
  EXPECT_EQ(std::string(path), root + std::string("/host-win32/bin/libpad.dll").substr(0, 23));
  // Here the root alone is longer than the buffer. The call fails instead of returning part of a
  // root.
  setenv("SCE_PS3_ROOT", std::string(2000, 'r').c_str(), 1);  // does not fit at all
  EXPECT_FALSE(InteractiveDeviceManagerPlatform::GetPadLibraryFallbackPath(path));
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("SCE_PS3_ROOT");
}

// A device that keeps losing its input.
class LostDevice : public input::IDirectInputDevice8A {
 public:
  // The counts are constant because the device lives on the stack of the test: a release must not
  // destroy it.
  input::ULONG AddRef() override { return 1; }
  input::ULONG Release() override { return 1; }
  input::HRESULT SetDataFormat(const input::DIDATAFORMAT*) override { return input::DI_OK; }
  input::HRESULT SetCooperativeLevel(win32::HWND, input::DWORD) override { return input::DI_OK; }
  input::HRESULT EnumObjects(input::LPDIENUMDEVICEOBJECTSCALLBACKA, void*, input::DWORD) override {
    return input::DI_OK;
  }
  input::HRESULT SetProperty(input::DIPROP, const input::DIPROPHEADER*) override { return input::DI_OK; }
  input::HRESULT GetProperty(input::DIPROP, input::DIPROPHEADER*) override { return input::DIERR_UNSUPPORTED; }
  input::HRESULT Acquire() override {
    // Acquiring fails in the same way as reading, so a read that acquires and tries again until it
    // succeeds would never end. The counter shows how often it was tried.
    ++acquires;
    return input::DIERR_INPUTLOST;
  }
  input::HRESULT Unacquire() override { return input::DI_OK; }
  input::HRESULT Poll() override { return input::DIERR_INPUTLOST; }
  input::HRESULT GetDeviceState(input::DWORD, void*) override { return input::DIERR_INPUTLOST; }
  int acquires = 0;
};

TEST_F(PadsTest, AcquiringALostDeviceEnds) {
  LostDevice device;
  GamePadWin pad(input::GUID{}, &device, TOLLIX_GOBJ(ControllerSchemeRepository).GetDefaultScheme());
  // A poll without flags: the pad was never connected, so its failure is not reported as a
  // disconnection either.
  EXPECT_EQ(pad.Poll(0), 0u);
  EXPECT_GE(device.acquires, 1);
  // The upper bound is the point of the test: the retries within one poll are limited.
  EXPECT_LE(device.acquires, 4);
  EXPECT_EQ(pad.Poll(0), 0u);  // and again next frame
}

}  // namespace
