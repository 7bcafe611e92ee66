#pragma once
// The post-process block of a render-settings record: the parameters of
// every effect of the post-process chain and the word of effect enable bits.
// Colour curves and textures are held by counted reference; the groups that
// hold references drop them when they are destroyed or reset.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"

class ColorCurve;
class SettingsReader;
class Texture;
namespace zev {
class TextureSourceInterface;
}

struct DepthOfFieldSettings {
  float dofScale1;
  float dofRange1[2];
  float dofScale2;
  float dofRange2[2];
  float dofBlurRadius;
  float dofBorderRadius;
  uint32_t dofExtra;

  void SetDefaults();
};
static_assert(sizeof(DepthOfFieldSettings) == 36, "eight floats and a word");

class ColorRemapSettings {
 public:
  // remapFlags bits.
  static constexpr uint32_t kCrossFade = 0x4;
  static constexpr uint32_t kRebuild = 0x8;
  static constexpr uint32_t kAccumulatedCurve0 = 0x10;  // bits 4-7: accumulated curve n present
  static constexpr uint32_t kHeldAccumulated = 0x100;
  static constexpr uint32_t kCurveCount = 4;  // red, green, blue, master
  static constexpr uint32_t kAccumulationKeys = 16;

  ColorRemapSettings() = default;
  ColorRemapSettings(const ColorRemapSettings&) = delete;
  ColorRemapSettings& operator=(const ColorRemapSettings&) = delete;
  ~ColorRemapSettings();

  // Standard values; both curve sets dropped (the accumulation curves stay).
  void Reset();
  void DropCurveSets();
  // Both curve sets dropped, flag bits 0xF4 cleared and the three floats 1.0.
  void ResetForAccumulation();
  // Makes the accumulation curves that are missing and sets every key of
  // all four to value 0.
  void PrepareAccumulationCurves();
  // The same for curve n alone.
  void PrepareAccumulationCurve(uint32_t n);

  static void Blend(ColorRemapSettings& out, const ColorRemapSettings& a, const ColorRemapSettings& b, float x);
  // Adds a's values and its sampled curves, weighted by x.
  static void Accumulate(ColorRemapSettings& sum, const ColorRemapSettings& a, float x);
  // Points each empty curveSet1 entry whose accumulated bit is set at its
  // accumulation curve; true when it did so for any.
  bool FinishAccumulation();
  void CopyFrom(const ColorRemapSettings& source);

  float saturation = 1.0f;
  float remapMaskDefault = 1.0f;
  float crossFadeFactor = 1.0f;
  uint32_t remapFlags = 0;
  uint32_t remapWord = 0;  // low 24 bits cleared by the standard set, top byte kept
  ColorCurve* curveSet1[kCurveCount] = {};
  ColorCurve* curveSet2[kCurveCount] = {};
  ColorCurve* accumCurves[kCurveCount] = {};
};

struct NoiseSettings {
  float noiseIntensity;
  float noiseTilingX;
  float noiseTilingY;
};

struct RemanenceSettings {
  float remanenceStrength;
  float remanenceTimeLimit;
  float remanenceFactor;
  uint32_t remanenceSpare;
  float remanenceAmount;
};

struct ZoomBlurSettings {
  float zoomCenterX;
  float zoomCenterY;
  float zoomStrength;
  float zoomAmount;
};

struct BoxBlurSettings {
  float boxBlurX;
  float boxBlurY;
  float boxBlurMaskDefault;
  float boxBlurOpacity;
};

struct DigitalGlitchSettings {
  int32_t glitchBurstDivisor;
  int32_t glitchMaxPacketWidth;
  int32_t glitchMaxPacketHeight;
  int32_t glitchMaskOn;
  int32_t glitchDriftA;
  int32_t glitchDriftB;
  int32_t glitchPacketCount;
};
static_assert(sizeof(DigitalGlitchSettings) == 28, "seven integers");

class ShakeSettings {
 public:
  static constexpr uint32_t kCurvesLoaded = 0x1;

  ShakeSettings() = default;
  ShakeSettings(const ShakeSettings&) = delete;
  ShakeSettings& operator=(const ShakeSettings&) = delete;
  ~ShakeSettings();

  // Standard values; drops the curves and the texture.
  void SetDefaults();
  void DropReferences();
  void CopyFrom(const ShakeSettings& source);

  float shakeValueX = 0.0f;
  float shakeValueY = 0.0f;
  float shakeAmplitude = 0.0f;
  float shakeFrequency = 0.0f;
  float shakeFrequencyScale = 0.0f;
  float shakeSecondOffset = 0.0f;
  float shakeEndScaleX = 0.0f;
  float shakeEndScaleY = 0.0f;
  float shakeJitter[2] = {};
  float shakeHarmonic = 0.0f;
  float shakeRandomness = 0.0f;
  float shakeDuration = 0.0f;
  Color32 shakeColor;
  Texture* shakeTexture = nullptr;
  uint32_t shakeRestart = 1;
  uint32_t shakeFlags = 0;
  ColorCurve* shakeCurves[4] = {};  // value Y, scale, value X, angle
  uint32_t shakeViewMask = 0;
  // The source the texture comes from (and goes back to).
  zev::TextureSourceInterface* textureSource = nullptr;
};

struct ZoomBlurExSettings {
  float zoomExCenterX;
  float zoomExCenterY;
  float zoomExStrength;
  float zoomExAmount;
  float zoomExParams[4];
};

