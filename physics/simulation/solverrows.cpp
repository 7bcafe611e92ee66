/*
 * Solves constraint rows between two bodies, or on one body, by sequential impulses. Preparing a
 * row stores its inverse effective mass and adds the impulse it starts with to the body
 * velocities; iterating it measures the remaining velocity error, corrects the accumulated
 * impulse, clamps it where the kind has a bound, and applies the change. The entry points at the
 * end pick a kernel by row kind and step through rows packed at that kind's stride. Velocities,
 * masses and impulse slots are shared through the SolverContext, and rows run one after another on
 * the velocities the earlier ones left, so their order affects the result. Rows must be prepared
 * before they are iterated, since iteration reads blocks that preparing writes.
 */
#include "simulation/solverrows.h"
#include "runtime/vectorops.h"

#include <algorithm>
#include <cmath>

namespace motion {

namespace {

using V = PhysVector4;

// std::max(x, floor) and std::min(x, ceiling), the same value for every
// input (a NaN x included), without a branch: whether a row's impulse is
// clamped changes from row to row and from sweep to sweep.
float AtLeast(float x, float floor) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(floor), _mm_set_ss(x))); }
// The operand order matters: the SSE instruction returns its second operand when either is NaN or
// both are equal, so x goes second to match what std::min gives.
float AtMost(float x, float ceiling) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(ceiling), _mm_set_ss(x))); }

// I·a for a symmetric matrix kept as rows.
V Times(const V m[3], const V& a) {
  // Sums the rows weighted by the lanes of a, which is the product only because a symmetric matrix
  // has equal rows and columns. For other matrices the same sum gives the transpose's product,
  // which TransposeTimes relies on.
  V r = V::Mul(V::SplatX(a), m[0]);
  r = V::MulAdd(r, V::SplatY(a), m[1]);
  return V::MulAdd(r, V::SplatZ(a), m[2]);
}
// Mᵀ·a for a matrix kept as three rows (each row holds one component of
// every column).
V TransposeTimes(const V m[3], const V& a) { return V::ClearW(Times(m, a)); }
// M·a for a matrix kept as three rows.
V RowsTimes(const V m[3], const V& a) { return V::Make(Dot(m[0], a), Dot(m[1], a), Dot(m[2], a), 0.0f); }

// The inverse of a symmetric 3x3 matrix; zero when it is singular, so a
// block no body can move along never acts.
void InvertInto(const float k[3][3], V out[3]) {
  // Cofactors of the first row, which also give the determinant by expansion along that row.
  const float c00 = k[1][1] * k[2][2] - k[1][2] * k[2][1];
  const float c01 = k[1][2] * k[2][0] - k[1][0] * k[2][2];
  const float c02 = k[1][0] * k[2][1] - k[1][1] * k[2][0];
  const float det = k[0][0] * c00 + k[0][1] * c01 + k[0][2] * c02;
  // Written as a negated comparison so that a NaN determinant also ends in the zero matrix.
  if (!(std::fabs(det) > 1e-30f)) {
    out[0] = out[1] = out[2] = V::Zero();
    return;
  }
  const float s = 1.0f / det;
  const float c11 = k[0][0] * k[2][2] - k[0][2] * k[2][0];
  const float c12 = k[0][2] * k[1][0] - k[0][0] * k[1][2];
  const float c22 = k[0][0] * k[1][1] - k[0][1] * k[1][0];
  const float c10 = k[0][2] * k[2][1] - k[0][1] * k[2][2];
  const float c20 = k[0][1] * k[1][2] - k[0][2] * k[1][1];
  const float c21 = k[0][1] * k[2][0] - k[0][0] * k[2][1];
  // The cofactors go in transposed (c10 and c20 in the first row), as the adjugate requires.
  out[0] = V::Make(c00 * s, c10 * s, c20 * s, 0.0f);
  out[1] = V::Make(c01 * s, c11 * s, c21 * s, 0.0f);
  out[2] = V::Make(c02 * s, c12 * s, c22 * s, 0.0f);
}

// Column j of a matrix kept as rows.
V Column(const V m[3], int j) { return V::Make(m[0].Lane(j), m[1].Lane(j), m[2].Lane(j), 0.0f); }

// Adds Σ colᵢᵀ·I·colⱼ of one body's angular block to k.
void AddAngularBlock(float k[3][3], const V m[3], const SolverBodyMass& mass) {
  // Each column of m is the angular direction of one constraint axis. The block is added to what k
  // holds, so a caller sets the mass terms first and then calls this once per body.
  V col[3];
  for (int j = 0; j < 3; ++j) col[j] = Column(m, j);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) k[i][j] += Dot(col[i], Times(mass.inverseInertia, col[j]));
  }
}

// Pointers into the context's arrays, not copies: writing through a and b changes the velocities
// that later rows read.
struct Bodies {
  SolverBodyVelocity* a;
  SolverBodyVelocity* b;  // null for one-body kinds
  const SolverBodyMass* ma;
  const SolverBodyMass* mb;
};

// For one-body kinds the header's bodyB is not used and both B pointers are null. Most kernels
// take a null b as the sign to skip the second body.
Bodies BodiesOf(const PhysVector4* r, const SolverContext& c, bool two) {
  const RowHeader h = ReadHeader(r);
  return {c.velocities + h.bodyA, two ? c.velocities + h.bodyB : nullptr, c.masses + h.bodyA,
          two ? c.masses + h.bodyB : nullptr};
}

