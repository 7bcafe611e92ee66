#pragma once
// What the particle forces ask of the world's particle force fields and
// colliders. The world effects sit above the particle code, so they are
// reached through this one component interface, bound under
// "zev::ParticleFieldQuery". While nothing is bound, the world-field force
// slot does nothing.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

namespace zev {

// A collider a particle can hit, in world space.
struct ParticleCollider {
  enum Kind : uint32_t { kSphere = 0, kCapsule = 1, kTriangles = 2, kPhysicsShape = 3, kBox = 4 };
  uint32_t kind;
  mth::Vector3 center;    // sphere and capsule
  mth::Vector3 axis;      // capsule: unit axis
  float halfLength;       // capsule
  float radius;           // sphere and capsule
  mth::Vector3 corners[4];  // two triangles split along corners 0-2; box: centres of three faces
  const void* shape;      // physics shape, swept through SweepShape
};

class ParticleFieldQuery : public com::Component {
 public:
  // The sum of the matching force fields' vectors at the position. The
  // selector picks the list (0 or 1), the masks filter the records.
  virtual mth::Vector3 FieldForce(uint32_t list, uint32_t include, uint32_t exclude, const mth::Vector3& position) = 0;
  // The matching colliders: a pointer to count records that stay valid
  // until the next call on the same thread.
  virtual uint32_t GetColliders(uint32_t list, uint32_t include, uint32_t exclude,
                                const ParticleCollider** colliders) = 0;
  // Sweeps a physics shape or box collider from start along a unit direction for
  // length (mode 1 from outside, 2 from inside); the hit point and normal
  // on a hit.
  virtual bool SweepShape(const ParticleCollider& collider, const mth::Vector3& start, const mth::Vector3& direction,
                          float length, uint32_t mode, mth::Vector3* hit, mth::Vector3* normal) = 0;
};

extern com::InterfacePointer<ParticleFieldQuery> g_pParticleFieldQuery;

}  // namespace zev
