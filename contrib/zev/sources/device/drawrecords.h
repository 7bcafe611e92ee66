#pragma once
// The renderer's prepared draw records. A DrawMaterial holds what a material
// binds (shaders, blend state, constants, textures, texture-coordinate
// transforms, parameter commands); a DrawPacket holds a mesh's streams, draw
// ranges and the materials of each range; a DrawInstance holds one drawn
// object (transform, per-instance constants and streams) attached to a
// packet. Each record is one 16-byte aligned block: a header with named
// fields, then regions at 16-bit offsets sized when the record is acquired.
// Records are reused while their capacities fit, stamped with the draw stamp
// when current, and linked through the list pools of their owner so that a
// material or packet going away leaves whatever used it stale.
#include <cstdint>

#include "device/drawcommands.h"
#include "device/drawlists.h"
#include "device/shaderbinding.h"
#include "device/uvtransform.h"

namespace zev {

class GfxTexture;
class GfxVertexBuffer;
class DeviceIndexBuffer;
class VertexDeclaration;
struct BlendState;
struct SamplerState;
struct DrawPacket;
struct DrawInstance;

// The renderer's draw stamp: 1 at start, never 0 (0 marks a stale record).
// A device reset moves it on (GraphicsDevice::CheckDevice), so that every
// record prepared before it is rebuilt.
uint32_t GetDrawStamp();
void SetDrawStamp(uint32_t stamp);
void AdvanceDrawStamp();

// Live records of one kind and the bytes they hold.
struct DrawRecordCounter {
  uint32_t mu32_Count;
  uint64_t mu64_Bytes;
};

// The registration-list pools and the live-record counts of one owner's
// draw records (a renderer's context, or a caller's own). A record keeps
// the pools it was acquired from; a list's nodes live in the pools of the
// record that holds the list's head. A stack or member object must outlive
// its records; one made with Create is let go with Abandon and goes then,
// or with the last of its records freed after that.
class DrawRecordPools {
 public:
  DrawRecordPools() = default;
  DrawRecordPools(const DrawRecordPools&) = delete;
  DrawRecordPools& operator=(const DrawRecordPools&) = delete;

  static DrawRecordPools* Create();
  static void Abandon(DrawRecordPools* pools);

  DrawListPool& InstanceLists() { return m_InstanceLists; }
  DrawListPool& PacketLists() { return m_PacketLists; }

  enum Kind : uint32_t { kMaterials, kPackets, kInstances, kKinds };
  const DrawRecordCounter& Materials() const { return m_Counters[kMaterials]; }
  const DrawRecordCounter& Packets() const { return m_Counters[kPackets]; }
  const DrawRecordCounter& Instances() const { return m_Counters[kInstances]; }
  uint32_t LiveRecords() const;
  bool IsAbandoned() const { return mb_Abandoned; }

  // The records' side: a block counted in, a block counted out (the pools
  // of an abandoned owner go with their last record).
  void Count(Kind kind, uint32_t bytes);
  void Uncount(Kind kind, uint32_t bytes);

 private:
  DrawListPool m_InstanceLists;
  DrawListPool m_PacketLists;
  DrawRecordCounter m_Counters[kKinds] = {};
  bool mb_Abandoned = false;
};

struct DrawTextureBinding {
  GfxTexture* mp_Texture;
  SamplerState* mp_Sampler;
  uint32_t mu32_Stage;
};

// A material bound by a packet range or an instance group: the slot is the
// binding's pass mask.
struct DrawMaterialBinding {
  uint32_t mu32_Slot;
  struct DrawMaterial* mp_Material;
  uint32_t mu32_MaterialSize;
};

struct DrawMaterial {
  static constexpr uint8_t kDrawable = 0x1;
  static constexpr uint8_t kAlphaTested = 0x2;
  static constexpr uint8_t kFlipsCulling = 0x4;
  static constexpr uint8_t kUsesAtlas = 0x1;  // in mu8_AtlasFlags

