#pragma once
// The visibility manager as the world and the renderer's users reach it:
// scenes of cells (one per world sector), portals and plain neighbour links
// between cells, occluder footprints, and the placement of view owners in
// cells. Bound under "Zev_VisibilityManager_Interface" while the renderer
// exists; null while absent.
//
// Cell, portal and scene changes are made under the renderer frame mutex
// (renderer::ServicesInterface::Lock): the render thread reads the cells
// while it culls.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"

class BoundingVolume;
class Transform;
class ViewOwner;

namespace visibility {

// An occluder a scene made for its owner: opaque outside the manager.
struct OccluderHandle;

// A convex opening between two cells. The front-side id names the cell on
// the positive side of the polygon's plane (the scene swaps the two when
// the cells' volumes say otherwise).
struct PortalDescription {
  uint16_t mu16_PointCount;
  const mth::Vector3* mp_Points;
  uint16_t mu16_FrontCell;
  uint16_t mu16_OtherCell;
  uint32_t mu32_State;  // 0 closed
};

// An occluder's footprint: the top edge of a vertical wall, and the cells
// that hold it.
struct OccluderDescription {
  const mth::Vector3* mp_Points;
  uint16_t mu16_PointCount;
  uint16_t mu16_CellCount;
  const uint16_t* mp_CellIds;
};

struct GridCellParams {
  float mf_BucketSizeX;
  float mf_BucketSizeY;
  uint32_t mu32_Snap;
};

struct TreeCellParams {
  float mf_MinimumSplitExtent;
};

struct GridCellLayout {
  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
  uint32_t mu32_Columns;
  uint32_t mu32_Rows;
};

struct TreeCellLayout {
  mth::Vector3 m_BoundsMin;
  mth::Vector3 m_BoundsMax;
  uint32_t mu32_LeafCount;
  const mth::Vector3* mp_LeafMin;
  const mth::Vector3* mp_LeafMax;
};

// Receives the view owners of a visit whose render flags share a bit with
// the mask.
class ObjectQuery {
 public:
  explicit ObjectQuery(uint32_t mask) : mu32_Mask(mask) {}
  virtual ~ObjectQuery() = default;
  virtual void Report(ViewOwner* owner) = 0;

  uint32_t mu32_Mask;
};

// Flag words of the manager (PushFlags, the culling switches).
inline constexpr uint32_t kFlagCellCulling = 0x1;
inline constexpr uint32_t kFlagTraverseSecondary = 0x2;
inline constexpr uint32_t kFlagTestSecondary = 0x4;
inline constexpr uint32_t kFlagDistanceCulling = 0x8;
inline constexpr uint32_t kFlagSaveView = 0x10;
inline constexpr uint32_t kFlagByMaskOnly = 0x20;
inline constexpr uint32_t kFlagsInitial = 0x49;

class VisibilityManagerInterface : public com::Component {
 public:
  // ---- scenes and cells
  virtual void ResetScene(uint32_t scene, uint32_t cellCount) = 0;
  virtual void CreateFlatCell(uint32_t scene, uint32_t cell) = 0;
  virtual void CreateGridCell(uint32_t scene, uint32_t cell, const GridCellParams* params) = 0;
  virtual void CreateTreeCell(uint32_t scene, uint32_t cell, const TreeCellParams* params) = 0;
  // Entries' low 16 bits are cell ids; links are one-way.
  virtual void SetCellNeighbours(uint32_t scene, uint32_t cell, const uint32_t* ids, uint32_t count) = 0;
  virtual void SetCellPriority(uint32_t scene, uint32_t cell, uint8_t priority) = 0;
  virtual void SetCellUsesOccluders(uint32_t scene, uint32_t cell, uint8_t on) = 0;
  virtual void SetCellExclusions(uint32_t scene, uint32_t cell, uint8_t notInTree, uint8_t notThroughNeighbours) = 0;
  virtual void DeleteCell(uint32_t scene, uint32_t cell) = 0;
  virtual void SetCellOrientedBox(uint32_t scene, uint32_t cell, const mth::Matrix44& matrix, const mth::Vector3& min,
                                  const mth::Vector3& max) = 0;
  virtual void SetCellBox(uint32_t scene, uint32_t cell, const mth::Vector3& min, const mth::Vector3& max) = 0;
  virtual void SetCellPointVolume(uint32_t scene, uint32_t cell, uint32_t count, const mth::Vector3* points) = 0;
  // False (nothing written) for a cell of another kind.
  virtual bool GetGridCellLayout(uint32_t scene, uint32_t cell, GridCellLayout* out) = 0;
  virtual bool GetTreeCellLayout(uint32_t scene, uint32_t cell, TreeCellLayout* out) = 0;
  virtual void FinishScene(uint32_t scene) = 0;

