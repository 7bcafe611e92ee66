// Input dispatch over a started movie: pointer moves, presses and releases
// turned into button events with their pointer arguments, what Buttons
// show, condition and release actions, menus, several pointers, keys and
// their repeats, focus, the mouse capability, the stage's clip-event queue,
// damaged condition records, and typing into a focused text field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plyx/classes/natives/inputnatives.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/tablist.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "tools/plyxauthoring/avmasm.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace focus_test {

using authoring::AvmAsm;
using testsupport::HeldValue;
using authoring::SwfButtonCondition;
using authoring::SwfButtonRecord;
using authoring::SwfEditText;
using authoring::SwfFillStyle;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;
using A = AvmAsm;

struct Call {
  uint32_t tag;
  std::vector<double> args;  // booleans as 0/1, objects as -1, null as -2
};
std::vector<Call> calls;

void Record(NativeCall& call, uint32_t tag) {
  Call c{tag, {}};
  for (int32_t i = 0; i < call.argCount; ++i) {
    const ScriptValue& v = call.args[i].Inner();
    if (v.GetObject() || v.GetType() == ScriptValue::kSpriteRef)
      c.args.push_back(-1);
    else if (v.GetType() == ScriptValue::kNull)
      c.args.push_back(-2);
    else
      c.args.push_back(call.player->ToNumber(v));
  }
  calls.push_back(c);
}

// The input context a handler sees: {kind, user inputs so far, the key
// record's code or -1 without one}.
void RecordInput(NativeCall& call, uint32_t tag) {
  const KeyRecord* key = call.player->InputKeyRecord();
  calls.push_back(Call{tag, {static_cast<double>(call.player->CurrentInputKind()),
                             static_cast<double>(call.player->UserInputCount()),
                             key ? static_cast<double>(key->code) : -1.0}});
}

constexpr uint16_t kSquare = 1, kOverArt = 2, kDownArt = 3;
constexpr uint16_t kButton = 10, kMenu = 11, kOldButton = 12, kClip = 20, kLabelled = 21;

SwfShape Square(int32_t size) {
  SwfShape s;
  s.fills.push_back(SwfFillStyle{});
  s.records = {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1), SwfShapeRecord::Line(size, 0),
               SwfShapeRecord::Line(0, size), SwfShapeRecord::Line(-size, 0), SwfShapeRecord::Line(0, -size)};
  return s;
}

SwfPlace At(uint16_t depth, uint16_t character, int32_t x, int32_t y, const char* name) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  p.hasMatrix = true;
  p.matrix.tx = x;
  p.matrix.ty = y;
  p.hasName = true;
  p.name = name;
  return p;
}

// Actions that set a variable of the target to 1.
std::vector<uint8_t> SetVar(const char* name) {
  A a;
  a.Push({A::Str(name), A::Int(1)}).Op("SetVariable").End();
  return a.Bytes();
}

SwfButtonRecord Rec(uint8_t flags, uint16_t character, uint16_t depth) {
  SwfButtonRecord r;
  r.flags = flags;
  r.character = character;
  r.depth = depth;
  return r;
}

// A button whose up, over and down states each show their own child, and
// conditions: release, dragOut, the key codes 13 and 1.
std::vector<SwfButtonCondition> ButtonConditions() {
  return {{1u << 3, SetVar("released")},
          {1u << 4, SetVar("draggedOut")},
          {13u << 9, SetVar("enter")},
          {1u << 9, SetVar("left")}};
}

class FocusDispatchTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    context->AddRef();
    player->SetCurrentContext(context);
    host.port.useClock = true;
    host.port.clockMs = 1000;
    player->SetDeviceCapabilities(0x10);
  }
  void TearDown() override {
    calls.clear();
    if (context) context->Release();
    PlayerFixture::TearDown();
  }
  SwfWriter Dictionary(uint16_t frames = 1) {
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, frames);
    w.DefineShapeTag(32, kSquare, SwfRect{0, 1000, 0, 1000}, Square(1000));
    w.DefineShapeTag(32, kOverArt, SwfRect{0, 500, 0, 500}, Square(500));
    w.DefineShapeTag(32, kDownArt, SwfRect{0, 800, 0, 800}, Square(800));
    w.DefineButton2(kButton, false, {Rec(1, kSquare, 1), Rec(2, kOverArt, 2), Rec(4, kDownArt, 3), Rec(8, kSquare, 4)},
                    ButtonConditions());
    w.DefineButton2(kMenu, true, {Rec(1 | 8, kSquare, 1)}, {{1u << 8, SetVar("menuIdle")}});
    w.DefineButton(kOldButton, {Rec(1 | 8, kSquare, 1)}, SetVar("oldRan"));
    w.DefineSprite(kClip, 1, SwfWriter::Tags().PlaceObject2(At(1, kSquare, 0, 0, "s")).ShowFrame().End().Bytes());
    SwfWriter labelled = SwfWriter::Tags();
    for (const char* label : {"_up", "_over", "_down"})
      labelled.PlaceObject2(At(1, kSquare, 0, 0, "s")).FrameLabel(label).ShowFrame().RemoveObject2(1);
    w.DefineSprite(kLabelled, 3, labelled.End().Bytes());
    return w;
  }
  // Starts the movie: every object placed, the start's scripts run.
  void Start(SwfWriter& w) {
    w.PlaceObject2(At(1, kClip, 0, 0, "clip"))
        .PlaceObject2(At(2, kButton, 5000, 0, "btn"))
        .PlaceObject2(At(3, kMenu, 0, 5000, "menu"))
        .PlaceObject2(At(4, kOldButton, 5000, 5000, "old"))
        .PlaceObject2(At(5, kLabelled, 10000, 0, "lab"))
        .ShowFrame()
        .End();
    Load(w);
  }
  // Starts the movie the writer holds, its frames written.
  void Load(SwfWriter& w) {
    movie = w.Finish();
    root = SpriteInstance::Create(player, 0);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow));
    player->AddLevelRoot(root);
    player->Advance(true, false, 0);
    ASSERT_TRUE(player->MovieStarted());
    global = GetGlobalObject(player, true);
    ASSERT_NE(global, nullptr);
  }
  DisplayNode* Node(const char* name) {
    for (DisplayNode* n = root->Node()->firstChild; n; n = n->next)
      if (n->name && std::strcmp(n->name->Chars(), name) == 0) return n;
    return nullptr;
  }
  ScriptObject* Object(const char* name) {
    DisplayNode* n = Node(name);
    return n && n->sprite ? n->sprite->Object() : nullptr;
  }
  void Method(ScriptObject* on, const char* name, uint32_t tag, NativeHandler handler = &Record) {
    HeldValue fn;
    ASSERT_TRUE(player->SetNewObject(&fn, true));
    fn.GetObject()->SetNativeHandler(handler);
    fn.GetObject()->SetNativeData(tag);
    on->SetMember(name, fn, false, 0, false);
  }
  void Listen(const char* className, const char* method, uint32_t tag, NativeHandler handler = &Record) {
    HeldValue cls, listeners, listener;
    ASSERT_TRUE(player->GetMemberByName(global, className, &cls, 1) && cls.GetObject()) << className;
    ASSERT_TRUE(player->GetMemberByName(cls.GetObject(), "_listeners", &listeners) && listeners.GetObject());
    ASSERT_TRUE(player->SetNewObject(&listener, false));
    Method(listener.GetObject(), method, tag, handler);
    listeners.GetObject()->SetElement(static_cast<int32_t>(listeners.GetObject()->GetLength()), listener, false);
  }
  void Pointer(int32_t code, uint32_t pointer, int32_t x, int32_t y, uint32_t button = 0) {
    EXPECT_EQ(FocusDispatch::PointerInput(player, pointer, button, x, y, code, 0), 1);
    player->RunPendingWork();
  }
  void Key(int32_t code, int32_t key) {
    EXPECT_EQ(FocusDispatch::KeyInput(player, key, "", 0, code), 1);
    player->RunPendingWork();
  }
  std::string Var(const char* name, SpriteInstance* on = nullptr) {
    HeldValue v;
    if (!player->GetMemberByName((on ? on : root)->Object(), name, &v) || v.IsUndefined()) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    PlyxMem::FreeEntry(t);
    return s;
  }
  std::vector<uint32_t> Tags() const {
    std::vector<uint32_t> t;
    for (const Call& c : calls) t.push_back(c.tag);
    return t;
  }
  // The depths of the button's children (its shown state records).
  std::vector<int32_t> Shown(DisplayNode* button) {
    std::vector<int32_t> d;
    for (DisplayNode* n = button->firstChild; n; n = n->next) d.push_back(n->depth);
    return d;
  }

  // Assembles the text and runs it on level 0 as a script of its own.
  void Run(const std::string& text) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(authoring::AssembleText(text, &code, nullptr, &error)) << error;
    blocks.push_back(code);
    ASSERT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(code.size())));
    ASSERT_TRUE(player->ExecuteActions(false));
  }

  MovieContext* context = nullptr;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> movie;
  SpriteInstance* root = nullptr;
  ScriptObject* global = nullptr;
};

