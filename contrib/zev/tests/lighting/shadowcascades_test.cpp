// Shadow views: the split fractions, refresh schedule and texel snapping;
// the split cascades' windows, transforms and caster-culling volumes; the
// fitted cascades' windows, depth fit and shader registers; and the single
// view of spot and box lights.
#include <cfloat>
#include <cmath>
#include <vector>

#include "lighting/shadowfrustum.h"
#include "lighting/shadowviews.h"
#include "shadowsupport.h"

namespace dt = d3d9::testing;

namespace {

namespace dt = d3d9::testing;

using namespace zev;

// A sun looking along world +Y (its light axes: x, then world z, then the
// viewing axis), with four cascades.
std::unique_ptr<Light> MakeSun(uint8_t cascades, uint8_t refresh, uint8_t mode) {
  // The values are picked so that expected results can be worked out by hand: with distance 100
  // and factor 0.3 the slices end at 2.7, 9, 30 and 100, and bias parameter 51 is 51 / 255 = 0.2.
  // The cascade count is stored unchecked, so a test can also set 0.
  auto sun = shadowtest::MakeCaster(LightType_Sun, 0, 2);
  LightSun& s = sun->mpt_TypeData->t_Sun;
  s.mu8_CascadeCount = cascades;
  s.mu8_CascadeRefresh = refresh;
  s.mu8_CascadeMode = mode;
  s.mu8_ShadowBiasParam = 51;
  s.f_MaxShadowDist = 100.0f;
  s.f_CascadeFactor = 0.3f;
  s.f_ThresholdFarCulling = 0.01f;
  s.t_SunVolumMin = {-200.0f, -50.0f, -200.0f};
  s.t_SunVolumMax = {200.0f, 50.0f, 200.0f};
  for (int i = 0; i < 4; ++i) {
    s.f_CascadeVP[i] = 1.0f;
    s.f_ShwBiasBaseVP[i] = 1.0f + i;
    s.f_ShwBiasSlopeVP[i] = 2.0f;
    s.f_ShwBiasDistVP[i] = 0.5f;
  }
  return sun;
}

// A camera at (3, 2, -4) looking along +Z with a slight turn about Y.
ShadowCamera MakeCamera() {
  // The rotation fills the whole matrix, so the position is written to row 3 after it. Rows 0 to 2
  // are the camera's right, up and forward axes.
  ShadowCamera camera;
  mth::Matrix44::FromAxisAngle(camera.m_world, mth::Vector3(0, 1, 0), 0.3f);
  camera.m_world.SetRow3(3, mth::Vector3(3, 2, -4));
  camera.mf_FovY = 0.8f;
  camera.mf_Near = 0.5f;
  camera.mf_Aspect = 1.5f;
  return camera;
}

// Ties a sun to the manager's sun entry for one test. The entry holds only a plain pointer to the
// light, so the fixture owns both and unties them before either is destroyed.
struct SunFixture {
  explicit SunFixture(uint8_t cascades = 4, uint8_t refresh = 4, uint8_t mode = 0, bool highRes = false)
      : sun(MakeSun(cascades, refresh, mode)) {
    // EXPECT is used because gtest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    ShadowRenderContext context;
    context.mb_HighRes = highRes;
    EXPECT_TRUE(manager.Init(context));
    entry = manager.GetSunEntry();
    entry->m_owner = sun.get();
  }
  ~SunFixture() { entry->m_owner = nullptr; }
  // Stands for a new frame: PrepareViews works once and then leaves the views alone until
  // kPrepared is cleared. Without this, a second call in a test would check the old views.
  void Prepare(const ShadowCamera& camera) {
    entry->m_flags &= ~ShadowMapEntry::kPrepared;
    entry->PrepareViews(camera);
  }
  LightSun& Record() { return sun->mpt_TypeData->t_Sun; }

