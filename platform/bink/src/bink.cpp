/*
 * Opens a ZVID container, checks its header and frame table, and copies raw frames into the plane
 * sets a player registered. Both decode calls end in DecodeCurrent, run by the caller or by a
 * pooled worker that takes handles from a ring queue. The pending flag, kept under the state's
 * mutex, joins the two: calls that move the frame number, replace the planes or free the handle
 * first wait for it to clear. A player opens, asks for plane sizes, registers its memory, then
 * decodes and steps, paced by a clock that the first BinkWait starts.
 */
#include "bink/bink.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bink/zvid.h"
#include "win32/system.h"

namespace binkapi {

namespace {

void* DefaultAlloc(uint64_t size) { return std::malloc(static_cast<size_t>(size)); }
void DefaultFree(void* memory) { std::free(memory); }

std::atomic<BinkAllocFunction> g_Alloc{nullptr};
std::atomic<BinkFreeFunction> g_Free{nullptr};

// The function is looked up at each call, as in LibFree, so a block goes back through whatever
// pair is set at that moment. The pair must stay the same while a handle is open.
void* LibAlloc(uint64_t size) {
  BinkAllocFunction allocate = g_Alloc.load();
  return allocate ? allocate(size) : DefaultAlloc(size);
}
void LibFree(void* memory) {
  if (!memory) return;
  BinkFreeFunction release = g_Free.load();
  if (release) {
    release(memory);
  } else {
    DefaultFree(memory);
  }
}

// Settings of the next open on this thread.
struct PendingOpen {
  BinkIOOpenFunction io = nullptr;
  uint32_t ioSize = 0;
};
// BinkOpen copies and resets this, so the settings serve one open, even one that fails.
thread_local PendingOpen t_Pending;

class FileStream final : public BinkIOStream {
 public:
  explicit FileStream(std::FILE* file) : m_File(file) {}
  ~FileStream() override { std::fclose(m_File); }
  uint64_t Size() override {
    // A failed seek or tell gives size 0, which ReadContainer refuses as too short for a header.
    if (std::fseek(m_File, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(m_File);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
  }
  uint32_t Read(uint64_t offset, void* destination, uint32_t length) override {
    // Table offsets may lie near the top of the unsigned 64-bit range, where a signed off_t would
    // turn negative. Such a read returns nothing and so sets the read-error flag.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    if (fseeko(m_File, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return static_cast<uint32_t>(std::fread(destination, 1, length, m_File));
  }

 private:
  std::FILE* m_File;
};

bool OpenFileIO(BinkIO& io, const void* name, uint32_t) {
  if (!name) return false;
  std::FILE* file = std::fopen(static_cast<const char*>(name), "rb");
  if (!file) return false;
  // From here the stream owns the file and closes it in its destructor; without a stream it has to
  // be closed by hand.
  io.stream = new (std::nothrow) FileStream(file);
  if (!io.stream) {
    std::fclose(file);
    return false;
  }
  return true;
}

// Built byte by byte, so neither alignment nor the host's byte order matters. Widening before the
// shift keeps a top byte of 0x80 or more out of signed int.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t ReadU64(const uint8_t* p) { return uint64_t{ReadU32(p)} | uint64_t{ReadU32(p + 4)} << 32; }

}  // namespace

// While a background decode is outstanding, the worker uses the stream, offsets and scratch
// without holding the mutex. Other calls must see pending clear before they touch them.
struct BinkState {
  BinkIO io{};
  uint64_t frameSize = 0;
  bool alpha = false;
  uint8_t* keyBits = nullptr;
  uint64_t* offsets = nullptr;
  // Room for one whole stored frame. Reading into it first means a short read never leaves half a
  // picture in the registered planes.
  uint8_t* scratch = nullptr;
  bool willLoop = false;
  bool registered = false;
  // Timing of BinkWait and BinkShouldSkip.
  bool clockStarted = false;
  uint32_t clockStart = 0;
  // Frame that was due at clockStart; due times are differences from this frame.
  uint32_t clockFrame = 1;
  // Background decode: outstanding while pending is set.
  std::mutex mutex;
  std::condition_variable done;
  bool pending = false;
};

namespace {

// Reads frame handle->frameNum into the set after the current one.
void DecodeCurrent(BinkHandle* handle) {
  // Runs without the state's lock, so the caller has to make sure that no other decode of this
  // handle is under way.
  BinkState* state = handle->state;
  const uint32_t frame = handle->frameNum;
  if (frame < 1 || frame > handle->frames) return;
  const uint64_t offset = state->offsets[frame - 1];
  // The narrowing loses nothing: the largest picture, 8192 x 8192 with alpha, takes 167772160
  // bytes.
  const uint32_t size = static_cast<uint32_t>(state->frameSize);
  if (state->io.stream->Read(offset, state->scratch, size) != size) {
    // currentSet and lastFrameNum stay too, so the last good frame remains the newest. A later
    // good read does not clear the flag.
    handle->readError = 1;
    return;
  }
  BinkFrameBuffers& buffers = handle->frameBuffers;
  uint32_t target = 0;
  if (state->registered && buffers.setCount > 0) {
    // With two sets the target alternates: from set 1, (1 + 1) % 2 gives set 0, and the newest
    // finished frame stays intact meanwhile.
    target = (buffers.currentSet + 1) % static_cast<uint32_t>(buffers.setCount);
    const BinkPlaneSet& set = buffers.sets[target];
    const uint32_t w = handle->width;
    const uint32_t h = handle->height;
    const uint32_t cw = ZvidChromaSide(w);
    const uint32_t ch = ZvidChromaSide(h);
    const uint8_t* source = state->scratch;
    auto copyPlane = [&](const BinkPlane& plane, uint32_t pw, uint32_t ph) {
      // A plane without memory, or with a pitch shorter than its rows, is passed over.
      if (plane.memory && plane.pitch >= pw) {
        for (uint32_t row = 0; row < ph; ++row) {
          std::memcpy(static_cast<uint8_t*>(plane.memory) + size_t{row} * plane.pitch, source + size_t{row} * pw, pw);
        }
      }
      // Stored rows have no padding. The source advances even for a plane that was passed over, or
      // the next plane would be read from the wrong place.
      source += size_t{pw} * ph;
    };
    copyPlane(set.y, w, h);
    copyPlane(set.cr, cw, ch);
    copyPlane(set.cb, cw, ch);
    if (state->alpha) copyPlane(set.a, w, h);
  }
  buffers.currentSet = target;
  handle->lastFrameNum = frame;
}

// One background thread: decodes the handles queued to it in order. The
// queue is a fixed ring (no allocation per frame); a handle has at most one
// decode outstanding.
constexpr uint32_t kWorkerQueue = 64;
// The mutex guards the ring and the stop request while the thread runs; running is guarded by
// g_WorkersMutex instead.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  BinkHandle* queue[kWorkerQueue] = {};
  uint32_t head = 0;
  uint32_t count = 0;
  std::thread thread;
  bool running = false;
  bool stopRequested = false;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopRequested || count > 0; });
      // Reaching this with an empty ring means a stop was requested. With work left the loop goes
      // on until the ring is drained, so a queued handle still gets its pending flag cleared.
      if (count == 0) break;
      BinkHandle* handle = queue[head];
      head = (head + 1) % kWorkerQueue;
      --count;
      // Reading and copying happen unlocked so that callers can queue meanwhile. The worker also
      // never holds its own lock and a state's lock together.
      lock.unlock();
      DecodeCurrent(handle);
      {
        // Notified under the state's lock: once a waiter sees the decode
        // done it may close the handle and free its state, so nothing of
        // the handle is touched after this lock is let go.
        std::lock_guard stateLock(handle->state->mutex);
        handle->state->pending = false;
        handle->decoding = 0;
        handle->state->done.notify_all();
      }
      lock.lock();
    }
  }
};

