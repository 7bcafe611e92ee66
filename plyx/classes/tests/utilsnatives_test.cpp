// The engine's script utilities: tweens handed to the host only when fully
// and correctly described, localised text with its argument limit, the
// host clock kept to 31 bits and class references counted per clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using UtilsNativesTest = testsupport::EvalFixture;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

// new plyx.utils.Tween(_root, "_x", "easeIn", 1, 5, 2, 0, 3, keep)
std::vector<std::string> TweenArgs(const char* keep) {
  // The position in this list is the index that the refusal cases replace: 0 is the clip, 1 the
  // property, 2 the easing, 3 to 7 the numbers and 8 the keep flag. A completion name would be
  // index 9.
  return {Get("_root"), Lit("\"_x\""), Lit("\"easeIn\""), Lit("1"), Lit("5.0"), Lit("2"), Lit("0"), Lit("3"),
          Lit(keep)};
}

TEST_F(UtilsNativesTest, TheUtilitiesAreSetUpOnEveryGlobalObject) {
  // Each name is looked up and only its type is asked for, so nothing here calls the functions.
  for (const char* name : {"plyx.utils.Tween", "PlyxTween", "plyx.utils.Localizer.getText",
                           "plyx.utils.Timer.getMicroSec", "plyx.utils.ASClass.register"})
    EXPECT_EQ(Eval(Get(name) + "TypeOf\n"), "function") << name;
}

TEST_F(UtilsNativesTest, ATweenReachesTheHostOnlyWhenConstructedWithGoodArguments) {
  // The two replies are handles that can be recognised later: 0x4000 comes back as the first
  // argument of CreateTween, and 0x7100 as the handle that is released.
  host.port.Reply("ForwardSpriteToElement", 0x4000);
  host.port.Reply("CreateTween", 0x7100);
  const std::vector<std::string> good = TweenArgs("true");
  // Replaces argument i of the good list, or appends when i is past its end. The good list has
  // nine entries, so with(9, v) adds the completion as a tenth.
  auto with = [&](size_t i, const std::string& v) {
    std::vector<std::string> a = good;
    if (i < a.size()) a[i] = v; else a.push_back(v);
    return a;
  };
  struct Refused {
    const char* what;
    std::vector<std::string> args;
  };
  // Each case spoils one argument of a list that is otherwise good, so a refusal can only come
  // from that one.
  const Refused refused[] = {
      {"eight arguments", std::vector<std::string>(good.begin(), good.begin() + 8)},
      {"a path instead of a clip", with(0, Lit("\"_level0\""))},
      {"an empty property", with(1, Lit("\"\""))},
      {"an easing that is no string", with(2, Lit("3"))},
      {"a number given as text", with(4, Lit("\"5\""))},
      {"an infinite duration", with(5, Get("Infinity"))},
      {"NaN", with(7, Get("NaN"))},
      {"keep that is no boolean", with(8, Lit("1"))},
      {"a completion that is no string", with(9, Lit("4"))},
  };
  for (const Refused& r : refused) {
    // Refused arguments do not make the constructor fail for the script: it still gets an object,
    // just one with no host tween behind it.
    EXPECT_EQ(Eval(New("plyx.utils.Tween", r.args) + "TypeOf\n"), "object") << r.what;
    EXPECT_TRUE(host.port.CallsNamed("CreateTween").empty()) << r.what;
  }
  Eval(Method(Get("plyx.utils"), "Tween", good));
  EXPECT_TRUE(host.port.CallsNamed("CreateTween").empty()) << "a call without new does nothing";

  // A kept tween with a completion: the element and every value in order.
  Run("push \"t\"\n" + New("plyx.utils.Tween", with(9, Lit("\"done\""))) + "SetVariable\n");
  auto made = host.port.CallsNamed("CreateTween");
  ASSERT_EQ(made.size(), 1u);
  // The element's handle comes first, then keep as 1, then the five numbers in the script's order.
  // The strings are not among these integers and are checked through the recorded tween below.
  EXPECT_EQ(made[0].args, (std::vector<int64_t>{0x4000, 1, 1, 5, 2, 0, 3}));
  ASSERT_EQ(host.port.tweens.size(), 1u);
  EXPECT_EQ(host.port.tweens[0].property, "_x");
  EXPECT_EQ(host.port.tweens[0].easing, "easeIn");
  EXPECT_TRUE(host.port.tweens[0].hasCompletion);
  EXPECT_EQ(host.port.tweens[0].completion, u"done");
  EXPECT_EQ(Eval(Get("t") + "push 1\npush \"String\"\nCallFunction\n"), "[object PlyxTween]");
  // Strict equality holds only for the same object, so valueOf must return the tween itself and
  // not a copy or a string.
  EXPECT_EQ(Eval(Method(Get("t"), "valueOf", {}) + Get("t") + "StrictEquals\n"), "true");

  // PlyxTween is the same constructor; without keep the host keeps the tween.
  Run("push \"u\"\n" + New("PlyxTween", TweenArgs("false")) + "SetVariable\n");
  made = host.port.CallsNamed("CreateTween");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].args[1], 0);
  EXPECT_FALSE(host.port.tweens[1].hasCompletion);

  // Only the kept tween's handle goes back when its object is collected.
  Run("push \"t\"\npush undefined\nSetVariable\npush \"u\"\npush undefined\nSetVariable\n");
  player->CollectGarbage(true);
  const auto released = host.port.CallsNamed("HostClassOp3");
  // Both tweens were given the handle 0x7100, so it is the single call, not its value, that shows
  // that the tween made without keep is not released here.
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].args[0], 0x7100);
}

