/*
 * Checks the library's allocation functions from the bottom up: category tags and names, aligned
 * blocks, the memory interface handed to the core library, and object arrays that remember their
 * length. Blocks are filled, resized and released through the matching calls, so contents,
 * alignment and ownership are checked together. The last test looks at the library's globals
 * before any start-up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sextan/core/memory.h"
#include "sextan/core/sextan.h"

namespace Sextan {
namespace {

TEST(MemoryTest, ContainerCategoryAcceptsOnlyTheLibraryRange) {
  struct Case {
    uint32_t tag;
    uint32_t expected;
  };
  // Tags from 0xF000000 to 0xF000012 come back unchanged; the neighbours on both sides, 0xF000013
  // and 0xEFFFFFF, and zero fall back to MemContainer.
  const Case cases[] = {
      {0xF000000u, 0xF000000u}, {0xF00000Bu, 0xF00000Bu}, {0xF000012u, 0xF000012u},
      {0xF000013u, MemContainer}, {0xEFFFFFFu, MemContainer}, {0u, MemContainer},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainerCategory(c.tag), c.expected) << std::hex << c.tag;
}

TEST(MemoryTest, CategoryNames) {
  EXPECT_STREQ(MemCategoryName(MemManagers), "Sextan::Managers");
  EXPECT_STREQ(MemCategoryName(MemContainer), "Sextan::Container");
  EXPECT_STREQ(MemCategoryName(MemTollix), "Sextan::Tollix");
  EXPECT_STREQ(MemCategoryName(MemUseMemStack), "Sextan::UseMemStack");
  // A category without a name gives null, so callers must check before printing it.
  EXPECT_EQ(MemCategoryName(MemCategoryBase + 16), nullptr);
}

TEST(MemoryTest, AlignedAllocationHonoursAlignmentAndSizeZero) {
  // Null is also the answer to a request for zero bytes, not just a sign of failure.
  EXPECT_EQ(AllocAligned(0, 16, MemContainer), nullptr);
  for (size_t alignment : {1u, 4u, 8u, 16u, 64u}) {
    void* block = AllocAligned(40, alignment, MemNavMesh, "Test");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
    // Writing all 40 bytes lets a memory checker notice a block that is too short.
    std::memset(block, 0xAB, 40);
    FreeAligned(block);
  }
}

TEST(MemoryTest, ReallocAlignedKeepsContentsAndFreesOnZero) {
  // Reallocating null acts as a plain allocation.
  auto* block = static_cast<unsigned char*>(ReallocAligned(nullptr, 16, 16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
  block = static_cast<unsigned char*>(ReallocAligned(block, 4096, 16));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i);
  // Size zero releases the block and returns null, so no separate free may follow.
  EXPECT_EQ(ReallocAligned(block, 0, 16), nullptr);
}

TEST(MemoryTest, MemoryHookAnswers) {
  TollixMemInterface* hook = New<TollixMemInterface>(MemTollix, "TollixMemInterface");
  ASSERT_NE(hook, nullptr);
  EXPECT_STREQ(hook->GetName(), "Sextan::TollixMemInterface");
  EXPECT_STREQ(hook->GetVersion(), "3.18.01");
  EXPECT_EQ(hook->GetHeapIndex(), -1);
  EXPECT_EQ(hook->QueryExtension(1, 2), nullptr);
  EXPECT_EQ(hook->GetMinimumAlignment(), 8u);
  EXPECT_EQ(hook->GetUsedBytes(), 0u);

  // Realloc is ReallocAligned with alignment 1: contents follow the block.
  auto* block = static_cast<char*>(hook->Alloc(8));
  ASSERT_NE(block, nullptr);
  // Eight bytes are the seven letters and the terminator, which must survive the move for the
  // string comparison below.
  std::memcpy(block, "navmesh", 8);
  block = static_cast<char*>(hook->Realloc(block, 300));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "navmesh");
  EXPECT_EQ(hook->Realloc(block, 0), nullptr);
  void* aligned = hook->AllocAligned(32, 16);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
  hook->Free(aligned);
  Delete(hook);
}

// The destructor has no other way to report to the test, so the ids go into a global list that the
// test clears first.
std::vector<int> g_Destroyed;

struct Tracked {
  int id = 0;
  ~Tracked() { g_Destroyed.push_back(id); }
};

TEST(MemoryTest, ObjectArraysKeepTheirCountAndDestroyInIndexOrder) {
  g_Destroyed.clear();
  Tracked* items = NewArray<Tracked>(3, MemPool, "Tracked");
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(ArrayCount(items), 3u);
  // Distinct ids make the order visible: destruction from index 0 upwards records 10, 11, 12,
  // while the reverse order would record 12 first.
  for (int i = 0; i < 3; ++i) items[i].id = 10 + i;
  DeleteArray(items);
  EXPECT_EQ(g_Destroyed, (std::vector<int>{10, 11, 12}));
  // An empty array is null, with no destructor run for it.
  EXPECT_EQ(NewArray<Tracked>(0, MemPool, "Tracked"), nullptr);
}

TEST(MemoryTest, FreeReleasesHostBlocksAndIgnoresNull) {
  Free(nullptr);
  void* block = AllocAligned(24, 4, MemContainer);
  ASSERT_NE(block, nullptr);
  Free(block);  // a leak or a double free fails the sanitizer build
}

// Holds only while no earlier test in the same process has left the library started.
TEST(LibraryGlobalsTest, NullWhenNotStarted) {
  EXPECT_EQ(GetNavMeshManager(), nullptr);
  EXPECT_EQ(GetActorManager(), nullptr);
  EXPECT_EQ(GetPathfinder(), nullptr);
  EXPECT_EQ(g_ThreadPool, nullptr);
  EXPECT_STREQ(Version, "3.18.01");
}

}  // namespace
}  // namespace Sextan
