#pragma once
// The registry of the process's navigation meshes and the library's main
// interface for the host. Meshes sit in a table indexed by a 16-bit mesh
// index; a 64-bit mesh id keeps the index it was first given until Shutdown,
// so a mesh loaded again returns to its slot. The manager owns the tile sets,
// the spatial organizer, the dynamic-operation queue and the multistates,
// and guards all of it with one reader-writer lock (recursive for the
// writer). Changes that invalidate paths are collected under the lock and
// handed to the listeners after it is released.
#include <cstdint>

#include "sextan/core/endpointparams.h"
#include "sextan/core/listener.h"
#include "sextan/core/meshposition.h"
#include "sextan/core/navarray.h"
#include "sextan/navmesh/borderlinks.h"
#include "sextan/core/sachashmap.h"
#include "sextan/core/spinrwlock.h"
#include "sextan/navmesh/patchedges.h"
#include "sextan/manager/managerservices.h"
#include "sextan/navmesh/meshrecords.h"
#include "sextan/navmesh/tilegrid.h"
#include "tollix/serialization/serializerinterface.h"

namespace Sextan {

class NavMesh;
class NavMeshOrganizer;
class NavMeshTileSet;
class DynamicOpManager;
class NavMeshMultiStateManager;
struct NavLink;
struct NavLinkRequest;
struct NavLinkBuildItem;
struct NavTriangle;
struct PathResult;

// What changed since the listeners were last called.
struct NavMeshChangeRecord {
  NavArray<TriangleRef> m_ChangedTriangles{MemContainer};
  NavArray<uint64_t> m_RemovedNavLinks{MemContainer};
  NavArray<MeshIndex> m_ChangedMeshes{MemContainer};

  bool IsEmpty() const {
    return m_ChangedTriangles.GetCount() == 0 && m_RemovedNavLinks.GetCount() == 0 && m_ChangedMeshes.GetCount() == 0;
  }
};


// Two visitor words of a border record.
struct BorderVisitorWords {
  int32_t m_Words[2] = {0, 0};
};

class NavMeshManager {
 public:
  using TileSetMap = Tollix::SacHashMap<uint32_t, NavMeshTileSet*>;

  // Creates the dynamic-operation queue and the multistate manager and
  // installs the mesh services, so meshes reach the manager.
  NavMeshManager();
  // Takes its mesh services away again. Meshes and tile sets must be gone
  // (Shutdown) first.
  virtual ~NavMeshManager();
  NavMeshManager(const NavMeshManager&) = delete;
  NavMeshManager& operator=(const NavMeshManager&) = delete;