class VignettingSettings {
 public:
  VignettingSettings() = default;
  VignettingSettings(const VignettingSettings&) = delete;
  VignettingSettings& operator=(const VignettingSettings&) = delete;
  ~VignettingSettings();

  // Standard values; releases both textures.
  void SetDefaults();
  void ReleaseTextures();
  // The mode and the four floats; each texture re-pointed when it differs.
  void CopyFrom(const VignettingSettings& source);
  // The two halves of CopyFrom, which records combine as separate slots.
  void CopyParams(const VignettingSettings& source);
  void CopyTextures(const VignettingSettings& source);

  uint32_t vignettingMode = 1;
  Texture* vignettingTextureA = nullptr;
  Texture* vignettingTextureB = nullptr;
  float vignettingE = 1.0f;
  float vignettingF = 1.0f;
  float vignettingRadius = 0.5f;
  float vignettingHalfWidth = 0.5f;
  // The source both textures come from (and go back to).
  zev::TextureSourceInterface* textureSource = nullptr;
};

class PostProcessSettings {
 public:
  // Enable bits of effectEnableBits by chain index.
  enum EffectBit : uint32_t {
    kBloomBit = 0,
    kEdgeAABit = 1,
    kDepthOfFieldBit = 2,
    kRefractionBit = 3,
    kColorRemapBit = 4,
    kNoiseBit = 5,
    kRemanenceBit = 6,
    kNullBit = 7,
    kZoomBlurBit = 8,
    kBoxBlurBit = 9,
    kDigitalGlitchBit = 10,
    kShakeBit = 11,
    kZoomBlurExBit = 12,
    kTemporalAABit = 13,
    kVignettingBit = 14,
    kFullscreenColorBit = 15,
    kChromaticAberrationBit = 16,
    kDownscaleBit = 17,
  };
  // Key prefix of the accumulation curves registered with the preloader.
  static constexpr uint32_t kAccumulationKeyBase = 0xFD000000u;

  PostProcessSettings();
  PostProcessSettings(const PostProcessSettings&) = delete;
  PostProcessSettings& operator=(const PostProcessSettings&) = delete;
  ~PostProcessSettings();

  void SetBaseDefaults();
  // Standard values of the block and of every group.
  void SetDefaults();
  // The neutral start of an accumulation: every member before the
  // depth-of-field group zero (the blur-radius curve dropped) and the colour
  // remap prepared for accumulation.
  void Clear();
  // The base block alone (the members before the depth-of-field group)
  // zero, its curve dropped.
  void ClearBase();
  // Reads the block; the on word goes to *on. False when the payload ends
  // before the fields its version declares.
  // The textures it names come from the reader's source.
  bool Load(SettingsReader& reader, bool* on);
  // The block's textures come from the source given from now on; those
  // held from another one go back to it first.
  void UseTextureSource(zev::TextureSourceInterface* source);
  void LoadBlurRadius(SettingsReader& reader, bool withoutCurve);
  void LoadChromaticAberration(SettingsReader& reader);

  // The base block: bloom, luminance, glare, god rays and the depth fog.
  static void BlendBase(PostProcessSettings& out, const PostProcessSettings& a, const PostProcessSettings& b, float x,
                        float time);
  static void AccumulateBase(PostProcessSettings& sum, const PostProcessSettings& a, float x, float time);
  static void BlendFullscreenColor(PostProcessSettings& out, const PostProcessSettings& a,
                                   const PostProcessSettings& b, float x);
  // The blur radius of the block, from its curve at the time when it has one.
  float EffectiveBlurRadius(float time) const;

  uint32_t brightPassOn;
  uint32_t bloomObjectsOn;
  uint32_t starOn;
  uint32_t godRaysOn;
  uint32_t keepBloomOn;
  uint32_t adaptationOn;
  uint32_t godRaysSkyOnly;
  uint32_t sunDirectionOverrideOn;
  uint32_t depthFogOn;
  uint32_t spare0[2];
  mth::Vector4 downscaleConstant;
  mth::Vector4 brightPassThreshold;
  mth::Vector4 bloomScale;
  float starIntensity;
  float starLength;
  float starParams[2];
  float godRayThreshold;
  float godRayLength;
  float godRayWeight;
  uint32_t spare1;
  mth::Vector4 sunDirection;  // three floats and a spare word
  float blurRadius;
  ColorCurve* blurRadiusCurve = nullptr;
  uint32_t spare2[2];
  float luminanceMin;
  float luminanceMax;
  float adaptationRate;
  float luminanceScale;
  float blendFactor;
  Color32 depthFogColors[3];  // A, B, C
  mth::Vector3 depthFogVector;
  float depthFogNear;
  float depthFogFar;
  float depthFogFactorP;
  float depthFogFactorQ;
  uint32_t spare3;

  DepthOfFieldSettings dof;
  ColorRemapSettings colorRemap;
  uint32_t refractionFlags;
  NoiseSettings noise;
  RemanenceSettings remanence;
  ZoomBlurSettings zoomBlur;
  BoxBlurSettings boxBlur;
  DigitalGlitchSettings glitch;
  ShakeSettings shake;
  ZoomBlurExSettings zoomBlurEx;
  float fourValues[4];  // read and kept
  VignettingSettings vignetting;
  uint32_t fullscreenColorFlags = 1;
  Color32 fullscreenColor;
  float fullscreenColorMaskDefault;
  float chromaticAberration;
  uint32_t effectEnableBits;

 private:
  void SetDepthFogDefaults();
};
