// Direct3D formats in OpenGL, and the CPU conversions uploads need.
#include "glformats.h"

#include "glapi.h"

namespace d3d9::detail {

namespace {

// Maps Direct3D formats to a GL internal format, upload layout, channel swizzle and flags, and
// decodes DXT blocks in software. Small builders fill a GlFormat, GlFormatOf picks one of them in
// a switch and then exchanges the internal format for an sRGB one if asked. When the driver has no
// S3TC, GlFormatOf hands back a BGRA texture format tagged with a conversion, and DecodeDxtBlock
// makes texels in that layout. Nothing here keeps state or calls GL.
GlFormat Plain(GLenum internalFormat, GLenum format, GLenum type, bool renderable = true) {
  GlFormat f;
  f.internalFormat = internalFormat;
  f.format = format;
  f.type = type;
  f.renderable = renderable;
  return f;
}

// Works on a copy, so it can wrap another builder in one expression. Each argument names the
// source channel that the shader's r, g, b or a reads: L8 passes red three times and GL_ONE, so a
// texel of 255 reads as opaque white.
GlFormat Swizzled(GlFormat f, GLint r, GLint g, GLint b, GLint a) {
  f.swizzle[0] = r;
  f.swizzle[1] = g;
  f.swizzle[2] = b;
  f.swizzle[3] = a;
  return f;
}

// format and type stay 0 because GL uploads compressed data by internal format and byte size, with
// no pixel layout.
GlFormat Block(GLenum internalFormat) {
  GlFormat f;
  f.internalFormat = internalFormat;
  f.compressed = true;
  return f;
}

// Block formats the driver cannot take are decoded into 8-bit BGRA texels.
GlFormat DecodedBlock(GlConversion conversion) {
  // GL could draw into RGBA8, but these texels replace a block format, which is not renderable in
  // its compressed form either.
  GlFormat f = Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false);
  f.conversion = conversion;
  return f;
}

// The stencil flag tells whether the stencil bits are used, not whether the GL format has them:
// DF24 is stored as GL_DEPTH24_STENCIL8 and still passes false.
GlFormat Depth(GLenum internalFormat, GLenum format, GLenum type, bool stencil) {
  GlFormat f = Plain(internalFormat, format, type);
  f.depth = true;
  f.stencil = stencil;
  // Sampled, a depth texture gives its depth in every channel.
  return Swizzled(f, GL_RED, GL_RED, GL_RED, GL_RED);
}

}  // namespace

