/*
 * Turns plain structs of values into the bytes of a stored settings payload. The order of the
 * writer calls is the format: each block writes its version word and then compares that version
 * with thresholds to choose the fields that follow. RenderSettings writes the whole payload, calls
 * PostProcess for the nested block from version 4 on, and hands version 0 to Legacy.
 * WriteRenderSettings and WritePostProcess each run one such pass on a fresh writer and return its
 * bytes.
 */
#pragma once
// Writes render-settings and post-process payloads of any stored version,
// field by field in the stored order, in either byte order. The values are
// the tests' own (each field distinct, so a field read into the wrong place
// shows); what a version does not store is simply not written.
//
//   testsupport::RenderSettingsValues v;   // distinct values throughout
//   v.version = 12;
//   std::vector<uint8_t> bytes = testsupport::WriteRenderSettings(v, bigEndian);
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

// The values of one post-process block. Members are grouped by subject, and PostProcess alone
// fixes the stored order: bloomScale, for one, is stored in three separate places. The default
// version 35 writes every member except obsoleteWord.
struct PostProcessValues {
  uint32_t version = 35;
  uint32_t on = 1;
  uint32_t effectEnableBits = 0x00018001u;
  float downscaleConstant[4] = {0.3f, 0.6f, 0.1f, 0.5f};
  float brightPassThreshold[4] = {0.8f, 0.7f, 0.6f, 0.5f};
  float blurRadius = 3.5f;
  uint32_t blurRadiusCurveKey = 0;
  float bloomScale[4] = {1.5f, 1.25f, 0.5f, 0.25f};
  uint32_t starOn = 3, keepBloomOn = 1, godRaysOn = 5;  // only bit 0 counts
  float starLength = 2.5f, starIntensity = 1.75f, starParams[2] = {0.375f, 0.625f};
  uint32_t adaptationOn = 7;
  float luminanceMin = 0.2f, luminanceMax = 50.0f, adaptationRate = 0.02f, luminanceScale = 8.0f;
  float godRayThreshold = 0.35f, godRayLength = 2.0f, godRayWeight = 0.75f;
  uint32_t godRaysSkyOnly = 1, sunDirectionOverrideOn = 1;
  float sunDirection[4] = {0.0f, 0.6f, 0.8f, 0.0f};
  uint8_t dofFlagByte = 1;
  float dof[8] = {1.1f, 0.6f, 2.2f, 1.3f, 30.0f, 60.0f, 2.5f, 5.0f};
  uint32_t dofExtra = 77;
  uint8_t remapFlagByte = 1;
  uint32_t curveKeys[4] = {0, 0, 0, 0};
  float saturation = 0.4f, remapMaskDefault = 0.3f;
  uint32_t refractionFlags = 0xA;
  float remanenceStrength = 0.45f, remanenceTimeLimit = 0.2f, remanenceAmount = 0.6f;
  float noiseIntensity = 0.65f;
  float zoom[4] = {0.4f, 0.45f, 1.5f, 2.0f};
  float boxBlur[4] = {3.0f, 4.0f, 0.5f, 0.75f};
  // In member order: burst, width, height, mask, drift A, drift B, count.
  int32_t glitch[7] = {9, 11, 5, 1, 21, 12, 256};
  float shake[8] = {2.5f, 1.5f, 4.0f, 8.0f, 6.0f, 2.0f, 1.5f, 0.5f};
  uint32_t shakeTextureKey = 0;
  float shakeJitter[2] = {11.0f, 12.0f};
  float shakeHarmonic = 41.0f, shakeRandomness = 9.0f;
  uint32_t shakeCurveKeys[4] = {0, 0, 0, 0};
  uint32_t shakeColor = 0x11223344u;
  // In member order: centre x, centre y, strength, amount, params 0-3.
  float zoomEx[8] = {0.1f, 0.2f, 6.0f, 1.5f, -0.25f, -0.75f, 0.25f, 0.75f};
  // Stored by version 22 alone.
  uint32_t obsoleteWord = 0xDEADBEEFu;
  float fourValues[4] = {0.5f, 2.0f, 3.0f, 4.0f};
  uint32_t vignettingMode = 2;
  float vignettingF = 1.5f;
  uint32_t vignettingTextureKey = 0;
  float vignettingRadius = 0.6f, vignettingHalfWidth = 0.3f;
  uint32_t fullscreenColorFlags = 2, fullscreenColor = 0x800000FFu;
  float fullscreenColorMaskDefault = 0.4f;
  uint32_t depthFogOn = 1;
  uint32_t depthFogColors[3] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};  // A, B, C
  float depthFogVector[3] = {0.5f, 0.25f, 0.125f};
  float depthFogNear = 8.0f, depthFogFar = 80.0f, depthFogFactorP = 0.5f;
  float chromaticAberration = 0.05f;
};

