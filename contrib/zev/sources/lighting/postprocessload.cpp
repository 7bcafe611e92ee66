// The post-process payload: a version word W, then each field from the
// version that introduced it; fields a version lacks keep their standard
// values.
#include "lighting/postprocesssettings.h"
#include "lighting/settingsreader.h"

namespace {

// The first stored byte of a flag word decides the enable bit.
void ReadEnableFlag(SettingsReader& reader, uint32_t& bits, uint32_t bit, const char* field) {
  // The full word is consumed although one bit counts, which keeps the reader in step. Taking raw
  // bytes makes the test independent of how the machine orders the bytes of a word.
  uint8_t bytes[4];
  reader.RawWord(bytes, field);
  // Only the lowest bit matters, so a byte of 2 reads as off. The flag has the last word on its
  // bit, whatever the stored effectEnableBits said.
  if (bytes[0] & 1)
    bits |= 1u << bit;
  else
    bits &= ~(1u << bit);
}

}  // namespace

// The curve word follows the radius only from version 9 on. Once a curve is set,
// EffectiveBlurRadius no longer looks at the plain radius.
void PostProcessSettings::LoadBlurRadius(SettingsReader& reader, bool withoutCurve) {
  blurRadius = reader.F32("blurRadius");
  if (!withoutCurve) reader.DeferCurve(reader.U32("blurRadiusCurve"), &blurRadiusCurve);
}

void PostProcessSettings::LoadChromaticAberration(SettingsReader& reader) {
  // This group has a version word of its own; it is read only to move past it.
  reader.U32("chromaticAberration.version");
  chromaticAberration = reader.F32("chromaticAberration");
}

