// Texel layouts, colour encoding for clears, and the adapter's format answers.
#include <cstring>

#include "glformats.h"
#include "internal.h"

namespace d3d9::detail {

// Describes texel storage per format, encodes one clear colour into a format's bytes, and answers
// which uses of a format the adapter accepts. The layout table gives a block's edge in texels and
// its size in bytes; pitch, row count and the block-compression test all derive from it. The
// colour encoder is independent of that table and picks its packing by its own switch. The format
// check consults the configured adapter's rules first, then built-in rules that run from the most
// specific to a final yes, so their order matters.
FormatLayout LayoutOf(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_DXT1:
    case FOURCC_ATI1: return {4, 8};
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case FOURCC_ATI2:
    case FOURCC_BC5S: return {4, 16};
    // Zero bytes per texel makes PitchOf return 0 for every width.
    case FOURCC_NULL: return {1, 0};
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_P8:
    case D3DFMT_A4L4: return {1, 1};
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
    case FOURCC_DF16: return {1, 2};
    case D3DFMT_R8G8B8: return {1, 3};
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F: return {1, 8};
    case D3DFMT_A32B32G32R32F: return {1, 16};
    // Every format not listed counts as 4 bytes per texel, D24S8, INTZ, RAWZ and DF24 among them,
    // so a new format of another size needs its own case.
    default: return {1, 4};
  }
}

bool IsDepthFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D16:
    case D3DFMT_D24S8:
    case FOURCC_INTZ:
    case FOURCC_RAWZ:
    case FOURCC_DF16:
    case FOURCC_DF24: return true;
    default: return false;
  }
}

// Rounds the width up to whole blocks before multiplying by their size. A DXT1 row 5 texels wide
// is (5 + 3) / 4 = 2 blocks, so 16 bytes; a width of 0 gives 0.
UINT PitchOf(D3DFORMAT format, UINT width) {
  const FormatLayout layout = LayoutOf(format);
  return (width + layout.blockSize - 1) / layout.blockSize * layout.blockBytes;
}

// Counts rows of blocks, not of texels, to go with PitchOf: a DXT5 image 10 texels high has (10 +
// 3) / 4 = 3 rows.
UINT RowsOf(D3DFORMAT format, UINT height) {
  const FormatLayout layout = LayoutOf(format);
  return (height + layout.blockSize - 1) / layout.blockSize;
}

// Halves the largest dimension, rounding down, until it reaches 1. A 256x64x1 image has 9 levels,
// a 5x5x1 one has 3 (5, 2, 1), and all-zero sizes still give 1.
UINT FullChain(UINT width, UINT height, UINT depth) {
  UINT largest = width > height ? width : height;
  if (depth > largest) largest = depth;
  UINT levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

namespace {

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  // Moves the exponent from the 32-bit bias of 127 to the half's bias of 15; 1.0 gets 15 here and
  // ends as 0x3C00.
  const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
  const uint32_t mantissa = bits & 0x7FFFFFu;
  // Values too small for a normal half become a zero that keeps its sign; no denormals are made.
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  // Values too large become infinity, and so does NaN, because the mantissa is dropped.
  if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  // The 13 low mantissa bits are cut off, not rounded.
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13));
}

template <class T>
UINT Put(uint8_t* out, const T* values, UINT count) {
  std::memcpy(out, values, sizeof(T) * count);
  return static_cast<UINT>(sizeof(T) * count);
}

}  // namespace

// Returns the number of bytes written for one texel, at most 16 (four floats). A format with no
// case returns 0 and leaves `out` untouched, so the caller must check the result.
UINT EncodeColor(D3DFORMAT format, D3DCOLOR color, uint8_t out[16]) {
  const uint32_t a8 = color >> 24, r8 = (color >> 16) & 0xFF, g8 = (color >> 8) & 0xFF, b8 = color & 0xFF;
  const float a = static_cast<float>(a8) / 255.0f, r = static_cast<float>(r8) / 255.0f,
              g = static_cast<float>(g8) / 255.0f, b = static_cast<float>(b8) / 255.0f;
  // Multiplying by 257 repeats the byte in both halves, so 0xFF becomes exactly 0xFFFF and 0x80
  // becomes 0x8080.
  auto to16 = [](uint32_t v8) { return static_cast<uint16_t>(v8 * 257u); };
  switch (format) {
    case D3DFMT_A8R8G8B8:
    // The colour already has this layout, so it is copied whole; for X8R8G8B8 the unused byte
    // carries the alpha.
    case D3DFMT_X8R8G8B8: return Put(out, &color, 1);
    case D3DFMT_R8G8B8: {
      const uint8_t v[3] = {static_cast<uint8_t>(b8), static_cast<uint8_t>(g8), static_cast<uint8_t>(r8)};
      return Put(out, v, 3);
    }
    case D3DFMT_A8: {
      const uint8_t v = static_cast<uint8_t>(a8);
      return Put(out, &v, 1);
    }
    case D3DFMT_L8: {
      // Luminance is taken from red alone, with no weighting of the three channels; A8L8 and L16
      // do the same.
      const uint8_t v = static_cast<uint8_t>(r8);
      return Put(out, &v, 1);
    }
    case D3DFMT_A8L8: {
      const uint8_t v[2] = {static_cast<uint8_t>(r8), static_cast<uint8_t>(a8)};
      return Put(out, v, 2);
    }
    case D3DFMT_L16: {
      const uint16_t v = to16(r8);
      return Put(out, &v, 1);
    }
    case D3DFMT_R5G6B5: {
      // Narrow channels keep their top bits: red 0x80 becomes 16 of 31, which lands in the word as
      // 0x8000.
      const uint16_t v = static_cast<uint16_t>(((r8 >> 3) << 11) | ((g8 >> 2) << 5) | (b8 >> 3));
      return Put(out, &v, 1);
    }
    case D3DFMT_A4R4G4B4: {
      const uint16_t v = static_cast<uint16_t>(((a8 >> 4) << 12) | ((r8 >> 4) << 8) | ((g8 >> 4) << 4) | (b8 >> 4));
      return Put(out, &v, 1);
    }
    case D3DFMT_A2R10G10B10: {
      // Ten-bit channels are scaled so that 255 reaches 1023 (128 gives 513), while alpha keeps
      // only its top two bits.
      const uint32_t v = ((a8 >> 6) << 30) | ((r8 * 1023u / 255u) << 20) | ((g8 * 1023u / 255u) << 10) |
                         (b8 * 1023u / 255u);
      return Put(out, &v, 1);
    }
    case D3DFMT_G16R16: {
      const uint16_t v[2] = {to16(r8), to16(g8)};
      return Put(out, v, 2);
    }
    case D3DFMT_A16B16G16R16: {
      const uint16_t v[4] = {to16(r8), to16(g8), to16(b8), to16(a8)};
      return Put(out, v, 4);
    }
    case D3DFMT_R16F: {
      const uint16_t v = FloatToHalf(r);
      return Put(out, &v, 1);
    }
    case D3DFMT_G16R16F: {
      const uint16_t v[2] = {FloatToHalf(r), FloatToHalf(g)};
      return Put(out, v, 2);
    }
    case D3DFMT_A16B16G16R16F: {
      const uint16_t v[4] = {FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(a)};
      return Put(out, v, 4);
    }
    case D3DFMT_R32F: return Put(out, &r, 1);
    case D3DFMT_G32R32F: {
      const float v[2] = {r, g};
      return Put(out, v, 2);
    }
    case D3DFMT_A32B32G32R32F: {
      const float v[4] = {r, g, b, a};
      return Put(out, v, 4);
    }
    default: return 0;
  }
}

