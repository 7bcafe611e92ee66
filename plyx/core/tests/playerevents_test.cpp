// Player events: broadcasts to one broadcaster and to a class object of
// every security domain, the mouse wheel, and the host's text-field
// listeners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace events_test {

using testsupport::HeldValue;
using authoring::SwfFillStyle;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

// What the recording functions saw: their native data word, this, and the
// arguments.
struct SeenArg {
  double number;
  ScriptObject* object;  // an object or a live clip
  bool undefined;
};
struct Seen {
  uint32_t tag;
  ScriptObject* self;
  std::vector<SeenArg> args;
};
std::vector<Seen> seen;

void Record(NativeCall& call, uint32_t tag) {
  Seen s{tag, call.self, {}};
  for (int32_t i = 0; i < call.argCount; ++i) {
    const ScriptValue& v = call.args[i].Inner();
    ScriptObject* o = v.GetType() == ScriptValue::kSpriteRef ? v.GetSprite() : v.GetObject();
    s.args.push_back(SeenArg{o ? 0.0 : call.player->ToNumber(v), o, v.IsUndefined()});
  }
  seen.push_back(s);
}

constexpr uint16_t kSquare = 1, kField = 2, kEventClip = 3, kFields = 4, kFont = 5;

SwfPlace At(uint16_t depth, uint16_t character, const char* name) {
  SwfPlace p;
  p.depth = depth;
  p.character = character;
  p.hasName = true;
  p.name = name;
  return p;
}

class PlayerEventsTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    context->AddRef();  // as the loaded movie's context is held
    player->SetCurrentContext(context);
    // A clip drawing a 1000-twip square, a clip holding two text fields.
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    SwfShape square;
    SwfFillStyle fill;
    square.fills.push_back(fill);
    square.records = {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1), SwfShapeRecord::Line(1000, 0),
                      SwfShapeRecord::Line(0, 1000), SwfShapeRecord::Line(-1000, 0), SwfShapeRecord::Line(0, -1000)};
    w.DefineShapeTag(32, kSquare, SwfRect{0, 1000, 0, 1000}, square);
    // The fields' font has a host twin (handle 0x500).
    authoring::SwfFont font;
    font.id = kFont;
    font.name = "Twin";
    w.DefineFont(font);
    authoring::SwfHostFont twin;
    twin.tag = 253;
    twin.id = kFont;
    twin.name = "Twin";
    w.HostFont(twin);
    host.port.fonts["Twin"] = {0x500, 2, {}};
    authoring::SwfEditText field;
    field.id = kField;
    field.bounds = SwfRect{0, 400, 0, 200};
    field.flags = 0x1;
    field.fontId = kFont;
    w.DefineEditText(field);
    w.DefineSprite(kEventClip, 1, SwfWriter::Tags().PlaceObject2(At(1, kSquare, "s")).ShowFrame().End().Bytes());
    w.DefineSprite(kFields, 1,
                   SwfWriter::Tags()
                       .PlaceObject2(At(1, kField, "f1"))
                       .PlaceObject2(At(2, kField, "f2"))
                       .ShowFrame()
                       .End()
                       .Bytes());
    w.PlaceObject2(At(1, kEventClip, "clip")).PlaceObject2(At(2, kFields, "fields")).ShowFrame().End();
    root = LoadLevel0(w.Finish());
    ASSERT_NE(root, nullptr);
    player->SetDeviceCapabilities(0x10);  // a mouse: Mouse becomes a broadcaster
    global = GetGlobalObject(player, true);
    ASSERT_NE(global, nullptr);
  }
  void TearDown() override {
    seen.clear();
    if (context) context->Release();
    PlayerFixture::TearDown();
  }
  // A native function that records its calls under the tag.
  void Recorder(HeldValue* fn, uint32_t tag) {
    ASSERT_TRUE(player->SetNewObject(fn, true));
    fn->GetObject()->SetNativeHandler(&Record);
    fn->GetObject()->SetNativeData(tag);
  }
  // A listener object whose method of that name records under the tag,
  // added to the class object's listeners on the current global object.
  void Listen(ScriptObject* on, const char* className, const char* method, uint32_t tag) {
    HeldValue cls, listeners, listener, fn;
    ASSERT_TRUE(player->GetMemberByName(on, className, &cls, 1) && cls.GetObject()) << className;
    ASSERT_TRUE(player->GetMemberByName(cls.GetObject(), "_listeners", &listeners) && listeners.GetObject());
    ASSERT_TRUE(player->SetNewObject(&listener, false));
    Recorder(&fn, tag);
    listener.GetObject()->SetMember(method, fn, false, 0, false);
    listeners.GetObject()->SetElement(static_cast<int32_t>(listeners.GetObject()->GetLength()), listener, false);
  }
  DisplayNode* NodeOf(const char* path) {
    SpriteInstance* s = FindChildByPath(player, root, path);
    return s ? s->Node() : nullptr;
  }

  MovieContext* context = nullptr;
  SpriteInstance* root = nullptr;
  ScriptObject* global = nullptr;
};

