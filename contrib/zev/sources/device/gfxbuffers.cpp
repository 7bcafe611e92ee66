/*
 * Creates, locks and releases Direct3D 9 vertex and index buffers behind two resource classes of
 * the same shape. A constructor stores the flags, creates the buffer and registers it with the
 * device if it is dynamic; ReleaseD3D gives the Direct3D object up, and Restore makes a new one
 * from the stored size and flags, without its former contents. While there is no Direct3D object,
 * Lock and Unlock return false until a Restore succeeds.
 */
#include "device/gfxbuffers.h"

#include "device/graphicsdevice.h"

namespace zev {

using namespace d3d9;

namespace {

// Usage and pool of a buffer's creation flags.
void BufferPlacement(const GraphicsDevice& device, uint32_t flags, bool vertexBuffer, DWORD* usage, D3DPOOL* pool) {
  *usage = 0;
  *pool = device.GetDefaultPool();
  // Dynamic is tested first and so wins over system memory; Direct3D 9 does not allow dynamic
  // usage in the managed pool.
  if (flags & BufferFlags::kDynamic) {
    *usage |= D3DUSAGE_DYNAMIC;
    *pool = D3DPOOL_DEFAULT;
  } else if (flags & BufferFlags::kSystemMemory) {
    *pool = D3DPOOL_SYSTEMMEM;
  }
  if (flags & BufferFlags::kWriteOnly) *usage |= D3DUSAGE_WRITEONLY;
  if (vertexBuffer) {
    if (flags & BufferFlags::kPoints) {
      *usage |= D3DUSAGE_POINTS;
    } else if (flags & BufferFlags::kNPatches) {
      *usage |= D3DUSAGE_NPATCHES;
    }
  }
}

// The add argument is 1 to register and 0 to take the resource out again. Both calls test the same
// flags, so kDynamic must not change during the buffer's life.
bool Register(GraphicsDevice* device, uint32_t flags, GfxResource* resource, uint32_t add) {
  if (!(flags & BufferFlags::kDynamic) || !device) return false;
  device->RegisterResource(resource, add);
  return true;
}

}  // namespace

uint32_t BufferLockFlags(const GraphicsDevice* device, uint32_t bufferFlags, uint32_t lockFlags, bool vertexBuffer) {
  uint32_t flags = D3DLOCK_NOSYSLOCK;
  const bool writeOnly = vertexBuffer && (bufferFlags & BufferFlags::kWriteOnly);
  if ((lockFlags & BufferFlags::kLockRead) && !writeOnly) flags |= D3DLOCK_READONLY;
  // Discard and no-overwrite are meant for dynamic buffers, so for others these requests are
  // ignored.
  if (bufferFlags & BufferFlags::kDynamic) {
    if (lockFlags & BufferFlags::kLockDiscard) flags |= D3DLOCK_DISCARD;
    // One adapter mishandles no-overwrite locks.
    const bool badAdapter = device && device->GetVendorId() == 0x1002 && device->GetDeviceId() == 0x6658;
    if ((lockFlags & BufferFlags::kLockNoOverwrite) && !badAdapter) flags |= D3DLOCK_NOOVERWRITE;
  }
  return flags;
}

// ---- vertex buffers

GfxVertexBuffer::GfxVertexBuffer(GraphicsDevice* device, uint32_t byteSize, uint32_t flags) : GfxResource(device) {
  mu8_Kind = kGfxVertexBuffer;
  // The locked bit is this class's own state, so a caller's flags must not bring it in.
  mu32_Flags = flags & ~kLocked;
  mu32_Size = byteSize;
  CreateBuffer();
  // This runs even when creation failed, so a dynamic buffer is registered either way.
  Register(GetDevice(), mu32_Flags, this, 1);
}

GfxVertexBuffer::~GfxVertexBuffer() {
  Register(GetDevice(), mu32_Flags, this, 0);
  ReleaseD3D();
}

bool GfxVertexBuffer::CreateBuffer() {
  GraphicsDevice* device = GetDevice();
  if (!device || !device->GetD3DDevice()) return false;
  DWORD usage;
  D3DPOOL pool;
  BufferPlacement(*device, mu32_Flags, true, &usage, &pool);
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->GetD3DDevice()->CreateVertexBuffer(mu32_Size, usage, 0, pool, &buffer, nullptr))) return false;
  m_pD3DObject = buffer;
  return true;
}

