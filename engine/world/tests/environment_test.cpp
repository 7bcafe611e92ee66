/*
 * Checks how render settings offered by modifiers are blended over time into one live record per
 * view, and which record the renderer is then given. The fixture drives an EnvironmentManager by
 * hand: each frame clears the offers, lets the chosen modifiers make theirs, then updates one view
 * at a given time. The tests read back a single float, the light scale, whose value shows how far
 * a fade or mix has come. The last test takes the same path through WorldManager and looks at the
 * views it submits. Records are counted as they are created and released, so a leak fails the
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "environmenttestsupport.h"
#include "world/environmentmanager.h"
#include "world/modifier_rdp.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"
#include "worldframetestsupport.h"

namespace {

constexpr uint32_t kEnvTestBit = 0x2;  // the general sub-block: light scale

// An environment manager over the renderer's records, current for the test.
class EnvironmentBlending : public ::testing::Test {
 protected:
  // The manager that was current is remembered before this one replaces it, so that TearDown can
  // put it back.
  void SetUp() override {
    manager = std::make_unique<EnvironmentManager>();
    ASSERT_TRUE(manager->IsValid());
    previous = EnvironmentManager::Get();
    EnvironmentManager::SetCurrent(manager.get());
  }
  void TearDown() override {
    // Modifiers leave while the manager still exists, and the manager goes before the count,
    // because the records of both are part of it.
    for (Modifier_RDP* m : modifiers) m->Unregister(true);
    manager.reset();
    EnvironmentManager::SetCurrent(previous);
    EXPECT_EQ(scope.env.created, scope.env.released) << "every record is given back";
  }
  // A world render-parameters modifier offering the bits with its values.
  Modifier_RDP* WorldSettings(uint8_t priority, float lightScale, float fadeIn, float fadeOut,
                              uint32_t bits = kEnvTestBit) {
    auto* m = static_cast<Modifier_RDP*>(Modifier_RDP::Factory().CreatePrototype());
    modifiers.push_back(m);
    // The world flag makes the modifier apply without a box, and kApplied lets it offer its
    // settings in PrepareFrame.
    m->mu32_Flags |= Modifier::kWorldModifier | Modifier::kApplied;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a pointer cannot do.
    EXPECT_TRUE(m->EnsureSettings());
    Shape(m->mp_Settings, priority, fadeIn, fadeOut, bits);
    scope.env.LightScale(m->mp_Settings) = lightScale;
    return m;
  }
  // Reads the whole header, changes the fields under test and writes it back, so the other header
  // fields keep their values. The restart words are cleared so that they play no part in the
  // fades.
  void Shape(RenderSettings* s, uint8_t priority, float fadeIn, float fadeOut, uint32_t bits) {
    renderer::SettingsHeader h;
    scope.env.GetHeader(s, &h);
    h.mu8_Priority = priority;
    h.mf_FadeIn = fadeIn;
    h.mf_FadeOut = fadeOut;
    h.mu32_Presence = bits;
    for (uint32_t& restart : h.mau32_Restart) restart = 0;
    scope.env.SetHeader(s, h);
  }
  // One frame: the offers of the modifiers given, then the view's update.
  void Frame(std::initializer_list<Modifier_RDP*> offered, float now, uint32_t view = 0,
             const mth::Vector3& camera = {}) {
    // Offers last for one frame: a modifier left out of the list counts as gone. The fades follow
    // the time passed to Update, not the fixed step of 1/60 s, so a test can jump seconds between
    // frames.
    manager->BeginFrame();
    for (Modifier_RDP* m : offered) m->PrepareFrame(1.0f / 60.0f);
    manager->Update(view, camera, true, now);
  }
  float Live(uint32_t view = 0) { return scope.env.LightScale(manager->GetView(view).mp_Live); }
  float BaseValue() { return scope.env.LightScale(manager->GetBaseRecord()); }

  // Declared before the manager so that the service is bound before any record is made and is
  // unbound only after the manager is destroyed.
  envtest::ScopedEnvironment scope;
  std::unique_ptr<EnvironmentManager> manager;
  EnvironmentManager* previous = nullptr;
  std::vector<Modifier_RDP*> modifiers;
};

TEST_F(EnvironmentBlending, HigherPriorityFadesInAndFadesBackOutWithItsOwnFadeOutTime) {
  // All four fade times differ, so a fade that used the wrong one would miss the expected values.
  Modifier_RDP* low = WorldSettings(3, 3.0f, 1.0f, 4.0f);
  Modifier_RDP* high = WorldSettings(5, 5.0f, 2.0f, 8.0f);
  const float base = BaseValue();
  // The first frame only starts the fade, so the live value is still the base. Half of the 1 s
  // fade-in has passed at 0.5, and by 1.5 it is over and its in-progress bit is clear.
  Frame({low}, 0.0f);
  EXPECT_NEAR(Live(), base, 1e-5f);
  Frame({low}, 0.5f);
  EXPECT_NEAR(Live(), base + (3.0f - base) * 0.5f, 1e-4f);
  Frame({low}, 1.5f);
  EXPECT_NEAR(Live(), 3.0f, 1e-5f);
  EXPECT_EQ(manager->GetView(0).mu32_InProgress & kEnvTestBit, 0u);

  // The priority-5 record takes the bit with its fade-in time (2 s).
  Frame({low, high}, 2.0f);
  // One second into the 2 s fade from 3 to 5 gives 4.
  Frame({low, high}, 3.0f);
  EXPECT_NEAR(Live(), 4.0f, 1e-4f);
  EXPECT_NE(manager->GetView(0).mu32_InProgress & kEnvTestBit, 0u);
  Frame({low, high}, 4.5f);
  EXPECT_NEAR(Live(), 5.0f, 1e-5f);

  // Gone: back to priority 3 with the fade-out time of the record left (8 s).
  Frame({low}, 5.0f);
  // Four of the 8 seconds have passed, so the value is halfway from 5 to 3. With the returning
  // record's own times (1 s in, 4 s out) it would already be 3.
  Frame({low}, 9.0f);
  EXPECT_NEAR(Live(), 4.0f, 1e-4f);
  Frame({low}, 13.5f);
  EXPECT_NEAR(Live(), 3.0f, 1e-5f);
}

TEST_F(EnvironmentBlending, RecordsTiedAtTheWinningPriorityStillFinishTheirFade) {
  Modifier_RDP* first = WorldSettings(4, 2.0f, 1.0f, 1.0f);
  Modifier_RDP* second = WorldSettings(4, 6.0f, 1.0f, 1.0f);
  const float base = BaseValue();
  // Both records are offered in each frame. If the tie made the target switch between them, the
  // fade would restart every time and never reach 6.
  Frame({first, second}, 0.0f);
  Frame({first, second}, 0.5f);
  // The last of the tied records is the target, and its fade goes on.
  EXPECT_NEAR(Live(), base + (6.0f - base) * 0.5f, 1e-4f);
  Frame({first, second}, 1.5f);
  EXPECT_NEAR(Live(), 6.0f, 1e-5f);
}

TEST_F(EnvironmentBlending, AViewMaskKeepsARecordOffOtherViewsAndAnOverrideFreezesTheLiveRecords) {
  Modifier_RDP* masked = WorldSettings(9, 42.0f, 0.0f, 0.0f, 0x1 | kEnvTestBit);
  scope.env.Field<uint8_t>(masked->mp_Settings, envtest::kViewMaskId) = 0x1;  // view 0 only
  const float base = BaseValue();
  // Each view gets its own frame with the same offer, so only the mask can make the results
  // differ. Fade times of 0 make the value arrive in a single update.
  for (uint32_t view : {0u, 2u}) Frame({masked}, 1.0f, view);
  EXPECT_NEAR(Live(0), 42.0f, 1e-5f);
  EXPECT_NEAR(Live(2), base, 1e-5f);
  // Without presence bit 0x1 the mask is not read.
  Shape(masked->mp_Settings, 9, 0.0f, 0.0f, kEnvTestBit);
  Frame({masked}, 2.0f, 2);
  EXPECT_NEAR(Live(2), 42.0f, 1e-5f);

  RenderSettings* live = manager->GetView(0).mp_Live;
  // The change count is taken before the override, to show later that the live record was neither
  // blended nor marked as changed.
  const int changed = scope.env.extra[live].changed;
  RenderSettings* over = scope.env.Create(false);
  manager->SetOverride(over);
  // Priority 20 would beat the earlier record at once if blending still ran, so a live value of 42
  // shows that it is frozen.
  Modifier_RDP* other = WorldSettings(20, 7.0f, 0.0f, 0.0f);
  Frame({other}, 3.0f);
  EXPECT_NEAR(Live(0), 42.0f, 1e-5f);
  EXPECT_EQ(scope.env.extra[live].changed, changed);
  EXPECT_EQ(manager->GetRendererSettings(0), over);
  // The override is cleared before its record is released, so the manager does not keep a pointer
  // to a released record. The release itself is needed for the count in TearDown.
  manager->SetOverride(nullptr);
  scope.env.Release(over);
  manager->SetBaseOnly(true);
  // Base-only mode gives the base record to a view that has a live one; switching it off brings
  // the live record back.
  EXPECT_EQ(manager->GetRendererSettings(1), manager->GetBaseRecord());
  manager->SetBaseOnly(false);
  EXPECT_EQ(manager->GetRendererSettings(1), manager->GetView(1).mp_Live);
}

TEST_F(EnvironmentBlending, ZonesLayerByOrderAndTheMixBlendsByItsCoverage) {
  // Two ownerless zones weighed at the camera (0.4, 0, 0): 0.6 and 0.7.
  auto zone = [&](uint8_t order, float far, float lightScale) {
    // Without kWorldModifier the modifier acts as a zone, weighted by where the camera stands
    // between its near and far box.
    auto* m = static_cast<Modifier_RDP*>(Modifier_RDP::Factory().CreatePrototype());
    modifiers.push_back(m);
    m->mu32_Flags |= Modifier::kApplied;
    EXPECT_TRUE(m->EnsureSettings());
    Shape(m->mp_Settings, 6, 0.0f, 0.0f, kEnvTestBit);
    renderer::SettingsHeader h = scope.env.Header(m->mp_Settings);
    h.mu8_ZoneOrder = order;
    scope.env.SetHeader(m->mp_Settings, h);
    scope.env.LightScale(m->mp_Settings) = lightScale;
    m->m_BoxNear = {0.0f, 0.0f, 0.0f};
    m->m_BoxFar = {far, 1.0f, 1.0f};
    return m;
  };
  Modifier_RDP* upper = zone(2, 1.0f, 10.0f);
  // The weight falls linearly along x: 1 - 0.4 / 1 = 0.6 for the upper zone, and with a far edge
  // of 1.333, 1 - 0.4 / 1.333 = 0.7 for the lower.
  Modifier_RDP* lower = zone(1, 0.4f / 0.3f, 0.0f);
  const mth::Vector3 camera{0.4f, 0.0f, 0.0f};
  ASSERT_NEAR(upper->GetWeight(camera), 0.6f, 1e-5f);
  ASSERT_NEAR(lower->GetWeight(camera), 0.7f, 1e-5f);
  const float base = BaseValue();
  Frame({upper, lower}, 0.0f, 0, camera);
  EXPECT_EQ(upper->mu8_Registered, 1);
  EXPECT_EQ(manager->GetZoneCount(), 2u);

  const RenderSettings* mix = manager->GetView(0).mp_ZoneMix;
  const uint32_t slot = envtest::SlotOf(kEnvTestBit);
  EXPECT_NEAR(scope.env.Header(mix).maf_Coverage[slot], 0.88f, 1e-4f);  // 0.6 + 0.7 x 0.4
  // Weights 0.6 / 0.88 and 0.28 / 0.88 (0.68 and 0.32).
  const float mixed = 10.0f * 0.6f / 0.88f;
  // This value proves the layering, which the coverage cannot: with the lower zone first the
  // coverage would still be 0.88, but the light scale would be 10 x 0.18 / 0.88, about 2.05,
  // instead of 6.82.
  EXPECT_NEAR(scope.env.LightScale(mix), mixed, 1e-3f);
  EXPECT_EQ(scope.env.Header(mix).mu8_Priority, 6);
  // The mix fades in at once, and covers the view by its coverage.
  EXPECT_NEAR(Live(), base + (mixed - base) * 0.88f, 1e-3f);
  // Another view, whose camera stands outside both zones, keeps the base:
  // the first view's mix was weighed at the first view's camera.
  manager->Update(2, {50.0f, 0.0f, 0.0f}, true, 0.0f);
  EXPECT_NEAR(Live(2), base, 1e-5f);

  // A zone switched off leaves the manager; the other alone covers 0.7.
  upper->mu32_Flags &= ~Modifier::kApplied;
  upper->SetApplied(false, 0);
  EXPECT_EQ(upper->mu8_Registered, 0);
  EXPECT_EQ(manager->GetZoneCount(), 1u);
  // The upper modifier is still prepared, so a coverage of 0.7 also shows that one without
  // kApplied does not come back by itself.
  Frame({upper, lower}, 1.0f, 0, camera);
  EXPECT_NEAR(scope.env.Header(manager->GetView(0).mp_ZoneMix).maf_Coverage[slot], 0.7f, 1e-4f);
}

TEST_F(EnvironmentBlending, ARemovedModifiersTransitionsFadeToTheBaseRecord) {
  Modifier_RDP* world = WorldSettings(5, 9.0f, 10.0f, 10.0f);
  Frame({world}, 0.0f);
  // Transitions are indexed by bit position, so bit 0x2 is entry 1. The 10 s fade keeps this one
  // running while the modifier is removed.
  EXPECT_EQ(manager->GetView(0).ma_Transitions[1].mp_Target, world->mp_Settings);
  // Removal points the running transition at the base record at once, without waiting for an
  // update, so it no longer refers to the settings of the modifier that left.
  manager->RemoveModifier(world);
  EXPECT_EQ(manager->GetView(0).ma_Transitions[1].mp_Target, manager->GetBaseRecord());
  EXPECT_EQ(manager->GetActiveCount(), 1u) << "only the view's zone mix is left";
  // A world switch puts every live record back to its defaults.
  Frame({}, 20.0f);
  manager->ResetForWorldSwitch();
  EXPECT_EQ(manager->GetView(0).mu32_InProgress, 0u);
  EXPECT_EQ(scope.env.GetColour(manager->GetView(0).mp_Live, renderer::EnvironmentColour::kBack), 0u);
}

TEST(EnvironmentOfTheWorld, EachSubmittedViewCarriesItsBlendedSettings) {
  wft::RendererServices render;
  wft::ScopedBinding binding("renderer::ServicesInterface", &render);
  {
    // Without the renderer's environment the world keeps none.
    WorldManager bare;
    // Success is reported even without the service: having no environment is a valid state, and
    // views are then submitted with null settings.
    EXPECT_TRUE(bare.CreateEnvironmentSettings());
    EXPECT_EQ(bare.GetEnvironment(), nullptr);
    bare.SubmitViews(0, nullptr);
    ASSERT_FALSE(render.views.empty());
    EXPECT_EQ(render.views.back().mp_Settings, nullptr);
    // Emptied so that the later check for exactly one view counts only the second world's
    // submission.
    render.views.clear();
  }
  // Bound only after the first world is finished, since that block depends on the service being
  // absent.
  envtest::ScopedEnvironment scope;
  WorldManager world;
  ASSERT_TRUE(world.CreateEnvironmentSettings());
  EnvironmentManager* manager = world.GetEnvironment();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(EnvironmentManager::Get(), manager);
  RenderSettings* offered = scope.env.Create(true);
  scope.env.LightScale(offered) = 12.0f;
  renderer::SettingsHeader h = scope.env.Header(offered);
  // With no fade-in the offered 12 is reached in the one update that SubmitViews performs.
  h.mf_FadeIn = 0.0f;
  h.mu32_Presence = kEnvTestBit;
  scope.env.SetHeader(offered, h);
  manager->OfferSettings(offered, nullptr);
  world.SubmitViews(0, nullptr);
  ASSERT_EQ(render.views.size(), 1u);
  // The view carries the manager's live record, not the offered one. ASSERT stops the test here if
  // the pointer is wrong, because the next line reads through it.
  ASSERT_EQ(render.views[0].mp_Settings, manager->GetView(0).mp_Live);
  EXPECT_EQ(scope.env.LightScale(render.views[0].mp_Settings), 12.0f);
  // The next frame's preparation starts a new list of offers.
  world.PrepareNextFrame();
  EXPECT_EQ(manager->GetActiveCount(), 0u);
  // Destroying the settings also clears the current manager and gives back its records. The
  // offered record belongs to the test and is released separately, after which the counts must
  // match.
  world.DestroyEnvironmentSettings();
  EXPECT_EQ(EnvironmentManager::Get(), nullptr);
  scope.env.Release(offered);
  EXPECT_EQ(scope.env.created, scope.env.released);
}

}  // namespace
