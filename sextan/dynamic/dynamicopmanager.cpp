/*
 * Queues footprint changes of actors and mesh activations, and applies them to the navigation
 * meshes under a time budget. ProcessOperations moves the queue into a private list, so the queue
 * lock is not held while meshes are cut. For each operation RunNextOperation picks and collapses
 * entries, RunOperation patches the meshes and then repairs stitching, patch edges and navlinks,
 * and PostProcessTouchedMeshes updates borders, paths and the change record. The touched list ties
 * these steps together, and the meshes' new and changed triangle lists carry results between them.
 * Running averages of past timings decide whether another operation is started.
 */
#include "sextan/dynamic/dynamicopmanager.h"

#include <algorithm>
#include <chrono>

#include "sextan/core/actor.h"
#include "sextan/core/endpointparams.h"
#include "sextan/core/memory.h"
#include "sextan/core/sextan.h"
#include "sextan/dynamic/dynamichandler.h"
#include "sextan/dynamic/navlinkrebuild.h"
#include "sextan/dynamic/patchedgerebuild.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/manager/organizer.h"
#include "sextan/multistate/stitching.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/pathresult.h"
#include "sextan/tessellator/tessellator.h"

namespace Sextan {

namespace {

// Caps the sample count, so a new timing never weighs less than a hundredth and the averages keep
// following the current load.
constexpr uint32_t MaxSamples = 100;

// Empties the record of the last patch before a mesh is patched again.
void ResetMesh(NavMesh& mesh) {
  // Emptied at the start of a patch and not at its end, because border work and the change record
  // still read these lists afterwards.
  mesh.m_NewTriangles.SetCount(0);
  mesh.m_ChangedTriangles.SetCount(0);
  mesh.m_ChangeBox = AxisBox{};
}

// Hands the navlinks that ran over changed triangles to the rebuild.
void HandOverLinks(NavMesh& mesh, NavLinkRebuildContext& links) {
  NavArray<uint64_t>& touched = mesh.GetDynamicHandler()->GetTouchedNavLinks();
  links.CollectTouchedLinks(touched);
  touched.SetCount(0);
}

// Lookup by id for a caller that holds the manager's lock.
NavMesh* FindHeld(const NavMeshManager& manager, MeshId id) {
  for (uint16_t i = 0; i < manager.GetMeshSlotCount(); ++i) {
    NavMesh* mesh = manager.GetNavMeshHeld(i);
    if (mesh && mesh->GetMeshId() == id) return mesh;
  }
  return nullptr;
}

// Touched meshes got new triangles along their sides: each pair of a
// touched mesh and a stitched neighbour is stitched again, once.
// A neighbour that stitching split joins the touched meshes, so that its new
// triangles get their borders and reach the listeners.
void RestitchTouchedMeshes(const NavMeshManager& manager, int32_t actorId, NavArray<NavMesh*>& touched) {
  NavArray<MeshId> pairs(MemStackContainer);  // two entries per pair, smaller id first
  // Fixed before the loop: neighbours appended below join the result but are not walked
  // themselves.
  const uint32_t count = touched.GetCount();
  for (uint32_t t = 0; t < count; ++t) {
    NavMesh* mesh = touched[t];
    NavArray<MeshId> ids(MemStackContainer);
    // A copy, so that the unstitching and stitching below may change the mesh's own id list during
    // the loop.
    ids.Assign(mesh->m_StitchedMeshIds);
    for (MeshId id : ids) {
      NavMesh* neighbour = FindHeld(manager, id);
      if (!neighbour) continue;
      // Ordering the ids makes the pair the same from both sides: meshes 7 and 3 are kept as 3, 7
      // whichever comes first, so two touched neighbours are stitched once.
      const MeshId low = std::min(mesh->GetMeshId(), neighbour->GetMeshId());
      const MeshId high = std::max(mesh->GetMeshId(), neighbour->GetMeshId());
      bool handled = false;
      for (uint32_t k = 0; k + 1 < pairs.GetCount(); k += 2) handled = handled || (pairs[k] == low && pairs[k + 1] == high);
      if (handled) continue;
      pairs.Append(low);
      pairs.Append(high);
      // Links into triangles the patch replaced are dropped on both sides.
      mesh->UnstitchFrom(*neighbour);
      neighbour->UnstitchFrom(*mesh);
      const bool wasTouched = touched.Contains(neighbour);
      if (!wasTouched) {
        // Leftovers of an earlier patch go, so a non-zero count after StitchMeshes means that
        // stitching made the triangles. A mesh already touched keeps its lists, which hold this
        // operation's results.
        neighbour->m_NewTriangles.SetCount(0);
        neighbour->m_ChangeBox = AxisBox();
      }
      StitchMeshes(*mesh, *neighbour, actorId);
      if (!wasTouched && neighbour->m_NewTriangles.GetCount() != 0) {
        if (neighbour->m_BorderTracking) neighbour->GrowChangeBox(neighbour->m_NewTriangles);
        touched.Append(neighbour);
      }
    }
  }
}

void SortById(NavArray<NavMesh*>& meshes) {
  std::sort(meshes.begin(), meshes.end(), [](NavMesh* a, NavMesh* b) { return a->GetMeshId() < b->GetMeshId(); });
}

}  // namespace

// Later code tests m_Tessellator for null: without one no footprint is cut in, and a removal only
// edits the actor lists.
DynamicOpManager::DynamicOpManager() : m_Tessellator(New<Tessellator>(MemNavMeshManager, "Tessellator")) {}

DynamicOpManager::~DynamicOpManager() { Delete(m_Tessellator); }

void DynamicOpManager::ResetStatistics() {
  m_PostProcessingAverage = 0;
  for (uint64_t& average : m_OperationAverages) average = 0;
  // Starts at 1 because RunOperation raises the count before it adds a sample; an average of 0
  // stands for no sample yet.
  m_SampleCount = 1;
}

uint64_t DynamicOpManager::GetAverageOperationTime(uint32_t kind) const {
  return kind < OperationKinds ? m_OperationAverages[kind] : 0;
}

uint64_t DynamicOpManager::Now() const {
  if (m_Clock) return m_Clock->NowMicroseconds();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void DynamicOpManager::Append(const DynamicOperation& operation) {
  WriteLockGuard lock(&m_QueueLock);
  m_Queue.Append(operation);
}

void DynamicOpManager::QueueActorUpdate(int32_t actorId) {
  ActorManager* actors = GetActorManager();
  const Actor* actor = actors ? actors->GetActor(static_cast<uint32_t>(actorId)) : nullptr;
  if (!actor) return;
  // The old patch has to go before the new one is cut. RunNextOperation keeps this order, since an
  // addition never replaces a removal it has chosen.
  if (actor->m_FootprintApplied) Append({actorId, RemoveFootprint, InvalidMeshId});
  Append({actorId, AddFootprint, InvalidMeshId});
}

// No actor lookup here: the meshes to restore are found by id in their m_PatchActors, so this
// works for an actor that is already gone.
void DynamicOpManager::QueueActorRemoval(int32_t actorId) { Append({actorId, RemoveFootprint, InvalidMeshId}); }

void DynamicOpManager::QueueMeshActivation(MeshId meshId) { Append({-1, MeshActivated, meshId}); }

void DynamicOpManager::PurgeActorOperations(int32_t actorId) {
  WriteLockGuard lock(&m_QueueLock);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_Queue.GetCount(); ++i) {
    // Compacts in place and keeps the order. Activations survive for every actor id, as they
    // belong to a mesh.
    if (m_Queue[i].m_ActorId != actorId || m_Queue[i].m_Kind == MeshActivated) m_Queue[kept++] = m_Queue[i];
  }
  m_Queue.SetCount(kept);
}

void DynamicOpManager::DiscardQueue() {
  WriteLockGuard lock(&m_QueueLock);
  m_Queue.SetCount(0);
}

uint32_t DynamicOpManager::GetQueuedCount() const {
  ReadLockGuard lock(&m_QueueLock);
  return m_Queue.GetCount();
}

void DynamicOpManager::CopyQueue(NavArray<DynamicOperation>& out) const {
  ReadLockGuard lock(&m_QueueLock);
  out.Assign(m_Queue);
}

void DynamicOpManager::AddSample(uint64_t& average, uint64_t elapsed) const {
  // Weighted mean in integers. With count 5, average 100 and elapsed 200 it gives (4 * 100 + 200)
  // / 5 = 120. The first sample is taken as it is.
  average = average == 0 ? elapsed : ((m_SampleCount - 1) * average + elapsed) / m_SampleCount;
}

bool DynamicOpManager::ProcessOperations(NavMeshManager& manager, int64_t budgetMicroseconds, bool force,
                                         const NavArray<PathResult*>* paths) {
  NavArray<DynamicOperation> pending(MemStackContainer);
  {
    WriteLockGuard lock(&m_QueueLock);
    if (m_Queue.GetCount() == 0) return false;
    pending.Assign(m_Queue);
    m_Queue.SetCount(0);
  }
  const uint64_t budget = budgetMicroseconds > 0 ? static_cast<uint64_t>(budgetMicroseconds) : 0;
  // Sets aside the usual cost of post-processing. A budget of 1000 with an average of 300 leaves
  // 700, so after the first operation, which runs regardless, a kind averaging 800 ends the loop.
  // A kind without samples averages 0 and still runs.
  const uint64_t available = budget > m_PostProcessingAverage ? budget - m_PostProcessingAverage : 0;
  bool ranOne = false;
  while (pending.GetCount() != 0) {
    const int32_t kind = pending[0].m_Kind;
    if (!force && ranOne && available < GetAverageOperationTime(static_cast<uint32_t>(kind))) break;
    ranOne = true;
    NavArray<NavMesh*> touched(MemStackContainer);
    // Post-processing follows each operation at once, because the next one may empty the same
    // mesh's triangle lists.
    if (RunNextOperation(manager, pending, touched)) PostProcessTouchedMeshes(manager, touched, paths);
  }
  if (pending.GetCount() != 0) {
    // Leftovers keep their order, ahead of whatever was queued meanwhile.
    WriteLockGuard lock(&m_QueueLock);
    pending.AppendAll(m_Queue);
    m_Queue.Assign(pending);
  }
  return true;
}

bool DynamicOpManager::RunNextOperation(NavMeshManager& manager, NavArray<DynamicOperation>& pending,
                                        NavArray<NavMesh*>& touched) {
  const uint64_t start = Now();
  uint32_t chosen = 0;
  const int32_t actorId = pending[0].m_ActorId;
  if (pending[0].m_Kind != MeshActivated) {
    // A moving actor's queued updates collapse: the last one runs, but once
    // a removal is chosen only a later removal replaces it.
    for (uint32_t i = 1; i < pending.GetCount(); ++i) {
      if (pending[i].m_Kind == MeshActivated || pending[i].m_ActorId != actorId) continue;
      // For one actor, remove, add, remove, add picks the second removal. The three entries up to
      // it are dropped and the last add stays for a later round.
      if (pending[chosen].m_Kind != RemoveFootprint || pending[i].m_Kind == RemoveFootprint) chosen = i;
    }
  }
  const DynamicOperation operation = pending[chosen];
  // Drop the chosen node and the same actor's nodes before it.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < pending.GetCount(); ++i) {
    const bool sameActor = pending[i].m_Kind != MeshActivated && pending[i].m_ActorId == actorId;
    if (i == chosen || (i < chosen && sameActor)) continue;
    pending[kept++] = pending[i];
  }
  pending.SetCount(kept);
  if (operation.m_Kind == AddFootprint) {
    ActorManager* actors = GetActorManager();
    // The actor may have been deleted since it was queued; the addition is then dropped without a
    // timing sample.
    if (!actors || !actors->GetActor(static_cast<uint32_t>(operation.m_ActorId))) return false;
  }
  return RunOperation(manager, operation, start, touched);
}

