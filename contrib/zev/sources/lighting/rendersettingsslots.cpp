/*
 * Copies, blends and sums render settings one slot at a time, a slot being a group of fields with
 * a bit in m_slotMask and, for some, bits in effectEnableBits. The functions in rsslots check the
 * slot number, call UseTexturesOf, pass the fields to a switch over the slots and then bring both
 * masks up to date; the plural forms walk a mask and call the single ones. A sum is built by one
 * AccumulateSlot call per record, with m_slotFactors telling the first addition from later ones,
 * and is closed by FinishAccumulation. Slots that cannot be mixed are copied whole, from the
 * target of a blend or the first record of a sum.
 */
#include "lighting/rendersettingsslots.h"

#include <cmath>
#include <cstddef>

#include "kernel/color/colorcurve.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsmath.h"
#include "lighting/texturesource.h"

namespace {

using settings::Accumulate;
using settings::AccumulateArray;
using settings::AccumulateColor;
using settings::Lerp;
using settings::LerpArray;
using settings::LerpColor;
using PP = PostProcessSettings;

// The floats of the sun shadow block, from m_distance to m_bias.
constexpr uint32_t kShadowValueCount = 27;
// The shadow floats are walked through a pointer to m_distance, so they must stay in one run of
// 108 bytes. The check sees only the distance: a 4-byte integer put in place of one of the floats
// would still pass.
static_assert(offsetof(SunShadowSettings, m_lastWord) == offsetof(SunShadowSettings, m_distance) + 4 * kShadowValueCount,
              "the shadow values are contiguous floats");

// n must be below 32, since a larger shift is undefined. The functions in rsslots test slot
// numbers against kSlotCount before they get here.
constexpr uint32_t Bit(uint32_t n) { return 1u << n; }

// A NaN fails both comparisons and comes back unchanged.
float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The base block's members, from brightPassOn up to the depth-of-field
// group, except the blur-radius curve.
void CopyBase(PP& d, const PP& s) {
  // The members are copied one by one because PostProcessSettings also holds the groups of other
  // slots, such as dof and noise, which a whole assignment would overwrite. A new base member has
  // to be added to this list, or CopySlot will leave it behind.
  d.brightPassOn = s.brightPassOn;
  d.bloomObjectsOn = s.bloomObjectsOn;
  d.starOn = s.starOn;
  d.godRaysOn = s.godRaysOn;
  d.keepBloomOn = s.keepBloomOn;
  d.adaptationOn = s.adaptationOn;
  d.godRaysSkyOnly = s.godRaysSkyOnly;
  d.sunDirectionOverrideOn = s.sunDirectionOverrideOn;
  d.depthFogOn = s.depthFogOn;
  d.spare0[0] = s.spare0[0];
  d.spare0[1] = s.spare0[1];
  d.downscaleConstant = s.downscaleConstant;
  d.brightPassThreshold = s.brightPassThreshold;
  d.bloomScale = s.bloomScale;
  d.starIntensity = s.starIntensity;
  d.starLength = s.starLength;
  d.starParams[0] = s.starParams[0];
  d.starParams[1] = s.starParams[1];
  d.godRayThreshold = s.godRayThreshold;
  d.godRayLength = s.godRayLength;
  d.godRayWeight = s.godRayWeight;
  d.spare1 = s.spare1;
  d.sunDirection = s.sunDirection;
  d.blurRadius = s.blurRadius;
  ColorCurve::Assign(&d.blurRadiusCurve, s.blurRadiusCurve);
  d.spare2[0] = s.spare2[0];
  d.spare2[1] = s.spare2[1];
  d.luminanceMin = s.luminanceMin;
  d.luminanceMax = s.luminanceMax;
  d.adaptationRate = s.adaptationRate;
  d.luminanceScale = s.luminanceScale;
  d.blendFactor = s.blendFactor;
  for (int i = 0; i < 3; ++i) d.depthFogColors[i] = s.depthFogColors[i];
  d.depthFogVector = s.depthFogVector;
  d.depthFogNear = s.depthFogNear;
  d.depthFogFar = s.depthFogFar;
  d.depthFogFactorP = s.depthFogFactorP;
  d.depthFogFactorQ = s.depthFogFactorQ;
  d.spare3 = s.spare3;
}

// A block copied whole, except that its texture holder takes a reference of
// its own (and gives up the one it had).
template <class Block>
void CopyWithTexture(zev::TextureSourceInterface* textures, Block& d, const Block& s, Texture* Block::*holder) {
  if (&d == &s) return;
  // The plain assignment below would overwrite the holder with the source's pointer without any
  // reference being counted. Putting the old pointer back first lets AssignTexture see what the
  // target really held when it swaps the two.
  Texture* texture = d.*holder;
  d = s;
  d.*holder = texture;
  zev::AssignTexture(textures, &(d.*holder), s.*holder);
}

// Clears only the run of floats. The flags, colour, small fields and m_lastWord lie outside it and
// keep their values.
void ZeroShadowValues(SunShadowSettings& s) {
  float* values = &s.m_distance;
  for (uint32_t i = 0; i < kShadowValueCount; ++i) values[i] = 0.0f;
}

// The fields of the slot, without its mask and enable bits.
void CopyFields(RenderSettings& d, const RenderSettings& s, uint32_t slot) {
  PP& dp = d.m_postProcess;
  const PP& sp = s.m_postProcess;
  // BlendFields and AccumulateFields fall back on this switch for slots they do not mix. A slot
  // without a case here copies nothing, although CopySlot would still update its mask bit.
  switch (slot) {
    case kSlotViewMask: d.m_viewMask = s.m_viewMask; break;
    case kSlotGeneral:
      d.m_backColor = s.m_backColor;
      d.m_color1 = s.m_color1;
      d.m_color2 = s.m_color2;
      d.m_noLocalLights = s.m_noLocalLights;
      d.m_lightScale = s.m_lightScale;
      for (int i = 0; i < 4; ++i) d.m_lightFactors[i] = s.m_lightFactors[i];
      d.m_envLightScale = s.m_envLightScale;
      d.m_lightTint = s.m_lightTint;
      break;
    case kSlotFog: CopyWithTexture(d.mp_TextureSource, d.m_fog, s.m_fog, &FogSettings::m_smogTexture); break;
    // Both slots stand for the same fields, so copying either one replaces the settings of both,
    // while their bits in m_slotMask stay separate.
    case kSlotEdgeAA:
    case kSlotEdgeAA2: d.m_edgeAA = s.m_edgeAA; break;
    case kSlotView: d.m_view = s.m_view; break;
    case kSlotMisc: d.m_miscBlock = s.m_miscBlock; break;
    case kSlotPostProcessBase: CopyBase(dp, sp); break;
    case kSlotDepthOfField: dp.dof = sp.dof; break;
    case kSlotRefraction: dp.refractionFlags = sp.refractionFlags; break;
    case kSlotColorRemap: dp.colorRemap.CopyFrom(sp.colorRemap); break;
    case kSlotNoise: dp.noise = sp.noise; break;
    case kSlotRemanence: dp.remanence = sp.remanence; break;
    case kSlotHdr: d.m_hdr = s.m_hdr; break;
    case kSlotZoomBlur: dp.zoomBlur = sp.zoomBlur; break;
    case kSlotBoxBlur: dp.boxBlur = sp.boxBlur; break;
    case kSlotScroll: CopyWithTexture(d.mp_TextureSource, d.m_scroll, s.m_scroll, &ScrollSettings::texture); break;
    case kSlotEnvTextures:
      // The textures are assigned one at a time through the target's own texture source, which is
      // why CopySlot calls UseTexturesOf before it copies fields.
      for (int i = 0; i < 4; ++i) zev::AssignTexture(d.mp_TextureSource, &d.m_envTextures[i], s.m_envTextures[i]);
      break;
    case kSlotShadow: d.m_shadow = s.m_shadow; break;
    case kSlotTextureList: d.AssignTextureList(s.m_envTextureList); break;
    case kSlotDigitalGlitch: dp.glitch = sp.glitch; break;
    case kSlotSky:
      d.m_skyVersion = s.m_skyVersion;
      d.m_sky = s.m_sky;
      break;
    case kSlotShake: dp.shake.CopyFrom(sp.shake); break;
    case kSlotMaterialOption: d.m_materialOption = s.m_materialOption; break;
    case kSlotZoomBlurEx: dp.zoomBlurEx = sp.zoomBlurEx; break;
    // The vignetting block is divided between two slots, parameters here and textures in the next
    // case, so neither may assign the whole struct.
    case kSlotVignetting: dp.vignetting.CopyParams(sp.vignetting); break;
    case kSlotVignettingTextures: dp.vignetting.CopyTextures(sp.vignetting); break;
    case kSlotFullscreenColor:
      dp.fullscreenColorFlags = sp.fullscreenColorFlags;
      dp.fullscreenColor = sp.fullscreenColor;
      dp.fullscreenColorMaskDefault = sp.fullscreenColorMaskDefault;
      break;
    case kSlotChromaticAberration: dp.chromaticAberration = sp.chromaticAberration; break;
    case kSlotScreenBorder: d.m_screenBorder = s.m_screenBorder; break;
    default: break;
  }
}

void SetSlotBit(RenderSettings& d, uint32_t slot, bool on) {
  if (on)
    d.m_slotMask |= Bit(slot);
  else
    d.m_slotMask &= ~Bit(slot);
}

// --- blends of single slots --------------------------------------------------------

void BlendGeneral(RenderSettings& o, const RenderSettings& a, const RenderSettings& b, float x) {
  o.m_backColor = LerpColor(a.m_backColor, b.m_backColor, x);
  o.m_color1 = LerpColor(a.m_color1, b.m_color1, x);
  o.m_color2 = LerpColor(a.m_color2, b.m_color2, x);
  o.m_lightTint = LerpColor(a.m_lightTint, b.m_lightTint, x);
  o.m_lightScale = Lerp(a.m_lightScale, b.m_lightScale, x);
  o.m_envLightScale = Lerp(a.m_envLightScale, b.m_envLightScale, x);
  LerpArray(o.m_lightFactors, a.m_lightFactors, b.m_lightFactors, 4, x);
  // A switch has no halfway state, so the target's value holds for the whole blend, even at x = 0.
  o.m_noLocalLights = b.m_noLocalLights;
}

// The fog's six floats as they are.
void StoredFogValues(const FogSettings& f, float out[6]) {
  // The order of this list is a contract with SetFogValues, which writes the same six positions
  // back. A change in one needs the same change in the other.
  const float v[6] = {f.m_density, f.m_offset, f.m_range, f.m_intensity, f.m_smogTexScale[0], f.m_smogTexScale[1]};
  for (int i = 0; i < 6; ++i) out[i] = v[i];
}

// The fog's six floats, with a side whose fog is switched off counting as 0.
void FogValues(const FogSettings& f, float out[6]) {
  StoredFogValues(f, out);
  // With zeros for a side that is off, fog fades in from nothing or out to nothing, whatever
  // density that side still has stored.
  if (f.m_flags == 0)
    for (int i = 0; i < 6; ++i) out[i] = 0.0f;
}

void SetFogValues(FogSettings& f, const float v[6]) {
  f.m_density = v[0];
  f.m_offset = v[1];
  f.m_range = v[2];
  f.m_intensity = v[3];
  f.m_smogTexScale[0] = v[4];
  f.m_smogTexScale[1] = v[5];
}

void BlendFog(zev::TextureSourceInterface* textures, FogSettings& o, const FogSettings& a, const FogSettings& b,
              float x) {
  float va[6], vb[6], vo[6];
  // Both sides are read into local arrays before anything is written. If o is also a or b, setting
  // o.m_flags first would make a side that is off look switched on.
  FogValues(a, va);
  FogValues(b, vb);
  LerpArray(vo, va, vb, 6, x);
  o.m_flags = a.m_flags | b.m_flags;
  o.m_color = LerpColor(a.m_color, b.m_color, x);
  o.m_color2 = LerpColor(a.m_color2, b.m_color2, x);
  SetFogValues(o, vo);
  // The texture switches to the target's at once, while the smog scales in vo still move
  // gradually.
  zev::AssignTexture(textures, &o.m_smogTexture, b.m_smogTexture);
}

void BlendFields(RenderSettings& o, const RenderSettings& a, const RenderSettings& b, uint32_t slot, float x,
                 const SettingsClock& clock) {
  PP& op = o.m_postProcess;
  const PP& ap = a.m_postProcess;
  const PP& bp = b.m_postProcess;
  // Callers may pass the same record as output and input, so several cases save values of b before
  // writing to o.
  switch (slot) {
    case kSlotGeneral: BlendGeneral(o, a, b, x); break;
    case kSlotFog: BlendFog(o.mp_TextureSource, o.m_fog, a.m_fog, b.m_fog, x); break;
    case kSlotPostProcessBase: PP::BlendBase(op, ap, bp, x, clock.time); break;
    case kSlotDepthOfField: {
      // Read before the floats are written, so the target's value is the one stored even when o
      // and b are the same record.
      const uint32_t extra = bp.dof.dofExtra;
      LerpArray(&op.dof.dofScale1, &ap.dof.dofScale1, &bp.dof.dofScale1, 8, x);
      op.dof.dofExtra = extra;
      break;
    }
    case kSlotColorRemap: ColorRemapSettings::Blend(op.colorRemap, ap.colorRemap, bp.colorRemap, x); break;
    // Here x is limited to 0..1, so the noise cannot overshoot either side. Most other cases pass
    // x on as it is.
    case kSlotNoise: LerpArray(&op.noise.noiseIntensity, &ap.noise.noiseIntensity, &bp.noise.noiseIntensity, 3,
                               Clamp01(x));
      break;
    case kSlotRemanence: {
      // Saved first for the same reason as dofExtra. The amount is blended apart from the run of
      // three floats that starts at remanenceStrength.
      const uint32_t spare = bp.remanence.remanenceSpare;
      LerpArray(&op.remanence.remanenceStrength, &ap.remanence.remanenceStrength, &bp.remanence.remanenceStrength, 3,
                x);
      op.remanence.remanenceAmount = Lerp(ap.remanence.remanenceAmount, bp.remanence.remanenceAmount, x);
      op.remanence.remanenceSpare = spare;
      break;
    }
    case kSlotZoomBlur: LerpArray(&op.zoomBlur.zoomCenterX, &ap.zoomBlur.zoomCenterX, &bp.zoomBlur.zoomCenterX, 4, x);
      break;
    case kSlotBoxBlur: LerpArray(&op.boxBlur.boxBlurX, &ap.boxBlur.boxBlurX, &bp.boxBlur.boxBlurX, 4, x); break;
    case kSlotScroll: rsslots::BlendScroll(o, a, b, x, clock.frameTime); break;
    case kSlotShadow: rsslots::BlendShadow(o, a, b, x); break;
    case kSlotDigitalGlitch: {
      // Counts and sizes move through the floats between the two and are
      // truncated; the mask switch is the target's.
      const float t = Clamp01(x);
      // The three lists name the fields in the same order, since the loop pairs them by index. A
      // field added to one must go to the same place in the other two.
      int32_t* outs[6] = {&op.glitch.glitchBurstDivisor, &op.glitch.glitchMaxPacketWidth,
                          &op.glitch.glitchMaxPacketHeight, &op.glitch.glitchDriftA, &op.glitch.glitchDriftB,
                          &op.glitch.glitchPacketCount};
      // The inputs are copied out before the loop writes through outs, so o may be a or b. Going
      // from 3 to 8 at t = 0.5 gives 5.5, which is stored as 5.
      const int32_t as[6] = {ap.glitch.glitchBurstDivisor, ap.glitch.glitchMaxPacketWidth,
                             ap.glitch.glitchMaxPacketHeight, ap.glitch.glitchDriftA, ap.glitch.glitchDriftB,
                             ap.glitch.glitchPacketCount};
      const int32_t bs[6] = {bp.glitch.glitchBurstDivisor, bp.glitch.glitchMaxPacketWidth,
                             bp.glitch.glitchMaxPacketHeight, bp.glitch.glitchDriftA, bp.glitch.glitchDriftB,
                             bp.glitch.glitchPacketCount};
      for (int i = 0; i < 6; ++i)
        *outs[i] = static_cast<int32_t>(Lerp(static_cast<float>(as[i]), static_cast<float>(bs[i]), t));
      op.glitch.glitchMaskOn = bp.glitch.glitchMaskOn;
      break;
    }
    case kSlotSky: rsslots::BlendSky(o, a, b, x, clock.frameTime); break;
    case kSlotZoomBlurEx: {
      float params[4];
      // The four parameters are not blended. They are held aside while the floats from
      // zoomExCenterX are written and then stored as the target had them.
      for (int i = 0; i < 4; ++i) params[i] = bp.zoomBlurEx.zoomExParams[i];
      LerpArray(&op.zoomBlurEx.zoomExCenterX, &ap.zoomBlurEx.zoomExCenterX, &bp.zoomBlurEx.zoomExCenterX, 4, x);
      for (int i = 0; i < 4; ++i) op.zoomBlurEx.zoomExParams[i] = params[i];
      break;
    }
    case kSlotVignetting: {
      const VignettingSettings& va = ap.vignetting;
      const VignettingSettings& vb = bp.vignetting;
      VignettingSettings& vo = op.vignetting;
      const float e = vb.vignettingE;
      // Mode bits of both sides are joined for the whole blend, so bits of a are still set at x =
      // 1.
      vo.vignettingMode = va.vignettingMode | vb.vignettingMode;
      // The weights are 1 - x and x: 0.2 and 0.6 at x = 0.25 give 0.15 + 0.15 = 0.3.
      vo.vignettingF = va.vignettingF * (1.0f - x) + vb.vignettingF * x;
      vo.vignettingRadius = va.vignettingRadius * (1.0f - x) + vb.vignettingRadius * x;
      vo.vignettingHalfWidth = va.vignettingHalfWidth * (1.0f - x) + vb.vignettingHalfWidth * x;
      vo.vignettingE = e;
      break;
    }
    case kSlotFullscreenColor: PP::BlendFullscreenColor(op, ap, bp, x); break;
    case kSlotChromaticAberration: op.chromaticAberration = Lerp(ap.chromaticAberration, bp.chromaticAberration, x);
      break;
    case kSlotScreenBorder: rsslots::BlendBorder(o, a, b, x); break;
    default:
      // The view mask, edge anti-aliasing, view, misc, refraction, HDR,
      // textures, shake, material option and vignetting textures are taken
      // from the target.
      CopyFields(o, b, slot);
      break;
  }
}

// --- accumulation of single slots -------------------------------------------------

// The slot's values of a sum before the first record is added.
void ZeroSlot(RenderSettings& s, uint32_t slot) {
  PP& p = s.m_postProcess;
  // Runs once per slot, just before the first record is added, so that values left over from
  // earlier use do not enter the sum. What is not cleared here is either replaced from that first
  // record or meant to stay.
  switch (slot) {
    case kSlotViewMask: s.m_viewMask = 0; break;
    case kSlotGeneral:
      s.m_backColor = s.m_color1 = s.m_color2 = s.m_lightTint = Color32(0);
      s.m_noLocalLights = false;
      s.m_lightScale = s.m_envLightScale = 0.0f;
      for (float& f : s.m_lightFactors) f = 0.0f;
      break;
    case kSlotFog: s.m_fog.Clear(s.mp_TextureSource); break;
    case kSlotPostProcessBase: p.ClearBase(); break;
    case kSlotDepthOfField: p.dof = {}; break;
    case kSlotColorRemap:
      p.colorRemap.DropCurveSets();
      p.colorRemap.saturation = p.colorRemap.remapMaskDefault = p.colorRemap.crossFadeFactor = 0.0f;
      // Clears bits 2 and 4 to 8 of the flags and leaves the others as they were.
      p.colorRemap.remapFlags &= ~0x1F4u;
      // The accumulation curves are prepared last, because DropCurveSets above would otherwise
      // come after them.
      p.colorRemap.PrepareAccumulationCurves();
      break;
    case kSlotNoise: p.noise = {}; break;
    case kSlotRemanence: p.remanence = {}; break;
    case kSlotZoomBlur: p.zoomBlur = {}; break;
    case kSlotBoxBlur: p.boxBlur = {}; break;
    case kSlotScroll:
      // The texture and word are left to AccumulateFields, which takes them from the first record.
      // The scroll offsets are not touched by either function, so the position carries on.
      s.m_scroll.vector1 = s.m_scroll.vector2 = {};
      break;
    case kSlotShadow: ZeroShadowValues(s.m_shadow); break;
    case kSlotSky: s.m_sky.ClearValues(); break;
    case kSlotZoomBlurEx: p.zoomBlurEx = {}; break;
    case kSlotVignetting:
      // Only the parameters are reset. The textures belong to kSlotVignettingTextures, which may
      // be summed separately.
      p.vignetting.vignettingMode = 0;
      p.vignetting.vignettingE = p.vignetting.vignettingF = 0.0f;
      p.vignetting.vignettingRadius = p.vignetting.vignettingHalfWidth = 0.0f;
      break;
    case kSlotFullscreenColor:
      p.fullscreenColorFlags = 0;
      p.fullscreenColor = Color32(0);
      p.fullscreenColorMaskDefault = 0.0f;
      break;
    case kSlotChromaticAberration: p.chromaticAberration = 0.0f; break;
    case kSlotScreenBorder: s.m_screenBorder = {0, 0.0f, Color32(0)}; break;
    default: break;  // slots that are taken whole from the first record
  }
}

void AccumulateFields(RenderSettings& s, const RenderSettings& a, uint32_t slot, float x, bool first,
                      const SettingsClock& clock) {
  PP& sp = s.m_postProcess;
  const PP& ap = a.m_postProcess;
  // Numbers are added with weight x, flags are joined, and what cannot be added comes from the
  // first record. The result therefore depends on the order in which records are added.
  switch (slot) {
    // A sum collects the view bits of every record added, whereas a blend takes the target's mask.
    case kSlotViewMask: s.m_viewMask |= a.m_viewMask; break;
    case kSlotGeneral:
      s.m_backColor = AccumulateColor(s.m_backColor, a.m_backColor, x);
      s.m_color1 = AccumulateColor(s.m_color1, a.m_color1, x);
      s.m_color2 = AccumulateColor(s.m_color2, a.m_color2, x);
      s.m_lightTint = AccumulateColor(s.m_lightTint, a.m_lightTint, x);
      s.m_noLocalLights = s.m_noLocalLights || a.m_noLocalLights;
      s.m_lightScale = Accumulate(s.m_lightScale, a.m_lightScale, x);
      s.m_envLightScale = Accumulate(s.m_envLightScale, a.m_envLightScale, x);
      AccumulateArray(s.m_lightFactors, a.m_lightFactors, 4, x);
      break;
    case kSlotFog: {
      float va[6], vs[6];
      FogValues(a.m_fog, va);
      // The added record counts as 0 when its fog is off, but the running sum is taken as stored,
      // without looking at its flags.
      StoredFogValues(s.m_fog, vs);
      AccumulateArray(vs, va, 6, x);
      SetFogValues(s.m_fog, vs);
      s.m_fog.m_flags |= a.m_fog.m_flags;
      s.m_fog.m_color = AccumulateColor(s.m_fog.m_color, a.m_fog.m_color, x);
      s.m_fog.m_color2 = AccumulateColor(s.m_fog.m_color2, a.m_fog.m_color2, x);
      if (first) zev::AssignTexture(s.mp_TextureSource, &s.m_fog.m_smogTexture, a.m_fog.m_smogTexture);
      break;
    }
    case kSlotPostProcessBase: PP::AccumulateBase(sp, ap, x, clock.time); break;
    case kSlotDepthOfField:
      AccumulateArray(&sp.dof.dofScale1, &ap.dof.dofScale1, 8, x);
      if (first) sp.dof.dofExtra = ap.dof.dofExtra;
      break;
    case kSlotColorRemap: ColorRemapSettings::Accumulate(sp.colorRemap, ap.colorRemap, x); break;
    case kSlotNoise: AccumulateArray(&sp.noise.noiseIntensity, &ap.noise.noiseIntensity, 3, x); break;
    case kSlotRemanence:
      AccumulateArray(&sp.remanence.remanenceStrength, &ap.remanence.remanenceStrength, 3, x);
      sp.remanence.remanenceAmount = Accumulate(sp.remanence.remanenceAmount, ap.remanence.remanenceAmount, x);
      if (first) sp.remanence.remanenceSpare = ap.remanence.remanenceSpare;
      break;
    case kSlotZoomBlur: AccumulateArray(&sp.zoomBlur.zoomCenterX, &ap.zoomBlur.zoomCenterX, 4, x); break;
    case kSlotBoxBlur: AccumulateArray(&sp.boxBlur.boxBlurX, &ap.boxBlur.boxBlurX, 4, x); break;
    case kSlotScroll:
      // The offsets are not advanced here. That happens only in BlendScroll, which receives the
      // frame time.
      s.m_scroll.vector1 = Accumulate(s.m_scroll.vector1, a.m_scroll.vector1, x);
      s.m_scroll.vector2 = Accumulate(s.m_scroll.vector2, a.m_scroll.vector2, x);
      if (first) {
        zev::AssignTexture(s.mp_TextureSource, &s.m_scroll.texture, a.m_scroll.texture);
        s.m_scroll.word = a.m_scroll.word;
      }
      break;
    case kSlotShadow: {
      SunShadowSettings& d = s.m_shadow;
      const float* values = &a.m_shadow.m_distance;
      if (first) {
        // The words and small fields come whole from the first record.
        d = a.m_shadow;
        // The copy above also brought in the floats at full strength. Without this reset the first
        // record would count once in full and again with its weight.
        ZeroShadowValues(d);
      }
      AccumulateArray(&d.m_distance, values, kShadowValueCount, x);
      break;
    }
    case kSlotSky:
      if (first) s.m_skyVersion = a.m_skyVersion;
      SkySettings::Accumulate(s.m_sky, a.m_sky, x);
      break;
    case kSlotZoomBlurEx:
      AccumulateArray(&sp.zoomBlurEx.zoomExCenterX, &ap.zoomBlurEx.zoomExCenterX, 4, x);
      if (first)
        for (int i = 0; i < 4; ++i) sp.zoomBlurEx.zoomExParams[i] = ap.zoomBlurEx.zoomExParams[i];
      break;
    case kSlotVignetting: {
      VignettingSettings& v = sp.vignetting;
      const VignettingSettings& va = ap.vignetting;
      v.vignettingMode |= va.vignettingMode;
      // Summed with its weight here, although BlendFields takes this value from the target
      // unchanged.
      v.vignettingE = Accumulate(v.vignettingE, va.vignettingE, x);
      v.vignettingF = Accumulate(v.vignettingF, va.vignettingF, x);
      v.vignettingRadius = Accumulate(v.vignettingRadius, va.vignettingRadius, x);
      v.vignettingHalfWidth = Accumulate(v.vignettingHalfWidth, va.vignettingHalfWidth, x);
      break;
    }
    case kSlotFullscreenColor:
      sp.fullscreenColorFlags |= ap.fullscreenColorFlags;
      sp.fullscreenColor = AccumulateColor(sp.fullscreenColor, ap.fullscreenColor, x);
      sp.fullscreenColorMaskDefault = Accumulate(sp.fullscreenColorMaskDefault, ap.fullscreenColorMaskDefault, x);
      break;
    case kSlotChromaticAberration:
      sp.chromaticAberration = Accumulate(sp.chromaticAberration, ap.chromaticAberration, x);
      break;
    case kSlotScreenBorder:
      s.m_screenBorder.flags |= a.m_screenBorder.flags;
      s.m_screenBorder.height = Accumulate(s.m_screenBorder.height, a.m_screenBorder.height, x);
      s.m_screenBorder.color = AccumulateColor(s.m_screenBorder.color, a.m_screenBorder.color, x);
      break;
    default:
      // Modes, switches, counts and textures: the first record's.
      if (first) CopyFields(s, a, slot);
      break;
  }
}

}  // namespace