  uint32_t mu32_Stamp;
  uint8_t mu8_TextureCount, mu8_TextureCapacity;
  uint8_t mu8_VertexCount, mu8_VertexCapacity;
  uint8_t mu8_PixelCount, mu8_PixelCapacity;
  uint8_t mu8_EntryCount, mu8_EntryCapacity;  // the vertex bool constants
  uint8_t mu8_BoolCount, mu8_BoolCapacity;    // the pixel bool constants
  uint8_t mu8_UVLayers;
  uint8_t mu8_Flags;
  // First registers of the constant regions.
  uint8_t mu8_FirstEntryRegister, mu8_FirstBoolRegister, mu8_FirstVertexRegister, mu8_FirstPixelRegister;
  uint8_t mu8_Level;
  uint16_t mu16_Instances;  // instances that bind this material
  uint16_t mu16_Packets;    // packets that bind it
  uint16_t mu16_TextureOffset, mu16_EntryOffset, mu16_BoolOffset, mu16_UVOffset, mu16_CommandOffset;
  uint16_t mu16_VertexOffset, mu16_PixelOffset;
  uint32_t mu32_Size;
  DrawRecordPools* mp_Pools;  // the pools it was acquired from
  DrawCommandStream m_Commands;
  BlendState* mp_BlendState;
  uint64_t mu64_VertexDefines, mu64_PixelDefines;  // requested
  uint32_t mu32_Allowed[4];                        // vertex low, high, pixel low, high
  uint8_t mu8_Effect, mu8_Technique;
  ShaderBinding m_Binding;
  GfxTexture* mp_ExtraTexture;
  SamplerState* mp_ExtraSampler;
  float mf_PixelScalar, mf_VertexScalar;
  uint8_t mu8_AtlasFlags;
  uint8_t mu8_References;

  // Reuses previous (reset, in the pools it was made in) when it is held
  // once, every capacity fits and its transform block fits the layers;
  // otherwise releases it and makes a new material in pools (previous's
  // when pools is null). Null when the
  // block cannot be allocated, its regions would not fit 16-bit offsets or
  // there are no pools.
  static DrawMaterial* Acquire(DrawRecordPools* pools, DrawMaterial* previous, uint32_t textures, uint32_t vertexConstants,
                               uint32_t pixelConstants, uint32_t entries, uint32_t bools, uint32_t layers,
                               const UVTransformLayerDesc* layerDescs, uint32_t commandCapacity);
  void AddReference() { ++mu8_References; }
  void Release();
  void Reset();

  // Constants: false (nothing written) when the region is too small.
  bool SetVertexConstants(uint32_t first, const float* source, uint32_t count);
  bool SetPixelConstants(uint32_t first, const float* source, uint32_t count);
  bool WriteVertexConstants(uint32_t index, const float* source, uint32_t count);
  bool WritePixelConstants(uint32_t index, const float* source, uint32_t count);
  bool SetBoolConstants(uint32_t first, const uint32_t* source, uint32_t count);
  bool SetEntries(uint32_t first, const uint32_t* source, uint32_t count);
  bool AddTexture(uint32_t stage, GfxTexture* texture, SamplerState* sampler);
  void SetBlendState(BlendState* state) { mp_BlendState = state; }
  bool AddCommand(const void* command) { return m_Commands.Add(command); }
  bool SetCommand(const void* command) { return m_Commands.Set(command); }
  void Finish();
  void Invalidate();

