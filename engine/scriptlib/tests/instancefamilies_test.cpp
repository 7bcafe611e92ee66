// The instance-bound families of the core library: the path-finding graphs
// of a script instance, the data sets of its model chain and the reference
// numbers of the current object.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "familytestsupport.h"
#include "script/coderecords.h"
#include "script/modifier_scr.h"
#include "script/scriptword.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace {

using familytest::Call;
using familytest::CallVoid;
using mth::Vector3;

// The running instance is a script instance of its own.
class InstanceFamiliesTest : public familytest::FamilyTest {
 protected:
  void SetUp() override {
    familytest::FamilyTest::SetUp();
    instance_ = new (std::nothrow) Modifier_SCR;
    ASSERT_NE(instance_, nullptr);
    AIContext* context = AIContext::Get();
    context->m_HomeInstance = context->m_CurrentInstance = reinterpret_cast<uintptr_t>(instance_);
  }
  // The context lets go of the instance before it is deleted. mp_Model is cleared because a test
  // may have pointed it at a model owned by a local DataSetFixture, which is already destroyed
  // when TearDown runs.
  void TearDown() override {
    AIContext* context = AIContext::Get();
    context->m_HomeInstance = context->m_CurrentInstance = 0;
    instance_->mp_Model = nullptr;
    delete instance_;
    familytest::FamilyTest::TearDown();
  }

  // PPF_GraphNodeAdd with its edge lists in the script's memory.
  int32_t AddNode(int32_t graph, const Vector3& position, const std::vector<std::pair<int32_t, float>>& edges) {
    AIStack::Reset(0, 0);
    // Room for eight edges; a longer list would write past both arrays. The count pushed below
    // tells the function how many entries are meant.
    int32_t targets[8] = {};
    float costs[8] = {};
    for (size_t i = 0; i < edges.size(); ++i) {
      targets[i] = edges[i].first;
      costs[i] = edges[i].second;
    }
    // The arrays go onto the script stack first and the references point at those copies, because
    // 8908 refuses lists that lie elsewhere. The arguments follow as graph, position, edge count,
    // targets and costs.
    void* t = AIStack::PushValue(targets, sizeof(targets));
    void* c = AIStack::PushValue(costs, sizeof(costs));
    familytest::PushArgs(graph, position, static_cast<int32_t>(edges.size()));
    EXPECT_TRUE(AIStack::PushReference(t, 4));
    EXPECT_TRUE(AIStack::PushReference(c, 4));
    EXPECT_TRUE(familytest::Run(8908));
    return familytest::Pop<int32_t>();
  }
  // PPF_PathNodesGet: the count and the node numbers (the pairs' first ints).
  int32_t Collect(int32_t slot, std::vector<int32_t>* nodes = nullptr) {
    AIStack::Reset(0, 0);
    // Space for eight pairs, prefilled with -9 so that unwritten entries show. When nodes is given
    // a path may have at most seven nodes, since the check after the loop reads one pair further.
    int32_t out[16];
    std::fill(std::begin(out), std::end(out), -9);
    auto* o = static_cast<int32_t*>(AIStack::PushValue(out, sizeof(out)));
    familytest::Push(slot);
    EXPECT_TRUE(AIStack::PushReference(o, 4));
    EXPECT_TRUE(familytest::Run(8913));
    const int32_t count = familytest::Pop<int32_t>();
    if (nodes != nullptr) {
      nodes->clear();
      for (int32_t i = 0; i < count; ++i) {
        nodes->push_back(o[2 * i]);
        EXPECT_EQ(o[2 * i + 1], 0);
      }
      // Counts of 0 and -1 both look at index 0, so an empty or refused collection must have
      // written nothing.
      EXPECT_EQ(o[2 * (count > 0 ? count : 0)], -9);  // nothing beyond the path
    }
    return count;
  }
  int32_t Shortway(int32_t graph, int32_t slot, int32_t start, int32_t goal) {
    return Call<int32_t>(8911, graph, slot, start, goal);
  }

  Modifier_SCR* instance_ = nullptr;
};

