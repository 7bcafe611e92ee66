// The light modifier over the renderer's own light service: stored lights
// of every kind read into the modifier's light, its properties answered
// from the light's fields, and the light filed in a view's light lists.
#include <gtest/gtest.h>

#include <vector>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/base/renderlists.h"
#include "kernel/com/registry.h"
#include "kernel/services/lights.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/light.h"
#include "modifiers/modifier_lig.h"
#include "settingsfakes.h"
#include "testsupport/zev/lightwriter.h"
#include "core/base/servicehandles.h"

namespace {

using namespace zev;

// The light service (bound by the renderer that serves it) and a lighting
// of the test's own.
struct BoundLights {
  DeferredShading lighting;
  Renderer renderer;
};

bool ReadInto(Modifier_LIG& lig, std::vector<uint8_t> bytes, bool bigEndian) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  return lig.ReadFields(reader);
}

TEST(LightModifier, StoredLightsOfEveryKindAnswerTheirProperties) {
  BoundLights bound;
  ASSERT_NE(renderer::g_pLights.Get(), nullptr);
  struct KindCase {
    uint8_t kind;
    uint64_t floatId;
    float value;  // what the writer stores there
  };
  const testsupport::LightBodyValues v;
  const KindCase cases[] = {{0, 101, v.farRadius}, {3, 150, v.nearRadius}, {4, 105, v.bigAlpha},
                            {5, 204, v.shaft[2]},  {9, 501, v.cascadeFactor}};
  for (const KindCase& c : cases) {
    for (bool big : {false, true}) {
      testsupport::LightBodyValues body = v;
      body.kind = c.kind;
      Modifier_LIG lig;
      lig.Create(nullptr, &lig);
      ASSERT_NE(lig.mp_Light, nullptr);
      ASSERT_TRUE(ReadInto(lig, testsupport::WriteLightBody(body, big), big)) << int(c.kind);
      EXPECT_EQ(liglib::LIG_TypeGet(&lig), c.kind);
      EXPECT_EQ(uint32_t(liglib::LIG_ColorGet(&lig)), body.colour);
      EXPECT_EQ(lig.GetFloat(c.floatId), c.value) << int(c.kind);
      EXPECT_EQ(lig.GetFloat(1), body.intensity);
      // Another kind's property answers 0.
      EXPECT_EQ(lig.GetFloat(c.kind == 4 ? 100 : 104), 0.0f) << int(c.kind);
    }
  }

  // Without a renderer taking commands a change applies at once; the
  // light's own rules hold (a sun keeps 2 to 4 cascades).
  testsupport::LightBodyValues sun = v;
  sun.kind = 9;
  Modifier_LIG lig;
  lig.Create(nullptr, &lig);
  ASSERT_TRUE(ReadInto(lig, testsupport::WriteLightBody(sun, false), false));
  EXPECT_EQ(lig.GetInt(504), sun.cascadeCount);
  lig.SetInt(504, 9, 0);
  EXPECT_EQ(lig.GetInt(504), 4u);
  liglib::LIG_MaskSet(&lig, 0x1F2, 0x2);
  EXPECT_EQ(liglib::LIG_MaskGet(&lig), int32_t((sun.channelMask | 0xF2) & ~0x2));
  lig.SetFloat(500, 5000.0f);
  EXPECT_EQ(lig.GetFloat(500), 1000.0f) << "the light limits its shadow distance";
  lig.SetVector(200, mth::Vector3(1, 2, 3));

  // Cut short: refused, and the light keeps what it held.
  const std::vector<uint8_t> whole = testsupport::WriteLightBody(sun, false);
  for (size_t cut = 0; cut < whole.size(); cut += 7) {
    Modifier_LIG part;
    part.Create(nullptr, &part);
    EXPECT_FALSE(ReadInto(part, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), false)) << cut;
    EXPECT_NE(liglib::LIG_TypeGet(&part), 9) << cut;
  }
}

