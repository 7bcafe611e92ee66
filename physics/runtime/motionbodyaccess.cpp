/*
 * Translates between the host's packed floats, slot indices and report structs and the library's
 * bodies, parts, shapes and pairs. Plain getters read straight from the body, while many setters
 * change it and then call Refresh so its collision world looks at it again. The report functions
 * walk the body's pair rings and turn each pair round so that the queried body comes first. The
 * small helpers resolve a contact point's key to a triangle and its normal. Only some functions
 * check the slot they are given; the others need one that holds a shape.
 */
#include "runtime/motionbodyaccess.h"

#include <cmath>
#include <cstring>

#include "runtime/collisionworldinterface.h"
#include "runtime/contactmanifold.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/heightfieldshape.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motionaccesscommon.h"
#include "runtime/overlappair.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/rigidbody.h"
#include "runtime/shape.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

using namespace motion;
using namespace motion::access;

namespace {

// A slot is usable when it lies within the part array and holds a shape, as removed or unused
// parts leave gaps. The sign test comes first because a negative index would turn into a huge
// unsigned one.
bool ValidSlot(const RigidBody* body, int32_t index) {
  return index >= 0 && static_cast<uint32_t>(index) < body->PartCount() && body->Part(uint32_t(index)).shape != nullptr;
}

}  // namespace

void MotionBodyGetAabb(const RigidBody* body, float out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = body->Proxy()->box[i];
}

void MotionBodyGetPosition(const RigidBody* body, float out[3]) {
  PhysVector4::StoreXyz(body->Transform().row[3], out);
}

void MotionBodyGetTransform(const RigidBody* body, float out[12]) {
  for (int r = 0; r < 4; ++r) PhysVector4::StoreXyz(body->Transform().row[r], out + 3 * r);
}

int32_t MotionBodyGetPartCount(const RigidBody* body) { return body->UsedPartCount(); }

// Counts only slots that hold a shape. With slots {sphere, empty, box}, n = 1 skips slot 1 and
// answers slot 2. The part is set to -1 beforehand, so an n out of range leaves a handle that
// names the body but no part.
void MotionBodyGetPartHandle(MotionPartHandle* out, RigidBody* body, int32_t n) {
  out->body = body;
  out->part = -1;
  if (n < 0 || n >= body->UsedPartCount()) return;
  int32_t seen = 0;
  for (uint32_t i = 0; i < body->PartCount(); ++i) {
    if (body->Part(i).shape == nullptr) continue;
    if (seen++ == n) {
      out->part = static_cast<int32_t>(i);
      return;
    }
  }
}

int32_t MotionBodyGetPartShapeType(const RigidBody* body, int32_t index) {
  if (!ValidSlot(body, index)) return 0;
  switch (body->Part(uint32_t(index)).shape->ClassId()) {
    case kShapeSphere: return 1;
    case kShapeBox: return 2;
    case kShapeCapsule: return 3;
    case kShapeConvex: return 4;
    case kShapeTriangleMesh: return 5;
    case kShapeHeightField: return 6;
    default: return 0;
  }
}

void MotionBodyGetPartWorldPosition(const RigidBody* body, int32_t index, float out[3]) {
  // Starting from the body's own transform makes an empty or invalid slot answer the body's
  // position.
  PhysTransform world = body->Transform();
  if (ValidSlot(body, index)) body->GetPartWorldTransform(index, world);
  PhysVector4::StoreXyz(world.row[3], out);
}

// Setters, reports and part accessors.

