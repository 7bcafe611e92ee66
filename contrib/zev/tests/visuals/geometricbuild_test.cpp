// The geometric visual's GPU build: welding, split corners, draw ranges of
// merged and doubled elements, the vertex limit, and the packers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/indexstreams.h"
#include "core/base/vertexformat.h"
#include "visuals/geometricvisual.h"
#include "visuals/vertexmodifier.h"

namespace {

class GeometricBuild : public zevcoretest::GeometryPoolOnDevice {
 protected:
  // Stream-0 bytes of vertex v.
  const uint8_t* Vertex(const Zev_geometric& g, uint32_t v) {
    // The vertex buffer is a piece of a pooled buffer, so the piece's own offset is added before
    // stepping by the stride of stream 0.
    const uint8_t* bytes = d3d9::testing::BufferMemory(g.m_VertexBuffer->mp_Buffer->Buffer()).bytes;
    return bytes + g.m_VertexBuffer->mu32_Offset + size_t{v} * g.m_VertexFormat->mu32_Strides[0];
  }
  // Copies one index stream out of the device buffer: stream 0 indexes the full vertices, stream 1
  // the reduced ones used for depth-only drawing.
  std::vector<uint16_t> Indices(const Zev_geometric& g, uint32_t stream) {
    const zev::IndexChunk* chunk = g.m_IndexStreams->GetChunk(stream);
    const auto* bytes = reinterpret_cast<const uint16_t*>(d3d9::testing::BufferMemory(chunk->mp_Buffer->Buffer()).bytes);
    return std::vector<uint16_t>(bytes, bytes + chunk->mu32_Count);
  }
  // A content-format visual with the points and one element of triangles
  // (point indices; UV-0 indices too when uvs are given).
  static void Fill(Zev_geometric& g, const std::vector<mth::Vector3>& points, const std::vector<uint16_t>& triangles,
                   const std::vector<float>& uvs = {}, const std::vector<uint16_t>& uvIndices = {}) {
    // The vertex format follows from the data the visual holds, so a test picks its format by what
    // it fills in.
    g.m_GeomFlags = Zev_geometric::kFormatFromContent;
    // A failed ASSERT leaves Fill only, not the test that called it. The UV count is in pairs,
    // hence half the number of floats.
    ASSERT_TRUE(g.Create(uint32_t(points.size()), 0, uint32_t(uvs.size() / 2), 1, 0, 0, 0, 0, g.m_GeomFlags, false, true));
    for (uint32_t i = 0; i < points.size(); ++i) g.m_Points[i] = points[i];
    if (!uvs.empty()) std::memcpy(g.m_UV0, uvs.data(), uvs.size() * sizeof(float));
    ASSERT_TRUE(g.SetElement(0, uint32_t(triangles.size() / 3), 0, GeomElement::kNoMaterial, false));
    for (uint32_t t = 0; t < triangles.size() / 3; ++t)
      for (uint32_t j = 0; j < 3; ++j) {
        g.m_Elements[0].mp_Triangles[t].mu16_Points[j] = triangles[3 * t + j];
        // Without UV indices each corner names entry 0; no test reads texture coordinates in that
        // case.
        g.m_Elements[0].mp_Triangles[t].mu16_UV0[j] = uvIndices.empty() ? 0 : uvIndices[3 * t + j];
      }
  }
};

TEST_F(GeometricBuild, NearPositionsWeldToBitIdenticalVertices) {
  Zev_geometric g;
  // Half the position tolerance of 1e-4, yet many float steps away from 1, so points 3 and 4 weld
  // to points 1 and 2 while their bits differ.
  const float d = 5e-5f;
  Fill(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1 + d, 0, d}, {0, 1 + d, 0}, {1, 1, 0}}, {0, 1, 2, 3, 5, 4});
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  ASSERT_EQ(g.m_VertexCount, 4u) << "the edge's corners are shared";
  // A vertex keeps the point of the corner that first made it. Points 3 and 4 made none, so the
  // list goes from 2 to 5.
  EXPECT_EQ(std::vector<uint16_t>(g.m_VertexToPoint, g.m_VertexToPoint + 4), (std::vector<uint16_t>{0, 1, 2, 5}));
  EXPECT_EQ(Indices(g, 0), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));
  const uint8_t offset = g.m_VertexFormat->mu8_PositionOffset;
  float position[3];
  std::memcpy(position, Vertex(g, 1) + offset, sizeof(position));
  // Compared as bits because 1 + d would also pass a tolerant check. The welded vertex has to keep
  // the first point's position, not an average or the latest one.
  EXPECT_EQ(std::bit_cast<uint32_t>(position[0]), std::bit_cast<uint32_t>(1.0f)) << "the first point's bits";
  EXPECT_EQ(g.mu32_SplitCorners, 0u);
}

