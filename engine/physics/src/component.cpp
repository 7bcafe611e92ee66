/*
 * Runs the physics module: it starts and stops the motion library, holds the worlds, materials and
 * pools, and steps the worlds each frame. Start must come before worlds, materials or queries can
 * be made, and Stop takes everything down in dependency order. Queries are submitted to a batch
 * and wait in that batch's pending list until CompleteQueries runs it and fills their results.
 * FrameStep does this for batch 1 after the step, while the surface lookup runs batch 0 on the
 * spot. FrameService passes frame and pause calls on to the global interface when there is one.
 */
#include "enginephysics/component.h"

#include <atomic>
#include <cmath>

#include "enginephysics/gamematerial.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsmaterial.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/physicspools.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "enginephysics/shapedesc.h"
#include "collision/query/motionquery.h"
#include "world/modifier.h"
#include "kernel/app/options.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "runtime/motion.h"
#include "runtime/physicsallocator.h"

namespace physics {

// Routes the physics library's allocations into the engine allocator.
// It counts the blocks the library holds, so that a stop can be checked.
class AllocatorHook final : public motion::PhysicsAllocator {
 public:
  // Calls counts requests, failed ones included, while the live count grows for real blocks only.
  // Relaxed ordering is enough because the counters are plain tallies that publish no other data.
  void* Allocate(size_t size, size_t alignment) override {
    m_Calls.fetch_add(1, std::memory_order_relaxed);
    void* block = mem::GetAllocator()->AllocAligned(size, alignment);
    if (block) m_Live.fetch_add(1, std::memory_order_relaxed);
    return block;
  }
  void* Reallocate(void* block, size_t size, size_t alignment) override {
    m_Calls.fetch_add(1, std::memory_order_relaxed);
    void* moved = mem::GetAllocator()->ReallocAligned(block, size, alignment);
    // Only a reallocation that starts from null adds a live block; resizing an existing one leaves
    // the count as it was.
    if (!block && moved) m_Live.fetch_add(1, std::memory_order_relaxed);
    return moved;
  }
  void Free(void* block) override {
    // Freeing null is neither counted nor passed on.
    if (!block) return;
    m_Calls.fetch_add(1, std::memory_order_relaxed);
    m_Live.fetch_sub(1, std::memory_order_relaxed);
    mem::GetAllocator()->FreeAligned(block);
  }
  int64_t LiveBlocks() const { return m_Live.load(std::memory_order_relaxed); }
  uint64_t Calls() const { return m_Calls.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> m_Live{0};
  std::atomic<uint64_t> m_Calls{0};
};

namespace {

// Pairs of collision layers that collide (row <= column).
struct LayerPair {
  uint8_t a;
  uint8_t b;
};
constexpr LayerPair kCollidingLayers[] = {
    {0, 1},   {0, 4},   {0, 12},  {1, 1},   {1, 4},   {1, 11},  {1, 12},  {1, 15},  {1, 16},  {1, 18},  {1, 19},
    {2, 18},  {3, 18},  {4, 11},  {4, 12},  {4, 15},  {4, 16},  {4, 18},  {4, 19},  {5, 18},  {7, 18},  {8, 8},
    {9, 9},   {10, 10}, {11, 12}, {11, 18}, {12, 12}, {12, 15}, {12, 16}, {12, 18}, {12, 19}, {15, 18}, {18, 18}};

// Expands the pair list into one bit mask per layer at compile time. Each pair is entered in both
// directions, so the relation is symmetric although the list names a pair once. Layer 0 appears
// with 1, 4 and 12, which gives 0x1012.
struct LayerTable {
  uint64_t masks[kLayerCount] = {};
  constexpr LayerTable() {
    for (const LayerPair& p : kCollidingLayers) {
      masks[p.a] |= uint64_t{1} << p.b;
      masks[p.b] |= uint64_t{1} << p.a;
    }
  }
};
constexpr LayerTable kLayerTable;

// Default filter masks, one for each layer index. They are separate from the collision pairs
// above, and changing one table does not change the other.
constexpr uint64_t kFilterDefaults[kLayerCount] = {0xAA,    0x1854,  0x40A8,  0x20A4, 0x200A8, 0x200A8,  0x10064,
                                                   0x55,    0x100,   0x200,   0x400,  0x57,    0x10A8,   0x854,
                                                   0,       0x40058, 0x800A8, 0x8000, 0x1000A8, 0x2000A8};

// Z is the vertical axis. CreateWorld gives this to every world it makes.
constexpr float kGravity[3] = {0.0f, 0.0f, -20.0f};

}  // namespace

// An unknown layer gets an empty mask, so it collides with nothing.
uint64_t LayerMaskOf(uint32_t layer) { return layer < kLayerCount ? kLayerTable.masks[layer] : 0; }

uint64_t DefaultFilterMask(uint32_t index) { return index < kLayerCount ? kFilterDefaults[index] : 0; }

// The hook is created here rather than in Start and lives until the destructor, so it outlasts the
// library and its counters can still be read after Stop.
Component::Component() : mp_AllocatorHook(mem::New<AllocatorHook>()) {}

// Stop has to run before the hook is deleted, since the library frees its blocks through it.
Component::~Component() {
  if (mb_Started) Stop();
  mem::Delete(mp_AllocatorHook);
}

// Starting twice does nothing. The allocator is handed over before MotionInit, so that the
// library's own setup already allocates through the hook.
void Component::Start() {
  if (mb_Started) return;
  mp_Pools = mem::New<PhysicsPools>();
  MotionSetWorkerProcessors(1, nullptr);
  MotionSetAllocator(mp_AllocatorHook);
  MotionInit();
  // The flag is raised before the worlds are made because CreateWorld refuses to work without it.
  mb_Started = true;
  mp_DefaultMaterial = PhysicsMaterialHandle::CreateDefault();
  // Both slots exist from the start and hold null if a world could not be created, so code that
  // walks the list has to test its entries.
  m_Worlds.assign(2, nullptr);
  if (PhysicsWorld* main = CreateWorld("Physics Main World")) {
    main->SetEnabled(true);
    main->SetStepMode(PhysicsWorld::kFixedCount);
    main->SetMaxSubSteps(2);
    m_Worlds[0] = main;
  }
  if (PhysicsWorld* zone = CreateWorld("Physics Zde World")) {
    zone->SetEnabled(true);
    zone->SetStepMode(PhysicsWorld::kFixedCount);
    // This world gets one substep and one solver iteration where the main world may take two
    // substeps, which keeps its step cheaper.
    zone->SetMaxSubSteps(1);
    zone->SetSolverIterations(1);
    m_Worlds[1] = zone;
  }
}

// Materials and worlds go first, while the library is still running, then the library itself, and
// the pools last.
void Component::Stop() {
  if (!mb_Started) return;
  DestroyMaterial(mp_DefaultMaterial);
  mp_DefaultMaterial = nullptr;
  // Materials the game did not give back go with the library.
  while (!m_Materials.empty()) DestroyMaterial(m_Materials.back());
  // The array keeps its count; its entries become null.
  for (PhysicsWorld*& world : m_Worlds) {
    // An entry may be null if its world was never created; deleting null does nothing.
    DestroyWorld(world);
    world = nullptr;
  }
  MotionShutdown();
  mb_Started = false;
  // Results give their records back into the other pools: they go first.
  if (mp_Pools) mp_Pools->results.Clear();
  // The pending lists point at results that were cleared just above, so they are emptied before
  // they can be used again.
  for (DynamicArray<QueryResult*>& pending : m_Pending) pending.Clear();
  mem::Delete(mp_Pools);
  mp_Pools = nullptr;
}

PhysicsWorld* Component::CreateWorld(const char* name) {
  if (!mb_Started) return nullptr;
  PhysicsWorld* world = PhysicsWorld::Create(*this, name);
  if (world) world->SetGravity(kGravity);
  return world;
}

void Component::DestroyWorld(PhysicsWorld* world) { delete world; }

// Before Start the list is empty, so any index gives null rather than reading out of range.
PhysicsWorld* Component::GetWorldByIndex(uint32_t index) {
  return index < m_Worlds.size() ? m_Worlds[index] : nullptr;
}

motion::CollisionWorld* Component::GetCollisionWorld() {
  PhysicsWorld* main = GetWorldByIndex(0);
  return main ? main->GetEngineWorld() : nullptr;
}

PhysicsObject* Component::CreateObject(const char* name) { return PhysicsObject::Create(name, 0); }

void Component::DestroyObject(PhysicsObject* object) { PhysicsObject::Destroy(object); }

// A body cannot be made without its object; here and in the two functions below, a null object
// gives a null body.
PhysicsBody* Component::CreateBody(const char* name, PhysicsObject* object) {
  return object ? PhysicsBody::CreateBody(name, object) : nullptr;
}

PhysicsBody* Component::CreateStaticBody(const char* name, PhysicsObject* object) {
  return object ? PhysicsBody::CreateStaticBody(name, object) : nullptr;
}

PhysicsBody* Component::CreateVolumeBody(const char* name, PhysicsObject* object) {
  return object ? PhysicsBody::CreateVolumeBody(name, object) : nullptr;
}

void Component::DestroyBody(PhysicsBody* body) { PhysicsBody::DestroyBody(body); }

// The name is accepted but not used, here and in the other shape functions.
PhysicsSphereShape* Component::CreateSphereShape(const char*, float radius, const float* transform,
                                                 PhysicsBody* body) {
  return PhysicsSphereShape::Create(radius, transform, body);
}

PhysicsCapsuleShape* Component::CreateCapsuleShape(const char*, float halfHeight, float radius,
                                                   const float* transform, PhysicsBody* body) {
  return PhysicsCapsuleShape::Create(halfHeight, radius, transform, body);
}

PhysicsBoxShape* Component::CreateBoxShape(const char*, const float halfExtents[3], const float* transform,
                                           PhysicsBody* body) {
  return PhysicsBoxShape::Create(halfExtents, transform, body);
}

PhysicsConvexShape* Component::CreateConvexShape(const char*, const float* points, uint32_t pointCount,
                                                 const float* transform, PhysicsBody* body) {
  return PhysicsConvexShape::Create(points, pointCount, transform, body);
}

PhysicsMeshShape* Component::CreateMeshShape(const char*, const MeshHandle* mesh, const float scale[3],
                                             const float* transform, PhysicsBody* body) {
  return PhysicsMeshShape::Create(mesh, scale, transform, body);
}

PhysicsJoint* Component::CreatePointJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                          const float firstPivot[3], const float secondPivot[3]) {
  return PhysicsJoint::CreatePoint(name, first, second, firstPivot, secondPivot);
}

PhysicsJoint* Component::CreateHingeJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                          const HingeJointDescription& description) {
  return PhysicsJoint::CreateHinge(name, first, second, description);
}