namespace {

// The mass properties after a part's mass changed.
void MassChanged(RigidBody* body) {
  // The cast is unchecked: callers must have made sure that the body is dynamic, as
  // MotionBodySetPartMass does.
  auto* dynamic = static_cast<DynamicRigidBody*>(body);
  dynamic->UpdateMass();
  dynamic->RefreshMassProperties();
  Refresh(body);
}

// The triangle a contact point lies on, on a mesh or height-field side.
int32_t TriangleOf(const Shape* shape, uint32_t key) {
  // A null shape, which ShapeOfPart gives for a missing part, counts as no triangle.
  if (shape == nullptr) return -1;
  if (shape->ClassId() == kShapeTriangleMesh) {
    // On a mesh the triangle sits in the key's upper 16 bits: key 0x00050002 means triangle 5.
    // That is the mesh's own numbering; m_sourceIndex turns it into the source's, and without an
    // entry there the mesh's own number is answered. A height field uses the whole key as the
    // triangle.
    const uint32_t t = key >> 16;
    const TriangleMesh* mesh = static_cast<const TriangleMeshShape*>(shape)->m_mesh;
    return mesh != nullptr && t < mesh->m_sourceIndex.count ? mesh->m_sourceIndex[t] : static_cast<int32_t>(t);
  }
  if (shape->ClassId() == kShapeHeightField) return static_cast<int32_t>(key);
  return -1;
}

// The world-space face normal of the mesh or height-field triangle a
// contact point lies on (by the point's key); zero for other shapes.
void FaceNormalOf(const Collidable* body, uint32_t part, uint32_t key, float out[3]) {
  // Zeroed up front so that every early return below leaves a zero normal.
  out[0] = out[1] = out[2] = 0.0f;
  if (!body->IsKind(kKindRigidBody)) return;
  const auto* rigid = static_cast<const RigidBody*>(body);
  if (part >= rigid->PartCount() || rigid->Part(part).shape == nullptr) return;
  const Shape* shape = rigid->Part(part).shape;
  PhysVector4 c[3];
  if (shape->ClassId() == kShapeTriangleMesh) {
    const auto* meshShape = static_cast<const TriangleMeshShape*>(shape);
    const TriangleMesh* mesh = meshShape->m_mesh;
    const uint32_t t = key >> 16;
    if (mesh == nullptr || t >= mesh->m_triangles.count) return;
    for (int i = 0; i < 3; ++i) {
      const uint16_t v = mesh->m_triangles[t].v[i];
      if (v >= mesh->m_vertices.count) return;
      const MeshPoint& p = mesh->m_vertices[v];
      // The scale goes onto the corners before the cross product, so the normal suits the scaled
      // triangle. Scaling a finished normal by the same factors would tilt it wherever they differ
      // between axes.
      c[i] = PhysVector4::Make(p.x * meshShape->m_scale[0], p.y * meshShape->m_scale[1], p.z * meshShape->m_scale[2], 0);
    }
  } else if (shape->ClassId() == kShapeHeightField) {
    const auto* field = static_cast<const HeightFieldShape*>(shape);
    if (key >= field->TriangleCount()) return;
    field->GetTriangle(key, c);
  } else {
    return;
  }
  // The direction follows the winding c[0], c[1], c[2]: corners (0,0,0), (1,0,0), (0,1,0) give +z.
  // The length is twice the triangle's area.
  PhysVector4 n = PhysVector4::Cross3(PhysVector4::Sub(c[1], c[0]), PhysVector4::Sub(c[2], c[0]));
  const float length = std::sqrt(PhysVector4::Dot3(n, n).X());
  // Written as a negated comparison so that a NaN length is turned away as well.
  if (!(length > 0.0f)) return;  // a zero-area triangle has no face normal
  n = PhysVector4::Mul(n, PhysVector4::Splat(1.0f / length));
  PhysTransform world;
  rigid->GetPartWorldTransform(static_cast<int32_t>(part), world);
  // A normal is a direction, so only the part's rotation applies and its position plays no role.
  PhysVector4::StoreXyz(world.RotateVector(PhysVector4::ClearW(n)), out);
}

void StoreSolverData(const PairStateSnapshot::Body* from, MotionContactSolverData& out) {
  if (from == nullptr) {  // no snapshot yet: at rest where the solver starts
    std::memset(&out, 0, sizeof out);
    StoreTransform(PhysTransform::Identity(), out.transform);
    return;
  }
  std::memcpy(out.linearVelocity, from->linearVelocity, sizeof out.linearVelocity);
  std::memcpy(out.angularVelocity, from->angularVelocity, sizeof out.angularVelocity);
  StoreTransform(from->transform, out.transform);
}

// Null stands for a body that is not rigid, a part index past the array, or an empty slot.
const Shape* ShapeOfPart(const Collidable* body, uint32_t part) {
  if (!body->IsKind(kKindRigidBody)) return nullptr;
  const auto* rigid = static_cast<const RigidBody*>(body);
  return part < rigid->PartCount() ? rigid->Part(part).shape : nullptr;
}

}  // namespace

