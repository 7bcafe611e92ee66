#pragma once
// Writes the stored forms of materials: texture-coordinate modifier stacks,
// BasicOpaque parameter blocks of every stored version, material masks,
// material-group and material-list resources, field by field in the stored
// order and in either byte order (the writer's payload order). Values are
// the tests' own and distinct, so a field read into the wrong place shows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

// One stored modifier: a translation (kind 1) or a scale (kind 2) with its
// fields, an unknown class, or the old tile animation whose 20 bytes are
// skipped.
struct StoredModifier {
  std::string className;
  float a = 0, b = 0;
  uint32_t flags = 0;
};

inline void WriteClassName(ResourceFileWriter& w, const std::string& name, uint32_t version) {
  if (version < 7) {
    char raw[64] = {};
    std::memcpy(raw, name.data(), name.size() < 64 ? name.size() : 64);
    w.Bytes(raw, 64);
  } else {
    w.U32(static_cast<uint32_t>(name.size()));
    w.Bytes(name.data(), name.size());
  }
}

inline void WriteModifierStack(ResourceFileWriter& w, uint32_t version, uint8_t mode, uint8_t subMode,
                               uint8_t modeValue, const std::vector<StoredModifier>& modifiers) {
  w.U32(version);
  if (version < 6) return;
  const uint8_t head[4] = {mode, subMode, modeValue, static_cast<uint8_t>(modifiers.size())};
  w.Bytes(head, 4);
  for (const StoredModifier& m : modifiers) {
    WriteClassName(w, m.className, version);
    if (m.className == "Zev_UVModifier_TileAnimationFixedDT") {
      for (int i = 0; i < 5; ++i) w.U32(0xEEEEEEEEu);
      continue;
    }
    w.U32(1).U32(1);  // base version, enabled
    if (m.className == "Zev_UVModifier_Translation") {
      w.U32(1).F32(m.a).F32(m.b).U32(m.flags);
    } else if (m.className == "Zev_UVModifier_Scale") {
      w.U32(3).F32(m.a).F32(m.b).F32(0.5f).F32(0.5f).U32(m.flags);
    } else {
      w.U32(1).U32(0x12345678u);  // data of a class no reader knows
    }
  }
}

// BasicOpaque's parameter block.
struct BasicOpaqueValues {
  uint32_t version = 20;
  uint32_t colourPart = 2, shininessPart = 2;
  uint32_t colourKey = 0, detailKey = 0, detailMaskKey = 0, maskKey = 0, shininessKey = 0, shininessDetailKey = 0,
           sharedMaskKey = 0, bumpKey = 0, bumpDetailKey = 0, extraKey = 0;
  uint32_t colourOn = 1, maskOn = 1, detailOn = 1, detailMaskOn = 0, maskTextureOn = 1;
  float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};  // c0..c3
  float colourMultiplier = 1.5f;
  float detailFactor = 0.25f;
  float detailColour[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  float detailMultiplier = 2.5f, alphaReference = 0.375f;
  uint32_t uv2Details = 1;
  uint32_t shininessOn = 1;
  float shininess = 3.5f;
  uint32_t shininessDetailOn = 0;
  float shininessDetailFactor = 0.125f;
  uint32_t shininessMaskOn = 0;
  uint32_t bumpWord = 3;  // bump on, object-space normals
  uint32_t bumpDetailOn = 7;
  float bumpDetailFactor = 0.625f;
  uint32_t bumpMaskOn = 9;
  float specularPower = 24.0f, environmentB = 0.75f, fresnel = 0.9f, environmentIntensity = 1.25f;
  uint32_t extraOn = 0, color2Mod = 1, atlas = 1, atlasUV1 = 2, atlasUV2 = 4, instanceColour = 1, levelDesign = 1;
  std::vector<StoredModifier> colourStack, detailStack, detailMaskStack;
  // The colour stack's projection: mode (1 projected), source | plane, bone.
  uint8_t colourProjection[3] = {0, 0, 0};
};

inline void WriteColour(ResourceFileWriter& w, const float c[4]) {
  for (int i = 3; i >= 0; --i) w.F32(c[i]);
}

