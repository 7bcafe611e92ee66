/*
 * Wraps one part of a runtime rigid body as a collision shape, with a factory for each geometry. A
 * factory attaches the geometry to the body's runtime object, then builds the wrapper from the
 * body and part index that the runtime returned. The base constructor enters the wrapper in the
 * part's user data and in the body's shape list. Later calls address the part through the body and
 * index held in m_Handle. With an empty handle, setters change nothing and getters return a
 * neutral value.
 */
#include "enginephysics/physicsshape.h"

#include <bit>

#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsmaterial.h"
#include "runtime/physicsmaterial.h"
#include "runtime/meshhandle.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motionshapes.h"
#include "runtime/rigidbody.h"
#include "runtime/trianglemeshshape.h"

namespace physics {

namespace {

// Stands in when a factory gets no transform: nine values for the unit rotation, then a zero
// offset.
constexpr float kIdentityTransform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Turns a one-bit mask back into its index: 1 << 5 has 58 leading zeros, and 63 - 58 gives 5. An
// empty mask gives 0, the same as bit 0; without the test its 64 leading zeros would give -1.
int32_t HighestBit(uint64_t bits) { return bits < 2 ? 0 : 63 - std::countl_zero(bits); }

}  // namespace

PhysicsShape::PhysicsShape(PhysicsBody* body, motion::RigidBody* rigidBody, uint32_t index) {
  m_Handle.mp_RigidBody = rigidBody;
  m_Handle.mu32_Index = index;
  m_Handle.mp_Wrapper = this;
  m_Handle.mp_Body = body;
  // The runtime part and the body's list both point at this wrapper from here on, so it must stay
  // at one address until the destructor runs.
  MotionBodySetPartUserData(rigidBody, static_cast<int32_t>(index), reinterpret_cast<uintptr_t>(this));
  body->AddShape(this);
}

// Deleting the wrapper also takes the geometry off the runtime body. The removal needs the body
// and index, so the handle is emptied last.
PhysicsShape::~PhysicsShape() {
  if (m_Handle.mp_Body) m_Handle.mp_Body->RemoveShape(this);
  if (!m_Handle.IsEmpty()) {
    MotionPartHandle part{m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index)};
    MotionBodyRemovePart(&part);
  }
  m_Handle = ShapeHandle{};
}

// A code from the runtime outside kSphere to 6 is reported as kNone, just like an empty handle.
int32_t PhysicsShape::GetType() const {
  if (m_Handle.IsEmpty()) return kNone;
  const int32_t type = MotionBodyGetPartShapeType(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
  return type >= kSphere && type <= 6 ? type : kNone;
}

// Gives the shape a single layer, as one bit of a 64-bit mask passed in two halves; bit 33, for
// example, would be low 0 and high 2. The rules are either rebuilt for the new layer or put back
// as they were. A kinematic body that asks for layer 4 lands on 5 and still gets true.
bool PhysicsShape::SetCollisionLayer(uint32_t layer, bool resetRules) {
  // A layer comes from data; one outside the table is refused.
  if (layer >= kLayerCount || m_Handle.IsEmpty()) return false;
  // Kinematic bodies do not share layer 4 with the dynamic ones.
  if (layer == 4 && m_Handle.mp_Body && m_Handle.mp_Body->IsKinematic()) layer = 5;
  const uint64_t mask = uint64_t{1} << layer;
  // Read before the layer changes, so that the old rules can be written back when resetRules is
  // false.
  const uint64_t rules = GetCollisionRules();
  MotionBodySetPartCollisionFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index),
                                  static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
  // ResetCollisionRules finds the layer by reading the mask back from the runtime, so it must come
  // after the new mask is set.
  if (resetRules)
    ResetCollisionRules();
  else
    SetCollisionRules(static_cast<uint32_t>(rules), static_cast<uint32_t>(rules >> 32));
  return true;
}

uint64_t PhysicsShape::GetCollisionMask() const {
  return m_Handle.IsEmpty() ? 0
                            : MotionBodyGetPartCollisionFlags(m_Handle.mp_RigidBody,
                                                              static_cast<int32_t>(m_Handle.mu32_Index));
}

int32_t PhysicsShape::GetCollisionLayer() const { return HighestBit(GetCollisionMask()); }

// Replaces rules set through SetCollisionRules with those LayerMaskOf gives for the shape's
// present layer.
void PhysicsShape::ResetCollisionRules() {
  const uint64_t rules = LayerMaskOf(static_cast<uint32_t>(GetCollisionLayer()));
  SetCollisionRules(static_cast<uint32_t>(rules), static_cast<uint32_t>(rules >> 32));
}

