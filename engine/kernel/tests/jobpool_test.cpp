/*
 * Checks how a job record numbers its parameters and how a pool of equal blocks hands them out and
 * takes them back. The pool tests follow blocks by index: freed blocks are used again before
 * untouched ones, and they come out lowest first only while the free list is sorted. Each test
 * makes its own pool and destroys it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kernel/job/jobrecord.h"

namespace {

TEST(JobRecord, InitDescribesTheParameterGroups) {
  JobRecord record{};
  auto entry = [](JobFrame*) {};
  record.Init(entry, 2, 2, 2, 3, 98304, 77, 0);
  // Pairs of a group's count and its end: 2 inputs end at 2, 3 constants at 5, 2 values at 7, 2
  // outputs at 9. A group starts where the one before it ends, so output 1 is parameter 7 + 1 = 8.
  const uint8_t groups[8] = {2, 2, 3, 5, 2, 7, 2, 9};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(record.m_Groups[i], groups[i]) << i;
  EXPECT_EQ(record.m_ScratchBytes, 98304u);
  EXPECT_EQ(record.m_UserWord, 77u);
  int in[4], out[8];
  record.SetInput(1, in, sizeof in);
  record.SetValue(0, 5, 4);
  record.SetOutput(1, out, sizeof out);
  record.SetConstant(2, 9, 4);
  // The 4 bytes each of the value and the constant count towards neither total.
  EXPECT_EQ(record.m_InputBytes, sizeof in);
  EXPECT_EQ(record.m_OutputBytes, sizeof out);
  EXPECT_EQ(record.m_Params[1].m_Value, reinterpret_cast<uintptr_t>(in));
  EXPECT_EQ(record.m_Params[4].m_Value, 9u);  // constants start at 2
  EXPECT_EQ(record.m_Params[5].m_Value, 5u);  // values start at 5
  EXPECT_EQ(record.m_Params[8].m_Value, reinterpret_cast<uintptr_t>(out));
  EXPECT_EQ(alignof(JobRecord), 128u);
}

TEST(JobPool, HandsOutLowIndicesAndRefusesWhenFull) {
  JobPool* pool = JobPool::Create(sizeof(JobRecord), 4, alignof(JobRecord));
  ASSERT_NE(pool, nullptr);
  void* blocks[4];
  for (int i = 0; i < 4; ++i) {
    blocks[i] = pool->Allocate();
    EXPECT_EQ(pool->IndexOf(blocks[i]), static_cast<uint32_t>(i));
    // This holds for the later blocks too because sizeof(JobRecord) is a multiple of its
    // alignment, 128.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 128, 0u);
  }
  EXPECT_EQ(pool->Allocate(), nullptr);
  pool->Free(blocks[2]);
  EXPECT_EQ(pool->Allocate(), blocks[2]);
  // Takes back all four blocks at once, without a Free for each, and the next one out is index 0
  // again.
  pool->Reset();
  EXPECT_EQ(pool->GetUsed(), 0u);
  EXPECT_EQ(pool->Allocate(), blocks[0]);
  JobPool::Destroy(pool);
}

TEST(JobPool, FiftyFreesOutOfOrderSortTheFreeList) {
  JobPool* pool = JobPool::Create(16, 1024, 8);
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(pool->Allocate());
  // Free 50 blocks in a scrambled order.
  std::vector<int> order;
  // 37 shares no factor with 100, so the 50 results (11, 48, 85, 22 and so on) all differ and the
  // unique step below drops none.
  for (int i = 0; i < 50; ++i) order.push_back((i * 37 + 11) % 100);
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  ASSERT_EQ(order.size(), 50u);
  std::vector<int> scrambled = order;
  std::rotate(scrambled.begin(), scrambled.begin() + 17, scrambled.end());
  std::swap(scrambled[0], scrambled[30]);
  for (size_t k = 0; k < scrambled.size(); ++k) {
    pool->Free(blocks[scrambled[k]]);
    // k counts from 0, so this looks at the pool after the 49th free, one before the sort.
    if (k == 48) {
      EXPECT_FALSE(pool->IsSorted());
    }
  }
  EXPECT_TRUE(pool->IsSorted());  // the 50th free sorted the list
  EXPECT_EQ(pool->GetFreeHead(), static_cast<uint32_t>(order.front()));
  for (int expected : order) EXPECT_EQ(pool->IndexOf(pool->Allocate()), static_cast<uint32_t>(expected));
  EXPECT_EQ(pool->IndexOf(pool->Allocate()), 100u);  // then past the high water
  JobPool::Destroy(pool);
}

TEST(JobPool, FreeingAboveTheHeadClearsTheSortedFlag) {
  JobPool* pool = JobPool::Create(16, 8, 8);
  void* a = pool->Allocate();
  void* b = pool->Allocate();
  pool->Allocate();
  pool->Free(a);  // index 0 below the head (3): stays sorted
  EXPECT_TRUE(pool->IsSorted());
  pool->Free(b);  // index 1 above the head (0)
  EXPECT_FALSE(pool->IsSorted());
  // After the sort the lower index, a, must come out before b.
  pool->Sort();
  EXPECT_TRUE(pool->IsSorted());
  EXPECT_EQ(pool->Allocate(), a);
  EXPECT_EQ(pool->Allocate(), b);
  JobPool::Destroy(pool);
}

}  // namespace
