/*
 * Draws screen rectangles that change only the stencil, to clear or set the mark of the pixels a
 * light may touch. Both rectangle functions select a depth-stencil state, then the quad technique
 * with its defines, then the blend state without colour writes, and draw last. The number of bound
 * colour targets decides whether the MRT define joins the second define mask.
 */
#include "lighting/stencilmarks.h"

#include "core/base/rendercontext.h"
#include "device/graphicsdevice.h"
#include "lighting/renderstatetables.h"

namespace zev {

namespace {

constexpr uint32_t kStencilOnlyBlend = 20;
constexpr uint32_t kEnvLightParamsStage = 13;

// The MRT define when two colour targets are bound.
uint64_t MrtDefines(const RenderContext& context) {
  const UtilityShaders& utility = context.GetUtilityShaders();
  return CountBoundColourTargets(context.GetDevice()) >= 2 ? utility.mu64_Defines[UtilityShaders::kUseMrt1] : 0;
}

}  // namespace

// Counts filled slots, not the highest one, so targets in slots 0 and 2 give 2.
uint32_t CountBoundColourTargets(const GraphicsDevice* device) {
  if (!device) return 0;
  uint32_t count = 0;
  for (const RenderTargetSet::Entry& entry : device->GetCurrentSet().m_Color)
    if (entry.mp_Texture) ++count;
  return count;
}

void UseUtilityTechnique(GraphicsDevice* device, const UtilityShaders& utility, uint32_t technique, uint64_t first,
                         uint64_t second) {
  // Each 64-bit mask goes over as its low half, then its high half: 0x100000002 is passed as 2 and
  // 1.
  device->SetTechniqueDefines(utility.mu8_Effect, utility.mu8_Techniques[technique], static_cast<uint32_t>(first),
                              static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(second),
                              static_cast<uint32_t>(second >> 32));
}

// Depth-stencil state 6 stays selected on return, even with restoreBlend, so the next draw has to
// choose its own.
void ClearLightStencilRect(RenderContext& context, const float rect[4], bool restoreBlend) {
  RenderStateTables* tables = context.GetStateTables();
  GraphicsDevice* device = context.GetDevice();
  if (!tables || !device) return;
  tables->SetDepthStencilStateByIndex(0, 6);
  UseUtilityTechnique(device, context.GetUtilityShaders(), UtilityShaders::kQuadStencil, 0, MrtDefines(context));
  tables->SetBlendStateByIndex(kStencilOnlyBlend);
  context.DrawScreenRect(rect);
  if (restoreBlend) tables->SetBlendStateByIndex(0);
}

void MarkStencilRect(RenderContext& context, const float rect[4], bool restore, bool envTest,
                     bool excludeLightmapped) {
  RenderStateTables* tables = context.GetStateTables();
  GraphicsDevice* device = context.GetDevice();
  if (!tables || !device) return;
  const UtilityShaders& utility = context.GetUtilityShaders();
  tables->SetDepthStencilStateByIndex(0, 8);
  uint64_t first = 0;
  uint64_t second = MrtDefines(context);
  // The test and the exclusion go into both masks, unlike the MRT define. The light parameters
  // have to be on their stage before the draw; without a pipeline the stage gets null.
  if (envTest) {
    const FrameServices* pipeline = context.GetFramePipeline();
    tables->BindTexture(kEnvLightParamsStage, pipeline ? pipeline->GetLightParams() : nullptr);
    first |= utility.mu64_Defines[UtilityShaders::kTestEnvLightIntensity];
    second |= utility.mu64_Defines[UtilityShaders::kTestEnvLightIntensity];
  }
  if (excludeLightmapped) {
    first |= utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
    second |= utility.mu64_Defines[UtilityShaders::kExcludeLightmapped];
  }
  UseUtilityTechnique(device, utility, UtilityShaders::kQuadStencil, first, second);
  tables->SetBlendStateByIndex(kStencilOnlyBlend);
  context.DrawScreenRect(rect);
  // Without restore, blend 20 and depth-stencil state 8 stay selected for the caller's next draw.
  if (restore) {
    tables->SetBlendStateByIndex(0);
    tables->SetDepthStencilStateByIndex(0, 0);
  }
}

}  // namespace zev