TEST_F(GeometricBuild, TextureSeamsSplitFullVerticesButNotReducedOnes) {
  Zev_geometric g;
  // The second triangle's corner at point 1 has other texture coordinates.
  Fill(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2}, {0, 0, 1, 0, 0, 1, 0.5f, 0.5f, 1, 1},
       {0, 1, 2, 3, 4, 2});
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  EXPECT_EQ(g.m_VertexCount, 5u);
  // Corner 3 names point 1 with UV entry 3 and not 1. It gets vertex 3 in the full stream but
  // index 1 in the reduced one, and a corner whose two indices differ counts as split.
  EXPECT_EQ(g.mu32_SplitCorners, 1u);
  EXPECT_EQ(Indices(g, 0), (std::vector<uint16_t>{0, 1, 2, 3, 4, 2}));
  EXPECT_EQ(Indices(g, 1), (std::vector<uint16_t>{0, 1, 2, 1, 4, 2})) << "depth-only drawing shares the seam";
}

TEST_F(GeometricBuild, MissingTangentsAreComputedFromTheTextureAxes) {
  Zev_geometric g;
  // A quad in x-y, u along x and v along y, facing +z.
  Fill(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2}, {0, 0, 1, 0, 0, 1, 1, 1},
       {0, 1, 2, 1, 3, 2});
  ASSERT_TRUE(g.ResizeNormals(4));
  // All normals point along +z. The tangent's sign depends on them: z cross x is y, which is the
  // direction of v, so the frame is right-handed and the fourth tangent component is +1.
  for (uint32_t i = 0; i < 4; ++i) g.m_Normals[i] = {0, 0, 1};
  g.ShareNormalIndices();
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  ASSERT_EQ(g.m_TangentCount, 4u);
  // Point 3 belongs to the second triangle alone, so its frame shows that this triangle was
  // handled too.
  EXPECT_EQ(g.m_Tangents[3], mth::Vector3(1, 0, 0));
  EXPECT_EQ(g.m_Binormals[3], mth::Vector3(0, 1, 0));
  ASSERT_NE(g.m_VertexFormat->flags & 0x20u, 0u);
  for (uint32_t v = 0; v < g.m_VertexCount; ++v) {
    uint32_t tangent = 0, normal = 0;
    std::memcpy(&tangent, Vertex(g, v) + g.m_VertexFormat->mu8_TangentOffset, 4);
    std::memcpy(&normal, Vertex(g, v) + g.m_VertexFormat->mu8_NormalOffset, 4);
    EXPECT_EQ(tangent, zev::PackNormalRGBA({1, 0, 0, 1})) << "right-handed frame along +x";
    EXPECT_EQ(normal, zev::PackNormalRGB({0, 0, 1}));
  }
}

TEST_F(GeometricBuild, RangesOfMergedAndDoubledElements) {
  Zev_geometric g;
  g.m_GeomFlags = Zev_geometric::kFormatFromContent;
  ASSERT_TRUE(g.Create(3, 0, 0, 4, 0, 0, 0, 0, g.m_GeomFlags, false, true));
  g.m_Points[1] = {1, 0, 0};
  g.m_Points[2] = {0, 1, 0};
  // A second material other than kNoMaterial asks for the element to be drawn again with that
  // material.
  struct ElementCase {
    uint16_t material, second;
    const char* name;
  };
  const ElementCase elements[4] = {{0, 2, nullptr}, {1, GeomElement::kNoMaterial, "a"},
                                   {1, GeomElement::kNoMaterial, nullptr}, {1, GeomElement::kNoMaterial, "b"}};
  for (uint32_t e = 0; e < 4; ++e) {
    ASSERT_TRUE(g.SetElement(e, 1, elements[e].material, elements[e].second, false));
    ASSERT_TRUE(g.SetElementName(e, elements[e].name));
    // All four elements use the same three points, so what differs between them is material and
    // name.
    for (uint16_t j = 0; j < 3; ++j) g.m_Elements[e].mp_Triangles[0].mu16_Points[j] = j;
  }
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  ASSERT_NE(g.m_IndexStreams, nullptr);
  // Element 0 drawn twice; element 2 (no name) merges into element 1 ("a");
  // element 3 ("b") is not merged with "a".
  struct RangeCase {
    uint32_t material, element, first, count;
  };
  // Five triangles' worth of indices, 15 in all: element 0's triangle is stored twice, at 0 and 3,
  // the merged pair fills 6 to 11, and element 3 starts at 12.
  const RangeCase expected[] = {{0, 0, 0, 3}, {2, 0, 3, 3}, {1, 1, 6, 6}, {1, 3, 12, 3}};
  ASSERT_EQ(g.m_IndexStreams->GetRangeCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const zev::IndexRange& range = g.m_IndexStreams->GetRanges()[i];
    EXPECT_EQ(range.mu32_Material, expected[i].material) << "range " << i;
    EXPECT_EQ(range.mu32_Element, expected[i].element) << "range " << i;
    EXPECT_EQ(range.mu32_FirstIndex, expected[i].first) << "range " << i;
    EXPECT_EQ(range.mu32_IndexCount, expected[i].count) << "range " << i;
  }
  // Bit i stands for range i: element 0 owns ranges 0 and 1, which is binary 11, and element 1
  // owns range 2, binary 100.
  EXPECT_EQ(g.ElementRangeMask(0), 0x3u);
  EXPECT_EQ(g.ElementRangeMask(1), 0x4u);
  EXPECT_EQ(g.ElementRangeMask(2), 0u) << "merged away: its triangles draw in element 1's range";
  // Vertices are welded across elements and materials; doubling an element repeats its indices,
  // not its vertices.
  EXPECT_EQ(g.m_VertexCount, 3u);
}

