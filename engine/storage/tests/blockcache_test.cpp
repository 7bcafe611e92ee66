// Block caches and block expansion, without the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bfztestsupport.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockloader.h"
#include "storage/big/blockmethod.h"
#include "win32/sync.h"

namespace {

using big::BlockCache;
using big::BlockCacheSlot;
using big::BlockRecord;

// Archives are only compared by address here.
const auto* const kArchiveA = reinterpret_cast<const big::CompressedVazIzirArchive*>(uintptr_t{0x1000});
const auto* const kArchiveB = reinterpret_cast<const big::CompressedVazIzirArchive*>(uintptr_t{0x2000});

BlockRecord Block(uint64_t position, uint32_t size) {
  BlockRecord b{};
  b.mu64_Position = position;
  b.mu32_Size = size;
  b.mu64_Offset = position * 2;
  return b;
}

// Takes a slot and makes it hold the block in the given state.
BlockCacheSlot* Fill(BlockCache& cache, const big::CompressedVazIzirArchive* owner, const BlockRecord& block,
                     uint32_t state) {
  BlockCacheSlot* slot = cache.TakeSlot();
  EXPECT_NE(slot, nullptr);
  if (!slot) return nullptr;
  EXPECT_EQ(slot->mu32_State, big::kSlotFilling);
  EXPECT_TRUE(cache.Reserve(slot, block.mu32_Size));
  cache.FinishFill(slot, owner, block, state);
  return slot;
}

TEST(BlockCache, ConsumedRangesMergeAndCountDistinctBytes) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(1, 1));
  BlockCacheSlot* slot = Fill(cache, kArchiveA, Block(1000, 100), big::kSlotReady);
  cache.MarkConsumed(slot, 1000, 1010);
  cache.MarkConsumed(slot, 1090, 1100);
  EXPECT_EQ(slot->mu32_Consumed, 20u);
  EXPECT_EQ(slot->mu32_RangeCount, 2u);
  cache.MarkConsumed(slot, 1005, 1012);  // overlaps the first
  EXPECT_EQ(slot->mu32_Consumed, 22u);
  cache.MarkConsumed(slot, 1012, 1090);  // touches both: one range
  EXPECT_EQ(slot->mu32_RangeCount, 1u);
  EXPECT_EQ(slot->mu32_Consumed, 100u);
  EXPECT_EQ(slot->mp_Ranges[0].mu64_Start, 1000u);
  EXPECT_EQ(slot->mp_Ranges[0].mu64_End, 1100u);
}

TEST(BlockCache, TakeSlotPrefersFreeThenLeastRecentlyUsed) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(3, 1));
  EXPECT_FALSE(cache.Fill(5, 8));  // keeps the first slots and method
  EXPECT_EQ(cache.GetSlotCount(), 3u);
  EXPECT_EQ(cache.GetMethod(), 1u);
  BlockCacheSlot* s0 = Fill(cache, kArchiveA, Block(100, 50), big::kSlotReady);
  BlockCacheSlot* s1 = Fill(cache, kArchiveA, Block(150, 50), big::kSlotReady);
  BlockCacheSlot* s2 = Fill(cache, kArchiveA, Block(200, 50), big::kSlotReady);
  EXPECT_EQ(s0, cache.GetSlot(0));
  // The oldest stamp goes. Touching s0 makes s1 the oldest.
  cache.Touch(120, kArchiveA);
  EXPECT_EQ(cache.TakeSlot(), s1);
  cache.FinishFill(s1, kArchiveA, Block(150, 50), big::kSlotReady);
  // s2 read out completely and then read again: it is the newest, so the
  // oldest (s0) goes and the re-read block stays to be hit once more.
  cache.MarkConsumed(s2, 200, 250);
  BlockCacheSlot* again = cache.FindReady(210, kArchiveA);
  ASSERT_EQ(again, s2);
  cache.Release(again, 210, 220);
  EXPECT_EQ(s2->mu32_Consumed, 50u);
  BlockCacheSlot* taken = cache.TakeSlot();
  EXPECT_EQ(taken, s0);
  cache.FinishFill(taken, kArchiveA, Block(100, 50), big::kSlotReady);
  EXPECT_EQ(cache.TakeSlot(), s1);  // now the oldest, read or not
  cache.AbandonFill(s1);
  EXPECT_EQ(s1->mu32_State, big::kSlotFree);
  cache.Touch(220, kArchiveA);
  EXPECT_EQ(cache.TakeSlot(), s1);  // free comes first, however old the others
}

