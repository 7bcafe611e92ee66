// Geometry natives: Transform objects over a clip (matrix, colour
// transform, pixel bounds) through the geometry classes found at
// flash.geom, and the clip's coordinate natives (localToGlobal with
// truncated twips, getBounds, hitTest with inclusive edges).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plyx/classes/natives/drawnatives.h"
#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::HeldValue;
using authoring::SwfRect;
using authoring::SwfWriter;

// Stand-ins for the script classes: each stores its arguments under the
// class's member names, as the classes' constructors do.
const char* const kGmMatrixMembers[] = {"a", "b", "c", "d", "tx", "ty", nullptr};
// The null at the end of each list stops the loop in GmRecordArguments, so a list without it would
// be read past its end.
const char* const kGmRectangleMembers[] = {"x", "y", "width", "height", nullptr};
const char* const kGmColorMembers[] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier",
                                       "redOffset",     "greenOffset",     "blueOffset",     "alphaOffset", nullptr};
// Indexed by the native data that InstallClasses gives each constructor. The order must match its
// names array: 0 Matrix, 1 Rectangle, 2 ColorTransform.
const char* const* const kGmClasses[] = {kGmMatrixMembers, kGmRectangleMembers, kGmColorMembers};

// Serves as the constructor of all three classes; data picks the member list, and argument i lands
// under name i.
void GmRecordArguments(NativeCall& call, uint32_t data) {
  // Only a construction with an object to fill stores anything; a plain call leaves no members
  // behind.
  if (!call.construct || !call.self) return;
  const char* const* names = kGmClasses[data];
  // Ends at the shorter of the two lists: surplus arguments are dropped, and members without an
  // argument stay unset.
  for (int32_t i = 0; names[i] && i < call.argCount; ++i) {
    HeldValue v;
    v.Assign(call.player->Context(), call.args[i]);
    call.self->SetMember(names[i], v, true, 0, false);
  }
}

// Gives each test a loaded one-frame movie whose root holds a single empty clip at pixel (100,
// 50). Natives are then called directly by index through Native, and their results are read back
// with Member.
class GeometryTest : public testsupport::PlayerFixture {
 protected:
  void SetUp() override {
    testsupport::PlayerFixture::SetUp();
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    w.ShowFrame().End();
    root = LoadLevel0(w.Finish());
    ASSERT_NE(root, nullptr);
    DisplayNode* made = root->CreateEmptyClip("clip", 1);
    ASSERT_NE(made, nullptr);
    clip = made->sprite;
    // Matrix offsets are in twips, 20 to the pixel, so the clip stands at (2000, 1000). The
    // expected values in the tests build on these two offsets.
    FixedMatrix at{kFixedOne, 0, 0, kFixedOne, 100 * 20, 50 * 20};
    made->SetMatrix(at);
  }
  // flash.geom on the root clip with the stand-in classes.
  void InstallClasses() {
    HeldValue flash, geom;
    ASSERT_TRUE(player->SetNewObject(&flash, false));
    ASSERT_TRUE(player->SetNewObject(&geom, false));
    const char* const names[] = {"Matrix", "Rectangle", "ColorTransform"};
    for (uint32_t i = 0; i < 3; ++i) {
      HeldValue fn;
      ASSERT_TRUE(player->SetNewObject(&fn, true));
      fn.GetObject()->SetNativeHandler(&GmRecordArguments);
      // The index reaches GmRecordArguments as its data argument and selects the member list
      // there.
      fn.GetObject()->SetNativeData(i);
      geom.GetObject()->SetMember(names[i], fn, false, 0, false);
    }
    flash.GetObject()->SetMember("geom", geom, false, 0, false);
    root->Object()->SetMember("flash", flash, false, 0, false);
  }
  // Calls a native without any script dispatch. Natives may change the objects held in args, which
  // is how the coordinate tests get their answers; others write to out.
  void Native(void (*handler)(NativeCall&, uint32_t), uint32_t index, ScriptObject* self,
              std::vector<HeldValue>& args, ScriptValue* out) {
    NativeCall call;
    call.player = player;
    call.self = self;
    call.args = args.empty() ? nullptr : args.data();
    call.argCount = static_cast<int32_t>(args.size());
    call.result = out;
    handler(call, index);
  }
  // A Transform of the clip, made as new makes it.
  bool NewTransform(const ScriptValue& arg, HeldValue* out) {
    // A constructor of its own for each call, so a Transform can be made before InstallClasses has
    // run.
    HeldValue fn;
    if (!player->SetNewObject(&fn, true)) return false;
    fn.GetObject()->SetNativeHandler(&TransformNatives);
    HeldValue args[1];
    args[0].Assign(ctx, arg);
    // True does not mean that a Transform was made: for an argument that is no clip the call
    // succeeds and out is undefined.
    return player->Construct(fn, args, 1, out);
  }
  double Member(const ScriptValue& object, const char* name) {
    HeldValue v;
    // NAN equals nothing, itself included, so a failed lookup fails the comparison instead of
    // passing as 0.
    if (!player->GetMemberByName(PlayerCore::ObjectOfValue(object), name, &v)) return NAN;
    return player->ToNumber(v);
  }
  // A Transform of the clip.
  bool TransformOfClip(HeldValue* out) {
    HeldValue v;
    v.SetObject(clip->Object());
    return NewTransform(v, out);
  }