TEST_F(GeometricBuild, MoreThan65535VerticesGiveNoGpuData) {
  // Three corners each: 21845 triangles give 65535 vertices, the most allowed, and 21846 give
  // 65538.
  for (const uint32_t triangles : {21845u, 21846u}) {
    // Corner i names point i (modulo 65536: indices are 16-bit); the two
    // corners past 65535 differ from the first two by their texture
    // coordinates, so every corner is a vertex of its own.
    std::vector<mth::Vector3> points;
    std::vector<uint16_t> corners, uvIndices;
    for (uint32_t i = 0; i < 3 * triangles; ++i) {
      // The points lie on a grid with spacing 1, far beyond the weld tolerance, so no two of them
      // merge.
      if (i < 65536) points.push_back({float(i % 256), float(i / 256), 0.0f});
      corners.push_back(static_cast<uint16_t>(i % 65536));
      // Entry 1 for the corners 65536 and 65537, whose point indices wrap to 0 and 1. Without
      // other texture coordinates they would weld to the first two vertices and the count would
      // stay lower.
      uvIndices.push_back(static_cast<uint16_t>(i / 65536));
    }
    Zev_geometric g;
    Fill(g, points, corners, {0, 0, 1, 1}, uvIndices);
    const bool built = g.BuildGpuData(nullptr, Target());
    if (triangles == 21845) {
      EXPECT_TRUE(built);
      EXPECT_EQ(g.m_VertexCount, 65535u);
      EXPECT_NE(g.m_VertexBuffer, nullptr);
      EXPECT_NE(g.m_IndexStreams, nullptr);
    } else {
      EXPECT_FALSE(built);
      // A build that fails leaves none of its results behind, while the points it started from are
      // untouched.
      EXPECT_EQ(g.m_VertexBuffer, nullptr);
      EXPECT_EQ(g.m_IndexStreams, nullptr);
      EXPECT_EQ(g.m_VertexToPoint, nullptr);
      EXPECT_NE(g.m_Points, nullptr) << "the source data stays";
    }
  }
}

