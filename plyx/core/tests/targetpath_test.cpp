// Display properties by number, target paths in dot and slash syntax, the
// clip's special member names, frame targets and the url dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

constexpr uint16_t kPathShape = 1;
constexpr uint16_t kPathLeaf = 2;   // an empty sprite
constexpr uint16_t kPathOuter = 3;  // holds a leaf named b; frame 2 is labelled intro

// Sets hasName together with name, so a placement made here is one that scripts and target paths
// can look up by that name.
SwfPlace Named(uint16_t depth, int32_t character, const char* name) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  p.hasName = true;
  p.name = name;
  return p;
}

// Builds the same clip tree for each test: the main timeline holds a, a holds b, and b holds the
// shape s. Each character is defined before a tag places it. Only the number of main timeline
// frames varies, and the frames after the first add no new objects.
std::vector<uint8_t> Movie(uint16_t frames) {
  SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, frames);
  w.DefineShape(kPathShape, SwfRect{0, 2000, 0, 1000});
  w.DefineSprite(kPathLeaf, 1, SwfWriter::Tags().PlaceObject2(Named(1, kPathShape, "s")).ShowFrame().End().Bytes());
  // The label tag is written after the first ShowFrame and before the second, so intro names frame
  // 2, which is index 1 where frames count from zero. FrameTargets relies on that index.
  w.DefineSprite(kPathOuter, 3,
                 SwfWriter::Tags().PlaceObject2(Named(1, kPathLeaf, "b")).ShowFrame().FrameLabel("intro").ShowFrame()
                     .ShowFrame().End().Bytes());
  w.PlaceObject2(Named(1, kPathOuter, "a")).ShowFrame();
  // Starts at 1 because the line that places a has already ended the first frame. Movie(6)
  // therefore writes five more ShowFrame tags, and Movie(1) writes none.
  for (uint16_t f = 1; f < frames; ++f) w.ShowFrame();
  w.End();
  return w.Finish();
}

// Keeps two movies loaded, level 0 with six frames and level 3 with one. Both contain a clip a
// with a clip b inside, so the same relative path can be tried from different levels and must land
// on different objects.
class TargetPathTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 2,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    // The context becomes current before the movies load. UrlDispatch later reads it back with
    // CurrentContext as its network context.
    player->SetCurrentContext(context);
    level0Bytes = Movie(6);
    level3Bytes = Movie(1);
    level0 = Load(level0Bytes, 0);
    level3 = Load(level3Bytes, 3);
    ASSERT_TRUE(level0 && level3);
    // Child looks names up through the script object, so this works only after Load has gone to
    // frame 0 and the placed clips exist.
    a = Child(level0, "a");
    ASSERT_NE(a, nullptr);
    b = Child(a, "b");
    ASSERT_NE(b, nullptr);
  }
  void TearDown() override {
    // Roots are destroyed here, before the base TearDown takes down the player they were created
    // with.
    for (SpriteInstance* r : roots) SpriteInstance::Destroy(r);
    PlayerFixture::TearDown();
  }
  // Creates a level root, loads it and shows its first frame; returns nullptr if creation or
  // loading fails. A keep smaller than the buffer hands over only that many leading bytes, as if
  // the rest had not arrived. The default SIZE_MAX means the whole buffer.
  SpriteInstance* Load(std::vector<uint8_t>& bytes, int32_t level, bool library = false, size_t keep = SIZE_MAX) {
    SpriteInstance* r = SpriteInstance::Create(player, level);
    if (!r) return nullptr;
    // Recorded before loading, so a sprite whose load fails is still destroyed in TearDown.
    roots.push_back(r);
    // The flag is set before AddLevelRoot because the list puts library roots at its head.
    r->SetLibrary(library);
    if (!r->LoadFromMemory(bytes.data(), keep < bytes.size() ? keep : bytes.size(), SpriteInstance::kBorrow))
      return nullptr;
    player->AddLevelRoot(r);
    r->GotoFrame(0, false);
    return r;
  }
  // Finds a child by the member read a script would use, then steps from the value to its object
  // and on to the display object. The final cast is unchecked, so ask only for names that belong
  // to sprites, such as a and b, and not for the shape s.
  SpriteInstance* Child(SpriteInstance* parent, const char* name) {
    HeldValue v;
    if (!player->GetMemberByName(parent->Object(), name, &v)) return nullptr;
    ScriptObject* o = PlayerCore::ObjectOfValue(v.Inner());
    return o && o->GetDisplayObject() ? static_cast<SpriteInstance*>(o->GetDisplayObject()) : nullptr;
  }
  std::string Path(SpriteInstance* s, char sep) {
    StringBuffer out(ctx);
    TargetPathText(&out, s, sep);
    return out.Data() ? out.Data() : "";
  }
  // The text from ValueToString belongs to the caller. It is copied into the std::string before
  // FreeEntry gives it back, and a null result shows up as <null> in a failed comparison.
  std::string Text(const ScriptValue& v) {
    char* t = player->ValueToString(v);
    std::string s = t ? t : "<null>";
    PlyxMem::FreeEntry(t);
    return s;
  }

  // Load passes pointers into these with kBorrow. As members they stay alive until after TearDown
  // has destroyed the roots that use them.
  std::vector<uint8_t> level0Bytes, level3Bytes, partialBytes;
  std::vector<SpriteInstance*> roots;
  SpriteInstance* level0 = nullptr;
  SpriteInstance* level3 = nullptr;
  SpriteInstance* a = nullptr;
  SpriteInstance* b = nullptr;
};

