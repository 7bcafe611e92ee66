// The manager's operations over the other services: start-up and shutdown
// of its organizer, dynamic operations and multistates, loading,
// registering and destroying meshes (with their navlinks, stitch clients
// and footprint operations), actors leaving, multistate stages and the
// dynamic operations. The mesh table itself is in meshtable.cpp.
#include "sextan/manager/navmeshmanager.h"

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/dynamic/dynamicopmanager.h"
#include "sextan/manager/organizer.h"
#include "sextan/manager/tileset.h"
#include "sextan/multistate/multistatemanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// An id with no index is told apart from one whose index is still reserved but whose slot is
// empty, as after destroying the same mesh twice.
constexpr uint32_t CodeNoSuchMesh = 0x4E000003;
constexpr uint32_t CodeMeshAlreadyNull = 0x4E000004;
constexpr uint32_t CodeUnregisterUnknown = 0x4E00000D;

// The messages print with %lld, so an id with its top bit set shows as negative: all ones, the
// invalid id, comes out as -1.
long long AsPrinted(MeshId id) { return static_cast<long long>(id); }

}  // namespace

// Shutdown runs here against empty tables and, being called from a constructor, resolves to this
// class's own version. The services go in last, once the members behind them are set up.
NavMeshManager::NavMeshManager() {
  m_DynamicOps = New<DynamicOpManager>(MemNavMeshManager, "DynamicOpManager");
  m_MultiStates = New<NavMeshMultiStateManager>(MemNavMeshManager, "NavMeshMultiStateManager");
  Shutdown();
  SetMeshServices(&m_Services);
}

NavMeshManager::~NavMeshManager() {
  // Another manager may have installed its own services since, so they are cleared only while they
  // are still this one's.
  if (GetMeshServices() == &m_Services) SetMeshServices(nullptr);
  Delete(m_MultiStates);
  Delete(m_DynamicOps);
  Delete(m_Organizer);
  // The tile sets themselves went with Shutdown.
  m_TileSets.Clear();
}

// The new organizer is built before the old one is touched, so a failed allocation leaves the old
// one in use. worldSize is a half extent: origin 0 and worldSize 1000 give a world from -1000 to
// 1000.
void NavMeshManager::Init(const NavVector& origin, float worldSize) {
  WriteLockGuard lock(&m_Lock);
  NavMeshOrganizer* organizer = New<NavMeshOrganizer>(MemNavMeshManager, "NavMeshOrganizer", origin, Splat(worldSize));
  if (!organizer) return;
  NavMeshOrganizer* previous = m_Organizer;
  m_Organizer = organizer;
  // The meshes filed in the previous organizer move to the new one.
  if (previous) {
    // Tile-cell meshes are reached through their tile sets, so they are not filed here.
    for (NavMesh* mesh : m_Meshes) {
      if (mesh && !mesh->IsInTileCell()) organizer->AddMesh(*mesh);
    }
    Delete(previous);
  }
}

void NavMeshManager::Shutdown() {
  {
    WriteLockGuard lock(&m_Lock);
    if (g_GlobalNavLinksManager) g_GlobalNavLinksManager->Clear();
  }
  DestroyAllTileSets();
  {
    WriteLockGuard lock(&m_Lock);
    for (uint32_t i = 0; i < m_Meshes.GetCount(); ++i) {
      NavMesh* mesh = m_Meshes[i];
      if (!mesh) continue;
      // Unregistering empties the slot but neither frees the mesh nor shrinks the table, so the
      // local pointer is still there to delete.
      UnregisterNavMesh(*mesh);
      Delete(mesh);
    }
    // The table and index map go after the loop because UnregisterNavMesh looks each mesh up by
    // id. With the map emptied first it would log an unknown id and leave the mesh in the
    // organizer.
    m_Meshes.Release();
    m_IndexMap.Clear();
    if (m_MultiStates) m_MultiStates->Clear();
  }
  WriteLockGuard lock(&m_Lock);
  if (m_DynamicOps) {
    m_DynamicOps->ResetStatistics();
    // Queued operations name actors and meshes of the world being cleared.
    m_DynamicOps->DiscardQueue();
  }
}

