/*
 * Holds one scene's cells, portals and occluders and answers which cells a volume or point
 * touches. Cells, portals and occluders name each other by raw pointer, so each removal first
 * unhooks the item from whatever still points at it. Reset must come first, since it makes the
 * slots that cells are stored in. Cells must exist before the neighbours, portals and occluders
 * that refer to them, because unknown ids are skipped. Finish then builds a plane-split tree over
 * the cells with a volume, and until it has run the queries find nothing. Queries gather
 * candidates from the tree and filter them by priority.
 */
#include "core/frame/visibilityscene.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/base/servicehandles.h"
#include "core/base/renderlists.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/geom/clip.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

// Used both as the tolerance for building polygons and as the shortest length that still counts as
// a segment.
constexpr float kPolygonTolerance = 0.0001f;
// How far an occluder's box is stretched below its lowest point.
constexpr float kOccluderDepth = 1000.0f;

// The convex polygon of the points in a block of its own size; null (and
// a count of 0) when it cannot be stored.
Vector3* ConvexCopy(const Vector3* points, uint32_t count, uint16_t* outCount) {
  *outCount = 0;
  // The kept count is returned in 16 bits, so longer inputs are refused rather than truncated.
  if (!points || count == 0 || count > 0xffff) return nullptr;
  Vector3* work = new (std::nothrow) Vector3[count];
  if (!work) return nullptr;
  uint16_t kept = 0;
  mth::BuildConvexPolygon(work, &kept, points, count, kPolygonTolerance);
  if (kept == 0) {
    delete[] work;
    return nullptr;
  }
  if (kept == count) {
    *outCount = kept;
    return work;
  }
  // The work block has room for all input points. When the polygon dropped some, it is copied to a
  // tighter block; if that allocation fails the larger block is returned instead, which is still
  // valid because only the first outCount points are read.
  Vector3* shrunk = new (std::nothrow) Vector3[kept];
  if (!shrunk) {
    *outCount = kept;
    return work;
  }
  std::copy(work, work + kept, shrunk);
  delete[] work;
  *outCount = kept;
  return shrunk;
}

// A wall's top edge is often a plain segment (or points along one), which
// makes no polygon: its two farthest points are kept instead.
Vector3* SegmentCopy(const Vector3* points, uint32_t count, uint16_t* outCount) {
  *outCount = 0;
  // Compares every pair, so the cost grows with the square of the count. Equal indices after the
  // loops mean that no two points were at least the tolerance apart, and the result is null.
  uint32_t a = 0, b = 0;
  float best = kPolygonTolerance;
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j) {
      const float d = (points[j] - points[i]).Length();
      if (d >= best) {
        best = d;
        a = i;
        b = j;
      }
    }
  if (a == b) return nullptr;
  Vector3* ends = new (std::nothrow) Vector3[2];
  if (!ends) return nullptr;
  ends[0] = points[a];
  ends[1] = points[b];
  *outCount = 2;
  return ends;
}

// Visits both children because a cell that straddles a split plane is stored on both sides.
void RemoveFromTree(CellTreeNode* node, const VisibilityCell* cell) {
  if (!node) return;
  if (!node->mu32_Leaf) {
    RemoveFromTree(node->mp_Front, cell);
    RemoveFromTree(node->mp_Back, cell);
    return;
  }
  // The last entry fills the hole, so the index stays put after a removal and the moved entry is
  // tested too.
  for (uint32_t i = 0; i < node->mu32_CellCount;) {
    if (node->mp_Cells[i] == cell)
      node->mp_Cells[i] = node->mp_Cells[--node->mu32_CellCount];
    else
      ++i;
  }
}

}  // namespace

// ---------------------------------------------------------------- portals

void Portal::FreePoints() {
  delete[] mp_Points;
  mp_Points = nullptr;
  mu16_PointCount = 0;
}