// A slot stays pinned while any reader still copies from it: the first
// reader's release must not let the expander reuse it under the second.
TEST(BlockCache, PinnedSlotIsNotReusedUntilTheLastReaderLetsGo) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(1, 1));
  BlockCacheSlot* slot = Fill(cache, kArchiveA, Block(64, 32), big::kSlotDemandReady);
  EXPECT_EQ(cache.TakeSlot(), nullptr);  // awaiting its reader
  BlockCacheSlot* first = cache.FindReady(70, kArchiveA);
  BlockCacheSlot* second = cache.FindReady(90, kArchiveA);
  ASSERT_EQ(first, slot);
  ASSERT_EQ(second, slot);
  EXPECT_EQ(slot->mu32_Pins, 2u);
  cache.Release(first, 64, 96);  // read out completely, but still pinned
  EXPECT_EQ(slot->mu32_State, big::kSlotPinned);
  EXPECT_EQ(cache.TakeSlot(), nullptr);
  cache.Release(second, 80, 96);
  EXPECT_EQ(slot->mu32_State, big::kSlotReady);
  EXPECT_EQ(cache.TakeSlot(), slot);
}

// A block read at random first and then read again past its expanded
// prefix is filled whole into a second slot; while that fill runs, readers
// of the prefix's bytes take the prefix, whichever slot comes first.
TEST(BlockCache, AFillInProgressDoesNotHideAReadyPrefixOfItsBlock) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(2, 1));
  BlockCacheSlot* older = Fill(cache, kArchiveA, Block(300, 50), big::kSlotReady);
  BlockCacheSlot* prefix = Fill(cache, kArchiveA, Block(100, 20), big::kSlotReady);
  // No slot free: the whole fill reuses the older slot, which comes first.
  BlockCacheSlot* whole = cache.ClaimSlot(kArchiveA, Block(100, 50));
  ASSERT_EQ(whole, older);
  ASSERT_EQ(whole->mu32_State, big::kSlotFilling);
  EXPECT_EQ(cache.FindReady(110, kArchiveA), prefix);
  EXPECT_EQ(prefix->mu32_Pins, 1u);
  EXPECT_EQ(cache.FindReady(130, kArchiveA), nullptr);  // past the prefix: wait for the whole block
  cache.Release(prefix, 110, 115);
  EXPECT_TRUE(cache.Reserve(whole, 50));
  cache.FinishFill(whole, kArchiveA, Block(100, 50), big::kSlotReady);
  EXPECT_EQ(cache.FindReady(130, kArchiveA), whole);
}

TEST(BlockCache, LookupsAnswerOnlyTheOwnersSlotsAndForgetOwnerFreesThem) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(3, 1));
  Fill(cache, kArchiveA, Block(100, 50), big::kSlotReady);
  Fill(cache, kArchiveB, Block(100, 50), big::kSlotReady);
  BlockCacheSlot* filling = cache.TakeSlot();
  ASSERT_NE(filling, nullptr);
  EXPECT_EQ(cache.StateOf(Block(100, 50), kArchiveA), big::kSlotReady);
  EXPECT_EQ(cache.StateOf(Block(100, 49), kArchiveA), big::kSlotAbsent);  // another end: another block
  EXPECT_EQ(cache.StateOf(Block(150, 50), kArchiveA), big::kSlotAbsent);
  EXPECT_EQ(cache.FindReady(99, kArchiveA), nullptr);
  EXPECT_EQ(cache.FindReady(150, kArchiveA), nullptr);
  cache.ForgetOwner(kArchiveA);
  EXPECT_EQ(cache.StateOf(Block(100, 50), kArchiveA), big::kSlotAbsent);
  EXPECT_EQ(cache.StateOf(Block(100, 50), kArchiveB), big::kSlotReady);
  EXPECT_EQ(cache.GetSlot(0)->mu32_State, big::kSlotFree);
  EXPECT_EQ(filling->mu32_State, big::kSlotFilling);
}

