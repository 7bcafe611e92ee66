#pragma once
// The scene query manager: nine query contexts, each with nine lists of
// queued queries (one per kind of query and record), executed a whole
// context at a time on the physics worker threads. A query is named by a
// 32-bit handle (index, generation, class, context) that becomes ready when
// its context has been executed and stays readable until the next
// execution of that context.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <new>
#include <tuple>
#include <utility>

#include "collision/query/queryrecords.h"
#include "runtime/physicsarray.h"
#include "runtime/physicssingleton.h"

namespace motion {

class BroadPhase;
struct CollidableProxy;
class CollisionFunctorTable;
class QueryContext;
class QueryManager;

// Raises the pending-query count of each listed object.
void RaisePendingQueries(PhysicsWorld* const* objects, uint32_t count);

// Per-thread scratch storage of the query jobs, shared by every context.
struct QueryWorkerSlot {
  PhysicsArray<CollidableProxy*> candidates;
  PhysicsArray<CastHit> castHits;
  PhysicsArray<OverlapHit> contactHits;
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

// The fields of a request list that do not depend on its record types.
class QueryRequestListBase {
 public:
  virtual ~QueryRequestListBase() = default;
  virtual uint32_t RequestCount() const = 0;
  virtual QueryRequestHeader& Header(uint32_t i) = 0;
  virtual void ClearRequests() = 0;
  // Frees requests, objects, results and the per-thread hit arrays.
  virtual void FreeStorage() = 0;

  PhysicsArray<PhysicsWorld*> objects;  // listed objects of all queued requests
  PhysicsArray<QueryResult> results;    // one per request of the last execution
  bool heldObjects = false;             // some queued request holds its objects
};

inline constexpr uint32_t kQueryNoRequest = 0xFFFFFFFFu;

// One kind's requests of a context. Requests hold polymorphic descriptions,
// so the request array copies them one by one when it changes size.
template <typename Desc, typename Hit>
class QueryRequestList final : public QueryRequestListBase {
 public:
  using DescType = Desc;
  using HitType = Hit;
  using Request = QueryRequest<Desc>;

  struct RequestArray {
    Request* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    Request& operator[](uint32_t i) { return data[i]; }
    const Request& operator[](uint32_t i) const { return data[i]; }
  };

  QueryRequestList() = default;
  QueryRequestList(const QueryRequestList&) = delete;
  QueryRequestList& operator=(const QueryRequestList&) = delete;
  ~QueryRequestList() override { FreeStorage(); }

  uint32_t RequestCount() const override { return requests.count; }
  QueryRequestHeader& Header(uint32_t i) override { return requests[i].header; }
  void ClearRequests() override {
    DestroyRequests(requests.data, 0, requests.count);
    requests.count = 0;
    objects.count = 0;
    heldObjects = false;
  }
  void FreeStorage() override {
    Reserve(0);
    objects.SetCapacity(0);
    results.SetCapacity(0);
    for (PhysicsArray<Hit>& h : hits) h.SetCapacity(0);
  }

  // Sets the capacity of the request array to exactly n: allocates when
  // empty, moves into a block of the new size otherwise, frees at 0; a
  // smaller capacity drops the requests beyond it. A refused block leaves
  // the array as it was.
  void Reserve(uint32_t n) {
    if (n == requests.capacity) return;
    const uint32_t kept = requests.count < n ? requests.count : n;
    Request* grown = nullptr;
    if (n != 0) {
      grown = static_cast<Request*>(PhysicsAlloc(sizeof(Request) * size_t{n}, alignof(Request) > 16 ? alignof(Request) : 16));
      if (grown == nullptr) return;
      for (uint32_t i = 0; i < kept; ++i) ::new (static_cast<void*>(&grown[i])) Request(requests.data[i]);
    }
    DestroyRequests(requests.data, 0, requests.count);
    PhysicsFree(requests.data);
    requests.data = grown;
    requests.count = kept;
    requests.capacity = n;
  }

