// The mesh table: looking up meshes, mesh ids and slots, owners, the
// organizer's filing of moved meshes, listeners and compaction. The
// operations that reach the navlink store, multistates and the dynamic
// operations are in navmeshmanager.cpp.
#include "sextan/manager/navmeshmanager.h"

#include "sextan/manager/organizer.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

// Slot 0xFFFF stands for no mesh.
constexpr uint32_t MaxSlots = 0xFFFF;

}  // namespace

// Reserved slots without a mesh are null and not counted, so the result can be smaller than the
// number of slots and is no upper bound for a MeshIndex.
uint16_t NavMeshManager::GetNavMeshCount() const {
  ReadLockGuard lock(&m_Lock);
  uint32_t count = 0;
  for (NavMesh* mesh : m_Meshes) count += mesh ? 1 : 0;
  return static_cast<uint16_t>(count);
}

NavMesh* NavMeshManager::GetNavMesh(MeshIndex index) const {
  ReadLockGuard lock(&m_Lock);
  return LoadedMesh(index);
}

// The outer lock spans both steps, so the slot found for the id cannot change hands before the
// mesh is read. FindMeshIndex takes the same lock again, so m_Lock has to allow nesting.
NavMesh* NavMeshManager::GetNavMeshById(MeshId id) const {
  ReadLockGuard lock(&m_Lock);
  return LoadedMesh(FindMeshIndex(id));
}

NavMesh* NavMeshManager::GetNavMeshOfTriangle(TriangleRef ref) const { return GetNavMesh(RefMeshIndex(ref)); }

MeshIndex NavMeshManager::FindMeshIndex(MeshId id) const {
  ReadLockGuard lock(&m_Lock);
  const MeshIndex* index = m_IndexMap.Find(id);
  return index ? *index : InvalidMeshIndex;
}

// Gives an id a slot before its mesh is there. An id that already has a slot gets the same one
// back, so references built with it stay usable.
MeshIndex NavMeshManager::ReserveMeshIndex(MeshId id) {
  const MeshIndex known = FindMeshIndex(id);
  if (known != InvalidMeshIndex) return known;
  WriteLockGuard lock(&m_Lock);
  const uint32_t count = m_Meshes.GetCount();
  // With 0xFFFF slots the highest index is 0xFFFE. One more would get index 0xFFFF, which stands
  // for no mesh.
  if (count >= MaxSlots) return InvalidMeshIndex;
  m_Meshes.Append(nullptr);
  // An unchanged count means the array could not grow.
  if (m_Meshes.GetCount() == count) return InvalidMeshIndex;
  const MeshIndex index = static_cast<MeshIndex>(count);
  if (!m_IndexMap.Insert(id, index)) {
    // Takes the new slot back, so that no slot is left over that the map does not know.
    m_Meshes.SetCount(count);
    return InvalidMeshIndex;
  }
  return index;
}

MeshId NavMeshManager::GetMeshId(MeshIndex index) const {
  ReadLockGuard lock(&m_Lock);
  if (const NavMesh* mesh = LoadedMesh(index)) return mesh->GetMeshId();
  // The map leads from id to slot, so the way back is a search through its entries. It is needed
  // for a slot that is reserved but has no mesh to ask.
  for (auto it = m_IndexMap.Begin(); !it.IsEnd(); m_IndexMap.Next(it)) {
    if (it.GetValue() == index) return it.GetKey();
  }
  return InvalidMeshId;
}

void NavMeshManager::SetNavMeshActive(MeshIndex index, bool active) {
  WriteLockGuard lock(&m_Lock);
  if (NavMesh* mesh = LoadedMesh(index)) mesh->m_Active = active;
}

void NavMeshManager::SetNavMeshOwner(MeshIndex index, int32_t actorId) {
  WriteLockGuard lock(&m_Lock);
  if (NavMesh* mesh = LoadedMesh(index)) mesh->SetOwnerActor(actorId);
}

void NavMeshManager::SetNavMeshPatchCleanup(MeshIndex index, uint8_t value) {
  WriteLockGuard lock(&m_Lock);
  if (NavMesh* mesh = LoadedMesh(index)) mesh->m_PatchCleanup = value != 0;
}

void NavMeshManager::SetTriangleAreaType(MeshIndex index, uint16_t triangle, uint8_t areaType) {
  WriteLockGuard lock(&m_Lock);
  NavMesh* mesh = LoadedMesh(index);
  if (NavTriangle* t = mesh ? mesh->GetTriangle(triangle) : nullptr) t->m_AreaType = areaType;
}

bool NavMeshManager::RefileNavMesh(NavMesh& mesh, const NavMatrix& previousTransform) {
  // A mesh in a tile cell is not refiled through the organizer, and that counts as success.
  if (mesh.IsInTileCell()) return true;
  WriteLockGuard lock(&m_Lock);
  if (!m_Organizer) return false;
  // Removal comes first and uses the old transform to find where the mesh was filed. AddMesh gets
  // no transform and files the mesh by its present state.
  m_Organizer->RemoveMesh(mesh, previousTransform);
  return m_Organizer->AddMesh(mesh);
}

