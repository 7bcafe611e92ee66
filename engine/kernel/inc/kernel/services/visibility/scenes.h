#pragma once
// The visibility manager in the role of the scenes the world builds: cells
// (one per world sector) and their links, volumes and options, portals
// between cells, and the cell-tree queries.
// Cell, portal and scene changes are made under the renderer frame mutex
// (renderer::FrameInterface::Lock): the render thread reads the cells
// while it culls.
// Reached through the visibility manager, bound under
// "Zev_VisibilityManager_Interface": binding fills this role's pointer when
// the bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/visibility/types.h"

namespace visibility {

class ScenesInterface {
 public:
  virtual ~ScenesInterface() = default;

  // -1 when the scene array cannot grow.
  virtual int32_t CreateScene() = 0;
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
  // The new portal's index; 0xFFFF when it cannot be stored.
  virtual uint16_t AddPortal(uint32_t scene, const PortalDescription& description) = 0;
  virtual void SetPortalState(uint32_t scene, uint32_t portal, uint8_t state) = 0;
  virtual void UpdatePortal(uint32_t scene, uint32_t portal, const PortalDescription& description) = 0;
  // The cell-tree queries write at most capacity ids.
  virtual void FindCellsInVolume(uint32_t scene, uint32_t priorityMask, const Transform& transform,
                                 const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                 uint32_t* outCount) = 0;
  virtual void FindCellsAtPoint(uint32_t scene, uint32_t priorityMask, const mth::Vector3& point, uint32_t capacity,
                                uint16_t* outIds, uint32_t* outCount) = 0;
  virtual void FindCellsInVolumeByMatrix(uint32_t scene, uint32_t priorityMask, const mth::Matrix44& matrix,
                                         const BoundingVolume& volume, uint32_t capacity, uint16_t* outIds,
                                         uint32_t* outCount) = 0;
};
extern com::InterfacePointer<ScenesInterface> g_pScenes;

}  // namespace visibility
