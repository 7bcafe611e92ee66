// The movie instance as the core's port: a movie's drawing reaches the
// player's host through the render context, and the game's script classes
// are made and bound through the player's class table; a text field's
// device-font text is drawn from the host's glyph textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "plyx/classes/text/edittext.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/hostclass.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/valuehandle.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "testsupport/plyx/glyphfonts.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;
using authoring::SwfWriter;

class PortOwner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
};

// An 800 x 600 movie showing an opaque red square of 50 pixels.
std::vector<uint8_t> RedSquareMovie() {
  // Lengths are in twentieths of a pixel, so 16000 by 12000 is 800 by 600. The rate is 8.8 fixed
  // point, so 30 << 8 means 30 frames a second, and the last argument is the frame count.
  SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  authoring::SwfShape shape;
  authoring::SwfFillStyle red;
  red.rgba = 0xFF0000FFu;
  shape.fills.push_back(red);
  // The four edges of 1000 units go right, down, left and up, back to the start, so the outline
  // closes around the filled area.
  shape.records = {authoring::SwfShapeRecord::Move(0, 0), authoring::SwfShapeRecord::Styles(1, -1, -1),
                   authoring::SwfShapeRecord::Line(1000, 0), authoring::SwfShapeRecord::Line(0, 1000),
                   authoring::SwfShapeRecord::Line(-1000, 0), authoring::SwfShapeRecord::Line(0, -1000)};
  // Tag 32 is DefineShape3, whose colours carry alpha. The 1 is the character id that the
  // placement below refers to.
  w.DefineShapeTag(32, 1, authoring::SwfRect{0, 1000, 0, 1000}, shape);
  authoring::SwfPlace place;
  place.depth = 1;
  place.character = 1;
  place.hasMatrix = true;
  w.PlaceObject2(place);
  return w.ShowFrame().End().Finish();
}

// Gives each test a player whose movie is loaded and advanced once. The memory host is declared
// first and so is destroyed last, after everything that may still use it.
class MoviePort : public ::testing::Test {
 protected:
  void SetUp() override {
    player = new PlyxApiPlayerImpl(&owner);
    ASSERT_EQ(player->SetHost(&host), 0);
    const std::vector<uint8_t> movie = RedSquareMovie();
    ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
    // Any answer from 0 up passes; only a negative one is a failure.
    ASSERT_EQ(player->Advance(33000, 0, 0, 1) < 0, false);
  }
  // Deleting null does nothing, so a test may delete the player itself as long as it then sets the
  // pointer to null. The blocks are counted after the delete, since a living player still holds
  // some.
  void TearDown() override {
    delete player;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  PlayerCore* Core() { return player->Movie()->Core()->Player(); }

  testsupport::ScopedPlyxMemHost mem{0};
  PortOwner owner;
  RecordingHost host;
  PlyxApiPlayerImpl* player = nullptr;
};

TEST_F(MoviePort, AMovieDrawsThroughThePlayersHost) {
  // Drops the calls recorded during loading and advancing, so that the first slot checked below
  // belongs to the render.
  host.calls.clear();
  ASSERT_GE(player->Render(), 0);
  const std::vector<uint32_t> slots = host.Slots();
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.front(), RecordingHost::kBeginMovieRender);
  EXPECT_EQ(slots.back(), RecordingHost::kEndMovieRender);
  EXPECT_EQ(host.CountOf(RecordingHost::kEndMovieRender), 1u);
  // The square's mesh, two triangles, drawn from host memory.
  const auto draw = std::find_if(host.calls.begin(), host.calls.end(),
                                 [](const RecordingHost::Call& c) { return c.slot == RecordingHost::kDrawPrimitives; });
  ASSERT_NE(draw, host.calls.end());
  EXPECT_EQ(draw->argument, 6u);
  // The host reads the render context's transform while it draws.
  float m[4][4];
  host.GetTransform(m);
  EXPECT_FLOAT_EQ(m[0][0], 1.0f) << "no context is left set after the render";
}

