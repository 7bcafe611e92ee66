/*
 * Draws the plyx player's movies through the engine's graphics device, keeping the colour,
 * texture, blend and mask state the player sets between its draw calls. LoadShaders must have
 * bound the shader pairs before drawing. BeginMovieRender chooses the movie's own target or a
 * surface, PrepareDraw turns the stored state into shader constants for each draw, and
 * EndMovieRender undoes the target push and forgets the movie. RenderScreenMovies runs the
 * players, collects the targets meant for the screen and composites them last. Masks count a
 * stencil level upwards, so that the stencil need not be cleared for each one.
 */
#include "core/frame/plyxhostrenderer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/internalresources.h"
#include "core/base/plyxvertexpool.h"
#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/viewowner.h"
#include "core/base/viewport.h"
#include "device/gfxbuffers.h"
#include "device/shadermanager.h"
#include "device/vertexdeclaration.h"
#include "kernel/services/plyx.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"

namespace zev {

namespace {

// Blend of each player mode that has one: mode, colour operation, source
// and destination factor codes, shader variant offset.
struct PlyxModeBlend {
  uint32_t mu32_Mode, mu32_Op, mu32_Source, mu32_Destination, mu32_Variant;
};
constexpr uint32_t kPlyxModeBlendCount = 6;
// The last number is divided by 4 to get the shader variant: 4 selects variant 1, and the 8 of
// mode 3 selects variant 2. A single-channel texture adds 2 to that. The row order is shared with
// mp_Blends.
constexpr PlyxModeBlend kPlyxModeBlends[kPlyxModeBlendCount] = {
    {0, 0, 4, 5, 4}, {2, 4, 1, 1, 4}, {3, 0, 6, 0, 8}, {4, 3, 1, 1, 4}, {8, 0, 4, 1, 4}, {9, 2, 4, 1, 4},
};
// Modes without a row, such as 1 or 5, draw with the same variant as most of the listed modes but
// with the fallback blend.
constexpr uint32_t kPlyxFallbackVariant = 4;
// Renderer blend-table entries the host uses.
constexpr uint32_t kPlyxBlendOpaque = 0;
constexpr uint32_t kPlyxBlendDefault = 1;
constexpr uint32_t kPlyxBlendNoColour = 20;
// Stencil codes of the three mask uses: function, pass operation.
constexpr uint8_t kPlyxMaskCodes[PlyxHostRenderer::kMaskStates][2] = {{7, 2}, {2, 6}, {2, 0}};
// Renderer sampler entry of mask textures and backgrounds.
constexpr uint32_t kPlyxSamplerEntry = 2;

// Null without a renderer, so each caller tests the tables before using them.
RenderStateTables* PlyxTables(const Renderer* renderer) { return renderer ? renderer->GetStateTables() : nullptr; }

// What draws without a texture of its own samples: white, so that a solid
// fill keeps its colour through the textured shaders.
Texture* PlyxWhiteTexture(const Renderer* renderer) {
  return renderer ? renderer->GetInternalResources().mp_Textures[InternalResources::kWhite] : nullptr;
}

GfxTexture* PlyxWhiteDeviceTexture(const Renderer* renderer) {
  const Texture* white = PlyxWhiteTexture(renderer);
  return white ? white->m_gfxTexture : nullptr;
}

// The player's services while a movie manager exists, else null: the
// movie steps then do nothing.
plyx::ServicesInterface* PlyxManager() {
  // Fetched anew on each call and not cached, because the manager may appear or go while the host
  // lives.
  plyx::ServicesInterface* services = plyx::g_pServices.Get();
  return services && services->Exists() ? services : nullptr;
}

// Shaders take matrices as columns: four registers of the transposed matrix.
void PlyxUploadTransposed(GraphicsDevice* device, uint32_t reg, const mth::Matrix44& m) {
  // The translation in row 3 of the matrix ends up as the fourth component of the first three
  // registers: rows[3] is m[3][0].
  float rows[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) rows[r * 4 + c] = m.m[c][r];
  device->SetVertexShaderConstants(reg, rows, 4);
}

// A player-filled bitmap: its own texture, made from the player's texels.
class PlyxTexelBitmap final : public PlyxBitmap {
 public:
  // Takes over the texture; deleting the bitmap destroys it.
  explicit PlyxTexelBitmap(Texture* texture) : mp_Texture(texture) {}
  ~PlyxTexelBitmap() override {
    if (mp_Texture) mp_Texture->Destroy();
  }
  // A copy would destroy the same texture a second time.
  PlyxTexelBitmap(const PlyxTexelBitmap&) = delete;
  PlyxTexelBitmap& operator=(const PlyxTexelBitmap&) = delete;
  Texture* GetTexture() const override { return mp_Texture; }

