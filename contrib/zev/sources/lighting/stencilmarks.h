#pragma once
// Stencil marking for the deferred lights, drawn through a render context:
// bit 1 of the stencil holds the pixels a light may touch. A rectangle is
// cleared first, then either a light's volume mesh marks the pixels whose
// depth lies inside it (the renderer's DrawLightVolumeStencil) or, for
// lights without a volume, the whole rectangle is marked. Colour writes are
// off throughout (blend 20). Rectangles are {x0, y0, x1, y1} in screen
// texture space. Nothing without state tables or a device.
#include <cstdint>

namespace zev {

class GraphicsDevice;
class RenderContext;
struct UtilityShaders;

// The colour targets bound on the device (0 without one).
uint32_t CountBoundColourTargets(const GraphicsDevice* device);
// Selects a technique of the utility effect with both define pairs.
void UseUtilityTechnique(GraphicsDevice* device, const UtilityShaders& utility, uint32_t technique, uint64_t first,
                         uint64_t second);
// Clears bit 1 inside the rectangle; blend state 0 again with restoreBlend.
void ClearLightStencilRect(RenderContext& context, const float rect[4], bool restoreBlend);
// Sets bit 1 inside the rectangle (lights without a volume); envTest keeps
// only pixels an environment light reaches (the frame pipeline's light
// parameters); restore sets blend and depth-stencil state 0 again.
void MarkStencilRect(RenderContext& context, const float rect[4], bool restore, bool envTest,
                     bool excludeLightmapped);

}  // namespace zev
