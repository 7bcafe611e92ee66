/*
 * Creates shapes and triangle meshes for the host, hangs the shapes on bodies as parts, and edits
 * them in place. The primitive and mesh attachers first test for a full body, then hand a new
 * shape to a common helper that adds it, reports it and fills the handle; the convex path does
 * this itself because it must build a hull and support data first. A shape belongs to this code
 * until the body accepts it, so a refusal deletes it. Edits write the shape's fields directly and
 * must then bring mass properties and bounds up to date.
 */
#include "runtime/motionshapes.h"

#include <cstring>

#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/primitiveshapes.h"
#include "runtime/tempbuffer.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

using namespace motion;

namespace {

// Turns twelve packed floats into four rows with w = 0. Row i starts at t[3 * i], so the
// translation is t[9] to t[11].
PhysTransform Widen(const float t[12]) {
  PhysTransform out;
  for (int i = 0; i < 4; ++i) out.row[i] = PhysVector4::Make(t[3 * i], t[3 * i + 1], t[3 * i + 2], 0.0f);
  return out;
}

// Takes over the shape: it ends up either in the body or deleted. The handle is set to {null, 0}
// up front, so each early return already reports failure.
MotionShapeHandle* Attach(MotionShapeHandle* out, Shape* shape, RigidBody* body, const float transform[12]) {
  *out = {nullptr, 0};
  if (shape == nullptr) return out;
  const int32_t index = body->AddPart(shape, Widen(transform));
  // A negative index means the body did not take the shape, so it is still owned here.
  if (index < 0) {
    delete shape;
    return out;
  }
  // Sent only once the part exists, so the body and index given to the host name a real part.
  NotifyShapeEvent(body, index, kHostEventCreated, shape->m_userData);
  *out = {body, index};
  return out;
}

// Asked before a primitive or mesh shape is allocated, so a full body costs no construction and no
// deletion.
bool Full(const RigidBody* body) { return body->UsedPartCount() >= static_cast<int32_t>(RigidBody::kMaxParts); }

// After a shape changed in place: a dynamic body's mass properties (later
// when they are deferred), then the bounds.
void ShapeChanged(RigidBody* body) {
  // The kind test guards the downcast; other bodies go straight to the bounds. Listeners are told
  // last, when both mass properties and bounds have been handled.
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

// Runs in stages: copy the points, build the hull, make the shape from it, build its support data,
// add it as a part. Each stage that fails frees what the earlier ones made and leaves the handle
// at {null, 0}.
MotionShapeHandle* MotionConvexShapeBuild(MotionShapeHandle* out, uint32_t context, const float* points,
                                          uint32_t pointCount, RigidBody* body, const float transform[12],
                                          float tolerance) {
  *out = {nullptr, 0};
  // The host's points go into a packed array of the library's own.
  float* copy = nullptr;
  // With no points, copy stays null and the hull builder is left to judge the empty input.
  if (pointCount != 0) {
    const size_t bytes = sizeof(float) * 3 * size_t{pointCount};
    copy = static_cast<float*>(PhysicsAlloc(bytes, 16));
    if (copy == nullptr) return out;
    std::memcpy(copy, points, bytes);
  }
  ConvexHullResult hull;
  const int32_t code = BuildConvexHull(hull, copy, pointCount, tolerance);
  // Freed before the result is examined, so the success and failure paths share this one release.
  PhysicsFree(copy);
  if (code < 0) {
    hull.Clear();
    return out;
  }
  // Indices are passed as one flat list, three per triangle: a box hull of 12 triangles gives 36.
  // The hull is cleared straight afterwards, so the shape must not depend on its arrays past this
  // point.
  auto* shape = new ConvexShapeBuilder(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count),
                                       hull.triangles.data[0].index, hull.triangles.count * 3, context);
  hull.Clear();
  if (shape == nullptr) return out;
  // The full test comes first, so no support data is built for a shape that would be thrown away.
  if (Full(body) || !shape->BuildSupportData(1)) {
    delete shape;
    return out;
  }
  const int32_t index = body->AddPart(shape, PhysTransform::Identity());
  if (index < 0) {
    delete shape;
    return out;
  }
  // The part was added with an identity transform and is placed here, before the event, so the
  // host hears of it in its final position.
  body->SetPartTransform(index, Widen(transform), true);
  NotifyShapeEvent(body, index, kHostEventCreated, shape->m_userData);
  *out = {body, index};
  return out;
}

// The index must name a box part, because the shape is cast to BoxShape on the strength of the
// index alone.
void MotionBodyGetPartBoxHalfExtents(RigidBody* body, int32_t index, float out[3]) {
  const auto* box = static_cast<const BoxShape*>(body->Part(static_cast<uint32_t>(index)).shape);
  for (int i = 0; i < 3; ++i) out[i] = box->m_halfExtents[i];
}

void MotionBodySetPartBoxHalfExtents(RigidBody* body, int32_t index, const float halfExtents[3]) {
  auto* box = static_cast<BoxShape*>(body->Part(static_cast<uint32_t>(index)).shape);
  for (int i = 0; i < 3; ++i) box->m_halfExtents[i] = halfExtents[i];
  // The write above bypasses the body, so everything it derives from the shape has to be renewed
  // here.
  ShapeChanged(body);
}

float MotionBodyGetPartCapsuleRadius(RigidBody* body, int32_t index) {
  return static_cast<const CapsuleShape*>(body->Part(static_cast<uint32_t>(index)).shape)->m_radius;
}

void MotionBodySetPartCapsuleRadius(RigidBody* body, int32_t index, float radius) {
  static_cast<CapsuleShape*>(body->Part(static_cast<uint32_t>(index)).shape)->m_radius = radius;
  ShapeChanged(body);
}

TriangleMesh** MotionTriangleMeshCreate(TriangleMesh** out, uint32_t, const float* vertices, uint32_t vertexCount,
                                        const uint16_t* indices, uint32_t triangleCount, uint32_t build,
                                        uint32_t precise) {
  *out = nullptr;
  // Keeps triangleCount * 3 within 32 bits. 1431655765 triangles give 4294967295 indices, which
  // just fits; one more would wrap round to 2.
  if (triangleCount > 0xFFFFFFFFu / 3) return out;
  TriangleMesh* mesh = TriangleMesh::Create(nullptr, vertices, vertexCount, indices, triangleCount * 3, build,
                                            precise == 0);
  if (mesh == nullptr) return out;
  *out = mesh;
  NotifyMeshEvent(mesh, kHostEventCreated, mesh->m_hostUserData);
  return out;
}

TriangleMesh** MotionTriangleMeshCreateFromData(TriangleMesh** out, const void* data, uint32_t size) {
  *out = nullptr;
  auto* mesh = new TriangleMesh();
  if (mesh == nullptr) return out;
  if (!mesh->Load(data, size)) {
    // One reference, released at once: the mesh is destroyed.
    mesh->AddRef();
    // The count went from 0 to 1, so Release sees a previous value of 1 and deletes the mesh.
    // Released at 0, it would drop to -1 and the mesh would stay.
    mesh->Release();
    return out;
  }
  *out = mesh;
  NotifyMeshEvent(mesh, kHostEventCreated, mesh->m_hostUserData);
  return out;
}

MotionShapeHandle* MotionTriangleMeshShapeAttach(MotionShapeHandle* out, uint32_t, TriangleMesh* mesh,
                                                 RigidBody* body, const float transform[12]) {
  if (Full(body)) {
    *out = {nullptr, 0};
    return out;
  }
  return Attach(out, new TriangleMeshShape(mesh, 0, 1), body, transform);
}

namespace {

// Lets the mesh-only entry points ignore a bad index or another kind of shape: both give null. A
// slot within range may still hold no shape, so that is tested before ClassId is called.
TriangleMeshShape* MeshShapeOf(RigidBody* body, int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= body->PartCount()) return nullptr;
  Shape* shape = body->Part(static_cast<uint32_t>(index)).shape;
  return shape != nullptr && shape->ClassId() == kShapeTriangleMesh ? static_cast<TriangleMeshShape*>(shape) : nullptr;
}

}  // namespace

