/*
 * Checks the mailbox modifier from three sides: direct calls, script calls through the stacks, and
 * loading from stored bytes. A posted message lands either in the visible list or in a pending
 * one; Age moves pending messages over and runs lifetimes down, so the tests read the list between
 * steps. The script tests push arguments in call order, run a function by its number and pop the
 * answer. Ids reduces the visible list to its order, which many of the checks compare.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "modifiers/modifier_mssg.h"
#include "modifiers/mssglibrary.h"
#include "modifierstestsupport.h"
#include "script/interpreter.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {



// The third stock integer gets ten times the id, so a check can tell that the payload travelled
// with the header: message 3 carries 30.
ScriptMessage Message(int32_t id, float life = 0.0f, script::Word sender = 0) {
  ScriptMessage m{};
  m.i_Id = id;
  m.f_Life = life;
  m.po_Sender = sender;
  m.t_Stock.mai32_Int[2] = id * 10;
  return m;
}

// Reads through GetCount and At, so pending messages do not appear in the result.
std::vector<int32_t> Ids(const Modifier_MSSG& box) {
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < box.GetCount(); ++i) ids.push_back(box.At(int32_t(i))->i_Id);
  return ids;
}

// Compares the whole struct byte for byte, so a message whose id alone is 0 does not pass as null.
bool IsNull(const ScriptMessage& m) {
  static const ScriptMessage kNull{};
  return std::memcmp(&m, &kNull, sizeof(m)) == 0;
}

TEST(Mailbox, PendingMessagesWaitForTheNextStepAndLifetimesRunOutByTheStep) {
  Modifier_MSSG box;
  ASSERT_TRUE(box.Post(Message(1), false));
  // With the second argument true the message waits in the pending list; the Age below appends it
  // behind message 1.
  ASSERT_TRUE(box.Post(Message(2), true));
  EXPECT_EQ(mssglib::MSSG_GetCount(&box), 1) << "a pending message is not counted";
  box.Age(0.125f);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{1, 2}));

  // 0.5 of life with steps of 0.125: alive after three steps, gone after
  // the fourth; a lifetime of 0 never runs out.
  Modifier_MSSG timed;
  timed.Post(Message(5, 0.5f), false);
  timed.Post(Message(6, 0.0f), false);
  // Steps of 0.125 add up without rounding, so exactly 0.5 has passed after the fourth. The
  // message goes when its life is used up, not one step later.
  for (int step = 1; step <= 3; ++step) {
    timed.Age(0.125f);
    EXPECT_EQ(Ids(timed), (std::vector<int32_t>{5, 6})) << step;
  }
  timed.Age(0.125f);
  EXPECT_EQ(Ids(timed), (std::vector<int32_t>{6}));
  for (int step = 0; step < 1000; ++step) timed.Age(0.125f);
  EXPECT_EQ(Ids(timed), (std::vector<int32_t>{6}));

  // Two neighbours expiring in one step both go; the order stays.
  Modifier_MSSG pair;
  // A life of 0.1 is shorter than one step, so messages 2 and 3 expire together. They are
  // neighbours because a removal loop that moves on past the slot it just refilled would miss the
  // second one.
  for (const ScriptMessage& m : {Message(1, 1.0f), Message(2, 0.1f), Message(3, 0.1f), Message(4, 1.0f)})
    pair.Post(m, false);
  pair.Age(0.125f);
  EXPECT_EQ(Ids(pair), (std::vector<int32_t>{1, 4}));
}

TEST(Mailbox, ASendersDestructionTakesItsMessagesAtTheNextStep) {
  // Messages name their sender by script word, so the object has to come from the address window.
  Gao* sender = modtest::NewInWindow<Gao>();
  Modifier_MSSG box;
  box.Post(Message(1, 10.0f, script::ToWord(sender)), false);
  box.Post(Message(2, 0.0f, script::ToWord(sender)), false);
  box.Post(Message(3), false);
  box.Age(0.125f);
  EXPECT_EQ(box.GetCount(), 3u);
  // Raises the flag but keeps the object allocated, so the stored word still names live memory
  // during the step. Message 2 has an endless life, yet it goes as well.
  sender->mu32_StateFlags |= Gao::kStateDestroyQueued;
  EXPECT_EQ(box.GetCount(), 3u) << "nothing goes before the step";
  box.Age(0.125f);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{3}));
  modtest::DeleteInWindow(sender);
}

TEST(Mailbox, TakingOutDeletingAndReadingFollowTheirOrderRules) {
  // Each use starts again from 1, 2, 3 in the visible list, since the calls under test reorder or
  // shorten it.
  auto abc = [](Modifier_MSSG& box) {
    box.ClearAll();
    for (int32_t id : {1, 2, 3}) box.Post(Message(id), false);
  };
  Modifier_MSSG box;
  abc(box);
  // Delete moves the last message, 3, into slot 0 instead of shifting, so an index held across a
  // Delete may name another message afterwards. The two pops below keep the order of the rest.
  mssglib::MSSG_Delete(&box, 0);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{3, 2})) << "the last message fills the hole";
  abc(box);
  ScriptMessage out{};
  mssglib::MSSG_PopFirst(&box, &out);
  EXPECT_EQ(out.i_Id, 1);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{2, 3}));
  abc(box);
  mssglib::MSSG_Pop(&box, &out);
  EXPECT_EQ(out.i_Id, 3);
  EXPECT_EQ(out.t_Stock.mai32_Int[2], 30);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{1, 2}));

  // Indexes outside the list read the null message or 0 and change nothing.
  abc(box);
  // 3 is the first index past the end and 0x80000000 the lowest int32_t.
  for (int32_t bad : {-1, 3, 1000, int32_t(0x80000000)}) {
    mssglib::MSSG_Read(&box, bad, &out);
    EXPECT_TRUE(IsNull(out)) << bad;
    EXPECT_EQ(mssglib::MSSG_ReadId(&box, bad), 0);
    // Id 99 would show up in Ids if a refused write reached a slot.
    ScriptMessage written = Message(99);
    mssglib::MSSG_Write(&box, bad, &written);
    mssglib::MSSG_Delete(&box, bad);
    EXPECT_EQ(Ids(box), (std::vector<int32_t>{1, 2, 3})) << bad;
  }
  ScriptMessage replacement = Message(7);
  mssglib::MSSG_Write(&box, 1, &replacement);
  EXPECT_EQ(Ids(box), (std::vector<int32_t>{1, 7, 3}));

  // The lowest index of a shared id; -1 without one.
  box.Post(Message(7), false);
  // The list is now 1, 7, 3, 7, so indexes 1 and 3 both match.
  EXPECT_EQ(mssglib::MSSG_SearchId(&box, 7), 1);
  EXPECT_EQ(mssglib::MSSG_SearchId(&box, 8), -1);

  // Empty: the takes give the null message.
  box.ClearAll();
  mssglib::MSSG_Pop(&box, &out);
  EXPECT_TRUE(IsNull(out));
  mssglib::MSSG_PopFirst(&box, &out);
  EXPECT_TRUE(IsNull(out));

  // Clearing the visible list keeps the pending one; the flag refresh
  // empties both; a copy starts empty.
  box.Post(Message(1), false);
  box.Post(Message(2), true);
  mssglib::MSSG_CurFrameClear(&box);
  EXPECT_EQ(box.GetCount(), 0u);
  EXPECT_EQ(box.GetPendingCount(), 1u);
  box.Post(Message(3), false);
  // The box holds one visible and one pending message here, so the sum would reveal a copy of
  // either list.
  Modifier* copy = box.Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(Modifier::As<Modifier_MSSG>(copy), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_MSSG>(copy)->GetCount() + Modifier::As<Modifier_MSSG>(copy)->GetPendingCount(), 0u);
  copy->Unregister(true);
  box.Reinit();
  EXPECT_EQ(box.GetCount() + box.GetPendingCount(), 0u);
}

// Sets up two objects: home is the script's own, other receives the network pushes. box hangs on
// no object and is handed to the calls directly; otherBox is attached to other, because a network
// push finds its mailbox through an object and a rank.
class MailboxScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    home = modtest::NewInWindow<Gao>();
    other = modtest::NewInWindow<Gao>();
    box = modtest::NewInWindow<Modifier_MSSG>();
    otherBox = modtest::NewInWindow<Modifier_MSSG>();
    other->AddModifier(otherBox);
    // SetUp runs after the members are built, so this follows the BeginInstance(nullptr) in the
    // ScriptCalls constructor.
    AIContext::Get()->mp_HomeObject = AIContext::Get()->mp_CurrentObject = home;
  }
  void TearDown() override {
    // The context lets go of home before its memory is freed, so it is not left with a dangling
    // pointer.
    AIContext::Get()->mp_HomeObject = AIContext::Get()->mp_CurrentObject = nullptr;
    modtest::DeleteInWindow(box);
    modtest::DeleteInWindow(otherBox);
    modtest::DeleteInWindow(other);
    modtest::DeleteInWindow(home);
  }
  // A message variable of the running script: its bytes on the value
  // buffer (an entry of its own), its address the argument on top.
  static ScriptMessage* PushVariable(const ScriptMessage& m) {
    auto* p = static_cast<ScriptMessage*>(AIStack::PushValue(&m, sizeof(m)));
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(AIStack::PushReference(p, sizeof(m)));
    return p;
  }
  Modifier_MSSG prototype;
  // Declared after prototype because its constructor registers the library on it; members are
  // built in this order and destroyed in reverse.
  modtest::ScriptCalls calls{prototype};
  Gao* home = nullptr;
  Gao* other = nullptr;
  Modifier_MSSG* box = nullptr;
  Modifier_MSSG* otherBox = nullptr;
};

using C = modtest::ScriptCalls;
constexpr uint32_t kMssg = Modifier_MSSG::kKind;

TEST_F(MailboxScripts, TheLibraryRegistersTheMessageTypeFunctionsAndFields) {
  const AIFunctionRecord* type = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(1, kMssg)));
  // The id is compared before the other fields, so a lookup that lands on another record ends the
  // test here.
  ASSERT_EQ(type->mu32_Id, AIFunctionId(1, kMssg));
  EXPECT_EQ(type->mu32_Kind, uint32_t(kAIKindValueType));
  EXPECT_EQ(type->mu32_Size, 156u);
  EXPECT_STREQ(type->mpsz_Name, "TYPE_message");
  for (uint32_t k = 200; k <= 204; ++k) {
    const AIFunctionRecord* field = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(k, kMssg)));
    ASSERT_EQ(field->mu32_Id, AIFunctionId(k, kMssg));
    EXPECT_EQ(field->mu32_Kind, uint32_t(kAIKindFieldKeyword));
  }
  uint32_t count = 0;
  const mssglib::FunctionEntry* entries = mssglib::GetFunctions(&count);
  ASSERT_EQ(count, mssglib::kFunctionCount);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = entries[i].mu32_Number;
    // Numbers 111 and 115 to 119 must stay out of the function table.
    EXPECT_TRUE(n != 111 && !(n >= 115 && n <= 119)) << n;
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(n, kMssg)));
    ASSERT_EQ(r->mu32_Id, AIFunctionId(n, kMssg));
    EXPECT_STREQ(r->mpsz_Name, entries[i].mpsz_Name);
  }

  // A literal: pushed by address, the code goes on 320 bytes further.
  AICell code[41] = {};
  // The literal starts in the cell right behind the one the wrapper is called with. Forty cells of
  // 8 bytes make the 320, more than the 156 bytes of the message type.
  ScriptMessage literal = Message(42);
  std::memcpy(&code[1], &literal, sizeof(literal));
  AIStack::Reset(0, 0);
  EXPECT_EQ(type->mp_Wrapper(&code[0]), AINext(&code[0], 40));
  EXPECT_EQ(C::Pop<ScriptMessage>().i_Id, 42);
}

TEST_F(MailboxScripts, PushesFillTheSenderAndTakeTheirFlags) {
  C::Push(Message(1));
  // Flag 1 makes message 1 pending and flag 0 puts message 2 straight into the list, so the count
  // read below is 1.
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(102, kMssg, box));
  C::Push(Message(2, 0.0f, script::ToWord(other)));
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(102, kMssg, box));
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  ASSERT_TRUE(C::Run(100, kMssg, box));
  EXPECT_EQ(C::Pop<int32_t>(), 1);
  box->Age(0.125f);
  // Message 2 was visible first and message 1 joined it in the step, so index 0 holds id 2 and
  // index 1 holds id 1.
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(104, kMssg, box));  // mssglib::MSSG_Read(1)
  const ScriptMessage first = C::Pop<ScriptMessage>();
  EXPECT_EQ(first.i_Id, 1);
  EXPECT_EQ(first.po_Sender, script::ToWord(home)) << "a null sender becomes the current object";
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(145, kMssg, box));  // mssglib::MSSG_ReadSender(0)
  EXPECT_EQ(C::Pop<script::Word>(), script::ToWord(other)) << "a sender given is kept";
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(132, kMssg, box));  // MSSG_ReadInt3(1)
  EXPECT_EQ(C::Pop<int32_t>(), 10);
  C::Push(int32_t(-1));
  ASSERT_TRUE(C::Run(104, kMssg, box));
  EXPECT_TRUE(IsNull(C::Pop<ScriptMessage>()));

  // SetNull zeroes the variable and leaves it as the result.
  ScriptMessage* variable = PushVariable(Message(9));
  ASSERT_TRUE(C::Run(106, kMssg, nullptr));
  EXPECT_TRUE(IsNull(*variable));
  EXPECT_TRUE(IsNull(C::Pop<ScriptMessage>()));

  // Network pushes: target 0 delivers nothing; -1 goes to the current
  // object's mailbox of the rank, the sender being the script's object.
  AIStack::Reset(0, 0);
  for (int32_t target : {0, -1}) {
    AIStack::Reset(0, 0);
    // The home object stays home while the current object becomes other; with the two apart, the
    // checks can tell the sender from the receiver.
    AIContext::Get()->mp_CurrentObject = other;
    // The variable lies below the arguments, in an entry of its own.
    const ScriptMessage five = Message(5);
    void* variable5 = AIStack::PushValue(&five, sizeof(five));
    C::Push(target);
    C::Push(int32_t(0));
    ASSERT_TRUE(AIStack::PushReference(variable5, sizeof(five)));
    C::Push(int32_t(0));
    ASSERT_TRUE(C::Run(112, kMssg, nullptr));
    EXPECT_EQ(otherBox->GetCount(), target == -1 ? 1u : 0u) << target;
  }
  EXPECT_EQ(otherBox->At(0)->po_Sender, script::ToWord(home));
  // A rank with no mailbox delivers nothing.
  mssglib::MSSG_NetPush(-1, 1, otherBox->At(0), 0);
  EXPECT_EQ(otherBox->GetCount(), 1u);

  // The static push finds the object by key.
  modtest::KeyedObjects preloader;
  preloader.m_Objects[0x5150] = other;
  ScriptMessage m = Message(6);
  // Target and key vary in turn: a known key with target 0, an unknown key with target -1, then
  // both right, which alone adds message 6.
  mssglib::MSSG_NetPushStatic(0, 0x5150, 0, &m, 0);
  EXPECT_EQ(otherBox->GetCount(), 1u);
  mssglib::MSSG_NetPushStatic(-1, 0x5151, 0, &m, 0);
  EXPECT_EQ(otherBox->GetCount(), 1u);
  mssglib::MSSG_NetPushStatic(-1, 0x5150, 0, &m, 0);
  EXPECT_EQ(Ids(*otherBox), (std::vector<int32_t>{5, 6}));

  // A message modifier's functions on another kind change nothing.
  auto* plain = modtest::NewInWindow<Modifier>();
  C::Push(Message(1));
  C::Push(int32_t(0));
  // The call still succeeds on a modifier of another kind, and the count call answers 0, so a
  // script goes on running.
  ASSERT_TRUE(C::Run(102, kMssg, plain));
  ASSERT_TRUE(C::Run(100, kMssg, plain));
  EXPECT_EQ(C::Pop<int32_t>(), 0);
  modtest::DeleteInWindow(plain);
}

TEST(MailboxFiles, AStoredMailboxLoadsEmptyAndADamagedOneIsRefused) {
  modtest::KindLoading loading;
  const std::vector<uint8_t> whole = modtest::WriteMssgFile();
  loading.files.Add(0x2001, whole);
  Modifier* loaded = loading.Load(Modifier_MSSG::kKind, 0x2001);
  ASSERT_NE(Modifier::As<Modifier_MSSG>(loaded), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_MSSG>(loaded)->GetCount(), 0u);
  EXPECT_EQ(loaded->GetCapabilities(), Modifier::kCapApply);
  loaded->Unregister(true);
  big::Key key = 0x2100;
  for (size_t n = 0; n < whole.size(); ++n) {
    // A new key for each length makes each load read its own cut file. Lengths run from 0, the
    // empty file, to one byte short of the whole.
    loading.files.Add(++key, std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
    EXPECT_EQ(loading.Load(Modifier_MSSG::kKind, key), nullptr) << n;
  }
}

}  // namespace
