// The action interpreter: registers and operators, exceptions and scope,
// calls without machine-stack recursion, the recursion and time limits,
// constant pools, function definitions that do not fit, and damaged
// action blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmasm.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::AvmAsm;
using testsupport::HeldValue;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;
using A = AvmAsm;

constexpr uint16_t kClip = 2;

// What the probe native saw: the stack depth and the texts of the values.
struct ProbeRecord {
  uint32_t depth = 0;
  std::vector<std::string> stack;
};

class InterpreterTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    w.DefineSprite(kClip, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    SwfPlace place;
    place.depth = 1;
    place.character = kClip;
    place.hasName = true;
    place.name = "a";
    w.PlaceObject2(place).ShowFrame().End();
    movie = w.Finish();
    root = SpriteInstance::Create(player, 0);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(root);
    root->GotoFrame(0, false);
    ASSERT_NE(root->Node(), nullptr);
    // The probe: a native on the root clip that answers the stack depth
    // and records what the stack holds.
    HeldValue fn;
    ASSERT_TRUE(player->SetNewObject(&fn, true));
    fn.GetObject()->SetNativeHandler(&Probe);
    root->Object()->SetMember("probe", fn, false, 0, false);
  }
  void TearDown() override {
    probes.clear();
    PlayerFixture::TearDown();
  }

  static void Probe(NativeCall& call, uint32_t) {
    ProbeRecord r;
    r.depth = call.player->StackDepth();
    for (uint32_t i = 0; i < r.depth; ++i) {
      char* t = call.player->ValueToString(call.player->StackValues()[i]);
      r.stack.push_back(t ? t : "?");
      if (t) PlyxMem::FreeEntry(t);
    }
    probes.push_back(r);
    call.result->SetNumber(call.player->Context(), r.depth);
  }

  // Calls the probe with no arguments and drops its result.
  static void CallProbe(A& a) { a.Push({A::Int(0), A::Str("probe")}).Op("CallFunction").Op("Pop"); }

  bool Run(const A& a) {
    EXPECT_EQ(a.Error(), "");
    return RunBytes(a.Bytes());
  }
  bool RunBytes(std::vector<uint8_t> bytes) {
    blocks.push_back(std::move(bytes));
    const std::vector<uint8_t>& b = blocks.back();
    EXPECT_TRUE(player->QueueActions(root, b.data(), static_cast<int32_t>(b.size())));
    return player->ExecuteActions(false);
  }
  std::string Var(const char* name) {
    HeldValue v;
    if (!player->GetMemberByName(root->Object(), name, &v)) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  int Count(const char* call) { return static_cast<int>(host.port.CallsNamed(call).size()); }
  std::vector<int64_t> ErrorCodes() {
    std::vector<int64_t> out;
    for (const auto& c : host.port.CallsNamed("ReportError")) out.push_back(c.args[1]);
    return out;
  }

  static inline std::vector<ProbeRecord> probes;
  std::vector<uint8_t> movie;
  std::deque<std::vector<uint8_t>> blocks;
  SpriteInstance* root = nullptr;
};

// Sets a root variable from the top of the stack.
void SetVar(A& a, const char* name) { a.Push({A::Str(name)}).Op("StackSwap").Op("SetVariable"); }

TEST_F(InterpreterTest, FunctionsLoopsAndCallsLeaveTheirResults) {
  // function sum(n) { var t = 0; for (i = 1; i <= n; i++) t += i; return t }
  // total = sum(10); a DefineFunction2 with n in register 1, t in 2, i in 3.
  A a;
  A::Label end = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
  a.DefineFunction2("sum", 4, 0x2A /* no this/arguments/super */, {{1, "n"}}, end);
  a.Push({A::Int(0)}).StoreRegister(2).Op("Pop");
  a.Push({A::Int(1)}).StoreRegister(3).Op("Pop");
  a.Bind(loop);
  a.Push({A::Reg(1), A::Reg(3)}).Op("Less2").If(done);  // n < i: done
  a.Push({A::Reg(2), A::Reg(3)}).Op("Add2").StoreRegister(2).Op("Pop");
  a.Push({A::Reg(3)}).Op("Increment").StoreRegister(3).Op("Pop");
  a.Jump(loop);
  a.Bind(done);
  a.Push({A::Reg(2)}).Op("Return");
  a.Bind(end);
  a.Push({A::Str("total"), A::Int(10), A::Int(1), A::Str("sum")}).Op("CallFunction").Op("SetVariable");
  // A recursive function deep enough to overflow a machine stack that
  // recursed per call: depth(n) = n == 0 ? 0 : 1 + depth(n - 1), 200 deep.
  A::Label dEnd = a.NewLabel(), dBase = a.NewLabel();
  a.DefineFunction2("depth", 2, 0x2A, {{1, "n"}}, dEnd);
  a.Push({A::Reg(1), A::Int(0)}).Op("Equals2").If(dBase);
  a.Push({A::Reg(1)}).Op("Decrement").Push({A::Int(1), A::Str("depth")}).Op("CallFunction");
  a.Op("Increment").Op("Return");
  a.Bind(dBase);
  a.Push({A::Int(0)}).Op("Return");
  a.Bind(dEnd);
  a.Push({A::Str("deep"), A::Int(200), A::Int(1), A::Str("depth")}).Op("CallFunction").Op("SetVariable");
  // A method on an object, constructed with new: o = new P(); o.v = 3;
  // P.prototype.twice = function () { return this.v * 2 }.
  A::Label pEnd = a.NewLabel(), tEnd = a.NewLabel();
  a.DefineFunction("P", {}, pEnd);
  a.Bind(pEnd);
  a.Push({A::Str("P")}).Op("GetVariable").Push({A::Str("prototype")}).Op("GetMember");
  a.Push({A::Str("twice")}).DefineFunction("", {}, tEnd);
  a.Push({A::Str("this")}).Op("GetVariable").Push({A::Str("v")}).Op("GetMember").Push({A::Int(2)}).Op("Multiply");
  a.Op("Return");
  a.Bind(tEnd);
  a.Op("SetMember");
  a.Push({A::Str("o"), A::Int(0), A::Str("P")}).Op("NewObject").Op("SetVariable");
  a.Push({A::Str("o")}).Op("GetVariable").Push({A::Str("v"), A::Int(3)}).Op("SetMember");
  a.Push({A::Str("twice"), A::Int(0), A::Str("o")}).Op("GetVariable").Push({A::Str("twice")}).Op("CallMethod");
  SetVar(a, "twice");
  a.Push({A::Str("o")}).Op("GetVariable").Push({A::Str("P")}).Op("GetVariable").Op("InstanceOf");
  SetVar(a, "isP");
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("total"), "55");
  EXPECT_EQ(Var("deep"), "200");
  EXPECT_EQ(Var("twice"), "6");
  EXPECT_EQ(Var("isP"), "true");
  EXPECT_EQ(player->StackDepth(), 0u);
  EXPECT_EQ(player->Interp()->FrameDepth(), 0u);
  EXPECT_TRUE(ErrorCodes().empty());
}

// The player's status as seen by natives called from running script code:
// 2 while the run is open (over the skipped-frame 8), back to 8 after it.
TEST_F(InterpreterTest, StatusReadsTwoWhileAnActionRunIsOpen) {
  static std::vector<int32_t> seen;
  seen.clear();
  HeldValue fn;
  ASSERT_TRUE(player->SetNewObject(&fn, true));
  fn.GetObject()->SetNativeHandler([](NativeCall& call, uint32_t) { seen.push_back(call.player->GetStatus()); });
  root->Object()->SetMember("status", fn, false, 0, false);
  player->SetFrameSkipped(true);
  EXPECT_EQ(player->GetStatus(), 8);
  // status(); function f() { status() } f();
  A a;
  a.Push({A::Int(0), A::Str("status")}).Op("CallFunction").Op("Pop");
  A::Label fEnd = a.NewLabel();
  a.DefineFunction("f", {}, fEnd);
  a.Push({A::Int(0), A::Str("status")}).Op("CallFunction").Op("Pop");
  a.Bind(fEnd);
  a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Op("Pop");
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(player->GetStatus(), 8);
  player->SetFrameSkipped(false);
  EXPECT_EQ(player->GetStatus(), 0);
}

TEST_F(InterpreterTest, RegistersAndFusedComparisons) {
  A a;
  // Global registers: r1 = 5 here, read back after a call of a function
  // that stores r2 (DefineFunction has no registers of its own).
  A::Label fEnd = a.NewLabel();
  a.DefineFunction("f", {}, fEnd);
  a.Push({A::Reg(1)}).Op("Increment").StoreRegister(2).Op("Pop");
  a.Bind(fEnd);
  a.Push({A::Int(5)}).StoreRegister(1).Op("Pop");
  a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Op("Pop");
  a.Push({A::Reg(2)});
  SetVar(a, "r2");
  // Register 4 does not exist in frame code.
  a.Push({A::Int(7)}).StoreRegister(4).Op("Pop");
  a.Push({A::Reg(4)}).Op("TypeOf");
  SetVar(a, "r4");
  // Past a DefineFunction2's register count: undefined.
  A::Label gEnd = a.NewLabel();
  a.DefineFunction2("g", 2, 0, {}, gEnd);
  a.Push({A::Int(9)}).StoreRegister(1).Op("Pop");
  a.Push({A::Reg(5)}).Op("TypeOf").Op("Return");
  a.Bind(gEnd);
  a.Push({A::Str("beyond"), A::Int(0), A::Str("g")}).Op("CallFunction").Op("SetVariable");
  // Less2 with NaN: undefined, and the fused If does not jump.
  A::Label jumped = a.NewLabel(), after = a.NewLabel();
  a.Push({A::Double(std::nan("")), A::Int(1)}).Op("Less2").Op("TypeOf");
  SetVar(a, "nanLess");
  CallProbe(a);
  a.Push({A::Double(std::nan("")), A::Int(1)}).Op("Less2").If(jumped);
  a.Push({A::Str("nanJump"), A::Str("no")}).Op("SetVariable").Jump(after);
  a.Bind(jumped);
  a.Push({A::Str("nanJump"), A::Str("yes")}).Op("SetVariable");
  a.Bind(after);
  CallProbe(a);
  // Equals + Not + If jumps on unequal values and leaves nothing behind.
  A::Label unequal = a.NewLabel(), out = a.NewLabel();
  a.Push({A::Int(1), A::Int(2)}).Op("Equals2").Op("Not").If(unequal);
  a.Push({A::Str("eq"), A::Str("same")}).Op("SetVariable").Jump(out);
  a.Bind(unequal);
  CallProbe(a);
  a.Push({A::Str("eq"), A::Str("differ")}).Op("SetVariable");
  a.Bind(out);
  // Not Not keeps the result.
  A::Label twice = a.NewLabel(), fin = a.NewLabel();
  a.Push({A::Int(3), A::Int(3)}).Op("Equals2").Op("Not").Op("Not").If(twice);
  a.Push({A::Str("nn"), A::Str("fell")}).Op("SetVariable").Jump(fin);
  a.Bind(twice);
  a.Push({A::Str("nn"), A::Str("jumped")}).Op("SetVariable");
  a.Bind(fin);
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("r2"), "6") << "registers 0-3 keep their values across the call";
  EXPECT_EQ(Var("r4"), "undefined");
  EXPECT_EQ(Var("beyond"), "undefined");
  EXPECT_EQ(Var("nanLess"), "undefined");
  EXPECT_EQ(Var("nanJump"), "no");
  EXPECT_EQ(Var("eq"), "differ");
  EXPECT_EQ(Var("nn"), "jumped");
  ASSERT_EQ(probes.size(), 3u);
  EXPECT_EQ(probes[0].depth, probes[1].depth) << "the fused If consumed the comparison";
  EXPECT_EQ(probes[2].depth, probes[0].depth) << "Equals+Not+If leaves no value";

  // Each outermost run starts with undefined global registers.
  A b;
  b.Push({A::Reg(1)}).Op("TypeOf");
  SetVar(b, "fresh");
  EXPECT_TRUE(Run(b));
  EXPECT_EQ(Var("fresh"), "undefined");
}

TEST_F(InterpreterTest, TryCatchFinallyReturnAndThrow) {
  A a;
  a.Push({A::Str("marker")});
  CallProbe(a);
  // try { throw 1 } catch (e) { caught = e } finally { fin = 1 }
  A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel(), finEnd = a.NewLabel();
  a.Try(3, tryEnd, catchEnd, finEnd, "e");
  a.Push({A::Str("junk"), A::Int(1)}).Op("Throw");
  a.Jump(catchEnd);
  a.Bind(tryEnd);
  a.Push({A::Str("caught"), A::Str("e")}).Op("GetVariable").Op("SetVariable");
  a.Bind(catchEnd);
  a.Push({A::Str("fin"), A::Int(1)}).Op("SetVariable");
  a.Bind(finEnd);
  CallProbe(a);
  // function r() { try { return 5 } finally { fin2 = 2 } }
  A::Label rEnd = a.NewLabel(), rTry = a.NewLabel(), rFin = a.NewLabel();
  a.DefineFunction("r", {}, rEnd);
  a.Try(2, rTry, rTry, rFin, "");
  a.Push({A::Int(5)}).Op("Return");
  a.Bind(rTry);
  a.Push({A::Str("fin2"), A::Int(2)}).Op("SetVariable");
  a.Bind(rFin);
  a.Push({A::Int(99)}).Op("Return");
  a.Bind(rEnd);
  a.Push({A::Str("ret"), A::Int(0), A::Str("r")}).Op("CallFunction").Op("SetVariable");
  // function g() { try { return 5 } finally { throw 7 } }, caught outside.
  A::Label gEnd = a.NewLabel(), gTry = a.NewLabel(), gFin = a.NewLabel();
  a.DefineFunction("g", {}, gEnd);
  a.Try(2, gTry, gTry, gFin, "");
  a.Push({A::Int(5)}).Op("Return");
  a.Bind(gTry);
  a.Push({A::Int(7)}).Op("Throw");
  a.Bind(gFin);
  a.Bind(gEnd);
  A::Label oTry = a.NewLabel(), oCatch = a.NewLabel();
  a.Try(5, oTry, oCatch, oCatch, "", 3);  // catch into register 3
  a.Push({A::Str("ret2"), A::Int(0), A::Str("g")}).Op("CallFunction").Op("SetVariable");
  a.Jump(oCatch);
  a.Bind(oTry);
  a.Push({A::Reg(3)});
  SetVar(a, "thrown");
  a.Bind(oCatch);
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("caught"), "1");
  EXPECT_EQ(Var("fin"), "1");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[1].stack, probes[0].stack) << "the stack is back at its depth before the try";
  EXPECT_EQ(Var("fin2"), "2");
  EXPECT_EQ(Var("ret"), "5") << "the finally ran and the pending return completed";
  EXPECT_EQ(Var("ret2"), "<none>") << "the throw in the finally replaced the return";
  EXPECT_EQ(Var("thrown"), "7");

  // An uncaught throw ends the block silently; the next block runs.
  A u;
  u.Push({A::Int(1)}).Op("Throw");
  u.Push({A::Str("after"), A::Int(1)}).Op("SetVariable");
  A n;
  n.Push({A::Str("next"), A::Int(1)}).Op("SetVariable");
  blocks.push_back(u.Bytes());
  ASSERT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(blocks.back().size())));
  EXPECT_TRUE(Run(n));
  EXPECT_EQ(Var("after"), "<none>");
  EXPECT_EQ(Var("next"), "1");
}

TEST_F(InterpreterTest, EnumerationWithScopesAndClipRemoval) {
  A a;
  // o = {a: 1, b: 2} with a prototype {a: 0, c: 3}: a, b, c once each.
  a.Push({A::Str("o"), A::Str("a"), A::Int(1), A::Str("b"), A::Int(2), A::Int(2)}).Op("InitObject");
  a.Op("SetVariable");
  a.Push({A::Str("o")}).Op("GetVariable").Push({A::Str("__proto__")});
  a.Push({A::Str("a"), A::Int(0), A::Str("c"), A::Int(3), A::Int(2)}).Op("InitObject").Op("SetMember");
  a.Push({A::Str("o")}).Op("GetVariable").Op("Enumerate2");
  CallProbe(a);
  // Empty the enumeration: pop until null.
  A::Label loop = a.NewLabel(), done = a.NewLabel();
  a.Bind(loop);
  a.Op("PushDuplicate").Push({A::Null()}).Op("StrictEquals").If(done).Op("Pop").Jump(loop);
  a.Bind(done);
  a.Op("Pop");
  // _global.Number = function () {}; Number.prototype.tag = "num";
  // with (5) { inside = tag }
  A::Label nEnd = a.NewLabel();
  a.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("Number")});
  a.DefineFunction("", {}, nEnd).Bind(nEnd).Op("SetMember");
  a.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("Number")}).Op("GetMember");
  a.Push({A::Str("prototype")}).Op("GetMember").Push({A::Str("tag"), A::Str("num")}).Op("SetMember");
  A::Label wEnd = a.NewLabel();
  a.Push({A::Int(5)}).With(wEnd);
  a.Push({A::Str("inside"), A::Str("tag")}).Op("GetVariable").Op("SetVariable");
  a.Bind(wEnd);
  a.Push({A::Str("tag")}).Op("GetVariable").Op("TypeOf");
  SetVar(a, "outside");
  // Seven nested withs fill the chain (3 + 7 = 10); the eighth's body is
  // skipped.
  std::vector<A::Label> ends;
  for (int i = 0; i < 8; ++i) {
    ends.push_back(a.NewLabel());
    a.Push({A::Str("o")}).Op("GetVariable").With(ends.back());
    if (i == 6) a.Push({A::Str("seventh"), A::Int(1)}).Op("SetVariable");
  }
  a.Push({A::Str("eighth"), A::Int(1)}).Op("SetVariable");
  for (int i = 7; i >= 0; --i) a.Bind(ends[static_cast<size_t>(i)]);
  // RemoveSprite: the timeline's clip stays; a duplicate goes.
  a.Push({A::Str("a")}).Op("RemoveSprite");
  a.Push({A::Str("a"), A::Str("copy"), A::Int(5)}).Op("CloneSprite");
  a.Push({A::Str("copy")}).Op("GetVariable").Op("TypeOf");
  SetVar(a, "copyBefore");
  a.Push({A::Str("copy")}).Op("RemoveSprite");
  a.Push({A::Str("copy")}).Op("GetVariable").Op("TypeOf");
  SetVar(a, "copyAfter");
  a.Push({A::Str("a")}).Op("GetVariable").Op("TypeOf");
  SetVar(a, "timeline");
  EXPECT_TRUE(Run(a));
  ASSERT_EQ(probes.size(), 1u);
  std::vector<std::string> names(probes[0].stack.end() - 4, probes[0].stack.end());
  EXPECT_EQ(names[0], "null");
  std::vector<std::string> listed(names.begin() + 1, names.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b", "c"})) << "the shadowed name is listed once";
  EXPECT_EQ(Var("inside"), "num") << "the number was wrapped in a Number object";
  EXPECT_EQ(Var("outside"), "undefined") << "the with scope ended with its body";
  EXPECT_EQ(Var("seventh"), "1");
  EXPECT_EQ(Var("eighth"), "<none>") << "the with past ten scope entries skipped its body";
  EXPECT_EQ(Var("copyBefore"), "movieclip");
  EXPECT_EQ(Var("copyAfter"), "undefined");
  EXPECT_EQ(Var("timeline"), "movieclip") << "RemoveSprite leaves clips of the timeline";
}

TEST_F(InterpreterTest, ConstantPoolIsParsedOncePerPlace) {
  A a;
  a.ConstantPool({"pooled", "value"});
  a.Push({A::C8(0), A::C16(1)}).Op("SetVariable");
  a.Push({A::Str("missing"), A::C8(9)}).Op("TypeOf").Op("SetVariable");
  const std::vector<uint8_t> bytes = a.Bytes();
  for (int i = 0; i < 3; ++i) {
    blocks.push_back(bytes);
    ASSERT_TRUE(player->QueueActions(root, blocks.front().data(), static_cast<int32_t>(bytes.size())));
  }
  EXPECT_TRUE(player->ExecuteActions(false));
  EXPECT_EQ(Var("pooled"), "value");
  EXPECT_EQ(Var("missing"), "undefined") << "an index beyond the pool pushes undefined";
  EXPECT_EQ(player->Interp()->PoolParses(), 1u);
  // The same pool at another place is parsed there.
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(player->Interp()->PoolParses(), 2u);
}

// The recursive call's name inline and from the pool (whose site, once
// it has found the function, enters its frame from the values as
// written). The error kills the player, so each form has a test of its own.
class RecursionLimitTest : public InterpreterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecursionLimitTest, AbortsAndClearsEverything) {
  const bool pooled = GetParam();
  A a;
  if (pooled) a.ConstantPool({"down"});
  const A::Value name = pooled ? A::C8(0) : A::Str("down");
  A::Label end = a.NewLabel();
  a.DefineFunction2("down", 2, 0x2A, {{1, "x"}}, end);
  a.Push({A::Reg(1), A::Int(1), name}).Op("CallFunction").Op("Return");
  a.Bind(end);
  a.Push({A::Str("x"), A::Str("y"), A::Int(0), A::Str("down")}).Op("CallFunction");
  a.Push({A::Str("reached"), A::Int(1)}).Op("SetVariable");
  EXPECT_FALSE(Run(a));
  EXPECT_EQ(ErrorCodes(), (std::vector<int64_t>{2}));
  EXPECT_EQ(Var("reached"), "<none>");
  EXPECT_EQ(player->StackDepth(), 0u);
  EXPECT_EQ(player->Interp()->FrameDepth(), 0u);
  EXPECT_FALSE(player->Interp()->HasPending());
  EXPECT_FALSE(player->ScriptsAborted()) << "the next run starts clean";
}

INSTANTIATE_TEST_SUITE_P(InterpreterTest, RecursionLimitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PoolName" : "InlineName");
                         });

TEST_F(InterpreterTest, PendingActionsAreDroppedByAnAbort) {
  // A block queued behind the aborting one is dropped with the queues.
  A a;
  A::Label end = a.NewLabel();
  a.DefineFunction2("down", 1, 0x2A, {}, end);
  a.Push({A::Int(0), A::Str("down")}).Op("CallFunction").Op("Return");
  a.Bind(end);
  a.Push({A::Int(0), A::Str("down")}).Op("CallFunction");
  A later;
  later.Push({A::Str("later"), A::Int(1)}).Op("SetVariable");
  blocks.push_back(a.Bytes());
  blocks.push_back(later.Bytes());
  ASSERT_TRUE(player->QueueActions(root, blocks[0].data(), static_cast<int32_t>(blocks[0].size())));
  ASSERT_TRUE(player->QueueActions(root, blocks[1].data(), static_cast<int32_t>(blocks[1].size())));
  EXPECT_FALSE(player->ExecuteActions(false));
  EXPECT_EQ(Var("later"), "<none>");
  EXPECT_FALSE(player->Interp()->HasPending());
}

