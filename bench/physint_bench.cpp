// The physics integration's costs against direct peers, in one process.
//
// BM_PoolChurn: alloc/free churn of 32-byte blocks (a live set of 1024,
// released in a scrambled order, then refilled) through mem::PtrPool, a
// std::pmr::unsynchronized_pool_resource and mimalloc (when its shared
// library is installed); counters are nanoseconds per pair and the ratios
// pool/pmr and pool/mimalloc (lower is better). Each peer hands out the
// same number of distinct blocks, which the run checks.
//
// BM_FrameStep: the component's FrameStep of a world with 1,000 falling
// boxes against MotionCollisionWorldStep called directly with the same
// sub-steps on an identical world; the counter `overhead` is the
// component's time over the direct time (target at most 1.05). Both
// worlds end with the same first body height, which the run checks.
//
// BM_SettledFrameStep: 1,000 boxes at rest on a ground box; the counter
// `host_calls` is the number of engine-allocator calls the physics library
// made during 60 further frames (target 0), `frame_ms` the time per frame.
//
// BM_GameMaterialLookup: GameMaterialLibrary::Find over a library of 256
// records against std::lower_bound over the same records, on the same
// pseudo-random ids (half of them stored); the counter `ratio` is Find's
// time over lower_bound's (target at most 1.0). Both answer the same record
// for every id, which the run checks first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <set>
#include <vector>

#include "bench/mimallocpeer.h"
#include "enginephysics/component.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/com/registry.h"
#include "kernel/mem/ptrpool.h"
#include "kernel/stream/memorystream.h"
#include "kernel/time/timer.h"
#include "runtime/motioncollisionworld.h"
#include "testsupport/physicsint/gmatwriter.h"

namespace {

constexpr int kLive = 1024;

struct Block32 {
  uint8_t bytes[32];
};

// Release order: a fixed scramble of the live set.
std::vector<int> Scramble() {
  std::vector<int> order(kLive);
  for (int i = 0; i < kLive; ++i) order[static_cast<size_t>(i)] = (i * 389) % kLive;
  return order;
}

template <class Alloc, class Free>
double Churn(Alloc alloc, Free free, size_t* distinct) {
  static const std::vector<int> order = Scramble();
  std::vector<void*> live(kLive);
  std::set<void*> seen;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < kLive; ++i) live[static_cast<size_t>(i)] = alloc();
    if (round == 0) seen.insert(live.begin(), live.end());
    for (int i : order) free(live[static_cast<size_t>(i)]);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  *distinct = seen.size();
  return ns / (20.0 * kLive);
}

void BM_PoolChurn(benchmark::State& state) {
  double pool = 0, pmr = 0, mi = 0;
  for (auto _ : state) {
    size_t a = 0, b = 0, c = kLive;
    mem::PtrPool<Block32> ptrPool;
    pool = Churn([&] { return ptrPool.Allocate(); }, [&](void* p) { ptrPool.Release(p); }, &a);
    std::pmr::unsynchronized_pool_resource resource;
    pmr = Churn([&] { return resource.allocate(32, 8); }, [&](void* p) { resource.deallocate(p, 32, 8); }, &b);
    if (benchpeer::Mi().alloc)
      mi = Churn([] { return benchpeer::Mi().alloc(32); }, [](void* p) { benchpeer::Mi().free(p); }, &c);
    if (a != kLive || b != kLive || c != kLive) state.SkipWithError("a peer handed out a block twice");
  }
  state.counters["ptrpool_ns"] = pool;
  state.counters["pmr_ns"] = pmr;
  state.counters["ratio_pmr"] = pmr > 0 ? pool / pmr : 0;
  if (mi > 0) {
    state.counters["mimalloc_ns"] = mi;
    state.counters["ratio_mimalloc"] = pool / mi;
  }
}
BENCHMARK(BM_PoolChurn)->Iterations(5)->Unit(benchmark::kMillisecond);

void AddBoxes(physics::Component* component, std::vector<physics::PhysicsBody*>* bodies) {
  physics::PhysicsObject* object = component->CreateObject("boxes");
  const float half[3] = {0.4f, 0.4f, 0.4f};
  for (int i = 0; i < 1000; ++i) {
    physics::PhysicsBody* body = component->CreateBody("box", object);
    physics::PhysicsBoxShape::Create(half, nullptr, body);
    body->SetMass(1.0f);
    const float at[3] = {static_cast<float>(i % 32) * 2.0f, static_cast<float>(i / 32) * 2.0f, 10.0f};
    body->SetPosition(at);
    bodies->push_back(body);
  }
}

