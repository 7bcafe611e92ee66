#pragma once
// The scene query manager: nine query contexts, each with nine lists of
// queued queries (one per kind of query and record), executed a whole
// context at a time on the physics worker threads. A query is named by a
// 32-bit handle (index, generation, class, context) that becomes ready when
// its context has been executed and stays readable until the next
// execution of that context.
#include <atomic>
#include <cstdint>
#include <tuple>

#include "collision/query/queryrecords.h"
#include "runtime/physicsarray.h"
#include "runtime/physicssingleton.h"

namespace motion {

class BroadPhase;
struct CollidableProxy;
class CollisionFunctorTable;
class QueryContext;
class QueryManager;

// Per-thread scratch storage of the query jobs, shared by every context.
struct QueryWorkerSlot {
  PhysicsArray<CollidableProxy*> candidates;
  PhysicsArray<QueryHit> castHits;
  PhysicsArray<QueryContactHit> contactHits;
  PhysicsArray<uint16_t> order;
  PhysicsArray<uint16_t> entries;

  void Free();
};

class QueryWorkerTable {
 public:
  QueryWorkerTable();
  // A free slot, searched from the hint on; -1 when all are taken.
  int32_t Claim();
  // Like Claim, but waits (yielding) until a slot frees instead of
  // answering -1.
  int32_t ClaimWaiting();
  void Release(int32_t slot);

  uint32_t Hint() const { return m_nextSlotHint.load(std::memory_order_relaxed); }
  void SetHint(uint32_t hint) { m_nextSlotHint.store(hint, std::memory_order_relaxed); }
  bool IsFree(uint32_t slot) const { return m_free[slot].load(std::memory_order_acquire) == 1; }

  QueryWorkerSlot slots[kQueryThreadSlots];

 private:
  std::atomic<uint32_t> m_free[kQueryThreadSlots];
  std::atomic<uint32_t> m_nextSlotHint{0};
};

// The fields of a list that do not depend on its record types.
class QueryListBase {
 public:
  virtual ~QueryListBase() = default;
  virtual uint32_t ItemCount() const = 0;
  virtual QueryItemHeader& Header(uint32_t i) = 0;
  virtual void ClearItems() = 0;
  // Frees items, objects, results and the per-thread hit arrays.
  virtual void FreeStorage() = 0;

  PhysicsArray<PhysicsWorld*> objects;  // listed objects of all queued items
  PhysicsArray<QueryResult> results;    // one per item of the last execution
  bool heldObjects = false;             // some queued item holds its objects
};

template <typename Desc, typename Hit>
class QueryList final : public QueryListBase {
 public:
  using DescType = Desc;
  using HitType = Hit;

  ~QueryList() override { FreeStorage(); }
  uint32_t ItemCount() const override { return items.count; }
  QueryItemHeader& Header(uint32_t i) override { return items[i].header; }
  void ClearItems() override {
    items.count = 0;
    objects.count = 0;
    heldObjects = false;
  }
  void FreeStorage() override {
    items.SetCapacity(0);
    objects.SetCapacity(0);
    results.SetCapacity(0);
    for (PhysicsArray<Hit>& h : hits) h.SetCapacity(0);
  }

  PhysicsArray<QueryItem<Desc>> items;
  PhysicsArray<Hit> hits[kQueryThreadSlots];
};

// Record types by list: rays, sphere, capsule and box casts with cast hits,
// shape contacts with contact hits, shape tests with 16-bit entries, and the
// three sweeps with contact hits.
using QueryLists =
    std::tuple<QueryList<QueryRay, QueryHit>, QueryList<QuerySphereCast, QueryHit>, QueryList<QueryCapsuleCast, QueryHit>,
               QueryList<QueryBoxCast, QueryHit>, QueryList<QueryShapeContact, QueryContactHit>,
               QueryList<QueryShapeContact, uint16_t>, QueryList<QuerySphereCast, QueryContactHit>,
               QueryList<QueryCapsuleCast, QueryContactHit>, QueryList<QueryBoxCast, QueryContactHit>>;
template <uint32_t L>
using QueryListAt = std::tuple_element_t<L, QueryLists>;

// Candidates an item drew: their number and where they start (bits 0-19
// the index, bits 20-31 the thread slot).
struct QueryCandidateRange {
  uint32_t count;
  uint32_t start;
};

struct QueryListExecutor {
  QueryListBase* list = nullptr;
  std::atomic<uint32_t> nextItem{0};
  PhysicsArray<QueryCandidateRange> ranges;
};

// One participant of a parallel run: it claims a thread slot and draws
// items of its context's running list until none is left.
struct QueryJob {
  uint32_t index = 0;
  uint32_t listNumber = 0;
  QueryContext* context = nullptr;
  QueryWorkerTable* workers = nullptr;
  const CollisionFunctorTable* functors = nullptr;
  int32_t lastSlot = -1;  // the slot its last run used
};

class QueryContext : public PhysicsHeapObject {
 public:
  QueryContext();
  QueryContext(const QueryContext&) = delete;
  QueryContext& operator=(const QueryContext&) = delete;

