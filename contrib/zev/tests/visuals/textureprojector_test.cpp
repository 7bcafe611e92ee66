// Texture projectors: the manager's requests as render commands, what a
// parameter record makes of a projector (place, volume, texture space),
// and the constants, screen rectangle and volume the projection pass uses.
#include <gtest/gtest.h>

#include <cmath>

#include "../core/coresupport.h"
#include "../vectornear.h"
#include "device/graphicsdevice.h"
#include "kernel/com/registry.h"
#include "lighting/rendersettings.h"
#include "visuals/projector.h"
#include "visuals/textureprojector.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace {

using mth::Matrix44;
using mth::Vector3;
using zev::TextureProjector;
using zev::Zev_TextureProjectorManager;

// World point to projector texture space.
Vector3 ToTexture(const TextureProjector& p, const Vector3& world) { return p.m_TextureMatrix.TransformPoint(world); }

// Texture-space points go through a full matrix product: a looser bound.
constexpr float kTextureTolerance = 1e-4f;

class TextureProjectors : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    m_SavedId = Zev_TextureProjectorManager::s_NextId.load();
    Zev_TextureProjectorManager::s_NextId = 0;
    // The renderer makes the manager and binds it by name; nothing else can.
    EXPECT_EQ(com::BindByName(Zev_TextureProjectorManager::kImplementationName, "Interface"), nullptr);
    ASSERT_EQ(zev::g_TextureProjectorManagerDescriptor.m_Instance, textureprojector::g_pInterface.Get());
    m_Manager = static_cast<Zev_TextureProjectorManager*>(textureprojector::g_pInterface.Get());
    ASSERT_NE(m_Manager, nullptr);
  }
  void TearDown() override {
    Zev_TextureProjectorManager::s_NextId = m_SavedId;
    RendererOnDevice::TearDown();
    EXPECT_EQ(textureprojector::g_pInterface.Get(), nullptr) << "the renderer unbinds its manager";
  }
  void RunCommands() { m_Renderer->ExecuteViewCommands(zev::Renderer::kGeneralList); }

  Zev_TextureProjectorManager* m_Manager = nullptr;
  int32_t m_SavedId = 0;
};

TEST_F(TextureProjectors, RequestsReachTheProjectorsOnlyWhenTheRenderThreadRunsThem) {
  // Requests go to the renderer that made the manager, with no process-wide
  // renderer to fall back on.
  zevcoretest::WithoutProcessRenderer none;
  textureprojector::Params params;
  params.width = 4.0f;
  params.farDistance = 6.0f;
  EXPECT_EQ(m_Manager->Create(params), 0) << "ids start at 0";
  EXPECT_EQ(m_Manager->Find(0), nullptr) << "nothing before the commands run";
  params.reservedA = 1.0f;
  EXPECT_EQ(m_Manager->Create(params), -1) << "a refused record";
  params.reservedA = 0.0f;
  EXPECT_EQ(m_Manager->Create(params), 1) << "the refused record took no id";
  // A projector is stamped with the frame of the renderer whose list made
  // it, not the process-wide renderer's.
  const uint32_t frame = m_Renderer->GetFrameCounter();
  m_Renderer->SetFrameCounter(41);
  RunCommands();
  m_Renderer->SetFrameCounter(frame);
  ASSERT_EQ(m_Manager->GetCount(), 2u) << "the refused record created nothing";
  TextureProjector* first = m_Manager->Find(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mi32_Id, 0);
  EXPECT_EQ(first->mu32_CreationStamp, 41u);
  EXPECT_FLOAT_EQ(first->mf_HalfWidth, 2.0f);
  EXPECT_EQ(first->mu8_Ready, 1u);
  EXPECT_NE(first->mu32_RenderFlags & TextureProjector::kViewFlags, 0u) << "listed with the view's projectors";

  m_Manager->SetIntensity(0, 3.0f);
  m_Manager->SetSize(0, 8.0f, 2.0f);
  m_Manager->SetFarDistance(0, 20.0f);
  Matrix44 moved = Matrix44::Identity();
  moved.SetRow3(3, Vector3(5, 0, 0));
  m_Manager->SetMatrix(0, &moved.m[0][0]);
  m_Manager->Destroy(77, false);
  m_Manager->Destroy(77, true);
  EXPECT_FLOAT_EQ(first->mf_Intensity, 1.0f) << "still queued";
  RunCommands();
  EXPECT_EQ(m_Manager->GetCount(), 2u) << "an unknown id is left alone";
  EXPECT_FLOAT_EQ(first->mf_Intensity, 3.0f);
  EXPECT_FLOAT_EQ(first->mf_HalfWidth, 4.0f);
  EXPECT_FLOAT_EQ(first->mf_HalfHeight, 1.0f);
  EXPECT_FLOAT_EQ(first->mf_FarDistance, 20.0f);
  zevtest::ExpectNear(ToTexture(*first, Vector3(5, 0, 20)), Vector3(0.5f, 0.5f, 1.0f), "the projection moved with the matrix", kTextureTolerance);

  m_Manager->Destroy(0, false);
  EXPECT_NE(m_Manager->Find(0), nullptr);
  RunCommands();
  EXPECT_EQ(m_Manager->Find(0), nullptr);
  m_Manager->Destroy(1, true);
  EXPECT_EQ(m_Manager->GetCount(), 0u) << "an immediate destruction needs no command";
}