// Scalar rows: where each of their blocks is (-1: the kind has none).
struct ScalarLayout {
  // Offsets count PhysVector4 blocks from the start of the row. An angular row has linear -1, and
  // its velocity and mass then leave out the linear terms.
  int linear, angularA, mass, angularB, softness;
  // A unilateral row keeps its accumulated impulse at zero or above. A bounded row limits the
  // change of one sweep instead, by the W lane of its bias block.
  bool unilateral, bounded;
  // Contact normals keep I⁻¹ times their angular blocks, formed when
  // prepared, instead of forming them at every iteration.
  int turnA = -1, turnB = -1;
};

// Being constexpr, it lets the templated kernels fix their offsets when compiled, while
// PrepareScalar and IterateScalar call it with a kind known only at run time.
constexpr ScalarLayout LayoutOf(uint32_t kind) {
  switch (kind) {
    // The offset of B's angular block differs between kinds: 6 for two-body normals, unilateral
    // rows and limits, but 5 for the two-body directional and friction rows.
    case kRowContactNormal1:
      return {2, 3, 4, -1, -1, true, false, 6, -1};
    case kRowUnilateral1:
    case kRowLimit1:
      return {2, 3, 4, -1, -1, true, false};
    case kRowContactNormal2:
      return {2, 3, 4, 6, -1, true, false, 7, 8};
    case kRowUnilateral2:
    case kRowLimit2:
      return {2, 3, 4, 6, -1, true, false};
    case kRowDirectional1:
      return {2, 3, 4, -1, -1, false, true};
    case kRowDirectional2:
      return {2, 3, 4, 5, -1, false, true};
    case kRowSoftDirectional1:
      return {2, 3, 4, -1, 5, false, true};
    case kRowSoftDirectional2:
      return {2, 3, 4, 5, 6, false, true};
    // Neither flag is set although friction is bounded: IterateScalarWith tests for these kinds
    // first and takes the bound from the impulse of another slot.
    case kRowFriction1D1:
      return {2, 3, 4, -1, -1, false, false};
    case kRowFriction1D2:
      return {2, 3, 4, 5, -1, false, false};
    case kRowAngular1:
      return {-1, 2, 3, -1, -1, false, false};
    case kRowAngular2:
      return {-1, 2, 3, 4, -1, false, false};
    case kRowSoftAngular1:
      return {-1, 2, 3, -1, 4, false, false};
    // Any kind not listed above gets this layout, so kinds with kernels of their own must be
    // sorted out before, as RunKernel does.
    default:  // kRowSoftAngular2
      return {-1, 2, 3, 4, 5, false, false};
  }
}

// I⁻¹ times the row's angular block of body A or B.
[[gnu::always_inline]] inline V TurnA(const PhysVector4* r, const ScalarLayout& l, const Bodies& b) {
  // The stored product is as current as the last prepare; a change of the inverse inertia after
  // that would not reach it.
  return l.turnA >= 0 ? r[l.turnA] : Times(b.ma->inverseInertia, r[l.angularA]);
}
[[gnu::always_inline]] inline V TurnB(const PhysVector4* r, const ScalarLayout& l, const Bodies& b) {
  return l.turnB >= 0 ? r[l.turnB] : Times(b.mb->inverseInertia, r[l.angularB]);
}

// Adds an impulse along the row to both velocities. The linear block is shared, so B takes it
// negated; the angular part is added for both, so B's angular block must already carry its own
// sign.
[[gnu::always_inline]] inline void ApplyScalar(const PhysVector4* r, const ScalarLayout& l, const Bodies& b,
                                               float impulse) {
  if (l.linear >= 0) {
    const V n = r[l.linear];
    b.a->linear = V::MulAdd(b.a->linear, n, V::Splat(impulse * b.ma->inverseMass.X()));
    if (b.b != nullptr) b.b->linear = V::MulAdd(b.b->linear, n, V::Splat(-impulse * b.mb->inverseMass.X()));
  }
  b.a->angular = V::MulAdd(b.a->angular, TurnA(r, l, b), V::Splat(impulse));
  if (b.b != nullptr) b.b->angular = V::MulAdd(b.b->angular, TurnB(r, l, b), V::Splat(impulse));
}

// The row's relative velocity, with the same signs as ApplyScalar. The two have to agree, or an
// impulse would drive the error up instead of down.
[[gnu::always_inline]] inline float ScalarVelocity(const PhysVector4* r, const ScalarLayout& l, const Bodies& b) {
  float c = Dot(r[l.angularA], b.a->angular);
  if (l.linear >= 0) c += Dot(r[l.linear], b.a->linear);
  if (b.b != nullptr) {
    c += Dot(r[l.angularB], b.b->angular);
    if (l.linear >= 0) c -= Dot(r[l.linear], b.b->linear);
  }
  return c;
}

