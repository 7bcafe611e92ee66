/*
 * Constructing the object makes it the installed MeshServices, and destroying it reinstates the
 * one found before. From then on, code under test that asks the installed services is answered
 * from plain public containers, which a test can fill or inspect directly. Notifications such as
 * replaced or compacted meshes and moved actors are recorded rather than acted on. Register
 * connects the slot table, the mesh table and the mesh's own index, so it has to come before
 * GetMesh can find the mesh.
 */
#pragma once
// Stand-ins for the mesh manager, the navlink store, the multistates and the
// actors, as far as a mesh asks them: an id map that hands out slots in
// order, a mesh table, tile sets, a navlink list per slot, multistate pairs
// and actor matrices. Installed for the lifetime of the object.
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "sextan/core/meshservices.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/navmesh/tilegrid.h"

namespace Sextan::testing {

// Links and tile sets are owned here, but registered meshes are borrowed: a mesh must stay alive
// for as long as lookups may return it.
class FakeMeshServices : public MeshServices {
 public:
  // Puts back what was installed before, so a test leaves the services as
  // it found them.
  FakeMeshServices() : m_Previous(GetMeshServices()) { SetMeshServices(this); }
  // Nested objects have to be destroyed in reverse order, or an older one would be put back over a
  // newer.
  ~FakeMeshServices() override { SetMeshServices(m_Previous); }
  FakeMeshServices(const FakeMeshServices&) = delete;
  FakeMeshServices& operator=(const FakeMeshServices&) = delete;

  MeshId GetMeshId(MeshIndex index) override { return index < ids.size() ? ids[index] : InvalidMeshId; }
  // The same id gets the same slot back, and slots are not freed. With ids {0x71, 0x72}, asking
  // for 0x72 gives 1, while 0x73 is appended and gives 2.
  MeshIndex AcquireMeshIndex(MeshId id) override {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return static_cast<MeshIndex>(i);
    }
    ids.push_back(id);
    return static_cast<MeshIndex>(ids.size() - 1);
  }
  // Asks the registered meshes rather than the id list, since an id can hold a slot before its
  // mesh is registered.
  bool IsMeshLoaded(MeshId id) override {
    for (auto& [index, mesh] : meshes) {
      if (mesh->GetMeshId() == id) return true;
    }
    return false;
  }
  NavMesh* GetMesh(MeshIndex index) override {
    auto it = meshes.find(index);
    return it == meshes.end() ? nullptr : it->second;
  }
  // Registers a mesh under its id's slot, as the manager would.
  void Register(NavMesh& mesh) {
    // The slot must be in the mesh before AssignMeshIndex runs, as that call is passed no index.
    mesh.m_MeshIndex = AcquireMeshIndex(mesh.GetMeshId());
    meshes[mesh.m_MeshIndex] = &mesh;
    mesh.AssignMeshIndex();
  }
  void ReplaceMesh(NavMesh& mesh, const NavMatrix& previous) override { replaced.push_back({&mesh, previous}); }
  void RemapNavLinkTriangles(MeshIndex mesh, const NavArray<uint16_t>& table) override {
    for (NavLink* link : LinksOf(mesh)) {
      for (NavLinkEnd* end : {&link->m_Source, &link->m_Destination}) {
        // The low 16 bits of a reference are the triangle, looked up as old number to new: with
        // table[4] = 2, an end on triangle 4 moves to 2. Unset ends and ends in other meshes keep
        // their value.
        if (end->m_Triangle != InvalidRef && RefMeshIndex(end->m_Triangle) == mesh) {
          end->m_Triangle = MakeRef(mesh, table[end->m_Triangle & 0xFFFFu]);
        }
      }
    }
  }
  void MeshCompacted(MeshIndex mesh) override { compacted.push_back(mesh); }
  std::vector<MeshIndex> compacted;

  const TileGrid* FindTileSet(uint32_t id) override {
    auto it = tileSets.find(id);
    return it == tileSets.end() ? nullptr : it->second.get();
  }
  // The first grid stored under an id wins; a later call with the same id gets that one and its
  // own grid is ignored.
  const TileGrid* FindOrCreateTileSet(uint32_t id, const TileGrid& grid) override {
    auto& slot = tileSets[id];
    if (!slot) slot = std::make_unique<TileGrid>(grid);
    return slot.get();
  }
  const NavArray<MeshId>* GetNeighbourCell(uint32_t tileSetId, uint32_t column, uint32_t row,
                                           uint32_t direction) override {
    auto it = cells.find({tileSetId, column, row, direction});
    return it == cells.end() ? nullptr : it->second.get();
  }

