/*
 * Runs the motion library through start and stop cycles and checks what a cycle creates, destroys
 * and leaves behind. StartAndStop captures the singletons' addresses while the library is up,
 * shuts it down, then looks those addresses up in a recording allocator's event log to verify both
 * orders. The library keeps its state in globals, so the allocator and the worker settings have to
 * be handed over before MotionInit, and ExpectLibraryStopped reads the same globals after
 * MotionShutdown. The other tests cover objects the host left registered, callback dispatch, a
 * loop with a single participant, and ring copies that wrap.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloth/clothcommandpool.h"
#include "cloth/clothgpu.h"
#include "cloth/clothsingletons.h"
#include "collision/query/querymanager.h"
#include "library_fixture.h"
#include "runtime/hostcallbacks.h"
#include "runtime/memorymanager.h"
#include "runtime/motionmodule.h"
#include "runtime/objectregistry.h"
#include "runtime/physicssingleton.h"
#include "runtime/runtimemodules.h"
#include "runtime/threadmanager.h"
#include "runtime/collidable.h"
#include "runtime/physicsmaterial.h"
#include "runtime/transformpool.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using physics_test::RecordingAllocator;

// Call after MotionShutdown. The checks are EXPECT rather than ASSERT, so one run reports each
// global that kept a stale value instead of stopping at the first.
void ExpectLibraryStopped() {
  EXPECT_EQ(g_root, nullptr);
  EXPECT_EQ(g_libraryAllocator, nullptr);
  EXPECT_EQ(g_hostAllocator, nullptr);
  EXPECT_EQ(g_singletonList, nullptr);
  EXPECT_EQ(g_memoryManager, nullptr);
  EXPECT_EQ(g_threadManager, nullptr);
  EXPECT_EQ(g_objectRegistry, nullptr);
  EXPECT_EQ(g_gpuSingleton, nullptr);
  EXPECT_EQ(g_hostCallbacks, nullptr);
  EXPECT_EQ(g_jointDefaults, nullptr);
  EXPECT_FALSE(g_builtInAllocatorInUse);
  EXPECT_EQ(TransformPool(), nullptr);
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr);
  EXPECT_EQ(CollidableListenerCount(), 0u);
  EXPECT_EQ(g_shapeFactorySingleton, nullptr);
  EXPECT_EQ(g_clothScratchSlots, nullptr);
  EXPECT_EQ(g_clothLockedArray, nullptr);
  EXPECT_EQ(g_clothGpuBufferAllocator, nullptr);
  EXPECT_EQ(g_clothGpuShaderSet, nullptr);
  EXPECT_EQ(g_clothCommandPool, nullptr);
  EXPECT_EQ(g_edgeHashSetPool, nullptr);
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    EXPECT_EQ(g_pools[i], nullptr);
    EXPECT_EQ(g_poolLocks[i], nullptr);
  }
}

// Renders a module and its descendants depth first, children in index order. A leaf is its bare
// name; a module A with leaf children B and C gives "A(B,C)". One string comparison thus checks
// names, nesting and order together.
std::string Tree(const MotionModule* m) {
  std::string s = m->Name();
  if (m->ChildCount() == 0) return s;
  s += "(";
  for (uint32_t i = 0; i < m->ChildCount(); ++i) s += (i ? "," : "") + Tree(m->Child(i));
  return s + ")";
}

// Addresses only, kept as untyped pointers. They are compared with blocks in the allocator's log
// after the objects are gone, so they must not be dereferenced.
struct Singletons {
  const void* memory;
  const void* thread;
  const void* transforms;
  const void* gpu;
  const void* registry;
  const void* callbacks;
  const void* defaults;
  const void* root;
  const void* shapeFactory;
  const void* scratch;
  const void* locked;
  const void* gpuBuffers;
  const void* shaders;
  const void* commands;
  const void* edges;
};

// Has to run between MotionInit and MotionShutdown, since the globals are null again afterwards.
// The values are matched to the members of Singletons by position, and as each member is a const
// void*, two swapped entries would still compile.
Singletons Capture() {
  return {g_memoryManager, g_threadManager, TransformPool(), g_gpuSingleton, g_objectRegistry, g_hostCallbacks, g_jointDefaults, g_root,
          g_shapeFactorySingleton, g_clothScratchSlots, g_clothLockedArray, g_clothGpuBufferAllocator, g_clothGpuShaderSet, g_clothCommandPool,
          g_edgeHashSetPool};
}

// One start and stop on a recording host allocator; returns the allocator's
// events as (op, size, alignment) and checks the creation and destruction
// orders of the singletons.
std::vector<std::string> StartAndStop() {
  RecordingAllocator host;
  // Shutdown forgets the worker configuration, so it is set again for each cycle. Zero workers
  // leaves the calling thread as the only participant.
  MotionSetWorkerProcessors(0, nullptr);
  // Needed before each start: MotionInit takes the pointer over and clears g_hostAllocator, so a
  // recorder from an earlier cycle is not picked up again. The recorder is a local and must
  // outlive the shutdown below.
  MotionSetAllocator(&host);
  MotionInit(26852, 1);
  EXPECT_EQ(g_hostAllocator, nullptr) << "the library allocator takes the host allocator over";
  EXPECT_FALSE(g_builtInAllocatorInUse);
  const Singletons s = Capture();
  // Every singleton is live here: its allocation is before this point and
  // its free after it.
  const size_t live = host.EventCount();
  for (const void* p : {s.memory, s.thread, s.transforms, s.gpu, s.registry, s.callbacks, s.defaults, s.root,
                        s.shapeFactory, s.scratch, s.locked, s.gpuBuffers, s.shaders, s.commands, s.edges}) {
    EXPECT_NE(p, nullptr);
  }
  EXPECT_EQ(Tree(g_root),
            "Motion(SDK(MemoryManager,ThreadManager),GpuSdk,Physics(DataModule(ShapeFactory),WorldModule,"
            "AlgorithmModule(Query)),Interface,Cloth)");
  MotionShutdown();
  ExpectLibraryStopped();
  EXPECT_EQ(host.LiveBlocks(), 0u) << "shutdown gives back every block";

  using Op = RecordingAllocator::Op;
  // Read after the shutdown, so that the log holds the frees as well as the allocations.
  const auto events = host.Events();
  // The locking wrapper comes first and goes last.
  EXPECT_EQ(events.front().op, Op::kAllocate);
  EXPECT_EQ(events.front().alignment, 16u);
  EXPECT_EQ(events.back().op, Op::kFree);
  // Comparing the blocks shows that the last free returns the very block allocated first, not just
  // that the log ends in some free.
  EXPECT_EQ(events.back().block, events.front().block);

  // Creation order: root, memory manager, thread manager, part transform
  // pool, GPU singleton, the shape factory's singleton (the data module
  // starts its children first), object registry, callback table, defaults
  // record, then the cloth module's singletons.
  const long created[] = {host.IndexOf(Op::kAllocate, s.root, live),     host.IndexOf(Op::kAllocate, s.memory, live),
                          host.IndexOf(Op::kAllocate, s.thread, live),   host.IndexOf(Op::kAllocate, s.transforms, live),
                          host.IndexOf(Op::kAllocate, s.gpu, live),      host.IndexOf(Op::kAllocate, s.shapeFactory, live),
                          host.IndexOf(Op::kAllocate, s.registry, live), host.IndexOf(Op::kAllocate, s.callbacks, live),
                          host.IndexOf(Op::kAllocate, s.defaults, live), host.IndexOf(Op::kAllocate, s.scratch, live),
                          host.IndexOf(Op::kAllocate, s.locked, live),   host.IndexOf(Op::kAllocate, s.gpuBuffers, live),
                          host.IndexOf(Op::kAllocate, s.shaders, live),  host.IndexOf(Op::kAllocate, s.commands, live),
                          host.IndexOf(Op::kAllocate, s.edges, live)};
  // Comparing neighbours is enough to prove the whole order, and the strict less-than also rejects
  // two singletons that resolve to the same event.
  for (size_t i = 1; i < std::size(created); ++i) EXPECT_LT(created[i - 1], created[i]) << "creation " << i;
  // Destruction order: the reverse, except that the "SDK" module stops its
  // children before it deletes the transform pool, and the data module
  // deletes the registry before it stops the shape factory; the root last.
  const long destroyed[] = {host.IndexOf(Op::kFree, s.edges, live),    host.IndexOf(Op::kFree, s.commands, live),
                            host.IndexOf(Op::kFree, s.shaders, live),  host.IndexOf(Op::kFree, s.gpuBuffers, live),
                            host.IndexOf(Op::kFree, s.locked, live),   host.IndexOf(Op::kFree, s.scratch, live),
                            host.IndexOf(Op::kFree, s.defaults, live), host.IndexOf(Op::kFree, s.callbacks, live),
                            host.IndexOf(Op::kFree, s.registry, live), host.IndexOf(Op::kFree, s.shapeFactory, live),
                            host.IndexOf(Op::kFree, s.gpu, live),
                            host.IndexOf(Op::kFree, s.thread, live),   host.IndexOf(Op::kFree, s.memory, live),
                            host.IndexOf(Op::kFree, s.transforms, live), host.IndexOf(Op::kFree, s.root, live)};
  for (size_t i = 1; i < std::size(destroyed); ++i) EXPECT_LT(destroyed[i - 1], destroyed[i]) << "destruction " << i;
  // The ordering loop alone would let a negative index pass in the first slot, because it is still
  // less than the next one. This check closes that gap.
  for (long i : destroyed) EXPECT_GE(i, 0);

  std::vector<std::string> trace;
  for (const auto& e : events) {
    // Block addresses are left out because they may differ from one cycle to the next. Operation,
    // size and alignment do not depend on where a block lands, which makes two traces comparable.
    trace.push_back(std::to_string(e.op) + ":" + std::to_string(e.size) + ":" + std::to_string(e.alignment));
  }
  return trace;
}

// The second cycle runs in the same process, so anything the first left behind that changes an
// allocation shows up as a difference. Vector equality covers the number of events as well as
// their order.
TEST(LifecycleTest, StartAndStopTwiceRepeatsTheSameOrders) {
  const auto first = StartAndStop();
  const auto second = StartAndStop();
  EXPECT_EQ(first, second);
}

TEST(LifecycleTest, WithoutAHostAllocatorTheBuiltInOneIsUsedAndDestroyed) {
  RecordingAllocator host;
  MotionSetAllocator(&host);
  MotionInit();
  MotionShutdown();
  // Taken after the first shutdown as the baseline for the last check. It must not be zero, or an
  // unchanged count at the end would not show that the host allocator had ever been used.
  const size_t hostEvents = host.Events().size();
  ASSERT_GT(hostEvents, 0u);
  // The host must hand its allocator over again; without that the next
  // start runs on the built-in one.
  MotionInit();
  EXPECT_TRUE(g_builtInAllocatorInUse);
  EXPECT_NE(g_memoryManager, nullptr);
  // An allocation and a free by the test itself, so that the built-in allocator also serves a
  // request from outside the library's start and stop.
  void* scratch = g_memoryManager->Allocate(1000);
  EXPECT_NE(scratch, nullptr);
  g_memoryManager->Free(scratch);
  MotionShutdown();
  ExpectLibraryStopped();
  // The recorder is still alive but must have seen nothing of the second cycle: not the start, not
  // the 1000 bytes, not the shutdown.
  EXPECT_EQ(host.Events().size(), hostEvents);
}

TEST(LifecycleTest, WorkerProcessorConfiguration) {
  struct Case {
    int count;
    std::vector<uint32_t> processors;
    uint32_t participants;
    std::vector<uint32_t> table;  // empty: not set
  };
  // Participants are the workers plus the calling thread, with a negative worker count taken as 0.
  // When processors are listed, entry 0 of the table is 0 for the caller and the workers'
  // processors follow: 3 workers on {2, 4, 6} give 4 participants and {0, 2, 4, 6}. Of 20
  // requested workers 15 remain, which makes 16 participants.
  const Case cases[] = {
      {0, {}, 1, {}},
      {1, {}, 2, {}},
      {3, {2, 4, 6}, 4, {0, 2, 4, 6}},
      {-2, {}, 1, {}},
      // The table has room for the calling thread and 15 workers.
      {20, std::vector<uint32_t>(20, 9), 16, {0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    // Cleared by hand because a call without a processor list leaves the earlier table in place;
    // otherwise a case that expects no table would see the one from the case before.
    g_processorTable.count = 0;
    // The result is 0 for the negative and the oversized count too: they are clamped, not
    // rejected.
    EXPECT_EQ(MotionSetWorkerProcessors(c.count, c.processors.empty() ? nullptr : c.processors.data()), 0);
    EXPECT_EQ(g_configuredParticipants, c.participants) << c.count;
    // Fatal on a mismatch, since the loop below indexes the table by the expected size.
    ASSERT_EQ(g_processorTable.count, c.table.size()) << c.count;
    for (size_t i = 0; i < c.table.size(); ++i) EXPECT_EQ(g_processorTable.entries[i], c.table[i]);
  }
  // Stopping the thread manager forgets the configuration.
  MotionSetWorkerProcessors(0, nullptr);
  // Still the 16 entries of the last case. Passing null changed the participant count but not the
  // table, so it takes the start and stop below to empty it.
  EXPECT_EQ(g_processorTable.count, 16u);
  MotionInit();
  MotionShutdown();
  EXPECT_EQ(g_configuredParticipants, kUnconfigured);
  EXPECT_EQ(g_processorCount, kUnconfigured);
  EXPECT_EQ(g_processorTable.count, 0u);
}

// Objects the host left behind, logging their destruction.
std::vector<std::string> g_destroyed;

// Registers itself on construction and unregisters on destruction, so deleting it, by the test or
// by the shutdown, keeps the registry correct. The registry is held by reference and has to
// outlive the object. The same type stands in for collision worlds and physics worlds.
struct TestWorld final : MotionObjectBase {
  TestWorld(const char* n, MotionRegistry<MotionObjectBase>& r) : name(n), registry(r) { registry.Add(this); }
  ~TestWorld() override {
    g_destroyed.push_back(name);
    registry.Remove(this);
  }
  std::string name;
  MotionRegistry<MotionObjectBase>& registry;
};

// The reference-counted counterpart of TestWorld, used for the material and mesh registries. It
// logs its name first and then leaves the registry in the same way.
struct TestShared final : MotionObject {
  TestShared(const char* n, MotionRegistry<MotionObject>& r) : name(n), registry(r) { registry.Add(this); }
  ~TestShared() override {
    g_destroyed.push_back(name);
    registry.Remove(this);
  }
  std::string name;
  MotionRegistry<MotionObject>& registry;
};

TEST(LifecycleTest, ShutdownDestroysWhatTheHostLeftInRegistryOrder) {
  g_destroyed.clear();
  MotionInit();
  // Valid only up to MotionShutdown, which destroys the root and with it the registries reached
  // through this reference.
  MotionRoot& root = *g_root;
  // The starting capacities differ by registry. Two collision worlds fit before the first growth,
  // while the mesh registry begins with no storage and gets room for 8 with its first entry.
  EXPECT_EQ(root.CollisionWorlds().Capacity(), 2u);
  EXPECT_EQ(root.PhysicsWorlds().Capacity(), 512u);
  EXPECT_EQ(root.Materials().Capacity(), 64u);
  EXPECT_EQ(root.Meshes().Capacity(), 0u);

  auto* w0 = new TestWorld("W0", root.CollisionWorlds());
  // The pointer is dropped on purpose: the registry is now the only way to reach this object, so
  // only the shutdown can destroy it.
  new TestWorld("W1", root.CollisionWorlds());
  auto* w2 = new TestWorld("W2", root.CollisionWorlds());
  EXPECT_EQ(root.CollisionWorlds().Capacity(), 4u);  // doubled when full
  delete w0;  // the last entry moves into the gap
  // Removal does not keep the order: [W0, W1, W2] becomes [W2, W1], and the moved entry's stored
  // index is updated to match. A stale index would make W2 remove the wrong slot later.
  EXPECT_EQ(w2->m_registryIndex, 0);
  EXPECT_EQ(root.CollisionWorlds().At(0), w2);
  new TestWorld("P0", root.PhysicsWorlds());
  new TestWorld("P1", root.PhysicsWorlds());
  auto* m0 = new TestShared("M0", root.Materials());
  // Three references are never released, to show that the shutdown destroys the object whatever
  // its counts say.
  MotionObjectAddRef(m0);
  MotionObjectAddRef(m0);
  m0->AddRef();  // still referenced by the host and the library
  new TestShared("M1", root.Materials());
  new TestShared("T0", root.Meshes());
  EXPECT_EQ(root.Meshes().Capacity(), 8u);
  new TestShared("T1", root.Meshes());

  MotionShutdown();
  // W0 comes from the delete above. The shutdown then empties one registry after another, each
  // from the back: collision worlds [W2, W1] give W1, W2, then come physics worlds, materials and
  // meshes. Taking the last entry each time leaves no gap to fill.
  const std::vector<std::string> expected = {"W0", "W1", "W2", "P1", "P0", "M1", "M0", "T1", "T0"};
  EXPECT_EQ(g_destroyed, expected);
  ExpectLibraryStopped();
}

TEST_F(LibraryTest, SingletonListHoldsTheMemoryManagerAndThePools) {
  ASSERT_NE(g_singletonList, nullptr);
  // The memory manager, the registry's pools, the part transform pool and
  // the query manager, the cloth command pool and the cloth's locked array.
  EXPECT_EQ(g_singletonList->Count(), 5u + kPoolCount);
  bool foundMemory = false;
  bool foundTransforms = false;
  bool foundQueries = false;
  for (uint32_t i = 0; i < g_singletonList->Count(); ++i) {
    // The cast gives the address of the PhysicsSingleton base, which is what the list holds and
    // which need not equal the address of the full object.
    foundMemory |= g_singletonList->At(i) == static_cast<PhysicsSingleton*>(g_memoryManager);
    foundTransforms |= g_singletonList->At(i) == static_cast<PhysicsSingleton*>(TransformPool());
    // Without the null check, a missing query manager would match an empty list entry and count as
    // found.
    foundQueries |= GetQueryManager() != nullptr && g_singletonList->At(i) == static_cast<PhysicsSingleton*>(GetQueryManager());
  }
  bool foundLocked = false;
  for (uint32_t i = 0; i < g_singletonList->Count(); ++i)
    foundLocked |= g_singletonList->At(i) == static_cast<PhysicsSingleton*>(g_clothLockedArray);
  EXPECT_TRUE(foundLocked);
  EXPECT_TRUE(foundMemory);
  EXPECT_TRUE(foundTransforms);
  EXPECT_TRUE(foundQueries);
}

// Neither string is the name of a module in the tree, so the calls only have to return. The
// lookups afterwards show that the tree still answers, with null for an unknown name.
TEST_F(LibraryTest, NotifyPassesThroughTheTreeWithoutEffect) {
  g_root->Notify("MotionGpu");
  g_root->NotifyReverse("MotionGpu");
  g_root->Notify("Other");
  EXPECT_NE(g_root->Find("Cloth"), nullptr);
  EXPECT_EQ(g_root->Find("Missing"), nullptr);
}

using HostCallbacksTest = LibraryTest;

// The callbacks below are lambdas without captures, so they can reach their log only through a
// global.
struct Recorded {
  std::vector<std::string> calls;
} g_recorded;

TEST_F(HostCallbacksTest, DispatchersCallOnlyInstalledFunctions) {
  g_recorded.calls.clear();
  // Made-up addresses that must never be dereferenced. The dispatchers may only pass them on, and
  // the expected log shows them in decimal: 0x1000 as 4096 and 0x3000 as 12288.
  auto* world = reinterpret_cast<CollisionWorld*>(0x1000);
  auto* physicsWorld = reinterpret_cast<PhysicsWorld*>(0x2000);
  auto* body = reinterpret_cast<Collidable*>(0x3000);
  Collidable* const asleep[] = {body};

  // Nothing installed: nothing happens and the results are 0.
  NotifyWorldEvent(world, kHostEventCreated, 1);
  EXPECT_EQ(NotifyPhysicsWorldEvent(physicsWorld, kHostEventAddedToWorld, 2), 0);
  EXPECT_EQ(NotifyStepReport(world, asleep, 1, nullptr, 0), 0);

  // Edits the live table. The table is created by each start and destroyed by each shutdown, so
  // functions installed here do not carry over to the next start.
  HostCallbacks& t = *g_hostCallbacks;
  t.worldEvent = [](CollisionWorld* w, int32_t e, uintptr_t u) {
    g_recorded.calls.push_back("world " + std::to_string(reinterpret_cast<uintptr_t>(w)) + " " + std::to_string(e) +
                               " " + std::to_string(u));
  };
  t.physicsWorldEvent = [](PhysicsWorld*, int32_t e, uintptr_t u) -> int {
    g_recorded.calls.push_back("physics " + std::to_string(e) + " " + std::to_string(u));
    // A nonzero result tells a forwarded return value apart from the 0 that the dispatcher gives
    // when nothing is installed.
    return 7;
  };
  t.shapeEvent = [](Collidable*, int32_t shape, int32_t e, uintptr_t u) {
    g_recorded.calls.push_back("shape " + std::to_string(shape) + " " + std::to_string(e) + " " + std::to_string(u));
  };
  t.stepReport = [](CollisionWorld*, Collidable* const* a, uint32_t na, Collidable* const*, uint32_t nw) -> int {
    g_recorded.calls.push_back("step " + std::to_string(reinterpret_cast<uintptr_t>(a[0])) + " " +
                               std::to_string(na) + " " + std::to_string(nw));
    return 3;
  };
  // The user value needs 48 bits, so a dispatcher that narrowed it to 32 would change the logged
  // number.
  NotifyWorldEvent(world, kHostEventDestroyed, 0xABCDEF012345ull);
  EXPECT_EQ(NotifyPhysicsWorldEvent(physicsWorld, kHostEventRemovedFromWorld, 9), 7);
  NotifyShapeEvent(body, 2, kHostEventDestroyed, 5);
  EXPECT_EQ(NotifyStepReport(world, asleep, 1, nullptr, 0), 3);
  NotifyBodyEvent(body, kHostEventCreated, 1);  // not installed
  NotifyJointEvent(nullptr, kHostEventCreated, 1);
  NotifyMaterialEvent(nullptr, kHostEventCreated, 1);
  NotifyMeshEvent(nullptr, kHostEventCreated, 1);
  const std::vector<std::string> expected = {"world 4096 1 188900966474565", "physics 3 9", "shape 2 1 5",
                                             "step 12288 1 0"};
  // Comparing the whole log also proves that the four calls without an installed function added
  // nothing.
  EXPECT_EQ(g_recorded.calls, expected);
}

TEST_F(HostCallbacksTest, JointDescriptorDefaults) {
  ASSERT_NE(g_jointDefaults, nullptr);
  EXPECT_EQ(g_jointDefaults->LowerLimit(), -100000.0f);
  EXPECT_EQ(g_jointDefaults->UpperLimit(), 100000.0f);
  EXPECT_EQ(g_jointDefaults->FirstMaximumForce(), 1e10f);
  EXPECT_EQ(g_jointDefaults->SecondMaximumForce(), 1e10f);
}

// Here the table itself is missing, not just its entries. A plain TEST starts no library, and the
// ASSERT stops the test if an earlier one left it running.
TEST(HostCallbacksStoppedTest, DispatchersAreSafeWhileTheLibraryIsStopped) {
  ASSERT_EQ(g_hostCallbacks, nullptr);
  NotifyWorldEvent(nullptr, kHostEventCreated, 0);
  EXPECT_EQ(NotifyPhysicsWorldEvent(nullptr, kHostEventCreated, 0), 0);
  EXPECT_EQ(NotifyStepReport(nullptr, nullptr, 0, nullptr, 0), 0);
}

TEST_F(LibraryTest, OneParticipantRunsEveryLoopOnTheCaller) {
  ThreadManager& tm = *g_threadManager;
  EXPECT_EQ(tm.ParticipantCount(), 1u);
  EXPECT_EQ(tm.WorkerThread(1), nullptr);
  int calls[3] = {};
  void* args[3] = {&calls[0], &calls[1], &calls[2]};
  // Static so that the lambda can use it without a capture. It is reset separately because a
  // static keeps its value when the test is repeated in one process.
  static int onCallerSum;
  onCallerSum = 0;
  // With one participant only the first argument is processed; the other two are not made up for
  // on the caller. The flag passed to the function is 1 there, so a sum of 1 means exactly one
  // call, made by the caller.
  tm.ParallelFor(3, [](void* a, int onCaller) {
    ++*static_cast<int*>(a);
    onCallerSum += onCaller;
  }, args);
  // One call: item 0, on the caller.
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 0);
  EXPECT_EQ(calls[2], 0);
  EXPECT_EQ(onCallerSum, 1);
}

TEST(RingTest, CopiesWrapAtTheEndOfTheRing) {
  unsigned char ring[64] = {};
  unsigned char job[16];
  // Values 1 to 16 leave out 0, so a byte that was never written stands out from the zeroed ring.
  for (int i = 0; i < 16; ++i) job[i] = static_cast<unsigned char>(i + 1);
  // The position may run past the ring's size and is reduced by it: 120 modulo 64 is 56.
  RingWrite(ring, sizeof ring, 64 + 56, job, 16);  // position 56: 8 at the end, 8 at the start
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ring[56 + i], i + 1);
    EXPECT_EQ(ring[i], i + 9);
  }
  // The first byte after the wrapped half must be untouched, which catches a copy that runs too
  // long.
  EXPECT_EQ(ring[8], 0);
  unsigned char back[16] = {};
  // Reads at 56 what was written at 120, so both positions must map to the same bytes.
  RingRead(ring, sizeof ring, 56, back, 16);
  EXPECT_EQ(std::memcmp(back, job, 16), 0);
}

}  // namespace
