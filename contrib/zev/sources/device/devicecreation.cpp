// Creation of the one device from the window: presentation parameters,
// adapter identity and vendor formats, capabilities, default resources and
// the first black frame; and its destruction.
#include <cstring>
#include <new>

#include "device/debugtext.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shaderdefines.h"
#include "device/vertexdeclaration.h"

namespace zev {

using namespace d3d9;

namespace {

// Builds the one graphics device in stages and tears it down. CreateGlobal publishes the object in
// g_pGfxDevice, lets Construct take it from the Direct3D object to the device's capabilities, then
// makes the default resources and presents a black frame. Construct reports failure through the
// kCreationFailed flag, not a return value, and CreateGlobal answers a failure in these steps with
// DestroyGlobal, which leaves the global null again. Order matters inside Construct: the present
// parameters supply the back buffer format and the adapter identity supplies the vendor, and
// SelectFormats depends on both.
constexpr uint32_t kVendorAti = 0x1002;
constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr uint32_t kVendorIntel = 0x8086;
// A pure device does not answer most Get calls for its state, so callers must remember what they
// set. The multithreaded flag makes Direct3D take a lock around its calls.
constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE | D3DCREATE_MULTITHREADED;

// Compares count characters with ASCII letters raised to upper case. Text that ends early fails:
// "RDP" against "RDPDD" differs at index 3, where a 0 meets 'D'. A 0 at the same place in both
// fails as well, so count must not exceed the prefix's length.
bool StartsWithIgnoringCase(const char* text, const char* prefix, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
    if (a == 0) return false;
  }
  return true;
}

// Asks the layer's module for the extended creation entry; the module is
// freed at once (our own import of Direct3DCreate9 keeps it loaded).
Direct3DCreate9ExProc FindCreate9Ex() {
  HMODULE module = d3d9::LoadLibraryA("d3d9.dll");
  if (!module) return nullptr;
  auto proc = reinterpret_cast<Direct3DCreate9ExProc>(d3d9::GetProcAddress(module, "Direct3DCreate9Ex"));
  d3d9::FreeLibrary(module);
  return proc;
}

}  // namespace

