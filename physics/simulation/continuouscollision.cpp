/*
 * Finds fast bodies that could pass through others within one step and ties them to what they
 * would hit with short-lived contact joints. Run drives the work: it gathers one sweep per
 * fast-moving shape into m_sweeps, executes them together, then turns the hits into joints listed
 * in m_joints. Init must come first, since it supplies the world and the step length.
 * RemoveContactJoints undoes the joints and has to run before Init or Release, because both of
 * those only forget the list and leave the joints in their worlds.
 */
#include "simulation/continuouscollision.h"

#include <cmath>
#include <cstring>

#include "collision/query/querymanager.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/jointkinds.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsmaterial.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "simulation/collisionworld.h"
#include "simulation/worldregistry.h"
#include "runtime/vectorops.h"

namespace motion {

namespace {

// The continuous-collision pass owns this query context.
constexpr uint32_t kSweepContext = 8;

// The sweep's own filters: the shape's collision filter against the
// bodies, its material's collision words against the triangles' materials,
// and the body's physics world for the same-object rules.
QueryOptions SweepOptions(const Collidable& body, const BodyPart& part) {
  QueryOptions o;
  o.flags = QueryOptions::kPairFilter | QueryOptions::kAllTriangleHits;
  o.filter = part.filter;
  // A shape without a material leaves the material filter at its QueryOptions default.
  if (part.shape->m_material != nullptr) o.materialFilter = part.shape->m_material->m_filter;
  o.materialAny = 0x00FFFFFFu;
  o.materialAll = 0x00FFFFFFu;
  o.owner = body.World();
  return o;
}

}  // namespace

// Sweep record list.

SweepRecordList::~SweepRecordList() {
  if (!IsInline()) PhysicsFree(m_data);
}

void SweepRecordList::Reserve(uint32_t n) {
  if (n == m_capacity) return;
  // The count is cut before either copy below, so a smaller target never receives more records
  // than it can hold.
  if (m_count > n) m_count = n;
  if (n <= kInlineCount) {
    if (!IsInline()) {
      std::memcpy(static_cast<void*>(m_inline), m_data, sizeof(SweepRecord) * m_count);
      PhysicsFree(m_data);
      m_data = m_inline;
    }
    // The capacity becomes 128 whatever smaller n was asked for, so it is never zero and doubling
    // in Append always grows it: 128, 256, 512.
    m_capacity = kInlineCount;
    return;
  }
  auto* block = static_cast<SweepRecord*>(PhysicsAlloc(sizeof(SweepRecord) * n, 16));
  // The old storage is the source of this copy, so it is freed only afterwards.
  std::memcpy(static_cast<void*>(block), m_data, sizeof(SweepRecord) * m_count);
  if (!IsInline()) PhysicsFree(m_data);
  m_data = block;
  m_capacity = n;
}

void SweepRecordList::Append(const SweepRecord& record) {
  if (m_count == m_capacity) Reserve(2 * m_capacity);
  m_data[m_count++] = record;
}

// The pass.

void ContinuousCollisionPass::Init(CollisionWorld* world, float dt) {
  m_world = world;
  m_dt = dt;
  m_registry = world->GetRegistry();
  m_sweeps.Clear();
  m_joints.count = 0;
}

void ContinuousCollisionPass::CollectSweeps() {
  m_sweeps.Clear();
  QueryManager* queries = GetQueryManager();
  BroadPhase* broadPhase = m_world->GetBroadPhase();
  const WorldSettings* settings = &m_world->Settings();
  const BodySetTree& set = m_registry->GetBodySet(0);
  for (int32_t n = set.First(); n != -1; n = set.Next(n)) {
    Collidable* body = set.ValueAt(n);
    if (!body->IsKind(kKindDynamicRigidBody)) continue;
    const auto& dynamic = static_cast<const DynamicRigidBody&>(*body);
    const PhysVector4 v = PhysVector4::ClearW(dynamic.m_linearVelocity);
    const float speed2 = Dot(v, v);
    // Besides sparing slow bodies (below 0.01 units of speed), this keeps the division by speed
    // below away from zero.
    if (speed2 < kMinSpeedSquared) continue;
    const float speed = std::sqrt(speed2);
    const PhysVector4 u = PhysVector4::Mul(v, PhysVector4::Splat(1.0f / speed));
    float direction[3];
    Store(u, direction);
    const float length = m_dt * speed;
    // The widened reach only decides whether to sweep; the cast itself covers the plain length.
    // With a length of 0.95 the reach is about 1.056, so a sphere of radius 1 is swept, while at a
    // length of 0.85 the reach is about 0.944 and it is not.
    const float reach = kReachFactor * length;
    for (uint32_t j = 0; j < dynamic.PartCount(); ++j) {
      const BodyPart& part = dynamic.Part(j);
      if (part.shape == nullptr || (part.flags & kPartReportsContacts) == 0) continue;
      const QueryOptions options = SweepOptions(*body, part);
      PhysTransform world;
      dynamic.GetPartWorldTransform(static_cast<int32_t>(j), world);
      float centre[3];
      Store(world.row[3], centre);
      uint32_t handle = 0;
      switch (part.shape->ClassId()) {
        case kShapeSphere: {
          const float radius = static_cast<const SphereShape&>(*part.shape).m_radius;
          // Here, continue leaves the switch and moves on to the next part, so no record is made
          // without a queued query.
          if (reach <= radius) continue;
          const SphereCastDesc cast(centre, radius, direction, length);
          handle = queries->Submit<6>(broadPhase, settings, cast, options, kMaxHitsPerSweep, kSweepContext,
                                      kModeBroadPhase, 0, nullptr);
          break;
        }
        case kShapeBox: {
          const float* h = static_cast<const BoxShape&>(*part.shape).m_halfExtents;
          // Half the box's width along the motion: each half extent counts by how far its axis
          // lines up with the direction, whichever way it points. Half extents 1, 2, 3 give 1 for
          // motion along the first axis and about 2.12 for motion midway between the first two.
          const float extent = h[0] * std::fabs(Dot(u, world.row[0])) + h[1] * std::fabs(Dot(u, world.row[1])) +
                               h[2] * std::fabs(Dot(u, world.row[2]));
          if (reach <= extent) continue;
          const BoxCastDesc cast(world, h, direction, length);
          handle = queries->Submit<8>(broadPhase, settings, cast, options, kMaxHitsPerSweep, kSweepContext,
                                      kModeBroadPhase, 0, nullptr);
          break;
        }
        case kShapeCapsule: {
          const auto& capsule = static_cast<const CapsuleShape&>(*part.shape);
          // The capsule's axis is row 1 of its transform. With half height 1 and radius 0.5, the
          // extent is 1.5 for motion along the axis and 0.5 across it.
          const float extent = std::fabs(Dot(u, world.row[1])) * capsule.m_halfHeight + capsule.m_radius;
          if (reach <= extent) continue;
          float axis[3];
          Store(PhysVector4::ClearW(world.row[1]), axis);
          const CapsuleCastDesc cast(centre, axis, capsule.m_halfHeight, capsule.m_radius, direction, length);
          handle = queries->Submit<7>(broadPhase, settings, cast, options, kMaxHitsPerSweep, kSweepContext,
                                      kModeBroadPhase, 0, nullptr);
          break;
        }
        default:
          // Other shape classes are not swept, however fast they move.
          continue;
      }
      SweepRecord record{body, handle, {direction[0], direction[1], direction[2]}};
      m_sweeps.Append(record);
    }
  }
}

void ContinuousCollisionPass::Run() {
  QueryManager* queries = GetQueryManager();
  if (queries == nullptr || m_world == nullptr) return;
  CollectSweeps();
  if (m_sweeps.Count() == 0) return;
  // Submit has only queued the casts; their hits are read by handle after this call.
  queries->ExecuteAll(kSweepContext, false);
  CreateContactJoints();
}

namespace {

// Joints between two bodies of one physics world belong to that world,
// others to the collision world.
PhysicsWorld* SharedObject(const Joint& joint) {
  // Gives null when there is no body B, when body A has no world or when the worlds differ. Adding
  // and removing a joint both ask here, so a body must not change worlds while its joint exists.
  const Collidable* b = joint.BodyB();
  PhysicsWorld* object = joint.BodyA()->World();
  return b != nullptr && object != nullptr && b->World() == object ? object : nullptr;
}

}  // namespace

void ContinuousCollisionPass::CreateContactJoints() {
  QueryManager* queries = GetQueryManager();
  for (uint32_t i = 0; i < m_sweeps.Count(); ++i) {
    const SweepRecord& sweep = m_sweeps[i];
    uint32_t count = 0;
    const OverlapHit* hits = nullptr;
    // A sweep without available hits is skipped and the others still get their joints.
    if (!queries->GetSweepHits(sweep.handle, &hits, &count)) continue;
    for (uint32_t k = 0; k < count; ++k) {
      const OverlapHit& hit = hits[k];
      // A cast starts inside its own body and can report that body's parts, which must not be
      // joined to themselves. A joint also needs a second body.
      if (hit.collidable == sweep.body || hit.collidable == nullptr) continue;
      const PhysVector4 point = PhysVector4::Make(hit.pointOnObject[0], hit.pointOnObject[1], hit.pointOnObject[2], 0);
      const PhysVector4 normal =
          PhysVector4::Make(hit.negatedNormal[0], hit.negatedNormal[1], hit.negatedNormal[2], 0.0f);
      auto* joint = new ContactJoint(sweep.body, hit.collidable, point, normal, hit.separation);
      // Joints made so far are already listed, so RemoveContactJoints still finds them.
      if (joint == nullptr) return;  // the joint pool is exhausted
      if (PhysicsWorld* object = SharedObject(*joint)) {
        object->AddJoint(joint);
      } else {
        m_world->AddJoint(joint);
      }
      if (m_joints.count == m_joints.capacity) m_joints.Grow();
      m_joints[m_joints.count++] = joint;
    }
  }
}

void ContinuousCollisionPass::RemoveContactJoints() {
  for (uint32_t i = 0; i < m_joints.count; ++i) {
    ContactJoint* joint = m_joints[i];
    if (PhysicsWorld* object = SharedObject(*joint)) {
      object->RemoveJoint(joint);
    } else {
      m_world->RemoveJoint(joint);
    }
    // The joint is deleted last: choosing its owner reads its bodies, and the owner must drop it
    // while it still exists.
    delete joint;
  }
  m_joints.count = 0;
}

void ContinuousCollisionPass::Release() {
  m_joints.SetCapacity(0);
  // Reserving 0 frees the heap block and points the list back at its inline records, so the pass
  // can be used again after Init.
  if (!m_sweeps.IsInline()) m_sweeps.Reserve(0);
  m_sweeps.Clear();
}

}  // namespace motion
