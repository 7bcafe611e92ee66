// WMI device identification over SDL's joystick list.
#include "input/wmi.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "win32/sysalloc.h"

namespace input {

namespace {

// Counts CoInitialize calls per thread, so initialising one thread does not let another pass the
// check in CoCreateInstance.
thread_local int tComCount = 0;

win32::detail::SysU16String Widen(const char* text) {
  win32::detail::SysU16String out;
  // The step through unsigned char keeps a byte such as 0xE9 at 0x00E9. Where char is signed, a
  // direct cast would sign-extend it to 0xFFE9.
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return out;
}

// Exact, case-sensitive comparison; a null wide string equals nothing, not even an empty text.
bool Equal(const OLECHAR* a, const char* b) {
  if (a == nullptr) return false;
  // If a is the shorter string, its terminator differs from the current character of b and ends
  // the loop, so a is not read past its end.
  for (; *b; ++a, ++b)
    if (*a != static_cast<unsigned char>(*b)) return false;
  return *a == 0;
}

// Shared reference counting for the COM-style objects below. A new object starts with one
// reference, which belongs to whoever receives the pointer. The destructor is protected, so
// outside code gives an object up through Release and not through delete.
template <class Interface>
class Object : public Interface, public win32::detail::SysObject {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The result of the decrement is kept in a local: m_refs may no longer be read after the
    // delete, and two threads releasing at once must not both see zero.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Object() override = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

class Entity final : public Object<IWbemClassObject> {
 public:
  explicit Entity(win32::detail::SysU16String deviceId) : m_deviceId(std::move(deviceId)) {}
  // Answers for the single property "DeviceID" and leaves the variant untouched for other names.
  // On success the string is a fresh allocation owned by the caller, who frees it with
  // VariantClear.
  HRESULT Get(const OLECHAR* name, LONG, VARIANT* value, LONG* type, LONG* flavor) override {
    if (value == nullptr || name == nullptr) return WBEM_E_INVALID_PARAMETER;
    if (!Equal(name, "DeviceID")) return WBEM_E_NOT_FOUND;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(m_deviceId.c_str());
    if (type) *type = VT_BSTR;
    if (flavor) *flavor = 0;
    // A failed allocation leaves vt at VT_BSTR with a null string, which VariantClear still
    // handles because SysFreeString accepts null.
    return value->bstrVal ? WBEM_S_NO_ERROR : E_OUTOFMEMORY;
  }

