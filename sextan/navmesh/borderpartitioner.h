#pragma once
// The loose quadtree that finds a mesh's border records by place: a border
// is filed by the midpoint of its edge and half its x-y length, in the
// deepest node whose half side exceeds twice that radius.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/navmesh/meshrecords.h"
#include "sextan/navmesh/nodepool.h"
#include "sextan/navmesh/vertexpool.h"

namespace Sextan {

struct alignas(16) BorderNode {
  uint32_t m_Depth = 1;
  NavVector m_Centre;
  float m_Half = 0.0f;
  BorderNode* m_Children[4] = {};  // quadrant (x >= cx) + 2 * (y >= cy)
  NavArray<uint16_t> m_Edges;

  bool HasChild() const { return m_Children[0] || m_Children[1] || m_Children[2] || m_Children[3]; }
  void Clear() {
    m_Depth = 1;
    m_Centre = NavVector{};
    m_Half = 0.0f;
    for (BorderNode*& child : m_Children) child = nullptr;
    m_Edges.Release();
  }
  void ReleaseLists() { m_Edges.Release(); }
};

class NavMeshBorderPartioner {
 public:
  static constexpr uint32_t DepthLimit = 8;

  // Root: depth 1, the bounds' centre, half = the larger x-y half extent.
  NavMeshBorderPartioner(const VertexPool& vertices, const NavArray<NavMeshBorder>& borders,
                         const OrientedBox& bounds);
  ~NavMeshBorderPartioner();
  NavMeshBorderPartioner(const NavMeshBorderPartioner&) = delete;
  NavMeshBorderPartioner& operator=(const NavMeshBorderPartioner&) = delete;

  // Files a border by its edge; false when it lies outside the root's loose
  // square or its vertices are not in the pool.
  bool InsertEdge(uint16_t border);
  bool InsertAt(const NavVector& midpoint, float radius, uint16_t border);
  bool RemoveEdge(uint16_t border);
  bool RemoveEdge(BorderNode* node, uint16_t border, const NavVector& midpoint, float radius);
  // Borders whose edge passes within radius of the point.
  bool QueryPoint(const NavVector& point, float radius, NavArray<uint16_t>& out) const;
  // Borders whose edge meets the volume's box.
  bool QueryInVolume(const QueryVolume& volume, NavArray<uint16_t>& out) const;
  void ClearEdges();

  // Midpoint and x-y half length of a border's edge; false when its
  // vertices are not in the pool.
  bool EdgePlacement(uint16_t border, NavVector& midpoint, float& radius) const;

  BorderNode* GetRoot() const { return m_Root; }
  const NodePool<BorderNode>& GetPool() const { return m_Pool; }

 private:
  bool BoxCandidates(const NavVector& centre, const NavVector& half, const BorderNode* node,
                     NavArray<uint16_t>& out) const;
  void ReleaseNode(BorderNode* node);
  bool EdgePoints(uint16_t border, NavVector& a, NavVector& b) const;

  NodePool<BorderNode> m_Pool{20, 10};
  BorderNode* m_Root = nullptr;
  const VertexPool& m_Vertices;
  const NavArray<NavMeshBorder>& m_Borders;
};

}  // namespace Sextan