constexpr int32_t kWorkerCount = 8;
std::mutex g_WorkersMutex;

// Threads still running when the process ends are stopped and joined.
struct WorkerPool {
  Worker workers[kWorkerCount];
  ~WorkerPool() {
    for (Worker& worker : workers) {
      {
        // Set under the lock, or the worker could test the flag, miss the notification and then
        // sleep for good.
        std::lock_guard lock(worker.mutex);
        worker.stopRequested = true;
      }
      worker.wake.notify_all();
      // Destroying a std::thread that is still joinable would terminate the process.
      if (worker.thread.joinable()) worker.thread.join();
    }
  }
};
WorkerPool g_Pool;
Worker (&g_Workers)[kWorkerCount] = g_Pool.workers;

// A negative thread number arrives as a huge unsigned value and fails the range check.
Worker* RunningWorker(uint32_t thread) {
  if (thread >= static_cast<uint32_t>(kWorkerCount)) return nullptr;
  std::lock_guard lock(g_WorkersMutex);
  return g_Workers[thread].running ? &g_Workers[thread] : nullptr;
}

// Also takes a half-built state, since null blocks and a null stream are skipped. The stream must
// come from new. The state lives in a LibAlloc block, so its destructor is called by hand before
// the block is released.
void ReleaseState(BinkState* state) {
  if (!state) return;
  delete state->io.stream;
  LibFree(state->keyBits);
  LibFree(state->offsets);
  LibFree(state->scratch);
  state->~BinkState();
  LibFree(state);
}