// Also used to rebuild an existing portal, so the old points are released first. The plane comes
// from the first three polygon points and stays at its default with fewer than three; the centre
// is the average of the corners and the radius reaches the farthest one. A description without
// points succeeds, while one whose points make no polygon fails. The end cells are not touched
// here: LinkPortal sets them.
bool Portal::Build(const visibility::PortalDescription& description) {
  FreePoints();
  mu8_State = static_cast<uint8_t>(description.mu32_State);
  mu8_Busy = 0;
  mp_Points = ConvexCopy(description.mp_Points, description.mu16_PointCount, &mu16_PointCount);
  if (!mp_Points) mu16_PointCount = 0;
  m_Plane = Vector4();
  if (mu16_PointCount >= 3) mth::PlaneFromPoints(m_Plane, mp_Points[0], mp_Points[1], mp_Points[2]);
  m_Centre = Vector3();
  for (uint32_t i = 0; i < mu16_PointCount; ++i) m_Centre += mp_Points[i];
  if (mu16_PointCount) m_Centre *= 1.0f / static_cast<float>(mu16_PointCount);
  mf_Radius = 0.0f;
  for (uint32_t i = 0; i < mu16_PointCount; ++i) mf_Radius = std::max(mf_Radius, (mp_Points[i] - m_Centre).Length());
  Vector3 min, max;
  BoxOfPoints(mp_Points, mu16_PointCount, min, max);
  m_BoxCentre = (min + max) * 0.5f;
  m_BoxHalf = max - m_BoxCentre;
  return mp_Points != nullptr || description.mu16_PointCount == 0;
}

// ---------------------------------------------------------------- scene

VisibilityScene::VisibilityScene(Zev_VisibilityManager* manager) : mp_Manager(manager) {
  // The list may be null after a failed allocation, so users of it have to check.
  mp_Unculled = new (std::nothrow) DepthSortedList(-1.0f);
  if (mp_Unculled) mp_Unculled->Reserve(16);
}

VisibilityScene::~VisibilityScene() {
  ClearAll();
  m_Cells.Free();
  m_Portals.Free();
  m_Occluders.Free();
  delete mp_Unculled;
}

void VisibilityScene::ClearAll() {
  // The tree goes first because its leaves hold pointers to the cells deleted below.
  CellTree::Free(mp_Tree);
  mp_Tree = nullptr;
  for (uint32_t i = 0; i < m_Cells.Count(); ++i) {
    VisibilityCell* cell = m_Cells[i];
    m_Cells[i] = nullptr;
    // The root is left for the step after the loop: another cell may have taken slot 0, so the
    // root is not certain to be found in the array, and it must be deleted exactly once.
    if (cell && cell != mp_RootCell) {
      cell->Clear();
      delete cell;
    }
  }
  if (mp_RootCell) {
    mp_RootCell->Clear();
    delete mp_RootCell;
    mp_RootCell = nullptr;
  }
  m_Cells.mu32_Count = 0;
  for (uint32_t i = 0; i < m_Portals.Count(); ++i) {
    m_Portals[i]->FreePoints();
    delete m_Portals[i];
  }
  m_Portals.mu32_Count = 0;
  for (uint32_t i = 0; i < m_Occluders.Count(); ++i) {
    Occluder* occluder = m_Occluders[i];
    // Clears the pointer the occluder's creator keeps, so it does not go on naming freed memory.
    if (occluder->mp_OwnerHandle) *occluder->mp_OwnerHandle = nullptr;
    delete[] occluder->mp_Points;
    delete occluder;
  }
  m_Occluders.mu32_Count = 0;
}

// Drops everything the scene held except its unculled list, then makes an empty root in slot 0. On
// failure the scene has no slots; a root already made stays in mp_RootCell and is released by the
// next ClearAll.
bool VisibilityScene::Reset(uint32_t cellCount) {
  ClearAll();
  mp_RootCell = new (std::nothrow) FlatCell(mp_Manager, 0);
  // At least the root's slot, and at most 65536 because cell ids are 16 bits wide: a count of 0
  // gives 1 slot, 70000 gives 65536.
  const uint32_t slots = std::min<uint32_t>(std::max<uint32_t>(cellCount, 1), 0x10000);
  if (!mp_RootCell || !m_Cells.Reserve(slots)) return false;
  m_Cells.mu32_Count = slots;
  for (uint32_t i = 0; i < slots; ++i) m_Cells[i] = nullptr;
  m_Cells[0] = mp_RootCell;
  return true;
}

// Does not touch the cell's slot in the array; the callers empty or overwrite it.
void VisibilityScene::DestroyCell(VisibilityCell* cell) {
  // Nothing may keep naming the cell: neighbours, portal ends, the tree
  // and the owners placed in it.
  ForEachCell([cell](VisibilityCell* other) {
    if (other != cell) other->ForgetCell(cell);
  });
  for (uint32_t i = 0; i < m_Portals.Count(); ++i) {
    if (m_Portals[i]->mp_FrontCell == cell) m_Portals[i]->mp_FrontCell = nullptr;
    if (m_Portals[i]->mp_BackCell == cell) m_Portals[i]->mp_BackCell = nullptr;
  }
  RemoveFromTree(mp_Tree, cell);
  cell->Clear();
  if (cell != mp_RootCell) delete cell;
}