  std::unique_ptr<Light> sun;
  ShadowMapManager manager;
  ShadowMapEntry* entry = nullptr;
};

TEST(ShadowCascades, SplitFractionsRefreshScheduleAndTexelSnapping) {
  const float ones[4] = {1, 1, 1, 1};
  float split[5];
  // From the far end each split is 0.3 times the next one: 1, 0.3, 0.09, 0.027. The first is 0 and
  // not a further product, so the nearest slice starts at the near plane.
  shadowmath::SplitFractions(split, 4, 0.3f, ones);
  const float expected[5] = {0.0f, 0.027f, 0.09f, 0.3f, 1.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(split[i], expected[i], 1e-6f) << i;
  const float weights[4] = {1, 2, 1, 1};
  // With factor 0.5, split 2 is 0.5 * 1 and split 1 is 0.25 * 2 = 0.5. The weight of 2 makes the
  // two equal, which leaves the slice between them empty.
  shadowmath::SplitFractions(split, 3, 0.5f, weights);
  EXPECT_FLOAT_EQ(split[2], 0.5f);
  EXPECT_FLOAT_EQ(split[1], 0.5f);
  EXPECT_EQ(split[3], 1.0f);

  struct Schedule {
    uint32_t refresh;
    uint32_t draws[4];  // in eight frames
  };
  // The refresh value works as a budget of cascades per frame. At 2 the draws over eight frames
  // are 8 + 4 + 2 + 2 = 16, at 1 they are 4 + 2 + 1 + 1 = 8, with the nearer cascades drawn more
  // often. A value of 4 or above draws all of them each frame.
  for (const Schedule& c : {Schedule{4, {8, 8, 8, 8}}, Schedule{2, {8, 4, 2, 2}}, Schedule{1, {4, 2, 1, 1}},
                            Schedule{9, {8, 8, 8, 8}}}) {
    // The counter lives outside the frame loop because RefreshSchedule advances it; started afresh
    // each frame, it would choose the same cascades every time.
    uint32_t counter = 0, draws[4] = {};
    for (int frame = 0; frame < 8; ++frame) {
      uint8_t skip[4];
      shadowmath::RefreshSchedule(skip, 4, c.refresh, counter);
      for (int i = 0; i < 4; ++i) draws[i] += skip[i] ? 0 : 1;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(draws[i], c.draws[i]) << "refresh " << c.refresh << " cascade " << i;
  }

  const float texel = 0.25f;
  // Snapping goes to a whole texel below the value, and an exact negative multiple moves one
  // further: -3 texels gives -4, while 3 stays 3. Cutting off the fraction alone would turn -2.5
  // into -2 instead of -3.
  const float snaps[][2] = {{-3 * texel, -4 * texel}, {3 * texel, 3 * texel}, {2.6f * texel, 2 * texel},
                            {-2.5f * texel, -3 * texel}, {0.0f, 0.0f}};
  for (const auto& s : snaps) EXPECT_FLOAT_EQ(shadowmath::SnapToTexel(s[0], texel), s[1]) << s[0];
}

// A cascade's culling hull past the record's room is widened, never cut:
// every point of the original lies inside the shrunk polygon, which keeps
// its plane; a polygon within the room is left as it is.
TEST(ShadowCascades, HullsPastTheRoomAreWidenedToIt) {
  const struct {
    const char* name;
    uint32_t count;
    float cx, cy, rx, ry;  // points on an ellipse, in order
    uint32_t expected;
  } cases[] = {{"twelve round", 12, 0.0f, 0.0f, 10.0f, 10.0f, 10},
               {"eleven off centre", 11, 5.0f, -7.0f, 3.0f, 3.0f, 10},
               {"twelve stretched", 12, 1.0f, 2.0f, 40.0f, 2.0f, 10},
               {"within the room", 9, 0.0f, 0.0f, 10.0f, 10.0f, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<mth::Vector3> original;
    for (uint32_t i = 0; i < c.count; ++i) {
      const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(c.count);
      original.emplace_back(c.cx + c.rx * std::cos(a), c.cy + c.ry * std::sin(a), 3.0f);
    }
    // The polygon is shrunk in place, so the original points are kept aside for the containment
    // check.
    std::vector<mth::Vector3> shrunk = original;
    const uint32_t n = shadowmath::ShrinkConvexPolygon(shrunk.data(), c.count, 10);
    ASSERT_EQ(n, c.expected);
    if (n == c.count) {
      for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(shrunk[i] == original[i]) << i;
      continue;
    }
    // Counter-clockwise as given: every original point on the inner side
    // of every edge of the shrunk polygon.
    for (uint32_t k = 0; k < n; ++k) {
      const mth::Vector3& p = shrunk[k];
      const mth::Vector3& q = shrunk[(k + 1) % n];
      EXPECT_EQ(p.z, 3.0f);
      for (const mth::Vector3& o : original) {
        // The cross product of the edge with the vector to the point is positive on the left of
        // the edge, which is the inner side for counter-clockwise order. It grows with the square
        // of the size, so the tolerance is scaled the same way.
        const float side = (q.x - p.x) * (o.y - p.y) - (q.y - p.y) * (o.x - p.x);
        EXPECT_GE(side, -1e-3f * (c.rx + c.ry) * (c.rx + c.ry)) << "edge " << k;
      }
    }
  }
}

TEST(ShadowCascades, SplitCascadeWindowsCoverTheirSlicesAndMapIntoTheirRectangles) {
  SunFixture f;
  const ShadowCamera camera = MakeCamera();
  f.entry->m_flags |= ShadowMapEntry::kRefreshAll;
  f.Prepare(camera);
  ASSERT_EQ(f.entry->GetViewCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.entry->m_skipView[i], 0) << "new targets redraw every cascade";
  // The request holds for one preparation only; left set, it would redraw every cascade in each
  // later frame and defeat the refresh schedule.
  EXPECT_EQ(f.entry->m_flags & ShadowMapEntry::kRefreshAll, 0u);
  EXPECT_FLOAT_EQ(f.entry->m_sunDepthParams[3], 0.2f);

  // The slices, computed here from the camera.
  const float D = 100.0f, t = std::tan(0.4f) * D, u = 1.5f * t, e = 0.5f / D;
  // Splits run from the near plane to the far face, not from the eye. With e = 0.005 the near
  // corners lie on the same rays as the far ones, at depth 0.5.
  const float split[5] = {0.0f, 0.027f, 0.09f, 0.3f, 1.0f};
  const mth::Vector3 R = camera.m_world.GetRow3(0), U = camera.m_world.GetRow3(1), F = camera.m_world.GetRow3(2),
                     P = camera.m_world.GetRow3(3);
  // The diagonal of the sun volume, about 574.5. It bounds the volume's depth from every
  // direction.
  const float range = 2.0f * std::sqrt(200.0f * 200.0f * 2 + 50.0f * 50.0f);
  for (uint32_t i = 0; i < 4; ++i) {
    const ShadowView& view = f.entry->m_views[i];
    EXPECT_EQ(view.m_rectY, 512u * i);
    EXPECT_EQ(view.m_rectW, 512u);
    EXPECT_EQ(view.m_perspective, 0u);
    EXPECT_NEAR(view.m_far - view.m_near, range, 1e-2f);
    // The size limit grows with the slice: 0.027 * 0.01 * 100 = 0.027 for the nearest and 0.7 for
    // the farthest.
    EXPECT_NEAR(view.m_casterCullSize, (split[i + 1] - split[i]) * 0.01f * D, 1e-5f);
    EXPECT_NEAR(view.m_right - view.m_left, view.m_top - view.m_bottom, 1e-3f) << "square windows";
    EXPECT_FLOAT_EQ(view.m_distanceBias, 0.01f);
    const SunCascadeCull& cull = f.entry->m_sunCascades[i];
    ASSERT_GE(cull.mu8_PointCount, 3u);
    // One side plane for each point of the hull plus a single cap. The cap comes first, so loops
    // over the sides start at mu8_CapPlanes.
    EXPECT_EQ(cull.mu8_PlaneCount, cull.mu8_PointCount + 1u);
    EXPECT_EQ(cull.mu8_CapPlanes, 1u);
    for (float sx : {-1.0f, 1.0f}) {
      for (float sy : {-1.0f, 1.0f}) {
        const mth::Vector3 farCorner = P + F * D + R * (sx * u) + U * (sy * t);
        const mth::Vector3 nearCorner = P + (farCorner - P) * e;
        for (float fraction : {split[i], split[i + 1]}) {
          const mth::Vector3 world = nearCorner + (farCorner - nearCorner) * fraction;
          const mth::Vector3 light = view.m_viewMatrix.TransformPoint(world);
          EXPECT_GE(light.x, view.m_left);
          EXPECT_LE(light.x, view.m_right);
          EXPECT_GE(light.y, view.m_bottom);
          EXPECT_LE(light.y, view.m_top);
          // Straight to map coordinates, and through the clip space and
          // the texture transform: the same point inside the rectangle.
          const float mu = view.m_lightToTexture[0] * light.x + view.m_lightToTexture[2];
          // Elements 0 and 1 scale x and y, 2 and 3 are the offsets. The four rectangles are
          // stacked in one map, so cascade i must land in its own quarter of v.
          const float mv = view.m_lightToTexture[1] * light.y + view.m_lightToTexture[3];
          EXPECT_GE(mu, 0.0f);
          EXPECT_LE(mu, 1.0f);
          EXPECT_GE(mv, i * 0.25f - 1e-6f);
          EXPECT_LE(mv, (i + 1) * 0.25f + 1e-6f);
          mth::Matrix44 ortho;
          mth::Matrix44::OrthoOffCenter(ortho, view.m_left, view.m_right, view.m_bottom, view.m_top, view.m_near,
                                        view.m_far);
          const mth::Vector3 clip = ortho.TransformPoint(light);
          const mth::Vector3 tex = view.m_textureMatrix.TransformPoint(clip);
          EXPECT_NEAR(tex.x, mu, 1e-4f);
          EXPECT_NEAR(tex.y, mv, 1e-4f);
          // The slice's points lie inside the caster volume's sides.
          for (uint32_t k = cull.mu8_CapPlanes; k < cull.mu8_PlaneCount; ++k) {
            const float* p = cull.mf_Planes[k];
            // The planes face outwards: a value of 0 or below is inside, with a little room for
            // rounding.
            EXPECT_LE(p[0] * world.x + p[1] * world.y + p[2] * world.z + p[3], 1e-3f) << "cascade " << i;
          }
        }
      }
    }
    // A caster above the slice's middle, toward the sun, is inside the
    // volume; one far to the side is not.
    const float mid = 0.5f * (split[i] + split[i + 1]);
    // The same interpolation as for the corners, taken on the view axis: the last slice has mid =
    // 0.65, which is depth 0.5 + 99.5 * 0.65, about 65.2.
    const mth::Vector3 centre = P + F * (D * (e + (1 - e) * mid));
    // The sun looks along +Y, so toward the sun is -Y. For this point only the side planes are
    // asked; the point far aside is tested against the cap as well.
    const mth::Vector3 caster = centre - mth::Vector3(0, 1, 0) * 5.0f;
    const mth::Vector3 aside = centre + R * (10.0f * D);
    bool inside = true, asideInside = true;
    for (uint32_t k = 0; k < cull.mu8_PlaneCount; ++k) {
      const float* p = cull.mf_Planes[k];
      if (k >= cull.mu8_CapPlanes) inside &= p[0] * caster.x + p[1] * caster.y + p[2] * caster.z + p[3] <= 1e-3f;
      asideInside &= p[0] * aside.x + p[1] * aside.y + p[2] * aside.z + p[3] <= 1e-3f;
    }
    EXPECT_TRUE(inside) << i;
    EXPECT_FALSE(asideInside) << i;
  }
  // The sun view's depth runs from 0 at the near end of the range to 1 at
  // its far end.
  const ShadowView& first = f.entry->m_views[0];
  // Takes a point in view 0, moves it to the view's near and then its far depth, and carries it
  // back to world space, so that the sun view is tested with points whose depth in the range is
  // known.
  mth::Vector3 nearPoint = first.m_viewMatrix.TransformPoint(P);
  nearPoint.z = first.m_near;
  mth::Matrix44 back;
  back.SetInverseRigid(first.m_viewMatrix);
  const mth::Vector3 world = back.TransformPoint(nearPoint);
  EXPECT_NEAR(f.entry->m_lightView.TransformPoint(world).z, 0.0f, 1e-4f);
  nearPoint.z = first.m_far;
  EXPECT_NEAR(f.entry->m_lightView.TransformPoint(back.TransformPoint(nearPoint)).z, 1.0f, 1e-4f);
}

TEST(ShadowCascades, SplitRefreshFollowsTheViewportsAndDegenerateSunsDrawNothing) {
  SunFixture f(4, 2, 0);
  ShadowCamera camera = MakeCamera();
  uint32_t draws[4] = {};
  // Four frames at refresh 2 make eight draws: 4 + 2 + 1 + 1.
  for (int frame = 0; frame < 4; ++frame) {
    f.Prepare(camera);
    for (int i = 0; i < 4; ++i) draws[i] += f.entry->m_skipView[i] ? 0 : 1;
  }
  EXPECT_EQ(draws[0], 4u);
  EXPECT_EQ(draws[1], 2u);
  EXPECT_EQ(draws[2], 1u);
  EXPECT_EQ(draws[3], 1u);
  // A second viewport sets the schedule aside, so a cascade skipped for one viewport is not left
  // stale for the other.
  camera.mu32_ViewportCount = 2;
  for (int frame = 0; frame < 3; ++frame) {
    f.Prepare(camera);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.entry->m_skipView[i], 0) << "two viewports: every cascade";
  }

  // A near plane beyond the shadow distance: every slice is the far face.
  camera.mf_Near = 150.0f;
  // The near plane at 150 lies past the shadow distance of 100, so there is no depth left to split
  // and all four windows coincide.
  f.Prepare(camera);
  for (int i = 1; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f.entry->m_views[i].m_left, f.entry->m_views[0].m_left);
    EXPECT_FLOAT_EQ(f.entry->m_views[i].m_top, f.entry->m_views[0].m_top);
  }

  // No shadow range at all: nothing to cover, nothing infinite.
  f.Record().f_MaxShadowDist = 0.0f;
  // A full refresh is asked for on purpose: an empty range has to win over it, and the windows
  // must still be finite numbers.
  f.entry->m_flags |= ShadowMapEntry::kRefreshAll;
  f.Prepare(camera);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f.entry->m_skipView[i], 1) << i;
    EXPECT_TRUE(std::isfinite(f.entry->m_views[i].m_left));
  }