// Loading has two stages: reading and registering, which may fail and are undone through the
// journal, then CompleteRegistration, which has no failure result. The write lock is held across
// both; the methods called here take it again, which the recursive writer allows.
MeshId NavMeshManager::LoadNavMesh(Tollix::SerializerInterface& serializer, bool stitchTileNeighbours, bool activate,
                                   bool relinkBorders, bool applyFootprints) {
  NavMesh* mesh = New<NavMesh>(MemNavMeshManager, "NavMesh");
  if (!mesh) return InvalidMeshId;
  WriteLockGuard lock(&m_Lock);
  uint32_t version = 0;
  serializer.Serialize(version);
  mesh->m_Version = version;

  // A successful load leaves its entries in the journal, so they are cleared here; otherwise a
  // later refused load would take back links that belong to another mesh.
  m_Journal.m_Open = true;
  m_Journal.m_NewLinks.Resize(0);
  m_Journal.m_TileSetCreated = false;
  // A record without an id would be registered while the load reports
  // failure: it is refused like any other.
  bool loaded = mesh->Serialize(serializer) && mesh->GetMeshId() != InvalidMeshId;
  if (loaded) {
    mesh->SetLocalBounds(mesh->ComputeLocalBounds());
    mesh->BuildBorderPartitioner();
    loaded = RegisterNavMesh(*mesh, mesh->m_TileIndex != -1);
  }
  m_Journal.m_Open = false;
  if (!loaded) {
    RollBackLoad(mesh->m_MeshIndex);
    Delete(mesh);
    return InvalidMeshId;
  }
  CompleteRegistration(*mesh, stitchTileNeighbours, activate, relinkBorders, applyFootprints);
  return mesh->GetMeshId();
}

void NavMeshManager::RollBackLoad(MeshIndex index) {
  if (g_GlobalNavLinksManager) {
    for (uint64_t id : m_Journal.m_NewLinks) g_GlobalNavLinksManager->RemoveLink(id, true);
    // Links that came back from pending wait again for this mesh.
    if (index != InvalidMeshIndex) g_GlobalNavLinksManager->ReturnToPending(index);
  }
  m_Journal.m_NewLinks.Resize(0);
  if (m_Journal.m_TileSetCreated) {
    NavMeshTileSet* tileSet = FindTileSet(m_Journal.m_CreatedTileSet);
    // m_MeshCount goes up in CompleteRegistration, which a refused load never reaches, so a tile
    // set made just for this load is normally still at 0. A set that holds meshes is kept.
    if (tileSet && tileSet->m_MeshCount == 0) DestroyTileSet(m_Journal.m_CreatedTileSet);
    m_Journal.m_TileSetCreated = false;
  }
}

bool NavMeshManager::RegisterNavMesh(NavMesh& mesh, bool inTileCell) {
  const MeshIndex index = ReserveMeshIndex(mesh.GetMeshId());
  WriteLockGuard lock(&m_Lock);
  // A filled slot means a mesh with the same id is already loaded; the newcomer is refused and the
  // loaded one left alone.
  if (index == InvalidMeshIndex || m_Meshes[index]) return false;
  // Filing comes before the slot is written, so a mesh outside the world is refused with its slot
  // still empty. A mesh waiting for its owner counts as filed.
  if (!inTileCell && (!m_Organizer || !m_Organizer->AddMesh(mesh))) return false;
  m_Meshes[index] = &mesh;
  mesh.m_MeshIndex = index;
  mesh.AssignMeshIndex();
  if (!mesh.IsInMultiState() && mesh.m_StitchBorders.GetCount() != 0 && m_MultiStates) {
    m_MultiStates->AddStitchClient(mesh);
  }
  if (g_GlobalNavLinksManager) {
    const AxisBox& box = mesh.GetLocalBox();
    g_GlobalNavLinksManager->OnMeshRegistered(index, box.minimum, box.maximum);
  }
  return true;
}

void NavMeshManager::CompleteRegistration(NavMesh& mesh, bool stitchTileNeighbours, bool activate,
                                          bool relinkBorders, bool applyFootprints) {
  // A multistate mesh stays inactive, even with activate set, unless its stage is the current one.
  mesh.m_Active = activate && (!mesh.IsInMultiState() || mesh.IsCurrentStage());
  WriteLockGuard lock(&m_Lock);
  if (mesh.m_TileSetId != 0xFFFFFFFFu) {
    NavMeshTileSet* tileSet = FindTileSet(mesh.m_TileSetId);
    // The count rises only when the cell took the mesh, to match the decrement in
    // DestroyNavMeshLocked.
    if (tileSet &&
        tileSet->AddMeshToCell(mesh.GetLayer(), mesh.GetMeshId(), mesh.m_TileIndex, stitchTileNeighbours)) {
      ++tileSet->m_MeshCount;
    }
  }
  if (applyFootprints && m_DynamicOps) m_DynamicOps->QueueMeshActivation(mesh.GetMeshId());
  if (relinkBorders && mesh.IsBorderTracking()) {
    NavMeshBorderUpdater updater;
    DropForeignLinks(mesh);
    RelinkMesh(updater, mesh);
  }
}

