/*
 * Draws decoded video frames from plane memory through textures, with shaders converting the
 * colours. Configure derives a layout from the format and can allocate two sets of planes; the
 * writer fills the set that is not on show, through GetBackPlanes or CopyFrame, and Present makes
 * it the one to draw. Upload flags mark memory that its texture does not hold yet, and UploadSet
 * carries it over before a draw. Draw renders into the current colour target and DrawToTexture
 * into a given texture, both under the draw mutex that Release also takes.
 */
#include "rendering2d/videoplayer/videorenderer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/texture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/texturedesc.h"
#include "lighting/renderstatetables.h"

namespace zev {

namespace {

constexpr uint8_t kVideoNoEffect = 255;
constexpr uint8_t kVideoNoTechnique = 143;
constexpr uint32_t kKindLuminance = 18;
constexpr uint32_t kKindLuminanceAlpha = 19;
constexpr uint32_t kKindArgb = 0;

// The effect and its six techniques, looked up by each instance.
enum VideoTechnique : uint32_t {
  kYCrCb,
  kYCrCbA,
  kL8UV8,
  kYCrCbFlip,
  kYCrCbAFlip,
  kL8UV8Flip,
  kVideoTechniqueCount
};
static_assert(kVideoTechniqueCount == 6, "the table each video renderer keeps");
// The names have to stand in the order of VideoTechnique, because LoadTechniques stores what it
// finds under the same index that DrawCore uses to pick a technique.
constexpr const char* kVideoTechniqueNames[kVideoTechniqueCount] = {
    "tech_YCrCb_To_RGB",      "tech_YCrCbA_To_RGBA",      "tech_L8UV8_To_RGB",
    "tech_YCrCb_To_RGB_flip", "tech_YCrCbA_To_RGBA_flip", "tech_L8UV8_To_RGB_flip"};

std::atomic<int32_t> g_VideoRendererCount{0};

// Sorts formats by their planes: 1 is a single plane, 2 is Y with Cb and Cr, 3 adds alpha, 4 is Y
// with a paired chroma plane. An unknown format gives 0, for which Configure cannot create planes
// and fails when createNow is set.
int32_t LayoutOfFormat(int32_t format) {
  switch (format) {
    case 0:
      return 0;
    case 1:
    case 2:
    case 3:
    case 4:
      return 1;
    case videoplayer::kFormatYCrCb:
      return 2;
    case videoplayer::kFormatYCrCbA:
      return 3;
    case videoplayer::kFormatL8UV8:
      return 4;
    default:
      return 0;
  }
}

// Rounds up to a multiple of 16: 100 gives 115 & ~15 = 112, while 112 stays 112.
int32_t PlanePitch(int32_t width) { return (width + 15) & ~15; }

}  // namespace

int32_t Renderer_Tarsk::GetInstanceCount() { return g_VideoRendererCount.load(); }

VideoFrameDrawer* VideoFrameDrawer::Create() { return Renderer_Tarsk::Create(); }

void VideoFrameDrawer::Destroy(VideoFrameDrawer* drawer) { Renderer_Tarsk::Destroy(static_cast<Renderer_Tarsk*>(drawer)); }

Renderer_Tarsk* Renderer_Tarsk::Create() { return Create(g_pGfxDevice ? g_pGfxDevice->Shaders() : nullptr, g_pGfxDevice); }

// Builds the renderer in memory from videoplayer::Alloc, so it has to be given back through
// Destroy and not with delete. Null means that the allocation failed or that the effect or a
// technique was not found.
Renderer_Tarsk* Renderer_Tarsk::Create(const ShaderManager* shaders, GraphicsDevice* device) {
  void* block = videoplayer::Alloc(sizeof(Renderer_Tarsk), alignof(Renderer_Tarsk), "zev_videorenderer",
                                   "zev::Renderer_Tarsk::Create", 180);
  if (!block) return nullptr;
  auto* renderer = new (block) Renderer_Tarsk();
  renderer->mp_DeviceLink = LinkOf(device);
  if (!renderer->Init(shaders)) {
    Destroy(renderer);
    return nullptr;
  }
  return renderer;
}

void Renderer_Tarsk::Destroy(Renderer_Tarsk* renderer) {
  if (!renderer) return;
  renderer->~Renderer_Tarsk();
  videoplayer::Free(renderer);
}

bool Renderer_Tarsk::LoadTechniques(const ShaderManager* shaders) {
  m_Shaders = {};
  if (!shaders) return false;
  m_Shaders.effect = shaders->FindEffect("core/VideoPlayer.fx");
  if (m_Shaders.effect == kVideoNoEffect) return false;
  for (uint32_t i = 0; i < kVideoTechniqueCount; ++i) {
    m_Shaders.techniques[i] = shaders->FindTechnique(m_Shaders.effect, kVideoTechniqueNames[i]);
    if (m_Shaders.techniques[i] == kVideoNoTechnique) return false;
  }
  return true;
}

bool Renderer_Tarsk::Init(const ShaderManager* shaders) {
  Release();
  // m_Counted lets a successful lookup stand for later Init calls, and tells the destructor
  // whether this instance raised the global count.
  if (!m_Counted) {
    // Each instance numbers the techniques as the shader system it is made
    // on does: two devices' systems number them each their own way.
    if (!LoadTechniques(shaders)) return false;
    m_Counted = true;
    g_VideoRendererCount.fetch_add(1);
  }
  return true;
}

Renderer_Tarsk::~Renderer_Tarsk() {
  Release();
  if (m_Counted && g_VideoRendererCount.load() > 0) g_VideoRendererCount.fetch_sub(1);
}

void Renderer_Tarsk::SetColour(float r, float g, float b, float a) {
  m_Colour[0] = r;
  m_Colour[1] = g;
  m_Colour[2] = b;
  m_Colour[3] = a;
}

// Frames are drawn when a view asks for them (Draw, DrawToTexture): there is
// nothing to draw without a target.
bool Renderer_Tarsk::Refresh() { return true; }

void Renderer_Tarsk::Release() {
  // Whichever renderer draws the frames does it under the draw mutex: the
  // planes never go while a view reads them.
  std::lock_guard<std::mutex> drawing(m_DrawMutex);
  m_Format = 1;
  m_Layout = 0;
  m_Configured = false;
  m_HasFrame = false;
  m_NewFrame = false;
  m_PresentedSet = 0;
  m_Width = m_Height = 0;
  for (PlaneSet& set : m_Sets) {
    // Slots are set to null and their records blanked as they are freed, so Release can run again:
    // Init, Configure and the destructor call it, also on a renderer that holds no planes.
    for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
      if (set.textures[plane]) set.textures[plane]->Destroy();
      set.textures[plane] = nullptr;
      std::free(set.memory[plane]);
      set.memory[plane] = nullptr;
      set.pitch[plane] = 0;
      set.records[plane] = videoplayer::PlaneRecord{};
      set.upload[plane] = false;
    }
  }
}

