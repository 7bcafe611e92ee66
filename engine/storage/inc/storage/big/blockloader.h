#pragma once
// The block pipeline of compressed VazIzirs: one BlockLoader per process,
// shared by every open compressed archive, owns its engine threads. The
// loader thread "Compression block loader" reads each requested block's
// stored bytes from its container, checks them and expands them into a slot
// of the archive's block cache; the expander threads "Compression block
// expand" (one, or more on a machine with the processors for them: see
// BlockExpandersFor) do the same with the next due requests meanwhile (and
// expand read blocks the loader could find no slot for), so that several
// blocks are expanded at once. All of them wake the waiting readers.
// Read-ahead comes due a block for each block thread ahead of the reader
// when the cache has room for it (all of it at once for an archive of
// priority 2 or more), and a reader streaming through an archive keeps
// half as many again queued (BlocksInFlightFor, StreamingReadAhead).
//
// Lock order: the expanders' mutexes (in their order), the loader work
// mutex, then the request-list lock, then a block cache's lock; the
// raw-buffer pool's mutex is innermost.
//
// A block that cannot be read and checked after a bounded number of
// attempts, or that does not expand, is marked failed on its archive: the
// error component gets code 1501090, the waiting readers wake and their
// reads fail. The loader goes on with other blocks.
#include <atomic>
#include <cstdint>
#include <optional>

#include "kernel/thread/enginethread.h"
#include "storage/big/blockmethod.h"
#include "storage/big/vazizirformat.h"
#include "win32/sync.h"
#include "win32/types.h"