// Slots lent beyond the budget serve only fills for a streaming reader,
// get their room when first taken, and are seen by every lookup and by
// ForgetOwner like the budget's own.
TEST(BlockCache, LentSlotsServeOnlyStreamingFillsAndAreSeenByEveryLookup) {
  BlockCache cache;
  ASSERT_TRUE(cache.Fill(2, 5, 64, 2));
  EXPECT_EQ(cache.GetSlotCount(), 2u);
  EXPECT_EQ(cache.GetLentSlotCount(), 2u);
  EXPECT_EQ(cache.GetStreamingSlotCount(), 4u);
  EXPECT_EQ(cache.GetSlot(0)->mu32_Capacity, 64u);
  EXPECT_EQ(cache.GetSlot(2)->mu32_Capacity, 0u);  // no room until a streaming reader needs it
  BlockCacheSlot* a = cache.TakeSlot();
  BlockCacheSlot* b = cache.ClaimSlot(kArchiveA, Block(150, 50));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The budget is filling: a reader that does not stream gets nothing.
  EXPECT_EQ(cache.TakeSlot(), nullptr);
  EXPECT_EQ(cache.ClaimSlot(kArchiveA, Block(200, 50)), nullptr);
  BlockCacheSlot* lent = cache.TakeSlot(true);
  ASSERT_EQ(lent, cache.GetSlot(2));
  ASSERT_TRUE(cache.Reserve(lent, 50));
  cache.FinishFill(lent, kArchiveA, Block(200, 50), big::kSlotReady);
  BlockCacheSlot* claimed = cache.ClaimSlot(kArchiveB, Block(300, 50), true);
  ASSERT_EQ(claimed, cache.GetSlot(3));
  EXPECT_EQ(cache.StateOf(Block(300, 50), kArchiveB), big::kSlotFilling);
  EXPECT_EQ(cache.StateOf(Block(200, 50), kArchiveA), big::kSlotReady);
  EXPECT_TRUE(cache.HoldsPosition(249, kArchiveA));
  BlockCacheSlot* hit = cache.FindReady(220, kArchiveA);
  ASSERT_EQ(hit, lent);
  EXPECT_EQ(cache.TakeSlot(true), nullptr);  // every slot, lent ones too, filling or pinned
  cache.Release(hit, 220, 230);
  EXPECT_EQ(lent->mu32_State, big::kSlotReady);
  // A ready lent slot is reused only by a streaming fill.
  cache.FinishFill(a, kArchiveA, Block(100, 50), big::kSlotReady);
  cache.FinishFill(b, kArchiveA, Block(150, 50), big::kSlotPinned);
  cache.Touch(120, kArchiveA);  // the lent slot is now the oldest ready one
  EXPECT_EQ(cache.TakeSlot(), a);
  cache.FinishFill(a, kArchiveA, Block(100, 50), big::kSlotReady);
  EXPECT_EQ(cache.TakeSlot(true), lent);
  cache.FinishFill(lent, kArchiveA, Block(200, 50), big::kSlotReady);
  cache.ForgetOwner(kArchiveA);
  EXPECT_EQ(lent->mu32_State, big::kSlotFree);
  EXPECT_EQ(claimed->mu32_State, big::kSlotFilling);
}

