// The island solver's contact rows: one normal row per manifold point, with
// friction either as one patch per manifold (two tangents and a twist
// clamped together) or as two rows per point.
#include <cmath>
#include <cstring>

#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/heightfieldshape.h"
#include "runtime/island.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemeshshape.h"
#include "simulation/islandsolver.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

bool ManifoldResponds(const ContactManifold* m) { return (m->flags & kManifoldResponds) != 0 && m->pointCount != 0; }

// Body A must be a body of the island: its position indexes the solver's
// body records.
bool PairResponds(const ContactPair* pair, const Island& island) {
  return (pair->m_flags & kContactPairResponds) != 0 && IsIslandBody(pair->BodyA(), island) &&
         pair->BodyB() != nullptr;
}

uint32_t PointsOf(const ContactManifold* m) {
  return m->pointCount < ContactManifold::kMaxPoints ? m->pointCount : ContactManifold::kMaxPoints;
}

// The material of one side of a manifold: a mesh's or height field's per
// triangle table when it has one, else the shape's.
const PhysicsMaterial* MaterialOf(const Collidable* body, uint16_t part, uint32_t key) {
  if (!body->IsKind(kKindRigidBody)) return nullptr;
  const auto* rigid = static_cast<const RigidBody*>(body);
  if (part >= rigid->PartCount()) return nullptr;
  const Shape* shape = rigid->Part(part).shape;
  if (shape == nullptr) return nullptr;
  switch (shape->ClassId()) {
    case kShapeTriangleMesh:
      return static_cast<const TriangleMeshShape*>(shape)->TriangleMaterial(key >> 16);
    case kShapeHeightField:
      return static_cast<const HeightFieldShape*>(shape)->TriangleMaterial(key);
    default:
      return shape->m_material;
  }
}

// What the rows of one body need: its point's arm and its velocity.
struct Side {
  bool solver;
  V centre;  // world centre of mass (a static body: its position)
  V linear;
  V angular;
  const PhysTransform* transform;
  V localCentre;
};

Side SideOf(const Collidable* body, bool solver) {
  Side s{solver, V::ClearW(body->Transform().row[3]), V::Zero(), V::Zero(), &body->Transform(), V::Zero()};
  if (body->IsKind(kKindDynamicRigidBody)) {
    const auto* dynamic = static_cast<const DynamicRigidBody*>(body);
    s.localCentre = V::ClearW(dynamic->m_centerOfMass);
    s.centre = dynamic->WorldCenterOfMass();
    if (solver) {
      s.linear = V::ClearW(dynamic->m_linearVelocity);
      s.angular = V::ClearW(dynamic->m_angularVelocity);
    }
  }
  return s;
}

// Arm from the centre of mass and the world point of a body-frame point.
void PointOf(const Side& s, const float local[3], V& arm, V& world) {
  const V p = V::Make(local[0], local[1], local[2], 0.0f);
  arm = V::ClearW(s.transform->RotateVector(V::Sub(p, s.localCentre)));
  world = V::Add(s.centre, arm);
  if (!s.solver) {
    world = V::ClearW(s.transform->TransformPoint(p));
    arm = V::Sub(world, s.centre);
  }
}

V VelocityAt(const Side& s, const V& arm) { return V::Add(s.linear, V::Cross3(s.angular, arm)); }

// The warm start of a contact's friction keeps, of the impulse body A took
// last step, the part that holds the upper body against gravity's pull
// along a sloping contact: at most μN and N tan θ, N the carried normal
// impulse and θ the slope. Contacts nearer level carry none (on level
// ground, or between the boxes of a stack, which lean less than 0.02 while
// they stand). Carried there in full, even re-projected onto the new
// contact plane and clamped to μN, the friction between stacked boxes built
// up from the few percent of μN their lean needs to 40-90 % of it within
// ten seconds at eight iterations, the same way round at every level; it
// unloaded one edge of each contact and the stack swayed off its base. A
// third of it carried did the same. The uphill part holds what gravity
// asks without that build-up.
constexpr float kLeastCarryingSlope = 0.1f;    // tan θ, about 6 degrees
constexpr float kSteepestRestingSlope = 1.0f;  // tan θ, 45 degrees

struct Slope {
  V uphill;       // the way A's carried impulse must point to hold
  float tangent;  // tan θ; unlimited on a vertical face
};

