/*
 * Keeps the installed GPU device and context, hands out byte ranges of large device buffers and
 * manages the compute shaders. A range request is met from the free list, then from the unused
 * tail of a block, and last from a new block. Freeing goes the other way: a range joins its free
 * neighbours and returns to the tail if it borders it. The allocator releases blocks through
 * whichever device is installed at that moment, so the device must not change while blocks exist.
 */
#include "cloth/clothgpu.h"

#include "runtime/motionglobals.h"
#include "runtime/runtimemodules.h"

namespace motion {

namespace {

GpuDevice* s_device = nullptr;
uint32_t s_context = 0;

}  // namespace

// Plain variables hold the pair, so installing must not overlap with use on other threads. Without
// a device the context is forced to 0.
void InstallClothGpuDevice(GpuDevice* device, uint32_t context) {
  s_device = device;
  s_context = device != nullptr ? context : 0;
}

GpuDevice* ClothGpuDevice() { return s_device; }
uint32_t ClothGpuContext() { return s_context; }

ClothGpuBufferAllocator* g_clothGpuBufferAllocator = nullptr;
ClothGpuShaderSet* g_clothGpuShaderSet = nullptr;

// The code pointers are null, so CreateShaders makes nothing from this table and returns 0.
const ClothGpuProgram kClothGpuPrograms[4] = {
    {"ClothGpuSolver64", nullptr, 71024},
    {"ClothGpuSolver128", nullptr, 71072},
    {"ClothGpuSolver256", nullptr, 71064},
    {"ClothGpuSolver512", nullptr, 71068},
};

// Buffer allocator ------------------------------------------------------------

ClothGpuBufferAllocator::~ClothGpuBufferAllocator() {
  for (uint32_t b = 0; b < m_blocks.count; ++b) {
    if (m_blocks[b].buffer != nullptr && s_device != nullptr) s_device->Release(m_blocks[b].buffer);
  }
  m_blocks.SetCapacity(0);
  m_records.SetCapacity(0);
  m_free.SetCapacity(0);
}

// A freed range keeps its inUse mark, so membership of this list is what tells it from a live one.
// The scan is linear in the number of free ranges.
bool ClothGpuBufferAllocator::IsFreeRange(uint32_t r) const {
  for (uint32_t i = 0; i < m_free.count; ++i) {
    if (m_free[i] == r) return true;
  }
  return false;
}

bool ClothGpuBufferAllocator::IsLive(uint32_t r) const {
  return r < m_records.count && m_records[r].inUse != 0 && !IsFreeRange(r);
}

// Records are added only at the end; a cleared slot in the middle is not filled again, and the
// numbers callers hold stay valid.
uint32_t ClothGpuBufferAllocator::NewRecord(uint32_t block, uint32_t offset, uint32_t size) {
  // The free list names records with 16 bits.
  if (m_records.count >= 0xFFFFu) return kNoRecord;
  if (!m_records.Append(Record{1, {0, 0, 0}, block, offset, size})) return kNoRecord;
  return m_records.count - 1;
}

// Fills the gap with the last entry, so positions found earlier may be stale after this call.
void ClothGpuBufferAllocator::TakeOffFreeList(uint32_t position) {
  m_free[position] = m_free[m_free.count - 1];
  --m_free.count;
}

void ClothGpuBufferAllocator::ReleaseRecord(uint32_t r) {
  // Only trailing cleared records are dropped. If record 1 of three is already cleared, releasing
  // record 2 removes both and leaves record 0.
  m_records[r].inUse = 0;
  while (m_records.count != 0 && m_records[m_records.count - 1].inUse == 0) --m_records.count;
  if (m_records.count != 0) return;
  // Nothing is allocated any more: every block goes back to the device.
  for (uint32_t b = 0; b < m_blocks.count; ++b) {
    if (m_blocks[b].buffer != nullptr && s_device != nullptr) s_device->Release(m_blocks[b].buffer);
  }
  m_blocks.count = 0;
  m_free.count = 0;
}

// Returns a position in the free list, not a record number, or -1. It looks for a range that
// starts at the given offset, or else one that ends there.
int32_t ClothGpuBufferAllocator::FindFree(uint32_t block, bool startingAt, uint32_t at) const {
  for (uint32_t i = 0; i < m_free.count; ++i) {
    const Record& f = m_records[m_free[i]];
    if (f.block != block) continue;
    if (startingAt ? f.offset == at : f.offset + f.size == at) return static_cast<int32_t>(i);
  }
  return -1;
}

// Sizes are not rounded, so offsets stay on 16-byte boundaries only while callers ask for
// multiples of 16.
uint32_t ClothGpuBufferAllocator::Allocate(uint32_t n) {
  if (n == 0) return kNoRecord;
  // First fit among the free ranges, in list order.
  for (uint32_t i = 0; i < m_free.count; ++i) {
    const uint32_t r = m_free[i];
    if (m_records[r].size < n) continue;
    if (m_records[r].size > n) {
      // Copied by value because adding a record may move the array. Splitting 1024 bytes for a
      // request of 256 leaves r with the first 256 and makes a free record for the other 768.
      const Record taken = m_records[r];
      const uint32_t rest = NewRecord(taken.block, taken.offset + n, taken.size - n);
      if (rest == kNoRecord || !m_free.Append(static_cast<uint16_t>(rest))) {
        if (rest != kNoRecord) ReleaseRecord(rest);
        continue;
      }
      m_records[r].size = n;
    }
    // The split-off rest was appended after it: take r off by value.
    for (uint32_t k = 0; k < m_free.count; ++k) {
      if (m_free[k] == r) {
        TakeOffFreeList(k);
        break;
      }
    }
    return r;
  }
  // The last block whose free tail holds n bytes, else a new block.
  int32_t block = -1;
  for (uint32_t b = m_blocks.count; b-- > 0;) {
    if (m_blocks[b].freeTail >= n) {
      block = static_cast<int32_t>(b);
      break;
    }
  }
  if (block < 0) {
    // The upper limit keeps the rounding to 1024 below from wrapping past 32 bits.
    if (s_device == nullptr || n > 0xFFFFFFFFu - 1023u) return kNoRecord;
    const uint32_t rounded = (n + 1023u) & ~1023u;
    const uint32_t size = rounded > kMinimumBlock ? rounded : kMinimumBlock;
    GpuResource* buffer = s_device->CreateStructuredBuffer(16, size / 16, kBufferFlags);
    if (buffer == nullptr) return kNoRecord;
    if (!m_blocks.Append(Block{buffer, size, size})) {
      s_device->Release(buffer);
      return kNoRecord;
    }
    block = static_cast<int32_t>(m_blocks.count - 1);
  }
  Block& b = m_blocks[static_cast<uint32_t>(block)];
  // The tail begins at size minus freeTail. It shrinks only once the record exists, so a failed
  // record costs no space.
  const uint32_t r = NewRecord(static_cast<uint32_t>(block), b.size - b.freeTail, n);
  if (r == kNoRecord) return kNoRecord;
  b.freeTail -= n;
  return r;
}

void ClothGpuBufferAllocator::Free(uint32_t r) {
  if (!IsLive(r)) return;
  Record& rec = m_records[r];
  // A free neighbour after it joins it.
  int32_t next = FindFree(rec.block, true, rec.offset + rec.size);
  if (next >= 0) {
    const uint32_t other = m_free[static_cast<uint32_t>(next)];
    TakeOffFreeList(static_cast<uint32_t>(next));
    rec.size += m_records[other].size;
    ReleaseRecord(other);
  }
  // So does a free neighbour before it.
  int32_t before = FindFree(m_records[r].block, false, m_records[r].offset);
  if (before >= 0) {
    const uint32_t other = m_free[static_cast<uint32_t>(before)];
    TakeOffFreeList(static_cast<uint32_t>(before));
    m_records[r].offset = m_records[other].offset;
    m_records[r].size += m_records[other].size;
    ReleaseRecord(other);
  }
  Block& block = m_blocks[m_records[r].block];
  // With 0 to 256 already free and the tail starting at 512, freeing 256 to 512 merges into 0 to
  // 512, which ends at the tail and is given back to it whole.
  if (m_records[r].offset + m_records[r].size == block.size - block.freeTail) {
    block.freeTail += m_records[r].size;
    ReleaseRecord(r);
  } else if (!m_free.Append(static_cast<uint16_t>(r))) {
    // Without room on the free list the range is lost to reuse until the
    // last range goes, but stays accounted for.
    m_records[r].inUse = 1;
  }
}

ClothGpuBufferAllocator::Range ClothGpuBufferAllocator::Get(uint32_t r) const {
  if (!IsLive(r)) return {nullptr, 0, 0};
  const Record& rec = m_records[r];
  return {m_blocks[rec.block].buffer, rec.offset, rec.size};
}

// Shader set ------------------------------------------------------------------

uint32_t ClothGpuShaderSet::CreateShaders(const ClothGpuProgram (&programs)[kShaders]) {
  ReleaseShaders();
  GpuDevice* device = ClothGpuDevice();
  if (device == nullptr) return 0;
  // Remembered so that the shaders are released through the device that made them, even if another
  // is installed by then.
  m_device = device;
  uint32_t made = 0;
  for (uint32_t i = 0; i < kShaders; ++i) {
    const ClothGpuProgram& p = programs[i];
    if (p.code == nullptr || p.size == 0) continue;
    m_shaders[i] = device->CreateComputeShader(ClothGpuContext(), p.code, p.size, p.name);
    if (m_shaders[i] == nullptr) continue;
    ++made;
    // Maps the request id to its slot, so slot 2 is found under 0xC1070002.
    if (g_gpuSingleton != nullptr) g_gpuSingleton->Objects().Insert(kRequestBase + i, i);
  }
  return made;
}

// Empty slots are skipped, so a repeated call does nothing. Each id leaves the singleton's map
// before its shader is released.
void ClothGpuShaderSet::ReleaseShaders() {
  for (uint32_t i = 0; i < kShaders; ++i) {
    if (m_shaders[i] == nullptr) continue;
    if (g_gpuSingleton != nullptr) {
      PhysicsIndexMap& objects = g_gpuSingleton->Objects();
      const int32_t node = objects.Find(kRequestBase + i);
      if (node >= 0) objects.Remove(node);
    }
    if (m_device != nullptr) m_device->Release(m_shaders[i]);
    m_shaders[i] = nullptr;
  }
  m_device = nullptr;
}

}  // namespace motion
