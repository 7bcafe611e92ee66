/*
 * Gathers the owners reported for a view into growable pointer lists chosen by their render flags,
 * then prepares, batches and orders them for drawing. A ViewContext is used in the order Begin,
 * Report, End: reports only file owners, and End does the work that needs complete lists.
 * Depth-sorted lists combine 32-bit sort keys with a small tree of splitting planes, and the tree
 * survives the sort so that a later Add can find its place. The shadow-caster and proximity
 * collectors are smaller variants with one list apiece. The lists store bare pointers and free
 * their arrays, not the owners.
 */
#include "core/base/renderlists.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

// Temporary blocks of the engine allocator, with the general heap as the
// fallback when none is bound.
void* TakeTemp(size_t bytes) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // The result is null when no allocator is bound, so callers must check it; both sorts below then
  // leave their input in its old order.
  return allocator ? allocator->AllocTemp(bytes) : nullptr;
}

// The allocator is looked up again here, so the one that gave the block must still be bound when
// the block goes back.
void GiveTemp(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeTemp(block);
}

}  // namespace

// ---------------------------------------------------------------- plain lists

RenderList::~RenderList() { ::operator delete(mp_Entries); }

// Sets the capacity to exactly n, so a smaller n cuts off the entries at the end and 0 frees the
// array. The new block is obtained before the old one is touched: on failure the result is 0 and
// the list is unchanged.
uint32_t RenderList::Reserve(uint32_t n) {
  if (n == mu32_Capacity) return 1;
  ViewOwner** entries = n ? static_cast<ViewOwner**>(::operator new(n * sizeof(ViewOwner*), std::nothrow)) : nullptr;
  if (n && !entries) return 0;
  mu32_Count = std::min(mu32_Count, n);
  if (mu32_Count) std::memcpy(entries, mp_Entries, mu32_Count * sizeof(ViewOwner*));
  ::operator delete(mp_Entries);
  mp_Entries = entries;
  mu32_Capacity = n;
  return 1;
}

bool RenderList::Grow() {
  // Grows by a quarter but by at least one slot, since a quarter of a capacity below 4 rounds to
  // 0. A capacity of 128 becomes 160, and an empty list gets 1.
  const uint32_t grow = std::max<uint32_t>(mu32_Capacity / 4, 1);
  return Reserve(mu32_Capacity + grow) != 0;
}

// On failure the owner is not listed and the list stays valid. The collectors ignore the result,
// so an owner that finds no memory is left out of that list.
bool RenderList::Append(ViewOwner* owner) {
  if (mu32_Count == mu32_Capacity && !Grow()) return false;
  mp_Entries[mu32_Count++] = owner;
  return true;
}

void RenderList::RemoveSwap(uint32_t i) {
  if (i >= mu32_Count) return;
  // The last entry fills the hole, so order is lost. A loop that removes while it walks must look
  // at index i again.
  mp_Entries[i] = mp_Entries[--mu32_Count];
}

void LightTypeList::Sort(const RenderContext*) {
  auto key = [](const ViewOwner* owner) {
    const LightView* light = owner->AsLight();
    if (!light) return 0u;
    // Casting shadows outweighs the type: a type 2 light with shadows has key 102 and goes ahead
    // of a type 12 light without them at 12. Owners that are not lights have key 0.
    return light->GetLightType() + ((light->GetLightFlags() & LightView::kFlagCastShadows) ? 100u : 0u);
  };
  auto negative = [](const ViewOwner* owner) {
    const LightView* light = owner->AsLight();
    return light && light->GetIntensity() < 0.0f;
  };
  // Lights of negative intensity come first whatever their key, then higher keys before lower
  // ones. Lights that tie on both may come out in any order.
  std::sort(mp_Entries, mp_Entries + mu32_Count, [&](const ViewOwner* a, const ViewOwner* b) {
    const bool na = negative(a), nb = negative(b);
    if (na != nb) return na;
    return key(a) > key(b);
  });
}

