/*
 * Sorts the triangles of a mesh into a tree of cells, and finds the neighbours across each
 * triangle's edges. Build makes a root that lists the mesh's triangles, then Refine walks the
 * cells and Subdivide shares out the lists of a crowded leaf among two, four or eight children;
 * Load restores a stored tree instead. Cell boxes are bytes relative to m_Min and m_Max, so those
 * must be set before a box is decoded. The adjacency of Zev_geometric works from the elements
 * alone and doesn't use the tree.
 */
#include "visuals/trianglecelltree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/geom/intersect.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/geometricvisual.h"

namespace {

constexpr float kCellTreeInverse255 = 0.003921569f;
// A cell axis is worth splitting beyond this share of the tree's extent.
constexpr float kCellTreeShare = 0.008235293f;
// Cell words keep the first child (or the list count) above two code bits.
constexpr uint32_t kCellTreeWordLimit = 0x3FFF;
constexpr uint32_t kCellTreeMaxTriangles = 0xFFFF;

// The three points of a triangle; false when it names a missing point.
bool CellTreeCorners(const GeomElement& element, uint32_t triangle, uint32_t pointCount, const mth::Vector3* points,
                     const mth::Vector3* corners[3]) {
  const GeomTriangle& t = element.mp_Triangles[triangle];
  for (int j = 0; j < 3; ++j) {
    if (t.mu16_Points[j] >= pointCount) return false;
    corners[j] = &points[t.mu16_Points[j]];
  }
  return true;
}

}  // namespace

void TriangleCellTree::FreeLists(TriangleCell& cell) {
  // Lists made by Build are separate allocations and are freed one by one. Those from Load lie
  // inside mp_ListBlock, so only the pointer is dropped here and Clear frees the block.
  if (cell.mp_Lists && mb_ListsSeparate) {
    for (uint32_t i = 0; i < cell.ListCount(); ++i) std::free(cell.mp_Lists[i].mp_Triangles);
    std::free(cell.mp_Lists);
  }
  cell.mp_Lists = nullptr;
  // Comes last because the loop above needs the list count that a leaf keeps in its word. An inner
  // cell's word holds its children and stays.
  if (cell.IsLeaf()) cell.mu16_Word = 0;
}

void TriangleCellTree::Clear() {
  for (uint32_t i = 0; i < mu16_CellCount; ++i) FreeLists(mp_Cells[i]);
  std::free(mp_Cells);
  mp_Cells = nullptr;
  mu16_CellCount = mu16_CellCapacity = 0;
  std::free(mp_ListBlock);
  mp_ListBlock = nullptr;
  mb_ListsSeparate = true;
}

bool TriangleCellTree::GrowCells(uint32_t needed) {
  if (needed <= mu16_CellCapacity) return true;
  uint32_t capacity = mu16_CellCapacity;
  while (capacity < needed) capacity += kCellGrowth;
  // Capacity is kept in 16 bits, so it stops at 0xFFFF and a greater need fails. After a failure
  // the old array is still in place; after a success it may have moved, so references to cells
  // taken before the call are stale.
  capacity = std::min<uint32_t>(capacity, 0xFFFF);
  if (capacity < needed) return false;
  auto* grown = static_cast<TriangleCell*>(std::realloc(mp_Cells, sizeof(TriangleCell) * capacity));
  if (!grown) return false;
  for (uint32_t i = mu16_CellCapacity; i < capacity; ++i) grown[i] = TriangleCell{};
  mp_Cells = grown;
  mu16_CellCapacity = static_cast<uint16_t>(capacity);
  return true;
}

uint32_t TriangleCellTree::CountTriangles(uint32_t cell) const {
  if (cell >= mu16_CellCount || !mp_Cells[cell].mp_Lists) return 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < mp_Cells[cell].ListCount(); ++i) total += mp_Cells[cell].mp_Lists[i].mu16_Count;
  return total;
}

// A box byte counts 255ths of the tree's extent: in a tree from 0 to 100, byte 51 decodes to 20.
void TriangleCellTree::CellBox(uint32_t cell, mth::Vector3& boxMin, mth::Vector3& boxMax) const {
  const TriangleCell& c = mp_Cells[cell];
  for (int a = 0; a < 3; ++a) {
    const float origin = m_Min[a];
    const float step = (m_Max[a] - origin) * kCellTreeInverse255;
    boxMin[a] = origin + c.mu8_BoxMin[a] * step;
    boxMax[a] = origin + c.mu8_BoxMax[a] * step;
  }
}

