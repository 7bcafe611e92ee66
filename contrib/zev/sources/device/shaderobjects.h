#pragma once
// Compiled vertex and pixel shader objects. They live in fixed-size slots of
// two pools (one per stage) that a shader manager owns, and are shared by
// reference count between the shader tables, for example when the cache maps
// several keys to one shader through alias records. Each slot ends with its
// pool's address, so that an object going back finds the pool it came from.
#include <cstddef>
#include <cstdint>

#include "d3d9/d3dx9.h"
#include "device/growarray.h"
#include "device/shaderbinding.h"
#include "device/shaderkey.h"

namespace zev {

class GraphicsDevice;

// Blocks of slots handed out lowest free slot first within the first block
// that has one; a block whose last slot comes back is freed. A slot holds an
// object of up to slotSize bytes followed by the pool's address.
class ShaderObjectPool {
 public:
  struct Block {
    int32_t ms32_FirstFree;  // -1 when full
    uint32_t mu32_SlotCount;
    uint32_t mu32_Used;
    uint8_t* mp_Slots;
  };

  // The objects of the pool make their Direct3D shaders on the device given
  // (none: no object gets one).
  ShaderObjectPool(uint32_t slotSize, uint32_t slotsPerBlock, GraphicsDevice* device = nullptr);
  // Frees the blocks; the live objects must have been destroyed (the
  // typed pools below do that).
  ~ShaderObjectPool();
  ShaderObjectPool(const ShaderObjectPool&) = delete;
  ShaderObjectPool& operator=(const ShaderObjectPool&) = delete;

  void* Allocate();
  void Free(void* slot);
  // The pool a slot of objectSize bytes came from (read behind the object,
  // so it stays readable once the object is destroyed).
  static ShaderObjectPool* Owner(const void* slot, size_t objectSize);
  // Frees every block (the live objects must have been destroyed).
  void FreeBlocks();
  // Whether a slot of a block holds a live object.
  bool IsLive(const Block* block, uint32_t index) const;

  GrowArray<Block*> m_Blocks;
  uint32_t mu32_SlotSize;
  uint32_t mu32_SlotsPerBlock;
  GraphicsDevice* mp_Device;

 private:
  uint32_t mu32_OwnerOffset;
};

class GfxVertexShader : public GfxShader {
 public:
  // Takes a slot of a vertex-shader pool; null when there is no pool or no
  // slot can be had.
  static GfxVertexShader* Create(ShaderObjectPool* pool);
  // Stores the byte code's CRC-32 and creates the Direct3D shader; true
  // when it exists. The code must end with its end token within size bytes.
  bool SetBytecode(const void* byteCode, uint32_t size);
  bool SetBytecode(d3d9::ID3DXBuffer* buffer);
  bool Restore() override { return true; }
  static void operator delete(void* slot);

  uint32_t mu32_Words[2] = {};
  uint32_t mu32_BytecodeCrc = 0;
  ShaderKey m_Key = ShaderKey::Empty();
  uint32_t mu32_Spare[2] = {};

 private:
  GfxVertexShader() : GfxShader(kGfxVertexShader, nullptr) {}
  friend class ShaderObjectPools;
};

class GfxPixelShader : public GfxShader {
 public:
  static GfxPixelShader* Create(ShaderObjectPool* pool);
  bool SetBytecode(const void* byteCode, uint32_t size);
  bool SetBytecode(d3d9::ID3DXBuffer* buffer);
  bool Restore() override { return true; }
  static void operator delete(void* slot);

  uint32_t mu32_BytecodeCrc = 0;
  ShaderKey m_Key = ShaderKey::Empty();
  uint32_t mu32_Spare[2] = {};
  ShaderKey m_SecondKey = ShaderKey::Empty();

 private:
  GfxPixelShader() : GfxShader(kGfxPixelShader, nullptr) {}
  friend class ShaderObjectPools;
};

// The two pools of a shader manager (32 objects per block). Destroy (and
// the destructor) destroys every live object, then frees the blocks.
class ShaderObjectPools {
 public:
  explicit ShaderObjectPools(GraphicsDevice* device);
  ~ShaderObjectPools() { Destroy(); }
  ShaderObjectPools(const ShaderObjectPools&) = delete;
  ShaderObjectPools& operator=(const ShaderObjectPools&) = delete;

  void Destroy();
  ShaderObjectPool* Vertex() { return &m_Vertex; }
  ShaderObjectPool* Pixel() { return &m_Pixel; }

 private:
  ShaderObjectPool m_Vertex;
  ShaderObjectPool m_Pixel;
};

}  // namespace zev
