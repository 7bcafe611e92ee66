// The island solver's joint rows, by joint kind. Positional errors are
// corrected by a share of 0.4 per step in the velocity pass; limits act
// speculatively until they are reached.
#include <algorithm>
#include <cmath>

#include "collision/ellipse.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/island.h"
#include "runtime/jointkinds.h"
#include "simulation/islandsolver.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

using V = PhysVector4;

// The test is "greater than zero", so a zero vector, or one whose length is NaN, gives the zero
// vector instead of a division by zero. Rows built on a degenerate axis then hold zeros rather
// than infinities.
V UnitOrZero(const V& a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0.0f ? V::ClearW(V::Mul(a, V::Splat(1.0f / length))) : V::Zero();
}
float Length(const V& a) { return std::sqrt(Dot(a, a)); }
V Rotate(const PhysMatrix33& m, const V& v) { return V::ClearW(PhysMatrix33::Combine(m, v)); }
// One body of a joint as the rows see it; a missing or static body B is
// not in the solver.
struct JointBody {
  // False also means that index was left at 0 and must not be read as a solver record.
  bool solver;
  uint16_t index;
  PhysTransform transform;
  // Stays zero for a body that is not a dynamic rigid body, so its arm starts at the body's own
  // origin.
  V localCentre;
  // World anchor and the arm from the centre of mass to it.
  void Anchor(const V& local, V& world, V& arm) const {
    world = V::ClearW(transform.TransformPoint(local));
    // An arm is a difference of two points, so it takes the rotation only. A local anchor of (2,
    // 0, 0) with a centre at (0.5, 0, 0) gives (1.5, 0, 0) turned into the world, wherever the
    // body stands.
    arm = V::ClearW(transform.RotateVector(V::Sub(local, localCentre)));
  }
  V Axis(const V& local) const { return V::ClearW(transform.RotateVector(local)); }
};

// With a null body the transform stays the identity, so the joint's local anchor and axes for that
// side are read as world values. A body outside the solver still gives its real transform; only
// its index is left out.
JointBody BodyOf(const Collidable* body, bool solver, const IslandSolver& s) {
  JointBody b{solver, 0, PhysTransform::Identity(), V::Zero()};
  if (body == nullptr) return b;
  b.transform = body->Transform();
  if (solver) b.index = s.IndexOf(body);
  if (body->IsKind(kKindDynamicRigidBody)) b.localCentre = V::ClearW(static_cast<const DynamicRigidBody*>(body)->m_centerOfMass);
  return b;
}

bool TwoBodies(const Joint* joint, const Island& island) { return IsIslandBody(joint->BodyB(), island); }

bool Rigid(const SixDofAxis& axis) { return axis.stiffness >= IslandSolver::kRigidStiffness; }

// CountJointRows and BuildSixDof both branch on this test. They must keep sharing it, or the rows
// counted and the rows appended would be of different kinds.
bool AllLinearLockedRigid(const SixDofParams& p) {
  for (int i = 0; i < 3; ++i) {
    if (p.axis[i].freedom != kAxisLocked || !Rigid(p.axis[i])) return false;
  }
  return true;
}

// Adding two (0 or 1) to a one-body kind steps to its two-body kind, so each pair must stay
// adjacent and in that order in the enumeration. A limited axis takes two rows, one for each
// bound, and an axis neither limited nor locked takes none.
void CountAxis(uint32_t counts[kRowKindCount], const SixDofAxis& axis, bool angular, uint32_t two) {
  if (axis.freedom == kAxisLimited) {
    counts[kRowLimit1 + two] += 2;
  } else if (axis.freedom == kAxisLocked) {
    const uint32_t rigidKind = angular ? kRowAngular1 : kRowDirectional1;
    const uint32_t springKind = angular ? kRowSoftAngular1 : kRowSoftDirectional1;
    counts[(Rigid(axis) ? rigidKind : springKind) + two] += 1;
  }
}

}  // namespace

