/*
 * Keeps the table of instance records for one mesh drawn at many transforms, along with its bounds
 * and vertex format. Load and SetInstanceCount create the table and forget the mesh, so SetMesh
 * has to come after them. Later edits are made directly or through the Queue methods, which pack a
 * record that Push hands to the command sink or runs at once in Execute. Changes to the table or
 * its count raise kChanged, which tells the draw path to copy the records to the GPU. The mesh and
 * its draw packet are borrowed, not owned.
 */
#include "visuals/meshlistvisual.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/commandsink.h"
#include "core/base/rendercontext.h"
#include "core/base/vertexformat.h"
#include "core/base/viewowner.h"
#include "device/gfxbuffers.h"
#include "kernel/big/preloader.h"
#include "kernel/app/log.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"

MeshListVisualClass MeshListVisualClass::s_Class;

Visual* MeshListVisualClass::Create() const { return new (std::nothrow) Zev_MeshList(); }

namespace {

// The mesh's format bits that the list takes over. Neither 0x40000 nor 0x80000 is among them, so a
// mesh cannot disturb the instancing bits chosen from m_Mode.
constexpr uint32_t kMeshListFormatSelect = 0x6000ceffu;

void MeshListIdentity(MeshListInstance& entry) {
  std::memset(entry.t_Matrix, 0, sizeof(entry.t_Matrix));
  entry.t_Matrix[0][0] = entry.t_Matrix[1][1] = entry.t_Matrix[2][2] = 1.0f;
  entry.mf_Params[0] = 1.0f;
  entry.mf_Params[1] = entry.mf_Params[2] = 0.0f;
  entry.mu32_Color = 0xffffffffu;
}

}  // namespace

Zev_MeshList::Zev_MeshList() {
  kind = kKindMeshList;
  bounds = BoundingVolume::New<AABox>();
}

Zev_MeshList::~Zev_MeshList() {
  if (mp_InstanceBuffer) mp_InstanceBuffer->Release();
  // Both calls clear what they free, so after an earlier Release they find nothing left to do.
  FreeTable();
  DropShared();
  // A visual destroyed without Release still returns its pooled box.
  if (bounds) bounds->Release();
  bounds = nullptr;
}

VisualClass* Zev_MeshList::GetClass() { return &MeshListVisualClass::s_Class; }

void Zev_MeshList::FreeTable() {
  std::free(mpt_InstanceTable);
  mpt_InstanceTable = nullptr;
  m_InstanceCount = 0;
  m_Capacity = 0;
}

void Zev_MeshList::DropShared() {
  // Only an owned record has its count lowered, and the last owner deletes it. A record given
  // through ShareRecord is merely forgotten.
  if (m_Shared && !m_SharedNotOwned && --m_Shared->mu16_References == 0) delete m_Shared;
  m_Shared = nullptr;
}

bool Zev_MeshList::SetInstanceCount(uint32_t capacity, bool dynamic, uint32_t mode) {
  FreeTable();
  m_Mode = mode;
  drawPacket = nullptr;
  m_Mesh = nullptr;
  if (dynamic)
    m_ListFlags |= kDynamic;
  else
    m_ListFlags &= ~kDynamic;
  m_ListFlags |= kChanged;
  // No capacity is a success with a null table; the counts are already 0.
  if (!capacity) return true;
  // A 32-bit count of instances times their size cannot overflow a 64-bit size.
  static_assert(sizeof(size_t) >= 8);
  // aligned_alloc needs a size that is a multiple of the alignment, which 64-byte records always
  // give for 16.
  mpt_InstanceTable =
      static_cast<MeshListInstance*>(std::aligned_alloc(16, sizeof(MeshListInstance) * size_t{capacity}));
  if (!mpt_InstanceTable) return false;
  for (uint32_t i = 0; i < capacity; ++i) MeshListIdentity(mpt_InstanceTable[i]);
  m_Capacity = capacity;
  return true;
}

void Zev_MeshList::SetUsedCount(uint32_t count) {
  m_InstanceCount = count < m_Capacity ? count : m_Capacity;
  m_ListFlags |= kChanged;
}

