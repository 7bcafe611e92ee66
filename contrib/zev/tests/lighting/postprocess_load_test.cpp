// The post-process block of every version: fields from the version that
// introduced them, standard values for the rest, and the rules that do not
// follow the file (forced switches, enable bits from flag bytes, derived
// depth-fog factor). Keys are requested only when valid, once the whole
// payload was read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lighting/postprocesssettings.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsreader.h"
#include "settingsfakes.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace {

using settingstest::ByteReader;
using testsupport::PostProcessValues;

// One row per stored field or group of fields: the version it first appears in and two checks. The
// version test builds a table of these rows, loads one block per version and byte order through
// LoadBlock, and for each row runs exactly one of the checks. A newly stored field needs a row
// here, or nothing ties it to the version that introduced it.
struct Field {
  const char* name;
  uint32_t from;  // stored when W >= from
  // Compares the loaded settings with the values the writer was given. Equality is exact even for
  // floats, so a reader that rescales or rounds a stored value fails here.
  std::function<bool(const PostProcessSettings&, const PostProcessValues&)> isWritten;
  // Run for versions below `from`, where the payload lacks the field and the settings must still
  // hold what their constructor gave them.
  std::function<bool(const PostProcessSettings&)> isStandard;
};

// Writes v as a payload in the given byte order and loads it back into p. The result is that of
// Load alone; `consumedAll` tells whether the stream stopped exactly at the payload's end, which
// catches a field read in the wrong version even where the values happen to agree.
bool LoadBlock(PostProcessSettings& p, const PostProcessValues& v, bool bigEndian, bool* on, bool* consumedAll) {
  std::vector<uint8_t> bytes = testsupport::WritePostProcess(v, bigEndian);
  ByteReader r(bytes, bigEndian);
  SettingsReader reader(r.reader);
  const bool ok = p.Load(reader, on);
  // Load only collects the keys it meets, and this call sends the requests. It comes after the
  // block is read, the same order a full record has to keep.
  reader.IssueRequests();
  *consumedAll = r.stream.Tell() == bytes.size();
  return ok;
}

