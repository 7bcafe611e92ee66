// The online-service placeholders: handed-over blocks are freed, requests
// come back not completed, and nothing else is left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/mem/new.h"
#include "reflectiontestsupport.h"
#include "storage/online/trystelplaceholders.h"

namespace storagetest {
namespace {

// Calls the placeholder components as their users would and checks by counting memory blocks that
// they take ownership correctly. The components are made through their descriptors' factories.
// Block supplies the memory a caller hands over, and the callee has to free it, so the live count
// must return to its level from before the calls. Requests and records travel the other way: the
// caller receives them and must free them.
void* Block() { return mem::GetAllocator()->Alloc(24); }

// The factory result is cast with a runtime check, so a descriptor that builds another type gives
// null and the test's ASSERT_TRUE stops before using it.
template <class I>
I* Make(com::ClassDescriptor& descriptor) {
  return dynamic_cast<I*>(descriptor.m_Factory(nullptr));
}

TEST(OnlinePlaceholders, HandedOverBlocksAreFreedAndRequestsStayPending) {
  // The counter must exist before the first component is made, or the final count of zero would
  // not cover the components.
  CountingAllocator blocks;
  auto* users = Make<trystel::UserStorageInterface>(trystel::g_UserStorageDescriptor);
  auto* titles = Make<trystel::TitleStorageInterface>(trystel::g_TitleStorageDescriptor);
  auto* boards = Make<trystel::LeaderboardInterface>(trystel::g_LeaderboardDescriptor);
  auto* corvix = Make<trystel::CorVixInterface>(trystel::g_CorVixDescriptor);
  auto* profile = Make<trystel::ProfileInterface>(trystel::g_ProfileDescriptor);
  ASSERT_TRUE(users && titles && boards && corvix && profile);
  // Taken after the components are made, this baseline makes the later comparison show just the
  // handed-over blocks.
  const int64_t components = blocks.GetLiveBlocks();

  EXPECT_EQ(users->Write(3, Block()), 0);
  EXPECT_EQ(users->Discard(Block()), 0);
  EXPECT_EQ(titles->Read(1, 2, Block()), 0);
  EXPECT_EQ(boards->GetBoardCount(), 0);
  EXPECT_EQ(boards->Submit(Block()), 0);
  EXPECT_EQ(boards->Cancel(Block()), 0);
  // Upload receives two blocks and has to free both.
  EXPECT_EQ(boards->Upload(Block(), Block()), 0);
  EXPECT_EQ(corvix->Send(Block()), 0);
  EXPECT_EQ(profile->Store(9, Block()), 0);
  EXPECT_EQ(blocks.GetLiveBlocks(), components);

  // Requests carry the call's values, in the order the callers read them.
  struct Case {
    // The expected values show the reordering: QueryRange(1, 2, block, 3) stores 2, 1, 3, and
    // QueryTop(4, 5, block) stores 5, 4 and a fixed 100.
    trystel::Request* request;
    uint32_t count;
    uint32_t values[3];
  } const cases[] = {
      {boards->QueryFriends(Block()), 0, {0, 0, 0}},
      {boards->QueryRange(1, 2, Block(), 3), 3, {2, 1, 3}},
      {boards->QueryTop(4, 5, Block()), 3, {5, 4, 100}},
      {boards->QueryAround(6, 7, Block(), 8), 3, {7, 6, 8}},
      {boards->QueryUser(11), 1, {11, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.request, nullptr);
    EXPECT_EQ(c.request->m_Done, 0);
    EXPECT_EQ(c.request->m_ValueCount, c.count);
    // The comparison covers the whole array, so slots beyond the count must be zero too, as with
    // the single value of QueryUser.
    EXPECT_EQ(std::memcmp(c.request->m_Values, c.values, sizeof c.values), 0);
    c.request->Complete();
    EXPECT_EQ(c.request->m_Done, 1);
    mem::Delete(c.request);
  }

  trystel::ProfileStats stats;
  // Filling the memory with 0xAB first makes sure the zeros found below come from ClearStats.
  std::memset(&stats, 0xAB, sizeof stats);
  EXPECT_EQ(profile->ClearStats(&stats), &stats);
  for (uint32_t w : stats.m_Words) EXPECT_EQ(w, 0u);
  auto* record = static_cast<uint8_t*>(profile->NewRecord());
  ASSERT_NE(record, nullptr);
  for (uint32_t i = 0; i < trystel::kProfileRecordSize; ++i) EXPECT_EQ(record[i], 0) << i;
  mem::GetAllocator()->Free(record);

  com::DeleteComponent(users);
  com::DeleteComponent(titles);
  com::DeleteComponent(boards);
  com::DeleteComponent(corvix);
  com::DeleteComponent(profile);
  // Requests, record and components have been released by now, so a count other than zero means a
  // leak.
  EXPECT_EQ(blocks.GetLiveBlocks(), 0);
}

TEST(OnlinePlaceholders, TrackingNamesAndSharedTextsAreHandledAsTheCallerExpects) {
  auto* tracking = Make<trystel::TrackingInterface>(trystel::g_TrackingDescriptor);
  auto* corvix = Make<trystel::CorVixInterface>(trystel::g_CorVixDescriptor);
  ASSERT_TRUE(tracking && corvix);
  Tollix::String name("player");
  EXPECT_EQ(&tracking->GetName(name), &name);
  EXPECT_STREQ(name.CStr(), "unknown");
  // The placeholder drops the reference it was handed; the caller's copy
  // keeps the text.
  Tollix::WString kept(u"text");
  Tollix::WString handed(kept);
  // Copying a string shares its text, so the count is 2 until ReleaseText drops one reference and
  // leaves the handed string empty.
  EXPECT_EQ(kept.RefCount(), 2);
  EXPECT_EQ(corvix->ReleaseText(&handed), 0);
  EXPECT_EQ(kept.RefCount(), 1);
  EXPECT_EQ(handed.Size(), 0u);
  com::DeleteComponent(tracking);
  com::DeleteComponent(corvix);
}

}  // namespace
}  // namespace storagetest