// The values of a whole payload. Each nested block has a version of its own that does not follow
// the outer one, so a test can pair an old fog block with a new payload. The legacy members are
// used only when version is 0.
struct RenderSettingsValues {
  uint32_t version = 23;
  uint8_t headerByte = 0x5A, priority = 7, rank = 3, viewMask = 0x0D, reservedMask = 0x0E;
  uint32_t backColor = 0x11223344u, color1 = 0x55667788u, color2 = 0x99AABBCCu;
  uint8_t noLocalLights = 1;
  float lightScale = 1.25f, envLightScale = 0.75f;
  uint32_t lightTint = 0x80402010u;
  float lightFactors[4] = {0.5f, 1.5f, 0.25f, 1.0f};
  uint32_t borderVersion = 1;
  uint32_t borderFlags = 1;
  float borderHeight = 12.5f;
  uint32_t borderColor = 0xFF000080u;
  uint32_t viewVersion = 4;
  float farClip = 5000.0f, nearClip = 0.1f, viewScale = 1.5f, visibilityPercent = 80.0f, distance = 9000.0f;
  uint8_t extraByteA = 3, extraByteB = 4;
  uint32_t viewWords[4] = {10, 11, 12, 13};
  uint32_t fogVersion = 7;
  uint32_t fogFlags = 0x21, fogColor = 0xFF102030u, fogColor2 = 0xFF405060u;
  float fogDensity = 2.0f, fogOffset = 0.25f, fogRange = 40.0f, fogIntensity = 0.8f;
  uint32_t smogTextureKey = 0;
  float smogTexScale[2] = {0.2f, 0.3f};
  uint32_t hdrVersion = 6;
  float hdr[46] = {};  // word n at index n - 1; filled by the constructor
  uint32_t edgeAAVersion = 2, edgeAAMode = 2, edgeAAFlags = 1;
  float edgeAA[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  uint32_t miscVersion = 3, miscWord = 9;
  float misc[3] = {30.0f, 2.0f, 3.0f};
  // Written only below version 8; a count above 1 adds four filler bytes.
  uint32_t obsoleteCount = 2;
  PostProcessValues postProcess;
  uint32_t slotMaskWord = 0x3FFFFFFFu;
  float blendInTime = 0.5f, blendOutTime = 1.5f;
  uint32_t skyWord = 1, skyVersion = 8;
  // Zenith, horizon, sun, halo (each c3 first as stored), seven values,
  // back colour (c3 first), layer scale: filled by the constructor.
  float skyHead[28] = {};
  float skyLayers[4][8] = {};
  uint32_t skySunHaloOn = 1, skyBackColorOn = 1;
  uint32_t materialOptionVersion = 1, materialOption = 0x42;
  uint32_t screenBorderVersion = 1, screenBorderFlags = 1;
  float screenBorderHeight = 10.0f;
  uint32_t screenBorderColor = 0xFF000000u;
  // The oldest layout: the old version word and the marker decision.
  uint32_t legacyVersion = 14;
  // Read only when legacyVersion is above 3: true writes the marker word and legacyBlockVersion,
  // false a zero word and no block.
  bool legacyMarker = true;
  uint32_t legacyBlockVersion = 3;

  // Fills the arrays with runs of distinct values: hdr holds 100 to 145, so word n is 99 + n;
  // skyHead runs from 0.01 to 0.28; skyLayers from 2 to 33, layer 1 starting at 10.
  RenderSettingsValues() {
    for (int i = 0; i < 46; ++i) hdr[i] = 100.0f + static_cast<float>(i);
    for (int i = 0; i < 28; ++i) skyHead[i] = 0.01f * static_cast<float>(i + 1);
    for (int l = 0; l < 4; ++l)
      for (int i = 0; i < 8; ++i) skyLayers[l][i] = 2.0f + static_cast<float>(l * 8 + i);
  }
};

// Appends fields to one growing payload. The small writers return the writer so that calls chain
// in stored order. Nothing resets it, so a second pass on the same writer would append to the
// first.
class SettingsPayloadWriter {
 public:
  explicit SettingsPayloadWriter(bool bigEndian) : m_w(0, 0, bigEndian) {}

