/*
 * Replaces instances in a render list that share geometry with carriers, each drawing a whole
 * batch in one instanced draw. Build chains the instances by geometry, splits each chain into
 * compatible batches, has BuildCarrier fill a carrier from each batch, and finally takes the
 * batched members out of the list. Carriers are made beforehand by AddCarriers or Reset and move
 * from the free list to the used list; Recycle brings them back for the next frame. Instances that
 * find no batch or no carrier stay in the list and draw themselves.
 */
#include "core/frame/instancer.h"

#include <algorithm>
#include <new>

#include "core/base/geometrypool.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "kernel/bounds/boundingvolume.h"
#include "visuals/visual.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

constexpr uint32_t kInstancerNoGroup = 0xFFFFFFFFu;
constexpr uint8_t kInstancerKindInstanceable = 1;

// The draw data an instance is grouped by: the geometry it draws.
Visual* InstancerGeometryOf(VisualInstance* instance) {
  // The frame's visual wins over the instance's own; BuildCarrier makes the same choice for the
  // carrier.
  Visual* visual = instance->m_FrameVisual ? instance->m_FrameVisual : instance->m_Visual;
  return visual ? visual->GetGeometryFor(instance) : nullptr;
}

VisualInstance* InstancerMakeCarrier() {
  auto* carrier = new (std::nothrow) VisualInstance();
  if (!carrier) return nullptr;
  AABox* box = BoundingVolume::New<AABox>();
  carrier->SetSharedRef(box);
  if (box) box->Release();  // the carrier holds the one reference
  carrier->SetTransform(Transform());
  return carrier;
}

// The layout a carrier draws through: its leader's plus the 64-byte
// instance block as a stream of its own (each member's transform rows and
// colour), unless the leader's layout already reads per-instance colours.
// False when that layout does not fit the device's streams; `format` stays
// null without a leader layout or format cache (the leader's own
// declarations are then all that is known).
bool InstancerCarrierFormat(const Renderer* renderer, uint32_t leaderFormat, const VertexFormat** format) {
  *format = nullptr;
  VertexFormatCache* formats = renderer ? renderer->GetVertexFormats() : nullptr;
  if (!formats || !leaderFormat) return true;
  const uint32_t mask = (leaderFormat & vertexbits::kInstanceColours) ? leaderFormat
                                                                      : leaderFormat | vertexbits::kInstanceBlock;
  *format = formats->Get(mask);
  return *format != nullptr;
}

}  // namespace

Instancer::Instancer(GeometryPool* pool, const Renderer* renderer) : mp_Pool(pool), mp_Renderer(renderer) {}

Instancer::~Instancer() { Clear(); }

// Each node owns its carrier. The head is passed by reference and ends up null, so the list can be
// used again at once.
void Instancer::FreeNodes(Node*& head) {
  while (head) {
    Node* next = head->mp_Next;
    delete head->mp_Carrier;
    delete head;
    head = next;
  }
}

// Used carriers are deleted too, so a render list that still holds them must not be read
// afterwards.
void Instancer::Clear() {
  FreeNodes(mp_Used);
  FreeNodes(mp_Free);
  mu32_Created = 0;
}

void Instancer::Reset() {
  Clear();
  AddCarriers(kCarriers, kBatchMax);
}

// Adds to the carriers already there, but the batch limit replaces the old one for all of them. On
// failure the carriers made so far stay usable and counted.
bool Instancer::AddCarriers(uint32_t count, uint32_t batchMax) {
  mu32_BatchMax = std::min(batchMax, kMaxGrouped);
  for (uint32_t i = 0; i < count; ++i) {
    VisualInstance* carrier = InstancerMakeCarrier();
    auto* node = carrier ? new (std::nothrow) Node{carrier, mp_Free} : nullptr;
    if (!node) {
      delete carrier;
      return false;
    }
    mp_Free = node;
    ++mu32_Created;
  }
  return true;
}

uint32_t Instancer::GetFreeCount() const {
  uint32_t n = 0;
  for (const Node* node = mp_Free; node; node = node->mp_Next) ++n;
  return n;
}

// Counts from 0, starting at the front of the free list, and gives null past its end. The carrier
// stays on the list.
VisualInstance* Instancer::GetFreeCarrier(uint32_t n) const {
  const Node* node = mp_Free;
  for (; node && n; --n) node = node->mp_Next;
  return node ? node->mp_Carrier : nullptr;
}

// Puts the whole used list in front of the free one. Call it only when the last list is done with,
// since the next Build overwrites these carriers.
void Instancer::Recycle() {
  if (!mp_Used) return;
  Node* last = mp_Used;
  while (last->mp_Next) last = last->mp_Next;
  last->mp_Next = mp_Free;
  mp_Free = mp_Used;
  mp_Used = nullptr;
}

// The node taken is on neither list, and its mp_Next still points into the free one. Build has to
// relink it, or it would be lost.
Instancer::Node* Instancer::TakeFree() {
  Node* node = mp_Free;
  if (node) mp_Free = node->mp_Next;
  return node;
}