// The low bit of the kind tells two-body rows from one-body ones, so the numbering of the kinds
// must keep that parity.
inline void PrepareScalarWith(uint32_t kind, const ScalarLayout& l, PhysVector4* r, const SolverContext& c) {
  const Bodies b = BodiesOf(r, c, (kind & 1) != 0);
  // These products must be stored before the effective mass is summed, because TurnA and TurnB
  // read them back from the row.
  if (l.turnA >= 0) r[l.turnA] = Times(b.ma->inverseInertia, r[l.angularA]);
  if (l.turnB >= 0 && b.b != nullptr) r[l.turnB] = Times(b.mb->inverseInertia, r[l.angularB]);
  float k = Dot(r[l.angularA], TurnA(r, l, b));
  if (l.linear >= 0) k += Dot(r[l.linear], r[l.linear]) * b.ma->inverseMass.X();
  if (b.b != nullptr) {
    k += Dot(r[l.angularB], TurnB(r, l, b));
    if (l.linear >= 0) k += Dot(r[l.linear], r[l.linear]) * b.mb->inverseMass.X();
  }
  // A positive softness enlarges the denominator, so every sweep corrects less of the error than a
  // rigid row would.
  if (l.softness >= 0) k += r[l.softness].X();
  r[l.mass] = V::Splat(NegatedInverse(k));
  // Warm start: the velocities take the impulse already in the slot, so that iterations can apply
  // differences from it.
  ApplyScalar(r, l, b, c.impulses[ReadHeader(r).slot].X());
}

// The stored mass is negated, so a negative velocity raises the impulse. With two unit masses, no
// angular part and no bias, it is -0.5: at velocity -2 an impulse of 0 becomes 1, which moves A by
// +1 and B by -1 along the row and leaves a velocity of 0.
inline void IterateScalarWith(uint32_t kind, const ScalarLayout& l, PhysVector4* r, const SolverContext& c) {
  const Bodies b = BodiesOf(r, c, (kind & 1) != 0);
  V& slot = c.impulses[ReadHeader(r).slot];
  const float lambda = slot.X();
  const float cv = ScalarVelocity(r, l, b);
  const float k = r[l.mass].X();
  float next;
  // The bound is the friction coefficient times the current impulse in the slot named by the row.
  // With 0.5 and 4 the bound is 2, so an impulse of 1.5 that wants 1 more stops at 2 and only 0.5
  // is applied. A normal impulse of zero takes back all the friction gathered so far.
  if (kind == kRowFriction1D1 || kind == kRowFriction1D2) {
    const int slotBlock = kind == kRowFriction1D1 ? 5 : 6;
    const float mu = r[slotBlock + 1].X();
    const float bound = mu * c.impulses[Word(&r[slotBlock], 0)].X();
    next = AtMost(AtLeast(lambda + k * cv, -bound), bound);
  } else if (l.unilateral) {
    // The sum is clamped, not the change, so a sweep may take back earlier impulse: from 1, a
    // correction of -1.5 stops at 0 and -1 is applied.
    next = AtLeast(lambda + k * (cv + r[row::kBias].X()), 0.0f);
  } else if (l.bounded) {
    // Here the change is clamped and the sum is not: with a limit of 2, a wanted change of 5 gives
    // 2 in this sweep and the rest may follow in later ones.
    const float limit = r[row::kBias].W();
    next = lambda + AtMost(AtLeast(k * (cv + r[row::kBias].X()), -limit), limit);
  } else {
    next = lambda + k * (cv + r[row::kBias].X());
  }
  // The velocities already contain lambda, so only the difference is applied; applying next would
  // count the old impulse twice.
  ApplyScalar(r, l, b, next - lambda);
  slot = V::Splat(next);
}

void PrepareScalar(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  PrepareScalarWith(kind, LayoutOf(kind), r, c);
}
void IterateScalar(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  IterateScalarWith(kind, LayoutOf(kind), r, c);
}

template <uint32_t kKind>
void PrepareScalarOf(PhysVector4* r, const SolverContext& c) {
  // The layout is a compile-time constant, so the tests on it inside the inlined helpers can be
  // settled for each kind when compiled.
  constexpr ScalarLayout l = LayoutOf(kKind);
  PrepareScalarWith(kKind, l, r, c);
}
template <uint32_t kKind>
void IterateScalarOf(PhysVector4* r, const SolverContext& c) {
  constexpr ScalarLayout l = LayoutOf(kKind);
  IterateScalarWith(kKind, l, r, c);
}

// Contact normals whose angular blocks are zero (a pass that only
// translates): the same sums as the scalar kernels less the terms that are
// zero, so the impulses and velocities come out the same.
template <bool kTwo>
void PrepareLinearNormal(PhysVector4* r, const SolverContext& c) {
  // Does not look at the angular blocks and does not write the I⁻¹ products that PrepareScalarWith
  // stores. A row prepared here must therefore be iterated by IterateLinearNormal, since the full
  // kernel would read those blocks unset.
  const RowHeader h = ReadHeader(r);
  const V n = r[row::kLinear];
  const float nn = Dot(n, n);
  float k = nn * c.masses[h.bodyA].inverseMass.X();
  if (kTwo) k += nn * c.masses[h.bodyB].inverseMass.X();
  r[row::kMass] = V::Splat(NegatedInverse(k));
  const float impulse = c.impulses[h.slot].X();
  SolverBodyVelocity& a = c.velocities[h.bodyA];
  a.linear = V::MulAdd(a.linear, n, V::Splat(impulse * c.masses[h.bodyA].inverseMass.X()));
  if (kTwo) {
    SolverBodyVelocity& b = c.velocities[h.bodyB];
    b.linear = V::MulAdd(b.linear, n, V::Splat(-impulse * c.masses[h.bodyB].inverseMass.X()));
  }
}