TEST_F(PlayerEventsTest, ClassBroadcastsReachEveryDomainInListOrder) {
  Listen(global, "Stage", "onResize", 1);
  MovieContext* other = player->Security().FindOrCreateContext("http://other.example.net/x.swf", 1,
                                                               SecurityManager::kReuse);
  ASSERT_NE(other, nullptr);
  other->AddRef();  // as a movie loaded from there would hold it
  ASSERT_NE(other->domain, context->domain);
  player->SetCurrentContext(other);
  ScriptObject* otherGlobal = GetGlobalObject(player, true);
  ASSERT_NE(otherGlobal, nullptr);
  ASSERT_NE(otherGlobal, global);
  Listen(otherGlobal, "Stage", "onResize", 2);
  Listen(otherGlobal, "Stage", "onResize", 3);
  player->SetCurrentContext(context);
  EXPECT_TRUE(BroadcastToClass(player, "Stage", "onResize", nullptr, 0));
  std::vector<uint32_t> order;
  for (const Seen& s : seen) order.push_back(s.tag);
  std::vector<uint32_t> expected;
  for (DomainRecord* d = player->Security().FirstDomain(); d; d = d->next)
    for (uint32_t tag : d == context->domain ? std::vector<uint32_t>{1} : std::vector<uint32_t>{2, 3})
      expected.push_back(tag);
  EXPECT_EQ(order, expected) << "each domain's listeners, domains in list order";
  EXPECT_EQ(player->CurrentContext(), context) << "the caller's context is back";
  EXPECT_FALSE(BroadcastToClass(player, "NoSuchClass", "onResize", nullptr, 0));
  other->Release();
}

TEST_F(PlayerEventsTest, ABroadcastAnswersWhetherItHadListeners) {
  HeldValue o;
  ASSERT_TRUE(player->SetNewObject(&o, false));
  EXPECT_FALSE(BroadcastToListeners(player, o.GetObject(), "onX", nullptr, 0)) << "no broadcastMessage";
  HeldValue broadcaster;
  ASSERT_TRUE(player->GetMemberByName(global, "AsBroadcaster", &broadcaster) && broadcaster.GetObject());
  HeldValue init, dropped;
  ASSERT_TRUE(player->GetMemberByName(broadcaster.GetObject(), "initialize", &init));
  ASSERT_TRUE(player->CallFunction(init, broadcaster.GetObject(), &o, 1, &dropped));
  EXPECT_FALSE(BroadcastToListeners(player, o.GetObject(), "onX", nullptr, 0)) << "an empty _listeners array";
  Listen(global, "Key", "onKeyDown", 7);  // another broadcaster's listener is not this one's
  HeldValue listeners, listener, fn;
  ASSERT_TRUE(player->GetMemberByName(o.GetObject(), "_listeners", &listeners) && listeners.GetObject());
  ASSERT_TRUE(player->SetNewObject(&listener, false));
  listeners.GetObject()->SetElement(0, listener, false);
  EXPECT_TRUE(BroadcastToListeners(player, o.GetObject(), "onX", nullptr, 0))
      << "one listener, even without the method";
  EXPECT_TRUE(seen.empty());
}