TEST_F(UtilsNativesTest, GetTextPassesSixtyFourStringArgumentsAndTheHostsText) {
  const std::string getText = "plyx.utils.Localizer";
  std::vector<std::string> args{Lit("\"greet\"")};
  // Adds a0 to a69 after the key, six more than the 64 that are passed on.
  for (int i = 0; i < 70; ++i) args.push_back(Lit("\"a" + std::to_string(i) + "\""));
  host.port.localizedText = u"Gr\u00fc\u00dfe";
  host.port.Reply("LocalizedText", 1);
  // The host's UTF-16 text arrives as UTF-8. The literal is split before the last letter because e
  // is a hex digit and would otherwise be read as part of the \x9f escape.
  EXPECT_EQ(Eval(Method(Get(getText), "getText", args)), "Gr\xc3\xbc\xc3\x9f" "e");
  ASSERT_EQ(host.port.textRequests.size(), 1u);
  const auto& request = host.port.textRequests[0];
  ASSERT_EQ(request.size(), 65u) << "the key and the first 64 arguments";
  EXPECT_EQ(request[0], u"greet");
  // Index 0 is the key, so index 64 is the 64th argument, which is a63.
  EXPECT_EQ(request[64], u"a63");

  // A number beyond the 64 is ignored; one among them gives undefined.
  std::vector<std::string> late = args;
  // Index 67 is the 67th argument after the key and so past the limit. The call still goes through
  // and makes the second request.
  late[67] = Lit("7");
  Eval(Method(Get(getText), "getText", late));
  EXPECT_EQ(host.port.textRequests.size(), 2u);
  std::vector<std::string> early = args;
  early[3] = Lit("7");
  EXPECT_EQ(Eval(Method(Get(getText), "getText", early) + "TypeOf\n"), "undefined");
  EXPECT_EQ(Eval(Method(Get(getText), "getText", {Lit("5")}) + "TypeOf\n"), "undefined");
  EXPECT_EQ(host.port.textRequests.size(), 2u) << "refused calls never reach the host";
  // The host failing gives undefined.
  host.port.Reply("LocalizedText", 0);
  EXPECT_EQ(Eval(Method(Get(getText), "getText", {Lit("\"greet\"")}) + "TypeOf\n"), "undefined");
}

TEST_F(UtilsNativesTest, TheClockKeepsThirtyOneBits) {
  // Three shifted up by 31 sets bits 31 and 32 only. Keeping the low 31 bits removes both and
  // leaves 12345.
  host.port.Reply("MicroSeconds", (int64_t{3} << 31) + 12345);
  EXPECT_EQ(Eval(Method(Get("plyx.utils.Timer"), "getMicroSec", {})), "12345");
}

TEST_F(UtilsNativesTest, RegisteringAPathCountsEachKnownPrefixForTheClip) {
  host.port.hostClasses = {{"a", 0x10}, {"a.b", 0x20}};
  // Reads the clip's linked list of class references in list order, as pairs of handle and use
  // count.
  auto counts = [&] {
    std::vector<std::pair<uintptr_t, uint32_t>> out;
    for (const ClassReference* r = root->ClassReferences(); r; r = r->next)
      out.emplace_back(reinterpret_cast<uintptr_t>(r->handle), r->uses);
    return out;
  };
  const std::string reg = "plyx.utils.ASClass";
  Eval(Method(Get(reg), "register", {Lit("\"a.b\"")}));
  EXPECT_EQ(counts(), (std::vector<std::pair<uintptr_t, uint32_t>>{{0x10, 1}, {0x20, 1}}));
  // This call and the next each add one to both known prefixes, taking them from 1 to 3. The two
  // calls after those add nothing.
  Eval(Method(Get(reg), "register", {Lit("\"a.b\"")}));
  Eval(Method(Get(reg), "register", {Lit("\"a.b.unknown\"")}));
  Eval(Method(Get(reg), "register", {Lit("5")}));
  Eval(Method(Get(reg), "register", {}));
  EXPECT_EQ(counts(), (std::vector<std::pair<uintptr_t, uint32_t>>{{0x10, 3}, {0x20, 3}}))
      << "an unknown name is skipped, a non-string or missing path counts nothing";
}

}  // namespace
}  // namespace plyx
