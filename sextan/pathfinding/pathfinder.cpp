// Requests: synchronous searches, the queue of asynchronous ones with its
// budgeted update, cancellation and the mesh-change handler.
#include "sextan/pathfinding/pathfinder.h"

#include <cmath>

#include "sextan/core/log.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "tollix/core/system.h"

namespace Sextan {

namespace {

constexpr uint32_t CodeDanglingListener = 0x2A000009;

// A search code as a path result: what the request returns and what its
// listener is told.
uint32_t ResultOfSearch(uint32_t code) {
  // The two code sets overlap in value but not in meaning: SearchGoesOn and PathFound are both 0,
  // SearchFound and PathNotFound both 1. A search code must pass through here before it leaves the
  // class.
  switch (code) {
    case SearchGoesOn:
      return PathPending;
    case SearchFound:
      return PathFound;
    case SearchAborted:
      return PathAborted;
    case SearchNoCorridor:
      return PathNoCorridor;
    default:
      return PathNotFound;
  }
}

bool IsBound(const ListenerDelegate& listener) { return listener.m_Function || listener.m_Object; }

// Holds the manager's lock in shared mode, when there is a manager: the
// asynchronous search reads meshes and navlinks that other threads load and
// patch under the write side.
class SharedMeshLock {
 public:
  // The manager is remembered, so the unlock goes to the one that was locked even if the global
  // pointer changes in between.
  SharedMeshLock() : m_Manager(g_NavMeshManager) {
    if (m_Manager) m_Manager->GetLock().LockRead();
  }
  ~SharedMeshLock() {
    if (m_Manager) m_Manager->GetLock().UnlockRead();
  }
  SharedMeshLock(const SharedMeshLock&) = delete;
  SharedMeshLock& operator=(const SharedMeshLock&) = delete;

