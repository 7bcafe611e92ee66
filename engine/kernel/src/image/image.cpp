/*
 * Loads images and reshapes raw pixel buffers. Load picks a decoder by m_Format; LoadJpeg reads
 * the rest of the stream into memory, and DecodeJpeg turns it into a pixel block that the
 * ImageData then owns until mem::FreePair releases it. Resize averages source areas in fixed
 * point, handing extreme enlargements to ResizeNearest and shrinking extreme reductions by halving
 * passes first. The flips and channel conversions work on plain buffers and can run in place.
 */
#include "kernel/image/image.h"

#include <cstddef>
#include <cstring>

#include "kernel/image/jpeg.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"

namespace mem {

void FreePair(ImageData& image) {
  AllocatorInterface* allocator = GetAllocator();
  if (image.m_pPixels) allocator->Free(image.m_pPixels);
  if (image.m_pPalette) allocator->Free(image.m_pPalette);
  image.m_pPixels = nullptr;
  image.m_pPalette = nullptr;
}

}  // namespace mem

namespace Image {

namespace {

uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A span of source pixels covered by one destination pixel.
struct Span {
  // Weights are in 1/256 of a source pixel, so 256 stands for a whole one. m_Last is inclusive and
  // may have weight 0.
  uint32_t m_First;
  uint32_t m_FirstWeight;
  uint32_t m_Last;
  uint32_t m_LastWeight;
};

void BuildSpans(Span* spans, uint32_t count, uint32_t step, uint32_t sourceCount) {
  // Going from 3 pixels to 2, step is 384. The first span runs from 0 to 384 and takes pixel 0
  // with weight 256 and pixel 1 with 128. The next starts at 384, inside pixel 1, and takes its
  // other 128.
  uint32_t p = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Span& s = spans[i];
    s.m_First = p >> 8;
    s.m_FirstWeight = 256 - (p & 255);
    const uint32_t q = p + step;
    s.m_Last = q >> 8;
    s.m_LastWeight = 0;
    if (s.m_Last == s.m_First)
      s.m_FirstWeight = (q & 255) - (p & 255);
    else
      s.m_LastWeight = q & 255;
    p = q;
  }
  // The rounded-down step can end short of the source or one index past it: from 3 to 2, q ends at
  // 768, which is index 3. Pinning the end to the last index keeps Resize inside the source. count
  // must not be 0.
  spans[count - 1].m_Last = sourceCount - 1;
  spans[count - 1].m_LastWeight = 255;
}

// The weight of source index k in a span.
uint32_t WeightOf(const Span& s, uint32_t k) {
  // m_First is tested first because a span inside one pixel has equal ends and keeps its weight
  // there.
  if (k == s.m_First) return s.m_FirstWeight;
  if (k == s.m_Last) return s.m_LastWeight;
  return 256;
}

}  // namespace

int Load(EngineFileStream* stream, ImageData& image) {
  switch (image.m_Format) {
    case kImageFormatTga:
      return LoadTga(stream, image);
    case kImageFormatJpeg:
      return LoadJpeg(stream, image, true);
    default:
      return 0;
  }
}

int LoadJpeg(EngineFileStream* stream, ImageData& image, bool expand) {
  const uint32_t size = stream->GetRemaining();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  uint8_t* data = size ? static_cast<uint8_t*>(allocator->Alloc(size)) : nullptr;
  if (!data) return 0;
  int result = 0;
  // A short read counts as failure and leaves image as it was.
  if (stream->Read(data, size) == size) result = DecodeJpeg(data, size, image, expand);
  allocator->Free(data);
  return result;
}

int DecodeJpeg(const uint8_t* data, uint32_t size, ImageData& image, bool expand) {
  // Overwrites the old pointers without freeing them, so the caller must release earlier pixels
  // beforehand.
  image = ImageData{};
  image.m_Format = kImageFormatJpeg;
  Jpeg::Header header{};
  if (!Jpeg::ReadHeader(data, size, header)) return 0;
  const uint32_t bits = header.m_Components * 8;
  if (bits != 8 && bits != 24) return 0;
  if (header.m_Width > 0xFFFF || header.m_Height > 0xFFFF) return 0;
  const uint64_t pixels = uint64_t{header.m_Width} * header.m_Height;
  // With expand the block has 4 bytes for each pixel from the start, because ExpandTo32 widens
  // within it: 100 x 50 takes 20000 bytes, of which the decoded pixels fill 15000.
  const uint64_t bytes = (expand ? 4 : 3) * pixels;
  if (bytes == 0 || bytes > kMaxImageBytes) return 0;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  uint8_t* block = static_cast<uint8_t*>(allocator->Alloc(static_cast<size_t>(bytes)));
  if (!block) return 0;
  if (!Jpeg::Decompress(data, size, block, bytes)) {
    allocator->Free(block);
    return 0;
  }
  // Must come before ExpandTo32, while the pixels are still 3 bytes wide.
  Jpeg::FlipAndSwap(block, header.m_Width, header.m_Height);
  image.m_pPixels = block;
  image.m_Width = static_cast<uint16_t>(header.m_Width);
  image.m_Height = static_cast<uint16_t>(header.m_Height);
  // Grey data is decoded into three equal bytes too: the record describes
  // the pixels it holds.
  image.m_BitsPerPixel = 24;
  if (expand) {
    image.m_BitsPerPixel = 32;
    Jpeg::ExpandTo32(block, static_cast<uint32_t>(pixels));
  }
  return 1;
}