  // Appends a request (hit limit with the valid bit, no user data) and its
  // listed objects to the list's shared object array. Its index, or
  // kQueryNoRequest when the arrays could not grow (nothing is appended).
  uint32_t Add(BroadPhase* broadPhase, const WorldSettings* settings, const Desc& desc, const QueryOptions& options,
               uint32_t maxHits, uint32_t listMode, uint32_t mode, uint32_t objectCount, PhysicsWorld* const* objects_) {
    if (requests.count == requests.capacity) Reserve(requests.capacity == 0 ? 8 : 2 * requests.capacity);
    if (requests.count == requests.capacity) return kQueryNoRequest;
    const uint32_t needed = objects.count + objectCount;
    if (needed > objects.capacity) objects.SetCapacity(needed > 2 * objects.capacity ? needed : 2 * objects.capacity);
    if (needed > objects.capacity) return kQueryNoRequest;
    const uint32_t index = requests.count;
    Request* r = ::new (static_cast<void*>(&requests.data[index])) Request{QueryRequestHeader{}, desc};
    ++requests.count;
    QueryRequestHeader& h = r->header;
    h.broadPhase = broadPhase;
    h.settings = settings;
    h.objectCount = objectCount;
    h.packed = (objects.count & 0x0FFFFFFFu) | (listMode << 28) | (mode << 30);
    h.options = options;
    h.maxHits = (maxHits & 0x7FFFFFFFu) | kQueryRequestValid;
    h.userData = nullptr;
    for (uint32_t i = 0; i < objectCount; ++i) objects.data[objects.count++] = objects_[i];
    return index;
  }

  template <typename... A>
  uint32_t AddRayCast(A&&... a)
    requires std::same_as<Desc, RayCastDesc>
  {
    return Add(std::forward<A>(a)...);
  }
  template <typename... A>
  uint32_t AddSphereCast(A&&... a)
    requires std::same_as<Desc, SphereCastDesc>
  {
    return Add(std::forward<A>(a)...);
  }
  template <typename... A>
  uint32_t AddCapsuleCast(A&&... a)
    requires std::same_as<Desc, CapsuleCastDesc>
  {
    return Add(std::forward<A>(a)...);
  }
  template <typename... A>
  uint32_t AddBoxCast(A&&... a)
    requires std::same_as<Desc, BoxCastDesc>
  {
    return Add(std::forward<A>(a)...);
  }
  template <typename... A>
  uint32_t AddShapeOverlap(A&&... a)
    requires std::same_as<Desc, ShapeOverlapDesc>
  {
    return Add(std::forward<A>(a)...);
  }

  RequestArray requests;
  PhysicsArray<Hit> hits[kQueryThreadSlots];

 private:
  static void DestroyRequests(Request* data, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) data[i].~Request();
  }
};

// Record types by list: rays, sphere, capsule and box casts with cast hits,
// shape overlaps with overlap hits, shape tests with 16-bit entries, and the
// three sweeps of continuous collision with overlap hits.
using QueryLists = std::tuple<QueryRequestList<RayCastDesc, CastHit>, QueryRequestList<SphereCastDesc, CastHit>,
                              QueryRequestList<CapsuleCastDesc, CastHit>, QueryRequestList<BoxCastDesc, CastHit>,
                              QueryRequestList<ShapeOverlapDesc, OverlapHit>, QueryRequestList<ShapeOverlapDesc, uint16_t>,
                              QueryRequestList<SphereCastDesc, OverlapHit>, QueryRequestList<CapsuleCastDesc, OverlapHit>,
                              QueryRequestList<BoxCastDesc, OverlapHit>>;
template <uint32_t L>
using QueryRequestListAt = std::tuple_element_t<L, QueryLists>;

// Candidates a request drew: their number and where they start (bits 0-19
// the index, bits 20-31 the thread slot).
struct QueryCandidateRange {
  uint32_t count;
  uint32_t start;
};

struct QueryListExecutor {
  QueryRequestListBase* list = nullptr;
  std::atomic<uint32_t> nextRequest{0};
  PhysicsArray<QueryCandidateRange> ranges;
};

// One participant of a parallel run: it claims a thread slot and draws
// requests of its context's running list until none is left.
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
  QueryRequestListAt<L>& List() {
    return std::get<L>(m_lists);
  }
  QueryRequestListBase& List(uint32_t k) { return *m_listTable[k]; }
  QueryListExecutor& Executor(uint32_t k) { return m_executors[k]; }
  uint32_t NextGeneration() const { return (generation + 1) & kQueryGenerationMask; }

  uint32_t generation = 0;
  bool heldObjects = false;
  QueryJob jobs[kQueryThreadSlots];
  void* jobTable[kQueryThreadSlots];

 private:
  QueryLists m_lists;
  QueryRequestListBase* m_listTable[kQueryListCount];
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

