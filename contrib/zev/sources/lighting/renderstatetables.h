#pragma once
// The renderer's shared blend and depth-stencil states, chosen by number:
// 43 blend states, then 6 depth modes x 20 stencil modes. Passes bind by
// index, so no descriptor is built or hashed during a frame; the raster
// switches (cull, fill, alpha test) write the device only on a change.
#include <cstdint>

namespace zev {
class GraphicsDevice;
struct BlendState;
struct DepthStencilState;
}  // namespace zev

class RenderStateTables {
 public:
  static constexpr uint32_t kBlendStates = 43;
  static constexpr uint32_t kDepthModes = 6;
  static constexpr uint32_t kStencilModes = 20;
  static constexpr uint32_t kEntries = kBlendStates + kDepthModes * kStencilModes;

  RenderStateTables() = default;
  ~RenderStateTables() { ReleaseStateTables(); }
  RenderStateTables(const RenderStateTables&) = delete;
  RenderStateTables& operator=(const RenderStateTables&) = delete;

  // Fills the table from the device's state cache; false (and an empty
  // table) when an object cannot be made.
  bool CreateStateTables(zev::GraphicsDevice* device);
  // Drops the table's reference of every object.
  void ReleaseStateTables();

  // Null for an index outside the table.
  zev::BlendState* GetBlendStateByIndex(uint32_t index) const;
  zev::DepthStencilState* GetDepthStencilStateByIndex(uint32_t depthMode, uint32_t stencilMode) const;
  void SetBlendStateByIndex(uint32_t index);
  // The constant blend factor is the byte of factor (0 to 1) in all four bytes.
  void SetBlendStateWithFactor(uint32_t index, float factor);
  void SetDepthStencilStateByIndex(uint32_t depthMode, uint32_t stencilMode);
  // Culling off, solid fill, no alpha test, then the two states.
  void ResetRasterState(uint32_t blendIndex, uint32_t depthMode, uint32_t stencilMode);
  void SetAlphaTestEnable(bool on);
  void SetWireframe(bool on);
  // cull 0: none; else counter-clockwise faces when frontFlag differs from
  // the mirror flag, clockwise ones otherwise.
  void SetCullMode(uint32_t cull, uint32_t frontFlag);

  static uint32_t BlendFactorWord(float factor);

  // Set while a mirrored view renders: swaps the culled winding.
  bool mb_Mirror = false;

 private:
  zev::GraphicsDevice* mp_Device = nullptr;
  void* m_Entries[kEntries] = {};
};