// A skin among the visual's modifiers gives the GPU build each corner's
// weights and bones: the build asks the visual's own skin, no service.
TEST_F(GeometricBuild, TheVisualsSkinWeighsItsVertices) {
  struct PointSkin final : VertexModifier {
    uint32_t GetKind() const override { return kKindSkin; }
    uint32_t GetVertexFormatBits() const override { return zev::vertexbits::kSkin; }
    bool GetPointSkin(uint32_t point, uint32_t pointCount, float weights[4], uint32_t* indexWord) override {
      // Point 2 is refused on purpose, so the build also meets a corner for which the skin has no
      // answer.
      if (point >= pointCount || point == 2) return false;
      const float w[4] = {0.75f, 0.25f, 0.0f, 0.0f};
      std::memcpy(weights, w, sizeof(w));
      *indexWord = 0x0100u | point;
      return true;
    }
  };
  Zev_geometric g;
  Fill(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  ASSERT_TRUE(g.AddModifier(new PointSkin()));
  ASSERT_TRUE(g.BuildGpuData(nullptr, Target()));
  ASSERT_NE(g.m_VertexFormat->flags & zev::vertexbits::kSkin, 0u);
  ASSERT_EQ(g.m_VertexCount, 3u);
  // The compact format packs the four weights into one word.
  ASSERT_NE(g.m_VertexFormat->flags & zev::vertexbits::kCompact, 0u);
  const float expected[4] = {0.75f, 0.25f, 0.0f, 0.0f};
  // Counts the vertices really compared. Without it, a wrong vertex-to-point table that led to the
  // skip each time would let the test pass.
  uint32_t skinned = 0;
  for (uint32_t v = 0; v < 3; ++v) {
    const uint16_t point = g.m_VertexToPoint[v];
    if (point == 2) continue;  // not skinned
    uint32_t weights = 0, word = 0;
    // Read with memcpy, as the offsets are byte positions inside a packed vertex.
    std::memcpy(&weights, Vertex(g, v) + g.m_VertexFormat->mu8_WeightsOffset, sizeof(weights));
    std::memcpy(&word, Vertex(g, v) + g.m_VertexFormat->mu8_SkinWordOffset, sizeof(word));
    EXPECT_EQ(weights, zev::PackBlendWeights(expected)) << point;
    // The low byte carries the point number, so a vertex given another point's skin would show
    // here.
    EXPECT_EQ(word, 0x0100u | point);
    ++skinned;
  }
  EXPECT_EQ(skinned, 2u);
}

// Half the sum of the two dropped weights goes to the heaviest bone, capped at 1, and the second
// weight is what remains to 255. First case: 0.5 + 0.2 / 2 = 0.6, or 153, and 255 - 153 = 102.
// Last case: 0.9 + 1.0 / 2 = 1.4, capped to 255, which leaves 0.
TEST(GeometricPacking, TwoBoneSkinKeepsTheTwoHeaviestBones) {
  struct Case {
    float weights[4];
    uint8_t bones[4];
    uint8_t expected[4];
  };
  const Case cases[] = {
      {{0.5f, 0.3f, 0.1f, 0.1f}, {4, 7, 1, 2}, {153, 102, 4, 7}},
      {{0.1f, 0.2f, 0.6f, 0.1f}, {1, 2, 3, 4}, {179, 76, 3, 2}},
      {{0.25f, 0.25f, 0.25f, 0.25f}, {9, 8, 7, 6}, {128, 127, 9, 8}},  // equal weights keep their order
      {{0.9f, 0.1f, 0.9f, 0.9f}, {1, 2, 3, 4}, {255, 0, 1, 3}},         // capped at 1
  };
  for (const Case& c : cases) {
    // Bone 0 goes in the lowest byte. The packed result is read the same way: two weights in the
    // low bytes, then their two bones.
    const uint32_t word = uint32_t{c.bones[0]} | uint32_t{c.bones[1]} << 8 | uint32_t{c.bones[2]} << 16 |
                          uint32_t{c.bones[3]} << 24;
    const uint32_t packed = PackTwoBoneSkin(c.weights, word);
    for (int b = 0; b < 4; ++b) EXPECT_EQ((packed >> (8 * b)) & 0xff, c.expected[b]) << "byte " << b;
  }
}

TEST(GeometricPacking, PositionsRelativeToTheFrame) {
  PackFrame frame;
  frame.m_Centre = {1, 1, 1};
  frame.mf_Half = 2.0f;
  // Filled with nines so that a component PackPosition failed to write would show; the OR below is
  // zero only if all four are.
  int16_t out[4] = {9, 9, 9, 9};
  PackPosition({1, 1, 1}, frame, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0) << "a point at the centre packs to zeros";
  PackPosition({2, 0.5f, 1.25f}, frame, out);
  EXPECT_EQ(out[0], 32767);
  // In this frame a distance of 1 from the centre reaches 32767. Here -0.5 * 32767 = -16383.5 goes
  // to -16384, and in z 0.25 * 32767 = 8191.75 goes to 8192.
  EXPECT_EQ(out[1], -16384) << "halves round away from zero";
  EXPECT_EQ(out[2], 8192);
  EXPECT_EQ(out[3], 16384);

  struct Near {
    float a[4], b[4], tolerance;
    bool two, three, four;
  };
  // A difference equal to the tolerance still counts as equal. The next two cases differ in the
  // fourth and third component, which the shorter comparisons do not look at.
  const Near cases[] = {{{0, 0, 0, 0}, {1e-4f, 0, 0, 0}, 1e-4f, true, true, true},
                        {{0, 0, 0, 0}, {0, 0, 0, 2e-4f}, 1e-4f, true, true, false},
                        {{0, 0, 0, 0}, {0, 0, -2e-4f, 0}, 1e-4f, true, false, false}};
  for (const Near& c : cases) {
    EXPECT_EQ(NearlyEqual2(c.a, c.b, c.tolerance), c.two);
    EXPECT_EQ(NearlyEqual3(c.a, c.b, c.tolerance), c.three);
    EXPECT_EQ(NearlyEqual4(c.a, c.b, c.tolerance), c.four);
  }
}

TEST(GeometricPacking, AMeshOfOnePointPacksEveryPositionToZeros) {
  Zev_geometric g;
  ASSERT_TRUE(g.Create(3, 0, 0, 0, 0, 0, 0, 0, 0, false, false));
  for (uint32_t i = 0; i < 3; ++i) g.m_Points[i] = {4, 5, 6};
  const PackFrame frame = g.ComputePackFrame();
  EXPECT_EQ(frame.m_Centre, mth::Vector3(4, 5, 6));
  // With no extent, dividing by it would give 0 / 0. Each point is the centre itself, so the
  // result has to be zeros.
  EXPECT_EQ(frame.mf_Half, 0.0f);
  int16_t out[4] = {1, 1, 1, 1};
  PackPosition(g.m_Points[1], frame, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

}  // namespace

namespace {

// The welding as a plain linear search over the vertices built so far: the
// grid lookup must give the same vertices, indices and split corners.
struct LinearWeldResult {
  std::vector<mth::Vector3> positions;
  // One entry per corner in both lists, while positions has one per vertex.
  std::vector<uint16_t> full, reduced;
  // Counts corners, not vertices: each further corner that lands on a split vertex adds one again.
  uint32_t splits = 0;
};

// Format bits the welder compares beyond the position.
constexpr uint32_t kUV0 = 0x2, kUV1 = 0x4, kColor0 = 0x8, kNormal = 0x10, kTangent = 0x20, kSkin = 0x40,
                   kColor1 = 0x8000, kMorph = 0x20000000;
constexpr uint32_t kPositionAndUV0 = 0x801 | kUV0;

// Whether vertex a serves corner b for depth-only drawing (position and
// skinning) and for every attribute of the format.
bool LinearReducedMatch(const WeldCorner& a, const WeldCorner& b, uint32_t mask) {
  if (!NearlyEqual3(&a.m_Position.x, &b.m_Position.x, VertexWelder::kPositionTolerance)) return false;
  // Weights may differ within a tolerance, but the bone indices are packed into one word and have
  // to be the same.
  if ((mask & kSkin) && (!NearlyEqual4(a.mf_Weights, b.mf_Weights, VertexWelder::kWeightTolerance) ||
                         a.mu32_IndexWord != b.mu32_IndexWord))
    return false;
  // The two extra words matter only when the format has the morph bit.
  return !(mask & kMorph) || (a.mu32_Word0 == b.mu32_Word0 && a.mu32_Word1 == b.mu32_Word1);
}

// Builds on the reduced match, so a vertex that serves a corner fully also serves it for
// depth-only drawing. Colours are compared exactly, the float attributes within their tolerances.
bool LinearFullMatch(const WeldCorner& a, const WeldCorner& b, uint32_t mask) {
  constexpr float kN = VertexWelder::kNormalTolerance, kUV = VertexWelder::kUVTolerance;
  return LinearReducedMatch(a, b, mask) && (!(mask & kNormal) || NearlyEqual3(&a.m_Normal.x, &b.m_Normal.x, kN)) &&
         (!(mask & kTangent) || NearlyEqual4(a.mf_Tangent, b.mf_Tangent, kN)) &&
         (!(mask & kUV0) || NearlyEqual2(a.mf_UV0, b.mf_UV0, kUV)) &&
         (!(mask & kUV1) || NearlyEqual2(a.mf_UV1, b.mf_UV1, kUV)) &&
         (!(mask & kColor0) || a.mu32_Color0 == b.mu32_Color0) && (!(mask & kColor1) || a.mu32_Color1 == b.mu32_Color1);
}

LinearWeldResult LinearWeld(const std::vector<WeldCorner>& corners, uint32_t mask) {
  LinearWeldResult r;
  std::vector<WeldCorner> vertices;
  // The position test on its own, whatever the mask, since a vertex near in position matters even
  // if its attributes differ.
  auto near3 = [](const mth::Vector3& a, const mth::Vector3& b) { return NearlyEqual3(&a.x, &b.x, 1e-4f); };
  for (const WeldCorner& c : corners) {
    int s = -1, full = -1;
    for (size_t i = 0; i < vertices.size(); ++i) {
      if (!near3(vertices[i].m_Position, c.m_Position)) continue;
      // Remembers the first vertex near in position, not the nearest. The fast lookup has to make
      // the same choice, or its positions differ in their bits.
      if (s < 0) s = int(i);
      if (LinearFullMatch(vertices[i], c, mask)) {
        full = int(i);
        // The first full match wins, so the order in which corners arrive decides the result when
        // several vertices would do.
        break;
      }
    }
    if (full < 0) {
      full = int(vertices.size());
      vertices.push_back(c);
      // A new vertex takes over the position of the first near one, bit for bit, so that the two
      // sides of a seam cannot come apart.
      if (s >= 0) vertices.back().m_Position = vertices[s].m_Position;
    }
    // Starts at the vertex itself: one with NaN in its position does not even match itself, and
    // the loop below would find nothing.
    int reduced = full;
    // Compares with the stored vertex, whose position may have been replaced, and not with the
    // corner. The lowest matching index is taken.
    for (size_t j = 0; j < vertices.size(); ++j)
      if (LinearReducedMatch(vertices[j], vertices[full], mask)) {
        reduced = int(j);
        break;
      }
    r.splits += reduced != full;
    r.full.push_back(uint16_t(full));
    r.reduced.push_back(uint16_t(reduced));
  }
  for (const WeldCorner& v : vertices) r.positions.push_back(v.m_Position);
  return r;
}

// Corner streams that probe the lookup: positions within a tolerance of
// cell sides, chains of positions each within the tolerance of the next but
// not of the one after (so welding is order-dependent), exact repeats of
// earlier corners, magnitudes where the tolerance is below a float step,
// and values that never weld (NaN, infinities).
struct WeldStream {
  const char* name;
  // Lambdas without captures fit this pointer. A stream is made when the test asks for it, and
  // those that draw random numbers set the seed first, so the result does not depend on what ran
  // before.
  std::vector<WeldCorner> (*make)();
  uint32_t mask = kPositionAndUV0;
};

uint32_t g_WeldSeed = 1;
// Unsigned wrap-around keeps the sequence the same on all platforms. The upper 24 bits fit a float
// exactly, so the result is at least 0 and below 1, and scaling by n and truncating gives at most
// n - 1, a valid index.
float WeldRandom() {
  g_WeldSeed = g_WeldSeed * 1664525u + 1013904223u;
  return float(g_WeldSeed >> 8) / 16777216.0f;
}

WeldCorner WeldAt(float x, float y, float z, float u) {
  WeldCorner c;
  c.m_Position = {x, y, z};
  c.mf_UV0[0] = u;
  return c;
}

// Appends the corners again, twice, in a scrambled order.
void RepeatScrambled(std::vector<WeldCorner>& corners) {
  // The size is taken before anything is appended, so both rounds draw from the original corners.
  // 7919 is prime and larger than any stream here, so each round takes every corner exactly once.
  const size_t n = corners.size();
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < n; ++i) corners.push_back(corners[(i * 7919 + size_t(round) * 31) % n]);
}

const WeldStream kWeldStreams[] = {
    {"clusters on sides of 1/1024 cells",
     [] {
       std::vector<WeldCorner> corners;
       g_WeldSeed = 12345;
       for (uint32_t k = 0; k < 3000; ++k) {
         const float side = float(uint32_t(WeldRandom() * 40)) / 1024.0f;
         // Up to 0.9e-4 to either side in x, so two corners of one cluster can be 1.8e-4 apart and
         // fail to weld, though each is within the tolerance of the side between them. In y and z
         // they stay within 0.36e-4.
         const float dx = (WeldRandom() - 0.5f) * 1.8e-4f, dy = (WeldRandom() - 0.5f) * 0.36e-4f,
                     dz = (WeldRandom() - 0.5f) * 0.36e-4f;
         corners.push_back(WeldAt(side + dx, side + dy, side + dz, WeldRandom() < 0.5f ? 0.0f : 0.5f));
       }
       return corners;
     }},
    {"clusters on sides of 1/256 cells, some just beyond the tolerance",
     [] {
       std::vector<WeldCorner> corners;
       g_WeldSeed = 777;
       for (uint32_t k = 0; k < 3000; ++k) {
         float p[3];
         // Up to 1.05e-4 away from the side in each axis, so some corners are just too far even
         // from one lying on the side itself.
         for (float& v : p) v = (float(uint32_t(WeldRandom() * 8)) + 0.5f) / 256.0f + (WeldRandom() - 0.5f) * 2.1e-4f;
         corners.push_back(WeldAt(p[0], p[1], p[2], WeldRandom() < 0.7f ? 0.0f : 0.25f));
       }
       RepeatScrambled(corners);
       return corners;
     }},
    {"chains of positions 0.6 tolerance apart, repeated",
     [] {
       std::vector<WeldCorner> corners;
       g_WeldSeed = 4242;
       for (uint32_t k = 0; k < 400; ++k) {
         // 263 shares no factor with 400, so each i comes up once, in scattered order. Which links
         // of a chain become vertices depends on that order.
         const uint32_t i = (k * 263) % 400;
         // Four chains of 100 at different y. Neighbours are 0.6e-4 apart and weld, the next but
         // one is 1.2e-4 away and does not.
         const float x = 1.0f + float(i % 100) * 0.6e-4f, y = float(i / 100) * 0.5f;
         corners.push_back(WeldAt(x, y, -x, WeldRandom() < 0.5f ? 0.0f : 0.5f));
       }
       RepeatScrambled(corners);
       return corners;
     }},
    {"round values with near misses and repeats",
     [] {
       std::vector<WeldCorner> corners;
       g_WeldSeed = 99;
       for (uint32_t k = 0; k < 2000; ++k) {
         const float x = float(uint32_t(WeldRandom() * 6)) * 0.5f, y = float(uint32_t(WeldRandom() * 6)) * 0.5f;
         // About a third of the corners move by up to 0.8e-4. Each still welds to the round value,
         // but two moved in opposite directions may not weld to each other.
         const float off = WeldRandom() < 0.3f ? (WeldRandom() - 0.5f) * 1.6e-4f : 0.0f;
         corners.push_back(WeldAt(x + off, y, 0.0f, float(uint32_t(WeldRandom() * 3)) * 0.25f));
       }
       RepeatScrambled(corners);
       return corners;
     }},
    {"large magnitudes",
     [] {
       std::vector<WeldCorner> corners;
       g_WeldSeed = 5;
       for (uint32_t k = 0; k < 1500; ++k) {
         const float base = k % 2 ? 3000.0f : -70000.0f;
         // Near 3000 floats are about 2.4e-4 apart and near 70000 about 7.8e-3, both more than the
         // tolerance. Offsets either round to the same float or end up a whole step away, so only
         // equal values weld.
         const float x = base + float(uint32_t(WeldRandom() * 4)) * (k % 2 ? 1e-4f : 8e-3f);
         corners.push_back(WeldAt(x, 1e9f, -x, WeldRandom() < 0.5f ? 0.0f : 0.5f));
       }
       RepeatScrambled(corners);
       return corners;
     }},
    {"signed zeros, NaN and infinities",
     [] {
       const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
       // Negative zero equals zero and welds to it, but the vertex keeps the first corner's bits.
       // 3e38 is finite yet close to the largest float, so even doubling it overflows.
       std::vector<WeldCorner> corners = {WeldAt(0.0f, 0.0f, 0.0f, 0.0f),  WeldAt(-0.0f, 0.0f, -0.0f, 0.0f),
                                          WeldAt(nan, 0.0f, 0.0f, 0.0f),   WeldAt(inf, 0.0f, 0.0f, 0.0f),
                                          WeldAt(-inf, 1.0f, 0.0f, 0.0f),  WeldAt(0.0f, 0.0f, 0.0f, nan),
                                          WeldAt(1e-5f, 0.0f, 0.0f, -0.0f), WeldAt(3e38f, -3e38f, 0.0f, 0.0f)};
       RepeatScrambled(corners);
       return corners;
     }},
    {"every attribute compared, with NaN and infinities in each and integers shaped like them, on cell sides",
     [] {
       const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
       // Welding is not transitive here: 0.6e-4 and -0.6e-4 both weld to 0 but not to each other,
       // and 1.3e-4 welds to 0.6e-4 but not to 0.
       const float offsets[] = {0.0f, 0.6e-4f, -0.6e-4f, 1.3e-4f};
       std::vector<WeldCorner> corners;
       g_WeldSeed = 31;
       for (uint32_t k = 0; k < 1200; ++k) {
         WeldCorner c;
         const uint32_t p = uint32_t(WeldRandom() * 12);
         // x on a cell side exactly, or within a tolerance or two of it.
         c.m_Position = {(float(p % 4) + 0.5f) / 256.0f + offsets[uint32_t(WeldRandom() * 4)], float(p / 4) * 0.25f,
                         1.0f};
         c.m_Normal = {0.0f, 0.0f, 1.0f};
         c.mf_Tangent[0] = c.mf_Tangent[3] = 1.0f;
         c.mf_UV0[0] = WeldRandom() < 0.5f ? 0.0f : 0.0005f;
         c.mf_UV1[1] = WeldRandom() < 0.8f ? 0.0f : 0.5f;
         c.mf_Weights[0] = 1.0f;
         c.mu32_IndexWord = 0x00000102u;
         c.mu32_Color0 = c.mu32_Color1 = 0x80808080u;
         // One attribute changes at a time; the values 11 to 13 change nothing and leave plain
         // corners to weld to.
         switch (uint32_t(WeldRandom() * 14)) {
           case 0: c.m_Normal.y = nan; break;
           case 1: c.mf_Tangent[2] = inf; break;
           case 2: c.mf_UV1[0] = nan; break;
           case 3: c.mf_Weights[1] = -inf; break;
           case 4: c.mf_UV0[1] = nan; break;
           // Read as a float this integer would be infinity, and the ones in the next cases NaN or
           // infinity. They are compared as integers, so equal ones must weld, which a float
           // comparison could refuse.
           case 5: c.mu32_Color0 = 0x7F800000u; break;
           case 6: c.mu32_Color1 = 0xFFC00000u; break;
           case 7: c.mu32_IndexWord = 0x7FC00001u; break;
           case 8: c.mu32_Word0 = 0x7F800000u; break;
           case 9: c.mu32_Word1 = 0xFF800000u; break;
           case 10: c.mf_Weights[0] = 0.995f; break;
           default: break;
         }
         corners.push_back(c);
       }
       RepeatScrambled(corners);
       return corners;
     },
     kUV0 | kUV1 | kColor0 | kNormal | kTangent | kSkin | kColor1 | kMorph},
};

TEST(GeometricWelding, TheLookupMatchesTheLinearSearch) {
  for (const WeldStream& stream : kWeldStreams) {
    SCOPED_TRACE(stream.name);
    const std::vector<WeldCorner> corners = stream.make();
    const LinearWeldResult expected = LinearWeld(corners, stream.mask);
    // A stream in which nothing welds would compare two trivial results and prove little.
    ASSERT_LT(expected.positions.size(), corners.size()) << "the stream welds";
    VertexWelder welder;
    ASSERT_TRUE(welder.Reset(uint32_t(corners.size()), stream.mask));
    for (const WeldCorner& c : corners) ASSERT_TRUE(welder.Weld(c));
    ASSERT_EQ(welder.VertexCount(), expected.positions.size());
    EXPECT_EQ(std::vector<uint16_t>(welder.FullIndices(), welder.FullIndices() + corners.size()), expected.full);
    EXPECT_EQ(std::vector<uint16_t>(welder.ReducedIndices(), welder.ReducedIndices() + corners.size()),
              expected.reduced);
    EXPECT_EQ(welder.SplitCorners(), expected.splits);
    using Bits = std::array<uint32_t, 3>;
    // Bits are compared because floats would hide a changed sign of zero and would report NaN as
    // different from itself.
    for (uint32_t v = 0; v < welder.VertexCount(); ++v)
      EXPECT_EQ(std::bit_cast<Bits>(welder.Vertices()[v].m_Position), std::bit_cast<Bits>(expected.positions[v]))
          << "vertex " << v;
    // Reset was given exactly as many slots as there are corners, so one more has to be refused,
    // even one that would weld.
    EXPECT_FALSE(welder.Weld(corners[0])) << "every slot is used";

    // The same corners welded in runs of uneven length weld alike.
    VertexWelder batched;
    ASSERT_TRUE(batched.Reset(uint32_t(corners.size()), stream.mask));
    // Run lengths go 1, 2, up to 17 and then start again at 1; the last run is cut to what is
    // left. Results must not depend on where a run ends.
    for (size_t first = 0, run = 1; first < corners.size(); first += run, run = run % 17 + 1)
      ASSERT_TRUE(batched.Weld(corners.data() + first, uint32_t(std::min(run, corners.size() - first))));
    ASSERT_EQ(batched.VertexCount(), expected.positions.size());
    EXPECT_EQ(std::vector<uint16_t>(batched.FullIndices(), batched.FullIndices() + corners.size()), expected.full);
    EXPECT_EQ(std::vector<uint16_t>(batched.ReducedIndices(), batched.ReducedIndices() + corners.size()),
              expected.reduced);
    EXPECT_EQ(batched.SplitCorners(), expected.splits);
    for (uint32_t v = 0; v < batched.VertexCount(); ++v)
      EXPECT_EQ(std::bit_cast<Bits>(batched.Vertices()[v].m_Position), std::bit_cast<Bits>(expected.positions[v]))
          << "vertex " << v;
    // A run longer than the slots left welds what fits.
    ASSERT_TRUE(batched.Reset(5, stream.mask));
    // Eight corners for five slots: the call reports failure, but the five that fit are welded and
    // counted.
    EXPECT_FALSE(batched.Weld(corners.data(), 8));
    EXPECT_EQ(batched.IndexCount(), 5u);
    // Indices of earlier corners do not depend on later ones, so the short run has to equal the
    // beginning of the full result. It also shows that Reset dropped the earlier vertices.
    EXPECT_EQ(std::vector<uint16_t>(batched.FullIndices(), batched.FullIndices() + 5),
              std::vector<uint16_t>(expected.full.begin(), expected.full.begin() + 5));
  }
}

}  // namespace
