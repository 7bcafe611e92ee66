/*
 * Checks the effect geometry builders against hand-worked vertices, texture coordinates and
 * indices. An element is given a kind, applied to the render side and then asked for its draw
 * counts; those counts size the buffers that the builders and the index writer fill. Flares go
 * another way: a shape is computed from the flare record and the camera first, and its form and
 * counts then tell the writer what to emit. The last test ties the two halves together by checking
 * that counts stay at zero while the set kind and the applied kind differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/effectgeometry.h"
#include "kernel/math/tables.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

using zev::EffectCamera;
using zev::EffectElement;
using zev::EffectVertex;

mth::Vector3 EffGeoPos(const EffectVertex& v) { return {v.x, v.y, v.z}; }

using zevtest::ExpectNear;

TEST(EffectGeometry, IndexPatterns) {
  zev::EffectDrawCounts c;
  c.indexPattern = 3;
  c.patternCount = 0;
  uint16_t idx[64] = {};
  // A pattern count of 0 still gives one quad: a strip has one quad more than its count, at six
  // indices each.
  ASSERT_EQ(zev::WriteEffectIndexPattern(c, idx, 64), 6u);
  EXPECT_EQ(std::vector<uint16_t>(idx, idx + 6), (std::vector<uint16_t>{0, 1, 3, 3, 2, 0}));

  c.indexPattern = 6;
  c.patternCount = 1;
  c.patternStrips = 2;
  // Each strip has 1 + 1 = 2 quads, so 12 indices, and two strips make 24. The second strip
  // therefore begins at entry 12, with vertex 2 * (1 + 2) = 6.
  ASSERT_EQ(zev::WriteEffectIndexPattern(c, idx, 64), 24u);
  // Second strip starts after the first strip's 2 (n + 2) vertices.
  EXPECT_EQ(std::vector<uint16_t>(idx + 12, idx + 18), (std::vector<uint16_t>{6, 8, 9, 9, 7, 6}));
  // One entry short of the 24 needed, the writer reports 0 rather than the length of a partial
  // pattern.
  EXPECT_EQ(zev::WriteEffectIndexPattern(c, idx, 23), 0u);
}

TEST(EffectGeometry, LineSeenAlongItsAxisUsesTheUpVector) {
  zev::EffectLine line{{0, 0, 0}, {4, 0, 0}, {0, 0, 2}, Color32(0xff00ff00u), 0.5f};
  EffectCamera cam;
  // The camera sits on the line's own x axis, so the view direction and the line are parallel and
  // give no sideways direction for the ribbon.
  cam.position = {-3, 0, 0};
  EffectVertex v[4];
  ASSERT_EQ(zev::BuildLine(line, cam, v), 4u);
  ExpectNear(EffGeoPos(v[0]), {0, 0, 1});  // t_Z as it is, times width: not normalised
  ExpectNear(EffGeoPos(v[1]), {0, 0, -1});
  ExpectNear(EffGeoPos(v[2]), {4, 0, -1});
  ExpectNear(EffGeoPos(v[3]), {4, 0, 1});
  EXPECT_EQ(v[2].u, 1.0f);
  EXPECT_EQ(v[2].v, 1.0f);
  // Seen from the side the ribbon faces the camera.
  cam.position = {2, 5, 0};
  zev::BuildLine(line, cam, v);
  // Here the offset is a unit direction times the width, 0.5, where the end-on case gave 2 * 0.5 =
  // 1.
  ExpectNear(EffGeoPos(v[0]), {0, 0, -0.5f});
}

TEST(EffectGeometry, LightningQuadsAndTextureU) {
  EffectElement e;
  e.effectFlags = 1;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLightning));
  e.SetIntParameter(100, 0);
  e.Update(0.0f);
  e.ApplyToRenderSide();
  zev::EffectDrawCounts c = zev::ComputeEffectDrawCounts(e);
  // Each point gives two vertices and the two ends are always there: 0 inner points make 2 * (0 +
  // 2) = 4, and the 3 set below make 2 * (3 + 2) = 10.
  EXPECT_EQ(c.vertexCount, 4u);
  EXPECT_EQ(c.indexCount, 6u);
  EffectCamera cam;
  cam.position = {2, 0, 10};
  EffectVertex v[64];
  ASSERT_EQ(zev::BuildLightning(*e.Lightning(), cam, v), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i].color, 0u);

  // Flag 0 makes u count whole points, 0 to 4; flag 1 makes it the fraction along the bolt, so
  // point 1 of 4 has u = 0.25.
  for (uint32_t flags : {0u, 1u}) {
    e.SetIntParameter(100, 3);
    e.SetIntParameter(102, static_cast<int32_t>(flags));
    e.Update(0.0f);
    c = zev::ComputeEffectDrawCounts(e);
    ASSERT_EQ(c.vertexCount, 10u);
    ASSERT_EQ(zev::BuildLightning(*e.Lightning(), cam, v), 10u);
    const float expected[] = {0, 1, 2, 3, 4};
    const float fromT[] = {0, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int k = 0; k < 5; ++k) {
      EXPECT_FLOAT_EQ(v[2 * k].u, flags ? fromT[k] : expected[k]) << k;
      // Only the end pairs have colour 0, so a bolt without inner points, as above, has no
      // coloured vertex at all.
      EXPECT_EQ(v[2 * k].color, (k == 0 || k == 4) ? 0u : 0xffffffffu) << k;
    }
    ExpectNear(EffGeoPos(v[4]), {2.5f, 0.1f, 0});
  }
}

TEST(EffectGeometry, LassoCountsMatchWhatIsWritten) {
  EffectElement e;
  e.effectFlags = 1;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLasso));
  e.ApplyToRenderSide();
  const struct {
    // A single strip is 17 vertex pairs, so 34 vertices and 16 quads of 6 indices, 96. Mode 1
    // doubles both; mode 0 counts as one strip.
    int32_t mode;
    uint32_t vertices, indices;
  } cases[] = {{1, 68, 192}, {2, 34, 96}, {3, 34, 96}, {0, 34, 96}};
  EffectCamera cam;
  for (const auto& k : cases) {
    e.Lasso()->mode = static_cast<uint16_t>(k.mode);
    const zev::EffectDrawCounts c = zev::ComputeEffectDrawCounts(e);
    EXPECT_EQ(c.vertexCount, k.vertices) << k.mode;
    EXPECT_EQ(c.indexCount, k.indices) << k.mode;
    std::vector<EffectVertex> v(c.vertexCount + 1);
    // The builder is handed no capacity, so the buffer has to be sized from the draw counts
    // beforehand.
    EXPECT_EQ(zev::BuildLasso(*e.Lasso(), cam, v.data()), k.vertices);
    std::vector<uint16_t> idx(c.indexCount);
    ASSERT_EQ(zev::WriteEffectIndexPattern(c, idx.data(), c.indexCount), c.indexCount);
    for (uint16_t i : idx) EXPECT_LT(i, k.vertices);
  }
  // Mode 2: the strip lies across normal 1 (0, 1, 0) of a lasso along x.
  e.Lasso()->mode = 2;
  e.Lasso()->flags = 1;
  std::vector<EffectVertex> v(34);
  zev::BuildLasso(*e.Lasso(), cam, v.data());
  // The absolute value leaves open which edge comes first; only the 0.2 width along z, at right
  // angles to both x and the normal, matters.
  EXPECT_NEAR(std::fabs(v[0].z - v[1].z), 0.2f, 1e-5f);
  EXPECT_EQ(v[0].u, 1.0f);
  // Vertices come in pairs, so v[3] is in pair 1 and v[33] in pair 16: v rises by one per segment.
  EXPECT_EQ(v[3].v, 1.0f);
  EXPECT_EQ(v[33].v, 16.0f);
}

TEST(EffectGeometry, CameraFacingFlareIsAQuadOfTheCameraAxes) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  zev::EffectFlare& f = *e.Flare();
  f.t_Pos = {0, 0, 10};
  f.size = 2.0f;
  f.segments = 0;
  EffectCamera cam;
  const zev::FlareShape sh = zev::ComputeFlareShape(f, {0, 1, 0}, cam);
  EXPECT_EQ(f.segments, 1);  // raised at the build
  ASSERT_EQ(sh.form, zev::FlareShape::kQuad);
  ASSERT_EQ(sh.vertexCount, 4u);
  ASSERT_EQ(sh.indexCount, 6u);
  EffectVertex v[4];
  uint16_t idx[6];
  zev::WriteFlare(sh, f, v, idx);
  // The corners lie on the camera axes at the full size, 2 from the centre, so the quad stands on
  // its point: top, right, bottom, left.
  ExpectNear(EffGeoPos(v[0]), {0, 2, 10});
  ExpectNear(EffGeoPos(v[1]), {2, 0, 10});
  ExpectNear(EffGeoPos(v[2]), {0, -2, 10});
  ExpectNear(EffGeoPos(v[3]), {-2, 0, 10});
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].u, uv[i][0]);
    EXPECT_EQ(v[i].v, uv[i][1]);
  }
  EXPECT_EQ(std::vector<uint16_t>(idx, idx + 6), (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));

  // Elongated and camera-facing with a negative distance: Wf x B is 0, so
  // the plain quad is drawn (no division by zero).
  f.flareFlags = 1;
  f.distance = -1.0f;
  const zev::FlareShape neg = zev::ComputeFlareShape(f, {0, 1, 0}, cam);
  EXPECT_EQ(neg.form, zev::FlareShape::kQuad);
  zev::WriteFlare(neg, f, v, idx);
  for (const EffectVertex& x : v) EXPECT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z));
}

TEST(EffectGeometry, DirectionalFlareForms) {
  mth::InitTables();
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectFlare));
  zev::EffectFlare& f = *e.Flare();
  f.t_Pos = {0, 0, 10};
  f.t_Sight = {1, 0, 0};
  f.flareFlags = 0;
  f.directional = 1;
  f.segments = 5;
  f.arcHalfAngle = 0.5f;
  EffectCamera cam;
  zev::FlareShape sh = zev::ComputeFlareShape(f, {0, 1, 0}, cam);
  ASSERT_EQ(sh.form, zev::FlareShape::kArc);
  EXPECT_FALSE(sh.backVertex);
  // Vertices are segments + 3 and indices 6 * segments: 5 gives 8 and 30, just as 1 gives the
  // plain quad's 4 and 6.
  EXPECT_EQ(sh.vertexCount, 8u);
  EXPECT_EQ(sh.indexCount, 30u);
  std::vector<EffectVertex> v(sh.vertexCount);
  std::vector<uint16_t> idx(sh.indexCount);
  zev::WriteFlare(sh, f, v.data(), idx.data());
  for (uint16_t i : idx) EXPECT_LT(i, 8u);
  EXPECT_EQ(idx[4], 3u);
  // Entry 28 is 4 * 6 + 4, the same place in the fifth group of six as entry 4 in the first.
  // Vertices 3 and 7 are the pair compared for symmetry below.
  EXPECT_EQ(idx[28], 7u);
  // The arc is symmetric about the centre's left corner.
  EXPECT_NEAR(v[3].x, v[7].x, 1e-4f);

  // Elongated form: six vertices, twelve indices, the far corner moved out.
  f.segments = 1;
  f.flareFlags = 1;
  f.distance = 0.1f;
  f.t_Sight = {1, 0, 0};
  f.maxStretch = 0.8f;
  sh = zev::ComputeFlareShape(f, {0, 1, 0}, cam);
  ASSERT_EQ(sh.form, zev::FlareShape::kElongated);
  EXPECT_EQ(sh.vertexCount, 6u);
  EXPECT_EQ(sh.indexCount, 12u);
  uint16_t eidx[12];
  EffectVertex ev[6];
  zev::WriteFlare(sh, f, ev, eidx);
  // Vertices 4 and 5 sit on either side of corner 1 in the outline 0, 4, 1, 5, 2, 3, so that
  // corner has the triangle 4, 1, 5 to itself.
  EXPECT_EQ(std::vector<uint16_t>(eidx, eidx + 12), (std::vector<uint16_t>{0, 4, 2, 4, 5, 2, 4, 1, 5, 2, 3, 0}));
  // The split point's u is distance over maxStretch: 0.1 / 0.8 = 0.125.
  EXPECT_NEAR(ev[4].u, 0.1f / 0.8f, 1e-6f);
}

TEST(EffectGeometry, CountsNeverReadARecordOfAnotherKind) {
  EffectElement e;
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLine));
  e.ApplyToRenderSide();
  EXPECT_EQ(zev::ComputeEffectDrawCounts(e).vertexCount, 4u);
  ASSERT_TRUE(e.SetElementKind(zev::kEffectLasso));  // not yet applied
  // Between setting a kind and applying it the two sides disagree, and the count is 0 instead of
  // the old line's 4.
  EXPECT_EQ(zev::ComputeEffectDrawCounts(e).vertexCount, 0u);
  e.ApplyToRenderSide();
  // 68 is the two-strip count, so a lasso left at its defaults is in mode 1.
  EXPECT_EQ(zev::ComputeEffectDrawCounts(e).vertexCount, 68u);
}

}  // namespace
