#include "storage/big/compressedarchive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "storage/big/blockloader.h"
#include "win32/processor.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace big {

namespace {

// How long a waiting reader sleeps on the processed event before it looks
// at the cache again by itself.
constexpr uint32_t kBlockWaitMs = 20;
// Table entries are read in pieces of this many bytes (a whole number of
// file entries, name records and block entries).
constexpr uint32_t kChunkBytes = 96 * 32;
// A read starting at most this far past where the last one ended streams
// through the files (padding between files aside). Only those reads fetch
// ahead as far as the block threads go: random reads near each other come
// back to their blocks, which read-ahead coming due would push out.
constexpr uint64_t kStreamingGap = 4096;

template <class T>
T* AllocArray(uint64_t count) {
  if (count == 0) return nullptr;
  return static_cast<T*>(mem::GetAllocator()->AllocAligned(sizeof(T) * count, 8));
}

template <class T>
void FreeArray(T*& p) {
  if (p) mem::GetAllocator()->FreeAligned(p);
  p = nullptr;
}

}  // namespace

CompressedVazIzirArchive::CompressedVazIzirArchive(int32_t cacheIndex, uint32_t cacheSizeMb, uint32_t blockSize,
                                                   uint32_t priority, uint32_t readAhead)
    : mi32_CacheIndex(cacheIndex < 0 ? -1 : cacheIndex),
      mu32_CacheSize(cacheSizeMb ? cacheSizeMb << 20 : kDefaultCacheSize),
      mu32_Priority(priority),
      mu32_ReadAhead(readAhead) {
  m_Header.Init(blockSize);
  BlockCacheTable::AddUser();
}

CompressedVazIzirArchive::~CompressedVazIzirArchive() {
  Close();
  m_KeyMap.Free();
  if (mi32_CacheIndex < 0 && mp_Cache) {
    mp_Cache->~BlockCache();
    mem::GetAllocator()->Free(mp_Cache);
  }
  mp_Cache = nullptr;
  BlockCacheTable::RemoveUser();
}

bool CompressedVazIzirArchive::OpenPath(const char* path) {
  SetPath(path);
  return OpenFileRead();
}

bool CompressedVazIzirArchive::Reopen() { return OpenFileRead(); }

int32_t CompressedVazIzirArchive::Open(const char* path, bool withNames) {
  Close();
  mb_Closed = false;
  if (!OpenPath(path)) return 0;
  uint8_t headerBytes[CompressedVazIzirHeader::kStoredSize];
  if (!Read(0, headerBytes, sizeof(headerBytes), kReadHeader)) return 0;
  CompressedVazIzirHeader stored;
  stored.Parse(headerBytes);
  m_Header.CopyFrom(stored);
  if (m_Header.mu32_Version < 5) return 0;
  const CompressedVazIzirHeader& h = m_Header;
  if (h.mu32_Magic != kVazIzirMagic || h.mu32_BlockSize == 0 || !IsKnownBlockMethod(h.mu32_BlockMethod)) {
    CloseFile();
    return 0;
  }
  // In 64 bits: 1.5 times a block size above 0xAAAAAAAA does not fit 32.
  const uint64_t rawBufferSize = uint64_t{h.mu32_BlockSize} * 3 / 2;
  if (rawBufferSize > UINT32_MAX) {
    RefuseBlockSize();
    return 0;
  }
  mu32_RawBufferSize = static_cast<uint32_t>(rawBufferSize);
  const uint64_t length = GetFileLength();
  if (!m_KeyMap.Reset(12, InvalidKey) || !ReadFileTable(length, withNames) || !ReadBlockTable(length)) {
    FreeTables();
    CloseFile();
    return 0;
  }
  if (!PlausibleBlockSize(length)) {
    FreeTables();
    RefuseBlockSize();
    return 0;
  }
  if (!BindCache()) {
    FreeTables();
    CloseFile();
    return 0;
  }
  mb_Attached = true;
  // The raw buffers only ever hold this container's stored blocks, which lie
  // inside the file: they are sized by the largest, not by the header.
  if (!BlockLoader::Attach(std::max<uint32_t>(mu32_LargestStored, 1))) {
    Close();
    return 0;
  }
  return 1;
}

