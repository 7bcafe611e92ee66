#pragma once
// Vertex and index buffers: creation flags, lock flags, and the release and
// re-creation of dynamic buffers around a device reset.
#include <cstdint>

#include "device/gfxresource.h"

namespace zev {

class GraphicsDevice;

struct BufferFlags {
  static constexpr uint32_t kDynamic = 0x01;
  static constexpr uint32_t kWriteOnly = 0x02;
  static constexpr uint32_t kPoints = 0x04;
  static constexpr uint32_t kNPatches = 0x08;
  static constexpr uint32_t kSystemMemory = 0x10;
  static constexpr uint32_t kIndex32 = 0x20;
  // Lock requests.
  static constexpr uint32_t kLockRead = 0x100;
  static constexpr uint32_t kLockNoOverwrite = 0x200;
  static constexpr uint32_t kLockDiscard = 0x400;
};

class GfxVertexBuffer : public GfxResource {
 public:
  // A buffer on the device (its Direct3D buffer, placement, lock rules and
  // reset registration are that device's). A failed creation leaves the
  // object without a Direct3D buffer; a dynamic one still registers so that
  // the next reset tries again. Without a device nothing is made.
  GfxVertexBuffer(GraphicsDevice* device, uint32_t byteSize, uint32_t flags);
  ~GfxVertexBuffer() override;
  bool Restore() override;
  void ReleaseD3D() override;
  bool Lock(void** data, uint32_t firstByte, uint32_t length, uint32_t lockFlags);
  bool Unlock();
  d3d9::IDirect3DVertexBuffer9* Buffer() const { return static_cast<d3d9::IDirect3DVertexBuffer9*>(m_pD3DObject); }

 private:
  bool CreateBuffer();
};

class DeviceIndexBuffer : public GfxResource {
 public:
  // On the device, as a vertex buffer is.
  DeviceIndexBuffer(GraphicsDevice* device, uint32_t indexCount, uint32_t flags);
  ~DeviceIndexBuffer() override;
  bool Restore() override;
  void ReleaseD3D() override;
  bool Lock(void** data, uint32_t firstIndex, uint32_t count, uint32_t lockFlags);
  bool Unlock();
  d3d9::IDirect3DIndexBuffer9* Buffer() const { return static_cast<d3d9::IDirect3DIndexBuffer9*>(m_pD3DObject); }
  uint32_t IndexSize() const { return (mu32_Flags & BufferFlags::kIndex32) ? 4 : 2; }

  uint32_t mu32_IndexCount;

 private:
  bool CreateBuffer(uint32_t count);
  uint32_t mu32_CreatedCount;  // what a re-creation asks for
};

// The Direct3D lock flags of an engine lock request on a buffer of the
// device (null: no adapter rule applies).
uint32_t BufferLockFlags(const GraphicsDevice* device, uint32_t bufferFlags, uint32_t lockFlags, bool vertexBuffer);

}  // namespace zev