// False where the contact is too near level to carry friction. A body the
// solver does not move only holds; of two moving bodies the lower one
// holds the upper one up, so they carry only where one rests on the other
// (on their sides, as boxes side by side in a pyramid, neither is above).
bool SlopeOf(const V& n, const V& gravity, bool oneBody, Slope& slope) {
  const float down = Dot(gravity, n);
  const V along = V::Sub(gravity, Scale(n, down));
  const float pull = std::sqrt(Dot(along, along));
  if (!(pull > 1e-6f)) return false;
  slope.tangent = std::fabs(down) > 0.0f ? pull / std::fabs(down) : IslandSolver::kUnlimited;
  if (slope.tangent < kLeastCarryingSlope || (!oneBody && slope.tangent > kSteepestRestingSlope)) return false;
  // n points from A to B: with gravity along it, A is the upper body.
  const bool aHeld = oneBody || down > 0.0f;
  slope.uphill = Scale(along, (aHeld ? -1.0f : 1.0f) / pull);
  return true;
}

// Two moving bodies side by side: their contact is steeper than the
// steepest resting slope, so neither holds the other up.
bool SideBySide(const V& n, const V& gravity, bool oneBody) {
  if (oneBody) return false;
  const float down = Dot(gravity, n);
  const float along = Dot(gravity, gravity) - down * down;
  return along > kSteepestRestingSlope * kSteepestRestingSlope * down * down;
}

float HeldUphill(const float stored[3], const Slope& slope, float bound) {
  const float held = Dot(V::Make(stored[0], stored[1], stored[2], 0.0f), slope.uphill);
  return std::fmin(std::fmax(held, 0.0f), std::fmax(bound, 0.0f));
}

// A patch whose impulse reached the friction bound and whose bodies slide
// on it faster than kLetGoSpeed lets go of its anchor and takes hold
// again where it comes to rest. Reaching the bound alone is not sliding:
// a box that rocks onto its other support unloads a patch for a step or
// two while its bodies move on it by a fraction of a millimetre. Let go
// there (a pyramid whose layers start a millimetre apart, at rest after
// they land, let go of about 27 anchors a step, at slips of 0.02-0.04 m/s
// and offsets of 0.3 mm), every patch took hold again where the step left
// it, so the creep the anchors exist to take back was kept instead and the
// end boxes of the middle rows slid out until one tipped. Between boxes
// side by side the bound alone still lets go: there the squeeze that bounds
// the patch comes and goes from step to step, and held through it the
// pyramid of touching boxes crept further (0.41 against 0.15 as placed).
constexpr float kSlidingShare = 0.99f;
// Far above how fast resting contacts creep (a few millimetres a second),
// below how fast bodies slide: a box that lands moving sideways slides to
// rest as before and takes hold there, not where it first touched.
constexpr float kTakeHoldSpeed = 0.1f;
// A held patch at its bound lets go once its bodies slide on it faster
// than this, twice the take-hold speed. With one speed for both, a rocking
// pyramid's patches let go and took hold again from step to step on the
// boxes whose slip hovered near it, and the end boxes of the middle rows
// walked out by a quarter of a box in 20 s in one build order or another
// (0.45 at worst over twelve shifted and mirrored copies); with the gap
// between the two none moved more than 0.12.
constexpr float kLetGoSpeed = 2.0f * kTakeHoldSpeed;

// The tangential velocity a sticking patch asks for: its anchors' offset
// along the two tangents, taken back by the contact's Baumgarte share per
// step, as the normal rows take back penetration. Friction alone only
// stops the relative motion it sees, so the little an unconverged solve
// leaves each step added up: the rows of a tall pyramid crept sideways
// over each other. A patch without an anchor takes hold where it is once
// its bodies move on it slower than kTakeHoldSpeed (u: A's velocity there
// relative to B's).
V AnchorBias(const IslandSolver& solver, const Side& a, const Side& b, ContactManifold& m, const V& centre,
             const V& t1, const V& t2, const V& u) {
  if (m.anchored == 0) {
    const float along1 = Dot(u, t1), along2 = Dot(u, t2);
    if (along1 * along1 + along2 * along2 > kTakeHoldSpeed * kTakeHoldSpeed) return V::Zero();
    V::StoreXyz(PhysTransform::InverseTransformPoint(*a.transform, centre), m.anchorA);
    V::StoreXyz(PhysTransform::InverseTransformPoint(*b.transform, centre), m.anchorB);
    m.anchored = 1;
    return V::Zero();
  }
  const V onA = a.transform->TransformPoint(V::Make(m.anchorA[0], m.anchorA[1], m.anchorA[2], 0.0f));
  const V onB = b.transform->TransformPoint(V::Make(m.anchorB[0], m.anchorB[1], m.anchorB[2], 0.0f));
  const V offset = V::Sub(onA, onB);
  const float share = solver.ContactBaumgarte() * solver.InverseDt();
  return V::Make(share * Dot(offset, t1), share * Dot(offset, t2), 0.0f, 0.0f);
}

