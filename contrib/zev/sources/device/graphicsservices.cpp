// The graphics services component over the one graphics device.
#include "device/graphicsservices.h"

#include "device/graphicsdevice.h"
#include "device/shadermanager.h"

namespace zev {

using namespace d3d9;

// The descriptor is made once here at namespace scope, and GetClassDescriptor hands out its
// address, so the kernel sees the same object for each instance of the class.
com::ClassDescriptor g_GraphicsServicesDescriptor = com::MakeDescriptor<GraphicsServices>("graphics::Services");

com::ClassDescriptor* GraphicsServices::GetClassDescriptor() const { return &g_GraphicsServicesDescriptor; }

namespace {

// The device's Direct3D object with a reference, or a temporary one.
IDirect3D9* Direct3D() {
  // Both paths give the caller one reference of its own, so it releases exactly once without
  // knowing which path ran. The temporary object lets display modes be listed before a device
  // exists.
  if (GraphicsDevice* device = g_pGfxDevice; device && device->GetD3D()) {
    device->GetD3D()->AddRef();
    return device->GetD3D();
  }
  return Direct3DCreate9(D3D_SDK_VERSION);
}

}  // namespace

bool GraphicsServices::CreateDevice(const graphics::DeviceParameters& parameters) {
  DeviceCreationParams params{};
  params.mu32_Width = parameters.mu32_Width;
  params.mu32_Height = parameters.mu32_Height;
  params.mu32_ColorFormat = parameters.mu32_Sixteen;
  params.mu32_DepthFormat = parameters.mu32_Eight;
  params.mu32_PresentInterval = parameters.mu32_VerticalSync;
  params.mu32_Multisample = parameters.mu32_Multisample;
  params.mu32_RefreshRate = parameters.mu32_Zero;
  // The record flag is an adapter option and not a device flag, so it is taken out of the flags
  // word here and passed on as a bool in the next step.
  params.mu32_Flags = parameters.mu32_Flags & ~graphics::DeviceParameters::kRecordCalls;
  params.m_AdapterOptions.recordCalls = (parameters.mu32_Flags & graphics::DeviceParameters::kRecordCalls) != 0;
  params.m_Window = parameters.m_Window;
  // The timer is read at this moment, so SetDeviceTimer has to run before CreateDevice; a timer
  // set later goes to the next device created.
  params.mp_Timer = mp_DeviceTimer;
  return GraphicsDevice::CreateGlobal(params);
}

void GraphicsServices::SetDeviceTimer(graphics::DeviceTimer* timer) { mp_DeviceTimer = timer; }

void GraphicsServices::GetDesktopResolution(uint32_t* width, uint32_t* height) {
  GraphicsDevice::GetLargestDisplayMode(width, height);
}

bool GraphicsServices::IsWindowed() { return g_pGfxDevice && g_pGfxDevice->IsWindowed(); }

void GraphicsServices::InitShaders() {
  if (g_pGfxDevice) ShaderManager::Startup(*g_pGfxDevice);
}

void GraphicsServices::ShutdownShaders() { GraphicsDevice::DestroyGlobal(); }

float GraphicsServices::GetRefreshRate() { return g_pGfxDevice ? g_pGfxDevice->GetRefreshRate() : 0.0f; }

void GraphicsServices::SetBlackFrames(uint32_t frames) {
  if (g_pGfxDevice) g_pGfxDevice->RequestBlackFrames(frames);
}

// Without a device the factor reads as a neutral 1, and SetDisplayFactor drops its value, so a
// factor set before CreateDevice is not kept.
float GraphicsServices::GetDisplayFactor() { return g_pGfxDevice ? g_pGfxDevice->GetDisplayFactor() : 1.0f; }

void GraphicsServices::SetDisplayFactor(float factor) {
  if (g_pGfxDevice) g_pGfxDevice->SetDisplayFactor(factor);
}

uint32_t GraphicsServices::GetDisplayModeCount() {
  IDirect3D9* d3d = Direct3D();
  if (!d3d) return 0;
  // GetDisplayMode enumerates the same adapter and format, which makes 0 to count - 1 its valid
  // indices.
  const uint32_t count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  d3d->Release();
  return count;
}

bool GraphicsServices::GetDisplayMode(uint32_t index, graphics::DisplayMode* mode) {
  IDirect3D9* d3d = Direct3D();
  if (!d3d || !mode) {
    // A null mode can arrive after the reference was taken, so this path has to give it back too.
    if (d3d) d3d->Release();
    return false;
  }
  D3DDISPLAYMODE found{};
  const bool ok = SUCCEEDED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, index, &found));
  d3d->Release();
  // The caller's mode is written on success and otherwise keeps its old contents.
  if (ok) *mode = graphics::DisplayMode{found.Width, found.Height, found.RefreshRate, found.Format};
  return ok;
}

}  // namespace zev