  SpriteInstance* root = nullptr;
  SpriteInstance* clip = nullptr;
};

TEST_F(GeometryTest, TransformReadsAndSetsTheClipThroughTheGeometryClasses) {
  InstallClasses();
  HeldValue transform;
  ASSERT_TRUE(TransformOfClip(&transform));
  ScriptObject* t = transform.GetObject();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ClassKind(), kClassTransform);

  std::vector<HeldValue> none;
  HeldValue m;
  // Index 101 reads the matrix and 102 sets it; 105 reads the colour transform and 109 the pixel
  // bounds.
  Native(&TransformNatives, 101, t, none, &m);
  EXPECT_EQ(Member(m, "tx"), 100);
  EXPECT_EQ(Member(m, "ty"), 50);
  EXPECT_EQ(Member(m, "a"), 1);

  // Setting from an object lacking ty changes nothing; a whole one does.
  std::vector<HeldValue> args(1);
  ASSERT_TRUE(player->SetNewObject(&args[0], false));
  for (const char* n : {"a", "b", "c", "d", "tx"}) args[0].GetObject()->SetMemberNumber(n, 2, false, 0);
  HeldValue ignored;
  Native(&TransformNatives, 102, t, args, &ignored);
  // Still the 100 pixels from SetUp; had the incomplete object been applied, its tx of 2 would
  // have given 40.
  EXPECT_EQ(clip->Node()->transform.matrix.tx, 2000);
  args[0].GetObject()->SetMemberNumber("ty", 3, false, 0);
  Native(&TransformNatives, 102, t, args, &ignored);
  const FixedMatrix& now = clip->Node()->transform.matrix;
  // Scales become fixed point and offsets twips: tx 2 gives 2 * 20 = 40, ty 3 gives 60.
  EXPECT_EQ((std::vector<int32_t>{now.a, now.b, now.tx, now.ty}), (std::vector<int32_t>{2 * kFixedOne, 2 * kFixedOne, 40, 60}));

  // Pixel bounds round their pixels: content over 10.4..20.6 is x 10,
  // width 10.
  clip->Node()->SetMatrix(FixedMatrix{kFixedOne, 0, 0, kFixedOne, 0, 0});
  DrawingList* drawing = clip->Drawing(true);
  ASSERT_NE(drawing, nullptr);
  drawing->MoveTo(208, 208);
  drawing->LineTo(412, 412);
  HeldValue r;
  Native(&TransformNatives, 109, t, none, &r);
  EXPECT_EQ(Member(r, "x"), 10);
  // The width is rounded by itself: 412 - 208 = 204 twips is 10.2 pixels, so 10. Rounding the
  // edges first would give 21 - 10 = 11.
  EXPECT_EQ(Member(r, "width"), 10);
  EXPECT_EQ(Member(r, "height"), 10);

  ColorTransform half;
  // Channel 0 is alpha and channel 1 red. Multipliers count in 256ths, so 128 reads back as 0.5,
  // while offsets pass unscaled.
  half.channels[1].multiplier = 128;
  half.channels[0].offset = -20;
  clip->Node()->SetColorTransform(half);
  HeldValue ct;
  Native(&TransformNatives, 105, t, none, &ct);
  EXPECT_EQ(Member(ct, "redMultiplier"), 0.5);
  EXPECT_EQ(Member(ct, "alphaOffset"), -20);
}

TEST_F(GeometryTest, TransformNeedsOneClipAndLetsGoWhenTheClipIsGone) {
  HeldValue number, made;
  number.SetNumber(ctx, 5);
  ASSERT_TRUE(NewTransform(number, &made));
  EXPECT_TRUE(made.IsUndefined()) << "a number clears this";

  HeldValue transform;
  ASSERT_TRUE(TransformOfClip(&transform));
  ASSERT_EQ(transform.GetObject()->ClassKind(), kClassTransform);
  ASSERT_TRUE(root->RemoveChildClip(clip, false));
  // Cleared so that nothing later in the test reaches the removed clip through the fixture.
  clip = nullptr;
  HeldValue m;
  std::vector<HeldValue> none;
  // With the classes in place, an undefined result can't be put down to a missing Matrix class.
  InstallClasses();
  Native(&TransformNatives, 101, transform.GetObject(), none, &m);
  EXPECT_TRUE(m.IsUndefined()) << "the clip is gone: nothing happens";
}

