// Draw records: acquisition and reuse, reset, regions, and the links between
// materials, packets and instances.
#include "device/drawrecords.h"

#include <cstring>
#include <new>

#include "device/drawlists.h"
#include "device/gfxbuffers.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

namespace {

// Builds and recycles the material, packet and instance blocks that describe prepared draws. An
// Acquire call either resets the previous record or lays out regions, allocates one zeroed block
// and counts it in its pools. The setters then fill the regions up to their capacities, and a
// stamp marks the record current. Packets and instances register themselves in lists headed in the
// records they use, so a record that goes away can clear the pointers to it and zero its users'
// stamps. The pools must therefore outlive their records, and unlinking comes before freeing.
uint32_t g_DrawStamp = 1;

constexpr uint32_t kMaxRecordBytes = 0xFFFF;  // region offsets are 16-bit

// Works for a step that is not a power of two as well, but not for zero. RoundUp(100, 16) is 115 /
// 16 * 16 = 112.
constexpr uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

// Lays regions out one after the other from the header's end.
class RegionLayout {
 public:
  // With a 100-byte header the first region starts at 112. Three float4 constants (48 bytes) end
  // at 160, five 4-byte entries placed with alignment 4 then end at 180, and Size() gives 192.
  explicit RegionLayout(uint32_t header) : mu32_End(RoundUp(header, 16)) {}
  // Returns the region's offset, which means something only if Fits() still holds once the last
  // region is placed. A region of zero bytes still gets an offset, so accessors yield a pointer
  // that must not be read through.
  uint16_t Place(uint64_t bytes, uint32_t alignment = 16) {
    mu32_End = RoundUp(mu32_End, alignment);
    const uint32_t at = mu32_End;
    // The sum is 64-bit so that a huge request cannot wrap round and look small.
    mu64_Total = mu32_End + bytes;
    // Clamping keeps the 32-bit end small after an overflow, so later Place calls go on without
    // wrapping. The flag below carries the failure.
    mu32_End = mu64_Total > kMaxRecordBytes ? kMaxRecordBytes : static_cast<uint32_t>(mu64_Total);
    if (mu64_Total > kMaxRecordBytes) mb_TooLarge = true;
    return static_cast<uint16_t>(at);
  }
  // Once set, the flag stays set, so one check after the last region covers the whole layout.
  bool Fits() const { return !mb_TooLarge; }
  uint32_t Size() const { return RoundUp(mu32_End, 16); }

 private:
  uint32_t mu32_End;
  uint64_t mu64_Total = 0;
  bool mb_TooLarge = false;
};

// The pools a new record goes in: those asked for, else previous's while
// their owner keeps them.
template <class Record>
DrawRecordPools* PoolsFor(DrawRecordPools* pools, const Record* previous) {
  // Callers resolve the pools before they let go of previous, because this reads previous's
  // header. Abandoned pools are passed over: freeing previous could be what deletes them, and the
  // new record would then be counted in freed memory.
  if (pools) return pools;
  if (previous && !previous->mp_Pools->IsAbandoned()) return previous->mp_Pools;
  return nullptr;
}

// The zero fill is relied on by the first Reset of a new record: binding counts of 0 and a null
// packet pointer mean there is nothing to unlink. Counting happens after the allocation succeeded,
// so a failure leaves the counters as they were.
template <class Record>
Record* AllocRecord(uint32_t size, DrawRecordPools* pools, DrawRecordPools::Kind kind) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator ? allocator->AllocAligned(size, 16) : nullptr;
  if (!block) return nullptr;
  std::memset(block, 0, size);
  pools->Count(kind, size);
  auto* record = static_cast<Record*>(block);
  record->mp_Pools = pools;
  return record;
}

// Size and pools come in by value because they are stored in the block being freed. Uncount comes
// last since it may delete the pools, so callers must touch neither the record nor its pools
// afterwards.
void FreeRecord(void* block, uint32_t size, DrawRecordPools* pools, DrawRecordPools::Kind kind) {
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeAligned(block);
  pools->Uncount(kind, size);
}

// Capacities are kept in uint8_t fields, where a request for 256 would be stored as 0.
bool Fits8(uint32_t value) { return value <= 0xFF; }

// Row r of the result is column r of the matrix, and the matrix's fourth column is dropped. A
// value of 5 in matrix[3][0] lands in rows[0][3].
void CopyTransposedRows(float rows[3][4], const float matrix[4][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) rows[r][c] = matrix[c][r];
  }
}

// Whether a material's transform block can serve a request for layers.
bool UVBlockFits(UVTransformBlock* block, uint32_t layers, const UVTransformLayerDesc* descs) {
  // No block serves a request for no layers and nothing else. A block that is present never serves
  // zero layers, so such a material is rebuilt without one.
  if (!block) return layers == 0;
  // The layer count must match exactly, unlike the other capacities, where a larger region will
  // do.
  if (layers == 0 || !descs || block->mu8_LayerCount != layers) return false;
  for (uint32_t i = 0; i < layers; ++i) {
    const UVTransformLayer* layer = block->Layer(i);
    // Just the low 8 bits of the requested capacity are compared, to match the 8-bit field: a
    // request of 0x104 asks for 4 operations.
    if (layer->mu8_Capacity < (descs[i].mu32_OperationCapacity & 0xFFu)) return false;
    if (descs[i].mu32_MatrixCount && layer->mu16_MatrixOffset == kUVNoOffset) return false;
  }
  return true;
}

}  // namespace

