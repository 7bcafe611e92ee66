// The world's view submission as the renderer takes it: each submitted view
// gets its own rectangle from fractions of the display's target, the
// renderer draws it there, and the view being described selects the
// command list that runs before that viewport's views.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/frame/framepipeline.h"
#include "core/base/passstate.h"
#include "core/frame/rendererservices.h"
#include "core/frame/renderpasses.h"
#include "core/base/viewport.h"
#include "coresupport.h"
#include "device/viewconstants.h"

namespace zevcoretest {
namespace {

// The defaulted comparison lets a whole rectangle be checked in one EXPECT_EQ.
struct SubmitRect {
  uint32_t left, top, width, height;
  bool operator==(const SubmitRect&) const = default;
};

SubmitRect SubmitRectOf(const renderer::Viewport& v) { return {v.mu32_Left, v.mu32_Top, v.mu32_Width, v.mu32_Height}; }

// Notes the display's main rectangle while each view is drawn.
class SubmitRectProbe : public zev::RenderCallback {
 public:
  void OnRenderFrame(uint32_t) override {}
  // The rectangle is read inside the callback because m_Main is shared by all views: the renderer
  // sets it for the view being drawn, so after the frame the individual rectangles could no longer
  // be told apart.
  void OnRenderView(uint32_t) override { seen.push_back(SubmitRectOf(zev::g_pViewportState->m_Main)); }
  std::vector<SubmitRect> seen;
};

TEST_F(RendererOnDevice, SubmittedViewsAreDrawnInTheirOwnRectangles) {
  ASSERT_TRUE(Attach(0));
  ASSERT_NE(zev::g_pViewportState, nullptr);
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  // main refers to the live display state, which changes while views are drawn, so the target size
  // is copied before anything is rendered.
  const uint32_t W = main.mu32_TargetWidth, H = main.mu32_TargetHeight;
  ASSERT_GT(W, 4u);
  ASSERT_GT(H, 4u);
  zev::RendererServices services(m_Renderer);

  // Two side-by-side halves, as a two-player split makes them.
  const float left[4] = {0.0f, 0.0f, 0.5f, 1.0f};
  const float right[4] = {0.5f, 0.0f, 0.5f, 1.0f};
  renderer::RenderView a, b;
  a.mu32_ViewportIndex = 0;
  b.mu32_ViewportIndex = 1;
  services.ApplyViewport(a, left);
  services.ApplyViewport(b, right);
  // The half is rounded up. With a target 801 wide, a takes 401 columns and b starts at column
  // 401, so the halves meet without a gap and b has at most 400 columns left.
  const SubmitRect expectA{0, 0, (W + 1) / 2, H};
  EXPECT_EQ(SubmitRectOf(a.m_Viewport), expectA);
  EXPECT_EQ(b.m_Viewport.mu32_Left, expectA.width);
  EXPECT_LE(b.m_Viewport.mu32_Left + b.m_Viewport.mu32_Width, W);
  EXPECT_EQ(b.m_Viewport.mu32_TargetWidth, W);
  // The camera's projection follows the narrower rectangle.
  renderer::RenderView full;
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  services.ApplyViewport(full, whole);
  EXPECT_EQ(SubmitRectOf(full.m_Viewport), (SubmitRect{0, 0, W, H}));
  EXPECT_NE(a.m_Viewport.m_Camera.mf_Focal, 0.0f);
  // Either focal length may be the one that changes: which axis the field of view is measured on
  // decides which of them follows the width.
  EXPECT_TRUE(a.m_Viewport.m_Camera.mf_FocalX != full.m_Viewport.m_Camera.mf_FocalX ||
              a.m_Viewport.m_Camera.mf_FocalY != full.m_Viewport.m_Camera.mf_FocalY);

  SubmitRectProbe probe;
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&probe));
  // The views go in before NewFrame, and Render then draws them in the order they were queued,
  // calling the probe once for each. The checks by index below rely on that order.
  ASSERT_TRUE(services.QueueView(a));
  ASSERT_TRUE(services.QueueView(b));
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  ASSERT_EQ(probe.seen.size(), 2u);
  EXPECT_EQ(probe.seen[0], SubmitRectOf(a.m_Viewport));
  EXPECT_EQ(probe.seen[1], SubmitRectOf(b.m_Viewport));
}

