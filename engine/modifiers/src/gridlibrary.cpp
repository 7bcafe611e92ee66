/*
 * Gives scripts their operations on grid cells: marking them, sampling their values, stepping
 * towards a target and pushing a disc out of blocked cells. The first half works directly on a
 * grid; the second half wraps it for the script machine. A wrapper resets the current instance,
 * pops its arguments in a fixed order, calls the function and pushes any result. The table pairs
 * numbers and names with native functions and wrappers, and registration walks it. Cell bytes and
 * the capacity filters are the state shared between calls.
 */
#include "modifiers/gridlibrary.h"

#include <cmath>
#include <cstdlib>

#include "mdfscript.h"
#include "modifiers/gridsearch.h"
#include "modifiers/modifier_gri.h"
#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace gridlib {
namespace {

// The cosine of 45 degrees. ValidatePosition uses it to split directions into four sides, and as
// the distance from a cell's centre to its corner for a cell size of 1.
constexpr float kHalfRoot2 = 0.70710677f;

mth::Vector3 GridCellCentreOf(const Modifier_GRI& grid, const mth::Vector3& position) {
  int32_t x = 0, y = 0;
  grid.IsInWindow(position, &x, &y);
  return grid.CellCenter(x, y);
}

}  // namespace

// Points outside the window and protected cells are left alone without any report. Only the low
// seven bits are stored, so 200 becomes 72.
void TagPoint(Modifier_GRI& grid, const mth::Vector3& point, uint32_t value) {
  int32_t x = 0, y = 0;
  if (!grid.IsInWindow(point, &x, &y)) return;
  uint8_t* cell = grid.CellRef(x, y);
  if (cell == nullptr || (*cell & Modifier_GRI::kProtected)) return;
  gridfilter::EnsureDefaults();
  *cell = uint8_t(value & 0x7F);
}

// Shape 0 marks a block of two by two cells, shape 2 one of three by three, and other shapes the
// single cell. The result is 1 even if TagPoint refused cells.
int32_t Tag(Modifier_GRI& grid, const mth::Vector3& position, int32_t shape, uint32_t value) {
  const float s = grid.mf_CellSize;
  const mth::Vector3 c = GridCellCentreOf(grid, position);
  if (shape == 0) {
    // The block grows towards the quarter of the cell that holds the position. With size 1, centre
    // (2.5, 2.5) and position (2.7, 2.1), sx is 1 and sy is -1, so the cells to the right and
    // below are added.
    const float sx = position.x - (c.x - s / 2.0f) > s / 2.0f ? s : -s;
    const float sy = position.y - (c.y - s / 2.0f) > s / 2.0f ? s : -s;
    for (const mth::Vector3& d : {mth::Vector3(0, 0, 0), mth::Vector3(sx, 0, 0), mth::Vector3(0, sy, 0), mth::Vector3(sx, sy, 0)})
      TagPoint(grid, c + d, value);
  } else if (shape == 2) {
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) TagPoint(grid, c + mth::Vector3(float(dx) * s, float(dy) * s, 0), value);
  } else {
    TagPoint(grid, c, value);
  }
  return 1;
}

int32_t TagAxis(Modifier_GRI& grid, const mth::Vector3& position, int32_t single, uint32_t value,
                const mth::Vector3& direction) {
  const float s = grid.mf_CellSize;
  const mth::Vector3 c = GridCellCentreOf(grid, position);
  TagPoint(grid, c, value);
  if (single != 0) return 1;
  // The direction only picks the axis; the side comes from where the position lies in its cell.
  // Equal components choose x, and a zero direction falls through to y.
  if (std::fabs(direction.x) >= std::fabs(direction.y) && direction.x != 0.0f)
    TagPoint(grid, c + mth::Vector3(position.x > c.x ? s : -s, 0, 0), value);
  else
    TagPoint(grid, c + mth::Vector3(0, position.y > c.y ? s : -s, 0), value);
  return 1;
}

