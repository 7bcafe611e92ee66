// The natives of Object, Function, Number, Boolean and the global
// functions, and the global object's native factories.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plyx/classes/natives/objectnatives.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"

namespace plyx {
namespace {

using testsupport::HeldValue;

// Fixture that calls the native group handlers directly through Run. SetUp supplies a current
// movie context and the global object, Run packs the arguments into a NativeCall, and Text turns
// an answer into a string the tests can compare.
class NativesTest : public testsupport::PlayerFixture {
 protected:
  // The base SetUp comes first because the context lookup already needs player. gtest skips the
  // test body after a fatal failure in SetUp, so the tests use global without checking it for
  // null.
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    global = GetGlobalObject(player, true);
    ASSERT_NE(global, nullptr);
  }

  // Runs a group handler; args are numbers or texts given as values.
  void Run(NativeHandler handler, uint32_t index, ScriptObject* self, std::vector<ScriptValue*> args,
           ScriptValue* result, bool construct = false) {
    // NativeCall takes its arguments as one contiguous array, while the caller holds pointers to
    // scattered values, so they are gathered here. The vector lives until the handler has
    // returned, which keeps call.args valid for the whole call.
    std::vector<HeldValue> copies(args.size());
    for (size_t i = 0; i < args.size(); ++i) copies[i].Assign(ctx, *args[i]);
    NativeCall call;
    call.player = player;
    call.self = self;
    // A call without arguments passes null and a count of 0, so a handler has to look at argCount
    // before it touches args.
    call.args = copies.empty() ? nullptr : copies.data();
    call.argCount = static_cast<int32_t>(copies.size());
    call.result = result;
    // Tells a constructor whether it runs under new or as a plain function; the same index may
    // answer differently in the two cases.
    call.construct = construct ? 1 : 0;
    handler(call, index);
  }
  std::string Text(const ScriptValue& v) {
    // The caller owns the returned string, so it is copied before FreeEntry takes it back. A null
    // answer becomes a visible placeholder, because a std::string cannot be built from null.
    char* t = player->ValueToString(v);
    std::string s = t ? t : "<null>";
    PlyxMem::FreeEntry(t);
    return s;
  }
  ScriptValue* Str(HeldValue* v, const char* s) {
    v->SetChars(ctx, s);
    return v;
  }
  ScriptValue* Num(HeldValue* v, double d) {
    v->SetNumber(ctx, d);
    return v;
  }

