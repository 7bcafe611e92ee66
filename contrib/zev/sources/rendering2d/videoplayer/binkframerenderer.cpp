/*
 * Shows a video frame or a still picture by way of the renderer's own texture copies. SetPlanes
 * and SetImage record the caller's textures and make copies of the same size; DrawOn then updates
 * the copies from those sources, picks one of three shader bindings and draws the picture in a
 * letterboxed viewport. Init has to succeed first, because drawing is refused until both blend
 * states exist. DrawInFrame holds the mutex that SetPlanes, SetImage and Forget take, so none of
 * the three can swap the textures while it draws.
 */
#include "rendering2d/videoplayer/binkframerenderer.h"

#include <algorithm>

#include "core/base/rendercontext.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"

namespace zev {

namespace {

constexpr uint8_t kFrameNoEffect = 255;
constexpr uint8_t kFrameNoTechnique = 143;
enum FrameBinding : uint32_t { kThreePlanes, kFourPlanes, kCopy };
constexpr const char* kFrameTechniques[3] = {"YCrCbToRGBNoPixelAlpha", "YCrCbAToRGBA", "Copy"};

}  // namespace

BinkFrameRenderer::BinkFrameRenderer() = default;

// The copies and blend states belong to this object and are released here; the sources stay with
// their owner and are left alone.
BinkFrameRenderer::~BinkFrameRenderer() {
  ReleaseState(mp_AlphaBlend);
  ReleaseState(mp_DefaultBlend);
  DropCopies();
  for (ShaderBinding& binding : m_Bindings) binding.Unregister();
}

bool BinkFrameRenderer::Init(GraphicsDevice* device, ShaderManager* shaders) {
  mp_Device = device;
  if (!shaders || !device) return false;
  const uint8_t effect = shaders->FindEffect("core/bink.fx");
  if (effect == kFrameNoEffect) return false;
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t technique = shaders->FindTechnique(effect, kFrameTechniques[i]);
    if (technique == kFrameNoTechnique) return false;
    m_Bindings[i].Bind(shaders, effect, technique, 0, 0, 0, 0);
  }
  BlendStateDesc plain;
  BlendStateDesc alpha;
  alpha.mu32_Word0 = (alpha.mu32_Word0 & 0xff8ff54fu) | 0x540u;
  // Init may run more than once, so states from an earlier call are released before the members
  // are overwritten.
  ReleaseState(mp_DefaultBlend);
  ReleaseState(mp_AlphaBlend);
  mp_DefaultBlend = device->BlendStateFor(plain);
  mp_AlphaBlend = device->BlendStateFor(alpha);
  mb_Ready = mp_DefaultBlend && mp_AlphaBlend;
  return mb_Ready;
}

void BinkFrameRenderer::DropCopies() {
  for (GfxTexture*& copy : mp_Copies) {
    if (copy) copy->Release();
    copy = nullptr;
  }
}

void BinkFrameRenderer::RecreateTextures() {
  GfxTexture* first = mp_Sources[0];
  // The copies are reused while plane 0 keeps its width and height, so a run of equally sized
  // frames creates no textures.
  if (mp_Copies[0] && first && mp_Copies[0]->m_Desc.mu16_Width == first->m_Desc.mu16_Width &&
      mp_Copies[0]->m_Desc.mu16_Height == first->m_Desc.mu16_Height) {
    return;
  }
  DropCopies();
  GraphicsDevice* device = mp_Device;
  if (!device) return;
  for (uint32_t i = 0; i < kPlanes; ++i) {
    const GfxTexture* source = mp_Sources[i];
    // A plane without a source, such as a missing A plane, gets no copy; its slot stays null after
    // DropCopies.
    if (!source) continue;
    TextureDesc desc = TextureDesc::Make(TextureDesc::kMipChain | TextureDesc::kRegister, source->m_Desc.mu16_Width,
                                         source->m_Desc.mu16_Height, source->m_Desc.FormatKind(), 1);
    mp_Copies[i] = device->CreateTexture(desc);
  }
}

void BinkFrameRenderer::SetPlanes(GfxTexture* const planes[kPlanes]) {
  std::lock_guard lock(m_Mutex);
  // A null array clears the sources. RecreateTextures then drops the old copies, and DrawOn
  // returns false because copy 0 is missing.
  for (uint32_t i = 0; i < kPlanes; ++i) mp_Sources[i] = planes ? planes[i] : nullptr;
  mb_Visible = true;
  RecreateTextures();
}

