// Blend and accumulation of the post-process groups that are more than a
// plain copy, and the copies the post-process chain makes of a view's block.
#include "kernel/color/colorcurve.h"
#include "lighting/postprocesssettings.h"
#include "lighting/settingsmath.h"

namespace {

using settings::Accumulate;
using settings::AccumulateArray;
using settings::Lerp;
using settings::LerpArray;

// The position of sample k of the 16 accumulation samples: float steps of
// 1/15 from 0, the last one exactly 1.
float SamplePosition(uint32_t k, float& running) {
  // The index decides, not the running sum, because adding 1/15 in floats need not land on exactly
  // 1. The caller starts the sum at 0 and asks for the samples in order.
  const float t = k + 1 == ColorRemapSettings::kAccumulationKeys ? 1.0f : running;
  running += 1.0f / 15.0f;
  return t;
}

// The base block's switches: on when on in either record.
void OrSwitches(PostProcessSettings& out, const PostProcessSettings& a, const PostProcessSettings& b) {
  // Switches do not fade with the blend position: one that is on only in b is already on at x = 0.
  // Each line reads just the field it writes, so out may also be one of the inputs, as
  // AccumulateBase uses it.
  out.brightPassOn = a.brightPassOn | b.brightPassOn;
  out.bloomObjectsOn = a.bloomObjectsOn | b.bloomObjectsOn;
  out.starOn = a.starOn | b.starOn;
  out.godRaysOn = a.godRaysOn | b.godRaysOn;
  out.keepBloomOn = a.keepBloomOn | b.keepBloomOn;
  out.adaptationOn = a.adaptationOn | b.adaptationOn;
  out.godRaysSkyOnly = a.godRaysSkyOnly | b.godRaysSkyOnly;
  out.sunDirectionOverrideOn = a.sunDirectionOverrideOn | b.sunDirectionOverrideOn;
  out.depthFogOn = a.depthFogOn | b.depthFogOn;
}

}  // namespace

// --- base block ---------------------------------------------------------------

void PostProcessSettings::BlendBase(PostProcessSettings& out, const PostProcessSettings& a,
                                    const PostProcessSettings& b, float x, float time) {
  // Both radii are worked out before anything is written. If out is also a or b, clearing its
  // curve further down would otherwise lose the radius that the curve gives.
  const float radiusA = a.EffectiveBlurRadius(time);
  const float radiusB = b.EffectiveBlurRadius(time);

  OrSwitches(out, a, b);

  out.downscaleConstant = Lerp(a.downscaleConstant, b.downscaleConstant, x);
  out.brightPassThreshold = Lerp(a.brightPassThreshold, b.brightPassThreshold, x);
  out.bloomScale = Lerp(a.bloomScale, b.bloomScale, x);
  // Four floats in a row are blended, starting at starIntensity. This and the similar calls below
  // depend on the order of the members in the struct, so a member inserted or moved there changes
  // what gets blended.
  LerpArray(&out.starIntensity, &a.starIntensity, &b.starIntensity, 4, x);
  LerpArray(&out.godRayThreshold, &a.godRayThreshold, &b.godRayThreshold, 3, x);
  out.sunDirection = Lerp(a.sunDirection, b.sunDirection, x);
  LerpArray(&out.luminanceMin, &a.luminanceMin, &b.luminanceMin, 4, x);

  // The result carries the blended radius; a curve left on it would
  // override that radius.
  ColorCurve::Assign(&out.blurRadiusCurve, nullptr);
  out.blurRadius = Lerp(radiusA, radiusB, x);
  out.blendFactor = x;

  for (int i = 0; i < 3; ++i) out.depthFogColors[i] = settings::LerpColor(a.depthFogColors[i], b.depthFogColors[i], x);
  LerpArray(&out.depthFogVector.x, &a.depthFogVector.x, &b.depthFogVector.x, 3, x);
  LerpArray(&out.depthFogNear, &a.depthFogNear, &b.depthFogNear, 4, x);
}