namespace big {

class CompressedVazIzirArchive;
class BlockCache;
struct BlockCacheSlot;

// A request for one block. In memory it grows with the pointers; the block
// method of the archive travels with it, so that a shared cache expands
// every block by its own container's method.
struct BlockRequest {
  CompressedVazIzirArchive* mp_Archive;
  uint32_t mu32_Method;
  BlockRecord m_Block;
  uint8_t* mp_Raw;  // the stored bytes once read; null before
  uint8_t mu8_Urgent;  // 1: a reader waits for it; 0: read-ahead
  uint32_t mu32_Priority;
  float mf_Stamp;  // seconds of the engine clock when queued or promoted
  // 1 once a thread has taken the read request to expand it (the expander,
  // or a reader that would otherwise wait): the others leave it alone. It
  // stays listed, so that readers see it pending, until the expansion ends.
  uint8_t mu8_Taken;
};

inline constexpr int32_t kBlockLoadErrorCode = 1501090;
inline constexpr int32_t kBlockLoadErrorKind = 2;
// Pushes the loader's error record (kind and code above) to the bound error
// component; nothing when none is bound.
void ReportBlockLoadError();
inline constexpr uint32_t kBlockReadAttempts = 7;
inline constexpr float kReadAheadLifetime = 120.0f;
// Stored blocks read but not expanded yet, at most: the loader waits for the
// expander beyond that, which bounds the raw buffers the pool ever holds
// (they are all made with the loader, so steady reading allocates none).
inline constexpr uint32_t kRawBuffersInFlight = 4;
// Requests the list has room for from the start.
inline constexpr uint32_t kInitialRequestCapacity = 64;
// Blocks queued after a demand when the reads are contiguous.
inline constexpr uint32_t kDemandReadAhead = 2;
// Rounds a thread polls for its next event before it blocks: a hand-off
// between the reader, loader and expander threads costs a futex sleep and
// wake-up each, longer than the work of a small block. Each round is one
// pause instruction (about 10-70 ns). The loader and expander poll for the
// next request, which a reader going from one read to the next sends
// within microseconds; a reader polls long enough to cover the reading
// and expansion of a 512 KB block of game data (0.5-0.6 ms on a busy
// machine, about 30 ns a round here) before it takes a queued block to
// expand itself: sooner, it finds the block it waits for half done by a
// block thread and is held up expanding another while that one is ready.
inline constexpr uint32_t kHandOffPollRounds = 2048;
inline constexpr uint32_t kReaderPollRounds = 32768;
// The fewest threads that expand at once while one reader streams: the
// reader, the loader thread and one expander thread.
inline constexpr uint32_t kPipelineThreads = 3;
// Expander threads at most. A block of game data takes several times as
// long to expand as read() takes to copy it (about 0.35-0.5 ms against
// 0.05 ms for 512 KB), so a streaming reader keeps every expanding thread
// it can get busy: half of read()'s speed needs five to six blocks
// expanding at once, which eight expanders, the loader thread and the
// reader give with room to spare on a machine that has the processors.
inline constexpr uint32_t kMaxBlockExpanders = 8;
// The expander threads of a process that may run on `processors`
// processors: all but two of them (the reader's and the loader thread's),
// at least one and at most kMaxBlockExpanders.
uint32_t BlockExpandersFor(uint32_t processors);
// The blocks a streaming reader keeps in flight for `blockThreads` block
// threads: half as many again as there are threads. With one each, a
// thread that finishes early has nothing to take until the reader moves
// on, and every wake-up or time slice lost on the way stalls the reader on
// the oldest block; the spare half keeps the threads busy through that.
uint32_t BlocksInFlightFor(uint32_t blockThreads);
// The slots a cache lends to streaming readers beyond its budget of
// `slots`: what it takes for the reader's block, one being refilled and
// the blocks in flight for the block threads (`expanders` and the loader
// thread), as far as the archive has blocks. So a streamed cache holds at
// most 15 blocks with kMaxBlockExpanders, or its budget when that is more
// (7.5 MB of 512 KB blocks at most; a world archive's 3 MB borrows 4.5 MB).
uint32_t LentSlotsFor(uint32_t slots, uint32_t expanders, uint32_t blocks);
// The blocks a reader streaming through an archive keeps queued ahead of
// the one it reads: the archive's read-ahead count, or more when the block
// threads (`expanders` and the loader thread) could expand more at once
// (the blocks in flight for them), as far as the cache has slots beside
// the reader's and one being refilled. An archive whose read-ahead count
// is 0 keeps none.
uint32_t StreamingReadAhead(uint32_t readAhead, uint32_t expanders, uint32_t cacheSlots);

// Where the pipeline's threads spend their time, summed over every thread
// in nanoseconds of the steady clock while the loader keeps times, with the
// acquisitions of the request-list lock (diagnostics and benchmarks). A
// reader's time beside its waits and expansions (copying out of slots and
// the bookkeeping of each read) is not clocked: it would cost each read of
// a cached block two clock reads. Nor is a block thread's idle time: a wait
// for work may begin long before the span being looked at.
enum PipelineTime : uint32_t {
  kTimeExpanding = 0,      // block threads: reading, checking and expanding blocks
  kTimeWaitingForSlot,     // block threads: read blocks queued but no slot to expand into
  kTimeListLock,           // every thread: taking the request-list lock
  kTimeReaderWaiting,      // readers: waiting for a block the block threads expand
  kTimeReaderExpanding,    // readers: reading, checking and expanding blocks themselves
  kPipelineTimeCount
};
struct PipelineTimes {
  uint64_t mau64_Ns[kPipelineTimeCount] = {};
  uint64_t mu64_ListLocks = 0;
};
// Nanoseconds of the steady clock, for the times above.
uint64_t PipelineNow();

// Counts the signals of one event, so that a thread can poll for the next
// one before it blocks on the event, and sets the event only for a thread
// that blocks (or is about to): a signal to a polling thread costs no
// system call and leaves nothing behind. Polling never consumes the event.
class SignalCount {
 public:
  // What SleepPast answers when the count had moved and it did not block.
  static constexpr win32::DWORD kMovedBeforeSleeping = 0xFFFF0000u;

  void Bump() { mu32_Count.fetch_add(1); }
  uint32_t Get() const { return mu32_Count.load(std::memory_order_acquire); }
  // Counts a signal, then sets the event when a thread sleeps on it.
  void Signal(win32::HANDLE event);
  // Polls while the count is still seen, for at most budget rounds (what is
  // used is taken off). True when it moved. It yields its processor every
  // 256 rounds only when the process has fewer processors than
  // kPipelineThreads: with more, a thread that yields on a busy machine
  // waits behind the other runnable threads' time slices (2-3 ms a yield
  // with ten busy loops beside it), far longer than the block it polls for.
  bool PollPast(uint32_t seen, uint32_t& budget) const;
  // Blocks on the event for at most milliseconds unless the count has
  // moved past seen: WAIT_OBJECT_0 when it took the event's signal,
  // WAIT_TIMEOUT, or kMovedBeforeSleeping. Either the sleeper sees the
  // count move or the signaller sees the sleeper, so no signal is lost.
  win32::DWORD SleepPast(win32::HANDLE event, uint32_t seen, win32::DWORD milliseconds);
  // Events set so far (diagnostics and tests).
  uint32_t GetEventsSet() const { return mu32_EventsSet.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> mu32_Count{0};
  std::atomic<uint32_t> mu32_Sleepers{0};
  std::atomic<uint32_t> mu32_EventsSet{0};
};

// Pooled raw-block buffers (64-byte aligned, of the largest raw-buffer size
// of any archive opened), never freed while the loader lives.
class RawBlockPool {
 public:
  explicit RawBlockPool(uint32_t bufferSize);
  ~RawBlockPool();
  RawBlockPool(const RawBlockPool&) = delete;
  RawBlockPool& operator=(const RawBlockPool&) = delete;