// Adds to counts without clearing them, so the caller supplies the starting values. Each case has
// to match what the builder for that joint kind appends below: a row added to a builder needs its
// count here too.
void CountJointRows(uint32_t counts[kRowKindCount], const Island& island) {
  for (uint32_t i = 0; i < island.JointCount(); ++i) {
    const Joint* joint = island.JointAt(i);
    const uint32_t two = TwoBodies(joint, island) ? 1 : 0;
    switch (joint->GetType()) {
      case kJointPointToPoint:
        counts[kRowPoint1 + two] += 1;
        break;
      case kJointSixDof: {
        const SixDofParams& p = static_cast<const SixDofJoint*>(joint)->m_params;
        // One point block stands in for the three separate linear rows; the angular axes are
        // counted one by one in either case.
        if (AllLinearLockedRigid(p)) {
          counts[kRowPoint1 + two] += 1;
        } else {
          for (int a = 0; a < 3; ++a) CountAxis(counts, p.axis[a], false, two);
        }
        for (int a = 3; a < 6; ++a) CountAxis(counts, p.axis[a], true, two);
        break;
      }
      case kJointHinge:
        // The block and the limit pair are counted whatever useLimits holds. That flag adds the
        // one further row which BuildHinge requests through AddAngularMotor.
        counts[kRowHinge1 + two] += 1;
        counts[kRowLimit1 + two] += 2;
        if (static_cast<const HingeJoint*>(joint)->m_params.useLimits != 0) counts[kRowDirectional1 + two] += 1;
        break;
      case kJointCallback:
        // This kind is not offset by two, because the block records for itself whether it has one
        // body or two.
        counts[kRowMultiRow6] += 1;
        break;
      case kJointConeTwist: {
        const ConeTwistParams& p = static_cast<const ConeTwistJoint*>(joint)->m_params;
        counts[kRowPoint1 + two] += 1;
        // One row is the swing limit. The twist limit adds four: both bounds about A's main axis
        // and both about B's.
        counts[kRowLimit1 + two] += p.useTwistLimit != 0 ? 5 : 1;
        if (p.driveEnabled != 0) counts[kRowOrientation1 + two] += 1;
        break;
      }
      case kJointContact:
        counts[kRowUnilateral1 + two] += 1;
        break;
      default:
        break;
    }
  }
}