// Makes the memory and the texture of one plane. The set is changed last, once both exist, so on
// failure a plane already in the slot stays as it was.
bool Renderer_Tarsk::CreatePlaneTexture(int32_t set, int32_t plane, int32_t width, int32_t height, uint32_t kind) {
  if (set < 0 || set >= videoplayer::kSetCount || plane < 0 || plane >= videoplayer::kPlaneCount || width < 1 ||
      height < 1 || width > 8192 || height > 8192) {
    return false;
  }
  const int32_t bytes = kind == kKindLuminanceAlpha ? 2 : kind == kKindArgb ? 4 : 1;
  // A two-byte plane 100 pixels wide gets 112 * 2 = 224 bytes a row. The pitch is a multiple of
  // 16, so the size is too, as aligned_alloc expects.
  const int32_t pitch = PlanePitch(width) * bytes;
  const size_t size = static_cast<size_t>(pitch) * static_cast<size_t>(height);
  auto* memory = static_cast<uint8_t*>(std::aligned_alloc(16, size));
  auto* texture = new (std::nothrow) Texture();
  if (!memory || !texture) {
    std::free(memory);
    delete texture;
    return false;
  }
  // Black: no luma, neutral chroma.
  std::memset(memory, kind == kKindLuminance && plane != videoplayer::kPlaneCb && plane != videoplayer::kPlaneCr ? 0 : 0x80,
              size);
  texture->m_flags = Texture::kBlank;
  texture->m_mipMode = 1;
  texture->m_width = static_cast<uint16_t>(width);
  texture->m_height = static_cast<uint16_t>(height);
  texture->m_format = static_cast<uint8_t>(kind);
  if (!texture->CreateDeviceTexture(mp_DeviceLink ? mp_DeviceLink->device : nullptr)) {
    std::free(memory);
    texture->Destroy();
    return false;
  }
  PlaneSet& target = m_Sets[set];
  if (target.textures[plane]) target.textures[plane]->Destroy();
  std::free(target.memory[plane]);
  target.textures[plane] = texture;
  target.memory[plane] = memory;
  target.pitch[plane] = pitch;
  target.upload[plane] = true;
  return true;
}

