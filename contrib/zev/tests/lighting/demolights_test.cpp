// The demo's light set: each body loads, and the lights file into a view's
// light lists as the renderer's collector sorts them, the sun current and
// the probe volume listed apart with working lookups.
#include <gtest/gtest.h>

#include "core/base/renderlists.h"
#include "kernel/com/registry.h"
#include "lighting/frame/deferredshading.h"
#include "lightsupport.h"
#include "settingsfakes.h"

namespace {

using namespace zev;

// Loads the demo's bodies through a fake texture source, then gives each light an identity matrix
// and a viewport on one shared lighting object, after which that object must name the sun. The
// same lights are reported to a view context between Begin and End, and PrepareLists takes the
// filled context, so the list checks rest on that order. The last part queries the probe volume's
// lookup inside and outside its probes.
TEST(DemoLights, TheDemoSetLoadsAndFillsTheViewsLightLists) {
  settingstest::FakeTextureSource textures;
  // Declared outside the inner block, so the lights and the view context that refer to it are
  // destroyed first.
  DeferredShading shadingOfTheTest;
  LightingStages* lighting = &shadingOfTheTest;
  {
    const testsupport::DemoLightKeys keys{0x7001, 0x7002, 0x7003};
    std::vector<lighttest::Loaded> lights;
    for (const testsupport::DemoLight& d : testsupport::DemoLightBodies(keys)) {
      lights.push_back(lighttest::LoadBody(d.m_Values, false, &textures));
      ASSERT_TRUE(lights.back().ok) << d.m_Name;
      EXPECT_EQ(lights.back().consumed, lights.back().size) << d.m_Name;
    }
    // Requests must come in body order, one per key, so a repeated or extra request fails as well.
    EXPECT_EQ(textures.m_Requested, (std::vector<big::Key>{0x7001, 0x7002, 0x7003}));
    Light& sun = *lights[0].light;
    EXPECT_EQ(sun.mpt_TypeData->t_Sun.mu8_CascadeCount, 4);
    const mth::Matrix44 identity = mth::Matrix44::Identity();
    for (auto& l : lights) {
      l.light->SetMatrix(&identity.m[0][0]);
      l.light->SetViewport(lighting, 0x1);
    }
    EXPECT_EQ(lighting->GetSunLight(), &sun);

    ViewContext context(nullptr);
    context.Begin();
    for (auto& l : lights) context.Report(l.light.get());
    context.End(nullptr);
    auto* shading = static_cast<DeferredShading*>(lighting);
    shading->PrepareLists(context);
    ASSERT_NE(shading->GetViewLights(), nullptr);
    EXPECT_EQ(shading->GetViewLights()->Count(), 5u) << "the lighting keeps the view's light list";
    EXPECT_EQ(context.List(ViewContext::kLights).Count(), 5u) << "sun, two omni, spot, environment";
    ASSERT_EQ(context.List(ViewContext::kLightsType12).Count(), 1u);
    // Index 5 is the sixth body; the other five are the ones counted in kLights.
    EXPECT_EQ(context.List(ViewContext::kLightsType12)[0], lights[5].light.get());

    const LightProbeSet& probes = *lights[5].light->mpt_ProbeSet;
    LightProbeHit hit;
    ASSERT_TRUE(probes.Lookup({1.0f, -2.0f, 1.5f}, hit));
    // The weights are an interpolation, so they must add up to 1 within rounding.
    float sum = 0.0f;
    for (float w : hit.mf_Weights) sum += w;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_FALSE(probes.Lookup({6.0f, 0.0f, 1.0f}, hit)) << "outside the probes";
  }
}

}  // namespace