 private:
  Texture* mp_Texture;
};

}  // namespace

// ---- construction

PlyxHostRenderer::PlyxHostRenderer(Renderer* renderer, GraphicsDevice* device)
    : RenderPass(0, renderer), mp_Device(device) {
  m_Placement = mth::Matrix44::Identity();
  BuildDeclarations();
  BuildDeviceStates();
  UpdateReferenceSize();
  // A failed allocation is tolerated: RenderScreenMovies then leaves the colour target as it is.
  mp_Wrapper = new (std::nothrow) Texture();
  if (renderer) renderer->AddResizeListener(this);
}

// Leaves the resize list before anything is torn down, so that no resize reaches a half-destroyed
// host.
PlyxHostRenderer::~PlyxHostRenderer() {
  if (Renderer* renderer = mp_Renderer) renderer->RemoveResizeListener(this);
  if (mp_Wrapper) {
    mp_Wrapper->ReleaseDeviceTexture();
    delete mp_Wrapper;
    mp_Wrapper = nullptr;
  }
  ReleaseDeviceStates();
  for (auto& row : m_Bindings)
    for (ShaderBinding& binding : row) binding.Unregister();
  m_ColouredQuad.Unregister();
  for (auto& row : mp_Declarations)
    for (VertexDeclaration*& declaration : row) {
      delete declaration;
      declaration = nullptr;
    }
  // Bitmaps the player has not released are still owned here and go with the host.
  for (uint32_t i = 0; i < m_Bitmaps.Count(); ++i) delete m_Bitmaps[i];
  m_Bitmaps.Free();
  // m_Scratch owns the blocks. m_FreeScratch holds some of the same pointers, so only its array is
  // freed, never its entries.
  for (uint32_t i = 0; i < m_Scratch.Count(); ++i) delete[] m_Scratch[i];
  m_Scratch.Free();
  m_FreeScratch.Free();
}

// Format bit 0 means texture coordinates and bit 1 means a colour. The position takes bytes 0 to
// 7, the coordinates follow at 8, and the colour sits at 16 when both are present (format 3) or at
// 8 without coordinates (format 2).
void PlyxHostRenderer::BuildDeclarations() {
  for (uint32_t format = 0; format < kFormats; ++format) {
    const uint32_t stride = PlyxVertexSize(format);
    for (uint32_t positionOnly = 0; positionOnly < 2; ++positionOnly) {
      VertexDeclaration* declaration = new (std::nothrow) VertexDeclaration();
      if (!declaration) continue;
      declaration->AddElement(0, 0, elementtype::kFloat2, elementusage::kPosition, 0);
      if (!positionOnly) {
        if (format & 1) declaration->AddElement(0, 8, elementtype::kFloat2, elementusage::kTexCoord, 0);
        if (format & 2)
          declaration->AddElement(0, format == 3 ? 16 : 8, elementtype::kColor, elementusage::kColor, 0);
      }
      // The position-only layout keeps the full stride, so that a mask can be drawn from the same
      // vertices as ordinary content.
      declaration->mu32_Stride = stride;
      if (mp_Device) declaration->Build(mp_Device);
      mp_Declarations[positionOnly][format] = declaration;
    }
  }
}

void PlyxHostRenderer::BuildDeviceStates() {
  GraphicsDevice* device = mp_Device;
  if (!device) return;
  // The index is made of bits: bit 2 the filter, bit 1 the U addressing, bit 0 the V addressing.
  // Entry 6 thus has filter 6, U mode 1 and V mode 0. The lower two bits match what
  // SetTextureAddressing stores.
  for (uint32_t i = 0; i < 8; ++i) {
    SamplerStateDesc desc;
    desc.mu8_Filter = (i & 4) ? 6 : 0;
    desc.mu8_AddressU = (i >> 1) & 1;
    desc.mu8_AddressV = i & 1;
    mp_Samplers[i] = device->SamplerStateFor(desc);
  }
  // State i belongs to row i of the mode table; GetModeBlendState relies on that.
  for (uint32_t i = 0; i < kPlyxModeBlendCount; ++i) {
    BlendStateDesc desc;
    desc.SetBlendEnable(1);
    desc.SetColorBlend(kPlyxModeBlends[i].mu32_Op, kPlyxModeBlends[i].mu32_Source,
                       kPlyxModeBlends[i].mu32_Destination, 0);
    mp_Blends[i] = device->BlendStateFor(desc);
  }
  BlendStateDesc fallback;
  fallback.SetBlendEnable(1);
  // This blend is bound together with kFallbackBlendFactor, for the modes that have no row in the
  // table.
  fallback.SetColorBlend(0, 10, 1, 0);
  mp_FallbackBlend = device->BlendStateFor(fallback);
  BlendStateDesc premultiplied;
  premultiplied.SetBlendEnable(1);
  premultiplied.SetColorBlend(0, 1, 5, 0);
  mp_CompositeBlend = device->BlendStateFor(premultiplied);
  // The index is what mu32_DepthMode holds: 0 for a placement that wants depth testing, 1 for
  // everything else. The two differ only in the depth function, 3 against 7.
  for (uint32_t mode = 0; mode < 2; ++mode) {
    DepthStencilStateDesc none(1, 0);
    none.SetDepthFunc(mode == 0 ? 3 : 7);
    mp_NoMask[mode] = device->DepthStencilStateFor(none);
    for (uint32_t use = 0; use < kMaskStates; ++use) {
      DepthStencilStateDesc desc(1, 0);
      desc.SetDepthFunc(mode == 0 ? 3 : 7);
      // Bits 16 to 19 of the word hold the pass operation. They are emptied first, so that the
      // code from the table does not mix with the default.
      desc.mu32_Word0 = (desc.mu32_Word0 & ~0xF0000u) | DepthStencilStateDesc::kStencil |
                        (uint32_t{kPlyxMaskCodes[use][1]} << 16);
      desc.mu8_StencilFunc = kPlyxMaskCodes[use][0];
      desc.mu8_StencilReadMask = 0xFF;
      desc.mu8_StencilWriteMask = 0xFF;
      desc.mu8_StencilRef = static_cast<uint8_t>(kFirstMaskLevel);
      // The description is kept beside the state because BindMaskState changes its reference value
      // and makes the state again from it.
      m_MaskDescs[mode][use] = desc;
      mp_MaskStates[mode][use] = device->DepthStencilStateFor(desc);
    }
  }
}

void PlyxHostRenderer::ReleaseDeviceStates() {
  for (SamplerState*& state : mp_Samplers) DropState(state);
  for (BlendState*& state : mp_Blends) DropState(state);
  DropState(mp_FallbackBlend);
  DropState(mp_CompositeBlend);
  for (auto& row : mp_MaskStates)
    for (DepthStencilState*& state : row) DropState(state);
  for (DepthStencilState*& state : mp_NoMask) DropState(state);
}

// Returns 1 only on the call that does the binding. Without a shader manager mu8_Effect stays at
// kNoEffect, so a later call tries again; once the effect is found, further calls return 0 at
// once.
uint32_t PlyxHostRenderer::LoadShaders() {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  ShaderManager* shaders = PassShaders(mp_Renderer);
  if (!shaders) return 0;
  mu8_Effect = shaders->FindEffect("material/G0/basic_Rendering.fx");
  mu8_TexTechnique = shaders->FindTechnique(mu8_Effect, "tech_PlyxBasicTex");
  mu8_UVGenTechnique = shaders->FindTechnique(mu8_Effect, "tech_PlyxBasicTexUVGen");
  const uint64_t useTex = shaders->FindDefine(mu8_Effect, "PLYX_USE_TEX");
  const uint64_t useColour = shaders->FindDefine(mu8_Effect, "PLYX_USE_COLOR");
  const uint64_t uvInput = shaders->FindDefine(mu8_Effect, "PLYX_VS_UV_INPUT");
  const uint64_t colourInput = shaders->FindDefine(mu8_Effect, "PLYX_VS_COLOR_INPUT");
  const uint64_t multiply = shaders->FindDefine(mu8_Effect, "PLYX_USE_MULT_ALPHABLEND");
  const uint64_t singleChannel = shaders->FindDefine(mu8_Effect, "TEX_IN_BC4");
  // Indexed by variant: 1 plain, 2 multiply, 3 single channel, 4 both. This is why a
  // single-channel texture can be selected by adding 2 to variant 1 or 2.
  const uint64_t extra[kVariants] = {0, 0, multiply, singleChannel, multiply | singleChannel};
  for (uint32_t variant = 0; variant < kVariants; ++variant) {
    for (uint32_t format = 0; format < kFormats; ++format) {
      // Formats without texture coordinates use the technique that generates them, from the
      // texture matrix PrepareDraw uploads.
      const uint8_t technique = (format & 1) ? mu8_TexTechnique : mu8_UVGenTechnique;
      uint64_t first = 0, second = 0;
      // Variant 0 is bound without any defines; it is the one used while a mask is written.
      if (variant != 0) {
        first = useTex | useColour | ((format & 1) ? uvInput : 0) | ((format & 2) ? colourInput : 0);
        second = useTex | useColour | extra[variant];
      }
      // The define masks are 64 bits wide and are passed as a low and a high word each.
      m_Bindings[variant][format].Bind(shaders, mu8_Effect, technique, static_cast<uint32_t>(first),
                                       static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(second),
                                       static_cast<uint32_t>(second >> 32));
    }
  }
  const uint8_t system = shaders->FindEffect("system/default.fx");
  m_ColouredQuad.Bind(shaders, system, shaders->FindTechnique(system, "Tech_DrawColouredQuad"), 0, 0, 0, 0);
  return 1;
}

// ---- reference size and placement

void PlyxHostRenderer::UpdateReferenceSize() {
  // A host on the device alone keeps the size it has.
  const ViewportState* state = mp_Renderer ? &mp_Renderer->GetViewportState() : nullptr;
  if (!state) return;
  // These values stay for kinds without a case below, and for kind 6 while no movie target is set.
  uint32_t width = 512, height = 512;
  switch (state->mu32_AspectKind) {
    case 0:
      width = state->mu32_OutputWidth;
      height = state->mu32_OutputHeight;
      break;
    case 1:
      width = 800;
      height = 600;
      break;
    case 3:
      width = 800;
      height = 450;
      break;
    case 4:
      width = 800;
      height = 500;
      break;
    case 6:
      if (mp_MovieTarget) {
        width = mp_MovieTarget->m_width;
        height = mp_MovieTarget->m_height;
      }
      break;
    default:
      break;
  }
  mu32_ReferenceWidth = width;
  mu32_ReferenceHeight = height;
}

void PlyxHostRenderer::OnResize(uint32_t /*width*/, uint32_t /*height*/) {
  // The host's own size is updated first, so that a player asking for it during the notification
  // gets the new one.
  UpdateReferenceSize();
  if (plyx::ServicesInterface* manager = PlyxManager()) manager->OnDisplayResize();
}

// Builds the matrix from movie coordinates to the surface, scaled evenly so that the whole movie
// fits and keeps its proportions.
void PlyxHostRenderer::PlaceMovie(const PlyxPlacement& placement) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (mp_Movie) mp_Movie->GetViewport(&x, &y, &w, &h);
  const float W = placement.mf_Width, H = placement.mf_Height;
  float s = 1.0f;
  // A movie without a size or a surface without a height keeps the scale 1, which avoids dividing
  // by zero.
  if (w != 0 && h != 0 && H != 0.0f) {
    const float movieAspect = static_cast<float>(w) / static_cast<float>(h);
    // The tighter side decides. An 800 by 600 movie has the aspect 1.33: on a 4 by 2 surface the
    // height limits it, s = 2/600, and on a 2 by 2 surface the width does, s = 2/800.
    s = W / H > movieAspect ? H / static_cast<float>(h) : W / static_cast<float>(w);
  }
  // Movie x runs along the surface's first axis (to the right seen from
  // the front), movie y (downwards) against its third, movie depth along
  // its second.
  m_Placement = mth::Matrix44::Identity();
  for (int c = 0; c < 3; ++c) {
    m_Placement.m[0][c] = placement.mf_Axes[0][c] * s;
    m_Placement.m[1][c] = -placement.mf_Axes[2][c] * s;
    m_Placement.m[2][c] = placement.mf_Axes[1][c] * s;
  }
  // The surface's origin is the middle of the movie's bottom edge: the translation goes half the
  // scaled width back along the first axis and the full height up the third. Movie point (w/2, h)
  // therefore lands exactly on the origin.
  const float halfWidth = 0.5f * s * static_cast<float>(w), height = s * static_cast<float>(h);
  for (int c = 0; c < 3; ++c)
    m_Placement.m[3][c] =
        placement.mf_Origin[c] - halfWidth * placement.mf_Axes[0][c] + height * placement.mf_Axes[2][c];
  m_Placement.m[3][3] = 1.0f;
}

