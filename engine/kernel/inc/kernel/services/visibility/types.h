#pragma once
// The records, the visit callback and the flag words the visibility
// manager's roles hand over (kernel/services/visibility/*.h).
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

}  // namespace visibility
