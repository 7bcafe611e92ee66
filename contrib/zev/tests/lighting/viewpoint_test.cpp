// Viewpoints: the target a viewpoint keeps from frame to frame and the
// options it applies before its view.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../core/visibilitysupport.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/texture.h"
#include "core/frame/viewpoint.h"
#include "engine/kernel/tests/servicestubs.h"
#include "lighting/rendersettings.h"

namespace {

using namespace zev;

class Viewpoints : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Attach(0));
    ASSERT_NE(m_Renderer->GetTargetManager(), nullptr);
  }
  void TearDown() override {
    if (m_Renderer) m_Point.ReleaseTarget(m_Renderer);
    VisibilityFixture::TearDown();
  }
  uint32_t LentTargets() const {
    uint32_t n = 0;
    for (const RenderTargetList* list = m_Renderer->GetTargetManager()->GetLists(); list; list = list->mp_Next)
      for (uint32_t i = 0; i < list->mu16_Count; ++i) {
        const RenderTargetEntry& e = list->mp_Entries[i];
        n += e.mp_Name && std::strcmp(e.mp_Name, "RenderTargetID_Viewpoint") == 0 && e.mu8_InUse;
      }
    return n;
  }
  Viewpoint m_Point;
};

// Enabled: a target of the viewpoint's size, kept while the size holds;
// a new size returns it and takes another; disabled: nothing changes. The
// pool is the one of the renderer given, whatever the process-wide
// instance holds.
TEST_F(Viewpoints, TargetFollowsTheSizeOnlyWhileEnabled) {
  m_Point.mu32_Flags = Viewpoint::kEnabled;
  m_Point.mu32_Width = 64;
  m_Point.mu32_Height = 32;
  {
    const zevcoretest::WithoutProcessRenderer cleared;
    m_Point.AcquireTarget(*m_Renderer);
  }
  Texture* first = m_Point.mp_Target;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_width, 64u);
  EXPECT_EQ(first->m_height, 32u);
  EXPECT_EQ(m_Point.mp_InUse, first);
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_EQ(m_Point.mp_Target, first) << "same size: kept";

  m_Point.mu32_Flags = 0;
  m_Point.mu32_Width = 128;
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_EQ(m_Point.mp_Target, first) << "disabled: nothing changes";
  EXPECT_EQ(first->m_width, 64u);

  m_Point.mu32_Flags = Viewpoint::kEnabled;
  m_Point.AcquireTarget(*m_Renderer);
  ASSERT_NE(m_Point.mp_Target, nullptr);
  EXPECT_EQ(m_Point.mp_Target->m_width, 128u);
  EXPECT_EQ(m_Point.mp_InUse, m_Point.mp_Target);
  EXPECT_EQ(LentTargets(), 1u) << "the old target went back";
}

// A cube viewpoint keeps a cube target; a plain one does not keep it.
TEST_F(Viewpoints, CubeViewpointsKeepOnlyCubeTargets) {
  m_Point.mu32_Flags = Viewpoint::kEnabled;
  m_Point.mu32_Width = m_Point.mu32_Height = 16;
  m_Point.mu32_Mode = Viewpoint::kModeCube;
  m_Point.AcquireTarget(*m_Renderer);
  Texture* cube = m_Point.mp_Target;
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->m_kind, Viewpoint::kKindCube);
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_EQ(m_Point.mp_Target, cube);
  m_Point.mu32_Mode = 0;
  m_Point.AcquireTarget(*m_Renderer);
  ASSERT_NE(m_Point.mp_Target, nullptr);
  EXPECT_EQ(m_Point.mp_Target->m_kind, 0u);
  EXPECT_EQ(LentTargets(), 1u);
}

// With an outside texture the counter goes from -1 to 1 and the target's
// device texture is lent to it, which becomes the texture in use.
TEST_F(Viewpoints, OutsideTextureBorrowsTheTarget) {
  Texture outside;
  m_Point.mu32_Flags = Viewpoint::kEnabled;
  m_Point.mu32_Width = 32;
  m_Point.mu32_Height = 32;
  m_Point.mp_Outside = &outside;
  EXPECT_EQ(m_Renderer->GetViewpointCounter(), -1);
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_EQ(m_Renderer->GetViewpointCounter(), 1);
  ASSERT_NE(m_Point.mp_Target, nullptr);
  EXPECT_EQ(m_Point.mp_InUse, &outside);
  EXPECT_EQ(outside.m_gfxTexture, m_Point.mp_Target->m_gfxTexture);
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_EQ(m_Renderer->GetViewpointCounter(), 2);
  m_Point.ReleaseTarget(m_Renderer);
  EXPECT_EQ(outside.m_gfxTexture, nullptr);
  m_Point.mp_Outside = nullptr;
}

