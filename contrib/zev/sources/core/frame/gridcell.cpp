// The grid cell: equal buckets over the cell's box on the horizontal plane,
// each a content of its own. Owners go into every bucket their rectangle
// covers (indices clamped to the grid, so owners beyond the edge land in
// the edge buckets); a traversal lists the buckets under the clip volume's
// ground footprint, row by row.
#include <algorithm>
#include <cmath>
#include <new>

#include "core/frame/bucketcells.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"

namespace zev {

using mth::Vector3;
using mth::Vector4;

namespace {

// Truncation toward zero for v >= 0, one less below.
float SnapDown(float v) { return v >= 0.0f ? std::trunc(v) : std::trunc(v) - 1.0f; }

// Gives the bucket index along one axis, held to 0..count-1. The negated test also sends NaN to 0,
// and the upper bound is checked before the cast, since converting a float too large for uint32_t
// is undefined. With a count of 0 a positive offset wraps to 0xFFFFFFFF, so users of the index
// must first check that buckets exist.
uint32_t ClampedIndex(float offset, float inverse, uint32_t count) {
  const float f = offset * inverse;
  if (!(f > 0.0f)) return 0;
  if (f >= static_cast<float>(count)) return count - 1;
  return std::min(static_cast<uint32_t>(f), count - 1);
}

}  // namespace

// The bucket sizes are raised to at least 1 because Finish divides by them. No bucket exists until
// Finish has run.
GridCell::GridCell(Zev_VisibilityManager* manager, uint16_t index, const visibility::GridCellParams& params)
    : VisibilityCell(manager, index, kGrid),
      mf_SizeX(std::max(params.mf_BucketSizeX, 1.0f)),
      mf_SizeY(std::max(params.mf_BucketSizeY, 1.0f)),
      mu32_Snap(params.mu32_Snap) {}

GridCell::~GridCell() { DestroyBuckets(); }

// Copes with a partly filled array, since Finish starts with null slots. Zeroing the three counts
// is what makes the other methods treat the grid as absent.
void GridCell::DestroyBuckets() {
  for (uint32_t i = 0; i < mu32_BucketCount; ++i)
    if (mp_Buckets[i]) {
      mp_Buckets[i]->Free();
      delete mp_Buckets[i];
    }
  delete[] mp_Buckets;
  mp_Buckets = nullptr;
  mu32_BucketCount = mu32_Columns = mu32_Rows = 0;
}

// Rebuilds the grid from the volume's box. The new buckets start empty: nothing held by the old
// ones is carried over, so this belongs before objects, occluders and portal links are added.
// Without a volume, or when memory runs out, the grid is left with no buckets.
void GridCell::Finish() {
  DestroyBuckets();
  if (!mp_Volume) return;
  mp_Volume->GetBox(m_BoxCentre, m_BoxHalf);
  mf_MinX = m_BoxCentre.x - m_BoxHalf.x;
  mf_MaxX = m_BoxCentre.x + m_BoxHalf.x;
  mf_MinY = m_BoxCentre.y - m_BoxHalf.y;
  mf_MaxY = m_BoxCentre.y + m_BoxHalf.y;
  // Widens the box outward to whole multiples of the bucket size. With size 10, a box from 12 to
  // 25 becomes 10 to 30. The 0.01 keeps an edge already on a multiple in place: -20 gives -19.99 /
  // 10, which snaps to -2 and so back to -20, where -20 / 10 itself would snap to -3.
  if (mu32_Snap) {
    mf_MinX = mf_SizeX * SnapDown((mf_MinX + 0.01f) / mf_SizeX);
    mf_MaxX = mf_SizeX * SnapDown((mf_MaxX + mf_SizeX - 0.01f) / mf_SizeX);
    mf_MinY = mf_SizeY * SnapDown((mf_MinY + 0.01f) / mf_SizeY);
    mf_MaxY = mf_SizeY * SnapDown((mf_MaxY + mf_SizeY - 0.01f) / mf_SizeY);
  }
  // A cell far larger than its buckets would need more buckets than can be
  // addressed: the count is bounded, the buckets then grow.
  constexpr float kMaxPerSide = 1024.0f;
  // Adding 0.5 before the cast rounds to the nearest count, with at least one bucket per side. An
  // unsnapped width of 94 with size 10 gives 9 columns of about 10.44 each.
  const float columns = std::min(std::max((mf_MaxX - mf_MinX) / mf_SizeX + 0.5f, 1.0f), kMaxPerSide);
  const float rows = std::min(std::max((mf_MaxY - mf_MinY) / mf_SizeY + 0.5f, 1.0f), kMaxPerSide);
  const uint32_t columnCount = static_cast<uint32_t>(columns), rowCount = static_cast<uint32_t>(rows);
  const bool bounded = columnCount == kMaxPerSide || rowCount == kMaxPerSide;
  // Snapped buckets keep the exact size asked for, otherwise the box is divided evenly. At the
  // bound the division is needed to cover the box: a width of 5000 with size 1 gives 1024 columns
  // of about 4.88.
  mf_BucketWidth = mu32_Snap && !bounded ? mf_SizeX : (mf_MaxX - mf_MinX) / static_cast<float>(columnCount);
  mf_BucketHeight = mu32_Snap && !bounded ? mf_SizeY : (mf_MaxY - mf_MinY) / static_cast<float>(rowCount);
  // A box with no extent on an axis would give a width of 0 and an infinite inverse.
  if (!(mf_BucketWidth > 0.0f)) mf_BucketWidth = mf_SizeX;
  if (!(mf_BucketHeight > 0.0f)) mf_BucketHeight = mf_SizeY;
  mf_InverseWidth = 1.0f / mf_BucketWidth;
  mf_InverseHeight = 1.0f / mf_BucketHeight;
  mf_HalfWidth = mf_BucketWidth * 0.5f;
  mf_HalfHeight = mf_BucketHeight * 0.5f;

  const uint32_t count = columnCount * rowCount;
  // The trailing parentheses null every slot, which both the search for a failed bucket and
  // DestroyBuckets depend on.
  mp_Buckets = new (std::nothrow) CellContent*[count]();
  if (!mp_Buckets) return;
  // Set before the slots are filled so that DestroyBuckets can reach the buckets made so far if
  // one fails. Once Finish returns, a non-zero count means that no slot is null, and the loops
  // below dereference without checking.
  mu32_BucketCount = count;
  for (uint32_t i = 0; i < count; ++i) mp_Buckets[i] = new (std::nothrow) CellContent();
  // A bucket that cannot be made leaves the grid unusable: none is kept.
  if (std::find(mp_Buckets, mp_Buckets + count, nullptr) != mp_Buckets + count) {
    DestroyBuckets();
    return;
  }
  mu32_Columns = columnCount;
  mu32_Rows = rowCount;
}

// Both ends of the range are inclusive. With a minimum of 0 and buckets 10 wide, 12 to 25 covers
// columns 1 to 2. A rectangle wholly outside still yields the nearest edge bucket, never an empty
// range.
GridCell::Range GridCell::RangeOf(float minX, float minY, float maxX, float maxY) const {
  return Range{ClampedIndex(minX - mf_MinX, mf_InverseWidth, mu32_Columns),
               ClampedIndex(minY - mf_MinY, mf_InverseHeight, mu32_Rows),
               ClampedIndex(maxX - mf_MinX, mf_InverseWidth, mu32_Columns),
               ClampedIndex(maxY - mf_MinY, mf_InverseHeight, mu32_Rows)};
}

template <class F>
void GridCell::ForRange(const Range& range, F&& f) {
  // The inclusive loops would run at least once even on a zero range, and so read a missing array.
  if (!mu32_BucketCount) return;
  for (uint32_t row = range.mu32_Row0; row <= range.mu32_Row1; ++row)
    for (uint32_t column = range.mu32_Column0; column <= range.mu32_Column1; ++column)
      f(*mp_Buckets[row * mu32_Columns + column]);
}

template <class F>
void GridCell::ForEachBucket(F&& f) {
  for (uint32_t i = 0; i < mu32_BucketCount; ++i) f(*mp_Buckets[i]);
}

// Returns null outside the grid, and also while there is no grid, as columns and rows are then 0.
const CellContent* GridCell::GetBucket(uint32_t column, uint32_t row) const {
  if (column >= mu32_Columns || row >= mu32_Rows) return nullptr;
  return mp_Buckets[row * mu32_Columns + column];
}

// Reports the snapped bounds on X and Y but the volume's own extent on Z, which Finish does not
// snap. `out` is left untouched when there is no grid.
bool GridCell::GetLayout(visibility::GridCellLayout& out) const {
  if (!mu32_BucketCount) return false;
  out.m_Min = Vector3(mf_MinX, mf_MinY, m_BoxCentre.z - m_BoxHalf.z);
  out.m_Max = Vector3(mf_MaxX, mf_MaxY, m_BoxCentre.z + m_BoxHalf.z);
  out.mu32_Columns = mu32_Columns;
  out.mu32_Rows = mu32_Rows;
  return true;
}

// Returns the owner's rectangle as an integer handle, which the caller passes back to move, resort
// or remove the owner. 0 means that it was not added. An owner that spans several buckets is
// listed in each of them.
uintptr_t GridCell::AddObject(ViewOwner* owner) {
  if (!mp_Volume) return 0;
  ObjectRect* rect = mp_Manager->TakeRect();
  if (!rect) return 0;
  rect->mp_Owner = owner;
  ComputeObjectRect(*owner, *rect);
  ForRange(RangeOf(*rect), [owner](CellContent& bucket) { bucket.InsertByDistance(owner); });
  owner->mu32_OwnerFlags |= ViewOwner::kFlagInCells;
  return reinterpret_cast<uintptr_t>(rect);
}

void GridCell::RemoveObject(ViewOwner* owner, uintptr_t value) {
  auto* rect = reinterpret_cast<ObjectRect*>(value);
  if (!rect) return;
  // The buckets come from the stored rectangle, not from the owner's present bounds, so they are
  // the ones it was put into even if it has moved since. The handle is dead once the rectangle is
  // given back.
  ForRange(RangeOf(*rect), [owner](CellContent& bucket) { bucket.RemoveObject(owner); });
  mp_Manager->GiveRect(rect);
}

void GridCell::MoveObject(ViewOwner* owner, uintptr_t value) {
  auto* rect = reinterpret_cast<ObjectRect*>(value);
  if (!rect) return;
  // Must be taken before the rectangle is overwritten, or the old buckets could no longer be
  // found.
  const Range before = RangeOf(*rect);
  ComputeObjectRect(*owner, *rect);
  const Range after = RangeOf(*rect);
  // A move within the same buckets only updates the rectangle. With buckets 10 wide, going from
  // 12..18 to 14..19 stays in column 1, and the bucket's order is not touched.
  if (before == after) return;
  ForRange(before, [owner](CellContent& bucket) { bucket.RemoveObject(owner); });
  ForRange(after, [owner](CellContent& bucket) { bucket.InsertByDistance(owner); });
}

void GridCell::SortObjects() {
  ForEachBucket([](CellContent& bucket) { bucket.Sort(); });
}

// Reaches the buckets of the stored rectangle only, so an owner that has moved needs MoveObject
// first.
void GridCell::ResortObject(ViewOwner* owner, uintptr_t value) {
  if (const auto* rect = reinterpret_cast<const ObjectRect*>(value))
    ForRange(RangeOf(*rect), [owner](CellContent& bucket) { bucket.Resort(owner); });
}

void GridCell::Clear() {
  ForEachBucket([this](CellContent& bucket) { bucket.Evict(*mp_Manager); });
}

void GridCell::AddOccluder(Occluder* occluder) {
  // Only c is a reference; h is a scaled copy. The 0.99 keeps a box that ends on a bucket border
  // out of the next bucket: centre 15 and half 5 give 10.05 to 19.95, column 1 alone with buckets
  // 10 wide.
  const Vector3 &c = occluder->m_Centre, h = occluder->m_Half * 0.99f;
  ForRange(RangeOf(c.x - h.x, c.y - h.y, c.x + h.x, c.y + h.y),
           [occluder](CellContent& bucket) { bucket.AddOccluder(occluder); });
}

void GridCell::RemoveOccluder(Occluder* occluder) {
  // No range is stored for an occluder, so every bucket is asked. This also holds if its box has
  // changed since it was added.
  ForEachBucket([occluder](CellContent& bucket) { bucket.RemoveOccluder(occluder); });
}

// Without a portal the link belongs to the whole cell and goes into m_Neighbours; with one it goes
// only into the buckets under the portal's box. ForgetCell therefore has to clear both places,
// while UnlinkPortal needs the buckets alone.
void GridCell::Link(VisibilityCell* cell, Portal* portal) {
  if (!portal) {
    if (VisibilityCell** slot = m_Neighbours.Append()) *slot = cell;
    return;
  }
  const Vector3 &c = portal->m_BoxCentre, h = portal->m_BoxHalf * 0.99f;
  ForRange(RangeOf(c.x - h.x, c.y - h.y, c.x + h.x, c.y + h.y),
           [cell, portal](CellContent& bucket) { bucket.AddLink(cell, portal); });
}

void GridCell::UnlinkPortal(Portal* portal) {
  ForEachBucket([portal](CellContent& bucket) { bucket.UnlinkPortal(portal); });
}

void GridCell::ForgetCell(VisibilityCell* cell) {
  ForgetNeighbour(cell);
  ForEachBucket([cell](CellContent& bucket) { bucket.ForgetCell(cell); });
}

void GridCell::VisitByMask(visibility::ObjectQuery* query) {
  ForEachBucket([this, query](CellContent& bucket) { bucket.VisitByMask(*mp_Manager, query); });
}

void GridCell::VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) {
  ForEachBucket([this, &sphere, query](CellContent& bucket) { bucket.VisitByVolume(*mp_Manager, sphere, query); });
}

