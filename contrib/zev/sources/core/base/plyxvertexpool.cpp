/*
 * Hands out byte ranges of one dynamic vertex buffer and takes them back. Allocate cuts from a
 * free block if one is large enough and otherwise raises the top; Free returns the range, merges
 * neighbours and lowers the top where it can. Handles from before the ranges last started over no
 * longer match the generation, so Free deletes them without touching the list. The pool keeps no
 * record of its handles, so each one must still come back through Free.
 */
#include "core/base/plyxvertexpool.h"

#include <new>

#include "device/gfxbuffers.h"

namespace zev {

bool PlyxVertexPool::Resize(GraphicsDevice* device, uint32_t bytes) {
  if (bytes != mu32_Capacity || !mp_Buffer) {
    SafeRelease(mp_Buffer);
    mu32_Capacity = 0;
    if (bytes) {
      mp_Buffer = new (std::nothrow) GfxVertexBuffer(device, bytes, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
      if (mp_Buffer) mu32_Capacity = bytes;
    }
  }
  mu32_Top = 0;
  m_Free.mu32_Count = 0;
  ++mu32_Generation;
  return bytes == 0 || mp_Buffer != nullptr;
}

PlyxVertexHandle* PlyxVertexPool::Allocate(uint32_t size, uint32_t* missing) {
  if (missing) *missing = 0;
  // Best fit: the smallest block that holds the request, the first in
  // offset order among equals; an exact fit ends the search.
  int32_t best = -1;
  for (uint32_t i = 0; i < m_Free.Count(); ++i) {
    const uint32_t blockSize = m_Free[i].mu32_Size;
    if (blockSize < size) continue;
    if (best < 0 || blockSize < m_Free[static_cast<uint32_t>(best)].mu32_Size) best = static_cast<int32_t>(i);
    if (blockSize == size) break;
  }
  // The top never reaches the capacity: a request that would fill the
  // buffer exactly is refused too.
  const uint64_t end = uint64_t{mu32_Top} + size;
  if (best < 0 && end >= mu32_Capacity) {
    if (missing) *missing = static_cast<uint32_t>(end - mu32_Capacity);
    return nullptr;
  }
  // The handle first, so that a failed allocation leaves the pool as it was.
  PlyxVertexHandle* handle = new (std::nothrow) PlyxVertexHandle{this, mp_Buffer, 0, size, mu32_Generation};
  if (!handle) return nullptr;
  if (best < 0) {
    handle->mu32_Offset = mu32_Top;
    mu32_Top = static_cast<uint32_t>(end);
    return handle;
  }
  FreeBlock& block = m_Free[static_cast<uint32_t>(best)];
  handle->mu32_Offset = block.mu32_Offset;
  if (block.mu32_Size == size) {
    m_Free.Remove(static_cast<uint32_t>(best));
  } else {
    // Cut from the front: a block at 256 of 128 bytes, asked for 48, becomes one at 304 of 80. The
    // list stays sorted by offset.
    block.mu32_Offset += size;
    block.mu32_Size -= size;
  }
  return handle;
}

void PlyxVertexPool::Free(PlyxVertexHandle* handle) {
  if (!handle) return;
  if (handle->mp_Pool == this && handle->mu32_Generation == mu32_Generation && handle->mp_Buffer == mp_Buffer &&
      mp_Buffer) {
    uint32_t at = 0;
    while (at < m_Free.Count() && m_Free[at].mu32_Offset <= handle->mu32_Offset) ++at;
    if (FreeBlock* block = m_Free.Insert(at)) {
      *block = FreeBlock{handle->mu32_Offset, handle->mu32_Size};
      // The index stays put after a merge, so a range filling the gap between two free blocks
      // joins both in one pass.
      for (uint32_t i = 0; i + 1 < m_Free.Count();) {
        FreeBlock& a = m_Free[i];
        const FreeBlock& b = m_Free[i + 1];
        if (a.mu32_Offset + a.mu32_Size == b.mu32_Offset) {
          a.mu32_Size += b.mu32_Size;
          m_Free.Remove(i + 1);
        } else {
          ++i;
        }
      }
      // A free block that ends at the top goes back to the unused part, so the list holds only
      // gaps below ranges in use.
      while (m_Free.Count()) {
        const FreeBlock& last = m_Free[m_Free.Count() - 1];
        if (last.mu32_Offset + last.mu32_Size != mu32_Top) break;
        mu32_Top = last.mu32_Offset;
        m_Free.Remove(m_Free.Count() - 1);
      }
    }
  }
  delete handle;
}

void PlyxVertexPool::Clear() {
  SafeRelease(mp_Buffer);
  mu32_Capacity = 0;
  mu32_Top = 0;
  m_Free.mu32_Count = 0;
  ++mu32_Generation;
}

void PlyxVertexPool::Destroy() {
  SafeRelease(mp_Buffer);
  mu32_Capacity = 0;
  mu32_Top = 0;
  m_Free.Free();
  ++mu32_Generation;
}

}  // namespace zev
