// The ACT_ script library through its registered wrappers, as compiled
// scripts call it: receivers, trees and nodes named by script words (this
// program allocates through the engine, so nodes lie in the address
// window), neutral answers for what names nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/actlibrary.h"
#include "animation/modifier_act.h"
#include "animation/signalpayload.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/testleaf.h"
#include "kernel/big/key.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "engine/animation/tests/script/scriptcall.h"

namespace {

using anim::Action;
using anim::Modifier_ACT;
// Forms the low 16 bits of a function id, with the function number in the bits above. The
// registration test splits ids the same way, with & 0xFFFF for the kind and >> 16 for the number.
constexpr uint32_t kKind = Modifier_ACT::kKind;

// Script calls: the value types, the library registered, empty stacks.
class ActScript : public ::testing::Test {
 protected:
  // The order matters: the allocator comes first so that later allocations lie where script words
  // can name them, then the value types and interpreter buffers, then the library. prototype_ only
  // registers the functions, while act_ is the receiver the tests call them on.
  ActScript() {
    mem::GetAllocator();  // new and delete go through the engine from here on
    EXPECT_TRUE(AIValueTypes_Register());
    EXPECT_TRUE(AIInterpreter::InitBuffers());
    prototype_ = new Modifier_ACT;
    prototype_->RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    act_ = new Modifier_ACT;
  }
  // act_ goes before the actions because its slots may still point at them. The slots keep no
  // reference to these actions, so the fixture has to delete each one itself.
  ~ActScript() override {
    delete act_;
    delete prototype_;
    for (Action* a : actions_) delete a;
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }

  static int32_t Word(const void* p) { return static_cast<int32_t>(script::ToWord(p)); }

  // For arguments pushed by hand, where a reference has to lie between plain values and Call
  // cannot push the whole list.
  static void PushOne(int32_t v) { animscripttest::PushOne(v); }
  static void PushOne(float v) { animscripttest::PushOne(v); }
  static void PushOne(const mth::Vector3& v) { animscripttest::PushOne(v); }

  // Runs the wrapper of number with the receiver and the arguments pushed
  // in order; R is what it pushed (void: nothing).
  template <class R = void, class... A>
  static R Call(uint32_t number, const Modifier* receiver, A... args) {
    // The receiver travels as an instance word beside the arguments and is not one of them, so a
    // test can pass nullptr and still push the same list.
    return animscripttest::CallWithInstance<R>(AIFunctionId(number, kKind),
                                               static_cast<uint32_t>(script::ToWord(receiver)), args...);
  }

  // An action of items over sub-trees of one test leaf each (seconds).
  Action* MakeAction(std::initializer_list<float> durations, uint8_t loopItem = anim::kNoItem) {
    // Each duration makes one item, so {1.0f, 0.5f} is a two-item action of 1.5 seconds. The
    // returned pointer stays owned by actions_, and a test must not delete it.
    auto* a = new Action;
    a->actionFlags = anim::kActionMadeAtRunTime;  // the working slots keep no reference
    for (float d : durations) {
      anim::ActionItem* item = a->AddItem();
      item->subTree = new anim::ActionTree;
      animtreetest::AddLeaf(*item->subTree, nullptr, d);
    }
    a->loopItem = loopItem;
    actions_.push_back(a);
    return a;
  }