// Reads and checks the header and frame table. Every count and offset is
// checked against the source's size before anything is allocated for it.
bool ReadContainer(BinkHandle* handle) {
  BinkState* state = handle->state;
  BinkIOStream* stream = state->io.stream;
  const uint64_t size = stream->Size();
  uint8_t header[kZvidHeaderSize];
  if (size < kZvidHeaderSize || stream->Read(0, header, kZvidHeaderSize) != kZvidHeaderSize) return false;
  if (std::memcmp(header, "ZVID", 4) != 0 || ReadU32(header + 4) != kZvidVersion) return false;
  const uint32_t width = ReadU32(header + 8);
  const uint32_t height = ReadU32(header + 12);
  const uint32_t frames = ReadU32(header + 16);
  const uint32_t rate = ReadU32(header + 20);
  const uint32_t rateDiv = ReadU32(header + 24);
  const uint32_t flags = ReadU32(header + 28);
  if (width < 1 || width > kZvidMaxSide || height < 1 || height > kZvidMaxSide) return false;
  if (frames < 1 || frames > kZvidMaxFrames || rate == 0 || rateDiv == 0) return false;
  if (flags & ~kZvidFlagAlpha) return false;
  const bool alpha = (flags & kZvidFlagAlpha) != 0;
  const uint64_t bitmapSize = (uint64_t{frames} + 7) / 8;
  const uint64_t tableOffset = ZvidTableOffset(frames);
  const uint64_t tableSize = uint64_t{frames} * kZvidTableEntrySize;
  // A count of 4000 needs 32 + 500 + 48000 = 48532 bytes before the first frame. The sum cannot
  // wrap because frames is already limited.
  if (tableOffset + tableSize > size) return false;
  const uint64_t frameSize = ZvidFrameSize(width, height, alpha);
  if (frameSize > UINT32_MAX) return false;

  // The bitmap and offsets belong to the state at once, so ReleaseState frees them on failure. The
  // raw table is temporary and is freed below on both outcomes.
  state->keyBits = static_cast<uint8_t*>(LibAlloc(bitmapSize));
  uint8_t* table = static_cast<uint8_t*>(LibAlloc(tableSize));
  state->offsets = static_cast<uint64_t*>(LibAlloc(uint64_t{frames} * sizeof(uint64_t)));
  bool ok = state->keyBits && table && state->offsets &&
            stream->Read(kZvidHeaderSize, state->keyBits, static_cast<uint32_t>(bitmapSize)) == bitmapSize &&
            stream->Read(tableOffset, table, static_cast<uint32_t>(tableSize)) == tableSize;
  // Each 12-byte entry is an offset followed by a size. The loop ends at the first bad entry.
  for (uint32_t i = 0; ok && i < frames; ++i) {
    const uint64_t offset = ReadU64(table + size_t{i} * kZvidTableEntrySize);
    const uint32_t frameBytes = ReadU32(table + size_t{i} * kZvidTableEntrySize + 8);
    // A frame past the end of the source is not refused here (the source
    // may be cut): reading it sets the read-error flag.
    ok = frameBytes == frameSize && offset >= tableOffset + tableSize && offset <= UINT64_MAX - frameSize;
    state->offsets[i] = offset;
  }
  LibFree(table);
  if (!ok) return false;
  state->scratch = static_cast<uint8_t*>(LibAlloc(frameSize));
  if (!state->scratch) return false;
  state->frameSize = frameSize;
  state->alpha = alpha;
  // The handle's public fields are filled after the last check, so a refused container leaves them
  // zero.
  handle->width = width;
  handle->height = height;
  handle->frames = frames;
  handle->frameRate = rate;
  handle->frameRateDiv = rateDiv;
  return true;
}

// Returns at once when nothing is pending. The worker reads frameNum when it gets to the handle,
// not when it was queued, so callers wait here before changing it.
void WaitDecode(BinkHandle* handle) {
  std::unique_lock lock(handle->state->mutex);
  handle->state->done.wait(lock, [&] { return !handle->state->pending; });
}

