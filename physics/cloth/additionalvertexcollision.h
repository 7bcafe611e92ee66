#pragma once
// Collision of a cloth's additional vertices (points inside its triangles,
// given by barycentric weights) with boxes, spheres and capsules. For each
// triangle near the collider the deepest of its additional vertices is
// pushed out, and that push is spread over the triangle's three particles
// by their weights.
#include <cstdint>

#include "cloth/clothobject.h"
#include "runtime/physvector.h"

namespace motion {

struct ClothCollider;

// The displacement that moves a point out of a shape, or zero when it is
// outside. A point at the sphere's centre goes out along +z, a point on
// the capsule's axis along the axis's fixed unit perpendicular.
PhysVector4 BoxPush(const PhysVector4* transform, const float halfSizes[3], const PhysVector4& point);
PhysVector4 SpherePush(const PhysVector4& centre, float radius, const PhysVector4& point);
PhysVector4 CapsulePush(const PhysVector4& centre, const PhysVector4& axis, float halfHeight, float radius,
                        const PhysVector4& point);

class AdditionalVertexCollisionContext {
 public:
  // Finds the cloth's triangles whose boxes overlap the collider's bounds
  // grown by the cloth's thickness; `list` holds `capacity` triangle ids.
  // False when the cloth has no additional vertices, no triangle tree or
  // the collider is not a box, sphere or capsule.
  bool Init(ClothObject& cloth, const ClothCollider& collider, uint16_t* list, uint32_t capacity);
  void Run();
  uint32_t CandidateCount() const { return m_count; }

 private:
  // Particles and flat index of a candidate; false when it names none.
  bool Triangle(uint16_t id, uint32_t p[3], uint32_t& flat) const;
  PhysVector4 Push(const PhysVector4& point, float grow) const;

  ClothObject* m_cloth = nullptr;
  const ClothCollider* m_collider = nullptr;
  const AdditionalVertexTable* m_table = nullptr;
  const QuantizedArray* m_thickness = nullptr;
  float m_t = 0.0f;
  uint16_t* m_list = nullptr;
  uint32_t m_count = 0;
  const uint8_t* m_disabled = nullptr;
  uint32_t m_disabledCount = 0;
};

}  // namespace motion
