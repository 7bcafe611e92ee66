// The input layer keeps its records out of global new, like the other
// layers: this executable counts the global-new calls made while armed and
// drives every kind of record the layer keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "input/dinput.h"
#include "input/testing.h"
#include "input/wmi.h"
#include "input/xinput.h"

namespace {

// Counting is limited to the stretch between arming and disarming, so what the test framework and
// the pad setup allocate outside it does not reach gCalls.
std::atomic<bool> gArmed{false};
std::atomic<int> gCalls{0};

// Backs both throwing forms of new with malloc. A size of 0 is asked for as 1, because malloc(0)
// may return null, which would be taken here for exhaustion and thrown as bad_alloc.
void* Allocate(std::size_t size) {
  if (gArmed.load(std::memory_order_relaxed)) gCalls.fetch_add(1);
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// This form bypasses Allocate, so it is not counted, and failure comes back as null because it may
// not throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
// The delete forms are replaced along with new, since blocks from malloc must go back through
// free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace input;

TEST(InputLayerRecords, StayOutOfGlobalNew) {
  input::testing::StartHeadless();
  input::testing::VirtualPad pad;
  pad.vendor = 0x0925;
  pad.product = 0x8866;
  pad.hats = 1;
  const int joystick = input::testing::AttachPad(pad);
  // The same description is attached twice, with this flag changed in between, so one plain
  // joystick and one game controller are present.
  pad.gameController = true;
  const int controller = input::testing::AttachPad(pad);
  ASSERT_GE(joystick, 0);
  ASSERT_GE(controller, 0);

  // Results go into locals and are checked after disarming, because an assertion could itself call
  // global new and spoil the count.
  gArmed = true;
  void* out = nullptr;
  const HRESULT created = DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &out, nullptr);
  auto* di = static_cast<IDirectInput8A*>(out);
  GUID first{};
  di->EnumDevices(
      DI8DEVCLASS_GAMECTRL,
      [](const DIDEVICEINSTANCEA* i, void* ref) {
        *static_cast<GUID*>(ref) = i->guidInstance;
        // Stopping at the first device leaves its instance GUID in `first`, which the third
        // CreateDevice below needs.
        return DIENUM_STOP;
      },
      &first, DIEDFL_ATTACHEDONLY);
  // Null entries let the release loop pass over a device that was not created.
  IDirectInputDevice8A* devices[3] = {};
  di->CreateDevice(GUID_SysKeyboard, &devices[0], nullptr);
  di->CreateDevice(GUID_SysMouse, &devices[1], nullptr);
  di->CreateDevice(first, &devices[2], nullptr);
  for (IDirectInputDevice8A* d : devices)
    if (d) d->Release();
  di->Release();

  XINPUT_STATE state;
  XInputGetState(0, &state);

  CoInitialize(nullptr);
  void* locator = nullptr;
  CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator);
  BSTR ns = SysAllocString(u"\\\\.\\root\\cimv2");
  BSTR cls = SysAllocString(u"Win32_PNPEntity");
  IWbemServices* services = nullptr;
  IEnumWbemClassObject* objects = nullptr;
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  static_cast<IWbemLocator*>(locator)->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  services->CreateInstanceEnum(cls, 0, nullptr, &objects);
  // Asks for a single object although two pads are attached, so `returned` is expected to be 1.
  objects->Next(0, 1, &object, &returned);
  VARIANT value;
  VariantInit(&value);
  object->Get(u"DeviceID", 0, &value, nullptr, nullptr);
  VariantClear(&value);
  object->Release();
  objects->Release();
  services->Release();
  static_cast<IWbemLocator*>(locator)->Release();
  SysFreeString(ns);
  SysFreeString(cls);
  CoUninitialize();
  gArmed = false;

  EXPECT_EQ(created, DI_OK);
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(gCalls.load(), 0);
  input::testing::DetachPad(joystick);
  input::testing::DetachPad(controller);
}

}  // namespace
