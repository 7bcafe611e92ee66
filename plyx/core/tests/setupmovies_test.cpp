// The built-in set-up movies: the classes they define on every new global
// object, the lazy creation of the rarer ones, the listener mechanism, the
// geometry classes, and the refusal of a damaged movie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/setup/setupmovies.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/evalfixture.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfRect;
using authoring::SwfWriter;

using SetupMoviesTest = testsupport::EvalFixture;
using testsupport::Args;
using testsupport::Call;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;
using testsupport::With;

// One script with its expected outcome. The code is assembler text put together at run time, hence
// a std::string, and expected is the text form of the value the script leaves, so numbers and
// booleans are written as strings too.
struct Case {
  const char* what;
  std::string code;
  const char* expected;
};

TEST_F(SetupMoviesTest, TheFirstMovieDefinesTheCoreClasses) {
  // The helpers return pieces of assembler text that work on a stack, so joining them feeds one
  // into the next. New("TypeError") leaves the object on the stack, and the added push and
  // GetMember replace it with the member's value; two Get pieces followed by StrictEquals compare
  // two globals.
  const Case cases[] = {
      {"Number.MAX_VALUE", Get("Number.MAX_VALUE"), "140737488355300"},
      {"Number.MIN_VALUE", Get("Number.MIN_VALUE"), "1e-13"},
      {"Number.NEGATIVE_INFINITY", Get("Number.NEGATIVE_INFINITY"), "-Infinity"},
      {"SharedObject.getLocal", Method(Get("SharedObject"), "getLocal", {Lit("\"x\"")}), "null"},
      {"Error text", Method(New("Error", {Lit("\"m\"")}), "toString", {}), "m"},
      {"Error without message", Method(New("Error", {}), "toString", {}), "Error"},
      {"TypeError name", New("TypeError", {}) + "push \"name\"\nGetMember\n", "TypeError"},
      {"TypeError message", New("TypeError", {Lit("\"t\"")}) + "push \"message\"\nGetMember\n", "t"},
      {"TypeError is an Error", New("TypeError", {}) + Get("Error") + "InstanceOf\n", "true"},
      {"meth POST", Method(Get("MovieClip.prototype"), "meth", {Lit("\"POST\"")}), "2"},
      {"meth get", Method(Get("MovieClip.prototype"), "meth", {Lit("\"get\"")}), "1"},
      {"meth other", Method(Get("MovieClip.prototype"), "meth", {Lit("\"put\"")}), "0"},
      {"String method", Method(Lit("\"abc\""), "toUpperCase", {}), "ABC"},
      {"Array constant", Get("Array.NUMERIC"), "16"},
      {"Math constant", Get("Math.PI"), "3.14159265358979"},
      {"Key constant", Get("Key.ENTER"), "13"},
      {"ExtendedKey is Key", Get("ExtendedKey") + Get("Key") + "StrictEquals\n", "true"},
      {"Color binds group 700", Get("Color.prototype.setRGB") + "TypeOf\n", "function"},
      // Groups no host registers here: the names answer undefined.
      {"XMLSocket (400)", Method(New("XMLSocket", {}), "connect", {Lit("\"h\""), Lit("1")}), "undefined"},
      {"DataRequest (402)", Get("DataRequest") + "TypeOf\n", "undefined"},
      {"Video (667)", Get("Video") + "TypeOf\n", "undefined"},
      {"SharedObject (2106)", Method(Get("SharedObject"), "getMaxSize", {}), "undefined"},
      {"LocalConnection (2200)", Method(New("LocalConnection", {}), "connect", {Lit("\"c\"")}), "undefined"},
      {"an unknown global", Get("noSuchName") + "TypeOf\n", "undefined"},
  };
  // The cases run in order in the same player, so a class created by one case is still there for
  // those after it.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
}

