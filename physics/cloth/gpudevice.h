#pragma once
// The compute device the GPU cloth path would run on. The engine provides
// none: the interface is installed by whoever supplies a device (the tests
// install a recording one whose buffers are host memory), and with none
// installed the GPU steps are skipped.
#include <cstdint>

namespace motion {

class GpuResource {
 public:
  virtual ~GpuResource() = default;
};

class GpuDevice {
 public:
  virtual ~GpuDevice() = default;
  // A compute shader from compiled byte code; null when refused.
  virtual GpuResource* CreateComputeShader(uint32_t context, const void* code, uint32_t size, const char* name) = 0;
  // A structured buffer of `count` elements of `elementSize` bytes; null
  // when refused.
  virtual GpuResource* CreateStructuredBuffer(uint32_t elementSize, uint32_t count, uint32_t flags) = 0;
  // Copies size bytes into a buffer at a byte offset; false when the range
  // lies outside the buffer or the device refuses.
  virtual bool WriteBuffer(GpuResource* buffer, uint32_t offset, const void* data, uint32_t size) = 0;
  // Copies size bytes out of a buffer; false as for WriteBuffer.
  virtual bool ReadBuffer(GpuResource* buffer, uint32_t offset, void* out, uint32_t size) = 0;
  // Gives a shader or buffer of this device back.
  virtual void Release(GpuResource* resource) = 0;
};

// The installed device and its context word; null (and 0) unless one was
// installed. Installing null removes it.
void InstallClothGpuDevice(GpuDevice* device, uint32_t context);
GpuDevice* ClothGpuDevice();
uint32_t ClothGpuContext();

}  // namespace motion