  SettingsPayloadWriter& U32(uint32_t v) { m_w.U32(v); return *this; }
  SettingsPayloadWriter& F32(float v) { m_w.F32(v); return *this; }
  SettingsPayloadWriter& U8(uint8_t v) { m_w.Bytes(&v, 1); return *this; }
  // Writes n bytes of 0xEE, not zeros, so a reader that takes one of them for a field gets a
  // nonzero value.
  SettingsPayloadWriter& Zeros(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) U8(0xEE);  // filler that is skipped
    return *this;
  }
  // A flag word whose first stored byte is given, whatever the byte order.
  SettingsPayloadWriter& FlagWord(uint8_t first) {
    // Written as raw bytes because a U32 would move the flag byte to the other end when the byte
    // order changes.
    const uint8_t bytes[4] = {first, 0xF0, 0xF0, 0xF0};
    m_w.Bytes(bytes, 4);
    return *this;
  }
  // Refers to the payload inside the writer, so it must be copied before the writer goes.
  const std::vector<uint8_t>& Bytes() const { return m_w.Payload(); }

  // Writes the block in stored order, which is not the order in which versions added fields: the
  // version 27 sun direction precedes the version 2 depth of field. The tests mix >= and >, so
  // mind the edge: version 9 stores blurRadiusCurveKey (w >= 9) but not the adaptation values (w >
  // 9).
  void PostProcess(const PostProcessValues& p) {
    const uint32_t w = p.version;
    U32(w).U32(p.on);
    if (w >= 5) U32(p.effectEnableBits);
    U32(0).U32(0);  // both switches are forced on by the reader
    for (float f : p.downscaleConstant) F32(f);
    for (float f : p.brightPassThreshold) F32(f);
    F32(p.blurRadius);
    if (w >= 9) U32(p.blurRadiusCurveKey);
    if (w >= 1) F32(p.bloomScale[0]).F32(p.bloomScale[1]);
    if (w > 3) {
      U32(p.starOn).U32(p.keepBloomOn).U32(p.godRaysOn);
      F32(p.starLength).F32(p.starIntensity).F32(p.starParams[0]).F32(p.starParams[1]).F32(p.bloomScale[2]);
    }
    if (w > 9) U32(p.adaptationOn).F32(p.luminanceMin).F32(p.luminanceMax).F32(p.adaptationRate).F32(p.luminanceScale);
    if (w > 10) F32(p.bloomScale[3]);
    if (w > 11) {
      F32(p.godRayThreshold).F32(p.godRayLength);
      if (w > 31) F32(p.godRayWeight);
    }
    if (w > 26) {
      U32(p.godRaysSkyOnly).U32(p.sunDirectionOverrideOn);
      for (float f : p.sunDirection) F32(f);
    }
    if (w > 1) {
      FlagWord(p.dofFlagByte);
      for (float f : p.dof) F32(f);
      if (w > 34) U32(p.dofExtra);
    }
    if (w > 2) {
      FlagWord(p.remapFlagByte);
      for (uint32_t k : p.curveKeys) U32(k);
    }
    if (w > 5) F32(p.saturation);
    if (w > 14) F32(p.remapMaskDefault);
    if (w > 25) U32(p.refractionFlags);
    if (w > 6) F32(p.remanenceStrength).F32(p.remanenceTimeLimit).F32(p.remanenceAmount);
    if (w > 7) F32(p.noiseIntensity);
    if (w > 12)
      for (float f : p.zoom) F32(f);
    if (w > 13)
      for (float f : p.boxBlur) F32(f);
    // The mask, member 3, is stored last: the defaults go out as 9, 11, 5, 21, 12, 256, 1.
    if (w > 15)
      for (int i : {0, 1, 2, 4, 5, 6, 3}) U32(static_cast<uint32_t>(p.glitch[i]));
    if (w > 17)
      for (float f : p.shake) F32(f);
    if (w > 18) U32(p.shakeTextureKey).F32(p.shakeJitter[0]).F32(p.shakeJitter[1]).F32(p.shakeHarmonic).F32(p.shakeRandomness);
    if (w > 19) {
      for (uint32_t k : p.shakeCurveKeys) U32(k);
      U32(p.shakeColor);
    }
    // Params 1 and 2 are stored swapped, so the default params go out as -0.25, 0.25, -0.75, 0.75.
    if (w > 20)
      for (int i : {0, 1, 2, 3, 4, 6, 5, 7}) F32(p.zoomEx[i]);
    // An equality, not a threshold: versions 21 and 23 do not have this word.
    if (w == 22) U32(p.obsoleteWord);
    if (w > 24)
      for (float f : p.fourValues) F32(f);
    if (w > 27) U32(p.vignettingMode).F32(p.vignettingF).U32(p.vignettingTextureKey);
    if (w > 28) F32(p.vignettingRadius).F32(p.vignettingHalfWidth);
    if (w > 29) U32(p.fullscreenColorFlags).U32(p.fullscreenColor).F32(p.fullscreenColorMaskDefault);
    if (w >= 31) {
      // The colours are stored C, A, B, while the array holds A, B, C.
      U32(p.depthFogOn).U32(p.depthFogColors[2]).U32(p.depthFogColors[0]).U32(p.depthFogColors[1]);
      for (float f : p.depthFogVector) F32(f);
      F32(p.depthFogNear).F32(p.depthFogFar);
      if (w > 32) F32(p.depthFogFactorP);
    }
    // The leading word is a constant 1 and not one of the values.
    if (w > 33) U32(1).F32(p.chromaticAberration);
  }