bool CompressedVazIzirArchive::ReadFileTable(uint64_t length, bool withNames) {
  const CompressedVazIzirHeader& h = m_Header;
  const uint32_t pages = h.mau32_PageCount[kTableFiles];
  const uint32_t capacity = h.mau32_Capacity[kTableFiles];
  const uint32_t fileCount = h.mau32_EntryCount[kTableFiles];
  // A table the container cannot hold is damage, not something to reserve.
  if (fileCount > capacity || !InsideFile(0, capacity, CompressedFileEntry::kStoredSize, length)) return false;
  for (uint32_t t = 0; t < 3; ++t)
    if (!InsideFile(0, h.mau32_PageCount[t], TablePageHeader::kStoredSize, length)) return false;
  for (uint32_t t = 0; t < 3; ++t) {
    if (h.mau32_PageCount[t] == 0) continue;
    mp_PageHeaders[t] = AllocArray<TablePageHeader>(h.mau32_PageCount[t]);
    if (!mp_PageHeaders[t]) return false;
  }
  if (capacity) {
    mp_Files = AllocArray<CompressedFileEntry>(capacity);
    if (!mp_Files) return false;
    if (withNames) {
      mp_Names = AllocArray<FileNameRecord>(capacity);
      if (!mp_Names) return false;
    }
  }
  uint64_t position = h.mau64_FirstPage[kTableFiles];
  uint32_t index = 0;
  uint8_t record[TablePageHeader::kStoredSize];
  uint8_t chunkBytes[kChunkBytes];
  for (uint32_t p = 0; p < pages; ++p) {
    if (!InsideFile(position, 1, TablePageHeader::kStoredSize, length) ||
        !Read(position, record, TablePageHeader::kStoredSize, kReadFilePage))
      return false;
    TablePageHeader& page = mp_PageHeaders[kTableFiles][p];
    page.Parse(record);
    const uint32_t n = page.mu32_Count;
    const uint64_t entries = position + TablePageHeader::kStoredSize;
    if (n > capacity - index || !InsideFile(entries, n, CompressedFileEntry::kStoredSize + FileNameRecord::kStoredSize, length))
      return false;
    // Entries beyond the file count come with their page but are not used.
    const uint32_t take = index < fileCount ? std::min(n, fileCount - index) : 0;
    const uint64_t names = entries + uint64_t{n} * CompressedFileEntry::kStoredSize;
    for (uint32_t done = 0; done < take;) {
      const uint32_t chunk = std::min<uint32_t>(take - done, kChunkBytes / FileNameRecord::kStoredSize);
      if (!Read(entries + uint64_t{done} * CompressedFileEntry::kStoredSize, chunkBytes,
                uint64_t{chunk} * CompressedFileEntry::kStoredSize, kReadFilePage))
        return false;
      for (uint32_t i = 0; i < chunk; ++i)
        mp_Files[index + done + i].Parse(chunkBytes + i * CompressedFileEntry::kStoredSize);
      if (mp_Names) {
        if (!Read(names + uint64_t{done} * FileNameRecord::kStoredSize, chunkBytes,
                  uint64_t{chunk} * FileNameRecord::kStoredSize, kReadFilePage))
          return false;
        for (uint32_t i = 0; i < chunk; ++i) mp_Names[index + done + i].Parse(chunkBytes + i * FileNameRecord::kStoredSize);
      }
      done += chunk;
    }
    position = page.mu64_Next;
    index += n;
  }
  if (index < fileCount) return false;  // the header counts files the pages do not hold
  for (uint32_t i = 0; i < fileCount; ++i) {
    const CompressedFileEntry& e = mp_Files[i];
    if (e.mu32_Key == InvalidKey || e.mu64_Position == kEmptyPosition) continue;
    if (!m_KeyMap.Insert(e.mu32_Key, i)) return false;
  }
  return true;
}

