#pragma once
// Tiled worlds for tests: one navmesh record per cell of a tile set, each a
// flat grid of square quads (two counter-clockwise triangles per quad) that
// covers its cell exactly, so that the meshes of side-neighbouring cells
// meet edge for edge along the shared cell side.
#include <cstdint>

#include "testsupport/nav/navmeshrecordwriter.h"

namespace testsupport {

struct NavTileSetDesc {
  uint32_t id = 1;
  uint32_t columns = 3, rows = 3;
  NavRecordVec3 origin;
  float cellSize = 10.0f;
};

// Cell (column, row) cut into n x n quads at the given height. Quad (i, j)
// holds triangles 2 (j n + i) = (a, b, c) and 2 (j n + i) + 1 = (a, c, d)
// with a at its lower-left corner, counter-clockwise.
inline NavRecordMesh TileCellMesh(const NavTileSetDesc& set, uint32_t column, uint32_t row, uint32_t n, uint64_t meshId,
                                  float height = 0.0f) {
  NavRecordMesh m;
  m.meshId = meshId;
  m.tileSetId = set.id;
  m.columns = set.columns;
  m.rows = set.rows;
  m.origin = set.origin;
  m.cellSize = set.cellSize;
  m.column = column;
  m.row = row;
  const float step = set.cellSize / static_cast<float>(n);
  const float x0 = set.origin.x + static_cast<float>(column) * set.cellSize;
  const float y0 = set.origin.y + static_cast<float>(row) * set.cellSize;
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) {
      // Cell sides are placed exactly where the grid puts them.
      const float x = i == n ? x0 + set.cellSize : x0 + static_cast<float>(i) * step;
      const float y = j == n ? y0 + set.cellSize : y0 + static_cast<float>(j) * step;
      m.vertices.push_back({x, y, height});
    }
  }
  auto at = [&](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  return m;
}

}  // namespace testsupport