bool DynamicOpManager::RunOperation(NavMeshManager& manager, const DynamicOperation& operation, uint64_t start,
                                    NavArray<NavMesh*>& touched) {
  NavLinkRebuildContext links(manager);
  bool changed = false;
  switch (operation.m_Kind) {
    case AddFootprint: changed = ApplyActorFootprint(manager, operation.m_ActorId, touched, links); break;
    case RemoveFootprint: changed = RemoveActorFootprint(manager, operation.m_ActorId, touched, links); break;
    case MeshActivated: changed = ApplyFootprintsToMesh(manager, operation.m_MeshId, touched, links); break;
    default: break;
  }
  if (changed) {
    // Stitching comes first since it can append neighbours to touched, and their new triangles
    // need patch edges as well. The navlinks are taken out and rebuilt last, after the triangles
    // have been replaced.
    RestitchTouchedMeshes(manager, operation.m_ActorId, touched);
    for (NavMesh* mesh : touched) RebuildPatchEdges(*mesh, manager.GetEdgeCallback());
    if (links.GetLinkIds().GetCount() != 0) {
      links.RemoveCollectedLinks();
      links.RebuildLinks();
    }
  }
  const uint64_t now = Now();
  const uint64_t elapsed = now > start ? now - start : 0;
  if (m_SampleCount < MaxSamples) ++m_SampleCount;
  if (operation.m_Kind >= 0 && operation.m_Kind < static_cast<int32_t>(OperationKinds)) {
    AddSample(m_OperationAverages[operation.m_Kind], elapsed);
  }
  return changed;
}

