// The small natives reached only through ASnative: the constructor test,
// the value conversions and the ASCII case converter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Args;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

using testsupport::CallFn;
using testsupport::Native;

// These natives have no script name of their own. Let stores one in a variable to be called as a
// plain function, and Attach makes one a method, for those that work on this.
class ConversionNativesTest : public testsupport::EvalFixture {
 protected:
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  // Makes name.method the native of the group and index.
  void Attach(const std::string& name, const std::string& method, int group, int index) {
    // SetMember expects object, name and value in that order on the stack, so the native is pushed
    // last.
    Run(Get(name) + "push \"" + method + "\"\n" + Native(group, index) + "SetMember\n");
  }
};

TEST_F(ConversionNativesTest, GroupTwoTellsWhetherTheRunningFunctionIsAConstruction) {
  // The native is called from inside probe and reports on probe, the function that is running, not
  // on its own call.
  Let("isNew", Native(2, 0));
  // function probe() { _root.seen = isNew(); }
  Run(R"avm(
    function "probe" probe_end
      push "_root"
      GetVariable
      push "seen"
      push 0
      push "isNew"
      CallFunction
      SetMember
    probe_end:
  )avm");
  // Both probe cases call it afresh and overwrite _root.seen before reading it, so neither depends
  // on an earlier value. Pop drops what the call or construction leaves on the stack.
  ExpectEach({
      {"frame code runs no function", CallFn("isNew", {}), "false"},
      {"a plain call", CallFn("probe", {}) + "Pop\n" + Get("seen"), "false"},
      {"a construction", New("probe", {}) + "Pop\n" + Get("seen"), "true"},
      {"any index", Native(2, 7) + "TypeOf\n", "function"},
  });
}

// Indexes 0 to 3 convert to string, number, boolean and object, and want exactly one argument:
// with none or two the result is undefined.
TEST_F(ConversionNativesTest, GroupThreeConvertsValues) {
  Let("str", Native(3, 0));
  Let("num", Native(3, 1));
  Let("bool", Native(3, 2));
  Let("obj", Native(3, 3));
  Let("plain", New("Object", {}));
  // Results are compared as text, where the string "42" and the number 42 look alike, so TypeOf
  // checks the type separately. StrictEquals shows that an object or clip comes back as the same
  // one and not as a wrapper.
  ExpectEach({
      {"number to text", CallFn("str", {Lit("12.5")}), "12.5"},
      {"boolean to text", CallFn("str", {Lit("true")}) + "TypeOf\n", "string"},
      {"text to number", CallFn("num", {Text("42")}) + "TypeOf\n", "number"},
      {"text to number's value", CallFn("num", {Text("42")}), "42"},
      {"not a number", CallFn("num", {Text("abc")}), "NaN"},
      {"true to number", CallFn("num", {Lit("true")}), "1"},
      {"zero to boolean", CallFn("bool", {Lit("0")}), "false"},
      {"text to boolean", CallFn("bool", {Text("a")}) + "TypeOf\n", "boolean"},
      {"number wrapped", CallFn("obj", {Lit("5")}) + "TypeOf\n", "object"},
      {"wrapped number's value", CallFn("obj", {Lit("5")}), "5"},
      {"text wrapped", Method(CallFn("obj", {Text("abc")}), "toUpperCase", {}), "ABC"},
      {"boolean wrapped", CallFn("obj", {Lit("false")}) + "TypeOf\n", "object"},
      {"an object stays itself", CallFn("obj", {Get("plain")}) + Get("plain") + "StrictEquals\n", "true"},
      {"a clip stays itself", CallFn("obj", {Get("_root")}) + Get("_root") + "StrictEquals\n", "true"},
      {"null gives nothing", CallFn("obj", {Lit("null")}) + "TypeOf\n", "undefined"},
      {"undefined gives nothing", CallFn("obj", {Lit("undefined")}) + "TypeOf\n", "undefined"},
      {"no argument", CallFn("str", {}) + "TypeOf\n", "undefined"},
      {"two arguments", CallFn("num", {Lit("1"), Lit("2")}) + "TypeOf\n", "undefined"},
  });
  Let("nothing", Native(3, 5));
  // TypeOf tells a real undefined from a string that merely spells it.
  EXPECT_EQ(Eval(CallFn("nothing", {Lit("1")}) + "TypeOf\n"), "undefined");

  // Index 4 converts this in the radix of its argument.
  Let("n", New("Number", {Lit("255")}));
  // The value converted is this, so the native has to be a method of the Number object; the
  // argument supplies only the radix.
  Attach("n", "radix", 3, 4);
  // The constructor's argument is itself code, which divides 1 by 3 on the stack and leaves the
  // fraction.
  Let("third", New("Number", {Lit("1") + Lit("3") + "Divide\n"}));
  Attach("third", "radix", 3, 4);
  // Radixes 2 to 36 are honoured and both ends are tried: 255 is 15 * 16 + 15, "ff", and 7 * 36 +
  // 3, "73". Just outside, 1 and 37 fall back to 10. Only radix 10 keeps a fraction, so a third
  // gives "0" in radix 16.
  ExpectEach({
      {"radix 16", Method(Get("n"), "radix", {Lit("16")}), "ff"},
      {"radix 2", Method(Get("n"), "radix", {Lit("2")}), "11111111"},
      {"radix 36", Method(Get("n"), "radix", {Lit("36")}), "73"},
      {"radix 37 reads as 10", Method(Get("n"), "radix", {Lit("37")}), "255"},
      {"radix 1 reads as 10", Method(Get("n"), "radix", {Lit("1")}), "255"},
      {"no radix", Method(Get("n"), "radix", {}), "255"},
      {"radix 10 keeps 15 digits", Method(Get("third"), "radix", {Lit("10")}), "0.333333333333333"},
      {"other radixes take the integer", Method(Get("third"), "radix", {Lit("16")}), "0"},
  });
}

TEST_F(ConversionNativesTest, GroupOneHundredTwoChangesTheCaseOfAsciiLettersOnly) {
  // The bytes between the digits and the q are é and É in UTF-8. They must pass through both
  // conversions unchanged, and the q after them shows that conversion goes on past them.
  Let("s", New("String", {Text("abc XYZ 09 \xc3\xa9\xc3\x89 q")}));
  Attach("s", "up", 102, 0);
  Attach("s", "down", 102, 1);
  Attach("s", "other", 102, 9);
  // Index 0 raises and the other indexes tried, 1 and 9, lower. The result is a new string, so s
  // still reads in mixed case.
  ExpectEach({
      {"upper case", Method(Get("s"), "up", {}), "ABC XYZ 09 \xc3\xa9\xc3\x89 Q"},
      {"lower case", Method(Get("s"), "down", {}), "abc xyz 09 \xc3\xa9\xc3\x89 q"},
      {"any other index lowers", Method(Get("s"), "other", {}), "abc xyz 09 \xc3\xa9\xc3\x89 q"},
      {"the string itself is unchanged", Get("s"), "abc XYZ 09 \xc3\xa9\xc3\x89 q"},
  });
}

}  // namespace
}  // namespace plyx
