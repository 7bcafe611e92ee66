#pragma once
// Vertex declarations built element by element, and the device's cache that
// lets equal declarations share one Direct3D declaration (keyed by the
// CRC-32 of their elements).
#include <cstdint>

#include "d3d9/d3d9.h"
#include "device/gfxresource.h"

namespace zev {

class GraphicsDevice;

// The engine's element type and usage codes that AddElement takes.
namespace elementtype {
enum : uint32_t {
  kFloat1 = 1, kFloat2, kFloat3, kFloat4, kColor, kUByte4N, kUByte4, kShort2, kShort4, kShort2N, kShort4N, kHalf2,
  kHalf4,
};
}  // namespace elementtype
namespace elementusage {
enum : uint32_t { kPosition = 1, kBlendWeight, kBlendIndices, kNormal, kPSize, kTexCoord, kTangent, kBinormal,
                  kPositionT = 10, kColor, kFog, kDepth, kSample };
}  // namespace elementusage

class VertexDeclaration {
 public:
  VertexDeclaration() = default;
  virtual ~VertexDeclaration();
  VertexDeclaration(const VertexDeclaration&) = delete;
  VertexDeclaration& operator=(const VertexDeclaration&) = delete;

  // Appends an element from engine type and usage codes; false when memory
  // runs out or the declaration is already built.
  bool AddElement(uint32_t stream, uint32_t offset, uint32_t type, uint32_t usage, uint32_t usageIndex);
  // Ends the element list and finds or makes the Direct3D declaration on
  // the device (in its declaration cache); false without a device.
  bool Build(GraphicsDevice* device);

  bool Reserve(uint32_t count);

  d3d9::IDirect3DVertexDeclaration9* m_pD3DDeclaration = nullptr;
  uint32_t mu32_Words[2] = {};
  int16_t ms16_RefCount = 1;
  uint32_t mu32_Stride = 0;
  d3d9::D3DVERTEXELEMENT9* m_pElements = nullptr;
  uint32_t mu32_ElementCount = 0;
  uint32_t mu32_ElementCapacity = 0;
  // The device the declaration was built on (its cache holds it) while
  // that device lives.
  std::shared_ptr<DeviceLink> mp_Link;
  bool mb_Built = false;
  uint32_t mu32_Crc = 0;
};

// Byte size of an engine element type (0 for unused).
uint32_t VertexElementSize(uint32_t type);

class VertexDeclarationCache {
 public:
  // Made with the device's default resources and freed with the device
  // (GraphicsDevice::CreateDeclarationCache); null when memory runs out.
  static VertexDeclarationCache* Create();
  ~VertexDeclarationCache() { delete[] m_pSlots; }

  d3d9::IDirect3DVertexDeclaration9* Find(uint32_t crc) const;
  bool Insert(uint32_t crc, d3d9::IDirect3DVertexDeclaration9* declaration);
  void Remove(uint32_t crc);
  uint32_t SlotCount() const { return mu32_Count; }
  uint32_t UsedCount() const { return mu32_Used; }

 private:
  struct Slot {
    uint32_t mu32_Key;
    d3d9::IDirect3DVertexDeclaration9* m_pDeclaration;
  };
  VertexDeclarationCache() = default;
  bool Allocate(uint32_t count);
  uint32_t SlotOf(uint32_t key) const;

  Slot* m_pSlots = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Used = 0;
};

// The 32-bit integer mix of the declaration cache.
uint32_t HashInt32(uint32_t x);

}  // namespace zev