PhysicsJoint* Component::CreateSixDofJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                           const SixDofJointDescription& description) {
  return PhysicsJoint::CreateSixDof(name, first, second, description);
}

PhysicsJoint* Component::CreateConeTwistJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                              const ConeTwistJointDescription& description) {
  return PhysicsJoint::CreateConeTwist(name, first, second, description);
}

void Component::DestroyJoint(PhysicsJoint* joint) { PhysicsJoint::Destroy(joint); }

void Component::DestroyShape(PhysicsShape* shape) { delete shape; }

// Materials made here are listed so that Stop can destroy the ones nobody gave back. A failed
// creation is not listed.
PhysicsMaterialHandle* Component::CreateMaterial(const char* name, float friction, float restitution, int32_t code) {
  if (!mb_Started) return nullptr;
  PhysicsMaterialHandle* material = PhysicsMaterialHandle::Create(name, friction, restitution, code);
  if (material) m_Materials.push_back(material);
  return material;
}

// After Stop the listed materials are already destroyed, so a late release must not touch the
// handle.
void Component::ReleaseMaterial(PhysicsMaterialHandle* material) {
  if (mb_Started) DestroyMaterial(material);
}

void Component::DestroyMaterial(PhysicsMaterialHandle* material) {
  if (!material) return;
  // The last entry fills the gap, so removal is quick but the list's order is not kept. The
  // default material is never in the list: the search finds nothing and the handle is destroyed
  // all the same.
  for (size_t i = 0; i < m_Materials.size(); ++i) {
    if (m_Materials[i] == material) {
      m_Materials[i] = m_Materials.back();
      m_Materials.pop_back();
      break;
    }
  }
  PhysicsMaterialHandle::Destroy(material);
}

