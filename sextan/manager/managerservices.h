#pragma once
// The mesh services as the running manager answers them: ids and slots,
// the mesh table and tile sets from the manager, navlinks from the navlink
// store, actors from the actor manager. The library has no multistate
// operations yet: the manager knows no multistate and says so.
#include "sextan/core/meshservices.h"

namespace Sextan {

class NavMeshManager;

class ManagerMeshServices : public MeshServices {
 public:
  explicit ManagerMeshServices(NavMeshManager& manager) : m_Manager(manager) {}

  MeshId GetMeshId(MeshIndex index) override;
  MeshIndex AcquireMeshIndex(MeshId id) override;
  bool IsMeshLoaded(MeshId id) override;
  NavMesh* GetMesh(MeshIndex index) override;
  void ReplaceMesh(NavMesh& mesh, const NavMatrix& previousOwnerMatrix) override;
  void RemapNavLinkTriangles(MeshIndex mesh, const NavArray<uint16_t>& table) override;
  void MeshCompacted(MeshIndex mesh) override;

  const TileGrid* FindTileSet(uint32_t id) override;
  const TileGrid* FindOrCreateTileSet(uint32_t id, const TileGrid& grid) override;
  const NavArray<MeshId>* GetNeighbourCell(uint32_t tileSetId, uint32_t column, uint32_t row,
                                           uint32_t direction) override;

  uint32_t GetNavLinkCount(MeshIndex mesh) override;
  NavLink* GetNavLink(MeshIndex mesh, uint32_t i) override;
  NavLink* FindNavLink(uint64_t key) override;
  bool AddNavLink(MeshIndex mesh, const NavLink& link) override;
  bool FindNavLinksInVolume(MeshIndex mesh, const QueryVolume& volume, NavArray<NavLink*>& out) override;
  bool FindNavLinksInSphere(MeshIndex mesh, const EndpointParams& query, NavArray<NavLink*>& out) override;

  void GetMultiStatePairs(uint16_t id, NavArray<MultiStatePair>& out) override;
  void SetMultiStatePairs(const NavArray<MultiStatePair>& pairs) override;
  bool AddToMultiState(MeshId mesh, uint16_t id, uint16_t stage) override;
  void RemoveFromMultiState(MeshId mesh, uint16_t id, uint16_t stage) override;
  uint16_t GetCurrentStage(uint16_t id) override;
  void CollectMultiStateStitchCandidates(const NavMesh& mesh, NavArray<MeshId>& out) override;

  Actor* FindActor(int32_t id) override;
  bool GetActorMatrix(int32_t id, NavMatrix& out) override;
  void MoveMeshesOfActor(int32_t id, const NavMatrix& previousTransform) override;

 private:
  NavMeshManager& m_Manager;
};

}  // namespace Sextan
