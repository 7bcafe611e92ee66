#pragma once
// CompressedVazIzirArchive: the open form of one ".lin.bfz" container. It
// reads the header, the file table and the block table, maps keys to file
// entries, and serves reads of stream ranges through its block cache and
// the process's block loader; it also reads raw container ranges directly.
//
// Open checks every count, offset and size of the tables against the
// container's length before it allocates, and refuses a container whose
// block size is 0, whose method is unknown, whose file pages exceed the
// capacity, or whose blocks overlap, lie outside the file, are empty,
// larger than the block size or stored larger than the raw buffer.
#include <atomic>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"
#include "storage/big/blockcache.h"
#include "storage/big/hashmapu32.h"
#include "storage/big/vazizirarchive.h"
#include "storage/big/vazizirformat.h"

namespace big {

class BlockLoader;

// Sees each expansion of an archive's blocks into a cache slot, on the
// thread about to do it (tests and diagnostics). byReader: a reading thread
// expands it, not the block threads.
class BlockExpansionWatch {
 public:
  virtual void Expanding(const BlockRecord& block, bool byReader) = 0;

 protected:
  ~BlockExpansionWatch() = default;
};

class CompressedVazIzirArchive : public VazIzirArchive {
 public:
  static constexpr uint32_t kDefaultCacheSize = 0x400000;
  static constexpr uint32_t kReadStream = 1;
  static constexpr uint32_t kReadHeader = 5;
  static constexpr uint32_t kReadFilePage = 2;
  static constexpr uint32_t kReadBlockPage = 4;

  // Cache index -1: a private cache; 0 to 9: one of the shared caches.
  // Cache size in MB (0: 4 MB); block size (0: 0x80000, replaced by the
  // container's).
  CompressedVazIzirArchive(int32_t cacheIndex, uint32_t cacheSizeMb, uint32_t blockSize, uint32_t priority,
                           uint32_t readAhead);
  ~CompressedVazIzirArchive() override;

  // 1 when the container is usable, 0 otherwise. A version below 5 leaves
  // the file open until Close; any other refusal closes it.
  int32_t Open(const char* path, bool withNames);
  // Safe to call twice.
  void Close();
  bool OpenPath(const char* path);
  bool Reopen();

  // Mode 1 reads the stream through blocks; any other mode reads the
  // container itself at offset position. True when all bytes arrived.
  bool Read(uint64_t position, void* destination, uint64_t length, uint32_t mode);

  uint32_t FindFile(Key key) const;
  uint64_t GetFilePosition(Key key) const;
  uint64_t GetFileSize(uint32_t index) const;
  // The entry's own stream position (all ones when empty or absent).
  uint64_t GetEntryStreamPosition(uint32_t index) const;
  Key GetKey(uint32_t index) const;
  bool IsEmptyEntry(uint32_t index) const;
  const char* GetFileName(uint32_t index) const;
  // Appends the key of every used entry, in entry order, to an array of
  // Key elements (set up here when it has none).
  bool ListKeys(DynArray* keys) const;
  Key GetRootKey() const { return m_Header.mu32_RootKey; }
  uint32_t GetVersion() const { return m_Header.mu32_Version; }
  const CompressedVazIzirHeader& GetHeader() const { return m_Header; }

  // The block whose stream range holds the position; all zeros when none.
  const BlockRecord& FindBlock(uint64_t position) const;

  // What the block pipeline uses.
  BlockCache* GetCache() const { return mp_Cache; }
  uint32_t GetPriority() const { return mu32_Priority; }
  // True while the latest stream read went on where the one before ended:
  // the blocks fetched for it may take the slots the cache lends.
  bool IsStreaming() const { return mb_Streaming.load(std::memory_order_relaxed); }
  uint32_t GetReadAhead() const { return mu32_ReadAhead; }
  uint32_t GetBlockMethod() const { return m_Header.mu32_BlockMethod; }
  uint32_t GetRawBufferSize() const { return mu32_RawBufferSize; }
  uint32_t GetCacheSize() const { return mu32_CacheSize; }
  int32_t GetCacheIndex() const { return mi32_CacheIndex; }
  uint32_t GetBlockCount() const { return mu32_BlockCount; }
  // Reads a block's stored bytes (the loader thread).
  bool ReadStored(const BlockRecord& block, uint8_t* destination);
  // Marks a block as impossible to load; queried under the loader's list
  // mutex.
  void MarkFailed(const BlockRecord& block);
  bool IsFailed(const BlockRecord& block) const;
  // Marks a block whose stored bytes passed the check and expanded; read
  // without a lock.
  void MarkChecked(const BlockRecord& block);
  // The watch told of every expansion from now on (null: none); set while
  // no read of the archive is under way.
  void SetExpansionWatch(BlockExpansionWatch* watch) { mp_ExpansionWatch.store(watch, std::memory_order_release); }
  // Called by the pipeline just before it expands one of the archive's blocks.
  void NoteExpansion(const BlockRecord& block, bool byReader) {
    if (BlockExpansionWatch* watch = mp_ExpansionWatch.load(std::memory_order_acquire)) watch->Expanding(block, byReader);
  }

