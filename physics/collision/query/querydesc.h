#pragma once
// The library's descriptions of a queued query, one class per kind: a ray,
// a sphere, capsule or box moved along a direction, and a primitive shape
// tested where it stands. A queued request keeps its own copy, so the
// caller's description may go as soon as the request is queued. Cast
// descriptions keep the bounds of their shape at its start position (not
// of the swept volume); execution rewrites a copy in each candidate shape's
// frame and recomputes them there.
#include <cstdint>

#include "runtime/physvector.h"
#include "runtime/primitiveshapes.h"

namespace motion {

// The query kinds; the request list of kind k is list k - 1.
enum QueryKind : int32_t {
  kQueryRayCast = 1,
  kQuerySphereCast = 2,
  kQueryCapsuleCast = 3,
  kQueryBoxCast = 4,
  kQueryShapeOverlap = 5,
};

class QueryDesc {
 public:
  virtual ~QueryDesc() = default;
  // Whether the numbers describe a usable query; queuing does not ask.
  virtual bool IsValid() const = 0;
  virtual bool IsKind(int32_t kind) const = 0;

  int32_t type;

 protected:
  explicit QueryDesc(int32_t kind) : type(kind) {}
  QueryDesc(const QueryDesc&) = default;
  QueryDesc& operator=(const QueryDesc&) = default;
};

class RayCastDesc final : public QueryDesc {
 public:
  RayCastDesc();
  RayCastDesc(const float origin[3], const float direction[3], float length);

  bool IsValid() const override;
  bool IsKind(int32_t kind) const override { return kind == kQueryRayCast; }

  float direction[3];  // unit
  float length;
  float origin[3];
};

class SphereCastDesc final : public QueryDesc {
 public:
  SphereCastDesc();
  SphereCastDesc(const float centre[3], float radius, const float direction[3], float length);

  bool IsValid() const override;
  bool IsKind(int32_t kind) const override { return kind == kQuerySphereCast; }
  // Bounds from the centre and radius.
  void ComputeBounds();

  float direction[3];
  float length;
  float radius;
  float centre[3];
  float bounds[6];  // minimum x, y, z, maximum x, y, z
};

class CapsuleCastDesc final : public QueryDesc {
 public:
  CapsuleCastDesc();
  CapsuleCastDesc(const float centre[3], const float axis[3], float halfHeight, float radius, const float direction[3],
                  float length);

  bool IsValid() const override;
  bool IsKind(int32_t kind) const override { return kind == kQueryCapsuleCast; }
  void ComputeBounds();

  float direction[3];
  float length;
  float centre[3];
  float axis[3];  // unit
  float halfHeight;
  float radius;
  float bounds[6];
};

class alignas(16) BoxCastDesc final : public QueryDesc {
 public:
  BoxCastDesc();
  BoxCastDesc(const PhysTransform& transform, const float halfExtents[3], const float direction[3], float length);

  bool IsValid() const override;
  bool IsKind(int32_t kind) const override { return kind == kQueryBoxCast; }
  void ComputeBounds();
  // The position (transform row 3) as three floats.
  void Centre(float out[3]) const { PhysVector4::StoreXyz(transform.row[3], out); }

  float direction[3];
  float length;
  PhysTransform transform;  // rows 0-2 the box's axes in world space, row 3 its centre
  float halfExtents[3];
  float bounds[6];
};

// One of three primitive shapes placed in the world. The three shapes are
// kept side by side, each in its standing-alone form (sphere radius 1, box
// half extents 1, capsule half height and radius 1); only the selected one
// is used. They carry no material: an overlap reports the touched body's.
class alignas(16) ShapeOverlapDesc final : public QueryDesc {
 public:
  enum Selected : uint32_t { kNone = 0, kSphere = 1, kBox = 2, kCapsule = 3 };

  // Nothing selected, transform unset (identity here).
  ShapeOverlapDesc();
  ShapeOverlapDesc(const float centre[3], float radius);
  ShapeOverlapDesc(const float halfExtents[3], const PhysTransform& transform);
  // The transform's row 1 is the axis as given (not normalised); row 0 a
  // unit vector across it, row 2 = row 0 x row 1.
  ShapeOverlapDesc(const float centre[3], const float axis[3], float halfHeight, float radius);
  ShapeOverlapDesc(const ShapeOverlapDesc& other);
  ShapeOverlapDesc& operator=(const ShapeOverlapDesc& other);
  ~ShapeOverlapDesc() override = default;

  bool IsValid() const override { return true; }
  bool IsKind(int32_t kind) const override { return kind == kQueryShapeOverlap; }

  // Takes a body part's shape and world transform: a sphere, box or capsule
  // is selected with the part's dimensions; any other shape selects nothing.
  // The bounds are the part shape's own under the transform. True when a
  // primitive was selected.
  bool SetFromBodyPart(const Shape& shape, const PhysTransform& partTransform);
  // The selected shape, or null.
  const ConvexShapeBase* SelectedShape() const;

  uint32_t selected;
  SphereShape sphere;
  BoxShape box;
  CapsuleShape capsule;
  PhysTransform transform;
  float bounds[6];

 private:
  void DropMaterials();
  void CopyFrom(const ShapeOverlapDesc& other);
};

}  // namespace motion
