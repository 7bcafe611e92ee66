// The internal textures the renderer makes (one colour, or given texels).
#include "core/base/internalresources.h"

#include <cstring>
#include <new>

#include "core/base/indexstreams.h"
#include "core/base/texture.h"
#include "device/graphicsdevice.h"
#include "kernel/app/log.h"

namespace zev {

namespace {

// Texture flag every internal texture carries: destroyed without the preloader.
constexpr uint32_t kInternalFlag = Texture::kNoPreloaderOnDestroy;

// A texture whose level memory is allocated and not yet filled.
Texture* NewLevelTexture(uint32_t width, uint32_t height, uint32_t flags, uint32_t format, uint32_t levels) {
  // The allocation does not throw, so running out of memory shows up as a null return that both
  // creators pass on.
  auto* texture = new (std::nothrow) Texture();
  if (!texture) return nullptr;
  texture->m_flags = flags | kInternalFlag;
  texture->m_width = static_cast<uint16_t>(width);
  texture->m_height = static_cast<uint16_t>(height);
  texture->m_format = static_cast<uint8_t>(format);
  texture->m_maxMips = static_cast<uint8_t>(levels);
  texture->SetLoadState(Texture::kPixelData, 0);
  // A texture whose level memory could not be had is given back through Destroy, so callers see
  // either a usable level table or null.
  if (!texture->AllocMips(format) || !texture->m_mips || !texture->m_mips->mips) {
    texture->Destroy();
    return nullptr;
  }
  return texture;
}

// The device copy is all the texture keeps.
Texture* UploadLevels(Texture* texture, GraphicsDevice* device) {
  // The upload needs the CPU levels, so they are released only after it; m_mips must not be used
  // once the texture has been returned.
  texture->Upload(device);
  texture->ReleaseMips();
  return texture;
}

}  // namespace

Texture* CreateSolidTexture(GraphicsDevice* device, uint32_t width, uint32_t height, uint32_t flags, uint32_t format, uint32_t colour,
                            uint32_t levels) {
  Texture* texture = NewLevelTexture(width, height, flags, format, levels);
  if (!texture) return nullptr;
  // For example 0xFF112233 becomes 0xFF332211: bytes 0 and 2 trade places, bytes 1 and 3 stay.
  const uint32_t texel = DeviceColour(colour);
  for (uint32_t i = 0; i < texture->m_mips->EntryCount(); ++i) {
    const TextureMip& mip = texture->m_mips->mips[i];
    const uint32_t bytes = TextureLevels::LevelSize(mip.width, mip.height, format);
    // The bound stops the fill before a copy that would pass the end of the level; 64 bytes take
    // 16 copies.
    for (uint32_t offset = 0; offset + 4 <= bytes; offset += 4) std::memcpy(mip.pixels + offset, &texel, 4);
  }
  return UploadLevels(texture, device);
}

Texture* CreateTexelTexture(GraphicsDevice* device, const uint32_t* texels, uint32_t width, uint32_t height) {
  // The 4096 limit keeps both sides within the 16-bit size fields and the largest copy at 4096 x
  // 4096 x 4 = 67108864 bytes.
  if (!texels || width == 0 || height == 0 || width > 4096 || height > 4096) return nullptr;
  Texture* texture = NewLevelTexture(width, height, 0, 0, 1);
  if (!texture) return nullptr;
  const TextureMip& mip = texture->m_mips->mips[0];
  const uint64_t bytes = uint64_t{width} * height * 4;
  // The single copy below is right only if level 0 is tightly packed at 4 bytes a texel, so any
  // other size gives up here.
  if (mip.width != width || mip.height != height || TextureLevels::LevelSize(mip.width, mip.height, 0) != bytes) {
    texture->Destroy();
    return nullptr;
  }
  std::memcpy(mip.pixels, texels, static_cast<size_t>(bytes));
  return UploadLevels(texture, device);
}

}  // namespace zev
