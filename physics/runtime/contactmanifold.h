#pragma once
// Contact records the collision stages hand each other: the point a
// collision functor writes, the persistent manifold of a pair of shapes
// (from pool 6) with its saved form, and the per-pair snapshot of both
// bodies' motion that the solver keeps (pool 7).
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

class ContactPair;
class MotionDataReader;
struct SubShapePair;

// Twelve 32-bit words.
struct ContactPoint {
  float normal[3];  // unit, from shape A towards shape B
  float separation;  // negative when the shapes penetrate
  float pointA[3];
  uint32_t featureId;  // feature pair that produced the point (0: none)
  float pointB[3];
  uint32_t manifoldKey;  // points with equal keys share a manifold
};
static_assert(sizeof(ContactPoint) == 48);

struct alignas(16) ManifoldPoint {
  float normal[3];
  float separation;
  float pointA[3];  // in A's body frame
  uint32_t featureId;
  float pointB[3];  // in B's body frame
  uint32_t manifoldKey;
  float normalImpulse;  // accumulated, for warm starting
  uint32_t rowIndex;    // the point's solver row
  uint16_t shapeA;
  uint16_t shapeB;
};
static_assert(sizeof(ManifoldPoint) == 64, "15 words, 16-byte aligned");

enum ManifoldFlag : uint8_t { kManifoldResponds = 1 };

struct alignas(16) ContactManifold {
  static constexpr uint32_t kMaxPoints = 4;
  static constexpr uint16_t kChunkPointCount = 0x2E02;
  static constexpr uint16_t kChunkPoint = 0x2E03;
  static constexpr uint32_t kSavedPointSize = 60;

  // The owning pair while in use; the pool's free-list link while free.
  ContactPair* owner;
  ManifoldPoint points[kMaxPoints];
  uint32_t pointCount;
  uint8_t flags;
  // Friction impulses on body A kept for the next step's warm start, in
  // world space so that they survive the tangents changing: per point the
  // sum of its two friction rows, per manifold the patch's tangent impulse
  // (or its points' sum).
  float pointFriction[kMaxPoints][3];
  float patchFriction[3];
  // Where a patch that sticks holds: one point fixed on each body (in its
  // frame), together when the patch took hold; its friction pulls them
  // back together, so a resting contact cannot creep a little every step.
  // Dropped when the patch slides or the contact ends.
  float anchorA[3];
  float anchorB[3];
  uint32_t anchored;

  // A manifold from pool 6: no owner, no point, responding. Null when the
  // pool has no room.
  static ContactManifold* Take();
  // Back to pool 6.
  static void Give(ContactManifold* manifold);

  void Clear() { pointCount = 0; }
  // Takes the points (at most four; more are cut to four) with both points
  // in their bodies' frames; each inherits the accumulated impulse and the
  // friction of the nearest old slot of its feature id, or else of an old
  // slot within 0.02 of it on body A, each old slot once; the patch's
  // friction and anchor stay while any point inherits
  // (simulation/manifoldupdate.cpp).
  void Assign(const SubShapePair& pair, const ContactPoint* contacts, uint32_t count);
  // Point count (chunk 0x2E02), then one chunk 0x2E03 per point. A count
  // above four is malformed: the error flag is set and at most four points
  // are kept.
  void Load(MotionDataReader& reader);
};

// Both bodies' velocities and transforms as the solver last saw them.
struct alignas(16) PairStateSnapshot {
  struct Body {
    float linearVelocity[3];
    float angularVelocity[3];
    PhysTransform transform;
  };
  Body a;
  Body b;

  static PairStateSnapshot* Take();
  static void Give(PairStateSnapshot* snapshot);
};

}  // namespace motion