// Marks the cells a disc reaches and writes their centres to out, which must have room for four.
// The number written, one to four, is not returned, and later entries stay untouched.
int32_t TagDisc(Modifier_GRI& grid, const mth::Vector3& position, mth::Vector3 out[4], float radius, uint32_t value) {
  const float s = grid.mf_CellSize;
  const mth::Vector3 c = GridCellCentreOf(grid, position);
  // How far the disc may sit from the centre before it crosses an edge. With size 1 and radius 0.3
  // this is 0.2, so an offset of 0.25 in x adds the neighbour in x. A radius above half a cell
  // makes it negative, and all four cells are taken.
  const float m = s / 2.0f - radius;
  const bool inX = std::fabs(position.x - c.x) > m, inY = std::fabs(position.y - c.y) > m;
  const float sx = position.x > c.x ? s : -s, sy = position.y > c.y ? s : -s;
  int32_t n = 0;
  out[n++] = {c.x, c.y, 0.0f};
  if (inX) out[n++] = {c.x + sx, c.y, 0.0f};
  if (inY) out[n++] = {c.x, c.y + sy, 0.0f};
  if (inX && inY) out[n++] = {c.x + sx, c.y + sy, 0.0f};
  for (int32_t i = 0; i < n; ++i) TagPoint(grid, {out[i].x, out[i].y, grid.mst_Pos.z}, value);
  return 1;
}

// The corners may come in any order, and both end cells are included. Cells are counted from the
// grid's origin, and TagPoint drops those outside the window.
int32_t TagBox(Modifier_GRI& grid, const mth::Vector3& a, const mth::Vector3& b, uint32_t value) {
  int32_t ax = 0, ay = 0, bx = 0, by = 0;
  grid.WorldToCell(a, &ax, &ay);
  grid.WorldToCell(b, &bx, &by);
  const int32_t x0 = std::min(ax, bx), x1 = std::max(ax, bx), y0 = std::min(ay, by), y1 = std::max(ay, by);
  // The sides are widened before multiplying, since 70000 by 70000 would not fit in 32 bits. A box
  // that is too large is refused whole, before any cell is written.
  if (uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1) > kMaxBoxCells) return 0;
  const float s = grid.mf_CellSize;
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x)
      TagPoint(grid, {grid.mst_Pos.x + (float(x) + 0.5f) * s, grid.mst_Pos.y + (float(y) + 0.5f) * s, 0.0f}, value);
  return 1;
}

// Snaps to the centre of the cell without asking whether it lies in the window. With origin 10 and
// cell size 2, cell 3 gives 10 + 3.5 * 2 = 17.
mth::Vector3 PosGet(const Modifier_GRI& grid, const mth::Vector3& position) {
  int32_t x = 0, y = 0;
  grid.WorldToCell(position, &x, &y);
  return {grid.mst_Pos.x + (float(x) + 0.5f) * grid.mf_CellSize, grid.mst_Pos.y + (float(y) + 0.5f) * grid.mf_CellSize,
          grid.mst_Pos.z};
}

// Writes the low six bits of the cells around position plus offset, row by row, and returns how
// many were written. If the point lies outside the given grid, the best grid for it takes over,
// and its cell size then sets the area.
int32_t GetCapaGroup(Modifier_GRI& grid, float radius, const mth::Vector3& position, const mth::Vector3& offset,
                     int32_t* out, int32_t count) {
  if (count < 1 || out == nullptr) return 0;
  gridfilter::EnsureDefaults();
  const mth::Vector3 point = position + offset;
  Modifier_GRI* g = &grid;
  int32_t x = 0, y = 0;
  if (!g->IsInWindow(point, &x, &y)) {
    g = Grid_FindBest(point);
    if (g == nullptr || !g->IsInWindow(point, &x, &y)) return 0;
  }
  const float s = g->mf_CellSize;
  // A radius of up to half a cell reads just the one cell.
  if (radius <= s / 2.0f) {
    out[0] = g->CellAt(x, y) & 0x3F;
    return 1;
  }
  // Rings of cells around the middle one. With size 1, a radius of 1.2 gives 1 ring and up to 9
  // values, and 1.6 gives 2 rings and up to 25.
  const int32_t k = int32_t((radius - s / 2.0f) / s) + 1;
  int32_t written = 0;
  for (int32_t cy = y - k; cy <= y + k; ++cy)
    for (int32_t cx = x - k; cx <= x + k; ++cx) {
      // Tested before each write, so a short array cuts the square off instead of being overrun.
      if (written >= count) return written;
      if (cx >= 0 && cy >= 0 && uint32_t(cx) < g->GetWindowCellsAcross() && uint32_t(cy) < g->GetWindowCellsDown()) {
        out[written++] = g->CellAt(cx, cy) & 0x3F;
      } else {
        // Cells beyond the window are looked up by world position in whichever grid fits best
        // there. With no grid the value is 32, the bit that Surround and ComputeDest treat as
        // blocked.
        mth::Vector3 centre = g->CellCenter(cx, cy);
        centre.z = position.z;
        const Modifier_GRI* other = Grid_FindBest(centre);
        out[written++] = other != nullptr ? other->GetCapacity(centre) : 32;
      }
    }
  return written;
}

