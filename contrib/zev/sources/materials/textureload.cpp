/*
 * Decodes the two stored forms of a texture, its description and its pixel levels, over many
 * format versions. Both readers collect values in locals and write the destination only once the
 * whole payload has proved readable. The one exception is a generated texture, which must take its
 * flags early so that its render source can be made; DropGenerator undoes that on failure. Fields
 * are found purely by position, so each version's skips must match its layout exactly.
 */
#include "materials/textureload.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/texture.h"
#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "materials/rendersourcekinds.h"

namespace TextureResources {

namespace {

// Returns false so that a caller can log and give up in one statement.
bool Fail(const char* what) {
  APP_Log("Texture resource damaged: %s", what);
  return false;
}

// Drops a generator made while the description was read and gives the
// texture its flags back, so that a damaged payload changes nothing.
void DropGenerator(Texture* texture, uint32_t flags) {
  texture->SetLoadState(Texture::kPixelData, 0);
  // Written after SetLoadState, so the old flags stand whatever that call did to them.
  texture->m_flags = flags;
}

}  // namespace

bool LoadTexture(Texture* texture, StreamReader& stream, uint32_t version,
                 const zev::RenderSourcePrototypes* prototypes) {
  if (version < 10) return true;
  SettingsReader in(stream);
  if (version == 10) in.Skip(8);
  uint32_t flags = in.U32("m_flags");
  uint8_t filterFlags = 1, kind = 0;
  // The masks run from the newest rule a version misses to the oldest, and this one leaves bits
  // 21, 25 to 27 and 30 alone because the step for versions below 16 still reads them.
  if (version < 12) flags &= 0x5FEFF8FFu;
  if (version < 15) flags &= ~0x410u;
  if (version < 16) {
    // Bits 25, 26 and 27 move down to bits 0, 1 and 2: flags of 0x0A000000 give a filter value of
    // 5. Bit 21 then selects a cube before bit 30 can select a volume, and the moved bits are
    // cleared from flags last.
    filterFlags = static_cast<uint8_t>(((flags >> 25) & 1) | (((flags >> 26) & 1) << 1) | (((flags >> 27) & 1) << 2));
    if (flags & (1u << 21))
      kind = Texture::kKindCube;
    else if (flags & (1u << 30))
      kind = Texture::kKindVolume;
    flags &= 0xB11FFF7Fu;
  } else {
    filterFlags = in.U8("m_filterFlags");
    kind = in.U8("m_kind");
  }
  const uint16_t width = in.U16("m_width");
  uint16_t height = in.U16("m_height");
  // A cube may be stored as a strip of six faces. 64 by 384 becomes 64 by 64, the size of one
  // face.
  if (kind == Texture::kKindCube && height == 6u * width) height = width;
  const uint8_t format = in.U8("m_format");
  const uint8_t resourceByte = in.U8("m_resourceByte");
  in.Skip(version >= 13 ? 2 : 1);
  const uint8_t addressU = in.U8("m_addressU");
  const uint8_t addressV = in.U8("m_addressV");
  const uint32_t fontKey = in.U32("fontKey");
  const uint32_t resourceWord = in.U32("m_resourceWord");
  const uint16_t maxMips = in.U16("m_maxMips");
  in.Skip(16);
  if (version >= 17) in.Skip(4);
  // Bytes that belong to pixel data are present only with that flag, 9 of them before version 11
  // and 5 from then on.
  if (flags & Texture::kPixelData) in.Skip(version < 11 ? 9 : 5);
  // The generator's parameters come next; it is made for the texture
  // here, so the texture takes the flags read so far first.
  const uint32_t flagsBefore = texture->m_flags;
  bool generated = false;
  if (flags & Texture::kGenerated) {
    texture->m_flags = flags;
    texture->SetLoadState(flags, 2);
    generated = true;
    if (!zev::LoadRenderSource(texture, stream, prototypes)) {
      DropGenerator(texture, flagsBefore);
      return Fail("render source parameters");
    }
    // Making the source may have changed the texture's flags; without this read the assignment
    // below would put the earlier value back.
    flags = texture->m_flags;
  }
  if (flags & Texture::kUsage2) in.Skip(8);
  if (version < 12 && (flags & Texture::kDescFlag20000000)) in.Skip(8);
  // Scale 1 and offset 0 leave colours unchanged, which is what versions without these fields get.
  mth::Vector4 scale{1, 1, 1, 1}, offset{0, 0, 0, 0};
  if (version >= 14) {
    scale = in.Vector4("m_colorScaleAndOffset[0]");
    offset = in.Vector4("m_colorScaleAndOffset[1]");
  }
  const uint32_t dataKey = in.U32("m_dataKey");
  if (version == 18) in.Skip(4);
  // One test after the last read covers all the reads above, so no member but the flags and load
  // state has been touched when the stream runs short.
  if (!in.Ok()) {
    if (generated) DropGenerator(texture, flagsBefore);
    return Fail("texture description cut short");
  }

  texture->m_flags = flags;
  texture->m_filterFlags = filterFlags;
  texture->m_kind = kind;
  texture->SetLoadState(flags, 2);
  texture->m_width = width;
  texture->m_height = height;
  texture->m_format = format;
  texture->m_resourceByte = resourceByte;
  texture->m_addressU = addressU;
  texture->m_addressV = addressV;
  texture->m_fontKey = fontKey;
  texture->m_font = nullptr;
  texture->m_resourceWord = resourceWord;
  // Only the low byte is kept: a stored 0x0105 becomes 5.
  texture->m_maxMips = static_cast<uint8_t>(maxMips & 0xFF);
  texture->m_colorScale = scale;
  texture->m_colorOffset = offset;
  texture->m_dataKey = dataKey;
  // Its sampler state is taken with its device texture, on that device.
  return true;
}

bool LoadMipTable(TextureMipTable* table, StreamReader& stream, uint32_t mipSkip) {
  SettingsReader in(stream);
  const uint32_t dataVersion = in.U32("version");
  TextureMipTable read;
  read.format = in.U8("format");
  read.levelCount = in.U8("levelCount");
  read.flags = in.U8("flags");
  read.usage = in.U8("usage");
  in.Skip(1);
  if (dataVersion > 1) {
    // From data version 2 the count is stored, with 0 taken as 1. Earlier data implies it, six for
    // a cube and one otherwise.
    read.sliceCount = in.U8("sliceCount");
    if (read.sliceCount == 0) read.sliceCount = 1;
  } else {
    read.sliceCount = (read.flags & TextureMipTable::kCube) ? 6 : 1;
  }
  if (!in.Ok()) return Fail("texture data header cut short");

  if (read.IsRaw()) {
    uint8_t bytes[4];
    in.Bytes(bytes, 4, "length");  // most significant byte first in every file
    const uint32_t length = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    if (!in.Ok() || length > in.Remaining()) return Fail("raw block longer than the resource");
    // The block starts with the length in the machine's own byte order, followed by the raw bytes.
    // Stored bytes 00 00 01 00 mean 256, so 260 bytes are allocated.
    read.rawBlock = new (std::nothrow) uint8_t[static_cast<size_t>(length) + 4];
    if (!read.rawBlock) return false;
    std::memcpy(read.rawBlock, &length, 4);
    in.Bytes(read.rawBlock + 4, length, "raw");
    table->FreeLevels();
    *table = read;
    return true;
  }

  // The upper limit also keeps the shifts by level below at 15 or less.
  if (read.levelCount == 0 || read.levelCount > kMaxLevels) return Fail("level count out of range");
  if ((read.flags & TextureMipTable::kCube) && read.sliceCount != 6) return Fail("cube without six faces");
  // Each entry takes at least its four size bytes: a count the stream
  // cannot hold is refused before the array is made.
  const uint32_t entries = read.EntryCount();
  // Dividing the remaining bytes avoids a product that could overflow. Six faces of three levels
  // are 18 entries and need at least 72 bytes.
  if (entries > in.Remaining() / 4) return Fail("more levels than the resource holds");
  read.mips = new (std::nothrow) TextureMip[entries];
  if (!read.mips) return false;

  // A skip of levelCount or more loads sizes only and still succeeds.
  const uint32_t skip = mipSkip < read.levelCount ? mipSkip : read.levelCount;
  uint32_t topWidth = 0, topHeight = 0;
  bool ok = true;
  for (uint32_t s = 0; s < read.sliceCount && ok; ++s) {
    for (uint32_t l = 0; l < read.levelCount && ok; ++l) {
      // Entries are grouped by slice: with four levels, level 1 of slice 2 is entry 9.
      TextureMip& mip = read.mips[l + s * read.levelCount];
      mip.width = in.U16("width");
      mip.height = in.U16("height");
      if (s == 0 && l == 0) {
        topWidth = mip.width;
        topHeight = mip.height;
      }
      // Every level has the halved size of the top (at least one pixel), so
      // the upload never reads past a level's pixels.
      const uint32_t w = topWidth >> l, h = topHeight >> l;
      if (!in.Ok() || mip.width != (w ? w : 1) || mip.height != (h ? h : 1) || topWidth == 0 || topHeight == 0) {
        ok = Fail("level size does not follow the top level");
        break;
      }
      const uint32_t size = TextureLevels::LevelSize(mip.width, mip.height, read.format);
      if (size > in.Remaining()) {
        ok = Fail("level pixels past the end of the resource");
        break;
      }
      if (l < skip) {
        in.Skip(size);
        continue;
      }
      // aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes become 32.
      // Running out of memory is not treated as damage: the level stays without pixels and reading
      // goes on.
      mip.pixels = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) & ~15u));
      if (mip.pixels)
        in.Bytes(mip.pixels, size, "pixels");
      else
        in.Skip(size);  // not uploaded
      if (!in.Ok()) ok = Fail("texture data cut short");
    }
  }
  if (!ok) {
    read.FreeLevels();
    return false;
  }
  // The old levels go only now that the new ones are complete, and before the assignment
  // overwrites the pointers to them.
  table->FreeLevels();
  *table = read;
  return true;
}

}  // namespace TextureResources
