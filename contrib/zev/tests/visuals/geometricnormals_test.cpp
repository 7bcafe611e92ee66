// Normals and tangent frames of geometric visuals: corner weights, the
// smoothing and full-rebuild paths, UV seams, welding, blending toward a
// direction, radial normals, and the frame of degenerate mappings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/vertexformat.h"
#include "visuals/geometricnormals.h"
#include "visuals/geometricvisual.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

using mth::Vector3;

using zevtest::ExpectNear;

// A visual with the points, one UV per point (u, v given) and one element
// per triangle list; every index of a corner is its point's.
std::unique_ptr<Zev_geometric> NormalsMesh(const std::vector<Vector3>& points, const std::vector<float>& uvs,
                                           const std::vector<std::vector<uint16_t>>& elements, uint32_t flags) {
  auto g = std::make_unique<Zev_geometric>();
  const auto n = static_cast<uint32_t>(points.size());
  EXPECT_TRUE(g->Create(n, n, static_cast<uint32_t>(uvs.size() / 2), static_cast<uint32_t>(elements.size()), 0, 0, 0, 0,
                        flags, false, true));
  for (uint32_t i = 0; i < n; ++i) g->m_Points[i] = points[i];
  if (!uvs.empty()) std::memcpy(g->m_UV0, uvs.data(), uvs.size() * sizeof(float));
  for (uint32_t e = 0; e < elements.size(); ++e) {
    EXPECT_TRUE(g->SetElement(e, static_cast<uint32_t>(elements[e].size() / 3), 0, GeomElement::kNoMaterial, false));
    for (uint32_t t = 0; t < elements[e].size() / 3; ++t)
      for (uint32_t k = 0; k < 3; ++k) {
        GeomTriangle& tri = g->m_Elements[e].mp_Triangles[t];
        tri.mu16_Points[k] = tri.mu16_UV0[k] = tri.mu16_Normals[k] = elements[e][3 * t + k];
      }
  }
  return g;
}

TEST(GeometricNormals, CornerWeightsAndFaceNormals) {
  const geomnormals::NormalsWeights right = geomnormals::CornerWeights({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  ExpectNear(right.normal, {0, 0, 1});
  EXPECT_NEAR(right.weights[0], 0.5f, 1e-6f);
  EXPECT_NEAR(right.weights[1], 0.25f, 1e-6f);
  EXPECT_NEAR(right.weights[2], 0.25f, 1e-6f);
  // Two equal points: every weight 1 and no face normal, so nothing is added.
  const geomnormals::NormalsWeights flat = geomnormals::CornerWeights({1, 1, 1}, {1, 1, 1}, {2, 0, 0});
  EXPECT_EQ(flat.normal, Vector3(0, 0, 0));
  EXPECT_EQ(flat.weights[0], 1.0f);
  EXPECT_EQ(flat.weights[1], 1.0f);
  EXPECT_EQ(flat.weights[2], 1.0f);
  auto g = NormalsMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {}, {{0, 1, 2, 3, 3, 0}}, 0);
  g->RecomputeNormals();
  ExpectNear(g->m_Normals[0], {0, 0, 1});
  EXPECT_EQ(g->m_Normals[3], Vector3(0, 0, 0)) << "only the degenerate triangle reaches point 3";
}

TEST(GeometricNormals, TangentFramesAndDegenerateMappings) {
  const float uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  Vector3 t, b;
  geomnormals::TriangleTangentFrame({0, 0, 0}, {2, 0, 0}, {0, 0, 3}, uv[0], uv[1], uv[2], t, b);
  ExpectNear(t, {1, 0, 0});
  ExpectNear(b, {0, 0, 1});
  const float same[3][2] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
  geomnormals::TriangleTangentFrame({0, 0, 0}, {2, 0, 0}, {0, 0, 3}, same[0], same[1], same[2], t, b);
  EXPECT_EQ(t, Vector3(1, 0, 0));
  EXPECT_EQ(b, Vector3(1, 0, 0)) << "a degenerate mapping gives (1, 0, 0) for both";
  EXPECT_EQ(geomnormals::MakeTangent4({0, 0, 1}, {1, 0, 0}, {0, 1, 0}).w, 1.0f);
  EXPECT_EQ(geomnormals::MakeTangent4({0, 0, 1}, {1, 0, 0}, {0, -1, 0}).w, -1.0f);
  // Without UV set 0: one fixed frame every triangle points at.
  auto g = NormalsMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}, 0);
  g->m_Elements[0].mp_Triangles[0].mu16_Tangents[1] = 7;
  ASSERT_NE(g->GetTangents(), nullptr);
  EXPECT_EQ(g->m_TangentCount, 1u);
  EXPECT_EQ(g->m_Tangents[0], Vector3(1, 0, 0));
  EXPECT_EQ(g->m_Binormals[0], Vector3(0, 1, 0));
  EXPECT_EQ(g->m_Elements[0].mp_Triangles[0].mu16_Tangents[1], 0);
  // With UV set 0: one frame per normal, indices following the normals'.
  auto h = NormalsMesh({{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, {0, 0, 1, 0, 0, 1}, {{0, 1, 2}}, 0);
  h->RebuildTangents();
  ASSERT_EQ(h->m_TangentCount, 3u);
  ExpectNear(h->m_Tangents[2], {1, 0, 0});
  ExpectNear(h->m_Binormals[2], {0, 0, 1});
  EXPECT_EQ(h->m_Elements[0].mp_Triangles[0].mu16_Binormals[2], 2);
}

class NormalsOnPool : public zevcoretest::GeometryPoolOnDevice {
 protected:
};

TEST_F(NormalsOnPool, HeldNormalsLeaveEverythingAndOthersDropTheGpuData) {
  for (uint32_t held : {0u, 0x600u}) {
    auto g = NormalsMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1, 0, 0, 1}, {{0, 1, 2}}, held);
    g->m_Normals[0] = {1, 0, 0};
    ASSERT_TRUE(g->ResizeTangents(3));
    g->m_Tangents[1] = {0, 0, 7};
    ASSERT_TRUE(g->BuildGpuData(nullptr, Target()));
    g->RecomputeNormals();
    EXPECT_EQ(g->m_VertexBuffer != nullptr, held != 0) << held;
    if (held) {
      EXPECT_EQ(g->m_Normals[0], Vector3(1, 0, 0));
      EXPECT_EQ(g->m_Tangents[1], Vector3(0, 0, 7));
    } else {
      ExpectNear(g->m_Normals[0], {0, 0, 1});
      ExpectNear(g->m_Tangents[1], {1, 0, 0});
    }
  }
}

