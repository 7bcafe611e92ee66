// The content record every cell kind keeps its owners in, and the flat
// cell.
#include <algorithm>
#include <bit>

#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"
#include "core/frame/visibilityscene.h"

namespace zev {

// ---------------------------------------------------------------- content

bool CellContent::InsertByDistance(ViewOwner* owner) {
  const uint32_t count = m_Objects.Count();
  const float d = owner->mf_ViewDistance;
  uint32_t at;
  if (count == 0 || !(d > m_Objects[0]->mf_ViewDistance)) {
    at = 0;
  } else if (!(d < m_Objects[count - 1]->mf_ViewDistance)) {
    at = count;
  } else {
    // The first entry not below d: the new one goes in front of equals.
    uint32_t lo = 1, hi = count - 1;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (m_Objects[mid]->mf_ViewDistance < d)
        lo = mid + 1;
      else
        hi = mid;
    }
    at = lo;
  }
  ViewOwner** slot = m_Objects.Insert(at);
  if (!slot) return false;
  *slot = owner;
  return true;
}

void CellContent::RemoveObject(ViewOwner* owner) {
  for (uint32_t i = 0; i < m_Objects.Count(); ++i)
    if (m_Objects[i] == owner) {
      m_Objects.Remove(i);
      return;
    }
}

void CellContent::Resort(ViewOwner* owner) {
  uint32_t i = 0;
  while (i < m_Objects.Count() && m_Objects[i] != owner) ++i;
  if (i == m_Objects.Count()) return;
  const float d = owner->mf_ViewDistance;
  while (i > 0 && m_Objects[i - 1]->mf_ViewDistance > d) {
    m_Objects[i] = m_Objects[i - 1];
    m_Objects[--i] = owner;
  }
  while (i + 1 < m_Objects.Count() && m_Objects[i + 1]->mf_ViewDistance < d) {
    m_Objects[i] = m_Objects[i + 1];
    m_Objects[++i] = owner;
  }
}