using D = std::vector<double>;
using T = std::vector<uint32_t>;
using Depths = std::vector<int32_t>;

TEST_F(FocusDispatchTest, PressesReleasesAndWhatButtonsShow) {
  SwfWriter w = Dictionary();
  Start(w);
  DisplayNode* btn = Node("btn");
  ASSERT_NE(btn, nullptr);
  EXPECT_EQ(Shown(btn), Depths{1}) << "placed buttons show their up state";
  Method(Object("clip"), "onRollOver", 1);
  Method(Object("clip"), "onRollOut", 2);
  Method(Object("btn"), "onRollOver", 11);
  Method(Object("btn"), "onPress", 13);
  Listen("Mouse", "onMouseDown", 30);

  Pointer(FocusDispatch::kPointerMove, 0, 500, 500);
  ASSERT_EQ(Tags(), T{1});
  EXPECT_EQ(calls[0].args, (D{0, 0})) << "pointer and other pointers over; the control value is not an argument";
  calls.clear();

  // A press somewhere new: the move's rollOut and rollOver come first.
  Pointer(FocusDispatch::kPointerDown, 0, 5200, 300);
  EXPECT_EQ(Tags(), (T{2, 11, 30, 13}));
  EXPECT_EQ(calls.back().args, (D{0, 0}));
  EXPECT_EQ(calls[2].args, (D{0, -1, 0, 5200, 300})) << "onMouseDown: button, clip under, pointer, x, y";
  EXPECT_EQ(Shown(btn), Depths{3}) << "down state while pressed";
  EXPECT_EQ(Var("released"), "<none>");

  Pointer(FocusDispatch::kPointerUp, 0, 5200, 300);
  EXPECT_EQ(Var("released"), "1") << "the release condition ran on the button's parent";
  EXPECT_EQ(Shown(btn), Depths{2}) << "over state after the release";
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  EXPECT_EQ(Shown(btn), Depths{1});
}

TEST_F(FocusDispatchTest, ReleaseInsideOrOutsideAfterMovingWhileDown) {
  SwfWriter w = Dictionary();
  Start(w);
  const char* names[] = {"onPress", "onRelease", "onReleaseOutside", "onDragOut", "onDragOver"};
  for (uint32_t i = 0; i < 5; ++i) Method(Object("clip"), names[i], i + 1);
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> moves;
    T expected;
  };
  const Case cases[] = {
      {{}, T{1, 2}},                                // no movement: the stored position is inside
      {{{3000, 3000}, {600, 600}}, T{1, 4, 5, 2}},  // left and came back: release
      {{{3000, 3000}}, T{1, 4, 3}},                 // left: releaseOutside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.size());
    Pointer(FocusDispatch::kPointerMove, 0, 500, 500);
    calls.clear();
    Pointer(FocusDispatch::kPointerDown, 0, 500, 500);
    for (const auto& m : c.moves) Pointer(FocusDispatch::kPointerMove, 0, m.first, m.second);
    Pointer(FocusDispatch::kPointerUp, 0, c.moves.empty() ? 500 : c.moves.back().first,
            c.moves.empty() ? 500 : c.moves.back().second);
    EXPECT_EQ(Tags(), c.expected);
  }
}

// Each transition starts its DefineButtonSound entry with its loop count
// (in and out points and the envelope skipped). Reading past a cut body is
// damaged movie data: error 3, which stops the player, and nothing played.
struct ButtonSoundCase {
  const char* what;
  size_t length;
  std::vector<std::pair<uint16_t, int64_t>> played;  // sound id, loops
  bool damaged;
};

class ButtonSoundTest : public FocusDispatchTest, public ::testing::WithParamInterface<ButtonSoundCase> {};

