#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/player/registeredclasses.h"
#include "plyx/core/player/security.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

// Sprite 3 is exported as "Sym" (sprite 2 as "Other"); the root's second
// frame places sprite 3 at depth 2 as "p".
class RegisteredClassTest : public testsupport::EvalFixture {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 2);
    w.DefineSprite(2, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    w.DefineSprite(3, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    w.ExportAssets({{3, "Sym"}, {2, "Other"}});
    w.ShowFrame();
    SwfPlace place;
    place.depth = 2;
    place.character = 3;
    place.hasName = true;
    place.name = "p";
    w.PlaceObject2(place).ShowFrame().End();
    return w.Finish();
  }

  // _root.log = ""; function C() { _root.log += "C(" + this._name + "," +
  // this.v + ")"; } with C.prototype.hello and C.prototype.onLoad logging
  // their clip's name.
  void DefineClass() {
    Run(R"avm(
      push "_root"
      GetVariable
      push "log"
      push ""
      SetMember
      function "C" c_end
        push "_root"
        GetVariable
        push "log"
        push "_root"
        GetVariable
        push "log"
        GetMember
        push "C("
        Add2
        push "this"
        GetVariable
        push "_name"
        GetMember
        Add2
        push ","
        Add2
        push "this"
        GetVariable
        push "v"
        GetMember
        Add2
        push ")"
        Add2
        SetMember
      c_end:
      push "C"
      GetVariable
      push "prototype"
      GetMember
      push "hello"
      function "" hello_end
        push "hi "
        push "this"
        GetVariable
        push "_name"
        GetMember
        Add2
        Return
      hello_end:
      SetMember
      push "C"
      GetVariable
      push "prototype"
      GetMember
      push "onLoad"
      function "" load_end
        push "_root"
        GetVariable
        push "log"
        push "_root"
        GetVariable
        push "log"
        GetMember
        push "L("
        Add2
        push "this"
        GetVariable
        push "_name"
        GetMember
        Add2
        push ")"
        Add2
        SetMember
      load_end:
      SetMember
    )avm");
  }
  std::string Register(const std::string& name, const std::string& cls) {
    return Eval(Method(Get("Object"), "registerClass", {Lit(name), cls}));
  }
  void Attach(const std::string& symbol, const std::string& name, int depth, const std::string& init = "") {
    std::vector<std::string> args = {Lit("\"" + symbol + "\""), Lit("\"" + name + "\""), Lit(std::to_string(depth))};
    if (!init.empty()) args.push_back(init);
    Run(Method(Get("_root"), "attachMovie", args) + "Pop\n");
  }
  std::string Log() { return Eval(Get("_root.log")); }
  static std::string InstanceOf(const std::string& object, const std::string& cls) {
    return object + Get(cls) + "InstanceOf\n";
  }
};

