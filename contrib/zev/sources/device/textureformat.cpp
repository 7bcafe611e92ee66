/*
 * Packs texture descriptions and translates the engine's format kinds into Direct3D formats, bit
 * counts and depth or stencil properties. One table, indexed by kind, serves both the bit counts
 * and the format lookup, while three kinds are resolved from formats held by the device. The
 * byte-size accounting is separate: it switches on the Direct3D format and does not read the
 * table.
 */
#include "device/graphicsdevice.h"
#include "device/texturedesc.h"

namespace zev {

// Out-of-range values are cut to their field, so a depth of 256 becomes 0. Kind 8 with one mip,
// shape 1 and depth 1 packs to 0x01002021.
TextureDesc TextureDesc::Make(uint32_t flags, uint16_t width, uint16_t height, uint32_t kind, uint32_t mips,
                              uint32_t shape, uint32_t depth) {
  // The format word starts at zero because each setter replaces only its own bits; the top four,
  // the header value, therefore stay 0.
  TextureDesc desc{flags, width, height, 0, 0};
  desc.SetMipCount(mips);
  desc.SetShape(shape);
  desc.SetDepth(depth);
  desc.SetFormatKind(kind);
  return desc;
}

namespace {

using namespace d3d9;

// Zero bits does not mean an unknown kind: kind 16 has a format but counts 0 bits.
struct KindInfo {
  D3DFORMAT format;  // 0 for the kinds the device chooses
  uint8_t bits;
};

// Kinds 23, 31 and 32 take the device's choices (see FormatOfKind).
constexpr KindInfo kKinds[37] = {
    {D3DFMT_A8R8G8B8, 32},      {D3DFMT_R16F, 16},          {D3DFMT_G16R16F, 32},     {D3DFMT_A16B16G16R16F, 64},
    {D3DFMT_R32F, 32},          {D3DFMT_G32R32F, 64},       {D3DFMT_A32B32G32R32F, 128}, {D3DFMT_D16, 16},
    {D3DFMT_D24S8, 32},         {D3DFMT_DXT1, 4},           {D3DFMT_DXT3, 8},         {D3DFMT_DXT5, 8},
    {D3DFMT_D16, 16},           {D3DFMT_D24S8, 32},         {D3DFMT_R5G6B5, 16},      {D3DFMT_A2R10G10B10, 32},
    {D3DFMT_X8R8G8B8, 0},       {D3DFMT_A8, 8},             {D3DFMT_L8, 8},           {D3DFMT_A8L8, 16},
    {D3DFMT_A4R4G4B4, 16},      {D3DFMT_A4L4, 0},           {FOURCC_NULL, 0},         {0, 32},
    {D3DFMT_A16B16G16R16, 64},  {D3DFMT_L16, 16},           {D3DFMT_G16R16, 32},      {D3DFMT_V16U16, 32},
    {D3DFMT_A2R10G10B10, 0},    {D3DFMT_A2R10G10B10, 0},    {D3DFMT_A16B16G16R16, 0}, {0, 4},
    {0, 8},                     {D3DFMT_A8R8G8B8, 0},       {D3DFMT_G16R16, 32},      {D3DFMT_UNKNOWN, 4},
    {D3DFMT_UNKNOWN, 4},
};

}  // namespace

namespace TextureFormat {

// The kind field is seven bits wide and can hold up to 127, so the bound check covers values past
// the 37 table entries.
uint32_t BitsPerPixel(uint32_t kind) { return kind < 37 ? kKinds[kind].bits : 0; }
// Kinds 8 and 13 are the two D24S8 entries of the table; kind 23 reports no stencil whatever
// format the device holds for it.
bool HasStencil(uint32_t kind) { return kind == 8 || kind == 13; }
bool IsDepth(uint32_t kind) { return kind == 7 || kind == 8 || kind == 12 || kind == 13 || kind == 23; }

}  // namespace TextureFormat

D3DFORMAT GraphicsDevice::FormatOfKind(uint32_t kind) const {
  // The device's kinds are caught before the table, where their format entry is only 0.
  switch (kind) {
    case TextureFormat::kDepthTexture: return m_DepthTextureFormat;
    case TextureFormat::kOneChannelBlock: return m_OneChannelFormat;
    case TextureFormat::kTwoChannelBlock: return m_TwoChannelFormat;
    default: return kind < 37 ? kKinds[kind].format : D3DFMT_UNKNOWN;
  }
}

// The engine's own accounting of texture memory, by texels: block formats
// are not rounded up to whole blocks and formats not listed count 4 bytes a
// texel (A4L4 among them), so this is not the device's memory layout.
uint32_t TextureByteSize(uint32_t width, uint32_t height, D3DFORMAT format) {
  // All arithmetic is 32-bit, so results hold only while the total stays below 4 GiB.
  const uint32_t a = width * height;
  switch (format) {
    case D3DFMT_R8G8B8: return 3 * a;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_V8U8:
    case D3DFMT_D16:
    case D3DFMT_L16:
    case D3DFMT_R16F:
    case D3DFMT_YUY2:
    case FOURCC_DF16: return 2 * a;
    case D3DFMT_A8:
    case D3DFMT_P8:
    case D3DFMT_L8:
    case FOURCC_ATI2:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case FOURCC_BC5S: return a;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F: return 8 * a;
    case D3DFMT_A32B32G32R32F: return 16 * a;
    case FOURCC_ATI1:
    // Half a byte a texel: 4 by 4 gives 8, while 1 by 1 divides down to 0.
    case D3DFMT_DXT1: return a / 2;
    case FOURCC_NULL: return 0;
    default: return 4 * a;
  }
}

}  // namespace zev
