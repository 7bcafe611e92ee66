// The geometric visual's draw path: the shared draw packet (one stream, one
// range per regular part with its material group's programs, the special
// part's range, the modifier and packed-position defines) and each placed
// instance's draw instance (transform, declaration, override groups, its
// colour-layer streams, lightmaps with their define, the light probe of the
// lit passes, the sun-shadow define only for instances that receive sun
// shadows). Both are rebuilt when the draw stamp moves on (a
// device reset); a steady frame only refreshes the transform and the
// per-frame part starts.
#include <cstdint>
#include <cstring>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/internalresources.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "core/base/texture.h"
#include "visuals/drawhelpers.h"
#include "lighting/forwardlighting.h"
#include "visuals/geometricvisual.h"
#include "visuals/instanceextras.h"
#include "visuals/morphmodifier.h"
#include "zev/visualhooks.h"
#include "visuals/vertexmodifier.h"
#include "visuals/visualinstance.h"

namespace {

// Render-flag bits of an instance read by the draw path.
constexpr uint32_t kGeomDrawReceivesSunShadow = 0x40000;
constexpr uint32_t kGeomDrawCpuStream = 0x100000;
// Format bits of the two colour streams that follow the packet's stream:
// colour 0, then colour 1, each in a stream of its own.
constexpr uint32_t kGeomDrawColourStreams[2] = {zev::vertexbits::kColor0Stream, zev::vertexbits::kColor1Stream};
constexpr uint32_t kGeomDrawColourStreamBits = zev::vertexbits::kColor0Stream | zev::vertexbits::kColor1Stream;
// Display-flag bits: refresh the groups every frame; bind the instance's
// own groups even with the object's list.
constexpr uint32_t kGeomDrawRefreshMaterials = 0x800000;
constexpr uint32_t kGeomDrawBindOverrides = 0x80000000u;
constexpr uint32_t kGeomDrawTriangleList = 0;

void GeomDrawAddDefine(uint32_t words[2], uint64_t mask) {
  words[0] |= static_cast<uint32_t>(mask);
  words[1] |= static_cast<uint32_t>(mask >> 32);
}

void GeomDrawRemoveDefine(uint32_t words[2], uint64_t mask) {
  words[0] &= ~static_cast<uint32_t>(mask);
  words[1] &= ~static_cast<uint32_t>(mask >> 32);
}

// The bindings a group hands to a range or an instance: its layers'
// programs, whole layers only while they fit the binding limit (as the
// draw helpers collect them).
uint32_t GeomDrawBindingCount(MultiMaterial* entry) {
  if (!entry) return 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < entry->layerCount; ++i) {
    const Material* layer = entry->layers[i];
    if (!layer) continue;
    if (total + Material::kProgramCount > zev::kMaxMaterialBindings) break;
    for (const zev::DrawMaterial* program : layer->programs) total += program ? 1u : 0u;
  }
  return total;
}

// A group made ready to draw: its programs built and its flags combined.
void GeomDrawRefresh(const zev::FrameClock& frame, MultiMaterial* entry) {
  if (!entry) return;
  entry->EnsurePrograms(frame);
  entry->ComputeFlags();
}

// The lightmaps an instance draws with (instances of the passes before 3
// that carry a set): channel 0 alone when it exists (one lightmap with a
// texture, none without), else channels 1 to 3 when all three exist with
// textures (directional lightmaps), else none.
struct GeomDrawLightmaps {
  uint32_t count = 0;
  const LightmapChannel* channels[3] = {};
};
constexpr uint8_t kGeomDrawFirstLitPass = 3;
constexpr uint32_t kGeomDrawLightmapStage = 9;

GeomDrawLightmaps GeomDrawChooseLightmaps(const VisualInstance& instance) {
  GeomDrawLightmaps out;
  const LightmapSet* set = instance.m_Lightmaps;
  if (!set || instance.mu8_RenderPass >= kGeomDrawFirstLitPass) return out;
  if (const LightmapChannel* single = set->mp_Channels[0]) {
    if (single->mp_Texture) out.channels[out.count++] = single;
    return out;
  }
  for (uint32_t c = 1; c <= 3; ++c)
    if (!set->mp_Channels[c] || !set->mp_Channels[c]->mp_Texture) return out;
  for (uint32_t c = 1; c <= 3; ++c) out.channels[out.count++] = set->mp_Channels[c];
  return out;
}

