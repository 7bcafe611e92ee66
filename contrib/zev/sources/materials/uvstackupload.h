#pragma once
// The texture-coordinate transforms of material layers as the renderer
// uploads them (Renderer::UploadLayerTransforms): each layer's two rows,
// evaluated when out of date, in vertex registers 47 and up.
#include <cstdint>

#include "materials/uvmodifierstack.h"

namespace zev {

class Renderer;

// What a layer's evaluation reads of the renderer's current draw: its world
// and view matrices, the camera-space projection's scale (the current
// view's horizontal focal value over its aspect; 1 without a view) and the
// frame's step and number. Defaults without a renderer.
UVModifierStack::DrawContext LayerDrawContext(const Renderer* renderer);

// True when the rows move the coordinates (differ from the identity).
bool LayerMovesCoordinates(const UVModifierStack& layer);

}  // namespace zev