TEST_P(ButtonSoundTest, TransitionsPlayTheirSounds) {
  // over-up to idle: none; idle to over-up: 50 three times, with an
  // envelope; over-up to over-down: 51 with in and out points; over-down
  // to over-up: 50 once.
  const std::vector<uint8_t> sounds = {0, 0,  50, 0, 0x0C, 3, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8,
                                       51, 0, 0x03, 1, 0, 0, 0, 2, 0, 0, 0, 50, 0, 0x00};
  const ButtonSoundCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const size_t length = c.length < sounds.size() ? c.length : sounds.size();
  constexpr uint16_t kSounding = 40;
  SwfWriter w = Dictionary();
  w.Tag(248, {50, 0, 'a'}).Tag(248, {51, 0, 'b', 'c'});
  w.DefineButton2(kSounding, false, {Rec(1 | 2 | 4 | 8, kSquare, 1)}, {});
  std::vector<uint8_t> body{kSounding, 0};
  body.insert(body.end(), sounds.begin(), sounds.begin() + static_cast<std::ptrdiff_t>(length));
  w.Tag(17, body);
  w.PlaceObject2(At(10, kSounding, 0, 15000, "sounding"));
  host.port.Reply("HostCreateSound", 1);
  Start(w);
  std::vector<std::pair<uint16_t, int64_t>> played;
  for (const int32_t code : {FocusDispatch::kPointerMove, FocusDispatch::kPointerDown, FocusDispatch::kPointerUp,
                             FocusDispatch::kPointerMove}) {
    if (player->IsDead()) break;
    const size_t before = host.port.CallsNamed("PlaySound").size();
    Pointer(code, 0, played.size() == 3 ? 19000 : 500, played.size() == 3 ? 19000 : 15500);
    const auto calls = host.port.CallsNamed("PlaySound");
    if (calls.size() > before) played.emplace_back(player->CurrentSound()->id, calls.back().args[1]);
  }
  EXPECT_EQ(played, c.played);
  int errors = 0;
  for (const auto& call : host.port.CallsNamed("ReportError")) errors += call.args.size() == 2 && call.args[1] == 3;
  EXPECT_EQ(errors, c.damaged ? 1 : 0);
  EXPECT_EQ(player->IsDead(), c.damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ButtonSoundTest,
    ::testing::Values(ButtonSoundCase{"whole", 100, {{50, 3}, {51, 1}, {50, 1}}, false},
                      ButtonSoundCase{"cut inside the third entry", 24, {{50, 3}}, true},
                      ButtonSoundCase{"only the first entry", 2, {}, true}),
    [](const ::testing::TestParamInfo<ButtonSoundCase>& info) { return std::to_string(info.index); });

TEST_F(FocusDispatchTest, SeveralPointersAndMouseButtons) {
  SwfWriter w = Dictionary();
  Start(w);
  DisplayNode* btn = Node("btn");
  Method(Object("clip"), "onPress", 1);
  Method(Object("btn"), "onRollOut", 2);
  Method(Object("btn"), "onPress", 3);

  Pointer(FocusDispatch::kPointerMove, 0, 5500, 500);
  EXPECT_EQ(Shown(btn), Depths{2});
  // Pointer 1 presses the clip while pointer 0 hovers the button.
  Pointer(FocusDispatch::kPointerDown, 1, 500, 500);
  ASSERT_EQ(Tags(), T{1});
  EXPECT_EQ(calls[0].args, (D{1, 0}));
  Pointer(FocusDispatch::kPointerUp, 1, 500, 500);
  // Pointer 1 over the button too, then pressing it: the display follows
  // only pointer 0's mouse button 0.
  Pointer(FocusDispatch::kPointerMove, 1, 5600, 600);
  Pointer(FocusDispatch::kPointerDown, 1, 5600, 600);
  EXPECT_EQ(Shown(btn), Depths{2});
  EXPECT_EQ(calls.back().args, (D{1, 0}));
  Pointer(FocusDispatch::kPointerUp, 1, 5600, 600);
  calls.clear();
  // Pointer 1 leaves first, pointer 0 last.
  Pointer(FocusDispatch::kPointerMove, 1, 15000, 15000);
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  ASSERT_EQ(Tags(), (T{2, 2}));
  EXPECT_EQ(calls[0].args, (D{1, 1}));
  EXPECT_EQ(calls[1].args, (D{0, 0}));
  calls.clear();
  // Mouse button 1 presses but keeps the over state.
  Pointer(FocusDispatch::kPointerMove, 0, 5500, 500);
  Pointer(FocusDispatch::kPointerDown, 0, 5500, 500, 1);
  ASSERT_EQ(Tags(), T{3});
  EXPECT_EQ(calls[0].args, (D{0, 1}));
  EXPECT_EQ(Shown(btn), Depths{2});
  EXPECT_EQ(btn->interaction & 0xF, 0x8u | 0x2u);
}

TEST_F(FocusDispatchTest, MenusGoIdleWhenDraggedOutAndOldButtonsActOnRelease) {
  SwfWriter w = Dictionary();
  Start(w);
  DisplayNode* menu = Node("menu");
  DisplayNode* btn = Node("btn");
  Pointer(FocusDispatch::kPointerDown, 0, 500, 5500);
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  EXPECT_EQ(Var("menuIdle"), "1");
  EXPECT_EQ(menu->interaction, 0u);
  Pointer(FocusDispatch::kPointerUp, 0, 15000, 15000);

  Pointer(FocusDispatch::kPointerDown, 0, 5500, 500);
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  EXPECT_EQ(Var("draggedOut"), "1");
  EXPECT_EQ(btn->interaction & 1u, 1u) << "without trackAsMenu the down bit stays";
  Pointer(FocusDispatch::kPointerUp, 0, 15000, 15000);

  Pointer(FocusDispatch::kPointerDown, 0, 5500, 5500);
  EXPECT_EQ(Var("oldRan"), "<none>") << "a DefineButton acts on release only";
  Pointer(FocusDispatch::kPointerUp, 0, 5500, 5500);
  EXPECT_EQ(Var("oldRan"), "1");

  // A sprite acting as a button goes to its labelled frames.
  SpriteInstance* lab = Node("lab")->sprite;
  Method(lab->Object(), "onPress", 1);
  Pointer(FocusDispatch::kPointerDown, 0, 10500, 500);
  EXPECT_EQ(lab->CurrentFrame(), lab->FindFrameLabel("_down"));
  Pointer(FocusDispatch::kPointerUp, 0, 10500, 500);
  EXPECT_EQ(lab->CurrentFrame(), lab->FindFrameLabel("_over"));
  EXPECT_NE(lab->FindFrameLabel("_over"), lab->FindFrameLabel("_down"));
}

TEST_F(FocusDispatchTest, KeysReachConditionsClipEventsAndRepeat) {
  SwfWriter w = Dictionary();
  SwfPlace keyClip = At(6, kClip, 15000, 15000, "keys");
  keyClip.hasClipActions = true;
  keyClip.clipActions = SwfWriter::ClipActions({{0x40, SetVar("keyDownRan")}});
  w.PlaceObject2(keyClip);
  Start(w);
  Key(FocusDispatch::kKeyPress, 37);
  EXPECT_EQ(Var("left"), "<none>") << "the host's 37 is not the movie's 1";
  Key(FocusDispatch::kKeyPress, 1);
  EXPECT_EQ(Var("left"), "1");
  Key(FocusDispatch::kKeyPress, 13);
  EXPECT_EQ(Var("enter"), "1");

  SpriteInstance* keys = Node("keys")->sprite;
  Method(keys->Object(), "onKeyDown", 7);
  Key(FocusDispatch::kKeyDown, 65);
  EXPECT_EQ(Var("keyDownRan", keys), "1") << "clip-event handlers run for every sprite";
  EXPECT_TRUE(calls.empty()) << "onKeyDown only for pointer 0's current object";
  Key(FocusDispatch::kKeyUp, 65);
  ASSERT_TRUE(FocusDispatch::SetFocus(player, keys->Node(), 0));
  Key(FocusDispatch::kKeyDown, 65);
  EXPECT_EQ(Tags(), T{7});

  // A held key repeats: the flag from the second repeat on.
  const bool repeat[] = {false, true, true};
  for (bool r : repeat) {
    Key(FocusDispatch::kKeyPress, 65);
    EXPECT_EQ((player->Input().lastFlags & FocusDispatch::kKeyRepeat) != 0, r);
  }
}

TEST_F(FocusDispatchTest, EachInputPhaseCarriesItsContextAndOnlyPressesKeyDownsAndWheelsCount) {
  SwfWriter w = Dictionary();
  SwfPlace keyClip = At(6, kClip, 15000, 15000, "keys");
  keyClip.hasClipActions = true;
  // onClipEvent(keyDown) { probe(); }
  A probe;
  probe.Push({A::Int(0), A::Str("probe")}).Op("CallFunction").Op("Pop").End();
  keyClip.clipActions = SwfWriter::ClipActions({{0x40, probe.Bytes()}});
  w.PlaceObject2(keyClip);
  Start(w);
  Method(global, "probe", 8, &RecordInput);
  Listen("Mouse", "onMouseMove", 1, &RecordInput);
  Listen("Mouse", "onMouseDown", 2, &RecordInput);
  Method(Object("btn"), "onPress", 3, &RecordInput);
  Method(Object("btn"), "onRelease", 4, &RecordInput);
  Listen("Key", "onKeyDown", 5, &RecordInput);
  Listen("Key", "onKeyUp", 6, &RecordInput);
  Listen("Mouse", "onMouseWheel", 7, &RecordInput);
  const double n = player->UserInputCount();
  KeyRecord key = KeyRecord::Init(player->Context());
  key.code = 65;
  auto keyInput = [&](int32_t code) {
    EXPECT_EQ(FocusDispatch::KeyInput(player, 65, "a", 0, code, &key), 1);
    player->RunPendingWork();
  };

  Pointer(FocusDispatch::kPointerMove, 0, 5200, 300);
  Pointer(FocusDispatch::kPointerDown, 0, 5200, 300);
  Pointer(FocusDispatch::kPointerUp, 0, 5200, 300);
  keyInput(FocusDispatch::kKeyDown);
  keyInput(FocusDispatch::kKeyPress);
  keyInput(FocusDispatch::kKeyUp);
  EXPECT_EQ(FocusDispatch::PointerInput(player, 0, 0, 5200, 300, FocusDispatch::kPointerWheel, -3), 1);
  player->RunPendingWork();
  key.Release();
  // The key-down clip actions (8) run in the key down's context too.
  const std::vector<std::pair<uint32_t, D>> expected = {
      {1, {34, n, -1}},     {2, {32, n + 1, -1}}, {3, {32, n + 1, -1}}, {4, {33, n + 1, -1}},
      {8, {16, n + 2, 65}}, {5, {16, n + 2, 65}}, {6, {17, n + 2, 65}}, {7, {35, n + 3, -1}},
  };
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].tag, expected[i].first) << i;
    EXPECT_EQ(calls[i].args, expected[i].second) << "handler " << calls[i].tag;
  }
  EXPECT_EQ(player->UserInputCount(), n + 3) << "a release, a key press and a key up are not counted";
  EXPECT_EQ(player->CurrentInputKind(), 0) << "cleared after the phases";
  EXPECT_EQ(player->InputKeyRecord(), nullptr);

  // A frame script afterwards runs outside any input.
  calls.clear();
  const std::vector<uint8_t> code = probe.Bytes();
  ASSERT_TRUE(player->QueueActions(root, code.data(), static_cast<int32_t>(code.size())));
  ASSERT_TRUE(player->ExecuteActions(false));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (D{0, n + 3, -1}));
}

TEST_F(FocusDispatchTest, UrlRequestsTakeTheInputThatMadeThemToTheHost) {
  SwfWriter w = Dictionary();
  SwfPlace urls = At(6, kClip, 15000, 15000, "urls");
  urls.hasClipActions = true;
  A up, key;
  up.GetURL("FSCommand:up", "").GetURL("http://www.example.com/up.html", "_blank").End();
  key.GetURL("FSCommand:key", "").End();
  urls.clipActions = SwfWriter::ClipActions({{0x20, up.Bytes()}, {0x40, key.Bytes()}});
  w.PlaceObject2(urls);
  Start(w);
  const int64_t n = player->UserInputCount();
  Pointer(FocusDispatch::kPointerDown, 0, 200, 200);
  Pointer(FocusDispatch::kPointerUp, 0, 200, 200);
  Key(FocusDispatch::kKeyDown, 65);
  // A frame script's request carries no input kind.
  A frame;
  frame.GetURL("FSCommand:frame", "").End();
  const std::vector<uint8_t> code = frame.Bytes();
  ASSERT_TRUE(player->QueueActions(root, code.data(), static_cast<int32_t>(code.size())));
  player->RunPendingWork();
  player->RunPendingWork();  // its request waits for the next drain
  const auto host = this->host.port.CallsNamed("GetURL");
  ASSERT_EQ(host.size(), 3u);
  ASSERT_EQ(this->host.port.hostUrls.size(), 3u);
  EXPECT_EQ(this->host.port.hostUrls[0].first, "FSCommand:up");
  EXPECT_EQ(host[0].args, (std::vector<int64_t>{33, n + 1})) << "the release after one counted press";
  EXPECT_EQ(this->host.port.hostUrls[1].first, "FSCommand:key");
  EXPECT_EQ(host[1].args, (std::vector<int64_t>{16, n + 2}));
  EXPECT_EQ(host[2].args, (std::vector<int64_t>{0, n + 2}));
  const auto window = this->host.port.CallsNamed("OpenUrlInWindow");
  ASSERT_EQ(window.size(), 1u);
  EXPECT_EQ(this->host.port.lastUrl, "http://www.example.com/up.html");
  EXPECT_EQ(window[0].args, (std::vector<int64_t>{0, 33, n + 1})) << "no post data; the release's context";
}

