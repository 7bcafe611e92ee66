// Light bodies of every version and kind, in both byte orders: what each
// version stores is read into its field, what it lacks takes the loader's
// value, and the whole body is consumed.
#include <gtest/gtest.h>

#include "lightsupport.h"
#include "settingsfakes.h"

namespace {

using lighttest::LoadBody;
using lighttest::Record;
using testsupport::LightBodyValues;
using namespace zev;

// Writes light bodies from a set of known values, loads them back and compares the light and its
// type record with what was written. Where a version stores a field the written value is expected,
// elsewhere a fixed default, so the conditions in the checks spell out the version limits of the
// format. Comparing consumed with size catches a part read too short or too long even when the
// fields agree. The two entries here are the byte order flag handed to the writer and the loader.
constexpr bool kLoadOrders[] = {false, true};

TEST(LightLoad, EveryVersionAndKindReadsTheWholeBody) {
  // Kind 11 is left out. The 14 kinds, 36 versions and two byte orders make 1008 bodies.
  const uint8_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
  for (bool big : kLoadOrders) {
    for (uint32_t version = 0; version <= 35; ++version) {
      for (uint8_t kind : kinds) {
        LightBodyValues v;
        v.version = version;
        v.kind = kind;
        // These flags switch on optional parts of the body, so their lengths are covered by the
        // consumed check as well.
        v.flags = 0x1 | 0x40 | 0x400000;  // shadows and the variance pair
        v.oldShadowFlags = 1;
        auto l = LoadBody(v, big);
        SCOPED_TRACE(testing::Message() << "version " << version << " kind " << int(kind) << " big " << big);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.consumed, l.size);
        // The loaded kind can differ from the written one, because some old kinds are converted
        // while loading.
        EXPECT_EQ(l.light->mu8_Type, testsupport::EffectiveLightKind(v));
        EXPECT_EQ(l.light->mu8_Mode, v.mode);
        EXPECT_EQ(l.light->mu8_ChannelMask, v.channelMask);
        EXPECT_EQ(l.light->mt_Color.mu32_Value, v.colour);
        EXPECT_EQ(l.light->mf_Intensity, v.intensity);
        // Below version 31 the loader sets this flag itself; from 31 on it stays clear, as in the
        // flags written here.
        EXPECT_EQ((l.light->mu32_Flags & LightFlag_ForwardShadow) != 0, version < 31);
      }
    }
  }
}

TEST(LightLoad, OlderKindsBecomeOmniLightsAndReadAnOmniPart) {
  struct Case {
    uint32_t version;
    uint8_t kind;
    uint8_t expected;
  };
  for (bool big : kLoadOrders) {
    // Kind 1 becomes an omni light at both version 2 and 35, while kind 8 does so only up to 16
    // and is an infinite environment from 17. The cases 16 and 17 pin that limit.
    for (const Case c : {Case{35, 1, LightType_Omni}, Case{16, 8, LightType_Omni}, Case{17, 8, LightType_InfiniteEnv},
                         Case{2, 1, LightType_Omni}}) {
      LightBodyValues v;
      v.version = c.version;
      v.kind = c.kind;
      auto l = LoadBody(v, big);
      ASSERT_TRUE(l.ok);
      EXPECT_EQ(l.light->mu8_Type, c.expected) << c.version << "/" << int(c.kind);
      EXPECT_EQ(l.consumed, l.size);
      if (c.expected == LightType_Omni) {
        // The radii show that the bytes following the header were read as an omni part, not merely
        // that the kind was renamed.
        EXPECT_EQ(Record(l).t_Omni.t_Near.f32_Radius, v.nearRadius);
        EXPECT_EQ(Record(l).t_Omni.t_Far.f32_Radius, v.farRadius);
      }
    }
  }
}

