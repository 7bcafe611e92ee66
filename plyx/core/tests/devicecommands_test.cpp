// Device commands run by the FSCommand2 action: the answers the player
// gives itself, outputs stored in variables seen from the calling clip,
// the general commands the host answers only when its options allow, and
// the action's own argument handling.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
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

// Runs FSCommand2 as real bytecode and checks both the result it pushes and what it leaves in
// script variables. SetUp fixes the clock and builds a level 0 movie with one child clip; Command
// then assembles the action, executes it on the root and reads the result back from the variable
// r. Var and ClipA let a test look at outputs stored in the root or the child. Calls to the host
// are recorded in host.port, which tells a command the player answered from one it passed on.
class DeviceCommandTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    // 2024-02-29 23:30:15 UTC; the host's zone is one hour ahead.
    frames.timeService = true;
    // One hour added to this instant crosses midnight and the end of February, so the date cases
    // would see day 29 and weekday 4 instead of 1 and 5 if UTC were used.
    frames.nowMs = 1709249415000;
    frames.offsetMs = 3600000;
    host.context.host = &frames;
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    w.DefineSprite(2, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    SwfPlace place;
    place.depth = 1;
    place.character = 2;
    place.hasName = true;
    place.name = "a";
    w.PlaceObject2(place).ShowFrame().End();
    root = LoadLevel0(w.Finish());
    ASSERT_NE(root, nullptr);
  }

  // Runs "r = FSCommand2(count, command, args...)" on the root clip and
  // answers r.
  std::string Command(int32_t count, const std::vector<std::string>& commandAndArgs) {
    // Pushed bottom to top: {"escape", "x", "out"} becomes r, out, x, escape, 3. The action takes
    // the count, the command and its arguments, and its result then lies on "r" just as
    // SetVariable expects a value above a name.
    std::vector<A::Value> values{A::Str("r")};
    for (size_t i = commandAndArgs.size(); i-- > 0;) values.push_back(A::Str(commandAndArgs[i]));
    values.push_back(A::Int(count));
    A a;
    a.Push(values).FSCommand2().Op("SetVariable").End();
    EXPECT_EQ(a.Error(), "");
    // QueueActions gets a raw pointer into the block, and a deque does not move its elements on
    // push_back, so earlier blocks keep their addresses.
    blocks.push_back(a.Bytes());
    EXPECT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(blocks.back().size())));
    player->ExecuteActions(false);
    const std::string r = Var(root->Object(), "r");
    EXPECT_EQ(player->StackDepth(), 0u) << "the action leaves nothing behind";
    return r;
  }
  std::string Command(const std::vector<std::string>& commandAndArgs) {
    return Command(static_cast<int32_t>(commandAndArgs.size()), commandAndArgs);
  }
  std::string Var(ScriptObject* object, const char* name) {
    HeldValue v;
    if (!player->GetMemberByName(object, name, &v)) return "<none>";
    char* t = player->ValueToString(v);
    // The text is copied before FreeEntry releases the buffer that ValueToString handed over; a
    // null text reads as "?".
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  ScriptObject* ClipA() {
    SpriteInstance* a = FindChildByPath(player, root, "a");
    return a ? a->Object() : nullptr;
  }

  testsupport::FrameHost frames;
  std::deque<std::vector<uint8_t>> blocks;
  SpriteInstance* root = nullptr;
};