namespace {

bool IsVendorFormat(D3DFORMAT format) {
  switch (format) {
    case FOURCC_INTZ:
    case FOURCC_RAWZ:
    case FOURCC_DF16:
    case FOURCC_DF24:
    case FOURCC_ATI1:
    case FOURCC_ATI2:
    case FOURCC_BC5S:
    case FOURCC_NULL: return true;
    default: return false;
  }
}

bool IsBlockFormat(D3DFORMAT format) { return LayoutOf(format).blockSize == 4; }

}  // namespace

bool KnownFormat(D3DFORMAT format) {
  GlFormat form;
  // Only the yes or no of the lookup is used here, and `form` is discarded. The formats named
  // beside it count as known whatever the lookup says.
  return GlFormatOf(format, false, &form) || format == D3DFMT_YUY2 || format == FOURCC_NULL ||
         format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32;
}

namespace {

// The formats an adapter with depth textures makes as sampled depth.
bool IsSampledDepthFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D24S8:
    case D3DFMT_D16:
    case FOURCC_INTZ:
    case FOURCC_RAWZ:
    case FOURCC_DF16:
    case FOURCC_DF24: return true;
    default: return false;
  }
}

}  // namespace

HRESULT CheckFormat(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format, const AdapterOptions& options) {
  const testing::AdapterConfig& config = testing::CurrentAdapter();
  // The first matching rule wins and overrides everything below, even the answer for
  // D3DFMT_UNKNOWN, so specific rules must come before general ones. A type of 0 matches any
  // resource type; a usage must match exactly, not just share bits.
  for (UINT i = 0; i < config.ruleCount; ++i) {
    const testing::FormatRule& rule = config.rules[i];
    if (rule.format != format) continue;
    if (rule.type != 0 && rule.type != type) continue;
    if (rule.usage != testing::kAnyUsage && usage != rule.usage) continue;
    return rule.answer;
  }
  if (format == D3DFMT_UNKNOWN) return D3DERR_INVALIDCALL;
  if (!KnownFormat(format)) return D3DERR_NOTAVAILABLE;
  // Must come before the vendor test below, which would refuse INTZ and its kind. The usage has to
  // be depth-stencil alone; with any further flag the query falls through to the general rules.
  if (options.depthTextures && usage == D3DUSAGE_DEPTHSTENCIL && type == D3DRTYPE_TEXTURE &&
      IsSampledDepthFormat(format))
    return D3D_OK;
  if (type == D3DRTYPE_VOLUMETEXTURE && !(config.caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) {
    return D3DERR_NOTAVAILABLE;
  }
  if (IsVendorFormat(format)) return D3DERR_NOTAVAILABLE;
  const bool depthUse = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
  // Vendor depth formats have been refused by now, so only D16 and D24S8 get in here.
  if (IsDepthFormat(format)) {
    // Depth formats serve as depth surfaces; sampling them is a vendor matter.
    return depthUse && type == D3DRTYPE_SURFACE && !(usage & D3DUSAGE_RENDERTARGET) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  if (depthUse) return D3DERR_NOTAVAILABLE;
  // Index formats pass KnownFormat but are refused for every resource type, unless a configured
  // rule answered earlier.
  if (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) return D3DERR_NOTAVAILABLE;
  // Block-compressed formats can be neither render targets nor have their mip levels generated;
  // plain use goes on to succeed.
  if (IsBlockFormat(format) && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP))) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_RENDERTARGET) && (format == D3DFMT_P8 || format == D3DFMT_YUY2)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

}  // namespace d3d9::detail
