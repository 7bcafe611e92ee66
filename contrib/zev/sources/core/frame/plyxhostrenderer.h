#pragma once
// The renderer's side of the vector-animation player: the host through
// which movies draw (vertex memory, draws, colours and blend modes,
// textures, stencil masks) and the render pass that draws the view's
// movie-showing visuals. Movies draw into their own colour target (a movie
// on a texture) or onto the screen, flat or placed on a 3D surface.
//
// Used by the render thread alone.
#include <cstdint>

#include "zev/plyxhost.h"
#include "kernel/services/renderer/video.h"
#include "kernel/math/matrix44.h"
#include "core/frame/renderer.h"
#include "core/frame/renderpass.h"
#include "device/growarray.h"
#include "device/renderstates.h"
#include "device/shaderbinding.h"

class Texture;

namespace zev {

class VertexDeclaration;

// A texture of the world takes a movie target's picture: it drops the
// device texture of its own pixels and borrows the target's (the registry
// then leaves it alone, and a rebuild of the display targets makes a
// registered one forget it; the next movie render lends it the new
// target). Stopping gives it its own pixels back through the registry.
// Render thread, or while it is idle.
void ShareMovieTarget(Texture* shown, const Texture* target);
void StopSharingMovieTarget(Texture* shown);

// Also a resize listener of the renderer: a new back-buffer size gives the
// movies a new coordinate space, so the movie manager restarts its players.
class PlyxHostRenderer final : public PlyxHost, public RenderPass, public ResizeListener {
 public:
  static constexpr uint32_t kFormats = 4;
  static constexpr uint32_t kVariants = 5;
  static constexpr uint32_t kScratchVertices = 768;
  static constexpr uint32_t kScratchStride = 20;
  static constexpr uint32_t kFirstMaskLevel = 127;
  static constexpr uint32_t kLastMaskLevel = 255;
  // The fallback blend's constant factor, for the modes without a state.
  static constexpr uint32_t kFallbackBlendFactor = 0xFFFF7F00u;
  // At most one target per manager player is laid over a view.
  static constexpr uint32_t kMaxScreenTargets = 32;
  // Flag byte.
  static constexpr uint8_t kTextureBound = 0x1;
  static constexpr uint8_t kSingleChannel = 0x2;
  // Texture flag of a single-channel texture's device texture.
  static constexpr uint32_t kSingleChannelTexture = 0x200;

  // The three stencil uses of a depth mode.
  enum MaskState : uint32_t { kMaskWrite, kLevelApply, kMaskedContent, kMaskStates };

  // Draws for that renderer, which outlives it, and hears of its resizes
  // (null: a host on the device alone), on the device given (null: nothing
  // is drawn).
  PlyxHostRenderer(Renderer* renderer, GraphicsDevice* device);
  ~PlyxHostRenderer() override;

  // ---- the render pass
  uint32_t Init() override { return 1; }
  uint32_t LoadShaders() override;
  void Render(RenderList& list) override;
  void Begin() override;

  // ---- the host
  int32_t BeginMovieRender(PlyxMovie* movie) override;
  int32_t EndMovieRender() override;
  PlyxVertexHandle* CreateVertexBuffer(uint32_t count, uint32_t format, uint32_t* missing) override;
  int32_t ReleaseVertexBuffer(PlyxVertexHandle* handle) override;
  int32_t UpdateVertexBuffer(PlyxVertexHandle* handle, const void* data, uint32_t first, uint32_t count,
                             uint32_t format) override;
  int32_t DrawVertexBuffer(PlyxVertexHandle* handle, uint32_t first, uint32_t count, uint32_t format,
                           uint32_t strip) override;
  int32_t DrawPrimitives(const void* vertices, uint32_t count, uint32_t format, uint32_t strip) override;
  void* GetScratchVertices(uint32_t* capacity) override;
  int32_t DrawScratchVertices(const void* vertices, uint32_t count) override;
  int32_t SetColor(const uint8_t rgba[4]) override;
  int32_t SetTexture(const PlyxBitmap* bitmap, uint32_t smooth) override;
  PlyxBitmap* CreateBitmap(const uint32_t* pixels, uint32_t width, uint32_t height) override;
  // -1 for a bitmap this host did not make (or made and released).
  int32_t ReleaseBitmap(PlyxBitmap* bitmap) override;
  uint32_t LiveBitmaps() const { return m_Bitmaps.Count(); }
  int32_t SetTextureAddressing(uint32_t u, uint32_t v) override;
  int32_t SetColorTransform(const float add[4], const float multiply[4], uint32_t mode) override;
  int32_t SetMaskTexture(const PlyxBitmap* bitmap) override;
  int32_t PushMask() override;
  int32_t ApplyMaskLevel() override;
  int32_t PopMask() override;
  int32_t RestoreMaskState() override;
  // Render flags, clip brackets and the masking bracket need no device
  // work here.
  int32_t SetRenderFlag(uint8_t) override { return 0; }
  int32_t BeginClipRender(const void*) override { return 0; }
  int32_t EndClipRender(const void*) override { return 0; }
  int32_t BeginMasking() override { return 0; }
  bool IsVertexFormatSupported(uint32_t format) override { return format < kFormats; }
  bool GetDisplaySize(uint32_t* width, uint32_t* height) const override {
    *width = mu32_ReferenceWidth;
    *height = mu32_ReferenceHeight;
    return true;
  }

