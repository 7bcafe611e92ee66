// The light's life: shadow level of detail, volume matrices and bounding
// volumes, the initial state with reset and copy, and the current sun of the
// lighting subsystem.
#include <gtest/gtest.h>

#include <cmath>

#include "../core/coresupport.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/shadowmapmanager.h"
#include "lightsupport.h"
#include "settingsfakes.h"

namespace {

using lighttest::LoadBody;
using testsupport::LightBodyValues;
using namespace zev;

// Loads a light without a texture source. The flags hold no LightFlag_KeepInitial by default, so
// such a light has no mpt_Initial unless the caller asks for one.
std::unique_ptr<Light> MakeLight(uint8_t kind, uint32_t flags = 0x1) {
  LightBodyValues v;
  v.kind = kind;
  v.flags = flags;
  auto l = LoadBody(v, false);
  EXPECT_TRUE(l.ok);
  return std::move(l.light);
}

// The fade is 1 up to the distance set, falls in a straight line to 0 at twice that distance and
// stays there: with 10 set, 15 gives 2 - 15 / 10 = 0.5.
TEST(Light, ShadowLevelOfDetailFadesBetweenOneAndTwoDistances) {
  struct Case {
    float distance;
    uint8_t quality;
    float fade;
    int level;
  };
  // The level is the light's quality up to the first distance, one lower but never below 0 up to
  // and including the second, and -1 past it. So quality 2 gives 1 at exactly 20 and -1 at 20.01.
  const Case cases[] = {
      {0.0f, 2, 1.0f, 2},   {10.0f, 2, 1.0f, 2},  {15.0f, 2, 0.5f, 1}, {20.0f, 2, 0.0f, 1},
      {20.0f, 0, 0.0f, 0},  {20.01f, 2, 0.0f, -1}, {15.0f, 0, 0.5f, 0}, {100.0f, 1, 0.0f, -1},
  };
  Light light;
  light.mf_ShadowLodDist = 10.0f;
  mth::Matrix44 m = mth::Matrix44::Identity();
  // The light is moved off the origin so that a distance measured from the origin instead of the
  // light would fail. The viewer below is shifted along x only, which makes c.distance the exact
  // distance.
  m.SetRow3(3, mth::Vector3(3, 4, 5));
  light.SetMatrix(&m.m[0][0]);
  for (const Case& c : cases) {
    light.mu8_ShadowQuality = c.quality;
    light.UpdateShadowLod(mth::Vector3(3.0f + c.distance, 4.0f, 5.0f));
    EXPECT_FLOAT_EQ(light.mf_ShadowFade, c.fade) << c.distance;
    EXPECT_EQ(light.ms8_ShadowLevel, c.level) << c.distance << " quality " << int(c.quality);
  }
}

// The expected matrices are worked out here from the light's own fields, so the test follows
// whatever values the loader stored.
TEST(Light, VolumeMatricesScaleTheAxesWithAMargin) {
  auto spot = MakeLight(LightType_Spot);
  mth::Matrix44 world;
  // A rotation and a translation are needed to show that the rows are scaled, not the columns;
  // with the identity both would look the same.
  mth::Matrix44::FromAxisAngle(world, mth::Vector3(0, 0, 1), 0.5f);
  world.SetRow3(3, mth::Vector3(7, 8, 9));
  spot->SetMatrix(&world.m[0][0]);
  const LightSpot& s = spot->mpt_TypeData->t_Spot;
  mth::Matrix44 out;
  spot->GetSpotVolumeMatrix(out);
  const float range = 1.05f * s.t_Far.f32_Radius;
  // The margin of 1.05 applies to the range and to the angle before the tangent. For a radius of
  // 10 and an angle of 0.5 the range is 10.5 and the half width 10.5 * tan(0.525), about 6.08.
  const float width = range * std::tan(1.05f * s.f_BigAlpha);
  // The range goes on the second row because the cone opens along local Y; the other two rows take
  // the half width.
  const float scale[3] = {width, range, width};
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(out.m[row][c], world.m[row][c] * scale[row]);
    EXPECT_EQ(out.m[row][3], 0.0f);
  }
  // The scale must not reach the last row, or the volume would move away from its light.
  EXPECT_EQ(out.GetTranslation(), mth::Vector3(7, 8, 9));
  EXPECT_EQ(out.m[3][3], 1.0f);