// Tells whether marked cells close both sides of p, seen along the stronger axis of d; equal
// components count as x. It is enough that both side cells are marked. Otherwise each side needs
// its side cell or the one diagonally ahead of it. For d = (0, 1) these are (-1, 0) or (-1, 1) on
// one side and (1, 0) or (1, 1) on the other.
bool Surround(const Modifier_GRI& grid, const mth::Vector3& p, const mth::Vector3& d) {
  const float s = grid.mf_CellSize;
  auto marked = [&](int32_t dx, int32_t dy) {
    return (grid.GetCapacity(p + mth::Vector3(float(dx) * s, float(dy) * s, 0)) & 0x20) != 0;
  };
  const bool alongY = std::fabs(d.y) > std::fabs(d.x);
  const int32_t side[2][2] = {{alongY ? -1 : 0, alongY ? 0 : 1}, {alongY ? 1 : 0, alongY ? 0 : -1}};
  if (marked(side[0][0], side[0][1]) && marked(side[1][0], side[1][1])) return true;
  const float along = alongY ? d.y : d.x;
  const int32_t ahead = along > 0.0f ? 1 : (along < 0.0f ? -1 : 0);
  // The stronger component is zero only when both are, and then there is no cell ahead to test.
  if (ahead == 0) return false;
  bool closed[2];
  for (int i = 0; i < 2; ++i) {
    const int32_t ax = side[i][0] + (alongY ? 0 : ahead), ay = side[i][1] + (alongY ? ahead : 0);
    closed[i] = marked(side[i][0], side[i][1]) || marked(ax, ay);
  }
  return closed[0] && closed[1];
}

