// Intrusive binary tree and lists, the growable array and the notifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "assertrecorder.h"
#include "tollix/container/array.h"
#include "tollix/container/binarytree.h"
#include "tollix/container/dlist.h"
#include "tollix/core/basenotifier.h"
#include "tollix/core/initializer.h"
#include "tollix/memory/memhook.h"

namespace {

using tollix_test::AssertRecorder;

// ---------------------------------------------------------------- BinaryTree

struct TreeNode : Tollix::BinaryTreeNode {
  explicit TreeNode(uint32_t key) : BinaryTreeNode(key) {}
};
using Tree = Tollix::BinaryTree<TreeNode>;

// The iterator visits keys in ascending order, so comparing the result with a sorted list checks
// both the content and the links of the tree.
std::vector<uint32_t> InOrder(const Tree& tree) {
  std::vector<uint32_t> keys;
  for (Tree::Iterator it(tree); it.IsValid(); ++it) keys.push_back(it.Get()->GetKey());
  return keys;
}

TEST(BinaryTreeTest, InsertFindRemoveKeepOrder) {
  // The order of insertion fixes the shape: 50 at the root, 30 and 70 below it, 20 and 40 under
  // 30, 35 and 45 under 40, and 33 under 35. The removals below rely on it.
  const uint32_t keys[] = {50, 30, 70, 20, 40, 60, 80, 35, 45, 33};
  std::vector<std::unique_ptr<TreeNode>> nodes;
  Tree tree;
  for (uint32_t k : keys) {
    // The vector owns the nodes and the tree only links them. It is declared before the tree, so
    // the nodes outlive it.
    nodes.push_back(std::make_unique<TreeNode>(k));
    ASSERT_TRUE(tree.Insert(*nodes.back()));
  }
  std::vector<uint32_t> sorted(std::begin(keys), std::end(keys));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(InOrder(tree), sorted);

  const Tree::FindResult f = tree.Find(35);
  ASSERT_FALSE(f.Empty());
  EXPECT_EQ(f.node->GetKey(), 35u);
  EXPECT_EQ(f.parent->GetKey(), 40u);
  EXPECT_TRUE(tree.Find(36).Empty());

  // Two children: the rightmost node of the left subtree (45) takes 50's place.
  TreeNode* root = tree.GetRoot();
  ASSERT_TRUE(tree.Remove(*root));
  EXPECT_EQ(tree.GetRoot()->GetKey(), 45u);
  // A removed node must not keep pointers into the tree it has left.
  EXPECT_EQ(root->GetLeft(), nullptr);
  EXPECT_EQ(root->GetRight(), nullptr);
  // Two children where the left child is itself the rightmost of its subtree.
  ASSERT_TRUE(tree.Remove(*tree.Find(30).node));
  // 20 had no right child, so it moved up into 30's place and took over 40 as its right child.
  EXPECT_EQ(tree.Find(40).parent->GetKey(), 20u);
  ASSERT_TRUE(tree.Remove(*tree.Find(33).node));  // a leaf
  ASSERT_TRUE(tree.Remove(*tree.Find(70).node));  // two children, left child is a leaf
  sorted.erase(std::remove_if(sorted.begin(), sorted.end(),
                              [](uint32_t k) { return k == 50 || k == 30 || k == 33 || k == 70; }),
               sorted.end());
  EXPECT_EQ(InOrder(tree), sorted);
  for (uint32_t k : sorted) EXPECT_FALSE(tree.Find(k).Empty()) << k;

  // Its key is not in the tree, so removal has to fail and leave the tree alone.
  TreeNode stranger(999);
  EXPECT_FALSE(tree.Remove(stranger));
  tree.Clear();
  EXPECT_TRUE(tree.IsEmpty());
}

// The second node with key 5 is refused and reported, and a search still finds the first one.
TEST(BinaryTreeTest, DuplicateKeyIsRefused) {
  Tree tree;
  TreeNode a(5), b(5);
  ASSERT_TRUE(tree.Insert(a));
  AssertRecorder asserts;
  EXPECT_FALSE(tree.Insert(b));
  EXPECT_TRUE(asserts.Saw("(Find(NewNode.GetKey())).Empty()", "Cannot add the same node twice!\n"));
  EXPECT_EQ(tree.Find(5).node, &a);
  tree.Clear();
}

TEST(BinaryTreeTest, WalkDeeperThanTheStackIsReported) {
  // Descending keys make a left chain: the walk needs one stack entry per node.
  std::vector<std::unique_ptr<TreeNode>> nodes;
  Tree tree;
  // The keys run from 33 down to 1, which gives 33 levels, one more than the walk can hold. The
  // loop ends when the unsigned k reaches 0, before it could wrap.
  for (uint32_t k = 33; k >= 1; --k) {
    nodes.push_back(std::make_unique<TreeNode>(k));
    tree.Insert(*nodes.back());
  }
  {
    AssertRecorder asserts;
    // Construction already descends to the smallest key, so the report comes before any step is
    // taken.
    Tree::Iterator it(tree);
    EXPECT_TRUE(asserts.Saw("this->m_CurrentStackLevel < BINARYTREELEVEL",
                            "Too much level in binary tree, the tree must be balance or auto-balanced before calling "
                            "this method, this will reduce greatly the number or level in the binary tree."));
  }
  // 32 levels still walk completely and silently.
  tree.Remove(*tree.Find(1).node);
  AssertRecorder asserts;
  EXPECT_EQ(InOrder(tree).size(), 32u);
  EXPECT_EQ(asserts.Count(), 0u);

  Tree::Iterator it(tree);
  while (it.IsValid()) ++it;
  ++it;  // stepping past the end
  EXPECT_TRUE(asserts.Saw("this->m_pIndex"));
  tree.Clear();
}

// --------------------------------------------------------------------- DList

struct ListNode : Tollix::DListNode<2> {
  // DListNode<2> gives each node two sets of links, so it can be in two lists at once. The number
  // in the list type selects the set.
  explicit ListNode(int v) : value(v) {}
  int value;
};

// Walks with the list's own GetNext, because a node in two lists has a different successor in
// each.
template <uint32_t L>
std::vector<int> Values(const Tollix::DList<ListNode, L>& list) {
  std::vector<int> v;
  for (ListNode* n = list.GetFirst(); n; n = list.GetNext(*n)) v.push_back(n->value);
  return v;
}

TEST(DListTest, NodesBelongToSeveralListsIndependently) {
  ListNode a(1), b(2), c(3);
  Tollix::DList<ListNode, 0> first;
  Tollix::DList<ListNode, 1> second;
  EXPECT_TRUE(first.PushBack(a));
  EXPECT_TRUE(first.PushBack(b));
  EXPECT_TRUE(first.PushFront(c));
  EXPECT_TRUE(second.PushBack(b));
  // 1 and 2 were added at the back and 3 at the front. Adding b to the second list did not disturb
  // its place in the first.
  EXPECT_EQ(Values(first), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(Values(second), (std::vector<int>{2}));
  EXPECT_EQ(first.GetLast(), &b);
  EXPECT_EQ(first.GetPrev(a), &c);
  EXPECT_EQ(first.GetPrev(c), nullptr);
  EXPECT_TRUE(b.IsLinked(0));
  EXPECT_TRUE(b.IsLinked(1));
  EXPECT_FALSE(a.IsLinked(1));

  EXPECT_TRUE(first.Remove(a));
  // The node is no longer linked, so a second removal returns false.
  EXPECT_FALSE(first.Remove(a));
  EXPECT_EQ(Values(first), (std::vector<int>{3, 2}));
  EXPECT_EQ(first.PopFront(), &c);
  EXPECT_EQ(first.GetCount(), 1u);
  EXPECT_TRUE(first.Remove(b));
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(first.PopFront(), nullptr);
  // Clear unlinks the nodes as well, which the next check confirms for b.
  second.Clear();
  EXPECT_FALSE(b.IsLinked(1));
}

TEST(DListTest, MisuseIsReported) {
  AssertRecorder asserts;
  Tollix::DList<ListNode, 0> list;
  ListNode a(1);
  list.PushBack(a);
  // Linking a node again through the same set of links would break the chain, so the list refuses
  // it and its count stays 1.
  EXPECT_FALSE(list.PushBack(a));
  EXPECT_TRUE(asserts.Saw("!IsLinked(NewNode, LISTNB)"));
  EXPECT_EQ(list.GetCount(), 1u);
  // Valid list numbers for this node are 0 and 1; 2 is reported and answered with false.
  EXPECT_FALSE(a.IsLinked(2));
  EXPECT_TRUE(asserts.Saw("ListNb < NBLIST"));
  {
    auto doomed = std::make_unique<ListNode>(2);
    list.PushBack(*doomed);
    // Earlier misuse was recorded on purpose, so the list of reports is emptied before checking
    // that a node unlinked in time dies silently.
    asserts.Clear();
    list.Remove(*doomed);
    doomed.reset();
    EXPECT_EQ(asserts.Count(), 0u);
  }
  list.Clear();
  // A node that dies while linked reports it (the list is not used again).
  Tollix::DList<ListNode, 1> abandoned;
  {
    ListNode linked(3);
    // The node leaves scope while still linked, and its destructor makes the report.
    abandoned.PushBack(linked);
  }
  EXPECT_TRUE(asserts.Saw("!IsLinked()"));
}

// ------------------------------------------------- Array and the notifiers

class LibraryTest : public ::testing::Test {
 protected:
  // Brings the library up for each test and down again after it, since the arrays and the dynamic
  // notifier allocate through it.
  void SetUp() override { Tollix::StartUp(); }
  void TearDown() override { Tollix::Shutdown(); }
};

// Watches frees on the hook chain.
class FreeWatch : public Tollix::MemHookInterface {
 public:
  void HookFree(uint32_t kind, void* block, Tollix::MemInterface* allocator, const char* file,
                uint32_t line) override {
    // Notes the block and its allocator, then hands the call to the base class so that the free
    // continues along the chain.
    frees.push_back({block, allocator});
    MemHookInterface::HookFree(kind, block, allocator, file, line);
  }
  struct Free {
    void* block;
    Tollix::MemInterface* allocator;
  };
  std::vector<Free> frees;
};

using ArrayTest = LibraryTest;

// In these calls the second argument of Reserve asks to keep the elements and the third asks for
// the exact size. Without the third, capacity grows by half or to the need, whichever is larger.
TEST_F(ArrayTest, GrowsByHalfOrToTheNeed) {
  Tollix::Array<int> a;
  ASSERT_TRUE(a.Reserve(10, true, true));
  EXPECT_EQ(a.Capacity(), 10u);
  for (int i = 0; i < 10; ++i) a.PushBack(i);
  ASSERT_TRUE(a.Reserve(11, true, false));
  // Half of 10 added to 10 gives 15, which covers the need of 11.
  EXPECT_EQ(a.Capacity(), 15u);
  EXPECT_EQ(a.Size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], i);

  Tollix::Array<int> b;
  b.Reserve(10, true, true);
  b.Reserve(20, true, false);
  // Growing by half would give only 15, so the requested 20 is used.
  EXPECT_EQ(b.Capacity(), 20u);
  b.Reserve(21, true, true);
  // The exact request gives 21, where growth by half would have given 30.
  EXPECT_EQ(b.Capacity(), 21u);
  b.PushBack(1);
  b.Reserve(5, false, false);  // enough room: only the count goes
  EXPECT_EQ(b.Size(), 0u);
  EXPECT_EQ(b.Capacity(), 21u);
}

TEST_F(ArrayTest, AssignReusesOrTakesTheOthersCapacity) {
  Tollix::Array<int> src;
  src.Reserve(12, true, true);
  for (int i = 0; i < 5; ++i) src.PushBack(i * i);
  Tollix::Array<int> roomy;
  roomy.Reserve(8, true, true);
  const int* before = roomy.Data();
  roomy.Assign(src);
  // Five elements fit into the capacity of 8, so the same buffer stays in use.
  EXPECT_EQ(roomy.Data(), before);
  EXPECT_EQ(roomy.Capacity(), 8u);
  Tollix::Array<int> tight;
  tight.Reserve(2, true, true);
  tight.Assign(src);
  // Two places are too few for five elements; the new buffer takes the source's capacity of 12,
  // not its size.
  EXPECT_EQ(tight.Capacity(), 12u);
  ASSERT_EQ(tight.Size(), 5u);
  EXPECT_EQ(tight[4], 16);
  tight.Erase(0);
  // Erasing moves the later elements down, so the square of 1 is now first.
  EXPECT_EQ(tight[0], 1);
  tight.Destroy();
  EXPECT_EQ(tight.Capacity(), 0u);
  EXPECT_EQ(tight.Data(), nullptr);
}

TEST_F(ArrayTest, BufferIsFreedThroughItsAllocator) {
  Tollix::MemInterface* heap = Tollix::GetDefaultAllocator();
  FreeWatch watch;
  Tollix::MemHook& hooks = TOLLIX_GOBJ(MemHook);
  watch.SetHookMgr(&hooks);
  // The watch must be connected before the arrays are destroyed and disconnected before the frees
  // are counted, so that just their two buffers are seen.
  ASSERT_TRUE(watch.Connect(hooks.GetTopHook()));
  void* implicitBlock;
  void* explicitBlock;
  {
    Tollix::Array<int> implicitArray;  // freed through the page owner
    Tollix::Array<int> explicitArray(heap);
    implicitArray.PushBack(1);
    explicitArray.PushBack(2);
    // The addresses are taken while the arrays exist, because they are needed after both are gone.
    implicitBlock = implicitArray.Data();
    explicitBlock = explicitArray.Data();
    EXPECT_FALSE(implicitArray.HasExplicitAllocator());
    EXPECT_TRUE(explicitArray.HasExplicitAllocator());
  }
  watch.Disconnect();
  ASSERT_EQ(watch.frees.size(), 2u);
  for (const FreeWatch::Free& f : watch.frees) {
    EXPECT_TRUE(f.block == implicitBlock || f.block == explicitBlock);
    // The array built without an allocator also frees through the default heap, so both records
    // name the same one.
    EXPECT_EQ(f.allocator, heap);
  }
}

// Returns the number behind data, so a test can choose its bit in the combined result. It must not
// be notified with null data.
uint32_t Sink(uint32_t event, void* data, void* user) {
  static_cast<std::vector<uint32_t>*>(user)->push_back(event);
  return *static_cast<uint32_t*>(data);
}
uint32_t Bit4(uint32_t, void*, void*) { return 4; }

struct Listener : Tollix::NotifyListener {
  uint32_t OnNotify(uint32_t event, void* data) override {
    seen.push_back(event);
    lastData = data;
    return 0x10;
  }
  std::vector<uint32_t> seen;
  void* lastData = nullptr;
};

// Runs the same checks on the fixed and the dynamic notifier. On return, event 0 still has a sink
// using calls and event 1 still has listener, both locals of this function, so the caller must not
// notify these two events afterwards.
template <class Notifier>
void ExerciseNotifier(Notifier& n) {
  std::vector<uint32_t> calls;
  Listener listener;
  EXPECT_TRUE(n.AddEvent(0));
  EXPECT_TRUE(n.AddEvent(1));
  EXPECT_EQ(n.GetEventCount(), 2u);
  uint32_t data = 1;
  EXPECT_EQ(n.Notify(0, &data), 0u);  // no sinks
  EXPECT_TRUE(n.AddSink(0, &Sink, &calls));
  EXPECT_TRUE(n.AddSink(0, &Bit4, nullptr));
  EXPECT_TRUE(n.AddSink(0, &listener));
  EXPECT_TRUE(n.AddSink(1, &listener));
  // Notify combines the results of the sinks by OR: 1 from Sink, 4 from Bit4 and 0x10 from the
  // listener give 0x15.
  EXPECT_EQ(n.Notify(0, &data), 0x15u);
  EXPECT_EQ(calls, (std::vector<uint32_t>{0}));
  EXPECT_EQ(listener.lastData, &data);
  // Null data is allowed here because the listener is the only sink of event 1 and does not read
  // it.
  EXPECT_EQ(n.Notify(1, nullptr), 0x10u);
  EXPECT_EQ(listener.seen, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(n.Notify(7, &data), 0u);  // unknown event

  EXPECT_TRUE(n.RemoveSink(0, &Bit4, nullptr));
  EXPECT_FALSE(n.RemoveSink(0, &Bit4, nullptr));
  // A sink is identified by its function together with its user data, so this call must not remove
  // the one registered with calls.
  EXPECT_FALSE(n.RemoveSink(0, &Sink, nullptr));  // other user data: another sink
  EXPECT_EQ(n.Notify(0, &data), 0x11u);
  EXPECT_TRUE(n.RemoveSink(0, &listener));
  EXPECT_EQ(n.GetSinkCount(0), 1u);

  AssertRecorder asserts;
  // An event number below the current count exists already; adding it again is refused and
  // reported.
  EXPECT_FALSE(n.AddEvent(1));
  EXPECT_TRUE(asserts.Saw("m_eventNotifySinks.Size() <= (unsigned)event"));
  EXPECT_FALSE(n.AddSink(5, &Bit4, nullptr));
}

TEST(NotifierTest, FixedFormWorksWithoutTheLibrary) {
  Tollix::BaseNotifier<3> n;
  ExerciseNotifier(n);
  // At most two events of three sinks each.
  EXPECT_FALSE(n.AddEvent(2));
  // The listener left by ExerciseNotifier occupies the first of three places on event 1. These two
  // calls fill the rest, and the next one is refused.
  EXPECT_TRUE(n.AddSink(1, &Bit4, nullptr));
  EXPECT_TRUE(n.AddSink(1, &Bit4, &n));
  EXPECT_FALSE(n.AddSink(1, &Bit4, nullptr));
}

using DynamicNotifierTest = LibraryTest;

TEST_F(DynamicNotifierTest, ManyEventsAndSinks) {
  Tollix::BaseNotifier<> n;
  ExerciseNotifier(n);
  EXPECT_TRUE(n.AddEvent(6));
  // The count is the highest event number plus one, so adding 6 after 0 and 1 gives 7.
  EXPECT_EQ(n.GetEventCount(), 7u);
  std::vector<uint32_t> calls;
  uint32_t data = 1u << 20;
  // The same function and user data are accepted forty times; there is no check for duplicates.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(n.AddSink(6, &Sink, &calls));
  // Forty equal bits combined by OR give the same bit, where a sum would give forty times as much.
  EXPECT_EQ(n.Notify(6, &data), 1u << 20);
  EXPECT_EQ(calls.size(), 40u);
}

// A sink that removes itself while being notified.
struct SelfRemover : Tollix::NotifyListener {
  // The test sets one of the two pointers, and OnNotify removes the listener from that notifier.
  Tollix::BaseNotifier<4>* fixed = nullptr;
  Tollix::BaseNotifier<>* dynamic = nullptr;
  int calls = 0;
  uint32_t OnNotify(uint32_t event, void*) override {
    ++calls;
    if (fixed) fixed->RemoveSink(event, this);
    if (dynamic) dynamic->RemoveSink(event, this);
    return 1;
  }
};

// Removing a sink from inside its own call must not upset the loop that is calling it. The first
// Notify still returns its result of 1; the second finds no sink and returns 0.
TEST_F(DynamicNotifierTest, SinksMayRemoveThemselves) {
  Tollix::BaseNotifier<4> fixed;
  Tollix::BaseNotifier<> dynamic;
  SelfRemover a, b;
  a.fixed = &fixed;
  b.dynamic = &dynamic;
  fixed.AddEvent(0);
  dynamic.AddEvent(0);
  fixed.AddSink(0, &a);
  dynamic.AddSink(0, &b);
  EXPECT_EQ(fixed.Notify(0, nullptr), 1u);
  EXPECT_EQ(dynamic.Notify(0, nullptr), 1u);
  EXPECT_EQ(fixed.Notify(0, nullptr), 0u);
  EXPECT_EQ(dynamic.Notify(0, nullptr), 0u);
  // One call for each listener shows that neither was reached again after removing itself.
  EXPECT_EQ(a.calls + b.calls, 2);
}

}  // namespace