void BM_FrameStep(benchmark::State& state) {
  com::BindByName("Implementation", "physics::Interface");
  physics::Component* component = physics::GetComponent();
  if (!component) {
    state.SkipWithError("no physics component");
    return;
  }
  component->Start();
  const float saved = g_FrameTimer.m_FrameStep;
  g_FrameTimer.m_FrameStep = 1.0f / 60.0f;
  double viaComponent = 0, direct = 0;
  for (auto _ : state) {
    std::vector<physics::PhysicsBody*> a, b;
    AddBoxes(component, &a);
    // The zone world stays empty; only the main world's steps count.
    component->GetWorld(1)->SetEnabled(false);
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 60; ++f) component->FrameStep(true);
    viaComponent = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    float first[3];
    a[0]->GetPosition(first);
    component->DestroyObject(a[0]->GetObject());
    // The peer: the same boxes in the same world, its library world
    // stepped directly with the component's two sub-steps per frame.
    physics::PhysicsWorld* main = component->GetWorld(0);
    AddBoxes(component, &b);
    start = std::chrono::steady_clock::now();
    for (int f = 0; f < 60; ++f) {
      MotionCollisionWorldStep(main->GetEngineWorld(), 1.0f / 120.0f);
      MotionCollisionWorldStep(main->GetEngineWorld(), 1.0f / 120.0f);
    }
    direct = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    float peerFirst[3];
    b[0]->GetPosition(peerFirst);
    component->DestroyObject(b[0]->GetObject());
    component->GetWorld(1)->SetEnabled(true);
    if (std::fabs(first[2] - peerFirst[2]) > 1e-3f) state.SkipWithError("the two runs disagree on the first box");
  }
  state.counters["component_ms"] = viaComponent;
  state.counters["direct_ms"] = direct;
  state.counters["overhead"] = direct > 0 ? viaComponent / direct : 0;
  g_FrameTimer.m_FrameStep = saved;
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
}
BENCHMARK(BM_FrameStep)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SettledFrameStep(benchmark::State& state) {
  com::BindByName("Implementation", "physics::Interface");
  physics::Component* component = physics::GetComponent();
  if (!component) {
    state.SkipWithError("no physics component");
    return;
  }
  component->Start();
  const float saved = g_FrameTimer.m_FrameStep;
  g_FrameTimer.m_FrameStep = 1.0f / 30.0f;
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  physics::PhysicsBody* ground = component->CreateStaticBody("ground", groundObject);
  const float groundHalf[3] = {80.0f, 80.0f, 0.5f};
  component->CreateBoxShape("ground", groundHalf, nullptr, ground);
  const float groundAt[3] = {0, 0, -0.5f};
  ground->SetPosition(groundAt);
  std::vector<physics::PhysicsBody*> bodies;
  AddBoxes(component, &bodies);
  for (size_t i = 0; i < bodies.size(); ++i) {
    const float at[3] = {static_cast<float>(i % 32) * 2.0f, static_cast<float>(i / 32) * 2.0f, 0.5f};
    bodies[i]->SetPosition(at);
  }
  for (int f = 0; f < 300; ++f) component->FrameStep(true);
  uint64_t calls = 0;
  double ms = 0;
  for (auto _ : state) {
    const uint64_t before = component->GetHostAllocatorCalls();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 60; ++f) component->FrameStep(true);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 60.0;
    calls = component->GetHostAllocatorCalls() - before;
  }
  float first[3];
  bodies[0]->GetPosition(first);
  if (first[2] < 0.0f || first[2] > 1.0f) state.SkipWithError("the boxes did not come to rest on the ground");
  state.counters["host_calls"] = static_cast<double>(calls);
  state.counters["frame_ms"] = ms;
  component->DestroyObject(bodies[0]->GetObject());
  component->DestroyObject(groundObject);
  g_FrameTimer.m_FrameStep = saved;
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
}
BENCHMARK(BM_SettledFrameStep)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

void BM_GameMaterialLookup(benchmark::State& state) {
  std::vector<testsupport::GameMaterialRecord> records(256);
  for (uint32_t i = 0; i < 256; ++i) {
    records[i].id = i * 2;
    records[i].param1 = i;
  }
  std::vector<uint8_t> bytes = testsupport::WriteGameMaterials(2, records);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  physics::GameMaterialLibrary* library = physics::GameMaterialLibrary::Read(stream);
  if (!library) {
    state.SkipWithError("library refused");
    return;
  }
  const std::vector<physics::GameMaterial> peer(library->GetRecords(), library->GetRecords() + library->GetCount());
  const physics::GameMaterial* fallback = &physics::GameMaterialLibrary::Fallback();
  const auto lowerBound = [&](uint32_t id) -> const physics::GameMaterial* {
    auto it = std::lower_bound(peer.begin(), peer.end(), id,
                               [](const physics::GameMaterial& m, uint32_t v) { return m.id < v; });
    return it != peer.end() && it->id == id ? &*it : fallback;
  };
  std::vector<uint32_t> ids(1 << 16);
  uint32_t x = 12345;
  for (uint32_t& id : ids) {
    x = x * 1664525u + 1013904223u;
    id = (x >> 8) % 512;
  }
  for (uint32_t id : ids) {
    const physics::GameMaterial* a = physics::GameMaterialLibrary::Find(library, id);
    const physics::GameMaterial* b = lowerBound(id);
    if (a->id != b->id || a->param1 != b->param1) {
      state.SkipWithError("the lookups disagree");
      physics::GameMaterialLibrary::Release(library);
      return;
    }
  }
  double findNs = 0.0, peerNs = 0.0;
  for (auto _ : state) {
    uint64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 16; ++round)
      for (uint32_t id : ids) sum += physics::GameMaterialLibrary::Find(library, id)->param1;
    findNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int round = 0; round < 16; ++round)
      for (uint32_t id : ids) sum += lowerBound(id)->param1;
    peerNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  const double lookups = 16.0 * static_cast<double>(ids.size()) * static_cast<double>(state.iterations());
  state.counters["find_ns"] = findNs / lookups;
  state.counters["lower_bound_ns"] = peerNs / lookups;
  state.counters["ratio"] = peerNs > 0.0 ? findNs / peerNs : 0.0;
  physics::GameMaterialLibrary::Release(library);
}
BENCHMARK(BM_GameMaterialLookup)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