DrawRecordPools* DrawRecordPools::Create() { return new (std::nothrow) DrawRecordPools(); }

// Takes pools made by Create, since they end with delete. While records are live the pools are
// just marked, and the Uncount of the last record deletes them. The caller must not use the
// pointer after this call in either case.
void DrawRecordPools::Abandon(DrawRecordPools* pools) {
  if (!pools) return;
  if (pools->LiveRecords() == 0) {
    delete pools;
  } else {
    pools->mb_Abandoned = true;
  }
}

// Sums over the three kinds, so abandoned pools wait for materials, packets and instances alike.
uint32_t DrawRecordPools::LiveRecords() const {
  uint32_t live = 0;
  for (const DrawRecordCounter& counter : m_Counters) live += counter.mu32_Count;
  return live;
}

void DrawRecordPools::Count(Kind kind, uint32_t bytes) {
  ++m_Counters[kind].mu32_Count;
  m_Counters[kind].mu64_Bytes += bytes;
}

// May delete the pools, so nothing may follow the delete here and callers must treat the object as
// gone. The byte count must be the one given to Count, which is why each record keeps its
// mu32_Size.
void DrawRecordPools::Uncount(Kind kind, uint32_t bytes) {
  --m_Counters[kind].mu32_Count;
  m_Counters[kind].mu64_Bytes -= bytes;
  if (mb_Abandoned && LiveRecords() == 0) delete this;
}

uint32_t GetDrawStamp() { return g_DrawStamp; }
// Zero is turned into 1 because a zero stamp means stale. Advancing from 0xFFFFFFFF wraps to 0 and
// so gives 1.
void SetDrawStamp(uint32_t stamp) { g_DrawStamp = stamp ? stamp : 1; }
void AdvanceDrawStamp() { SetDrawStamp(g_DrawStamp + 1); }

// ---- DrawMaterial

DrawMaterial* DrawMaterial::Acquire(DrawRecordPools* pools, DrawMaterial* previous, uint32_t textures, uint32_t vertexConstants,
                                    uint32_t pixelConstants, uint32_t entries, uint32_t bools, uint32_t layers,
                                    const UVTransformLayerDesc* layerDescs, uint32_t commandCapacity) {
  // A material held by several owners is not reset under the others: the
  // caller's reference is given up and it gets a material of its own.
  pools = PoolsFor(pools, previous);
  // A reused record stays in the pools it came from, even when the caller passed different ones.
  // Capacities may be larger than asked for, so a record that once grew goes on serving smaller
  // requests.
  if (previous && previous->mu8_References == 1 && previous->mu8_TextureCapacity >= textures &&
      previous->mu8_VertexCapacity >= vertexConstants && previous->mu8_PixelCapacity >= pixelConstants &&
      previous->mu8_EntryCapacity >= entries && previous->mu8_BoolCapacity >= bools &&
      previous->m_Commands.mu16_Capacity >= commandCapacity && UVBlockFits(previous->UVBlock(), layers, layerDescs)) {
    // Reset keeps the material's instance and packet lists, so records that bind it stay linked
    // and can still be told when it goes.
    previous->Reset();
    return previous;
  }
  // From here on the caller's reference to previous is gone, even if the call goes on to return
  // null. The caller must replace its pointer with the result in either case.
  if (previous) previous->Release();
  if (!Fits8(textures) || !Fits8(vertexConstants) || !Fits8(pixelConstants) || !Fits8(entries) || !Fits8(bools) ||
      !Fits8(layers) || (layers && !layerDescs) || !pools) {
    return nullptr;
  }

  const uint32_t uvBytes = UVTransformBlock::GetSize(layers, layerDescs);
  RegionLayout layout(sizeof(DrawMaterial));
  // The marker makes UVBlock() return null, which is how the rest of the code learns that there
  // are no layers.
  const uint16_t uvOffset = layers ? layout.Place(uvBytes) : kUVNoOffset;
  const uint16_t vertexOffset = layout.Place(16ull * vertexConstants);
  const uint16_t pixelOffset = layout.Place(16ull * pixelConstants);
  const uint16_t textureOffset = layout.Place(uint64_t{sizeof(DrawTextureBinding)} * textures, 8);
  const uint16_t entryOffset = layout.Place(4ull * entries, 4);
  const uint16_t boolOffset = layout.Place(4ull * bools, 4);
  // The capacity has no 8-bit check of its own. If the layout fits, it is below 0x10000, so the
  // later cast to uint16_t loses nothing.
  const uint16_t commandOffset = layout.Place(commandCapacity, 4);
  if (!layout.Fits()) return nullptr;

  auto* material = AllocRecord<DrawMaterial>(layout.Size(), pools, DrawRecordPools::kMaterials);
  if (!material) return nullptr;
  // The block is raw zeroed memory, so these two members are constructed in place. The stream's
  // byte pointer and capacity are set further down, after its constructor has run.
  new (&material->m_Commands) DrawCommandStream();
  new (&material->m_Binding) ShaderBinding();
  material->mu32_Size = layout.Size();
  material->mu8_TextureCapacity = static_cast<uint8_t>(textures);
  material->mu8_VertexCapacity = static_cast<uint8_t>(vertexConstants);
  material->mu8_PixelCapacity = static_cast<uint8_t>(pixelConstants);
  material->mu8_EntryCapacity = static_cast<uint8_t>(entries);
  material->mu8_BoolCapacity = static_cast<uint8_t>(bools);
  material->mu8_UVLayers = static_cast<uint8_t>(layers);
  material->mu16_UVOffset = uvOffset;
  material->mu16_VertexOffset = vertexOffset;
  material->mu16_PixelOffset = pixelOffset;
  material->mu16_TextureOffset = textureOffset;
  material->mu16_EntryOffset = entryOffset;
  material->mu16_BoolOffset = boolOffset;
  material->mu16_CommandOffset = commandOffset;
  material->m_Commands.mp_Bytes = material->Bytes() + commandOffset;
  material->m_Commands.mu16_Capacity = static_cast<uint16_t>(commandCapacity);
  material->mu16_Instances = DrawListPool::kEmpty;
  material->mu16_Packets = DrawListPool::kEmpty;
  // Reset leaves the effect and technique alone, so these starting values are given once and later
  // ones survive reuse.
  material->mu8_Effect = 255;
  material->mu8_Technique = 143;
  // Must run before Reset, which calls into the transform block.
  if (layers) UVTransformBlock::Init(material->UVBlock(), layers, layerDescs);
  material->Reset();
  return material;
}

