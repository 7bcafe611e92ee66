#pragma once
// The chain's switchable screen effects: refraction, colour remap and
// desaturation, film noise, remanence, the two zoom blurs, box blur,
// digital glitch and screen shake. Each adds its defines to pass 1 of the
// main effect and owns that pass; the ones that need a target of their own
// render it before the pass. Values the effects upload are computed by
// static functions so that they can be checked without a device.
#include <cstdint>

#include "core/frame/postprocesschain.h"

class ColorCurve;
class Texture;

namespace zev {

class GfxTexture;
class DownscaleEffect;

// Builds the screen effect of chain index `index`; null for the others.
PostProcessEffect* CreateScreenEffect(uint32_t index, PostProcessChain& chain);

// Shared by the screen effects: the defines they look up in the main
// effect, pass 1 and its ownership.
class ScreenEffect : public PostProcessEffect {
 public:
  explicit ScreenEffect(PostProcessChain& chain) : PostProcessEffect(chain) {}

 protected:
  // Registers for pass 1 with the defines (vertex and pixel, or pixel only).
  void PrepareMain(uint64_t defines, bool vertexToo, bool downscaled);
  uint64_t Define(uint8_t effect, const char* name) const;
  uint8_t Technique(uint8_t effect, const char* name) const;
  const PostProcessEffect* Downscale() const;
};

// Perturbs the image by the offsets the view's refraction objects draw.
class RefractionEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kUseMask = 0x2;
  static constexpr uint32_t kHalfResolution = 0x8;
  static constexpr uint32_t kStage = 4;
  static constexpr uint32_t kNeutral = 0x007F7F00u;  // alpha 0, red 127, green 127, blue 0

  explicit RefractionEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~RefractionEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override;
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  Texture* GetResultTexture() const { return mp_Perturbation; }
  // The perturbation texture's size for the back buffer and the flags.
  static void TargetSize(uint32_t flags, uint32_t width, uint32_t height, uint32_t size[2]);
  uint32_t GetLastSampler() const { return mu32_LastSampler; }
  bool DepthTested() const { return mb_DepthTested; }

 private:
  uint64_t mu64_Enable = 0;
  uint64_t mu64_Mask = 0;
  Texture* mp_Perturbation = nullptr;
  uint32_t mu32_LastSampler = 0;
  bool mb_DepthTested = false;
};

// Per-channel curves turned into two small lookup tables per view, and a
// desaturation factor.
class ColorRemapEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kViews = 10;
  static constexpr uint32_t kTableSize = 16;
  static constexpr uint32_t kRemap = 0x1;
  static constexpr uint32_t kDesaturate = 0x2;
  static constexpr uint32_t kVolume = 0x4;  // never set
  static constexpr uint32_t kRedStage = 12;
  static constexpr uint32_t kGreenBlueStage = 13;
  static constexpr uint32_t kSaturationRegister = 12;

  struct Record {
    GfxTexture* mp_Red = nullptr;        // 16 x 1, L8
    GfxTexture* mp_GreenBlue = nullptr;  // 16 x 16, A8L8
    bool mb_Valid = false;
    ColorCurve* mp_Curves[2][4] = {};
    uint32_t mu32_Builds = 0;
  };

  explicit ColorRemapEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~ColorRemapEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override;
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;

  // The mode bits the settings give (remap, desaturation).
  static uint32_t Mode(const ColorRemapSettings& remap);
  // The three rows (red, green, blue) of 16 bytes.
  static void BuildRows(const ColorRemapSettings& remap, uint8_t rows[3][kTableSize]);
  const Record& GetRecord(uint32_t view) const { return m_Records[view < kViews ? view : 0]; }
  uint32_t GetMode() const { return mu32_Mode; }
  // Drops every view's tables and the curves they were built from; the
  // next frame that remaps builds them again.
  void DropTables();

 private:
  bool Rebuild(Record& record);
  uint64_t mu64_Remap = 0;
  uint64_t mu64_Desaturate = 0;
  uint64_t mu64_Volume = 0;
  uint32_t mu32_Mode = 0;
  Record m_Records[kViews];
};