void PlyxHostRenderer::DrawOnSurface(const PlyxPlacement& surface,
                                     renderer::VideoInterface::MovieSurfaceSink& sink) {
  // The previous surface is put back afterwards, so that calls may nest. While it is set,
  // BeginMovieRender prefers it to the movie's own placement.
  const PlyxPlacement* outer = mp_Surface;
  mp_Surface = &surface;
  sink.OnProjectorDraw();
  mp_Surface = outer;
}

// ---- movie frames

void ShareMovieTarget(Texture* shown, const Texture* target) {
  // Sharing the same target again does nothing, so this can be called every frame. When a borrower
  // changes to another target the old device texture is not dropped, because it belongs to the
  // earlier target.
  if (!shown || !target || !target->m_gfxTexture || shown->m_gfxTexture == target->m_gfxTexture) return;
  // The device texture of its own pixels goes; the registry does not load
  // them again while it borrows.
  if (!(shown->m_flags & Texture::kBorrowed)) shown->DropDeviceTexture();
  shown->m_flags |= Texture::kBorrowed;
  shown->SetDeviceTexture(target->m_gfxTexture);
}

void StopSharingMovieTarget(Texture* shown) {
  if (!shown || !(shown->m_flags & Texture::kBorrowed)) return;
  // Only the pointer is cleared and nothing is released, since the device texture belongs to the
  // movie's target.
  shown->m_gfxTexture = nullptr;
  shown->m_flags &= ~Texture::kBorrowed;
  shown->m_dataAbsent = 0;
}

