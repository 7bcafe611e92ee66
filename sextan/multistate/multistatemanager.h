#pragma once
// The multistates of the world: places that exist in several versions, one
// set of meshes per stage, of which the current stage's meshes are walkable.
// Switching the stage deactivates and unstitches the old stage's meshes,
// activates and stitches the new stage's ones and queues the cutting of
// actor footprints into them. Meshes of no multistate that border on one are
// its stitch clients. Composite multistates take their stage from their
// components through the translator. The mesh manager creates the manager
// and calls it under its lock.
#include <cstdint>

#include "sextan/core/memory.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navtypes.h"
#include "sextan/core/sachashmap.h"
#include "sextan/multistate/multistatetranslator.h"

namespace Sextan {

class NavMesh;

using MeshList = NavArray<MeshId>;

struct NavMeshMultiState {
  uint16_t m_Id = 0;
  // One list per stage; null for a stage without meshes.
  NavArray<MeshList*> m_Stages{MemContainer};
  uint16_t m_CurrentStage = 0;
  MeshList m_StitchClients{MemContainer};

  ~NavMeshMultiState();
  bool HasNoStage() const;
  // The current stage's list; null (with the messages) when the stage lies
  // beyond the stages or has no list.
  const MeshList* CurrentList(const char* verb, uint32_t emptyCode) const;
};

class NavMeshMultiStateManager {
 public:
  NavMeshMultiStateManager() : m_Translator(New<MultiStateTranslator>(MemNavMesh, "MultiStateTranslator")) {}
  ~NavMeshMultiStateManager();
  NavMeshMultiStateManager(const NavMeshMultiStateManager&) = delete;
  NavMeshMultiStateManager& operator=(const NavMeshMultiStateManager&) = delete;

  // Null when it could not be allocated.
  MultiStateTranslator* GetTranslator() const { return m_Translator; }

  NavMeshMultiState* FindMultiState(uint16_t id) const;
  NavMeshMultiState* GetOrCreateMultiState(uint16_t id);
  void DestroyMultiState(uint16_t id);
  // The stage array grows to hold the stage; false (with a message) when
  // the multistate does not exist.
  bool AddMeshToMultiState(uint16_t id, uint16_t stage, MeshId mesh);
  // The multistate goes with its last mesh unless it has stitch clients.
  void RemoveMeshFromMultiState(uint16_t id, uint16_t stage, MeshId mesh);
  // For each multistate the mesh's stitch borders name.
  void AddStitchClient(const NavMesh& mesh);
  void RemoveStitchClient(const NavMesh& mesh);

  // A component of a composite counts as a multistate.
  bool MultiStateExists(uint16_t id) const;
  // Switches (after translation): the current stage's meshes are
  // deactivated and unstitched, the new stage's activated, stitched and
  // queued for footprints. Also for the stage it already has. False when the
  // multistate does not exist.
  bool SetCurrentStage(uint16_t id, uint16_t stage);
  // A component's own stage, else the multistate's.
  bool GetCurrentStage(uint16_t id, uint16_t& stage) const;
  bool StitchCurrentStage(uint16_t id, bool stitch);
  // The meshes the mesh may be stitched with across its stitch borders:
  // the current stage of each multistate named, and for key 0 the stitch
  // clients of the mesh's own multistate.
  void CollectStitchCandidates(const NavMesh& mesh, NavArray<MeshId>& out) const;
  uint32_t GetMultiStateCount() const { return m_MultiStates.GetCount(); }
  // Calls f(multistate) for every multistate, in the map's order.
  template <class F>
  void ForEachMultiState(F&& f) const {
    for (auto it = m_MultiStates.Begin(); !it.IsEnd(); m_MultiStates.Next(it))
      if (it.GetValue()) f(*it.GetValue());
  }
  void Clear();

 private:
  bool ActivateCurrentStage(NavMeshMultiState& multiState, bool activate);

  Tollix::SacHashMap<uint16_t, NavMeshMultiState*> m_MultiStates{37, MemContainer};
  MultiStateTranslator* m_Translator;
};

}  // namespace Sextan