  uint32_t GetNavLinkCount(MeshIndex mesh) override { return static_cast<uint32_t>(LinksOf(mesh).size()); }
  NavLink* GetNavLink(MeshIndex mesh, uint32_t i) override {
    auto list = LinksOf(mesh);
    return i < list.size() ? list[i] : nullptr;
  }
  NavLink* FindNavLink(uint64_t key) override {
    for (auto& [mesh, link] : links) {
      if (link->m_Id == key) return link.get();
    }
    return nullptr;
  }
  bool AddNavLink(MeshIndex mesh, const NavLink& link) override {
    // Each link has its own heap object, so pointers handed out earlier survive growth of the
    // vector.
    auto copy = std::make_unique<NavLink>();
    *copy = link;
    links.emplace_back(mesh, std::move(copy));
    return true;
  }
  bool FindNavLinksInVolume(MeshIndex, const QueryVolume&, NavArray<NavLink*>&) override { return false; }
  bool FindNavLinksInSphere(MeshIndex, const EndpointParams&, NavArray<NavLink*>&) override { return false; }

  // Appends to out without clearing it, and adds nothing for an unknown id.
  void GetMultiStatePairs(uint16_t id, NavArray<MultiStatePair>& out) override {
    auto it = pairs.find(id);
    if (it == pairs.end()) return;
    for (const MultiStatePair& p : it->second) out.Append(p);
  }
  void SetMultiStatePairs(const NavArray<MultiStatePair>& read) override {
    // The id comes from the first pair, so the array must not be empty. Any list already held for
    // that id is replaced whole.
    pairs[read[0].m_MultiStateId] = std::vector<MultiStatePair>(read.begin(), read.end());
  }
  bool AddToMultiState(MeshId id, uint16_t multiState, uint16_t stage) override {
    members.push_back({id, multiState, stage});
    return true;
  }
  void RemoveFromMultiState(MeshId id, uint16_t multiState, uint16_t) override {
    // Recorded apart from the additions; members keeps its entry.
    removedMembers.push_back({id, multiState});
  }
  uint16_t GetCurrentStage(uint16_t id) override {
    auto it = currentStages.find(id);
    // 0xFFFF is the answer for a multistate whose stage the test has not set.
    return it == currentStages.end() ? 0xFFFF : it->second;
  }
  void CollectMultiStateStitchCandidates(const NavMesh&, NavArray<MeshId>&) override {}
  Actor* FindActor(int32_t) override { return nullptr; }
  bool GetActorMatrix(int32_t id, NavMatrix& out) override {
    auto it = actorMatrices.find(id);
    if (it == actorMatrices.end()) return false;
    out = it->second;
    return true;
  }
  void MoveMeshesOfActor(int32_t id, const NavMatrix& previous) override { movedActors.push_back({id, previous}); }

  // Keeps insertion order, which is the numbering GetNavLink uses.
  std::vector<NavLink*> LinksOf(MeshIndex mesh) {
    std::vector<NavLink*> list;
    for (auto& [index, link] : links) {
      if (index == mesh) list.push_back(link.get());
    }
    return list;
  }

  std::vector<MeshId> ids;
  std::map<MeshIndex, NavMesh*> meshes;
  std::vector<std::pair<NavMesh*, NavMatrix>> replaced;
  std::vector<std::pair<int32_t, NavMatrix>> movedActors;
  std::map<uint32_t, std::unique_ptr<TileGrid>> tileSets;
  // Keyed by tile set, column, row and direction, in that order.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, std::unique_ptr<NavArray<MeshId>>> cells;
  std::vector<std::pair<MeshIndex, std::unique_ptr<NavLink>>> links;
  std::map<uint16_t, std::vector<MultiStatePair>> pairs;
  std::vector<std::tuple<MeshId, uint16_t, uint16_t>> members;
  std::vector<std::pair<MeshId, uint16_t>> removedMembers;
  std::map<uint16_t, uint16_t> currentStages;
  std::map<int32_t, NavMatrix> actorMatrices;

 private:
  MeshServices* m_Previous;
};

}  // namespace Sextan::testing