TEST(LightLoad, AnUntaggedFirstWordIsVersionZeroWithTheKindInItsLowByte) {
  for (bool big : kLoadOrders) {
    LightBodyValues v;
    // Without the tag the first word can't carry a version, so its low byte is taken as the kind.
    v.tagged = false;
    v.kind = LightType_Direct;
    v.mode = 2;
    v.channelMask = 0x30;
    auto l = LoadBody(v, big);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.consumed, l.size);
    EXPECT_EQ(l.light->mu8_Type, LightType_Direct);
    EXPECT_EQ(l.light->mu8_Mode, 2) << "the byte after the word is the mode";
    EXPECT_EQ(l.light->mu8_ChannelMask, 0x30);
    EXPECT_EQ(Record(l).t_Omni.t_Far.f32_Radius, v.farRadius);
    EXPECT_NE(l.light->mu32_Flags & LightFlag_NoAmbientOcclusion, 0u) << "old non-environment kinds";
  }
}

TEST(LightLoad, SunPartsOfEachVersionRange) {
  for (bool big : kLoadOrders) {
    // The versions come in pairs around the limits: 14 and 15 for the arrays, 19 and 20 for the
    // cascade fade flag, 23 and 24 for the factor, the bias byte and the volume bounds flag.
    for (uint32_t version : {3u, 14u, 15u, 19u, 20u, 23u, 24u, 35u}) {
      LightBodyValues v;
      v.version = version;
      v.kind = LightType_Sun;
      v.flags = 0x1 | LightFlag_CascadeFade | LightFlag_SunVolumeBounds;
      auto l = LoadBody(v, big);
      SCOPED_TRACE(version);
      ASSERT_TRUE(l.ok);
      EXPECT_EQ(l.consumed, l.size) << "15 to 23 consume 30 array words";
      const LightSun& sun = Record(l).t_Sun;
      // The flag is written in each body but dropped below version 20.
      EXPECT_EQ((l.light->mu32_Flags & LightFlag_CascadeFade) != 0, version >= 20);
      if (version < 24) {
        // Older bodies store the reciprocal, so a written factor of 4 would load as 0.25; from 24
        // on the number is taken as it stands.
        EXPECT_FLOAT_EQ(sun.f_CascadeFactor, 1.0f / v.cascadeFactor);
        EXPECT_EQ(sun.mu8_ShadowBiasParam, 255) << "although a byte was read";
        // The loader adds this flag, which the body did not have, and clears the volume bounds
        // flag, which it did.
        EXPECT_NE(l.light->mu32_Flags & LightFlag_VsmParams, 0u);
        EXPECT_EQ(l.light->mu32_Flags & LightFlag_SunVolumeBounds, 0u);
      } else {
        EXPECT_EQ(sun.f_CascadeFactor, v.cascadeFactor);
        EXPECT_EQ(sun.mu8_ShadowBiasParam, v.biasParam);
        EXPECT_NE(l.light->mu32_Flags & LightFlag_SunVolumeBounds, 0u);
      }
      // Only version 3 lacks the count here. The refresh arrives later, at 19, and the mode at 25;
      // the defaults are 4, 4 and 0.
      EXPECT_EQ(sun.mu8_CascadeCount, version >= 4 ? v.cascadeCount : 4);
      EXPECT_EQ(sun.mu8_CascadeRefresh, version >= 19 ? v.cascadeRefresh : 4);
      EXPECT_EQ(sun.mu8_CascadeMode, version >= 25 ? v.cascadeMode : 0);
      EXPECT_EQ(sun.t_SunVolumMin.y, version >= 5 ? v.sunMin[1] : -10.0f);
      EXPECT_EQ(sun.f_ThresholdFarCulling, version >= 13 ? v.thresholdFarCulling : 7.0f);
      // Four arrays of four make 16 compared values. Versions 15 to 23 take up 30 words for them,
      // and the consumed check above accounts for the words not compared.
      const float* arrays[4] = {sun.f_ShwBiasBaseVP, sun.f_ShwBiasSlopeVP, sun.f_ShwBiasDistVP, sun.f_CascadeVP};
      for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(arrays[a][i], version >= 15 ? v.sunArrays[a][i] : 1.0f);
    }
  }
}