TEST_F(RendererOnDevice, ViewFractionsFromBadDataStayInsideTheTarget) {
  ASSERT_TRUE(Attach(0));
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  const uint32_t W = main.mu32_TargetWidth, H = main.mu32_TargetHeight;
  zev::RendererServices services(m_Renderer);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The rows cover origins before the target, NaN, a rectangle running past the far edge, an empty
  // one at the far corner, infinities and a negative width.
  const float cases[][4] = {
      {-0.5f, -2.0f, 3.0f, 3.0f}, {nan, nan, nan, nan}, {0.9f, 0.9f, 0.5f, 0.5f},
      {1.0f, 1.0f, 0.0f, 0.0f},   {inf, -inf, inf, 1e30f}, {0.25f, 0.5f, -1.0f, 0.5f},
  };
  for (const auto& f : cases) {
    renderer::RenderView view;
    services.ApplyViewport(view, f);
    const renderer::Viewport& v = view.m_Viewport;
    EXPECT_GE(v.mu32_Width, 1u);
    EXPECT_GE(v.mu32_Height, 1u);
    // Together with the minimum size of 1 this also bounds the origin: a left fraction of 1.0 has
    // to end up at W - 1 or before, not at W.
    EXPECT_LE(v.mu32_Left + v.mu32_Width, W) << f[0] << " " << f[2];
    EXPECT_LE(v.mu32_Top + v.mu32_Height, H) << f[1] << " " << f[3];
    // A NaN or infinite fraction must not survive into the camera, where it would spoil the
    // projection even if the integer rectangle looked right.
    EXPECT_TRUE(std::isfinite(v.m_Camera.mf_FocalX) && std::isfinite(v.m_Camera.mf_FocalY));
  }
}

TEST_F(RendererOnDevice, TheDescribedViewSelectsItsCommandList) {
  ASSERT_TRUE(Attach(0));
  zev::RendererServices services(m_Renderer);
  // Index 3 still has a command list of its own, while 4 and 9 both fall back to the general list,
  // so an index out of range never selects a list that does not exist.
  const struct {
    uint32_t index;
    uint32_t list;
  } cases[] = {{0, 0}, {3, 3}, {2, 2}, {4, zev::Renderer::kGeneralList}, {9, zev::Renderer::kGeneralList}};
  for (const auto& c : cases) {
    services.SetCurrentViewIndex(c.index);
    EXPECT_EQ(m_Renderer->GetSubmittedView(), c.list) << c.index;
    EXPECT_EQ(m_Renderer->GetCommandList(), c.list) << c.index;
  }
}

// Separates calls that ran from calls that were thrown away, so a test can tell a command that was
// executed from one that was merely removed from its list.
class SubmitCountingTarget : public DeferredCallTarget {
 public:
  uint32_t Execute(DeferredCall*) override {
    ++executed;
    return 1;
  }
  void Discard(DeferredCall*) override { ++discarded; }
  int executed = 0, discarded = 0;
};

TEST_F(RendererOnDevice, CommandsOfAViewportWithoutARenderedViewStillRun) {
  ASSERT_TRUE(Attach(0));
  zev::RendererServices services(m_Renderer);
  SubmitCountingTarget target;
  // The world describes viewport 2 while only one view is rendered.
  services.SetCurrentViewIndex(2);
  // The payload offset equals the total size, so the record is a bare header without payload.
  DeferredCall call{&target, 5, 2, sizeof(DeferredCall), sizeof(DeferredCall)};
  ASSERT_TRUE(m_Renderer->PushCommand(&call));
  services.SetCurrentViewIndex(4);
  renderer::RenderView view;
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  services.ApplyViewport(view, whole);
  ASSERT_TRUE(services.QueueView(view));
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  EXPECT_EQ(target.executed, 1);
  // A second Render without NewFrame in between must not replay the list that has already run.
  m_Renderer->Render(0, 0);
  EXPECT_EQ(target.executed, 1) << "run once";
  EXPECT_EQ(target.discarded, 0);
}