bool CompressedVazIzirArchive::PlausibleBlockSize(uint64_t length) const {
  // The header's block size sizes the cache slots and raw buffers before any
  // block is read, so a damaged one would reserve gigabytes. Every block is
  // at most the block size; a block size that no block uses, larger than
  // the whole container and than the default, is damage. A small container
  // written with the default block size still opens.
  const uint32_t blockSize = m_Header.mu32_BlockSize;
  return blockSize <= CompressedVazIzirHeader::kDefaultBlockSize || blockSize <= mu32_LargestBlock ||
         uint64_t{blockSize} <= length;
}

void CompressedVazIzirArchive::RefuseBlockSize() {
  CloseFile();
  ReportBlockLoadError();
}

bool CompressedVazIzirArchive::ReadBlockTable(uint64_t length) {
  const CompressedVazIzirHeader& h = m_Header;
  const uint32_t blockCount = h.mau32_EntryCount[kTableBlocks];
  if (!InsideFile(0, blockCount, BlockRecord::kStoredSize, length)) return false;
  if (blockCount) {
    mp_Blocks = AllocArray<BlockRecord>(blockCount);
    mp_BlockFailed = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(blockCount));
    mp_BlockChecked = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(blockCount));
    if (!mp_Blocks || !mp_BlockFailed || !mp_BlockChecked) return false;
    std::memset(mp_BlockFailed, 0, blockCount);
    std::memset(mp_BlockChecked, 0, blockCount);
  }
  uint64_t position = h.mau64_FirstPage[kTableBlocks];
  uint32_t loaded = 0;
  uint8_t bytes[TablePageHeader::kStoredSize];
  uint8_t chunkBytes[kChunkBytes];
  for (uint32_t p = 0; p < h.mau32_PageCount[kTableBlocks] && loaded < blockCount; ++p) {
    if (!InsideFile(position, 1, TablePageHeader::kStoredSize, length) ||
        !Read(position, bytes, TablePageHeader::kStoredSize, kReadBlockPage))
      return false;
    TablePageHeader& page = mp_PageHeaders[kTableBlocks][p];
    page.Parse(bytes);
    const uint64_t entries = position + TablePageHeader::kStoredSize;
    if (!InsideFile(entries, page.mu32_Count, BlockRecord::kStoredSize, length)) return false;
    const uint32_t take = std::min(page.mu32_Count, blockCount - loaded);
    for (uint32_t j = 0; j < take; ++j) {
      const uint32_t inChunk = j % (kChunkBytes / BlockRecord::kStoredSize);
      if (inChunk == 0 && !Read(entries + uint64_t{j} * BlockRecord::kStoredSize, chunkBytes,
                                uint64_t{std::min<uint32_t>(take - j, kChunkBytes / BlockRecord::kStoredSize)} *
                                    BlockRecord::kStoredSize,
                                kReadBlockPage))
        return false;
      const uint8_t* bytes = chunkBytes + inChunk * BlockRecord::kStoredSize;
      BlockRecord block;
      block.Parse(bytes, p, j);
      if (block.mu64_Position == 0) {
        ++mu32_SetApartCount;  // never served
        continue;
      }
      // Every block must be readable into a raw buffer and expand into a
      // slot of at most the block size, from bytes inside the container.
      if (block.mu32_Size == 0 || block.mu32_Size > h.mu32_BlockSize || block.mu32_StoredSize > mu32_RawBufferSize ||
          !InsideFile(block.mu64_Offset, block.mu32_StoredSize, 1, length) ||
          block.mu64_Position > ~uint64_t{0} - block.mu32_Size)
        return false;
      mp_Blocks[mu32_BlockCount++] = block;
      mu32_LargestBlock = std::max(mu32_LargestBlock, block.mu32_Size);
      mu32_LargestStored = std::max(mu32_LargestStored, block.mu32_StoredSize);
    }
    loaded += take;
    position = page.mu64_Next;
  }
  std::sort(mp_Blocks, mp_Blocks + mu32_BlockCount,
            [](const BlockRecord& a, const BlockRecord& b) { return a.mu64_Position < b.mu64_Position; });
  for (uint32_t i = 1; i < mu32_BlockCount; ++i)
    if (mp_Blocks[i].mu64_Position < mp_Blocks[i - 1].End()) return false;  // overlapping blocks
  return true;
}