// Binds the chosen lightmaps from stage 9 on with the first one's
// constants, and asks for the define that samples them.
bool GeomDrawBindLightmaps(const zev::RenderContext* context, zev::DrawInstance* draw,
                           const GeomDrawLightmaps& lightmaps) {
  if (lightmaps.count == 0) return true;
  for (uint32_t i = 0; i < lightmaps.count; ++i)
    if (!draw->AddTexture(kGeomDrawLightmapStage + i, lightmaps.channels[i]->mp_Texture->m_gfxTexture, nullptr))
      return false;
  if (zev::DrawInstanceBlock32* block = draw->Block32())
    std::memcpy(block->m_Vectors, lightmaps.channels[0]->mf_Constants, sizeof(block->m_Vectors));
  const uint64_t define = zev::GlobalDefine(context, lightmaps.count == 1 ? zev::kDefineLightmap : zev::kDefineRnm);
  GeomDrawAddDefine(&draw->mu32_Requested[0], define);
  GeomDrawAddDefine(&draw->mu32_Requested[2], define);
  return true;
}

// The light probe of an instance of the lit passes (its draw instance keeps
// the probe block): looked up again when the probe volumes changed (once a
// frame, on the frame's own pass) or while the instance wants one (it
// moved, or its draw instance was rebuilt); a probe found stills the wish.
void GeomDrawLookUpProbe(const zev::ForwardLighting* lighting, VisualInstance* instance, zev::DrawInstance* draw,
                         uintptr_t frameArg, uint32_t frame) {
  zev::DrawInstanceBlock80* block = draw->Block80();
  if (!block || instance->mu8_RenderPass < kGeomDrawFirstLitPass) return;
  zev::LightSourceInterface* source = zev::g_pLightSource.Get();
  const uint32_t volumes = source ? source->GetVolumeCounter() : 0;
  bool lookUp = (instance->mu32_OwnerFlags & VisualInstance::kTransformSeen) != 0;
  if (block->mu32_Words[1] != volumes) {
    block->mu32_Words[2] = 0xFFFFFFFFu;
    lookUp = frameArg != 0 && draw->mu32_PreparedFrame != frame;
  }
  if (lookUp && lighting && lighting->LookUpProbes(instance, draw))
    instance->mu32_OwnerFlags &= ~VisualInstance::kTransformSeen;
}

// The instance's colour-layer selection, or null.
const LayerSelectionExtra* GeomDrawLayerSelection(const VisualInstance& instance) {
  const InstanceExtension* extension = instance.GetKind2Extension();
  return extension && extension->mu32_Kind == InstanceExtra::kKindLayerSelection
             ? static_cast<const LayerSelectionExtra*>(extension)
             : nullptr;
}

// A skinned or GPU-morphed instance keeps its modifier's constant (the
// palette's place, the delta scale) in its last register, after the
// lights' block of a forward-drawn one.
constexpr uint32_t kGeomDrawKindGpuMorph = 1;
bool GeomDrawModifierRegister(const VertexModifier* modifier) {
  return modifier &&
         (modifier->GetKind() == VertexModifier::kKindSkin || modifier->GetKind() == kGeomDrawKindGpuMorph);
}

// The format an instance draws with: the object's, and with a colour-layer
// selection the object's with both colour streams, so that the selected
// layers reach the shader as its first and second vertex colour.
const zev::VertexFormat* GeomDrawInstanceFormat(const zev::VertexFormat* own, bool selection,
                                               const zev::RenderContext* context) {
  if (!own || !selection || (own->flags & kGeomDrawColourStreamBits) == kGeomDrawColourStreamBits) return own;
  zev::VertexFormatCache* formats = context ? context->GetVertexFormats() : nullptr;
  return formats ? formats->Get(own->flags | kGeomDrawColourStreamBits) : nullptr;
}

bool GeomDrawHasOverrides(const Zev_geometric& visual, const VisualInstance& instance) {
  return (instance.m_MaterialList && instance.m_MaterialList != visual.materials) ||
         (instance.mu32_DisplayFlags & kGeomDrawBindOverrides);
}

}  // namespace

uint32_t Zev_geometric::RegularPartCount() const {
  if (!m_IndexStreams) return 0;
  const uint32_t n = m_IndexStreams->GetRangeCount();
  return (m_HasTrailingRange && n > 0) ? n - 1 : n;
}

