/*
 * Runs the full-screen effects at the end of a view, reading the rendered colour and drawing the
 * result to a back buffer. Render drives one run: ChooseTargets picks source and destination,
 * PrepareEffects and CountPasses settle which effects run in which pass, RenderMaskTexture makes
 * the optional mask, RunPass draws each pass and EndRender gives the targets back. Effects share
 * one shader technique and contribute define bits to it, so several can be merged into a single
 * draw. The chain replaces the caller's pass state with its own final state, so the order of
 * pushes and pops across these methods matters. DrawScreenBorder works apart from a run.
 */
#include "core/frame/postprocesschain.h"

#include <algorithm>
#include <new>

#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/frame/renderpasses.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/shaderkeys.h"
#include "core/base/viewport.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "lighting/rendersettingsslots.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr const char* kMainEffect = "postprocess/postprocess_main.fx";
constexpr const char* kMainTechnique = "tech_Main";
// RunPass indexes the looked-up masks by enumerators such as kBoxBlurUseMask, so the order here
// has to stay in step with those indices. The same holds for kMaskedDefineNames below.
constexpr const char* kChainDefineNames[PostProcessChain::kChainDefineCount] = {
    "BOXBLUR_USE_MASK", "COLOREMAP_USE_MASK", "FULLSCREENCOLOR_USE_MASK", "PACK_COLOR_OUPUT"};
constexpr const char* kMaskedDefineNames[PostProcessChain::kMaskedDefineCount] = {
    "ENABLE_BOXBLUR", "ENABLE_COLOREMAP", "ENABLE_DESAT", "ENABLE_FULLSCREENCOLOR"};
constexpr uint32_t kBoxBlurBit = 1u << PostProcessSettings::kBoxBlurBit;
constexpr uint32_t kColorRemapBit = 1u << PostProcessSettings::kColorRemapBit;
constexpr uint32_t kFullscreenColorBit = 1u << PostProcessSettings::kFullscreenColorBit;
constexpr uint32_t kMaskedBits = kBoxBlurBit | kColorRemapBit | kFullscreenColorBit;
constexpr uint32_t kMaskStage = 11;
constexpr uint32_t kChainPointSampler = 1;
constexpr uint32_t kViewportRegister = 20;
constexpr float kWideAspect = 16.0f / 9.0f;

RenderStateTables* ChainTables(const Renderer* renderer) { return renderer ? renderer->GetStateTables() : nullptr; }

// Turns a 0 to 1 value into a byte, rounding to nearest and clamping outside values: 0.5 gives
// 127.5 + 0.5 = 128, and 2.0 gives 255.
uint32_t MaskByte(float value) {
  const float v = std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f);
  return static_cast<uint32_t>(v);
}

// "core/utils.fx"'s copy of stage 0 over the whole target.
void CopyWithUtility(Renderer& renderer, Texture* source) {
  RenderStateTables* tables = renderer.GetStateTables();
  if (!tables) return;
  const UtilityShaders& utility = renderer.GetUtilityShaders();
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
  tables->BindTextureWithSampler(0, source, 0);
  SetTechnique(renderer.GetDevice(), renderer.Shaders(), utility.mu8_Effect,
               utility.mu8_Techniques[UtilityShaders::kCopy], 0, 0);
  renderer.DrawFullScreenQuad();
  // Stage 0 is emptied so the source is no longer bound for reading when a later step makes it a
  // render target.
  tables->BindTexture(0, nullptr);
}

// The device takes each 64-bit define mask as two 32-bit halves, low half first. Bit 33, for
// instance, arrives as low 0 and high 2.
void UseMainTechnique(GraphicsDevice* device, const PostProcessChain& chain, uint64_t vertexDefines,
                      uint64_t pixelDefines) {
  if (!device) return;
  device->SetTechniqueDefines(chain.mu8_Effect, chain.mu8_Technique, static_cast<uint32_t>(vertexDefines),
                              static_cast<uint32_t>(vertexDefines >> 32), static_cast<uint32_t>(pixelDefines),
                              static_cast<uint32_t>(pixelDefines >> 32));
}

}  // namespace

ShaderManager* PostProcessEffect::Shaders() const {
  Renderer* renderer = m_Chain.GetRenderer();
  return renderer ? renderer->Shaders() : nullptr;
}

uint8_t PostProcessEffect::FindEffect(const char* name) const {
  const ShaderManager* shaders = Shaders();
  return shaders ? shaders->FindEffect(name) : PostProcessChain::kNoEffect;
}

