#pragma once
// The main of the renderer's benchmark programs: the renderer on the
// recording device, rendering on the caller, around the run.
#include <cstdio>

#include "bench/benchrun.h"
#include "core/frame/renderer.h"
#include "d3d9/testing.h"
#include "device/graphicsdevice.h"

inline int RunBenchmarksWithRenderer(int argc, char** argv) {
  d3d9::testing::SetAdapter(d3d9::testing::DefaultAdapter());
  zev::DeviceCreationParams params{64, 64, 16, 8, 0, 0, 0, zev::DeviceCreationParams::kWindowed, nullptr};
  zev::Renderer* renderer = zev::GraphicsDevice::CreateGlobal(params) ? zev::RendererStartup() : nullptr;
  if (!renderer || !zev::RendererAttachWindow(renderer, nullptr, 0, 0)) {
    std::fprintf(stderr, "the renderer could not be started\n");
    return 1;
  }
  const int status = RunBenchmarks(argc, argv);
  zev::RendererShutdown(renderer);
  zev::GraphicsDevice::DestroyGlobal();
  return status;
}