// Fills the carrier from the first `count` entries of m_Batch. Entry 0 leads: its draw record
// supplies the layout, flags, shader words and materials for the batch, while the other members
// add their instance record and bounds. Every failure returns before the first member is marked.
bool Instancer::BuildCarrier(VisualInstance* carrier, uint32_t count) {
  VisualInstance* leader = m_Batch[0];
  DrawInstance* source = leader->GetDrawInstance(0);
  if (!mp_Pool || !source) return false;
  // Without the instance block in the layout every member would draw at
  // the carrier's identity transform.
  const VertexFormat* format = nullptr;
  if (!InstancerCarrierFormat(mp_Renderer, source->mu32_DeclarationWord, &format)) return false;
  uint32_t offset = 0;
  GfxVertexBuffer* buffer = mp_Pool->ReserveDynamicVertices(count * kInstanceBytes, &offset, 16);
  if (!buffer) return false;
  // Sized by mu32_BatchMax, where Build stops adding members, and not by this batch.
  DrawInstance* record = DrawInstance::Acquire(source->mp_Pools, carrier->GetDrawInstance(0), mu32_BatchMax, source->mu8_GroupCount,
                                               source->mu8_BindingCount, 0, 0, 0, false, false, false);
  // Done before the null check, so that after a failed Acquire the carrier does not keep the
  // record that was passed in.
  carrier->SetExtraInstance(record, 0);
  if (!record) return false;
  record->SetInstanceBuffer(buffer, offset);
  DrawInstanceRecord* records = record->LockInstances(count);
  if (!records) return false;
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    VisualInstance* member = m_Batch[i];
    member->mu8_InstancedThisFrame = 1;
    DrawInstance* drawn = member->GetDrawInstance(0);
    const DrawParameter parameter{drawn ? drawn->mu64_Parameter : 0, drawn ? drawn->mu32_ParameterFlags : 0};
    record->AddInstanceRecord(member->m_Matrix.m, drawn ? drawn->mu32_User : member->m_UserWord, parameter, records);
    // A member without a volume is still drawn, as its record is already written; it only leaves
    // the box alone. `first` stays set until a member with a volume replaces the box from the
    // carrier's last use.
    if (!member->mp_Volume || !carrier->mp_Volume) continue;
    // The carrier's box covers its members (the first sets it).
    BoxBounds box;
    member->mp_Volume->GetTransformedBounds(member->m_Matrix, box);
    if (first)
      carrier->mp_Volume->SetFrom(box);
    else
      carrier->mp_Volume->MergeBounds(box);
    first = false;
  }
  record->UnlockInstances();
  // The carrier draws like its leader, with the instancing define.
  const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // The members' own matrices are in the instance records, so the carrier itself must add no
  // transform.
  record->SetTransposed(identity);
  record->SetPacket(source->mp_Packet);
  record->mu32_PassFlags = source->mu32_PassFlags;
  record->mu32_Flags = source->mu32_Flags;
  if (!(record->mu32_Flags & kKeepStateFlag)) record->mu32_Flags |= kInstancedStateFlag;
  record->mp_Declaration = format ? format->mp_Declarations[0] : source->mp_Declaration;
  record->mp_PositionDeclaration = format ? format->mp_Declarations[1] : source->mp_PositionDeclaration;
  record->mu32_DeclarationWord = format ? format->flags : source->mu32_DeclarationWord;
  // The 64-bit define is split over two 32-bit words in each of the two sets: a define at bit 35
  // leaves the low word as it is and sets bit 3 of the high one.
  const uint64_t instancing = mp_Renderer ? mp_Renderer->GlobalDefine(kDefineInstancing) : 0;
  for (uint32_t set = 0; set < 2; ++set) {
    record->mu32_Requested[2 * set] = source->mu32_Requested[2 * set] | static_cast<uint32_t>(instancing);
    record->mu32_Requested[2 * set + 1] = source->mu32_Requested[2 * set + 1] | static_cast<uint32_t>(instancing >> 32);
  }
  DrawBindingGroup* groups = source->Groups();
  DrawMaterialBinding* bindings = source->Bindings();
  for (uint32_t g = 0; g < source->mu8_GroupCount; ++g)
    record->AddBindingGroup(groups[g].mu8_BindingCount, groups[g].mu32_Mask, groups[g].mf_Sort);
  for (uint32_t b = 0; b < source->mu8_BindingCount; ++b)
    record->AddMaterial(bindings[b].mu32_Slot, bindings[b].mp_Material);
  record->Touch();
  carrier->mu32_ShaderGeneration = GetShaderGeneration();
  carrier->m_Visual = carrier->m_FrameVisual = leader->m_FrameVisual ? leader->m_FrameVisual : leader->m_Visual;
  carrier->mu32_RenderFlags = leader->mu32_RenderFlags;
  carrier->mu32_DisplayFlags = leader->mu32_DisplayFlags;
  carrier->m_EffectiveFlags = leader->m_EffectiveFlags;
  carrier->m_SortLayer = leader->m_SortLayer;
  SkinningInterface* skinning = mp_Renderer ? mp_Renderer->GetContext().GetSkinning() : nullptr;
  if (skinning) skinning->RegisterCarrier(carrier, leader);
  return true;
}