// Threads poll a signal count before blocking on the event beside it: a
// poll ends as soon as the count moves past what was seen (another
// thread's signal included) and spends nothing then, or gives up when its
// budget is spent.
TEST(SignalCount, PollEndsAtTheNextSignalOrWhenTheBudgetIsSpent) {
  big::SignalCount count;
  const uint32_t seen = count.Get();
  uint32_t budget = 300;
  EXPECT_FALSE(count.PollPast(seen, budget));
  EXPECT_EQ(budget, 0u);
  count.Bump();
  budget = 300;
  EXPECT_TRUE(count.PollPast(seen, budget));
  EXPECT_EQ(budget, 300u);
  const uint32_t before = count.Get();
  std::thread other([&] { count.Bump(); });
  budget = 1u << 31;  // never spent: the other thread's signal ends it
  EXPECT_TRUE(count.PollPast(before, budget));
  EXPECT_GT(budget, 0u);
  other.join();
  EXPECT_EQ(count.Get(), before + 1);
}

// A signal sets the event only for a thread that sleeps on it: signals to
// nobody leave the event unset, and a thread going to sleep just as the
// signal comes is never left asleep (rounds with a bounded sleep: a lost
// signal shows as a time-out).
TEST(SignalCount, SetsTheEventOnlyForASleeperAndNeverMissesOne) {
  big::SignalCount count;
  win32::HANDLE event = win32::CreateEventA(nullptr, 0, 0, nullptr);
  ASSERT_NE(event, nullptr);
  count.Signal(event);
  count.Signal(event);
  EXPECT_EQ(count.GetEventsSet(), 0u);
  EXPECT_EQ(win32::WaitForSingleObject(event, 0), win32::WAIT_TIMEOUT) << "set with nobody asleep";
  EXPECT_EQ(count.SleepPast(event, count.Get() - 1, win32::INFINITE), big::SignalCount::kMovedBeforeSleeping);
  EXPECT_EQ(count.SleepPast(event, count.Get(), 0), win32::WAIT_TIMEOUT);

  constexpr uint32_t kRounds = 2000;
  std::atomic<uint32_t> ready{0};
  std::atomic<uint32_t> timeouts{0};
  std::thread sleeper([&] {
    for (uint32_t round = 1; round <= kRounds && timeouts.load() == 0; ++round) {
      const uint32_t seen = count.Get();
      ready.store(round);
      while (count.Get() == seen)
        if (count.SleepPast(event, seen, 2000) == win32::WAIT_TIMEOUT && count.Get() == seen) ++timeouts;
    }
  });
  for (uint32_t round = 1; round <= kRounds && timeouts.load() == 0; ++round) {
    while (ready.load() != round && timeouts.load() == 0) std::this_thread::yield();
    if (round % 2) std::this_thread::yield();  // land on both sides of the sleeper's look
    count.Signal(event);
  }
  sleeper.join();
  EXPECT_EQ(timeouts.load(), 0u);
  EXPECT_EQ(count.Get(), kRounds + 2);
  win32::CloseHandle(event);
}

std::vector<uint8_t> Expand(uint32_t method, const std::vector<uint8_t>& stored, size_t size, bool* ok,
                            big::LzmaScratch* scratch = nullptr) {
  big::LzmaScratch local;
  std::vector<uint8_t> out(size + 8, 0xEE);
  *ok = big::ExpandBlock(method, stored.data(), stored.size(), out.data(), size, scratch ? scratch : &local);
  for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the block";
  out.resize(size);
  return out;
}