// Takes ownership of the cell in every case: with an index out of range it is deleted at once, so
// the caller must not use the pointer afterwards.
void VisibilityScene::SetCell(uint32_t index, VisibilityCell* cell) {
  if (index >= m_Cells.Count()) {
    delete cell;
    return;
  }
  if (VisibilityCell* old = m_Cells[index]) {
    // The root keeps its owners when another cell takes slot 0.
    if (old != mp_RootCell) DestroyCell(old);
  }
  m_Cells[index] = cell;
}

void VisibilityScene::DeleteCell(uint32_t index) {
  VisibilityCell* cell = GetCell(index);
  if (!cell) return;
  m_Cells[index] = nullptr;  // the root, emptied, stays the scene's root
  DestroyCell(cell);
}

// Links in one direction only, from this cell to the others; the reverse needs its own call. Id 0
// (the root's slot), the cell itself and ids without a cell are skipped.
void VisibilityScene::SetNeighbours(uint32_t index, const uint32_t* ids, uint32_t count) {
  VisibilityCell* cell = GetCell(index);
  if (!cell || !ids) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = ids[i] & 0xffff;
    if (id == 0 || id == index) continue;
    // The null portal marks a plain neighbour, as opposed to one reached through a portal.
    if (VisibilityCell* other = GetCell(id)) cell->Link(other, nullptr);
  }
}

// Can be run again after cells change: the old tree is freed and built anew. Slot 0 is left out,
// as are cells without a volume and those flagged as not in the tree, so the tree queries never
// return them.
void VisibilityScene::Finish() {
  ForEachCell([](VisibilityCell* cell) { cell->Finish(); });
  CellTree::Free(mp_Tree);
  mp_Tree = nullptr;
  if (m_Cells.Count() < 2) return;
  GrowArray<VisibilityCell*> inTree;
  for (uint32_t i = 1; i < m_Cells.Count(); ++i) {
    VisibilityCell* cell = m_Cells[i];
    if (!cell || !cell->GetVolume() || cell->mu8_NotInTree) continue;
    if (VisibilityCell** slot = inTree.Append()) *slot = cell;
  }
  if (inTree.Count()) mp_Tree = CellTree::Build(inTree.mp_Items, inTree.Count());
  inTree.Free();
}

// Orients the portal so that the front cell lies on the positive side of its plane, whichever
// order the description names them in. The side is judged by the centre of the cell with the
// higher priority (the front one on a tie); if that cell has no volume the given order stands.
// With either cell missing the portal stays unlinked.
void VisibilityScene::LinkPortal(Portal* portal, const visibility::PortalDescription& description) {
  VisibilityCell* front = GetCell(description.mu16_FrontCell);
  VisibilityCell* back = GetCell(description.mu16_OtherCell);
  portal->mp_FrontCell = portal->mp_BackCell = nullptr;
  if (!front || !back) return;
  if (front->mu8_Priority >= back->mu8_Priority) {
    // For example, a front cell whose centre is at distance -3 is behind the plane, so the two
    // swap and the portal is linked with the other cell in front.
    if (front->GetVolume() && mth::PlaneDistance(portal->m_Plane, front->GetVolume()->GetCentre()) < 0.0f)
      std::swap(front, back);
  } else {
    if (back->GetVolume() && mth::PlaneDistance(portal->m_Plane, back->GetVolume()->GetCentre()) > 0.0f)
      std::swap(front, back);
  }
  portal->mp_FrontCell = front;
  portal->mp_BackCell = back;
  front->Link(back, portal);
  back->Link(front, portal);
}

uint16_t VisibilityScene::AddPortal(const visibility::PortalDescription& description) {
  const uint32_t index = m_Portals.Count();
  // 0xffff is the failure value, so it can never be handed out as an index.
  if (index >= 0xffff) return 0xffff;
  auto* portal = new (std::nothrow) Portal{};
  if (!portal) return 0xffff;
  Portal** slot = m_Portals.Append();
  if (!slot || !portal->Build(description)) {
    // Takes back the slot just appended, which would otherwise hold no portal.
    if (slot) --m_Portals.mu32_Count;
    portal->FreePoints();
    delete portal;
    return 0xffff;
  }
  *slot = portal;
  LinkPortal(portal, description);
  return static_cast<uint16_t>(index);
}

