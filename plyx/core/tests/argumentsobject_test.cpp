// The arguments object of a script function: callee, caller and the
// arguments as its elements.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::CallFn;
using testsupport::Get;
using testsupport::Lit;

class ArgumentsObjectTest : public testsupport::EvalFixture {};

TEST_F(ArgumentsObjectTest, CallerIsTheCallingFunctionAndCalleeTheCalledOne) {
  // function probe(a) { return arguments; }  function outer() { return probe(7, 8); }
  Run(R"avm(
    function "probe" probeEnd "a"
      push "arguments"
      GetVariable
      Return
    probeEnd:
    function "outer" outerEnd
      push 8, 7, 2, "probe"
      CallFunction
      Return
    outerEnd:
  )avm");
  const auto member = [](const std::string& object, const char* name) {
    return object + "push \"" + name + "\"\nGetMember\n";
  };
  ExpectEach({
      {"a call from a function", member(CallFn("outer", {}), "caller") + Get("outer") + "StrictEquals\n", "true"},
      {"a call from frame code", member(CallFn("probe", {Lit("1")}), "caller") + Lit("null") + "StrictEquals\n",
       "true"},
      {"the callee", member(CallFn("outer", {}), "callee") + Get("probe") + "StrictEquals\n", "true"},
      {"the arguments", member(CallFn("outer", {}), "1"), "8"},
      {"their count", member(CallFn("outer", {}), "length"), "2"},
  });
}

// arguments is made when first read and kept: a second read gives the
// same array, a script's assignment replaces it, and a closure that
// outlives the call still reads it.
TEST_F(ArgumentsObjectTest, ArgumentsAreMadeOnFirstReadAndKept) {
  // function same() { return arguments === arguments; }
  // function set(a) { arguments = 5; return arguments; }
  // function grab(a) { return function() { return arguments; }; }  (the
  // inner function leaves out its own arguments, so it reads grab's)
  Run(R"avm(
    function "same" sameEnd
      push "arguments"
      GetVariable
      push "arguments"
      GetVariable
      StrictEquals
      Return
    sameEnd:
    function "set" setEnd "a"
      push "arguments", 5
      SetVariable
      push "arguments"
      GetVariable
      Return
    setEnd:
    function "grab" grabEnd "a"
      function2 "" 0 8 innerEnd
        push "arguments"
        GetVariable
        Return
      innerEnd:
      Return
    grabEnd:
  )avm");
  Run("push \"g\"\n" + CallFn("grab", {Lit("4"), Lit("6")}) + "SetVariable\n");
  ExpectEach({
      {"read twice", CallFn("same", {}), "true"},
      {"assigned by the script", CallFn("set", {Lit("1")}), "5"},
      {"read by a closure after its call", CallFn("g", {}) + "push \"1\"\nGetMember\n", "6"},
      {"its count after the call", CallFn("g", {}) + "push \"length\"\nGetMember\n", "2"},
  });
}

}  // namespace
}  // namespace plyx
