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
// sub-steps on an identical world; the sides alternate which runs first.
// Counters over every round: the medians `component_ms` and `direct_ms`,
// `overhead` the median of each round's component time over its direct
// time (target at most 1.05), with `overhead_min` and `overhead_max`. Both
// worlds end with the same first body height, which every round checks.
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
//
// BM_SceneQueryRays: 10,000 rays against 400 boxes through the component
// (a RayQuery finalised per ray, CastRay into batch 0, CompleteQueries,
// the hit records read) against MotionQueryCast and MotionQueryExecute
// called directly; the counter `overhead` is the component's time over the
// direct time (target at most 1.10), `fastest_overhead` the same over each
// side's fastest of 100 rounds (the sides alternate every round; on a
// shared machine ten rounds left either figure to chance). Both find the
// same hit distance for every ray, which the run checks first.
//
// BM_ContactTracking: 1,000 balls that keep contact records resting on a
// ground body, inside a volume that keeps contact pairs: 1,000 records and
// 1,000 pair items a frame. The counter `allocations` is the
// number of engine-allocator calls over 60 frames after two warm-up frames
// (target 0; the run fails otherwise), `frame_ms` the time per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory_resource>
#include <new>
#include <set>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchstats.h"
#include "bench/mimallocpeer.h"
#include "enginephysics/component.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "kernel/mem/new.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "collision/query/motionquery.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/com/registry.h"
#include "kernel/mem/ptrpool.h"
#include "kernel/stream/memorystream.h"
#include "kernel/time/timer.h"
#include "runtime/motionbodyaccess.h"
#include "runtime/motioncollisionworld.h"
#include "testsupport/physicsint/gmatwriter.h"

namespace {

constexpr int kLive = 1024;
// Frames stepped per measurement; the quick switch steps 10.
const int kFrames = benchquick::Pick(60, 10);
// Bodies of the stepped scenes (boxes, balls); the quick switch builds 200.
const int kBodies = benchquick::Pick(1000, 200);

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
BENCHMARK(BM_PoolChurn)->Iterations(benchquick::Rounds(5))->Unit(benchmark::kMillisecond);

void AddBoxes(physics::Component* component, std::vector<physics::PhysicsBody*>* bodies) {
  physics::PhysicsObject* object = component->CreateObject("boxes");
  const float half[3] = {0.4f, 0.4f, 0.4f};
  for (int i = 0; i < kBodies; ++i) {
    physics::PhysicsBody* body = component->CreateBody("box", object);
    physics::PhysicsBoxShape::Create(half, nullptr, body);
    body->SetMass(1.0f);
    const float at[3] = {static_cast<float>(i % 32) * 2.0f, static_cast<float>(i / 32) * 2.0f, 10.0f};
    body->SetPosition(at);
    bodies->push_back(body);
  }
}

void BM_FrameStep(benchmark::State& state) {
  physics::Component* component = mem::New<physics::Component>();
  if (component) com::Bind(physics::g_ComponentDescriptor, component, "physics::Interface");
  if (!component) {
    state.SkipWithError("no physics component");
    return;
  }
  component->Start();
  const float step = 1.0f / 60.0f;
  // The zone world stays empty; only the main world's steps count.
  auto viaComponent = [&](float* firstHeight) {
    std::vector<physics::PhysicsBody*> bodies;
    AddBoxes(component, &bodies);
    component->GetWorld(1)->SetEnabled(false);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) component->FrameStep(true, step);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    float at[3];
    bodies[0]->GetPosition(at);
    *firstHeight = at[2];
    component->DestroyObject(bodies[0]->GetObject());
    component->GetWorld(1)->SetEnabled(true);
    return ms;
  };
  // The peer: the same boxes in the same world, its library world stepped
  // directly with the component's two sub-steps per frame.
  auto direct = [&](float* firstHeight) {
    std::vector<physics::PhysicsBody*> bodies;
    physics::PhysicsWorld* main = component->GetWorld(0);
    AddBoxes(component, &bodies);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      MotionCollisionWorldStep(main->GetEngineWorld(), 1.0f / 120.0f);
      MotionCollisionWorldStep(main->GetEngineWorld(), 1.0f / 120.0f);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    float at[3];
    bodies[0]->GetPosition(at);
    *firstHeight = at[2];
    component->DestroyObject(bodies[0]->GetObject());
    return ms;
  };
  // The sides alternate which runs first; every round counts.
  std::vector<double> componentMs, directMs, overheads;
  bool directFirst = false;
  for (auto _ : state) {
    float first = 0, peerFirst = 0;
    double c, d;
    if (directFirst) {
      d = direct(&peerFirst);
      c = viaComponent(&first);
    } else {
      c = viaComponent(&first);
      d = direct(&peerFirst);
    }
    directFirst = !directFirst;
    componentMs.push_back(c);
    directMs.push_back(d);
    overheads.push_back(d > 0 ? c / d : 0);
    if (std::fabs(first - peerFirst) > 1e-3f) state.SkipWithError("the two runs disagree on the first box");
  }
  state.counters["component_ms"] = Median(componentMs);
  state.counters["direct_ms"] = Median(directMs);
  state.counters["overhead"] = Median(overheads);
  state.counters["overhead_min"] = overheads.empty() ? 0 : *std::min_element(overheads.begin(), overheads.end());
  state.counters["overhead_max"] = overheads.empty() ? 0 : *std::max_element(overheads.begin(), overheads.end());
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
}
BENCHMARK(BM_FrameStep)->Iterations(benchquick::Rounds(3))->Unit(benchmark::kMillisecond);