  // --- registry ---
  // The organizer of the world: origin +- worldSize on each axis. A second
  // call replaces it and files the registered meshes into the new one.
  virtual void Init(const NavVector& origin, float worldSize);
  // Destroys every mesh, tile set and navlink and forgets every index; the
  // organizer, the listeners and the queued operations remain.
  virtual void Shutdown();
  // Reads a version word and a navmesh record and registers the mesh; the
  // mesh id, or all ones when the record or the registration was refused
  // (whatever the record registered is then taken back).
  virtual MeshId LoadNavMesh(Tollix::SerializerInterface& serializer, bool stitchTileNeighbours, bool activate,
                             bool relinkBorders, bool applyFootprints);
  virtual bool DestroyNavMesh(MeshId id, bool destroyEmptyTileSet);
  virtual bool DestroyNavMeshesOfActor(int32_t actorId, bool destroyEmptyTileSet);
  virtual uint16_t GetMeshSlotCount() const { return static_cast<uint16_t>(m_Meshes.GetCount()); }
  virtual uint16_t GetNavMeshCount() const;
  virtual NavMesh* GetNavMesh(MeshIndex index) const;
  // Compaction under the write lock: false for an empty slot or a refused
  // (patched, not forced) mesh; a mesh that changed reaches the listeners
  // with the next notification.
  virtual bool CompactNavMesh(MeshIndex index, bool force);
  virtual bool CompactAllNavMeshes(bool force);
  // Compacts, then writes the mesh's record (version word first).
  virtual bool CompactAndSaveNavMesh(Tollix::SerializerInterface& serializer, MeshIndex index, bool force);
  // The same lookup for a caller that already holds the lock (a search
  // holds the read side throughout): no second trip through the lock.
  NavMesh* GetNavMeshHeld(MeshIndex index) const { return LoadedMesh(index); }
  virtual NavMesh* GetNavMeshById(MeshId id) const;
  virtual NavMesh* GetNavMeshOfTriangle(TriangleRef ref) const;
  virtual MeshIndex FindMeshIndex(MeshId id) const;
  virtual MeshIndex ReserveMeshIndex(MeshId id);
  virtual MeshId GetMeshId(MeshIndex index) const;
  // Setters ignore an index without a loaded mesh (and a triangle index
  // past the mesh's triangles).
  virtual void SetNavMeshActive(MeshIndex index, bool active);
  virtual void SetNavMeshOwner(MeshIndex index, int32_t actorId);
  virtual void SetNavMeshPatchCleanup(MeshIndex index, uint8_t value);
  virtual void SetTriangleAreaType(MeshIndex index, uint16_t triangle, uint8_t areaType);
  virtual void AddListener(ListenerDelegate* listener);
  virtual void RemoveListener(ListenerDelegate* listener);
  virtual void CollectNavMeshesOfActor(int32_t actorId, NavArray<NavMesh*>& out) const;
  virtual bool HasNavMeshOfActor(int32_t actorId) const;
  virtual bool IsAnyNavMeshPatched() const;
  virtual void SetBorderListener(BorderListener* listener);
  // Told of every patch edge when the patches change (null: nobody).
  virtual void SetEdgeCallback(PatchEdgeCallback* callback);
  virtual uint64_t GetAverageOperationTime(uint32_t kind) const;
  virtual uint64_t GetAveragePostProcessingTime() const;
  // Footprint changes are queued and cut into the meshes by the next
  // ProcessDynamicOperations (the engine's navigation step), which tells the
  // listeners what changed. The budget is in microseconds. Each listed
  // path not already known as changed gets its status checked again after
  // every operation that changed meshes.
  virtual void QueueActorUpdate(int32_t actorId);
  virtual void QueueActorRemoval(int32_t actorId);
  virtual bool ProcessDynamicOperations(int64_t budgetMicroseconds, bool force,
                                        const NavArray<PathResult*>* paths = nullptr);

  // --- multistates ---
  // A component of a composite multistate counts as a multistate.
  virtual bool MultiStateExists(uint16_t id) const;
  // Switches the multistate (a component's switch switches its composite)
  // to the stage; false for an unknown multistate.
  virtual bool SetMultiStateStage(uint16_t id, uint16_t stage);
  // A component's own stage, else the multistate's current stage.
  virtual bool GetMultiStateStage(uint16_t id, uint16_t& stage) const;
  // Stitches or unstitches the current stage's meshes; active flags stay.
  virtual bool StitchMultiState(uint16_t id, bool stitch);

  // --- tile sets ---
  // -1 (0xFFFFFFFF) when no mesh has the id.
  virtual uint32_t GetTileSetIdOfNavMesh(MeshId id) const;
  virtual NavMeshTileSet* FindTileSet(uint32_t id) const;
  virtual bool DestroyNavMeshesInTile(uint32_t tileSetId, const TileCell& cell, bool destroyEmptyTileSet);
  virtual bool DestroyNavMeshesOfTileSet(uint32_t tileSetId, bool destroyTileSet);
  virtual bool HasTileSets() const { return m_TileSets.GetCount() != 0; }
  // The cells of every tile set under the box (x and y), one list.
  virtual void CollectTileCellsInBox(NavArray<TileCell>& out, const AxisBox& box) const;

