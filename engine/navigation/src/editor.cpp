/*
 * Joins actor sources and mesh identifiers on the engine side to the Sextan library. Registering a
 * source makes a BridgeActor, kept in one of two maps keyed by the source's address; the later
 * actor calls look it up there and do nothing for an unknown source, so registration has to come
 * first. Mesh streams are loaded whole or not at all. Meshes taken out by HandleActorMeshes leave
 * their identifiers in m_HandledMeshes, which IsNavMeshAvailable and RemoveNavMeshes consult
 * before they ask the library.
 */
#include <cstdio>
#include <new>

#include "bridgeactor.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/stream/resourcestream.h"
#include "navigation/bridge.h"
#include "navstreamserializer.h"
#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/multistate/multistatemanager.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/core/spinrwlock.h"
#include "sextan/navmesh/navmesh.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/pathfinding/pathfinder.h"

namespace navigation {

namespace {

constexpr uint16_t kEditorFirstStreamVersion = 3;
constexpr float kEditorUpdateSeconds = 0.001f;

// Exchanges the two bytes when swap is set: 0x0300 becomes 0x0003. Without swap the value passes
// through.
uint16_t EditorSwap16(uint16_t v, bool swap) { return swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v; }

void EditorQuietLog(uint32_t, const char*) {}

// Null strings are replaced with empty ones because printing a null through %s is undefined.
// snprintf cuts a long message to the buffer and still terminates it.
int32_t EditorAssert(const char* condition, const char* message, const char* file, int32_t line) {
  char text[2048];
  std::snprintf(text, sizeof(text), "ASSERT FAILED %s in %s at %d \n\n%s\n\n", condition ? condition : "",
                file ? file : "", line, message ? message : "");
  return 2;  // continue
}

}  // namespace

com::ClassDescriptor g_EditorDescriptor = com::MakeDescriptor<EditorImplementation>("navigation::EditorImplementation");

com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("navigation::FrameService");

EditorImplementation::EditorImplementation() {
  Sextan::SetLogHandler(&EditorQuietLog);
  Sextan::SetAssertHandler(&EditorAssert);
}

// Actors go first, while the log and assert handlers set by the constructor are still in place for
// whatever the library reports during unregistering. Passing false asks the library not to destroy
// the actors' meshes.
EditorImplementation::~EditorImplementation() {
  // Actors the sources did not take back leave with the editor.
  for (auto& [source, actor] : m_Actors) DestroyActor(actor, false);
  for (auto& [source, actor] : m_ObjectActors) DestroyActor(actor, false);
  // The loops above deleted the actors, so both maps hold dangling pointers until they are
  // cleared.
  m_Actors.clear();
  m_ObjectActors.clear();
  Sextan::SetLogHandler(nullptr);
  Sextan::SetAssertHandler(nullptr);
}

// Reads a count word and a version word, then that many meshes. Identifiers are gathered in a
// local list and appended to ids only after the last mesh has loaded, so a failed call leaves ids
// as it was. A count of zero succeeds and adds nothing.
bool EditorImplementation::LoadNavMeshes(ResourceStream* stream, bool swap, std::vector<uint64_t>* ids) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  uint16_t count = 0, version = 0;
  if (stream == nullptr || manager == nullptr || stream->Read(&count, 2) != 2 || stream->Read(&version, 2) != 2)
    return false;
  // Both words must be in native order before the checks below use them. A count of 3, for
  // example, then needs at least 36 bytes left in the stream, which stops a bad count before any
  // mesh is made.
  count = EditorSwap16(count, swap);
  version = EditorSwap16(version, swap);
  if (version < kEditorFirstStreamVersion) return false;
  // Every mesh record holds at least its version word and identifier.
  if (uint64_t{count} * 12 > stream->GetRemaining()) return false;
  NavStreamSerializer reader(stream, swap);
  std::vector<uint64_t> loaded;
  for (uint16_t i = 0; i < count; ++i) {
    const Sextan::MeshId id = manager->LoadNavMesh(reader, true, true, false, false);
    // There are two ways to fail: no mesh was made (all bits set in the identifier), or one was
    // made although the reader ran into an error. In the second case the new mesh must join the
    // list so that it is destroyed too.
    if (id == ~Sextan::MeshId{0} || reader.HasFailed()) {
      // A stream refused part way keeps nothing of what it brought.
      if (id != ~Sextan::MeshId{0}) loaded.push_back(id);
      for (uint64_t made : loaded) manager->DestroyNavMesh(made, true);
      return false;
    }
    loaded.push_back(id);
  }
  if (ids != nullptr) ids->insert(ids->end(), loaded.begin(), loaded.end());
  return true;
}

