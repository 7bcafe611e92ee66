// Shape hit tests (hitTest with the shape flag) over what scripts drew
// with the drawing API: inside the outline, not merely inside the bounds,
// whatever the fill and the edges, and the drawing as it is now.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

class DrawingHitTest : public testsupport::EvalFixture {
 protected:
  static std::string Num(double v) { return Lit(std::to_string(v)); }
  void Call(const std::string& clip, const char* method, const std::vector<std::string>& args) {
    Run(Method(Get(clip), method, args) + "Pop\n");
  }
  std::string Hit(const std::string& clip, double x, double y, bool shape) {
    return Eval(Method(Get(clip), "hitTest", {Num(x), Num(y), Lit(shape ? "true" : "false")}));
  }
};

// A disc of radius 30 centred on the clip at (200, 100): an octagon of
// lines or eight curves, filled plain or with a radial gradient.
TEST_F(DrawingHitTest, AShapeHitFindsTheDrawingInsideItsOutline) {
  for (int variant = 0; variant < 4; ++variant) {
    const bool gradient = variant & 1, curves = variant & 2;
    SCOPED_TRACE(std::string(gradient ? "gradient" : "solid") + (curves ? ", curves" : ", lines"));
    const std::string clip = "disc" + std::to_string(variant);
    Call("_root", "createEmptyMovieClip", {Lit("\"" + clip + "\""), Num(1 + variant)});
    Run(Get(clip) + "push \"_x\"\npush 200\nSetMember\n" + Get(clip) + "push \"_y\"\npush 100\nSetMember\n");
    if (gradient) {
      const std::string box = "push \"matrixType\"\npush \"box\"\npush \"x\"\npush -30\npush \"y\"\npush -30\n"
                              "push \"w\"\npush 60\npush \"h\"\npush 60\npush \"r\"\npush 0\npush 6\nInitObject\n";
      Call(clip, "beginGradientFill",
           {Lit("\"radial\""), New("Array", {Num(0xFFFFFF), Num(0x0040FF)}), New("Array", {Num(100), Num(100)}),
            New("Array", {Num(0), Num(255)}), box});
    } else {
      Call(clip, "beginFill", {Num(0x0000FF), Num(100)});
    }
    Call(clip, "moveTo", {Num(30), Num(0)});
    const double r = 30, control = r / std::cos(M_PI / 8);
    for (int k = 1; k <= 8; ++k) {
      const double mid = (k - 0.5) * M_PI / 4, end = k * M_PI / 4;
      if (curves)
        Call(clip, "curveTo", {Num(control * std::cos(mid)), Num(control * std::sin(mid)), Num(r * std::cos(end)),
                               Num(r * std::sin(end))});
      else
        Call(clip, "lineTo", {Num(r * std::cos(end)), Num(r * std::sin(end))});
    }
    Call(clip, "endFill", {});
    EXPECT_EQ(Hit(clip, 200, 100, true), "true") << "the centre";
    EXPECT_EQ(Hit(clip, 225, 100, true), "true") << "near the edge";
    EXPECT_EQ(Hit(clip, 227, 127, true), "false") << "a corner of the bounds, outside the outline";
    EXPECT_EQ(Hit(clip, 227, 127, false), "true") << "without the shape flag the bounds count";
    Call(clip, "removeMovieClip", {});
  }
}

// Drawing again after a test: the test sees the new drawing.
TEST_F(DrawingHitTest, ATestSeesTheDrawingAsItIsNow) {
  Call("_root", "createEmptyMovieClip", {Lit("\"pad\""), Num(1)});
  const auto box = [&](int x) {
    Call("pad", "beginFill", {Num(0xFF0000), Num(100)});
    Call("pad", "moveTo", {Num(x), Num(0)});
    Call("pad", "lineTo", {Num(x + 10), Num(0)});
    Call("pad", "lineTo", {Num(x + 10), Num(10)});
    Call("pad", "lineTo", {Num(x), Num(10)});
    Call("pad", "endFill", {});
  };
  box(0);
  EXPECT_EQ(Hit("pad", 5, 5, true), "true");
  EXPECT_EQ(Hit("pad", 25, 5, true), "false");
  box(20);
  EXPECT_EQ(Hit("pad", 25, 5, true), "true") << "the box drawn after the first test";
  Call("pad", "clear", {});
  EXPECT_EQ(Hit("pad", 5, 5, true), "false") << "cleared";
}

}  // namespace
}  // namespace plyx
