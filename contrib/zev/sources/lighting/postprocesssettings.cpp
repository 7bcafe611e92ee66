/*
 * Gives the post-process block and its groups their defaults, copies them, zeroes them for
 * accumulation and lets go of the curves and textures they hold. Curve references are dropped
 * through ColorCurve::Assign, while textures go through the texture source stored beside them,
 * which therefore has to be in place before a texture is assigned. For a weighted sum, Clear
 * zeroes the base block and the colour remap and readies one curve per channel to add into. A
 * curve on the blur radius takes precedence over the plain value, so resetting the radius also
 * means dropping its curve.
 */
#include "lighting/postprocesssettings.h"

#include <cmath>
#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"
#include "lighting/texturesource.h"

namespace {

// Running number of the accumulation curves made so far; its low 20 bits
// make each curve's key unique among the registered resources.
uint32_t g_accumulationCurveCounter = 0;

// Makes a curve over the range 0 to 1 with room for all accumulation keys. Returns null when
// either allocation fails; the keys' times and values are left to PrepareAccumulationCurve.
ColorCurve* MakeAccumulationCurve() {
  ColorCurve* curve = static_cast<ColorCurve*>(mem::GetAllocator()->Alloc(sizeof(ColorCurve)));
  if (!curve) return nullptr;
  // The allocator hands out raw memory and no constructor runs, so the members not set below get
  // their zero here.
  std::memset(static_cast<void*>(curve), 0, sizeof(ColorCurve));
  curve->mf32_RangeStart = 0.0f;
  curve->mf32_RangeEnd = 1.0f;
  curve->mf32_ValueMin = 0.0f;
  curve->mf32_ValueMax = 1.0f;
  curve->mf32_Spare = -1.0f;
  curve->mp_Keys = ColorCurve::AllocKeys(ColorRemapSettings::kAccumulationKeys);
  if (!curve->mp_Keys) {
    // The half-made curve is given back, so a failure leaves nothing behind.
    ColorCurve::Free(curve);
    return nullptr;
  }
  curve->mu32_KeyCount = ColorRemapSettings::kAccumulationKeys;
  // Without the preloader the curve still works but is not registered under a key.
  if (loa::g_pInterface) {
    // The mask keeps the running number out of the upper bits, which come from the key base.
    const big::Key key = PostProcessSettings::kAccumulationKeyBase | (g_accumulationCurveCounter++ & 0xFFFFFu);
    loa::g_pInterface->Register(key, curve);
  }
  return curve;
}

}  // namespace

void DepthOfFieldSettings::SetDefaults() {
  dofScale1 = 1.0f;
  dofRange1[0] = 0.5f;
  dofRange1[1] = 2.0f;
  dofScale2 = 1.0f;
  dofRange2[0] = 40.0f;
  dofRange2[1] = 50.0f;
  dofBlurRadius = 2.0f;
  dofBorderRadius = 4.0f;
  dofExtra = 0;
}

// --- colour remap ---------------------------------------------------------

ColorRemapSettings::~ColorRemapSettings() {
  DropCurveSets();
  // DropCurveSets leaves these alone so that they can be reused from one accumulation to the next;
  // only here are they finally let go.
  for (ColorCurve*& c : accumCurves) ColorCurve::Assign(&c, nullptr);
}

void ColorRemapSettings::DropCurveSets() {
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    ColorCurve::Assign(&curveSet1[n], nullptr);
    ColorCurve::Assign(&curveSet2[n], nullptr);
  }
}

// Back to a neutral remap without curves. The low nine flag bits are cleared, while the higher
// flags and the top byte of remapWord survive.
void ColorRemapSettings::Reset() {
  DropCurveSets();
  saturation = 1.0f;
  remapMaskDefault = 1.0f;
  crossFadeFactor = 1.0f;
  remapFlags &= ~0x1FFu;
  remapWord &= 0xFF000000u;
}

void ColorRemapSettings::ResetForAccumulation() {
  DropCurveSets();
  // Clears bit 2 and bits 4 to 7. Unlike Reset, it keeps bits 0, 1, 3 and 8 and leaves remapWord
  // untouched.
  remapFlags &= ~0xF4u;
  saturation = 1.0f;
  remapMaskDefault = 1.0f;
  crossFadeFactor = 1.0f;
}