// A handled mesh counts as available although it has been taken out of the manager. Otherwise the
// mesh must exist and either have no owner (a negative number) or have an owner that is still
// registered.
bool EditorImplementation::IsNavMeshAvailable(uint64_t id) {
  if (m_HandledMeshes.count(id) != 0) return true;
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (manager == nullptr) return false;
  Sextan::NavMesh* mesh = manager->GetNavMeshById(id);
  if (mesh == nullptr) return false;
  const int32_t owner = mesh->GetOwnerActorId();
  if (owner < 0) return true;
  Sextan::ActorManager* actors = Sextan::GetActorManager();
  return actors != nullptr && actors->IsActorRegistered(static_cast<uint32_t>(owner));
}

// Handled identifiers are only forgotten, as their meshes were destroyed earlier. After one failed
// destroy no further mesh is destroyed, but the loop runs on to drop the remaining handled
// identifiers. A missing manager gives false only if some identifier was not a handled one.
bool EditorImplementation::RemoveNavMeshes(const std::vector<uint64_t>& ids) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  bool all = true;
  for (uint64_t id : ids) {
    if (m_HandledMeshes.erase(id) != 0) continue;
    if (!all || manager == nullptr) {
      all = false;
      continue;
    }
    all = manager->DestroyNavMesh(id, true);
  }
  return all;
}

void EditorImplementation::Update() {
  if (Sextan::Pathfinder* finder = Sextan::GetPathfinder()) finder->UpdatePathRequests(kEditorUpdateSeconds);
}

// The editor travels as a plain address in constant 0, and RunUpdateJob casts it back. Both sides
// must use EditorInterface*, since a pointer to the derived class could differ from it. The editor
// has to outlive the queued job.
void EditorImplementation::InitUpdateJob(JobRecord& job, EditorInterface* editor) {
  job.Init(&EditorImplementation::RunUpdateJob, 0, 0, 0, 1, 0, 0, 0);
  job.SetConstant(0, reinterpret_cast<uintptr_t>(editor), sizeof(EditorInterface*));
}

// A null editor skips the update, yet the result is still set to 1.
void EditorImplementation::RunUpdateJob(JobFrame* frame) {
  if (auto* editor = reinterpret_cast<EditorInterface*>(frame->m_pJob->Constant(0).m_Value)) editor->Update();
  frame->m_Result = 1;
}

void EditorImplementation::QueueUpdate() {
  JobScheduler* scheduler = JobScheduler::GetInstance();
  JobRecord* job = scheduler != nullptr ? scheduler->NewJob() : nullptr;
  if (job == nullptr) return;
  InitUpdateJob(*job, this);
  // A full queue refuses the job; the searches then wait for the next frame.
  scheduler->SubmitJob(job, 0);
}

// Takes ownerless meshes out of the library and remembers their identifiers. Unknown meshes and
// those that already belong to an actor are left alone.
void EditorImplementation::HandleActorMeshes(const std::vector<uint64_t>& ids) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (manager == nullptr) return;
  for (uint64_t id : ids) {
    Sextan::NavMesh* mesh = manager->GetNavMeshById(id);
    if (mesh == nullptr || mesh->GetOwnerActorId() >= 0) continue;
    // Recording the identifier keeps IsNavMeshAvailable true for it and makes a later
    // RemoveNavMeshes drop the entry instead of looking for a mesh that is gone.
    m_HandledMeshes.insert(id);
    manager->DestroyNavMesh(id, true);
  }
}

void EditorImplementation::UpdatePatches(float seconds, bool flag) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  // The negated comparison also turns away NaN, which a plain seconds < 0 test would let through
  // to the integer conversion.
  if (manager == nullptr || !(seconds >= 0.0f)) return;
  // The budget is passed in microseconds: 0.5 seconds becomes 500000.
  manager->ProcessDynamicOperations(static_cast<int64_t>(static_cast<double>(seconds) * 1e6), flag);
}

