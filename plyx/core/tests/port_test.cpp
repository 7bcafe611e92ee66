/*
 * Exercises the layer through which the player talks to its host: values passed across it, script
 * classes backed by host objects, sound and command calls, and text received from the host. The
 * recording port stores the calls with their arguments and plays back scripted replies, so a test
 * can check both what the host was asked and what the player made of the answer. Script values
 * here are plain ones that do not release themselves, so tests clear them by hand while the player
 * still exists.
 */
#include <gtest/gtest.h>

#include <string>

#include "plyx/core/player/playercore.h"
#include "plyx/core/port/hostclass.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/port/textrequest.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

class PortTest : public testsupport::PlayerFixture {
 protected:
  // Read after the base teardown, so that argument lists freed as late as the player's shutdown
  // are also counted as returned.
  void TearDown() override {
    PlayerFixture::TearDown();
    EXPECT_EQ(host.port.LiveLists(), 0) << "every argument list is freed";
  }
};

// The type numbers are 0 undefined, 1 number, 2 boolean, 3 string, 4 plain object and 5 array.
// Everything else checked here, null included, gives -1. Integers and number cells share type 1,
// so a host does not see how a number is stored.
TEST_F(PortTest, ApiValuesReportTheirTypeAndReadOnlyTheirOwnKind) {
  ScriptValue plain, array, date;
  ASSERT_TRUE(player->SetNewObject(&plain, false));
  ASSERT_TRUE(player->SetNewArray(&array));
  ASSERT_TRUE(player->SetNewObject(&date, false));
  // Changing the class kind is enough to turn a plain object into one that reports -1.
  date.GetObject()->SetClassKind(ScriptObject::kClassDate);
  ScriptValue v;
  struct Case {
    const char* what;
    int32_t type;
  };
  auto check = [&](const ScriptValue& value, const Case& c) {
    // The record lives only for this check and then drops its hold, which is why the later count
    // of 2 for the plain object includes no leftovers.
    PlyxApiValue api(player, value);
    EXPECT_EQ(api.GetType(), c.type) << c.what;
  };
  v.SetInteger(ctx, 7);
  check(v, {"integer", 1});
  v.SetNumber(ctx, -2.5);
  check(v, {"number cell", 1});
  v.Clear();
  check(v, {"undefined", 0});
  v.SetBoolean(false);
  check(v, {"boolean", 2});
  v.SetChars(ctx, "text");
  check(v, {"string", 3});
  check(plain, {"plain object", 4});
  check(array, {"array", 5});
  check(date, {"other class", -1});
  v.SetNull();
  check(v, {"null", -1});

  PlyxApiValue api(player, plain);
  EXPECT_EQ(plain.GetObject()->RefCount(), 2) << "the record holds one reference";
  // Preset values show that a getter of the wrong kind returns false and leaves its output alone.
  double n = 42;
  bool b = true;
  EXPECT_FALSE(api.GetNumber(&n));
  EXPECT_FALSE(api.GetBoolean(&b));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(b);
  ScriptObject* o = nullptr;
  // The pointer is borrowed: no reference is added, as the count falls to 1 once the setter below
  // replaces the value.
  EXPECT_TRUE(api.GetObject(&o));
  EXPECT_EQ(o, plain.GetObject());
  // This is 2^28, a whole number that is still kept as a number cell, while 12 further down is
  // stored as an integer.
  api.SetNumber(268435456.0);
  EXPECT_EQ(plain.GetObject()->RefCount(), 1) << "a setter releases the old value";
  EXPECT_TRUE(api.GetNumber(&n));
  EXPECT_EQ(n, 268435456.0);
  EXPECT_EQ(api.Value().GetKind(), ScriptValue::kNumber);
  api.SetNumber(12);
  EXPECT_EQ(api.Value().GetKind(), ScriptValue::kInteger);
  ASSERT_TRUE(api.SetString(u"h\u00e9"));
  std::u16string seen;
  // The text is delivered to a callback instead of being returned. The lambda captures nothing and
  // finds its target through the user pointer.
  auto accept = [](void* user, const char16_t* text) {
    *static_cast<std::u16string*>(user) = text;
    return true;
  };
  EXPECT_TRUE(api.GetString(accept, &seen));
  EXPECT_EQ(seen, u"h\u00e9");
  ScriptValue copy;
  api.CopyTo(&copy);
  // The UTF-16 text is held as UTF-8 inside the value, so the accented letter now takes two bytes.
  EXPECT_STREQ(copy.GetChars(), "h\xc3\xa9");
  api.Reset();
  EXPECT_EQ(api.GetType(), 0);
  copy.Clear();
  v.Clear();
  plain.Clear();
  array.Clear();
  date.Clear();
}

