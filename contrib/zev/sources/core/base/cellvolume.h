#pragma once
// Convex volumes of visibility cells (a box, an oriented box or the hull of
// points), and the cell tree: a binary partition of the cells that have a
// volume, split by planes of five fixed directions, which the cell queries
// descend.
#include <cstdint>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/matrix44.h"

namespace zev {

class VisibilityCell;

// The axis box of points (zero for none).
void BoxOfPoints(const mth::Vector3* points, uint32_t count, mth::Vector3& min, mth::Vector3& max);
// (p, w) times the matrix, all four components.
mth::Vector4 TransformHomogeneous(const mth::Matrix44& m, const mth::Vector3& p, float w = 1.0f);

class CellVolume {
 public:
  enum Kind : uint32_t { kBox = 0, kOrientedBox = 1, kPointHull = 2 };
  static constexpr uint32_t kHullFaceLimit = 32;

  virtual ~CellVolume() = default;
  // (maximum, minimum) of normal . point + distance over the volume.
  virtual void DistanceRange(const mth::Vector4& plane, float& max, float& min) const = 0;
  virtual void GetBox(mth::Vector3& centre, mth::Vector3& half) const = 0;
  // Negative inside; 0 on the surface.
  virtual float PointDistance(const mth::Vector3& point) const = 0;
  // The bounding volume's distance range to this volume (negative inside).
  virtual void QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max,
                          float& min) const = 0;

  // Each null when it cannot be made (a hull of fewer than four distinct
  // points has no faces and is still made).
  static CellVolume* MakeBox(const mth::Vector3& min, const mth::Vector3& max);
  static CellVolume* MakeOrientedBox(const mth::Matrix44& matrix, const mth::Vector3& min, const mth::Vector3& max);
  static CellVolume* MakePointHull(uint32_t count, const mth::Vector3* points);

  uint32_t GetKind() const { return mu32_Kind; }
  const mth::Vector3& GetCentre() const { return m_Centre; }

 protected:
  explicit CellVolume(uint32_t kind) : mu32_Kind(kind) {}
  mth::Vector3 m_Centre;
  float mf_W = 1.0f;
  uint32_t mu32_Kind;
};

class CellBox final : public CellVolume {
 public:
  CellBox() : CellVolume(kBox) {}
  void DistanceRange(const mth::Vector4& plane, float& max, float& min) const override;
  void GetBox(mth::Vector3& centre, mth::Vector3& half) const override;
  float PointDistance(const mth::Vector3& point) const override;
  void QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max, float& min) const override;

  mth::Vector3 m_Half;
  float mf_HalfW = 1.0f;

 private:
  friend class CellVolume;
};

class CellOrientedBox final : public CellVolume {
 public:
  CellOrientedBox() : CellVolume(kOrientedBox) {}
  void DistanceRange(const mth::Vector4& plane, float& max, float& min) const override;
  void GetBox(mth::Vector3& centre, mth::Vector3& half) const override;
  float PointDistance(const mth::Vector3& point) const override;
  void QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max, float& min) const override;

  mth::Vector3 m_ScaledAxes[3];
  mth::Matrix44 m_Frame;  // unit axes, fourth row the world centre
  mth::Vector3 m_Half;
  float mf_HalfW = 1.0f;
};

class CellPointHull final : public CellVolume {
 public:
  CellPointHull() : CellVolume(kPointHull) {}
  ~CellPointHull() override;
  void DistanceRange(const mth::Vector4& plane, float& max, float& min) const override;
  void GetBox(mth::Vector3& centre, mth::Vector3& half) const override;
  float PointDistance(const mth::Vector3& point) const override;
  void QueryRange(const BoundingVolume& volume, const mth::Matrix44& matrix, float& max, float& min) const override;

  uint16_t mu16_PlaneCount = 0;
  uint16_t mu16_PointCount = 0;
  mth::Vector4* mp_Planes = nullptr;
  mth::Vector3* mp_Points = nullptr;
};

// A node of the cell tree: a leaf with its cells, or a plane with the part
// on its positive side (front) and the part on its negative side (back).
struct CellTreeNode {
  uint32_t mu32_Leaf;
  uint32_t mu32_CellCount;
  VisibilityCell** mp_Cells;
  CellTreeNode* mp_Front;
  CellTreeNode* mp_Back;
  mth::Vector4 m_Plane;
};

namespace CellTree {
// The tree of the cells (each with a volume); null when it cannot be
// allocated. Fewer than 8 cells always make one leaf.
CellTreeNode* Build(VisibilityCell* const* cells, uint32_t count);
void Free(CellTreeNode* node);
}  // namespace CellTree

}  // namespace zev
