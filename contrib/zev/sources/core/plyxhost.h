#pragma once
// What the vector-animation player and the renderer know of each other.
//
// The player draws through PlyxHost, whose operations the renderer
// implements (PlyxHostRenderer); every operation answers 0 for success and
// a negative value for failure, and the base answers -1 for all of them.
// The renderer in turn queries the player's movies (PlyxMovie), bitmaps
// (PlyxBitmap) and movie manager (PlyxMovieManager) through the interfaces
// below, which the player side implements. The movie manager is installed
// as an interface object; while none is installed (null) the player is
// absent and the renderer's movie steps do nothing.
#include <cstdint>

#include "kernel/math/matrix44.h"

class Texture;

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
  // The movie's vertex memory (made and sized by the player's integration);
  // null while it has none.
  virtual PlyxVertexPool* GetVertexPool() = 0;
};

class PlyxBitmap {
 public:
  virtual ~PlyxBitmap() = default;
  // Null when the bitmap has no texture yet.
  virtual Texture* GetTexture() const = 0;
};

class PlyxMovieManager {
 public:
  virtual ~PlyxMovieManager() = default;
  // Advances every movie by the elapsed time and draws them all.
  virtual void UpdateAndDraw(uint32_t microseconds) = 0;
  // True when the manager's slot of the movie asks for its background.
  virtual bool WantsBackground(const PlyxMovie* movie) const = 0;
};

// The installed movie manager, or null.
PlyxMovieManager* GetPlyxMovieManager();
// Installs a manager (null removes it) and returns the previous one.
PlyxMovieManager* SetPlyxMovieManager(PlyxMovieManager* manager);

class PlyxHost {
 public:
  virtual ~PlyxHost() = default;
  virtual int32_t BeginMovieRender(PlyxMovie* /*movie*/) { return -1; }
  virtual int32_t EndMovieRender() { return -1; }
  virtual PlyxVertexHandle* CreateVertexBuffer(uint32_t /*count*/, uint32_t /*format*/, uint32_t* /*missing*/) {
    return nullptr;
  }
  virtual int32_t ReleaseVertexBuffer(PlyxVertexHandle* /*handle*/) { return -1; }
  virtual int32_t UpdateVertexBuffer(PlyxVertexHandle* /*handle*/, const void* /*data*/, uint32_t /*first*/,
                                     uint32_t /*count*/, uint32_t /*format*/) {
    return -1;
  }
  virtual int32_t DrawVertexBuffer(PlyxVertexHandle* /*handle*/, uint32_t /*first*/, uint32_t /*count*/,
                                   uint32_t /*format*/, uint32_t /*strip*/) {
    return -1;
  }
  virtual int32_t DrawPrimitives(const void* /*vertices*/, uint32_t /*count*/, uint32_t /*format*/,
                                 uint32_t /*strip*/) {
    return -1;
  }
  virtual void* GetScratchVertices(uint32_t* /*capacity*/) { return nullptr; }
  virtual int32_t DrawScratchTriangles(const void* /*vertices*/, uint32_t /*count*/) { return -1; }
  virtual int32_t SetColor(const uint8_t /*rgba*/[4]) { return -1; }
  virtual int32_t SetTexture(const PlyxBitmap* /*bitmap*/, uint32_t /*smooth*/) { return -1; }
  virtual int32_t SetTextureAddressing(uint32_t /*u*/, uint32_t /*v*/) { return -1; }
  virtual int32_t SetColorTransform(const float /*add*/[4], const float /*multiply*/[4], uint32_t /*mode*/) {
    return -1;
  }
  virtual int32_t SetMaskTexture(const PlyxBitmap* /*bitmap*/) { return -1; }
  virtual int32_t PushMask() { return -1; }
  virtual int32_t ApplyMaskLevel() { return -1; }
  virtual int32_t PopMask() { return -1; }
  virtual int32_t RestoreMaskState() { return -1; }
  virtual bool IsVertexFormatSupported(uint32_t /*format*/) { return false; }
  // The stages a draw may use: the player's shared answer.
  virtual uint32_t GetMaxTextureStages() { return 1; }
};

// The renderer's host while one exists (the frame pipeline publishes it).
PlyxHost* GetPlyxHost();

// Bytes per vertex of the player's formats 0 to 3; 0 for any other.
uint32_t PlyxVertexSize(uint32_t format);

}  // namespace zev
