/*
 * Gets effect and trail visuals ready to draw: it fills vertex memory from the geometry pool and
 * keeps the records that draw it. Each PrepareRender computes the counts, remakes the buffers if
 * they no longer fit, writes the frame's geometry and then binds. The geometry step leaves
 * firstIndex, indexCount and vertexCount in the buffers object, and BindDrawRecords reads them
 * there, so the build must come first. The packet with the index range belongs to the visual; the
 * draw instance with stream, matrix and lights belongs to the visual instance. Indices are either
 * a pattern written once or a range locked anew for the frame.
 */
#include "effects/effectdraw.h"

#include <new>

#include "core/base/geometrypool.h"
#include "core/base/rendercontext.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "effects/effectvisuals.h"
#include "kernel/services/renderer/types.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/drawhelpers.h"
#include "lighting/forwardlighting.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

constexpr uint32_t kEffectTriangleList = 0;
// Display flag: the instance binds its own materials whatever its list.
constexpr uint32_t kEffectBindOverrides = 0x80000000u;

// The list entry at index (the last entry past the end); the default
// material of the renderer that draws without a list; null for a list
// without entries or the no-material index.
MultiMaterial* EffectPacketMaterial(RenderContext& context, MaterialList* list, uint32_t index) {
  if (!list) {
    return context.GetDefaultMaterial(nullptr);
  }
  // 0xFFFF counts as no material too, besides kNoIndex. Callers pass the null on, and the helpers
  // below accept it.
  if (!list->entries || list->entryCount == 0 || index == MaterialList::kNoIndex || index == 0xFFFFu) return nullptr;
  const uint32_t last = list->entryCount - 1u;
  return list->entries[index < last ? index : last];
}

// Runs before EffectBindingCount in both callers, so that the count sees the layers' programs as
// EnsurePrograms leaves them.
void EffectRefresh(const FrameClock& frame, MultiMaterial* entry) {
  if (!entry) return;
  entry->EnsurePrograms(frame);
  entry->ComputeFlags();
}

// The programs the entry hands to a draw (at most the bindings a draw takes).
uint32_t EffectBindingCount(const MultiMaterial* entry) {
  // Counts the non-null programs over all layers and skips empty layers; layers with 2 and 1
  // programs give 3. The sum sizes the packet or draw instance about to be acquired, and a null
  // entry gives 0.
  uint32_t bindings = 0;
  if (entry)
    for (uint32_t i = 0; i < entry->layerCount; ++i)
      if (const Material* layer = entry->layers[i])
        for (const DrawMaterial* program : layer->programs) bindings += program ? 1u : 0u;
  return bindings < kMaxMaterialBindings ? bindings : kMaxMaterialBindings;
}

}  // namespace

// Reads the axes and the position from the rows of the view's camera matrix. Without a context,
// view services or a current view, the default-constructed camera comes back.
EffectCamera EffectCameraOf(const RenderContext* context) {
  EffectCamera camera;
  const ViewServices* views = context ? context->GetViewServices() : nullptr;
  const renderer::RenderView* view = views ? views->GetCurrentView() : nullptr;
  if (!view) return camera;
  const mth::Matrix44& m = view->m_Viewport.m_Camera.m_Camera.m_Matrix;
  camera.right = mth::Vector3(m.m[0][0], m.m[0][1], m.m[0][2]);
  camera.up = mth::Vector3(m.m[1][0], m.m[1][1], m.m[1][2]);
  camera.view = mth::Vector3(m.m[2][0], m.m[2][1], m.m[2][2]);
  camera.position = mth::Vector3(m.m[3][0], m.m[3][1], m.m[3][2]);
  return camera;
}


// ---- buffers

EffectGpuBuffers::~EffectGpuBuffers() {
  // The vertex chunk goes through a static call and needs no pool object, while the index chunk
  // needs one.
  GeometryPool::FreeVertexChunk(vertexChunk);
  if (indexChunk) {
    if (GeometryPool* pool = Pool()) {
      pool->FreeIndexChunk(indexChunk);
    } else {
      GeometryPool orphan;  // frees the chunk's own buffer only
      orphan.FreeIndexChunk(indexChunk);
    }
  }
}

