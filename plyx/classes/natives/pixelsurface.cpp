/*
 * Creates 32-bit pixel surfaces, converts colours between plain and premultiplied form, and fills,
 * samples, clips and copies pixels. Loops address pixels through RowPointer, so the same code
 * works on padded and bottom-up rows. SurfaceCopyPixels is the checked way into copying: it clips,
 * tests for overlap, then hands disjoint areas to SurfaceCopy. SurfaceCopy and SurfaceSample do
 * not test for a null pixel pointer, so their callers must.
 */
#include "plyx/classes/natives/pixelsurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// Scales the four bytes, alpha included, by alpha/255 with rounding, using shifts instead of a
// division. An alpha byte of 255 therefore comes out as alpha itself: with alpha 128, t is 32640
// and the result is 32895 >> 8 = 128.
uint32_t Premultiply(uint32_t colour, uint32_t alpha) {
  if (alpha == 0) return 0;
  if (alpha == 255) return colour;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t t = ((colour >> shift) & 0xFF) * alpha;
    out |= (((t + 128 + ((t + 127) >> 8)) >> 8) & 0xFF) << shift;
  }
  return out;
}

// Source-over for premultiplied words: the source is added whole and the destination is weakened
// by the source's missing alpha. 0x80800000 over 0xFF0000FF has keep 127 and gives 0xFF80007F. The
// cap at 255 stops a sum from carrying into the next byte.
uint32_t PremultipliedOver(uint32_t src, uint32_t dst) {
  const uint32_t keep = 255 - (src >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = ((src >> shift) & 0xFF) + (((dst >> shift) & 0xFF) * keep + 127) / 255;
    out |= std::min<uint32_t>(c, 255) << shift;
  }
  return out;
}

// Multipliers are 8-bit fixed point, so 256 means unchanged. A multiplier of 128 with offset 10
// turns 200 into 110. The clamp comes last, after the offset, so a negative product can still be
// lifted back into range.
uint32_t TransformArgb(uint32_t p, const ColorTransform& ct) {
  uint32_t out = 0;
  // Display channels are alpha, red, green, blue.
  for (int c = 0; c < 4; ++c) {
    const int shift = 24 - 8 * c;
    const int32_t v = static_cast<int32_t>((p >> shift) & 0xFF);
    const int32_t t = ct.channels[c].offset + ((ct.channels[c].multiplier * v) >> 8);
    out |= static_cast<uint32_t>(std::clamp(t, 0, 255)) << shift;
  }
  return out;
}

uint32_t Unpremultiply(uint32_t colour) {
  const uint32_t alpha = colour >> 24;
  if (colour == 0 || alpha == 0) return 0;
  if (alpha == 255) return colour;
  // The reciprocal 255/alpha in 8-bit fixed point, divided once for three channels. Alpha 128
  // gives 510, and a channel of 64 becomes (32640 + 127) >> 8 = 127.
  const uint32_t k = 65280 / alpha;
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    // A channel above its alpha (never made here, but pixels are plain
    // memory) stops at 255 instead of spilling into the next channel.
    const uint32_t x = std::min<uint32_t>((k * ((colour >> shift) & 0xFF) + 127) >> 8, 255);
    out |= x << shift;
  }
  return out;
}

// Green and alpha stay in place, so 0xFF112233 becomes 0xFF332211. Applying it twice restores the
// word.
uint32_t SwapRedBlue(uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16); }

namespace {

// Builds only the header in context memory; pixels, rowBytes and the ownership flags are left for
// the two creators to set. Placement new is why Destroy has to run the destructor by hand.
PixelSurface* NewSurface(PlayerCore* player, MemContext* context, int32_t width, int32_t height) {
  void* block = PlyxMem::Alloc(sizeof(PixelSurface), alignof(PixelSurface), context);
  if (!block) return nullptr;
  auto* s = new (block) PixelSurface();
  s->bounds = FixedRect{0, width, 0, height};
  s->player = player;
  s->width = width;
  s->height = height;
  return s;
}

}  // namespace

PixelSurface* PixelSurface::Create(PlayerCore* player, MemContext* context, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  // Widened before multiplying; the side limit keeps the block at 2880 * 2880 * 4 = 33177600 bytes
  // at most.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  auto* pixels = static_cast<uint32_t*>(PlyxMem::Alloc(bytes, 16, context));
  if (!pixels) return nullptr;
  PixelSurface* s = NewSurface(player, context, width, height);
  if (!s) {
    PlyxMem::FreeEntry(pixels);
    return nullptr;
  }
  s->pixels = pixels;
  s->rowBytes = width * 4;
  s->ownsPixels = 1;
  // The surface starts with one lock of its own. Dropping it does not release the pixels, because
  // Unlock leaves owned ones for Destroy.
  s->lockCount = 1;
  return s;
}