// Graph 0 walks through the protocol of adding nodes, taking a slot, locking, searching and
// collecting; graph 1 then checks which path is chosen. A search needs a locked graph and a slot
// whose last result has been collected.
TEST_F(InstanceFamiliesTest, PathSearchesFindTheShortestPathAndHandBackEachResultOnce) {
  // Nodes are numbered from 0 in the order they are added, and an edge may name a node that comes
  // later: node 0 points at node 1 before that exists.
  EXPECT_EQ(AddNode(0, Vector3(0, 0, 0), {{1, 5}}), 0);
  EXPECT_EQ(AddNode(0, Vector3(3, 4, 0), {{0, 5}}), 1);
  const int32_t slot = Call<int32_t>(8912);
  EXPECT_EQ(slot, 0);
  // Unlocked: refused, and the slot answers -1 until a search succeeds.
  EXPECT_EQ(Shortway(0, slot, 0, 1), -1);
  EXPECT_EQ(Collect(slot), -1);
  CallVoid(8917, int32_t{0}, int32_t{1});
  EXPECT_EQ(Call<int32_t>(8918, int32_t{0}), 1);
  EXPECT_EQ(Shortway(0, slot, 0, 1), 0);
  EXPECT_EQ(Call<int32_t>(8916, int32_t{0}), 1);
  EXPECT_EQ(Shortway(0, slot, 1, 0), -1);  // the result waits to be collected
  // The slot still reports start 0 and goal 1, so the refused search from 1 to 0 has not
  // overwritten them.
  EXPECT_EQ(Call<int32_t>(8914, slot), 0);
  EXPECT_EQ(Call<int32_t>(8915, slot), 1);
  std::vector<int32_t> nodes;
  // The path comes back from the goal to the start, so node 1 is first.
  EXPECT_EQ(Collect(slot, &nodes), 2);
  EXPECT_EQ(nodes, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(Call<int32_t>(8916, int32_t{0}), 0);
  EXPECT_EQ(Collect(slot), -1);
  EXPECT_EQ(Shortway(0, slot, 1, 1), 0);
  EXPECT_EQ(Collect(slot, &nodes), 1);
  EXPECT_EQ(nodes, (std::vector<int32_t>{1}));
  AIStack::Reset(0, 0);
  Vector3* position = familytest::Push(Vector3());
  familytest::PushArgs(int32_t{0}, int32_t{1});
  ASSERT_TRUE(AIStack::PushReference(position, 12));
  ASSERT_TRUE(familytest::Run(8910));
  familytest::ExpectNear(*position, Vector3(3, 4, 0), 0);

  // A cheap detour beats the direct edge, and a decoy near the goal is
  // left behind once its edge proves dear.
  const int32_t g = 1;
  // From 0 to 1 the direct edge costs 100, the way over the decoy 1 + 50 = 51, and the way over 2
  // and 3 costs 5 + 5 + 10 = 20. The decoy lies at distance 1 from the goal, which makes it look
  // promising.
  AddNode(g, Vector3(0, 0, 0), {{1, 100}, {2, 5}, {4, 1}});  // 0
  AddNode(g, Vector3(10, 0, 0), {});                        // 1: goal
  AddNode(g, Vector3(0, 5, 0), {{3, 5}});                   // 2
  AddNode(g, Vector3(5, 5, 0), {{1, 10}});                  // 3
  AddNode(g, Vector3(9, 0, 0), {{1, 50}});                  // 4: decoy
  AddNode(g, Vector3(20, 0, 0), {{0, 1}, {7, 1}});          // 5: an edge to no node
  CallVoid(8917, g, int32_t{1});
  const int32_t slot2 = Call<int32_t>(8912);
  EXPECT_EQ(slot2, 1);
  EXPECT_EQ(Shortway(g, slot2, 0, 1), 0);
  EXPECT_EQ(Collect(slot2, &nodes), 4);
  EXPECT_EQ(nodes, (std::vector<int32_t>{1, 3, 2, 0}));
  // Unreachable goal: count 0, not -1; an edge to a missing node is skipped.
  EXPECT_EQ(Shortway(g, slot2, 1, 0), 0);
  EXPECT_EQ(Collect(slot2), 0);
  // Node 5 reaches node 0 for 1 and continues on the way that costs 20, so the path has five nodes
  // and costs 21.
  EXPECT_EQ(Shortway(g, slot2, 5, 1), 0);
  EXPECT_EQ(Collect(slot2, &nodes), 5);
  EXPECT_EQ(nodes, (std::vector<int32_t>{1, 3, 2, 0, 5}));
  // Numbers outside the tables are refused.
  EXPECT_EQ(Shortway(9, slot2, 0, 1), -1);
  EXPECT_EQ(Shortway(g, 200, 0, 1), -1);
  EXPECT_EQ(AddNode(100000, Vector3(), {}), -1);
  EXPECT_EQ(AddNode(-1, Vector3(), {}), -1);
  EXPECT_EQ(Collect(-3), -1);
}

// Adding to a locked graph builds a pending graph beside the one being searched. Publishing puts
// it in place once no result is out, and it replaces the old nodes instead of extending them.
TEST_F(InstanceFamiliesTest, NodesAddedToALockedGraphWaitForTheFrameAfterItsResultsAreCollected) {
  AddNode(0, Vector3(), {{1, 1}});
  AddNode(0, Vector3(1, 0, 0), {});
  CallVoid(8917, int32_t{0}, int32_t{1});
  const int32_t slot = Call<int32_t>(8912);
  ASSERT_EQ(Shortway(0, slot, 0, 1), 0);
  EXPECT_EQ(AddNode(0, Vector3(7, 7, 7), {}), 0);  // numbered in the pending graph
  CallVoid(8917, int32_t{0}, int32_t{0});
  instance_->PublishPathGraphs();  // a result is still out: nothing changes
  EXPECT_EQ(instance_->mp_PathGraphs[0].mi32_NodeCount, 2);
  EXPECT_EQ(Collect(slot), 2);
  instance_->Apply(1.0f / 60.0f);  // the instance's update publishes first
  // One node, not 2 + 1 = 3: the pending graph has taken the place of the old one.
  EXPECT_EQ(instance_->mp_PathGraphs[0].mi32_NodeCount, 1);
  EXPECT_EQ(instance_->mp_PathGraphs[0].mp_Pending, nullptr);
  EXPECT_EQ(Call<int32_t>(8918, int32_t{0}), 1);
  // Edge lists must lie in the script's memory.
  AIStack::Reset(0, 0);
  // A local of the test, not a value on the script stack. Pushing references to it succeeds; the
  // run of 8908 has to refuse them, and the count of 1 gives it an edge to read.
  int32_t outside = 0;
  familytest::PushArgs(int32_t{0}, Vector3(), int32_t{1});
  ASSERT_TRUE(AIStack::PushReference(&outside, 4));
  ASSERT_TRUE(AIStack::PushReference(&outside, 4));
  EXPECT_FALSE(familytest::Run(8908));
}

// --- Data sets ----------------------------------------------------------------------

struct DataSetMember {
  const char* name;
  uint32_t type;
  std::vector<uint32_t> words;
};

// Builds a two-model chain with one data set in each model. The tests hand these addresses to the
// functions as script words, so the models, entries and names are all allocated in the window. The
// fixture owns them and must outlive the calls that use the chain.
class DataSetFixture {
 public:
  // Child model (one list: "child" with parent "base") over a father model
  // (one list: "base" with parent "child", a loop).
  DataSetFixture() {
    // hp has two words here but one in the child, and mixed differs in type between the two, so a
    // result shows which entry answered. dir holds six floats, enough for two vectors.
    base_ = MakeEntry("base", "child",
                      {{"hp", 0x6A0000, {10, 20}},
                       {"speed", 0x150000, {Bits(2.5f)}},
                       {"dir", 0x160000, {Bits(1), Bits(2), Bits(3), Bits(4), Bits(5), Bits(6)}},
                       {"curve", 0x210000, {0x1234}},
                       {"mixed", 0x150000, {Bits(9.0f)}}});
    // dir has another type here than in the parent: the vector getter passes over it and goes on
    // to base, while the float getter stops at the child's mixed.
    child_ = MakeEntry("child", "base",
                       {{"hp", 0x6A0000, {99}}, {"mixed", 0x6A0000, {5}}, {"dir", 0x6A0000, {1, 1, 1}}});
    father_ = familytest::NewInWindow<AIModel>();
    model_ = familytest::NewInWindow<AIModel>();
    model_->mp_Father = father_;
    Attach(model_, child_);
    Attach(father_, base_);
  }
  ~DataSetFixture() {
    for (void* p : blocks_) familytest::FreeInWindow(p);
    familytest::DeleteInWindow(model_);
    familytest::DeleteInWindow(father_);
  }
  // Copies the bit pattern without converting the value: 2.5f becomes 0x40200000, not 2.
  static uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }
  AIModel* model_ = nullptr;
  AINamedBlock* base_ = nullptr;
  AINamedBlock* child_ = nullptr;

 private:
  // Raw memory cast to T: no constructor runs, so T must be a plain type whose fields the caller
  // fills in. The block is recorded here and freed by the destructor, not by the caller.
  template <class T>
  T* Block(size_t count) {
    auto* p = static_cast<T*>(familytest::AllocInWindow(sizeof(T) * count));
    blocks_.push_back(p);
    return p;
  }
  char* Text(const char* s) {
    char* p = Block<char>(std::strlen(s) + 1);
    std::strcpy(p, s);
    return p;
  }
  // Lays the members out one after the other. For base the sizes 8, 4, 24, 4 and 4 add up to 44
  // bytes and the offsets become 64, 72, 76, 100 and 104. A member's initial value lies in mp_Init
  // at its offset minus 64.
  AINamedBlock* MakeEntry(const char* name, const char* parent, const std::vector<DataSetMember>& members) {
    auto* vars = Block<AIVarsDesc>(1);
    vars->mu32_Count = static_cast<uint32_t>(members.size());
    vars->mp_Entries = Block<AIVarEntry>(members.size());
    uint32_t size = 0;
    for (const DataSetMember& m : members) size += 4 * static_cast<uint32_t>(m.words.size());
    vars->mu32_Base = 64;  // offsets count from the block's base
    vars->mu32_BufferSize = size;
    vars->mp_Init = Block<uint8_t>(size);
    uint32_t at = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      AIVarEntry& e = vars->mp_Entries[i];
      e.mu32_Type = members[i].type;
      e.mu32_Offset = 64 + at;
      e.mu32_Size = 4 * static_cast<uint32_t>(members[i].words.size());
      e.mpsz_Name = Text(members[i].name);
      std::memcpy(vars->mp_Init + at, members[i].words.data(), e.mu32_Size);
      at += e.mu32_Size;
    }
    auto* entry = Block<AINamedBlock>(1);
    entry->mpsz_Name1 = Text(name);
    entry->mpsz_Name2 = Text(parent);
    entry->mp_Vars = vars;
    return entry;
  }
  void Attach(AIModel* model, AINamedBlock* entry) {
    auto* list = Block<AINameList>(1);
    list->mu32_Count = 1;
    list->mp_Entries = entry;
    model->mpp_NameLists = Block<AINameList*>(1);
    model->mpp_NameLists[0] = list;
    model->mu32_NameListCount = 1;
  }
  AIModel* father_ = nullptr;
  std::vector<void*> blocks_;
};

