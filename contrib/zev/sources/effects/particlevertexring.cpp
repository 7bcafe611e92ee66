/*
 * Hands out space in two vertex buffers by moving an offset forward, and keeps 16-bit index arrays
 * with their draw ranges. A frame goes through Lock, the Reserve calls, Unlock and Flip; the space
 * taken is given back as a whole when Flip resets the offset. The index stream is filled in memory
 * first, and Upload then copies a part of it into the device buffer if there is one.
 */
#include "effects/particlevertexring.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "device/gfxbuffers.h"
#include "effects/particletypes.h"

namespace zev {

bool ParticleVertexRing::CreateBuffers(GraphicsDevice* device) {
  ReleaseBuffers();
  mp_Device = device;
  bool made = true;
  for (GfxVertexBuffer*& b : mp_Buffers) {
    b = new (std::nothrow) GfxVertexBuffer(device, mu32_Capacity, BufferFlags::kDynamic | BufferFlags::kWriteOnly);
    // A failure does not end the loop, so both entries end up as a new buffer or null.
    made = made && b && b->Buffer();
  }
  mu32_Offset = 0;
  mu32_Current = 0;
  return made;
}

void ParticleVertexRing::ReleaseBuffers() {
  // Unlock needs the buffer to exist, and it clears mp_Locked, which would otherwise point into a
  // deleted buffer.
  Unlock();
  for (GfxVertexBuffer*& b : mp_Buffers) {
    delete b;
    b = nullptr;
  }
}

bool ParticleVertexRing::Lock() {
  if (mp_Locked) return true;
  GfxVertexBuffer* b = mp_Buffers[mu32_Current];
  void* data = nullptr;
  if (!b || !b->Lock(&data, 0, mu32_Capacity, 0)) return false;
  mp_Locked = static_cast<uint8_t*>(data);
  return true;
}

void ParticleVertexRing::Unlock() {
  if (!mp_Locked) return;
  mp_Locked = nullptr;
  if (GfxVertexBuffer* b = mp_Buffers[mu32_Current]) b->Unlock();
}

void* ParticleVertexRing::Reserve(ParticleVertexChunk& chunk, uint32_t bytes) {
  // Comparing with the space left avoids a sum that could wrap: with 90 of 100 bytes used, 11 are
  // refused and 10 fit.
  if (!mp_Locked || bytes > mu32_Capacity - mu32_Offset) return nullptr;
  chunk.buffer = mp_Buffers[mu32_Current];
  chunk.offset = mu32_Offset;
  chunk.frameStamp = mu32_Frame;
  void* p = mp_Locked + mu32_Offset;
  mu32_Offset += bytes;
  return p;
}

void ParticleVertexRing::Flip() {
  // Must precede the switch below, because Unlock works on the buffer that mu32_Current names.
  Unlock();
  mu32_Current ^= 1;
  mu32_Offset = 0;
  if (++mu32_Frame == 0) mu32_Frame = 1;
}

ParticleIndexStream::~ParticleIndexStream() {
  ParticleFree(indices);
  ParticleFree(ranges);
  delete buffer;
}

bool ParticleIndexStream::Create(GraphicsDevice* device, uint32_t count, uint32_t rangeSlots, bool dynamic) {
  ParticleFree(indices);
  indices = nullptr;
  indexCount = 0;
  delete buffer;
  buffer = nullptr;
  if (count) {
    indices = static_cast<uint16_t*>(ParticleAlloc(sizeof(uint16_t) * count));
    if (!indices) return false;
    std::memset(indices, 0, sizeof(uint16_t) * count);
  }
  indexCount = count;
  vertexCount = 0;
  rangeCount = 0;
  if (!ReserveRanges(rangeSlots)) return false;
  for (uint32_t i = 0; i < rangeCount; ++i) ranges[i] = ParticleIndexRange{};
  // The device copy; without a device the memory indices stand alone.
  if (count && device)
    buffer = new (std::nothrow)
        DeviceIndexBuffer(device, count, dynamic ? (BufferFlags::kDynamic | BufferFlags::kWriteOnly) : 0);
  return true;
}

bool ParticleIndexStream::ReserveRanges(uint32_t n) {
  if (n <= rangeCount) return true;
  ParticleIndexRange* r = static_cast<ParticleIndexRange*>(ParticleAlloc(sizeof(ParticleIndexRange) * n));
  if (!r) return false;
  // The old ranges are copied before they are freed, and a failed allocation above leaves them in
  // place.
  for (uint32_t i = 0; i < n; ++i) r[i] = i < rangeCount ? ranges[i] : ParticleIndexRange{};
  ParticleFree(ranges);
  ranges = r;
  rangeCount = n;
  return true;
}

void ParticleIndexStream::Upload(uint32_t first, uint32_t count) {
  if (!buffer || !indices || first > indexCount || count > indexCount - first || count == 0) return;
  void* data = nullptr;
  const uint32_t lockFlags = (buffer->mu32_Flags & BufferFlags::kDynamic) ? BufferFlags::kLockNoOverwrite : 0;
  if (!buffer->Lock(&data, first, count, lockFlags)) return;
  std::memcpy(data, indices + first, sizeof(uint16_t) * count);
  buffer->Unlock();
}

// Quad 1 gives 4, 5, 6, 6, 7, 4. An indexBytes other than 1 or 4 is written as 16 bits.
void FillQuadPattern(void* destination, uint32_t quads, uint32_t indexBytes) {
  auto fill = [&](auto* out) {
    using T = std::remove_pointer_t<decltype(out)>;
    for (uint32_t i = 0; i < quads; ++i) {
      const uint32_t b = 4 * i;
      const uint32_t pattern[6] = {b, b + 1, b + 2, b + 2, b + 3, b};
      for (uint32_t k = 0; k < 6; ++k) out[6 * i + k] = static_cast<T>(pattern[k]);
    }
  };
  if (indexBytes == 1) fill(static_cast<uint8_t*>(destination));
  else if (indexBytes == 4) fill(static_cast<uint32_t*>(destination));
  else fill(static_cast<uint16_t*>(destination));
}

}  // namespace zev