TEST_F(TextureProjectors, ARecordPlacesTheVolumeAndItsTextureSpace) {
  struct Case {
    const char* name;
    Vector3 position, direction;
    float roll;
    bool explicitMatrix;
  } const cases[] = {
      {"looking down", {1, 2, 3}, {0, -3, 0}, 0.0f, false},
      {"oblique and rolled", {0, 0, 0}, {1, 1, 0}, 0.7f, false},
      {"along the reference axis", {0, 4, 0}, {0, 0, 1}, 0.0f, false},
      {"explicit matrix", {2, 0, 0}, {0, 0, 1}, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    textureprojector::Params params;
    for (int i = 0; i < 3; ++i) params.position[i] = c.position[i], params.direction[i] = c.direction[i];
    params.roll = c.roll;
    params.width = 4.0f;
    params.height = 2.0f;
    params.nearDistance = 1.0f;
    params.farDistance = 11.0f;
    Matrix44 given;
    Matrix44::FromAxisAngle(given, Vector3(0, 1, 0), 0.3f);
    given.SetRow3(3, c.position);
    if (c.explicitMatrix) std::memcpy(params.matrix, &given.m[0][0], sizeof(params.matrix));
    TextureProjector projector;
    projector.Apply(params);

    const Matrix44& m = projector.m_Matrix;
    const Vector3 x = m.GetRow3(0), y = m.GetRow3(1), z = m.GetRow3(2);
    zevtest::ExpectNear(m.GetTranslation(), c.position, "position", kTextureTolerance);
    if (c.explicitMatrix) {
      EXPECT_TRUE(m == given);
    } else {
      zevtest::ExpectNear(z, c.direction.Normalized(), "the direction is the projector's z axis", kTextureTolerance);
      EXPECT_NEAR(x.Dot(y), 0.0f, 1e-5f);
      EXPECT_NEAR(x.Length(), 1.0f, 1e-5f);
      // The roll turns x away from the horizontal (y-reference) plane.
      if (c.roll == 0.0f) EXPECT_NEAR(x.z, 0.0f, 1e-5f);
      else EXPECT_GT(std::fabs(x.z), 0.1f);
    }
    // The volume's corners and centre in texture space: x and y in
    // [0, 1], depth from -1 at the near end to 1 at the far end.
    const Vector3 p = m.GetTranslation();
    zevtest::ExpectNear(ToTexture(projector, p + z * 1.0f), Vector3(0.5f, 0.5f, -1.0f), "near centre", kTextureTolerance);
    zevtest::ExpectNear(ToTexture(projector, p + z * 11.0f + x * 2.0f + y * 1.0f), Vector3(1, 1, 1), "far corner", kTextureTolerance);
    zevtest::ExpectNear(ToTexture(projector, p + z * 6.0f - x * 2.0f - y * 1.0f), Vector3(0, 0, 0), "middle, other corner", kTextureTolerance);
    BoxBounds bounds;
    ASSERT_NE(projector.mp_Volume, nullptr);
    projector.mp_Volume->GetBounds(bounds);
    zevtest::ExpectNear(bounds.t_Min, Vector3(-2, -1, 1), "box min", kTextureTolerance);
    zevtest::ExpectNear(bounds.t_Max, Vector3(2, 1, 11), "box max", kTextureTolerance);
  }

  // A zero direction keeps the orientation it has; an empty volume
  // projects onto nothing.
  textureprojector::Params flat;
  flat.direction[2] = 0.0f;
  flat.width = 0.0f;
  TextureProjector projector;
  projector.Apply(flat);
  EXPECT_TRUE(projector.m_Matrix == Matrix44::Identity());
  const Vector3 t = ToTexture(projector, Vector3(0, 0, 0.5f));
  EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y));
  EXPECT_GT(std::fabs(t.z), 1.0f) << "outside the projection";
}