struct PairFrame {
  const ContactPair* pair;
  Side a;
  Side b;
  bool oneBody;
  uint16_t indexA;
  uint16_t indexB;
};

}  // namespace

float CombineFriction(float a, float b) { return PhysicsMaterial::CombineFriction(a, b); }

namespace {

// The rows of one pair: patch friction gives a manifold of two or more
// points one patch, every other manifold two friction rows per point.
void CountPairRows(uint32_t counts[kRowKindCount], const ContactPair* pair, const Island& island,
                   bool patchFriction) {
  if (!PairResponds(pair, island)) return;
  const uint32_t two = IsIslandBody(pair->BodyB(), island) ? 1 : 0;
  for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
    const ContactManifold* m = pair->ManifoldEntry(e).manifold;
    if (!ManifoldResponds(m)) continue;
    const uint32_t points = PointsOf(m);
    counts[kRowContactNormal1 + two] += points;
    if (patchFriction && points > 1) {
      counts[kRowFriction3D1 + two] += 1;
    } else {
      counts[kRowFriction1D1 + two] += 2 * points;
    }
  }
}

void CountContactRows(uint32_t counts[kRowKindCount], const Island& island, bool patchFriction) {
  for (uint32_t i = 0; i < island.ContactPairCount(); ++i) {
    CountPairRows(counts, island.ContactPairAt(i), island, patchFriction);
  }
}

}  // namespace

uint32_t IslandSolver::PairSolverRows(uint32_t i, bool patchFriction, uint32_t counts[kContactKindCount],
                                      uint32_t& a, uint32_t& b) const {
  const ContactPair* pair = m_island->ContactPairAt(i);
  uint32_t all[kRowKindCount] = {};
  CountPairRows(all, pair, *m_island, patchFriction);
  uint32_t rows = 0;
  for (uint32_t j = 0; j < kContactKindCount; ++j) {
    counts[j] = all[kContactKinds[j]];
    rows += counts[j];
  }
  if (rows == 0) return 0;
  a = IndexOf(pair->BodyA());
  b = IsSolverBody(pair->BodyB()) ? IndexOf(pair->BodyB()) : a;
  return rows;
}

void CountContactRowsPatch(uint32_t counts[kRowKindCount], const Island& island) {
  CountContactRows(counts, island, true);
}

void CountContactRowsPerPoint(uint32_t counts[kRowKindCount], const Island& island) {
  CountContactRows(counts, island, false);
}

