#pragma once
// Bounding-box trees of a grid cloth: quadtrees whose shape follows from the
// grid size alone. The particle tree's leaves are 2 x 2 blocks of particles;
// the triangle tree's leaves are single grid cells with their two triangles.
// Where a grid dimension is odd, the last leaf of each row (or column) also
// covers the last particle column (or row), so every particle is in a leaf.
#include <cstdint>

#include "cloth/clothboundingtree.h"

namespace motion {

// The three particles of grid triangle id ((y * 256 + x) * 2 + half) of a
// w x h grid; returns the triangle's flat index among the grid's triangles.
uint32_t GridTriangleVertices(uint32_t width, uint32_t height, bool wrapX, uint32_t id, uint32_t& a, uint32_t& b,
                              uint32_t& c);

struct GridTreeLevel {
  uint16_t nodesX = 0;
  uint16_t nodesY = 0;
  uint16_t cellsX = 0;  // cells spanned by one node along x
  uint16_t cellsY = 0;
  TreeNodeBox* nodes = nullptr;
  uint32_t count = 0;
};

class GridTree : public ClothBoundingTree {
 public:
  static constexpr uint32_t kMaxLevels = 8;

  void RemapElements(const uint16_t*) override {}
  uint32_t GetMemorySize() const override { return static_cast<uint32_t>(sizeof(*this)) + 32u * nodeCapacity; }

  GridTreeLevel levels[kMaxLevels];
  uint32_t levelCount = 0;
  uint32_t gridWidth = 0;
  uint32_t gridHeight = 0;
  uint8_t wrapX = 0;
  uint8_t wrapY = 0;

 protected:
  GridTree() = default;
  // Builds the levels over a cell grid of cellsW x cellsH.
  bool BuildShape(uint32_t cellsW, uint32_t cellsH);
  void RefitUpper();
  // The cell rectangle [x0, x1) x [y0, y1) that node (x, y) of a level covers.
  void NodeCells(const GridTreeLevel& level, uint32_t x, uint32_t y, uint32_t limitW, uint32_t limitH, uint32_t& x0,
                 uint32_t& x1, uint32_t& y0, uint32_t& y1) const;
  static uint32_t Id(uint32_t x, uint32_t y) { return x | y << 16; }
  // Walks from the top level down; candidates then holds the leaves kept
  // (ids x | y << 16). visit(level, x, y, box) decides for each child,
  // children row by row. False when a visit ended the query.
  template <typename VisitChild>
  bool Descend(TreeElementList*& candidates, TreeElementList*& next, VisitChild visit) const {
    const GridTreeLevel& top = levels[levelCount - 1];
    for (uint32_t y = 0; y < top.nodesY; ++y) {
      for (uint32_t x = 0; x < top.nodesX; ++x) candidates->Append(Id(x, y));
    }
    for (int l = static_cast<int>(levelCount) - 2; l >= 0; --l) {
      next->Clear();
      const GridTreeLevel& level = levels[l];
      for (uint32_t c = 0; c < candidates->Count(); ++c) {
        const uint32_t cx = (*candidates)[c] & 0xFFFFu;
        const uint32_t cy = (*candidates)[c] >> 16;
        for (uint32_t y = 2 * cy; y < 2 * cy + 2 && y < level.nodesY; ++y) {
          for (uint32_t x = 2 * cx; x < 2 * cx + 2 && x < level.nodesX; ++x) {
            const Visit v = visit(static_cast<uint32_t>(l), x, y, level.nodes[y * level.nodesX + x]);
            if (v == Visit::kStop) return false;
            if (v == Visit::kKeep) next->Append(Id(x, y));
          }
        }
      }
      TreeElementList* t = candidates;
      candidates = next;
      next = t;
    }
    return true;
  }

  uint32_t m_cellsW = 0;
  uint32_t m_cellsH = 0;
};

class GridParticleTree final : public GridTree {
 public:
  GridParticleTree(uint32_t width, uint32_t height);
  Kind GetKind() const override { return Kind::kGridParticle; }

  void RefitSwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                  uint32_t previousCount) override;
  void Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles* = nullptr) override {
    RefitSwept(positions, positionCount, nullptr, 0);
  }
  uint32_t QuerySwept(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                      uint32_t previousCount, const ClothBox& box, uint16_t* out, uint32_t capacity) override {
    return Query(positions, positionCount, previous, previousCount, box, out, capacity);
  }
  uint32_t QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box, uint16_t* out,
                    uint32_t capacity, const ClothTriangles* = nullptr) override {
    return Query(positions, positionCount, nullptr, 0, box, out, capacity);
  }
  uint32_t QuerySegment(const PhysVector4&, const PhysVector4&, float, uint16_t*, uint32_t) override { return 0; }

  // The particle rectangle of leaf (x, y).
  void LeafParticles(uint32_t x, uint32_t y, uint32_t& x0, uint32_t& x1, uint32_t& y0, uint32_t& y1) const {
    NodeCells(levels[0], x, y, gridWidth, gridHeight, x0, x1, y0, y1);
  }

 private:
  uint32_t Query(const PhysVector4* positions, uint32_t positionCount, const PhysVector4* previous,
                 uint32_t previousCount, const ClothBox& box, uint16_t* out, uint32_t capacity);
  // Writes the particles of a node; false when the output is full.
  bool Emit(uint32_t level, uint32_t x, uint32_t y, uint16_t* out, uint32_t capacity, uint32_t& written) const;
};

class GridTriangleTree final : public GridTree {
 public:
  GridTriangleTree(uint32_t width, uint32_t height, bool wrapInX, bool wrapInY);
  Kind GetKind() const override { return Kind::kGridTriangle; }

  void RefitSwept(const PhysVector4*, uint32_t, const PhysVector4*, uint32_t) override {}
  void Refit(const PhysVector4* positions, uint32_t positionCount, const ClothTriangles* = nullptr) override;
  uint32_t QuerySwept(const PhysVector4*, uint32_t, const PhysVector4*, uint32_t, const ClothBox&, uint16_t*,
                      uint32_t) override {
    return 0;
  }
  uint32_t QueryBox(const PhysVector4* positions, uint32_t positionCount, const ClothBox& box, uint16_t* out,
                    uint32_t capacity, const ClothTriangles* = nullptr) override;
  uint32_t QuerySegment(const PhysVector4& start, const PhysVector4& direction, float length, uint16_t* out,
                        uint32_t capacity) override;

  // The three particles of triangle id ((y * 256 + x) * 2 + half); returns
  // the triangle's flat index among the grid's triangles.
  uint32_t TriangleVertices(uint32_t id, uint32_t& a, uint32_t& b, uint32_t& c) const {
    return GridTriangleVertices(gridWidth, gridHeight, wrapX != 0, id, a, b, c);
  }
  // Cells per row and rows of cells.
  uint32_t CellsX() const { return m_cellsW / 2; }
  uint32_t CellsY() const { return m_cellsH / 2; }

 private:
  TreeNodeBox HalfBox(const PhysVector4* positions, uint32_t positionCount, uint32_t x, uint32_t y,
                      uint32_t half) const;
};

}  // namespace motion
