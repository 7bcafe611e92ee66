// The natives of Array, String, Math, Color and the timers.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "plyx/classes/natives/builtinnatives.h"
#include "plyx/classes/natives/geomnatives.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;
using Handler = void (*)(NativeCall&, uint32_t);

// Runs the native handlers directly, by method index, against a real player holding a small
// two-frame movie, and compares the results mostly as text. SetUp builds the movie and roots a
// script array named keep on the level root. Call then packs arguments into a NativeCall, runs the
// handler, and appends an object result to keep so that it stays reachable. Show turns a result
// into text for the expectations. Objects that a test creates through the player itself do not
// pass through that step, so several tests store them in keep by hand.
class BuiltinNativesTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    // The clock is injected and starts at 1000 ms, so timers advance by exactly what a test adds
    // to clockMs.
    host.port.useClock = true;
    host.port.clockMs = 1000;
    // Version 8, 30 frames per second in 8.8 fixed point, two frames. The frame count has to match
    // the two ShowFrame calls on the root timeline below.
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 2);
    w.DefineSprite(2, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    // Sprite 2 is placed at depth 1 under the name "a" before the first ShowFrame, so it belongs
    // to frame 0. The colour test finds its target by that name.
    SwfPlace place;
    place.depth = 1;
    place.character = 2;
    place.hasName = true;
    place.name = "a";
    w.PlaceObject2(place).ShowFrame().ShowFrame().End();
    movie = w.Finish();
    root = SpriteInstance::Create(player, 0);
    ASSERT_NE(root, nullptr);
    // The movie bytes are lent, not handed over, so they sit in a fixture member that outlives
    // this function instead of a local buffer.
    ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(root);
    // Values the tests make hang off the root clip, which the collector
    // keeps.
    ASSERT_TRUE(player->SetNewArray(&keep));
    root->Object()->SetMember("keep", keep, false, 0, false);
  }
  void TearDown() override {
    // The handles are released before the base class tears down, while the player they refer to is
    // still there.
    keep.Clear();
    for (HeldValue& v : values) v.Clear();
    PlayerFixture::TearDown();
  }

  // A value kept alive for the test.
  ScriptValue& New() {
    values.emplace_back();
    return values.back();
  }
  ScriptValue& Num(double d) {
    ScriptValue& v = New();
    v.SetNumber(ctx, d);
    return v;
  }
  ScriptValue& Str(const char* s) {
    ScriptValue& v = New();
    v.SetChars(ctx, s);
    return v;
  }
  // Calls a native method on self with the arguments.
  ScriptValue& Call(Handler h, uint32_t index, ScriptObject* self, std::vector<const ScriptValue*> args,
                    bool construct = false) {
    // The handler works on copies, so a native that changes its arguments cannot alter the values
    // a test still holds. The copies are cleared again once the handler returns.
    std::vector<ScriptValue> copies(args.size());
    for (size_t i = 0; i < args.size(); ++i) copies[i].Assign(ctx, *args[i]);
    // The result gets its own slot in values, which is why a test may keep the returned reference
    // across later calls.
    ScriptValue& result = New();
    NativeCall call;
    call.player = player;
    call.self = self;
    call.args = copies.data();
    call.argCount = static_cast<int32_t>(copies.size());
    call.result = &result;
    call.construct = construct ? 1 : 0;
    h(call, index);
    for (ScriptValue& c : copies) c.Clear();
    // An object result is appended at index GetLength() of keep, which makes it reachable from the
    // root clip. Numbers, strings and undefined need no such anchor.
    if (ScriptObject* o = result.GetObject()) {
      ScriptValue k;
      k.SetObject(o);
      keep.GetObject()->SetElement(static_cast<int32_t>(keep.GetObject()->GetLength()), k, true);
    }
    return result;
  }
  ScriptObject* Array(std::vector<const ScriptValue*> items) {
    // Calls the constructor native as a plain function, with no self. One numeric argument
    // therefore means a length, not an element.
    return Call(&ArrayNatives, 0, nullptr, std::move(items)).GetObject();
  }
  // Elements as texts; nested arrays in brackets, absent ones as "-".
  std::string Show(const ScriptValue& v) {
    // Recurses into nested arrays, so an array must not contain itself. A missing element prints
    // "-" while one holding undefined prints "undefined", which lets tests tell a hole from a
    // stored value.
    ScriptObject* o = v.GetObject();
    if (o && o->ClassKind() == ScriptObject::kClassArray) {
      std::string s = "[";
      const uint32_t n = static_cast<uint32_t>(o->GetLength());
      for (uint32_t i = 0; i < n; ++i) {
        HeldValue e;
        if (i) s += ",";
        s += o->GetElement(static_cast<int32_t>(i), &e) ? Show(e) : "-";
      }
      return s + "]";
    }
    // ValueToString hands back an allocated text that the caller must free with
    // PlyxMem::FreeEntry; a null result is shown as "?".
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  std::string Show(ScriptObject* o) {
    HeldValue v;
    v.SetObject(o);
    return Show(static_cast<const ScriptValue&>(v));
  }

  // Backing bytes of the loaded movie; they must stay unchanged and allocated while root is in
  // use.
  std::vector<uint8_t> movie;
  SpriteInstance* root = nullptr;
  // Script array attached to the root clip; whatever is stored in it stays reachable for the
  // collector.
  HeldValue keep;
  // A deque, because emplace_back leaves references to existing elements valid. Expressions such
  // as {&Num(1), &Num(2)} hold pointers to earlier slots while later ones are added, which a
  // vector could move.
  std::deque<HeldValue> values;
};

