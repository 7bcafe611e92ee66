// The lens-flare visual: its elements and parameters, the curve over the
// first second, and the drawing step of a view (fades, smoothing and its
// reset, the placement on the flare axis, elements skipped behind the
// camera or without alpha).
#include <gtest/gtest.h>

#include <vector>

#include "core/frame/visualmanager.h"
#include "effects/lensflare.h"
#include "kernel/container/deferredcall.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using zev::LensFlareDraw;
using zev::LensFlareElement;
using zev::LensFlareView;
using zev::Zev_LensFlare;

// A projection whose w is the point's z: in front for z > 0, x and y
// divided by z.
LensFlareView ViewAlongZ() {
  LensFlareView v;
  v.viewProjection = mth::Matrix44::Identity();
  v.viewProjection.m[2][3] = 1.0f;
  v.viewProjection.m[3][3] = 0.0f;
  return v;
}

mth::Matrix44 At(float x, float y, float z) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

struct Flare {
  Zev_LensFlare* f = static_cast<Zev_LensFlare*>(zev::LensFlareClass::s_Class.Create());
  ~Flare() { f->Release(); }
  std::vector<LensFlareDraw> Draw(const LensFlareView& view, const mth::Matrix44& world, float target) {
    std::vector<LensFlareDraw> out(f->elementCount + 1);
    out.resize(f->ComputeDraws(view, world, target, out.data()));
    return out;
  }
};

TEST(LensFlare, ClassElementsAndParameters) {
  Flare flare;
  Zev_LensFlare& f = *flare.f;
  EXPECT_STREQ(zev::LensFlareClass::s_Class.GetDisplayName(), "LensFlare");
  EXPECT_EQ(zev::Zev_VisualManager().FindVisualClass("Zev_LensFlare"), &zev::LensFlareClass::s_Class);
  EXPECT_EQ(f.kind, 17);
  EXPECT_EQ(f.GetMaterialFlags(nullptr, nullptr), 32u);
  EXPECT_EQ(f.GetEffectKind(), 17u);
  EXPECT_EQ(f.queryIds[9], -1);
  ASSERT_TRUE(f.SetElementCount(3));
  EXPECT_EQ(f.GetFlareElement(2)->blendState, 1u);
  EXPECT_EQ(f.GetFlareElement(2)->color.mu32_Value, 0xFFFFFFFFu);
  EXPECT_EQ(f.GetFlareElement(3), nullptr);
  f.GetFlareElement(1)->rotation = 45.0f;
  ASSERT_TRUE(f.SetElementCount(1));
  ASSERT_TRUE(f.SetElementCount(2));
  EXPECT_EQ(f.GetFlareElement(1)->rotation, 0.0f) << "regrown records take the defaults";
  EXPECT_FALSE(f.SetParameter(7, 0.5f));
  EXPECT_TRUE(f.SetParameter(255, 3.0f));
  EXPECT_EQ(f.baseIntensity, 1.0f);
  EXPECT_TRUE(f.SetParameter(255, -1.0f));
  EXPECT_EQ(f.intensity, 0.0f);
  // The render thread applies a queued intensity through Execute.
  struct {
    DeferredCall header;
    float value;
  } command{{&f, 255, 1, sizeof(DeferredCall), sizeof(command)}, 0.75f};
  EXPECT_EQ(f.Execute(&command.header), 1u);
  EXPECT_EQ(f.baseIntensity, 0.75f);
  command.header.m_Operation = 3;
  EXPECT_EQ(f.Execute(&command.header), 0u);
  EXPECT_FALSE(f.PostIntensity(nullptr, 0.5f)) << "no renderer";
  *f.FarFadeEnd() = 300.0f;
  EXPECT_EQ(f.farEnd, 300.0f);
}

TEST(LensFlare, TheCurvePlaysOverTheFirstSecondThenHolds) {
  Flare flare;
  Zev_LensFlare& f = *flare.f;
  f.baseIntensity = 0.8f;
  f.curve = testsupport::MakeLinearCurve(0.0f, 1.0f, 0.0f, 1.0f);
  f.Update(nullptr, 0.25f, 0);
  EXPECT_FLOAT_EQ(f.intensity, 0.2f);
  f.Update(nullptr, 1.25f, 0);
  EXPECT_FLOAT_EQ(f.intensity, 0.8f);
  f.Reset();
  EXPECT_EQ(f.curveTime, 0.0f);
  EXPECT_TRUE(f.flags & Zev_LensFlare::kFlagReset);
  EXPECT_EQ(f.visibility[4], 0.8f);
}

