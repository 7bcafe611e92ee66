/*
 * Manages one texture handle from load state through CPU-side levels to a device texture and its
 * sampler state. SetLoadState picks where the image comes from, AllocMips makes room for the
 * levels, and Upload creates the device texture when there is none and copies the levels in
 * through Lock and Unlock. Attaching a device texture overwrites the handle's size and format, so
 * later steps take the full size from the level table. A borrowed handle only points at a device
 * texture held elsewhere: it neither uploads nor releases it. Destroy gives up all that the handle
 * holds and then deletes it.
 */
#include "core/base/texture.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/fonttable.h"
#include "core/base/texturerelease.h"
#include "core/base/texturerendersource.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/texturedesc.h"
#include "kernel/config/engineconfig.h"

namespace TextureLevels {

bool IsBlockFormat(uint32_t format) {
  return format == 9 || format == 10 || format == 11 || format == 31 || format == 32 || format == 35 || format == 36;
}

// A block covers 16 pixels, so it takes bits x 16 / 8 = bits x 2 bytes; sides under 4 still count
// as one block. At 4 bits per pixel a 64x64 block level is 4 x 16 x 16 x 2 = 2048 bytes. With a
// height of 1 the result is one row of blocks, which CopyLevel relies on.
uint32_t LevelSize(uint32_t width, uint32_t height, uint32_t format) {
  const uint32_t bits = zev::TextureFormat::BitsPerPixel(format);
  if (IsBlockFormat(format)) {
    const uint32_t bw = width / 4 ? width / 4 : 1, bh = height / 4 ? height / 4 : 1;
    return bits * bw * bh * 2;
  }
  return width * bits * height / 8;
}

}  // namespace TextureLevels

// The loop runs over EntryCount(), so levelCount and sliceCount must still be those the array was
// allocated with. Pixels come from aligned_alloc and go back through free; null entries are
// harmless.
void TextureMipTable::FreeLevels() {
  if (mips) {
    for (uint32_t i = 0; i < EntryCount(); ++i) std::free(mips[i].pixels);
    delete[] mips;
    mips = nullptr;
  }
  delete[] rawBlock;
  rawBlock = nullptr;
}

namespace {

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint32_t Log2(uint32_t v) {
  uint32_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

Texture::Texture() = default;

// The device texture and sampler state are not released here; Destroy does that first. It also
// leaves m_generator and m_mips null, so nothing is freed twice.
Texture::~Texture() {
  FreeGenerator();
  // Both may be shared through the preloader with other textures.
  TextureResources::ReleaseFont(m_font);
  TextureResources::ReleaseMipTable(m_mips);
}

// Release lets the source give up what it holds while it is still a whole object; the delete must
// come after it.
void Texture::FreeGenerator() {
  if (m_generator && m_generator->generator) {
    m_generator->generator->Release();
    delete m_generator->generator;
  }
  delete m_generator;
  m_generator = nullptr;
}

// Pixel data wins over generated, and generated over blank, when several bits are passed.
void Texture::SetLoadState(uint32_t flags, uint32_t generatorKind) {
  if (flags & kPixelData) {
    FreeGenerator();
    m_flags = (m_flags | kPixelData) & ~kGenerated;
  } else if (flags & kGenerated) {
    m_flags &= ~kPixelData;
    // An existing generator record is kept, with its kind and the texture's current size.
    if (m_generator) return;
    m_generator = new (std::nothrow) TextureGeneratorRecord{nullptr, generatorKind};
    if (!m_generator) return;
    m_flags |= kGenerated;
    m_width = m_height = 128;
    m_format = 0;
  } else if (flags & kBlank) {
    FreeGenerator();
    m_flags = (m_flags | kBlank) & ~(kPixelData | kGenerated);
  }
}

// Counts levels until the shorter side reaches 1: 256x64 gives min(8, 6) + 1 = 7. Sides that are
// not powers of two get a single level. Cubes stop at 5, and a nonzero m_maxMips lowers the count
// further.
uint32_t Texture::CalcMipCount() const {
  if (m_mipMode == 1) return 1;
  if (!IsPowerOfTwo(m_width) || !IsPowerOfTwo(m_height)) return 1;
  uint32_t count = Min(Log2(m_width), Log2(m_height)) + 1;
  if (IsCube() && count > 5) count = 5;
  if (m_maxMips != 0 && count >= m_maxMips) count = m_maxMips;
  return count;
}

uint32_t Texture::GetSliceCount() const {
  if (IsCube()) return 6;
  // The depth is known only from the device texture, so a volume without one has no slices and
  // AllocMips makes an empty table for it.
  if (m_kind == kKindVolume) return m_gfxTexture ? m_gfxTexture->m_Desc.Depth() : 0;
  return 1;
}

bool Texture::AllocMips(uint32_t format) {
  if (m_mips) {
    m_mips->FreeLevels();
  } else {
    m_mips = new (std::nothrow) TextureMipTable;
    if (!m_mips) return false;
  }
  *m_mips = TextureMipTable{};
  m_mips->levelCount = static_cast<uint8_t>(CalcMipCount());
  m_mips->format = static_cast<uint8_t>(format);
  m_mips->usage = (m_flags & kUsage2) ? 2 : (m_flags & kUsage4) ? 4 : 0;
  m_mips->flags = IsCube() ? TextureMipTable::kCube : 0;
  m_mips->sliceCount = static_cast<uint8_t>(GetSliceCount());
  const uint32_t entries = m_mips->EntryCount();
  if (entries == 0) return true;
  m_mips->mips = new (std::nothrow) TextureMip[entries];
  if (!m_mips->mips) return false;
  for (uint32_t s = 0; s < m_mips->sliceCount; ++s) {
    for (uint32_t l = 0; l < m_mips->levelCount; ++l) {
      TextureMip& mip = m_mips->mips[l + s * m_mips->levelCount];
      mip.width = static_cast<uint16_t>(m_width >> l);
      mip.height = static_cast<uint16_t>(m_height >> l);
      const uint32_t size = TextureLevels::LevelSize(mip.width, mip.height, format);
      // aligned_alloc wants a size that is a multiple of the alignment, so 8 bytes become 16.
      mip.pixels = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) & ~15u));
      if (!mip.pixels) {
        // Levels not reached yet are null from TextureMip's initialisers. The count is cleared
        // only after the free, which needs it to walk the array.
        m_mips->FreeLevels();
        m_mips->levelCount = 0;
        return false;
      }
    }
  }
  return true;
}

