/*
 * Supplies the render context's helpers for drawing quads, mirroring pass-state draw settings and
 * looking up shared data. The quad calls all funnel into DrawQuadMapped, which places a shared
 * quad through three vertex shader constants, so the caller's shader must already be set to read
 * them.
 */
#include "core/base/rendercontext.h"

#include "core/base/viewport.h"
#include "core/base/viewservices.h"
#include "device/graphicsdevice.h"

namespace zev {

GeometryBuildTarget GeometryBuildTarget::Of(const RenderContext* context) {
  return context ? *context->GetBuildTarget() : GeometryBuildTarget{};
}

void RenderContext::GetScreenSize(uint32_t* width, uint32_t* height) const {
  const renderer::Viewport& main = m_Viewports.m_Main;
  if (width) *width = main.mu32_TargetWidth;
  if (height) *height = main.mu32_TargetHeight;
}

PassState* RenderContext::SyncDrawState(PassState* result) {
  // Passes the result through untouched, so a stack call can be wrapped in this one. An empty
  // stack mirrors as zeros.
  if (mp_DrawState) {
    const PassState* current = m_PassStates.Current();
    mp_DrawState->mu8_Flags = current ? current->mu8_DrawFlags : 0;
    mp_DrawState->mu8_DeclarationSlot = current ? current->mu8_DeclarationSlot : 0;
  }
  return result;
}

void RenderContext::DrawQuadMapped(float left, float top, float right, float bottom, float texLeft, float texTop,
                                   float texRight, float texBottom, float depth) {
  GraphicsDevice* device = mp_Device;
  if (!device || !device->GetD3DDevice()) return;
  device->BindQuadGeometry();
  // By register: texture scale and offset, then position size and origin, then depth. The origin
  // is moved back by half a texel so that texels line up with pixels.
  const float constants[12] = {texRight - texLeft, texBottom - texTop, texLeft, texTop,
                               right - left,       bottom - top,        left - device->GetHalfTexelX(),
                               top - device->GetHalfTexelY(),
                               depth,              1.0f,                0.0f,
                               0.0f};
  device->SetVertexShaderConstants(device->GetQuadRegister(), constants, 3);
  device->DrawQuad();
}

void RenderContext::DrawFullScreenQuad() { DrawQuadMapped(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f); }

void RenderContext::DrawQuadRect(const float rect[4]) { DrawQuadRectValues(rect[0], rect[1], rect[2], rect[3]); }

void RenderContext::DrawQuadRectValues(float left, float top, float right, float bottom) {
  // The rectangle doubles as texture coordinates, so a quad from 0.25 to 0.75 shows that same part
  // of the texture.
  DrawQuadMapped(left, top, right, bottom, left, top, right, bottom, 0.5f);
}

VisualTickList* TickListOf(const RenderContext* context) {
  const ViewServices* views = context ? context->GetViewServices() : nullptr;
  return views ? views->GetTickList() : nullptr;
}

uint64_t RenderContext::GlobalDefine(uint32_t index) const {
  // The index is not checked here; it must lie within the device's table.
  return mp_Device ? mp_Device->GetGlobalDefines()[index] : 0;
}

}  // namespace zev