// Set by Create and cleared by Free, so the methods that lock or unlock test it for null.
GeometryPool* EffectGpuBuffers::Pool() const { return bufferPool; }

// The vertex count may shrink within the capacity, but mode, index kind and pattern key must match
// exactly: buffers made for 40 vertices serve 24 with the same key and are remade for 41.
bool EffectGpuBuffers::Fit(uint8_t mode, uint32_t vertices, bool dynamic, uint32_t patternKey) const {
  return vertexChunk && modeMade == mode && vertices <= vertexCapacity && dynamic == dynamicIndices &&
         patternKey == key;
}

// Overwrites both chunk pointers without freeing them, so Free must come first. After a false
// return a chunk may already exist, which is why the callers call Free again on failure.
bool EffectGpuBuffers::Create(RenderContext* context, uint8_t mode, uint32_t vertices, uint32_t formatMask,
                              uint32_t vertexSize, bool dynamic, uint32_t patternIndices, uint32_t patternKey) {
  bufferPool = context ? &context->GetGeometryPool() : nullptr;
  GeometryPool* pool = Pool();
  if (!pool || vertices == 0 || (mode != kOwnBuffer && mode != kFrameBuffer)) return false;
  // Looked up once and kept, since Free does not clear it; later calls with another mask would
  // still use the first format.
  if (!format)
    if (VertexFormatCache* formats = context->GetVertexFormats()) format = formats->Get(formatMask);
  stride = format && format->mu32_Strides[0] ? format->mu32_Strides[0] : vertexSize;
  // An own buffer gets its full size here. In frame mode the chunk starts empty and is given its
  // vertices by WriteDynamicVertices at lock time.
  vertexChunk = mode == kOwnBuffer ? pool->CreateVertexChunk(vertices * vertexSize, "Internal/Effects", true)
                                   : pool->CreateEmptyVertexChunk();
  if (!vertexChunk) return false;
  if (dynamic) {
    indexChunk = new (std::nothrow) IndexChunk;
    if (indexChunk) indexChunk->mu32_Borrowed = 1;  // the frame's buffer is the pool's
  } else {
    // The pattern uses 2-byte indices, matching the uint16_t pointer from LockPattern.
    indexChunk = pool->CreateIndexChunk(patternIndices, 2, nullptr, 0, false);
  }
  if (!indexChunk) return false;
  // What Fit compares is recorded once both chunks exist.
  modeMade = mode;
  vertexCapacity = vertices;
  dynamicIndices = dynamic;
  key = patternKey;
  firstIndex = indexCount = vertexCount = 0;
  return true;
}

// Dynamic buffers have no stored pattern and give null. A non-null result must be paired with
// UnlockPattern.
uint16_t* EffectGpuBuffers::LockPattern() {
  GeometryPool* pool = Pool();
  void* out = nullptr;
  if (!pool || !indexChunk || dynamicIndices || !pool->LockIndexChunk(indexChunk, &out)) return nullptr;
  return static_cast<uint16_t*>(out);
}

void EffectGpuBuffers::UnlockPattern() {
  if (GeometryPool* pool = Pool()) pool->UnlockIndexChunk(indexChunk);
}

// Leaves the packet object with the visual, and also the format and stride. With vertexChunk null,
// Fit fails and the next PrepareRender makes new buffers.
void EffectGpuBuffers::Free(Visual& owner) {
  // The packet took its index buffer from indexChunk, so its bindings are dropped before the
  // chunks go.
  if (owner.drawPacket) owner.drawPacket->DropBindings();
  GeometryPool::FreeVertexChunk(vertexChunk);
  vertexChunk = nullptr;
  if (GeometryPool* pool = Pool()) {
    pool->FreeIndexChunk(indexChunk);
  } else if (indexChunk) {
    GeometryPool orphan;
    orphan.FreeIndexChunk(indexChunk);
  }
  indexChunk = nullptr;
  bufferPool = nullptr;
  modeMade = 0;
  vertexCapacity = 0;
  key = 0;
  firstIndex = indexCount = vertexCount = 0;
}

