/*
 * Fills and serves the table that maps two shape kinds to the functor testing them. Build places a
 * forward kernel for each supported pair and a swapped twin in the mirrored cell; GetFunctor then
 * turns two shapes into a cell. The twins rely on SwapSubPairContext to exchange the input and
 * FlipContactPoints to turn the results back into the caller's order. The table owns its functors,
 * so each path that replaces or drops a cell deletes the old object first.
 */
#include "collision/functor.h"

#include "collision/pairkernelbox.h"
#include "collision/pairkernelconcave.h"
#include "collision/pairkernelcapsule.h"
#include "collision/pairkernelsphere.h"
#include "runtime/shape.h"

namespace motion {

// Default for kernels that ignore the masks: the filtered test gives the same answer as the plain
// one.
bool CollisionFunctor::OverlapFiltered(const SubPairContext& context, uint32_t, uint32_t) const {
  return Overlap(context);
}

uint32_t CollisionFunctor::CollideFiltered(const SubPairContext& context, ContactPoint* out, uint32_t capacity,
                                           uint32_t, uint32_t) const {
  return Collide(context, out, capacity);
}

// Works in place on the first count points, and a count of zero touches nothing. Flipping twice
// restores the input.
void FlipContactPoints(ContactPoint* points, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    ContactPoint& p = points[i];
    for (int k = 0; k < 3; ++k) {
      const float a = p.pointA[k];
      p.pointA[k] = p.pointB[k];
      p.pointB[k] = a;
      p.normal[k] = -p.normal[k];
    }
  }
}

SubPairContext SwapSubPairContext(const SubPairContext& context) {
  SubPairContext swapped;
  for (int i = 0; i < 4; ++i) {
    swapped.transformA.row[i] = PhysVector4::ClearW(context.transformB.row[i]);
    swapped.transformB.row[i] = PhysVector4::ClearW(context.transformA.row[i]);
  }
  swapped.shapeA = context.shapeB;
  swapped.shapeB = context.shapeA;
  swapped.reduceContacts = context.reduceContacts;
  swapped.testEdgeAxes = context.testEdgeAxes;
  return swapped;
}

CollisionFunctorTable::CollisionFunctorTable() {
  // The cells must be null before Build, SetFunctor or the destructor run, because all three
  // delete whatever a cell holds.
  for (CollisionFunctor*& cell : m_cells) cell = nullptr;
}

CollisionFunctorTable::~CollisionFunctorTable() {
  for (CollisionFunctor*& cell : m_cells) {
    delete cell;
    cell = nullptr;
  }
}

namespace {

template <class F>
void PlaceFunctor(CollisionFunctorTable& table, uint32_t row, uint32_t column) {
  // Forward kernel in (row, column), its swapped twin in (column, row).
  table.m_cells[row * CollisionFunctorTable::kKindCount + column] = new F();
  // A diagonal pair has no mirrored cell; placing a twin there would overwrite and leak the
  // forward kernel. Off the diagonal, row 2 and column 5 fill cells 2 * 8 + 5 = 21 and 5 * 8 + 2 =
  // 42.
  if (row != column) {
    table.m_cells[column * CollisionFunctorTable::kKindCount + row] = new SwappedCollisionFunctor<F>();
  }
}

}  // namespace

void CollisionFunctorTable::Build() {
  // Clearing first makes a repeated Build leak nothing, but it also discards functors installed
  // through SetFunctor.
  for (CollisionFunctor*& cell : m_cells) {
    delete cell;
    cell = nullptr;
  }
  PlaceFunctor<SphereSphereFunctor>(*this, kShapeSphere, kShapeSphere);
  PlaceFunctor<SphereBoxFunctor>(*this, kShapeSphere, kShapeBox);
  PlaceFunctor<SphereCapsuleFunctor>(*this, kShapeSphere, kShapeCapsule);
  PlaceFunctor<SphereHullFunctor>(*this, kShapeSphere, kShapeConvex);
  PlaceFunctor<BoxBoxFunctor>(*this, kShapeBox, kShapeBox);
  PlaceFunctor<BoxCapsuleFunctor>(*this, kShapeBox, kShapeCapsule);
  PlaceFunctor<BoxHullFunctor>(*this, kShapeBox, kShapeConvex);
  PlaceFunctor<CapsuleCapsuleFunctor>(*this, kShapeCapsule, kShapeCapsule);
  PlaceFunctor<CapsuleHullFunctor>(*this, kShapeCapsule, kShapeConvex);
  PlaceFunctor<HullHullFunctor>(*this, kShapeConvex, kShapeConvex);
  // Mesh and height field are paired only with the four convex kinds, so cells joining two of
  // these surfaces stay null and callers must expect that.
  PlaceFunctor<MeshSphereFunctor>(*this, kShapeTriangleMesh, kShapeSphere);
  PlaceFunctor<MeshBoxFunctor>(*this, kShapeTriangleMesh, kShapeBox);
  PlaceFunctor<MeshCapsuleFunctor>(*this, kShapeTriangleMesh, kShapeCapsule);
  PlaceFunctor<MeshHullFunctor>(*this, kShapeTriangleMesh, kShapeConvex);
  PlaceFunctor<HeightFieldSphereFunctor>(*this, kShapeHeightField, kShapeSphere);
  PlaceFunctor<HeightFieldBoxFunctor>(*this, kShapeHeightField, kShapeBox);
  PlaceFunctor<HeightFieldCapsuleFunctor>(*this, kShapeHeightField, kShapeCapsule);
  PlaceFunctor<HeightFieldHullFunctor>(*this, kShapeHeightField, kShapeConvex);
}

CollisionFunctor* CollisionFunctorTable::GetFunctor(const Shape& a, const Shape& b) const {
  // Only the low fifteen bits of the kind form the index.
  const uint32_t row = a.m_kind & 0x7FFFu;
  const uint32_t column = b.m_kind & 0x7FFFu;
  // Kinds are 2 to 7; anything else would read past the table.
  if (row >= kKindCount || column >= kKindCount) return nullptr;
  return m_cells[row * kKindCount + column];
}

void CollisionFunctorTable::SetFunctor(uint32_t row, uint32_t column, CollisionFunctor* functor) {
  if (row >= kKindCount || column >= kKindCount) {
    delete functor;  // the table owns what it is handed
    return;
  }
  CollisionFunctor*& cell = m_cells[row * kKindCount + column];
  // The cell is its functor's sole owner, so one object must not be placed in two cells.
  delete cell;
  cell = functor;
}

}  // namespace motion