TEST_F(InterpreterTest, TimeLimitAsksTheHost) {
  host.port.useClock = true;
  host.port.clockMs = 1000;
  host.port.clockStepMs = 50000;  // each read moves the clock 50 s on
  A a;
  A::Label loop = a.NewLabel();
  a.Bind(loop);
  a.Jump(loop);
  EXPECT_FALSE(Run(a));
  EXPECT_EQ(Count("ConfirmAbortScript"), 1);
  EXPECT_EQ(ErrorCodes(), (std::vector<int64_t>{4}));
  EXPECT_FALSE(player->IsDead());
  // The clock is read once per 65535 actions: three reads reach 150 s.
  EXPECT_EQ(player->Interp()->ClockChecks(), 3u);

  // The host declines once: the loop runs a further full period before
  // the second question.
  host.port.ClearCalls();
  host.port.declines = 1;
  uint32_t before = player->Interp()->ClockChecks();
  EXPECT_FALSE(Run(a));
  EXPECT_EQ(Count("ConfirmAbortScript"), 2);
  EXPECT_EQ(ErrorCodes(), (std::vector<int64_t>{4, 4}));
  EXPECT_EQ(player->Interp()->ClockChecks() - before, 6u);

  // A movie's lower limit (10 s) is asked about sooner.
  host.port.ClearCalls();
  player->ApplyScriptLimits(256, 10);
  host.port.clockStepMs = 4000;
  before = player->Interp()->ClockChecks();
  EXPECT_FALSE(Run(a));
  EXPECT_EQ(Count("ConfirmAbortScript"), 1);
  EXPECT_EQ(player->Interp()->ClockChecks() - before, 3u);
}

TEST_F(InterpreterTest, DefinitionsThatDoNotFitTheirRecord) {
  // A DefineFunction whose code size runs past the block: the body is cut
  // at the block's end and the function still runs what is there.
  A a;
  a.Push({A::Str("probe")}).Op("GetVariable").Op("Pop");  // something before
  std::vector<uint8_t> head = a.Bytes();
  // DefineFunction2 "f", no parameters, 0 registers, flags 0, size 0x7FFF.
  std::vector<uint8_t> def = {0x8E, 9, 0, 'f', 0, 0, 0, 0, 0, 0, 0xFF, 0x7F};
  A body;
  body.Push({A::Str("ran"), A::Int(1)}).Op("SetVariable");
  std::vector<uint8_t> tail = body.Bytes();
  std::vector<uint8_t> block = head;
  block.insert(block.end(), def.begin(), def.end());
  block.insert(block.end(), tail.begin(), tail.end());
  blocks.push_back(block);
  ASSERT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(block.size())));
  EXPECT_TRUE(player->ExecuteActions(false));
  EXPECT_EQ(Var("ran"), "<none>") << "the body was skipped as code of the function";
  A call;
  call.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Op("Pop");
  EXPECT_TRUE(Run(call));
  EXPECT_EQ(Var("ran"), "1") << "the clamped body runs";

  // A header that does not fit its action defines nothing and pushes
  // undefined: the name's terminator is missing.
  A bad;
  bad.Raw({0x9B, 3, 0, 'g', 'h', 'i'});
  bad.Op("TypeOf");
  SetVar(bad, "header");
  bad.Push({A::Str("g")}).Op("GetVariable").Op("TypeOf");
  SetVar(bad, "defined");
  EXPECT_TRUE(Run(bad));
  EXPECT_EQ(Var("header"), "undefined");
  EXPECT_EQ(Var("defined"), "undefined");
}

// Damaged blocks, each in a buffer of exactly its size (ASan sees any
// read past it): the run stops with the abort flag or pushes undefined.
TEST_F(InterpreterTest, DamagedActionsStayInsideTheirBlock) {
  host.port.useClock = true;
  host.port.clockStepMs = 200000;  // loops made by damage end at the first check
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool aborts;
  };
  const std::vector<Case> cases = {
      {"length past the block", {0x96, 0x20, 0x00, 0x07, 1, 2}, true},
      {"length field cut", {0x96, 0x05}, true},
      {"jump outside the block", {0x99, 0x02, 0x00, 0x00, 0x10}, true},
      {"jump before the block", {0x99, 0x02, 0x00, 0xF0, 0xFF}, true},
      {"if outside the block", {0x96, 0x02, 0x00, 0x05, 0x01, 0x9D, 0x02, 0x00, 0x00, 0x40}, true},
      {"push with a cut integer", {0x96, 0x03, 0x00, 0x07, 0x01, 0x02}, false},
      {"push with a cut double", {0x96, 0x05, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04}, false},
      {"push with an unterminated text", {0x96, 0x03, 0x00, 0x00, 'a', 'b'}, false},
      {"push of a cut register", {0x96, 0x01, 0x00, 0x04}, false},
      {"constant beyond the pool", {0x88, 0x04, 0x00, 0x01, 0x00, 'a', 0x00, 0x96, 0x02, 0x00, 0x08, 0x09}, false},
      {"constant without a pool", {0x96, 0x03, 0x00, 0x09, 0xFF, 0xFF}, false},
      {"pool declaring more than it holds", {0x88, 0x04, 0x00, 0x05, 0x00, 'a', 0x00}, true},
      {"try sizes past the record", {0x8F, 0x08, 0x00, 0x03, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 'e', 0x00}, false},
      {"try cut before its name", {0x8F, 0x07, 0x00, 0x01, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00}, false},
      {"with past the block", {0x96, 0x02, 0x00, 0x07, 0x01, 0x94, 0x02, 0x00, 0xFF, 0xFF}, false},
      {"store to a huge register", {0x96, 0x02, 0x00, 0x05, 0x01, 0x87, 0x01, 0x00, 0xFF}, false},
      {"goto label without terminator", {0x8C, 0x02, 0x00, 'x', 'y'}, false},
      {"get url without window", {0x83, 0x02, 0x00, 'u', 0x00}, false},
      {"wait for frame cut", {0x8A, 0x01, 0x00, 0x05}, false},
      // Last: error 3 ends the host-facing player.
      {"call method with a negative count", {0x96, 0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 'm', 0x00, 0x52},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.port.ClearCalls();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(player->QueueActions(root, exact.get(), static_cast<int32_t>(c.bytes.size())));
    const bool completed = player->ExecuteActions(false);
    EXPECT_EQ(completed, !c.aborts);
    EXPECT_EQ(player->StackDepth(), 0u);
    EXPECT_FALSE(player->ScriptsAborted());
  }
  EXPECT_EQ(ErrorCodes(), (std::vector<int64_t>{3}));
  EXPECT_TRUE(player->IsDead());
  HostPlayer::Destroy(player);
  player = HostPlayer::Create(&host.context);
  ASSERT_NE(player, nullptr);
  MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                 SecurityManager::kReuse);
  player->SetCurrentContext(context);
  root = SpriteInstance::Create(player, 0);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
  player->AddLevelRoot(root);
  root->GotoFrame(0, false);

  // Seeded damage of a working program: flipped, cut and inserted bytes.
  A a;
  A::Label end = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel(), t1 = a.NewLabel(), t2 = a.NewLabel();
  a.ConstantPool({"x", "y", "f", "n"});
  a.DefineFunction2("f", 3, 0, {{1, "n"}}, end);
  a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
  a.Bind(end);
  a.Push({A::Int(0)}).StoreRegister(0).Op("Pop");
  a.Bind(loop);
  a.Push({A::Reg(0), A::Int(3)}).Op("Less2").Op("Not").If(done);
  a.Push({A::C8(0), A::Reg(0), A::Int(1), A::C8(2)}).Op("CallFunction").Op("SetVariable");
  a.Try(1, t1, t2, t2, "e").Push({A::Double(2.5)}).Op("Throw").Bind(t1).Bind(t2);
  a.Push({A::Reg(0)}).Op("Increment").StoreRegister(0).Op("Pop").Jump(loop);
  a.Bind(done);
  a.Push({A::Str("o"), A::Int(0)}).Op("InitObject").Op("Enumerate2");
  const std::vector<uint8_t> good = a.Bytes();
  // A damaged loop runs 65535 actions before its first time check, and the
  // test heap maps pages per block, so the rounds are few.
  std::mt19937 rng(7);
  for (int round = 0; round < 120 && !player->IsDead(); ++round) {
    std::vector<uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[at] = static_cast<uint8_t>(rng()); break;
        case 1: bytes.resize(at); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
      }
    }
    if (bytes.empty()) continue;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    ASSERT_TRUE(player->QueueActions(root, exact.get(), static_cast<int32_t>(bytes.size())));
    player->ExecuteActions(false);
    EXPECT_EQ(player->StackDepth(), 0u);
    // Functions defined from damaged bytes must not outlive them.
    root->Object()->ClearMembers();
  }
}

TEST_F(InterpreterTest, BuiltInClassesFromScripts) {
  A a;
  // "abc".substr(-2, 1)
  a.Push({A::Int(1), A::Int(-2), A::Int(2), A::Str("abc"), A::Str("substr")}).Op("CallMethod");
  SetVar(a, "sub");
  // Math.min() and Math.round(-2.5)
  a.Push({A::Int(0), A::Str("Math")}).Op("GetVariable").Push({A::Str("min")}).Op("CallMethod");
  SetVar(a, "min");
  a.Push({A::Double(-2.5), A::Int(1), A::Str("Math")}).Op("GetVariable").Push({A::Str("round")}).Op("CallMethod");
  SetVar(a, "round");
  // new Array(3).length; [10, 9, 1].sort(Array.NUMERIC).join("-")
  a.Push({A::Int(3), A::Int(1), A::Str("Array")}).Op("NewObject").Push({A::Str("length")}).Op("GetMember");
  SetVar(a, "len");
  a.Push({A::Str("-"), A::Int(1)});
  a.Push({A::Str("Array")}).Op("GetVariable").Push({A::Str("NUMERIC")}).Op("GetMember").Push({A::Int(1)});
  a.Push({A::Int(1), A::Int(9), A::Int(10), A::Int(3)}).Op("InitArray").Push({A::Str("sort")}).Op("CallMethod");
  a.Push({A::Str("join")}).Op("CallMethod");
  SetVar(a, "sorted");
  // A script compare function: descending by b - a.
  A::Label cEnd = a.NewLabel();
  a.Push({A::Str(","), A::Int(1)});  // join's argument and count
  a.DefineFunction2("", 3, 0x2A, {{1, "x"}, {2, "y"}}, cEnd);
  a.Push({A::Reg(2), A::Reg(1)}).Op("Subtract").Op("Return");
  a.Bind(cEnd);
  a.Push({A::Int(1)});  // sort's argument count, above the function
  a.Push({A::Int(1), A::Int(3), A::Int(2), A::Int(3)}).Op("InitArray").Push({A::Str("sort")}).Op("CallMethod");
  a.Push({A::Str("join")}).Op("CallMethod");
  SetVar(a, "byScript");
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("sub"), "b");
  EXPECT_EQ(Var("min"), "Infinity");
  EXPECT_EQ(Var("round"), "-2");
  EXPECT_EQ(Var("len"), "3");
  EXPECT_EQ(Var("sorted"), "1-9-10");
  EXPECT_EQ(Var("byScript"), "3,2,1") << "the compare function ran through the interpreter";
}

// A member read from an object that only the stack holds gives its value,
// and a member with a getter still runs the getter.
TEST_F(InterpreterTest, MemberReadsOfTemporaryObjectsAndOfGetters) {
  A a;
  a.ConstantPool({"x", "result", "got", "toString", "y"});
  // result = {x: "text " + "kept"}.x
  a.Push({A::C8(1), A::C8(0), A::Str("text "), A::Str("kept")}).Op("Add2").Push({A::Int(1)}).Op("InitObject");
  a.Push({A::C8(0)}).Op("GetMember").Op("SetVariable");
  // o = {}; o.addProperty("x", function () { return 7 }, null); got = o.x
  A::Label getterEnd = a.NewLabel();
  a.Push({A::Null()});
  a.DefineFunction2("", 1, 0x2A, {}, getterEnd);
  a.Push({A::Int(7)}).Op("Return");
  a.Bind(getterEnd);
  a.Push({A::C8(0), A::Int(3), A::Int(0)}).Op("InitObject").StoreRegister(1);
  a.Push({A::Str("addProperty")}).Op("CallMethod").Op("Pop");
  a.Push({A::C8(2), A::Reg(1), A::C8(0)}).Op("GetMember").Op("SetVariable");
  // From an object in a register, after other values of the same Push:
  // an own member, an inherited one and one it does not have, each read
  // twice (the second read finds the name's atom known).
  a.Push({A::C8(0), A::Str("five"), A::Int(1)}).Op("InitObject").StoreRegister(2).Op("Pop");
  for (int i = 0; i < 2; ++i) {
    a.Push({A::Str("own"), A::Int(9), A::Reg(2), A::C8(0)}).Op("GetMember").Op("Add2").Op("SetVariable");
    a.Push({A::Str("inherited"), A::Reg(2), A::C8(3)}).Op("GetMember").Op("TypeOf").Op("SetVariable");
    a.Push({A::Str("missing"), A::Reg(2), A::C8(4)}).Op("GetMember").Op("SetVariable");
  }
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("result"), "text kept");
  EXPECT_EQ(Var("got"), "7");
  EXPECT_EQ(Var("own"), "9five");
  EXPECT_EQ(Var("inherited"), "function");
  EXPECT_EQ(Var("missing"), "undefined");
}

// Calls reuse what earlier calls left: the place a name was found at the
// same call site, a finished call's record and its activation object. Each
// script checks that a call still sees what a first call there would see:
// names defined nearer, values replaced, names deleted, activations that a
// closure kept or that gathered locals, and deep recursion.
TEST_F(InterpreterTest, CallsSeeWhatAFirstCallWould) {
  constexpr uint16_t kPlain = 0x2A;  // no this, arguments or super
  // function name() { return value; }
  auto returning = [](A& a, const char* name, A::Value value) {
    A::Label end = a.NewLabel();
    a.DefineFunction2(name, 1, kPlain, {}, end).Push({value}).Op("Return").Bind(end);
  };
  // function f() { r = ""; for (i = 0; i < 3; i++) { r += g(); after(); } return r; }
  // result = f();
  auto threeCalls = [](A& a, auto after) {
    A::Label end = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
    a.DefineFunction2("f", 3, kPlain, {}, end);
    a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
    a.Bind(loop).Push({A::Reg(2), A::Int(3)}).Op("Less2").Op("Not").If(done);
    a.Push({A::Reg(1), A::Int(0), A::Str("g")}).Op("CallFunction").Op("Add2").StoreRegister(1).Op("Pop");
    after(a);
    a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
    a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(end);
    a.Push({A::Str("result"), A::Int(0), A::Str("f")}).Op("CallFunction").Op("SetVariable");
  };
  struct Case {
    const char* what;
    std::function<void(A&)> build;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a nearer definition made after the first call",
       [&](A& a) {
         returning(a, "g", A::Int(1));
         returning(a, "h", A::Int(10));
         threeCalls(a, [](A& b) { b.Push({A::Str("g"), A::Str("h")}).Op("GetVariable").Op("DefineLocal"); });
       },
       "11010"},
      {"the value replaced where the name was found",
       [&](A& a) {
         returning(a, "g", A::Int(1));
         returning(a, "h", A::Int(10));
         threeCalls(a, [](A& b) { b.Push({A::Str("g"), A::Str("h")}).Op("GetVariable").Op("SetVariable"); });
       },
       "11010"},
      {"the name deleted where it was found",
       [&](A& a) {
         returning(a, "g", A::Int(1));
         returning(a, "h", A::Int(10));
         a.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("g"), A::Str("h")}).Op("GetVariable");
         a.Op("SetMember");
         // Each Delete2 takes the nearest g: the clip's, then the global one.
         threeCalls(a, [](A& b) { b.Push({A::Str("g")}).Op("Delete2").Op("Pop"); });
       },
       "110undefined"},
      {"an activation kept by a closure is not the next call's",
       [&](A& a) {
         // function mk() { return function () { return z; }; }
         A::Label mkEnd = a.NewLabel(), innerEnd = a.NewLabel(), putEnd = a.NewLabel();
         a.DefineFunction2("mk", 1, kPlain, {}, mkEnd);
         a.DefineFunction2("", 1, kPlain, {}, innerEnd).Push({A::Str("z")}).Op("GetVariable").Op("Return");
         a.Bind(innerEnd).Op("Return").Bind(mkEnd);
         // function put() { var z = 5; }
         a.DefineFunction2("put", 1, kPlain, {}, putEnd).Push({A::Str("z"), A::Int(5)}).Op("DefineLocal");
         a.Bind(putEnd);
         a.Push({A::Str("c"), A::Int(0), A::Str("mk")}).Op("CallFunction").Op("SetVariable");
         a.Push({A::Int(0), A::Str("put")}).Op("CallFunction").Op("Pop");
         a.Push({A::Str("result"), A::Int(0), A::Str("c")}).Op("CallFunction").Op("SetVariable");
       },
       "undefined"},
      {"the locals of a finished call are not the next call's",
       [&](A& a) {
         A::Label putEnd = a.NewLabel(), getEnd = a.NewLabel();
         a.DefineFunction2("put", 1, kPlain, {}, putEnd).Push({A::Str("z"), A::Int(5)}).Op("DefineLocal");
         a.Bind(putEnd);
         a.DefineFunction2("get", 1, kPlain, {}, getEnd).Push({A::Str("z")}).Op("GetVariable").Op("Return");
         a.Bind(getEnd);
         a.Push({A::Int(0), A::Str("put")}).Op("CallFunction").Op("Pop");
         a.Push({A::Str("result"), A::Int(0), A::Str("get")}).Op("CallFunction").Op("SetVariable");
       },
       "undefined"},
      {"recursion deeper than the kept records",
       [&](A& a) {
         // function sum(n) { return n < 1 ? 0 : n + sum(n - 1); }
         A::Label end = a.NewLabel(), base = a.NewLabel();
         a.DefineFunction2("sum", 2, kPlain, {{1, "n"}}, end);
         a.Push({A::Reg(1), A::Int(1)}).Op("Less2").If(base);
         a.Push({A::Reg(1), A::Reg(1), A::Int(1)}).Op("Subtract").Push({A::Int(1), A::Str("sum")});
         a.Op("CallFunction").Op("Add2").Op("Return");
         a.Bind(base).Push({A::Int(0)}).Op("Return").Bind(end);
         a.Push({A::Str("result"), A::Int(60), A::Int(1), A::Str("sum")}).Op("CallFunction").Op("SetVariable");
       },
       "1830"},
  };
  for (const Case& c : cases) {
    A a;
    c.build(a);
    EXPECT_TRUE(Run(a)) << c.what;
    EXPECT_EQ(Var("result"), c.expected) << c.what;
    // Each script starts from a clip and global object without its names.
    for (const char* name : {"result", "g", "h", "c", "mk", "put", "get", "sum", "f"}) {
      A clear;
      clear.Push({A::Str(name)}).Op("Delete2").Op("Pop");
      EXPECT_TRUE(Run(clear));
    }
    A clear;
    clear.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("g")}).Op("Delete").Op("Pop");
    EXPECT_TRUE(Run(clear));
  }
}

// A call whose argument count and name end the Push before it is made
// without pushing them: every such call must leave what the same call
// gives when the count and the name are pushed on their own, and what the
// language says it gives. Each call runs twice (the second finds the
// name's atom kept by its constant); the probe records the stack it sees.
TEST_F(InterpreterTest, CallsWithTheirNameInThePushMatchTheGeneralForm) {
  constexpr uint16_t kPlain = 0x2A;
  // function j(a, b) { return a + "," + b; }  _global.k = j
  auto defineJ = [](A& a) {
    A::Label end = a.NewLabel();
    a.DefineFunction2("j", 3, kPlain, {{1, "a"}, {2, "b"}}, end);
    a.Push({A::Reg(1), A::Str(",")}).Op("Add2").Push({A::Reg(2)}).Op("Add2").Op("Return").Bind(end);
    a.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("k"), A::Str("j")}).Op("GetVariable");
    a.Op("SetMember");
  };
  struct Case {
    const char* what;
    std::vector<A::Value> args;  // pushed before the count, last argument first
    A::Value count;
    A::Value name;
    // Both calls' results, then the stack the probe saw under its
    // arguments at each call (the first call's filler stays below).
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a constant name", {A::Str("y"), A::Str("x")}, A::Int(2), A::C8(0), "x,y x,y"},
      {"an inline name", {A::Str("y"), A::Str("x")}, A::Int(2), A::Str("j"), "x,y x,y"},
      {"more arguments counted than pushed", {A::Str("x")}, A::Int(2), A::C8(0), "x,under x,under"},
      {"fewer arguments counted than pushed", {A::Str("y"), A::Str("x")}, A::Int(1), A::C8(0),
       "x,undefined x,undefined"},
      {"a name with a path", {A::Str("y"), A::Str("x")}, A::Int(2), A::Str("_global.k"), "x,y x,y"},
      {"a constant name with a path", {A::Str("y"), A::Str("x")}, A::Int(2), A::C8(1), "x,y x,y"},
      {"a name nothing holds", {A::Str("y"), A::Str("x")}, A::Int(2), A::Str("nothere"), "undefined undefined"},
      {"a count that is not an integer", {A::Str("y"), A::Str("x")}, A::Double(2.0), A::C8(0), "x,y x,y"},
      {"a native function", {A::Str("y"), A::Str("x")}, A::Int(2), A::C8(2), "1 2 [under] [under under]"},
      {"a native function counting more than the stack holds", {}, A::Int(9), A::Str("probe"),
       "0 0 [] []"},
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int fused = 0; fused < 2; ++fused) {
      probes.clear();
      A a;
      a.ConstantPool({"j", "_global.k", "probe"});
      defineJ(a);
      for (int round = 0; round < 2; ++round) {
        if (c.count.integer != 9) a.Push({A::Str("under")});
        std::vector<A::Value> values = c.args;
        values.push_back(c.count);
        if (fused) {
          values.push_back(c.name);
          a.Push(values);
        } else {
          a.Push(values).Push({c.name});
        }
        a.Op("CallFunction");
        SetVar(a, round == 0 ? "first" : "second");
      }
      EXPECT_TRUE(Run(a)) << c.what;
      std::string out = Var("first") + " " + Var("second");
      for (const ProbeRecord& r : probes) {
        out += " [";
        for (size_t i = 0; i < r.stack.size(); ++i) out += (i ? " " : "") + r.stack[i];
        out += "]";
      }
      answers[fused] = out;
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    EXPECT_EQ(answers[1], c.expected) << c.what;
  }
}