  float (*VertexConstants())[4] { return reinterpret_cast<float (*)[4]>(Bytes() + mu16_VertexOffset); }
  float (*PixelConstants())[4] { return reinterpret_cast<float (*)[4]>(Bytes() + mu16_PixelOffset); }
  DrawTextureBinding* Textures() { return reinterpret_cast<DrawTextureBinding*>(Bytes() + mu16_TextureOffset); }
  uint32_t* Entries() { return reinterpret_cast<uint32_t*>(Bytes() + mu16_EntryOffset); }
  uint32_t* Bools() { return reinterpret_cast<uint32_t*>(Bytes() + mu16_BoolOffset); }
  UVTransformBlock* UVBlock() {
    return mu16_UVOffset == kUVNoOffset ? nullptr : reinterpret_cast<UVTransformBlock*>(Bytes() + mu16_UVOffset);
  }

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
  void Detach();
};

struct DrawStream {
  GfxVertexBuffer* mp_Buffer;
  uint32_t mu32_Stride;
  uint32_t mu32_Offset;
  uint32_t mu32_Extra;
};

struct DrawRange {
  static constexpr uint8_t kNoCulling = 0x1;
  static constexpr uint8_t kIndexed = 0x2;
  uint8_t mu8_BindingCount;
  uint8_t mu8_FirstBinding;
  uint8_t mu8_Primitive;
  uint8_t mu8_Flags;
  uint32_t mu32_Mask;
  uint32_t mu32_First;
  uint32_t mu32_Count;
  float mf_Sort;  // the shadow pass's bias factor
};
static_assert(sizeof(DrawRange) == 20, "range records are 20 bytes");

struct DrawPacket {
  uint32_t mu32_Stamp;
  uint8_t mu8_StreamCount, mu8_StreamCapacity;
  uint8_t mu8_RangeCount, mu8_RangeCapacity;
  uint8_t mu8_BindingCount, mu8_BindingCapacity;
  uint16_t mu16_Instances;
  uint16_t mu16_RangeOffset, mu16_BindingOffset, mu16_StreamOffset;
  uint32_t mu32_Size;
  DrawRecordPools* mp_Pools;  // the pools it was acquired from
  uint32_t mu32_VertexCount;
  float mf_Register54[4];
  DeviceIndexBuffer* mp_Indices;
  DeviceIndexBuffer* mp_SecondIndices;
  uint32_t mu32_Requested[4];  // define masks: vertex low, high, pixel low, high
  // The direct draw of the leading ranges.
  uint8_t mu8_DirectRanges;
  uint8_t mu8_DirectBindings;  // also: bindings used by the ranges, after Stamp
  uint8_t mu8_DirectPrimitive;
  uint32_t mu32_DirectFirst;
  uint32_t mu32_DirectCount;

  // As the material's: reuses previous when it fits, else a new one in
  // pools (previous's when null).
  static DrawPacket* Acquire(DrawRecordPools* pools, DrawPacket* previous, uint32_t streams, uint32_t ranges, uint32_t bindings);
  void Reset();
  void Free();

  bool AddStream(GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset, uint32_t extra);
  bool SetStream(uint32_t index, GfxVertexBuffer* buffer, uint32_t offset, uint32_t extra);
  bool AddRange(uint32_t first, uint32_t count, uint32_t primitive, uint32_t bindingCount, uint32_t mask,
                uint32_t indexed, uint32_t noCulling, float sort);
  bool SetRange(uint32_t index, uint32_t first, uint32_t count);
  bool SetRangeStart(uint32_t index, uint32_t first);
  bool AddBinding(uint32_t slot, DrawMaterial* material);
  bool SetBindingSlot(uint32_t index, uint32_t slot);
  void SetDirectDraw(uint32_t ranges, uint32_t first, uint32_t count, uint32_t primitive);
  void SetValue(uint32_t first) { mu32_DirectFirst = first; }
  void Stamp();
  void Invalidate();
  void DetachInstances();
  // Lets go of everything the packet binds (its materials forget it, the
  // instances drawing with it are detached, streams, ranges and index
  // buffers are cleared) and leaves it stale, so the owner rebuilds it
  // into the same block on its next preparation.
  void DropBindings();