TEST(GeometricNormals, TheFullRebuildSmoothsAcrossPointsButKeepsUVSeamsApart) {
  // A roof of two faces meeting at the ridge (points 0 and 1). Points 0 and
  // 1 carry two UV indices: the second face maps them apart (a seam).
  const std::vector<Vector3> points = {{0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, -1}, {1, 0, -1}};
  const std::vector<float> uvs = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0.5f, 1, 0.5f};
  auto g = NormalsMesh(points, uvs, {{0, 2, 1, 1, 2, 3, 0, 1, 4, 1, 5, 4}}, 0x800);
  GeomTriangle* tris = g->m_Elements[0].mp_Triangles;
  // The second face's ridge corners use UV entries 6 and 7.
  for (uint32_t t = 2; t < 4; ++t)
    for (uint32_t k = 0; k < 3; ++k)
      if (tris[t].mu16_Points[k] < 2) tris[t].mu16_UV0[k] = static_cast<uint16_t>(6 + tris[t].mu16_Points[k]);
  g->RecomputeNormals();
  // Smooth normals at the ridge point up; the faces' own points do not.
  const Vector3 ridge = g->m_Normals[tris[0].mu16_Normals[0]];
  EXPECT_NEAR(ridge.y, 1.0f, 1e-5f);
  EXPECT_EQ(tris[0].mu16_Normals[0], tris[2].mu16_Normals[0]) << "equal results are welded to one entry";
  const Vector3 front = g->m_Normals[tris[0].mu16_Normals[1]];
  EXPECT_GT(front.z, 0.5f);
  // The frames at the ridge stay apart: the two faces meet there at a seam.
  EXPECT_NE(tris[0].mu16_Binormals[0], tris[2].mu16_Binormals[0]);
  ExpectNear(g->m_Binormals[tris[0].mu16_Binormals[0]], Vector3(0, -1, 1).Normalized());
  for (uint32_t i = 0; i < g->m_NormalCount; ++i) EXPECT_NEAR(g->m_Normals[i].Length(), 1.0f, 1e-5f);
  // Without the seam the same corners share one smoothed frame.
  auto joined = NormalsMesh(points, uvs, {{0, 2, 1, 1, 2, 3, 0, 1, 4, 1, 5, 4}}, 0x800);
  joined->RecomputeNormals();
  const GeomTriangle* j = joined->m_Elements[0].mp_Triangles;
  EXPECT_EQ(j[0].mu16_Binormals[0], j[2].mu16_Binormals[0]);
  ExpectNear(joined->m_Binormals[j[0].mu16_Binormals[0]], {0, -1, 0});
  // With 0x200 the normals are neither welded nor written.
  auto kept = NormalsMesh(points, uvs, {{0, 2, 1, 1, 2, 3, 0, 1, 4, 1, 5, 4}}, 0xA00);
  kept->m_Normals[5] = {9, 9, 9};
  kept->RecomputeNormals();
  EXPECT_EQ(kept->m_NormalCount, 6u);
  EXPECT_EQ(kept->m_Normals[5], Vector3(9, 9, 9));
  EXPECT_GT(kept->m_TangentCount, 0u);
}