namespace {

struct JointFrame {
  bool oneBody;
  uint16_t a;
  // Zero when oneBody is set; it names no body then.
  uint16_t b;
  JointBody bodyA;
  JointBody bodyB;
};

void BuildPointToPoint(IslandSolver& s, const JointFrame& f, const PointToPointParams& p) {
  V pA, rA, pB, rB;
  f.bodyA.Anchor(p.anchor[0], pA, rA);
  f.bodyB.Anchor(p.anchor[1], pB, rB);
  s.AddPointBlock(f.oneBody, f.a, f.b, rA, rB, V::Sub(pA, pB));
}

// The angular triple (axis, u, v) of each of a six-degree joint's angular
// axes; the angle about the axis is the one that turns v into u.
void SixDofTriples(const V xa, const V ya, const V za, const V xb, const V yb, const V zb, bool swapped, V out[3][3]) {
  // When the two frames coincide, za x xb gives e = y and e x za gives c = x, so u equals v in all
  // three triples and each angle is zero. In either order u lies on A's side and v on B's, or is
  // the shared e, so the angles describe A relative to B.
  if (!swapped) {
    V e = UnitOrZero(V::Cross3(za, xb));
    V c = UnitOrZero(V::Cross3(e, za));
    // Within about 0.8 degrees of parallel the cross product above is too short to give a steady
    // direction. B's y axis is across xb, hence nearly across za as well, so c is taken from it
    // and e completes the frame.
    if (std::fabs(Dot(za, xb)) >= 0.9999f) {
      c = UnitOrZero(V::Cross3(yb, za));
      e = UnitOrZero(V::Cross3(za, c));
    }
    const V t[3][3] = {{xb, e, yb}, {e, c, xb}, {za, ya, e}};
    std::copy(&t[0][0], &t[0][0] + 9, &out[0][0]);
  } else {
    V e = UnitOrZero(V::Cross3(zb, xa));
    V c = UnitOrZero(V::Cross3(e, zb));
    if (std::fabs(Dot(zb, xa)) >= 0.9999f) {
      c = UnitOrZero(V::Cross3(ya, zb));
      e = UnitOrZero(V::Cross3(zb, c));
    }
    const V t[3][3] = {{xa, ya, e}, {e, xa, c}, {zb, e, yb}};
    std::copy(&t[0][0], &t[0][0] + 9, &out[0][0]);
  }
}

void BuildSixDof(IslandSolver& s, const JointFrame& f, const SixDofParams& p, bool swapped) {
  V pA, rA, pB, rB;
  f.bodyA.Anchor(p.frame[0][0], pA, rA);
  f.bodyB.Anchor(p.frame[1][0], pB, rB);
  const V xa = f.bodyA.Axis(p.frame[0][1]), ya = f.bodyA.Axis(p.frame[0][2]), za = f.bodyA.Axis(p.frame[0][3]);
  const V xb = f.bodyB.Axis(p.frame[1][1]), yb = f.bodyB.Axis(p.frame[1][2]), zb = f.bodyB.Axis(p.frame[1][3]);
  if (AllLinearLockedRigid(p)) {
    s.AddPointBlock(f.oneBody, f.a, f.b, rA, rB, V::Sub(pA, pB));
  } else {
    // The linear axes follow A's frame, or B's when swapped, while the anchors and arms keep their
    // A, B order.
    const V axes[3] = {swapped ? xb : xa, swapped ? yb : ya, swapped ? zb : za};
    for (int i = 0; i < 3; ++i) {
      const SixDofAxis& axis = p.axis[i];
      if (axis.freedom == kAxisLocked && Rigid(axis)) {
        s.AddDistanceRow(f.oneBody, f.a, f.b, axes[i], pA, pB, rA, rB);
      } else if (axis.freedom == kAxisLocked) {
        s.AddSoftDistanceRow(f.oneBody, f.a, f.b, axes[i], pA, pB, rA, rB, axis.stiffness, axis.damping);
      } else if (axis.freedom == kAxisLimited) {
        // Here the two indices come before the one-body flag, unlike in the neighbouring calls. A
        // mix-up would compile, since bool and uint16_t convert silently.
        s.AddLinearLimitPair(f.a, f.b, f.oneBody, axes[i], pA, pB, rA, rB, axis.limitMin, axis.limitMax);
      }
    }
  }
  V triples[3][3];
  SixDofTriples(xa, ya, za, xb, yb, zb, swapped != 0, triples);
  for (int i = 0; i < 3; ++i) {
    const SixDofAxis& axis = p.axis[3 + i];
    const V& a = triples[i][0];
    const V& u = triples[i][1];
    const V& v = triples[i][2];
    if (axis.freedom == kAxisLimited) {
      const float theta = AngleAroundAxis(a, u, v);
      // Sign times angle plus bound is the room left before a limit. With limits of -0.5 and 1.0
      // and theta at 0.2, this row has -0.2 + 1.0 = 0.8 left and the next 0.2 + 0.5 = 0.7.
      s.AddLimitRow(f.oneBody, f.a, f.b, a, theta, -1.0f, axis.limitMax);
      s.AddLimitRow(f.oneBody, f.a, f.b, a, theta, 1.0f, -axis.limitMin);
    } else if (axis.freedom == kAxisLocked) {
      if (Rigid(axis)) {
        s.AddAngleRow(f.oneBody, f.a, f.b, a, u, v);
      } else {
        s.AddSoftAngleRow(f.oneBody, f.a, f.b, a, u, v, axis.stiffness, axis.damping);
      }
    }
  }
}

// Fills the matrix rows of a three-column frame: row k holds component k
// of every column.
void StoreColumns(PhysVector4* rows, const V c0, const V c1, const V c2) {
  for (int k = 0; k < 3; ++k) rows[k] = V::Make(c0.Lane(k), c1.Lane(k), c2.Lane(k), 0.0f);
}

void BuildHinge(IslandSolver& s, const JointFrame& f, HingeJoint& joint) {
  const HingeParams& p = joint.m_params;
  V pA, rA, pB, rB;
  f.bodyA.Anchor(p.anchor[0], pA, rA);
  f.bodyB.Anchor(p.anchor[1], pB, rB);
  const V hA = UnitOrZero(f.bodyA.Axis(p.rotationAxis[0]));
  const V hB = UnitOrZero(f.bodyB.Axis(p.rotationAxis[1]));
  const V sA = UnitOrZero(f.bodyA.Axis(p.secondaryAxis[0]));
  const V sB = UnitOrZero(f.bodyB.Axis(p.secondaryAxis[1]));
  const V tA = V::ClearW(V::Cross3(hA, sA));
  // Turns a positional error into a correcting speed. With a share of 0.4 and a step of 1/60 s, k
  // is 24, so a gap of 0.01 asks for 0.24 units per second.
  const float k = IslandSolver::kJointBaumgarte * s.InverseDt();

  // The five-row block: the point block's three rows and two angular rows
  // across the hinge axis.
  PhysVector4* r = s.Append(kRowHinge1, f.oneBody, f.a, f.b);
  const V bias = V::Mul(V::Sub(pA, pB), V::Splat(k));
  r[1] = V::ClearW(bias);
  // The three rows form the matrix of rA x. Column j is rA crossed with world axis j, the angular
  // part of the point row along that axis, which matches the one-column-per-row layout of
  // StoreColumns.
  const float ax = rA.X(), ay = rA.Y(), az = rA.Z();
  r[2] = V::Make(0.0f, -az, ay, 0.0f);
  r[3] = V::Make(az, 0.0f, -ax, 0.0f);
  r[4] = V::Make(-ay, ax, 0.0f, 0.0f);
  StoreColumns(r + 8, hA, sA, tA);
  // The cross product is zero when the hinge axes agree, and its length is the sine of the angle
  // between them: a tilt of 0.1 rad gives about 0.0998.
  const V tilt = V::Cross3(hB, hA);
  // The lanes line up with the columns stored from r + 8: nothing for hA, about which the hinge
  // turns freely, then the tilt along sA and along tA.
  r[14] = V::Make(0.0f, k * Dot(tilt, sA), k * Dot(tilt, tA), 0.0f);
  // B's part has the opposite signs to A's. Slots 16 to 21 are written for the two-body kind only.
  if (!f.oneBody) {
    const float bx = rB.X(), by = rB.Y(), bz = rB.Z();
    r[16] = V::Make(0.0f, bz, -by, 0.0f);
    r[17] = V::Make(-bz, 0.0f, bx, 0.0f);
    r[18] = V::Make(by, -bx, 0.0f, 0.0f);
    StoreColumns(r + 19, V::Negate(hA), V::Negate(sA), V::Negate(tA));
  }

  // The angle that turns B's secondary axis into A's about the hinge, so it grows as A turns
  // positively relative to B.
  const float theta = AngleAroundAxis(hB, sA, sB);
  if (joint.m_swapped == 0) {
    s.AddLimitRow(f.oneBody, f.a, f.b, hB, theta, -1.0f, p.maxLimit);
    s.AddLimitRow(f.oneBody, f.a, f.b, hB, theta, 1.0f, -p.minLimit);
  } else {
    // With the bodies swapped, the angle has the opposite sign, so the range becomes -maxLimit to
    // -minLimit. Limits of -0.2 and 1.0 allow theta from -1.0 to 0.2.
    s.AddLimitRow(f.oneBody, f.a, f.b, hB, theta, -1.0f, -p.minLimit);
    s.AddLimitRow(f.oneBody, f.a, f.b, hB, theta, 1.0f, p.maxLimit);
  }
  if (p.useLimits != 0) {
    float target = joint.MotorTarget();
    // The target follows the same change of sign as the limits, since it is passed along with the
    // theta measured above.
    if (joint.m_swapped != 0) target = -target;
    s.AddAngularMotor(f.oneBody, f.a, f.b, p.useLimits, hB, target, theta, p.maxMotorSpeed, p.maxMotorForce);
    joint.BodyA()->NotifyListeners(kBodyEventStateChanged);
  }
}

void BuildCallback(IslandSolver& s, const JointFrame& f, const CallbackJoint& joint) {
  PhysVector4* r = s.Append(kRowMultiRow6, true, f.a, f.b);
  // Appended as the one-body kind of its pair; the block carries its own
  // one-body flag and both body indices.
  WriteHeader(r, {f.a, f.b, ReadHeader(r).slot, 0});
  // A negative row count becomes zero and an excessive one is cut to kMaxRows, which keeps the
  // writes below within that many rows.
  const uint32_t count = static_cast<uint32_t>(std::clamp(joint.m_rowCount, 0, CallbackJoint::kMaxRows));
  SetWord(&r[row::kMultiRowCount], 0, f.oneBody ? 1u : 0u);
  SetWord(&r[row::kMultiRowCount], 1, count);
  const bool swap = joint.m_swapped != 0;
  for (uint32_t i = 0; i < count; ++i) {
    const float* w = joint.m_rows[i];
    // Each row takes eight vectors, so row 2 starts 16 past kMultiRowFirst.
    PhysVector4* q = r + row::kMultiRowFirst + 8 * i;
    const V first[2] = {V::Make(w[0], w[1], w[2], 0.0f), V::Make(w[3], w[4], w[5], 0.0f)};
    const V second[2] = {V::Make(w[6], w[7], w[8], 0.0f), V::Make(w[9], w[10], w[11], 0.0f)};
    // The block expects the solver's A first. Floats 0 to 5 belong to the joint's first side and 6
    // to 11 to its second, so a swapped joint exchanges the pairs.
    q[0] = swap ? second[0] : first[0];
    q[1] = swap ? second[1] : first[1];
    q[2] = swap ? first[0] : second[0];
    q[3] = swap ? first[1] : second[1];
    q[4] = V::Splat(w[CallbackJoint::kValue]);
    q[5] = V::Splat(w[CallbackJoint::kLower]);
    q[6] = V::Splat(w[CallbackJoint::kUpper]);
    q[7] = V::Splat(w[CallbackJoint::kStartImpulse]);
  }
}

// The axis and error of a swing against an elliptic cone.
void SwingConeLimit(const ConeTwistParams& p, float swing, float direction, const V& plane, const V& turning, V& axis,
                    float& error) {
  // The circular cone and the near-zero swing both return with this axis; only the elliptic case
  // tilts it.
  axis = plane;
  // With equal limits the cone is round, and the room left is simply the limit less the swing,
  // with no search on the ellipse.
  if (std::fabs(p.coneLimit1 / p.coneLimit2 - 1.0f) < 1e-4f) {
    error = p.coneLimit1 - swing;
    return;
  }
  // The direction means nothing at a vanishing swing, and swing is a divisor further down.
  if (swing < 1e-5f) {
    error = 0.0f;
    return;
  }
  // The swing becomes a point in a plane, where the allowed region is an ellipse with the two cone
  // limits as its half axes.
  const float x = swing * std::cos(direction);
  const float y = swing * std::sin(direction);
  float px = 0.0f, py = 0.0f, nx = 1.0f, ny = 0.0f;
  ClosestPointOnEllipse(x, y, p.coneLimit1, p.coneLimit2, px, py);
  EllipseNormal(p.coneLimit1, p.coneLimit2, px, py, nx, ny);
  // Signed distance to the ellipse along its normal. With limits 0.5 and 0.3, a swing of 0.2 at a
  // direction of 90 degrees is the point (0, 0.2); the closest point is (0, 0.3) with normal (0,
  // 1), so the error is 0.1. A swing of 0.4 gives -0.1.
  error = (px - x) * nx + (py - y) * ny;
  // The quotient is the sine of the angle from the normal to the swing's direction. The clamp
  // stops rounding from pushing it past 1, where asin returns NaN. Turning the axis by this angle
  // makes the row act along the normal rather than straight at the centre.
  const float turn = std::asin(std::clamp((y * nx - x * ny) / swing, -1.0f, 1.0f));
  axis = Rotate(PhysMatrix33::SetAxisAngle(turning, turn), plane);
}

// The rotation followed by a right-handed turn of angle about axis.
PhysMatrix33 ThenTurn(const PhysMatrix33& rotation, const V& axis, float angle) {
  return PhysMatrix33::Multiply(PhysMatrix33::SetAxisAngle(axis, angle), rotation);
}

void BuildConeTwist(IslandSolver& s, const JointFrame& f, const ConeTwistJoint& joint) {
  const ConeTwistParams& p = joint.m_params;
  V pA, rA, pB, rB;
  f.bodyA.Anchor(p.anchor[0], pA, rA);
  f.bodyB.Anchor(p.anchor[1], pB, rB);
  s.AddPointBlock(f.oneBody, f.a, f.b, rA, rB, V::Sub(pA, pB));

  const V aA = UnitOrZero(f.bodyA.Axis(p.mainAxis[0]));
  const V aB = UnitOrZero(f.bodyB.Axis(p.mainAxis[1]));
  const V sA = UnitOrZero(f.bodyA.Axis(p.secondaryAxis[0]));
  const V sB = UnitOrZero(f.bodyB.Axis(p.secondaryAxis[1]));
  V plane = V::Cross3(aA, aB);
  // Aligned main axes leave no swing plane, so any direction across aB will do. World x is tried
  // first, then y, as aB cannot be parallel to both.
  if (Length(plane) < 1e-4f) plane = V::Cross3(aB, V::Make(1, 0, 0, 0));
  if (Length(plane) < 1e-4f) plane = V::Cross3(aB, V::Make(0, 1, 0, 0));
  plane = UnitOrZero(plane);
  const float s0 = AngleAroundAxis(plane, aA, aB);
  // The plane axis is aA x aB, so the angle that turns aB into aA comes out negative: axes 0.3 rad
  // apart give s0 = -0.3 and a swing of 0.3.
  const float swing = -s0;
  const bool swapped = joint.m_swapped != 0;
  const float direction = swapped ? AngleAroundAxis(aA, sA, plane) : AngleAroundAxis(aB, sB, plane);
  V axis;
  float error = 0.0f;
  SwingConeLimit(p, swing, direction, plane, swapped ? aB : aA, axis, error);
  // The error is already the room left, hence a sign of 1 and a bound of 0.
  s.AddLimitRow(f.oneBody, f.a, f.b, axis, error, 1.0f, 0.0f);

  if (p.useTwistLimit != 0) {
    // Turning by s0 carries aB onto aA, which takes the swing out of B's secondary axis. What
    // angle remains to sA is twist alone.
    const V unswung = Rotate(PhysMatrix33::SetAxisAngle(plane, s0), sB);
    const float twist = AngleAroundAxis(aA, sA, unswung);
    // The limit is symmetric, so swapped bodies need no special case. A twist of 0.2 against a
    // limit of 0.5 leaves 0.7 in this row and 0.3 in the next.
    s.AddLimitRow(f.oneBody, f.a, f.b, aA, twist, 1.0f, p.twistLimit);
    s.AddLimitRow(f.oneBody, f.a, f.b, aA, twist, -1.0f, p.twistLimit);
    s.AddLimitRow(f.oneBody, f.a, f.b, aB, twist, 1.0f, p.twistLimit);
    s.AddLimitRow(f.oneBody, f.a, f.b, aB, twist, -1.0f, p.twistLimit);
  }
  if (p.driveEnabled != 0) {
    // A copy, because ClampRotation edits its argument in place and the joint's reference must
    // stay as set.
    PhysMatrix33 target = p.reference;
    // The transpose of a rotation is its inverse, so the target again takes A's frame into B's,
    // the same sense as relative below.
    if (swapped) target = PhysMatrix33::Transpose(target);
    joint.ClampRotation(target);  // a target outside the limits would fight the limit rows
    const PhysMatrix33 rotationA = RotationOf(f.bodyA.transform);
    const PhysMatrix33 rotationB = RotationOf(f.bodyB.transform);
    const PhysMatrix33 relative = PhysMatrix33::MultiplySimd(PhysMatrix33::Transpose(rotationB), rotationA);
    s.AddOrientationLock(f.oneBody, f.a, f.b, p.maxDriveSpeed, p.maxDriveForce, target, relative, rotationA);
    joint.BodyA()->NotifyListeners(kBodyEventStateChanged);
  }
}

void BuildContactJoint(IslandSolver& s, const JointFrame& f, const ContactJoint& joint) {
  V pA, rA, pB, rB;
  f.bodyA.Anchor(joint.m_anchor[0], pA, rA);
  f.bodyB.Anchor(joint.m_anchor[1], pB, rB);
  const V n = V::ClearW(joint.m_direction);
  const V d = V::Sub(pB, pA);
  const float separation = Dot(d, n);
  // Both arms are moved to the midpoint between the anchors, A's forward by half the gap and B's
  // back by half, so the two bodies are pushed at one common point.
  const V half = V::Mul(d, V::Splat(0.5f));
  PhysVector4* r = s.Append(kRowUnilateral1, f.oneBody, f.a, f.b);
  // The whole remaining gap is divided by the step, without the 0.4 share. A separation of 0.03
  // with a slop of 0.01 and a step of 1/60 s gives 1.2.
  r[row::kBias] = V::Splat((separation - s.Slop()) * s.InverseDt());
  r[row::kLinear] = V::Negate(n);
  r[row::kAngularA] = V::ClearW(V::Cross3(V::Add(rA, half), V::Negate(n)));
  if (!f.oneBody) r[row::kAngularB] = V::ClearW(V::Cross3(V::Sub(rB, half), n));
}

}  // namespace