// Notes the projection each view is drawn with.
class SubmitProjectionProbe : public zev::RenderCallback {
 public:
  explicit SubmitProjectionProbe(zev::Renderer* renderer) : mp_Renderer(renderer) {}
  void OnRenderFrame(uint32_t) override {}
  void OnRenderView(uint32_t) override {
    const zev::PassState* state = mp_Renderer->GetPassStates().Current();
    // Without a current pass state the identity is noted, so there is still one entry per view and
    // a failure shows up as a wrong matrix instead of a null access.
    seen.push_back(state ? state->m_Projection : mth::Matrix44::Identity());
  }
  zev::Renderer* mp_Renderer;
  std::vector<mth::Matrix44> seen;
};

bool SubmitSameMatrix(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (std::fabs(a.m[i][j] - b.m[i][j]) > 1e-5f) return false;
  return true;
}

TEST_F(RendererOnDevice, ScreenSpaceViewsAreDrawnWithAPixelProjection) {
  ASSERT_TRUE(Attach(0));
  ASSERT_NE(zev::g_pViewportState, nullptr);
  zev::RendererServices services(m_Renderer);
  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  renderer::RenderView flat, camera;
  flat.mu32_ScreenSpace = renderer::RenderView::kScreenSpaceFirst;
  services.ApplyViewport(flat, whole);
  services.ApplyViewport(camera, whole);
  mth::Matrix44 pixels, perspective, unused;
  // The expected matrices come from the same viewports the views carry; the last argument selects
  // the pixel projection or the perspective one. If the two were equal, the checks after rendering
  // would prove nothing, hence the assertion below.
  zev::ViewportGetProjection(flat.m_Viewport, pixels, unused, true);
  zev::ViewportGetProjection(camera.m_Viewport, perspective, unused, false);
  ASSERT_FALSE(SubmitSameMatrix(pixels, perspective));

  SubmitProjectionProbe probe(m_Renderer);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&probe));
  ASSERT_TRUE(services.QueueView(flat));
  ASSERT_TRUE(services.QueueView(camera));
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  ASSERT_EQ(probe.seen.size(), 2u);
  EXPECT_TRUE(SubmitSameMatrix(probe.seen[0], pixels));
  EXPECT_TRUE(SubmitSameMatrix(probe.seen[1], perspective));
}

// Notes the twelve projection words of the view block a depth pass fills
// while each view is drawn.
class SubmitViewWordsProbe : public zev::RenderCallback {
 public:
  explicit SubmitViewWordsProbe(zev::Renderer* renderer) : mp_Renderer(renderer) {}
  void OnRenderFrame(uint32_t) override {}
  void OnRenderView(uint32_t) override {
    zev::ZColorPass* pass = mp_Renderer->GetFramePipeline()->mp_ZColor;
    // Begin fills the view block for the view being drawn, so the words are read between Begin and
    // End. They are copied out because the pass fills the same block again for the next view.
    pass->Begin();
    std::array<uint32_t, zev::ViewConstants::kViewParameterWords> words;
    std::memcpy(words.data(), pass->GetContext()->mu32_ViewParameters, sizeof(words));
    seen.push_back(words);
    pass->End();
  }
  zev::Renderer* mp_Renderer;
  std::vector<std::array<uint32_t, zev::ViewConstants::kViewParameterWords>> seen;
};

