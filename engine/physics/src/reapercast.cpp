// Surface walks started by script, from the last ray hit, from where the
// previous walk ended, from a contact report of the object's dynamics, or
// from a body of its physics modifier.
#include <cstdint>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/shapedesc.h"
#include "enginephysics/surfacewalk.h"
#include "kernel/math/transform.h"
#include "world/gao.h"
#include "world/objectfilter.h"

namespace physics {

namespace {

constexpr int32_t kFromLastRayHit = 0;
constexpr int32_t kFromGroundReport = 1;
constexpr int32_t kFromWallReport = 2;
constexpr int32_t kFromLastWalk = 4;
constexpr int32_t kFromPhysicsPart = 5;

// The walk over a body's visual-mesh shape: from the body's position
// brought onto the nearest triangle of the mesh's geometry (placed by the
// modifier's object, as every walk over a mesh).
int32_t WalkFromMeshPart(Modifier_PHY& phy, const PhysicsBody& body, const PhysicsShape& shape,
                         SurfaceWalkResult& reaper, const mth::Vector3& a, const mth::Vector3& b,
                         const SurfaceWalkParams& params, mth::Vector3* end) {
  const CollisionShapeDesc* descriptor = shape.GetDescriptor();
  Zev_geometric* geometry = descriptor ? descriptor->GetGeometry() : nullptr;
  if (!geometry) return 0;
  int32_t shapeIndex = 0;
  for (uint32_t i = 0; i < phy.GetDescriptorCount() && phy.GetDescriptor(i) != descriptor->GetOwner(); ++i)
    shapeIndex += static_cast<int32_t>(phy.GetDescriptor(i)->m_Shapes.GetCount());
  Gao* owner = phy.GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  float position[3];
  body.GetPosition(position);
  int32_t element = -1, triangle = -1;
  mth::Vector3 start;
  if (!NearestMeshTriangle(*geometry, frame, mth::Vector3(position[0], position[1], position[2]), element, triangle,
                           start))
    return 0;
  reaper.modifier = &phy;
  reaper.shape = shapeIndex;
  const int32_t result = MeshSurfaceWalk(*geometry, frame, start, a, b, element, triangle, params, reaper);
  if (end) *end = reaper.position;
  return result;
}

// A walk over the first shape of body itemIndex of the object's physics
// modifier: from the body's position pushed onto the nearest face of its
// box, or brought onto the nearest triangle of its visual mesh.
int32_t WalkFromPhysicsPart(Gao* object, SurfaceWalkResult& reaper, const mth::Vector3& a, const mth::Vector3& b,
                            const SurfaceWalkParams& params, mth::Vector3* end) {
  auto* phy = Modifier::As<Modifier_PHY>(object ? object->FindFirstModifierOfKind(Modifier_PHY::kKind) : nullptr);
  const PhysicsObject* physicsObject = phy ? phy->GetPhysicsObject() : nullptr;
  if (!physicsObject || params.itemIndex < 0) return 0;
  const PhysicsBody* body = physicsObject->GetBody(static_cast<uint32_t>(params.itemIndex));
  const PhysicsShape* shape = body ? body->GetShape(0) : nullptr;
  if (!shape) return 0;
  if (shape->GetType() == PhysicsShape::kMesh) return WalkFromMeshPart(*phy, *body, *shape, reaper, a, b, params, end);
  if (shape->GetType() != PhysicsShape::kBox) return 0;
  reaper.modifier = phy;
  reaper.shape = 0;

  float frame[12];
  shape->GetWorldTransform(frame);
  const mth::Vector3 rows[3] = {{frame[0], frame[1], frame[2]}, {frame[3], frame[4], frame[5]},
                                {frame[6], frame[7], frame[8]}};
  const mth::Vector3 origin(frame[9], frame[10], frame[11]);
  float halfExtents[3];
  static_cast<const PhysicsBoxShape*>(shape)->GetHalfExtents(halfExtents);
  float position[3];
  body->GetPosition(position);
  const mth::Vector3 offset = mth::Vector3(position[0], position[1], position[2]) - origin;

  // Clamp into the box, then onto the face with the least slack.
  float local[3];
  int nearest = 0;
  float leastSlack = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float h = halfExtents[i];
    const float c = offset.Dot(rows[i]);
    local[i] = c > h ? h : (c < -h ? -h : c);
    const float slack = h - (local[i] < 0.0f ? -local[i] : local[i]);
    if (i == 0 || slack < leastSlack) {
      nearest = i;
      leastSlack = slack;
    }
  }
  local[nearest] = local[nearest] < 0.0f ? -halfExtents[nearest] : halfExtents[nearest];
  const mth::Vector3 start = origin + rows[0] * local[0] + rows[1] * local[1] + rows[2] * local[2];