// Arithmetic, steps and comparisons of numbers pushed from registers and
// stored straight back: each result must be what the same actions give
// through the stack, whatever the target register held before.
TEST_F(InterpreterTest, RegisterArithmeticStoresWhatTheStackWouldGive) {
  struct Case {
    const char* what;
    std::vector<A::Value> operands;  // into registers 1 and 2
    bool literalSecond;              // the second operand pushed as written
    const char* op;
    A::Value before;  // register 3 before the store
    const char* expected;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"small sum", {A::Int(3), A::Int(4)}, false, "Add2", A::Int(0), "7"},
      {"sum past the inline integers", {A::Int(0x0FFFFFFF), A::Int(1)}, true, "Add2", A::Int(0), "268435456"},
      {"negative difference into a number cell", {A::Int(2), A::Int(5)}, false, "Subtract", A::Double(2.5), "-3"},
      {"product over a text", {A::Double(1.5), A::Int(3)}, true, "Multiply", A::Str("s"), "4.5"},
      {"whole sum over a number cell", {A::Double(2.5), A::Double(4.5)}, false, "Add", A::Double(9.5), "7"},
      {"negative operand", {A::Int(-1), A::Int(1)}, true, "Add2", A::Bool(true), "0"},
      {"a text operand adds as text", {A::Str("1"), A::Int(2)}, false, "Add2", A::Int(0), "12"},
      {"Less2 with NaN is undefined", {A::Double(nan), A::Int(1)}, false, "Less2", A::Int(5), "undefined"},
      {"Greater", {A::Int(2), A::Int(1)}, true, "Greater", A::Int(5), "true"},
      {"old Less with NaN is false", {A::Double(nan), A::Int(1)}, false, "Less", A::Int(5), "false"},
      {"Less2 of cells", {A::Double(-2.5), A::Double(-1.5)}, false, "Less2", A::Double(7.5), "true"},
      {"step past the inline integers", {A::Int(0x0FFFFFFF)}, false, "Increment", A::Int(0), "268435456"},
      {"step below zero", {A::Int(0)}, false, "Decrement", A::Double(0.25), "-1"},
      {"step of a fraction", {A::Double(2.5)}, false, "Increment", A::Double(1.25), "3.5"},
      {"step of undefined", {A::Undef()}, false, "Increment", A::Int(3), "NaN"},
  };
  for (const Case& c : cases) {
    A a;
    for (size_t i = 0; i < c.operands.size(); ++i)
      a.Push({c.operands[i]}).StoreRegister(static_cast<uint8_t>(i + 1)).Op("Pop");
    a.Push({c.before}).StoreRegister(3).Op("Pop");
    std::vector<A::Value> push = {A::Reg(1)};
    if (c.operands.size() == 2) push.push_back(c.literalSecond ? c.operands[1] : A::Reg(2));
    a.Push(push).Op(c.op).StoreRegister(3).Op("Pop");
    a.Push({A::Str("result"), A::Reg(3)}).Op("SetVariable");
    EXPECT_TRUE(Run(a)) << c.what;
    EXPECT_EQ(Var("result"), c.expected) << c.what;
  }

  // A copy pushed from a register keeps its value when the register's
  // number changes in place afterwards.
  A a;
  a.Push({A::Double(0.5)}).StoreRegister(1).Op("Pop");
  a.Push({A::Reg(1), A::Int(1)}).Op("Add2").StoreRegister(1).Op("Pop");
  a.Push({A::Str("kept"), A::Reg(1)});
  a.Push({A::Reg(1), A::Int(1)}).Op("Add2").StoreRegister(1).Op("Pop");
  a.Op("SetVariable");
  a.Push({A::Str("now"), A::Reg(1)}).Op("SetVariable");
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("kept"), "1.5");
  EXPECT_EQ(Var("now"), "2.5");
}

// A Push of registers and integers whose operator's result stays on the
// stack (returned, passed on, added to), and a Push of one number added to
// the value under it (x + 1): each answer must be what the same actions
// give when a PushDuplicate and Pop between the Push and the operator keep
// any shortcut from taking them. Texts, undefined and NaN step aside to the
// general operators; inside a try block nothing is done together.
TEST_F(InterpreterTest, OperatorsLeavingTheirResultOnTheStackMatchTheGeneralForm) {
  struct Case {
    const char* what;
    A::Value r1, r2;             // registers 1 and 2
    A::Value under;              // pushed first (x + 1 form), or Undef for none
    std::vector<A::Value> push;  // the Push right before the operator
    const char* op;
    const char* expected;
  };
  const double nan = std::nan("");
  const A::Value none = A::Undef();
  const std::vector<Case> cases = {
      {"sum of registers", A::Int(3), A::Int(4), none, {A::Reg(1), A::Reg(2)}, "Add2", "7"},
      {"difference below zero", A::Int(2), A::Int(5), none, {A::Reg(1), A::Reg(2)}, "Subtract", "-3"},
      {"product past the inline integers", A::Int(0x0FFFFFFF), A::Int(0), none, {A::Reg(1), A::Int(3)},
       "Multiply", "805306365"},
      {"old Add of fractions", A::Double(0.25), A::Double(0.5), none, {A::Reg(1), A::Reg(2)}, "Add", "0.75"},
      {"step kept on the stack", A::Double(2.5), A::Int(0), none, {A::Reg(1)}, "Increment", "3.5"},
      {"step of undefined", A::Undef(), A::Int(0), none, {A::Reg(1)}, "Decrement", "NaN"},
      {"a text register adds as text", A::Str("1"), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Add2", "12"},
      {"x + 1 on an integer", A::Int(0), A::Int(0), A::Int(41), {A::Int(1)}, "Add2", "42"},
      {"x - register on a number cell", A::Int(0), A::Double(0.5), A::Double(2.25), {A::Reg(2)}, "Subtract",
       "1.75"},
      {"x * 2 leaving the integers", A::Int(0), A::Int(0), A::Int(0x0FFFFFFF), {A::Int(2)}, "Multiply",
       "536870910"},
      {"x + 1 on NaN", A::Int(0), A::Int(0), A::Double(nan), {A::Int(1)}, "Add2", "NaN"},
      {"x + 1 on a text", A::Int(0), A::Int(0), A::Str("a"), {A::Int(1)}, "Add2", "a1"},
      {"old Add of 1 to null", A::Int(0), A::Int(0), A::Null(), {A::Int(1)}, "Add", "NaN"},
      {"x + a text register", A::Int(0), A::Str("b"), A::Int(7), {A::Reg(2)}, "Add2", "7b"},
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int form = 0; form < 2; ++form) {
      for (bool inTry : {false, true}) {
        A a;
        A::Label tryEnd = a.NewLabel(), finEnd = a.NewLabel();
        a.Push({c.r1}).StoreRegister(1).Op("Pop");
        a.Push({c.r2}).StoreRegister(2).Op("Pop");
        if (inTry) a.Try(2, tryEnd, tryEnd, finEnd, "");
        a.Push({A::Str("result")});
        const bool xForm = c.push.size() == 1 && std::strcmp(c.op, "Increment") && std::strcmp(c.op, "Decrement");
        if (xForm) a.Push({c.under});
        a.Push(c.push);
        if (form == 0) a.Op("PushDuplicate").Op("Pop");
        a.Op(c.op).Op("SetVariable");
        if (inTry) a.Bind(tryEnd).Bind(finEnd);
        EXPECT_TRUE(Run(a)) << c.what;
        const std::string answer = Var("result");
        if (inTry)
          EXPECT_EQ(answer, answers[form]) << c.what << " in a try block";
        else
          answers[form] = answer;
      }
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    EXPECT_EQ(answers[1], c.expected) << c.what;
  }

  // A function returning the sum of its argument and a register; the
  // caller adds one to what it got back.
  A a;
  A::Label end = a.NewLabel();
  a.DefineFunction2("g", 3, 0x2A, {{1, "x"}}, end);
  a.Push({A::Double(0.5)}).StoreRegister(2).Op("Pop");
  a.Push({A::Reg(1), A::Reg(2)}).Op("Add2").Op("Return").Bind(end);
  a.Push({A::Str("result"), A::Int(2), A::Int(1), A::Str("g")}).Op("CallFunction");
  a.Push({A::Int(1)}).Op("Add2").Op("SetVariable");
  EXPECT_TRUE(Run(a));
  EXPECT_EQ(Var("result"), "3.5");
}

// Code whose runs are decoded once and read from their decoded form on
// later passes: three passes of a loop in frame code, then a function
// holding the same loop (register count 4) called twice. Each pass appends
// what body leaves on the stack to the root variable out ("text;"); 128
// bytes after the position body answers (the Push under test) a Push of
// the loop's own shares its table entry, so an entry taken for another
// position's would run there. A loop that never ends meets the time limit.
std::vector<uint8_t> DecodedPasses(const std::vector<std::string>& pool, const std::function<void(A&)>& setup,
                                   const std::function<size_t(A&)>& body) {
  auto passes = [&](A& a) {
    A::Label head = a.NewLabel(), done = a.NewLabel();
    setup(a);
    a.Push({A::Str("n"), A::Int(0)}).Op("SetVariable");
    a.Bind(head).Push({A::Str("n")}).Op("GetVariable").Push({A::Int(3)}).Op("Less2").Op("Not").If(done);
    const size_t run = body(a);
    // out = out + String(top) + ";"
    a.Op("ToString").Push({A::Str("out")}).Op("GetVariable").Op("StackSwap").Op("Add2");
    a.Push({A::Str(";")}).Op("Add2");
    SetVar(a, "out");
    // A text pushed and dropped, long enough that the next Push starts
    // 128 bytes after the run's.
    const size_t after = a.Size() + 6;
    EXPECT_LE(after, run + 128);
    a.Push({A::Str(std::string(run + 128 - after, 'p'))}).Op("Pop");
    EXPECT_EQ(a.Size(), run + 128);
    a.Push({A::Str("n"), A::Str("n")}).Op("GetVariable").Op("Increment").Op("SetVariable");
    a.Jump(head).Bind(done);
  };
  A a;
  if (!pool.empty()) a.ConstantPool(pool);
  A::Label end = a.NewLabel();
  a.Push({A::Str("out"), A::Str("")}).Op("SetVariable");
  passes(a);
  a.DefineFunction2("t", 4, 0x2A, {}, end);
  passes(a);
  a.Bind(end);
  for (int call = 0; call < 2; ++call) a.Push({A::Int(0), A::Str("t")}).Op("CallFunction").Op("Pop");
  EXPECT_EQ(a.Error(), "");
  return a.Bytes();
}

// Register runs and jumps run from their decoded form (DecodedPasses):
// each answer must be what the same actions give when a PushDuplicate and
// Pop between the Push and its operator keep them apart.
TEST_F(InterpreterTest, DecodedRunsAnswerAsTheirActionsOneByOne) {
  enum Tail { kStore, kStack, kIf };
  struct Case {
    const char* what;
    A::Value r1, r2;  // registers 1 and 2 before the first pass
    A::Value under;   // pushed first (x + 1 form), or Undef for none
    std::vector<A::Value> push;
    const char* op;
    int nots;   // Not actions after the operator
    Tail tail;  // into register 1 by StoreRegister and Pop, left on the stack, or into an If
    const char* expected;  // the three passes
  };
  const double nan = std::nan("");
  const A::Value none = A::Undef();
  const std::vector<Case> cases = {
      {"step into a register", A::Int(5), A::Int(0), none, {A::Reg(1)}, "Increment", 0, kStore, "6;7;8;"},
      {"step below zero", A::Int(1), A::Int(0), none, {A::Reg(1)}, "Decrement", 0, kStore, "0;-1;-2;"},
      {"step of a fraction left on the stack", A::Double(2.5), A::Int(0), none, {A::Reg(1)}, "Increment", 0,
       kStack, "3.5;3.5;3.5;"},
      {"step of undefined", A::Undef(), A::Int(0), none, {A::Reg(1)}, "Decrement", 0, kStore, "NaN;NaN;NaN;"},
      {"sum of registers stored", A::Int(3), A::Int(4), none, {A::Reg(1), A::Reg(2)}, "Add2", 0, kStore,
       "7;11;15;"},
      {"product leaving the inline integers", A::Int(0x0FFFFFFF), A::Int(0), none, {A::Reg(1), A::Int(2)},
       "Multiply", 0, kStore, "536870910;1073741820;2147483640;"},
      {"difference of fractions", A::Double(0.5), A::Double(0.25), none, {A::Reg(1), A::Reg(2)}, "Subtract", 0,
       kStore, "0.25;0;-0.25;"},
      {"sum left on the stack", A::Int(3), A::Int(4), none, {A::Reg(1), A::Reg(2)}, "Add2", 0, kStack,
       "7;7;7;"},
      {"a text register adds as text", A::Str("1"), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Add2", 0, kStore,
       "12;122;1222;"},
      {"old Add of an integer", A::Int(1), A::Int(0), none, {A::Reg(1), A::Int(2)}, "Add", 0, kStore, "3;5;7;"},
      {"register added to the number under it", A::Int(0), A::Double(0.5), A::Int(41), {A::Reg(2)}, "Add2", 0,
       kStack, "41.5;41.5;41.5;"},
      {"register added to a text under it", A::Int(0), A::Int(1), A::Str("a"), {A::Reg(2)}, "Add2", 0, kStack,
       "a1;a1;a1;"},
      {"less into an If", A::Int(1), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Less2", 0, kIf, "T;T;T;"},
      {"less turned over into an If", A::Int(1), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Less2", 1, kIf,
       "F;F;F;"},
      {"greater twice turned over", A::Int(1), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Greater", 2, kIf,
       "F;F;F;"},
      {"greater against an integer", A::Int(3), A::Int(0), none, {A::Reg(1), A::Int(2)}, "Greater", 0, kIf,
       "T;T;T;"},
      {"less of NaN into an If", A::Double(nan), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Less2", 0, kIf,
       "F;F;F;"},
      {"less of NaN left on the stack", A::Double(nan), A::Int(2), none, {A::Reg(1), A::Reg(2)}, "Less2", 0,
       kStack, "undefined;undefined;undefined;"},
      {"old Less left turned over", A::Int(2), A::Int(1), none, {A::Reg(1), A::Reg(2)}, "Less", 1, kStack,
       "true;true;true;"},
      {"less of a text register", A::Str("b"), A::Str("a"), none, {A::Reg(1), A::Reg(2)}, "Less2", 0, kIf,
       "F;F;F;"},
  };
  auto body = [](const Case& c, bool general) {
    return [&c, general](A& a) {
      if (c.under.type != 3) a.Push({c.under});
      const size_t run = a.Size();
      a.Push(c.push);
      if (general) a.Op("PushDuplicate").Op("Pop");
      a.Op(c.op);
      for (int i = 0; i < c.nots; ++i) a.Op("Not");
      if (c.tail == kStore) {
        a.StoreRegister(1).Op("Pop").Push({A::Reg(1)});
      } else if (c.tail == kIf) {
        A::Label taken = a.NewLabel(), join = a.NewLabel();
        a.If(taken).Push({A::Str("F")}).Jump(join).Bind(taken).Push({A::Str("T")}).Bind(join);
      }
      return run;
    };
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int form = 0; form < 2; ++form) {
      const auto setup = [&c](A& a) {
        a.Push({c.r1}).StoreRegister(1).Op("Pop");
        a.Push({c.r2}).StoreRegister(2).Op("Pop");
      };
      EXPECT_TRUE(RunBytes(DecodedPasses({}, setup, body(c, form == 0)))) << c.what;
      answers[form] = Var("out");
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    EXPECT_EQ(answers[1], std::string(c.expected) + c.expected + c.expected) << c.what;
  }
}

// Call and member sites run from their decoded form (DecodedPasses): each
// answer must be what the same actions give when a PushDuplicate and Pop
// between the Push and CallFunction or GetMember keep them apart. Names
// inline and from the pool, with a path, missing; functions with fewer
// parameters than arguments and none; members of plain objects, a clip,
// a number, and missing ones.
TEST_F(InterpreterTest, DecodedSitesAnswerAsTheirActionsOneByOne) {
  enum : uint8_t { kX, kG, kH, kY, kPath };
  const std::vector<std::string> pool = {"x", "g", "h", "y", "_root.g"};
  struct Case {
    const char* what;
    std::vector<A::Value> push;
    const char* op;
    const char* after;  // an action after the site, or null
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"call by a pooled name", {A::Int(7), A::Int(1), A::C8(kG)}, "CallFunction", nullptr, "8;8;8;"},
      {"call by an inline name", {A::Int(7), A::Int(1), A::Str("g")}, "CallFunction", nullptr, "8;8;8;"},
      {"call without arguments", {A::Int(0), A::C8(kH)}, "CallFunction", nullptr, "h;h;h;"},
      {"call with a surplus argument", {A::Int(1), A::Int(2), A::Int(2), A::C8(kG)}, "CallFunction", nullptr,
       "3;3;3;"},
      {"call of a pooled path", {A::Int(7), A::Int(1), A::C8(kPath)}, "CallFunction", nullptr, "8;8;8;"},
      {"call of a missing function", {A::Int(0), A::Str("nothere")}, "CallFunction", nullptr,
       "undefined;undefined;undefined;"},
      {"call with values before its arguments", {A::Str("a"), A::Int(7), A::Int(1), A::C8(kG)}, "CallFunction",
       "Add2", "a8;a8;a8;"},
      {"member of a register's object", {A::Reg(1), A::C8(kX)}, "GetMember", nullptr, "5;5;5;"},
      {"member with values before it", {A::Str("pre"), A::Reg(1), A::C8(kX)}, "GetMember", "Add2",
       "pre5;pre5;pre5;"},
      {"missing member", {A::Reg(1), A::C8(kY)}, "GetMember", nullptr, "undefined;undefined;undefined;"},
      {"member of a clip", {A::Reg(2), A::C8(kX)}, "GetMember", nullptr, "clipx;clipx;clipx;"},
      {"member of a number", {A::Reg(3), A::C8(kX)}, "GetMember", nullptr, "undefined;undefined;undefined;"},
  };
  A defs;
  defs.ConstantPool(pool);
  A::Label gEnd = defs.NewLabel(), hEnd = defs.NewLabel();
  defs.DefineFunction2("g", 2, 0x2A, {{1, "x"}}, gEnd).Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
  defs.Bind(gEnd).DefineFunction2("h", 1, 0x2A, {}, hEnd).Push({A::Str("h")}).Op("Return").Bind(hEnd);
  defs.Push({A::Str("x"), A::Str("clipx")}).Op("SetVariable");
  ASSERT_TRUE(Run(defs));
  host.port.useClock = true;
  host.port.clockStepMs = 60000;
  const auto setup = [](A& a) {
    a.Push({A::C8(kX), A::Int(5), A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop");
    a.Push({A::Str("_root")}).Op("GetVariable").StoreRegister(2).Op("Pop");
    a.Push({A::Int(4)}).StoreRegister(3).Op("Pop");
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int form = 0; form < 2; ++form) {
      const auto body = [&c, form](A& a) {
        const size_t run = a.Size();
        a.Push(c.push);
        if (form == 0) a.Op("PushDuplicate").Op("Pop");
        a.Op(c.op);
        if (c.after) a.Op(c.after);
        return run;
      };
      EXPECT_TRUE(RunBytes(DecodedPasses(pool, setup, body))) << c.what;
      answers[form] = Var("out");
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    EXPECT_EQ(answers[1], std::string(c.expected) + c.expected + c.expected) << c.what;
  }
}

// Parameters that all go into registers are filled from the header read
// once; a function with one parameter more, by name, reads its header as
// written. Both must fill the same registers and arguments, whatever the
// count of arguments: registers shared by two parameters (a later one
// without its argument clears it), a register past the function's count,
// missing and surplus arguments.
TEST_F(InterpreterTest, ParametersInRegistersMatchTheHeaderAsWritten) {
  const std::vector<int> argCounts = {0, 1, 2, 3, 5};
  std::string answers[2];
  for (int byName = 0; byName < 2; ++byName) {
    std::string& out = answers[byName];
    for (int count : argCounts) {
      A a;
      A::Label end = a.NewLabel();
      // h(p→r1, q→r2, s→r1, t→r7 past the 4 registers[, z by name])
      std::vector<A::Param> params = {{1, "p"}, {2, "q"}, {1, "s"}, {7, "t"}};
      if (byName) params.push_back({0, "z"});
      a.DefineFunction2("h", 4, 0x2A & ~0x08, params, end);
      a.Push({A::Reg(1), A::Str("/")}).Op("Add2").Push({A::Reg(2)}).Op("Add2").Push({A::Str("/")}).Op("Add2");
      a.Push({A::Reg(3)}).Op("Add2").Push({A::Str("/")}).Op("Add2");
      a.Push({A::Str("arguments")}).Op("GetVariable").Push({A::Str("length")}).Op("GetMember").Op("Add2");
      a.Op("Return").Bind(end);
      a.Push({A::Str("result")});
      for (int i = count; i-- > 0;) a.Push({A::Str("v" + std::to_string(i))});
      a.Push({A::Int(count), A::Str("h")}).Op("CallFunction").Op("SetVariable");
      EXPECT_TRUE(Run(a)) << count << " arguments";
      out += Var("result") + " ";
    }
    // An argument read from a variable.
    A a;
    A::Label end = a.NewLabel();
    std::vector<A::Param> params = {{1, "p"}};
    if (byName) params.push_back({0, "z"});
    a.DefineFunction2("n", 2, 0x2A, params, end);
    a.Push({A::Reg(1)}).Op("TypeOf").Op("Return").Bind(end);
    a.Push({A::Str("result"), A::Str("n")}).Op("GetVariable");
    a.Push({A::Int(1), A::Str("n")}).Op("CallFunction").Op("SetVariable");
    EXPECT_TRUE(Run(a));
    out += Var("result");
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], "undefined/undefined/undefined/0 undefined/undefined/undefined/1 "
                        "undefined/v1/undefined/2 v2/v1/undefined/3 v2/v1/undefined/5 function");
}

// A function keeps the clip it was defined in as the target of its calls
// (the frame reads the closure's own reference to it); once the clip is
// gone its calls take the caller's target.
TEST_F(InterpreterTest, CallsTargetTheClipOfTheirDefinition) {
  A clone;
  clone.Push({A::Str("a"), A::Str("copy"), A::Int(5)}).Op("CloneSprite");
  EXPECT_TRUE(Run(clone));
  HeldValue v;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "copy", &v));
  ScriptObject* o = PlayerCore::ObjectOfValue(v.Inner());
  ASSERT_TRUE(o && o->GetDisplayObject());
  SpriteInstance* copy = static_cast<SpriteInstance*>(o->GetDisplayObject());
  // In the copy: _level0.who = function () { return getProperty("", _name) }
  A define;
  A::Label end = define.NewLabel();
  define.Push({A::Str("_level0")}).Op("GetVariable").Push({A::Str("who")});
  define.DefineFunction2("", 1, 0x2A, {}, end);
  define.Push({A::Str(""), A::Int(13)}).Op("GetProperty").Op("Return").Bind(end);
  define.Op("SetMember");
  blocks.push_back(define.Bytes());
  ASSERT_TRUE(player->QueueActions(copy, blocks.back().data(), static_cast<int32_t>(blocks.back().size())));
  ASSERT_TRUE(player->ExecuteActions(false));
  v.Clear();
  A call;
  for (const char* name : {"first", "second"}) {
    call.Push({A::Str(name), A::Int(0), A::Str("who")}).Op("CallFunction").Op("SetVariable");
  }
  call.Push({A::Str("copy")}).Op("RemoveSprite");
  call.Push({A::Str("gone"), A::Int(0), A::Str("who")}).Op("CallFunction").Op("SetVariable");
  EXPECT_TRUE(Run(call));
  EXPECT_EQ(Var("first"), "copy");
  EXPECT_EQ(Var("second"), "copy");
  EXPECT_EQ(Var("gone"), "") << "the root has no name";
}