bool Renderer_Tarsk::Configure(int32_t width, int32_t height, int32_t format, bool createNow) {
  if (m_Configured && format == m_Format && width == m_Width && height == m_Height) return true;
  // Release locks the draw mutex, which is not recursive, so Configure must not be called with it
  // held.
  Release();
  m_Format = format;
  m_Width = width;
  m_Height = height;
  m_Layout = LayoutOfFormat(format);
  if (!createNow) {
    m_Configured = true;
    return true;
  }
  // Chroma planes are half as wide and high, rounded down but at least 1: a luma width of 5 gives
  // 2, and 1 gives 1.
  const int32_t halfWidth = std::max(width / 2, 1);
  const int32_t halfHeight = std::max(height / 2, 1);
  bool ok = true;
  for (int32_t set = 0; set < videoplayer::kSetCount && ok; ++set) {
    switch (m_Layout) {
      case 2:
      case 3:
        ok = CreatePlaneTexture(set, videoplayer::kPlaneY, width, height, kKindLuminance) &&
             CreatePlaneTexture(set, videoplayer::kPlaneCb, halfWidth, halfHeight, kKindLuminance) &&
             CreatePlaneTexture(set, videoplayer::kPlaneCr, halfWidth, halfHeight, kKindLuminance) &&
             (m_Layout == 2 || CreatePlaneTexture(set, videoplayer::kPlaneA, width, height, kKindLuminance));
        break;
      case 4:
        ok = CreatePlaneTexture(set, videoplayer::kPlaneY, width, height, kKindLuminance) &&
             CreatePlaneTexture(set, videoplayer::kPlaneChromaPair, halfWidth, halfHeight, kKindLuminanceAlpha);
        break;
      case 1:
        // Of the single-plane formats this creates a plane for 2 alone; 1, 3 and 4 fail here.
        ok = format == 2 && CreatePlaneTexture(set, 0, width, height, kKindArgb);
        break;
      default:
        ok = false;
        break;
    }
  }
  if (!ok) {
    Release();
    return false;
  }
  RefreshPlaneRecords(0);
  RefreshPlaneRecords(1);
  m_Configured = true;
  return true;
}

// Adds a one-byte plane to a set and hands out its memory and pitch. The renderer keeps ownership:
// the pointer holds until the plane is replaced or Release runs.
bool Renderer_Tarsk::CreatePlane(void** memory, int32_t* pitch, int32_t set, int32_t plane, int32_t width,
                                 int32_t height) {
  if (!memory || !pitch || !CreatePlaneTexture(set, plane, width, height, kKindLuminance)) return false;
  *memory = m_Sets[set].memory[plane];
  *pitch = m_Sets[set].pitch[plane];
  RefreshPlaneRecords(set);
  return true;
}

void Renderer_Tarsk::Present(int32_t set) {
  if (set < 0 || set >= videoplayer::kSetCount) return;
  m_PresentedSet = set;
  // The decoder wrote the set's memory: it goes to the device at the next draw.
  for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
    if (m_Sets[set].textures[plane]) m_Sets[set].upload[plane] = true;
  }
  // m_HasFrame stays set until Release, so Draw can repeat the frame. DrawCore clears m_NewFrame,
  // after which DrawToTexture waits for another Present.
  m_HasFrame = true;
  m_NewFrame = true;
}

void Renderer_Tarsk::RefreshPlaneRecords(int32_t set) {
  for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
    Texture* texture = m_Sets[set].textures[plane];
    videoplayer::PlaneRecord& record = m_Sets[set].records[plane];
    if (!texture) {
      record = videoplayer::PlaneRecord{};
      continue;
    }
    record.width = texture->m_width;
    record.height = texture->m_height;
    record.pitch = m_Sets[set].pitch[plane];
    record.memory = m_Sets[set].memory[plane];
  }
}

void Renderer_Tarsk::UploadSet(int32_t set) {
  for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
    Texture* texture = m_Sets[set].textures[plane];
    if (!texture || !m_Sets[set].upload[plane]) continue;
    m_Sets[set].upload[plane] = false;
    void* data = nullptr;
    int32_t pitch = 0;
    if (!texture->Lock(&data, &pitch, 0, 0, 0)) continue;
    const int32_t bytes = texture->m_format == kKindLuminanceAlpha ? 2 : texture->m_format == kKindArgb ? 4 : 1;
    const size_t row = static_cast<size_t>(texture->m_width) * static_cast<size_t>(bytes);
    // A locked pitch shorter than a row would let the rows overwrite each other, so the copy is
    // then skipped, but the texture is still unlocked.
    if (pitch >= static_cast<int32_t>(row)) {
      for (uint32_t y = 0; y < texture->m_height; ++y) {
        std::memcpy(static_cast<uint8_t*>(data) + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                    m_Sets[set].memory[plane] + static_cast<size_t>(y) * static_cast<size_t>(m_Sets[set].pitch[plane]),
                    row);
      }
    }
    texture->Unlock();
  }
}

