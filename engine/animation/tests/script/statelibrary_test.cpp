// The State_ script library through its registered wrappers: kits added
// by scripts, the state tree built and driven whatever tree argument the
// script passes, state nodes playing states by name, and calls without a
// state modifier.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/modifier_act.h"
#include "animation/modifier_state.h"
#include "animation/statekit.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/anim/statekitwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "engine/animation/tests/script/scriptcall.h"

namespace {

using anim::Modifier_StateMdf;
using anim::StateKit;
constexpr uint32_t kStateKind = Modifier_StateMdf::kKind;

// Loads what is asked for when requests are processed, one object per key
// (a key asked for again gets the loaded object with one more reference).
class LoadingPreloader final : public restest::FakePreloader {
 public:
  // A request is queued when its callback is the kit loader and dropped otherwise. The destination
  // is written later, in ProcessRequests, so it must stay valid until then.
  void RequestLoad(big::Key key, void** destination, loa::LoadCallback callback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    if (callback == &StateKit::Load) m_Pending.push_back({key, destination});
  }
  void ProcessRequests() override {
    // Working on a copy with the queue already emptied lets a load queue further requests without
    // disturbing this loop; they wait for the next round.
    const std::vector<std::pair<big::Key, void**>> pending = m_Pending;
    m_Pending.clear();
    for (const auto& [key, destination] : pending) {
      auto loaded = m_Loaded.find(key);
      // When one key is queued twice, the first request loads it and the second finds it here, so
      // both destinations get the same object with two references.
      if (loaded != m_Loaded.end()) {
        AddRef(loaded->second);
        *destination = loaded->second;
        continue;
      }
      *destination = StateKit::Load(&key);
      // A failed load leaves null in the destination and is not remembered, so the same key is
      // tried afresh when next requested.
      if (*destination) {
        Register(key, *destination);
        m_Loaded[key] = *destination;
      }
    }
  }
  std::vector<std::pair<big::Key, void**>> m_Pending;
  std::map<big::Key, void*> m_Loaded;
};

// The prototype registers the library and state_, attached to owner_, receives the calls. Kits are
// built as files in memory and reach the modifier through LoadingPreloader.
class StateScript : public ::testing::Test {
 protected:
  StateScript() {
    mem::GetAllocator();
    EXPECT_TRUE(AIValueTypes_Register());
    EXPECT_TRUE(AIInterpreter::InitBuffers());
    prototype_ = new Modifier_StateMdf;
    prototype_->RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    state_ = new Modifier_StateMdf;
    state_->Create(&owner_, state_);
    // Both kits hold a state named "run", so which one plays depends on the order in which the
    // kits were added.
    files_.Add(0x5B01, animtest::StateKitWriter(1).State("idle", 7, 0x5A01).State("run", 8, 0x5A02).Build());
    files_.Add(0x5B02, animtest::StateKitWriter(1).State("run", 9, 0x5A03).Build());
  }
  ~StateScript() override {
    // Deleted while owner_, preloader_ and files_ still exist, and before the texts that were
    // handed to it are freed.
    delete state_;
    delete prototype_;
    for (char* text : texts_) mem::GetAllocator()->Free(text);
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }

  static void PushOne(int32_t v) { animscripttest::PushOne(v); }
  // Arguments and answers travel as signed words, so pointers are brought to the same form before
  // they are pushed or compared.
  static int32_t Word(const void* p) { return static_cast<int32_t>(script::ToWord(p)); }

  template <class R = void, class... A>
  static R Call(uint32_t number, const Modifier* receiver, A... args) {
    return animscripttest::CallWithInstance<R>(AIFunctionId(number, kStateKind),
                                               static_cast<uint32_t>(script::ToWord(receiver)), args...);
  }
  // A text in script memory.
  int32_t Text(const char* text) {
    // The count includes the terminating zero, so the copy below is a complete C string.
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(mem::GetAllocator()->Alloc(static_cast<uint32_t>(n)));
    std::memcpy(copy, text, n);
    // Kept until the fixture ends, so a text stays valid for the whole test and is freed once.
    texts_.push_back(copy);
    return Word(copy);
  }