// The same calls from one pool-named site in a loop: the second call's
// frame is kept for the next ones, which must not take it once the clip is
// gone (the calls then target their caller's clip, another copy). The
// removal changes members, so the call right after it finds its function
// again the general way; the one after that is made at the site again.
TEST_F(InterpreterTest, CallsFromOneSiteTargetTheClipOfTheirDefinitionUntilItGoes) {
  A clone;
  clone.Push({A::Str("a"), A::Str("copy"), A::Int(5)}).Op("CloneSprite");
  clone.Push({A::Str("a"), A::Str("other"), A::Int(6)}).Op("CloneSprite");
  EXPECT_TRUE(Run(clone));
  auto clip = [&](const char* name) -> SpriteInstance* {
    HeldValue v;
    if (!player->GetMemberByName(root->Object(), name, &v)) return nullptr;
    ScriptObject* o = PlayerCore::ObjectOfValue(v.Inner());
    return o ? static_cast<SpriteInstance*>(o->GetDisplayObject()) : nullptr;
  };
  SpriteInstance* copy = clip("copy");
  SpriteInstance* other = clip("other");
  ASSERT_TRUE(copy && other);
  // In the copy: _level0.other.who = function () { return getProperty("", _name) }
  // (found on the caller's own clip, where its site remembers it)
  A define;
  A::Label end = define.NewLabel();
  define.Push({A::Str("_level0.other")}).Op("GetVariable").Push({A::Str("who")});
  define.DefineFunction2("", 2, 0x2A, {}, end);
  define.Push({A::Str(""), A::Int(13)}).Op("GetProperty").Op("Return").Bind(end);
  define.Op("SetMember");
  // In the other copy: _level0.names = function () { for (r1 = 0; r1 < 5;
  // r1++) { if (r1 == 3) removeMovieClip("_level0.copy"); r2 += who() +
  // ","; } return r2; }
  A caller;
  caller.ConstantPool({"who"});
  A::Label loop = caller.NewLabel(), done = caller.NewLabel(), keep = caller.NewLabel(), end2 = caller.NewLabel();
  caller.Push({A::Str("_level0")}).Op("GetVariable").Push({A::Str("names")});
  caller.DefineFunction2("", 3, 0x2A, {}, end2);
  caller.Push({A::Str(""), A::Int(0)}).StoreRegister(1).Op("Pop").StoreRegister(2).Op("Pop");
  caller.Bind(loop).Push({A::Reg(1), A::Int(5)}).Op("Less2").Op("Not").If(done);
  caller.Push({A::Reg(1), A::Int(3)}).Op("Equals2").Op("Not").If(keep);
  caller.Push({A::Str("_level0.copy")}).Op("RemoveSprite");
  caller.Bind(keep).Push({A::Reg(2)}).Push({A::Int(0), A::C8(0)}).Op("CallFunction").Op("Add2");
  caller.Push({A::Str(",")}).Op("Add2").StoreRegister(2).Op("Pop");
  caller.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop);
  caller.Bind(done).Push({A::Reg(2)}).Op("Return").Bind(end2).Op("SetMember");
  for (auto [target, code] : {std::pair{copy, &define}, std::pair{other, &caller}}) {
    blocks.push_back(code->Bytes());
    ASSERT_TRUE(player->QueueActions(target, blocks.back().data(), static_cast<int32_t>(blocks.back().size())));
  }
  ASSERT_TRUE(player->ExecuteActions(false));
  A call;
  call.Push({A::Str("names"), A::Int(0), A::Str("names")}).Op("CallFunction").Op("SetVariable");
  EXPECT_TRUE(Run(call));
  EXPECT_EQ(Var("names"), "copy,copy,copy,other,other,");
}

// A frame kept for its function's next call does not outlive the run: the
// function below is held only by a cycle of its own and, for a moment, by
// its kept frame; the collector after the run frees it, and the next run's
// calls must not find its frame.
TEST_F(InterpreterTest, AKeptFrameEndsWithItsRun) {
  auto program = [](const char* name, const char* mark) {
    // name = function (x) { return x + mark; }; name.self = name;
    // function f() { r = ""; for (i = 0; i < 3; i++) r += name(i); return r; }
    // (with an arguments object, so that its frame is not the one kept);
    // out = f(); delete name;
    A a;
    a.ConstantPool({name});
    A::Label gEnd = a.NewLabel(), fEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
    a.DefineFunction2(name, 2, 0x2A, {{1, "x"}}, gEnd);
    a.Push({A::Reg(1), A::Str(mark)}).Op("Add2").Op("Return").Bind(gEnd);
    a.Push({A::C8(0)}).Op("GetVariable").Push({A::Str("self"), A::C8(0)}).Op("GetVariable").Op("SetMember");
    a.DefineFunction2("f", 3, 0x22, {}, fEnd);
    a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
    a.Bind(loop).Push({A::Reg(2), A::Int(3)}).Op("Less2").Op("Not").If(done);
    a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
    a.StoreRegister(1).Op("Pop").Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
    a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
    a.Push({A::Str("out"), A::Int(0), A::Str("f")}).Op("CallFunction").Op("SetVariable");
    a.Push({A::C8(0)}).Op("Delete2").Op("Pop");
    return a;
  };
  EXPECT_TRUE(Run(program("g", "!")));
  EXPECT_EQ(Var("out"), "0!1!2!");
  EXPECT_TRUE(player->CollectGarbage(true));
  EXPECT_TRUE(Run(program("h", "?")));
  EXPECT_EQ(Var("out"), "0?1?2?");
}

// The time limit counts every action as written, those done together on
// registers included: a loop of k rounds summing its counter runs 9k + 8
// counted actions (a
// Pop after StoreRegister, and a Not or If after a comparison, go with the
// action before), so the clock is first read when that reaches 65535.
TEST_F(InterpreterTest, RegisterLoopsCountEveryActionForTheTimeLimit) {
  for (const auto& [rounds, reads] : std::vector<std::pair<int32_t, uint32_t>>{{7280, 0}, {7281, 1}, {14562, 1}, {14563, 2}}) {
    A a;
    A::Label loop = a.NewLabel(), done = a.NewLabel();
    a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
    a.Push({A::Int(0)}).StoreRegister(2).Op("Pop");
    a.Bind(loop).Push({A::Reg(1), A::Int(rounds)}).Op("Less2").Op("Not").If(done);
    a.Push({A::Reg(2), A::Reg(1)}).Op("Add2").StoreRegister(2).Op("Pop");
    a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop");
    a.Jump(loop);
    a.Bind(done).Push({A::Str("result"), A::Reg(2)}).Op("SetVariable");
    const uint32_t before = player->Interp()->ClockChecks();
    EXPECT_TRUE(Run(a));
    EXPECT_EQ(player->Interp()->ClockChecks() - before, reads) << rounds << " rounds";
    const double n = rounds;
    EXPECT_EQ(Var("result"), std::to_string(static_cast<int64_t>(n * (n - 1) / 2))) << rounds << " rounds";
  }
  // o.x = o.x + 1 on an object in a register: 11k + 11 counted actions.
  for (const auto& [rounds, reads] : std::vector<std::pair<int32_t, uint32_t>>{{5956, 0}, {5957, 1}}) {
    A a;
    A::Label loop = a.NewLabel(), done = a.NewLabel();
    a.ConstantPool({"x", "result"});
    a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
    a.Push({A::C8(0), A::Int(0), A::Int(1)}).Op("InitObject").StoreRegister(2).Op("Pop");
    a.Bind(loop).Push({A::Reg(1), A::Int(rounds)}).Op("Less2").Op("Not").If(done);
    a.Push({A::Reg(2), A::C8(0), A::Reg(2), A::C8(0)}).Op("GetMember").Push({A::Int(1)}).Op("Add2").Op("SetMember");
    a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop");
    a.Jump(loop);
    a.Bind(done).Push({A::C8(1), A::Reg(2), A::C8(0)}).Op("GetMember").Op("SetVariable");
    const uint32_t before = player->Interp()->ClockChecks();
    EXPECT_TRUE(Run(a));
    EXPECT_EQ(player->Interp()->ClockChecks() - before, reads) << rounds << " member rounds";
    EXPECT_EQ(Var("result"), std::to_string(rounds)) << rounds << " member rounds";
  }
}

