// Buffers, vertex declarations, texture creation rules and texture classes.
#include <cstring>
#include <memory>

#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "support.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace zev;
using namespace d3d9;

TEST_F(DeviceFixture, BufferLockFlagsFollowCreationFlags) {
  struct Case {
    uint32_t bufferFlags;
    uint32_t lockFlags;
    bool vertex;
    uint32_t expected;
  };
  // Discard and no-overwrite pass through only for dynamic buffers, as Direct3D requires. A read
  // lock becomes read-only, except on a write-only vertex buffer; a write-only index buffer keeps
  // the read-only flag, so the last argument changes the result.
  const Case cases[] = {
      {0, 0, true, D3DLOCK_NOSYSLOCK},
      {0, BufferFlags::kLockDiscard | BufferFlags::kLockNoOverwrite, true, D3DLOCK_NOSYSLOCK},  // not dynamic
      {BufferFlags::kDynamic, BufferFlags::kLockDiscard, true, D3DLOCK_NOSYSLOCK | D3DLOCK_DISCARD},
      {BufferFlags::kDynamic, BufferFlags::kLockNoOverwrite, false, D3DLOCK_NOSYSLOCK | D3DLOCK_NOOVERWRITE},
      {0, BufferFlags::kLockRead, true, D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY},
      {BufferFlags::kWriteOnly, BufferFlags::kLockRead, true, D3DLOCK_NOSYSLOCK},
      {BufferFlags::kWriteOnly, BufferFlags::kLockRead, false, D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BufferLockFlags(m_device, c.bufferFlags, c.lockFlags, c.vertex), c.expected)
        << c.bufferFlags << "/" << c.lockFlags;
  }
  // With this pair of adapter ids the no-overwrite flag is dropped even for a dynamic buffer. The
  // ids are set after the table has run, because the table expects the flag to be kept.
  zev::GraphicsDeviceTestAccess::mu32_VendorId(*m_device) = 0x1002;
  zev::GraphicsDeviceTestAccess::mu32_DeviceId(*m_device) = 0x6658;
  EXPECT_EQ(BufferLockFlags(m_device, BufferFlags::kDynamic, BufferFlags::kLockNoOverwrite, true), D3DLOCK_NOSYSLOCK);

  // A dynamic buffer registers for resets; its lock reaches its memory.
  GfxVertexBuffer* dynamic = new GfxVertexBuffer(m_device, 32, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
  // Dynamic buffers live in the default pool, whose resources must be released before a Direct3D
  // reset. Being registered is how the device finds them then.
  EXPECT_EQ(m_device->GetResourceCount(), 1u);
  EXPECT_EQ(dt::Pool(dynamic->Buffer()), D3DPOOL_DEFAULT);
  void* data = nullptr;
  // The lock takes a byte offset of 8 and a size of 4, so the first byte written must appear at
  // index 8 of the buffer's memory.
  ASSERT_TRUE(dynamic->Lock(&data, 8, 4, BufferFlags::kLockDiscard));
  EXPECT_NE(dynamic->mu32_Flags & GfxResource::kLocked, 0u);
  std::memset(data, 0x5A, 4);
  ASSERT_TRUE(dynamic->Unlock());
  EXPECT_EQ(dynamic->mu32_Flags & GfxResource::kLocked, 0u);
  EXPECT_EQ(dt::BufferMemory(dynamic->Buffer()).bytes[8], 0x5A);
  // 30 + 4 = 34 exceeds the 32 bytes. A refused lock also sets the pointer to null, so the caller
  // is not left holding the address from the earlier lock.
  EXPECT_FALSE(dynamic->Lock(&data, 30, 4, 0));  // past the end
  EXPECT_EQ(data, nullptr);
  dynamic->Release();
  EXPECT_EQ(m_device->GetResourceCount(), 0u);

  // An index buffer of 32-bit indices made again after a reset keeps its
  // count; a failed first creation records no indices but a reset retries.
  DeviceIndexBuffer indices(m_device, 100, BufferFlags::kDynamic | BufferFlags::kIndex32);
  EXPECT_EQ(dt::Format(indices.Buffer()), D3DFMT_INDEX32);
  // These two calls are the two halves of a device reset: default-pool memory has to be gone
  // before it, and Restore makes the buffer again from the remembered count, 100 x 4 = 400 bytes.
  indices.ReleaseD3D();
  EXPECT_EQ(dt::DefaultPoolResources(D3D()), 0u);
  ASSERT_TRUE(indices.Restore());
  EXPECT_EQ(indices.mu32_IndexCount, 100u);
  EXPECT_EQ(dt::BufferMemory(indices.Buffer()).size, 400u);
  ASSERT_TRUE(indices.Lock(&data, 10, 5, 0));
  // Index buffers are locked in indices, not bytes: starting at index 10 with 4 bytes each gives
  // an offset of 40.
  EXPECT_EQ(static_cast<uint8_t*>(data) - dt::BufferMemory(indices.Buffer()).bytes, 40);
  indices.Unlock();
  DeviceIndexBuffer empty(m_device, 0, BufferFlags::kDynamic);
  EXPECT_EQ(empty.Buffer(), nullptr);
  EXPECT_EQ(empty.mu32_IndexCount, 0u);
}

// A second device beside the fixture's, which stays the published one: what
// is made on the second is that device's from creation to release.
class SecondDevice : public DeviceFixture {
 protected:
  // The second device is opened after the fixture's own, and the tests rely on the global pointer
  // still naming the first. Code that used the global instead of the object's own device would
  // show up in the first device's counts.
  void SetUp() override {
    DeviceFixture::SetUp();
    m_second = new zev::GraphicsDevice();
    OpenTestDevice(m_second);
  }
  void TearDown() override {
    if (m_second) {
      d3d9::IDirect3DDevice9* d3d = m_second->GetD3DDevice();
      // The extra reference keeps the Direct3D device alive past the delete, so that Release can
      // report what is left. Resources hold references to their Direct3D device, so a leaked one
      // makes the result greater than 0.
      d3d->AddRef();
      delete m_second;
      EXPECT_EQ(d3d->Release(), 0u) << "everything made on the second device went with it";
    }
    DeviceFixture::TearDown();
  }
  zev::GraphicsDevice* m_second = nullptr;
};

TEST_F(SecondDevice, ResourcesMadeOnADeviceRegisterLockAndReleaseThere) {
  ASSERT_EQ(zev::g_pGfxDevice, m_device);
  // The first device may already hold resources of its own, so its counts are compared with these
  // starting values and not with zero.
  const uint32_t published = m_device->GetResourceCount();
  const size_t publishedDefault = dt::DefaultPoolResources(D3D());
  // The second device is the adapter whose no-overwrite locks are refused.
  zev::GraphicsDeviceTestAccess::mu32_VendorId(*m_second) = 0x1002;
  zev::GraphicsDeviceTestAccess::mu32_DeviceId(*m_second) = 0x6658;

  auto* vertices = new GfxVertexBuffer(m_second, 64, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
  auto* indices = new DeviceIndexBuffer(m_second, 16, BufferFlags::kDynamic);
  GfxTexture* target = m_second->CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget, 16, 16, 0, 1));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetDevice(), m_second);
  EXPECT_EQ(m_second->GetResourceCount(), 3u) << "both dynamic buffers and the target wait for the second's resets";
  EXPECT_EQ(m_device->GetResourceCount(), published);
  EXPECT_EQ(dt::DefaultPoolResources(m_second->GetD3DDevice()), 3u);
  EXPECT_EQ(dt::DefaultPoolResources(D3D()), publishedDefault);

  void* data = nullptr;
  ASSERT_TRUE(vertices->Lock(&data, 0, 16, BufferFlags::kLockNoOverwrite));
  vertices->Unlock();
  // Only the second device has the refusing ids, so a missing no-overwrite flag shows that the
  // lock asked the buffer's own device for its rule.
  EXPECT_EQ(dt::LastLockFlags(vertices->Buffer()) & D3DLOCK_NOOVERWRITE, 0u) << "the second device's adapter rule";

  // Equal declarations built on the second device share its cache entry,
  // which goes with the last of them.
  VertexDeclaration* declarations[2] = {new VertexDeclaration(), new VertexDeclaration()};
  for (VertexDeclaration* d : declarations) {
    d->AddElement(0, 0, 3, 1, 0);
    ASSERT_TRUE(d->Build(m_second));
  }
  EXPECT_EQ(declarations[0]->m_pD3DDeclaration, declarations[1]->m_pD3DDeclaration);
  // The key is copied now because both declarations are deleted before the last lookup needs it.
  const uint32_t crc = declarations[0]->mu32_Crc;
  EXPECT_NE(m_second->GetDeclarationCache()->Find(crc), nullptr);
  // Each device has its own cache. A Direct3D declaration belongs to the device that made it, so
  // an entry in the other cache would be unusable there.
  EXPECT_EQ(m_device->GetDeclarationCache()->Find(crc), nullptr);
  for (VertexDeclaration* d : declarations) delete d;
  EXPECT_EQ(m_second->GetDeclarationCache()->Find(crc), nullptr);

  target->Release();
  vertices->Release();
  // The declarations did not take part in the resource count; the target and the two buffers alone
  // account for the 3 that must now be 0.
  delete indices;
  EXPECT_EQ(m_second->GetResourceCount(), 0u);
  EXPECT_EQ(m_device->GetResourceCount(), published);
}