TEST_F(PortTest, HostClassesConstructThroughTheHost) {
  ScriptValue self, args[2];
  ASSERT_TRUE(player->SetNewObject(&self, false));
  args[0].SetInteger(ctx, 3);
  args[1].SetChars(ctx, "x");
  ScriptValue result;
  // The call record is filled in by hand, as the interpreter would do it, so constructor and
  // method handlers can be run without a script.
  NativeCall call;
  call.player = player;
  call.self = self.GetObject();
  call.args = args;
  call.argCount = 2;
  call.result = &result;

  // Not a construction: nothing is asked of the host.
  HostClassConstructor(call, 77);
  EXPECT_TRUE(host.port.CallsNamed("HostClassCreate").empty());

  // The host answers null: this is cleared.
  call.construct = 1;
  // No reply has been scripted yet, so the port answers null. The request is still made, with
  // class index 77 and a list of a number and a string.
  HostClassConstructor(call, 77);
  EXPECT_EQ(call.self, nullptr) << "the construction yields undefined";
  ASSERT_EQ(host.port.CallsNamed("HostClassCreate").size(), 1u);
  EXPECT_EQ(host.port.CallsNamed("HostClassCreate")[0].args[1], 77);
  EXPECT_EQ(host.port.LastListTypes(), (std::vector<int32_t>{1, 3}));

  // The host makes an object: it becomes the native data and goes back to
  // the host with the script object.
  host.port.Reply("HostClassCreate", 0x7000);
  // The failed construction cleared self, so it has to be set again before the second try.
  call.self = self.GetObject();
  HostClassConstructor(call, 77);
  EXPECT_EQ(call.self, self.GetObject());
  EXPECT_EQ(self.GetObject()->Native()->userData, 0x7000u);

  // Methods pass the native data and index, and take the list's result.
  PlyxApiValue answer(player);
  // The port will point at this local value, so listResult must be reset before it goes out of
  // scope.
  answer.SetNumber(9.5);
  host.port.listResult = &answer;
  // The recorded call carries the host object 0x7000 and the method index 4, and the list's 9.5
  // ends up in the call's result.
  HostClassMethod(call, 4);
  const auto ops = host.port.CallsNamed("HostClassOp2");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].args[1], 0x7000);
  EXPECT_EQ(ops[0].args[2], 4);
  EXPECT_EQ(result.GetNumber(), 9.5);
  host.port.listResult = nullptr;

  // Drops the test's hold on the script object, so call.self must not be used from here on. The
  // host then gets 0x7000 back exactly once.
  self.Clear();
  player->CollectGarbage(true);
  const auto released = host.port.CallsNamed("HostClassOp1");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[1], 0x7000);
  args[0].Clear();
  args[1].Clear();
  result.Clear();
}

