#pragma once
// The library's path-finding service. Synchronous requests run a whole A*
// search inside the call; asynchronous requests wait in a priority queue and
// the first one is advanced node by node inside the time budget the host
// grants each update. Also string pulling, corners with clearance and
// straight walks over the meshes, and the handler that drops or restarts
// queued requests when the meshes under them change.
#include <atomic>
#include <cstdint>

#include "sextan/core/listener.h"
#include "sextan/core/pathquery.h"
#include "sextan/navmesh/meshrecords.h"
#include "sextan/pathfinding/astarwithfanning.h"
#include "sextan/pathfinding/pathpoints.h"
#include "sextan/pathfinding/pathresult.h"
#include "tollix/thread/criticalsection.h"

namespace Sextan {

struct NavMeshChangeRecord;

// Result codes of requests, also handed to path-request listeners.
enum PathRequestCode : uint32_t {
  PathFound = 0,
  PathNotFound = 1,
  PathPending = 2,
  PathStartInvalid = 3,
  PathDestinationInvalid = 4,
  PathNothingPending = 6,
  PathAborted = 7,
  PathNoCorridor = 8,
};

// A path-request listener is called with its delegate and the result code
// carried in the argument word; this reads it back.
inline uint32_t PathListenerCode(const void* argument) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

// A path point in world space: through its mesh's matrix when that mesh
// moves. The caller holds the mesh manager's read lock.
NavVector PathPointWorldPosition(const PathPoint& point);

class PathfinderInterface {
 public:
  virtual uint32_t PathRequest(const PathQuery& query, PathResult& result, AStarGoalEvaluator* evaluator) = 0;
  virtual uint32_t PathRequestAsync(const PathQuery& query, PathResult& result, ListenerDelegate* listener,
                                    uint32_t priority, AStarGoalEvaluator* evaluator) = 0;
  virtual void CancelPathRequest(PathResult& result) = 0;
  virtual uint32_t UpdatePathRequests(float seconds) = 0;
  virtual float BuildPathWithCorners(const PathResult& result, CornerArray& corners, float radius) = 0;
  virtual bool BuildPathPoints(const PathResult& result, PathPointArray& points, float& length) = 0;
  virtual void ComputeCornerPoints(const CornerRecord& previous, CornerRecord& corner, const PathPoint* next,
                                   float radius, uint8_t areaMask) = 0;
  virtual void GetAsyncSearchNodes(CorridorArray* open, CorridorArray* closed) = 0;
  virtual bool CanWalkStraight(const PathQuery& query) = 0;
  virtual bool WalkStraight(const PathQuery& query, WalkResult& result) = 0;
  virtual ~PathfinderInterface() = default;
};

class Pathfinder : public PathfinderInterface {
 public:
  using Clock = uint64_t (*)();

  // Registers the mesh-change handler with the manager when there is one.
  Pathfinder();
  // Queued requests are dropped without their listeners being called.
  ~Pathfinder() override;
  Pathfinder(const Pathfinder&) = delete;
  Pathfinder& operator=(const Pathfinder&) = delete;

  uint32_t PathRequest(const PathQuery& query, PathResult& result, AStarGoalEvaluator* evaluator) override;
  uint32_t PathRequestAsync(const PathQuery& query, PathResult& result, ListenerDelegate* listener, uint32_t priority,
                            AStarGoalEvaluator* evaluator) override;
  void CancelPathRequest(PathResult& result) override;
  uint32_t UpdatePathRequests(float seconds) override;
  float BuildPathWithCorners(const PathResult& result, CornerArray& corners, float radius) override;
  bool BuildPathPoints(const PathResult& result, PathPointArray& points, float& length) override;
  void ComputeCornerPoints(const CornerRecord& previous, CornerRecord& corner, const PathPoint* next, float radius,
                           uint8_t areaMask) override;
  void GetAsyncSearchNodes(CorridorArray* open, CorridorArray* closed) override;
  bool CanWalkStraight(const PathQuery& query) override;
  bool WalkStraight(const PathQuery& query, WalkResult& result) override;

  NavVector RefineSidePoint(const PathQuery& walk, const NavVector& side, const NavVector& a, TriangleRef triangleA,
                            const NavVector& b, TriangleRef triangleB, uint8_t areaMask) const;

  // The microsecond clock of the budgets (the core library's by default).
  void SetClock(Clock clock) { m_Clock = clock ? clock : DefaultClock(); }
  static Clock DefaultClock();
  uint64_t GetLocateTime() const { return m_LocateTime.load(); }
  // Node limit of both searches: a search holding this many nodes without
  // reaching its goal ends as aborted. Raised for large maps; never below
  // the default. Waits for a search under way; returns the limit kept.
  uint32_t SetSearchNodeLimit(uint32_t count);
  uint32_t GetSearchNodeLimit();
  uint32_t GetQueuedCount();

 private:
  struct Request {
    PathQuery m_Query;
    ProjectionResult m_Start;
    ProjectionResult m_Destination;
    PathResult* m_Result = nullptr;
    ListenerDelegate* m_Listener = nullptr;
    AStarGoalEvaluator* m_Evaluator = nullptr;
    uint32_t m_Priority = 0;
  };
  struct alignas(16) QueueNode {
    QueueNode* m_Previous = nullptr;
    QueueNode* m_Next = nullptr;
    Request m_Request;
  };

  static void OnMeshesChanged(void* object, const void* record);
  void HandleMeshChanges(const NavMeshChangeRecord& record);

  // Queue helpers; the caller holds the queue lock.
  QueueNode* First() const { return m_Sentinel.m_Next != &m_Sentinel ? m_Sentinel.m_Next : nullptr; }
  void Unlink(QueueNode* node);
  void Destroy(QueueNode* node);
  uint32_t StartRequest(QueueNode* node, bool& ended);
  // Ends a request: out of the queue, its listener told, its record freed.
  void Finish(QueueNode* node, uint32_t code);
  uint32_t PopAndStartNext();
  uint32_t StartFirst();
  static void Notify(const Request& request, uint32_t code);
  uint64_t LocateTimed(const PathQuery& query, PathResult& result, ProjectionResult& start,
                       ProjectionResult& destination, uint32_t& code);

  bool StringPullCorridor(const PathResult& result, float& length, PathPointArray& points);
  bool Walk(const PathQuery& query, WalkResult& result, bool hitPoints);

  AStarWithFanning* m_SyncSearch = nullptr;
  AStarGoalEvaluator m_SyncEvaluator;
  AStarWithFanning* m_AsyncSearch = nullptr;
  AStarGoalEvaluator m_AsyncEvaluator;
  QueueNode m_Sentinel;
  uint32_t m_QueuedCount = 0;
  std::atomic<uint64_t> m_LocateTime{0};
  ListenerDelegate m_MeshListener;
  Tollix::CriticalSection m_SyncLock;
  Tollix::CriticalSection m_QueueLock;
  Clock m_Clock;
};

}  // namespace Sextan