// The options: flag bits 1-4 set the visibility manager's four view
// switches, the viewpoint becomes current and hands over its word.
TEST_F(Viewpoints, RenderOptionsSetTheViewSwitches) {
  struct Case {
    uint32_t flags, culling, secondaryCull, secondaryTest, distance;
  } const cases[] = {
      {0x02, 1, 0, 0, 0}, {0x04, 0, 1, 0, 0}, {0x08, 0, 0, 1, 0}, {0x10, 0, 0, 0, 1}, {0x1F, 1, 1, 1, 1}, {0x01, 0, 0, 0, 0},
  };
  RenderSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    m_Point.mu32_Flags = c.flags;
    m_Point.mu32_SecondWord = 0x100 + c.flags;
    m_Point.mp_Settings = &settings;
    m_Point.ApplyRenderOptions(*m_Renderer);
    EXPECT_EQ(m_Manager->GetCulling(), c.culling);
    EXPECT_EQ(m_Manager->GetCullWithSecondaryView(), c.secondaryCull);
    EXPECT_EQ(m_Manager->GetTestWithSecondaryView(), c.secondaryTest);
    EXPECT_EQ(m_Manager->GetDistanceCulling(), c.distance);
    EXPECT_EQ(m_Renderer->GetCurrentViewpoint(), &m_Point);
    EXPECT_EQ(m_Renderer->GetViewpointWord(), 0x100 + c.flags);
  }
}

}  // namespace

namespace {

// Records which target the renderer's services are told a viewpoint has.
class TargetRecorder final : public ksvc::Registered<TargetRecorder, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "viewpointtest::TargetRecorder";
  void SetViewpointTarget(const renderer::ViewpointHandle* viewpoint, Texture* texture) override {
    m_Calls.emplace_back(viewpoint, texture);
  }
  std::vector<std::pair<const renderer::ViewpointHandle*, Texture*>> m_Calls;
};

// Photos from a viewpoint read the target it holds: the services learn each
// target before it is used and forget it before it returns to the pool.
TEST_F(Viewpoints, TheServicesKnowTheTargetPhotosAreTakenFrom) {
  ksvc::ScopedService<TargetRecorder> services("renderer::ServicesInterface");
  ASSERT_NE(services.Get(), nullptr);
  using Calls = std::vector<std::pair<const renderer::ViewpointHandle*, Texture*>>;
  auto* self = reinterpret_cast<const renderer::ViewpointHandle*>(&m_Point);
  m_Point.mu32_Flags = 0;
  m_Point.mu32_Width = 64;
  m_Point.mu32_Height = 32;
  m_Point.AcquireTarget(*m_Renderer);
  EXPECT_TRUE(services->m_Calls.empty()) << "disabled: nothing to tell";

  m_Point.mu32_Flags = Viewpoint::kEnabled;
  m_Point.AcquireTarget(*m_Renderer);
  Texture* first = m_Point.mp_Target;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(services->m_Calls, (Calls{{self, first}}));

  services->m_Calls.clear();
  m_Point.mu32_Width = 128;
  m_Point.AcquireTarget(*m_Renderer);
  Texture* second = m_Point.mp_Target;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(services->m_Calls, (Calls{{self, nullptr}, {self, second}})) << "the old one forgotten first";

  services->m_Calls.clear();
  m_Point.mu32_Mode = Viewpoint::kModeCube;
  m_Point.AcquireTarget(*m_Renderer);
  ASSERT_FALSE(services->m_Calls.empty());
  EXPECT_EQ(services->m_Calls.back(), (std::pair<const renderer::ViewpointHandle*, Texture*>{self, nullptr})) << "no photo of a cube";

  services->m_Calls.clear();
  m_Point.ReleaseTarget(m_Renderer);
  EXPECT_EQ(services->m_Calls, (Calls{{self, nullptr}}));
}

}  // namespace