void ColorRemapSettings::PrepareAccumulationCurves() {
  for (uint32_t n = 0; n < kCurveCount; ++n) PrepareAccumulationCurve(n);
}

void ColorRemapSettings::PrepareAccumulationCurve(uint32_t n) {
  // An existing curve is reused and only its keys are rewritten, so calling this again wipes the
  // previous sum without a new allocation.
  if (!accumCurves[n]) accumCurves[n] = MakeAccumulationCurve();
  ColorCurve* curve = accumCurves[n];
  if (!curve) return;  // out of memory: that channel accumulates nothing
  // Positions advance in float steps of 1/15 so that they match the
  // positions at which the sources are sampled; the last key sits at 1.
  float position = 0.0f;
  // The loop does not look at the curve's key count: accumCurves must hold only curves with at
  // least kAccumulationKeys keys, as MakeAccumulationCurve builds them.
  for (uint32_t k = 0; k < kAccumulationKeys; ++k) {
    ColorCurveKey& key = curve->mp_Keys[k];
    const bool last = k + 1 == kAccumulationKeys;
    key.mf32_Time = last ? 1.0f : position;
    key.mf32_Value = 0.0f;
    key.mf32_StartSlope = 0.0f;
    key.mf32_EndSlope = 0.0f;
    // The last key has no segment after it, so it gets a mode different from the others.
    key.mu32_Mode = last ? 0u : 1u;
    position += 1.0f / 15.0f;
  }
}

// --- shake ----------------------------------------------------------------

ShakeSettings::~ShakeSettings() { DropReferences(); }

void ShakeSettings::DropReferences() {
  // Every curve held is dropped, also one copied in without the loaded flag.
  for (ColorCurve*& c : shakeCurves) ColorCurve::Assign(&c, nullptr);
  shakeFlags &= ~kCurvesLoaded;
  // The texture goes back through the source it is held with, so textureSource must not be changed
  // before this.
  zev::ReleaseTexture(textureSource, &shakeTexture);
}

void ShakeSettings::SetDefaults() {
  // Comes first, because the flags are overwritten below and the old curves and texture must be
  // gone by then.
  DropReferences();
  shakeValueX = 1.5f;
  shakeValueY = 0.5f;
  shakeAmplitude = 3.0f;
  shakeFrequency = 7.0f;
  shakeFrequencyScale = 5.0f;
  shakeSecondOffset = 1.0f;
  shakeEndScaleX = 1.0f;
  shakeEndScaleY = 1.0f;
  shakeJitter[0] = shakeJitter[1] = 10.0f;
  shakeHarmonic = 40.0f;
  shakeRandomness = 10.0f;
  shakeDuration = 0.0f;
  shakeColor = Color32(0);
  shakeRestart = 1;
  shakeFlags = 0;
  shakeViewMask = 0;
}

void ShakeSettings::CopyFrom(const ShakeSettings& source) {
  if (&source == this) return;
  shakeValueX = source.shakeValueX;
  shakeValueY = source.shakeValueY;
  shakeAmplitude = source.shakeAmplitude;
  shakeFrequency = source.shakeFrequency;
  shakeFrequencyScale = source.shakeFrequencyScale;
  shakeSecondOffset = source.shakeSecondOffset;
  shakeEndScaleX = source.shakeEndScaleX;
  shakeEndScaleY = source.shakeEndScaleY;
  shakeJitter[0] = source.shakeJitter[0];
  shakeJitter[1] = source.shakeJitter[1];
  shakeHarmonic = source.shakeHarmonic;
  shakeRandomness = source.shakeRandomness;
  shakeDuration = source.shakeDuration;
  shakeColor = source.shakeColor;
  // The source is taken over before the texture is assigned, as the assignment goes through it.
  // The texture already held is passed along because it belongs to the old source. A copy from a
  // record without a source keeps the present one.
  if (source.textureSource) zev::AdoptTextureSource(&textureSource, source.textureSource, {&shakeTexture});
  zev::AssignTexture(textureSource, &shakeTexture, source.shakeTexture);
  shakeRestart = source.shakeRestart;
  for (uint32_t n = 0; n < 4; ++n) ColorCurve::Assign(&shakeCurves[n], source.shakeCurves[n]);
  // Copied after the curves, so the loaded flag matches the record they came from.
  shakeFlags = source.shakeFlags;
  shakeViewMask = source.shakeViewMask;
}