  Modifier_ACT* prototype_ = nullptr;
  Modifier_ACT* act_ = nullptr;
  // Owns what MakeAction built. The entries stay alive until the fixture is destroyed, which is
  // after the locals of the test body are gone.
  std::vector<Action*> actions_;
};

TEST_F(ActScript, EveryFunctionIsRegisteredUnderTheKindWithItsName) {
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(i);
    // The registry may hold other functions too, so both the kind and the name prefix must match
    // before a record is counted.
    if ((r->mu32_Id & 0xFFFF) == kKind && std::strncmp(r->mpsz_Name, "ACT_", 4) == 0) {
      numbers.insert(r->mu32_Id >> 16);
      EXPECT_EQ(r->mu32_Kind, kAIKindLibraryFunction);
      EXPECT_NE(r->mp_Implementation, nullptr);
    }
  }
  // The set folds equal numbers together, so this counts distinct function numbers. Adding or
  // removing an ACT_ function means changing the figure here.
  EXPECT_EQ(numbers.size(), 115u);
  // Looks a record up by id, in two steps: id to index, then index to record. The lines below
  // compare implementation pointers to show that several numbers may share one function.
  auto record = [](uint32_t k) { return AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(k, kKind))); };
  EXPECT_STREQ(record(258)->mpsz_Name, "ACT_CurSignalSoundModifierRankGet");
  EXPECT_EQ(record(258)->mp_Implementation, record(245)->mp_Implementation) << "one implementation for both";
  EXPECT_EQ(record(743)->mp_Implementation, record(723)->mp_Implementation);
  EXPECT_EQ(record(200)->mp_Implementation, reinterpret_cast<void*>(&anim::ACT_CurSet));
}

TEST_F(ActScript, KitAndActionQueriesAnswerNeutrallyForWhatNamesNothing) {
  anim::TrackListAnimation walk;
  walk.m_Speed = 3.0f;
  walk.m_Duration = 2.0f;
  walk.m_FrameDuration = 0.1f;
  Action* a = MakeAction({1.0f, 0.5f});
  // Empties the one-second leaf tree, so that the length of item 0 comes from walk: 2.0 s divided
  // by the multiplier 2.0 is 1 s. With the 0.5 s of item 1 the whole action still lasts 1.5 s.
  a->items[0].subTree->Clear();
  a->items[0].animation = &walk;
  a->items[0].frequencyMultiplier = 2.0f;
  a->items[0].customBits = 0xA;
  act_->SetSlot(5, a);

  EXPECT_EQ(Call<int32_t>(128, act_, 5), 1);
  // 1000 is just past the last slot and -1 is before the first, while 6 is a valid slot that holds
  // no action. All three must give the same answer.
  for (int32_t bad : {1000, -1, 6}) EXPECT_EQ(Call<int32_t>(128, act_, bad), 0) << bad;
  EXPECT_FLOAT_EQ(Call<float>(129, act_, 5, 0), 6.0f) << "speed times the multiplier";
  EXPECT_FLOAT_EQ(Call<float>(503, act_, 5, 0), 3.0f);
  // The last argument is a mask: 0xA has bits 2 and 8 set, and 0xA & 2 leaves 2.
  EXPECT_EQ(Call<int32_t>(106, act_, 5, 0, 2), 2);
  // The frame count is the plain duration over the frame duration, 2.0 / 0.1 = 20. The multiplier
  // of 2 does not shorten it.
  EXPECT_EQ(Call<int32_t>(120, act_, 5, 0), 20);
  EXPECT_EQ(Call<int32_t>(123, act_, 5), -1) << "no loop";
  a->loopItem = 1;
  EXPECT_EQ(Call<int32_t>(123, act_, 5), 1);
  a->loopItem = 7;
  EXPECT_EQ(Call<int32_t>(123, act_, 5), -1) << "a loop item past the items is none";
  EXPECT_EQ(Call<int32_t>(121, act_, 5), 2);
  EXPECT_FLOAT_EQ(Call<float>(122, act_, 5, -1), 1.5f) << "the whole action";
  EXPECT_FLOAT_EQ(Call<float>(122, act_, 5, 0), 1.0f) << "2 s at twice the speed";
  EXPECT_EQ(Call<int32_t>(109, act_, 5, 0), static_cast<int32_t>(big::InvalidKey));
  // Items and actions that are not there, and a receiver of another kind.
  EXPECT_FLOAT_EQ(Call<float>(129, act_, 5, 2), 0.0f);
  EXPECT_FLOAT_EQ(Call<float>(122, act_, 999, -1), 0.0f);
  EXPECT_EQ(Call<int32_t>(105, act_, -3, 0), 0);
  EXPECT_EQ(Call<int32_t>(121, nullptr, 5), 0);
  const mth::Vector3 final = Call<mth::Vector3>(502, act_, 5, 1);
  EXPECT_EQ(final.x + final.y + final.z, 0.0f) << "no animation to sample";
  // walk is a local and the action outlives it until the fixture's destructor, so the pointer has
  // to be taken out before the test returns.
  a->items[0].animation = nullptr;

  // Run-time actions: only with a kit, only slots 0 to 999, six items at most.
  EXPECT_EQ(Call<int32_t>(801, act_, 4, 1), -1) << "no kit";
  anim::ActionKit kit;
  act_->SetKit(&kit);
  Call(800, act_, 1000, 2);
  Call(800, act_, -1, 2);
  // Asks for nine items and gets six. The two calls before it name slots outside 0 to 999 and must
  // leave the kit alone.
  Call(800, act_, 4, 9);
  ASSERT_NE(kit.actions[4], nullptr);
  EXPECT_EQ(kit.actions[4]->itemCount, 6);
  const int32_t handle = Call<int32_t>(801, act_, 4, 1);
  // The slot fills the low half and 0x8000 plus the item index the high half, so slot 4, item 1 is
  // 0x80010004.
  EXPECT_EQ(static_cast<uint32_t>(handle), 4u | (0x8001u << 16));
  // The handle names the item's tree wherever a tree is taken.
  Call(790, act_, handle, 77, 1);
  EXPECT_NE(kit.actions[4]->items[1].subTree->FindVariable(77), nullptr);
  // Items run from 0 to 5 here, so item 6 is the first index past the end and its handle names no
  // tree.
  EXPECT_EQ(Call<int32_t>(798, act_, static_cast<int32_t>(Modifier_ACT::DataTreeHandle(4, 6)), 77), 0);
  // The kit is a local while act_ lives on into the fixture's destructor, so it is detached before
  // its actions are released and it goes out of scope.
  act_->SetKit(nullptr);
  kit.ReleaseActions();
}