TEST_F(FocusDispatchTest, APointersObjectFollowsANodePlacedInItsStead) {
  // Depth 2 holds a button, then nothing, the same button again, nothing,
  // a menu button, nothing, and a menu button again.
  SwfWriter w = Dictionary(7);
  w.PlaceObject2(At(1, kClip, 0, 0, "clip")).PlaceObject2(At(2, kButton, 5000, 0, "btn")).ShowFrame();
  w.RemoveObject2(2).ShowFrame().PlaceObject2(At(2, kButton, 5000, 0, "again")).ShowFrame();
  w.RemoveObject2(2).ShowFrame().PlaceObject2(At(2, kMenu, 5000, 0, "menu")).ShowFrame();
  w.RemoveObject2(2).ShowFrame().PlaceObject2(At(2, kMenu, 5000, 0, "menu2")).ShowFrame().End();
  Load(w);
  root->Stop();
  Method(Object("clip"), "onRollOver", 1);
  Listen("Selection", "onSetFocus", 9);
  const PointerState& s = player->Input().states[0];
  auto frame = [&](int32_t f) {
    root->GotoFrame(f, true);
    ASSERT_EQ(root->CurrentFrame(), f);
  };

  Pointer(FocusDispatch::kPointerMove, 0, 5200, 300);
  ASSERT_EQ(s.current, Node("btn"));
  const uint32_t word = s.lastWord;
  ASSERT_NE(word & (1u << 3), 0u) << "pointer 0 is over it";
  frame(1);
  EXPECT_EQ(s.current, nullptr);
  calls.clear();
  frame(2);
  DisplayNode* again = Node("again");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(s.current, again) << "the same button placed at the same depth takes the pointer's object back";
  EXPECT_EQ(again->interaction, word);
  EXPECT_EQ(Shown(again), Depths{2}) << "and shows the over state of its word";
  EXPECT_TRUE(calls.empty()) << "listeners hear of it when the queue runs, not while the frame is read";
  player->RunPendingWork();
  ASSERT_EQ(Tags(), T{9});
  EXPECT_EQ(calls[0].args, (D{-2, -1})) << "Selection's onSetFocus(null, the new button)";

  // Another character at that depth does not take it.
  frame(3);
  frame(4);
  EXPECT_EQ(s.current, nullptr);
  EXPECT_EQ(Node("menu")->interaction, 0u);
  // Nor does the same character once the pointer moved on.
  Pointer(FocusDispatch::kPointerMove, 0, 5300, 300);
  ASSERT_EQ(s.current, Node("menu"));
  frame(5);
  Pointer(FocusDispatch::kPointerMove, 0, 500, 500);
  ASSERT_EQ(s.current, Node("clip"));
  frame(6);
  EXPECT_EQ(s.current, Node("clip"));
  EXPECT_EQ(Node("menu2")->interaction, 0u);
}

TEST_F(FocusDispatchTest, AFocusedFieldFollowsAFieldOfTheSameVariable) {
  // Depth 7: a field of "typed", nothing, another field of "typed",
  // nothing, a field of "other".
  SwfWriter w = Dictionary(5);
  const char* variables[] = {"typed", "typed", "other"};
  for (uint16_t i = 0; i < 3; ++i) {
    SwfEditText def;
    def.id = static_cast<uint16_t>(30 + i);
    def.variable = variables[i];
    w.DefineEditText(def);
  }
  w.PlaceObject2(At(7, 30, 0, 0, "f0")).ShowFrame().RemoveObject2(7).ShowFrame();
  w.PlaceObject2(At(7, 31, 0, 0, "f1")).ShowFrame().RemoveObject2(7).ShowFrame();
  w.PlaceObject2(At(7, 32, 0, 0, "f2")).ShowFrame().End();
  Load(w);
  root->Stop();
  const PointerState& s = player->Input().states[0];
  ASSERT_TRUE(FocusDispatch::SetFocus(player, Node("f0"), 0));
  const uint32_t word = s.lastWord;
  ASSERT_NE(word & (1u << 17), 0u);
  root->GotoFrame(2, true);
  EXPECT_EQ(s.current, Node("f1")) << "a field of the same variable takes the focus";
  EXPECT_EQ(s.lastWord, word);
  root->GotoFrame(4, true);
  EXPECT_EQ(s.current, nullptr) << "a field of another variable does not";
}

TEST_F(FocusDispatchTest, ARebuildThatReplacesTheButtonHandsThePointerToTheNewNode) {
  // Frame 1 moves the button to ratio 7: going back to frame 0 rebuilds
  // the timeline and a new button (ratio 0) replaces it.
  SwfWriter w = Dictionary(2);
  w.PlaceObject2(At(2, kButton, 5000, 0, "btn")).ShowFrame();
  SwfPlace ratio;
  ratio.depth = 2;
  ratio.move = true;
  ratio.ratio = 7;
  w.PlaceObject2(ratio).ShowFrame().End();
  Load(w);
  root->Stop();
  const PointerState& s = player->Input().states[0];
  root->GotoFrame(1, true);
  Pointer(FocusDispatch::kPointerMove, 0, 5200, 300);
  DisplayNode* old = Node("btn");
  ASSERT_EQ(s.current, old);
  ASSERT_EQ(old->ratio, 7);
  root->GotoFrame(0, true);
  DisplayNode* fresh = Node("btn");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->ratio, 0);
  EXPECT_EQ(s.current, fresh);
  EXPECT_EQ(Shown(fresh), Depths{2}) << "over state";
}

TEST_F(FocusDispatchTest, FocusAndTheMouseCapability) {
  SwfWriter w = Dictionary();
  Start(w);
  DisplayNode* btn = Node("btn");
  Method(Object("btn"), "onRollOut", 1);
  Listen("Selection", "onSetFocus", 2);
  Pointer(FocusDispatch::kPointerDown, 2, 500, 500);
  ASSERT_TRUE(FocusDispatch::SetFocus(player, btn, 0));
  EXPECT_EQ(player->Input().states[0].current, btn);
  for (const PointerState& s : player->Input().states)
    for (int8_t b : s.buttons) EXPECT_NE(b, 1) << "focusing a button lifts every mouse button";
  calls.clear();
  ASSERT_TRUE(FocusDispatch::SetFocus(player, nullptr, 0));
  ASSERT_EQ(Tags(), (T{1, 2}));
  EXPECT_EQ(calls[1].args, (D{-1, -2})) << "Selection listeners hear (old, null)";
  EXPECT_EQ(player->Input().states[0].current, nullptr);

  // Without a mouse, the mouse-only methods do not run.
  player->SetDeviceCapabilities(0);
  calls.clear();
  Method(Object("clip"), "onMouseDown", 3);
  Method(Object("clip"), "onPress", 4);
  Method(Object("clip"), "onReleaseOutside", 5);
  Pointer(FocusDispatch::kPointerDown, 0, 500, 500);
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  Pointer(FocusDispatch::kPointerUp, 0, 15000, 15000);
  EXPECT_EQ(Tags(), T{4});
}

TEST_F(FocusDispatchTest, SetFocusByPathAndAlignmentChangesLookUnderThePointer) {
  SwfWriter w = Dictionary();
  Start(w);
  Method(Object("btn"), "onRollOver", 1);
  auto call = [&](void (*natives)(NativeCall&, uint32_t), uint32_t index, const char* text) {
    HeldValue arg, result;
    arg.SetChars(ctx, text);
    NativeCall c;
    c.player = player;
    c.args = &arg;
    c.argCount = 1;
    c.result = &result;
    natives(c, index);
    return player->ToBoolean(result);
  };
  EXPECT_TRUE(call(&SelectionNatives, 4, "btn")) << "a timeline button named by its path";
  EXPECT_EQ(player->Input().states[0].current, Node("btn"));
  EXPECT_FALSE(call(&SelectionNatives, 4, "s")) << "a shape is not focusable";
  EXPECT_FALSE(call(&SelectionNatives, 4, "clip")) << "a clip without button events or focusEnabled";

  // The button moves under a resting pointer when the alignment changes:
  // pointer 0's position is looked at again.
  ASSERT_TRUE(FocusDispatch::SetFocus(player, nullptr, 0));
  Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
  Node("btn")->transform.matrix.tx = 14800;
  Node("btn")->transform.matrix.ty = 14800;
  calls.clear();
  call(&StageNatives, 4, "TR");
  EXPECT_EQ(player->PendingEventCount(), 1u);
  player->RunPendingWork();
  EXPECT_EQ(Tags(), T{1});
  call(&StageNatives, 4, "RT");
  EXPECT_EQ(player->PendingEventCount(), 0u) << "the same alignment changes nothing";
}