void SortLayerList::Sort(const RenderContext*) {
  std::sort(mp_Entries, mp_Entries + mu32_Count,
            [](const ViewOwner* a, const ViewOwner* b) { return a->GetSortLayer() < b->GetSortLayer(); });
}

// ---------------------------------------------------------------- radix sort

bool RadixSortRecords(SortRecord* records, uint32_t count) {
  if (count < 2) return true;
  auto* scratch = static_cast<SortRecord*>(TakeTemp(count * sizeof(SortRecord)));
  if (!scratch) return false;
  // Long inputs take four counting passes of 8 bits, lowest byte first. Each pass keeps the order
  // of equal digits, which is what lets the later passes build on the earlier ones.
  if (count > 59) {
    SortRecord* from = records;
    SortRecord* to = scratch;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
      uint32_t offsets[256] = {};
      for (uint32_t i = 0; i < count; ++i) ++offsets[(from[i].mu32_Key >> shift) & 0xff];
      uint32_t running = 0;
      // Turns the counts into start positions: counts 3, 0, 2 become 0, 3, 3, so the first record
      // with the third digit is written to slot 3.
      for (uint32_t& slot : offsets) {
        const uint32_t n = slot;
        slot = running;
        running += n;
      }
      for (uint32_t i = 0; i < count; ++i) to[offsets[(from[i].mu32_Key >> shift) & 0xff]++] = from[i];
      std::swap(from, to);
    }
    // Four passes: the result is back in the records.
  } else {
    struct Pair {
      uint32_t key;
      uint32_t index;
    } pairs[59];
    // Short inputs sort small key and index pairs by exchange and move the full records once at
    // the end. Equal keys can change places here: 2a, 2b, 1 comes out as 1, 2b, 2a.
    for (uint32_t i = 0; i < count; ++i) pairs[i] = Pair{records[i].mu32_Key, i};
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = i + 1; j < count; ++j)
        if (pairs[j].key < pairs[i].key) std::swap(pairs[i], pairs[j]);
    std::memcpy(scratch, records, count * sizeof(SortRecord));
    for (uint32_t i = 0; i < count; ++i) records[i] = scratch[pairs[i].index];
  }
  GiveTemp(scratch);
  return true;
}

// ---------------------------------------------------------------- depth-sorted lists

float DepthSortedList::Bias() const {
  // The bias is twice the far plane of the global viewport state, not of a context, or 20000 when
  // there is no such state.
  float farPlane = 10000.0f;
  if (g_pViewportState) farPlane = g_pViewportState->m_Main.m_Camera.mf_FarPlane;
  return 2.0f * farPlane;
}

uint32_t DepthSortedList::KeyOf(ViewOwner* owner, Vector3& position, SortingPlane& plane,
                               const RenderContext* context) const {
  // Cleared first so that a plane left by an earlier owner cannot be mistaken for this one's.
  plane = SortingPlane{};
  return owner->ComputeSortKey(position, mf_Direction, Bias(), plane, context);
}

// Only the sign matters, as the distance is scaled by mf_Side. For a plane at z = 5 facing +z, an
// eye at z = 0 and direction 1, mf_Side is -5: a point at z = 2 gives 15 (front) and one at z = 8
// gives -15 (back). With direction -1 the sides change over.
float DepthSortedList::PlaneSide(const SplitNode& node, const Vector3& p) const {
  return (node.m_Plane.x * p.x + node.m_Plane.y * p.y + node.m_Plane.z * p.z + node.m_Plane.w) * node.mf_Side;
}

void DepthSortedList::InsertNode(uint16_t index) {
  SplitNode& added = m_Nodes[index];
  // Walking by the address of the link lets the root and the child links be rewritten the same
  // way. Higher priorities stay nearer the root, and a node of equal priority goes below the one
  // already there.
  uint16_t* link = &mu16_Root;
  while (*link != kNone) {
    SplitNode& node = m_Nodes[*link];
    if (node.mu8_Priority < added.mu8_Priority) {
      // The new node takes this node's place; the old one hangs below it.
      const uint16_t old = *link;
      if (PlaneSide(added, node.m_Position) >= 0.0f)
        added.mu16_Front = old;
      else
        added.mu16_Back = old;
      *link = index;
      return;
    }
    link = PlaneSide(node, added.m_Position) >= 0.0f ? &node.mu16_Front : &node.mu16_Back;
  }
  *link = index;
}

