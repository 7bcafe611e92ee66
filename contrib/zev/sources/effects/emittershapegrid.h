#pragma once
// The shape a particle emitter emits from: the shape's vertices and
// triangles and a cubic grid of cells over it. The emitter builds and
// samples the record; its storage is released and its cells cleared here.
#include <cstddef>
#include <cstdint>

namespace zev {

// One vertex of the emitter's shape (position first).
struct EmitterShapeVertex {
  float mf_Position[3];
  float mf_Normal[3];
  float mf_Uv[2];
  uint32_t mu32_Colour;
  float mf_Weight;
};
static_assert(sizeof(EmitterShapeVertex) == 40, "stored vertex records are 40 bytes");

struct EmitterShapeGrid {
  // Grid resolution n: (n + 1) cells along each axis.
  uint32_t mu32_Resolution = 0;
  // Engine-allocated arrays of the grid: the lookup array, the (n + 1)^3
  // cells, and two arrays the emitter fills per cell.
  void* mp_Lookup = nullptr;
  uint32_t* mpu32_Cells = nullptr;
  void* mp_CellLists = nullptr;
  void* mp_CellWeights = nullptr;
  // Vertex records (allocated with new[]) and 16-bit triangle indices
  // (engine-allocated, three per triangle).
  EmitterShapeVertex* mp_Vertices = nullptr;
  uint16_t* mpu16_Indices = nullptr;
  uint32_t mu32_IndexCount = 0;
  uint32_t mu32_VertexCount = 0;

  // Number of cells of a grid of resolution n.
  static size_t CellCount(uint32_t resolution) {
    const size_t side = size_t{resolution} + 1;
    return side * side * side;
  }

  // Frees every array of the record (the record itself stays, its pointers
  // are left as they were: the emitter drops the record next).
  static void Release(EmitterShapeGrid* grid);
  // Sets every cell to 0.
  static void ClearCells(EmitterShapeGrid* grid);
};

}  // namespace zev
