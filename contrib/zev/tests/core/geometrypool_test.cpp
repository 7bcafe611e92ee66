// The geometry pool: per-frame double buffering, dynamic ranges, chunk
// ownership, and the refusal of a frame's data that does not fit.
#include <cstring>

#include <memory>

#include "../device/support.h"
#include "coresupport.h"
#include "core/base/vertexformat.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"

namespace zevcoretest {
namespace {

// These tests drive the pool through its frame cycle and look at the offsets, tags and lock flags
// it leaves behind. Dynamic data is reserved or locked from the current buffer pair, moving an
// offset that NextFrame resets as it switches to the other pair; static chunks get buffers of
// their own. Each lock is paired with its unlock before the next one, and chunks made by the pool
// go back through its free functions. The last test repeats the creation on a second device and
// counts that device's references.
TEST_F(GeometryPoolOnDevice, FramesAlternateBufferPairsAndRangesAlign) {
  zev::GfxVertexBuffer* first = m_Pool.CurrentVertexBuffer();
  zev::DeviceIndexBuffer* firstIndices = m_Pool.CurrentIndexBuffer();
  ASSERT_NE(first, nullptr);
  // Starts at 99 so that the 0 expected next must come from the pool.
  uint32_t offset = 99;
  EXPECT_EQ(m_Pool.ReserveDynamicVertices(10, &offset, 1), first);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(m_Pool.ReserveDynamicVertices(4, &offset, 16), first);
  EXPECT_EQ(offset, 16u) << "10 bytes in, aligned to 16";
  EXPECT_EQ(m_Pool.GetVertexOffset(), 20u);

  m_Pool.NextFrame();
  EXPECT_NE(m_Pool.CurrentVertexBuffer(), first);
  EXPECT_NE(m_Pool.CurrentIndexBuffer(), firstIndices);
  EXPECT_EQ(m_Pool.GetVertexOffset(), 0u);
  m_Pool.NextFrame();
  EXPECT_EQ(m_Pool.CurrentVertexBuffer(), first) << "the third frame writes the first pair again";
  EXPECT_EQ(m_Pool.CurrentIndexBuffer(), firstIndices);

  // A dynamic chunk's tag: bit 31, the caller's 6-bit tag, the frame stamp.
  zev::VertexChunk* chunk = m_Pool.CreateEmptyVertexChunk();
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->mu32_Tag, zev::VertexChunk::kEmptyTag);
  void* data = nullptr;
  // Tag 0x7F is one bit too wide. Unmasked, its top bit would land on bit 30, which marks a chunk
  // that owns its buffer; cut to 0x3F, with stamp 2, the whole tag is 0xBF000002.
  ASSERT_TRUE(m_Pool.WriteDynamicVertices(64, 0x7F, chunk, &data));
  std::memset(data, 0x5A, 64);
  m_Pool.UnlockDynamicVertices();
  EXPECT_EQ(chunk->mu32_Tag, 0x80000000u | (0x3Fu << 24) | m_Pool.Stamp());
  EXPECT_EQ(m_Pool.Stamp(), 2u);
  EXPECT_EQ(chunk->mu32_Offset, 0u);
  // In Direct3D 9 this flag promises not to touch data already handed out from the buffer, so the
  // lock need not wait for the GPU.
  EXPECT_EQ(d3d9::testing::LastLockFlags(first->Buffer()) & d3d9::D3DLOCK_NOOVERWRITE, d3d9::D3DLOCK_NOOVERWRITE);
  EXPECT_EQ(d3d9::testing::BufferMemory(first->Buffer()).bytes[63], 0x5A);
  m_Pool.FreeVertexChunk(chunk);  // does not own the pool's buffer

  // Dynamic indices are borrowed: freeing the chunk frees only the record.
  zev::IndexChunk indices;
  // Allocated with new because FreeIndexChunk releases the record itself; the local one beside it
  // must never be passed there.
  auto* borrowed = new zev::IndexChunk;
  EXPECT_EQ(m_Pool.LockDynamicIndices(6, 2, borrowed, &data), 0);
  m_Pool.UnlockDynamicIndices();
  // The result is a position counted in indices, not bytes: after six 2-byte indices it is 6, not
  // 12.
  EXPECT_EQ(m_Pool.LockDynamicIndices(3, 2, &indices, &data), 6);
  m_Pool.UnlockDynamicIndices();
  EXPECT_EQ(borrowed->mu32_Borrowed, 1u);
  m_Pool.FreeIndexChunk(borrowed);
  EXPECT_EQ(m_Pool.CurrentIndexBuffer(), firstIndices);

  // Static chunks own their buffers; a dynamic index chunk locks with discard.
  const uint16_t values[4] = {1, 2, 3, 4};
  zev::IndexChunk* own = m_Pool.CreateIndexChunk(4, 2, values, 7, true);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->mu32_Value, 7u);
  EXPECT_EQ(d3d9::testing::LastLockFlags(own->mp_Buffer->Buffer()) & d3d9::D3DLOCK_DISCARD, d3d9::D3DLOCK_DISCARD);
  EXPECT_EQ(std::memcmp(d3d9::testing::BufferMemory(own->mp_Buffer->Buffer()).bytes, values, sizeof(values)), 0);
  m_Pool.FreeIndexChunk(own);
  zev::VertexChunk* owned = m_Pool.CreateVertexChunk(128, "Internal/test", false);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->mu32_Tag, zev::VertexChunk::kOwnsBuffer);
  ASSERT_TRUE(m_Pool.LockVertexChunk(owned, &data, true));
  m_Pool.UnlockVertexChunk(owned);
  // A new static chunk carries no stamp; the lock and unlock add it without disturbing the
  // ownership bit, which the free that follows still needs.
  EXPECT_EQ(owned->mu32_Tag, zev::VertexChunk::kOwnsBuffer | m_Pool.Stamp()) << "bit 30 kept, stamp written";
  m_Pool.FreeVertexChunk(owned);
}