// Calls of functions that need no activation object run in place, with no
// call record; every such call must answer as the same function called
// with a record does. Each program runs with its functions' flags as
// written (in place) and without the flag that suppresses the arguments
// object (a record and an activation object for every call), and calls
// twice (the second call runs the function's decoded actions).
TEST_F(InterpreterTest, CallsInPlaceAnswerAsCallsWithARecord) {
  constexpr uint16_t kPlain = 0x2A;  // no this, arguments or super
  struct Case {
    const char* what;
    // Definitions; keep masks the flags of the functions under test.
    std::function<void(A&, uint16_t keep)> define;
    std::function<void(A&)> call;  // leaves one value
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"recursion deeper than the kept frames",
       [](A& a, uint16_t keep) {
         // function sum(n) { return n < 1 ? 0 : n + sum(n - 1); }
         A::Label end = a.NewLabel(), base = a.NewLabel();
         a.DefineFunction2("sum", 2, kPlain & keep, {{1, "n"}}, end);
         a.Push({A::Reg(1), A::Int(1)}).Op("Less2").If(base);
         a.Push({A::Reg(1), A::Reg(1), A::Int(1)}).Op("Subtract").Push({A::Int(1), A::Str("sum")});
         a.Op("CallFunction").Op("Add2").Op("Return");
         a.Bind(base).Push({A::Int(0)}).Op("Return").Bind(end);
       },
       [](A& a) { a.Push({A::Int(40), A::Int(1), A::Str("sum")}).Op("CallFunction"); }, "820"},
      {"missing and surplus arguments, a parameter past the registers, two of one register",
       [](A& a, uint16_t keep) {
         // function j(a, b, c) { return a + "," + b + "," + c; }
         A::Label end = a.NewLabel(), kEnd = a.NewLabel();
         a.DefineFunction2("j", 4, kPlain & keep, {{1, "a"}, {2, "b"}, {3, "c"}}, end);
         a.Push({A::Reg(1), A::Str(",")}).Op("Add2").Push({A::Reg(2)}).Op("Add2").Push({A::Str(",")}).Op("Add2");
         a.Push({A::Reg(3)}).Op("Add2").Op("Return").Bind(end);
         // k(a→r1, b→r6, c→r1) with two registers
         a.DefineFunction2("k", 2, kPlain & keep, {{1, "a"}, {6, "b"}, {1, "c"}}, kEnd);
         a.Push({A::Reg(1), A::Str(",")}).Op("Add2").Push({A::Reg(6)}).Op("Add2").Op("Return").Bind(kEnd);
       },
       [](A& a) {
         a.Push({A::Str("x"), A::Int(1), A::Str("j")}).Op("CallFunction").Push({A::Str(";")}).Op("Add2");
         a.Push({A::Str("w"), A::Str("z"), A::Str("y"), A::Str("x"), A::Int(4), A::Str("j")}).Op("CallFunction");
         a.Op("Add2").Push({A::Str(";")}).Op("Add2");
         a.Push({A::Str("q"), A::Str("p"), A::Int(2), A::Str("k")}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(";")}).Op("Add2");
         a.Push({A::Str("s"), A::Str("q"), A::Str("p"), A::Int(3), A::Str("k")}).Op("CallFunction").Op("Add2");
       },
       "x,undefined,undefined;x,y,z;undefined,undefined;s,undefined"},
      {"more registers than a frame keeps itself",
       [](A& a, uint16_t keep) {
         // function m(a→r10, b→r11) { r9 = a - b; return r9 * r9; }
         A::Label end = a.NewLabel();
         a.DefineFunction2("m", 12, kPlain & keep, {{10, "a"}, {11, "b"}}, end);
         a.Push({A::Reg(10), A::Reg(11)}).Op("Subtract").StoreRegister(9).Op("Pop");
         a.Push({A::Reg(9), A::Reg(9)}).Op("Multiply").Op("Return").Bind(end);
       },
       [](A& a) { a.Push({A::Int(3), A::Int(10), A::Int(2), A::Str("m")}).Op("CallFunction"); }, "49"},
      {"exceptions thrown through and caught in the call",
       [](A& a, uint16_t keep) {
         // function t(x) { throw x + 1; }
         A::Label tEnd = a.NewLabel(), uEnd = a.NewLabel(), fEnd = a.NewLabel();
         a.DefineFunction2("t", 2, kPlain & keep, {{1, "x"}}, tEnd);
         a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Throw").Bind(tEnd);
         // function u() { t(1); return "not reached"; }
         a.DefineFunction2("u", 1, kPlain & keep, {}, uEnd);
         a.Push({A::Int(1), A::Int(1), A::Str("t")}).Op("CallFunction").Op("Pop");
         a.Push({A::Str("not reached")}).Op("Return").Bind(uEnd);
         // function f() { r = ""; try { t(6); } catch (e) { r = "c" + e; } finally { r += "f"; } return r; }
         A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel(), finallyEnd = a.NewLabel();
         a.DefineFunction2("f", 3, kPlain & keep, {}, fEnd);
         a.Push({A::Str("")}).StoreRegister(1).Op("Pop");
         a.Try(7, tryEnd, catchEnd, finallyEnd, "", 2);
         a.Push({A::Int(6), A::Int(1), A::Str("t")}).Op("CallFunction").Op("Pop").Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Str("c"), A::Reg(2)}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Bind(catchEnd).Push({A::Reg(1), A::Str("f")}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Bind(finallyEnd).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) {
         // f() + ";" + (try { u() } catch (e) { "u" + e })
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Push({A::Str(";")}).Op("Add2");
         A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel();
         a.Try(5, tryEnd, catchEnd, catchEnd, "", 3);
         a.Push({A::Int(0), A::Str("u")}).Op("CallFunction").Op("Add2").Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Str("u"), A::Reg(3)}).Op("Add2").Op("Add2");
         a.Bind(catchEnd);
       },
       "c7f;u2"},
      {"an exception left by a native's call of a script",
       [](A& a, uint16_t keep) {
         // function bad() { throw "s"; }
         // function f() { probe(relay(bad)); return "not reached"; }
         A::Label badEnd = a.NewLabel(), fEnd = a.NewLabel();
         a.DefineFunction2("bad", 1, kPlain & keep, {}, badEnd);
         a.Push({A::Str("s")}).Op("Throw").Bind(badEnd);
         a.DefineFunction2("f", 1, kPlain & keep, {}, fEnd);
         a.Push({A::Str("bad")}).Op("GetVariable").Push({A::Int(1), A::Str("relay")}).Op("CallFunction");
         a.Push({A::Int(1), A::Str("probe")}).Op("CallFunction").Op("Pop");
         a.Push({A::Str("not reached")}).Op("Return").Bind(fEnd);
       },
       [](A& a) {
         // try { f() } catch (e) { e }
         A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel();
         a.Try(5, tryEnd, catchEnd, catchEnd, "", 3);
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Reg(3)});
         a.Bind(catchEnd);
       },
       "s"},
      {"a callee that reads its arguments and their caller",
       [](A& a, uint16_t keep) {
         // function h() { return arguments.length + "," + (arguments.caller == f); }
         A::Label hEnd = a.NewLabel(), fEnd = a.NewLabel();
         a.DefineFunction2("h", 1, 0, {}, hEnd);
         a.Push({A::Str("arguments")}).Op("GetVariable").Push({A::Str("length")}).Op("GetMember");
         a.Push({A::Str(",")}).Op("Add2");
         a.Push({A::Str("arguments")}).Op("GetVariable").Push({A::Str("caller")}).Op("GetMember");
         a.Push({A::Str("f")}).Op("GetVariable").Op("Equals2").Op("Add2").Op("Return").Bind(hEnd);
         // function f() { return h("a", "b"); }
         a.DefineFunction2("f", 1, kPlain & keep, {}, fEnd);
         a.Push({A::Str("b"), A::Str("a"), A::Int(2), A::Str("h")}).Op("CallFunction").Op("Return").Bind(fEnd);
       },
       [](A& a) { a.Push({A::Int(0), A::Str("f")}).Op("CallFunction"); }, "2,true"},
      {"methods reading this from a register and by name",
       [](A& a, uint16_t keep) {
         // o = {x: 5}; o.m = function () { return this.x } (this preloaded);
         // o.n = function () { return this.x + 1 } (this by name)
         a.Push({A::Str("o"), A::Str("x"), A::Int(5), A::Int(1)}).Op("InitObject").Op("SetVariable");
         A::Label mEnd = a.NewLabel(), nEnd = a.NewLabel();
         a.Push({A::Str("o")}).Op("GetVariable").Push({A::Str("m")});
         a.DefineFunction2("", 2, 0x29 & keep, {}, mEnd).Push({A::Reg(1), A::Str("x")}).Op("GetMember").Op("Return");
         a.Bind(mEnd).Op("SetMember");
         a.Push({A::Str("o")}).Op("GetVariable").Push({A::Str("n")});
         a.DefineFunction2("", 1, 0x28 & keep, {}, nEnd);
         a.Push({A::Str("this")}).Op("GetVariable").Push({A::Str("x")}).Op("GetMember").Push({A::Int(1)}).Op("Add2");
         a.Op("Return").Bind(nEnd).Op("SetMember");
       },
       [](A& a) {
         a.Push({A::Int(0), A::Str("o")}).Op("GetVariable").Push({A::Str("m")}).Op("CallMethod");
         a.Push({A::Str(",")}).Op("Add2");
         a.Push({A::Int(0), A::Str("o")}).Op("GetVariable").Push({A::Str("n")}).Op("CallMethod").Op("Add2");
       },
       "5,6"},
      {"a callee redefined between the calls of one place",
       [](A& a, uint16_t keep) {
         // g1(x) { return "a" + x }, g2() { return arguments[0] + "b" },
         // g3(x) { return "c" + x }; seq = [g2, g3, undefined];
         // advance() { g = seq[n]; n++ }
         A::Label g1End = a.NewLabel(), g2End = a.NewLabel(), g3End = a.NewLabel(), advEnd = a.NewLabel();
         a.DefineFunction2("g1", 2, kPlain & keep, {{1, "x"}}, g1End);
         a.Push({A::Str("a"), A::Reg(1)}).Op("Add2").Op("Return").Bind(g1End);
         a.DefineFunction2("g2", 1, 0, {}, g2End);
         a.Push({A::Str("arguments")}).Op("GetVariable").Push({A::Int(0)}).Op("GetMember");
         a.Push({A::Str("b")}).Op("Add2").Op("Return").Bind(g2End);
         a.DefineFunction2("g3", 2, kPlain & keep, {{1, "x"}}, g3End);
         a.Push({A::Str("c"), A::Reg(1)}).Op("Add2").Op("Return").Bind(g3End);
         a.Push({A::Str("seq"), A::Undef(), A::Str("g3")}).Op("GetVariable").Push({A::Str("g2")}).Op("GetVariable");
         a.Push({A::Int(3)}).Op("InitArray").Op("SetVariable");
         a.DefineFunction2("advance", 1, kPlain & keep, {}, advEnd);
         a.Push({A::Str("g"), A::Str("seq")}).Op("GetVariable").Push({A::Str("n")}).Op("GetVariable");
         a.Op("GetMember").Op("SetVariable");
         a.Push({A::Str("n"), A::Str("n")}).Op("GetVariable").Op("Increment").Op("SetVariable").Bind(advEnd);
         // function f() { r = ""; for (i = 0; i < 4; i++) { r += g(i); advance(); } return r; }
         A::Label fEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("f", 3, kPlain & keep, {}, fEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Int(4)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(1), A::Reg(2), A::Int(1), A::Str("g")}).Op("CallFunction").Op("Add2");
         a.StoreRegister(1).Op("Pop");
         a.Push({A::Int(0), A::Str("advance")}).Op("CallFunction").Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) {
         a.Push({A::Str("g"), A::Str("g1")}).Op("GetVariable").Op("SetVariable");
         a.Push({A::Str("n"), A::Int(0)}).Op("SetVariable");
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction");
       },
       "a01bc2undefined"},
      {"locals and a closure of the call's own",
       [](A& a, uint16_t keep) {
         // function f() { var z = 5; return z; }
         A::Label fEnd = a.NewLabel(), mkEnd = a.NewLabel(), innerEnd = a.NewLabel();
         a.DefineFunction2("f", 1, kPlain & keep, {}, fEnd);
         a.Push({A::Str("z"), A::Int(5)}).Op("DefineLocal").Push({A::Str("z")}).Op("GetVariable").Op("Return");
         a.Bind(fEnd);
         // function mk() { var w = 3; return function () { return w; }; }
         a.DefineFunction2("mk", 1, kPlain & keep, {}, mkEnd);
         a.Push({A::Str("w"), A::Int(3)}).Op("DefineLocal");
         a.DefineFunction2("", 1, kPlain & keep, {}, innerEnd).Push({A::Str("w")}).Op("GetVariable").Op("Return");
         a.Bind(innerEnd).Op("Return").Bind(mkEnd);
       },
       [](A& a) {
         // f() + "," + z + "," + mk()()
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Push({A::Str(",")}).Op("Add2");
         a.Push({A::Str("z")}).Op("GetVariable").Op("Add2").Push({A::Str(",")}).Op("Add2");
         a.Push({A::Int(0), A::Int(0), A::Str("mk")}).Op("CallFunction").Push({A::Str("")}).Op("CallMethod");
         a.Op("Add2");
       },
       "5,undefined,3"},
      {"a jump into the bytes of an action",
       [](A& a, uint16_t keep) {
         // The body jumps into the data of a Push, where a definition of a
         // local hides: var z = 7; return z.
         A hidden;
         hidden.Push({A::Str("z"), A::Int(7)}).Op("DefineLocal").Push({A::Str("z")}).Op("GetVariable").Op("Return");
         const std::vector<uint8_t> inner = hidden.Bytes();
         A::Label fEnd = a.NewLabel(), into = a.NewLabel();
         a.DefineFunction2("f", 1, kPlain & keep, {}, fEnd).Jump(into);
         a.Raw({0x96, static_cast<uint8_t>(inner.size()), static_cast<uint8_t>(inner.size() >> 8)});
         a.Bind(into).Raw(inner).Bind(fEnd);
       },
       [](A& a) {
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Push({A::Str(",")}).Op("Add2");
         a.Push({A::Str("z")}).Op("GetVariable").Op("Add2");
       },
       "7,undefined"},
      {"with blocks up to the scope limit",
       [](A& a, uint16_t keep) {
         // o1 = {d: 1} ... o7 = {d: 7};
         // function f() { r = ""; with (o1) { r += d; with (o2) { ... } } return r; }
         for (int i = 1; i <= 7; ++i) {
           a.Push({A::Str("o" + std::to_string(i)), A::Str("d"), A::Int(i), A::Int(1)}).Op("InitObject");
           a.Op("SetVariable");
         }
         A::Label fEnd = a.NewLabel();
         std::vector<A::Label> ends;
         a.DefineFunction2("f", 2, kPlain & keep, {}, fEnd);
         a.Push({A::Str("")}).StoreRegister(1).Op("Pop");
         for (int i = 1; i <= 7; ++i) {
           ends.push_back(a.NewLabel());
           a.Push({A::Str("o" + std::to_string(i))}).Op("GetVariable").With(ends.back());
           a.Push({A::Reg(1), A::Str("d")}).Op("GetVariable").Op("Add2").StoreRegister(1).Op("Pop");
         }
         for (size_t i = ends.size(); i-- > 0;) a.Bind(ends[i]);
         a.Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) { a.Push({A::Int(0), A::Str("f")}).Op("CallFunction"); }, "123456"},
      {"registers preloaded with _root and _global",
       [](A& a, uint16_t keep) {
         // function f() { return (r1 === _root) + "," + (r2 === _global); }
         A::Label fEnd = a.NewLabel();
         a.DefineFunction2("f", 3, (0x40 | 0x100 | kPlain) & keep, {}, fEnd);
         a.Push({A::Reg(1), A::Str("_root")}).Op("GetVariable").Op("StrictEquals").Push({A::Str(",")}).Op("Add2");
         a.Push({A::Reg(2), A::Str("_global")}).Op("GetVariable").Op("StrictEquals").Op("Add2").Op("Return");
         a.Bind(fEnd);
       },
       [](A& a) { a.Push({A::Int(0), A::Str("f")}).Op("CallFunction"); }, "true,true"},
      {"a comparator called by a native",
       [](A& a, uint16_t keep) {
         // function cmp(x, y) { return x - y; }
         A::Label end = a.NewLabel();
         a.DefineFunction2("cmp", 3, kPlain & keep, {{1, "x"}, {2, "y"}}, end);
         a.Push({A::Reg(1), A::Reg(2)}).Op("Subtract").Op("Return").Bind(end);
       },
       [](A& a) {
         // a = [3, 1, 2]; a.sort(cmp); "" + a
         a.Push({A::Str("a"), A::Int(2), A::Int(1), A::Int(3), A::Int(3)}).Op("InitArray").Op("SetVariable");
         a.Push({A::Str("cmp")}).Op("GetVariable").Push({A::Int(1), A::Str("a")}).Op("GetVariable");
         a.Push({A::Str("sort")}).Op("CallMethod").Op("Pop");
         a.Push({A::Str(""), A::Str("a")}).Op("GetVariable").Op("Add2");
       },
       "1,2,3"},
      {"a comparator called by a native on values held in records",
       [](A& a, uint16_t keep) {
         // function cmp(x, y) { x = x - y; y = "gone"; return x; }
         A::Label end = a.NewLabel();
         a.DefineFunction2("cmp", 3, kPlain & keep, {{1, "x"}, {2, "y"}}, end);
         a.Push({A::Reg(1), A::Reg(2)}).Op("Subtract").StoreRegister(1).Op("Pop");
         a.Push({A::Str("gone")}).StoreRegister(2).Op("Pop");
         a.Push({A::Reg(1)}).Op("Return").Bind(end);
       },
       [](A& a) {
         // a = [0.5, -7.25, 3, -2, 1e9 + 0.5]; a.sort(cmp); "" + a
         a.Push({A::Str("a"), A::Double(1e9 + 0.5), A::Int(-2), A::Int(3), A::Double(-7.25), A::Double(0.5),
                 A::Int(5)});
         a.Op("InitArray").Op("SetVariable");
         a.Push({A::Str("cmp")}).Op("GetVariable").Push({A::Int(1), A::Str("a")}).Op("GetVariable");
         a.Push({A::Str("sort")}).Op("CallMethod").Op("Pop");
         a.Push({A::Str(""), A::Str("a")}).Op("GetVariable").Op("Add2");
       },
       "-7.25,-2,0.5,3,1000000000.5"},
      // Calls whose name comes from the pool, as compilers write them: a
      // site whose name was found there before enters the callee's frame
      // from the values as written.
      {"pool-named calls from a loop into callees that call a leaf",
       [](A& a, uint16_t keep) {
         a.ConstantPool({"g", "h", "q"});
         A::Label hEnd = a.NewLabel(), gEnd = a.NewLabel(), qEnd = a.NewLabel(), fEnd = a.NewLabel();
         // function h(x) { return x + 1; }
         a.DefineFunction2("h", 2, kPlain & keep, {{1, "x"}}, hEnd);
         a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return").Bind(hEnd);
         // function g(a, b, c) { return h(a) + ":" + b + ":" + c; }
         a.DefineFunction2("g", 4, kPlain & keep, {{1, "a"}, {2, "b"}, {3, "c"}}, gEnd);
         a.Push({A::Reg(1), A::Int(1), A::C8(1)}).Op("CallFunction").Push({A::Str(":")}).Op("Add2");
         a.Push({A::Reg(2)}).Op("Add2").Push({A::Str(":")}).Op("Add2").Push({A::Reg(3)}).Op("Add2").Op("Return");
         a.Bind(gEnd);
         // function q(a, b), both in r1: { return h(r1); }
         a.DefineFunction2("q", 2, kPlain & keep, {{1, "a"}, {1, "b"}}, qEnd);
         a.Push({A::Reg(1), A::Int(1), A::C8(1)}).Op("CallFunction").Op("Return").Bind(qEnd);
         // function f() { r = ""; for (i = 0; i < 3; i++) r += g(i, 2.5, -3) + "," + g(i) + "," +
         //   g(r7) + "," + g("s") + "," + q(i, 10) + "," + q(i) + ";"; return r; }
         // (f has three registers: r7 reads undefined; a text goes the general way)
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("f", 3, kPlain & keep, {}, fEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Int(3)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(1)});
         a.Push({A::Int(-3), A::Double(2.5), A::Reg(2), A::Int(3), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").Push({A::Reg(7), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").Push({A::Str("s"), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").Push({A::Int(10), A::Reg(2), A::Int(2), A::C8(2)}).Op("CallFunction");
         a.Op("Add2").Push({A::Str(",")}).Op("Add2").Push({A::Reg(2), A::Int(1), A::C8(2)}).Op("CallFunction");
         a.Op("Add2").Push({A::Str(";")}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) { a.Push({A::Int(0), A::Str("f")}).Op("CallFunction"); },
       "1:2.5:-3,1:undefined:undefined,NaN:undefined:undefined,s1:undefined:undefined,11,NaN;"
       "2:2.5:-3,2:undefined:undefined,NaN:undefined:undefined,s1:undefined:undefined,11,NaN;"
       "3:2.5:-3,3:undefined:undefined,NaN:undefined:undefined,s1:undefined:undefined,11,NaN;"},
      {"a pool-named site whose callee changes between its calls",
       [](A& a, uint16_t keep) {
         // g1(x) { return "a" + x } (in place), g2() { return arguments[0] + "b" }
         // (with a record), g3(x) { return "c" + x } (in place), g4(x) { return
         // x + 1 } (a leaf); seq = [g2, g3, g4, undefined];
         // advance() { _root.g = seq[n]; n++ }: each g of the root's timeline
         // is nearer than the first, on _global
         a.ConstantPool({"g", "advance"});
         A::Label g1End = a.NewLabel(), g2End = a.NewLabel(), g3End = a.NewLabel(), g4End = a.NewLabel();
         A::Label advEnd = a.NewLabel();
         a.DefineFunction2("g1", 2, kPlain & keep, {{1, "x"}}, g1End);
         a.Push({A::Str("a"), A::Reg(1)}).Op("Add2").Op("Return").Bind(g1End);
         a.DefineFunction2("g2", 1, 0, {}, g2End);
         a.Push({A::Str("arguments")}).Op("GetVariable").Push({A::Int(0)}).Op("GetMember");
         a.Push({A::Str("b")}).Op("Add2").Op("Return").Bind(g2End);
         a.DefineFunction2("g3", 2, kPlain & keep, {{1, "x"}}, g3End);
         a.Push({A::Str("c"), A::Reg(1)}).Op("Add2").Op("Return").Bind(g3End);
         a.DefineFunction2("g4", 2, kPlain & keep, {{1, "x"}}, g4End);
         a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return").Bind(g4End);
         a.Push({A::Str("seq"), A::Undef(), A::Str("g4")}).Op("GetVariable").Push({A::Str("g3")}).Op("GetVariable");
         a.Push({A::Str("g2")}).Op("GetVariable").Push({A::Int(4)}).Op("InitArray").Op("SetVariable");
         a.DefineFunction2("advance", 1, kPlain & keep, {}, advEnd);
         a.Push({A::Str("_root")}).Op("GetVariable").Push({A::Str("g"), A::Str("seq")}).Op("GetVariable");
         a.Push({A::Str("n")}).Op("GetVariable").Op("GetMember").Op("SetMember");
         a.Push({A::Str("n"), A::Str("n")}).Op("GetVariable").Op("Increment").Op("SetVariable").Bind(advEnd);
         // function f() { r = ""; for (i = 0; i < 5; i++) { r += g(i) + ";"; advance(); } return r; }
         A::Label fEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("f", 3, kPlain & keep, {}, fEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Int(5)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(";")}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Push({A::Int(0), A::C8(1)}).Op("CallFunction").Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) {
         // delete g (the root's from a call before, else _global's);
         // _global.g = g1; n = 0; f()
         a.Push({A::Str("g")}).Op("Delete2").Op("Pop");
         a.Push({A::Str("_global")}).Op("GetVariable").Push({A::Str("g"), A::Str("g1")}).Op("GetVariable");
         a.Op("SetMember").Push({A::Str("n"), A::Int(0)}).Op("SetVariable");
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction");
       },
       "a0;1b;c2;4;undefined;"},
      {"recursion and an exception through pool-named sites",
       [](A& a, uint16_t keep) {
         a.ConstantPool({"sum", "t", "u"});
         // function sum(n) { if (n < 1) return 0; r2 = n - 1; return n + sum(r2); }
         A::Label sumEnd = a.NewLabel(), base = a.NewLabel();
         a.DefineFunction2("sum", 3, kPlain & keep, {{1, "n"}}, sumEnd);
         a.Push({A::Reg(1), A::Int(1)}).Op("Less2").If(base);
         a.Push({A::Reg(1), A::Int(1)}).Op("Subtract").StoreRegister(2).Op("Pop");
         a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2").Op("Return");
         a.Bind(base).Push({A::Int(0)}).Op("Return").Bind(sumEnd);
         // function t(x) { if (x == 2) throw "t" + x; return x; }
         // function u(x) { return t(x); }
         A::Label tEnd = a.NewLabel(), same = a.NewLabel(), uEnd = a.NewLabel();
         a.DefineFunction2("t", 2, kPlain & keep, {{1, "x"}}, tEnd);
         a.Push({A::Reg(1), A::Int(2)}).Op("Equals2").Op("Not").If(same);
         a.Push({A::Str("t"), A::Reg(1)}).Op("Add2").Op("Throw");
         a.Bind(same).Push({A::Reg(1)}).Op("Return").Bind(tEnd);
         a.DefineFunction2("u", 2, kPlain & keep, {{1, "x"}}, uEnd);
         a.Push({A::Reg(1), A::Int(1), A::C8(1)}).Op("CallFunction").Op("Return").Bind(uEnd);
         // function f() { r = ""; for (i = 0; i < 4; i++) r += u(i); return r; }
         A::Label fEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("f", 3, kPlain & keep, {}, fEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Int(4)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(2)}).Op("CallFunction").Op("Add2");
         a.StoreRegister(1).Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
       },
       [](A& a) {
         // sum(40) + ";" + (try { f() } catch (e) { "c" + e })
         a.Push({A::Int(40), A::Int(1), A::Str("sum")}).Op("CallFunction").Push({A::Str(";")}).Op("Add2");
         A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel();
         a.Try(5, tryEnd, catchEnd, catchEnd, "", 3);
         a.Push({A::Int(0), A::Str("f")}).Op("CallFunction").Op("Add2").Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Str("c"), A::Reg(3)}).Op("Add2").Op("Add2");
         a.Bind(catchEnd);
       },
       "820;ct2"},
      {"a callee entered again at its site that reads a name, calls a leaf and throws",
       [](A& a, uint16_t keep) {
         a.ConstantPool({"g", "h", "base"});
         // function h(x) { return x + 1; }
         A::Label hEnd = a.NewLabel(), gEnd = a.NewLabel(), ok = a.NewLabel();
         a.DefineFunction2("h", 2, kPlain & keep, {{1, "x"}}, hEnd);
         a.Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return").Bind(hEnd);
         // function g(x) { if (x == 3) throw "g" + x; return h(x) + base; }
         a.DefineFunction2("g", 2, kPlain & keep, {{1, "x"}}, gEnd);
         a.Push({A::Reg(1), A::Int(3)}).Op("Equals2").Op("Not").If(ok);
         a.Push({A::Str("g"), A::Reg(1)}).Op("Add2").Op("Throw");
         a.Bind(ok).Push({A::Reg(1), A::Int(1), A::C8(1)}).Op("CallFunction");
         a.Push({A::C8(2)}).Op("GetVariable").Op("Add2").Op("Return").Bind(gEnd);
         // function f(n) { r = ""; for (i = 0; i < n; i++) r += g(i) + ","; return r; }
         A::Label fEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("f", 4, kPlain & keep, {{3, "n"}}, fEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Reg(3)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(1)}).Op("Return").Bind(fEnd);
         // function k() { r = ""; try { for (i = 0; i < 5; i++) r += g(i) + ","; }
         //   catch (e) { r += "c" + e; } return r; } (its calls made inside a try block)
         A::Label kEnd = a.NewLabel(), kLoop = a.NewLabel(), kDone = a.NewLabel(), tryEnd = a.NewLabel(),
                  catchEnd = a.NewLabel();
         a.DefineFunction2("k", 4, kPlain & keep, {}, kEnd);
         a.Push({A::Str(""), A::Int(0)}).StoreRegister(2).Op("Pop").StoreRegister(1).Op("Pop");
         a.Try(5, tryEnd, catchEnd, catchEnd, "", 3);
         a.Bind(kLoop).Push({A::Reg(2), A::Int(5)}).Op("Less2").Op("Not").If(kDone);
         a.Push({A::Reg(1)}).Push({A::Reg(2), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Add2");
         a.Push({A::Str(",")}).Op("Add2").StoreRegister(1).Op("Pop");
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(kLoop);
         a.Bind(kDone).Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Reg(1), A::Str("c"), A::Reg(3)}).Op("Add2").Op("Add2").StoreRegister(1).Op("Pop");
         a.Bind(catchEnd).Push({A::Reg(1)}).Op("Return").Bind(kEnd);
       },
       [](A& a) {
         // base = 10; f(3) + ";" + k() + ";" + (try { f(5) } catch (e) { "c" + e }) + ";" + f(3)
         a.Push({A::Str("base"), A::Int(10)}).Op("SetVariable");
         a.Push({A::Int(3), A::Int(1), A::Str("f")}).Op("CallFunction").Push({A::Str(";")}).Op("Add2");
         a.Push({A::Int(0), A::Str("k")}).Op("CallFunction").Op("Add2").Push({A::Str(";")}).Op("Add2");
         A::Label tryEnd = a.NewLabel(), catchEnd = a.NewLabel();
         a.Try(5, tryEnd, catchEnd, catchEnd, "", 3);
         a.Push({A::Int(5), A::Int(1), A::Str("f")}).Op("CallFunction").Op("Add2").Jump(catchEnd);
         a.Bind(tryEnd).Push({A::Str("c"), A::Reg(3)}).Op("Add2").Op("Add2");
         a.Bind(catchEnd).Push({A::Str(";")}).Op("Add2");
         a.Push({A::Int(3), A::Int(1), A::Str("f")}).Op("CallFunction").Op("Add2");
       },
       "11,12,13,;11,12,13,cg3;cg3;11,12,13,"},
  };
  // relay(fn): a native that calls fn.
  HeldValue relay;
  ASSERT_TRUE(player->SetNewObject(&relay, true));
  relay.GetObject()->SetNativeHandler([](NativeCall& call, uint32_t) {
    if (call.argCount > 0) call.player->CallFunction(call.args[0], nullptr, nullptr, 0, call.result);
  });
  root->Object()->SetMember("relay", relay, false, 0, false);
  const uint16_t keeps[2] = {0xFFFF, static_cast<uint16_t>(~0x08)};
  for (const Case& c : cases) {
    for (const uint16_t keep : keeps) {
      const char* path = keep == 0xFFFF ? "in place" : "with a record";
      A a;
      c.define(a, keep);
      a.Push({A::Str("result")});
      c.call(a);
      a.Push({A::Str("|")}).Op("Add2");
      c.call(a);
      a.Op("Add2").Op("SetVariable");
      EXPECT_TRUE(Run(a)) << c.what << ", " << path;
      EXPECT_EQ(Var("result"), std::string(c.expected) + "|" + c.expected) << c.what << ", " << path;
      EXPECT_TRUE(probes.empty()) << c.what << ", " << path << ": a call ran while an exception was pending";
      probes.clear();
      for (const char* name : {"result", "sum", "j", "k", "m", "t", "u", "f", "h", "o", "g", "g1", "g2", "g3", "seq",
                               "n", "advance", "z", "w", "mk", "bad", "o1", "o2", "o3", "o4", "o5", "o6", "o7",
                               "cmp", "a", "q", "g4"}) {
        A clear;
        clear.Push({A::Str(name)}).Op("Delete2").Op("Pop");
        EXPECT_TRUE(Run(clear));
      }
    }
  }
}


// Loops whose register runs the dispatch does itself (a comparison into an
// If, a step or an operator stored into a register, the Jump after it):
// each loop must answer as the same loop whose Pushes a PushDuplicate and
// Pop keep apart from their operators, on values that leave that form
// part way: integers crossing the inline range either way, numbers below
// zero, fractions, NaN bounds, a text or undefined accumulator, immediates
// below zero or past the inline range. Each loop runs as frame code, then
// in a function called twice (the second call reads the decoded form).
TEST_F(InterpreterTest, RegisterLoopsOnNumbersAnswerAsTheirActionsOneByOne) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    A::Value r1, r2, r3;  // counter, accumulator, bound
    const char* test;
    bool boundFirst;  // the test's Push is bound, counter
    A::Value operand;  // what the accumulator takes each turn
    const char* op;
    const char* step;
    const char* expected;  // "accumulator;counter" after the loop
  };
  const std::vector<Case> cases = {
      {"sum of the counter", A::Int(0), A::Int(0), A::Int(10), "Less2", false, A::Reg(1), "Add2", "Increment",
       "45;10"},
      {"both crossing out of the inline integers", A::Int(268435450), A::Int(268435450), A::Double(268435460),
       "Less2", false, A::Reg(1), "Add2", "Increment", "2952789995;268435460"},
      {"counting down below zero", A::Int(3), A::Int(0), A::Int(-3), "Greater", false, A::Reg(1), "Subtract",
       "Decrement", "-3;-3"},
      {"counting down into the inline integers", A::Double(268435460), A::Int(0), A::Int(268435450), "Less2", true,
       A::Int(1), "Add2", "Decrement", "10;268435450"},
      {"fractions", A::Int(0), A::Double(0.5), A::Int(4), "Less2", false, A::Int(3), "Multiply", "Increment",
       "40.5;4"},
      {"a product leaving the integers", A::Int(0), A::Int(1), A::Int(12), "Less2", false, A::Int(7), "Multiply",
       "Increment", "13841287201;12"},
      {"a fractional counter", A::Double(0.5), A::Int(0), A::Int(3), "Less2", false, A::Reg(1), "Add2", "Increment",
       "4.5;3.5"},
      {"a NaN bound", A::Int(0), A::Int(0), A::Double(nan), "Less2", false, A::Reg(1), "Add2", "Increment", "0;0"},
      {"a NaN bound, the old Less", A::Int(0), A::Int(0), A::Double(nan), "Less", false, A::Reg(1), "Add2",
       "Increment", "0;0"},
      {"a NaN bound tested first", A::Int(0), A::Int(0), A::Double(nan), "Greater", true, A::Reg(1), "Add2",
       "Increment", "0;0"},
      {"a text accumulator", A::Int(0), A::Str("x"), A::Int(3), "Less2", false, A::Reg(1), "Add2", "Increment",
       "x012;3"},
      {"an undefined accumulator", A::Int(0), A::Undef(), A::Int(3), "Less2", false, A::Int(1), "Add2", "Increment",
       "NaN;3"},
      {"an immediate below zero", A::Int(0), A::Int(0), A::Int(3), "Less2", false, A::Int(-2), "Add2", "Increment",
       "-6;3"},
      {"an immediate past the inline integers", A::Int(0), A::Int(0), A::Int(3), "Less2", false,
       A::Int(0x7FFFFFFF), "Add2", "Increment", "6442450941;3"},
  };
  const auto loop = [](const Case& c, bool general) {
    return [&c, general](A& a) {
      const auto apart = [&a, general] {
        if (general) a.Op("PushDuplicate").Op("Pop");
      };
      A::Label head = a.NewLabel(), done = a.NewLabel();
      a.Push({c.r1}).StoreRegister(1).Op("Pop");
      a.Push({c.r2}).StoreRegister(2).Op("Pop");
      a.Push({c.r3}).StoreRegister(3).Op("Pop");
      a.Bind(head);
      if (c.boundFirst)
        a.Push({A::Reg(3), A::Reg(1)});
      else
        a.Push({A::Reg(1), A::Reg(3)});
      apart();
      a.Op(c.test).Op("Not").If(done);
      a.Push({A::Reg(2), c.operand});
      apart();
      a.Op(c.op).StoreRegister(2).Op("Pop");
      a.Push({A::Reg(1)});
      apart();
      a.Op(c.step).StoreRegister(1).Op("Pop").Jump(head);
      // out = out + r2 + ";" + r1 + "|"
      a.Bind(done).Push({A::Str("out"), A::Str("out")}).Op("GetVariable").Push({A::Reg(2)}).Op("Add2");
      a.Push({A::Str(";")}).Op("Add2").Push({A::Reg(1)}).Op("Add2").Push({A::Str("|")}).Op("Add2");
      a.Op("SetVariable");
    };
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int form = 0; form < 2; ++form) {
      A a;
      A::Label end = a.NewLabel();
      a.Push({A::Str("out"), A::Str("")}).Op("SetVariable");
      loop(c, form == 0)(a);
      a.DefineFunction2("t", 4, 0x2A, {}, end);
      loop(c, form == 0)(a);
      a.Bind(end);
      for (int call = 0; call < 2; ++call) a.Push({A::Int(0), A::Str("t")}).Op("CallFunction").Op("Pop");
      EXPECT_TRUE(Run(a)) << c.what;
      answers[form] = Var("out");
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    const std::string once = std::string(c.expected) + "|";
    EXPECT_EQ(answers[1], once + once + once) << c.what;
  }
}

