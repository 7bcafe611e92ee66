/*
 * Turns a line or block of text into a texture and has it projected into the world. The letters
 * are copied on the CPU from a loaded font texture into a new texture whose sides are powers of
 * two, with the block centred in it. Measuring and drawing walk the text with the same pen rules,
 * so a change to one must be made in the other or the text goes off centre. The finished texture
 * goes to the texture projector service, whose id is what callers use afterwards to update or
 * remove the projector.
 */
#include "effects/textprojector.h"

#include <cmath>
#include <cstring>
#include <new>

#include "device/texturedesc.h"
#include "kernel/big/preloader.h"
#include "core/base/fonttable.h"
#include "core/base/texture.h"

namespace zev {

com::ClassDescriptor g_TextProjectorManagerDescriptor =
    com::MakeDescriptor<Zev_TextProjectorManager>("renderer::TextProjectorManager");

com::ClassDescriptor* Zev_TextProjectorManager::GetClassDescriptor() const { return &g_TextProjectorManagerDescriptor; }

namespace {

// DrawTextBlock writes the levels as 32-bit words with alpha in the top byte, so the format and
// DrawLine's packing have to change together.
constexpr uint32_t kFormatArgb = TextureFormat::kA8R8G8B8;
constexpr uint32_t kTextureFlags = 0x20000;

// Always moves forward: with a tab stop of 32, pen 40 goes to 64, and pen 32, already on a stop,
// also goes to 64.
uint32_t NextTab(uint32_t pen) {
  return (pen / Zev_TextProjectorManager::kTabStop + 1) * Zev_TextProjectorManager::kTabStop;
}

// Width and height of the line starting at text; the line's end.
const char* MeasureLine(const TextFont& font, const char* text, uint32_t* width, uint32_t* height) {
  // Tabs widen the line but add no height, so a line without glyphs measures 0 high.
  uint32_t pen = 0, tallest = 0;
  for (; *text && *text != '\n'; ++text) {
    if (*text == '\t') {
      pen = NextTab(pen);
      continue;
    }
    // The cast matters where char is signed: codes above 127 would otherwise become negative
    // indices.
    const GlyphBox g = GlyphOf(font, static_cast<uint8_t>(*text));
    // A negative width would turn into a huge number when cast to unsigned, so it counts as 0.
    pen += static_cast<uint32_t>(g.width > 0 ? g.width : 0);
    if (g.height > 0 && static_cast<uint32_t>(g.height) > tallest) tallest = static_cast<uint32_t>(g.height);
  }
  *width = pen;
  *height = tallest;
  // Points at the newline or the terminator, which is how MeasureText knows whether another line
  // follows.
  return text;
}

void DrawLine(const TextFont& font, const char* line, int32_t row, int32_t column, Color32 color, uint32_t* level,
              uint32_t width, uint32_t height) {
  uint32_t pen = 0;
  for (; *line && *line != '\n'; ++line) {
    if (*line == '\t') {
      pen = NextTab(pen);
      continue;
    }
    const GlyphBox g = GlyphOf(font, static_cast<uint8_t>(*line));
    for (int32_t y = 0; y < g.height; ++y) {
      const int32_t sy = g.y + y, dy = row + y;
      // Clips against both the font sheet and the target level. Row and column may be negative, so
      // text larger than the level is cut off instead of written outside it.
      if (sy < 0 || sy >= static_cast<int32_t>(font.height) || dy < 0 || dy >= static_cast<int32_t>(height)) continue;
      const uint8_t* src = font.pixels + static_cast<ptrdiff_t>(sy) * font.pitch;
      for (int32_t x = 0; x < g.width; ++x) {
        const int32_t sx = g.x + x, dx = column + static_cast<int32_t>(pen) + x;
        if (sx < 0 || sx >= static_cast<int32_t>(font.width) || dx < 0 || dx >= static_cast<int32_t>(width)) continue;
        const uint32_t a = src[sx * 4 + 3];
        // Empty texels are skipped so that one glyph's box does not erase pixels a neighbour has
        // already drawn.
        if (a == 0) continue;
        // The glyph gives only coverage, the colour gives the rest: coverage 128 with a colour
        // alpha of 128 yields 128 * 128 / 255 = 64.
        level[static_cast<size_t>(dy) * width + dx] =
            ((a * color.Byte(3) / 255u) << 24) | (color.mu32_Value & 0x00FFFFFFu);
      }
    }
    pen += static_cast<uint32_t>(g.width > 0 ? g.width : 0);
  }
}

}  // namespace

// Scales texture coordinates to whole texels: on a 256-wide sheet, u from 0.25 to 0.3125 gives x
// 64 and width 16. Coordinates in reverse order give a negative size, which the callers have to
// handle.
GlyphBox GlyphOf(const TextFont& font, uint8_t c) {
  const FontLetter& l = font.letters->at_Letters[c];
  const float W = static_cast<float>(font.width), H = static_cast<float>(font.height);
  return {static_cast<int32_t>(std::floor(l.u[0] * W)), static_cast<int32_t>(std::floor(l.v[0] * H)),
          static_cast<int32_t>(std::floor((l.u[1] - l.u[0]) * W)), static_cast<int32_t>(std::floor((l.v[1] - l.v[0]) * H))};
}

// Takes the widest line and the sum of the heights, with a gap added after each line, the last
// included. Null or empty text counts as one empty line, so its height is one gap. A trailing
// newline adds another such line.
TextExtent MeasureText(const TextFont& font, const char* text) {
  TextExtent e{0, 0};
  const char* at = text ? text : "";
  for (;;) {
    uint32_t w, h;
    at = MeasureLine(font, at, &w, &h);
    if (w > e.width) e.width = w;
    e.height += h + Zev_TextProjectorManager::kLineGap;
    if (*at != '\n') break;
    ++at;
  }
  return e;
}

uint32_t TextTextureSide(uint32_t n) {
  uint32_t side = 16;
  while (side < n && side <= Zev_TextProjectorManager::kMaxSide) side *= 2;
  // Doubling from 16 turns 100 into 128, and 0 still gives 16. A side that has doubled past the
  // limit is reported as 0, which BuildTexture takes as text too large.
  return side > Zev_TextProjectorManager::kMaxSide ? 0 : side;
}

void DrawTextBlock(const TextFont& font, const char* text, const TextExtent& extent, Color32 color, uint32_t* level,
                   uint32_t width, uint32_t height) {
  // Clears the level as one block, so its rows must follow each other without padding.
  std::memset(level, 0, sizeof(uint32_t) * width * height);
  const char* at = text ? text : "";
  // Computed in signed numbers because a level can be smaller than the text: for a text width of
  // 100, a 128-wide level starts at column 14 and a 64-wide one at -18, where DrawLine clips.
  int32_t row = (static_cast<int32_t>(height) - static_cast<int32_t>(extent.height)) / 2;
  const int32_t column = (static_cast<int32_t>(width) - static_cast<int32_t>(extent.width)) / 2;
  // The last line goes on top: walk the line starts from the end back.
  const char* end = at + std::strlen(at);
  for (;;) {
    const char* start = end;
    while (start > at && start[-1] != '\n') --start;
    uint32_t w, h;
    MeasureLine(font, start, &w, &h);
    DrawLine(font, start, row, column, color, level, width, height);
    row += static_cast<int32_t>(h + Zev_TextProjectorManager::kLineGap);
    if (start == at) break;
    // Steps back onto the newline before this line, which then serves as the end of the previous
    // one. For "ab\ncd" the first pass draws "cd" from offset 3, the next has its end at offset 2
    // and draws "ab" from 0.
    end = start - 1;
  }
}

// The caller owns the returned texture. Null means that the text is too large or that memory ran
// out.
Texture* Zev_TextProjectorManager::BuildTexture(const TextFont& font, const char* text, Color32 color) {
  const TextExtent extent = MeasureText(font, text);
  const uint32_t width = TextTextureSide(extent.width), height = TextTextureSide(extent.height);
  if (!width || !height) return nullptr;
  Texture* texture = new (std::nothrow) Texture();
  if (!texture) return nullptr;
  texture->m_width = static_cast<uint16_t>(width);
  texture->m_height = static_cast<uint16_t>(height);
  texture->m_flags |= kTextureFlags;
  texture->SetLoadState(Texture::kPixelData, 0);
  if (!texture->AllocMips(kFormatArgb)) {
    texture->Destroy();
    return nullptr;
  }
  const TextureMipTable& table = *texture->m_mips;
  for (uint32_t l = 0; l < table.EntryCount(); ++l) {
    const TextureMip& mip = table.mips[l];
    // A level without pixels of its own is passed over.
    if (mip.pixels)
      DrawTextBlock(font, text, extent, color, reinterpret_cast<uint32_t*>(mip.pixels), mip.width, mip.height);
  }
  return texture;
}

int32_t Zev_TextProjectorManager::CreateTextProjector(textProjector::Request& request) {
  textureprojector::Interface* projectors = textureprojector::g_pInterface.Get();
  loa::Interface* preloader = loa::g_pInterface;
  // Both services are needed, the preloader to find the font and the projector service to show the
  // result.
  if (!projectors || !preloader) return -1;
  // A font that is not loaded (or a texture without letters) makes no text.
  Texture* fontTexture = static_cast<Texture*>(preloader->GetObject(request.params.textureKey));
  if (!fontTexture || !fontTexture->m_font || !fontTexture->m_width || !fontTexture->m_height) return -1;
  TextFont font;
  font.letters = fontTexture->m_font;
  font.width = fontTexture->m_width;
  font.height = fontTexture->m_height;
  void* locked = nullptr;
  // The lock supplies the row pitch, which may be larger than the width times 4.
  const bool lockedTexture = fontTexture->Lock(&locked, &font.pitch, 0, 0, 0);
  if (lockedTexture) {
    font.pixels = static_cast<const uint8_t*>(locked);
  } else {
    // Without a device the pixels are the texture's own first level.
    font.pixels = fontTexture->GetMipData(0, 0);
    font.pitch = static_cast<int32_t>(font.width * 4);
  }
  // Must run before the unlock, as font.pixels may point into the locked memory. The failure
  // return comes after the unlock, so the font is not left locked.
  Texture* texture = font.pixels ? BuildTexture(font, request.text, request.color) : nullptr;
  if (lockedTexture) fontTexture->Unlock();
  if (!texture) return -1;
  request.params.texture = texture;
  // Fits the projected height to the texture's shape: 256 by 64 multiplies it by 0.25. The change
  // is made in the caller's request.
  request.params.height *= static_cast<float>(texture->m_height) / static_cast<float>(texture->m_width);
  const int32_t id = projectors->Create(request.params);
  // No projector has taken the texture, so it is destroyed here, and the pointer is cleared so
  // that the request does not keep a dangling one.
  if (id < 0) {
    texture->Destroy();
    request.params.texture = nullptr;
  }
  return id;
}

void Zev_TextProjectorManager::RemoveProjector(int32_t id, bool immediate) {
  // Without a projector service this call and the two setters below do nothing.
  if (textureprojector::Interface* p = textureprojector::g_pInterface.Get()) p->Destroy(id, immediate);
}

void Zev_TextProjectorManager::UpdateProjector(int32_t id, const textureprojector::Params& params) {
  if (textureprojector::Interface* p = textureprojector::g_pInterface.Get()) p->SetParams(id, params);
}

void Zev_TextProjectorManager::SetProjectorValue(int32_t id, float value) {
  if (textureprojector::Interface* p = textureprojector::g_pInterface.Get()) p->SetIntensity(id, value);
}

}  // namespace zev
