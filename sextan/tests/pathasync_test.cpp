#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pathfixtures.h"

namespace Sextan::testing {
namespace {

// Every clock reading is 100 microseconds after the previous one, so each
// step of an update and each location measures exactly 100.
uint64_t g_Now = 0;
uint64_t FakeClock() { return g_Now += 100; }

// Counts the triangles a search expands: IsGoal is asked once per expansion.
class CountingEvaluator : public AStarGoalEvaluator {
 public:
  bool IsGoal(TriangleRef triangle) const override {
    ++m_Expansions;
    return AStarGoalEvaluator::IsGoal(triangle);
  }
  mutable int m_Expansions = 0;
};

// The listener calls of several requests, in order.
struct Calls {
  struct Call {
    int request;
    uint32_t code;
  };
  std::vector<Call> calls;
};

struct Listener {
  Calls* calls = nullptr;
  int request = 0;
  ListenerDelegate delegate;

  Listener(Calls& c, int r) : calls(&c), request(r) {
    delegate.m_Object = this;
    delegate.m_Function = [](void* object, const void* argument) {
      auto* self = static_cast<Listener*>(object);
      self->calls->calls.push_back({self->request, PathListenerCode(argument)});
    };
  }
};

class AsyncTest : public PathTest {
 protected:
  void SetUp() override {
    PathTest::SetUp();
    g_Now = 0;
    Finder().SetClock(&FakeClock);
    // A long search on a big open floor, short ones on a small one.
    ASSERT_EQ(Load(GridMesh(24, 24, 1.0f, 0xA)), 0xAu);
    ASSERT_EQ(Load(MovedGrid(3, 3, 40, 0, 0xB)), 0xBu);
  }
  static PathQuery Long() { return Query(0.5f, 0.3f, 23.6f, 23.2f); }
  static PathQuery Short(float x = 41.2f) { return Query(40.5f, 0.5f, x, 2.5f); }
  // Same start and goal triangle: ends inside the request.
  static PathQuery Instant() { return Query(40.7f, 0.2f, 40.8f, 0.3f); }
  static TriangleRef LastTriangle(const PathResult& r) {
    return r.m_Corridor.GetCount() ? r.m_Corridor[r.m_Corridor.GetCount() - 1].m_Triangle : InvalidRef;
  }
  static void RunAll() {
    for (int i = 0; i < 10000 && Finder().UpdatePathRequests(0.001f) == PathPending; ++i) {
    }
  }
};

TEST_F(AsyncTest, EmptyQueueLeavesTheLocateTime) {
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Short(), result, nullptr), PathFound);
  const uint64_t locate = Finder().GetLocateTime();
  EXPECT_EQ(locate, 100u);
  EXPECT_EQ(Finder().UpdatePathRequests(0.001f), PathNothingPending);
  EXPECT_EQ(Finder().GetLocateTime(), locate);
}

TEST_F(AsyncTest, RequestEndingAtOnceCallsItsListenerBeforeReturning) {
  Calls calls;
  Listener listener(calls, 1);
  PathResult result;
  EXPECT_EQ(Finder().PathRequestAsync(Instant(), result, &listener.delegate, 0, nullptr), PathFound);
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].code, PathFound);
  EXPECT_EQ(result.m_Corridor.GetCount(), 1u);
  EXPECT_EQ(Finder().GetQueuedCount(), 0u);

  // A listener record with neither function nor object is refused.
  LogRecorder log;
  ListenerDelegate dangling;
  EXPECT_EQ(Finder().PathRequestAsync(Short(), result, &dangling, 0, nullptr), PathAborted);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x2A000009});
  EXPECT_EQ(log.Messages()[0].text, "Dangling listener in PathRequestAsync");
  // Endpoint failures are returned at once and nothing is queued.
  EXPECT_EQ(Finder().PathRequestAsync(Query(100, 100, 1, 1), result, nullptr, 0, nullptr), PathStartInvalid);
  EXPECT_EQ(Finder().PathRequestAsync(Query(1, 1, 100, 100), result, nullptr, 0, nullptr), PathDestinationInvalid);
  EXPECT_EQ(Finder().GetQueuedCount(), 0u);
}