TEST(BlockMethod, EveryMethodGivesTheBlockBack) {
  const std::vector<uint8_t> data = vazizirtest::SampleData(20000, 4);
  for (uint32_t method : {1u, 2u, 4u, 5u, 6u, 7u, 8u}) {
    bool ok = false;
    const std::vector<uint8_t> out = Expand(method, vazizirtest::EncodeBlock(method, data.data(), data.size()),
                                            data.size(), &ok);
    EXPECT_TRUE(ok) << method;
    EXPECT_EQ(out, data) << method;
  }
  bool ok = false;
  EXPECT_EQ(Expand(2, {0x00, 0xFF, 0x0F}, 3, &ok), (std::vector<uint8_t>{0xFF, 0x00, 0xF0}));
  EXPECT_TRUE(ok);
}

// The decoder's status and output length decide; a block that does not
// give exactly its size is a failure, not stale bytes handed to readers.
TEST(BlockMethod, ShortOrDamagedOutputFails) {
  const std::vector<uint8_t> data = vazizirtest::SampleData(5000, 8);
  struct Case {
    const char* what;
    uint32_t method;
    std::vector<uint8_t> stored;
    size_t size;
  };
  std::vector<uint8_t> lzo = vazizirtest::EncodeBlock(5, data.data(), data.size());
  std::vector<uint8_t> lzma = vazizirtest::EncodeBlock(8, data.data(), data.size());
  const std::vector<Case> cases = {
      {"stored shorter than the block", 1, std::vector<uint8_t>(data.begin(), data.begin() + 100), 200},
      {"stored longer than the block", 1, data, 100},
      {"inverted shorter than the block", 2, std::vector<uint8_t>(50, 1), 51},
      {"lzo cut short", 5, std::vector<uint8_t>(lzo.begin(), lzo.begin() + lzo.size() / 2), data.size()},
      {"lzo bigger than said", 5, lzo, data.size() - 10},
      {"lzo smaller than said", 5, lzo, data.size() + 10},
      {"lzma properties only", 8, std::vector<uint8_t>(lzma.begin(), lzma.begin() + 5), data.size()},
      {"lzma less than the properties", 8, std::vector<uint8_t>(lzma.begin(), lzma.begin() + 3), data.size()},
      {"lzma cut short", 8, std::vector<uint8_t>(lzma.begin(), lzma.begin() + lzma.size() / 2), data.size()},
      {"unknown method 3", 3, data, data.size()},
      {"unknown method 9", 9, data, data.size()},
  };
  for (const Case& c : cases) {
    bool ok = true;
    Expand(c.method, c.stored, c.size, &ok);
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(BlockMethod, LzmaDecodingReusesItsScratchBlock) {
  const std::vector<uint8_t> data = vazizirtest::SampleData(30000, 2);
  const std::vector<uint8_t> stored = vazizirtest::EncodeBlock(8, data.data(), data.size());
  big::LzmaScratch scratch;
  bool ok = false;
  Expand(8, stored, data.size(), &ok, &scratch);
  ASSERT_TRUE(ok);
  const uint32_t warm = scratch.mu32_HeapAllocations;
  EXPECT_GE(warm, 1u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Expand(8, stored, data.size(), &ok, &scratch), data);
    ASSERT_TRUE(ok);
  }
  EXPECT_EQ(scratch.mu32_HeapAllocations, warm);
  EXPECT_FALSE(scratch.mb_ReserveInUse);
}

TEST(RawBlockPool, ReusesBuffersAndGrowsThemToTheLargestSize) {
  big::RawBlockPool pool(1000);
  uint8_t* a = pool.Acquire();
  uint8_t* b = pool.Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  std::memset(a, 1, 1000);
  pool.Release(a);
  pool.Release(b);
  EXPECT_EQ(pool.GetBufferCount(), 2u);
  pool.SetBufferSize(500);  // never shrinks
  EXPECT_EQ(pool.GetBufferSize(), 1000u);
  pool.SetBufferSize(3000);
  uint8_t* c = pool.Acquire();
  ASSERT_NE(c, nullptr);
  std::memset(c, 2, 3000);  // the sanitizer checks the grown size
  EXPECT_EQ(pool.GetBufferCount(), 2u);
  pool.Release(c);
}

}  // namespace