// Constructs the object and talks to Direct3D up to the device's
// capabilities; on any failure sets the creation-failed flag.
void GraphicsDevice::Construct(GraphicsDevice* device, const DeviceCreationParams& params) {
  device->m_Params = params;
  device->mp_Timer = params.mp_Timer ? params.mp_Timer : &SystemDeviceTimer();
  // Direct3D accepts intervals above one only in full screen, so a windowed request of 2 becomes
  // 0, immediate presentation. The stored m_Params is corrected, so a rebuild of the present
  // parameters for a reset sees the same value.
  if ((params.mu32_Flags & DeviceCreationParams::kWindowed) && params.mu32_PresentInterval > 1) {
    device->m_Params.mu32_PresentInterval = 0;
  }
  device->mu32_CapsFlags &= ~GraphicsDevice::kCapsDeviceEx;
  device->m_pD3D = Direct3DCreate9WithOptions(D3D_SDK_VERSION, params.m_AdapterOptions);
  // BuildPresentParameters takes the back buffer size from these two members, so they are set
  // before it runs.
  device->mu32_RequestedWidth = params.mu32_Width;
  device->mu32_RequestedHeight = params.mu32_Height;
  device->BuildPresentParameters();
  // Without a Direct3D object nothing can be created: the creation fails
  // here instead of going on with a null object.
  if (!device->m_pD3D) {
    device->mu32_DeviceFlags |= GraphicsDevice::kCreationFailed;
    return;
  }
  D3DADAPTER_IDENTIFIER9 identifier{};
  device->m_pD3D->GetAdapterIdentifier(device->mu32_Adapter, 0, &identifier);
  device->mu32_CapsFlags &= ~GraphicsDevice::kCapsFetch4;
  // The reference device gets id 1 for both, which matches none of the vendor constants.
  if (device->m_DeviceType == D3DDEVTYPE_REF) {
    device->mu32_VendorId = device->mu32_DeviceId = 1;
  } else {
    device->mu32_VendorId = identifier.VendorId;
    device->mu32_DeviceId = identifier.DeviceId;
    // The second byte of the device id selects the family: 0x9440 gives 0x94 and turns Fetch4 on
    // for the ATI vendor id, while 0x9600 gives 0x96 and leaves it off.
    const uint32_t family = (identifier.DeviceId >> 8) & 0xFF;
    if (identifier.VendorId == kVendorAti && (family == 0x94 || family == 0x95)) {
      device->mu32_CapsFlags |= GraphicsDevice::kCapsFetch4;
    }
  }
  // The name is read as a C string below, so its end is forced here. Had the identifier call
  // failed, the zeroed struct would hold an empty name, which does not match the prefix.
  identifier.Description[sizeof(identifier.Description) - 1] = 0;
  // The extended interface is taken when the module exports its entry and the adapter's name
  // starts with the prefix. The entry's address serves as a presence test and is not called.
  if (Direct3DCreate9ExProc create9Ex = FindCreate9Ex();
      create9Ex && StartsWithIgnoringCase(identifier.Description, "RDPDD", 5)) {
    device->mu32_CapsFlags |= GraphicsDevice::kCapsDeviceEx;
    SafeRelease(device->m_pD3D);
    IDirect3D9Ex* extended = nullptr;
    // The module exports the extended entry; the object is made with the
    // same adapter options as the plain one.
    if (Direct3DCreate9ExWithOptions(D3D_SDK_VERSION, params.m_AdapterOptions, &extended) == S_OK && extended) {
      device->m_pD3D = extended;
      // Extended devices have no managed pool, so resources go to the default pool; dynamic usage
      // keeps textures there lockable.
      device->m_DefaultPool = D3DPOOL_DEFAULT;
      device->mu32_DefaultUsage = D3DUSAGE_DYNAMIC;
    }
    // The plain object was released above, so a failed extended creation leaves nothing to fall
    // back on.
    if (!device->m_pD3D) {
      device->mu32_DeviceFlags |= GraphicsDevice::kCreationFailed;
      return;
    }
  }
  D3DCAPS9 adapterCaps{};
  // Asked before the device exists, to stop early when the adapter offers no device of this type.
  // The capabilities kept in m_Caps are read from the device itself further down.
  if (device->m_pD3D->GetDeviceCaps(device->mu32_Adapter, device->m_DeviceType, &adapterCaps) ==
      D3DERR_NOTAVAILABLE) {
    SafeRelease(device->m_pD3D);
    device->mu32_DeviceFlags |= GraphicsDevice::kCreationFailed;
    return;
  }
  D3DDISPLAYMODE mode{};
  device->m_pD3D->GetAdapterDisplayMode(device->mu32_Adapter, &mode);
  device->m_pD3D->CheckDeviceType(device->mu32_Adapter, device->m_DeviceType, mode.Format,
                                  device->m_PresentParams.BackBufferFormat, device->IsWindowed());
  // Direct3D may write the values it chose into the structure it is given, so it gets a copy and
  // m_PresentParams keeps what was requested.
  D3DPRESENT_PARAMETERS parameters = device->m_PresentParams;
  HRESULT created;
  if (device->mu32_CapsFlags & GraphicsDevice::kCapsDeviceEx) {
    created = static_cast<IDirect3D9Ex*>(device->m_pD3D)
                  ->CreateDeviceEx(device->mu32_Adapter, device->m_DeviceType, parameters.hDeviceWindow, kBehaviour,
                                   &parameters, nullptr, &device->m_pDevice);
  } else {
    created = device->m_pD3D->CreateDevice(device->mu32_Adapter, device->m_DeviceType, parameters.hDeviceWindow,
                                           kBehaviour, &parameters, &device->m_pDevice);
  }
  // A null device counts as failure even with a success code. CheckDevice and Present test this
  // pointer, so it must be null when there is no device.
  if (FAILED(created) || !device->m_pDevice) {
    device->m_pDevice = nullptr;
    device->mu32_DeviceFlags |= GraphicsDevice::kCreationFailed;
    return;
  }
  device->m_pDevice->GetDeviceCaps(&device->m_Caps);
  device->mu32_MaxTextureWidth = device->m_Caps.MaxTextureWidth;
  device->mu32_MaxTextureHeight = device->m_Caps.MaxTextureHeight;
  device->mu32_CapsFlags &= ~((1u << 3) | GraphicsDevice::kCapsAutoGenMipmaps | (1u << 5));
  if (device->m_Caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) device->mu32_CapsFlags |= GraphicsDevice::kCapsAutoGenMipmaps;
  device->SelectFormats();
  device->m_pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &device->m_pEventQuery);
  if (SUCCEEDED(device->m_pD3D->GetAdapterDisplayMode(device->mu32_Adapter, &mode))) {
    device->mf_RefreshRate = static_cast<float>(mode.RefreshRate);
  }
  device->mu32_LastStagedFirst = device->mu32_LastStagedCount = 0;
  // 1280 by 720 gives about 1.78; a height of 0 gives 1 instead of dividing by zero.
  device->mf_Aspect = params.mu32_Height ? static_cast<float>(params.mu32_Width) / static_cast<float>(params.mu32_Height)
                                         : 1.0f;
}