TEST(LightLoad, ACascadeCountAboveFourIsCutToFour) {
  LightBodyValues v;
  v.kind = LightType_Sun;
  // A count of 9 and a refresh of 7 both end at 4. The per-cascade arrays of the sun hold four
  // entries, so a larger count would index past them.
  v.cascadeCount = 9;
  v.cascadeRefresh = 7;
  auto l = LoadBody(v, false);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(Record(l).t_Sun.mu8_CascadeCount, 4);
  EXPECT_EQ(Record(l).t_Sun.mu8_CascadeRefresh, 4);
}

TEST(LightLoad, ShadowParametersOnlyWithCastShadowsFromVersion33) {
  for (bool big : kLoadOrders) {
    // 0x41 is 0x1 with the cast shadows bit 0x40 added.
    for (uint32_t flags : {0x1u, 0x41u}) {
      for (uint32_t version : {32u, 33u}) {
        LightBodyValues v;
        v.version = version;
        v.kind = LightType_Spot;
        v.flags = flags;
        auto l = LoadBody(v, big);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.consumed, l.size);
        // Of the four combinations only version 33 with 0x41 stores the pair; the other three have
        // to give 0.2 and 0.33.
        const bool read = version >= 33 && (flags & 0x40);
        EXPECT_EQ(l.light->mf_ShadowParamA, read ? v.shadowParamA : 0.2f);
        EXPECT_EQ(l.light->mf_ShadowParamB, read ? v.shadowParamB : 0.33f);
      }
    }
  }
}

TEST(LightLoad, VersionDependentDefaultsAndLegacyFlags) {
  struct Case {
    uint32_t version;
    uint32_t flags;
  };
  for (bool big : kLoadOrders) {
    // The cases lie on both sides of the version limits, and version 10 appears with and without
    // the legacy flags because the flags alone decide its render mask.
    for (const Case c : {Case{10, 0x1 | LightFlag_LegacyRenderMask | LightFlag_LegacyNoNormalAtt},
                         Case{10, 0x1}, Case{28, 0x1}, Case{29, 0x1}, Case{33, 0x1 | LightFlag_LegacyNoNormalAtt},
                         Case{34, 0x1 | LightFlag_LegacyNoNormalAtt | LightFlag_NoSelfIllum},
                         Case{22, 0x1 | LightFlag_NoSelfIllum}, Case{3, 0x1}, Case{16, 0x1}}) {
      LightBodyValues v;
      v.version = c.version;
      v.flags = c.flags;
      v.kind = LightType_Spot;
      auto l = LoadBody(v, big);
      ASSERT_TRUE(l.ok);
      SCOPED_TRACE(c.version);
      const Light& light = *l.light;
      if (c.version >= 34)
        EXPECT_EQ(light.mt_Params.m_normalAttFactor, v.normalFactor);
      else
        EXPECT_EQ(light.mt_Params.m_normalAttFactor, (c.flags & LightFlag_LegacyNoNormalAtt) ? 0.0f : 1.0f);
      // Once turned into a factor, the old flag is removed. From 34 on bit 0x20 is kept as
      // written.
      EXPECT_EQ(light.mu32_Flags & LightFlag_LegacyNoNormalAtt, c.version >= 34 ? c.flags & 0x20 : 0u);
      // Three ranges: up to version 10 a legacy flag picks 0x8000 or 0x4000, from 11 to 28 the
      // stored mask gains 0x4000, and from 29 it is used unchanged.
      if (c.version >= 11)
        EXPECT_EQ(light.mu32_EditableRenderMask, v.renderMask | (c.version < 29 ? 0x4000u : 0u));
      else
        EXPECT_EQ(light.mu32_EditableRenderMask, (c.flags & LightFlag_LegacyRenderMask) ? 0x8000u : 0x4000u);
      EXPECT_EQ(light.mu32_RenderFlags, light.mu32_EditableRenderMask) << "the render mask reaches the base";
      EXPECT_EQ(light.mf_ShadowLodDist, c.version >= 30 ? v.lodDist : 25.0f);
      EXPECT_EQ(light.mu32_DefaultVisibilityMask, c.version >= 32 ? v.visibility : 0xffffu);
      EXPECT_EQ(light.mu8_ShadowBiasScale, v.biasScale);
      EXPECT_EQ(light.mu8_ShadowQuality, c.version >= 16 ? v.shadowQuality : 2);
      EXPECT_EQ(light.mu8_ShadowUpdate, c.version >= 16 ? v.shadowUpdate : 2);
      // Version 22 writes the bit and must lose it; version 34 writes it and must keep it.
      EXPECT_EQ(light.mu32_Flags & LightFlag_NoSelfIllum, c.version >= 23 ? c.flags & LightFlag_NoSelfIllum : 0u);
      EXPECT_EQ((light.mu32_Flags & LightFlag_NoAmbientOcclusion) != 0, c.version < 21);
      EXPECT_EQ(Record(l).t_Spot.f_ShaftIntensity, c.version >= 9 ? v.shaft[2] : 1.0f);
    }
  }
}