void PhysicsShape::SetCollisionRules(uint32_t low, uint32_t high) {
  if (!m_Handle.IsEmpty())
    MotionBodySetPartResponseFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), low, high);
}

uint64_t PhysicsShape::GetCollisionRules() const {
  return m_Handle.IsEmpty() ? 0
                            : MotionBodyGetPartResponseFlags(m_Handle.mp_RigidBody,
                                                             static_cast<int32_t>(m_Handle.mu32_Index));
}

// The group is stored as a single bit, which GetGroup turns back into a number: group 3 is stored
// as 8. A number outside kGroupCount is refused and changes nothing.
bool PhysicsShape::SetGroup(uint32_t n) {
  if (n >= kGroupCount || m_Handle.IsEmpty()) return false;
  MotionBodySetPartLocalCollisionFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), 1u << n);
  return true;
}

// Group 0 and an empty handle both give 0, so the result alone does not tell them apart.
int32_t PhysicsShape::GetGroup() const {
  if (m_Handle.IsEmpty()) return 0;
  return HighestBit(
      MotionBodyGetPartLocalCollisionFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index)));
}

bool PhysicsShape::IsCollisionEnabled() const {
  return !m_Handle.IsEmpty() &&
         MotionBodyGetPartCollides(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
}

// A call that would change nothing returns early, so SeparateFromOverlaps runs only on a real
// switch from off to on.
void PhysicsShape::SetCollisionEnabled(bool on) {
  if (m_Handle.IsEmpty() || on == IsCollisionEnabled()) return;
  MotionBodySetPartCollides(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), on);
  // Switched back on inside something: kept apart until out of it.
  if (on)
    if (PhysicsBody* body = GetBody()) body->SeparateFromOverlaps();
}

bool PhysicsShape::IsQueryEnabled() const {
  return !m_Handle.IsEmpty() &&
         MotionBodyGetPartRayCastEnabled(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
}

void PhysicsShape::SetQueryEnabled(bool on) {
  if (!m_Handle.IsEmpty())
    MotionBodySetPartRayCastEnabled(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), on);
}

// These bits filter ray casts and are kept apart from the collision mask; they too are passed as a
// low and a high half.
void PhysicsShape::SetQueryFlags(uint64_t flags) {
  if (!m_Handle.IsEmpty())
    MotionBodySetPartRayCastFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index),
                                  static_cast<uint32_t>(flags), static_cast<uint32_t>(flags >> 32));
}

uint64_t PhysicsShape::GetQueryFlags() const {
  return m_Handle.IsEmpty() ? 0
                            : MotionBodyGetPartRayCastFlags(m_Handle.mp_RigidBody,
                                                            static_cast<int32_t>(m_Handle.mu32_Index));
}

void PhysicsShape::SetLocalResponse(uint32_t word) {
  if (!m_Handle.IsEmpty())
    MotionBodySetPartLocalResponseFlags(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), word);
}

uint32_t PhysicsShape::GetLocalResponse() const {
  return m_Handle.IsEmpty() ? 0
                            : MotionBodyGetPartLocalResponseFlags(m_Handle.mp_RigidBody,
                                                                  static_cast<int32_t>(m_Handle.mu32_Index));
}

void PhysicsShape::SetMass(float mass) {
  if (!m_Handle.IsEmpty()) MotionBodySetPartMass(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), mass);
}

float PhysicsShape::GetMass() const {
  return m_Handle.IsEmpty() ? 0.0f
                            : MotionBodyGetPartMass(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
}

float PhysicsShape::GetVolume() const {
  return m_Handle.IsEmpty() ? 0.0f
                            : MotionBodyGetPartVolume(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
}

void PhysicsShape::GetLocalPosition(float out[3]) const {
  if (m_Handle.IsEmpty()) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyGetPartPosition(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), out);
}

// An empty handle gives the identity, not zeros, so the result can still be used as a transform.
void PhysicsShape::GetWorldTransform(float out[12]) const {
  if (m_Handle.IsEmpty()) {
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i) out[i] = identity[i];
    return;
  }
  MotionBodyGetPartWorldTransform(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), out);
}

void PhysicsShape::SetLocalTransform(const float transform[12]) {
  if (m_Handle.IsEmpty()) return;
  MotionBodySetPartTransform(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index), transform, true);
}