// Prepares the material for refilling without moving or resizing its regions: old bytes stay, and
// the zeroed counts make them unused. The lists, shader binding, effect, technique and atlas flags
// are kept. The reference count becomes 1, so a caller must be the sole holder.
void DrawMaterial::Reset() {
  if (UVTransformBlock* block = UVBlock()) block->Reset();
  mu64_VertexDefines = mu64_PixelDefines = 0;
  mu8_TextureCount = mu8_VertexCount = mu8_PixelCount = mu8_EntryCount = mu8_BoolCount = 0;
  mu8_FirstEntryRegister = mu8_FirstBoolRegister = mu8_FirstVertexRegister = mu8_FirstPixelRegister = 0;
  for (uint32_t& word : mu32_Allowed) word = 0xFFFFFFFFu;
  mu8_Level = 255;
  mp_ExtraTexture = nullptr;
  mp_ExtraSampler = nullptr;
  mf_PixelScalar = 0.0f;
  mf_VertexScalar = 1.0f;
  mp_BlendState = nullptr;
  m_Commands.Clear();
  mu32_Stamp = 0;
  mu8_References = 1;
  // Flag bits other than these three keep their value.
  mu8_Flags = static_cast<uint8_t>((mu8_Flags | kDrawable) & ~(kAlphaTested | kFlipsCulling));
}

// Makes the users of this material forget it. DropMaterial leaves the lists alone, so the walk
// over the nodes is sound, and the whole list is cleared once afterwards. Users' later unlinking
// skips the null pointers left here.
void DrawMaterial::Detach() {
  DrawListPool& instances = mp_Pools->InstanceLists();
  for (uint16_t node = mu16_Instances; node != DrawListPool::kEmpty; node = instances.Next(node)) {
    static_cast<DrawInstance*>(instances.Item(node))->DropMaterial(this);
  }
  instances.Clear(&mu16_Instances);
  DrawListPool& packets = mp_Pools->PacketLists();
  for (uint16_t node = mu16_Packets; node != DrawListPool::kEmpty; node = packets.Next(node)) {
    auto* packet = static_cast<DrawPacket*>(packets.Item(node));
    DrawMaterialBinding* bindings = packet->Bindings();
    for (uint32_t i = 0; i < packet->mu8_BindingCount; ++i) {
      if (bindings[i].mp_Material == this) bindings[i].mp_Material = nullptr;
    }
    // A stamped packet was ready to draw with this material, so its instances must be attached
    // again after it is rebuilt. An unstamped packet keeps its instances.
    if (packet->mu32_Stamp) {
      packet->DetachInstances();
      packet->mu32_Stamp = 0;
    }
  }
  packets.Clear(&mu16_Packets);
}

// The last holder frees the block. Detach has to come first, while the list heads in the header
// can still be read; otherwise packets and instances would keep pointers to freed memory.
void DrawMaterial::Release() {
  if (mu8_References > 1) {
    --mu8_References;
    return;
  }
  Detach();
  m_Binding.Unregister();
  FreeRecord(this, mu32_Size, mp_Pools, DrawRecordPools::kMaterials);
}

// Makes a finished material stale but keeps it allocated, with its references unchanged. A
// material that is already stale returns at once and keeps its links.
void DrawMaterial::Invalidate() {
  if (!mu32_Stamp) return;
  mu32_Stamp = 0;
  Detach();
}

// Replaces the whole set: source must hold 4 * count floats, and count becomes the number in use.
// The first register is kept in 8 bits, hence the 0xFF limit.
bool DrawMaterial::SetVertexConstants(uint32_t first, const float* source, uint32_t count) {
  if (count > mu8_VertexCapacity || first > 0xFF) return false;
  std::memcpy(VertexConstants(), source, 16u * count);
  mu8_FirstVertexRegister = static_cast<uint8_t>(first);
  mu8_VertexCount = static_cast<uint8_t>(count);
  return true;
}

bool DrawMaterial::SetPixelConstants(uint32_t first, const float* source, uint32_t count) {
  if (count > mu8_PixelCapacity || first > 0xFF) return false;
  std::memcpy(PixelConstants(), source, 16u * count);
  mu8_FirstPixelRegister = static_cast<uint8_t>(first);
  mu8_PixelCount = static_cast<uint8_t>(count);
  return true;
}