uint32_t AveragePixels(uint32_t a, uint32_t b) {
  // Averages the four bytes separately, rounding down. Bytes 1 and 3 are shifted before the
  // addition so that the top sum fits in 32 bits. The masks keep each shifted-out low bit until
  // after the sum, so 3 and 3 give 3 and not 1 + 1 = 2.
  const uint32_t odd = (((a >> 1) & 0xFF807F80u) + ((b >> 1) & 0xFF807F80u)) & 0xFF00FF00u;
  const uint32_t even = (((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) >> 1) & 0x00FF00FFu;
  return odd | even;
}

void HalveWidth(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  // An odd width loses its last column: 5 gives 2, while source rows still advance by 5 pixels.
  const uint32_t half = width / 2;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = source + size_t{y} * width * 4;
    uint8_t* out = destination + size_t{y} * half * 4;
    for (uint32_t x = 0; x < half; ++x)
      StorePixel(out + x * 4, AveragePixels(LoadPixel(row + 8 * size_t{x}), LoadPixel(row + 8 * size_t{x} + 4)));
  }
}

void HalveHeight(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height) {
  const size_t rowBytes = size_t{width} * 4;
  for (uint32_t y = 0; y < height / 2; ++y) {
    const uint8_t* a = source + rowBytes * (2 * size_t{y});
    const uint8_t* b = a + rowBytes;
    uint8_t* out = destination + rowBytes * y;
    for (uint32_t x = 0; x < width; ++x)
      StorePixel(out + 4 * x, AveragePixels(LoadPixel(a + 4 * x), LoadPixel(b + 4 * x)));
  }
}

// The equal-size copy tolerates overlapping buffers. The averaging loop writes destination while
// still reading source, so there the two must be separate. A failed allocation returns with
// destination unwritten.
void Resize(uint8_t* destination, uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceWidth,
            uint32_t sourceHeight) {
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return;
  if (width == sourceWidth && height == sourceHeight) {
    std::memmove(destination, source, size_t{width} * height * 4);
    return;
  }
  const uint32_t rx = static_cast<uint32_t>(uint64_t{sourceWidth} * 256 / width);
  const uint32_t ry = static_cast<uint32_t>(uint64_t{sourceHeight} * 256 / height);
  // An enlargement of more than 256 times has no fixed-point step (and no
  // divisor): nearest neighbour gives the same blocks.
  if (rx == 0 || ry == 0) {
    ResizeNearest(destination, width, height, source, sourceWidth, sourceHeight);
    return;
  }
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // A source 256 or more times larger than the destination is halved first
  // so that the fixed-point steps stay in 16 bits.
  if (rx >= 0x10000 || ry >= 0x10000) {
    // One axis is halved in each call, width first, and the recursion works out the steps again.
    // From 1024 to 4, rx is 65536; after halving to 512 it is 32768.
    const bool wide = rx >= 0x10000;
    const uint32_t w = wide ? sourceWidth / 2 : sourceWidth;
    const uint32_t h = wide ? sourceHeight : sourceHeight / 2;
    uint8_t* temp = static_cast<uint8_t*>(allocator->AllocTemp(size_t{w} * h * 4));
    if (!temp) return;
    if (wide)
      HalveWidth(source, temp, sourceWidth, sourceHeight);
    else
      HalveHeight(source, temp, sourceWidth, sourceHeight);
    Resize(destination, width, height, temp, w, h);
    allocator->FreeTemp(temp);
    return;
  }

  Span* columns = static_cast<Span*>(allocator->Alloc(sizeof(Span) * (size_t{width} + height)));
  if (!columns) return;
  Span* rows = columns + width;
  BuildSpans(columns, width, rx, sourceWidth);
  BuildSpans(rows, height, ry, sourceHeight);
  // From 4 x 4 to 2 x 2 both steps are 512 and the divisor is 262144. The first output pixel
  // covers four source pixels of weight 256 * 256 = 65536, which add up to the divisor.
  const uint64_t divisor = uint64_t{rx} * ry;
  for (uint32_t y = 0; y < height; ++y) {
    const Span& rs = rows[y];
    for (uint32_t x = 0; x < width; ++x) {
      const Span& cs = columns[x];
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint32_t sy = rs.m_First; sy <= rs.m_Last; ++sy) {
        const uint64_t wy = WeightOf(rs, sy);
        if (wy == 0) continue;
        const uint8_t* row = source + size_t{sy} * sourceWidth * 4;
        for (uint32_t sx = cs.m_First; sx <= cs.m_Last; ++sx) {
          const uint64_t w = wy * WeightOf(cs, sx);
          const uint8_t* p = row + size_t{sx} * 4;
          for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
        }
      }
      uint8_t* out = destination + (size_t{y} * width + x) * 4;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(sum[c] / divisor);
    }
  }
  allocator->Free(columns);
}

