// The adapter: its configurable identity, modes, capabilities and format
// answers, and device creation.
#include <cstring>

#include "internal.h"

namespace d3d9 {

namespace {

// Answers Direct3D 9 adapter queries from one process-wide configuration record, which starts with
// built-in defaults and can be replaced as a whole at run time. The creation functions check the
// SDK version and the configured outcomes, then hand out an interface object that carries its own
// copy of the caller's options. That object reads the shared record afresh on each query, so a
// replaced record also changes the answers of objects made earlier. Device creation validates its
// arguments before building the device and takes over a window only for full-screen use. A small
// module emulation lets callers reach the creation functions by name as well.
testing::AdapterConfig MakeDefault() {
  testing::AdapterConfig config{};
  std::strcpy(config.identifier.Driver, "d3d9layer");
  std::strcpy(config.identifier.Description, "Tarsk software adapter");
  std::strcpy(config.identifier.DeviceName, "\\\\.\\DISPLAY1");
  config.identifier.VendorId = 0x10DE;
  config.identifier.DeviceId = 0x0640;
  config.displayMode = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
  const D3DDISPLAYMODE modes[] = {{800, 600, 60, D3DFMT_X8R8G8B8},
                                  {1280, 720, 60, D3DFMT_X8R8G8B8},
                                  {1920, 1080, 60, D3DFMT_X8R8G8B8}};
  // modeCount serves as write index and final count, so the list stays packed from index 0 and the
  // enumeration loops can stop at modeCount.
  for (const D3DDISPLAYMODE& mode : modes) config.modes[config.modeCount++] = mode;
  config.caps.DeviceType = D3DDEVTYPE_HAL;
  config.caps.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP;
  config.caps.PrimitiveMiscCaps = D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS;
  config.caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP;
  config.caps.MaxTextureWidth = 4096;
  config.caps.MaxTextureHeight = 4096;
  // These results steer the calls below: a failing value is returned as it stands by the matching
  // call, before that call does its work.
  config.capsResult = D3D_OK;
  config.createDeviceResult = D3D_OK;
  config.direct3dMissing = false;
  config.exportsCreate9Ex = true;
  config.create9ExResult = D3D_OK;
  return config;
}

testing::AdapterConfig& Config() {
  // Built on first use, so it doesn't depend on the initialisation order of other static objects.
  // Handing out a reference lets SetAdapter overwrite the one shared copy.
  static testing::AdapterConfig config = MakeDefault();
  return config;
}

}  // namespace

namespace testing {

AdapterConfig DefaultAdapter() { return MakeDefault(); }

void SetAdapter(const AdapterConfig& config) { Config() = config; }

const AdapterConfig& CurrentAdapter() { return Config(); }

// Appends to a fixed-size array. When the array is full it returns false and leaves the record
// unchanged, so callers must check the answer.
bool AddFormatRule(AdapterConfig* config, D3DFORMAT format, D3DRESOURCETYPE type, DWORD usage, HRESULT answer) {
  if (config->ruleCount >= sizeof(config->rules) / sizeof(config->rules[0])) return false;
  config->rules[config->ruleCount++] = FormatRule{format, type, usage, answer};
  return true;
}

}  // namespace testing

IDirect3D9::IDirect3D9() = default;

IDirect3D9* Direct3DCreate9(UINT sdkVersion) { return Direct3DCreate9WithOptions(sdkVersion, AdapterOptions{}); }

IDirect3D9* Direct3DCreate9WithOptions(UINT sdkVersion, const AdapterOptions& options) {
  // This form has no error code to give: a wrong SDK version, a missing runtime and a failed
  // allocation all come back as null.
  if (sdkVersion != D3D_SDK_VERSION || Config().direct3dMissing) return nullptr;
  IDirect3D9* made = new (std::nothrow) IDirect3D9();
  if (made) made->m_options = options;
  return made;
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3d) {
  return Direct3DCreate9ExWithOptions(sdkVersion, AdapterOptions{}, direct3d);
}

HRESULT Direct3DCreate9ExWithOptions(UINT sdkVersion, const AdapterOptions& options, IDirect3D9Ex** direct3d) {
  // The out pointer is cleared before the remaining checks, so a caller sees null after each later
  // failure and never a stale pointer.
  if (!direct3d) return D3DERR_INVALIDCALL;
  *direct3d = nullptr;
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
  if (FAILED(Config().create9ExResult)) return Config().create9ExResult;
  *direct3d = new (std::nothrow) IDirect3D9Ex();
  if (!*direct3d) return E_OUTOFMEMORY;
  (*direct3d)->m_options = options;
  return D3D_OK;
}

HRESULT IDirect3D9Ex::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                     D3DPRESENT_PARAMETERS* parameters, const D3DDISPLAYMODE*,
                                     IDirect3DDevice9** device) {
  const HRESULT result = CreateDevice(adapter, type, focusWindow, behaviour, parameters, device);
  // The flag may be set only after success, because CreateDevice leaves *device null when it
  // fails.
  if (SUCCEEDED(result)) detail::Access::Data(*device).extended = true;
  return result;
}

