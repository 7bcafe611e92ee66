/*
 * Files mesh ids by multistate and stage and decides which of them are active. A multistate can be
 * created by its first stitch client, and the two remove methods destroy it once it has neither
 * clients nor a stage list. A stage change goes through the translator, takes the old stage's
 * meshes out of use and brings the new stage's in, each time ending in StitchMeshList.
 * CollectStitchCandidates reads the same lists and current stages to name stitching partners, so
 * they must be up to date before meshes are stitched.
 */
#include "sextan/multistate/multistatemanager.h"

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/dynamic/dynamicopmanager.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/multistate/stitching.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeDestroyUnknown = 0x48000004;
constexpr uint32_t CodeAddToUnknown = 0x48000005;
constexpr uint32_t CodeRemoveFromUnknown = 0x48000006;
constexpr uint32_t CodeRemoveUnfound = 0x48000002;
constexpr uint32_t CodeSetUnknown = 0x2800000c;
constexpr uint32_t CodeGetUnknown = 0x48000007;
constexpr uint32_t CodeStageOutOfRange = 0x2800000d;
constexpr uint32_t CodeNoStageMeshes = 0x2800000e;
constexpr uint32_t CodeStageMeshMissing = 0x2800000f;
constexpr uint32_t CodeStitchUnknown = 0x48000008;
constexpr uint32_t CodeStitchNoMeshes = 0x48000009;
constexpr uint32_t CodeStitchToUnknown = 0x4800000a;
constexpr uint32_t CodeStitchToEmpty = 0x4800000b;

uint32_t Low(MeshId id) { return static_cast<uint32_t>(id); }

}  // namespace

// The stage lists belong to the multistate, but they hold only ids, so the meshes themselves are
// untouched.
NavMeshMultiState::~NavMeshMultiState() {
  for (MeshList* list : m_Stages) Delete(list);
}

// Looks at the entries and not at the count: removing meshes leaves the array's length alone, so
// three stages whose lists are all gone still count as no stage.
bool NavMeshMultiState::HasNoStage() const {
  for (const MeshList* list : m_Stages) {
    if (list) return false;
  }
  return true;
}

// A stage beyond the array is logged whether or not a verb is given; a null verb silences only the
// second message. A fresh multistate has no stages, so its stage 0 is already out of range.
const MeshList* NavMeshMultiState::CurrentList(const char* verb, uint32_t emptyCode) const {
  if (m_CurrentStage >= m_Stages.GetCount()) {
    Log(CodeStageOutOfRange, "Requested multistate mesh list for out-of-range stage index (%d). Num stages = %d.",
        int{m_CurrentStage}, static_cast<int>(m_Stages.GetCount()));
  } else if (m_Stages[m_CurrentStage]) {
    return m_Stages[m_CurrentStage];
  }
  if (verb) {
    Log(emptyCode, "Failed to %s MultiState (ID=%d) current stage (%d) - non-existent state meshes.", verb, int{m_Id},
        int{m_CurrentStage});
  }
  return nullptr;
}

NavMeshMultiStateManager::~NavMeshMultiStateManager() {
  // Must come before the translator is deleted, since Clear uses it.
  Clear();
  Delete(m_Translator);
}

NavMeshMultiState* NavMeshMultiStateManager::FindMultiState(uint16_t id) const {
  NavMeshMultiState** found = m_MultiStates.Find(id);
  return found ? *found : nullptr;
}

NavMeshMultiState* NavMeshMultiStateManager::GetOrCreateMultiState(uint16_t id) {
  if (NavMeshMultiState* existing = FindMultiState(id)) return existing;
  NavMeshMultiState* created = New<NavMeshMultiState>(MemNavMesh, "NavMeshMultiState");
  if (!created) return nullptr;
  created->m_Id = id;
  if (!m_MultiStates.Insert(id, created)) {
    Delete(created);
    return nullptr;
  }
  return created;
}

void NavMeshMultiStateManager::DestroyMultiState(uint16_t id) {
  NavMeshMultiState* multiState = FindMultiState(id);
  if (!multiState) {
    Log(CodeDestroyUnknown, "Attempted to destroy non-existent multistate (ID=%d).", int{id});
    return;
  }
  // Erased first so that the map holds no pointer to a deleted multistate.
  m_MultiStates.Erase(id);
  Delete(multiState);
}

