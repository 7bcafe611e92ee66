#pragma once
// The header every Direct3D object of the engine lives in: it remembers how
// the object was made so that the device can release it when it is lost and
// make it again after a reset.
#include <cstdint>
#include <memory>

#include "d3d9/d3d9.h"

namespace zev {

class GraphicsDevice;

// What an object made on a device keeps of it: the device while it lives,
// null once it went (textures, buffers and declarations may outlive their
// device at shutdown).
struct DeviceLink {
  GraphicsDevice* device = nullptr;
};
// The link of a device (null without one).
std::shared_ptr<DeviceLink> LinkOf(GraphicsDevice* device);

enum GfxResourceKind : uint8_t {
  kGfxSurface = 1,
  kGfxTexture2D = 3,
  kGfxCubeTexture = 4,
  kGfxVolumeTexture = 5,
  kGfxVertexBuffer = 7,
  kGfxIndexBuffer = 8,
  kGfxVertexShader = 9,
  kGfxPixelShader = 10,
};

class GfxResource {
 public:
  static constexpr uint32_t kLocked = 0x2000;

  virtual ~GfxResource() = default;
  // Makes the Direct3D object again after a device reset; true on success.
  virtual bool Restore() = 0;
  // Releases the Direct3D object when the device is lost.
  virtual void ReleaseD3D() = 0;

  void AddRef() { ++ms16_RefCount; }
  // Drops one reference and deletes the object at zero.
  void Release() {
    if (--ms16_RefCount <= 0) delete this;
  }

  // The device the object was made on while that device lives (null for
  // an object made without one, and once the device went).
  GraphicsDevice* GetDevice() const { return mp_Link ? mp_Link->device : nullptr; }

  d3d9::IDirect3DResource9* m_pD3DObject = nullptr;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_Size = 0;
  int16_t ms16_RefCount = 1;
  uint8_t mu8_Kind = 0;
  uint8_t mu8_Value = 0;  // 7 bits: the top bits of a texture description's third word

 protected:
  GfxResource() = default;
  explicit GfxResource(GraphicsDevice* device) : mp_Link(LinkOf(device)) {}
  GfxResource(const GfxResource&) = delete;
  GfxResource& operator=(const GfxResource&) = delete;

 private:
  std::shared_ptr<DeviceLink> mp_Link;
};

// Releases a Direct3D object held in a slot and empties the slot.
template <class T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace zev