PixelSurface* PixelSurface::CreateExternal(PlayerCore* player, MemContext* context, uint32_t* pixels, int32_t width,
                                           int32_t height, int32_t rowBytes, bool bottomUp) {
  // rowBytes must be a multiple of 4 because RowPointer steps in whole words. It may exceed width
  // * 4 when rows are padded.
  if (!pixels || width < 1 || height < 1 || rowBytes < width * 4 || (rowBytes & 3) != 0) return nullptr;
  PixelSurface* s = NewSurface(player, context, width, height);
  if (!s) return nullptr;
  s->pixels = pixels;
  s->rowBytes = rowBytes;
  s->external = 1;
  s->bottomUp = bottomUp ? 1 : 0;
  return s;
}

void PixelSurface::Destroy(PixelSurface* surface) {
  if (!surface) return;
  // The pixel pointer lives in the header, so the pixels go first. External pixels have ownsPixels
  // 0 and are left to their owner.
  if (surface->ownsPixels && surface->pixels) PlyxMem::FreeEntry(surface->pixels);
  surface->~PixelSurface();
  PlyxMem::FreeEntry(surface);
}

bool PixelSurface::Lock() {
  if (external || !pixels) return false;
  ++lockCount;
  return true;
}

// The count never drops below zero. At zero a surface that does not own its pixels forgets the
// pointer, after which Lock fails and the fills do nothing. External surfaces start at zero and
// Lock refuses them, so an unmatched Unlock leaves their pointer alone.
void PixelSurface::Unlock() {
  if (lockCount > 0 && --lockCount == 0 && !ownsPixels) pixels = nullptr;
}

uint32_t* PixelSurface::RowPointer(int32_t x, int32_t y, int32_t* stride) const {
  const int32_t words = rowBytes / 4;
  // pixels addresses the row lowest in memory. In a bottom-up surface of height 10, y 0 is stored
  // row 9.
  const int32_t row = bottomUp ? height - 1 - y : y;
  *stride = bottomUp ? -words : words;
  return pixels + static_cast<ptrdiff_t>(row) * words + x;
}

uint32_t PixelSurface::GetPixel(int32_t x, int32_t y, bool unpremultiply) const {
  if (!pixels || !Contains(x, y)) return 0;
  const uint32_t word = *At(x, y);
  return unpremultiply ? Unpremultiply(word) : word;
}

// With transparent set, the alpha byte is forced to 255 before scaling so that it ends up as the
// original alpha rather than its square: 0x80FF0000 is stored as 0x80800000. Otherwise the word is
// stored unchanged.
void PixelSurface::SetPixel(int32_t x, int32_t y, uint32_t argb, bool transparent) {
  if (!pixels || !Contains(x, y)) return;
  *At(x, y) = transparent ? Premultiply(argb | 0xFF000000u, argb >> 24) : argb;
}

// Both ends are inclusive, unlike the rectangles: -5 to 3 fills the four columns 0 to 3. The early
// return rejects spans wholly off the surface, so clamping cannot leave a negative length.
void PixelSurface::FillRowSpan(int32_t x0, int32_t x1, int32_t y, uint32_t colour) {
  if (!pixels || y < 0 || y >= height || x1 < x0 || x1 < 0 || x0 >= width) return;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width - 1);
  std::fill(At(x0, y), At(x0, y) + (x1 - x0 + 1), SwapRedBlue(colour));
}

void PixelSurface::FillColumnSpan(int32_t y0, int32_t y1, int32_t x, uint32_t colour) {
  if (!pixels || x < 0 || x >= width || y1 < y0 || y1 < 0 || y0 >= height) return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height - 1);
  const uint32_t word = SwapRedBlue(colour);
  for (int32_t y = y0; y <= y1; ++y) *At(x, y) = word;
}

void PixelSurface::FillRect(const FixedRect& rect, uint32_t colour) { Fill(rect, SwapRedBlue(colour)); }