// Free still uses the packet, so the packet itself is released after it.
void EffectGpuBuffers::Drop(Visual& owner) {
  Free(owner);
  if (owner.drawPacket) owner.drawPacket->Free();
  owner.drawPacket = nullptr;
}

// Returns 1 when the caller has memory to fill and must unlock it with the same mode. 0 means
// nothing to write: no buffers, already written this frame, or a failed lock.
uint32_t EffectGpuBuffers::LockVertices(uint8_t mode, uint32_t bytes, void** out) {
  *out = nullptr;
  GeometryPool* pool = Pool();
  if (!vertexChunk || !pool) return 0;
  // Written once per frame: a second build keeps the first one's vertices.
  // The chunk's word holds the frame of the last write (a fresh chunk has
  // none, whatever the frame number).
  const uint32_t frame = pool->Stamp();
  if ((vertexChunk->mu8_Flags & VertexChunk::kWordStamped) && vertexChunk->mu32_Word == frame) return 0;
  bool locked = false;
  if (mode == kFrameBuffer && modeMade == kFrameBuffer) locked = pool->WriteDynamicVertices(bytes, 0, vertexChunk, out);
  // The size test applies to the own buffer, whose size was fixed at creation.
  if (mode == kOwnBuffer && modeMade == kOwnBuffer && bytes <= vertexChunk->mu32_Size)
    locked = pool->LockVertexChunk(vertexChunk, out, true);
  if (!locked) return 0;
  // The chunk is marked after a successful lock, so a failed attempt can be repeated within the
  // same frame.
  vertexChunk->mu32_Word = frame;
  vertexChunk->mu8_Flags |= VertexChunk::kWordStamped;
  return 1;
}

void EffectGpuBuffers::UnlockVertices(uint8_t mode) {
  GeometryPool* pool = Pool();
  if (!pool) return;
  if (mode == kOwnBuffer) pool->UnlockVertexChunk(vertexChunk);
  if (mode == kFrameBuffer) pool->UnlockDynamicVertices();
}

// Reserves a range in the pool's index buffer for this frame; a range that starts at 300 with
// count 6 is drawn from indices 300 to 305. A count of 0 gives null, like a failure.
uint16_t* EffectGpuBuffers::LockFrameIndices(uint32_t count) {
  GeometryPool* pool = Pool();
  if (!pool || !indexChunk || !dynamicIndices || count == 0) return nullptr;
  void* out = nullptr;
  const int32_t first = pool->LockDynamicIndices(count, 2, indexChunk, &out);
  if (first < 0) {
    // A negative start can still come with mapped memory, which has to be unlocked before giving
    // up.
    if (out) pool->UnlockDynamicIndices();
    return nullptr;
  }
  firstIndex = static_cast<uint32_t>(first);
  return static_cast<uint16_t*>(out);
}

void EffectGpuBuffers::UnlockFrameIndices() {
  if (GeometryPool* pool = Pool()) pool->UnlockDynamicIndices();
}

// ---- draw records

void EffectGpuBuffers::DrawNothing(Visual& owner) {
  // Zeroes the packet's range instead of removing it, so that a later frame with geometry can
  // refill the same range. A packet without ranges is left alone.
  indexCount = 0;
  if (owner.drawPacket && owner.drawPacket->mu8_RangeCount)
    SetRangeCounts(owner.drawPacket, 0, 0, 0, kEffectTriangleList);
}