// Pushes a disc out of the blocked cells around it: each blocked cell gives a push away from its
// centre, and the pushes are combined into tx and ty. The zero vector means that no passable place
// was found.
mth::Vector3 ValidatePosition(const Modifier_GRI& grid, float radius, const mth::Vector3& position) {
  gridfilter::EnsureDefaults();
  const float s = grid.mf_CellSize, r = radius;
  int32_t x = 0, y = 0;
  grid.IsInWindow(position, &x, &y);
  const mth::Vector3 cc = grid.CellCenter(x, y);
  const float ox = position.x - cc.x, oy = position.y - cc.y;
  // The range of cells the disc touches. With size 1, radius 0.4 and an offset of 0.2 to the
  // right, the left term is 0.7 and adds nothing, while the right term is 1.1 and adds one cell.
  const int32_t x0 = x - int32_t((r - ox + s / 2.0f) / s), x1 = x + int32_t((ox + r + s / 2.0f) / s);
  const int32_t y0 = y - int32_t((r - oy + s / 2.0f) / s), y1 = y + int32_t((oy + r + s / 2.0f) / s);
  float tx = 0.0f, ty = 0.0f;
  for (int32_t cy = y0; cy <= y1; ++cy)
    for (int32_t cx = x0; cx <= x1; ++cx) {
      if (cx < 0 || cy < 0 || uint32_t(cx) >= grid.GetWindowCellsAcross() || uint32_t(cy) >= grid.GetWindowCellsDown())
        continue;
      const uint8_t v = grid.CellAt(cx, cy);
      // A value of 0 counts as free whatever the filters say.
      if (v == 0 || !gridfilter::Blocks(v)) continue;
      const mth::Vector3 c = grid.CellCenter(cx, cy);
      const float vx = position.x - c.x, vy = position.y - c.y;
      const float length = std::sqrt(vx * vx + vy * vy);
      // Exactly on the centre there is no direction to push in, and the division below would be by
      // zero.
      if (length == 0.0f) continue;
      const float nx = vx / length, ny = vy / length;
      float ax = 0, ay = 0;
      if (ny >= kHalfRoot2)
        ay = 1;
      else if (ny < -kHalfRoot2)
        ay = -1;
      else
        ax = nx > 0.0f ? 1.0f : -1.0f;
      // The cosine between the push and the side of the cell it leaves through; the lower limit
      // keeps rounding from stretching the reach.
      const float k = std::max(ax * nx + ay * ny, kHalfRoot2);
      // The distance from the cell's centre at which the disc just clears it. With size 1 and
      // radius 0.25, straight out it is 0.75; on the diagonal, 1.06 is cut to the corner distance
      // plus the radius, 0.957.
      const float reach = std::min((s / 2.0f + r) / k, kHalfRoot2 * s + r);
      // At length 0.6 and reach 0.75 the push is 0.15; a disc already beyond the reach gets 0.
      const float push = reach - std::min(length, reach);
      const float qx = push * nx, qy = push * ny;
      if (tx == 0.0f && ty == 0.0f) {
        tx = qx;
        ty = qy;
      } else if (qx * tx + qy * ty < 0.0f) {
        // Two pushes that oppose each other cannot simply be added. Each becomes a circle whose
        // edge passes through the place its push leads to, and a point on both edges is sought.
        // Both lengths are above zero here, as their dot product is negative.
        const float tl = std::sqrt(tx * tx + ty * ty), ql = std::sqrt(qx * qx + qy * qy);
        const float r1 = tl + r, r2 = ql + r;
        const float c1x = position.x - r * tx / tl, c1y = position.y - r * ty / tl;
        const float c2x = position.x - r * qx / ql, c2y = position.y - r * qy / ql;
        const float dx = c2x - c1x, dy = c2y - c1y, d = std::sqrt(dx * dx + dy * dy);
        if (d >= r1 + r2) return {};
        // One circle lies inside the other, so the edges never meet and the larger push is kept.
        if (d < std::fabs(r1 - r2)) {
          if (r1 < r2) {
            tx = qx;
            ty = qy;
          }
        } else if (d > 0.0f) {
          // The two intersections of the circles; the one nearer the position.
          const float along = (r1 * r1 - r2 * r2 + d * d) / (2.0f * d);
          // Half the chord between the crossings. Radii of 5 and a distance of 6 give along = 3
          // and h = 4. The clamp keeps rounding from putting a negative number under the root.
          const float h = std::sqrt(std::max(r1 * r1 - along * along, 0.0f));
          const float mx = c1x + along * dx / d, my = c1y + along * dy / d;
          const float p1x = mx + h * dy / d, p1y = my - h * dx / d;
          const float p2x = mx - h * dy / d, p2y = my + h * dx / d;
          const float d1 = (p1x - position.x) * (p1x - position.x) + (p1y - position.y) * (p1y - position.y);
          const float d2 = (p2x - position.x) * (p2x - position.x) + (p2y - position.y) * (p2y - position.y);
          tx = (d1 <= d2 ? p1x : p2x) - position.x;
          ty = (d1 <= d2 ? p1y : p2y) - position.y;
        }
      } else if (qx != 0.0f || qy != 0.0f) {
        // Pushes with the same sign keep the larger one, so two cells of one wall do not push
        // twice: 0.1 and 0.15 give 0.15. Mixed signs are added, so 0.1 and -0.04 give 0.06.
        auto merge = [](float t, float q) { return t > 0 && q > 0 ? std::max(t, q) : (t <= 0 && q <= 0 ? std::min(t, q) : t + q); };
        tx = merge(tx, qx);
        ty = merge(ty, qy);
      }
    }
  const mth::Vector3 result{position.x + tx, position.y + ty, position.z};
  // The combined push may have moved the disc against another blocked cell, so the final place is
  // tested again.
  int32_t rx = 0, ry = 0;
  grid.IsInWindow(result, &rx, &ry);
  return Grid_IsPassable(grid, r, rx, ry) ? result : mth::Vector3();
}