void PixelSurface::Fill(const FixedRect& rect, uint32_t word) {
  const FixedRect r = ClipToSurface(*this, rect);
  if (!pixels || RectEmpty(r)) return;
  for (int32_t y = r.ymin; y < r.ymax; ++y) std::fill(At(r.xmin, y), At(r.xmin, y) + (r.xmax - r.xmin), word);
}

void PixelSurface::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  if (!pixels) return;
  // Columns are walked left to right, so the end points are exchanged as pairs.
  if (x1 < x0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // Set line clips narrow the surface; unset (0) they are the surface.
  const int32_t right = lineClip[0] > 0 ? std::min(lineClip[0], width) : width;
  const int32_t bottom = lineClip[1] > 0 ? std::min(lineClip[1], height) : height;
  const uint32_t word = SwapRedBlue(colour);
  const int64_t dx = static_cast<int64_t>(x1) - x0, dy = static_cast<int64_t>(y1) - y0;
  // A vertical line has dx 0 and must not reach the division.
  auto yAt = [&](int64_t x) { return dx == 0 ? static_cast<int64_t>(y0) : y0 + dy * (x - x0) / dx; };
  // Only the columns on the surface are walked.
  const int64_t first = std::max<int64_t>(x0, 0), last = std::min<int64_t>(x1, right - 1);
  for (int64_t x = first; x <= last; ++x) {
    const int64_t ya = yAt(x);
    // Each column draws a vertical run, which keeps steep lines unbroken. From (0, 0) to (2, 6),
    // column 0 covers rows 0 to 2, column 1 rows 3 to 5 and the last column row 6. A vertical line
    // draws its whole height in its one column.
    int64_t yb = x < x1 ? yAt(x + 1) : (dx == 0 ? y1 : ya);
    // The run reaches up to the next column's row, which that column draws.
    if (x < x1 && yb != ya) yb += yb > ya ? -1 : 1;
    const int64_t lo = std::max<int64_t>(std::min(ya, yb), 0), hi = std::min<int64_t>(std::max(ya, yb), bottom - 1);
    for (int64_t y = lo; y <= hi; ++y) *At(static_cast<int32_t>(x), static_cast<int32_t>(y)) = word;
  }
}

uint32_t SurfaceSample(const PixelSurface& s, double x, double y, bool smoothing) {
  if (!smoothing) {
    const double fx = std::floor(x), fy = std::floor(y);
    // Compared as doubles, before the casts, since converting an out-of-range double to int32_t is
    // undefined.
    if (fx < 0 || fy < 0 || fx >= s.width || fy >= s.height) return 0;
    return *s.At(static_cast<int32_t>(fx), static_cast<int32_t>(fy));
  }
  // Pixel centres lie at half coordinates. For x 1.25, gx is 0.75, so column 0 weighs 0.25 and
  // column 1 weighs 0.75.
  const double gx = x - 0.5, gy = y - 0.5;
  const double x0 = std::floor(gx), y0 = std::floor(gy);
  const double wx = gx - x0, wy = gy - y0;
  double sum[4] = {0, 0, 0, 0};
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const double px = std::clamp(x0 + i, 0.0, s.width - 1.0), py = std::clamp(y0 + j, 0.0, s.height - 1.0);
      const uint32_t p = *s.At(static_cast<int32_t>(px), static_cast<int32_t>(py));
      const double w = (i ? wx : 1 - wx) * (j ? wy : 1 - wy);
      for (int c = 0; c < 4; ++c) sum[c] += w * static_cast<double>((p >> (8 * c)) & 0xFF);
    }
  }
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) out |= static_cast<uint32_t>(std::clamp(std::lround(sum[c]), 0L, 255L)) << (8 * c);
  return out;
}

FixedRect ClipToSurface(const PixelSurface& surface, const FixedRect& rect) {
  FixedRect r;
  r.xmin = std::max(rect.xmin, 0);
  r.ymin = std::max(rect.ymin, 0);
  r.xmax = std::min(rect.xmax, surface.width);
  r.ymax = std::min(rect.ymax, surface.height);
  // Any empty result becomes the zero rectangle, so callers never see a negative size.
  if (RectEmpty(r)) r = FixedRect{0, 0, 0, 0};
  return r;
}

