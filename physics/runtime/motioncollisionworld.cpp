/*
 * Forwards flat calls to the collision world and its stages. A world is built from three newly
 * allocated stages, stepped by colliding before solving, and deleted through its slot. Calls that
 * start from a body or a physics world first look for the collision world among those the root
 * lists, and answer 0 or false when none matches. Pair calls then turn the two bodies into one
 * ordered key before asking the broad phase.
 */
#include "runtime/motioncollisionworld.h"

#include "runtime/collidable.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motionglobals.h"
#include "runtime/motionmodule.h"
#include "runtime/physicsworld.h"
#include "runtime/worldsettings.h"
#include "simulation/broadphasethreaded.h"
#include "simulation/collisionworld.h"
#include "simulation/islandmanager.h"
#include "simulation/narrowphase.h"
#include "simulation/worldregistry.h"

using namespace motion;

namespace {

// The collision world behind a physics world's interface pointer: only the
// worlds the root knows are taken, so a foreign interface is never cast.
CollisionWorld* WorldOf(const PhysicsWorld* physicsWorld) {
  if (physicsWorld == nullptr || physicsWorld->m_collisionWorld == nullptr || g_root == nullptr) return nullptr;
  MotionRegistry<MotionObjectBase>& worlds = g_root->CollisionWorlds();
  for (uint32_t i = 0; i < worlds.Count(); ++i) {
    auto* world = dynamic_cast<CollisionWorld*>(worlds.At(i));
    // The cast yields the address of the world's interface part, which need not be the start of
    // the object, so both sides are compared as interface pointers.
    if (world != nullptr && static_cast<CollisionWorldInterface*>(world) == physicsWorld->m_collisionWorld) {
      return world;
    }
  }
  return nullptr;
}

// Looks only at a, which may be null. A non-null result proves that a exists, which the pair calls
// need before PairOf reads its serial.
BroadPhase* BroadPhaseOfPair(const Collidable* a) {
  CollisionWorld* world = a != nullptr ? WorldOf(a->World()) : nullptr;
  return world != nullptr ? world->GetBroadPhase() : nullptr;
}

BroadPhasePair PairOf(Collidable* a, Collidable* b) {
  const BodyPairKey key = MakeBodyPairKey(a, b);
  return {key.first, key.second, key.firstKey, key.secondKey};
}

}  // namespace

// Needs a non-null a, and each body given must have a proxy. Movability outranks the serial: a
// movable a with serial 7 and an immovable b with serial 3 stay (a, b, 7, 3), while two movable
// bodies with those serials become (b, a, 3, 7).
BodyPairKey MakeBodyPairKey(Collidable* a, Collidable* b) {
  const uint32_t serialA = a->Proxy()->serial;
  if (b == nullptr) return {a, nullptr, serialA, 0};
  const uint32_t serialB = b->Proxy()->serial;
  bool swap;
  if (a->IsMovable() != b->IsMovable()) {
    swap = b->IsMovable();
  } else {
    swap = serialB < serialA;
  }
  return swap ? BodyPairKey{b, a, serialB, serialA} : BodyPairKey{a, b, serialA, serialB};
}

// The name is ignored. The slot is nulled first, so a failed creation leaves null, and filled
// before the event, so a host callback that reads it finds the new world.
CollisionWorld** MotionCollisionWorldCreate(CollisionWorld** out, const char*) {
  *out = nullptr;
  CollisionWorld* world = CollisionWorld::CreateWithStages(new MultiThreadedDynamicTreeBroadPhase(),
                                                           new NarrowPhase("Narrow Phase"),
                                                           new IslandManager("Multi threaded island manager"));
  if (world == nullptr) return out;
  *out = world;
  NotifyWorldEvent(world, kHostEventCreated, world->m_hostUserData);
  return out;
}

void MotionCollisionWorldRelease(CollisionWorld** slot) {
  delete *slot;
  *slot = nullptr;
}

void MotionCollisionWorldStep(CollisionWorld* world, float dt) {
  world->CollidePhase();
  world->SolvePhase(dt);
  IslandManager* islands = world->GetIslandManager();
  NotifyStepReport(world, islands->Deactivated().data, islands->Deactivated().count, islands->Activated().data,
                   islands->Activated().count);
  // The report gets pointers into these lists, so they may be emptied only after it has returned.
  islands->ClearEventLists();
}

int MotionCollisionWorldAddPhysicsWorld(CollisionWorld* world, PhysicsWorld* physicsWorld, uint32_t flag) {
  return world->AddObject(physicsWorld, flag != 0);
}

int MotionPhysicsWorldRemove(PhysicsWorld* physicsWorld) {
  CollisionWorld* world = WorldOf(physicsWorld);
  if (world == nullptr) return 0;
  world->RemoveObject(physicsWorld);
  return 1;
}

uint32_t MotionCollisionWorldGetPhysicsWorldCount(CollisionWorld* world) {
  return world->GetRegistry()->GetObjectCount();
}

PhysicsWorld** MotionCollisionWorldGetPhysicsWorld(CollisionWorld* world, uint32_t index, PhysicsWorld** out) {
  const WorldRegistry* registry = world->GetRegistry();
  *out = index < registry->GetObjectCount() ? registry->GetObject(index) : nullptr;
  return out;
}

uint32_t MotionCollisionWorldGetJointCount(CollisionWorld* world) { return world->GetRegistry()->JointCount(); }

Joint** MotionCollisionWorldGetJoint(CollisionWorld* world, uint32_t index, Joint** out) {
  const WorldRegistry* registry = world->GetRegistry();
  *out = index < registry->JointCount() ? registry->GetJoint(index) : nullptr;
  return out;
}

// The third component is also the return value: gravity (0, 0, -10) returns -10.
float MotionCollisionWorldGetGravity(CollisionWorld* world, float out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = world->Settings().gravity[k];
  return out[2];
}

void MotionCollisionWorldSetGravity(CollisionWorld* world, const float gravity[3]) {
  // Changes a copy of the whole settings and hands it back through SetSettings, so the other
  // settings keep their values.
  WorldSettings settings = world->Settings();
  for (int k = 0; k < 3; ++k) settings.gravity[k] = gravity[k];
  world->SetSettings(settings);
}

void MotionCollisionWorldSetIterationCount(CollisionWorld* world, uint16_t count) {
  WorldSettings settings = world->Settings();
  settings.iterationCount = count;
  world->SetSettings(settings);
}

bool MotionPairDisableCollision(Collidable* a, Collidable* b) {
  BroadPhase* broadPhase = BroadPhaseOfPair(a);
  if (broadPhase == nullptr) return false;
  broadPhase->ExcludePair(PairOf(a, b));
  return true;
}

bool MotionPairEnableCollision(Collidable* a, Collidable* b) {
  BroadPhase* broadPhase = BroadPhaseOfPair(a);
  if (broadPhase == nullptr) return false;
  const BroadPhasePair pair = PairOf(a, b);
  // Tested first because the return value must tell a lifted exclusion from a pair that had none.
  if (!broadPhase->IsPairExcluded(pair)) return false;
  broadPhase->IncludePair(pair);
  return true;
}

bool MotionPairIsCollisionDisabled(Collidable* a, Collidable* b) {
  const BroadPhase* broadPhase = BroadPhaseOfPair(a);
  return broadPhase != nullptr && broadPhase->IsPairExcluded(PairOf(a, b));
}