TEST_F(PlayerEventsTest, TheWheelBroadcastsWithTheClipUnderThePointer) {
  Listen(global, "Mouse", "onMouseWheel", 4);
  EXPECT_FALSE(MouseWheel(player, 0, -3, 500, 500)) << "refused before the movie starts";
  player->Advance(true, false, 0);
  ASSERT_TRUE(player->Started());
  EXPECT_TRUE(MouseWheel(player, 2, -3, 500, 500));
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<SeenArg>& a = seen[0].args;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0].number, -3);
  SpriteInstance* clip = FindChildByPath(player, root, "clip");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(a[1].object, clip->Object()) << "the clip whose drawing is under the pointer";
  EXPECT_EQ(a[2].number, 2);
  EXPECT_EQ(a[3].number, 500);
  EXPECT_EQ(a[4].number, 500);
  EXPECT_TRUE(MouseWheel(player, 0, 1, 15000, 15000));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].args[1].undefined) << "nothing under the pointer";

  // Over a multiline field of seven lines showing one or two: +3 keeps
  // line 0, -3 moves to line 3, then no further than the last scroll line.
  host.port.Reply("GlyphAdvance", 10);  // 240-twip lines from the host font
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  EditText* field = NodeOf("fields.f2")->editText;
  ASSERT_NE(field, nullptr);
  field->SetFlags(EditText::kMultiline, true);
  ASSERT_TRUE(field->SetText("a\nb\nc\nd\ne\nf\ng"));
  const int32_t last = field->MaxScroll();
  ASSERT_GT(last, 3);
  SpriteInstance* fields = FindChildByPath(player, root, "fields");
  const struct {
    int32_t delta;
    int32_t line;
  } turns[] = {{3, 0}, {-3, 3}, {-3, last}, {-30, last}, {1, last - 1}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.delta);
    seen.clear();
    EXPECT_TRUE(MouseWheel(player, 0, t.delta, 100, 100));
    EXPECT_EQ(field->Scroll(), t.line);
    ASSERT_EQ(seen.size(), 1u) << "the wheel is still broadcast";
    EXPECT_EQ(seen[0].args[1].object, fields->Object()) << "with the field's clip";
  }
  field->SetWheelEnabled(false);
  EXPECT_TRUE(MouseWheel(player, 0, 3, 100, 100));
  EXPECT_EQ(field->Scroll(), last - 1) << "a field that does not take the wheel keeps its line";
}

TEST_F(PlayerEventsTest, TextFieldListenersByKindGroupAndNearestEntry) {
  DisplayNode* fields = NodeOf("fields");
  DisplayNode* f1 = NodeOf("fields.f1");
  DisplayNode* f2 = NodeOf("fields.f2");
  ASSERT_TRUE(fields && f1 && f2);
  ASSERT_EQ(f1->Kind(), kCharEditText);
  TextFieldListeners& tables = player->TextListeners();
  HeldValue created, textSet, own;
  Recorder(&created, 10);
  Recorder(&textSet, 11);
  Recorder(&own, 12);
  // Kind 0 on the clip: told at once about both fields already there.
  EXPECT_TRUE(tables.Register(0, fields, created.GetObject(), false));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].args[0].object, f1->sprite->Object());
  EXPECT_EQ(seen[1].args[0].object, f2->sprite->Object());
  EXPECT_EQ(seen[0].self, created.GetObject()) << "the listener is called as itself";
  // Kind 1: nothing until a text is set; then the nearest entry only.
  EXPECT_TRUE(tables.Register(1, fields, textSet.GetObject(), false));
  EXPECT_TRUE(tables.Register(1, f1, own.GetObject(), false));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(tables.Report(1, f1, false));
  EXPECT_TRUE(tables.Report(1, f2, false));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].tag, 12u) << "the field's own listener";
  EXPECT_EQ(seen[3].tag, 11u) << "the clip's listener for the other field";
  // The second group: empty at first; then a field is reported only when
  // the host twin of its format's font carries flag B, which the listener
  // hears as its second argument.
  EXPECT_FALSE(tables.Report(1, f1, true));
  EXPECT_TRUE(tables.Register(1, f1, own.GetObject(), true));
  host.port.Reply("FontFlagB", 0);
  EXPECT_FALSE(tables.Report(1, f1, true));
  EXPECT_EQ(seen.size(), 4u);
  host.port.Reply("FontFlagB", 1);
  EXPECT_TRUE(tables.Report(1, f1, true));
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].args[0].object, f1->sprite->Object());
  EXPECT_EQ(seen[4].args[1].number, 1) << "the font test passed";
  EXPECT_EQ(seen[2].args[1].number, 0) << "the first group passes no font test";
  const auto asked = host.port.CallsNamed("FontFlagB");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].args, std::vector<int64_t>{0x500}) << "asked of the font's host twin";
  // Removal answers whether there was an entry; a removed field's node
  // leaves the tables.
  EXPECT_TRUE(tables.Remove(1, fields, false));
  EXPECT_FALSE(tables.Remove(1, fields, false));
  EXPECT_FALSE(tables.Report(1, f2, false));
  EXPECT_FALSE(tables.Register(2, f1, nullptr, false));
}

}  // namespace events_test
}  // namespace plyx
