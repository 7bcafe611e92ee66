/*
 * Reads the device ids of attached virtual pads through the layer's COM and WMI calls, and checks
 * the errors given for wrong use. DeviceIds walks the whole client path, from CoInitialize through
 * locator, services and enumerator to each object's property, then releases everything, so it can
 * be called again in the same test. The fixture's base starts the headless input and detaches the
 * pads at the end.
 */
#include "input/wmi.h"

#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace input;
using inputtest::LayerTest;

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII text only. The text must be
// non-null and end in a zero unit.
std::string Narrow(const OLECHAR* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class WmiTest : public LayerTest {
 protected:
  // Every "DeviceID" of "Win32_PNPEntity", read the way a client does.
  std::vector<std::string> DeviceIds() {
    std::vector<std::string> ids;
    // S_OK means no earlier initialization is still open, so this also checks that previous
    // callers balanced theirs with CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    IWbemLocator* locator = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(&locator)),
              S_OK);
    BSTR ns = SysAllocString(u"\\\\.\\root\\cimv2");
    BSTR cls = SysAllocString(u"Win32_PNPEntity");
    BSTR prop = SysAllocString(u"DeviceID");
    IWbemServices* services = nullptr;
    EXPECT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), S_OK);
    EXPECT_EQ(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
              S_OK);
    IEnumWbemClassObject* objects = nullptr;
    EXPECT_EQ(services->CreateInstanceEnum(cls, 0, nullptr, &objects), S_OK);
    for (;;) {
      IWbemClassObject* batch[2] = {};
      ULONG returned = 0;
      // The batch is read before the status is tested, because the last call may return objects
      // together with a status that ends the loop. With three pads, the first call can fill both
      // entries and the second brings one.
      const HRESULT hr = objects->Next(10000, 2, batch, &returned);
      for (ULONG i = 0; i < returned; ++i) {
        VARIANT value;
        VariantInit(&value);
        EXPECT_EQ(batch[i]->Get(prop, 0, &value, nullptr, nullptr), S_OK);
        EXPECT_EQ(value.vt, VT_BSTR);
        ids.push_back(Narrow(value.bstrVal));
        // Frees the string held by the variant; Narrow has already copied it.
        VariantClear(&value);
        batch[i]->Release();
      }
      if (hr != WBEM_S_NO_ERROR) break;
    }
    objects->Release();
    services->Release();
    locator->Release();
    SysFreeString(ns);
    SysFreeString(cls);
    SysFreeString(prop);
    CoUninitialize();
    return ids;
  }
};

TEST_F(WmiTest, DeviceIdsMarkTheStandardPads) {
  EXPECT_TRUE(DeviceIds().empty());
  Attach(Controller(0x045E, 0x028E));
  Attach(Joystick(0x0925, 0x8866));
  Attach(Controller(0x046D, 0xC216));
  const auto ids = DeviceIds();
  ASSERT_EQ(ids.size(), 3u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // id is left open.
  EXPECT_EQ(ids[0].rfind("HID\\VEZ_045E&PID_028E&IG_00\\", 0), 0u) << ids[0];
  EXPECT_EQ(ids[1].rfind("HID\\VEZ_0925&PID_8866\\", 0), 0u) << ids[1];
  // The joystick's id must lack the IG_ mark that both controllers carry.
  EXPECT_EQ(ids[1].find("IG_"), std::string::npos);
  EXPECT_EQ(ids[2].rfind("HID\\VEZ_046D&PID_C216&IG_00\\", 0), 0u) << ids[2];
}

TEST_F(WmiTest, RefusesWhatWindowsRefuses) {
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated call returns S_FALSE but still counts, so it needs its own CoUninitialize. The one
  // on the next line leaves the first initialization in force.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  // An interface id is passed where a class id belongs, giving a class that is not registered.
  EXPECT_EQ(CoCreateInstance(IID_IWbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &out), S_OK);
  auto* locator = static_cast<IWbemLocator*>(out);
  BSTR other = SysAllocString(u"root\\default");
  IWbemServices* services = nullptr;
  EXPECT_EQ(locator->ConnectServer(other, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services),
            WBEM_E_INVALID_NAMESPACE);
  // A refused connection must leave the caller's pointer null, so there is nothing to release.
  EXPECT_EQ(services, nullptr);
  SysFreeString(other);
  locator->Release();
  CoUninitialize();
}

}  // namespace