void ResizeNearest(uint8_t* destination, uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceWidth,
                   uint32_t sourceHeight) {
  if (width == 0 || height == 0) return;
  // Enlarging in place would overwrite pixels not yet read, so the result is built in a temporary
  // block and copied back.
  const bool inPlace = destination == source;
  if (inPlace && width == sourceWidth && height == sourceHeight) return;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const size_t bytes = size_t{width} * height * 4;
  uint8_t* out = inPlace ? static_cast<uint8_t*>(allocator->AllocTemp(bytes)) : destination;
  if (!out) return;
  const float sx = static_cast<float>(sourceWidth) / static_cast<float>(width);
  const float sy = static_cast<float>(sourceHeight) / static_cast<float>(height);
  float fy = 0.0f;
  for (uint32_t j = 0; j < height; ++j, fy += sy) {
    uint32_t row = static_cast<uint32_t>(fy);
    if (row >= sourceHeight) row = sourceHeight - 1;  // rounding of the sums
    float fx = 0.0f;
    for (uint32_t i = 0; i < width; ++i, fx += sx) {
      uint32_t col = static_cast<uint32_t>(fx);
      if (col >= sourceWidth) col = sourceWidth - 1;
      std::memcpy(out + (size_t{j} * width + i) * 4, source + (size_t{row} * sourceWidth + col) * 4, 4);
    }
  }
  if (inPlace) {
    std::memcpy(destination, out, bytes);
    allocator->FreeTemp(out);
  }
}

void FlipRowsInPlace(uint8_t* pixels, size_t rowBytes, uint32_t rows) {
  // bottom starts one past the end, so 0 rows needs no special case. With 5 rows, 0 swaps with 4
  // and 1 with 3, and row 2 stays.
  for (uint32_t top = 0, bottom = rows; top + 1 < bottom; ++top) {
    --bottom;
    uint8_t* a = pixels + rowBytes * top;
    uint8_t* b = pixels + rowBytes * bottom;
    for (size_t i = 0; i < rowBytes; ++i) {
      const uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
}

void FlipVertical(uint8_t* destination, const uint8_t* source, uint32_t rowPixels, uint32_t rows) {
  const size_t rowBytes = size_t{rowPixels} * 4;
  if (destination != source) {
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(destination + rowBytes * (rows - 1 - r), source + rowBytes * r, rowBytes);
    return;
  }
  FlipRowsInPlace(destination, rowBytes, rows);
}

void RgbaToRgb(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height) {
  const size_t count = size_t{width} * height;
  // Ascending order lets destination equal source: the write at 3 * i never passes the read at 4 *
  // i.
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[4 * i];
    destination[3 * i + 1] = source[4 * i + 1];
    destination[3 * i + 2] = source[4 * i + 2];
  }
}

void BgraToRgb(uint8_t* destination, const uint8_t* source, uint32_t width, uint32_t height) {
  const size_t count = size_t{width} * height;
  for (size_t i = 0; i < count; ++i) {
    // All three are read before any write, because in a shared buffer the r of pixel 0 lands on
    // its b.
    const uint8_t b = source[4 * i], g = source[4 * i + 1], r = source[4 * i + 2];
    destination[3 * i] = r;
    destination[3 * i + 1] = g;
    destination[3 * i + 2] = b;
  }
}

void RgbToRgba(uint8_t* buffer, const uint8_t* source, uint32_t count) {
  // Runs from the last pixel down so that source may be buffer itself: writes start at 4 * i, past
  // the bytes up to 3 * i - 1 that are still to be read.
  for (size_t i = count; i-- > 0;) {
    const uint8_t r = source[3 * i], g = source[3 * i + 1], b = source[3 * i + 2];
    buffer[4 * i] = r;
    buffer[4 * i + 1] = g;
    buffer[4 * i + 2] = b;
    buffer[4 * i + 3] = 255;
  }
}

}  // namespace Image
