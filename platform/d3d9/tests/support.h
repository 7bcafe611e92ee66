#pragma once
// A device on the adapter a test configured, released at the end.
#include <gtest/gtest.h>

#include "d3d9/d3d9.h"
#include "d3d9/testing.h"

namespace d3d9test {

using namespace d3d9;
namespace dt = d3d9::testing;

// The options of the devices tests make: they keep the call and draw logs
// the tests read.
inline AdapterOptions Recording() {
  AdapterOptions options;
  options.recordCalls = true;
  return options;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { dt::SetAdapter(dt::DefaultAdapter()); }
  void TearDown() override {
    if (m_device) {
      EXPECT_EQ(m_device->Release(), 0u) << "a test left a resource alive";
    }
    if (m_d3d) m_d3d->Release();
    dt::SetAdapter(dt::DefaultAdapter());
  }
  IDirect3DDevice9* Make(UINT width = 64, UINT height = 32, BOOL autoDepth = TRUE, HWND window = nullptr,
                         const AdapterOptions& options = Recording()) {
    m_d3d = Direct3DCreate9WithOptions(D3D_SDK_VERSION, options);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = autoDepth;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.hDeviceWindow = window;
    m_parameters = pp;
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_MULTITHREADED, &pp, &m_device), D3D_OK);
    return m_device;
  }
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  D3DPRESENT_PARAMETERS m_parameters{};
};

}  // namespace d3d9test