// Adds one record to a running sum with weight x. ClearBase zeroes the fields used here and so
// gives the sum its start.
void PostProcessSettings::AccumulateBase(PostProcessSettings& sum, const PostProcessSettings& a, float x,
                                         float time) {
  OrSwitches(sum, sum, a);

  sum.downscaleConstant = Accumulate(sum.downscaleConstant, a.downscaleConstant, x);
  sum.brightPassThreshold = Accumulate(sum.brightPassThreshold, a.brightPassThreshold, x);
  sum.bloomScale = Accumulate(sum.bloomScale, a.bloomScale, x);
  AccumulateArray(&sum.starIntensity, &a.starIntensity, 4, x);
  AccumulateArray(&sum.godRayThreshold, &a.godRayThreshold, 3, x);
  sum.sunDirection = Accumulate(sum.sunDirection, a.sunDirection, x);
  AccumulateArray(&sum.luminanceMin, &a.luminanceMin, 4, x);

  // The record's curve is evaluated now and only the resulting radius is added. The sum must carry
  // no curve of its own, since that would hide the summed radius.
  sum.blurRadius = Accumulate(sum.blurRadius, a.EffectiveBlurRadius(time), x);
  // This is replaced rather than summed, so it holds the weight of the record added last.
  sum.blendFactor = x;

  for (int i = 0; i < 3; ++i)
    sum.depthFogColors[i] = settings::AccumulateColor(sum.depthFogColors[i], a.depthFogColors[i], x);
  AccumulateArray(&sum.depthFogVector.x, &a.depthFogVector.x, 3, x);
  AccumulateArray(&sum.depthFogNear, &a.depthFogNear, 4, x);
}

// --- full-screen colour -----------------------------------------------------------

void PostProcessSettings::BlendFullscreenColor(PostProcessSettings& out, const PostProcessSettings& a,
                                               const PostProcessSettings& b, float x) {
  // With a off and b at 0x80FF0000, the start is 0x00FF0000: the colour stays the same over the
  // blend and only the top byte rises from 0 to 0x80.
  constexpr uint32_t kOn = 1u << kFullscreenColorBit;
  constexpr uint32_t kRgb = 0x00FFFFFFu;
  // A side that is switched off stands in as the other side's colour made
  // transparent, so switching on or off fades through transparency.
  const Color32 start = (a.effectEnableBits & kOn) ? a.fullscreenColor : Color32(b.fullscreenColor.mu32_Value & kRgb);
  // The end is derived from start and not from a, so with both sides off both ends are b's colour
  // with a zero top byte.
  const Color32 end = (b.effectEnableBits & kOn) ? b.fullscreenColor : Color32(start.mu32_Value & kRgb);
  out.fullscreenColor = settings::LerpColorAsFloats(start, end, x);
  out.fullscreenColorMaskDefault = Lerp(a.fullscreenColorMaskDefault, b.fullscreenColorMaskDefault, x);
  out.fullscreenColorFlags = a.fullscreenColorFlags | b.fullscreenColorFlags;
}

// --- colour remap ---------------------------------------------------------------

void ColorRemapSettings::Blend(ColorRemapSettings& out, const ColorRemapSettings& a, const ColorRemapSettings& b,
                               float x) {
  // Read before writing: out may be a or b.
  const uint32_t flagsA = a.remapFlags, flagsB = b.remapFlags, before = out.remapFlags;
  // These are plain pointers without references of their own. They keep the curves of both inputs
  // known while the loop below overwrites the sets of out.
  ColorCurve* setA[kCurveCount];
  ColorCurve* setB[kCurveCount];
  bool differ = false;
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    setA[n] = a.curveSet1[n];
    setB[n] = b.curveSet1[n];
    // Curves are compared by pointer, so two separate curves with equal keys still count as
    // different.
    differ |= setA[n] != setB[n];
  }
  const float saturation = Lerp(a.saturation, b.saturation, x);
  const float maskDefault = Lerp(a.remapMaskDefault, b.remapMaskDefault, x);

  out.crossFadeFactor = x;
  // During a cross-fade set 2 holds a's curves and set 1 holds b's. With equal sets, or once x
  // reaches 1, b's curves alone are enough and set 2 is emptied.
  const bool crossFade = differ && x < 1.0f;
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    // The new references are taken before the old ones are dropped, so a
    // curve that stays is never released to zero on the way.
    ColorCurve::Assign(&out.curveSet2[n], crossFade ? setA[n] : nullptr);
    ColorCurve::Assign(&out.curveSet1[n], setB[n]);
  }
  out.saturation = saturation;
  out.remapMaskDefault = maskDefault;

  // Bits 0 to 3 and bit 8 are worked out afresh, with bits 0 and 1 taken from b; the other bits of
  // out stay as they were.
  uint32_t flags = before & ~0x10Fu;
  flags |= flagsB & 0x3u;
  if (crossFade) flags |= kCrossFade;
  // A rebuild is asked for when the cross-fade starts or stops compared with the earlier state of
  // out, or when b itself asks for one.
  if (((before ^ flags) & kCrossFade) || (flagsB & kRebuild)) flags |= kRebuild;
  // A low byte above 15 means that one of bits 4 to 7 is set: 0x10 passes the test and 0x0F does
  // not.
  if ((flagsA & 0xFFu) > 15 || (flagsB & 0xFFu) > 15) flags |= kHeldAccumulated;
  out.remapFlags = flags;
}