  // No cascades (possible from a file): no views, the sun view untouched.
  f.Record().mu8_CascadeCount = 0;
  // The distance is restored so that the count of 0 is the only reason for having no views.
  f.Record().f_MaxShadowDist = 100.0f;
  const mth::Matrix44 before = f.entry->m_lightView;
  f.Prepare(camera);
  EXPECT_EQ(f.entry->GetViewCount(), 0u);
  EXPECT_TRUE(f.entry->m_lightView == before);
}

TEST(ShadowCascades, FitDepthRangeKeepsOnlyWhatTheWindowSees) {
  // A unit box sheared so that depth grows with x: z' = z + 2x.
  mth::Vector3 corners[8];
  // The bits of k pick the corner: bit 0 the sign of x, bit 1 the depth, bit 2 the sign of y.
  for (uint32_t k = 0; k < 8; ++k) {
    const float x = (k & 1) ? -1.0f : 1.0f;
    const float z = (k & 2) ? 0.0f : 1.0f;
    const float y = (k & 4) ? 1.0f : -1.0f;
    corners[k] = mth::Vector3(x, y, z + 2.0f * x);
  }
  struct Case {
    float lo[2], hi[2];
    float nearDepth, farDepth;
  };
  const Case cases[] = {
      {{0.0f, -1.0f}, {0.5f, 1.0f}, 0.0f, 2.0f},
      {{-5.0f, -5.0f}, {5.0f, 5.0f}, -2.0f, 3.0f},
      {{-1.0f, 0.2f}, {-0.5f, 0.4f}, -2.0f, 0.0f},
      {{4.0f, 4.0f}, {6.0f, 6.0f}, FLT_MAX, -FLT_MAX},
  };
  // In the window x 0..0.5 the depth runs from 0 + 2 * 0 = 0 to 1 + 2 * 0.5 = 2, although no
  // corner of the box lies in it, so the corners alone cannot give the answer. The last window
  // misses the box and gives an inverted range.
  for (const Case& c : cases) {
    float nearDepth = 0.0f, farDepth = 0.0f;
    ShadowMapEntry::FitDepthRange(c.lo, c.hi, corners, &nearDepth, &farDepth);
    EXPECT_NEAR(nearDepth, c.nearDepth, 1e-5f) << c.lo[0];
    EXPECT_NEAR(farDepth, c.farDepth, 1e-5f) << c.lo[0];
  }
}

