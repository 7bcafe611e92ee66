/*
 * Owns the query contexts and the scratch slots that query jobs borrow, and turns 32-bit handles
 * into results. A submitted request waits in a list of its context; ExecuteAll goes through the
 * nine lists and then advances the context's generation, which makes the handles issued beforehand
 * complete. Readers take context, kind and index from a handle to find its result, which in turn
 * names the thread slot and offset of its hits. Slots are claimed through atomic flags, but lists,
 * results and generations are plain data, so submitting, executing and freeing need ordering from
 * outside.
 */
#include "collision/query/querymanager.h"

#include <thread>

#include "collision/functor.h"
#include "runtime/physicsworld.h"

namespace motion {

namespace {

QueryManager* g_queryManager = nullptr;

// Lowers an object's pending-query count; several query jobs may lower the
// counts of one object at once.
void LowerPending(PhysicsWorld* object) {
  // Relaxed order loses no decrement, but it publishes nothing else the job wrote.
  std::atomic_ref<uint16_t>(object->m_pendingQueries).fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

QueryManager* GetQueryManager() { return g_queryManager; }
void SetQueryManager(QueryManager* manager) { g_queryManager = manager; }

void QueryWorkerSlot::Free() {
  candidates.SetCapacity(0);
  castHits.SetCapacity(0);
  contactHits.SetCapacity(0);
  order.SetCapacity(0);
  entries.SetCapacity(0);
}

// A flag of 1 means free, 0 taken.
QueryWorkerTable::QueryWorkerTable() {
  for (std::atomic<uint32_t>& f : m_free) f.store(1, std::memory_order_relaxed);
}

// Tries each slot once, starting at the hint and wrapping: with four slots and a hint of 2 the
// order is 2, 3, 0, 1. The hint only shortens the search; the exchange on the flag decides who
// owns the slot.
int32_t QueryWorkerTable::Claim() {
  const uint32_t h = m_nextSlotHint.load(std::memory_order_acquire) % kQueryThreadSlots;
  for (uint32_t i = 0; i < kQueryThreadSlots; ++i) {
    const uint32_t w = (h + i) % kQueryThreadSlots;
    // Reset for each slot, because a failed exchange overwrites it with the value it found.
    uint32_t expected = 1;
    // Acquire pairs with the release in Release, so the new owner sees the scratch arrays as the
    // last one left them.
    if (m_free[w].compare_exchange_strong(expected, 0, std::memory_order_acquire)) {
      m_nextSlotHint.store((w + 1) % kQueryThreadSlots, std::memory_order_relaxed);
      return static_cast<int32_t>(w);
    }
  }
  return -1;
}

int32_t QueryWorkerTable::ClaimWaiting() {
  for (;;) {
    const int32_t w = Claim();
    if (w >= 0) return w;
    std::this_thread::yield();
  }
}

// Takes only an index that Claim returned, never its -1. The hint then points at the freed slot,
// so the next search begins there.
void QueryWorkerTable::Release(int32_t slot) {
  uint32_t expected = 0;
  m_free[slot].compare_exchange_strong(expected, 1, std::memory_order_release);
  m_nextSlotHint.store(static_cast<uint32_t>(slot), std::memory_order_relaxed);
}

// std::get needs a constant index, so this table is what lets a list be picked by a runtime
// number. It and the executors point into the context itself, which therefore must stay where it
// was built.
QueryContext::QueryContext() {
  m_listTable[0] = &std::get<0>(m_lists);
  m_listTable[1] = &std::get<1>(m_lists);
  m_listTable[2] = &std::get<2>(m_lists);
  m_listTable[3] = &std::get<3>(m_lists);
  m_listTable[4] = &std::get<4>(m_lists);
  m_listTable[5] = &std::get<5>(m_lists);
  m_listTable[6] = &std::get<6>(m_lists);
  m_listTable[7] = &std::get<7>(m_lists);
  m_listTable[8] = &std::get<8>(m_lists);
  for (uint32_t k = 0; k < kQueryListCount; ++k) m_executors[k].list = m_listTable[k];
  for (uint32_t i = 0; i < kQueryThreadSlots; ++i) {
    jobs[i].index = i;
    jobs[i].context = this;
    jobTable[i] = &jobs[i];
  }
}

QueryManager::QueryManager() {
  m_functors = new CollisionFunctorTable();
  if (m_functors != nullptr) m_functors->Build();
  for (QueryContext*& c : m_contexts) {
    c = new QueryContext();
    if (c == nullptr) continue;
    // Jobs of all contexts share one slot table and one functor table.
    for (QueryJob& job : c->jobs) {
      job.workers = &m_workers;
      job.functors = m_functors;
    }
  }
}

QueryManager::~QueryManager() {
  delete m_functors;
  for (QueryWorkerSlot& s : m_workers.slots) s.Free();
  for (QueryContext* c : m_contexts) {
    if (c == nullptr) continue;
    for (uint32_t k = 0; k < kQueryListCount; ++k) c->Executor(k).ranges.SetCapacity(0);
    delete c;
  }
}

void QueryManager::ReleaseUnusedMemory() {
  for (QueryContext* c : m_contexts) {
    bool idle = true;
    // One queued request keeps the whole context: its handle already carries the next generation,
    // so advancing here would make it look complete before it ran.
    for (uint32_t k = 0; k < kQueryListCount; ++k) idle = idle && c->List(k).RequestCount() == 0;
    if (idle) {
      for (uint32_t k = 0; k < kQueryListCount; ++k) c->List(k).FreeStorage();
      // Results are gone: handles of the last batch must not read them.
      c->generation = (c->generation + 1) & kQueryGenerationMask;
    }
    for (uint32_t k = 0; k < kQueryListCount; ++k) c->Executor(k).ranges.SetCapacity(0);
  }
  for (QueryWorkerSlot& s : m_workers.slots) s.Free();
}

void RaisePendingQueries(PhysicsWorld* const* objects, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // Counts listings, not distinct objects: one listed twice is raised twice.
    if (objects[i] != nullptr) std::atomic_ref<uint16_t>(objects[i]->m_pendingQueries).fetch_add(1);
  }
}

void QueryManager::ExecuteAll(uint32_t c, bool commitBroadPhase) {
  QueryContext& context = *m_contexts[c];
  using Runner = void (*)(QueryContext&, bool);
  static constexpr Runner kRunners[kQueryListCount] = {&RunQueryList<0>, &RunQueryList<1>, &RunQueryList<2>,
                                                       &RunQueryList<3>, &RunQueryList<4>, &RunQueryList<5>,
                                                       &RunQueryList<6>, &RunQueryList<7>, &RunQueryList<8>};
  for (uint32_t k = 0; k < kQueryListCount; ++k) {
    if (context.List(k).RequestCount() != 0) {
      kRunners[k](context, commitBroadPhase);
    } else {
      // An empty list still drops its old results, or they would be read as part of this batch.
      context.List(k).results.count = 0;
    }
  }
  context.heldObjects = false;
  // Advanced only after the last list, to the value Submit packed into the handles through
  // NextGeneration.
  context.generation = (context.generation + 1) & kQueryGenerationMask;
}

uint32_t QueryManager::GetResultCount(uint32_t c) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < kQueryListCount; ++k) n += m_contexts[c]->List(k).results.count;
  return n;
}