void BM_SettledFrameStep(benchmark::State& state) {
  physics::Component* component = mem::New<physics::Component>();
  if (component) com::Bind(physics::g_ComponentDescriptor, component, "physics::Interface");
  if (!component) {
    state.SkipWithError("no physics component");
    return;
  }
  component->Start();
  const float step = 1.0f / 30.0f;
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
  for (int f = 0; f < 300; ++f) component->FrameStep(true, step);
  uint64_t calls = 0;
  double ms = 0;
  for (auto _ : state) {
    const uint64_t before = component->GetHostAllocatorCalls();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) component->FrameStep(true, step);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
    calls = component->GetHostAllocatorCalls() - before;
  }
  float first[3];
  bodies[0]->GetPosition(first);
  if (first[2] < 0.0f || first[2] > 1.0f) state.SkipWithError("the boxes did not come to rest on the ground");
  state.counters["host_calls"] = static_cast<double>(calls);
  state.counters["frame_ms"] = ms;
  component->DestroyObject(bodies[0]->GetObject());
  component->DestroyObject(groundObject);
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
}
BENCHMARK(BM_SettledFrameStep)->Iterations(benchquick::Rounds(3))->Unit(benchmark::kMillisecond);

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
  // 16 passes over the ids per round; one under the quick switch.
  const int passes = benchquick::Pick(16, 1);
  double findNs = 0.0, peerNs = 0.0;
  for (auto _ : state) {
    uint64_t sum = 0;
    auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
      for (uint32_t id : ids) sum += physics::GameMaterialLibrary::Find(library, id)->param1;
    findNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass)
      for (uint32_t id : ids) sum += lowerBound(id)->param1;
    peerNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sum);
  }
  const double lookups = passes * static_cast<double>(ids.size()) * static_cast<double>(state.iterations());
  state.counters["find_ns"] = findNs / lookups;
  state.counters["lower_bound_ns"] = peerNs / lookups;
  state.counters["ratio"] = peerNs > 0.0 ? findNs / peerNs : 0.0;
  physics::GameMaterialLibrary::Release(library);
}
BENCHMARK(BM_GameMaterialLookup)->Iterations(benchquick::Rounds(5))->Unit(benchmark::kMillisecond);