namespace {

// The normal row of one point, from A's arm and world point there (PointOf);
// returns its impulse slot.
uint32_t BuildNormalRow(IslandSolver& solver, IslandSolver::RowCursor& cursor, const PairFrame& f, ManifoldPoint& p,
                        float restitution, bool sideBySide, const V& armA, const V& worldA,
                        V& armB, V& relative) {
  V worldB;
  PointOf(f.b, p.pointB, armB, worldB);
  const V n = V::Make(p.normal[0], p.normal[1], p.normal[2], 0.0f);
  const V d = V::Sub(worldB, worldA);
  const float s = Dot(d, n);
  relative = V::Sub(VelocityAt(f.b, armB), VelocityAt(f.a, armA));
  const float vn = Dot(n, relative);
  float penetration = solver.ContactBaumgarte() * solver.InverseDt() * (s - solver.Slop());
  // Points already touching may not close further: letting them approach
  // down to the slop sank every resting layer by the whole slop. Deeper
  // points are still pushed out, separated ones may close the gap but not
  // go past it (a corner a hair above the surface would otherwise let the
  // body turn into it while the others hold).
  if (s <= 0.0f) {
    penetration = std::fmin(penetration, 0.0f);
  } else {
    penetration = std::fmin(penetration, s * solver.InverseDt());
  }
  const float bounce = vn < solver.RestitutionThreshold() ? restitution * vn : 0.0f;
  const float bias = std::fabs(penetration) < std::fabs(bounce) ? bounce : penetration;
  const V half = V::Mul(d, V::Splat(0.5f));
  const V leverA = V::Add(armA, half);
  const V leverB = V::Sub(armB, half);
  PhysVector4* r = solver.AppendAt(cursor, kRowContactNormal1, f.oneBody, f.indexA, f.indexB);
  r[row::kBias] = V::Splat(bias);
  r[row::kLinear] = V::Negate(n);
  r[row::kAngularA] = V::ClearW(V::Cross3(leverA, V::Negate(n)));
  if (!f.oneBody) r[row::kAngularB] = V::ClearW(V::Cross3(leverB, n));
  SetLaneValue(&r[row::kSeparations], kSeparationLane, s);
  const uint32_t slot = ReadHeader(r).slot;
  // Side by side, a point that this step's motion would not press in
  // deeper than resting contacts are held starts from nothing, and pushes
  // only if the step closes it. Carried, its impulse pushed exactly
  // touching neighbours apart at every step's start and the friction under
  // them held them back, so a pyramid's rows were squeezed by up to twice
  // a box's weight a step and slid on each other.
  const bool carried = !sideBySide || s + vn * solver.Dt() < IslandSolver::kRestingShare * solver.Slop();
  solver.Impulses()[slot] = V::Splat(carried ? p.normalImpulse : 0.0f);
  p.rowIndex = slot;
  return slot;
}

// Two friction rows of a point, warm-started with the carried impulse seen
// along this step's tangents.
void BuildPointFriction(IslandSolver& solver, IslandSolver::RowCursor& cursor, const PairFrame& f, const V& n,
                        const V& armA, const V& armB, const V& relative, uint32_t normalSlot, float mu,
                        const V& carried) {
  V t = V::Sub(relative, V::Mul(n, V::Splat(Dot(relative, n))));
  if (Dot(t, t) < 1e-6f) t = V::AnyPerpendicular(n);
  t = V::ClearW(V::Mul(t, V::Splat(1.0f / std::sqrt(Dot(t, t)))));
  const V tangents[2] = {t, V::ClearW(V::Cross3(n, t))};
  for (const V& tangent : tangents) {
    PhysVector4* r = solver.AppendAt(cursor, kRowFriction1D1, f.oneBody, f.indexA, f.indexB);
    solver.Impulses()[ReadHeader(r).slot] = V::Splat(Dot(carried, tangent));
    r[1] = V::Make(0.0f, 0.0f, 0.0f, IslandSolver::kUnlimited);
    r[2] = tangent;
    r[3] = V::ClearW(V::Cross3(armA, tangent));
    const int slotBlock = f.oneBody ? 5 : 6;
    if (!f.oneBody) r[5] = V::ClearW(V::Negate(V::Cross3(armB, tangent)));
    SetWord(&r[slotBlock], 0, normalSlot);
    r[slotBlock + 1] = V::Splat(mu);
  }
}

void BuildManifoldRows(IslandSolver& solver, IslandSolver::RowCursor& cursor, const PairFrame& f, ContactManifold& m,
                       bool patchFriction) {
  const ManifoldPoint& first = m.points[0];
  const PhysicsMaterial* ma = MaterialOf(f.pair->BodyA(), first.shapeA, first.manifoldKey);
  const PhysicsMaterial* mb = MaterialOf(f.pair->BodyB(), first.shapeB, first.manifoldKey);
  const PhysicsMaterial* fallback = PhysicsMaterial::CurrentDefault();
  if (ma == nullptr) ma = fallback;
  if (mb == nullptr) mb = fallback;
  const float mu = (ma != nullptr && mb != nullptr) ? CombineFriction(ma->m_friction, mb->m_friction) : 0.0f;
  const float restitution =
      (ma != nullptr && mb != nullptr) ? PhysicsMaterial::CombineRestitution(ma->m_restitution, mb->m_restitution) : 0.0f;
  const uint32_t count = PointsOf(&m);
  const V n = V::Make(first.normal[0], first.normal[1], first.normal[2], 0.0f);

  const bool side = SideBySide(n, solver.Gravity(), f.oneBody);
  Slope slope{V::Zero(), 0.0f};
  const bool carry =
      solver.WarmStart() && SlopeOf(n, solver.Gravity(), f.oneBody, slope);
  float load = 0.0f;
  for (uint32_t k = 0; carry && k < count; ++k) load += std::fmax(m.points[k].normalImpulse, 0.0f);
  if (!patchFriction || count < 2) {
    // Each point keeps what its own normal impulse allows; the slope's pull
    // bounds them together, however the last step shared it out.
    float held[ContactManifold::kMaxPoints] = {};
    float total = 0.0f;
    for (uint32_t k = 0; carry && k < count; ++k) {
      held[k] = HeldUphill(m.pointFriction[k], slope, mu * m.points[k].normalImpulse);
      total += held[k];
    }
    const float pull = slope.tangent * load;
    const float share = total > pull ? pull / total : 1.0f;
    for (uint32_t k = 0; k < count; ++k) {
      V armA, worldA, armB, relative;
      ManifoldPoint& p = m.points[k];
      PointOf(f.a, p.pointA, armA, worldA);
      const uint32_t slot =
          BuildNormalRow(solver, cursor, f, p, restitution, side, armA, worldA, armB, relative);
      const V pn = V::Make(p.normal[0], p.normal[1], p.normal[2], 0.0f);
      const V carried = carry ? Scale(slope.uphill, held[k] * share) : V::Zero();
      BuildPointFriction(solver, cursor, f, pn, armA, armB, relative, slot, mu, carried);
    }
    return;
  }

  // The patch first, so that its normals' slots follow its own.
  PhysVector4* patch = solver.AppendAt(cursor, kRowFriction3D1, f.oneBody, f.indexA, f.indexB);
  V centre = V::Zero();
  V arms[ContactManifold::kMaxPoints], worlds[ContactManifold::kMaxPoints];
  for (uint32_t k = 0; k < count; ++k) {
    PointOf(f.a, m.points[k].pointA, arms[k], worlds[k]);
    centre = V::Add(centre, worlds[k]);
  }
  centre = V::Mul(centre, V::Splat(1.0f / static_cast<float>(count)));
  float spread = 0.0f;
  for (uint32_t k = 0; k < count; ++k) spread += std::sqrt(Dot(V::Sub(worlds[k], centre), V::Sub(worlds[k], centre)));
  const float radius = std::fmax(spread, 0.001f) / static_cast<float>(count);
  const V hA = V::Sub(centre, f.a.centre);
  const V hB = V::Sub(centre, f.b.centre);
  const V u = V::Sub(VelocityAt(f.a, hA), f.b.solver ? VelocityAt(f.b, hB) : V::Zero());
  V t1 = V::Cross3(u, n);
  const auto tiny = [](const V& v) {
    return std::fabs(v.X()) < 0.001f && std::fabs(v.Y()) < 0.001f && std::fabs(v.Z()) < 0.001f;
  };
  if (tiny(t1)) t1 = V::Cross3(V::Make(1, 0, 0, 0), n);
  if (tiny(t1)) t1 = V::Cross3(V::Make(0, 1, 0, 0), n);
  t1 = V::ClearW(V::Mul(t1, V::Splat(1.0f / std::sqrt(Dot(t1, t1)))));
  const V t2 = V::ClearW(V::Cross3(t1, n));
  // Columns: the two tangents and the twist; each row holds one component
  // of every column.
  const V columnsT[3] = {t1, t2, V::Zero()};
  const V columnsA[3] = {V::Cross3(hA, t1), V::Cross3(hA, t2), V::Mul(n, V::Splat(-radius))};
  const V columnsB[3] = {V::Negate(V::Cross3(hB, t1)), V::Negate(V::Cross3(hB, t2)), V::Mul(n, V::Splat(radius))};
  for (int k = 0; k < 3; ++k) {
    patch[2 + k] = V::Make(columnsT[0].Lane(k), columnsT[1].Lane(k), columnsT[2].Lane(k), 0.0f);
    patch[5 + k] = V::Make(columnsA[0].Lane(k), columnsA[1].Lane(k), columnsA[2].Lane(k), 0.0f);
    if (!f.oneBody) patch[8 + k] = V::Make(columnsB[0].Lane(k), columnsB[1].Lane(k), columnsB[2].Lane(k), 0.0f);
  }
  // The normals' rows follow with the next slots; the patch sums their
  // impulses for its bound.
  const int normals = f.oneBody ? 11 : 14;
  SetWord(&patch[normals], 0, count);
  patch[normals + 1] = V::Splat(mu);
  patch[1] = AnchorBias(solver, f.a, f.b, m, centre, t1, t2, u);
  if (carry) {
    const V carried = Scale(slope.uphill, HeldUphill(m.patchFriction, slope, std::fmin(mu, slope.tangent) * load));
    solver.Impulses()[ReadHeader(patch).slot] = V::Make(Dot(carried, t1), Dot(carried, t2), 0.0f, 0.0f);
  }
  for (uint32_t k = 0; k < count; ++k) {
    V armB, relative;
    BuildNormalRow(solver, cursor, f, m.points[k], restitution, side, arms[k], worlds[k], armB, relative);
  }
}

PairFrame FrameOf(const IslandSolver& solver, const ContactPair* pair) {
  const bool two = solver.IsSolverBody(pair->BodyB());
  return {pair,
          SideOf(pair->BodyA(), true),
          SideOf(pair->BodyB(), two),
          !two,
          solver.IndexOf(pair->BodyA()),
          two ? solver.IndexOf(pair->BodyB()) : uint16_t{0}};
}

// The manifold's rows, then its mean separation beside each point's in its
// normal rows (the last ones the cursor gave), summed as the position pass
// sums them, so that pass can start from the rows.
void BuildManifold(IslandSolver& solver, IslandSolver::RowCursor& cursor, const PairFrame& f, ContactManifold& m,
                   bool patchFriction) {
  BuildManifoldRows(solver, cursor, f, m, patchFriction);
  const uint32_t kind = f.oneBody ? kRowContactNormal1 : kRowContactNormal2;
  const uint32_t count = PointsOf(&m);
  PhysVector4* first = solver.Rows(kind) + (cursor.fill[kind] - count) * kRowStride[kind];
  float mean = 0.0f;
  for (uint32_t k = 0; k < count; ++k) mean += first[k * kRowStride[kind] + row::kSeparations].Lane(kSeparationLane);
  mean /= static_cast<float>(count);
  for (uint32_t k = 0; k < count; ++k) SetLaneValue(&first[k * kRowStride[kind] + row::kSeparations], kMeanSeparationLane, mean);
}

// f(frame, manifold) for the island being built.
template <typename F>
void ForEachRespondingManifoldOf(IslandSolver& solver, F f) {
  const Island* island = solver.CurrentIsland();
  // A coloured solver's rows go colour by colour.
  uint32_t count = island->ContactPairCount();
  const uint32_t* order = solver.PairOrder(count);
  for (uint32_t k = 0; k < count; ++k) {
    ContactPair* pair = island->ContactPairAt(order != nullptr ? order[k] : k);
    if (!PairResponds(pair, *island)) continue;
    const PairFrame frame = FrameOf(solver, pair);
    for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
      ContactManifold* m = pair->ManifoldEntry(e).manifold;
      if (ManifoldResponds(m)) f(frame, *m);
    }
  }
}