inline void WriteBasicOpaque(ResourceFileWriter& w, const BasicOpaqueValues& v) {
  w.U32(v.version);
  if (v.version < 15) return;
  if (v.version == 15) {
    w.U32(v.uv2Details).U32(v.colourKey).U32(v.colourOn).U32(v.maskOn);
    WriteColour(w, v.colour);
    w.F32(v.colourMultiplier).U32(v.detailKey).U32(v.detailOn).F32(v.detailFactor).U32(v.detailMaskKey);
    w.U32(v.detailMaskOn);
    WriteColour(w, v.detailColour);
    w.F32(v.detailMultiplier).U32(v.shininessKey).U32(v.shininessOn);
    for (int i = 0; i < 5; ++i) w.F32(-9.0f);
    w.F32(-8.0f);  // the sixth word, replaced further on
    w.F32(v.specularPower).F32(v.environmentB).F32(v.fresnel).F32(v.environmentIntensity).F32(v.shininess);
    w.U32(v.shininessDetailKey).U32(v.shininessDetailOn).F32(v.shininessDetailFactor).U32(v.sharedMaskKey);
    w.U32(v.shininessMaskOn);
    for (int i = 0; i < 8; ++i) w.U32(0xDDDDDDDDu);
    w.U32(v.bumpKey).U32(v.bumpWord & 1).U32(v.bumpDetailKey).U32(v.bumpDetailOn).F32(v.bumpDetailFactor);
    w.U32(v.bumpMaskOn).U32(v.extraKey).U32(v.extraOn).F32(v.alphaReference);
    for (int i = 0; i < 3; ++i) w.U32(0xDDDDDDDDu);
    WriteModifierStack(w, 7, v.colourProjection[0], v.colourProjection[1], v.colourProjection[2], v.colourStack);
    WriteModifierStack(w, 7, 0, 0, 0, v.detailStack);
    WriteModifierStack(w, 7, 0, 0, 0, v.detailMaskStack);
  } else {
    w.U32(v.colourPart).U32(v.colourKey).U32(v.colourOn).U32(v.maskOn);
    WriteColour(w, v.colour);
    w.F32(v.colourMultiplier).U32(v.detailKey).U32(v.detailOn).F32(v.detailFactor).U32(v.detailMaskKey);
    w.U32(v.detailMaskOn);
    WriteColour(w, v.detailColour);
    w.F32(v.detailMultiplier).F32(v.alphaReference);
    if (v.colourPart > 1) w.U32(v.maskTextureOn).U32(v.maskKey);
    WriteModifierStack(w, 7, v.colourProjection[0], v.colourProjection[1], v.colourProjection[2], v.colourStack);
    w.U32(1).U32(v.uv2Details);
    WriteModifierStack(w, 7, 0, 0, 0, v.detailStack);
    w.U32(v.shininessPart).U32(v.shininessKey).U32(v.shininessOn);
    if (v.shininessPart < 2)
      for (int i = 0; i < 4; ++i) w.U32(0xDDDDDDDDu);
    w.F32(v.shininess).U32(v.shininessDetailKey).U32(v.shininessDetailOn).F32(v.shininessDetailFactor);
    w.U32(v.shininessMaskOn);
    w.U32(1).U32(v.bumpKey).U32(v.bumpWord).U32(v.bumpDetailKey).U32(v.bumpDetailOn).F32(v.bumpDetailFactor);
    w.U32(v.bumpMaskOn);
    w.U32(1).U32(v.sharedMaskKey);
    WriteModifierStack(w, 7, 0, 0, 0, v.detailMaskStack);
    w.U32(1).F32(v.specularPower).F32(v.environmentB).F32(v.fresnel).F32(v.environmentIntensity);
    if (v.version < 19)
      for (int i = 0; i < 9; ++i) w.U32(0xDDDDDDDDu);
    w.U32(1).U32(v.extraKey).U32(v.extraOn);
  }
  w.U32(v.color2Mod);
  if (v.version >= 17) w.U32(v.atlas).U32(v.atlasUV1).U32(v.atlasUV2);
  if (v.version >= 18) w.U32(v.instanceColour);
  if (v.version >= 20) w.U32(v.levelDesign);
}

// The engine's sprite material's block (its stored version 7): texture 0
// with its switch, the colour (stored alpha first) and intensity, an empty
// coordinate stack, the blend index and texture 1 with its switch.
struct SimpleSpriteValues {
  uint32_t texture0 = 0, texture0On = 1;
  float colour[4] = {1, 1, 1, 1};  // red, green, blue, alpha
  float intensity = 1.0f;
  uint32_t blendIndex = 1;
  uint32_t texture1 = 0, texture1On = 0;
};

inline void WriteSimpleSprite(ResourceFileWriter& w, const SimpleSpriteValues& v) {
  w.U32(7).U32(v.texture0).U32(v.texture0On);
  for (int i = 3; i >= 0; --i) w.F32(v.colour[i]);
  w.F32(v.intensity);
  WriteModifierStack(w, 7, 0, 0, 0, {});
  w.U32(v.blendIndex).U32(v.texture1).U32(v.texture1On);
}

// The bloom-object material's block: version, texture key, colour c0..c3,
// the intensity (version 1 and above), a coordinate stack with one
// translation, the texture switch (version 2 and above).
struct LDRBloomValues {
  uint32_t version = 2;
  uint32_t texture = 0xFFFFFFFFu;
  float colour[4] = {1, 1, 1, 1};
  float intensity = 1.0f;
  uint32_t textureOn = 0;
};

inline void WriteLDRBloom(ResourceFileWriter& w, const LDRBloomValues& v) {
  w.U32(v.version).U32(v.texture);
  for (float c : v.colour) w.F32(c);
  if (v.version != 0) w.F32(v.intensity);
  WriteModifierStack(w, 7, 0, 0, 0, {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}});
  if (v.version >= 2) w.U32(v.textureOn);
}

// The post-process mask's block: version 2 stores the red and green modes
// as four switches (red one, red zero, green one, green zero), the others
// as two words; the third mode from version 4; then a coordinate stack
// with one translation.
struct PostProcessMaskValues {
  uint32_t version = 4;
  uint32_t texture = 0xFFFFFFFFu;
  uint32_t redMode = 0, greenMode = 0, thirdMode = 0;
};

inline void WritePostProcessMask(ResourceFileWriter& w, const PostProcessMaskValues& v) {
  w.U32(v.version).U32(v.texture);
  if (v.version == 2) {
    w.U32(v.redMode == 1).U32(v.redMode == 2).U32(v.greenMode == 1).U32(v.greenMode == 2);
  } else {
    w.U32(v.redMode).U32(v.greenMode);
  }
  if (v.version >= 4) w.U32(v.thirdMode);
  WriteModifierStack(w, 7, 0, 0, 0, {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}});
}

