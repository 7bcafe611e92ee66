// The device layer's semantics that the graphics backend relies on.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"
#include "win32/windowsystem.h"

namespace d3d9test {
namespace {

// An adapter made with depth textures offers the depth formats as
// depth-stencil textures, in its answers and to the devices made from it;
// an object made without the option, at the same time, still refuses them.
TEST_F(DeviceTest, AnAdapterMadeWithDepthTexturesOffersThemToItsDevices) {
  IDirect3D9* plain = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(plain, nullptr);
  IDirect3D9* depth = Direct3DCreate9WithOptions(D3D_SDK_VERSION, AdapterOptions{.depthTextures = true});
  ASSERT_NE(depth, nullptr);
  // A version number other than D3D_SDK_VERSION yields no object even when options come with it,
  // so there is nothing to release afterwards.
  EXPECT_EQ(Direct3DCreate9WithOptions(31, AdapterOptions{.depthTextures = true}), nullptr);
  D3DPRESENT_PARAMETERS pp{};
  // Both devices are made from the same parameters, so a difference in what they accept can come
  // only from the object that made them.
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.Windowed = TRUE;
  IDirect3DDevice9* plainDevice = nullptr;
  IDirect3DDevice9* depthDevice = nullptr;
  ASSERT_EQ(plain->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &plainDevice), D3D_OK);
  ASSERT_EQ(depth->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &depthDevice), D3D_OK);
  // withOption is the answer expected of the object made with depth textures. The plain object
  // must refuse every row, so it needs no column of its own.
  const struct {
    D3DFORMAT format;
    DWORD usage;
    HRESULT withOption;
  } cases[] = {
      {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3D_OK}, {D3DFMT_D16, D3DUSAGE_DEPTHSTENCIL, D3D_OK},
      {FOURCC_INTZ, D3DUSAGE_DEPTHSTENCIL, D3D_OK},  {FOURCC_RAWZ, D3DUSAGE_DEPTHSTENCIL, D3D_OK},
      {FOURCC_DF24, D3DUSAGE_DEPTHSTENCIL, D3D_OK},  {FOURCC_DF16, D3DUSAGE_DEPTHSTENCIL, D3D_OK},
      // Only as depth: not as plain or render-target textures.
      {FOURCC_INTZ, 0, D3DERR_NOTAVAILABLE},         {D3DFMT_D24S8, D3DUSAGE_RENDERTARGET, D3DERR_NOTAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.format << " usage " << c.usage);
    EXPECT_EQ(depth->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, D3DRTYPE_TEXTURE, c.format),
              c.withOption);
    EXPECT_EQ(plain->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, D3DRTYPE_TEXTURE, c.format),
              D3DERR_NOTAVAILABLE);
    // Creation has to agree with the answers above. FOURCC_INTZ with depth usage is made by
    // depthDevice and refused by plainDevice; with usage 0 both refuse it. Only success or failure
    // is compared, so the failure code is left open.
    for (IDirect3DDevice9* device : {depthDevice, plainDevice}) {
      IDirect3DTexture9* texture = nullptr;
      const HRESULT made = device->CreateTexture(4, 4, 1, c.usage, c.format, D3DPOOL_DEFAULT, &texture, nullptr);
      EXPECT_EQ(SUCCEEDED(made), device == depthDevice && c.withOption == D3D_OK);
      if (texture) texture->Release();
    }
  }
  // A count of zero shows that nothing made in the loop still holds a reference to either device.
  // The devices go before the objects that made them.
  EXPECT_EQ(depthDevice->Release(), 0u);
  EXPECT_EQ(plainDevice->Release(), 0u);
  depth->Release();
  plain->Release();
}