  const mth::Matrix44 identity = mth::Matrix44::Identity();
  auto omni = MakeLight(LightType_Omni);
  auto box = MakeLight(LightType_BoxDir);
  auto boxEnv = MakeLight(LightType_BoxEnv);
  auto sphere = MakeLight(LightType_SphereEnv);
  // With an identity matrix the diagonal of each result is the bare scale, so one element per kind
  // is enough to check the margin and the field it came from.
  for (Light* l : {omni.get(), box.get(), boxEnv.get(), sphere.get()}) l->SetMatrix(&identity.m[0][0]);
  omni->GetOmniVolumeMatrix(out);
  EXPECT_FLOAT_EQ(out.m[1][1], 1.05f * omni->mpt_TypeData->t_Omni.t_Far.f32_Radius);
  box->GetBoxDirVolumeMatrix(out);
  EXPECT_FLOAT_EQ(out.m[2][2], 1.05f * box->mpt_TypeData->t_BoxDir.t_Far.z);
  boxEnv->GetBoxEnvVolumeMatrix(out);
  EXPECT_FLOAT_EQ(out.m[0][0], 1.05f * boxEnv->mpt_TypeData->t_BoxEnv.t_Far.x);
  sphere->GetSphereEnvVolumeMatrix(out);
  EXPECT_FLOAT_EQ(out.m[2][2], 1.05f * sphere->mpt_TypeData->t_SphereEnv.t_Far.f32_Radius);

  // The view source looks along local +Y: rows two and three exchanged.
  spot->GetViewMatrixSource(out);
  // The rows are compared with the unscaled world matrix: neither range nor margin may show up in
  // the view source.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out.m[1][c], world.m[2][c]);
    EXPECT_EQ(out.m[2][c], world.m[1][c]);
  }
}

TEST(Light, BoundingVolumesFollowTheKind) {
  struct Case {
    uint8_t kind;
    uint32_t volume;
  };
  for (const Case c : {Case{LightType_Omni, BoundingVolume::kSphere}, Case{LightType_Spot, BoundingVolume::kSpot},
                       Case{LightType_BoxDir, BoundingVolume::kOOBox}, Case{LightType_BoxEnv, BoundingVolume::kOOBox},
                       Case{LightType_SphereEnv, BoundingVolume::kSphere},
                       Case{LightType_InfiniteEnv, BoundingVolume::kInfinite}, Case{LightType_Sun, BoundingVolume::kOOBox},
                       Case{LightType_CubeVolume, BoundingVolume::kOOBox}, Case{LightType_None, BoundingVolume::kInfinite},
                       Case{LightType_ProbeVolume, BoundingVolume::kOOBox},
                       Case{LightType_ProbeSphere, BoundingVolume::kSphere}}) {
    auto light = MakeLight(c.kind);
    ASSERT_NE(light->mp_Volume, nullptr) << int(c.kind);
    EXPECT_EQ(light->mp_Volume->GetKind(), c.volume) << int(c.kind);
    // A count above 1 would mean that making the volume left a reference behind that the light
    // does not give back.
    EXPECT_EQ(light->mp_Volume->GetRefCount(), 1u) << "the light holds the only reference";
  }
  auto box = MakeLight(LightType_BoxDir);
  BoxBounds bounds;
  box->mp_Volume->GetBounds(bounds);
  const LightVector& far = box->mpt_TypeData->t_BoxDir.t_Far;
  // The box is centred on the light in x and z but starts at it in y, so far.y counts as a half
  // length: a far of (50, 60, 70) spans (-50, 0, -70) to (50, 120, 70).
  EXPECT_EQ(bounds.t_Min, mth::Vector3(-far.x, 0.0f, -far.z));
  EXPECT_EQ(bounds.t_Max, mth::Vector3(far.x, 2.0f * far.y, far.z));

  // A selectable probe volume follows the set's volume kind; an unknown
  // kind keeps the volume it has.
  auto select = MakeLight(LightType_ProbeVolumeSelect);
  // The order matters. The unknown kind 7 comes straight after 1, so keeping the old volume shows
  // as the oriented box that 1 made. The expected value below falls through to that box for both.
  for (uint32_t kind : {0u, 2u, 1u, 7u}) {
    select->mpt_ProbeSet->m_volumeKind = kind;
    // The kind was written straight into the probe set, which does not tell the light, so the
    // volume has to be rebuilt by an explicit call.
    select->UpdateBoundingVolume();
    const uint32_t expected = kind == 0 ? BoundingVolume::kInfinite : kind == 2 ? BoundingVolume::kSphere
                                                                                : BoundingVolume::kOOBox;
    EXPECT_EQ(select->mp_Volume->GetKind(), expected) << kind;
  }
}