void DepthSortedList::EmitSubtree(uint16_t index) {
  if (index == kNone) return;
  SplitNode& node = m_Nodes[index];
  node.mu16_Output = static_cast<uint16_t>(mu32_Output);
  mp_Entries[mu32_Output++] = node.mp_Owner;
  EmitSubtree(node.mu16_Front);
  EmitSubtree(node.mu16_Back);
}

void DepthSortedList::Emit(uint16_t index, SortRecord* first, SortRecord* last) {
  while (index != kNone) {
    SplitNode& node = m_Nodes[index];
    // Splits the range in place into front and back records. The partition does not keep order,
    // which is harmless because the leaf ranges are sorted by key afterwards.
    SortRecord* split = std::partition(first, last, [&](const SortRecord& r) {
      const Vector3 p(r.mf_Position[0], r.mf_Position[1], r.mf_Position[2]);
      return PlaneSide(node, p) >= 0.0f;
    });
    if (split == first)
      EmitSubtree(node.mu16_Front);
    else if (split - first == 1 && node.mu16_Front == kNone)
      mp_Entries[mu32_Output++] = first->mp_Owner;
    else
      Emit(node.mu16_Front, first, split);
    // Front records are already written, so this is the node's final index in the list; Add uses
    // it as a boundary.
    node.mu16_Output = static_cast<uint16_t>(mu32_Output);
    mp_Entries[mu32_Output++] = node.mp_Owner;
    first = split;
    index = node.mu16_Back;
  }
  // What is left lies behind the planes passed on the way and is ordered by key alone. If the sort
  // finds no scratch memory, the records are still written, unsorted, so no owner is lost.
  RadixSortRecords(first, static_cast<uint32_t>(last - first));
  for (SortRecord* r = first; r != last; ++r) mp_Entries[mu32_Output++] = r->mp_Owner;
}

void DepthSortedList::Sort(const RenderContext* context) {
  // Reset before the early returns, so that after an empty or failed sort Add sees no tree and
  // searches by key over the whole list.
  mu16_Root = kNone;
  mu16_NodeCount = 0;
  mu32_Output = 0;
  if (mu32_Count == 0) return;
  auto* records = static_cast<SortRecord*>(TakeTemp(mu32_Count * sizeof(SortRecord)));
  if (!records) return;  // left unsorted rather than lost
  const Vector3 eye = context ? context->GetTransformsConst().m_Camera.GetTranslation() : Vector3();
  uint32_t recordCount = 0;
  for (uint32_t i = 0; i < mu32_Count; ++i) {
    ViewOwner* owner = mp_Entries[i];
    Vector3 position;
    SortingPlane plane;
    const uint32_t key = KeyOf(owner, position, plane, context);
    // Once the node array is full, further owners with planes are sorted as ordinary records by
    // their key.
    if (mu32_UseSplittingPlanes && plane.mu8_Enabled && mu16_NodeCount < kMaxSplitNodes) {
      const uint16_t index = mu16_NodeCount++;
      SplitNode& node = m_Nodes[index];
      const Vector3 at = owner->m_Matrix.TransformPoint(plane.m_Position);
      const Vector3 normal = owner->m_Matrix.TransformVector(plane.m_Normal);
      node = SplitNode{};
      node.m_Position = at;
      node.mp_Owner = owner;
      node.mu16_Front = node.mu16_Back = kNone;
      node.m_Plane = Vector4(normal, -normal.Dot(at));
      // The eye's own side of the plane, turned round by the sort direction. An eye exactly on the
      // plane gives 0, and then every point counts as front.
      node.mf_Side = (normal.Dot(eye) + node.m_Plane.w) * mf_Direction;
      node.mu8_Priority = plane.mu8_Enabled;
      InsertNode(index);
      continue;
    }
    records[recordCount++] = SortRecord{{position.x, position.y, position.z}, key, owner};
  }
  // Overwrites the entries in place. This works because each owner has by now been copied into
  // either a node or a record.
  Emit(mu16_Root, records, records + recordCount);
  GiveTemp(records);
}