// Works in three passes: copy the mesh identifiers, turn their links into visit records, then call
// the visitor. With filtered set, the visitor first chooses the meshes and the records carry no
// mesh details.
void EditorImplementation::WalkNavLinks(NavLinkVisitor* visitor, bool filtered) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  Sextan::GlobalNavLinksManager* links = Sextan::g_GlobalNavLinksManager;
  Sextan::NavMeshMultiStateManager* states = manager != nullptr ? manager->GetMultiStateManager() : nullptr;
  if (visitor == nullptr || links == nullptr || states == nullptr) return;
  std::vector<uint64_t> meshes;
  {
    // The lock covers only the copying of identifiers. A mesh may therefore be gone by the second
    // pass, which is why each one is looked up again and skipped when null.
    Sextan::ReadLockGuard lock(&manager->GetLock());
    states->ForEachMultiState([&](const Sextan::NavMeshMultiState& state) {
      for (uint32_t s = 0; s < state.m_Stages.GetCount(); ++s)
        if (const Sextan::MeshList* list = state.m_Stages[s])
          for (uint32_t m = 0; m < list->GetCount(); ++m) meshes.push_back((*list)[m]);
    });
  }
  std::vector<NavLinkVisit> found;
  found.reserve(100);
  for (uint64_t id : meshes) {
    if (filtered && !visitor->AcceptsMesh(id)) continue;
    Sextan::NavMesh* mesh = manager->GetNavMeshById(id);
    if (mesh == nullptr) continue;
    Sextan::ReadLockGuard lock(&manager->GetLock());
    const Sextan::MeshLinks* meshLinks = links->GetMeshLinks(mesh->GetMeshIndex());
    if (meshLinks == nullptr) continue;
    for (uint32_t i = 0; i < meshLinks->m_Links.GetCount(); ++i) {
      const Sextan::NavLink& link = *meshLinks->m_Links[i];
      NavLinkVisit visit;
      // End 0 is the link's source and end 1 its destination, both converted to world points.
      for (int end = 0; end < 2; ++end) {
        const Sextan::NavVector p = Sextan::NavLink::GetWorldPoint(end == 0 ? link.m_Source : link.m_Destination, 0);
        visit.ma_Ends[end] = mth::Vector3(p.x, p.y, p.z);
      }
      visit.mau32_LinkWords[0] = link.m_Kind;
      visit.mau32_LinkWords[1] = link.m_EdgeMode;
      if (!filtered) {
        visit.mu64_MeshId = id;
        visit.mu32_MeshFlag = mesh->IsActive() ? 1 : 0;
        visit.mau32_MeshWords[0] = mesh->m_MultiStateId;
        visit.mau32_MeshWords[1] = mesh->m_MultiStateStage;
        visit.mau32_MeshWords[2] = mesh->GetLayer();
      }
      found.push_back(visit);
    }
  }
  // The visitor runs after the read locks have been released, on copied records, so its OnNavLink
  // does not hold up the manager's lock.
  for (const NavLinkVisit& visit : found) visitor->OnNavLink(visit);
}

uint32_t EditorImplementation::CreateNavLinks(const NavlinkDescriptor& links) {
  return Implementation::BuildNavLinks(links) ? 1 : 0;
}

uint32_t EditorImplementation::RemoveNavLinks(uint64_t id) {
  Interface* runtime = g_pInterface.Get();
  return runtime != nullptr ? runtime->RemoveNavLinks(id) : 0;
}

}  // namespace navigation

// Actors.