bool TriangleCellTree::MakeRoot(const mth::Vector3& boxMin, const mth::Vector3& boxMax, uint32_t elementCount,
                                const GeomElement* elements) {
  Clear();
  m_Min = boxMin;
  m_Max = boxMax;
  if (!GrowCells(kCellGrowth)) return false;
  TriangleCell& root = mp_Cells[0];
  root = TriangleCell{};
  for (int a = 0; a < 3; ++a) root.mu8_BoxMax[a] = 255;
  mu16_CellCount = 1;
  uint32_t lists = 0;
  for (uint32_t e = 0; e < elementCount && e <= 0xFFFF; ++e)
    if (elements[e].mu32_TriangleCount && elements[e].mp_Triangles) ++lists;
  lists = std::min(lists, kCellTreeWordLimit);
  if (!lists) return true;
  root.mp_Lists = static_cast<TriangleList*>(std::calloc(lists, sizeof(TriangleList)));
  if (!root.mp_Lists) return false;
  // Set before the lists are filled: if a later allocation fails, Clear needs this count to free
  // the ones already made. Entries not reached are null from calloc, which free accepts.
  root.mu16_Word = static_cast<uint16_t>(lists << 2);
  uint32_t at = 0;
  for (uint32_t e = 0; e < elementCount && at < lists; ++e) {
    const GeomElement& element = elements[e];
    if (!element.mu32_TriangleCount || !element.mp_Triangles) continue;
    const uint32_t count = std::min(element.mu32_TriangleCount, kCellTreeMaxTriangles);
    TriangleList& list = root.mp_Lists[at++];
    list.mu16_Element = static_cast<uint16_t>(e);
    list.mp_Triangles = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * count));
    if (!list.mp_Triangles) return false;
    list.mu16_Count = static_cast<uint16_t>(count);
    for (uint32_t t = 0; t < count; ++t) list.mp_Triangles[t] = static_cast<uint16_t>(t);
  }
  return true;
}

void TriangleCellTree::Build(uint32_t pointCount, const mth::Vector3* points, uint32_t elementCount,
                             const GeomElement* elements) {
  Clear();
  if (pointCount < kMinPoints || !points || !elements) return;
  // Lists count triangles in 16 bits: an element beyond them gets no tree.
  for (uint32_t e = 0; e < elementCount; ++e)
    if (elements[e].mu32_TriangleCount > kCellTreeMaxTriangles) return;
  mth::Vector3 lo = points[0], hi = points[0];
  for (uint32_t i = 1; i < pointCount; ++i) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], points[i][a]);
      hi[a] = std::max(hi[a], points[i][a]);
    }
  }
  bool large = false;
  for (int a = 0; a < 3; ++a) large = large || hi[a] - lo[a] >= kMinExtent;
  if (!large) return;
  // A little room so that points on the box stay inside every cell test.
  for (int a = 0; a < 3; ++a) {
    const float margin = (hi[a] - lo[a]) * 0.00001f;
    lo[a] -= margin;
    hi[a] += margin;
  }
  if (!MakeRoot(lo, hi, elementCount, elements)) {
    Clear();
    return;
  }
  Refine(pointCount, points, elements);
}

// The cell count is read again on each turn, since Subdivide raises it. A cell that Subdivide
// declines remains a leaf and is not tried again, so the walk ends.
void TriangleCellTree::Refine(uint32_t pointCount, const mth::Vector3* points, const GeomElement* elements) {
  // Level by level: children are appended behind every cell made before
  // them, so walking the array in order refines each level before the
  // next. Whether a cell splits depends on its own triangles alone, so the
  // order changes only the cells' numbering, until the cell words run out:
  // then every part of the mesh has been refined to the same depth, where
  // refining one branch to the end first would leave the rest as a few
  // huge leaves.
  for (uint32_t cell = 0; cell < mu16_CellCount; ++cell)
    if (mp_Cells[cell].IsLeaf() && CountTriangles(cell) >= kSplitTriangles)
      Subdivide(cell, pointCount, points, elements);
}