// The order of the reads is the stored layout, so moving, adding or dropping one shifts each value
// after it. Nothing resets the block at the start: except for the depth fog, absent fields keep
// what the block held, so it should hold its defaults before the call.
bool PostProcessSettings::Load(SettingsReader& reader, bool* on) {
  // The source is set before the texture fields are read, because shake and vignetting handle
  // their textures through it.
  UseTextureSource(reader.Textures());
  const uint32_t w = reader.U32("postProcess.version");
  *on = reader.U32("postProcess.on") != 0;
  // Older versions start with all effects off. In a version 3 payload the bits for depth of field
  // and colour remap can still come on through their own flags below.
  effectEnableBits = w >= 5 ? reader.U32("effectEnableBits") : 0;
  // Both switches are stored but always on.
  reader.U32("brightPassOn");
  reader.U32("bloomObjectsOn");
  brightPassOn = 1;
  bloomObjectsOn = 1;
  downscaleConstant = reader.Vector4("downscaleConstant");
  brightPassThreshold = reader.Vector4("brightPassThreshold");
  // The second argument says that the version is too old to have the curve word.
  LoadBlurRadius(reader, w < 9);
  // The parts of bloomScale arrived at different versions: x and y with 1, z with 4 and w with 11.
  // A version 5 payload therefore leaves w at its earlier value.
  if (w >= 1) {
    bloomScale.x = reader.F32("bloomScale.s0");
    bloomScale.y = reader.F32("bloomScale.s1");
  }
  if (w > 3) {
    // Only the lowest bit of each stored switch is kept.
    starOn = reader.U32("starOn") & 1;
    keepBloomOn = reader.U32("keepBloomOn") & 1;
    godRaysOn = reader.U32("godRaysOn") & 1;
    starLength = reader.F32("starLength");
    starIntensity = reader.F32("starIntensity");
    starParams[0] = reader.F32("starParams");
    starParams[1] = reader.F32("starParams");
    bloomScale.z = reader.F32("bloomScale.s2");
  }
  if (w > 9) {
    adaptationOn = reader.U32("adaptationOn") & 1;
    luminanceMin = reader.F32("luminanceMin");
    luminanceMax = reader.F32("luminanceMax");
    adaptationRate = reader.F32("adaptationRate");
    luminanceScale = reader.F32("luminanceScale");
  }
  if (w > 10) bloomScale.w = reader.F32("bloomScale.s3");
  if (w > 11) {
    godRayThreshold = reader.F32("godRayThreshold");
    godRayLength = reader.F32("godRayLength");
    // This came much later than its neighbours but is stored right after them, so its test has to
    // stay inside this group.
    if (w > 31) godRayWeight = reader.F32("godRayWeight");
  }
  if (w > 26) {
    godRaysSkyOnly = reader.U32("godRaysSkyOnly");
    sunDirectionOverrideOn = reader.U32("sunDirectionOverrideOn");
    sunDirection = reader.Vector4("sunDirection");
  }
  if (w > 1) {
    // The flag is read after effectEnableBits and replaces that bit there.
    ReadEnableFlag(reader, effectEnableBits, kDepthOfFieldBit, "dof.on");
    dof.dofScale1 = reader.F32("dofScale1");
    dof.dofRange1[0] = reader.F32("dofRange1");
    dof.dofRange1[1] = reader.F32("dofRange1");
    dof.dofScale2 = reader.F32("dofScale2");
    dof.dofRange2[0] = reader.F32("dofRange2");
    dof.dofRange2[1] = reader.F32("dofRange2");
    dof.dofBlurRadius = reader.F32("dofBlurRadius");
    dof.dofBorderRadius = reader.F32("dofBorderRadius");
    // Like godRayWeight, a late addition stored in the middle of the payload; versions 2 to 34 go
    // straight on to the colour remap.
    if (w > 34) dof.dofExtra = reader.U32("dofExtra");
  }
  if (w > 2) {
    ReadEnableFlag(reader, effectEnableBits, kColorRemapBit, "colorRemap.on");
    // Each slot has a word in the payload, and the reader gets the address of the slot that the
    // curve is meant for.
    for (ColorCurve*& curve : colorRemap.curveSet1) reader.DeferCurve(reader.U32("curveSet1"), &curve);
  }
  if (w > 5) colorRemap.saturation = reader.F32("saturation");
  if (w > 14) colorRemap.remapMaskDefault = reader.F32("remapMaskDefault");
  if (w > 25) refractionFlags = reader.U32("refractionFlags");
  if (w > 6) {
    remanence.remanenceStrength = reader.F32("remanenceStrength");
    remanence.remanenceTimeLimit = reader.F32("remanenceTimeLimit");
    remanence.remanenceAmount = reader.F32("remanenceAmount");
  }
  if (w > 7) noise.noiseIntensity = reader.F32("noiseIntensity");
  if (w > 12) {
    zoomBlur.zoomCenterX = reader.F32("zoomCenterX");
    zoomBlur.zoomCenterY = reader.F32("zoomCenterY");
    zoomBlur.zoomStrength = reader.F32("zoomStrength");
    zoomBlur.zoomAmount = reader.F32("zoomAmount");
  }
  if (w > 13) {
    boxBlur.boxBlurX = reader.F32("boxBlurX");
    boxBlur.boxBlurY = reader.F32("boxBlurY");
    boxBlur.boxBlurMaskDefault = reader.F32("boxBlurMaskDefault");
    boxBlur.boxBlurOpacity = reader.F32("boxBlurOpacity");
  }
  if (w > 15) {
    reader.Word(&glitch.glitchBurstDivisor, "glitchBurstDivisor");
    reader.Word(&glitch.glitchMaxPacketWidth, "glitchMaxPacketWidth");
    reader.Word(&glitch.glitchMaxPacketHeight, "glitchMaxPacketHeight");
    reader.Word(&glitch.glitchDriftA, "glitchDriftA");
    reader.Word(&glitch.glitchDriftB, "glitchDriftB");
    reader.Word(&glitch.glitchPacketCount, "glitchPacketCount");
    reader.Word(&glitch.glitchMaskOn, "glitchMaskOn");
  }
  if (w > 17) {
    shake.shakeValueX = reader.F32("shakeValueX");
    shake.shakeValueY = reader.F32("shakeValueY");
    shake.shakeAmplitude = reader.F32("shakeAmplitude");
    shake.shakeFrequency = reader.F32("shakeFrequency");
    shake.shakeFrequencyScale = reader.F32("shakeFrequencyScale");
    shake.shakeSecondOffset = reader.F32("shakeSecondOffset");
    shake.shakeEndScaleX = reader.F32("shakeEndScaleX");
    shake.shakeEndScaleY = reader.F32("shakeEndScaleY");
  }
  if (w > 18) {
    reader.DeferTexture(reader.U32("shakeTexture"), &shake.shakeTexture);
    shake.shakeJitter[0] = reader.F32("shakeJitter");
    shake.shakeJitter[1] = reader.F32("shakeJitter");
    shake.shakeHarmonic = reader.F32("shakeHarmonic");
    shake.shakeRandomness = reader.F32("shakeRandomness");
  }
  if (w > 19) {
    for (ColorCurve*& curve : shake.shakeCurves) reader.DeferCurve(reader.U32("shakeCurves"), &curve);
    // The flag records that this version stores shake curves; it is set whatever the curve words
    // were.
    shake.shakeFlags |= ShakeSettings::kCurvesLoaded;
    shake.shakeColor = reader.Color("shakeColor");
  }
  if (w > 20) {
    zoomBlurEx.zoomExCenterX = reader.F32("zoomExCenterX");
    zoomBlurEx.zoomExCenterY = reader.F32("zoomExCenterY");
    zoomBlurEx.zoomExStrength = reader.F32("zoomExStrength");
    zoomBlurEx.zoomExAmount = reader.F32("zoomExAmount");
    zoomBlurEx.zoomExParams[0] = reader.F32("zoomExParams");
    // The stored order is 0, 2, 1, 3. Stored values -0.5, 0.5, -0.5, 0.5 thus become {-0.5, -0.5,
    // 0.5, 0.5}, which are also the defaults.
    zoomBlurEx.zoomExParams[2] = reader.F32("zoomExParams");
    zoomBlurEx.zoomExParams[1] = reader.F32("zoomExParams");
    zoomBlurEx.zoomExParams[3] = reader.F32("zoomExParams");
  }
  // Version 22 alone has this word. It must be consumed there, or the later fields would be read
  // one word too early.
  if (w == 22) reader.U32("obsolete");
  if (w > 24)
    for (float& v : fourValues) reader.Word(&v, "fourValues");
  if (w > 27) {
    vignetting.vignettingMode = reader.U32("vignettingMode");
    vignetting.vignettingF = reader.F32("vignettingF");
    // Only texture A is stored. Texture B and vignettingE are not part of the payload and keep
    // their values.
    reader.DeferTexture(reader.U32("vignettingTextureA"), &vignetting.vignettingTextureA);
  }
  if (w > 28) {
    // A version 28 payload has the mode and texture A but not the shape, so radius and half width
    // keep their earlier values.
    vignetting.vignettingRadius = reader.F32("vignettingRadius");
    vignetting.vignettingHalfWidth = reader.F32("vignettingHalfWidth");
  }
  if (w > 29) {
    fullscreenColorFlags = reader.U32("fullscreenColorFlags");
    fullscreenColor = reader.Color("fullscreenColor");
    fullscreenColorMaskDefault = reader.F32("fullscreenColorMaskDefault");
  }
  if (w >= 31) {
    depthFogOn = reader.U32("depthFogOn");
    // The last colour of the array is stored first, followed by the other two in order.
    depthFogColors[2] = reader.Color("depthFogColors.C");
    depthFogColors[0] = reader.Color("depthFogColors.A");
    depthFogColors[1] = reader.Color("depthFogColors.B");
    depthFogVector.x = reader.F32("depthFogVector");
    depthFogVector.y = reader.F32("depthFogVector");
    depthFogVector.z = reader.F32("depthFogVector");
    depthFogNear = reader.F32("depthFogNear");
    depthFogFar = reader.F32("depthFogFar");
    if (w > 32) depthFogFactorP = reader.F32("depthFogFactorP");
  } else {
    // Here older versions get the values set outright, so fog left over from an earlier use of the
    // block is switched off.
    SetDepthFogDefaults();
  }
  if (w > 33) LoadChromaticAberration(reader);
  // This factor is not stored but follows the switch. It is set after both branches, so it also
  // fits the defaults, where the switch is 0.
  depthFogFactorQ = depthFogOn ? 1.0f : 0.0f;
  // No read is checked on the way. After a failure the block and the on flag have already been
  // written to, so the caller has to judge by this result.
  return reader.Ok();
}