// A null handle, or one without a runtime material, leaves the present material in place, so this
// cannot be used to clear it.
void PhysicsShape::SetMaterial(const PhysicsMaterialHandle* material) {
  if (m_Handle.IsEmpty() || !material || !material->GetEngineMaterial()) return;
  MotionBodySetPartMaterial(m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index),
                            material->GetEngineMaterial());
}

// 0 stands for an empty handle and for a missing material, and is also what a material with id 0
// gives.
int32_t PhysicsShape::GetMaterialCode() const {
  if (m_Handle.IsEmpty()) return 0;
  motion::PhysicsMaterial* material = nullptr;
  MotionBodyGetPartMaterial(&material, m_Handle.mp_RigidBody, static_cast<int32_t>(m_Handle.mu32_Index));
  return material ? material->m_materialId : 0;
}

// The handle starts zeroed, so an empty body after the attach shows that it failed. The wrapper
// takes body and index from the attach result, because the runtime chooses the part's index. The
// other factories follow the same path.
PhysicsSphereShape* PhysicsSphereShape::Create(float radius, const float* transform, PhysicsBody* body) {
  motion::RigidBody* rigid = body ? body->GetEngineRigidBody() : nullptr;
  if (!rigid) return nullptr;
  MotionShapeHandle handle{};
  MotionSphereShapeAttach(&handle, 0, radius, rigid, transform ? transform : kIdentityTransform);
  if (!handle.body) return nullptr;
  return new PhysicsSphereShape(body, handle.body, static_cast<uint32_t>(handle.index));
}

// For a sphere the general shape parameter is the radius. For a capsule the same call gives the
// half height, which is why the capsule's radius has calls of its own.
float PhysicsSphereShape::GetRadius() const {
  const ShapeHandle& h = GetHandle();
  return h.IsEmpty() ? 0.0f : MotionBodyGetPartShapeParameter(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index));
}

PhysicsBoxShape* PhysicsBoxShape::Create(const float halfExtents[3], const float* transform, PhysicsBody* body) {
  motion::RigidBody* rigid = body ? body->GetEngineRigidBody() : nullptr;
  if (!rigid) return nullptr;
  MotionShapeHandle handle{};
  MotionBoxShapeAttach(&handle, 0, halfExtents, rigid, transform ? transform : kIdentityTransform);
  if (!handle.body) return nullptr;
  return new PhysicsBoxShape(body, handle.body, static_cast<uint32_t>(handle.index));
}

void PhysicsBoxShape::GetHalfExtents(float out[3]) const {
  const ShapeHandle& h = GetHandle();
  if (h.IsEmpty()) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyGetPartBoxHalfExtents(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), out);
}

PhysicsCapsuleShape* PhysicsCapsuleShape::Create(float halfHeight, float radius, const float* transform,
                                                  PhysicsBody* body) {
  motion::RigidBody* rigid = body ? body->GetEngineRigidBody() : nullptr;
  if (!rigid) return nullptr;
  MotionShapeHandle handle{};
  MotionCapsuleShapeAttach(&handle, 0, halfHeight, radius, rigid, transform ? transform : kIdentityTransform);
  if (!handle.body) return nullptr;
  return new PhysicsCapsuleShape(body, handle.body, static_cast<uint32_t>(handle.index));
}

float PhysicsCapsuleShape::GetRadius() const {
  const ShapeHandle& h = GetHandle();
  return h.IsEmpty() ? 0.0f : MotionBodyGetPartCapsuleRadius(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index));
}

void PhysicsCapsuleShape::SetRadius(float radius) {
  const ShapeHandle& h = GetHandle();
  if (!h.IsEmpty()) MotionBodySetPartCapsuleRadius(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), radius);
}

float PhysicsCapsuleShape::GetHalfHeight() const {
  const ShapeHandle& h = GetHandle();
  return h.IsEmpty() ? 0.0f : MotionBodyGetPartShapeParameter(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index));
}

// Writes the general shape parameter that GetHalfHeight reads; the radius is left as it is.
void PhysicsCapsuleShape::SetHalfHeight(float halfHeight) {
  const ShapeHandle& h = GetHandle();
  if (!h.IsEmpty()) MotionBodySetPartShapeParameter(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), halfHeight);
}