void ColorRemapSettings::Accumulate(ColorRemapSettings& sum, const ColorRemapSettings& a, float x) {
  sum.saturation = settings::Accumulate(sum.saturation, a.saturation, x);
  sum.remapMaskDefault = settings::Accumulate(sum.remapMaskDefault, a.remapMaskDefault, x);
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    const ColorCurve* source = a.curveSet1[n];
    ColorCurve* target = sum.accumCurves[n];
    // An empty source curve adds nothing and does not mark the channel as accumulated.
    if (!source) continue;
    if (!target) {
      // A sum that was not prepared gets the curve now, keyed at zero.
      sum.PrepareAccumulationCurve(n);
      target = sum.accumCurves[n];
      if (!target) continue;
    }
    float running = 0.0f;
    // The key count is tested too, so a target with fewer keys is not written past its end. The
    // positions are those PrepareAccumulationCurve gives the keys.
    for (uint32_t k = 0; k < kAccumulationKeys && k < target->mu32_KeyCount; ++k) {
      const float t = SamplePosition(k, running);
      // Each key collects a weighted sum: sources worth 0.4 and 0.8 at this position, with weights
      // 0.25 and 0.75, give 0.1 + 0.6 = 0.7.
      target->mp_Keys[k].mf32_Value += x * ColorCurve::EvaluateShape(source, t);
    }
    // FinishAccumulation looks at this bit to tell a channel that received a curve from one that
    // was merely prepared with zeros.
    sum.remapFlags |= kAccumulatedCurve0 << n;
  }
}

// Puts the accumulated curves to use as set 1 and tells whether there were any. Afterwards both
// members point to the same curve, so preparing it again also changes what set 1 shows unless set
// 1 is dropped first.
bool ColorRemapSettings::FinishAccumulation() {
  bool any = false;
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    // A curve already in set 1 wins over the accumulated one.
    if (curveSet1[n] || !(remapFlags & (kAccumulatedCurve0 << n)) || !accumCurves[n]) continue;
    ColorCurve::Assign(&curveSet1[n], accumCurves[n]);
    any = true;
  }
  return any;
}

void ColorRemapSettings::CopyFrom(const ColorRemapSettings& source) {
  if (&source == this) return;
  for (uint32_t n = 0; n < kCurveCount; ++n) {
    ColorCurve::Assign(&curveSet1[n], source.curveSet1[n]);
    ColorCurve::Assign(&curveSet2[n], source.curveSet2[n]);
    // The pointer is assigned and the keys are not duplicated, so both records then work on the
    // same accumulation curve.
    ColorCurve::Assign(&accumCurves[n], source.accumCurves[n]);
  }
  saturation = source.saturation;
  remapMaskDefault = source.remapMaskDefault;
  crossFadeFactor = source.crossFadeFactor;
  // The low nine bits come from the source and the higher ones stay: own flags 0x205 with source
  // flags 0x013 give 0x213.
  remapFlags = (remapFlags & ~0x1FFu) | (source.remapFlags & 0x1FFu);
  // The top byte of the word belongs to this record and survives the copy.
  remapWord = (remapWord & 0xFF000000u) | (source.remapWord & 0x00FFFFFFu);
}