void VisibilityScene::UpdatePortal(uint32_t index, const visibility::PortalDescription& description) {
  if (index >= m_Portals.Count()) return;
  Portal* portal = m_Portals[index];
  portal->Build(description);
  // The portal still names its old end cells here. They must be unlinked before LinkPortal
  // overwrites both pointers, or the old cells would keep links to this portal.
  if (portal->mp_FrontCell) portal->mp_FrontCell->UnlinkPortal(portal);
  if (portal->mp_BackCell) portal->mp_BackCell->UnlinkPortal(portal);
  LinkPortal(portal, description);
}

// Stores the occluder in the scene and adds it to each listed cell that exists. The handle's
// address is kept and written again when the occluder is removed or the scene cleared, so it must
// stay valid until then.
Occluder* VisibilityScene::AddOccluder(const visibility::OccluderDescription& description,
                                       visibility::OccluderHandle** handle) {
  auto* occluder = new (std::nothrow) Occluder{};
  if (!occluder) return nullptr;
  occluder->mp_Points = ConvexCopy(description.mp_Points, description.mu16_PointCount, &occluder->mu16_PointCount);
  if (occluder->mu16_PointCount < 2 && description.mp_Points) {
    delete[] occluder->mp_Points;
    occluder->mp_Points = SegmentCopy(description.mp_Points, description.mu16_PointCount, &occluder->mu16_PointCount);
  }
  Occluder** slot = occluder->mp_Points ? m_Occluders.Append() : nullptr;
  if (!slot) {
    delete[] occluder->mp_Points;
    delete occluder;
    return nullptr;
  }
  *slot = occluder;
  Vector3 min, max;
  BoxOfPoints(occluder->mp_Points, occluder->mu16_PointCount, min, max);
  // Points with z from 0 to 10 give a box from -1000 to 10, so centre -495 and half height 505.
  min.z -= kOccluderDepth;
  occluder->m_Centre = (min + max) * 0.5f;
  occluder->m_Half = max - occluder->m_Centre;
  // Ten times the horizontal half diagonal: halves of 3 and 4 give a range of 50. Height plays no
  // part.
  occluder->mf_Range =
      10.0f * std::sqrt(occluder->m_Half.x * occluder->m_Half.x + occluder->m_Half.y * occluder->m_Half.y);
  for (uint32_t i = 0; i < description.mu16_CellCount && description.mp_CellIds; ++i)
    if (VisibilityCell* cell = GetCell(description.mp_CellIds[i])) cell->AddOccluder(occluder);
  occluder->mp_OwnerHandle = handle;
  if (handle) *handle = OccluderHandleOf(occluder);
  return occluder;
}

void VisibilityScene::RemoveOccluder(Occluder* occluder) {
  if (!occluder) return;
  // Cells hold plain pointers to the occluder, so they let go of it before it is deleted.
  ForEachCell([occluder](VisibilityCell* cell) { cell->RemoveOccluder(occluder); });
  for (uint32_t i = 0; i < m_Occluders.Count(); ++i)
    if (m_Occluders[i] == occluder) {
      // The last occluder moves into the gap, so the array's order is not kept.
      m_Occluders[i] = m_Occluders[m_Occluders.Count() - 1];
      --m_Occluders.mu32_Count;
      if (occluder->mp_OwnerHandle) *occluder->mp_OwnerHandle = nullptr;
      delete[] occluder->mp_Points;
      delete occluder;
      return;
    }
}

void VisibilityScene::VisitObjects(visibility::ObjectQuery* query) {
  if (!query) return;
  mp_Manager->NextVisitStamp();
  ForEachCell([query](VisibilityCell* cell) { cell->VisitByMask(query); });
}

// ---------------------------------------------------------------- cell-tree queries

void VisibilityScene::SelectByPriority(const Candidate* candidates, uint32_t count, uint32_t capacity,
                                       uint16_t* outIds, uint32_t* outCount) const {
  uint32_t written = 0;
  // Starting at 1 means cells of priority 0 are never returned.
  uint32_t bar = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const VisibilityCell* cell = candidates[i].mp_Cell;
    const uint32_t priority = cell->mu8_Priority;
    if (priority < bar) continue;
    // Only a candidate marked as inside raises the bar; one that merely overlaps leaves lower
    // priorities in place. With priorities 1, 2 and 1, the second inside, the first is written,
    // then dropped when the bar rises to 2, and the third is skipped, leaving only the second.
    if (priority > bar && candidates[i].mu32_Inside) {
      bar = priority;
      uint32_t kept = 0;
      for (uint32_t k = 0; k < written; ++k)
        if (GetCell(outIds[k])->mu8_Priority >= bar) outIds[kept++] = outIds[k];
      written = kept;
    }
    if (written < capacity) outIds[written++] = cell->mu16_Index;
  }
  if (outCount) *outCount = written;
}