void Texture::ReleaseMips() {
  TextureResources::ReleaseMipTable(m_mips);
  m_mips = nullptr;
}

uint8_t* Texture::GetMipData(uint32_t level, uint32_t slice) const {
  if (!m_mips || !m_mips->mips || level >= m_mips->levelCount || slice >= m_mips->sliceCount) return nullptr;
  return m_mips->mips[level + slice * m_mips->levelCount].pixels;
}

// Stores the pointer and takes over the device texture's size, which is smaller than the full
// image when levels were skipped. Null changes nothing.
void Texture::SetDeviceTexture(zev::GfxTexture* texture) {
  if (!texture) return;
  m_gfxTexture = texture;
  m_width = texture->m_Desc.mu16_Width;
  m_height = texture->m_Desc.mu16_Height;
  m_format = static_cast<uint8_t>(texture->m_Desc.FormatKind());
}

void Texture::DropDeviceTexture() {
  zev::GfxTexture* texture = m_gfxTexture;
  if (!texture) return;
  m_gfxTexture = nullptr;
  // A borrowed device texture is only forgotten; its reference belongs to another holder.
  if (m_flags & kBorrowed) return;
  texture->Unbind();
  texture->Release();
}

// Works only on a borrowed handle. Filter bits are merged, never cleared, and the sampler state is
// rebuilt only when that adds a bit. A source without a device texture leaves the current one
// attached.
void Texture::CopyFrom(const Texture* source) {
  if (!(m_flags & kBorrowed) || !source) return;
  m_flags |= kCopied;
  m_kind = source->m_kind;
  const uint8_t filters = static_cast<uint8_t>(m_filterFlags | source->m_filterFlags);
  if (filters != m_filterFlags) {
    m_filterFlags = filters;
    const zev::GfxTexture* shown = source->m_gfxTexture ? source->m_gfxTexture : m_gfxTexture;
    CreateSamplerState(shown ? shown->GetDevice() : nullptr);
  }
  if (source->m_gfxTexture) SetDeviceTexture(source->m_gfxTexture);
}

void Texture::ClearTopLevel(uint32_t rowBytes) {
  void* data = nullptr;
  int32_t pitch = 0;
  if (!Lock(&data, &pitch, 0, 0, 0)) return;
  auto* row = static_cast<uint8_t*>(data);
  if (static_cast<uint32_t>(pitch) == rowBytes) {
    std::memset(row, 0, static_cast<size_t>(rowBytes) * m_height);
  } else if (static_cast<uint32_t>(pitch) > rowBytes) {
    // The pitch can be wider than the pixels, so only the visible bytes of each row are cleared.
    for (uint32_t y = 0; y < m_height; ++y, row += pitch) std::memset(row, 0, rowBytes);
  }
  Unlock();
}