TEST_F(TargetPathTest, PropertiesByNumber) {
  // Letter case does not matter, but the underscore does: _X is found and x is not. Number 23 is
  // the exception here, found with or without the underscore.
  EXPECT_EQ(PropertyNumberOf("_alpha"), 6);
  EXPECT_EQ(PropertyNumberOf("_X"), 0);
  EXPECT_EQ(PropertyNumberOf("blendMode"), 23);
  EXPECT_EQ(PropertyNumberOf("_blendMode"), 23);
  EXPECT_EQ(PropertyNumberOf("x"), -1);
  EXPECT_EQ(PropertyNumberOf("_"), -1);

  // Script positions are in pixels and the matrix holds twips, 20 to a pixel, so 12.5 becomes 250.
  ASSERT_TRUE(SetSpriteProperty(a, kPropX, 12.5));
  EXPECT_EQ(a->Node()->transform.matrix.tx, 250);
  EXPECT_EQ(GetSpritePropertyAsNumber(a, kPropX), 12.5);
  // 107374183 * 20 is 2147483660, which is 13 more than a signed 32-bit integer can hold. One
  // pixel less would still fit.
  ASSERT_TRUE(SetSpriteProperty(a, kPropX, 107374183));
  EXPECT_EQ(a->Node()->transform.matrix.tx, 0) << "twips beyond 32 bits store 0";
  EXPECT_FALSE(SetSpriteProperty(a, kPropX, std::nan("")));

  // Alpha is a percentage for scripts and a multiplier with 256 as one in the node: 50 percent is
  // stored as 128 and reads back as exactly 50.
  ASSERT_TRUE(SetSpriteProperty(a, kPropAlpha, 50));
  EXPECT_EQ(a->Node()->transform.color.channels[0].multiplier, 128);
  EXPECT_EQ(GetSpritePropertyAsNumber(a, kPropAlpha), 50);

  // The angle reads back as a half turn either way, so 270 returns as 270 - 360 = -90. The small
  // tolerance allows for floating-point rounding.
  ASSERT_TRUE(SetSpriteProperty(a, kPropRotation, 270));
  EXPECT_NEAR(GetSpritePropertyAsNumber(a, kPropRotation), -90, 1e-9);

  struct Blend {
    bool text;
    double number;
    const char* string;
    const char* expected;
  };
  // Rows run in order on the same clip. The unknown name follows a multiply row, so getting normal
  // shows that it resets the mode instead of leaving the old one. 259 acts like 3 because its low
  // byte is 3 (259 - 256).
  const Blend blends[] = {{false, 14, nullptr, "normal"}, {true, 0, "HARDLIGHT", "hardlight"},
                          {false, 3, nullptr, "multiply"}, {true, 0, "nonsense", "normal"},
                          {false, 259, nullptr, "multiply"}};
  for (const Blend& c : blends) {
    HeldValue v, out;
    if (c.text) v.SetChars(ctx, c.string);
    else v.SetNumber(ctx, c.number);
    ASSERT_TRUE(SetSpritePropertyValue(a, kPropBlendMode, v));
    ASSERT_TRUE(GetSpriteProperty(a, kPropBlendMode, &out));
    EXPECT_EQ(Text(out), c.expected);
  }

  HeldValue name, out;
  ASSERT_TRUE(GetSpriteProperty(b, kPropTarget, &out));
  EXPECT_EQ(Text(out), "/a/b");
  name.SetChars(ctx, "c");
  ASSERT_TRUE(SetSpritePropertyValue(b, kPropName, name));
  EXPECT_EQ(Path(b, '.'), "_level0.a.c") << "renaming drops the cached paths";
  EXPECT_FALSE(GetSpriteProperty(a, kPropForceFrameRate, &out));
  // Scripts count frames from one, so a clip standing on index 0 reports 1.
  EXPECT_EQ(GetSpritePropertyAsNumber(a, kPropCurrentFrame), 1);
  EXPECT_EQ(GetSpritePropertyAsNumber(a, kPropTotalFrames), 3);

  // Through the member read of a clip's object.
  HeldValue alpha;
  ASSERT_TRUE(player->GetMemberByName(a->Object(), "_alpha", &alpha));
  EXPECT_EQ(alpha.GetNumber(), 50);
}