  // Appends a request to list L of context c and returns its handle (0
  // when the list could not grow). mode 1 draws candidates from the broad
  // phase (the listed objects are then ignored bodies), mode 2 tests only
  // the listed objects, whose pending-query counts it raises.
  template <uint32_t L>
  QueryHandle Submit(BroadPhase* broadPhase, const WorldSettings* settings,
                     const typename QueryRequestListAt<L>::DescType& desc, const QueryOptions& options, uint32_t maxHits,
                     uint32_t c, uint32_t mode, uint32_t objectCount, PhysicsWorld* const* objects) {
    QueryContext& context = *m_contexts[c];
    QueryRequestListAt<L>& list = context.template List<L>();
    const uint32_t listMode = mode == kModeObjects ? kListTargets : objectCount != 0 ? kListIgnored : kListNone;
    const uint32_t index = list.Add(broadPhase, settings, desc, options, maxHits, listMode, mode, objectCount, objects);
    if (index == kQueryNoRequest) return 0;
    if (mode == kModeObjects) {
      RaisePendingQueries(objects, objectCount);
      list.heldObjects = true;
      context.heldObjects = true;
    }
    return MakeQueryHandle(c, kListKind[L], context.NextGeneration(), index);
  }
  QueryHandle SubmitSphereCast(BroadPhase* broadPhase, const WorldSettings* settings, const SphereCastDesc& desc,
                               const QueryOptions& options, uint32_t maxHits, uint32_t c, uint32_t mode,
                               uint32_t objectCount, PhysicsWorld* const* objects) {
    return Submit<1>(broadPhase, settings, desc, options, maxHits, c, mode, objectCount, objects);
  }
  QueryHandle SubmitCapsuleCast(BroadPhase* broadPhase, const WorldSettings* settings, const CapsuleCastDesc& desc,
                                const QueryOptions& options, uint32_t maxHits, uint32_t c, uint32_t mode,
                                uint32_t objectCount, PhysicsWorld* const* objects) {
    return Submit<2>(broadPhase, settings, desc, options, maxHits, c, mode, objectCount, objects);
  }
  QueryHandle SubmitBoxCast(BroadPhase* broadPhase, const WorldSettings* settings, const BoxCastDesc& desc,
                            const QueryOptions& options, uint32_t maxHits, uint32_t c, uint32_t mode,
                            uint32_t objectCount, PhysicsWorld* const* objects) {
    return Submit<3>(broadPhase, settings, desc, options, maxHits, c, mode, objectCount, objects);
  }

  // Runs every queued query of context c; commitBroadPhase brings each
  // broad phase up to date first.
  void ExecuteAll(uint32_t c, bool commitBroadPhase);

  // Results of the last execution of context c, all nine lists.
  uint32_t GetResultCount(uint32_t c);
  // The n-th result's handle, counting through lists 0-5; 0 beyond them.
  QueryHandle GetResultHandle(uint32_t c, uint32_t n);
  bool IsComplete(QueryHandle handle) const;
  void* GetUserData(QueryHandle handle);
  void SetUserData(QueryHandle handle, void* data);
  // Kinds 1-4; false without writing for other kinds.
  bool GetCastHits(QueryHandle handle, const CastHit** first, uint32_t* count);
  // The overlap list of the handle's context, whatever the handle's kind.
  bool GetOverlapHits(QueryHandle handle, const OverlapHit** first, uint32_t* count);
  // The continuous-collision sweeps (lists 6-8, kinds 2-4).
  bool GetSweepHits(QueryHandle handle, const OverlapHit** first, uint32_t* count);

  // A destroyed world's queries stay queued but complete without hits.
  void DropWorldQueries(const BroadPhase* broadPhase);
  // An object leaving its world is cleared from every queued object list.
  void ForgetObject(const PhysicsWorld* object);

  QueryContext& Context(uint32_t c) { return *m_contexts[c]; }
  QueryWorkerTable& Workers() { return m_workers; }
  const CollisionFunctorTable* Functors() const { return m_functors; }

 private:
  template <typename Hit>
  bool ReadHits(QueryRequestListBase& list, PhysicsArray<Hit>* hits, QueryHandle handle, const Hit** first,
                uint32_t* count);
  QueryRequestListBase& ListOfKind(QueryHandle handle);
  void** UserDataSlot(QueryHandle handle);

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