uint32_t TriangleCellTree::Subdivide(uint32_t cell, uint32_t pointCount, const mth::Vector3* points,
                                     const GeomElement* elements) {
  if (cell >= mu16_CellCount || !mp_Cells[cell].IsLeaf()) return 0;
  mth::Vector3 lo, hi;
  CellBox(cell, lo, hi);
  float extent[3], tree[3];
  for (int a = 0; a < 3; ++a) {
    extent[a] = hi[a] - lo[a];
    tree[a] = m_Max[a] - m_Min[a];
  }
  const float floors[3] = {1.3f, 1.3f, 2.0f};
  bool candidate[3], split[3];
  bool any = false;
  for (int a = 0; a < 3; ++a) {
    // Beside the fixed floors, an axis must exceed about 2.1 of the tree's 255 box steps, so that
    // half of it still spans more than one step. In a tree 1000 long that is about 8.2.
    candidate[a] = extent[a] > std::max(floors[a], tree[a] * kCellTreeShare);
    // Long axes are cut alone first, which brings the cell nearer to a cube. If all three are
    // candidates, extents of 10, 4 and 4 split x only, into two children; 10, 8 and 8 have no axis
    // over 1.5 times another, so all three are split.
    split[a] = candidate[a] && (extent[a] > 1.5f * extent[(a + 1) % 3] || extent[a] > 1.5f * extent[(a + 2) % 3]);
    any = any || split[a];
  }
  if (!any)
    for (int a = 0; a < 3; ++a) split[a] = candidate[a];
  // Child bits: z first, then y, then x.
  int axes[3];
  uint32_t axisCount = 0;
  for (int a = 2; a >= 0; --a)
    if (split[a]) axes[axisCount++] = a;
  if (!axisCount) return 0;
  const uint32_t children = 1u << axisCount;
  const uint32_t first = mu16_CellCount;
  // Tested before anything is built: the last child's index has to fit the 14 bits above the code.
  if (first + children - 1 > kCellTreeWordLimit || !GrowCells(first + children)) return 0;

  auto* scratch = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * kCellTreeMaxTriangles));
  if (!scratch) return 0;
  // Taken only after GrowCells, which may move the array. Nothing in the loop below grows it
  // again.
  const TriangleCell& parent = mp_Cells[cell];
  bool ok = true;
  for (uint32_t i = 0; i < children && ok; ++i) {
    TriangleCell& child = mp_Cells[first + i];
    child = TriangleCell{};
    mth::Vector3 halfMin = lo, halfMax = hi;
    for (uint32_t k = 0; k < axisCount; ++k) {
      const int a = axes[k];
      const float middle = 0.5f * (lo[a] + hi[a]);
      // Bit k of the child number picks the upper half on axes[k]. With all three axes split,
      // child 5 (binary 101) is upper in z, lower in y and upper in x.
      if ((i >> k) & 1) halfMin[a] = middle;
      else halfMax[a] = middle;
    }
    mth::Vector3 used[2] = {halfMax, halfMin};  // empty until a triangle widens it
    uint32_t lists = 0;
    child.mp_Lists = parent.ListCount()
                         ? static_cast<TriangleList*>(std::calloc(parent.ListCount(), sizeof(TriangleList)))
                         : nullptr;
    ok = !parent.ListCount() || child.mp_Lists;
    for (uint32_t l = 0; l < parent.ListCount() && ok; ++l) {
      const TriangleList& source = parent.mp_Lists[l];
      const GeomElement& element = elements[source.mu16_Element];
      uint32_t count = 0;
      for (uint32_t t = 0; t < source.mu16_Count; ++t) {
        const mth::Vector3* corners[3];
        if (!CellTreeCorners(element, source.mp_Triangles[t], pointCount, points, corners)) continue;
        // A triangle that crosses the middle is kept on both sides, so the children together may
        // list more triangles than the parent did.
        if (!mth::TriangleIntersectsAABox(*corners[0], *corners[1], *corners[2], halfMin, halfMax)) continue;
        scratch[count++] = source.mp_Triangles[t];
        // The whole triangle widens the bounds, even where it leaves the half. With a half from 0
        // to 50 and a triangle from 40 to 70, used becomes 40 to 70 and is cut to 40 to 50 below.
        for (const mth::Vector3* p : corners) {
          for (int a = 0; a < 3; ++a) {
            used[0][a] = std::min(used[0][a], (*p)[a]);
            used[1][a] = std::max(used[1][a], (*p)[a]);
          }
        }
      }
      if (!count) continue;
      TriangleList& list = child.mp_Lists[lists];
      list.mu16_Element = source.mu16_Element;
      list.mp_Triangles = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * count));
      ok = list.mp_Triangles != nullptr;
      if (!ok) break;
      std::memcpy(list.mp_Triangles, scratch, sizeof(uint16_t) * count);
      list.mu16_Count = static_cast<uint16_t>(count);
      child.mu16_Word = static_cast<uint16_t>(++lists << 2);
    }
    if (!lists) {
      std::free(child.mp_Lists);
      child.mp_Lists = nullptr;
    }
    // The child's box: its triangles' bounds within the half, quantised
    // outwards and kept inside the parent's box.
    for (int a = 0; a < 3; ++a) {
      float boxLo = halfMin[a], boxHi = halfMax[a];
      if (lists) {
        boxLo = std::max(boxLo, used[0][a]);
        boxHi = std::min(boxHi, used[1][a]);
      }
      const float origin = m_Min[a];
      const float scale = tree[a] > 0.0f ? 255.0f / tree[a] : 0.0f;
      // Rounding down and up keeps the stored box from cutting into the triangles. In a tree from
      // 0 to 100, a box from 41 to 50 is 104.55 to 127.5 in steps and is stored as 104 to 128, if
      // the parent's box reaches that far.
      const float qLo = std::floor((boxLo - origin) * scale), qHi = std::ceil((boxHi - origin) * scale);
      const float pLo = parent.mu8_BoxMin[a], pHi = parent.mu8_BoxMax[a];
      child.mu8_BoxMin[a] = static_cast<uint8_t>(std::clamp(qLo, pLo, pHi));
      child.mu8_BoxMax[a] = static_cast<uint8_t>(std::clamp(qHi, pLo, pHi));
    }
  }
  std::free(scratch);
  if (!ok) {
    // Only the new cells are undone. The parent still has its lists and the cell count was not
    // raised, so the leaf remains as it was.
    for (uint32_t i = 0; i < children; ++i) FreeLists(mp_Cells[first + i]);
    return 0;
  }
  // The parent's lists go before its word is overwritten, since FreeLists reads their count from
  // it. First child 9 with three split axes gives the word 9 * 4 + 3 = 39.
  FreeLists(mp_Cells[cell]);
  mp_Cells[cell].mu16_Word = static_cast<uint16_t>((first << 2) | axisCount);
  mu16_CellCount = static_cast<uint16_t>(first + children);
  return children;
}

