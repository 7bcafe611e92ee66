// Texture classes and the choice of class for a description.
#include "device/gfxtexture.h"

#include <new>

#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"

namespace zev {

using namespace d3d9;

namespace {

// Clamps at 1 so the short side of an oblong chain never vanishes: a side of 4 gives 4, 2, 1, then
// 1 again for level 3, where the plain shift would give 0.
uint32_t Mip(uint32_t size, uint32_t level) {
  const uint32_t value = size >> level;
  return value ? value : 1;
}

// Bytes of the first `levels` levels of a chain: each level halves width,
// height and depth (never below 1).
uint32_t ChainByteSize(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels, D3DFORMAT format) {
  // An 8x8x4 chain of 4 levels adds 8x8 with 4 slices, 4x4 with 2, 2x2 with 1 and 1x1 with 1. Zero
  // levels give 0, so callers pass the level count of the created texture, not the requested one,
  // which may be 0.
  uint32_t size = 0;
  for (uint32_t level = 0; level < levels; ++level) {
    size += TextureByteSize(Mip(width, level), Mip(height, level), format) * Mip(depth, level);
  }
  return size;
}

// Rounds down: 256 and 300 both give 8. Both 0 and 1 give 0, so a caller for whom a zero size
// matters must test it first.
uint32_t FloorLog2(uint32_t value) {
  uint32_t log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

// Usage, pool and format-check bits shared by 2D and cube creation.
struct Placement {
  DWORD usage;
  D3DPOOL pool;
  // Handed to the device's format check with the format kind: 1 for a colour target, 8 for depth,
  // with 0x10 added for a dynamic texture and 0x20 for automatic mipmaps.
  uint32_t checkBits;
};

// Cube textures have no system-memory case. Automatic mipmaps make the
// level count 0.
Placement PlacementOf(const TextureDesc& desc, const GraphicsDevice& device, bool systemCopy, uint32_t* levels) {
  Placement p{device.GetDefaultUsage(), device.GetDefaultPool(), 0};
  // This choice holds only for plain textures, because each of the branches below sets the default
  // pool again.
  if (systemCopy && (desc.mu32_Flags & TextureDesc::kSystemCopy)) p.pool = D3DPOOL_SYSTEMMEM;
  if (desc.mu32_Flags & TextureDesc::kDepth) {
    // Depth is tested before the render-target flag, so a description with both becomes a
    // depth-stencil texture. Direct3D 9 accepts depth-stencil and render-target usage only in the
    // default pool, and the dynamic bit that the device's default usage may carry is removed.
    p = Placement{(p.usage & ~D3DUSAGE_DYNAMIC) | D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, 8};
  } else if (desc.mu32_Flags & TextureDesc::kRenderTarget) {
    p = Placement{(p.usage & ~D3DUSAGE_DYNAMIC) | D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 1};
  } else if (desc.mu32_Flags & TextureDesc::kRegister) {
    p.usage |= D3DUSAGE_DYNAMIC;
    // Direct3D 9 refuses dynamic usage in the managed pool, so the pool has to change together
    // with the usage.
    p.pool = D3DPOOL_DEFAULT;
    p.checkBits |= 0x10;
  }
  *levels = desc.MipCount();
  // If the device lacks the capability, the flag is ignored and the level count of the description
  // stands.
  if ((desc.mu32_Flags & TextureDesc::kAutoMipmaps) && (device.GetCapsFlags() & GraphicsDevice::kCapsAutoGenMipmaps)) {
    p.usage |= D3DUSAGE_AUTOGENMIPMAP;
    p.checkBits |= 0x20;
    *levels = 0;
  }
  return p;
}

// A stand-alone depth-stencil or render-target surface of a description.
IDirect3DSurface9* CreateStandaloneSurface(const TextureDesc& desc, GraphicsDevice* device) {
  const D3DFORMAT format = device->FormatOfKind(desc.FormatKind());
  // The 2-sample flag wins when both sample flags are set.
  const D3DMULTISAMPLE_TYPE samples = (desc.mu32_Flags & TextureDesc::kMultisample2)   ? D3DMULTISAMPLE_2_SAMPLES
                                      : (desc.mu32_Flags & TextureDesc::kMultisample4) ? D3DMULTISAMPLE_4_SAMPLES
                                                                                        : D3DMULTISAMPLE_NONE;
  IDirect3DSurface9* surface = nullptr;
  // The TRUE lets Direct3D discard the depth contents when another depth surface is set; the FALSE
  // makes the colour target not lockable. On success the new surface carries one reference, which
  // the caller passes to Hold.
  const HRESULT result =
      (desc.mu32_Flags & TextureDesc::kDepth)
          ? device->GetD3DDevice()->CreateDepthStencilSurface(desc.mu16_Width, desc.mu16_Height, format, samples, 0,
                                                              TRUE, &surface, nullptr)
          : device->GetD3DDevice()->CreateRenderTarget(desc.mu16_Width, desc.mu16_Height, format, samples, 0, FALSE,
                                                  &surface, nullptr);
  return SUCCEEDED(result) ? surface : nullptr;
}

// Makes a new texture object's Direct3D object and registers it when its
// flags ask (registerMask); unregisterMask is what its destructor tests.
template <class T>
T* Made(T* texture, uint32_t registerMask, uint32_t unregisterMask) {
  // The factories allocate with nothrow, so running out of memory arrives here as null and is
  // passed on to their caller.
  if (!texture) return nullptr;
  texture->SetRegisterMask(unregisterMask);
  // A failed Create still returns the object, only without registering it. Callers can therefore
  // receive a texture that has no Direct3D object, and its Lock and binding calls then report
  // failure.
  if (texture->Create()) texture->RegisterIfAsked(registerMask);
  return texture;
}

}  // namespace

// The format decides, not the caller: a depth flag on a colour format is removed, and a depth
// format gains the flag even if it was not asked for. Placement and surface creation later test
// only the flag, so this must run before them.
void ApplyDepthFormatRule(TextureDesc* desc) {
  if (TextureFormat::IsDepth(desc->FormatKind())) {
    desc->mu32_Flags |= TextureDesc::kDepth;
  } else {
    desc->mu32_Flags &= ~(TextureDesc::kDepth | TextureDesc::kDepthCompanion);
  }
}

// ---- base

GfxTexture::~GfxTexture() {
  // The derived destructors have already unbound the texture before releasing their Direct3D
  // objects. With the stage masks clear, this second call changes nothing.
  Unbind();
  // A target that goes away is no longer held by the binding filter or the
  // current set, so nothing reaches it through them later.
  if (GraphicsDevice* device = GetDevice()) device->ForgetTarget(this);
  // The 0 unregisters, as the 1 in RegisterIfAsked registers. Without it the device would keep a
  // pointer to a deleted object and use it at the next reset.
  if (GetDevice() && (m_Desc.mu32_Flags & m_u32RegisterMask)) GetDevice()->RegisterResource(this, 0);
}

bool GfxTexture::Restore() {
  // Create keeps a Direct3D object that is still held, so ReleaseD3D must have run before this for
  // a new one to be made.
  const bool made = Create();
  mu16_StageMask2 &= static_cast<uint16_t>(~kNeedsRefill);
  return made;
}

uint32_t GfxTexture::LockFlags(uint32_t access) const {
  uint32_t flags = D3DLOCK_NOSYSLOCK;
  if (access & 1) flags |= D3DLOCK_READONLY;
  if (access & 2) flags |= D3DLOCK_DISCARD;
  return flags;
}

void GfxTexture::Unbind() {
  GraphicsDevice* device = GetDevice();
  // A texture may outlive its device; there is then no sampler to clear, and the stage masks stay
  // as they are.
  if (!device) return;
  for (uint32_t stage = 0; stage < GraphicsDevice::kPixelStages; ++stage) {
    // Only stages marked in the mask are touched: 0x5 resets stages 0 and 2 and leaves the
    // bindings of other textures alone.
    if (!(mu16_StageMask & (1u << stage))) continue;
    device->SetTexture(stage, nullptr);
    device->SetDefaultSamplerState(stage);
    // The default texture itself going away leaves nothing bound.
    device->ForgetPixelTexture(stage, this);
  }
  for (uint32_t sampler = 0; sampler < GraphicsDevice::kVertexSamplers; ++sampler) {
    if (!(mu16_StageMask2 & (1u << sampler))) continue;
    device->SetVertexTexture(sampler, nullptr);
    device->ForgetVertexTexture(sampler, this);
  }
  mu16_StageMask = 0;
  // Only the four sampler bits go. BindSurfaceAsTarget sets kBoundAsTarget just before it calls
  // Unbind and relies on that bit surviving: 0x13 becomes 0x10.
  mu16_StageMask2 &= static_cast<uint16_t>(~kVertexSamplerBits);
}

GraphicsDevice* GfxTexture::BeginCreate(uint8_t kind) {
  // Must come before the flags are copied to the resource header, so that the header shows the
  // corrected depth bits. The header is filled even when no device can create, and the caller
  // learns of that only from the null result.
  ApplyDepthFormatRule(&m_Desc);
  mu8_Kind = kind;
  mu32_Flags = m_Desc.mu32_Flags;
  mu8_Value = static_cast<uint8_t>(m_Desc.HeaderValue());
  GraphicsDevice* device = GetDevice();
  return device && device->GetD3DDevice() ? device : nullptr;
}

uint32_t GfxTexture::BindSurfaceAsTarget(uint32_t index, IDirect3DSurface9* surface) {
  GraphicsDevice* device = GetDevice();
  if (!surface) return 0;
  // Index 8 selects the depth target; other values go to Direct3D as a colour target index.
  // Callers have checked the device before coming here, since it is used without a test.
  const HRESULT result = index == 8 ? device->GetD3DDevice()->SetDepthStencilSurface(surface)
                                    : device->GetD3DDevice()->SetRenderTarget(index, surface);
  // Direct3D holds its own reference to a target that is set, so ours is dropped whether or not
  // the call succeeded. The caller must not use the surface afterwards unless it owns another
  // reference.
  surface->Release();
  if (FAILED(result)) return 0;
  mu16_StageMask2 |= kBoundAsTarget;
  // Sampling a texture while rendering into it is undefined in Direct3D 9, so it leaves its
  // samplers as soon as it is a target.
  Unbind();
  return 1;
}

void GfxTexture::RegisterIfAsked(uint32_t mask) {
  // Runs once per object, from Made. Restore calls Create alone, so a reset does not register the
  // object twice.
  if (GetDevice() && (m_Desc.mu32_Flags & mask)) GetDevice()->RegisterResource(this, 1);
}

// ---- 2D

GfxTexture2D* GfxTexture2D::CreateNew(const TextureDesc& desc, GraphicsDevice* device, bool onePixelHigh) {
  return Made(new (std::nothrow) GfxTexture2D(desc, device, onePixelHigh), 0x45, 0x45);
}

GfxTexture2D::~GfxTexture2D() {
  // Unbind comes first so that the device stops using the texture while its Direct3D object still
  // exists.
  Unbind();
  ReleaseD3D();
}

void GfxTexture2D::ReleaseD3D() {
  // The held surface is usually level 0 of the texture and keeps it alive, so both references must
  // go. Direct3D 9 refuses a reset while default-pool objects remain.
  m_Surface.ReleaseD3D();
  SafeRelease(m_pD3DObject);
}

bool GfxTexture2D::CreateTexturePart(bool onlyWhenAsked) {
  GraphicsDevice* device = BeginCreate(kGfxTexture2D);
  // Success here means that no texture was wanted, even without a device. GfxRenderSurface::Create
  // then finds no surface and goes on to make a stand-alone one.
  if (onlyWhenAsked && !(m_Desc.mu32_Flags & (TextureDesc::kMipChain | TextureDesc::kSystemCopy))) return true;
  if (!device) return false;
  uint32_t levels = 0;
  const Placement p = PlacementOf(m_Desc, *device, true, &levels);
  const uint32_t kind = m_Desc.FormatKind();
  if (kind == TextureFormat::kOneChannelBlock || kind == TextureFormat::kTwoChannelBlock) {
    // The smallest level keeps 4 texels on its shorter side.
    const uint32_t shorter = m_Desc.mu16_Width < m_Desc.mu16_Height ? m_Desc.mu16_Width : m_Desc.mu16_Height;
    const uint32_t log = FloorLog2(shorter);
    // A shorter side of 64 has log 6 and may have 5 levels: 64, 32, 16, 8 and 4. A side of 8 may
    // have 2, and a side of 4 or less has 1.
    const uint32_t limit = log > 2 ? log - 1 : 1;
    // A count of 0 asks Direct3D for the whole chain down to 1x1, so it must be replaced by the
    // limit as well.
    if (levels == 0 || levels > limit) levels = limit;
  }
  // Stored back because a re-creation after a reset, and the system texture of a read-back
  // surface, take their level count from the description.
  m_Desc.SetMipCount(levels);
  if (!device->CheckTextureFormat(kind, p.checkBits)) return false;
  IDirect3DTexture9* texture = nullptr;
  const D3DFORMAT format = device->FormatOfKind(kind);
  if (FAILED(device->GetD3DDevice()->CreateTexture(m_Desc.mu16_Width, m_Desc.mu16_Height, levels, p.usage, format,
                                                   p.pool, &texture, nullptr))) {
    return false;
  }
  IDirect3DSurface9* surface = nullptr;
  // This call adds a reference, and Hold takes it over. The texture's own reference goes to
  // m_pD3DObject, so ReleaseD3D has two to drop.
  texture->GetSurfaceLevel(0, &surface);
  m_Surface.Hold(surface);
  m_pD3DObject = texture;
  // The level count is read from the texture because the requested one may have been 0.
  mu32_Size = ChainByteSize(m_Desc.mu16_Width, m_Desc.mu16_Height, 1, texture->GetLevelCount(), format);
  return true;
}

bool GfxTexture2D::Create() {
  if (m_pD3DObject) return true;
  // Plain textures always get their Direct3D texture: without one they
  // could be neither filled nor sampled.
  return CreateTexturePart(false);
}

bool GfxTexture2D::Lock(TextureLock* lock) {
  // Cleared first so that a failed lock leaves null bits and a zero pitch, not those of an earlier
  // lock.
  lock->mp_Bits = nullptr;
  lock->ms32_Pitch = 0;
  D3DLOCKED_RECT locked{0, nullptr};
  RECT rect{};
  if (lock->mp_Rect) {
    const uint16_t* r = lock->mp_Rect;
    // Turns a position and size into the edges Direct3D expects: x 16, y 8, width 32, height 4
    // becomes left 16, top 8, right 48, bottom 12.
    rect = RECT{r[0], r[1], r[0] + r[2], r[1] + r[3]};
  }
  const RECT* area = lock->mp_Rect ? &rect : nullptr;
  // Stays in place when there is neither a texture nor a surface at level 0, so that case ends as
  // a failed lock.
  HRESULT result = D3DERR_INVALIDCALL;
  if (auto* texture = static_cast<IDirect3DTexture9*>(m_pD3DObject)) {
    result = texture->LockRect(lock->mu32_Level, &locked, area, LockFlags(lock->mu32_Access));
  } else if (m_Surface.Surface() && lock->mu32_Level == 0) {
    result = m_Surface.Surface()->LockRect(&locked, area, LockFlags(lock->mu32_Access));
  }
  if (FAILED(result)) return false;
  lock->mp_Bits = locked.pBits;
  lock->ms32_Pitch = locked.Pitch;
  // The vendor block formats report a pitch of their own.
  const GraphicsDevice* device = GetDevice();
  const uint32_t width = m_Desc.mu16_Width >> lock->mu32_Level;
  if (m_Desc.FormatKind() == TextureFormat::kTwoChannelBlock && device->GetTwoChannelFormat() == FOURCC_ATI2) {
    // The pitch covers one row of 4x4 blocks at 16 bytes each: 64 texels are 16 blocks, or 256
    // bytes. The minimum is one whole block for levels narrower than 4 texels.
    lock->ms32_Pitch = static_cast<int32_t>(width * 4 > 16 ? width * 4 : 16);
  } else if (m_Desc.FormatKind() == TextureFormat::kOneChannelBlock && device->GetOneChannelFormat() == FOURCC_ATI1) {
    // Blocks take 8 bytes here, so 64 texels give 128 bytes and the minimum is 8.
    lock->ms32_Pitch = static_cast<int32_t>(width * 2 > 8 ? width * 2 : 8);
  }
  return true;
}

bool GfxTexture2D::Unlock(uint32_t level, uint32_t) {
  // Chooses between texture and surface just as Lock does, so the level passed must be the one
  // that was locked.
  if (auto* texture = static_cast<IDirect3DTexture9*>(m_pD3DObject)) return SUCCEEDED(texture->UnlockRect(level));
  if (m_Surface.Surface() && level == 0) return SUCCEEDED(m_Surface.Surface()->UnlockRect());
  return false;
}

// ---- render surfaces

GfxRenderSurface* GfxRenderSurface::CreateNew(const TextureDesc& desc, GraphicsDevice* device) {
  return Made(new (std::nothrow) GfxRenderSurface(desc, device), 0x5, 0x45);
}

bool GfxRenderSurface::Create() {
  if (m_Surface.Surface()) return true;
  // A multisampled target is a surface alone: nothing can sample it.
  const bool multisampled = (m_Desc.mu32_Flags & TextureDesc::kMultisample) != 0;
  // A depth target whose format cannot be sampled is still a depth
  // buffer: it falls back to a plain depth surface.
  if (multisampled)
    BeginCreate(kGfxTexture2D);
  else if (!CreateTexturePart(true) && !(m_Desc.mu32_Flags & TextureDesc::kDepth))
    return false;
  // True when the texture part was made, since its level 0 then serves as the target. Multisampled
  // targets, targets whose flags ask for no texture and depth formats that cannot be sampled go on
  // to a stand-alone surface.
  if (m_Surface.Surface()) return true;
  GraphicsDevice* device = GetDevice();
  if (!device || !device->GetD3DDevice()) return false;
  IDirect3DSurface9* surface = CreateStandaloneSurface(m_Desc, device);
  if (!surface) return false;
  m_Surface.Hold(surface);
  // Counts one level with one sample per pixel, also for multisampled targets.
  mu32_Size = TextureByteSize(m_Desc.mu16_Width, m_Desc.mu16_Height, device->FormatOfKind(m_Desc.FormatKind()));
  return true;
}

GfxRenderSurface* GfxRenderSurface::WrapSurface(IDirect3DSurface9* surface, GraphicsDevice* device) {
  // Whenever the result is null, the surface has not been taken over and its reference is still
  // the caller's.
  if (!surface || !device) return nullptr;
  D3DSURFACE_DESC sd{};
  surface->GetDesc(&sd);
  uint32_t kind = 0;
  // The first kind whose device format matches wins, so kinds that share a format resolve to the
  // lowest. Without a match the kind stays 0.
  for (uint32_t k = 0; k < 37; ++k) {
    if (device->FormatOfKind(k) == sd.Format) {
      kind = k;
      break;
    }
  }
  TextureDesc desc = TextureDesc::Make(TextureDesc::kRenderTarget, static_cast<uint16_t>(sd.Width),
                                       static_cast<uint16_t>(sd.Height), kind, 1);
  ApplyDepthFormatRule(&desc);
  GfxRenderSurface* wrapped = new (std::nothrow) GfxRenderSurface(desc, device);
  if (!wrapped) return nullptr;
  // Made is bypassed, so neither Create nor registration runs; the mask matters only to the
  // destructor.
  wrapped->SetRegisterMask(0x45);
  // The given surface is held as is: no surface of its own is made first.
  wrapped->mu8_Kind = kGfxTexture2D;
  wrapped->mu32_Flags = desc.mu32_Flags;
  wrapped->m_Surface.Hold(surface);
  wrapped->mu32_Size = 0;
  return wrapped;
}

uint32_t GfxRenderSurface::BindAsRenderTarget(uint32_t index, uint32_t level, uint32_t) {
  GraphicsDevice* device = GetDevice();
  if (!device || !device->GetD3DDevice()) return 0;
  IDirect3DSurface9* surface = nullptr;
  // Without a texture, a level other than 0 falls through to the one held surface.
  if (m_pD3DObject && level != 0) {
    static_cast<IDirect3DTexture9*>(m_pD3DObject)->GetSurfaceLevel(level, &surface);
  } else if (m_Surface.Surface()) {
    surface = m_Surface.Surface();
    // BindSurfaceAsTarget drops a reference. This extra one keeps m_Surface valid; the surface
    // from GetSurfaceLevel above already comes with its own.
    surface->AddRef();
  }
  return BindSurfaceAsTarget(index, surface);
}

// ---- read-back render surfaces

GfxReadbackRenderSurface* GfxReadbackRenderSurface::CreateNew(const TextureDesc& desc, GraphicsDevice* device) {
  return Made(new (std::nothrow) GfxReadbackRenderSurface(desc, device), 0x5, 0x45);
}

GfxReadbackRenderSurface::~GfxReadbackRenderSurface() {
  if (m_pReadbackBuffer) m_pReadbackBuffer->Release();
  m_pReadbackBuffer = nullptr;
  SafeRelease(m_pSystemTexture);
}

bool GfxReadbackRenderSurface::Create() {
  // Set before the base Create, which copies the description's flags into the resource header.
  m_Desc.mu32_Flags |= TextureDesc::kReadback;
  if (!GfxRenderSurface::Create()) return false;
  GraphicsDevice* device = GetDevice();
  // The buffer and the system texture are made only when absent, so they are kept when Create runs
  // again after a reset. System-memory textures need not be released for one.
  if (!m_pReadbackBuffer) {
    // The buffer gets the byte size of the texture chain, or 0 when the target is only a
    // stand-alone surface.
    m_pReadbackBuffer = new (std::nothrow) GfxVertexBuffer(device, m_pD3DObject ? mu32_Size : 0, 0);
  }
  if (!m_pSystemTexture) {
    // The result does not affect the return value, so m_pSystemTexture may be null after a
    // successful Create, and so may m_pReadbackBuffer. Users must test both.
    device->GetD3DDevice()->CreateTexture(m_Desc.mu16_Width, m_Desc.mu16_Height, m_Desc.MipCount(), 0,
                                     device->FormatOfKind(m_Desc.FormatKind()), D3DPOOL_SYSTEMMEM, &m_pSystemTexture,
                                     nullptr);
  }
  return true;
}

// ---- cube textures

GfxCubeTexture* GfxCubeTexture::CreateNew(const TextureDesc& desc, GraphicsDevice* device, bool renderTarget) {
  return Made(new (std::nothrow) GfxCubeTexture(desc, device, renderTarget), renderTarget ? 0x5 : 0x45, 0x45);
}

GfxCubeTexture::~GfxCubeTexture() {
  Unbind();
  ReleaseD3D();
}

void GfxCubeTexture::ReleaseD3D() { SafeRelease(m_pD3DObject); }

bool GfxCubeTexture::Create() {
  if (m_pD3DObject) return true;
  GraphicsDevice* device = BeginCreate(kGfxCubeTexture);
  if (!device) return false;
  uint32_t levels = 0;
  // The false leaves kSystemCopy without effect on the pool.
  const Placement p = PlacementOf(m_Desc, *device, false, &levels);
  if (!device->CheckCubeTextureFormat(m_Desc.FormatKind(), p.checkBits)) return false;
  const D3DFORMAT format = device->FormatOfKind(m_Desc.FormatKind());
  IDirect3DCubeTexture9* texture = nullptr;
  // Cube faces are square: the width is the edge length, and the height of the description is not
  // used.
  if (FAILED(device->GetD3DDevice()->CreateCubeTexture(m_Desc.mu16_Width, levels, p.usage, format, p.pool, &texture,
                                                  nullptr))) {
    return false;
  }
  m_pD3DObject = texture;
  // Each of the six faces has a full chain of its own.
  mu32_Size = 6 * ChainByteSize(m_Desc.mu16_Width, m_Desc.mu16_Width, 1, texture->GetLevelCount(), format);
  return true;
}

uint32_t GfxCubeTexture::LockFlags(uint32_t access) const {
  // Unlike the 2D version, this ignores the discard bit, so access 2 gives a plain lock.
  return D3DLOCK_NOSYSLOCK | ((access & 1) ? D3DLOCK_READONLY : 0);
}

namespace {

// Faces 0 to 5 have the same numbers in Direct3D. Anything above becomes a value that names no
// face.
D3DCUBEMAP_FACES FaceOf(uint32_t face) { return face <= 5 ? face : D3DCUBEMAP_FACE_FORCE_DWORD; }

}  // namespace

bool GfxCubeTexture::Lock(TextureLock* lock) {
  lock->mp_Bits = nullptr;
  lock->ms32_Pitch = 0;
  auto* texture = static_cast<IDirect3DCubeTexture9*>(m_pD3DObject);
  D3DLOCKED_RECT locked{0, nullptr};
  if (!texture ||
      FAILED(texture->LockRect(FaceOf(lock->mu32_Face), lock->mu32_Level, &locked, nullptr, LockFlags(lock->mu32_Access)))) {
    return false;
  }
  lock->mp_Bits = locked.pBits;
  lock->ms32_Pitch = locked.Pitch;
  return true;
}

bool GfxCubeTexture::Unlock(uint32_t level, uint32_t face) {
  auto* texture = static_cast<IDirect3DCubeTexture9*>(m_pD3DObject);
  return texture && SUCCEEDED(texture->UnlockRect(FaceOf(face), level));
}

uint32_t GfxCubeTexture::BindAsRenderTarget(uint32_t index, uint32_t level, uint32_t face) {
  GraphicsDevice* device = GetDevice();
  auto* texture = static_cast<IDirect3DCubeTexture9*>(m_pD3DObject);
  // A cube made as a plain texture is refused here, because its Direct3D object lacks
  // render-target usage.
  if (!m_bRenderTarget || !device || !device->GetD3DDevice() || !texture) return 0;
  IDirect3DSurface9* surface = nullptr;
  // The surface comes with its own reference, which BindSurfaceAsTarget drops.
  if (FAILED(texture->GetCubeMapSurface(FaceOf(face), level, &surface))) return 0;
  return BindSurfaceAsTarget(index, surface);
}

void GfxCubeTexture::ClearBoundAsTarget() {
  if (m_bRenderTarget) mu16_StageMask2 &= static_cast<uint16_t>(~kBoundAsTarget);
}

// ---- volume textures

GfxVolumeTexture* GfxVolumeTexture::CreateNew(const TextureDesc& desc, GraphicsDevice* device) {
  return Made(new (std::nothrow) GfxVolumeTexture(desc, device), 0x5, 0x5);
}

GfxVolumeTexture::~GfxVolumeTexture() {
  Unbind();
  ReleaseD3D();
}

void GfxVolumeTexture::ReleaseD3D() { SafeRelease(m_pD3DObject); }

bool GfxVolumeTexture::Create() {
  if (m_pD3DObject) return true;
  GraphicsDevice* device = BeginCreate(kGfxVolumeTexture);
  if (!device) return false;
  // Placement is worked out here without PlacementOf, so target, system-copy and automatic-mipmap
  // flags have no effect on volumes. No format check comes first either: an unsupported format
  // shows up as a failed creation.
  DWORD usage = device->GetDefaultUsage();
  D3DPOOL pool = device->GetDefaultPool();
  if (m_Desc.mu32_Flags & TextureDesc::kRegister) {
    usage |= D3DUSAGE_DYNAMIC;
    pool = D3DPOOL_DEFAULT;
  }
  const D3DFORMAT format = device->FormatOfKind(m_Desc.FormatKind());
  const uint32_t depth = m_Desc.Depth();
  IDirect3DVolumeTexture9* texture = nullptr;
  if (FAILED(device->GetD3DDevice()->CreateVolumeTexture(m_Desc.mu16_Width, m_Desc.mu16_Height, depth,
                                                         m_Desc.MipCount(), usage, format, pool, &texture, nullptr))) {
    return false;
  }
  m_pD3DObject = texture;
  // Depth halves along with the other sides, so a volume 4 slices deep counts 4, 2, 1 and 1 slices
  // over four levels.
  mu32_Size = ChainByteSize(m_Desc.mu16_Width, m_Desc.mu16_Height, depth, texture->GetLevelCount(), format);
  return true;
}

uint32_t GfxVolumeTexture::LockFlags(uint32_t access) const {
  return D3DLOCK_NOSYSLOCK | ((access & 1) ? D3DLOCK_READONLY : 0);
}

bool GfxVolumeTexture::Lock(TextureLock* lock) {
  lock->mp_Bits = nullptr;
  lock->ms32_Pitch = lock->ms32_SlicePitch = 0;
  auto* texture = static_cast<IDirect3DVolumeTexture9*>(m_pD3DObject);
  D3DLOCKED_BOX box{0, 0, nullptr};
  // Locks the complete level with all its slices; mp_Rect is not used.
  if (!texture || FAILED(texture->LockBox(lock->mu32_Level, &box, nullptr, LockFlags(lock->mu32_Access)))) return false;
  lock->mp_Bits = box.pBits;
  lock->ms32_Pitch = box.RowPitch;
  // The row at y in slice z starts at mp_Bits plus z times the slice pitch plus y times the row
  // pitch. Both may exceed the packed size.
  lock->ms32_SlicePitch = box.SlicePitch;
  return true;
}

bool GfxVolumeTexture::Unlock(uint32_t level, uint32_t) {
  auto* texture = static_cast<IDirect3DVolumeTexture9*>(m_pD3DObject);
  return texture && SUCCEEDED(texture->UnlockBox(level));
}

// ---- surfaces with a companion texture

GfxCompanionSurface* GfxCompanionSurface::CreateNew(const TextureDesc& desc, GraphicsDevice* device) {
  return Made(new (std::nothrow) GfxCompanionSurface(desc, device), 0x5, 0x45);
}

GfxCompanionSurface::~GfxCompanionSurface() {
  Unbind();
  ReleaseD3D();
  if (m_pCompanion) m_pCompanion->Release();
  m_pCompanion = nullptr;
}

// Only the surface is dropped; the companion is a texture object of its own and stays until Create
// replaces it or the destructor releases it.
void GfxCompanionSurface::ReleaseD3D() { m_Surface.ReleaseD3D(); }

bool GfxCompanionSurface::Create() {
  GraphicsDevice* device = BeginCreate(kGfxTexture2D);
  if (!device) return false;
  if (!m_Surface.Surface()) {
    IDirect3DSurface9* surface = CreateStandaloneSurface(m_Desc, device);
    if (!surface) return false;
    m_Surface.Hold(surface);
  }
  const TextureDesc companion =
      TextureDesc::Make(TextureDesc::kSystemCopy, m_Desc.mu16_Width, m_Desc.mu16_Height, m_Desc.FormatKind(), 1);
  // The description asks for neither a companion nor a render target, so the device makes an
  // ordinary texture and does not come back to this class.
  GfxTexture* made = device->CreateTexture(companion);
  if (m_pCompanion) m_pCompanion->Release();
  // Create replaces the companion each time, also after a reset, so its old contents are lost and
  // a pointer kept without a reference goes stale. The new one may be null while Create still
  // succeeds, which is why Lock and Unlock test it.
  m_pCompanion = made;
  return true;
}

bool GfxCompanionSurface::Lock(TextureLock* lock) {
  if (!m_pCompanion) {
    lock->mp_Bits = nullptr;
    lock->ms32_Pitch = 0;
    return false;
  }
  return m_pCompanion->Lock(lock);
}

bool GfxCompanionSurface::Unlock(uint32_t level, uint32_t face) {
  return m_pCompanion && m_pCompanion->Unlock(level, face);
}

// ---- the choice of class

GfxTexture* GraphicsDevice::CreateTexture(const TextureDesc& source) {
  TextureDesc desc = source;
  // Without volume support the texture shrinks to one slice and is made as a 2D texture below.
  if (desc.Shape() == TextureDesc::kShapePlane && desc.Depth() != 1 && !SupportsVolumeTextures()) desc.SetDepth(1);
  ApplyDepthFormatRule(&desc);
  if (desc.MipCount() == 0) {
    const bool single = (desc.mu32_Flags & TextureDesc::kRenderTarget) || !(desc.mu32_Flags & TextureDesc::kMipChain);
    const uint32_t shorter = desc.mu16_Width < desc.mu16_Height ? desc.mu16_Width : desc.mu16_Height;
    // A full chain is counted on the shorter side: 256x64 gives 6 + 1 = 7 levels, ending at 4x1.
    // Render targets, and textures that do not ask for a chain, get one level; a zero side leaves
    // the count at 0.
    desc.SetMipCount(single ? 1 : (shorter ? FloorLog2(shorter) + 1 : 0));
  }
  // Tested before the render-target flag, so a description with both gets the companion class.
  if (desc.mu32_Flags & TextureDesc::kCompanionSurface) return GfxCompanionSurface::CreateNew(desc, this);
  if (desc.mu32_Flags & TextureDesc::kRenderTarget) {
    if (desc.Shape() == TextureDesc::kShapeCube) return GfxCubeTexture::CreateNew(desc, this, true);
    if (desc.Depth() != 1) return nullptr;  // no volume render targets
    if (desc.mu32_Flags & TextureDesc::kReadbackTarget) return GfxReadbackRenderSurface::CreateNew(desc, this);
    return GfxRenderSurface::CreateNew(desc, this);
  }
  if (desc.Shape() == TextureDesc::kShapeCube) return GfxCubeTexture::CreateNew(desc, this, false);
  if (desc.Depth() != 1) return GfxVolumeTexture::CreateNew(desc, this);
  // A height of 1 makes IsPlain2D return 0 for the texture.
  return GfxTexture2D::CreateNew(desc, this, desc.mu16_Height == 1);
}

}  // namespace zev
