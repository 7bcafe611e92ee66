#pragma once
// The GRID_ script library over grids: capacities, tags, windows, the
// choice of grid, ways and the placement and validation of positions for
// an agent of a given radius. Functions on a modifier that is not a grid
// do nothing and answer 0 or a zero vector.
#include <cstdint>

#include "kernel/math/vector.h"
#include "script/scriptword.h"

class Gao;
class Modifier;
class Modifier_GRI;

namespace gridlib {

struct FunctionEntry {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  void* mp_Native;
};
inline constexpr uint32_t kFunctionCount = 19;
inline constexpr uint32_t kMaxBoxCells = 199;
const FunctionEntry* GetFunctions(uint32_t* count);

// Writes value AND 0x7F into the unprotected window cell of the point.
void TagPoint(Modifier_GRI& grid, const mth::Vector3& point, uint32_t value);
int32_t Tag(Modifier_GRI& grid, const mth::Vector3& position, int32_t shape, uint32_t value);
int32_t TagAxis(Modifier_GRI& grid, const mth::Vector3& position, int32_t single, uint32_t value,
                const mth::Vector3& direction);
// The 1, 2 or 4 cell centres tagged are written to out (room for 4).
int32_t TagDisc(Modifier_GRI& grid, const mth::Vector3& position, mth::Vector3 out[4], float radius, uint32_t value);
int32_t TagBox(Modifier_GRI& grid, const mth::Vector3& a, const mth::Vector3& b, uint32_t value);
mth::Vector3 PosGet(const Modifier_GRI& grid, const mth::Vector3& position);
// Capacities of the square of cells around position + offset; at most
// count values written, 0 for a count below 1.
int32_t GetCapaGroup(Modifier_GRI& grid, float radius, const mth::Vector3& position, const mth::Vector3& offset,
                     int32_t* out, int32_t count);
bool Surround(const Modifier_GRI& grid, const mth::Vector3& position, const mth::Vector3& direction);
mth::Vector3 ValidatePosition(const Modifier_GRI& grid, float radius, const mth::Vector3& position);
// The position's best grid: its window recentred on every grid (CenterSet),
// its capacity written, masked or read.
void CenterSet(const mth::Vector3& position);
void CapaSet(const mth::Vector3& position, int32_t value);
void CapaAdd(const mth::Vector3& position, int32_t value);
int32_t CapaGet(const mth::Vector3& position);
int32_t IsIn(Modifier* grid, const mth::Vector3& position);
// The destination toward the target from the object (0 without a grid).
mth::Vector3 ComputeDest(Gao* object, float distance, const mth::Vector3& target);

}  // namespace gridlib

void GRID_RegisterLibrary(uint32_t kind);
