#pragma once
// What a navigation mesh asks of the rest of the library: the mesh manager's
// id map, mesh table and tile sets, the navlink store, the multistates and
// the actors. The mesh manager installs its implementation when it is
// created and removes it when it is destroyed; without one every answer is
// "none" (no id, no slot, no mesh, no tile set, no navlink, no multistate, no
// actor), and callers check for that themselves.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/core/navtypes.h"

namespace Sextan {

class NavMesh;
class Actor;
struct NavLink;
struct TileGrid;

// One component of a multistate translation: a multistate and its stage count.
struct MultiStatePair {
  uint16_t m_MultiStateId = 0;
  uint16_t m_StageCount = 0;
};

class MeshServices {
 public:
  virtual ~MeshServices() = default;

  // Mesh manager: ids and slots. An id keeps its slot until the manager shuts
  // down; acquiring hands out a slot for an id not seen before.
  virtual MeshId GetMeshId(MeshIndex) = 0;
  virtual MeshIndex AcquireMeshIndex(MeshId) = 0;
  // A live mesh is registered under the id.
  virtual bool IsMeshLoaded(MeshId) = 0;
  // The registered mesh in a slot, looked up under the manager's read lock.
  virtual NavMesh* GetMesh(MeshIndex) = 0;
  // The owner of a registered mesh changed: place it again, knowing the
  // matrix it was placed with.
  virtual void ReplaceMesh(NavMesh&, const NavMatrix& previousOwnerMatrix) = 0;

  // Tile sets.
  virtual const TileGrid* FindTileSet(uint32_t id) = 0;
  virtual const TileGrid* FindOrCreateTileSet(uint32_t id, const TileGrid&) = 0;
  // Ids of the meshes in the neighbour cell of (column, row) in a direction
  // 0-7; null when that cell is outside the grid or there is no tile set.
  virtual const NavArray<MeshId>* GetNeighbourCell(uint32_t tileSetId, uint32_t column, uint32_t row,
                                                   uint32_t direction) = 0;

  // Navlink store: the links registered for a mesh slot, in its list order.
  virtual uint32_t GetNavLinkCount(MeshIndex) = 0;
  virtual NavLink* GetNavLink(MeshIndex, uint32_t i) = 0;
  virtual NavLink* FindNavLink(uint64_t key) = 0;
  // Registers a copy of a link read from a record.
  virtual bool AddNavLink(MeshIndex, const NavLink&) = 0;
  virtual bool FindNavLinksInVolume(MeshIndex, const QueryVolume&, NavArray<NavLink*>&) = 0;
  virtual bool FindNavLinksInSphere(MeshIndex, const EndpointParams&, NavArray<NavLink*>&) = 0;

  // Compaction renumbered the triangles of a mesh: navlink ends on them and
  // the store's per-triangle lists follow the table (old index to new,
  // 0xFFFF for removed), and listeners learn that the mesh changed.
  virtual void RemapNavLinkTriangles(MeshIndex, const NavArray<uint16_t>& table) = 0;
  virtual void MeshCompacted(MeshIndex) = 0;

  // Multistates. The pairs of a multistate are its translation's components,
  // or the single pair (id, stage count); none without the multistate.
  virtual void GetMultiStatePairs(uint16_t id, NavArray<MultiStatePair>&) = 0;
  // Read from a record: makes sure the first pair's multistate exists, and
  // registers the pairs as its translation (two or more) or drops it (one).
  virtual void SetMultiStatePairs(const NavArray<MultiStatePair>&) = 0;
  virtual bool AddToMultiState(MeshId, uint16_t id, uint16_t stage) = 0;
  virtual void RemoveFromMultiState(MeshId, uint16_t id, uint16_t stage) = 0;
  // 0xFFFF without the multistate.
  virtual uint16_t GetCurrentStage(uint16_t id) = 0;
  virtual void CollectMultiStateStitchCandidates(const NavMesh&, NavArray<MeshId>&) = 0;

  // Actors: the registered actor and its current transform.
  virtual Actor* FindActor(int32_t id) = 0;
  virtual bool GetActorMatrix(int32_t id, NavMatrix& out) = 0;
  // An actor moved: the meshes it carries are placed again, knowing the
  // transform they were placed with.
  virtual void MoveMeshesOfActor(int32_t id, const NavMatrix& previousTransform) = 0;
};

// The installed services, null when there are none: a mesh then stands on
// its own and every question gets the answer "none". Installed and removed
// while no other library operation runs, like the library's globals.
void SetMeshServices(MeshServices* services);
MeshServices* GetMeshServices();

}  // namespace Sextan