// Patches part of the region. The index counts float4 values from the region's start, not shader
// registers, and neither the count in use nor the first register changes. With a capacity of 8,
// index 6 takes 2 values but not 3.
bool DrawMaterial::WriteVertexConstants(uint32_t index, const float* source, uint32_t count) {
  if (index + count > mu8_VertexCapacity) return false;
  std::memcpy(VertexConstants()[index], source, 16u * count);
  return true;
}

bool DrawMaterial::WritePixelConstants(uint32_t index, const float* source, uint32_t count) {
  if (index + count > mu8_PixelCapacity) return false;
  std::memcpy(PixelConstants()[index], source, 16u * count);
  return true;
}

// A null source sets the constants to zero, so a caller can reserve them and write them later
// through Bools().
bool DrawMaterial::SetBoolConstants(uint32_t first, const uint32_t* source, uint32_t count) {
  if (count > mu8_BoolCapacity || first > 0xFF) return false;
  if (source) {
    std::memcpy(Bools(), source, 4u * count);
  } else {
    std::memset(Bools(), 0, 4u * count);
  }
  mu8_FirstBoolRegister = static_cast<uint8_t>(first);
  mu8_BoolCount = static_cast<uint8_t>(count);
  return true;
}

// Same rules as SetBoolConstants, for a region with its own capacity and first register: 4 bytes
// per entry, and zeros when source is null.
bool DrawMaterial::SetEntries(uint32_t first, const uint32_t* source, uint32_t count) {
  if (count > mu8_EntryCapacity || first > 0xFF) return false;
  if (source) {
    std::memcpy(Entries(), source, 4u * count);
  } else {
    std::memset(Entries(), 0, 4u * count);
  }
  mu8_FirstEntryRegister = static_cast<uint8_t>(first);
  mu8_EntryCount = static_cast<uint8_t>(count);
  return true;
}

// Bindings are kept in the order added, and the same stage may be added twice. The pointers are
// stored as given with no reference taken, so the texture and sampler must outlive their use here.
bool DrawMaterial::AddTexture(uint32_t stage, GfxTexture* texture, SamplerState* sampler) {
  if (mu8_TextureCount >= mu8_TextureCapacity) return false;
  Textures()[mu8_TextureCount++] = DrawTextureBinding{texture, sampler, stage};
  return true;
}

// The last step after filling: it makes the material current. The level is the transform block's
// active layer count, or 255 without a block, the same value Reset gives.
void DrawMaterial::Finish() {
  UVTransformBlock* block = UVBlock();
  if (block) {
    block->Update();
    mu8_Level = block->mu8_ActiveLayers;
  } else {
    mu8_Level = 255;
  }
  mu32_Stamp = GetDrawStamp();
}

// ---- DrawPacket

DrawPacket* DrawPacket::Acquire(DrawRecordPools* pools, DrawPacket* previous, uint32_t streams, uint32_t ranges,
                               uint32_t bindings) {
  pools = PoolsFor(pools, previous);
  // Packets have no reference count, so fitting capacities are enough for reuse. Reset does not
  // detach the instances, which therefore still point at the reused block.
  if (previous && previous->mu8_StreamCapacity >= streams && previous->mu8_RangeCapacity >= ranges &&
      previous->mu8_BindingCapacity >= bindings) {
    previous->Reset();
    return previous;
  }
  // Free detaches the old packet's instances, so they do not follow to the new block. As with
  // materials, previous is gone even when null is returned.
  if (previous) previous->Free();
  if (!Fits8(streams) || !Fits8(ranges) || !Fits8(bindings) || !pools) return nullptr;
  RegionLayout layout(sizeof(DrawPacket));
  const uint16_t streamOffset = layout.Place(uint64_t{sizeof(DrawStream)} * streams);
  const uint16_t rangeOffset = layout.Place(uint64_t{sizeof(DrawRange)} * ranges, 4);
  const uint16_t bindingOffset = layout.Place(uint64_t{sizeof(DrawMaterialBinding)} * bindings, 8);
  if (!layout.Fits()) return nullptr;
  auto* packet = AllocRecord<DrawPacket>(layout.Size(), pools, DrawRecordPools::kPackets);
  if (!packet) return nullptr;
  packet->mu32_Size = layout.Size();
  packet->mu8_StreamCapacity = static_cast<uint8_t>(streams);
  packet->mu8_RangeCapacity = static_cast<uint8_t>(ranges);
  packet->mu8_BindingCapacity = static_cast<uint8_t>(bindings);
  packet->mu16_StreamOffset = streamOffset;
  packet->mu16_RangeOffset = rangeOffset;
  packet->mu16_BindingOffset = bindingOffset;
  packet->mu16_Instances = DrawListPool::kEmpty;
  packet->Reset();
  return packet;
}

// The nodes live in each material's own pools, which may differ from the packet's. Bindings whose
// material went away are null and are skipped.
void DrawPacket::UnregisterBindings() {
  DrawMaterialBinding* bindings = Bindings();
  for (uint32_t i = 0; i < mu8_BindingCount; ++i) {
    if (DrawMaterial* material = bindings[i].mp_Material) material->mp_Pools->PacketLists().Remove(&material->mu16_Packets, this);
  }
}

