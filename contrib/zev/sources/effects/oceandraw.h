#pragma once
// The ocean's drawing: per frame the wave simulation, the grid over the
// visible water and its draw, on the CPU path (the grid's vertices written
// by the render thread into one of two vertex chunks) or on the GPU path
// (the grid's data computed by full-screen passes into float targets that
// the grid's vertex shader reads as vertex textures).
#include <cstdint>

#include "visuals/oceanvisual.h"
#include "zev/visualhooks.h"

namespace zev {

class GraphicsDevice;
class ShaderManager;

// The grid's vertices in the GPU path's chunk: the texel centre the vertex
// reads from the targets, and 0.
struct OceanGpuVertex {
  float u, v, zero;
};
static_assert(sizeof(OceanGpuVertex) == 12);

// Builds an ocean's grid of gridSize x gridSize vertices (dropping any built
// before): the index strip, the GPU chunk, both CPU chunks and both vertex
// declarations. False (nothing kept) when the size is under 2 or past what
// 16-bit indices reach, or a device object cannot be made on the device.
bool OceanCreateGrid(GraphicsDevice* device, Zev_Ocean& ocean, uint32_t gridSize);
// The ocean's effect and techniques ("material/ocean.fx"); all none
// without a shader system or the effect.
void OceanLookUpShaders(Zev_Ocean& ocean, const ShaderManager* shaders);

class OceanContent final : public OceanContentInterface {
 public:
  static constexpr uint32_t kGroundSize = 2048;
  static constexpr uint32_t kTargetFormat = 6;  // four 32-bit floats
  static constexpr uint32_t kGroundFormat = 2;  // two 16-bit floats
  static constexpr uint32_t kGridSampler = 6;
  static constexpr uint32_t kTimeRegister = 117;
  static constexpr uint32_t kProjectorRegister = 60;
  static constexpr uint32_t kSideRegister = 36;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<OceanContentInterface>(this, id); }

  // The frame of one ocean: targets, simulation, visible area, the draw of
  // its path, the camera kept for the next frame, the targets given back.
  // Nothing is drawn without a context, a simulation or the grid.
  void RenderDirect(Zev_Ocean& ocean, VisualInstance* instance, RenderContext* context) override;
  // Gives back what the drawing built: the index stream and the vertex
  // chunks (the targets are given back at the end of each draw).
  void TearDown(Zev_Ocean& ocean) override;

  // Creates each missing target through the target manager of the context;
  // false when one could not be had. Release gives them back to it.
  static bool EnsureTargets(Zev_Ocean& ocean, RenderContext* context);
  static void ReleaseTargets(Zev_Ocean& ocean, RenderContext* context);
  // One simulated frame when the ocean simulates (clock time now).
  static void Simulate(Zev_Ocean& ocean, float now);
  // Settings to the simulation, water level, shading side, then the grid
  // from the previous frame's camera; 0 when no water is seen (the grid of
  // the previous frame stays).
  static uint32_t UpdateVisibleArea(Zev_Ocean& ocean);
  // Drawn within a pass of the renderer whose context is given.
  static void ComputeGridTargets(Zev_Ocean& ocean, RenderContext* context);
  static void DrawGpuGrid(Zev_Ocean& ocean, RenderContext* context);
  static void DrawCpuGrid(Zev_Ocean& ocean, RenderContext* context);
  // Writes the simulation's grid into the CPU chunk in use; the vertex
  // count, 0 when the simulation's grid is not the ocean's.
  static uint32_t FillCpuVertices(Zev_Ocean& ocean);
  // The displacement texture after the current one takes the grid (GPU
  // path); false when it cannot be locked or does not fit.
  static bool WriteDisplacementTexture(Zev_Ocean& ocean);
};

extern com::ClassDescriptor g_OceanContentDescriptor;

}  // namespace zev
