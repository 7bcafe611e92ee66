/*
 * Moves a dynamic body to a target by giving it a velocity for one step. The first Run sets the
 * velocity that covers the distance in dt, the next one stops the body, and later ones do nothing.
 * An isolated body is instead put at the target and stopped in the first Run. Both commands take
 * their starting pose when constructed, not when first run.
 */
#include "runtime/movecommand.h"

#include <cmath>

#include "runtime/dynamicrigidbody.h"
#include "runtime/objectregistry.h"

namespace motion {

namespace {

// Rounding can push a quaternion component slightly past 1, where asin returns NaN.
float ClampUnit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

void StopBody(DynamicRigidBody* body, bool angularToo) {
  body->m_linearVelocity = PhysVector4::Zero();
  if (angularToo) body->m_angularVelocity = PhysVector4::Zero();
}

}  // namespace

// Expects a pure rotation. Each candidate is four times a squared component (w, x, y, z) minus 1;
// starting from the largest keeps s at 0.5 or more, so the division is well conditioned. For 90
// degrees about z, with rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), the candidates are 1, -1, -1, 1; w
// wins the tie, s is 0.7071, q is 0.3536 and z becomes 2 * 0.3536 = 0.7071.
PhysVector4 QuaternionFromRotation(const PhysTransform& r) {
  const float m[3][3] = {{r.row[0].X(), r.row[0].Y(), r.row[0].Z()},
                         {r.row[1].X(), r.row[1].Y(), r.row[1].Z()},
                         {r.row[2].X(), r.row[2].Y(), r.row[2].Z()}};
  const float candidates[4] = {m[0][0] + m[1][1] + m[2][2], m[0][0] - m[1][1] - m[2][2],
                               m[1][1] - m[0][0] - m[2][2], m[2][2] - m[0][0] - m[1][1]};
  int largest = 0;
  for (int i = 1; i < 4; ++i) {
    if (candidates[i] > candidates[largest]) largest = i;  // an earlier one wins ties
  }
  const float s = 0.5f * std::sqrt(candidates[largest] + 1.0f);
  const float q = 0.25f / s;
  switch (largest) {
    case 0:
      return PhysVector4::Make((m[1][2] - m[2][1]) * q, (m[2][0] - m[0][2]) * q, (m[0][1] - m[1][0]) * q, s);
    case 1:
      return PhysVector4::Make(s, (m[0][1] + m[1][0]) * q, (m[2][0] + m[0][2]) * q, (m[1][2] - m[2][1]) * q);
    case 2:
      return PhysVector4::Make((m[0][1] + m[1][0]) * q, s, (m[1][2] + m[2][1]) * q, (m[2][0] - m[0][2]) * q);
    default:
      return PhysVector4::Make((m[2][0] + m[0][2]) * q, (m[1][2] + m[2][1]) * q, s, (m[0][1] - m[1][0]) * q);
  }
}

// Being noexcept, a null from the pool makes the new expression yield null without running the
// constructor.
void* PositionMoveCommand::operator new(size_t) noexcept { return PoolAllocate(kPoolPositionMoveCommand); }
void PositionMoveCommand::operator delete(void* p) { PoolFree(kPoolPositionMoveCommand, p); }

PositionMoveCommand::PositionMoveCommand(DynamicRigidBody* body, const PhysVector4& target)
    : MoveCommand(body), m_from(body->Transform().row[3]), m_target(PhysVector4::ClearW(target)) {}

void PositionMoveCommand::Run(float dt) {
  if (m_state == kNew) {
    if (m_body->IsIsolated()) {
      m_body->SetPosition(m_target.X(), m_target.Y(), m_target.Z());
      StopBody(m_body, true);
      m_state = kDone;
      return;
    }
    // A gap of 3 units with dt = 0.5 gives a speed of 6. dt must not be zero.
    m_body->m_linearVelocity = {_mm_div_ps(PhysVector4::Sub(m_target, m_from).v, _mm_set1_ps(dt))};
    m_state = kMoving;
  } else if (m_state == kMoving) {
    // Spin is left alone, since this command never set it on the moving path.
    StopBody(m_body, false);
    m_state = kDone;
  }
}

void* TransformMoveCommand::operator new(size_t) noexcept { return PoolAllocate(kPoolTransformMoveCommand); }
void TransformMoveCommand::operator delete(void* p) { PoolFree(kPoolTransformMoveCommand, p); }

TransformMoveCommand::TransformMoveCommand(DynamicRigidBody* body, const PhysTransform& target)
    : MoveCommand(body), m_from(body->Transform()), m_target(target), m_centerOfMass(body->m_centerOfMass) {}

void TransformMoveCommand::Run(float dt) {
  if (m_state == kNew) {
    if (m_body->IsIsolated()) {
      m_body->SetTransform(m_target);
      StopBody(m_body, true);
      m_state = kDone;
      return;
    }
    // Measured at the centre of mass, not the origin, so a turn about that centre gives no linear
    // velocity even though the origin moves.
    const PhysVector4 travel =
        PhysVector4::Sub(m_target.TransformPoint(m_centerOfMass), m_from.TransformPoint(m_centerOfMass));
    m_body->m_linearVelocity = PhysVector4::ClearW({_mm_div_ps(travel.v, _mm_set1_ps(dt))});
    // Per-component arcsine of the rotation from the old to the new
    // orientation, not an axis and angle.
    const PhysVector4 q0 = QuaternionFromRotation(m_from);
    PhysVector4 q1 = QuaternionFromRotation(m_target);
    const float dot = q0.X() * q1.X() + q0.Y() * q1.Y() + q0.Z() * q1.Z() + q0.W() * q1.W();
    // q and -q are the same rotation; flipping the sign makes the body turn the short way round.
    if (dot < 0.0f) q1 = PhysVector4::Negate(q1);
    // q = q1 * conjugate(q0).
    const float aw = q1.W(), ax = q1.X(), ay = q1.Y(), az = q1.Z();
    const float bw = q0.W(), bx = -q0.X(), by = -q0.Y(), bz = -q0.Z();
    const float qx = aw * bx + ax * bw + ay * bz - az * by;
    const float qy = aw * by - ax * bz + ay * bw + az * bx;
    const float qz = aw * bz + ax * by - ay * bx + az * bw;
    // Each component of q is the sine of half the angle times the axis, hence the doubling. For 90
    // degrees about z, qz = 0.7071, asin gives 0.7854, doubled 1.5708, and with dt = 0.5 the rate
    // is 3.1416 radians per unit of time.
    m_body->m_angularVelocity = PhysVector4::Make(2.0f * std::asin(ClampUnit(qx)) / dt,
                                                  2.0f * std::asin(ClampUnit(qy)) / dt,
                                                  2.0f * std::asin(ClampUnit(qz)) / dt, 0.0f);
    m_state = kMoving;
  } else if (m_state == kMoving) {
    // Both velocities were set by this command, so both are cleared.
    StopBody(m_body, true);
    m_state = kDone;
  }
}

}  // namespace motion
