#pragma once
// The texture-coordinate transforms of material layers as a renderer
// uploads them (UploadLayerTransforms, Renderer::UploadLayerTransforms):
// each layer's two rows, evaluated when out of date, in vertex registers 47
// and up, kept in the render context between uploads.
#include <cstdint>

#include "materials/uvmodifierstack.h"

namespace zev {

class RenderContext;

// What a layer's evaluation reads of the renderer's current draw: its world
// and view matrices, the camera-space projection's scale (the current
// view's horizontal focal value over its aspect; 1 without a view) and the
// frame's step and number. Defaults without a context.
UVModifierStack::DrawContext LayerDrawContext(const RenderContext* context);

// Each given layer (out of date: evaluated for the drawn object first)
// fills its slot of two rows in the context's layer rows; the slots up to
// the last given one are uploaded from register 47 on the context's device,
// and "USE_PLANAR1" / "USE_PLANAR2" join the define words (low, high) for
// projected layers 0 and 1. A layer not given keeps its slot and its
// projected flag from earlier calls.
void UploadLayerTransforms(RenderContext& context, const MaterialInstanceOwner* object, uint32_t defines[2],
                           UVModifierStack* layer0, UVModifierStack* layer1, UVModifierStack* layer2,
                           UVModifierStack* layer3);

// True when the rows move the coordinates (differ from the identity).
bool LayerMovesCoordinates(const UVModifierStack& layer);

}  // namespace zev