TEST_F(ActScript, CurrentActionFunctions) {
  // Nothing set: no node, then a node with no action.
  EXPECT_EQ(Call<int32_t>(201, act_), -1);
  EXPECT_EQ(Call<int32_t>(202, act_), -1);
  auto* node = act_->GetTree().CreateNode(anim::kNodeAction, nullptr);
  Call(703, act_, Word(node));
  EXPECT_EQ(act_->GetCurrentActionNode(), node);
  EXPECT_EQ(Call<int32_t>(201, act_), -1);
  EXPECT_EQ(Call<int32_t>(202, act_), -1);
  Call(703, act_, Word(act_));  // a live address that is no node
  EXPECT_EQ(act_->GetCurrentActionNode(), node) << "ignored";

  act_->SetSlot(1, MakeAction({1.0f, 2.0f}));
  // The arguments are the slot and the item to start at. The checks below read them back, then the
  // whole length 1 + 2 = 3 s, then the 1 s of item 0 alone.
  Call(200, act_, 1, 0);
  EXPECT_EQ(Call<int32_t>(201, act_), 1);
  EXPECT_EQ(Call<int32_t>(202, act_), 0);
  EXPECT_FLOAT_EQ(Call<float>(203, act_), 3.0f);
  EXPECT_FLOAT_EQ(Call<float>(223, act_), 1.0f) << "the current item";
  Call(200, act_, 1000, 0);
  EXPECT_EQ(Call<int32_t>(201, act_), 1) << "no such slot: nothing changes";
  // A value this close to zero is kept as exactly 0, which is why the check uses EXPECT_EQ; 1.5
  // comes back as it was written.
  Call(217, act_, 0.00005f);
  EXPECT_EQ(Call<float>(218, act_), 0.0f);
  Call(217, act_, 1.5f);
  EXPECT_FLOAT_EQ(Call<float>(218, act_), 1.5f);
  EXPECT_EQ(Call<int32_t>(256, act_), 0) << "not under a cross-fade";
  act_->FlashMorph();
  EXPECT_EQ(Call<int32_t>(234, act_), 2);

  // The node deleted by a script: the current-action functions find none.
  Call(711, act_, 0, Word(node));
  EXPECT_EQ(act_->GetTree().GetRoot(), nullptr);
  EXPECT_EQ(Call<int32_t>(201, act_), -1);
  EXPECT_FLOAT_EQ(Call<float>(203, act_), 0.0f);
}