PhysicsConvexShape* PhysicsConvexShape::Create(const float* points, uint32_t pointCount, const float* transform,
                                               PhysicsBody* body) {
  motion::RigidBody* rigid = body ? body->GetEngineRigidBody() : nullptr;
  // No hull can be built without points, so an empty set is refused before the runtime is called.
  if (!rigid || !points || pointCount == 0) return nullptr;
  constexpr float kHullTolerance = 0.03f;
  MotionShapeHandle handle{};
  MotionConvexShapeBuild(&handle, 0, points, pointCount, rigid, transform ? transform : kIdentityTransform,
                         kHullTolerance);
  if (!handle.body) return nullptr;
  return new PhysicsConvexShape(body, handle.body, static_cast<uint32_t>(handle.index));
}

// The handle must hold a loaded mesh, or null is returned. The scale is set after the attach
// because it needs the part index the attach returns; a null scale leaves the part as it was
// attached.
PhysicsMeshShape* PhysicsMeshShape::Create(const MeshHandle* mesh, const float scale[3], const float* transform,
                                           PhysicsBody* body) {
  motion::RigidBody* rigid = body ? body->GetEngineRigidBody() : nullptr;
  if (!rigid || !mesh || !mesh->GetMesh()) return nullptr;
  MotionShapeHandle handle{};
  MotionTriangleMeshShapeAttach(&handle, 0, mesh->GetMesh(), rigid, transform ? transform : kIdentityTransform);
  if (!handle.body) return nullptr;
  if (scale) MotionBodyShapeSetScale(handle.body, handle.index, scale);
  return new PhysicsMeshShape(body, handle.body, static_cast<uint32_t>(handle.index));
}

void PhysicsMeshShape::SetScale(const float scale[3]) {
  const ShapeHandle& h = GetHandle();
  if (!h.IsEmpty()) MotionBodyShapeSetScale(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), scale);
}

// An empty handle gives a scale of zero, not of one.
void PhysicsMeshShape::GetScale(float out[3]) const {
  const ShapeHandle& h = GetHandle();
  if (h.IsEmpty()) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  MotionBodyShapeGetScale(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), out);
}

// count is the number of materials, not of triangles. The whole palette is checked before the
// runtime is called, so one missing material returns false and leaves the mesh as it was. A count
// of 0 may come with null materials.
bool PhysicsMeshShape::SetTriangleMaterials(const uint32_t* perTriangle,
                                            const PhysicsMaterialHandle* const* materials, uint32_t count) {
  const ShapeHandle& h = GetHandle();
  if (h.IsEmpty() || !perTriangle || (count != 0 && !materials) || count > kMaxTriangleMaterials) return false;
  // The test of count against kMaxTriangleMaterials above keeps this fixed array from overflowing.
  motion::PhysicsMaterial* palette[kMaxTriangleMaterials];
  for (uint32_t i = 0; i < count; ++i) {
    if (!materials[i] || !materials[i]->GetEngineMaterial()) return false;
    palette[i] = materials[i]->GetEngineMaterial();
  }
  MotionBodyShapeSetMaterials(h.mp_RigidBody, static_cast<int32_t>(h.mu32_Index), perTriangle, 0, palette, count);
  return true;
}

// Reads the runtime's shape directly, so it does the checks itself: first the part index, then the
// class before the cast, then the triangle against the stored count. A failed check gives -1.
int32_t PhysicsMeshShape::GetTriangleMaterialIndex(int32_t triangle) const {
  const ShapeHandle& h = GetHandle();
  if (h.IsEmpty() || !h.mp_RigidBody || triangle < 0 || h.mu32_Index >= h.mp_RigidBody->PartCount()) return -1;
  const motion::Shape* part = h.mp_RigidBody->Part(h.mu32_Index).shape;
  if (!part || part->ClassId() != motion::kShapeTriangleMesh) return -1;
  const auto* mesh = static_cast<const motion::TriangleMeshShape*>(part);
  if (static_cast<uint32_t>(triangle) >= mesh->m_triangleMaterials.count) return -1;
  return mesh->m_triangleMaterials[static_cast<uint32_t>(triangle)];
}

// The pointer refers to the handle inside the shape and is good only while the shape lives. A type
// outside kSphere to kMesh gives null, as does an invalid shape.
const ShapeHandle* GetShapeHandle(const PhysicsShape* shape) {
  if (!shape || !shape->IsValid()) return nullptr;
  const int32_t type = shape->GetType();
  return type >= PhysicsShape::kSphere && type <= PhysicsShape::kMesh ? &shape->GetHandle() : nullptr;
}

}  // namespace physics