uint32_t CellContent::FirstAtDistance(float distance) const {
  // View distances are not negative: their bit patterns order as the
  // values do.
  const uint32_t key = std::bit_cast<uint32_t>(distance);
  uint32_t lo = 0, hi = m_Objects.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (std::bit_cast<uint32_t>(m_Objects[mid]->mf_ViewDistance) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void CellContent::VisitByMask(const Zev_VisibilityManager& manager, visibility::ObjectQuery* query) {
  const uint32_t stamp = manager.GetVisitStamp();
  for (uint32_t i = 0; i < m_Objects.Count(); ++i) {
    ViewOwner* owner = m_Objects[i];
    if (owner->mu32_VisitStamp == stamp || !(owner->mu32_RenderFlags & query->mu32_Mask)) continue;
    if (!manager.IsOwnerInDrawnSector(*owner)) continue;
    owner->mu32_VisitStamp = stamp;
    query->Report(owner);
  }
}

void CellContent::VisitByVolume(const Zev_VisibilityManager& manager, const SphereBounds& sphere,
                                visibility::ObjectQuery* query) {
  const uint32_t stamp = manager.GetVisitStamp();
  for (uint32_t i = 0; i < m_Objects.Count(); ++i) {
    ViewOwner* owner = m_Objects[i];
    if (owner->mu32_VisitStamp == stamp || !(owner->mu32_RenderFlags & query->mu32_Mask)) continue;
    owner->mu32_VisitStamp = stamp;
    if (owner->mp_Volume && owner->mp_Volume->OverlapsSphere(owner->m_Matrix, sphere)) query->Report(owner);
  }
}

void CellContent::Sort() {
  std::stable_sort(m_Objects.mp_Items, m_Objects.mp_Items + m_Objects.Count(),
                   [](const ViewOwner* a, const ViewOwner* b) { return a->mf_ViewDistance < b->mf_ViewDistance; });
}

void CellContent::Evict(Zev_VisibilityManager& manager) {
  while (m_Objects.Count()) {
    ViewOwner* first = m_Objects[0];
    manager.UpdateObjectNow(first, nullptr, 0);
    // An owner whose chain does not name this content would stay first
    // for ever: take it out directly.
    if (m_Objects.Count() && m_Objects[0] == first) m_Objects.Remove(0);
  }
}

void CellContent::AddOccluder(Occluder* occluder) {
  if (Occluder** slot = m_Occluders.Append()) *slot = occluder;
}

void CellContent::RemoveOccluder(Occluder* occluder) {
  for (uint32_t i = 0; i < m_Occluders.Count(); ++i)
    if (m_Occluders[i] == occluder) {
      m_Occluders[i] = m_Occluders[m_Occluders.Count() - 1];
      --m_Occluders.mu32_Count;
      return;
    }
}

void CellContent::AddLink(VisibilityCell* cell, Portal* portal) {
  if (PortalLink* slot = m_PortalLinks.Append()) *slot = PortalLink{cell, portal};
}

void CellContent::UnlinkPortal(Portal* portal) {
  for (uint32_t i = 0; i < m_PortalLinks.Count();) {
    if (m_PortalLinks[i].mp_Portal == portal) {
      m_PortalLinks[i] = m_PortalLinks[m_PortalLinks.Count() - 1];
      --m_PortalLinks.mu32_Count;
    } else {
      ++i;
    }
  }
}

void CellContent::ForgetCell(VisibilityCell* cell) {
  for (uint32_t i = 0; i < m_PortalLinks.Count();) {
    if (m_PortalLinks[i].mp_Cell == cell)
      m_PortalLinks.Remove(i);
    else
      ++i;
  }
}

void CellContent::Free() {
  m_Objects.Free();
  m_Occluders.Free();
  m_PortalLinks.Free();
}

void ComputeObjectRect(const ViewOwner& owner, ObjectRect& rect) {
  if (!owner.mp_Volume) {
    const mth::Vector3 at = owner.m_Matrix.GetTranslation();
    rect.mf_MinX = rect.mf_MaxX = at.x;
    rect.mf_MinY = rect.mf_MaxY = at.y;
    return;
  }
  BoxBounds box;
  owner.mp_Volume->GetTransformedBounds(owner.m_Matrix, box);
  const float cx = (box.t_Min.x + box.t_Max.x) * 0.5f, cy = (box.t_Min.y + box.t_Max.y) * 0.5f;
  const float hx = (box.t_Max.x - box.t_Min.x) * 0.5f * 0.99f, hy = (box.t_Max.y - box.t_Min.y) * 0.5f * 0.99f;
  rect.mf_MinX = cx - hx;
  rect.mf_MaxX = cx + hx;
  rect.mf_MinY = cy - hy;
  rect.mf_MaxY = cy + hy;
}

// ---------------------------------------------------------------- cells

VisibilityCell::~VisibilityCell() {
  delete mp_Volume;
  m_Neighbours.Free();
}

void VisibilityCell::SetVolume(CellVolume* volume) {
  delete mp_Volume;
  mp_Volume = volume;
}

void VisibilityCell::ForgetNeighbour(VisibilityCell* cell) {
  for (uint32_t i = 0; i < m_Neighbours.Count();) {
    if (m_Neighbours[i] == cell)
      m_Neighbours.Remove(i);
    else
      ++i;
  }
}

void VisibilityCell::TraverseCandidates(ClipVolume* clip, CellCandidate* candidates, uint32_t candidateCount,
                                        bool throughNeighbours, Occluder* const* occluders, uint32_t count) {
  Zev_VisibilityManager& manager = *mp_Manager;
  Occluder* list[Zev_VisibilityManager::kMaxGathered];
  uint32_t listCount = std::min<uint32_t>(count, Zev_VisibilityManager::kMaxGathered);
  std::copy(occluders, occluders + listCount, list);
  if (manager.m_CurrentFrustum.mu8_IsPerspective && listCount < Zev_VisibilityManager::kMaxGathered) {
    const uint32_t given = listCount;
    for (uint32_t i = 0; i < candidateCount; ++i)
      listCount = manager.GatherOccluders(*candidates[i].mp_Content, list, listCount);
    if (listCount > given) listCount = manager.SelectOccluders(list, listCount);
  }
  // The candidates that survive are moved to the front: their portal links
  // are collected before any walk reuses the candidate storage.
  uint32_t reached = 0;
  for (uint32_t i = 0; i < candidateCount; ++i) {
    const CellCandidate candidate = candidates[i];
    uint32_t mask = 0;
    ClipVolume* narrowed = clip;
    if (listCount) narrowed = manager.ClipByOccluders(clip, candidate.m_Centre, candidate.m_Half, list, listCount, mask);
    if (narrowed) narrowed = manager.ReduceForBox(narrowed, candidate.m_Centre, candidate.m_Half);
    if (!narrowed) continue;
    CellContent& content = *candidate.mp_Content;
    if (content.m_Objects.Count()) {
      const uint32_t before = manager.GetCullCount();
      manager.PutOnCullList(&content, narrowed);
      if (manager.GetCullCount() > before && mu8_UsesOccluders && mask)
        manager.AttachOccluders(content.mu32_ListIndex, list, mask);
    }
    candidates[reached++] = candidate;
  }
  manager.WalkPortals(clip, candidates, reached, list, listCount);
  if (throughNeighbours) manager.TraverseNeighbours(*this, clip, list, listCount);
}

FlatCell::~FlatCell() { m_Content.Free(); }

uintptr_t FlatCell::AddObject(ViewOwner* owner) {
  m_Content.InsertByDistance(owner);
  return 0;
}

void FlatCell::RemoveObject(ViewOwner* owner, uintptr_t) { m_Content.RemoveObject(owner); }

void FlatCell::SortObjects() { m_Content.Sort(); }

void FlatCell::ResortObject(ViewOwner* owner, uintptr_t) { m_Content.Resort(owner); }

void FlatCell::Clear() { m_Content.Evict(*mp_Manager); }

void FlatCell::AddOccluder(Occluder* occluder) { m_Content.AddOccluder(occluder); }

void FlatCell::RemoveOccluder(Occluder* occluder) { m_Content.RemoveOccluder(occluder); }

void FlatCell::Link(VisibilityCell* cell, Portal* portal) {
  if (!portal) {
    if (VisibilityCell** slot = m_Neighbours.Append()) *slot = cell;
    return;
  }
  m_Content.AddLink(cell, portal);
}

void FlatCell::UnlinkPortal(Portal* portal) { m_Content.UnlinkPortal(portal); }

void FlatCell::ForgetCell(VisibilityCell* cell) {
  ForgetNeighbour(cell);
  m_Content.ForgetCell(cell);
}

void FlatCell::VisitByMask(visibility::ObjectQuery* query) { m_Content.VisitByMask(*mp_Manager, query); }

void FlatCell::VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) {
  m_Content.VisitByVolume(*mp_Manager, sphere, query);
}

void FlatCell::TakeAll(ClipVolume* clip) { mp_Manager->PutOnCullList(&m_Content, clip); }

void FlatCell::Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) {
  Zev_VisibilityManager& manager = *mp_Manager;
  manager.NextOccluderStamp();
  Occluder* list[Zev_VisibilityManager::kMaxGathered];
  uint32_t listCount = std::min<uint32_t>(count, Zev_VisibilityManager::kMaxGathered);
  std::copy(occluders, occluders + listCount, list);
  if (listCount < Zev_VisibilityManager::kMaxGathered && m_Content.m_Occluders.Count()) {
    const uint32_t given = listCount;
    listCount = manager.GatherOccluders(m_Content, list, listCount);
    if (listCount > given) listCount = manager.SelectOccluders(list, listCount);
  }
  const uint32_t items = manager.PutOnCullList(&m_Content, clip);
  if (items == Zev_VisibilityManager::kCullListSize && m_Content.mu32_ListStamp != manager.GetVisitStamp()) return;
  if (mu8_UsesOccluders) {
    const uint32_t attached = std::min<uint32_t>(listCount, Zev_VisibilityManager::kMaxAttached);
    manager.AttachOccluders(m_Content.mu32_ListIndex, list, (1u << attached) - 1);
  }
  CellCandidate self{&m_Content, {}, {}};
  manager.WalkPortals(clip, &self, 1, list, listCount);
  if (throughNeighbours) manager.TraverseNeighbours(*this, clip, list, listCount);
}

}  // namespace zev