bool CompressedVazIzirArchive::BindCache() {
  uint32_t slots = std::min(mu32_CacheSize / m_Header.mu32_BlockSize, mu32_BlockCount);
  if (slots == 0 && mu32_BlockCount > 0) slots = 1;  // a cache smaller than one block still holds one
  // A slot never holds more than the largest block; a fill grows a slot that
  // a later container of a shared cache needs larger.
  const uint32_t slotSize = std::min(m_Header.mu32_BlockSize, mu32_LargestBlock);
  // Slots lent to streaming readers, so that every block thread of this
  // machine has one to expand into ahead of the reader.
  const uint32_t lent = LentSlotsFor(slots, BlockExpandersFor(win32::GetLogicalProcessorCount()), mu32_BlockCount);
  if (mi32_CacheIndex < 0) {
    if (!mp_Cache) {
      void* block = mem::GetAllocator()->Alloc(sizeof(BlockCache));
      if (!block) return false;
      mp_Cache = new (block) BlockCache();
    }
    if (mp_Cache->GetSlotCount() == 0 && slots > 0 &&
        !mp_Cache->Fill(slots, m_Header.mu32_BlockMethod, slotSize, lent))
      return false;
    return true;
  }
  BlockCacheTable* table = BlockCacheTable::Get();
  mp_Cache = table ? table->At(mi32_CacheIndex) : nullptr;
  if (!mp_Cache) return false;
  // A shared cache keeps the slots of the first container that filled it.
  if (mp_Cache->GetSlotCount() == 0 && slots > 0) mp_Cache->Fill(slots, m_Header.mu32_BlockMethod, slotSize, lent);
  return mp_Cache->GetSlotCount() > 0 || mu32_BlockCount == 0;
}

void CompressedVazIzirArchive::FreeTables() {
  for (TablePageHeader*& p : mp_PageHeaders) FreeArray(p);
  FreeArray(mp_Files);
  FreeArray(mp_Names);
  FreeArray(mp_Blocks);
  mem::GetAllocator()->Free(mp_BlockFailed);
  mp_BlockFailed = nullptr;
  mem::GetAllocator()->Free(mp_BlockChecked);
  mp_BlockChecked = nullptr;
  mu32_BlockCount = 0;
  mu32_SetApartCount = 0;
  mu32_LargestBlock = 0;
  mu32_LargestStored = 0;
  m_KeyMap.Free();
}

void CompressedVazIzirArchive::Close() {
  if (mb_Closed) return;
  if (mb_Attached) {
    BlockLoader::Release(this);
    mb_Attached = false;
  }
  if (mp_Cache) mp_Cache->ForgetOwner(this);
  CloseFile();
  FreeTables();
  mb_Closed = true;
}

int32_t CompressedVazIzirArchive::BlockIndexOf(uint64_t position) const {
  if (position == 0) return -1;
  // The first block whose end lies beyond the position.
  const BlockRecord* begin = mp_Blocks;
  const BlockRecord* end = mp_Blocks + mu32_BlockCount;
  const BlockRecord* it = std::upper_bound(begin, end, position,
                                           [](uint64_t p, const BlockRecord& b) { return p < b.End(); });
  if (it == end || it->mu64_Position > position) return -1;
  return static_cast<int32_t>(it - mp_Blocks);
}

const BlockRecord& CompressedVazIzirArchive::FindBlock(uint64_t position) const {
  const int32_t index = BlockIndexOf(position);
  return index < 0 ? m_EmptyBlock : mp_Blocks[index];
}

void CompressedVazIzirArchive::MarkFailed(const BlockRecord& block) {
  const int32_t index = BlockIndexOf(block.mu64_Position);
  if (index >= 0) mp_BlockFailed[index] = 1;
}