TEST(LensFlare, Fades) {
  const uint32_t nearFlag = Zev_LensFlare::kFlagNearFade, farFlag = Zev_LensFlare::kFlagFarFade;
  struct Case {
    uint32_t flags;
    float d, nearStart, nearEnd, farStart, farEnd, fade;
  };
  const Case cases[] = {
      {0, 0.5f, 1, 5, 100, 200, 1.0f},
      {nearFlag, 0.5f, 1, 5, 100, 200, 0.0f},  // closer than the start
      {nearFlag, 3.0f, 1, 5, 100, 200, 0.5f},
      {farFlag, 150.0f, 1, 5, 100, 200, 0.5f},
      {farFlag, 250.0f, 1, 5, 100, 200, 0.0f},  // beyond the far end
      {nearFlag | farFlag, 150.0f, 100, 200, 100, 200, 0.25f},
      // Equal distances: a step instead of a division by zero.
      {nearFlag, 2.0f, 3, 3, 100, 200, 0.0f},
      {nearFlag, 3.0f, 3, 3, 100, 200, 1.0f},
      {farFlag, 99.0f, 1, 5, 100, 100, 1.0f},
      {farFlag, 100.0f, 1, 5, 100, 100, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(zev::LensFlareFade(c.flags, c.d, c.nearStart, c.nearEnd, c.farStart, c.farEnd), c.fade)
        << "flags " << c.flags << " at " << c.d;
}

TEST(LensFlare, ResetJumpsThenTheVisibilitySmooths) {
  Flare flare;
  Zev_LensFlare& f = *flare.f;
  ASSERT_TRUE(f.SetElementCount(1));
  f.baseIntensity = f.intensity = 1.0f;
  f.visibility[2] = 0.0f;
  LensFlareView view = ViewAlongZ();
  view.index = 2;
  flare.Draw(view, At(0, 0, 5), 1.0f);
  EXPECT_FLOAT_EQ(f.visibility[2], 0.1f) << "smoothed by 0.1";
  f.Reset();
  flare.Draw(view, At(0, 0, 5), 0.0f);
  EXPECT_EQ(f.visibility[2], 0.0f) << "the target at once";
  EXPECT_FALSE(f.flags & Zev_LensFlare::kFlagReset);
  flare.Draw(view, At(0, 0, 5), 1.0f);
  EXPECT_FLOAT_EQ(f.visibility[2], 0.1f);
  EXPECT_EQ(f.visibility[3], 1.0f) << "other views keep their own";
}

TEST(LensFlare, ElementsOnTheAxisCentreEdgeAndBehind) {
  Flare flare;
  Zev_LensFlare& f = *flare.f;
  ASSERT_TRUE(f.SetElementCount(4));
  LensFlareElement& lerped = *f.GetFlareElement(0);
  lerped.flags = LensFlareElement::kLerpSize | LensFlareElement::kLerpAlpha | LensFlareElement::kLerpAspect;
  lerped.sizeCentre = 0.4f;
  lerped.sizeEdge = 2.0f;
  lerped.alphaEdge = 0.0f;
  lerped.aspectEdge = 3.0f;
  lerped.axisPosition = 1.0f;
  lerped.color = Color32{0xFF8040FFu};
  f.GetFlareElement(1)->alphaCentre = 0.0f;  // never drawn
  f.GetFlareElement(2)->colorScale = 0.0f;   // drawn black
  f.GetFlareElement(3)->axisPosition = -1.0f;
  f.Reset();
  LensFlareView view = ViewAlongZ();
  // At the screen centre: r = 0, every element at the centre with its
  // centre values, edge factor 1.
  std::vector<LensFlareDraw> draws = flare.Draw(view, At(0, 0, 5), 1.0f);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].element, 0u);
  EXPECT_EQ(draws[1].element, 2u);
  for (const LensFlareDraw& d : draws) {
    EXPECT_FLOAT_EQ(d.transform[0][3], 0.5f);
    EXPECT_FLOAT_EQ(d.transform[1][3], 0.5f);
    EXPECT_FLOAT_EQ(d.pixel[3], 1.0f);
  }
  EXPECT_FLOAT_EQ(draws[0].transform[0][0], 0.2f) << "size 0.4 x aspect 1 x 0.5";
  EXPECT_FLOAT_EQ(draws[0].pixel[0], 1.0f);
  EXPECT_FLOAT_EQ(draws[0].pixel[1], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(draws[0].pixel[2], 128.0f / 255.0f);
  EXPECT_EQ(draws[1].pixel[0], 0.0f);
  // Off centre: the light at screen (0.75, 0.5) puts the mirror element at
  // 0.25 and the element on the light at 0.75; r = 0.25.
  draws = flare.Draw(view, At(2.5f, 0, 5), 1.0f);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_FLOAT_EQ(draws[0].transform[0][3], 0.25f);
  EXPECT_FLOAT_EQ(draws[0].pixel[3], 0.75f * (1.0f - 0.25f * 1.4142135f));
  EXPECT_FLOAT_EQ(draws[2].transform[0][3], 0.75f);
  // Behind the camera: edge factor 0, nothing drawn.
  EXPECT_TRUE(flare.Draw(view, At(0, 0, -5), 1.0f).empty());
  // Reduced flares darken the colour.
  view.reducedFlare = true;
  draws = flare.Draw(view, At(0, 0, 5), 1.0f);
  ASSERT_FALSE(draws.empty());
  EXPECT_FLOAT_EQ(draws[0].pixel[0], 0.25f);
}

TEST(LensFlare, AxisAlignmentTurnsTowardsTheCentre) {
  Flare flare;
  Zev_LensFlare& f = *flare.f;
  ASSERT_TRUE(f.SetElementCount(1));
  LensFlareElement& e = *f.GetFlareElement(0);
  e.flags = LensFlareElement::kAlignToAxis;
  e.axisPosition = -1.0f;  // on the light
  f.Reset();
  // Light left of and below the centre: rectangle mirrored, angle 0 (the
  // axis is horizontal).
  std::vector<LensFlareDraw> draws = flare.Draw(ViewAlongZ(), At(-2.5f, 0, 5), 1.0f);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].rect[0], 1.0f);
  EXPECT_EQ(draws[0].rect[1], 0.0f);
  EXPECT_NEAR(draws[0].transform[0][1], 0.0f, 1e-6f);
  // Light straight above: a quarter turn.
  draws = flare.Draw(ViewAlongZ(), At(0, 2.5f, 5), 1.0f);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].rect[0], 0.0f);
  EXPECT_NEAR(draws[0].transform[0][0], 0.0f, 1e-6f);
}

}  // namespace