  restest::FakeFileSystem files_;
  LoadingPreloader preloader_;
  Gao owner_;
  Modifier_StateMdf* prototype_ = nullptr;
  Modifier_StateMdf* state_ = nullptr;
  std::vector<char*> texts_;
};

// Sharing is checked by comparing implementation pointers, both across the two libraries and
// between two numbers of this one.
TEST_F(StateScript, FortyTwoFunctionsTheSharedOnesBeingTheActionLibrarys) {
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(i);
    if ((r->mu32_Id & 0xFFFF) == kStateKind && std::strncmp(r->mpsz_Name, "State_", 6) == 0)
      numbers.insert(r->mu32_Id >> 16);
  }
  // The set holds distinct numbers, so a number registered twice would count once.
  EXPECT_EQ(numbers.size(), 42u);
  Modifier_ACT act;
  act.RegisterAILibrary();
  auto record = [](uint32_t k, uint32_t kind) {
    return AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(k, kind)));
  };
  // One implementation under both names.
  EXPECT_EQ(record(0x2ca, kStateKind)->mp_Implementation, record(714, Modifier_ACT::kKind)->mp_Implementation);
  // Within this library too, 0x2e7 and 0x2d3 are two entries with one implementation.
  EXPECT_STREQ(record(0x2e7, kStateKind)->mpsz_Name, "State_NodeActionMBMoveGet");
  EXPECT_EQ(record(0x2e7, kStateKind)->mp_Implementation, record(0x2d3, kStateKind)->mp_Implementation);
}

