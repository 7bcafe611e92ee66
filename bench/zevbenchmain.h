#pragma once
// The main of the renderer's benchmark programs: the renderer on the
// recording device, rendering on the caller, around the run.
#include <cstdio>

#include "bench/benchrun.h"
#include "core/frame/renderer.h"
#include "d3d9/testing.h"
#include "device/graphicsdevice.h"

// The renderer a benchmark program runs on, started and stopped around it;
// the program hands it to each benchmark it registers.
class BenchRenderer {
 public:
  BenchRenderer() {
    d3d9::testing::SetAdapter(d3d9::testing::DefaultAdapter());
    zev::DeviceCreationParams params{64, 64, 16, 8, 0, 0, 0, zev::DeviceCreationParams::kWindowed, nullptr};
    mb_Device = zev::GraphicsDevice::CreateGlobal(params);
    mp_Renderer = mb_Device ? zev::RendererStartup() : nullptr;
    if (mp_Renderer && !zev::RendererAttachWindow(mp_Renderer, nullptr, 0, 0)) {
      zev::RendererShutdown(mp_Renderer);
      mp_Renderer = nullptr;
    }
    if (!mp_Renderer) std::fprintf(stderr, "the renderer could not be started\n");
  }
  ~BenchRenderer() {
    if (mp_Renderer) zev::RendererShutdown(mp_Renderer);
    if (mb_Device) zev::GraphicsDevice::DestroyGlobal();
  }
  BenchRenderer(const BenchRenderer&) = delete;
  BenchRenderer& operator=(const BenchRenderer&) = delete;
  zev::Renderer* Get() const { return mp_Renderer; }

 private:
  bool mb_Device = false;
  zev::Renderer* mp_Renderer = nullptr;
};