TEST_F(BuiltinNativesTest, ArrayConstructionConcatAndSplice) {
  ScriptObject* three = Array({&Num(3)});
  EXPECT_EQ(three->GetLength(), 3);
  EXPECT_EQ(Show(three), "[-,-,-]") << "a single number sets the length only";
  EXPECT_EQ(Show(Array({&Str("3")})), "[3]");
  EXPECT_EQ(Show(Array({&Num(3), &Num(4)})), "[3,4]");

  ScriptObject* abc = Array({&Num(1), &Num(2), &Num(3)});
  ScriptValue& inner = New();
  inner.SetObject(Array({&Num(4), &New()}));
  inner.GetObject()->SetElement(1, New(), false);
  ScriptValue& five = New();
  five.SetObject(Array({}));
  // The 5 is pushed onto an empty array because Array({&Num(5)}) would give five holes instead of
  // one element.
  Call(&ArrayNatives, 1, five.GetObject(), {&Num(5)});
  ScriptValue& withNested = New();
  withNested.SetObject(Array({&Num(4), &five}));
  // Concat flattens one level: the argument [4,[5]] contributes 4 and the still nested [5], and
  // the plain 6 is appended as it is.
  EXPECT_EQ(Show(Call(&ArrayNatives, 3, abc, {&withNested, &Num(6)})), "[1,2,3,4,[5],6]");

  ScriptObject* list = Array({&Num(1), &Num(2), &Num(3), &Num(4), &Num(5)});
  // Splice from index 1 removes two elements, returns them as [2,3], and puts "x" in their place.
  EXPECT_EQ(Show(Call(&ArrayNatives, 8, list, {&Num(1), &Num(2), &Str("x")})), "[2,3]");
  EXPECT_EQ(Show(list), "[1,x,4,5]");
  EXPECT_EQ(Show(Call(&ArrayNatives, 8, list, {&Num(1), &Num(-1)})), "undefined");
  EXPECT_EQ(Show(list), "[1,x,4,5]") << "a negative count does nothing";
  // A negative start counts from the end: -2 on four elements is index 2. With no count,
  // everything from there on is removed.
  EXPECT_EQ(Show(Call(&ArrayNatives, 8, list, {&Num(-2)})), "[4,5]");
  EXPECT_EQ(Show(list), "[1,x]");
  // An undefined separator that is passed explicitly is turned into text, whereas an absent one
  // falls back to the comma.
  EXPECT_EQ(Show(Call(&ArrayNatives, 7, list, {&New()})), "1undefinedx");
  EXPECT_EQ(Show(Call(&ArrayNatives, 7, list, {})), "1,x");
  // Push answers the new length, here 3, and pop on the next line returns the 9 that was added.
  EXPECT_EQ(Show(Call(&ArrayNatives, 1, list, {&Num(9)})), "3");
  EXPECT_EQ(Show(Call(&ArrayNatives, 2, list, {})), "9");
  // Slice(-2) on three elements starts at index 1. An end before the start gives an empty array,
  // with no swapping.
  EXPECT_EQ(Show(Call(&ArrayNatives, 6, abc, {&Num(-2)})), "[2,3]");
  EXPECT_EQ(Show(Call(&ArrayNatives, 6, abc, {&Num(2), &Num(1)})), "[]");
}

