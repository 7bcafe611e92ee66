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

}  // namespace
}  // namespace plyx