TEST_F(FocusDispatchTest, DraggingWithAConstraintAndTheDropTarget) {
  SwfWriter w = Dictionary();
  Start(w);
  auto run = [&](const A& a) {
    std::vector<uint8_t> bytes = a.Bytes();
    ASSERT_TRUE(player->QueueActions(root, bytes.data(), static_cast<int32_t>(bytes.size())));
    player->RunPendingWork();
  };
  DisplayNode* clip = Node("clip");
  Pointer(FocusDispatch::kPointerMove, 0, 500, 500);
  // startDrag("clip", false, 0, 0, 100, 50): the translation stays within
  // 0..2000 x 0..1000 twips.
  A start;
  start.Push({A::Int(0), A::Int(0), A::Int(100), A::Int(50), A::Int(1), A::Int(0), A::Str("clip")})
      .Op("StartDrag")
      .End();
  run(start);
  struct Step {
    int32_t x, y, tx, ty;
  };
  const Step steps[] = {
      {1500, 700, 1000, 200},  // follows the pointer
      {4500, 700, 2000, 200},  // stops at the edge
      {3500, 700, 2000, 200},  // the pointer comes back, not yet past the grab point
      {2000, 900, 1500, 400},  // past it: follows again
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    Pointer(FocusDispatch::kPointerMove, 0, s.x, s.y);
    EXPECT_EQ(clip->transform.matrix.tx, s.tx);
    EXPECT_EQ(clip->transform.matrix.ty, s.ty);
  }
  A stop;
  stop.Op("EndDrag").End();
  run(stop);
  Pointer(FocusDispatch::kPointerMove, 0, 2500, 900);
  EXPECT_EQ(clip->transform.matrix.tx, 1500) << "no drag after stopDrag";

  // Locked to the centre and unconstrained: the clip's origin follows the
  // pointer, and the clip under it (the dragged one left out) is the drop
  // target, still read after the drag.
  A locked;
  locked.Push({A::Int(0), A::Int(1), A::Str("clip")}).Op("StartDrag").End();
  run(locked);
  Pointer(FocusDispatch::kPointerMove, 0, 10500, 500);
  EXPECT_EQ(clip->transform.matrix.tx, 10500);
  EXPECT_EQ(clip->transform.matrix.ty, 500);
  run(stop);
  EXPECT_EQ(Var("_droptarget", clip->sprite), "/lab");
  EXPECT_EQ(Var("_droptarget", Node("lab")->sprite), "");
}

// _xmouse and _ymouse: pointer 0 in the clip's space, in pixels (an unset
// position is the stage origin), 0 without a mouse; _url names the movie.
TEST_F(FocusDispatchTest, MousePropertiesFollowPointerZeroInTheClipsSpace) {
  SwfWriter w = Dictionary();
  Start(w);
  SpriteInstance* lab = Node("lab")->sprite;  // placed at (10000, 0) twips
  ASSERT_NE(lab, nullptr);
  auto mouse = [&](SpriteInstance* s) {
    return std::make_pair(GetSpritePropertyAsNumber(s, kPropXMouse), GetSpritePropertyAsNumber(s, kPropYMouse));
  };
  EXPECT_EQ(mouse(lab), std::make_pair(-500.0, 0.0)) << "no position yet";
  Pointer(FocusDispatch::kPointerMove, 0, 10400, 600);
  Pointer(FocusDispatch::kPointerMove, 1, 0, 0);
  EXPECT_EQ(mouse(lab), std::make_pair(20.0, 30.0));
  EXPECT_EQ(mouse(root), std::make_pair(520.0, 30.0)) << "pointer 1 moves nothing";
  player->SetDeviceCapabilities(0);
  EXPECT_EQ(mouse(lab), std::make_pair(0.0, 0.0));
  ASSERT_TRUE(root->SetUrl("http://www.example.com/m.swf"));
  HeldValue url;
  ASSERT_TRUE(GetSpriteProperty(lab, kPropUrl, &url));
  char* text = player->ValueToString(url);
  EXPECT_STREQ(text, "http://www.example.com/m.swf") << "a clip names the movie defining it";
  PlyxMem::FreeEntry(text);
}

TEST_F(FocusDispatchTest, QueuedClipEventsRun) {
  SwfWriter w = Dictionary();
  SwfPlace loading = At(6, kClip, 15000, 15000, "loading");
  loading.hasClipActions = true;
  loading.clipActions = SwfWriter::ClipActions({{0x1, SetVar("loaded")}});
  w.PlaceObject2(loading);
  Start(w);
  host.port.clockMs += 40;
  player->Advance(true, false, 0);
  EXPECT_EQ(Var("loaded", Node("loading")->sprite), "1") << "clip actions target their clip";
  EXPECT_EQ(player->GetStage().Events().Count(), 0u);

  // Load, unload, initialize and construct reach a sprite once; data and
  // enterFrame come as often as they happen.
  SpriteInstance* clip = Node("loading")->sprite;
  const char* names[] = {"onLoad", "onData", "onUnload", "onInitialize", "onConstruct", "onEnterFrame"};
  const uint32_t events[] = {SpriteInstance::kEventLoad,       SpriteInstance::kEventData,
                             SpriteInstance::kEventUnload,     SpriteInstance::kEventInitialize,
                             SpriteInstance::kEventConstruct,  0x2};
  for (uint32_t i = 0; i < 6; ++i) Method(clip->Object(), names[i], i + 1);
  calls.clear();
  for (int round = 0; round < 2; ++round)
    for (uint32_t event : events) player->GetStage().RaiseClipEvent(clip, event);
  FocusDispatch::RunQueuedClipEvents(player);
  EXPECT_EQ(Tags(), (T{2, 3, 4, 5, 6, 2, 6})) << "the load had at the start is not heard again";
}

// A clip's load call waits in the action queue behind the clip's first
// frame, so an onLoad that frame defines is heard.
TEST_F(FocusDispatchTest, TheLoadCallRunsAfterTheClipsFirstFrameCode) {
  constexpr uint16_t kSelfLoading = 31;
  SwfWriter w = Dictionary();
  // onLoad = function () { _root.loaded = 1; };
  A frame;
  A::Label end = frame.NewLabel();
  frame.Push({A::Str("onLoad")}).DefineFunction("", {}, end);
  frame.Push({A::Str("_root")}).Op("GetVariable").Push({A::Str("loaded"), A::Int(1)}).Op("SetMember");
  frame.Bind(end).Op("SetVariable").End();
  ASSERT_EQ(frame.Error(), "");
  w.DefineSprite(kSelfLoading, 1, SwfWriter::Tags().DoAction(frame.Bytes()).ShowFrame().End().Bytes());
  SwfPlace clip = At(6, kSelfLoading, 15000, 15000, "selfLoading");
  clip.hasClipActions = true;
  clip.clipActions = SwfWriter::ClipActions({{0x2, SetVar("ticked")}});
  w.PlaceObject2(clip);
  Start(w);
  EXPECT_EQ(Var("loaded"), "1");
}

