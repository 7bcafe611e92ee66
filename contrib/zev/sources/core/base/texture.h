#pragma once
// The renderer's handle for one sampled image: the device texture it owns
// (or borrows), the CPU-side levels waiting for upload, its shared sampler
// state, colour scale and offset, and the load kind (pixel data, blank or
// generated).
#include <cstdint>

#include "device/gfxtexture.h"
#include "kernel/big/key.h"
#include "kernel/math/vector.h"

namespace zev {
class GraphicsDevice;
struct SamplerState;
class TextureRegistry;
class TextureRenderSource;
}  // namespace zev

class FontTable;

// One CPU-side level: its size and 16-byte-aligned pixels (null when skipped).
struct TextureMip {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t* pixels = nullptr;
};

// The levels of a texture, slice by slice (entry of level l in slice s is
// l + s x levelCount), or a raw data block (length word then bytes).
struct TextureMipTable {
  static constexpr uint8_t kCube = 0x1;
  static constexpr uint8_t kRawBlock = 0x8;

  uint8_t format = 0;
  uint8_t levelCount = 0;
  uint8_t flags = 0;
  uint8_t usage = 0;
  uint8_t spare = 0;
  uint8_t sliceCount = 0;
  TextureMip* mips = nullptr;
  uint8_t* rawBlock = nullptr;

  bool IsRaw() const { return (flags & kRawBlock) != 0; }
  uint32_t EntryCount() const { return static_cast<uint32_t>(levelCount) * sliceCount; }
  // Frees the levels (or the raw block); the table stays.
  void FreeLevels();
};

// A generated texture's generator (its render source; null until
// generators exist) and kind.
struct TextureGeneratorRecord {
  zev::TextureRenderSource* generator = nullptr;
  uint32_t kind = 0;
};

namespace TextureLevels {
// Bytes of one level: whole 4x4 blocks for block formats.
uint32_t LevelSize(uint32_t width, uint32_t height, uint32_t format);
bool IsBlockFormat(uint32_t format);
}  // namespace TextureLevels

class Texture {
 public:
  // m_flags.
  static constexpr uint32_t kPixelData = 0x1;
  static constexpr uint32_t kDescFlag10000000 = 0x2;
  static constexpr uint32_t kBlank = 0x4;
  static constexpr uint32_t kGenerated = 0x8;
  static constexpr uint32_t kOwnerCreated = 0x800;
  static constexpr uint32_t kUsage4 = 0x4000;
  static constexpr uint32_t kNoPreloaderOnDestroy = 0x20000;
  static constexpr uint32_t kCopied = 0x40000;
  static constexpr uint32_t kBorrowed = 0x80000;
  static constexpr uint32_t kDescFlag20000000 = 0x100000;
  static constexpr uint32_t kUsage2 = 0x1000000;
  // m_kind.
  static constexpr uint8_t kKindVolume = 2;
  static constexpr uint8_t kKindCube = 3;
  static constexpr uint8_t kKindFaced = 4;

  Texture();
  virtual ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  void SetLoadState(uint32_t flags, uint32_t generatorKind);
  // False when the levels cannot be allocated (the table is then empty).
  bool AllocMips(uint32_t format);
  void ReleaseMips();
  uint8_t* GetMipData(uint32_t level, uint32_t slice) const;
  uint32_t CalcMipCount() const;
  uint32_t GetSliceCount() const;
  void SetDeviceTexture(zev::GfxTexture* texture);
  void ReleaseDeviceTexture() { m_gfxTexture = nullptr; }
  void DropDeviceTexture();
  void CopyFrom(const Texture* source);
  // The device texture is made on the given device (false without one).
  bool CreateDeviceTexture(zev::GraphicsDevice* device);
  uint32_t Upload(zev::GraphicsDevice* device);
  bool Lock(void** data, int32_t* pitch, uint32_t level, uint32_t mode, uint32_t face);
  void Unlock();
  // Takes the sampler state for the texture's settings from the device's
  // cache (kept as it is without a device).
  void CreateSamplerState(zev::GraphicsDevice* device);
  // Frees the device texture (unless borrowed), levels and sampler state,
  // then the texture itself.
  void Destroy();

  bool IsCube() const { return m_kind == kKindCube; }
  // Visibility streaming: the first reference asks the texture registry to
  // make the texture resident, releasing the last one cancels that. Only
  // textures that stream by visibility count; others ignore both.
  void ChangeVisibilityRef(bool add);
  void AddVisibilityRef() { ChangeVisibilityRef(true); }
  void ReleaseVisibilityRef() { ChangeVisibilityRef(false); }
  zev::TextureRenderSource* GetRenderSource() const { return m_generator ? m_generator->generator : nullptr; }

  uint32_t m_flags = 0;
  zev::GfxTexture* m_gfxTexture = nullptr;
  uint8_t m_filterFlags = 1;
  uint8_t m_kind = 0;
  big::Key m_dataKey = big::InvalidKey;
  mth::Vector4 m_colorScale{1.0f, 1.0f, 1.0f, 1.0f};
  mth::Vector4 m_colorOffset{0.0f, 0.0f, 0.0f, 0.0f};
  uint8_t m_streaming[3] = {0, 1, 0};
  uint16_t m_streamingWord = 0;
  uint16_t m_width = 0;
  uint16_t m_height = 0;
  uint16_t m_registrySlot = 0xFFFF;
  // The registry holding the texture in a slot (null when none does): its
  // releases and visibility references go there.
  zev::TextureRegistry* m_registry = nullptr;
  uint16_t m_visibilityRefs = 0;
  // Set by the registry when the pixel data could not be had: not asked
  // for again.
  uint8_t m_dataAbsent = 0;
  uint8_t m_mipMode = 0;
  uint8_t m_maxMips = 0;
  uint8_t m_format = 0;
  uint8_t m_addressU = 1;
  uint8_t m_addressV = 1;
  uint8_t m_resourceByte = 2;
  zev::SamplerState* m_samplerState = nullptr;
  uint16_t m_mipSkip = 0;
  uint32_t m_resourceWord = 0;
  TextureGeneratorRecord* m_generator = nullptr;
  FontTable* m_font = nullptr;
  // The font resource named by the description (0: none); loaded when font
  // resources are.
  uint32_t m_fontKey = 0;
  TextureMipTable* m_mips = nullptr;
  zev::TextureLock m_lock;

 private:
  void FreeGenerator();
  bool CopyLevel(uint32_t level, uint32_t face, const uint8_t* source, uint32_t width, uint32_t height,
                 uint32_t mode);
  void ClearTopLevel(uint32_t rowBytes);
};