// What is released after its device went (as the video textures are at
// shutdown) no longer reaches that device, nor the published one.
TEST_F(SecondDevice, ObjectsOutlivingTheirDeviceLeaveEveryDeviceAlone) {
  const uint32_t published = m_device->GetResourceCount();
  GfxTexture* texture = m_second->CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget, 16, 16, 0, 1));
  auto* buffer = new GfxVertexBuffer(m_second, 64, BufferFlags::kDynamic);
  auto* declaration = new VertexDeclaration();
  declaration->AddElement(0, 0, 3, 1, 0);
  ASSERT_NE(texture, nullptr);
  ASSERT_TRUE(declaration->Build(m_second));
  d3d9::IDirect3DDevice9* d3d = m_second->GetD3DDevice();
  // As in TearDown, the reference is taken before the delete so the final count can be read after
  // the objects have gone as well.
  d3d->AddRef();
  delete m_second;
  // Cleared so that TearDown does not delete the device a second time.
  m_second = nullptr;
  // The device's destructor has to reach objects that are still alive and clear their back
  // pointers. The releases below would otherwise unregister from freed memory.
  EXPECT_EQ(texture->GetDevice(), nullptr);
  EXPECT_EQ(buffer->GetDevice(), nullptr);
  texture->Release();
  buffer->Release();
  delete declaration;
  EXPECT_EQ(m_device->GetResourceCount(), published);
  // The result is 0 only if the texture, the buffer and the declaration each gave back their
  // Direct3D objects although their device had already gone.
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(DeviceFixture, EqualDeclarationsShareOneDirect3DDeclaration) {
  auto build = [this](VertexDeclaration* d) {
    // The arguments are stream, byte offset, type, usage and usage index. The offsets follow from
    // the sizes: 12 bytes of position, 4 of colour and 8 of texture coordinates, which gives the
    // stride of 24 checked below.
    d->AddElement(0, 0, 3, 1, 0);   // float3 position
    d->AddElement(0, 12, 5, 11, 0); // colour
    d->AddElement(0, 16, 2, 6, 0);  // float2 texture coordinate
    return d->Build(m_device);
  };
  auto* a = new VertexDeclaration();
  auto* b = new VertexDeclaration();
  ASSERT_TRUE(build(a));
  ASSERT_TRUE(build(b));
  EXPECT_EQ(a->m_pD3DDeclaration, b->m_pD3DDeclaration);
  // One reference for each VertexDeclaration and none for the cache; a reference held by the cache
  // would make this 3 and keep the entry alive after the last user had gone.
  EXPECT_EQ(dt::RefCount(a->m_pD3DDeclaration), 2u);
  EXPECT_EQ(a->mu32_Stride, 24u);
  D3DVERTEXELEMENT9 elements[8];
  UINT count = 8;
  ASSERT_EQ(a->m_pD3DDeclaration->GetDeclaration(elements, &count), D3D_OK);
  // Three elements and the end marker, whose stream number is 0xFF.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(elements[1].Type, D3DDECLTYPE_D3DCOLOR);
  EXPECT_EQ(elements[1].Usage, D3DDECLUSAGE_COLOR);
  EXPECT_EQ(elements[3].Stream, 0xFF);
  EXPECT_EQ(m_device->GetDeclarationCache()->UsedCount(), 1u);
  delete a;
  delete b;
  EXPECT_EQ(m_device->GetDeclarationCache()->UsedCount(), 0u);
}

