/*
 * Frees the arrays of an emitter's shape grid and zeroes its cells, leaving the record itself to
 * its owner.
 */
#include "effects/emittershapegrid.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace zev {

void EmitterShapeGrid::Release(EmitterShapeGrid* grid) {
  if (!grid) return;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  allocator->Free(grid->mp_Lookup);
  allocator->Free(grid->mpu32_Cells);
  allocator->Free(grid->mp_CellLists);
  allocator->Free(grid->mp_CellWeights);
  delete[] grid->mp_Vertices;
  allocator->Free(grid->mpu16_Indices);
}

void EmitterShapeGrid::ClearCells(EmitterShapeGrid* grid) {
  if (!grid || !grid->mpu32_Cells) return;
  // Resolution 3 gives 4 * 4 * 4 = 64 cells, so 256 bytes are cleared.
  std::memset(grid->mpu32_Cells, 0, CellCount(grid->mu32_Resolution) * sizeof(uint32_t));
}

}  // namespace zev
