// The collision world's step on four participants (also run under
// ThreadSanitizer): the narrow phase's and the island manager's workers
// claim pairs and batches through their counters, and wake requests from
// another thread take the world's lock while the world is idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/worldsettings.h"
#include "simulation/collisionworld.h"
#include "runtime/island.h"
#include "simulation/islandmanager.h"
#include "simulation/islandsolver.h"
#include "simulation/narrowphase.h"

namespace {

using namespace motion;

TEST(WorldStepAcrossThreads, EveryPairAndIslandIsFoundOnFourParticipants) {
  MotionSetWorkerProcessors(3, nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  MotionCollisionWorldCreate(&world, "threads");
  WorldSettings settings = world->Settings();
  settings.gravity[2] = 0.0f;
  world->SetSettings(settings);
  auto* objects = new PhysicsWorld();
  DynamicRigidBody* first = nullptr;
  // Ten separate rows of ten touching boxes: ten islands, 90 pairs.
  for (int i = 0; i < 100; ++i) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    t.row[3] = PhysVector4::Make(0.95f * static_cast<float>(i % 10), 3.0f * static_cast<float>(i / 10), 0, 0);
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    if (first == nullptr) first = body;
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  for (int i = 0; i < 3; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 90u);
  EXPECT_GT(world->GetNarrowPhase()->LastThreadCount(), 1u);
  EXPECT_EQ(world->GetIslandManager()->ActiveCount(), 10u);
  std::thread waker([&] { world->WakeBody(first); });
  waker.join();
  MotionCollisionWorldStep(world, 1.0f / 60.0f);
  EXPECT_EQ(world->GetNarrowPhase()->Pairs().Count(), 90u);
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
}

// A world with gravity and sleeping off, holding a static ground box whose
// top is at height 0; returns the object the scene's bodies go into.
PhysicsWorld* GroundedWorld(CollisionWorld** world, const char* name) {
  MotionCollisionWorldCreate(world, name);
  WorldSettings settings = (*world)->Settings();
  settings.gravity[2] = -10.0f;
  settings.SetSleepingEnabled(false);
  (*world)->SetSettings(settings);
  auto* objects = new PhysicsWorld();
  RigidBody* ground = RigidBody::Create();
  ground->AddPart(new BoxShape(40.0f, 40.0f, 0.5f), PhysTransform::Identity());
  PhysTransform at = PhysTransform::Identity();
  at.row[3] = PhysVector4::Make(0, 0, -0.5f, 0);
  ground->SetTransform(at);
  ground->UpdateBoundingBox();
  objects->AddBody(ground);
  return objects;
}

// The same scene stepped on one participant and on four comes out bit for
// bit the same: islands are solved in groups by whichever participant takes
// their batch, and no island's result may depend on which or with whom.
std::vector<float> StepScene(uint32_t workers, uint32_t* batches) {
  MotionSetWorkerProcessors(workers, nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  PhysicsWorld* objects = GroundedWorld(&world, "repeat");
  std::vector<DynamicRigidBody*> bodies;
  // Twenty stacks of three, leaning a little, and sixty boxes dropped turned.
  for (int i = 0; i < 80; ++i) {
    const bool stacked = i < 60;
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    const int column = stacked ? i / 3 : i;
    const float x = -30.0f + 3.0f * static_cast<float>(column % 20), y = -20.0f + 6.0f * static_cast<float>(column / 20);
    if (stacked) {
      t.row[3] = PhysVector4::Make(x + 0.07f * static_cast<float>(i % 3), y, 0.5f + static_cast<float>(i % 3), 0);
    } else {
      const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(PhysVector4::Make(0.6f, 0.0f, 0.8f, 0), 0.3f + 0.01f * static_cast<float>(i));
      for (int k = 0; k < 3; ++k) t.row[k] = r.row[k];
      t.row[3] = PhysVector4::Make(x, y, 1.5f, 0);
    }
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    bodies.push_back(body);
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  for (int i = 0; i < 60; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  *batches = world->GetIslandManager()->LastBatchCount();
  std::vector<float> state;
  for (const DynamicRigidBody* body : bodies) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 3; ++k) state.push_back(body->Transform().row[r].Lane(k));
    }
  }
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
  return state;
}

TEST(WorldStepAcrossThreads, OneAndFourParticipantsGiveTheSameWorld) {
  uint32_t batches = 0;
  const std::vector<float> one = StepScene(0, &batches);
  const std::vector<float> four = StepScene(3, &batches);
  EXPECT_GT(batches, 3u) << "enough batches for every participant";
  ASSERT_EQ(one.size(), four.size());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], four[i]) << "value " << i;
  // The dropped boxes landed and turned: the scene did move.
  EXPECT_LT(one[60 * 12 + 11], 1.0f);
}