template <typename F>
void ForEachRespondingManifold(IslandSolver& solver, F f) {
  solver.ForEachIsland([&](Island&) { ForEachRespondingManifoldOf(solver, f); });
}

}  // namespace

void IslandSolver::BuildContactRows() {
  const bool patchFriction = (m_flags & kSolverFrictionModeMask) == 0;
  if (m_colourOffset != 0) {
    // Every pair's rows have their places: the pairs are built at once.
    const uint32_t* end = ColourWords(m_pairTable) + m_pairCount * kPairWords;
    RunPhase({this, kPhaseBuild, false, false, false, ColourWords(m_pieceTable), m_pieceCount});
    for (uint32_t j = 0; j < kContactKindCount; ++j) m_layout.fill[kContactKinds[j]] = end[j];
    m_rowCounter = end[kContactKindCount];
    m_separationsCurrent = true;
    return;
  }
  uint32_t island = 0;
  RowCursor own = OwnCursor();
  ForEachIsland([&](Island&) {
    MarkSegment(island++);
    ForEachRespondingManifoldOf(*this, [this, patchFriction, &own](const PairFrame& f, ContactManifold& m) {
      BuildManifold(*this, own, f, m, patchFriction);
    });
  });
  MarkSegment(island);
  m_separationsCurrent = true;
}