int32_t PlyxHostRenderer::BeginMovieRender(PlyxMovie* movie) {
  Renderer* renderer = mp_Renderer;
  RenderStateTables* tables = PlyxTables(mp_Renderer);
  mp_Movie = movie;
  // Starting at the first level makes the movie's first PushMask clear the stencil.
  mu32_MaskLevel = kFirstMaskLevel;
  if (movie) movie->SetFrameStamp(renderer ? renderer->GetFrameCounter() : 0);
  mu8_Flags &= static_cast<uint8_t>(~kTextureBound);
  // Mode 1 is the default and stays for movies drawn into a target; only a placement that wants
  // depth testing sets it back to 0 below.
  mu32_DepthMode = 1;
  // A null movie still resets the state above, but no target or placement is chosen.
  if (!movie) return 0;
  // The device buffer of the movie's own vertex memory is made here, on the
  // render thread; a pool with ranges in use keeps its buffer.
  if (PlyxVertexPool* pool = movie->GetVertexPool()) {
    const uint32_t wanted = movie->GetVertexPoolBytes();
    if (wanted && pool->GetCapacity() != wanted && pool->GetTop() == 0) pool->Resize(mp_Device, wanted);
  }
  if (movie->DrawsIntoTarget()) {
    Texture** holder = movie->GetColorTargetHolder();
    uint32_t width = 0, height = 0;
    movie->GetTextureSize(&width, &height);
    // A movie shown through a texture of the world draws at its size.
    Texture* shown = movie->GetKeyTexture();
    if (shown && shown->m_width && shown->m_height) {
      width = shown->m_width;
      height = shown->m_height;
    }
    RenderTargetManager* targets = renderer ? renderer->GetTargetManager() : nullptr;
    // The colour target is created only while the holder is empty, so it lasts from frame to
    // frame, unlike the depth target, which EndMovieRender gives back.
    if (holder && !*holder && targets) targets->Create("Plyx_RenderTargetColor", width, height, 0, 0x10000, holder);
    mp_MovieTarget = holder ? *holder : nullptr;
    if (shown && mp_MovieTarget) ShareMovieTarget(shown, mp_MovieTarget);
    if (mu32_CollectTargets && mp_MovieTarget && movie->ShowsTargetOnScreen()) {
      // A target goes on the list once, however often its movie is drawn, so that it is not
      // composited twice. Targets beyond kMaxScreenTargets are not listed.
      bool known = false;
      for (uint32_t i = 0; i < mu32_ScreenTargets; ++i) known |= mp_ScreenTargets[i] == mp_MovieTarget;
      if (!known && mu32_ScreenTargets < kMaxScreenTargets) mp_ScreenTargets[mu32_ScreenTargets++] = mp_MovieTarget;
    }
    if (tables) tables->SetDepthStencilStateByIndex(0, 0);
    if (targets) targets->Create("Plyx_RenderTargetZ", width, height, 8, 0, &mp_MovieDepth);
    PassState* state = renderer ? renderer->PushState() : nullptr;
    // Remembers whether the push worked; DrawBackground and EndMovieRender pop only when it did.
    mu32_TargetPushed = state ? 1 : 0;
    if (state) {
      state->SetColourTarget(0, mp_MovieTarget, 0, 0);
      state->SetDepthTarget(mp_MovieDepth);
      // The targets have to be applied to the device before the clear, because Clear works on
      // whatever is bound at that moment.
      renderer->RestoreState();
      if (GraphicsDevice* device = mp_Device) {
        const uint32_t colours[4] = {};
        device->Clear(0x31, colours, 1.0f, 0);
      }
    }
  } else {
    // A surface set by DrawOnSurface wins over the placement the movie carries.
    mp_Placement = mp_Surface ? mp_Surface : movie->GetPlacement();
    if (mp_Placement && mp_Placement->mu32_Is3D) PlaceMovie(*mp_Placement);
    if (tables) tables->SetAlphaTestEnable(true);
    if (mp_Placement && !mp_Placement->mu32_NoDepthTest) {
      mu32_DepthMode = 0;
      if (tables) tables->SetDepthStencilStateByIndex(1, 0);
    } else if (tables) {
      tables->SetDepthStencilStateByIndex(0, 0);
    }
  }
  plyx::ServicesInterface* movies = PlyxManager();
  const int32_t slot = movie != nullptr ? movie->GetPlayerSlot() : -1;
  // A negative slot means that no player stands behind the movie, so there is nobody to ask about
  // a background.
  if (movies && slot >= 0 && movies->PlayerMovieDrawsBackground(static_cast<uint32_t>(slot)) != 0) DrawBackground();
  return 0;
}

// Fills the movie's viewport with its background colour in one of two ways: into the movie's own
// target with the plain coloured quad, or onto a surface through the movie shaders with a white
// texture.
void PlyxHostRenderer::DrawBackground() {
  uint8_t rgba[4] = {};
  if (!mp_Movie || !mp_Movie->GetBackgroundColor(rgba)) return;
  // Stored before the alpha test, so mf_Background is current even when nothing is drawn.
  for (uint32_t i = 0; i < 4; ++i) mf_Background[i] = rgba[i] / 255.0f;
  if (rgba[3] == 0) return;
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = mp_Device;
  RenderStateTables* tables = PlyxTables(mp_Renderer);
  if (!renderer || !device) return;
  int32_t x = 0, y = 0, w = 0, h = 0;
  mp_Movie->GetViewport(&x, &y, &w, &h);
  if (mp_MovieTarget) {
    // This branch pops the state that BeginMovieRender pushed, so without that push it must not go
    // on.
    if (!mu32_TargetPushed) return;
    if (PassState* state = renderer->GetPassStates().Current()) state->mu16_Flags |= 0x2;
    renderer->RestoreState();
    device->SetPixelShaderConstants(0, mf_Background, 1);
    device->BindShaderPair(&m_ColouredQuad);
    const float tw = mp_MovieTarget->m_width ? mp_MovieTarget->m_width : 1.0f;
    const float th = mp_MovieTarget->m_height ? mp_MovieTarget->m_height : 1.0f;
    // The rectangle is given in fractions of the target: a viewport from 0 to 400 on a target 800
    // wide covers 0 to 0.5.
    renderer->DrawQuadRectValues(x / tw, y / th, (x + w) / tw, (y + h) / th);
    renderer->InvalidateState();
    renderer->PopState();
    // The movie's own target state goes on: push it again.
    PassState* state = renderer->PushState();
    // One pop and one push leave the depth of the state stack as it was, so the single pop in
    // EndMovieRender still matches. If this push fails, the flag stops that pop.
    mu32_TargetPushed = state ? 1 : 0;
    if (state) {
      state->SetColourTarget(0, mp_MovieTarget, 0, 0);
      state->SetDepthTarget(mp_MovieDepth);
      renderer->RestoreState();
    }
    return;
  }
  if (tables) {
    tables->SetBlendStateByIndex(kPlyxBlendOpaque);
    tables->SetAlphaTestEnable(false);
  }
  BindFormat(1, mu8_VariantOffset / 4 + ((mu8_Flags & kSingleChannel) ? 2 : 0));
  const TransformBlock& transforms = renderer->GetTransformsConst();
  // The movie's object matrix is left out: the viewport rectangle is already in movie coordinates
  // and needs only the placement.
  UploadWorldViewProjection(m_Placement, transforms.m_View, transforms.m_Projection);
  float colour[4];
  for (uint32_t i = 0; i < 4; ++i) colour[i] = mf_Background[i] * mf_One[i];
  device->SetVertexShaderConstants(16, colour, 1);
  // A zero added colour keeps the last SetColorTransform from tinting the background.
  const float zero[4] = {};
  device->SetPixelShaderConstants(0, zero, 1);
  if (tables) tables->BindTextureWithSampler(0, PlyxWhiteTexture(mp_Renderer), kPlyxSamplerEntry);
  renderer->DrawQuadMapped(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w),
                           static_cast<float>(y + h), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  // The same depth-stencil state with its stencil switched off.
  if (device->GetBoundDepthStencilState()) {
    // Works on a copy of the description; the bound state itself may be shared and is not altered.
    DepthStencilStateDesc desc = device->GetBoundDepthStencilState()->m_Desc;
    desc.mu32_Word0 &= ~DepthStencilStateDesc::kStencil;
    DepthStencilState* state = device->DepthStencilStateFor(desc);
    device->SetDepthStencilState(state);
    // Gives back the reference obtained just above, once the device has the state bound.
    ReleaseState(state);
  }
}