bool Zev_geometric::BindColourLayers(zev::DrawInstance* draw, const LayerSelectionExtra& selection,
                                     const zev::RenderContext* context) {
  // A position of -1 (or a layer that cannot be drawn) takes the renderer's
  // neutral colour, one value for every vertex; a layer its own colours,
  // one per vertex through the point remap (built on first use).
  const zev::VertexChunk* neutral = context ? context->GetInternalResources().mp_DefaultColour : nullptr;
  for (int32_t position : selection.mi32_Layer) {
    ColorSet* layer = position >= 0 ? GetColorLayer(static_cast<uint32_t>(position)) : nullptr;
    if (layer && !layer->mp_Buffer && mp_BufferPool && m_VertexToPoint && m_VertexCount)
      layer->BuildGpuBuffer(mp_BufferPool, m_VertexCount, m_VertexToPoint);
    const zev::VertexChunk* chunk = layer && layer->mp_Buffer ? layer->mp_Buffer : neutral;
    const uint32_t stride = chunk == neutral ? 0 : 4;
    if (!draw->AddStreamRecord(chunk ? chunk->mp_Buffer : nullptr, stride, chunk ? chunk->mu32_Offset : 0, 1, 0, 0))
      return false;
  }
  return true;
}

MultiMaterial* Zev_geometric::PacketMaterial(uint32_t part, zev::RenderContext* context) const {
  const zev::IndexRange& range = m_IndexStreams->GetRanges()[part];
  if (!materials) return context ? context->GetDefaultMaterial(nullptr) : nullptr;
  if (range.mu32_Material == MaterialList::kNoIndex || materials->entryCount == 0 || !materials->entries)
    return nullptr;
  const uint32_t last = materials->entryCount - 1u;
  return materials->entries[range.mu32_Material < last ? range.mu32_Material : last];
}

MultiMaterial* Zev_geometric::InstanceMaterial(VisualInstance* instance, uint32_t part,
                                               zev::RenderContext* context) const {
  MaterialList* list = instance->m_MaterialList ? instance->m_MaterialList : materials;
  // The list's default entry comes from the renderer the clock names.
  if (list && list->entryCount)
    return list->GetMaterial(m_IndexStreams->GetRanges()[part].mu32_Material, instance, zev::DefaultsOf(zev::FrameOf(context)));
  return context ? context->GetDefaultMaterial(instance) : nullptr;
}

void Zev_geometric::PrepareInstanceMaterials(VisualInstance* instance, const zev::FrameClock& frame) {
  MaterialList* list = instance->m_MaterialList ? instance->m_MaterialList : materials;
  if (!list || !m_IndexStreams) {
    GeomDrawRefresh(frame, frame.context ? frame.context->GetDefaultMaterial(instance) : nullptr);
    return;
  }
  const uint32_t parts = RegularPartCount();
  for (uint32_t p = 0; p < parts; ++p)
    GeomDrawRefresh(frame, InstanceMaterial(instance, p, frame.context));
}

