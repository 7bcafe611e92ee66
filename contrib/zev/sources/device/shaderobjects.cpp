/*
 * Hands out fixed-size slots for compiled shader objects and turns byte code into Direct3D
 * shaders. A pool allocates blocks whose free slots are chained through the slots themselves, and
 * behind each object lies the address of its pool. Create takes a slot and constructs the object
 * in it; deleting the object runs its destructor, after which the class's operator delete follows
 * that address to give the slot back. SetBytecode follows the same address to reach the device.
 * Nothing here takes a lock, so callers must keep two threads from working on one pool at once.
 */
#include "device/shaderobjects.h"

#include <cstring>
#include <new>

#include "device/graphicsdevice.h"
#include "tollix/math/hash.h"

namespace zev {

namespace {

constexpr uint32_t kSlotsPerBlock = 32;
constexpr size_t kSlotAlign = 8;
static_assert(alignof(GfxVertexShader) <= kSlotAlign && alignof(GfxPixelShader) <= kSlotAlign);

// A free slot keeps the index of the next free slot in its first four bytes, and -1 ends the
// chain. The value means nothing once an object has been constructed over it.
int32_t NextFree(const uint8_t* slot) {
  int32_t next;
  std::memcpy(&next, slot, sizeof(next));
  return next;
}
void SetNextFree(uint8_t* slot, int32_t next) { std::memcpy(slot, &next, sizeof(next)); }

template <class T>
void DestroyLive(ShaderObjectPool* pool) {
  // Live objects are destroyed in place; their slots go with the blocks.
  for (uint32_t b = 0; b < pool->m_Blocks.Count(); ++b) {
    ShaderObjectPool::Block* block = pool->m_Blocks[b];
    for (uint32_t i = 0; i < block->mu32_SlotCount; ++i) {
      // The explicit destructor call bypasses operator delete, so no slot is freed and no block is
      // removed while the loops index them.
      if (pool->IsLive(block, i)) reinterpret_cast<T*>(block->mp_Slots + i * pool->mu32_SlotSize)->~T();
    }
  }
}

// Made on the device of the pool the object lives in.
bool ApplyBytecode(GfxShader* shader, size_t objectSize, bool pixel, const void* byteCode, uint32_t size,
                   uint32_t* crc) {
  // The CRC is stored before any check, so a refused call still changes it; null or empty code
  // gives 0.
  shader->ReleaseD3D();
  *crc = byteCode && size ? Tollix::Hash::Crc32(byteCode, size) : 0;
  // objectSize must be the size of the concrete class the pool was built for, because the pool's
  // address is looked up right behind that many bytes.
  const ShaderObjectPool* pool = ShaderObjectPool::Owner(shader, objectSize);
  GraphicsDevice* device = pool ? pool->mp_Device : nullptr;
  // The device reads code to its end token: code whose end token does not
  // lie within its size is refused before the device sees it.
  if (!device || d3d9::D3DXGetShaderSizeBounded(byteCode, size) == 0) return false;
  uint32_t reported = 0;
  if (pixel) {
    shader->m_pD3DObject = device->CreatePixelShader(byteCode, &reported);
  } else {
    shader->m_pD3DObject = device->CreateVertexShader(byteCode, &reported);
  }
  shader->mu32_Size = shader->m_pD3DObject ? reported : 0;
  return shader->m_pD3DObject != nullptr;
}

}  // namespace

// Rounds up to a multiple of 8: 20 bytes become 24, and 24 stay 24.
constexpr uint32_t RoundToSlot(size_t bytes) {
  return static_cast<uint32_t>((bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign);
}

// A 52-byte object gets the owner address at offset 56 and a slot of 64 bytes, whether pointers
// take 4 or 8 bytes.
ShaderObjectPool::ShaderObjectPool(uint32_t slotSize, uint32_t slotsPerBlock, GraphicsDevice* device)
    : mu32_SlotSize(RoundToSlot(slotSize) + RoundToSlot(sizeof(ShaderObjectPool*))),
      mu32_SlotsPerBlock(slotsPerBlock),
      mp_Device(device),
      mu32_OwnerOffset(RoundToSlot(slotSize)) {}

// Repeats the constructor's offset calculation, so the two must change together.
ShaderObjectPool* ShaderObjectPool::Owner(const void* slot, size_t objectSize) {
  ShaderObjectPool* owner = nullptr;
  std::memcpy(&owner, static_cast<const uint8_t*>(slot) + RoundToSlot(objectSize), sizeof(owner));
  return owner;
}

ShaderObjectPool::~ShaderObjectPool() { FreeBlocks(); }

void ShaderObjectPool::FreeBlocks() {
  // Header and slots are one allocation, so one delete frees both. The alignment passed must match
  // the one used in Allocate.
  for (uint32_t b = 0; b < m_Blocks.Count(); ++b) ::operator delete(m_Blocks[b], std::align_val_t(kSlotAlign));
  m_Blocks.Free();
}

bool ShaderObjectPool::IsLive(const Block* block, uint32_t index) const {
  // Walks the free chain, so the cost grows with the number of free slots in the block.
  for (int32_t f = block->ms32_FirstFree; f >= 0; f = NextFree(block->mp_Slots + f * mu32_SlotSize)) {
    if (static_cast<uint32_t>(f) == index) return false;
  }
  return true;
}

void* ShaderObjectPool::Allocate() {
  for (uint32_t b = 0; b < m_Blocks.Count(); ++b) {
    Block* block = m_Blocks[b];
    if (block->ms32_FirstFree < 0) continue;
    uint8_t* slot = block->mp_Slots + block->ms32_FirstFree * mu32_SlotSize;
    block->ms32_FirstFree = NextFree(slot);
    ++block->mu32_Used;
    return slot;
  }
  // The header is rounded up so that the first slot, and with it every later one, starts on an
  // 8-byte boundary.
  const size_t header = (sizeof(Block) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
  void* memory = ::operator new(header + size_t(mu32_SlotSize) * mu32_SlotsPerBlock, std::align_val_t(kSlotAlign),
                                std::nothrow);
  if (!memory) return nullptr;
  Block** entry = m_Blocks.Append();
  // The block is given back when the list cannot grow; otherwise nothing would refer to it any
  // more.
  if (!entry) {
    ::operator delete(memory, std::align_val_t(kSlotAlign));
    return nullptr;
  }
  Block* block = static_cast<Block*>(memory);
  block->mu32_SlotCount = mu32_SlotsPerBlock;
  block->mp_Slots = static_cast<uint8_t*>(memory) + header;
  ShaderObjectPool* self = this;
  // The owner address is written once per block. It survives reuse because the chain index touches
  // only a slot's first four bytes.
  for (uint32_t i = 0; i < mu32_SlotsPerBlock; ++i) {
    SetNextFree(block->mp_Slots + i * mu32_SlotSize, i + 1 < mu32_SlotsPerBlock ? int32_t(i + 1) : -1);
    std::memcpy(block->mp_Slots + i * mu32_SlotSize + mu32_OwnerOffset, &self, sizeof(self));
  }
  // Slot 0 goes straight to the caller, so the chain starts at 1 and one slot already counts as
  // used.
  block->ms32_FirstFree = mu32_SlotsPerBlock > 1 ? 1 : -1;
  block->mu32_Used = 1;
  *entry = block;
  return block->mp_Slots;
}

void ShaderObjectPool::Free(void* slot) {
  uint8_t* at = static_cast<uint8_t*>(slot);
  for (uint32_t b = 0; b < m_Blocks.Count(); ++b) {
    Block* block = m_Blocks[b];
    // The owning block is found by address range; a pointer that lies in no block of this pool
    // changes nothing.
    if (at < block->mp_Slots || at >= block->mp_Slots + size_t(mu32_SlotSize) * block->mu32_SlotCount) continue;
    const int32_t index = static_cast<int32_t>((at - block->mp_Slots) / mu32_SlotSize);
    // The free chain stays in ascending slot order.
    if (block->ms32_FirstFree < 0 || block->ms32_FirstFree > index) {
      SetNextFree(at, block->ms32_FirstFree);
      block->ms32_FirstFree = index;
    } else {
      // Finds the last free slot before the returned one. With the chain 2, 5, 9 and slot 7 coming
      // back, the walk stops at 5, then 7 is linked to 9 and 5 to 7.
      uint8_t* previous = block->mp_Slots + block->ms32_FirstFree * mu32_SlotSize;
      for (;;) {
        const int32_t next = NextFree(previous);
        if (next < 0 || next > index) break;
        previous = block->mp_Slots + next * mu32_SlotSize;
      }
      SetNextFree(at, NextFree(previous));
      SetNextFree(previous, index);
    }
    if (--block->mu32_Used == 0) {
      ::operator delete(block, std::align_val_t(kSlotAlign));
      // Removing the entry changes the list being walked, which is harmless only because the
      // function returns right after.
      m_Blocks.Remove(b);
    }
    return;
  }
}

// ---- the objects

GfxVertexShader* GfxVertexShader::Create(ShaderObjectPool* pool) {
  void* slot = pool ? pool->Allocate() : nullptr;
  return slot ? new (slot) GfxVertexShader() : nullptr;
}

void GfxVertexShader::operator delete(void* slot) {
  if (ShaderObjectPool* pool = ShaderObjectPool::Owner(slot, sizeof(GfxVertexShader))) pool->Free(slot);
}

bool GfxVertexShader::SetBytecode(const void* byteCode, uint32_t size) {
  return ApplyBytecode(this, sizeof(GfxVertexShader), false, byteCode, size, &mu32_BytecodeCrc);
}

// A null buffer answers false and leaves the object's present shader and CRC untouched.
bool GfxVertexShader::SetBytecode(d3d9::ID3DXBuffer* buffer) {
  return buffer && SetBytecode(buffer->GetBufferPointer(), buffer->GetBufferSize());
}

GfxPixelShader* GfxPixelShader::Create(ShaderObjectPool* pool) {
  void* slot = pool ? pool->Allocate() : nullptr;
  return slot ? new (slot) GfxPixelShader() : nullptr;
}

void GfxPixelShader::operator delete(void* slot) {
  if (ShaderObjectPool* pool = ShaderObjectPool::Owner(slot, sizeof(GfxPixelShader))) pool->Free(slot);
}

bool GfxPixelShader::SetBytecode(const void* byteCode, uint32_t size) {
  return ApplyBytecode(this, sizeof(GfxPixelShader), true, byteCode, size, &mu32_BytecodeCrc);
}

bool GfxPixelShader::SetBytecode(d3d9::ID3DXBuffer* buffer) {
  return buffer && SetBytecode(buffer->GetBufferPointer(), buffer->GetBufferSize());
}

// ---- the pools

ShaderObjectPools::ShaderObjectPools(GraphicsDevice* device)
    : m_Vertex(sizeof(GfxVertexShader), kSlotsPerBlock, device),
      m_Pixel(sizeof(GfxPixelShader), kSlotsPerBlock, device) {}

void ShaderObjectPools::Destroy() {
  // Live objects are destroyed in place (their destructors return no
  // slot), then every block is freed.
  DestroyLive<GfxVertexShader>(&m_Vertex);
  DestroyLive<GfxPixelShader>(&m_Pixel);
  m_Vertex.FreeBlocks();
  m_Pixel.FreeBlocks();
}

}  // namespace zev