void VisibilityScene::CollectInVolume(CellTreeNode* node, uint32_t priorityMask, const mth::Matrix44& matrix,
                                      const BoundingVolume& volume, uint32_t stamp, Candidate* candidates,
                                      uint32_t room, uint32_t& count) {
  if (!node) return;
  // A volume that crosses the split plane goes down both sides, so the same cell can be met in
  // several leaves.
  if (!node->mu32_Leaf) {
    float max, min;
    volume.ProjectOnAxis(matrix, node->m_Plane, max, min);
    if (max > 0.0f) CollectInVolume(node->mp_Front, priorityMask, matrix, volume, stamp, candidates, room, count);
    if (min < 0.0f) CollectInVolume(node->mp_Back, priorityMask, matrix, volume, stamp, candidates, room, count);
    return;
  }
  for (uint32_t i = 0; i < node->mu32_CellCount && count < room; ++i) {
    VisibilityCell* cell = node->mp_Cells[i];
    if (cell->mu32_QueryStamp == stamp || !(cell->mu8_Priority & priorityMask)) continue;
    // Stamped before the range test, so a rejected cell is not tested again in another leaf
    // either.
    cell->mu32_QueryStamp = stamp;
    float max, min;
    cell->GetVolume()->QueryRange(volume, matrix, max, min);
    // A negative minimum means overlap; a maximum of at most zero as well marks the candidate as
    // inside, which lets it raise the priority bar.
    if (min < 0.0f) candidates[count++] = Candidate{cell, max <= 0.0f ? 1u : 0u};
  }
}

template <class Collect>
void VisibilityScene::RunQuery(uint32_t capacity, uint16_t* outIds, uint32_t* outCount, Collect&& collect) {
  if (outCount) *outCount = 0;
  if (!mp_Tree || capacity == 0 || !outIds) return;
  // Twice the capacity, since SelectByPriority may discard candidates. Gathering stops when this
  // room is full, so further cells are not considered.
  const uint32_t room = capacity * 2;
  Candidate* candidates = new (std::nothrow) Candidate[room];
  if (!candidates) return;
  const uint32_t stamp = mp_Manager->NextQueryStamp();
  uint32_t count = 0;
  collect(stamp, candidates, room, count);
  SelectByPriority(candidates, count, capacity, outIds, outCount);
  delete[] candidates;
}

void VisibilityScene::FindCellsInVolume(uint32_t priorityMask, const mth::Matrix44& matrix,
                                        const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                        uint32_t* outCount) {
  RunQuery(capacity, outIds, outCount, [&](uint32_t stamp, Candidate* candidates, uint32_t room, uint32_t& count) {
    CollectInVolume(mp_Tree, priorityMask, matrix, volume, stamp, candidates, room, count);
  });
}

void VisibilityScene::FindCellsAtPoint(uint32_t priorityMask, const Vector3& point, uint32_t capacity,
                                       uint16_t* outIds, uint32_t* outCount) {
  RunQuery(capacity, outIds, outCount, [&](uint32_t stamp, Candidate* candidates, uint32_t room, uint32_t& count) {
    CellTreeNode* node = mp_Tree;
    // One path down is enough: a cell is stored on each side it reaches into, so the leaf on the
    // point's side lists every cell that could contain it. A point exactly on the plane goes to
    // the front.
    while (node && !node->mu32_Leaf)
      node = mth::PlaneDistance(node->m_Plane, point) >= 0.0f ? node->mp_Front : node->mp_Back;
    for (uint32_t i = 0; node && i < node->mu32_CellCount && count < room; ++i) {
      VisibilityCell* cell = node->mp_Cells[i];
      if (cell->mu32_QueryStamp == stamp || !(cell->mu8_Priority & priorityMask)) continue;
      cell->mu32_QueryStamp = stamp;
      // A point has no extent, so a cell that contains it always counts as inside.
      if (cell->GetVolume()->PointDistance(point) < 0.0f) candidates[count++] = Candidate{cell, 1u};
    }
  });
}

// ---------------------------------------------------------------- the cell tree