int32_t PlyxHostRenderer::EndMovieRender() {
  Renderer* renderer = mp_Renderer;
  if (mp_MovieTarget && renderer) {
    // Only the state this frame pushed is popped.
    if (mu32_TargetPushed) {
      renderer->InvalidateState();
      renderer->PopState();
      renderer->RestoreState();
    }
    if (RenderTargetManager* targets = renderer->GetTargetManager()) targets->Release(&mp_MovieDepth);
  }
  mu32_TargetPushed = 0;
  mp_MovieDepth = nullptr;
  mp_MovieTarget = nullptr;
  // Hands every scratch block back at once. Pointers from GetScratchVertices are therefore good
  // only until the movie's render ends, after which the same memory is given out again.
  m_FreeScratch.mu32_Count = 0;
  for (uint32_t i = 0; i < m_Scratch.Count(); ++i)
    if (uint8_t** slot = m_FreeScratch.Append()) *slot = m_Scratch[i];
  if (GraphicsDevice* device = mp_Device) {
    // Unbinds the stream and the four texture stages, so that later draws do not pick up the
    // movie's resources by accident.
    device->SetStreamSource(0, nullptr, 0, 0);
    for (uint32_t stage = 0; stage < 4; ++stage) device->SetTexture(stage, nullptr);
  }
  mp_Movie = nullptr;
  mp_Placement = nullptr;
  return 0;
}

// ---- vertex memory

PlyxVertexHandle* PlyxHostRenderer::CreateVertexBuffer(uint32_t count, uint32_t format, uint32_t* missing) {
  // Multiplied in 64 bits so that an overflow can be seen: 0x10000000 vertices of 16 bytes are
  // 0x100000000 bytes, which 32 bits would turn into 0.
  const uint64_t size = uint64_t{PlyxVertexSize(format)} * count;
  PlyxVertexPool* pool = mp_Movie ? mp_Movie->GetVertexPool() : nullptr;
  if (!pool || size > 0xFFFFFFFFu) {
    // Without a pool the caller is told the full size it would need, held at 0xFFFFFFFF when it
    // does not fit in 32 bits.
    if (missing) *missing = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return nullptr;
  }
  return pool->Allocate(static_cast<uint32_t>(size), missing);
}

int32_t PlyxHostRenderer::ReleaseVertexBuffer(PlyxVertexHandle* handle) {
  if (!handle) return -1;
  // A handle that belongs to a pool must go back to it, so that its range can be used again; one
  // without a pool is just deleted.
  if (handle->mp_Pool) handle->mp_Pool->Free(handle);
  else delete handle;
  return 0;
}

int32_t PlyxHostRenderer::UpdateVertexBuffer(PlyxVertexHandle* handle, const void* data, uint32_t first,
                                             uint32_t count, uint32_t format) {
  if (!handle) return -1;
  const uint64_t size = PlyxVertexSize(format);
  // First and count are in vertices and become bytes here, in 64 bits so that the range test below
  // does not wrap.
  const uint64_t start = size * first, length = size * count;
  // Only inside the handle's range: a wider write would reach other ranges.
  if (!handle->mp_Buffer || !data || start + length > handle->mu32_Size) return -1;
  void* target = nullptr;
  // The no-overwrite lock promises Direct3D that vertices still needed by earlier draws are left
  // alone. Callers must therefore not update a range that a pending draw is reading.
  if (!handle->mp_Buffer->Lock(&target, handle->mu32_Offset + static_cast<uint32_t>(start),
                               static_cast<uint32_t>(length), BufferFlags::kLockNoOverwrite))
    return -1;
  std::memcpy(target, data, static_cast<size_t>(length));
  handle->mp_Buffer->Unlock();
  return 0;
}

// Hands out a block of kScratchVertices vertices, taking a free one before allocating. The
// capacity is reported even when the allocation fails, so the returned pointer is what has to be
// tested.
void* PlyxHostRenderer::GetScratchVertices(uint32_t* capacity) {
  if (capacity) *capacity = kScratchVertices;
  if (m_FreeScratch.Count()) {
    uint8_t* block = m_FreeScratch[m_FreeScratch.Count() - 1];
    m_FreeScratch.Remove(m_FreeScratch.Count() - 1);
    return block;
  }
  uint8_t* block = new (std::nothrow) uint8_t[kScratchVertices * kScratchStride];
  if (!block) return nullptr;
  // The block must be on the owning list before it is handed out, since EndMovieRender and the
  // destructor find it only there. If it cannot be listed it is freed again.
  uint8_t** slot = m_Scratch.Append();
  if (!slot) {
    delete[] block;
    return nullptr;
  }
  *slot = block;
  return block;
}

// ---- drawing

void PlyxHostRenderer::BindFormat(uint32_t format, uint32_t variant) {
  GraphicsDevice* device = mp_Device;
  if (!device) return;
  ShaderBinding& binding = GetBinding(variant, format);
  device->BindShaderPair(&binding);
  // Variant 0 during mask writing reads positions only. When the declaration could not be made,
  // the one bound before stays.
  if (VertexDeclaration* declaration = GetDeclaration(format, variant == 0 && mu32_MaskWriting))
    device->SetVertexDeclaration(declaration, 0);
}

void PlyxHostRenderer::UploadWorldViewProjection(const mth::Matrix44& world, const mth::Matrix44& view,
                                                 const mth::Matrix44& projection) {
  GraphicsDevice* device = mp_Device;
  if (!device) return;
  // Computed aside: the renderer's own transforms belong to the view the
  // movies are drawn in, and later draws of the frame still use them.
  mth::Matrix44 viewProjection, worldViewProjection;
  // The order is world, then view, then projection, as the matrices keep their translation in the
  // last row.
  viewProjection.Multiply(view, projection);
  worldViewProjection.Multiply(world, viewProjection);
  PlyxUploadTransposed(device, 0, worldViewProjection);
}

