#pragma once
// A recording device with the renderer started on it, shut down (and the
// library's globals cleared) after the test; and a capture of the engine
// log for the refusals the renderer reports.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../device/createdsupport.h"
#include "core/base/vertexformat.h"
#include "core/frame/renderer.h"
#include "kernel/app/log.h"
#include "win32/thread.h"
#include "win32/windowsystem.h"

namespace zevcoretest {

namespace dt = d3d9::testing;

// Every engine log line while it is installed.
class CoreLogCapture {
 public:
  CoreLogCapture() { m_Previous = APP_SetLogSink(&CoreLogCapture::Sink); }
  ~CoreLogCapture() { APP_SetLogSink(m_Previous); Lines().clear(); }
  bool Contains(const char* text) const { return Count(text) != 0; }
  // How many lines hold the text.
  size_t Count(const char* text) const {
    std::lock_guard<std::mutex> lock(Mutex());
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
  }

 private:
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(text);
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  EngineLogSink m_Previous = nullptr;
};

// A recording device with a geometry pool and its dynamic buffers, and the
// vertex format records of builds on that device.
class GeometryPoolOnDevice : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    zev::GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(m_Pool.CreateDynamicBuffers(device));
    m_Formats = std::make_unique<zev::VertexFormatCache>(device);
  }
  void TearDown() override {
    m_Formats.reset();  // its declarations go before the device is checked
    m_Pool.DestroyDynamicBuffers();
    CreatedDevice::TearDown();
  }
  zev::GeometryBuildTarget Target() { return {&m_Pool, m_Formats.get()}; }
  zev::GeometryPool m_Pool;
  std::unique_ptr<zev::VertexFormatCache> m_Formats;
};

class RendererOnDevice : public zevtest::CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    // The display modes the renderer lists, without starting the screen.
    const win32::DEVMODEA mode{sizeof(win32::DEVMODEA), 0, 32, 1280, 720, 60};
    win32::SetDisplayModesForTesting(&mode, 1, &mode);
    m_Device = Create(m_DeviceParams);
    ASSERT_NE(m_Device, nullptr);
    ASSERT_EQ(zev::Renderer::s_pInstance, nullptr) << "a renderer was left by another test";
    m_Renderer = zev::RendererStartup();
    ASSERT_NE(m_Renderer, nullptr);
    if (mb_MakeParticles) {
      ASSERT_TRUE(m_Renderer->MakeParticles());
    }
  }
  void TearDown() override {
    ShutdownRenderer();
    EXPECT_EQ(zev::Renderer::s_pInstance, nullptr);
    EXPECT_EQ(zev::g_pViewportState, nullptr);
    win32::SetDisplayModesForTesting(nullptr, 0, nullptr);
    CreatedDevice::TearDown();
  }
  bool Attach(uint32_t threadingMode) { return zev::RendererAttachWindow(m_Renderer, nullptr, 0, threadingMode) == 1; }
  void ShutdownRenderer() {
    zev::RendererShutdown(m_Renderer);
    m_Renderer = nullptr;
  }

  // Set before SetUp: the renderer makes its own particle system.
  bool mb_MakeParticles = false;
  // The step of the frames a test opens itself.
  static constexpr float kFrameStep = 1.0f / 60.0f;
  zev::Renderer* m_Renderer = nullptr;
  // The device made for the renderer (it attaches to it with its window).
  zev::GraphicsDevice* m_Device = nullptr;
  // The device the renderer starts on (a fixture may ask its adapter for
  // more before SetUp).
  zev::DeviceCreationParams m_DeviceParams = Params();
};

// Clears the process-wide renderer instance for its lifetime: what runs
// meanwhile must use the renderer it is handed.
struct WithoutProcessRenderer : zevtest::ClearedGlobal<zev::Renderer> {
  WithoutProcessRenderer() : ClearedGlobal(zev::Renderer::s_pInstance) {}
};

}  // namespace zevcoretest