// The tab list: which nodes are tab stops and in what order, and key
// presses going to the first stop that takes them.
class TabListTest : public FocusDispatchTest {
 protected:
  static constexpr uint16_t kHolder = 22, kInput = 23, kDynamic = 24, kKeys = 25, kMany = 26;
  void StartWithStops(bool withMany = false) {
    SwfWriter w = Dictionary();
    SwfEditText input;
    input.id = kInput;
    SwfEditText dynamic = input;
    dynamic.id = kDynamic;
    dynamic.flags = 0x8;  // read-only
    w.DefineEditText(input).DefineEditText(dynamic);
    w.DefineSprite(kHolder, 1, SwfWriter::Tags().PlaceObject2(At(1, kMenu, 0, 0, "inner")).ShowFrame().End().Bytes());
    w.DefineButton2(kKeys, false, {Rec(1 | 8, kSquare, 1)},
                    {{9u << 9, SetVar("k9")},
                     {37u << 9, SetVar("k37")},
                     {38u << 9, SetVar("k38")},
                     {13u << 9, SetVar("keysEnter")}});
    SwfWriter many = SwfWriter::Tags();
    for (uint16_t d = 1; d <= 20; ++d) many.PlaceObject2(At(d, kMenu, 0, 0, ("m" + std::to_string(d)).c_str()));
    w.DefineSprite(kMany, 1, many.ShowFrame().End().Bytes());
    w.PlaceObject2(At(6, kHolder, 15000, 0, "holder"))
        .PlaceObject2(At(7, kInput, 0, 15000, "field"))
        .PlaceObject2(At(8, kDynamic, 5000, 15000, "label"))
        .PlaceObject2(At(9, kKeys, 10000, 15000, "keys"));
    if (withMany) w.PlaceObject2(At(10, kMany, 15000, 15000, "many"));
    Start(w);
  }
  std::vector<std::string> TabNames() {
    std::vector<std::string> names;
    TabList& tabs = FocusDispatch::RebuildTabList(player);
    for (uint32_t i = 0; i < tabs.Count(); ++i) {
      DisplayNode* n = tabs.At(i);
      names.push_back(n && n->name ? n->name->Chars() : "<cleared>");
      if (n) {
        EXPECT_TRUE(n->flags & DisplayNode::kInTabList);
      }
    }
    return names;
  }
  // Sets a property of a node's object (nullptr: back to undefined).
  void Prop(const char* node, const char* name, const bool* value) {
    ScriptObject* o = Object(node);
    ASSERT_NE(o, nullptr) << node;
    HeldValue v;
    if (value) v.SetBoolean(*value);
    o->SetMember(name, v, true, 0, false);
  }
  void ClearVar(const char* name) {
    HeldValue v;
    root->Object()->SetMember(name, v, true, 0, false);
  }
};

TEST_F(TabListTest, StopsFollowTheirPropertiesInDisplayOrder) {
  StartWithStops();
  using Names = std::vector<std::string>;
  static const bool kTrue = true, kFalse = false;
  struct Case {
    const char* what;
    std::function<void(bool)> change;  // true: apply, false: undo
    Names expected;
  };
  const Case cases[] = {
      {"defaults", [](bool) {}, {"btn", "menu", "old", "inner", "field", "keys"}},
      {"a plain sprite made a stop keeps its place",
       [&](bool on) { Prop("clip", "tabEnabled", on ? &kTrue : nullptr); },
       {"clip", "btn", "menu", "old", "inner", "field", "keys"}},
      {"a tab index makes a sprite a stop but does not reorder",
       [&](bool on) { Node("holder")->tabIndex = on ? 1 : -1; },
       {"btn", "menu", "old", "holder", "inner", "field", "keys"}},
      {"a pointer's current object is a stop",
       [&](bool on) { player->Input().states[2].current = on ? Node("clip") : nullptr; },
       {"clip", "btn", "menu", "old", "inner", "field", "keys"}},
      {"a disabled button is left out", [&](bool on) { Prop("btn", "enabled", on ? &kFalse : nullptr); },
       {"menu", "old", "inner", "field", "keys"}},
      {"tabEnabled false leaves a button out", [&](bool on) { Prop("menu", "tabEnabled", on ? &kFalse : nullptr); },
       {"btn", "old", "inner", "field", "keys"}},
      {"tabChildren false hides a sprite's children",
       [&](bool on) { Prop("holder", "tabChildren", on ? &kFalse : nullptr); },
       {"btn", "menu", "old", "field", "keys"}},
      {"an invisible sprite hides its subtree",
       [&](bool on) { Node("holder")->SetVisible(!on, false); },
       {"btn", "menu", "old", "field", "keys"}},
      {"a disabled input field is left out", [&](bool on) { Prop("field", "enabled", on ? &kFalse : nullptr); },
       {"btn", "menu", "old", "inner", "keys"}},
      {"a sprite with button events is a stop",
       // last: the object keeps its event-method mark
       [&](bool on) {
         if (on) Method(Object("lab"), "onPress", 1);
       },
       {"btn", "menu", "old", "lab", "inner", "field", "keys"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(true);
    EXPECT_EQ(TabNames(), c.expected);
    c.change(false);
  }
  // Nodes that leave a rebuilt list lose their flag.
  DisplayNode* btn = Node("btn");
  Prop("btn", "tabEnabled", &kFalse);
  TabNames();
  EXPECT_FALSE(btn->flags & DisplayNode::kInTabList);
}

TEST_F(TabListTest, ListsPastOnePageAndRemovedNodes) {
  StartWithStops(true);
  std::vector<std::string> expected = {"btn", "menu", "old", "inner", "field", "keys"};
  for (int d = 1; d <= 20; ++d) expected.push_back("m" + std::to_string(d));
  ASSERT_EQ(TabNames(), expected) << "twenty stops in one sprite run past the first page";
  // Removed nodes, a sprite's children with it, are cleared in place.
  TabList& tabs = player->Tabs();
  player->GetStage().RemoveObjectAtDepth(root->Node(), 2);
  player->GetStage().RemoveObjectAtDepth(root->Node(), 10);
  ASSERT_EQ(tabs.Count(), expected.size());
  for (uint32_t i = 0; i < tabs.Count(); ++i) EXPECT_EQ(tabs.At(i) == nullptr, i == 0 || i >= 6) << i;
  EXPECT_EQ(TabNames(), (std::vector<std::string>{"menu", "old", "inner", "field", "keys"}));
}

TEST_F(TabListTest, KeyPressesGoToTheFirstStopThatTakesThem) {
  StartWithStops();
  const uint32_t saved = host.context.options;
  struct Case {
    uint32_t options;
    int32_t key;
    bool delivered;
  };
  const Case cases[] = {
      {0, 9, false},           {0x20000000, 9, false},  {0x28000000, 9, true},
      {0, 37, false},          {0x1, 37, true},         {0x20000001, 37, false},
      {0x28000000, 37, true},  {0, 38, true},           {0x20000000, 38, false},
      {0x28000000, 38, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "options " << std::hex << c.options << " key " << std::dec << c.key);
    host.context.options = c.options;
    const std::string var = "k" + std::to_string(c.key);
    Key(FocusDispatch::kKeyPress, c.key);
    EXPECT_EQ(Var(var.c_str()), c.delivered ? "1" : "<none>");
    ClearVar(var.c_str());
  }
  // The host's backwards tab is Tab with shift.
  host.context.options = 0x28000000;
  EXPECT_EQ(FocusDispatch::ShiftTabInput(player, FocusDispatch::kKeyPress), 1);
  player->RunPendingWork();
  EXPECT_EQ(Var("k9"), "1");
  EXPECT_TRUE(player->Input().lastFlags & FocusDispatch::kKeyShift);
  host.context.options = saved;

  // Enter: the earlier stop takes it; once that one is no stop, the later.
  Key(FocusDispatch::kKeyPress, 13);
  EXPECT_EQ(Var("enter"), "1");
  EXPECT_EQ(Var("keysEnter"), "<none>");
  static const bool kFalse = false;
  Prop("btn", "tabEnabled", &kFalse);
  Key(FocusDispatch::kKeyPress, 13);
  EXPECT_EQ(Var("keysEnter"), "1");
}

TEST_F(FocusDispatchTest, ShownStatesTakeTheirRecordsColourTransforms) {
  constexpr uint16_t kTinted = 30, kOldTinted = 31;
  SwfWriter w = Dictionary();
  authoring::SwfCxform half, plus;
  half.hasMult = true;
  half.mult[0] = 128;  // red
  plus.hasAdd = true;
  plus.add[2] = 40;  // blue
  SwfButtonRecord tinted = Rec(1, kSquare, 1);
  tinted.cxform = half;
  w.DefineButton2(kTinted, false, {tinted, Rec(1, kOverArt, 2)}, {});
  // Three records, two transforms: the third record has none.
  w.DefineButton(kOldTinted, {Rec(1, kSquare, 1), Rec(1, kOverArt, 2), Rec(1, kDownArt, 3)}, SetVar("x"));
  w.DefineButtonCxform(kOldTinted, {plus, half});
  w.PlaceObject2(At(6, kTinted, 0, 10000, "tinted")).PlaceObject2(At(7, kOldTinted, 5000, 10000, "oldTinted"));
  Start(w);
  auto shown = [&](const char* name) {
    std::vector<std::pair<int16_t, int16_t>> out;
    DisplayNode* b = Node(name);
    EXPECT_NE(b, nullptr) << name;
    for (DisplayNode* n = b ? b->firstChild : nullptr; n; n = n->next)
      out.emplace_back(n->transform.color.channels[1].multiplier, n->transform.color.channels[3].offset);
    return out;
  };
  using Pairs = std::vector<std::pair<int16_t, int16_t>>;
  EXPECT_EQ(shown("tinted"), (Pairs{{128, 0}, {256, 0}}));
  EXPECT_EQ(shown("oldTinted"), (Pairs{{256, 40}, {128, 0}, {256, 0}}));
}

TEST(FocusDispatchRecords, DamagedConditionRecordsAreNotReadPastTheirData) {
  const std::vector<uint8_t> whole = SwfWriter::Button2Body(false, {Rec(1, 1, 1)}, ButtonConditions());
  // Without the menu byte: what the dictionary keeps.
  const std::vector<uint8_t> body(whole.begin() + 1, whole.end());
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[cut ? cut : 1]);
    std::memcpy(bytes.get(), body.data(), cut);
    CharacterDef def{};
    def.kind = kCharButton;
    def.tagCode = 34;
    def.data = bytes.get();
    def.dataLength = static_cast<int32_t>(cut);
    DisplayNode node;
    node.Init();
    node.character = &def;
    for (int32_t key : {13, 1}) {
      int32_t length = -1;
      const uint8_t* actions = FocusDispatch::FindKeyPressActions(&node, key, &length);
      if (!actions) continue;
      EXPECT_GE(actions, bytes.get());
      EXPECT_LE(actions + length, bytes.get() + cut);
    }
    // The last record has no size: cut anywhere it loses its actions'
    // end but stays inside the data; cut before it, the key is not found.
    int32_t length = 0;
    const bool found = FocusDispatch::FindKeyPressActions(&node, 1, &length) != nullptr;
    EXPECT_EQ(found, cut >= body.size() - SetVar("left").size());
  }
  // Sizes that point past the data end the walk.
  std::vector<uint8_t> bad = body;
  bad[bad.size() - SetVar("left").size() - 4 - SetVar("enter").size() - 4] = 0xFF;
  CharacterDef def{};
  def.kind = kCharButton;
  def.tagCode = 34;
  def.data = bad.data();
  def.dataLength = static_cast<int32_t>(bad.size());
  DisplayNode node;
  node.Init();
  node.character = &def;
  int32_t length = 0;
  EXPECT_EQ(FocusDispatch::FindKeyPressActions(&node, 13, &length), nullptr);
  EXPECT_EQ(FocusDispatch::FindKeyPressActions(&node, 1, &length), nullptr);
}

