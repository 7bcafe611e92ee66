// Screen quads are the render context's; here the renderer's mesh draws outside the
// render lists and its debug text.
#include <cstdarg>
#include <cstdio>

#include "core/base/indexstreams.h"
#include "core/base/internalresources.h"
#include "core/frame/renderer.h"
#include "core/base/vertexformat.h"
#include "device/debugtext.h"
#include "device/graphicsdevice.h"
#include "visuals/geometricvisual.h"

namespace zev {

// Returns before reading the variable arguments when there is no device, no debug text, or a null
// or empty format. The formatted line is cut to fit the buffer, so at most 2047 characters are
// printed.
void Renderer::PrintDebugText(float x, float y, uint32_t colour, uint32_t secondColour, const char* format, ...) {
  DebugText* text = m_Context.mp_Device ? m_Context.mp_Device->GetDebugText() : nullptr;
  if (!text || !format || !format[0]) return;
  char line[2048];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  // 0xAARRGGBB to 0xAABBGGRR: red and blue exchanged.
  text->Print(x, y, DeviceColour(colour), DeviceColour(secondColour), line, 0);
}

// Gives the debug text's line height, or 0 when there is no device or no debug text; a caller that
// divides by it has to check for 0.
float Renderer::GetDebugFontScale() const {
  const DebugText* text = m_Context.mp_Device ? m_Context.mp_Device->GetDebugText() : nullptr;
  return text ? text->GetLineHeight() : 0.0f;
}

// ---- mesh draws

namespace {

constexpr uint32_t kMeshPackRegister = 54;

// Packs the centre into x, y, z and the scale into w, so the whole frame takes one constant
// register.
void MeshUploadPackFrame(GraphicsDevice* device, const Zev_geometric& visual) {
  const float frame[4] = {visual.m_PackCentre.x, visual.m_PackCentre.y, visual.m_PackCentre.z, visual.m_PackScale};
  device->SetVertexShaderConstants(kMeshPackRegister, frame, 1);
}

}  // namespace

void Renderer::BindMeshGeometry(VertexFormat* format, IndexStreams* streams, VertexChunk* const* vertexStreams,
                                uint32_t count) {
  // Cleared before the checks, so a bind that returns early leaves DrawMeshRange with nothing to
  // draw instead of the previous mesh's ranges.
  mp_MeshStreams = nullptr;
  mu32_MeshVertices = 0;
  if (!m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice() || !format || !streams) return;
  // Declaration 0 is built on first use and kept in the format, so later binds of the same format
  // skip this step.
  if (!format->mp_Declarations[0]) format->BuildDeclaration(0);
  m_Context.mp_Device->SetVertexDeclaration(format->mp_Declarations[0], format->flags);
  const IndexChunk* indices = streams->GetChunk(0);
  m_Context.mp_Device->SetIndices(indices ? indices->mp_Buffer : nullptr);
  if (count > VertexFormat::kStreams) count = VertexFormat::kStreams;
  for (uint32_t i = 0; i < count; ++i) {
    const VertexChunk* chunk = vertexStreams ? vertexStreams[i] : nullptr;
    const uint32_t stride = format->mu32_Strides[i];
    m_Context.mp_Device->SetStreamSource(i, chunk ? chunk->mp_Buffer : nullptr, stride, chunk ? chunk->mu32_Offset : 0);
    // Stream 0 alone sets the vertex count: 2400 bytes at a stride of 24 give 100 vertices.
    // Without a chunk or a stride it stays 0, and DrawMeshRange then refuses to draw.
    if (i == 0 && chunk && stride) mu32_MeshVertices = chunk->mu32_Size / stride;
  }
  mp_MeshStreams = streams;
}

void Renderer::DrawMeshRange(uint32_t range) {
  if (!m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice() || !mp_MeshStreams || range >= mp_MeshStreams->GetRangeCount()) return;
  const IndexRange& r = mp_MeshStreams->GetRanges()[range];
  // Fewer than three indices make no triangle. Below, 36 indices give 12 triangles, and one or two
  // left over are dropped by the division.
  if (r.mu32_IndexCount < 3 || !mu32_MeshVertices) return;
  m_Context.mp_Device->DrawIndexedPrimitive(0, 0, 0, mu32_MeshVertices, r.mu32_FirstIndex, r.mu32_IndexCount / 3);
}

void Renderer::DrawVisualMesh(Zev_geometric* visual) {
  if (!visual || !m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice()) return;
  VertexChunk* streams[1] = {visual->m_VertexBuffer};
  BindMeshGeometry(visual->m_VertexFormat, visual->m_IndexStreams, streams, 1);
  // DrawVisualMesh uploads the centre and scale only for a format with packed positions; for
  // others the register keeps its earlier value.
  if (visual->vertexFormat & vertexbits::kPackedPosition) MeshUploadPackFrame(m_Context.mp_Device, *visual);
  DrawMeshRange(0);
}

void Renderer::DrawVisualMeshStreams(Zev_geometric* visual, VertexFormat* format, uint32_t colourSlot) {
  if (!visual || !m_Context.mp_Device || !m_Context.mp_Device->GetD3DDevice()) return;
  // This has to run before the stream array below is filled, because the array takes the value
  // m_VertexBuffer has at that moment.
  if (!visual->m_VertexBuffer) visual->Unload(GeometryBuildTarget::Of(&m_Context));
  VertexChunk* streams[2] = {visual->m_VertexBuffer, nullptr};
  uint32_t count = 1;
  // The colour layer goes in as stream 1 only when the visual has that slot. Otherwise count stays
  // 1 and this bind leaves stream 1 as it was.
  if (visual->m_ColorSets && visual->m_ColorSets->Find(colourSlot)) {
    streams[1] = static_cast<VertexChunk*>(visual->GetColorLayerBuffer(colourSlot));
    count = 2;
  }
  BindMeshGeometry(format, visual->m_IndexStreams, streams, count);
  MeshUploadPackFrame(m_Context.mp_Device, *visual);
  DrawMeshRange(0);
}

}  // namespace zev