// Unregistering comes first because it depends on the binding count that the next line clears.
// Attached instances are left in their list.
void DrawPacket::Reset() {
  UnregisterBindings();
  mu8_StreamCount = mu8_RangeCount = mu8_BindingCount = 0;
  mu32_Stamp = 0;
  mu8_DirectRanges = mu8_DirectBindings = mu8_DirectPrimitive = 0;
  mu32_DirectFirst = mu32_DirectCount = 0;
  for (uint32_t& word : mu32_Requested) word = 0;
  mf_Register54[0] = mf_Register54[1] = mf_Register54[2] = 0.0f;
  mf_Register54[3] = 1.0f;
  mu32_VertexCount = 0;
  mp_Indices = mp_SecondIndices = nullptr;
}

// Takes the head again on each turn instead of stepping to the next node, since the node just used
// has been removed. It ends because an instance in this list has this packet as its mp_Packet.
void DrawPacket::DetachInstances() {
  DrawListPool& lists = mp_Pools->InstanceLists();
  while (mu16_Instances != DrawListPool::kEmpty) {
    // DetachPacket takes the instance out of this list.
    static_cast<DrawInstance*>(lists.Item(mu16_Instances))->DetachPacket();
  }
}

// Both directions are unlinked before the block goes: materials forget the packet, and instances
// lose their pointer to it and become stale.
void DrawPacket::Free() {
  UnregisterBindings();
  DetachInstances();
  mp_Pools->InstanceLists().Clear(&mu16_Instances);
  FreeRecord(this, mu32_Size, mp_Pools, DrawRecordPools::kPackets);
}

bool DrawPacket::AddStream(GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset, uint32_t extra) {
  if (mu8_StreamCount >= mu8_StreamCapacity) return false;
  Streams()[mu8_StreamCount++] = DrawStream{buffer, stride, offset, extra};
  return true;
}

// Changes a stream already added and keeps its stride, so a buffer can be swapped without
// rebuilding the packet.
bool DrawPacket::SetStream(uint32_t index, GfxVertexBuffer* buffer, uint32_t offset, uint32_t extra) {
  if (index >= mu8_StreamCount) return false;
  DrawStream& stream = Streams()[index];
  stream.mp_Buffer = buffer;
  stream.mu32_Offset = offset;
  stream.mu32_Extra = extra;
  return true;
}

bool DrawPacket::AddRange(uint32_t first, uint32_t count, uint32_t primitive, uint32_t bindingCount, uint32_t mask,
                          uint32_t indexed, uint32_t noCulling, float sort) {
  if (mu8_RangeCount >= mu8_RangeCapacity || !Fits8(bindingCount)) return false;
  DrawRange* ranges = Ranges();
  uint32_t firstBinding = 0;
  // Ranges take consecutive runs of the binding array. After ranges with 2 and 3 bindings, the
  // next one starts at binding 5. AddBinding must then be called in the same order as the ranges.
  for (uint32_t i = 0; i < mu8_RangeCount; ++i) firstBinding += ranges[i].mu8_BindingCount;
  // Checked before the range is counted, so a refusal leaves the packet unchanged. It also keeps
  // the first binding within 8 bits.
  if (firstBinding + bindingCount > mu8_BindingCapacity) return false;
  DrawRange& range = ranges[mu8_RangeCount++];
  range.mu8_BindingCount = static_cast<uint8_t>(bindingCount);
  range.mu8_FirstBinding = static_cast<uint8_t>(firstBinding);
  range.mu8_Primitive = static_cast<uint8_t>(primitive);
  range.mu8_Flags = static_cast<uint8_t>((indexed ? DrawRange::kIndexed : 0) | (noCulling ? DrawRange::kNoCulling : 0));
  range.mu32_Mask = mask;
  range.mu32_First = first;
  range.mu32_Count = count;
  range.mf_Sort = sort;
  return true;
}

bool DrawPacket::SetRange(uint32_t index, uint32_t first, uint32_t count) {
  if (index >= mu8_RangeCount) return false;
  Ranges()[index].mu32_First = first;
  Ranges()[index].mu32_Count = count;
  return true;
}

bool DrawPacket::SetRangeStart(uint32_t index, uint32_t first) {
  if (index >= mu8_RangeCount) return false;
  Ranges()[index].mu32_First = first;
  return true;
}

bool DrawPacket::AddBinding(uint32_t slot, DrawMaterial* material) {
  if (mu8_BindingCount >= mu8_BindingCapacity) return false;
  // Linking comes first: if it fails, no binding is stored, so the packet never holds a material
  // that could not tell it about going away. A null material is accepted, with size 0 and no link.
  if (material && !material->mp_Pools->PacketLists().Add(&material->mu16_Packets, this)) return false;
  Bindings()[mu8_BindingCount++] = DrawMaterialBinding{slot, material, material ? material->mu32_Size : 0};
  return true;
}

bool DrawPacket::SetBindingSlot(uint32_t index, uint32_t slot) {
  if (index >= mu8_BindingCount) return false;
  Bindings()[index].mu32_Slot = slot;
  return true;
}

// Clears the binding count that Stamp works out, so it belongs before Stamp.
void DrawPacket::SetDirectDraw(uint32_t ranges, uint32_t first, uint32_t count, uint32_t primitive) {
  mu8_DirectRanges = static_cast<uint8_t>(ranges);
  mu8_DirectBindings = 0;
  mu8_DirectPrimitive = static_cast<uint8_t>(primitive);
  mu32_DirectFirst = first;
  mu32_DirectCount = count;
}