// The update measures every step and stops before the next one would reach
// the budget; the location time since the last busy update is charged to
// it. The search resumes where it stopped and ends with the same corridor
// as a synchronous search.
TEST_F(AsyncTest, UpdateKeepsToItsBudgetAndResumes) {
  CountingEvaluator evaluator;
  Calls calls;
  Listener listener(calls, 1);
  PathResult result;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), result, &listener.delegate, 0, &evaluator), PathPending);
  EXPECT_EQ(Finder().GetLocateTime(), 100u);
  EXPECT_EQ(evaluator.m_Expansions, 1);  // the start node

  // 1000 us minus 100 us of locating: 8 steps of 100 us.
  EXPECT_EQ(Finder().UpdatePathRequests(0.001f), PathPending);
  EXPECT_EQ(evaluator.m_Expansions, 1 + 8);
  EXPECT_EQ(Finder().GetLocateTime(), 0u);
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_EQ(Finder().UpdatePathRequests(0.001f), PathPending);
  EXPECT_EQ(evaluator.m_Expansions, 1 + 8 + 9);
  // No budget, or less than the locating took: one step all the same.
  for (float seconds : {0.0f, -1.0f, 0.00005f, NAN}) {
    PathResult other;
    Finder().PathRequestAsync(Short(), other, nullptr, 0, nullptr);  // queued: 100 us of locating
    const int before = evaluator.m_Expansions;
    EXPECT_EQ(Finder().UpdatePathRequests(seconds), PathPending);
    EXPECT_EQ(evaluator.m_Expansions, before + 1) << seconds;
    Finder().CancelPathRequest(other);
  }

  RunAll();
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].code, PathFound);
  PathResult direct;
  ASSERT_EQ(Finder().PathRequest(Long(), direct, nullptr), PathFound);
  ASSERT_EQ(result.m_Corridor.GetCount(), direct.m_Corridor.GetCount());
  for (uint32_t i = 0; i < direct.m_Corridor.GetCount(); ++i) {
    EXPECT_EQ(result.m_Corridor[i].m_Triangle, direct.m_Corridor[i].m_Triangle);
  }
}

TEST_F(AsyncTest, WaitingRequestsRunByPriorityThenArrival) {
  Calls calls;
  Listener l0(calls, 0), l1(calls, 1), l2(calls, 2), l3(calls, 3);
  PathResult r0, r1, r2, r3;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), r0, &l0.delegate, 5, nullptr), PathPending);
  EXPECT_EQ(Finder().PathRequestAsync(Instant(), r1, &l1.delegate, 5, nullptr), PathPending);
  EXPECT_EQ(Finder().PathRequestAsync(Instant(), r2, &l2.delegate, 5, nullptr), PathPending);
  EXPECT_EQ(Finder().PathRequestAsync(Instant(), r3, &l3.delegate, 9, nullptr), PathPending);
  RunAll();
  ASSERT_EQ(calls.calls.size(), 4u);
  const int order[] = {0, 3, 1, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls.calls[i].request, order[i]);
    EXPECT_EQ(calls.calls[i].code, PathFound);
  }
}

// A request of higher priority than the running one waits for it: the
// running search keeps writing into its own result.
TEST_F(AsyncTest, HigherPriorityRequestDoesNotTakeTheRunningSearch) {
  Calls calls;
  Listener l0(calls, 0), l1(calls, 1);
  PathResult r0, r1;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), r0, &l0.delegate, 1, nullptr), PathPending);
  EXPECT_EQ(Finder().UpdatePathRequests(0.001f), PathPending);
  ASSERT_EQ(Finder().PathRequestAsync(Short(), r1, &l1.delegate, 9, nullptr), PathPending);
  RunAll();
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(calls.calls[0].request, 0);
  EXPECT_EQ(calls.calls[1].request, 1);
  EXPECT_EQ(LastTriangle(r0), r0.m_DestinationTriangle);
  EXPECT_EQ(LastTriangle(r1), r1.m_DestinationTriangle);
  EXPECT_EQ(RefMeshIndex(r1.m_Corridor[0].m_Triangle), Index(0xB));
  ExpectConnected(r0);
  ExpectConnected(r1);
}

