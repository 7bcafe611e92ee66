// Viewports, cameras and projection.
#include <cmath>

#include <cstring>

#include "core/base/viewport.h"
#include "core/frame/rendererservices.h"
#include "coresupport.h"
#include "engine/world/tests/worldframetestsupport.h"
#include "kernel/config/configtext.h"
#include "kernel/config/engineconfig.h"
#include "kernel/math/transform.h"
#include "world/views.h"
#include "world/worldmanager.h"

namespace zevcoretest {
namespace {

// "Zev_VerticalCentering" = 0, read with the engine's keys, turns the
// world's fields of view into horizontal ones and has the renderer measure
// them horizontally: a 16:9 view keeps the picture it had.
TEST(CoreViewport, VerticalCenteringOffMeasuresFieldsOfViewHorizontally) {
  // Each case pairs a configuration text with the value the switch must hold after reading it. The
  // empty text shows that a missing key means 1.
  const struct {
    const char* text;
    uint32_t vertical;
  } cases[] = {{"", 1}, {"Zev_VerticalCentering = 1\n", 1}, {"Zev_VerticalCentering = 0\n", 0}};
  // The switch is a process-wide global, so the value found here is put back at the end for the
  // tests that follow.
  const uint32_t savedSwitch = zev::g_VerticalFieldOfView;
  constexpr float kFov = 0.735f;
  // The scale a perspective projection applies along the axis its field of view is measured on: 1
  // / tan(0.3675) is about 2.6.
  const float g = 1.0f / std::tan(kFov * 0.5f);
  zev::RendererServices services;
  // The configuration reader is given neither the services nor the world as an argument, so both
  // are bound under their interface names before it runs.
  wft::ScopedBinding renderBinding("renderer::ServicesInterface", &services);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zev::g_VerticalFieldOfView = 1 - c.vertical;  // the key must set it either way
    WorldManager world;
    wft::ScopedBinding worldBinding("WorldManagerInterface", &world);
    // The fields of view must be in place before the configuration is read, since that step
    // converts them in place. A fresh world for each case keeps one conversion from being applied
    // on top of another.
    for (uint32_t i = 0; i < world::kViewCount; ++i) world.GetEngineView(i)->m_Camera.mf_FieldOfView = kFov;
    CFG_LoadText(c.text, static_cast<uint32_t>(std::strlen(c.text)));
    APP_ReadEngineConfig();
    CFG_Free(0);
    // Freeing the text and resetting the parsed configuration keeps a key of this case from
    // reaching the next one.
    app::g_EngineConfig = app::EngineConfig{};
    EXPECT_EQ(zev::g_VerticalFieldOfView, c.vertical);
    // Widening a vertical angle to 16:9 scales the tangent of its half, not the angle itself:
    // tan(0.3675) is about 0.385, times 16 / 9 about 0.684, which gives a horizontal angle of
    // about 1.20 instead of 0.735.
    const float horizontal = 2.0f * std::atan(std::tan(kFov * 0.5f) * 16.0f / 9.0f);
    for (uint32_t i = 0; i < world::kViewCount; ++i)
      EXPECT_NEAR(world.GetEngineView(i)->m_Camera.mf_FieldOfView, c.vertical ? kFov : horizontal, 1e-5f) << i;
    // The view's projection on a 1600 x 900 target.
    renderer::Viewport viewport;
    viewport.mu32_Left = viewport.mu32_Top = 0;
    viewport.mu32_Width = viewport.mu32_TargetWidth = 1600;
    viewport.mu32_Height = viewport.mu32_TargetHeight = 900;
    mth::Matrix44 projection, full;
    zev::ViewportBuildProjection(viewport, projection, full, world.GetEngineView(0)->m_Camera.mf_FieldOfView, 0.1f,
                                 100.0f, false);
    // Both settings must give the same matrix. Measured vertically, y scales by g and x by g * 9 /
    // 16. Measured horizontally, the widened angle gives x the scale g * 9 / 16 directly, and the
    // aspect brings y back to g.
    EXPECT_NEAR(full.m[0][0], g * 900.0f / 1600.0f, 1e-4f);
    EXPECT_NEAR(full.m[1][1], g, 1e-4f);
  }
  zev::g_VerticalFieldOfView = savedSwitch;
}

TEST(CoreViewport, NearPlaneFollowsTheFarPlane) {
  const struct {
    float nearPlane, farPlane, expectNear, expectFar;
  } cases[] = {
      {0.0f, 1000.0f, 0.005f, 1000.0f},   // raised to 5e-6 of the far plane
      {2000.0f, 1000.0f, 999.0f, 1000.0f},  // beyond the far plane: 0.999 of it
      {1.0f, 1000.0f, 1.0f, 1000.0f},
      {0.5f, 0.0f, 0.5f, 10000.0f},  // far 0 keeps the far plane
  };
  for (const auto& c : cases) {
    renderer::CameraParams camera;
    zev::CameraSetNearFar(camera, c.nearPlane, c.farPlane);
    // The tolerance is relative because the expected near planes run from 0.005 to 999; a fixed
    // one would be too loose for the first or too tight for the last.
    EXPECT_NEAR(camera.mf_NearPlane, c.expectNear, c.expectNear * 1e-5f) << c.nearPlane << " " << c.farPlane;
    EXPECT_FLOAT_EQ(camera.mf_FarPlane, c.expectFar);
  }
}

TEST(CoreViewport, FractionsOfTheTargetAndTheCentre) {
  // The 0.6 case comes to 614.4 by 460.8 pixels and is expected as 613 by 460. Only one pixel
  // comes off each side; the size is not clamped to the target, as 512 + 613 = 1125 shows.
  const struct {
    float fx, fy, fw, fh;
    uint32_t left, top, width, height;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 1024, 768},
      {0.5f, 0.5f, 0.5f, 0.5f, 512, 384, 512, 384},
      {0.5f, 0.5f, 0.6f, 0.6f, 512, 384, 613, 460},  // trimmed by one when it would pass the edge
      {0.0f, 0.0f, 0.0f, 0.0f, 0, 0, 1, 1},          // never empty
  };
  for (const auto& c : cases) {
    renderer::Viewport viewport;
    zev::ViewportSetFromFractions(viewport, c.fx, c.fy, c.fw, c.fh, 1024, 768);
    EXPECT_EQ(viewport.mu32_Left, c.left) << c.fx;
    EXPECT_EQ(viewport.mu32_Top, c.top) << c.fy;
    EXPECT_EQ(viewport.mu32_Width, c.width) << c.fw;
    EXPECT_EQ(viewport.mu32_Height, c.height) << c.fh;
    EXPECT_EQ(viewport.mu32_TargetWidth, 1024u);
    EXPECT_EQ(viewport.mu32_TargetHeight, 768u);
    // The centre is in target pixels, not relative to the rectangle: for the second case 512 * 0.5
    // + 512 = 768.
    EXPECT_FLOAT_EQ(viewport.mf_CentreX, c.width * 0.5f + c.left);
    EXPECT_FLOAT_EQ(viewport.mf_CentreY, c.height * 0.5f + c.top);
  }
}