uint8_t PostProcessEffect::FindTechnique(uint8_t effect, const char* name) const {
  const ShaderManager* shaders = Shaders();
  return shaders && effect != PostProcessChain::kNoEffect ? shaders->FindTechnique(effect, name)
                                                          : PostProcessChain::kNoTechnique;
}

// Without a shader manager or an effect the answer is 0, a mask that adds nothing when it is ORed
// into a pass's defines.
uint64_t PostProcessEffect::FindDefine(uint8_t effect, const char* name) const {
  const ShaderManager* shaders = Shaders();
  return shaders && effect != PostProcessChain::kNoEffect ? shaders->FindDefine(effect, name) : 0;
}

// Default draw for a pass owned by an effect. It does the same as RunPass does for a pass without
// an owner, so an override has to set its own depth state and technique and draw the rectangle
// itself.
void PostProcessEffect::DrawPass(uint32_t, const float rect[4], uint64_t vertexDefines, uint64_t pixelDefines) {
  Renderer* renderer = m_Chain.GetRenderer();
  RenderStateTables* tables = ChainTables(renderer);
  if (!renderer || !tables) return;
  tables->SetDepthStencilStateByIndex(0, 0);
  UseMainTechnique(renderer->GetDevice(), m_Chain, vertexDefines, pixelDefines);
  renderer->DrawScreenRect(rect);
}

// Allocation of the wrapper may fail, and an effect slot stays null when there is no lighting
// object. The other methods therefore test both before use.
PostProcessChain::PostProcessChain(Renderer* renderer, LightingStages* lighting)
    : mp_Renderer(renderer), mp_Context(renderer ? &renderer->GetContext() : nullptr) {
  mp_Wrapper = new (std::nothrow) Texture();
  // The wrapper only lends a Texture interface to a back buffer's device texture that it does not
  // own. ChooseTargets fills it and EndRender empties it again.
  if (mp_Wrapper) mp_Wrapper->m_flags |= Texture::kBorrowed;
  mu32_UpdateFlags |= kUpdateRun | kUpdateSettings;
  for (uint32_t i = 0; i < kEffectCount; ++i) mp_Effects[i] = lighting ? lighting->CreatePostEffect(i, *this) : nullptr;
}

PostProcessChain::~PostProcessChain() {
  if (mp_Wrapper) {
    mp_Wrapper->ReleaseDeviceTexture();
    mp_Wrapper->Destroy();
    mp_Wrapper = nullptr;
  }
  // The other targets go back in EndRender. This copy outlives a run, so it is returned here.
  Release(&mp_PreviousCopy);
  for (PostProcessEffect*& effect : mp_Effects) {
    delete effect;
    effect = nullptr;
  }
}

// Hands the target back to the manager and clears the caller's pointer. A null target is accepted,
// so EndRender can call this for targets the run never made.
void PostProcessChain::Release(Texture** target) {
  if (!*target) return;
  Renderer* renderer = mp_Renderer;
  if (RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr) targets->Release(target);
  *target = nullptr;
}

// PrepareEffects clears enable bits directly in m_postProcess, so this assignment is what brings
// them back.
void PostProcessChain::AssignSettings(const RenderSettings& settings) {
  mu32_UpdateFlags |= kUpdateRun | kUpdateSettings;
  rsslots::CopySlots(*this, settings, RenderSettings::kAllSlots);
  // Effects found inactive last view are tried again.
  m_postProcess.effectEnableBits = settings.m_postProcess.effectEnableBits;
}

void PostProcessChain::ReleaseTargets() {
  for (PostProcessEffect* effect : mp_Effects)
    if (effect) effect->ReleaseTargets();
}

// ---- one run

void PostProcessChain::ResolveShaders() {
  // Without a shader manager mu8_Effect keeps its value, and since Render calls this while that is
  // kNoEffect, the lookup is simply tried again on the next run.
  const ShaderManager* shaders = mp_Renderer ? mp_Renderer->Shaders() : nullptr;
  if (!shaders) return;
  mu8_Effect = shaders->FindEffect(kMainEffect);
  mu8_Technique = shaders->FindTechnique(mu8_Effect, kMainTechnique);
  for (uint32_t i = 0; i < kChainDefineCount; ++i) mu64_ChainDefines[i] = shaders->FindDefine(mu8_Effect, kChainDefineNames[i]);
  for (uint32_t i = 0; i < kMaskedDefineCount; ++i)
    mu64_MaskedDefines[i] = shaders->FindDefine(mu8_Effect, kMaskedDefineNames[i]);
  // The effects come last because they look up their own defines in the effect found above.
  for (PostProcessEffect* effect : mp_Effects)
    if (effect) effect->ResolveShaders(mu8_Effect);
}

