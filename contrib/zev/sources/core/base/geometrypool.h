#pragma once
// The geometry buffer pool: vertex and index chunks that own buffers of
// their own (static geometry, filled once), and ranges of two per-frame
// dynamic vertex and index buffers, double-buffered by frame so that the
// render thread draws from one pair while the next frame writes the other.
#include <cstdint>

class StreamReader;

namespace zev {

class GfxVertexBuffer;
class GraphicsDevice;
class IndexStreams;
class VertexFormat;
class DeviceIndexBuffer;

struct VertexChunk {
  static constexpr uint32_t kOwnsBuffer = 0x40000000u;
  static constexpr uint32_t kDynamic = 0x80000000u;
  static constexpr uint32_t kEmptyTag = 0x80FFFFFFu;
  static constexpr uint32_t kStampMask = 0x00FFFFFFu;

  uint32_t mu32_Size = 0;
  uint32_t mu32_Word = 0;  // the visual kinds' own word
  uint32_t mu32_Tag = 0;
  // Bit 0: a global vertex-colour chunk; bit 1: mu32_Word stamps what was
  // last written (a fresh chunk has no stamp yet).
  static constexpr uint8_t kWordStamped = 0x2;
  uint8_t mu8_Flags = 0;
  uint32_t mu32_Offset = 0;
  GfxVertexBuffer* mp_Buffer = nullptr;
};

struct IndexChunk {
  uint32_t mu32_Word = 0;
  uint32_t mu32_Dynamic = 0;
  uint32_t mu32_Count = 0;
  uint32_t mu32_IndexSize = 2;
  uint32_t mu32_Value = 0;  // the caller's own value
  DeviceIndexBuffer* mp_Buffer = nullptr;
  uint32_t mu32_Borrowed = 0;  // the pool's dynamic buffer: not freed with the chunk
};

class GeometryPool {
 public:
  static constexpr uint32_t kDynamicVertexBytes = 0x200000;
  static constexpr uint32_t kDynamicIndexCount = 0x10000;

  GeometryPool() = default;
  ~GeometryPool();
  GeometryPool(const GeometryPool&) = delete;
  GeometryPool& operator=(const GeometryPool&) = delete;

  // Chunks (null when the record or its buffer cannot be made).
  VertexChunk* CreateVertexChunk(uint32_t size, const char* name, bool dynamic);
  VertexChunk* CreateEmptyVertexChunk();
  IndexChunk* CreateIndexChunk(uint32_t count, uint32_t indexSize, const void* data, uint32_t value, bool dynamic);
  // The record, and its buffer when it owns one.
  static void FreeVertexChunk(VertexChunk* chunk);
  void FreeIndexChunk(IndexChunk* chunk);

  bool LockVertexChunk(VertexChunk* chunk, void** data, bool stamp);
  bool LockVertexRange(VertexChunk* chunk, void** data, uint32_t offset, uint32_t length, bool stamp);
  void UnlockVertexChunk(VertexChunk* chunk);
  bool LockIndexChunk(IndexChunk* chunk, void** data);
  void UnlockIndexChunk(IndexChunk* chunk);

  // ---- the stored GPU blocks of a geometric visual (geometryload.cpp).
  // Every count is checked against the bytes left before anything is
  // made; damaged data gives null (or false) and leaves nothing behind.
  // The vertex block: a static or dynamic chunk filled with the stored
  // bytes as they are. No CPU copy is kept (*copy is set to null).
  VertexChunk* LoadVertexChunk(StreamReader& reader, const char* name, bool dynamic, void** copy);
  // The index-stream block, plain or sorted by its header. Plain chunks'
  // indices are byte-swapped (as 16- or 32-bit values) only when
  // swapIndices is set, whatever the stream's own flag.
  IndexStreams* LoadIndexStreams(StreamReader& reader, const char* name, bool swapIndices);
  bool LoadIndexChunk(IndexStreams& streams, uint32_t slot, StreamReader& reader, const char* name, bool swapIndices);
  // Pass over a stored block without making anything (no device, or data
  // nobody keeps); false when the block is damaged.
  static bool SkipVertexBlock(StreamReader& reader);
  static bool SkipIndexBlock(StreamReader& reader);
  // Locks the chunk without stamping it and runs the format's conversion
  // over its bytes, from source or, without one, in place.
  bool FillVertexChunk(VertexChunk* chunk, const VertexFormat& converter, const void* source);

