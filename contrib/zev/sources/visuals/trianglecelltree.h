#pragma once
// TriangleCellTree: the bounds helper of a geometric visual. It partitions
// the triangles of all elements into boxes (2, 4 or 8 children per cell,
// 8-bit box coordinates relative to the tree's box) so that queries near a
// point or along a ray test only the triangles close to them. Built at run
// time when a visual that keeps its source data is finished; every triangle
// list then has an allocation of its own.
#include <cstdint>

#include "kernel/math/vector.h"
#include "zev/geometryquery.h"

class StreamReader;

class TriangleCellTree {
 public:
  // A tree needs at least this many points, and a box of at least this
  // extent on one axis.
  static constexpr uint32_t kMinPoints = 30;
  static constexpr float kMinExtent = 2.0f;
  // A leaf with this many triangles or more is split.
  static constexpr uint32_t kSplitTriangles = 31;
  static constexpr uint32_t kCellGrowth = 24;
  static constexpr uint32_t kMaxListBytes = 0x100000;

  TriangleCellTree() = default;
  ~TriangleCellTree() { Clear(); }
  TriangleCellTree(const TriangleCellTree&) = delete;
  TriangleCellTree& operator=(const TriangleCellTree&) = delete;

  // Builds the tree over the elements' triangles; leaves it empty for fewer
  // than 30 points, a box under 2 on every axis, or when memory runs out.
  void Build(uint32_t pointCount, const mth::Vector3* points, uint32_t elementCount, const GeomElement* elements);
  // Starts a tree over the box: one root leaf holding every triangle of
  // every element (at most 65535 per element). False when memory runs out.
  bool MakeRoot(const mth::Vector3& boxMin, const mth::Vector3& boxMax, uint32_t elementCount,
                const GeomElement* elements);
  // Reads the stored form of cellCount cells; all lists go into one block
  // (at most kMaxListBytes of indices). False when the stream ends short.
  // A tree whose lists are too large, whose child indices do not point
  // forward within the cells, or whose lists name elements or triangles
  // the visual does not have is refused: it is read to its end and then
  // left empty (CellCount 0), and queries test every triangle.
  bool Load(StreamReader& reader, uint32_t cellCount, uint32_t elementCount, const GeomElement* elements);
  void Clear();
  // The triangles of a leaf's lists (0 for an inner cell).
  uint32_t CountTriangles(uint32_t cell) const;
  // Splits a leaf along its long axes; the number of children made (0 when
  // the cell stays a leaf).
  uint32_t Subdivide(uint32_t cell, uint32_t pointCount, const mth::Vector3* points, const GeomElement* elements);
  // The box of a cell in the tree's space.
  void CellBox(uint32_t cell, mth::Vector3& boxMin, mth::Vector3& boxMax) const;

  uint32_t CellCount() const { return mu16_CellCount; }
  // 1 when every list has an allocation of its own (built), 0 when all of
  // them share one block (loaded).
  bool ListsSeparate() const { return mb_ListsSeparate; }
  const TriangleCell& Cell(uint32_t i) const { return mp_Cells[i]; }
  TriangleCell& Cell(uint32_t i) { return mp_Cells[i]; }

  mth::Vector3 m_Min{0.0f, 0.0f, 0.0f};
  mth::Vector3 m_Max{0.0f, 0.0f, 0.0f};

 private:
  // Subdivides every leaf of 31 triangles or more, new ones included.
  void Refine(uint32_t pointCount, const mth::Vector3* points, const GeomElement* elements);
  bool GrowCells(uint32_t needed);
  void FreeLists(TriangleCell& cell);

  uint16_t mu16_CellCount = 0;
  uint16_t mu16_CellCapacity = 0;
  TriangleCell* mp_Cells = nullptr;
  bool mb_ListsSeparate = true;
  void* mp_ListBlock = nullptr;  // every list of a loaded tree
};