// Gives the writer the set that is not on show: with set 1 presented, 1 - m_PresentedSet is 0.
// What is written there shows after Present is called with that index.
videoplayer::PlaneRecord* Renderer_Tarsk::GetBackPlanes() {
  const int32_t back = 1 - m_PresentedSet;
  RefreshPlaneRecords(back);
  return m_Sets[back].records;
}

void Renderer_Tarsk::CommitBackPlanes() {
  const int32_t back = 1 - m_PresentedSet;
  for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
    if (m_Sets[back].textures[plane]) m_Sets[back].upload[plane] = true;
  }
  UploadSet(back);
}

// Copies a frame held elsewhere into the back set and uploads it; the caller still has to present
// that set.
void Renderer_Tarsk::CopyFrame(const videoplayer::PlaneRecord* planes) {
  if (!planes) return;
  const int32_t back = 1 - m_PresentedSet;
  RefreshPlaneRecords(back);
  for (int32_t plane = 0; plane < videoplayer::kPlaneCount; ++plane) {
    const videoplayer::PlaneRecord& to = m_Sets[back].records[plane];
    const videoplayer::PlaneRecord& from = planes[plane];
    if (!to.memory || !from.memory || from.pitch <= 0) continue;
    const int32_t rows = std::min(to.height, from.height);
    // The row is held to the narrower width and to both pitches, to stay inside the rows of either
    // side. With one byte a pixel, a source of width 96 and pitch 96 and a target of width 100 and
    // pitch 112, 96 bytes are copied.
    const int32_t rowBytes = std::min(videoplayer::PlaneBytesPerPixel(m_Format, plane) * std::min(to.width, from.width),
                                      std::min(to.pitch, from.pitch));
    if (rowBytes <= 0) continue;
    for (int32_t row = 0; row < rows; ++row) {
      std::memcpy(static_cast<uint8_t*>(to.memory) + static_cast<size_t>(row) * to.pitch,
                  static_cast<const uint8_t*>(from.memory) + static_cast<size_t>(row) * from.pitch,
                  static_cast<size_t>(rowBytes));
    }
  }
  CommitBackPlanes();
}

// Turns pixels into fractions of the video: at a video width of 640, x 160 and width 320 become
// 0.25 and 0.5. A rectangle width or height that is not above zero stands for the full extent, 1.
void Renderer_Tarsk::NormalisedRect(const videoplayer::Rect& rect, float out[4]) const {
  const float width = static_cast<float>(m_Width);
  const float height = static_cast<float>(m_Height);
  out[0] = m_Width >= 1 ? rect.x / width : 0.0f;
  out[1] = m_Height >= 1 ? rect.y / height : 0.0f;
  out[2] = rect.width > 0.0f && m_Width >= 1 ? rect.width / width : 1.0f;
  out[3] = rect.height > 0.0f && m_Height >= 1 ? rect.height / height : 1.0f;
}

