#pragma once
// Collision functors: one stateless object per pair of shape kinds, looked
// up in an 8 by 8 table by the kind indices of the two shapes. The narrow
// phase and the queries test every pair of shapes through them. Cells whose
// first kind is the "later" one of a kernel hold a swapped functor that
// exchanges the shapes, runs the forward kernel and flips its contacts.
#include <cstdint>

#include "runtime/contactmanifold.h"
#include "runtime/physicsallocator.h"
#include "runtime/physvector.h"

namespace motion {

class Shape;

// One shape of each object of a pair, in world space. Built on the caller's
// stack; the fourth lane of each transform row is ignored.
struct alignas(16) SubPairContext {
  PhysTransform transformA;
  PhysTransform transformB;
  const Shape* shapeA;
  const Shape* shapeB;
  uint8_t reduceContacts;  // contact generation may thin out its points
  uint8_t testEdgeAxes;    // polyhedron axis tests include edge pairs
};

class CollisionFunctor : public PhysicsHeapObject {
 public:
  virtual ~CollisionFunctor() = default;
  virtual bool Overlap(const SubPairContext& context) const = 0;
  // The masks only matter to kernels that visit triangles.
  virtual bool OverlapFiltered(const SubPairContext& context, uint32_t anyMask, uint32_t allMask) const;
  // Writes n points to out[0..n) and returns n; normals point from A to B.
  virtual uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const = 0;
  virtual uint32_t CollideFiltered(const SubPairContext& context, ContactPoint* out, uint32_t capacity,
                                   uint32_t anyMask, uint32_t allMask) const;
};

// The same contacts seen from (B, A): points exchanged, normal negated by
// its sign bits (0 becomes -0); separation and the two words stay.
void FlipContactPoints(ContactPoint* points, uint32_t count);

// The record with the two shapes (and their transforms) exchanged; the
// option bytes describe the pair as a whole and are handed over unchanged.
SubPairContext SwapSubPairContext(const SubPairContext& context);

// Runs the forward kernel F (a final class) on the exchanged record.
template <class F>
class SwappedCollisionFunctor final : public CollisionFunctor {
 public:
  bool Overlap(const SubPairContext& context) const override {
    return F().Overlap(SwapSubPairContext(context));
  }
  bool OverlapFiltered(const SubPairContext& context, uint32_t anyMask, uint32_t allMask) const override {
    return F().OverlapFiltered(SwapSubPairContext(context), anyMask, allMask);
  }
  uint32_t Collide(const SubPairContext& context, ContactPoint* out, uint32_t capacity) const override {
    const uint32_t n = F().Collide(SwapSubPairContext(context), out, capacity);
    FlipContactPoints(out, n);
    return n;
  }
  uint32_t CollideFiltered(const SubPairContext& context, ContactPoint* out, uint32_t capacity, uint32_t anyMask,
                           uint32_t allMask) const override {
    const uint32_t n = F().CollideFiltered(SwapSubPairContext(context), out, capacity, anyMask, allMask);
    FlipContactPoints(out, n);
    return n;
  }
};

// Portal refinement on the Minkowski difference: true when the two convex
// shapes intersect (exact touching counts as apart). The shared Overlap of
// the polyhedron and capsule pairs.
bool ConvexOverlapMpr(const SubPairContext& context);
// The same with a bound on the steps of each of its two loops; a loop that
// reaches it answers "intersecting", the conservative answer for a test
// that only decides whether contacts are worth generating.
constexpr int kConvexOverlapMaxSteps = 64;
bool ConvexOverlapMpr(const SubPairContext& context, int maxSteps);

class CollisionFunctorTable : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kKindCount = 8;

  CollisionFunctorTable();
  // Destroys every functor the table holds.
  virtual ~CollisionFunctorTable();
  CollisionFunctorTable(const CollisionFunctorTable&) = delete;
  CollisionFunctorTable& operator=(const CollisionFunctorTable&) = delete;

  // Empties every cell, then creates one functor per kernel cell; a refused
  // allocation leaves its cell empty.
  void Build();
  // Cell (a's kind index, b's kind index); null for an empty cell and for a
  // kind index outside the table.
  virtual CollisionFunctor* GetFunctor(const Shape& a, const Shape& b) const;
  // Destroys the cell's old functor, then takes ownership of the new one
  // (null empties the cell). Set-up time only: not safe against readers.
  virtual void SetFunctor(uint32_t row, uint32_t column, CollisionFunctor* functor);

  CollisionFunctor* m_cells[kKindCount * kKindCount];
};

}  // namespace motion
