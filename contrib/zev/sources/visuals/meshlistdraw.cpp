// The mesh list's draw path: the mesh's shared draw packet drawn once per
// list instance through the placed instance's one draw instance, whose
// instance stream holds the list's 64-byte records (a buffer of the list's
// own, or this frame's dynamic chunk for a list marked dynamic). The
// records go to the GPU only when the list marks them changed.
#include <cstdint>
#include <cstring>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/drawhelpers.h"
#include "lighting/forwardlighting.h"
#include "visuals/geometricvisual.h"
#include "visuals/meshlistvisual.h"
#include "visuals/visualinstance.h"

namespace {

// Vertex-format bits read here: the two extra UV streams of mode 1, the
// per-instance CPU positions, and the instanced declaration's own bits.
constexpr uint32_t kMeshListExtraUV = 0x3000;
constexpr uint32_t kMeshListCpuStream = 0x100000;
constexpr uint32_t kMeshListInstanced = 0x40000;
constexpr uint32_t kMeshListInstancedSelect = 0x80000;
// Display-flag bit: bind the instance's own groups even with the mesh's list.
constexpr uint32_t kMeshListBindOverrides = 0x80000000u;

Zev_geometric* MeshListGeometry(Visual* mesh) {
  return mesh && mesh->kind == Visual::kKindGeometric ? static_cast<Zev_geometric*>(mesh) : nullptr;
}

// The bindings a group hands to an instance: its layers' programs, whole
// layers only while they fit the binding limit (as the geometric path).
uint32_t MeshListBindingCount(MultiMaterial* entry) {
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

}  // namespace

void Zev_MeshList::PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* context) {
  if (!instance) return;
  if (m_InstanceCount == 0) {
    // Nothing to draw, and no draw instance kept for it.
    instance->FreeDrawInstances();
    return;
  }
  Zev_geometric* mesh = MeshListGeometry(m_Mesh);
  if (mesh && (!mesh->m_VertexBuffer || !mesh->m_IndexStreams)) mesh->Unload(GeometryBuildTarget::Of(context));
  if (!mesh || !mesh->m_IndexStreams || !mesh->m_VertexBuffer) {
    instance->ClearMaterialLinks();
    return;
  }
  const uint32_t stamp = zev::GetDrawStamp();
  const zev::FrameClock frame = zev::FrameOf(context);
  mesh->PrepareInstanceMaterials(instance, frame);
  if (!mesh->PacketIsCurrent(stamp)) mesh->BuildDrawPacket(frame);
  if (!mesh->drawPacket) return;
  zev::DrawInstance* draw = instance->GetDrawInstance(0);
  const bool forward = instance->IsForwardDrawn(context) != 0;
  const uint32_t generation = zev::GetShaderGeneration();
  if (!draw || draw->mu32_Stamp != stamp || (m_ListFlags & kRebuild) || draw->mp_Packet != mesh->drawPacket ||
      instance->mu32_ShaderGeneration != generation || (forward && !zev::ForwardLighting::BlockOf(draw))) {
    BuildDrawInstance(instance, frame);
    instance->mu32_ShaderGeneration = generation;
    m_ListFlags &= ~kRebuild;
    draw = instance->GetDrawInstance(0);
  }
  if (!draw) return;
  if (frameArg && forward)
    if (const zev::ForwardLighting* lighting = context ? context->GetForwardLighting() : nullptr)
      lighting->Apply(instance, draw);
  draw->SetMatrix(instance->m_Matrix.m, draw->mu32_User, zev::DrawParameter{draw->mu64_Parameter, draw->mu32_ParameterFlags});
  if (m_ListFlags & kChanged) BindInstanceStream(draw, false, context);
  draw->Touch();
}