TEST_F(GeometryTest, ClipCoordinatesTruncateToTwipsAndBoundsIncludeTheirEdges) {
  std::vector<HeldValue> args(1);
  ASSERT_TRUE(player->SetNewObject(&args[0], false));
  ScriptObject* point = args[0].GetObject();
  point->SetMemberNumber("x", 10.07, false, 0);
  point->SetMemberNumber("y", 0, false, 0);
  HeldValue ignored;
  Native(&MovieClipGeometryNatives, 2, clip->Object(), args, &ignored);
  // 10.07 * 20 = 201.4 is cut to 201 before the clip's 2000 is added, giving 2201 twips or 110.05
  // pixels.
  EXPECT_DOUBLE_EQ(Member(args[0], "x"), (201 + 2000) / 20.0) << "10.07 pixels is 201 twips";
  EXPECT_EQ(Member(args[0], "y"), 50);
  Native(&MovieClipGeometryNatives, 3, clip->Object(), args, &ignored);
  // The inverse, index 3, returns 10.05 and not 10.07: the fraction of a twip was lost on the way
  // out.
  EXPECT_DOUBLE_EQ(Member(args[0], "x"), 201 / 20.0) << "and back";
  point->SetMemberString("x", "10", true);
  Native(&MovieClipGeometryNatives, 2, clip->Object(), args, &ignored);
  // y was 0 after the way back and would be 50 had the point been converted, so one bad member
  // leaves both alone.
  EXPECT_EQ(Member(args[0], "y"), 0) << "a string x changes nothing";

  // A drawing 0..100 x 0..50 pixels on the clip at (100, 50).
  DrawingList* drawing = clip->Drawing(true);
  ASSERT_NE(drawing, nullptr);
  drawing->MoveTo(0, 0);
  drawing->LineTo(2000, 1000);
  struct Case {
    double x, y;
    bool hit;
  };
  // Points are in the root's pixels, where the drawing covers 100..200 x 50..100. 200.05 is 4001
  // twips, one past the right edge at 4000; 99.9 is 1998, two short of the left edge at 2000.
  for (const Case& c : {Case{150, 75, true}, Case{200, 100, true} /* right and bottom edges */,
                        Case{100, 50, true}, Case{200.05, 100, false}, Case{99.9, 75, false}}) {
    std::vector<HeldValue> xy(2);
    xy[0].SetNumber(ctx, c.x);
    xy[1].SetNumber(ctx, c.y);
    HeldValue hit;
    Native(&MovieClipGeometryNatives, 4, clip->Object(), xy, &hit);
    EXPECT_EQ(hit.IsTrue(), c.hit) << c.x << "," << c.y;
  }

  HeldValue bounds;
  std::vector<HeldValue> none;
  // Index 5 without an argument measures in the clip's own space, so the clip's offset plays no
  // part.
  Native(&MovieClipGeometryNatives, 5, clip->Object(), none, &bounds);
  EXPECT_EQ((std::vector<double>{Member(bounds, "xMin"), Member(bounds, "xMax"), Member(bounds, "yMin"),
                                 Member(bounds, "yMax")}),
            (std::vector<double>{0, 100, 0, 50}))
      << "in the clip's own space";
  std::vector<HeldValue> target(1);
  target[0].SetObject(root->Object());
  Native(&MovieClipGeometryNatives, 5, clip->Object(), target, &bounds);
  // Measured against the root, the clip's offset is added: xMin is 0 + 100 and yMax is 50 + 50.
  EXPECT_EQ(Member(bounds, "xMin"), 100) << "in the root's space";
  EXPECT_EQ(Member(bounds, "yMax"), 100);

  std::vector<HeldValue> other(1);
  other[0].SetObject(root->Object());
  HeldValue overlap;
  // The same index 4 that took two numbers above takes a single clip here and compares bounds. The
  // root draws nothing itself; its extent comes from the clip inside it.
  Native(&MovieClipGeometryNatives, 4, clip->Object(), other, &overlap);
  EXPECT_TRUE(overlap.IsTrue()) << "the clip overlaps the root holding it";
}

}  // namespace
}  // namespace plyx