// Picks what the run reads and writes, then takes over the caller's pass state. It returns false
// before touching the state stack, so Render can leave without calling EndRender. The renderer
// must not be null, which Render has checked.
bool PostProcessChain::ChooseTargets() {
  Renderer* renderer = mp_Renderer;
  const renderer::RenderView* view = renderer->GetCurrentView();
  // Bits 6 and 7 of the view flags choose the output. 0 means the display colour target is both
  // source and destination; 1 to 3 mean back buffer mode - 1, so flags of 0x80 give mode 2 and
  // back buffer 1.
  const uint32_t mode = view ? (view->mu32_Flags >> 6) & 3 : 0;
  GraphicsDevice* device = renderer->GetDevice();
  if (mode == 0) {
    mp_Source = mp_Destination = renderer->GetDisplayTargets().mp_Colour;
    if (mp_Wrapper && device) mp_Wrapper->SetDeviceTexture(device->GetBackBufferTexture(0));
  } else {
    mp_Source = view->mp_OwnColor ? view->mp_OwnColor : view->mp_ColorTarget;
    // The destination stays null unless the wrapper really receives a device texture, and the test
    // below then ends the run.
    mp_Destination = nullptr;
    if (mp_Wrapper && device) {
      mp_Wrapper->SetDeviceTexture(device->GetBackBufferTexture(mode - 1));
      if (mp_Wrapper->m_gfxTexture) mp_Destination = mp_Wrapper;
    }
  }
  if (!mp_Source || !mp_Destination) return false;

  // The last pass draws into a copy of the current state aimed at the
  // destination; the chain takes the current state's place on the stack.
  PassStateStack& states = renderer->GetPassStates();
  if (const PassState* current = states.Current()) {
    m_FinalState = *current;
    // The copy gets a different colour target next, so it must not keep the mark of a state that
    // has already been applied.
    m_FinalState.mu16_Flags &= ~PassState::kApplied;
  } else {
    m_FinalState = PassState();
    m_FinalState.Reset();
  }
  m_FinalState.SetColourTarget(0, mp_Destination, 0, 0);
  mb_FinalState = true;
  // Remembers whether a caller's state was popped. If so, the final state pushed by BeginLastPass
  // stays on the stack in its place; if not, EndRender pops it. Either way the stack depth ends as
  // it began.
  mb_ConsumedState = states.Depth() > 0;
  if (mb_ConsumedState) {
    renderer->InvalidateState();
    renderer->PopState();
  }
  return true;
}

// Drops enabled effects that have nothing to do, then lets the rest set up their defines and pass.
// The enable bits are changed through a reference, so a dropped effect stays off until
// AssignSettings runs again.
void PostProcessChain::PrepareEffects() {
  uint32_t& enable = m_postProcess.effectEnableBits;
  for (uint32_t i = 0; i < kDownscaleIndex; ++i) {
    if (!(enable & (1u << i))) continue;
    // A slot the lighting code left empty has nothing to do either.
    if (!mp_Effects[i] || !mp_Effects[i]->IsActive(*this)) enable &= ~(1u << i);
  }
  mu32_Active = enable;
  for (uint32_t i = 0; i < kDownscaleIndex; ++i) {
    PostProcessEffect* effect = mp_Effects[i];
    if (!(mu32_Active & (1u << i)) || !effect) continue;
    effect->mu64_VertexDefines = effect->mu64_PixelDefines = 0;
    effect->Prepare();
    // Dependencies are added during the walk, so an effect pulled in this way is prepared only if
    // its index is higher than that of the effect asking for it.
    mu32_Active |= effect->mu32_Dependencies;
  }
  // The downscale slot is prepared after the loop, when every dependency that could switch it on
  // has been collected.
  if ((mu32_Active & (1u << kDownscaleIndex)) && mp_Effects[kDownscaleIndex]) {
    PostProcessEffect* downscale = mp_Effects[kDownscaleIndex];
    downscale->mu64_VertexDefines = downscale->mu64_PixelDefines = 0;
    downscale->Prepare();
  }
}