TEST(ShadowCascades, FittedCascadesSnapToTheMapAndFillTheirRegisters) {
  SunFixture f(4, 4, 1, true);
  f.Record().f_CascadeFactor = 0.5f;
  // Less the near plane of 0.5 this leaves a round 100 to split, so with factor 0.5 the cascades
  // end at 12.5, 25, 50 and 100.
  f.Record().f_MaxShadowDist = 100.5f;
  f.sun->mu32_Flags |= LightFlag_SunVolumeBounds;
  f.Record().t_SunVolumMin = {-10.0f, -20.0f, -30.0f};
  f.Record().t_SunVolumMax = {10.0f, 20.0f, 30.0f};
  ShadowCamera camera = MakeCamera();
  camera.m_world.SetIdentity();
  camera.m_world.SetRow3(3, mth::Vector3(1, 2, 3));

  mth::Vector3 box[8];
  ShadowMapEntry::SceneBoxCorners(box, *f.sun, f.entry->m_lightView, camera);
  mth::Vector3 lo = box[0], hi = box[0];
  for (const mth::Vector3& p : box)
    for (int j = 0; j < 3; ++j) {
      lo[j] = std::fmin(lo[j], p[j]);
      hi[j] = std::fmax(hi[j], p[j]);
    }
  // The half sizes 10, 20, 30 come out as 10, 30, 20 because the light's second axis is world z
  // and its depth is world y. The camera's position does not move a box taken from the sun volume.
  EXPECT_EQ(lo, mth::Vector3(-10, -30, -20));
  EXPECT_EQ(hi, mth::Vector3(10, 30, 20));

  camera.mf_Near = 0.5f;
  f.Prepare(camera);
  ASSERT_EQ(f.entry->m_width, 1024u);
  ASSERT_EQ(f.entry->m_height, 4096u);
  ASSERT_NE(f.entry->m_cascadeConstants, nullptr);
  const float(*reg)[4] = f.entry->m_cascadeConstants;
  const float farDepths[4] = {12.5f, 25.0f, 50.0f, 100.0f};
  // The distance from the eye to a frustum corner at depth 1, about 1.257. Multiplied by a
  // cascade's far depth it gives a window size that does not change as the camera turns, so the
  // texel size stays constant too.
  const float slope = std::sqrt(std::pow(std::tan(0.4f) * 1.5f, 2.0f) + std::pow(std::tan(0.4f), 2.0f) + 1.0f);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(reg[12][i], farDepths[i], 1e-4f);
    const ShadowView& view = f.entry->m_views[i];
    EXPECT_EQ(view.m_rectY, 512u * i);
    EXPECT_EQ(view.m_rectW, 512u);
    EXPECT_EQ(view.m_rectH, 512u);
    // Snapped at the window's size over 1024 texels.
    const float texel = farDepths[i] * slope / 1024.0f;
    // Edges on whole texels keep the shadow from shimmering when the camera moves, because the
    // map's samples stay at fixed places in the light's plane.
    for (float edge : {view.m_left, view.m_right, view.m_bottom, view.m_top}) {
      const float cells = edge / texel;
      EXPECT_NEAR(cells, std::round(cells), 2e-3f) << "cascade " << i;
    }
    // The bias is the record's slope factor of 2 times the size of one texel, so it grows with the
    // cascade.
    EXPECT_NEAR(view.m_slopeBias, texel * 2.0f, 1e-6f);
    // The sun volume is 40 deep along the light, and every window here
    // sees part of it.
    EXPECT_NEAR(view.m_near, -20.0f, 1e-3f);
    EXPECT_NEAR(view.m_far, 20.0f, 1e-3f);
    // The cascade's registers take its window corners to 0 and 1.
    const float* o = reg[3 + i];
    const float* k = reg[7 + i];
    // Registers 3 to 6 hold the offsets and 7 to 10 the scales. The top edge goes to 0 and the
    // bottom to 1, as texture rows run downwards.
    EXPECT_NEAR(k[0] * view.m_left + o[0], 0.0f, 1e-4f);
    EXPECT_NEAR(k[0] * view.m_right + o[0], 1.0f, 1e-4f);
    EXPECT_NEAR(k[1] * view.m_top + o[1], 0.0f, 1e-4f);
    EXPECT_NEAR(k[1] * view.m_bottom + o[1], 1.0f, 1e-4f);
    EXPECT_NEAR(k[2] * view.m_near + o[2], 0.0f, 1e-4f);
    EXPECT_NEAR(k[2] * view.m_far + o[2], 1.0f, 1e-4f);
  }
  EXPECT_FLOAT_EQ(reg[11][0], 1.0f / 1024.0f);
  EXPECT_FLOAT_EQ(reg[11][1], 1023.0f / 1024.0f);
  // Registers 0-2 take a camera-space point to sun-view space.
  const mth::Vector3 point(0.5f, -2.0f, 7.0f);
  // The expected point goes through the two matrices one after the other; the registers must hold
  // their product, row by row.
  const mth::Vector3 sunView = f.entry->m_lightView.TransformPoint(camera.m_world.TransformPoint(point));
  for (int j = 0; j < 3; ++j)
    EXPECT_NEAR(reg[j][0] * point.x + reg[j][1] * point.y + reg[j][2] * point.z + reg[j][3], sunView[j], 1e-4f);

  // A scene box outside every window: the inverted range.
  f.sun->mu32_Flags &= ~LightFlag_SunVolumeBounds;
  // With the volume flag cleared the box comes from the camera's scene bounds, placed here far
  // beyond the widest window. The result is the same inverted range that FitDepthRange gives for a
  // miss.
  camera.m_sceneMin = mth::Vector3(5000, 5000, 5000);
  camera.m_sceneMax = mth::Vector3(5001, 5001, 5001);
  f.Prepare(camera);
  EXPECT_EQ(f.entry->m_views[0].m_near, FLT_MAX);
  EXPECT_EQ(f.entry->m_views[0].m_far, -FLT_MAX);
}