template <bool kTwo>
void IterateLinearNormal(PhysVector4* r, const SolverContext& c) {
  const RowHeader h = ReadHeader(r);
  const V n = r[row::kLinear];
  SolverBodyVelocity& a = c.velocities[h.bodyA];
  float cv = Dot(n, a.linear);
  if (kTwo) cv -= Dot(n, c.velocities[h.bodyB].linear);
  V& slot = c.impulses[h.slot];
  const float lambda = slot.X();
  // The same clamp on the accumulated impulse as in the full kernel: the normal can push the
  // bodies apart but not pull them together.
  const float next = AtLeast(lambda + r[row::kMass].X() * (cv + r[row::kBias].X()), 0.0f);
  const float delta = next - lambda;
  a.linear = V::MulAdd(a.linear, n, V::Splat(delta * c.masses[h.bodyA].inverseMass.X()));
  if (kTwo) {
    SolverBodyVelocity& b = c.velocities[h.bodyB];
    b.linear = V::MulAdd(b.linear, n, V::Splat(-delta * c.masses[h.bodyB].inverseMass.X()));
  }
  slot = V::Splat(next);
}

// Where the i-th row of a sweep is: in place, or the i-th of an order.
struct InPlace {
  uint32_t operator()(uint32_t i) const { return i; }
};
// The order holds row indices, not block offsets; the callers multiply by the stride. It must have
// at least as many entries as rows are run.
struct InOrder {
  const uint32_t* order;
  uint32_t operator()(uint32_t i) const { return order[i]; }
};

template <bool kTwo, typename At>
void RunLinearNormals(PhysVector4* rows, uint32_t count, const SolverContext& c, bool prepare, At at) {
  constexpr uint32_t stride = kRowStride[kTwo ? kRowContactNormal2 : kRowContactNormal1];
  if (prepare) {
    for (uint32_t i = 0; i < count; ++i) PrepareLinearNormal<kTwo>(rows + at(i) * stride, c);
  } else {
    for (uint32_t i = 0; i < count; ++i) IterateLinearNormal<kTwo>(rows + at(i) * stride, c);
  }
}

template <bool kTwo>
void RunLinearNormals(PhysVector4* rows, uint32_t count, const SolverContext& c, bool prepare,
                      const uint32_t* order) {
  // For a plain pointer this more specialized overload is chosen over the generic one, and the
  // functor types used here lead to the generic one, so the call does not recurse.
  if (order != nullptr) return RunLinearNormals<kTwo>(rows, count, c, prepare, InOrder{order});
  RunLinearNormals<kTwo>(rows, count, c, prepare, InPlace{});
}

// Three-row blocks: point blocks (with the linear terms) and orientation
// blocks (angular only). [1] bias and limit, [2-4] M_A, [5-7] K⁻¹, two-body
// [8-10] M_B.
void PrepareBlock(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  // Builds the 3x3 effective mass K, with the summed inverse masses on the diagonal for point
  // blocks and zero there for orientation blocks, plus each body's angular part. Its inverse goes
  // into the row, and the impulse in the slot is applied as a warm start.
  const bool two = (kind & 1) != 0;
  const bool linear = kind == kRowPoint1 || kind == kRowPoint2;
  const Bodies b = BodiesOf(r, c, two);
  float k[3][3] = {};
  const float m = linear ? b.ma->inverseMass.X() + (two ? b.mb->inverseMass.X() : 0.0f) : 0.0f;
  for (int i = 0; i < 3; ++i) k[i][i] = m;
  AddAngularBlock(k, r + 2, *b.ma);
  if (two) AddAngularBlock(k, r + 8, *b.mb);
  InvertInto(k, r + 5);
  // All three components of the impulse are used here, unlike in scalar rows, which fill the
  // slot's lanes with one value.
  const V lambda = V::ClearW(c.impulses[ReadHeader(r).slot]);
  if (linear) {
    b.a->linear = V::MulAdd(b.a->linear, lambda, b.ma->inverseMass);
    if (two) b.b->linear = V::Sub(b.b->linear, V::Mul(lambda, b.mb->inverseMass));
  }
  b.a->angular = V::Add(b.a->angular, Times(b.ma->inverseInertia, RowsTimes(r + 2, lambda)));
  if (two) b.b->angular = V::Add(b.b->angular, Times(b.mb->inverseInertia, RowsTimes(r + 8, lambda)));
}