namespace rsslots {

// Gives the bits of effectEnableBits that a slot governs. Slots without an effect of their own
// give 0, so the masking in the callers leaves the enable bits untouched.
uint32_t EffectBits(uint32_t slot) {
  switch (slot) {
    case kSlotEdgeAA:
    case kSlotEdgeAA2: return Bit(PP::kEdgeAABit) | Bit(PP::kTemporalAABit);
    case kSlotPostProcessBase: return Bit(PP::kBloomBit) | Bit(PP::kNullBit) | Bit(PP::kDownscaleBit);
    case kSlotDepthOfField: return Bit(PP::kDepthOfFieldBit);
    case kSlotRefraction: return Bit(PP::kRefractionBit);
    case kSlotColorRemap: return Bit(PP::kColorRemapBit);
    case kSlotNoise: return Bit(PP::kNoiseBit);
    case kSlotRemanence: return Bit(PP::kRemanenceBit);
    case kSlotZoomBlur: return Bit(PP::kZoomBlurBit);
    case kSlotBoxBlur: return Bit(PP::kBoxBlurBit);
    case kSlotDigitalGlitch: return Bit(PP::kDigitalGlitchBit);
    case kSlotShake: return Bit(PP::kShakeBit);
    case kSlotZoomBlurEx: return Bit(PP::kZoomBlurExBit);
    case kSlotVignetting: return Bit(PP::kVignettingBit);
    case kSlotFullscreenColor: return Bit(PP::kFullscreenColorBit);
    case kSlotChromaticAberration: return Bit(PP::kChromaticAberrationBit);
    default: return 0;
  }
}

void CopySlot(RenderSettings& dst, const RenderSettings& src, uint32_t slot) {
  // Besides skipping useless work, the range test keeps Bit from shifting by too much when a slot
  // number is out of range.
  if (slot >= RenderSettings::kSlotCount || &dst == &src) return;
  dst.UseTexturesOf(src);
  CopyFields(dst, src, slot);
  const uint32_t bits = EffectBits(slot);
  uint32_t& enable = dst.m_postProcess.effectEnableBits;
  // Only the bits this slot governs are replaced. With bits 0110, a target of 1010 and a source of
  // 0101, the result is 1000 | 0100 = 1100.
  enable = (enable & ~bits) | (src.m_postProcess.effectEnableBits & bits);
  // The slot bit follows the source, so copying an unset slot also unsets it in the target.
  // Blending and accumulating set the bit instead.
  SetSlotBit(dst, slot, (src.m_slotMask & Bit(slot)) != 0);
}

void CopySlots(RenderSettings& dst, const RenderSettings& src, uint32_t mask) {
  for (uint32_t slot = 0; slot < RenderSettings::kSlotCount; ++slot)
    if (mask & Bit(slot)) CopySlot(dst, src, slot);
}

void BlendSlot(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, uint32_t slot, float x,
               const SettingsClock& clock) {
  if (slot >= RenderSettings::kSlotCount) return;
  const uint32_t bits = EffectBits(slot);
  // Worked out before BlendFields writes, because out may be a or b. An effect that is on at
  // either side stays on through the whole blend, with its strength left to the blended values.
  const uint32_t enable = (a.m_postProcess.effectEnableBits | b.m_postProcess.effectEnableBits) & bits;
  // Both calls come before the fields, since BlendFields assigns textures through
  // out.mp_TextureSource.
  out.UseTexturesOf(a);
  out.UseTexturesOf(b);
  BlendFields(out, a, b, slot, x, clock);
  uint32_t& outEnable = out.m_postProcess.effectEnableBits;
  outEnable = (outEnable & ~bits) | enable;
  // Set without looking at the slot masks of a and b, so the caller decides through its own mask
  // which slots are worth blending.
  SetSlotBit(out, slot, true);
}

void BlendSlots(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, uint32_t mask, float x,
                const SettingsClock& clock) {
  for (uint32_t slot = 0; slot < RenderSettings::kSlotCount; ++slot)
    if (mask & Bit(slot)) BlendSlot(out, a, b, slot, x, clock);
}

void AccumulateSlot(RenderSettings& sum, const RenderSettings& a, uint32_t slot, float x,
                    const SettingsClock& clock) {
  // Written as a negation so that a NaN weight is refused along with zero and negative ones. A sum
  // cannot be added to itself, as ZeroSlot would wipe the input.
  if (slot >= RenderSettings::kSlotCount || &sum == &a || !(x > 0.0f)) return;
  // A factor of 0 means that nothing has been added yet, which holds because only positive weights
  // get this far. The caller has to reset the factors before starting a new sum.
  const bool first = sum.m_slotFactors[slot] == 0.0f;
  sum.UseTexturesOf(a);
  if (first) ZeroSlot(sum, slot);
  AccumulateFields(sum, a, slot, x, first, clock);
  // Enable bits are only added, so one record that has an effect on turns it on in the sum,
  // however small its weight.
  sum.m_postProcess.effectEnableBits |= a.m_postProcess.effectEnableBits & EffectBits(slot);
  // Keeps the total weight per slot. The values are not divided by it here, so weights that add up
  // to 1 are needed for an average.
  sum.m_slotFactors[slot] += x;
  SetSlotBit(sum, slot, true);
}

void AccumulateSlots(RenderSettings& sum, const RenderSettings& a, uint32_t mask, float x,
                     const SettingsClock& clock) {
  for (uint32_t slot = 0; slot < RenderSettings::kSlotCount; ++slot)
    if (mask & Bit(slot)) AccumulateSlot(sum, a, slot, x, clock);
}

// Call this after the last AccumulateSlot. The colour remap is the one slot with a closing step,
// and its result is passed back.
bool FinishAccumulation(RenderSettings& sum) { return sum.m_postProcess.colorRemap.FinishAccumulation(); }

void BlendScroll(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x, float frameTime) {
  ScrollSettings& o = out.m_scroll;
  const ScrollSettings& sa = a.m_scroll;
  const ScrollSettings& sb = b.m_scroll;
  // Read before out is changed, so that b may be the same record as out.
  const uint32_t word = sb.word;
  // Needed here as well because this function can be called directly, without BlendSlot having
  // done it.
  out.UseTexturesOf(b);
  zev::AssignTexture(out.mp_TextureSource, &o.texture, sb.texture);
  o.word = word;
  o.vector1 = Lerp(sa.vector1, sb.vector1, x);
  o.vector2 = Lerp(sa.vector2, sb.vector2, x);
  for (int i = 0; i < 2; ++i) {
    // The first two components of vector2 act as speeds and the last two as wrap periods. Both are
    // used after blending, so the scroll speed changes smoothly with x.
    const float period = o.vector2[2 + i];
    // The offset continues from the one held in out, not from a or b. With offset 0.9, speed 0.5,
    // frame time 0.4 and period 1, v is 1.1 and wraps to 0.1.
    float v = o.offsets[i] + o.vector2[i] * frameTime;
    // A period that is not positive never wraps.
    if (period > 0.0f && v >= period) v = std::fmod(v, period);
    o.offsets[i] = v;
  }
}

void BlendSky(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x, float frameTime) {
  // The version is not a quantity to mix, so it is the target's from the start of the blend.
  out.m_skyVersion = b.m_skyVersion;
  SkySettings::Blend(out.m_sky, a.m_sky, b.m_sky, x, frameTime);
}

void BlendShadow(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x) {
  // Whole copies are taken because out may be a or b, and the fields below are drawn from both
  // sides after out has begun to change.
  const SunShadowSettings sa = a.m_shadow, sb = b.m_shadow;
  SunShadowSettings& o = out.m_shadow;
  // The fields that are not mixed come partly from a, these six, and partly from b: the two bytes
  // and m_lastWord.
  o.m_flags = sa.m_flags;
  o.m_color = sa.m_color;
  o.m_word = sa.m_word;
  o.m_scale = sa.m_scale;
  o.m_reserved[0] = sa.m_reserved[0];
  o.m_reserved[1] = sa.m_reserved[1];
  o.m_byte = sb.m_byte;
  o.m_spareByte = sb.m_spareByte;
  // The fraction is cut off: 100 and 201 at x = 0.5 give 150. x has to keep the result within 0 to
  // 65535, as converting a float beyond that range is undefined.
  o.m_value16 = static_cast<uint16_t>(Lerp(static_cast<float>(sa.m_value16), static_cast<float>(sb.m_value16), x));
  LerpArray(&o.m_distance, &sa.m_distance, &sb.m_distance, kShadowValueCount, x);
  o.m_lastWord = sb.m_lastWord;
}

void BlendBorder(RenderSettings& out, const RenderSettings& a, const RenderSettings& b, float x) {
  // Copied first so that writing the joined flags or the height cannot disturb an input that is
  // the same record as out.
  const ScreenBorderSettings sa = a.m_screenBorder, sb = b.m_screenBorder;
  out.m_screenBorder.flags = sa.flags | sb.flags;
  // Plain weights again: heights of 0.1 and 0.3 at x = 0.5 give 0.2. The flags above are joined
  // for the whole blend, so a border present on one side grows or shrinks instead of switching.
  out.m_screenBorder.height = sa.height * (1.0f - x) + sb.height * x;
  out.m_screenBorder.color = settings::LerpColorAsFloats(sa.color, sb.color, x);
}

}  // namespace rsslots