// Starts from a zeroed structure each time, because it serves both the first creation and every
// reset in CheckDevice. A size changed since then through SetBackBufferSize takes effect here.
void GraphicsDevice::BuildPresentParameters() {
  D3DPRESENT_PARAMETERS& pp = m_PresentParams;
  pp = D3DPRESENT_PARAMETERS{};
  pp.BackBufferWidth = mu32_RequestedWidth;
  pp.BackBufferHeight = mu32_RequestedHeight;
  pp.BackBufferFormat = FormatOfKind(m_Params.mu32_ColorFormat);
  pp.hDeviceWindow = m_Params.m_Window;
  // The copy swap effect demands exactly one back buffer, and it is the one that lets Present pass
  // source and destination rectangles. A windowed device must also leave the refresh rate at 0.
  if (IsWindowed()) {
    pp.BackBufferCount = 1;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
  } else {
    pp.BackBufferCount = 2;
    pp.FullScreen_RefreshRateInHz = m_Params.mu32_RefreshRate;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
  }
  pp.Windowed = IsWindowed() ? TRUE : FALSE;
  pp.MultiSampleType = D3DMULTISAMPLE_NONE;
  pp.MultiSampleQuality = 0;
  pp.EnableAutoDepthStencil = (m_Params.mu32_Flags & DeviceCreationParams::kAutoDepthStencil) ? TRUE : FALSE;
  // With this flag the depth contents are undefined after a present, so each frame has to clear
  // depth before relying on it.
  if (pp.EnableAutoDepthStencil) pp.Flags = D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  pp.AutoDepthStencilFormat = FormatOfKind(m_Params.mu32_DepthFormat);
  switch (m_Params.mu32_PresentInterval) {
    case 0: pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE; break;
    case 1: pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE; break;
    case 2: pp.PresentationInterval = D3DPRESENT_INTERVAL_TWO; break;
    default: pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT; break;
  }
  // Kept apart because SelectFormats and GetLargestDisplayMode query the adapter with this format.
  m_BackBufferFormat = pp.BackBufferFormat;
}