TEST_F(SetupMoviesTest, RarerClassesAreMadeOnTheGlobalObjectWhenFirstRead) {
  ScriptObject* global = GetGlobalObject(player, true);
  ASSERT_NE(global, nullptr);
  // FindMember looks without setting off the lazy creation, so absence can be checked here without
  // causing the very thing under test.
  EXPECT_EQ(global->FindMember("Math"), nullptr);
  EXPECT_EQ(global->FindMember("Selection"), nullptr);
  Run("push \"m1\"\n" + Get("Math") + "SetVariable\npush \"m2\"\n" + Get("Math") + "SetVariable\n");
  EXPECT_NE(global->FindMember("Math"), nullptr) << "the first read made Math a member of the global object";
  // StrictEquals compares objects by identity, so a second Math built by the second read would
  // give false.
  EXPECT_EQ(Eval(Get("m1") + Get("m2") + "StrictEquals\n"), "true") << "the second read found the same object";
  EXPECT_EQ(global->FindMember("Selection"), nullptr) << "only the name read is made";
  EXPECT_EQ(Eval(Method(Get("Math"), "max", {Lit("2"), Lit("7")})), "7");
  // A name that Object.prototype has is not a lazy class: reading it (the
  // root clip finds it on its own prototype chain) makes no global member.
  Eval(Get("toString") + "TypeOf\n");
  EXPECT_EQ(global->FindMember("toString"), nullptr);
}

TEST_F(SetupMoviesTest, BroadcastersKeepOneEntryPerListener) {
  // o = {}; AsBroadcaster.initialize(o); l = {onPing: function(x) { hits += x }}
  Run("push \"o\" 0\nInitObject\nSetVariable\n" + Call(Get("AsBroadcaster"), "initialize", {Get("o")}) +
      "push \"hits\" 0\nSetVariable\n"
      "push \"l\" \"onPing\"\nfunction \"\" end \"x\"\npush \"hits\"\npush \"hits\"\nGetVariable\n"
      "push \"x\"\nGetVariable\nAdd2\nSetVariable\nend:\npush 1\nInitObject\nSetVariable\n");
  // Adding the same listener again also reports true; only the length of the list shows that no
  // second entry was made.
  EXPECT_EQ(Eval(Method(Get("o"), "addListener", {Get("l")})), "true");
  EXPECT_EQ(Eval(Method(Get("o"), "addListener", {Get("l")})), "true");
  EXPECT_EQ(Eval(Get("o._listeners.length")), "1") << "adding a listener twice keeps it once";
  Run(Call(Get("o"), "broadcastMessage", {Lit("\"onPing\""), Lit("5")}));
  // hits starts at 0 and the listener adds its argument, so a single call gives 0 + 5 = 5. A
  // listener kept twice would give 10.
  EXPECT_EQ(Eval(Get("hits")), "5");
  EXPECT_EQ(Eval(Method(Get("o"), "removeListener", {Get("l")})), "true");
  // The first removal found the entry and answered true. Now there is none left, which is reported
  // as false and not as an error.
  EXPECT_EQ(Eval(Method(Get("o"), "removeListener", {Get("l")})), "false");
  EXPECT_EQ(Eval(Get("o._listeners.length")), "0");
}

