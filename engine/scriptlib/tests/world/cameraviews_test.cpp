// CAM_View through the registered wrappers, on the views of an engine
// world: cameras from objects and camera modifiers, the focal limits,
// flags, axes, projections both ways and the aspect ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "familytestsupport.h"
#include "kernel/services/renderer/types.h"
#include "script/scriptword.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/views.h"
#include "world/worldmanager.h"

namespace {

using familytest::Call;
using familytest::CallVoid;
using familytest::ExpectNear;
using mth::Vector3;

// Drives the camera wrappers by their registered numbers and checks what they leave in the engine
// views of the fixture's WorldManager. A test puts a camera into a view, from an object's matrix
// or from a camera modifier, and reads it back as axes, position, focal value or projected points.
// Projections also need the view's m_Projection, which the tests fill with Attach before they
// expect real coordinates. An invalid view number, a null object or a modifier that is no camera
// must leave the views as they were.
enum : uint32_t {
  kMatrixSet = 7300, kFocalSet, kLocalToGlobal = 7303, kRectSet, kFlagsSet, kFlagsGet, kDbgFlagsGet,
  kHorizonGet = 7309, kSightGet, kBankingGet, k2Dto3D, k3Dto2D, kPosGet, kFocalGet = 7316, kIsoZoomSet,
  kIsoZoomGet, k3Dto2DOnCamObject = 7320, kRatioGet, kViewSet,
};

// A camera modifier: its camera is brought up to date when asked.
class CameraDouble final : public Modifier {
 public:
  CameraDouble() { mu32_Kind = 52; }
  renderer::CameraMatrix* GetCamera() override { return &m_Camera; }
  renderer::CameraMatrix* RefreshCamera() override {
    // Counted because GetCamera hands out the same camera: only the count shows that the wrapper
    // asked for a refresh.
    ++m_Refreshes;
    return &m_Camera;
  }
  renderer::CameraMatrix m_Camera;
  int m_Refreshes = 0;
};

class CameraViewsTest : public familytest::FamilyTest {
 protected:
  // Dereferences the view without a check, so v must be a view that exists; the tests pass 0 to 3.
  EngineView& View(uint32_t v) { return *world_.GetEngineView(v); }
  // 640 x 480 pixels of a 1280 x 720 output, centred, focal 320.
  void Attach(uint32_t v) {
    ViewProjection& p = View(v).m_Projection;
    p.mu32_Width = 640;
    p.mu32_Height = 480;
    p.mf_CentreX = 320.0f;
    p.mf_CentreY = 240.0f;
    // With this focal value a point at depth d and x to the side lands 320 * x / d pixels from the
    // centre.
    p.mf_Focal = 320.0f;
    p.mu32_TargetWidth = 1280;
    p.mu32_TargetHeight = 720;
    p.mu32_Attached = 1;
  }
  Vector3 Vec(uint32_t number, int32_t v) { return Call<Vector3>(number, v); }