  // Grows the free buffers to the current size and makes buffers up to
  // count, ahead of need.
  void Prefill(uint32_t count);
  void SetBufferSize(uint32_t size);
  uint32_t GetBufferSize();
  // A buffer of the current size; null when memory is exhausted.
  uint8_t* Acquire();
  void Release(uint8_t* buffer);
  uint32_t GetBufferCount();

 private:
  struct Buffer {
    uint8_t* mp_Data;
    uint32_t mu32_Size;
  };
  bool Push(Buffer*& list, uint32_t& count, uint32_t& capacity, Buffer buffer);

  uint32_t mu32_BufferSize;
  Buffer* mp_Free = nullptr;
  uint32_t mu32_FreeCount = 0;
  uint32_t mu32_FreeCapacity = 0;
  Buffer* mp_Used = nullptr;
  uint32_t mu32_UsedCount = 0;
  uint32_t mu32_UsedCapacity = 0;
  win32::HANDLE m_Mutex;
};

class BlockLoader;

class BlockExpander : public EngineThread {
 public:
  explicit BlockExpander(BlockLoader* loader);
  ~BlockExpander() override;
  uint32_t Run() override;

  void Pause();
  void Resume();
  void Shutdown();
  // Wakes the thread: a request got its stored bytes, or a slot was freed.
  void Wake();
  win32::HANDLE GetProcessedEvent() const { return m_ProcessedEvent; }
  // Signals the processed event: a block is expanded or has failed.
  void SignalProcessed();
  SignalCount& GetProcessedCount() { return m_Processed; }
  // A reader let go of a slot: wakes the thread only while it waits for a
  // free one (an idle expander is not woken by every read).
  void SlotReleased();
  // Signals sent to the thread so far (diagnostics and tests).
  uint32_t GetWakeCount() const { return m_Requested.Get(); }
  // True while the thread expands a block.
  bool IsWorking() const { return mb_Working.load(std::memory_order_relaxed); }

 private:
  bool ExpandOne();

  BlockLoader* mp_Loader;
  std::atomic<uint8_t> mu8_Pause{0};
  // Set while read requests wait for a slot of a full cache; readers
  // letting go of a slot wake the thread only then.
  std::atomic<bool> mb_SlotWanted{false};
  std::atomic<bool> mb_Working{false};
  win32::HANDLE m_ProcessedEvent;  // "BlockExpandingProcessedWakeUpEvent"
  win32::HANDLE m_RequestEvent;    // "BlockExpandingRequestWakeUpEvent"
  SignalCount m_Processed;
  SignalCount m_Requested;
  win32::HANDLE m_Mutex;
  LzmaScratch m_Scratch;
};

class BlockLoader : public EngineThread {
 public:
  // The process's one loader, or null.
  static BlockLoader* Get();
  // Makes the loader when there is none (starting its threads) or raises
  // its buffer size, then counts one more user and waits until the
  // expander runs. False when the threads cannot be started.
  static bool Attach(uint32_t rawBufferSize);
  // Drops the archive's requests and its user; the last user stops and
  // deletes the loader.
  static void Release(CompressedVazIzirArchive* archive);

  uint32_t Run() override;

