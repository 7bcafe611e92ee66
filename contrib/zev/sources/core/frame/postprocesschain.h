#pragma once
// The post-process chain of the frame pipeline: a render-settings record
// (what the view asked of post-processing) extended with the eighteen effect
// objects that run after the scene is lit. The effects belong to the
// lighting code, which makes them through LightingStages; the chain puts
// them together in their fixed order, folds the wanted ones into up to three
// full-screen passes of "postprocess/postprocess_main.fx" and runs the
// passes through two ping-pong targets into the view's destination.
#include <cstdint>

#include "core/base/lightingstages.h"
#include "core/base/passstate.h"
#include "lighting/rendersettings.h"

class Texture;

namespace zev {

class RenderContext;
class RenderList;

class PostProcessChain : public RenderSettings {
 public:
  static constexpr uint32_t kEffectCount = LightingStages::kPostEffectCount;
  static constexpr uint32_t kMaxPasses = 3;
  static constexpr uint32_t kDownscaleIndex = 17;
  static constexpr uint32_t kTemporalAAIndex = 13;
  // Settings flags: bit 0 makes the chain run even for views whose
  // settings leave post-processing off; bit 1 says settings were assigned.
  static constexpr uint32_t kUpdateRun = 0x1;
  static constexpr uint32_t kUpdateSettings = 0x2;
  static constexpr uint8_t kNoEffect = 255;
  static constexpr uint8_t kNoTechnique = 143;
  static constexpr uint32_t kPingPongFormat = 15;  // A2R10G10B10
  static constexpr uint32_t kPreviousCopyFormat = 0;
  static constexpr uint32_t kUsageTarget = 0x10000;
  static constexpr uint32_t kStageShift = 0;
  // The defines the chain itself sets in the main effect.
  enum ChainDefine : uint32_t { kBoxBlurUseMask, kColorRemapUseMask, kFullscreenColorUseMask, kPackColorOutput,
                                kChainDefineCount };
  // The masked effects' own defines, removed when the mask drops them.
  enum MaskedDefine : uint32_t { kEnableBoxBlur, kEnableColorRemap, kEnableDesat, kEnableFullscreenColor,
                                 kMaskedDefineCount };

  // Makes the texture wrapper and the effects the lighting code gives (a
  // slot stays empty when it gives none; no effects without it). The chain
  // draws for that renderer, which outlives it (nothing is drawn without
  // one).
  PostProcessChain(Renderer* renderer, LightingStages* lighting);
  // Deletes the effects in creation order.
  ~PostProcessChain();

  // Takes the view's settings (the full enable word among them) and
  // raises both settings flags.
  void AssignSettings(const RenderSettings& settings);
  // Runs the chain for the current view (render thread); step is the
  // view's time step, which the timed effects advance by.
  void Render(float step);
  // The view's letterbox bars over the finished image.
  void DrawScreenBorder(const RenderSettings& settings);
  // The size-dependent targets of every effect (back-buffer size change).
  void ReleaseTargets();