// Recentres every grid in every loaded world, not just the one under the position. The search for
// modifiers resumes from the last index found, starting at -1.
void CenterSet(const mth::Vector3& position) {
  WorldLoadingState* worlds = WorldLoadingState::Get();
  if (worlds == nullptr) return;
  for (uint32_t w = 0; w < worlds->GetLoadedWorldCount(); ++w)
    if (const World* world = worlds->GetLoadedWorld(w))
      for (int32_t i = world->FindModifierIndex(Modifier_GRI::kKind, -1); i >= 0;
           i = world->FindModifierIndex(Modifier_GRI::kKind, i))
        if (Modifier_GRI* g = Modifier::As<Modifier_GRI>(world->GetModifierAt(uint32_t(i)))) {
          // The cell is worked out separately for each grid, because the indices depend on that
          // grid.
          int32_t x = 0, y = 0;
          g->WorldToCell(position, &x, &y);
          g->Recentre(x, y);
        }
}

void CapaSet(const mth::Vector3& position, int32_t value) {
  if (Modifier_GRI* g = Grid_FindBest(position)) g->SetCapacity(position, uint32_t(value));
}

void CapaAdd(const mth::Vector3& position, int32_t value) {
  if (Modifier_GRI* g = Grid_FindBest(position)) g->SetCapacityMasked(position, uint32_t(value));
}

// Without a grid the answer is 0, the same as for a cell holding 0, whereas GetCapaGroup reports
// 32 there.
int32_t CapaGet(const mth::Vector3& position) {
  const Modifier_GRI* g = Grid_FindBest(position);
  return g != nullptr ? g->GetCapacity(position) : 0;
}

int32_t IsIn(Modifier* grid, const mth::Vector3& position) {
  const Modifier_GRI* g = Modifier::As<Modifier_GRI>(grid);
  return g != nullptr && g->IsInWindow(position) ? 1 : 0;
}

// Goes from the object towards the target by at most distance, then snaps to the cell centre in x
// and y. From (0, 0, 0) to (10, 0, 0) with distance 3, the point is (3, 0, 0) before snapping. The
// grid is the best one for the target, so a step ending outside its window fails. Failures give
// the zero vector.
mth::Vector3 ComputeDest(Gao* object, float distance, const mth::Vector3& target) {
  Modifier_GRI* grid = Grid_FindBest(target);
  if (grid == nullptr || object == nullptr) return {};
  const mth::Vector3 from = object->GetGlobalPos();
  const mth::Vector3 v = target - from;
  const float length = std::sqrt(v.Dot(v));
  if (length == 0.0f) return {};
  float d = std::min(distance, length);
  // A distance of 0 still makes a step of length 1.
  if (d == 0.0f) d = 1.0f;
  mth::Vector3 point = from + v * (d / length);
  int32_t x = 0, y = 0;
  if (!grid->IsInWindow(point, &x, &y)) return {};
  if (!(grid->CellAt(x, y) & 0x20)) {
    const mth::Vector3 c = grid->CellCenter(x, y);
    return {c.x, c.y, point.z};
  }
  // A ring round the blocked cell, starting at its left. The first free neighbour wins, not the
  // nearest to the point.
  static constexpr int32_t kPlace[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  for (const auto& n : kPlace) {
    const int32_t nx = x + n[0], ny = y + n[1];
    // Neighbours outside the window are unusable.
    if (nx < 0 || ny < 0 || uint32_t(nx) >= grid->GetWindowCellsAcross() || uint32_t(ny) >= grid->GetWindowCellsDown())
      continue;
    if (!(grid->CellAt(nx, ny) & 0x20)) {
      const mth::Vector3 c = grid->CellCenter(nx, ny);
      return {c.x, c.y, point.z};
    }
  }
  return {};
}

}  // namespace gridlib

