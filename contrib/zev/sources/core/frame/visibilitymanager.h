#pragma once
// Zev_VisibilityManager: which view owners are in which cells of which
// scene, and, once per rendered view, which of them can be seen. Changes
// from a thread that does not hold the renderer frame mutex (while the
// render thread may be culling) are queued and applied in one batch by the
// engine frame (ApplyPending).
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/base/recordpool.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilityscene.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/visibility.h"

namespace zev {

class Collector;
class Renderer;

// A view's frustum: six planes facing out (left, right, top, bottom, near,
// far), the vertical back plane through the eye, the near rectangle's
// corners (left top, right top, right bottom, left bottom), the projection
// kind, the near and far distances and the camera matrix.
struct ViewFrustum {
  enum Plane { kLeft, kRight, kTop, kBottom, kNear, kFar };
  mth::Vector4 m_Planes[6];
  mth::Vector4 m_BackPlane;
  mth::Vector3 m_NearCorners[4];
  uint8_t mu8_IsOrthographic = 0;
  uint8_t mu8_IsPerspective = 0;
  float mf_NearDistance = 0.0f;
  float mf_FarDistance = 0.0f;
  mth::Matrix44 m_Camera;
};

struct CullListItem {
  CellContent* mp_Content;
  ClipRef* mp_Clip;
};

// A clip volume with its own storage for the planes and points of a
// frustum or of an installed override (up to 11 of each).
struct ClipVolumeHolder {
  static constexpr uint32_t kRoom = 11;
  ClipVolume m_Volume{};
  ClipRef m_Ref{};
  alignas(16) mth::Vector4 m_Planes[kRoom];
  mth::Vector3 m_Points[kRoom];
  ClipVolumeHolder() {
    m_Volume.mu8_FirstPlane = 1;
    m_Volume.mp_Planes = m_Planes;
    m_Volume.mp_Points = m_Points;
    m_Ref.mp_Volume = &m_Volume;
  }
};

// The per-cull scratch memory: one block carved into 16-byte aligned
// pieces. A piece that does not fit is refused and the cull is marked
// short (what it would have listed is not drawn).
class CullArena {
 public:
  static constexpr uint32_t kSize = 102400;
  bool Begin();
  void End();
  void* Carve(uint32_t bytes);
  bool IsFull() const { return mb_Full; }
  uint32_t Used() const { return mu32_Used; }

 private:
  uint8_t* mp_Block = nullptr;
  uint32_t mu32_Used = 0;
  bool mb_Full = false;
};

class Zev_VisibilityManager final : public visibility::VisibilityManagerInterface {
 public:
  static constexpr uint32_t kNodesPerRefill = 256;
  static constexpr uint32_t kFlagStackDepth = 5;
  static constexpr uint32_t kMaxEyeCells = 10;
  static constexpr uint32_t kCullListSize = 1000;
  static constexpr uint32_t kStartListSize = 30;
  static constexpr uint32_t kMaxGathered = 25;
  static constexpr uint32_t kMaxSelected = 15;
  static constexpr uint32_t kMaxAttached = 3;
  static constexpr uint32_t kNearCellCapacity = 29;
  static constexpr uint32_t kRegisteredBoundsMask = 0x40000 | 0x400000;

  // Culls for the renderer given (its camera, settings and frame mutex);
  // null: identity matrices, default settings, changes applied at once.
  explicit Zev_VisibilityManager(Renderer* renderer);
  ~Zev_VisibilityManager() override;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return visibility::AnswerForManager(this, id);
  }