// A 32 x 32 noise texture laid over the image, re-tiled every frame.
class NoiseEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kSize = 32;
  static constexpr uint32_t kStage = 6;
  static constexpr uint32_t kRegister = 11;
  // Where the effect's own generator starts (the engine generator's start).
  static constexpr uint32_t kSeed = 42;

  explicit NoiseEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~NoiseEffect() override;
  void ResolveShaders(uint8_t mainEffect) override { mu64_Enable = Define(mainEffect, "ENABLE_NOISE"); }
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override { PrepareMain(mu64_Enable, true, false); }
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;

  // One draw of the engine's 17-bit generator, advancing `state`: the
  // generator's output (0 to 131071).
  static uint32_t Draw(uint32_t& state);
  // The texels (A8R8G8B8 words, row by row), drawn from `state`.
  static void Fill(uint32_t& state, uint32_t texels[kSize * kSize]);
  // Vertex and pixel register 11 for the back-buffer size; r holds the
  // four fractions of the effect's generator.
  static void Constants(const NoiseSettings& noise, uint32_t width, uint32_t height, const float r[4],
                        float vertex[4], float pixel[4]);
  GfxTexture* GetTexture() const { return mp_Texture; }
  uint32_t GetRandomState() const { return mu32_Random; }

 private:
  uint64_t mu64_Enable = 0;
  GfxTexture* mp_Texture = nullptr;
  // The effect's own generator state. The shared generator and random
  // table are drawn from by other threads (particle emission among them),
  // so a frame's noise read from them would depend on how many draws those
  // made first; this one moves only when the effect fills its texture or
  // binds a frame's offsets.
  uint32_t mu32_Random = kSeed;
};

// A half-size accumulation of the scene per viewport: moving things leave
// trails.
class RemanenceEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kViewports = 4;
  static constexpr uint32_t kStage = 7;
  static constexpr uint32_t kBlend = 24;
  static constexpr uint32_t kUsageFirstViewport = 0x10000;
  static constexpr uint32_t kUsageOtherViewports = 0x80010000u;

  explicit RemanenceEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~RemanenceEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  void Prepare() override { PrepareMain(mu64_Enable, false, true); }
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;

  Texture* GetBuffer(uint32_t viewport) const { return viewport < kViewports ? mp_Buffers[viewport] : nullptr; }
  float GetTime() const { return mf_Time; }
  uint32_t IsFresh() const { return mu32_Fresh; }
  uint32_t GetLastBlend() const { return mu32_LastBlend; }
  const float* GetLastConstant() const { return mf_LastConstant; }
  bool UsedPreviousScene() const { return mb_UsedPrevious; }

 private:
  uint8_t mu8_Technique = PostProcessChain::kNoTechnique;
  uint64_t mu64_Enable = 0;
  Texture* mp_Buffers[kViewports] = {};
  uint32_t mu32_Fresh = 1;
  float mf_Time = 0.0f;
  uint32_t mu32_LastBlend = 0;
  float mf_LastConstant[4] = {};
  bool mb_UsedPrevious = false;
};

// A radial blur about a centre, computed at quarter size.
class ZoomBlurEffect : public ScreenEffect {
 public:
  static constexpr uint32_t kStage = 9;
  static constexpr uint32_t kRegister = 18;

  explicit ZoomBlurEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~ZoomBlurEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override { PrepareMain(mu64_Enable, true, true); }
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  // Pixel register 18 of the quarter-size computation.
  static void Constants(const ZoomBlurSettings& zoom, float out[4]);

 protected:
  uint64_t mu64_Enable = 0;

 private:
  uint8_t mu8_Technique = PostProcessChain::kNoTechnique;
  Texture* mp_Result = nullptr;
};

// The zoom blur left wholly to the main pass, on the quarter-size scene.
class ZoomBlurExtendedEffect final : public ZoomBlurEffect {
 public:
  static constexpr uint32_t kParamsRegister = 34;

  explicit ZoomBlurExtendedEffect(PostProcessChain& chain) : ZoomBlurEffect(chain) {}
  void ResolveShaders(uint8_t mainEffect) override { mu64_Enable = Define(mainEffect, "ENABLE_ZOOMBLUREXTENDED"); }
  bool IsActive(const PostProcessChain& chain) override;
  void RenderIntermediates(uint32_t) override {}
  uint32_t BindPassInputs(uint32_t pass) override;
  void AfterPass(uint32_t) override {}
  // Pixel registers 18 and 34.
  static void Constants(const ZoomBlurExSettings& zoom, float c18[4], float c34[4]);
};

// The quarter-size scene blurred four times and blended over the image.
class BoxBlurEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kStage = 10;
  static constexpr uint32_t kRegister = 19;

  explicit BoxBlurEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~BoxBlurEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override { PrepareMain(mu64_Enable, true, true); }
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;

  static bool Wanted(const BoxBlurSettings& blur);
  // Pixel register 19 of the main pass.
  static void Constants(const BoxBlurSettings& blur, float out[4]);
  // Vertex register 3 of the four blur steps for the quarter texel.
  static void Offsets(const BoxBlurSettings& blur, float tx, float ty, float out[4][4]);

 private:
  uint8_t mu8_Utility = PostProcessChain::kNoEffect;
  uint8_t mu8_Technique = PostProcessChain::kNoTechnique;
  uint64_t mu64_Enable = 0;
  uint64_t mu64_SplitScreen = 0;
  Texture* mp_Textures[2] = {};
};