void Zev_MeshList::ShareRecord(MeshListShared* shared) {
  DropShared();
  m_Shared = shared;
  m_SharedNotOwned = shared != nullptr;
}

bool Zev_MeshList::GrowInstances(uint32_t count) {
  if (count <= m_Capacity) {
    // The count is never lowered here: asking for 3 while 5 are in use keeps 5.
    SetUsedCount(count > m_InstanceCount ? count : m_InstanceCount);
    return true;
  }
  if (!GrowCapacity(count)) return false;
  // Set directly, because GrowCapacity has already raised kChanged and made room for the count.
  m_InstanceCount = count;
  return true;
}

bool Zev_MeshList::GrowCapacity(uint32_t count) {
  if (count <= m_Capacity) return true;
  auto* grown = static_cast<MeshListInstance*>(std::aligned_alloc(16, sizeof(MeshListInstance) * size_t{count}));
  if (!grown) return false;
  // The whole old capacity is copied, not just the active part, since batch entries may be written
  // past the active count before it is raised.
  if (m_Capacity) std::memcpy(grown, mpt_InstanceTable, sizeof(MeshListInstance) * m_Capacity);
  for (uint32_t i = m_Capacity; i < count; ++i) MeshListIdentity(grown[i]);
  // The old table goes only after the copy, so a failed allocation leaves the list intact.
  // Pointers taken earlier from GetInstances are invalid from here on.
  std::free(mpt_InstanceTable);
  mpt_InstanceTable = grown;
  m_Capacity = count;
  m_Grown = true;
  m_ListFlags |= kChanged;
  return true;
}

void Zev_MeshList::SetMesh(Visual* mesh) {
  if (mesh == m_Mesh) return;
  m_Mesh = mesh;
  if (mesh && mesh->kind == kKindGeometric) static_cast<Zev_geometric*>(mesh)->m_GeomFlags |= Zev_geometric::kMeshListMesh;
  // The packet belonged to the previous mesh.
  drawPacket = nullptr;
  UpdateVertexFormat();
}

void Zev_MeshList::SetInstanceTransform(uint32_t index, const Transform& transform) {
  if (index < m_InstanceCount) WriteEntry(index, transform);
}

// The index is not checked here; callers compare it with the active count or the capacity first.
// Colour and parameters are left alone.
void Zev_MeshList::WriteEntry(uint32_t index, const Transform& transform) {
  mth::Matrix44 m;
  transform.GetMatrix(m);
  MeshListInstance& entry = mpt_InstanceTable[index];
  for (int r = 0; r < 3; ++r) {
    // The matrix is transposed into the record: a translation of (5, 6, 7) in row 3 of m ends up
    // in column 3 of rows 0, 1 and 2.
    for (int c = 0; c < 3; ++c) entry.t_Matrix[r][c] = m.m[c][r];
    entry.t_Matrix[r][3] = m.m[3][r];
  }
  m_ListFlags |= kChanged;
}

uint32_t Zev_MeshList::Execute(DeferredCall* record) {
  const bool transform = record->m_Operation == kPropInstanceTransform || record->m_Operation == kPropBatchEntry;
  const bool count = record->m_Operation == kPropActiveCount || record->m_Operation == kPropCapacity;
  // Operation, class, size and payload offset are checked before the payload is read; a mismatch
  // answers 0 and changes nothing.
  if ((!transform && !count) || record->m_Kind != PropertyRequest::kClassSet ||
      record->m_Size < (transform ? kTransformRecordSize : kCountRecordSize) ||
      record->m_ArgOffset != PropertyRequest::kPayloadOffset)
    return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  uint32_t word;
  std::memcpy(&word, bytes + record->m_ArgOffset, 4);
  switch (record->m_Operation) {
    case kPropActiveCount:
      SetUsedCount(word);
      UpdateBounds(mth::Matrix44::Identity());
      return 1;
    case kPropCapacity:
      // This request can only grow the table; a value at or below the capacity succeeds without
      // effect.
      return GrowCapacity(word) ? 1 : 0;
    default:
      break;
  }
  Transform placed;
  std::memcpy(static_cast<void*>(&placed), bytes + kTransformPayloadOffset, sizeof(Transform));
  if (record->m_Operation == kPropInstanceTransform) {
    SetInstanceTransform(word, placed);
    return 1;
  }
  // Checked against the capacity, not the active count, so a batch can fill entries first and
  // activate them afterwards.
  if (word >= m_Capacity) return 0;
  WriteEntry(word, placed);
  std::memcpy(&mpt_InstanceTable[word].mu32_Color, bytes + record->m_ArgOffset + 4, 4);
  // A moved active entry can leave the box the batch is culled by.
  if (word < m_InstanceCount) UpdateBounds(mth::Matrix44::Identity());
  return 1;
}