TEST_F(BuiltinNativesTest, ArraySortOptions) {
  struct Case {
    double options;  // -1: none
    const char* expected;
  };
  // Without options numbers compare as text, so 10 comes before 9. 16 compares by value, and
  // adding 2 reverses the order.
  for (const Case& c : {Case{-1, "[1,10,9]"}, Case{16, "[1,9,10]"}, Case{16 | 2, "[10,9,1]"}}) {
    ScriptObject* a = Array({&Num(10), &Num(9), &Num(1)});
    std::vector<const ScriptValue*> args;
    if (c.options >= 0) args.push_back(&Num(c.options));
    ScriptValue& r = Call(&ArrayNatives, 10, a, args);
    // The sort works in place and returns the same array object, not a copy.
    EXPECT_EQ(r.GetObject(), a);
    EXPECT_EQ(Show(a), c.expected) << c.options;
  }
  ScriptObject* same = Array({&Num(1), &Num(1)});
  EXPECT_EQ(Show(Call(&ArrayNatives, 10, same, {&Num(4)})), "0");
  EXPECT_EQ(Show(same), "[1,1]");
  ScriptObject* letters = Array({&Str("c"), &Str("a"), &Str("b")});
  // With 8 the answer lists source positions in sorted order: "a" is at 1, "b" at 2, "c" at 0. The
  // source array keeps its order.
  EXPECT_EQ(Show(Call(&ArrayNatives, 10, letters, {&Num(8)})), "[1,2,0]");
  EXPECT_EQ(Show(letters), "[c,a,b]");
  ScriptObject* mixed = Array({&Str("b"), &Str("A"), &Str("a")});
  Call(&ArrayNatives, 10, mixed, {&Num(1)});
  EXPECT_EQ(Show(mixed).back(), ']');
  // "A" and "a" compare equal here, so their relative order is left open. Position 5 of a text
  // like "[A,a,b]" is where the third element starts.
  EXPECT_EQ(Show(mixed).substr(5), "b]") << "A and a before b";

  // 500 shuffled numbers (beyond the final passes alone).
  ScriptObject* shuffled = Array({});
  // 7919 shares no factor with 500, so the products modulo 500 hit each of 0 to 499 exactly once
  // (0, 419, 338, ...). After sorting, element i must therefore equal i.
  for (int i = 0; i < 500; ++i) {
    ScriptValue v;
    v.SetNumber(ctx, (i * 7919) % 500);
    shuffled->SetElement(i, v, true);
  }
  Call(&ArrayNatives, 10, shuffled, {&Num(16)});
  bool ordered = true;
  for (int i = 0; i < 500; ++i) {
    HeldValue v;
    shuffled->GetElement(i, &v);
    // Folded into one flag so that a failure prints once, with the start of the array, instead of
    // up to 500 times.
    ordered = ordered && v.GetNumber() == i;
  }
  EXPECT_TRUE(ordered) << Show(shuffled).substr(0, 200);
  // 10 000 equal elements (absent ones read as undefined) finish within
  // the explicit stack; UNIQUESORT then answers 0 and writes nothing. (The
  // test heap maps pages per block, so the array is not filled.)
  ScriptObject* equal = Array({&Num(10000)});
  EXPECT_EQ(Show(Call(&ArrayNatives, 10, equal, {&Num(4)})), "0");
  EXPECT_EQ(equal->GetLength(), 10000);
}