// Walks the lists, with base the number of results before list k. With 3 results in list 0 and 2
// in list 1, n = 4 fails in list 0, then gives 4 - 3 = 1 in list 1: kind 2, index 1.
QueryHandle QueryManager::GetResultHandle(uint32_t c, uint32_t n) {
  QueryContext& context = *m_contexts[c];
  uint32_t base = 0;
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t r = context.List(k).results.count;
    if (r > 0 && n - base <= r - 1 && n >= base) return MakeQueryHandle(c, k + 1, context.generation, n - base);
    base += r;
  }
  return 0;
}

bool QueryManager::IsComplete(QueryHandle handle) const {
  // Equality, not order: a handle still waiting and one from an earlier batch both answer false.
  return HandleGeneration(handle) == (m_contexts[HandleContext(handle)]->generation & kQueryGenerationMask);
}

QueryRequestListBase& QueryManager::ListOfKind(QueryHandle handle) {
  const uint32_t kind = HandleKind(handle);
  // Kinds 1-6 map to lists 0-5; any other kind falls back to list 0.
  return m_contexts[HandleContext(handle)]->List(kind >= 1 && kind <= 6 ? kind - 1 : 0);
}

// Handles older than their context's last execution may name an index
// beyond the batch: such a handle reads nothing and stores nothing.
void** QueryManager::UserDataSlot(QueryHandle handle) {
  QueryRequestListBase& list = ListOfKind(handle);
  const uint32_t i = HandleIndex(handle);
  // User data sits in the request's header before execution and in the result afterwards, so a
  // slot pointer is for immediate use only.
  if (IsComplete(handle)) return i < list.results.count ? &list.results[i].userData : nullptr;
  return i < list.RequestCount() ? &list.Header(i).userData : nullptr;
}

