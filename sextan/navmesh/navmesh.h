#pragma once
// One navigation mesh: vertices in a pool, triangles that refer to them and
// to their neighbours (in this mesh or, across external edges, in another
// one), border records along the outline, and what places the mesh in the
// world and in its groups (owner actor, surface type, local matrix, tile
// set, multistate, stitched meshes). Coordinates are in mesh space, z up.
// A mesh has no lock: callers hold the manager's reader-writer lock.
#include <cstdint>

#include "sextan/core/sachashmap.h"
#include "sextan/navmesh/patchedges.h"
#include "sextan/navmesh/navmeshinterface.h"
#include "sextan/navmesh/tilegrid.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

class TrianglePartitioner;
class NavMeshBorderPartioner;
class NavMeshDynamicHandler;
class NavMeshBorderUpdater;
class BorderListener;

// The record version this library writes; older records down to 130 read.
inline constexpr uint32_t NavMeshVersion = 137;
inline constexpr uint32_t OldestNavMeshVersion = 130;

class NavMesh : public NavMeshInterface {
 public:
  using IndexList = NavArray<uint16_t>;

  NavMesh();
  ~NavMesh() override;
  NavMesh(const NavMesh&) = delete;
  NavMesh& operator=(const NavMesh&) = delete;

  // --- the abstract mesh ---
  bool IsActive() const override { return m_Active; }
  MeshId GetMeshId() const override { return m_MeshId; }
  MeshIndex GetMeshIndex() const override { return m_MeshIndex; }
  uint8_t GetLayer() const override { return m_Layer; }
  bool IsTransformed() const override;
  void GetWorldMatrix(NavMatrix& out) const override;
  int32_t GetOwnerActorId() const override { return m_OwnerActorId; }
  Actor* GetOwnerActor() const override;
  int32_t GetSurfaceType() const override { return m_SurfaceType; }
  uint32_t GetUserValue() const override { return m_UserValue; }
  void GetLocalBounds(OrientedBox& out) const override { out = m_LocalBounds; }
  const AxisBox& GetLocalBox() const override { return m_LocalBox; }
  void GetWorldBounds(OrientedBox& out) const override;
  void GetWorldBox(AxisBox& out) const override;
  bool GetPatchCleanup() const override { return m_PatchCleanup; }
  bool HasPatches() const override;
  bool IsInTileCell() const override { return m_TileIndex != -1; }
  bool GetTileCell(int32_t& column, int32_t& row) const override;
  bool IsInMultiState() const override { return m_MultiStateId != 0 && m_MultiStateStage != 0xFFFF; }
  uint32_t CollectLinkedMeshIds(NavArray<MeshId>& ids) const override;
  float GetAgentRadius() const override { return m_AgentRadius; }
  float GetHeightMargin() const override { return m_HeightMargin; }
  float GetRadiusStep() const override { return m_RadiusStep; }
  float GetUserFloat() const override { return m_UserFloat; }
  float GetRoundedRadius() const override;
  NavArray<NavTriangle>& GetTriangles() override { return m_Triangles; }
  uint16_t GetTriangleCount() const override { return static_cast<uint16_t>(m_Triangles.GetCount()); }
  NavTriangle* GetTriangle(uint16_t tri) override { return tri < m_Triangles.GetCount() ? &m_Triangles[tri] : nullptr; }
  const NavTriangle* GetTriangle(uint16_t tri) const {
    return tri < m_Triangles.GetCount() ? &m_Triangles[tri] : nullptr;
  }
  bool GetNeighbour(uint16_t tri, int edge, MeshIndex& mesh, uint16_t& neighbour) const override;
  // The ends of the edge of tri that borders the triangle `neighbour` (of
  // any mesh), in tri's winding; false when none does.
  bool GetSharedEdgePositions(uint16_t tri, TriangleRef neighbour, NavVector& a, NavVector& b) const;
  void GetTriangleNormal(NavVector& out, uint16_t tri) const override;
  void GetWorldTriangleNormal(NavVector& out, uint16_t tri) const override;
  void GetTriangleVertices(uint16_t tri, NavVector out[3], bool toWorld) const override;
  uint8_t GetAreaType(uint16_t tri) const override;
  bool ProjectPoint(EndpointParams query, ProjectionResult& result, bool allowFallback) const override;
  bool FindTrianglesInSphere(const EndpointParams& query, NavArray<TriangleRef>& out) const override;
  bool FindTrianglesInVolume(const QueryVolume& volume, NavArray<TriangleRef>& out) const override;
  uint32_t GetNavLinkCount() const override;
  NavLink* FindNavLink(uint64_t key) const override;
  NavLink* GetNavLink(uint32_t i) const override;
  bool FindNavLinksInVolume(const QueryVolume& volume, NavArray<NavLink*>& out) const override;
  bool FindNavLinksInSphere(const EndpointParams& query, NavArray<NavLink*>& out) const override;
  uint16_t GetBorderCount() const override { return static_cast<uint16_t>(m_Borders.GetCount()); }
  NavMeshBorder* GetBorder(uint16_t border) override {
    return border < m_Borders.GetCount() ? &m_Borders[border] : nullptr;
  }
  bool FindBordersInVolume(const QueryVolume& volume, NavArray<BorderRef>& out) const override;
  bool FindBordersInSphere(const EndpointParams& query, NavArray<BorderRef>& out) const override;
  bool FindBorderIndicesInVolume(const QueryVolume& volume, NavArray<uint16_t>& out) const override;
  bool FindBorderIndicesInSphere(const EndpointParams& query, NavArray<uint16_t>& out) const override;
  bool VisitBorderContours(BorderVisitor& visitor) override;
  bool IsBorderTracking() const override { return m_BorderTracking; }
  bool GetUserFlag() const override { return m_UserFlag; }
  bool SetBorderVisitorWords(uint16_t border, int32_t first, int32_t second) override;
  bool GetBordersOfEdges(uint16_t tri, uint32_t edgeA, uint32_t edgeB, NavArray<uint16_t>& out) const override;
  bool GetBordersOfEdge(uint16_t tri, uint32_t edge, NavArray<uint16_t>& out) const override;
  bool GetBordersOfTriangle(uint16_t tri, NavArray<uint16_t>& out) const override;
  bool CollectOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const override;
  bool CollectOpenEdgesInSphere(const EndpointParams& query, NavArray<OpenEdge>& out) const override;
  void CollectOpenEdges(uint8_t areaMask, NavArray<OpenEdge>& out) const override;
  void WriteObj(ObjTextWriter& writer) const override;
  uint32_t GetVertexCount() const override { return m_VertexPool->GetVertexCount(); }
  Vertex& GetVertex(uint32_t vertex) override { return m_VertexPool->GetVertex(vertex); }
  bool CollectTileBorderVertices(NavArray<int32_t>& out) const override;
  bool IsVertexOnTileBorder(int32_t vertex, uint16_t tri) const override;
  bool IsVertexOnOpenEdge(int32_t vertex, uint16_t tri) const override;
  bool IsVertexOnExternalEdge(int32_t vertex, uint16_t tri) const override;
  bool IsVertexOnForeignEdge(int32_t vertex, uint16_t tri) const override;
  void GetEdgeVertices(uint16_t tri, uint32_t edge, int32_t out[2]) const override;

