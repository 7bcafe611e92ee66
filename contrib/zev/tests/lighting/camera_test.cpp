// Camera records, cube-face views, affine inverses and the matrix and
// transform readers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../bytewriter.h"
#include "kernel/math/transform.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/cameramatrix.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

// Absolute tolerance for results that pass through float maths, where exact equality would be too
// strict.
constexpr float kTol = 1e-5f;

using zevtest::ExpectNear;

TEST(CameraMatrix, SingularAffineInverseKeepsTranslationAndRoundingAwayFromZero) {
  mth::Matrix44 singular = mth::Matrix44::Identity();
  // Rows 0 and 2 become (1,0,0) and (2,0,0), so the 3x3 part has determinant zero and no true
  // inverse. The expected fallback is an identity 3x3 with the translation simply negated:
  // (1,-2,3) gives (-1,2,-3).
  singular.m[2][0] = 2.0f;  // row 2 = 2 x row 0
  singular.m[2][2] = 0.0f;
  singular.m[0][0] = 1.0f;
  singular.SetRow3(3, {1.0f, -2.0f, 3.0f});
  mth::Matrix44 inverse;
  inverse.InvertAffine(singular);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(inverse.m[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
  ExpectNear(inverse.GetTranslation(), {-1.0f, 2.0f, -3.0f});
  EXPECT_FLOAT_EQ(inverse.m[3][3], 1.0f);

  // The halves pin the rule: rounding half to even would turn 2.5 into 2, and floor(x + 0.5) would
  // turn -2.5 into -2 and -1.5 into -1.
  const struct {
    float x;
    int expected;
  } rounding[] = {{-2.5f, -3}, {2.5f, 3}, {0.0f, 0}, {-0.4f, 0}, {1.49f, 1}, {-1.5f, -2}};
  for (const auto& c : rounding) EXPECT_EQ(RoundToNearestInt(c.x), c.expected) << c.x;
}

TEST(CameraMatrix, ConstructionAssignClampAndFlag) {
  // The default field of view is shared static state. It is put back right after the one
  // construction that needs 1.2, before the later checks, so other cameras don't inherit it.
  const float saved = CameraMatrix::GetDefaultFieldOfView();
  EXPECT_NEAR(saved, 0.735f, kTol);
  CameraMatrix::SetDefaultFieldOfView(1.2f);
  CameraMatrix camera;
  CameraMatrix::SetDefaultFieldOfView(saved);
  EXPECT_FLOAT_EQ(camera.mf_FieldOfView, 1.2f);
  EXPECT_EQ(camera.mu32_Flags & CameraMatrix::kFlagPerspective, 1u);
  EXPECT_FLOAT_EQ(camera.mf_OrthoHalfHeight, 1.0f);
  // Local Y looks down world -Z, local Z up world +Y; the view undoes it.
  ExpectNear(camera.m_Matrix.TransformVector({0, 1, 0}), {0, 0, -1});
  ExpectNear(camera.m_Matrix.TransformVector({0, 0, 1}), {0, 1, 0});
  ExpectNear(camera.m_View.TransformVector({0, 0, -1}), {0, 1, 0});

  // The copy's field of view must lie within 0.05 to 2.8: 3.0 comes out as 2.8 and 0.01 as 0.05,
  // while 1.0 and the upper limit itself pass unchanged.
  const struct {
    float fov;
    float stored;
  } clamps[] = {{3.0f, 2.8f}, {0.01f, 0.05f}, {1.0f, 1.0f}, {2.8f, 2.8f}};
  for (const auto& c : clamps) {
    CameraMatrix source;
    source.mf_FieldOfView = c.fov;
    // A fresh camera has half height 1.0 and the perspective bit set, so 7.0 here and the cleared
    // bit below can only reach the copy by being assigned.
    source.mf_OrthoHalfHeight = 7.0f;
    mth::Matrix44 placed;
    mth::Matrix44::FromAxisAngle(placed, {0, 0, 1}, 0.7f);
    placed.SetRow3(3, {4, 5, 6});
    CameraSetMatrix(source, placed);
    CameraSetFlag0(source, false);
    CameraMatrix copy;
    CameraAssign(copy, source);
    EXPECT_FLOAT_EQ(copy.mf_FieldOfView, c.stored) << c.fov;
    EXPECT_FLOAT_EQ(copy.mf_OrthoHalfHeight, 7.0f);
    EXPECT_EQ(copy.mu32_Flags & CameraMatrix::kFlagPerspective, 0u);
    // The view is the inverse of the copied matrix.
    ExpectNear(copy.m_View.TransformPoint(placed.TransformPoint({1, 2, 3})), {1, 2, 3});
  }

  // Setting the bit it already has leaves the cached view alone; a change recomputes it.
  CameraMatrix flagged;
  // A marker no recomputation would produce. The camera sits at the origin, so a rebuilt view has
  // 0 here, and a surviving 99 proves the view was not touched.
  flagged.m_View.m[3][0] = 99.0f;
  CameraSetFlag0(flagged, true);
  EXPECT_FLOAT_EQ(flagged.m_View.m[3][0], 99.0f);
  CameraSetFlag0(flagged, false);
  EXPECT_NEAR(flagged.m_View.m[3][0], 0.0f, kTol);
}

TEST(CameraMatrix, SetFromViewUsesTheUnscaledAxes) {
  Transform t;
  mth::Matrix44::FromAxisAngle(t.m_RotationMatrix, {0, 0, 1}, 1.5707964f);
  // The scaled matrix is the same rotation with its axes stretched to length 3, so reading the
  // wrong matrix would give camera rows three times too long.
  t.m_ScaledMatrix = t.m_RotationMatrix;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t.m_ScaledMatrix.m[i][j] *= 3.0f;
  t.mu32_Flags |= Transform::kHasScale;
  t.m_Translation = {1, 2, 3};
  CameraMatrix camera;
  CameraSetFromView(camera, t);
  ExpectNear(camera.m_Matrix.GetRow3(0), t.m_RotationMatrix.GetRow3(0));
  const mth::Vector3 z = t.m_RotationMatrix.GetRow3(2);
  // The camera keeps the transform's X row, takes minus its Z row as Y, and its Y row as Z. For
  // the identity that gives (1,0,0), (0,0,-1), (0,1,0).
  ExpectNear(camera.m_Matrix.GetRow3(1), {-z.x, -z.y, -z.z});
  ExpectNear(camera.m_Matrix.GetRow3(2), t.m_RotationMatrix.GetRow3(1));
  ExpectNear(camera.m_Matrix.GetTranslation(), {1, 2, 3});
  ExpectNear(camera.m_View.TransformPoint({1, 2, 3}), {0, 0, 0});
  // The identity transform gives the constructed camera.
  CameraMatrix fromIdentity;
  CameraSetFromView(fromIdentity, Transform());
  const CameraMatrix constructed;
  for (int i = 0; i < 4; ++i) ExpectNear(fromIdentity.m_Matrix.GetRow3(i), constructed.m_Matrix.GetRow3(i));
}

TEST(CameraMatrix, CubeFaceViewsLookAlongTheirAxes) {
  const mth::Vector3 position{1, 2, 3};
  // Indexed by face number: +X, -X, +Y, -Y, +Z, -Z. In each entry right cross up equals forward,
  // so reordering entries or flipping one sign breaks the match.
  const struct {
    mth::Vector3 forward, right, up;
  } faces[] = {
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (int face = 0; face < 6; ++face) {
    mth::Matrix44 view;
    mth::Matrix44::CubeFaceView(view, face, position);
    const auto& f = faces[face];
    ExpectNear(view.TransformPoint(position), {0, 0, 0});
    ExpectNear(view.TransformVector(f.right), {1, 0, 0});
    ExpectNear(view.TransformVector(f.up), {0, 1, 0});
    ExpectNear(view.TransformVector(f.forward), {0, 0, 1});
    EXPECT_FLOAT_EQ(view.m[0][3] + view.m[1][3] + view.m[2][3], 0.0f);
    EXPECT_FLOAT_EQ(view.m[3][3], 1.0f);
  }
  // Just past either end of the valid range 0 to 5, the output must stay untouched. The byte fill
  // and memcmp catch any changed byte without relying on float comparison.
  for (const int face : {6, -1}) {
    mth::Matrix44 untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    mth::Matrix44 before = untouched;
    mth::Matrix44::CubeFaceView(untouched, face, position);
    EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0);
  }
}

using zevtest::PutFloat;
using zevtest::PutWord;

TEST(CameraMatrix, TransformReaderInBothByteOrders) {
  for (const bool swap : {false, true}) {
    std::vector<uint8_t> bytes;
    // Each value encodes its index, so a misplaced element shows: m[2][3] is element 2*4+3 = 11,
    // hence 11.5. The second matrix is negative, which also exposes the two being read in the
    // wrong order.
    for (int i = 0; i < 16; ++i) PutFloat(bytes, static_cast<float>(i) + 0.5f, swap);
    for (int i = 0; i < 16; ++i) PutFloat(bytes, -static_cast<float>(i), swap);
    for (const float v : {7.0f, 8.0f, 9.0f}) PutFloat(bytes, v, swap);
    PutWord(bytes, 0x1u, swap);
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, swap);
    Transform t;
    // The return value counts bytes consumed: two 16-float matrices, a 3-float translation and one
    // flags word, 144 in total.
    EXPECT_EQ(reader.ReadTransform(&t, "transform"), 64u + 64u + 12u + 4u);
    EXPECT_FLOAT_EQ(t.m_ScaledMatrix.m[2][3], 11.5f);
    EXPECT_FLOAT_EQ(t.m_RotationMatrix.m[3][3], -15.0f);
    ExpectNear(t.m_Translation, {7, 8, 9});
    EXPECT_TRUE(t.HasScale());

    // A cut stream reports the short count to the caller.
    MemoryStream cut(bytes.data(), 100);
    StreamReader shortReader(&cut, swap);
    // 100 bytes cover the first matrix and 36 bytes, or nine floats, of the second, so the read
    // runs out midway through a field.
    Transform partial;
    EXPECT_LT(shortReader.ReadTransform(&partial, "transform"), 144u);
  }
}

}  // namespace
