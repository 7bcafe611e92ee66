#pragma once
// The navigation bridge's two components over the navigation-mesh library:
// "navigation::Implementation" (the library's life, navigation-link records,
// path requests) and "navigation::EditorImplementation" (mesh loading and
// removal, the per-frame path-finder job). The shell binds both at boot.
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/job/jobrecord.h"
#include "kernel/services/navigation.h"
#include "sextan/navmesh/patchedges.h"
#include "world/frameservices.h"

namespace navigation {

extern com::ClassDescriptor g_ImplementationDescriptor;
extern com::ClassDescriptor g_EditorDescriptor;

class PathRequestImpl;
class BridgeActor;

class Implementation final : public Interface {
 public:
  // Starts the library (no worker threads) and its mesh manager (origin 0,
  // extent 1500), whose patch edges go to the bound edge test.
  Implementation();
  // Releases the remaining requests and links, then shuts the library down.
  ~Implementation() override;
  uint32_t GetKind() const override { return 16; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  PathRequest* CreatePathRequest() override;
  uint32_t AddNavLinks(const NavlinkDescriptor& links) override;
  void RemoveAllNavLinks() override;
  uint32_t RemoveNavLinks(uint64_t id) override;
  uint32_t GetNavLinkInfo(uint64_t id, NavlinkInfo* out) override;
  void SetNavLinkEnabled(uint64_t id, bool enabled) override;
  bool IsNavLinkEnabled(uint64_t id, bool* enabled) override;
  void SetNavLinkState(uint64_t id, uint16_t state) override;
  bool GetNavLinkState(uint64_t id, uint16_t* state) override;
  uint32_t NextId() override { return mu32_NextId++; }
  bool GetNavLinkGeometry(uint64_t id, NavlinkGeometry* out, bool ownPoints) override;
  bool FindNavLinksNear(const std::vector<mth::Vector3>& points, const NavlinkArea& area, uint32_t classMask,
                        uint32_t flagMask, std::vector<mth::Vector3>* out) override;

  // Makes the links in the library; false when it refuses them.
  static bool BuildNavLinks(const NavlinkDescriptor& links);
  // A request's release (it leaves the live set first).
  void Forget(PathRequestImpl* request);
  uint32_t GetLiveRequestCount() const { return static_cast<uint32_t>(m_Requests.size()); }

 private:
  void InvalidateRequests();

  // Hands the library's patch edges to the bound edge test.
  class EdgeForwarder final : public Sextan::PatchEdgeCallback {
   public:
    uint32_t OnPatchEdge(const Sextan::PatchEdgeReport& edge) override;
  };

  EdgeForwarder m_EdgeForwarder;
  uint32_t mu32_NextId = 1;
  std::set<uint64_t> m_Links;                         // identifiers of the links the world loaded
  std::unordered_set<PathRequestImpl*> m_Requests;    // live path requests
  std::unordered_map<uint64_t, uint8_t> m_LinkGroups;  // link identifier to its layer
  bool mb_Started = false;
};

class EditorImplementation final : public EditorInterface {
 public:
  // Installs the library's diagnostic handlers: messages are dropped,
  // failed assertions are formatted and execution continues.
  EditorImplementation();
  ~EditorImplementation() override;
  uint32_t GetKind() const override { return 23; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_EditorDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<EditorInterface>(this, id); }

  bool LoadNavMeshes(ResourceStream* stream, bool swap, std::vector<uint64_t>* ids) override;
  bool IsNavMeshAvailable(uint64_t id) override;
  bool RemoveNavMeshes(const std::vector<uint64_t>& ids) override;
  void Update() override;
  void QueueUpdate() override;
  void HandleActorMeshes(const std::vector<uint64_t>& ids) override;
  void UpdatePatches(float seconds, bool flag) override;
  void VisitNavLinks(NavLinkVisitor* visitor) override { WalkNavLinks(visitor, false); }
  void VisitNavLinksFiltered(NavLinkVisitor* visitor) override { WalkNavLinks(visitor, true); }
  uint32_t CreateNavLinks(const NavlinkDescriptor& links) override;
  uint32_t RemoveNavLinks(uint64_t id) override;

  // The entry of the per-frame job: the editor among the job's constants.
  static void InitUpdateJob(JobRecord& job, EditorInterface* editor);
  static void RunUpdateJob(JobFrame* frame);

  bool RegisterActor(ActorSource* source) override;
  void UnregisterActor(ActorSource* source, bool destroyMeshes) override;
  bool RegisterObjectActor(ActorSource* source) override;
  bool UnregisterObjectActor(ActorSource* source) override;
  bool GetMultiStateMeshes(ActorSource* source, std::vector<uint64_t>* ids) override;
  void RefreshActor(ActorSource* source) override;
  void QueueActorUpdate(ActorSource* source) override;
  void SetActorTransform(ActorSource* source, const float matrix[4][4]) override;
  void AssignMeshes(const std::vector<uint64_t>& ids, ActorSource* source) override;
  void ReleaseMeshes(const std::vector<uint64_t>& ids, ActorSource* source) override;

  // The library actor of a source (null when it has none).
  BridgeActor* FindActor(const ActorSource* source) const;

 private:
  BridgeActor* MakeActor(ActorSource* source, uint32_t id);
  void WalkNavLinks(NavLinkVisitor* visitor, bool filtered);
  void DestroyActor(BridgeActor* actor, bool destroyMeshes);

  std::unordered_set<uint64_t> m_HandledMeshes;
  // Actors of numbered sources and of object sources, by source address.
  std::unordered_map<const ActorSource*, BridgeActor*> m_Actors;
  std::unordered_map<const ActorSource*, BridgeActor*> m_ObjectActors;
};

// The world frame's navigation step ("navigation::FrameService", bound as
// world::NavigationFrameInterface), once per frame: runs the actor patch
// work queued since the last frame (moved obstacles are cut out of the
// meshes again) within a small budget, then queues the editor's update job.
extern com::ClassDescriptor g_FrameServiceDescriptor;

class FrameService final : public world::NavigationFrameInterface {
 public:
  // Seconds of patch work a frame may take; what is left waits for the
  // next frame.
  static constexpr float kPatchSecondsPerFrame = 0.004f;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_FrameServiceDescriptor; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<world::NavigationFrameInterface>(this, id);
  }
  void EditorStep() override {
    EditorInterface* editor = g_pEditor.Get();
    if (editor == nullptr) return;
    editor->UpdatePatches(kPatchSecondsPerFrame, false);
    editor->QueueUpdate();
  }
};

}  // namespace navigation