// Builds the visual's shared packet: one index range with the list's material.
void EffectGpuBuffers::PreparePacket(RenderContext& context, Visual& owner, MaterialList* list,
                                     uint32_t materialIndex) {
  const FrameClock& frame = context.GetFrameClock();
  MultiMaterial* entry = EffectPacketMaterial(context, list, materialIndex);
  EffectRefresh(frame, entry);
  DrawPacket* packet = DrawPacket::Acquire(context.GetDrawRecords(), owner.drawPacket, 0, 1, EffectBindingCount(entry));
  // Stored even when null, so that BindDrawRecords sees there is no packet and stops.
  owner.drawPacket = packet;
  if (!packet) return;
  packet->mp_Indices = indexChunk ? indexChunk->mp_Buffer : nullptr;
  packet->mu32_VertexCount = vertexCount;
  // The stamp follows once the range is in; BindDrawRecords compares it with the current draw
  // stamp to decide whether the packet can be kept.
  if (!AddMaterialRange(frame, packet, firstIndex, indexCount, kEffectTriangleList, entry)) return;
  packet->Stamp();
}

// Builds the instance's own record. The packet must be prepared before this, because it is
// attached at the end.
bool EffectGpuBuffers::BindInstance(RenderContext& context, Visual& owner, VisualInstance* instance,
                                    MaterialList* list, uint32_t materialIndex) {
  const FrameClock& frame = context.GetFrameClock();
  MaterialList* own = instance->m_MaterialList;
  // Without an override the entry stays null, the binding count is 0 and the packet's materials
  // serve the instance.
  const bool overrides = (own && own != list) || (instance->mu32_DisplayFlags & kEffectBindOverrides);
  MultiMaterial* entry = nullptr;
  if (overrides) {
    MaterialList* used = own ? own : list;
    if (used && used->entryCount) {
      // The list's default entry comes from the renderer the clock names.
      entry = used->GetMaterial(materialIndex, instance, zev::DefaultsOf(frame));
    } else {
      entry = context.GetDefaultMaterial(instance);
    }
    EffectRefresh(frame, entry);
  }
  // A forward-drawn instance keeps room for its lights' block.
  const uint32_t constants = instance->IsForwardDrawn(&context) ? ForwardLighting::kBlockRegisters : 0;
  DrawInstance* draw = DrawInstance::Acquire(context.GetDrawRecords(), instance->GetDrawInstance(0), 0, overrides ? 1 : 0,
                                             EffectBindingCount(entry), constants, 1, 0, false, false, false);
  // Handed over before the null test, so a failed Acquire also replaces the instance's old record.
  instance->SetExtraInstance(draw, 0);
  if (!draw) return false;
  FillDrawInstance(draw, SourceOfInstance(*instance, owner.bounds), 1.0f);
  if (format) ApplyVertexFormat(&context, draw, format);
  if (!draw->AddStreamRecord(vertexChunk->mp_Buffer, stride, vertexChunk->mu32_Offset, 1, 0, 0)) return false;
  if (overrides && !BindMaterialInstance(frame, draw, entry)) return false;
  if (!draw->SetPacket(owner.drawPacket)) return false;
  draw->Touch();
  return true;
}