TEST(VertexDeclarationCacheTable, RemovalKeepsProbeRunsReachable) {
  std::unique_ptr<VertexDeclarationCache> owned(VertexDeclarationCache::Create());
  ASSERT_NE(owned, nullptr);
  VertexDeclarationCache* cache = owned.get();
  // Keys whose homes collide in 64 slots, so that they form one run.
  std::vector<uint32_t> keys;
  // The home slot is the hash masked to the table size, here 64 slots. Key 1 defines the wanted
  // home and is itself the first key found, and the search goes on until four keys share that
  // slot.
  const uint32_t home = HashInt32(1) & 63;
  for (uint32_t k = 1; keys.size() < 4; ++k) {
    if ((HashInt32(k) & 63) == home) keys.push_back(k);
  }
  // The values are made-up addresses that are only stored and compared. They must not be used as
  // objects, and tag + k gives each key a different one.
  auto* tag = reinterpret_cast<IDirect3DVertexDeclaration9*>(uintptr_t{0x10});
  for (uint32_t k : keys) ASSERT_TRUE(cache->Insert(k, tag + k));
  // The second of the four is removed so that two entries lie behind the gap. A lookup stops at an
  // empty slot, so simply emptying this one would hide the last two keys.
  cache->Remove(keys[1]);
  EXPECT_EQ(cache->Find(keys[1]), nullptr);
  for (uint32_t k : {keys[0], keys[2], keys[3]}) EXPECT_EQ(cache->Find(k), tag + k);
  // Growth keeps every entry.
  for (uint32_t k = 1000; cache->SlotCount() == 64; ++k) ASSERT_TRUE(cache->Insert(k, tag + k));
  EXPECT_EQ(cache->SlotCount(), 128u);
  EXPECT_EQ(cache->Find(keys[3]), tag + keys[3]);
}