// Needs the device fixture, since the register upload goes through the graphics device and is read
// back from its recorded state.
class ShadowCascadeDevice : public shadowtest::ShadowPoolTest {};

TEST_F(ShadowCascadeDevice, CascadeRegistersReachPixelRegisters152To164) {
  SunFixture f(4, 4, 1);
  f.Prepare(MakeCamera());
  ASSERT_NE(f.entry->m_cascadeConstants, nullptr);
  f.entry->UploadCascadeConstants(*g_pGfxDevice);
  const auto& state = dt::State(m_D3D);
  // The 13 registers go up as one block in order: 152 to 154 take the camera-to-sun matrix, then
  // come the offsets, the scales, the texel limits and the far depths. A changed order would break
  // each shader that reads them.
  for (uint32_t r = 0; r < ShadowMapEntry::kCascadeRegisters; ++r)
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(state.pixelF[152 + r][k], f.entry->m_cascadeConstants[r][k]) << r;
}

TEST(ShadowLocalViews, SpotAndBoxLightsCoverTheirMapFromTheLight) {
  ShadowMapManager manager;
  ShadowRenderContext context;
  context.mb_HighRes = true;
  ASSERT_TRUE(manager.Init(context));
  auto spot = shadowtest::MakeCaster(LightType_Spot, 1, 2, mth::Vector3(4, 5, 6));
  LightSpot& s = spot->mpt_TypeData->t_Spot;
  // A half angle: the view's full field of view is twice this, 1.0.
  s.f_BigAlpha = 0.5f;
  s.t_Far.f32_Radius = 20.0f;
  spot->ms8_ShadowLevel = 1;
  spot->mu8_ShadowBiasScale = 128;
  ShadowMapEntry* entry = manager.GetPoolEntry(2, 0);  // 2048 wide: the view uses 1024 of it
  entry->m_owner = spot.get();
  entry->PrepareViews(ShadowCamera());
  const ShadowView& view = entry->m_views[0];
  EXPECT_EQ(view.m_rectW, 1024u);
  EXPECT_EQ(view.m_perspective, 1u);
  EXPECT_FLOAT_EQ(view.m_fovY, 1.0f);
  EXPECT_FLOAT_EQ(view.m_near, 0.2f);
  EXPECT_FLOAT_EQ(view.m_far, 20.0f);
  // 2 * tan(0.5) / 1024 is the width of one texel at distance 1, about 0.00107, and the bias is
  // twice that.
  EXPECT_FLOAT_EQ(view.m_depthBias, 2.0f * std::tan(0.5f) / 1024.0f * 2.0f);
  // The light's position is the view's origin, its +Y axis the depth.
  EXPECT_EQ(view.m_viewMatrix.TransformPoint(mth::Vector3(4, 5, 6)), mth::Vector3(0, 0, 0));
  EXPECT_EQ(view.m_viewMatrix.TransformPoint(mth::Vector3(4, 8, 6)), mth::Vector3(0, 0, 3));
  // Clip corners land on the used quarter of the map.
  EXPECT_EQ(view.m_textureMatrix.TransformPoint(mth::Vector3(-1, 1, 0)), mth::Vector3(0, 0, 0));
  // The view fills 1024 of 2048 texels, so the clip corner at the far end lands on 0.5 and not on
  // 1.
  EXPECT_EQ(view.m_textureMatrix.TransformPoint(mth::Vector3(1, -1, 0)), mth::Vector3(0.5f, 0.5f, 0));
  // The lights are declared after the manager and so destroyed before it; without this the entry
  // would be left pointing at a light that is gone.
  entry->m_owner = nullptr;

  auto box = shadowtest::MakeCaster(LightType_BoxDir, 0, 2);
  // These are half sizes: the window runs from -3 to 3 across and up to 4, and the depth is twice
  // 10, starting at the light's back face.
  box->mpt_TypeData->t_BoxDir.t_Far = {3.0f, 10.0f, 4.0f};
  box->ms8_ShadowLevel = 0;
  ShadowMapEntry* small = manager.GetPoolEntry(0, 0);
  small->m_owner = box.get();
  small->PrepareViews(ShadowCamera());
  const ShadowView& boxView = small->m_views[0];
  EXPECT_EQ(boxView.m_rectW, 512u);
  EXPECT_EQ(boxView.m_perspective, 0u);
  EXPECT_FLOAT_EQ(boxView.m_far, 20.0f);
  EXPECT_FLOAT_EQ(boxView.m_left, -3.0f);
  EXPECT_FLOAT_EQ(boxView.m_top, 4.0f);
  EXPECT_FLOAT_EQ(boxView.m_slopeBias, 4.0f / 512.0f * 2.0f);
  EXPECT_EQ(small->m_lightDirection[1], 1.0f);
  // Prepared once a frame.
  box->mpt_TypeData->t_BoxDir.t_Far = {1.0f, 1.0f, 1.0f};
  small->PrepareViews(ShadowCamera());
  // boxView refers to the live view, so the old -3 shows that the second call did no work;
  // kPrepared was not cleared in between.
  EXPECT_FLOAT_EQ(boxView.m_left, -3.0f);
  small->m_owner = nullptr;
}

}  // namespace
