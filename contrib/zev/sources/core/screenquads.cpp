// Screen quads: the device's two-triangle quad under three vertex constants
// (texture rectangle, screen rectangle with the half-pixel shift, depth),
// and the renderer's debug text.
#include <cstdarg>
#include <cstdio>

#include "core/internalresources.h"
#include "core/renderer.h"
#include "device/debugtext.h"
#include "device/graphicsdevice.h"

namespace zev {

void Renderer::DrawQuadMapped(float left, float top, float right, float bottom, float texLeft, float texTop,
                              float texRight, float texBottom, float depth) {
  GraphicsDevice* device = mp_Device;
  // Both the wrapper and the device beneath it must exist; otherwise the draw is silently skipped.
  if (!device || !device->m_pDevice) return;
  device->BindQuadGeometry();
  // Each rectangle travels as size, then origin, so a corner at 0 or 1 maps to origin + corner *
  // size. A screen span from 0.25 to 0.75 is sent as size 0.5 and origin 0.25 less the half texel.
  // The shift touches the screen origin only, never the size or the texture rectangle.
  const float constants[12] = {texRight - texLeft, texBottom - texTop, texLeft, texTop,
                               right - left,       bottom - top,        left - device->mf_HalfTexelX,
                               top - device->mf_HalfTexelY,
                               depth,              1.0f,                0.0f,
                               0.0f};
  // The count is in registers of four floats, so 3 covers all twelve values.
  device->SetVertexShaderConstants(device->mu32_QuadRegister, constants, 3);
  device->DrawQuad();
}

void Renderer::DrawFullScreenQuad() { DrawQuadMapped(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f); }

void Renderer::DrawQuadRect(const float rect[4]) { DrawQuadRectValues(rect[0], rect[1], rect[2], rect[3]); }

void Renderer::DrawQuadRectValues(float left, float top, float right, float bottom) {
  // Texture and screen rectangles are the same, so the quad samples the part of the source that it
  // covers.
  DrawQuadMapped(left, top, right, bottom, left, top, right, bottom, 0.5f);
}

void Renderer::PrintDebugText(float x, float y, uint32_t colour, uint32_t secondColour, const char* format, ...) {
  DebugText* text = DebugText::Get();
  if (!text || !format || !format[0]) return;
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 2047 characters and a terminator.
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  // 0xAARRGGBB to 0xAABBGGRR: red and blue exchanged.
  text->Print(x, y, DeviceColour(colour), DeviceColour(secondColour), line, 0);
}

float Renderer::GetDebugFontScale() const {
  const DebugText* text = DebugText::Get();
  return text ? text->GetLineHeight() : 0.0f;
}

}  // namespace zev
