#pragma once
// The chain's effects that work on a reduced copy of the scene: the
// downscaled scene (half and quarter size, kept a frame for the effects
// that look back), and the bloom with its star glare and the luminance
// measurement that drives the eye's adaptation.
#include <cstdint>

#include "core/frame/postprocesschain.h"

class Texture;

namespace zev {

class DeferredShading;
class GfxTexture;

// The scene at half and quarter size for the current viewport. It has no
// enable bit: it runs when an active effect depends on it.
class DownscaleEffect final : public PostProcessEffect {
 public:
  static constexpr uint32_t kViewports = 4;
  static constexpr uint32_t kLevels = 2;
  static constexpr uint32_t kUsageFirstViewport = 0x20010000u;
  static constexpr uint32_t kUsageOtherViewports = 0xA0010000u;
  // Remanence and digital glitch read the previous frame's copies.
  static constexpr uint32_t kKeepPreviousBits =
      (1u << PostProcessSettings::kRemanenceBit) | (1u << PostProcessSettings::kDigitalGlitchBit);

  explicit DownscaleEffect(PostProcessChain& chain) : PostProcessEffect(chain) {}
  ~DownscaleEffect() override;

  void ResolveShaders(uint8_t mainEffect) override;
  void RenderIntermediates(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  void Prepare() override;

  // Renders both levels of the viewport from the source, with the viewport
  // rectangle (x, y, w, h) in the source's pixels; keepBits is the chain's
  // enable word (its remanence and glitch bits keep this frame's levels).
  void RenderLevels(Texture* source, const uint32_t rect[4], uint32_t viewport, uint32_t keepBits);
  // Releases what the viewport does not need any more.
  void ReleaseUnneeded(uint32_t viewport);

  // For the renderer's current viewport: factor 2 half size, 4 quarter
  // size (else null); previous non-zero gives the other parity's target.
  Texture* GetDownscaledScene(uint32_t factor, uint32_t previous) const override;
  Texture* GetTarget(uint32_t viewport, uint32_t level, uint32_t parity) const {
    return viewport < kViewports && level < kLevels && parity < 2 ? mp_Targets[viewport][level][parity] : nullptr;
  }
  uint32_t GetParity() const { return mu32_Parity; }
  uint8_t GetEffect() const { return mu8_Effect; }
  uint8_t GetTechnique(uint32_t which) const { return which < 2 ? mu8_Techniques[which] : PostProcessChain::kNoTechnique; }

  // The engine viewport (0-3) of the renderer's current view.
  static uint32_t CurrentViewport(const Renderer* renderer);

 private:
  uint8_t mu8_Effect = PostProcessChain::kNoEffect;
  uint8_t mu8_Techniques[2] = {PostProcessChain::kNoTechnique, PostProcessChain::kNoTechnique};  // 4x4, 2x2
  Texture* mp_Targets[kViewports][kLevels][2] = {};
  uint32_t mu32_KeepPrevious = 0;
  uint32_t mu32_Parity = 0;
};

// Depth of field: a blur amount from the scene depth at half size,
// widened across borders and blurred, which the main pass blends over the
// sharp image.
class DepthOfFieldEffect final : public PostProcessEffect {
 public:
  enum Technique : uint32_t { kFirstPass, kBorderPass, kBlurPass, kTechniqueCount };
  static constexpr uint32_t kResultStage = 3;
  static constexpr uint32_t kDepthStage = 15;

  explicit DepthOfFieldEffect(PostProcessChain& chain) : PostProcessEffect(chain) {
    for (uint8_t& technique : mu8_Techniques) technique = PostProcessChain::kNoTechnique;
  }
  ~DepthOfFieldEffect() override;

  void ResolveShaders(uint8_t mainEffect) override;
  void RenderIntermediates(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void Prepare() override;
  // Needs its three techniques (a content tree without them leaves the
  // effect out, not the chain).
  bool IsActive(const PostProcessChain& chain) override;

  // Pixel registers 8 and 9 of the first pass: the two depth ranges'
  // slopes and offsets, and the blur scales. The ranges are trusted: an
  // empty one (a equal to b) gives infinite slopes.
  static void FirstPassConstants(const DepthOfFieldSettings& dof, float c8[4], float c9[4]);
  // Vertex register 7 of the border pass (both axes by the width) and
  // register 3 of the blur pass.
  static void BorderConstant(const DepthOfFieldSettings& dof, uint32_t width, float c7[4]);
  static void BlurConstant(const DepthOfFieldSettings& dof, float c3[4]);

 private:
  uint8_t mu8_Techniques[kTechniqueCount];
  uint64_t mu64_Enable = 0;
  uint64_t mu64_TransparentDepth = 0;
  uint64_t mu64_RegisterCount = 0;
  Texture* mp_Result = nullptr;
  Texture* mp_Temp = nullptr;
};

// Bloom: a bright pass over the quarter-size scene, optional star glare and
// an eight-step blur into a quarter-size texture the main pass adds.
class BloomEffect final : public PostProcessEffect {
 public:
  enum Technique : uint32_t {
    kLogBlur,  // utility effect
    kCopy,     // utility effect
    kBrightPass,
    kStars,
    kMergeStars,
    kLuminancePass1,
    kGodRaysThreshold,
    kGodRays,
    kTechniqueCount
  };
  enum Define : uint32_t {
    kEnableBloom,  // main effect
    kBloomDepthFog,
    kEnableLensFlare,
    kFakeHdrLum,  // bloom effect
    kBloomSplitScreen,
    kOnlyFromSky,
    kUtilitySplitScreen,  // utility effect
    kDefineCount
  };
  static constexpr float kMinScale = 0.003921569f;
  static constexpr uint32_t kBloomFormat = 0;  // A8R8G8B8
  static constexpr uint32_t kBloomUsage = 0x10000;
  static constexpr uint32_t kKeptBlend = 24;
  static constexpr uint32_t kResultStage = 2;
  static constexpr uint32_t kLensFlareStage = 5;
  static constexpr uint32_t kDepthStage = 15;
  static constexpr uint32_t kSplitScreenRegister = 221;
  static constexpr uint32_t kLuminanceSize = 8;
  static constexpr uint32_t kLuminanceClear = 0x7F7F7F7Fu;