  DrawStream* Streams() { return reinterpret_cast<DrawStream*>(Bytes() + mu16_StreamOffset); }
  DrawRange* Ranges() { return reinterpret_cast<DrawRange*>(Bytes() + mu16_RangeOffset); }
  DrawMaterialBinding* Bindings() { return reinterpret_cast<DrawMaterialBinding*>(Bytes() + mu16_BindingOffset); }

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
  void UnregisterBindings();
};

// One drawn instance of an instanced draw: the transposed 3x4 matrix, the
// 64-bit parameter, its flags word and the user word.
struct DrawInstanceRecord {
  float m_Rows[3][4];
  uint64_t mu64_Parameter;
  uint32_t mu32_ParameterFlags;
  uint32_t mu32_User;
};
static_assert(sizeof(DrawInstanceRecord) == 64, "instance records are 64 bytes");

struct DrawParameter {
  uint64_t mu64_Value;
  uint32_t mu32_Flags;
};

struct DrawBindingGroup {
  uint8_t mu8_BindingCount;
  uint8_t mu8_FirstBinding;
  uint32_t mu32_Mask;
  float mf_Sort;
};

struct DrawStreamRecord {
  uint32_t mu32_Value;
  GfxVertexBuffer* mp_Buffer;
  uint32_t mu32_Stride;
  uint32_t mu32_Offset;
  uint8_t mu8_Enable;
  uint8_t mu8_Extra;
};

// The object block: bone-like arrays, textured items and their textures.
struct DrawObjectBlock {
  float m_ArraysA[3][3][4];
  float m_ArraysB[4][6][4];
  float m_Items[10][4];  // five float4 per textured item
  uint8_t mu8_CountA, mu8_CountB, mu8_CountC, mu8_CountD;
  GfxTexture* mp_Textures[3];
};

struct DrawInstanceBlock80 {
  float m_Vectors[4][4];
  uint32_t mu32_Words[4];  // the third is all bits at reset
};
struct DrawInstanceBlock32 {
  float m_Vectors[2][4];
};

// Called when an instance is about to be drawn.
class DrawInstanceCallback {
 public:
  virtual ~DrawInstanceCallback() = default;
  virtual void OnDraw() = 0;
};

struct DrawInstance {
  static constexpr uint8_t kHasObjectBlock = 0x1;
  static constexpr uint8_t kHasBlock32 = 0x2;
  static constexpr uint8_t kHasBlock80 = 0x4;
  static constexpr uint8_t kWasReset = 0x8;  // also: use the packet's second indices and direct draw
  static constexpr uint16_t kNoQuery = 0xFFFF;
  static constexpr uint32_t kOwnShaders = 0x10000000;  // in mu32_Flags

  float m_Rows[3][4];
  uint64_t mu64_Parameter;
  uint32_t mu32_ParameterFlags;
  uint32_t mu32_User;
  uint32_t mu32_Stamp;
  uint16_t mu16_RecordCount, mu16_RecordCapacity;
  uint8_t mu8_GroupCount, mu8_GroupCapacity;
  uint8_t mu8_BindingCount, mu8_BindingCapacity;
  uint8_t mu8_StreamCount, mu8_StreamCapacity;
  uint8_t mu8_TextureCount, mu8_TextureCapacity;
  uint8_t mu8_ConstantCount, mu8_ConstantCapacity;
  uint16_t mu16_LockedCount;  // records locked in the instance buffer
  uint8_t mu8_ConstantsChanged;  // 0 whenever constants are written
  uint8_t mu8_VertexTextureMode;  // 0 none, 1 vertex texture, 2 stream 3
  uint8_t mu8_Stream3Stride;
  uint8_t mu8_BlockFlags;
  uint16_t mu16_RecordOffset, mu16_ConstantOffset, mu16_ObjectBlockOffset, mu16_GroupOffset, mu16_BindingOffset;
  uint16_t mu16_StreamOffset, mu16_Block80Offset, mu16_Block32Offset, mu16_TextureOffset;
  uint32_t mu32_Size;
  DrawRecordPools* mp_Pools;  // the pools it was acquired from
  uint16_t mu16_Query;
  uint32_t mu32_PassFlags;
  uint32_t mu32_Flags;
  DrawPacket* mp_Packet;
  uint32_t mu32_PacketSize;
  VertexDeclaration* mp_Declaration;
  uint32_t mu32_DeclarationWord;
  VertexDeclaration* mp_PositionDeclaration;
  GfxTexture* mp_VertexTexture;      // mode 1
  SamplerState* mp_VertexSampler;    // mode 1
  GfxVertexBuffer* mp_Stream3;       // mode 2
  uint32_t mu32_Stream3Offset;       // mode 2
  uint32_t mu32_Requested[4];
  uint32_t mu32_Allowed[4];
  float mf_MaxDepth, mf_Unit, mf_Scale;
  float mf_Point[3], mf_Size;  // a local point and a size
  GfxVertexBuffer* mp_InstanceBuffer;
  uint32_t mu32_InstanceOffset;
  uint32_t mu32_Colors[3];
  uint32_t mu32_EnabledRanges;
  DrawInstanceCallback* mp_Callback;
  // The renderer frame in which its owner last prepared it (0: never).
  uint32_t mu32_PreparedFrame;