// Remakes the packet and the draw instance only when they are out of date, then refreshes what
// changes from frame to frame: range, stream position and matrix.
void EffectGpuBuffers::BindDrawRecords(RenderContext* context, Visual& owner, VisualInstance* instance,
                                       MaterialList* list, uint32_t materialIndex, uintptr_t submit) {
  if (!context || !vertexChunk || !vertexChunk->mp_Buffer || !indexChunk) return;
  if (indexCount == 0) {
    DrawNothing(owner);
    return;
  }
  // The packet and the draw instance are kept until the draw stamp moves
  // (a device reset) or the buffers are remade.
  const uint32_t stamp = GetDrawStamp();
  if (!owner.drawPacket || owner.drawPacket->mu32_Stamp != stamp || owner.drawPacket->mu8_RangeCount == 0)
    PreparePacket(*context, owner, list, materialIndex);
  DrawInstance* draw = instance->GetDrawInstance(0);
  const bool forward = instance->IsForwardDrawn(context) != 0;
  // A new packet also makes the instance record out of date, as does an instance that became
  // forward-drawn after its record was made without room for lights.
  if (!draw || draw->mu32_Stamp != stamp || draw->mp_Packet != owner.drawPacket ||
      (forward && !ForwardLighting::BlockOf(draw))) {
    BindInstance(*context, owner, instance, list, materialIndex);
    // BindInstance has replaced the instance's record, so the old pointer must not be used.
    draw = instance->GetDrawInstance(0);
  }
  DrawPacket* packet = owner.drawPacket;
  // Failures in the two steps above end here, since their results are not checked there.
  if (!packet || !draw || draw->mu8_StreamCount == 0 || packet->mu8_RangeCount == 0) return;
  // The frame's range (a dynamic one moves every frame) and vertices.
  packet->mp_Indices = indexChunk->mp_Buffer;
  packet->mu32_VertexCount = vertexCount;
  SetRangeCounts(packet, 0, firstIndex, indexCount, kEffectTriangleList);
  // In frame mode the vertices can lie elsewhere after each lock, so buffer and offset are set
  // again.
  draw->SetStreamRecord(0, vertexChunk->mp_Buffer, stride, vertexChunk->mu32_Offset);
  draw->SetTransposed(instance->m_Matrix.m);
  // Lights are chosen for forward-drawn instances on the frame's own pass.
  if (submit && forward)
    if (const ForwardLighting* lighting = context->GetForwardLighting()) lighting->Apply(instance, draw);
  draw->mu32_PreparedFrame = context->GetFrameCounter();
  draw->Touch();
}

// ---- the effect visual

void Zev_EFFects::PrepareRender(VisualInstance* instance, uintptr_t submit, RenderContext* context) {
  if (!instance || !context) return;
  if (!vertexFormat) UpdateVertexFormat();
  // Computed afresh on each call, which also undoes the smaller flare counts that BuildFlare
  // stores here.
  drawCounts = ComputeEffectDrawCounts(element);
  if (drawCounts.vertexCount == 0) {
    // The paths that draw nothing also clear the instance's material links.
    gpu.DrawNothing(*this);
    instance->ClearMaterialLinks();
    return;
  }
  // A changed pattern or point count (or a flare needing more vertices)
  // remakes the buffers; the draw records follow.
  const uint32_t patternKey =
      (uint32_t{drawCounts.indexPattern} << 24) ^ (drawCounts.patternCount * drawCounts.patternStrips);
  const bool dynamic = drawCounts.dynamicIndices != 0;
  // The key holds the pattern kind in the top byte and the count times strips below: kind 1 with
  // 10 and 2 gives 0x1000014. The same vertex count with another layout therefore still remakes
  // the index pattern.
  if (!gpu.Fit(bufferMode, drawCounts.vertexCount, dynamic, patternKey)) {
    gpu.Free(*this);
    if (!gpu.Create(context, bufferMode, drawCounts.vertexCount, kVertexFormat, sizeof(EffectVertex), dynamic,
                    drawCounts.indexCount, patternKey)) {
      gpu.Free(*this);
      instance->ClearMaterialLinks();
      return;
    }
    if (!dynamic) {
      // The pattern is written once, straight into the chunk.
      uint16_t* pattern = gpu.LockPattern();
      const uint32_t written = pattern ? WriteEffectIndexPattern(drawCounts, pattern, drawCounts.indexCount) : 0;
      if (pattern) gpu.UnlockPattern();
      // An incomplete or unlocked pattern must not stay behind, since Fit would accept it next
      // time. Freeing the buffers makes the next call start over.
      if (written != drawCounts.indexCount) {
        gpu.Free(*this);
        instance->ClearMaterialLinks();
        return;
      }
    }
  }
  const EffectCamera camera = EffectCameraOf(context);
  // The flare writes its indices together with its vertices; the other kinds use the stored
  // pattern.
  if (element.renderKind == kEffectFlare) {
    BuildFlare(camera);
  } else {
    BuildGeometry(camera);
  }
  gpu.BindDrawRecords(context, *this, instance, DrawList(), element.renderMaterialIndex, submit);
}