  // --- queries across meshes ---
  virtual bool CollectNavMeshesInSphere(const EndpointParams& params, NavArray<NavMesh*>& out) const;
  virtual bool CollectNavMeshesInVolume(const QueryVolume& volume, NavArray<NavMesh*>& out) const;
  virtual bool FindNavLinksInSphere(const EndpointParams& params, NavArray<NavLink*>& out) const;
  virtual bool FindNavLinksInVolume(const QueryVolume& volume, NavArray<NavLink*>& out) const;
  virtual bool FindBordersInSphere(const EndpointParams& params, NavArray<BorderRef>& out) const;
  virtual bool FindBordersInVolume(const QueryVolume& volume, NavArray<BorderRef>& out) const;
  virtual bool CollectOpenEdgesInSphere(const EndpointParams& params, NavArray<OpenEdge>& out) const;
  virtual bool CollectOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const;
  virtual bool FindTrianglesInVolume(const QueryVolume& volume, NavArray<TriangleRef>& out) const;
  virtual bool FindTrianglesInSphere(const EndpointParams& params, NavArray<TriangleRef>& out) const;
  // The hint mesh alone first, then every candidate mesh: the nearest direct
  // hit, or (acceptNearest) the nearest of direct hits and nearest triangles.
  virtual bool FindClosestLocation(const EndpointParams& params, ProjectionResult& result, bool acceptNearest) const;
  virtual bool LocateMeshPosition(const EndpointParams& params, MeshPosition& out, bool acceptNearest) const;
  // The neighbour reference as the triangle stores it; all ones without one.
  virtual TriangleRef GetTriangleNeighbour(TriangleRef ref, uint32_t edge) const;
  virtual NavTriangle* GetTriangle(TriangleRef ref) const;
  // False (points untouched) for a reference without a triangle.
  virtual bool GetEdgePositions(TriangleRef ref, uint32_t edge, NavVector& a, NavVector& b) const;
  virtual bool GetSharedEdgePositions(TriangleRef ref, TriangleRef neighbour, NavVector& a, NavVector& b) const;
  // GetEdgePositions for a caller that already holds the lock.
  bool GetEdgePositionsHeld(TriangleRef ref, uint32_t edge, NavVector& a, NavVector& b) const;
  bool IntersectEdgeWithSegment(TriangleRef ref, uint32_t edge, const NavVector& p, const NavVector& q, float& t,
                                float& u) const;
  virtual NavMeshBorder* GetBorder(BorderRef ref) const;
  virtual bool SetBorderVisitorWords(BorderRef ref, const BorderVisitorWords& words);
  virtual void ApplyBorderVisitorWords(const Tollix::SacHashMap<uint32_t, BorderVisitorWords>& words);
  virtual void VisitBorderContours(BorderVisitor& visitor);
  // The open edges of the walkable surface reachable from the point's
  // triangle within the radius (x-y); true when any was found.
  virtual bool FloodOpenEdgesAroundPoint(const EndpointParams& params, ProjectionResult& result,
                                         NavArray<OpenEdge>& out) const;
  // The same from the triangles in the volume; true when none was found.
  virtual bool FloodOpenEdgesInVolume(const QueryVolume& volume, NavArray<OpenEdge>& out) const;

  // --- navlinks and path validity ---
  // Builds the request's links (point links located with acceptNearest) and
  // registers them; false, with nothing created, when the request is refused.
  virtual bool AddNavLink(const NavLinkRequest& request, bool acceptNearest, NavArray<NavLink*>* result);
  virtual bool RemoveNavLink(uint64_t id);
  virtual void RemoveNavLinksOfClient(uint8_t mapIndex, uint64_t clientId);
  virtual void EnableNavLink(uint64_t id, bool enable);
  virtual void EnableNavLinksOfClient(uint8_t mapIndex, uint64_t clientId, bool enable);
  virtual void SetNavLinkState(uint64_t id, uint32_t state);
  virtual void SetNavLinksStateOfClient(uint8_t mapIndex, uint64_t clientId, uint32_t state);
  virtual NavLink* FindNavLink(uint64_t id) const;
  virtual NavLink* GetFirstNavLinkOfClient(uint8_t mapIndex, uint64_t clientId) const;
  virtual uint32_t GetNavLinksOfClient(uint8_t mapIndex, uint64_t clientId, const NavArray<NavLink*>** out) const;
  // 0: the path is still usable; 2: a navlink or triangle of it changed;
  // 3: a mesh of it is gone.
  virtual uint32_t CheckPathValidity(const PathResult& path) const;
  // Registers build items under the write lock; the registered links are
  // appended to result when given.
  void CreateNavLinks(NavLinkBuildItem* first, NavLinkBuildItem* last, NavArray<NavLink*>* result);
  NavLink* CreateNavLinkWithDerivedId(uint32_t crc, const NavLinkBuildItem& item, const NavLinkRequest& request);

