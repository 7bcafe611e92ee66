#pragma once
// Chains of border records across meshes. Every open border knows the border
// before and after it along its contour, also where the contour runs on in a
// neighbouring mesh. Edges on tile-cell sides and on multistate stitch
// borders are no open borders: they are listed per mesh as external edges
// and a chain stops at one that faces nothing. Callers hold the manager's
// write lock; other meshes are looked up through the mesh services.
#include <cstdint>

#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/sachashmap.h"

namespace Sextan {

class NavMesh;

// An edge of a mesh on a tile-cell side or a stitch border. facing is 1 when
// something may lie beyond it (a cell outside the grid or a cell holding a
// mesh), 0 when an empty grid cell or a stitch border lies beyond it.
struct ExternalEdge {
  uint16_t m_Triangle = 0;
  uint8_t m_Edge = 0;
  uint8_t m_Facing = 0;
};

using NavMeshExternalEdges = NavArray<ExternalEdge>;

// The external edges of a mesh, or null when it lies in no tile cell, has
// no stitch borders, or has no such edge.
NavMeshExternalEdges* BuildExternalEdges(const NavMesh& mesh);

// An edge reached by a border walk: its two vertices in the owner's
// direction, the owning triangle and the edge index.
struct BorderEdge {
  int32_t m_VertexA = -1;
  int32_t m_VertexB = -1;
  TriangleRef m_Owner = InvalidRef;
  uint32_t m_Edge = 0;
};

// The external edges of the meshes met by one border operation, built on
// first use and freed with the object.
class NavMeshBorderUpdater {
 public:
  NavMeshBorderUpdater() = default;
  ~NavMeshBorderUpdater();
  NavMeshBorderUpdater(const NavMeshBorderUpdater&) = delete;
  NavMeshBorderUpdater& operator=(const NavMeshBorderUpdater&) = delete;

  // The mesh's list (built now when missing); null when it has none.
  const NavMeshExternalEdges* EdgesOf(const NavMesh& mesh);
  // True when the edge is an external edge of the mesh; facing gets its byte.
  bool IsExternalEdge(const NavMesh& mesh, uint16_t triangle, uint32_t edge, uint8_t* facing = nullptr);

 private:
  Tollix::SacHashMap<MeshIndex, NavMeshExternalEdges*> m_Edges{37, MemContainer};
};

// Turns around one vertex of start's edge (direction 0: the end vertex,
// towards the next border; 1: the start vertex, towards the previous one)
// until an edge without neighbour is met, or, with stopAtPatchChange, an
// edge between a patched and an unpatched triangle. mesh is the mesh of the
// start's owner. False when a mesh on the way is gone or a neighbour does
// not link back.
bool WalkToBorder(NavMesh& mesh, const BorderEdge& start, uint32_t direction, bool stopAtPatchChange, BorderEdge& out,
                  NavMesh** outMesh);

// Links one border in a direction to the border its walk reaches, creating
// that one when missing and then going on from it along the new chain.
void RelinkRecord(NavMeshBorderUpdater& updater, NavMesh* mesh, uint16_t border, uint32_t direction);
// Relinks every used, open border with a missing link in the meshes, their
// stitched neighbours of the first mesh's layer.
void RelinkMeshes(NavMeshBorderUpdater& updater, const NavArray<NavMesh*>& meshes);
void RelinkMesh(NavMeshBorderUpdater& updater, NavMesh& mesh);
// Relinks every used border of the mesh in both directions.
void RelinkAll(NavMeshBorderUpdater& updater, NavMesh& mesh);
// Creates the borders the listed triangles lack: one for an edge without
// neighbour triangle, one for the patched side of a patched/unpatched edge;
// external edges get none. New borders are linked at once.
void AddBorderRecords(NavMeshBorderUpdater& updater, NavMesh& mesh, const NavArray<uint16_t>& triangles);

// Link clean-up before relinking.
void DropLinksToMesh(NavMesh& mesh, MeshIndex removed);
void DropForeignLinks(NavMesh& mesh);
void DropForeignLinks(const NavArray<NavMesh*>& meshes);
void ResetLinks(NavMesh& mesh);

// Told after a mesh's borders were updated after a patch operation.
class BorderListener {
 public:
  virtual ~BorderListener() = default;
  virtual void OnBordersUpdated(uint8_t layer, NavMesh& mesh, const AxisBox& changeBox,
                                const NavArray<uint16_t>& newTriangles, const NavArray<uint16_t>& changedTriangles,
                                const NavArray<uint16_t>& releasedBorders, const NavArray<uint16_t>& borders) = 0;
};

}  // namespace Sextan
