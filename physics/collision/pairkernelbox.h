#pragma once
// The polyhedral pairs: box against box (an exact separating-axis overlap
// test and a clipping contact generator of its own, with feature ids that
// name the incident corner and both faces), and box or hull against hull
// through the hull routines, a box becoming a stack-built polyhedron. When
// clipping keeps nothing, or nothing as deep as the pair's penetration, of
// shapes that overlap, one contact along the least-penetration axis takes
// the clipped points' place.
#include "collision/functor.h"

namespace motion {

// Feature id of a box-box face contact at an incident corner (1 to 8).
inline uint32_t BoxCornerFeature(uint32_t corner, uint32_t incidentFace, uint32_t referenceFace) {
  return 0x80000000u | (corner & 0xFu) << 24 | (incidentFace & 0xFFFu) << 12 | (referenceFace & 0xFFFu);
}
// Feature id of the box-box edge contact.
constexpr uint32_t kBoxEdgeFeature = 255;
// How far above the reference face a clipped corner still makes a contact
// point (its separation then lets the solver close the gap, no more). A
// resting box rocks by more than a tenth of a millimetre: corners dropped
// at that height came back next step without their impulse, and the box
// sagged and kicked each time (tall stacks rocked in a cycle).
constexpr float kBoxTouchingGap = 1e-3f;

// Contacts of two boxes (shapes A and B of the record): face contacts by
// clipping, or one edge contact when edge axes are asked for and an edge
// pair is clearly shallower. Writes at most capacity face contacts; the
// edge contact needs room for one.
uint32_t BoxBoxContacts(const SubPairContext& context, ContactPoint* out, uint32_t capacity);

class BoxBoxFunctor final : public CollisionFunctor {
 public:
  // Exact 15-axis test; touching counts as overlapping.
  bool Overlap(const SubPairContext& context) const override;
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override {
    return BoxBoxContacts(context, out, capacity);
  }
};

class BoxHullFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override { return ConvexOverlapMpr(context); }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

class HullHullFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override { return ConvexOverlapMpr(context); }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override;
};

}  // namespace motion
