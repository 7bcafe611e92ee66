// The scratch arena, the player's named pools and the native-group table.
#include <gtest/gtest.h>

#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/memory/globalcontext.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;
using testsupport::ScopedPlyxMemHost;

// Members are built in the order written and destroyed in reverse, so the memory host outlives the
// context and the arena. The destructor body runs before any member goes, which lets Destroy
// return pages while both still exist.
struct ArenaHost {
  ScopedPlyxMemHost mem{0};
  MemContext memory;
  ScratchArena arena;
  ArenaHost() { arena.Init(&memory); }
  ~ArenaHost() { arena.Destroy(); }
};

TEST(ScratchArenaTest, SmallBlocksAreAlignedInTheFirstPage) {
  ArenaHost h;
  // No page exists before the first allocation, so there is no position to mark yet.
  EXPECT_EQ(h.arena.Mark(), ScratchArena::kNoMark);
  auto* a = static_cast<uint8_t*>(h.arena.Alloc(5));
  auto* b = static_cast<uint8_t*>(h.arena.Alloc(3));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(h.arena.PageCount(), 1u);
  const ScratchArena::Page* page = h.arena.PageAt(0);
  EXPECT_EQ(page->size, 4096u);
  EXPECT_EQ(a - page->base, 0);
  // Five bytes end at offset 5, and the next block starts at 8. The top is then 11, not 16:
  // rounding happens when a block is placed, not after it.
  EXPECT_EQ(b - page->base, 8);
  EXPECT_EQ(page->top - page->base, 11);
}

TEST(ScratchArenaTest, PageSizesFollowTheRequest) {
  {
    ArenaHost h;
    ASSERT_NE(h.arena.Alloc(4096), nullptr);
    // By the rule of n + 4096 rounded down to whole pages, 4096 gives 8192.
    EXPECT_EQ(h.arena.PageAt(0)->size, 8192u) << "a first request of a whole page takes two";
  }
  {
    ArenaHost h;
    ASSERT_NE(h.arena.Alloc(4000), nullptr);
    // The next block does not fit: a new page of (n + 4096) rounded down.
    ASSERT_NE(h.arena.Alloc(5000), nullptr);
    // After 4000 bytes the first page cannot take 5000 more. 5000 + 4096 = 9096, which rounds down
    // to 8192.
    ASSERT_EQ(h.arena.PageCount(), 2u);
    EXPECT_EQ(h.arena.PageAt(1)->size, 8192u);
    EXPECT_EQ(h.arena.Alloc(size_t{1} << 50), nullptr) << "an impossible size is refused";
  }
}

TEST(ScratchArenaTest, ReleaseToAMarkFreesNewerPagesAndKeepsTheFirst) {
  ArenaHost h;
  ASSERT_NE(h.arena.Alloc(100), nullptr);
  const uintptr_t mark = h.arena.Mark();
  // The count is taken once the first page exists, so it can match again after the two newer pages
  // are freed.
  const int64_t liveBefore = Counts().LiveHeapBlocks();
  ASSERT_NE(h.arena.Alloc(4000), nullptr);  // a second page
  ASSERT_NE(h.arena.Alloc(9000), nullptr);  // a third
  ASSERT_EQ(h.arena.PageCount(), 3u);
  // The mark lies in the first page, just after the 100 bytes. Going back to it drops the pages
  // added since and makes later blocks start from that point again.
  h.arena.Release(mark);
  EXPECT_EQ(h.arena.PageCount(), 1u);
  EXPECT_EQ(h.arena.Mark(), mark);
  EXPECT_EQ(Counts().LiveHeapBlocks(), liveBefore) << "the newer pages went back to the heap";
  // Everything: the first page stays, empty.
  h.arena.Release(ScratchArena::kNoMark);
  ASSERT_EQ(h.arena.PageCount(), 1u);
  EXPECT_EQ(h.arena.PageAt(0)->top, h.arena.PageAt(0)->base);
  auto* again = static_cast<uint8_t*>(h.arena.Alloc(5));
  EXPECT_EQ(again, h.arena.PageAt(0)->base);
}