  // ---- view owners
  // Places the owner in exactly the listed cells of its scene (no ids:
  // removes it). Queued by a thread that does not hold the frame mutex
  // while rendering is threaded; a later queued call replaces an earlier.
  virtual void UpdateObject(ViewOwner* owner, const uint16_t* ids, uint32_t count) = 0;
  virtual void CancelPending(ViewOwner* owner) = 0;
  // The owner is going away: its queued changes are dropped and it leaves
  // every cell at once, under the frame mutex of the renderer that culls.
  virtual void Forget(ViewOwner* owner) = 0;
  virtual void AddUnculled(ViewOwner* owner) = 0;
  virtual void RemoveUnculled(ViewOwner* owner) = 0;
  virtual void VisitObjects(uint32_t scene, ObjectQuery* query) = 0;
  virtual void SetSecondaryCamera(const mth::Matrix44& camera) = 0;
  // The owner's view distance changed: it is re-sorted in its cells (with
  // distance culling off in the renderer's settings, at the no-cull distance).
  virtual void UpdateCullDistance(ViewOwner* owner) = 0;

  // ---- switches
  virtual void SetCulling(uint32_t on) = 0;
  virtual uint32_t GetCulling() const = 0;
  virtual void SetCullWithSecondaryView(uint32_t on) = 0;
  virtual uint32_t GetCullWithSecondaryView() const = 0;
  virtual void SetTestWithSecondaryView(uint32_t on) = 0;
  virtual uint32_t GetTestWithSecondaryView() const = 0;
  virtual void SetDistanceCulling(uint32_t on) = 0;
  virtual uint32_t GetDistanceCulling() const = 0;
  virtual void SetMinimumCullDistance(float distance) = 0;
  virtual float GetMinimumCullDistance() const = 0;

  // ---- portals
  // The new portal's index; 0xFFFF when it cannot be stored.
  virtual uint16_t AddPortal(uint32_t scene, const PortalDescription& description) = 0;
  virtual void SetPortalState(uint32_t scene, uint32_t portal, uint8_t state) = 0;
  virtual void UpdatePortal(uint32_t scene, uint32_t portal, const PortalDescription& description) = 0;

  // ---- cell-tree queries: at most capacity ids are written
  virtual void FindCellsInVolume(uint32_t scene, uint32_t priorityMask, const Transform& transform,
                                 const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                 uint32_t* outCount) = 0;
  virtual void FindCellsAtPoint(uint32_t scene, uint32_t priorityMask, const mth::Vector3& point, uint32_t capacity,
                                uint16_t* outIds, uint32_t* outCount) = 0;
  // -1 when the scene array cannot grow.
  virtual int32_t CreateScene() = 0;
  virtual void ObjectMoved(ViewOwner* owner) = 0;
  // Saves the flags and sets them to (flags & keep) | set; false (nothing
  // changed) when the flag stack is full.
  virtual bool PushFlags(uint32_t keep, uint32_t set) = 0;
  // The occluder is stored in *handle, which the scene clears when it
  // deletes the occluder. Null when it cannot be made.
  virtual OccluderHandle* AddFootprint(uint32_t scene, const OccluderDescription& description,
                                      OccluderHandle** handle) = 0;
  virtual void RemoveFootprint(uint32_t scene, OccluderHandle* occluder) = 0;
  virtual void FindCellsInVolumeByMatrix(uint32_t scene, uint32_t priorityMask, const mth::Matrix44& matrix,
                                         const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                         uint32_t* outCount) = 0;
  // Restores the flags saved by the last PushFlags; false on an empty stack.
  virtual bool PopFlags() = 0;
};

extern com::InterfacePointer<VisibilityManagerInterface> g_pManager;

}  // namespace visibility