void Component::MergeFilterMask(uint64_t& mask, uint32_t index, bool useDefault) {
  // An unknown index leaves the caller's mask as it was.
  if (index >= kLayerCount) return;
  const uint64_t defaults = kFilterDefaults[index];
  // Bits 2 to 7 come from the caller and all others from the defaults. With index 1 (0x1854) and a
  // mask of 0x2C, the result is 0x2C | 0x1800 = 0x182C.
  mask = useDefault ? defaults : (mask & 0xFC) | (defaults & ~uint64_t{0xFC});
}

// Without run nothing happens, not even query completion. A pause stops the worlds, the step count
// and the physics time, but the queries are still answered.
void Component::FrameStep(bool run, float step) {
  if (!run) return;
  if (!mb_PausedByGame && !mb_PausedByEngine) {
    // A limit of zero means no limit. Time cut off here is dropped, not carried over: with a limit
    // of 0.05, a step of 0.2 advances the worlds and the physics time by 0.05.
    if (mf_MaxStep > 0.0f && mf_MaxStep < step) step = mf_MaxStep;
    for (PhysicsWorld* world : m_Worlds)
      if (world) world->Step(step);
    ++mu32_StepCount;
    mf_PhysicsTime += step;
  }
  // Running the batch after the step lets its queries see the bodies where the step left them.
  CompleteQueries(1);
}