TEST_F(BuiltinNativesTest, StringMethods) {
  HeldValue s;
  ASSERT_TRUE(player->SetNewObject(&s, false));
  keep.GetObject()->SetElement(0, s, false);
  // The construct flag makes the native turn this plain object into a string object, which the
  // ClassKind check confirms.
  Call(&StringNatives, 0, s.GetObject(), {&Str("abc")}, true);
  ScriptObject* abc = s.GetObject();
  EXPECT_EQ(abc->ClassKind(), kClassString);
  struct Case {
    uint32_t index;
    std::vector<double> args;
    const char* expected;
  };
  // Edge cases on "abc". Index 13 takes a start and a length, so -2 and 1 give "b". Index 11 swaps
  // reversed bounds, so 2 and 0 give "ab", but a start beyond the end gives an empty text rather
  // than the swapped range "bc". Out of range, index 5 yields an empty text and index 6 NaN.
  const std::vector<Case> cases = {
      {13, {-2, 1}, "b"}, {11, {2, 0}, "ab"}, {11, {5, 1}, ""}, {10, {-1}, "c"}, {5, {5}, ""},
      {6, {-1}, "NaN"},   {6, {1}, "98"},     {8, {}, "undefined"}, {3, {}, "ABC"},
  };
  for (const Case& c : cases) {
    std::vector<const ScriptValue*> args;
    for (double d : c.args) args.push_back(&Num(d));
    EXPECT_EQ(Show(Call(&StringNatives, c.index, abc, args)), c.expected) << c.index;
  }
  EXPECT_EQ(Show(Call(&StringNatives, 8, abc, {&Str("")})), "0");
  // A start position past the end still finds the last "c" at 2.
  EXPECT_EQ(Show(Call(&StringNatives, 9, abc, {&Str("c"), &Num(99)})), "2");
  HeldValue t;
  ASSERT_TRUE(player->SetNewObject(&t, false));
  keep.GetObject()->SetElement(1, t, false);
  Call(&StringNatives, 0, t.GetObject(), {&Str("a,b,")}, true);
  // A trailing delimiter produces a final empty element; the limit of 2 on the next line cuts it
  // off.
  EXPECT_EQ(Show(Call(&StringNatives, 12, t.GetObject(), {&Str(",")})), "[a,b,]");
  EXPECT_EQ(Show(Call(&StringNatives, 12, t.GetObject(), {&Str(","), &Num(2)})), "[a,b]");
  EXPECT_EQ(Show(Call(&StringNatives, 12, abc, {&Str("")})), "[a,b,c]");
  EXPECT_EQ(Show(Call(&StringNatives, 14, nullptr, {&Num(72), &Num(105)})), "Hi");
}