// The count reaches up to the highest owned slot and is at least 1, because even without any owner
// one pass must carry the source to the destination.
void PostProcessChain::CountPasses() {
  mu32_PassCount = 1;
  for (uint32_t i = 0; i < kMaxPasses; ++i)
    if (mp_PassOwners[i]) mu32_PassCount = i + 1;
  // Empty slots below the last are closed up.
  for (uint32_t slot = 0; mu32_PassCount > 1 && slot < mu32_PassCount - 1;) {
    if (mp_PassOwners[slot]) {
      ++slot;
      continue;
    }
    // Moves later owners down one slot and lowers the pass of effects behind the gap. With only
    // slot 1 owned the count starts at 2; slot 0 is empty, so the owner moves to slot 0, its
    // effect's pass goes from 1 to 0 and the count becomes 1. The slot index is not advanced, so
    // neighbouring gaps are closed too.
    for (uint32_t j = slot; j + 1 < kMaxPasses; ++j) mp_PassOwners[j] = mp_PassOwners[j + 1];
    mp_PassOwners[kMaxPasses - 1] = nullptr;
    --mu32_PassCount;
    for (uint32_t i = 0; i < kEffectCount; ++i) {
      PostProcessEffect* effect = mp_Effects[i];
      if (effect && (mu32_Active & (1u << i)) && effect->mu32_Pass > slot) --effect->mu32_Pass;
    }
  }
}

// Sorts each enabled maskable effect into one of three cases. It is dropped when its default mask
// is about 0 and its first channel bit is unset, it reads the mask when any of its channel bits is
// set, and otherwise it runs unmasked. For box blur, channels 0x8 with a default of 0.5 means use,
// while the same channels with a default of 0 means drop.
void PostProcessChain::DecideMask() {
  const uint32_t channels = mu32_MaskChannels;
  const uint32_t enable = m_postProcess.effectEnableBits;
  mu32_MaskUse = mu32_MaskDrop = 0;
  if (enable & kBoxBlurBit) {
    if (m_postProcess.boxBlur.boxBlurMaskDefault < 0.01f && !(channels & 0x4))
      mu32_MaskDrop |= kBoxBlurBit;
    else if (channels & 0xC)
      mu32_MaskUse |= kBoxBlurBit;
  }
  if (enable & kColorRemapBit) {
    if (m_postProcess.colorRemap.remapMaskDefault < 0.01f && !(channels & 0x1))
      mu32_MaskDrop |= kColorRemapBit;
    else if (channels & 0x3)
      mu32_MaskUse |= kColorRemapBit;
  }
  if ((enable & kFullscreenColorBit) && !(m_postProcess.fullscreenColorFlags & 0x2)) {
    if (m_postProcess.fullscreenColorMaskDefault < 0.01f && !(channels & 0x10))
      mu32_MaskDrop |= kFullscreenColorBit;
    else if (channels & 0x70)
      mu32_MaskUse |= kFullscreenColorBit;
  }
}

void PostProcessChain::RenderMaskTexture() {
  mu32_MaskUse = mu32_MaskDrop = 0;
  if (!(m_postProcess.effectEnableBits & kMaskedBits) || !mp_MaskObjects || mp_MaskObjects->Count() == 0) return;
  DecideMask();
  // With no effect reading the mask no texture is made. The drops are forgotten too, since RunPass
  // looks at either set only when mp_MaskTexture exists.
  if (!mu32_MaskUse) {
    mu32_MaskDrop = 0;
    return;
  }
  Renderer* renderer = mp_Renderer;
  RenderTargetManager* targets = renderer->GetTargetManager();
  FramePipeline* pipeline = renderer->GetFramePipeline();
  // The pipeline's scene depth is preferred, with the display's depth as fallback. The mask takes
  // its size from whichever is used because the two are bound together.
  Texture* depth = pipeline ? pipeline->mp_SceneDepth : nullptr;
  if (!depth) depth = renderer->GetDisplayTargets().mp_Depth;
  if (!targets || !depth) {
    mu32_MaskUse = mu32_MaskDrop = 0;
    return;
  }
  targets->Create("PostProcessMaskTex", depth->m_width, depth->m_height, 0, kUsageTarget, &mp_MaskTexture);
  PassState* state = mp_MaskTexture ? renderer->PushStateCopy() : nullptr;
  if (!state) {
    // Both sets are cleared on failure, so the effects run unmasked instead of sampling a mask
    // that was never drawn.
    mu32_MaskUse = mu32_MaskDrop = 0;
    return;
  }
  state->SetColourTarget(0, mp_MaskTexture, 0, 0);
  state->SetDepthTarget(depth);
  renderer->RestoreState();
  // Red: colour remap, green: box blur, blue: full-screen colour (an
  // engine colour: red in the low byte).
  const uint32_t colour = 0xFF000000u | MaskByte(m_postProcess.colorRemap.remapMaskDefault) |
                          MaskByte(m_postProcess.boxBlur.boxBlurMaskDefault) << 8 |
                          MaskByte(m_postProcess.fullscreenColorMaskDefault) << 16;
  renderer->Clear(Renderer::kClearColour, colour);
  if (pipeline && pipeline->mp_PostProcessMask) pipeline->mp_PostProcessMask->Render(*mp_MaskObjects);
  renderer->PopState();
  // The mask objects' draws leave their raster states behind them (a
  // cube's leaves culling on, which would cull the chain's own quads):
  // back to the state the chain started from, blend state 0 included.
  if (RenderStateTables* tables = ChainTables(mp_Renderer)) tables->ResetRasterState(0, 0, 0);
}