// Sets fallbacks first and replaces them only where the adapter confirms something better, so each
// format member holds a value even for a reference device, an unlisted vendor or a refused query.
void GraphicsDevice::SelectFormats() {
  mu32_CapsFlags &= ~(kCapsShadowMaps1 | kCapsShadowMaps2);
  m_DepthTextureFormat = D3DFMT_D24S8;
  m_BC1Format = D3DFMT_DXT1;
  m_TwoChannelFormat = D3DFMT_DXT5;
  m_OneChannelFormat = D3DFMT_DXT1;
  mu8_ShadowFilterKind = 1;
  if (m_DeviceType != D3DDEVTYPE_HAL || !m_pD3D) return;
  D3DFORMAT depthCandidates[3] = {};
  D3DFORMAT shadowCandidates[2] = {};
  uint32_t depthCount = 0, shadowCount = 0;
  if (mu32_VendorId == kVendorAti || mu32_VendorId == kVendorIntel) {
    depthCandidates[0] = FOURCC_INTZ, depthCandidates[1] = FOURCC_DF24, depthCandidates[2] = FOURCC_DF16;
    depthCount = 3;
    shadowCandidates[0] = D3DFMT_D24S8, shadowCandidates[1] = D3DFMT_D16;
    shadowCount = 2;
  } else if (mu32_VendorId == kVendorNvidia) {
    depthCandidates[0] = FOURCC_INTZ, depthCandidates[1] = FOURCC_RAWZ;
    depthCount = 2;
    shadowCandidates[0] = D3DFMT_D24S8;
    shadowCount = 1;
  }
  auto supported = [this](DWORD usage, D3DFORMAT format) {
    return SUCCEEDED(m_pD3D->CheckDeviceFormat(mu32_Adapter, m_DeviceType, m_BackBufferFormat, usage,
                                               D3DRTYPE_TEXTURE, format));
  };
  if (supported(0, FOURCC_ATI1)) m_OneChannelFormat = FOURCC_ATI1;
  if (supported(0, FOURCC_ATI2)) m_TwoChannelFormat = FOURCC_ATI2;
  // The candidates stand in order of preference and the first accepted one wins: if INTZ is
  // refused and DF24 accepted, DF16 is not asked about. An unlisted vendor has a count of 0 and
  // keeps D24S8.
  for (uint32_t i = 0; i < depthCount; ++i) {
    if (supported(D3DUSAGE_DEPTHSTENCIL, depthCandidates[i])) {
      m_DepthTextureFormat = depthCandidates[i];
      break;
    }
  }
  // One usable depth format is enough to set both shadow flags and filter kind 4, which
  // CreateDefaultResources later puts into the shadow sampler. Otherwise kind 1 stays.
  for (uint32_t i = 0; i < shadowCount; ++i) {
    if (supported(D3DUSAGE_DEPTHSTENCIL, shadowCandidates[i])) {
      mu32_CapsFlags |= kCapsShadowMaps1 | kCapsShadowMaps2;
      mu8_ShadowFilterKind = 4;
      break;
    }
  }
}

// Works with or without a device: it borrows the device's Direct3D object under an extra reference
// or makes a temporary one, so the single Release below fits both cases. Without any mode the
// result is 0 by 0, and either output pointer may be null.
void GraphicsDevice::GetLargestDisplayMode(uint32_t* width, uint32_t* height) {
  GraphicsDevice* device = g_pGfxDevice;
  IDirect3D9* d3d = nullptr;
  UINT adapter = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  if (device && device->m_pD3D) {
    d3d = device->m_pD3D;
    d3d->AddRef();
    adapter = device->mu32_Adapter;
    format = device->m_BackBufferFormat;
  } else {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
  }
  uint32_t bestWidth = 0, bestHeight = 0;
  if (d3d) {
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE mode{};
      if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &mode))) continue;
      // Width decides and height only breaks ties: 1920 by 1080 beats 1600 by 1200, and 1920 by
      // 1200 then beats 1920 by 1080.
      if (mode.Width > bestWidth || (mode.Width == bestWidth && mode.Height > bestHeight)) {
        bestWidth = mode.Width;
        bestHeight = mode.Height;
      }
    }
    d3d->Release();
  }
  if (width) *width = bestWidth;
  if (height) *height = bestHeight;
}

bool GraphicsDevice::CreateGlobal(const DeviceCreationParams& params) {
  if (g_pGfxDevice) return false;
  auto* device = new (std::nothrow) GraphicsDevice();
  if (!device) return false;
  // Published before Construct runs, because DestroyGlobal finds the object to delete through the
  // global.
  g_pGfxDevice = device;
  Construct(device, params);
  if (device->mu32_DeviceFlags & kCreationFailed) {
    DestroyGlobal();
    return false;
  }
  // All four steps run even when an earlier one fails; the results are judged together afterwards.
  const bool resources = device->CreateDefaultResources();
  const bool quads = device->CreateQuadGeometry();
  const bool states = device->CreateDefaultStates();
  const bool textures = device->CreateDefaultTextures();
  if (!(resources && quads && states && textures)) {
    DestroyGlobal();
    return false;
  }
  device->mu8_DeviceReady = 1;
  device->ApplyDefaultStates();
  device->BeginScene();
  device->SetRenderTargets(nullptr);
  const uint32_t black[4] = {0, 0, 0, 0};
  device->Clear(0x3F, black, 1.0f, 0);
  device->EndScene();
  device->Present();
  // The idle presenter is optional: if it or its event cannot be made, the device still counts as
  // created and mp_IdlePresenter is not set, which the wake and sleep calls check for.
  auto* presenter = new (std::nothrow) IdlePresenter();
  if (presenter && presenter->m_WakeUp.Create("WakeUp", true)) {
    presenter->m_WakeUp.Set();
    device->mp_IdlePresenter = presenter;
  } else {
    delete presenter;
  }
  return true;
}