// --- vignetting -------------------------------------------------------------

VignettingSettings::~VignettingSettings() { ReleaseTextures(); }

void VignettingSettings::ReleaseTextures() {
  zev::ReleaseTexture(textureSource, &vignettingTextureA);
  zev::ReleaseTexture(textureSource, &vignettingTextureB);
}

// The textures go as well, and without them VignettingEffect::IsActive reports the effect as off.
void VignettingSettings::SetDefaults() {
  ReleaseTextures();
  vignettingMode = 1;
  vignettingE = 1.0f;
  vignettingF = 1.0f;
  vignettingRadius = 0.5f;
  vignettingHalfWidth = 0.5f;
}

void VignettingSettings::CopyFrom(const VignettingSettings& source) {
  CopyParams(source);
  CopyTextures(source);
}

// Numbers only: the textures stay as they are, so the parameters can be copied without touching
// any reference.
void VignettingSettings::CopyParams(const VignettingSettings& source) {
  vignettingMode = source.vignettingMode;
  vignettingE = source.vignettingE;
  vignettingF = source.vignettingF;
  vignettingRadius = source.vignettingRadius;
  vignettingHalfWidth = source.vignettingHalfWidth;
}

void VignettingSettings::CopyTextures(const VignettingSettings& source) {
  // The same order as in the shake copy: first the source, with both held textures named, then the
  // textures themselves.
  if (source.textureSource)
    zev::AdoptTextureSource(&textureSource, source.textureSource, {&vignettingTextureA, &vignettingTextureB});
  zev::AssignTexture(textureSource, &vignettingTextureA, source.vignettingTextureA);
  zev::AssignTexture(textureSource, &vignettingTextureB, source.vignettingTextureB);
}

// --- the block ----------------------------------------------------------------

void PostProcessSettings::UseTextureSource(zev::TextureSourceInterface* source) {
  zev::AdoptTextureSource(&shake.textureSource, source, {&shake.shakeTexture});
  zev::AdoptTextureSource(&vignetting.textureSource, source,
                          {&vignetting.vignettingTextureA, &vignetting.vignettingTextureB});
}

// SetDefaults drops curves and textures before it sets values, so the pointer members must already
// be null when it runs here.
PostProcessSettings::PostProcessSettings() {
  SetDefaults();
  fullscreenColorFlags = 1;
}

// Only the blur curve belongs to the block itself; the groups release theirs in their own
// destructors.
PostProcessSettings::~PostProcessSettings() { ColorCurve::Assign(&blurRadiusCurve, nullptr); }

// Also used by Load for versions without depth fog. The last factor is 0 to agree with the switch
// being off.
void PostProcessSettings::SetDepthFogDefaults() {
  depthFogOn = 0;
  depthFogColors[0] = Color32(0);
  depthFogColors[1] = Color32(0xFFFFFFFFu);
  depthFogColors[2] = Color32(0xFFFFFFFFu);
  depthFogVector = {1.0f, 1.0f, 1.0f};
  depthFogNear = 4.0f;
  depthFogFar = 50.0f;
  depthFogFactorP = 1.0f;
  depthFogFactorQ = 0.0f;
}

void PostProcessSettings::SetBaseDefaults() {
  brightPassOn = 1;
  bloomObjectsOn = 1;
  starOn = godRaysOn = keepBloomOn = adaptationOn = 0;
  godRaysSkyOnly = sunDirectionOverrideOn = 0;
  spare0[0] = spare0[1] = 0;
  downscaleConstant = {0.2125f, 0.7154f, 0.0721f, 0.0f};
  brightPassThreshold = {0.75f, 0.75f, 0.75f, 0.65f};
  bloomScale = {1.0f, 1.0f, 1.0f, 0.75f};
  starIntensity = 1.0f;
  starLength = 1.0f;
  starParams[0] = 0.125f;
  starParams[1] = 0.875f;
  godRayThreshold = 0.25f;
  godRayLength = 1.0f;
  godRayWeight = 0.5f;
  spare1 = 0;
  sunDirection = {};
  blurRadius = 6.0f;
  // A curve left here would override the default radius.
  ColorCurve::Assign(&blurRadiusCurve, nullptr);
  spare2[0] = spare2[1] = 0;
  luminanceMin = 0.1f;
  luminanceMax = 100.0f;
  adaptationRate = 0.01f;
  luminanceScale = 10.0f;
  blendFactor = 1.0f;
  SetDepthFogDefaults();
  spare3 = 0;
}