  template <uint32_t L>
  QueryListAt<L>& List() {
    return std::get<L>(m_lists);
  }
  QueryListBase& List(uint32_t k) { return *m_listTable[k]; }
  QueryListExecutor& Executor(uint32_t k) { return m_executors[k]; }
  uint32_t NextGeneration() const { return (generation + 1) & kQueryGenerationMask; }

  uint32_t generation = 0;
  bool heldObjects = false;
  QueryJob jobs[kQueryThreadSlots];
  void* jobTable[kQueryThreadSlots];

 private:
  QueryLists m_lists;
  QueryListBase* m_listTable[kQueryListCount];
  QueryListExecutor m_executors[kQueryListCount];
};

class QueryManager final : public PhysicsSingleton {
 public:
  QueryManager();
  ~QueryManager() override;

  // Frees the storage of idle contexts (advancing their generation), every
  // executor's ranges and the thread slots' scratch. Only while no context
  // executes.
  void ReleaseUnusedMemory() override;
  void OnCreate() override {}

  // Appends a query to list L of context c and returns its handle. mode 1
  // draws candidates from the broad phase (objects are then ignored
  // bodies), mode 2 tests only the listed objects, which it holds.
  template <uint32_t L>
  uint32_t Queue(uint32_t c, BroadPhase* broadPhase, const WorldSettings* settings,
                 const typename QueryListAt<L>::DescType& desc, const QueryOptions& options, uint32_t maxHits,
                 uint32_t mode, PhysicsWorld* const* objects, uint32_t objectCount);

  // Runs every queued query of context c; commitBroadPhase brings each
  // broad phase up to date first.
  void ExecuteAll(uint32_t c, bool commitBroadPhase);

  uint32_t CountExecuted(uint32_t c);
  uint32_t HandleByOrdinal(uint32_t c, uint32_t n);
  bool IsReady(uint32_t handle) const;
  void* GetUserData(uint32_t handle);
  void SetUserData(uint32_t handle, void* data);
  bool GetCastHits(uint32_t handle, uint32_t* count, const QueryHit** first);
  bool GetShapeContactHits(uint32_t handle, uint32_t* count, const QueryContactHit** first);
  bool GetSweepContactHits(uint32_t handle, uint32_t* count, const QueryContactHit** first);

  // A destroyed world's queries stay queued but complete without hits.
  void DropBroadPhaseQueries(const BroadPhase* broadPhase);
  // An object leaving its world is cleared from every queued object list.
  void ForgetObject(const PhysicsWorld* object);

  QueryContext& Context(uint32_t c) { return *m_contexts[c]; }
  QueryWorkerTable& Workers() { return m_workers; }
  const CollisionFunctorTable* Functors() const { return m_functors; }

 private:
  template <typename Hit>
  bool ReadHits(QueryListBase& list, PhysicsArray<Hit>* hits, uint32_t handle, uint32_t* count, const Hit** first);
  QueryListBase& ListOfClass(uint32_t handle);
  void** UserDataSlot(uint32_t handle);

  CollisionFunctorTable* m_functors = nullptr;
  QueryContext* m_contexts[kQueryContextCount] = {};
  QueryWorkerTable m_workers;
};

// Runs list L of a context: the parallel part of ExecuteAll.
template <uint32_t L>
void RunQueryList(QueryContext& context, bool commitBroadPhase);

// The manager the "Query" module made, or null while it is stopped.
QueryManager* GetQueryManager();
void SetQueryManager(QueryManager* manager);

}  // namespace motion