bool CompressedVazIzirArchive::IsFailed(const BlockRecord& block) const {
  const int32_t index = BlockIndexOf(block.mu64_Position);
  return index >= 0 && mp_BlockFailed[index] != 0;
}

void CompressedVazIzirArchive::MarkChecked(const BlockRecord& block) {
  const int32_t index = BlockIndexOf(block.mu64_Position);
  if (index >= 0) std::atomic_ref<uint8_t>(mp_BlockChecked[index]).store(1, std::memory_order_release);
}

bool CompressedVazIzirArchive::ReadCheckedStored(uint32_t index, uint64_t position, uint8_t* out, uint64_t n) {
  const uint32_t method = m_Header.mu32_BlockMethod;
  if ((method != kMethodStored && method != kMethodInverted) ||
      std::atomic_ref<uint8_t>(mp_BlockChecked[index]).load(std::memory_order_acquire) == 0)
    return false;
  // A checked block of these methods holds its stream range byte for byte.
  const BlockRecord& block = mp_Blocks[index];
  if (!ReadAt(block.mu64_Offset + (position - block.mu64_Position), out, n)) return false;
  if (method == kMethodInverted)
    for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  return true;
}

bool CompressedVazIzirArchive::ReadStored(const BlockRecord& block, uint8_t* destination) {
  return ReadAt(block.mu64_Offset, destination, block.mu32_StoredSize);
}

BlockCacheSlot* CompressedVazIzirArchive::WaitForBlock(const BlockRecord& block, uint64_t position,
                                                       uint32_t readAhead) {
  BlockLoader* loader = BlockLoader::Get();
  if (!loader) return nullptr;
  loader->Request(this, block, readAhead);
  // The blocks after it are queued too, so that while this reader expands
  // one of them the block threads have the next to go on with.
  if (readAhead > 0) loader->Prefetch(readAhead, block, this, 0);
  loader->BeginWait();
  const uint64_t start = loader->Clock();
  uint64_t expanding = 0;
  BlockCacheSlot* slot = WaitForRequested(loader, block, position, readAhead, &expanding);
  // The reader's own expansions meanwhile count as expansion, not waiting.
  loader->AddTime(kTimeReaderExpanding, expanding);
  if (start) {
    const uint64_t waited = PipelineNow() - start;
    loader->AddTime(kTimeReaderWaiting, waited - std::min(expanding, waited));
  }
  loader->EndWait();
  return slot;
}

BlockCacheSlot* CompressedVazIzirArchive::WaitForRequested(BlockLoader* loader, const BlockRecord& block,
                                                           uint64_t position, uint32_t readAhead,
                                                           uint64_t* expanding) {
  SignalCount& processed = loader->GetProcessedCount();
  // Shared by every look of this wait, so that blocks finishing for other
  // readers cannot keep it polling.
  uint32_t pollBudget = kReaderPollRounds;
  bool note = true;
  for (;;) {
    const uint32_t seen = processed.Get();  // before the look: a block finished after it is noticed
    if (BlockCacheSlot* slot = mp_Cache->FindReady(position, this)) return slot;
    loader->LockList();
    const bool failed = IsFailed(block);
    const bool pending = loader->IsPending(this, block);
    loader->UnlockList();
    if (failed) return nullptr;
    // Expanded and then reused before this reader looked: ask again.
    if (!pending) loader->Request(this, block, readAhead);
    // A block is often ready sooner than a sleep and wake-up take.
    if (processed.PollPast(seen, pollBudget)) continue;
    // Waited about a block's expansion in vain: the block threads are held
    // up (a busy machine), so rather than sleep, expand a queued block that
    // nobody has taken. Sooner, it would only delay this reader's own block.
    const uint64_t start = loader->Clock();
    if (loader->ExpandQueuedForReader(this, block)) {
      if (start) *expanding += PipelineNow() - start;
      continue;
    }
    const win32::DWORD wait = processed.SleepPast(loader->GetProcessedEvent(), seen, kBlockWaitMs);
    if (wait == SignalCount::kMovedBeforeSleeping) continue;  // took no signal: nothing to hand on
    if (wait == win32::WAIT_TIMEOUT) note = true;
    if (BlockCacheSlot* slot = mp_Cache->FindReady(position, this)) return slot;
    if (note && wait != win32::WAIT_TIMEOUT && loader->GetWaiterCount() > 1) {
      // The auto-reset event woke this reader for another's block: pass it
      // on so that every other waiter gets to look. A set event goes
      // straight to a blocked waiter, so yielding once is enough to keep
      // this reader from taking its own signal back. A lone reader has
      // nobody to pass it to and simply waits again.
      win32::SetEvent(loader->GetProcessedEvent());
      loader->CountHandOn();
      win32::SwitchToThread();
      note = false;
    }
  }
}