bool GfxVertexBuffer::Restore() { return m_pD3DObject || CreateBuffer(); }

void GfxVertexBuffer::ReleaseD3D() {
  SafeRelease(m_pD3DObject);
  // The lock ends with the object it was on, so the bit goes too.
  mu32_Flags &= ~kLocked;
}

bool GfxVertexBuffer::Lock(void** data, uint32_t firstByte, uint32_t length, uint32_t lockFlags) {
  *data = nullptr;
  const uint32_t flags = BufferLockFlags(GetDevice(), mu32_Flags, lockFlags, true);
  if (!Buffer() || FAILED(Buffer()->Lock(firstByte, length, data, flags))) {
    *data = nullptr;
    return false;
  }
  mu32_Flags |= kLocked;
  return true;
}

bool GfxVertexBuffer::Unlock() {
  if (!Buffer()) return false;
  // Cleared before the call, so the bit is off even when Direct3D reports an error.
  mu32_Flags &= ~kLocked;
  return SUCCEEDED(Buffer()->Unlock());
}

// ---- index buffers

DeviceIndexBuffer::DeviceIndexBuffer(GraphicsDevice* device, uint32_t indexCount, uint32_t flags)
    : GfxResource(device), mu32_IndexCount(0), mu32_CreatedCount(indexCount) {
  mu8_Kind = kGfxIndexBuffer;
  mu32_Flags = flags & ~kLocked;
  CreateBuffer(indexCount);
  Register(GetDevice(), mu32_Flags, this, 1);
}

DeviceIndexBuffer::~DeviceIndexBuffer() {
  Register(GetDevice(), mu32_Flags, this, 0);
  ReleaseD3D();
}

bool DeviceIndexBuffer::CreateBuffer(uint32_t count) {
  GraphicsDevice* device = GetDevice();
  mu32_IndexCount = 0;
  // With 4-byte indices the limit is 1073741823; one more would make the byte size wrap to 0.
  if (!device || !device->GetD3DDevice() || count > UINT32_MAX / IndexSize()) return false;
  DWORD usage;
  D3DPOOL pool;
  BufferPlacement(*device, mu32_Flags, false, &usage, &pool);
  const D3DFORMAT format = (mu32_Flags & BufferFlags::kIndex32) ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
  IDirect3DIndexBuffer9* buffer = nullptr;
  if (FAILED(device->GetD3DDevice()->CreateIndexBuffer(count * IndexSize(), usage, format, pool, &buffer, nullptr))) {
    return false;
  }
  m_pD3DObject = buffer;
  mu32_IndexCount = count;
  mu32_Size = count * IndexSize();
  return true;
}

// A buffer whose first creation failed records no indices, yet a re-creation
// asks again for the count it was made with.
bool DeviceIndexBuffer::Restore() { return m_pD3DObject || CreateBuffer(mu32_CreatedCount); }

void DeviceIndexBuffer::ReleaseD3D() {
  SafeRelease(m_pD3DObject);
  mu32_Flags &= ~kLocked;
}

bool DeviceIndexBuffer::Lock(void** data, uint32_t firstIndex, uint32_t count, uint32_t lockFlags) {
  *data = nullptr;
  const uint32_t size = IndexSize();
  // Both values are checked before they are multiplied, as in CreateBuffer: a wrapped product
  // would lock another range than the one asked for.
  if (!Buffer() || firstIndex > UINT32_MAX / size || count > UINT32_MAX / size ||
      FAILED(Buffer()->Lock(firstIndex * size, count * size, data,
                            BufferLockFlags(GetDevice(), mu32_Flags, lockFlags, false)))) {
    *data = nullptr;
    return false;
  }
  mu32_Flags |= kLocked;
  return true;
}

bool DeviceIndexBuffer::Unlock() {
  if (!Buffer()) return false;
  mu32_Flags &= ~kLocked;
  return SUCCEEDED(Buffer()->Unlock());
}

}  // namespace zev