namespace {

// Candidate split normals: x, y, the two horizontal diagonals and z. On equal scores the earlier
// one wins.
const Vector3 kSplitDirections[5] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0).Normalized(),
                                     Vector3(-1, 1, 0).Normalized(), Vector3(0, 0, 1)};

// Sorts the caller's array in place, so its order no longer matches the cells. An even count gives
// the mean of the middle two.
float Median(float* values, uint32_t n) {
  std::sort(values, values + n);
  return (n & 1) ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) * 0.5f;
}

CellTreeNode* MakeLeaf(VisibilityCell* const* cells, uint32_t count) {
  auto* node = new (std::nothrow) CellTreeNode{};
  if (!node) return nullptr;
  node->mu32_Leaf = 1;
  if (count) {
    node->mp_Cells = new (std::nothrow) VisibilityCell*[count];
    if (!node->mp_Cells) {
      delete node;
      return nullptr;
    }
    std::copy(cells, cells + count, node->mp_Cells);
    node->mu32_CellCount = count;
  }
  return node;
}

}  // namespace

// Tries a plane along each direction, keeps the one that leaves the most cells wholly on one side
// or the other, and recurses into the two halves. The result may be null when memory runs out, and
// so may either child, which the tree walks check for.
CellTreeNode* CellTree::Build(VisibilityCell* const* cells, uint32_t n) {
  if (n == 0) return MakeLeaf(cells, 0);
  float* minima = new (std::nothrow) float[n ? n : 1];
  float* maxima = new (std::nothrow) float[n ? n : 1];
  if (!minima || !maxima) {
    delete[] minima;
    delete[] maxima;
    return nullptr;
  }
  float bestScore = -1.0f;
  Vector4 bestPlane;
  for (const Vector3& d : kSplitDirections) {
    const Vector4 through(d, 0.0f);
    for (uint32_t i = 0; i < n; ++i) cells[i]->GetVolume()->DistanceRange(through, maxima[i], minima[i]);
    // Splits midway between the median near end and the median far end. Eight cells spanning 0-1,
    // 2-3 and so on to 14-15 have medians 7 and 8, so s is 7.5.
    const float s = (Median(minima, n) + Median(maxima, n)) * 0.5f;
    uint32_t below = 0, above = 0;
    for (uint32_t i = 0; i < n; ++i) {
      below += maxima[i] < s;
      above += minima[i] > s;
    }
    // Half the number of cells the plane does not cut. In the example above, four lie below 7.5
    // and four above, giving 4, just enough to split.
    const float score = static_cast<float>(below + above) * 0.5f;
    if (score > bestScore) {
      bestScore = score;
      bestPlane = Vector4(d, -s);
    }
  }
  // Fewer than eight uncut cells make a leaf, so a list of seven or fewer is never split.
  if (bestScore < 4.0f) {
    delete[] minima;
    delete[] maxima;
    return MakeLeaf(cells, n);
  }
  // Reuse the arrays as the two child lists.
  VisibilityCell** front = new (std::nothrow) VisibilityCell*[n];
  VisibilityCell** back = new (std::nothrow) VisibilityCell*[n];
  delete[] minima;
  delete[] maxima;
  auto* node = new (std::nothrow) CellTreeNode{};
  if (!front || !back || !node) {
    delete[] front;
    delete[] back;
    delete node;
    // Without memory for a split the cells go into one leaf: queries get slower but still find
    // them.
    return MakeLeaf(cells, n);
  }
  uint32_t frontCount = 0, backCount = 0;
  for (uint32_t i = 0; i < n; ++i) {
    float max, min;
    cells[i]->GetVolume()->DistanceRange(bestPlane, max, min);
    // Both tests can hold, which puts a cell cut by the plane in both lists.
    if (max > 0.0f) front[frontCount++] = cells[i];
    if (min < 0.0f) back[backCount++] = cells[i];
  }
  node->m_Plane = bestPlane;
  // A side that keeps every cell would split the same way for ever: it
  // stays a leaf.
  node->mp_Front = frontCount == n ? MakeLeaf(front, frontCount) : Build(front, frontCount);
  node->mp_Back = backCount == n ? MakeLeaf(back, backCount) : Build(back, backCount);
  delete[] front;
  delete[] back;
  return node;
}

// Frees the nodes and their pointer arrays only; the cells belong to the scene.
void CellTree::Free(CellTreeNode* node) {
  if (!node) return;
  if (node->mu32_Leaf) {
    delete[] node->mp_Cells;
  } else {
    Free(node->mp_Front);
    Free(node->mp_Back);
  }
  delete node;
}

}  // namespace zev