TEST_F(DeviceFixture, TextureCreationChoosesClassAndMips) {
  GraphicsDevice& dev = *m_device;
  GfxTexture* chain = dev.CreateTexture(TextureDesc::Make(TextureDesc::kMipChain, 256, 64, 0));
  ASSERT_NE(chain, nullptr);
  // The chain is counted by the shorter edge: 64, 32, 16, 8, 4, 2, 1 makes 7 levels, where
  // counting by the longer edge of 256 would give 9.
  EXPECT_EQ(chain->m_Desc.MipCount(), 7u);
  EXPECT_EQ(chain->Texture()->GetLevelCount(), 7u);
  EXPECT_EQ(chain->IsPlain2D(), 1u);
  EXPECT_EQ(chain->mu8_Kind, kGfxTexture2D);
  chain->Release();
  GfxTexture* target = dev.CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget | TextureDesc::kMipChain, 256, 64, 0));
  // A render target asked for with a mip chain and no level count still gets a single level.
  EXPECT_EQ(target->m_Desc.MipCount(), 1u);
  EXPECT_EQ(target->IsPlain2D(), 0u);
  target->Release();
  GfxTexture* line = dev.CreateTexture(TextureDesc::Make(0, 64, 1, 0));
  EXPECT_EQ(line->IsPlain2D(), 0u);  // the one-pixel-high class
  line->Release();

  // A volume description: a volume texture, or a 2D one without volume maps.
  GfxTexture* volume = dev.CreateTexture(TextureDesc::Make(0, 16, 8, 0, 1, 1, 4));
  EXPECT_EQ(volume->mu8_Kind, kGfxVolumeTexture);
  EXPECT_EQ(volume->mu32_Size, 16u * 8 * 4 * 4);
  // The lock of a volume never discards.
  TextureLock lock;
  lock.mu32_Access = 2;
  // The call log is emptied here so that the volume's lock is its first entry.
  Clear();
  ASSERT_TRUE(volume->Lock(&lock));
  EXPECT_EQ(lock.ms32_SlicePitch, 16 * 8 * 4);
  volume->Unlock(0, 0);
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(D3D(), &count);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(calls[0].call, dt::Call::LockBox);
  // Access 2 was requested, yet the only flag passed on is the one that avoids the system lock.
  EXPECT_EQ(calls[0].c, D3DLOCK_NOSYSLOCK);
  volume->Release();
  // A volume can't be a render target, and the creation returns null instead of dropping one of
  // the two requests.
  EXPECT_EQ(dev.CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget, 16, 8, 0, 1, 1, 4)), nullptr);
  dt::AdapterConfig flat = dt::DefaultAdapter();
  // Without any texture capabilities the adapter offers no volume maps, so the same description
  // now gives a 2D texture of depth 1 with its width unchanged.
  flat.caps.TextureCaps = 0;
  dt::SetAdapter(flat);
  GfxTexture* flattened = dev.CreateTexture(TextureDesc::Make(0, 16, 8, 0, 1, 1, 4));
  EXPECT_EQ(flattened->mu8_Kind, kGfxTexture2D);
  EXPECT_EQ(flattened->m_Desc.Depth(), 1u);
  EXPECT_EQ(flattened->m_Desc.mu16_Width, 16u);
  flattened->Release();

  // Byte sizes: a 512 x 512 chain of 10 levels, a cube of edge 64.
  GfxTexture* big = dev.CreateTexture(TextureDesc::Make(TextureDesc::kMipChain, 512, 512, 0, 10));
  // The ten levels from 512 x 512 down to 1 x 1 hold 349525 texels, and at 4 bytes each that makes
  // 1398100.
  EXPECT_EQ(big->mu32_Size, 1398100u);
  big->Release();
  GfxTexture* cube = dev.CreateTexture(
      TextureDesc::Make(0, 64, 64, TextureFormat::kA16B16G16R16F, 1, TextureDesc::kShapeCube));
  EXPECT_EQ(cube->mu8_Kind, kGfxCubeTexture);
  // 64 x 64 texels of 8 bytes on 6 faces: 32768 x 6 = 196608.
  EXPECT_EQ(cube->mu32_Size, 196608u);
  cube->Release();
  // Depth kinds set the depth flag; other kinds clear it and its companion bit.
  GfxTexture* colour = dev.CreateTexture(TextureDesc::Make(TextureDesc::kDepth | TextureDesc::kDepthCompanion, 4, 4, 0, 1));
  EXPECT_EQ(colour->m_Desc.mu32_Flags & (TextureDesc::kDepth | TextureDesc::kDepthCompanion), 0u);
  colour->Release();
  EXPECT_EQ(TextureFormat::BitsPerPixel(TextureFormat::kDXT1), 4u);
  EXPECT_TRUE(TextureFormat::HasStencil(13));
  EXPECT_EQ(TextureByteSize(16, 16, FOURCC_ATI1), 128u);
  // Counted by texels, not by the device's layout: no rounding to whole
  // blocks, and unlisted formats take 4 bytes a texel.
  struct SizeCase {
    uint32_t width, height;
    D3DFORMAT format;
    uint32_t bytes;
  };
  // The 2 x 2 DXT1 case has 4 texels of 4 bits, so 2 bytes, though a real block takes 8. A4L4 is
  // not listed and counts 16 x 4 = 64 bytes. Use these figures for accounting, not for sizing a
  // copy.
  for (const SizeCase& c : {SizeCase{2, 2, D3DFMT_DXT1, 2}, SizeCase{2, 2, D3DFMT_DXT5, 4},
                            SizeCase{8, 2, D3DFMT_A4L4, 64}, SizeCase{8, 2, D3DFMT_R8G8B8, 48},
                            SizeCase{8, 2, FOURCC_NULL, 0}, SizeCase{8, 2, D3DFMT_A32B32G32R32F, 256}}) {
    EXPECT_EQ(TextureByteSize(c.width, c.height, c.format), c.bytes) << c.format;
  }
}

