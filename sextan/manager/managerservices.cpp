/*
 * Answers the mesh services by passing requests on to the nav mesh manager, the global navlink
 * store, the multistate manager and the actor manager. The object keeps nothing but its reference
 * to the manager, so an answer reflects those stores at the moment of the call. The navlink store,
 * the multistate manager and the actor manager may be absent; a request that needs one then gives
 * null, zero, false or 0xFFFF, or has no effect. Two methods keep books as well: a compaction is
 * merged into the manager's pending changes, and a newly added link is noted in the load journal
 * while that is open.
 */
#include "sextan/manager/managerservices.h"

#include "sextan/core/actor.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/tileset.h"
#include "sextan/multistate/multistatemanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"

namespace Sextan {

MeshId ManagerMeshServices::GetMeshId(MeshIndex index) { return m_Manager.GetMeshId(index); }
// An unknown id gets a new slot here, so this call can grow the mesh table. It gives
// InvalidMeshIndex when no slot can be had.
MeshIndex ManagerMeshServices::AcquireMeshIndex(MeshId id) { return m_Manager.ReserveMeshIndex(id); }
bool ManagerMeshServices::IsMeshLoaded(MeshId id) { return m_Manager.GetNavMeshById(id) != nullptr; }
NavMesh* ManagerMeshServices::GetMesh(MeshIndex index) { return m_Manager.GetNavMesh(index); }

// The matrix must be the owner's from before the change, because the organizer uses it to take the
// mesh out of its old place. The result of the refiling is dropped, so the caller does not learn
// of a failure.
void ManagerMeshServices::ReplaceMesh(NavMesh& mesh, const NavMatrix& previousOwnerMatrix) {
  m_Manager.RefileNavMesh(mesh, previousOwnerMatrix);
}

// The table is indexed by the old triangle number and holds the new one: with table[7] = 3, a link
// end on triangle 7 of this mesh moves to triangle 3.
void ManagerMeshServices::RemapNavLinkTriangles(MeshIndex mesh, const NavArray<uint16_t>& table) {
  if (!g_GlobalNavLinksManager) return;
  MeshLinks* links = g_GlobalNavLinksManager->GetMeshLinks(mesh);
  if (!links) return;
  const uint32_t count = g_GlobalNavLinksManager->GetMeshLinkCount(mesh);
  for (uint32_t i = 0; i < count; ++i) {
    NavLink* link = g_GlobalNavLinksManager->GetMeshLink(mesh, i);
    if (!link) continue;
    for (NavLinkEnd* end : {&link->m_Source, &link->m_Destination}) {
      // The two ends of a link may lie on different meshes, and the table speaks for this mesh's
      // numbering alone. For a link from mesh 4 to mesh 9, compacting mesh 4 rewrites the source
      // and leaves the destination as it is.
      if (end->m_Triangle == InvalidRef || RefMeshIndex(end->m_Triangle) != mesh) continue;
      const uint16_t t = static_cast<uint16_t>(end->m_Triangle & 0xFFFFu);
      // A triangle number beyond the table has no new number, so that end keeps its reference.
      if (t < table.GetCount()) end->m_Triangle = MakeRef(mesh, table[t]);
    }
  }
  g_GlobalNavLinksManager->RemapTriangles(*links, table);
}

// Listeners are not told here. The mesh waits in the pending changes until NotifyListeners runs.
void ManagerMeshServices::MeshCompacted(MeshIndex mesh) {
  NavMeshChangeRecord record;
  record.m_ChangedMeshes.Append(mesh);
  m_Manager.MergeChanges(record);
}

const TileGrid* ManagerMeshServices::FindTileSet(uint32_t id) {
  const NavMeshTileSet* tileSet = m_Manager.FindTileSet(id);
  return tileSet ? &tileSet->GetGrid() : nullptr;
}

const TileGrid* ManagerMeshServices::FindOrCreateTileSet(uint32_t id, const TileGrid& grid) {
  const NavMeshTileSet* tileSet = m_Manager.GetOrCreateTileSet(id, grid);
  return tileSet ? &tileSet->GetGrid() : nullptr;
}

const NavArray<MeshId>* ManagerMeshServices::GetNeighbourCell(uint32_t tileSetId, uint32_t column, uint32_t row,
                                                              uint32_t direction) {
  const NavMeshTileSet* tileSet = m_Manager.FindTileSet(tileSetId);
  return tileSet ? tileSet->GetNeighbourCell(TileCell{column, row}, direction) : nullptr;
}

uint32_t ManagerMeshServices::GetNavLinkCount(MeshIndex mesh) {
  return g_GlobalNavLinksManager ? g_GlobalNavLinksManager->GetMeshLinkCount(mesh) : 0;
}

NavLink* ManagerMeshServices::GetNavLink(MeshIndex mesh, uint32_t i) {
  return g_GlobalNavLinksManager ? g_GlobalNavLinksManager->GetMeshLink(mesh, i) : nullptr;
}

NavLink* ManagerMeshServices::FindNavLink(uint64_t key) {
  return g_GlobalNavLinksManager ? g_GlobalNavLinksManager->FindLink(key) : nullptr;
}

bool ManagerMeshServices::AddNavLink(MeshIndex mesh, const NavLink& link) {
  if (!g_GlobalNavLinksManager) return false;
  // A link registered anew by a load that is refused later is taken back.
  const bool known = g_GlobalNavLinksManager->FindLink(link.m_Id) != nullptr;
  // The lookup for known has to come before this call. Once the link is loaded FindLink would find
  // it either way, and nothing would reach the journal.
  if (!g_GlobalNavLinksManager->LoadMeshLink(mesh, link)) return false;
  // Links that were there before the load stay out of the journal, so that taking back a refused
  // load does not remove them.
  if (!known && m_Manager.m_Journal.m_Open) m_Manager.m_Journal.m_NewLinks.Append(link.m_Id);
  return true;
}

bool ManagerMeshServices::FindNavLinksInVolume(MeshIndex mesh, const QueryVolume& volume, NavArray<NavLink*>& out) {
  return g_GlobalNavLinksManager && g_GlobalNavLinksManager->QueryLinksInVolume(mesh, volume, out);
}

bool ManagerMeshServices::FindNavLinksInSphere(MeshIndex mesh, const EndpointParams& query, NavArray<NavLink*>& out) {
  return g_GlobalNavLinksManager && g_GlobalNavLinksManager->QueryLinksInSweptSphere(mesh, query, out);
}

namespace {
MultiStateTranslator* Translator(NavMeshManager& manager) {
  NavMeshMultiStateManager* multiStates = manager.GetMultiStateManager();
  return multiStates ? multiStates->GetTranslator() : nullptr;
}
}  // namespace

// A registered translation wins. Without one the multistate is described by a single pair of its
// own id and stage count: id 5 with 3 stages gives {5, 3}. An unknown id appends nothing.
void ManagerMeshServices::GetMultiStatePairs(uint16_t id, NavArray<MultiStatePair>& out) {
  MultiStateTranslator* translator = Translator(m_Manager);
  if (translator && translator->GetTranslationPairs(id, out)) return;
  NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager();
  const NavMeshMultiState* multiState = multiStates ? multiStates->FindMultiState(id) : nullptr;
  if (multiState) out.Append(MultiStatePair{id, static_cast<uint16_t>(multiState->m_Stages.GetCount())});
}

void ManagerMeshServices::SetMultiStatePairs(const NavArray<MultiStatePair>& pairs) {
  NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager();
  MultiStateTranslator* translator = Translator(m_Manager);
  // The empty list must be turned away here, since pairs[0] is read next.
  if (!multiStates || !translator || pairs.GetCount() == 0) return;
  // The first pair names the multistate the list belongs to. It is created even when the list
  // holds one pair and no translation follows.
  multiStates->GetOrCreateMultiState(pairs[0].m_MultiStateId);
  if (pairs.GetCount() >= 2) {
    translator->RegisterTranslation(pairs[0].m_MultiStateId, pairs);
  } else {
    // One pair means no translation, matching the single pair GetMultiStatePairs gives in that
    // case, so an older translation is dropped.
    translator->RemoveTranslation(pairs[0].m_MultiStateId);
  }
}

bool ManagerMeshServices::AddToMultiState(MeshId mesh, uint16_t id, uint16_t stage) {
  NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager();
  // The multistate is created on demand, so a mesh can join one that nobody has set up yet.
  if (!multiStates || !multiStates->GetOrCreateMultiState(id)) return false;
  return multiStates->AddMeshToMultiState(id, stage, mesh);
}

void ManagerMeshServices::RemoveFromMultiState(MeshId mesh, uint16_t id, uint16_t stage) {
  if (NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager()) {
    multiStates->RemoveMeshFromMultiState(id, stage, mesh);
  }
}

uint16_t ManagerMeshServices::GetCurrentStage(uint16_t id) {
  uint16_t stage = 0xFFFF;
  NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager();
  // The value is set again after a failed call, so that anything the call left in stage is not
  // returned as a real stage.
  if (multiStates && !multiStates->GetCurrentStage(id, stage)) stage = 0xFFFF;
  return stage;
}

void ManagerMeshServices::CollectMultiStateStitchCandidates(const NavMesh& mesh, NavArray<MeshId>& out) {
  if (NavMeshMultiStateManager* multiStates = m_Manager.GetMultiStateManager()) {
    multiStates->CollectStitchCandidates(mesh, out);
  }
}

// Without an actor manager no actor is known: owned meshes are then placed
// by their local matrix alone.
Actor* ManagerMeshServices::FindActor(int32_t id) {
  // The cast wraps a negative id to a large one: -1 is looked up as 0xFFFFFFFF.
  return g_ActorManager ? g_ActorManager->GetActor(static_cast<uint32_t>(id)) : nullptr;
}

// When the actor is unknown, out keeps the value the caller gave it, so the result must be checked
// before out is used.
bool ManagerMeshServices::GetActorMatrix(int32_t id, NavMatrix& out) {
  const Actor* actor = FindActor(id);
  if (!actor) return false;
  out = actor->GetTransform();
  return true;
}

void ManagerMeshServices::MoveMeshesOfActor(int32_t id, const NavMatrix& previousTransform) {
  m_Manager.UpdateNavMeshesOfActor(id, previousTransform);
}

}  // namespace Sextan
