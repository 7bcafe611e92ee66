// The ordered list, string comparison, CRC-32, the string array and the
// stream reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "plyx/host/runtime/plyxlist.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstream.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

struct Keyed {
  // The node has to stay the first member, because KeyOf casts a node pointer straight to Keyed.
  PlyxListNode node;
  int key = 0;
};

int KeyOf(const PlyxListNode* n) { return reinterpret_cast<const Keyed*>(n)->key; }

// Finds the leaf position and leaves linking and rebalancing to InsertAt. In an empty list the
// loop does not run, so the item goes to the left of the header. Equal keys go right, which keeps
// duplicates in insertion order.
void InsertKeyed(PlyxList& list, Keyed* item) {
  PlyxListNode* parent = &list.header;
  PlyxListNode* cur = list.Root();
  bool left = true;
  while (cur) {
    parent = cur;
    left = item->key < KeyOf(cur);
    cur = left ? cur->left : cur->right;
  }
  list.InsertAt(&item->node, parent, left);
}

// Black height of the subtree, or -1 when a rule is broken.
int CheckSubtree(const PlyxListNode* n, const PlyxListNode* parent) {
  // An empty subtree has height 1, so a valid tree gives a positive result and -1 stays free for
  // errors.
  if (!n) return 1;
  if (n->parent != parent) return -1;
  if (n->colour == PlyxList::kRed && ((n->left && n->left->colour == PlyxList::kRed) ||
                                      (n->right && n->right->colour == PlyxList::kRed)))
    return -1;
  // Equal keys are allowed on either side, since rotations can move a duplicate to the left of its
  // twin.
  if (n->left && KeyOf(n->left) > KeyOf(n)) return -1;
  if (n->right && KeyOf(n->right) < KeyOf(n)) return -1;
  const int l = CheckSubtree(n->left, n);
  const int r = CheckSubtree(n->right, n);
  // Both sides must have the same black height; an error from below is passed up as -1.
  if (l < 0 || r < 0 || l != r) return -1;
  return l + (n->colour == PlyxList::kBlack ? 1 : 0);
}

// Needs at least one key, because it reads the root and the front and back of the list. The keys
// come by value so that sorting leaves the caller's order alone.
void ExpectValidTree(const PlyxList& list, std::vector<int> keys) {
  std::sort(keys.begin(), keys.end());
  ASSERT_GT(CheckSubtree(list.Root(), &list.header), 0);
  ASSERT_EQ(list.Root()->colour, PlyxList::kBlack);
  EXPECT_EQ(KeyOf(list.First()), keys.front());
  EXPECT_EQ(KeyOf(list.Last()), keys.back());
  // In-order walks both ways visit every key.
  std::vector<int> forward, backward;
  for (PlyxListNode* n = list.First(); n != list.End(); n = PlyxList::Next(n)) forward.push_back(KeyOf(n));
  // The header doubles as the end position, and stepping back from it gives the last node. Prev
  // takes a non-const pointer, hence the cast.
  PlyxListNode* header = const_cast<PlyxListNode*>(list.End());
  for (PlyxListNode* n = PlyxList::Prev(header); n != list.End(); n = PlyxList::Prev(n)) backward.push_back(KeyOf(n));
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, keys);
  EXPECT_EQ(backward, keys);
}

TEST(PlyxListTest, AscendingInsertsStayBalancedAndUnlinkEmptiesTheHeader) {
  PlyxList list;
  // Sized once up front: the tree links nodes by address, so the vector must not reallocate while
  // items are linked.
  std::vector<Keyed> items(1000);
  std::vector<int> keys;
  for (int i = 0; i < 1000; ++i) {
    // Ascending keys are the worst case for a tree without rebalancing, which would become a chain
    // of 1000 nodes.
    items[i].key = i;
    keys.push_back(i);
    InsertKeyed(list, &items[i]);
  }
  EXPECT_EQ(list.count, 1000u);
  ExpectValidTree(list, keys);
  // Unlink in a scrambled order, checking the tree as it shrinks.
  std::vector<int> order(keys);
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < order.size(); ++i) {
    // Key and index are equal in this test, so a key from order finds its item directly.
    list.Unlink(&items[order[i]].node);
    // The count is lowered by hand here, whereas the inserts had it raised for them.
    --list.count;
    keys.erase(std::find(keys.begin(), keys.end(), order[i]));
    // A full check walks the whole tree, so it runs on every 97th step and for the last three
    // sizes, where the root and header links change most. An empty list is left out because the
    // check needs a key.
    if (!keys.empty() && (i % 97 == 0 || keys.size() < 4)) ExpectValidTree(list, keys);
  }
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.First(), list.End());
  EXPECT_EQ(list.Last(), list.End());
}