void IterateBlock(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  const bool two = (kind & 1) != 0;
  const bool linear = kind == kRowPoint1 || kind == kRowPoint2;
  const Bodies b = BodiesOf(r, c, two);
  // The W lane of the bias block holds the limit, so it is cleared before the bias enters the
  // velocity sum.
  V g = V::Add(TransposeTimes(r + 2, b.a->angular), V::ClearW(r[row::kBias]));
  if (linear) g = V::Add(g, b.a->linear);
  if (two) {
    g = V::Add(g, TransposeTimes(r + 8, b.b->angular));
    if (linear) g = V::Sub(g, b.b->linear);
  }
  const float limit = r[row::kBias].W();
  // The full inverse solves the three axes together, so within one step the correction of one axis
  // allows for its effect on the others.
  V delta = V::Negate(RowsTimes(r + 5, g));
  // The limit applies to each component of this sweep's change, not to its length or to the
  // accumulated impulse: with a limit of 1, (3, 0.5, -2) becomes (1, 0.5, -1).
  delta = V::ClearW(V::Clamp(delta, V::Splat(-limit), V::Splat(limit)));
  if (linear) {
    b.a->linear = V::MulAdd(b.a->linear, delta, b.ma->inverseMass);
    if (two) b.b->linear = V::Sub(b.b->linear, V::Mul(delta, b.mb->inverseMass));
  }
  b.a->angular = V::Add(b.a->angular, Times(b.ma->inverseInertia, RowsTimes(r + 2, delta)));
  if (two) b.b->angular = V::Add(b.b->angular, Times(b.mb->inverseInertia, RowsTimes(r + 8, delta)));
  V& slot = c.impulses[ReadHeader(r).slot];
  slot = V::Add(slot, delta);
}

// Hinge blocks: [1] linear bias, [2-4] M_A, [5-7] linear K⁻¹, [8-10] F_A,
// [11-13] angular K⁻¹ (diagonal, x entry 0), [14] angular bias, [15]
// angular impulse; two-body [16-18] M_B, [19-21] F_B.
void ApplyHinge(PhysVector4* r, const Bodies& b, const V& linear, const V& angular) {
  // Applies a linear and an angular impulse in one step. As with the other kinds, B takes the
  // linear impulse negated, while the turning of both bodies is added with the signs held in their
  // matrices.
  b.a->linear = V::MulAdd(b.a->linear, linear, b.ma->inverseMass);
  V turnA = V::Add(RowsTimes(r + 2, linear), RowsTimes(r + 8, angular));
  b.a->angular = V::Add(b.a->angular, Times(b.ma->inverseInertia, turnA));
  if (b.b == nullptr) return;
  b.b->linear = V::Sub(b.b->linear, V::Mul(linear, b.mb->inverseMass));
  V turnB = V::Add(RowsTimes(r + 16, linear), RowsTimes(r + 19, angular));
  b.b->angular = V::Add(b.b->angular, Times(b.mb->inverseInertia, turnB));
}

// The linear and angular parts get separate inverses, so the coupling between them is left out of
// the masses and has to settle over the sweeps.
void PrepareHinge(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  const bool two = kind == kRowHinge2;
  const Bodies b = BodiesOf(r, c, two);
  float k[3][3] = {};
  const float m = b.ma->inverseMass.X() + (two ? b.mb->inverseMass.X() : 0.0f);
  for (int i = 0; i < 3; ++i) k[i][i] = m;
  AddAngularBlock(k, r + 2, *b.ma);
  if (two) AddAngularBlock(k, r + 16, *b.mb);
  InvertInto(k, r + 5);
  float d[3] = {0.0f, 0.0f, 0.0f};
  // Starts at 1 because the hinge leaves rotation about its x axis free. The y and z axes are each
  // inverted as a scalar, without their shared term.
  for (int j = 1; j < 3; ++j) {
    const V fa = Column(r + 8, j);
    float kj = Dot(fa, Times(b.ma->inverseInertia, fa));
    if (two) {
      const V fb = Column(r + 19, j);
      kj += Dot(fb, Times(b.mb->inverseInertia, fb));
    }
    // Zero when neither body can turn about this axis, so the axis gets no impulse and there is no
    // division by zero.
    d[j] = kj > 0.0f ? 1.0f / kj : 0.0f;
  }
  r[11] = V::Zero();
  r[12] = V::Make(0.0f, d[1], 0.0f, 0.0f);
  r[13] = V::Make(0.0f, 0.0f, d[2], 0.0f);
  // The linear impulse comes from the shared slot but the angular one from the row's own block 15,
  // which must therefore hold a valid start value before preparing.
  ApplyHinge(r, b, V::ClearW(c.impulses[ReadHeader(r).slot]), V::ClearW(r[15]));
}

void IterateHinge(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  const bool two = kind == kRowHinge2;
  const Bodies b = BodiesOf(r, c, two);
  // Both errors are measured before either impulse is applied, so the two parts of one step work
  // from the same velocities.
  V g = V::Add(V::Add(b.a->linear, TransposeTimes(r + 2, b.a->angular)), V::ClearW(r[1]));
  V ga = V::Add(TransposeTimes(r + 8, b.a->angular), V::ClearW(r[14]));
  if (two) {
    g = V::Add(V::Sub(g, b.b->linear), TransposeTimes(r + 16, b.b->angular));
    ga = V::Add(ga, TransposeTimes(r + 19, b.b->angular));
  }
  const V linear = V::Negate(RowsTimes(r + 5, g));
  const V angular = V::Negate(RowsTimes(r + 11, ga));
  ApplyHinge(r, b, linear, angular);
  V& slot = c.impulses[ReadHeader(r).slot];
  slot = V::Add(slot, linear);
  r[15] = V::Add(r[15], angular);
}