// Fills an adapter configuration, installs it with SetAdapter and checks that one Direct3D object
// answers every query from it. The configuration starts from the default adapter, so rows below
// that no added rule covers show the default's answers. Later changes are installed while the same
// object lives and must show in its next answers.
TEST_F(DeviceTest, AdapterAnswersAsConfigured) {
  dt::AdapterConfig config = dt::DefaultAdapter();
  std::strcpy(config.identifier.Description, "RDPDD chained display");
  config.identifier.VendorId = 0x1002;
  // Setting the count to zero drops the default modes. Each line below then writes at the count
  // and raises it, which leaves three modes, two of them D3DFMT_X8R8G8B8.
  config.modeCount = 0;
  config.modes[config.modeCount++] = D3DDISPLAYMODE{2048, 768, 60, D3DFMT_X8R8G8B8};
  config.modes[config.modeCount++] = D3DDISPLAYMODE{640, 480, 60, D3DFMT_R5G6B5};
  config.modes[config.modeCount++] = D3DDISPLAYMODE{1920, 1200, 60, D3DFMT_X8R8G8B8};
  // The result is asserted because the cases below rest on these rules. The first covers one
  // format, resource type and usage; the second passes type 0 and kAnyUsage, and a plain texture
  // query must match it.
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_INTZ, D3DRTYPE_TEXTURE, D3DUSAGE_DEPTHSTENCIL, D3D_OK));
  ASSERT_TRUE(dt::AddFormatRule(&config, FOURCC_ATI2, 0, dt::kAnyUsage, D3D_OK));
  dt::SetAdapter(config);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_STREQ(id.Description, "RDPDD chained display");
  EXPECT_EQ(id.VendorId, 0x1002u);
  // Modes are listed per format, in the configured order.
  ASSERT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
  D3DDISPLAYMODE mode{};
  // The index counts only modes of the requested format. Index 1 is therefore the 1920 wide mode,
  // third in the configuration, because the D3DFMT_R5G6B5 entry between is skipped; index 2 is
  // already past the end.
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1920u);
  EXPECT_NE(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode), D3D_OK);

  struct Case {
    D3DFORMAT format;
    DWORD usage;
    D3DRESOURCETYPE type;
    HRESULT expected;
  };
  // A rule must not spread to related formats: FOURCC_ATI2 is allowed while FOURCC_ATI1 is not,
  // and FOURCC_INTZ while FOURCC_RAWZ is not. D3DFMT_D24S8 is offered as a surface but not as a
  // texture, so the resource type takes part in the match.
  const Case cases[] = {
      {FOURCC_INTZ, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3D_OK},
      {FOURCC_INTZ, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},  // the rule is for depth use only
      {FOURCC_RAWZ, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {FOURCC_DF24, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {FOURCC_ATI2, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {FOURCC_ATI1, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_DXT5, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE, D3D_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
        << std::hex << c.format << " usage " << c.usage;
  }

  // From here the configuration changes under a live object. With the caps query set to fail and
  // no texture caps bits left, a volume texture of an ordinary colour format must be refused as
  // well.
  config.capsResult = D3DERR_NOTAVAILABLE;
  config.caps.TextureCaps = 0;
  dt::SetAdapter(config);
  D3DCAPS9 caps{};
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  config.createDeviceResult = D3DERR_OUTOFVIDEOMEMORY;
  dt::SetAdapter(config);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 8;
  // The pointer starts at a non-null value that is never dereferenced. Finding null afterwards
  // proves that a failed CreateDevice writes its output instead of leaving it alone.
  IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(device, nullptr);
  d3d->Release();
}

// A device told to refuse textures of some usage refuses exactly those, of
// every shape, until told otherwise; another device is not affected.
TEST_F(DeviceTest, RefusedTextureCreationIsPerDeviceAndByUsage) {
  IDirect3DDevice9* dev = Make();
  D3DPRESENT_PARAMETERS pp = m_parameters;
  IDirect3DDevice9* other = nullptr;
  ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &pp, &other), D3D_OK);
  // The usage is matched as a bit and not as a whole value: D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY
  // in the second row is refused too, while usage 0 and render targets pass.
  dt::RefuseTextureCreation(dev, D3DUSAGE_DYNAMIC);
  struct Case {
    DWORD usage;
    D3DPOOL pool;
    bool refused;
  } const cases[] = {
      {D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true},
      {D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true},
      {0, D3DPOOL_MANAGED, false},
      {D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    const HRESULT expected = c.refused ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK;
    // The non-null start value makes the check below meaningful: a refused call has to set the
    // pointer to null, and a successful one replaces it with the texture that is then released.
    IDirect3DTexture9* t = reinterpret_cast<IDirect3DTexture9*>(1);
    EXPECT_EQ(dev->CreateTexture(8, 8, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &t, nullptr), expected);
    EXPECT_EQ(t == nullptr, c.refused);
    if (t) t->Release();
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(dev->CreateCubeTexture(8, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &cube, nullptr), expected);
    if (cube) cube->Release();
    // Direct3D 9 has no render-target volume textures, so for that row a failure would say nothing
    // about the refusal setting.
    if (!(c.usage & D3DUSAGE_RENDERTARGET)) {
      IDirect3DVolumeTexture9* v = nullptr;
      EXPECT_EQ(dev->CreateVolumeTexture(8, 8, 2, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &v, nullptr), expected);
      if (v) v->Release();
    }
    // The other device makes every one.
    IDirect3DTexture9* elsewhere = nullptr;
    EXPECT_EQ(other->CreateTexture(8, 8, 1, c.usage, D3DFMT_A8R8G8B8, c.pool, &elsewhere, nullptr), D3D_OK);
    if (elsewhere) elsewhere->Release();
  }
  // Zero here means that refused creations left nothing behind in the count and that each
  // default-pool texture that was made has been released.
  EXPECT_EQ(dt::DefaultPoolResources(dev), 0u);
  // Usage 0 lifts the refusal, and the same dynamic request that failed in the loop now succeeds.
  dt::RefuseTextureCreation(dev, 0);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  t->Release();
  EXPECT_EQ(other->Release(), 0u);
}

TEST_F(DeviceTest, TextureCreationAndLockRules) {
  IDirect3DDevice9* dev = Make();
  IDirect3DTexture9* t = nullptr;
  // Full chain for 0 levels; more levels than the chain, zero sizes, render
  // targets outside the default pool and unaligned block textures fail.
  ASSERT_EQ(dev->CreateTexture(256, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  // The longer side decides the chain: 256 halves to 1 in eight steps, which makes nine levels.
  // The shorter side reaches 1 at level 6 and stays there, so level 8 is 1 by 1 and a request for
  // 10 levels is one too many.
  EXPECT_EQ(t->GetLevelCount(), 9u);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(t->GetLevelDesc(8, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  t->Release();
  EXPECT_EQ(dev->CreateTexture(256, 64, 10, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(dev->CreateTexture(0, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  // DXT1 stores blocks of 4 by 4 texels, and a width of 6 is not a multiple of 4.
  EXPECT_EQ(dev->CreateTexture(6, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  // Size, level count and pool are acceptable here; it is the format that is refused, which is why
  // the code is D3DERR_NOTAVAILABLE and not D3DERR_INVALIDCALL.
  EXPECT_EQ(dev->CreateTexture(64, 64, 1, 0, FOURCC_ATI2, D3DPOOL_MANAGED, &t, nullptr), D3DERR_NOTAVAILABLE);

  // A block texture locks by blocks: a rectangle at (4, 8) starts two block
  // rows and one block in.
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT whole{}, part{};
  ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_NOSYSLOCK), D3D_OK);
  // The pitch covers one row of blocks, not one row of texels: 16 texels make 4 blocks of 16 bytes
  // each, so 64 bytes.
  EXPECT_EQ(whole.Pitch, 64);
  EXPECT_EQ(t->LockRect(0, &part, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
  EXPECT_EQ(part.pBits, nullptr);
  ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  // Locks and unlocks must pair up. The level is free again after the first unlock, so a second
  // one has nothing to end.
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  RECT r{4, 8, 8, 12};
  ASSERT_EQ(t->LockRect(0, &part, &r, 0), D3D_OK);
  // Row 8 is block row 2 and column 4 is block 1, so the offset is 2 * 64 + 16 = 144 bytes. The
  // difference is taken against the pointer of the earlier, ended lock, which works only while the
  // texture's memory stays in place between locks.
  EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - static_cast<uint8_t*>(whole.pBits), 2 * 64 + 16);
  t->UnlockRect(0);
  // The left edge at 2 falls inside a block, and a lock can start only on a block boundary.
  RECT unaligned{2, 0, 4, 4};
  EXPECT_EQ(t->LockRect(0, &part, &unaligned, 0), D3DERR_INVALIDCALL);
  t->Release();

  // Render targets cannot be locked; dynamic default-pool textures can.
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &whole, nullptr, 0), D3DERR_INVALIDCALL);
  // Only the render target is counted. The device's own back buffer is left out, as the count of
  // zero at the end of this block shows.
  EXPECT_EQ(dt::DefaultPoolResources(dev), 1u);
  t->Release();
  ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_DISCARD), D3D_OK);
  t->UnlockRect(0);
  t->Release();
  EXPECT_EQ(dt::DefaultPoolResources(dev), 0u);

  // Volume and cube textures: a box of a volume, one face of a cube.
  IDirect3DVolumeTexture9* v = nullptr;
  ASSERT_EQ(dev->CreateVolumeTexture(8, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &v, nullptr), D3D_OK);
  D3DLOCKED_BOX box{};
  // The members are left, top, right, bottom, front and back, with the far edges exclusive. This
  // box is two texels of row 1 in slice 3, the last of the four slices.
  D3DBOX region{0, 1, 2, 2, 3, 4};
  ASSERT_EQ(v->LockBox(0, &box, &region, 0), D3D_OK);
  // Both pitches describe the whole level and not the box: 8 texels of 4 bytes give 32 per row,
  // and 4 such rows give 128 per slice.
  EXPECT_EQ(box.RowPitch, 32);
  EXPECT_EQ(box.SlicePitch, 128);
  *static_cast<uint32_t*>(box.pBits) = 0xCAFEF00D;
  v->UnlockBox(0);
  const dt::Memory vm = dt::TextureMemory(v, 0);
  uint32_t stored = 0;
  // The box starts at slice 3, row 1, column 0, so the value must lie at 3 * 128 + 1 * 32 = 416
  // bytes. Reading the memory directly checks the pointer the lock returned without going through
  // another lock.
  std::memcpy(&stored, vm.bytes + 3 * 128 + 1 * 32, 4);
  EXPECT_EQ(stored, 0xCAFEF00Du);
  v->Release();
  IDirect3DCubeTexture9* c = nullptr;
  ASSERT_EQ(dev->CreateCubeTexture(16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c, nullptr), D3D_OK);
  ASSERT_EQ(c->LockRect(3, 1, &whole, nullptr, 0), D3D_OK);
  static_cast<uint32_t*>(whole.pBits)[0] = 0x01020304;
  c->UnlockRect(3, 1);
  // A cube has faces 0 to 5, so 6 is the first index out of range.
  EXPECT_EQ(c->LockRect(6, 0, &whole, nullptr, 0), D3DERR_INVALIDCALL);
  // The argument order differs between the two calls: LockRect takes the face and then the level,
  // TextureMemory the level and then the face. Both name face 3, level 1 here.
  std::memcpy(&stored, dt::TextureMemory(c, 1, 3).bytes, 4);
  EXPECT_EQ(stored, 0x01020304u);
  c->Release();
}

// Follows pixels through the device: clears write a render target, GetRenderTargetData copies it
// to a system-memory texture, and a lock reads it there. The same target then serves for the depth
// clear, the scaled copy and the check on releasing a bound surface, so the order of the blocks
// matters.
TEST_F(DeviceTest, ClearsAndReadbackMoveRealMemory) {
  IDirect3DDevice9* dev = Make(16, 8);
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* copy = nullptr;
  ASSERT_EQ(dev->CreateTexture(8, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
  ASSERT_EQ(dev->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  IDirect3DSurface9* surface = nullptr;
  IDirect3DSurface9* copySurface = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
  ASSERT_EQ(copy->GetSurfaceLevel(0, &copySurface), D3D_OK);
  EXPECT_EQ(dt::RefCount(target), 2u);  // the surface counts with its texture

  ASSERT_EQ(dev->SetRenderTarget(0, surface), D3D_OK);
  EXPECT_EQ(dt::State(dev).viewport.Width, 8u);  // a new first target resets the viewport
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0), D3D_OK);
  // A second clear limited by the scissor rectangle and a clear rectangle.
  ASSERT_EQ(dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE), D3D_OK);
  RECT scissor{2, 0, 8, 4};
  ASSERT_EQ(dev->SetScissorRect(&scissor), D3D_OK);
  // Edges are exclusive on the right and bottom. The scissor covers x 2 to 7 and this rectangle x
  // 0 to 3 in row 1, so the second clear may touch only texels (2, 1) and (3, 1).
  RECT rect{0, 1, 4, 2};
  ASSERT_EQ(dev->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFAABBCC, 1.0f, 0), D3D_OK);

  ASSERT_EQ(dev->GetRenderTargetData(surface, copySurface), D3D_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(copy->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Rows are stepped in bytes by the pitch, texels within a row in units of four bytes. The lambda
  // reads through the locked pointer, so it may be called only before the unlock below.
  auto texel = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
  };
  EXPECT_EQ(texel(0, 0), 0xFF112233u);
  EXPECT_EQ(texel(1, 1), 0xFF112233u);  // left of the scissor
  EXPECT_EQ(texel(2, 1), 0xFFAABBCCu);
  EXPECT_EQ(texel(3, 1), 0xFFAABBCCu);
  EXPECT_EQ(texel(4, 1), 0xFF112233u);  // right of the clear rectangle
  EXPECT_EQ(texel(2, 2), 0xFF112233u);
  copy->UnlockRect(0);

  // The copy needs a system-memory destination of the same size and format.
  EXPECT_EQ(dev->GetRenderTargetData(surface, surface), D3DERR_INVALIDCALL);

  // Depth and stencil clear their own bits of a D24S8 surface.
  IDirect3DSurface9* depth = dt::State(dev).depthStencil;
  ASSERT_NE(depth, nullptr);
  // The depth value is read at texel (0, 0), which lies left of the scissor. With the scissor test
  // still on, the clears would not reach it.
  ASSERT_EQ(dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE), D3D_OK);
  // Depth fills the upper 24 bits and stencil the lower 8, so this clear gives 0xFFFFFF5A. The
  // next one names only the stencil, so its depth argument of 0.0 must have no effect and the word
  // becomes 0xFFFFFF07.
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0x5A), D3D_OK);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.0f, 0x07), D3D_OK);
  uint32_t d = 0;
  std::memcpy(&d, dt::SurfaceMemory(depth).bytes, 4);
  EXPECT_EQ(d, 0xFFFFFF07u);

  // StretchRect copies between default-pool surfaces by nearest texel.
  IDirect3DSurface9* small = nullptr;
  ASSERT_EQ(dev->CreateRenderTarget(4, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &small, nullptr), D3D_OK);
  ASSERT_EQ(dev->StretchRect(surface, nullptr, small, nullptr, D3DTEXF_POINT), D3D_OK);
  uint32_t s = 0;
  std::memcpy(&s, dt::SurfaceMemory(small).bytes + dt::SurfaceMemory(small).pitch, 4);
  EXPECT_EQ(s, 0xFF112233u);  // (0, 1) came from (0, 2)
  // One texel further along the same row. It also comes from below row 1, the only row the second
  // clear touched, so it has the first clear's colour.
  std::memcpy(&s, dt::SurfaceMemory(small).bytes + dt::SurfaceMemory(small).pitch + 4, 4);
  EXPECT_EQ(s, 0xFF112233u);
  small->Release();

  // Releasing a bound target empties its slot.
  IDirect3DSurface9* back = nullptr;
  // Fetched before the target goes away, so that slot 0 can be given a surface again once it has
  // been found empty.
  ASSERT_EQ(dev->GetBackBuffer(0, 0, 0, &back), D3D_OK);
  // The device's slot does not keep a bound target alive: once the surface and texture references
  // held here are gone, the resource is destroyed and the slot must read null.
  surface->Release();
  copySurface->Release();
  target->Release();
  EXPECT_EQ(dt::State(dev).renderTargets[0], nullptr);
  EXPECT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  copy->Release();
}

TEST_F(DeviceTest, MultisampledSurfacesAreMadeButNeitherLockedNorReadBack) {
  IDirect3DDevice9* dev = Make();
  for (const D3DMULTISAMPLE_TYPE samples : {D3DMULTISAMPLE_2_SAMPLES, D3DMULTISAMPLE_4_SAMPLES}) {
    IDirect3DSurface9* colour = nullptr;
    IDirect3DSurface9* depth = nullptr;
    // The surface is requested as lockable, so the refused lock below is owed to its sample count
    // and not to a missing flag.
    ASSERT_EQ(dev->CreateRenderTarget(8, 4, D3DFMT_A8R8G8B8, samples, 0, TRUE, &colour, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(8, 4, D3DFMT_D24S8, samples, 0, TRUE, &depth, nullptr), D3D_OK);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(colour->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.MultiSampleType, samples);
    ASSERT_EQ(depth->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.MultiSampleType, samples);
    // Bound and cleared like any target; its texels stay the device's.
    EXPECT_EQ(dev->SetRenderTarget(0, colour), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(colour->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    IDirect3DTexture9* system = nullptr;
    // The destination matches the source in size and format and lies in system memory, so the
    // sample count is the only reason left for the copy to fail.
    ASSERT_EQ(dev->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
    IDirect3DSurface9* destination = nullptr;
    ASSERT_EQ(system->GetSurfaceLevel(0, &destination), D3D_OK);
    EXPECT_EQ(dev->GetRenderTargetData(colour, destination), D3DERR_INVALIDCALL) << "resolve first";
    destination->Release();
    system->Release();
    // The back buffer is bound again before the multisampled surface is released; otherwise the
    // release would empty render target slot 0.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, 0, &back), D3D_OK);
    EXPECT_EQ(dev->SetRenderTarget(0, back), D3D_OK);
    back->Release();
    colour->Release();
    depth->Release();
  }
  IDirect3DSurface9* odd = nullptr;
  // Sample types 2 and 4 were accepted above; 3 for a colour surface and 8 for a depth surface
  // must be refused, without handing out a surface.
  EXPECT_EQ(dev->CreateRenderTarget(8, 4, D3DFMT_A8R8G8B8, 3, 0, FALSE, &odd, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(odd, nullptr);
  EXPECT_EQ(dev->CreateDepthStencilSurface(8, 4, D3DFMT_D24S8, 8, 0, FALSE, &odd, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, BuffersLockWithinTheirLength) {
  IDirect3DDevice9* dev = Make();
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // Three refusals that create nothing: a length of zero, dynamic usage in the managed pool, and
  // an index buffer with a colour format.
  EXPECT_EQ(dev->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &vb, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(16, 0, &data, D3DLOCK_DISCARD), D3D_OK);  // size 0: to the end
  // The lock began at byte 16 of 64, so 48 bytes up to the end may be written.
  std::memset(data, 0xAB, 48);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // 60 + 8 = 68 runs past the 64 bytes. The pointer still holds the address from the earlier lock,
  // so the null check shows that a refused lock clears it.
  EXPECT_EQ(vb->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(data, nullptr);
  // Byte 15 lies before the locked range yet must carry the discard filler: a discard replaces the
  // whole buffer, not only the part being locked.
  const dt::Memory memory = dt::BufferMemory(vb);
  EXPECT_EQ(memory.bytes[15], IDirect3DBuffer9::kDiscardedByte);  // the discard gave fresh memory
  EXPECT_EQ(memory.bytes[16], 0xAB);
  EXPECT_EQ(memory.bytes[63], 0xAB);
  // The refused lock above passed flags of 0. The record still shows the discard, so only a lock
  // that succeeds updates it.
  EXPECT_EQ(dt::LastLockFlags(vb), D3DLOCK_DISCARD);
  vb->Release();
}

// Each accepted draw stores the device state of that moment, so a later change must not show in an
// earlier record. The calls run in the order a frame needs: begin the scene, set state, draw, end
// the scene. The records are read before the bound objects are released.
TEST_F(DeviceTest, DrawsCarryTheStateTheyWereIssuedIn) {
  IDirect3DDevice9* dev = Make();
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(36, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  // A version token, one further word and the end token: three words, hence the 12 bytes reported
  // below. The second array lacks a version token at its start and must be refused.
  const DWORD vsCode[] = {0xFFFE0300u, 0x12345678u, 0x0000FFFFu};
  const DWORD badCode[] = {0x12345678u, 0x0000FFFFu};
  IDirect3DVertexShader9* vs = nullptr;
  EXPECT_EQ(dev->CreateVertexShader(badCode, &vs), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->CreateVertexShader(vsCode, &vs), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, 12u);

  EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // outside a scene
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  dev->SetVertexDeclaration(decl);
  // A vertex is three floats, so the stride is 12 and the 36-byte buffer holds exactly the three
  // vertices of the one triangle drawn.
  dev->SetStreamSource(0, vb, 0, 12);
  dev->SetVertexShader(vs);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two registers of four floats are written, 10 and 11, so c[7] lands in vertexF[11][3]. The call
  // after it starts at 255, the last of 256 registers, and would need one more.
  dev->SetVertexShaderConstantF(10, c, 2);
  EXPECT_EQ(dev->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  // A strip of two triangles uses four vertices of 12 bytes, which is why the second record holds
  // 48 bytes of user vertices.
  const float quad[4 * 3] = {};
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 12), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);

  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(dev, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(draws[0].state.renderStates[D3DRS_CULLMODE], D3DCULL_NONE);
  EXPECT_EQ(draws[0].state.streams[0].buffer, vb);
  EXPECT_EQ(draws[0].state.vertexShader, vs);
  EXPECT_EQ(draws[0].state.vertexF[11][3], 8.0f);
  EXPECT_EQ(draws[1].state.renderStates[D3DRS_CULLMODE], D3DCULL_CW);
  EXPECT_EQ(draws[1].userVertices.size(), 48u);
  // A draw from user memory leaves stream 0 unset.
  EXPECT_EQ(dt::State(dev).streams[0].buffer, nullptr);

  size_t calls = 0;
  // For SetRenderState, field a of a record is the state that was set. Expecting exactly the two
  // cull mode changes also means that setting up the device logged no such call.
  const dt::CallRecord* log = dt::Calls(dev, &calls);
  size_t states = 0;
  for (size_t i = 0; i < calls; ++i) {
    if (log[i].call == dt::Call::SetRenderState) {
      EXPECT_EQ(log[i].a, D3DRS_CULLMODE);
      ++states;
    }
  }
  EXPECT_EQ(states, 2u);
  // Two calls here are the refused draw and the accepted one; DrawPrimitiveUP is not among them.
  // The draw log also holds two entries but counts differently: the refused draw is absent and the
  // one from user memory is present.
  EXPECT_EQ(dt::CountCalls(dev, dt::Call::DrawPrimitive), 2u);  // the refused one is logged too

  // A resource released while bound leaves its slot; the record keeps the
  // address only for comparison.
  decl->Release();
  vb->Release();
  vs->Release();
  // Binding holds no reference to the declaration or the shader: releasing them here is enough to
  // destroy them and empty their slots.
  EXPECT_EQ(dt::State(dev).declaration, nullptr);
  EXPECT_EQ(dt::State(dev).vertexShader, nullptr);
}

// The call and draw logs are kept only when the Direct3D object was made
// to keep them, plain or extended, from the swap chain's first calls on. A
// device that keeps none still locks textures and cube faces (whose locks
// rewrite the surface's record in a log that keeps one), and asking it for
// its logs ends the process instead of reading as "nothing was called".
TEST_F(DeviceTest, OnlyADeviceMadeToRecordKeepsTheLogs) {
  // These lambdas capture nothing, so they convert to the one function pointer type in the table.
  // The two default makers ignore their options, which lets the loop treat all six cases alike.
  const auto plain = [](const AdapterOptions& options) -> IDirect3D9* {
    return Direct3DCreate9WithOptions(D3D_SDK_VERSION, options);
  };
  const auto extended = [](const AdapterOptions& options) -> IDirect3D9* {
    IDirect3D9Ex* made = nullptr;
    return Direct3DCreate9ExWithOptions(D3D_SDK_VERSION, options, &made) == D3D_OK ? made : nullptr;
  };
  const auto byDefault = [](const AdapterOptions&) -> IDirect3D9* { return Direct3DCreate9(D3D_SDK_VERSION); };
  const auto extendedByDefault = [](const AdapterOptions&) -> IDirect3D9* {
    IDirect3D9Ex* made = nullptr;
    return Direct3DCreate9Ex(D3D_SDK_VERSION, &made) == D3D_OK ? made : nullptr;
  };
  const struct {
    const char* what;
    IDirect3D9* (*make)(const AdapterOptions&);
    bool record;
  } cases[] = {{"plain, recording", plain, true},          {"plain, quiet", plain, false},
               {"extended, recording", extended, true},    {"extended, quiet", extended, false},
               {"Direct3DCreate9", byDefault, false},      {"Direct3DCreate9Ex", extendedByDefault, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdapterOptions options;
    options.recordCalls = c.record;
    IDirect3D9* d3d = c.make(options);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &dev), D3D_OK);
    // The setting is made on the Direct3D object but must be visible on the device created from
    // it.
    EXPECT_EQ(dt::RecordsCalls(dev), c.record);
    const uint32_t texel = 0xFF336699u;
    constexpr D3DCUBEMAP_FACES kFace = 3;  // negative y
    IDirect3DTexture9* texture = nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, &texel, sizeof texel);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ASSERT_EQ(cube->LockRect(kFace, 0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, &texel, sizeof texel);
    ASSERT_EQ(cube->UnlockRect(kFace, 0), D3D_OK);
    uint32_t read = 0;
    // The bytes are read directly and not through another lock, so they prove the write, and the
    // log checked below still ends with the cube's calls.
    std::memcpy(&read, dt::TextureMemory(texture, 0).bytes, sizeof read);
    EXPECT_EQ(read, texel);
    std::memcpy(&read, dt::TextureMemory(cube, 0, kFace).bytes, sizeof read);
    EXPECT_EQ(read, texel);
    if (c.record) {
      // The swap chain's calls come first; each lock is one record, the
      // texture's own.
      size_t count = 0;
      const dt::CallRecord* calls = dt::Calls(dev, &count);
      ASSERT_GT(count, 0u);
      // One lock of the texture and one of the cube face. No other call may be logged after the
      // cube's unlock, because the checks below find the cube's lock by counting back two entries
      // from the end.
      EXPECT_EQ(dt::CountCalls(dev, dt::Call::LockRect), 2u);
      EXPECT_EQ(dt::CountCalls(dev, dt::Call::UnlockRect), 2u);
      EXPECT_EQ(calls[count - 2].object, cube);
      // The record packs the face into the upper 16 bits and the level into the lower 16: face 3,
      // level 0 gives 0x30000.
      EXPECT_EQ(calls[count - 2].a, (static_cast<DWORD>(kFace) << 16) | 0u);
    } else {
      // Each reader, alone in a child process that starts this test afresh.
      const std::string style = GTEST_FLAG_GET(death_test_style);
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      size_t count = 0;
      // The statement runs in the child only, so the device here survives each check. Clearing a
      // log that is not kept must end the process just as reading it does.
      EXPECT_DEATH(dt::Calls(dev, &count), "keeps no call or draw log");
      EXPECT_DEATH(dt::CountCalls(dev, dt::Call::LockRect), "keeps no call or draw log");
      EXPECT_DEATH(dt::Draws(dev, &count), "keeps no call or draw log");
      EXPECT_DEATH(dt::ClearCalls(dev), "keeps no call or draw log");
      EXPECT_DEATH(dt::ClearDraws(dev), "keeps no call or draw log");
      GTEST_FLAG_SET(death_test_style, style);
    }
    cube->Release();
    texture->Release();
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
  }
}

// Takes one device through loss and recovery: lost, ready for reset, a reset blocked by a live
// resource, one failing with a queued error, and one that succeeds. Each failure must leave the
// device able to try again, so the order of the steps is part of what is checked.
TEST_F(DeviceTest, LossAndResetFollowTheDefaultPool) {
  IDirect3DDevice9* dev = Make();
  IDirect3DVertexBuffer9* dynamic = nullptr;
  IDirect3DVertexBuffer9* managed = nullptr;
  // The two buffers differ in pool. The default-pool one has to be released before a reset can
  // succeed; the managed one stays alive throughout and is released only at the end.
  ASSERT_EQ(dev->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &dynamic, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(32, 0, 0, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetStreamSource(1, managed, 4, 8);

  dt::SetCooperativeLevel(dev, D3DERR_DEVICELOST);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = m_parameters;
  pp.BackBufferWidth = 32;
  // While the device is lost, Reset reports the loss and does nothing else. Only in the
  // D3DERR_DEVICENOTRESET state does it go on to look at the resources.
  EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
  dt::SetCooperativeLevel(dev, D3DERR_DEVICENOTRESET);
  // A default-pool resource still alive makes Reset fail.
  EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
  dynamic->Release();
  // A queued result is used up by one call: the next Reset returns it, and the one after that
  // succeeds with the same parameters.
  dt::QueueResetResult(dev, D3DERR_DRIVERINTERNALERROR);
  EXPECT_EQ(dev->Reset(&pp), D3DERR_DRIVERINTERNALERROR);
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
  // Every state is back at its default and nothing is bound.
  EXPECT_EQ(dt::State(dev).renderStates[D3DRS_CULLMODE], D3DCULL_CCW);
  // The managed buffer is still alive, so its slot was emptied by the reset and not by a release.
  EXPECT_EQ(dt::State(dev).streams[1].buffer, nullptr);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, 0, &back), D3D_OK);
  // The width of 32 requested in the parameters must reach the back buffer, the viewport and the
  // automatically made depth surface alike.
  EXPECT_EQ(dt::SurfaceWidth(back), 32u);
  EXPECT_EQ(dt::State(dev).viewport.Width, 32u);
  // The new swap chain is what the device draws into.
  EXPECT_EQ(dt::State(dev).renderTargets[0], back);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
  EXPECT_EQ(dt::SurfaceWidth(depth), 32u);
  depth->Release();
  back->Release();
  managed->Release();
}

// An extended device keeps its default-pool resources, and what they hold,
// through a reset; a plain device refuses the reset while one lives.
TEST_F(DeviceTest, AnExtendedDeviceKeepsDefaultPoolTexturesThroughAReset) {
  // One extended object makes both kinds of device, so what differs below depends on which
  // creation call made the device and not on the object behind it.
  IDirect3D9Ex* extended = nullptr;
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &extended), D3D_OK);
  const struct {
    const char* what;
    bool extended;
    HRESULT reset;
  } cases[] = {{"plain", false, D3DERR_INVALIDCALL}, {"extended", true, D3D_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 8, pp.BackBufferHeight = 8, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(c.extended ? extended->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, 0x54, &pp, nullptr, &dev)
                         : extended->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x54, &pp, &dev),
              D3D_OK);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 1, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
              D3D_OK);
    // The four texels all differ, and one has an alpha of 0x80, so lost, swapped or overwritten
    // texels would show. The texture is a single row, so one copy fills it without stepping by the
    // pitch.
    const uint32_t ramp[4] = {0xFF000000u, 0xFF555555u, 0x80AAAAAAu, 0xFFFF8000u};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::memcpy(locked.pBits, ramp, sizeof ramp);
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    dt::SetCooperativeLevel(dev, D3DERR_DEVICENOTRESET);
    // The new width makes this a real change of the swap chain and not a reset to the same size.
    // The texture is deliberately still alive at this point.
    pp.BackBufferWidth = 32;
    EXPECT_EQ(dev->Reset(&pp), c.reset);
    if (c.reset == D3D_OK) {
      EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
      EXPECT_EQ(std::memcmp(locked.pBits, ramp, sizeof ramp), 0) << "the texels are kept";
      ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
      // When drawing goes through GL, the texels are also read back from there, because memory
      // that survived the reset would not prove that the GL texture still holds them.
      if (dt::DrawsWithGl()) {
        uint32_t texels[4] = {};
        ASSERT_TRUE(dt::ReadGlTexels(texture, 0, 0, true, reinterpret_cast<uint8_t*>(texels), sizeof texels));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[i], ramp[i]) << i;
      }
    }
    // Releasing the texture must bring it to zero even after a reset, which shows that the reset
    // neither destroyed it nor kept a reference to it.
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(dev->Release(), 0u);
  }
  extended->Release();
}

// Runs its tests under SDL's dummy video driver, so windows can be made without a display. The
// variable is set once before the suite's first test and restored after its last, since the
// environment is shared by the whole process.
class PresentTest : public DeviceTest {
 protected:
  static void SetUpTestSuite() {
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    // The value is copied because setenv may invalidate the pointer getenv returned. The flag
    // beside it tells an unset variable from an empty one, so that teardown either restores the
    // value or removes the variable.
    s_previous = previous ? previous : "";
    s_hadPrevious = previous != nullptr;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
  }
  static void TearDownTestSuite() {
    if (s_hadPrevious) {
      setenv("SDL_VIDEODRIVER", s_previous.c_str(), 1);
    } else {
      unsetenv("SDL_VIDEODRIVER");
    }
  }
  // A window class whose messages go to the default procedure.
  static void RegisterDefaultClass(const char* name) {
    win32::WNDCLASSA wc{};
    wc.lpfnWndProc = &win32::DefWindowProcA;
    wc.lpszClassName = name;
    win32::RegisterClassA(&wc);
  }
  static std::string s_previous;
  static bool s_hadPrevious;
};
std::string PresentTest::s_previous;
bool PresentTest::s_hadPrevious = false;

TEST_F(PresentTest, PresentCopiesTheBackBufferIntoTheWindow) {
  using namespace win32;
  RegisterDefaultClass("D3D9PresentTestClass");
  // The window has the size of the back buffer, so a pixel in one corresponds to the same pixel in
  // the other.
  HWND window = CreateWindowExA(0, "D3D9PresentTestClass", "Present", WS_POPUP | WS_VISIBLE, 0, 0, 16, 8, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  IDirect3DDevice9* dev = Make(16, 8, FALSE, window);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080, 1.0f, 0), D3D_OK);
  // A clear without rectangles still stays within the viewport. Only x 8 to 15 turns green, so
  // pixel (1, 1) keeps the first colour and pixel (12, 5) has the second.
  D3DVIEWPORT9 right{8, 0, 8, 8, 0.0f, 1.0f};
  dev->SetViewport(&right);
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);  // no depth surface
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(dt::PresentCount(dev), 1u);
  DWORD pixel = 0;
  ASSERT_TRUE(dt::ReadWindowPixel(window, 1, 1, &pixel));
  // The mask drops the top byte, so only the three colour channels are compared.
  EXPECT_EQ(pixel & 0xFFFFFF, 0x204080u);
  ASSERT_TRUE(dt::ReadWindowPixel(window, 12, 5, &pixel));
  EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u);
  DestroyWindow(window);
}

// A full-screen device takes over its window (shown, foreground, active and
// focused), whether it is created so or reset into full screen; a windowed
// device leaves the window as it was. The engine takes a full-screen device
// whose window is not active for a lost one and skips its frames.
TEST_F(PresentTest, FullScreenDeviceActivatesItsWindow) {
  using namespace win32;
  RegisterDefaultClass("D3D9FullScreenTestClass");
  struct Case {
    const char* name;
    BOOL createdWindowed;
    bool resetToFullScreen;
    bool activated;
  };
  // The windowed row is the control: it shows that activation follows from full screen and not
  // from making a device. The last row reaches full screen through Reset alone.
  const Case cases[] = {
      {"created full screen", FALSE, false, true},
      {"windowed", TRUE, false, false},
      {"reset into full screen", TRUE, true, true},
  };
  // Taken before the first window exists, because full-screen devices change both and later tests
  // in the process should find them as they were.
  const HWND foreground = GetForegroundWindow();
  const HWND focus = GetFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created without WS_VISIBLE, so the window can be visible below only if the device has shown
    // it.
    HWND window = CreateWindowExA(0, "D3D9FullScreenTestClass", "FullScreen", WS_POPUP, 0, 0, 16, 8, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.Windowed = c.createdWindowed;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_MULTITHREADED, &pp, &dev), D3D_OK);
    if (c.resetToFullScreen) {
      // Creating the windowed device must not have activated the window; otherwise the checks
      // after the reset would prove nothing about the reset.
      EXPECT_NE(GetActiveWindow(), window) << "not before the reset";
      pp.Windowed = FALSE;
      ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    }
    EXPECT_EQ(IsWindowVisible(window) != FALSE, c.activated);
    EXPECT_EQ(GetForegroundWindow() == window, c.activated);
    EXPECT_EQ(GetActiveWindow() == window, c.activated);
    EXPECT_EQ(GetFocus() == window, c.activated);
    dev->Release();
    d3d->Release();
    DestroyWindow(window);
  }
  // Each window went with its destruction; what was in front before is put
  // back.
  if (foreground) SetForegroundWindow(foreground);
  // Unlike the foreground window, a null focus is passed on as well: in Win32 that means no window
  // has the keyboard focus, which is the state to restore.
  SetFocus(focus);
}

}  // namespace
}  // namespace d3d9test