// Covers versions 0 to 35 in both byte orders, 72 loads in all. At version 3, for example, the
// rows from 1 and 2 must show written values, while "star" (from 4) and all later rows must show
// standard ones.
TEST(PostProcessLoad, EveryVersionReadsItsFieldsAndKeepsTheStandardValuesOfTheOthers) {
  const std::vector<Field> fields = {
      {"bloomScale s0", 1, [](auto& p, auto& v) { return p.bloomScale.x == v.bloomScale[0]; },
       [](auto& p) { return p.bloomScale.x == 1.0f; }},
      {"dof", 2, [](auto& p, auto& v) { return p.dof.dofBorderRadius == v.dof[7] && p.dof.dofRange1[1] == v.dof[2]; },
       [](auto& p) { return p.dof.dofBorderRadius == 4.0f; }},
      {"star", 4,
       [](auto& p, auto& v) {
         // The star row covers several values that arrive together in version 4, among them the
         // god-ray switch and the third bloom scale. The god-ray length has its own row because it
         // is stored only from 12.
         return p.starLength == v.starLength && p.starIntensity == v.starIntensity && p.starOn == 1 &&
                p.godRaysOn == 1 && p.bloomScale.z == v.bloomScale[2];
       },
       [](auto& p) { return p.starLength == 1.0f && p.starOn == 0 && p.bloomScale.z == 1.0f; }},
      {"saturation", 6, [](auto& p, auto& v) { return p.colorRemap.saturation == v.saturation; },
       [](auto& p) { return p.colorRemap.saturation == 1.0f; }},
      {"remanence", 7, [](auto& p, auto& v) { return p.remanence.remanenceAmount == v.remanenceAmount; },
       [](auto& p) { return p.remanence.remanenceAmount == 0.0f && p.remanence.remanenceStrength == 0.25f; }},
      {"noiseIntensity", 8, [](auto& p, auto& v) { return p.noise.noiseIntensity == v.noiseIntensity; },
       [](auto& p) { return p.noise.noiseIntensity == 0.5f; }},
      {"adaptation", 10,
       [](auto& p, auto& v) { return p.adaptationOn == 1 && p.luminanceScale == v.luminanceScale; },
       [](auto& p) { return p.adaptationOn == 0 && p.luminanceScale == 10.0f; }},
      {"bloomScale s3", 11, [](auto& p, auto& v) { return p.bloomScale.w == v.bloomScale[3]; },
       [](auto& p) { return p.bloomScale.w == 0.75f; }},
      {"godRayLength", 12, [](auto& p, auto& v) { return p.godRayLength == v.godRayLength; },
       [](auto& p) { return p.godRayLength == 1.0f; }},
      {"zoomBlur", 13, [](auto& p, auto& v) { return p.zoomBlur.zoomAmount == v.zoom[3]; },
       [](auto& p) { return p.zoomBlur.zoomAmount == 1.0f; }},
      {"boxBlur", 14, [](auto& p, auto& v) { return p.boxBlur.boxBlurY == v.boxBlur[1]; },
       [](auto& p) { return p.boxBlur.boxBlurY == 2.0f; }},
      {"remapMaskDefault", 15, [](auto& p, auto& v) { return p.colorRemap.remapMaskDefault == v.remapMaskDefault; },
       [](auto& p) { return p.colorRemap.remapMaskDefault == 1.0f; }},
      {"glitch", 16,
       [](auto& p, auto& v) {
         return p.glitch.glitchMaskOn == v.glitch[3] && p.glitch.glitchDriftA == v.glitch[4] &&
                p.glitch.glitchPacketCount == v.glitch[6];
       },
       [](auto& p) { return p.glitch.glitchPacketCount == 512 && p.glitch.glitchMaskOn == 0; }},
      {"shake", 18, [](auto& p, auto& v) { return p.shake.shakeEndScaleY == v.shake[7]; },
       [](auto& p) { return p.shake.shakeEndScaleY == 1.0f; }},
      {"shakeHarmonic", 19, [](auto& p, auto& v) { return p.shake.shakeHarmonic == v.shakeHarmonic; },
       [](auto& p) { return p.shake.shakeHarmonic == 40.0f; }},
      {"shakeColor", 20,
       [](auto& p, auto& v) { return p.shake.shakeColor.mu32_Value == v.shakeColor && (p.shake.shakeFlags & 1); },
       [](auto& p) { return p.shake.shakeColor.mu32_Value == 0 && p.shake.shakeFlags == 0; }},
      {"zoomBlurEx", 21,
       [](auto& p, auto& v) {
         // The settings' parameters 1 and 2 match stored values 5 and 6, an offset of four.
         // Checking two neighbours shows a shift by one that a single value could hide.
         return p.zoomBlurEx.zoomExParams[1] == v.zoomEx[5] && p.zoomBlurEx.zoomExParams[2] == v.zoomEx[6];
       },
       [](auto& p) { return p.zoomBlurEx.zoomExParams[1] == -0.5f; }},
      {"fourValues", 25, [](auto& p, auto& v) { return p.fourValues[3] == v.fourValues[3]; },
       [](auto& p) { return p.fourValues[3] == 1.0f; }},
      {"refractionFlags", 26, [](auto& p, auto& v) { return p.refractionFlags == v.refractionFlags; },
       [](auto& p) { return p.refractionFlags == 0; }},
      {"sunDirection", 27, [](auto& p, auto& v) { return p.sunDirection.z == v.sunDirection[2] && p.godRaysSkyOnly; },
       [](auto& p) { return p.sunDirection.z == 0.0f && !p.godRaysSkyOnly; }},
      {"vignettingF", 28, [](auto& p, auto& v) { return p.vignetting.vignettingF == v.vignettingF; },
       [](auto& p) { return p.vignetting.vignettingF == 1.0f && p.vignetting.vignettingMode == 1; }},
      {"vignettingRadius", 29, [](auto& p, auto& v) { return p.vignetting.vignettingRadius == v.vignettingRadius; },
       [](auto& p) { return p.vignetting.vignettingRadius == 0.5f; }},
      {"fullscreenColor", 30,
       [](auto& p, auto& v) {
         // The standard flags are 1 and not 0, so versions before 30 must leave this word alone
         // rather than clear it.
         return p.fullscreenColor.mu32_Value == v.fullscreenColor && p.fullscreenColorFlags == v.fullscreenColorFlags;
       },
       [](auto& p) { return p.fullscreenColor.mu32_Value == 0 && p.fullscreenColorFlags == 1; }},
      {"depthFog", 31,
       [](auto& p, auto& v) {
         // Checking the first and the last colour catches a wrong order or count. depthFogFactorQ
         // has no value of its own in the file: Load derives it from the fog's on word, so it is
         // compared with 1 and not with a written number.
         return p.depthFogColors[2].mu32_Value == v.depthFogColors[2] &&
                p.depthFogColors[0].mu32_Value == v.depthFogColors[0] && p.depthFogFar == v.depthFogFar &&
                p.depthFogFactorQ == 1.0f;
       },
       [](auto& p) {
         return p.depthFogColors[1].mu32_Value == 0xFFFFFFFFu && p.depthFogFar == 50.0f && p.depthFogFactorQ == 0.0f;
       }},
      {"godRayWeight", 32, [](auto& p, auto& v) { return p.godRayWeight == v.godRayWeight; },
       [](auto& p) { return p.godRayWeight == 0.5f; }},
      {"depthFogFactorP", 33, [](auto& p, auto& v) { return p.depthFogFactorP == v.depthFogFactorP; },
       [](auto& p) { return p.depthFogFactorP == 1.0f; }},
      {"chromaticAberration", 34, [](auto& p, auto& v) { return p.chromaticAberration == v.chromaticAberration; },
       [](auto& p) { return p.chromaticAberration == 0.0f; }},
      {"dofExtra", 35, [](auto& p, auto& v) { return p.dof.dofExtra == v.dofExtra; },
       [](auto& p) { return p.dof.dofExtra == 0; }},
  };

  for (const bool bigEndian : {false, true}) {
    // The upper bound is the highest `from` in the table. A new version needs both a row and a
    // higher bound, or its fields are never checked as written.
    for (uint32_t w = 0; w <= 35; ++w) {
      SCOPED_TRACE("version " + std::to_string(w) + (bigEndian ? " big-endian" : " little-endian"));
      // Only the version is set, so the other values are the writer's defaults. These must differ
      // from the standard values of the settings, or a field that Load skips would still pass as
      // written.
      PostProcessValues v;
      v.version = w;
      PostProcessSettings p;
      bool on = false, consumedAll = false;
      ASSERT_TRUE(LoadBlock(p, v, bigEndian, &on, &consumedAll));
      EXPECT_TRUE(on);
      EXPECT_TRUE(consumedAll) << "every stored byte is read, no more";
      EXPECT_EQ(p.brightPassOn, 1u) << "forced on whatever the file holds";
      EXPECT_EQ(p.bloomObjectsOn, 1u);
      // These two have no row in the table because they are expected from version 0 on.
      EXPECT_EQ(p.downscaleConstant.y, v.downscaleConstant[1]);
      EXPECT_EQ(p.blurRadius, v.blurRadius);
      for (const Field& f : fields) {
        if (w >= f.from)
          EXPECT_TRUE(f.isWritten(p, v)) << f.name << " is stored from version " << f.from;
        else
          EXPECT_TRUE(f.isStandard(p)) << f.name << " keeps its standard value";
      }
    }
  }
}