// Friction patches: [1] the velocity bias of the tangents (x, y; z and w
// zero), [2-4] T, [5-7] S_A; two-body [8-10] S_B, [11-13] K⁻¹,
// [14] normal-impulse sum, [15] μ; one-body [8-10] K⁻¹, [11] sum, [12] μ.
// The prepare kernel adds the transposes of T, S_A, S_B and K⁻¹ after
// those (one-body [13-15], [16-18], none, [19-21]; two-body [16-18],
// [19-21], [22-24], [25-27]): a product with a matrix's transpose kept as
// rows makes the same sums lane by lane as dot products with its rows, in
// the same order, without adding across lanes.
struct PatchLayout {
  // The one-body layout has -1 for sb and columnsB, so these may be used as offsets only after a
  // check that there is a second body.
  int sb, inverse, normals, mu, columnsT, columnsA, columnsB, inverseColumns;
};
PatchLayout PatchOf(bool two) {
  return two ? PatchLayout{8, 11, 14, 15, 16, 19, 22, 25} : PatchLayout{-1, 8, 11, 12, 13, 16, -1, 19};
}

// The transpose of the three rows at m into out.
void StoreColumns(const V m[3], V out[3]) {
  // The output must not overlap the input: out[0] is written while the other lanes of m are still
  // to be read.
  for (int j = 0; j < 3; ++j) out[j] = Column(m, j);
}

[[gnu::always_inline]] inline void ApplyPatch(PhysVector4* r, const PatchLayout& l, const Bodies& b,
                                              const V& delta) {
  // The stored rows are T's transpose, so this gives T times delta: the patch impulse turned from
  // patch coordinates into the space of the body velocities. Both bodies use the same vector, with
  // opposite signs.
  const V t = TransposeTimes(r + l.columnsT, delta);
  b.a->linear = V::MulAdd(b.a->linear, t, b.ma->inverseMass);
  b.a->angular = V::Add(b.a->angular, Times(b.ma->inverseInertia, TransposeTimes(r + l.columnsA, delta)));
  if (b.b == nullptr) return;
  b.b->linear = V::Sub(b.b->linear, V::Mul(t, b.mb->inverseMass));
  b.b->angular = V::Add(b.b->angular, Times(b.mb->inverseInertia, TransposeTimes(r + l.columnsB, delta)));
}

// K covers two tangent axes and the twist. Its transposed copies must be written before ApplyPatch
// runs at the end, because that reads T, S_A and S_B through them.
void PreparePatch(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  const bool two = kind == kRowFriction3D2;
  const PatchLayout l = PatchOf(two);
  const Bodies b = BodiesOf(r, c, two);
  const float m = b.ma->inverseMass.X() + (two ? b.mb->inverseMass.X() : 0.0f);
  float k[3][3] = {};
  V tc[3];
  for (int j = 0; j < 3; ++j) tc[j] = Column(r + 2, j);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) k[i][j] = m * Dot(tc[i], tc[j]);
  }
  AddAngularBlock(k, r + 5, *b.ma);
  if (two) AddAngularBlock(k, r + l.sb, *b.mb);
  // The twist is inverted on its own, the two tangents together.
  const float det = k[0][0] * k[1][1] - k[0][1] * k[1][0];
  // The 2x2 inverse: for tangent entries 2 and 4 on the diagonal and none beside it, the
  // determinant is 8 and the result 0.5 and 0.25. A determinant near zero gives a zero block, and
  // the tangents then gain no impulse from a velocity error.
  const float s = std::fabs(det) > 1e-30f ? 1.0f / det : 0.0f;
  r[l.inverse] = V::Make(k[1][1] * s, -k[0][1] * s, 0.0f, 0.0f);
  r[l.inverse + 1] = V::Make(-k[1][0] * s, k[0][0] * s, 0.0f, 0.0f);
  r[l.inverse + 2] = V::Make(0.0f, 0.0f, k[2][2] > 0.0f ? 1.0f / k[2][2] : 0.0f, 0.0f);
  StoreColumns(r + 2, r + l.columnsT);
  StoreColumns(r + 5, r + l.columnsA);
  if (two) StoreColumns(r + l.sb, r + l.columnsB);
  // Has to follow the three writes of the inverse, since it copies them.
  StoreColumns(r + l.inverse, r + l.inverseColumns);
  ApplyPatch(r, l, b, V::ClearW(c.impulses[ReadHeader(r).slot]));
}