// ---------------------------------------------------------------- stored form

bool TriangleCellTree::Load(StreamReader& reader, uint32_t cellCount, uint32_t elementCount,
                            const GeomElement* elements) {
  // False means that the stream failed or the first buffers could not be had. Damaged cells or
  // lists are still read to their end, then give an empty tree and true, so the stream stands
  // behind them and the caller can go on.
  Clear();
  SettingsReader in(reader);
  mth::Vector3 lo, hi;
  for (int a = 0; a < 3; ++a) lo[a] = in.F32("m_Min");
  for (int a = 0; a < 3; ++a) hi[a] = in.F32("m_Max");
  constexpr uint32_t kCellBytes = 8;
  // A cell takes at least 8 bytes: two box corners of 3 bytes and the word. Testing that against
  // what remains keeps a wild count from driving the allocation, and 64 bits keep the product from
  // wrapping.
  if (!in.Ok() || uint64_t{cellCount} * kCellBytes > in.Remaining()) return false;
  if (!cellCount) return true;
  auto* cells = static_cast<TriangleCell*>(std::calloc(cellCount, sizeof(TriangleCell)));
  // Lists are gathered as {element, count, indices...} 16-bit runs first.
  auto* scratch = static_cast<uint16_t*>(std::malloc(kMaxListBytes));
  if (!cells || !scratch) {
    std::free(cells);
    std::free(scratch);
    return false;
  }
  uint32_t used = 0;       // 16-bit values in the scratch
  uint32_t totalLists = 0;
  uint32_t totalIndices = 0;
  bool refused = false;
  for (uint32_t c = 0; c < cellCount && in.Ok(); ++c) {
    TriangleCell& cell = cells[c];
    in.Bytes(cell.mu8_BoxMin, 3, "boxMin");
    in.Bytes(cell.mu8_BoxMax, 3, "boxMax");
    cell.mu16_Word = in.U16("cellWord");
    if (!in.Ok()) break;
    if (!cell.IsLeaf()) {
      // Children lie after their parent and inside the cells: no cycles.
      const uint32_t first = cell.FirstChild();
      if (first <= c || first + cell.ChildCount() > cellCount) refused = true;
      continue;
    }
    for (uint32_t l = 0; l < cell.ListCount() && in.Ok(); ++l) {
      const uint16_t element = in.U16("element");
      const uint16_t count = in.U16("count");
      if (!in.Ok() || uint64_t{count} * 2 > in.Remaining()) {
        in.Skip(0xFFFFFFFFu);  // marks the reader failed
        break;
      }
      // The scratch is bounded in bytes: those in use, 4 for this list's element and count, and 2
      // per index. A list that doesn't fit or names an element out of range is skipped, not
      // stored.
      if (element >= elementCount || uint64_t{used} * 2 + 4 + uint64_t{count} * 2 > kMaxListBytes) refused = true;
      if (refused) {
        in.Skip(uint32_t{count} * 2);
        continue;
      }
      scratch[used++] = element;
      scratch[used++] = count;
      uint16_t* indices = scratch + used;
      if (count) reader.ReadU16Array(indices, count, "triangles");
      for (uint32_t t = 0; t < count; ++t)
        if (indices[t] >= elements[element].mu32_TriangleCount) refused = true;
      used += count;
      ++totalLists;
      totalIndices += count;
    }
  }
  if (!in.Ok()) {
    std::free(cells);
    std::free(scratch);
    return false;
  }
  const size_t listBytes = sizeof(TriangleList) * totalLists;
  // One block holds all lists, then all indices. The extra byte keeps the size above zero, so null
  // means a failure even for a tree without lists.
  void* block = refused ? nullptr : std::malloc(listBytes + sizeof(uint16_t) * totalIndices + 1);
  if (!block) {
    if (refused) APP_Log("Triangle cell tree: damaged cells or lists; the tree is dropped");
    std::free(cells);
    std::free(scratch);
    return true;
  }
  auto* lists = static_cast<TriangleList*>(block);
  auto* indices = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) + listBytes);
  uint32_t at = 0;
  for (uint32_t c = 0; c < cellCount; ++c) {
    TriangleCell& cell = cells[c];
    if (!cell.IsLeaf() || !cell.ListCount()) continue;
    cell.mp_Lists = lists;
    for (uint32_t l = 0; l < cell.ListCount(); ++l, ++lists) {
      lists->mu16_Element = scratch[at++];
      lists->mu16_Count = scratch[at++];
      lists->mp_Triangles = indices;
      std::memcpy(indices, scratch + at, sizeof(uint16_t) * lists->mu16_Count);
      indices += lists->mu16_Count;
      at += lists->mu16_Count;
    }
  }
  std::free(scratch);
  m_Min = lo;
  m_Max = hi;
  mp_Cells = cells;
  mu16_CellCount = static_cast<uint16_t>(cellCount);
  mu16_CellCapacity = static_cast<uint16_t>(cellCount);
  mp_ListBlock = block;
  mb_ListsSeparate = false;
  return true;
}