  // Writes the layout that follows a zero version word. Only the old version, the marker and the
  // block version carry meaning; the rest is filler whose length must fit the version. The
  // defaults (14, marker, block version 3) give 226 bytes.
  void Legacy(const RenderSettingsValues& v) {
    Zeros(32);
    const uint32_t o = v.legacyVersion;
    U32(o);
    if (o > 1) {
      Zeros(8);
      // Four bytes for each listed version that is exceeded: 14 exceeds five of them and adds 20
      // bytes, 15 adds 24.
      for (uint32_t above : {2u, 5u, 6u, 4u, 11u, 14u})
        if (o > above) Zeros(4);
      if (o > 9) {
        Zeros(28);
        // Reached only by version 10, which has 52 bytes here where later versions have 40.
        if (o < 11) Zeros(12);
        Zeros(12);
      }
    }
    if (o > 3) {
      // Stays 0 without the marker, which drops the tail below just as a marked block of version 0
      // does.
      uint32_t x = 0;
      if (v.legacyMarker) {
        x = v.legacyBlockVersion;
        U32(0xC0DEC0DEu).U32(x).Zeros(4);
        if (x < 2) Zeros(4);
      } else {
        U32(0).Zeros(4);
      }
      if (x != 0) {
        Zeros(10);
        if (x > 2) Zeros(8);
      }
    }
    if (o > 7) {
      if (o > 8) Zeros(4);
      Zeros(24 + 36);
    }
    if (o > 12) Zeros(12);
    if (o >= 14) Zeros(16);
  }

