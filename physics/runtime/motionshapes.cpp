#include "runtime/motionshapes.h"

#include <cstring>

#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/primitiveshapes.h"

using namespace motion;

namespace {

PhysTransform Widen(const float t[12]) {
  PhysTransform out;
  for (int i = 0; i < 4; ++i) out.row[i] = PhysVector4::Make(t[3 * i], t[3 * i + 1], t[3 * i + 2], 0.0f);
  return out;
}

MotionShapeHandle* Attach(MotionShapeHandle* out, Shape* shape, RigidBody* body, const float transform[12]) {
  *out = {nullptr, 0};
  if (shape == nullptr) return out;
  const int32_t index = body->AddPart(shape, Widen(transform));
  if (index < 0) {
    delete shape;
    return out;
  }
  NotifyShapeEvent(body, index, kHostEventCreated, shape->m_userData);
  *out = {body, index};
  return out;
}

bool Full(const RigidBody* body) { return body->UsedPartCount() >= static_cast<int32_t>(RigidBody::kMaxParts); }

// After a shape changed in place: a dynamic body's mass properties (later
// when they are deferred), then the bounds.
void ShapeChanged(RigidBody* body) {
  if (body->IsKind(kKindDynamicRigidBody)) static_cast<DynamicRigidBody*>(body)->RefreshMassProperties();
  body->UpdateBoundingBox();
  body->NotifyListeners(kBodyEventGeometryChanged);
}

}  // namespace

MotionShapeHandle* MotionSphereShapeAttach(MotionShapeHandle* out, uint32_t, float radius, RigidBody* body,
                                           const float transform[12]) {
  if (Full(body)) {
    *out = {nullptr, 0};
    return out;
  }
  return Attach(out, new SphereShape(radius), body, transform);
}

MotionShapeHandle* MotionBoxShapeAttach(MotionShapeHandle* out, uint32_t, const float halfExtents[3], RigidBody* body,
                                        const float transform[12]) {
  if (Full(body)) {
    *out = {nullptr, 0};
    return out;
  }
  return Attach(out, new BoxShape(halfExtents[0], halfExtents[1], halfExtents[2]), body, transform);
}

MotionShapeHandle* MotionCapsuleShapeAttach(MotionShapeHandle* out, uint32_t, float halfHeight, float radius,
                                            RigidBody* body, const float transform[12]) {
  if (Full(body)) {
    *out = {nullptr, 0};
    return out;
  }
  return Attach(out, new CapsuleShape(halfHeight, radius), body, transform);
}

MotionShapeHandle* MotionConvexShapeBuild(MotionShapeHandle* out, uint32_t context, const float* points,
                                          uint32_t pointCount, RigidBody* body, const float transform[12],
                                          float tolerance) {
  *out = {nullptr, 0};
  // The host's points go into a packed array of the library's own.
  float* copy = nullptr;
  if (pointCount != 0) {
    const size_t bytes = sizeof(float) * 3 * size_t{pointCount};
    copy = static_cast<float*>(PhysicsAlloc(bytes, 16));
    if (copy == nullptr) return out;
    std::memcpy(copy, points, bytes);
  }
  ConvexHullResult hull;
  const int32_t code = BuildConvexHull(hull, copy, pointCount, tolerance);
  PhysicsFree(copy);
  if (code < 0) {
    hull.Clear();
    return out;
  }
  auto* shape = new ConvexShapeBuilder(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count),
                                       hull.triangles.data[0].index, hull.triangles.count * 3, context);
  hull.Clear();
  if (shape == nullptr) return out;
  if (Full(body) || !shape->BuildSupportData(1)) {
    delete shape;
    return out;
  }
  const int32_t index = body->AddPart(shape, PhysTransform::Identity());
  if (index < 0) {
    delete shape;
    return out;
  }
  body->SetPartTransform(index, Widen(transform), true);
  NotifyShapeEvent(body, index, kHostEventCreated, shape->m_userData);
  *out = {body, index};
  return out;
}

void MotionBodyGetPartBoxHalfExtents(RigidBody* body, int32_t index, float out[3]) {
  const auto* box = static_cast<const BoxShape*>(body->Part(static_cast<uint32_t>(index)).shape);
  for (int i = 0; i < 3; ++i) out[i] = box->m_halfExtents[i];
}

void MotionBodySetPartBoxHalfExtents(RigidBody* body, int32_t index, const float halfExtents[3]) {
  auto* box = static_cast<BoxShape*>(body->Part(static_cast<uint32_t>(index)).shape);
  for (int i = 0; i < 3; ++i) box->m_halfExtents[i] = halfExtents[i];
  ShapeChanged(body);
}

float MotionBodyGetPartCapsuleRadius(RigidBody* body, int32_t index) {
  return static_cast<const CapsuleShape*>(body->Part(static_cast<uint32_t>(index)).shape)->m_radius;
}

void MotionBodySetPartCapsuleRadius(RigidBody* body, int32_t index, float radius) {
  static_cast<CapsuleShape*>(body->Part(static_cast<uint32_t>(index)).shape)->m_radius = radius;
  ShapeChanged(body);
}