// The name is not used. The handle is written and the body is in the world before the host hears
// of it, so the callback can already work with both. When creation fails the handle holds null and
// no event is sent.
void MotionRigidBodyCreate(RigidBody** out, const char*, PhysicsWorld* world) {
  RigidBody* body = RigidBody::Create();
  *out = body;
  if (body == nullptr) return;
  world->AddBody(body);
  NotifyBodyEvent(body, kHostEventCreated, body->m_hostUserData);
}

// The host is told while the body still exists and belongs to its world, but after its parts are
// gone. Clearing the handle at the end makes a second call with it do nothing.
void MotionBodyDestroy(Collidable** handle) {
  Collidable* body = *handle;
  if (body == nullptr) return;
  if (body->IsKind(kKindRigidBody)) static_cast<RigidBody*>(body)->RemoveAllParts();
  NotifyBodyEvent(body, kHostEventDestroyed, body->m_hostUserData);
  if (PhysicsWorld* world = body->World()) world->RemoveBody(body);
  delete body;
  *handle = nullptr;
}

Collidable* MotionBodySetUserData(Collidable* body, uintptr_t data) {
  body->m_hostUserData = data;
  return body;
}

void MotionBodySetPosition(RigidBody* body, const float position[3]) {
  body->SetPosition(position[0], position[1], position[2]);
  Refresh(body);
}

void MotionBodySetTransform(RigidBody* body, const float transform[12]) {
  body->SetTransform(LoadTransform(transform));
  Refresh(body);
}

uint64_t MotionBodyGetRayCastFlags(const Collidable* body) { return body->Proxy()->rayCastFlags; }

bool MotionBodyIsEnabled(const Collidable* body) { return body->IsEnabled(); }

// Both velocities are zeroed so that a disabled dynamic body does not keep its old speed for
// later. Enabling leaves them untouched.
void MotionBodySetEnabled(Collidable* body, bool enabled) {
  body->SetEnabled(enabled);
  if (!enabled && body->IsKind(kKindDynamicRigidBody)) {
    auto* dynamic = static_cast<DynamicRigidBody*>(body);
    dynamic->m_linearVelocity = PhysVector4::Zero();
    dynamic->m_angularVelocity = PhysVector4::Zero();
  }
}

bool MotionBodyIsStatic(const Collidable* body) { return !body->IsMovable(); }

bool MotionBodyIsAsleep(const Collidable* body) { return body->IsAsleep(); }

// The stored flag has the opposite sense: a set bit means that the body must not sleep.
bool MotionBodyGetSleepEnabled(const Collidable* body) { return (body->m_bodyFlags & kBodyNeverSleep) == 0; }

int MotionBodySetSleepEnabled(Collidable* body, bool enabled) {
  if (enabled) {
    body->m_bodyFlags &= static_cast<uint8_t>(~kBodyNeverSleep);
  } else {
    body->m_bodyFlags |= kBodyNeverSleep;
  }
  return Refresh(body);
}

bool MotionBodyGetIgnoreGravity(const Collidable* body) { return (body->m_bodyFlags & kBodyIgnoreGravity) != 0; }

bool MotionBodySetIgnoreGravity(Collidable* body, bool ignore) {
  // Read before the write below, which would otherwise hide the old value.
  const bool previous = MotionBodyGetIgnoreGravity(body);
  body->m_bodyFlags = static_cast<uint8_t>((body->m_bodyFlags & ~kBodyIgnoreGravity) | (ignore ? kBodyIgnoreGravity : 0));
  return previous;
}

void MotionBodySetContactsSuspended(Collidable* body, bool suspended) { body->SetContactsSuspended(suspended); }

bool MotionBodyGetOption6(const Collidable* body) { return (body->m_bodyFlags & kBodyHostOption) != 0; }

void MotionBodySetOption6(Collidable* body, bool on) {
  body->m_bodyFlags = static_cast<uint8_t>((body->m_bodyFlags & ~kBodyHostOption) | (on ? kBodyHostOption : 0));
}