bool Zev_geometric::BuildDrawPacket(const zev::FrameClock& frame) {
  if (!m_IndexStreams || !m_VertexBuffer || !m_VertexBuffer->mp_Buffer || !m_VertexFormat) return false;
  const uint32_t parts = RegularPartCount();
  const uint32_t rangeCount = m_IndexStreams->GetRangeCount();
  uint32_t bindings = 0;
  for (uint32_t p = 0; p < parts; ++p) {
    MultiMaterial* entry = PacketMaterial(p, frame.context);
    GeomDrawRefresh(frame, entry);
    bindings += GeomDrawBindingCount(entry);
  }
  // The special part is drawn through one more range, without programs of
  // its own. A special-part index past the table names no part.
  const bool special = m_HasTrailingRange && specialPartCount != 0 && specialPartIndex < rangeCount &&
                       m_IndexStreams->GetRanges()[specialPartIndex].mu32_IndexCount != 0;
  zev::DrawPacket* packet = zev::DrawPacket::Acquire(zev::DrawRecordsOf(frame.context), drawPacket, 1, parts + (special ? 1u : 0u), bindings);
  drawPacket = packet;
  if (!packet) return false;
  if (!packet->AddStream(m_VertexBuffer->mp_Buffer, m_VertexFormat->mu32_Strides[0], m_VertexBuffer->mu32_Offset, 0))
    return false;
  packet->mu32_VertexCount = m_VertexCount ? m_VertexCount : m_PointCount;
  const zev::IndexChunk* first = m_IndexStreams->GetChunk(0);
  const zev::IndexChunk* second = m_IndexStreams->GetChunk(1);
  packet->mp_Indices = first ? first->mp_Buffer : nullptr;
  packet->mp_SecondIndices = second ? second->mp_Buffer : nullptr;
  const zev::IndexRange* ranges = m_IndexStreams->GetRanges();
  for (uint32_t p = 0; p < parts; ++p)
    if (!zev::AddMaterialRange(frame, packet, ranges[p].mu32_FirstIndex, ranges[p].mu32_IndexCount,
                               kGeomDrawTriangleList, PacketMaterial(p, frame.context)))
      return false;
  if (special) {
    const zev::IndexRange& r = ranges[specialPartIndex];
    if (!zev::AddMaterialRange(frame, packet, r.mu32_FirstIndex, r.mu32_IndexCount, kGeomDrawTriangleList, nullptr))
      return false;
  }
  uint32_t defines[2] = {0, 0};
  if (m_ActiveModifier) {
    const uint32_t bits = m_ActiveModifier->GetDefineFlags();
    for (uint32_t b = 0; b < 3; ++b)
      if (bits & (1u << b)) GeomDrawAddDefine(defines, zev::GlobalDefine(frame.context, zev::kDefineGeom0 + b));
  }
  if (vertexFormat & zev::vertexbits::kPackedPosition) {
    GeomDrawAddDefine(defines, zev::GlobalDefine(frame.context, zev::kDefineCompressedPos));
    static_assert(sizeof(drawConstants) == sizeof(packet->mf_Register54), "four words of pack constants");
    // Positions packed here are relative to this build's frame; the stored
    // constants belong to GPU data read from the file.
    if (mb_BuiltPackFrame) {
      const float built[4] = {m_PackCentre.x, m_PackCentre.y, m_PackCentre.z, m_PackScale};
      std::memcpy(packet->mf_Register54, built, sizeof(built));
    } else {
      std::memcpy(packet->mf_Register54, drawConstants, sizeof(drawConstants));
    }
  }
  packet->mu32_Requested[0] |= defines[0];
  packet->mu32_Requested[1] |= defines[1];
  packet->Stamp();
  mu32_PacketGeneration = zev::GetShaderGeneration();
  return true;
}

bool Zev_geometric::PacketIsCurrent(uint32_t stamp) const {
  return drawPacket && drawPacket->mu32_Stamp == stamp && mu32_PacketGeneration == zev::GetShaderGeneration();
}

bool Zev_geometric::BuildDrawInstance(VisualInstance* instance, const zev::FrameClock& frame) {
  if (!drawPacket) return false;
  const uint32_t parts = RegularPartCount();
  const bool overrides = GeomDrawHasOverrides(*this, *instance);
  uint32_t bindings = 0;
  if (overrides)
    for (uint32_t p = 0; p < parts; ++p) bindings += GeomDrawBindingCount(InstanceMaterial(instance, p, frame.context));
  uint32_t streams = m_ActiveModifier ? m_ActiveModifier->GetExtraStreamCount() : 0;
  if (instance->mu32_RenderFlags & kGeomDrawCpuStream) ++streams;
  // One stream per separate colour stream of the instance's format.
  const LayerSelectionExtra* selection = GeomDrawLayerSelection(*instance);
  const zev::VertexFormat* format = GeomDrawInstanceFormat(m_VertexFormat, selection != nullptr, frame.context);
  if (!format) {
    // No record with the colour streams (out of memory): the object still
    // draws, without its layers.
    format = m_VertexFormat;
    selection = nullptr;
  }
  for (uint32_t bit : kGeomDrawColourStreams) streams += (format && (format->flags & bit)) ? 1u : 0u;
  // A forward-drawn instance keeps room for its lights' block.
  const uint32_t constants = (instance->IsForwardDrawn(frame.context) ? zev::ForwardLighting::kBlockRegisters : 0) +
                             (GeomDrawModifierRegister(m_ActiveModifier) ? 1u : 0u);
  const GeomDrawLightmaps lightmaps = GeomDrawChooseLightmaps(*instance);
  zev::DrawInstance* draw =
      zev::DrawInstance::Acquire(zev::DrawRecordsOf(frame.context), instance->GetDrawInstance(0), 0, overrides ? parts : 0, bindings, constants, streams,
                                 lightmaps.count, false, lightmaps.count != 0,
                                 instance->mu8_RenderPass >= kGeomDrawFirstLitPass);
  instance->SetExtraInstance(draw, 0);
  if (!draw) return false;
  // A new draw instance has no probe yet.
  instance->mu32_OwnerFlags |= VisualInstance::kTransformSeen;
  zev::FillDrawInstance(draw, zev::SourceOfInstance(*instance, bounds), 1.0f);
  if (format) zev::ApplyVertexFormat(frame.context, draw, format);
  if (selection && !BindColourLayers(draw, *selection, frame.context)) return false;
  // The per-instance CPU positions: a slot whose buffer is bound later.
  if (instance->mu32_RenderFlags & kGeomDrawCpuStream) draw->AddStreamRecord(nullptr, 12, 0, 1, 0, 0);
  if (overrides)
    for (uint32_t p = 0; p < parts; ++p)
      if (!zev::BindMaterialInstance(frame, draw, InstanceMaterial(instance, p, frame.context))) return false;
  if (!GeomDrawBindLightmaps(frame.context, draw, lightmaps)) return false;
  if (!(instance->mu32_RenderFlags & kGeomDrawReceivesSunShadow)) {
    const uint64_t sun = zev::GlobalDefine(frame.context, zev::kDefineSunShadow);
    GeomDrawRemoveDefine(&draw->mu32_Requested[0], sun);
    GeomDrawRemoveDefine(&draw->mu32_Requested[2], sun);
    GeomDrawRemoveDefine(&draw->mu32_Allowed[0], sun);
    GeomDrawRemoveDefine(&draw->mu32_Allowed[2], sun);
  }
  if (!draw->SetPacket(drawPacket)) return false;
  draw->Touch();
  return true;
}