  // Writes the outer fields and the nested blocks in stored order. Nothing is padded to alignment,
  // so one field too many or too few shifts all that follows.
  void RenderSettings(const RenderSettingsValues& v) {
    const uint32_t ver = v.version;
    U32(ver);
    // The zero word is already out at this point; the old layout's own version word comes after 32
    // bytes of filler.
    if (ver == 0) {
      Legacy(v);
      return;
    }
    U8(v.headerByte).U8(v.priority);
    if (ver > 17) U8(v.rank);
    U8(v.viewMask).U8(v.reservedMask);
    U32(v.backColor).U32(v.color1).U32(v.color2);
    if (ver > 16) U8(v.noLocalLights);
    if (ver > 18) F32(v.lightScale).F32(v.envLightScale).U32(v.lightTint);
    if (ver > 20)
      for (float f : v.lightFactors) F32(f);
    // All four words are written whatever borderVersion says; the same holds for the material
    // option and screen border blocks at the end.
    U32(v.borderVersion).U32(v.borderFlags).F32(v.borderHeight).U32(v.borderColor);
    // View block.
    const uint32_t b = v.viewVersion;
    U32(b).F32(v.farClip);
    if (b > 2) F32(v.nearClip);
    if (b > 3) F32(v.viewScale);
    // The two filler bytes bring the two single bytes up to four.
    F32(v.visibilityPercent).F32(v.distance).U8(v.extraByteA).U8(v.extraByteB).Zeros(2);
    U32(v.viewWords[0]).U32(v.viewWords[1]);
    if (b >= 2) U32(v.viewWords[2]).U32(v.viewWords[3]);
    // Fog block.
    const uint32_t f = v.fogVersion;
    U32(f).U32(v.fogFlags).U32(v.fogColor);
    // Fog versions below 4 have filler between the live fields, so each piece must stay in its
    // place: version 3 has 8, 4, 32 and 8 bytes, version 1 lacks the last 8.
    if (f < 4) Zeros(8);
    F32(v.fogDensity);
    if (f < 4) Zeros(4);
    F32(v.fogOffset);
    if (f < 4) Zeros(32);
    if (f > 1) {
      if (f < 4) Zeros(8);
      U32(0xDEADBEEFu);
    }
    if (f > 2) U32(v.fogColor2).F32(v.fogRange);
    if (f > 4) U32(v.smogTextureKey);
    if (f > 5) F32(v.smogTexScale[0]).F32(v.smogTexScale[1]);
    if (f >= 7) F32(v.fogIntensity);
    // HDR block, word numbers from 1.
    U32(v.hdrVersion);
    // Turns a word number into an index: hdr(12) writes v.hdr[11], which is 111 by default.
    // Numbers must lie between 1 and 46.
    auto hdr = [&](uint32_t n) { F32(v.hdr[n - 1]); };
    for (uint32_t n : {2u, 3u, 4u, 6u, 8u, 10u}) hdr(n);
    // From version 6 on these three follow word 10 as a group; they are not sorted in between
    // words 6 to 10.
    if (v.hdrVersion > 5)
      for (uint32_t n : {7u, 9u, 11u}) hdr(n);
    hdr(12);
    for (uint32_t n = 14; n <= 25; ++n) hdr(n);
    // Stored in exactly this order. Words 1, 32 to 39, 41 and 44 to 46 are not written at all.
    for (uint32_t n : {40u, 31u, 43u, 42u, 30u, 5u, 13u}) hdr(n);
    for (uint32_t n = 26; n <= 29; ++n) hdr(n);
    // Edge anti-aliasing and misc blocks.
    U32(v.edgeAAVersion).U32(v.edgeAAMode).U32(v.edgeAAFlags);
    if (v.edgeAAVersion >= 2)
      for (float x : v.edgeAA) F32(x);
    U32(v.miscVersion).U32(v.miscWord);
    // Up to version 1 eight filler bytes stand where version 2 has the single float misc[0];
    // version 3 adds two more floats.
    if (v.miscVersion <= 1)
      Zeros(8);
    else
      F32(v.misc[0]);
    if (v.miscVersion >= 3) F32(v.misc[1]).F32(v.misc[2]);
    // An obsolete block whose length depends on both the version and the count: with the default
    // count of 2, version 1 writes 20 bytes and version 7 writes 80.
    if (ver < 8) {
      U32(v.obsoleteCount).Zeros(4);
      if (v.obsoleteCount > 1) Zeros(4);
      Zeros(8);
      if (ver > 1) Zeros(52);
      if (ver > 2) Zeros(8);
    }
    // The nested block goes by its own version, so an outer version of 4 can still carry a
    // post-process block of version 35.
    if (ver >= 4) PostProcess(v.postProcess);
    if (ver >= 6) U32(v.slotMaskWord);
    if (ver > 6) F32(v.blendInTime).F32(v.blendOutTime);
    if (ver > 13) {
      U32(v.skyWord);
      // A zero skyWord leaves out the version word and counts as version 0: the 28 head values are
      // still written, but no layers and no switches.
      const uint32_t sv = v.skyWord != 0 ? v.skyVersion : 0;
      if (v.skyWord != 0) U32(v.skyVersion);
      for (float x : v.skyHead) F32(x);
      // None below version 6, two at 6, four from 7 on. A layer is eight floats, so four take 128
      // bytes.
      const uint32_t layers = sv >= 7 ? 4 : (sv == 6 ? 2 : 0);
      for (uint32_t l = 0; l < layers; ++l)
        for (float x : v.skyLayers[l]) F32(x);
      if (sv >= 8) U32(v.skySunHaloOn).U32(v.skyBackColorOn);
    }
    if (ver > 14) U32(v.materialOptionVersion).U32(v.materialOption);
    if (ver > 21) U32(v.screenBorderVersion).U32(v.screenBorderFlags).F32(v.screenBorderHeight).U32(v.screenBorderColor);
  }

 private:
  ResourceFileWriter m_w;
};

// Returns a copy by value, since Bytes refers into the local writer.
inline std::vector<uint8_t> WriteRenderSettings(const RenderSettingsValues& v, bool bigEndian = false) {
  SettingsPayloadWriter w(bigEndian);
  w.RenderSettings(v);
  return w.Bytes();
}

// The block alone, starting with its own version word and without any render-settings fields
// before it.
inline std::vector<uint8_t> WritePostProcess(const PostProcessValues& p, bool bigEndian = false) {
  SettingsPayloadWriter w(bigEndian);
  w.PostProcess(p);
  return w.Bytes();
}

}  // namespace testsupport