// Lost packets of a damaged video signal: a 64 x 128 displacement map
// rewritten every frame and a full-size glitched copy of the image.
class DigitalGlitchEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kWidth = 64;
  static constexpr uint32_t kHeight = 128;
  static constexpr uint32_t kMaxPackets = 1024;
  static constexpr uint32_t kMinPackets = 16;
  static constexpr uint32_t kStartPackets = 512;
  static constexpr uint32_t kStage = 8;

  struct Packet {
    int32_t x, y, a, b, width, height;
  };
  // The packet map without a device: records, the ring and the texels.
  struct PacketMap {
    Packet packets[kMaxPackets] = {};
    uint32_t count = kStartPackets;
    uint32_t ring = 0;
    uint32_t texels[kWidth * kHeight] = {};
    // One frame's update from the settings (the engine's wide generator);
    // true when a burst was spawned.
    bool Update(const DigitalGlitchSettings& settings);
    void Clear();
    void SpawnBurst(int32_t maxWidth, int32_t maxHeight);
    void DrawPacket(const Packet& packet);
  };

  explicit DigitalGlitchEffect(PostProcessChain& chain);
  ~DigitalGlitchEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  void Prepare() override;
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;
  void AfterPass(uint32_t pass) override;
  Texture* GetResultTexture() const { return mp_Image; }
  const PacketMap* GetMap() const { return mp_Map; }
  GfxTexture* GetPacketTexture() const { return mp_PacketTexture; }

 private:
  bool Wanted() const;
  uint8_t mu8_Effect = PostProcessChain::kNoEffect;
  uint8_t mu8_ScanLine = PostProcessChain::kNoTechnique;
  uint8_t mu8_Copy = PostProcessChain::kNoTechnique;
  uint64_t mu64_Enable = 0;
  uint64_t mu64_Unsynchronised = 0;
  uint64_t mu64_LostPackets = 0;
  uint64_t mu64_UseMask = 0;
  PacketMap* mp_Map = nullptr;
  GfxTexture* mp_PacketTexture = nullptr;
  Texture* mp_Image = nullptr;
};

// Shakes the image: two rotations and scales about a jittered centre.
class ShakeEffect final : public ScreenEffect {
 public:
  static constexpr uint32_t kViews = 4;
  static constexpr uint32_t kStage = 14;
  static constexpr uint32_t kTextureStage = 6;
  enum Curve : uint32_t { kValueY, kScale, kValueX, kAngle };

  struct Record {
    float f = 0.0f, A = 0.0f, p = 0.0f, t = 0.0f;
  };
  // One frame's values: the curves' readings, the two transforms' columns
  // (vertex registers 26-29) and pixel registers 32 and 33.
  struct Frame {
    float curves[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool evaluated = false;
    float scale[2] = {1.0f, 1.0f};
    float angles[2] = {};
    float centre[2] = {};
    float vertex[4][4] = {};
    float pixel[2][4] = {};
  };

  explicit ShakeEffect(PostProcessChain& chain) : ScreenEffect(chain) {}
  ~ShakeEffect() override;
  void ResolveShaders(uint8_t mainEffect) override;
  bool IsActive(const PostProcessChain& chain) override;
  void Prepare() override { PrepareMain(mu64_Enable, true, true); }
  void RenderIntermediates(uint32_t pass) override;
  uint32_t BindPassInputs(uint32_t pass) override;

  // A new shake's frequency, amplitude and phase from the random table.
  static void Start(const ShakeSettings& shake, Record& record);
  // The time the curves are read at, over the duration.
  static float CurveTime(float t, float duration);
  // The frame's values; centre is the viewport's centre over the
  // destination size. Draws the two jitter values from the random table.
  static void Compute(const ShakeSettings& shake, const Record& record, const float centre[2], Frame& out);
  const Record& GetRecord(uint32_t view) const { return m_Records[view < kViews ? view : 0]; }
  const Frame& GetLastFrame() const { return m_Last; }
  uint32_t GetCaptures() const { return mu32_Captures; }

 private:
  uint8_t mu8_Technique = PostProcessChain::kNoTechnique;
  uint64_t mu64_Enable = 0;
  Texture* mp_FirstFrame = nullptr;
  Record m_Records[kViews];
  Frame m_Last;
  uint32_t mu32_Captures = 0;
};

}  // namespace zev