// Turns the stored movie state into shaders, matrices and colours for one draw. DrawPrimitives and
// DrawVertexBuffer both call it before drawing.
int32_t PlyxHostRenderer::PrepareDraw(uint32_t format) {
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = mp_Device;
  if (!device) return 0;
  // Only vertices without coordinates of their own need the texture matrix, and only while a
  // texture is bound.
  if ((mu8_Flags & kTextureBound) && !(format & 1) && mp_Movie) {
    mth::Matrix44 texture;
    mp_Movie->GetTextureMatrix(texture);
    PlyxUploadTransposed(device, 74, texture);
  }
  // Offset 4 gives variant 1 and offset 8 variant 2; a single-channel texture raises them to 3 and
  // 4. Mask writing overrides this with variant 0.
  BindFormat(format, mu32_MaskWriting ? 0 : mu8_VariantOffset / 4 + ((mu8_Flags & kSingleChannel) ? 2 : 0));
  if (renderer) {
    mth::Matrix44 object = mth::Matrix44::Identity();
    if (mp_Movie) mp_Movie->GetObjectMatrix(object);
    mth::Matrix44 projection = renderer->GetTransformsConst().m_Projection;
    mth::Matrix44 view = renderer->GetTransformsConst().m_View;
    mth::Matrix44 world = object;
    if (mp_MovieTarget) {
      // Movie coordinates (the reference size) onto the viewport's part of
      // the movie's own target.
      const Viewport& viewport = device->GetViewport();
      const float W = mp_MovieTarget->m_width ? mp_MovieTarget->m_width : 1.0f;
      const float H = mp_MovieTarget->m_height ? mp_MovieTarget->m_height : 1.0f;
      const float rw = static_cast<float>(mu32_ReferenceWidth), rh = static_cast<float>(mu32_ReferenceHeight);
      // With a reference width of 400 on a target 800 wide, a viewport at x 100 and 400 wide gives
      // left = 0.5 - 50 = -49.5 and right = -49.5 + 200 = 150.5. The half unit accounts for the
      // pixel centres of Direct3D 9.
      const float left = 0.5f - viewport.mu16_X * rw / W, top = 0.5f - viewport.mu16_Y * rh / H;
      mth::Matrix44::OrthoOffCenter(projection, left, left + viewport.mu16_Width * rw / W,
                                    top + viewport.mu16_Height * rh / H, top, 0.0f, 1.0f);
      view = mth::Matrix44::Identity();
    } else {
      // On a surface the movie's object matrix applies first, then the placement, and the
      // renderer's own view and projection are used.
      world.Multiply(object, m_Placement);
    }
    UploadWorldViewProjection(world, view, projection);
  }
  float colour[4];
  // The movie's colour and the transform's multiplier become one constant; the added part goes to
  // the pixel shader separately.
  for (uint32_t i = 0; i < 4; ++i) colour[i] = mf_Color[i] * mf_Multiply[i];
  device->SetVertexShaderConstants(16, colour, 1);
  device->SetPixelShaderConstants(0, mf_Add, 1);
  // The constants and the shader pair DrawScratchVertices relies on have just been replaced, so it
  // must set them up again.
  mu32_ScratchSetUp = 1;
  return 0;
}

void PlyxHostRenderer::DrawUser(const void* vertices, uint32_t count, uint32_t stride, uint32_t strip) {
  GraphicsDevice* device = mp_Device;
  if (!device || !device->GetD3DDevice() || !vertices) return;
  // A strip of 4 vertices makes 2 triangles, and a list of 7 also makes 2 with the last vertex
  // ignored. The test for 2 keeps the unsigned subtraction from wrapping.
  const uint32_t primitives = strip ? (count >= 2 ? count - 2 : 0) : count / 3;
  if (!primitives) return;
  // The draw below goes to the Direct3D device directly, so sampler states that GraphicsDevice
  // still holds back have to be flushed by hand.
  device->FlushSRGBSamplerStates();
  // A draw from user memory leaves stream 0 unbound.
  device->ForgetStream(0);
  device->GetD3DDevice()->DrawPrimitiveUP(strip ? d3d9::D3DPT_TRIANGLESTRIP : d3d9::D3DPT_TRIANGLELIST, primitives,
                                     vertices, stride);
}

int32_t PlyxHostRenderer::DrawPrimitives(const void* vertices, uint32_t count, uint32_t format, uint32_t strip) {
  if (format >= kFormats) return -1;
  PrepareDraw(format);
  DrawUser(vertices, count, PlyxVertexSize(format), strip);
  return 0;
}

int32_t PlyxHostRenderer::DrawVertexBuffer(PlyxVertexHandle* handle, uint32_t first, uint32_t count,
                                           uint32_t format, uint32_t strip) {
  if (!handle) return -1;
  if (format >= kFormats) return -1;
  GraphicsDevice* device = mp_Device;
  PrepareDraw(format);
  const uint32_t primitives = strip ? (count >= 2 ? count - 2 : 0) : count / 3;
  // Returns 0 although nothing is drawn; the state set by PrepareDraw stays in force.
  if (!device || !handle->mp_Buffer || !primitives) return 0;
  // The handle's offset is given to the stream, so first counts from the start of the handle's own
  // range and not of the whole pool.
  device->SetStreamSource(0, handle->mp_Buffer, PlyxVertexSize(format), handle->mu32_Offset);
  device->DrawPrimitive(strip ? 4 : 0, first, primitives);
  return 0;
}

int32_t PlyxHostRenderer::DrawScratchVertices(const void* vertices, uint32_t count) {
  GraphicsDevice* device = mp_Device;
  // The setup runs only for the first scratch draw after a PrepareDraw; further ones in a row
  // reuse it.
  if (mu32_ScratchSetUp && device) {
    mu32_ScratchSetUp = 0;
    BindFormat(3, mu32_MaskWriting ? 0 : mu8_VariantOffset / 4 + ((mu8_Flags & kSingleChannel) ? 2 : 0));
    // Scratch vertices carry their own colour, so the constant colour is one and the added colour
    // zero.
    device->SetVertexShaderConstants(16, mf_One, 1);
    const float zero[4] = {};
    device->SetPixelShaderConstants(0, zero, 1);
    mth::Matrix44 ortho;
    // Maps the reference size onto the viewport with y running downwards, which is why the larger
    // y is passed as the bottom.
    mth::Matrix44::OrthoOffCenter(ortho, 0.5f, mu32_ReferenceWidth + 0.5f, mu32_ReferenceHeight + 0.5f, 0.5f, 0.0f,
                                  1.0f);
    PlyxUploadTransposed(device, 0, ortho);
  }
  DrawUser(vertices, count, kScratchStride, 0);
  return 0;
}

// ---- colour and blending

int32_t PlyxHostRenderer::SetColor(const uint8_t rgba[4]) {
  // Maps bytes to the range 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  for (uint32_t i = 0; i < 4; ++i) mf_Color[i] = rgba[i] / 255.0f;
  return 0;
}

uint32_t PlyxHostRenderer::ModeVariantOffset(uint32_t mode) {
  for (uint32_t i = 0; i < kPlyxModeBlendCount; ++i)
    if (kPlyxModeBlends[i].mu32_Mode == mode) return kPlyxModeBlends[i].mu32_Variant;
  return kPlyxFallbackVariant;
}