// The two pauses are independent flags: even kinds set one, odd kinds clear it, and other values
// change nothing. The worlds move again only when both are clear, so the engine ending its pause
// does not undo the game's.
uint32_t Component::SetPauseState(uint32_t kind) {
  switch (kind) {
    case 0: mb_PausedByGame = true; break;
    case 1: mb_PausedByGame = false; break;
    case 2: mb_PausedByEngine = true; break;
    case 3: mb_PausedByEngine = false; break;
    default: break;
  }
  return kind;
}

void Component::ClearPauseState() {
  mb_PausedByGame = false;
  mb_PausedByEngine = false;
}

void Component::CompleteQueries(uint32_t batch) {
  // The counter goes up for each call, even for an unknown batch or one with nothing pending.
  ++mu32_CompletedBatches;
  if (batch >= motion::kQueryContextCount) return;
  MotionQueryExecute(batch, 1);
  DynamicArray<QueryResult*>& pending = m_Pending[batch];
  // The batch has been executed by now even if no result waits for it.
  if (pending.GetCount() == 0) return;
  // Every query this run executed carries its generation. A pending query of
  // an older one (its batch run by someone else in between) has no result
  // any more: it is left unfilled.
  const bool ran = MotionQueryGetResultCount(batch) != 0;
  // The first result's handle speaks for the whole run, since all its queries share one
  // generation. An empty run has no handle to ask, hence the separate flag.
  const uint32_t generation = ran ? motion::HandleGeneration(MotionQueryGetResultHandle(batch, 0)) : 0;
  // Results were made long before and their lines are cold by now: each is
  // fetched a few results ahead of its turn.
  constexpr uint32_t kAhead = 8;
  const uint32_t count = pending.GetCount();
  // Every result is listed first and those that met nothing are done;
  // the records of the others are made in a second pass, which fetches
  // the wrappers they name ahead of their turn.
  m_Listed.Clear();
  for (uint32_t i = 0; i < count; ++i) {
    // The second argument asks for the line ready for writing. Prefetching a null entry is
    // harmless, as a prefetch does not fault.
    if (i + kAhead < count) __builtin_prefetch(pending[i + kAhead], 1);
    QueryResult* result = pending[i];
    // DestroyQueryResult leaves null in the slot of a result given back before its batch ran.
    if (!result) continue;
    // The slot is released even for results that stay unfilled. The list is cleared below, and a
    // slot kept from it could later point at another query's entry.
    result->mu32_PendingSlot = QueryResult::kNotPending;
    if (!ran || motion::HandleGeneration(result->GetHandle()) != generation) continue;
    ListedRecords listed;
    // True means there are records still to be made for this result; one that met nothing goes
    // straight on to releasing its handle.
    if (result->ListRecords(result->IsHitQuery(), &listed)) {
      // If the list cannot grow, the records are made at once instead: slower, but no result is
      // lost.
      if (m_Listed.PushBack(listed))
        __builtin_prefetch(listed.first);
      else
        QueryResult::MakeRecords(&listed, 1);
    }
    result->ReleaseHandle();
  }
  // The handles of these results are already released, so this pass works from the listed entries.
  QueryResult::MakeRecords(m_Listed.GetData(), m_Listed.GetCount());
  m_Listed.Clear();
  pending.Clear();
}

// The pools exist between Start and Stop only; outside that time this and the other New functions
// return null, which callers have to expect.
RayQuery* Component::NewRayQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->rays) : nullptr; }

SphereSweepQuery* Component::NewSphereSweepQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->sphereSweeps) : nullptr; }