TEST(LightLoad, OldShadowFlagsAndTheShaftIntensityByLuminance) {
  LightBodyValues v;
  v.version = 7;
  v.kind = LightType_Spot;
  // At version 7 the separate old shadow word, not the main flags, turns on shadow casting.
  v.oldShadowFlags = 1;
  auto l = LoadBody(v, true);
  ASSERT_TRUE(l.ok);
  EXPECT_NE(l.light->mu32_Flags & LightFlag_CastShadows, 0u);

  for (uint32_t version : {34u, 35u}) {
    LightBodyValues s;
    s.version = version;
    s.kind = LightType_BoxDir;
    s.flags = 0x1 | LightFlag_CastShadows | LightFlag_Shaft;
    auto box = LoadBody(s, false);
    ASSERT_TRUE(box.ok);
    // Up to version 34 the stored intensity is divided by the light's luminance, so the expected
    // value needs the loaded light, whose colour and intensity are already in place. From 35 it is
    // taken as stored.
    const float expected = version < 35 ? s.shaft[2] / box.light->GetLuminance() : s.shaft[2];
    EXPECT_FLOAT_EQ(Record(box).t_BoxDir.f_ShaftIntensity, expected) << version;
  }
}

TEST(LightLoad, EnvironmentPartsAndTextureKeysAreRequestedAfterTheBody) {
  settingstest::FakeTextureSource textures;
  for (uint32_t version : {5u, 25u, 26u}) {
    LightBodyValues v;
    v.version = version;
    v.kind = LightType_BoxEnv;
    v.envKey = 0x1111;
    v.maskKey = 0x2222;
    v.shaftKey = 0;
    // The fake source is shared by the three versions, so earlier requests must be cleared for the
    // list to compare exactly.
    textures.m_Requested.clear();
    auto l = LoadBody(v, true, &textures);
    ASSERT_TRUE(l.ok);
    SCOPED_TRACE(version);
    const LightBoxEnv& env = Record(l).t_BoxEnv;
    EXPECT_EQ(env.t_Far.z, v.boxFar[2]);
    EXPECT_EQ(env.t_Env.mf_EnvParam0, v.envParams[0]);
    EXPECT_EQ(env.t_Env.mf_EnvParam5, v.envParams[5]);
    EXPECT_EQ(env.t_Env.mu32_EnvParam6, v.envParam6);
    EXPECT_EQ(env.t_Env.t_OffsetRendering.z, v.offsetRendering[2]);
    EXPECT_EQ(env.t_Env.mf_EnvParam4, version >= 6 ? v.envParams[4] : 0.0f);
    // Version 5 requests nothing, 25 only the mask and 26 the mask and then the environment
    // texture. The order counts, and the shaft key 0 never appears.
    std::vector<big::Key> expected;
    if (version >= 9) expected.push_back(0x2222);
    if (version >= 26) expected.push_back(0x1111);
    EXPECT_EQ(textures.m_Requested, expected) << "invalid keys are not requested";
    EXPECT_EQ(env.t_Env.mpt_EnvTexture != nullptr, version >= 26);
    EXPECT_EQ(l.light->GetEnvTexture(), env.t_Env.mpt_EnvTexture);
    EXPECT_EQ(env.t_Env.mpt_EnvCapture, nullptr);
  }
}