TEST(Light, ResetWithoutAnInitialStateKeepsChangesButVisibilityAndCapture) {
  auto env = MakeLight(LightType_BoxEnv);
  env->mt_Color = Color32(0x00112233u);
  env->mf_Intensity = 4.0f;
  env->mpt_TypeData->t_BoxEnv.t_Env.mf_EnvParam0 = 0.9f;
  env->mu32_VisibilityMask = 0x3;
  // A made-up address that serves only as a non-null marker. It is compared and cleared but must
  // never be followed.
  auto* slot = reinterpret_cast<EnvLightCubeSlot*>(uintptr_t{0x1000});
  env->SetEnvCapture(slot, false);
  env->ResetToInitialState();
  EXPECT_EQ(env->mt_Color.mu32_Value, 0x00112233u);
  EXPECT_EQ(env->mf_Intensity, 4.0f);
  EXPECT_EQ(env->mpt_TypeData->t_BoxEnv.t_Env.mf_EnvParam0, 0.9f);
  // Two things are reset even with nothing to restore from: the visibility mask goes back to its
  // default, and the capture slot is dropped.
  EXPECT_EQ(env->mu32_VisibilityMask, env->mu32_DefaultVisibilityMask);
  EXPECT_EQ(*env->GetEnvCapture(false), nullptr);
}

TEST(Light, ResetToTheInitialStateRestoresWhatItKeeps) {
  LightBodyValues v;
  v.kind = LightType_Spot;
  v.flags = 0x1 | LightFlag_KeepInitial;
  auto l = LoadBody(v, true);
  ASSERT_TRUE(l.ok);
  Light& light = *l.light;
  // Every field below is moved away from its loaded value, so that after the reset each one shows
  // by itself whether it was restored. The expected values come from the body that was written.
  light.mu32_Flags |= LightFlag_NoSpecular;
  light.mt_Color = Color32(0x00ABCDEFu);
  light.mu8_ChannelMask = 0x80;
  light.mf_Intensity = -2.0f;
  light.mpt_TypeData->t_Spot.f_BigAlpha = 1.2f;
  light.mu8_ShadowBiasScale = 5;
  light.mt_Params.m_normalAttFactor = 0.1f;
  ShadowMapManager shadows;
  ASSERT_TRUE(shadows.Init(ShadowRenderContext()));
  ShadowMapEntry* primary = shadows.GetPoolEntry(0, 0);
  ShadowMapEntry* cached = shadows.GetPoolEntry(0, 1);
  // The link between a light and its shadow map has two ends, the entry's owner and the light's
  // pointer. Both are set by hand here, and the reset has to clear both, or an entry would stay
  // taken by a light that no longer uses it.
  primary->m_owner = cached->m_owner = &light;
  light.mpt_ShadowMap = primary;
  light.mpt_CachedShadowMap = cached;
  light.ResetToInitialState();
  EXPECT_EQ(primary->m_owner, nullptr) << "the maps go back to the manager";
  EXPECT_EQ(cached->m_owner, nullptr);
  EXPECT_EQ(light.mu32_Flags, v.flags);
  EXPECT_EQ(light.mt_Color.mu32_Value, v.colour);
  EXPECT_EQ(light.mu8_ChannelMask, v.channelMask);
  EXPECT_EQ(light.mf_Intensity, v.intensity);
  EXPECT_EQ(light.mpt_TypeData->t_Spot.f_BigAlpha, v.bigAlpha);
  // Not everything is part of the restored state: the shadow bias scale and the normal factor keep
  // the values given to them after loading.
  EXPECT_EQ(light.mu8_ShadowBiasScale, 5) << "bias scale keeps its change";
  EXPECT_EQ(light.mt_Params.m_normalAttFactor, 0.1f) << "normal factor keeps its change";
  EXPECT_EQ(light.mpt_ShadowMap, nullptr);
  EXPECT_EQ(light.mpt_CachedShadowMap, nullptr);
}

