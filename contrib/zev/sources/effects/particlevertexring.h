#pragma once
// The particle vertex ring: two dynamic vertex buffers written in turn, one
// per frame. The render thread locks the current buffer before visuals are
// prepared; each particle generator reserves the bytes of its vertices
// (built inline or by a vertex job); the ring is unlocked once the frame's
// particle jobs have ended, and flips at the frame hand-over so the buffer
// written in one frame is drawn while the other is written.
//
// Also the shared quad index stream: six indices per quad (4i, 4i+1, 4i+2,
// 4i+2, 4i+3, 4i) for as many quads as the largest generator needs, and
// one draw range per particle type.
#include <cstdint>

namespace zev {

class GfxVertexBuffer;
class GraphicsDevice;
class DeviceIndexBuffer;

// Where a generator's vertices of a frame went.
struct ParticleVertexChunk {
  GfxVertexBuffer* buffer = nullptr;
  uint32_t offset = 0;      // bytes into buffer
  uint32_t frameStamp = 0;  // the ring's frame when reserved
};

class ParticleVertexRing {
 public:
  static constexpr uint32_t kDefaultCapacity = 0x100000;

  ParticleVertexRing() = default;
  ~ParticleVertexRing() { ReleaseBuffers(); }
  ParticleVertexRing(const ParticleVertexRing&) = delete;
  ParticleVertexRing& operator=(const ParticleVertexRing&) = delete;

  void Init(uint32_t capacity) { mu32_Capacity = capacity; }
  // Both buffers, dynamic and write-only; false when either cannot be made
  // on the device (the ring then hands out nothing).
  bool CreateBuffers(GraphicsDevice* device);
  void ReleaseBuffers();
  // The current buffer, whole range; the offset is kept.
  bool Lock();
  // Unlocks what was written (at least one byte).
  void Unlock();
  // n bytes of the current buffer: the write pointer, the buffer and offset
  // recorded in the chunk. Null (nothing changed) when the ring is not
  // locked or n bytes do not fit.
  void* Reserve(ParticleVertexChunk& chunk, uint32_t bytes);
  // The other buffer becomes current, empty; a new frame begins.
  void Flip();

  uint32_t GetCapacity() const { return mu32_Capacity; }
  uint32_t GetOffset() const { return mu32_Offset; }
  uint32_t GetCurrentIndex() const { return mu32_Current; }
  uint32_t GetFrame() const { return mu32_Frame; }
  bool IsLocked() const { return mp_Locked != nullptr; }
  GfxVertexBuffer* GetBuffer(uint32_t i) const { return i < 2 ? mp_Buffers[i] : nullptr; }
  // The device the buffers were last made on (null before).
  GraphicsDevice* GetDevice() const { return mp_Device; }

 private:
  GfxVertexBuffer* mp_Buffers[2] = {};
  GraphicsDevice* mp_Device = nullptr;
  uint32_t mu32_Capacity = kDefaultCapacity;
  uint8_t* mp_Locked = nullptr;
  uint32_t mu32_Offset = 0;
  uint32_t mu32_Current = 0;
  // Frames since start, never 0 (a chunk stamped 0 was never reserved).
  uint32_t mu32_Frame = 1;
};

// One draw range of a particle index stream.
struct ParticleIndexRange {
  uint32_t start = 0;
  uint32_t count = 0;
};

// An index stream of particle draws: the shared static quad stream, or a
// generator's private dynamic one (trails, metaball meshes). The indices
// are kept in memory and, with a device, in an index buffer.
class ParticleIndexStream {
 public:
  ParticleIndexStream() = default;
  ~ParticleIndexStream();
  ParticleIndexStream(const ParticleIndexStream&) = delete;
  ParticleIndexStream& operator=(const ParticleIndexStream&) = delete;

  // Room for count 16-bit indices and ranges draw ranges (all zero), with
  // their copy on the device (none without one). dynamic: rewritten every
  // frame. False when memory cannot be had.
  bool Create(GraphicsDevice* device, uint32_t count, uint32_t ranges, bool dynamic);
  // At least ranges ranges (kept ones unchanged).
  bool ReserveRanges(uint32_t ranges);
  // Copies the memory indices [first, first + count) into the device
  // buffer, when there is one.
  void Upload(uint32_t first, uint32_t count);

  uint16_t* indices = nullptr;
  uint32_t indexCount = 0;
  ParticleIndexRange* ranges = nullptr;
  uint32_t rangeCount = 0;
  // Vertices of the current draw.
  uint32_t vertexCount = 0;
  DeviceIndexBuffer* buffer = nullptr;
};

// Writes the quad pattern for quads [0, quads) with 1, 2 or 4 bytes per
// index.
void FillQuadPattern(void* destination, uint32_t quads, uint32_t indexBytes);

}  // namespace zev