TEST_F(ActScript, TreesNodesAndVariables) {
  // Tree word 0 means the receiver's own tree, and parent word 0 makes the new node its root.
  const int32_t mix = Call<int32_t>(710, act_, 0, static_cast<int32_t>(anim::kNodeMix), 0);
  ASSERT_NE(mix, 0);
  EXPECT_EQ(Word(act_->GetTree().GetRoot()), mix);
  std::vector<int32_t> made;
  for (int i = 0; i < 5; ++i) made.push_back(Call<int32_t>(710, act_, 0, static_cast<int32_t>(anim::kNodeEmpty), mix));
  EXPECT_EQ(act_->GetTree().GetRoot()->GetChildren().size(), 5u);
  // The two failures differ: without a receiver the answer is -1, while a receiver that cannot
  // create the node, for want of a tree or a parent, answers 0.
  EXPECT_EQ(Call<int32_t>(710, nullptr, 0, static_cast<int32_t>(anim::kNodeEmpty), mix), -1) << "no receiver";
  anim::ActionTree other;
  auto* foreign = other.CreateNode(anim::kNodeMix, nullptr);
  EXPECT_EQ(Call<int32_t>(710, act_, 0, static_cast<int32_t>(anim::kNodeEmpty), Word(foreign)), 0)
      << "a parent the tree does not hold";
  EXPECT_EQ(Call<int32_t>(710, act_, Word(act_), static_cast<int32_t>(anim::kNodeEmpty), 0), 0) << "no tree";

  // Children into a script array: capacity 2 on 5 children, and a capacity
  // beyond the script's memory bounded by it.
  uint8_t* locals = AIInterpreter::GetLocals();
  // Placed so that exactly three 8-byte elements remain before the locals end. That makes the
  // bound visible: a capacity of 1000 on five children must stop at three.
  auto* array = reinterpret_cast<int64_t*>(locals + AIInterpreter::kLocalBytes - 3 * 8);
  // Zeroed so that array[2] == 0 after the call with capacity 2 proves that nothing was written
  // past the capacity.
  std::memset(array, 0, 3 * 8);
  // Pushes tree, node, array and capacity by hand, in that order, then calls with the receiver
  // alone so that the wrapper takes these four.
  auto children = [&](int32_t capacity) {
    PushOne(0);
    PushOne(mix);
    EXPECT_TRUE(AIStack::PushReference(array, 4));
    PushOne(capacity);
    return Call<int32_t>(720, act_);
  };
  int32_t n = children(2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(array[0], made[0]);
  EXPECT_EQ(array[1], made[1]);
  EXPECT_EQ(array[2], 0);
  n = children(1000);
  EXPECT_EQ(n, 3) << "three elements fit before the locals end";

  // Flags: clear wins over set.
  const int32_t first = made[0];
  const int32_t before = Call<int32_t>(715, act_, 0, first);
  EXPECT_EQ(before & 2, 2);
  // Sets 6 and clears 2. Bit 2 is named in both and ends up cleared, so of the two set bits only 4
  // remains.
  Call(714, act_, 0, first, 6, 2);
  const int32_t after = Call<int32_t>(715, act_, 0, first);
  EXPECT_EQ(after & 4, 4);
  EXPECT_EQ(after & 2, 0);
  // No receiver, no node, or a word that names no node.
  EXPECT_EQ(Call<int32_t>(715, nullptr, 0, first), -1);
  EXPECT_EQ(Call<float>(717, nullptr, 0, first), -1.0f);
  EXPECT_EQ(Call<int32_t>(741, act_, 0, -1), -1);
  EXPECT_EQ(Call<int32_t>(715, act_, 0, Word(act_)), -1);
  EXPECT_EQ(Call<int32_t>(715, act_, 0, 0x7654321), -1);
  Call(714, act_, 0, Word(act_), 0, -1);  // ignored, nothing written

  Call(760, act_, 0, mix, made[1], 0.25f);
  EXPECT_FLOAT_EQ(Call<float>(761, act_, 0, mix, made[1]), 0.25f);
  EXPECT_FLOAT_EQ(Call<float>(761, act_, 0, made[2], made[1]), 0.0f) << "not a mix";
  Call(712, act_, 0, mix, 0xBEEF);
  // The mix was given 0xBEEF on the line above and is found by it; 5 matches the children made
  // earlier. An id that no node carries gives 0.
  EXPECT_EQ(Call<int32_t>(765, act_, 0, 0xBEEF), 5);
  EXPECT_EQ(Call<int32_t>(765, act_, 0, 0xDEAD), 0);

  // Variables, through tree 0 and through the tree's interface word.
  const int32_t treeWord = Call<int32_t>(1000, act_);
  EXPECT_EQ(treeWord, Word(&act_->GetTree()));
  Call(790, act_, 0, 42, 1);
  // Writes through the tree's own word and reads back through tree word 0, which shows that both
  // name the same tree.
  Call(796, act_, treeWord, 42, 1.5f);
  EXPECT_FLOAT_EQ(Call<float>(793, act_, 0, 42), 1.5f);
  EXPECT_EQ(Call<int32_t>(791, act_, 0, 42), 1);
  // Setting a variable does not create it: 43 is still missing afterwards and its getters return
  // zeros.
  Call(797, act_, 0, 43, mth::Vector3{1.0f, 2.0f, 3.0f});  // no variable 43
  EXPECT_EQ(Call<int32_t>(798, act_, 0, 43), 0);
  EXPECT_EQ(Call<int32_t>(792, act_, 0, 43), 0);
  const mth::Vector3 none = Call<mth::Vector3>(794, act_, 0, 43);
  EXPECT_EQ(none.x + none.y + none.z, 0.0f);
  EXPECT_EQ(Call<int32_t>(798, act_, Word(foreign), 42), 0) << "a node is no tree";

  // Deleting the mix deletes its children: their words name nothing now.
  Call(711, act_, 0, mix);
  EXPECT_EQ(act_->GetTree().GetNodeCount(), 0u);
  EXPECT_EQ(Call<int32_t>(715, act_, 0, first), -1);
}

TEST_F(ActScript, MorphsThroughTheScriptSet) {
  Call(600, act_);
  Call(601, act_, 7, 0.5f);
  EXPECT_FLOAT_EQ(Call<float>(609, act_, 0), 0.5f);
  // Together with the entry added above, these 127 calls fill the set to 128. Entry 0 was written
  // separately so that its 0.5 can be told from the rest.
  for (int i = 1; i < 128; ++i) Call(601, act_, i, 1.0f);
  Call(601, act_, 500, 9.0f);
  EXPECT_EQ(act_->GetMorph().GetSet(anim::MorphState::kScriptSet).count, 128u) << "the 129th is refused";
  for (int32_t bad : {-1, 128}) EXPECT_EQ(Call<float>(609, act_, bad), 0.0f) << bad;
  EXPECT_EQ(Call<float>(610, act_, 0), 0.0f) << "the animation set is another";
  // The script's unit is not the stored one: 30 arrives as a blend length of 0.5.
  Call(602, act_, 30);
  EXPECT_FLOAT_EQ(act_->GetMorph().GetSet(anim::MorphState::kScriptSet).blendLength, 0.5f);

  // Values that differ from the defaults go in first, so that the speed of 1 read after Reset
  // shows it was really restored.
  act_->GetMorphPlayback().playSpeed = 4.0f;
  act_->GetMorphPlayback().playbackFlags = 0;
  act_->Reset();
  EXPECT_EQ(Call<int32_t>(603, act_), 1);
  EXPECT_FLOAT_EQ(Call<float>(606, act_), 1.0f);
  EXPECT_EQ(Call<float>(604, act_, 1), 0.0f);
  EXPECT_EQ(Call<float>(604, act_, 0), 0.0f);
  act_->GetMorphPlayback().timeRatio = 0.7f;
  // 0x101 ends up as plain 1 in forceBlend, and the same call takes timeRatio from 0.7 back to 0.
  Call(608, act_, 0x101);
  EXPECT_EQ(act_->GetMorphPlayback().forceBlend, 1);
  EXPECT_EQ(act_->GetMorphPlayback().timeRatio, 0.0f);
  // Passing zeros sets kHold rather than clearing it, so the flag has the opposite sense to the
  // arguments.
  Call(607, act_, 0, 0);
  EXPECT_EQ(act_->GetMorphPlayback().playbackFlags & anim::MorphPlayback::kHold, anim::MorphPlayback::kHold);
}

TEST_F(ActScript, SignalsOfTheCurrentAnimations) {
  anim::SignalDefinition byId;
  auto* id = new ::IdSignalPayload;
  id->mu32_Id = 0x2345;
  byId.SetPayload(id);
  byId.m_Time = 0.25f;
  anim::SignalDefinition bySound;
  auto* sound = new ::SoundSignalPayload;
  // The four fields get different values, so a getter that reads the wrong one cannot pass by
  // chance.
  sound->mu32_ModifierRank = 3;
  sound->mu32_Bank = 4;
  sound->mu32_SoundId = 5;
  sound->mu32_Channel = 6;
  bySound.SetPayload(sound);
  bySound.m_Type = 1;
  bySound.m_SignalFlags = 2;
  // Both signals go under key 7, and the order of adding gives their indices: the id signal is 0
  // and the sound signal is 1.
  act_->GetSignalTable().Add(7, byId, nullptr)->m_Weight = 0.5f;
  act_->GetSignalTable().Add(7, bySound, nullptr);

  EXPECT_EQ(Call<int32_t>(244, act_, 7), 2);
  EXPECT_EQ(Call<int32_t>(244, act_, 8), 0);
  // 0x12345 & 0xFFFF is 0x2345, which equals the stored id, whereas 0x2346 in the next check does
  // not.
  EXPECT_EQ(Call<int32_t>(222, act_, 7, 0x12345), 1) << "the id's low 16 bits";
  EXPECT_EQ(Call<int32_t>(222, act_, 7, 0x2346), 0);
  EXPECT_EQ(Call<int32_t>(222, act_, 8, 0x2345), 0);
  EXPECT_EQ(Call<int32_t>(245, act_, 7, 0), 0x2345);
  EXPECT_FLOAT_EQ(Call<float>(247, act_, 7, 0), 0.5f);
  EXPECT_FLOAT_EQ(Call<float>(248, act_, 7, 0), 0.25f);
  // The same function answers by payload type: the id for index 0 above, the modifier rank for
  // this sound. Number 258 shares the implementation and so gives the same 3.
  EXPECT_EQ(Call<int32_t>(245, act_, 7, 1), 3);
  EXPECT_EQ(Call<int32_t>(258, act_, 7, 1), 3);
  EXPECT_EQ(Call<int32_t>(260, act_, 7, 1), 4);
  EXPECT_EQ(Call<int32_t>(255, act_, 7, 1), 5);
  EXPECT_EQ(Call<int32_t>(259, act_, 7, 1), 6);
  EXPECT_EQ(Call<int32_t>(257, act_, 7, 1), 1);
  EXPECT_EQ(Call<int32_t>(246, act_, 7, 1), 1);
  // An id payload has no sound fields; indices and keys outside give 0.
  EXPECT_EQ(Call<int32_t>(255, act_, 7, 0), 0);
  EXPECT_EQ(Call<int32_t>(245, act_, 7, 2), 0);
  EXPECT_EQ(Call<int32_t>(245, act_, 7, -1), 0);
  EXPECT_EQ(Call<int32_t>(252, act_, 9, 0), 0);
}

}  // namespace
