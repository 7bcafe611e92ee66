// Extended events: names made when first read, listeners kept once, the
// withdrawal of a name with its last listener, and the host's dispatch
// through the pending-event queue.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plyx/classes/natives/extendedevents.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxapivalue.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using ExtendedEventsTest = testsupport::EvalFixture;
using testsupport::Get;
using testsupport::HeldValue;
using testsupport::Lit;
using testsupport::Method;

TEST_F(ExtendedEventsTest, NamesListenersAndWithdrawal) {
  host.port.Reply("AnnounceExtendedEvent", 1);
  Run("push \"e1\"\n" + Get("ExtendedEvents.foo") + "SetVariable\npush \"e2\"\n" + Get("ExtendedEvents.foo") +
      "SetVariable\n");
  EXPECT_EQ(Eval(Get("e1") + Get("e2") + "StrictEquals\n"), "true") << "both reads give the event object";
  EXPECT_EQ(host.port.announced, std::vector<std::string>{"foo"}) << "the native was reached once";
  EXPECT_EQ(Eval(Get("e1.addListener") + "TypeOf\n"), "function");
  // l = {onEvent: function(a, b) { got = a + b }}
  Run("push \"l\" \"onEvent\"\nfunction \"\" end \"a\" \"b\"\npush \"got\"\npush \"a\"\nGetVariable\n"
      "push \"b\"\nGetVariable\nAdd2\nSetVariable\nend:\npush 1\nInitObject\nSetVariable\n");
  EXPECT_EQ(Eval(Method(Get("e1"), "addListener", {Get("l")})), "true");
  EXPECT_EQ(Eval(Method(Get("e1"), "addListener", {Get("l")})), "true");
  EXPECT_EQ(Eval(Method(Get("e1"), "addListener", {Lit("5")})), "false") << "a listener must be an object";
  ExtendedEventsRegistry* registry = player->ExtendedEvents(false);
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->ListenerCount(), 1u) << "a listener added twice is kept once";
  // The host raises foo(2, 3): one queued call, run by the queue.
  std::vector<PlyxApiValue> values;
  values.reserve(3);
  ScriptValue name;
  name.SetChars(ctx, "foo");
  values.emplace_back(player, name);
  name.Clear();
  values.emplace_back(player);
  values.emplace_back(player);
  values[1].SetNumber(2);
  values[2].SetNumber(3);
  const uint32_t queued = player->PendingEventCount();
  EXPECT_EQ(registry->Dispatch(values.data(), 3), 1);
  EXPECT_EQ(player->PendingEventCount(), queued + 1);
  player->Advance(false, true, 1);
  EXPECT_EQ(Eval(Get("got")), "5");
  // Unknown names: 6 and nothing queued.
  ScriptValue other;
  other.SetChars(ctx, "bar");
  PlyxApiValue unknown(player, other);
  other.Clear();
  EXPECT_EQ(registry->Dispatch(&unknown, 1), 6);
  EXPECT_EQ(registry->Dispatch(nullptr, 0), 0);
  EXPECT_EQ(player->PendingEventCount(), 0u);
  // Removing the last listener withdraws the name and deletes the member.
  EXPECT_EQ(Eval(Method(Get("e1"), "removeListener", {Get("l")})), "true");
  EXPECT_EQ(Eval(Method(Get("e1"), "removeListener", {Get("l")})), "false");
  EXPECT_EQ(host.port.withdrawn, std::vector<std::string>{"foo"});
  EXPECT_EQ(registry->FindEvent("foo"), nullptr);
  EXPECT_EQ(registry->Dispatch(values.data(), 1), 6);
  EXPECT_EQ(Eval(Method(Get("e1"), "addListener", {Get("l")})), "false") << "the withdrawn event's old object";
}

// The input context the listener's onEvent ran in: {kind, count}.
std::vector<std::pair<uint16_t, uint32_t>> seen;
void SeeInput(NativeCall& call, uint32_t) {
  seen.emplace_back(call.player->CurrentInputKind(), call.player->UserInputCount());
}

TEST_F(ExtendedEventsTest, AListenerCallRunsAsAUserInputOfItsOwn) {
  host.port.Reply("AnnounceExtendedEvent", 1);
  Run("push \"e\"\n" + Get("ExtendedEvents.foo") + "SetVariable\npush \"l\" 0\nInitObject\nSetVariable\n");
  HeldValue listener, fn;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "l", &listener) && listener.GetObject());
  ASSERT_TRUE(player->SetNewObject(&fn, true));
  fn.GetObject()->SetNativeHandler(&SeeInput);
  listener.GetObject()->SetMember("onEvent", fn, false, 0, false);
  EXPECT_EQ(Eval(Method(Get("e"), "addListener", {Get("l")})), "true");
  ExtendedEventsRegistry* registry = player->ExtendedEvents(false);
  ASSERT_NE(registry, nullptr);
  ScriptValue name;
  name.SetChars(ctx, "foo");
  PlyxApiValue event(player, name);
  name.Clear();
  // A mouse release's context is current when the queue reaches the call.
  ASSERT_TRUE(player->SetCurrentInput(33, nullptr, true));
  const uint32_t count = player->UserInputCount();
  seen.clear();
  ASSERT_EQ(registry->Dispatch(&event, 1), 1);
  player->RunPendingWork();
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint32_t>>{{64, count + 1}}));
  EXPECT_EQ(player->CurrentInputKind(), 33);
  EXPECT_EQ(player->UserInputCount(), count) << "the count before the call comes back";
  player->SetCurrentInput(0, nullptr, false);
}

}  // namespace
}  // namespace plyx