// Milliseconds from the first frame to the given 1-based frame.
uint32_t FrameDue(const BinkHandle* handle, uint32_t frame) {
  // At 30000/1001, frame 31 is due after 30 * 1000 * 1001 / 30000 = 1001 ms. The product needs 64
  // bits for long videos.
  return static_cast<uint32_t>(uint64_t{frame - 1} * 1000 * handle->frameRateDiv / handle->frameRate);
}

}  // namespace

void BinkSetMemory(BinkAllocFunction allocate, BinkFreeFunction release) {
  // Takes both functions or neither, so that memory from one allocator is not handed to the
  // other's release.
  g_Alloc.store(allocate && release ? allocate : nullptr);
  g_Free.store(allocate && release ? release : nullptr);
}

void BinkSetIO(BinkIOOpenFunction open) { t_Pending.io = open; }
void BinkSetIOSize(uint32_t size) { t_Pending.ioSize = size; }
void BinkSetSoundTrack(uint32_t, const uint32_t*) {}

// Calls the function at once and passes its result on; nothing is stored.
int32_t BinkSetSoundSystem(BinkSoundOpenFunction open, void* parameter) { return open ? open(parameter) : 0; }
int32_t BinkOpenXAudio2(void* parameter) { return parameter ? 1 : 0; }
void BinkSetSpeakerVolumes(BinkHandle*, uint32_t, const uint32_t*, const int32_t*, uint32_t) {}

BinkHandle* BinkOpen(const void* name, uint32_t flags) {
  const PendingOpen pending = t_Pending;
  t_Pending = PendingOpen{};
  void* handleBlock = LibAlloc(sizeof(BinkHandle));
  void* stateBlock = LibAlloc(sizeof(BinkState));
  if (!handleBlock || !stateBlock) {
    LibFree(handleBlock);
    LibFree(stateBlock);
    return nullptr;
  }
  BinkHandle* handle = new (handleBlock) BinkHandle{};
  handle->state = new (stateBlock) BinkState();
  // Filled in before the open function runs, so that it can read the size.
  handle->state->io.bufferSize = (flags & kBinkOpenIOSize) ? pending.ioSize : 0;
  const BinkIOOpenFunction open = pending.io ? pending.io : &OpenFileIO;
  // The order matters: ReadContainer needs the stream. If the open function refuses but has set a
  // stream, ReleaseState deletes that as well.
  if (!open(handle->state->io, name, flags) || !handle->state->io.stream || !ReadContainer(handle)) {
    ReleaseState(handle->state);
    LibFree(handle);
    return nullptr;
  }
  handle->frameNum = 1;
  return handle;
}

void BinkClose(BinkHandle* handle) {
  if (!handle) return;
  // A worker may still be using the state, which must outlive its decode.
  WaitDecode(handle);
  ReleaseState(handle->state);
  LibFree(handle);
}

// Clears the whole structure, so memory and pitch come back as null and 0 for the caller to fill.
// A 33 x 17 video reports chroma planes of 17 x 9.
void BinkGetFrameBuffersInfo(BinkHandle* handle, BinkFrameBuffers* buffers) {
  if (!handle || !buffers) return;
  *buffers = BinkFrameBuffers{};
  buffers->setCount = kBinkMaxSets;
  buffers->lumaWidth = handle->width;
  buffers->lumaHeight = handle->height;
  buffers->chromaWidth = ZvidChromaSide(handle->width);
  buffers->chromaHeight = ZvidChromaSide(handle->height);
  for (BinkPlaneSet& set : buffers->sets) {
    set.y.allocate = set.cr.allocate = set.cb.allocate = 1;
    set.a.allocate = handle->state->alpha ? 1 : 0;
  }
}

void BinkRegisterFrameBuffers(BinkHandle* handle, const BinkFrameBuffers* buffers) {
  if (!handle || !buffers) return;
  WaitDecode(handle);
  // Copies the pointers, not the planes: the caller's memory must last until other buffers are
  // registered or the handle is closed.
  handle->frameBuffers = *buffers;
  // The count serves as a modulus and bounds the set index, so it must not exceed the array.
  handle->frameBuffers.setCount = std::clamp(buffers->setCount, 0, kBinkMaxSets);
  // The first decode goes to set 0.
  handle->frameBuffers.currentSet = handle->frameBuffers.setCount > 0 ? handle->frameBuffers.setCount - 1 : 0;
  handle->state->registered = true;
}