TEST_F(TextureProjectors, ConstantsFollowTheViewAndClampTheFade) {
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  textureprojector::Params params;
  params.position[1] = 10.0f;
  params.direction[2] = 0.0f;
  params.direction[1] = -1.0f;
  params.width = 4.0f;
  params.farDistance = 30.0f;
  params.intensity = 0.75f;
  TextureProjector projector;
  projector.Apply(params);
  projector.mf_FadeFactor = 0.5f;

  Matrix44 camera;
  Matrix44::FromAxisAngle(camera, Vector3(0, 1, 0), 0.4f);
  camera.SetRow3(3, Vector3(3, 20, -2));
  Matrix44 view;
  view.SetInverseRigid(camera);
  const zev::ProjectorDefines defines{0x10, 0x20, 0x40};

  struct Fade {
    float fade, used;
  } const fades[] = {{0.0f, 0.01f}, {0.5f, 0.5f}, {3.0f, 1.0f}};
  for (const Fade& f : fades) {
    projector.mf_Fade = f.fade;
    uint64_t masks[2] = {1, 2};
    projector.BindConstants(&m_Renderer->GetContext(), masks, camera, defines);
    EXPECT_EQ(masks[0], 0x11u);
    EXPECT_EQ(masks[1], 0x12u);
    const float* c6 = device->GetPixelFloatShadow()[6];
    EXPECT_FLOAT_EQ(c6[0], 0.75f * 0.5f) << "intensity x the pass's fade factor";
    EXPECT_NEAR(c6[1], -1.0f / f.used, 1e-3f) << f.fade;
    EXPECT_NEAR(c6[2], 1.0f / f.used, 1e-3f) << f.fade;
  }
  // c7: toward the projector, in view space.
  const Vector3 axis = view.TransformVector(Vector3(0, -1, 0));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(device->GetPixelFloatShadow()[7][i], -axis[i], 1e-5f);
  // c8..c11 take a view-space point to where the texture matrix takes its
  // world point.
  for (const Vector3& world : {Vector3(1, 0, 1), Vector3(-2, 5, 0.5f), Vector3(0, -20, 0)}) {
    const Vector3 v = view.TransformPoint(world);
    const Vector3 wanted = ToTexture(projector, world);
    for (int row = 0; row < 3; ++row) {
      const float* c = device->GetPixelFloatShadow()[8 + row];
      EXPECT_NEAR(v.x * c[0] + v.y * c[1] + v.z * c[2] + c[3], wanted[row], 1e-3f) << row;
    }
  }
  EXPECT_FLOAT_EQ(device->GetPixelFloatShadow()[12][1], 0.4f) << "the shade's second value x 0.01";

  // The colour matrix is scaled by the settings' light factor; a found
  // probe adds its define and its lighting.
  RenderSettings* settings = m_Renderer->GetCurrentRenderSettings();
  ASSERT_NE(settings, nullptr);
  const float savedFactor = settings->m_lightFactors[2];
  settings->m_lightFactors[2] = 0.5f;
  projector.mu8_UseColorMatrix = 1;
  projector.mi32_LightFactorIndex = 2;
  projector.m_ColorMatrix[1] = mth::Vector4(0, 4, 0, 0);
  projector.mu8_ProbeFound = 1;
  projector.m_Probe.m_Vectors[0][0] = 0.25f;
  uint64_t masks[2] = {0, 0};
  projector.BindConstants(&m_Renderer->GetContext(), masks, camera, defines);
  settings->m_lightFactors[2] = savedFactor;
  EXPECT_EQ(masks[1], 0x70u);
  EXPECT_FLOAT_EQ(device->GetVertexFloatShadow()[20][1], 2.0f);
  EXPECT_FLOAT_EQ(device->GetPixelFloatShadow()[13][0], 0.25f);
}

