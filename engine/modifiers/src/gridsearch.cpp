/*
 * Searches for a way between two points over the cells of one or two grids and writes it as cell
 * centres, from the end back to the start. Grid_ShortWay sets the shared cell filter, then picks
 * one grid, a pair joined by link cells, or one grid's nodes over the other's cells; GridSearchOne
 * does the searching. It keeps its lists in program-wide buffers and its costs and parents in the
 * grid's own m_Nodes, so two searches must not overlap. Node states have to be 0 when a search
 * begins, which is why each search resets those it touched.
 */
#include "modifiers/gridsearch.h"

#include <cmath>
#include <cstdlib>

#include "modifiers/modifier_gri.h"
#include "world/gao.h"

namespace {

// The node is the flat index y * across + x, kept beside the coordinates so that the scan for the
// least cost can reach m_Nodes directly.
struct GridOpenEntry {
  uint32_t node;
  int16_t x, y;
};
struct GridClosedEntry {
  int16_t x, y;
};

// The program-wide search buffers.
GridOpenEntry g_GridOpen[gridsearch::kMaxOpen];
// Records which nodes were closed so that their states can be reset afterwards. When it is full
// the search fails.
GridClosedEntry g_GridClosed[gridsearch::kMaxClosed];

// The order matters: entries 0 to 3 are orthogonal and 4 to 7 diagonal, which the n >= 4 test and
// kGridBeside rely on. Diagonal 5, (1, -1), lies beside entries 0, (0, -1), and 1, (1, 0).
constexpr int32_t kGridNeighbours[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
// The two orthogonal cells beside each diagonal (indexes into the above).
constexpr int32_t kGridBeside[8][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {3, 0}, {0, 1}, {1, 2}, {2, 3}};

bool GridInWindow(const Modifier_GRI& g, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && uint32_t(x) < g.GetWindowCellsAcross() && uint32_t(y) < g.GetWindowCellsDown();
}

mth::Vector3 GridUnit2(float x, float y) {
  const float length = std::sqrt(x * x + y * y);
  return length > 0.0f ? mth::Vector3(x / length, y / length, 0.0f) : mth::Vector3();
}

// The search over the window and nodes of one grid, reading the cells of
// another (the same one but in the mixed case); steps 5 to 11.
int32_t GridSearchOne(Modifier_GRI& grid, const Modifier_GRI& cells, int32_t sx, int32_t sy,
                      const GridWayRequest& r) {
  const float s = grid.mf_CellSize;
  const float radius = r.mf_AgentRadius;
  // The object's sight, row 1 of its rotation without scale.
  mth::Vector3 sight;
  if (r.mp_Object != nullptr) {
    const mth::Vector3 row = r.mp_Object->GetAxisY();
    const float length = std::sqrt(row.Dot(row));
    if (length > 0.0f) sight = row * (1.0f / length);
  }
  // The end cell, pulled back to the maximum distance.
  mth::Vector3 end = r.m_End;
  const mth::Vector3 span = end - r.m_Start;
  const float distance = std::sqrt(span.Dot(span));
  // With a distance of 40 and a maximum of 10 the end moves to a quarter of the span. The second
  // test prevents a division by zero when the maximum is negative, which GridAcrossPair can cause
  // by its subtraction.
  if (distance > r.mf_MaxDistance && distance > 0.0f) end = r.m_Start + span * (r.mf_MaxDistance / distance);
  int32_t ex = 0, ey = 0;
  int32_t cx = 0, cy = 0;
  if (grid.WorldToCell(end, &cx, &cy))
    grid.CellToWindow(cx, cy, &ex, &ey);
  else {
    ex = cx;
    ey = cy;
  }
  // Start and end in one cell give a way of a single point, without asking whether that cell is
  // free.
  if (ex == sx && ey == sy) {
    if (r.mi32_MaxPoints < 1) return 0;
    r.mp_Out[0] = grid.CellCenter(sx, sy);
    return 1;
  }
  auto fits = [&](int32_t x, int32_t y) {
    return radius < s / 2.0f ? Grid_IsByteFree(cells, x, y) : Grid_IsPassable(cells, radius, x, y);
  };
  if (!fits(ex, ey)) {
    // A narrow agent takes the first free neighbour, orthogonal ones before diagonal ones. If none
    // is free, nx and ny hold the last one tried, and the check after this block refuses it.
    if (radius < s / 2.0f) {
      int32_t nx = ex, ny = ey;
      for (const auto& n : kGridNeighbours) {
        nx = ex + n[0];
        ny = ey + n[1];
        // A neighbour outside the window is unusable.
        if (GridInWindow(grid, nx, ny) && Grid_IsByteFree(cells, nx, ny)) break;
      }
      ex = nx;
      ey = ny;
    } else {
      // A wide agent looks along four sides at l cells from the blocked end, each 2k + 1 cells
      // long. With a cell size of 1 and a radius of 1.7, k is int(1.2) + 1 = 2 and l is 5.
      const int32_t k = int32_t((radius - s / 2.0f) / s) + 1;
      const int32_t l = 2 * k + 1;
      int64_t best = int64_t(sx - ex) * (sx - ex) + int64_t(sy - ey) * (sy - ey);
      bool taken = false;
      int32_t bx = ex, by = ey;
      const int32_t segments[4][4] = {{-l, 0, 0, 1}, {l, 0, 0, 1}, {0, l, 1, 0}, {0, -l, 1, 0}};
      for (int seg = 0; seg < 4; ++seg) {
        for (int32_t t = -k; t <= k; ++t) {
          const int32_t x = ex + segments[seg][0] + segments[seg][2] * t;
          const int32_t y = ey + segments[seg][1] + segments[seg][3] * t;
          if (!GridInWindow(grid, x, y) || !Grid_IsPassable(cells, radius, x, y)) continue;
          const int64_t d = int64_t(sx - x) * (sx - x) + int64_t(sy - y) * (sy - y);
          // The first side's first passable cell is taken whatever its distance. On a later side a
          // cell is taken if nothing was yet, or if its squared distance to the start is below
          // best.
          if (seg == 0) {
            bx = x;
            by = y;
            taken = true;
            if (d < best) best = d;
            break;
          }
          if (!taken || d < best) {
            bx = x;
            by = y;
            taken = true;
            break;
          }
        }
      }
      ex = bx;
      ey = by;
    }
    if (!GridInWindow(grid, ex, ey) || !fits(ex, ey)) return 0;
  }
  const mth::Vector3 d = GridUnit2(float(ex - sx), float(ey - sy));
  // Only a moved end can equal the start here, since the same-cell case has already returned; it
  // counts as no way.
  if (ex == sx && ey == sy) return 0;

  const uint32_t across = grid.GetWindowCellsAcross();
  auto nodeOf = [&](int32_t x, int32_t y) -> GridSearchNode& { return grid.m_Nodes[size_t(y) * across + size_t(x)]; };
  uint32_t open = 0, closed = 0;
  bool reached = false;
  {
    GridSearchNode& start = nodeOf(sx, sy);
    start.mu8_State = 2;
    start.mf_Cost = 0.0f;
    // The negative parent marks the root of the chain.
    start.mi16_ParentX = start.mi16_ParentY = -1;
    g_GridOpen[open++] = {uint32_t(sy) * across + uint32_t(sx), int16_t(sx), int16_t(sy)};
  }
  bool failed = false;
  while (!reached) {
    if (open == 0) {
      failed = true;
      break;
    }
    uint32_t least = 0;
    // The open list is unsorted, so the least cost is found by a full scan; on equal costs the
    // earlier entry wins.
    for (uint32_t i = 1; i < open; ++i)
      if (grid.m_Nodes[g_GridOpen[i].node].mf_Cost < grid.m_Nodes[g_GridOpen[least].node].mf_Cost) least = i;
    const GridOpenEntry current = g_GridOpen[least];
    GridSearchNode& node = grid.m_Nodes[current.node];
    node.mu8_State = 1;
    // The current entry is still in the open list at this point, so the reset loops below clear
    // its state even though it was never added to the closed list.
    if (closed >= gridsearch::kMaxClosed) {
      failed = true;
      break;
    }
    g_GridClosed[closed++] = {current.x, current.y};
    // The last entry fills the gap, which is why current was copied beforehand.
    g_GridOpen[least] = g_GridOpen[--open];
    // The end's neighbours are still expanded before the loop stops, and a full open list during
    // that pass fails the search. The chain can't change any more, because closed nodes are
    // skipped.
    if (current.x == ex && current.y == ey) reached = true;
    for (int n = 0; n < 8 && !failed; ++n) {
      const int32_t x = current.x + kGridNeighbours[n][0], y = current.y + kGridNeighbours[n][1];
      // The search radius is counted in cells and bounds a square around the start, not a circle.
      if (!GridInWindow(grid, x, y) || std::abs(x - sx) > r.mi32_SearchRadius || std::abs(y - sy) > r.mi32_SearchRadius)
        continue;
      // A diagonal step needs both cells beside it inside the window and free, so that the way
      // doesn't cut a blocked corner.
      if (n >= 4) {
        const int32_t* beside = kGridBeside[n];
        bool clear = true;
        for (int b = 0; b < 2; ++b) {
          const int32_t ox = current.x + kGridNeighbours[beside[b]][0], oy = current.y + kGridNeighbours[beside[b]][1];
          clear = clear && GridInWindow(grid, ox, oy) && Grid_IsByteFree(cells, ox, oy);
        }
        if (!clear) continue;
      }
      if (!Grid_IsByteFree(cells, x, y) || !Grid_IsPassable(cells, radius, x, y)) continue;
      GridSearchNode& next = nodeOf(x, y);
      if (next.mu8_State == 1) continue;
      float h = float(std::abs(ex - x) + std::abs(ey - y));
      // The penalty depends on the direction from the start to the cell, not on that of the step.
      // A cell straight towards the end adds 0 for the first term, one at a right angle 30 and one
      // directly behind 60; the sight term works alike with a weight of 20.
      if (r.mi32_NoTurnCost == 0 && !(x == sx && y == sy)) {
        const mth::Vector3 v = GridUnit2(float(x - sx), float(y - sy));
        h += std::fabs(1.0f - d.Dot(v)) * 30.0f + std::fabs(1.0f - sight.Dot(v)) * 20.0f;
      }
      // The estimate h is stored within the cost, so it adds up along the way. With turn costs
      // off, start (0, 0) and end (3, 0), cell (1, 0) costs 0 + 2 + 2 = 4 and (2, 0) then costs 4
      // + 2 + 1 = 7.
      const float cost = node.mf_Cost + Grid_StepCost(cells, x, y, cells, current.x, current.y) + h;
      if (next.mu8_State == 2) {
        if (cost < next.mf_Cost) {
          next.mf_Cost = cost;
          next.mi16_ParentX = current.x;
          next.mi16_ParentY = current.y;
        }
      } else {
        if (open >= gridsearch::kMaxOpen) {
          failed = true;
          break;
        }
        next.mu8_State = 2;
        next.mf_Cost = cost;
        next.mi16_ParentX = current.x;
        next.mi16_ParentY = current.y;
        g_GridOpen[open++] = {uint32_t(y) * across + uint32_t(x), int16_t(x), int16_t(y)};
      }
    }
    if (failed) break;
  }
  // Closed and open entries together cover the nodes touched, and this has to run before the
  // failure return. Only the states are cleared; the parents are still needed for the walks below.
  for (uint32_t i = 0; i < closed; ++i) nodeOf(g_GridClosed[i].x, g_GridClosed[i].y).mu8_State = 0;
  for (uint32_t i = 0; i < open; ++i) grid.m_Nodes[g_GridOpen[i].node].mu8_State = 0;
  if (!reached || failed) return 0;
  // The chain from the end back to the start, the start cell last.
  int32_t length = 0;
  for (int32_t x = ex, y = ey; x >= 0;) {
    ++length;
    const GridSearchNode& n = nodeOf(x, y);
    if (x == sx && y == sy) break;
    const int32_t px = n.mi16_ParentX, py = n.mi16_ParentY;
    x = px;
    y = py;
  }
  int32_t written = 0;
  int32_t left = length;
  for (int32_t x = ex, y = ey; left > 0; --left) {
    // When the chain is longer than the output, the cells nearest the end are dropped. With 7
    // cells and room for 5, the first two are skipped and the last point written is still the
    // start cell.
    if (left <= r.mi32_MaxPoints) r.mp_Out[written++] = grid.CellCenter(x, y);
    if (x == sx && y == sy) break;
    const GridSearchNode& n = nodeOf(x, y);
    const int32_t px = n.mi16_ParentX, py = n.mi16_ParentY;
    x = px;
    y = py;
  }
  return written;
}

// Gives window coordinates, by way of the grid's own cell coordinates; false when either
// conversion fails.
bool GridStartCell(const Modifier_GRI& grid, const mth::Vector3& position, int32_t* x, int32_t* y) {
  int32_t cx = 0, cy = 0;
  return grid.WorldToCell(position, &cx, &cy) && grid.CellToWindow(cx, cy, x, y);
}

}  // namespace

// A zero byte is free whatever the filter holds. Other values depend on the filter's current
// content, so the answer can change between calls.
bool Grid_IsByteFree(const Modifier_GRI& grid, int32_t x, int32_t y) {
  const uint8_t v = grid.CellAt(x, y);
  return v == 0 || !gridfilter::Blocks(v);
}

// Tests the cells that a disc of this radius may touch, measured from centre to centre less half a
// cell diagonal. With a cell size of 1 and a radius of 1.7 it scans 5 by 5 cells: (2, 1) is
// tested, as 2.236 - 0.707 is within 1.7, while the corner (2, 2) at 2.121 is skipped. Cells
// outside the window don't block.
bool Grid_IsPassable(const Modifier_GRI& grid, float radius, int32_t x, int32_t y) {
  const float s = grid.mf_CellSize;
  if (radius <= s / 2.0f) return Grid_IsByteFree(grid, x, y);
  const int32_t k = int32_t((radius - s / 2.0f) / s);
  for (int32_t dy = -(k + 1); dy <= k + 1; ++dy)
    for (int32_t dx = -(k + 1); dx <= k + 1; ++dx) {
      if (!GridInWindow(grid, x + dx, y + dy)) continue;
      if (std::sqrt(float(dx * dx + dy * dy)) * s - 0.70710677f * s > radius) continue;
      if (!Grid_IsByteFree(grid, x + dx, y + dy)) return false;
    }
  return true;
}

// Costs 3 when either cell blocks and 2 otherwise; a diagonal step costs the same as an orthogonal
// one.
float Grid_StepCost(const Modifier_GRI& nextGrid, int32_t nextX, int32_t nextY, const Modifier_GRI& grid, int32_t x,
                    int32_t y) {
  if (gridfilter::Blocks(grid.CellAt(x, y))) return 3.0f;
  return gridfilter::Blocks(nextGrid.CellAt(nextX, nextY)) ? 3.0f : 2.0f;
}

namespace {

// One grid alone from the request's start: 0 when the start is outside
// its window.
int32_t GridSearchAlone(Modifier_GRI& grid, const GridWayRequest& r) {
  int32_t x = 0, y = 0;
  return GridStartCell(grid, r.m_Start, &x, &y) ? GridSearchOne(grid, grid, x, y, r) : 0;
}

bool GridSameCell(const Modifier_GRI& grid, const mth::Vector3& a, const mth::Vector3& b) {
  int32_t ax = 0, ay = 0, bx = 0, by = 0;
  grid.IsInWindow(a, &ax, &ay);
  grid.IsInWindow(b, &bx, &by);
  return ax == bx && ay == by;
}

struct GridLink {
  int32_t x, y;
};

// Scans row by row and stops at ten links, the size of the caller's arrays. A cell counts when its
// kProtected bit is set and its low four bits equal the type.
uint32_t GridCollectLinks(const Modifier_GRI& grid, uint8_t type, GridLink* out) {
  uint32_t n = 0;
  for (uint32_t y = 0; y < grid.GetWindowCellsDown() && n < 10; ++y)
    for (uint32_t x = 0; x < grid.GetWindowCellsAcross() && n < 10; ++x) {
      const uint8_t v = grid.CellAt(int32_t(x), int32_t(y));
      if ((v & Modifier_GRI::kProtected) && (v & 0x0F) == type) out[n++] = {int32_t(x), int32_t(y)};
    }
  return n;
}

// The lower part (link of B to the end) from the first entry, then the
// upper part (start to the link of A) behind it; -1 when the pair does not
// serve.
int32_t GridAcrossPair(Modifier_GRI& a, Modifier_GRI& b, const mth::Vector3& linkA, const mth::Vector3& linkB,
                       const GridWayRequest& r) {
  GridWayRequest lower = r;
  lower.m_Start = linkB;
  const int32_t low = GridSearchAlone(b, lower);
  // No points is acceptable only when the link and the end share a cell, so that nothing had to be
  // walked.
  if (low == 0 && !GridSameCell(b, linkB, r.m_End)) return -1;
  GridWayRequest upper = r;
  upper.m_End = linkA;
  // The upper part follows the lower one because ways run from end to start. Each point already
  // written takes one from the distance, the radius and the room left: after 4 points, a limit of
  // 20 becomes 16.
  upper.mp_Out = r.mp_Out + low;
  upper.mf_MaxDistance -= float(low);
  upper.mi32_SearchRadius -= low;
  upper.mi32_MaxPoints -= low;
  const int32_t high = upper.mi32_MaxPoints > 0 ? GridSearchAlone(a, upper) : 0;
  if (high == 0 && !GridSameCell(a, r.m_Start, linkA)) return -1;
  return low + high;
}

}  // namespace

int32_t Grid_ShortWayAcross(Modifier_GRI& a, Modifier_GRI& b, const GridWayRequest& r) {
  // Grids at equal height count as b being the lower one. This decides which link type is sought
  // in which grid: 4 in the higher and 2 in the lower.
  const bool lower = b.mst_Pos.z <= a.mst_Pos.z;
  GridLink linksA[10], linksB[10];
  const uint32_t na = GridCollectLinks(a, lower ? 4 : 2, linksA);
  const uint32_t nb = GridCollectLinks(b, lower ? 2 : 4, linksB);
  mth::Vector3 pairs[10][2];
  uint32_t pairCount = 0;
  for (uint32_t i = 0; i < na && pairCount < 10; ++i)
    for (uint32_t j = 0; j < nb && pairCount < 10; ++j) {
      const mth::Vector3 ca = a.CellCenter(linksA[i].x, linksA[i].y), cb = b.CellCenter(linksB[j].x, linksB[j].y);
      const float dx = ca.x - cb.x, dy = ca.y - cb.y;
      // Links pair up when they are less than 3 units apart horizontally; height is ignored.
      if (dx * dx + dy * dy < 9.0f) {
        pairs[pairCount][0] = ca;
        pairs[pairCount][1] = cb;
        ++pairCount;
      }
    }
  int32_t best = -1, bestTotal = 0, lastServing = -1;
  for (uint32_t p = 0; p < pairCount; ++p) {
    // Each trial writes into the same r.mp_Out, so only the point counts carry over from one pair
    // to the next.
    const int32_t total = GridAcrossPair(a, b, pairs[p][0], pairs[p][1], r);
    if (total < 0) continue;
    lastServing = int32_t(p);
    // Fewer points win, and on a tie the later pair does.
    if (best < 0 || total <= bestTotal) {
      best = int32_t(p);
      bestTotal = total;
    }
  }
  if (best < 0) return -1;
  if (best != lastServing) GridAcrossPair(a, b, pairs[best][0], pairs[best][1], r);
  return bestTotal;
}

int32_t Grid_ShortWay(Modifier_GRI* startGrid, Modifier_GRI* endGrid, const GridWayRequest& r) {
  if (startGrid == nullptr || endGrid == nullptr || r.mp_Out == nullptr) return 0;
  int32_t sx = 0, sy = 0;
  if (!GridStartCell(*startGrid, r.m_Start, &sx, &sy)) return 0;
  gridfilter::EnsureDefaults();
  // This must come before the searches, which ask the filter about each cell. Only flags of
  // exactly 0 or 4 change it; a value such as 5 leaves it as it was, yet still takes the linked
  // way below, which tests just the bit.
  if (r.mi32_Flags == 0) gridfilter::Add(4);
  if (r.mi32_Flags == 4) gridfilter::Remove(4);
  if (startGrid == endGrid) return GridSearchOne(*startGrid, *startGrid, sx, sy, r);
  if (r.mi32_Flags & 4) {
    const int32_t across = Grid_ShortWayAcross(*startGrid, *endGrid, r);
    if (across != -1) return across;
    // The grids one by one: the longer way stands, the start grid's
    // searched again last when it is kept, to rebuild the output.
    const int32_t first = GridSearchOne(*startGrid, *startGrid, sx, sy, r);
    const int32_t second = GridSearchAlone(*endGrid, r);
    // On a tie the start grid's way is kept.
    if (second > first) return second;
    return GridSearchOne(*startGrid, *startGrid, sx, sy, r);
  }
  // At nearly equal heights one grid can serve alone: the start grid if it holds the end,
  // otherwise the end grid if the start lies in its window.
  if (std::fabs(startGrid->mst_Pos.z - endGrid->mst_Pos.z) <= 0.5f) {
    int32_t x = 0, y = 0;
    if (startGrid->WorldToCell(r.m_End, &x, &y)) return GridSearchOne(*startGrid, *startGrid, sx, sy, r);
    int32_t ex = 0, ey = 0;
    if (GridStartCell(*endGrid, r.m_Start, &ex, &ey)) return GridSearchOne(*endGrid, *endGrid, ex, ey, r);
  }
  // The mixed case: window, nodes and output positions come from the start grid, while the cell
  // bytes are read from the end grid at the same window coordinates.
  return GridSearchOne(*startGrid, *endGrid, sx, sy, r);
}

// Walks from the last point to the first and returns the index just behind the first one found
// without clear surroundings, or 0 when all are clear. If point 3 of 6 touches a blocked cell, the
// result is 4, and points 4 and 5 are clear. The points aren't changed, and a point's own cell
// isn't tested.
int32_t Grid_SmoothWay(const Modifier_GRI& grid, const mth::Vector3* points, int32_t count) {
  static constexpr int32_t kAround[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  for (int32_t i = count - 1; i >= 0; --i) {
    int32_t cx = 0, cy = 0, x = 0, y = 0;
    if (!grid.WorldToCell(points[i], &cx, &cy)) return i + 1;
    grid.CellToWindow(cx, cy, &x, &y);
    for (const auto& a : kAround) {
      const int32_t nx = x + a[0], ny = y + a[1];
      // Unlike in Grid_IsPassable, a neighbour outside the window counts as an obstacle here.
      if (!GridInWindow(grid, nx, ny)) return i + 1;
      const uint8_t v = grid.CellAt(nx, ny);
      if (v != 0 && gridfilter::Blocks(v)) return i + 1;
    }
  }
  return 0;
}