TEST_F(RegisteredClassTest, ArgumentsAreChecked) {
  DefineClass();
  const struct {
    const char* what;
    std::string code;
    const char* expected;
  } cases[] = {
      {"one argument", Method(Get("Object"), "registerClass", {Lit("\"Sym\"")}), "false"},
      {"a number is no class", Method(Get("Object"), "registerClass", {Lit("\"Sym\""), Lit("5")}), "false"},
      {"a plain object is no class",
       Method(Get("Object"), "registerClass", {Lit("\"Sym\""), Get("C.prototype")}), "false"},
      {"a function", Method(Get("Object"), "registerClass", {Lit("\"Sym\""), Get("C")}), "true"},
      {"null drops the name", Method(Get("Object"), "registerClass", {Lit("\"Sym\""), Lit("null")}), "true"},
      {"undefined for an unknown name", Method(Get("Object"), "registerClass", {Lit("\"x\""), Lit("undefined")}),
       "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
}

// An attached clip of a registered symbol is an instance of the class: the
// init object is applied before the constructor runs on the clip itself,
// once, and the class's onLoad is queued for it.
TEST_F(RegisteredClassTest, AttachedClipsOfASymbolAreInstancesOfItsClass) {
  DefineClass();
  ASSERT_EQ(Register("\"Sym\"", Get("C")), "true");
  ASSERT_EQ(Register("\"OTHER\"", Get("C")), "true");  // names keep their letter case
  Attach("Sym", "m", 1, "push \"v\"\npush 7\npush 1\nInitObject\n");
  Attach("Other", "o", 3);
  EXPECT_EQ(Log(), "C(m,7)") << "one construction, after the init object";
  const struct {
    const char* what;
    std::string code;
    const char* expected;
  } cases[] = {
      {"prototype method", Method(Get("m"), "hello", {}), "hi m"},
      {"instance of the class", InstanceOf(Get("m"), "C"), "true"},
      {"init member kept", Get("m.v"), "7"},
      {"a clip still", Get("m._name"), "m"},
      {"no MovieClip methods unless the class has them", Method(Get("m"), "getDepth", {}), "undefined"},
      {"another symbol", InstanceOf(Get("o"), "C"), "false"},
      {"another symbol is a clip", InstanceOf(Get("o"), "MovieClip"), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;

  player->Advance(true, false, 0);
  EXPECT_EQ(Log(), "C(m,7)L(m)") << "onLoad from the class, once";

  // Dropping the registration makes later clips plain MovieClips.
  ASSERT_EQ(Register("\"Sym\"", Lit("null")), "true");
  Attach("Sym", "k", 5);
  EXPECT_EQ(Eval(InstanceOf(Get("k"), "C")), "false");
  EXPECT_EQ(Eval(InstanceOf(Get("k"), "MovieClip")), "true");
  EXPECT_EQ(Eval(InstanceOf(Get("m"), "C")), "true") << "existing instances keep their class";
}

// A clip placed by the timeline is constructed when its frame starts; the
// table holds its class through a collection when nothing else does.
TEST_F(RegisteredClassTest, TimelineClipsAreConstructedWithTheClassTheTableHolds) {
  DefineClass();
  ASSERT_EQ(Register("\"Sym\"", Get("C")), "true");
  Run("push \"C\"\npush undefined\nSetVariable\n");
  DomainRecord* domain = player->CurrentContext()->domain;
  ASSERT_NE(domain->classes, nullptr);
  ScriptObject* cls = domain->classes->Find("Sym");
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->Native()->symbolName, "Sym") << "the class records its symbol";
  player->CollectGarbage(true);
  ASSERT_EQ(domain->classes->Find("Sym"), cls) << "still registered after a collection";

  Run(Method(Get("_root"), "gotoAndStop", {Lit("2")}) + "Pop\n");
  player->Advance(true, false, 0);
  EXPECT_EQ(Log(), "C(p,undefined)L(p)");
  EXPECT_EQ(Eval(Method(Get("p"), "hello", {})), "hi p");

  // Registering another class for the name takes the symbol from the old
  // one.
  ASSERT_EQ(Register("\"Sym\"", Get("Object")), "true");
  EXPECT_EQ(cls->Native()->symbolName, nullptr);

  // A player reset empties every table.
  player->ResetPlayer();
  EXPECT_EQ(domain->classes, nullptr);
}

// Clips made by a script are MovieClips for it at once, before the frame
// constructs them; a registered class comes with the construction.
TEST_F(RegisteredClassTest, ClipsMadeByScriptsAreMovieClipsAtOnce) {
  EXPECT_EQ(Eval(InstanceOf(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"e\""), Lit("3")}), "MovieClip")),
            "true");
  EXPECT_EQ(Eval(InstanceOf(Get("e"), "MovieClip")), "true");
  DefineClass();
  ASSERT_EQ(Register("\"Sym\"", Get("C")), "true");
  Attach("Sym", "m", 1);
  EXPECT_EQ(Eval(InstanceOf(Get("m"), "C")), "true");
}

