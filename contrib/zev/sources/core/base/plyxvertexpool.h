#pragma once
// Vertex memory of one vector-animation movie: one dynamic vertex buffer
// carved into ranges. Ranges come from a best-fit free list (sorted by
// offset, neighbours merged) or from the top of the used part; freeing the
// highest range lowers the top again.
#include <cstdint>

#include "device/growarray.h"

namespace zev {

class GfxVertexBuffer;
class GraphicsDevice;
class PlyxVertexPool;

// A range handed to the player. The buffer pointer is pointer-sized; the
// offset and size stay 32-bit as the pool's bookkeeping is. The generation
// is the pool's when the range was given: a buffer made after a resize can
// lie at the address of the one it replaced, and a resize to the same size
// keeps the buffer but starts its ranges over, so the pointer alone cannot
// tell an old handle.
struct PlyxVertexHandle {
  PlyxVertexPool* mp_Pool;
  GfxVertexBuffer* mp_Buffer;
  uint32_t mu32_Offset;
  uint32_t mu32_Size;
  uint32_t mu32_Generation;
};

class PlyxVertexPool {
 public:
  struct FreeBlock {
    uint32_t mu32_Offset;
    uint32_t mu32_Size;
  };

  PlyxVertexPool() = default;
  ~PlyxVertexPool() { Destroy(); }
  PlyxVertexPool(const PlyxVertexPool&) = delete;
  PlyxVertexPool& operator=(const PlyxVertexPool&) = delete;

  // A new dynamic buffer of that many bytes on the device when the size
  // changes; the top and free list start over either way. False when the
  // buffer could not be made (the pool is then empty).
  bool Resize(GraphicsDevice* device, uint32_t bytes);
  // A handle (engine heap) for size bytes, or null; missing receives 0, or
  // the bytes the pool lacks.
  PlyxVertexHandle* Allocate(uint32_t size, uint32_t* missing);
  // Returns the handle's range and deletes the handle. A handle of a buffer
  // the pool no longer holds (resized since) is only deleted.
  void Free(PlyxVertexHandle* handle);
  // No buffer, nothing in use; the list keeps its storage.
  void Clear();
  // Drops the buffer and the list's storage.
  void Destroy();

  GfxVertexBuffer* GetBuffer() const { return mp_Buffer; }
  uint32_t GetCapacity() const { return mu32_Capacity; }
  uint32_t GetTop() const { return mu32_Top; }
  const GrowArray<FreeBlock>& GetFreeList() const { return m_Free; }

 private:
  GfxVertexBuffer* mp_Buffer = nullptr;
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_Top = 0;
  uint32_t mu32_Generation = 0;  // advanced whenever the ranges start over
  GrowArray<FreeBlock> m_Free;
};

}  // namespace zev