  WorldManager world_;
};

TEST_F(CameraViewsTest, FocalIsoZoomFlagsAndRatio) {
  struct FocalCase {
    float given, stored;
  };
  // The value is held between 0.05 and 2.8. NaN must come out as the upper limit, so the order of
  // the comparisons in the clamp matters: a NaN that fails them all would otherwise be stored.
  for (const FocalCase& c : {FocalCase{0.01f, 0.05f}, FocalCase{5.0f, 2.8f}, FocalCase{1.25f, 1.25f},
                             FocalCase{std::numeric_limits<float>::quiet_NaN(), 2.8f}}) {
    CallVoid(kFocalSet, int32_t{2}, c.given);
    EXPECT_FLOAT_EQ(Call<float>(kFocalGet, int32_t{2}), c.stored) << c.given;
  }
  CallVoid(kIsoZoomSet, int32_t{1}, 40.0f);
  EXPECT_FLOAT_EQ(Call<float>(kIsoZoomGet, int32_t{1}), 40.0f) << "unclamped";

  View(3).Flags() = 0x3;
  // The first mask sets and the second clears, with the clearing done first: (0x3 & ~0x10) | 0x10
  // = 0x13. The other order would give 0x3.
  CallVoid(kFlagsSet, int32_t{3}, int32_t{0x10}, int32_t{0x10});
  EXPECT_EQ(Call<int32_t>(kFlagsGet, int32_t{3}), 0x13) << "a bit in both masks ends up set";
  CallVoid(kFlagsSet, int32_t{3}, int32_t{0}, int32_t{-1});
  EXPECT_EQ(Call<int32_t>(kDbgFlagsGet, int32_t{3}), 0);

  Attach(0);
  // Half the target's width and its full height: 640 / 720, about 0.889.
  CallVoid(kRectSet, int32_t{0}, 0.0f, 0.0f, 0.5f, 1.0f);
  EXPECT_FLOAT_EQ(Call<float>(kRatioGet, int32_t{0}), 0.5f * 1280.0f / 720.0f);
  // A rectangle without height has no ratio, so the getter answers -1 instead of dividing by zero.
  CallVoid(kRectSet, int32_t{0}, 0.0f, 0.0f, 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(Call<float>(kRatioGet, int32_t{0}), -1.0f);
  EXPECT_EQ(View(0).maf_Viewport[2], 0.5f);

  // Views outside 0 to 3: neutral answers, nothing written.
  for (int32_t v : {-1, 4, 0x7FFF}) {
    CallVoid(kFocalSet, v, 1.0f);
    CallVoid(kFlagsSet, v, int32_t{-1}, int32_t{0});
    EXPECT_EQ(Call<float>(kFocalGet, v), 0.0f);
    EXPECT_EQ(Call<float>(kRatioGet, v), -1.0f);
    EXPECT_EQ(Call<int32_t>(kFlagsGet, v), 0);
  }
  // View 3 was cleared above. Had 4 or 0x7FFF been clamped to the last view, the all-ones set mask
  // would show here.
  EXPECT_EQ(Call<int32_t>(kFlagsGet, int32_t{3}), 0);
}

TEST_F(CameraViewsTest, CamerasFromObjectsGiveTheirAxesAndProject) {
  Gao* object = new Gao();
  object->SetGlobalPos({1.0f, 2.0f, 3.0f}, true, true);
  // Cleared first, so that finding the flag afterwards proves that kMatrixSet raised it.
  world_.ClearFlags(WorldManager::kFlagScriptCamera);
  CallVoid(kMatrixSet, int32_t{1}, script::ToWord(object));
  EXPECT_NE(world_.GetEngineFlags() & WorldManager::kFlagScriptCamera, 0u);
  ExpectNear(Vec(kBankingGet, 1), {0, 0, 1}, 1e-6f);
  ExpectNear(Vec(kSightGet, 1), {0, 1, 0}, 1e-6f);
  ExpectNear(Vec(kHorizonGet, 1), {1, 0, 0}, 1e-6f);
  ExpectNear(Vec(kPosGet, 1), {1, 2, 3}, 1e-6f);

  // Turned a quarter about z: the sight is the object's y axis.
  mth::Matrix44 turn;
  mth::Matrix44::FromEuler(turn, {0.0f, 0.0f, 1.5707964f});
  object->SetGlobalRotation(turn, true, true);
  CallVoid(kMatrixSet, int32_t{1}, script::ToWord(object));
  ExpectNear(Call<Vector3>(kLocalToGlobal, int32_t{1}, Vector3(0, 1, 0)), Vec(kSightGet, 1), 1e-6f);
  const Vector3 h = Vec(kHorizonGet, 1), s = Vec(kSightGet, 1), b = Vec(kBankingGet, 1);
  // Only the axes take part: the camera's position is not added, so the wrapper turns directions
  // rather than moving points.
  ExpectNear(Call<Vector3>(kLocalToGlobal, int32_t{1}, Vector3(1, 2, 3)), h + s * 2.0f + b * 3.0f, 1e-5f);
  ExpectNear(s, turn.GetRow3(1), 1e-6f);
  CallVoid(kMatrixSet, int32_t{1}, script::Word{0});  // no object: nothing changes
  ExpectNear(Vec(kSightGet, 1), s, 1e-6f);

  // Projections need the applied rectangle.
  object->SetGlobalRotation(mth::Matrix44::Identity(), true, true);
  object->SetGlobalPos({0, 0, 0}, true, true);
  CallVoid(kMatrixSet, int32_t{1}, script::ToWord(object));
  ExpectNear(Call<Vector3>(k3Dto2D, int32_t{1}, Vector3(0, 10, 0)), {0, 0, 0}, 0.0f);
  Attach(1);
  // A point straight ahead falls on the centre, 320 / 640 and 240 / 480; z carries the depth.
  ExpectNear(Call<Vector3>(k3Dto2D, int32_t{1}, Vector3(0, 10, 0)), {0.5f, 0.5f, 10.0f}, 1e-6f);
  const Vector3 above = Call<Vector3>(k3Dto2DOnCamObject, int32_t{1}, Vector3(0, 10, 2));
  // Two units up at depth 10 is 320 * 2 / 10 = 64 pixels, and y grows downwards, so 240 - 64 = 176
  // of 480.
  ExpectNear(above, {0.5f, (240.0f - 64.0f) / 480.0f, 10.0f}, 1e-6f);
  // The way back needs the depth in z as well as the two screen fractions.
  ExpectNear(Call<Vector3>(k2Dto3D, int32_t{1}, above), {0, 10, 2}, 1e-5f);
  const Vector3 behind = Call<Vector3>(k3Dto2D, int32_t{1}, Vector3(0, -5, 0));
  // Behind the camera x and y take a fixed value far outside 0 to 1, which a float holds exactly,
  // so plain equality works.
  EXPECT_EQ(behind.x, 2147483648.0f);
  EXPECT_EQ(behind.y, 2147483648.0f);
  EXPECT_LE(behind.z, 0.0f);
  delete object;
}

TEST_F(CameraViewsTest, ViewSetCopiesACameraModifiersCameraOnly) {
  auto* camera = new CameraDouble;
  camera->m_Camera.m_Matrix.SetRow3(3, {5, 6, 7});
  camera->m_Camera.m_View.SetInverseRigid(camera->m_Camera.m_Matrix);
  // Above the focal limit on purpose: the copy must be clamped to 2.8 just as kFocalSet does.
  camera->m_Camera.mf_FieldOfView = 3.0f;
  camera->m_Camera.mf_OrthoHalfHeight = 12.0f;
  camera->m_Camera.mu32_Flags = 0x6;  // not perspective, other bits
  auto set = [](int32_t v, const Modifier* m) {
    // Emptied first, so the depth of 0 below shows that the wrapper took both arguments and pushed
    // no result.
    AIStack::Reset(0, 0);
    familytest::PushArgs(v, script::ToWord(m));
    EXPECT_TRUE(familytest::Run(kViewSet));
    EXPECT_EQ(AIStack::GetDepth(), 0u);
  };
  // Bit 0 differs from the modifier's 0x6. Taking only that bit gives (0x11 & ~1) | (0x6 & 1) =
  // 0x10; a whole copy would give 0x6.
  View(2).m_Camera.mu32_Flags = 0x11;
  set(2, camera);
  EXPECT_EQ(camera->m_Refreshes, 1);
  ExpectNear(Vec(kPosGet, 2), {5, 6, 7}, 0.0f);
  EXPECT_FLOAT_EQ(Call<float>(kFocalGet, int32_t{2}), 2.8f);
  EXPECT_FLOAT_EQ(Call<float>(kIsoZoomGet, int32_t{2}), 12.0f);
  EXPECT_EQ(View(2).m_Camera.mu32_Flags, 0x10u) << "only the projection bit is copied";
  ExpectNear(View(2).m_Camera.m_View.TransformPoint({5, 6, 7}), {0, 0, 0}, 1e-5f);

  // Not a camera, no modifier, or no such view: nothing happens.
  Modifier plain;
  // The source moves before the refused calls, since a wrong copy of an unmoved camera would go
  // unnoticed.
  camera->m_Camera.m_Matrix.SetRow3(3, {9, 9, 9});
  for (const auto& [v, m] : {std::pair<int32_t, const Modifier*>{2, &plain}, {2, nullptr}, {4, camera}}) set(v, m);
  ExpectNear(Vec(kPosGet, 2), {5, 6, 7}, 0.0f);
  delete camera;
}

}  // namespace