TEST_F(DeviceFixture, VendorBlockFormatsLimitLevelsAndReportTheirPitch) {
  dt::AdapterConfig config = dt::DefaultAdapter();
  // The adapter is told to accept the vendor format as a texture; the device's choice of that
  // format is then set by hand, since the device was opened before this rule existed.
  dt::AddFormatRule(&config, FOURCC_ATI2, D3DRTYPE_TEXTURE, 0, D3D_OK);
  dt::SetAdapter(config);
  zev::GraphicsDeviceTestAccess::m_TwoChannelFormat(*m_device) = FOURCC_ATI2;
  struct Case {
    uint32_t requested;
    uint32_t expected;
  };
  // With 256 x 64 the fifth level is 16 x 4 and a sixth would be 8 x 2, less than one 4 x 4 block
  // high. Requests for 0 or 9 levels are therefore held to 5, while 3 is granted as asked.
  for (const Case& c : {Case{0, 5}, Case{9, 5}, Case{3, 3}}) {
    GfxTexture* t = m_device->CreateTexture(
        TextureDesc::Make(TextureDesc::kMipChain, 256, 64, TextureFormat::kTwoChannelBlock, c.requested));
    ASSERT_NE(t->Texture(), nullptr);
    EXPECT_EQ(t->Texture()->GetLevelCount(), c.expected) << c.requested;
    EXPECT_EQ(t->m_Desc.MipCount(), c.expected);
    TextureLock lock;
    lock.mu32_Level = 2;
    ASSERT_TRUE(t->Lock(&lock));
    // Level 2 is 64 texels wide, which is 16 blocks of 16 bytes: 256 bytes for a row of blocks,
    // the same as 64 x 4.
    EXPECT_EQ(lock.ms32_Pitch, (256 >> 2) * 4);
    t->Unlock(2, 0);
    t->Release();
  }
  // Without the vendor format the kind falls back to DXT5 and its own pitch.
  zev::GraphicsDeviceTestAccess::m_TwoChannelFormat(*m_device) = D3DFMT_DXT5;
  GfxTexture* t = m_device->CreateTexture(
      TextureDesc::Make(TextureDesc::kMipChain, 256, 64, TextureFormat::kTwoChannelBlock, 1));
  TextureLock lock;
  ASSERT_TRUE(t->Lock(&lock));
  // Level 0 has 256 / 4 = 64 blocks in a row at 16 bytes each, so 1024 bytes.
  EXPECT_EQ(lock.ms32_Pitch, 64 * 16);
  t->Unlock(0, 0);
  t->Release();
}

