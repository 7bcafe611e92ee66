#pragma once
// The loose quadtree that holds a mesh's live triangles by their x-y boxes:
// each triangle sits once, in the deepest cell whose loose square (looseness
// times the cell's side) holds its box. Cells come from a pool of blocks and
// go back to it; removed entries are only marked, and reused last first.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/navmesh/nodepool.h"

namespace Sextan {

struct TriangleEntry {
  uint16_t m_Triangle = 0;
  uint8_t m_Removed = 0;
  // The box the triangle was inserted with: centre and half extents.
  float m_X = 0.0f;
  float m_Y = 0.0f;
  float m_Hx = 0.0f;
  float m_Hy = 0.0f;
};

struct TriangleNode {
  TriangleNode* m_Parent = nullptr;
  TriangleNode* m_Children[4] = {};  // quadrant 2 * (x > cx) + (y > cy)
  NavArray<TriangleEntry> m_Entries;
  NavArray<uint16_t> m_FreeEntries;  // positions of removed entries
  float m_Cx = 0.0f;
  float m_Cy = 0.0f;
  int32_t m_Depth = 0;

  bool HasChild() const { return m_Children[0] || m_Children[1] || m_Children[2] || m_Children[3]; }
  void Clear() {
    m_Parent = nullptr;
    for (TriangleNode*& child : m_Children) child = nullptr;
    ReleaseLists();
    m_Cx = m_Cy = 0.0f;
    m_Depth = 0;
  }
  void ReleaseLists() {
    m_Entries.Release();
    m_FreeEntries.Release();
  }
};

using TriangleNodePool = NodePool<TriangleNode>;

class TrianglePartitioner {
 public:
  static constexpr float Looseness = 2.0f;
  static constexpr int32_t DepthLimit = 6;

  // A square root cell of side size centred on (cx, cy).
  TrianglePartitioner(float cx, float cy, float size, int32_t depthLimit = DepthLimit);
  ~TrianglePartitioner();
  TrianglePartitioner(const TrianglePartitioner&) = delete;
  TrianglePartitioner& operator=(const TrianglePartitioner&) = delete;

  TriangleNode* GetRoot() const { return m_Root; }
  float GetSize() const { return m_SizeX; }
  float GetLooseness() const { return m_Looseness; }
  int32_t GetDepthLimit() const { return m_DepthLimit; }
  // Loose half side of a cell at a depth: looseness x size / 2^(depth + 1).
  float LooseHalfSize(int32_t depth) const;

  // Box: centre (x, y) and half extents (hx, hy).
  void InsertTriangle(float x, float y, float hx, float hy, uint16_t triangle, TriangleNode* node);
  bool EraseTriangle(float x, float y, float hx, float hy, uint16_t triangle, TriangleNode* node);
  // Appends the triangles of every cell whose loose square, grown by the
  // box's half extents, holds the box centre; margin is the node's loose half side.
  bool QueryBox(float qx, float qy, float hx, float hy, const TriangleNode* node, float margin,
                NavArray<uint16_t>& out) const;
  // Whole-tree forms starting at the root. A root pruned away is made again
  // (same centre) by the next insertion.
  void Insert(float x, float y, float hx, float hy, uint16_t triangle);
  bool Erase(float x, float y, float hx, float hy, uint16_t triangle);
  bool Query(float qx, float qy, float hx, float hy, NavArray<uint16_t>& out) const;
  // Of what Query(px, py, hx, hy) lists, in its order, the triangles whose
  // box, grown by slack, holds the point (px, py).
  bool QueryHolding(float px, float py, float hx, float hy, float slack, NavArray<uint16_t>& out) const;
  TriangleNode* FindDeepestNode(float x, float y, float hx, float hy, TriangleNode* node) const;
  // True when the node was released (then its parent forgets it).
  bool PruneNode(TriangleNode* node);
  // The node and its subtree back to the pool; the parent's pointer stays.
  void ReleaseNode(TriangleNode* node);

  const TriangleNodePool& GetPool() const { return m_Pool; }

 private:
  float ChildSide(int32_t depth) const;
  // QueryBox's walk, listing the live entries that keep(entry) accepts.
  template <class Keep>
  void Collect(float qx, float qy, float hx, float hy, const TriangleNode* node, float margin, const Keep& keep,
               NavArray<uint16_t>& out) const;

  TriangleNodePool m_Pool{65, 8};  // first, so that it outlives the cells
  TriangleNode* m_Root = nullptr;
  float m_RootCx;
  float m_RootCy;
  float m_SizeX;
  float m_SizeY;
  float m_Looseness = Looseness;
  int32_t m_DepthLimit;
};

}  // namespace Sextan