// A field pressed with pointer 0 takes the focus and the caret; keys then
// edit it. Device fonts answer 10 pixels per character.
TEST_F(FocusDispatchTest, APressedFieldTakesTypedKeysAndTellsItsListeners) {
  host.port.Reply("GlyphAdvance", 10);
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  constexpr uint16_t kField = 30;
  SwfWriter w = Dictionary();
  SwfEditText def;
  def.id = kField;
  def.bounds = SwfRect{0, 4000, 0, 400};
  def.flags = EditText::kHasText;
  def.variable = "typed";
  def.initialText = "xy";
  w.DefineEditText(def).PlaceObject2(At(7, kField, 10000, 10000, "field"));
  Start(w);
  DisplayNode* node = Node("field");
  ASSERT_NE(node, nullptr);
  EditText* field = node->editText;
  ASSERT_NE(field, nullptr);
  ASSERT_NE(Object("field"), nullptr);
  Method(Object("field"), "onChanged", 1);
  Listen("Key", "onKeyUp", 2);
  Listen("Key", "onKeyDown", 3);

  // Left of the middle of x: the caret goes before it.
  Pointer(FocusDispatch::kPointerDown, 0, 10045, 10100);
  Pointer(FocusDispatch::kPointerUp, 0, 10045, 10100);
  EXPECT_EQ(player->Input().states[0].current, node);
  EXPECT_EQ(field->Caret(), 0);

  struct Step {
    int32_t key;
    const char* text;
    uint32_t flags;
    const char* shows;
    int32_t anchor, caret;
    bool changed;  // onChanged heard
    bool keyUp;    // the release reaches Key's listeners
  };
  const uint32_t shift = FocusDispatch::kKeyShift;
  const Step steps[] = {
      {65, "a", 0, "axy", 1, 1, true, true},
      {39, "", shift, "axy", 1, 2, false, true},  // shift+right selects x
      {66, "b", 0, "aby", 2, 2, true, true},      // typing replaces the selection
      {8, "", 0, "ay", 1, 1, true, true},         // backspace
      {46, "", 0, "a", 1, 1, true, true},         // delete
      {46, "", 0, "a", 1, 1, false, true},        // nothing after the caret
      {36, "", 0, "a", 0, 0, false, false},       // Home: its release is kept from the movie
      {35, "", shift, "a", 0, 1, false, false},   // shift+End selects to the end
      {37, "", 0, "a", 0, 0, false, true},        // left collapses the selection to its start
      {13, "\r", 0, " a", 1, 1, true, true},     // Enter in a single-line field types a space
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    calls.clear();
    EXPECT_EQ(FocusDispatch::KeyInput(player, step.key, step.text, step.flags, FocusDispatch::kKeyDown), 1);
    EXPECT_EQ(FocusDispatch::KeyInput(player, step.key, "", step.flags, FocusDispatch::kKeyUp), 1);
    player->RunPendingWork();
    char* text = field->TextOf(0, -1);
    EXPECT_EQ(std::string(text ? text : "<null>"), step.shows);
    PlyxMem::FreeEntry(text);
    EXPECT_EQ(field->Anchor(), step.anchor);
    EXPECT_EQ(field->Caret(), step.caret);
    // The field's listeners hear of a change after the key's own.
    T heard{3};
    if (step.changed) heard.push_back(1);
    if (step.keyUp) heard.push_back(2);
    EXPECT_EQ(Tags(), heard);
  }
  EXPECT_EQ(Var("typed"), " a") << "typed text is written to the bound variable";

  // Without the focus the field takes no keys.
  ASSERT_TRUE(FocusDispatch::SetFocus(player, nullptr, 0));
  Key(FocusDispatch::kKeyDown, 65);
  char* text = field->TextOf(0, -1);
  EXPECT_EQ(std::string(text ? text : "<null>"), " a");
  PlyxMem::FreeEntry(text);
}

// Page keys and the wheel scroll a focused multiline field; its listeners
// hear onScroller once per change.
TEST_F(FocusDispatchTest, ScrollingAFieldTellsItsListenersOnce) {
  host.port.Reply("GlyphAdvance", 10);
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  constexpr uint16_t kField = 30;
  SwfWriter w = Dictionary();
  SwfEditText def;
  def.id = kField;
  def.bounds = SwfRect{0, 4000, 0, 600};  // two lines of 240 twips show
  def.flags = EditText::kHasText | EditText::kMultiline;
  def.initialText = "1\n2\n3\n4\n5\n6";
  w.DefineEditText(def).PlaceObject2(At(7, kField, 10000, 10000, "field"));
  Start(w);
  DisplayNode* node = Node("field");
  ASSERT_NE(node, nullptr);
  EditText* field = node->editText;
  ASSERT_EQ(field->MaxScroll(), 4);
  Method(Object("field"), "onScroller", 1);
  Listen("Key", "onKeyUp", 2);
  ASSERT_TRUE(FocusDispatch::SetFocus(player, node, 0));

  calls.clear();
  Key(FocusDispatch::kKeyDown, 34);
  Key(FocusDispatch::kKeyUp, 34);
  EXPECT_EQ(field->Scroll(), 2) << "a page is the two lines shown";
  EXPECT_EQ(Tags(), T{1}) << "onScroller; the page key's release is kept from the movie";

  calls.clear();
  Key(FocusDispatch::kKeyDown, 33);
  EXPECT_EQ(field->Scroll(), 0);
  Key(FocusDispatch::kKeyDown, 33);
  EXPECT_EQ(Tags(), T{1}) << "a page up at the top changes nothing and tells nobody";

  calls.clear();
  EXPECT_EQ(FocusDispatch::PointerInput(player, 0, 0, 10100, 10100, FocusDispatch::kPointerWheel, -3), 1);
  player->RunPendingWork();
  EXPECT_EQ(field->Scroll(), 3);
  EXPECT_EQ(Tags(), T{1}) << "the wheel's scroll is reported too";
}

// Level 0 going away leaves every pointer's object and forgets positions,
// mouse buttons and the held key.
TEST_F(FocusDispatchTest, ResettingThePointersLeavesTheirObjects) {
  SwfWriter w = Dictionary();
  Start(w);
  DisplayNode* btn = Node("btn");
  Method(Object("btn"), "onRollOut", 1);
  Pointer(FocusDispatch::kPointerMove, 0, 5100, 100);
  ASSERT_EQ(player->Input().states[0].current, btn);
  Pointer(FocusDispatch::kPointerDown, 1, 500, 500);
  Key(FocusDispatch::kKeyDown, 65);
  ASSERT_TRUE(player->Input().IsHeld(65));
  calls.clear();
  FocusDispatch::ResetPointers(player);
  EXPECT_EQ(Tags(), T{1}) << "the hovered button hears its rollOut";
  const InputState& in = player->Input();
  for (uint32_t p = 0; p < InputState::kPointers; ++p) {
    EXPECT_EQ(in.states[p].current, nullptr) << p;
    EXPECT_FALSE(in.pointers[p].known) << p;
    for (int8_t b : in.states[p].buttons) EXPECT_EQ(b, -1) << p;
  }
  EXPECT_FALSE(in.IsHeld(65));
  // A move after the reset finds the button again.
  Pointer(FocusDispatch::kPointerMove, 0, 5100, 100);
  EXPECT_EQ(player->Input().states[0].current, btn);
}