// Writes *out only on success; an unlisted format returns false and leaves it as it was.
bool GlFormatOf(D3DFORMAT format, bool s3tc, GlFormat* out, bool srgb) {
  GlFormat f;
  switch (format) {
    // Direct3D keeps A8R8G8B8 as the bytes B, G, R, A.
    case D3DFMT_A8R8G8B8: f = Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE); break;
    // The unused byte is kept (a clear writes it, a read-back returns it)
    // and reads as one in shaders.
    case D3DFMT_X8R8G8B8: f = Swizzled(Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE), 0, 0, 0, GL_ONE); break;
    case D3DFMT_R8G8B8: f = Plain(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, false); break;
    case D3DFMT_R5G6B5: f = Plain(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5); break;
    case D3DFMT_X1R5G5B5:
      f = Swizzled(Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV), 0, 0, 0, GL_ONE);
      break;
    // With GL_BGRA, a _REV type puts blue in the lowest bits and alpha in the highest, as Direct3D
    // packs it: 0xFC00 is alpha 1, red 31, green and blue 0. The 4:4:4:4 and 2:10:10:10 formats
    // work the same way.
    case D3DFMT_A1R5G5B5: f = Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV); break;
    case D3DFMT_A4R4G4B4: f = Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV); break;
    case D3DFMT_A2R10G10B10: f = Plain(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV); break;
    case D3DFMT_A8: f = Swizzled(Plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE), GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    case D3DFMT_L8: f = Swizzled(Plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE), GL_RED, GL_RED, GL_RED, GL_ONE); break;
    // A palette index; no palette is ever set, so it reads as a value.
    case D3DFMT_P8: f = Plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE, false); break;
    case D3DFMT_A8L8: f = Swizzled(Plain(GL_RG8, GL_RG, GL_UNSIGNED_BYTE), GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case D3DFMT_A4L4:
      // The swizzle takes luminance from red and alpha from green, so the conversion has to write
      // them in that order. A texel grows from one byte to two.
      f = Swizzled(Plain(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false), GL_RED, GL_RED, GL_RED, GL_GREEN);
      f.conversion = GlConversion::A4L4ToRG8;
      break;
    case D3DFMT_L16: f = Swizzled(Plain(GL_R16, GL_RED, GL_UNSIGNED_SHORT), GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case D3DFMT_V8U8: f = Swizzled(Plain(GL_RG8_SNORM, GL_RG, GL_BYTE, false), 0, 0, GL_ONE, GL_ONE); break;
    case D3DFMT_V16U16: f = Swizzled(Plain(GL_RG16_SNORM, GL_RG, GL_SHORT, false), 0, 0, GL_ONE, GL_ONE); break;
    // Two-channel formats read one in their missing channels.
    case D3DFMT_G16R16: f = Swizzled(Plain(GL_RG16, GL_RG, GL_UNSIGNED_SHORT), 0, 0, GL_ONE, GL_ONE); break;
    // Direct3D names channels from the highest bits down, so red comes first in memory and the
    // order is RGBA, not BGRA.
    case D3DFMT_A16B16G16R16: f = Plain(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT); break;
    case D3DFMT_R16F: f = Swizzled(Plain(GL_R16F, GL_RED, GL_HALF_FLOAT), 0, GL_ONE, GL_ONE, GL_ONE); break;
    case D3DFMT_G16R16F: f = Swizzled(Plain(GL_RG16F, GL_RG, GL_HALF_FLOAT), 0, 0, GL_ONE, GL_ONE); break;
    case D3DFMT_A16B16G16R16F: f = Plain(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT); break;
    case D3DFMT_R32F: f = Swizzled(Plain(GL_R32F, GL_RED, GL_FLOAT), 0, GL_ONE, GL_ONE, GL_ONE); break;
    case D3DFMT_G32R32F: f = Swizzled(Plain(GL_RG32F, GL_RG, GL_FLOAT), 0, 0, GL_ONE, GL_ONE); break;
    case D3DFMT_A32B32G32R32F: f = Plain(GL_RGBA32F, GL_RGBA, GL_FLOAT); break;
    // The RGBA variant is needed because DXT1 blocks can hold transparent texels; the RGB one
    // would lose them.
    case D3DFMT_DXT1: f = s3tc ? Block(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT) : DecodedBlock(GlConversion::Dxt1ToBgra); break;
    // DXT2 differs from DXT3, and DXT4 from DXT5, only in having colour premultiplied by alpha;
    // the block layout is the same.
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: f = s3tc ? Block(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) : DecodedBlock(GlConversion::Dxt3ToBgra); break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: f = s3tc ? Block(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) : DecodedBlock(GlConversion::Dxt5ToBgra); break;
    // RGTC is a separate feature from S3TC, so the s3tc flag plays no part here and there is no
    // decoded form.
    case FOURCC_ATI1: f = Swizzled(Block(GL_COMPRESSED_RED_RGTC1), GL_RED, GL_RED, GL_RED, GL_RED); break;
    case FOURCC_ATI2: f = Swizzled(Block(GL_COMPRESSED_RG_RGTC2), 0, 0, GL_ONE, GL_ONE); break;
    case FOURCC_BC5S: f = Swizzled(Block(GL_COMPRESSED_SIGNED_RG_RGTC2), 0, 0, GL_ONE, GL_ONE); break;
    // Depth formats, also those the vendor formats make readable as textures.
    case D3DFMT_D16:
    case FOURCC_DF16: f = Depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false); break;
    // Depth is in the upper 24 bits and stencil in the lower 8: 0x80000001 is depth 0x800000 with
    // stencil 1.
    case D3DFMT_D24S8:
    case FOURCC_INTZ:
    case FOURCC_RAWZ: f = Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, true); break;
    // 24 bits of depth in a 32-bit texel, the low byte unused.
    case FOURCC_DF24: f = Depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false); break;
    default: return false;
  }
  if (srgb) {
    // Chosen by internal format, so X8R8G8B8 and CPU-decoded DXT textures switch along with
    // A8R8G8B8. Other formats ignore the request and keep srgb false.
    switch (f.internalFormat) {
      case GL_RGBA8: f.internalFormat = GL_SRGB8_ALPHA8; f.srgb = true; break;
      case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: f.internalFormat = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT; f.srgb = true; break;
      case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT: f.internalFormat = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT; f.srgb = true; break;
      case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: f.internalFormat = GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT; f.srgb = true; break;
      default: break;
    }
  }
  *out = f;
  return true;
}