TEST(GlobalContextTest, GroupTableListsTheBuiltGroupsInOrder) {
  GlobalContext g;
  g.Init(nullptr, nullptr, true);
  g.SetupTables();
  std::vector<uint32_t> ids;
  for (uint16_t i = 0; i < g.GroupCount(); ++i) ids.push_back(g.Groups()[i].id);
  // The comparison covers order as well as content, so adding, removing or moving a group in the
  // table means changing this list too. The ids are not sorted, so a lookup must not assume that
  // they are.
  EXPECT_EQ(ids, (std::vector<uint32_t>{101, 106, 107, 251, 252, 105, 1, 900, 102, 104, 800, 103, 200, 110, 253, 300, 301, 3, 2, 700, 11, 500, 113, 250, 12, 666, 901, 100, 4, 5, 600, 112, 2400, 1100, 1105, 1106, 4002, 4003, 4004, 4005}));
  for (uint16_t i = 0; i < g.GroupCount(); ++i) EXPECT_NE(g.Groups()[i].handler, nullptr);
  EXPECT_EQ(g.FindGroup(2106), nullptr) << "a group not built yet is absent";
  EXPECT_NE(g.FindGroup(100), nullptr);
  // The mask keeps the low five bits: 0x19 is 1 + 8 + 16, so bits 1 and 2 must be clear, and
  // higher bits are not checked.
  EXPECT_EQ(g.Flags() & 0x1F, 0x19) << "bits 0 and 3, and bit 4 from the creation flag";
  g.Destroy();
}

// A player whose memory context has a pool set: the named pools serve
// display nodes and light sprites.
TEST(GlobalContextTest, NamedPoolsServeNodesAndSprites) {
  ScopedPlyxMemHost mem{4096};
  testsupport::TestHost host;
  // The pool set has to exist before the player is created, since the player's records are
  // expected to hold its named pools right after Create.
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&host.memory));
  {
    HostPlayer* player = HostPlayer::Create(&host.context);
    ASSERT_NE(player, nullptr);
    PlayerMemory& records = player->Global().PlayerRecords();
    ASSERT_NE(records.scriptThreads, nullptr);
    ASSERT_NE(records.displayObjects, nullptr);
    EXPECT_STREQ(records.scriptThreads->name, "ScriptThread");
    EXPECT_STREQ(records.displayObjects->name, "SObject");
    EXPECT_GE(records.scriptThreads->nominalSize, sizeof(SpriteInstance));
    EXPECT_GE(records.displayObjects->nominalSize, sizeof(DisplayNode));
    EXPECT_EQ(PlyxMem::GetNamedPool(&host.memory, kDisplayObjectPool, sizeof(DisplayNode), 8),
              records.displayObjects)
        << "the port answered over the allocator's own lookup";
    EXPECT_FALSE(host.port.CallsNamed("GetNamedPool").empty());
    // The pool is chosen by element size: a size that belongs to the other pool, or to neither,
    // gives null, and the caller must be ready for that.
    EXPECT_EQ(ScriptThreadPoolFor(&records, sizeof(SpriteInstance)), records.scriptThreads);
    EXPECT_EQ(DisplayObjectPoolFor(&records, sizeof(DisplayNode)), records.displayObjects);
    EXPECT_EQ(ScriptThreadPoolFor(&records, sizeof(DisplayNode)), nullptr) << "another size selects no pool";
    EXPECT_EQ(DisplayObjectPoolFor(&records, 8), nullptr);
    void* node = records.AllocNode();
    ASSERT_NE(node, nullptr);
    EXPECT_NE(PlyxMem::FitsInPlace(node, sizeof(DisplayNode)), nullptr) << "a pool element";
    // The node goes back to its pool while the player and the pool set still exist; the player is
    // destroyed next and the pool set last.
    PlyxMem::FreeEntry(node);
    HostPlayer::Destroy(player);
  }
  PlyxMem::DestroyPoolSet(&host.memory);
}

}  // namespace
}  // namespace plyx