  // ---- the renderer's own steps
  // The movie coordinate space from the display's aspect kind.
  void UpdateReferenceSize();
  // Under the renderer's frame mutex, after the back buffer changed size.
  void OnResize(uint32_t width, uint32_t height) override;
  // Advances the render thread's movies by the view's frame step (seconds)
  // and draws every movie over the view (into the back buffer when the
  // view shows a video). Nothing without a movie manager.
  void RenderScreenMovies(uint32_t toBackBuffer, float viewStep);
  // The placement matrix that maps movie pixels onto the surface.
  void PlaceMovie(const PlyxPlacement& placement);
  // Has the sink render what a surface of the world shows (a movie
  // modifier's projector): movies it draws without a target of their own
  // are placed on that surface.
  void DrawOnSurface(const PlyxPlacement& surface, renderer::VideoInterface::MovieSurfaceSink& sink);
  // Lays the targets of the movies drawn by the last RenderScreenMovies
  // that nothing else shows over the current viewport (their colours are
  // premultiplied by their alpha: the targets start cleared to 0).
  void CompositeScreenTargets();
  uint32_t ScreenTargetCount() const { return mu32_ScreenTargets; }

  // The blend state and shader variant offset of a player blend mode; the
  // state is null for a mode drawn with the fallback blend.
  BlendState* GetModeBlendState(uint32_t mode) const;
  static uint32_t ModeVariantOffset(uint32_t mode);
  // The sampler of (smooth, addressing index).
  SamplerState* GetSampler(uint32_t smooth, uint32_t addressing) const {
    return mp_Samplers[(smooth ? 4 : 0) + (addressing & 3)];
  }
  DepthStencilState* GetMaskState(uint32_t depthMode, uint32_t use) const {
    return mp_MaskStates[depthMode & 1][use % kMaskStates];
  }
  DepthStencilState* GetNoMaskState(uint32_t depthMode) const { return mp_NoMask[depthMode & 1]; }
  ShaderBinding& GetBinding(uint32_t variant, uint32_t format) {
    return m_Bindings[variant % kVariants][format % kFormats];
  }
  VertexDeclaration* GetDeclaration(uint32_t format, bool positionOnly) const {
    return mp_Declarations[positionOnly ? 1 : 0][format % kFormats];
  }

  PlyxMovie* mp_Movie = nullptr;
  const PlyxPlacement* mp_Placement = nullptr;
  // The surface being drawn by DrawOnSurface, or null.
  const PlyxPlacement* mp_Surface = nullptr;
  Texture* mp_MovieTarget = nullptr;
  Texture* mp_MovieDepth = nullptr;
  // 1 while the movie's own target state is pushed on the renderer's stack.
  uint32_t mu32_TargetPushed = 0;
  uint32_t mu32_MaskLevel = kFirstMaskLevel;
  uint32_t mu32_MaskWriting = 0;
  // The renderer frame whose stencil was cleared last (all ones: none yet).
  uint32_t mu32_MaskClearFrame = 0xFFFFFFFFu;
  uint32_t mu32_DepthMode = 1;
  uint8_t mu8_Flags = 0;
  uint8_t mu8_Addressing = 0;
  uint8_t mu8_VariantOffset = 0;
  float mf_Color[4] = {1, 1, 1, 1};
  float mf_Multiply[4] = {1, 1, 1, 1};
  float mf_One[4] = {1, 1, 1, 1};
  float mf_Add[4] = {0, 0, 0, 0};
  float mf_Background[4] = {};
  mth::Matrix44 m_Placement;
  uint32_t mu32_ReferenceWidth = 512;
  uint32_t mu32_ReferenceHeight = 512;
  uint32_t mu32_ScratchSetUp = 0;

 private:
  // The device the host draws on.
  GraphicsDevice* mp_Device;
  void BuildDeviceStates();
  void ReleaseDeviceStates();
  void BuildDeclarations();
  // The stencil state of a use with the current level as reference, made
  // again when the level moved.
  void BindMaskState(uint32_t use);
  void DrawBackground();
  int32_t PrepareDraw(uint32_t format);
  void BindFormat(uint32_t format, uint32_t variant);
  void UploadWorldViewProjection(const mth::Matrix44& world, const mth::Matrix44& view,
                                 const mth::Matrix44& projection);
  void DrawUser(const void* vertices, uint32_t count, uint32_t stride, uint32_t strip);

  SamplerState* mp_Samplers[8] = {};
  BlendState* mp_Blends[6] = {};
  BlendState* mp_FallbackBlend = nullptr;
  DepthStencilStateDesc m_MaskDescs[2][kMaskStates];
  DepthStencilState* mp_MaskStates[2][kMaskStates] = {};
  DepthStencilState* mp_NoMask[2] = {};
  VertexDeclaration* mp_Declarations[2][kFormats] = {};
  ShaderBinding m_Bindings[kVariants][kFormats];
  ShaderBinding m_ColouredQuad;
  uint8_t mu8_TexTechnique = 143;
  uint8_t mu8_UVGenTechnique = 143;
  GrowArray<uint8_t*> m_Scratch;
  GrowArray<uint8_t*> m_FreeScratch;
  // Bitmaps the player filled, each owning its texture; what the player
  // has not released goes with the host.
  GrowArray<PlyxBitmap*> m_Bitmaps;
  // Stands for a movie's texture when movies are presented into the back
  // buffer.
  Texture* mp_Wrapper = nullptr;
  BlendState* mp_CompositeBlend = nullptr;
  // Targets the screen movies of this frame drew that go over the view.
  Texture* mp_ScreenTargets[kMaxScreenTargets] = {};
  uint32_t mu32_ScreenTargets = 0;
  uint32_t mu32_CollectTargets = 0;
};

}  // namespace zev
