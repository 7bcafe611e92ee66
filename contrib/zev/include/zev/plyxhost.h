#pragma once
// The boundary through which the vector-animation player draws, and the
// types its operations take. The player never touches the graphics device:
// it hands vertices, textures, colours, colour transforms and mask steps to
// the PlyxHost bound to each player, and the host turns them into device
// work. The renderer implements it (PlyxHostRenderer); the player library
// binds, queries and falls back to it. This target depends on nothing, so
// the player library and its tests need no renderer.
//
// Results: 0 done, a negative value failed or unsupported (-1 in the base);
// the player treats any negative code as a step that was not drawn.
//
// Per movie render the player keeps this order: BeginMovieRender, any number
// of state and drawing operations, EndMovieRender. Pending scratch vertices
// are handed to DrawScratchVertices before PushMask, PopMask,
// RestoreMaskState, Begin/EndClipRender and the end of the render.
#include <cstdint>

class Texture;

namespace mth {
struct Matrix44;
}

namespace plyx {
// A video the host services made for a movie's video player.
class PlyxVideo;
}  // namespace plyx

namespace zev {

class PlyxVertexPool;
struct PlyxVertexHandle;

// Where a movie shown on screen sits: flat, or on a 3D surface (origin and
// axes in world space, the surface's size in world units).
struct PlyxPlacement {
  uint32_t mu32_Is3D = 0;
  uint32_t mu32_NoDepthTest = 0;
  float mf_Origin[3] = {};
  float mf_Axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float mf_Width = 0.0f;
  float mf_Height = 0.0f;
};

class PlyxMovie {
 public:
  // Movie flag: draw textures smoothed.
  static constexpr uint32_t kFlagSmooth = 0x4;

  virtual ~PlyxMovie() = default;
  // True when the movie draws into a colour target of its own (a movie shown
  // on a texture); the holder keeps that target between frames.
  virtual bool DrawsIntoTarget() const = 0;
  virtual Texture** GetColorTargetHolder() = 0;
  // True when nothing else shows the movie's own target (no texture of the
  // world takes it): the renderer lays it over the view it drew in.
  virtual bool ShowsTargetOnScreen() const { return false; }
  // The texture of the world that shows the movie (the one its key names),
  // or null: its target is drawn at that texture's size and the texture
  // takes the target's picture.
  virtual Texture* GetKeyTexture() const { return nullptr; }
  // The size of the texture the movie is shown on.
  virtual void GetTextureSize(uint32_t* width, uint32_t* height) const = 0;
  // The movie's viewport rectangle in its own coordinates.
  virtual void GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const = 0;
  // Null for a movie drawn into its own target.
  virtual const PlyxPlacement* GetPlacement() const = 0;
  // False when the movie has no background colour; RGBA bytes otherwise.
  virtual bool GetBackgroundColor(uint8_t rgba[4]) const = 0;
  virtual void GetObjectMatrix(mth::Matrix44& out) const = 0;
  virtual void GetTextureMatrix(mth::Matrix44& out) const = 0;
  virtual uint32_t GetFlags() const = 0;
  virtual void SetFrameStamp(uint32_t stamp) = 0;
  // The movie's vertex memory (made by the player's integration); null
  // while it has none. The host gives it a buffer of GetVertexPoolBytes()
  // (0: the pool keeps the size it has) while nothing is allocated from it.
  virtual PlyxVertexPool* GetVertexPool() = 0;
  virtual uint32_t GetVertexPoolBytes() const { return 0; }
  // The movie manager's player slot of the movie, or -1 for a movie that
  // no manager player shows.
  virtual int32_t GetPlayerSlot() const { return -1; }
};

class PlyxBitmap {
 public:
  virtual ~PlyxBitmap() = default;
  // Null when the bitmap has no texture yet.
  virtual Texture* GetTexture() const = 0;
};

// The player's drawing context of the movie being rendered: the tops of its
// two matrix stacks (0 the transform, 1 the texture transform), stored with
// column vectors. False when the stack is empty.
class PlyxDrawContext {
 public:
  virtual ~PlyxDrawContext() = default;
  virtual bool GetTopMatrix(uint32_t stack, float out[4][4]) const = 0;
};

// Vertex kinds: 0 8-byte vertices, 1 16-byte, 2 12-byte, 3 20-byte; any
// other kind has size 0. Scratch vertices are always of kind 3.
uint32_t PlyxVertexSize(uint32_t format);
// Primitive modes of the two drawing operations.
constexpr uint32_t kPlyxTriangleList = 0;
constexpr uint32_t kPlyxTriangleStrip = 1;

class PlyxHost {
 public:
  static constexpr uint32_t kScratchVertexSize = 20;
  static constexpr uint32_t kDefaultScratchVertices = 180;
  static constexpr uint32_t kDefaultTextureStages = 8;

  virtual ~PlyxHost() = default;