TEST_F(StateScript, KitsAddedOnceAndStateNodesPlayByName) {
  Call(0x1, state_, 0x5B01);
  Call(0x1, state_, 0x5B01);
  Call(0x1, state_, 0x5BFF);  // cannot be loaded
  Call(0x1, nullptr, 0x5B02);  // no receiver
  // Of the four calls, the repeat, the key without a file and the call without a receiver must
  // leave no entry. The kit is used right below, so it has to be loaded by the time the call
  // returns.
  ASSERT_EQ(state_->GetKits().size(), 1u) << "the same kit twice is listed once";
  StateKit* kit = state_->GetKits()[0].m_pKit;
  EXPECT_EQ(state_->GetKits()[0].m_Flag, Modifier_StateMdf::kKitFromScript);
  // LoadingPreloader adds a reference when a loaded key is requested again, so a repeat that asks
  // for the kit must give that reference back.
  EXPECT_EQ(preloader_.GetRefCount(kit), 1) << "and holds one reference";
  Call(0x1, state_, 0x5B02);
  ASSERT_EQ(state_->GetKits().size(), 2u);

  // The arguments are tree, node type and parent, and the answer is the new node as a script word.
  const int32_t mix = Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeMix), 0);
  ASSERT_NE(mix, 0);
  EXPECT_EQ(Word(state_->GetTree().GetRoot()), mix) << "parent 0 makes the root";
  // The tree argument is ignored: any value names the state tree.
  const int32_t node = Call<int32_t>(0x2c6, state_, 0x1234, static_cast<int32_t>(anim::kNodeState), mix);
  ASSERT_NE(node, 0);
  EXPECT_EQ(Word(state_->GetTree().GetRoot()->GetChildren()[0]), node);
  // The parent below is a real node but belongs to another tree; it must be refused with 0, not
  // linked across trees.
  anim::ActionTree other;
  EXPECT_EQ(Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeEmpty),
                          Word(other.CreateNode(anim::kNodeMix, nullptr))),
            0)
      << "a parent outside the state tree";
  EXPECT_EQ(Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeEmpty), -1), 0)
      << "-1 names no node: no second root";
  // The mix node and its state node: the two refused calls added nothing.
  EXPECT_EQ(state_->GetTree().GetNodeCount(), 2u);
  EXPECT_EQ(Word(state_->GetTree().GetRoot()), mix);

  EXPECT_EQ(Call<int32_t>(0x32b, state_, 0, node), 0) << "no state yet";
  Call(0x32a, state_, 0, node, Text("run"));
  const auto* played = static_cast<anim::StateNode*>(state_->GetTree().GetRoot()->GetChildren()[0]);
  // Kit 0x5B01 lists "idle" and then "run", hence index 1. Kit 0x5B02 also has a "run" but was
  // added later.
  EXPECT_EQ(played->GetState(), kit->m_States[1]) << "the first kit holding the name";
  EXPECT_EQ(played->GetStateSource(), state_);
  EXPECT_STREQ(script::FromWordAs<const char>(static_cast<uint32_t>(Call<int32_t>(0x32b, state_, 0, node))), "run");
  Call(0x32a, state_, 0, node, Text("swim"));
  // A failed lookup does not keep the earlier "run" playing: the node is left without a state, and
  // the name query answers 0.
  EXPECT_EQ(Call<int32_t>(0x32b, state_, 0, node), 0) << "an unknown name leaves no state";
  EXPECT_EQ(Call<int32_t>(0x32b, state_, 0, mix), 0) << "not a state node";
  Call(0x32a, state_, 0, mix, Text("run"));  // ignored

  // Variables through any tree argument.
  Call(0x316, state_, 0, 42, 0);
  // The tree argument 99 names no tree, yet the value 17 must reach the variable in the state
  // tree, read back by script and directly.
  Call(0x31b, state_, 99, 42, 17);
  EXPECT_EQ(Call<int32_t>(0x318, state_, 0, 42), 17);
  EXPECT_EQ(state_->GetTree().FindVariable(42)->GetInt(), 17);

  // A reset gives back the script's kits and clears the tree.
  state_->Reset();
  EXPECT_TRUE(state_->GetKits().empty());
  // The single reference counted earlier has been given back.
  EXPECT_EQ(preloader_.GetRefCount(kit), 0);
  EXPECT_EQ(state_->GetTree().GetRoot(), nullptr);
}