// Passes over all contact points once, filling while there is room and counting to the end. With 6
// points and a capacity of 4 it fills 4 reports and returns 6, so a caller can ask with capacity 0
// first and then size its array.
int32_t MotionBodyGetContactReports(Collidable* body, MotionContactReport* out, int32_t capacity) {
  int32_t total = 0;
  ForEachInRing(body, body->GetRingHead(kRingContactPairs), [&](BodyLink* link) {
    const auto* pair = static_cast<const ContactPair*>(link);
    // The pair stores its two bodies in a fixed order, which need not match the caller's view.
    // This flag drives every swap below, from parts and points to the normal's sign and the solver
    // data.
    const bool asA = pair->BodyA() == body;
    Collidable* other = pair->OtherBody(body);
    for (uint32_t m = 0; m < pair->ManifoldCount(); ++m) {
      const ContactManifoldEntry& entry = pair->ManifoldEntry(m);
      const ContactManifold* manifold = entry.manifold;
      if (manifold == nullptr) continue;
      for (uint32_t p = 0; p < manifold->pointCount; ++p, ++total) {
        // Skips only the writing; the loop's increment still counts the point.
        if (total >= capacity) continue;
        const ManifoldPoint& point = manifold->points[p];
        MotionContactReport& r = out[total];
        std::memset(&r, 0, sizeof r);
        const uint32_t partSelf = asA ? point.shapeA : point.shapeB;
        const uint32_t partOther = asA ? point.shapeB : point.shapeA;
        // The stored normal runs from the pair's A to its B. Seen from B, (0, 1, 0) is reported as
        // (0, -1, 0), so that it still points away from the queried body.
        const float sign = asA ? 1.0f : -1.0f;
        r.bodyA = r.bodyAAgain = body;
        r.bodyB = r.bodyBAgain = other;
        r.partA = static_cast<int32_t>(partSelf);
        r.partB = static_cast<int32_t>(partOther);
        // Both sides are given the same key, and each shape's kind decides how it is read; a
        // sphere resting on a mesh gets -1 while the mesh gets its triangle.
        r.triangleA = TriangleOf(ShapeOfPart(body, partSelf), point.manifoldKey);
        r.triangleB = TriangleOf(ShapeOfPart(other, partOther), point.manifoldKey);
        FaceNormalOf(body, partSelf, point.manifoldKey, r.triangleNormalA);
        FaceNormalOf(other, partOther, point.manifoldKey, r.triangleNormalB);
        const float* self = asA ? point.pointA : point.pointB;
        const float* them = asA ? point.pointB : point.pointA;
        for (int i = 0; i < 3; ++i) {
          r.pointA[i] = self[i];
          r.pointB[i] = them[i];
          r.normal[i] = sign * point.normal[i];
        }
        // Contact points are kept in their own body's frame, so each goes through that body's
        // current transform.
        PhysVector4::StoreXyz(body->Transform().TransformPoint(Load(self)), r.worldPointA);
        PhysVector4::StoreXyz(other->Transform().TransformPoint(Load(them)), r.worldPointB);
        r.separation = point.separation;
        // Only the queried body's flag counts, so the same pair may report solver data from one
        // side and not from the other.
        if ((body->m_bodyFlags & kBodyKeepSolverData) != 0) {
          const PairStateSnapshot* snapshot = pair->m_solverData;
          r.hasSolverData = true;
          StoreSolverData(snapshot == nullptr ? nullptr : asA ? &snapshot->a : &snapshot->b, r.solverA);
          StoreSolverData(snapshot == nullptr ? nullptr : asA ? &snapshot->b : &snapshot->a, r.solverB);
        }
      }
    }
  });
  return total;
}

int32_t MotionBodyGetPairs(Collidable* body, MotionPairReport* out, int32_t capacity) {
  int32_t total = 0;
  ForEachInRing(body, body->GetRingHead(kRingOverlapPairs), [&](BodyLink* link) {
    const auto* pair = static_cast<const OverlapPair*>(link);
    if (total < capacity) {
      // Room for a single record is enough as each pair is asked separately, with the index
      // starting at 0 again.
      OverlapPair::ReportRecord record;
      uint32_t index = 0;
      pair->Report(body, &record, 1, &index);
      // Filled by position: the sub-pair count lands in the field called status.
      out[total] = {record.body, record.other, record.state, record.subPairCount};
    }
    ++total;
  });
  return total;
}

// The handle is cleared even if it named no used part, in which case the body stays as it was.
void MotionBodyRemovePart(MotionPartHandle* handle) {
  if (handle->body != nullptr && ValidSlot(handle->body, handle->part)) handle->body->RemovePart(handle->part);
  handle->body = nullptr;
  handle->part = -1;
}