bool Texture::CreateDeviceTexture(zev::GraphicsDevice* device) {
  // A raw data block has no levels to show and needs no device texture.
  if (m_mips && m_mips->IsRaw()) return true;
  ReleaseDeviceTexture();
  if (!device) return false;
  zev::TextureDesc desc = zev::TextureDesc::Make(zev::TextureDesc::kMipChain, m_width, m_height, 0, 1);
  if (!(m_flags & kUsage2) || (m_flags & kDescFlag20000000)) desc.mu32_Flags |= 0x20000000;
  if (m_flags & kDescFlag10000000) desc.mu32_Flags |= 0x10000000;
  uint32_t clearRow = 0;
  if (m_flags & kGenerated) {
    desc.mu32_Flags |= (m_generator && m_generator->kind == 1) ? 9u : 4u;
    desc.mu16_Width = m_width;
    desc.mu16_Height = m_height;
    clearRow = static_cast<uint32_t>(m_width) * 4;
  } else if (m_flags & kBlank) {
    desc.SetFormatKind(m_format);
    desc.SetMipCount(CalcMipCount());
    desc.mu32_Flags |= 4;
    clearRow = static_cast<uint32_t>(m_width) * zev::TextureFormat::BitsPerPixel(m_format) / 8;
  } else if (m_flags & kPixelData) {
    if (!m_mips || !m_mips->mips || m_mips->EntryCount() == 0) return false;
    // EntryCount() is nonzero here, so levelCount is at least 1 and the subtraction cannot wrap.
    // With 9 levels from 256x256 and a skip of 2, the device texture is 64x64 with 7 levels.
    const uint32_t skip = Min(m_mipSkip, m_mips->levelCount - 1u);
    uint32_t w = m_mips->mips[0].width >> skip, h = m_mips->mips[0].height >> skip;
    if (m_mips->format >= 9 && m_mips->format <= 11) {
      if (w < 4) w = 4;
      if (h < 4) h = 4;
    }
    desc.mu16_Width = static_cast<uint16_t>(w);
    desc.mu16_Height = static_cast<uint16_t>(h);
    desc.SetMipCount(m_mips->levelCount > m_mipSkip ? m_mips->levelCount - m_mipSkip : 1);
    desc.SetFormatKind(m_mips->format);
    if (m_mips->sliceCount > 1 && !(m_mips->flags & TextureMipTable::kCube)) desc.SetDepth(m_mips->sliceCount);
    if (m_mips->flags & TextureMipTable::kCube) desc.SetShape(zev::TextureDesc::kShapeCube);
  } else {
    return false;
  }
  zev::GfxTexture* texture = device->CreateTexture(desc);
  if (!texture) return false;
  SetDeviceTexture(texture);
  // Needs SetDeviceTexture first: the clear locks through m_gfxTexture and reads m_height.
  if (clearRow) ClearTopLevel(clearRow);
  if (texture->m_pD3DObject) CreateSamplerState(device);
  return true;
}

bool Texture::CopyLevel(uint32_t level, uint32_t face, const uint8_t* source, uint32_t width, uint32_t height,
                        uint32_t mode) {
  void* data = nullptr;
  int32_t pitch = 0;
  if (!Lock(&data, &pitch, level, mode, face)) return false;
  // For block formats this is one row of blocks: a 64x64 level at 4 bits has 128-byte rows and
  // 2048 bytes in total, so 16 rows are copied.
  const uint32_t row = TextureLevels::LevelSize(width, 1, m_mips->format);
  const uint32_t total = TextureLevels::LevelSize(width, height, m_mips->format);
  auto* out = static_cast<uint8_t*>(data);
  if (static_cast<uint32_t>(pitch) == row) {
    std::memcpy(out, source, total);
  } else if (row < static_cast<uint32_t>(pitch) && row != 0) {
    // A row of 0 bytes, as from a 1-pixel level under 8 bits per pixel, would never advance this
    // loop, hence the check before it.
    for (uint32_t done = 0; done + row <= total; done += row, out += pitch) std::memcpy(out, source + done, row);
  }
  Unlock();
  return true;
}