namespace {

void Expand565(uint16_t c, uint8_t rgb[3]) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  // Copying the top bits into the low ones makes the range reach its end: 31 gives 248 | 7 = 255,
  // where a shift alone would stop at 248.
  rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
  rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
  rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// The colour half of a block: two 5:6:5 end points and 2-bit indices.
// DXT1 with c0 <= c1 has three colours and transparent black.
void DecodeColours(const uint8_t* block, bool dxt1, uint8_t out[64]) {
  const uint16_t c0 = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const uint16_t c1 = static_cast<uint16_t>(block[2] | (block[3] << 8));
  uint8_t palette[4][4];
  uint8_t e0[3], e1[3];
  Expand565(c0, e0);
  Expand565(c1, e1);
  // The packed values are compared, not the expanded ones, and equal end points take the
  // three-colour branch. DXT3 and DXT5 blocks have four colours in either order.
  const bool four = !dxt1 || c0 > c1;
  for (int k = 0; k < 3; ++k) {
    palette[0][k] = e0[k];
    palette[1][k] = e1[k];
    if (four) {
      // Adding 1 before dividing by 3 rounds to nearest: end points 1 and 0 give 3 / 3 = 1 here
      // and 2 / 3 = 0 below.
      palette[2][k] = static_cast<uint8_t>((2 * e0[k] + e1[k] + 1) / 3);
      palette[3][k] = static_cast<uint8_t>((e0[k] + 2 * e1[k] + 1) / 3);
    } else {
      palette[2][k] = static_cast<uint8_t>((e0[k] + e1[k]) / 2);
      palette[3][k] = 0;
    }
  }
  palette[0][3] = palette[1][3] = palette[2][3] = 255;
  palette[3][3] = four ? 255 : 0;
  for (int i = 0; i < 16; ++i) {
    // Each index byte covers a row, leftmost texel in the lowest bits: texel 6 is in byte 5, bits
    // 4 and 5.
    const int index = (block[4 + i / 4] >> ((i % 4) * 2)) & 3;
    out[i * 4 + 0] = palette[index][2];  // B
    out[i * 4 + 1] = palette[index][1];  // G
    out[i * 4 + 2] = palette[index][0];  // R
    out[i * 4 + 3] = palette[index][3];
  }
}

}  // namespace

// Reads 8 bytes for DXT1 and 16 for the others. A format that is not DXT1, DXT2 or DXT3 is decoded
// as DXT5.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]) {
  if (format == D3DFMT_DXT1) {
    DecodeColours(block, true, out);
    return;
  }
  // The colour half follows 8 bytes of alpha. It must be decoded first, since it writes an alpha
  // of 255 that the code below replaces.
  DecodeColours(block + 8, false, out);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      const int nibble = (block[i / 2] >> ((i % 2) * 4)) & 15;
      // Multiplying by 17 spreads 0-15 over 0-255: 8 becomes 136 and 15 becomes 255.
      out[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
    }
    return;
  }
  // Two 8-bit end points and 3-bit indices; a0 <= a1 has six steps, 0 and 255.
  const uint32_t a0 = block[0], a1 = block[1];
  uint8_t alpha[8];
  alpha[0] = static_cast<uint8_t>(a0);
  alpha[1] = static_cast<uint8_t>(a1);
  if (a0 > a1) {
    // Six steps between the end points, rounded by the + 3: for 255 and 0, alpha[2] is 1533 / 7 =
    // 219 and alpha[7] is 258 / 7 = 36.
    for (uint32_t k = 1; k < 7; ++k) alpha[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
  } else {
    for (uint32_t k = 1; k < 5; ++k) alpha[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
    alpha[6] = 0;
    alpha[7] = 255;
  }
  uint64_t bits = 0;
  // The 48 index bits are joined lowest byte first because a 3-bit index can cross bytes: texel 2
  // uses bits 6 to 8.
  for (int k = 0; k < 6; ++k) bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i * 4 + 3] = alpha[(bits >> (3 * i)) & 7];
}

}  // namespace d3d9::detail