// Inserts into the order and tree left by the last Sort, without sorting again. The new owner is
// placed by its position and key; a splitting plane of its own is not added to the tree.
bool DepthSortedList::Add(ViewOwner* owner, const RenderContext* context) {
  Vector3 position;
  SortingPlane plane;
  const uint32_t key = KeyOf(owner, position, plane, context);
  uint32_t begin = 0, end = mu32_Count;
  if (mu32_UseSplittingPlanes) {
    // Each node narrows the range: front of it means ending at its index, behind it means starting
    // one past.
    for (uint16_t index = mu16_Root; index != kNone;) {
      const SplitNode& node = m_Nodes[index];
      if (PlaneSide(node, position) >= 0.0f) {
        end = std::min<uint32_t>(end, node.mu16_Output);
        index = node.mu16_Front;
      } else {
        begin = std::max<uint32_t>(begin, node.mu16_Output + 1u);
        index = node.mu16_Back;
      }
    }
  }
  if (begin > end) begin = end;
  // Keys are not stored, so each probe computes the key of the listed owner anew.
  auto keyAt = [&](uint32_t i) {
    Vector3 p;
    SortingPlane unused;
    return KeyOf(mp_Entries[i], p, unused, context);
  };
  uint32_t at;
  if (begin == end || keyAt(begin) >= key) {
    at = begin;
  } else if (key >= keyAt(end - 1)) {
    at = end;
  } else {
    // The last key is known to be greater, so the answer is at most end - 1. With keys 10, 20, 30
    // and a new 20 the search stops at 1, ahead of the equal key.
    uint32_t lo = begin, hi = end - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (keyAt(mid) < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    at = lo;
  }
  // Growing replaces the array, so it must come before the move; on failure nothing has changed
  // yet.
  if (mu32_Count == mu32_Capacity && !Grow()) return false;
  std::memmove(mp_Entries + at + 1, mp_Entries + at, (mu32_Count - at) * sizeof(ViewOwner*));
  mp_Entries[at] = owner;
  ++mu32_Count;
  // Nodes at or behind the insertion point moved up by one, and their indices must follow or the
  // next Add would use wrong bounds.
  for (uint32_t i = 0; i < mu16_NodeCount; ++i)
    if (m_Nodes[i].mu16_Output >= at) ++m_Nodes[i].mu16_Output;
  return true;
}

// ---------------------------------------------------------------- collectors

void PrepareListed(RenderList& list, uint32_t secondWord, RenderContext* context) {
  const uint32_t frame = context ? context->GetFrameCounter() : 0;
  const uint32_t view = context ? context->GetViewCounter() : 0;
  for (uint32_t i = 0; i < list.Count(); ++i) {
    ViewOwner* owner = list[i];
    // Flagged owners are stamped by view and the rest by frame. When a second view is drawn in the
    // same frame, a flagged owner is prepared again while an unflagged one with a matching stamp
    // is skipped.
    const uint32_t stamp = (owner->mu32_OwnerFlags & ViewOwner::kFlagNeedsUpdate) ? view : frame;
    if (static_cast<uint32_t>(owner->mi32_PrepareStamp) != stamp) owner->PrepareFrame(stamp, secondWord, context);
  }
}

ViewContext::ViewContext(RenderContext* context) : Collector(kMask), mp_Context(context) {
  // The position in this table is the list's index in mp_Lists, and kReserved runs parallel to it:
  // m_Depth20 comes first and gets 128 slots, m_Overlay last with 16. A new list needs its entry
  // at the same place in both.
  RenderList* lists[kListCount] = {
      &m_Depth20,  &m_Auxiliary, &m_Plain[0], &m_Plain[1],  &m_Layer400,  &m_Layer200,  &m_Depth1000, &m_Depth800,
      &m_Depth8,   &m_Plain[2],  &m_Plain[3], &m_Plain[4],  &m_Plain[5],  &m_Lights,    &m_Plain[6],  &m_Plain[7],
      &m_Plain[8], &m_Layer80000, &m_Plain[9], &m_Plain[10], &m_Plain[11], &m_Plain[12], &m_Plain[13], &m_Overlay};
  static constexpr uint32_t kReserved[kListCount] = {128, 16, 128, 128, 16, 16, 16, 64, 64, 16, 16, 8,
                                                     16,  64, 64,  64,  32, 16, 16, 32, 64, 64, 16, 16};
  for (uint32_t i = 0; i < kListCount; ++i) {
    mp_Lists[i] = lists[i];
    mp_Lists[i]->Reserve(kReserved[i]);
  }
}

void ViewContext::Begin() {
  for (RenderList* list : mp_Lists) list->Clear();
  mu32_Accumulated = 0;
}

void ViewContext::Report(ViewOwner* first) {
  const RenderContext* context = mp_Context;
  const bool lightingMode1 = context && context->GetSettings().mu32_LightingMode == 1;
  // One owner can enter several lists, as the flags are tested independently.
  for (ViewOwner* owner = first; owner; owner = owner->mp_Next) {
    const uint32_t f = owner->mu32_RenderFlags;
    if (owner->mu32_OwnerFlags & ViewOwner::kFlagOverlay) List(kOverlay).Append(owner);
    if (f & 0x20) List(kList20).Append(owner);
    if (f & 0x8) List(kList8).Append(owner);
    const LightView* light = owner->AsLight();
    // -1 means not computed yet, so a light with both the 0x4000 and 0x8000 flags works out its
    // luminance once.
    float luminance = -1.0f;
    if (f & 0x4000) {
      if (light && light->GetLightType() == LightView::kTypeProbeVolume) {
        List(kLightsType12).Append(owner);
      } else {
        luminance = light ? light->GetLuminance() : 0.0f;
        if (luminance >= kMinLuminance) List(kLights).Append(owner);
      }
    }
    if (f & 0x8000) {
      if (luminance < 0.0f) luminance = light ? light->GetLuminance() : 0.0f;
      if (luminance >= kMinLuminance) List(kList8000).Append(owner);
    }
    if (f & 0x200) List(lightingMode1 ? kList1000 : kList200).Append(owner);
    if (f & 0x400) List(lightingMode1 ? kList1000 : kList400).Append(owner);
    // This mask is the union of the flags tested inside the block. A new test in there needs its
    // bit added here, or owners carrying just that flag would skip it.
    if (f & 0x495b3810) {
      if (f & 0x1000) List(kList1000).Append(owner);
      if (f & 0x10) List(kList10).Append(owner);
      if (f & 0x10000) List(kList10000).Append(owner);
      if (f & 0x800) List(kList800).Append(owner);
      if (f & 0x20000) List(kList20000).Append(owner);
      if (f & 0x400000) List(kList400000).Append(owner);
      if (f & 0x100000) List(kList100000).Append(owner);
      if (f & 0x80000) List(kList80000).Append(owner);
      if (f & 0x8000000) List(kList8000000).Append(owner);
      if (f & 0x2000) List(kList2000).Append(owner);
      if ((f & 0x1000000) && context) owner->mf_TimeStamp = context->GetGameTimeSnapshot();
      if (f & 0x40000000) List(kList40000000).Append(owner);
    }
    mu32_Accumulated |= f;
  }
}

void ViewContext::AddByMasks(RenderList& list, uint32_t maskA, uint32_t maskB) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    ViewOwner* owner = list[i];
    if (owner->mu32_RenderFlags & maskA) List(kList40).Append(owner);
    if (owner->mu32_RenderFlags & maskB) List(kList100).Append(owner);
  }
}

