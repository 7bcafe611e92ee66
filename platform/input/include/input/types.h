#pragma once
// Types shared by the input stand-ins: GUIDs, COM-style results and
// reference-counted interfaces.
#include <cstdint>

#include "win32/com.h"
#include "win32/types.h"

namespace input {

using win32::BOOL;
using win32::BYTE;
using win32::DWORD;
using win32::LONG;
using win32::ULONG;
using win32::WORD;
using SHORT = int16_t;
using HRESULT = int32_t;

using win32::GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Base of the interfaces handed out by the layer: the object goes with its
// last Release.
class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

}  // namespace input
