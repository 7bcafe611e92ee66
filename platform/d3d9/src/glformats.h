#pragma once
// How each Direct3D format lives in OpenGL: the internal format, how the
// layer's texel memory (laid out as Direct3D lays it out) is uploaded and
// read back, and the swizzle that gives shaders Direct3D's channels.
#include <cstdint>

#include "d3d9/types.h"

namespace d3d9::detail {

// Texel memory that GL cannot take as it is, converted on the CPU on upload.
enum class GlConversion : uint8_t {
  None,
  A4L4ToRG8,   // 4 bits of luminance under 4 of alpha
  Dxt1ToBgra,  // block formats decoded when the driver cannot take them
  Dxt3ToBgra,
  Dxt5ToBgra,
};

struct GlFormat {
  uint32_t internalFormat = 0;  // 0: the format has no GL form
  uint32_t format = 0;          // of uploads and read-backs (0 for block formats)
  uint32_t type = 0;
  int32_t swizzle[4] = {0, 0, 0, 0};  // 0: the channel as it is
  bool compressed = false;            // uploaded whole blocks at a time
  bool depth = false;
  bool stencil = false;
  bool renderable = false;            // may be attached to a framebuffer
  bool srgb = false;                  // stored as sRGB: read raw or decoded as a sampler asks
  GlConversion conversion = GlConversion::None;
};

// The GL form of a format; false when it has none. Block formats are
// decoded on the CPU when the driver has no S3TC.
// With srgb, the 8-bit colour formats are kept as sRGB textures, which read
// raw unless a sampler asks for decoding (and are always written raw).
bool GlFormatOf(D3DFORMAT format, bool s3tc, GlFormat* out, bool srgb = false);

// Decodes one 4x4 block of DXT1, DXT3 or DXT5 (DXT2/4 decode as 3/5) into
// 16 texels of B, G, R, A bytes, row by row.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint8_t out[64]);

}  // namespace d3d9::detail