void Zev_geometric::PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* context) {
  if (!instance) return;
  const zev::FrameClock frameClock = zev::FrameOf(context);
  const zev::ForwardLighting* forwardLighting = context ? context->GetForwardLighting() : nullptr;
  const uint32_t stamp = zev::GetDrawStamp();
  zev::DrawInstance* draw = instance->GetDrawInstance(0);
  // A level change hands the instance another object's packet; becoming
  // forward-drawn needs room for the lights' block.
  const bool forward = instance->IsForwardDrawn(context) != 0;
  // Programs built again since the draw was (their materials' textures
  // changed) are bound only by a draw built again.
  const uint32_t generation = zev::GetShaderGeneration();
  if (!draw || draw->mu32_Stamp != stamp || draw->mp_Packet != drawPacket ||
      instance->mu32_ShaderGeneration != generation || (forward && !zev::ForwardLighting::BlockOf(draw))) {
    if (!m_VertexBuffer || !m_IndexStreams) Unload(GeometryBuildTarget::Of(context));
    PrepareInstanceMaterials(instance, frameClock);
    if (!PacketIsCurrent(stamp)) BuildDrawPacket(frameClock);
    BuildDrawInstance(instance, frameClock);
    instance->mu32_ShaderGeneration = generation;
    draw = instance->GetDrawInstance(0);
  } else if (instance->mu32_DisplayFlags & kGeomDrawRefreshMaterials) {
    PrepareInstanceMaterials(instance, frameClock);
  }
  if (!draw || !drawPacket) return;
  void* streamData = &instance->m_Matrix;
  if (m_ActiveModifier)
    streamData = m_ActiveModifier->PrepareInstance(context ? context->GetPaletteStore() : nullptr, instance, streamData,
                                                   draw, context ? context->GetFrameCounter() : 0);
  // A modifier may hand back a transform of its own; anything else keeps
  // the instance's.
  if (m_GeomFlags & kInstanceStream) streamData = UpdateInstanceStream(instance, streamData, context);
  const auto* transform = streamData ? static_cast<const mth::Matrix44*>(streamData) : &instance->m_Matrix;
  draw->SetMatrix(transform->m, draw->mu32_User, zev::DrawParameter{draw->mu64_Parameter, draw->mu32_ParameterFlags});
  // Lights are chosen for forward-drawn instances on the frame's own pass.
  if (frameArg && forward)
    if (const zev::ForwardLighting* lighting = forwardLighting) lighting->Apply(instance, draw);
  const uint32_t frame = context ? context->GetFrameCounter() : 0;
  GeomDrawLookUpProbe(forwardLighting, instance, draw, frameArg, frame);
  if (GeomDrawModifierRegister(m_ActiveModifier) && draw->mu8_ConstantCapacity)
    draw->mu8_ConstantCount = draw->mu8_ConstantCapacity;
  if (m_IndexStreams->UpdatesPerInstance()) {
    // Ranges re-sorted for this instance: copy the current starts.
    const uint32_t parts = RegularPartCount();
    const zev::IndexRange* ranges = m_IndexStreams->GetRanges();
    for (uint32_t p = 0; p < parts && p < drawPacket->mu8_RangeCount; ++p)
      drawPacket->SetRangeStart(p, ranges[p].mu32_FirstIndex);
  }
  draw->mu32_PreparedFrame = frame;
  draw->Touch();
}

