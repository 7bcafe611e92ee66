#pragma once
// Casts of the query primitives (box, sphere, capsule) against one convex
// shape, by conservative advancement over the distance kernels: the query
// moves along its cast while the target stands still, and each step
// advances by the distance still to close divided by the closing speed.
#include <cstdint>

#include "collision/gjkdistance.h"
#include "runtime/collisionfilter.h"
#include "runtime/shape.h"

namespace motion {

// Where a sweep met its target: the fraction of the motion, the points on
// both inflated surfaces and the normal from the target towards the query.
struct alignas(16) SweepHit {
  float fraction;
  PhysVector4 targetPoint;
  PhysVector4 queryPoint;
  PhysVector4 normal;
};

inline constexpr int32_t kSweepIterationLimit = 32;

// The cast in the target's frame: unit direction, length and the request
// flags (QueryOptions::kStartInside asks for the backward pass,
// kAllTriangleHits every triangle hit of a mesh or height field instead of
// the closest, kPairFilter the collision-filter test of triangle
// materials). The material masks and the filter select the triangles of
// meshes and height fields that carry per-triangle materials; hitLimit
// lets an all-hits pass stop once that many hits are nearer than every
// triangle left (0: no limit).
struct SweepCast {
  PhysVector4 direction;
  float length;
  uint32_t flags;
  uint32_t materialAny = ~0u;
  uint32_t materialAll = 0;
  CollisionFilter filter = CollisionFilter::AllSet();
  uint32_t hitLimit = 0;
};

// Appends a sweep hit to a hit list: the target point, the normal, the
// fraction times the cast length, the target's material, no feature.
void AddSweepHit(RayHitList& list, const SweepHit& hit, float length, PhysicsMaterial* material);

// The conservative-advancement sweep of two proxies; A moves by motionA,
// B by motionB. False for an initial overlap or touch (fraction 0), for
// proxies that do not approach and for a contact beyond the motion.
template <typename A, typename B>
bool SweepConvexPair(SweepHit* hit, const A& a, float marginA, const PhysVector4& motionA, const B& b, float marginB,
                     const PhysVector4& motionB, bool details, int32_t iterationLimit);

// The dispatchers of the three primitives against one shape in its own
// frame, by the shape's kind. With a list the list is emptied first and
// receives every hit; without one the answer is only whether something is
// hit. Meshes and height fields go through the triangle sweeps; other kinds
// answer false.
bool SweepBoxAgainstShape(const Shape& shape, const GjkBoxProxy& box, const SweepCast& cast, RayHitList* list);
bool SweepSphereAgainstShape(const Shape& shape, const PhysVector4& centre, float radius, const SweepCast& cast,
                             RayHitList* list);
bool SweepCapsuleAgainstShape(const Shape& shape, const GjkSegmentProxy& segment, float radius, const SweepCast& cast,
                              RayHitList* list);

}  // namespace motion