// The refraction material's block: version; first texture key and switch,
// the alpha-mask switch (version 4 and above), strength and three spare
// words; the first stack; the second stack, texture key and switch
// (version 2 and above); animation flags, frame count and speed (version 3
// and above). Each stack holds the given modifiers.
struct RefractionValues {
  uint32_t version = 4;
  uint32_t texture0 = 0xFFFFFFFFu, texture0On = 1, alphaMask = 1;
  float strength = 0.75f, spare0 = 0.5f, spare1 = 0.25f;
  uint32_t spare2 = 9;
  std::vector<StoredModifier> firstStack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  std::vector<StoredModifier> secondStack = {{"Zev_UVModifier_Scale", 2.0f, 3.0f, 0}};
  uint32_t texture1 = 0xFFFFFFFFu, texture1On = 1;
  uint32_t animationFlags = 3;
  float frameCount = 8.0f, speed = 2.0f;
};

inline void WriteRefraction(ResourceFileWriter& w, const RefractionValues& v) {
  w.U32(v.version);
  if (v.version == 0) return;
  w.U32(v.texture0).U32(v.texture0On);
  if (v.version >= 4) w.U32(v.alphaMask);
  w.F32(v.strength).F32(v.spare0).F32(v.spare1).U32(v.spare2);
  WriteModifierStack(w, 7, 0, 0, 0, v.firstStack);
  if (v.version >= 2) {
    WriteModifierStack(w, 7, 0, 0, 0, v.secondStack);
    w.U32(v.texture1).U32(v.texture1On);
  }
  if (v.version >= 3) w.U32(v.animationFlags).F32(v.frameCount).F32(v.speed);
}

