#pragma once
// 32-bit pixel surfaces (0xAARRGGBB words, premultiplied in transparent
// bitmaps) with the pixel conversions, the fills the rasterizer and shape
// code use, and the clipped copies of BitmapData. Every operation clips its
// rectangles to the surfaces before it touches a pixel.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

class PlayerCore;
struct MemContext;

uint32_t Premultiply(uint32_t colour, uint32_t alpha);
uint32_t Unpremultiply(uint32_t colour);
uint32_t SwapRedBlue(uint32_t colour);
// An un-premultiplied 0xAARRGGBB pixel through a colour transform.
uint32_t TransformArgb(uint32_t argb, const ColorTransform& ct);
// A premultiplied pixel over another.
uint32_t PremultipliedOver(uint32_t src, uint32_t dst);

struct PixelSurface {
  FixedRect bounds;  // {0, width, 0, height}
  PlayerCore* player = nullptr;
  uint32_t* pixels = nullptr;
  int32_t lockCount = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t lineClip[2] = {0, 0};
  int32_t rowBytes = 0;
  int32_t bytesPerPixel = 4;
  uint8_t external = 0;
  uint8_t ownsPixels = 0;
  uint8_t bottomUp = 0;

  static constexpr int32_t kMaxSide = 2880;

  // A surface with width x height pixels of its own (sides 1..kMaxSide);
  // null for other sizes or when out of memory.
  static PixelSurface* Create(PlayerCore* player, MemContext* context, int32_t width, int32_t height);
  // A surface over someone else's pixels (rowBytes at least width * 4);
  // the pixels are neither counted nor freed.
  static PixelSurface* CreateExternal(PlayerCore* player, MemContext* context, uint32_t* pixels, int32_t width,
                                      int32_t height, int32_t rowBytes, bool bottomUp);
  static void Destroy(PixelSurface* surface);

  bool Lock();
  void Unlock();
  // The address of pixel (x, y) and the stride in words between rows
  // (negative for bottom-up surfaces); the caller keeps x and y inside.
  uint32_t* RowPointer(int32_t x, int32_t y, int32_t* stride) const;
  uint32_t* At(int32_t x, int32_t y) const {
    int32_t stride;
    return RowPointer(x, y, &stride);
  }
  bool Contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }

  // Outside the surface: 0 (callers check first).
  uint32_t GetPixel(int32_t x, int32_t y, bool unpremultiply) const;
  void SetPixel(int32_t x, int32_t y, uint32_t argb, bool transparent);

  // Fills with the colour's first and third bytes exchanged.
  void FillRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t colour);
  void FillColumnSpan(int32_t y0, int32_t y1, int32_t x, uint32_t colour);
  void FillRect(const FixedRect& rect, uint32_t colour);
  void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
  // Stores the word as it is into every pixel of the rectangle's part on
  // the surface.
  void Fill(const FixedRect& rect, uint32_t word);
};

// The premultiplied pixel at a point of the surface's pixel space: the
// nearest pixel, or with smoothing the four around it weighted (edges
// clamped); 0 outside.
uint32_t SurfaceSample(const PixelSurface& s, double x, double y, bool smoothing);

// The rectangle's part on the surface (empty: xmin >= xmax or ymin >= ymax).
FixedRect ClipToSurface(const PixelSurface& surface, const FixedRect& rect);
inline bool RectEmpty(const FixedRect& r) { return r.xmin >= r.xmax || r.ymin >= r.ymax; }

// Clips a source rectangle and the same-size rectangle at (dx, dy) in the
// destination against both surfaces, keeping them the same size; false
// when nothing is left. Coordinates beyond the 32-bit range are clamped.
bool SurfaceClipRects(const PixelSurface& source, const PixelSurface& destination, FixedRect* sourceRect,
                      int32_t* dx, int32_t* dy);
// Copies the clipped rectangle by transparency: rows as they are when both
// are alike, a transparent source composited over an opaque destination,
// an opaque source copied into a transparent one. Source and destination
// areas must not overlap in memory (SurfaceCopyPixels takes care of that).
void SurfaceCopy(const PixelSurface& source, bool sourceTransparent, const FixedRect& sourceRect,
                 PixelSurface& destination, bool destinationTransparent, int32_t dx, int32_t dy);
// Clips and copies; a copy within one surface whose areas overlap goes
// through a temporary surface. False when out of memory.
bool SurfaceCopyPixels(MemContext* context, const PixelSurface& source, bool sourceTransparent, FixedRect sourceRect,
                       PixelSurface& destination, bool destinationTransparent, int32_t dx, int32_t dy,
                       FixedRect* changed);

}  // namespace plyx