TEST(CoreViewport, LayoutLetterboxesAndFitsTheAspect) {
  // The expected rectangle is the largest one of the wanted aspect, centred in the window. For
  // 16:9 in 1024 x 1024 the height is 1024 * 9 / 16 = 576, leaving (1024 - 576) / 2 = 224 rows
  // above it.
  const struct {
    uint32_t letterbox, kind, windowWidth, windowHeight;
    uint32_t left, top, width, height;
  } cases[] = {
      {1, 3, 1024, 1024, 0, 224, 1024, 576},  // 16:9 letterbox in a square window
      {1, 0, 1024, 1024, 0, 128, 1024, 768},  // kind 0 letterboxes to 4:3
      {0, 3, 1920, 1000, 72, 0, 1778, 1000},  // too wide: pillarbox
      {0, 3, 1000, 1000, 0, 219, 1000, 563},  // too tall
      {0, 0, 800, 600, 0, 0, 640, 480},       // free: the given rectangle
  };
  for (const auto& c : cases) {
    zev::ViewportState state;
    state.mu32_Letterbox = c.letterbox;
    state.mu32_AspectKind = c.kind;
    state.mu32_WindowWidth = c.windowWidth;
    state.mu32_WindowHeight = c.windowHeight;
    // The one free case, kind 0 without letterbox, is handed 640 x 480 inside an 800 x 600 window,
    // so the result shows that the arguments win over the window size. The others are handed the
    // whole window.
    state.Layout(0, 0, c.kind == 0 && !c.letterbox ? 640 : c.windowWidth, c.kind == 0 && !c.letterbox ? 480 : c.windowHeight);
    EXPECT_EQ(state.m_Main.mu32_TargetLeft, c.left) << c.kind << " " << c.windowWidth;
    EXPECT_EQ(state.m_Main.mu32_TargetTop, c.top) << c.kind << " " << c.windowWidth;
    EXPECT_EQ(state.m_Main.mu32_TargetWidth, c.width) << c.kind << " " << c.windowWidth;
    EXPECT_EQ(state.m_Main.mu32_TargetHeight, c.height) << c.kind << " " << c.windowWidth;
  }
  // Kind 9 has no aspect, reported as -1. Letterboxing is switched on as well, to show that the
  // negative aspect does not enter the size calculation.
  zev::ViewportState unknown;
  unknown.mu32_AspectKind = 9;
  EXPECT_EQ(unknown.GetAspect(), -1.0f);
  unknown.mu32_Letterbox = 1;
  unknown.mu32_WindowWidth = unknown.mu32_WindowHeight = 100;
  unknown.Layout(1, 2, 3, 4);
  EXPECT_EQ(unknown.m_Main.mu32_TargetWidth, 3u) << "an unknown kind keeps the given rectangle";
}