bool BinkStartAsyncThread(int32_t thread, const void*) {
  if (thread < 0 || thread >= kWorkerCount) return false;
  std::lock_guard lock(g_WorkersMutex);
  Worker& worker = g_Workers[thread];
  if (worker.running) return true;
  if (worker.thread.joinable()) worker.thread.join();
  // No thread runs at this point, so the worker's own lock is not needed.
  worker.stopRequested = false;
  worker.running = true;
  worker.thread = std::thread([&worker] { worker.Run(); });
  return true;
}

bool BinkRequestStopAsyncThread(int32_t thread) {
  if (thread < 0 || thread >= kWorkerCount) return false;
  std::lock_guard lock(g_WorkersMutex);
  Worker& worker = g_Workers[thread];
  if (!worker.running) return false;
  {
    std::lock_guard workerLock(worker.mutex);
    worker.stopRequested = true;
  }
  worker.wake.notify_all();
  return true;
}

bool BinkWaitStopAsyncThread(int32_t thread) {
  if (thread < 0 || thread >= kWorkerCount) return false;
  std::lock_guard lock(g_WorkersMutex);
  Worker& worker = g_Workers[thread];
  if (!worker.running || !worker.stopRequested) return false;
  // Waits for the queued decodes to finish. Run never takes g_WorkersMutex, so joining while
  // holding it can complete.
  worker.thread.join();
  worker.running = false;
  worker.stopRequested = false;
  return true;
}

int32_t BinkDoFrame(BinkHandle* handle) {
  if (!handle) return 0;
  WaitDecode(handle);
  DecodeCurrent(handle);
  // Returns 1 after a failed read too; readError tells the difference.
  return 1;
}

int32_t BinkDoFrameAsync(BinkHandle* handle, uint32_t thread, uint32_t) {
  if (!handle) return 0;
  Worker* worker = RunningWorker(thread);
  if (!worker) return 0;
  // Keeps a handle to one outstanding decode, so it sits in at most one ring slot.
  WaitDecode(handle);
  {
    std::lock_guard lock(worker->mutex);
    // Refused before pending is set; otherwise later waits would never end.
    if (worker->count == kWorkerQueue) return 0;
    {
      std::lock_guard stateLock(handle->state->mutex);
      handle->state->pending = true;
      handle->decoding = 1;
    }
    // The first free slot, wrapping at the end: head 62 with 3 queued gives 65 % 64 = 1.
    worker->queue[(worker->head + worker->count) % kWorkerQueue] = handle;
    ++worker->count;
  }
  worker->wake.notify_all();
  return 1;
}

bool BinkDoFrameAsyncWait(BinkHandle* handle, int32_t milliseconds) {
  if (!handle) return true;
  std::unique_lock lock(handle->state->mutex);
  if (milliseconds < 0) {
    handle->state->done.wait(lock, [&] { return !handle->state->pending; });
    return true;
  }
  // Returns the condition's final value, so 0 milliseconds is a plain poll.
  return handle->state->done.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                      [&] { return !handle->state->pending; });
}

void BinkNextFrame(BinkHandle* handle) {
  if (!handle) return;
  WaitDecode(handle);
  if (handle->frameNum < handle->frames) {
    ++handle->frameNum;
  } else if (handle->state->willLoop) {
    handle->frameNum = 1;
    // The elapsed time still counts the pass just played, and against it the frames of the new
    // pass would all look late.
    handle->state->clockStarted = false;
  }
}

void BinkGoto(BinkHandle* handle, uint32_t frame, int32_t flags) {
  if (!handle) return;
  WaitDecode(handle);
  frame = std::clamp<uint32_t>(frame, 1, handle->frames);
  // Steps back until a set bit or frame 1, which needs no bit. With key frames 1, 6 and 11, frame
  // 9 tests bits 8, 7 and 6 and stops at bit 5, frame 6.
  if (flags & 1) {
    while (frame > 1 && !(handle->state->keyBits[(frame - 1) / 8] & (1u << ((frame - 1) & 7)))) --frame;
  }
  handle->frameNum = frame;
  handle->state->clockStarted = false;
}

int32_t BinkWait(BinkHandle* handle) {
  if (!handle || handle->paused) return 1;
  BinkState* state = handle->state;
  const uint32_t now = win32::timeGetTime();
  // The first call after an open, seek, loop or resume starts the clock at the current frame,
  // which is due immediately.
  if (!state->clockStarted) {
    state->clockStarted = true;
    state->clockStart = now;
    state->clockFrame = handle->frameNum;
    return 0;
  }
  const uint32_t due = FrameDue(handle, handle->frameNum) - FrameDue(handle, state->clockFrame);
  // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
  // is 32.
  return now - state->clockStart < due ? 1 : 0;
}

