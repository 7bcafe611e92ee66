// The four views, extra views, the render pass and the description of the
// views to the renderer at the hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "worldframetestsupport.h"
#include "worldtestsupport.h"
#include "world/group.h"
#include "world/worldmanager.h"

namespace {

// The list is static because the callback below is a plain function without a fixture to write to.
// It outlives a single test, so a test clears it before registering the callback.
std::vector<uint32_t>& ViewsCallbackIndices() {
  static std::vector<uint32_t> indices;
  return indices;
}

// The cast holds only for a callback registered as kPerView, whose argument is a PerViewRecord.
void ViewsNoteView(GlobalCallback*, void* argument) {
  ViewsCallbackIndices().push_back(static_cast<PerViewRecord*>(argument)->mu32_View);
}

// Counts its PrepareFrame calls. It sets the applied and wants-prepare flags itself and also
// reports the matching capability, so the render pass has no reason of the modifier's own to pass
// it over.
class ViewsPrepareModifier : public Modifier {
 public:
  ViewsPrepareModifier() { mu32_Flags |= kApplied | kWantsPrepareFrame; }
  uint32_t GetCapabilities() override { return kCapPrepareFrame; }
  void PrepareFrame(float /*step*/) override { ++prepared; }
  int prepared = 0;
};

// Each test runs on a newly built WorldManager, so view flags, cameras and queued extra views do
// not carry over from one test to the next.
class ViewsTest : public ::testing::Test {
 protected:
  WorldManager world;
};

TEST_F(ViewsTest, ResetLeavesOnlyViewZeroActiveAndFlagsMaskAsScriptsExpect) {
  // 0x3 lacks the disabled bit 0x80, so view 2 would count as active if the reset left it alone.
  world.GetEngineView(2)->Flags() = 0x3;
  world.ResetViews();
  world.RebuildActiveViews();
  EXPECT_EQ(world.GetActiveViews()[0], 0);
  // The active list is packed from the front and ended by -1.
  EXPECT_EQ(world.GetActiveViews()[1], -1);
  // A reset view other than view 0 holds the disabled bit plus its index plus one: 0x80 | 2 for
  // view 1 and 0x80 | 4 for view 3.
  EXPECT_EQ(world.GetEngineView(1)->Flags(), 0x82u);
  EXPECT_EQ(world.GetEngineView(3)->Flags(), 0x84u);
  EXPECT_EQ(world.GetEngineView(0)->Flags2(), EngineView::kInitialFlags2);
  EngineView* view = world.GetEngineView(0);
  // The mask is cleared first, then the first argument is set whole, including bits outside the
  // mask. Here 0x80 is cleared and 0x84 set, which together with the 0x1 already there gives 0x85.
  view->SetFlagsMasked(0x80 | 0x4, 0x80);
  EXPECT_FALSE(view->IsEnabled());
  EXPECT_EQ(view->Flags(), 0x85u);
  // View 3 is now the only enabled view. It lands in entry 0 of the active list, so a position in
  // that list is not a view index.
  world.GetEngineView(3)->SetFlagsMasked(0, 0x80);
  world.RebuildActiveViews();
  EXPECT_EQ(world.GetActiveViews()[0], 3);
  EXPECT_EQ(world.GetActiveViews()[1], -1);
  // The display facade's words are the view's flags.
  EXPECT_EQ(world.GetView(3)->mu32_Options0, world.GetEngineView(3)->Flags());
  // Writes through the facade to give the single-view reset something to clear. That reset leaves
  // flags of 0, unlike the 0x82 which ResetViews gives the same view.
  world.GetView(1)->mu32_Options0 = 0x77;
  world.ResetView(world.GetView(1));
  EXPECT_EQ(world.GetEngineView(1)->Flags(), 0u);
  EXPECT_EQ(world.GetEngineView(1)->maf_Viewport[2], 1.0f);
}

// Switching to wide screen scales the tangent of half the field of view by 16/9, and switching
// back undoes it. The round trip is exact only where the upper limit of 2.8 did not cut the wide
// value.
TEST_F(ViewsTest, WideScreenRoundTripKeepsTheFieldOfView) {
  for (uint32_t i = 0; i < 4; ++i) world.GetEngineView(i)->m_Camera.mf_FieldOfView = 1.0f;
  world.GetEngineView(3)->m_Camera.mf_FieldOfView = 2.7f;
  world.SetWideScreen(true);
  EXPECT_EQ(world.GetNarrowScreen(), 0);
  EXPECT_TRUE(world.GetEngineView(0)->Flags() & EngineView::kWideScreen);
  // tan(0.5) is about 0.546; times 16/9 it is 0.971, whose arc tangent doubled gives about 1.54.
  EXPECT_NEAR(world.GetEngineView(0)->m_Camera.mf_FieldOfView, 2.0f * std::atan(std::tan(0.5f) * 1.7777778f), 1e-5f);
  // Unclamped, 2.7 would widen to about 2.89.
  EXPECT_FLOAT_EQ(world.GetEngineView(3)->m_Camera.mf_FieldOfView, 2.8f);  // clamped
  // A second conversion here would leave view 0 above 1.0 after the single step back below.
  world.SetWideScreen(true);  // no change: no second conversion
  world.SetWideScreen(false);
  EXPECT_EQ(world.GetNarrowScreen(), 1);
  EXPECT_NEAR(world.GetEngineView(0)->m_Camera.mf_FieldOfView, 1.0f, 1e-5f);
  // The clamp loses the starting value: converting 2.8 back gives about 2.55, not 2.7.
  EXPECT_GT(std::fabs(world.GetEngineView(3)->m_Camera.mf_FieldOfView - 2.7f), 0.01f);
}

// Covers one whole submission: extra views are queued ahead of view 0, view 2 follows without any,
// and the per-view callback runs for the main views only. The recorder bound as the renderer keeps
// the queued records in order.
TEST_F(ViewsTest, SubmissionDescribesEnabledViewsWithExtraViewsAndCallbacks) {
  wft::RendererServices render;
  wft::ScopedBinding binding("renderer::ServicesInterface", &render);
  ViewsCallbackIndices().clear();
  const uintptr_t none[4] = {};
  world.AddGlobalCallback(nullptr, 0, ViewsNoteView, GlobalCallbackKind::kPerView, none, 0);
  // Clearing kDisabled enables view 2. The three bits set are negative options, so its record must
  // lack what view 0 has by default.
  world.GetEngineView(2)->SetFlagsMasked(EngineView::kNoExtraViews | EngineView::kNotOverlayFirst | EngineView::kNoSectorBit,
                                         EngineView::kDisabled);
  world.GetEngineView(2)->maf_Viewport[0] = 0.5f;
  ExtraViewBlock cube = {};
  cube.mu32_Kind = renderer::RenderView::kKindCube;
  cube.maf_Range[0] = 0.1f;
  cube.maf_Range[1] = 50.0f;
  ExtraViewBlock mirror = {};
  mirror.mu32_Kind = renderer::RenderView::kKindPlanarReflection;
  mirror.mf_FieldOfView = 9.0f;
  mirror.m_Normal = {0, 0, 1};
  mirror.m_Point = {0, 0, 2};
  ExtraViewPoint point = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {5, 6, 7}};
  // Ten extra views fit and the eleventh is refused. The second one added is the mirror, so it is
  // found at index 1 of the queued records.
  for (int i = 0; i < 11; ++i) {
    const bool added = world.AddExtraView(i == 1 ? mirror : cube, point);
    EXPECT_EQ(added, i < 10) << i;
  }
  // The submission uses up the extra views, so their count is back to 0 afterwards and the second
  // submission below queues only the two main views.
  world.SubmitViews(0, nullptr);
  // View 0 with its ten extra views (queued before it), then view 2.
  ASSERT_EQ(render.views.size(), 12u);
  EXPECT_EQ(world.GetExtraViewCount(), 0u);
  const renderer::RenderView& cubeView = render.views[0];
  EXPECT_TRUE(cubeView.mu32_Flags & 0x1);
  // The block leaves its field of view at 0; a cube view gets a right angle regardless.
  EXPECT_FLOAT_EQ(cubeView.m_Viewport.m_Camera.m_Camera.mf_FieldOfView, 1.5707964f);
  // The point's second axis (0, 1, 0) arrives negated, while its position is taken over unchanged.
  EXPECT_EQ(cubeView.m_Viewport.m_Camera.m_Camera.m_Matrix.GetRow3(1), mth::Vector3(0, -1, 0));
  EXPECT_EQ(cubeView.m_Viewport.m_Camera.m_Camera.m_Matrix.GetTranslation(), mth::Vector3(5, 6, 7));
  const renderer::RenderView& mirrorView = render.views[1];
  // The requested 9.0 is cut to the same limit of 2.8 that the wide screen conversion uses.
  EXPECT_FLOAT_EQ(mirrorView.m_Viewport.m_Camera.m_Camera.mf_FieldOfView, 2.8f);
  // The plane through (0, 0, 2) with normal (0, 0, 1) has the constant -2; the extra 0.005 shifts
  // it slightly, to -1.995.
  EXPECT_FLOAT_EQ(mirrorView.mf_ReflectionPlane[3], 0.005f - 2.0f);
  const renderer::RenderView& main = render.views[10];
  EXPECT_EQ(main.mu32_ViewportIndex, 0u);
  // Bit 0x1 tells an extra view from a main one: the cube view above carries it.
  EXPECT_FALSE(main.mu32_Flags & 0x1);
  EXPECT_EQ(main.mu32_Flags & 0x30, 0x30u);  // sector bit and overlay first
  const renderer::RenderView& third = render.views[11];
  EXPECT_EQ(third.mu32_ViewportIndex, 2u);
  EXPECT_EQ(third.mu32_Flags & 0x30, 0u);
  EXPECT_EQ(ViewsCallbackIndices(), (std::vector<uint32_t>{0, 2}));
  // Each main view is made current in turn and is followed by 4, one past the last view index, so
  // no view stays current after its turn.
  EXPECT_EQ(render.currentViews, (std::vector<uint32_t>{0, 4, 2, 4}));
  // An override viewport is composed for the submission only.
  render.viewports.clear();
  // The override is a rectangle inside which each view's own viewport is placed. View 2 starts at
  // 0.5, so its left edge becomes 0.5 + 0.5 * 0.5 = 0.75 and its width 1.0 * 0.5 = 0.5.
  const float quarter[4] = {0.5f, 0.0f, 0.5f, 0.5f};
  world.SubmitViews(0, quarter);
  ASSERT_EQ(render.viewports.size(), 2u);
  EXPECT_EQ(render.viewports[1], (std::vector<float>{0.75f, 0.0f, 0.5f, 0.5f}));
  // The stored viewport must stay as it was, else repeated submissions would shrink the view
  // further each time.
  EXPECT_EQ(world.GetEngineView(2)->maf_Viewport[0], 0.5f);
  world.FreeGlobalCallbacks();
}

