/*
 * Runs small scripts against a player and checks the bitmap objects they make by pixels, return
 * codes and reference counts. Free helpers build script source as strings; nothing happens until a
 * fixture method hands that text to Run or Eval, and Eval answers with text, so most expected
 * values are strings. Where a test needs the native object behind a script variable, it fetches it
 * through a held value. The later tests draw clips from a movie that their fixture assembles in
 * memory, so their expected pixels follow from the shapes, matrices and depths written there.
 * Tests that render point the host context at a local frame host and set it back to null before
 * that local goes away.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;
using authoring::SwfCxform;
using authoring::SwfFillStyle;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfShape;
using authoring::SwfShapeRecord;
using authoring::SwfWriter;

// Gives script source for the number, not the number itself. The 64-bit parameter lets tests pass
// values such as 2^32 + 1 or 0xFFFFFFFF without wrapping in C++ first, so any narrowing seen is
// the script's own.
std::string Num(int64_t v) { return Lit(std::to_string(v)); }
// Like Num, this yields source text that constructs the object when run. Text used in several
// calls therefore constructs a new rectangle every time.
std::string Rect(int64_t x, int64_t y, int64_t w, int64_t h) {
  return New("flash.geom.Rectangle", {Num(x), Num(y), Num(w), Num(h)});
}
std::string Point(int64_t x, int64_t y) { return New("flash.geom.Point", {Num(x), Num(y)}); }

// Wraps script source in short calls, so a test reads as a list of script statements. Variables
// live on the root clip, where GetMemberByName can find them again from C++.
class BitmapDataTest : public testsupport::EvalFixture {
 protected:
  // The name must be pushed before the code runs: SetVariable takes the value from the top of the
  // stack and the name from beneath it. The code must leave exactly one value.
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  // Using a name again assigns a new bitmap to the same variable, which the loops over cases use
  // to start from fresh pixels.
  void Bitmap(const std::string& name, int64_t w, int64_t h, bool transparent, uint32_t fill) {
    Let(name, New("flash.display.BitmapData", {Num(w), Num(h), Lit(transparent ? "true" : "false"), Num(fill)}));
  }
  // The result is the script value as text, so a missing answer shows as "-1", a boolean as "true"
  // or "false" and an object as "[object Object]".
  std::string Call(const std::string& object, const std::string& method, std::vector<std::string> args = {}) {
    return Eval(Method(Get(object), method, args));
  }
  // Runs the method for its effect. The Pop takes the method's result off the stack again, so that
  // statements can follow one another without leaving values behind.
  void Do(const std::string& object, const std::string& method, std::vector<std::string> args = {}) {
    Run(Method(Get(object), method, args) + "Pop\n");
  }
  // Parses into 64 bits because an unsigned pixel such as 0xFFFF0000 does not fit an int, then
  // keeps the low 32 bits. A refused read, answered as -1, becomes 0xFFFFFFFF, the same as opaque
  // white; tests of refused reads therefore compare the text from Call instead.
  uint32_t Pixel(const std::string& object, int x, int y) {
    return static_cast<uint32_t>(std::stoll(Call(object, "getPixel32", {Num(x), Num(y)})));
  }
  // Prints the low byte, the blue channel, of the first w pixels of a row, with a space between
  // them. It suits tests that store small numbers below 256 as colours and compare a whole row at
  // once.
  std::string Row(const std::string& object, int y, int w) {
    std::string s;
    for (int x = 0; x < w; ++x) s += (x ? " " : "") + std::to_string(Pixel(object, x, y) & 0xFF);
    return s;
  }
  std::string Member(const std::string& path) { return Eval(Get(path)); }
};

// A level movie exporting a host bitmap of 3 x 2 pixels named "pic" as "lib".
class LibraryBitmapTest : public BitmapDataTest {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    w.Tag(245, {1, 0, 3, 0, 2, 0, 'p', 'i', 'c', 0});
    // Three keys are in play: the script asks for the export name "lib", the export table leads to
    // character 1, and the host is asked for its image by "pic". The id here must match the one
    // the tag above begins with.
    w.ExportAssets({{1, "lib"}});
    w.ShowFrame().End();
    return w.Finish();
  }
};

TEST_F(LibraryBitmapTest, ViewsShowTheHostImageAndHearOfChanges) {
  // An arbitrary value standing for a host handle. It has to be registered before the view is
  // created, since the view's image is compared with it below.
  host.port.images["pic"] = 0x5000;
  // The inner quotes belong to the script source: Lit passes its text on as written, so a string
  // literal needs quotes of its own.
  Let("bd", Method(Get("flash.display.BitmapData"), "loadBitmap", {Lit("\"lib\"")}));
  EXPECT_EQ(Member("bd.width"), "3");
  EXPECT_EQ(Member("bd.height"), "2");
  EXPECT_EQ(Eval(Method(Get("flash.display.BitmapData"), "loadBitmap", {Lit("\"none\"")})), "-1");
  testsupport::HeldValue held;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "bd", &held));
  BitmapDataObject* b = BitmapDataOf(held.GetObject());
  ASSERT_NE(b, nullptr);
  DisplayNode* node = root->Node();
  ASSERT_NE(node, nullptr);
  BitmapView* view = BitmapView::Create(b, node);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view->image), 0x5000u) << "the host's image by name";
  // One reference belongs to the script's object and one to the view; destroying the view below
  // brings the count back to 1.
  EXPECT_EQ(b->refCount, 2);
  EXPECT_TRUE(FixedRect::IsEmpty(&view->changed));
  EXPECT_EQ(view->bitmap.width, 3);
  // Clears the flag first, so that finding it set after the pixel write shows that the write, and
  // not the creation of the view, marked the node.
  node->flags &= ~DisplayNode::kChanged;
  Do("bd", "setPixel32", {Num(1), Num(0), Num(0xFFFFFFFF)});
  // The pixel grown by one on every side, within the bitmap.
  EXPECT_EQ(view->changed.xmin, 0);
  // Pixel (1, 0) spans x 1 to 2 and y 0 to 1. Grown by one it spans x 0 to 3 and y -1 to 2, and
  // clipping to the 3 x 2 bitmap raises the -1 to 0.
  EXPECT_EQ(view->changed.xmax, 3);
  EXPECT_EQ(view->changed.ymin, 0);
  EXPECT_EQ(view->changed.ymax, 2);
  EXPECT_NE(node->flags & DisplayNode::kChanged, 0u);
  BitmapView::Destroy(view);
  EXPECT_EQ(b->refCount, 1);
  Do("bd", "fillRect", {Rect(0, 0, 3, 2), Num(0)});  // no view left to tell
}

TEST_F(BitmapDataTest, SizesOutsideTheLimitsLeaveAPlainObject) {
  struct Size {
    int64_t w, h;
    bool valid;
  };
  // 2880 is the longest side accepted and 2881 the first refused. 2147483648 turns into
  // -2147483648 as a 32-bit integer and is refused as negative, while 4294967297 wraps to 1 and
  // gives a valid bitmap.
  for (const Size& c : {Size{2881, 1, false}, Size{1, 2881, false}, Size{0, 5, false}, Size{-1, 5, false},
                        Size{5, -3, false}, Size{2147483648, 1, false}, Size{4294967297, 1, true}, Size{2880, 1, true}, Size{1, 1, true}}) {
    Bitmap("b", c.w, c.h, true, 0);
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
    // Sizes go through the script integer conversion (2^32 + 1 is 1).
    EXPECT_EQ(Member("b.width"), c.valid ? std::to_string(static_cast<int32_t>(c.w)) : "-1") << what;
    // The zero for valid sizes is the colour of the clear pixel. The -1 for the others shows that
    // the object exists but has no pixels behind it, which the fillRect and clone checks confirm.
    EXPECT_EQ(Call("b", "getPixel", {Num(0), Num(0)}), c.valid ? "0" : "-1") << what;
    EXPECT_EQ(Call("b", "fillRect", {Rect(0, 0, 1, 1), Num(0)}), c.valid ? "0" : "-1") << what;
    EXPECT_EQ(Call("b", "clone"), c.valid ? "[object Object]" : "-1") << what;
  }
  Bitmap("b", 3, 2, false, 0x12345678);
  EXPECT_EQ(Member("b.height"), "2");
  EXPECT_EQ(Member("b.transparent"), "false");
  // Evaluates the rectangle first, then pushes the member name and reads it from the object still
  // on the stack, because the result of a getter is not a plain variable path.
  EXPECT_EQ(Eval(Get("b.rectangle") + "push \"width\"\nGetMember\n"), "3");
  EXPECT_EQ(Member("flash.display.BitmapData.ALPHA_CHANNEL"), "8");
  // dispose answers -1 on a live bitmap as well, so its return value does not tell success from
  // failure; the reads that follow do.
  EXPECT_EQ(Call("b", "dispose"), "-1");
  EXPECT_EQ(Member("b.width"), "-1") << "a disposed bitmap answers -1";
  EXPECT_EQ(Call("b", "getPixel32", {Num(0), Num(0)}), "-1");
}

TEST_F(BitmapDataTest, PixelsRoundTripThroughPremultiplication) {
  Bitmap("t", 4, 3, true, 0x80FF0000);
  Bitmap("o", 4, 3, false, 0x80FF0000);
  const uint32_t t = Pixel("t", 3, 2);
  // Compares channel by channel with a tolerance of 1, because a translucent pixel is stored
  // multiplied by its alpha and loses precision. For example 0x80 under alpha 0x80 is stored as
  // 0x40 and comes back as 0x7F.
  for (int shift : {0, 8, 16, 24})
    EXPECT_NEAR(static_cast<int>((t >> shift) & 0xFF), static_cast<int>((0x80FF0000u >> shift) & 0xFF), 1) << shift;
  // An opaque bitmap replaces the alpha 0x80 of the fill colour with 0xFF and leaves red at full
  // strength; it does not darken red by the alpha it drops.
  EXPECT_EQ(Pixel("o", 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Call("t", "getPixel", {Num(0), Num(0)}), std::to_string(0xFF0000)) << "getPixel drops alpha";
  // One position just past each of the four edges of the 4 x 3 bitmap. Reading there answers -1,
  // while writing there answers 0 and is no error to the script.
  for (const auto& at : std::vector<std::pair<int, int>>{{4, 0}, {-1, 0}, {0, 3}, {0, -1}}) {
    EXPECT_EQ(Call("t", "getPixel", {Num(at.first), Num(at.second)}), "-1") << at.first << "," << at.second;
    EXPECT_EQ(Call("t", "setPixel32", {Num(at.first), Num(at.second), Num(0xFFFFFFFF)}), "0");
  }
  EXPECT_EQ(Call("t", "getPixel", {Num(0)}), "-1") << "two arguments needed";
  // setPixel keeps the pixel's alpha: a clear pixel stays clear.
  Bitmap("c", 2, 2, true, 0);
  EXPECT_EQ(Call("c", "setPixel", {Num(0), Num(0), Num(0xFF00FF)}), "0");
  EXPECT_EQ(Pixel("c", 0, 0), 0u);
  Do("t", "setPixel", {Num(1), Num(1), Num(0x00FF00)});
  // The pixel was half-transparent red. setPixel swaps in green but keeps the alpha near 0x80, and
  // the green has to come back near 0xFF, which needs the new colour to be multiplied by the old
  // alpha when stored.
  EXPECT_NEAR(static_cast<int>(Pixel("t", 1, 1) >> 24), 0x80, 1);
  EXPECT_NEAR(static_cast<int>((Pixel("t", 1, 1) >> 8) & 0xFF), 0xFF, 1);
  Do("o", "setPixel32", {Num(2), Num(0), Num(0x00123456)});
  EXPECT_EQ(Pixel("o", 2, 0), 0xFF123456u) << "opaque bitmaps store alpha 0xFF";
}

TEST_F(BitmapDataTest, CopiesWithinOneBitmapReadThePixelsAsTheyWere) {
  // The loop below stores 10 * y + x in each pixel, so a printed number names its origin: 12 came
  // from row 1, column 2.
  Bitmap("b", 5, 3, false, 0);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 3; ++y) Do("b", "setPixel", {Num(x), Num(y), Num(10 * y + x)});
  // Rows 0 and 1, columns 0 to 3, move one right and one down, over part of their own source. A
  // plain top-down copy would read row 1 after overwriting it and leave "20 10 0 1 2" in row 2
  // instead of "20 10 11 12 13".
  EXPECT_EQ(Call("b", "copyPixels", {Get("b"), Rect(0, 0, 4, 2), Point(1, 1)}), "0");
  EXPECT_EQ(Row("b", 0, 5), "0 1 2 3 4");
  EXPECT_EQ(Row("b", 1, 5), "10 0 1 2 3");
  EXPECT_EQ(Row("b", 2, 5), "20 10 11 12 13");
  // Backwards, and clipped on both sides.
  EXPECT_EQ(Call("b", "copyPixels", {Get("b"), Rect(1, 1, 9, 9), Point(-1, 0)}), "0");
  // The source rectangle is cut to columns 1 to 4 and rows 1 to 2. Moved to start at column -1,
  // its first column falls off, so columns 2 to 4 of row 1 (1 2 3) land in columns 0 to 2 and the
  // last two pixels keep 3 4.
  EXPECT_EQ(Row("b", 0, 5), "1 2 3 3 4") << "column 1 lands at -1";
  EXPECT_EQ(Row("b", 1, 5), "11 12 13 2 3");
  EXPECT_EQ(Row("b", 2, 5), "20 10 11 12 13");
  // The negative answer tells the arguments apart: -2 for a source that is no bitmap, -4 for a
  // rectangle that is none.
  EXPECT_EQ(Call("b", "copyPixels", {Lit("5"), Rect(0, 0, 1, 1), Point(0, 0)}), "-2");
  EXPECT_EQ(Call("b", "copyPixels", {Get("b"), Lit("5"), Point(0, 0)}), "-4");
  // A transparent source over an opaque bitmap is composited.
  Bitmap("t", 2, 1, true, 0x80FFFFFF);
  Bitmap("black", 2, 1, false, 0xFF000000);
  Do("black", "copyPixels", {Get("t"), Rect(0, 0, 2, 1), Point(0, 0)});
  // White at alpha 0x80 over black gives about half of 255 in each colour channel, and the opaque
  // target keeps its alpha at 0xFF.
  EXPECT_NEAR(static_cast<int>(Pixel("black", 0, 0) & 0xFF), 0x80, 1);
  EXPECT_EQ(Pixel("black", 0, 0) >> 24, 0xFFu);
}

TEST_F(BitmapDataTest, FloodFillFollowsAWindingPathWithoutRecursion) {
  // Walls at every odd column with gaps at alternating ends make one path
  // through the whole bitmap.
  constexpr int kWidth = 201, kHeight = 300;
  // The sizes give 101 open columns of 300 pixels joined by 100 gaps, a single path of 30400
  // pixels. A fill that called itself for every pixel would need a stack that deep.
  Bitmap("m", kWidth, kHeight, false, 0xFFFFFFFF);
  // Collects all the wall calls into one script, so that a single Run draws them. Wall x = 1
  // leaves its gap at row 299 and wall x = 3 leaves it at row 0, and so on in turn, which forces
  // the path up and down.
  std::string walls;
  for (int x = 1; x < kWidth; x += 2)
    walls += Method(Get("m"), "fillRect", {Rect(x, (x / 2) % 2 ? 1 : 0, 1, kHeight - 1), Num(0xFF000000)}) + "Pop\n";
  Run(walls);
  EXPECT_EQ(Call("m", "floodFill", {Num(0), Num(0), Num(0xFF0000FF)}), "1");
  // The last wall, x = 199, is open at the top, so column 200 is entered at row 0 and its bottom
  // pixel is reached last.
  EXPECT_EQ(Pixel("m", kWidth - 1, kHeight - 1), 0xFF0000FFu) << "the far end of the path";
  EXPECT_EQ(Pixel("m", 1, 0), 0xFF000000u) << "walls stay";
  // After the first fill the start pixel already has the new colour. A fill that went ahead would
  // find its own output matching the colour to replace, so this case has to end early.
  EXPECT_EQ(Call("m", "floodFill", {Num(0), Num(0), Num(0xFF0000FF)}), "0") << "already the fill colour";
  EXPECT_EQ(Call("m", "floodFill", {Num(kWidth), Num(0), Num(0)}), "0") << "outside";
  // On a transparent bitmap the fill is stored premultiplied and stops at
  // pixels of another colour.
  Bitmap("t", 3, 1, true, 0);
  // The opaque black pixel in the middle splits the row. The pixel to its right has the start
  // pixel's old colour but is not connected to it, so it has to stay 0.
  Do("t", "setPixel32", {Num(1), Num(0), Num(0xFF000000)});
  EXPECT_EQ(Call("t", "floodFill", {Num(0), Num(0), Num(0x80FF0000)}), "1");
  EXPECT_NEAR(static_cast<int>(Pixel("t", 0, 0) >> 24), 0x80, 1);
  EXPECT_EQ(Pixel("t", 2, 0), 0u);
}

TEST_F(BitmapDataTest, ColorBoundsChannelsMergeAndUnbuiltMethods) {
  Bitmap("b", 10, 10, true, 0);
  // This is source text, not a result. It is run again after the pixels change and then gives new
  // bounds.
  const std::string bounds = Method(Get("b"), "getColorBoundsRect", {Num(0xFFFFFFFF), Num(0xFFFF0000)});
  // Runs the given code once for each of the four members and joins the answers, so the code must
  // have no side effects that alter a later run.
  auto rectText = [&](const std::string& code) {
    std::string s;
    for (const char* m : {"x", "y", "width", "height"}) s += Eval(code + "push \"" + m + "\"\nGetMember\n") + " ";
    return s;
  };
  EXPECT_EQ(rectText(bounds), "0 0 0 0 ") << "no match";
  Do("b", "setPixel32", {Num(3), Num(4), Num(0xFFFF0000)});
  Do("b", "setPixel32", {Num(6), Num(2), Num(0xFFFF0000)});
  // The two red pixels lie at (3, 4) and (6, 2). Their box starts at x 3, y 2 and includes both
  // ends: 6 - 3 + 1 = 4 wide and 4 - 2 + 1 = 3 high.
  EXPECT_EQ(rectText(bounds), "3 2 4 3 ");
  // With the last argument false, the box covers pixels whose masked value differs from the
  // colour. Here that means alpha other than 0, which holds for the same two pixels.
  EXPECT_EQ(rectText(Method(Get("b"), "getColorBoundsRect", {Num(0xFF000000), Num(0), Lit("false")})), "3 2 4 3 ");
  // Channels: 1 red, 2 green, 4 blue, 8 alpha; anything else does nothing.
  Bitmap("o", 2, 1, false, 0xFF112233);
  // Two channel bits at once, no bit, and values beyond the alpha bit are refused. The channel
  // must be exactly one of the four bits.
  for (int64_t bad : {3, 0, 16, -1, 0x100})
    EXPECT_EQ(Call("o", "copyChannel", {Get("o"), Rect(0, 0, 2, 1), Point(0, 0), Num(bad), Num(4)}), "-1") << bad;
  EXPECT_EQ(Pixel("o", 0, 0), 0xFF112233u);
  EXPECT_EQ(Call("o", "copyChannel", {Get("o"), Rect(0, 0, 2, 1), Point(0, 0), Num(1), Num(4)}), "0");
  // Red, 0x11, was copied over blue, 0x33, and the other channels stayed as they were.
  EXPECT_EQ(Pixel("o", 1, 0), 0xFF112211u);
  Bitmap("blue", 2, 1, false, 0xFF0000FF);
  // The destination point moves the two-pixel source one to the right, so its second column is
  // clipped away and the merge touches pixel 1 alone.
  EXPECT_EQ(Call("o", "merge", {Get("blue"), Rect(0, 0, 2, 1), Point(1, 0), Num(128), Num(128), Num(128), Num(128)}),
            "0");
  EXPECT_EQ(Pixel("o", 0, 0), 0xFF112211u) << "outside the merged area";
  // A weight of 128 out of 256 takes half of each side. Red is 0x11 / 2 = 8, rounded down; green
  // is 0x22 / 2 = 0x11; blue is (255 + 17) / 2 = 136, or 0x88.
  EXPECT_EQ(Pixel("o", 1, 0), 0xFF081188u);
  // These methods answer -1 and leave the pixels alone. When one of them gets an implementation,
  // its name has to leave this list and get checks of its own.
  for (const char* unbuilt : {"threshold", "scroll", "noise", "applyFilter", "paletteMap"}) {
    EXPECT_EQ(Call("o", unbuilt, {Get("o"), Rect(0, 0, 2, 1), Point(0, 0), Num(1), Num(1)}), "-1") << unbuilt;
    EXPECT_EQ(Pixel("o", 0, 0), 0xFF112211u) << unbuilt;
  }
}

TEST_F(BitmapDataTest, ColorTransformsAndHitTests) {
  Bitmap("t", 2, 2, true, 0x80FF0000);
  Bitmap("o", 2, 2, false, 0xFFFF0000);
  // The first four arguments multiply red, green, blue and alpha and the last four are added to
  // them. This one drops the old blue, halves alpha and adds 64 to blue.
  const std::string halfAlpha = New("flash.geom.ColorTransform",
                                    {Num(1), Num(1), Num(0), Lit("0.5"), Num(0), Num(0), Num(64), Num(0)});
  // The rectangle reaches past the 2 x 2 bitmap and is clipped to the single pixel (1, 1), so (0,
  // 0) can serve as the untouched one.
  EXPECT_EQ(Call("t", "colorTransform", {Rect(1, 1, 5, 5), halfAlpha}), "0");
  EXPECT_NEAR(static_cast<int>(Pixel("t", 1, 1) >> 24), 0x40, 1);
  // The wider tolerance follows from the low alpha: at 0x40 one step of the stored value is worth
  // almost 4 steps of the colour read back.
  EXPECT_NEAR(static_cast<int>(Pixel("t", 1, 1) & 0xFF), 64, 2);
  EXPECT_NEAR(static_cast<int>(Pixel("t", 0, 0) >> 24), 0x80, 1) << "outside the rectangle";
  EXPECT_EQ(Call("o", "colorTransform", {Rect(0, 0, 2, 2), halfAlpha}), "0");
  // Blue takes the added 64, or 0x40, but the halved alpha is not applied, since an opaque bitmap
  // keeps 0xFF.
  EXPECT_EQ(Pixel("o", 0, 0), 0xFFFF0040u) << "an opaque bitmap stays opaque";
  EXPECT_EQ(Call("o", "colorTransform", {Lit("1"), halfAlpha}), "-2");
  EXPECT_EQ(Call("o", "colorTransform", {Rect(0, 0, 1, 1), Lit("1")}), "-3");

  Bitmap("h", 4, 4, true, 0);
  // The one visible pixel of "h". Its alpha 0xC0 is what the thresholds in the cases below are set
  // against.
  Do("h", "setPixel32", {Num(2), Num(2), Num(0xC0FFFFFF)});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* expected;
  };
  // The arguments are the bitmap's own point, its threshold and the thing tested, followed for a
  // bitmap by that bitmap's point and threshold. With the own point at (10, 10), the point (12,
  // 12) is pixel (2, 2) and hits at threshold 1 but not at 0xC1. The transparent pair relies on
  // the colour transform above: "t" at (1, 1) brings its pixel (1, 1), by now of alpha near 0x40,
  // over pixel (2, 2).
  const std::vector<Case> cases = {
      {"point on the pixel", {Point(10, 10), Num(1), Point(12, 12)}, "true"},
      {"point on a clear pixel", {Point(10, 10), Num(1), Point(11, 12)}, "false"},
      {"threshold above its alpha", {Point(10, 10), Num(0xC1), Point(12, 12)}, "false"},
      {"point outside", {Point(10, 10), Num(0), Point(14, 10)}, "false"},
      {"far point", {Point(10, 10), Num(0), Point(-2000000000, 2000000000)}, "false"},
      {"rectangle over it", {Point(0, 0), Num(1), Rect(1, 1, 2, 2)}, "true"},
      {"rectangle beside it", {Point(0, 0), Num(1), Rect(3, 0, 9, 2)}, "false"},
      {"opaque bitmap below", {Point(0, 0), Num(1), Get("o"), Point(2, 2)}, "true"},
      {"opaque bitmap beside", {Point(0, 0), Num(1), Get("o"), Point(3, 3)}, "false"},
      {"transparent pair", {Point(0, 0), Num(1), Get("t"), Point(1, 1), Num(1)}, "true"},
      {"transparent pair, high threshold", {Point(0, 0), Num(1), Get("t"), Point(1, 1), Num(0xFF)}, "false"},
      {"bitmap without its point", {Point(0, 0), Num(1), Get("o")}, "-4"},
      {"no point", {Lit("3"), Num(1), Point(0, 0)}, "-2"},
      {"something else", {Point(0, 0), Num(1), Lit("\"x\"")}, "-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("h", "hitTest", c.args), c.expected) << c.what;
}

TEST_F(BitmapDataTest, DrawPlacesABitmapThroughItsMatrix) {
  // The next four writes give each pixel a colour of its own, so a swapped axis or a wrong offset
  // in the drawn result shows at once.
  Bitmap("src", 2, 2, false, 0xFF000000);
  Do("src", "setPixel32", {Num(0), Num(0), Num(0xFFFF0000)});
  Do("src", "setPixel32", {Num(1), Num(0), Num(0xFF00FF00)});
  Do("src", "setPixel32", {Num(0), Num(1), Num(0xFF0000FF)});
  Do("src", "setPixel32", {Num(1), Num(1), Num(0xFFFFFFFF)});
  // Scales by 2 and moves by (1, 1). Source column 0 covers target columns 1 and 2, and source
  // column 1 covers 3 and 4; rows follow the same rule. Row and column 0 and 5 of the 6 x 6 target
  // stay black.
  const std::string twiceAtOne = New("flash.geom.Matrix", {Num(2), Num(0), Num(0), Num(2), Num(1), Num(1)});
  Bitmap("d", 6, 6, false, 0xFF000000);
  EXPECT_EQ(Call("d", "draw", {Get("src"), twiceAtOne}), "0");
  struct Expect {
    int x, y;
    uint32_t pixel;
  };
  for (const Expect& e : {Expect{0, 0, 0xFF000000u}, Expect{1, 1, 0xFFFF0000u}, Expect{2, 2, 0xFFFF0000u},
                          Expect{3, 1, 0xFF00FF00u}, Expect{4, 2, 0xFF00FF00u}, Expect{1, 3, 0xFF0000FFu},
                          Expect{4, 4, 0xFFFFFFFFu}, Expect{5, 5, 0xFF000000u}, Expect{5, 1, 0xFF000000u}})
    EXPECT_EQ(Pixel("d", e.x, e.y), e.pixel) << e.x << "," << e.y;
  // The clip rectangle limits what changes; a transparent source is
  // composited over what is there.
  Bitmap("c", 4, 4, false, 0xFF000000);
  // The nulls skip the matrix, the colour transform and the blend mode, so the source lies at the
  // origin. The clip rectangle then lets through pixel (1, 0) alone, which is green.
  EXPECT_EQ(Call("c", "draw", {Get("src"), Lit("null"), Lit("null"), Lit("null"), Rect(1, 0, 1, 1)}), "0");
  EXPECT_EQ(Pixel("c", 0, 0), 0xFF000000u);
  EXPECT_EQ(Pixel("c", 1, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel("c", 1, 1), 0xFF000000u);
  Bitmap("half", 1, 1, true, 0x80FFFFFF);
  EXPECT_EQ(Call("c", "draw", {Get("half")}), "0");
  EXPECT_NEAR(static_cast<int>(Pixel("c", 0, 0) & 0xFF), 0x80, 1);
  // A bitmap drawn into itself reads its pixels as they were.
  EXPECT_EQ(Call("src", "draw", {Get("src"), New("flash.geom.Matrix", {Num(1), Num(0), Num(0), Num(1), Num(1), Num(0)})}),
            "0");
  // The image moved one to the right onto itself: (0, 0), red, is now at (1, 0) and (0, 1), blue,
  // at (1, 1).
  EXPECT_EQ(Pixel("src", 1, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel("src", 1, 1), 0xFF0000FFu);
  Bitmap("gone", 1, 1, true, 0);
  Do("gone", "dispose");
  // The codes separate the causes: -2 for a source that cannot be drawn, -3 for a disposed bitmap,
  // -4 for a matrix argument that is no matrix.
  EXPECT_EQ(Call("c", "draw", {Lit("5")}), "-2");
  EXPECT_EQ(Call("c", "draw", {Get("gone")}), "-3");
  EXPECT_EQ(Call("c", "draw", {Get("src"), Lit("5")}), "-4");
  EXPECT_EQ(Call("c", "draw", {Get("src"), New("flash.geom.Matrix", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)})}),
            "0") << "a flat matrix draws nothing";
}

// Rectangles and points from scripts of any size, in any place, on every
// pixel method; the sanitizer sees every access, and the checks show that
// nothing outside the target changed and opaque pixels stayed opaque.
TEST_F(BitmapDataTest, BitmapFillsOfClipsHoldTheirBitmapUntilCleared) {
  Bitmap("bd", 4, 4, true, 0xFF00FF00);
  testsupport::HeldValue held;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "bd", &held));
  BitmapDataObject* b = BitmapDataOf(held.GetObject());
  ASSERT_NE(b, nullptr);
  // Taken as a baseline, since the script variable and the held value may both count. The checks
  // below compare against it and not against a fixed number.
  const int32_t references = b->refCount;
  constexpr int32_t kPixel = 20 << 16;  // one bitmap pixel in twips, 16.16
  struct Case {
    std::vector<std::string> args;
    bool appended;
    FixedMatrix matrix;
    int32_t clip, smoothing;
  };
  // The second case shows the conversion: scales 2 and 3 become 2 and 3 times kPixel, and the
  // offsets 5 and 6 pixels become 100 and 120 twips. Its false for repeating gives clip 1. In the
  // third case the 7 is no matrix, and the fill is made with the plain pixel scale. The last three
  // pass no bitmap and must add nothing.
  const Case cases[] = {
      {{Get("bd")}, true, {kPixel, 0, 0, kPixel, 0, 0}, 0, 0},
      {{Get("bd"), New("flash.geom.Matrix", {Num(2), Num(0), Num(0), Num(3), Num(5), Num(6)}), Lit("false"),
        Lit("true")},
       true,
       {2 * kPixel, 0, 0, 3 * kPixel, 100, 120},
       1,
       1},
      {{Get("bd"), Num(7), Lit("true"), Lit("false")}, true, {kPixel, 0, 0, kPixel, 0, 0}, 0, 0},
      {{Num(7)}, false, {}, 0, 0},
      {{Lit("\"bd\"")}, false, {}, 0, 0},
      {{}, false, {}, 0, 0},
  };
  // Counts the fills made so far. It is also the number of references expected on top of the
  // baseline, because earlier fills stay in the drawing until it is cleared.
  int32_t fills = 0;
  for (const Case& c : cases) {
    // The pointer can be null while nothing has been drawn, which counts as zero commands. The
    // list is fetched again after the call, as the call may have created it.
    DrawingList* before = root->Drawing(false);
    const uint32_t count = before ? before->Count() : 0;
    Do("_root", "beginBitmapFill", c.args);
    DrawingList* list = root->Drawing(false);
    const uint32_t now = list ? list->Count() : 0;
    SCOPED_TRACE(fills);
    if (!c.appended) {
      EXPECT_EQ(now, count) << "no bitmap, no command";
      continue;
    }
    ++fills;
    ASSERT_EQ(now, count + 2) << "a slot close and the fill";
    const DrawCommand& fill = list->At(now - 1);
    EXPECT_EQ(fill.kind, DrawCommand::kBitmapFill);
    EXPECT_EQ(fill.c, c.clip) << "clipped when not repeating";
    EXPECT_EQ(fill.d, c.smoothing);
    ASSERT_NE(fill.matrix, nullptr);
    const auto* m = static_cast<const FixedMatrix*>(fill.matrix);
    EXPECT_EQ((std::vector<int32_t>{m->a, m->b, m->c, m->d, m->tx, m->ty}),
              (std::vector<int32_t>{c.matrix.a, c.matrix.b, c.matrix.c, c.matrix.d, c.matrix.tx, c.matrix.ty}));
    ASSERT_NE(fill.payload, nullptr);
    // The command holds a view, and the view leads back to the same bitmap object that the script
    // variable names.
    EXPECT_EQ(static_cast<const BitmapView*>(fill.payload)->data, b);
  }
  EXPECT_EQ(b->refCount, references + fills) << "each fill holds the bitmap";
  Do("_root", "clear");
  EXPECT_EQ(root->Drawing(false)->Count(), 0u);
  EXPECT_EQ(b->refCount, references) << "clearing the drawing lets the bitmap go";
}

TEST_F(BitmapDataTest, AttachedBitmapsShowTheBitmapAtItsSizeAtAScriptDepth) {
  Bitmap("bd", 4, 3, true, 0xFF00FF00);
  testsupport::HeldValue held;
  ASSERT_TRUE(player->GetMemberByName(root->Object(), "bd", &held));
  BitmapDataObject* b = BitmapDataOf(held.GetObject());
  ASSERT_NE(b, nullptr);
  const int32_t references = b->refCount;
  const struct {
    std::vector<std::string> args;
    int32_t depth;  // -1: nothing attached
    // The expected snapping is 0 for "never", 1 for "always" and 2 for anything else, including
    // "Never" with a capital and a missing argument, so the word is matched with its case.
    uint8_t snapping, smoothing;
  } kCases[] = {
      {{Get("bd"), Num(1), Lit("\"never\""), Lit("true")}, 1, 0, 1},
      {{Get("bd"), Num(2), Lit("\"always\"")}, 2, 1, 0},
      {{Get("bd"), Num(3), Lit("\"auto\"")}, 3, 2, 0},
      {{Get("bd"), Num(4), Lit("\"Never\"")}, 4, 2, 0},
      {{Get("bd"), Num(5)}, 5, 2, 0},
      {{Get("bd"), Num(-16385)}, -1, 0, 0},
      {{Get("bd")}, -1, 0, 0},
      {{Num(7), Num(6)}, -1, 0, 0},
  };
  int32_t attached = 0;
  for (const auto& c : kCases) {
    Do("_root", "attachBitmap", c.args);
    // A refused call is not looked at here, but it would show later as a surplus reference or an
    // extra draw. The refused ones have a depth below the lowest allowed, no depth at all, or a
    // number in place of the bitmap.
    if (c.depth < 0) continue;
    ++attached;
    // The stage keeps script depths shifted up by 16384, so script depth 1 is found at 16385. The
    // refused depth -16385 would come out as -1.
    DisplayNode* node = player->GetStage().FindChild(root->Node(), c.depth + 16384);
    ASSERT_NE(node, nullptr) << c.depth;
    ASSERT_NE(node->character, nullptr);
    EXPECT_EQ(node->character->kind, kCharAttachedBitmap);
    EXPECT_EQ(node->character->bounds.xmax, 4 * 20) << "the bitmap's size in twips";
    EXPECT_EQ(node->character->bounds.ymax, 3 * 20);
    EXPECT_EQ(node->pixelSnapping, c.snapping) << c.depth;
    EXPECT_EQ(node->bitmapSmoothing, c.smoothing) << c.depth;
    ASSERT_NE(node->bitmapDrawing, nullptr);
    EXPECT_EQ(node->bitmapDrawing->At(1).kind, DrawCommand::kBitmapFill) << "drawn through a view of the bitmap";
  }
  EXPECT_EQ(b->refCount, references + attached) << "each attached bitmap holds it";
  // Each attached bitmap is drawn as its textured rectangle.
  testsupport::FrameHost frames;
  // The context borrows the address of a local object, so it is set back to null after the frame,
  // before the local ends.
  host.context.host = &frames;
  // Drops the calls recorded so far, which leaves just those of the next frame to count.
  host.port.ClearCalls();
  ASSERT_TRUE(player->Render());
  host.context.host = nullptr;
  EXPECT_EQ(host.port.CallsNamed("DrawVertexBuffer").size(), static_cast<size_t>(attached));
  const auto textures = host.port.CallsNamed("SetTexture");
  ASSERT_FALSE(textures.empty());
  EXPECT_EQ(textures[0].args[2], 1) << "drawn with a bitmap texture";
  // Attaching at a taken depth replaces what was there; removing the clip's
  // children lets the bitmap go again.
  Do("_root", "attachBitmap", {Get("bd"), Num(1)});
  // The new attachment takes a reference and the replaced one gives its own back, so the total
  // does not move.
  EXPECT_EQ(b->refCount, references + attached);
  // Depths 1 to 5 are the five accepted cases, and removing their nodes has to bring the count
  // down to the baseline.
  for (int32_t depth = 1; depth <= 5; ++depth) {
    DisplayNode* node = player->GetStage().FindChild(root->Node(), depth + 16384);
    ASSERT_NE(node, nullptr);
    player->GetStage().RemoveNode(node);
  }
  EXPECT_EQ(b->refCount, references);
}

// An attached bitmap is drawn with a host texture of its own pixels (not
// with the host's plain default texture): made on its first frame, kept
// while the pixels stay as they are, and made again when they change, the
// old texture going back to the host.
TEST_F(BitmapDataTest, AnAttachedBitmapDrawsWithATextureOfItsPixelsMadeAgainWhenTheyChange) {
  // The fill has no alpha, but the bitmap is opaque, so the texture below is expected with
  // 0xFF00FF00.
  Bitmap("bd", 2, 2, false, 0x00FF00);
  Do("bd", "setPixel", {Num(1), Num(0), Num(0xFF0000)});
  Do("_root", "attachBitmap", {Get("bd"), Num(1)});
  testsupport::FrameHost frames;
  host.context.host = &frames;
  // The handle bound in the last frame that made a texture; 0 until there is one, when nothing can
  // be released yet.
  int64_t previous = 0;
  // The rows are frames in order and build on each other, so they cannot be moved around. The
  // expected list is width, height and then the pixels row by row: (1, 0) is the second pixel, red
  // from the start, and (0, 1) is the third, which turns blue in the last frame.
  const struct {
    const char* what;
    int64_t setX, setY, setColour;  // setX -1: nothing changes
    std::vector<int64_t> made;      // empty: no texture is made
  } kFrames[] = {
      {"the first frame", -1, 0, 0, {2, 2, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00}},
      {"unchanged pixels", -1, 0, 0, {}},
      {"a pixel set", 0, 1, 0x0000FF, {2, 2, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF, 0xFF00FF00}},
  };
  for (const auto& f : kFrames) {
    SCOPED_TRACE(f.what);
    if (f.setX >= 0) Do("bd", "setPixel", {Num(f.setX), Num(f.setY), Num(f.setColour)});
    host.port.ClearCalls();
    ASSERT_TRUE(player->Render());
    EXPECT_EQ(host.port.CallsNamed("DrawVertexBuffer").size(), 1u);
    const auto made = host.port.CallsNamed("HostCreateBitmap");
    const auto released = host.port.CallsNamed("QueueHostObject");
    if (f.made.empty()) {
      EXPECT_TRUE(made.empty()) << "the texture is kept";
      EXPECT_TRUE(released.empty());
      continue;
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, f.made) << "the bitmap's size and pixels, top row first";
    // The handle the port gave is the one bound for the fill.
    const auto textures = host.port.CallsNamed("SetTexture");
    ASSERT_FALSE(textures.empty());
    // Compares the handle of the last texture bound in the frame. It must be a real one and differ
    // from the previous, which shows that the remade texture is in use and not merely created.
    const int64_t handle = textures.back().args[0];
    EXPECT_NE(handle, 0);
    EXPECT_NE(handle, previous) << "a new texture";
    EXPECT_EQ(textures.back().args[2], 1) << "a bitmap texture";
    if (previous) {
      // Exactly one object goes back, and it is the texture of the earlier frame; the one just
      // bound must not be among those released.
      ASSERT_EQ(released.size(), 1u);
      EXPECT_EQ(released[0].args[0], previous) << "the old texture goes back to the host";
    } else {
      EXPECT_TRUE(released.empty());
    }
    previous = handle;
  }
  host.context.host = nullptr;
}

// An attached bitmap is drawn while its bitmap has pixels; once disposed it
// shows nothing, while a bitmap beside it still draws.
TEST_F(BitmapDataTest, ADisposedAttachedBitmapIsNotDrawn) {
  Bitmap("kept", 2, 2, false, 0xFF00FF00);
  Bitmap("gone", 3, 3, true, 0x80FF0000);
  Do("_root", "attachBitmap", {Get("kept"), Num(1)});
  Do("_root", "attachBitmap", {Get("gone"), Num(2)});
  testsupport::FrameHost frames;
  host.context.host = &frames;
  const struct {
    bool dispose;
    size_t draws;
  } kSteps[] = {{false, 2}, {true, 1}};
  for (const auto& step : kSteps) {
    if (step.dispose) Do("gone", "dispose");
    host.port.ClearCalls();
    ASSERT_TRUE(player->Render());
    EXPECT_EQ(host.port.CallsNamed("DrawVertexBuffer").size(), step.draws) << "disposed: " << step.dispose;
  }
  host.context.host = nullptr;
  EXPECT_EQ(Call("gone", "getPixel", {Num(0), Num(0)}), "-1") << "the bitmap is really gone";
}

TEST_F(BitmapDataTest, ScriptRectanglesNeverReachOutsideTheSurface) {
  // The two targets differ in width, height and kind, so a mix-up of one bitmap's limits with the
  // other's has a chance to show. "keep" is never a target or a source and should read the same
  // afterwards.
  Bitmap("a", 7, 5, true, 0x40102030);
  Bitmap("o", 6, 9, false, 0xFF405060);
  Bitmap("keep", 3, 3, false, 0xFF010203);
  // A fixed seed makes the same build produce the same calls on every run, so a failure can be
  // repeated.
  std::mt19937 random(11);
  // Values on both sides of the 32-bit limits and multiples of 2^32, which wrap to 0, mixed with
  // values around the edges of the small bitmaps.
  const std::vector<int64_t> edges = {-4294967296, -2147483649, -2147483648, -9, -1, 0, 1, 3, 6, 8,
                                      2147483647, 2147483648, 4294967296};
  // About one draw in three takes an extreme value; the rest fall between -8 and 15, close enough
  // to the bitmaps for real overlaps. The cast to a signed type comes before the subtraction, as
  // the unsigned result would otherwise wrap below zero.
  auto any = [&] {
    return random() % 3 == 0 ? edges[random() % edges.size()] : static_cast<int64_t>(random() % 24) - 8;
  };
  const char* targets[] = {"a", "o"};
  std::string code;
  for (int i = 0; i < 100; ++i) {
    const std::string target = targets[random() % 2], source = targets[random() % 2];
    const std::string rect = Rect(any(), any(), any(), any()), point = Point(any(), any());
    // Nine outcomes for nine methods: 0 to 6 and 8 have their own case, and 7 reaches the default.
    // A new case needs a larger divisor here, or it is never chosen.
    switch (random() % 9) {
      case 8: code += Method(Get(target), "draw", {Get(source), New("flash.geom.Matrix", {Num(any()), Num(random() % 3), Num(0), Num(any()), Num(any()), Num(any())}), Lit("null"), Lit("null"), rect, Lit(random() % 2 ? "true" : "false")}); break;
      case 0: code += Method(Get(target), "fillRect", {rect, Num(0x80FF8040)}); break;
      case 1: code += Method(Get(target), "copyPixels", {Get(source), rect, point}); break;
      case 2: code += Method(Get(target), "merge", {Get(source), rect, point, Num(any()), Num(100), Num(200), Num(any())}); break;
      // Shifts by 0 to 4, which yields the four valid channels and also 16, a refused one.
      case 3: code += Method(Get(target), "copyChannel", {Get(source), rect, point, Num(1 << (random() % 5)), Num(8)}); break;
      case 4: code += Method(Get(target), "floodFill", {Num(any()), Num(any()), Num(random())}); break;
      case 5: code += Method(Get(target), "hitTest", {point, Num(any()), Get(source), Point(any(), any()), Num(any())}); break;
      case 6: code += Method(Get(target), "colorTransform", {rect, New("flash.geom.ColorTransform", {Num(2), Num(1), Num(0), Num(3), Num(any()), Num(9), Num(0), Num(-9)})}); break;
      default: code += Method(Get(target), "setPixel32", {Num(any()), Num(any()), Num(random())}); break;
    }
    code += "Pop\n";
  }
  Run(code);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Pixel("keep", x, y), 0xFF010203u);
  // No pixel of the opaque bitmap lost its alpha.
  EXPECT_EQ(Eval(Method(Get("o"), "getColorBoundsRect", {Num(0xFF000000), Num(0xFF000000), Lit("false")}) +
                 "push \"width\"\nGetMember\n"),
            "0");
  EXPECT_EQ(Member("a.width"), "7");
}

TEST_F(BitmapDataTest, SurfaceSpansLinesAndBottomUpRows) {
  // Twelve pixels owned by the test. The surface writes straight into them, so the array can be
  // inspected without going through the surface. The 16 passed below is one row of four 32-bit
  // pixels in bytes.
  uint32_t pixels[4 * 3] = {};
  PixelSurface* s = PixelSurface::CreateExternal(player, player->Context(), pixels, 4, 3, 16, true);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->Lock()) << "external pixels are not counted";
  // The span runs from x -5 to 1 with both ends included and is clipped to columns 0 and 1. Row 0
  // is at index 2 * 4 = 8, so pixels 8 and 9 change and 10 does not.
  s->FillRowSpan(-5, 1, 0, 0x00000001);  // red and blue exchanged: 0x010000
  s->FillRowSpan(2, 1, 1, 7);            // x1 < x0: nothing
  // The rows from -3 to 99 are clipped to 0 to 2, which fills column 3 from top to bottom.
  s->FillColumnSpan(-3, 99, 3, 0x00000002);
  EXPECT_EQ(pixels[8], 0x00010000u) << "row 0 is the last row in memory";
  EXPECT_EQ(pixels[9], 0x00010000u);
  EXPECT_EQ(pixels[10], 0u);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(pixels[row * 4 + 3], 0x00020000u) << row;
  // The first pixel of row 1, where the reversed span above must have written nothing.
  EXPECT_EQ(pixels[4], 0u);
  std::fill(std::begin(pixels), std::end(pixels), 0);
  // The diagonal enters at (0, 0) and leaves after (2, 2), since the surface has three rows. The
  // count of set pixels below shows that the clipped parts left no marks along the edges.
  s->DrawLine(-10, -10, 10, 10, 0xFF);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*s->At(i, i), 0x00FF0000u) << i;
  EXPECT_EQ(*s->At(3, 0), 0u);
  int drawn = 0;
  for (uint32_t p : pixels) drawn += p != 0;
  EXPECT_EQ(drawn, 3);
  PixelSurface::Destroy(s);
  // The conversions the natives rest on.
  EXPECT_EQ(Premultiply(0xFFFF8000u, 0), 0u);
  EXPECT_EQ(Premultiply(0xFFFF8000u, 255), 0xFFFF8000u);
  // 0xFF * 128 / 255 is 0x80, and 0x80 * 128 / 255 is 64.25, stored as 0x40. The alpha itself
  // stays as given.
  EXPECT_EQ(Premultiply(0xFFFF8000u, 128), 0x80804000u);
  EXPECT_EQ(Unpremultiply(0x80804000u), 0x80FF7F00u) << "within 1 of the colour premultiplied";
  EXPECT_EQ(Unpremultiply(0x01FFFFFFu), 0x01FFFFFFu) << "channels above alpha stop at 255";
  EXPECT_EQ(SwapRedBlue(0x11223344u), 0x11443322u);
}

// A level movie of clips to draw: "sq" a red square of 10 x 10 pixels
// placed away from the origin and tinted green (its own place and tint are
// not drawn), "nest" holding the square's clip moved 10 pixels right and
// a second copy moved 10 down and turned blue, "grad" a black-to-white
// linear gradient over 20 x 10 pixels, "ln" a shape of one black line;
// "masked" and "pixfill" below.
class ClipDrawTest : public BitmapDataTest {
 protected:
  // Makes a rectangle with a corner at the origin, sides in twips, walked right, down, left and up
  // so that it ends where it began. In the style record 1 picks the fill just added, and -1 leaves
  // the other fill side and the line unset.
  static SwfShape Box(int32_t w, int32_t h, const SwfFillStyle& fill) {
    SwfShape s;
    s.fills.push_back(fill);
    for (const SwfShapeRecord& r : {SwfShapeRecord::Move(0, 0), SwfShapeRecord::Styles(1, -1, -1),
                                    SwfShapeRecord::Line(w, 0), SwfShapeRecord::Line(0, h),
                                    SwfShapeRecord::Line(-w, 0), SwfShapeRecord::Line(0, -h)})
      s.records.push_back(r);
    return s;
  }
  // Multiplies red and adds to green and blue; what is not set here keeps the defaults of
  // SwfCxform. On the pure red square a red factor of 0 leaves black, and the added value then
  // decides the colour.
  static SwfCxform Tint(int16_t redMult, int16_t greenAdd, int16_t blueAdd) {
    SwfCxform c;
    c.hasMult = c.hasAdd = true;
    c.mult[0] = redMult;
    c.add[1] = greenAdd;
    c.add[2] = blueAdd;
    return c;
  }
  // Definitions come before the placements that use them, and every placement on the main timeline
  // has its own depth. Positions are in twips, 20 to a pixel. The shapes are wrapped in sprites
  // because scripts reach the drawn things as named clips.
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{0, 20000, 0, 20000}, 30 << 8, 1);
    SwfFillStyle red;
    // Here red is the low byte and alpha the high one, while script pixels have red above green
    // and blue. This same colour therefore reads as 0xFFFF0000 in the tests.
    red.rgba = 0xFF0000FFu;
    w.DefineShapeTag(32, 1, SwfRect{0, 200, 0, 200}, Box(200, 200, red));
    SwfFillStyle ramp;
    ramp.type = 0x10;
    // The gradient square (+-16384) over 400 x 200 twips.
    ramp.matrix.hasScale = true;
    // In 16.16 a scale of 800 takes the square's 32768 units to 32768 * 800 / 65536 = 400 twips,
    // and 400 takes them to 200. The offsets below put the centre at (200, 100), so the ramp
    // starts exactly at x 0.
    ramp.matrix.a = 800;
    ramp.matrix.d = 400;
    ramp.matrix.tx = 200;
    ramp.matrix.ty = 100;
    ramp.stops = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
    w.DefineShapeTag(32, 2, SwfRect{0, 400, 0, 200}, Box(400, 200, ramp));
    w.DefineSprite(3, 1, SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 1, 0, 0)).ShowFrame().End().Bytes());
    SwfPlace blue = SwfPlace::At(2, 3, 0, 200);
    blue.hasCxform = true;
    // Red is multiplied by 0 and blue raised by 255, so this copy of the red square shows as pure
    // blue.
    blue.cxform = Tint(0, 0, 255);
    w.DefineSprite(4, 1,
                   SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 3, 200, 0)).PlaceObject2(blue).ShowFrame().End().Bytes());
    w.DefineSprite(5, 1, SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 2, 0, 0)).ShowFrame().End().Bytes());
    SwfPlace sq = SwfPlace::At(1, 3, 2000, 2000, "sq");
    sq.hasCxform = true;
    sq.cxform = Tint(0, 255, 0);
    // A black line two pixels wide along y = 5 pixels, no fill.
    SwfShape line;
    line.lines.push_back(authoring::SwfLineStyle{});
    // 40 twips are two pixels, half on each side of the line at y 100, so the stroke covers y 80
    // to 120, which is pixel rows 4 and 5.
    line.lines.back().width = 40;
    for (const SwfShapeRecord& r :
         {SwfShapeRecord::Move(0, 100), SwfShapeRecord::Styles(-1, -1, 1), SwfShapeRecord::Line(400, 0)})
      line.records.push_back(r);
    w.DefineShapeTag(32, 6, SwfRect{0, 400, 80, 120}, line);
    w.DefineSprite(7, 1, SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 6, 0, 0)).ShowFrame().End().Bytes());
    w.PlaceObject2(sq).PlaceObject2(SwfPlace::At(2, 4, 4000, 0, "nest")).PlaceObject2(SwfPlace::At(3, 5, 0, 4000, "grad"));
    w.PlaceObject2(SwfPlace::At(4, 7, 0, 8000, "ln"));
    // "masked": the square at (5, 5) masks a copy of "nest" below it; a
    // square at (15, 15) above the mask's depth is not masked.
    SwfPlace mask = SwfPlace::At(1, 1, 100, 100);
    // The mask applies to depths up to 2. The copy of "nest" at depth 2 is cut by it, while the
    // square at depth 3 is drawn whole.
    mask.clipDepth = 2;
    w.DefineSprite(8, 1,
                   SwfWriter::Tags()
                       .PlaceObject2(mask)
                       .PlaceObject2(SwfPlace::At(2, 4, 0, 0))
                       .PlaceObject2(SwfPlace::At(3, 3, 300, 300))
                       .ShowFrame()
                       .End()
                       .Bytes());
    // "pixfill": a square filled from a bitmap character the movie lacks.
    SwfFillStyle pix;
    pix.type = 0x41;
    // No character has this id, so the fill has no image to sample and the tests expect opaque red
    // in its place.
    pix.bitmapId = 99;
    w.DefineShapeTag(32, 9, SwfRect{0, 200, 0, 200}, Box(200, 200, pix));
    w.DefineSprite(10, 1, SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 9, 0, 0)).ShowFrame().End().Bytes());
    w.PlaceObject2(SwfPlace::At(5, 8, 0, 12000, "masked")).PlaceObject2(SwfPlace::At(6, 10, 0, 16000, "pixfill"));
    // "txt": static text of two glyphs, a 10-pixel green square and a
    // 5-pixel blue one, on a baseline 10 pixels down.
    authoring::SwfFont font;
    font.id = 20;
    font.codes = {'a', 'b'};
    // The outline stands on the baseline: it goes up to -size and comes back down to 0. Glyph
    // outlines name their fill as fill 1, unlike the boxes above, which use the other side.
    auto square = [](int32_t size) {
      return std::vector<SwfShapeRecord>{SwfShapeRecord::Move(0, -size), SwfShapeRecord::Styles(-1, 1, -1),
                                         SwfShapeRecord::Line(size, 0), SwfShapeRecord::Line(0, size),
                                         SwfShapeRecord::Line(-size, 0), SwfShapeRecord::Line(0, -size)};
    };
    font.glyphs = {square(1024), square(512)};
    std::vector<authoring::SwfTextRecord> records(2);
    records[0].fontId = 20;
    // With 1024 glyph units to the height, a height of 200 twips makes the glyphs 10 and 5 pixels
    // wide. The baseline at y 200 puts the first on rows 0 to 9 and the second on rows 5 to 9.
    records[0].height = 200;
    records[0].hasColor = true;
    records[0].g = 255;
    records[0].hasX = records[0].hasY = true;
    records[0].y = 200;
    records[0].glyphs = {{0, 300}};
    // This record names no font and no position, so it goes on with the first record's font and
    // baseline. It starts after the advance of 300 twips, at x = 15 pixels.
    records[1].hasColor = true;
    records[1].b = 255;
    records[1].glyphs = {{1, 300}};
    w.DefineFont(font).DefineText(11, 21, {0, 400, 0, 200}, authoring::SwfMatrix{}, records);
    w.DefineSprite(22, 1, SwfWriter::Tags().PlaceObject2(SwfPlace::At(1, 21, 0, 0)).ShowFrame().End().Bytes());
    w.PlaceObject2(SwfPlace::At(7, 22, 8000, 16000, "txt"));
    // "fld": a bordered text field of 20 x 15 pixels showing "ab" in green
    // in an embedded font whose glyphs are squares of 10 and 5 pixels.
    authoring::SwfFont embedded = font;
    embedded.id = 30;
    embedded.flags = 0x80 | 0x04;  // layout, wide codes
    embedded.ascent = 1024;
    // The advances equal the glyph sizes, so at a font height of 200 twips "ab" takes 10 + 5
    // pixels with no space between the letters.
    embedded.advances = {1024, 512};
    authoring::SwfEditText field;
    field.id = 31;
    field.bounds = SwfRect{0, 400, 0, 300};
    field.flags = static_cast<uint16_t>(EditText::kHasText | EditText::kHasColor | EditText::kReadOnly |
                                        EditText::kBorder | EditText::kHasFont | EditText::kEmbedFonts);
    field.fontId = 30;
    field.fontHeight = 200;
    field.r = field.b = 0;
    field.g = 255;
    field.initialText = "ab";
    w.DefineFont(embedded).DefineEditText(field);
    w.PlaceObject2(SwfPlace::At(8, 31, 12000, 16000, "fld"));
    w.ShowFrame().End();
    return w.Finish();
  }
  // Allows each of the four channels to differ by 1, alpha included. Comparing whole pixels as
  // numbers would not do, since a step of 1 in red is a difference of 65536.
  static bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d < -1 || d > 1) return false;
    }
    return true;
  }
  // Takes the two scales as text, so that fractions such as 1.5 can be written into the script
  // source. The shear is fixed at 0 and the offsets are in pixels.
  static std::string Matrix(const char* a, const char* d, int64_t tx, int64_t ty) {
    return New("flash.geom.Matrix", {Lit(a), Num(0), Num(0), Lit(d), Num(tx), Num(ty)});
  }
};

TEST_F(ClipDrawTest, ClipsArePaintedWhereTheirShapesFall) {
  constexpr uint32_t kRed = 0xFFFF0000u, kWhite = 0xFFFFFFFFu, kBlue = 0xFF0000FFu;
  struct Expect {
    int x, y;
    uint32_t pixel;
  };
  struct Case {
    const char* what;
    bool transparent;
    std::vector<std::string> args;
    std::vector<Expect> pixels;
  };
  const std::string none = Lit("null");
  // Samples are taken just inside and just outside each edge: the 10-pixel square covers 0 to 9,
  // so 9 is red and 10 is not. Scaled by 1.5 and 0.5 it covers 15 x 5 pixels. For "masked", the
  // mask covers 5 to 14 both ways; the red child at x 10 to 19, y 0 to 9 shows in x 10 to 14, y 5
  // to 9, and the blue one below in x 5 to 9, y 10 to 14.
  const std::vector<Case> cases = {
      {"at the origin, without its own place or tint", false, {Get("sq")},
       {{0, 0, kRed}, {9, 9, kRed}, {10, 9, kWhite}, {9, 10, kWhite}, {15, 15, kWhite}}},
      {"moved", false, {Get("sq"), Matrix("1", "1", 5, 3)},
       {{5, 3, kRed}, {14, 12, kRed}, {4, 3, kWhite}, {15, 12, kWhite}, {5, 2, kWhite}, {5, 13, kWhite}}},
      {"scaled", false, {Get("sq"), Matrix("1.5", "0.5", 0, 0)},
       {{0, 0, kRed}, {14, 4, kRed}, {15, 4, kWhite}, {14, 5, kWhite}}},
      {"tinted", false,
       {Get("sq"), none,
        New("flash.geom.ColorTransform", {Lit("0.5"), Num(1), Num(1), Num(1), Num(0), Num(0), Num(255), Num(0)})},
       {{3, 3, 0xFF8000FFu}, {12, 12, kWhite}}},
      {"limited by the clip rectangle", false, {Get("sq"), none, none, none, Rect(2, 3, 4, 5)},
       {{2, 3, kRed}, {5, 7, kRed}, {1, 3, kWhite}, {6, 3, kWhite}, {2, 2, kWhite}, {2, 8, kWhite}, {0, 0, kWhite}}},
      {"children under their own matrix and colour", false, {Get("nest")},
       {{10, 0, kRed}, {19, 9, kRed}, {9, 0, kWhite}, {0, 10, kBlue}, {9, 19, kBlue}, {10, 10, kWhite},
        {0, 0, kWhite}}},
      {"children inside a mask", false, {Get("masked")},
       {{10, 5, kRed}, {14, 9, kRed}, {15, 5, kWhite}, {10, 4, kWhite}, {5, 10, kBlue}, {9, 14, kBlue},
        {4, 10, kWhite}, {5, 15, kWhite}, {15, 15, kRed}, {19, 19, kRed}, {0, 0, kWhite}}},
      {"a bitmap fill without its bitmap paints its colour", false, {Get("pixfill")},
       {{0, 0, kRed}, {9, 9, kRed}, {10, 10, kWhite}}},
      {"partly outside to the right and above", false, {Get("sq"), Matrix("1", "1", 15, -5)},
       {{15, 0, kRed}, {19, 4, kRed}, {14, 0, kWhite}, {15, 5, kWhite}}},
      {"partly outside to the left, into a transparent bitmap", true, {Get("sq"), Matrix("1", "1", -5, -5)},
       {{0, 0, kRed}, {4, 4, kRed}, {5, 4, 0u}, {4, 5, 0u}, {19, 19, 0u}}},
  };
  for (const Case& c : cases) {
    Bitmap("t", 20, 20, c.transparent, c.transparent ? 0u : kWhite);
    EXPECT_EQ(Call("t", "draw", c.args), "0") << c.what;
    for (const Expect& e : c.pixels) {
      const uint32_t got = Pixel("t", e.x, e.y);
      EXPECT_TRUE(Near(got, e.pixel)) << c.what << " at " << e.x << "," << e.y << ": " << std::hex << got;
    }
  }
  // The clip keeps its own place and tint after the draw.
  EXPECT_EQ(Member("sq._x"), "100");
  // Draws into a new bitmap, so a matrix or tint left on the clip by the earlier draws would show
  // here.
  Bitmap("t", 20, 20, false, kWhite);
  EXPECT_EQ(Call("t", "draw", {Get("sq")}), "0");
  EXPECT_TRUE(Near(Pixel("t", 0, 0), kRed)) << "a second draw is alike";
}

// Static text is painted from its glyph outlines, each run in its colour,
// under the draw's matrix.
TEST_F(ClipDrawTest, StaticTextIsPaintedFromItsGlyphs) {
  constexpr uint32_t kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kWhite = 0xFFFFFFFFu;
  struct Expect {
    int x, y;
    uint32_t pixel;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<Expect> pixels;
  } cases[] = {
      {"in place", {Get("txt")},
       {{0, 0, kGreen}, {9, 9, kGreen}, {10, 9, kWhite}, {9, 10, kWhite}, {15, 5, kBlue}, {19, 9, kBlue},
        {15, 4, kWhite}, {14, 9, kWhite}, {20 - 1, 4, kWhite}}},
      {"moved", {Get("txt"), Matrix("1", "1", 2, 3)},
       {{2, 3, kGreen}, {11, 12, kGreen}, {1, 3, kWhite}, {2, 2, kWhite}, {17, 8, kBlue}}},
  };
  for (const auto& c : cases) {
    // Five pixels wider than the text in place, so that the moved case still fits: its blue glyph
    // ends at column 21.
    Bitmap("t", 25, 20, false, kWhite);
    EXPECT_EQ(Call("t", "draw", c.args), "0") << c.what;
    for (const Expect& e : c.pixels) {
      const uint32_t got = Pixel("t", e.x, e.y);
      EXPECT_TRUE(Near(got, e.pixel)) << c.what << " at " << e.x << "," << e.y << ": " << std::hex << got;
    }
  }
}

// A text field paints its background and its one-pixel border on the
// pixels at and below or right of its edges (as on screen), under the
// draw's matrix and colour transform.
TEST_F(ClipDrawTest, TextFieldsArePaintedAsTheyShow) {
  constexpr uint32_t kGrey = 0xFF808080u, kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
  struct Expect {
    int x, y;
    uint32_t pixel;
  };
  // Takes the list by value, shifts the copy and returns it, so the expectations of the unmoved
  // field can be used again for the moved one.
  auto at = [](int dx, int dy, std::vector<Expect> pixels) {
    for (Expect& e : pixels) e.x += dx, e.y += dy;
    return pixels;
  };
  // Border on rows 0 and 15 and columns 0 and 20; the background inside
  // (below the text's line).
  const std::vector<Expect> field = {
      {0, 0, kBlack},  {16, 0, kBlack},  {20, 0, kBlack},  {0, 8, kBlack},  {20, 8, kBlack},  {0, 15, kBlack},
      {20, 15, kBlack}, {10, 15, kBlack}, {21, 8, kGrey},  {10, 16, kGrey}, {21, 15, kGrey},  {1, 3, kWhite},
      {19, 14, kWhite}, {1, 14, kWhite},  {19, 3, kWhite}, {10, 8, kWhite}, {19, 8, kWhite}};
  // In the tinted case green is multiplied by 0: the white background becomes magenta, the black
  // border stays black and the grey outside is not touched by the transform.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<Expect> pixels;
  } cases[] = {
      {"in place", {Get("fld")}, field},
      {"moved", {Get("fld"), Matrix("1", "1", 3, 2)}, at(3, 2, field)},
      {"tinted",
       {Get("fld"), Lit("null"),
        New("flash.geom.ColorTransform", {Num(1), Num(0), Num(1), Num(1), Num(0), Num(0), Num(0), Num(0)})},
       {{0, 0, kBlack}, {1, 14, 0xFFFF00FFu}, {10, 8, 0xFFFF00FFu}, {21, 8, kGrey}}},
  };
  for (const auto& c : cases) {
    // The grey start differs from both the white background and the black border, so unpainted
    // pixels can be told from either. The size leaves room for the moved field, which reaches
    // column 23 and row 17.
    Bitmap("t", 26, 20, false, kGrey);
    EXPECT_EQ(Call("t", "draw", c.args), "0") << c.what;
    for (const Expect& e : c.pixels) {
      const uint32_t got = Pixel("t", e.x, e.y);
      EXPECT_TRUE(Near(got, e.pixel)) << c.what << " at " << e.x << "," << e.y << ": " << std::hex << got;
    }
  }
}

TEST_F(ClipDrawTest, AGradientFillRampsAcrossItsShape) {
  Bitmap("t", 20, 20, false, 0xFFFFFFFFu);
  EXPECT_EQ(Call("t", "draw", {Get("grad")}), "0");
  // Starts below any channel value, so the first pixel passes the rising check even if it is 0.
  int last = -1;
  for (int x = 0; x < 20; ++x) {
    const uint32_t p = Pixel("t", x, 5);
    const int r = static_cast<int>((p >> 16) & 0xFF);
    EXPECT_EQ(p >> 24, 0xFFu);
    EXPECT_EQ(r, static_cast<int>((p >> 8) & 0xFF)) << "grey at " << x;
    EXPECT_EQ(r, static_cast<int>(p & 0xFF)) << "grey at " << x;
    // The ramp at the pixel's centre: 256 entries over 20 pixels.
    EXPECT_NEAR(r, (x * 2 + 1) * 256 / 40, 3) << x;
    // Neighbouring pixels are 256 / 20 = 12.8 steps apart, so the ramp must rise at every pixel.
    // The expected values go from 6 at x 0 through 134 at x 10 to 249 at x 19.
    EXPECT_GT(r, last) << x;
    last = r;
  }
  EXPECT_EQ(Pixel("t", 5, 10), 0xFFFFFFFFu) << "below the shape";
}

// A script drawing (a fill, a line and a repeating bitmap fill), an
// attached bitmap, and a shape's own line.
TEST_F(ClipDrawTest, DrawingsLinesAndBitmapFillsArePainted) {
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  // The index is 2 * y + x, which the loop below undoes with i % 2 and i / 2.
  const uint32_t tile[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF000000u};  // (0,0) (1,0) (0,1) (1,1)
  Bitmap("pic", 2, 2, false, 0);
  for (int i = 0; i < 4; ++i) Do("pic", "setPixel32", {Num(i % 2), Num(i / 2), Num(tile[i])});
  Do("_root", "createEmptyMovieClip", {Lit("\"d\""), Num(10)});
  // Moves to one corner and draws four lines back to it, so every outline is closed by its own
  // lines and not by the end of the fill.
  auto path = [&](int x0, int y0, int x1, int y1) {
    Do("d", "moveTo", {Num(x0), Num(y0)});
    for (const auto& [x, y] : {std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}, std::pair{x0, y0}})
      Do("d", "lineTo", {Num(x), Num(y)});
  };
  Do("d", "beginFill", {Num(0x00FF00), Num(100)});
  path(0, 0, 4, 4);
  Do("d", "endFill");
  Do("d", "beginBitmapFill", {Get("pic")});
  path(0, 10, 4, 14);
  Do("d", "endFill");
  // Set after both filled squares are done, so that their outlines get no stroke and the expected
  // pixels at their edges stay those of the fills.
  Do("d", "lineStyle", {Num(2), Num(0x0000FF), Num(100)});
  Do("d", "moveTo", {Num(10), Num(1)});
  Do("d", "lineTo", {Num(18), Num(1)});
  Do("_root", "createEmptyMovieClip", {Lit("\"e\""), Num(11)});
  Do("e", "attachBitmap", {Get("pic"), Num(1)});
  // A black and white pair scaled ten times, clipped and smoothed.
  Bitmap("pair", 2, 1, false, 0xFF000000u);
  Do("pair", "setPixel32", {Num(1), Num(0), Num(0xFFFFFFFFu)});
  Do("_root", "createEmptyMovieClip", {Lit("\"s\""), Num(12)});
  // Each texel covers ten pixels. The false turns repeating off, so pixels beyond the outer texel
  // centres keep the edge colour, and the true asks for blending between the texels.
  Do("s", "beginBitmapFill", {Get("pair"), New("flash.geom.Matrix", {Num(10), Num(0), Num(0), Num(10), Num(0), Num(0)}),
                              Lit("false"), Lit("true")});
  Do("s", "moveTo", {Num(0), Num(0)});
  for (const auto& [x, y] : {std::pair{20, 0}, std::pair{20, 10}, std::pair{0, 10}, std::pair{0, 0}})
    Do("s", "lineTo", {Num(x), Num(y)});
  Do("s", "endFill");
  struct Expect {
    int x, y;
    uint32_t pixel;
  };
  struct Case {
    const char* source;
    std::vector<Expect> pixels;
  };
  // The tile is chosen by the pixel's coordinates modulo 2, so (3, 13) takes tile[3]. For "s", the
  // centre of pixel 10 lies at 10.5 / 10 = 1.05 texels, 0.55 of the way between the texel centres
  // 0.5 and 1.5, and 0.55 * 255 = 140, or 0x8C. Pixel 2 lies before the first centre and stays
  // black; pixel 17 lies past the second and is white.
  const std::vector<Case> cases = {
      {"d",
       {{0, 0, 0xFF00FF00u}, {3, 3, 0xFF00FF00u}, {4, 4, kWhite},
        // the bitmap repeats from the drawing's origin
        {0, 10, tile[0]}, {1, 10, tile[1]}, {0, 11, tile[2]}, {1, 11, tile[3]}, {2, 10, tile[0]}, {3, 13, tile[3]},
        {4, 12, kWhite},
        // the line is two pixels high about y = 1
        {14, 0, 0xFF0000FFu}, {14, 1, 0xFF0000FFu}, {14, 2, kWhite}}},
      {"e", {{0, 0, tile[0]}, {1, 0, tile[1]}, {0, 1, tile[2]}, {1, 1, tile[3]}, {2, 0, kWhite}, {0, 2, kWhite}}},
      {"ln", {{10, 4, 0xFF000000u}, {10, 5, 0xFF000000u}, {10, 3, kWhite}, {10, 6, kWhite}}},
      // 0.55 of the way from black to white at x = 10; the outer texels beyond.
      {"s", {{2, 5, 0xFF000000u}, {10, 5, 0xFF8C8C8Cu}, {17, 5, kWhite}, {19, 9, kWhite}, {10, 10, kWhite}}},
  };
  for (const Case& c : cases) {
    Bitmap("t", 20, 20, false, kWhite);
    EXPECT_EQ(Call("t", "draw", {Get(c.source)}), "0") << c.source;
    for (const Expect& e : c.pixels) {
      const uint32_t got = Pixel("t", e.x, e.y);
      EXPECT_TRUE(Near(got, e.pixel)) << c.source << " at " << e.x << "," << e.y << ": " << std::hex << got;
    }
  }
}

// Matrices and rectangles of any size: the sanitizer sees every write,
// the opaque bitmap stays opaque and a bitmap beside it is untouched.
TEST_F(ClipDrawTest, FarMatricesAndRectanglesWriteNothingOutsideTheSurface) {
  Bitmap("o", 7, 5, false, 0xFF405060);
  Bitmap("a", 6, 9, true, 0);
  Bitmap("keep", 3, 3, false, 0xFF010203);
  std::mt19937 random(5);
  // Besides the 32-bit limits this has 100000 both ways: large enough to throw a clip far outside
  // a tiny bitmap, yet an ordinary number for the script.
  const std::vector<int64_t> edges = {-4294967296, -2147483648, -100000, -9, -1, 0, 1, 3, 6, 100000, 2147483647};
  auto any = [&] {
    return random() % 3 == 0 ? edges[random() % edges.size()] : static_cast<int64_t>(random() % 24) - 8;
  };
  // The loop picks from this list with a remainder of 6 and from the targets with 2. Both divisors
  // have to follow when a name is added or removed.
  const char* sources[] = {"sq", "nest", "grad", "masked", "ln", "pixfill"};
  const char* targets[] = {"o", "a"};
  std::string code;
  for (int i = 0; i < 80; ++i) {
    // The two shear terms stay small, 0 to 2 and 0 to 1, while scales and offsets take any value,
    // so that skewed and flat matrices come up as well as far ones.
    const std::string m = New("flash.geom.Matrix", {Num(any()), Num(random() % 3), Num(random() % 2), Num(any()),
                                                    Num(any()), Num(any())});
    code += Method(Get(targets[random() % 2]), "draw",
                   {Get(sources[random() % 6]), m, Lit("null"), Lit("null"), Rect(any(), any(), any(), any())}) +
            "Pop\n";
  }
  Run(code);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) EXPECT_EQ(Pixel("keep", x, y), 0xFF010203u);
  EXPECT_EQ(Eval(Method(Get("o"), "getColorBoundsRect", {Num(0xFF000000), Num(0xFF000000), Lit("false")}) +
                 "push \"width\"\nGetMember\n"),
            "0");
  // A large matrix still covers the whole bitmap with the square.
  EXPECT_EQ(Call("o", "draw", {Get("sq"), Matrix("100", "100", -20, -20)}), "0");
  // Scaled by 100 and moved by -20, the 10-pixel square spans -20 to 980 both ways. Row 4 is the
  // last of the bitmap and has to be red across its full width.
  for (int x = 0; x < 7; ++x) EXPECT_TRUE(Near(Pixel("o", x, 4), 0xFFFF0000u)) << x;
}

}  // namespace
}  // namespace plyx
