#pragma once
// The navigation bridge: the engine's two components over the
// navigation-mesh library. "navigation::Implementation" (navigation::
// Interface) owns the library's life, keeps the navigation links the world
// loaded and hands out path requests; "navigation::EditorImplementation"
// (navigation::EditorInterface) loads and removes meshes and runs the path
// finder's update as one job per engine frame. Both are bound by name at
// boot; null while absent (no navigation: paths are never found).
#include <cstdint>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

class ResourceStream;

namespace navigation {

// What a path request asks: the two ends with how they are put on the
// meshes (the probe radius) and the area type both ends accept (0xFF: any).
struct PathQuery {
  mth::Vector3 m_Start;
  mth::Vector3 m_End;
  float mf_Radius = 0.5f;
  uint8_t mu8_AreaType = 0xFF;
  // The patch types the path may cross, a bit each (the footprints of
  // actors cut patches of their type into the meshes): 0xFF crosses every
  // patch; without kObstaclePatchType the path keeps out of mobile
  // obstacles.
  uint8_t mu8_PatchMask = 0xFF;
  // An unreachable end gives the path to the nearest place reached.
  bool mb_PartialPath = true;
};

// The patch type the mobile obstacles' footprints cut into the meshes.
inline constexpr uint8_t kObstaclePatchType = 0x1;

// One point of a found path, in world space.
struct Waypoint {
  mth::Vector3 m_Position;
  mth::Vector3 m_Direction;  // towards the next waypoint; (0, 0, 1) at the last
  uint32_t mu32_Word = 0;
  bool mb_OnLink = false;
  uint64_t mu64_LinkId = ~uint64_t{0};  // all ones when the point is on no link
  // Set when the point ends no edge of an actor's patch (the library names
  // none, or one past 16 bits).
  bool mb_NoEdge = true;
  uint32_t mu32_Index = 0;
};

// Result codes of path requests.
inline constexpr uint32_t kPathFound = 0;
inline constexpr uint32_t kPathNotFound = 1;
inline constexpr uint32_t kPathPending = 2;
inline constexpr uint32_t kPathIdle = 6;
inline constexpr uint32_t kPathBusy = 10;  // an asynchronous query is already running

// A path query object, created by navigation::Interface and released by its
// owner.
class PathRequest {
 public:
  // Cancels a pending query and deletes the request.
  virtual void Release() = 0;
  // Runs the query now; the status is left as it was.
  virtual uint32_t FindPath(const PathQuery& query) = 0;
  // Starts the query for the path finder's update; kPathBusy while one runs.
  virtual uint32_t FindPathAsync(const PathQuery& query) = 0;
  virtual uint32_t GetStatus() const = 0;
  // Idle again (a pending query is dropped).
  virtual void Cancel() = 0;
  virtual float GetLength() const = 0;
  // The last path is usable: found, and none of its meshes went since.
  virtual bool IsValid() const = 0;
  virtual bool FirstWaypoint(Waypoint* out) = 0;
  virtual bool NextWaypoint(Waypoint* out) = 0;
  virtual uint32_t GetWaypointCount() const = 0;
  virtual bool GetWaypoint(uint32_t index, Waypoint* out) const = 0;
  // The nearest point on the meshes; false when none is in reach.
  virtual bool ProjectPoint(const mth::Vector3& point, mth::Vector3* out) const = 0;