// A light read, copied, resolved and freed through the service asks its
// renderer's source only.
TEST(LightModifier, LightsOfTheServiceTakeTheirTexturesFromTheRenderersSource) {
  BoundLights bound;
  settingstest::FakeTextureSource textures;
  bound.renderer.UseTextureSource(&textures);
  renderer::LightsInterface* lights = renderer::g_pLights.Get();
  ASSERT_NE(lights, nullptr);
  testsupport::LightBodyValues body;
  body.kind = LightType_BoxEnv;
  body.maskKey = 0x51;
  body.shaftKey = 0x52;
  body.envKey = 0x53;
  std::vector<uint8_t> bytes = testsupport::WriteLightBody(body, false);
  renderer::InstanceHandle* first = lights->CreateLight();
  renderer::InstanceHandle* second = lights->CreateLight();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, false);
  EXPECT_TRUE(lights->LoadLight(first, reader));
  EXPECT_EQ(textures.m_Requested, (std::vector<big::Key>{0x51, 0x52, 0x53}));
  const Light& light = *static_cast<const Light*>(OwnerOf(first));
  Texture* const mask = light.mpt_MaskTexture;
  Texture* const env = light.mpt_TypeData ? light.mpt_TypeData->t_BoxEnv.t_Env.mpt_EnvTexture : nullptr;
  ASSERT_NE(mask, nullptr);
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(lights->CopyLight(second, first));
  EXPECT_EQ(textures.Count(mask), 2) << "the copy holds its own reference";
  EXPECT_EQ(textures.Count(env), 2);
  lights->ResolveLight(second);
  EXPECT_EQ(textures.m_Registered.size(), 3u) << "mask, shaft noise and environment texture";
  lights->DestroyLight(first);
  lights->DestroyLight(second);
  EXPECT_EQ(textures.Count(mask), 0) << "each light gave its reference back to the source it came from";
  EXPECT_EQ(textures.Count(env), 0);
}

TEST(LightModifier, TheModifiersLightFillsAViewsLightLists) {
  BoundLights bound;
  std::vector<std::unique_ptr<Modifier_LIG>> ligs;
  for (uint8_t kind : {uint8_t(9), uint8_t(0), uint8_t(4)}) {
    testsupport::LightBodyValues body;
    body.kind = kind;
    ligs.push_back(std::make_unique<Modifier_LIG>());
    ligs.back()->Create(nullptr, ligs.back().get());
    ASSERT_TRUE(ReadInto(*ligs.back(), testsupport::WriteLightBody(body, false), false));
    ligs.back()->ResolveReferences();
  }
  LightingStages* lighting = &bound.lighting;
  const mth::Matrix44 identity = mth::Matrix44::Identity();
  ViewContext context(&bound.renderer.GetContext());
  context.Begin();
  for (auto& lig : ligs) {
    auto* light = static_cast<Light*>(zev::OwnerOf(lig->GetVisual()));
    light->SetMatrix(&identity.m[0][0]);
    light->SetViewport(lighting, 0x1);
    context.Report(light);
  }
  context.End(&bound.renderer.GetContext());
  // The world pushes every shown object's pass and geometry changes; a
  // light's own requests begin at those numbers, and keep their kind.
  RendererServices services;
  for (auto& lig : ligs) {
    services.SetVisualRenderPass(lig->GetVisual(), 0, true);
    services.VisualGeometryChanged(lig->GetVisual());
  }
  EXPECT_EQ(liglib::LIG_TypeGet(ligs[0].get()), 9);
  EXPECT_EQ(liglib::LIG_TypeGet(ligs[2].get()), 4);
  EXPECT_EQ(static_cast<Light*>(zev::OwnerOf(ligs[2]->GetVisual()))->mu8_Mode, testsupport::LightBodyValues().mode);
  EXPECT_EQ(lighting->GetSunLight(), static_cast<const LightView*>(static_cast<Light*>(zev::OwnerOf(ligs[0]->GetVisual()))));
  EXPECT_EQ(context.List(ViewContext::kLights).Count(), 3u);
}

}  // namespace
