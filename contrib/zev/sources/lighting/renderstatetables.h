#pragma once
// The renderer's shared blend and depth-stencil states, chosen by number:
// 43 blend states, then 6 depth modes x 20 stencil modes. Passes bind by
// index, so no descriptor is built or hashed during a frame; the raster
// switches (cull, fill, alpha test) write the device only on a change.
// Beside the table: the renderer's texture binding with its sampler table,
// the binding of a mesh element's declaration, indices and streams (with
// hardware instancing), the drawing of one range, and the fog constant.
#include <cstdint>

#include "core/base/passstate.h"
#include "lighting/rendersettings.h"

namespace zev {
class GraphicsDevice;
class GfxTexture;
class GfxVertexBuffer;
class DeviceIndexBuffer;
class VertexDeclaration;
struct BlendState;
struct DepthStencilState;
struct SamplerState;
}  // namespace zev

class Texture;

// One range of a mesh element: first index (or vertex) and index count.
struct MeshRange {
  uint32_t mu32_Start = 0;
  uint32_t mu32_Count = 0;
};

// What a draw of a mesh element needs: its primitive kind (0 indexed
// triangle lists, 4 plain triangle lists, any other indexed strips), one or
// two index buffers (the second in the alternative order), the vertex count
// of its first vertex buffer and its ranges.
struct MeshElement {
  static constexpr uint32_t kPlainTriangles = 4;
  uint32_t mu32_PrimitiveKind = 0;
  uint32_t mu32_IndexBufferCount = 0;
  zev::DeviceIndexBuffer* mp_IndexBuffers[2] = {};
  uint32_t mu32_VertexCount = 0;
  uint32_t mu32_RangeCount = 0;
  const MeshRange* mp_Ranges = nullptr;
};

// One vertex stream of a draw: a stream with an instance count of at least
// 1 is the instance stream; bit 0 of the flags binds it from offset 0.
struct MeshStream {
  static constexpr uint32_t kIgnoreOffset = 0x1;
  zev::GfxVertexBuffer* mp_Buffer = nullptr;
  uint32_t mu32_Stride = 0;
  uint32_t mu32_Offset = 0;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_InstanceCount = 0;
};

// A vertex format: its flag bits and one declaration per pass slot.
struct MeshVertexFormat {
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kRli1Bits = 0x1008;
  static constexpr uint32_t kRli2Bits = 0xA000;
  uint32_t mu32_Flags = 0;
  zev::VertexDeclaration* mp_Declarations[kSlots] = {};
};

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

  // ---- textures
  // Stages first to last get the device's default texture; the whole range
  // 0 to 15 also clears the four vertex-texture stages.
  void UnbindTextures(uint32_t first, uint32_t last);
  // The texture's device texture with its own sampler state; a missing
  // texture (or one without a device texture) is the default texture.
  void BindTexture(uint32_t stage, const Texture* texture);
  // As BindTexture, with sampler state samplerIndex of the sampler table.
  void BindTextureWithSampler(uint32_t stage, const Texture* texture, uint32_t samplerIndex);
  // The device texture alone; a missing one is not replaced.
  void SetTextureOnly(uint32_t stage, const Texture* texture);
  void BindVertexTextureWithSampler(uint32_t stage, const Texture* texture, uint32_t samplerIndex);

  // ---- geometry
  // Binds the element's declaration, index buffer and streams; a stream with
  // instances turns hardware instancing on. False when the format has no
  // declaration for the pass's slot (nothing is bound).
  bool BindGeometry(const MeshVertexFormat& format, const MeshElement* element, const MeshStream* streams,
                    uint32_t streamCount);
  // Draws range rangeIndex of the element bound last; nothing for a count
  // of 0, a range the element does not have, or no element.
  void DrawElementRange(uint32_t rangeIndex);

  // ---- fog, targets and the device's caches
  // Copies the fog block; with fog on, vertex constant 101 becomes the
  // exponential density term.
  void SetFogParameters(const FogSettings& fog);
  void RestoreDefaultRenderTargets();
  // The device forgets its cached states (bound targets stay known), so
  // every later change reaches it.
  void ResetDeviceStateCache();

  // Set while a mirrored view renders: swaps the culled winding.
  bool mb_Mirror = false;
  // Bound in place of a missing texture (the device's default texture when
  // the table is made).
  zev::GfxTexture* mp_DefaultTexture = nullptr;
  // The renderer's sampler states chosen by index.
  zev::SamplerState* const* mpp_Samplers = nullptr;
  uint32_t mu32_SamplerCount = 0;
  RenderPassState m_PassState;
  const MeshElement* mp_CurrentElement = nullptr;
  bool mb_InstancingActive = false;
  // Defines the next technique selection adds.
  uint64_t mu64_PendingDefines = 0;
  // The states last chosen by index.
  uint32_t mu32_BlendIndex = 0;
  uint32_t mu32_DepthMode = 0;
  uint32_t mu32_StencilMode = 0;
  FogSettings m_Fog{};
  bool mb_FogOn = false;

 private:
  void FindDefineMasks();

  zev::GraphicsDevice* mp_Device = nullptr;
  // Masks of the defines binding adds, found by name when the table is made.
  uint64_t mu64_InstancingDefine = 0;
  uint64_t mu64_Rli1Define = 0;
  uint64_t mu64_Rli2Define = 0;
  void* m_Entries[kEntries] = {};
};