 private:
  // The pinned slot holding the position of the block once it is expanded;
  // null when it failed. (A slot a reader filled may hold only the start
  // of a block.)
  BlockCacheSlot* WaitForBlock(const BlockRecord& block, uint64_t position, uint32_t readAhead);
  // Adds the nanoseconds the reader spent expanding queued blocks meanwhile
  // to *expanding while the loader keeps times.
  BlockCacheSlot* WaitForRequested(BlockLoader* loader, const BlockRecord& block, uint64_t position,
                                   uint32_t readAhead, uint64_t* expanding);
  // Blocks to fetch after the block for a read ending at end: the usual
  // count for contiguous reads, else only those the read still needs (at
  // most the usual count).
  uint32_t ReadAheadFor(const BlockRecord& block, uint64_t end, bool contiguous, uint32_t usual) const;
  bool ReadFileTable(uint64_t length, bool withNames);
  bool ReadBlockTable(uint64_t length);
  // False when the header's block size is larger than anything in a
  // container of that length could need.
  bool PlausibleBlockSize(uint64_t length) const;
  // Closes the file and reports the loader's error for a refused container.
  void RefuseBlockSize();
  bool BindCache();
  void FreeTables();
  int32_t BlockIndexOf(uint64_t position) const;
  // A block stored as is (or inverted) that was checked once is read
  // straight from the container, only the bytes asked for. False when the
  // block is not such a block or the read failed.
  bool ReadCheckedStored(uint32_t index, uint64_t position, uint8_t* out, uint64_t n);

  BlockCache* mp_Cache = nullptr;
  int32_t mi32_CacheIndex;
  TablePageHeader* mp_PageHeaders[3] = {};
  CompressedFileEntry* mp_Files = nullptr;
  FileNameRecord* mp_Names = nullptr;
  BlockRecord* mp_Blocks = nullptr;  // sorted by stream position, disjoint
  uint8_t* mp_BlockFailed = nullptr;
  uint8_t* mp_BlockChecked = nullptr;  // set once and never cleared while open
  uint32_t mu32_BlockCount = 0;
  uint32_t mu32_SetApartCount = 0;  // blocks at stream position 0, never served
  uint32_t mu32_LargestBlock = 0;   // largest uncompressed size in the block table
  uint32_t mu32_LargestStored = 0;  // largest stored size in the block table
  BlockRecord m_EmptyBlock{};
  uint32_t mu32_CacheSize;
  uint32_t mu32_RawBufferSize = 0;
  uint32_t mu32_Priority;
  uint32_t mu32_ReadAhead;
  CompressedVazIzirHeader m_Header;
  HashMapU32<uint32_t> m_KeyMap;
  std::atomic<uint64_t> mu64_LastReadEnd{0};  // where the latest stream read ended
  std::atomic<bool> mb_Streaming{false};
  // The block a streaming reader last fetched ahead from; -1 after a read
  // that was not streaming.
  std::atomic<int32_t> mi32_AheadOf{-1};
  std::atomic<BlockExpansionWatch*> mp_ExpansionWatch{nullptr};
  bool mb_Attached = false;
  bool mb_Closed = true;
};

// What the read-failure recovery asks of the file system that holds the
// archives: read a while from an archive other than the failed one, so
// that a drive that dropped the file settles before it is opened again.
// The file system that offers it installs itself; with none installed the
// step is skipped.
class ArchiveWarmUp {
 public:
  virtual ~ArchiveWarmUp() = default;
  virtual void ReadOtherArchive(const CompressedVazIzirArchive* failed) = 0;
};
// Installs a warm-up source (the latest wins); Remove takes it out only
// when it is the one installed, after any warm-up in progress has ended.
void InstallArchiveWarmUp(ArchiveWarmUp* source);
void RemoveArchiveWarmUp(ArchiveWarmUp* source);

inline constexpr uint32_t kReopenAttempts = 10;
inline constexpr uint32_t kReopenWaitMs = 1000;

// The recovery between failed block reads: closes the archive's file, lets
// the installed warm-up read elsewhere, then opens the file again, trying
// up to `attempts` times with waitMs between tries. True once it is open.
bool ReopenArchiveFile(CompressedVazIzirArchive* archive, uint32_t attempts = kReopenAttempts,
                       uint32_t waitMs = kReopenWaitMs);

}  // namespace big