namespace navigation {

namespace {

// Numbers of actors made for object sources, process-wide as the library's
// actor ids are.
uint32_t g_EditorNextObjectActor = 1;

}  // namespace

// Compares addresses only and never dereferences the source, so a null or already unknown source
// simply yields null.
BridgeActor* EditorImplementation::FindActor(const ActorSource* source) const {
  if (auto it = m_Actors.find(source); it != m_Actors.end()) return it->second;
  if (auto it = m_ObjectActors.find(source); it != m_ObjectActors.end()) return it->second;
  return nullptr;
}

// Creates, registers and places an actor. The source is asked for its state and footprint during
// the call, so it must be able to answer already. The caller owns the result, stores it in a map
// and later ends it through DestroyActor.
BridgeActor* EditorImplementation::MakeActor(ActorSource* source, uint32_t id) {
  Sextan::ActorManager* actors = Sextan::GetActorManager();
  if (source == nullptr || actors == nullptr) return nullptr;
  auto* actor = new (std::nothrow) BridgeActor(source, id, 1);
  if (actor == nullptr) return nullptr;
  actor->mu32_State = source->GetState();
  if (!actors->RegisterActor(*actor)) {
    // The library refused this actor, so it is deleted directly; DestroyActor would try to
    // unregister it first.
    delete actor;
    return nullptr;
  }
  ActorFootprint footprint;
  source->FillFootprint(&footprint);
  actor->Place(footprint);
  return actor;
}

// Unregistering comes before the delete because the library was given a reference to this object.
// The actor is freed even when the manager no longer exists.
void EditorImplementation::DestroyActor(BridgeActor* actor, bool destroyMeshes) {
  if (Sextan::ActorManager* actors = Sextan::GetActorManager()) actors->UnregisterActor(*actor, destroyMeshes);
  delete actor;
}

// The source brings its own number, and a number already registered is refused, whichever source
// holds it.
bool EditorImplementation::RegisterActor(ActorSource* source) {
  Sextan::ActorManager* actors = Sextan::GetActorManager();
  if (source == nullptr || actors == nullptr || actors->IsActorRegistered(source->GetActorNumber())) return false;
  BridgeActor* actor = MakeActor(source, source->GetActorNumber());
  if (actor == nullptr) return false;
  m_Actors[source] = actor;
  return true;
}

void EditorImplementation::UnregisterActor(ActorSource* source, bool destroyMeshes) {
  const auto it = m_Actors.find(source);
  if (it == m_Actors.end()) return;
  // The actor's pending patch work is done before it leaves.
  UpdatePatches(1.0f, false);
  DestroyActor(it->second, destroyMeshes);
  m_Actors.erase(it);
}

// Registering the same source again succeeds without making a second actor.
bool EditorImplementation::RegisterObjectActor(ActorSource* source) {
  if (source == nullptr) return false;
  if (m_ObjectActors.count(source) != 0) return true;
  Sextan::ActorManager* actors = Sextan::GetActorManager();
  if (actors == nullptr) return false;
  // The next number no actor holds yet.
  while (actors->IsActorRegistered(g_EditorNextObjectActor)) ++g_EditorNextObjectActor;
  // The counter moves on even if MakeActor fails. With numbers 1 and 2 taken, the actor gets 3 and
  // the next search starts at 4.
  BridgeActor* actor = MakeActor(source, g_EditorNextObjectActor++);
  if (actor == nullptr) return false;
  m_ObjectActors[source] = actor;
  return true;
}

// Accepts a source from either map, whereas UnregisterActor looks only in m_Actors. The actor's
// meshes are destroyed with it.
bool EditorImplementation::UnregisterObjectActor(ActorSource* source) {
  BridgeActor* actor = nullptr;
  if (auto it = m_ObjectActors.find(source); it != m_ObjectActors.end()) {
    actor = it->second;
    m_ObjectActors.erase(it);
  }
  if (auto it = m_Actors.find(source); it != m_Actors.end()) {
    if (actor == nullptr) actor = it->second;
    m_Actors.erase(it);
  }
  if (actor == nullptr) return false;
  DestroyActor(actor, true);
  return true;
}

// Appends the meshes of every stage to ids. With a null ids the call only tells whether the
// source's number has a multi-state.
bool EditorImplementation::GetMultiStateMeshes(ActorSource* source, std::vector<uint64_t>* ids) {
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (source == nullptr || manager == nullptr) return false;
  const uint16_t number = source->GetActorNumber();
  Sextan::NavMeshMultiStateManager* states = manager->GetMultiStateManager();
  const Sextan::NavMeshMultiState* state = states != nullptr ? states->FindMultiState(number) : nullptr;
  if (state == nullptr) return false;
  if (ids != nullptr)
    for (uint32_t s = 0; s < state->m_Stages.GetCount(); ++s)
      if (const Sextan::MeshList* list = state->m_Stages[s])
        for (uint32_t m = 0; m < list->GetCount(); ++m) ids->push_back((*list)[m]);
  return true;
}

// The state value is always stored, but an update is queued only once the actor's footprint has
// been applied; QueueActorUpdate below queues without that condition.
void EditorImplementation::RefreshActor(ActorSource* source) {
  BridgeActor* actor = FindActor(source);
  if (actor == nullptr) return;
  actor->mu32_State = source->GetState();
  if (actor->m_FootprintApplied)
    if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager())
      manager->QueueActorUpdate(static_cast<int32_t>(actor->GetId()));
}

void EditorImplementation::QueueActorUpdate(ActorSource* source) {
  BridgeActor* actor = FindActor(source);
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (actor != nullptr && manager != nullptr) manager->QueueActorUpdate(static_cast<int32_t>(actor->GetId()));
}

void EditorImplementation::SetActorTransform(ActorSource* source, const float matrix[4][4]) {
  if (BridgeActor* actor = FindActor(source); actor != nullptr && matrix != nullptr) actor->SetMatrix(matrix);
}

// Only ownerless meshes are taken, so one that belongs to another actor stays with it.
void EditorImplementation::AssignMeshes(const std::vector<uint64_t>& ids, ActorSource* source) {
  BridgeActor* actor = FindActor(source);
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (actor == nullptr || manager == nullptr) return;
  for (uint64_t id : ids)
    if (Sextan::NavMesh* mesh = manager->GetNavMeshById(id); mesh != nullptr && mesh->GetOwnerActorId() < 0)
      mesh->SetOwnerActor(static_cast<int32_t>(actor->GetId()));
}

// Gives back only meshes this actor owns. An owner of -1 makes them ownerless again, so
// AssignMeshes or HandleActorMeshes can take them.
void EditorImplementation::ReleaseMeshes(const std::vector<uint64_t>& ids, ActorSource* source) {
  BridgeActor* actor = FindActor(source);
  Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager();
  if (actor == nullptr || manager == nullptr) return;
  for (uint64_t id : ids)
    if (Sextan::NavMesh* mesh = manager->GetNavMeshById(id);
        mesh != nullptr && mesh->GetOwnerActorId() == static_cast<int32_t>(actor->GetId()))
      mesh->SetOwnerActor(-1);
}

}  // namespace navigation