TEST_F(BuiltinNativesTest, MathAndColor) {
  // With no arguments, minimum and maximum return their neutral elements. A single argument leaves
  // the second operand missing, which makes the result NaN.
  EXPECT_EQ(Show(Call(&MathNatives, 1, nullptr, {})), "Infinity");
  EXPECT_EQ(Show(Call(&MathNatives, 2, nullptr, {})), "-Infinity");
  EXPECT_EQ(Show(Call(&MathNatives, 1, nullptr, {&Num(1)})), "NaN");
  // Halves round towards positive infinity, so -2.5 becomes -2; std::round would give -3.
  EXPECT_EQ(Show(Call(&MathNatives, 10, nullptr, {&Num(-2.5)})), "-2");
  EXPECT_EQ(Show(Call(&MathNatives, 18, nullptr, {})), "true");
  EXPECT_EQ(Show(Call(&MathNatives, 19, nullptr, {&Num(INFINITY)})), "false");
  EXPECT_NEAR(Call(&MathNatives, 5, nullptr, {&Num(1), &Num(0)}).GetNumber(), M_PI / 2, 1e-12);
  for (int i = 0; i < 100; ++i) {
    const double r = Call(&MathNatives, 11, nullptr, {}).GetNumber();
    ASSERT_TRUE(r >= 0 && r < 1);
  }

  // The clip "a" is placed in frame 0, so that frame is entered before the colour object's target
  // name has to resolve.
  root->GotoFrame(0, false);
  HeldValue color;
  ASSERT_TRUE(player->SetNewObject(&color, false));
  keep.GetObject()->SetElement(2, color, false);
  color.GetObject()->SetMemberString("target", "a", false);
  // 3368601 is 0x336699, so red is 0x33 = 51. Setting a plain colour zeroes the multipliers and
  // stores the components as offsets, hence ra 0 and rb 51 below.
  Call(&ColorNatives, 0, color.GetObject(), {&Num(3368601)});
  EXPECT_EQ(Show(Call(&ColorNatives, 2, color.GetObject(), {})), "3368601");
  ScriptValue& transform = Call(&ColorNatives, 3, color.GetObject(), {});
  HeldValue ra, rb;
  ASSERT_TRUE(player->GetMemberByName(transform.GetObject(), "ra", &ra));
  ASSERT_TRUE(player->GetMemberByName(transform.GetObject(), "rb", &rb));
  EXPECT_EQ(ra.GetNumber(), 0);
  EXPECT_EQ(rb.GetNumber(), 51);
  HeldValue spec;
  ASSERT_TRUE(player->SetNewObject(&spec, false));
  keep.GetObject()->SetElement(3, spec, false);
  // The spec carries ra alone. 50 percent becomes 128 in 8.8 fixed point, where 256 is 1.0, and
  // the red offset of 51 has to survive.
  spec.GetObject()->SetMemberNumber("ra", 50, false, 0);
  Call(&ColorNatives, 1, color.GetObject(), {&spec});
  HeldValue clip;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "a", &clip));
  // Reads the transform from the display node itself, to show that the native changed the clip and
  // not just the script object. Channel 1 is red.
  DisplayNode* node = static_cast<SpriteInstance*>(PlayerCore::ObjectOfValue(clip.Inner())->GetDisplayObject())->Node();
  EXPECT_EQ(node->transform.color.channels[1].multiplier, 128);
  EXPECT_EQ(node->transform.color.channels[1].offset, 51) << "the other parts stay";
}