// `threshold` is the smallest batch worth a carrier. Without a renderer the settings are not
// consulted and batching goes ahead.
void Instancer::Build(RenderList& list, uint32_t threshold) {
  if (const Renderer* renderer = mp_Renderer)
    if (!renderer->GetSettings().mu32_Instancing || renderer->GetSettings().mu32_LightingMode == 1) return;
  const uint32_t count = list.Count();
  // Group numbers sit on the geometry and outlast the call, so stale ones are cleared first. This
  // needs a pass of its own: instances share geometry, and clearing while grouping would split a
  // group already begun.
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i]->mu8_Kind != 0) continue;
    if (Visual* geometry = InstancerGeometryOf(static_cast<VisualInstance*>(list[i])))
      geometry->instanceGroup = kInstancerNoGroup;
  }
  uint32_t grouped = 0, groups = 0;
  for (uint32_t i = 0; i < count && grouped < kMaxGrouped; ++i) {
    if (list[i]->mu8_Kind != 0) continue;
    auto* instance = static_cast<VisualInstance*>(list[i]);
    Visual* geometry = InstancerGeometryOf(instance);
    if (instance->mu32_ExcludeFromInstancing || (instance->mu32_RenderFlags & kExcludedRenderFlags) || !geometry ||
        !geometry->instanceable || !instance->GetDrawInstance(0))
      continue;
    if (geometry->instanceGroup == kInstancerNoGroup) {
      // With the group table full, instances of further geometry stay in the list, while groups
      // already open still grow.
      if (groups >= kMaxGroups) continue;
      geometry->instanceGroup = groups;
      m_Groups[groups++] = Group{geometry, 0, -1};
    }
    Group& group = m_Groups[geometry->instanceGroup];
    ++group.mu32_Count;
    m_Members[grouped] = instance;
    // Chains are linked by index and grow at the front, with -1 as the end. Members 0, 2 and 5
    // give 5, 2, 0, so the latest one leads.
    m_Next[grouped] = group.mi32_First;
    group.mi32_First = static_cast<int32_t>(grouped++);
  }
  bool removed = false;
  for (uint32_t g = 0; g < groups; ++g) {
    Group& group = m_Groups[g];
    if (group.mu32_Count < threshold || group.mp_Geometry->kind != kInstancerKindInstanceable) continue;
    // Each pass unlinks at least the leader, so the loop ends even when no batch succeeds.
    while (group.mi32_First >= 0 && mp_Free) {
      // The first member leads; compatible members join up to the maximum.
      const int32_t leaderIndex = group.mi32_First;
      group.mi32_First = m_Next[leaderIndex];
      VisualInstance* leader = m_Members[leaderIndex];
      uint32_t batch = 0;
      m_Batch[batch++] = leader;
      // Points at the index that leads to the current member, be it the chain's head or an m_Next
      // entry, so one write unlinks either. In the chain 5, 2, 0 with leader 5, if 2 does not fit
      // and 0 does, m_Next[2] becomes -1 and 2 leads the next round.
      int32_t* link = &group.mi32_First;
      while (*link >= 0 && batch < mu32_BatchMax) {
        VisualInstance* member = m_Members[*link];
        if (group.mp_Geometry->CanInstanceTogether(leader, member)) {
          m_Batch[batch++] = member;
          *link = m_Next[*link];
        } else {
          link = &m_Next[*link];
        }
      }
      // These members are already off the chain, so they are not tried again.
      if (batch < threshold) continue;  // drawn normally
      Node* node = TakeFree();
      if (!BuildCarrier(node->mp_Carrier, batch)) {
        for (uint32_t i = 0; i < batch; ++i) m_Batch[i]->mu8_InstancedThisFrame = 0;
        node->mp_Next = mp_Free;
        mp_Free = node;
        continue;
      }
      if (!list.Append(node->mp_Carrier)) {
        // BuildCarrier has marked the members by now. The marks must go, or the last pass would
        // remove instances that no listed carrier draws.
        for (uint32_t i = 0; i < batch; ++i) m_Batch[i]->mu8_InstancedThisFrame = 0;
        node->mp_Next = mp_Free;
        mp_Free = node;
        continue;
      }
      node->mp_Next = mp_Used;
      mp_Used = node;
      removed = true;
    }
  }
  if (!removed) return;
  // Runs backwards so that a removal never makes the walk skip an entry it has not looked at.
  // Clearing the mark here keeps it from reaching the next Build.
  for (uint32_t i = list.Count(); i-- > 0;) {
    if (list[i]->mu8_Kind != 0) continue;
    auto* instance = static_cast<VisualInstance*>(list[i]);
    if (!instance->mu8_InstancedThisFrame) continue;
    instance->mu8_InstancedThisFrame = 0;
    list.RemoveSwap(i);
  }
}

}  // namespace zev