void IslandSolver::BuildPairRows(uint32_t q) {
  const bool patchFriction = (m_flags & kSolverFrictionModeMask) == 0;
  const uint32_t* entry = ColourWords(m_pairTable) + q * kPairWords;
  uint32_t fill[kRowKindCount] = {};
  for (uint32_t j = 0; j < kContactKindCount; ++j) fill[kContactKinds[j]] = entry[j];
  uint32_t slot = entry[kContactKindCount];
  RowCursor cursor{fill, &slot};
  ContactPair* pair = m_island->ContactPairAt(ColourWords(m_pairOrder)[q]);
  const PairFrame frame = FrameOf(*this, pair);
  for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
    ContactManifold* m = pair->ManifoldEntry(e).manifold;
    if (ManifoldResponds(m)) BuildManifold(*this, cursor, frame, *m, patchFriction);
  }
}

// A position row from its normal row: the bias from the point's separation
// or its manifold's mean, no turning for a pass that only translates, and
// no impulse.
void IslandSolver::SetPositionRow(PhysVector4* r, bool oneBody, float s, const PositionPass& pass, bool& deeper) {
  const float bias = std::fmin(pass.factor * (s - pass.target), 0.0f);
  deeper = deeper || bias < 0.0f;
  r[row::kBias] = V::Splat(bias);
  if (!pass.turn) {
    // Translation only: the effective mass is then the linear one, so
    // the pass reaches its target instead of a quarter of it.
    r[row::kAngularA] = V::Zero();
    if (!oneBody) r[row::kAngularB] = V::Zero();
  }
  Impulses()[ReadHeader(r).slot] = V::Zero();
}

