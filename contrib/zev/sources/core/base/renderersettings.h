#pragma once
// The renderer's settings value, low enough for every folder that draws for
// the renderer to read it through the render context.
#include <cstdint>

namespace zev {

// The renderer's settings: the colours, switches and values the game, the
// start-up and the views choose, which the frame code reads. One value,
// read and written through the renderer.
struct RendererSettings {
  uint32_t mu32_Colours[3] = {0x00FFFFFF, 0xFF101010, 0xFFFFFFFF};
  uint32_t mu32_ClearEachFrame = 0;
  uint32_t mu32_ClearColour = 0;
  float mf_MaxViewDistance = 100000.0f;
  uint32_t mu32_PassEnableMask = 0x014E4235;
  uint32_t mu32_HighPrecision = 1;
  uint32_t mu32_DistanceCulling = 1;
  uint32_t mu32_OccluderTrimming = 1;
  uint32_t mu32_Instancing = 1;
  // 0: deferred (G-buffer) path, 1: forward path.
  uint32_t mu32_RenderPath = 0;
  // Non-zero: materials hand their lighting bit to the lighting block.
  uint32_t mu32_LightingOverride = 0;
  uint32_t mu32_LightingMode = 0;
  uint8_t mu8_LodOffset = 0;
};

}  // namespace zev