TEST_F(TargetPathTest, FramesLoadedOfANestedClipWhileTheLevelLoads) {
  partialBytes = Movie(6);
  // Cut after the first frame: the level has not loaded all of its frames.
  size_t cut = partialBytes.size() - 8;
  SpriteInstance* partial = Load(partialBytes, 5, false, cut);
  ASSERT_NE(partial, nullptr);
  // Guards the setup: if the cut left all six frames in place, the nested check below would prove
  // nothing.
  ASSERT_LT(partial->FramesLoaded(), partial->FrameCount());
  EXPECT_EQ(GetSpritePropertyAsNumber(partial, kPropFramesLoaded), partial->FramesLoaded());
  SpriteInstance* nested = Child(partial, "a");
  ASSERT_NE(nested, nullptr);
  // The definition of a sits in full before the tag that places it, so the clip reports all three
  // of its frames although its level is still short of some.
  EXPECT_EQ(GetSpritePropertyAsNumber(nested, kPropFramesLoaded), GetSpritePropertyAsNumber(nested, kPropTotalFrames));
}

TEST_F(TargetPathTest, PathsResolve) {
  ScriptObject* global = GetGlobalObject(player, true);
  ASSERT_NE(global, nullptr);
  HeldValue x;
  ASSERT_TRUE(player->SetNewObject(&x, false));
  global->SetMember("x", x, true, 0, false);
  // Makes v an ordinary script member of level 0 that points at a. No clip is called v, so v.b can
  // only resolve through a member read, which the display-only call further down must refuse.
  HeldValue holder;
  holder.SetObject(a->Object());
  level0->Object()->SetMember("v", holder, true, 0, false);

  struct Case {
    // The clip a relative path starts from. A leading slash, _root, _global or a level name starts
    // elsewhere, whichever clip asks.
    SpriteInstance* from;
    const char* path;
    ScriptObject* expected;
  };
  const std::string longName(128, 'n');
  const Case cases[] = {
      {level0, "_level0.a.b", b->Object()},
      {level0, "/a/b", b->Object()},
      {level0, "a/b", b->Object()},
      {b, "../b", b->Object()},
      {b, "_parent._parent", level0->Object()},
      {b, "_root.a", a->Object()},
      {b, "_global.x", x.GetObject()},
      {level0, "a:b", b->Object()},
      {level0, "/_level0/a", a->Object()},
      {level0, "v.b", b->Object()},
      {level0, "_level3.a", Child(level3, "a")->Object()},
      {b, "/", level0->Object()},
      {level0, "_parent", nullptr},
      {level0, "a.zz", nullptr},
      {level0, "_level7", nullptr},
      {level0, longName.c_str(), nullptr},
      {level0, "", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolvePath(player, c.from->Object(), c.path, false), c.expected) << c.path;
  EXPECT_EQ(ResolvePath(player, level0->Object(), "v.b", true), nullptr) << "display only: no member reads";

  // A segment one character short of the limit is a name like any other.
  const std::string longest(127, 'n');
  HeldValue named;
  named.SetObject(b->Object());
  // Binds the 127-character name to b, so a successful lookup gives a known object that differs
  // from the nullptr of a failed one.
  level0->Object()->SetMember(longest.c_str(), named, true, 0, false);
  EXPECT_EQ(ResolvePath(player, level0->Object(), longest.c_str(), false), b->Object());
}

TEST_F(TargetPathTest, PathTexts) {
  EXPECT_EQ(Path(b, '.'), "_level0.a.b");
  EXPECT_EQ(Path(b, '/'), "/a/b");
  EXPECT_EQ(Path(b, '.'), "_level0.a.b") << "from the cache";
  EXPECT_EQ(Path(level0, '.'), "_level0");
  // Slash syntax leaves level 0 unnamed and writes its root as a bare slash, while other levels
  // keep their name in front, as in _level3/a.
  EXPECT_EQ(Path(level0, '/'), "/");
  SpriteInstance* a3 = Child(level3, "a");
  EXPECT_EQ(Path(a3, '.'), "_level3.a");
  EXPECT_EQ(Path(a3, '/'), "_level3/a");

  struct Level {
    const char* text;
    bool strict;
    int32_t expected;
  };
  // Strict mode decides what may follow the digits: a slash or a single dot is accepted, a letter
  // or a second dot gives -1. Without it, reading stops at the x and 3 is kept. The prefix is
  // case-sensitive and at least one digit is needed.
  const Level levels[] = {{"_level0", false, 0},    {"_flash12", true, 12},  {"_level3/", true, 3},
                          {"_level3x", true, -1},   {"_level3x", false, 3},  {"_Level3", false, -1},
                          {"_level", false, -1},    {"_level1.5", true, 1},  {"_level1.5.5", true, -1}};
  for (const Level& l : levels) EXPECT_EQ(LevelNumberOf(l.text, l.strict), l.expected) << l.text;
  EXPECT_TRUE(IsSameWindow(""));
  EXPECT_TRUE(IsSameWindow("_SELF"));
  EXPECT_FALSE(IsSameWindow("_blank"));
}

// The last segment names the variable and what comes before it selects the clip. The result is a
// slash path, a colon and the variable, with the level always written out: _level0/a/b:x, where
// TargetPathText would give just /a/b for the clip.
TEST_F(TargetPathTest, VariableBindingPaths) {
  const std::string tooLong = "a/" + std::string(127, 'v');
  struct Case {
    SpriteInstance* from;
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {b, "x", "_level0/a/b:x"},
      {b, "../y", "_level0/a:y"},
      {b, "/a/z", "_level0/a:z"},
      {b, "_root.q", "_level0:q"},
      {level0, "a.b.w", "_level0/a/b:w"},
      {level0, "a:w", "_level0/a:w"},
      {b, "_global.g", "_global:g"},
      {b, "_level3/k", "_level3:k"},
      {b, "_parent._parent.top", "_level0:top"},
      {b, tooLong, nullptr},
  };
  for (const Case& c : cases) {
    char* made = VariableBindingPath(player, c.from, c.text.c_str());
    if (c.expected) {
      ASSERT_NE(made, nullptr) << c.text;
      EXPECT_STREQ(made, c.expected) << c.text;
    } else {
      EXPECT_EQ(made, nullptr) << c.text;
    }
    // The returned text belongs to the caller; for a refused path the pointer is null here.
    PlyxMem::FreeEntry(made);
  }
}

TEST_F(TargetPathTest, FrameTargets) {
  struct Case {
    const char* text;
    SpriteInstance* clip;
    int32_t frame;
  };
  // Frame numbers in the text count from one and results from zero, so 5 gives 4. A number is not
  // checked against the clip's length: a has three frames, yet a:7 gives 6. Zero and unknown
  // labels or clips yield no target. With no starting clip, a bare number applies to level 0.
  const Case cases[] = {{"5", level0, 4},      {" +2", level0, 1}, {"a:7", a, 6},        {"a:intro", a, 1},
                        {"a.INTRO", a, 1},     {"0", nullptr, 0},  {"a:none", nullptr, 0}, {"zz:3", nullptr, 0},
                        {"/a/b:1", b, 0}};
  for (const Case& c : cases) {
    // No row expects -5, so a successful call that forgot to write the frame would be noticed.
    int32_t frame = -5;
    EXPECT_EQ(ResolveFrameTarget(player, nullptr, c.text, &frame), c.clip) << c.text;
    if (c.clip) {
      EXPECT_EQ(frame, c.frame) << c.text;
    }
  }
}

TEST_F(TargetPathTest, ThePlayerDestroysTheRootsItLists) {
  std::vector<uint8_t> bytes = Movie(2);
  // Created directly instead of through Load, which would enter it in roots and have this fixture
  // destroy it before the player could.
  SpriteInstance* owned = SpriteInstance::Create(player, 9);
  ASSERT_NE(owned, nullptr);
  ASSERT_TRUE(owned->LoadFromMemory(bytes.data(), bytes.size(), SpriteInstance::kBorrow));
  player->AddLevelRoot(owned);
  owned->GotoFrame(1, false);
  // Not in roots: the player's destruction in TearDown frees it, and the
  // fixture checks that every block came back.
  EXPECT_EQ(player->FindLevelRoot(9), owned);
}

TEST_F(TargetPathTest, LibrariesDoNotShadowLevels) {
  std::vector<uint8_t> libraryBytes = Movie(1);
  // Shares number 0 with level0 and comes first in the list, so a search that took the first root
  // with a matching number would return the library.
  SpriteInstance* library = Load(libraryBytes, 0, true);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(player->FirstLevelRoot(), library) << "libraries sit at the head of the list";
  EXPECT_EQ(player->FindLevelRoot(0), level0);
  EXPECT_EQ(player->FindLevelRoot(3), level3);
  EXPECT_EQ(player->FindLevelRoot(4), nullptr);
}

TEST_F(TargetPathTest, UrlDispatch) {
  MovieContext* sandboxed = player->Security().FindOrCreateContext("file:///c/m.swf", 1, SecurityManager::kReuse);
  MovieContext* networked = player->CurrentContext();
  ASSERT_NE(sandboxed, nullptr);
  EXPECT_FALSE(DispatchUrl(player, "javascript:alert(1)", "_blank", nullptr, 0, sandboxed));
  EXPECT_FALSE(DispatchUrl(player, "JavaScript:alert(1)", "_blank", nullptr, 0, nullptr)) << "no context";
  EXPECT_TRUE(host.port.CallsNamed("OpenUrlInWindow").empty());
  // Accepted without a context, unlike the same-window http url at the end. The scheme must
  // therefore have been recognised despite its capital letter.
  EXPECT_TRUE(DispatchUrl(player, "Print:x", "", nullptr, 0, nullptr));
  EXPECT_FALSE(DispatchUrl(player, "fscommand:quit", "", nullptr, 0, networked));
  EXPECT_TRUE(DispatchUrl(player, "http://www.example.com/page.html", "_blank", nullptr, 0, networked));
  // A count of one also shows that neither the print request nor the refused fscommand opened a
  // window.
  ASSERT_EQ(host.port.CallsNamed("OpenUrlInWindow").size(), 1u);
  EXPECT_EQ(host.port.lastUrl, "http://www.example.com/page.html");
  EXPECT_EQ(host.port.lastWindow, "_blank");
  EXPECT_FALSE(DispatchUrl(player, "http://www.example.com/", "", nullptr, 0, nullptr))
      << "a same-window url without a movie context is refused";
}

}  // namespace
}  // namespace plyx