  // --- library side ---
  bool RegisterNavMesh(NavMesh& mesh, bool inTileCell);
  void CompleteRegistration(NavMesh& mesh, bool stitchTileNeighbours, bool activate, bool relinkBorders,
                            bool applyFootprints);
  void UnregisterNavMesh(NavMesh& mesh);
  // The caller holds the write lock.
  bool DestroyNavMeshLocked(MeshId id, bool destroyEmptyTileSet);
  bool RefileNavMesh(NavMesh& mesh, const NavMatrix& previousTransform);
  void UpdateNavMeshesOfActor(int32_t actorId, const NavMatrix& previousTransform);
  void OnActorUnregistered(int32_t actorId, const NavMatrix& previousTransform, bool destroyMeshes);
  bool CollectStitchedNeighbours(const NavMesh& mesh, NavArray<NavMesh*>& out) const;
  // The caller holds the write lock.
  void MergeChanges(const NavMeshChangeRecord& record);
  // Without the lock: listeners may call the manager.
  void NotifyListeners();

  NavMeshTileSet* GetOrCreateTileSet(uint32_t id, const TileGrid& grid);
  bool DestroyTileSet(uint32_t id);
  bool DestroyNavMeshesInCell(NavMeshTileSet* tileSet, const TileCell& cell, bool destroyEmptyTileSet);
  void DestroyAllTileSets();

  bool CollectSphereCandidates(const EndpointParams& params, NavArray<NavMesh*>& out) const;
  bool CollectVolumeCandidates(const QueryVolume& volume, NavArray<NavMesh*>& out) const;

  SpinRWLock& GetLock() const { return m_Lock; }
  NavMeshOrganizer* GetOrganizer() const { return m_Organizer; }
  const TileSetMap& GetTileSets() const { return m_TileSets; }
  BorderListener* GetBorderListener() const { return m_BorderListener; }
  PatchEdgeCallback* GetEdgeCallback() const { return m_EdgeCallback; }
  DynamicOpManager* GetDynamicOpManager() const { return m_DynamicOps; }
  NavMeshMultiStateManager* GetMultiStateManager() const { return m_MultiStates; }
  const NavMeshChangeRecord& GetPendingChanges() const { return m_PendingChanges; }

 private:
  // What a load registered elsewhere while its record was read, so that a
  // refused registration can take it back.
  struct LoadJournal {
    bool m_Open = false;
    NavArray<uint64_t> m_NewLinks{MemStackContainer};
    uint32_t m_CreatedTileSet = 0xFFFFFFFFu;
    bool m_TileSetCreated = false;
  };
  friend class ManagerMeshServices;

  void RollBackLoad(MeshIndex index);
  NavMesh* LoadedMesh(MeshIndex index) const { return index < m_Meshes.GetCount() ? m_Meshes[index] : nullptr; }
  void FloodStep(const EndpointParams& filter, NavArray<TriangleRef>& queue, NavArray<TriangleRef>& visited, bool first,
                 const AxisBox& box, NavArray<OpenEdge>& out) const;
  void Flood(const EndpointParams& filter, NavArray<TriangleRef>& queue, const AxisBox& box,
             NavArray<OpenEdge>& out) const;

  NavArray<ListenerDelegate*> m_Listeners{MemContainer};
  NavArray<NavMesh*> m_Meshes{MemContainer};
  Tollix::SacHashMap<uint64_t, MeshIndex> m_IndexMap{37, MemContainer};
  TileSetMap m_TileSets{37, MemContainer};
  NavMeshOrganizer* m_Organizer = nullptr;
  DynamicOpManager* m_DynamicOps = nullptr;
  BorderListener* m_BorderListener = nullptr;
  PatchEdgeCallback* m_EdgeCallback = nullptr;
  NavMeshMultiStateManager* m_MultiStates = nullptr;
  mutable SpinRWLock m_Lock;
  NavMeshChangeRecord m_PendingChanges;
  LoadJournal m_Journal;
  ManagerMeshServices m_Services{*this};
};

}  // namespace Sextan