  // --- record and copies ---
  // Reads (serializer reading) or writes the navmesh record after its
  // version word. The caller handles the version word: a reader stores it in
  // m_Version first (the core serializer has no version word to set), a
  // writer always writes today's layout after writing NavMeshVersion.
  // Reading validates the whole record before anything outside the mesh
  // learns of it; false on a refused record.
  bool Serialize(Tollix::SerializerInterface& serializer);
  // Makes this fresh mesh a copy of source (not registered: no mesh index).
  bool CopyFrom(const NavMesh& source);
  // Mesh-space bounds of the live vertices, grown by the agent radius and
  // the height margin.
  OrientedBox ComputeLocalBounds() const;
  // Stores bounds as localBounds and their box as localBox.
  void SetLocalBounds(const OrientedBox& bounds);

  // --- compaction ---
  // Squeezes out free border slots, unreferenced vertices and free triangle
  // slots, renumbering them and every reference to them (neighbours here
  // and in linked meshes, navlinks, borders). A mesh with actor patches is
  // refused unless forced (its patches refer to triangles by index).
  bool Compact(bool force);
  bool CompactBorders();
  bool CompactVertices();
  bool RemoveFreeTriangles();
  void RemapTriangleLinks(const IndexList& remap);
  // Writes the navmesh record (version word first) of a compacted copy;
  // the mesh itself is untouched. False when the copy could not be made or
  // compacted. Without a serializer nothing is written.
  bool SaveCompactedCopy(Tollix::SerializerInterface* serializer, bool force) const;
  // Writes today's version word, then the record.
  bool SaveRecord(Tollix::SerializerInterface& serializer);