  // ---- the interface
  void ResetScene(uint32_t scene, uint32_t cellCount) override;
  void CreateFlatCell(uint32_t scene, uint32_t cell) override;
  void CreateGridCell(uint32_t scene, uint32_t cell, const visibility::GridCellParams* params) override;
  void CreateTreeCell(uint32_t scene, uint32_t cell, const visibility::TreeCellParams* params) override;
  void SetCellNeighbours(uint32_t scene, uint32_t cell, const uint32_t* ids, uint32_t count) override;
  void SetCellPriority(uint32_t scene, uint32_t cell, uint8_t priority) override;
  void SetCellUsesOccluders(uint32_t scene, uint32_t cell, uint8_t on) override;
  void SetCellExclusions(uint32_t scene, uint32_t cell, uint8_t notInTree, uint8_t notThroughNeighbours) override;
  void DeleteCell(uint32_t scene, uint32_t cell) override;
  void SetCellOrientedBox(uint32_t scene, uint32_t cell, const mth::Matrix44& matrix, const mth::Vector3& min,
                          const mth::Vector3& max) override;
  void SetCellBox(uint32_t scene, uint32_t cell, const mth::Vector3& min, const mth::Vector3& max) override;
  void SetCellPointVolume(uint32_t scene, uint32_t cell, uint32_t count, const mth::Vector3* points) override;
  bool GetGridCellLayout(uint32_t scene, uint32_t cell, visibility::GridCellLayout* out) override;
  bool GetTreeCellLayout(uint32_t scene, uint32_t cell, visibility::TreeCellLayout* out) override;
  void FinishScene(uint32_t scene) override;
  void UpdateObject(ViewOwner* owner, const uint16_t* ids, uint32_t count) override;
  void CancelPending(ViewOwner* owner) override;
  void Forget(ViewOwner* owner) override;
  void AddUnculled(ViewOwner* owner) override;
  void RemoveUnculled(ViewOwner* owner) override;
  void VisitObjects(uint32_t scene, visibility::ObjectQuery* query) override;
  void SetSecondaryCamera(const mth::Matrix44& camera) override { m_SecondaryCamera = camera; }
  void UpdateCullDistance(ViewOwner* owner) override;
  void SetCulling(uint32_t on) override { SetFlag(visibility::kFlagCellCulling, on); }
  uint32_t GetCulling() const override { return mu32_Flags & visibility::kFlagCellCulling; }
  void SetCullWithSecondaryView(uint32_t on) override { SetFlag(visibility::kFlagTraverseSecondary, on); }
  uint32_t GetCullWithSecondaryView() const override { return (mu32_Flags >> 1) & 1; }
  void SetTestWithSecondaryView(uint32_t on) override { SetFlag(visibility::kFlagTestSecondary, on); }
  uint32_t GetTestWithSecondaryView() const override { return (mu32_Flags >> 2) & 1; }
  void SetDistanceCulling(uint32_t on) override { SetFlag(visibility::kFlagDistanceCulling, on); }
  uint32_t GetDistanceCulling() const override { return (mu32_Flags >> 3) & 1; }
  void SetMinimumCullDistance(float distance) override { mf_MinimumCullDistance = distance; }
  float GetMinimumCullDistance() const override { return mf_MinimumCullDistance; }
  uint16_t AddPortal(uint32_t scene, const visibility::PortalDescription& description) override;
  void SetPortalState(uint32_t scene, uint32_t portal, uint8_t state) override;
  void UpdatePortal(uint32_t scene, uint32_t portal, const visibility::PortalDescription& description) override;
  void FindCellsInVolume(uint32_t scene, uint32_t priorityMask, const Transform& transform,
                         const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                         uint32_t* outCount) override;
  void FindCellsAtPoint(uint32_t scene, uint32_t priorityMask, const mth::Vector3& point, uint32_t capacity,
                        uint16_t* outIds, uint32_t* outCount) override;
  int32_t CreateScene() override;
  void ObjectMoved(ViewOwner* owner) override;
  bool PushFlags(uint32_t keep, uint32_t set) override;
  visibility::OccluderHandle* AddFootprint(uint32_t scene, const visibility::OccluderDescription& description,
                                           visibility::OccluderHandle** handle) override;
  void RemoveFootprint(uint32_t scene, visibility::OccluderHandle* occluder) override;
  void FindCellsInVolumeByMatrix(uint32_t scene, uint32_t priorityMask, const mth::Matrix44& matrix,
                                 const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                 uint32_t* outCount) override;
  bool PopFlags() override;

