/*
 * Checks a queue of variable-sized call records: what it keeps, when it grows and which records it
 * hands back. The tests copy small records in with Push, then run, cancel, visit or reset them,
 * while a Recorder notes the values that reach Execute or Discard in the order they arrive. Queues
 * also enter a process-wide registry, which lets one static call or a dying target reach records
 * in several of them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "failingallocator.h"
#include "kernel/container/deferredcall.h"

namespace {

// The header has to stay the first member: the queue deals only in DeferredCall pointers, and
// Recorder casts that same address back to Call to reach the value.
struct Call {
  DeferredCall m_Header;
  int32_t m_Value;
};

// Keeps run and handed-back values apart, so a test can tell which way a record left. It reads the
// int32_t right behind the header, so any record aimed at it needs one there, as OddCall has.
class Recorder : public DeferredCallTarget {
 public:
  uint32_t Execute(DeferredCall* record) override {
    executed.push_back(reinterpret_cast<Call*>(record)->m_Value);
    return 1;
  }
  void Discard(DeferredCall* record) override { discarded.push_back(reinterpret_cast<Call*>(record)->m_Value); }
  std::vector<int32_t> executed;
  std::vector<int32_t> discarded;
};

// The last two header entries are the size of the header and of the whole record. With 8-byte
// pointers these are 16 and 24: the 4-byte value is padded up to the pointer's alignment.
Call MakeCall(DeferredCallTarget* target, int32_t value) {
  Call call{};
  call.m_Header = {target, 1, 0, sizeof(DeferredCall), static_cast<uint16_t>(sizeof(Call))};
  call.m_Value = value;
  return call;
}

TEST(DeferredCallQueue, ExecuteLeavesRecordsUntilReset) {
  DeferredCallQueue queue;
  ASSERT_TRUE(queue.Reserve(128));
  Recorder target;
  for (int v : {1, 2, 3}) {
    // This local is gone after each pass, long before ExecuteAll, so the test relies on Push
    // copying the record's bytes.
    Call call = MakeCall(&target, v);
    ASSERT_TRUE(queue.Push(&call.m_Header));
  }
  EXPECT_EQ(target.GetPendingCount(), 3);
  // Three Execute calls return 1 each and the result is still 1, so it is neither their sum nor a
  // count of records.
  EXPECT_EQ(queue.ExecuteAll(), 1);
  EXPECT_EQ(target.executed, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(target.GetPendingCount(), 0);
  queue.ExecuteAll();  // still there: executed again
  EXPECT_EQ(target.executed.size(), 6u);
  queue.Reset(false);
  EXPECT_EQ(queue.GetSize(), 0u);
  EXPECT_EQ(queue.GetCapacity(), 128u);  // the buffer stays
  EXPECT_TRUE(target.discarded.empty());
}

TEST(DeferredCallQueue, ResetWithDiscardHandsEveryLiveRecordBack) {
  DeferredCallQueue queue;
  // Too small for even one 24-byte record, so the pushes must also carry earlier records over into
  // a larger buffer.
  queue.Reserve(16);
  Recorder a, b;
  Call calls[] = {MakeCall(&a, 1), MakeCall(&b, 2), MakeCall(&a, 3)};
  for (Call& c : calls) queue.Push(&c.m_Header);
  queue.CancelTarget(&b);
  EXPECT_EQ(b.GetPendingCount(), 0);
  queue.Reset(true);
  EXPECT_EQ(a.discarded, (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(b.discarded.empty());  // cancelled: neither executed nor discarded
  EXPECT_EQ(a.GetPendingCount(), 2);  // discarded records stay counted
  queue.ExecuteAll();
  EXPECT_TRUE(a.executed.empty());
}

TEST(DeferredCallQueue, CapacityDoublesBeforeTheBufferWouldBeFull) {
  DeferredCallQueue queue;
  // Exactly two records of 24 bytes. The first leaves 24 of 48 used; the second would reach 48,
  // which is not below the capacity, so the buffer doubles to 96 and must still be 16-byte
  // aligned.
  queue.Reserve(48);
  Recorder target;
  Call call = MakeCall(&target, 0);  // 24 bytes
  queue.Push(&call.m_Header);
  EXPECT_EQ(queue.GetCapacity(), 48u);
  queue.Push(&call.m_Header);  // would fill it exactly: grows first
  EXPECT_EQ(queue.GetCapacity(), 96u);
  EXPECT_EQ(queue.GetSize(), 48u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(queue.GetBuffer()) % 16, 0u);
}

TEST(DeferredCallQueue, UnreservedQueueGrowsFromASmallBuffer) {
  DeferredCallQueue queue;
  Recorder target;
  Call call = MakeCall(&target, 5);
  ASSERT_TRUE(queue.Push(&call.m_Header));
  EXPECT_EQ(queue.GetCapacity(), 32u);
  queue.ExecuteAll();
  EXPECT_EQ(target.executed, std::vector<int32_t>{5});
}

TEST(DeferredCallQueue, OddRecordSizesKeepLaterRecordsAligned) {
  DeferredCallQueue queue;
  Recorder target;
  struct OddCall {
    DeferredCall m_Header;
    int32_t m_Value;
    uint8_t m_Extra[3];
  };
  OddCall odd{};
  // Claims 16 + 7 = 23 bytes. The queue has to round this up to 24, or the next header, which
  // holds a pointer, would start at the misaligned offset 23.
  odd.m_Header = {&target, 1, 0, sizeof(DeferredCall), static_cast<uint16_t>(sizeof(DeferredCall) + 7)};
  odd.m_Value = 9;
  queue.Push(&odd.m_Header);
  Call call = MakeCall(&target, 10);
  queue.Push(&call.m_Header);
  EXPECT_EQ(queue.GetSize(), 24u + 24u);
  queue.ExecuteAll();
  EXPECT_EQ(target.executed, (std::vector<int32_t>{9, 10}));
}

TEST(DeferredCallQueue, MalformedRecordsAndFailedGrowthAreRefused) {
  DeferredCallQueue queue;
  Recorder target;
  Call call = MakeCall(&target, 1);
  call.m_Header.m_Size = 4;  // shorter than its header
  EXPECT_FALSE(queue.Push(&call.m_Header));
  call.m_Header.m_Size = sizeof(Call);
  {
    // The queue has no buffer yet and the default budget is 0, so this well-formed record is
    // refused for want of memory alone. Neither refusal may leave the target counting a record
    // that no queue holds.
    FailingAllocator failing;
    EXPECT_FALSE(queue.Push(&call.m_Header));
  }
  EXPECT_EQ(queue.GetSize(), 0u);
  EXPECT_EQ(target.GetPendingCount(), 0);
}

TEST(DeferredCallQueue, VisitorStrikesOutAcceptedRecords) {
  class EvenVisitor : public DeferredCallVisitor {
   public:
    // Returning true strikes the record out, so 2 and 4 go. The counter behind argument proves
    // that the visit carries on after a match.
    bool Visit(DeferredCall* record, void* argument) override {
      ++*static_cast<int*>(argument);
      return reinterpret_cast<Call*>(record)->m_Value % 2 == 0;
    }
  } visitor;
  DeferredCallQueue queue;
  queue.Reserve(256);
  Recorder target;
  for (int v : {1, 2, 3, 4}) {
    Call c = MakeCall(&target, v);
    queue.Push(&c.m_Header);
  }
  int visited = 0;
  queue.Visit(&visitor, &visited);
  EXPECT_EQ(visited, 4);
  queue.ExecuteAll();
  EXPECT_EQ(target.executed, (std::vector<int32_t>{1, 3}));
}

// A visit of every queue reaches the records of each queue of the process
// and strikes out those the visitor accepts, wherever they were pushed.
TEST(DeferredCallQueue, AVisitOfEveryQueueStrikesAcceptedRecordsInEach) {
  class ValueVisitor : public DeferredCallVisitor {
   public:
    bool Visit(DeferredCall* record, void* argument) override {
      return reinterpret_cast<Call*>(record)->m_Value == *static_cast<int32_t*>(argument);
    }
  } visitor;
  DeferredCallQueue first, second;
  Recorder target;
  for (int32_t v : {7, 1}) {
    Call c = MakeCall(&target, v);
    first.Push(&c.m_Header);
  }
  for (int32_t v : {2, 7}) {
    Call c = MakeCall(&target, v);
    second.Push(&c.m_Header);
  }
  int32_t named = 7;
  DeferredCallQueue::VisitAllQueues(&visitor, &named);
  first.ExecuteAll();
  second.ExecuteAll();
  EXPECT_EQ(target.executed, (std::vector<int32_t>{1, 2}));
}

TEST(DeferredCallQueue, ADyingTargetLeavesEveryQueue) {
  // A baseline, because other queues of the process may be registered already.
  const uint32_t registered = DeferredCallQueue::GetRegisteredCount();
  DeferredCallQueue first, second;
  EXPECT_EQ(DeferredCallQueue::GetRegisteredCount(), registered + 2);
  first.Reserve(64);
  second.Reserve(64);
  Recorder survivor;
  {
    // Recorder has no destructor of its own, so leaving the queues falls to its base class. Both
    // queues outlive this block; a record left in them would make ExecuteAll call through a
    // destroyed object.
    Recorder dying;
    Call a = MakeCall(&dying, 1), b = MakeCall(&survivor, 2), c = MakeCall(&dying, 3);
    first.Push(&a.m_Header);
    first.Push(&b.m_Header);
    second.Push(&c.m_Header);
  }
  first.ExecuteAll();
  second.ExecuteAll();
  EXPECT_EQ(survivor.executed, std::vector<int32_t>{2});
}

// A target whose records own memory hands them to its own Discard before
// they are struck out, in every queue.
TEST(DeferredCallQueue, DiscardingATargetHandsItsRecordsBackInEveryQueue) {
  DeferredCallQueue first, second;
  first.Reserve(64);
  second.Reserve(64);
  Recorder leaving, staying;
  Call a = MakeCall(&leaving, 1), b = MakeCall(&staying, 2), c = MakeCall(&leaving, 3);
  first.Push(&a.m_Header);
  first.Push(&b.m_Header);
  second.Push(&c.m_Header);
  // Hands back 1 from the first queue and 3 from the second, and brings the pending count to 0,
  // where Reset(true) leaves it standing.
  DeferredCallQueue::DiscardTargetInAllQueues(&leaving);
  EXPECT_EQ(leaving.discarded, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(leaving.GetPendingCount(), 0);
  first.ExecuteAll();
  second.ExecuteAll();
  EXPECT_TRUE(leaving.executed.empty());
  EXPECT_EQ(staying.executed, std::vector<int32_t>{2});
  EXPECT_TRUE(staying.discarded.empty());
}

TEST(DeferredCallQueue, RegistryIsFreedWithItsLastQueueAndMadeAgain) {
  // The exact numbers below hold only while no queue lives outside this test.
  if (DeferredCallQueue::GetRegisteredCount() != 0) GTEST_SKIP() << "another queue is alive";
  {
    // One more than the 10 places a new registry has, so its capacity must rise to 20.
    DeferredCallQueue queues[11];
    EXPECT_EQ(DeferredCallQueue::GetRegisteredCount(), 11u);
    EXPECT_EQ(DeferredCallQueue::GetRegistryCapacity(), 20u);
  }
  EXPECT_EQ(DeferredCallQueue::GetRegistryCapacity(), 0u);
  DeferredCallQueue again;
  EXPECT_EQ(DeferredCallQueue::GetRegistryCapacity(), 10u);
}

}  // namespace
