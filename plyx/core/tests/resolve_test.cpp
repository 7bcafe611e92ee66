// "__resolve": a member read that finds nothing asks the object's (or an
// inherited) __resolve with the name, for member reads, method calls and
// variables seen through the scope chain.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;

class ResolveTest : public testsupport::EvalFixture {};

TEST_F(ResolveTest, MissingNamesAreAskedOfResolve) {
  // function answer(n) { return "r:" + n; }
  // function make(n) { return function(a) { return n + a; }; }
  // o = {present: 1, __resolve: answer}; q.__proto__ = o;
  // _root.__resolve = answer; f() { return missingLocal; }
  Run(R"avm(
    function "answer" answerEnd "n"
      push "r:", "n"
      GetVariable
      Add2
      Return
    answerEnd:
    function "maker" makerEnd "n"
      function "" innerEnd "a"
        push "got:", "a"
        GetVariable
        Add2
        Return
      innerEnd:
      Return
    makerEnd:
    push "o", 0
    InitObject
    SetVariable
    push "o"
    GetVariable
    push "present", 1
    SetMember
    push "o"
    GetVariable
    push "__resolve", "answer"
    GetVariable
    SetMember
    push "q", 0
    InitObject
    SetVariable
    push "q"
    GetVariable
    push "__proto__", "o"
    GetVariable
    SetMember
    push "m", 0
    InitObject
    SetVariable
    push "m"
    GetVariable
    push "__resolve", "maker"
    GetVariable
    SetMember
    function "f" fEnd
      push "missingLocal"
      GetVariable
      Return
    fEnd:
  )avm");
  ExpectEach({
      {"a missing member", Get("o.gone"), "r:gone"},
      {"a present member", Get("o.present"), "1"},
      {"inherited", Get("q.x"), "r:x"},
      {"a method call", Method(Get("m"), "anything", {Lit("5")}), "got:5"},
      {"no resolver", Get("m.__proto__.x"), "undefined"},
  });
  // Variables: the clip in the scope chain asks its resolver.
  Run(Get("_root") + "push \"__resolve\", \"answer\"\nGetVariable\nSetMember\n");
  ExpectEach({
      {"a variable of frame code", Get("nowhere"), "r:nowhere"},
      {"a variable read inside a function", testsupport::CallFn("f", {}), "r:missingLocal"},
      {"a variable that exists", Get("o.present"), "1"},
  });
}

}  // namespace
}  // namespace plyx