// Sums the bindings the ranges claim and marks the packet current, so it is called after the last
// AddRange. Ranges with 2 and 3 bindings give 5.
void DrawPacket::Stamp() {
  uint32_t used = 0;
  for (uint32_t i = 0; i < mu8_RangeCount; ++i) used += Ranges()[i].mu8_BindingCount;
  mu8_DirectBindings = static_cast<uint8_t>(used);
  mu32_Stamp = GetDrawStamp();
}

// Keeps streams, ranges and bindings in place; the instances must be attached again before they
// can draw with the packet.
void DrawPacket::Invalidate() {
  if (!mu32_Stamp) return;
  DetachInstances();
  mu32_Stamp = 0;
}

void DrawPacket::DropBindings() {
  // Unlike Invalidate, a packet that was never stamped lets its instances
  // go too: what they would draw with is gone.
  DetachInstances();
  Reset();
}

// ---- DrawInstance

DrawInstance* DrawInstance::Acquire(DrawRecordPools* pools, DrawInstance* previous, uint32_t records, uint32_t groups, uint32_t bindings,
                                    uint32_t constants, uint32_t streams, uint32_t textures, bool objectBlock,
                                    bool block32, bool block80) {
  const uint8_t flags = static_cast<uint8_t>((objectBlock ? kHasObjectBlock : 0) | (block32 ? kHasBlock32 : 0) |
                                             (block80 ? kHasBlock80 : 0));
  // Leaves out kWasReset, which Reset sets on each record and which would otherwise prevent reuse.
  // The three block bits must match exactly, so an instance with an unwanted block is rebuilt too.
  const uint8_t blockMask = kHasObjectBlock | kHasBlock32 | kHasBlock80;
  pools = PoolsFor(pools, previous);
  if (previous && previous->mu16_RecordCapacity >= records && previous->mu8_GroupCapacity >= groups &&
      previous->mu8_BindingCapacity >= bindings && previous->mu8_ConstantCapacity >= constants &&
      previous->mu8_StreamCapacity >= streams && previous->mu8_TextureCapacity >= textures &&
      (previous->mu8_BlockFlags & blockMask) == flags) {
    previous->Reset();
    return previous;
  }
  if (previous) previous->Free();
  // Passing the 0xFFFF test is not enough for records: at 64 bytes each, 1024 of them take 65536
  // bytes, and the layout refuses that.
  if (records > 0xFFFF || !Fits8(groups) || !Fits8(bindings) || !Fits8(constants) || !Fits8(streams) ||
      !Fits8(textures) || !pools) {
    return nullptr;
  }
  RegionLayout layout(sizeof(DrawInstance));
  const uint16_t recordOffset = layout.Place(uint64_t{sizeof(DrawInstanceRecord)} * records);
  const uint16_t constantOffset = layout.Place(16ull * constants);
  const uint16_t objectOffset = objectBlock ? layout.Place(sizeof(DrawObjectBlock)) : 0;
  const uint16_t groupOffset = layout.Place(uint64_t{sizeof(DrawBindingGroup)} * groups, 4);
  const uint16_t bindingOffset = layout.Place(uint64_t{sizeof(DrawMaterialBinding)} * bindings, 8);
  const uint16_t streamOffset = layout.Place(uint64_t{sizeof(DrawStreamRecord)} * streams, 8);
  uint16_t block80Offset = 0, block32Offset = 0;
  // When both blocks are asked for, just the 32-byte one gets space. Block80() agrees by returning
  // null whenever the other flag is set.
  if (block32) {
    block32Offset = layout.Place(sizeof(DrawInstanceBlock32));
  } else if (block80) {
    block80Offset = layout.Place(sizeof(DrawInstanceBlock80));
  }
  const uint16_t textureOffset = layout.Place(uint64_t{sizeof(DrawTextureBinding)} * textures, 8);
  if (!layout.Fits()) return nullptr;
  auto* instance = AllocRecord<DrawInstance>(layout.Size(), pools, DrawRecordPools::kInstances);
  if (!instance) return nullptr;
  instance->mu32_Size = layout.Size();
  instance->mu16_RecordCapacity = static_cast<uint16_t>(records);
  instance->mu8_GroupCapacity = static_cast<uint8_t>(groups);
  instance->mu8_BindingCapacity = static_cast<uint8_t>(bindings);
  instance->mu8_ConstantCapacity = static_cast<uint8_t>(constants);
  instance->mu8_StreamCapacity = static_cast<uint8_t>(streams);
  instance->mu8_TextureCapacity = static_cast<uint8_t>(textures);
  // The flags and offsets must be in place before Reset, which uses them to find and fill the
  // optional blocks.
  instance->mu8_BlockFlags = flags;
  instance->mu16_RecordOffset = recordOffset;
  instance->mu16_ConstantOffset = constantOffset;
  instance->mu16_ObjectBlockOffset = objectOffset;
  instance->mu16_GroupOffset = groupOffset;
  instance->mu16_BindingOffset = bindingOffset;
  instance->mu16_StreamOffset = streamOffset;
  instance->mu16_Block80Offset = block80Offset;
  instance->mu16_Block32Offset = block32Offset;
  instance->mu16_TextureOffset = textureOffset;
  instance->Reset();
  return instance;
}