// The core's matrix call-outs step the movie's render context one at a
// time: the world stack, and the texture stack for any other selector.
TEST_F(MoviePort, MatrixCallOutsStepTheMoviesMatrixStacks) {
  HostContext* context = Core()->GetHostContext();
  ASSERT_NE(context, nullptr);
  PlyxRenderContext& rc = player->Movie()->RenderContext();
  // The depth and the top matrix are kept so that the end of the test can show that a single pop
  // undoes every step between.
  const uint32_t depth = rc.StackA().Count();
  const PlyxMatrix before = rc.StackA().Top();
  PlyxPort::SelectMatrix(context, 0);
  // The push has to come first, because SetMatrix2D overwrites the top entry and the pop below
  // could not bring the old matrix back.
  PlyxPort::PushMatrix(context);
  EXPECT_EQ(rc.StackA().Count(), depth + 1);
  const float m[6] = {2, 0, 0, 3, 5, 7};
  PlyxPort::SetMatrix2D(context, m);
  PlyxPort::TranslateMatrix(context, 1, 1, 0);
  PlyxPort::ScaleMatrix(context, 10, 10, 1);
  // The translation runs through the matrix set before it: 5 + 2 * 1 = 7 and 7 + 3 * 1 = 10. The
  // scale then turns 2 and 3 into 20 and 30 and leaves the translation alone. Scaling first would
  // have moved x to 5 + 20 * 1 = 25.
  const PlyxMatrix top = rc.StackA().Top();
  EXPECT_FLOAT_EQ(top.m[0][0], 20.0f);
  EXPECT_FLOAT_EQ(top.m[1][1], 30.0f);
  EXPECT_FLOAT_EQ(top.m[0][3], 7.0f) << "the translation goes through the matrix set before it";
  EXPECT_FLOAT_EQ(top.m[1][3], 10.0f);

  // No push precedes the write that follows, so the matrix simply replaces the top of the texture
  // stack.
  PlyxPort::SelectMatrix(context, 2);
  EXPECT_EQ(&rc.Current(), &rc.StackB());
  PlyxPort::SetMatrix2D(context, m);
  EXPECT_FLOAT_EQ(rc.StackB().Top().m[1][1], 3.0f);
  EXPECT_FLOAT_EQ(rc.StackA().Top().m[1][1], 30.0f) << "the world stack is left alone";
  // The pop works on the selected stack, so the world stack has to be chosen again first. The pop
  // answers the count that is left, here the depth from the start.
  PlyxPort::SelectMatrix(context, 0);
  EXPECT_EQ(PlyxPort::PopMatrix(context), depth);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(rc.StackA().Top().m[r][c], before.m[r][c]) << r << "," << c;
}

