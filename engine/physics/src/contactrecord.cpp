/*
 * Copies an engine contact report into a record with two sides, then answers material and surface
 * questions from it. Fill runs first, because the getters read the shapes and the normal it
 * stores. Each side is resolved separately, so one may stay empty while the other is complete.
 */
#include "enginephysics/contactrecord.h"

#include <cstring>

#include "enginephysics/component.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsshape.h"
#include "runtime/collidable.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/rigidbody.h"

namespace physics {

namespace {

void FillSide(ContactSide& side, motion::Collidable* engineBody, int32_t part, int32_t triangle,
              const float local[3], const float world[3], const float triangleNormal[3]) {
  // Resetting before the body lookup means an unresolved body leaves an empty side, not data from
  // an earlier contact.
  side = ContactSide{};
  PhysicsBody* body = PhysicsBody::FromEngine(engineBody);
  if (!body) return;
  side.body = body;
  side.object = body->GetObject();
  // Without a rigid body or with a negative part the shape keeps its default, and a null shape
  // reads as material code 0.
  if (motion::RigidBody* rigid = body->GetEngineRigidBody(); rigid && part >= 0)
    side.shape = reinterpret_cast<PhysicsShape*>(MotionBodyGetPartUserData(rigid, part));
  side.key = triangle;
  std::memcpy(side.localPoint, local, sizeof side.localPoint);
  std::memcpy(side.worldPoint, world, sizeof side.worldPoint);
  std::memcpy(side.triangleNormal, triangleNormal, sizeof side.triangleNormal);
}

int32_t MaterialCode(const PhysicsShape* shape) { return shape ? shape->GetMaterialCode() : 0; }

}  // namespace

void ContactRecord::Fill(const MotionContactReport& report) {
  FillSide(a, report.bodyA, report.partA, report.triangleA, report.pointA, report.worldPointA,
           report.triangleNormalA);
  FillSide(b, report.bodyB, report.partB, report.triangleB, report.pointB, report.worldPointB,
           report.triangleNormalB);
  std::memcpy(normal, report.normal, sizeof normal);
  distance = report.separation;
}

int32_t ContactRecord::GetGameMaterialA() const { return MaterialCode(a.shape); }

int32_t ContactRecord::GetGameMaterialB() const { return MaterialCode(b.shape); }

uint32_t ContactRecord::GetSurfaceAlongNormal(float length, uint32_t maskLow, uint32_t maskHigh) const {
  Interface* physics = g_pInterface.Get();
  if (!physics) return 0;
  // The query looks against the contact normal: a normal of (0, 0, 1) searches along (0, 0, -1).
  const float down[3] = {-normal[0], -normal[1], -normal[2]};
  return physics->GetSurfaceUnderContact(GetPosition(), down, length, maskLow, maskHigh);
}

}  // namespace physics