// The rotation takes A's local axes into B's local frame and is changed in place. Swing is limited
// before twist, because the twist is measured with the remaining swing taken out.
void ConeTwistJoint::ClampRotation(PhysMatrix33& rotation) const {
  const ConeTwistParams& p = m_params;
  const V main = UnitOrZero(p.mainAxis[1]);
  const V secondary = UnitOrZero(p.secondaryAxis[1]);
  // The swing: the angle between A's main axis turned by the rotation and
  // B's main axis, about the axis that takes one to the other.
  const V e = UnitOrZero(Rotate(rotation, p.mainAxis[0]));
  V swingAxis = V::Cross3(e, main);
  // When the axes are aligned there is no swing axis to find, so B's secondary axis serves instead
  // of a zero vector.
  swingAxis = Length(swingAxis) < 1e-4f ? secondary : UnitOrZero(swingAxis);
  float swing = AngleAroundAxis(swingAxis, main, e);
  // The ellipse contains the circle of its smaller limit, so a swing within that limit is allowed
  // in every direction and the work below can be skipped.
  if (swing > std::fmin(p.coneLimit1, p.coneLimit2)) {
    // The cone is elliptic: the allowed swing depends on the direction of
    // the swing in the cone's plane.
    const V direction = Rotate(PhysMatrix33::SetAxisAngle(main, 1.5707964f), swingAxis);
    const float phi = AngleAroundAxis(main, secondary, direction);
    const float c1 = p.coneLimit1;
    const float c2 = p.coneLimit2;
    const float sinPhi = c2 * std::sin(phi);
    const float cosPhi = c1 * std::cos(phi);
    // The radius of the ellipse at phi. With limits 0.5 and 0.3, phi = 0 gives 0.15 / 0.5 = 0.3
    // and phi = 90 degrees gives 0.15 / 0.3 = 0.5. The quarter turn of direction makes a swing
    // about the secondary axis meet coneLimit1, as in SwingConeLimit.
    const float allowed = c1 * c2 / std::sqrt(sinPhi * sinPhi + cosPhi * cosPhi);
    if (swing > allowed) {
      // A right-handed turn about e x main takes e towards main.
      rotation = ThenTurn(rotation, swingAxis, swing - allowed);
      // The twist step takes out the swing that is left, not the original one: a swing of 0.6 with
      // 0.5 allowed was turned back by 0.1 and still has 0.5.
      swing = allowed;
    }
  }
  if (p.useTwistLimit == 0) return;
  // The twist: the angle from A's secondary axis, once the swing is taken
  // out, to B's secondary axis about the main axis.
  const PhysMatrix33 unswung = ThenTurn(rotation, swingAxis, swing);
  const float twist = AngleAroundAxis(main, secondary, Rotate(unswung, p.secondaryAxis[0]));
  // Turning about the main axis by a lowers the twist by a and keeps the swing.
  if (twist > p.twistLimit) {
    // A twist of 0.7 with a limit of 0.5 is turned by 0.2 and ends at 0.5; in the other branch,
    // -0.7 is turned by -0.2 and ends at -0.5.
    rotation = ThenTurn(rotation, main, twist - p.twistLimit);
  } else if (twist < -p.twistLimit) {
    rotation = ThenTurn(rotation, main, twist + p.twistLimit);
  }
}