 private:
  NavMeshManager* m_Manager;
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(Tollix::CriticalSection& section) : m_Section(section) { m_Section.Lock(); }
  ~CriticalSectionGuard() { m_Section.Unlock(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  Tollix::CriticalSection& m_Section;
};

}  // namespace

Pathfinder::Clock Pathfinder::DefaultClock() { return &Tollix::System::GetMicroseconds; }

Pathfinder::Pathfinder() : m_Clock(DefaultClock()) {
  // An empty queue is a ring of the sentinel alone. Each linked node therefore has two neighbours,
  // and linking and unlinking need no null checks.
  m_Sentinel.m_Previous = m_Sentinel.m_Next = &m_Sentinel;
  m_SyncSearch = New<AStarWithFanning>(MemPathFinding, "AStarWithFanning");
  m_AsyncSearch = New<AStarWithFanning>(MemPathFinding, "AStarWithFanning");
  m_MeshListener.m_Function = &Pathfinder::OnMeshesChanged;
  m_MeshListener.m_Reserved = 0;
  m_MeshListener.m_Object = this;
  if (g_NavMeshManager) g_NavMeshManager->AddListener(&m_MeshListener);
}

// The two locks are taken one after the other, never together, so this call sets no lock order
// between synchronous and asynchronous work.
uint32_t Pathfinder::SetSearchNodeLimit(uint32_t count) {
  uint32_t kept = 0;
  {
    CriticalSectionGuard lock(m_SyncLock);
    kept = m_SyncSearch->SetNodeLimit(count);
  }
  CriticalSectionGuard lock(m_QueueLock);
  m_AsyncSearch->SetNodeLimit(count);
  return kept;
}

uint32_t Pathfinder::GetSearchNodeLimit() {
  CriticalSectionGuard lock(m_SyncLock);
  return m_SyncSearch->GetNodeLimit();
}

Pathfinder::~Pathfinder() {
  // No change notice may reach a half-destroyed pathfinder.
  if (g_NavMeshManager) g_NavMeshManager->RemoveListener(&m_MeshListener);
  Delete(m_SyncSearch);
  Delete(m_AsyncSearch);
  CriticalSectionGuard lock(m_QueueLock);
  while (QueueNode* node = First()) {
    Unlink(node);
    Destroy(node);
  }
}

uint32_t Pathfinder::GetQueuedCount() {
  CriticalSectionGuard lock(m_QueueLock);
  return m_QueuedCount;
}

uint64_t Pathfinder::LocateTimed(const PathQuery& query, PathResult& result, ProjectionResult& start,
                                 ProjectionResult& destination, uint32_t& code) {
  const uint64_t begin = m_Clock();
  code = LocateEndpoints(query, result, start, destination);
  const uint64_t elapsed = m_Clock() - begin;
  // Synchronous and asynchronous requests both add here without holding a common lock, hence the
  // atomic. UpdatePathRequests takes the sum off its next budget.
  m_LocateTime.fetch_add(elapsed);
  return elapsed;
}

uint32_t Pathfinder::PathRequest(const PathQuery& query, PathResult& result, AStarGoalEvaluator* evaluator) {
  ProjectionResult start, destination;
  uint32_t code;
  LocateTimed(query, result, start, destination, code);
  if (code != LocateOk) return code;
  // Endpoints are located before the lock, so only the search itself is serialized. The lock then
  // stays until the nodes are collected, because the next search would reset them.
  CriticalSectionGuard lock(m_SyncLock);
  AStarGoalEvaluator* used = evaluator ? evaluator : &m_SyncEvaluator;
  used->SetGoal(destination.m_Triangle);
  m_SyncSearch->SetGoalEvaluator(used);
  const uint32_t search = m_SyncSearch->SearchPath(query, start, destination, result);
  m_SyncSearch->CollectSearchNodes(result.m_OpenNodesOut, result.m_ClosedNodesOut);
  return ResultOfSearch(search);
}

void Pathfinder::Notify(const Request& request, uint32_t code) {
  if (request.m_Listener && IsBound(*request.m_Listener)) {
    // PathFound is 0, so a listener receives a null argument on success and must not take it for a
    // missing one.
    request.m_Listener->Invoke(reinterpret_cast<const void*>(static_cast<uintptr_t>(code)));
  }
}

// The node must be linked and the caller must hold the queue lock. Its own links are cleared, so a
// loop over the queue has to read m_Next before calling this.
void Pathfinder::Unlink(QueueNode* node) {
  node->m_Previous->m_Next = node->m_Next;
  node->m_Next->m_Previous = node->m_Previous;
  node->m_Previous = node->m_Next = nullptr;
  --m_QueuedCount;
}

void Pathfinder::Destroy(QueueNode* node) { Delete(node); }

// The result object identifies a request, so an older request on the same result is cancelled
// first, without a call to its listener, even if the new one is then refused. The query is copied,
// but result, listener and evaluator are kept as pointers and must stay alive until the request
// ends. A request refused before it is queued reports only through the return value.
uint32_t Pathfinder::PathRequestAsync(const PathQuery& query, PathResult& result, ListenerDelegate* listener,
                                      uint32_t priority, AStarGoalEvaluator* evaluator) {
  CancelPathRequest(result);
  if (listener && !IsBound(*listener)) {
    Log(CodeDanglingListener, "Dangling listener in PathRequestAsync");
    return PathAborted;
  }
  QueueNode* node = New<QueueNode>(MemContainer, "PathRequestNode");
  if (!node) return PathAborted;
  Request& request = node->m_Request;
  request.m_Query = query;
  request.m_Result = &result;
  request.m_Listener = listener;
  request.m_Priority = priority;
  request.m_Evaluator = evaluator ? evaluator : &m_AsyncEvaluator;
  uint32_t code;
  LocateTimed(query, result, request.m_Start, request.m_Destination, code);
  if (code != LocateOk) {
    Destroy(node);
    return code;
  }

  CriticalSectionGuard lock(m_QueueLock);
  // Waiting requests are ordered by priority, equal priorities by arrival.
  // The running (first) request keeps its place: the search belongs to it.
  QueueNode* before = &m_Sentinel;
  // Behind a running request, with priorities 5 and 3 waiting, a new 4 goes between them, another
  // 3 goes last and a 9 goes directly behind the running one. If no lower priority is found, the
  // sentinel serves as the insertion point, which is the tail.
  for (QueueNode* at = First() ? First()->m_Next : &m_Sentinel; at != &m_Sentinel; at = at->m_Next) {
    if (at->m_Request.m_Priority < priority) {
      before = at;
      break;
    }
  }
  node->m_Next = before;
  node->m_Previous = before->m_Previous;
  before->m_Previous->m_Next = node;
  before->m_Previous = node;
  ++m_QueuedCount;
  if (m_QueuedCount != 1) return PathPending;
  bool ended = false;
  const uint32_t started = StartRequest(node, ended);
  // Finish has already told the listener and freed the node, so only the saved code may be used
  // here. The listener may have queued more work, which StartFirst picks up.
  if (ended) StartFirst();
  return started;
}

// Begins the search from scratch with the request's own evaluator and goal. When ended comes back
// true the node no longer exists.
uint32_t Pathfinder::StartRequest(QueueNode* node, bool& ended) {
  Request& request = node->m_Request;
  request.m_Evaluator->SetGoal(request.m_Destination.m_Triangle);
  m_AsyncSearch->SetGoalEvaluator(request.m_Evaluator);
  uint32_t code;
  {
    // The scope releases the mesh lock before Finish, so the listener does not run under this read
    // lock.
    SharedMeshLock meshes;
    code = m_AsyncSearch->ComputeAStarPath(request.m_Query, request.m_Start, request.m_Destination,
                                           *request.m_Result);
  }
  ended = code != SearchGoesOn;
  if (ended) Finish(node, ResultOfSearch(code));
  return ResultOfSearch(code);
}

void Pathfinder::Finish(QueueNode* node, uint32_t code) {
  // Out of the queue before the listener hears of it: a listener may queue
  // or cancel requests (the same path result among them).
  if (node == First()) m_AsyncSearch->SetGoalEvaluator(nullptr);
  Unlink(node);
  // The listener runs while the queue lock is held. If it queues or cancels, it enters that lock
  // again on the same thread, so the section has to allow re-entry.
  Notify(node->m_Request, code);
  Destroy(node);
}

// Each request that ends at once is removed by Finish, so the loop moves on to the next. A first
// request already under way loses its progress, so this is called only when the first one has to
// begin or start over.
uint32_t Pathfinder::StartFirst() {
  // A request whose search ends at once leaves; the next one starts.
  while (QueueNode* first = First()) {
    bool ended = false;
    const uint32_t code = StartRequest(first, ended);
    if (!ended) return code;
  }
  return PathNothingPending;
}

uint32_t Pathfinder::PopAndStartNext() {
  if (QueueNode* first = First()) {
    Unlink(first);
    Destroy(first);
  }
  m_AsyncSearch->SetGoalEvaluator(nullptr);
  return StartFirst();
}

// Drops the request without telling its listener. If it was the running one, the next starts
// inside this call, and should that search end at once its listener is called from here. One match
// is enough, because PathRequestAsync cancels before it queues.
void Pathfinder::CancelPathRequest(PathResult& result) {
  CriticalSectionGuard lock(m_QueueLock);
  for (QueueNode* at = First(); at && at != &m_Sentinel; at = at->m_Next) {
    if (at->m_Request.m_Result != &result) continue;
    if (at == First()) {
      PopAndStartNext();
    } else {
      Unlink(at);
      Destroy(at);
    }
    return;
  }
}

uint32_t Pathfinder::UpdatePathRequests(float seconds) {
  CriticalSectionGuard lock(m_QueueLock);
  if (!First()) return PathNothingPending;
  // A negative or undefined budget is no budget; one step runs anyway.
  const double wanted = static_cast<double>(seconds) * 1000000.0;
  // A budget of 0.002 seconds gives 2000 microseconds; with 500 already spent on locating
  // endpoints, 1500 remain, and with 2500 spent the budget is 0. The exchange resets the sum, so
  // that time is charged once.
  const uint64_t budgetTotal = (wanted > 0.0 && std::isfinite(wanted)) ? static_cast<uint64_t>(wanted) : 0;
  const uint64_t locate = m_LocateTime.exchange(0);
  const uint64_t budget = budgetTotal > locate ? budgetTotal - locate : 0;
  uint64_t elapsed = 0, longest = 0;
  while (QueueNode* first = First()) {
    const uint64_t begin = m_Clock();
    Request& request = first->m_Request;
    uint32_t code;
    bool exhausted = false;
    {
      SharedMeshLock meshes;
      code = m_AsyncSearch->Step(request.m_Query, *request.m_Result);
      if (code == SearchGoesOn && m_AsyncSearch->IsOpenListEmpty()) {
        exhausted = true;
        // An empty open list means the goal cannot be reached. A partial path does not count as
        // success: the request still ends with PathNotFound while its result holds the partial
        // corridor, and PathNoCorridor says that building it failed.
        code = SearchNoPath;
        if (request.m_Query.m_PartialPath && !m_AsyncSearch->BuildPartialPath(*request.m_Result)) {
          code = SearchNoCorridor;
        }
      }
    }
    if (code != SearchGoesOn) {
      Finish(first,
             exhausted ? (code == SearchNoCorridor ? PathNoCorridor : PathNotFound) : ResultOfSearch(code));
      StartFirst();
    }
    // The time includes the listener's call and the start of the following request, when the step
    // ended one.
    const uint64_t step = m_Clock() - begin;
    elapsed += step;
    if (step > longest) longest = step;
    // The longest step so far is the forecast for the next one. With a budget of 1500 and steps of
    // 100 each, the loop stops after 14 steps, at 1400, rather than risk running over.
    if (!First() || elapsed + longest >= budget) break;
  }
  return First() ? PathPending : PathNothingPending;
}

void Pathfinder::GetAsyncSearchNodes(CorridorArray* open, CorridorArray* closed) {
  CriticalSectionGuard lock(m_QueueLock);
  m_AsyncSearch->CollectSearchNodes(open, closed);
}

void Pathfinder::OnMeshesChanged(void* object, const void* record) {
  if (object && record)
    static_cast<Pathfinder*>(object)->HandleMeshChanges(*static_cast<const NavMeshChangeRecord*>(record));
}

void Pathfinder::HandleMeshChanges(const NavMeshChangeRecord& record) {
  CriticalSectionGuard lock(m_QueueLock);
  if (!First()) return;
  // Only the two endpoint triangles decide. A request whose endpoints are untouched stays queued,
  // even if the change lies somewhere along its way.
  auto touched = [&record](TriangleRef ref) {
    return record.m_ChangedTriangles.Contains(ref) || record.m_ChangedMeshes.Contains(RefMeshIndex(ref));
  };
  // The affected requests leave the queue first, then their listeners hear
  // of it: a listener may change the queue.
  QueueNode dropped;
  // A second ring on the stack takes the affected nodes. They are appended at its tail, so the
  // listeners are called in queue order.
  dropped.m_Previous = dropped.m_Next = &dropped;
  for (QueueNode* at = First(); at && at != &m_Sentinel;) {
    QueueNode* next = at->m_Next;
    const Request& request = at->m_Request;
    if (touched(request.m_Start.m_Triangle) || touched(request.m_Destination.m_Triangle)) {
      if (at == First()) m_AsyncSearch->SetGoalEvaluator(nullptr);
      Unlink(at);
      at->m_Previous = dropped.m_Previous;
      at->m_Next = &dropped;
      dropped.m_Previous->m_Next = at;
      dropped.m_Previous = at;
    }
    at = next;
  }
  while (dropped.m_Next != &dropped) {
    QueueNode* node = dropped.m_Next;
    dropped.m_Next = node->m_Next;
    node->m_Next->m_Previous = &dropped;
    // The node is out of both rings by now, and those still waiting here have left the queue, so a
    // cancel from inside a listener cannot find and free them.
    Notify(node->m_Request, PathAborted);
    Destroy(node);
  }
  // The request now first (the running one, or the one after the dropped
  // ones) searches again from scratch over the changed meshes.
  StartFirst();
}

}  // namespace Sextan
