// The large services reached by role: binding under the service's one name
// fills each role pointer the bound instance answers for, and only those,
// so a caller holding one role works with a double of that role alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "kernel/com/registry.h"
#include "kernel/services/renderer.h"
#include "kernel/services/visibility.h"
#include "kernel/services/world.h"
#include "servicestubs.h"

namespace {

// Each role pointer holds the role's base inside the object, or null where
// the object (or no object) does not implement that role.
template <class Object, class... Roles>
void ExpectRoles(Object* object, const char* what, const com::InterfacePointer<Roles>&... pointers) {
  int index = 0;
  (
      [&] {
        const void* expected = nullptr;
        if constexpr (std::is_base_of_v<Roles, Object>)
          expected = object ? static_cast<const Roles*>(object) : nullptr;
        EXPECT_EQ(static_cast<const void*>(pointers.Get()), expected)
            << what << ": the pointer of role " << index << " (" << pointers.GetName() << ")";
        ++index;
      }(),
      ...);
}

template <class Object>
void ExpectRendererRoles(Object* object, const char* what) {
  ExpectRoles(object, what, renderer::g_pServices, renderer::g_pSetup, renderer::g_pFrame, renderer::g_pViews,
              renderer::g_pVisuals, renderer::g_pScreen, renderer::g_pPhotos, renderer::g_pModifierInstances,
              renderer::g_pInstanceMaterials, renderer::g_pEffects, renderer::g_pTextures, renderer::g_pVideo);
}

template <class Object>
void ExpectWorldRoles(Object* object, const char* what) {
  ExpectRoles(object, what, world::g_pWorldManager, world::g_pLifecycle, world::g_pOwnedObjects, world::g_pFrame,
              world::g_pSettings, world::g_pLoading);
}

template <class Object>
void ExpectVisibilityRoles(Object* object, const char* what) {
  ExpectRoles(object, what, visibility::g_pManager, visibility::g_pScenes, visibility::g_pOccluders,
              visibility::g_pOwners, visibility::g_pCulling);
}

// A double of the renderer's 2D layer alone.
class ScreenOnly final
    : public ksvc::Registered<ScreenOnly, ksvc::RoleStub<ksvc::ScreenStubOf, renderer::ScreenInterface>> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::ScreenOnly";
  int32_t TextSetLine(int32_t index, const uint16_t*, const float[3], float, uint32_t, uint32_t) override {
    m_LastIndex = index;
    return 7;
  }
  int32_t m_LastIndex = -2;
};

// The whole renderer service.
class WholeRenderer final : public ksvc::Registered<WholeRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::WholeRenderer";
  uint32_t GetFrameCounter() override { return 41; }
};

TEST(ServiceRoles, RendererBindingFillsExactlyTheRolesTheInstanceAnswersFor) {
  ExpectRendererRoles<WholeRenderer>(nullptr, "nothing bound");
  {
    ksvc::ScopedService<ScreenOnly> screen("renderer::ServicesInterface");
    ASSERT_NE(screen.Get(), nullptr);
    ExpectRendererRoles(screen.Get(), "one role bound");
    // The whole interface's pointer refuses the role double; the name's
    // bound instance is still the double.
    const com::InterfaceSlot* slot = com::InterfaceSlot::Find("renderer::ServicesInterface");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetBound(), static_cast<com::Component*>(screen.Get()));
    EXPECT_EQ(com::FindRefusedBinding(), nullptr) << "a role double is a binding the registry holds";
    const float at[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(renderer::g_pScreen->TextSetLine(3, nullptr, at, 1.0f, 0, 0), 7);
    EXPECT_EQ(screen->m_LastIndex, 3);
  }
  ExpectRendererRoles<WholeRenderer>(nullptr, "role double unbound");
  {
    ksvc::ScopedService<WholeRenderer> whole("renderer::ServicesInterface");
    ASSERT_NE(whole.Get(), nullptr);
    ExpectRendererRoles(whole.Get(), "whole service bound");
    // The role pointer and the whole interface reach the same override.
    EXPECT_EQ(renderer::g_pFrame->GetFrameCounter(), 41u);
    EXPECT_EQ(renderer::g_pServices->GetFrameCounter(), 41u);
  }
  ExpectRendererRoles<WholeRenderer>(nullptr, "whole service unbound");
}

