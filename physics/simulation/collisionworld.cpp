/*
 * Runs the simulation step of a collision world and keeps its broad phase, narrow phase, islands
 * and registry in agreement while objects, bodies and joints come, go or change. A step is
 * CollidePhase, which refreshes the box pairs and contact pairs, followed by SolvePhase, which
 * steps the drivers, hands new contact pairs to the islands and steps those. Changes between steps
 * arrive as direct calls or as body and object events. Where a body is removed, it leaves its
 * island before the narrow phase drops its pairs. The lists of removed pairs, pair headers and
 * joints are shared scratch space, emptied after use.
 */
#include "simulation/collisionworld.h"

#include <algorithm>

#include "collision/query/querymanager.h"

#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/island.h"
#include "runtime/joint.h"
#include "runtime/jointkinds.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/movecommand.h"
#include "runtime/physicsworld.h"
#include "runtime/worldsettings.h"
#include "simulation/broadphase.h"
#include "simulation/continuouscollision.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"
#include "simulation/worldregistry.h"

namespace motion {

namespace {

// A joint without a second body does not count as crossing objects. The joints that do are deleted
// by this class, in RemoveObject and DeleteCrossObjectJoints.
bool InDifferentObjects(const Joint* joint) {
  const Collidable* b = joint->BodyB();
  return b != nullptr && b->World() != joint->BodyA()->World();
}

// Walks the body's joint ring (see WalkRingRestarting).
template <typename F>
void WalkJointRing(Collidable* body, F f) {
  // The callback returns true after it has taken the joint out of the ring and false when the ring
  // is unchanged, so that the walk knows whether its position still holds.
  WalkRingRestarting(body, kRingJoints, [&f](BodyLink* link) { return f(static_cast<Joint*>(link)); });
}

}  // namespace

// Takes ownership of the three stages, which the destructor deletes. The registry must exist
// before ApplySettings is called, because that returns without effect when it is null.
CollisionWorld::CollisionWorld(BroadPhase* broadPhase, NarrowPhase* narrowPhase, IslandManager* islands,
                               const WorldSettings* settings)
    : m_broadPhase(broadPhase), m_narrowPhase(narrowPhase), m_islands(islands) {
  win32::InitializeCriticalSection(&m_lock);
  m_registry = new WorldRegistry(settings);
  ApplySettings();
  if (g_root != nullptr) g_root->CollisionWorlds().Add(this);
}

// Takes ownership even on failure: if a stage is null or no world results, the stages passed in
// are deleted and null is returned. The caller must not delete them again.
CollisionWorld* CollisionWorld::CreateWithStages(BroadPhase* broadPhase, NarrowPhase* narrowPhase,
                                                 IslandManager* islands) {
  CollisionWorld* world = broadPhase != nullptr && narrowPhase != nullptr && islands != nullptr
                              ? new CollisionWorld(broadPhase, narrowPhase, islands)
                              : nullptr;
  if (world == nullptr) {
    delete broadPhase;
    delete narrowPhase;
    delete islands;
  }
  return world;
}

CollisionWorld::~CollisionWorld() {
  // The host is told first, while the stages still exist. The query manager must drop its queries
  // on the broad phase before that is deleted.
  NotifyWorldEvent(this, kHostEventDestroyed, m_hostUserData);
  if (g_root != nullptr) g_root->CollisionWorlds().Remove(this);
  if (QueryManager* queries = GetQueryManager()) queries->DropWorldQueries(m_broadPhase);
  delete m_narrowPhase;
  delete m_islands;
  delete m_broadPhase;
  delete m_registry;
  m_removedPairs.SetCapacity(0);
  m_headers.SetCapacity(0);
  m_joints.SetCapacity(0);
  win32::DeleteCriticalSection(&m_lock);
}

const WorldSettings& CollisionWorld::Settings() const { return m_registry->Settings(); }

void CollisionWorld::SetSettings(const WorldSettings& settings) {
  m_registry->SetSettings(settings);
  ApplySettings();
}

// The island manager is given its own values for sleeping and the still limits, so a change of the
// registry's settings takes effect there only after this call.
void CollisionWorld::ApplySettings() {
  if (m_registry == nullptr || m_islands == nullptr) return;
  const WorldSettings& settings = m_registry->Settings();
  m_islands->SetSleeping(settings.SleepingEnabled());
  m_islands->SetLinearStillLimit(settings.LinearStillLimit());
  m_islands->SetAngularStillLimit(settings.AngularStillLimit());
}

// The step.

bool CollisionWorld::CollidePhase() {
  m_state = kColliding;
  m_broadPhase->Update(0);
  // The ended pairs are taken from the narrow phase, dropped by the islands and then handed back
  // to the narrow phase's update. The islands must let go of them before that last step.
  m_narrowPhase->TakeRemovedPairs(m_broadPhase->GetRemovedPairs(), m_broadPhase->GetRemovedPairCount(),
                                  m_removedPairs);
  m_islands->DropRemovedPairs(m_removedPairs.data, m_removedPairs.count);
  m_narrowPhase->Update(m_broadPhase->GetPairs(), m_broadPhase->GetPairCount(), m_removedPairs);
  m_removedPairs.count = 0;
  m_broadPhase->EndCollide();
  // The counter moves after the pair update, and both stages receive the new number. A proxy
  // stamped with m_stepCounter between two steps therefore matches the number the broad phase
  // holds during its next update.
  ++m_stepCounter;
  m_broadPhase->SetStepNumber(m_stepCounter);
  m_narrowPhase->SetStep(m_stepCounter);
  m_state = kCollided;
  return true;
}

void CollisionWorld::SolvePhase(float dt) {
  m_state = kSolving;
  // Callback joints, drivers and sweeps come before the islands' step, so their results are part
  // of it. The sweeps' contact joints stay through that step and are removed right after it.
  PrepareCallbackJoints(dt);
  m_registry->GetDriverSet().StepAll(dt, this);
  ContinuousCollisionPass sweeps;
  sweeps.Init(this, dt);
  sweeps.Run();
  const PhysicsArray<ContactPair*>& fresh = m_narrowPhase->NewContactPairs();
  m_islands->AddNewPairs(fresh.data, fresh.count);
  const PhysicsArray<ContactPair*>& reAdd = m_islands->PairsToReAdd();
  for (uint32_t i = 0; i < reAdd.count; ++i) m_broadPhase->AddPair(reAdd[i]->m_pair);
  m_islands->Step(dt, m_registry->Settings());
  sweeps.RemoveContactJoints();
  sweeps.Release();
  // Active bodies may have moved, so the movable side is marked for the next broad phase update.
  if (m_islands->ActiveCount() != 0) m_broadPhase->MarkDirty(false);
  m_state = kIdle;
}

void CollisionWorld::PrepareCallbackJoints(float dt) {
  // A dt of 0.02 gives 50. A dt of zero gives 0 instead of a division by zero.
  const float inverse = dt != 0.0f ? 1.0f / dt : 0.0f;
  for (uint32_t i = 0; i < m_registry->GetWorldKind4JointCount(); ++i) {
    static_cast<CallbackJoint*>(m_registry->GetWorldKind4Joint(i))->PrepareStep(inverse);
  }
  for (uint32_t i = 0; i < m_registry->GetObjectKind4JointCount(); ++i) {
    static_cast<CallbackJoint*>(m_registry->GetObjectKind4Joint(i))->PrepareStep(inverse);
  }
}

// Membership.

int CollisionWorld::AddObject(PhysicsWorld* object, bool asleep) {
  m_registry->AddObject(object, this);
  for (uint32_t i = 0; i < object->BodyCount(); ++i) {
    Collidable* body = object->Body(i);
    if (body == nullptr || !body->IsEnabled()) continue;
    // A body the island manager turns down gets no proxy and no place in the body sets, which
    // keeps the stages in agreement. AttachBody follows the same rule.
    if (!m_islands->AddBody(body, asleep)) continue;
    m_broadPhase->AddProxy(body->Proxy());
    m_registry->AddToBodySets(body);
  }
  // Joints follow the bodies, so the island manager already knows the bodies when AddJoint is
  // called.
  for (uint32_t i = 0; i < object->JointCount(); ++i) {
    Joint* joint = object->JointAt(i);
    if (joint == nullptr || !joint->BodiesEnabled() || !joint->DrivesIslands()) continue;
    m_islands->AddJoint(joint);
  }
  return NotifyPhysicsWorldEvent(object, kHostEventAddedToWorld, object->m_hostUserData);
}

void CollisionWorld::RemoveObject(PhysicsWorld* object) {
  if (object->m_pendingQueries != 0) {
    if (QueryManager* queries = GetQueryManager()) queries->ForgetObject(object);
  }
  m_joints.count = 0;
  m_registry->RemoveObject(object, m_joints);
  if (m_joints.count != 0) {
    Joint** begin = m_joints.data;
    Joint** end = begin + m_joints.count;
    // Moves the joints that are in an island to the front, so that one call can remove them. The
    // loop below covers the whole list, because a joint between two objects is deleted whether or
    // not it was in an island.
    Joint** split = std::partition(begin, end, [](const Joint* j) { return j->m_island != nullptr; });
    m_islands->RemoveJoints(begin, static_cast<uint32_t>(split - begin));
    for (uint32_t i = 0; i < m_joints.count; ++i) {
      if (InDifferentObjects(m_joints[i])) delete m_joints[i];
    }
    m_joints.count = 0;
  }
  m_islands->RemoveObjectBodies(object);
  for (uint32_t i = 0; i < object->BodyCount(); ++i) {
    Collidable* body = object->Body(i);
    if (body == nullptr || !body->IsEnabled()) continue;
    m_narrowPhase->RemoveBodyPairs(body);
    m_broadPhase->RemoveProxy(body->Proxy());
    m_registry->RemoveFromBodySets(body);
  }
  NotifyPhysicsWorldEvent(object, kHostEventRemovedFromWorld, object->m_hostUserData);
}

// The registry records the joint in any case. One that the islands do not get here can still be
// added later by EnableBody or OnKinematicCleared.
void CollisionWorld::AddJoint(Joint* joint) {
  m_registry->AddJoint(joint);
  if (joint->BodiesEnabled() && joint->DrivesIslands()) m_islands->AddJoint(joint);
}

void CollisionWorld::RemoveJoint(Joint* joint) {
  m_registry->RemoveJoint(joint);
  if (joint->m_island != nullptr) m_islands->RemoveJoint(joint);
}

bool CollisionWorld::AddBodyDriver(MoveCommand* driver) {
  PhysicsLock lock(&m_lock);
  return m_registry->GetDriverSet().SetDriver(driver);
}

// The caller must hold m_lock and pass a body that is in an island.
void CollisionWorld::WakeLocked(Collidable* body) {
  m_islands->CheckAndWake(body);
  body->WakeUp();
}

// Ignores disabled bodies and bodies without an island. OnCollidableEvent calls this with m_lock
// already held, which works because a Win32 critical section can be entered again by the thread
// that owns it.
void CollisionWorld::WakeBody(Collidable* body) {
  if (!body->IsEnabled() || body->m_island == nullptr) return;
  PhysicsLock lock(&m_lock);
  WakeLocked(body);
}

void CollisionWorld::OnDriverStepped(Collidable* body) { WakeBody(body); }

void CollisionWorld::OnObjectJointChanged(PhysicsWorld*, Joint* joint, uint32_t event) {
  // Joints of this kind are also kept in a registry list that PrepareCallbackJoints goes through.
  // Both events must update it, or a removed joint would still be prepared in the next step.
  const bool kind4 = joint->GetType() == WorldRegistry::kJointKindCallback;
  if (event == PhysicsWorld::kJointAdded) {
    m_islands->AddJoint(joint);
    if (kind4) m_registry->AddObjectKind4Joint(joint);
  } else if (event == PhysicsWorld::kJointRemoved) {
    if (kind4) m_registry->TakeObjectKind4Joint(joint);
    if (joint->m_island != nullptr) m_islands->RemoveJoint(joint);
  }
}

void CollisionWorld::OnObjectBodyChanged(PhysicsWorld*, Collidable* body, uint32_t event) {
  PhysicsLock lock(&m_lock);
  if (event == PhysicsWorld::kBodyAdded) {
    AttachBody(body);
  } else if (event == PhysicsWorld::kBodyRemoved) {
    DetachBody(body);
  }
}

void CollisionWorld::AttachBody(Collidable* body) {
  if (!body->IsEnabled() || !m_islands->AddBody(body, false)) return;
  m_broadPhase->AddProxy(body->Proxy());
  m_registry->AddToBodySets(body);
}

// Takes the joints to other objects out of the registry, their island and the rings before
// deleting them, since those steps still need the joint.
void CollisionWorld::DeleteCrossObjectJoints(Collidable* body) {
  WalkJointRing(body, [this](Joint* joint) {
    if (!InDifferentObjects(joint)) return false;
    m_registry->RemoveJoint(joint);
    if (joint->m_island != nullptr) m_islands->RemoveJoint(joint);
    if (joint->IsLinked()) joint->UnlinkFromRings(kRingJoints);
    delete joint;
    return true;
  });
}

void CollisionWorld::DetachBody(Collidable* body) {
  // Waking comes first because it needs the island that RemoveBody takes away below; DisableBody
  // keeps the same order. Joints to other objects are deleted even for a disabled body, while the
  // remaining steps apply to enabled ones.
  if (body->IsEnabled() && body->m_island != nullptr) WakeLocked(body);
  DeleteCrossObjectJoints(body);
  if (!body->IsEnabled()) return;
  m_broadPhase->RemoveProxy(body->Proxy());
  if (body->m_island != nullptr) m_islands->RemoveBody(body);
  m_narrowPhase->RemoveBodyPairs(body);
  m_registry->RemoveFromBodySets(body);
}

void CollisionWorld::EnableBody(Collidable* body) {
  m_broadPhase->AddProxy(body->Proxy());
  m_islands->AddBody(body, false);
  if (body->m_island != nullptr) WakeLocked(body);
  WalkJointRing(body, [this, body](Joint* joint) {
    const Collidable* partner = joint->OtherBody(body);
    // The island test keeps a joint from being added twice. A joint whose partner is disabled is
    // left until EnableBody runs for that partner.
    if (joint->m_island == nullptr && (partner == nullptr || partner->IsEnabled()) && joint->DrivesIslands()) {
      m_islands->AddJoint(joint);
    }
    return false;
  });
  m_registry->AddToBodySets(body);
}

void CollisionWorld::DisableBody(Collidable* body) {
  if (body->m_island != nullptr) WakeLocked(body);
  WalkJointRing(body, [this, body](Joint* joint) {
    const Collidable* partner = joint->OtherBody(body);
    if (InDifferentObjects(joint) && partner != nullptr && partner->IsEnabled() && joint->m_island != nullptr) {
      m_islands->RemoveJoint(joint);
    }
    return false;
  });
  m_broadPhase->RemoveProxy(body->Proxy());
  if (body->m_island != nullptr) m_islands->RemoveBody(body);
  m_narrowPhase->RemoveBodyPairs(body);
  m_registry->RemoveFromBodySets(body);
}

void CollisionWorld::OnKinematicSet(Collidable* body) {
  WalkJointRing(body, [this](Joint* joint) {
    // A joint can stop driving islands when one of its bodies turns kinematic; if it is still in
    // an island, it is taken out. The ring does not change, so the callback returns false.
    if (joint->BodiesEnabled() && !joint->DrivesIslands() && joint->m_island != nullptr) m_islands->RemoveJoint(joint);
    return false;
  });
  if (body->IsEnabled()) m_islands->CheckStillKinematic(body, true);
}

void CollisionWorld::OnKinematicCleared(Collidable* body) {
  m_registry->GetDriverSet().RemoveDriverOf(body);
  // While the body still counts as kinematic, the mass update is put off by setting a flag.
  // Otherwise a dynamic rigid body's mass properties are refreshed here and the flag is cleared.
  if (body->IsKinematic()) {
    body->m_bodyFlags |= kBodyMassOutOfDate;
  } else {
    if (body->IsKind(kKindDynamicRigidBody)) static_cast<DynamicRigidBody*>(body)->RefreshMassProperties();
    body->m_bodyFlags &= static_cast<uint8_t>(~kBodyMassOutOfDate);
  }
  WalkJointRing(body, [this](Joint* joint) {
    if (joint->BodiesEnabled() && joint->m_island == nullptr) m_islands->AddJoint(joint);
    return false;
  });
  if (body->IsEnabled()) m_islands->CheckStillKinematic(body, false);
}

// Discards the body's contact pairs so that they can be built anew. The pair headers are copied
// before anything is removed, so the ring is not walked while pairs leave it. As in CollidePhase,
// the islands drop the pairs before the narrow phase recycles them.
void CollisionWorld::ReevaluateBodyPairs(Collidable* body) {
  m_headers.count = 0;
  ForEachInRing(body, body->GetRingHead(kRingContactPairs),
                [this](BodyLink* link) { m_headers.Append(link->m_pair); });
  m_narrowPhase->TakeRemovedPairs(m_headers.data, m_headers.count, m_removedPairs);
  m_islands->DropRemovedPairs(m_removedPairs.data, m_removedPairs.count);
  m_narrowPhase->RecyclePairs(m_removedPairs.data, m_removedPairs.count, 1);
  m_removedPairs.count = 0;
  m_headers.count = 0;
}

void CollisionWorld::OnCollidableEvent(Collidable* body, uint32_t event) {
  // Events from kBodyEventDestroyed upwards are dropped before the lock is taken or the body is
  // read.
  if (event >= kBodyEventDestroyed) return;
  PhysicsLock lock(&m_lock);
  const bool movable = body->IsMovable();
  switch (event) {
    case kBodyEventGeometryChanged:
      // A sleeping movable body is woken and its pairs are dropped; an awake one just needs the
      // mark below. For a non-movable body the stamp test lets this happen once per step, however
      // many changes arrive.
      if (movable) {
        if (body->IsAsleep()) {
          WakeBody(body);
          ReevaluateBodyPairs(body);
        }
      } else if (body->Proxy()->stamp != m_stepCounter) {
        // The broad phase pairs a body stamped with the current step with
        // sleeping bodies again.
        body->Proxy()->stamp = m_stepCounter;
        ReevaluateBodyPairs(body);
      }
      m_broadPhase->MarkDirty(!movable);
      break;
    case kBodyEventPartRemoved:
      if (movable) {
        if (body->IsAsleep()) {
          WakeBody(body);
        } else {
          body->WakeUp();
        }
      }
      m_broadPhase->MarkDirty(!movable);
      break;
    case kBodyEventStateChanged:
      WakeBody(body);
      break;
    case kBodyEventLeavesWorld:
      // Any body's driver goes with it, not only a kinematic body's: a
      // deferred move of a dynamic body would otherwise run on a body that
      // is no longer in the world (and may be destroyed).
      m_registry->GetDriverSet().RemoveDriverOf(body);
      break;
    case kBodyEventReportsContacts:
      if (body->IsEnabled()) m_registry->AddToBodySet0(body);
      break;
    case kBodyEventStopsReporting:
      if (body->IsEnabled()) m_registry->RemoveFromBodySet0(body);
      break;
    case kBodyEventEnabled:
      EnableBody(body);
      break;
    case kBodyEventDisabled:
      DisableBody(body);
      break;
    case kBodyEventKinematicSet:
      OnKinematicSet(body);
      break;
    case kBodyEventKinematicCleared:
      OnKinematicCleared(body);
      break;
    default:
      break;
  }
}

// Saving and loading.

void CollisionWorld::Load(MotionDataReader& reader) {
  // The interface pointer may differ in address from this, so a lookup under kTypeCollisionWorld
  // must read it back as the interface type.
  reader.RegisterObject(static_cast<CollisionWorldInterface*>(this), kTypeCollisionWorld);
  // A missing chunk gives 0; of a stored 64-bit value the low 32 bits are kept.
  m_hostUserData = reader.FindChunk(kChunkHostUserData, 8, 3, false) ? static_cast<uint32_t>(reader.ReadU64()) : 0;
  m_registry->Load(reader);
  m_islands->Load(reader);
  m_narrowPhase->Load(reader);
  m_broadPhase->LoadExclusions(reader);
}

void CollisionWorld::ResolveAfterLoad(bool keepBroadPhase) {
  // To be called after Load. It ties the loaded objects to this world, their index and the shared
  // settings. With keepBroadPhase set no proxies are added; otherwise the enabled bodies get
  // theirs here, as in AddObject.
  m_registry->FinishLoad();
  m_narrowPhase->FinishLoad();
  for (uint32_t i = 0; i < m_registry->GetObjectCount(); ++i) {
    PhysicsWorld* object = m_registry->GetObject(i);
    object->m_collisionWorld = this;
    object->m_worldIndex = static_cast<int32_t>(i);
    object->m_settings = &m_registry->Settings();
    if (keepBroadPhase) continue;
    for (uint32_t k = 0; k < object->BodyCount(); ++k) {
      Collidable* body = object->Body(k);
      if (body != nullptr && body->IsEnabled()) m_broadPhase->AddProxy(body->Proxy());
    }
  }
  m_islands->Renumber();
  // The constructor applied the settings before Load ran, so the islands must be given the current
  // ones again.
  ApplySettings();
}

// Passes the event on to the world the body belongs to; for a body without one the event is
// ignored.
void CollisionWorldBodyListener(Collidable* body, uint32_t event) {
  if (CollisionWorldInterface* world = CollisionWorldOf(body)) world->OnBodyEvent(body, event);
}

}  // namespace motion