  // --- placement and groups ---
  void GetWorldMatrixFor(const NavMatrix& actorMatrix, NavMatrix& out) const;
  void SetOwnerActor(int32_t actorId);
  void LeaveMultiState();
  bool IsCurrentStage() const;
  void GrowChangeBox(const IndexList& triangles);
  const VertexPool& GetVertexPool() const { return *m_VertexPool; }
  VertexPool& GetVertexPool() { return *m_VertexPool; }
  const Vertex* GetVertices() const { return m_VertexPool->GetVertices(); }

  // --- triangle partitioner ---
  bool BuildPartitioner();
  void InsertAllTriangles();
  void PartitionTriangles(const IndexList& triangles);
  void UnpartitionTriangles(const IndexList& triangles);
  // Gives the partitioner's empty cells back to its pool.
  void PrunePartitioner();
  const TrianglePartitioner* GetPartitioner() const { return m_Partitioner; }
  NavMeshDynamicHandler* GetDynamicHandler() const { return m_DynamicHandler; }

  // --- borders ---
  uint16_t AddBorder(const NavMeshBorder& data, bool side);
  void AddTriangleBorder(uint16_t border, uint16_t tri);
  void RemoveTriangleBorder(uint16_t border, uint16_t tri);
  void DropTriangleBorders(uint16_t tri);
  void ClearTriangleBorders();
  void CollectTriangleBorders(const IndexList& triangles, IndexList& out) const;
  void UnlinkBorder(NavMeshBorder& border, uint16_t index);
  bool ReleaseBorders();
  void CreateBorderPartitioner();
  void BuildBorderPartitioner();
  const NavMeshBorderPartioner* GetBorderPartitioner() const { return m_BorderPartitioner; }
  // A border is open unless both links exist inside the owner's mesh.
  void RecomputeOpen(NavMeshBorder& border) const;
  // The border of tri on edge with the side flag, or 0xFFFF.
  uint16_t FindTriangleBorder(uint16_t tri, uint32_t edge, bool side) const;
  // After a patch operation: creates the borders the new and changed
  // triangles lack, relinks the open borders of this mesh and its stitched
  // neighbours (with a temporary updater when none is given), tells the
  // listener (when there is one) and empties the changed triangles.
  void UpdateBorders(NavMeshBorderUpdater* updater, BorderListener* listener);
  // The mesh holding a reference's mesh half: this one, or the manager's.
  const NavMesh* MeshOf(uint32_t ref) const;
  NavMesh* MeshOf(uint32_t ref);

  // --- point queries ---
  bool FindClosestLocation(EndpointParams query, ProjectionResult& result) const;
  // The first edge of tri (0-1, 1-2, 2-0) that the segment p-q crosses in
  // x-y, with the parameters along the edge and the segment; -1 for none.
  int CrossedEdge(uint16_t tri, const NavVector& p, const NavVector& q, float& t, float& u) const;

  // --- edge links between meshes ---
  void LinkEdge(uint16_t tri, uint32_t edge, MeshIndex otherMesh, uint16_t otherTri);
  void StitchWith(const NavMesh& other, const NavArray<uint32_t>& edges, const IndexList& otherTriangles);
  void UnstitchFrom(const NavMesh& other);
  void AssignMeshIndex();
  // Splits edge e (A to B) of tri at point P for an actor: tri becomes
  // (A, P, C) under its index and a new triangle (P, B, C) with tri's actors,
  // area and patch type takes over the far part and tri's neighbour across
  // B-C. The point's vertex is recorded for the actor, the actor joins the
  // patch actors, and the borders of the two changed edges are released.
  // Returns the new triangle, 0xFFFF when tri or the edge is not usable.
  uint16_t SplitTriangleEdge(uint16_t tri, uint32_t edge, const NavVector& point, int32_t actorId);
  bool IsEdgeOnTileBorder(uint16_t tri, uint32_t edge, TileCell* neighbourCell = nullptr) const;
  bool IsEdgeOnStitchBorder(uint16_t tri, uint32_t edge) const;
  bool CollectStitchCandidates(NavArray<MeshId>& out) const;