// Buffers are not remade here: the next PrepareRender finds that they do not fit and creates them.
void Zev_EFFects::Invalidate(void* context, const zev::FrameClock& frame) {
  Visual::Invalidate(context, frame);
  gpu.Free(*this);
}

// When the lock is refused the counts stay as they are, so a second call in one frame goes on
// drawing the vertices of the first.
uint32_t Zev_EFFects::BuildGeometry(const EffectCamera& camera) {
  if (drawCounts.vertexCount == 0) return 0;
  void* memory = nullptr;
  if (!gpu.LockVertices(bufferMode, drawCounts.vertexCount * sizeof(EffectVertex), &memory)) return 0;
  auto* out = static_cast<EffectVertex*>(memory);
  uint32_t written = 0;
  switch (element.renderKind) {
    case kEffectLine: written = BuildLine(*element.Line(), camera, out); break;
    case kEffectLightning: written = BuildLightning(*element.Lightning(), camera, out); break;
    case kEffectLasso: written = BuildLasso(*element.Lasso(), camera, out); break;
    default: break;
  }
  gpu.UnlockVertices(bufferMode);
  gpu.firstIndex = 0;
  // The pattern is drawn whole or not at all; with 0 indices BindDrawRecords falls back to
  // DrawNothing.
  gpu.indexCount = written ? drawCounts.indexCount : 0;
  gpu.vertexCount = written;
  return written;
}

// Needs buffers made with dynamic indices, because LockFrameIndices refuses others.
uint32_t Zev_EFFects::BuildFlare(const EffectCamera& camera) {
  EffectFlare* flare = element.Flare();
  if (!flare) return 0;
  const FlareShape shape = ComputeFlareShape(*flare, element.placement[1], camera);
  // The form drawn may need less than the buffers were sized for, never more.
  if (shape.vertexCount > gpu.vertexCapacity) return 0;
  // The shape can be smaller than the counts the buffers were made for, so the actual numbers
  // replace them.
  drawCounts.vertexCount = shape.vertexCount;
  drawCounts.indexCount = shape.indexCount;
  void* memory = nullptr;
  if (!gpu.LockVertices(bufferMode, shape.vertexCount * sizeof(EffectVertex), &memory)) return 0;
  uint16_t* indices = gpu.LockFrameIndices(shape.indexCount);
  if (!indices) {
    gpu.UnlockVertices(bufferMode);
    gpu.indexCount = 0;  // the vertices are not drawn this frame
    return 0;
  }
  WriteFlare(shape, *flare, static_cast<EffectVertex*>(memory), indices);
  gpu.UnlockFrameIndices();
  gpu.UnlockVertices(bufferMode);
  gpu.indexCount = shape.indexCount;
  gpu.vertexCount = shape.vertexCount;
  return shape.vertexCount;
}

// ---- the trail visual