TEST(MovieText, AFieldsDeviceTextIsDrawnFromTheHostsGlyphTextures) {
  testsupport::ScopedPlyxMemHost mem{0};
  testsupport::SquareGlyphFonts fonts;
  // The font services are set on the library and not on a player, so they are in place before any
  // player exists. They have to be taken away at the end, or the library would keep a pointer to a
  // dead local.
  ASSERT_EQ(PlyxLib::SetHostServices(&fonts), 0);
  {
    // The inner block ends the player's life before the glyph releases are compared with the
    // renders.
    SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
    authoring::SwfEditText field;
    field.id = 1;
    // No font, size or colour is set here, so the 12 pixels and the opaque black checked below are
    // what an unset field gives.
    field.flags = EditText::kHasText | EditText::kReadOnly;
    field.initialText = "ab";
    w.DefineEditText(field);
    authoring::SwfPlace place;
    place.depth = 1;
    place.character = 1;
    w.PlaceObject2(place);
    const std::vector<uint8_t> movie = w.ShowFrame().End().Finish();
    // The player is declared last and so is destroyed first, while the owner and the host it
    // points to are still there.
    PortOwner owner;
    RecordingHost host;
    PlyxApiPlayerImpl player(&owner);
    ASSERT_EQ(player.SetHost(&host), 0);
    ASSERT_EQ(player.LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
    ASSERT_GE(player.Advance(33000, 0, 0, 1), 0);
    host.calls.clear();
    // Glyphs rendered before this point are subtracted later, so that the count covers this render
    // alone.
    const int rendered = fonts.font.renders;
    ASSERT_GE(player.Render(), 0);
    // Twelve-point text: the face's font at 12 pixels renders a and b.
    EXPECT_EQ(fonts.sizes.back(), 12);
    EXPECT_EQ(fonts.font.renders - rendered, 2);
    // One run on the glyph texture: two quads in the field's colour.
    const auto texture = std::find_if(host.calls.begin(), host.calls.end(), [](const RecordingHost::Call& c) {
      return c.slot == RecordingHost::kSetTexture && c.argument == testsupport::SquareGlyphFonts::kTexture;
    });
    ASSERT_NE(texture, host.calls.end());
    // Searching onward from the bind, and not from the first call, shows that the draw comes after
    // the texture.
    const auto draw = std::find_if(texture, host.calls.end(), [](const RecordingHost::Call& c) {
      return c.slot == RecordingHost::kDrawPrimitives;
    });
    ASSERT_NE(draw, host.calls.end());
    // Two quads of two triangles with three vertices each make 2 * 2 * 3 = 12.
    EXPECT_EQ(draw->argument, 12u);
    // The reverse iterator made from the bind starts at the call just before it, so this finds the
    // last colour set ahead of the texture.
    const auto colour = std::find_if(std::make_reverse_iterator(texture), host.calls.rend(),
                                     [](const RecordingHost::Call& c) { return c.slot == RecordingHost::kSetColor; });
    ASSERT_NE(colour, host.calls.rend());
    // The recorded word has its alpha in the lowest byte.
    EXPECT_EQ(colour->argument, 0x000000FFu) << "opaque black";
  }
  EXPECT_EQ(fonts.font.releases, fonts.font.renders) << "the glyphs went back";
  EXPECT_EQ(PlyxLib::SetHostServices(nullptr), 0);
}

TEST_F(MoviePort, ClassTableRefusesUnknownIndicesAndDefinesItsClasses) {
  GameClassTable& classes = player->Classes();
  EXPECT_EQ(classes.Count(), 4u);
  ScriptValue self;
  ASSERT_TRUE(Core()->SetNewObject(&self, false));
  // Through the port, as the core's native constructor asks.
  EXPECT_EQ(player->Movie()->HostClassCreate(nullptr, self.GetObject(), 4, nullptr), nullptr);
  // With four classes the valid indices are 0 to 3, so the 4 above is the first one past the end.
  // 0xFFFFFFFF read as a signed number is -1 and would pass a signed test for less than 4.
  EXPECT_EQ(classes.CreateInstance(self.GetObject(), 0xFFFFFFFFu, 0, nullptr), nullptr);
  // A constructor that refuses its arguments makes no native part.
  EXPECT_EQ(classes.CreateInstance(self.GetObject(), 1, 0, nullptr), nullptr);
  // Finishing an instance gives its script object a toString, so its absence shows that the
  // refused constructor left the object as it was.
  EXPECT_EQ(self.GetObject()->FindMember("toString"), nullptr);
  // Null stands for an object that has no native part; both calls have to accept it.
  classes.DestroyInstance(nullptr);
  player->Movie()->HostClassOp1(nullptr, nullptr);
  // Registering defines one native constructor per class.
  ScriptValue global;
  ASSERT_TRUE(Core()->SetNewObject(&global, false));
  EXPECT_TRUE(classes.RegisterAll(Core(), global.GetObject()));
  ASSERT_EQ(global.GetObject()->SlotCount(), 4u);
  // The constructors share one handler, and the class index kept as user data is what tells them
  // apart. The slots follow the order of the table.
  for (uint32_t i = 0; i < 4; ++i) {
    const ScriptObject* constructor = global.GetObject()->SlotAt(i)->value.GetObject();
    ASSERT_NE(constructor, nullptr);
    EXPECT_EQ(constructor->Native()->handler, &HostClassConstructor);
    EXPECT_EQ(constructor->Native()->userData, i);
  }
  // Both values hold objects of the core, so they are cleared while the player still lives.
  global.Clear();
  self.Clear();
}

PlyxValueHandle* NoResult(NativeScriptObject*, uint32_t, PlyxValueHandle* const*) { return nullptr; }

TEST_F(MoviePort, MethodsAreBoundOnlyWhileThePlayerLives) {
  ScriptValue self;
  ASSERT_TRUE(Core()->SetNewObject(&self, false));
  // Held by a raw pointer because it has to outlive the player further down; the test deletes it
  // itself.
  auto* object = new NativeScriptObject(self.GetObject(), player);
  EXPECT_EQ(object->BindMethod("play", &NoResult), 0);
  EXPECT_NE(self.GetObject()->FindMember("play"), nullptr);
  EXPECT_EQ(object->MethodAt(0), &NoResult);
  EXPECT_EQ(player->Classes().CallMethod(object->MethodAt(0), object, 0, nullptr), nullptr);
  // An object kept past its player binds nothing.
  self.Clear();
  // The script value was cleared first, as its object belongs to the core that goes with the
  // player. Setting the pointer to null keeps TearDown from deleting the player twice.
  delete player;
  player = nullptr;
  // The object must not keep a dangling pointer, so its player now reads as null. The refused bind
  // adds nothing, and the count stays at the one method bound before.
  EXPECT_EQ(object->Player(), nullptr);
  EXPECT_EQ(object->BindMethod("stop", &NoResult), -1);
  EXPECT_EQ(object->MethodCount(), 1u);
  delete object;
}

// Answers the sum of its number arguments.
PlyxValueHandle* Sum(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  double sum = 0;
  for (uint32_t i = 0; i < argc; ++i) {
    double n = 0;
    // GetNumber answers 0 on success, so an argument that gives no number is left out of the sum.
    if (args[i]->GetNumber(&n) == 0) sum += n;
  }
  // The new handle is not kept here; it passes to the caller with the answer.
  auto* result = new PlyxValueHandle(object->Player(), nullptr);
  result->SetNumber(sum);
  return result;
}

TEST_F(MoviePort, ScriptCallsReachBoundMethodsWithTheirArgumentsAndResults) {
  ScriptValue self;
  ASSERT_TRUE(Core()->SetNewObject(&self, false));
  auto* object = new NativeScriptObject(self.GetObject(), player);
  GameClassTable::FinishInstance(object, "TweenEx");
  ASSERT_EQ(object->BindMethod("sum", &Sum), 0);
  // The script object carries the native part as an integer, which lets a call that arrives with
  // only the script object find it.
  self.GetObject()->SetNativeData(reinterpret_cast<uintptr_t>(object));
  // The core's method path, as a script's call runs it.
  auto call = [&](const char* name, std::vector<double> numbers, ScriptValue* result) {
    ScriptValue function;
    // A failed ASSERT leaves only this lambda, so the test itself would go on.
    ASSERT_TRUE(Core()->GetMemberByName(self.GetObject(), name, &function));
    ScriptObject* f = function.GetObject();
    ASSERT_NE(f, nullptr) << name;
    std::vector<ScriptValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) args[i].SetNumber(player->Memory(), numbers[i]);
    NativeCall c;
    c.player = Core();
    c.self = self.GetObject();
    c.function = f;
    c.args = args.data();
    c.argCount = static_cast<int32_t>(args.size());
    c.result = result;
    f->Native()->handler(c, static_cast<uint32_t>(f->Native()->userData));
    // The arguments and the function are released here. The result is left to the caller, which
    // clears it before the next call.
    for (ScriptValue& a : args) a.Clear();
    function.Clear();
  };
  ScriptValue result;
  // Both arguments are numbers, so the sum is 2 + 3.5 = 5.5, which a double holds exactly.
  call("sum", {2, 3.5}, &result);
  ASSERT_TRUE(result.IsNumber());
  EXPECT_EQ(result.GetNumber(), 5.5);
  result.Clear();
  call("toString", {}, &result);
  PlyxApiValue text(Core(), result);
  std::u16string got;
  // The lambda captures nothing and reaches the string through the user pointer; the assignment
  // there makes a copy of the text.
  text.GetString(
      [](void* user, const char16_t* t) {
        *static_cast<std::u16string*>(user) = t;
        return true;
      },
      &got);
  EXPECT_EQ(got, u"[object TweenEx]");
  result.Clear();
  call("valueOf", {}, &result);
  EXPECT_EQ(result.GetObject(), self.GetObject());
  result.Clear();
  // The link is cut before the native part is deleted, so the script object never holds a pointer
  // to freed memory.
  self.GetObject()->SetNativeData(0);
  self.Clear();
  delete object;
}

}  // namespace