TEST(LightLoad, KindPartsLandInTheirFields) {
  for (bool big : kLoadOrders) {
    LightBodyValues v;
    v.kind = LightType_Spot;
    auto spot = LoadBody(v, big);
    ASSERT_TRUE(spot.ok);
    EXPECT_EQ(Record(spot).t_Spot.f_LittleAlpha, v.littleAlpha);
    EXPECT_EQ(Record(spot).t_Spot.f_BigAlpha, v.bigAlpha);
    EXPECT_EQ(Record(spot).t_Spot.f_ShaftSpeedModulator, v.shaft[1]);

    v.kind = LightType_SphereEnv;
    auto sphere = LoadBody(v, big);
    ASSERT_TRUE(sphere.ok);
    EXPECT_EQ(Record(sphere).t_SphereEnv.t_Far.f32_Radius, v.farRadius);
    EXPECT_EQ(Record(sphere).t_SphereEnv.t_Env.mf_EnvParam2, v.envParams[2]);

    v.kind = LightType_CubeVolume;
    auto cube = LoadBody(v, big);
    ASSERT_TRUE(cube.ok);
    EXPECT_EQ(Record(cube).t_Cube.mu32_Words[5], v.cube[5]);
    EXPECT_EQ(Record(cube).t_Cube.f_HalfExtent, 3.0f);
    // The cube volume takes a fixed render mask on the base, unlike the spot, whose base mask
    // follows its editable one.
    EXPECT_EQ(cube.light->mu32_RenderFlags, Light::kCubeVolumeRenderMask);

    v.kind = LightType_Spot;
    // The values are reused from the cube load, so the kind is set back first; the flag then
    // brings the variance pair into the body.
    v.flags = 0x1 | LightFlag_VsmParams;
    auto vsm = LoadBody(v, big);
    ASSERT_TRUE(vsm.ok);
    EXPECT_EQ(vsm.light->m_vsmEpsilon, v.vsmEpsilon);
    EXPECT_EQ(vsm.light->m_vsmLightBleedingScale, v.vsmBleeding);
  }
}

TEST(LightLoad, KeepInitialMakesAnInitialStateAndASecondLoadWithoutItFreesIt) {
  LightBodyValues v;
  v.kind = LightType_Spot;
  v.flags = 0x1 | LightFlag_KeepInitial;
  auto l = LoadBody(v, false);
  ASSERT_TRUE(l.ok);
  ASSERT_NE(l.light->mpt_Initial, nullptr);
  // The initial state has a type record as well, holding the values of the load that made it.
  ASSERT_NE(l.light->mpt_Initial->mpt_TypeData, nullptr);
  EXPECT_EQ(l.light->mpt_Initial->mpt_TypeData->t_Spot.f_BigAlpha, v.bigAlpha);
  EXPECT_EQ(l.light->mpt_Initial->mt_Color.mu32_Value, v.colour);

  v.flags = 0x1;
  std::vector<uint8_t> bytes = testsupport::WriteLightBody(v, false);
  // Loads into the same light, so the initial state of the first load would remain if it were not
  // freed here.
  ASSERT_TRUE(lighttest::LoadBytes(*l.light, bytes, false));
  EXPECT_EQ(l.light->mpt_Initial, nullptr);
}

}  // namespace