namespace gridlib {
namespace {

using scriptlib::PopArg;
using scriptlib::PushResult;

// The grid argument of the functions that name one: popped first.
Modifier_GRI* PopGrid() { return Modifier::As<Modifier_GRI>(SCR_PopModifier()); }

// An array variable passed by reference, checked for bytes.
void* PopArray(uint64_t bytes, bool* ok) {
  // A size of 0 skips the memory range check, but a null pointer is still refused.
  void* p = AIStack::Pop(4);
  *ok = p != nullptr && (bytes == 0 || AIIsScriptMemory(p, bytes));
  return p;
}

template <class T>
AIResult GridPush(AICell* instruction, const T& value) {
  return scriptlib::Next(instruction, PushResult(value));
}

// Arguments come off the stack last one first, so the order of the pops is part of the script
// interface and must not change.
AIResult GridShortWayRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Gao* object = SCR_TakeCurrentObject();
  GridWayRequest r;
  // Popped only to reach the arguments beneath it.
  int32_t ignored = 0;
  if (!PopArg(&r.mi32_Flags) || !PopArg(&r.mf_AgentRadius) || !PopArg(&r.mi32_MaxPoints) ||
      !PopArg(&r.mi32_SearchRadius) || !PopArg(&r.mf_MaxDistance) || !PopArg(&ignored) ||
      !PopArg(&r.mi32_NoTurnCost) || !PopArg(&r.m_End) || !PopArg(&r.m_Start))
    return kAIExitAbort;
  bool ok = false;
  // A point takes 12 bytes, three floats. The product is taken in 64 bits so that a large count
  // cannot wrap to a small size and pass the check.
  void* out = PopArray(r.mi32_MaxPoints > 0 ? uint64_t(r.mi32_MaxPoints) * 12 : 0, &ok);
  if (!ok) return kAIExitAbort;
  r.mp_Object = object;
  r.mp_Out = static_cast<mth::Vector3*>(out);
  // Stays 0 when either end has no grid or no points are asked for; the script still gets a
  // result.
  int32_t written = 0;
  Modifier_GRI* from = Grid_FindBest(r.m_Start);
  Modifier_GRI* to = Grid_FindBest(r.m_End);
  if (from != nullptr && to != nullptr && r.mi32_MaxPoints > 0) written = Grid_ShortWay(from, to, r);
  return GridPush(instruction, written);
}

AIResult GridSmoothWayRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  int32_t ignored = 0, count = 0;
  if (!PopArg(&ignored) || !PopArg(&count)) return kAIExitAbort;
  bool ok = false;
  const auto* points = static_cast<const mth::Vector3*>(PopArray(count > 0 ? uint64_t(count) * 12 : 0, &ok));
  if (!ok) return kAIExitAbort;
  int32_t result = 0;
  if (count > 0) {
    Modifier_GRI* first = Grid_FindBest(points[0]);
    // Both ends of the way must lie on a grid, though only the first grid is handed on.
    if (first != nullptr && Grid_FindBest(points[count - 1]) != nullptr) result = Grid_SmoothWay(*first, points, count);
  }
  return GridPush(instruction, result);
}

AIResult GridComputeDestRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Gao* object = SCR_TakeCurrentObject();
  mth::Vector3 target;
  float distance = 0;
  if (!PopArg(&target) || !PopArg(&distance)) return kAIExitAbort;
  return GridPush(instruction, ComputeDest(object, distance, target));
}

AIResult GridGetBestRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  mth::Vector3 p;
  if (!PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, script::ToWord(Grid_FindBest(p)));
}

AIResult GridCenterSetRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  mth::Vector3 p;
  if (!PopArg(&p)) return kAIExitAbort;
  CenterSet(p);
  return AINext(instruction, 1);
}