// Takes the mesh out of the table, organizer and navlinks, but leaves the id's index reserved and
// the object alive; the caller deletes it.
void NavMeshManager::UnregisterNavMesh(NavMesh& mesh) {
  WriteLockGuard lock(&m_Lock);
  const MeshIndex index = FindMeshIndex(mesh.GetMeshId());
  if (index == InvalidMeshIndex) {
    Log(CodeUnregisterUnknown,
        "Tried to unregister a NavMesh with ID %lld, but no NavMesh with that ID exists in the manager.",
        AsPrinted(mesh.GetMeshId()));
    return;
  }
  if (!mesh.IsInMultiState() && mesh.m_StitchBorders.GetCount() != 0 && m_MultiStates) {
    m_MultiStates->RemoveStitchClient(mesh);
  }
  if (m_Meshes[index] == &mesh) m_Meshes[index] = nullptr;
  if (!mesh.IsInTileCell() && m_Organizer) {
    NavMatrix owner = g_IdentityMatrix;
    // The organizer looks for the mesh where its owner's matrix puts it. Identity stands in when
    // there is no owner or its matrix cannot be had; a matrix that does not fit costs a search of
    // the whole tree, not a stale entry.
    if (mesh.GetOwnerActorId() == -1 || !m_Services.GetActorMatrix(mesh.GetOwnerActorId(), owner)) {
      owner = g_IdentityMatrix;
    }
    m_Organizer->RemoveMesh(mesh, owner);
  }
  if (g_GlobalNavLinksManager) g_GlobalNavLinksManager->OnMeshUnregistered(mesh.m_MeshIndex);
  mesh.m_MeshIndex = InvalidMeshIndex;
}

bool NavMeshManager::DestroyNavMesh(MeshId id, bool destroyEmptyTileSet) {
  bool destroyed;
  {
    WriteLockGuard lock(&m_Lock);
    destroyed = DestroyNavMeshLocked(id, destroyEmptyTileSet);
  }
  if (destroyed) NotifyListeners();
  return destroyed;
}

// Only records the change and leaves the notification to the caller, so that a batch such as
// DestroyNavMeshesOfActor notifies once.
bool NavMeshManager::DestroyNavMeshLocked(MeshId id, bool destroyEmptyTileSet) {
  const MeshIndex index = FindMeshIndex(id);
  if (index == InvalidMeshIndex) {
    Log(CodeNoSuchMesh, "Tried to destroy NavMesh with ID %lld, but no NavMesh with that ID exists in the manager.",
        AsPrinted(id));
    return false;
  }
  NavMesh* mesh = m_Meshes[index];
  if (!mesh) {
    Log(CodeMeshAlreadyNull,
        "Tried to destroy NavMesh with ID %lld, but NavMesh associated with this ID is already NULL.", AsPrinted(id));
    return false;
  }
  // The borders of the meshes around it must not keep chains into it.
  NavArray<NavMesh*> neighbours(MemStackContainer);
  const bool tracked = mesh->IsBorderTracking();
  // The neighbours are gathered while the mesh and its links still exist.
  if (tracked) CollectStitchedNeighbours(*mesh, neighbours);
  if (mesh->m_TileSetId != 0xFFFFFFFFu) {
    if (NavMeshTileSet* tileSet = FindTileSet(mesh->m_TileSetId)) {
      if (tileSet->RemoveMeshFromCell(mesh->GetLayer(), id, mesh->m_TileIndex) && tileSet->m_MeshCount != 0) {
        --tileSet->m_MeshCount;
      }
      if (destroyEmptyTileSet && tileSet->m_MeshCount == 0) DestroyTileSet(mesh->m_TileSetId);
    }
    mesh->m_TileSetId = 0xFFFFFFFFu;
    mesh->m_TileIndex = -1;
  }
  if (mesh->IsInMultiState()) mesh->LeaveMultiState();
  UnregisterNavMesh(*mesh);
  Delete(mesh);
  // The mesh is freed by now, but the index copied at the start still names it for the neighbours
  // and the change record.
  for (NavMesh* neighbour : neighbours) DropLinksToMesh(*neighbour, index);
  NavMeshChangeRecord record;
  record.m_ChangedMeshes.Append(index);
  MergeChanges(record);
  return true;
}