 protected:
  virtual ~PathRequest() = default;
};

// A navigation link as the navigation modifier describes it: two ends (a
// point, or a segment from m_Position to m_SecondPosition for kind 1).
struct NavlinkDescriptor {
  struct End {
    uint32_t mu32_Word = 0;
    mth::Vector3 m_Position;
    mth::Vector3 m_Normal;
    mth::Vector3 m_SecondPosition;
  };
  uint64_t mu64_Id = 0;
  End ma_Ends[2];
  uint8_t mu8_Layer = 0;
  uint8_t mu8_Kind = 0;
  uint8_t mu8_Type = 0;
  uint8_t mu8_OneWay = 0;
};

struct NavlinkInfo {
  uint32_t mu32_Word = 0;
  uint64_t mu64_Id = 0;
  uint32_t mu32_Word2 = 0;
  uint8_t mu8_OneWay = 0;
  uint8_t mu8_Enabled = 0;
  uint8_t mu8_Group = 255;
};

// Where the links of an identifier lie: the first link's two ends and the
// extreme points (smallest and largest coordinates) of all its links.
struct NavlinkGeometry {
  mth::Vector3 ma_Ends[2];
  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
};

// The area a link search looks in: a sphere on a layer.
struct NavlinkArea {
  mth::Vector3 m_Centre;
  float mf_Radius = 1.0f;
  uint8_t mu8_Layer = 0;
};

class Interface : public com::Component {
 public:
  virtual PathRequest* CreatePathRequest() = 0;
  // 1 when the links were made (the record is then kept), else 0.
  virtual uint32_t AddNavLinks(const NavlinkDescriptor& links) = 0;
  virtual void RemoveAllNavLinks() = 0;
  // 0 when the identifier was never added.
  virtual uint32_t RemoveNavLinks(uint64_t id) = 0;
  virtual uint32_t GetNavLinkInfo(uint64_t id, NavlinkInfo* out) = 0;
  virtual void SetNavLinkEnabled(uint64_t id, bool enabled) = 0;
  virtual bool IsNavLinkEnabled(uint64_t id, bool* enabled) = 0;
  virtual void SetNavLinkState(uint64_t id, uint16_t state) = 0;
  virtual bool GetNavLinkState(uint64_t id, uint16_t* state) = 0;
  virtual uint32_t NextId() = 0;
  // With ownPoints the second points of edge links count among the
  // extremes. False when the identifier is not recorded.
  virtual bool GetNavLinkGeometry(uint64_t id, NavlinkGeometry* out, bool ownPoints) = 0;
  // Midpoints of the links in the area whose type word shares a bit with
  // the class mask or whose state word shares one with the flag mask; with
  // points given, only links that have every point well on their negative
  // side. False when the area search fails, else whether any was found.
  virtual bool FindNavLinksNear(const std::vector<mth::Vector3>& points, const NavlinkArea& area, uint32_t classMask,
                                uint32_t flagMask, std::vector<mth::Vector3>* out) = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

// Where an actor stands and what it covers: its world matrix and its
// footprint box in its own frame.
struct ActorFootprint {
  float maf_Matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
  uint32_t mu32_LayerMask = 1;
  uint8_t mu8_PatchType = 0;
};

// A caller's object that the editor turns into a navigation actor (the
// navigation modifiers' listeners and obstacles). The bridge keys its actor
// maps by the source's address.
class ActorSource {
 public:
  // Fills the footprint the actor is placed with.
  virtual void FillFootprint(ActorFootprint* out) = 0;
  // The actor's 16-bit number (the multistate meshes it owns carry it).
  virtual uint16_t GetActorNumber() = 0;
  // The source's current state value.
  virtual uint32_t GetState() = 0;

 protected:
  ~ActorSource() = default;
};

// A navigation link met by a walk over the multistate meshes: its two end
// points in world space, the link's kind and edge mode and, for the
// unfiltered walk, the mesh it was met on (its id, 1 when it is active, its
// multistate number, stage and layer).
struct NavLinkVisit {
  mth::Vector3 ma_Ends[2];
  uint32_t mau32_LinkWords[2] = {};
  uint64_t mu64_MeshId = 0;
  uint32_t mu32_MeshFlag = 0;
  uint32_t mau32_MeshWords[3] = {};
};

// An edge of an actor's patch, in world space, with the width and height
// of what to look for along it: the mesh's agent radius and the actor
// footprint's height.
struct PatchEdgeQuery {
  mth::Vector3 m_A;
  mth::Vector3 m_B;
  float mf_Width = 0.0f;
  float mf_Height = 0.0f;
};

// Answers each edge of the actor patches whenever the patches change; the
// answer is kept with the edge. Called while the library is locked: it must
// not call the bridge. Absent, the edges carry no answer.
class EdgeTestInterface : public com::Component {
 public:
  virtual uint32_t TestPatchEdge(const PatchEdgeQuery& edge) = 0;
};
extern com::InterfacePointer<EdgeTestInterface> g_pEdgeTest;

class NavLinkVisitor {
 public:
  virtual void OnNavLink(const NavLinkVisit& link) = 0;
  // The filtered walk reports a mesh's links only when this accepts it.
  virtual bool AcceptsMesh(uint64_t meshId) = 0;