  // ---- the engine frame and the render thread
  void ApplyPending();
  // UpdateObject acting at once (callers hold the frame mutex or render
  // on their own thread).
  void UpdateObjectNow(ViewOwner* owner, const uint16_t* ids, uint32_t count);
  // Reports the visible owners of the scene to the collector (its Begin is
  // called first; the caller calls End).
  void Cull(uint32_t scene, Collector* collector);
  // During a cull of the world's sectors (scene 0): an owner placed in
  // sector cells is drawn only while one of its sectors is active in the
  // renderer's sector table; an owner outside every sector (the root cell
  // or no cell) always is. Outside such a cull every owner is.
  bool IsOwnerInDrawnSector(const ViewOwner& owner) const;
  // Owners of scene 0 whose bounding volume overlaps the sphere, in the
  // cells the filter enables (one byte per cell id) and the root cell.
  void FindObjectsNear(const SphereBounds& sphere, visibility::ObjectQuery* query, const uint8_t* filter,
                       uint32_t filterCount);

  // ---- what the cells call during a cull
  // The new item count; kCullListSize (nothing listed) when the list or
  // the arena is full.
  uint32_t PutOnCullList(CellContent* content, ClipVolume* clip);
  void AttachOccluders(uint32_t item, Occluder* const* occluders, uint32_t mask);
  // Walks into the cell's plain neighbours, each with the clip volume
  // stripped of the planes it lies wholly inside (skipped when it lies
  // wholly outside one).
  void TraverseNeighbours(VisibilityCell& cell, ClipVolume* clip, Occluder* const* occluders, uint32_t count);
  // Walks the portals the contents link to, the first link of each portal
  // once, in order (the links are collected before the first walk).
  void WalkPortals(ClipVolume* clip, const CellCandidate* contents, uint32_t count, Occluder* const* occluders,
                   uint32_t occluderCount);
  // The pyramid from the eye through the polygon (orthographic views: the
  // prism along the viewing direction), carved from the cull arena; null
  // when the arena is full.
  ClipVolume* MakeClipVolume(const mth::Vector3* points, uint32_t count, bool reverse);
  // The volume without the planes the box lies wholly inside (itself when
  // none); null when the box is outside a plane.
  ClipVolume* ReduceForBox(ClipVolume* clip, const mth::Vector3& centre, const mth::Vector3& half);
  // The volume narrowed by the occluders that partly cover the box; null
  // when one hides it. Bit i of the mask marks occluder i (i < 3) as
  // relevant for the owners in the box.
  ClipVolume* ClipByOccluders(ClipVolume* clip, const mth::Vector3& centre, const mth::Vector3& half,
                              Occluder* const* occluders, uint32_t count, uint32_t& mask);
  static constexpr uint32_t kFootprintRoom = 64;
  // The clip volume's shadow on the ground plane (z = 0) as a convex
  // polygon: from the eye to the far distance in a perspective view, along
  // the viewing direction otherwise. Returns the point count (room for
  // kFootprintRoom).
  uint32_t GroundFootprint(const ClipVolume& clip, mth::Vector3* points);
  // The vertical planes through the footprint's edges, facing out.
  static void FootprintEdgePlanes(const mth::Vector3* points, uint32_t count, mth::Vector4* planes);
  // Room for the buckets or leaves one traversal reaches.
  static constexpr uint32_t kCandidateRoom = 1000;
  CellCandidate* GetCandidates() const { return mp_Candidates; }
  // Marks the running cull as cut short (what did not fit is not drawn);
  // logged once at the cull's end.
  void NoteCullCut() { mb_CullCut = true; }
  // Gathers a content's occluders into a list sorted by descending key
  // (room for kMaxGathered); returns the new count.
  uint32_t GatherOccluders(const CellContent& content, Occluder** list, uint32_t count);
  // Trims, removes hidden ones, builds planes and screen areas, keeps at
  // most kMaxSelected; returns the count.
  uint32_t SelectOccluders(Occluder** list, uint32_t count);
  uint32_t NextOccluderStamp();
  uint32_t NextVisitStamp();
  uint32_t GetVisitStamp() const { return mu32_VisitStamp; }
  // Cell-tree queries may run outside the frame mutex: their stamp is
  // taken atomically (0 skipped).
  uint32_t NextQueryStamp();
  // Rebuilds the occlusion matrices from the renderer's camera.
  void BuildOcclusionMatrices();