void DynamicOpManager::CollectMeshesUnderActor(NavMeshManager& manager, const Actor& actor,
                                               NavArray<NavMesh*>& out) const {
  OrientedBox box;
  actor.GetFootprintBox(box);
  // Half sizes of 1, 3 and 0.5 give r = 5: the capsule below starts 5 above the position and runs
  // 10 down.
  const float r = std::max({box.half.x, box.half.y, box.half.z}) + 2.0f;
  // An applied footprint is looked up where it was applied, even if the actor has moved since.
  // RemoveActorFootprint clears the flag, so the addition after it uses the current transform.
  NavVector position = (actor.m_FootprintApplied ? actor.m_AppliedTransform : actor.GetTransform()).row[3];
  position.w = 0.0f;
  // A vertical capsule from r above the position down to r below it.
  EndpointParams volume(position + MakeVector(0.0f, 0.0f, r), MakeVector(0.0f, 0.0f, -1.0f), 2.0f * r, r);
  volume.m_BackLength = 0.0f;
  volume.m_Flags = static_cast<uint8_t>(volume.m_Flags | EndpointParams::AcceptInactiveMesh);
  NavArray<NavMesh*> found(MemStackContainer);
  if (NavMeshOrganizer* organizer = manager.GetOrganizer()) organizer->QueryMeshes(actor.GetLayerMask(), volume, found);
  for (NavMesh* mesh : found) {
    // An actor never patches a mesh it carries.
    if (mesh->GetOwnerActorId() == static_cast<int32_t>(actor.GetId()) || out.Contains(mesh)) continue;
    out.Append(mesh);
  }
  SortById(out);
}