// Trimming one rectangle's left or top edge moves the other by the same amount. Source columns 0
// to 10 with dx -3 and a destination 5 wide become source 3 to 8 at dx 0. The source edge goes
// first because it can raise tx above zero. The 64-bit copies keep these shifts from overflowing,
// and on false the arguments are unchanged.
bool SurfaceClipRects(const PixelSurface& source, const PixelSurface& destination, FixedRect* sourceRect,
                      int32_t* dx, int32_t* dy) {
  int64_t sx0 = sourceRect->xmin, sy0 = sourceRect->ymin, sx1 = sourceRect->xmax, sy1 = sourceRect->ymax;
  int64_t tx = *dx, ty = *dy;
  if (sx0 < 0) {
    tx -= sx0;
    sx0 = 0;
  }
  if (sy0 < 0) {
    ty -= sy0;
    sy0 = 0;
  }
  sx1 = std::min<int64_t>(sx1, source.width);
  sy1 = std::min<int64_t>(sy1, source.height);
  if (tx < 0) {
    sx0 -= tx;
    tx = 0;
  }
  if (ty < 0) {
    sy0 -= ty;
    ty = 0;
  }
  const int64_t w = std::min(sx1 - sx0, destination.width - tx);
  const int64_t h = std::min(sy1 - sy0, destination.height - ty);
  if (w <= 0 || h <= 0) return false;
  *sourceRect = FixedRect{static_cast<int32_t>(sx0), static_cast<int32_t>(sx0 + w), static_cast<int32_t>(sy0),
                          static_cast<int32_t>(sy0 + h)};
  *dx = static_cast<int32_t>(tx);
  *dy = static_cast<int32_t>(ty);
  return true;
}

void SurfaceCopy(const PixelSurface& source, bool sourceTransparent, const FixedRect& r, PixelSurface& destination,
                 bool destinationTransparent, int32_t dx, int32_t dy) {
  const int32_t w = r.xmax - r.xmin;
  for (int32_t y = r.ymin; y < r.ymax; ++y) {
    const uint32_t* s = source.At(r.xmin, y);
    uint32_t* d = destination.At(dx, dy + y - r.ymin);
    if (sourceTransparent == destinationTransparent || !sourceTransparent) {
      std::memcpy(d, s, static_cast<size_t>(w) * 4);
      continue;
    }
    // Premultiplied source over an opaque destination.
    for (int32_t x = 0; x < w; ++x) {
      // 256 rather than 255 pairs with the shift by 8: alpha 0 keeps the destination exactly, and
      // alpha 255 leaves a factor of 1 that shifts away to nothing.
      const uint32_t sp = s[x], dp = d[x], keep = 256 - (sp >> 24);
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = ((sp >> shift) & 0xFF) + ((((dp >> shift) & 0xFF) * keep) >> 8);
        out |= std::min<uint32_t>(c, 255) << shift;
      }
      d[x] = out;
    }
  }
}

bool SurfaceCopyPixels(MemContext* context, const PixelSurface& source, bool sourceTransparent, FixedRect rect,
                       PixelSurface& destination, bool destinationTransparent, int32_t dx, int32_t dy,
                       FixedRect* changed) {
  // Cleared first so that the early returns report no change. They return true because having
  // nothing to copy is not a failure.
  if (changed) *changed = FixedRect{0, 0, 0, 0};
  if (!source.pixels || !destination.pixels) return true;
  if (!SurfaceClipRects(source, destination, &rect, &dx, &dy)) return true;
  const int32_t w = rect.xmax - rect.xmin, h = rect.ymax - rect.ymin;
  const FixedRect target{dx, dx + w, dy, dy + h};
  if (changed) *changed = target;
  // Overlap is recognised only within the same surface object. The edges are half-open, so areas
  // that merely touch take the direct path.
  const bool overlap = &source == &destination && rect.xmin < target.xmax && target.xmin < rect.xmax &&
                       rect.ymin < target.ymax && target.ymin < rect.ymax;
  if (!overlap) {
    SurfaceCopy(source, sourceTransparent, rect, destination, destinationTransparent, dx, dy);
    return true;
  }
  // The rectangle as it was, so the copy never reads what it wrote.
  auto* copy = static_cast<uint32_t*>(PlyxMem::Alloc(static_cast<size_t>(w) * h * 4, 16, context));
  if (!copy) return false;
  // Both areas belong to one surface, so words move unchanged and no compositing is needed. The
  // scratch rows are packed at w words, whatever the surface's stride.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(copy + static_cast<size_t>(y) * w, source.At(rect.xmin, rect.ymin + y), static_cast<size_t>(w) * 4);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(destination.At(dx, dy + y), copy + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
  PlyxMem::FreeEntry(copy);
  return true;
}

}  // namespace plyx