TEST(PlyxListTest, RandomInsertsAndUnlinksKeepTheRules) {
  PlyxList list;
  std::vector<Keyed> items(400);
  std::mt19937 rng(11);
  std::vector<int> keys;
  for (size_t i = 0; i < items.size(); ++i) {
    // 400 draws from 1000 values are bound to repeat some keys in practice, which tests
    // duplicates.
    items[i].key = static_cast<int>(rng() % 1000);
    keys.push_back(items[i].key);
    InsertKeyed(list, &items[i]);
  }
  ExpectValidTree(list, keys);
  for (size_t i = 0; i < items.size(); i += 2) {
    list.Unlink(&items[i].node);
    // Removing one copy of the key is enough, as the check compares values and not which twin was
    // unlinked.
    keys.erase(std::find(keys.begin(), keys.end(), items[i].key));
  }
  ExpectValidTree(list, keys);
}

TEST(PlyxCompareTest, CountedStringsAndCrc) {
  struct Case {
    const char* a;
    uint32_t la;
    const char* b;
    uint32_t lb;
    int sign;
  };
  // The 0xE9 row shows the signed comparison: as a signed byte it is -23 and sorts before "A",
  // which is 65.
  const Case cases[] = {{"ab", 2, "abc", 3, -1}, {"abc", 3, "ab", 2, 1},  {"", 0, "", 0, 0},
                        {"", 0, "a", 1, -1},     {"\xE9", 1, "A", 1, -1}, {"abd", 3, "abc", 3, 1},
                        {"abc", 3, "abc", 3, 0}};
  for (const Case& c : cases) {
    const int32_t r = CompareCountedStrings(c.a, c.la, c.b, c.lb);
    // Reduced to its sign, because for differing bytes only the sign is expected; the prefix cases
    // below are held to exactly -1 and 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
  EXPECT_EQ(CompareCountedStrings("ab", 2, "abc", 3), -1);
  EXPECT_EQ(CompareCountedStrings("abc", 3, "ab", 2), 1);
  // The well-known check value of this CRC for the nine digits.
  EXPECT_EQ(PlyxCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(PlyxCrc32("", 0), 0u);
}

TEST(PlyxStringArrayTest, PushGrowsAndKeepsASelfElement) {
  testsupport::ScopedPlyxMemHost host;
  MemContext context;
  ASSERT_TRUE(PlyxMem::CreatePoolSet(&context));
  {
    // The arrays live in an inner scope so that their buffers are released before the pages are
    // counted and the pool set is destroyed.
    PlyxStringArray array(&context);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 8; ++i) {
      PlyxByteString s(&context);
      s.Format("s%d", i);
      ASSERT_TRUE(array.Push(s));
      capacities.push_back(array.Capacity());
    }
    // Growth is by half, at least one: 1, 2, 3, 4, then 4 + 2 = 6 and 6 + 3 = 9.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 3, 4, 6, 6, 9, 9}));
    while (array.Count() < array.Capacity()) ASSERT_TRUE(array.Push(array[0]));
    ASSERT_TRUE(array.Push(array[3]));  // full: the source lives in the old block
    EXPECT_STREQ(array[array.Count() - 1].CStr(), "s3");
    // The pushed element is a counted copy: it shares the source's buffer instead of duplicating
    // the characters.
    EXPECT_TRUE(array[array.Count() - 1].SharesBufferWith(array[3]));
    PlyxStringArray other(&context);
    ASSERT_TRUE(other.Assign(array));
    EXPECT_EQ(other.Count(), array.Count());
    EXPECT_STREQ(other[5].CStr(), "s5");
    const uint32_t before = other.Count();
    ASSERT_TRUE(other.Insert(1, other[4]));  // grows: the source lives in the old block
    ASSERT_TRUE(other.Insert(0, PlyxByteString(&context, "first")));
    // Inserting at Count() is allowed and appends; the order is now first, s0, s4, s1 and so on,
    // with first again at the end.
    ASSERT_TRUE(other.Insert(other.Count(), other[0]));
    EXPECT_EQ(other.Count(), before + 3);
    EXPECT_STREQ(other[0].CStr(), "first");
    EXPECT_STREQ(other[1].CStr(), "s0");
    EXPECT_STREQ(other[2].CStr(), "s4");
    EXPECT_STREQ(other[3].CStr(), "s1");
    EXPECT_STREQ(other[other.Count() - 1].CStr(), "first");
    // One past the append position is refused.
    EXPECT_FALSE(other.Insert(other.Count() + 1, other[0]));
    other.Clear();
    EXPECT_EQ(other.Count(), 0u);
    // The first string has no buffer and the second has one of length 0; as keys they are equal.
    EXPECT_TRUE(PlyxLoadKey::Equals(PlyxByteString(&context), PlyxByteString(&context, "")));
    EXPECT_FALSE(PlyxLoadKey::Equals(PlyxByteString(&context), array[0]));
    EXPECT_TRUE(PlyxLoadKey::Equals(array[0], PlyxByteString(&context, "s0")));
  }
  // Every element's buffer went back: its pages with it.
  EXPECT_EQ(testsupport::Counts().LivePages(), 0);
  PlyxMem::DestroyPoolSet(&context);
}

// Hands out fixed chunks, then the end of data.
class ChunkReader : public PlyxStreamReader {
 public:
  // Keeps its own copy of the chunks, because the cursor set by Refill points into them.
  explicit ChunkReader(std::vector<std::vector<uint8_t>> chunks) : chunks_(std::move(chunks)) {}
  void Idle() override {}
  void Refill() override {
    ++refills;
    if (next_ < chunks_.size()) {
      const std::vector<uint8_t>& c = chunks_[next_++];
      SetChunk(c.data(), c.size());
    } else {
      // Further refills keep reporting the end, so reading on after it is harmless.
      SetChunk(nullptr, 0);
    }
  }
  int refills = 0;

 private:
  std::vector<std::vector<uint8_t>> chunks_;
  size_t next_ = 0;
};

TEST(PlyxStreamReaderTest, ReadsStraddleChunksAndStopAtTheEnd) {
  ChunkReader reader({{1, 2}, {3, 4, 5, 6, 7}, {8}});
  uint8_t b = 0;
  EXPECT_EQ(reader.Read1(&b), 1u);  // first refill
  EXPECT_EQ(b, 1);
  EXPECT_EQ(reader.refills, 1);
  uint8_t four[4] = {};
  EXPECT_EQ(reader.Read1(&b), 1u);  // uses up the chunk: refill
  EXPECT_EQ(reader.refills, 2);
  // Drops 3 and 4, so the next two bytes are 5 and 6.
  EXPECT_EQ(reader.Skip(2), 2u);
  EXPECT_EQ(reader.Read2(four), 2u);
  EXPECT_EQ(four[0], 5);
  EXPECT_EQ(four[1], 6);
  const int before = reader.refills;
  EXPECT_EQ(reader.Read4(four), 2u);  // 7 and 8, then the end
  EXPECT_EQ(four[0], 7);
  EXPECT_EQ(four[1], 8);
  EXPECT_GE(reader.refills, before + 1);
  EXPECT_EQ(reader.ReadN(four, 4), 0u);

  ChunkReader straddle({{1, 2}, {3, 4, 5, 6}});
  uint8_t dummy[2];
  // Refilling by hand puts the first chunk in place, so the read below starts with two bytes and
  // must fetch the rest.
  straddle.Refill();
  ASSERT_EQ(straddle.Available(), 2u);
  const int refillsBefore = straddle.refills;
  uint32_t word = 0;
  EXPECT_EQ(straddle.Read4(&word), 4u);
  // Four bytes come from 1, 2 and then 3, 4, at the cost of one refill; 5 and 6 remain for the
  // last read.
  EXPECT_EQ(straddle.refills, refillsBefore + 1);
  const uint8_t expected[4] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(&word, expected, 4), 0);
  EXPECT_EQ(straddle.ReadN(dummy, 2), 2u);
}