  // Per-frame data. A request that does not fit in what is left of this
  // frame's buffer is refused: nothing is locked, the running offset stays,
  // the chunk stays empty (its draw is skipped) and false or null comes back.
  bool WriteDynamicVertices(uint32_t length, uint32_t tag, VertexChunk* chunk, void** data);
  GfxVertexBuffer* ReserveDynamicVertices(uint32_t length, uint32_t* offset, uint32_t alignment);
  // The first index, or -1 when refused or the lock failed.
  int32_t LockDynamicIndices(uint32_t count, uint32_t indexSize, IndexChunk* chunk, void** data);
  void UnlockDynamicVertices();
  void UnlockDynamicIndices();
  void NextFrame();

  // The two dynamic vertex and index buffers, on the device; the pool's
  // chunks are made on that device from then on.
  bool CreateDynamicBuffers(GraphicsDevice* device);
  void DestroyDynamicBuffers();

  uint32_t Stamp() const { return mu32_Frame & VertexChunk::kStampMask; }
  uint32_t GetFrame() const { return mu32_Frame; }
  uint32_t GetVertexOffset() const { return mu32_VertexOffset; }
  uint32_t GetIndexOffset() const { return mu32_IndexOffset; }
  GfxVertexBuffer* CurrentVertexBuffer() const { return mp_VertexBuffer; }
  DeviceIndexBuffer* CurrentIndexBuffer() const { return mp_IndexBuffer; }
  GfxVertexBuffer* DynamicVertexBuffer(uint32_t i) const { return mp_VertexBuffers[i & 1]; }
  DeviceIndexBuffer* DynamicIndexBuffer(uint32_t i) const { return mp_IndexBuffers[i & 1]; }
  GraphicsDevice* GetDevice() const { return mp_Device; }

 private:
  GraphicsDevice* mp_Device = nullptr;
  uint32_t mu32_Frame = 0;
  GfxVertexBuffer* mp_VertexBuffer = nullptr;
  GfxVertexBuffer* mp_VertexBuffers[2] = {};
  uint32_t mu32_VertexOffset = 0;
  uint32_t mu32_IndexOffset = 0;
  DeviceIndexBuffer* mp_IndexBuffer = nullptr;
  DeviceIndexBuffer* mp_IndexBuffers[2] = {};
};

class MaterialTemplateManager;
class RenderContext;
class TextureSourceInterface;
class VertexFormatCache;

// Where a build puts its buffers and finds its vertex format records, and
// the template manager and texture source the material lists loaded with
// it make their materials with. Each renderer's context holds one; whoever makes a visual
// hands it the target of the renderer it is made for (pool and formats
// null: the visual keeps its source data and builds once a renderer draws
// it; no template manager: lists load without materials).
struct GeometryBuildTarget {
  GeometryPool* mp_Pool = nullptr;
  VertexFormatCache* mp_Formats = nullptr;
  MaterialTemplateManager* mp_Templates = nullptr;
  // The textures the materials of those lists request come from here.
  TextureSourceInterface* mp_Textures = nullptr;
  // The context's target (empty without a context).
  static GeometryBuildTarget Of(const RenderContext* context);
  // The texture source of a target (null without one).
  static TextureSourceInterface* TexturesOf(const GeometryBuildTarget* target) {
    return target ? target->mp_Textures : nullptr;
  }
};

}  // namespace zev