// ---------------------------------------------------------------- adjacency

namespace {

// A record of the per-point linked lists, chained by index. 0 can end a list because the first
// records are the heads, one per point, and no link leads to a head.
struct AdjacencyCorner {
  uint32_t mu32_Next;  // 0: end of the point's list
  uint16_t mu16_Element;
  uint32_t mu32_Triangle;
};

}  // namespace

void Zev_geometric::FreeAdjacencyExtras() {
  if (!m_Adjacency) return;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    ElementAdjacency& table = m_Adjacency[e];
    for (uint32_t t = 0; t < table.mu32_TriangleCount; ++t) {
      std::free(table.mp_Triangles[t].userData);
      table.mp_Triangles[t].userData = nullptr;
    }
  }
}

void Zev_geometric::FreeAdjacency() {
  if (!m_Adjacency) return;
  FreeAdjacencyExtras();
  for (uint32_t e = 0; e < m_ElementCount; ++e) std::free(m_Adjacency[e].mp_Triangles);
  delete[] m_Adjacency;
  m_Adjacency = nullptr;
}

bool Zev_geometric::BuildAdjacency() {
  FreeAdjacency();
  if (!m_ElementCount || !m_Elements) return true;
  m_Adjacency = new (std::nothrow) ElementAdjacency[m_ElementCount];
  if (!m_Adjacency) return false;
  uint64_t corners = 0;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const GeomElement& element = m_Elements[e];
    ElementAdjacency& table = m_Adjacency[e];
    if (!element.mp_Triangles || !element.mu32_TriangleCount) continue;
    table.mp_Triangles =
        static_cast<TriangleNeighbours*>(std::malloc(sizeof(TriangleNeighbours) * element.mu32_TriangleCount));
    if (!table.mp_Triangles) {
      FreeAdjacency();
      return false;
    }
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      TriangleNeighbours& n = table.mp_Triangles[t];
      // All ones read as -1 in the signed neighbour numbers, which marks an edge without a
      // neighbour.
      std::memset(&n, 0xFF, sizeof n);
      n.userWord = 0;
      n.userData = nullptr;
    }
    // Set only once all userData pointers are null: FreeAdjacencyExtras walks up to this count and
    // would otherwise free garbage.
    table.mu32_TriangleCount = element.mu32_TriangleCount;
    corners += 3 * uint64_t{element.mu32_TriangleCount};
  }
  // Per point, the list of corners on it (heads first, then one record per
  // corner appended at the end of its point's list).
  const uint64_t records = uint64_t{m_PointCount} + corners;
  // The zeros from calloc make each list start empty. Four points and two triangles need 4 + 6 =
  // 10 records, and the first corner goes to record 4.
  auto* list = records ? static_cast<AdjacencyCorner*>(std::calloc(records, sizeof(AdjacencyCorner))) : nullptr;
  auto* tails = m_PointCount ? static_cast<uint32_t*>(std::calloc(m_PointCount, sizeof(uint32_t))) : nullptr;
  if (records && (!list || (m_PointCount && !tails))) {
    std::free(list);
    std::free(tails);
    FreeAdjacency();
    return false;
  }
  uint32_t next = m_PointCount;
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const GeomElement& element = m_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      for (uint32_t k = 0; k < 3; ++k) {
        const uint16_t point = element.mp_Triangles[t].mu16_Points[k];
        if (point >= m_PointCount) continue;
        AdjacencyCorner& record = list[next];
        record = {0, static_cast<uint16_t>(e), t};
        // A tail of 0 means the point has no corner yet, so the new one follows the head.
        // Appending keeps each list in order of element and triangle, which decides the neighbour
        // below when several triangles share an edge.
        const uint32_t tail = tails[point] ? tails[point] : point;
        list[tail].mu32_Next = next;
        tails[point] = next++;
      }
    }
  }
  for (uint32_t e = 0; e < m_ElementCount; ++e) {
    const GeomElement& element = m_Elements[e];
    if (!element.mp_Triangles) continue;
    for (uint32_t t = 0; t < element.mu32_TriangleCount; ++t) {
      const uint16_t* points = element.mp_Triangles[t].mu16_Points;
      for (uint32_t k = 0; k < 3; ++k) {
        // Edge k runs from point k to the next one. Triangles (0, 1, 2) and (2, 1, 3) share points
        // 1 and 2: edge 1 of the first finds the second on the list of point 1, and edge 0 of the
        // second finds the first on the list of point 2. The winding doesn't matter.
        const uint16_t from = points[k], to = points[(k + 1) % 3];
        if (from >= m_PointCount) continue;
        for (uint32_t r = list[from].mu32_Next; r; r = list[r].mu32_Next) {
          const AdjacencyCorner& corner = list[r];
          if (corner.mu16_Element == e && corner.mu32_Triangle == t) continue;
          const uint16_t* other = m_Elements[corner.mu16_Element].mp_Triangles[corner.mu32_Triangle].mu16_Points;
          if (other[0] != to && other[1] != to && other[2] != to) continue;
          // The last one on the list wins.
          TriangleNeighbours& n = m_Adjacency[e].mp_Triangles[t];
          n.neighbour[k] = static_cast<int32_t>(corner.mu32_Triangle);
          n.neighbourElement[k] = corner.mu16_Element;
        }
      }
    }
  }
  std::free(list);
  std::free(tails);
  return true;
}
