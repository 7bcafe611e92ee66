#pragma once
// A graphics device on the in-memory Direct3D 9 device, published as the
// one device for the test and withdrawn after it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "d3d9/testing.h"
#include "device/graphicsdevice.h"
#include "device/vertexdeclaration.h"
#include "devicetestaccess.h"

namespace zevtest {

namespace dt = d3d9::testing;

// The adapter options of the devices tests make: they keep the call and
// draw logs the tests read (a game's device keeps neither).
inline d3d9::AdapterOptions RecordingAdapter() {
  d3d9::AdapterOptions options;
  options.recordCalls = true;
  return options;
}

// Opens a device on a 64 x 32 in-memory Direct3D device with its
// declaration cache, default states and default textures; it keeps the
// logs.
inline void OpenTestDevice(zev::GraphicsDevice* device) {
  d3d9::IDirect3D9* d3d = d3d9::Direct3DCreate9WithOptions(d3d9::D3D_SDK_VERSION, RecordingAdapter());
  d3d9::IDirect3DDevice9* d3dDevice = nullptr;
  d3d9::D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 32;
  pp.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
  pp.Windowed = d3d9::TRUE;
  pp.EnableAutoDepthStencil = d3d9::TRUE;
  pp.AutoDepthStencilFormat = d3d9::D3DFMT_D24S8;
  const d3d9::HRESULT created =
      d3d->CreateDevice(0, d3d9::D3DDEVTYPE_HAL, nullptr, d3d9::D3DCREATE_MULTITHREADED, &pp, &d3dDevice);
  device->AdoptDirect3D(d3d, d3dDevice);
  ASSERT_EQ(created, d3d9::D3D_OK);
  zev::GraphicsDeviceTestAccess::mu32_CapsFlags(*device) = zev::GraphicsDevice::kCapsAutoGenMipmaps;
  ASSERT_TRUE(device->CreateDeclarationCache());
  ASSERT_TRUE(device->CreateDefaultStates());
  ASSERT_TRUE(device->CreateDefaultTextures());
  device->ApplyDefaultStates();
  dt::ClearCalls(device->GetD3DDevice());
}

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dt::SetAdapter(dt::DefaultAdapter());
    m_previous = zev::g_pGfxDevice;
    m_device = new zev::GraphicsDevice();
    zev::g_pGfxDevice = m_device;
    OpenTestDevice(m_device);
  }
  void TearDown() override {
    d3d9::IDirect3DDevice9* d3d = D3D();
    d3d->AddRef();
    delete m_device;
    zev::g_pGfxDevice = m_previous;
    // Everything the engine made was released with the device.
    EXPECT_EQ(d3d->Release(), 0u);
    dt::SetAdapter(dt::DefaultAdapter());
  }

  d3d9::IDirect3DDevice9* D3D() const { return m_device->GetD3DDevice(); }
  // The (state, value) pairs of the render-state calls since the log was
  // last cleared.
  std::vector<std::pair<d3d9::DWORD, d3d9::DWORD>> RenderStates() const {
    std::vector<std::pair<d3d9::DWORD, d3d9::DWORD>> states;
    size_t count = 0;
    const dt::CallRecord* calls = dt::Calls(D3D(), &count);
    for (size_t i = 0; i < count; ++i) {
      if (calls[i].call == dt::Call::SetRenderState) states.emplace_back(calls[i].a, calls[i].b);
    }
    return states;
  }
  // The (sampler, type, value) triples of the sampler-state calls.
  std::vector<std::vector<d3d9::DWORD>> SamplerStates() const {
    std::vector<std::vector<d3d9::DWORD>> states;
    size_t count = 0;
    const dt::CallRecord* calls = dt::Calls(D3D(), &count);
    for (size_t i = 0; i < count; ++i) {
      if (calls[i].call == dt::Call::SetSamplerState) states.push_back({calls[i].a, calls[i].b, calls[i].c});
    }
    return states;
  }
  size_t Count(dt::Call call) const { return dt::CountCalls(D3D(), call); }
  void Clear() const { dt::ClearCalls(D3D()); }

  zev::GraphicsDevice* m_device = nullptr;
  zev::GraphicsDevice* m_previous = nullptr;
};

using StateList = std::vector<std::pair<d3d9::DWORD, d3d9::DWORD>>;

}  // namespace zevtest