 private:
  win32::detail::SysU16String m_deviceId;
};

class Enumerator final : public Object<IEnumWbemClassObject> {
 public:
  explicit Enumerator(win32::detail::SysVector<win32::detail::SysU16String> ids) : m_ids(std::move(ids)) {}
  // Hands out the next entities without waiting; the timeout is ignored. With three ids and a
  // count of 10, the first call returns 3 objects and WBEM_S_FALSE, the next returns 0 and
  // WBEM_S_FALSE. Each object comes with one reference that the caller must release.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    while (n < count && m_next < m_ids.size()) objects[n++] = new Entity(m_ids[m_next++]);
    *returned = n;
    // WBEM_S_FALSE is a success code, so a caller that loops until the end has to look at the
    // returned count or at this exact value.
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  win32::detail::SysVector<win32::detail::SysU16String> m_ids;
  size_t m_next = 0;
};

// "HID\VEZ_045E&PID_028E&IG_00\..." for the pads XInput serves.
win32::detail::SysU16String DeviceId(int index) {
  char text[96];
  // Vendor 045E, product 028E and instance 3 give HID\VEZ_045E&PID_028E&IG_00\7&00000003&0&0000.
  // The IG_00 part appears just for devices SDL knows as game controllers, and the instance id
  // keeps two pads of the same model apart.
  std::snprintf(text, sizeof(text), "HID\\VEZ_%04X&PID_%04X%s\\7&%08X&0&0000", SDL_JoystickGetDeviceVendor(index),
                SDL_JoystickGetDeviceProduct(index), SDL_IsGameController(index) ? "&IG_00" : "",
                static_cast<unsigned>(SDL_JoystickGetDeviceInstanceID(index)));
  return Widen(text);
}

class Services final : public Object<IWbemServices> {
 public:
  // Takes a snapshot of the device ids; pads plugged in later show up only in a new enumeration.
  HRESULT CreateInstanceEnum(BSTR className, LONG, void*, IEnumWbemClassObject** out) override {
    if (out == nullptr) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    if (!Equal(className, "Win32_PNPEntity")) return WBEM_E_INVALID_CLASS;
    win32::detail::SysVector<win32::detail::SysU16String> ids;
    // If the backend does not start, the caller still gets a valid enumerator, one with no
    // entries.
    if (detail::StartBackend()) {
      // Updates SDL's device list first, because the indices below are valid only for the list as
      // it stands now.
      SDL_JoystickUpdate();
      const int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) ids.push_back(DeviceId(i));
    }
    *out = new Enumerator(std::move(ids));
    return WBEM_S_NO_ERROR;
  }
};

class Locator final : public Object<IWbemLocator> {
 public:
  HRESULT ConnectServer(BSTR networkResource, BSTR, BSTR, BSTR, LONG, BSTR, void*, IWbemServices** out) override {
    if (out == nullptr) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    // Unescaped, the two accepted spellings are \\.\root\cimv2 and root\cimv2.
    if (!Equal(networkResource, "\\\\.\\root\\cimv2") && !Equal(networkResource, "root\\cimv2"))
      return WBEM_E_INVALID_NAMESPACE;
    *out = new Services();
    return WBEM_S_NO_ERROR;
  }
};

// A BSTR carries its byte length in the word before the characters.
struct BstrHeader {
  // Length in bytes without the terminator, so "AB" stores 4.
  uint32_t bytes;
};

}  // namespace

const GUID CLSID_WbemLocator{0x57424C43, 0x4C4F, 0x4341, {'w', 'b', 'e', 'm', 'l', 'o', 'c', 'c'}};
const GUID IID_IWbemLocator{0x57424C49, 0x4C4F, 0x4341, {'w', 'b', 'e', 'm', 'l', 'o', 'c', 'i'}};

// S_FALSE on repeated calls is still a success, and each call needs its own CoUninitialize.
HRESULT CoInitialize(void*) { return tComCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Surplus calls are ignored. A negative count would be nonzero and so pass for an initialised
  // thread in CoCreateInstance.
  if (tComCount > 0) --tComCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The checks run from the thread's state to the class and then to the interface, and the first
  // failure decides the code. The out pointer is already null by then, so each of these failures
  // leaves it null.
  if (tComCount == 0) return CO_E_NOTINITIALIZED;
  if (!(clsid == CLSID_WbemLocator) || (context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  if (!(iid == IID_IWbemLocator) || outer != nullptr) return E_NOINTERFACE;
  *out = static_cast<IWbemLocator*>(new Locator());
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length]) ++length;
  // Header, characters and terminator share one block: "AB" takes 4 + 3 * 2 = 10 bytes.
  void* block = std::malloc(sizeof(BstrHeader) + (length + 1) * sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  static_cast<BstrHeader*>(block)->bytes = static_cast<uint32_t>(length * sizeof(OLECHAR));
  // Callers get the address just after the header, so the string reads as an ordinary
  // null-terminated one.
  auto* chars = reinterpret_cast<OLECHAR*>(static_cast<BstrHeader*>(block) + 1);
  std::memcpy(chars, text, (length + 1) * sizeof(OLECHAR));
  return chars;
}

void SysFreeString(BSTR text) {
  // Steps back over the header to the address malloc returned, so this accepts only null or
  // pointers from SysAllocString.
  if (text != nullptr) std::free(reinterpret_cast<BstrHeader*>(text) - 1);
}

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->lVal = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  // Resetting to VT_EMPTY drops the freed pointer, so clearing the same variant twice does not
  // free it twice.
  VariantInit(value);
  return S_OK;
}

}  // namespace input
