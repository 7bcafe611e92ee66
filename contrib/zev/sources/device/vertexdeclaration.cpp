/*
 * Collects vertex elements in a growable array and turns the finished list into a Direct3D
 * declaration that equal lists on one device share. Elements are added first; Build then seals the
 * list, takes its CRC-32 and asks the device's cache for that key before it creates a new object.
 * The cache is an open-addressed hash table of bare pointers: the references belong to the
 * VertexDeclaration objects, whose destructor takes the key out of the table and releases.
 */
#include "device/vertexdeclaration.h"

#include <cstring>
#include <new>

#include "device/graphicsdevice.h"
#include "tollix/math/hash.h"

namespace zev {

using namespace d3d9;

namespace {

// The table is indexed by the elementtype codes, so its order must follow that enum: kFloat3 is 3
// and gives FLOAT3, kHalf4 is 13 and gives FLOAT16_4. Code 0 and codes from 14 up give UNUSED.
uint8_t TypeToD3D(uint32_t type) {
  static constexpr uint8_t kTypes[14] = {D3DDECLTYPE_UNUSED,    D3DDECLTYPE_FLOAT1,   D3DDECLTYPE_FLOAT2,
                                         D3DDECLTYPE_FLOAT3,    D3DDECLTYPE_FLOAT4,   D3DDECLTYPE_D3DCOLOR,
                                         D3DDECLTYPE_UBYTE4N,   D3DDECLTYPE_UBYTE4,   D3DDECLTYPE_SHORT2,
                                         D3DDECLTYPE_SHORT4,    D3DDECLTYPE_SHORT2N,  D3DDECLTYPE_SHORT4N,
                                         D3DDECLTYPE_FLOAT16_2, D3DDECLTYPE_FLOAT16_4};
  return type < 14 ? kTypes[type] : D3DDECLTYPE_UNUSED;
}

// The codes follow elementusage, which has no 9; that code and those outside 1 to 14 end up as
// TESSFACTOR.
uint8_t UsageToD3D(uint32_t usage) {
  switch (usage) {
    case 1: return D3DDECLUSAGE_POSITION;
    case 2: return D3DDECLUSAGE_BLENDWEIGHT;
    case 3: return D3DDECLUSAGE_BLENDINDICES;
    case 4: return D3DDECLUSAGE_NORMAL;
    case 5: return D3DDECLUSAGE_PSIZE;
    case 6: return D3DDECLUSAGE_TEXCOORD;
    case 7: return D3DDECLUSAGE_TANGENT;
    case 8: return D3DDECLUSAGE_BINORMAL;
    case 10: return D3DDECLUSAGE_POSITIONT;
    case 11: return D3DDECLUSAGE_COLOR;
    case 12: return D3DDECLUSAGE_FOG;
    case 13: return D3DDECLUSAGE_DEPTH;
    case 14: return D3DDECLUSAGE_SAMPLE;
    default: return D3DDECLUSAGE_TESSFACTOR;
  }
}

}  // namespace

// Same index order as the table in TypeToD3D, so a new type needs an entry in both.
uint32_t VertexElementSize(uint32_t type) {
  static constexpr uint8_t kSizes[14] = {0, 4, 8, 12, 16, 4, 4, 4, 4, 8, 4, 8, 4, 8};
  return type < 14 ? kSizes[type] : 0;
}

// The cache masks the result down to its low bits, so the shifts mix high bits of the key into low
// ones. Unsigned overflow wraps and is part of the mix; 2057 is 1 + 8 + 2048, an add of two
// shifted copies.
uint32_t HashInt32(uint32_t x) {
  x = ~x + (x << 15);
  x ^= x >> 12;
  x += x << 2;
  x ^= x >> 4;
  x *= 2057;
  x ^= x >> 16;
  return x;
}

VertexDeclaration::~VertexDeclaration() {
  if (m_pD3DDeclaration) {
    GraphicsDevice* device = mp_Link ? mp_Link->device : nullptr;
    // The key leaves the table before the Release because the table holds a pointer without a
    // reference; a later Find could otherwise return a destroyed object.
    if (VertexDeclarationCache* cache = device ? device->GetDeclarationCache() : nullptr)
      cache->Remove(mu32_Crc);
    m_pD3DDeclaration->Release();
  }
  delete[] m_pElements;
}

// Grown one step at a time the capacity runs 8, 10, 12, 15, 18. When the allocation fails, the old
// array and its elements stay as they were.
bool VertexDeclaration::Reserve(uint32_t count) {
  if (count <= mu32_ElementCapacity) return true;
  // Grows by a quarter, to 8 when empty.
  uint32_t capacity = mu32_ElementCapacity ? mu32_ElementCapacity + mu32_ElementCapacity / 4 : 8;
  if (capacity < count) capacity = count;
  auto* elements = new (std::nothrow) D3DVERTEXELEMENT9[capacity];
  if (!elements) return false;
  if (m_pElements) std::memcpy(elements, m_pElements, sizeof(D3DVERTEXELEMENT9) * mu32_ElementCount);
  delete[] m_pElements;
  m_pElements = elements;
  mu32_ElementCapacity = capacity;
  return true;
}

bool VertexDeclaration::AddElement(uint32_t stream, uint32_t offset, uint32_t type, uint32_t usage,
                                   uint32_t usageIndex) {
  // Room for this element and the end marker.
  if (mb_Built || !Reserve(mu32_ElementCount + 2)) return false;
  m_pElements[mu32_ElementCount++] =
      D3DVERTEXELEMENT9{static_cast<WORD>(stream), static_cast<WORD>(offset), TypeToD3D(type), D3DDECLMETHOD_DEFAULT,
                        UsageToD3D(usage), static_cast<BYTE>(usageIndex)};
  // The stride is the furthest end seen in stream 0, so the order of the calls does not matter: a
  // kFloat3 at 0 ends at 12, a kFloat2 at 12 ends at 20, and the stride is 20. Other streams do
  // not count.
  const uint32_t end = offset + VertexElementSize(type);
  if (stream == 0 && end > mu32_Stride) mu32_Stride = end;
  return true;
}

// The first call that gets its memory seals the list, even if no declaration comes out of it;
// later calls just report that outcome.
bool VertexDeclaration::Build(GraphicsDevice* device) {
  if (mb_Built) return m_pD3DDeclaration != nullptr;
  if (!Reserve(mu32_ElementCount + 1)) return false;
  // Taken before the end marker is written, over the raw bytes of the elements, so equal lists in
  // the same order get the same key.
  mu32_Crc = Tollix::Hash::Crc32(m_pElements, sizeof(D3DVERTEXELEMENT9) * mu32_ElementCount);
  m_pElements[mu32_ElementCount] = D3DVERTEXELEMENT9{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  mb_Built = true;
  mp_Link = LinkOf(device);
  VertexDeclarationCache* cache = device ? device->GetDeclarationCache() : nullptr;
  if (cache) {
    if (IDirect3DVertexDeclaration9* shared = cache->Find(mu32_Crc)) {
      // Each sharer holds its own reference, which its destructor gives back.
      shared->AddRef();
      m_pD3DDeclaration = shared;
      return true;
    }
  }
  m_pD3DDeclaration = device ? device->CreateVertexDeclaration(m_pElements) : nullptr;
  // The creator keeps the one reference from the creation and the cache adds none. A failed insert
  // costs the sharing, not the declaration.
  if (m_pD3DDeclaration && cache) cache->Insert(mu32_Crc, m_pD3DDeclaration);
  return m_pD3DDeclaration != nullptr;
}

// ---- cache

VertexDeclarationCache* VertexDeclarationCache::Create() {
  // The slot count must be a power of two, since the probes wrap with count - 1 as a mask;
  // doubling keeps it so.
  auto* cache = new (std::nothrow) VertexDeclarationCache();
  if (!cache || !cache->Allocate(64)) {
    delete cache;
    return nullptr;
  }
  return cache;
}

// Makes the first table as well as the larger ones. Key 0 marks an empty slot, and a failed
// allocation leaves the old table in use.
bool VertexDeclarationCache::Allocate(uint32_t count) {
  Slot* slots = new (std::nothrow) Slot[count];
  if (!slots) return false;
  for (uint32_t i = 0; i < count; ++i) slots[i] = Slot{0, nullptr};
  Slot* old = m_pSlots;
  const uint32_t oldCount = mu32_Count;
  m_pSlots = slots;
  mu32_Count = count;
  mu32_Used = 0;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (old[i].mu32_Key == 0) continue;
    // The mask has changed, so entries are placed anew. Keys in the old table are unique, so the
    // first empty slot will do.
    uint32_t slot = HashInt32(old[i].mu32_Key) & (mu32_Count - 1);
    while (m_pSlots[slot].mu32_Key != 0) slot = (slot + 1) & (mu32_Count - 1);
    m_pSlots[slot] = old[i];
    ++mu32_Used;
  }
  delete[] old;
  return true;
}

// Linear probing: returns the slot that holds the key or the empty slot where it would go. The
// loop ends because Insert keeps part of the table empty.
uint32_t VertexDeclarationCache::SlotOf(uint32_t key) const {
  uint32_t slot = HashInt32(key) & (mu32_Count - 1);
  while (m_pSlots[slot].mu32_Key != 0 && m_pSlots[slot].mu32_Key != key) slot = (slot + 1) & (mu32_Count - 1);
  return slot;
}

IDirect3DVertexDeclaration9* VertexDeclarationCache::Find(uint32_t crc) const {
  if (crc == 0) return nullptr;
  const Slot& slot = m_pSlots[SlotOf(crc)];
  return slot.mu32_Key == crc ? slot.m_pDeclaration : nullptr;
}

bool VertexDeclarationCache::Insert(uint32_t crc, IDirect3DVertexDeclaration9* declaration) {
  if (crc == 0) return false;  // the empty key
  // Grows at three quarters full: 64 slots become 128 once 48 are used. This must come before
  // SlotOf, since Allocate moves the entries.
  if (mu32_Used * 4 >= mu32_Count * 3 && !Allocate(mu32_Count * 2)) return false;
  Slot& slot = m_pSlots[SlotOf(crc)];
  // An existing key has its pointer replaced and does not raise the count.
  if (slot.mu32_Key != crc) ++mu32_Used;
  slot = Slot{crc, declaration};
  return true;
}

// Probes stop at an empty slot, so a plain gap would hide entries placed further along the run.
// They are moved back instead of leaving a deleted mark.
void VertexDeclarationCache::Remove(uint32_t crc) {
  if (crc == 0) return;
  uint32_t hole = SlotOf(crc);
  if (m_pSlots[hole].mu32_Key != crc) return;
  m_pSlots[hole] = Slot{0, nullptr};
  --mu32_Used;
  // Shift back the following entries of the probe run that the hole cuts off.
  const uint32_t mask = mu32_Count - 1;
  uint32_t next = (hole + 1) & mask;
  while (m_pSlots[next].mu32_Key != 0) {
    const uint32_t home = HashInt32(m_pSlots[next].mu32_Key) & mask;
    // An entry may fill the hole if its home slot is not after the hole, measured as wrapped
    // distances. With the hole at 5 and next at 7, home 5 gives 2 >= 2 and moves; home 6 gives 1
    // >= 2 and stays, as its probe never passes slot 5.
    const bool cutOff = ((next - home) & mask) >= ((next - hole) & mask);
    if (cutOff) {
      m_pSlots[hole] = m_pSlots[next];
      m_pSlots[next] = Slot{0, nullptr};
      // The moved entry leaves a new hole, and the scan goes on from there to the end of the run.
      hole = next;
    }
    next = (next + 1) & mask;
  }
}

}  // namespace zev
