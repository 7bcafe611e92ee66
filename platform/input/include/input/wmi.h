#pragma once
// The WMI stand-in for device identification: COM start-up, the locator,
// the "\\.\root\cimv2" namespace and its "Win32_PNPEntity" class, whose
// instances are the game controllers SDL sees. Each instance's "DeviceID"
// reads "HID\VEZ_vvvv&PID_pppp&IG_00\..." for a controller that the XInput
// stand-in serves (an SDL game controller) and "HID\VEZ_vvvv&PID_pppp\..."
// for any other joystick, vendor and product in four upper-case
// hexadecimal digits.
#include "input/types.h"

namespace input {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using VARTYPE = uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;

struct VARIANT {
  VARTYPE vt;
  union {
    LONG lVal;
    BSTR bstrVal;
  };
};

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD RPC_C_AUTHN_WINNT = 10;
inline constexpr DWORD RPC_C_AUTHZ_NONE = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr LONG WBEM_INFINITE = -1;

inline constexpr HRESULT WBEM_S_NO_ERROR = S_OK;
inline constexpr HRESULT WBEM_S_FALSE = S_FALSE;
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

extern const GUID CLSID_WbemLocator;
extern const GUID IID_IWbemLocator;

class IWbemClassObject : public IUnknown {
 public:
  // The property's value (a copy the caller clears with VariantClear);
  // WBEM_E_NOT_FOUND for an unknown name.
  virtual HRESULT Get(const OLECHAR* name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  // Up to count objects; WBEM_S_FALSE when fewer were left.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

class IWbemServices : public IUnknown {
 public:
  // The class's instances as they are at the call.
  virtual HRESULT CreateInstanceEnum(BSTR className, LONG flags, void* context, IEnumWbemClassObject** out) = 0;
};

class IWbemLocator : public IUnknown {
 public:
  virtual HRESULT ConnectServer(BSTR networkResource, BSTR user, BSTR password, BSTR locale, LONG securityFlags,
                                BSTR authority, void* context, IWbemServices** out) = 0;
};

// Per thread and counted: S_OK for the first call, S_FALSE for the others.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// CO_E_NOTINITIALIZED on a thread without CoInitialize.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverName,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities);

BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);

}  // namespace input