// Roll and press handlers take their arguments from the stage's queue: a
// control value, then the pointer and the count of other pointers (or the
// mouse button). With the control value set, a script handler naming fewer
// than two parameters does not run.
TEST_F(FocusDispatchTest, ButtonEventArgumentsAndTheControlValue) {
  struct Case {
    const char* params;  // the handler's parameter names
    std::string heard;   // what it appended, one entry per run
  };
  const Case cases[] = {
      {"", "x,;"},                       // only the last pointer out
      {"\"p\" \"n\"", "x1,1;x0,0;"},  // both, with (pointer, others)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    SwfWriter w = Dictionary();
    Start(w);
    Run("push \"heard\", \"\"\nSetVariable\n"
        "push \"btn\"\nGetVariable\npush \"onRollOut\"\n"
        "function \"\" done " + std::string(c.params) + "\n"
        "push \"_root.heard\"\npush \"_root.heard\"\nGetVariable\npush \"x\"\nAdd2\n"
        "push \"p\"\nGetVariable\nAdd2\npush \",\"\nAdd2\npush \"n\"\nGetVariable\nAdd2\npush \";\"\nAdd2\n"
        "SetVariable\ndone:\nSetMember\n");
    Pointer(FocusDispatch::kPointerMove, 0, 5500, 500);
    Pointer(FocusDispatch::kPointerMove, 1, 5600, 600);
    Pointer(FocusDispatch::kPointerMove, 1, 15000, 15000);
    Pointer(FocusDispatch::kPointerMove, 0, 15000, 15000);
    std::string heard = Var("heard");
    // Without parameters p and n read as undefined.
    for (size_t at; (at = heard.find("undefined")) != std::string::npos;) heard.erase(at, 9);
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(player->GetStage().EventArgumentCount(), 0u) << "every call took its arguments";
    TearDown();
    SetUp();
  }
  // A call whose clip has gone still takes its arguments off the queue.
  SwfWriter w = Dictionary();
  Start(w);
  HeldValue v;
  v.SetBoolean(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(player->GetStage().PushEventArgument(v));
  ASSERT_TRUE(player->QueueEventCall(Node("clip")->sprite, 10));
  player->GetStage().RemoveNode(Node("clip"));
  ASSERT_EQ(Node("clip"), nullptr);
  player->RunPendingWork();
  EXPECT_EQ(player->GetStage().EventArgumentCount(), 0u);
}

// A clip duplicated by a script is constructed at once: its construct
// actions run inside the duplicating script, before the rest of it and
// before the frame's other scripts.
TEST_F(FocusDispatchTest, DuplicatesRunTheirConstructActionsAtOnce) {
  A construct;
  construct.Push({A::Str("_root.order"), A::Str("_root.order")}).Op("GetVariable");
  construct.Push({A::Str("c")}).Op("Add2").Op("SetVariable").End();
  A first;
  first.Push({A::Str("order"), A::Str("")}).Op("SetVariable");
  first.Push({A::Str("source"), A::Str("copy"), A::Int(5)}).Op("CloneSprite");
  first.Push({A::Str("order"), A::Str("order")}).Op("GetVariable").Push({A::Str("f")}).Op("Add2").Op("SetVariable");
  first.End();
  A second;
  second.Push({A::Str("order"), A::Str("order")}).Op("GetVariable").Push({A::Str("2")}).Op("Add2").Op("SetVariable");
  second.End();
  SwfWriter w = Dictionary();
  SwfPlace source = At(6, kClip, 15000, 15000, "source");
  source.hasClipActions = true;
  source.clipActions = SwfWriter::ClipActions({{SpriteInstance::kEventConstruct, construct.Bytes()}});
  w.PlaceObject2(source).DoAction(first.Bytes()).DoAction(second.Bytes());
  Start(w);
  EXPECT_EQ(Var("order"), "cf2") << "the placed clip's construct ran before the frame; the copy's inside it";
  ASSERT_NE(Node("copy"), nullptr);
}

// A script that changes a field's scroll makes one onScroller call, queued
// behind the script: the listeners run after it has finished.
TEST_F(FocusDispatchTest, ScriptScrollingTellsTheListenersAfterTheScript) {
  host.port.Reply("GlyphAdvance", 10);
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  constexpr uint16_t kField = 30;
  SwfWriter w = Dictionary();
  SwfEditText def;
  def.id = kField;
  def.bounds = SwfRect{0, 4000, 0, 600};
  def.flags = EditText::kHasText | EditText::kMultiline;
  def.initialText = "1\n2\n3\n4\n5\n6";
  w.DefineEditText(def).PlaceObject2(At(7, kField, 10000, 10000, "field"));
  Start(w);
  ASSERT_NE(Node("field"), nullptr);
  Run("push \"count\", 0\nSetVariable\n"
      "push \"field\"\nGetVariable\npush \"onScroller\"\nfunction \"\" done \"f\"\n"
      "push \"_root.seen\"\npush \"_root.after\"\nGetVariable\nSetVariable\n"
      "push \"_root.count\"\npush \"_root.count\"\nGetVariable\npush 1\nAdd2\nSetVariable\n"
      "done:\nSetMember\n");
  // Sets the scroll twice in one script, then marks the script's end.
  auto setScroll = [&](int first, int second) {
    std::string text = "push \"after\", 0\nSetVariable\n";
    for (int value : {first, second})
      text += "push \"field\"\nGetVariable\npush \"scroll\", " + std::to_string(value) + "\nSetMember\n";
    Run(text + "push \"after\", 1\nSetVariable\n");
  };
  setScroll(2, 3);
  EXPECT_EQ(Node("field")->editText->Scroll(), 2);
  EXPECT_EQ(Var("count"), "1") << "two changes in one script: one call";
  EXPECT_EQ(Var("seen"), "1") << "the listener ran after the script";
  setScroll(3, 3);
  EXPECT_EQ(Var("count"), "1") << "the same scroll again tells nobody";
  setScroll(1, 1);
  EXPECT_EQ(Var("count"), "2") << "a later change is told again";
}

// Clip events that scripts raise (a duplicate's load, a removed clip's
// unload) are heard when the action lists run, not a frame later, and a
// clip removed with an unload handler leaves once the handler ran.
TEST_F(FocusDispatchTest, ClipEventsRaisedByScriptsAreHeardInTheSameRun) {
  auto append = [](const char* letter) {
    A a;
    a.Push({A::Str("_root.order"), A::Str("_root.order")}).Op("GetVariable");
    a.Push({A::Str(letter)}).Op("Add2").Op("SetVariable").End();
    return a.Bytes();
  };
  SwfWriter w = Dictionary();
  SwfPlace source = At(6, kClip, 15000, 15000, "source");
  source.hasClipActions = true;
  source.clipActions = SwfWriter::ClipActions(
      {{SpriteInstance::kEventLoad, append("l")}, {SpriteInstance::kEventUnload, append("u")}});
  w.PlaceObject2(source);
  Start(w);
  // Each script runs as the host's pending work runs it, between frames.
  auto runScript = [&](A& a) {
    blocks.push_back(a.End().Bytes());
    ASSERT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(blocks.back().size())));
    ASSERT_TRUE(player->RunPendingWork());
  };
  A duplicate;
  duplicate.Push({A::Str("order"), A::Str("")}).Op("SetVariable");
  duplicate.Push({A::Str("source"), A::Str("copy"), A::Int(5)}).Op("CloneSprite");
  duplicate.Push({A::Str("order"), A::Str("order")}).Op("GetVariable").Push({A::Str("f")}).Op("Add2");
  duplicate.Op("SetVariable");
  runScript(duplicate);
  EXPECT_EQ(Var("order"), "fl") << "the copy's load follows the script that made it";
  ASSERT_NE(Node("copy"), nullptr);

  A remove;
  remove.Push({A::Str("copy")}).Op("RemoveSprite");
  runScript(remove);
  EXPECT_EQ(Var("order"), "flu");
  EXPECT_EQ(Node("copy"), nullptr) << "no longer kept at a negative depth";
  EXPECT_FALSE(player->GetStage().HasPendingUnloads());
  EXPECT_NE(Node("source"), nullptr);
}

}  // namespace focus_test
}  // namespace plyx
