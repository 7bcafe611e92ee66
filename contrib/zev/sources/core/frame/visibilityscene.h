#pragma once
// Visibility scenes: cells (one per world sector, plus the root cell that
// holds every owner placed in no other), the portals and plain neighbour
// links between cells, the occluders (vertical walls given by the polygon
// of their top edge), and the cell tree that finds the cells at a point or
// around a volume.
#include <cstdint>

#include "core/base/cellvolume.h"
#include "device/growarray.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/services/visibility/types.h"

class ViewOwner;

namespace zev {

class DepthSortedList;
class VisibilityCell;
class Zev_VisibilityManager;

// One membership of an owner: the cell and the word the cell returned
// when the owner was added (a bucket or node of the cell kinds that have
// them).
struct CellLink {
  VisibilityCell* mp_Cell;
  uintptr_t mu_Value;
  CellLink* mp_Next;
};

struct Occluder {
  mth::Vector3* mp_Points;
  uint16_t mu16_PointCount;
  uint32_t mu32_OccluderStamp;
  mth::Vector3 m_Centre;
  mth::Vector3 m_Half;
  float mf_Range;
  alignas(16) mth::Vector4 m_Planes[4];
  uint8_t mu8_PlaneCount;
  float mf_SortKey;
  float mf_ScreenArea;
  // The projected ends of the wall, {screen x, screen y, depth, w}, left
  // (smallest x) then right, with the world points they come from.
  mth::Vector4 m_Ends[2];
  mth::Vector3 m_EdgeA;
  mth::Vector3 m_EdgeB;
  visibility::OccluderHandle** mp_OwnerHandle;
};

// The horizontal rectangle (x and y; z is up) an owner occupies in a grid
// or tree cell; the word such a cell returns for the owner.
struct ObjectRect {
  float mf_MinX, mf_MinY, mf_MaxX, mf_MaxY;
  ViewOwner* mp_Owner;
  ObjectRect* mp_Next;  // while in the manager's pool
};

// The owner's rectangle: its bounding volume's world box shrunk to 0.99 of
// its half extents (so that owners touching a bucket edge stay out of the
// next bucket), or the point at its translation without a volume.
void ComputeObjectRect(const ViewOwner& owner, ObjectRect& rect);

struct Portal {
  uint16_t mu16_PointCount;
  uint8_t mu8_State;
  uint8_t mu8_Busy;
  mth::Vector3* mp_Points;
  VisibilityCell* mp_FrontCell;
  VisibilityCell* mp_BackCell;
  mth::Vector4 m_Plane;
  mth::Vector3 m_Centre;
  float mf_Radius;
  mth::Vector3 m_BoxCentre;
  mth::Vector3 m_BoxHalf;

  // The polygon (ordered convex, nearly equal points merged), its plane,
  // centre, radius and box. False when the points cannot be stored.
  bool Build(const visibility::PortalDescription& description);
  void FreePoints();

  // Inside a cull: whether any of the polygon may be seen through the clip
  // volume and within the current far limit.
  bool IsVisibleIn(const Zev_VisibilityManager& manager, const ClipVolume& clip) const;
  // True when the whole polygon is on the inside (value <= 0) of the plane.
  bool IsBehindPlane(const mth::Vector4& plane) const;
  // True when the occluder hides the portal; an occluder whose shadow the
  // portal leaves across exactly one side plane appends that plane,
  // negated, to the planes (room for 4) and raises the count.
  bool TestOccluder(const Occluder& occluder, mth::Vector4* planes, uint32_t& count) const;
  // Walks into the target cell with the clip volume narrowed to what is
  // seen through the (unoccluded part of the) polygon.
  void Traverse(ClipVolume* clip, VisibilityCell* target, Occluder* const* occluders, uint32_t count);
};

struct PortalLink {
  VisibilityCell* mp_Cell;
  Portal* mp_Portal;
};

// What a cell (or one bucket of it) holds: owners in ascending view
// distance, occluders, portal links, and its place on the current cull
// list.
struct CellContent {
  GrowArray<ViewOwner*> m_Objects;
  GrowArray<Occluder*> m_Occluders;
  GrowArray<PortalLink> m_PortalLinks;
  uint32_t mu32_ListStamp = 0;
  uint32_t mu32_ListIndex = 0;