uint32_t CompressedVazIzirArchive::ReadAheadFor(const BlockRecord& block, uint64_t end, bool contiguous,
                                                uint32_t usual) const {
  if (contiguous) return usual;
  // Random access: only the blocks this read itself still needs.
  uint32_t count = 0;
  for (BlockRecord next = block; count < usual && next.End() < end; ++count) {
    next = FindBlock(next.End());
    if (next.mu64_Position == 0) break;
  }
  return count;
}

bool CompressedVazIzirArchive::Read(uint64_t position, void* destination, uint64_t length, uint32_t mode) {
  if (mode != kReadStream) return ReadAt(position, destination, length);
  if (length == 0) return true;
  if (mb_Closed || !mp_Cache || position > ~uint64_t{0} - length) return false;
  const uint64_t end = position + length;
  // Contiguous: this read starts where the last one ended, give or take
  // the gap between two files. Reads from several threads make this a
  // guess, which only changes how far ahead blocks are fetched.
  const uint64_t lastEnd = mu64_LastReadEnd.exchange(end, std::memory_order_relaxed);
  const bool contiguous = position >= lastEnd && position - lastEnd < m_Header.mu32_BlockSize;
  const bool streaming = position >= lastEnd && position - lastEnd < kStreamingGap;
  mb_Streaming.store(streaming, std::memory_order_relaxed);
  uint8_t* out = static_cast<uint8_t*>(destination);
  BlockLoader* loader = BlockLoader::Get();
  while (length > 0) {
    const int32_t index = BlockIndexOf(position);
    if (index < 0) return false;
    const BlockRecord& block = mp_Blocks[index];
    const uint64_t direct = std::min<uint64_t>(block.End() - position, length);
    if (ReadCheckedStored(static_cast<uint32_t>(index), position, out, direct)) {
      position += direct;
      out += direct;
      length -= direct;
      continue;
    }
    // A streaming reader keeps the block threads supplied: as many blocks
    // queued as they can expand at once, when the cache has the slots.
    const uint32_t usual =
        streaming && loader
            ? StreamingReadAhead(mu32_ReadAhead, loader->GetExpanderCount(), mp_Cache->GetStreamingSlotCount())
            : mu32_ReadAhead;
    // A streaming reader tops its read-ahead up once a block: until it
    // moves on, the blocks ahead of it stay the same.
    const bool sameBlock = mi32_AheadOf.exchange(streaming ? index : -1, std::memory_order_relaxed) == index;
    BlockCacheSlot* slot = mp_Cache->FindReady(position, this);
    if (slot) {
      if (loader && !(streaming && sameBlock)) {
        const uint32_t ahead = ReadAheadFor(block, end, streaming, usual);
        if (ahead > 0) loader->Prefetch(ahead, block, this, 0);
      }
    } else {
      const uint32_t ahead = ReadAheadFor(block, end, streaming, usual > mu32_ReadAhead ? usual : kDemandReadAhead);
      // A random read expands only as far into the block as it reads.
      const uint64_t needed = contiguous ? 0 : std::min(block.End(), end) - block.mu64_Position;
      if (loader) {
        const uint64_t start = loader->Clock();
        slot = loader->ExpandForReader(this, block, ahead, static_cast<uint32_t>(needed));
        loader->AddTimeSince(kTimeReaderExpanding, start);
      }
      if (!slot) slot = WaitForBlock(block, position, ahead);
      if (!slot) return false;
    }
    const BlockRecord& held = slot->m_Block;
    if (position < held.mu64_Position || position >= held.End()) {  // never expected: a slot answers its own range
      mp_Cache->Release(slot, position, position);
      return false;
    }
    const uint64_t n = std::min<uint64_t>(held.End() - position, length);
    std::memcpy(out, slot->mp_Data + (position - held.mu64_Position), n);
    mp_Cache->Release(slot, position, position + n);
    if (loader) loader->SlotReleased();  // the expander may be waiting for it
    position += n;
    out += n;
    length -= n;
  }
  return true;
}