// Readers cut at every length never deliver bytes past their data.
TEST(PlyxStreamReaderTest, DamagedStreamsEndEarlyWithinTheirData) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::vector<uint8_t>> chunks;
    size_t total = 0;
    const int n = static_cast<int>(rng() % 4);
    for (int c = 0; c < n; ++c) {
      // Chunks have 1 to 5 bytes and are never empty, since a count of 0 would mean the end of
      // data.
      std::vector<uint8_t> chunk(1 + rng() % 5);
      for (uint8_t& x : chunk) x = static_cast<uint8_t>(rng());
      total += chunk.size();
      chunks.push_back(std::move(chunk));
    }
    ChunkReader reader(chunks);
    size_t delivered = 0;
    // At most three chunks of 5 bytes make 15, and each step asks for at least one, so 20 steps
    // reach the end of every stream.
    for (int step = 0; step < 20; ++step) {
      uint8_t out[16];
      const size_t want = 1 + rng() % 16;
      delivered += (step % 3 == 0) ? reader.Skip(want) : reader.ReadN(out, want);
    }
    // Equality checks both directions: no byte is lost at a chunk border and none is delivered
    // beyond the data, whether skipped or read.
    EXPECT_EQ(delivered, total);
  }
}

}  // namespace
}  // namespace plyx