TEST_F(TextureProjectors, ScreenRectangleAndVolumeMatrix) {
  textureprojector::Params params;
  params.direction[2] = 0.0f;
  params.direction[1] = -1.0f;
  params.position[1] = 5.0f;
  params.width = 2.0f;
  params.height = 2.0f;
  params.farDistance = 4.0f;
  TextureProjector projector;
  projector.Apply(params);

  // A camera 20 above looking down: the volume lies inside the view.
  Matrix44 camera = Matrix44::Identity(), view, projection, viewProjection;
  camera.SetRow3(1, Vector3(0, 0, 1));
  camera.SetRow3(2, Vector3(0, -1, 0));
  camera.SetRow3(3, Vector3(0, 20, 0));
  view.SetInverseRigid(camera);
  Matrix44::PerspectiveFov(projection, 1.0f, 1.0f, 1.0f, 100.0f);
  viewProjection.Multiply(view, projection);
  float rect[4];
  projector.GetScreenRect(viewProjection, rect);
  // Symmetric about the centre, the near end (15 away) spanning most.
  const float half = (1.0f / 15.0f) / std::tan(0.5f) * 0.5f;
  EXPECT_NEAR(rect[0], 0.5f - half, 1e-4f);
  EXPECT_NEAR(rect[2], 0.5f + half, 1e-4f);
  EXPECT_NEAR(rect[1], 0.5f - half, 1e-4f);
  EXPECT_NEAR(rect[3], 0.5f + half, 1e-4f);

  // The eye inside the volume: the whole screen.
  camera.SetRow3(3, Vector3(0, 3, 0));
  view.SetInverseRigid(camera);
  viewProjection.Multiply(view, projection);
  projector.GetScreenRect(viewProjection, rect);
  EXPECT_EQ(rect[0], 0.0f);
  EXPECT_EQ(rect[1], 0.0f);
  EXPECT_EQ(rect[2], 1.0f);
  EXPECT_EQ(rect[3], 1.0f);

  // The unit cube to the volume, 5 percent larger about its middle.
  Matrix44 volume;
  projector.GetVolumeMatrix(volume);
  zevtest::ExpectNear(volume.TransformPoint(Vector3(0, 0, 0)), Vector3(0, 3, 0), "middle", kTextureTolerance);
  zevtest::ExpectNear(volume.TransformPoint(Vector3(1, 1, 1)), Vector3(1.05f, 3 - 2.1f, 1.05f), "far corner", kTextureTolerance);
  zevtest::ExpectNear(volume.TransformPoint(Vector3(-1, -1, -1)), Vector3(-1.05f, 3 + 2.1f, -1.05f), "near corner", kTextureTolerance);
}

// The surface projector: a 2 x 2 panel from the start, its size, its
// viewport mask and its update flag in step with its instance.
TEST_F(TextureProjectors, ASurfaceProjectorShowsItsPanelAndFollowsItsInstance) {
  zev::Projector projector;
  EXPECT_NE(projector.mu32_RenderFlags & zev::Projector::kViewFlags, 0u);
  VisualInstance* instance = projector.GetPanelInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_NE(instance->mu32_OwnerFlags & zev::Projector::kPanelFlags, 0u);
  ASSERT_NE(projector.GetPanel(), nullptr);
  EXPECT_EQ(projector.GetPanel()->kind, Visual::kKindProjectorPanel);
  float w = 0.0f, h = 0.0f;
  EXPECT_TRUE(projector.GetPanelSize(&w, &h));
  EXPECT_EQ(w, 2.0f);
  EXPECT_EQ(h, 2.0f);
  EXPECT_TRUE(projector.SetPanelSize(4.0f, 1.0f));
  EXPECT_TRUE(projector.GetPanelSize(&w, &h));
  EXPECT_EQ(w, 4.0f);
  EXPECT_EQ(h, 1.0f);
  projector.m_Surface.usesPanel = false;
  EXPECT_FALSE(projector.GetPanelSize(&w, &h));
  EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(h, 0.0f);
  projector.m_Surface.usesPanel = true;

  projector.SetViewportMask(0x5);
  EXPECT_EQ(projector.mu32_VisibilityMask, 0x5u);
  EXPECT_EQ(instance->mu32_VisibilityMask, 0x5u);

  instance->mu32_OwnerFlags |= VisualInstance::kFaceCamera;
  projector.UpdateNeedsUpdate();
  EXPECT_NE(projector.mu32_OwnerFlags & ViewOwner::kFlagNeedsUpdate, 0u);
  instance->mu32_OwnerFlags &= ~VisualInstance::kFaceCamera;
  projector.UpdateNeedsUpdate();
  EXPECT_EQ(projector.mu32_OwnerFlags & ViewOwner::kFlagNeedsUpdate, 0u);
}

}  // namespace