  mth::Matrix44 m = mth::Matrix44::Identity();
  for (int i = 0; i < 3; ++i) m.SetRow3(i, rows[i]);
  m.SetRow3(3, origin);
  Transform box;
  box.SetFromRigidMatrix(m);
  const int32_t result = BoxSurfaceWalk(box, mth::Vector3(halfExtents[0], halfExtents[1], halfExtents[2]), start, a,
                                        b, params, reaper);
  if (end) *end = reaper.position;
  return result;
}

}  // namespace

int32_t ReaperCast(Gao* object, const RayCastResult& lastRay, SurfaceWalkResult& reaper, const mth::Vector3& a,
                   const mth::Vector3& b, int32_t mode, const SurfaceWalkParams& params, mth::Vector3* end) {
  if (end) *end = mth::Vector3(0, 0, 0);
  Modifier* source = nullptr;
  mth::Vector3 start;
  int32_t element = -1, triangle = -1;
  if (mode == kFromLastRayHit) {
    source = lastRay.mp_HitModifier;
    start = lastRay.m_HitPoint;
    element = lastRay.mai32_HitIndex[0];
    triangle = lastRay.mai32_HitIndex[1];
  } else if (mode == kFromLastWalk) {
    source = reaper.modifier;
    start = reaper.position;
    element = reaper.element;
    triangle = reaper.triangle;
  } else if (mode == kFromGroundReport || mode == kFromWallReport) {
    // Item itemIndex of the applied contact reports of the object's
    // dynamics modifier (newest first) that are ground or wall contacts.
    auto* dyn = Modifier::As<Modifier_DYN>(object ? object->FindFirstModifierOfKind(Modifier_DYN::kKind) : nullptr);
    const uint32_t mask = mode == kFromGroundReport ? DynReport::kGround : DynReport::kWall;
    const DynReport* report =
        dyn && params.itemIndex >= 0 ? dyn->FindAppliedReport(static_cast<uint32_t>(params.itemIndex), mask) : nullptr;
    if (!report) return 0;
    source = report->mp_Colmap;
    start = report->m_ContactPoint;
    element = static_cast<int32_t>(report->mu32_Element);
    triangle = static_cast<int32_t>(report->mu32_Triangle);
  } else if (mode == kFromPhysicsPart) {
    return WalkFromPhysicsPart(object, reaper, a, b, params, end);
  } else {
    return 0;
  }
  // The walked geometry: a collision map's, or that of a physics
  // modifier's mesh shape named by the source's shape index.
  Zev_geometric* geometry = nullptr;
  int32_t shapeIndex = -1;
  if (Modifier_COB* colmap = Modifier::As<Modifier_COB>(source)) {
    geometry = colmap->mp_Geometry;
  } else if (Modifier_PHY* phy = Modifier::As<Modifier_PHY>(source)) {
    shapeIndex = mode == kFromLastRayHit ? lastRay.mi32_PartIndex : mode == kFromLastWalk ? reaper.shape : -1;
    const CollisionShapeDesc* shape = phy->GetShapeByIndex(shapeIndex);
    const PhysicsShape* part = shape ? shape->GetPhysicsShape() : nullptr;
    if (part && part->GetType() == PhysicsShape::kMesh) geometry = shape->GetGeometry();
  }
  if (!geometry) return 0;
  reaper.modifier = source;
  reaper.shape = shapeIndex;
  Gao* owner = source->GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  const int32_t result = MeshSurfaceWalk(*geometry, frame, start, a, b, element, triangle, params, reaper);
  if (end) *end = reaper.position;
  return result;
}

}  // namespace physics