// Forwards to the bound engine allocator and counts what allocates.
class CountingAllocator final : public mem::AllocatorInterface {
 public:
  explicit CountingAllocator(mem::AllocatorInterface* inner) : m_Inner(inner) {}
  uint32_t GetKind() const override { return m_Inner->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_Inner->GetClassDescriptor(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<mem::AllocatorInterface>(this, id); }
  void* Alloc(size_t size, const char* file, uint32_t line, uintptr_t spare) override {
    ++calls;
    return m_Inner->Alloc(size, file, line, spare);
  }
  void* Realloc(void* block, size_t size, const char* file, uint32_t line, uintptr_t spare) override {
    ++calls;
    return m_Inner->Realloc(block, size, file, line, spare);
  }
  void Free(void* block) override { m_Inner->Free(block); }
  void* AllocAligned(size_t size, size_t alignment, const char* file, uint32_t line, uintptr_t spare) override {
    ++alignedCalls;
    return m_Inner->AllocAligned(size, alignment, file, line, spare);
  }
  void* ReallocAligned(void* block, size_t size, size_t alignment, const char* file, uint32_t line,
                       uintptr_t spare) override {
    ++alignedCalls;
    return m_Inner->ReallocAligned(block, size, alignment, file, line, spare);
  }
  void FreeAligned(void* block) override { m_Inner->FreeAligned(block); }
  void* AllocTemp(size_t size, const char* file, uint32_t line, uintptr_t spare) override {
    ++calls;
    return m_Inner->AllocTemp(size, file, line, spare);
  }
  void FreeTemp(void* block) override { m_Inner->FreeTemp(block); }
  bool CheckHeap() override { return m_Inner->CheckHeap(); }
  void ClearStateFlag() override { m_Inner->ClearStateFlag(); }
  bool GetStateFlag() const override { return m_Inner->GetStateFlag(); }
  uint64_t GetUsedBytes() override { return m_Inner->GetUsedBytes(); }
  uint64_t GetPeakBytes() override { return m_Inner->GetPeakBytes(); }
  uint64_t GetTotalBytes() override { return m_Inner->GetTotalBytes(); }
  uint64_t GetAvailableBytes() override { return m_Inner->GetAvailableBytes(); }
  void Lock() override { m_Inner->Lock(); }
  void Unlock() override { m_Inner->Unlock(); }

  // Engine containers allocate plain blocks; the physics library's hook
  // takes aligned ones.
  uint64_t calls = 0;
  uint64_t alignedCalls = 0;

 private:
  mem::AllocatorInterface* m_Inner;
};

// Binds the counting allocator for its lifetime.
class CountingScope {
 public:
  CountingScope() : m_Saved(mem::g_AllocatorClassDescriptor.m_Instance), counter(mem::GetAllocator()) {
    mem::g_AllocatorClassDescriptor.m_Instance = &counter;
  }
  ~CountingScope() { mem::g_AllocatorClassDescriptor.m_Instance = m_Saved; }

 private:
  com::Component* m_Saved;

