/*
 * Checks how a call turns a function's stored bytes into an ActionContext, and how super picks its
 * starting point on a prototype chain. The tests write small headers by hand, hand them to
 * ActivateFunction, and compare the frame's registers, activation object and body with what the
 * bytes declare. The fixture's held slots keep the created objects referenced for the length of a
 * test, so the tests work with plain pointers. A frame from ActivateFunction belongs to the test,
 * which releases it when its checks are done.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plyx/core/player/playercore.h"
#include "plyx/core/script/actioncontext.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

class FunctionCallTest : public testsupport::PlayerFixture {
 protected:
  // The slots are cleared before the base fixture's teardown, so these references are gone by the
  // time it runs.
  void TearDown() override {
    for (ScriptValue& v : held) v.Clear();
    PlayerFixture::TearDown();
  }
  // The returned pointer is borrowed: the reference sits in the slot, so callers neither clear nor
  // release it. The form tells how the header bytes in code are laid out, and it must match them.
  ScriptObject* Function(const std::vector<uint8_t>& code, uint8_t form) {
    ScriptValue& slot = held[heldCount++];
    EXPECT_TRUE(player->SetNewObject(&slot, true));
    ScriptObject* f = slot.GetObject();
    static_cast<ScriptFunction*>(f)->SetCode(code.data(), static_cast<uint32_t>(code.size()), form);
    return f;
  }
  ScriptObject* Object() {
    ScriptValue& slot = held[heldCount++];
    EXPECT_TRUE(player->SetNewObject(&slot, false));
    return slot.GetObject();
  }
  bool Has(ScriptObject* o, const char* name) { return o->FindMember(name) != nullptr; }
  // Gives -1 when the value read is not a number, so -1 is no use as an expected value. The number
  // is copied out before the local value is cleared.
  double Number(ScriptObject* o, const char* name) {
    ScriptValue v;
    player->GetMemberByName(o, name, &v);
    const double n = v.IsNumber() ? v.GetNumber() : -1;
    v.Clear();
    return n;
  }
  // Function and Object calls take one slot apiece and never give it back within a test, so a test
  // can make at most 32 objects in total.
  ScriptValue held[32];
  int heldCount = 0;
};

TEST_F(FunctionCallTest, FramesFollowTheFunctionHeader) {
  // DefineFunction2: two parameters on the activation object, one
  // register, this preloaded; body of three bytes.
  const std::vector<uint8_t> code2 = {2, 0, 1, 1, 0, 0, 'a', 0, 0, 'b', 0, 3, 0, 0x07, 0x08, 0x09};
  // The bytes read as: parameter count 2 in two bytes, low byte first; register count 1; flags
  // 0x0001; then for a parameter its register number (0 means a named variable), its name and a
  // zero byte; then body length 3 and the body.
  ScriptObject* f2 = Function(code2, ScriptFunction::kDefineFunction2);
  ScriptObject* self = Object();
  ScriptValue args[3];
  for (int i = 0; i < 3; ++i) args[i].SetInteger(ctx, 10 + i);

  ActionContext* ac = player->ActivateFunction(f2, self, nullptr, args, 3, false);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->bodyLength, 3);
  EXPECT_EQ(ac->body[0], 0x07);
  ASSERT_EQ(ac->registerCount, 1);
  // Preloads start at register 1, while a count of 1 gives register 0 alone, so the preloaded this
  // has no place to go and register 0 stays undefined.
  EXPECT_TRUE(ac->registers[0].IsUndefined()) << "with one register this goes nowhere";
  ScriptObject* activation = ac->activation.GetObject();
  EXPECT_FALSE(Has(activation, "this")) << "preloaded this is not a variable";
  EXPECT_EQ(Number(activation, "a"), 10);
  EXPECT_EQ(Number(activation, "b"), 11);
  EXPECT_FALSE(Has(activation, "c"));
  EXPECT_FALSE(ac->argumentsBuilt) << "nothing read arguments yet";
  EXPECT_EQ(ac->argumentsValue.GetObject(), nullptr);
  // The arguments object is made on demand here: before this call argumentsValue is empty,
  // afterwards it holds the three values passed, including the 12 that has no parameter name.
  ASSERT_TRUE(player->BuildArguments(ac));
  ScriptObject* arguments = ac->argumentsValue.GetObject();
  ASSERT_NE(arguments, nullptr);
  EXPECT_EQ(arguments->GetLength(), 3) << "the surplus argument is seen through arguments only";
  ScriptValue third;
  ASSERT_TRUE(arguments->GetElement(2, &third));
  EXPECT_EQ(third.GetNumber(), 12);
  third.Clear();
  EXPECT_EQ(ac->callKind, ActionContext::kCall);
  ac->Release();

  // Missing parameters are defined as undefined.
  ac = player->ActivateFunction(f2, self, nullptr, args, 1, true);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->callKind, ActionContext::kConstruct);
  // One argument was passed for two parameters. The member b must exist as well as be undefined,
  // because a missing member would let a lookup of b go on elsewhere.
  ASSERT_TRUE(Has(ac->activation.GetObject(), "b"));
  EXPECT_TRUE(ac->activation.GetObject()->FindMember("b")->value.IsUndefined());
  ac->Release();

  // Preloads fill registers from 1; parameters may live in registers.
  const std::vector<uint8_t> code3 = {1, 0, 4, 0x05, 0x00, 3, 'x', 0, 0, 0};
  // One parameter, four registers, flags 0x0005. This goes to register 1 and arguments to register
  // 2, and x names register 3 itself, so it receives the first argument, 10, and no variable is
  // made for it.
  ScriptObject* f3 = Function(code3, ScriptFunction::kDefineFunction2);
  ac = player->ActivateFunction(f3, self, nullptr, args, 2, false);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(ac->registers[1].GetObject(), self);
  EXPECT_EQ(ac->registers[2].GetObject(), ac->argumentsValue.GetObject());
  EXPECT_EQ(ac->registers[3].GetNumber(), 10);
  EXPECT_FALSE(Has(ac->activation.GetObject(), "x"));
  EXPECT_FALSE(Has(ac->activation.GetObject(), "arguments"));
  ac->Release();

  // DefineFunction: parameters by name, this and arguments as variables.
  const std::vector<uint8_t> code1 = {1, 0, 'p', 0, 0, 0};
  // The older layout has neither a register count nor flags, and no register byte before a name:
  // count 1, "p" with its zero, body length 0.
  ac = player->ActivateFunction(Function(code1, ScriptFunction::kDefineFunction), self, nullptr, args, 2, false);
  ASSERT_NE(ac, nullptr);
  EXPECT_EQ(Number(ac->activation.GetObject(), "p"), 10);
  EXPECT_TRUE(Has(ac->activation.GetObject(), "this"));
  EXPECT_TRUE(Has(ac->activation.GetObject(), "arguments"));
  EXPECT_EQ(ac->registerCount, 0);
  ac->Release();

  // A body declared past the code is cut at the code's end.
  const std::vector<uint8_t> longBody{0, 0, 9, 0, 0x07};
  // No parameters and a declared length of 9, but one byte follows the length, so bodyLength
  // becomes 1 instead of reaching past the stored code.
  ActionContext* cut =
      player->ActivateFunction(Function(longBody, ScriptFunction::kDefineFunction), self, nullptr, args, 1, false);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->bodyLength, 1);
  EXPECT_EQ(cut->body[0], 0x07);
  cut->Release();
  // Headers that do not fit their code give no frame.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{5, 0, 'a', 0}, std::vector<uint8_t>{1, 0, 'a', 'b'},
                                          std::vector<uint8_t>{1}}) {
    // The first header promises five parameters but its bytes end after one name, the second has a
    // name without its zero byte, and the third stops halfway through the two-byte count.
    EXPECT_EQ(player->ActivateFunction(Function(bad, ScriptFunction::kDefineFunction), self, nullptr, args, 1, false),
              nullptr);
  }
  for (ScriptValue& a : args) a.Clear();
}

// super.method() in a function found two prototypes above this finds the
// method one prototype further up.
TEST_F(FunctionCallTest, SuperStartsAboveTheLevelOfTheCalledFunction) {
  ScriptObject* self = Object();
  ScriptObject* p1 = Object();
  ScriptObject* p2 = Object();
  ScriptObject* p3 = Object();
  auto link = [&](ScriptObject* o, ScriptObject* proto) {
    ScriptValue v;
    v.SetObject(proto);
    o->SetProto(v, 3);
    v.Clear();
  };
  // The chain is self, p1, p2, p3, and the number stored under "method" tells which prototype
  // answered.
  link(self, p1);
  link(p1, p2);
  link(p2, p3);
  p1->SetMemberNumber("method", 1, false, 0);
  p2->SetMemberNumber("method", 2, false, 0);
  p3->SetMemberNumber("method", 3, false, 0);
  const std::vector<uint8_t> code = {0, 0, 0, 0, 0, 0, 0};  // no parameters, flags 0
  ScriptObject* f = Function(code, ScriptFunction::kDefineFunction2);

  // The third argument is the object on which the function was found. With p2 there, the search
  // through super begins at p3 and yields 3, although self is still this.
  ActionContext* ac = player->ActivateFunction(f, self, p2, nullptr, 0, false);
  ASSERT_NE(ac, nullptr);
  ScriptValue super;
  ASSERT_TRUE(player->GetMemberByName(ac->activation.GetObject(), "super", &super));
  ScriptObject* s = super.GetObject();
  ASSERT_NE(s, nullptr);
  ScriptAtom* method = player->InternAtom("method");
  ScriptValue found;
  EXPECT_TRUE(player->GetSuperMember(s, method, &found));
  EXPECT_EQ(found.GetNumber(), 3);
  found.Clear();
  ac->Release();

  // Found on self's own prototype: super starts one level above it.
  ac = player->ActivateFunction(f, self, p1, nullptr, 0, false);
  ScriptValue super1;
  ASSERT_TRUE(player->GetMemberByName(ac->activation.GetObject(), "super", &super1));
  EXPECT_TRUE(player->GetSuperMember(super1.GetObject(), method, &found));
  EXPECT_EQ(found.GetNumber(), 2);
  // A frame entered through a super object gets the real this.
  ActionContext* inner = player->ActivateFunction(f, super1.GetObject(), nullptr, nullptr, 0, false);
  EXPECT_EQ(inner->thisValue.GetObject(), self);
  inner->Release();
  ac->Release();
  found.Clear();
  super.Clear();
  super1.Clear();
  // InternAtom's reference is given back last, after the lookups that use the atom.
  ScriptAtomRef::Release(method);
}

}  // namespace
}  // namespace plyx