void Zev_MeshList::Load(StreamReader& reader, big::FileHeader&) {
  SettingsReader in(reader);
  in.U32("unused");
  const uint32_t capacity = in.U32("instanceCapacity");
  uint32_t count = in.U32("instanceCount");
  if (!in.Ok() || capacity > kMaxStoredCapacity) {
    loadRefused = 1;
    return;
  }
  const uint32_t stored = count;
  if (count > capacity) {
    APP_Log("Mesh list: %u instances stored for a capacity of %u; the extra ones are skipped", count, capacity);
    count = capacity;
  }
  // The check uses the stored count, before any cut, and runs before the table is allocated. The
  // product is taken in 64 bits: 0x4000000 instances need 2^32 bytes, which would wrap to 0 in 32.
  if (uint64_t{stored} * sizeof(MeshListInstance) > in.Remaining() || !SetInstanceCount(capacity, false, 0)) {
    loadRefused = 1;
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    MeshListInstance& entry = mpt_InstanceTable[i];
    for (auto& row : entry.t_Matrix)
      for (float& v : row) v = in.F32("mpt_InstanceTable[i].t_Matrix");
    // The stream has the colour before the parameters, the reverse of the struct, so a record
    // cannot be read as one block.
    entry.mu32_Color = in.U32("color");
    for (float& p : entry.mf_Params) p = in.F32("params");
  }
  // Leaves the stream just after the list: 120 stored for a capacity of 100 skips 20 * 64 = 1280
  // bytes.
  in.Skip((stored - count) * static_cast<uint32_t>(sizeof(MeshListInstance)));
  if (!in.Ok()) {
    FreeTable();
    loadRefused = 1;
    return;
  }
  // Set only once every record was read; until then the list counts as empty.
  m_InstanceCount = count;
  m_ListFlags |= kChanged;
}

bool Zev_MeshList::QueueSetInstanceTransform(zev::RenderContext* context, uint32_t index, const Transform& transform) {
  static_assert(kTransformPayloadOffset + sizeof(Transform) <= kTransformRecordSize, "the record holds it");
  // Checked again in Execute, as the active count may change before a queued record runs.
  if (index >= m_InstanceCount) return false;
  alignas(16) uint8_t record[kTransformRecordSize] = {};
  auto* header = reinterpret_cast<DeferredCall*>(record);
  *header = DeferredCall{this, kPropInstanceTransform, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset,
                         kTransformRecordSize};
  std::memcpy(record + PropertyRequest::kPayloadOffset, &index, 4);
  std::memcpy(record + kTransformPayloadOffset, static_cast<const void*>(&transform), sizeof(Transform));
  return Push(context, header);
}

bool Zev_MeshList::Push(zev::RenderContext* context, DeferredCall* record) {
  zev::CommandSink* commands = context ? context->GetCommands() : nullptr;
  // True from a queued record means only that it was accepted, not that it has been applied.
  // Without a sink, or when the sink refuses it, the record runs on the calling thread and its own
  // result is returned.
  if (commands && commands->PushCommand(record)) return true;
  return Execute(record) != 0;
}