  // Packs a (triangle, edge) pair for StitchWith.
  static constexpr uint32_t EdgeKey(uint16_t tri, uint32_t edge) { return (uint32_t{tri} << 16) | edge; }

  // --- fields ---
  bool m_Active = true;
  bool m_BorderTracking = false;
  bool m_UserFlag = false;
  TrianglePartitioner* m_Partitioner = nullptr;
  VertexPool* m_VertexPool = nullptr;
  NavArray<NavTriangle> m_Triangles{MemNavMesh};
  IndexList m_NewTriangles{MemNavMesh};
  IndexList m_ReleasedBorders{MemNavMesh};
  IndexList m_ChangedTriangles{MemNavMesh};
  NavArray<NavMeshBorder> m_Borders{MemNavMesh};
  NavMeshBorderPartioner* m_BorderPartitioner = nullptr;
  AxisBox m_ChangeBox;
  NavArray<int32_t> m_ContourVertices{MemNavMesh};
  MeshIndex m_MeshIndex = InvalidMeshIndex;
  MeshId m_MeshId = InvalidMeshId;
  uint32_t m_TileSetId = 0xFFFFFFFFu;
  int32_t m_TileIndex = -1;
  uint16_t m_MultiStateId = 0;
  uint16_t m_MultiStateStage = 0xFFFF;
  Tollix::SacHashMap<uint16_t, StitchSegments*> m_StitchBorders{37, MemNavMesh};
  NavArray<MeshId> m_StitchedMeshIds{MemNavMesh};
  IndexList m_BorderTriangles{MemNavMesh};
  Tollix::SacHashMap<uint16_t, IndexList*> m_TriangleBorders{37, MemNavMesh};
  int32_t m_OwnerActorId = -1;
  uint32_t m_UserValue = 0xFFFFFFFFu;
  int32_t m_SurfaceType = 0;
  NavMatrix m_LocalMatrix;
  OrientedBox m_LocalBounds;
  AxisBox m_LocalBox;
  NavMeshDynamicHandler* m_DynamicHandler = nullptr;
  bool m_PatchCleanup = true;
  float m_AgentRadius = 0.0f;
  float m_HeightMargin = 0.0f;
  float m_RadiusStep = 0.0f;
  float m_UserFloat = 0.0f;
  uint8_t m_Layer = 0;
  NavArray<int32_t> m_PatchActors{MemNavMesh};
  // The edges of the actor patches on this mesh (run-time only).
  NavArray<PatchEdge> m_PatchEdges{MemNavMesh};
  uint32_t m_Version = NavMeshVersion;

 private:
  void ClearStitchBorders();
  bool IsEligible(const NavTriangle& tri, uint8_t patchMask, uint8_t areaMask) const;
  // Direct projection of a prepared probe; candidates are handed back for
  // the fallback.
  bool ProjectDirect(const EndpointParams& probe, ProjectionResult& result, NavArray<uint16_t>& candidates) const;
  bool NearestTriangle(const EndpointParams& probe, const NavArray<uint16_t>* candidates,
                       ProjectionResult& result) const;
  bool ChooseNearest(const EndpointParams& probe, const NavArray<uint16_t>& candidates, uint16_t& chosen) const;
  bool PrepareQuery(EndpointParams& query) const;
  void AppendOpenEdge(uint16_t tri, int edge, NavArray<OpenEdge>& out) const;
  // Appends the open edges (no neighbour) of the found triangles whose ends
  // a and b, in mesh space, meets(a, b) accepts.
  template <class Meets>
  void AppendOpenEdgesWhere(const NavArray<TriangleRef>& found, Meets meets, NavArray<OpenEdge>& out) const;
  // Tile grid and cell of the mesh; false when it is in no tile cell.
  bool GetTileGrid(TileGrid& grid, TileCell& cell) const;
  void WalkBorders(BorderVisitor& visitor, NavMesh* mesh, uint16_t border, bool forward);
};

}  // namespace Sextan