TEST(Light, CopiesShareNeitherRecordNorInitialStateAndHoldTheirOwnTextures) {
  settingstest::FakeTextureSource textures;
  LightBodyValues v;
  v.kind = LightType_SphereEnv;
  v.flags = 0x1 | LightFlag_KeepInitial;
  // Nonzero keys make the load ask the source for a mask and an environment texture, whose
  // reference counts are followed below.
  v.maskKey = 0x41;
  v.envKey = 0x42;
  auto l = LoadBody(v, false, &textures);
  ASSERT_TRUE(l.ok);
  Light& source = *l.light;
  source.SetEnvCapture(reinterpret_cast<EnvLightCubeSlot*>(uintptr_t{0x1000}), false);
  Texture* envTexture = source.mpt_TypeData->t_SphereEnv.t_Env.mpt_EnvTexture;
  {
    // The copy lives in a scope of its own so that its destruction can be seen in the counts: 2
    // while both lights exist, 1 once the copy is gone.
    Light copy;
    ASSERT_TRUE(copy.CopyFrom(source));
    EXPECT_EQ(copy.mu8_Type, LightType_SphereEnv);
    ASSERT_NE(copy.mpt_TypeData, source.mpt_TypeData);
    EXPECT_EQ(copy.mpt_TypeData->t_SphereEnv.t_Far.f32_Radius, v.farRadius);
    // The capture slot is the one pointer in the record that must not be copied along with the
    // rest, or two lights would claim the same slot.
    EXPECT_EQ(*copy.GetEnvCapture(false), nullptr) << "the capture stays with the source";
    ASSERT_NE(copy.mpt_Initial, nullptr);
    ASSERT_NE(copy.mpt_Initial, source.mpt_Initial);
    ASSERT_NE(copy.mpt_Initial->mpt_TypeData, source.mpt_Initial->mpt_TypeData);
    EXPECT_EQ(copy.mpt_MaskTexture, source.mpt_MaskTexture);
    EXPECT_EQ(textures.Count(source.mpt_MaskTexture), 2);
    EXPECT_EQ(textures.Count(envTexture), 2);
    // Changing the source's initial colour first makes the reset a real test: had the two shared
    // one initial state, the copy would come back with 0x1.
    source.mpt_Initial->mt_Color = Color32(0x1u);
    copy.ResetToInitialState();
    EXPECT_EQ(copy.mt_Color.mu32_Value, v.colour) << "the copy's initial state is its own";
  }
  EXPECT_EQ(textures.Count(source.mpt_MaskTexture), 1) << "the copy gave its references back";
  EXPECT_EQ(textures.Count(envTexture), 1);
}

TEST(Light, RenderMasksAndDynamicLights) {
  auto cube = MakeLight(LightType_CubeVolume);
  EXPECT_EQ(cube->mu32_RenderFlags, Light::kCubeVolumeRenderMask);
  auto omni = MakeLight(LightType_Omni);
  EXPECT_EQ(omni->mu32_RenderFlags, omni->mu32_EditableRenderMask);
  EXPECT_TRUE(omni->IsDynamic());
  // Either condition alone is enough to make a light not dynamic. The mode is put back to 0 before
  // the flag is set, so that each is tested without the other.
  omni->mu8_Mode = 1;
  EXPECT_FALSE(omni->IsDynamic());
  omni->mu8_Mode = 0;
  omni->mu32_Flags |= LightFlag_NotDynamic;
  EXPECT_FALSE(omni->IsDynamic());
  EXPECT_EQ(omni->AsLight(), static_cast<const LightView*>(omni.get()));
}

// A lighting subsystem of the test's own, as a renderer makes one.
class LightWithLighting : public testing::Test {
 protected:
  // As a member of the fixture it outlives the lights in the test bodies, so a light being
  // destroyed can still tell it to forget that light.
  DeferredShading m_Lighting;
};

TEST_F(LightWithLighting, SunsBecomeTheCurrentSunUnlessTheCurrentOneIsTheMainSun) {
  LightingStages* lighting = &m_Lighting;
  auto first = MakeLight(LightType_Sun);
  auto second = MakeLight(LightType_Sun);
  auto omni = MakeLight(LightType_Omni);
  EXPECT_EQ(lighting->GetSunLight(), nullptr);
  // SetViewport does two jobs: it stores the visibility mask and, for a sun, offers the light to
  // the lighting it is given.
  first->SetViewport(lighting, 0x1);
  EXPECT_EQ(lighting->GetSunLight(), first.get());
  EXPECT_EQ(first->mu32_VisibilityMask, 0x1u);
  second->SetViewport(lighting, 0x1);
  EXPECT_EQ(lighting->GetSunLight(), second.get()) << "an ordinary sun gives way";
  // The flag is checked on the sun that holds the role when another offers itself; setting it does
  // not claim the role by itself.
  second->mu32_Flags |= LightFlag_MainSun;
  first->SetViewport(lighting, 0x1);
  EXPECT_EQ(lighting->GetSunLight(), second.get()) << "the main sun keeps the role";
  omni->SetViewport(lighting, 0x2);
  EXPECT_EQ(lighting->GetSunLight(), second.get());
  second.reset();
  EXPECT_EQ(lighting->GetSunLight(), nullptr) << "a sun that goes is forgotten";
  // The role stays empty after the main sun goes. The remaining sun is not promoted and has to
  // offer itself again.
  first->SetViewport(lighting, 0x1);
  EXPECT_EQ(lighting->GetSunLight(), first.get());
  lighting->SetSunCascadeCount(3);
  EXPECT_EQ(static_cast<DeferredShading*>(lighting)->GetSunCascadeCount(), 3u);
  EXPECT_EQ(first->mu32_OwnerFlags & Light::kOwnerSunBit, Light::kOwnerSunBit) << "a sun is prepared per view";
}