void ViewContext::End(RenderContext* context) {
  RenderList& type12 = List(kLightsType12);
  // The product of the half sizes is an eighth of the box volume, which gives the same order: half
  // sizes 1, 2, 3 give 6 for a box of 48. Larger volumes come first.
  auto volume = [](const ViewOwner* owner) {
    const LightView* light = owner->AsLight();
    if (!light) return 0.0f;
    const Vector3 h = light->GetBoxHalfSize();
    return h.x * h.y * h.z;
  };
  std::sort(type12.Data(), type12.Data() + type12.Count(),
            [&](const ViewOwner* a, const ViewOwner* b) { return volume(a) > volume(b); });

  // Each owner is prepared once per frame (or per view); the frame
  // pipeline's sun light is chosen by the lights' own preparation.
  static constexpr ListIndex kPrepared[] = {kLights,   kList8000,   kList800,    kList8,       kOverlay,
                                            kList20,   kAuxiliary,  kList400,    kList200,     kList1000,
                                            kList10,   kList10000,  kList20000,  kList400000,  kSpareA,
                                            kList100000, kList80000, kList8000000, kList2000};
  // Preparation works on the owners as reported, so it runs before the instancer changes the
  // lists. kList40 and kList100 are filled later from kList20, which is prepared here.
  for (ListIndex index : kPrepared) PrepareListed(List(index), 1, context);

  const bool lightingMode1 = context && context->GetSettings().mu32_LightingMode == 1;
  // Lists of shared geometry are batched into instanced carriers first.
  ListInstancer* instancer = context ? context->GetInstancer() : nullptr;
  auto batch = [instancer](RenderList& list) {
    // A list of one has nothing to share, so it is left as it is.
    if (instancer && list.Count() > 1) instancer->Build(list, 2);
  };
  batch(List(kList20));
  List(kList20).Sort(context);
  // Copies from the batched and sorted list, so both targets inherit its order. In lighting mode 1
  // the 0x40 owners go to kList100 instead of kList40; the single test of 0x140 adds an owner with
  // both bits once.
  AddByMasks(List(kList20), lightingMode1 ? 0u : 0x40u, lightingMode1 ? 0x140u : 0x100u);
  for (ListIndex index : {kList400, kList200, kList1000, kList400000}) batch(List(index));
  static constexpr ListIndex kSorted[] = {kList800, kList8,     kList1000, kLights,
                                          kList80000, kAuxiliary, kList400, kList200};
  for (ListIndex index : kSorted) List(index).Sort(context);
  batch(List(kList100000));
  // Sorting follows batching because the instancer may have changed what the list holds.
  List(kList100000).Sort(context);
  List(kOverlay).Sort(context);
}

// ---------------------------------------------------------------- shadow casters and proximity

ShadowCasterContext::ShadowCasterContext() : Collector(kCasterFlag) { m_List.Reserve(128); }

void ShadowCasterContext::Report(ViewOwner* first) {
  for (ViewOwner* owner = first; owner; owner = owner->mp_Next) {
    if (owner->mu32_RenderFlags & mu32_Mask) m_List.Append(owner);
    // Flags are gathered from every owner in the chain, including those the mask keeps out of the
    // list.
    mu32_Accumulated |= owner->mu32_RenderFlags;
  }
}

void ShadowCasterContext::End(RenderContext* context) {
  PrepareListed(m_List, 0, context);
  m_List.Sort(context);
}

ProximityCollector::ProximityCollector() : Collector(0xb6ff3fff) { m_List.Reserve(256); }

void ProximityCollector::Report(ViewOwner* owner) {
  // Looks at the one owner it is given and does not follow mp_Next, unlike the other collectors'
  // reports.
  if (owner->mu8_Kind == 0) m_List.Append(owner);
}

}  // namespace zev