 protected:
  ~NavLinkVisitor() = default;
};

class EditorInterface : public com::Component {
 public:
  // A stream of meshes: 16-bit count and version (swapped as the stream
  // says), then each mesh's record. False for a version below 3, a refused
  // mesh or a short stream; the identifiers of the meshes read are appended.
  virtual bool LoadNavMeshes(ResourceStream* stream, bool swap, std::vector<uint64_t>* ids) = 0;
  virtual bool IsNavMeshAvailable(uint64_t id) = 0;
  // Destroys the meshes (those handed over to actors are only forgotten);
  // after the first failure no further mesh is destroyed.
  virtual bool RemoveNavMeshes(const std::vector<uint64_t>& ids) = 0;
  // Advances the path finder's asynchronous queries by 0.001 s.
  virtual void Update() = 0;
  // Queues Update as one job on the calling thread's job queue.
  virtual void QueueUpdate() = 0;
  // Meshes of the list that belong to no actor go to the handled set and
  // leave the manager.
  virtual void HandleActorMeshes(const std::vector<uint64_t>& ids) = 0;
  // Lets the manager run its pending patch work for the budget.
  virtual void UpdatePatches(float seconds, bool flag) = 0;
  // Every link of every multistate mesh (a link between two of them once
  // for each), gathered under the library's lock and reported after it, so
  // the visitor may call the bridge. The filtered walk asks the visitor
  // about each mesh and reports only the ends and words of the links.
  virtual void VisitNavLinks(NavLinkVisitor* visitor) = 0;
  virtual void VisitNavLinksFiltered(NavLinkVisitor* visitor) = 0;
  // As Interface::AddNavLinks, without keeping the record.
  virtual uint32_t CreateNavLinks(const NavlinkDescriptor& links) = 0;
  virtual uint32_t RemoveNavLinks(uint64_t id) = 0;

  // Actors. RegisterActor refuses a source whose number is known already;
  // RegisterObjectActor numbers the actor itself (true when the source is
  // registered already).
  virtual bool RegisterActor(ActorSource* source) = 0;
  virtual void UnregisterActor(ActorSource* source, bool destroyMeshes) = 0;
  virtual bool RegisterObjectActor(ActorSource* source) = 0;
  virtual bool UnregisterObjectActor(ActorSource* source) = 0;
  // False when no multistate carries the source's number.
  virtual bool GetMultiStateMeshes(ActorSource* source, std::vector<uint64_t>* ids) = 0;
  // The source's state into its actor; a patch update when the actor has one.
  virtual void RefreshActor(ActorSource* source) = 0;
  virtual void QueueActorUpdate(ActorSource* source) = 0;
  virtual void SetActorTransform(ActorSource* source, const float matrix[4][4]) = 0;
  // Meshes without an owner go to the source's actor; the actor's meshes
  // are taken back.
  virtual void AssignMeshes(const std::vector<uint64_t>& ids, ActorSource* source) = 0;
  virtual void ReleaseMeshes(const std::vector<uint64_t>& ids, ActorSource* source) = 0;
};
extern com::InterfacePointer<EditorInterface> g_pEditor;

}  // namespace navigation