// Gives a single-pass run a separate texture to read when source and destination are the same. The
// source is copied at its own size, and mp_Source then points to the copy.
void PostProcessChain::CopyToBackBufferCopy() {
  Renderer* renderer = mp_Renderer;
  RenderTargetManager* targets = renderer->GetTargetManager();
  if (!targets) return;
  targets->Create("BackBufferCpy", mp_Source->m_width, mp_Source->m_height,
                  renderer->GetDisplayTargets().mu32_ColourFormat, kUsageTarget, &mp_BackBufferCopy);
  if (!mp_BackBufferCopy) return;
  if (PassState* state = renderer->PushStateCopy()) {
    state->SetColourTarget(0, mp_BackBufferCopy, 0, 0);
    state->SetDepthTarget(nullptr);
    renderer->RestoreState();
    CopyWithUtility(*renderer, mp_Source);
    renderer->PopState();
  }
  mp_Source = mp_BackBufferCopy;
}

void PostProcessChain::Render(float step) {
  mf_ViewStep = step;
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = ChainTables(mp_Renderer);
  if (!renderer || !tables) return;
  mu64_FrameVertexDefines = 0;
  // The extra define is set only when HDR is active and both the lighting mode and the render path
  // are 0. It is ORed into the pixel defines of every pass.
  mu64_FramePixelDefines = renderer->GetHdrActive() && renderer->GetSettings().mu32_LightingMode == 0 && renderer->GetSettings().mu32_RenderPath == 0
                               ? renderer->GlobalDefine(kDefineRgb10A2)
                               : 0;
  if (mu8_Effect == kNoEffect) ResolveShaders();
  tables->ResetRasterState(0, 0, 0);
  if (!ChooseTargets()) return;
  // CountPasses takes the pass count from these slots, so owners left from an earlier run would
  // add passes.
  for (PostProcessEffect*& owner : mp_PassOwners) owner = nullptr;
  PrepareEffects();
  CountPasses();
  RenderMaskTexture();
  // A lone pass would read and write the same texture here. With more passes the first writes to a
  // ping-pong buffer and the last reads from one, so no copy is needed.
  if (mu32_PassCount == 1 && mp_Source == mp_Destination) CopyToBackBufferCopy();
  for (uint32_t pass = 0; pass < mu32_PassCount; ++pass) RunPass(pass);
  EndRender();
}

// Works out the height of the picture and of the bar above it when the source is wider than 16:9.
// A 3200x900 source on a destination 900 high gives k = 0.5, so 450 visible rows and a bar of 225.
// Narrower sources clamp k to 1 and get no bar, as do sources with a zero width or height.
void PostProcessChain::Letterbox(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t destinationHeight,
                                 uint32_t* visible, uint32_t* bar) {
  const float aspect = sourceHeight ? static_cast<float>(sourceWidth) / static_cast<float>(sourceHeight) : kWideAspect;
  const float k = aspect > 0.0f ? std::clamp(kWideAspect / aspect, 0.0f, 1.0f) : 1.0f;
  const float band = k * static_cast<float>(destinationHeight);
  *visible = static_cast<uint32_t>(band);
  *bar = static_cast<uint32_t>((static_cast<float>(destinationHeight) - band) * 0.5f);
}

void PostProcessChain::BeginLastPass() {
  Renderer* renderer = mp_Renderer;
  const uint32_t destWidth = m_FinalState.m_Targets.GetWidth();
  const uint32_t destHeight = m_FinalState.m_Targets.GetHeight();
  Letterbox(mp_Source ? mp_Source->m_width : 0, mp_Source ? mp_Source->m_height : 0, destHeight, &mu32_Visible,
            &mu32_Bar);
  if (mu32_Bar != 0) {
    // The whole target is cleared before the viewport shrinks, so the bars are covered as well.
    // This push is temporary and leaves the stack as it was.
    if (renderer->PushStateFrom(m_FinalState)) {
      renderer->RestoreState();
      renderer->Clear(Renderer::kClearColour | Renderer::kClearDepth | Renderer::kClearStencil, 0);
      renderer->PopState();
    }
    m_FinalState.SetViewport(0, mu32_Bar, destWidth, mu32_Visible, 0.0f, 1.0f);
  }
  // RunPass does not pop this state after the last pass. It stays for the caller or is popped by
  // EndRender, depending on mb_ConsumedState.
  renderer->PushStateFrom(m_FinalState);
}