bool NavMeshMultiStateManager::AddMeshToMultiState(uint16_t id, uint16_t stage, MeshId mesh) {
  NavMeshMultiState* multiState = FindMultiState(id);
  if (!multiState) {
    Log(CodeAddToUnknown, "Failed to add navmesh (MeshID=0x%08x) to multistate (ID=%d). Multistate does not exist.",
        Low(mesh), int{id});
    return false;
  }
  // Fills the gap with null lists: stage 2 on a fresh multistate appends three. An unchanged count
  // means that the append failed, and without that test the loop would not end.
  while (multiState->m_Stages.GetCount() <= stage) {
    const uint32_t before = multiState->m_Stages.GetCount();
    multiState->m_Stages.Append(nullptr);
    if (multiState->m_Stages.GetCount() == before) return false;
  }
  // A reference to the slot, so a list made on the next line is stored in the array.
  MeshList*& list = multiState->m_Stages[stage];
  if (!list) list = New<MeshList>(MemNavMesh, "MeshList", MemNavMesh);
  if (!list) return false;
  list->Append(mesh);
  return true;
}

void NavMeshMultiStateManager::RemoveMeshFromMultiState(uint16_t id, uint16_t stage, MeshId mesh) {
  NavMeshMultiState* multiState = FindMultiState(id);
  if (!multiState) {
    Log(CodeRemoveFromUnknown, "Tried to remove multistate mesh (MeshID=0x%08x) from non-existent MultiState (ID=%d).",
        Low(mesh), int{id});
    return;
  }
  // InvalidMeshId skips the removal and leaves only the test whether the multistate is still
  // needed.
  if (mesh != InvalidMeshId) {
    MeshList* list = stage < multiState->m_Stages.GetCount() ? multiState->m_Stages[stage] : nullptr;
    const int64_t at = list ? list->Find(mesh) : -1;
    if (at < 0) {
      Log(CodeRemoveUnfound, "Tried to remove unfound mesh (MeshID=0x%08x) from MultiState.", Low(mesh));
    } else {
      // Closes the gap in order, so the other meshes keep their sequence; an id listed twice loses
      // only one entry.
      for (uint32_t i = static_cast<uint32_t>(at); i + 1 < list->GetCount(); ++i) (*list)[i] = (*list)[i + 1];
      list->SetCount(list->GetCount() - 1);
      if (list->GetCount() == 0) {
        Delete(list);
        // Null, not an empty list, is what HasNoStage and CurrentList read as a stage without
        // meshes.
        multiState->m_Stages[stage] = nullptr;
      }
    }
  }
  if (multiState->m_StitchClients.GetCount() == 0 && multiState->HasNoStage()) DestroyMultiState(id);
}

void NavMeshMultiStateManager::AddStitchClient(const NavMesh& mesh) {
  for (auto it = mesh.m_StitchBorders.Begin(); !it.IsEnd(); mesh.m_StitchBorders.Next(it)) {
    // Creating the multistate here lets a client register before any mesh of a stage has been
    // added.
    if (NavMeshMultiState* multiState = GetOrCreateMultiState(it.GetKey())) {
      multiState->m_StitchClients.Append(mesh.GetMeshId());
    }
  }
}

void NavMeshMultiStateManager::RemoveStitchClient(const NavMesh& mesh) {
  NavArray<uint16_t> emptied(MemStackContainer);
  for (auto it = mesh.m_StitchBorders.Begin(); !it.IsEnd(); mesh.m_StitchBorders.Next(it)) {
    NavMeshMultiState* multiState = FindMultiState(it.GetKey());
    if (!multiState) continue;
    multiState->m_StitchClients.RemoveAll(mesh.GetMeshId());
    if (multiState->m_StitchClients.GetCount() == 0 && multiState->HasNoStage()) emptied.AppendUnique(it.GetKey());
  }
  for (uint16_t id : emptied) DestroyMultiState(id);
}

bool NavMeshMultiStateManager::MultiStateExists(uint16_t id) const {
  uint16_t stage = 0;
  if (m_Translator && m_Translator->GetComponentStage(id, stage)) return true;
  return FindMultiState(id) != nullptr;
}

bool NavMeshMultiStateManager::SetCurrentStage(uint16_t id, uint16_t stage) {
  MultiStateId key{id, stage};
  if (m_Translator) key = m_Translator->Translate(key);
  NavMeshMultiState* multiState = FindMultiState(key.id);
  if (!multiState) {
    Log(CodeSetUnknown, "Attempted to set MultiState current stage for unknown MultiState (ID=%d).", int{id});
    return false;
  }
  // Runs while m_CurrentStage still names the old stage, since ActivateCurrentStage reads it from
  // there. Its result is ignored: a stage without meshes is logged and the switch goes on.
  ActivateCurrentStage(*multiState, false);
  multiState->m_CurrentStage = key.stage;
  ActivateCurrentStage(*multiState, true);
  return true;
}