[[gnu::always_inline]] inline void IteratePatch(uint32_t kind, PhysVector4* r, const SolverContext& c) {
  const bool two = kind == kRowFriction3D2;
  const PatchLayout l = PatchOf(two);
  const Bodies b = BodiesOf(r, c, two);
  // Tangent and twist velocity of A less that of B, in patch coordinates; T serves both bodies, so
  // B's linear part is subtracted while its angular part is added.
  V cv = V::Add(TransposeTimes(r + 2, b.a->linear), TransposeTimes(r + 5, b.a->angular));
  if (two) cv = V::Add(V::Sub(cv, TransposeTimes(r + 2, b.b->linear)), TransposeTimes(r + l.sb, b.b->angular));
  cv = V::Add(cv, r[1]);
  // Bounded by its normals' impulses of this sweep, which take the slots
  // after its own, summed in their order.
  const uint32_t first = ReadHeader(r).slot;
  // The slots from first + 1 to first + normals must belong to this patch's normals; a different
  // slot order would bound the friction by unrelated impulses.
  const uint32_t normals = Word(&r[l.normals], 0);
  float load = 0.0f;
  for (uint32_t k = 1; k <= normals; ++k) load += c.impulses[first + k].X();
  const float bound = r[l.mu].X() * load;
  V& slot = c.impulses[first];
  const V lambda = V::ClearW(slot);
  V h = V::Sub(lambda, TransposeTimes(r + l.inverseColumns, cv));
  const float length = std::sqrt(Dot(h, h));
  // Limits the length of all three components together, keeping their direction. With a
  // coefficient of 0.5 and a load of 4 the bound is 2, so (3, 4, 0) of length 5 is scaled by 0.4
  // to (1.2, 1.6, 0). A negative bound gives zero, where scaling would turn the impulse around.
  if (length > bound) h = bound > 0.0f ? Scale(h, bound / length) : V::Zero();
  ApplyPatch(r, l, b, V::Sub(h, lambda));
  slot = h;
}

// Up to six rows of a joint that the host fills: per row [+0] linear A,
// [+1] angular A, [+2] linear B, [+3] angular B, [+4] target, [+5] lower,
// [+6] upper, [+7] impulse; [51 + i] the negated inverse mass of row i.
struct MultiRow {
  // When set, body B's header index is not used and blocks 2 and 3 of each row are ignored.
  bool oneBody;
  uint32_t count;
};
MultiRow MultiRowOf(const PhysVector4* r) {
  const uint32_t flag = Word(&r[row::kMultiRowCount], 0) & 0xFF;
  const uint32_t count = Word(&r[row::kMultiRowCount], 1);
  // The count comes from data the host fills, so it is capped at the six rows the block has room
  // for.
  return {flag != 0, count < 6 ? count : 6};
}

// Unlike the other kinds, each row has its own linear block for B, which is added and not
// subtracted: the host must fill it with B's sign.
void ApplyMultiRow(const PhysVector4* q, const Bodies& b, bool oneBody, float delta) {
  b.a->linear = V::MulAdd(b.a->linear, q[0], V::Splat(delta * b.ma->inverseMass.X()));
  b.a->angular = V::MulAdd(b.a->angular, Times(b.ma->inverseInertia, q[1]), V::Splat(delta));
  if (oneBody) return;
  b.b->linear = V::MulAdd(b.b->linear, q[2], V::Splat(delta * b.mb->inverseMass.X()));
  b.b->angular = V::MulAdd(b.b->angular, Times(b.mb->inverseInertia, q[3]), V::Splat(delta));
}

void PrepareMultiRow(PhysVector4* r, const SolverContext& c) {
  const MultiRow m = MultiRowOf(r);
  const Bodies b = BodiesOf(r, c, !m.oneBody);
  for (uint32_t i = 0; i < m.count; ++i) {
    // Each row takes eight blocks, so row 2 starts 16 blocks after the first one.
    const PhysVector4* q = r + row::kMultiRowFirst + 8 * i;
    float k = Dot(q[0], q[0]) * b.ma->inverseMass.X() + Dot(q[1], Times(b.ma->inverseInertia, q[1]));
    if (!m.oneBody) k += Dot(q[2], q[2]) * b.mb->inverseMass.X() + Dot(q[3], Times(b.mb->inverseInertia, q[3]));
    r[row::kMultiRowMass + i] = V::Make(NegatedInverse(k), NegatedInverse(k), NegatedInverse(k), 0.0f);
    // The start impulse is taken from the row itself, not from an impulse slot. The velocities
    // changed here do not affect the masses of the following rows, which depend only on directions
    // and body masses.
    ApplyMultiRow(q, b, m.oneBody, q[7].X());
  }
}

void IterateMultiRow(PhysVector4* r, const SolverContext& c) {
  const MultiRow m = MultiRowOf(r);
  const Bodies b = BodiesOf(r, c, !m.oneBody);
  for (uint32_t i = 0; i < m.count; ++i) {
    PhysVector4* q = r + row::kMultiRowFirst + 8 * i;
    // The error is the row velocity less its target, so the row is satisfied when the two are
    // equal. The rows are solved in turn, each on velocities the one before has already changed.
    float cv = Dot(q[0], b.a->linear) + Dot(q[1], b.a->angular) - q[4].X();
    if (!m.oneBody) cv += Dot(q[2], b.b->linear) + Dot(q[3], b.b->angular);
    const float lambda = q[7].X();
    // A lower bound above the upper one wins.
    const float next = AtLeast(AtMost(lambda + r[row::kMultiRowMass + i].X() * cv, q[6].X()), q[5].X());
    ApplyMultiRow(q, b, m.oneBody, next - lambda);
    // Written back into the row, so the next sweep and a later prepare continue from this value.
    q[7] = V::Splat(next);
  }
}

