#pragma once
// The grid path search: a way for an agent of a given radius between two
// positions over the expanded window of a grid, as cell centres, and the
// check of how much of a way keeps clear of blocked cells. The open and
// closed lists are single program-wide buffers (2000 and 4000 entries):
// searches run on the script thread, one at a time, and allocate nothing.
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;
class Modifier_GRI;

namespace gridsearch {
inline constexpr uint32_t kMaxOpen = 2000;
inline constexpr uint32_t kMaxClosed = 4000;
}  // namespace gridsearch

// A cell whose byte is 0 or passes the capacity filters.
bool Grid_IsByteFree(const Modifier_GRI& grid, int32_t x, int32_t y);
// Whether an agent of the radius fits on the window cell.
bool Grid_IsPassable(const Modifier_GRI& grid, float radius, int32_t x, int32_t y);
float Grid_StepCost(const Modifier_GRI& nextGrid, int32_t nextX, int32_t nextY, const Modifier_GRI& grid,
                    int32_t x, int32_t y);

struct GridWayRequest {
  Gao* mp_Object = nullptr;  // gives the sight direction; may be null
  mth::Vector3 m_Start;
  mth::Vector3 m_End;
  mth::Vector3* mp_Out = nullptr;
  int32_t mi32_NoTurnCost = 0;
  float mf_MaxDistance = 0.0f;
  int32_t mi32_SearchRadius = 0;
  int32_t mi32_MaxPoints = 0;
  float mf_AgentRadius = 0.0f;
  int32_t mi32_Flags = 0;
};

// The way from start to end (start grid and end grid as Grid_FindBest gives
// them), written from the end side back to the start cell, at most the
// maximum points (the part nearest the start); the count written, 0
// without a way. With flags bit 2, grids at different heights are joined
// through their link cells.
int32_t Grid_ShortWay(Modifier_GRI* startGrid, Modifier_GRI* endGrid, const GridWayRequest& request);
// A way from grid a to grid b through a pair of their link cells (types 4
// and 2, the upper grid's of type 4), the lower part first; -1 when no
// pair serves.
int32_t Grid_ShortWayAcross(Modifier_GRI& a, Modifier_GRI& b, const GridWayRequest& request);
// Walking the points from the last to the first: the index after the
// first point met (from the end) that is out of the grid or touches a
// blocked cell or the window's edge; 0 when none does.
int32_t Grid_SmoothWay(const Modifier_GRI& grid, const mth::Vector3* points, int32_t count);