// Each enable bit has up to two sources, and the flag byte wins over the word. With version 5 and
// bytes 1,0 the word 0x18011 gains bit 2 and loses bit 4, giving 0x18005. With version 4 the word
// is not stored, so the bits start from 0 and bytes 1,1 give 0x14.
TEST(PostProcessLoad, EnableBitsComeFromTheWordAndTheFlagBytes) {
  struct Case {
    uint32_t version;
    uint8_t dofByte, remapByte;
    uint32_t expected;
  };
  // The word itself is stored from 5; the depth-of-field flag byte (bit 2)
  // from 2 and the colour-remap one (bit 4) from 3 overwrite their bits.
  const Case cases[] = {
      {1, 1, 1, 0},
      {2, 1, 1, 0x4},
      {4, 1, 1, 0x14},
      {4, 0, 1, 0x10},
      {4, 0, 0, 0},
      {5, 0, 0, 0x00018001u},
      {5, 1, 0, 0x00018005u},
      {5, 0, 1, 0x00018011u},
  };
  for (const bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      PostProcessValues v;
      v.version = c.version;
      v.effectEnableBits = 0x00018011u;  // bit 4 set: a zero flag byte clears it
      v.dofFlagByte = c.dofByte;
      v.remapFlagByte = c.remapByte;
      PostProcessSettings p;
      // Needed only as out-parameters; this test reads neither.
      bool on, all;
      ASSERT_TRUE(LoadBlock(p, v, bigEndian, &on, &all));
      EXPECT_EQ(p.effectEnableBits, c.expected)
          << "version " << c.version << " bytes " << int(c.dofByte) << "," << int(c.remapByte);
    }
  }
}

// The factor depends on the on word only where the fog block is stored, so the writer's default
// version has to be 31 or later; below that the factor stays 0 for both cases.
TEST(PostProcessLoad, OnWordAndDerivedDepthFogFactor) {
  for (const uint32_t fogOn : {0u, 1u}) {
    PostProcessValues v;
    v.on = 0;
    v.depthFogOn = fogOn;
    PostProcessSettings p;
    // Starts as true so that the false expected below can only come from Load.
    bool on = true, all;
    ASSERT_TRUE(LoadBlock(p, v, false, &on, &all));
    EXPECT_FALSE(on);
    EXPECT_EQ(p.depthFogFactorQ, fogOn ? 1.0f : 0.0f);
  }
  // Through the record: the block's on word becomes m_postProcessOn.
  testsupport::RenderSettingsValues rv;
  rv.postProcess.on = 0;
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(rv);
  ByteReader r(bytes);
  RenderSettings s;
  uint32_t version;
  ASSERT_TRUE(s.Load(r.reader, &version, nullptr));
  EXPECT_EQ(s.m_postProcessOn, 0u);
}