// One body serves both capacity writers, which take the same arguments; the flag picks the
// function.
template <bool Masked>
AIResult GridCapaWriteRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  int32_t value = 0;
  mth::Vector3 p;
  if (!PopArg(&value) || !PopArg(&p)) return kAIExitAbort;
  if (Masked)
    CapaAdd(p, value);
  else
    CapaSet(p, value);
  return AINext(instruction, 1);
}

AIResult GridCapaGetRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  mth::Vector3 p;
  if (!PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, CapaGet(p));
}

AIResult GridCapaGroupRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  int32_t count = 0;
  if (!PopArg(&count)) return kAIExitAbort;
  bool ok = false;
  auto* out = static_cast<int32_t*>(PopArray(count > 0 ? uint64_t(count) * 4 : 0, &ok));
  mth::Vector3 offset, p;
  float radius = 0;
  if (!ok || !PopArg(&offset) || !PopArg(&p) || !PopArg(&radius)) return kAIExitAbort;
  // The missing grid is dealt with only after all the arguments are popped, so the stack is left
  // the same either way.
  return GridPush(instruction, g != nullptr ? GetCapaGroup(*g, radius, p, offset, out, count) : 0);
}

AIResult GridTagRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  int32_t value = 0, shape = 0;
  mth::Vector3 p;
  if (!PopArg(&value) || !PopArg(&shape) || !PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, g != nullptr ? Tag(*g, p, shape, uint32_t(value)) : 0);
}

AIResult GridTagVecRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  mth::Vector3 direction, p;
  int32_t value = 0, single = 0;
  if (!PopArg(&direction) || !PopArg(&value) || !PopArg(&single) || !PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, g != nullptr ? TagAxis(*g, p, single, uint32_t(value), direction) : 0);
}

// The cells array must hold the four vectors the tag may write.
AIResult GridTagDynRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  int32_t value = 0;
  float radius = 0;
  if (!PopArg(&value) || !PopArg(&radius)) return kAIExitAbort;
  bool ok = false;
  auto* cells = static_cast<mth::Vector3*>(PopArray(4 * 12, &ok));
  mth::Vector3 p;
  if (!ok || !PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, g != nullptr ? TagDisc(*g, p, cells, radius, uint32_t(value)) : 0);
}

AIResult GridTagBoxRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  int32_t value = 0;
  mth::Vector3 a, b;
  if (!PopArg(&value) || !PopArg(&b) || !PopArg(&a)) return kAIExitAbort;
  // The script sees 0 both for a missing grid and for a box over the cell limit.
  return GridPush(instruction, g != nullptr ? TagBox(*g, a, b, uint32_t(value)) : 0);
}

AIResult GridIsInRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  // Popped as a plain modifier, because IsIn does the conversion to a grid itself.
  Modifier* g = SCR_PopModifier();
  mth::Vector3 p;
  if (!PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, IsIn(g, p));
}

AIResult GridPosGetRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  mth::Vector3 p;
  if (!PopArg(&p)) return kAIExitAbort;
  return GridPush(instruction, g != nullptr ? PosGet(*g, p) : mth::Vector3());
}

// Takes no arguments: the current object's position picks the grid, and its Y axis serves as the
// heading. Without an object or a grid the result is 0.
AIResult GridSurroundRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Gao* object = SCR_TakeCurrentObject();
  int32_t result = 0;
  if (object != nullptr) {
    const mth::Vector3 p = object->GetGlobalPos();
    if (const Modifier_GRI* g = Grid_FindBest(p)) result = Surround(*g, p, object->GetAxisY()) ? 1 : 0;
  }
  return GridPush(instruction, result);
}

AIResult GridValidateRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  Modifier_GRI* g = PopGrid();
  mth::Vector3 p;
  int32_t ignored = 0;
  float radius = 0;
  if (!PopArg(&p) || !PopArg(&ignored) || !PopArg(&radius)) return kAIExitAbort;
  return GridPush(instruction, g != nullptr ? ValidatePosition(*g, radius, p) : mth::Vector3());
}

AIResult GridResetFiltersRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  gridfilter::Reset();
  return AINext(instruction, 1);
}