// The crack-dirt material's block (version 7 and above store fields; a
// lower version is the word alone): UV2 switch; diffuse key, switch,
// colour c3..c0, multiplier; mask key, switch; specular key, switch,
// colour c3..c0, multiplier; four stored zeros (last first); bump key,
// switch; from version 8 five stored ones (4th, 3rd, 1st, 2nd, 5th); value
// D, two stored values, blend mode, fade start and end; the coordinate
// stack; from version 9 three stored zeros; from version 10 range centre
// and half-width, noise value A, key, switch, values B and C.
struct CrackDirtValues {
  uint32_t version = 10;
  uint32_t uv2Details = 1;
  uint32_t diffuse = 0xFFFFFFFFu, diffuseOn = 1;
  float diffuseColour[4] = {0.1f, 0.2f, 0.3f, 0.4f};  // c0..c3
  float diffuseMultiplier = 2.0f;
  uint32_t mask = 0xFFFFFFFFu, maskOn = 0;
  uint32_t specular = 0xFFFFFFFFu, specularOn = 1;
  float specularColour[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  float specularMultiplier = 3.0f;
  float storedZeros[4] = {11, 12, 13, 14};  // written 3, 2, 1, 0
  uint32_t bump = 0xFFFFFFFFu, bumpOn = 1;
  float storedOnes[5] = {21, 22, 23, 24, 25};  // written 3, 2, 0, 1, 4
  float valueD = 0.75f;
  float storedPair[2] = {31, 32};
  uint32_t blendMode = 11;
  float fadeStart = 10.0f, fadeEnd = 20.0f;
  std::vector<StoredModifier> stack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  float storedLate[3] = {41, 42, 43};
  float rangeCentre = 0.4f, rangeHalfWidth = 0.3f, noiseA = 4.0f;
  uint32_t noise = 0xFFFFFFFFu, noiseOn = 1;
  float noiseB = 0.6f, noiseC = 0.2f;
};

inline void WriteCrackDirt(ResourceFileWriter& w, const CrackDirtValues& v) {
  w.U32(v.version);
  if (v.version < 7) return;
  w.U32(v.uv2Details).U32(v.diffuse).U32(v.diffuseOn);
  for (int i = 3; i >= 0; --i) w.F32(v.diffuseColour[i]);
  w.F32(v.diffuseMultiplier).U32(v.mask).U32(v.maskOn).U32(v.specular).U32(v.specularOn);
  for (int i = 3; i >= 0; --i) w.F32(v.specularColour[i]);
  w.F32(v.specularMultiplier);
  for (int i = 3; i >= 0; --i) w.F32(v.storedZeros[i]);
  w.U32(v.bump).U32(v.bumpOn);
  if (v.version >= 8)
    for (int i : {3, 2, 0, 1, 4}) w.F32(v.storedOnes[i]);
  w.F32(v.valueD).F32(v.storedPair[0]).F32(v.storedPair[1]).U32(v.blendMode).F32(v.fadeStart).F32(v.fadeEnd);
  WriteModifierStack(w, 7, 0, 0, 0, v.stack);
  if (v.version >= 9)
    for (float f : v.storedLate) w.F32(f);
  if (v.version >= 10)
    w.F32(v.rangeCentre).F32(v.rangeHalfWidth).F32(v.noiseA).U32(v.noise).U32(v.noiseOn).F32(v.noiseB).F32(v.noiseC);
}

// The sky material's block: version; from version 6 the sky block's own
// version; zenith, horizon, sun and halo colours (c3 first); gradient A,
// B, sun and halo intensities, gradient start, end, horizon offset; back
// colour; layer scale; the layers the block version stores (all four from
// 7, two at 6); from block version 8 the sun-and-halo and back-colour
// switches; from version 6 each layer's texture key and switch.
struct SkyValues {
  uint32_t version = 9, blockVersion = 8;
  float zenith[4] = {0.1f, 0.2f, 0.3f, 0.4f};  // c0..c3
  float horizon[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  float sun[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  float halo[4] = {0.15f, 0.25f, 0.35f, 0.45f};
  float gradientA = 150.0f, gradientB = 4.0f, sunIntensity = 2.0f, haloIntensity = 0.5f;
  float gradientStart = -0.2f, gradientEnd = 0.6f, horizonOffset = 0.1f;
  float back[4] = {1.5f, 1.25f, 1.125f, 0.75f};
  float layerScale = 3.0f;
  float layers[4][8] = {{11, 12, 13, 14, 15, 16, 17, 18},
                        {21, 22, 23, 24, 25, 26, 27, 28},
                        {31, 32, 33, 34, 35, 36, 37, 38},
                        {41, 42, 43, 44, 45, 46, 47, 48}};
  uint32_t sunHaloOn = 1, backColourOn = 1;
  uint32_t layerKeys[4] = {};  // 0: no texture
  uint32_t layerOn[4] = {1, 0, 1, 0};
};

inline void WriteSky(ResourceFileWriter& w, const SkyValues& v) {
  w.U32(v.version);
  if (v.version < 3) return;
  const uint32_t block = v.version > 5 ? v.blockVersion : 0;
  if (v.version > 5) w.U32(v.blockVersion);
  for (const float* colour : {v.zenith, v.horizon, v.sun, v.halo})
    for (int i = 3; i >= 0; --i) w.F32(colour[i]);
  w.F32(v.gradientA).F32(v.gradientB).F32(v.sunIntensity).F32(v.haloIntensity);
  w.F32(v.gradientStart).F32(v.gradientEnd).F32(v.horizonOffset);
  for (int i = 3; i >= 0; --i) w.F32(v.back[i]);
  w.F32(v.layerScale);
  const int stored = block >= 7 ? 4 : (block == 6 ? 2 : 0);
  for (int l = 0; l < stored; ++l)
    for (float f : v.layers[l]) w.F32(f);
  if (block >= 8) w.U32(v.sunHaloOn).U32(v.backColourOn);
  if (v.version >= 6)
    for (int l = 0; l < 4; ++l) w.U32(v.layerKeys[l]).U32(v.layerOn[l]);
}

// The pixel-lit transparency block (versions 7 to 9): colour key, switch,
// colour c3..c0, multiplier; detail key, switch; detail-mask key, switch;
// shininess key, switch, specular s3..s0, multiplier, power, shininess,
// fresnel, environment-map factor, intensity, factor B; environment key,
// switch, colour e3..e0; bump key and its switch word (bit 0 bump, bit 1
// object-space normals); detail factor and three words; depth-biased
// switch, three near-fade switches, depth bias, three near-fade values;
// the colour, detail and bump stacks; both lighting switches; from 8 the
// second-list switch; fog switch, blend index; from 9 instance colour.
struct PixelLitValues {
  uint32_t version = 9;
  uint32_t colourKey = 0, colourOn = 1;
  float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};  // c0..c3
  float colourMultiplier = 2.0f;
  uint32_t detailKey = 0, detailOn = 1, detailMaskKey = 0, detailMaskOn = 0;
  uint32_t shininessKey = 0, shininessOn = 1;
  float specular[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  float specularMultiplier = 3.0f, specularPower = 16.0f, shininess = 0.25f, fresnel = 0.125f;
  float envMapFactor = 0.6f, envIntensity = 2.0f, envFactorB = 0.5f;
  uint32_t envKey = 0, envOn = 1;
  float envColour[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  uint32_t bumpKey = 0, bumpWord = 3;
  float detailFactor = 0.75f;
  float detailWords[3] = {11, 12, 13};
  uint32_t depthBiasedOn = 1;
  uint32_t nearFadeOn[3] = {1, 0, 1};
  float depthBias = 0.05f;
  float nearFade[3] = {2.0f, 4.0f, 0.5f};
  std::vector<StoredModifier> colourStack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  uint32_t diffuseLightingOn = 0, specularLightingOn = 1, secondListOn = 1, fogOn = 1, blendIndex = 3;
  uint32_t instanceColourOn = 1;
};

inline void WritePixelLit(ResourceFileWriter& w, const PixelLitValues& v) {
  w.U32(v.version);
  if (v.version < 7) return;
  auto colour = [&w](const float c[4]) {
    for (int i = 3; i >= 0; --i) w.F32(c[i]);
  };
  w.U32(v.colourKey).U32(v.colourOn);
  colour(v.colour);
  w.F32(v.colourMultiplier).U32(v.detailKey).U32(v.detailOn).U32(v.detailMaskKey).U32(v.detailMaskOn);
  w.U32(v.shininessKey).U32(v.shininessOn);
  colour(v.specular);
  w.F32(v.specularMultiplier).F32(v.specularPower).F32(v.shininess).F32(v.fresnel);
  w.F32(v.envMapFactor).F32(v.envIntensity).F32(v.envFactorB).U32(v.envKey).U32(v.envOn);
  colour(v.envColour);
  w.U32(v.bumpKey).U32(v.bumpWord).F32(v.detailFactor);
  for (float f : v.detailWords) w.F32(f);
  w.U32(v.depthBiasedOn);
  for (uint32_t on : v.nearFadeOn) w.U32(on);
  w.F32(v.depthBias);
  for (float f : v.nearFade) w.F32(f);
  WriteModifierStack(w, 7, 0, 0, 0, v.colourStack);
  WriteModifierStack(w, 7, 0, 0, 0, {});
  WriteModifierStack(w, 7, 0, 0, 0, {});
  w.U32(v.diffuseLightingOn).U32(v.specularLightingOn);
  if (v.version >= 8) w.U32(v.secondListOn);
  w.U32(v.fogOn).U32(v.blendIndex);
  if (v.version >= 9) w.U32(v.instanceColourOn);
}

// The self-illuminated class's block: versions 0 and 2 have no forward
// switch, second colour or intensity; version 1 has the legacy word and no
// alpha test.
struct SelfIllumValues {
  uint32_t version = 3;
  float opacity = 0.75f;
  uint32_t blendCode = 0, forwardMode = 1;
  uint32_t illumKey = 0, illumOn = 1;
  float colour0[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  float colour1[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  float intensity = 2.0f, scale = 3.0f;
  uint32_t alphaTest = 1;
  float alphaRef = 0.25f, legacyWord = 9.0f;
  uint32_t secondKey = 0, secondOn = 7;
  std::vector<StoredModifier> stack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
};

inline void WriteSelfIllum(ResourceFileWriter& w, const SelfIllumValues& v) {
  const bool full = v.version != 0 && v.version != 2;
  auto colour = [&w](const float c[4]) {
    for (int i = 3; i >= 0; --i) w.F32(c[i]);
  };
  w.U32(v.version).F32(v.opacity).U32(v.blendCode);
  if (full) w.U32(v.forwardMode);
  w.U32(v.illumKey).U32(v.illumOn);
  colour(v.colour0);
  if (full) {
    colour(v.colour1);
    w.F32(v.intensity);
  }
  w.F32(v.scale);
  if (v.version > 1) w.U32(v.alphaTest).F32(v.alphaRef);
  if (v.version == 1) w.F32(v.legacyWord);
  w.U32(v.secondKey).U32(v.secondOn);
  WriteModifierStack(w, 7, 0, 0, 0, v.stack);
}

// The vertex-lit transparency's block (versions below 6 are the version
// word alone).
struct VertexLitValues {
  uint32_t version = 8;
  uint32_t diffuseKey = 0, diffuseOn = 1;
  float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  float intensity = 2.0f;
  uint32_t detailKey = 0, detailOn = 0, detailMaskKey = 0, detailMaskOn = 1;
  float detailParams[4] = {5, 6, 7, 8};
  float detailBlend = 0.75f;
  float detailExtra[3] = {11, 12, 13};
  uint32_t depthBiased = 1;
  uint32_t nearFadeOn[3] = {0, 1, 1};
  float depthBias = 0.05f;
  float nearFade[3] = {2.0f, 4.0f, 0.5f};
  std::vector<StoredModifier> stack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  std::vector<StoredModifier> detailStack = {{"Zev_UVModifier_Scale", 2.0f, 3.0f, 0}};
  uint32_t unlit = 1, latePass = 1;
  float vertexParam = 4.0f, pixelParam = 0.5f;
  uint32_t fog = 0, blendMode = 3, instanceColour = 1;
};

inline void WriteVertexLit(ResourceFileWriter& w, const VertexLitValues& v) {
  w.U32(v.version);
  if (v.version < 6) return;
  auto colour = [&w](const float c[4]) {
    for (int i = 3; i >= 0; --i) w.F32(c[i]);
  };
  w.U32(v.diffuseKey).U32(v.diffuseOn);
  colour(v.colour);
  w.F32(v.intensity).U32(v.detailKey).U32(v.detailOn).U32(v.detailMaskKey).U32(v.detailMaskOn);
  colour(v.detailParams);
  w.F32(v.detailBlend);
  for (float f : v.detailExtra) w.F32(f);
  w.U32(v.depthBiased);
  for (uint32_t on : v.nearFadeOn) w.U32(on);
  w.F32(v.depthBias);
  for (float f : v.nearFade) w.F32(f);
  WriteModifierStack(w, 7, 0, 0, 0, v.stack);
  WriteModifierStack(w, 7, 0, 0, 0, v.detailStack);
  w.U32(v.unlit);
  if (v.version > 6) w.U32(v.latePass);
  w.F32(v.vertexParam).F32(v.pixelParam).U32(v.fog).U32(v.blendMode);
  if (v.version >= 8) w.U32(v.instanceColour);
}

// The animated-layers block: four layers, each with its track of keys
// (16 floats; version 1 has no tile phase, version 0 four spare bytes).
struct AnimLayerKeyValues {
  float time = 0, param = 1, tilePhase = 0;
  float colour[4] = {1, 1, 1, 1};
  float rest[9] = {0, 0, 1, 1, 0.5f, 0.5f, 0, 0.5f, 0.5f};  // translation, scale, pivot, turns, centre
};
struct AnimLayerValues {
  uint32_t textureKey = 0, colourOps = 1, alphaOps = 2;
  uint32_t enabled = 1, tileAnim = 0, tileAnimDefine = 1, tileColumns = 1, tileRows = 1, planarKind = 0;
  float colour[4] = {1, 1, 1, 1};
  std::vector<AnimLayerKeyValues> keys = std::vector<AnimLayerKeyValues>(1);
  // Stored key count when not the number of keys written.
  int32_t storedKeyCount = -1;
};
struct AnimLayersValues {
  uint32_t version = 5;
  uint32_t fog = 0, latePass = 1, blendMode = 3;
  uint32_t depthBiased = 1;
  uint32_t nearFadeOn[3] = {1, 0, 0};
  float depthBias = 0.05f;
  float nearFade[3] = {2.0f, 4.0f, 0.5f};
  uint32_t envMapOn = 1, envKey = 0;
  float envColour[4] = {0.5f, 0.25f, 0.125f, 1};
  float envIntensity = 2.0f;
  AnimLayerValues layers[4];
};

inline void WriteAnimLayers(ResourceFileWriter& w, const AnimLayersValues& v) {
  w.U32(v.version).U32(v.fog).U32(v.latePass).U32(v.blendMode).U32(v.depthBiased);
  for (uint32_t on : v.nearFadeOn) w.U32(on);
  w.F32(v.depthBias);
  for (float f : v.nearFade) w.F32(f);
  if (v.version >= 5) {
    w.U32(v.envMapOn).U32(v.envKey);
    for (float f : v.envColour) w.F32(f);
    w.F32(v.envIntensity);
  }
  for (const AnimLayerValues& l : v.layers) {
    w.U32(l.textureKey).U32(l.colourOps);
    if (v.version >= 4) w.U32(l.alphaOps);
    w.U16(static_cast<uint16_t>(l.storedKeyCount >= 0 ? uint32_t(l.storedKeyCount) : uint32_t(l.keys.size())));
    w.U32(l.enabled).U32(l.tileAnim);
    if (v.version >= 3) w.U32(l.tileAnimDefine);
    w.U32(l.tileColumns).U32(l.tileRows).U32(l.planarKind);
    if (v.version >= 1)
      for (float f : l.colour) w.F32(f);
    for (const AnimLayerKeyValues& k : l.keys) {
      w.F32(k.time).F32(k.param);
      if (v.version >= 2) w.F32(k.tilePhase);
      for (float f : k.colour) w.F32(f);
      if (v.version == 0) w.U32(0xEEEEEEEEu);
      for (float f : k.rest) w.F32(f);
    }
  }
}

// A material inside a group resource: class name, the words of the group
// version, then the class block (the sprite's when the class is the
// engine's sprite material, else BasicOpaque's).
struct StoredMaterial {
  std::string className = "Zev_material_BasicOpaque";
  uint32_t flags = 0, fileWord = 0;
  std::string name;
  uint32_t listKey = 0, renderState = 0xFFFF;
  BasicOpaqueValues block;
  SimpleSpriteValues sprite;
  // The class block already written (in the group's byte order), for the
  // classes with writers of their own; used when not empty.
  std::vector<uint8_t> rawBlock;
};

inline void WriteGroupMaterial(ResourceFileWriter& w, const StoredMaterial& m, uint32_t groupVersion, bool inlineForm) {
  char raw[64] = {};
  std::memcpy(raw, m.className.data(), m.className.size() < 64 ? m.className.size() : 64);
  w.Bytes(raw, 64);
  if (!inlineForm) {
    w.U32(m.flags);
    if (groupVersion > 3) {
      w.U32(m.fileWord).U32(static_cast<uint32_t>(m.name.size()));
      w.Bytes(m.name.data(), m.name.size());
    }
    if (groupVersion > 4) w.U32(m.listKey);
    if (groupVersion > 5) w.U32(m.renderState);
  }
  if (!m.rawBlock.empty())
    w.Bytes(m.rawBlock.data(), m.rawBlock.size());
  else if (m.className == "Zev_material_SimpleSprite")
    WriteSimpleSprite(w, m.sprite);
  else
    WriteBasicOpaque(w, m.block);
}

struct StoredGroup {
  uint32_t version = 6;
  uint16_t flags = 0x0060;
  float opacity = 1.0f;
  uint32_t baseFlags = 2, spare0 = 11, spare1 = 12;
  std::vector<StoredMaterial> materials;
};

inline std::vector<uint8_t> WriteGroupResource(const StoredGroup& g, bool bigEndian = false) {
  ResourceFileWriter w(0, 1, bigEndian);
  w.U32(g.version).U16(g.flags);
  if (g.version < 3) w.U32(0);
  w.F32(g.opacity).U32(g.baseFlags);
  if (g.version > 1) w.U32(g.spare0).U32(g.spare1);
  w.U16(static_cast<uint16_t>(g.materials.size()));
  for (const StoredMaterial& m : g.materials) WriteGroupMaterial(w, m, g.version, false);
  return w.Build();
}

// A list resource: keyed groups (version 4 and above) or inline groups
// (version 3).
struct StoredList {
  uint16_t flags = 0x0003;
  uint16_t marker = 0xFFFF;
  uint16_t version = 4;
  uint16_t count = 0;  // written as given, whatever the data holds
  std::vector<uint32_t> groupKeys;
  std::vector<StoredGroup> inlineGroups;
};

inline std::vector<uint8_t> WriteListResource(const StoredList& l, bool bigEndian = false) {
  ResourceFileWriter w(0, 1, bigEndian);
  w.U16(l.flags).U16(l.marker);
  if (l.marker != 0xFFFF) return w.Build();
  w.U16(l.version).U16(l.count);
  for (uint32_t key : l.groupKeys) w.U32(key);
  for (const StoredGroup& g : l.inlineGroups) {
    w.U32(0xAAAAAAAAu).U16(g.flags).F32(g.opacity).U32(g.baseFlags);
    w.U16(static_cast<uint16_t>(g.materials.size()));
    for (const StoredMaterial& m : g.materials) WriteGroupMaterial(w, m, 3, true);
    for (int i = 0; i < 16; ++i) w.U32(0xBBBBBBBBu);
  }
  return w.Build();
}

// A material mask: the four-word form (leading word non-zero) or the
// counted form.
inline void WriteMaterialMask(ResourceFileWriter& w, const std::vector<uint32_t>& words, bool counted) {
  if (!counted) {
    w.U32(1);
    for (uint32_t word : words) w.U32(word);
    return;
  }
  w.U32(0).U32(static_cast<uint32_t>(words.size()));
  for (uint32_t word : words) w.U32(word);
}

// The spherical billboard's block: version, flags, texture key and switch,
// five floats, the first stack, blend mode; pixel x (version 1 and above);
// second texture key, six floats and the second stack (version 2 and
// above); animation speed (3); pixel y and z (6); atlas size (7).
struct BillboardValues {
  uint32_t version = 7;
  uint32_t flags = 0x20;
  uint32_t texture = 0, textureOn = 1;
  float extra0[5] = {2, 3, 4, 5, 6};
  std::vector<StoredModifier> stack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  uint32_t blendMode = 7;
  float pixel[3] = {0.5f, 0.125f, 0.75f};
  uint32_t secondTexture = 0;
  float extra1[6] = {7, 8, 9, 10, 11, 12};
  std::vector<StoredModifier> secondStack = {{"Zev_UVModifier_Scale", 2.0f, 3.0f, 0}};
  float animSpeed = 2.5f;
  float atlasSize = 4.0f;
};

inline void WriteBillboard(ResourceFileWriter& w, const BillboardValues& v) {
  w.U32(v.version).U32(v.flags).U32(v.texture).U32(v.textureOn);
  for (float f : v.extra0) w.F32(f);
  WriteModifierStack(w, 7, 0, 0, 0, v.stack);
  w.U32(v.blendMode);
  if (v.version >= 1) w.F32(v.pixel[0]);
  if (v.version >= 2) {
    w.U32(v.secondTexture);
    for (float f : v.extra1) w.F32(f);
    WriteModifierStack(w, 7, 0, 0, 0, v.secondStack);
  }
  if (v.version >= 3) w.F32(v.animSpeed);
  if (v.version >= 6) w.F32(v.pixel[1]).F32(v.pixel[2]);
  if (v.version >= 7) w.F32(v.atlasSize);
}

// The GPU sprite's block, every field in stored order (the pixel pair is
// stored y first).
struct GpuSpriteValues {
  uint32_t version = 1, flags = 0x900;
  uint32_t texture = 0;
  float color[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  uint32_t textureOn = 1, blendKind = 2;
  float pixelY = 3.0f, pixelX = 2.0f, period = 4.0f;
  int32_t extrusionKind = 3, subColumns = 2, subRows = 2, tileColumns = 4, tileRows = 2;
  float vertexParam = 5.0f, extraParam = 6.0f;
  float params2A[2] = {7, 8}, params2B[2] = {9, 10};
  float invA = 11.0f, invB = 12.0f, vectorW = 13.0f;
  float vector[3] = {14, 15, 16};
  float extraParam2 = 17.0f;
};

inline void WriteGpuSprite(ResourceFileWriter& w, const GpuSpriteValues& v) {
  w.U32(v.version).U32(v.flags).U32(v.texture);
  for (float f : v.color) w.F32(f);
  w.U32(v.textureOn).U32(v.blendKind).F32(v.pixelY).F32(v.pixelX).F32(v.period);
  w.U32(static_cast<uint32_t>(v.extrusionKind)).U32(static_cast<uint32_t>(v.subColumns));
  w.U32(static_cast<uint32_t>(v.subRows)).U32(static_cast<uint32_t>(v.tileColumns));
  w.U32(static_cast<uint32_t>(v.tileRows));
  w.F32(v.vertexParam).F32(v.extraParam).F32(v.params2A[0]).F32(v.params2A[1]).F32(v.params2B[0]).F32(v.params2B[1]);
  w.F32(v.invA).F32(v.invB).F32(v.vectorW).F32(v.vector[0]).F32(v.vector[1]).F32(v.vector[2]).F32(v.extraParam2);
}

// The shadow-only material's block: version, texture key and switch, five
// floats, shadow mode.
struct ShadowOnlyValues {
  uint32_t version = 0, texture = 0, textureOn = 1;
  float extra[5] = {2, 3, 4, 5, 6};
  uint32_t shadowMode = 1;
};

inline void WriteShadowOnly(ResourceFileWriter& w, const ShadowOnlyValues& v) {
  w.U32(v.version).U32(v.texture).U32(v.textureOn);
  for (float f : v.extra) w.F32(f);
  w.U32(v.shadowMode);
}

// The projector material's block: version and flags (version 0 ends
// there); diffuse then bump texture (key, four floats, switch); pixel A,
// blend mode, B first and second, C, B fourth and third; the stack.
struct ProjectorValues {
  uint32_t version = 1, flags = 0x1C;
  uint32_t diffuse = 0, bump = 0;
  float diffuseParams[4] = {2, 3, 4, 5}, bumpParams[4] = {6, 7, 8, 9};
  uint32_t diffuseOn = 1, bumpOn = 1;
  float pixelA = 0.75f;
  uint32_t blendMode = 39;
  float b[4] = {10, 11, 12, 13};
  float c = 14.0f;
  std::vector<StoredModifier> stack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
};

inline void WriteProjector(ResourceFileWriter& w, const ProjectorValues& v) {
  w.U32(v.version).U32(v.flags);
  if (v.version == 0) return;
  w.U32(v.diffuse);
  for (float f : v.diffuseParams) w.F32(f);
  w.U32(v.diffuseOn).U32(v.bump);
  for (float f : v.bumpParams) w.F32(f);
  w.U32(v.bumpOn).F32(v.pixelA).U32(v.blendMode).F32(v.b[0]).F32(v.b[1]).F32(v.c).F32(v.b[3]).F32(v.b[2]);
  WriteModifierStack(w, 7, 0, 0, 0, v.stack);
}

// The effect basic material's block in any stored version: version, flags,
// four or five texture records (key, four values, a fifth from version 6,
// switch), blend kind (1), AO kind (4), 60 skipped bytes (7-16), 12 skipped
// bytes (8-15) and rim x, y (8), z (9), environment factor (10), the extra
// record (11), 84 skipped bytes (12-13), aux vector (13), alpha reference
// (19).
struct FlumbitsBasicValues {
  uint32_t version = 19, flags = 0x1000;
  uint32_t keys[5] = {};
  float values[5] = {0.5f, 0.25f, 0.125f, 0.75f, 2.0f};
  uint32_t on = 1, blendKind = 2, aoKind = 3;
  float rim[3] = {2, 3, 0.25f};
  float envFactor = 4.0f;
  uint32_t extra[5] = {11, 12, 13, 14, 15};
  float aux[4] = {5, 6, 7, 8};
  float alphaRef = 0.3f;
};

inline void WriteFlumbitsBasic(ResourceFileWriter& w, const FlumbitsBasicValues& v) {
  w.U32(v.version).U32(v.flags);
  const uint32_t records = v.version >= 3 ? 5 : 4;
  for (uint32_t i = 0; i < records; ++i) {
    w.U32(v.keys[i]);
    for (int k = 0; k < 4; ++k) w.F32(v.values[k]);
    if (v.version >= 6) w.F32(v.values[4]);
    w.U32(v.on);
  }
  if (v.version >= 1) w.U32(v.blendKind);
  if (v.version >= 4) w.U32(v.aoKind);
  if (v.version >= 7 && v.version <= 16)
    for (int i = 0; i < 15; ++i) w.U32(0xEEEEEEEEu);
  if (v.version >= 8) {
    if (v.version < 16) w.U32(0xEEEEEEEEu).U32(0xEEEEEEEEu).U32(0xEEEEEEEEu);
    w.F32(v.rim[0]).F32(v.rim[1]);
    if (v.version >= 9) w.F32(v.rim[2]);
  }
  if (v.version >= 10) w.F32(v.envFactor);
  if (v.version >= 11)
    for (uint32_t x : v.extra) w.U32(x);
  if (v.version == 12 || v.version == 13)
    for (int i = 0; i < 21; ++i) w.U32(0xEEEEEEEEu);
  if (v.version >= 13)
    for (float f : v.aux) w.F32(f);
  if (v.version >= 19) w.F32(v.alphaRef);
}

// The effect smog material's block: version, flags, smog mode (1), texture
// key, colour, switch, noise rate and parameter (2) with six skipped words
// (exactly 2), noise scale (3).
struct FlumbitsSmogValues {
  uint32_t version = 3, flags = 0x55, smogMode = 2, texture = 0;
  float color[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  uint32_t textureOn = 1;
  float noiseRate = 2.0f, noiseParam = 3.0f, noiseScale = 4.0f;
};

inline void WriteFlumbitsSmog(ResourceFileWriter& w, const FlumbitsSmogValues& v) {
  w.U32(v.version).U32(v.flags);
  if (v.version >= 1) w.U32(v.smogMode);
  w.U32(v.texture);
  for (float f : v.color) w.F32(f);
  w.U32(v.textureOn);
  if (v.version >= 2) w.F32(v.noiseRate).F32(v.noiseParam);
  if (v.version == 2)
    for (int i = 0; i < 6; ++i) w.U32(0xEEEEEEEEu);
  if (v.version >= 3) w.F32(v.noiseScale);
}

// The effect splash material's block in any stored version: version, flags;
// 2, 3 or 5 texture records (key, four values, switch); four curve pairs
// (1); blend kind; sprite lighting (18); time wrap and a skipped word (2);
// pixel F (3); pixel A, B, E (4); animation rate and frames per line (5);
// lines (11); the colour stack (6); pixel C, D (9); noise (10); refraction
// strength and both stacks (13), refract-only (14), mask (15); UV2 details
// (12); vertex A, B (16).
struct FlumbitsSplashValues {
  uint32_t version = 18, flags = 0x30;
  uint32_t keys[5] = {};
  float values[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  uint32_t on = 1;
  uint32_t curves[4] = {};
  float pairValues[4] = {2, 3, 4, 5};
  uint32_t blendKind = 1, spriteLighting = 2;
  float timeWrap = 2.0f;
  float pixelF = 6, pixelA = 7, pixelB = 8, pixelE = 9, animRate = 10, framesPerLine = 4, lines = 2;
  std::vector<StoredModifier> colourStack = {{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1}};
  float pixelC = 11, pixelD = 12;
  float noise[9] = {1, 0, 2, 3, 4, 5, 6, 7, 8};
  float refraction = 0.5f;
  uint32_t refractOnly = 1, refractMask = 1, uv2Details = 1;
  float vertexA = 13, vertexB = 14;
};

inline void WriteFlumbitsSplash(ResourceFileWriter& w, const FlumbitsSplashValues& v) {
  w.U32(v.version).U32(v.flags);
  const uint32_t records = v.version < 7 ? 2 : v.version < 13 ? 3 : 5;
  for (uint32_t i = 0; i < records; ++i) {
    w.U32(v.keys[i]);
    for (float f : v.values) w.F32(f);
    w.U32(v.on);
  }
  if (v.version >= 1)
    for (int i = 0; i < 4; ++i) w.U32(v.curves[i]).F32(v.pairValues[i]);
  w.U32(v.blendKind);
  if (v.version >= 18) w.U32(v.spriteLighting);
  if (v.version >= 2) w.F32(v.timeWrap).U32(0xEEEEEEEEu);
  if (v.version >= 3) w.F32(v.pixelF);
  if (v.version >= 4) w.F32(v.pixelA).F32(v.pixelB).F32(v.pixelE);
  if (v.version >= 5) w.F32(v.animRate).F32(v.framesPerLine);
  if (v.version >= 11) w.F32(v.lines);
  if (v.version >= 6) WriteModifierStack(w, 7, 0, 0, 0, v.colourStack);
  if (v.version >= 9) w.F32(v.pixelC).F32(v.pixelD);
  if (v.version >= 10)
    for (float f : v.noise) w.F32(f);
  if (v.version >= 13) {
    w.F32(v.refraction);
    WriteModifierStack(w, 7, 0, 0, 0, v.colourStack);
    WriteModifierStack(w, 7, 0, 0, 0, {});
    if (v.version >= 14) w.U32(v.refractOnly);
    if (v.version >= 15) w.U32(v.refractMask);
  }
  if (v.version >= 12) w.U32(v.uv2Details);
  if (v.version >= 16) w.F32(v.vertexA).F32(v.vertexB);
}

}  // namespace testsupport