bool Zev_MeshList::BindInstanceStream(zev::DrawInstance* draw, bool build, zev::RenderContext* context) {
  const uint32_t bytes = m_Capacity * static_cast<uint32_t>(sizeof(zev::DrawInstanceRecord));
  if (m_ListFlags & kDynamic) {
    if (!context) return false;
    uint32_t offset = 0;
    zev::GfxVertexBuffer* chunk = context->GetGeometryPool().ReserveDynamicVertices(bytes, &offset, 16);
    if (!chunk) return false;
    draw->SetInstanceBuffer(chunk, offset);
  } else if (build) {
    if (mp_InstanceBuffer) mp_InstanceBuffer->Release();
    mp_InstanceBuffer = new (std::nothrow) zev::GfxVertexBuffer(
        context ? context->GetDevice() : nullptr, bytes, zev::BufferFlags::kDynamic | zev::BufferFlags::kWriteOnly);
    if (!mp_InstanceBuffer) return false;
    draw->SetInstanceBuffer(mp_InstanceBuffer, 0);
  }
  static_assert(sizeof(MeshListInstance) == sizeof(zev::DrawInstanceRecord), "records go to the stream as they are");
  draw->mu16_RecordCount = static_cast<uint16_t>(m_InstanceCount);
  zev::DrawInstanceRecord* records = draw->LockInstances(m_InstanceCount);
  if (!records) return false;
  std::memcpy(static_cast<void*>(records), mpt_InstanceTable, size_t{m_InstanceCount} * sizeof(MeshListInstance));
  draw->UnlockInstances();
  m_ListFlags &= ~kChanged;
  return true;
}

bool Zev_MeshList::BuildDrawInstance(VisualInstance* instance, const zev::FrameClock& frame) {
  Zev_geometric* mesh = MeshListGeometry(m_Mesh);
  if (!mesh || !mesh->drawPacket || !mesh->m_IndexStreams) return false;
  const zev::VertexFormat* format = m_VertexFormat ? m_VertexFormat : mesh->m_VertexFormat;
  if (!format) return false;
  const uint32_t description = format->flags;
  // A description without its instanced form draws through the
  // renderer's instanced declaration for it.
  if (!(description & kMeshListInstanced))
    if (frame.context)
      if (zev::VertexFormatCache* formats = frame.context->GetVertexFormats())
        if (const zev::VertexFormat* instanced = formats->Get(description | kMeshListInstancedSelect)) format = instanced;
  uint32_t streams = 0;
  if (m_Mode == 1) streams += static_cast<uint32_t>(__builtin_popcount(description & kMeshListExtraUV));
  if (description & kMeshListCpuStream) ++streams;
  // Material groups per regular part, as for the mesh drawn alone.
  const uint32_t parts = mesh->RegularPartCount();
  const bool overrides = (instance->m_MaterialList && instance->m_MaterialList != mesh->materials) ||
                         (instance->mu32_DisplayFlags & kMeshListBindOverrides);
  uint32_t bindings = 0;
  if (overrides)
    for (uint32_t p = 0; p < parts; ++p) bindings += MeshListBindingCount(mesh->InstanceMaterial(instance, p, frame.context));
  const uint32_t constants = instance->IsForwardDrawn(frame.context) ? zev::ForwardLighting::kBlockRegisters : 0;
  zev::DrawInstance* draw = zev::DrawInstance::Acquire(zev::DrawRecordsOf(frame.context), instance->GetDrawInstance(0), m_Capacity, overrides ? parts : 0,
                                                       bindings, constants, streams, 0, false, false, false);
  instance->SetExtraInstance(draw, 0);
  if (!draw) return false;
  zev::FillDrawInstance(draw, zev::SourceOfInstance(*instance, bounds), 1.0f);
  zev::ApplyVertexFormat(frame.context, draw, format);
  if (description & kMeshListCpuStream) draw->AddStreamRecord(nullptr, 12, 0, 1, 0, 0);
  if (overrides)
    for (uint32_t p = 0; p < parts; ++p)
      if (!zev::BindMaterialInstance(frame, draw, mesh->InstanceMaterial(instance, p, frame.context))) return false;
  if (!BindInstanceStream(draw, true, frame.context)) return false;
  if (!draw->SetPacket(mesh->drawPacket)) return false;
  const uint64_t instancing = zev::GlobalDefine(frame.context, zev::kDefineInstancing);
  draw->mu32_Requested[0] |= static_cast<uint32_t>(instancing);
  draw->mu32_Requested[1] |= static_cast<uint32_t>(instancing >> 32);
  draw->Touch();
  return true;
}
