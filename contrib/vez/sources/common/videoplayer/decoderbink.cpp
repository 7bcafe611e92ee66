/*
 * Plays Bink video for the player, with the decoding done on Bink's own threads straight into
 * plane memory that the renderer supplies. Open reads the header and hands size, frame count and
 * rate to the owner; AttachRenderer then gives Bink the planes and starts the first decode. After
 * that one decode is kept running ahead: DecodeNext waits for it, notes its frame and buffer and
 * starts the next, DecodeTo repeats this up to the wanted frame, and Prepare marks the result as
 * offered. The threads are shared by all decoders, so they outlive any single Close.
 */
#include "videoplayer/decoderbink.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "videoplayer/player.h"

namespace videoplayer {

namespace {

// One bit per Bink thread number: threads 0 and 2 running give 5.
std::atomic<uint32_t> g_StartedThreads{0};

void* BinkAllocate(uint64_t size) {
  return Alloc(static_cast<size_t>(size), 32, __FILE__, "videoplayer::Decoder_Bink_Base::Bink_Allocate", 410);
}
void BinkRelease(void* memory) { Free(memory); }

// Reads the container through a videoplayer::File; the file stays the
// player's (closed by the decoder's close).
class FileStream final : public binkapi::BinkIOStream {
 public:
  explicit FileStream(File* file) : m_pFile(file) {}
  uint64_t Size() override { return m_pFile->GetSize(); }
  // A failed seek, a seek that lands elsewhere, a failed read and a negative count all report 0
  // bytes; the count is also capped at the requested length.
  uint32_t Read(uint64_t offset, void* destination, uint32_t length) override {
    int64_t count = 0;
    if (!m_pFile->Seek(offset) || m_pFile->GetPosition() != offset) return 0;
    if (!m_pFile->Read(destination, length, &count) || count < 0) return 0;
    return static_cast<uint32_t>(std::min<int64_t>(count, length));
  }