TEST_F(PortTest, SoundFailureIsErrorSevenAndNoHostAnswersNothing) {
  void* handle = nullptr;
  host.port.Reply("HostCreateSound", -2);
  // The failure code comes back unchanged, and error 7 is reported to the host on the way.
  EXPECT_EQ(PlyxPort::CreateSound(player, nullptr, 0, &handle, nullptr), -2);
  ASSERT_EQ(host.port.CallsNamed("ReportError").size(), 1u);
  EXPECT_EQ(host.port.CallsNamed("ReportError")[0].args[1], 7);
  host.port.Reply("HostCreateSound", 1);
  EXPECT_EQ(PlyxPort::CreateSound(player, nullptr, 0, &handle, nullptr), 1);
  EXPECT_NE(handle, nullptr);
  // Still the one report from the failed attempt: success adds none.
  EXPECT_EQ(host.port.CallsNamed("ReportError").size(), 1u);

  // Without a host context, or with one without a port.
  HostContext bare;
  // The cast gives both list entries the same type, without which the loop's list could not be
  // deduced.
  for (HostContext* context : {static_cast<HostContext*>(nullptr), &bare}) {
    void* h = nullptr;
    EXPECT_EQ(PlyxPort::HostCreateSound(context, nullptr, 0, &h, nullptr), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(PlyxPort::HostHoldsMovie(context, nullptr));
    EXPECT_FALSE(PlyxPort::HostBlocksMovie(context, nullptr));
    EXPECT_EQ(PlyxPort::NewHostArgList(context, 3), nullptr);
    EXPECT_EQ(PlyxPort::HostClassCreate(context, nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(PlyxPort::HostArgListResult(context, nullptr), nullptr);
    // Calls without a result just have to return quietly in both cases.
    PlyxPort::SetFrameInterval(context, 5);
    PlyxPort::ReportError(context, player, 1);
    PlyxPort::ReleaseSound(context, nullptr);
    const char* command[] = {"get", "out"};
    char answer[8] = "x";
    PlyxApiValue result(player);
    // Without a host the answer is 0 and the buffer keeps its "x". With a port that does not
    // handle commands it is -1, as checked further down.
    EXPECT_EQ(PlyxPort::FSCommand2Call(context, 2, command, answer, sizeof(answer)), 0);
    EXPECT_EQ(PlyxPort::ExternalCall(context, player, 0, nullptr, &result), 0);
    EXPECT_EQ(PlyxPort::CallHostFunction(context, "f", 0, nullptr, &result), 0);
    EXPECT_EQ(PlyxPort::GetHandleValue(context, &result), nullptr);
    EXPECT_STREQ(answer, "x");
    PlyxPort::ReleaseSpriteResource(context, &result);
    PlyxPort::ReleaseRenderOptions(context, &result);
    PlyxPort::QueueHostObject(context, &result);
    PlyxPort::SelectMatrix(context, 1);
    PlyxPort::PushMatrix(context);
    EXPECT_EQ(PlyxPort::PopMatrix(context), 0u);
  }
  // Neither context leads to the recording port, so it must have seen none of the calls from the
  // loop.
  EXPECT_TRUE(host.port.CallsNamed("SetFrameInterval").empty());
  EXPECT_TRUE(host.port.CallsNamed("QueueHostObject").empty());
  // A port that answers none of these gets the port layer's own answers:
  // no device command answered, no host function, no value held.
  {
    const char* command[] = {"send"};
    char answer[8] = "x";
    PlyxApiValue result(player);
    EXPECT_EQ(PlyxPort::FSCommand2Call(&host.context, 1, command, answer, sizeof(answer)), -1);
    EXPECT_EQ(PlyxPort::ExternalCall(&host.context, player, 0, nullptr, &result), 0);
    EXPECT_EQ(PlyxPort::CallHostFunction(&host.context, "f", 0, nullptr, &result), 0);
    EXPECT_EQ(PlyxPort::GetHandleValue(&host.context, &result), nullptr);
    EXPECT_EQ(result.GetType(), 0) << "the result stays undefined";
    PlyxPort::QueueHostObject(&host.context, &result);
    ASSERT_EQ(host.port.CallsNamed("QueueHostObject").size(), 1u);
    EXPECT_EQ(host.port.CallsNamed("QueueHostObject")[0].args[0],
              static_cast<int64_t>(reinterpret_cast<uintptr_t>(&result)));
  }
  EXPECT_STREQ(PlyxPort::GetPortVersion(), "2,5,19,7913");
  EXPECT_EQ(PlyxPort::GetHostConstant(), 88);
}

}  // namespace
}  // namespace plyx

namespace plyx {
namespace {

// A request takes text in one character size only: 1 accepts narrow text, 2 wide text, and the
// unsupported 4 becomes size 0 and refuses both.
TEST_F(PortTest, TextRequestsStoreOnlyTheirOwnForm) {
  TextRequest narrow(player, 1), wide(player, 2), odd(player, 4);
  EXPECT_EQ(odd.CharSize(), 0);
  // The rows share three requests and run in order. The null and wrong-form rows come after the
  // successful ones, so the checks below the loop also prove that a refused store keeps the
  // earlier text.
  const struct {
    TextRequest* request;
    bool wideText;
    const void* text;
    int32_t length;
    int32_t status;
  } cases[] = {
      {&narrow, false, "hello", 5, TextRequest::kStored},   {&narrow, false, nullptr, 0, TextRequest::kNullText},
      {&narrow, true, u"hello", 5, TextRequest::kWrongForm}, {&wide, true, u"h\u00e9", 2, TextRequest::kStored},
      {&wide, false, "abc", 3, TextRequest::kWrongForm},     {&wide, true, nullptr, 0, TextRequest::kNullText},
      {&odd, false, "abc", 3, TextRequest::kWrongForm},      {&odd, true, u"abc", 3, TextRequest::kWrongForm},
  };
  for (const auto& c : cases) {
    const int32_t status = c.wideText
                               ? c.request->StoreWide(static_cast<const char16_t*>(c.text), c.length)
                               : c.request->StoreNarrow(static_cast<const char*>(c.text), c.length);
    EXPECT_EQ(status, c.status) << c.request->CharSize() << " " << c.wideText;
  }
  EXPECT_STREQ(static_cast<const char*>(narrow.Data()), "hello");
  EXPECT_EQ(narrow.Kind(), TextRequest::kUtf8);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(wide.Data())), u"h\u00e9");
  EXPECT_EQ(wide.Kind(), TextRequest::kUtf16);
  // Through the sink: 1 when stored.
  TextSink& sink = narrow;
  // The sink replaces "hello" with "hi". Wide text offered to the same narrow request is refused
  // with 0.
  EXPECT_EQ(sink.AcceptNarrow("hi", 2), 1);
  EXPECT_EQ(sink.AcceptWide(u"hi", 2), 0);
  // A shorter text reuses the buffer; a longer one that cannot get memory
  // frees it.
  const void* before = narrow.Data();
  EXPECT_EQ(narrow.StoreNarrow("a", 1), TextRequest::kStored);
  EXPECT_EQ(narrow.Data(), before);
  // 30 characters do not fit the present buffer, so a new block is needed and denied. Unlike a
  // refused form, this loses the old text: the data is null and the length 0.
  testsupport::FailNextHeapAllocs(1);
  EXPECT_EQ(narrow.StoreNarrow("a much longer text than before", 30), TextRequest::kNoMemory);
  testsupport::FailNextHeapAllocs(0);
  EXPECT_EQ(narrow.Data(), nullptr);
  EXPECT_EQ(narrow.Length(), 0);

  // The size follows the host's text option at the time of the call, so switching the option
  // changes the answer for the same player from 1 to 2.
  EXPECT_EQ(TextRequest::PlayerCharSize(player), 1);
  host.context.options |= HostContext::kWideText;
  EXPECT_EQ(TextRequest::PlayerCharSize(player), 2);
}

}  // namespace
}  // namespace plyx
