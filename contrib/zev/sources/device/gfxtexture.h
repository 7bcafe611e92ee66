#pragma once
// Texture and render-target classes: each makes its Direct3D object from its
// description, locks and unlocks it, binds as a render target where it can,
// measures its bytes and is released and made again around a device reset.
#include <cstdint>

#include "device/gfxresource.h"
#include "device/texturedesc.h"

namespace zev {

class GfxVertexBuffer;
class GraphicsDevice;

// One Direct3D surface held with a reference.
class GfxSurfaceRef : public GfxResource {
 public:
  GfxSurfaceRef() { mu8_Kind = kGfxSurface; }
  ~GfxSurfaceRef() override { ReleaseD3D(); }
  bool Restore() override { return true; }
  void ReleaseD3D() override { SafeRelease(m_pD3DObject); }
  d3d9::IDirect3DSurface9* Surface() const { return static_cast<d3d9::IDirect3DSurface9*>(m_pD3DObject); }
  // Holds a surface whose reference the caller hands over.
  void Hold(d3d9::IDirect3DSurface9* surface) {
    ReleaseD3D();
    m_pD3DObject = surface;
  }
};

struct TextureLock {
  uint32_t mu32_Level = 0;
  uint32_t mu32_Face = 0;
  const uint16_t* mp_Rect = nullptr;  // x, y, width, height; null for the whole level
  uint32_t mu32_Access = 0;           // bit 0 read, bit 1 discard
  void* mp_Bits = nullptr;
  int32_t ms32_Pitch = 0;
  int32_t ms32_SlicePitch = 0;
};

class GfxTexture : public GfxResource {
 public:
  // Second stage mask: vertex samplers in bits 0-3.
  static constexpr uint16_t kVertexSamplerBits = 0xF;
  static constexpr uint16_t kBoundAsTarget = 1u << 4;
  static constexpr uint16_t kNeedsRefill = 1u << 5;

  ~GfxTexture() override;
  // Makes the Direct3D object again and asks for a refill.
  bool Restore() override;

  virtual bool Create() = 0;
  virtual bool Lock(TextureLock* lock) = 0;
  virtual bool Unlock(uint32_t level, uint32_t face) = 0;
  virtual uint32_t IsPlain2D() const { return 0; }
  // Binds level (and face) as colour target 0-3 or depth target 8.
  virtual uint32_t BindAsRenderTarget(uint32_t, uint32_t, uint32_t) { return 0; }
  virtual void ClearBoundAsTarget() {}
  virtual d3d9::IDirect3DSurface9* GetSurface() const { return nullptr; }
  virtual uint32_t LockFlags(uint32_t access) const;

  d3d9::IDirect3DBaseTexture9* Texture() const { return static_cast<d3d9::IDirect3DBaseTexture9*>(m_pD3DObject); }
  // Leaves every sampler this texture is bound to (default texture and
  // default sampler state on pixel stages) and clears the binding bits.
  void Unbind();

  // Registers with the device when the flags hold any bit of mask; the
  // destructor unregisters when they hold any of the unregister mask.
  void RegisterIfAsked(uint32_t mask);
  void SetRegisterMask(uint32_t mask) { m_u32RegisterMask = mask; }
  // GetDevice: the device the texture was made on (null: none, nothing is
  // made or bound); its Direct3D object, bindings and registration are that
  // device's.

  TextureDesc m_Desc;
  uint16_t mu16_StageMask = 0;
  uint16_t mu16_StageMask2 = 0;

 protected:
  GfxTexture(const TextureDesc& desc, GraphicsDevice* device) : GfxResource(device), m_Desc(desc) {}
  // Applies the depth-format rule and fills the header; the device when it
  // can create, else null.
  GraphicsDevice* BeginCreate(uint8_t kind);
  // Binds a surface (whose reference it drops) as colour or depth target and
  // stops the texture being sampled.
  uint32_t BindSurfaceAsTarget(uint32_t index, d3d9::IDirect3DSurface9* surface);
  uint32_t m_u32RegisterMask = 0;
};

// Sets or clears the depth flag of a description by its format kind.
void ApplyDepthFormatRule(TextureDesc* desc);

class GfxTexture2D : public GfxTexture {
 public:
  // The plain class, or the one-pixel-high class when onePixelHigh is set.
  static GfxTexture2D* CreateNew(const TextureDesc& desc, GraphicsDevice* device, bool onePixelHigh);
  ~GfxTexture2D() override;
  bool Create() override;
  void ReleaseD3D() override;
  bool Lock(TextureLock* lock) override;
  bool Unlock(uint32_t level, uint32_t face) override;
  uint32_t IsPlain2D() const override { return m_bOnePixelHigh ? 0 : 1; }
  d3d9::IDirect3DSurface9* GetSurface() const override { return m_Surface.Surface(); }

