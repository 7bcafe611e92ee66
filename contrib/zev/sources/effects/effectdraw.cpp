// The effect visual on the renderer: the static index pattern and the
// vertex chunk of its element, the frame's vertices written straight into
// locked memory, the draw packet of its one range and the draw instance of
// the visual instance that shows it.
#include <new>

#include "core/geometrypool.h"
#include "core/renderer.h"
#include "core/vertexformat.h"
#include "device/drawrecords.h"
#include "effects/effectvisuals.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/drawhelpers.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

constexpr uint32_t kEffectTriangleList = 0;

// Rows of the current view's camera matrix; the default camera without a
// view.
EffectCamera EffectCameraOf(const Renderer* renderer) {
  EffectCamera camera;
  const renderer::RenderView* view = renderer ? renderer->GetCurrentView() : nullptr;
  if (!view) return camera;
  const mth::Matrix44& m = view->m_Viewport.m_Camera.m_Camera.m_Matrix;
  camera.right = mth::Vector3(m.m[0][0], m.m[0][1], m.m[0][2]);
  camera.up = mth::Vector3(m.m[1][0], m.m[1][1], m.m[1][2]);
  camera.view = mth::Vector3(m.m[2][0], m.m[2][1], m.m[2][2]);
  camera.position = mth::Vector3(m.m[3][0], m.m[3][1], m.m[3][2]);
  return camera;
}

// The list entry at index (the last entry past the end); null without a
// list, without entries or for the no-material index.
MultiMaterial* EffectListEntry(MaterialList* list, uint32_t index) {
  if (!list || !list->entries || list->entryCount == 0 || index == MaterialList::kNoIndex || index == 0xFFFFu)
    return nullptr;
  const uint32_t last = list->entryCount - 1u;
  return list->entries[index < last ? index : last];
}

void EffectRefresh(MultiMaterial* entry) {
  if (!entry) return;
  entry->EnsurePrograms();
  entry->ComputeFlags();
}

// The programs the entry hands to a draw (at most the bindings a draw takes).
uint32_t EffectBindingCount(const MultiMaterial* entry) {
  uint32_t bindings = 0;
  if (entry)
    for (uint32_t i = 0; i < entry->layerCount; ++i)
      if (const Material* layer = entry->layers[i])
        for (const DrawMaterial* program : layer->programs) bindings += program ? 1u : 0u;
  return bindings < kMaxMaterialBindings ? bindings : kMaxMaterialBindings;
}

}  // namespace

bool Zev_EFFects::CreateBuffers() {
  Renderer* renderer = Renderer::s_pInstance;
  if (!renderer || drawCounts.vertexCount == 0) return false;
  GeometryPool& pool = renderer->GetGeometryPool();
  if (!vertexChunk) {
    if (bufferMode == 1) {
      vertexChunk = pool.CreateVertexChunk(drawCounts.vertexCount * sizeof(EffectVertex), "Internal/Effects", true);
    } else {
      vertexChunk = pool.CreateEmptyVertexChunk();
    }
    if (!vertexChunk) return false;
    bufferVertexCount = drawCounts.vertexCount;
  }
  if (drawCounts.dynamicIndices) {
    // The flare borrows the frame's dynamic index buffer.
    if (!flareIndices) {
      flareIndices = new (std::nothrow) IndexChunk;
      if (!flareIndices) return false;
      flareIndices->mu32_Borrowed = 1;
    }
  } else if (!indexChunk) {
    // The pattern is written once, straight into the chunk.
    indexChunk = pool.CreateIndexChunk(drawCounts.indexCount, 2, nullptr, 0, false);
    if (!indexChunk) return false;
    void* out = nullptr;
    const bool written = pool.LockIndexChunk(indexChunk, &out) &&
                         WriteEffectIndexPattern(drawCounts, static_cast<uint16_t*>(out), drawCounts.indexCount) ==
                             drawCounts.indexCount;
    if (out) pool.UnlockIndexChunk(indexChunk);
    if (!written) {
      pool.FreeIndexChunk(indexChunk);
      indexChunk = nullptr;
      return false;
    }
  }
  bufferPattern = drawCounts.indexPattern;
  bufferModeMade = bufferMode;
  bufferPatternCount = drawCounts.patternCount * drawCounts.patternStrips;
  return true;
}

void Zev_EFFects::FreeBuffers() {
  if (drawPacket) drawPacket->DropBindings();
  GeometryPool::FreeVertexChunk(vertexChunk);
  vertexChunk = nullptr;
  if (Renderer* renderer = Renderer::s_pInstance) {
    renderer->GetGeometryPool().FreeIndexChunk(indexChunk);
  } else if (indexChunk) {
    GeometryPool orphan;  // only frees the chunk's own buffer
    orphan.FreeIndexChunk(indexChunk);
  }
  indexChunk = nullptr;
  delete flareIndices;  // borrowed: its buffer is the renderer's
  flareIndices = nullptr;
  bufferPattern = 0;
  bufferModeMade = 0;
  bufferPatternCount = 0;
  bufferVertexCount = 0;
}