void NavMeshManager::UpdateNavMeshesOfActor(int32_t actorId, const NavMatrix& previousTransform) {
  WriteLockGuard lock(&m_Lock);
  NavArray<NavMesh*> meshes(MemStackContainer);
  CollectNavMeshesOfActor(actorId, meshes);
  // RefileNavMesh takes the write lock again inside this one. Its result is ignored, so one mesh
  // that cannot be filed does not keep the others from moving.
  for (NavMesh* mesh : meshes) RefileNavMesh(*mesh, previousTransform);
}

// The array is not cleared first. Pass an empty one if a true result is to mean that an active
// neighbour was found.
bool NavMeshManager::CollectStitchedNeighbours(const NavMesh& mesh, NavArray<NavMesh*>& out) const {
  ReadLockGuard lock(&m_Lock);
  if (mesh.m_StitchedMeshIds.GetCount() == 0) return false;
  for (MeshId id : mesh.m_StitchedMeshIds) {
    NavMesh* other = GetNavMeshById(id);
    // A stitched id may belong to a mesh that is not loaded at present, so a null here is an
    // ordinary case and is skipped.
    if (other && other->IsActive()) out.AppendUnique(other);
  }
  return out.GetCount() != 0;
}

void NavMeshManager::AddListener(ListenerDelegate* listener) {
  WriteLockGuard lock(&m_Lock);
  if (listener) m_Listeners.AppendUnique(listener);
}

void NavMeshManager::RemoveListener(ListenerDelegate* listener) {
  WriteLockGuard lock(&m_Lock);
  m_Listeners.RemoveAll(listener);
}

void NavMeshManager::MergeChanges(const NavMeshChangeRecord& record) {
  m_PendingChanges.m_ChangedTriangles.AppendAll(record.m_ChangedTriangles);
  m_PendingChanges.m_RemovedNavLinks.AppendAll(record.m_RemovedNavLinks);
  m_PendingChanges.m_ChangedMeshes.AppendAll(record.m_ChangedMeshes);
}

void NavMeshManager::NotifyListeners() {
  if (m_PendingChanges.IsEmpty()) return;
  // A listener may add or remove listeners while it is told.
  NavArray<ListenerDelegate*> listeners(MemStackContainer);
  listeners.Assign(m_Listeners);
  // Listeners get the manager's own record, which is emptied after the loop. One that needs the
  // changes later must copy them during the call.
  for (ListenerDelegate* listener : listeners) listener->Invoke(&m_PendingChanges);
  m_PendingChanges.m_ChangedTriangles.Resize(0);
  m_PendingChanges.m_RemovedNavLinks.Resize(0);
  m_PendingChanges.m_ChangedMeshes.Resize(0);
}

void NavMeshManager::CollectNavMeshesOfActor(int32_t actorId, NavArray<NavMesh*>& out) const {
  ReadLockGuard lock(&m_Lock);
  for (NavMesh* mesh : m_Meshes) {
    if (mesh && mesh->GetOwnerActorId() == actorId) out.Append(mesh);
  }
}

bool NavMeshManager::HasNavMeshOfActor(int32_t actorId) const {
  ReadLockGuard lock(&m_Lock);
  for (NavMesh* mesh : m_Meshes) {
    if (mesh && mesh->GetOwnerActorId() == actorId) return true;
  }
  return false;
}

bool NavMeshManager::IsAnyNavMeshPatched() const {
  ReadLockGuard lock(&m_Lock);
  for (NavMesh* mesh : m_Meshes) {
    if (mesh && mesh->HasPatches()) return true;
  }
  return false;
}

void NavMeshManager::SetBorderListener(BorderListener* listener) {
  WriteLockGuard lock(&m_Lock);
  m_BorderListener = listener;
}

void NavMeshManager::SetEdgeCallback(PatchEdgeCallback* callback) {
  WriteLockGuard lock(&m_Lock);
  m_EdgeCallback = callback;
}

// False covers both an empty slot and a compaction that failed.
bool NavMeshManager::CompactNavMesh(MeshIndex index, bool force) {
  WriteLockGuard lock(&m_Lock);
  NavMesh* mesh = GetNavMesh(index);
  return mesh && mesh->Compact(force);
}

// A failure does not stop the loop: if the second of three meshes fails, the third is still
// compacted and the result is false. A table without meshes gives true.
bool NavMeshManager::CompactAllNavMeshes(bool force) {
  WriteLockGuard lock(&m_Lock);
  bool all = true;
  for (NavMesh* mesh : m_Meshes) {
    if (mesh && !mesh->Compact(force)) all = false;
  }
  return all;
}

bool NavMeshManager::CompactAndSaveNavMesh(Tollix::SerializerInterface& serializer, MeshIndex index, bool force) {
  WriteLockGuard lock(&m_Lock);
  NavMesh* mesh = GetNavMesh(index);
  // The order matters: a mesh is saved only after its compaction succeeded. The write lock is held
  // across both, so nothing that takes the lock can change the mesh in between.
  return mesh && mesh->Compact(force) && mesh->SaveRecord(serializer);
}

}  // namespace Sextan