TEST_F(DeviceFixture, LockedMemoryIsWhatReadbackReturns) {
  GraphicsDevice& dev = *m_device;
  // A managed texture: written through one lock, read through another.
  GfxTexture* t = dev.CreateTexture(TextureDesc::Make(TextureDesc::kMipChain, 8, 8, 0, 2));
  TextureLock write;
  write.mu32_Level = 1;
  // The rectangle is x, y, width and height: two texels each way from (1, 1) in the 4 x 4 level.
  // The returned pointer already stands at that corner, so the loop counts its rows from 0.
  const uint16_t rect[4] = {1, 1, 2, 2};
  write.mp_Rect = rect;
  ASSERT_TRUE(t->Lock(&write));
  for (int y = 0; y < 2; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(write.mp_Bits) + y * write.ms32_Pitch);
    row[0] = 0xA0000000u + static_cast<uint32_t>(y);
    row[1] = 0xB0000000u + static_cast<uint32_t>(y);
  }
  ASSERT_TRUE(t->Unlock(1, 0));
  TextureLock read;
  read.mu32_Level = 1;
  read.mu32_Access = 1;
  ASSERT_TRUE(t->Lock(&read));
  const auto* texels = static_cast<const uint32_t*>(read.mp_Bits);
  // The pitch is in bytes, and dividing by the 4 bytes of a texel lets the whole level be indexed
  // as row x stride + column. Texel (2, 2) is the second one written in the second row, hence
  // 0xB0000001.
  const int stride = read.ms32_Pitch / 4;
  EXPECT_EQ(texels[1 * stride + 1], 0xA0000000u);
  EXPECT_EQ(texels[2 * stride + 2], 0xB0000001u);
  EXPECT_EQ(texels[0], 0u);
  t->Unlock(1, 0);
  t->Release();

  // A read-back render target: cleared as a target, then copied into its
  // system-memory texture.
  GfxTexture* target =
      dev.CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget | TextureDesc::kMipChain |
                                              TextureDesc::kReadbackTarget | TextureDesc::kRegister,
                                          8, 4, 0));
  // The cast is unchecked and relies on the read-back flag having chosen this class, so a change
  // to how CreateTexture picks its class must be matched here.
  auto* readback = static_cast<GfxReadbackRenderSurface*>(target);
  ASSERT_NE(readback->m_pSystemTexture, nullptr);
  ASSERT_NE(readback->m_pReadbackBuffer, nullptr);
  EXPECT_EQ(dev.GetResourceCount(), 1u);  // a registered render target
  dev.SetTexture(1, target);
  ASSERT_EQ(target->BindAsRenderTarget(0, 0, 0), 1u);
  // Binding the texture as a target takes it off stage 1 and puts the default texture there, since
  // sampling a surface that is being drawn to is undefined in Direct3D. Setting it again while it
  // is still a target gives the substitute texture instead.
  EXPECT_EQ(dev.GetPixelTextures()[1], dev.GetDefaultTexture());  // a target is not sampled
  dev.SetTexture(1, target);
  EXPECT_EQ(dev.GetPixelTextures()[1], dev.GetSubstituteTexture());
  ASSERT_EQ(D3D()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(readback->m_pSystemTexture->GetSurfaceLevel(0, &copy), D3D_OK);
  ASSERT_EQ(D3D()->GetRenderTargetData(target->GetSurface(), copy), D3D_OK);
  // GetSurfaceLevel added a reference for the caller, and it has to be returned or the system
  // texture would outlive its owner.
  copy->Release();
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(readback->m_pSystemTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<const uint32_t*>(locked.pBits)[3], 0xFF336699u);
  readback->m_pSystemTexture->UnlockRect(0);
  // The test puts the back buffer in slot 0 by calling Direct3D directly, which the device does
  // not see, so the texture's mark as a bound target has to be cleared by hand.
  target->ClearBoundAsTarget();
  IDirect3DSurface9* back = nullptr;
  D3D()->GetBackBuffer(0, 0, 0, &back);
  D3D()->SetRenderTarget(0, back);
  back->Release();
  target->Release();
  EXPECT_EQ(dev.GetResourceCount(), 0u);

  // A render target without a mip chain or system copy has no texture: it
  // binds its own surface.
  GfxTexture* plain = dev.CreateTexture(TextureDesc::Make(TextureDesc::kRenderTarget, 16, 16, 0));
  // Having no texture is the expected result here, so callers must check Texture() before using it
  // on a render target.
  EXPECT_EQ(plain->Texture(), nullptr);
  ASSERT_NE(plain->GetSurface(), nullptr);
  ASSERT_EQ(plain->BindAsRenderTarget(1, 0, 0), 1u);
  EXPECT_EQ(dt::State(D3D()).renderTargets[1], plain->GetSurface());
  plain->Release();
  // The surface was released while still bound to slot 1. Its release must also empty the slot, or
  // Direct3D would keep drawing to a surface whose owner had gone.
  EXPECT_EQ(dt::State(D3D()).renderTargets[1], nullptr);
}

}  // namespace
}  // namespace zevtest
