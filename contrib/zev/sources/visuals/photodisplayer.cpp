/*
 * Draws photos out of a raw album block into a texture, and only when the picture is marked dirty
 * or another photo is requested. Draw decides whether work is due, locks the texture and treats it
 * as one rectangle or a grid. DrawPhoto fills a rectangle by way of FindPhoto, a JPEG decode and a
 * resize; a rectangle it cannot fill is painted with 0. The border goes on last, over the photos.
 * Reset draws nothing itself and leaves the work to the next Draw.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/texture.h"
#include "kernel/image/image.h"
#include "kernel/image/imagedata.h"
#include "lighting/settingsreader.h"
#include "visuals/rendersources.h"

namespace zev {

namespace {

// Copies the four bytes out, so a word can be read at an offset that is not a multiple of four, as
// record sizes may lead to.
uint32_t PhotoWord(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

// Does no clipping: the caller keeps the rectangle inside the locked level. A width or height of 0
// writes nothing.
void PhotoFill(uint8_t* bits, uint32_t pitch, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
               uint32_t colour) {
  for (uint32_t row = y; row < y + height; ++row)
    for (uint32_t column = x; column < x + width; ++column) std::memcpy(bits + row * pitch + column * 4, &colour, 4);
}

}  // namespace

// The first three columns and rows start with ids 0 to 8, counted along each column: column 1, row
// 2 gets 1 * 3 + 2 = 5. The other cells get -1, which FindPhoto refuses.
PhotoDisplayerSource::PhotoDisplayerSource(Texture* texture) : TextureRenderSource(texture, 1) {
  for (uint32_t c = 0; c < kMosaicSide; ++c)
    for (uint32_t r = 0; r < kMosaicSide; ++r) Cell(c, r) = (c < 3 && r < 3) ? static_cast<int32_t>(c * 3 + r) : -1;
}

TextureRenderSource* PhotoDisplayerSource::Create(Texture* texture) {
  return new (std::nothrow) PhotoDisplayerSource(texture);
}

bool PhotoDisplayerSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("unused");
  return in.Ok();
}

void PhotoDisplayerSource::Reset(uint32_t, RenderContext*) {
  mu32_Flags &= ~kUpdated;
  mu8_Dirty = 1;
}

// Each record starts with its id and its full size, header included, so a size of 112 means 100
// bytes of data. The length is written only when the photo is found.
const uint8_t* PhotoDisplayerSource::FindPhoto(int32_t id, uint32_t* length) const {
  const uint8_t* block = mpp_Album ? *mpp_Album : nullptr;
  if (!block || id < 0) return nullptr;
  const uint32_t size = PhotoWord(block + kAlbumSize);
  // The condition guarantees 12 bytes at offset, so both words read lie within the stated size and
  // size - offset cannot wrap.
  for (uint32_t offset = kAlbumHeader; offset + kRecordHeader <= size;) {
    const uint32_t recordSize = PhotoWord(block + offset + 4);
    // A record that claims less than its header or runs past the block
    // ends the walk: nothing behind it can be trusted.
    if (recordSize < kRecordHeader || recordSize > size - offset) return nullptr;
    if (PhotoWord(block + offset) == static_cast<uint32_t>(id)) {
      *length = recordSize - kRecordHeader;
      return block + offset + kRecordHeader;
    }
    offset += recordSize;
  }
  return nullptr;
}

bool PhotoDisplayerSource::DrawPhoto(int32_t id, uint8_t* bits, uint32_t pitch, uint32_t x, uint32_t y,
                                     uint32_t width, uint32_t height, bool average) const {
  uint32_t length = 0;
  const uint8_t* data = FindPhoto(id, &length);
  if (!data || !width || !height) return false;
  ImageData image = {};
  // Only 32-bit results are accepted, because the resize and the row copies count 4 bytes per
  // pixel. From here on every exit has to free the image.
  if (!Image::DecodeJpeg(data, length, image, true) || image.m_BitsPerPixel != 32 || !image.m_pPixels) {
    mem::FreePair(image);
    return false;
  }
  uint8_t* resized = new (std::nothrow) uint8_t[size_t{width} * height * 4];
  if (!resized) {
    mem::FreePair(image);
    return false;
  }
  if (average)
    Image::Resize(resized, width, height, image.m_pPixels, image.m_Width, image.m_Height);
  else
    Image::ResizeNearest(resized, width, height, image.m_pPixels, image.m_Width, image.m_Height);
  // The decoded rows run bottom first; they go into the texture from the
  // rectangle's first row on.
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(bits + (y + row) * pitch + x * 4, resized + size_t{row} * width * 4, size_t{width} * 4);
  delete[] resized;
  mem::FreePair(image);
  return true;
}

uint32_t PhotoDisplayerSource::Draw(const RenderContext* context) {
  // Cube faces of an environment capture do not redraw the album.
  if (context && (context->GetState() & RenderContext::kStateCubeFace)) return 0;
  // One call is passed over; the dirty mark makes the next one redraw even if the id stays the
  // same.
  if (mu8_SkipNext) {
    mu8_SkipNext = 0;
    mu8_Dirty = 1;
    return 0;
  }
  // What was taken last counts as shown once a displayer looked.
  if (uint8_t* block = mpp_Album ? *mpp_Album : nullptr) {
    const int32_t none = -1;
    // The word occupies bytes 40 to 43, so it is written only when the block claims at least its
    // 48-byte header.
    if (PhotoWord(block + kAlbumSize) >= kAlbumHeader) std::memcpy(block + kAlbumLastPhoto, &none, 4);
  }
  if (ms16_RequestedId != ms16_CurrentId) mu8_Dirty = 1;
  if (!mu8_Dirty) return 0;
  ms16_CurrentId = ms16_RequestedId;
  mu8_Dirty = 0;
  Texture* texture = mp_Texture;
  void* locked = nullptr;
  int32_t pitch = 0;
  if (!texture || !texture->Lock(&locked, &pitch, 0, 0, 0)) return 1;
  const uint32_t w = texture->m_width, h = texture->m_height;
  // This also turns away a negative pitch, which the cast to unsigned below would make huge.
  if (!locked || pitch < static_cast<int32_t>(w) * 4) {
    texture->Unlock();
    return 1;
  }
  uint8_t* bits = static_cast<uint8_t*>(locked);
  const uint32_t stride = static_cast<uint32_t>(pitch);
  const bool album = mpp_Album && *mpp_Album;
  if (mu8_MosaicOn && album) {
    const uint32_t columns = std::clamp<uint32_t>(mu16_MosaicColumns, 1, kMosaicSide);
    const uint32_t rows = std::clamp<uint32_t>(mu16_MosaicRows, 1, kMosaicSide);
    // The last column and row take what the division leaves over: w = 100 with 3 columns gives
    // edges 0, 33, 66 and 100. yEdge counts back from h, so mosaic row 0 covers the last texture
    // rows, 67 to 99 for h = 100 and 3 rows.
    const auto xEdge = [&](uint32_t i) { return i < columns ? i * (w / columns) : w; };
    const auto yEdge = [&](uint32_t j) { return j < rows ? h - j * (h / rows) : 0; };
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        const uint32_t x = xEdge(c), y = yEdge(r + 1);
        const uint32_t cw = xEdge(c + 1) - x, ch = yEdge(r) - y;
        if (!DrawPhoto(Cell(c, r), bits, stride, x, y, cw, ch, false)) PhotoFill(bits, stride, x, y, cw, ch, 0);
      }
    }
  } else if (mu8_MosaicOn || !DrawPhoto(ms16_CurrentId, bits, stride, 0, 0, w, h, true)) {
    // Reached when the single photo cannot be drawn, and when the mosaic is on without an album.
    PhotoFill(bits, stride, 0, 0, w, h, 0);
  }
  if (mu8_BorderOn) {
    // The cap keeps h - 1 - i and w - 1 - i from wrapping below 0 on a small texture.
    const uint32_t thickness = std::min({mu32_BorderThickness, w, h});
    for (uint32_t i = 0; i < thickness; ++i) {
      PhotoFill(bits, stride, 0, i, w, 1, mu32_BorderColour);
      PhotoFill(bits, stride, 0, h - 1 - i, w, 1, mu32_BorderColour);
      PhotoFill(bits, stride, i, 0, 1, h, mu32_BorderColour);
      PhotoFill(bits, stride, w - 1 - i, 0, 1, h, mu32_BorderColour);
    }
  }
  texture->Unlock();
  return 1;
}

}  // namespace zev