// A camera at the origin looking down +Z of its view space, on a 200 x 100
// viewport of a 200 x 100 target.
renderer::Viewport LookingViewport() {
  renderer::Viewport viewport;
  mth::Matrix44 identity;
  identity.SetIdentity();
  viewport.m_Camera.m_Camera.m_Matrix = identity;
  viewport.m_Camera.m_Camera.m_View = identity;
  zev::ViewportSetFromFractions(viewport, 0, 0, 1, 1, 200, 100);
  return viewport;
}

TEST(CoreViewport, PointsProjectUnprojectAndBehindTheEye) {
  renderer::Viewport viewport = LookingViewport();
  // The projected z keeps the view depth of 10 instead of a normalised depth, and that is what
  // lets the unprojection recover the point. Both calls must be given the same flags.
  const mth::Vector3 inFront{3.0f, -2.0f, 10.0f};
  const mth::Vector3 pixels = zev::ViewportProjectPoint(viewport, inFront, true, true, false);
  EXPECT_FLOAT_EQ(pixels.z, 10.0f);
  const mth::Vector3 back = zev::ViewportUnprojectPoint(viewport, pixels, true, true, false);
  EXPECT_NEAR(back.x, inFront.x, 1e-4f);
  EXPECT_NEAR(back.y, inFront.y, 1e-4f);
  EXPECT_NEAR(back.z, inFront.z, 1e-4f);
  // With the second flag off the result is a fraction instead of pixels, so a point on the view
  // axis lands at 0.5, 0.5.
  const mth::Vector3 centre = zev::ViewportProjectPoint(viewport, {0, 0, 5}, true, false, false);
  EXPECT_FLOAT_EQ(centre.x, 0.5f);
  EXPECT_FLOAT_EQ(centre.y, 0.5f);

  // Depth 0 already counts as behind the eye, since the perspective divide has no result there. x
  // and y get the marker value, while z passes through so that a caller can still see how far
  // behind the point is.
  for (float z : {0.0f, -3.0f}) {
    const mth::Vector3 behind = zev::ViewportProjectPoint(viewport, {1, 1, z}, true, false, false);
    EXPECT_EQ(behind.x, zev::kBehindEye);
    EXPECT_EQ(behind.y, zev::kBehindEye);
    EXPECT_EQ(behind.z, z);
  }
  mth::Vector3 lo, hi;
  // A box wholly behind the eye returns false and still writes both corners, so lo and hi hold the
  // marker and not stale values.
  EXPECT_FALSE(zev::ViewportProjectBox(viewport, {-1, -1, -5}, {1, 1, -2}, Transform(), &lo, &hi));
  EXPECT_EQ(lo.x, zev::kBehindEye);
  EXPECT_EQ(hi.y, zev::kBehindEye);
  EXPECT_TRUE(zev::ViewportProjectBox(viewport, {-1, -1, 4}, {1, 1, 6}, Transform(), &lo, &hi));
  EXPECT_LT(lo.x, 0.5f);
  EXPECT_GT(hi.x, 0.5f);
}

TEST(CoreViewport, ProjectionPlacesTheViewportInsideTheTarget) {
  renderer::Viewport viewport = LookingViewport();
  zev::ViewportSetFromFractions(viewport, 0.5f, 0.0f, 0.5f, 1.0f, 200, 100);  // the right half
  mth::Matrix44 projection, full;
  zev::ViewportGetProjection(viewport, projection, full, true);
  // Screen space: pixel (0, 0) of the viewport lands at the target's x = 0
  // (its centre, in clip space), y = 1.
  const mth::Vector3 corner = projection.TransformPoint({0, 0, 0});
  EXPECT_NEAR(corner.x, 0.0f, 1e-5f);
  EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
  const mth::Vector3 fullCorner = full.TransformPoint({0, 0, 0});
  EXPECT_NEAR(fullCorner.x, -1.0f, 1e-5f) << "the full-target form is before the placement";
  zev::ViewportGetProjection(viewport, projection, full, false);
  // m[2][0] is the share of z that goes into x. Dividing by the depth turns it into a constant
  // shift on screen, which is how a perspective picture is moved sideways by the same amount at
  // every distance.
  EXPECT_NE(projection.m[2][0], full.m[2][0]) << "a perspective projection is moved on row 2";
}

}  // namespace
}  // namespace zevcoretest