TEST_F(GeometryPoolOnDevice, DataBeyondTheFramesBuffersIsRefusedWithoutMovingTheOffsets) {
  CoreLogCapture log;
  uint32_t offset = 0;
  ASSERT_NE(m_Pool.ReserveDynamicVertices(zev::GeometryPool::kDynamicVertexBytes - 8, &offset, 1), nullptr);
  const uint32_t used = m_Pool.GetVertexOffset();
  // With 8 bytes left, 9 is one too many, and 8 no longer fit once the start is rounded up to 16.
  // The two huge lengths would wrap a 32-bit sum: adding 0xFFFFFFF0 equals subtracting 16, which
  // would seem to fit.
  const struct {
    uint32_t length;
    uint32_t alignment;
  } tooLong[] = {{9, 1}, {8, 16}, {0xFFFFFFF0u, 1}, {0xFFFFFFFFu, 0}};
  for (const auto& c : tooLong) {
    EXPECT_EQ(m_Pool.ReserveDynamicVertices(c.length, &offset, c.alignment), nullptr) << c.length;
    EXPECT_EQ(m_Pool.GetVertexOffset(), used);
  }
  zev::VertexChunk* chunk = m_Pool.CreateEmptyVertexChunk();
  // A non-null start value shows that the refusal itself clears the pointer, so a caller cannot
  // write through an old one.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_FALSE(m_Pool.WriteDynamicVertices(16, 1, chunk, &data));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(chunk->mu32_Tag, zev::VertexChunk::kEmptyTag) << "the chunk stays empty: its draw is skipped";
  EXPECT_EQ(chunk->mp_Buffer, nullptr);
  EXPECT_EQ(m_Pool.GetVertexOffset(), used);
  EXPECT_TRUE(m_Pool.WriteDynamicVertices(8, 1, chunk, &data)) << "what still fits is served";
  m_Pool.UnlockDynamicVertices();
  m_Pool.FreeVertexChunk(chunk);

  zev::IndexChunk indices;
  EXPECT_EQ(m_Pool.LockDynamicIndices(zev::GeometryPool::kDynamicIndexCount + 1, 2, &indices, &data), -1);
  EXPECT_EQ(indices.mp_Buffer, nullptr);
  EXPECT_EQ(m_Pool.GetIndexOffset(), 0u);
  // 0x80000000 indices of 4 bytes are 2^33 bytes, which is 0 in 32 bits, so a check on the byte
  // size alone would let them pass.
  EXPECT_EQ(m_Pool.LockDynamicIndices(0x80000000u, 4, &indices, &data), -1) << "a count whose bytes wrap";
  // Asking for the full capacity succeeds at position 0 only if the refusals before it left the
  // offset alone. Failure is -1 because 0 is a valid position.
  EXPECT_EQ(m_Pool.LockDynamicIndices(zev::GeometryPool::kDynamicIndexCount, 2, &indices, &data), 0);
  m_Pool.UnlockDynamicIndices();
  EXPECT_TRUE(log.Contains("dynamic vertices full"));
  EXPECT_TRUE(log.Contains("dynamic indices full"));
  // The next frame has room again.
  m_Pool.NextFrame();
  EXPECT_NE(m_Pool.ReserveDynamicVertices(64, &offset, 16), nullptr);
}

TEST_F(GeometryPoolOnDevice, ChunksAndFormatRecordsAreMadeOnTheDeviceOfTheirPoolAndCache) {
  // A second device beside the published one, as a second renderer has.
  auto second = std::make_unique<zev::GraphicsDevice>();
  zevtest::OpenTestDevice(second.get());
  // The published device must stay the first one; otherwise objects made through the global
  // pointer would pass the checks below unnoticed.
  ASSERT_NE(zev::g_pGfxDevice, second.get());
  d3d9::IDirect3DDevice9* d3d = second->GetD3DDevice();
  // This reference keeps the Direct3D device alive past the reset of its wrapper, so the final
  // Release can still be called and its count read.
  d3d->AddRef();
  {
    // The pool and the format cache live in an inner scope so that they are gone, with what they
    // made, before their device is.
    zev::GeometryPool pool;
    ASSERT_TRUE(pool.CreateDynamicBuffers(second.get()));
    EXPECT_EQ(pool.CurrentVertexBuffer()->GetDevice(), second.get());
    zev::VertexChunk* vertices = pool.CreateVertexChunk(64, "Internal/test", false);
    const uint16_t values[3] = {0, 1, 2};
    zev::IndexChunk* indices = pool.CreateIndexChunk(3, 2, values, 0, false);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(vertices->mp_Buffer->GetDevice(), second.get());
    EXPECT_EQ(indices->mp_Buffer->GetDevice(), second.get());
    zev::VertexFormatCache formats(second.get());
    const zev::VertexFormat* format = formats.Get(0x5B);
    ASSERT_NE(format, nullptr);
    for (const zev::VertexDeclaration* declaration : format->mp_Declarations) {
      ASSERT_NE(declaration, nullptr);
      ASSERT_NE(declaration->mp_Link, nullptr);
      EXPECT_EQ(declaration->mp_Link->device, second.get());
    }
    pool.FreeVertexChunk(vertices);
    pool.FreeIndexChunk(indices);
  }
  second.reset();
  // Release returns the references that remain. Zero means the test held the last one; a buffer or
  // declaration left over would keep the count above it.
  EXPECT_EQ(d3d->Release(), 0u) << "what was made on the second device went with it";
}

}  // namespace
}  // namespace zevcoretest