// A sun offers itself to the lighting it is handed, none other; a light
// that goes is forgotten by every lighting that may hold it (two
// renderers' lightings here), and a lighting that went before it is not
// reached.
TEST_F(LightWithLighting, ASunOffersItselfToTheLightingItIsHanded) {
  DeferredShading other;
  auto sun = MakeLight(LightType_Sun);
  sun->SetViewport(&other, 0x1);
  EXPECT_EQ(other.GetSunLight(), sun.get());
  EXPECT_EQ(m_Lighting.GetSunLight(), nullptr) << "another lighting is not told";
  sun->SetViewport(&m_Lighting, 0x1);
  // Offered twice to the same lighting on purpose: the repeat must neither change the current sun
  // nor upset the forgetting when the light is destroyed below.
  sun->SetViewport(&m_Lighting, 0x1);
  EXPECT_EQ(m_Lighting.GetSunLight(), sun.get());
  EXPECT_EQ(other.GetSunLight(), sun.get()) << "each lighting keeps its own sun";
  sun.reset();
  EXPECT_EQ(other.GetSunLight(), nullptr) << "both lightings forget the light that went";
  EXPECT_EQ(m_Lighting.GetSunLight(), nullptr);

  auto kept = MakeLight(LightType_Sun);
  {
    // Here the order of destruction is turned round and the lighting goes first. The light must
    // not keep a pointer to it, or its own destruction would reach freed memory.
    DeferredShading passing;
    kept->SetViewport(&passing, 0x1);
    EXPECT_EQ(passing.GetSunLight(), kept.get());
  }
  kept.reset();  // the lighting it was offered to is gone: nothing is told
}

// The visibility manager prepares every owner it finds in a frame with the
// renderer drawing it: a sun prepared so becomes the current sun of that
// renderer's light pass (by the same rule), other lights do not.
class LightOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before Attach can use its renderer. A failed ASSERT in
    // SetUp also keeps the test body from running without a device.
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
};

TEST_F(LightOnRenderer, ASunPreparedForAFrameBecomesTheCurrentSunOfItsRenderer) {
  LightingStages* lighting = m_Renderer->GetContext().GetLighting();
  ASSERT_NE(lighting, nullptr);
  auto sun = MakeLight(LightType_Sun);
  auto main = MakeLight(LightType_Sun);
  auto omni = MakeLight(LightType_Omni);
  omni->PrepareFrame(1, 0, &m_Renderer->GetContext());
  EXPECT_EQ(lighting->GetSunLight(), nullptr);
  // Without a context the light still does the base's work and takes the frame number 1 as its
  // stamp; only the offer to a lighting is left out.
  sun->PrepareFrame(1, 0, nullptr);
  EXPECT_EQ(lighting->GetSunLight(), nullptr) << "no renderer, no lighting to tell";
  EXPECT_EQ(sun->mi32_PrepareStamp, 1) << "the base's preparation ran";
  sun->PrepareFrame(2, 0, &m_Renderer->GetContext());
  EXPECT_EQ(lighting->GetSunLight(), sun.get());
  main->mu32_Flags |= LightFlag_MainSun;
  // The main sun is prepared before the ordinary one in the same frame. In the other order it
  // would end up current simply by coming last, and the flag would not be tested.
  main->PrepareFrame(3, 0, &m_Renderer->GetContext());
  sun->PrepareFrame(3, 0, &m_Renderer->GetContext());
  EXPECT_EQ(lighting->GetSunLight(), main.get()) << "the main sun keeps the role";
  // The lights are taken out of the renderer's lighting while all of them still exist. The omni
  // light never held the role, so forgetting a light that is not the current sun has to be
  // harmless.
  for (Light* light : {sun.get(), main.get(), omni.get()}) lighting->ForgetLight(*light);
}

}  // namespace