  void SetBufferSize(uint32_t size) { m_Pool.SetBufferSize(size); }
  // A demand for one block, with read-ahead of up to readAhead blocks after
  // it; a reader then waits for it.
  void Request(CompressedVazIzirArchive* archive, const BlockRecord& block, uint32_t readAhead);
  // A demand that the reader serves itself: when nobody holds or is reading
  // the block yet, a slot is claimed for it, its stored bytes are read,
  // checked and expanded on the calling thread, and the slot comes back
  // pinned. Null when the block is on its way already, the cache has no
  // slot to give, the method is LZMA (its decoder's memory belongs to the
  // block threads) or the read or check failed: the reader then goes
  // through Request, whose retries and error report stay as they are.
  // Only the first `needed` bytes of the block are expanded when its method
  // allows (the slot then holds that prefix as its range); 0 asks for all.
  BlockCacheSlot* ExpandForReader(CompressedVazIzirArchive* archive, const BlockRecord& block, uint32_t readAhead,
                                  uint32_t needed = 0);
  // A reader that would wait for a block expands, on its own thread, one of
  // the archive's requests that nobody has taken yet: a read one (the block
  // it waits for first, else the first in list order: read-ahead it reads
  // next), else read-ahead the loader is not reading (never the block it
  // waits for), which it reads and checks too. The block threads meanwhile
  // expand others, so three blocks are expanded at once, each by whoever
  // takes it first. A block that does not expand fails as on the block
  // threads; one read here that fails its check is dropped, and asked of
  // the loader (which retries and reports) when it is read.
  // False when there was nothing to take or no slot to expand into; LZMA
  // blocks are left to the threads.
  bool ExpandQueuedForReader(CompressedVazIzirArchive* archive, const BlockRecord& wanted);
  // Read-ahead of count blocks after block; staggered (flag 0) priorities
  // grow by 2 per step. The number of new requests.
  uint32_t Prefetch(uint32_t count, const BlockRecord& block, CompressedVazIzirArchive* archive, uint32_t flag);
  // True while a request for the block is queued.
  bool IsPending(const CompressedVazIzirArchive* archive, const BlockRecord& block);
  uint32_t Detach(CompressedVazIzirArchive* archive);
  void Shutdown();

  // The processed event and its count are the first expander's; every
  // block thread signals through them.
  win32::HANDLE GetProcessedEvent() const { return m_Expanders[0]->GetProcessedEvent(); }
  SignalCount& GetProcessedCount() { return m_Expanders[0]->GetProcessedCount(); }
  // Wakes one expander that is not expanding (the first one when all are).
  void WakeExpander();
  void SlotReleased();
  // Signals sent to the expanders so far, all of them together.
  uint32_t GetExpanderWakeCount() const;
  // Expander threads running.
  uint32_t GetExpanderCount() const { return mu32_ExpandersStarted.load(std::memory_order_acquire); }
  // Readers waiting for a block on the processed event. A reader woken for
  // another's block hands the wake-up on only when it is not alone.
  void BeginWait() { mu32_Waiters.fetch_add(1, std::memory_order_acq_rel); }
  void EndWait() { mu32_Waiters.fetch_sub(1, std::memory_order_acq_rel); }
  uint32_t GetWaiterCount() const { return mu32_Waiters.load(std::memory_order_acquire); }
  // Wake-ups handed on so far (diagnostics and tests).
  void CountHandOn() { mu32_HandOns.fetch_add(1, std::memory_order_relaxed); }
  uint32_t GetHandOnCount() const { return mu32_HandOns.load(std::memory_order_relaxed); }
  // Blocks readers expanded themselves so far (diagnostics and tests).
  uint32_t GetReaderExpansionCount() const { return mu32_ReaderExpansions.load(std::memory_order_relaxed); }
  // The times are kept only while switched on (off when the loader is
  // made: the clock is read a few times a block).
  void KeepTimes(bool on) { mb_KeepTimes.store(on, std::memory_order_relaxed); }
  // The times so far.
  PipelineTimes GetTimes() const;
  // The clock while times are kept, else 0, which AddTimeSince ignores.
  uint64_t Clock() const { return mb_KeepTimes.load(std::memory_order_relaxed) ? PipelineNow() : 0; }
  void AddTime(PipelineTime which, uint64_t ns) { m_Times[which].fetch_add(ns, std::memory_order_relaxed); }
  void AddTimeSince(PipelineTime which, uint64_t start) {
    if (start) AddTime(which, PipelineNow() - start);
  }
  RawBlockPool& GetPool() { return m_Pool; }
  // The request-list lock, which also guards the archives' failed-block
  // marks.
  void LockList() const;
  void UnlockList() const;
  uint32_t GetRequestCount();
  // A copy of request i in list order (tests and diagnostics).
  bool GetRequest(uint32_t i, BlockRequest* out);

 private:
  friend class BlockExpander;
  explicit BlockLoader(uint32_t rawBufferSize);
  ~BlockLoader() override;