int32_t BinkShouldSkip(BinkHandle* handle) {
  if (!handle || handle->paused || !handle->state->clockStarted) return 0;
  BinkState* state = handle->state;
  // The last frame has no successor to measure against and is never skipped.
  if (handle->frameNum >= handle->frames) return 0;
  // At 25 frames a second, counted from frame 1, frame 3 is due at 80 ms and frame 4 at 120, so
  // frame 3 is skipped from 121 ms on.
  const uint32_t nextDue = FrameDue(handle, handle->frameNum + 1) - FrameDue(handle, state->clockFrame);
  return win32::timeGetTime() - state->clockStart > nextDue ? 1 : 0;
}

void BinkSetWillLoop(BinkHandle* handle, int32_t loop) {
  if (handle) handle->state->willLoop = loop != 0;
}

int32_t BinkPause(BinkHandle* handle, int32_t pause) {
  if (!handle) return 0;
  handle->paused = pause ? 1 : 0;
  // Restarting the clock on resume keeps the paused time from counting as lateness.
  if (!pause) handle->state->clockStarted = false;
  return handle->paused;
}

int32_t BinkCopyToBuffer(BinkHandle* handle, void* destination, int32_t pitch, uint32_t height, uint32_t x,
                         uint32_t y, uint32_t) {
  if (!handle || !destination || pitch <= 0 || handle->lastFrameNum == 0 || !handle->state->registered) return 0;
  WaitDecode(handle);
  const BinkFrameBuffers& buffers = handle->frameBuffers;
  const BinkPlaneSet& set = buffers.sets[buffers.currentSet % kBinkMaxSets];
  if (!set.y.memory || !set.cr.memory || !set.cb.memory) return 0;
  // x and y place the picture inside the destination, and what sticks out is cut off. With pitch
  // 16 and x = 1, at most 3 columns are written; a y at or past height writes none and still
  // returns 1.
  const uint32_t rows = height > y ? std::min(handle->height, height - y) : 0;
  const uint32_t pixelsPerRow = static_cast<uint32_t>(pitch) / 4;
  const uint32_t columns = pixelsPerRow > x ? std::min(handle->width, pixelsPerRow - x) : 0;
  for (uint32_t row = 0; row < rows; ++row) {
    uint8_t* out = static_cast<uint8_t*>(destination) + size_t{row + y} * static_cast<uint32_t>(pitch) + size_t{x} * 4;
    const uint8_t* luma = static_cast<const uint8_t*>(set.y.memory) + size_t{row} * set.y.pitch;
    // Two rows and two columns share a chroma sample. At width 33 the last column, 32, uses sample
    // 16, the last of 17.
    const uint8_t* cr = static_cast<const uint8_t*>(set.cr.memory) + size_t{row / 2} * set.cr.pitch;
    const uint8_t* cb = static_cast<const uint8_t*>(set.cb.memory) + size_t{row / 2} * set.cb.pitch;
    const uint8_t* alpha =
        handle->state->alpha && set.a.memory ? static_cast<const uint8_t*>(set.a.memory) + size_t{row} * set.a.pitch : nullptr;
    for (uint32_t column = 0; column < columns; ++column) {
      // Full-range conversion in 16.16 fixed point.
      const int32_t l = luma[column];
      // Chroma is stored around 128, which means no colour. With luma 100, cr 228 and cb 128, r is
      // 100 and b is 0, giving red 240, green 29 and blue 100.
      const int32_t r = cr[column / 2] - 128;
      const int32_t b = cb[column / 2] - 128;
      const int32_t red = l + ((91881 * r) >> 16);
      const int32_t green = l - ((22554 * b + 46802 * r) >> 16);
      const int32_t blue = l + ((116130 * b) >> 16);
      // Strong chroma pushes the sums outside a byte: luma 255 with r = 127 gives red 433, stored
      // as 255.
      out[column * 4 + 0] = static_cast<uint8_t>(std::clamp(blue, 0, 255));
      out[column * 4 + 1] = static_cast<uint8_t>(std::clamp(green, 0, 255));
      out[column * 4 + 2] = static_cast<uint8_t>(std::clamp(red, 0, 255));
      out[column * 4 + 3] = alpha ? alpha[column] : 255;
    }
  }
  return 1;
}

}  // namespace binkapi