bool IslandSolver::BuildPositionRows(const PositionPass& pass) {
  if (m_separationsCurrent) return PositionRowsFromSeparations(pass);
  m_layout.fill[kRowContactNormal1] = 0;
  m_layout.fill[kRowContactNormal2] = 0;
  bool deeper = false;
  uint8_t* corrected = IslandFlags();
  uint32_t island = 0;
  ForEachIsland([&](Island&) {
    bool islandDeeper = false;
    ForEachRespondingManifoldOf(*this, [this, &pass, &islandDeeper](const PairFrame& f, ContactManifold& m) {
      const uint32_t kind = f.oneBody ? kRowContactNormal1 : kRowContactNormal2;
      const uint32_t count = PointsOf(&m);
      float separation[ContactManifold::kMaxPoints];
      float mean = 0.0f;
      for (uint32_t k = 0; k < count; ++k) {
        const ManifoldPoint& p = m.points[k];
        V armA, armB, worldA, worldB;
        PointOf(f.a, p.pointA, armA, worldA);
        PointOf(f.b, p.pointB, armB, worldB);
        separation[k] = Dot(V::Sub(worldB, worldA), V::Make(p.normal[0], p.normal[1], p.normal[2], 0.0f));
        mean += separation[k];
      }
      mean /= static_cast<float>(count);
      for (uint32_t k = 0; k < count; ++k) {
        // A pass that only translates lifts a manifold by its mean depth: by
        // its deepest point it raised a tilted box's shallow side off, the box
        // fell back onto it the next step, and a tall stack rocked ever more.
        const float s = pass.turn ? separation[k] : mean;
        PhysVector4* r = Rows(kind) + m_layout.fill[kind]++ * kRowStride[kind];
        SetPositionRow(r, f.oneBody, s, pass, islandDeeper);
      }
    });
    corrected[island++] = islandDeeper ? 1 : 0;
    deeper = deeper || islandDeeper;
  });
  return deeper;
}

void IslandSolver::PositionRowsOf(uint32_t kind, uint32_t begin, uint32_t end, const PositionPass& pass,
                                  bool& deeper) {
  const uint32_t stride = kRowStride[kind];
  for (uint32_t i = begin; i < end; ++i) {
    PhysVector4* r = Rows(kind) + i * stride;
    const float s = r[row::kSeparations].Lane(pass.turn ? kSeparationLane : kMeanSeparationLane);
    SetPositionRow(r, kind == kRowContactNormal1, s, pass, deeper);
  }
}

bool IslandSolver::PositionRowsFromSeparations(const PositionPass& pass) {
  if (m_colourOffset != 0) {
    // One island: its rows in chunks, on the team.
    m_positionPass = pass;
    m_deeper.store(0, std::memory_order_relaxed);
    const uint32_t one = (m_layout.fill[kRowContactNormal1] + kChunkRows - 1) / kChunkRows;
    const uint32_t two = (m_layout.fill[kRowContactNormal2] + kChunkRows - 1) / kChunkRows;
    RunPhase({this, kPhasePositionRows, false, false, false, nullptr, one + two});
    const bool deeper = m_deeper.load(std::memory_order_relaxed) != 0;
    IslandFlags()[0] = deeper ? 1 : 0;
    return deeper;
  }
  bool deeper = false;
  uint8_t* corrected = IslandFlags();
  for (uint32_t k = 0; k < m_islandCount; ++k) corrected[k] = 0;
  for (uint32_t kind : {kRowContactNormal1, kRowContactNormal2}) {
    for (uint32_t k = 0; k < m_islandCount; ++k) {
      uint32_t begin = 0, end = m_layout.fill[kind];
      IslandRows(kind, k, begin, end);
      bool islandDeeper = false;
      PositionRowsOf(kind, begin, end, pass, islandDeeper);
      corrected[k] = corrected[k] | (islandDeeper ? 1 : 0);
      deeper = deeper || islandDeeper;
    }
  }
  return deeper;
}