// The list nodes belong to the packet's pools, so removal goes through the packet before the
// pointer is cleared. Clearing the stamp makes the instance stale; with no packet, just the fields
// are cleared.
void DrawInstance::DetachPacket() {
  if (mp_Packet) mp_Packet->mp_Pools->InstanceLists().Remove(&mp_Packet->mu16_Instances, this);
  mp_Packet = nullptr;
  mu32_PacketSize = 0;
  mu32_Stamp = 0;
}

// Does not remove the instance from the material's list, because the material calls this while
// walking that list and clears it afterwards.
void DrawInstance::DropMaterial(const DrawMaterial* material) {
  DrawMaterialBinding* bindings = Bindings();
  for (uint32_t i = 0; i < mu8_BindingCount; ++i) {
    if (bindings[i].mp_Material == material) bindings[i].mp_Material = nullptr;
  }
  mu32_Stamp = 0;
}

// Unlinks from the packet and materials while the old counts are still valid, then restores
// defaults. The matrix, parameter and user word are not touched, so a reused instance shows the
// old ones until they are set. A locked instance buffer must be unlocked first, since the locked
// count and buffer pointer are lost here.
void DrawInstance::Reset() {
  DetachPacket();
  DrawMaterialBinding* bindings = Bindings();
  for (uint32_t i = 0; i < mu8_BindingCount; ++i) {
    if (DrawMaterial* material = bindings[i].mp_Material)
      material->mp_Pools->InstanceLists().Remove(&material->mu16_Instances, this);
  }
  mu8_BlockFlags |= kWasReset;
  mu16_RecordCount = mu16_LockedCount = 0;
  mu8_GroupCount = mu8_BindingCount = mu8_StreamCount = mu8_TextureCount = mu8_ConstantCount = 0;
  mu8_ConstantsChanged = 0;
  mu8_VertexTextureMode = mu8_Stream3Stride = 0;
  mu16_Query = kNoQuery;
  mu32_PassFlags = mu32_Flags = 0;
  mp_Declaration = mp_PositionDeclaration = nullptr;
  mu32_DeclarationWord = 0;
  mp_VertexTexture = nullptr;
  mp_VertexSampler = nullptr;
  mp_Stream3 = nullptr;
  mu32_Stream3Offset = 0;
  for (uint32_t& word : mu32_Requested) word = 0;
  for (uint32_t& word : mu32_Allowed) word = 0xFFFFFFFFu;
  mf_MaxDepth = mf_Unit = mf_Scale = 1.0f;
  mf_Point[0] = mf_Point[1] = mf_Point[2] = mf_Size = 0.0f;
  mp_InstanceBuffer = nullptr;
  mu32_InstanceOffset = 0;
  for (uint32_t& color : mu32_Colors) color = 0xFF000000u;
  mu32_EnabledRanges = 0xFFFFFFFFu;
  mp_Callback = nullptr;
  mu32_PreparedFrame = 0;
  // Just the counts are cleared; the arrays keep their old contents, so readers must go by the
  // counts.
  if (DrawObjectBlock* block = ObjectBlock()) {
    block->mu8_CountA = block->mu8_CountB = block->mu8_CountC = block->mu8_CountD = 0;
  }
  if (DrawInstanceBlock32* block = Block32()) {
    *block = DrawInstanceBlock32{{{0, 0, 0, 0}, {1, 1, 1, 0}}};
  } else if (DrawInstanceBlock80* block = Block80()) {
    *block = DrawInstanceBlock80{};
    block->mu32_Words[2] = 0xFFFFFFFFu;
  }
}

// Reset does the unlinking, so no packet or material list still names the block when it is freed.
void DrawInstance::Free() {
  Reset();
  FreeRecord(this, mu32_Size, mp_Pools, DrawRecordPools::kInstances);
}

// Null detaches. When moving from another packet, the old link is dropped first, so a failed Add
// leaves the instance with no packet. The instance is not stamped here; Touch does that.
bool DrawInstance::SetPacket(DrawPacket* packet) {
  if (mp_Packet && mp_Packet != packet) DetachPacket();
  if (packet && !packet->mp_Pools->InstanceLists().Add(&packet->mu16_Instances, this)) return false;
  mp_Packet = packet;
  mu32_PacketSize = packet ? packet->mu32_Size : 0;
  return true;
}

void DrawInstance::SetMatrix(const float matrix[4][4], uint32_t user, const DrawParameter& parameter) {
  CopyTransposedRows(m_Rows, matrix);
  mu32_User = user;
  SetParameter(parameter);
}

// Takes the same untransposed matrix as SetMatrix and transposes it itself, but leaves the user
// word and parameter as they are.
void DrawInstance::SetTransposed(const float matrix[4][4]) { CopyTransposedRows(m_Rows, matrix); }

void DrawInstance::SetParameter(const DrawParameter& parameter) {
  mu64_Parameter = parameter.mu64_Value;
  mu32_ParameterFlags = parameter.mu32_Flags;
}

// Expects rows that are already transposed, and does not change the record count. After
// LockInstances(4), a destination accepts indexes 0 to 3; without a destination, the record
// capacity is the bound.
bool DrawInstance::SetInstanceRows(uint32_t index, const float rows[3][4], uint32_t user,
                                   const DrawParameter& parameter, DrawInstanceRecord* destination) {
  // Records go to the locked instance buffer or to the record region; either
  // bounds the index.
  const uint32_t limit = destination ? (mu16_LockedCount ? mu16_LockedCount : 0xFFFFu) : mu16_RecordCapacity;
  if (index >= limit) return false;
  DrawInstanceRecord& record = (destination ? destination : Records())[index];
  std::memcpy(record.m_Rows, rows, sizeof(record.m_Rows));
  record.mu64_Parameter = parameter.mu64_Value;
  record.mu32_ParameterFlags = parameter.mu32_Flags;
  record.mu32_User = user;
  return true;
}

