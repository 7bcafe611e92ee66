/*
 * Hands out vertex and index memory in two ways. A chunk created with a buffer owns it and frees
 * it with itself; per-frame requests instead take ranges of one shared vertex buffer and one
 * shared index buffer by advancing a running offset. NextFrame switches to the other pair and
 * rewinds both offsets, so a range holds only until its pair comes round again.
 * CreateDynamicBuffers has to run first: it stores the device that chunks are made on, and until
 * then per-frame requests are refused. Stamping writes the current frame number into the low bits
 * of a vertex chunk's tag.
 */
#include "core/base/geometrypool.h"

#include <cstring>
#include <new>

#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "kernel/app/log.h"

namespace zev {

namespace {

// Keeps the two top flag bits and replaces the rest with the frame stamp: 0x40000005 stamped in
// frame 9 becomes 0x40000009. Bits 24 to 29 are dropped.
uint32_t StampedTag(uint32_t tag, uint32_t stamp) {
  return (tag & (VertexChunk::kDynamic | VertexChunk::kOwnsBuffer)) | stamp;
}

// Whether length more bytes fit after offset in a buffer of capacity bytes
// (without wrapping).
bool Fits(uint64_t offset, uint64_t length, uint64_t capacity) { return offset + length <= capacity; }

}  // namespace

GeometryPool::~GeometryPool() { DestroyDynamicBuffers(); }

VertexChunk* GeometryPool::CreateVertexChunk(uint32_t size, const char* /*name*/, bool dynamic) {
  auto* chunk = new (std::nothrow) VertexChunk;
  if (!chunk) return nullptr;
  const uint32_t flags = dynamic ? (BufferFlags::kDynamic | BufferFlags::kWriteOnly) : 0;
  chunk->mp_Buffer = new (std::nothrow) GfxVertexBuffer(mp_Device, size, flags);
  if (!chunk->mp_Buffer) {
    delete chunk;
    return nullptr;
  }
  chunk->mu32_Size = size;
  // FreeVertexChunk deletes the buffer only when this bit is set, so it must go on every chunk
  // that made its own.
  chunk->mu32_Tag = VertexChunk::kOwnsBuffer;
  return chunk;
}

VertexChunk* GeometryPool::CreateEmptyVertexChunk() {
  auto* chunk = new (std::nothrow) VertexChunk;
  // The empty tag has no owner bit (0x80FFFFFF & 0x40000000 is 0), so freeing this chunk deletes
  // the record alone.
  if (chunk) chunk->mu32_Tag = VertexChunk::kEmptyTag;
  return chunk;
}

IndexChunk* GeometryPool::CreateIndexChunk(uint32_t count, uint32_t indexSize, const void* data, uint32_t value,
                                           bool dynamic) {
  auto* chunk = new (std::nothrow) IndexChunk;
  if (!chunk) return nullptr;
  uint32_t flags = indexSize == 4 ? BufferFlags::kIndex32 : 0;
  if (dynamic) flags |= BufferFlags::kDynamic | BufferFlags::kWriteOnly;
  chunk->mp_Buffer = new (std::nothrow) DeviceIndexBuffer(mp_Device, count, flags);
  if (!chunk->mp_Buffer) {
    delete chunk;
    return nullptr;
  }
  chunk->mu32_Count = count;
  // Any size other than 4 becomes 2, in step with the kIndex32 choice above; the copy below relies
  // on this value, not on the argument.
  chunk->mu32_IndexSize = indexSize == 4 ? 4 : 2;
  chunk->mu32_Value = value;
  chunk->mu32_Dynamic = dynamic ? 1 : 0;
  if (data) {
    void* out = nullptr;
    if (LockIndexChunk(chunk, &out)) {
      std::memcpy(out, data, static_cast<size_t>(count) * chunk->mu32_IndexSize);
      UnlockIndexChunk(chunk);
    }
  }
  return chunk;
}

void GeometryPool::FreeVertexChunk(VertexChunk* chunk) {
  if (!chunk) return;
  if (chunk->mu32_Tag & VertexChunk::kOwnsBuffer) delete chunk->mp_Buffer;
  delete chunk;
}

void GeometryPool::FreeIndexChunk(IndexChunk* chunk) {
  if (!chunk) return;
  if (!chunk->mu32_Borrowed) delete chunk->mp_Buffer;
  delete chunk;
}

bool GeometryPool::LockVertexChunk(VertexChunk* chunk, void** data, bool stamp) {
  *data = nullptr;
  if (!chunk->mp_Buffer || !chunk->mp_Buffer->Lock(data, 0, chunk->mu32_Size, 0)) return false;
  // Reached only after a successful lock, so a failed one leaves the old stamp in place.
  if (stamp) chunk->mu32_Tag = StampedTag(chunk->mu32_Tag, Stamp());
  return true;
}

bool GeometryPool::LockVertexRange(VertexChunk* chunk, void** data, uint32_t offset, uint32_t length, bool stamp) {
  *data = nullptr;
  // No-overwrite is a promise by the caller: the range must not cover bytes that the GPU may still
  // be reading.
  if (!chunk->mp_Buffer || !chunk->mp_Buffer->Lock(data, offset, length, BufferFlags::kLockNoOverwrite)) return false;
  if (stamp) chunk->mu32_Tag = StampedTag(chunk->mu32_Tag, Stamp());
  return true;
}

void GeometryPool::UnlockVertexChunk(VertexChunk* chunk) {
  if (chunk && chunk->mp_Buffer) chunk->mp_Buffer->Unlock();
}

bool GeometryPool::LockIndexChunk(IndexChunk* chunk, void** data) {
  *data = nullptr;
  if (!chunk->mp_Buffer) return false;
  // Discard gives up the old contents, so whoever locks a dynamic chunk must write all its indices
  // again. The length passed below is a count of indices, where the vertex buffer's Lock takes
  // bytes.
  const uint32_t flags = chunk->mu32_Dynamic ? BufferFlags::kLockDiscard : 0;
  return chunk->mp_Buffer->Lock(data, 0, chunk->mu32_Count, flags);
}

void GeometryPool::UnlockIndexChunk(IndexChunk* chunk) {
  if (chunk && chunk->mp_Buffer) chunk->mp_Buffer->Unlock();
}

bool GeometryPool::WriteDynamicVertices(uint32_t length, uint32_t tag, VertexChunk* chunk, void** data) {
  *data = nullptr;
  if (!mp_VertexBuffer) return false;
  if (!Fits(mu32_VertexOffset, length, kDynamicVertexBytes)) {
    APP_Log("Renderer: dynamic vertices full this frame (%u + %u bytes), draw skipped", mu32_VertexOffset, length);
    return false;
  }
  if (!mp_VertexBuffer->Lock(data, mu32_VertexOffset, length, BufferFlags::kLockNoOverwrite)) return false;
  chunk->mu32_Offset = mu32_VertexOffset;
  chunk->mp_Buffer = mp_VertexBuffer;
  chunk->mu32_Size = length;
  // The caller's low six tag bits land in bits 24 to 29, between the flags and the stamp: tag 5 in
  // frame 16 gives 0x85000010. The owner bit stays clear, so freeing the chunk leaves the pool's
  // buffer alone.
  chunk->mu32_Tag = VertexChunk::kDynamic | ((tag & 0x3F) << 24) | Stamp();
  mu32_VertexOffset += length;
  return true;
}

// Only sets the range aside and locks nothing; the caller locks the returned buffer at *offset
// itself.
GfxVertexBuffer* GeometryPool::ReserveDynamicVertices(uint32_t length, uint32_t* offset, uint32_t alignment) {
  *offset = 0;
  if (!mp_VertexBuffer) return nullptr;
  uint64_t start = mu32_VertexOffset;
  // Rounds up by division rather than a mask, so the alignment may be a vertex stride that is no
  // power of two: offset 100 with alignment 12 gives 111 / 12 * 12 = 108. The skipped bytes stay
  // unused this frame.
  if (alignment > 1) start = (start + alignment - 1) / alignment * alignment;
  if (!Fits(start, length, kDynamicVertexBytes)) {
    APP_Log("Renderer: dynamic vertices full this frame (%u + %u bytes), draw skipped", mu32_VertexOffset, length);
    return nullptr;
  }
  *offset = static_cast<uint32_t>(start);
  mu32_VertexOffset = static_cast<uint32_t>(start + length);
  return mp_VertexBuffer;
}

int32_t GeometryPool::LockDynamicIndices(uint32_t count, uint32_t indexSize, IndexChunk* chunk, void** data) {
  *data = nullptr;
  if (!mp_IndexBuffer) return -1;
  // Widened before multiplying, so a huge count cannot wrap to a small size and pass the check.
  const uint64_t bytes = uint64_t{count} * indexSize;
  if (!Fits(mu32_IndexOffset, bytes, uint64_t{kDynamicIndexCount} * 2)) {
    APP_Log("Renderer: dynamic indices full this frame (%u + %u indices), draw skipped", mu32_IndexOffset / 2, count);
    return -1;
  }
  // The running offset is in bytes but Lock and draws count 16-bit indices: byte offset 600 is
  // index 300.
  const uint32_t first = mu32_IndexOffset / 2;
  chunk->mp_Buffer = mp_IndexBuffer;
  chunk->mu32_Borrowed = 1;
  mu32_IndexOffset += static_cast<uint32_t>(bytes);
  if (!mp_IndexBuffer->Lock(data, first, count, BufferFlags::kLockNoOverwrite)) return -1;
  return static_cast<int32_t>(first);
}

void GeometryPool::UnlockDynamicVertices() {
  if (mp_VertexBuffer) mp_VertexBuffer->Unlock();
}

void GeometryPool::UnlockDynamicIndices() {
  if (mp_IndexBuffer) mp_IndexBuffer->Unlock();
}

void GeometryPool::NextFrame() {
  const uint32_t before = mu32_Frame++;
  // The pair follows the low bit of the new frame number: going from frame 0 to 1 selects pair 1,
  // from 1 to 2 pair 0.
  const uint32_t pair = (before & 1) ? 0 : 1;
  mp_VertexBuffer = mp_VertexBuffers[pair];
  mp_IndexBuffer = mp_IndexBuffers[pair];
  mu32_VertexOffset = 0;
  mu32_IndexOffset = 0;
}

bool GeometryPool::CreateDynamicBuffers(GraphicsDevice* device) {
  mp_Device = device;
  for (uint32_t i = 0; i < 2; ++i) {
    // Buffers that already exist are kept, so calling again after a partial failure makes only the
    // missing ones.
    if (!mp_VertexBuffers[i])
      mp_VertexBuffers[i] = new (std::nothrow)
          GfxVertexBuffer(device, kDynamicVertexBytes, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
    if (!mp_IndexBuffers[i])
      mp_IndexBuffers[i] = new (std::nothrow)
          DeviceIndexBuffer(device, kDynamicIndexCount, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
  }
  mp_VertexBuffer = mp_VertexBuffers[0];
  mp_IndexBuffer = mp_IndexBuffers[0];
  return mp_VertexBuffers[0] && mp_VertexBuffers[1] && mp_IndexBuffers[0] && mp_IndexBuffers[1];
}

// Chunks filled from the dynamic buffers keep their pointers to them, so they must not be locked
// or drawn after this.
void GeometryPool::DestroyDynamicBuffers() {
  for (uint32_t i = 0; i < 2; ++i) {
    delete mp_VertexBuffers[i];
    delete mp_IndexBuffers[i];
    mp_VertexBuffers[i] = nullptr;
    mp_IndexBuffers[i] = nullptr;
  }
  mp_VertexBuffer = nullptr;
  mp_IndexBuffer = nullptr;
}

}  // namespace zev