// Null tells SetColorTransform that the mode has no blend of its own.
BlendState* PlyxHostRenderer::GetModeBlendState(uint32_t mode) const {
  for (uint32_t i = 0; i < kPlyxModeBlendCount; ++i)
    if (kPlyxModeBlends[i].mu32_Mode == mode) return mp_Blends[i];
  return nullptr;
}

// The colours and the variant are only stored and take effect with the next draw, while the blend
// is bound at once. A mode without a row still gets the fallback blend, and -1 reports it.
int32_t PlyxHostRenderer::SetColorTransform(const float add[4], const float multiply[4], uint32_t mode) {
  std::memcpy(mf_Add, add, sizeof mf_Add);
  std::memcpy(mf_Multiply, multiply, sizeof mf_Multiply);
  mu8_VariantOffset = static_cast<uint8_t>(ModeVariantOffset(mode));
  GraphicsDevice* device = mp_Device;
  if (BlendState* state = GetModeBlendState(mode)) {
    if (device) device->SetBlendState(state);
    return 0;
  }
  if (device) device->SetBlendStateWithFactor(mp_FallbackBlend, kFallbackBlendFactor);
  return -1;
}

// ---- textures

int32_t PlyxHostRenderer::SetTexture(const PlyxBitmap* bitmap, uint32_t smooth) {
  GraphicsDevice* device = mp_Device;
  const Texture* texture = bitmap ? bitmap->GetTexture() : nullptr;
  GfxTexture* deviceTexture = texture ? texture->m_gfxTexture : nullptr;
  if (device) device->SetTexture(0, deviceTexture ? deviceTexture : PlyxWhiteDeviceTexture(mp_Renderer));
  // The bound flag follows the Texture object even when its device texture is missing and white is
  // sampled instead; the single-channel flag needs the device texture itself.
  mu8_Flags = static_cast<uint8_t>((mu8_Flags & ~(kTextureBound | kSingleChannel)) |
                                   (texture ? kTextureBound : 0) |
                                   (deviceTexture && (deviceTexture->mu32_Flags & kSingleChannelTexture)
                                        ? kSingleChannel
                                        : 0));
  // Smooth filtering is forced for a movie drawn into its own target or flagged for it, whatever
  // the caller asked.
  if (mp_MovieTarget || (mp_Movie && (mp_Movie->GetFlags() & PlyxMovie::kFlagSmooth))) smooth = 1;
  // The device skips a sampler that is bound already.
  if (device) device->SetSamplerState(0, GetSampler(smooth, mu8_Addressing));
  return 0;
}

PlyxBitmap* PlyxHostRenderer::CreateBitmap(const uint32_t* pixels, uint32_t width, uint32_t height) {
  // Player words are 0xAARRGGBB, the device's texel order of format 0.
  Texture* texture = CreateTexelTexture(mp_Device, pixels, width, height);
  if (!texture) return nullptr;
  auto* bitmap = new (std::nothrow) PlyxTexelBitmap(texture);
  if (!bitmap) {
    // Until the bitmap exists the texture has to be destroyed here. From then on deleting the
    // bitmap does it, as in the failure case below.
    texture->Destroy();
    return nullptr;
  }
  PlyxBitmap** slot = m_Bitmaps.Append();
  if (!slot) {
    delete bitmap;
    return nullptr;
  }
  *slot = bitmap;
  return bitmap;
}

// Deletes only bitmaps found on the host's own list; any other pointer is left alone and answered
// with -1. Null counts as released.
int32_t PlyxHostRenderer::ReleaseBitmap(PlyxBitmap* bitmap) {
  if (!bitmap) return 0;
  for (uint32_t i = 0; i < m_Bitmaps.Count(); ++i) {
    if (m_Bitmaps[i] != bitmap) continue;
    m_Bitmaps.Remove(i);
    delete bitmap;
    return 0;
  }
  return -1;
}

int32_t PlyxHostRenderer::SetMaskTexture(const PlyxBitmap* bitmap) {
  // A null bitmap leaves the current binding as it is, whereas a bitmap without a texture binds
  // white below.
  if (!bitmap) return 0;
  const Texture* texture = bitmap->GetTexture();
  RenderStateTables* tables = PlyxTables(mp_Renderer);
  if (texture) {
    if (tables) tables->BindTextureWithSampler(0, texture, kPlyxSamplerEntry);
    mu8_Flags |= kTextureBound;
  } else {
    if (GraphicsDevice* device = mp_Device) device->SetTexture(0, PlyxWhiteDeviceTexture(mp_Renderer));
    mu8_Flags &= static_cast<uint8_t>(~kTextureBound);
  }
  return 0;
}

int32_t PlyxHostRenderer::SetTextureAddressing(uint32_t u, uint32_t v) {
  // The value 1 gives a 0 bit and anything else a 1 bit, U in the higher place: u = 1, v = 0
  // stores 1, and u = 0, v = 0 stores 3. The sampler changes only with the next SetTexture.
  mu8_Addressing = static_cast<uint8_t>(2 * (u != 1 ? 1 : 0) + (v != 1 ? 1 : 0));
  return 0;
}

// ---- masks

void PlyxHostRenderer::BindMaskState(uint32_t use) {
  GraphicsDevice* device = mp_Device;
  if (!device) return;
  const uint32_t mode = mu32_DepthMode & 1;
  DepthStencilStateDesc& desc = m_MaskDescs[mode][use];
  // The reference value is part of the device state, so a new state is made only when the level
  // has moved since this use was last bound. Repeated binds at one level reuse the old one.
  if (desc.mu8_StencilRef != static_cast<uint8_t>(mu32_MaskLevel) || !mp_MaskStates[mode][use]) {
    desc.mu8_StencilRef = static_cast<uint8_t>(mu32_MaskLevel);
    DropState(mp_MaskStates[mode][use]);
    mp_MaskStates[mode][use] = device->DepthStencilStateFor(desc);
  }
  device->SetDepthStencilState(mp_MaskStates[mode][use]);
}

int32_t PlyxHostRenderer::PushMask() {
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = mp_Device;
  const uint32_t frame = renderer ? renderer->GetFrameCounter() : 0;
  const uint32_t colours[4] = {};
  bool cleared = false;
  // The first mask of a frame clears the stencil, so that levels left from the frame before cannot
  // match. At the last level the branch below does the clearing.
  if (frame != mu32_MaskClearFrame && mu32_MaskLevel != kLastMaskLevel) {
    mu32_MaskClearFrame = frame;
    if (device) device->Clear(0x20, colours, 1.0f, 0);
    cleared = true;
  }
  // At either end of the range counting starts over, on a cleared stencil. In between the level
  // just goes up by one and no clear is needed; cleared prevents doing it twice.
  if (mu32_MaskLevel == kFirstMaskLevel || mu32_MaskLevel >= kLastMaskLevel) {
    if (device && !cleared) device->Clear(0x20, colours, 1.0f, 0);
    mu32_MaskLevel = 128;
  } else {
    ++mu32_MaskLevel;
  }
  if (RenderStateTables* tables = PlyxTables(mp_Renderer)) tables->SetBlendStateByIndex(kPlyxBlendNoColour);
  // From here until PopMask, draws use shader variant 0 and the position-only layout.
  mu32_MaskWriting = 1;
  // Has to follow the level change, since the level becomes the stencil reference.
  BindMaskState(kMaskWrite);
  return 0;
}