// Returns 1 once the levels have been gone through or for a raw block, 0 when there is nothing to
// upload or no device texture can be made.
uint32_t Texture::Upload(zev::GraphicsDevice* device) {
  if (m_flags & kBorrowed) return 0;
  if (!m_gfxTexture && !CreateDeviceTexture(device)) return 0;
  if (m_mips && m_mips->IsRaw()) return 1;
  if (!m_mips || !m_mips->mips || m_mips->EntryCount() == 0) return 0;
  const uint32_t skip = Min(m_mipSkip, m_mips->levelCount - 1u);
  // The count comes from the table, not from the texture's size: attaching
  // the device texture has already replaced that size by the skipped one,
  // which would leave the smallest levels never uploaded.
  const uint32_t top = m_mips->levelCount;
  const uint32_t n = top > m_mipSkip ? top - m_mipSkip : 1;
  const uint32_t levels = Min(n, m_gfxTexture->m_Desc.MipCount());
  const uint32_t w0 = m_mips->mips[0].width >> skip, h0 = m_mips->mips[0].height >> skip;
  if (m_mips->flags & TextureMipTable::kCube) {
    for (uint32_t face = 0; face < 6; ++face) {
      uint32_t w = w0, h = h0;
      for (uint32_t v = 0; v < levels; ++v, w >>= 1, h >>= 1) {
        // Device level v is filled from table level v + m_mipSkip. Null levels are passed over.
        if (const uint8_t* source = GetMipData(v + m_mipSkip, face)) CopyLevel(v, face, source, w, h, 0);
      }
    }
  } else if (m_mips->sliceCount < 2) {
    uint32_t w = w0, h = h0;
    for (uint32_t v = 0; v < levels; ++v, w >>= 1, h >>= 1) {
      if (const uint8_t* source = GetMipData(v + m_mipSkip, 0)) CopyLevel(v, 0, source, w, h, 4);
    }
  } else {
    // Depth halves with each level like the sides, and none goes below 1: 8 slices give 8, 4, 2,
    // 1. Smaller levels use only the first slices of the table.
    uint32_t w = w0, h = h0, depth = m_mips->sliceCount;
    for (uint32_t v = 0; v < levels; ++v) {
      void* data = nullptr;
      int32_t pitch = 0;
      if (Lock(&data, &pitch, v, 0, 0)) {
        const uint32_t size = TextureLevels::LevelSize(w, h, m_mips->format);
        for (uint32_t d = 0; d < depth; ++d) {
          const uint8_t* source = GetMipData(v + m_mipSkip, d);
          if (source && static_cast<uint32_t>(m_lock.ms32_SlicePitch) >= size)
            std::memcpy(static_cast<uint8_t*>(data) + static_cast<size_t>(d) * m_lock.ms32_SlicePitch, source, size);
        }
        Unlock();
      }
      if (w >= 2) w >>= 1;
      if (h >= 2) h >>= 1;
      if (depth >= 2) depth >>= 1;
    }
  }
  return 1;
}

// The request is kept in m_lock, which Unlock and the volume upload read back, so a texture can
// have one lock open at a time. The face counts only for cube and faced kinds.
bool Texture::Lock(void** data, int32_t* pitch, uint32_t level, uint32_t mode, uint32_t face) {
  if (!m_gfxTexture || !data) return false;
  m_lock.mu32_Level = level;
  m_lock.mu32_Access = mode;
  m_lock.mu32_Face = (m_kind == kKindCube || m_kind == kKindFaced) ? face : 0;
  if (!m_gfxTexture->Lock(&m_lock)) return false;
  if (pitch) *pitch = m_lock.ms32_Pitch;
  *data = m_lock.mp_Bits;
  return true;
}

void Texture::Unlock() {
  if (m_gfxTexture) m_gfxTexture->Unlock(m_lock.mu32_Level, m_lock.mu32_Face);
}

void Texture::CreateSamplerState(zev::GraphicsDevice* device) {
  zev::SamplerStateDesc desc;
  const bool cube = IsCube();
  const uint8_t u = cube ? 0 : m_addressU, v = cube ? 0 : m_addressV;
  // Address modes above 4 leave the description's default in place.
  if (u <= 4) desc.mu8_AddressU = u;
  if (v <= 4) desc.mu8_AddressV = v;
  if (!(m_filterFlags & 1)) {
    desc.mu8_Filter = 1;
  } else {
    const bool aniso = (m_filterFlags & 2) != 0, second = (m_filterFlags & 4) != 0;
    // Filter flags 7 give 7, 3 give 6 and 5 give 5; with bit 0 alone the result is 4, or 3 when
    // m_mipMode is 1.
    desc.mu8_Filter = aniso && second ? 7 : aniso ? 6 : second ? 5 : (m_mipMode != 1 ? 4 : 3);
  }
  desc.mu8_MaxAnisotropy = static_cast<uint8_t>(app::g_EngineConfig.m_AnisotropyLevel);
  std::memcpy(&desc.mu32_LodBias, &app::g_EngineConfig.m_TextureLodBias, 4);
  // An unchanged description keeps the state and spares the device's cache a lookup.
  if (m_samplerState && std::memcmp(&m_samplerState->m_Desc, &desc, sizeof desc) == 0) return;
  if (!device) return;
  zev::SamplerState* state = device->SamplerStateFor(desc);
  if (!state) return;
  // The old state is let go only once the new one is in hand, so a failed lookup leaves the
  // texture with its former state.
  zev::ReleaseState(m_samplerState);
  m_samplerState = state;
}

// Ends in delete this, so the texture must come from new and must not be touched afterwards.
void Texture::Destroy() {
  if (!(m_flags & kBorrowed)) DropDeviceTexture();
  FreeGenerator();
  ReleaseMips();
  zev::DropState(m_samplerState);
  delete this;
}