// The record count is both the next index and the total, whichever destination is used. Index
// 0xFFFF is refused in either case, so the 16-bit count cannot wrap.
bool DrawInstance::AddInstanceRows(const float rows[3][4], uint32_t user, const DrawParameter& parameter,
                                   DrawInstanceRecord* destination) {
  if (!SetInstanceRows(mu16_RecordCount, rows, user, parameter, destination)) return false;
  ++mu16_RecordCount;
  return true;
}

bool DrawInstance::AddInstanceRecord(const float matrix[4][4], uint32_t user, const DrawParameter& parameter,
                                     DrawInstanceRecord* destination) {
  float rows[3][4];
  CopyTransposedRows(rows, matrix);
  return AddInstanceRows(rows, user, parameter, destination);
}

// Must not be called between LockInstances and UnlockInstances, which would then unlock the new
// buffer instead of the locked one.
void DrawInstance::SetInstanceBuffer(GfxVertexBuffer* buffer, uint32_t offset) {
  mp_InstanceBuffer = buffer;
  mu32_InstanceOffset = offset;
}

// Locks count * 64 bytes from the instance offset. With a no-overwrite lock, the caller promises
// not to write over data the device may still be reading, so the offset must point at unused
// space. The locked count is set on success alone and then bounds SetInstanceRows.
DrawInstanceRecord* DrawInstance::LockInstances(uint32_t count) {
  if (count == 0 || count > 0xFFFF || !mp_InstanceBuffer) return nullptr;
  void* data = nullptr;
  if (!mp_InstanceBuffer->Lock(&data, mu32_InstanceOffset, count * sizeof(DrawInstanceRecord),
                               BufferFlags::kLockNoOverwrite)) {
    return nullptr;
  }
  mu16_LockedCount = static_cast<uint16_t>(count);
  return static_cast<DrawInstanceRecord*>(data);
}

// A second call does nothing, because the locked count is already 0.
void DrawInstance::UnlockInstances() {
  // The lock is given back whether or not records were written into it.
  if (mu16_LockedCount != 0 && mp_InstanceBuffer) mp_InstanceBuffer->Unlock();
  mu16_LockedCount = 0;
}

// Replaces the whole set from the region's start; source must hold 4 * count floats.
bool DrawInstance::SetConstants(uint32_t count, const float* source) {
  if (count > mu8_ConstantCapacity) return false;
  std::memcpy(Constants(), source, 16u * count);
  mu8_ConstantCount = static_cast<uint8_t>(count);
  mu8_ConstantsChanged = 0;
  return true;
}

// Groups divide the instance's own bindings as ranges do a packet's: after groups of 1 and 4, the
// next starts at binding 5. AddMaterial calls must follow the same order.
bool DrawInstance::AddBindingGroup(uint32_t bindingCount, uint32_t mask, float sort) {
  if (mu8_GroupCount >= mu8_GroupCapacity || !Fits8(bindingCount)) return false;
  DrawBindingGroup* groups = Groups();
  uint32_t first = 0;
  for (uint32_t i = 0; i < mu8_GroupCount; ++i) first += groups[i].mu8_BindingCount;
  if (first + bindingCount > mu8_BindingCapacity) return false;
  groups[mu8_GroupCount++] = DrawBindingGroup{static_cast<uint8_t>(bindingCount), static_cast<uint8_t>(first), mask, sort};
  return true;
}

bool DrawInstance::AddMaterial(uint32_t slot, DrawMaterial* material) {
  if (mu8_BindingCount >= mu8_BindingCapacity) return false;
  // The link goes into the material's instance list, which Detach walks to null this binding. If
  // linking fails, nothing is added.
  if (material && !material->mp_Pools->InstanceLists().Add(&material->mu16_Instances, this)) return false;
  Bindings()[mu8_BindingCount++] = DrawMaterialBinding{slot, material, material ? material->mu32_Size : 0};
  return true;
}

bool DrawInstance::AddStreamRecord(GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset, uint8_t enable,
                                   uint8_t extra, uint32_t value) {
  if (mu8_StreamCount >= mu8_StreamCapacity) return false;
  StreamRecords()[mu8_StreamCount++] = DrawStreamRecord{value, buffer, stride, offset, enable, extra};
  return true;
}

// Leaves the enable, extra and value fields as AddStreamRecord set them.
bool DrawInstance::SetStreamRecord(uint32_t index, GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset) {
  if (index >= mu8_StreamCount) return false;
  DrawStreamRecord& record = StreamRecords()[index];
  record.mp_Buffer = buffer;
  record.mu32_Stride = stride;
  record.mu32_Offset = offset;
  return true;
}

bool DrawInstance::AddTexture(uint32_t stage, GfxTexture* texture, SamplerState* sampler) {
  if (mu8_TextureCount >= mu8_TextureCapacity) return false;
  Textures()[mu8_TextureCount++] = DrawTextureBinding{texture, sampler, stage};
  return true;
}

}  // namespace zev