void* QueryManager::GetUserData(QueryHandle handle) {
  void** slot = UserDataSlot(handle);
  return slot != nullptr ? *slot : nullptr;
}

void QueryManager::SetUserData(QueryHandle handle, void* data) {
  if (void** slot = UserDataSlot(handle)) *slot = data;
}

template <typename Hit>
bool QueryManager::ReadHits(QueryRequestListBase& list, PhysicsArray<Hit>* hits, QueryHandle handle,
                            const Hit** first, uint32_t* count) {
  // The generation is not compared here, so ask IsComplete first. A result marked as hit may hold
  // no records: that returns true with a count of 0 and a null pointer.
  const uint32_t i = HandleIndex(handle);
  if (i >= list.results.count || (list.results[i].word0 & QueryResult::kHit) == 0) {
    *count = 0;
    *first = nullptr;
    return false;
  }
  // Hits lie in one array per thread slot; the pointer lasts only while that array is neither
  // resized nor freed.
  const QueryResult& r = list.results[i];
  *count = r.HitCount();
  *first = *count == 0 ? nullptr : &hits[r.Slot()][r.first];
  return true;
}

bool QueryManager::GetCastHits(QueryHandle handle, const CastHit** first, uint32_t* count) {
  QueryContext& c = *m_contexts[HandleContext(handle)];
  switch (HandleKind(handle)) {
    case 1: return ReadHits(c.List<0>(), c.List<0>().hits, handle, first, count);
    case 2: return ReadHits(c.List<1>(), c.List<1>().hits, handle, first, count);
    case 3: return ReadHits(c.List<2>(), c.List<2>().hits, handle, first, count);
    case 4: return ReadHits(c.List<3>(), c.List<3>().hits, handle, first, count);
    default: return false;
  }
}

bool QueryManager::GetOverlapHits(QueryHandle handle, const OverlapHit** first, uint32_t* count) {
  QueryContext& c = *m_contexts[HandleContext(handle)];
  return ReadHits(c.List<4>(), c.List<4>().hits, handle, first, count);
}

// Kinds 2-4 also name the cast lists 1-3, so the caller must know that the handle came from a
// sweep.
bool QueryManager::GetSweepHits(QueryHandle handle, const OverlapHit** first, uint32_t* count) {
  QueryContext& c = *m_contexts[HandleContext(handle)];
  switch (HandleKind(handle)) {
    case 2: return ReadHits(c.List<6>(), c.List<6>().hits, handle, first, count);
    case 3: return ReadHits(c.List<7>(), c.List<7>().hits, handle, first, count);
    case 4: return ReadHits(c.List<8>(), c.List<8>().hits, handle, first, count);
    default: return false;
  }
}

void QueryManager::DropWorldQueries(const BroadPhase* broadPhase) {
  for (QueryContext* c : m_contexts) {
    for (uint32_t k = 0; k < kQueryListCount; ++k) {
      QueryRequestListBase& list = c->List(k);
      for (uint32_t i = 0; i < list.RequestCount(); ++i) {
        QueryRequestHeader& h = list.Header(i);
        const uint32_t mode = h.Mode();
        if ((mode == kModeBroadPhase || mode == kModeObjects) && h.broadPhase == broadPhase) {
          // Clears only the valid bit and keeps the request in place, so the indices in other
          // handles still fit.
          h.maxHits &= ~kQueryRequestValid;
          h.broadPhase = nullptr;
        }
      }
    }
  }
}

void QueryManager::ForgetObject(const PhysicsWorld* object) {
  for (QueryContext* c : m_contexts) {
    if (!c->heldObjects) continue;
    for (uint32_t k = 0; k < kQueryListCount; ++k) {
      QueryRequestListBase& list = c->List(k);
      if (!list.heldObjects) continue;
      for (uint32_t i = 0; i < list.objects.count; ++i) {
        // Nulled rather than removed, since requests address their objects by start and count in
        // this shared array.
        if (list.objects[i] == object) list.objects[i] = nullptr;
      }
    }
  }
}

// Used by the execution for every held object it is done with.
void LowerPendingQueries(PhysicsWorld* object) { LowerPending(object); }

}  // namespace motion