// Each domain keeps its own table: a class registered by one site's movie
// is not used for clips made while another site's movie runs.
TEST_F(RegisteredClassTest, DomainsKeepTheirOwnClasses) {
  DefineClass();
  ASSERT_EQ(Register("\"Sym\"", Get("C")), "true");
  MovieContext* home = player->CurrentContext();
  home->AddRef();  // kept while the other context is current
  MovieContext* other = player->Security().FindOrCreateContext("http://other.example.org/o.swf", 1,
                                                               SecurityManager::kReuse);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->domain, home->domain);
  other->AddRef();
  player->SetCurrentContext(other);
  Attach("Sym", "a", 1);
  EXPECT_EQ(other->domain->classes, nullptr) << "no table until that domain registers";
  player->SetCurrentContext(home);
  home->Release();
  other->Release();
  Attach("Sym", "b", 2);
  EXPECT_EQ(Log(), "C(b,undefined)") << "only the home domain's clip is constructed with the class";
  EXPECT_EQ(Eval(Method(Get("a"), "hello", {})), "undefined");
  EXPECT_EQ(Eval(Method(Get("b"), "hello", {})), "hi b");
}

// A published component movie registers its classes in init actions of the
// frame that also places the components: the class must reach the clips
// placed in that frame, whichever of the two tags comes first, in the
// first frame or a later one.
struct InitOrder {
  bool initFirst;
  uint16_t frame;  // 1-based frame holding both tags
};

class InitActionClassTest : public RegisteredClassTest, public testing::WithParamInterface<InitOrder> {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    const InitOrder order = GetParam();
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, order.frame);
    w.DefineSprite(3, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    w.ExportAssets({{3, "Sym"}});
    for (uint16_t i = 1; i < order.frame; ++i) w.ShowFrame();
    SwfPlace place;
    place.depth = 2;
    place.character = 3;
    place.hasName = true;
    place.name = "p";
    // _root.log = ""; _global.C = function () { _root.log += "C(" +
    // this._name + ")"; }; Object.registerClass("Sym", _global.C); and
    // a read of the clip.
    std::vector<uint8_t> init;
    std::string error;
    const std::string code =
        "push \"_root\"\nGetVariable\npush \"log\", \"\"\nSetMember\n"
        "push \"_global\"\nGetVariable\npush \"C\"\n"
        "function \"\" c_end\n"
        "  push \"_root\"\n  GetVariable\n  push \"log\"\n"
        "  push \"_root\"\n  GetVariable\n  push \"log\"\n  GetMember\n"
        "  push \"C(\"\n  Add2\n  push \"this\"\n  GetVariable\n  push \"_name\"\n  GetMember\n  Add2\n"
        "  push \")\"\n  Add2\n  SetMember\n"
        "c_end:\nSetMember\n" +
        Method(Get("Object"), "registerClass", {Lit("\"Sym\""), Get("_global.C")}) + "Pop\n" +
        // _root.depth = _root.p.getDepth(): the clip is not constructed yet
        // and reads as a MovieClip.
        Get("_root") + "push \"depth\"\n" + Method(Get("_root.p"), "getDepth", {}) + "SetMember\n";
    EXPECT_TRUE(authoring::AssembleText(code, &init, nullptr, &error)) << error;
    if (order.initFirst) {
      w.DoInitAction(3, init).PlaceObject2(place);
    } else {
      w.PlaceObject2(place).DoInitAction(3, init);
    }
    w.ShowFrame().End();
    return w.Finish();
  }
};

TEST_P(InitActionClassTest, ClipsPlacedWithTheRegisteringFrameGetTheClass) {
  for (uint16_t i = 0; i < GetParam().frame; ++i) player->Advance(false, true, 1);
  EXPECT_EQ(Log(), "C(p)") << "constructed once, with the class";
  EXPECT_EQ(Eval(InstanceOf(Get("p"), "_global.C")), "true");
  EXPECT_EQ(Eval(InstanceOf(Get("p"), "MovieClip")), "false") << "the class has no MovieClip in its chain";
  EXPECT_EQ(Eval(Get("depth")), "-16382") << "the init actions read the placed clip as a MovieClip";
}

INSTANTIATE_TEST_SUITE_P(TagOrders, InitActionClassTest,
                         testing::Values(InitOrder{true, 1}, InitOrder{false, 1}, InitOrder{true, 2},
                                         InitOrder{false, 2}),
                         [](const testing::TestParamInfo<InitOrder>& info) {
                           return std::string(info.param.initFirst ? "InitFirst" : "PlaceFirst") + "InFrame" +
                                  std::to_string(info.param.frame);
                         });

}  // namespace
}  // namespace plyx
