/*
 * Hands out blocks of one size from a caller's buffer, and variable-sized blocks from a stack-like
 * buffer. SizeClassPool divides its blocks into spans, each with a free list and a count of blocks
 * carved so far. A span with free blocks is either held by a cache, which refills through TakeRun,
 * or on the open list, from which Alloc takes first; Claim, LetGo and Free move spans between
 * these states. TempStack puts a size before and after each payload, so that Release can lower the
 * top over blocks released out of order. Both keep free memory poisoned for the address sanitizer.
 */
#include <cstring>
#include <new>

#include "kernel/mem/allocator.h"
#include "kernel/mem/sanitizer.h"
#include "roundup.h"

namespace mem {

// --- SizeClassPool ----------------------------------------------------------

SizeClassPool* SizeClassPool::Create(void* buffer, size_t bytes, uint32_t classSize, uint32_t alignment) {
  // The pool object lives at the start of the buffer it manages, and the caller keeps ownership of
  // that buffer. Null also comes back when not even one block fits behind the tables.
  if (!buffer || bytes < sizeof(SizeClassPool) || alignment == 0) return nullptr;
  auto* pool = new (buffer) SizeClassPool(static_cast<uint8_t*>(buffer), bytes, classSize, alignment);
  if (pool->m_TotalBlocks == 0) {
    pool->~SizeClassPool();
    return nullptr;
  }
  return pool;
}

namespace {

// A span holds at most this many bytes of blocks: a few spans per thread
// and size class cover a thread's working set, and the table stays small.
constexpr uint32_t kSpanBytes = 4096;
constexpr uintptr_t kLineBytes = 64;

}  // namespace

SizeClassPool::SizeClassPool(uint8_t* buffer, size_t bytes, uint32_t classSize, uint32_t alignment)
    : m_Alignment(alignment) {
  // A free block holds the free-list link.
  const uint32_t size = classSize > sizeof(void*) ? classSize : static_cast<uint32_t>(sizeof(void*));
  m_BlockSize = static_cast<uint32_t>(RoundUp(size, alignment));
  // Finds the largest power of two of blocks that fits in kSpanBytes. For 48-byte blocks the shift
  // ends at 6: 64 blocks take 3072 bytes, while 128 would take 6144. Blocks above 2048 bytes get a
  // span each.
  m_SpanShift = 0;
  while ((uint64_t{m_BlockSize} << (m_SpanShift + 1)) <= kSpanBytes) ++m_SpanShift;
  // The table is sized for every block the buffer could hold; the first
  // block starts on a cache line, so that every span does (a span's bytes
  // are a multiple of the line whenever it holds eight blocks or more).
  const uint64_t spanBound = ((bytes / m_BlockSize) >> m_SpanShift) + 1;
  const uintptr_t spans = RoundUp(reinterpret_cast<uintptr_t>(buffer) + sizeof(SizeClassPool), alignof(Span));
  const uintptr_t carved = spans + spanBound * sizeof(Span);
  // The ownership test's multiplication is exact for offsets below 2^32.
  m_Magic = UINT64_MAX / m_BlockSize + 1;
  // Caps the block area so that block offsets stay in the range for which the multiplication is
  // exact.
  const uint64_t exactBytes = UINT32_MAX;
  const uintptr_t limit = reinterpret_cast<uintptr_t>(buffer) + bytes;
  const uintptr_t first =
      RoundUp(carved + spanBound * sizeof(std::atomic<uint32_t>), alignment > kLineBytes ? alignment : kLineBytes);
  // Zero when the tables alone fill the buffer. The block and span counts are then zero too, so
  // the loop below writes nothing beyond the buffer, and Create gives up.
  const uint64_t room = limit > first ? limit - first : 0;
  m_TotalBlocks = static_cast<uint32_t>((room < exactBytes ? room : exactBytes) / m_BlockSize);
  m_pFirst = reinterpret_cast<uint8_t*>(first);
  m_pEnd = m_pFirst + size_t{m_TotalBlocks} * m_BlockSize;
  m_SpanCount = m_TotalBlocks ? ((m_TotalBlocks - 1) >> m_SpanShift) + 1 : 0;
  m_pSpans = reinterpret_cast<Span*>(spans);
  m_pCarved = reinterpret_cast<std::atomic<uint32_t>*>(carved);
  for (uint32_t i = 0; i < m_SpanCount; ++i) {
    new (&m_pSpans[i]) Span();
    new (&m_pCarved[i]) std::atomic<uint32_t>(0);
  }
  m_FreeBlocks.store(m_TotalBlocks, std::memory_order_relaxed);
  m_LowestFree = m_TotalBlocks;
  PoisonRange(m_pFirst, static_cast<size_t>(m_pEnd - m_pFirst));
}

// The last span can be short: 100 blocks in spans of 64 leave 36 for span 1.
uint32_t SizeClassPool::BlocksIn(uint32_t span) const {
  const uint32_t below = span << m_SpanShift;
  const uint32_t left = m_TotalBlocks - below;
  return left < GetSpanBlocks() ? left : GetSpanBlocks();
}

// Free blocks are those on the span's list plus those not yet carved. A span of 64 with 10 carved
// and 3 listed has 3 + 64 - 10 = 57.
uint32_t SizeClassPool::FreeIn(uint32_t span) const {
  return m_pSpans[span].m_Listed + BlocksIn(span) - m_pCarved[span].load(std::memory_order_relaxed);
}

void SizeClassPool::AddOpen(uint32_t span) {
  Span& s = m_pSpans[span];
  s.mb_Open = true;
  s.m_PrevOpen = -1;
  s.m_NextOpen = m_OpenHead;
  if (m_OpenHead >= 0) m_pSpans[m_OpenHead].m_PrevOpen = static_cast<int32_t>(span);
  m_OpenHead = static_cast<int32_t>(span);
}

// The links are span indexes with -1 as the end, so a span leaves the middle of the list without a
// search.
void SizeClassPool::RemoveOpen(uint32_t span) {
  Span& s = m_pSpans[span];
  if (s.m_PrevOpen >= 0)
    m_pSpans[s.m_PrevOpen].m_NextOpen = s.m_NextOpen;
  else
    m_OpenHead = s.m_NextOpen;
  if (s.m_NextOpen >= 0) m_pSpans[s.m_NextOpen].m_PrevOpen = s.m_PrevOpen;
  s.mb_Open = false;
  s.m_NextOpen = s.m_PrevOpen = -1;
}

// Takes a span out of the open list for one holder, so that Alloc and other claims pass it over
// while they find open or unused spans. Partly used spans go first; a fresh one is started only
// when none is open. Returns -1 when both run out.
int32_t SizeClassPool::Claim() {
  int32_t span = m_OpenHead;
  if (span >= 0)
    RemoveOpen(static_cast<uint32_t>(span));
  else if (m_OpenedSpans < m_SpanCount)
    span = static_cast<int32_t>(m_OpenedSpans++);
  if (span >= 0) m_pSpans[span].mb_Held = true;
  return span;
}

int32_t SizeClassPool::OpenUnused() {
  if (m_OpenedSpans == m_SpanCount) return -1;
  const uint32_t span = m_OpenedSpans++;
  AddOpen(span);
  return static_cast<int32_t>(span);
}

// The last resort once no span is open or unused: the remaining free blocks then sit in spans that
// others hold, and the caller borrows from one without becoming its holder.
int32_t SizeClassPool::AnyWithFree() const {
  for (uint32_t span = 0; span < m_OpenedSpans; ++span)
    if (FreeIn(span) > 0) return static_cast<int32_t>(span);
  return -1;
}

void SizeClassPool::LetGo(int32_t span) {
  if (span < 0) return;
  m_pSpans[span].mb_Held = false;
  // A full span stays off the open list; Free puts it there when one of its blocks comes back.
  if (FreeIn(static_cast<uint32_t>(span)) > 0) AddOpen(static_cast<uint32_t>(span));
}

// One free block of the span, its free list first; null when it has none.
[[gnu::no_sanitize_address]] void* SizeClassPool::TakeFrom(uint32_t span) {
  Span& s = m_pSpans[span];
  void* block;
  if (s.mp_FreeHead) {
    block = s.mp_FreeHead;
    // The link lies in the poisoned block itself, hence the attribute that turns the sanitizer off
    // for this function.
    s.mp_FreeHead = *static_cast<void**>(block);
    --s.m_Listed;
  } else {
    // Fresh blocks are carved in address order, so a span's memory is not touched before it is
    // needed. The counter is loaded and stored in separate steps, so calls that change the pool
    // must not overlap, or counts would be lost.
    const uint32_t carved = m_pCarved[span].load(std::memory_order_relaxed);
    if (carved == BlocksIn(span)) return nullptr;
    block = m_pFirst + ((size_t{span} << m_SpanShift) + carved) * m_BlockSize;
    m_pCarved[span].store(carved + 1, std::memory_order_relaxed);
  }
  if (s.mb_Open && FreeIn(span) == 0) RemoveOpen(span);
  const uint32_t free = m_FreeBlocks.load(std::memory_order_relaxed) - 1;
  m_FreeBlocks.store(free, std::memory_order_relaxed);
  if (free < m_LowestFree) m_LowestFree = free;
  return block;
}

void* SizeClassPool::Alloc(size_t size) {
  if (size > m_BlockSize || m_FreeBlocks.load(std::memory_order_relaxed) == 0) return nullptr;
  // Without a cache in front: spans no thread holds first.
  int32_t span = m_OpenHead;
  if (span < 0) span = OpenUnused();
  if (span < 0) span = AnyWithFree();
  if (span < 0) return nullptr;
  void* block = TakeFrom(static_cast<uint32_t>(span));
  // Only the requested bytes are opened up, so that the sanitizer can report use of the rest of
  // the block.
  UnpoisonRange(block, size);
  return block;
}

// Returns up to count blocks chained through their first word, ending in null, and still poisoned.
// A run comes from a single span, so it can be shorter than count even when other spans have free
// blocks. The held span is kept across calls and replaced only when it has nothing left; *held
// becomes -1 when no span could be claimed.
[[gnu::no_sanitize_address]] void* SizeClassPool::TakeRun(int32_t* held, uint32_t count, uint32_t* taken) {
  *taken = 0;
  if (m_FreeBlocks.load(std::memory_order_relaxed) == 0 || count == 0) return nullptr;
  int32_t span = *held;
  if (span < 0 || FreeIn(static_cast<uint32_t>(span)) == 0) {
    LetGo(span);
    span = *held = Claim();
    if (span < 0) span = AnyWithFree();
    if (span < 0) return nullptr;
  }
  void* first = nullptr;
  void** link = &first;
  while (*taken < count) {
    void* block = TakeFrom(static_cast<uint32_t>(span));
    if (!block) break;
    *link = block;
    link = static_cast<void**>(block);
    ++*taken;
  }
  *link = nullptr;
  return first;
}

[[gnu::no_sanitize_address]] void SizeClassPool::Free(void* block) {
  const uint32_t span = SpanOf(block);
  Span& s = m_pSpans[span];
  // A span that was full and unheld is on no list, so its first returned block has to make it
  // findable again. A held span is left alone, since LetGo lists it later.
  if (!s.mb_Held && !s.mb_Open) AddOpen(span);
  *static_cast<void**>(block) = s.mp_FreeHead;
  s.mp_FreeHead = block;
  ++s.m_Listed;
  m_FreeBlocks.store(m_FreeBlocks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  PoisonRange(block, m_BlockSize);
}

void* SizeClassPool::Realloc(void* block, size_t size) {
  if (size > m_BlockSize) return nullptr;
  // Poisoning the whole block first closes the tail after a shrink: going from 60 to 20 bytes in a
  // 64-byte block leaves only the first 20 open.
  PoisonRange(block, m_BlockSize);
  UnpoisonRange(block, size);
  return block;
}

void* SizeClassPool::AllocAligned(size_t size, size_t alignment) {
  if (alignment > m_BlockSize) return nullptr;
  return Alloc(size);
}

void* SizeClassPool::ReallocAligned(void* block, size_t size, size_t alignment) {
  if (size > m_BlockSize || alignment > m_BlockSize) return nullptr;
  return Realloc(block, size);
}

// --- TempStack --------------------------------------------------------------

void TempStack::Init(void* buffer, size_t bytes) {
  m_pBuffer = static_cast<uint8_t*>(buffer);
  // Heads sit 8 bytes below a 16-byte boundary, so payloads are 16-aligned.
  uintptr_t first = RoundUp(reinterpret_cast<uintptr_t>(buffer), 8);
  // For a buffer at 0x1000 with 0x100 bytes, the first head goes to 0x1008 and the end to 0x10F8.
  // Both sit 8 past a multiple of 16, so the space between them is a multiple of 16, like each
  // block's total size.
  if (first % 16 != 8) first += 8;
  uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~uintptr_t{7};
  if (end % 16 != 8) end -= 8;
  if (end < first) end = first;
  m_pFirst = reinterpret_cast<uint8_t*>(first);
  m_pEnd = reinterpret_cast<uint8_t*>(end);
  m_pTop = m_pFirst;
  PoisonRange(m_pFirst, end - first);
}

bool TempStack::Contains(const void* block) const {
  const auto* p = static_cast<const uint8_t*>(block);
  return p >= m_pFirst && p < m_pEnd;
}

[[gnu::no_sanitize_address]] void* TempStack::Alloc(size_t size) {
  const size_t room = m_pTop == m_pEnd ? 0 : static_cast<size_t>(m_pEnd - m_pTop) - 16;
  if (size > room) return nullptr;
  // Rounding to 16 keeps the next head in position and the low bit of the stored size free for
  // Release to use as a mark. A size of 20 gets a payload of 32 and moves the top by 48.
  const size_t payload = (size + 15) & ~size_t{15};
  if (payload > room) return nullptr;
  uint8_t* head = m_pTop;
  *reinterpret_cast<size_t*>(head) = payload;
  *reinterpret_cast<size_t*>(head + 8 + payload) = payload;
  m_pTop = head + 16 + payload;
  UnpoisonRange(head + 8, size);
  return head + 8;
}

// Returns false for an address outside the buffer, so the caller can try elsewhere; inside it, the
// address must be one that Alloc returned. The low bit set in both size words marks the block as
// released.
[[gnu::no_sanitize_address]] bool TempStack::Release(void* block) {
  if (!Contains(block)) return false;
  uint8_t* head = static_cast<uint8_t*>(block) - 8;
  const size_t payload = *reinterpret_cast<size_t*>(head) & ~size_t{1};
  uint8_t* foot = head + 8 + payload;
  *reinterpret_cast<size_t*>(head) |= 1;
  *reinterpret_cast<size_t*>(foot) |= 1;
  PoisonRange(block, payload);
  if (foot + 8 != m_pTop) return true;  // space below a live block stays until it goes
  // The topmost block: lower the top over it and every released block below.
  m_pTop = head;
  // Walks down by the size word that ends each block. If A with payload 32 is released before B
  // above it, A is only marked; releasing B lowers the top to B's head, finds A's mark and goes
  // down another 48 bytes. A live block stops the walk.
  while (m_pTop > m_pFirst) {
    const size_t below = *reinterpret_cast<size_t*>(m_pTop - 8);
    if ((below & 1) == 0) break;
    m_pTop -= 16 + (below & ~size_t{1});
  }
  return true;
}

}  // namespace mem