TEST_F(DeviceCommandTest, ThePlayerAnswersDateTimeAndSimpleCommands) {
  // Command names match in any letter case. A numeric argument needs only a leading number, so
  // "2x" passes while "x" gives -1.
  const struct {
    std::vector<std::string> command;
    const char* result;
  } kCases[] = {
      // Local time is 2024-03-01 00:30:15, a Friday.
      {{"GetDateDay"}, "1"},
      {{"getdatemonth"}, "3"},
      {{"GETDATEWEEKDAY"}, "5"},
      {{"getdateyear"}, "2024"},
      {{"gettimehours"}, "0"},
      {{"gettimeminutes"}, "30"},
      {{"gettimeseconds"}, "15"},
      {{"gettimezoneoffset"}, "-60"},
      {{"extendbacklightduration", "-5"}, "0"},
      {{"extendbacklightduration", "5"}, "-1"},
      {{"extendbacklightduration", "x"}, "-1"},
      {{"extendbacklightduration"}, "-1"},
      {{"setfocusrectcolor", "1", "2x", "-3"}, "1"},
      {{"setfocusrectcolor", "1", "x", "3"}, "-1"},
      {{"setfocusrectcolor", "1", "2"}, "-1"},
      {{"escape", "x"}, "0"},
      {{"quit"}, "-1"},
      {{"fullscreen", "true"}, "-1"},
      {{"getbatterylevel"}, "-1"},
      {{"nosuchcommand"}, "-1"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Command(c.command), c.result) << c.command[0];
  EXPECT_TRUE(host.port.deviceCalls.empty()) << "none of these reaches the host";
}

TEST_F(DeviceCommandTest, EscapeAndUnescapeStoreTheirOutputFromTheCallingClip) {
  // Escaping works on bytes: the two-byte letter C3 A9 becomes two escapes, and the hyphen becomes
  // %2D.
  EXPECT_EQ(Command({"escape", "a b/\xC3\xA9-Z9", "out"}), "1");
  EXPECT_EQ(Var(root->Object(), "out"), "a%20b%2F%C3%A9%2DZ9") << "only letters and digits stay";
  // %41 and %7e decode to A and ~, while %4g and the lone % at the end are not full hex pairs and
  // pass through unchanged.
  EXPECT_EQ(Command({"unescape", "%41%4g%7e%", "a.out"}), "1");
  ASSERT_NE(ClipA(), nullptr);
  EXPECT_EQ(Var(ClipA(), "out"), "A%4g~%") << "stored in the clip the path names";
  EXPECT_EQ(Command({"escape", "x", "nosuch.out"}), "-1") << "an unresolved target";
  EXPECT_EQ(Var(root->Object(), "out"), "a%20b%2F%C3%A9%2DZ9");
}

TEST_F(DeviceCommandTest, GeneralCommandsReachTheHostOnlyWhenItsOptionsAllow) {
  host.port.Reply("FSCommand2CallWithResult", 1);
  host.port.deviceAnswer = "carrier";
  EXPECT_EQ(Command({"get", "a", "b", "out"}), "-1");
  EXPECT_TRUE(host.port.deviceCalls.empty());

  // The option is looked at when a command runs, so the same player that refused the call above
  // now makes it.
  host.context.options |= HostContext::kDeviceCommands;
  EXPECT_EQ(Command({"GET", "a", "b", "out"}), "1");
  ASSERT_EQ(host.port.deviceCalls.size(), 1u);
  EXPECT_EQ(host.port.deviceCalls[0], (std::vector<std::string>{"a", "b"})) << "the output name stays home";
  EXPECT_EQ(Var(root->Object(), "out"), "carrier");
  EXPECT_EQ(Command({"get", "a", ""}), "-1") << "an empty output name asks nothing";
  EXPECT_EQ(host.port.deviceCalls.size(), 1u);

  host.port.Reply("FSCommand2CallWithResult", 0);
  host.port.deviceAnswer = "ignored";
  EXPECT_EQ(Command({"get", "a", "out"}), "0");
  EXPECT_EQ(Var(root->Object(), "out"), "carrier") << "no positive answer, nothing stored";
  const struct {
    const char* command;
  } kUnanswered[] = {{"getvars"}, {"getmobilecarriercode"}, {"getnetworkname"}, {"savefocus"}};
  for (const auto& c : kUnanswered) EXPECT_EQ(Command({c.command, "out"}), "-1") << c.command;
  // Two calls in all: the first GET and the one answered with 0. The four commands above add none
  // even with the option on.
  EXPECT_EQ(host.port.deviceCalls.size(), 2u);
}

TEST_F(DeviceCommandTest, TheCountCoversTheCommandAndItsArguments) {
  EXPECT_EQ(Command({"startvibrate", "1", "2"}), "1");
  EXPECT_TRUE(player->Vibrating());
  // This also leaves "1" in r. The oversized count below uses up the name "r" as an argument, so r
  // is not written then and still reads "1".
  EXPECT_EQ(Command({"stopvibrate"}), "1");
  EXPECT_FALSE(player->Vibrating());
  // A count beyond the stack takes what is there (the command and the name
  // "r" meant for the result) and reads nothing below it.
  EXPECT_EQ(Command(5, {"escape"}), "1");
  // A count below 1 runs nothing and pushes nothing: r takes the command
  // text left on the stack.
  EXPECT_EQ(Command(0, {"quit"}), "quit");
}

}  // namespace
}  // namespace plyx