void PostProcessChain::TargetSize(uint32_t* width, uint32_t* height) const {
  *width = m_FinalState.m_Targets.GetWidth();
  *height = m_FinalState.m_Targets.GetHeight();
}

// Fills x, y, width and height in pixels. Without a viewport, or where its width or height is 0,
// the final target's size is used.
void PostProcessChain::ViewportPixels(uint32_t rect[4]) const {
  TargetSize(&rect[2], &rect[3]);
  rect[0] = rect[1] = 0;
  if (m_FinalState.m_Targets.mu8_Flags & RenderTargetSet::kHasViewport) {
    const Viewport& v = m_FinalState.m_Targets.m_Viewport;
    rect[0] = v.mu16_X;
    rect[1] = v.mu16_Y;
    if (v.mu16_Width) rect[2] = v.mu16_Width;
    if (v.mu16_Height) rect[3] = v.mu16_Height;
  }
}

void PostProcessChain::RunPass(uint32_t pass) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = ChainTables(mp_Renderer);
  RenderTargetManager* targets = renderer->GetTargetManager();
  GraphicsDevice* device = renderer->GetDevice();
  const bool last = pass + 1 == mu32_PassCount;

  // Targets.
  if (!last) {
    // Passes alternate between two buffers, created on first use at the source's size. With three
    // passes, pass 0 reads the source and writes buffer 0, pass 1 reads 0 and writes 1, and pass 2
    // reads 1 and writes the destination.
    Texture*& buffer = mp_PingPong[pass % 2];
    if (!buffer && targets)
      targets->Create("PostProcessBuffer", mp_Source->m_width, mp_Source->m_height, kPingPongFormat, kUsageTarget,
                      &buffer);
    mp_PassOutput = buffer;
  } else {
    mp_PassOutput = mp_Destination;
  }
  mp_PassInput = pass == 0 ? mp_Source : mp_PingPong[(pass - 1) % 2];

  // The viewport in output texture coordinates.
  const uint32_t outWidth = last ? m_FinalState.m_Targets.GetWidth() : (mp_PassOutput ? mp_PassOutput->m_width : 1);
  const uint32_t outHeight = last ? m_FinalState.m_Targets.GetHeight() : (mp_PassOutput ? mp_PassOutput->m_height : 1);
  // Sizes of 0 become 1 here because the values below are divided by them.
  const float W = static_cast<float>(outWidth ? outWidth : 1), H = static_cast<float>(outHeight ? outHeight : 1);
  float x = 0.0f, y = 0.0f, w = W, h = H;
  if (m_FinalState.m_Targets.mu8_Flags & RenderTargetSet::kHasViewport) {
    uint32_t pixels[4];
    ViewportPixels(pixels);
    const Viewport& v = m_FinalState.m_Targets.m_Viewport;
    x = static_cast<float>(pixels[0]), y = static_cast<float>(pixels[1]);
    // A zero size means the whole of this pass's output, which can differ from the final target's
    // size that ViewportPixels would supply.
    w = v.mu16_Width ? static_cast<float>(pixels[2]) : W, h = v.mu16_Height ? static_cast<float>(pixels[3]) : H;
  }
  // Scale and offset that take output coordinates to 0 to 1 inside the viewport. With an output
  // 1000 wide and a viewport at x = 250, 500 wide, the scale is 2 and the offset -0.5, so 0.25
  // maps to 0 and 0.75 to 1. The rectangle below spans 0.25 to 0.75.
  const float mapping[4] = {W / w, H / h, -x / w, -y / h};
  const float rect[4] = {x / W, y / H, (x + w) / W, (y + h) / H};

  // The pass's masks and the effects' own targets.
  mu32_Active = m_postProcess.effectEnableBits;
  mu64_PassVertexDefines[pass] = mu64_PassPixelDefines[pass] = 0;
  for (uint32_t i = 0; i < kDownscaleIndex; ++i) {
    PostProcessEffect* effect = mp_Effects[i];
    if (!effect || !(mu32_Active & (1u << i)) || effect->mu32_Pass != pass) continue;
    mu64_PassVertexDefines[pass] |= effect->mu64_VertexDefines;
    mu64_PassPixelDefines[pass] |= effect->mu64_PixelDefines;
    mu32_Active |= effect->mu32_Dependencies;
  }
  // The downscale goes ahead of the other effects because they can name it as a dependency, so its
  // output has to exist before they render their own targets.
  PostProcessEffect* downscale = mp_Effects[kDownscaleIndex];
  if (downscale && (mu32_Active & (1u << kDownscaleIndex)) && downscale->mu32_Pass == pass)
    downscale->RenderIntermediates(pass);
  for (uint32_t i = 0; i < kDownscaleIndex; ++i)
    if (PostProcessEffect* effect = mp_Effects[i]; effect && (mu32_Active & (1u << i)) && effect->mu32_Pass == pass)
      effect->RenderIntermediates(pass);
  // An effect whose inputs could not be made clears its defines there: the
  // pass leaves it out rather than read what is not bound.
  mu64_PassVertexDefines[pass] = mu64_PassPixelDefines[pass] = 0;
  for (uint32_t i = 0; i < kDownscaleIndex; ++i)
    if (PostProcessEffect* effect = mp_Effects[i]; effect && (mu32_Active & (1u << i)) && effect->mu32_Pass == pass) {
      mu64_PassVertexDefines[pass] |= effect->mu64_VertexDefines;
      mu64_PassPixelDefines[pass] |= effect->mu64_PixelDefines;
    }

  // The render target.
  if (!last) {
    if (PassState* state = renderer->PushStateCopy()) {
      state->SetColourTarget(0, mp_PassOutput, 0, 0);
      state->SetDepthTarget(nullptr);
    }
  } else {
    BeginLastPass();
  }
  renderer->RestoreState();
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(kViewportRegister, mapping, 1);
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);

  mu32_BoundStages = 0;
  for (uint32_t i = 0; i < kDownscaleIndex; ++i)
    if (PostProcessEffect* effect = mp_Effects[i]; effect && (mu32_Active & (1u << i)) && effect->mu32_Pass == pass)
      mu32_BoundStages |= effect->BindPassInputs(pass);

  // Masked effects.
  if (mp_MaskTexture) {
    const uint32_t enable = m_postProcess.effectEnableBits;
    struct Masked {
      uint32_t bit;
      uint64_t own;
      uint64_t useMask;
    } const masked[] = {
        {kBoxBlurBit, mu64_MaskedDefines[kEnableBoxBlur], mu64_ChainDefines[kBoxBlurUseMask]},
        {kColorRemapBit, mu64_MaskedDefines[kEnableColorRemap] | mu64_MaskedDefines[kEnableDesat],
         mu64_ChainDefines[kColorRemapUseMask]},
        {kFullscreenColorBit, mu64_MaskedDefines[kEnableFullscreenColor], mu64_ChainDefines[kFullscreenColorUseMask]}};
    for (const Masked& m : masked) {
      if (!(enable & m.bit)) continue;
      if (mu32_MaskDrop & m.bit)
        mu64_PassPixelDefines[pass] &= ~m.own;
      else if (mu32_MaskUse & m.bit)
        mu64_PassPixelDefines[pass] |= m.useMask;
    }
    if (mu32_MaskUse) tables->BindTextureWithSampler(kMaskStage, mp_MaskTexture, 0);
  }
  if (!last) mu64_PassPixelDefines[pass] |= mu64_ChainDefines[kPackColorOutput];
  // The same input is bound twice with different samplers, which lets the shader choose between
  // them by stage.
  tables->BindTextureWithSampler(0, mp_PassInput, 0);
  tables->BindTextureWithSampler(1, mp_PassInput, kChainPointSampler);

  // Views after the first draw only where their viewport allows it.
  bool draw = true;
  // A skipped draw leaves out only the quad. The state pop and the AfterPass calls below still
  // happen, so the stack and the effects stay in step.
  if (renderer->GetViewIndex() != 0)
    draw = (mu32_ViewportFlags[0] & kPostDraw) && !(mu32_ViewportFlags[1] & kPostDraw);
  if (draw) {
    const uint64_t vertexDefines = mu64_PassVertexDefines[pass] | mu64_FrameVertexDefines;
    const uint64_t pixelDefines = mu64_FramePixelDefines | mu64_PassPixelDefines[pass];
    if (PostProcessEffect* owner = mp_PassOwners[pass]) {
      owner->DrawPass(pass, rect, vertexDefines, pixelDefines);
    } else {
      tables->SetDepthStencilStateByIndex(0, 0);
      UseMainTechnique(device, *this, vertexDefines, pixelDefines);
      renderer->DrawScreenRect(rect);
    }
  }
  // Only the copies pushed for earlier passes are removed here; the final state has to survive the
  // last pass.
  if (!last) renderer->PopState();
  // Unlike the loops above, this one runs to kEffectCount, so the downscale slot also gets its
  // AfterPass call.
  for (uint32_t i = 0; i < kEffectCount; ++i)
    if (PostProcessEffect* effect = mp_Effects[i]; effect && (mu32_Active & (1u << i)) && effect->mu32_Pass == pass)
      effect->AfterPass(pass);
  if (pass == 0 && (m_postProcess.effectEnableBits & (1u << kTemporalAAIndex))) CopyPrevious();
}