TEST(GeometricNormals, RadialNormalsOnlyForTheFirstThirtyTwoElements) {
  std::vector<Vector3> points;
  std::vector<std::vector<uint16_t>> elements;
  std::vector<float> uvs;
  for (uint16_t e = 0; e < 33; ++e) {
    const float x = 10.0f * e;
    points.insert(points.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
    uvs.insert(uvs.end(), {0, 0, 1, 0, 0, 1});
    elements.push_back({static_cast<uint16_t>(3 * e), static_cast<uint16_t>(3 * e + 1), static_cast<uint16_t>(3 * e + 2)});
  }
  auto g = NormalsMesh(points, uvs, elements, 0x800);
  g->extraWord0 = 0xFFFFFFFFu;
  g->extraWord1 = 0.0f;  // no jitter
  g->RecomputeNormals();
  // Element 31: its corner 1 points away from the triangle's centre in its plane.
  const GeomTriangle& radial = g->m_Elements[31].mp_Triangles[0];
  const Vector3 centre = (points[93] + points[94] + points[95]) * (1.0f / 3.0f);
  ExpectNear(g->m_Normals[radial.mu16_Normals[1]], (points[94] - centre).Normalized());
  // Element 32 keeps its face normal.
  ExpectNear(g->m_Normals[g->m_Elements[32].mp_Triangles[0].mu16_Normals[1]], {0, 0, 1});
  ExpectNear(geomnormals::ElementCenter(g->m_Elements[31], g->m_Points, g->m_PointCount), centre);
}

TEST(GeometricNormals, BlendingTowardTheDirection) {
  struct Case {
    float weight;
    uint32_t flags;
    Vector3 expected;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {0.01f, 0, {1, 0, 0}},    // too weak: nothing
      {0.99f, 0, {0, 1, 0}},    // full: the direction
      {0.5f, 0, {h, h, 0}},     // halfway, normalised
      {0.99f, 0x4, {0, 1, 0}},  // per-triangle form, full
      {0.5f, 0x4, {h, h, 0}},
  };
  for (const Case& c : cases) {
    auto g = NormalsMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}, c.flags);
    g->mpt_NormalBlendParams = new NormalBlendParams;
    g->mpt_NormalBlendParams->weight = c.weight;
    g->mpt_NormalBlendParams->t_Vector = {0, 5, 0};
    for (uint32_t i = 0; i < 3; ++i) g->m_Normals[i] = {1, 0, 0};
    g->BlendNormals(g->m_Normals);
    ExpectNear(g->m_Normals[2], c.expected);
  }
  // Without a direction nothing changes.
  auto g = NormalsMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}, 0);
  g->mpt_NormalBlendParams = new NormalBlendParams;
  g->mpt_NormalBlendParams->weight = 1.0f;
  g->m_Normals[0] = {1, 0, 0};
  g->BlendNormals(g->m_Normals);
  EXPECT_EQ(g->m_Normals[0], Vector3(1, 0, 0));
}

TEST(GeometricNormals, WeldingKeepsTheFirstEqualIndex) {
  geomnormals::VectorWelder welder;
  ASSERT_TRUE(welder.Reset(8));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vector3 input[] = {{1, 2, 3}, {0, 0, 0}, {1, 2, 3}, {-0.0f, 0, 0}, {1, 2, 3.0000005f}, {nan, 0, 0}, {nan, 0, 0}};
  const uint32_t expected[] = {0, 1, 0, 1, 2, 3, 4};
  for (size_t i = 0; i < std::size(input); ++i) EXPECT_EQ(welder.Weld(input[i]), expected[i]) << i;
  EXPECT_EQ(welder.Count(), 5u);
  EXPECT_EQ(welder.Vectors()[2].z, 3.0000005f);
  ASSERT_TRUE(welder.Reset(2));
  EXPECT_EQ(welder.Weld({5, 5, 5}), 0u) << "a reset starts over";
  EXPECT_EQ(welder.Count(), 1u);
}

}  // namespace