// A double of the world's settings alone.
class SettingsOnly final
    : public ksvc::Registered<SettingsOnly, ksvc::RoleStub<ksvc::WorldSettingsStubOf, world::SettingsInterface>> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::SettingsOnly";
  void SetTextLanguage(int32_t language) override { m_Text = language; }
  int32_t GetTextLanguage() override { return m_Text; }
  int32_t m_Text = -1;
};

class WholeWorld final : public ksvc::Registered<WholeWorld, ksvc::WorldStub> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::WholeWorld";
  int32_t GetLoadingState() override { return 2; }
};

TEST(ServiceRoles, WorldBindingFillsExactlyTheRolesTheInstanceAnswersFor) {
  ExpectWorldRoles<WholeWorld>(nullptr, "nothing bound");
  {
    ksvc::ScopedService<SettingsOnly> settings("WorldManagerInterface");
    ASSERT_NE(settings.Get(), nullptr);
    ExpectWorldRoles(settings.Get(), "one role bound");
    EXPECT_EQ(com::FindRefusedBinding(), nullptr) << "a role double is a binding the registry holds";
    world::g_pSettings->SetTextLanguage(4);
    EXPECT_EQ(settings->m_Text, 4);
    EXPECT_EQ(world::g_pSettings->GetTextLanguage(), 4);
  }
  ExpectWorldRoles<WholeWorld>(nullptr, "role double unbound");
  {
    ksvc::ScopedService<WholeWorld> whole("WorldManagerInterface");
    ASSERT_NE(whole.Get(), nullptr);
    ExpectWorldRoles(whole.Get(), "whole manager bound");
    EXPECT_EQ(world::g_pLoading->GetLoadingState(), 2);
    EXPECT_EQ(world::g_pWorldManager->GetLoadingState(), 2);
  }
  ExpectWorldRoles<WholeWorld>(nullptr, "whole manager unbound");
}

// A double of the visibility manager's occluders alone.
class OccludersOnly final
    : public ksvc::Registered<OccludersOnly,
                              ksvc::RoleStub<ksvc::VisibilityOccludersStubOf, visibility::OccludersInterface>> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::OccludersOnly";
  void RemoveFootprint(uint32_t scene, visibility::OccluderHandle*) override { m_Scene = scene; }
  uint32_t m_Scene = 0;
};

class WholeVisibility final : public ksvc::Registered<WholeVisibility, ksvc::VisibilityStub> {
 public:
  static constexpr const char* kImplementationName = "serviceroles_test::WholeVisibility";
  uint32_t GetCulling() const override { return 1; }
};

TEST(ServiceRoles, VisibilityBindingFillsExactlyTheRolesTheInstanceAnswersFor) {
  ExpectVisibilityRoles<WholeVisibility>(nullptr, "nothing bound");
  {
    ksvc::ScopedService<OccludersOnly> occluders("Zev_VisibilityManager_Interface");
    ASSERT_NE(occluders.Get(), nullptr);
    ExpectVisibilityRoles(occluders.Get(), "one role bound");
    EXPECT_EQ(com::FindRefusedBinding(), nullptr) << "a role double is a binding the registry holds";
    visibility::g_pOccluders->RemoveFootprint(5, nullptr);
    EXPECT_EQ(occluders->m_Scene, 5u);
  }
  ExpectVisibilityRoles<WholeVisibility>(nullptr, "role double unbound");
  {
    ksvc::ScopedService<WholeVisibility> whole("Zev_VisibilityManager_Interface");
    ASSERT_NE(whole.Get(), nullptr);
    ExpectVisibilityRoles(whole.Get(), "whole manager bound");
    EXPECT_EQ(visibility::g_pCulling->GetCulling(), 1u);
    EXPECT_EQ(visibility::g_pManager->GetCulling(), 1u);
    // A query with no scene finds nothing and says so.
    uint16_t ids[2] = {9, 9};
    uint32_t count = 7;
    visibility::g_pScenes->FindCellsAtPoint(0, ~0u, mth::Vector3(), 2, ids, &count);
    EXPECT_EQ(count, 0u);
  }
  ExpectVisibilityRoles<WholeVisibility>(nullptr, "whole manager unbound");
}

}  // namespace