// Keeps a copy of the destination in a target that EndRender does not release, so it is still
// there in the next run.
void PostProcessChain::CopyPrevious() {
  Renderer* renderer = mp_Renderer;
  RenderTargetManager* targets = renderer->GetTargetManager();
  const PassState* current = renderer->GetPassStates().Current();
  if (!mp_PreviousCopy && targets && current) {
    const uint32_t width = current->m_Targets.GetWidth(), height = current->m_Targets.GetHeight();
    targets->Create("PreviousCopy", width ? width : 1, height ? height : 1, kPreviousCopyFormat, 0, &mp_PreviousCopy);
  }
  if (!mp_PreviousCopy) return;
  if (PassState* state = renderer->PushStateCopy()) {
    state->SetColourTarget(0, mp_PreviousCopy, 0, 0);
    state->SetDepthTarget(nullptr);
    // The copy has to fill the whole texture, so the viewport inherited from the current state is
    // switched off.
    state->m_Targets.mu8_Flags &= ~RenderTargetSet::kHasViewport;
    renderer->RestoreState();
    CopyWithUtility(*renderer, mp_Destination);
    renderer->PopState();
    // The restored state is applied at once because this can run after the last pass, when no
    // later pass would do it.
    renderer->RestoreState();
  }
}

// Returns the targets made for this run and settles the state stack. Render calls it only after
// ChooseTargets succeeded.
void PostProcessChain::EndRender() {
  Renderer* renderer = mp_Renderer;
  Release(&mp_PingPong[0]);
  Release(&mp_PingPong[1]);
  Release(&mp_BackBufferCopy);
  Release(&mp_MaskTexture);
  mp_PassInput = mp_PassOutput = nullptr;
  mb_FinalState = false;
  // Without a state of the caller's to stand in for, the final state goes.
  if (!mb_ConsumedState) renderer->PopState();
  // The device texture is let go after every run, and ChooseTargets fetches the back buffer afresh
  // next time.
  if (mp_Wrapper) mp_Wrapper->ReleaseDeviceTexture();
}