TEST_F(BuiltinNativesTest, IntervalsAndTimeouts) {
  player->Advance(true, false, 0);  // start
  // Native handlers are plain function pointers and cannot capture test locals, so the tick count
  // is kept as member "n" on self. A missing "n" counts as 0.
  struct Tick {
    static void Handler(NativeCall& call, uint32_t) {
      HeldValue n;
      call.player->GetMemberByName(call.self, "n", &n);
      call.self->SetMemberNumber("n", (n.IsUndefined() ? 0 : n.GetNumber()) + 1, false, 0);
    }
  };
  HeldValue target, tick;
  ASSERT_TRUE(player->SetNewObject(&target, false) && player->SetNewObject(&tick, true));
  tick.GetObject()->SetNativeHandler(&Tick::Handler);
  // The interval is given an object and a method name, so the function has to be reachable as a
  // member of target, which then arrives as self.
  target.GetObject()->SetMember("tick", tick, false, 0, false);
  keep.GetObject()->SetElement(0, target, false);
  EXPECT_EQ(Show(Call(&TimerNatives, 0, nullptr, {&target})), "undefined") << "one argument does nothing";
  ScriptValue& id = Call(&TimerNatives, 0, nullptr, {&target, &Str("tick"), &Num(100)});
  EXPECT_EQ(Show(id), "1");
  // A function timer that runs once, with an argument.
  HeldValue once, record;
  ASSERT_TRUE(player->SetNewObject(&once, true) && player->SetNewObject(&record, false));
  struct Once {
    static void Handler(NativeCall& call, uint32_t) {
      HeldValue r;
      call.player->GetMemberByName(call.player->FindLevelRoot(0)->Object(), "record", &r);
      if (r.GetObject() && call.argCount == 1) r.GetObject()->SetMemberNumber("got", call.args[0].GetNumber(), false, 0);
    }
  };
  once.GetObject()->SetNativeHandler(&Once::Handler);
  // Hung on the root clip so that the handler, which has no captures, can find it through level 0.
  root->Object()->SetMember("record", record, false, 0, false);
  keep.GetObject()->SetElement(1, once, false);
  // The argument after the delay is passed on to the function. The handler records it only if it
  // arrives alone, so a leaked delay would leave "got" unset.
  EXPECT_EQ(Show(Call(&TimerNatives, 2, nullptr, {&once, &Num(50), &Num(42)})), "2");
  EXPECT_EQ(Show(Call(&TimerNatives, 1, nullptr, {&Num(77)})), "undefined") << "an unknown id does nothing";

  auto n = [&]() {
    HeldValue v;
    player->GetMemberByName(target.GetObject(), "n", &v);
    return v.IsUndefined() ? 0.0 : v.GetNumber();
  };
  std::vector<double> seen;
  // The clock runs from 1050 to 1500 in steps of 50. The interval set at 1000 fires at 1100, 1200
  // and so on, giving a new count at every second step and 5 at the end.
  for (int step = 1; step <= 10; ++step) {
    host.port.clockMs += 50;
    player->Advance(true, false, 0);
    seen.push_back(n());
  }
  // Frames every 50 ms of the injected clock: a call every 100 ms.
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5}));
  HeldValue got;
  EXPECT_TRUE(player->GetMemberByName(record.GetObject(), "got", &got));
  EXPECT_EQ(got.GetNumber(), 42);
  // The finished timeout has removed itself, so the interval is the one timer left.
  EXPECT_EQ(player->TimerCount(), 1u) << "the timeout ran once";
  Call(&TimerNatives, 1, nullptr, {&id});
  // These ten steps add 330 ms, enough for three more calls if the interval were still active.
  for (int step = 0; step < 10; ++step) {
    host.port.clockMs += 33;
    player->Advance(true, false, 0);
  }
  EXPECT_EQ(n(), 5) << "cleared";
  EXPECT_EQ(player->TimerCount(), 0u);
}