TEST_F(SetupMoviesTest, GeometryClassesOfTheSecondMovie) {
  // Takes a list of any length because the number of arguments matters: with none the matrix is
  // the identity, while with one the remaining five fields are undefined.
  auto matrix = [](std::vector<std::string> v) {
    std::vector<std::string> args;
    for (const std::string& s : v) args.push_back(Lit(s));
    return New("flash.geom.Matrix", args);
  };
  // Position first, then size. The left edge belongs to the rectangle and the right edge does not:
  // with x = 0 and w = 10, the point x = 0 is inside and x = 10 is outside. That is why rectangles
  // which only touch do not intersect and their intersection is all zeros.
  auto rect = [](const char* x, const char* y, const char* w, const char* h) {
    return New("flash.geom.Rectangle", {Lit(x), Lit(y), Lit(w), Lit(h)});
  };
  auto point = [](const char* x, const char* y) { return New("flash.geom.Point", {Lit(x), Lit(y)}); };
  // Comparing through toString checks all the fields of a result at once.
  auto text = [](const std::string& value) { return Method(value, "toString", {}); };
  // invert changes m itself, so the text is taken from m in a second step. For scale 2 and 4 with
  // offset 10 and 20 the result is 1/2 and 1/4, with offsets -10/2 = -5 and -20/4 = -5. The
  // singular case has determinant 1*2 - 2*1 = 0 and becomes the identity, its offset dropped as
  // well.
  const std::string inverted = Call(Get("m"), "invert", {}) + text(Get("m"));
  // Scales of 1, a quarter turn in radians and an x offset of 5. The sine of the angle makes b
  // equal to 1, and the y offset, which is left out, must come out as 0.
  const std::string box = Call(Get("m"), "createBox", {Lit("1"), Lit("1"), Lit("1.5707963267948966"), Lit("5")});
  // In concat the argument acts after m: the offset is 1 + 10 = 11, where the opposite order would
  // give 2 * 10 + 1 = 21. Setting left keeps the right edge at 30, so the width grows from 20 to
  // 25. The overlap runs from x = 5 to 10 and from y = 0 to 5. Assigning a point's length changes
  // nothing, and interpolating at 1 gives the first point, not the second.
  const Case cases[] = {
      {"Matrix(2)", text(matrix({"2"})),
       "(a=2, b=undefined, c=undefined, d=undefined, tx=undefined, ty=undefined)"},
      {"Matrix()", text(matrix({})), "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
      {"invert a scale", With("m", matrix({"2", "0", "0", "4", "10", "20"}), inverted),
       "(a=0.5, b=0, c=0, d=0.25, tx=-5, ty=-5)"},
      {"invert a singular skew", With("m", matrix({"1", "2", "1", "2", "3", "4"}), inverted),
       "(a=1, b=0, c=0, d=1, tx=0, ty=0)"},
      {"invert a rotation", With("m", matrix({"0", "1", "-1", "0", "5", "0"}), inverted),
       "(a=0, b=-1, c=1, d=0, tx=0, ty=5)"},
      {"createBox tx", With("m", matrix({}), box + Get("m.tx")), "5"},
      {"createBox ty", With("m", matrix({}), box + Get("m.ty")), "0"},
      {"createBox b", With("m", matrix({}), box + Get("m.b")), "1"},
      {"concat", With("m", matrix({"2", "0", "0", "2", "1", "1"}),
                      Call(Get("m"), "concat", {matrix({"1", "0", "0", "1", "10", "20"})}) + text(Get("m"))),
       "(a=2, b=0, c=0, d=2, tx=11, ty=21)"},
      {"transformPoint", text(Method(matrix({"2", "0", "0", "3", "1", "1"}), "transformPoint", {point("1", "1")})),
       "(x=3, y=4)"},
      {"contains the right edge", Method(rect("0", "0", "10", "10"), "contains", {Lit("10"), Lit("5")}), "false"},
      {"contains the left edge", Method(rect("0", "0", "10", "10"), "contains", {Lit("0"), Lit("9.5")}), "true"},
      {"touching rectangles", Method(rect("0", "0", "10", "10"), "intersects", {rect("10", "0", "5", "5")}),
       "false"},
      {"touching intersection", text(Method(rect("0", "0", "10", "10"), "intersection", {rect("10", "0", "5", "5")})),
       "(x=0, y=0, w=0, h=0)"},
      {"overlap", text(Method(rect("0", "0", "10", "10"), "intersection", {rect("5", "-5", "10", "10")})),
       "(x=5, y=0, w=5, h=5)"},
      {"set left", With("r", rect("10", "0", "20", "5"), Get("r") + "push \"left\" 5\nSetMember\n" + text(Get("r"))),
       "(x=5, y=0, w=25, h=5)"},
      {"union", text(Method(rect("0", "0", "2", "2"), "union", {rect("5", "1", "1", "4")})), "(x=0, y=0, w=6, h=5)"},
      {"Point length", point("3", "4") + "push \"length\"\nGetMember\n", "5"},
      {"assigning length", With("p", point("3", "4"), Get("p") + "push \"length\" 1\nSetMember\n" + text(Get("p"))),
       "(x=3, y=4)"},
      {"Point()", text(New("flash.geom.Point", {})), "(x=0, y=0)"},
      {"interpolate at 1", Method(Method(Get("flash.geom.Point"), "interpolate", {point("1", "2"), point("9", "9"),
                                                                                  Lit("1")}),
                                  "equals", {point("1", "2")}),
       "true"},
      {"distance", Method(Get("flash.geom.Point"), "distance", {point("0", "0"), point("-3", "4")}), "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
}

// A set-up movie is checked whole before any of it runs.
TEST_F(SetupMoviesTest, ADamagedSetupMovieRunsNothing) {
  std::vector<uint8_t> code;
  std::string error;
  // The script sets a variable named "ran", which shows up as a member of the global object if any
  // of it is executed.
  ASSERT_TRUE(authoring::AssembleText("push \"ran\" true\nSetVariable\n", &code, nullptr, &error)) << error;
  // "FWS" marks an uncompressed movie. The frame rate is 8.8 fixed point, so 12 << 8 means 12
  // frames per second.
  SwfWriter w("FWS", 7, SwfRect{}, 12 << 8, 1);
  w.SetBackgroundColor(255, 255, 255).DoAction(code).ShowFrame().End();
  std::vector<uint8_t> movie = w.Finish();
  ScriptObject* global = GetGlobalObject(player, true);
  ASSERT_NE(global, nullptr);
  // Tries every proper prefix, from no bytes at all to all but the last one, so each header field
  // and tag boundary is cut through once.
  for (size_t cut = 0; cut < movie.size(); ++cut) {
    std::vector<uint8_t> part(movie.begin(), movie.begin() + static_cast<std::ptrdiff_t>(cut));
    // The header still gives the full length here, so the data is shorter than it claims.
    EXPECT_FALSE(RunSetupMovie(player, part.data(), part.size())) << "cut at " << cut;
    // Declared as whole but cut: the length no longer matches either.
    if (cut >= 8) {
      // Bytes 4 to 7 hold the file length, lowest byte first, which is why at least 8 bytes are
      // needed. A cut at 300 (0x12C) is written as 2C 01 00 00. The length now agrees with the
      // data, so the refusal has to come from the incomplete contents.
      for (int i = 0; i < 4; ++i) part[4 + i] = static_cast<uint8_t>(cut >> (8 * i));
      EXPECT_FALSE(RunSetupMovie(player, part.data(), part.size())) << "cut at " << cut << " with its length";
    }
  }
  std::vector<uint8_t> unsigned_ = movie;
  // Turns the signature into "CWS", which announces a compressed body, while the bytes after the
  // header are still plain.
  unsigned_[0] = 'C';
  EXPECT_FALSE(RunSetupMovie(player, unsigned_.data(), unsigned_.size()));
  // A single check is enough for all the attempts above, since a script that ran in any of them
  // would have left its member behind.
  EXPECT_EQ(global->FindMember("ran"), nullptr) << "nothing of a damaged movie ran";
  // The same bytes, whole and unchanged, are accepted, so the refusals above come from the damage
  // and not from how this movie is built.
  EXPECT_TRUE(RunSetupMovie(player, movie.data(), movie.size()));
  EXPECT_NE(global->FindMember("ran"), nullptr);
}

}  // namespace
}  // namespace plyx