CapsuleSweepQuery* Component::NewCapsuleSweepQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->capsuleSweeps) : nullptr; }

BoxSweepQuery* Component::NewBoxSweepQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->boxSweeps) : nullptr; }

SphereOverlapQuery* Component::NewSphereOverlapQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->sphereOverlaps) : nullptr; }

CapsuleOverlapQuery* Component::NewCapsuleOverlapQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->capsuleOverlaps) : nullptr; }

BoxOverlapQuery* Component::NewBoxOverlapQuery() { return mp_Pools ? PhysicsPools::New(mp_Pools->boxOverlaps) : nullptr; }

QueryFilter* Component::NewQueryFilter() { return mp_Pools ? PhysicsPools::New(mp_Pools->filters) : nullptr; }

// Once the pools are gone this does nothing, and the same holds for the Destroy functions that
// follow.
void Component::DestroyRayQuery(RayQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->rays, object);
}

void Component::DestroySphereSweepQuery(SphereSweepQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->sphereSweeps, object);
}

void Component::DestroyCapsuleSweepQuery(CapsuleSweepQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->capsuleSweeps, object);
}

void Component::DestroyBoxSweepQuery(BoxSweepQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->boxSweeps, object);
}

void Component::DestroySphereOverlapQuery(SphereOverlapQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->sphereOverlaps, object);
}

void Component::DestroyCapsuleOverlapQuery(CapsuleOverlapQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->capsuleOverlaps, object);
}

void Component::DestroyBoxOverlapQuery(BoxOverlapQuery* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->boxOverlaps, object);
}

void Component::DestroyQueryFilter(QueryFilter* object) {
  if (mp_Pools) PhysicsPools::Delete(mp_Pools->filters, object);
}

void Component::DestroyQueryResult(QueryResult* result) {
  if (!mp_Pools || !result) return;
  // Before its batch completes: the batch passes it over.
  const uint32_t batch = motion::HandleContext(result->GetHandle());
  // The slot is checked for range and for this very result before it is cleared. The entry becomes
  // null instead of being removed, because other pending results store their own positions in the
  // same list.
  if (result->mu32_PendingSlot != QueryResult::kNotPending && batch < motion::kQueryContextCount) {
    DynamicArray<QueryResult*>& pending = m_Pending[batch];
    if (result->mu32_PendingSlot < pending.GetCount() && pending[result->mu32_PendingSlot] == result)
      pending[result->mu32_PendingSlot] = nullptr;
  }
  PhysicsPools::Delete(mp_Pools->results, result);
}

template <class Query>
QueryResult* Component::Submit(uint32_t batch, PhysicsWorld* world, const PhysicsObjectList* objects,
                               const Query* query, uint32_t limit, const QueryFilter* filter) {
  // All the typed cast, sweep and overlap functions end here. The query supplies its shape and
  // says whether it is an overlap; a null query gives no result.
  return query ? SubmitShape(batch, world, objects, query->GetEngineShape(), query->IsOverlap(), limit, filter)
               : nullptr;
}

QueryResult* Component::SubmitShape(uint32_t batch, PhysicsWorld* world, const PhysicsObjectList* objects,
                                    const motion::QueryShape& shape, bool overlap, uint32_t limit,
                                    const QueryFilter* filter) {
  if (!mp_Pools) return nullptr;
  // No filter means that everything is accepted.
  const motion::QueryFilter& block = filter ? filter->GetEngineFilter() : QueryFilter::AcceptAll();
  motion::QueryHandle handle = 0;
  if (objects) {
    DynamicArray<motion::PhysicsWorld*> engineObjects;
    // Room is reserved up front, and if that fails the query is given up before anything has been
    // submitted.
    if (!engineObjects.Reserve(objects->GetCount())) return nullptr;
    // A null object is kept as a null entry, so positions in this array match those in the
    // caller's list.
    for (PhysicsObject* object : *objects) engineObjects.PushBack(object ? object->GetEngineObject() : nullptr);
    handle = overlap ? MotionQueryOverlapInWorlds(batch, engineObjects.GetData(), engineObjects.GetCount(), &shape,
                                                  limit, &block)
                     : MotionQueryCastInWorlds(batch, engineObjects.GetData(), engineObjects.GetCount(), &shape,
                                               limit, &block);
  } else {
    // Without a world and without an object list, the library is given a null world.
    motion::CollisionWorld* engineWorld = world ? world->GetEngineWorld() : nullptr;
    handle = overlap ? MotionQueryOverlap(batch, engineWorld, &shape, limit, &block)
                     : MotionQueryCast(batch, engineWorld, &shape, limit, &block);
  }
  // Handle zero is a refused query, and no result is made for it.
  if (handle == 0) return nullptr;
  QueryResult* result = PhysicsPools::New(mp_Pools->results, handle, mp_Pools);
  if (!result) return nullptr;
  // The list is chosen by the batch recorded in the handle, which is also how DestroyQueryResult
  // finds it again.
  DynamicArray<QueryResult*>& pending = m_Pending[motion::HandleContext(handle)];
  if (!pending.PushBack(result)) {
    // A result its batch could not find would never be filled.
    PhysicsPools::Delete(mp_Pools->results, result);
    return nullptr;
  }
  // Remembers the position so that the result can be withdrawn without a search: the fourth
  // pending result gets slot 3.
  result->mu32_PendingSlot = pending.GetCount() - 1;
  // The result is not filled yet; that happens when CompleteQueries runs its batch. The caller
  // gives it back through DestroyQueryResult.
  return result;
}