uint32_t CompressedVazIzirArchive::FindFile(Key key) const {
  if (key == InvalidKey) return kInvalidIndex;
  const uint32_t* index = m_KeyMap.Find(key);
  return index ? *index : kInvalidIndex;
}

uint64_t CompressedVazIzirArchive::GetFilePosition(Key key) const {
  const uint32_t index = FindFile(key);
  return index == kInvalidIndex ? kEmptyPosition : mp_Files[index].mu64_Position;
}

uint64_t CompressedVazIzirArchive::GetFileSize(uint32_t index) const {
  return mp_Files && index < m_Header.mau32_EntryCount[kTableFiles] ? mp_Files[index].mu64_Size : 0;
}

uint64_t CompressedVazIzirArchive::GetEntryStreamPosition(uint32_t index) const {
  return mp_Files && index < m_Header.mau32_EntryCount[kTableFiles] ? mp_Files[index].mu64_Position : kEmptyPosition;
}

Key CompressedVazIzirArchive::GetKey(uint32_t index) const {
  return mp_Files && index < m_Header.mau32_EntryCount[kTableFiles] ? mp_Files[index].mu32_Key : InvalidKey;
}

bool CompressedVazIzirArchive::IsEmptyEntry(uint32_t index) const {
  return !mp_Files || index >= m_Header.mau32_EntryCount[kTableFiles] || mp_Files[index].mu64_Position == kEmptyPosition;
}

const char* CompressedVazIzirArchive::GetFileName(uint32_t index) const {
  if (index == kInvalidIndex) return "???";
  if (!mp_Names || index >= m_Header.mau32_EntryCount[kTableFiles]) return "No FAT";
  return mp_Names[index].mac_Name;
}

bool CompressedVazIzirArchive::ListKeys(DynArray* keys) const {
  const uint32_t count = mp_Files ? m_Header.mau32_EntryCount[kTableFiles] : 0;
  if (keys->GetElementSize() == 0 && keys->Init(sizeof(Key), count ? count : 1, true) == 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const CompressedFileEntry& e = mp_Files[i];
    if (e.mu32_Key == InvalidKey || e.mu64_Position == kEmptyPosition) continue;
    if (keys->Add(&e.mu32_Key) < 0) return false;
  }
  return true;
}

namespace {

std::mutex& WarmUpMutex() {
  static std::mutex mutex;
  return mutex;
}
ArchiveWarmUp* g_WarmUp = nullptr;

}  // namespace

void InstallArchiveWarmUp(ArchiveWarmUp* source) {
  std::lock_guard<std::mutex> lock(WarmUpMutex());
  g_WarmUp = source;
}

void RemoveArchiveWarmUp(ArchiveWarmUp* source) {
  std::lock_guard<std::mutex> lock(WarmUpMutex());
  if (g_WarmUp == source) g_WarmUp = nullptr;
}

bool ReopenArchiveFile(CompressedVazIzirArchive* archive, uint32_t attempts, uint32_t waitMs) {
  if (!archive) return false;
  archive->CloseFile();
  {
    std::lock_guard<std::mutex> lock(WarmUpMutex());
    if (g_WarmUp) g_WarmUp->ReadOtherArchive(archive);
  }
  // Bounded: a file that is gone for good ends in the loader's load error
  // instead of holding its thread for ever.
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) win32::Sleep(waitMs);
    if (archive->Reopen()) return true;
  }
  return false;
}

}  // namespace big
