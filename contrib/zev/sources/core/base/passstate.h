#pragma once
// The pass-state stack: every render pass pushes a state (fresh or a copy of
// the one below), sets its targets, viewport, scissor, clip planes and
// matrices, applies it, draws and pops it. Applying a state binds its
// render-target set once (until it is invalidated) and loads the transform
// block that shaders take their matrices from.
#include <cstdint>

#include "device/graphicsdevice.h"
#include "kernel/math/matrix44.h"

class Texture;

// The parts of the current pass state that the state tables' geometry
// binding reads (copied there by the render context on each change).
struct RenderPassState {
  static constexpr uint8_t kAlternativeIndices = 0x02 | 0x20;
  uint8_t mu8_Flags = 0;
  uint8_t mu8_DeclarationSlot = 0;
};

namespace zev {

// The renderer's matrices, in this order.
struct TransformBlock {
  mth::Matrix44 m_Projection;
  mth::Matrix44 m_View;
  mth::Matrix44 m_Camera;  // rigid inverse of the view
  mth::Matrix44 m_World;
  mth::Matrix44 m_ViewProjection;
  mth::Matrix44 m_WorldViewProjection;
  mth::Matrix44 m_Projection2;

  TransformBlock();
  void SetProjection(const mth::Matrix44& projection, const mth::Matrix44& projection2);
  // Also sets the camera matrix to the view's rigid inverse.
  void SetView(const mth::Matrix44& view);
  // world-view-projection = world x view-projection.
  void SetWorldMatrix(const mth::Matrix44& world);
  void UpdateViewProjection();
};

struct PassState {
  static constexpr uint16_t kHasProjection = 0x1;
  static constexpr uint16_t kHasView = 0x2;
  static constexpr uint16_t kFresh = 0x4;
  static constexpr uint16_t kApplied = 0x8;
  static constexpr uint32_t kMaxClipPlanes = 4;

  Texture* mp_Color[4] = {};
  Texture* mp_Depth = nullptr;
  uint8_t mu8_ClipPlaneCount = 0;
  uint16_t mu16_Flags = 0;
  // How geometry binds under this state: draw flags (0x02 or 0x20: the
  // elements' alternative index order) and the vertex-declaration slot of
  // each format. Both 0 in a fresh state, copied with the state.
  uint8_t mu8_DrawFlags = 0;
  uint8_t mu8_DeclarationSlot = 0;
  mth::Matrix44 m_Projection;
  mth::Matrix44 m_Projection2;
  mth::Matrix44 m_View;
  float mf_ClipPlanes[kMaxClipPlanes][4] = {};
  RenderTargetSet m_Targets;

  // Device set cleared, flag 0x4, no clip planes, draw flags and
  // declaration slot 0, colour target 0 and the depth target null (colour
  // targets 1-3 keep their pointers: the cleared set does not bind them).
  void Reset();
  // Slot 0 decides the number of bound colour targets (1, or 0 for null);
  // a later slot raises it when a texture is given. A texture without a
  // device texture binds nothing.
  void SetColourTarget(uint32_t index, Texture* texture, uint32_t level, uint32_t face);
  void SetDepthTarget(Texture* texture);
  void SetProjection(const mth::Matrix44& projection, const mth::Matrix44& projection2);
  void SetView(const mth::Matrix44& view);
  // (x0, y0)-(x1, y1), stored as a rectangle with its size.
  void SetScissor(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
  void SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height, float minZ, float maxZ);
  void SetSplit(uint32_t index, uint32_t count);
  // Clip plane i (0-3); the count is raised to cover it.
  void SetClipPlane(uint32_t index, const float plane[4]);
};

// Ten entries in the renderer; index 0 at the bottom.
class PassStateStack {
 public:
  static constexpr uint32_t kDepth = 10;

  // Each returns the new top, or null (with a logged error, nothing changed)
  // when the stack is full.
  PassState* Push();
  // A copy of the top without its applied flag; fresh on an empty stack.
  PassState* PushCopy();
  PassState* PushFrom(const PassState& state);
  // Lowers the depth; nothing is re-applied. False (logged, nothing
  // changed) on an empty stack.
  bool Pop();

  // Clears the applied flag of the entry below the top (binding the top
  // overwrites what it bound), then applies the top. The second form binds
  // the targets without going through the device's set-binding shadow.
  void Restore(GraphicsDevice* device, TransformBlock& transforms);
  void RestoreDirect(GraphicsDevice* device, TransformBlock& transforms);
  // Applies the top as it stands.
  void Apply(GraphicsDevice* device, TransformBlock& transforms);
  void Invalidate();
  // Loads the transform block from the top only, then view-projection.
  void ApplyMatrices(TransformBlock& transforms) const;

  PassState* Current() const { return mp_Current; }
  uint32_t Depth() const { return mu32_Depth; }
  PassState& Entry(uint32_t index) { return m_Entries[index]; }

 private:
  void ClearBelowTop();
  PassState m_Entries[kDepth];
  PassState* mp_Current = nullptr;
  uint32_t mu32_Depth = 0;
};

// Binds a state on the device once (flag 0x8) and loads its matrices.
void ApplyPassState(PassState& state, GraphicsDevice* device, TransformBlock& transforms);

}  // namespace zev