  // Frustum and clip volume of a view.
  void BuildFrustum(const mth::Matrix44& view, ViewFrustum& frustum) const;
  void BuildClipVolume(ClipVolumeHolder& holder, const ViewFrustum& frustum) const;
  void MakeFrustumCurrent(const ViewFrustum& frustum);

  VisibilityScene* GetScene(uint32_t index) const {
    return index < m_Scenes.Count() ? m_Scenes[index] : nullptr;
  }
  uint32_t GetSceneCount() const { return m_Scenes.Count(); }
  uint32_t GetCullCount() const { return mu32_CullCount; }
  const CullListItem* GetCullList() const { return mp_CullList; }
  uint32_t GetPendingAddCount() const { return m_PendingAdds.Count(); }
  uint32_t GetPendingListCount() const { return m_PendingLists.Count(); }
  uint32_t GetFlags() const { return mu32_Flags; }
  uint32_t GetFlagDepth() const { return mu16_FlagDepth; }
  // True when the last cull ran out of arena room.
  bool WasCullCut() const { return mb_CullCut; }
  // Node-pool accounting: nodes handed out to owners' chains.
  uint32_t GetNodesInUse() const { return m_Nodes.InUse(); }
  uint32_t GetNodesAllocated() const { return m_Nodes.Allocated(); }
  // The rectangles of owners placed in grid and tree cells.
  ObjectRect* TakeRect();
  void GiveRect(ObjectRect* rect);
  uint32_t GetRectsInUse() const { return m_Rects.InUse(); }

  // Cull inputs and results others read.
  uint32_t mu32_EyeCellCount = 0;
  uint16_t mu16_EyeCells[kMaxEyeCells] = {};
  uint32_t mu32_RequiredDisplayFlags = 1;
  uint32_t mu32_ExcludedDisplayFlags = 0;
  float mf_MinimumCullDistance = 0.0f;
  float mf_DistanceScale = 1.0f;
  // A volume that replaces the view's own in the next culls (a shadow
  // view's caster volume), and the size under which owners are skipped:
  // owners whose bounding sphere is narrower are not listed (0: none is).
  ClipVolume* mp_OverrideVolume = nullptr;
  float mf_SizeThreshold = 0.0f;
  mth::Vector4 m_ObjectBoundsMin;
  mth::Vector4 m_ObjectBoundsMax;
  void ResetObjectBounds();

  // The view being culled (read after the cull by pass tests).
  ViewFrustum m_CurrentFrustum;
  float mf_FarLimit = 0.0f;
  ClipRef* mp_CurrentClip = nullptr;
  mth::Vector3 m_EyePosition;

  // Occlusion set-up of the current cull.
  alignas(16) mth::Matrix44 m_OcclusionProjection;
  alignas(16) mth::Matrix44 m_OcclusionUnprojection;
  alignas(16) mth::Matrix44 m_ViewProjection;
  bool mb_OccluderTrimming = true;

 private:
  struct PendingAdd {
    ViewOwner* mp_Owner;
    uint16_t* mp_Ids;  // owned copy
    uint16_t mu16_Count;
  };
  struct PendingList {
    ViewOwner* mp_Owner;
    uint8_t mu8_Add;
  };

  void SetFlag(uint32_t bit, uint32_t on) { mu32_Flags = on ? (mu32_Flags | bit) : (mu32_Flags & ~bit); }
  bool MustQueue() const;
  // Queues the change when required, else (or when the queue cannot grow)
  // makes it now.
  template <class Queue, class Now>
  void QueueOrApply(Queue&& queue, Now&& now);
  // The owner's mp_Visibility: this manager while it holds the owner in a
  // cell, a queue or an unculled list, cleared once it holds it in none.
  void Hold(ViewOwner* owner);
  void LetGoIfFree(ViewOwner* owner);
  void AddUnculledNow(ViewOwner* owner);
  void RemoveUnculledNow(ViewOwner* owner);
  bool QueueAdd(ViewOwner* owner, const uint16_t* ids, uint32_t count);
  bool QueueList(ViewOwner* owner, uint8_t add);
  CellLink* TakeNode();
  void GiveNode(CellLink* node);
  VisibilityScene* SceneOf(const ViewOwner* owner) const { return GetScene(owner->mu8_Scene); }
  VisibilityCell* CellAt(uint32_t scene, uint32_t cell) const;
  void ReplaceCell(uint32_t scene, uint32_t cell, VisibilityCell* made);
  void GrowObjectBounds(const ViewOwner* owner);

