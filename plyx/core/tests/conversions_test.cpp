/*
 * Checks how script values turn into text, numbers, booleans, integers and property names, and how
 * equality, ordering and InstanceOf build on that. The number and text functions run from plain
 * tables without a player. The other tests go through the player of the ConversionTest fixture,
 * whose objects carry native valueOf or toString methods, so a conversion calls back into the two
 * handlers defined here. Values that hold objects are cleared by hand before their test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "plyx/core/player/playercore.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

// valueOf answers the number in the function's user data; toString the
// text "str" when the user data is 1, else an object (no usable text).
void ValueOfHandler(NativeCall& call, uint32_t data) {
  // The data argument is what SetNativeData stored on the function, so one handler serves any
  // number a test asks for.
  call.result->SetInteger(call.player->Context(), static_cast<int32_t>(data));
}
void ToStringHandler(NativeCall& call, uint32_t data) {
  // Returning the object itself leaves the conversion without a primitive value. The equality test
  // installs this same branch as a valueOf to get an object that cannot be converted.
  if (data == 1)
    call.result->SetChars(call.player->Context(), "str");
  else
    call.result->SetObject(call.self);
}

class ConversionTest : public testsupport::PlayerFixture {
 protected:
  // ValueToString hands over a buffer that the caller frees through PlyxMem, so the text is copied
  // first. A null result becomes "<null>", which no test can mistake for the script text "null".
  std::string Text(const ScriptValue& v) {
    char* t = player->ValueToString(v);
    std::string s = t ? t : "<null>";
    PlyxMem::FreeEntry(t);
    return s;
  }
  // An object with a native method under the name.
  ScriptObject* ObjectWithMethod(ScriptValue* holder, const char* name, NativeHandler handler, uintptr_t data) {
    // The holder keeps the object; the returned pointer is only borrowed and is good for as long
    // as the holder still refers to it.
    EXPECT_TRUE(player->SetNewObject(holder, false));
    ScriptValue fn;
    // The second argument makes the new object a function, which is what TypeOf and the type
    // marker report on.
    EXPECT_TRUE(player->SetNewObject(&fn, true));
    fn.GetObject()->SetNativeHandler(handler);
    fn.GetObject()->SetNativeData(data);
    holder->GetObject()->SetMember(name, fn, false, 0, true);
    // Drops the local reference; the method stays reachable through the member just set.
    fn.Clear();
    return holder->GetObject();
  }
};

TEST(NumberText, FifteenDigitsWithTheScriptsRounding) {
  // The value is rounded to fifteen significant digits, so 0.1 + 0.2 reads 0.3 and 2/3 ends in 7.
  // Exponents start at 1e15 upwards and at 1e-6 downwards, while 0.00001 is still written out. The
  // value just below 1e15 gains a digit by rounding yet stays in the fixed form, unlike 1e15
  // itself. Negative zero loses its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {268435455, "268435455"},
      {-5, "-5"},
      {2147483648.0, "2147483648"},
      {-2147483648.0, "-2147483648"},
      {3000000000.0, "3000000000"},
      {1e21, "1e+21"},
      {1e15, "1e+15"},
      {123456789.123, "123456789.123"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.9999999999999999, "1"},
      {99999999999999.99, "100000000000000"},
      {999999999999999.9, "1000000000000000"},  // the carry leaves the fixed form
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {5e-324, "4.94065645841247e-324"},
      {-0.0, "0"},
      {std::nan(""), "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
  };
  for (const auto& c : cases) {
    char text[kNumberTextMax];
    const size_t len = NumberToChars(c.value, text);
    EXPECT_STREQ(text, c.text) << c.value;
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(len, std::string(c.text).size());
  }
}

TEST(NumberText, TextToNumberFollowsTheScriptRules) {
  const double nan = std::nan("");
  // Leading white space is skipped, but trailing white space spoils the number. A leading zero
  // means octal, so 017 is 1 * 8 + 7 = 15, unless a digit does not fit, as in 08, which is read as
  // decimal. A sign is accepted before octal but not before hexadecimal. Overflow gives infinity,
  // not NaN.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", nan},       {" ", nan},        {"12 ", nan},     {"1e", nan},     {"0x1A", 26},
      {"0X1a", 26},    {"-0x1A", nan},    {"0x1G", nan},    {"017", 15},     {"-017", -15},
      {"08", 8},       {" 12", 12},       {"\t\r\n-3", -3}, {".5", 0.5},     {"5.", 5},
      {".", nan},      {"1e3", 1000},     {"2.5E-1", 0.25}, {"+7", 7},       {"abc", nan},
      {"1.5e+2", 150}, {"0", 0},          {"-0.125", -0.125}, {"1e400", INFINITY},
      {"0.1", 0.1},    {"123456789.123", 123456789.123},
  };
  for (const auto& c : cases) {
    const double got = TextToNumber(c.text);
    // NaN compares unequal even to itself, so the expected NaN cases need a test of their own.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(got)) << '"' << c.text << "\" gave " << got;
    else
      EXPECT_EQ(got, c.value) << '"' << c.text << '"';
  }
}

TEST(NumberText, Int32WrapsLikeTheScriptConversion) {
  // The fraction is dropped towards zero, then the value wraps modulo 2^32 into the signed range:
  // 4294967297.5 becomes 4294967297 - 4294967296 = 1, and -2147483649 + 4294967296 = 2147483647.
  // NaN and the infinity give 0.
  const struct {
    double value;
    int32_t result;
  } cases[] = {{std::nan(""), 0},    {INFINITY, 0},          {-1.5, -1},         {2.9, 2},
               {4294967296.0, 0},    {4294967297.5, 1},      {2147483648.0, INT32_MIN},
               {-4294967297.0, -1}, {-2147483649.0, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(NumberToInt32(c.value), c.result) << c.value;
}

TEST_F(ConversionTest, ValueToStringCoversEveryKind) {
  ScriptValue v;
  v.SetInteger(ctx, 268435455);
  EXPECT_EQ(v.GetKind(), ScriptValue::kInteger);
  EXPECT_EQ(Text(v), "268435455");
  v.SetNumber(ctx, -5);
  EXPECT_EQ(v.GetKind(), ScriptValue::kNumber) << "negative integers live in a cell";
  EXPECT_EQ(Text(v), "-5");
  v.SetNumber(ctx, 1e21);
  EXPECT_EQ(Text(v), "1e+21");
  v.SetBoolean(false);
  EXPECT_EQ(Text(v), "false");
  v.SetNull();
  EXPECT_EQ(Text(v), "null");
  v.Clear();
  EXPECT_EQ(Text(v), "undefined");

  // A clip reference reads "" once its clip is gone.
  alignas(8) static char displayStandIn[8];
  DisplayScriptObject clip(player, player->SharedNativePart(), reinterpret_cast<DisplayObject*>(displayStandIn));
  // The value keeps referring to the clip across Destroy, which is the case under test. It is
  // cleared afterwards, before the local clip object goes out of scope.
  v.SetObject(&clip);
  clip.Destroy();
  EXPECT_EQ(Text(v), "");
  v.Clear();

  // Objects: toString's text, else the type marker.
  ScriptValue o;
  ObjectWithMethod(&o, "toString", &ToStringHandler, 1);
  EXPECT_EQ(Text(o), "str");
  o.Clear();
  // The method exists and is called, but it answers with an object, so the text falls back to the
  // type marker.
  ObjectWithMethod(&o, "toString", &ToStringHandler, 0);
  EXPECT_EQ(Text(o), "[type Object]");
  o.Clear();
  ASSERT_TRUE(player->SetNewObject(&o, true));
  // The handler makes the function callable but gives it no toString of its own, hence the
  // function marker.
  o.GetObject()->SetNativeHandler(&ValueOfHandler);
  EXPECT_EQ(Text(o), "[type Function]");
  o.Clear();
}

TEST_F(ConversionTest, ToNumberToBooleanAndTypeOf) {
  ScriptValue v;
  EXPECT_TRUE(std::isnan(player->ToNumber(v))) << "undefined";
  v.SetBoolean(true);
  EXPECT_EQ(player->ToNumber(v), 1);
  EXPECT_STREQ(player->TypeOf(v), "boolean");
  v.SetNull();
  EXPECT_TRUE(std::isnan(player->ToNumber(v)));
  EXPECT_FALSE(player->ToBoolean(v));
  EXPECT_STREQ(player->TypeOf(v), "null");
  // Text is judged by its length, not its number: "0" is true although it converts to 0, and only
  // the empty text is false.
  v.SetChars(ctx, "0");
  EXPECT_TRUE(player->ToBoolean(v)) << "a non-empty text is true";
  EXPECT_EQ(player->ToNumber(v), 0);
  EXPECT_STREQ(player->TypeOf(v), "string");
  v.SetChars(ctx, "");
  EXPECT_FALSE(player->ToBoolean(v));
  v.SetNumber(ctx, std::nan(""));
  EXPECT_FALSE(player->ToBoolean(v));
  EXPECT_STREQ(player->TypeOf(v), "number");
  v.SetNumber(ctx, -7.9);
  // Truncation goes towards zero; rounding down would give -8.
  EXPECT_EQ(player->ToInt32(v), -7);
  v.Clear();
  EXPECT_STREQ(player->TypeOf(v), "undefined");

  ScriptValue o;
  // ToNumber takes the 5 from the method, while TypeOf still reports the object itself.
  ObjectWithMethod(&o, "valueOf", &ValueOfHandler, 5);
  EXPECT_EQ(player->ToNumber(o), 5) << "through valueOf";
  EXPECT_TRUE(player->ToBoolean(o));
  EXPECT_STREQ(player->TypeOf(o), "object");
  o.Clear();
  ASSERT_TRUE(player->SetNewObject(&o, true));
  o.GetObject()->SetNativeHandler(&ValueOfHandler);
  EXPECT_STREQ(player->TypeOf(o), "function");
  o.Clear();
  alignas(8) static char displayStandIn[8];
  DisplayScriptObject clip(player, player->SharedNativePart(), reinterpret_cast<DisplayObject*>(displayStandIn));
  // Unlike in the text test, the clip is still alive here, and the value lets go of it before
  // Destroy.
  v.SetObject(&clip);
  EXPECT_STREQ(player->TypeOf(v), "movieclip");
  EXPECT_TRUE(std::isnan(player->ToNumber(v)));
  v.Clear();
  clip.Destroy();

  // The stack's number pop converts alike.
  ScriptValue s;
  // Pushed as text, so the hexadecimal rule has to be applied by PopNumber itself.
  s.SetChars(ctx, "0x10");
  ASSERT_TRUE(player->PushValue(s));
  EXPECT_EQ(player->PopNumber(), 16);
  s.Clear();
}

TEST_F(ConversionTest, EqualityAndOrdering) {
  // The kind "undef" matches none of the tests and leaves the value as Clear made it, undefined.
  auto make = [this](ScriptValue* v, const char* kind, double n, const char* text) {
    v->Clear();
    if (!std::strcmp(kind, "num")) v->SetNumber(ctx, n);
    if (!std::strcmp(kind, "str")) v->SetChars(ctx, text);
    if (!std::strcmp(kind, "bool")) v->SetBoolean(n != 0);
    if (!std::strcmp(kind, "null")) v->SetNull();
  };
  // A boolean compares as its number, so true equals "1". Null equals undefined but not 0, and
  // undefined does not equal the empty text. The text "Infinity" does not equal the infinite
  // number, while "0x1A" does convert and equals 26.
  const struct {
    const char* ka;
    double na;
    const char* ta;
    const char* kb;
    double nb;
    const char* tb;
    bool equal;
  } cases[] = {
      {"null", 0, "", "undef", 0, "", true},   {"str", 0, "1", "num", 1, "", true},
      {"bool", 1, "", "str", 0, "1", true},    {"num", NAN, "", "num", NAN, "", false},
      {"str", 0, "a", "str", 0, "a", true},    {"str", 0, "a", "str", 0, "b", false},
      {"bool", 0, "", "num", 0, "", true},     {"null", 0, "", "num", 0, "", false},
      {"undef", 0, "", "str", 0, "", false},   {"num", INFINITY, "", "str", 0, "Infinity", false},
      {"num", 26, "", "str", 0, "0x1A", true}, {"bool", 1, "", "bool", 1, "", true},
  };
  for (const auto& c : cases) {
    ScriptValue a, b;
    make(&a, c.ka, c.na, c.ta);
    make(&b, c.kb, c.nb, c.tb);
    EXPECT_EQ(player->Equals(a, b), c.equal) << c.ka << " " << c.ta << " vs " << c.kb << " " << c.tb;
    // The swapped call matters because the kinds differ: each conversion rule has to work from
    // either side.
    EXPECT_EQ(player->Equals(b, a), c.equal) << "symmetric";
    a.Clear();
    b.Clear();
  }

  ScriptValue five, other, num;
  ObjectWithMethod(&five, "valueOf", &ValueOfHandler, 5);
  num.SetInteger(ctx, 5);
  EXPECT_TRUE(player->Equals(five, num)) << "valueOf 5 equals 5";
  EXPECT_TRUE(player->Equals(num, five));
  EXPECT_TRUE(player->Equals(five, five)) << "identity";
  // Its valueOf also yields 5, so only a comparison by identity can tell the two objects apart.
  ObjectWithMethod(&other, "valueOf", &ValueOfHandler, 5);
  EXPECT_FALSE(player->Equals(five, other)) << "two objects compare by identity only";
  ScriptValue nothing;
  EXPECT_FALSE(player->Equals(five, nothing));
  // An object whose valueOf yields an object does not convert.
  ScriptValue selfish;
  ObjectWithMethod(&selfish, "valueOf", &ToStringHandler, 0);
  EXPECT_FALSE(player->Equals(selfish, num));

  ScriptValue a, b;
  a.SetChars(ctx, "10");
  b.SetChars(ctx, "9");
  // LessThan has three answers: 1 for true, 0 for false and -1 when NaN leaves no order. Here "10"
  // comes before "9" because the character 1 sorts before 9.
  EXPECT_EQ(player->LessThan(a, b), 1) << "texts compare as text";
  a.SetInteger(ctx, 10);
  // The text "9" is now converted, and 10 < 9 is false.
  EXPECT_EQ(player->LessThan(a, b), 0) << "a number makes it numeric";
  a.SetNumber(ctx, std::nan(""));
  b.SetInteger(ctx, 1);
  EXPECT_EQ(player->LessThan(a, b), -1);
  a.SetInteger(ctx, 4);
  EXPECT_EQ(player->LessThan(a, five), 1) << "objects through valueOf";
  // An operand that yields no primitive gives plain false, not the -1 that NaN gives.
  EXPECT_EQ(player->LessThan(selfish, a), 0) << "a failed conversion is false";
  a.Clear();
  b.Clear();
  five.Clear();
  other.Clear();
  selfish.Clear();
  num.Clear();
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// The unnamed namespace reopened above is the same one within this source, so the fixture is still
// in reach.
TEST_F(ConversionTest, PropertyNamesAndInstanceOf) {
  ScriptValue v;
  v.SetNumber(ctx, -3);
  // Both calls return a counted reference the caller has to release. The two pointers are equal
  // here, yet each stands for a reference of its own, so both are released.
  ScriptAtom* a = player->ToPropertyName(v);
  ScriptAtom* b = player->InternInteger(-3);
  EXPECT_EQ(a, b) << "integral numbers name integer atoms";
  ScriptAtomRef::Release(a);
  ScriptAtomRef::Release(b);
  v.SetNumber(ctx, 1.5);
  a = player->ToPropertyName(v);
  EXPECT_STREQ(a->Chars(), "1.5");
  ScriptAtomRef::Release(a);
  v.SetChars(ctx, "width");
  a = player->ToPropertyName(v);
  EXPECT_EQ(v.GetString()->atom, a) << "the string's record keeps its atom";
  // The second call must find the atom kept on the string's record; it still adds a reference, so
  // a and again are released separately.
  ScriptAtom* again = player->ToPropertyName(v);
  EXPECT_EQ(again, a);
  ScriptAtomRef::Release(a);
  ScriptAtomRef::Release(again);
  v.Clear();

  // instance -> p1 -> p2; p1 implements an interface whose own list
  // starts with a base interface.
  ScriptValue instance, p1, p2, iface, base, clsP2, clsIface, clsBase, clsOther, other;
  for (ScriptValue* o : {&instance, &p1, &p2, &iface, &base, &clsP2, &clsIface, &clsBase, &clsOther, &other})
    ASSERT_TRUE(player->SetNewObject(o, false));
  auto link = [](ScriptValue& o, ScriptValue& proto) { o.GetObject()->SetProto(proto, 3); };
  link(instance, p1);
  link(p1, p2);
  // The list is passed as a pointer to its first value and a count, here a single interface.
  ASSERT_TRUE(p1.GetObject()->SetInterfaceList(&iface, 1));
  ASSERT_TRUE(iface.GetObject()->SetInterfaceList(&base, 1));
  // InstanceOf takes the class's prototype member and looks for that object among the instance's
  // prototypes and their interfaces, so each class needs nothing but this one member.
  clsP2.GetObject()->SetMember("prototype", p2, false, 0, false);
  clsIface.GetObject()->SetMember("prototype", iface, false, 0, false);
  clsBase.GetObject()->SetMember("prototype", base, false, 0, false);
  clsOther.GetObject()->SetMember("prototype", other, false, 0, false);
  EXPECT_TRUE(player->InstanceOf(instance, clsP2));
  EXPECT_TRUE(player->InstanceOf(instance, clsIface));
  // The longest path: instance to p1, from p1 to its interface, and from there to the base
  // interface in that interface's own list.
  EXPECT_TRUE(player->InstanceOf(instance, clsBase));
  EXPECT_FALSE(player->InstanceOf(instance, clsOther));
  // The search starts at the object's prototype, not at the object, so p2 does not match itself.
  EXPECT_FALSE(player->InstanceOf(p2, clsP2)) << "an object is not an instance of its own prototype's class";
  ScriptValue number;
  // A value that is no object has no prototype chain to search here, and the answer is false.
  number.SetInteger(ctx, 1);
  EXPECT_FALSE(player->InstanceOf(number, clsP2));
  for (ScriptValue* o : {&instance, &p1, &p2, &iface, &base, &clsP2, &clsIface, &clsBase, &clsOther, &other})
    o->Clear();
}

}  // namespace
}  // namespace plyx
