#include "materials/uvstackupload.h"

#include <cstring>

#include "core/frame/renderer.h"
#include "device/graphicsdevice.h"
#include "device/uvtransform.h"

namespace zev {

namespace {

constexpr float kLayerIdentityRows[8] = {1, 0, 0, 0, 0, 1, 0, 0};

}  // namespace

UVModifierStack::DrawContext LayerDrawContext(const Renderer* renderer) {
  UVModifierStack::DrawContext context;
  if (!renderer) return context;
  context.frameTime = renderer->GetFrameClock().step;
  const TransformBlock& transforms = renderer->GetTransformsConst();
  context.world = transforms.m_World;
  context.view = transforms.m_View;
  context.frameNumber = static_cast<int32_t>(renderer->GetFrameCounter());
  if (const renderer::RenderView* view = renderer->GetCurrentView()) {
    const renderer::Viewport& viewport = view->m_Viewport;
    const float aspect = viewport.mu32_Height ? static_cast<float>(viewport.mu32_Width) /
                                                    static_cast<float>(viewport.mu32_Height)
                                              : 0.0f;
    if (aspect > 0.0f) context.planarScale = viewport.m_Camera.mf_FocalX / aspect;
  }
  return context;
}

bool LayerMovesCoordinates(const UVModifierStack& layer) {
  return std::memcmp(layer.Rows(), kLayerIdentityRows, sizeof(kLayerIdentityRows)) != 0;
}

void Renderer::UploadLayerTransforms(const VisualInstance* object, uint32_t defines[2], UVModifierStack* layer0,
                                     UVModifierStack* layer1, UVModifierStack* layer2, UVModifierStack* layer3) {
  UVModifierStack* const layers[kLayerSlots] = {layer0, layer1, layer2, layer3};
  bool evaluated = false;
  UVModifierStack::DrawContext context;
  for (uint32_t n = 0; n < kLayerSlots; ++n) {
    UVModifierStack* layer = layers[n];
    if (!layer) continue;
    if (layer->stateFlags & (UVModifierStack::kFlagRecompute | UVModifierStack::kFlagMode1)) {
      if (!evaluated) context = LayerDrawContext(this);
      evaluated = true;
      layer->Evaluate(object, context);
    }
    std::memcpy(mf_LayerRows[2 * n], layer->Rows(), 2 * sizeof(mf_LayerRows[0]));
    mb_LayerProjected[n] = layer->mode == 1;
    mu32_LayerSlotCount = n + 1;
  }
  const uint64_t mask = UVTransform_UploadRegisters(m_Context.mp_Device, kUVFirstRowRegister, mf_LayerRows,
                                                    2 * mu32_LayerSlotCount, mb_LayerProjected, kLayerSlots);
  if (!defines) return;
  defines[0] |= static_cast<uint32_t>(mask);
  defines[1] |= static_cast<uint32_t>(mask >> 32);
}

}  // namespace zev