TEST_F(InstanceFamiliesTest, DataSetsAreFoundAlongTheChainAndInheritFromTheirParents) {
  DataSetFixture data;
  instance_->mp_Model = data.model_;
  auto word = [](const void* p) { return script::ToWord(p); };
  auto* name = static_cast<char*>(familytest::AllocInWindow(16));
  std::strcpy(name, "base");
  EXPECT_EQ(Call<script::Word>(8700, word(name)), word(data.base_));
  std::strcpy(name, "Base");
  EXPECT_EQ(Call<script::Word>(8700, word(name)), 0u);  // names are case-sensitive
  EXPECT_EQ(Call<script::Word>(8700, script::Word{0}), 0u);
  // The chain is numbered from the instance's own model outwards. The count itself and -1 are the
  // nearest indices outside it, and both answer 0.
  const int32_t count = Call<int32_t>(8707);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Call<script::Word>(8708, int32_t{0}), word(data.child_));
  EXPECT_EQ(Call<script::Word>(8708, int32_t{1}), word(data.base_));
  EXPECT_EQ(Call<script::Word>(8708, count), 0u);
  EXPECT_EQ(Call<script::Word>(8708, int32_t{-1}), 0u);
  EXPECT_STREQ(script::FromWordAs<char>(Call<script::Word>(8709, word(data.child_))), "child");
  EXPECT_EQ(Call<script::Word>(8709, word(name)), 0u);  // not an entry of the chain

  // Getters: (id, member, index, missing flag), the flag a script variable.
  struct Get {
    uint32_t number;
    AINamedBlock* set;
    const char* member;
    int32_t index;
    int32_t missing;
    uint32_t bits;  // the first word read
  };
  // The index counts 32-bit words, for vectors too: dir at 3 reads words 3 to 5 and gives (4, 5,
  // 6), while 4 would need word 6 of a member that ends at word 5. hp at 1 is missing although
  // base has a second word, 20.
  const Get gets[] = {
      {8702, data.child_, "hp", 0, 0, 99},
      {8702, data.child_, "hp", 1, 1, 0},  // past the member: missing, the parent not asked
      {8702, data.child_, "hp", -1, 1, 0},
      {8701, data.child_, "speed", 0, 0, DataSetFixture::Bits(2.5f)},  // from the parent
      {8701, data.child_, "mixed", 0, 1, 0},  // another type ends the lookup
      {8702, data.child_, "speed", 0, 1, 0},
      {8705, data.child_, "curve", 0, 0, 0x1234},
      {8703, data.child_, "dir", 0, 0, DataSetFixture::Bits(1)},  // vectors go on to the parent
      {8703, data.child_, "dir", 3, 0, DataSetFixture::Bits(4)},
      {8703, data.child_, "dir", 4, 1, 0},
      {8702, data.child_, "nothing", 0, 1, 0},  // the parents loop: the walk still ends
      {8702, reinterpret_cast<AINamedBlock*>(name), "hp", 0, 1, 0},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(testing::Message() << g.number << " " << g.member << " " << g.index);
    AIStack::Reset(0, 0);
    // -5 is neither of the two expected answers, so a getter that left the flag alone would be
    // noticed.
    int32_t* missing = familytest::Push(int32_t{-5});
    std::strcpy(name, g.member);
    familytest::PushArgs(word(g.set), word(name), g.index);
    ASSERT_TRUE(AIStack::PushReference(missing, 4));
    ASSERT_TRUE(familytest::Run(g.number));
    uint32_t first = 0;
    if (g.number == 8703) {
      const Vector3 v = familytest::Pop<Vector3>();
      std::memcpy(&first, &v.x, 4);
      if (g.missing) familytest::ExpectNear(v, Vector3(), 0);
      if (g.index == 3) familytest::ExpectNear(v, Vector3(4, 5, 6), 0);
    } else {
      first = familytest::Pop<uint32_t>();
    }
    EXPECT_EQ(first, g.bits);
    EXPECT_EQ(*missing, g.missing);
  }
  familytest::FreeInWindow(name);

  // A datasetref: 64 characters of the script; its name is itself.
  AIStack::Reset(0, 0);
  char ref[64] = "base";
  // Pushed by value, so the script has its own copy; 8704 must answer the address of that copy,
  // not of ref.
  const void* placed = AIStack::PushValue(ref, sizeof(ref));
  ASSERT_TRUE(familytest::Run(8704));
  EXPECT_EQ(script::FromWord(familytest::Pop<script::Word>()), placed);
  AIStack::Reset(0, 0);
  AIStack::PushValue(ref, sizeof(ref));
  ASSERT_TRUE(familytest::Run(8706));
  EXPECT_EQ(familytest::Pop<int32_t>(), 1);
  ref[0] = 0;
  AIStack::Reset(0, 0);
  AIStack::PushValue(ref, sizeof(ref));
  ASSERT_TRUE(familytest::Run(8706));
  EXPECT_EQ(familytest::Pop<int32_t>(), 0);
}