// The filter lasts beyond this call and affects every later ValidatePosition on any grid. Only the
// low eight bits count, so 257 adds 1.
AIResult GridAddFilterRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  int32_t value = 0;
  if (!PopArg(&value)) return kAIExitAbort;
  gridfilter::Add(uint8_t(value));
  return AINext(instruction, 1);
}

struct GridRow {
  FunctionEntry m_Entry;
  AIHandler mp_Wrapper;
};

// Each row must pair a native function with the wrapper that pops its arguments. The numbers run
// without gaps from 650 to 668.
const GridRow kGridRows[] = {
    {{650, "GRID_ShortWay", mdfscript::Native(&Grid_ShortWay)}, &GridShortWayRun},
    {{651, "GRID_SmoothWay", mdfscript::Native(&Grid_SmoothWay)}, &GridSmoothWayRun},
    {{652, "GRID_ComputeDest", mdfscript::Native(&ComputeDest)}, &GridComputeDestRun},
    {{653, "GRID_GetBestGrid", mdfscript::Native(&Grid_FindBest)}, &GridGetBestRun},
    {{654, "GRID_CenterSet", mdfscript::Native(&CenterSet)}, &GridCenterSetRun},
    {{655, "GRID_CapaSet", mdfscript::Native(&CapaSet)}, &GridCapaWriteRun<false>},
    {{656, "GRID_CapaGet", mdfscript::Native(&CapaGet)}, &GridCapaGetRun},
    {{657, "GRID_CapaAdd", mdfscript::Native(&CapaAdd)}, &GridCapaWriteRun<true>},
    {{658, "GRID_GetCapaGroup", mdfscript::Native(&GetCapaGroup)}, &GridCapaGroupRun},
    {{659, "GRID_Tag", mdfscript::Native(&Tag)}, &GridTagRun},
    {{660, "GRID_TagVec", mdfscript::Native(&TagAxis)}, &GridTagVecRun},
    {{661, "GRID_TagDyn", mdfscript::Native(&TagDisc)}, &GridTagDynRun},
    {{662, "GRID_TagBox", mdfscript::Native(&TagBox)}, &GridTagBoxRun},
    {{663, "GRID_IsIn", mdfscript::Native(&IsIn)}, &GridIsInRun},
    {{664, "GRID_PosGet", mdfscript::Native(&PosGet)}, &GridPosGetRun},
    {{665, "GRID_Surround", mdfscript::Native(&Surround)}, &GridSurroundRun},
    {{666, "GRID_ValidatePosition", mdfscript::Native(&ValidatePosition)}, &GridValidateRun},
    {{667, "GRID_ResetCapacityFilters", mdfscript::Native(&gridfilter::Reset)}, &GridResetFiltersRun},
    {{668, "GRID_AddCapacityFilter", mdfscript::Native(&gridfilter::Add)}, &GridAddFilterRun},
};
// GridEntries copies kFunctionCount rows, so a table of another length would be read past its end
// or cut short.
static_assert(sizeof(kGridRows) / sizeof(kGridRows[0]) == kFunctionCount);

// The wrappers sit between the entries in kGridRows, so the entries are copied into an array of
// their own for GetFunctions to return.
struct GridEntries {
  FunctionEntry entries[kFunctionCount];
  GridEntries() {
    for (uint32_t i = 0; i < kFunctionCount; ++i) entries[i] = kGridRows[i].m_Entry;
  }
};

}  // namespace

const FunctionEntry* GetFunctions(uint32_t* count) {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid.
  static const GridEntries table;
  *count = kFunctionCount;
  return table.entries;
}

}  // namespace gridlib

// Registers every row under the same kind, wrappers included, which GetFunctions does not hand
// out.
void GRID_RegisterLibrary(uint32_t kind) {
  for (const gridlib::GridRow& row : gridlib::kGridRows)
    mdfscript::Register(row.m_Entry.mu32_Number, row.m_Entry.mpsz_Name, row.m_Entry.mp_Native, row.mp_Wrapper, kind);
}