  // Under the list mutex.
  int32_t FindByRange(const CompressedVazIzirArchive* archive, const BlockRecord& block) const;
  int32_t FindByOffset(const CompressedVazIzirArchive* archive, uint64_t offset) const;
  bool Append(const BlockRequest& request);
  void RemoveAt(uint32_t index);
  // A demand of the archive drops its read-ahead that is not read yet.
  void CancelReadAhead(const CompressedVazIzirArchive* archive);
  void Sort();
  void Fail(CompressedVazIzirArchive* archive, const BlockRecord& block);
  bool ReadBlock(BlockRequest& request);
  bool LoadOne();
  // Expands a read request into a slot taken for it, frees its raw buffer
  // and ends the request (filled, or failed with the loader's error);
  // waiting readers are signalled. On the expander thread, on the loader
  // thread for a block a reader waits for, or on a reader's thread.
  bool Expand(const BlockRequest& request, BlockCacheSlot* slot, LzmaScratch* scratch, bool byReader);
  // Reads, checks and expands the block into a slot claimed for it, on the
  // calling thread, and ends the fill in the given state; the slot is free
  // again when it fails. A block that passes its check but does not expand
  // is marked failed with the loader's error. needed as for ExpandForReader.
  bool FillForReader(CompressedVazIzirArchive* archive, const BlockRecord& block, BlockCacheSlot* slot,
                     uint32_t needed, uint32_t state, bool byReader);
  // Under the list mutex: the first request from index `from` on that is
  // due, unread, untaken and not the loader's current one; -1 when none.
  int32_t FindDueUnread(uint32_t from) const;
  // On the expander: claims a slot for the first such request and reads,
  // checks and expands it there. False when there was none or no slot.
  bool ReadAndExpandDue();
  // Reads, checks and expands a request taken off the list into the slot
  // claimed for it, as FillForReader.
  void FillQueued(const BlockRequest& request, BlockCacheSlot* slot, bool byReader);
  // Signals the loader's request event: a request was queued or promoted,
  // or a raw buffer came free.
  void SignalRequest();
  // Wakes one expander that is not expanding; false when all are.
  bool WakeIdleExpander();
  // Raw buffers made ahead of need: one for each thread that may read at
  // once, at least kRawBuffersInFlight.
  uint32_t RawBuffersWanted() const;

  void SignalProcessed() { m_Expanders[0]->SignalProcessed(); }

  // Made with the loader (as many as BlockExpandersFor gives the machine);
  // the first mu32_ExpandersStarted of them run.
  std::optional<BlockExpander> m_Expanders[kMaxBlockExpanders];
  uint32_t mu32_ExpanderCount = 0;
  std::atomic<uint32_t> mu32_ExpandersStarted{0};
  RawBlockPool m_Pool;
  uint32_t mu32_Users = 0;
  std::atomic<uint8_t> mu8_Pause{0};
  std::atomic<bool> mb_ExpanderFailed{false};
  // Set by the loader thread once starting the expander has returned: the
  // expander may signal that it runs before its thread handle is stored,
  // and a Close right after Open stops it through that handle.
  std::atomic<bool> mb_ExpanderStartReturned{false};
  std::atomic<uint32_t> mu32_Waiters{0};
  std::atomic<uint32_t> mu32_HandOns{0};
  std::atomic<uint32_t> mu32_ReaderExpansions{0};
  mutable std::atomic<uint64_t> m_Times[kPipelineTimeCount] = {};
  mutable std::atomic<uint64_t> mu64_ListLocks{0};
  std::atomic<bool> mb_KeepTimes{false};
  // True while the loader thread reads and expands a block: new requests
  // then wake the expander too.
  std::atomic<bool> mb_Working{false};
  win32::HANDLE m_WorkMutex;
  // Taken by every block thread and reader several times a block, for a
  // few microseconds each: a critical section, whose waiters compete for it
  // when it comes free, rather than a mutex, which is handed to the first
  // queued waiter and stays taken until that thread has been woken.
  mutable win32::CRITICAL_SECTION m_ListMutex;
  win32::HANDLE m_RequestEvent;  // "BlockLoadingRequestWakeUpEvent"
  SignalCount m_Requested;
  LzmaScratch m_Scratch;
  BlockRequest m_Current{};
  bool mb_HasCurrent = false;
  BlockRequest* mp_Requests = nullptr;
  uint32_t mu32_RequestCount = 0;
  uint32_t mu32_RequestCapacity = 0;
};

// "ExpandThreadRunning": the process-wide manual-reset event the expander
// sets when it starts.
win32::HANDLE GetExpandThreadRunningEvent();

}  // namespace big