void GridCell::TakeAll(ClipVolume* clip) {
  ForEachBucket([this, clip](CellContent& bucket) { mp_Manager->PutOnCullList(&bucket, clip); });
}

// Collects the non-empty buckets that touch the footprint polygon and hands them to
// TraverseCandidates. It first narrows to the polygon's bounding range, then trims each row
// against the edge planes. Fewer than two footprint points end the call before anything is
// traversed.
void GridCell::Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) {
  Zev_VisibilityManager& manager = *mp_Manager;
  manager.NextOccluderStamp();
  Vector3 footprint[Zev_VisibilityManager::kFootprintRoom];
  const uint32_t points = manager.GroundFootprint(*clip, footprint);
  if (points < 2) return;
  CellCandidate* candidates = manager.GetCandidates();
  uint32_t candidateCount = 0;
  if (mu32_BucketCount && candidates) {
    float minX = footprint[0].x, maxX = minX, minY = footprint[0].y, maxY = minY;
    for (uint32_t i = 1; i < points; ++i) {
      minX = std::min(minX, footprint[i].x);
      maxX = std::max(maxX, footprint[i].x);
      minY = std::min(minY, footprint[i].y);
      maxY = std::max(maxY, footprint[i].y);
    }
    const Range range = RangeOf(minX, minY, maxX, maxY);
    Vector4 planes[Zev_VisibilityManager::kFootprintRoom];
    Zev_VisibilityManager::FootprintEdgePlanes(footprint, points, planes);

    // Per edge plane: how far along a row the plane lets the buckets go,
    // updated row by row instead of testing every bucket.
    const uint32_t c0 = range.mu32_Column0, c1 = range.mu32_Column1;
    const float x0 = mf_MinX + (static_cast<float>(c0) + 0.5f) * mf_BucketWidth;
    const float y0 = mf_MinY + (static_cast<float>(range.mu32_Row0) + 0.5f) * mf_BucketHeight;
    float a[Zev_VisibilityManager::kFootprintRoom], t[Zev_VisibilityManager::kFootprintRoom];
    for (uint32_t i = 0; i < points; ++i) {
      const Vector4& p = planes[i];
      // The inverse of how much t changes per column, with the sign turned. Zero marks an edge
      // parallel to the rows, where moving along the row changes nothing.
      a[i] = std::fabs(p.x) <= 1e-7f ? 0.0f : -1.0f / (mf_BucketWidth * p.x);
      // The bucket's reach towards the plane less its centre's distance, taken at the first column
      // and row. Negative means that the bucket lies wholly on the outer side; each column further
      // right lowers it by width times p.x.
      t[i] = std::fabs(p.x) * mf_HalfWidth + std::fabs(p.y) * mf_HalfHeight - (p.x * x0 + p.y * y0 + p.w);
    }
    bool full = false;
    for (uint32_t row = range.mu32_Row0; row <= range.mu32_Row1 && !full; ++row) {
      // Signed 64-bit, because a nearly parallel plane can give a step count far beyond 32 bits. A
      // lo past hi simply lists nothing.
      int64_t lo = c0, hi = c1;
      bool empty = false;
      for (uint32_t i = 0; i < points && !empty; ++i) {
        // The row starts outside this edge. If moving right does not help, the row is empty;
        // otherwise lo skips ahead by the steps needed, rounded up: a * t of -2.3 becomes
        // trunc(-3.2999), so 3 columns on.
        if (t[i] < 0.0f) {
          if (a[i] <= 0.0f)
            empty = true;
          else
            lo = std::max<int64_t>(lo, static_cast<int64_t>(c0) - static_cast<int64_t>(std::trunc(a[i] * t[i] - 0.9999f)));
        } else if (a[i] < 0.0f) {
          // The row starts inside and leaves further right, so the steps are rounded down: a * t
          // of -2.7 keeps 2 columns after c0.
          hi = std::min<int64_t>(hi, static_cast<int64_t>(c0) - static_cast<int64_t>(std::trunc(a[i] * t[i])));
        }
      }
      for (int64_t column = lo; !empty && column <= hi; ++column) {
        CellContent* bucket = mp_Buckets[row * mu32_Columns + static_cast<uint32_t>(column)];
        if (bucket->IsEmpty()) continue;
        // Once the candidate room is used up, the remaining buckets are dropped and the cut is
        // noted once.
        if (candidateCount == Zev_VisibilityManager::kCandidateRoom) {
          manager.NoteCullCut();
          full = true;
          break;
        }
        candidates[candidateCount++] = CellCandidate{
            bucket,
            Vector3(mf_MinX + (static_cast<float>(column) + 0.5f) * mf_BucketWidth,
                    mf_MinY + (static_cast<float>(row) + 0.5f) * mf_BucketHeight, m_BoxCentre.z),
            Vector3(mf_HalfWidth, mf_HalfHeight, m_BoxHalf.z)};
      }
      // Moves every plane's value up one row. It must also run for rows found empty, as later rows
      // build on it.
      for (uint32_t i = 0; i < points; ++i) t[i] -= mf_BucketHeight * planes[i].y;
    }
  }
  TraverseCandidates(clip, candidates, candidateCount, throughNeighbours, occluders, count);
}

}  // namespace zev