// Can be used on a block already in use, since the groups let go of their curves and textures as
// they are reset.
void PostProcessSettings::SetDefaults() {
  SetBaseDefaults();
  dof.SetDefaults();
  colorRemap.Reset();
  refractionFlags = 0;
  noise = {0.5f, 1.0f, 1.0f};
  remanence = {0.25f, 0.1f, 1.0f, 0, 0.0f};
  zoomBlur = {0.5f, 0.5f, 1.0f, 1.0f};
  boxBlur = {2.0f, 2.0f, 1.0f, 1.0f};
  glitch = {8, 10, 4, 0, 20, 10, 512};
  shake.SetDefaults();
  zoomBlurEx = {0.0f, 0.0f, 5.0f, 1.0f, {-0.5f, -0.5f, 0.5f, 0.5f}};
  fourValues[0] = 0.0f;
  fourValues[1] = fourValues[2] = fourValues[3] = 1.0f;
  vignetting.SetDefaults();
  // fullscreenColorFlags keeps its value: it is 1 from construction.
  fullscreenColor = Color32(0);
  fullscreenColorMaskDefault = 0.0f;
  chromaticAberration = 0.0f;
  effectEnableBits = 0;
}

// Zeros instead of defaults, because whatever a sum starts with would remain in the result;
// saturation is therefore 0 here and 1 in Reset. Groups outside the base block and the colour
// remap keep their values.
void PostProcessSettings::Clear() {
  ClearBase();
  colorRemap.DropCurveSets();
  colorRemap.remapFlags &= ~0x1F4u;
  colorRemap.saturation = 0.0f;
  colorRemap.remapMaskDefault = 0.0f;
  colorRemap.crossFadeFactor = 0.0f;
  // Done after the sets are dropped: FinishAccumulation may have put these same curves into set 1,
  // and zeroing their keys would change a set still in use.
  colorRemap.PrepareAccumulationCurves();
}

void PostProcessSettings::ClearBase() {
  // The summed radius only counts when no curve is present.
  ColorCurve::Assign(&blurRadiusCurve, nullptr);
  brightPassOn = bloomObjectsOn = starOn = godRaysOn = keepBloomOn = adaptationOn = 0;
  godRaysSkyOnly = sunDirectionOverrideOn = depthFogOn = 0;
  spare0[0] = spare0[1] = 0;
  downscaleConstant = brightPassThreshold = bloomScale = {};
  starIntensity = starLength = starParams[0] = starParams[1] = 0.0f;
  godRayThreshold = godRayLength = godRayWeight = 0.0f;
  spare1 = 0;
  sunDirection = {};
  blurRadius = 0.0f;
  spare2[0] = spare2[1] = 0;
  luminanceMin = luminanceMax = adaptationRate = luminanceScale = blendFactor = 0.0f;
  depthFogColors[0] = depthFogColors[1] = depthFogColors[2] = Color32(0);
  depthFogVector = {};
  depthFogNear = depthFogFar = depthFogFactorP = depthFogFactorQ = 0.0f;
  spare3 = 0;
}

float PostProcessSettings::EffectiveBlurRadius(float time) const {
  if (!blurRadiusCurve) return blurRadius;
  // The time placed in the curve's range; a curve without extent gives its
  // start.
  const float extent = blurRadiusCurve->mf32_RangeEnd - blurRadiusCurve->mf32_RangeStart;
  // With a range of 2 to 6, time 5 gives 0.75. A looping curve at time 12 gives 2.5, which wraps
  // to 0.5, while time 6 gives exactly 1 and stays at the end. Without the loop flag values above
  // 1 are passed on as they are, and so are negative ones from a time before the start.
  float u = extent != 0.0f ? (time - blurRadiusCurve->mf32_RangeStart) / extent : 0.0f;
  if (u > 1.0f && (blurRadiusCurve->mu32_Flags & ColorCurve::kLoop)) u -= std::trunc(u);
  return ColorCurve::EvaluateShape(blurRadiusCurve, u);
}