// ---- the screen border

void PostProcessChain::DrawScreenBorder(const RenderSettings& settings) {
  const ScreenBorderSettings& border = settings.m_screenBorder;
  if (!(border.flags & 1)) return;
  // The height is a percentage of the screen for each bar, capped at 50, where the two bars meet
  // in the middle. A height of 12 gives a top bar from 0 to 0.12 and a bottom bar from 0.88 to 1.
  const float h = std::min(border.height, 50.0f) * 0.01f;
  // Written as a negated comparison so that a NaN height is turned away along with zero and
  // negative ones.
  if (!(h > 0.0f)) return;
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = ChainTables(mp_Renderer);
  if (!renderer || !tables) return;
  tables->ResetRasterState(0, 0, 0);
  const UtilityShaders& utility = renderer->GetUtilityShaders();
  SetTechnique(renderer->GetDevice(), renderer->Shaders(), utility.mu8_Effect,
               utility.mu8_Techniques[UtilityShaders::kFillConst], 0, 0);
  mth::Vector4 colour;
  Color32::ToVector4(colour, border.color);
  const float values[4] = {colour.x, colour.y, colour.z, colour.w};
  if (GraphicsDevice* device = renderer->GetDevice(); device && device->GetD3DDevice())
    device->SetPixelShaderConstants(0, values, 1);
  const float top[4] = {0.0f, 0.0f, 1.0f, h};
  const float bottom[4] = {0.0f, 1.0f - h, 1.0f, 1.0f};
  renderer->DrawScreenRect(top);
  renderer->DrawScreenRect(bottom);
}

}  // namespace zev
