#pragma once
// A device made by the device's own creation on a configured adapter, with
// a timer that records the device's waits instead of sleeping; destroyed
// after the test, which checks that nothing of the Direct3D device is left.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "d3d9/testing.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"

namespace zevtest {

namespace dt = d3d9::testing;

// Clears a process-wide pointer for its lifetime and puts back what it held
// on every way out of the scope (a failed ASSERT too): what runs meanwhile
// must use what it is handed.
template <typename T>
class ClearedGlobal {
 public:
  explicit ClearedGlobal(T*& global) : m_Global(global), mp_Kept(global) { global = nullptr; }
  ~ClearedGlobal() { m_Global = mp_Kept; }
  ClearedGlobal(const ClearedGlobal&) = delete;
  ClearedGlobal& operator=(const ClearedGlobal&) = delete;

 private:
  T*& m_Global;
  T* const mp_Kept;
};

// The process-wide graphics device cleared for a scope.
struct WithoutProcessDevice : ClearedGlobal<zev::GraphicsDevice> {
  WithoutProcessDevice() : ClearedGlobal(zev::g_pGfxDevice) {}
};

class RecordingTimer final : public zev::DeviceTimer {
 public:
  void Sleep(uint32_t milliseconds) override {
    m_Sleeps.push_back(milliseconds);
    m_Now += static_cast<int64_t>(milliseconds) * 1000;
  }
  // Each reading moves the clock by the step.
  int64_t Counter() override { return m_Now += m_Step; }
  int64_t Frequency() override { return 1000000; }

  std::vector<uint32_t> m_Sleeps;
  int64_t m_Now = 0;
  int64_t m_Step = 0;
};

class CreatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dt::SetAdapter(dt::DefaultAdapter());
    m_WithoutPrevious.emplace();
  }
  void TearDown() override {
    zev::GraphicsDevice::DestroyGlobal();
    if (m_D3D) {
      EXPECT_EQ(m_D3D->Release(), 0u) << "the device left a Direct3D object alive";
    }
    m_D3D = nullptr;
    m_WithoutPrevious.reset();
    dt::SetAdapter(dt::DefaultAdapter());
  }

  // Parameters of a device that keeps the call and draw logs.
  static zev::DeviceCreationParams Params(uint32_t width = 64, uint32_t height = 32,
                                          uint32_t flags = zev::DeviceCreationParams::kWindowed,
                                          win32::HWND window = nullptr) {
    zev::DeviceCreationParams params{width, height, 16, 8, 1, 0, 0, flags, window};
    params.m_AdapterOptions.recordCalls = true;
    return params;
  }
  // Creates the device (with the fixture's timer unless the parameters name
  // one); the test keeps a reference on its Direct3D device, which keeps
  // the logs the fixture reads whatever the parameters asked.
  zev::GraphicsDevice* Create(const zev::DeviceCreationParams& params = Params()) {
    zev::DeviceCreationParams timed = params;
    timed.m_AdapterOptions.recordCalls = true;
    if (!timed.mp_Timer) timed.mp_Timer = mp_CreationTimer;
    if (!zev::GraphicsDevice::CreateGlobal(timed)) return nullptr;
    m_D3D = zev::g_pGfxDevice->GetD3DDevice();
    m_D3D->AddRef();
    return zev::g_pGfxDevice;
  }
  size_t Count(dt::Call call) const { return dt::CountCalls(m_D3D, call); }
  std::vector<dt::CallRecord> CallsOf(dt::Call call) const {
    size_t count = 0;
    const dt::CallRecord* calls = dt::Calls(m_D3D, &count);
    std::vector<dt::CallRecord> found;
    for (size_t i = 0; i < count; ++i) {
      if (calls[i].call == call) found.push_back(calls[i]);
    }
    return found;
  }
  // A colour render target of the given size (and level count).
  static zev::GfxTexture* Target(uint16_t width, uint16_t height, uint32_t levels = 1, uint32_t kind = 0) {
    const uint32_t flags = zev::TextureDesc::kRenderTarget | (levels > 1 ? zev::TextureDesc::kMipChain : 0);
    return zev::g_pGfxDevice->CreateTexture(zev::TextureDesc::Make(flags, width, height, kind, levels));
  }
  static uint32_t Texel(zev::GfxTexture* texture, uint32_t x = 0, uint32_t y = 0) {
    d3d9::IDirect3DSurface9* surface = texture->GetSurface();
    const dt::Memory memory = dt::SurfaceMemory(surface);
    uint32_t value = 0;
    std::memcpy(&value, memory.bytes + static_cast<size_t>(y) * memory.pitch + 4 * x, 4);
    return value;
  }

  RecordingTimer m_Timer;
  // The timer Create hands the device (a test may hand its own).
  zev::DeviceTimer* mp_CreationTimer = &m_Timer;
  // The device the process held before the test, put back by TearDown.
  std::optional<WithoutProcessDevice> m_WithoutPrevious;
  d3d9::IDirect3DDevice9* m_D3D = nullptr;
};

}  // namespace zevtest