TEST(PostProcessLoad, KeysAreRequestedWhenValidAndAfterTheWholePayload) {
  // Nothing passes the preloader to Load, yet it collects the curve requests, so it has to exist
  // before the load starts.
  settingstest::FakePreloader preloader;
  settingstest::FakeTextureSource textures;
  testsupport::RenderSettingsValues v;
  v.smogTextureKey = 0x100;
  v.postProcess.blurRadiusCurveKey = 0x200;
  v.postProcess.curveKeys[0] = 0x201;
  v.postProcess.curveKeys[2] = 0x203;  // 1 and 3 are the invalid key
  v.postProcess.shakeTextureKey = 0x300;
  v.postProcess.shakeCurveKeys[3] = 0x304;
  // A texture key of 0 counts as no texture: it is missing from the requests checked below and its
  // pointer stays null.
  v.postProcess.vignettingTextureKey = 0;

  // Declared after the two fakes and therefore destroyed before them, so the texture source
  // outlives the record that was loaded with it.
  RenderSettings s;
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, true);
  ByteReader r(bytes, true);
  uint32_t version;
  ASSERT_TRUE(s.Load(r.reader, &version, &textures));

  std::vector<big::Key> curveKeys;
  // Curves alone go through the preloader, each with the curve loader as its callback; texture
  // keys go to the texture source.
  for (const auto& req : preloader.m_Requests) {
    curveKeys.push_back(req.key);
    EXPECT_EQ(req.callback, &ColorCurve::LoadResource);
  }
  EXPECT_EQ(curveKeys, (std::vector<big::Key>{0x200, 0x201, 0x203, 0x304}));
  // Stops the test here if the count is off, since the lines below index requests 1 to 3 directly.
  ASSERT_EQ(preloader.m_Requests.size(), 4u);
  EXPECT_EQ(preloader.m_Requests[1].out, reinterpret_cast<void**>(&s.m_postProcess.colorRemap.curveSet1[0]));
  // The third request fills slot 2, not slot 1: skipping an invalid key must not shift later
  // curves down. The address lies inside s, so a record copied or moved while a request is pending
  // would leave it pointing at the old one.
  EXPECT_EQ(preloader.m_Requests[2].out, reinterpret_cast<void**>(&s.m_postProcess.colorRemap.curveSet1[2]));
  EXPECT_EQ(preloader.m_Requests[3].out, reinterpret_cast<void**>(&s.m_postProcess.shake.shakeCurves[3]));
  EXPECT_EQ(textures.m_Requested, (std::vector<big::Key>{0x100, 0x300}));
  EXPECT_NE(s.m_fog.m_smogTexture, nullptr);
  EXPECT_NE(s.m_postProcess.shake.shakeTexture, nullptr);
  EXPECT_EQ(s.m_postProcess.vignetting.vignettingTextureA, nullptr);

  // Registration hands over every texture held; release drops and clears.
  Texture* smog = s.m_fog.m_smogTexture;
  // Takes no argument, so the record must have kept the source given to Load. Two textures are
  // expected, smog and shake; the absent vignetting texture is not handed over.
  s.RegisterTextures();
  EXPECT_EQ(textures.m_Registered.size(), 2u);
  s.ReleaseTextures();
  EXPECT_EQ(s.m_fog.m_smogTexture, nullptr);
  // Uses the pointer saved before the release, because the field itself is null by now.
  EXPECT_EQ(textures.Count(smog), 0);
}

// Both keys are valid here, unlike the 0 in the test above, so the null pointers come from the
// missing source alone. Load must still succeed.
TEST(PostProcessLoad, WithoutATextureSourceNamedTexturesAreAbsent) {
  testsupport::RenderSettingsValues v;
  v.smogTextureKey = 0x100;
  v.postProcess.vignettingTextureKey = 0x101;
  std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v);
  ByteReader r(bytes);
  RenderSettings s;
  uint32_t version;
  ASSERT_TRUE(s.Load(r.reader, &version, nullptr));
  EXPECT_EQ(s.m_fog.m_smogTexture, nullptr);
  EXPECT_EQ(s.m_postProcess.vignetting.vignettingTextureA, nullptr);
  s.RegisterTextures();  // nothing to hand over, nothing to fail
}

}  // namespace