namespace {

// The one module of the layer; its handle is the address of this marker.
char g_ModuleMarker;

// Folds ASCII letters only, independent of the locale. The loop stops at the shorter name's end,
// and the last comparison then rejects a mere prefix: "d3d9" against "d3d9.dll" ends with a
// terminator facing '.'.
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

}  // namespace

// Only the bare file name matches, in whatever letter case; a name with a directory in front gives
// null.
HMODULE LoadLibraryA(const char* fileName) {
  return fileName && SameNameIgnoringCase(fileName, "d3d9.dll") ? &g_ModuleMarker : nullptr;
}

// Export names are compared with case. The caller must cast the result back to the exact signature
// of the function it asked for.
FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (module != &g_ModuleMarker || !procName) return nullptr;
  if (std::strcmp(procName, "Direct3DCreate9") == 0) return reinterpret_cast<FARPROC>(&Direct3DCreate9);
  // With exportsCreate9Ex off, the lookup falls through to null, as on a runtime that lacks this
  // export.
  if (std::strcmp(procName, "Direct3DCreate9Ex") == 0 && Config().exportsCreate9Ex) {
    return reinterpret_cast<FARPROC>(&Direct3DCreate9Ex);
  }
  return nullptr;
}

// No load count is kept, so the handle still works in GetProcAddress after this call.
BOOL FreeLibrary(HMODULE module) { return module == &g_ModuleMarker ? TRUE : FALSE; }

ULONG IDirect3D9::AddRef() { return ++m_refs; }

ULONG IDirect3D9::Release() {
  // The count is copied first because the members are gone once the object deletes itself.
  const ULONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

UINT IDirect3D9::GetAdapterCount() { return 1; }

HRESULT IDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) {
  if (adapter != 0 || !identifier) return D3DERR_INVALIDCALL;
  *identifier = Config().identifier;
  return D3D_OK;
}

UINT IDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  if (adapter != 0) return 0;
  UINT count = 0;
  // The comparison adds 0 or 1. With the default record, D3DFMT_X8R8G8B8 counts 3 and other
  // formats count 0.
  for (UINT i = 0; i < Config().modeCount; ++i) count += Config().modes[i].Format == format;
  return count;
}

HRESULT IDirect3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) {
  if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < Config().modeCount; ++i) {
    if (Config().modes[i].Format != format) continue;
    // The index counts matching modes only. With the defaults, mode 1 of D3DFMT_X8R8G8B8 passes
    // over 800x600, dropping to 0, and returns 1280x720. An index past the last match ends in
    // D3DERR_INVALIDCALL.
    if (mode-- == 0) {
      *displayMode = Config().modes[i];
      return D3D_OK;
    }
  }
  return D3DERR_INVALIDCALL;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) {
  if (adapter != 0 || !displayMode) return D3DERR_INVALIDCALL;
  *displayMode = Config().displayMode;
  return D3D_OK;
}

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
  if (FAILED(Config().capsResult)) return Config().capsResult;
  *caps = Config().caps;
  // The requested type replaces the configured one, so the caps always name the type that was
  // asked about.
  caps->DeviceType = type;
  return D3D_OK;
}

HRESULT IDirect3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT backBufferFormat, BOOL) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  return backBufferFormat == D3DFMT_X8R8G8B8 || backBufferFormat == D3DFMT_A8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) {
  if (adapter != 0) return D3DERR_INVALIDCALL;
  // The options given when this object was created take part in the answer, so two objects may
  // answer differently.
  return detail::CheckFormat(usage, resourceType, checkFormat, m_options);
}

HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE, HWND focusWindow, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                 IDirect3DDevice9** device) {
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (adapter != 0 || !parameters) return D3DERR_INVALIDCALL;
  if (FAILED(Config().createDeviceResult)) return Config().createDeviceResult;
  // The size must be given explicitly; a zero is refused and not derived from the window.
  if (parameters->BackBufferWidth == 0 || parameters->BackBufferHeight == 0) return D3DERR_INVALIDCALL;
  IDirect3DDevice9* made = new (std::nothrow) IDirect3DDevice9(this, *parameters, behaviour);
  if (!made) return E_OUTOFMEMORY;
  // Done only once the device exists, so a failed creation leaves the window alone. The device
  // window wins, and the focus window is the fallback.
  if (!parameters->Windowed)
    detail::TakeFullScreenWindow(parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow);
  *device = made;
  return D3D_OK;
}

}  // namespace d3d9
