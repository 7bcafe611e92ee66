/*
 * Draws the owners of a list under the constants and states set in Begin, then passes the light
 * shafts on to the deferred lighting. RenderForward uses the same base drawing without the shafts:
 * it changes the view context for the length of the call and raises mb_Forward, on which Begin
 * also fills the view constants. End takes back the define that Begin forces for one scene format.
 */
#include "lighting/frame/finalshadingpass.h"

#include "core/frame/renderer.h"
#include "core/base/shaderkeys.h"
#include "device/graphicsdevice.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/renderstatetables.h"
#include "lighting/forwardlighting.h"

namespace zev {

FinalShadingPass::FinalShadingPass(DeferredShading& lighting)
    : RenderPass(0xFFFFFFFFu, lighting.GetRenderer()), m_Lighting(lighting) {
  SetPassBit(kPassFlags);
  mu32_Words[0] = 1;
  mu32_Words[1] = 1;
  mu32_Words[2] = kIdentifier;
  CreateContext();
}

void FinalShadingPass::Begin() {
  Renderer* renderer = mp_Renderer;
  if (!renderer) return;
  RenderPass::Begin();  // clears the pass defines
  if (IsRgb10A2Scene(renderer)) renderer->AddForcedDefines(1, renderer->GlobalDefine(kDefineRgb10A2));
  if (RenderStateTables* tables = renderer->GetStateTables()) {
    tables->SetBlendStateByIndex(0);
    tables->SetAlphaTestEnable(false);
  }
  if (const ForwardLighting* lighting = renderer->GetForwardLighting()) lighting->SetSunConstants(true);
  if (mb_Forward) FillViewConstants();
  GraphicsDevice* device = renderer->GetDevice();
  if (!device || !device->GetD3DDevice()) return;
  uint32_t width = 0, height = 0;
  renderer->GetScreenSize(&width, &height);
  // Maps clip space to texture space, x * 0.5 + 0.5 with y flipped, plus half a texel: a width of
  // 1280 adds 0.5 / 1280. A size of 0 adds nothing.
  const float clipToTexture[4] = {0.5f, -0.5f, 0.5f + (width ? 0.5f / static_cast<float>(width) : 0.0f),
                                  0.5f + (height ? 0.5f / static_cast<float>(height) : 0.0f)};
  device->SetVertexShaderConstants(kClipToTextureRegister, clipToTexture, 1);
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  device->SetPixelShaderConstants(16, one, 1);
  const float selector[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstants(17, selector, 1);
}

void FinalShadingPass::End() {
  RenderPass::End();
  if (Renderer* renderer = mp_Renderer) renderer->RemoveForcedDefines(1, renderer->GlobalDefine(kDefineRgb10A2));
}

void FinalShadingPass::Render(RenderList& list) {
  RenderPass::Render(list);
  m_Lighting.SubmitShafts(m_Lighting.ShaftDrawList());
}

void FinalShadingPass::RenderForward(RenderList& list) {
  ViewConstants* context = GetContext();
  if (!context) return;
  // The context outlives this call, so its mask and mode are put back; otherwise later draws with
  // it would keep the forward flag.
  const uint32_t mask = context->mu32_RenderMask;
  const uint8_t mode = context->mu8_TransformMode;
  context->mu32_RenderMask = mask | kForwardDrawnFlag;
  context->mu8_TransformMode = 4;  // the view rows beside the transform, as the G-buffer fill
  mb_Forward = true;
  RenderPass::Render(list);
  mb_Forward = false;
  context->mu32_RenderMask = mask;
  context->mu8_TransformMode = mode;
}

}  // namespace zev