void GraphicsDevice::DestroyGlobal() {
  GraphicsDevice* device = g_pGfxDevice;
  if (!device) return;
  // The global is cleared after the delete, so code run by the destructor still finds the device
  // through it.
  delete device;
  g_pGfxDevice = nullptr;
}

bool GraphicsDevice::CreateDeclarationCache() {
  if (!m_pDeclarationCache) m_pDeclarationCache = VertexDeclarationCache::Create();
  return m_pDeclarationCache != nullptr;
}

// The sampler, quad buffer and readback target are made only where absent, so a repeated call
// keeps the existing ones. It needs SelectFormats to have run, since the shadow filter kind comes
// from there.
bool GraphicsDevice::CreateDefaultResources() {
  if (!CreateDefaultRenderTargets()) return false;
  if (!CreateDeclarationCache()) return false;
  SamplerStateDesc shadow;
  shadow.mu8_Filter = mu8_ShadowFilterKind;
  // On ATI hardware Fetch4 is switched on by writing this code into the sampler's mip bias, so
  // here the field carries no real bias.
  if (mu32_CapsFlags & kCapsFetch4) shadow.mu32_LodBias = FOURCC_GET4;
  if (!m_pShadowMapSamplerState) m_pShadowMapSamplerState = m_StateCache.GetSamplerState(shadow);
  if (!m_pQuadBuffer) {
    m_pQuadBuffer = new (std::nothrow) GfxVertexBuffer(this, 80, 0);
    if (!m_pQuadBuffer) return false;
    // Four vertices of five floats, 20 bytes each, which makes the 80 bytes allocated above. Each
    // holds a corner from 0 to 1, a constant 0.5 and the corner again; the second reads 1, 0, 0.5,
    // 1, 0. Their order suits a triangle strip.
    static constexpr float kQuad[20] = {0, 0, 0.5f, 0, 0, 1, 0, 0.5f, 1, 0, 0, 1, 0.5f, 0, 1, 1, 1, 0.5f, 1, 1};
    void* bytes = nullptr;
    // A buffer that cannot be locked stays unfilled.
    if (m_pQuadBuffer->Lock(&bytes, 0, sizeof(kQuad), 0) && bytes) {
      std::memcpy(bytes, kQuad, sizeof(kQuad));
      m_pQuadBuffer->Unlock();
    }
  }
  if (!m_pReadbackTarget) {
    m_pReadbackTarget =
        CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget | TextureDesc::kSystemCopy, 16, 16, 0, 1));
    if (!m_pReadbackTarget) return false;
  }
  return true;
}

bool GraphicsDevice::SupportsMRTIndependentBitDepths() const {
  return (m_Caps.PrimitiveMiscCaps & D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS) != 0;
}

// Returns 1 once generation was requested, and 0 when the device lacks the capability, the texture
// was not made with kAutoMipmaps, or there is no Direct3D texture behind it.
uint32_t GraphicsDevice::GenerateMips(GfxTexture* texture, uint32_t linear) {
  if (!(mu32_CapsFlags & kCapsAutoGenMipmaps) || !texture || !(texture->mu32_Flags & TextureDesc::kAutoMipmaps) ||
      !texture->Texture()) {
    return 0;
  }
  texture->Texture()->SetAutoGenFilterType(linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
  texture->Texture()->GenerateMipSubLevels();
  return 1;
}

HRESULT GraphicsDevice::UpdateTexture(GfxTexture* source, GfxTexture* destination) {
  if (!source || !destination || !source->Texture() || !destination->Texture() || !m_pDevice) {
    return D3DERR_INVALIDCALL;
  }
  if (source->Texture()->GetType() == D3DRTYPE_TEXTURE) {
    // Direct3D's UpdateTexture copies only regions marked dirty, so the whole source is marked
    // first; otherwise parts considered unchanged would be skipped.
    static_cast<IDirect3DTexture9*>(source->Texture())->AddDirtyRect(nullptr);
  }
  return m_pDevice->UpdateTexture(source->Texture(), destination->Texture());
}

}  // namespace zev
