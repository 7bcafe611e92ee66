// The step of a settled collision world: 200 boxes resting on a ground
// box, sleeping off so that every pair is collided and solved each step.
// The counter host_allocator_calls must stay 0: the step recycles its
// pairs, manifolds and buffers instead of asking the host allocator. The
// warm-up steps let the scratch allocator reach the chunks that all
// participants need at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "bench/physicscountingallocator.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/motion.h"
#include "runtime/motioncollisionworld.h"
#include "runtime/physicsallocator.h"
#include "runtime/physicsworld.h"
#include "runtime/primitiveshapes.h"
#include "runtime/worldsettings.h"
#include "simulation/collisionworld.h"

namespace {

using namespace motion;

void SettledWorldStep(benchmark::State& state) {
  CountingPhysicsAllocator host;
  MotionSetWorkerProcessors(static_cast<int>(state.range(0)), nullptr);
  MotionSetAllocator(&host);
  MotionInit();
  CollisionWorld* world = nullptr;
  MotionCollisionWorldCreate(&world, "bench");
  WorldSettings settings = world->Settings();
  settings.SetSleepingEnabled(false);
  world->SetSettings(settings);
  auto* objects = new PhysicsWorld();
  RigidBody* ground = RigidBody::Create();
  ground->AddPart(new BoxShape(20.0f, 20.0f, 0.5f), PhysTransform::Identity());
  PhysTransform g = PhysTransform::Identity();
  g.row[3] = PhysVector4::Make(0, 0, -0.5f, 0);
  ground->SetTransform(g);
  ground->UpdateBoundingBox();
  objects->AddBody(ground);
  for (int i = 0; i < 200; ++i) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
    body->SetMass(1.0f);
    PhysTransform t = PhysTransform::Identity();
    t.row[3] = PhysVector4::Make(1.5f * static_cast<float>(i % 20) - 15.0f, 1.5f * static_cast<float>(i / 20) - 15.0f,
                                 0.5f, 0);
    body->SetTransform(t);
    body->UpdateBoundingBox();
    objects->AddBody(body);
  }
  MotionCollisionWorldAddPhysicsWorld(world, objects, 0);
  for (int i = 0; i < 100; ++i) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  const uint64_t before = host.calls.load();
  for (auto _ : state) MotionCollisionWorldStep(world, 1.0f / 60.0f);
  state.counters["host_allocator_calls"] = static_cast<double>(host.calls.load() - before);
  MotionCollisionWorldRelease(&world);
  MotionShutdown();
}
BENCHMARK(SettledWorldStep)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
