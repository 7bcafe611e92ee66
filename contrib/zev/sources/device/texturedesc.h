#pragma once
// The 16-byte description a texture is made from, and the engine's texture
// format kinds.
#include <cstdint>

#include "d3d9/types.h"

namespace zev {

struct TextureDesc {
  // Texture flags (word 0).
  static constexpr uint32_t kRenderTarget = 0x1;
  static constexpr uint32_t kMipChain = 0x2;
  static constexpr uint32_t kRegister = 0x4;
  static constexpr uint32_t kSystemCopy = 0x8;
  static constexpr uint32_t kReadback = 0x10;
  static constexpr uint32_t kDepth = 0x40;
  static constexpr uint32_t kDepthCompanion = 0x80;  // cleared together with kDepth
  static constexpr uint32_t kAutoMipmaps = 0x100;
  static constexpr uint32_t kReadbackTarget = 0x800;
  static constexpr uint32_t kCompanionSurface = 0x1000 | 0x2000;
  static constexpr uint32_t kSRGB = 1u << 28;
  static constexpr uint32_t kSRGBLinear = 1u << 29;
  // Multisampled render targets (surfaces only: no texture part).
  static constexpr uint32_t kMultisample2 = 1u << 30;
  static constexpr uint32_t kMultisample4 = 1u << 31;
  static constexpr uint32_t kMultisample = kMultisample2 | kMultisample4;
  // Shapes.
  static constexpr uint32_t kShapePlane = 1;
  static constexpr uint32_t kShapeCube = 6;

  uint32_t mu32_Flags;
  uint16_t mu16_Width;
  uint16_t mu16_Height;
  uint32_t mu32_Format;  // mip count, shape, depth, format kind, header value
  uint32_t mu32_Extra;   // class-specific

  uint32_t MipCount() const { return mu32_Format & 0x1F; }
  uint32_t Shape() const { return (mu32_Format >> 5) & 0xFF; }
  uint32_t Depth() const { return (mu32_Format >> 13) & 0xFF; }
  uint32_t FormatKind() const { return (mu32_Format >> 21) & 0x7F; }
  uint32_t HeaderValue() const { return mu32_Format >> 28; }
  void SetMipCount(uint32_t count) { mu32_Format = (mu32_Format & ~0x1Fu) | (count & 0x1F); }
  void SetShape(uint32_t shape) { mu32_Format = (mu32_Format & ~(0xFFu << 5)) | ((shape & 0xFF) << 5); }
  void SetDepth(uint32_t depth) { mu32_Format = (mu32_Format & ~(0xFFu << 13)) | ((depth & 0xFF) << 13); }
  void SetFormatKind(uint32_t kind) { mu32_Format = (mu32_Format & ~(0x7Fu << 21)) | ((kind & 0x7F) << 21); }

  // A description of the given shape (plane, depth 1 unless given).
  static TextureDesc Make(uint32_t flags, uint16_t width, uint16_t height, uint32_t kind, uint32_t mips = 0,
                          uint32_t shape = kShapePlane, uint32_t depth = 1);
};
static_assert(sizeof(TextureDesc) == 16, "texture descriptions are 16 bytes");

namespace TextureFormat {

enum Kind : uint32_t {
  kA8R8G8B8 = 0,
  kR16F = 1,
  kG16R16F = 2,
  kA16B16G16R16F = 3,
  kR32F = 4,
  kD16 = 7,
  kD24S8 = 8,
  kDXT1 = 9,
  kDXT5 = 11,
  kX8R8G8B8 = 16,
  kDepthTexture = 23,
  kOneChannelBlock = 31,
  kTwoChannelBlock = 32,
};

uint32_t BitsPerPixel(uint32_t kind);
bool HasStencil(uint32_t kind);
bool IsDepth(uint32_t kind);

}  // namespace TextureFormat

// Bytes of one surface of a Direct3D format.
uint32_t TextureByteSize(uint32_t width, uint32_t height, d3d9::D3DFORMAT format);

}  // namespace zev