float MotionBodyShapeGetScale(RigidBody* body, int32_t index, float out[3]) {
  const TriangleMeshShape* shape = MeshShapeOf(body, index);
  // The caller's array is left unwritten in this case.
  if (shape == nullptr) return 0.0f;
  for (int k = 0; k < 3; ++k) out[k] = shape->m_scale[k];
  return out[2];
}

void MotionBodyShapeSetScale(RigidBody* body, int32_t index, const float scale[3]) {
  TriangleMeshShape* shape = MeshShapeOf(body, index);
  if (shape == nullptr) return;
  for (int k = 0; k < 3; ++k) shape->m_scale[k] = scale[k];
  // A kinematic body's mass properties are only marked out of date.
  if (body->IsKind(kKindDynamicRigidBody)) static_cast<DynamicRigidBody*>(body)->RefreshMassProperties();
  body->UpdateBoundingBox();
}

// Copies the host's table into a temporary array that lasts until the function returns, then sets
// the table and, if given, the choice for each triangle.
void MotionBodyShapeSetMaterials(RigidBody* body, int32_t index, const uint32_t* perTriangle, uint32_t,
                                 PhysicsMaterial* const* materials, uint32_t count) {
  TriangleMeshShape* shape = MeshShapeOf(body, index);
  if (shape == nullptr) return;
  PhysicsTempBuffer buffer(sizeof(PhysicsMaterial*) * size_t{count});
  auto* copy = static_cast<PhysicsMaterial**>(buffer.Data());
  // A null buffer counts as failure only when there is something to copy, so an empty table still
  // reaches SetMaterials.
  if (copy == nullptr && count != 0) return;
  for (uint32_t i = 0; i < count; ++i) copy[i] = materials[i];
  shape->SetMaterials(copy, count);
  // Comes after the table because the per-triangle values select from it. A null array skips this
  // step.
  if (perTriangle != nullptr) shape->SetTriangleMaterials(perTriangle);
}