// Runs two passes over two linked objects, the first with b paused and the second with both awake,
// and compares the counts of their modifiers.
TEST_F(ViewsTest, RenderPassPreparesAwakeObjectsOncePerPass) {
  Gao* a = new Gao();
  Gao* b = new Gao();
  auto* ma = new ViewsPrepareModifier;
  auto* mb = new ViewsPrepareModifier;
  a->AddModifier(ma);
  b->AddModifier(mb);
  for (Gao* o : {a, b}) {
    o->mu32_ControlFlags |= Gao::kCtrlApplied;
    o->mu32_StateFlags |= Gao::kStateRenderUnvisited;
    world.AddToRenderList(o);
  }
  b->mu32_StateFlags |= Gao::kStatePaused0;  // not awake: not prepared
  // Object a is now both in the render list and the object b is linked to, yet it must be prepared
  // only once in a pass.
  ASSERT_TRUE(b->CreateHierarchyLink(a, a));
  const uint32_t parity = world.GetRenderParity();
  world.PrepareRenderLists(1.0f / 60.0f);
  EXPECT_EQ(ma->prepared, 1);
  EXPECT_EQ(mb->prepared, 0);
  // The parity changes with the pass. Object a's unvisited flag is cleared by the first pass and
  // not set again here, yet the second pass prepares a once more, so the flag alone does not tell
  // whether an object was visited.
  EXPECT_NE(world.GetRenderParity(), parity);
  EXPECT_FALSE(a->mu32_StateFlags & Gao::kStateRenderUnvisited);
  b->mu32_StateFlags &= ~Gao::kStatePaused0;
  world.PrepareRenderLists(1.0f / 60.0f);
  EXPECT_EQ(ma->prepared, 2);
  EXPECT_EQ(mb->prepared, 1);
  // The link and the list entries go while both objects still exist, so neither the other object
  // nor the world keeps a pointer to a destroyed one.
  b->RemoveHierarchyLink(false, true);
  for (Gao* o : {a, b}) {
    world.RemoveFromRenderList(o);
    o->Destroy(false, false);
  }
}