// Draws the presented set for Draw and DrawToTexture, which hold the draw mutex and have set up
// the target and viewport. The flip flag selects among the plane techniques and has no effect on a
// single-plane picture.
bool Renderer_Tarsk::DrawCore(RenderContext& context, bool flip) {
  GraphicsDevice* device = context.GetDevice();
  RenderStateTables* tables = context.GetStateTables();
  if (!device || !tables || m_Layout > 4) return false;
  device->DisableCulling();
  tables->SetDepthStencilStateByIndex(0, 0);
  tables->SetBlendStateByIndex(0);
  UploadSet(m_PresentedSet);
  const PlaneSet& set = m_Sets[m_PresentedSet];
  Texture* const* planes = set.textures;
  float chromaScale[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  switch (m_Layout) {
    case 2:
    case 3: {
      const uint32_t technique = m_Layout == 2 ? (flip ? kYCrCbFlip : kYCrCb) : (flip ? kYCrCbAFlip : kYCrCbA);
      SetTechnique(device, device->Shaders(), m_Shaders.effect, m_Shaders.techniques[technique], 0, 0);
      tables->BindTextureWithSampler(0, planes[videoplayer::kPlaneY], 1);
      // The sampler order is Y, Cr, Cb, A, so Cb takes slot 2 although it is bound before Cr.
      tables->BindTextureWithSampler(2, planes[videoplayer::kPlaneCb], 1);
      tables->BindTextureWithSampler(1, planes[videoplayer::kPlaneCr], 1);
      if (m_Layout == 3) tables->BindTextureWithSampler(3, planes[videoplayer::kPlaneA], 1);
      if (planes[videoplayer::kPlaneY] && planes[videoplayer::kPlaneCb] && planes[videoplayer::kPlaneCb]->m_height) {
        // Luma height over twice the chroma height makes up for the rounding in Configure: 1080
        // with 540 gives 1, and 5 with 2 gives 1.25. With a plane missing or a chroma height of
        // zero the scale stays 1.
        chromaScale[0] = static_cast<float>(planes[videoplayer::kPlaneY]->m_height) /
                         (static_cast<float>(planes[videoplayer::kPlaneCb]->m_height) * 2.0f);
      }
      break;
    }
    case 4: {
      SetTechnique(device, device->Shaders(), m_Shaders.effect,
                   m_Shaders.techniques[flip ? kL8UV8Flip : kL8UV8], 0, 0);
      tables->BindTextureWithSampler(0, planes[videoplayer::kPlaneY], 1);
      tables->BindTextureWithSampler(1, planes[videoplayer::kPlaneChromaPair], 1);
      const Texture* pair = planes[videoplayer::kPlaneChromaPair];
      if (planes[videoplayer::kPlaneY] && pair && pair->m_height) {
        chromaScale[0] = static_cast<float>(planes[videoplayer::kPlaneY]->m_height) /
                         (static_cast<float>(pair->m_height) * 2.0f);
      }
      break;
    }
    default: {
      // One plane: drawn as it is with the renderer's copy technique (not
      // with whatever technique happened to be bound last).
      const UtilityShaders& utility = context.GetUtilityShaders();
      SetTechnique(device, device->Shaders(), utility.mu8_Effect, utility.mu8_Techniques[UtilityShaders::kCopy], 0,
                   0);
      tables->BindTextureWithSampler(0, planes[0], 1);
      break;
    }
  }
  float source[4];
  float dest[4];
  NormalisedRect(m_Source, source);
  NormalisedRect(m_Dest, dest);
  device->SetVertexShaderConstants(0, chromaScale, 1);
  device->SetVertexShaderConstants(1, source, 1);
  device->SetVertexShaderConstants(2, dest, 1);
  device->SetPixelShaderConstants(3, m_Colour, 1);
  context.DrawFullScreenQuad();
  RefreshPlaneRecords(m_PresentedSet);
  m_NewFrame = false;
  return true;
}

bool Renderer_Tarsk::Draw(RenderContext& context, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> drawing(m_DrawMutex);
  if (!m_Configured || !m_HasFrame) return false;
  // A copy of the pass state keeps the frame's current colour target.
  PassState* state = context.PushStateCopy();
  if (!state) return false;
  state->SetDepthTarget(nullptr);
  state->SetViewport(x, y, width, height, 0.0f, 1.0f);
  context.RestoreState();
  // The result is kept rather than returned at once, so the pushed state is popped even when
  // DrawCore fails.
  const bool drawn = DrawCore(context, true);
  // DrawCore sets culling and shader constants on the device directly, hence the InvalidateState
  // before the pop.
  context.InvalidateState();
  context.PopState();
  return drawn;
}

bool Renderer_Tarsk::DrawToTexture(RenderContext& context, Texture* texture) {
  std::lock_guard<std::mutex> drawing(m_DrawMutex);
  // Asks for a new frame because the texture keeps what was drawn into it. False can therefore
  // mean that the current frame has already been drawn.
  if (!texture || !m_Configured || !m_HasFrame || !m_NewFrame) return false;
  PassState* state = context.PushState();
  if (!state) return false;
  state->SetViewport(0, 0, texture->m_width, texture->m_height, 0.0f, 1.0f);
  state->SetColourTarget(0, texture, 0, 0);
  mth::Matrix44 projection;
  mth::Matrix44::OrthoOffCenter(projection, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
  state->SetProjection(projection, projection);
  state->SetView(mth::Matrix44::Identity());
  context.RestoreState();
  const bool drawn = DrawCore(context, false);
  context.InvalidateState();
  context.PopState();
  return drawn;
}

}  // namespace zev
