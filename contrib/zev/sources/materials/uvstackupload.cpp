/*
 * Brings the cached rows of up to four layers up to date and sends them to the device.
 * UploadLayerTransforms lets stale layers evaluate themselves with the values LayerDrawContext
 * gathers, copies the rows into an array owned by the render context, and merges the define bits
 * the upload returns into the caller's words.
 */
#include "materials/uvstackupload.h"

#include <cstring>

#include "core/base/rendercontext.h"
#include "device/graphicsdevice.h"
#include "device/uvtransform.h"
#include "kernel/services/renderer/types.h"

namespace zev {

namespace {

constexpr float kLayerIdentityRows[8] = {1, 0, 0, 0, 0, 1, 0, 0};

}  // namespace

UVModifierStack::DrawContext LayerDrawContext(const RenderContext* renderContext) {
  UVModifierStack::DrawContext context;
  if (!renderContext) return context;
  context.frameTime = renderContext->GetFrameClock().step;
  const TransformBlock& transforms = renderContext->GetTransformsConst();
  context.world = transforms.m_World;
  context.view = transforms.m_View;
  context.frameNumber = static_cast<int32_t>(renderContext->GetFrameCounter());
  if (const renderer::RenderView* view = renderContext->GetCurrentView()) {
    const renderer::Viewport& viewport = view->m_Viewport;
    // A zero width or height gives aspect 0 and leaves planarScale at its default. A viewport of
    // 1280 by 640 gives 2, so a focal value of 1.5 becomes 0.75.
    const float aspect = viewport.mu32_Height ? static_cast<float>(viewport.mu32_Width) /
                                                    static_cast<float>(viewport.mu32_Height)
                                              : 0.0f;
    if (aspect > 0.0f) context.planarScale = viewport.m_Camera.mf_FocalX / aspect;
  }
  return context;
}

bool LayerMovesCoordinates(const UVModifierStack& layer) {
  // Compares bytes, not numbers: a -0.0 in the rows counts as a difference. It looks at the rows
  // as last cached and evaluates nothing.
  return std::memcmp(layer.Rows(), kLayerIdentityRows, sizeof(kLayerIdentityRows)) != 0;
}

void UploadLayerTransforms(RenderContext& renderContext, const MaterialInstanceOwner* object, uint32_t defines[2],
                           UVModifierStack* layer0, UVModifierStack* layer1, UVModifierStack* layer2,
                           UVModifierStack* layer3) {
  constexpr uint32_t kLayerSlots = RenderContext::kLayerSlots;
  UVModifierStack* const layers[kLayerSlots] = {layer0, layer1, layer2, layer3};
  RenderContext::LayerRows& rows = renderContext.GetLayerRows();
  bool evaluated = false;
  UVModifierStack::DrawContext context;
  for (uint32_t n = 0; n < kLayerSlots; ++n) {
    UVModifierStack* layer = layers[n];
    if (!layer) continue;
    if (layer->stateFlags & (UVModifierStack::kFlagRecompute | UVModifierStack::kFlagMode1)) {
      // Gathered only once a layer needs it, then shared by the later ones.
      if (!evaluated) context = LayerDrawContext(&renderContext);
      evaluated = true;
      layer->Evaluate(object, context);
    }
    std::memcpy(rows.rows[2 * n], layer->Rows(), 2 * sizeof(rows.rows[0]));
    rows.projected[n] = layer->mode == 1;
    // With layers 0 and 2 given the count ends at 3, so six rows are uploaded, slot 1 among them.
    // With no layer given the previous call's count stays.
    rows.count = n + 1;
  }
  const uint64_t mask = UVTransform_UploadRegisters(renderContext.GetDevice(), kUVFirstRowRegister, rows.rows,
                                                    2 * rows.count, rows.projected, kLayerSlots);
  if (!defines) return;
  defines[0] |= static_cast<uint32_t>(mask);
  defines[1] |= static_cast<uint32_t>(mask >> 32);
}

}  // namespace zev