// The return value says whether the test could be made, not whether the object is seen: the box
// behind the camera returns true with visible 0. The distance runs from the eye to the nearest
// point of the box and is measured for unseen objects too.
TEST_F(ViewsTest, ObjectInViewTestsTheFrustumAndMeasuresTheDistance) {
  // View 0's camera at the origin looking along world +y (its local z).
  Gao object;
  TestModifier m(12);
  m.mp_Owner = &object;
  BoundingBox unit;
  unit.m_Min = {-1, -1, -1};
  unit.m_Max = {1, 1, 1};
  struct Case {
    const char* what;
    mth::Vector3 position;
    int32_t visible;
    float distance;
  };
  world.GetEngineView(0)->m_Camera.mf_FieldOfView = 1.0f;
  // The box reaches 1 unit to each side of the object's position, so 20 units ahead gives 19. To
  // the side the nearest point is 39 across and 19 along, about 43.4 away, and an eye inside the
  // box gives 0.
  const Case cases[] = {
      {"ahead", {0, 20, 0}, 1, 19.0f},
      {"behind", {0, -20, 0}, 0, 19.0f},
      {"far to the side", {40, 20, 0}, 0, std::sqrt(39.0f * 39.0f + 19.0f * 19.0f)},
      {"around the eye", {0, 0, 0}, 1, 0.0f},
  };
  for (const Case& c : cases) {
    object.SetPos(c.position);
    // Starting values that no case expects show that the call really wrote both results.
    int32_t visible = -1;
    float distance = -1.0f;
    // The view argument 10 is accepted although it is no view index, whereas -1 and 4 are refused
    // below.
    ASSERT_TRUE(world.TestObjectInView(10, &m, &unit, &visible, &distance)) << c.what;
    EXPECT_EQ(visible, c.visible) << c.what;
    EXPECT_NEAR(distance, c.distance, 1e-3f) << c.what;
  }
  // A refused call still writes its results: 7 must become 0 and the distance kHuge, so a caller
  // that ignores the return value sees an unseen, very distant object.
  int32_t visible = 7;
  float distance = 0.0f;
  EXPECT_FALSE(world.TestObjectInView(0, nullptr, &unit, &visible, &distance));
  EXPECT_EQ(visible, 0);
  EXPECT_EQ(distance, BoundingBox::kHuge);
  EXPECT_FALSE(world.TestObjectInView(-1, &m, &unit, &visible, &distance));
  EXPECT_FALSE(world.TestObjectInView(4, &m, &unit, &visible, &distance));
  EXPECT_FALSE(world.TestObjectInView(0, &m, nullptr, &visible, &distance));  // the modifier has no box
}