TEST_F(BuiltinNativesTest, ColorTransformObjects) {
  auto make = [this](std::vector<const ScriptValue*> args) {
    ScriptValue& o = New();
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // lambda that returns a value.
    EXPECT_TRUE(player->SetNewObject(&o, false));
    Call(&ColorTransformNatives, 0, o.GetObject(), std::move(args), true);
    return o.GetObject();
  };
  auto read = [this](ScriptObject* o, uint32_t getter) {
    return player->ToNumber(Call(&ColorTransformNatives, getter, o, {}));
  };
  // Getters: alpha, red, green, blue multipliers (101..107), offsets
  // (109..115), rgb (117).
  ScriptObject* identity = make({});
  ASSERT_EQ(identity->ClassKind(), kClassColorTransform);
  // Getters have odd indices and the matching setter is the next even one, so the loops step by 2.
  for (uint32_t g = 101; g <= 107; g += 2) EXPECT_EQ(read(identity, g), 1.0) << g;
  for (uint32_t g = 109; g <= 115; g += 2) EXPECT_EQ(read(identity, g), 0.0) << g;
  // In the constructor the red multiplier is argument 0 and the red offset argument 4, although
  // the getter indices start with alpha.
  ScriptObject* eight =
      make({&Num(0.5), &Num(1), &Num(1), &Num(1), &Num(10), &Num(0), &Num(0), &Num(0)});
  EXPECT_EQ(read(eight, 103), 0.5) << "redMultiplier";
  EXPECT_EQ(read(eight, 111), 10.0) << "redOffset";
  ScriptValue ref;
  ref.SetObject(eight);
  ScriptObject* copy = make({&ref});
  ref.Clear();
  EXPECT_EQ(read(copy, 103), 0.5) << "one ColorTransform argument is copied";
  EXPECT_EQ(read(make({&Num(0.5), &Num(2)}), 103), 1.0) << "other counts keep the identity";

  // rgb: offsets from the colour, colour multipliers 0, alpha untouched.
  Call(&ColorTransformNatives, 118, copy, {&Num(0xFF8000)});
  EXPECT_EQ(read(copy, 111), 255.0);
  EXPECT_EQ(read(copy, 113), 128.0);
  EXPECT_EQ(read(copy, 115), 0.0);
  for (uint32_t g = 103; g <= 107; g += 2) EXPECT_EQ(read(copy, g), 0.0) << g;
  EXPECT_EQ(read(copy, 101), 1.0);
  EXPECT_EQ(read(copy, 117), 16744448.0);

  // concat: the second acts first.
  ScriptObject* second =
      make({&Num(0.5), &Num(1), &Num(1), &Num(1), &Num(20), &Num(0), &Num(0), &Num(0)});
  ScriptValue secondRef;
  secondRef.SetObject(second);
  // Applying the second first gives 0.5 * (0.5x + 20) + 10 = 0.25x + 20. The opposite order would
  // give an offset of 25, so the 20 pins the order down. The factor also shows that changing copy
  // left eight alone.
  Call(&ColorTransformNatives, 1, eight, {&secondRef});
  secondRef.Clear();
  EXPECT_EQ(read(eight, 103), 0.25);
  EXPECT_EQ(read(eight, 111), 20.0);
  const ColorTransformRecord* r = ColorTransformOf(eight);
  ASSERT_NE(r, nullptr);
  ColorTransform ct;
  ToDisplayColorTransform(*r, &ct);
  // 0.25 * 256 = 64 in fixed point, while offsets stay whole colour units.
  EXPECT_EQ(ct.channels[1].multiplier, 64) << "red, 8.8";
  EXPECT_EQ(ct.channels[1].offset, 20);
  EXPECT_EQ(ct.channels[0].multiplier, 256) << "alpha";

  // Setters; NaN sets 0; objects of other kinds and missing arguments
  // change nothing.
  Call(&ColorTransformNatives, 110, eight, {&Num(-3.75)});
  // Offsets keep their sign and fraction in the script object.
  EXPECT_EQ(read(eight, 109), -3.75) << "alphaOffset";
  Call(&ColorTransformNatives, 104, eight, {&Num(std::nan(""))});
  EXPECT_EQ(read(eight, 103), 0.0);
  Call(&ColorTransformNatives, 104, eight, {});
  EXPECT_EQ(read(eight, 103), 0.0);
  ScriptValue& plain = New();
  ASSERT_TRUE(player->SetNewObject(&plain, false));
  // A plain object carries no transform, so its getter answers undefined, and the concat call
  // below it must simply return.
  EXPECT_TRUE(Call(&ColorTransformNatives, 103, plain.GetObject(), {}).IsUndefined());
  Call(&ColorTransformNatives, 1, plain.GetObject(), {&Num(1)});
  ScriptValue& notConstructed = New();
  ASSERT_TRUE(player->SetNewObject(&notConstructed, false));
  Call(&ColorTransformNatives, 0, notConstructed.GetObject(), {});
  EXPECT_NE(notConstructed.GetObject()->ClassKind(), kClassColorTransform) << "only with the construct flag";
}

}  // namespace
}  // namespace plyx