void* Zev_geometric::UpdateInstanceStream(VisualInstance* instance, void* streamData, zev::RenderContext* context) {
  zev::DrawInstance* draw = instance->GetDrawInstance(0);
  if (!(instance->mu32_RenderFlags & kGeomDrawCpuStream) || !context || !draw || !drawPacket ||
      !draw->mu8_StreamCount || !m_Points || !m_VertexToPoint || !m_VertexCount)
    return streamData;
  zev::GeometryPool& pool = context->GetGeometryPool();
  zev::VertexChunk*& chunk = instance->mp_StreamChunk;
  // An instance that shows another object (a level change) may need more.
  if (chunk && chunk->mu32_Size < m_VertexCount * 12) {
    zev::GeometryPool::FreeVertexChunk(chunk);
    chunk = nullptr;
  }
  if (!chunk) chunk = pool.CreateVertexChunk(m_VertexCount * 12, "Instance positions", true);
  if (!chunk) return streamData;
  const uint32_t stamp = (uint32_t{instance->m_LodLevel} << 24) | pool.Stamp();
  if (!(chunk->mu8_Flags & zev::VertexChunk::kWordStamped) || chunk->mu32_Word != stamp) {
    // The modifiers move a working copy of the points (copied in by the
    // first that moves them); unmoved points are read from the source.
    MorphPositions positions;
    positions.mp_Points = context->GetPoints().Work(m_PointCount);
    positions.mu32_Count = positions.mp_Points ? m_PointCount : 0;
    ApplyModifiers(instance, &positions, context);
    DeformedPositions deformed;
    if (positions.mb_Copied) deformed = {positions.mp_Points, positions.mu32_Count};
    UploadDeformedPositions(chunk, *instance, deformed, &pool);
  }
  // The stream's slot is the draw instance's last; positions come whole.
  zev::DrawStreamRecord& slot = draw->StreamRecords()[draw->mu8_StreamCount - 1];
  slot.mp_Buffer = chunk->mp_Buffer;
  slot.mu32_Offset = chunk->mu32_Offset;
  static constexpr float kWhole[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(drawPacket->mf_Register54, kWhole, sizeof(kWhole));
  return streamData;
}

uint32_t Zev_geometric::MarkUsedMaterials(MaterialList* list) {
  if (!list || !list->entries || list->entryCount == 0) return 1;
  constexpr uint32_t kUsedFlag = 0x1000;
  const uint32_t last = list->entryCount - 1u;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const GeomElement& element = m_Elements[e];
    const uint32_t first = element.mu16_Material < last ? element.mu16_Material : last;
    if (MultiMaterial* entry = list->entries[first]) entry->flags |= kUsedFlag;
    if (element.mu16_SecondMaterial == GeomElement::kNoMaterial) continue;
    const uint32_t second = element.mu16_SecondMaterial < last ? element.mu16_SecondMaterial : last;
    if (MultiMaterial* entry = list->entries[second]) entry->flags |= kUsedFlag;
  }
  return 1;
}

void Zev_geometric::Prepare() {
  for (VertexModifier* m = m_Modifiers; m; m = m->mp_Next) {
    m->mp_Owner = this;
    m->Prepare();
  }
  RefreshActiveModifier();
  // A primary modifier that needs vertex data the object was built without
  // rebuilds its GPU data.
  if (m_ActiveModifier && (m_ActiveModifier->GetVertexFormatBits() & ~vertexFormat))
    Unload(BuildTarget());
  if (m_UV1 && m_UV1Count)
    for (uint32_t e = 0; e < m_ElementCount; ++e) m_Elements[e].mu16_Flags |= GeomElement::kHasUV1;
  if (materials) materials->Prepare(this);
}