// The index is not checked here, because a capacity request queued earlier may still be waiting;
// Execute checks it when the record runs.
bool Zev_MeshList::QueueBatchEntry(zev::RenderContext* context, uint32_t index, const Transform& transform, uint32_t colour) {
  alignas(16) uint8_t record[kTransformRecordSize] = {};
  auto* header = reinterpret_cast<DeferredCall*>(record);
  *header = DeferredCall{this, kPropBatchEntry, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset,
                         kTransformRecordSize};
  std::memcpy(record + PropertyRequest::kPayloadOffset, &index, 4);
  // The colour shares the index's 16-byte slot, four bytes in, where Execute reads it.
  std::memcpy(record + PropertyRequest::kPayloadOffset + 4, &colour, 4);
  std::memcpy(record + kTransformPayloadOffset, static_cast<const void*>(&transform), sizeof(Transform));
  return Push(context, header);
}

bool Zev_MeshList::QueueWord(zev::RenderContext* context, uint32_t operation, uint32_t word) {
  alignas(16) uint8_t record[kCountRecordSize] = {};
  auto* header = reinterpret_cast<DeferredCall*>(record);
  *header = DeferredCall{this, operation, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset, kCountRecordSize};
  std::memcpy(record + PropertyRequest::kPayloadOffset, &word, 4);
  return Push(context, header);
}

bool Zev_MeshList::QueueActiveCount(zev::RenderContext* context, uint32_t count) {
  return QueueWord(context, kPropActiveCount, count);
}

bool Zev_MeshList::QueueCapacity(zev::RenderContext* context, uint32_t capacity) {
  return QueueWord(context, kPropCapacity, capacity);
}

void Zev_MeshList::UpdateBounds(const mth::Matrix44& transform) {
  // Without a mesh that has bounds the old box stays, as it does when no instance is active.
  if (!bounds || !m_Mesh || !m_Mesh->bounds) return;
  bool first = true;
  for (uint32_t i = 0; i < m_InstanceCount; ++i) {
    const MeshListInstance& entry = mpt_InstanceTable[i];
    mth::Matrix44 local = mth::Matrix44::Identity();
    for (int r = 0; r < 3; ++r) {
      // Undoes the transposition made by WriteEntry.
      for (int c = 0; c < 3; ++c) local.m[c][r] = entry.t_Matrix[r][c];
      local.m[3][r] = entry.t_Matrix[r][3];
    }
    mth::Matrix44 combined;
    combined.Multiply(local, transform);
    BoxBounds box;
    m_Mesh->bounds->GetTransformedBounds(combined, box);
    // The first box replaces the old bounds and the rest are merged in, so the result can shrink
    // as well as grow.
    if (first)
      bounds->SetFrom(box);
    else
      bounds->MergeBounds(box);
    first = false;
  }
}

uint32_t Zev_MeshList::UpdateVertexFormat() {
  // Mode 0 ends with 0x40000 alone and mode 1 with 0x80000 alone; another mode keeps whichever of
  // the two were set and drops the other bits.
  uint32_t mask = vertexFormat & ~(0x40000u | 0x80000u);
  if (m_Mode == 0)
    mask = (mask & ~0x80000u) | 0x40000u;
  else if (m_Mode == 1)
    mask = (mask & ~0x40000u) | 0x80000u;
  else
    mask = vertexFormat & (0x40000u | 0x80000u);
  if (m_Mesh) mask |= m_Mesh->UpdateVertexFormat() & kMeshListFormatSelect;
  // The formats of the renderer the list was made for (visuals load on the
  // loader thread, without a renderer of their own).
  zev::VertexFormatCache* formats = BuildTarget().mp_Formats;
  // The format is looked up again only when the mask differs; without a cache the present one
  // stays.
  if (formats && (!m_VertexFormat || m_VertexFormat->flags != mask)) m_VertexFormat = formats->Get(mask);
  vertexFormat = mask;
  return mask;
}

void Zev_MeshList::Release() {
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  FreeTable();
  DropShared();
  // The packet is the mesh's, borrowed: the mesh frees it.
  drawPacket = nullptr;
  Visual::Release();
}

void Zev_MeshList::ReleaseSourceData() {
  if (m_Mesh) m_Mesh->ReleaseSourceData();
}

uint32_t Zev_MeshList::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  return m_Mesh ? m_Mesh->GetMaterialFlags(list, instance) : kNoMaterialFlags;
}