// Ids are copied out before anything is destroyed, since the mesh objects are freed as the loop
// goes. An actor without meshes gives true.
bool NavMeshManager::DestroyNavMeshesOfActor(int32_t actorId, bool destroyEmptyTileSet) {
  NavArray<NavMesh*> meshes(MemStackContainer);
  CollectNavMeshesOfActor(actorId, meshes);
  NavArray<MeshId> ids(MemStackContainer);
  for (NavMesh* mesh : meshes) ids.Append(mesh->GetMeshId());
  bool all = true;
  {
    WriteLockGuard lock(&m_Lock);
    // The call stands left of the &&, so one failure does not keep the remaining meshes from being
    // destroyed.
    for (MeshId id : ids) all = DestroyNavMeshLocked(id, destroyEmptyTileSet) && all;
  }
  NotifyListeners();
  return all;
}

// Meshes that outlive their actor leave the tree, where previousTransform tells their old place,
// and are deferred.
void NavMeshManager::OnActorUnregistered(int32_t actorId, const NavMatrix& previousTransform, bool destroyMeshes) {
  NavArray<NavMesh*> meshes(MemStackContainer);
  CollectNavMeshesOfActor(actorId, meshes);
  for (NavMesh* mesh : meshes) {
    if (destroyMeshes) {
      DestroyNavMesh(mesh->GetMeshId(), true);
      continue;
    }
    // Meshes of tile cells are never filed in the organizer.
    if (mesh->IsInTileCell()) continue;
    WriteLockGuard lock(&m_Lock);
    if (!m_Organizer) continue;
    m_Organizer->RemoveMesh(*mesh, previousTransform);
    m_Organizer->DeferMesh(*mesh);
  }
  // The actor's queued changes are dropped and its footprint restored.
  WriteLockGuard lock(&m_Lock);
  if (!m_DynamicOps) return;
  // Purging first keeps the removal queued next from being dropped with the actor's older
  // operations.
  m_DynamicOps->PurgeActorOperations(actorId);
  m_DynamicOps->QueueActorRemoval(actorId);
}

bool NavMeshManager::MultiStateExists(uint16_t id) const {
  ReadLockGuard lock(&m_Lock);
  return m_MultiStates && m_MultiStates->MultiStateExists(id);
}

bool NavMeshManager::SetMultiStateStage(uint16_t id, uint16_t stage) {
  WriteLockGuard lock(&m_Lock);
  return m_MultiStates && m_MultiStates->SetCurrentStage(id, stage);
}

bool NavMeshManager::GetMultiStateStage(uint16_t id, uint16_t& stage) const {
  ReadLockGuard lock(&m_Lock);
  return m_MultiStates && m_MultiStates->GetCurrentStage(id, stage);
}

bool NavMeshManager::StitchMultiState(uint16_t id, bool stitch) {
  WriteLockGuard lock(&m_Lock);
  return m_MultiStates && m_MultiStates->StitchCurrentStage(id, stitch);
}

uint64_t NavMeshManager::GetAverageOperationTime(uint32_t kind) const {
  ReadLockGuard lock(&m_Lock);
  return m_DynamicOps ? m_DynamicOps->GetAverageOperationTime(kind) : 0;
}

uint64_t NavMeshManager::GetAveragePostProcessingTime() const {
  ReadLockGuard lock(&m_Lock);
  return m_DynamicOps ? m_DynamicOps->GetAveragePostProcessingTime() : 0;
}

void NavMeshManager::QueueActorUpdate(int32_t actorId) {
  WriteLockGuard lock(&m_Lock);
  if (m_DynamicOps) m_DynamicOps->QueueActorUpdate(actorId);
}

void NavMeshManager::QueueActorRemoval(int32_t actorId) {
  WriteLockGuard lock(&m_Lock);
  if (m_DynamicOps) m_DynamicOps->QueueActorRemoval(actorId);
}

bool NavMeshManager::ProcessDynamicOperations(int64_t budgetMicroseconds, bool force,
                                              const NavArray<PathResult*>* paths) {
  bool ran = false;
  {
    WriteLockGuard lock(&m_Lock);
    ran = m_DynamicOps && m_DynamicOps->ProcessOperations(*this, budgetMicroseconds, force, paths);
  }
  // Listeners are called after the guard's scope has ended, and only when ProcessOperations
  // returned true.
  if (ran) NotifyListeners();
  return ran;
}

}  // namespace Sextan
