/*
 * Checks the conversion between pointers and script words: allocator blocks survive the round
 * trip, null pairs with zero, and whatever lies outside the window is refused.
 */
#include <gtest/gtest.h>

#include "kernel/mem/allocatorinterface.h"
#include "script/scriptword.h"
#include "win32/memory.h"

namespace {

TEST(ScriptWord, EngineBlocksRoundTripAndNullIsZero) {
  void* block = mem::GetAllocator()->Alloc(64);
  ASSERT_NE(block, nullptr);
  script::Word word = 0;
  ASSERT_TRUE(script::PointerToWord(block, &word));
  EXPECT_NE(word, 0u);
  EXPECT_EQ(script::FromWord(word), block);
  EXPECT_EQ(script::ToWord(static_cast<char*>(block) + 5), word + 5);  // linear: word arithmetic is address arithmetic
  mem::GetAllocator()->Free(block);

  EXPECT_TRUE(script::PointerToWord(nullptr, &word));
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(script::FromWord(0), nullptr);
}

TEST(ScriptWord, AddressesOutsideTheWindowAndBadWordsAreRefused) {
  int onTheStack = 0;
  // Starts non-zero, so the check below proves that a refused conversion clears its output.
  script::Word word = 123;
  EXPECT_FALSE(script::PointerToWord(&onTheStack, &word));
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(script::ToWord(&onTheStack), 0u);
  // The unmapped first 64 KB and words past the window name nothing.
  EXPECT_EQ(script::FromWord(1), nullptr);
  EXPECT_EQ(script::FromWord(0xFFFF), nullptr);
  // A word past the end exists only if the size fits in a word; a 4 GB size would be cast to 0 and
  // merely repeat the null case.
  if (win32::AddressWindowSize() <= UINT32_MAX) {
    EXPECT_EQ(script::FromWord(static_cast<script::Word>(win32::AddressWindowSize())), nullptr);
  }
  EXPECT_EQ(script::FromWord(0x10000), reinterpret_cast<void*>(win32::AddressWindowBase() + 0x10000));
}

}  // namespace