// A heap of 292 boxes in one island: a floor of 16 x 16 boxes pressed
// together and 36 boxes dropped onto it turned. Such an island has its
// contacts coloured and is swept by every participant at once; stepped on
// one participant and on four it comes out bit for bit the same.
struct HeapRun {
  std::vector<float> state;
  uint32_t largestIsland = 0;
  uint64_t helpedChunks = 0;
};

// helping: another thread keeps joining the island step as a helper the
// whole time, as a worker put aside by the system does whenever it comes
// back: before a step opens, while it runs, or after it closed.
HeapRun StepHeap(uint32_t workers, bool helping = false) {
  MotionSetWorkerProcessors(workers, nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  PhysicsWorld* objects = GroundedWorld(&world, "heap");
  std::vector<DynamicRigidBody*> bodies;
  for (int i = 0; i < 292; ++i) {
    const bool floor = i < 256;
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    if (floor) {
      t.row[3] = PhysVector4::Make(0.995f * static_cast<float>(i % 16), 0.995f * static_cast<float>(i / 16), 0.5f, 0);
    } else {
      const int k = i - 256;
      const PhysMatrix33 r =
          PhysMatrix33::SetAxisAngle(PhysVector4::Make(0.6f, 0.0f, 0.8f, 0), 0.2f + 0.02f * static_cast<float>(k));
      for (int j = 0; j < 3; ++j) t.row[j] = r.row[j];
      t.row[3] = PhysVector4::Make(1.0f + 2.2f * static_cast<float>(k % 6), 1.0f + 2.2f * static_cast<float>(k / 6),
                                   1.95f + 0.05f * static_cast<float>(k % 3), 0);
    }
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    bodies.push_back(body);
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  HeapRun run;
  std::atomic<bool> stop{false};
  std::thread helper;
  if (helping) {
    helper = std::thread([&] {
      while (!stop.load()) world->GetIslandManager()->HelpStep();
    });
  }
  for (int i = 0; i < 30; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  stop = true;
  if (helper.joinable()) helper.join();
  const IslandManager* islands = world->GetIslandManager();
  for (uint32_t i = 0; i < islands->ActiveCount(); ++i) {
    run.largestIsland = std::max(run.largestIsland, islands->Active(i)->BodyCount());
  }
  run.helpedChunks = islands->HelpedChunks();
  for (const DynamicRigidBody* body : bodies) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 3; ++k) run.state.push_back(body->Transform().row[r].Lane(k));
    }
  }
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
  return run;
}

// The heap on one participant, stepped once for the tests that compare
// against it.
const HeapRun& HeapOnOne() {
  static const HeapRun run = StepHeap(0);
  return run;
}