uint32_t Zev_EFFects::LockVertices(void** out) {
  *out = nullptr;
  Renderer* renderer = Renderer::s_pInstance;
  if (!vertexChunk || !renderer) return 0;
  GeometryPool& pool = renderer->GetGeometryPool();
  // Written once per frame: a second build keeps the first one's vertices.
  if (vertexChunk->mp_Buffer && vertexChunk->mu32_Tag != VertexChunk::kEmptyTag &&
      (vertexChunk->mu32_Tag & VertexChunk::kStampMask) == pool.Stamp())
    return 0;
  const uint32_t bytes = drawCounts.vertexCount * sizeof(EffectVertex);
  if (bufferMode == 2) return pool.WriteDynamicVertices(bytes, 0, vertexChunk, out) ? 1 : 0;
  if (bufferMode == 1) {
    if (bytes > vertexChunk->mu32_Size) return 0;
    return pool.LockVertexChunk(vertexChunk, out, true) ? 1 : 0;
  }
  return 0;
}

void Zev_EFFects::UnlockVertices() {
  Renderer* renderer = Renderer::s_pInstance;
  if (!renderer) return;
  if (bufferMode == 1) renderer->GetGeometryPool().UnlockVertexChunk(vertexChunk);
  if (bufferMode == 2) renderer->GetGeometryPool().UnlockDynamicVertices();
}

uint32_t Zev_EFFects::BuildGeometry(const EffectCamera& camera) {
  if (drawCounts.vertexCount == 0) return 0;
  drawFirstIndex = 0;
  drawIndexCount = drawCounts.indexCount;
  void* memory = nullptr;
  if (!LockVertices(&memory)) return 0;
  auto* out = static_cast<EffectVertex*>(memory);
  uint32_t written = 0;
  switch (element.renderKind) {
    case kEffectLine: written = BuildLine(*element.Line(), camera, out); break;
    case kEffectLightning: written = BuildLightning(*element.Lightning(), camera, out); break;
    case kEffectLasso: written = BuildLasso(*element.Lasso(), camera, out); break;
    default: break;
  }
  UnlockVertices();
  return written;
}

uint32_t Zev_EFFects::BuildFlare(const EffectCamera& camera) {
  Renderer* renderer = Renderer::s_pInstance;
  EffectFlare* flare = element.Flare();
  if (!renderer || !flare || !flareIndices) return 0;
  const FlareShape shape = ComputeFlareShape(*flare, element.placement[1], camera);
  // The form drawn may need less than the buffers were sized for, never more.
  if (shape.vertexCount > bufferVertexCount) return 0;
  drawCounts.vertexCount = shape.vertexCount;
  drawCounts.indexCount = shape.indexCount;
  void* memory = nullptr;
  if (!LockVertices(&memory)) return 0;
  GeometryPool& pool = renderer->GetGeometryPool();
  void* indices = nullptr;
  const int32_t first = pool.LockDynamicIndices(shape.indexCount, 2, flareIndices, &indices);
  if (first < 0) {
    if (indices) pool.UnlockDynamicIndices();
    UnlockVertices();
    // Nothing drawn this frame: the stale vertices are not indexed.
    drawIndexCount = 0;
    return 0;
  }
  drawFirstIndex = static_cast<uint32_t>(first);
  drawIndexCount = shape.indexCount;
  WriteFlare(shape, *flare, static_cast<EffectVertex*>(memory), static_cast<uint16_t*>(indices));
  pool.UnlockDynamicIndices();
  UnlockVertices();
  return shape.vertexCount;
}

void Zev_EFFects::PrepareDrawPacket() {
  // The packet follows the range every build writes (renderMaterialIndex).
  MultiMaterial* entry = EffectListEntry(DrawList(), element.renderMaterialIndex);
  if (!DrawList()) {
    Renderer* renderer = Renderer::s_pInstance;
    entry = renderer ? renderer->GetDefaultMaterial(nullptr) : nullptr;
  }
  EffectRefresh(entry);
  const uint32_t bindings = EffectBindingCount(entry);
  DrawPacket* packet = DrawPacket::Acquire(drawPacket, 0, 1, bindings);
  drawPacket = packet;
  if (!packet) return;
  IndexChunk* indices = drawCounts.dynamicIndices ? flareIndices : indexChunk;
  packet->mp_Indices = indices ? indices->mp_Buffer : nullptr;
  packet->mu32_VertexCount = bufferVertexCount;
  if (!AddMaterialRange(packet, drawFirstIndex, drawIndexCount, kEffectTriangleList, entry)) return;
  packet->Stamp();
}