  // False when the array cannot grow (the owner is then not held).
  bool InsertByDistance(ViewOwner* owner);
  void RemoveObject(ViewOwner* owner);
  void Resort(ViewOwner* owner);
  // The first object whose view distance is at least the given one.
  uint32_t FirstAtDistance(float distance) const;
  void VisitByMask(const Zev_VisibilityManager& manager, visibility::ObjectQuery* query);
  void VisitByVolume(const Zev_VisibilityManager& manager, const SphereBounds& sphere,
                     visibility::ObjectQuery* query);
  void Sort();
  // Takes every owner out of all its cells (the manager's placement with
  // no cells).
  void Evict(Zev_VisibilityManager& manager);
  void AddOccluder(Occluder* occluder);
  void RemoveOccluder(Occluder* occluder);
  void AddLink(VisibilityCell* cell, Portal* portal);
  void UnlinkPortal(Portal* portal);
  void ForgetCell(VisibilityCell* cell);
  bool IsEmpty() const { return m_Objects.Count() == 0 && m_PortalLinks.Count() == 0; }
  void Free();
};

// A content reached by a cull, with the box it stands for.
struct CellCandidate {
  CellContent* mp_Content;
  mth::Vector3 m_Centre;
  mth::Vector3 m_Half;
};

class VisibilityCell {
 public:
  enum Kind : uint8_t { kFlat = 0, kGrid = 1, kTree = 2 };

  VisibilityCell(Zev_VisibilityManager* manager, uint16_t index, uint8_t kind)
      : mp_Manager(manager), mu16_Index(index), mu8_Kind(kind) {}
  VisibilityCell(const VisibilityCell&) = delete;
  VisibilityCell& operator=(const VisibilityCell&) = delete;
  virtual ~VisibilityCell();

  virtual void Finish() {}
  virtual uintptr_t AddObject(ViewOwner* owner) = 0;
  virtual void RemoveObject(ViewOwner* owner, uintptr_t value) = 0;
  virtual void MoveObject(ViewOwner* owner, uintptr_t value) = 0;
  virtual void SortObjects() = 0;
  virtual void ResortObject(ViewOwner* owner, uintptr_t value) = 0;
  virtual void Clear() = 0;
  virtual void AddOccluder(Occluder* occluder) = 0;
  virtual void RemoveOccluder(Occluder* occluder) = 0;
  // Without a portal: a plain neighbour.
  virtual void Link(VisibilityCell* cell, Portal* portal) = 0;
  virtual void UnlinkPortal(Portal* portal) = 0;
  virtual void ForgetCell(VisibilityCell* cell) = 0;
  virtual void VisitByMask(visibility::ObjectQuery* query) = 0;
  virtual void VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) = 0;
  virtual void Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) = 0;
  virtual void TakeAll(ClipVolume* clip) = 0;

  void SetVolume(CellVolume* volume);
  CellVolume* GetVolume() const { return mp_Volume; }
  void ForgetNeighbour(VisibilityCell* cell);

  Zev_VisibilityManager* mp_Manager;
  uint16_t mu16_Index;
  uint8_t mu8_Priority = 1;
  uint8_t mu8_Kind;
  uint8_t mu8_UsesOccluders = 0;
  uint8_t mu8_NotInTree = 0;
  uint8_t mu8_NotThroughNeighbours = 0;
  uint32_t mu32_QueryStamp = 0;
  GrowArray<VisibilityCell*> m_Neighbours;

 protected:
  // The shared end of a bucketed traversal: occluders gathered from the
  // candidates (perspective views), each candidate's clip volume narrowed
  // by them and reduced for its box, the survivors listed, then the
  // portals they hold walked (the first link of each portal) and, when
  // asked, the plain neighbours. The candidates are reordered.
  void TraverseCandidates(ClipVolume* clip, CellCandidate* candidates, uint32_t candidateCount,
                          bool throughNeighbours, Occluder* const* occluders, uint32_t count);

  CellVolume* mp_Volume = nullptr;
};

class FlatCell final : public VisibilityCell {
 public:
  FlatCell(Zev_VisibilityManager* manager, uint16_t index) : VisibilityCell(manager, index, kFlat) {}
  ~FlatCell() override;