TEST_F(AsyncTest, NewRequestForTheSameResultReplacesTheQueuedOne) {
  Calls calls;
  Listener l0(calls, 0), l1(calls, 1), l2(calls, 2);
  PathResult x, y;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), x, &l0.delegate, 0, nullptr), PathPending);
  ASSERT_EQ(Finder().PathRequestAsync(Short(), y, &l1.delegate, 0, nullptr), PathPending);
  Finder().UpdatePathRequests(0.001f);
  // x was running: it is dropped silently and y starts.
  ASSERT_EQ(Finder().PathRequestAsync(Short(42.5f), x, &l2.delegate, 0, nullptr), PathPending);
  EXPECT_EQ(Finder().GetQueuedCount(), 2u);
  RunAll();
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(calls.calls[0].request, 1);
  EXPECT_EQ(calls.calls[1].request, 2);
  EXPECT_EQ(LastTriangle(x), x.m_DestinationTriangle);
  EXPECT_EQ(RefMeshIndex(LastTriangle(x)), Index(0xB));
  // Cancelling a queued request calls no listener.
  PathResult z;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), z, &l0.delegate, 0, nullptr), PathPending);
  Finder().CancelPathRequest(z);
  EXPECT_EQ(Finder().GetQueuedCount(), 0u);
  EXPECT_EQ(calls.calls.size(), 2u);
}

// A listener that asks again with the same path result when its request
// ends (the host's way to follow a moving goal) loses no other request.
TEST_F(AsyncTest, ListenerMayQueueAgainForTheSameResult) {
  struct Again {
    Calls* calls = nullptr;
    PathResult* result = nullptr;
    int rounds = 0;
    ListenerDelegate delegate;
  };
  Calls calls;
  PathResult x, y;
  Again again;
  again.calls = &calls;
  again.result = &x;
  again.delegate.m_Object = &again;
  again.delegate.m_Function = [](void* object, const void* argument) {
    auto* self = static_cast<Again*>(object);
    self->calls->calls.push_back({0, PathListenerCode(argument)});
    if (++self->rounds == 1) Finder().PathRequestAsync(Short(42.5f), *self->result, &self->delegate, 0, nullptr);
  };
  Listener other(calls, 1);
  ASSERT_EQ(Finder().PathRequestAsync(Long(), x, &again.delegate, 0, nullptr), PathPending);
  ASSERT_EQ(Finder().PathRequestAsync(Short(), y, &other.delegate, 0, nullptr), PathPending);
  RunAll();
  ASSERT_EQ(calls.calls.size(), 3u);
  EXPECT_EQ(calls.calls[0].request, 0);
  EXPECT_EQ(calls.calls[1].request, 1);
  EXPECT_EQ(calls.calls[2].request, 0);
  for (const auto& call : calls.calls) EXPECT_EQ(call.code, PathFound);
  EXPECT_EQ(LastTriangle(y), y.m_DestinationTriangle);
  EXPECT_EQ(LastTriangle(x), x.m_DestinationTriangle);
  EXPECT_EQ(RefMeshIndex(LastTriangle(x)), Index(0xB));
}

TEST_F(AsyncTest, MeshChangesDropOrRestartRequests) {
  ASSERT_EQ(Load(MovedGrid(2, 2, 60, 0, 0xC)), 0xCu);
  CountingEvaluator evaluator;
  Calls calls;
  Listener l0(calls, 0), l1(calls, 1);
  PathResult r0, r1;
  ASSERT_EQ(Finder().PathRequestAsync(Long(), r0, &l0.delegate, 0, &evaluator), PathPending);
  ASSERT_EQ(Finder().PathRequestAsync(Short(), r1, &l1.delegate, 0, nullptr), PathPending);
  Finder().UpdatePathRequests(0.001f);
  CorridorArray open, closed;
  Finder().GetAsyncSearchNodes(&open, &closed);
  EXPECT_GT(closed.GetCount(), 5u);

  // A change that touches no request restarts the running one from scratch.
  ASSERT_TRUE(Manager().DestroyNavMesh(0xC, false));
  Finder().GetAsyncSearchNodes(&open, &closed);
  EXPECT_EQ(closed.GetCount(), 1u);
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_EQ(Finder().GetQueuedCount(), 2u);

  // Destroying the running request's mesh drops it with 7; the next starts.
  ASSERT_TRUE(Manager().DestroyNavMesh(0xA, false));
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].request, 0);
  EXPECT_EQ(calls.calls[0].code, PathAborted);
  EXPECT_EQ(Finder().GetQueuedCount(), 1u);
  RunAll();
  ASSERT_EQ(calls.calls.size(), 2u);
  EXPECT_EQ(calls.calls[1].request, 1);
  EXPECT_EQ(calls.calls[1].code, PathFound);
}

}  // namespace
}  // namespace Sextan::testing