// o.x = o.x + k as a compiler writes it (the object and name pushed twice,
// GetMember, the operand, the operator, SetMember) is done at once on
// numbers; each update must answer as the same actions kept apart, and
// as they must when the member cannot take a plain store or is not a
// number: a watch, a setter, a read-only flag, a clip, a text member or
// operand, a missing member; names from the pool and inline.
TEST_F(InterpreterTest, MemberUpdatesAnswerAsTheirActionsOneByOne) {
  enum : uint8_t { kX, kY, kW };
  const std::vector<std::string> pool = {"x", "y", "w"};
  struct Case {
    const char* what;
    std::function<void(A&)> object;  // leaves the object in register 1
    A::Value name;
    A::Value operand;
    const char* op;
    const char* expected;  // x after each of three passes
  };
  const auto plain = [](A::Value x) {
    return [x](A& a) { a.Push({A::C8(kX), x, A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop"); };
  };
  const auto withMethod = [](A::Value x, const char* method, const std::function<void(A&)>& args, int count) {
    return [x, method, args, count](A& a) {
      a.Push({A::C8(kX), x, A::C8(kY), A::Int(10), A::Int(2)}).Op("InitObject").StoreRegister(1).Op("Pop");
      args(a);
      a.Push({A::Int(count), A::Reg(1), A::Str(method)}).Op("CallMethod").Op("Pop");
    };
  };
  // watch("x", function (p, old, v) { return v * 10 })
  const auto watchArgs = [](A& a) {
    A::Label end = a.NewLabel();
    a.DefineFunction("", {"p", "old", "v"}, end).Push({A::Str("v")}).Op("GetVariable");
    a.Push({A::Int(10)}).Op("Multiply").Op("Return").Bind(end);
    a.Push({A::C8(kX)});
  };
  // addProperty("x", function () { return this.y }, function (v) { this.y = v * 2 })
  const auto propertyArgs = [](A& a) {
    A::Label getEnd = a.NewLabel(), setEnd = a.NewLabel();
    a.DefineFunction("", {"v"}, setEnd).Push({A::Str("this")}).Op("GetVariable").Push({A::C8(kY), A::Str("v")});
    a.Op("GetVariable").Push({A::Int(2)}).Op("Multiply").Op("SetMember").Bind(setEnd);
    a.DefineFunction("", {}, getEnd).Push({A::Str("this")}).Op("GetVariable").Push({A::C8(kY)}).Op("GetMember");
    a.Op("Return").Bind(getEnd);
    a.Push({A::C8(kX)});
  };
  // ASSetPropFlags(o, "x", 4): read-only
  const auto readOnly = [](A& a) {
    a.Push({A::C8(kX), A::Int(5), A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop");
    a.Push({A::Int(4), A::C8(kX), A::Reg(1), A::Int(3), A::Str("ASSetPropFlags")}).Op("CallFunction").Op("Pop");
  };
  const std::vector<Case> cases = {
      {"an integer member", plain(A::Int(5)), A::C8(kX), A::Int(1), "Add2", "6;7;8;"},
      {"an integer member by an inline name", plain(A::Int(5)), A::Str("x"), A::Int(1), "Add2", "6;7;8;"},
      {"the old Add", plain(A::Int(5)), A::C8(kX), A::Int(1), "Add", "6;7;8;"},
      {"crossing out of the inline integers", plain(A::Int(268435454)), A::C8(kX), A::Int(1), "Add2",
       "268435455;268435456;268435457;"},
      {"back into the inline integers", plain(A::Double(268435457)), A::Str("x"), A::Int(1), "Subtract",
       "268435456;268435455;268435454;"},
      {"a fraction", plain(A::Double(0.25)), A::C8(kX), A::Int(2), "Multiply", "0.5;1;2;"},
      {"below zero", plain(A::Int(-2)), A::C8(kX), A::Int(1), "Add2", "-1;0;1;"},
      {"an operand in a register",
       [](A& a) {
         a.Push({A::C8(kX), A::Int(5), A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop");
         a.Push({A::Double(1.5)}).StoreRegister(2).Op("Pop");
       },
       A::C8(kX), A::Reg(2), "Add2", "6.5;8;9.5;"},
      {"a text operand",
       [](A& a) {
         a.Push({A::C8(kX), A::Int(5), A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop");
         a.Push({A::Str("a")}).StoreRegister(2).Op("Pop");
       },
       A::C8(kX), A::Reg(2), "Add2", "5a;5aa;5aaa;"},
      {"a text member", plain(A::Str("t")), A::C8(kX), A::Int(1), "Add2", "t1;t11;t111;"},
      {"a missing member",
       [](A& a) { a.Push({A::C8(kY), A::Int(5), A::Int(1)}).Op("InitObject").StoreRegister(1).Op("Pop"); },
       A::C8(kX), A::Int(1), "Add2", "NaN;NaN;NaN;"},
      {"a watched member", withMethod(A::Int(5), "watch", watchArgs, 2), A::C8(kX), A::Int(1), "Add2",
       "60;610;6110;"},
      {"a member with a setter", withMethod(A::Int(5), "addProperty", propertyArgs, 3), A::Str("x"), A::Int(1),
       "Add2", "22;46;94;"},
      {"a read-only member", readOnly, A::C8(kX), A::Int(1), "Add2", "5;5;5;"},
      {"a member of a clip",
       [](A& a) {
         a.Push({A::Str("_root")}).Op("GetVariable").StoreRegister(1).Op("Pop");
         a.Push({A::Reg(1), A::C8(kW), A::Int(5)}).Op("SetMember");
       },
       A::C8(kW), A::Int(1), "Add2", "6;7;8;"},
  };
  for (const Case& c : cases) {
    std::string answers[2];
    for (int form = 0; form < 2; ++form) {
      const auto body = [&c, form](A& a) {
        const size_t run = a.Size();
        a.Push({A::Reg(1), c.name, A::Reg(1), c.name});
        if (form == 0) a.Op("PushDuplicate").Op("Pop");
        a.Op("GetMember").Push({c.operand}).Op(c.op).Op("SetMember");
        a.Push({A::Reg(1), c.name}).Op("GetMember");
        return run;
      };
      EXPECT_TRUE(RunBytes(DecodedPasses(pool, c.object, body))) << c.what;
      answers[form] = Var("out");
    }
    EXPECT_EQ(answers[1], answers[0]) << c.what;
    EXPECT_EQ(answers[1], std::string(c.expected) + c.expected + c.expected) << c.what;
  }
}

// Timeline code reads and writes variables by name through per-site
// caches; each loop must see what a first lookup at every turn would,
// while what the caches rely on changes part way: a nearer name defined,
// a name deleted, a watch or a setter added, a With scope whose object
// takes the name, names with a path beside plain ones, display properties
// and a child clip's name. Names come from the pool and inline.
TEST_F(InterpreterTest, TimelineVariablesAnswerAsAFirstLookupWould) {
  struct Case {
    const char* what;
    // Code before the loop, and the loop's body at turn i (0 to 3); the
    // body appends to out.
    std::function<void(A&, const std::function<A::Value(const char*)>&)> before, body;
    const char* expected;
  };
  using Name = std::function<A::Value(const char*)>;
  // Code run only at turn k of the loop.
  const auto at = [](A& a, const Name& n, int k, const std::function<void()>& code) {
    A::Label skip = a.NewLabel();
    a.Push({n("i")}).Op("GetVariable").Push({A::Int(k)}).Op("Equals2").Op("Not").If(skip);
    code();
    a.Bind(skip);
  };
  // v = v + 1; out = out + v + ";"
  const auto bump = [](A& a, const Name& n, const char* v) {
    a.Push({n(v), n(v)}).Op("GetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
  };
  const auto record = [](A& a, const Name& n, const char* v) {
    a.Push({n("out"), n("out")}).Op("GetVariable").Push({n(v)}).Op("GetVariable").Op("Add2");
    a.Push({A::Str(";")}).Op("Add2").Op("SetVariable");
  };
  const auto set = [](A& a, const Name& n, const char* v, A::Value value) {
    a.Push({n(v), value}).Op("SetVariable");
  };
  const std::vector<Case> cases = {
      {"a sum crossing out of the inline integers",
       [&](A& a, const Name& n) { set(a, n, "s", A::Int(268435454)); },
       [&](A& a, const Name& n) {
         a.Push({n("s"), n("s")}).Op("GetVariable").Push({n("i")}).Op("GetVariable").Op("Add2").Op("SetVariable");
         record(a, n, "s");
       },
       "268435454;268435455;268435457;268435460;"},
      {"a variable deleted part way", [&](A& a, const Name& n) { set(a, n, "t", A::Int(5)); },
       [&](A& a, const Name& n) {
         at(a, n, 2, [&] { a.Push({n("t")}).Op("Delete2").Op("Pop"); });
         bump(a, n, "t");
         record(a, n, "t");
       },
       "6;7;NaN;NaN;"},
      {"a watch added part way", [&](A& a, const Name& n) { set(a, n, "w", A::Int(0)); },
       [&](A& a, const Name& n) {
         at(a, n, 1, [&] {
           A::Label end = a.NewLabel();
           a.DefineFunction("", {"p", "old", "v"}, end).Push({A::Str("v")}).Op("GetVariable");
           a.Push({A::Int(10)}).Op("Multiply").Op("Return").Bind(end);
           a.Push({n("w"), A::Int(2), n("_root")}).Op("GetVariable").Push({A::Str("watch")});
           a.Op("CallMethod").Op("Pop");
         });
         bump(a, n, "w");
         record(a, n, "w");
       },
       "1;20;210;2110;"},
      {"a setter added part way",
       [&](A& a, const Name& n) {
         set(a, n, "p", A::Int(1));
         set(a, n, "q", A::Int(10));
       },
       [&](A& a, const Name& n) {
         at(a, n, 2, [&] {
           A::Label getEnd = a.NewLabel(), setEnd = a.NewLabel();
           a.DefineFunction("", {"v"}, setEnd).Push({A::Str("q"), A::Str("v")}).Op("GetVariable");
           a.Push({A::Int(2)}).Op("Multiply").Op("SetVariable").Bind(setEnd);
           a.DefineFunction("", {}, getEnd).Push({A::Str("q")}).Op("GetVariable").Op("Return").Bind(getEnd);
           a.Push({n("p"), A::Int(3), n("_root")}).Op("GetVariable").Push({A::Str("addProperty")});
           a.Op("CallMethod").Op("Pop");
         });
         bump(a, n, "p");
         record(a, n, "p");
       },
       "2;3;22;46;"},
      {"a With scope whose object takes the name part way",
       [&](A& a, const Name& n) {
         set(a, n, "s", A::Int(0));
         a.Push({n("o"), A::Int(0)}).Op("InitObject").Op("SetVariable");
       },
       [&](A& a, const Name& n) {
         at(a, n, 2, [&] { a.Push({n("o")}).Op("GetVariable").Push({n("s"), A::Int(100)}).Op("SetMember"); });
         A::Label end = a.NewLabel();
         a.Push({n("o")}).Op("GetVariable").With(end);
         bump(a, n, "s");
         a.Bind(end);
         record(a, n, "s");
         a.Push({n("out"), n("out")}).Op("GetVariable").Push({n("o")}).Op("GetVariable").Push({n("s")});
         a.Op("GetMember").Op("Add2").Push({A::Str("|")}).Op("Add2").Op("SetVariable");
       },
       "1;undefined|2;undefined|2;101|2;102|"},
      {"a nearer name defined in a function part way",
       [&](A& a, const Name& n) { set(a, n, "s", A::Int(0)); },
       [&](A& a, const Name& n) {
         // f() { s = s + 1; if (i == 1) var s = 100; out = out + s + ";" }, its
         // locals by name, defined once and called each turn.
         A::Label end = a.NewLabel();
         a.DefineFunction("f", {}, end);
         bump(a, n, "s");
         at(a, n, 1, [&] { a.Push({n("s"), A::Int(100)}).Op("DefineLocal"); });
         record(a, n, "s");
         a.Bind(end).Push({A::Int(0), n("f")}).Op("CallFunction").Op("Pop");
       },
       "1;100;3;4;"},
      {"paths beside plain names", [&](A& a, const Name& n) { set(a, n, "s", A::Int(0)); },
       [&](A& a, const Name& n) {
         a.Push({A::Str("_root.s"), n("s")}).Op("GetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
         a.Push({n("s"), A::Str("/:s")}).Op("GetVariable").Push({A::Int(10)}).Op("Add2").Op("SetVariable");
         record(a, n, "s");
       },
       "11;22;33;44;"},
      {"a display property by name", [](A&, const Name&) {},
       [&](A& a, const Name& n) {
         a.Push({n("_alpha"), n("_alpha")}).Op("GetVariable").Push({A::Int(10)}).Op("Subtract").Op("SetVariable");
         record(a, n, "_alpha");
       },
       "89.84375;79.6875;69.53125;59.375;"},  // alpha is kept in 256ths
      {"a child clip's name, then a variable of that name", [](A&, const Name&) {},
       [&](A& a, const Name& n) {
         at(a, n, 2, [&] { set(a, n, "a", A::Int(5)); });
         a.Push({n("out"), n("out")}).Op("GetVariable").Push({n("a")}).Op("GetVariable").Op("TypeOf").Op("Add2");
         a.Push({A::Str(";")}).Op("Add2").Op("SetVariable");
       },
       "movieclip;movieclip;number;number;"},
  };
  const std::vector<std::string> pool = {"i", "out", "s", "t", "w", "p", "q", "o", "f", "_alpha", "a", "_root"};
  for (const Case& c : cases) {
    for (const bool inlineNames : {false, true}) {
      const Name n = [&pool, inlineNames](const char* name) {
        if (inlineNames) return A::Str(name);
        const auto it = std::find(pool.begin(), pool.end(), name);
        EXPECT_NE(it, pool.end()) << name;
        return A::C8(static_cast<uint8_t>(it - pool.begin()));
      };
      A a;
      a.ConstantPool(pool);
      set(a, n, "out", A::Str(""));
      c.before(a, n);
      // for (i = 0; i < 4; i = i + 1) body
      A::Label head = a.NewLabel(), done = a.NewLabel();
      set(a, n, "i", A::Int(0));
      a.Bind(head).Push({n("i")}).Op("GetVariable").Push({A::Int(4)}).Op("Less2").Op("Not").If(done);
      c.body(a, n);
      bump(a, n, "i");
      a.Jump(head).Bind(done);
      EXPECT_TRUE(Run(a)) << c.what;
      EXPECT_EQ(Var("out"), c.expected) << c.what << (inlineNames ? ", inline names" : ", pool names");
      for (const char* name : {"out", "s", "t", "w", "p", "q", "o", "f", "a", "i"}) {
        A clear;
        clear.Push({A::Str(name)}).Op("Delete2").Op("Pop");
        EXPECT_TRUE(Run(clear));
      }
      A reset;
      reset.Push({A::Str("_alpha"), A::Int(100)}).Op("SetVariable");
      reset.Push({A::Str("w"), A::Int(1), A::Str("_root")}).Op("GetVariable").Push({A::Str("unwatch")});
      reset.Op("CallMethod").Op("Pop");
      EXPECT_TRUE(Run(reset));
    }
  }
}

// A variable read through its site that runs a getter, which runs the
// same function again: the nested call decodes a position 128 bytes on
// into the table entry of the read (the two share it), and the outer call
// must still go on after its own read. The read as a Push of its name
// with the GetVariable, and as a GetVariable on its own.
TEST_F(InterpreterTest, VariableReadsGoOnWhereTheyWereWhenTheirGetterRunsTheirCodeAgain) {
  for (const bool fused : {true, false}) {
    A a;
    A::Label fEnd = a.NewLabel(), skip = a.NewLabel(), getterEnd = a.NewLabel();
    // function f(n) { out = out + "<" + n; if (n > 0) x = g; (padding) out = out + ">" + n }
    a.DefineFunction("f", {"n"}, fEnd);
    a.Push({A::Str("out"), A::Str("out")}).Op("GetVariable").Push({A::Str("<"), A::Str("n")}).Op("GetVariable");
    a.Op("Add2").Op("Add2").Op("SetVariable");
    a.Push({A::Str("n")}).Op("GetVariable").Push({A::Int(0)}).Op("Greater").Op("Not").If(skip);
    a.Push({A::Str("x")});
    size_t site = a.Size();
    if (fused) {
      a.Push({A::Str("g")}).Op("GetVariable");
    } else {
      a.Push({A::Str("g")}).Op("PushDuplicate").Op("Pop");
      site = a.Size();
      a.Op("GetVariable");
    }
    a.Op("SetVariable").Bind(skip);
    // A text pushed and dropped, so that the tail starts 128 bytes after
    // the read.
    const size_t pad = site + 128 - a.Size() - 6;
    a.Push({A::Str(std::string(pad, 'p'))}).Op("Pop");
    ASSERT_EQ(a.Size(), site + 128);
    a.Push({A::Str("out"), A::Str("out")}).Op("GetVariable").Push({A::Str(">"), A::Str("n")}).Op("GetVariable");
    a.Op("Add2").Op("Add2").Op("SetVariable");
    a.Bind(fEnd);
    // g's getter: level = level - 1; f(level); return level
    a.Push({A::Null()});
    a.DefineFunction("", {}, getterEnd);
    a.Push({A::Str("level"), A::Str("level")}).Op("GetVariable").Push({A::Int(1)}).Op("Subtract").Op("SetVariable");
    a.Push({A::Str("level")}).Op("GetVariable").Push({A::Int(1), A::Str("f")}).Op("CallFunction").Op("Pop");
    a.Push({A::Str("level")}).Op("GetVariable").Op("Return").Bind(getterEnd);
    a.Push({A::Str("g"), A::Int(3), A::Str("_root")}).Op("GetVariable").Push({A::Str("addProperty")});
    a.Op("CallMethod").Op("Pop");
    // Two calls give f its decoded table; the third reads from it.
    for (int call = 0; call < 2; ++call) a.Push({A::Int(0), A::Int(1), A::Str("f")}).Op("CallFunction").Op("Pop");
    a.Push({A::Str("out"), A::Str("")}).Op("SetVariable").Push({A::Str("level"), A::Int(1)}).Op("SetVariable");
    a.Push({A::Int(1), A::Int(1), A::Str("f")}).Op("CallFunction").Op("Pop");
    EXPECT_TRUE(Run(a));
    EXPECT_EQ(Var("out"), "<1<0>0>1") << (fused ? "a Push and its GetVariable" : "a GetVariable alone");
    EXPECT_EQ(Var("x"), "0");
    A clear;
    clear.Push({A::Str("g")}).Op("Delete2").Op("Pop").Push({A::Str("x")}).Op("Delete2").Op("Pop");
    EXPECT_TRUE(Run(clear));
  }
}


// First-kind functions whose activation nothing can see run with their
// locals in registers. Each body runs so, and again with one unreachable
// action at its end that makes the activation observable (a deletion by
// name), which keeps the locals on the activation object: both answer
// alike, twice in a row, and the functions that can see their activation
// keep it.
TEST_F(InterpreterTest, FirstKindLocalsInRegistersAnswerAsLocalsByName) {
  enum Name : uint8_t { kResult, kF, kN, kI, kS, kG, kX, kO, kT, kArr };
  struct Case {
    const char* what;
    bool registers;  // whether the function under test gets them
    std::vector<std::string> params;
    // The body of f (ending in a Return) and anything defined before it.
    std::function<void(A&)> before, body;
    std::function<void(A&)> call;  // leaves one value
    const char* expected;          // of two calls in a row, joined by ";"
  };
  auto get = [](A& a, Name n) { a.Push({A::C8(n)}).Op("GetVariable"); };
  auto callF = [](A& a, std::vector<A::Value> args) {
    std::reverse(args.begin(), args.end());
    args.push_back(A::Int(static_cast<int32_t>(args.size())));
    args.push_back(A::C8(kF));
    a.Push(args).Op("CallFunction");
  };
  const std::vector<Case> cases = {
      {"a sum by names in a loop", true, {"n"}, nullptr,
       [&](A& a) {
         // var i = 0, s = 0; while (i < n) { s = s + i; i++; } return s;
         a.Push({A::C8(kI), A::Int(0)}).Op("DefineLocal").Push({A::C8(kS), A::Int(0)}).Op("DefineLocal");
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Bind(loop);
         get(a, kI);
         get(a, kN);
         a.Op("Less2").Op("Not").If(done);
         a.Push({A::C8(kS), A::C8(kS)}).Op("GetVariable").Push({A::C8(kI)}).Op("GetVariable").Op("Add2");
         a.Op("SetVariable");
         a.Push({A::C8(kI), A::C8(kI)}).Op("GetVariable").Op("Increment").Op("SetVariable").Jump(loop);
         a.Bind(done);
         get(a, kS);
         a.Op("Return");
       },
       [&](A& a) { callF(a, {A::Int(10)}); }, "45;45"},
      {"missing and surplus arguments, two parameters of one name, a parameter declared again", true,
       {"x", "s", "x", "t"}, nullptr,
       [&](A& a) {
         // var s; var t = t + "!"; return x + "," + s + "," + t;
         a.Push({A::C8(kS)}).Op("DefineLocal2");
         a.Push({A::C8(kT), A::C8(kT)}).Op("GetVariable").Push({A::Str("!")}).Op("Add2").Op("DefineLocal");
         get(a, kX);
         a.Push({A::Str(",")}).Op("Add2");
         get(a, kS);
         a.Op("Add2").Push({A::Str(",")}).Op("Add2");
         get(a, kT);
         a.Op("Add2").Op("Return");
       },
       [&](A& a) {
         callF(a, {A::Str("p"), A::Str("q"), A::Str("r")});
         a.Push({A::Str("/")}).Op("Add2");
         callF(a, {A::Str("p"), A::Str("q"), A::Str("r"), A::Str("u"), A::Str("v")});
         a.Op("Add2");
       },
       "r,q,undefined!/r,q,u!;r,q,undefined!/r,q,u!"},
      {"locals hide timeline variables of their name; other names reach the timeline", true, {}, nullptr,
       [&](A& a) {
         // var i = 5; x = i + 1; return i;
         a.Push({A::C8(kI), A::Int(5)}).Op("DefineLocal");
         a.Push({A::C8(kX), A::C8(kI)}).Op("GetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
         get(a, kI);
         a.Op("Return");
       },
       [&](A& a) {
         a.Push({A::C8(kI), A::Str("outer")}).Op("SetVariable");
         callF(a, {});
         a.Push({A::Str(",")}).Op("Add2");
         get(a, kX);
         a.Op("Add2").Push({A::Str(",")}).Op("Add2");
         get(a, kI);
         a.Op("Add2");
       },
       "5,6,outer;5,6,outer"},
      {"calls, objects and arrays in expressions on locals", true, {"n"},
       [&](A& a) {
         // function g(x) { return x * 2; } (a first-kind function too)
         A::Label end = a.NewLabel();
         a.DefineFunction("g", {"x"}, end);
         get(a, kX);
         a.Push({A::Int(2)}).Op("Multiply").Op("Return").Bind(end);
       },
       [&](A& a) {
         // var o = {x: n}; var s = g(o.x) + n; var arr = [s, n]; return arr.length + ":" + arr[0] + ":" + o.x;
         a.Push({A::C8(kO), A::C8(kX)});
         get(a, kN);
         a.Push({A::Int(1)}).Op("InitObject").Op("DefineLocal");
         a.Push({A::C8(kS)});
         get(a, kO);
         a.Push({A::C8(kX)}).Op("GetMember").Push({A::Int(1), A::C8(kG)}).Op("CallFunction");
         get(a, kN);
         a.Op("Add2").Op("DefineLocal");
         a.Push({A::C8(kArr)});
         get(a, kN);
         get(a, kS);
         a.Push({A::Int(2)}).Op("InitArray").Op("DefineLocal");
         get(a, kArr);
         a.Push({A::Str("length")}).Op("GetMember").Push({A::Str(":")}).Op("Add2");
         get(a, kArr);
         a.Push({A::Int(0)}).Op("GetMember").Op("Add2").Push({A::Str(":")}).Op("Add2");
         get(a, kO);
         a.Push({A::C8(kX)}).Op("GetMember").Op("Add2").Op("Return");
       },
       [&](A& a) {
         a.Push({A::C8(kO), A::Str("timeline o")}).Op("SetVariable");
         callF(a, {A::Int(7)});
       },
       "2:21:7;2:21:7"},
      {"recursion by the function's own name", true, {"n"}, nullptr,
       [&](A& a) {
         // if (n < 1) return 1; return n * f(n - 1);
         A::Label more = a.NewLabel();
         get(a, kN);
         a.Push({A::Int(1)}).Op("Less2").Op("Not").If(more).Push({A::Int(1)}).Op("Return").Bind(more);
         get(a, kN);
         get(a, kN);
         a.Push({A::Int(1)}).Op("Subtract").Push({A::Int(1), A::C8(kF)}).Op("CallFunction").Op("Multiply");
         a.Op("Return");
       },
       [&](A& a) { callF(a, {A::Int(10)}); }, "3628800;3628800"},
      {"a local read before its declaration finds the timeline's", false, {}, nullptr,
       [&](A& a) {
         // var s = i; var i = 2; return s + i;
         a.Push({A::C8(kS), A::C8(kI)}).Op("GetVariable").Op("DefineLocal");
         a.Push({A::C8(kI), A::Int(2)}).Op("DefineLocal");
         get(a, kS);
         get(a, kI);
         a.Op("Add2").Op("Return");
       },
       [&](A& a) {
         a.Push({A::C8(kI), A::Int(7)}).Op("SetVariable");
         callF(a, {});
       },
       "9;9"},
      {"a local's name pushed once and popped twice", false, {}, nullptr,
       [&](A& a) {
         // var s = 1; then s = <its own name> + "-", the name pushed once and duplicated
         a.Push({A::C8(kS), A::Int(1)}).Op("DefineLocal");
         a.Push({A::C8(kS)}).Op("PushDuplicate").Push({A::Str("-")}).Op("Add2").Op("SetVariable");
         get(a, kS);
         a.Op("Return");
       },
       [&](A& a) { callF(a, {}); }, "s-;s-"},
      {"an inner function that changes a local", false, {}, nullptr,
       [&](A& a) {
         // var s = 1; var g = function () { s = s + 1; }; g(); g(); return s;
         a.Push({A::C8(kS), A::Int(1)}).Op("DefineLocal");
         A::Label end = a.NewLabel();
         a.Push({A::C8(kG)}).DefineFunction("", {}, end);
         a.Push({A::C8(kS), A::C8(kS)}).Op("GetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
         a.Bind(end).Op("DefineLocal");
         a.Push({A::Int(0), A::C8(kG)}).Op("CallFunction").Op("Pop");
         a.Push({A::Int(0), A::C8(kG)}).Op("CallFunction").Op("Pop");
         get(a, kS);
         a.Op("Return");
       },
       [&](A& a) { callF(a, {}); }, "3;3"},
      {"a name made on the stack", false, {}, nullptr,
       [&](A& a) {
         // var s = 4; return eval("" + "s");
         a.Push({A::C8(kS), A::Int(4)}).Op("DefineLocal");
         a.Push({A::Str(""), A::Str("s")}).Op("StringAdd").Op("GetVariable").Op("Return");
       },
       [&](A& a) { callF(a, {}); }, "4;4"},
      {"a local set from either side of a branch", true, {"n"}, nullptr,
       [&](A& a) {
         // var s = n > 1 ? "big" : "small"; return s;
         A::Label big = a.NewLabel(), join = a.NewLabel();
         a.Push({A::C8(kS)});
         get(a, kN);
         a.Push({A::Int(1)}).Op("Greater").If(big).Push({A::Str("small")}).Jump(join);
         a.Bind(big).Push({A::Str("big")}).Bind(join).Op("DefineLocal");
         get(a, kS);
         a.Op("Return");
       },
       [&](A& a) {
         callF(a, {A::Int(2)});
         callF(a, {A::Int(0)});
         a.Op("Add2");
       },
       "bigsmall;bigsmall"},
      {"a local set from a value kept or replaced on a branch", true, {"n"}, nullptr,
       [&](A& a) {
         // var s = n && "yes"; return s;
         A::Label keep = a.NewLabel();
         a.Push({A::C8(kS)});
         get(a, kN);
         a.Op("PushDuplicate").Op("Not").If(keep).Op("Pop").Push({A::Str("yes")}).Bind(keep).Op("DefineLocal");
         get(a, kS);
         a.Op("Return");
       },
       [&](A& a) {
         callF(a, {A::Int(0)});
         callF(a, {A::Int(1)});
         a.Op("Add2");
       },
       "0yes;0yes"},
      {"a local's name taken as a name on one way and as a value on the other", false, {"n"}, nullptr,
       [&](A& a) {
         // var s = 1; then s = 5 and t = "a", or t = "s" (the name's text) where n holds
         A::Label other = a.NewLabel(), join = a.NewLabel();
         a.Push({A::C8(kS), A::Int(1)}).Op("DefineLocal").Push({A::C8(kT), A::C8(kS)});
         get(a, kN);
         a.If(other).Push({A::Int(5)}).Op("SetVariable").Push({A::Str("a")}).Op("SetVariable").Jump(join);
         a.Bind(other).Op("SetVariable");
         a.Bind(join);
         get(a, kS);
         a.Push({A::Str(",")}).Op("Add2");
         get(a, kT);
         a.Op("Add2").Op("Return");
       },
       [&](A& a) {
         a.Push({A::C8(kT), A::Str("none")}).Op("SetVariable");
         callF(a, {A::Bool(false)});
         a.Push({A::Str("/")}).Op("Add2");
         callF(a, {A::Bool(true)});
         a.Op("Add2");
       },
       "5,a/1,s;5,a/1,s"},
      {"a local's name still on the stack on one of two ways into a join", false, {"n"}, nullptr,
       [&](A& a) {
         // var s = 1; then s = 5 and t = "q", or t = "s" (the name's text) where n holds
         A::Label join = a.NewLabel();
         a.Push({A::C8(kS), A::Int(1)}).Op("DefineLocal").Push({A::C8(kT), A::C8(kS)});
         get(a, kN);
         a.If(join).Push({A::Int(5)}).Op("SetVariable").Push({A::Str("q")}).Jump(join);
         a.Bind(join).Op("SetVariable");
         get(a, kS);
         a.Push({A::Str(",")}).Op("Add2");
         get(a, kT);
         a.Op("Add2").Op("Return");
       },
       [&](A& a) {
         callF(a, {A::Bool(false)});
         a.Push({A::Str("/")}).Op("Add2");
         callF(a, {A::Bool(true)});
         a.Op("Add2");
       },
       "5,q/1,s;5,q/1,s"},
      {"a local declared inside a branch", false, {"n"}, nullptr,
       [&](A& a) {
         // if (n) { var x = "inner"; } return x;
         A::Label skip = a.NewLabel();
         get(a, kN);
         a.Op("Not").If(skip).Push({A::C8(kX), A::Str("inner")}).Op("DefineLocal").Bind(skip);
         get(a, kX);
         a.Op("Return");
       },
       [&](A& a) {
         a.Push({A::C8(kX), A::Str("outer")}).Op("SetVariable");
         callF(a, {A::Bool(false)});
         callF(a, {A::Bool(true)});
         a.Op("Add2");
       },
       "outerinner;outerinner"},
      {"this by name", false, {}, nullptr,
       [&](A& a) {
         // var t = this.x; return t;
         a.Push({A::C8(kT), A::Str("this")}).Op("GetVariable").Push({A::C8(kX)}).Op("GetMember").Op("DefineLocal");
         get(a, kT);
         a.Op("Return");
       },
       [&](A& a) {
         // o = {x: 3, f: f}; o.f()
         a.Push({A::C8(kO), A::C8(kX), A::Int(3), A::C8(kF), A::C8(kF)}).Op("GetVariable");
         a.Push({A::Int(2)}).Op("InitObject").Op("SetVariable");
         a.Push({A::Int(0), A::C8(kO)}).Op("GetVariable").Push({A::C8(kF)}).Op("CallMethod");
       },
       "3;3"},
      {"a with block over a local's name", false, {}, nullptr,
       [&](A& a) {
         // var x = 1; with ({x: 5}) { x = x + 1; } return x;
         a.Push({A::C8(kX), A::Int(1)}).Op("DefineLocal");
         a.Push({A::C8(kX), A::Int(5), A::Int(1)}).Op("InitObject");
         A::Label end = a.NewLabel();
         a.With(end);
         a.Push({A::C8(kX), A::C8(kX)}).Op("GetVariable").Push({A::Int(1)}).Op("Add2").Op("SetVariable");
         a.Bind(end);
         get(a, kX);
         a.Op("Return");
       },
       [&](A& a) { callF(a, {}); }, "1;1"},
  };
  // Damaged or unusual actions after the Return keep the function as it is.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> tails = {
      {"a Push whose text has no end", {0x96, 0x03, 0x00, 0x00, 'a', 'b'}},
      {"a jump into the middle of a Push", {0x96, 0x05, 0x00, 0x07, 0, 0, 0, 0, 0x99, 0x02, 0x00, 0xF5, 0xFF}},
      {"a jump past the body", {0x99, 0x02, 0x00, 0x00, 0x40}},
      {"a value of no known type", {0x96, 0x02, 0x00, 0x0C, 0x00}},
      {"a register of the global ones", {0x96, 0x02, 0x00, 0x04, 0x01}},
      {"an action running past the body", {0x96, 0x10, 0x00, 0x07}},
  };
  std::vector<Case> all = cases;
  for (const auto& [what, bytes] : tails) {
    all.push_back({what, false, {"n"}, nullptr,
                   [&, bytes = bytes](A& a) {
                     a.Push({A::C8(kS), A::Int(3)}).Op("DefineLocal");
                     get(a, kS);
                     a.Op("Return").Raw(bytes);
                   },
                   [&](A& a) { callF(a, {}); }, "3;3"});
  }
  for (const Case& c : all) {
    for (const bool observable : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (observable ? ", activation observable" : ""));
      A a;
      a.ConstantPool({"result", "f", "n", "i", "s", "g", "x", "o", "t", "arr"});
      if (c.before) c.before(a);
      A::Label end = a.NewLabel();
      a.DefineFunction("f", c.params, end);
      c.body(a);
      if (observable) a.Push({A::Str("unused")}).Op("Delete2").Op("Pop");
      a.Bind(end);
      a.Push({A::C8(kResult)});
      c.call(a);
      a.Push({A::Str(";")}).Op("Add2");
      c.call(a);
      a.Op("Add2").Op("SetVariable");
      ASSERT_TRUE(Run(a));
      EXPECT_EQ(Var("result"), c.expected);
      HeldValue f;
      ASSERT_TRUE(player->GetMemberByName(root->Object(), "f", &f));
      const ScriptFunction* fn = f.GetObject() ? f.GetObject()->AsFunction() : nullptr;
      ASSERT_NE(fn, nullptr);
      EXPECT_EQ(fn->Form(), c.registers && !observable ? ScriptFunction::kDefineFunction2
                                                        : ScriptFunction::kDefineFunction);
      for (const char* name : {"result", "i", "x", "o", "s", "t", "g"}) root->Object()->DeleteMemberByName(name);
    }
  }
}


// Functions defined again from the same bytes share one rewrite of their
// locals into registers; bytes changed in place (another block at the
// same address) are rewritten anew.
TEST_F(InterpreterTest, FirstKindRewritesFollowTheBytesOfTheirDefinition) {
  A a;
  a.ConstantPool({"f", "s", "result"});
  A::Label end = a.NewLabel();
  // function f() { var s = 1; return s + 10; }  result = f();
  a.DefineFunction("f", {}, end).Push({A::C8(1), A::Int(1)}).Op("DefineLocal");
  a.Push({A::C8(1)}).Op("GetVariable").Push({A::Int(10)}).Op("Add2").Op("Return").Bind(end);
  a.Push({A::C8(2), A::Int(0), A::C8(0)}).Op("CallFunction").Op("SetVariable");
  ASSERT_EQ(a.Error(), "");
  std::vector<uint8_t> bytes = a.Bytes();
  auto codeOfF = [&] {
    HeldValue f;
    EXPECT_TRUE(player->GetMemberByName(root->Object(), "f", &f));
    const ScriptFunction* fn = f.GetObject() ? f.GetObject()->AsFunction() : nullptr;
    EXPECT_NE(fn, nullptr);
    EXPECT_EQ(fn ? fn->Form() : 0, ScriptFunction::kDefineFunction2);
    return fn ? fn->Code() : nullptr;
  };
  std::vector<const uint8_t*> codes;
  for (const char* expected : {"11", "11", "21"}) {
    EXPECT_TRUE(player->QueueActions(root, bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_TRUE(player->ExecuteActions(false));
    EXPECT_EQ(Var("result"), expected);
    codes.push_back(codeOfF());
    // The first two definitions hold their function (the second replaces
    // the first as f), so the rewrite they share stays alive.
    HeldValue keep;
    EXPECT_TRUE(player->GetMemberByName(root->Object(), "f", &keep));
    root->Object()->SetMember(codes.size() == 1 ? "first" : "second", keep, false, 0, false);
    const uint8_t ten[5] = {0x07, 10, 0, 0, 0};
    if (codes.size() == 2)
      for (size_t i = 0; i + 5 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], ten, 5) == 0) bytes[i + 1] = 20;
  }
  EXPECT_EQ(codes[0], codes[1]);
  EXPECT_NE(codes[1], codes[2]);
}

// Inline texts of a Push are made once and shared by the pushes at their
// place while the bytes there stay the same: bytes changed between runs
// (another block at the same address) must push the new text, as a value,
// a variable's name and a member's name.
TEST_F(InterpreterTest, InlineTextsFollowTheBytesAtTheirPlace) {
  A setup;
  setup.Push({A::Str("abc"), A::Str("first"), A::Str("abd"), A::Str("second")}).Op("SetVariable").Op("SetVariable");
  setup.Push({A::Str("o"), A::Str("abc"), A::Int(1), A::Str("abd"), A::Int(2), A::Int(2)}).Op("InitObject");
  setup.Op("SetVariable");
  ASSERT_TRUE(Run(setup));
  A a;
  a.Push({A::Str("v"), A::Str("abc")}).Op("SetVariable");
  a.Push({A::Str("r"), A::Str("abc")}).Op("GetVariable").Op("SetVariable");
  a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
  a.Push({A::Str("o")}).Op("GetVariable").StoreRegister(2).Op("Pop");
  A::Label head = a.NewLabel(), done = a.NewLabel();
  a.Bind(head).Push({A::Reg(1), A::Int(3)}).Op("Less2").Op("Not").If(done);
  a.Push({A::Str("m"), A::Reg(2), A::Str("abc")}).Op("GetMember").Op("SetVariable");
  a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(head).Bind(done);
  ASSERT_EQ(a.Error(), "");
  std::vector<uint8_t> bytes = a.Bytes();
  // Run once as written, then with every text "abc" of the block made
  // "abd" in place, from the same bytes.
  struct Pass {
    const char* text;
    const char* variable;
    const char* member;
  };
  for (const Pass& pass : {Pass{"abc", "first", "1"}, Pass{"abd", "second", "2"}}) {
    EXPECT_TRUE(player->QueueActions(root, bytes.data(), static_cast<int32_t>(bytes.size())));
    EXPECT_TRUE(player->ExecuteActions(false));
    EXPECT_EQ(Var("v"), pass.text);
    EXPECT_EQ(Var("r"), pass.variable) << "the variable named " << pass.text;
    EXPECT_EQ(Var("m"), pass.member) << "the member named " << pass.text;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
      if (std::memcmp(&bytes[i], "abc", 4) == 0) bytes[i + 2] = 'd';
  }
}

// Calls of numeric leaves (functions whose bodies only push registers and
// integers, do number arithmetic and store registers before a Return) are
// evaluated at their call site: each program must answer as the same calls
// with the name pushed on its own, which the call site leaves to the
// general call. The cases leave the leaf part way: arguments that are not
// numbers, missing or surplus arguments, registers read before they are
// set, numbers past the inline range, a callee redefined between calls or
// one that calls, recurses or falls off its end.
TEST_F(InterpreterTest, LeafCallsAtTheirSiteAnswerAsGeneralCalls) {
  constexpr uint16_t kPlain = 0x2A;
  // The ways a call is written: the name pushed on its own, with the
  // arguments and count as an inline text, or as a constant.
  enum Form { kApart, kInline, kConstant };
  static const std::vector<std::string> kPool = {"g", "h", "u", "v", "sum", "d", "m", "c", "q", "w", "z", "e",
                                                 "k", "i", "t"};
  auto pushCall = [](A& a, Form form, std::vector<A::Value> args, A::Value count, const char* name) {
    args.push_back(count);
    const uint8_t index = static_cast<uint8_t>(std::find(kPool.begin(), kPool.end(), name) - kPool.begin());
    if (form == kApart) {
      a.Push(args).Push({A::Str(name)});
      return;
    }
    args.push_back(form == kInline ? A::Str(name) : A::C8(index));
    a.Push(args);
  };
  // Calls name with the arguments (last first) and count, then appends the
  // result and a separator to register 4 of the enclosing function.
  auto call = [&](A& a, Form fused, std::vector<A::Value> args, A::Value count, const char* name) {
    a.Push({A::Reg(4)});
    pushCall(a, fused, std::move(args), count, name);
    a.Op("CallFunction").Op("Add2").Push({A::Str(" ")}).Op("Add2").StoreRegister(4).Op("Pop");
  };
  // g(x) = x + 1; h(a, b) { r3 = a - b; r3--; return r3 * r3 + b++ }
  auto defineLeaves = [](A& a) {
    A::Label gEnd = a.NewLabel(), hEnd = a.NewLabel();
    a.DefineFunction2("g", 2, kPlain, {{1, "x"}}, gEnd).Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
    a.Bind(gEnd);
    a.DefineFunction2("h", 4, kPlain, {{1, "a"}, {2, "b"}}, hEnd);
    a.Push({A::Reg(1), A::Reg(2)}).Op("Subtract").StoreRegister(3).Op("Pop");
    a.Push({A::Reg(3)}).Op("Decrement").StoreRegister(3).Op("Pop");
    a.Push({A::Reg(3), A::Reg(3)}).Op("Multiply").Push({A::Reg(2)}).Op("Increment").Op("Add").Op("Return");
    a.Bind(hEnd);
  };
  struct Case {
    const char* what;
    std::function<void(A&)> define;
    std::function<void(A&, Form fused)> calls;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"numbers in and past the inline range",
       defineLeaves,
       [&](A& a, Form fused) {
         call(a, fused, {A::Int(41)}, A::Int(1), "g");
         call(a, fused, {A::Int(-3)}, A::Int(1), "g");
         call(a, fused, {A::Int(0x0FFFFFFF)}, A::Int(1), "g");
         call(a, fused, {A::Double(0.25)}, A::Int(1), "g");
         call(a, fused, {A::Int(2), A::Int(9)}, A::Int(2), "h");
         call(a, fused, {A::Double(-1.5), A::Int(1000000)}, A::Int(2), "h");
       },
       "42 -2 268435456 1.25 39 1000000999999.75 "},
      {"arguments that are not numbers, missing or surplus",
       defineLeaves,
       [&](A& a, Form fused) {
         call(a, fused, {A::Str("7")}, A::Int(1), "g");
         call(a, fused, {A::Bool(true)}, A::Int(1), "g");
         call(a, fused, {A::Null()}, A::Int(1), "g");
         call(a, fused, {}, A::Int(0), "g");
         call(a, fused, {A::Int(5), A::Int(8), A::Int(1)}, A::Int(3), "g");
         call(a, fused, {A::Int(3)}, A::Int(1), "h");
         call(a, fused, {A::Str("x"), A::Int(3)}, A::Int(2), "h");
       },
       "71 2 NaN NaN 2 NaN NaN "},
      {"arguments from registers holding a text, nothing, or past the registers",
       defineLeaves,
       [&](A& a, Form fused) {
         a.Push({A::Str("7")}).StoreRegister(5).Op("Pop");
         call(a, fused, {A::Reg(5)}, A::Int(1), "g");
         call(a, fused, {A::Reg(3)}, A::Int(1), "g");
         call(a, fused, {A::Reg(9)}, A::Int(1), "g");
         call(a, fused, {A::Reg(5), A::Int(4)}, A::Int(2), "h");
         a.Push({A::Double(2.5)}).StoreRegister(5).Op("Pop");
         call(a, fused, {A::Int(1), A::Reg(5)}, A::Int(2), "h");
       },
       "71 NaN NaN 24 2.25 "},
      {"two arguments from registers in both orders, to a leaf and to a callee that reads a name",
       [&](A& a) {
         defineLeaves(a);
         // w(a, b) { g; return a - b; }
         A::Label wEnd = a.NewLabel();
         a.DefineFunction2("w", 3, kPlain, {{1, "a"}, {2, "b"}}, wEnd).Push({A::Str("g")}).Op("GetVariable");
         a.Op("Pop").Push({A::Reg(1), A::Reg(2)}).Op("Subtract").Op("Return").Bind(wEnd);
       },
       [&](A& a, Form fused) {
         // Three turns of a loop on r1, so that each site is met again.
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Push({A::Int(2)}).StoreRegister(5).Op("Pop").Push({A::Int(9)}).StoreRegister(3).Op("Pop");
         a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(1), A::Int(3)}).Op("Less2").Op("Not").If(done);
         call(a, fused, {A::Reg(5), A::Reg(3)}, A::Int(2), "h");
         call(a, fused, {A::Reg(3), A::Reg(5)}, A::Int(2), "h");
         call(a, fused, {A::Reg(5), A::Reg(3)}, A::Int(2), "w");
         call(a, fused, {A::Reg(3), A::Reg(5)}, A::Int(2), "w");
         call(a, fused, {A::Reg(5), A::Reg(7)}, A::Int(2), "w");
         a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop).Bind(done);
       },
       "39 74 7 -7 NaN 39 74 7 -7 NaN 39 74 7 -7 NaN "},
      {"doubles written in the body, division and remainders, by zero too",
       [](A& a) {
         // d(a, b) = a / b * 0.5; m(a, b) = a % b - 0.25
         A::Label dEnd = a.NewLabel(), mEnd = a.NewLabel();
         a.DefineFunction2("d", 3, kPlain, {{1, "a"}, {2, "b"}}, dEnd);
         a.Push({A::Reg(1), A::Reg(2)}).Op("Divide").Push({A::Double(0.5)}).Op("Multiply").Op("Return");
         a.Bind(dEnd);
         a.DefineFunction2("m", 3, kPlain, {{1, "a"}, {2, "b"}}, mEnd);
         a.Push({A::Reg(1), A::Reg(2)}).Op("Modulo").Push({A::Double(0.25)}).Op("Subtract").Op("Return");
         a.Bind(mEnd);
       },
       [&](A& a, Form fused) {
         call(a, fused, {A::Int(4), A::Int(3)}, A::Int(2), "d");
         call(a, fused, {A::Int(0), A::Int(1)}, A::Int(2), "d");
         call(a, fused, {A::Int(0), A::Int(-1)}, A::Int(2), "d");
         call(a, fused, {A::Double(-0.0), A::Int(1)}, A::Int(2), "d");
         call(a, fused, {A::Int(0), A::Int(0)}, A::Int(2), "d");
         call(a, fused, {A::Double(1e300), A::Double(1e-300)}, A::Int(2), "d");
         call(a, fused, {A::Int(2), A::Double(-7.5)}, A::Int(2), "m");
         call(a, fused, {A::Int(2), A::Int(-7)}, A::Int(2), "m");
         call(a, fused, {A::Int(0), A::Int(7)}, A::Int(2), "m");
       },
       "0.375 Infinity -Infinity Infinity NaN 0 -1.75 -1.25 NaN "},
      {"branches on comparisons, ways that meet with a value, NaN in an order",
       [](A& a) {
         // c(x) = x < 0 ? 0 : !(x > 10) ? x : 10
         A::Label cEnd = a.NewLabel(), zero = a.NewLabel(), same = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("c", 2, kPlain, {{1, "x"}}, cEnd);
         a.Push({A::Reg(1), A::Int(0)}).Op("Less2").If(zero);
         a.Push({A::Reg(1), A::Int(10)}).Op("Greater").Op("Not").If(same);
         a.Push({A::Int(10)}).Jump(done);
         a.Bind(same).Push({A::Reg(1)}).Jump(done);
         a.Bind(zero).Push({A::Int(0)});
         a.Bind(done).Op("Return").Bind(cEnd);
         // q(a, b): a == b gives 1, a === 2 gives 2, !!(a < b) gives 3, else 4
         A::Label qEnd = a.NewLabel(), notEqual = a.NewLabel(), notTwo = a.NewLabel(), less = a.NewLabel();
         a.DefineFunction2("q", 3, kPlain, {{1, "a"}, {2, "b"}}, qEnd);
         a.Push({A::Reg(1), A::Reg(2)}).Op("Equals2").Op("Not").If(notEqual).Push({A::Int(1)}).Op("Return");
         a.Bind(notEqual).Push({A::Reg(1), A::Int(2)}).Op("StrictEquals").Op("Not").If(notTwo);
         a.Push({A::Int(2)}).Op("Return");
         a.Bind(notTwo).Push({A::Reg(1), A::Reg(2)}).Op("Less2").Op("Not").Op("Not").If(less);
         a.Push({A::Int(4)}).Op("Return");
         a.Bind(less).Push({A::Int(3)}).Op("Return").Bind(qEnd);
       },
       [&](A& a, Form fused) {
         for (const A::Value& x : {A::Int(-5), A::Int(15), A::Int(7), A::Double(7.5), A::Double(std::nan(""))})
           call(a, fused, {x}, A::Int(1), "c");
         call(a, fused, {A::Int(3), A::Int(3)}, A::Int(2), "q");
         call(a, fused, {A::Int(5), A::Int(2)}, A::Int(2), "q");
         call(a, fused, {A::Int(5), A::Int(1)}, A::Int(2), "q");
         call(a, fused, {A::Int(5), A::Int(6)}, A::Int(2), "q");
         call(a, fused, {A::Int(1), A::Double(std::nan(""))}, A::Int(2), "q");
       },
       "0 10 7 7.5 NaN 1 2 3 4 4 "},
      {"branches the call site leaves to the callee's frame",
       [](A& a) {
         // w(x) counts up to x in a loop; z(x) branches on x itself; e(x)
         // falls off its end when x is not negative.
         A::Label wEnd = a.NewLabel(), loop = a.NewLabel(), done = a.NewLabel();
         a.DefineFunction2("w", 3, kPlain, {{1, "x"}}, wEnd).Push({A::Int(0)}).StoreRegister(2).Op("Pop");
         a.Bind(loop).Push({A::Reg(2), A::Reg(1)}).Op("Less2").Op("Not").If(done);
         a.Push({A::Reg(2)}).Op("Increment").StoreRegister(2).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(2)}).Op("Return").Bind(wEnd);
         A::Label zEnd = a.NewLabel(), two = a.NewLabel();
         a.DefineFunction2("z", 2, kPlain, {{1, "x"}}, zEnd).Push({A::Reg(1)}).If(two);
         a.Push({A::Int(1)}).Op("Return").Bind(two).Push({A::Int(2)}).Op("Return").Bind(zEnd);
         A::Label eEnd = a.NewLabel(), past = a.NewLabel();
         a.DefineFunction2("e", 2, kPlain, {{1, "x"}}, eEnd).Push({A::Reg(1), A::Int(0)}).Op("Less2").If(past);
         a.Push({A::Int(1)}).Op("Return").Bind(past).Push({A::Int(2)}).Op("Pop").Bind(eEnd);
       },
       [&](A& a, Form fused) {
         call(a, fused, {A::Int(3)}, A::Int(1), "w");
         call(a, fused, {A::Int(0)}, A::Int(1), "z");
         call(a, fused, {A::Int(5)}, A::Int(1), "z");
         call(a, fused, {A::Int(-1)}, A::Int(1), "e");
         call(a, fused, {A::Int(1)}, A::Int(1), "e");
       },
       "3 1 2 undefined 1 "},
      {"a register read before it is set, and a body that falls off its end",
       [](A& a) {
         A::Label uEnd = a.NewLabel(), vEnd = a.NewLabel();
         a.DefineFunction2("u", 3, kPlain, {{1, "x"}}, uEnd).Push({A::Reg(1), A::Reg(2)}).Op("Add2").Op("Return");
         a.Bind(uEnd);
         a.DefineFunction2("v", 2, kPlain, {{1, "x"}}, vEnd).Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Pop");
         a.Bind(vEnd);
       },
       [&](A& a, Form fused) {
         call(a, fused, {A::Int(1)}, A::Int(1), "u");
         call(a, fused, {A::Int(1)}, A::Int(1), "v");
       },
       "NaN undefined "},
      {"a callee redefined between calls, as a leaf, a caller and a native",
       defineLeaves,
       [&](A& a, Form fused) {
         call(a, fused, {A::Int(1)}, A::Int(1), "g");
         A::Label end = a.NewLabel(), end2 = a.NewLabel();
         a.DefineFunction2("g", 2, kPlain, {{1, "x"}}, end).Push({A::Reg(1), A::Int(3)}).Op("Multiply").Op("Return");
         a.Bind(end);
         call(a, fused, {A::Int(1)}, A::Int(1), "g");
         a.DefineFunction2("g", 2, kPlain, {{1, "x"}}, end2).Push({A::Int(0), A::Str("probe")}).Op("CallFunction");
         a.Push({A::Reg(1)}).Op("Add2").Op("Return").Bind(end2);
         call(a, fused, {A::Int(1)}, A::Int(1), "g");
         a.Push({A::Str("g"), A::Str("h")}).Op("GetVariable").Op("SetVariable");
         call(a, fused, {A::Int(5), A::Int(1)}, A::Int(2), "g");
         a.Push({A::Str("g"), A::Str("probe")}).Op("GetVariable").Op("SetVariable");
         call(a, fused, {A::Int(1)}, A::Int(1), "g");
       },
       "2 3 3 31 2 "},
      {"recursion",
       [](A& a) {
         // function sum(n) { return n < 1 ? 0 : n + sum(n - 1); }
         A::Label end = a.NewLabel(), base = a.NewLabel();
         a.DefineFunction2("sum", 2, kPlain, {{1, "n"}}, end);
         a.Push({A::Reg(1), A::Int(1)}).Op("Less2").If(base);
         a.Push({A::Reg(1), A::Reg(1), A::Int(1)}).Op("Subtract").Push({A::Int(1), A::Str("sum")});
         a.Op("CallFunction").Op("Add2").Op("Return");
         a.Bind(base).Push({A::Int(0)}).Op("Return").Bind(end);
       },
       [&](A& a, Form fused) { call(a, fused, {A::Int(30)}, A::Int(1), "sum"); }, "465 "},
      {"results that go straight into a register or a Return: a number cell, a text, a register past the "
       "frame's, parameters sharing a register, one or no operator, a Return inside a try block",
       [&](A& a) {
         defineLeaves(a);
         // k(a, b) with both in register 1 (b wins): return r1 + 1; i(x) = x; c() = 2.5
         A::Label kEnd = a.NewLabel(), iEnd = a.NewLabel(), cEnd = a.NewLabel();
         a.DefineFunction2("k", 2, kPlain, {{1, "a"}, {1, "b"}}, kEnd).Push({A::Reg(1), A::Int(1)}).Op("Add2");
         a.Op("Return").Bind(kEnd);
         a.DefineFunction2("i", 2, kPlain, {{1, "x"}}, iEnd).Push({A::Reg(1)}).Op("Return").Bind(iEnd);
         a.DefineFunction2("c", 1, kPlain, {}, cEnd).Push({A::Double(2.5)}).Op("Return").Bind(cEnd);
         // t(x) { try { return g(x); } finally { return 99; } } and w(x) { return g(x); }
         A::Label tEnd = a.NewLabel(), tTry = a.NewLabel(), tFin = a.NewLabel(), wEnd = a.NewLabel();
         a.DefineFunction2("t", 2, kPlain, {{1, "x"}}, tEnd).Try(2, tTry, tTry, tFin, "");
         a.Push({A::Reg(1), A::Int(1), A::C8(0)}).Op("CallFunction").Op("Return").Bind(tTry);
         a.Push({A::Int(99)}).Op("Return").Bind(tFin).Bind(tEnd);
         a.DefineFunction2("w", 2, kPlain, {{1, "x"}}, wEnd).Push({A::Reg(1), A::Int(1), A::C8(0)});
         a.Op("CallFunction").Op("Return").Bind(wEnd);
       },
       [&](A& a, Form fused) {
         // r = name(args); r4 += r + " "
         auto stored = [&](std::vector<A::Value> args, const char* name, uint8_t reg) {
           const int32_t count = static_cast<int32_t>(args.size());
           pushCall(a, fused, std::move(args), A::Int(count), name);
           a.Op("CallFunction").StoreRegister(reg).Op("Pop");
           a.Push({A::Reg(4), A::Reg(reg)}).Op("Add2").Push({A::Str(" ")}).Op("Add2").StoreRegister(4).Op("Pop");
         };
         a.Push({A::Double(0.5)}).StoreRegister(5).Op("Pop");
         stored({A::Reg(5)}, "g", 5);
         stored({A::Int(-3)}, "g", 5);
         stored({A::Int(2)}, "g", 5);
         a.Push({A::Str("text")}).StoreRegister(3).Op("Pop");
         stored({A::Int(7)}, "g", 3);
         stored({A::Int(7)}, "g", 9);
         stored({A::Int(7), A::Int(5)}, "k", 5);
         stored({A::Int(5)}, "k", 5);
         stored({A::Double(2.25)}, "i", 5);
         stored({}, "c", 5);
         stored({A::Int(4)}, "t", 5);
         stored({A::Int(4)}, "w", 5);
       },
       "1.5 -2 3 8 undefined 8 NaN 2.25 2.5 99 5 "},
      {"two sites of one decoded entry, the first passing a register and the second a number",
       defineLeaves,
       [&](A& a, Form fused) {
         // Three turns of a loop on r1: g(r5), then g(7) from the position
         // 128 bytes after it (a table holds at most 128 entries).
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Push({A::Int(40)}).StoreRegister(5).Op("Pop").Push({A::Int(0)}).StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(1), A::Int(3)}).Op("Less2").Op("Not").If(done);
         const size_t first = a.Size() + 5;  // after the Push of r4
         call(a, fused, {A::Reg(5)}, A::Int(1), "g");
         // A Push of a text and a Pop take n + 6 bytes; the Push of r4 5.
         const size_t pad = first + 128 - 5 - a.Size();
         ASSERT_GE(pad, 6u);
         a.Push({A::Str(std::string(pad - 6, 'x'))}).Op("Pop");
         ASSERT_EQ(a.Size() + 5, first + 128);
         call(a, fused, {A::Int(7)}, A::Int(1), "g");
         a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop).Bind(done);
       },
       "41 8 41 8 41 8 "},
      {"a leaf called in a loop",
       defineLeaves,
       [&](A& a, Form fused) {
         // r5 = 0; while (r5 < 30) r5 = g(r5); then r4 += r5
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Push({A::Int(0)}).StoreRegister(5).Op("Pop");
         a.Bind(loop).Push({A::Reg(5), A::Int(30)}).Op("Less2").Op("Not").If(done);
         pushCall(a, fused, {A::Reg(5)}, A::Int(1), "g");
         a.Op("CallFunction").StoreRegister(5).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(4), A::Reg(5)}).Op("Add2").StoreRegister(4).Op("Pop");
       },
       "30"},
      {"a caller returning a leaf's call, from one site, its leaf renamed to another and to one it cannot "
       "evaluate, with a text and its result stored or left on the stack",
       [&](A& a) {
         defineLeaves(a);
         // v(x) = x * 10; w(x) { return g(x); }
         A::Label vEnd = a.NewLabel(), wEnd = a.NewLabel();
         a.DefineFunction2("v", 2, kPlain, {{1, "x"}}, vEnd).Push({A::Reg(1), A::Int(10)}).Op("Multiply");
         a.Op("Return").Bind(vEnd);
         a.DefineFunction2("w", 2, kPlain, {{1, "x"}}, wEnd).Push({A::Reg(1), A::Int(1), A::C8(0)});
         a.Op("CallFunction").Op("Return").Bind(wEnd);
       },
       [&](A& a, Form fused) {
         // r5 = w(r2) with a text; then for r1 in 0..5: r5 = w(r1); r4 += r5 + " "
         // + w(r1) + " "; g = v after the turn of 1, g = h after the turn of 3.
         auto storedW = [&](A::Value arg) {
           pushCall(a, fused, {arg}, A::Int(1), "w");
           a.Op("CallFunction").StoreRegister(5).Op("Pop");
           a.Push({A::Reg(4), A::Reg(5)}).Op("Add2").Push({A::Str(" ")}).Op("Add2").StoreRegister(4).Op("Pop");
         };
         auto renameAt = [&](int turn, const char* to) {
           A::Label skip = a.NewLabel();
           a.Push({A::Reg(1), A::Int(turn)}).Op("Equals2").Op("Not").If(skip);
           a.Push({A::Str("g"), A::Str(to)}).Op("GetVariable").Op("SetVariable").Bind(skip);
         };
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Push({A::Str("7")}).StoreRegister(2).Op("Pop");
         storedW(A::Reg(2));
         a.Push({A::Int(0)}).StoreRegister(1).Op("Pop");
         a.Bind(loop).Push({A::Reg(1), A::Int(6)}).Op("Less2").Op("Not").If(done);
         storedW(A::Reg(1));
         call(a, fused, {A::Reg(1)}, A::Int(1), "w");
         renameAt(1, "v");
         renameAt(3, "h");
         a.Push({A::Reg(1)}).Op("Increment").StoreRegister(1).Op("Pop").Jump(loop).Bind(done);
       },
       "71 1 1 2 2 20 20 30 30 NaN NaN NaN NaN "},
      {"a caller called in a loop that puts a leaf under its own name",
       [](A& a) {
         // g(x) = x + 1; v(x) = x * 10; w(x) { if (x == 3) u = v; return g(x); }
         A::Label gEnd = a.NewLabel(), vEnd = a.NewLabel(), wEnd = a.NewLabel(), keep = a.NewLabel();
         a.DefineFunction2("g", 2, kPlain, {{1, "x"}}, gEnd).Push({A::Reg(1), A::Int(1)}).Op("Add2").Op("Return");
         a.Bind(gEnd);
         a.DefineFunction2("v", 2, kPlain, {{1, "x"}}, vEnd).Push({A::Reg(1), A::Int(10)}).Op("Multiply");
         a.Op("Return").Bind(vEnd);
         a.DefineFunction2("w", 2, kPlain, {{1, "x"}}, wEnd).Push({A::Reg(1), A::Int(3)}).Op("Equals2").Op("Not");
         a.If(keep).Push({A::Str("u"), A::Str("v")}).Op("GetVariable").Op("SetVariable");
         a.Bind(keep).Push({A::Reg(1), A::Int(1), A::Str("g")}).Op("CallFunction").Op("Return").Bind(wEnd);
       },
       [&](A& a, Form fused) {
         // u = w; r5 = 0; while (r5 < 50) r5 = u(r5); then r4 += r5
         A::Label loop = a.NewLabel(), done = a.NewLabel();
         a.Push({A::Str("u"), A::Str("w")}).Op("GetVariable").Op("SetVariable");
         a.Push({A::Int(0)}).StoreRegister(5).Op("Pop");
         a.Bind(loop).Push({A::Reg(5), A::Int(50)}).Op("Less2").Op("Not").If(done);
         pushCall(a, fused, {A::Reg(5)}, A::Int(1), "u");
         a.Op("CallFunction").StoreRegister(5).Op("Pop").Jump(loop);
         a.Bind(done).Push({A::Reg(4), A::Reg(5)}).Op("Add2").StoreRegister(4).Op("Pop");
       },
       "400"},
  };
  for (const Case& c : cases) {
    std::string answers[3];
    for (const Form fused : {kApart, kInline, kConstant}) {
      probes.clear();
      A a;
      a.ConstantPool(kPool);
      c.define(a);
      // function run() { r4 = ""; calls; return r4 } called twice: the
      // second call reads the decoded sites.
      A::Label end = a.NewLabel();
      a.DefineFunction2("run", 6, kPlain, {}, end).Push({A::Str("")}).StoreRegister(4).Op("Pop");
      c.calls(a, fused);
      a.Push({A::Reg(4)}).Op("Return").Bind(end);
      a.Push({A::Str("result")});
      for (int round = 0; round < 2; ++round) a.Push({A::Int(0), A::Str("run")}).Op("CallFunction");
      a.Push({A::Str("|")}).Op("StackSwap").Op("Add2").Op("Add2").Op("SetVariable");
      EXPECT_TRUE(Run(a)) << c.what;
      answers[fused] = Var("result") + " probes " + std::to_string(probes.size());
      for (const char* name : {"result", "g", "h", "u", "v", "sum", "d", "m", "c", "q", "w", "z", "e", "k", "i", "t",
                               "run"}) {
        A clear;
        clear.Push({A::Str(name)}).Op("Delete2").Op("Pop");
        EXPECT_TRUE(Run(clear));
      }
    }
    EXPECT_EQ(answers[kInline], answers[kApart]) << c.what;
    EXPECT_EQ(answers[kConstant], answers[kApart]) << c.what;
    EXPECT_EQ(answers[kApart].substr(0, answers[kApart].find('|')), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace plyx