TEST(WorldStepAcrossThreads, ALargeIslandSweptByTwoOrFourParticipantsComesOutAsOnOne) {
  const HeapRun& one = HeapOnOne();
  EXPECT_GE(one.largestIsland, IslandSolver::kColouredBodies) << "the heap is one coloured island";
  EXPECT_EQ(one.helpedChunks, 0u);
  for (uint32_t workers : {1u, 3u}) {
    const HeapRun many = StepHeap(workers);
    EXPECT_GT(many.helpedChunks, 0u) << workers << " workers: the other participants swept some of the island";
    ASSERT_EQ(one.state.size(), many.state.size());
    size_t differ = 0;
    for (size_t i = 0; i < one.state.size(); ++i) differ += one.state[i] != many.state[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << workers << " workers: of " << one.state.size() << " values";
  }
  // The dropped boxes fell onto the floor's top (1.0): the heap did move.
  for (size_t i = 256; i < 292; ++i) EXPECT_LT(one.state[i * 12 + 11], 1.9f) << "box " << i;
}

// A helper may come to the island step at any moment and take whatever
// work is left; once the step is closed it touches nothing of it. The heap
// stepped with such a helper beside the participants comes out as on one.
TEST(WorldStepAcrossThreads, AHelperComingAtAnyMomentLeavesTheStepAsOnOne) {
  const HeapRun& one = HeapOnOne();
  const HeapRun helped = StepHeap(3, true);
  ASSERT_EQ(one.state.size(), helped.state.size());
  size_t differ = 0;
  for (size_t i = 0; i < one.state.size(); ++i) differ += one.state[i] != helped.state[i] ? 1 : 0;
  EXPECT_EQ(differ, 0u) << "of " << one.state.size() << " values";
}

// A floor of 16 x 16 touching boxes sunk 2 cm into the ground: one island
// large enough to be coloured, whose bodies are set up, lifted by the
// position pass and moved in chunks shared by the participants. Every box
// stands alike, so each must come out of the step alike: a box set up,
// lifted or moved twice or not at all stands apart from the others.
TEST(WorldStepAcrossThreads, EveryBodyOfALargeIslandIsSetUpLiftedAndMovedOnce) {
  MotionSetWorkerProcessors(3, nullptr);
  MotionInit();
  CollisionWorld* world = nullptr;
  PhysicsWorld* objects = GroundedWorld(&world, "floor");
  constexpr float kSunk = 0.48f;
  std::vector<DynamicRigidBody*> bodies;
  for (int i = 0; i < 256; ++i) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    t.row[3] = PhysVector4::Make(0.995f * static_cast<float>(i % 16), 0.995f * static_cast<float>(i / 16), kSunk, 0);
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    bodies.push_back(body);
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  MotionCollisionWorldStep(world, 1.0f / 60.0f);
  const IslandManager* islands = world->GetIslandManager();
  ASSERT_EQ(islands->ActiveCount(), 1u);
  ASSERT_EQ(islands->Active(0)->BodyCount(), 256u);
  float low = 1e9f, high = -1e9f, slow = 1e9f, fast = -1e9f;
  for (const DynamicRigidBody* body : bodies) {
    const float z = body->Transform().row[3].Z(), v = body->m_linearVelocity.Z();
    low = std::min(low, z);
    high = std::max(high, z);
    slow = std::min(slow, v);
    fast = std::max(fast, v);
  }
  EXPECT_GT(low, kSunk + 0.005f) << "every box was lifted";
  EXPECT_LT(high - low, 1e-5f) << "the boxes stand at " << low << " to " << high;
  EXPECT_GT(slow, 0.0f) << "every box was held up";
  EXPECT_LT(fast - slow, 1e-4f) << "the boxes rise at " << slow << " to " << fast;
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
}

// The team's phases go on with whichever member is there: a run of phases
// started by a solver that then does nothing more (put aside at once) is
// carried to its end by one helper alone, among four members, each chunk of
// each phase once, and the bodies come out as moved one phase after the
// other on one thread.
TEST(SolverTeamRuns, OneHelperCarriesARunItsSolverLeftAtTheStart) {
  MotionSetWorkerProcessors(0, nullptr);
  MotionInit();
  constexpr uint32_t kBodies = 300;
  constexpr uint32_t kPhases = 3;
  constexpr uint32_t kChunks = (kBodies + IslandSolver::kChunkBodies - 1) / IslandSolver::kChunkBodies;
  auto* island = new Island(0);
  std::vector<DynamicRigidBody*> moved, reference;
  for (uint32_t i = 0; i < 2 * kBodies; ++i) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    const float k = static_cast<float>(i % kBodies);
    body->m_linearVelocity = PhysVector4::Make(0.1f * k, 1.0f, -0.3f * k, 0);
    body->m_angularVelocity = PhysVector4::Make(0.01f * k, 0.5f, 0.02f, 0);
    if (i < kBodies) {
      moved.push_back(body);
      ASSERT_TRUE(island->AddBody(body));
    } else {
      reference.push_back(body);
    }
  }
  auto* solver = new IslandSolver();
  solver->ApplySettings(1.0f / 60.0f, &island, 1, WorldSettings());
  SolverTeam team;
  team.SetMembers(4);
  ASSERT_TRUE(team.Open());
  for (uint32_t p = 0; p < kPhases; ++p) {
    team.Phases()[p] = {solver, kPhaseBodyIntegrate, false, false, false, nullptr, kChunks};
  }
  team.StartPhases(kPhases);
  while (team.Help(1)) {
  }
  EXPECT_EQ(team.HelpedChunks(), uint64_t{kPhases} * kChunks) << "the helper ran every phase";
  team.FinishPhases(0);
  EXPECT_EQ(team.HelpedChunks(), uint64_t{kPhases} * kChunks) << "nothing was left for the solver";
  team.Close();
  for (uint32_t p = 0; p < kPhases; ++p) {
    for (DynamicRigidBody* body : reference) body->Integrate(solver->Dt());
  }
  size_t differ = 0;
  for (uint32_t i = 0; i < kBodies; ++i) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 3; ++k) {
        differ += moved[i]->Transform().row[r].Lane(k) != reference[i]->Transform().row[r].Lane(k) ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_NE(moved[7]->Transform().row[3].Y(), 0.0f) << "the bodies did move";
  delete solver;
  delete island;
  for (DynamicRigidBody* body : moved) delete body;
  for (DynamicRigidBody* body : reference) delete body;
  MotionShutdown();
}

}  // namespace