  // The cull's steps.
  void PrepareViews();
  void Walk(VisibilityScene& scene);
  void NoCullingWalk(VisibilityScene& scene);
  void TestItem(const CullListItem& item, Collector* collector);

  GrowArray<VisibilityScene*> m_Scenes;
  // The queues grow through the engine allocator (first 8 records, then a
  // quarter more); a refused growth leaves them as they were.
  template <class T>
  struct PendingArray {
    T* mp_Items = nullptr;
    uint32_t mu32_Count = 0;
    uint32_t mu32_Capacity = 0;
    T& operator[](uint32_t i) { return mp_Items[i]; }
    uint32_t Count() const { return mu32_Count; }
    T* Append() {
      if (mu32_Count == mu32_Capacity) {
        const uint32_t capacity = mu32_Capacity ? mu32_Capacity + std::max<uint32_t>(mu32_Capacity / 4, 1) : 8;
        mem::AllocatorInterface* allocator = mem::GetAllocator();
        void* grown = allocator ? allocator->Realloc(mp_Items, capacity * sizeof(T)) : nullptr;
        if (!grown) return nullptr;
        mp_Items = static_cast<T*>(grown);
        mu32_Capacity = capacity;
      }
      return &mp_Items[mu32_Count++];
    }
    void Free() {
      if (mp_Items)
        if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(mp_Items);
      mp_Items = nullptr;
      mu32_Count = mu32_Capacity = 0;
    }
  };
  static void FreeIds(uint16_t*& ids);

  PendingArray<PendingAdd> m_PendingAdds;
  PendingArray<PendingList> m_PendingLists;
  RecordPool<CellLink, kNodesPerRefill> m_Nodes;
  RecordPool<ObjectRect, kNodesPerRefill> m_Rects;

  uint32_t mu32_VisitStamp = 0;
  uint32_t mu32_OccluderStamp = 0;
  std::atomic<uint32_t> m_QueryStamp{0};

  ViewFrustum m_MainFrustum;
  ViewFrustum m_SecondaryFrustum;
  ClipVolumeHolder m_MainVolume;
  ClipVolumeHolder m_SecondaryVolume;
  mth::Matrix44 m_SecondaryCamera;

  CullArena m_Arena;
  CullListItem* mp_CullList = nullptr;
  uint32_t mu32_CullCount = 0;
  struct StartItem {
    VisibilityCell* mp_Cell;
    ClipVolume* mp_Clip;
  };
  StartItem* mp_StartList = nullptr;
  CellCandidate* mp_Candidates = nullptr;
  uint32_t mu32_StartCount = 0;
  bool mb_CullCut = false;
  // Set while a cull of scene 0 reads the renderer's sector table.
  bool mb_SectorCull = false;

  uint32_t mu32_Flags = visibility::kFlagsInitial;
  uint32_t mu32_FlagStack[kFlagStackDepth] = {};
  uint16_t mu16_FlagDepth = 0;

  Renderer* const mp_Renderer;
};

extern com::ClassDescriptor g_VisibilityManagerDescriptor;

// Made for a renderer by its start-up (null when it cannot be made), and
// bound under "Zev_VisibilityManager_Interface" when no other manager is:
// the subsystems that bind it by name reach the first renderer's. Deleted
// by the teardown of the renderer that made it, unbound first when it is
// the one bound.
Zev_VisibilityManager* MakeVisibilityManager(Renderer* renderer);
// The renderer's own manager; null without a renderer.
Zev_VisibilityManager* VisibilityOf(const Renderer* renderer);
void DestroyVisibilityManager(Zev_VisibilityManager* made);

}  // namespace zev
