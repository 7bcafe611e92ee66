/*
 * Builds, clones and loads the joint kinds, keeping every per-body value in the order in which the
 * base class stored the bodies. Construction runs the Joint constructor first, which decides the
 * swapped flag, and then stores the parameters, exchanging the pairs if needed. Cloning undoes
 * that exchange before it constructs the new joint, whose bodies may sort the other way. Loading
 * starts with ReadBase and then fills the parameters directly in stored order, with no exchange.
 * The template makers at the end join a default-constructed joint to its Read.
 */
#include "runtime/jointkinds.h"

#include <algorithm>
#include <utility>

#include "runtime/collidable.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"

namespace motion {

namespace {

// 24 bytes are two vectors of three floats. Without the chunk the anchors keep the values they
// had.
void ReadAnchors(MotionDataReader& reader, PhysVector4 anchor[2]) {
  if (!reader.FindChunk(Joint::kChunkAnchors, 24, 3, true)) return;
  anchor[0] = ReadVector3(reader);
  anchor[1] = ReadVector3(reader);
}

// Gives a template's parameters back in the order its creator gave the
// bodies, so that a clone between two other bodies orders them afresh.
template <typename Params>
Params CallerOrder(const Params& params, uint8_t swapped) {
  // Exchanging twice restores the start, so the same swap that stored the pairs undoes it. A
  // swapped joint holding anchors {q, p} gives back {p, q}, and the clone's constructor swaps
  // again only if its own bodies need it.
  Params out = params;
  if (swapped != 0) SwapBodyPairs(out);
  return out;
}

// Must run after the Joint constructor, since it depends on m_swapped. That is why the
// constructors call it from their bodies.
template <typename Kind, typename Params>
void StoreParams(Kind& joint, const Params& params) {
  joint.m_params = params;
  if (joint.m_swapped != 0) SwapBodyPairs(joint.m_params);
}

// Body-space form of a world point.
PhysVector4 ToBodySpace(const Collidable* body, const PhysVector4& p) {
  return PhysVector4::ClearW(PhysTransform::InverseTransformPoint(body->Transform(), p));
}

// Each instantiation serves as the maker for one kind. The joint starts without bodies, and the
// caller receives it even if Read met an error; errors are recorded in the reader, not in the
// return value.
template <typename Kind>
Joint* ReadTemplate(MotionDataReader& reader) {
  auto* joint = new Kind();
  if (joint == nullptr) {
    reader.SetError();
    return nullptr;
  }
  joint->Read(reader);
  return joint;
}

}  // namespace

void SwapBodyPairs(PointToPointParams& p) { PhysVector4::Swap(p.anchor[0], p.anchor[1]); }

void SwapBodyPairs(SixDofParams& p) {
  for (int i = 0; i < 4; ++i) PhysVector4::Swap(p.frame[0][i], p.frame[1][i]);
}

void SwapBodyPairs(HingeParams& p) {
  PhysVector4::Swap(p.anchor[0], p.anchor[1]);
  PhysVector4::Swap(p.rotationAxis[0], p.rotationAxis[1]);
  PhysVector4::Swap(p.secondaryAxis[0], p.secondaryAxis[1]);
}

void SwapBodyPairs(ConeTwistParams& p) {
  PhysVector4::Swap(p.anchor[0], p.anchor[1]);
  PhysVector4::Swap(p.mainAxis[0], p.mainAxis[1]);
  PhysVector4::Swap(p.secondaryAxis[0], p.secondaryAxis[1]);
}

// Point to point.

PointToPointJoint::PointToPointJoint(const char* name, Collidable* first, Collidable* second,
                                     const PointToPointParams& params)
    : Joint(name, first, second) {
  StoreParams(*this, params);
}

// Passing m_params unchanged would give each body the other's anchor whenever this joint is
// swapped. Only the parameters go to the clone; ring links and island membership do not.
Joint* PointToPointJoint::Clone(const char* name, Collidable* first, Collidable* second) {
  return new PointToPointJoint(name, first, second, CallerOrder(m_params, m_swapped));
}

void PointToPointJoint::Read(MotionDataReader& reader) {
  ReadBase(reader);
  ReadAnchors(reader, m_params.anchor);
}

// Six degrees of freedom.

SixDofJoint::SixDofJoint(const char* name, Collidable* first, Collidable* second, const SixDofParams& params)
    : Joint(name, first, second) {
  StoreParams(*this, params);
}

Joint* SixDofJoint::Clone(const char* name, Collidable* first, Collidable* second) {
  return new SixDofJoint(name, first, second, CallerOrder(m_params, m_swapped));
}

void SixDofJoint::Read(MotionDataReader& reader) {
  ReadBase(reader);
  // 192 bytes are the part that must be there: six freedoms (24), six limit pairs (48), linear
  // stiffness (12), two anchors (24), six axes (72) and linear damping (12). The order of the
  // reads below is the data's layout, so it cannot be rearranged.
  if (!reader.FindChunk(kChunkSixDof, 192, 3, true)) return;
  SixDofAxis* axis = m_params.axis;
  for (int i = 0; i < 6; ++i) axis[i].freedom = reader.ReadU32();
  for (int i = 0; i < 6; ++i) {
    axis[i].limitMin = reader.ReadF32();
    axis[i].limitMax = reader.ReadF32();
  }
  for (int i = 0; i < 3; ++i) axis[i].stiffness = reader.ReadF32();
  m_params.frame[0][0] = ReadVector3(reader);
  m_params.frame[1][0] = ReadVector3(reader);
  for (int body = 0; body < 2; ++body) {
    for (int i = 1; i < 4; ++i) m_params.frame[body][i] = ReadVector3(reader);
  }
  for (int i = 0; i < 3; ++i) axis[i].damping = reader.ReadF32();
  // Older data stops here: angular springs are then rigid and undamped.
  for (int i = 3; i < 6; ++i) axis[i].stiffness = reader.RemainingInChunk() >= 4 ? reader.ReadF32() : 1e12f;
  // The remaining size is tested for each float. A 204-byte chunk therefore supplies all three
  // angular stiffnesses and leaves the three dampings at 0.
  for (int i = 3; i < 6; ++i) axis[i].damping = reader.RemainingInChunk() >= 4 ? reader.ReadF32() : 0.0f;
}

// Hinge.

HingeJoint::HingeJoint(const char* name, Collidable* first, Collidable* second, const HingeParams& params)
    : Joint(name, first, second) {
  StoreParams(*this, params);
}

Joint* HingeJoint::Clone(const char* name, Collidable* first, Collidable* second) {
  return new HingeJoint(name, first, second, CallerOrder(m_params, m_swapped));
}

void HingeJoint::Read(MotionDataReader& reader) {
  ReadBase(reader);
  ReadAnchors(reader, m_params.anchor);
  // 68 bytes are four axis vectors (48) and five words (20).
  if (!reader.FindChunk(kChunkHinge, 68, 3, true)) return;
  m_params.rotationAxis[0] = ReadVector3(reader);
  m_params.rotationAxis[1] = ReadVector3(reader);
  m_params.secondaryAxis[0] = ReadVector3(reader);
  m_params.secondaryAxis[1] = ReadVector3(reader);
  m_params.minLimit = reader.ReadF32();
  m_params.maxLimit = reader.ReadF32();
  m_params.useLimits = reader.ReadU32();
  m_params.targetAngle = reader.ReadF32();
  m_params.maxMotorSpeed = reader.ReadF32();
  // The force is an optional last word; without it the motor's force is practically unbounded.
  m_params.maxMotorForce = reader.RemainingInChunk() >= 4 ? reader.ReadF32() : FLT_MAX;
}

float HingeJoint::MotorTarget() const {
  // The upper limit is applied last. With limits -1 to 1 a target of 3 gives 1; if the limits are
  // crossed, the result is maxLimit.
  return std::min(std::max(m_params.targetAngle, m_params.minLimit), m_params.maxLimit);
}

// Callback joint.

CallbackJoint::CallbackJoint(const char* name, Collidable* first, Collidable* second, JointRowCallback callback,
                             uintptr_t userData)
    : Joint(name, first, second), m_callback(callback) {
  // m_rows has no initializer, so it needs defined contents before the callback, which may write
  // only some of the words.
  ResetRows();
  m_hostUserData = userData;
  m_secondFixed = (second == nullptr || !second->IsMovable()) ? 1 : 0;
  if (m_callback != nullptr) {
    // Passes the caller's first and second, not BodyA and BodyB, which is the same order
    // PrepareStep restores for later calls.
    m_callback(first, second, &m_rows[0][0], &m_rowCount, 0.0f, 0, m_hostUserData);
    // A count of 6 is kept, while 7 or -1 turns the rows off, so that no reader of the count runs
    // past m_rows.
    if (m_rowCount < 0 || m_rowCount > kMaxRows) m_rowCount = 0;
  }
}

// The widest bounds leave a row unrestricted until the callback narrows them.
void CallbackJoint::ResetRows() {
  for (auto& row : m_rows) {
    std::fill(row, row + kRowWords, 0.0f);
    row[kLower] = -FLT_MAX;
    row[kUpper] = FLT_MAX;
  }
  m_rowCount = 0;
}

// The rows are not copied: the new joint's constructor calls the callback again for its own
// bodies. There are no body pairs to reorder.
Joint* CallbackJoint::Clone(const char* name, Collidable* first, Collidable* second) {
  return new CallbackJoint(name, first, second, m_callback, m_hostUserData);
}

void CallbackJoint::Read(MotionDataReader& reader) {
  ReadBase(reader);
  if (!reader.FindChunk(kChunkCallbackHeader, 5, 3, true)) return;
  const uint32_t count = reader.ReadU32();
  m_secondFixed = reader.ReadU8();
  // More rows than a joint holds would run past them.
  if (count > static_cast<uint32_t>(kMaxRows)) {
    reader.SetError();
    return;
  }
  m_rowCount = static_cast<int32_t>(count);
  for (uint32_t r = 0; r < count; ++r) {
    // One chunk per row, sixteen floats each. If one is missing, loading ends with the count
    // already set, and the rows not yet read keep their earlier contents.
    if (!reader.FindChunk(kChunkCallbackRow, kRowWords * 4, 3, true)) return;
    for (float& word : m_rows[r]) word = reader.ReadF32();
  }
}

void CallbackJoint::PrepareStep(float time) {
  Collidable* a = BodyA();
  Collidable* b = BodyB();
  if (m_callback == nullptr || a == nullptr || !a->IsEnabled() || (b != nullptr && !b->IsEnabled())) return;
  // The callback sees the bodies in its creator's order.
  if (m_swapped != 0) std::swap(a, b);
  // Rows and count are not reset before the call, so whatever the callback leaves alone carries
  // over from the step before.
  m_callback(a, b, &m_rows[0][0], &m_rowCount, time, 1, m_hostUserData);
  if (m_rowCount < 0 || m_rowCount > kMaxRows) m_rowCount = 0;
}

// Cone twist.

ConeTwistJoint::ConeTwistJoint(const char* name, Collidable* first, Collidable* second, const ConeTwistParams& params)
    : Joint(name, first, second) {
  StoreParams(*this, params);
}

Joint* ConeTwistJoint::Clone(const char* name, Collidable* first, Collidable* second) {
  return new ConeTwistJoint(name, first, second, CallerOrder(m_params, m_swapped));
}

void ConeTwistJoint::Read(MotionDataReader& reader) {
  ReadBase(reader);
  ReadAnchors(reader, m_params.anchor);
  // 107 bytes: four axis vectors (48), three single-byte flags, five floats (20) and the three
  // reference rows (36).
  if (!reader.FindChunk(kChunkConeTwist, 107, 3, true)) return;
  m_params.mainAxis[0] = ReadVector3(reader);
  m_params.mainAxis[1] = ReadVector3(reader);
  m_params.secondaryAxis[0] = ReadVector3(reader);
  m_params.secondaryAxis[1] = ReadVector3(reader);
  // Replaces the flag ReadBase may have set; Clone later relies on this value to restore the
  // caller's order.
  m_swapped = reader.ReadU8() != 0 ? 1 : 0;
  m_params.coneLimit1 = reader.ReadF32();
  m_params.coneLimit2 = reader.ReadF32();
  m_params.useTwistLimit = reader.ReadU8();
  m_params.twistLimit = reader.ReadF32();
  m_params.driveEnabled = reader.ReadU8();
  m_params.maxDriveSpeed = reader.ReadF32();
  m_params.maxDriveForce = reader.ReadF32();
  for (PhysVector4& row : m_params.reference.row) row = ReadVector3(reader);
}

// Contact joint.

void* ContactJoint::operator new(size_t) noexcept { return PoolAllocate(kPoolQueryHitJoint); }

// Must name the same pool as operator new. Joint's virtual destructor makes a delete through a
// Joint pointer end up here too.
void ContactJoint::operator delete(void* p) { PoolFree(kPoolQueryHitJoint, p); }

ContactJoint::ContactJoint(Collidable* first, Collidable* second, const PhysVector4& p, const PhysVector4& n,
                           float depth)
    : Joint(nullptr, first, second) {
  // The contact point moved by depth along n. The caller's first body gets this point and the
  // second gets p, whichever way they are stored.
  const PhysVector4 deep = PhysVector4::MulAdd(p, n, PhysVector4::Splat(depth));
  if (m_swapped == 0) {
    // The direction is tied to body A, so its sign changes with the body order: -n when the first
    // body is A, n when the second is.
    m_direction = PhysVector4::ClearW(PhysVector4::Negate(n));
    m_anchor[0] = deep;
    m_anchor[1] = p;
  } else {
    m_direction = PhysVector4::ClearW(n);
    m_anchor[0] = p;
    m_anchor[1] = deep;
  }
  // Both anchors are still world points here, and each is converted with the body it was assigned
  // to. Without a body B, its anchor stays in world space.
  m_anchor[0] = ToBodySpace(BodyA(), m_anchor[0]);
  m_anchor[1] = BodyB() != nullptr ? ToBodySpace(BodyB(), m_anchor[1]) : PhysVector4::ClearW(m_anchor[1]);
}

// Contact joints have no maker; they also lack the default constructor that ReadTemplate needs.
void InstallJointTemplateMakers(MotionObjectRegistry& registry) {
  registry.SetJointTemplateMaker(kJointPointToPoint, ReadTemplate<PointToPointJoint>);
  registry.SetJointTemplateMaker(kJointSixDof, ReadTemplate<SixDofJoint>);
  registry.SetJointTemplateMaker(kJointHinge, ReadTemplate<HingeJoint>);
  registry.SetJointTemplateMaker(kJointCallback, ReadTemplate<CallbackJoint>);
  registry.SetJointTemplateMaker(kJointConeTwist, ReadTemplate<ConeTwistJoint>);
}

}  // namespace motion