// One overload of each query function takes a list of objects, the other a whole world, and each
// passes null for what it does not take. In SubmitShape the list wins over the world.
QueryResult* Component::CastRay(uint32_t batch, const PhysicsObjectList& objects, const RayQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::CastRay(uint32_t batch, PhysicsWorld* world, const RayQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

QueryResult* Component::SweepSphere(uint32_t batch, const PhysicsObjectList& objects, const SphereSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::SweepSphere(uint32_t batch, PhysicsWorld* world, const SphereSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

QueryResult* Component::SweepCapsule(uint32_t batch, const PhysicsObjectList& objects, const CapsuleSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::SweepCapsule(uint32_t batch, PhysicsWorld* world, const CapsuleSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

QueryResult* Component::SweepBox(uint32_t batch, const PhysicsObjectList& objects, const BoxSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::SweepBox(uint32_t batch, PhysicsWorld* world, const BoxSweepQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

// Overlaps use the same path as sweeps; the query's IsOverlap makes SubmitShape call the overlap
// functions instead of the casts.
QueryResult* Component::OverlapSphere(uint32_t batch, const PhysicsObjectList& objects, const SphereOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::OverlapSphere(uint32_t batch, PhysicsWorld* world, const SphereOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

QueryResult* Component::OverlapCapsule(uint32_t batch, const PhysicsObjectList& objects, const CapsuleOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::OverlapCapsule(uint32_t batch, PhysicsWorld* world, const CapsuleOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}

QueryResult* Component::OverlapBox(uint32_t batch, const PhysicsObjectList& objects, const BoxOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, nullptr, &objects, query, limit, filter);
}
QueryResult* Component::OverlapBox(uint32_t batch, PhysicsWorld* world, const BoxOverlapQuery* query, uint32_t limit,
                               const QueryFilter* filter) {
  return Submit(batch, world, nullptr, query, limit, filter);
}


// Returns the surface value of the triangle found at a contact point by sending a short ray
// through it. Any missing input or a miss gives 0.
uint32_t Component::GetSurfaceUnderContact(const float* point, const float* direction, float length,
                                           uint32_t maskLow, uint32_t maskHigh) {
  QueryFilter* filter = NewQueryFilter();
  RayQuery* ray = NewRayQuery();
  uint32_t surface = 0;
  if (filter && ray && point && direction) {
    const mth::Vector3 d(direction[0], direction[1], direction[2]);
    // The ray is centred on the point and runs against the direction: at z 0 with direction
    // (0,0,1) and length 2, it goes from z 1 down to z -1. The direction should have unit length,
    // since the start offset scales with it.
    const mth::Vector3 start = mth::Vector3(point[0], point[1], point[2]) + d * (0.5f * length);
    ray->SetWithLength(start, -d, length);
    ray->Finalise();
    // The two halves form one 64-bit mask: high 1 and low 2 give 0x100000002. The widening has to
    // come before the shift, which would not fit 32 bits.
    filter->mu64_Mask = (uint64_t{maskHigh} << 32) | maskLow;
    filter->Prepare();
    QueryResult* result = CastRay(0, GetWorldByIndex(0), ray, 1, filter);
    // Runs batch 0 at once so that the answer is ready on the next line. Anything else pending in
    // batch 0 is completed along with it.
    CompleteQueries(0);
    if (result && result->GetResultCount() > 0) surface = result->GetHit(0)->GetTriangleSurface();
    DestroyQueryResult(result);
  }
  DestroyQueryFilter(filter);
  DestroyRayQuery(ray);
  return surface;
}

// Gives the mesh triangle's material index cut to 16 bits. Zero also stands for a null shape, a
// shape that is no mesh and a triangle without an index, so it cannot be told from entry 0.
uint16_t Component::GetTriangleMaterialGroup(const PhysicsShape* shape, int32_t triangle) {
  if (!shape || shape->GetType() != PhysicsShape::kMesh) return 0;
  const int32_t index = static_cast<const PhysicsMeshShape*>(shape)->GetTriangleMaterialIndex(triangle);
  return index < 0 ? 0 : static_cast<uint16_t>(index);
}

// Other shapes carry one code for the whole shape, while a mesh is looked up by triangle. A
// missing descriptor, index or record, or a record without an id, gives 0. The object is not used.
int32_t Component::GetShapeMaterial(const PhysicsObject*, const PhysicsShape* shape, int32_t triangle) {
  if (!shape) return 0;
  if (shape->GetType() != PhysicsShape::kMesh) return shape->GetMaterialCode();
  // A mesh triangle's palette entry names a game material of the
  // descriptor the mesh was made from.
  const int32_t index = static_cast<const PhysicsMeshShape*>(shape)->GetTriangleMaterialIndex(triangle);
  const CollisionShapeDesc* descriptor = shape->GetDescriptor();
  const GameMaterial* record = descriptor && index >= 0 ? descriptor->GetMeshMaterial(static_cast<uint32_t>(index)) : nullptr;
  return record && record->id != GameMaterialLibrary::kNoId ? static_cast<int32_t>(record->id) : 0;
}

// Follows the same path as GetShapeMaterial but reads the record's sound, so 0x12345 comes back as
// 0x2345. A record without an id still counts here.
uint32_t Component::GetTriangleSurface(const PhysicsShape* shape, int32_t triangle) {
  if (!shape) return 0;
  if (shape->GetType() != PhysicsShape::kMesh) return shape->GetSurface();
  // A mesh triangle sounds as its game material says (low 16 bits).
  const int32_t index = static_cast<const PhysicsMeshShape*>(shape)->GetTriangleMaterialIndex(triangle);
  const CollisionShapeDesc* descriptor = shape->GetDescriptor();
  const GameMaterial* record = descriptor && index >= 0 ? descriptor->GetMeshMaterial(static_cast<uint32_t>(index)) : nullptr;
  return record ? record->sound & 0xFFFFu : 0;
}

void Component::SetCameraPosition(const float* position) {
  // A null position marks the camera as absent but keeps the last coordinates.
  mb_HasCamera = position != nullptr;
  for (int i = 0; i < 3 && position; ++i) mf_Camera[i] = position[i];
}

bool Component::GetCameraPosition(float out[3]) const {
  // The coordinates are written even without a camera, so the return value decides whether they
  // mean anything.
  for (int i = 0; i < 3; ++i) out[i] = mf_Camera[i];
  return mb_HasCamera;
}

// Searches the worlds in index order and stops at the first match, so an object in the main world
// wins over one in the second.
PhysicsObject* FindObjectOwnedBy(Interface& physics, const Modifier* owner) {
  for (uint32_t i = 0; i < physics.GetWorldCount(); ++i)
    if (PhysicsWorld* world = physics.GetWorldByIndex(i))
      if (PhysicsObject* object = world->FindObjectOwnedBy(owner)) return object;
  return nullptr;
}

// Launch velocity that peaks at apexHeight and comes back to launch height after distance. It
// needs a negative g and a positive apexHeight. With g -20, height 10 and distance 30, vz is
// sqrt(400) = 20, the flight lasts 2 seconds and the horizontal speed is 15.
bool Component::SolveLaunchForApex(float distance, float apexHeight, float dirX, float dirY, float g, float out[3]) {
  const float vz = std::sqrt(-2.0f * g * apexHeight);
  const float horizontal = -distance * g / (2.0f * vz);
  const float length = std::sqrt(dirX * dirX + dirY * dirY);
  // A zero direction gives a purely vertical launch instead of a division by zero.
  const float nx = length > 0.0f ? dirX / length : 0.0f;
  const float ny = length > 0.0f ? dirY / length : 0.0f;
  out[0] = nx * horizontal;
  out[1] = ny * horizontal;
  out[2] = vz;
  return true;
}

// Finds the speed along a fixed unit direction that reaches the target. Only the length of the
// direction's horizontal part enters the equation, so it must already face the target.
bool Component::SolveLaunchSpeedAlongDirection(const float direction[3], const float start[3], const float target[3],
                                               float g, float out[3]) {
  const float dx = target[0] - start[0];
  const float dy = target[1] - start[1];
  const float d2 = dx * dx + dy * dy;
  const float dz = target[2] - start[2];
  const float r = direction[0] * direction[0] + direction[1] * direction[1];
  // A vertical direction cannot cover horizontal distance, and without gravity the equation below
  // is no longer quadratic.
  if (r <= 0.0f || g == 0.0f) return false;
  // The unknown u is the flight time squared. For direction (0.6,0,0.8), g -20 and a target 30
  // away at equal height, a is 100, b is 0 and c is 900 - 2500 = -1600. Then u is 800 / 200 = 4
  // and k is sqrt(900 / 1.44) = 25, giving (15,0,20).
  const float a = 0.25f * g * g;
  const float b = -dz * g;
  const float c = dz * dz + d2 - d2 / r;
  const float disc = b * b - 4.0f * a * c;
  // Written as a negated comparison so that a NaN is refused as well.
  if (!(disc > 0.0f)) return false;
  const float u = (std::sqrt(disc) + dz * g) / (0.5f * g * g);
  if (!(u > 0.0f)) return false;
  const float k = std::sqrt(d2 / (r * u));
  for (int i = 0; i < 3; ++i) out[i] = k * direction[i];
  return true;
}

// Finds the launch direction for a given speed; start, target and g fix the rest. Squaring the
// motion equation leaves a quadratic in u, the flight time squared, with l as its linear term.
bool Component::SolveLaunchForSpeed(float speed, const float start[3], const float target[3], float g, float out[3]) {
  const float d[3] = {target[0] - start[0], target[1] - start[1], target[2] - start[2]};
  if (g == 0.0f) return false;
  const float l = -(d[2] * g) - speed * speed;
  const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const float disc = l * l - len2 * g * g;
  // Not positive when the target is out of reach at this speed.
  if (!(disc > 0.0f)) return false;
  // The smaller root is tried first, which is the quicker, flatter arc. Speed 25, g -20 and a
  // target 30 away at equal height give l -625, a root of 175 and u = 450 / 200 = 2.25. The time
  // is 1.5 and the velocity (20,0,15); the larger root would give (15,0,20).
  float u = (-l - std::sqrt(disc)) / (0.5f * g * g);
  if (!(u > 0.0f)) u = (std::sqrt(disc) - l) / (0.5f * g * g);
  if (!(u > 0.0f)) return false;
  const float t = std::sqrt(u);
  out[0] = d[0] / t;
  out[1] = d[1] / t;
  // Gravity's share of the drop is taken out before dividing by the time, so a negative g raises
  // the vertical speed.
  out[2] = (d[2] - 0.5f * g * t * t) / t;
  return true;
}

// Blocks the library has not given back. After Stop, whatever is left here was not freed.
int64_t Component::GetHostBlockCount() const { return mp_AllocatorHook ? mp_AllocatorHook->LiveBlocks() : 0; }

uint64_t Component::GetHostAllocatorCalls() const { return mp_AllocatorHook ? mp_AllocatorHook->Calls() : 0; }

int32_t Component::GetRagdollMaxCount() { return app::g_Options.m_RagdollMaxCount; }

// Any phase other than zero counts as run. Without an interface the call does nothing, as in the
// two functions below.
void FrameService::Step(uint32_t phase, float step) {
  if (Interface* p = g_pInterface.Get()) p->FrameStep(phase != 0, step);
}

// The level is one of SetPauseState's kinds 0 to 3, not a depth: 1 ends the game's pause rather
// than deepening it.
void FrameService::SetPauseLevel(uint32_t level) {
  if (Interface* p = g_pInterface.Get()) p->SetPauseState(level);
}

// Clears both pause flags and nothing more; the worlds and their bodies stay as they are.
void FrameService::ResetWorlds() {
  if (Interface* p = g_pInterface.Get()) p->ClearPauseState();
}

}  // namespace physics