  // Serves as self for natives run as plain functions, and as the object on which names such as
  // ASnative are looked up.
  ScriptObject* global = nullptr;
};

// Sends one table through GlobalFunctionNatives and compares the answers as text, so numbers, NaN
// and strings are all checked the same way.
TEST_F(NativesTest, GlobalFunctionsTable) {
  struct Case {
    // Selects the function: 0 escapes text with percent codes, 1 undoes that, 2 parses an integer
    // and 3 parses a leading decimal number, ignoring what follows it.
    uint32_t index;
    // Escaping works byte by byte: the two bytes C3 A9 give %C3%A9, and even a hyphen becomes %2D.
    // In the other direction a plus turns into a space, the incomplete code in %41%4 is dropped
    // and leaves A, and %G1 keeps just the 1.
    const char* text;
    double radix;  // NaN: no radix argument
    const char* expected;
  };
  const double none = std::nan("");
  // Integer parsing picks the base from the prefix when no radix is given: 0x1A is 16 + 10 = 26,
  // 012 is octal 8 + 2 = 10, and 08 falls back to decimal because 8 is no octal digit. A sign
  // before 0x gives NaN, as does radix 37. With radix 10 the text 0x10 answers 10, so the prefix
  // is skipped but no longer sets the base. Twenty nines answer 1e+20, so the value is not limited
  // to 32 bits.
  const Case cases[] = {
      {2, "0x1A", none, "26"},
      {2, "-0x1A", none, "NaN"},
      {2, "012", none, "10"},
      {2, "08", none, "8"},
      {2, "0x10", 10, "10"},
      {2, "10", 37, "NaN"},
      {2, "  -z", 36, "-35"},
      {2, "99999999999999999999", none, "1e+20"},
      {3, "3.5px", none, "3.5"},
      {3, "", none, "NaN"},
      {3, " \t-1.5e3x", none, "-1500"},
      {3, "1e", none, "1"},
      {0, " ", none, "%20"},
      {0, "\xC3\xA9", none, "%C3%A9"},
      {0, "a-Z9", none, "a%2DZ9"},
      {1, "%41%4", none, "A"},
      {1, "%G1", none, "1"},
      {1, "a+b", none, "a b"},
      {1, "%", none, ""},
      {1, "\xC3\xA9%21", none, "\xC3\xA9!"},
  };
  for (const Case& c : cases) {
    HeldValue text, radix, result;
    Str(&text, c.text);
    Num(&radix, c.radix);
    std::vector<ScriptValue*> args{&text};
    // The radix is left out of the call altogether, since a NaN passed along would still count as
    // a second argument. NaN never equals itself, hence the isnan test.
    if (!std::isnan(c.radix)) args.push_back(&radix);
    Run(&GlobalFunctionNatives, c.index, global, args, &result);
    EXPECT_EQ(Text(result), c.expected) << "index " << c.index << " of \"" << c.text << "\"";
  }
  // Without an argument nothing is answered; index 4 does nothing.
  HeldValue result, text;
  Str(&text, "x");
  Run(&GlobalFunctionNatives, 2, global, {}, &result);
  EXPECT_TRUE(result.IsUndefined());
  Run(&GlobalFunctionNatives, 4, global, {&text}, &result);
  EXPECT_TRUE(result.IsUndefined());
}

TEST_F(NativesTest, NumberToStringWithRadix) {
  struct Case {
    double number;
    double radix;
    const char* expected;
  };
  // A radix other than 10 works on a 32-bit integer: 2.5 loses its fraction and gives binary 10,
  // while 1e10 and NaN both end at the lowest value, -2^31, which is -80000000 in hex. Radix 1 is
  // out of range and falls back to decimal, so 2.5 stays whole.
  const Case cases[] = {{255, 16, "ff"}, {-255, 16, "-ff"}, {2.5, 2, "10"}, {2.5, 10, "2.5"},
                        {2.5, 1, "2.5"}, {1e10, 16, "-80000000"}, {std::nan(""), 2, "-10000000000000000000000000000000"}};
  for (const Case& c : cases) {
    HeldValue object;
    ASSERT_TRUE(player->SetNewObject(&object, false));
    // Turns the plain object into a Number object holding the value; without this step the handler
    // would have no number to convert.
    ASSERT_TRUE(MakeNumberObject(object.GetObject(), c.number));
    HeldValue radix, result;
    Num(&radix, c.radix);
    Run(&NumberNatives, 1, object.GetObject(), {&radix}, &result);
    EXPECT_EQ(Text(result), c.expected) << c.number << " radix " << c.radix;
  }
  // A plain object is not a Number: no answer.
  HeldValue plain, result;
  ASSERT_TRUE(player->SetNewObject(&plain, false));
  Run(&NumberNatives, 0, plain.GetObject(), {}, &result);
  EXPECT_TRUE(result.IsUndefined());
}

// Index 2 is the constructor of both Boolean and Number, and index 9 that of Object. The test runs
// them with and without the construct flag, because the answer depends on it.
TEST_F(NativesTest, ConstructorsCalledAndConstructed) {
  HeldValue result;
  Run(&BooleanNatives, 2, global, {}, &result);
  EXPECT_TRUE(result.IsUndefined()) << "Boolean() without an argument";
  Run(&NumberNatives, 2, global, {}, &result);
  EXPECT_EQ(Text(result), "0") << "Number()";

  HeldValue made;
  ASSERT_TRUE(player->SetNewObject(&made, false));
  // Under construction the handler works on self: made starts as a plain object and afterwards
  // holds a boolean. The missing argument counts as false here, whereas the plain call above gives
  // no answer at all.
  Run(&BooleanNatives, 2, made.GetObject(), {}, &result, true);
  // Starts as true so that the false checked below must have been written by BooleanObjectValue.
  bool flag = true;
  ASSERT_TRUE(BooleanObjectValue(made.GetObject(), &flag));
  EXPECT_FALSE(flag) << "new Boolean() holds false";
  HeldValue text;
  Run(&BooleanNatives, 1, made.GetObject(), {}, &text);
  EXPECT_EQ(Text(text), "false");

  // new Object(5): a Number object holding 5 replaces the construction's this.
  HeldValue self, five, wrapped;
  Num(&five, 5);
  ASSERT_TRUE(player->SetNewObject(&self, false));
  // Unlike the Boolean constructor, which fills self in place, this one hands back a different
  // object through result, so the checks look at wrapped and not at self.
  Run(&ObjectNatives, 9, self.GetObject(), {&five}, &wrapped, true);
  ASSERT_NE(wrapped.GetObject(), nullptr);
  EXPECT_NE(wrapped.GetObject(), self.GetObject());
  EXPECT_EQ(wrapped.GetObject()->ClassKind(), kClassNumber);
  HeldValue value;
  Run(&NumberNatives, 0, wrapped.GetObject(), {}, &value);
  EXPECT_EQ(Text(value), "5");
  // Object() called plainly: a new plain object.
  HeldValue plain;
  Run(&ObjectNatives, 9, global, {}, &plain);
  ASSERT_NE(plain.GetObject(), nullptr);
  EXPECT_EQ(plain.GetObject()->ClassKind(), 0);
}

// The indexes used here are 4 for toString, 5 for hasOwnProperty, 6 for isPrototypeOf and 7 for
// isPropertyEnumerable.
TEST_F(NativesTest, ObjectMethods) {
  HeldValue fn, result;
  ASSERT_TRUE(player->SetNewObject(&fn, true));
  // The handler is never called; fn just has to be a function so that toString answers differently
  // for it than for the global object.
  fn.GetObject()->SetNativeHandler(&ObjectNatives);
  Run(&ObjectNatives, 4, fn.GetObject(), {}, &result);
  EXPECT_EQ(Text(result), "[type Function]");
  Run(&ObjectNatives, 4, global, {}, &result);
  EXPECT_EQ(Text(result), "[object Object]");

  // hasOwnProperty of an inherited name; isPropertyEnumerable of __proto__.
  HeldValue proto, child, one;
  Num(&one, 1);
  ASSERT_TRUE(player->SetNewObject(&proto, false));
  ASSERT_TRUE(player->SetNewObject(&child, false));
  proto.GetObject()->SetMember("inherited", one, true, 0, false);
  // Makes the name inherited reachable through child without being child's own, which is the case
  // hasOwnProperty must tell apart. The kDontEnum flag is what makes the later enumerability check
  // of __proto__ answer false.
  child.GetObject()->SetProto(proto, PropertySlot::kDontEnum);
  child.GetObject()->SetMember("own", one, true, 0, false);
  HeldValue inherited, own, protoName;
  Str(&inherited, "inherited");
  Str(&own, "own");
  Str(&protoName, "__proto__");
  Run(&ObjectNatives, 5, child.GetObject(), {&inherited}, &result);
  EXPECT_FALSE(result.IsTrue());
  Run(&ObjectNatives, 5, child.GetObject(), {&own}, &result);
  EXPECT_TRUE(result.IsTrue());
  Run(&ObjectNatives, 7, child.GetObject(), {&protoName}, &result);
  EXPECT_FALSE(result.IsTrue());
  Run(&ObjectNatives, 7, child.GetObject(), {&own}, &result);
  EXPECT_TRUE(result.IsTrue());
  // Here self is the supposed prototype and the argument is the object whose chain is searched,
  // the reverse of how the other methods are called.
  Run(&ObjectNatives, 6, proto.GetObject(), {&child}, &result);
  EXPECT_TRUE(result.IsTrue()) << "isPrototypeOf";
  Run(&ObjectNatives, 6, child.GetObject(), {&child}, &result);
  EXPECT_FALSE(result.IsTrue()) << "an object is not its own prototype";
  Run(&ObjectNatives, 5, child.GetObject(), {}, &result);
  EXPECT_FALSE(result.IsTrue()) << "too few arguments";
}

// Indexes 0 to 3 are watch, unwatch, addProperty and valueOf. The order matters: unwatch succeeds
// once after the watch and fails when repeated, because the first call removed the entry.
TEST_F(NativesTest, WatchUnwatchAndAddProperty) {
  HeldValue object, callback, result;
  ASSERT_TRUE(player->SetNewObject(&object, false));
  ASSERT_TRUE(player->SetNewObject(&callback, true));
  callback.GetObject()->SetNativeHandler(&ObjectNatives);
  HeldValue name;
  Str(&name, "w");
  Run(&ObjectNatives, 0, object.GetObject(), {&name}, &result);
  EXPECT_FALSE(result.IsTrue()) << "watch needs two arguments";
  // The object has no member named w at this point; a watch may be set on a name that does not
  // exist yet.
  Run(&ObjectNatives, 0, object.GetObject(), {&name, &callback}, &result);
  EXPECT_TRUE(result.IsTrue());
  Run(&ObjectNatives, 1, object.GetObject(), {&name}, &result);
  EXPECT_TRUE(result.IsTrue());
  Run(&ObjectNatives, 1, object.GetObject(), {&name}, &result);
  EXPECT_FALSE(result.IsTrue()) << "nothing left to unwatch";
  Run(&ObjectNatives, 2, object.GetObject(), {&name, &callback}, &result);
  EXPECT_FALSE(result.IsTrue()) << "addProperty needs three arguments";
  HeldValue null;
  null.SetNull();
  // The third argument may be null, but it has to be there: the same call with two arguments was
  // refused just above.
  Run(&ObjectNatives, 2, object.GetObject(), {&name, &callback, &null}, &result);
  EXPECT_TRUE(result.IsTrue());
  Run(&ObjectNatives, 3, object.GetObject(), {}, &result);
  EXPECT_EQ(result.GetObject(), object.GetObject()) << "valueOf answers this";
}

// A native that records its this and arguments.
struct Seen {
  // Entry i of selves and entry i of args describe the same call, in the order the calls came. The
  // pointers are compared by address and not owned.
  std::vector<ScriptObject*> selves;
  // One string per call, made of the native data, a colon and each argument followed by a comma,
  // so data 1 with the argument 3 reads 1:3, including the final comma.
  std::vector<std::string> args;
};
// A native handler is a plain function pointer and cannot capture anything, so the recorder finds
// its target here. It must point to a live Seen before Recorder runs, since Recorder does not
// check it.
Seen* gSeen = nullptr;
void Recorder(NativeCall& call, uint32_t data) {
  gSeen->selves.push_back(call.self);
  std::string args = std::to_string(data) + ":";
  for (int32_t i = 0; i < call.argCount; ++i) {
    char* t = call.player->ValueToString(call.args[i]);
    args += std::string(t ? t : "?") + ",";
    PlyxMem::FreeEntry(t);
  }
  gSeen->args.push_back(args);
  // A fixed answer that lets the caller's test see that the callee's result is passed through.
  call.result->SetNumber(call.player->Context(), 7);
}

// Removes the second listener from the list during the walk.
ScriptObject* gListeners = nullptr;
// Records its own call first, then cuts the list to length 1, which drops index 1 and keeps the
// running listener at index 0. It needs gListeners to be set.
void Remover(NativeCall& call, uint32_t data) {
  Recorder(call, data);
  HeldValue none;
  gListeners->SetLength(1, false);
}

// Index 10 is call, 11 is apply and 12 is broadcastMessage. For the first two, self is the
// function to run and the first argument becomes its this.
TEST_F(NativesTest, CallApplyAndBroadcast) {
  Seen seen;
  // seen is later emptied by assignment, so this pointer stays good for the second half of the
  // test.
  gSeen = &seen;
  HeldValue fn, result;
  ASSERT_TRUE(player->SetNewObject(&fn, true));
  fn.GetObject()->SetNativeHandler(&Recorder);
  HeldValue null, one, two;
  Num(&one, 1);
  Num(&two, 2);
  null.SetNull();
  Run(&ObjectNatives, 10, fn.GetObject(), {&null, &one, &two}, &result);
  ASSERT_EQ(seen.selves.size(), 1u);
  EXPECT_EQ(seen.selves[0], global) << "call(null) runs on the global object";
  EXPECT_EQ(seen.args[0], "0:1,2,");
  EXPECT_EQ(Text(result), "7");

  HeldValue o, list;
  ASSERT_TRUE(player->SetNewObject(&o, false));
  ASSERT_TRUE(player->SetNewArray(&list));
  list.GetObject()->SetElement(0, one, false);
  list.GetObject()->SetElement(1, two, false);
  Run(&ObjectNatives, 11, fn.GetObject(), {&o, &list}, &result);
  ASSERT_EQ(seen.selves.size(), 2u);
  EXPECT_EQ(seen.selves[1], o.GetObject());
  EXPECT_EQ(seen.args[1], "0:1,2,") << "element 0 is the first argument";

  // broadcastMessage: two listeners in index order; the first removes the
  // second, which is still called.
  seen = Seen{};
  HeldValue caster, listeners, first, second, method1, method2;
  ASSERT_TRUE(player->SetNewObject(&caster, false));
  ASSERT_TRUE(player->SetNewArray(&listeners));
  ASSERT_TRUE(player->SetNewObject(&first, false));
  ASSERT_TRUE(player->SetNewObject(&second, false));
  ASSERT_TRUE(player->SetNewObject(&method1, true));
  ASSERT_TRUE(player->SetNewObject(&method2, true));
  method1.GetObject()->SetNativeHandler(&Remover);
  // The data values 1 and 2 tell the two methods apart in the recorded strings.
  method1.GetObject()->SetNativeData(1);
  method2.GetObject()->SetNativeHandler(&Recorder);
  method2.GetObject()->SetNativeData(2);
  first.GetObject()->SetMember("onPing", method1, true, 0, false);
  second.GetObject()->SetMember("onPing", method2, true, 0, false);
  listeners.GetObject()->SetElement(0, first, false);
  listeners.GetObject()->SetElement(1, second, false);
  // The broadcast finds its listeners through this member of self. The first argument names the
  // method to call on each, and the remaining ones are passed on.
  caster.GetObject()->SetMember("_listeners", listeners, true, 0, false);
  gListeners = listeners.GetObject();
  HeldValue name, arg;
  Str(&name, "onPing");
  Num(&arg, 3);
  Run(&ObjectNatives, 12, caster.GetObject(), {&name, &arg}, &result);
  EXPECT_TRUE(result.IsTrue());
  // Two calls must be recorded although the list had length 1 after the first, so the walk cannot
  // depend on the list's current length.
  ASSERT_EQ(seen.args.size(), 2u);
  EXPECT_EQ(seen.args[0], "1:3,");
  EXPECT_EQ(seen.args[1], "2:3,");
  EXPECT_EQ(seen.selves[0], first.GetObject());
  EXPECT_EQ(seen.selves[1], second.GetObject());
  // seen is a local variable and listeners is released with the test, so neither pointer may be
  // left for a later test.
  gSeen = nullptr;
  gListeners = nullptr;
}

TEST_F(NativesTest, AsNativeMakesFunctionsOfRegisteredGroups) {
  HeldValue asNative;
  ASSERT_TRUE(player->GetMemberByName(global, "ASnative", &asNative));
  // The lambda returns nothing because ASSERT_TRUE needs a void function. A failure leaves just
  // the lambda, so the caller still checks what out holds.
  auto make = [&](double group, double index, HeldValue* out) {
    HeldValue g, i;
    Num(&g, group);
    Num(&i, index);
    HeldValue args[2];
    args[0].Assign(ctx, g);
    args[1].Assign(ctx, i);
    ASSERT_TRUE(player->CallFunction(asNative, global, args, 2, out));
  };
  HeldValue fn;
  make(101, 12, &fn);
  ASSERT_NE(fn.GetObject(), nullptr);
  // The index given to ASnative becomes the data the handler receives, the same number that Run
  // passes directly: group 101 with index 12 is the broadcastMessage tested above.
  EXPECT_EQ(fn.GetObject()->Native()->userData, 12u);
  EXPECT_EQ(fn.GetObject()->Native()->handler, &ObjectNatives);
  HeldValue ctor;
  ASSERT_TRUE(player->GetMemberByName(fn.GetObject(), "constructor", &ctor));
  HeldValue functionClass;
  ASSERT_TRUE(player->GetMemberByName(global, "Function", &functionClass));
  EXPECT_EQ(ctor.GetObject(), functionClass.GetObject()) << "linked to Function";
  for (double group : {667.0, 2106.0}) {
    HeldValue none;
    // The call itself must succeed even for these groups, as make asserts; it is the answer that
    // stays undefined.
    make(group, 0, &none);
    EXPECT_TRUE(none.IsUndefined()) << group;
  }
  // ASconstructor: a prototype whose constructor is the function.
  HeldValue asConstructor, group, index, numberClass;
  ASSERT_TRUE(player->GetMemberByName(global, "ASconstructor", &asConstructor));
  {
    HeldValue args[2];
    args[0].SetNumber(ctx, 106);
    args[1].SetNumber(ctx, 2);
    ASSERT_TRUE(player->CallFunction(asConstructor, global, args, 2, &numberClass));
  }
  ASSERT_NE(numberClass.GetObject(), nullptr);
  HeldValue proto, back;
  // Follows the links in a circle, from the function to its prototype and back through
  // constructor, which must end at the same object.
  ASSERT_TRUE(player->GetMemberByName(numberClass.GetObject(), "prototype", &proto));
  ASSERT_NE(proto.GetObject(), nullptr);
  ASSERT_TRUE(player->GetMemberByName(proto.GetObject(), "constructor", &back));
  EXPECT_EQ(back.GetObject(), numberClass.GetObject());
  {
    HeldValue oneArg;
    oneArg.SetNumber(ctx, 106);
    HeldValue none;
    ASSERT_TRUE(player->CallFunction(asNative, global, &oneArg, 1, &none));
    EXPECT_TRUE(none.IsUndefined()) << "ASnative takes exactly two arguments";
  }
  // The global object's names are not enumerable.
  for (uint32_t i = 0; i < global->SlotCount(); ++i)
    EXPECT_TRUE(global->SlotAt(i)->flags & PropertySlot::kDontEnum);
  HeldValue nan;
  ASSERT_TRUE(player->GetMemberByName(global, "NaN", &nan));
  EXPECT_TRUE(std::isnan(nan.GetNumber()));
}

}  // namespace
}  // namespace plyx