float SubmitWordAsFloat(uint32_t word) {
  float value;
  // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules that a
  // pointer cast would.
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

TEST_F(RendererOnDevice, EachViewsProjectionWordsReachThePassViewBlock) {
  ASSERT_TRUE(Attach(0));
  ASSERT_NE(m_Renderer->GetFramePipeline()->mp_ZColor, nullptr);
  const uint32_t savedSwitch = zev::g_VerticalFieldOfView;
  // Measuring vertically is forced because it decides which focal length is the one used: the
  // fifth value of each case equals its focal y.
  zev::g_VerticalFieldOfView = 1;
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  // Written through the live display state, so the fractions below turn into whole pixels of an
  // 800 x 600 target.
  main.mu32_TargetWidth = 800;
  main.mu32_TargetHeight = 600;
  // Two views as the world hands them over: the rectangle applied from
  // fractions, the projection words taken from it into the record.
  struct Case {
    float fractions[4];
    float fieldOfView;
    uint32_t rect[4];  // left, top, width, height
    float values[5];   // centre x, y; focal x, y and the one used
  };
  // First case: left is 0.5 * 800 = 400 and top 0.25 * 600 = 150, for a size of 400 x 300. The
  // centre is 400 + 200 = 600 and 150 + 150 = 300, the focal lengths 200 / 1 and 150 / 1. In the
  // second they are 400 / 0.5 = 800 and 300 / 0.5 = 600.
  const Case cases[] = {
      // tan(fov / 2) = 1: focal lengths are half the rectangle's sides.
      {{0.5f, 0.25f, 0.5f, 0.5f}, 1.5707964f, {400, 150, 400, 300}, {600.0f, 300.0f, 200.0f, 150.0f, 150.0f}},
      // tan(fov / 2) = 0.5: focal lengths are the sides.
      {{0.0f, 0.0f, 1.0f, 1.0f}, 2.0f * std::atan(0.5f), {0, 0, 800, 600}, {400.0f, 300.0f, 800.0f, 600.0f, 600.0f}},
  };
  zev::RendererServices services(m_Renderer);
  for (const Case& c : cases) {
    renderer::RenderView view;
    // The order matters: the focal lengths are derived from the field of view when the rectangle
    // is applied, CopyFrom then takes the finished values into the record, and the view is queued
    // last.
    view.m_Viewport.m_Camera.m_Camera.mf_FieldOfView = c.fieldOfView;
    services.ApplyViewport(view, c.fractions);
    view.m_ViewParameters.CopyFrom(view.m_Viewport);
    ASSERT_TRUE(services.QueueView(view));
  }
  SubmitViewWordsProbe probe(m_Renderer);
  ASSERT_TRUE(m_Renderer->AddRenderCallback(&probe));
  m_Renderer->NewFrame();
  m_Renderer->Render(0, 0);
  // Restored before the assertion, because a failing ASSERT leaves the function and would hand the
  // changed switch to later tests.
  zev::g_VerticalFieldOfView = savedSwitch;
  ASSERT_EQ(probe.seen.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& w = probe.seen[i];
    const Case& c = cases[i];
    // The block stores the size before the position, while the case lists the position first,
    // hence the crossed indices. Words 4 to 8 hold floats as bit patterns, and 9 and 10 the target
    // size.
    EXPECT_EQ(w[0], c.rect[2]) << i;  // width
    EXPECT_EQ(w[1], c.rect[3]) << i;  // height
    EXPECT_EQ(w[2], c.rect[0]) << i;  // left
    EXPECT_EQ(w[3], c.rect[1]) << i;  // top
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(SubmitWordAsFloat(w[4 + k]), c.values[k]) << i << " " << k;
    EXPECT_EQ(w[9], 800u) << i;
    EXPECT_EQ(w[10], 600u) << i;
    EXPECT_EQ(w[11], 1u) << i;
  }
}

TEST(RendererViewsWithoutRenderer, ApplyingAViewportWithoutADisplayLeavesTheRecord) {
  // The test runs without the renderer fixture, and this guards the premise that no display state
  // was left behind by another test.
  ASSERT_EQ(zev::g_pViewportState, nullptr);
  zev::RendererServices services;
  renderer::RenderView view;
  const float f[4] = {0.25f, 0.25f, 0.5f, 0.5f};
  services.ApplyViewport(view, f);
  services.SetCurrentViewIndex(1);
  // A left of 65536 and a width of 0 are what a freshly built record holds, so finding them here
  // shows that ApplyViewport returned without writing anything.
  EXPECT_EQ(view.m_Viewport.mu32_Left, 65536u);
  EXPECT_EQ(view.m_Viewport.mu32_Width, 0u);
}

}  // namespace
}  // namespace zevcoretest