// The renderer has to receive the views before it is told to render, so the test compares the
// positions of the two calls in the shared log.
TEST_F(ViewsTest, HandOverSubmitsTheViewsBeforeRendering) {
  wft::ScopedClock clock;
  wft::AllServices services;
  // Makes the recorder put queued views into the log as well, which the search below depends on.
  services.rendererServices.noteViews = true;
  world.HandOverFrame(0, true);
  const std::vector<std::string>& log = wft::Log();
  const auto queued = std::find(log.begin(), log.end(), "renderer.QueueView");
  const auto rendered = std::find(log.begin(), log.end(), "renderer.Render");
  ASSERT_NE(queued, log.end());
  EXPECT_LT(queued, rendered);
  // Only view 0 is enabled in a new world manager.
  EXPECT_EQ(services.rendererServices.views.size(), 1u);
}

// Follows a view's rectangle to the renderer and the resulting projection back into the view.
// Views 0 to 2 are enabled with the same rectangle, two of them in a screen space mode, and view 3
// stays disabled.
TEST_F(ViewsTest, ScreenSpaceViewsTakeTheWholeRectangleAndViewsKeepTheirProjection) {
  wft::RendererServices render;
  wft::ScopedBinding binding("renderer::ServicesInterface", &render);
  // Before the renderer has applied anything no view is attached.
  for (uint32_t i = 0; i < world::kViewCount; ++i) EXPECT_EQ(world.GetEngineView(i)->m_Projection.mu32_Attached, 0u);
  const float rect[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const struct {
    uint32_t view, flags, mode;
    std::vector<float> applied;
  } cases[] = {
      {0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
      {1, EngineView::kScreenSpaceFirst, renderer::RenderView::kScreenSpaceFirst, {0.0f, 0.0f, 1.0f, 1.0f}},
      {2, EngineView::kScreenSpaceSecond, renderer::RenderView::kScreenSpaceSecond, {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  // The stored rectangle is the same in the three cases, so a difference in what gets applied can
  // only come from the flags.
  for (const auto& c : cases) {
    EngineView* v = world.GetEngineView(c.view);
    v->SetFlagsMasked(c.flags, EngineView::kDisabled);
    std::copy(rect, rect + 4, v->maf_Viewport);
  }
  // The window step applies every view's rectangle, enabled or not, and
  // queues nothing.
  world.ApplyViewViewports();
  EXPECT_TRUE(render.views.empty());
  for (uint32_t i = 0; i < world::kViewCount; ++i) EXPECT_EQ(world.GetEngineView(i)->m_Projection.mu32_Attached, 1u);
  // The recorder's target is 1000 wide: the screen space view spans it fully, while view 0 starts
  // at 0.5 * 1000 = 500.
  EXPECT_EQ(world.GetEngineView(1)->m_Projection.mu32_Width, 1000u);
  EXPECT_EQ(world.GetEngineView(0)->m_Projection.mu32_Left, 500u);

  // The window step has already recorded its rectangles here; without clearing them the indices
  // below would not match the submission's views.
  render.viewports.clear();
  world.SubmitViews(0, nullptr);
  ASSERT_EQ(render.views.size(), 3u);
  ASSERT_EQ(render.viewports.size(), 3u);
  // No extra views are queued and views 0 to 2 are enabled, so a record's position equals its view
  // index.
  for (const auto& c : cases) {
    const renderer::RenderView& record = render.views[c.view];
    EXPECT_EQ(record.mu32_ViewportIndex, c.view);
    EXPECT_EQ(record.mu32_ScreenSpace, c.mode) << c.view;
    EXPECT_EQ(render.viewports[c.view], c.applied) << c.view;
    // The view keeps what the renderer made of its rectangle.
    const ViewProjection& p = world.GetEngineView(c.view)->m_Projection;
    EXPECT_EQ(p.mu32_Left, record.m_Viewport.mu32_Left) << c.view;
    EXPECT_EQ(p.mu32_Width, record.m_Viewport.mu32_Width) << c.view;
    EXPECT_EQ(p.mu32_Height, record.m_Viewport.mu32_Height) << c.view;
    EXPECT_EQ(p.mf_CentreY, record.m_Viewport.mf_CentreY) << c.view;
    EXPECT_EQ(p.mf_Focal, record.m_Viewport.m_Camera.mf_Focal) << c.view;
    EXPECT_EQ(p.mu32_TargetWidth, 1000u);
    // ... and hands the same twelve words on in the view's record.
    EXPECT_EQ(std::memcmp(&record.m_ViewParameters, &p, sizeof(p)), 0) << c.view;
  }
}

TEST_F(ViewsTest, NoExtraViewIsQueuedFromInsideACubeFaceView) {
  wft::RendererServices render;
  wft::ScopedBinding binding("renderer::ServicesInterface", &render);
  const ExtraViewBlock block = {};
  const ExtraViewPoint point = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
  // The same block and point are accepted once this is off again, so the refusal comes from the
  // renderer's state and not from the input.
  render.cubeFace = true;
  EXPECT_FALSE(world.AddExtraView(block, point));
  EXPECT_EQ(world.GetExtraViewCount(), 0u);
  render.cubeFace = false;
  EXPECT_TRUE(world.AddExtraView(block, point));
  EXPECT_EQ(world.GetExtraViewCount(), 1u);
}

// A viewpoint's block carries no depth range of its own: its view must
// keep the base view's, else the renderer builds its projection from a
// near plane equal to the far one and culls and draws nothing.
TEST_F(ViewsTest, ExtraViewWithoutAUsableRangeKeepsTheBaseViewsRange) {
  wft::RendererServices render;
  wft::ScopedBinding binding("renderer::ServicesInterface", &render);
  struct Case {
    const char* what;
    float near, far;
    bool kept;  // the block's own range is used
  };
  const float nan = std::nanf("");
  // A range is used only when near is above 0 and far is beyond near. The NaN case matters because
  // ordered comparisons with NaN are false, so a check that merely looks for bad values would let
  // it through.
  const Case cases[] = {{"no range (a viewpoint's)", 0.0f, 0.0f, false},
                        {"far before near", 5.0f, 1.0f, false},
                        {"negative near", -1.0f, 10.0f, false},
                        {"not a number", nan, 10.0f, false},
                        {"its own range", 0.1f, 50.0f, true}};
  // Along -x with +z up, as the demo's viewpoint looks.
  const ExtraViewPoint point = {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}, {-27, 2, 1.5f}};
  // The five blocks stay below the limit of ten, so each one is accepted even if its range is
  // unusable; the range is settled later, at submission.
  for (const Case& c : cases) {
    ExtraViewBlock block = {};
    block.mu32_Kind = 0;
    block.mf_FieldOfView = 1.2f;
    block.maf_Range[0] = c.near;
    block.maf_Range[1] = c.far;
    ASSERT_TRUE(world.AddExtraView(block, point)) << c.what;
  }
  world.SubmitViews(0, nullptr);
  const size_t count = std::size(cases);
  ASSERT_EQ(render.views.size(), count + 1);
  // Extra views are queued before their base view, so the base is the last record, at index count.
  const renderer::CameraParams& base = render.views[count].m_Viewport.m_Camera;
  // Without a valid base range the comparisons below could pass on two equally useless ranges.
  ASSERT_GT(base.mf_NearPlane, 0.0f);
  ASSERT_GT(base.mf_FarPlane, base.mf_NearPlane);
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    renderer::Viewport viewport = render.views[i].m_Viewport;
    EXPECT_EQ(viewport.m_Camera.mf_NearPlane, c.kept ? c.near : base.mf_NearPlane) << c.what;
    EXPECT_EQ(viewport.m_Camera.mf_FarPlane, c.kept ? c.far : base.mf_FarPlane) << c.what;
    // The renderer is handed a range it can project: finite, near before far.
    EXPECT_TRUE(std::isfinite(viewport.m_Camera.mf_NearPlane) && std::isfinite(viewport.m_Camera.mf_FarPlane)) << c.what;
    EXPECT_GT(viewport.m_Camera.mf_NearPlane, 0.0f) << c.what;
    EXPECT_GT(viewport.m_Camera.mf_FarPlane, viewport.m_Camera.mf_NearPlane) << c.what;
  }
}

// A modifier showing a visual instance, as the visual kinds do.
class ViewsShowingModifier : public Modifier {
 public:
  // Returns null until a test sets shown, which is how a modifier without a visual is played.
  renderer::InstanceHandle* GetVisual() override { return shown; }
  renderer::InstanceHandle* shown = nullptr;
};

// The renderer's answers for the levels of what a modifier shows, and the
// material refreshes it is asked for.
class ViewsGeometryServices final : public wft::Recording<ksvc::RendererStub> {
 public:
  renderer::VisualHandle* GetVisualGeometry(renderer::InstanceHandle* instance, int32_t level) override {
    asked.push_back({instance, level});
    // Each level gets an address of its own: level -1 maps to geometry[0] and level 2 to
    // geometry[3]. The pointers are only compared, so the bytes behind them do not matter.
    return reinterpret_cast<renderer::VisualHandle*>(geometry + (level + 1));
  }
  void RefreshVisualMaterials(renderer::InstanceHandle* instance) override { refreshed.push_back(instance); }
  std::vector<std::pair<renderer::InstanceHandle*, int32_t>> asked;
  std::vector<renderer::InstanceHandle*> refreshed;
  char geometry[16] = {};
};

// Goes through three states: no visual, a visual with the renderer bound, and a visual without a
// renderer. Only the middle one may reach the renderer, which the recorded calls show.
TEST(ViewsVisualOfModifierTest, LevelsOfTheShownVisualAndItsMaterialRefreshGoThroughTheRenderer) {
  ViewsGeometryServices services;
  wft::ScopedBinding binding("renderer::ServicesInterface", &services);
  ViewsShowingModifier m;

  // Without a visual the renderer is not asked.
  EXPECT_EQ(m.GetVisualMaterial(-1), nullptr);
  m.RefreshMaterials();
  EXPECT_TRUE(services.asked.empty());
  EXPECT_TRUE(services.refreshed.empty());

  // The address of a local byte serves as the handle; it is passed along and compared, not read
  // through.
  char shown = 0;
  m.shown = reinterpret_cast<renderer::InstanceHandle*>(&shown);
  // Level -1 has to reach the renderer unchanged, as it is a valid argument here and not a sign
  // for no level.
  for (int32_t level : {0, 2, -1}) {
    EXPECT_EQ(static_cast<void*>(m.GetVisualMaterial(level)), static_cast<void*>(services.geometry + (level + 1))) << level;
    ASSERT_FALSE(services.asked.empty());
    EXPECT_EQ(services.asked.back().first, m.shown);
    EXPECT_EQ(services.asked.back().second, level);
  }
  m.RefreshMaterials();
  EXPECT_EQ(services.refreshed, std::vector<renderer::InstanceHandle*>{m.shown});

  // Without the renderer neither is answered.
  {
    // Hides the outer binding until the end of the block. The visual is still set, so the null
    // answer is due to the absent renderer alone.
    wft::ScopedBinding none("renderer::ServicesInterface", nullptr);
    EXPECT_EQ(m.GetVisualMaterial(0), nullptr);
    m.RefreshMaterials();
  }
  // Still the three levels and the one refresh from before, so nothing reached the recorder while
  // it was unbound.
  EXPECT_EQ(services.asked.size(), 3u);
  EXPECT_EQ(services.refreshed.size(), 1u);
}

}  // namespace