 protected:
  GfxTexture2D(const TextureDesc& desc, GraphicsDevice* device, bool onePixelHigh)
      : GfxTexture(desc, device), m_bOnePixelHigh(onePixelHigh) {}
  // The texture part; render classes make it only when their flags ask.
  bool CreateTexturePart(bool onlyWhenAsked);
  GfxSurfaceRef m_Surface;
  bool m_bOnePixelHigh;
};

class GfxRenderSurface : public GfxTexture2D {
 public:
  static GfxRenderSurface* CreateNew(const TextureDesc& desc, GraphicsDevice* device);
  // An object for an existing surface of the device (its back buffer or
  // depth buffer); the caller's reference is handed over.
  static GfxRenderSurface* WrapSurface(d3d9::IDirect3DSurface9* surface, GraphicsDevice* device);
  bool Create() override;
  uint32_t IsPlain2D() const override { return 0; }
  uint32_t BindAsRenderTarget(uint32_t index, uint32_t level, uint32_t face) override;
  void ClearBoundAsTarget() override { mu16_StageMask2 &= static_cast<uint16_t>(~kBoundAsTarget); }

 protected:
  GfxRenderSurface(const TextureDesc& desc, GraphicsDevice* device) : GfxTexture2D(desc, device, false) {}
};

// A render surface with a vertex buffer and a system-memory texture of its
// size, which the renderer copies into.
class GfxReadbackRenderSurface : public GfxRenderSurface {
 public:
  static GfxReadbackRenderSurface* CreateNew(const TextureDesc& desc, GraphicsDevice* device);
  ~GfxReadbackRenderSurface() override;
  bool Create() override;

  GfxVertexBuffer* m_pReadbackBuffer = nullptr;
  d3d9::IDirect3DTexture9* m_pSystemTexture = nullptr;

 private:
  GfxReadbackRenderSurface(const TextureDesc& desc, GraphicsDevice* device) : GfxRenderSurface(desc, device) {}
};

class GfxCubeTexture : public GfxTexture {
 public:
  // A cube texture, or a cube render target when renderTarget is set.
  static GfxCubeTexture* CreateNew(const TextureDesc& desc, GraphicsDevice* device, bool renderTarget);
  ~GfxCubeTexture() override;
  bool Create() override;
  void ReleaseD3D() override;
  bool Lock(TextureLock* lock) override;
  bool Unlock(uint32_t level, uint32_t face) override;
  uint32_t LockFlags(uint32_t access) const override;
  uint32_t BindAsRenderTarget(uint32_t index, uint32_t level, uint32_t face) override;
  void ClearBoundAsTarget() override;

 private:
  GfxCubeTexture(const TextureDesc& desc, GraphicsDevice* device, bool renderTarget)
      : GfxTexture(desc, device), m_bRenderTarget(renderTarget) {}
  bool m_bRenderTarget;
};

class GfxVolumeTexture : public GfxTexture {
 public:
  static GfxVolumeTexture* CreateNew(const TextureDesc& desc, GraphicsDevice* device);
  ~GfxVolumeTexture() override;
  bool Create() override;
  void ReleaseD3D() override;
  bool Lock(TextureLock* lock) override;
  bool Unlock(uint32_t level, uint32_t face) override;
  uint32_t LockFlags(uint32_t access) const override;

 private:
  GfxVolumeTexture(const TextureDesc& desc, GraphicsDevice* device) : GfxTexture(desc, device) {}
};

// A render target or depth surface with a lockable companion texture of the
// same size and format; locks go to the companion.
class GfxCompanionSurface : public GfxTexture {
 public:
  static GfxCompanionSurface* CreateNew(const TextureDesc& desc, GraphicsDevice* device);
  ~GfxCompanionSurface() override;
  bool Create() override;
  void ReleaseD3D() override;
  bool Lock(TextureLock* lock) override;
  bool Unlock(uint32_t level, uint32_t face) override;
  d3d9::IDirect3DSurface9* GetSurface() const override { return m_Surface.Surface(); }

  GfxTexture* m_pCompanion = nullptr;

 private:
  GfxCompanionSurface(const TextureDesc& desc, GraphicsDevice* device) : GfxTexture(desc, device) {}
  GfxSurfaceRef m_Surface;
};

}  // namespace zev