  virtual int32_t BeginMovieRender(PlyxMovie* /*movie*/) { return 0; }
  virtual int32_t EndMovieRender() { return 0; }
  // A buffer of count vertices of the kind; its size in bytes goes to
  // byteSize. Null when the host makes none.
  virtual PlyxVertexHandle* CreateVertexBuffer(uint32_t /*count*/, uint32_t /*format*/, uint32_t* /*byteSize*/) {
    return nullptr;
  }
  virtual int32_t ReleaseVertexBuffer(PlyxVertexHandle* /*handle*/) { return -1; }
  virtual int32_t UpdateVertexBuffer(PlyxVertexHandle* /*handle*/, const void* /*data*/, uint32_t /*first*/,
                                     uint32_t /*count*/, uint32_t /*format*/) {
    return -1;
  }
  virtual int32_t DrawVertexBuffer(PlyxVertexHandle* /*handle*/, uint32_t /*first*/, uint32_t /*count*/,
                                   uint32_t /*format*/, uint32_t /*mode*/) {
    return -1;
  }
  // Every host draws from user memory and takes a solid colour.
  virtual int32_t DrawPrimitives(const void* vertices, uint32_t count, uint32_t format, uint32_t mode) = 0;
  // The host's array of 20-byte scratch vertices and how many it holds;
  // the base has none (null) and reports the default capacity.
  virtual void* GetScratchVertices(uint32_t* capacity) {
    if (capacity) *capacity = kDefaultScratchVertices;
    return nullptr;
  }
  virtual int32_t DrawScratchVertices(const void* /*vertices*/, uint32_t /*count*/) { return -1; }
  virtual int32_t SetColor(const uint8_t rgba[4]) = 0;
  virtual int32_t SetTexture(const PlyxBitmap* bitmap, uint32_t /*smooth*/) { return bitmap ? -1 : 0; }
  // A bitmap the player filled itself (gradient ramps): width x height
  // words 0xAARRGGBB, top row first, each side 1 to 4096. The host owns it
  // until ReleaseBitmap; null when the host makes none.
  virtual PlyxBitmap* CreateBitmap(const uint32_t* /*pixels*/, uint32_t /*width*/, uint32_t /*height*/) {
    return nullptr;
  }
  virtual int32_t ReleaseBitmap(PlyxBitmap* bitmap) { return bitmap ? -1 : 0; }
  // A flag byte of the player's render state.
  virtual int32_t SetRenderFlag(uint8_t /*flag*/) { return 0; }
  virtual int32_t SetTextureAddressing(uint32_t /*u*/, uint32_t /*v*/) { return -1; }
  // Four additive terms and four multipliers; the base draws only the
  // identity with blend index 0.
  virtual int32_t SetColorTransform(const float add[4], const float multiply[4], uint32_t mode) {
    return mode == 0 && IsIdentityColorTransform(add, multiply) ? 0 : -1;
  }
  virtual int32_t SetMaskTexture(const PlyxBitmap* bitmap) { return bitmap ? -1 : 0; }
  virtual int32_t BindVideo(plyx::PlyxVideo* video) { return video ? -1 : 0; }
  // The brackets of a clip that carries host data.
  virtual int32_t BeginClipRender(const void* /*clip*/) { return 0; }
  virtual int32_t EndClipRender(const void* /*clip*/) { return 0; }
  virtual int32_t PushMask() { return -1; }
  virtual int32_t ApplyMaskLevel() { return -1; }
  virtual int32_t PopMask() { return -1; }
  virtual int32_t BeginMasking() { return -1; }
  virtual int32_t RestoreMaskState() { return -1; }
  virtual bool IsVertexFormatSupported(uint32_t format) { return format == 1; }
  virtual uint32_t GetMaxTextureStages() { return kDefaultTextureStages; }
  // The movie coordinate space the host draws players in, which players
  // take as their viewport size; false when the host has none (players
  // then take the render surface's size).
  virtual bool GetDisplaySize(uint32_t* /*width*/, uint32_t* /*height*/) const { return false; }

  // The tops of the current drawing context's stacks in the engine's
  // row-vector layout; the identity while no context is set.
  void GetTransform(float out[4][4]) const { ReadContextMatrix(0, out); }
  void GetTextureTransform(float out[4][4]) const { ReadContextMatrix(1, out); }

  // The player library sets its drawing context before each movie render.
  void SetDrawContext(const PlyxDrawContext* context) { mp_Context = context; }
  const PlyxDrawContext* GetDrawContext() const { return mp_Context; }

  // Additive terms within 1e-6 of 0 and multipliers within 2e-6 of 1.
  static bool IsIdentityColorTransform(const float add[4], const float multiply[4]);

 private:
  void ReadContextMatrix(uint32_t stack, float out[4][4]) const;

  const PlyxDrawContext* mp_Context = nullptr;
};

}  // namespace zev