void BinkFrameRenderer::SetImage(GfxTexture* image) {
  std::lock_guard lock(m_Mutex);
  mp_Sources[0] = image;
  // Clearing the other slots keeps Shows from matching planes of an earlier frame and
  // UpdateTextures from reading them.
  for (uint32_t i = 1; i < kPlanes; ++i) mp_Sources[i] = nullptr;
  mb_Visible = true;
  RecreateTextures();
}

bool BinkFrameRenderer::Shows(const GfxTexture* texture) const {
  for (const GfxTexture* source : mp_Sources)
    if (texture && source == texture) return true;
  return false;
}

void BinkFrameRenderer::Forget() {
  std::lock_guard lock(m_Mutex);
  for (GfxTexture*& source : mp_Sources) source = nullptr;
  mb_Visible = false;
  DropCopies();
}

void BinkFrameRenderer::Hide() {
  mb_Visible = false;
  DropCopies();
}

void BinkFrameRenderer::UpdateTextures() {
  GraphicsDevice* device = mp_Device;
  for (uint32_t i = 0; i < kPlanes; ++i) {
    if (mp_Sources[i] && mp_Copies[i]) device->UpdateTexture(mp_Sources[i], mp_Copies[i]);
  }
}

bool BinkFrameRenderer::DrawOn(RenderContext* frameContext, bool standalone, bool alpha) {
  GraphicsDevice* device = mp_Device;
  if (!mb_Ready || !device || !device->GetD3DDevice() || !mp_Copies[0]) return false;
  if (standalone) {
    device->BeginFrame();
    device->SetRenderTargets(&device->GetDefaultSet());
    const uint32_t colours[4] = {0, 0, 0, 0};
    device->Clear(63, colours, 1.0f, 0);
  }
  UpdateTextures();
  device->DisableCulling();
  // Three planes are the default. The alpha flag comes before the format test and adds the fourth
  // plane with its own blend state; otherwise a first copy in A8R8G8B8 counts as a finished
  // picture and needs one texture.
  ShaderBinding* binding = &m_Bindings[kThreePlanes];
  uint32_t textures = 3;
  BlendState* blend = mp_DefaultBlend;
  if (alpha) {
    binding = &m_Bindings[kFourPlanes];
    textures = 4;
    blend = mp_AlphaBlend;
  } else if (mp_Copies[0]->m_Desc.FormatKind() == TextureFormat::kA8R8G8B8) {
    binding = &m_Bindings[kCopy];
    textures = 1;
  }
  ShaderBinding::Rebind(binding, *device);
  device->SetCompressedPositions((binding->mu32_Flags & ShaderBinding::kCompressedPositions) != 0);
  device->SetShaders(binding->m_pVertexShader, binding->m_pPixelShader);
  device->SetBlendState(blend);
  for (uint32_t i = 0; i < textures; ++i) device->SetTexture(i, mp_Copies[i]);

  // Letterbox: the picture keeps its aspect ratio across the full width.
  const uint32_t width = device->GetDefaultSet().GetWidth();
  const uint32_t height = device->GetDefaultSet().GetHeight();
  const float pictureAspect = mp_Copies[0]->m_Desc.mu16_Height
                                  ? static_cast<float>(mp_Copies[0]->m_Desc.mu16_Width) /
                                        static_cast<float>(mp_Copies[0]->m_Desc.mu16_Height)
                                  : 1.0f;
  // With a device aspect of 1.5, a height of 800 and a picture twice as wide as it is high, the
  // ratio is 0.75, shownHeight 600 and top 100. The cap at 1 keeps shownHeight from passing
  // height, where the unsigned subtraction below would wrap.
  const float ratio = std::min(device->GetAspect() / pictureAspect, 1.0f);
  const auto shownHeight = static_cast<uint16_t>(static_cast<float>(height) * ratio);
  const auto top = static_cast<uint16_t>(static_cast<float>(height - shownHeight) * 0.5f);
  device->SetViewport(Viewport{0, top, static_cast<uint16_t>(width), shownHeight, 0.0f, 1.0f});
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  device->SetPixelShaderConstants(0, white, 1);
  if (standalone) {
    device->BindQuadGeometry();
    device->DrawQuadWithConstants();
  } else if (frameContext) {
    frameContext->DrawFullScreenQuad();
  }
  // The full viewport is put back so that later draws are not confined to the letterbox.
  device->SetViewport(
      Viewport{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0.0f, 1.0f});
  if (standalone) device->EndFrame();
  return true;
}

void BinkFrameRenderer::DrawInFrame(RenderContext* context) {
  // The flag is set with the textures, by the playback thread.
  std::lock_guard lock(m_Mutex);
  if (mb_Visible) DrawOn(context, false, false);
}

}  // namespace zev