int32_t PlyxHostRenderer::ApplyMaskLevel() {
  // Binds with the present level before raising it: the shapes drawn now test against the old
  // value, and PopMask then binds the content state with the new one. The level stops at
  // kLastMaskLevel.
  BindMaskState(kLevelApply);
  if (mu32_MaskLevel < kLastMaskLevel) ++mu32_MaskLevel;
  return 0;
}

// Ends writing the mask and lets content through against the current level; the level itself is
// kept.
int32_t PlyxHostRenderer::PopMask() {
  if (RenderStateTables* tables = PlyxTables(mp_Renderer)) tables->SetBlendStateByIndex(kPlyxBlendDefault);
  mu32_MaskWriting = 0;
  BindMaskState(kMaskedContent);
  return 0;
}

int32_t PlyxHostRenderer::RestoreMaskState() {
  // Turns masking off for the current depth mode without touching the level or the stencil
  // content.
  if (GraphicsDevice* device = mp_Device) device->SetDepthStencilState(mp_NoMask[mu32_DepthMode & 1]);
  return 0;
}

// ---- the pass and the screen movies

void PlyxHostRenderer::Begin() {
  RenderPass::Begin();
  if (RenderStateTables* tables = PlyxTables(mp_Renderer)) tables->SetWireframe(false);
}

void PlyxHostRenderer::Render(RenderList& list) {
  // The base sets this pass current, begins, lets every listed visual
  // draw and ends.
  if (!PlyxManager() || list.Count() == 0) return;
  RenderPass::Render(list);
}

// Draws the screen's movies, on request straight into the back buffer. If the wrapper or the
// pushed state is not available, they go to the target that is already set.
void PlyxHostRenderer::RenderScreenMovies(uint32_t toBackBuffer, float viewStep) {
  plyx::ServicesInterface* manager = PlyxManager();
  if (!manager) return;
  Renderer* renderer = mp_Renderer;
  bool pushed = false;
  if (toBackBuffer && renderer && mp_Wrapper) {
    if (PassState* state = renderer->PushStateCopy()) {
      // Bits 6 and 7 of the view's flags pick the device's back-buffer
      // texture (value - 1); 0, or a back buffer the device does not have,
      // keeps the scene target.
      const renderer::RenderView* view = renderer->GetCurrentView();
      // Flags of 0x80 give select = 2 and so back buffer 1.
      const uint32_t select = view ? (view->mu32_Flags >> 6) & 3 : 0;
      GraphicsDevice* device = mp_Device;
      GfxTexture* back = select && device ? device->GetBackBufferTexture(select - 1) : nullptr;
      Texture* scene = renderer->GetDisplayTargets().mp_Colour;
      if (!back && scene) back = scene->m_gfxTexture;
      // The wrapper only borrows the device's texture.
      mp_Wrapper->m_flags |= Texture::kBorrowed;
      mp_Wrapper->SetDeviceTexture(back);
      state->SetColourTarget(0, mp_Wrapper, 0, 0);
      const renderer::Viewport* rect = view ? &view->m_Viewport : &renderer->GetViewportState().m_Main;
      state->SetViewport(rect->mu32_Left, rect->mu32_Top, rect->mu32_Width, rect->mu32_Height, 0.0f, 1.0f);
      state->mu16_Flags |= 0x2;
      renderer->RestoreState();
      // Only a push that worked is undone at the end.
      pushed = true;
    }
  }
  if (RenderStateTables* tables = PlyxTables(mp_Renderer)) {
    tables->SetWireframe(false);
    tables->ResetRasterState(kPlyxBlendDefault, 0, 0);
  }
  // Scaled by a million and cut to a whole number: a step of 0.015625 becomes 15625.
  manager->AdvanceRenderThreadMovies(static_cast<uint32_t>(viewStep * 1000000.0f));
  // BeginMovieRender adds to this list while the collecting flag is set, so it is emptied before
  // the players run and the flag is cleared right after them.
  mu32_ScreenTargets = 0;
  mu32_CollectTargets = 1;
  manager->RenderTexturePlayers();
  mu32_CollectTargets = 0;
  // Runs before the pushed state is popped, so that the targets land in the same picture as the
  // directly drawn movies.
  CompositeScreenTargets();
  if (pushed) {
    renderer->InvalidateState();
    renderer->PopState();
    // Only after the pop, when the wrapper is no longer the colour target, does it let go of the
    // borrowed device texture.
    mp_Wrapper->DropDeviceTexture();
  }
}

void PlyxHostRenderer::CompositeScreenTargets() {
  GraphicsDevice* device = mp_Device;
  if (!mu32_ScreenTargets || !device || !device->GetD3DDevice()) return;
  const Viewport& viewport = device->GetViewport();
  const float w = viewport.mu16_Width, h = viewport.mu16_Height;
  if (w <= 0.0f || h <= 0.0f) return;
  device->SetBlendState(mp_CompositeBlend);
  device->SetDepthStencilState(mp_NoMask[1]);
  mu8_Flags = static_cast<uint8_t>(kTextureBound);
  // Format 1 has texture coordinates but no vertex colour, and variant 1 is the plain textured
  // shader.
  BindFormat(1, 1);
  mth::Matrix44 ortho;
  mth::Matrix44::OrthoOffCenter(ortho, 0.5f, w + 0.5f, h + 0.5f, 0.5f, 0.0f, 1.0f);
  PlyxUploadTransposed(device, 0, ortho);
  device->SetVertexShaderConstants(16, mf_One, 1);
  const float zero[4] = {};
  device->SetPixelShaderConstants(0, zero, 1);
  // The whole target over the whole viewport: position, texture coordinates.
  const float quad[4][4] = {{0, 0, 0, 0}, {w, 0, 1, 0}, {0, h, 0, 1}, {w, h, 1, 1}};
  // Drawn in the order collected, so a later movie lies over an earlier one.
  for (uint32_t i = 0; i < mu32_ScreenTargets; ++i) {
    const Texture* target = mp_ScreenTargets[i];
    if (!target || !target->m_gfxTexture) continue;
    device->SetTexture(0, target->m_gfxTexture);
    device->SetSamplerState(0, GetSampler(1, 0));
    DrawUser(quad, 4, PlyxVertexSize(1), 1);
  }
  // A target must not stay bound as a texture when its movie draws into it again.
  device->SetTexture(0, nullptr);
  mu8_Flags = 0;
  mu32_ScreenTargets = 0;
}

}  // namespace zev