 public:
  CountingAllocator counter;
};

physics::Component* StartedComponent(benchmark::State& state) {
  physics::Component* component = mem::New<physics::Component>();
  if (component) com::Bind(physics::g_ComponentDescriptor, component, "physics::Interface");
  if (!component) {
    state.SkipWithError("no physics component");
    return nullptr;
  }
  component->Start();
  return component;
}

void BM_SceneQueryRays(benchmark::State& state) {
  physics::Component* component = StartedComponent(state);
  if (!component) return;
  physics::PhysicsObject* object = component->CreateObject("targets");
  for (int i = 0; i < 400; ++i) {
    physics::PhysicsBody* body = component->CreateStaticBody("target", object);
    const float half[3] = {0.5f, 0.5f, 0.5f};
    component->CreateBoxShape("target", half, nullptr, body);
    const float at[3] = {static_cast<float>(i % 20) * 3.0f, static_cast<float>(i / 20) * 3.0f, 0.0f};
    body->SetPosition(at);
  }
  // 10,000 rays; the quick switch casts and compares 1,000.
  const int kRays = benchquick::Pick(10000, 1000);
  std::vector<mth::Vector3> origins(kRays);
  for (int i = 0; i < kRays; ++i) {
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    origins[static_cast<size_t>(i)] = {static_cast<float>(h % 6000u) * 0.01f, static_cast<float>((h >> 13) % 6000u) * 0.01f,
                                       10.0f};
  }
  const mth::Vector3 down(0.0f, 0.0f, -20.0f);
  physics::PhysicsWorld* world = component->GetWorld(0);
  motion::CollisionWorld* engineWorld = world->GetEngineWorld();
  physics::RayQuery* ray = component->NewRayQuery();
  std::vector<float> viaComponent(kRays), direct(kRays);
  std::vector<physics::QueryResult*> results(kRays);
  std::vector<motion::QueryHandle> handles(kRays);

  const auto runComponent = [&] {
    for (int i = 0; i < kRays; ++i) {
      ray->Set(origins[static_cast<size_t>(i)], down);
      ray->Finalise();
      results[static_cast<size_t>(i)] = component->CastRay(0, world, ray, 1, nullptr);
    }
    component->CompleteQueries(0);
    for (int i = 0; i < kRays; ++i) {
      physics::QueryResult* r = results[static_cast<size_t>(i)];
      viaComponent[static_cast<size_t>(i)] = r && r->GetResultCount() > 0 ? r->GetHit(0)->mf_Distance : -1.0f;
      component->DestroyQueryResult(r);
    }
  };
  const auto runDirect = [&] {
    motion::RayCastShape shape;
    for (int i = 0; i < kRays; ++i) {
      const mth::Vector3& o = origins[static_cast<size_t>(i)];
      shape.origin[0] = o.x;
      shape.origin[1] = o.y;
      shape.origin[2] = o.z;
      shape.direction[2] = -1.0f;
      shape.length = 20.0f;
      handles[static_cast<size_t>(i)] = MotionQueryCast(0, engineWorld, &shape, 1, &physics::QueryFilter::AcceptAll());
    }
    MotionQueryExecute(0, 1);
    for (int i = 0; i < kRays; ++i) {
      const motion::CastHit* first = nullptr;
      uint32_t count = 0;
      direct[static_cast<size_t>(i)] =
          MotionQueryGetCastHits(handles[static_cast<size_t>(i)], &first, &count) && count > 0 ? first->distance : -1.0f;
    }
  };
  runComponent();
  runDirect();
  int hits = 0;
  for (int i = 0; i < kRays; ++i) {
    if (std::fabs(viaComponent[static_cast<size_t>(i)] - direct[static_cast<size_t>(i)]) > 1e-5f) {
      state.SkipWithError("the two paths disagree");
      break;
    }
    hits += direct[static_cast<size_t>(i)] >= 0.0f;
  }
  double componentMs = 0, directMs = 0;
  double componentFastest = 0, directFastest = 0;
  auto timeMs = [](auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  bool directFirst = false;
  for (auto _ : state) {
    double viaComponentMs, viaDirectMs;
    if (directFirst) {
      viaDirectMs = timeMs(runDirect);
      viaComponentMs = timeMs(runComponent);
    } else {
      viaComponentMs = timeMs(runComponent);
      viaDirectMs = timeMs(runDirect);
    }
    directFirst = !directFirst;
    componentMs += viaComponentMs;
    directMs += viaDirectMs;
    componentFastest = componentFastest > 0 ? std::min(componentFastest, viaComponentMs) : viaComponentMs;
    directFastest = directFastest > 0 ? std::min(directFastest, viaDirectMs) : viaDirectMs;
  }
  component->DestroyRayQuery(ray);
  component->DestroyObject(object);
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
  state.counters["hits"] = hits;
  state.counters["component_ms"] = componentMs / static_cast<double>(state.iterations());
  state.counters["direct_ms"] = directMs / static_cast<double>(state.iterations());
  state.counters["overhead"] = directMs > 0 ? componentMs / directMs : 0;
  // Each side's fastest round: on a shared machine the least disturbed figure.
  state.counters["fastest_overhead"] = directFastest > 0 ? componentFastest / directFastest : 0;
}
BENCHMARK(BM_SceneQueryRays)->Iterations(benchquick::Rounds(100))->Unit(benchmark::kMillisecond);

void BM_ContactTracking(benchmark::State& state) {
  physics::Component* component = StartedComponent(state);
  if (!component) return;
  const float step = 1.0f / 60.0f;
  physics::PhysicsObject* groundObject = component->CreateObject("ground");
  physics::PhysicsBody* ground = component->CreateStaticBody("ground", groundObject);
  const float groundHalf[3] = {100.0f, 100.0f, 0.5f};
  component->CreateBoxShape("ground", groundHalf, nullptr, ground);
  const float groundAt[3] = {0, 0, -0.5f};
  ground->SetPosition(groundAt);
  physics::PhysicsBody* volume = component->CreateVolumeBody("volume", groundObject);
  const float volumeHalf[3] = {100.0f, 100.0f, 1.0f};
  component->CreateBoxShape("volume", volumeHalf, nullptr, volume);
  // A volume of a fluid without weight: the balls stay on the ground.
  volume->GetVolumeParams()[physics::PhysicsBody::kFluidDensity] = 0.0f;
  physics::PhysicsObject* balls = component->CreateObject("balls");
  std::vector<physics::PhysicsBody*> tracked;
  for (int i = 0; i < kBodies; ++i) {
    physics::PhysicsBody* body = component->CreateBody("ball", balls);
    component->CreateSphereShape("ball", 0.25f, nullptr, body);
    body->SetMass(1.0f);
    const float at[3] = {static_cast<float>(i % 40) - 20.0f, static_cast<float>(i / 40) - 12.0f, 0.249f};
    body->SetPosition(at);
    body->SetContactReportC(true);
    // Sleeping bodies report no contact points: keep them awake.
    MotionBodySetSleepEnabled(body->GetEngineBody(), false);
    tracked.push_back(body);
  }
  component->FrameStep(true, step);
  component->FrameStep(true, step);
  uint64_t allocations = 0;
  uint64_t libraryAllocations = 0;
  double ms = 0;
  for (auto _ : state) {
    CountingScope counting;
    const uint64_t library = component->GetHostAllocatorCalls();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) component->FrameStep(true, step);
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kFrames;
    // The physics library's own calls (its contact caches of awake
    // bodies) go through the same allocator; they are counted apart.
    const uint64_t libraryCalls = component->GetHostAllocatorCalls() - library;
    libraryAllocations += libraryCalls;
    allocations += counting.counter.calls + counting.counter.alignedCalls -
                   std::min<uint64_t>(counting.counter.alignedCalls, libraryCalls);
  }
  uint32_t records = 0;
  for (const physics::PhysicsBody* body : tracked) records += body->GetContactRecords().GetCount();
  const uint32_t pairs = volume->GetContactPairs().GetCount();
  component->DestroyObject(balls);
  component->DestroyObject(groundObject);
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
  state.counters["records"] = records;
  state.counters["pairs"] = pairs;
  state.counters["allocations"] = static_cast<double>(allocations);
  state.counters["library_calls"] = static_cast<double>(libraryAllocations);
  state.counters["frame_ms"] = ms / static_cast<double>(state.iterations());
  if (records != static_cast<uint32_t>(kBodies) || pairs != static_cast<uint32_t>(kBodies)) {
    std::fprintf(stderr, "physint_bench: %u records, %u pairs\n", records, pairs);
    state.SkipWithError("the scene does not hold a contact per ball");
  }
  if (allocations != 0) state.SkipWithError("contact tracking allocated after warm-up");
}
BENCHMARK(BM_ContactTracking)->Iterations(benchquick::Rounds(3))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