void IslandSolver::BuildJointRows() {
  // The lambda ignores its island argument. BuildIslandJointRows reads m_island, which must
  // already be set to the island being visited.
  ForEachIsland([this](Island&) { BuildIslandJointRows(); });
}

void IslandSolver::BuildIslandJointRows() {
  for (uint32_t i = 0; i < m_island->JointCount(); ++i) {
    Joint* joint = m_island->JointAt(i);
    const Collidable* a = joint->BodyA();
    const Collidable* b = joint->BodyB();
    // A disabled body skips the joint (its rows stay counted); a first
    // body outside the island has no solver record to index.
    if (!IsSolverBody(a) || !a->IsEnabled() || (b != nullptr && !b->IsEnabled())) continue;
    const bool two = IsSolverBody(b);
    // A body B outside the solver is still passed to BodyOf, so its anchor and axes follow its
    // real transform although the rows treat the joint as one-bodied.
    const JointFrame f{!two, IndexOf(a), two ? IndexOf(b) : uint16_t{0}, BodyOf(a, true, *this), BodyOf(b, two, *this)};
    switch (joint->GetType()) {
      case kJointPointToPoint:
        BuildPointToPoint(*this, f, static_cast<PointToPointJoint*>(joint)->m_params);
        break;
      case kJointSixDof:
        BuildSixDof(*this, f, static_cast<SixDofJoint*>(joint)->m_params, joint->m_swapped != 0);
        break;
      case kJointHinge:
        BuildHinge(*this, f, *static_cast<HingeJoint*>(joint));
        break;
      case kJointCallback:
        BuildCallback(*this, f, *static_cast<CallbackJoint*>(joint));
        break;
      case kJointConeTwist:
        BuildConeTwist(*this, f, *static_cast<ConeTwistJoint*>(joint));
        break;
      case kJointContact:
        BuildContactJoint(*this, f, *static_cast<ContactJoint*>(joint));
        break;
      default:
        break;
    }
  }
}

}  // namespace motion