  uintptr_t AddObject(ViewOwner* owner) override;
  void RemoveObject(ViewOwner* owner, uintptr_t value) override;
  void MoveObject(ViewOwner*, uintptr_t) override {}
  void SortObjects() override;
  void ResortObject(ViewOwner* owner, uintptr_t value) override;
  void Clear() override;
  void AddOccluder(Occluder* occluder) override;
  void RemoveOccluder(Occluder* occluder) override;
  void Link(VisibilityCell* cell, Portal* portal) override;
  void UnlinkPortal(Portal* portal) override;
  void ForgetCell(VisibilityCell* cell) override;
  void VisitByMask(visibility::ObjectQuery* query) override;
  void VisitByVolume(const SphereBounds& sphere, visibility::ObjectQuery* query) override;
  void Traverse(ClipVolume* clip, bool throughNeighbours, Occluder* const* occluders, uint32_t count) override;
  void TakeAll(ClipVolume* clip) override;

  CellContent m_Content;
};

class VisibilityScene {
 public:
  explicit VisibilityScene(Zev_VisibilityManager* manager);
  ~VisibilityScene();
  VisibilityScene(const VisibilityScene&) = delete;
  VisibilityScene& operator=(const VisibilityScene&) = delete;

  // False when the root cell or the slots cannot be made.
  bool Reset(uint32_t cellCount);
  VisibilityCell* GetCell(uint32_t index) const {
    return index < m_Cells.Count() ? m_Cells[index] : nullptr;
  }
  uint32_t GetCellCount() const { return m_Cells.Count(); }
  // Replaces the slot's cell (slot 0's root cell stays the scene's root).
  void SetCell(uint32_t index, VisibilityCell* cell);
  void DeleteCell(uint32_t index);
  void SetNeighbours(uint32_t index, const uint32_t* ids, uint32_t count);
  void Finish();
  uint16_t AddPortal(const visibility::PortalDescription& description);
  void UpdatePortal(uint32_t index, const visibility::PortalDescription& description);
  Occluder* AddOccluder(const visibility::OccluderDescription& description, visibility::OccluderHandle** handle);
  void RemoveOccluder(Occluder* occluder);
  void VisitObjects(visibility::ObjectQuery* query);
  // Cell-tree queries; a null matrix is the identity.
  void FindCellsInVolume(uint32_t priorityMask, const mth::Matrix44& matrix, const BoundingVolume& volume,
                         uint32_t capacity, uint16_t* outIds, uint32_t* outCount);
  void FindCellsAtPoint(uint32_t priorityMask, const mth::Vector3& point, uint32_t capacity, uint16_t* outIds,
                        uint32_t* outCount);
  // Every cell, the root first when it no longer sits in slot 0.
  template <class F>
  void ForEachCell(F&& f) {
    if (mp_RootCell && (m_Cells.Count() == 0 || m_Cells[0] != mp_RootCell)) f(mp_RootCell);
    for (uint32_t i = 0; i < m_Cells.Count(); ++i)
      if (m_Cells[i]) f(m_Cells[i]);
  }

  FlatCell* mp_RootCell = nullptr;
  GrowArray<Portal*> m_Portals;
  GrowArray<Occluder*> m_Occluders;
  CellTreeNode* mp_Tree = nullptr;
  DepthSortedList* mp_Unculled = nullptr;

 private:
  struct Candidate {
    VisibilityCell* mp_Cell;
    uint32_t mu32_Inside;
  };
  // The frame of the cell-tree queries: candidates, a stamp, the choice by
  // priority.
  template <class Collect>
  void RunQuery(uint32_t capacity, uint16_t* outIds, uint32_t* outCount, Collect&& collect);
  static void CollectInVolume(CellTreeNode* node, uint32_t priorityMask, const mth::Matrix44& matrix,
                              const BoundingVolume& volume, uint32_t stamp, Candidate* candidates, uint32_t room,
                              uint32_t& count);
  void LinkPortal(Portal* portal, const visibility::PortalDescription& description);
  void DestroyCell(VisibilityCell* cell);
  void SelectByPriority(const Candidate* candidates, uint32_t count, uint32_t capacity, uint16_t* outIds,
                        uint32_t* outCount) const;
  void ClearAll();

  Zev_VisibilityManager* mp_Manager;
  GrowArray<VisibilityCell*> m_Cells;
};

}  // namespace zev