// Contact normals, the bulk of most islands' rows, run through kernels
// whose layout is known when compiled.
template <uint32_t kKind, typename At>
void RunNormalRows(PhysVector4* rows, uint32_t count, const SolverContext& c, bool prepare, At at) {
  // Despite its name it also serves the one-dimensional friction kinds, as the kernels it calls
  // accept any kind that LayoutOf describes.
  constexpr uint32_t stride = kRowStride[kKind];
  if (prepare) {
    for (uint32_t i = 0; i < count; ++i) PrepareScalarOf<kKind>(rows + at(i) * stride, c);
  } else {
    for (uint32_t i = 0; i < count; ++i) IterateScalarOf<kKind>(rows + at(i) * stride, c);
  }
}

// One row through its kind's prepare or iterate kernel.
void RunKernel(uint32_t kind, PhysVector4* r, const SolverContext& c, bool prepare) {
  switch (kind) {
    case kRowFriction3D1:
    case kRowFriction3D2:
      prepare ? PreparePatch(kind, r, c) : IteratePatch(kind, r, c);
      break;
    case kRowPoint1:
    case kRowPoint2:
    case kRowOrientation1:
    case kRowOrientation2:
      prepare ? PrepareBlock(kind, r, c) : IterateBlock(kind, r, c);
      break;
    case kRowHinge1:
    case kRowHinge2:
      prepare ? PrepareHinge(kind, r, c) : IterateHinge(kind, r, c);
      break;
    case kRowMultiRow6:
      prepare ? PrepareMultiRow(r, c) : IterateMultiRow(r, c);
      break;
    default:
      // Everything without a case above is treated as a scalar row. A new kind of another shape
      // needs its own case, or it would be read with LayoutOf's fallback offsets.
      prepare ? PrepareScalar(kind, r, c) : IterateScalar(kind, r, c);
      break;
  }
}

// Friction patches, the other kind every resting island has, likewise.
template <uint32_t kKind, typename At>
void RunPatchRows(PhysVector4* rows, uint32_t count, const SolverContext& c, bool prepare, At at) {
  constexpr uint32_t stride = kRowStride[kKind];
  if (prepare) {
    // The kind is a constant here, so once the kernel is inlined its tests for a second body can
    // be settled when compiled.
    for (uint32_t i = 0; i < count; ++i) PreparePatch(kKind, rows + at(i) * stride, c);
  } else {
    for (uint32_t i = 0; i < count; ++i) IteratePatch(kKind, rows + at(i) * stride, c);
  }
}

// Sends the frequent kinds to loops with a fixed kernel and the others through a switch for every
// row; the choice affects speed, not the result.
template <typename At>
void RunRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context, bool prepare, At at) {
  if (kind == kRowContactNormal1) return RunNormalRows<kRowContactNormal1>(rows, count, context, prepare, at);
  if (kind == kRowContactNormal2) return RunNormalRows<kRowContactNormal2>(rows, count, context, prepare, at);
  if (kind == kRowFriction3D1) return RunPatchRows<kRowFriction3D1>(rows, count, context, prepare, at);
  if (kind == kRowFriction3D2) return RunPatchRows<kRowFriction3D2>(rows, count, context, prepare, at);
  // Points' friction rows, the rest of a heap's, with their layout known too.
  if (kind == kRowFriction1D1) return RunNormalRows<kRowFriction1D1>(rows, count, context, prepare, at);
  if (kind == kRowFriction1D2) return RunNormalRows<kRowFriction1D2>(rows, count, context, prepare, at);
  // The stride is looked up by kind, so the kind must be a valid index of kRowStride.
  const uint32_t stride = kRowStride[kind];
  for (uint32_t i = 0; i < count; ++i) RunKernel(kind, rows + at(i) * stride, context, prepare);
}

void RunRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context, bool prepare,
             const uint32_t* order) {
  // A null order runs the rows as they lie in memory. For a pointer argument this overload is
  // preferred to the template, which receives just the two functor types.
  if (order != nullptr) return RunRows(kind, rows, count, context, prepare, InOrder{order});
  RunRows(kind, rows, count, context, prepare, InPlace{});
}

}  // namespace

// To be run once before the sweeps of a solve: each call adds the stored impulses to the
// velocities, so a second call would count them twice.
void PrepareRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                 const uint32_t* order) {
  RunRows(kind, rows, count, context, true, order);
}

// One sweep over the rows. Callers repeat it to converge, since correcting one row can disturb
// others that share a body.
void IterateRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                 const uint32_t* order) {
  RunRows(kind, rows, count, context, false, order);
}

// The caller must make sure that the angular blocks are zero, as they are not checked. Any kind
// other than kRowContactNormal2 is stepped through as one-body normals.
void PrepareLinearNormalRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                             const uint32_t* order) {
  if (kind == kRowContactNormal2) return RunLinearNormals<true>(rows, count, context, true, order);
  RunLinearNormals<false>(rows, count, context, true, order);
}

// Meant for rows prepared by PrepareLinearNormalRows with the same kind; it changes linear
// velocities and leaves angular ones alone.
void IterateLinearNormalRows(uint32_t kind, PhysVector4* rows, uint32_t count, const SolverContext& context,
                             const uint32_t* order) {
  if (kind == kRowContactNormal2) return RunLinearNormals<true>(rows, count, context, false, order);
  RunLinearNormals<false>(rows, count, context, false, order);
}

}  // namespace motion