bool Zev_EFFects::BindDrawInstance(VisualInstance* instance) {
  MaterialList* own = instance->m_MaterialList;
  MaterialList* list = own ? own : DrawList();
  constexpr uint32_t kBindOverrides = 0x80000000u;
  const bool overrides = (own && own != DrawList()) || (instance->mu32_DisplayFlags & kBindOverrides);
  MultiMaterial* entry = nullptr;
  if (overrides) {
    if (list && list->entryCount) {
      entry = list->GetMaterial(element.renderMaterialIndex, instance);
    } else if (Renderer* renderer = Renderer::s_pInstance) {
      entry = renderer->GetDefaultMaterial(instance);
    }
    EffectRefresh(entry);
  }
  const uint32_t bindings = EffectBindingCount(entry);
  DrawInstance* draw = DrawInstance::Acquire(instance->GetDrawInstance(0), 0, overrides ? 1 : 0, bindings, 0, 1, 0,
                                             false, false, false);
  instance->SetExtraInstance(draw, 0);
  if (!draw) return false;
  FillDrawInstance(draw, SourceOfInstance(*instance, bounds), 1.0f);
  if (format) ApplyVertexFormat(draw, format);
  const uint32_t stride = format ? format->mu32_Strides[0] : sizeof(EffectVertex);
  if (!draw->AddStreamRecord(vertexChunk->mp_Buffer, stride, vertexChunk->mu32_Offset, 1, 0, 0)) return false;
  if (overrides && !BindMaterialInstance(draw, entry)) return false;
  if (!draw->SetPacket(drawPacket)) return false;
  draw->Touch();
  return true;
}

void Zev_EFFects::PrepareRender(VisualInstance* instance, uintptr_t /*submit*/) {
  Renderer* renderer = Renderer::s_pInstance;
  if (!instance || !renderer) return;
  if (!format) {
    UpdateVertexFormat();
    if (VertexFormatCache* formats = renderer->GetVertexFormats()) format = formats->Get(kVertexFormat);
  }
  drawCounts = ComputeEffectDrawCounts(element);
  if (drawCounts.vertexCount == 0) {
    instance->ClearMaterialLinks();
    return;
  }
  // A changed pattern or point count (or a flare needing more vertices)
  // remakes the buffers; the draw records follow.
  const uint32_t patternCount = drawCounts.patternCount * drawCounts.patternStrips;
  if ((vertexChunk || indexChunk || flareIndices) &&
      (drawCounts.indexPattern != bufferPattern || patternCount != bufferPatternCount ||
       drawCounts.vertexCount > bufferVertexCount || bufferMode != bufferModeMade))
    FreeBuffers();
  if (!CreateBuffers()) {
    instance->ClearMaterialLinks();
    return;
  }
  const EffectCamera camera = EffectCameraOf(renderer);
  if (element.renderKind == kEffectFlare) {
    BuildFlare(camera);
  } else {
    BuildGeometry(camera);
  }
  // Nothing was ever written (the dynamic buffer was full): nothing to draw.
  if (!vertexChunk->mp_Buffer || drawIndexCount == 0) return;
  const uint32_t frame = GetDrawStamp();
  if (!drawPacket || drawPacket->mu32_Stamp != frame || drawPacket->mu8_RangeCount == 0) PrepareDrawPacket();
  DrawInstance* draw = instance->GetDrawInstance(0);
  if (!draw || draw->mu32_Stamp != frame || draw->mp_Packet != drawPacket) {
    BindDrawInstance(instance);
    draw = instance->GetDrawInstance(0);
  }
  if (!drawPacket || !draw || draw->mu8_StreamCount == 0) return;
  // The frame's index range (the flare's moves every frame) and vertices.
  IndexChunk* indices = drawCounts.dynamicIndices ? flareIndices : indexChunk;
  drawPacket->mp_Indices = indices ? indices->mp_Buffer : nullptr;
  drawPacket->mu32_VertexCount = drawCounts.vertexCount;
  SetRangeCounts(drawPacket, 0, drawFirstIndex, drawIndexCount, kEffectTriangleList);
  const uint32_t stride = format ? format->mu32_Strides[0] : sizeof(EffectVertex);
  draw->SetStreamRecord(0, vertexChunk->mp_Buffer, stride, vertexChunk->mu32_Offset);
  draw->SetTransposed(instance->m_Matrix.m);
  draw->mu32_PreparedFrame = renderer->mu32_FrameCounter;
  draw->Touch();
}

}  // namespace zev