 private:
  File* m_pFile;
};

}  // namespace

Decoder_Bink_Base::~Decoder_Bink_Base() { Close(); }

uint32_t Decoder_Bink_Base::GetStartedThreads() { return g_StartedThreads.load(); }

void Decoder_Bink_Base::StopStartedThreads() {
  // Taking the mask and clearing it in one step keeps two callers from stopping the same thread,
  // and lets SetDecoderAffinity start it again later.
  const uint32_t mask = g_StartedThreads.exchange(0);
  for (int32_t thread = 0; thread < 32; ++thread) {
    if (mask & (1u << thread)) {
      binkapi::BinkRequestStopAsyncThread(thread);
      binkapi::BinkWaitStopAsyncThread(thread);
    }
  }
}

bool Decoder_Bink_Base::FileIOOpen(binkapi::BinkIO& io, const void* name, uint32_t) {
  // The name is not a path here but the File pointer itself, which must already be open.
  File* file = static_cast<File*>(const_cast<void*>(name));
  if (!file || !file->IsOpen()) return false;
  io.stream = new (std::nothrow) FileStream(file);
  return io.stream != nullptr;
}

void Decoder_Bink_Base::SetDecoderAffinity(int32_t thread) {
  m_Thread = thread;
  const uint32_t bit = 1u << (static_cast<uint32_t>(thread) & 31);
  // The bit is set only after a successful start, so a failed start is tried again on the next
  // call.
  if (!(g_StartedThreads.load() & bit) && binkapi::BinkStartAsyncThread(thread, nullptr)) g_StartedThreads |= bit;
}

void Decoder_Bink_Base::EnsureThread() {
  if (m_Thread >= 0) return;
  LogError("SetDecoderAffinity() not called before opening the decoder, defaulted to thread 0.");
  SetDecoderAffinity(0);
}

bool Decoder_Bink_Base::Open(Clock* clock) {
  m_PauseApplied = m_PauseRequested = false;
  Close();
  // Must precede BinkOpen, so that what Bink allocates for this video already goes through the
  // player's allocator.
  binkapi::BinkSetMemory(&BinkAllocate, &BinkRelease);
  Extract* owner = m_pOwner;
  File* file = owner ? owner->m_Desc.file : nullptr;
  if (!file || !file->Open()) {
    Close();
    return false;
  }
  IOMode io;
  file->GetIOMode(io);
  uint32_t flags = 0x08100400;
  switch (io.mode) {
    case 1:
      flags = 0x08900400;
      break;
    case 2:
      // Mode 2 reads through a callback supplied by the file, so it cannot go on without one.
      if (!io.open) {
        Close();
        return false;
      }
      binkapi::BinkSetIO(io.open);
      flags = 0x0A100400;
      break;
    case 3:
      flags = 0x0C100400;
      break;
    default:
      break;
  }
  const uint32_t tracks[4] = {0, 1, 2, 3};
  binkapi::BinkSetSoundTrack(4, tracks);
  m_pHandle = binkapi::BinkOpen(file->GetOpenName(), flags);
  if (!m_pHandle) {
    Close();
    return false;
  }
  VideoInfo info;
  info.width = static_cast<int32_t>(m_pHandle->width);
  info.height = static_cast<int32_t>(m_pHandle->height);
  info.frameCount = static_cast<int32_t>(m_pHandle->frames);
  // The rate is a fraction: 30000 over 1001 gives about 29.97 frames per second.
  info.frameRate = static_cast<double>(m_pHandle->frameRate) / static_cast<double>(m_pHandle->frameRateDiv);
  owner->SetInfo(info, clock);
  m_NewFrame = false;
  return true;
}

void Decoder_Bink_Base::ReleaseFrameBuffers() {
  // A running decode may still be writing into the planes, so it has to finish before their
  // pointers are dropped.
  if (m_pHandle) binkapi::BinkDoFrameAsyncWait(m_pHandle, -1);
  // The renderer owns the plane memory.
  for (binkapi::BinkPlaneSet& set : m_Buffers.sets) {
    set.y.memory = set.cr.memory = set.cb.memory = set.a.memory = nullptr;
  }
  // Seek takes a set count of 0 to mean that no planes are registered.
  m_Buffers.setCount = 0;
  m_Buffers.currentSet = 0;
}

// The order matters: the decode is finished while the handle is still valid, and the file is
// closed only after the handle that reads from it. Repeated calls do no harm, as the handle is
// nulled.
void Decoder_Bink_Base::Close() {
  ReleaseFrameBuffers();
  if (m_pHandle) binkapi::BinkClose(m_pHandle);
  m_pHandle = nullptr;
  if (m_pOwner && m_pOwner->m_Desc.file) m_pOwner->m_Desc.file->Close();
  m_DecodedFrame = m_OfferedFrame = -1;
  m_DecodeWatch.Reset();
  m_SecondWatch.Reset();
}

bool Decoder_Bink_Base::AttachRenderer(Renderer* renderer) {
  if (!m_pHandle) return true;
  if (!renderer || !m_pOwner) return false;
  binkapi::BinkGetFrameBuffersInfo(m_pHandle, &m_Buffers);
  // The first buffer set alone decides whether the video has alpha.
  const int32_t format = m_Buffers.sets[0].a.allocate ? kFormatYCrCbA : kFormatYCrCb;
  if (!renderer->Configure(m_pOwner->m_Info.width, m_pOwner->m_Info.height, format, false)) return false;
  return RegisterFrameBuffers(renderer);
}

bool Decoder_Bink_Base::RegisterFrameBuffers(Renderer* renderer) {
  const int32_t lumaWidth = static_cast<int32_t>(m_Buffers.lumaWidth);
  const int32_t lumaHeight = static_cast<int32_t>(m_Buffers.lumaHeight);
  const int32_t chromaWidth = static_cast<int32_t>(m_Buffers.chromaWidth);
  const int32_t chromaHeight = static_cast<int32_t>(m_Buffers.chromaHeight);
  for (int32_t i = 0; i < m_Buffers.setCount && i < binkapi::kBinkMaxSets; ++i) {
    binkapi::BinkPlaneSet& set = m_Buffers.sets[i];
    struct Entry {
      binkapi::BinkPlane* plane;
      int32_t number;
      int32_t width;
      int32_t height;
    };
    const Entry entries[4] = {{&set.y, kPlaneY, lumaWidth, lumaHeight},
                              {&set.cr, kPlaneCr, chromaWidth, chromaHeight},
                              {&set.cb, kPlaneCb, chromaWidth, chromaHeight},
                              {&set.a, kPlaneA, lumaWidth, lumaHeight}};
    for (const Entry& entry : entries) {
      if (!entry.plane->allocate) continue;
      void* memory = nullptr;
      int32_t pitch = 0;
      // The set index doubles as the renderer's buffer index, matching what DecodeNext later
      // stores in m_BufferIndex. A pitch below the width is refused because rows would overlap.
      if (!renderer->CreatePlane(&memory, &pitch, i, entry.number, entry.width, entry.height) || !memory ||
          pitch < entry.width) {
        ReleaseFrameBuffers();
        return false;
      }
      entry.plane->memory = memory;
      entry.plane->pitch = static_cast<uint32_t>(pitch);
    }
  }
  binkapi::BinkRegisterFrameBuffers(m_pHandle, &m_Buffers);
  EnsureThread();
  const uint32_t thread = static_cast<uint32_t>(m_Thread);
  // Starts the decode that the first DecodeNext will wait for.
  if (binkapi::BinkDoFrameAsync(m_pHandle, thread, thread) != 1) {
    ReleaseFrameBuffers();
    return false;
  }
  return true;
}

// Returns 0 when a decode has finished, 1 on failure and 2 when the wait ran out with the decode
// still running; only 0 updates m_DecodedFrame.
int32_t Decoder_Bink_Base::DecodeNext() {
  m_DecodeWatch.Start();
  if (m_PauseRequested != m_PauseApplied) {
    binkapi::BinkPause(m_pHandle, m_PauseRequested ? 1 : 0);
    m_PauseApplied = m_PauseRequested;
  }
  if (!binkapi::BinkDoFrameAsyncWait(m_pHandle, 30000)) {
    m_DecodeWatch.Stop();
    return 2;
  }
  // What the finished decode left, read before the next one starts.
  m_BufferIndex = static_cast<int32_t>(m_pHandle->frameBuffers.currentSet);
  // Bink counts frames from 1 and the player from 0, so Bink's frame 1 is stored as 0.
  const int32_t finished = static_cast<int32_t>(m_pHandle->lastFrameNum) - 1;
  bool failed = m_pHandle->readError != 0;
  // At the last frame nothing more is started; a further call finds the same frame again, which
  // DecodeTo takes as the end.
  if (!failed && m_pHandle->frameNum < m_pHandle->frames) {
    binkapi::BinkNextFrame(m_pHandle);
    const uint32_t thread = static_cast<uint32_t>(m_Thread);
    failed = binkapi::BinkDoFrameAsync(m_pHandle, thread, thread) != 1;
  }
  if (failed) {
    LogError("Cannot decode the frame %i.", static_cast<int32_t>(m_pHandle->frameNum) - 1);
    m_DecodeWatch.Stop();
    return 1;
  }
  m_DecodeWatch.Stop();
  m_DecodedFrame = finished;
  return 0;
}

bool Decoder_Bink_Base::DecodeTo(int32_t frame) {
  if (!m_pHandle) return false;
  while (m_DecodedFrame < frame) {
    const int32_t before = m_DecodedFrame;
    const int32_t result = DecodeNext();
    if (result == 1) return false;
    if (result == 2) return true;  // not finished yet: again next update
    if (m_DecodedFrame == before) break;  // nothing newer: the end of the video
  }
  // Frames decoded on the way are dropped; the newest is offered.
  if (m_DecodedFrame != m_OfferedFrame) m_NewFrame = true;
  return true;
}

bool Decoder_Bink_Base::Seek(int32_t frame, bool quick) {
  if (!m_pHandle) return false;
  // The position may only be moved once the running decode is done.
  binkapi::BinkDoFrameAsyncWait(m_pHandle, -1);
  // Negative frames are clamped to the start, and 1 is added for Bink's numbering: frame 10
  // becomes 11.
  binkapi::BinkGoto(m_pHandle, static_cast<uint32_t>(std::max(frame, 0)) + 1, quick ? 1 : 0);
  if (m_Buffers.setCount == 0) {
    // No plane memory yet (a seek right after the open): the first decode,
    // started when the renderer is attached, is the frame landed on.
    m_DecodedFrame = static_cast<int32_t>(m_pHandle->frameNum) - 2;
    m_OfferedFrame = m_DecodedFrame - 1;
    m_NewFrame = true;
    return true;
  }
  EnsureThread();
  const uint32_t thread = static_cast<uint32_t>(m_Thread);
  binkapi::BinkDoFrameAsync(m_pHandle, thread, thread);
  if (DecodeNext() == 1) return false;
  // Made to differ from the decoded frame, so that landing on the frame already shown offers it
  // again.
  m_OfferedFrame = m_DecodedFrame - 1;
  m_NewFrame = true;
  return true;
}

bool Decoder_Bink_Base::Prepare(Renderer*) {
  m_OfferedFrame = m_DecodedFrame;
  m_NewFrame = false;
  return true;
}

void Decoder_Bink_Base::CopyToBuffer(void* destination, int32_t pitch, int32_t height) {
  // A negative height would turn into a huge unsigned one.
  if (m_pHandle && height > 0) {
    binkapi::BinkCopyToBuffer(m_pHandle, destination, pitch, static_cast<uint32_t>(height), 0, 0, 0x80000003);
  }
}

Decoder_Bink* Decoder_Bink::Create() {
  // The block comes from Alloc, so it must go back through DestroyAndFree, not delete.
  void* block = Alloc(sizeof(Decoder_Bink), -1, __FILE__, "videoplayer::Decoder_Bink_Base::operator new", 315);
  return block ? new (block) Decoder_Bink() : nullptr;
}

Decoder_Bink::Decoder_Bink() { m_Release = &DestroyAndFree; }

void Decoder_Bink::DestroyAndFree(Decoder* decoder) {
  if (!decoder) return;
  decoder->~Decoder();
  Free(decoder);
}

}  // namespace videoplayer
