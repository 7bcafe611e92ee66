/*
 * Checks how a shape grid clears its cells and gives back its memory. MakeGrid fills a grid with
 * blocks of the bound allocator, and the tests then clear or release it. For the release test an
 * allocator that counts frees takes the place of the bound one while Release runs, so a block
 * freed twice or left out shows in its map.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "effects/emittershapegrid.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

// Forwards to the bound allocator and counts the frees of each block.
class FreeCountingAllocator : public mem::AllocatorInterface {
 public:
  // The bound allocator is fetched in the initialiser, before the body binds this object. In the
  // other order the object could be handed itself and forward its calls to itself without end.
  FreeCountingAllocator() : m_pReal(mem::GetAllocator()) { mem::g_AllocatorClassDescriptor.m_Instance = this; }
  // Binds the earlier allocator again, so the counting lasts exactly as long as the object's
  // scope. Nested instances must end in reverse order.
  ~FreeCountingAllocator() override { mem::g_AllocatorClassDescriptor.m_Instance = m_pReal; }

  std::map<void*, int> m_Frees;

  uint32_t GetKind() const override { return m_pReal->GetKind(); }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_pReal->GetClassDescriptor(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<mem::AllocatorInterface>(this, id); }
  using AllocatorInterface::Alloc;
  using AllocatorInterface::AllocAligned;
  using AllocatorInterface::AllocTemp;
  using AllocatorInterface::Realloc;
  using AllocatorInterface::ReallocAligned;
  void* Alloc(size_t size, const char* f, uint32_t l, uintptr_t s) override { return m_pReal->Alloc(size, f, l, s); }
  void* Realloc(void* b, size_t size, const char* f, uint32_t l, uintptr_t s) override {
    return m_pReal->Realloc(b, size, f, l, s);
  }
  void Free(void* b) override {
    // Null frees are left out, so the size of the map is the number of distinct blocks given back
    // through Free. Aligned and temporary frees are not counted.
    if (b) ++m_Frees[b];
    m_pReal->Free(b);
  }
  void* AllocAligned(size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    return m_pReal->AllocAligned(size, a, f, l, s);
  }
  void* ReallocAligned(void* b, size_t size, size_t a, const char* f, uint32_t l, uintptr_t s) override {
    return m_pReal->ReallocAligned(b, size, a, f, l, s);
  }
  void FreeAligned(void* b) override { m_pReal->FreeAligned(b); }
  void* AllocTemp(size_t size, const char* f, uint32_t l, uintptr_t s) override {
    return m_pReal->AllocTemp(size, f, l, s);
  }
  void FreeTemp(void* b) override { m_pReal->FreeTemp(b); }
  bool CheckHeap() override { return true; }
  void ClearStateFlag() override {}
  bool GetStateFlag() const override { return true; }
  uint64_t GetUsedBytes() override { return m_pReal->GetUsedBytes(); }
  uint64_t GetPeakBytes() override { return m_pReal->GetPeakBytes(); }
  uint64_t GetTotalBytes() override { return m_pReal->GetTotalBytes(); }
  uint64_t GetAvailableBytes() override { return m_pReal->GetAvailableBytes(); }
  void Lock() override { m_pReal->Lock(); }
  void Unlock() override { m_pReal->Unlock(); }

 private:
  mem::AllocatorInterface* m_pReal;
};

// The returned record holds raw pointers, and the caller has to pass it to Release once.
zev::EmitterShapeGrid MakeGrid(uint32_t resolution) {
  mem::AllocatorInterface* a = mem::GetAllocator();
  zev::EmitterShapeGrid g;
  g.mu32_Resolution = resolution;
  // The count is the cube of resolution + 1, as the cases below show: 0 gives 1 cell, 1 gives 8
  // and 3 gives 64.
  const size_t cells = zev::EmitterShapeGrid::CellCount(resolution);
  // One spare cell past the grid shows that clearing stops at the grid.
  g.mpu32_Cells = static_cast<uint32_t*>(a->Alloc((cells + 1) * sizeof(uint32_t)));
  // The loop runs up to and including the spare cell. The pattern is not zero, so a cleared cell
  // can be told from an untouched one.
  for (size_t i = 0; i <= cells; ++i) g.mpu32_Cells[i] = 0xA5A5A5A5u;
  g.mp_Lookup = a->Alloc(16);
  g.mp_CellLists = a->Alloc(24);
  g.mp_CellWeights = a->Alloc(32);
  g.mu32_VertexCount = 3;
  // The vertices come from new[] and not from the allocator, which is why the release test leaves
  // them out of its list of blocks.
  g.mp_Vertices = new zev::EmitterShapeVertex[3]{};
  g.mu32_IndexCount = 3;
  g.mpu16_Indices = static_cast<uint16_t*>(a->Alloc(3 * sizeof(uint16_t)));
  return g;
}

TEST(EmitterShapeGrid, ClearCellsClearsExactlyTheGridsCells) {
  struct Case {
    uint32_t resolution;
    size_t cells;
  };
  for (const Case& c : {Case{0, 1}, Case{3, 64}, Case{1, 8}}) {
    zev::EmitterShapeGrid g = MakeGrid(c.resolution);
    ASSERT_EQ(zev::EmitterShapeGrid::CellCount(c.resolution), c.cells);
    zev::EmitterShapeGrid::ClearCells(&g);
    for (size_t i = 0; i < c.cells; ++i) EXPECT_EQ(g.mpu32_Cells[i], 0u) << "cell " << i;
    EXPECT_EQ(g.mpu32_Cells[c.cells], 0xA5A5A5A5u) << "resolution " << c.resolution;
    zev::EmitterShapeGrid::Release(&g);
  }
}

TEST(EmitterShapeGrid, ReleaseFreesEveryArrayOnceAndKeepsThePointers) {
  zev::EmitterShapeGrid g = MakeGrid(2);
  const std::vector<void*> engineBlocks = {g.mp_Lookup, g.mpu32_Cells, g.mp_CellLists, g.mp_CellWeights,
                                           g.mpu16_Indices};
  {
    // Bound only after the grid is built. The frees still reach the allocator that made the
    // blocks, as this one forwards them.
    FreeCountingAllocator counting;
    zev::EmitterShapeGrid::Release(&g);
    // The size is compared before the loop, because operator[] on the map adds an entry for a
    // block it does not find.
    EXPECT_EQ(counting.m_Frees.size(), engineBlocks.size());
    for (void* block : engineBlocks) EXPECT_EQ(counting.m_Frees[block], 1);
  }
  // The pointers are stale by now and may only be compared, not followed.
  EXPECT_EQ(g.mp_Lookup, engineBlocks[0]);
  EXPECT_EQ(g.mpu32_Cells, engineBlocks[1]);
  // A record with nothing allocated releases nothing.
  zev::EmitterShapeGrid empty;
  zev::EmitterShapeGrid::Release(&empty);
  // Clearing must also cope with a record whose cell array was never allocated.
  zev::EmitterShapeGrid::ClearCells(&empty);
}

}  // namespace