// The number 0 means none. An object that has a number keeps it whatever is asked for later, and a
// number in use is not given to a second object.
TEST_F(InstanceFamiliesTest, ObjectsKeepTheFirstReferenceNumberTheyGet) {
  WorldManager world;
  Gao* a = familytest::NewInWindow<Gao>();
  Gao* b = familytest::NewInWindow<Gao>();
  AIContext* context = AIContext::Get();
  // A call puts the context back at the home object, which is null here, so the object has to be
  // selected again before the next call.
  auto onObject = [&](Gao* object) { context->mp_CurrentObject = object; };
  context->mp_HomeObject = nullptr;
  onObject(a);
  const int32_t first = Call<int32_t>(8752);
  EXPECT_NE(first, 0);
  EXPECT_EQ(context->mp_CurrentObject, nullptr);  // back at the home object
  onObject(a);
  EXPECT_EQ(Call<int32_t>(8752), first);
  onObject(a);
  EXPECT_EQ(Call<int32_t>(8754, int32_t{7}), first);  // keeps its number
  onObject(b);
  EXPECT_EQ(Call<int32_t>(8754, int32_t{7}), 7);
  Gao* c = familytest::NewInWindow<Gao>();
  onObject(c);
  EXPECT_EQ(Call<int32_t>(8754, int32_t{7}), 0);  // taken by b
  EXPECT_EQ(c->mi32_RegistrationId, 0);
  for (Gao* o : {a, b, c}) {
    // Released before the deletion, so that the world keeps no pointer to a freed object.
    world.ReleaseObjectRef(o);
    familytest::DeleteInWindow(o);
  }
}

}  // namespace