namespace {

// How fast a patch's bodies slide on each other along its two tangents
// (squared), from the velocities the solve left them (rows 2-4 hold the
// tangents, 5-7 the angular block of A, two-body 8-10 that of B, each as
// columns).
float PatchSlipSquared(IslandSolver& solver, const PhysVector4* r, bool oneBody) {
  const RowHeader h = ReadHeader(r);
  const SolverBodyVelocity& a = solver.Velocities()[h.bodyA];
  const SolverBodyVelocity* b = oneBody ? nullptr : &solver.Velocities()[h.bodyB];
  float slip = 0.0f;
  for (int j = 0; j < 2; ++j) {
    const V t = V::Make(r[2].Lane(j), r[3].Lane(j), r[4].Lane(j), 0.0f);
    float along = Dot(t, a.linear) + Dot(V::Make(r[5].Lane(j), r[6].Lane(j), r[7].Lane(j), 0.0f), a.angular);
    if (b != nullptr) {
      along += Dot(V::Make(r[8].Lane(j), r[9].Lane(j), r[10].Lane(j), 0.0f), b->angular) - Dot(t, b->linear);
    }
    slip += along * along;
  }
  return slip;
}

// What a manifold's rows carried to the next step: each point's normal
// impulse and the friction, from the friction rows next[] points at (the
// manifold's; advanced past them).
void StoreManifoldImpulses(IslandSolver& solver, uint32_t next[kRowKindCount], bool oneBody, ContactManifold& m,
                           bool keep, bool patchFriction) {
  const PhysVector4* impulses = solver.Impulses();
  const uint32_t count = PointsOf(&m);
  for (uint32_t k = 0; k < count; ++k) {
    m.points[k].normalImpulse = keep ? impulses[m.points[k].rowIndex].X() : 0.0f;
  }
  if (patchFriction && count > 1) {
    const uint32_t kind = oneBody ? kRowFriction3D1 : kRowFriction3D2;
    const PhysVector4* r = solver.Rows(kind) + next[kind]++ * kRowStride[kind];
    const V solved = V::ClearW(impulses[ReadHeader(r).slot]);
    float load = 0.0f;
    for (uint32_t k = 0; k < count; ++k) load += impulses[m.points[k].rowIndex].X();
    const float mu = r[oneBody ? 12 : 15].X();
    if (m.anchored != 0 && Dot(solved, solved) >= kSlidingShare * kSlidingShare * mu * mu * load * load) {
      const V n = V::Make(m.points[0].normal[0], m.points[0].normal[1], m.points[0].normal[2], 0.0f);
      if (SideBySide(n, solver.Gravity(), oneBody) ||
          PatchSlipSquared(solver, r, oneBody) > kLetGoSpeed * kLetGoSpeed) {
        m.anchored = 0;
      }
    }
    const V lambda = keep ? solved : V::Zero();
    // Rows 2-4 hold the two tangents as their first two columns.
    V world = V::Zero();
    for (int j = 0; j < 2; ++j) {
      world = V::Add(world, Scale(V::Make(r[2].Lane(j), r[3].Lane(j), r[4].Lane(j), 0.0f), lambda.Lane(j)));
    }
    V::StoreXyz(world, m.patchFriction);
    // Points are not told how the patch shared it out: a manifold that
    // drops to one point starts its rows afresh, not from an older step.
    std::memset(m.pointFriction, 0, sizeof m.pointFriction);
    return;
  }
  // The points' sum is what a patch starts from if the manifold grows.
  V total = V::Zero();
  const uint32_t kind = oneBody ? kRowFriction1D1 : kRowFriction1D2;
  for (uint32_t k = 0; k < count; ++k) {
    V world = V::Zero();
    for (int j = 0; j < 2; ++j) {
      const PhysVector4* r = solver.Rows(kind) + next[kind]++ * kRowStride[kind];
      if (keep) world = V::Add(world, Scale(r[row::kLinear], impulses[ReadHeader(r).slot].X()));
    }
    V::StoreXyz(world, m.pointFriction[k]);
    total = V::Add(total, world);
  }
  V::StoreXyz(total, m.patchFriction);
}

}  // namespace

void IslandSolver::StoreContactImpulses() {
  if (m_colourOffset != 0) {
    // Each pair's rows are where the pair table puts them: all at once.
    RunPhase({this, kPhaseStore, false, false, false, ColourWords(m_pieceTable), m_pieceCount});
    return;
  }
  const bool keep = (m_flags & kSolverWarmStart) != 0;
  const bool patchFriction = (m_flags & kSolverFrictionModeMask) == 0;
  // Friction rows are visited in the order they were built, so each
  // manifold finds its own.
  uint32_t next[kRowKindCount] = {};
  ForEachRespondingManifold(*this, [&](const PairFrame& f, ContactManifold& m) {
    StoreManifoldImpulses(*this, next, f.oneBody, m, keep, patchFriction);
  });
}

void IslandSolver::StorePairImpulses(uint32_t q) {
  const bool keep = (m_flags & kSolverWarmStart) != 0;
  const bool patchFriction = (m_flags & kSolverFrictionModeMask) == 0;
  const uint32_t* entry = ColourWords(m_pairTable) + q * kPairWords;
  uint32_t next[kRowKindCount] = {};
  for (uint32_t j = 0; j < kContactKindCount; ++j) next[kContactKinds[j]] = entry[j];
  ContactPair* pair = m_island->ContactPairAt(ColourWords(m_pairOrder)[q]);
  // Storing needs only whether body B is solved, not the bodies' frames.
  const bool oneBody = !IsSolverBody(pair->BodyB());
  for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) {
    ContactManifold* m = pair->ManifoldEntry(e).manifold;
    if (ManifoldResponds(m)) StoreManifoldImpulses(*this, next, oneBody, *m, keep, patchFriction);
  }
}

}  // namespace motion