  // The lighting that made the chain, or none.
  BloomEffect(PostProcessChain& chain, const DeferredShading* lighting) : PostProcessEffect(chain), mp_Lighting(lighting) {
    for (uint8_t& technique : mu8_Techniques) technique = PostProcessChain::kNoTechnique;
  }
  ~BloomEffect() override;

  void ResolveShaders(uint8_t mainEffect) override;
  void RenderIntermediates(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void Prepare() override;
  bool IsActive(const PostProcessChain& chain) override;
  void ReleaseTargets() override;
  Texture* GetResultTexture() const { return mp_Result; }

  // The blur's vertex register 3 of each of the eight passes for the
  // quarter texture's texel (tx, ty).
  static void BlurOffsets(const PostProcessSettings& p, float tx, float ty, float out[8][4]);
  // The depth fog on the bloom: pixel registers 38-40.
  static void DepthFogConstants(const PostProcessSettings& p, float out[3][4]);
  // The split-screen clamp (pixel register 221) of the quarter rectangle
  // (x0, y0)-(x1, y1): shrunk by one texel on each side.
  static void SplitScreenClamp(const uint32_t rect[4], float tx, float ty, float out[4]);
  // The bright pass's threshold and scale with the adapted luminance
  // (adaptation switch on) or as given.
  static void BrightPassConstants(const PostProcessSettings& p, float adapted, float threshold[4], float scale[4]);

  // ---- god rays
  // The sun's position on screen (texture space) and the god-ray factor
  // (1 looking within 60 degrees of the sun, 0 looking away); false when
  // the renderer has no sun.
  bool GetSunScreenPosition(float position[2], float* factor) const;
  // Smears the bright parts of the quarter scene towards the sun and adds
  // them into the bloom result.
  void RenderGodRays(Texture* quarter, const uint32_t area[4]);
  bool HasGodRays() const { return mu32_GodRays != 0; }

  // ---- luminance and adaptation
  // Reduces the bloom result and the quarter scene to the current 8 x 8
  // luminance target (the first call makes both targets, cleared to grey,
  // and the read-back texture).
  void MeasureLuminance(Texture* bloom, Texture* quarter);
  // Reads the luminance target written last frame and moves the adapted
  // luminance towards it (at the start of a view).
  void ReadBackLuminance();
  // The new adapted luminance from the blue channels' sum over count texels.
  static float Adapt(const PostProcessSettings& p, float adapted, uint64_t blueSum, uint32_t count);
  float GetAdaptedLuminance() const { return mf_AdaptedLuminance; }
  const float* GetToneMapValues() const { return mf_ToneMap; }
  Texture* GetLuminanceTarget(uint32_t index) const { return index < 2 ? mp_Luminance[index] : nullptr; }
  uint32_t GetLuminanceIndex() const { return mu32_LuminanceIndex; }
  uint32_t GetLastBlend() const { return mu32_LastBrightBlend; }
  bool DrawsBloomObjects() const { return mu32_BloomObjects != 0; }
  Texture* GetLensFlareTarget() const { return mp_LensFlare; }

 private:
  // With the bloom objects' target, draws it over the bright pass and
  // returns it to the pool.
  void BrightPass(Texture* quarter, Texture* target, bool fresh, float tx, float ty, Texture* objects);
  // The view's bloom objects into a full-size target over the scene depth
  // (null when there is none).
  Texture* DrawBloomObjects();
  // The view's lens flares into the half-size lens-flare target.
  void DrawLensFlares();
  // The viewport (x0, y0)-(x1, y1) at full resolution, within the target.
  void FullViewport(uint32_t rect[4]) const;
  static bool HasObjects(const RenderList* list);
  void Stars(Texture* target, uint32_t width, uint32_t height);
  void Blur(Texture* first, Texture* second, float tx, float ty);
  void UseTechnique(uint8_t effect, uint32_t technique, uint64_t vertexDefines, uint64_t pixelDefines);
  // The lighting's fake-luminance option (off without a lighting).
  bool FakeHdrLuminance() const;

  const DeferredShading* mp_Lighting;
  uint8_t mu8_UtilityEffect = PostProcessChain::kNoEffect;
  uint8_t mu8_BloomEffect = PostProcessChain::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];
  uint64_t mu64_Defines[kDefineCount] = {};
  uint64_t mu64_SplitScreenBloom = 0;
  uint64_t mu64_SplitScreenUtility = 0;
  float mf_SunScreen[2] = {};
  float mf_SunFactor = 0.0f;
  Texture* mp_Luminance[2] = {};
  uint32_t mu32_LuminanceIndex = 0;
  GfxTexture* mp_ReadBack = nullptr;
  float mf_AdaptedLuminance = 1.0f;
  float mf_ToneMap[3] = {};
  Texture* mp_Result = nullptr;
  Texture* mp_TexA = nullptr;
  Texture* mp_TexB = nullptr;
  Texture* mp_LensFlare = nullptr;
  Texture* mp_Stars[2] = {};
  uint32_t mu32_BloomObjects = 0;
  uint32_t mu32_GodRays = 0;
  uint32_t mu32_LastBrightBlend = 0;
  uint32_t mu32_Area[4] = {};  // the quarter viewport (x0, y0, x1, y1)
};

}  // namespace zev