void Zev_TRG::PrepareRender(VisualInstance* instance, uintptr_t submit, RenderContext* context) {
  if (!instance || !context) return;
  if (!vertexFormat) UpdateVertexFormat();
  const DrawCounts c = ComputeDrawCounts();
  // Either count at zero ends the frame here, before buffers are made or checked.
  if (c.vertexCount == 0 || c.vertexCapacity == 0) {
    gpu.DrawNothing(*this);
    instance->ClearMaterialLinks();
    return;
  }
  const bool dynamic = c.dynamicIndices != 0;
  // Compares capacities, not the current count, so a trail that grows or shrinks within its
  // capacity keeps its buffers. The index capacity doubles as the pattern key.
  if (!gpu.Fit(bufferMode, c.vertexCapacity, dynamic, c.indexCapacity)) {
    gpu.Free(*this);
    if (!gpu.Create(context, bufferMode, c.vertexCapacity, kVertexFormat, sizeof(TrailVertex), dynamic,
                    c.indexCapacity, c.indexCapacity)) {
      gpu.Free(*this);
      instance->ClearMaterialLinks();
      return;
    }
    if (!dynamic) {
      // Quad q: 4q, 4q + 1, 4q + 2, 4q + 2, 4q + 3, 4q.
      uint16_t* pattern = gpu.LockPattern();
      if (!pattern) {
        gpu.Free(*this);
        instance->ClearMaterialLinks();
        return;
      }
      for (uint32_t q = 0; q < c.indexCapacity / 6; ++q) {
        // Quad 1 starts at vertex 4 and writes 4, 5, 6, 6, 7, 4. 16-bit indices reach up to q =
        // 16383, whose last vertex is 65535.
        const auto b = static_cast<uint16_t>(4 * q);
        const uint16_t quad[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                  static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3), b};
        for (uint32_t i = 0; i < 6; ++i) pattern[6 * q + i] = quad[i];
      }
      gpu.UnlockPattern();
    }
  }
  // The return value is not needed, as the outcome is in the gpu counts that the next call reads.
  BuildFrame(c, *context);
  gpu.BindDrawRecords(context, *this, instance, materials, renderMaterialIndex, submit);
}

// Works out the exact need of skid, profiler and XMen trails, locks that much and lets
// BuildGeometry fill it. Other trails take the vertex count from c and reserve no indices, so they
// rely on the stored pattern.
uint32_t Zev_TRG::BuildFrame(const DrawCounts& c, RenderContext& context) {
  uint32_t vertices = c.vertexCount;
  uint32_t indices = 0;
  if (const TrailSkidData* s = SkidData()) {
    // Only what the strips use is reserved.
    const SkidBuildCounts k = SkidCount(*s);
    vertices = k.vertexCount;
    indices = k.indexCount();
    // Vertices without a triangle draw nothing, so they are treated as an empty trail.
    if (k.triangleCount == 0) vertices = 0;
  } else if (const mpt_Profiler* p = ProfilerData()) {
    const ProfilerBuildCounts k = ProfilerCount(*p);
    vertices = k.triangleCount ? k.vertexCount : 0;
    indices = k.indexCount();
  } else if (const mpt_XMen* x = XMenData()) {
    const XMenBuildCounts k = XMenCount(*x);
    vertices = k.vertexCount;
    indices = k.indexCount();
  }
  // An empty trail clears the index count so that old geometry is not drawn; a need above the
  // capacity returns with the counts unchanged.
  if (vertices == 0 || vertices > gpu.vertexCapacity) {
    if (vertices == 0) gpu.indexCount = 0;
    return 0;
  }
  void* memory = nullptr;
  if (!gpu.LockVertices(bufferMode, vertices * sizeof(TrailVertex), &memory)) return 0;
  uint16_t* indexMemory = nullptr;
  if (gpu.dynamicIndices) {
    indexMemory = gpu.LockFrameIndices(indices);
    if (!indexMemory) {
      gpu.UnlockVertices(bufferMode);
      // The vertices are already marked as written this frame, so no second build follows; zero
      // indices keep them from being drawn.
      gpu.indexCount = 0;
      return 0;
    }
  }
  DrawCounts written;
  const uint32_t stamp = context.GetGeometryPool().Stamp();
  const uint32_t built = BuildGeometry(stamp, static_cast<TrailVertex*>(memory), vertices, indexMemory, indices,
                                       &written);
  if (indexMemory) gpu.UnlockFrameIndices();
  gpu.UnlockVertices(bufferMode);
  // The stored pattern begins at 0, while a dynamic range keeps the start that LockFrameIndices
  // set.
  if (!gpu.dynamicIndices) gpu.firstIndex = 0;
  // The counts reported by BuildGeometry are drawn, not the reserved ones; a build that returns 0
  // draws nothing.
  gpu.indexCount = built ? written.indexCount : 0;
  gpu.vertexCount = built ? written.vertexCount : 0;
  return built;
}

}  // namespace zev
