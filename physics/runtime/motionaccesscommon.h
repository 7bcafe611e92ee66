#pragma once
// Small pieces the flat host entry points share: vectors and transforms in
// the host's packed float form, a part by its index, and the collision-world
// refresh that the setters ask for.
#include <cstdint>

#include "runtime/collisionworldinterface.h"
#include "runtime/physvector.h"
#include "runtime/rigidbody.h"
#include "runtime/vectorops.h"

namespace motion::access {


// Rotation rows 0, 1, 2, then the position, three floats each.
inline PhysTransform LoadTransform(const float t[12]) {
  PhysTransform out;
  for (int r = 0; r < 4; ++r) out.row[r] = Load(t + 3 * r);
  return out;
}

inline void StoreTransform(const PhysTransform& t, float out[12]) {
  for (int r = 0; r < 4; ++r) PhysVector4::StoreXyz(t.row[r], out + 3 * r);
}

// Asks the body's collision world to re-examine it; 0 without one.
inline int Refresh(Collidable* body) {
  CollisionWorldInterface* world = CollisionWorldOf(body);
  if (world == nullptr) return 0;
  world->WakeBody(body);
  return 1;
}

inline BodyPart& PartOf(RigidBody* body, int32_t index) { return body->Part(static_cast<uint32_t>(index)); }
inline const BodyPart& PartOf(const RigidBody* body, int32_t index) {
  return body->Part(static_cast<uint32_t>(index));
}

}  // namespace motion::access