bool DynamicOpManager::ApplyActorPatch(NavMesh& mesh, const Actor& actor, NavLinkRebuildContext& links) {
  NavMeshDynamicHandler* handler = mesh.GetDynamicHandler();
  if (!handler || !m_Tessellator) return false;
  ResetMesh(mesh);
  const bool changed = handler->ApplyPatchOfActor(actor, *m_Tessellator);
  if (mesh.m_BorderTracking) mesh.GrowChangeBox(mesh.m_NewTriangles);
  HandOverLinks(mesh, links);
  // This list is what RemoveActorFootprint later finds the mesh by, and what keeps
  // ApplyFootprintsToMesh from cutting the same actor twice.
  if (changed) mesh.m_PatchActors.AppendUnique(static_cast<int32_t>(actor.GetId()));
  return changed;
}

bool DynamicOpManager::ApplyActorFootprint(NavMeshManager& manager, int32_t actorId, NavArray<NavMesh*>& touched,
                                           NavLinkRebuildContext& links) {
  ActorManager* actors = GetActorManager();
  Actor* actor = actors ? actors->GetActor(static_cast<uint32_t>(actorId)) : nullptr;
  if (!actor) return false;
  CollectMeshesUnderActor(manager, *actor, touched);
  bool changed = false;
  // The call stands left of the ||, so a mesh that changed does not stop the remaining ones from
  // being patched.
  for (NavMesh* mesh : touched) changed = ApplyActorPatch(*mesh, *actor, links) || changed;
  // Set even when no mesh changed, so that a mesh activated later can still receive this
  // footprint.
  actor->m_FootprintApplied = 1;
  actor->m_AppliedTransform = actor->GetTransform();
  return changed;
}