// Meshes and height fields enclose no volume.
float MotionBodyGetPartVolume(const RigidBody* body, int32_t index) {
  // AsConvex answers null for a shape without volume, which then counts as 0.
  const ConvexShapeBase* convex = AsConvex(PartOf(body, index).shape);
  return convex != nullptr ? convex->GetVolume() : 0.0f;
}

void MotionBodyGetPartMaterial(PhysicsMaterial** out, const RigidBody* body, int32_t index) {
  *out = PartOf(body, index).shape->m_material;
}

// The slot must hold a shape. Anyone else using the same shape object sees the change too, since
// it is made on the shape and not on the part.
void MotionBodySetPartMaterial(RigidBody* body, int32_t index, PhysicsMaterial* material) {
  Shape* shape = PartOf(body, index).shape;
  shape->SetMaterial(material);
  if (shape->ClassId() == kShapeTriangleMesh) {
    static_cast<TriangleMeshShape*>(shape)->m_triangleMaterials.SetCapacity(0);
  } else if (shape->ClassId() == kShapeHeightField) {
    static_cast<HeightFieldShape*>(shape)->cellMaterials.SetCapacity(0);
  }
}

float MotionBodyGetPartShapeParameter(const RigidBody* body, int32_t index) {
  const Shape* shape = PartOf(body, index).shape;
  switch (shape->ClassId()) {
    case kShapeSphere: return static_cast<const SphereShape*>(shape)->m_radius;
    case kShapeBox: return static_cast<const BoxShape*>(shape)->m_halfExtents[0];
    case kShapeCapsule: return static_cast<const CapsuleShape*>(shape)->m_halfHeight;
    default: return 0.0f;
  }
}

// For a box only the x half extent changes; y and z stay. The new size must be stored before the
// steps at the end, which bring mass properties and bounds up to date and then tell the listeners.
// Other shape kinds return early, so nothing is recomputed or announced for them.
void MotionBodySetPartShapeParameter(RigidBody* body, int32_t index, float value) {
  Shape* shape = PartOf(body, index).shape;
  switch (shape->ClassId()) {
    case kShapeSphere: static_cast<SphereShape*>(shape)->m_radius = value; break;
    case kShapeBox: static_cast<BoxShape*>(shape)->m_halfExtents[0] = value; break;
    case kShapeCapsule: static_cast<CapsuleShape*>(shape)->m_halfHeight = value; break;
    default: return;
  }
  if (body->IsKind(kKindDynamicRigidBody)) static_cast<DynamicRigidBody*>(body)->RefreshMassProperties();
  body->UpdateBoundingBox();
  body->NotifyListeners(kBodyEventGeometryChanged);
}

float MotionBodyGetPartMass(const RigidBody* body, int32_t index) { return PartOf(body, index).mass; }

void MotionBodySetPartMass(RigidBody* body, int32_t index, float mass) {
  if (!body->IsKind(kKindDynamicRigidBody)) return;  // a static body carries no mass
  PartOf(body, index).mass = mass;
  MassChanged(body);
}

// A box of volume 8 at density 2 gets mass 16. A mesh or height field has volume 0 and so ends up
// with mass 0 whatever the density.
void MotionBodySetPartDensity(RigidBody* body, int32_t index, float density) {
  MotionBodySetPartMass(body, index, MotionBodyGetPartVolume(body, index) * density);
}

// Reads the transform stored with the part, relative to the body; MotionBodyGetPartWorldPosition
// gives the world position.
void MotionBodyGetPartPosition(const RigidBody* body, int32_t index, float out[3]) {
  PhysVector4::StoreXyz(PartOf(body, index).transform->row[3], out);
}

void MotionBodyGetPartTransform(const RigidBody* body, int32_t index, float out[12]) {
  StoreTransform(*PartOf(body, index).transform, out);
}

// The refresh flag is only handed to the body; the collision world is asked to look again either
// way.
void MotionBodySetPartPosition(RigidBody* body, int32_t index, const float position[3], bool refresh) {
  body->SetPartPosition(index, position[0], position[1], position[2], refresh);
  Refresh(body);
}

// Takes the packed layout that MotionBodyGetPartTransform writes, so a transform read there can be
// passed back here.
void MotionBodySetPartTransform(RigidBody* body, int32_t index, const float transform[12], bool refresh) {
  body->SetPartTransform(index, LoadTransform(transform), refresh);
  Refresh(body);
}