  PostProcessEffect* GetEffect(uint32_t index) const { return index < kEffectCount ? mp_Effects[index] : nullptr; }
  PostProcessSettings& Params() { return m_postProcess; }
  const PostProcessSettings& Params() const { return m_postProcess; }
  uint32_t GetEnableBits() const { return m_postProcess.effectEnableBits; }
  uint32_t GetActiveBits() const { return mu32_Active; }
  uint32_t GetPassCount() const { return mu32_PassCount; }
  PostProcessEffect* GetPassOwner(uint32_t pass) const { return pass < kMaxPasses ? mp_PassOwners[pass] : nullptr; }
  // An effect registers as the owner of its pass in Prepare.
  void SetPassOwner(uint32_t pass, PostProcessEffect* effect) {
    if (pass < kMaxPasses) mp_PassOwners[pass] = effect;
  }
  uint64_t GetPassPixelDefines(uint32_t pass) const { return pass < kMaxPasses ? mu64_PassPixelDefines[pass] : 0; }
  uint64_t GetPassVertexDefines(uint32_t pass) const { return pass < kMaxPasses ? mu64_PassVertexDefines[pass] : 0; }
  uint64_t GetChainDefine(uint32_t which) const { return which < kChainDefineCount ? mu64_ChainDefines[which] : 0; }
  uint64_t GetFramePixelDefines() const { return mu64_FramePixelDefines; }
  uint64_t GetFrameVertexDefines() const { return mu64_FrameVertexDefines; }
  // The size of the view's destination and the view's rectangle in it
  // (x, y, width, height in pixels; the whole destination without one),
  // while the chain runs.
  void TargetSize(uint32_t* width, uint32_t* height) const;
  void ViewportPixels(uint32_t rect[4]) const;
  // The pass's input and output while it runs; the source and the
  // destination of the call.
  Texture* GetPassInput() const { return mp_PassInput; }
  Texture* GetPassOutput() const { return mp_PassOutput; }
  Texture* GetSource() const { return mp_Source; }
  Texture* GetDestination() const { return mp_Destination; }
  Texture* GetPreviousCopy() const { return mp_PreviousCopy; }
  Texture* GetMaskTexture() const { return mp_MaskTexture; }
  uint32_t GetMaskUse() const { return mu32_MaskUse; }
  uint32_t GetMaskDrop() const { return mu32_MaskDrop; }
  uint32_t GetBoundStages() const { return mu32_BoundStages; }
  // The view's letterbox of the last pass: bar height and visible band.
  uint32_t GetBarHeight() const { return mu32_Bar; }
  uint32_t GetVisibleHeight() const { return mu32_Visible; }
  // The frame's main effect and technique (255 / 143 until the first run).
  uint8_t mu8_Effect = kNoEffect;
  uint8_t mu8_Technique = kNoTechnique;
  uint32_t mu32_UpdateFlags = 0;
  // The mask channels the post-process mask materials write this frame
  // (bits 0-6: red one/zero, green one/zero, blue one/zero, blue blended).
  uint32_t mu32_MaskChannels = 0;
  // The viewport's switch words. A view after the first of a frame draws
  // its passes only with kPostDraw set in the first word and clear in the
  // second.
  static constexpr uint32_t kPostDraw = 0x20;
  uint32_t mu32_ViewportFlags[2] = {kPostDraw, 0};
  // The renderer's post-process mask objects of the view (may be null).
  RenderList* mp_MaskObjects = nullptr;
  // The view's refraction objects (may be null).
  RenderList* mp_RefractionObjects = nullptr;
  // The view's bloom objects and lens flares (may be null).
  RenderList* mp_BloomObjects = nullptr;
  RenderList* mp_LensFlares = nullptr;

  // The letterbox of a source drawn to a destination of the given height:
  // the visible band and the bar above and below it (both truncated). A
  // source wider than 16:9 gets bars; a narrower one is never pillar-boxed.
  static void Letterbox(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationHeight, uint32_t* visible,
                        uint32_t* bar);
  // Decides which masked effects read the mask texture and which are
  // dropped (by chain bit), from the enable word and the mask channels.
  void DecideMask();

  Renderer* GetRenderer() const { return mp_Renderer; }
  // That renderer's context, through which the effects draw (null without
  // a renderer).
  RenderContext* GetContext() const { return mp_Context; }
  // The time step of the view the chain runs for.
  float GetViewStep() const { return mf_ViewStep; }

 private:
  void ResolveShaders();
  bool ChooseTargets();
  void PrepareEffects();
  void CountPasses();
  void RenderMaskTexture();
  void CopyToBackBufferCopy();
  void RunPass(uint32_t pass);
  void BeginLastPass();
  void CopyPrevious();
  void EndRender();
  void Release(Texture** target);

  uint32_t mu32_PassCount = 1;
  uint32_t mu32_Active = 0;
  uint32_t mu32_BoundStages = 0;
  uint64_t mu64_FrameVertexDefines = 0;
  uint64_t mu64_FramePixelDefines = 0;
  uint64_t mu64_ChainDefines[kChainDefineCount] = {};
  uint64_t mu64_MaskedDefines[kMaskedDefineCount] = {};
  Texture* mp_Source = nullptr;
  Texture* mp_Destination = nullptr;
  Texture* mp_PassInput = nullptr;
  Texture* mp_PassOutput = nullptr;
  Texture* mp_PingPong[2] = {};
  Texture* mp_BackBufferCopy = nullptr;
  PassState m_FinalState;
  bool mb_FinalState = false;
  bool mb_ConsumedState = false;
  // Wraps the device's back-buffer texture as the destination.
  Texture* mp_Wrapper = nullptr;
  Texture* mp_MaskTexture = nullptr;
  Texture* mp_PreviousCopy = nullptr;
  uint32_t mu32_MaskUse = 0;
  uint32_t mu32_MaskDrop = 0;
  uint32_t mu32_Bar = 0;
  uint32_t mu32_Visible = 0;
  uint64_t mu64_PassVertexDefines[kMaxPasses] = {};
  uint64_t mu64_PassPixelDefines[kMaxPasses] = {};
  PostProcessEffect* mp_PassOwners[kMaxPasses] = {};
  PostProcessEffect* mp_Effects[kEffectCount] = {};
  Renderer* mp_Renderer;
  RenderContext* mp_Context;
  float mf_ViewStep = 0.0f;
};

}  // namespace zev