bool DynamicOpManager::RemoveActorFootprint(NavMeshManager& manager, int32_t actorId, NavArray<NavMesh*>& touched,
                                            NavLinkRebuildContext& links) {
  // Goes by the recorded actor ids and not by position, so meshes the actor has since moved away
  // from are found too.
  for (uint16_t i = 0; i < manager.GetMeshSlotCount(); ++i) {
    NavMesh* mesh = manager.GetNavMeshHeld(i);
    if (mesh && mesh->m_PatchActors.Contains(actorId)) touched.Append(mesh);
  }
  SortById(touched);
  for (NavMesh* mesh : touched) {
    ResetMesh(*mesh);
    if (NavMeshDynamicHandler* handler = mesh->GetDynamicHandler()) {
      if (m_Tessellator) {
        handler->RemovePatchOfActor(actorId, *m_Tessellator);
      } else {
        handler->RemoveActorFromTriangles(actorId);
      }
      HandOverLinks(*mesh, links);
    }
    if (mesh->m_BorderTracking) {
      mesh->GrowChangeBox(mesh->m_NewTriangles);
      mesh->GrowChangeBox(mesh->m_ChangedTriangles);
    }
    mesh->m_PatchActors.RemoveAll(actorId);
  }
  ActorManager* actors = GetActorManager();
  if (Actor* actor = actors ? actors->GetActor(static_cast<uint32_t>(actorId)) : nullptr) {
    actor->m_FootprintApplied = 0;
    actor->m_AppliedTransform = actor->GetTransform();
  }
  return touched.GetCount() != 0;
}

bool DynamicOpManager::ApplyFootprintsToMesh(NavMeshManager& manager, MeshId meshId, NavArray<NavMesh*>& touched,
                                             NavLinkRebuildContext& links) {
  NavMesh* mesh = FindHeld(manager, meshId);
  ActorManager* actors = GetActorManager();
  if (!mesh || !actors || actors->GetActorCount() == 0) return false;
  bool changed = false;
  const auto& map = actors->GetActorMap();
  for (auto it = map.Begin(); !it.IsEnd(); map.Next(it)) {
    const Actor* actor = it.GetValue();
    if (!actor->m_FootprintApplied || mesh->m_PatchActors.Contains(static_cast<int32_t>(actor->GetId()))) continue;
    NavArray<NavMesh*> under(MemStackContainer);
    CollectMeshesUnderActor(manager, *actor, under);
    // Reusing the actor's own mesh query applies the same layer mask and owner rule as a normal
    // addition.
    if (under.Contains(mesh)) changed = ApplyActorPatch(*mesh, *actor, links) || changed;
  }
  if (changed) touched.Append(mesh);
  return changed;
}

void DynamicOpManager::PostProcessTouchedMeshes(NavMeshManager& manager, const NavArray<NavMesh*>& touched,
                                                const NavArray<PathResult*>* paths) {
  if (touched.GetCount() == 0) return;
  const uint64_t start = Now();
  // What changed is taken before the border update empties the changed list.
  NavMeshChangeRecord record;
  for (NavMesh* mesh : touched) {
    // A reference holds the mesh index in the high 16 bits: triangle 5 of mesh 2 becomes 0x20005.
    const uint32_t high = uint32_t{mesh->GetMeshIndex()} << 16;
    for (uint16_t t : mesh->m_NewTriangles) record.m_ChangedTriangles.AppendUnique(high | t);
    // Triangles that lost the actor changed what may walk on them.
    for (uint16_t t : mesh->m_ChangedTriangles) record.m_ChangedTriangles.AppendUnique(high | t);
    NavArray<uint32_t> slots(MemStackContainer);
    // Free slots stand for removed triangles; all of the mesh's are listed, including those from
    // earlier patches.
    mesh->GetDynamicHandler()->CollectFreeSlots(slots);
    for (uint32_t ref : slots) record.m_ChangedTriangles.AppendUnique(ref);
  }
  NavArray<NavMesh*> settled(MemStackContainer);
  for (NavMesh* mesh : touched) {
    const NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
    if (handler && handler->IsOperationActive()) continue;
    settled.Append(mesh);
    if (mesh->m_BorderTracking) mesh->ReleaseBorders();
    mesh->PrunePartitioner();
  }
  // One map of external edges serves every mesh of this step.
  NavMeshBorderUpdater updater;
  // A second loop, so that all settled meshes have released their old borders before the first
  // update.
  for (NavMesh* mesh : settled) {
    if (mesh->m_BorderTracking) mesh->UpdateBorders(&updater, manager.GetBorderListener());
  }
  const uint64_t now = Now();
  // Timed before the path checks, so the average that ProcessOperations sets aside covers only the
  // work above.
  AddSample(m_PostProcessingAverage, now > start ? now - start : 0);
  if (paths) {
    for (PathResult* path : *paths) {
      // A path already marked as changed keeps that status and is not checked again.
      if (path && path->m_Status != PathResult::StatusChanged) path->m_Status = manager.CheckPathValidity(*path);
    }
  }
  if (!record.IsEmpty()) manager.MergeChanges(record);
}

}  // namespace Sextan