TEST_F(StateScript, NodesChildrenHandlesAndCallsWithoutAStateModifier) {
  const int32_t mix = Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeMix), 0);
  std::vector<int32_t> made;
  // Three children, so that the capacities tried below are smaller than the number available.
  for (int i = 0; i < 3; ++i) made.push_back(Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeAction), mix));
  uint8_t* locals = AIInterpreter::GetLocals();
  // The array passed by reference stands in the last 24 bytes of the interpreter's locals: three
  // handles of 8 bytes.
  auto* array = reinterpret_cast<int64_t*>(locals + AIInterpreter::kLocalBytes - 3 * 8);
  // The arguments are pushed by hand, in call order, because PushOne has no form for a reference;
  // Call then adds none. The array is zeroed first so that handles from an earlier call cannot
  // pass for new ones.
  auto children = [&](int32_t capacity) {
    std::memset(array, 0, 3 * 8);
    PushOne(0);
    PushOne(mix);
    EXPECT_TRUE(AIStack::PushReference(array, 4));
    PushOne(capacity);
    return Call<int32_t>(0x2d0, state_);
  };
  // With room for one of three children, one handle is written and the answer is the number
  // written, not the number of children.
  EXPECT_EQ(children(1), 1);
  EXPECT_EQ(array[0], made[0]);
  EXPECT_EQ(array[1], 0);
  EXPECT_EQ(children(0), 0);
  EXPECT_EQ(array[0], 0);

  // Action nodes: the index as an unsigned 16-bit value (none here: the
  // state modifier has no action slots to play); node 0 answers -1.
  Call(0x2e4, state_, 0, made[1], 12);
  // No index is set, and -1 cut to 16 unsigned bits reads as 65535. The -1 for node 0 is a full
  // word, so the two cases can be told apart.
  EXPECT_EQ(Call<int32_t>(0x2e5, state_, 0, made[1]), 0xFFFF);
  EXPECT_EQ(Call<int32_t>(0x2e5, state_, 0, 0), -1);

  // The data-tree handle needs no kit nor modifier.
  const int32_t handle = static_cast<int32_t>(3u | (2u << 16) | 0x80000000u);
  // The first argument fills the low 16 bits, the second starts at bit 16 and the top bit is set:
  // 3 and 2 give 0x80020003.
  EXPECT_EQ(Call<int32_t>(0x321, state_, 3, 2), handle);
  EXPECT_EQ(Call<int32_t>(0x321, nullptr, 3, 2), handle);

  // No state modifier: neutral answers, nothing changed.
  Modifier_ACT act;
  // The same object also carries an action modifier with a tree of its own, so touching the wrong
  // tree would be noticed.
  act.Create(&owner_, &act);
  act.GetTree().CreateNode(anim::kNodeMix, nullptr);
  Call(0x2bc, nullptr);
  // The mix node and its three children are still there after a clear without a receiver.
  EXPECT_EQ(state_->GetTree().GetNodeCount(), 4u);
  // Without a modifier the answer is -1, unlike the 0 given when the modifier exists but refuses
  // the parent.
  EXPECT_EQ(Call<int32_t>(0x2c6, nullptr, 0, static_cast<int32_t>(anim::kNodeEmpty), 0), -1);
  EXPECT_EQ(Call<int32_t>(0x2c9, nullptr, 0, 5), -1);
  EXPECT_EQ(Call<int32_t>(0x2e5, nullptr, 0, made[1]), -1);
  Call(0x316, nullptr, 0, 42, 0);
  EXPECT_EQ(state_->GetTree().FindVariable(42), nullptr);
  Call(0x2c7, state_, 0, -1);  // a handle of -1 is ignored
  EXPECT_EQ(state_->GetTree().GetNodeCount(), 4u);
  // State_TreeClear on the state modifier clears its own tree only.
  Call(0x2bc, state_);
  EXPECT_EQ(state_->GetTree().GetNodeCount(), 0u);
  EXPECT_NE(act.GetTree().GetRoot(), nullptr);
}

// Script variables are four-byte aligned: the children's 64-bit handles go
// into an array that starts off an eight-byte boundary too.
TEST_F(StateScript, ChildrenFillAnArrayOfFourByteAlignment) {
  const int32_t mix = Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeMix), 0);
  const int32_t child = Call<int32_t>(0x2c6, state_, 0, static_cast<int32_t>(anim::kNodeState), mix);
  uint8_t* locals = AIInterpreter::GetLocals();
  // Starting 20 bytes before the end leaves room for two handles and puts the array 4 bytes off an
  // eight-byte boundary when the end of the locals lies on one.
  uint8_t* array = locals + AIInterpreter::kLocalBytes - 2 * 8 - 4;
  // On an aligned address the test would prove nothing, so it stops here instead of passing.
  ASSERT_NE(reinterpret_cast<uintptr_t>(array) % 8, 0u);
  // The fill shows which bytes were written: the upper half of a handle left untouched would spoil
  // the comparison below.
  std::memset(array, 0xAB, 2 * 8);
  PushOne(0);
  PushOne(mix);
  ASSERT_TRUE(AIStack::PushReference(array, 4));
  PushOne(2);
  EXPECT_EQ(Call<int32_t>(0x2d0, state_), 1);
  int64_t first = 0;
  // Copied bytewise because the address is not aligned for reading a 64-bit value directly.
  std::memcpy(&first, array, sizeof(first));
  EXPECT_EQ(first, child);
  // There was room for two handles but the node has one child, so the second slot must keep its
  // fill.
  EXPECT_EQ(array[8], 0xAB) << "past the children";
}

}  // namespace