bool NavMeshMultiStateManager::ActivateCurrentStage(NavMeshMultiState& multiState, bool activate) {
  const char* verb = activate ? "activate" : "deactivate";
  const MeshList* list = multiState.CurrentList(verb, CodeNoStageMeshes);
  if (!list) return false;
  NavMeshManager* manager = GetNavMeshManager();
  DynamicOpManager* ops = manager ? manager->GetDynamicOpManager() : nullptr;
  for (MeshId id : *list) {
    NavMesh* mesh = manager ? manager->GetNavMeshById(id) : nullptr;
    if (!mesh) {
      Log(CodeStageMeshMissing,
          "Failed to %s navmesh (ID=%d) in MultiState (ID=%d) for current stage (%d) - mesh does not exist.", verb,
          static_cast<int>(Low(id)), int{multiState.m_Id}, int{multiState.m_CurrentStage});
      continue;
    }
    mesh->m_Active = activate;
    if (activate && ops) ops->QueueMeshActivation(id);
  }
  // Stitched only after the whole list has its new flag, because the relinking asks whether
  // neighbours are active.
  StitchMeshList(*list, activate);
  return true;
}

bool NavMeshMultiStateManager::GetCurrentStage(uint16_t id, uint16_t& stage) const {
  // The component comes first: where a composite shares its id with a component, the caller gets
  // the component's own stage and not the combined one.
  if (m_Translator && m_Translator->GetComponentStage(id, stage)) return true;
  if (const NavMeshMultiState* multiState = FindMultiState(id)) {
    stage = multiState->m_CurrentStage;
    return true;
  }
  Log(CodeGetUnknown, "Attempted to get MultiState current stage for unknown MultiState (ID=%d).", int{id});
  return false;
}

// The id is looked up as it stands, without translation, so it must be one under which a
// multistate is filed.
bool NavMeshMultiStateManager::StitchCurrentStage(uint16_t id, bool stitch) {
  NavMeshMultiState* multiState = FindMultiState(id);
  if (!multiState) {
    Log(CodeStitchUnknown, "Attempted to stitch unknown MultiState (ID=%d).", int{id});
    return false;
  }
  const MeshList* list = multiState->CurrentList(stitch ? "stitch" : "unstitch", CodeStitchNoMeshes);
  if (!list) return false;
  StitchMeshList(*list, stitch);
  return true;
}

void NavMeshMultiStateManager::CollectStitchCandidates(const NavMesh& mesh, NavArray<MeshId>& out) const {
  for (auto it = mesh.m_StitchBorders.Begin(); !it.IsEnd(); mesh.m_StitchBorders.Next(it)) {
    const uint16_t key = it.GetKey();
    if (key == 0) {
      // CollectSegmentBorderEdges uses the same key 0 for a partner outside every multistate.
      if (const NavMeshMultiState* own = FindMultiState(mesh.m_MultiStateId)) out.AppendAll(own->m_StitchClients);
      continue;
    }
    const NavMeshMultiState* multiState = FindMultiState(key);
    if (!multiState) {
      Log(CodeStitchToUnknown, "Multistate mesh (ID: %d) attempting to stitch to non-existent multistate (ID: %d).",
          int{mesh.m_MultiStateId}, int{key});
      continue;
    }
    // The null verb keeps CurrentList quiet about an empty stage, as the message below names both
    // sides.
    const MeshList* list = multiState->CurrentList(nullptr, 0);
    if (!list) {
      Log(CodeStitchToEmpty, "Multistate mesh (ID: %d) attempting to stitch to multistate (ID: %d) with empty mesh list.",
          int{mesh.m_MultiStateId}, int{key});
      continue;
    }
    out.AppendAll(*list);
  }
}

void NavMeshMultiStateManager::Clear() {
  // The translations go with the multistates, but the translator itself stays for later
  // registrations.
  if (m_Translator) m_Translator->Clear();
  for (auto it = m_MultiStates.Begin(); !it.IsEnd(); m_MultiStates.Next(it)) Delete(it.GetValue());
  m_MultiStates.Clear();
}

}  // namespace Sextan