  static DrawInstance* Acquire(DrawRecordPools* pools, DrawInstance* previous, uint32_t records, uint32_t groups, uint32_t bindings,
                               uint32_t constants, uint32_t streams, uint32_t textures, bool objectBlock,
                               bool block32, bool block80);
  void Reset();
  void Free();

  bool SetPacket(DrawPacket* packet);
  void DetachPacket();
  void Touch() { mu32_Stamp = GetDrawStamp(); }
  void SetMatrix(const float matrix[4][4], uint32_t user, const DrawParameter& parameter);
  void SetTransposed(const float matrix[4][4]);
  bool AddInstanceRecord(const float matrix[4][4], uint32_t user, const DrawParameter& parameter,
                         DrawInstanceRecord* destination);
  bool AddInstanceRows(const float rows[3][4], uint32_t user, const DrawParameter& parameter,
                       DrawInstanceRecord* destination);
  bool SetInstanceRows(uint32_t index, const float rows[3][4], uint32_t user, const DrawParameter& parameter,
                       DrawInstanceRecord* destination);
  void SetParameter(const DrawParameter& parameter);
  void SetInstanceBuffer(GfxVertexBuffer* buffer, uint32_t offset);
  DrawInstanceRecord* LockInstances(uint32_t count);
  void UnlockInstances();
  bool SetConstants(uint32_t count, const float* source);
  bool AddBindingGroup(uint32_t bindingCount, uint32_t mask, float sort);
  bool AddMaterial(uint32_t slot, DrawMaterial* material);
  bool AddStreamRecord(GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset, uint8_t enable, uint8_t extra,
                       uint32_t value);
  bool SetStreamRecord(uint32_t index, GfxVertexBuffer* buffer, uint32_t stride, uint32_t offset);
  bool AddTexture(uint32_t stage, GfxTexture* texture, SamplerState* sampler);

  DrawInstanceRecord* Records() { return reinterpret_cast<DrawInstanceRecord*>(Bytes() + mu16_RecordOffset); }
  float (*Constants())[4] { return reinterpret_cast<float (*)[4]>(Bytes() + mu16_ConstantOffset); }
  DrawObjectBlock* ObjectBlock() {
    return (mu8_BlockFlags & kHasObjectBlock) ? reinterpret_cast<DrawObjectBlock*>(Bytes() + mu16_ObjectBlockOffset)
                                              : nullptr;
  }
  DrawBindingGroup* Groups() { return reinterpret_cast<DrawBindingGroup*>(Bytes() + mu16_GroupOffset); }
  DrawMaterialBinding* Bindings() { return reinterpret_cast<DrawMaterialBinding*>(Bytes() + mu16_BindingOffset); }
  DrawStreamRecord* StreamRecords() { return reinterpret_cast<DrawStreamRecord*>(Bytes() + mu16_StreamOffset); }
  DrawInstanceBlock80* Block80() {
    return (mu8_BlockFlags & (kHasBlock80 | kHasBlock32)) == kHasBlock80
               ? reinterpret_cast<DrawInstanceBlock80*>(Bytes() + mu16_Block80Offset)
               : nullptr;
  }
  DrawInstanceBlock32* Block32() {
    return (mu8_BlockFlags & kHasBlock32) ? reinterpret_cast<DrawInstanceBlock32*>(Bytes() + mu16_Block32Offset)
                                          : nullptr;
  }
  DrawTextureBinding* Textures() { return reinterpret_cast<DrawTextureBinding*>(Bytes() + mu16_TextureOffset); }

  // The material pointer of every binding to material becomes null and the
  // stamp is cleared.
  void DropMaterial(const DrawMaterial* material);

 private:
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
};

}  // namespace zev
