// The renderer's services reached by role: binding under the service's one
// name fills each role pointer the bound instance answers for, and only
// those, so a caller holding one role works with a double of that role alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/renderer.h"
#include "servicestubs.h"

namespace {

// Every role pointer with the role's base inside the given object (null
// where the object does not implement that role).
struct RoleView {
  const char* mpsz_Name;
  const void* mp_Bound;
};

template <class Object>
std::vector<std::pair<RoleView, const void*>> RolesOf(Object* object) {
  auto as = [object]<class Role>(Role*) -> const void* {
    if constexpr (std::is_base_of_v<Role, Object>)
      return object ? static_cast<const Role*>(object) : nullptr;
    else
      return nullptr;
  };
  return {
      {{"services", renderer::g_pServices.Get()}, as(static_cast<renderer::ServicesInterface*>(nullptr))},
      {{"setup", renderer::g_pSetup.Get()}, as(static_cast<renderer::SetupInterface*>(nullptr))},
      {{"frame", renderer::g_pFrame.Get()}, as(static_cast<renderer::FrameInterface*>(nullptr))},
      {{"views", renderer::g_pViews.Get()}, as(static_cast<renderer::ViewsInterface*>(nullptr))},
      {{"visuals", renderer::g_pVisuals.Get()}, as(static_cast<renderer::VisualsInterface*>(nullptr))},
      {{"screen", renderer::g_pScreen.Get()}, as(static_cast<renderer::ScreenInterface*>(nullptr))},
      {{"photos", renderer::g_pPhotos.Get()}, as(static_cast<renderer::PhotosInterface*>(nullptr))},
      {{"modifier instances", renderer::g_pModifierInstances.Get()},
       as(static_cast<renderer::ModifierInstancesInterface*>(nullptr))},
      {{"instance materials", renderer::g_pInstanceMaterials.Get()},
       as(static_cast<renderer::InstanceMaterialsInterface*>(nullptr))},
      {{"effects", renderer::g_pEffects.Get()}, as(static_cast<renderer::EffectsInterface*>(nullptr))},
      {{"textures", renderer::g_pTextures.Get()}, as(static_cast<renderer::TexturesInterface*>(nullptr))},
      {{"video", renderer::g_pVideo.Get()}, as(static_cast<renderer::VideoInterface*>(nullptr))},
  };
}

// A double of the 2D layer alone.
class ScreenOnly final
    : public ksvc::Registered<ScreenOnly, ksvc::RoleStub<ksvc::ScreenStubOf, renderer::ScreenInterface>> {
 public:
  static constexpr const char* kImplementationName = "rendererroles_test::ScreenOnly";
  int32_t TextSetLine(int32_t index, const uint16_t*, const float[3], float, uint32_t, uint32_t) override {
    m_LastIndex = index;
    return 7;
  }
  int32_t m_LastIndex = -2;
};

// The whole service.
class Whole final : public ksvc::Registered<Whole, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "rendererroles_test::Whole";
  uint32_t GetFrameCounter() override { return 41; }
};

void ExpectRoles(const std::vector<std::pair<RoleView, const void*>>& roles, const char* what) {
  for (const auto& [bound, expected] : roles)
    EXPECT_EQ(bound.mp_Bound, expected) << what << ": " << bound.mpsz_Name;
}

TEST(RendererRoles, BindingFillsExactlyTheRolesTheInstanceAnswersFor) {
  ExpectRoles(RolesOf<Whole>(nullptr), "nothing bound");
  {
    ksvc::ScopedService<ScreenOnly> screen("renderer::ServicesInterface");
    ASSERT_NE(screen.Get(), nullptr);
    ExpectRoles(RolesOf(screen.Get()), "one role bound");
    EXPECT_EQ(com::FindRefusedBinding(), nullptr) << "a role double is a binding the registry holds";
    const float at[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(renderer::g_pScreen->TextSetLine(3, nullptr, at, 1.0f, 0, 0), 7);
    EXPECT_EQ(screen->m_LastIndex, 3);
  }
  ExpectRoles(RolesOf<Whole>(nullptr), "role double unbound");
  {
    ksvc::ScopedService<Whole> whole("renderer::ServicesInterface");
    ASSERT_NE(whole.Get(), nullptr);
    ExpectRoles(RolesOf(whole.Get()), "whole service bound");
    // The role pointer and the whole interface reach the same override.
    EXPECT_EQ(renderer::g_pFrame->GetFrameCounter(), 41u);
    EXPECT_EQ(renderer::g_pServices->GetFrameCounter(), 41u);
  }
  ExpectRoles(RolesOf<Whole>(nullptr), "whole service unbound");
}

}  // namespace
