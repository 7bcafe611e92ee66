#pragma once
// Collision of cloth particles with primitive colliders: the collider
// record the caller fills and the discrete kernels that push particles out
// of a box, a sphere or a capsule at its current transform, without and
// with friction.
#include <cstddef>
#include <cstdint>

#include "cloth/clothrecords.h"
#include "runtime/physvector.h"

namespace motion {

class ClothObject;
class CollisionMesh;

enum ClothColliderType : uint32_t {
  kClothColliderBox = 1,
  kClothColliderSphere = 2,
  kClothColliderCapsule = 3,
  kClothColliderMesh = 4,
  kClothColliderCloth = 5,
};

// Flags of ClothSolver::Collide.
enum ClothCollideFlag : uint32_t {
  kCollidePrimitives = 1,
  kCollideCloths = 2,
  kCollideMeshes = 4,
  kCollideAdditionalVertices = 8,
  kCollideSwept = 16,
};

struct alignas(16) ClothCollider {
  uint8_t unused0[16];
  uint32_t type;
  uint8_t unused1[12];
  PhysVector4 current[4];   // rotation rows, then the translation
  PhysVector4 previous[4];  // the same at the start of the step
  union {
    float size[4];  // box half sizes; sphere radius; capsule radius, half height
    CollisionMesh* mesh;
    ClothObject* cloth;
  };
};
static_assert(offsetof(ClothCollider, type) == 16 && offsetof(ClothCollider, current) == 32 &&
              offsetof(ClothCollider, previous) == 96 && offsetof(ClothCollider, size) == 160 &&
              sizeof(ClothCollider) == 176);

// The discrete kernels: each listed particle (fixed ones excepted) inside
// the shape at `frame` (rows and translation) is moved onto its surface.
// With a thickness array each particle's thickness enlarges the size.
void CollideBox(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                const float half[3], const QuantizedArray* thickness);
void CollideSphere(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                   float radius, const QuantizedArray* thickness);
void CollideCapsule(PhysVector4* positions, const uint16_t* list, uint32_t count, const PhysVector4* frame,
                    float halfHeight, float radius, const QuantizedArray* thickness);

// The kernels with Coulomb friction against the collider's motion from
// `previousFrame` to `currentFrame`: a particle in contact goes from the
// surface point back towards its previous position carried with the
// collider, by at most mu times its depth. `size` is the box's half sizes,
// the sphere's radius, or the capsule's radius then half height; mu comes
// from the friction array when given, else the coefficient.
void CollideWithFriction(ClothColliderType type, const PhysVector4* previousPositions, PhysVector4* positions,
                         const uint16_t* list, uint32_t count, const float size[3], const PhysVector4* previousFrame,
                         const PhysVector4* currentFrame, const QuantizedArray* thickness,
                         const QuantizedArray* friction, float coefficient);

// The swept kernels: each particle's path over the step is followed in the
// collider's moving frame in sub-steps (0.8 of the smallest half size of a
// box, half the radius of a sphere or capsule); every sub-step is pushed
// out of the shape and slowed by Coulomb friction, and the particle ends
// where its path ends, in the current frame. Sizes as above.
void CollideSwept(ClothColliderType type, const PhysVector4* previousPositions, PhysVector4* positions,
                  const uint16_t* list, uint32_t count, const float size[3], const PhysVector4* previousFrame,
                  const PhysVector4* currentFrame, const QuantizedArray* thickness, const QuantizedArray* friction,
                  float coefficient);

}  // namespace motion
