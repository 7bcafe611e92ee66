/*
 * Plays full-screen videos and pictures through the Bink library, each request on a thread of its
 * own. BinkPlayer makes a BinkVideo, starts its thread and lists it; Run opens or loads it, steps
 * through the frames, finishes and closes; a later Update joins the thread and deletes the video.
 * The thread holds the video's mutex except in short windows between steps, and that is where Stop
 * and Destroy get in. Videos share the frame renderer, the mask of decode threads and the count of
 * display holders. Where both mutexes are needed, the video's is taken before the frame
 * renderer's.
 */
#include "video/binkplayer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/image/image.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/sound.h"
#include "kernel/services/world/frame.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "win32/thread.h"
#include "zev/screenvideo.h"

namespace bink {

com::ClassDescriptor g_BinkPlayerDescriptor = com::MakeDescriptor<BinkPlayer>("bink::BinkPlayer");

namespace {

// The top eight bits stand for threads 0 to 7: thread 0 is bit 31, thread 7 is bit 24.
constexpr uint32_t kAllThreadsFree = 0xFF000000u;
std::atomic<uint32_t> g_FreeThreads{kAllThreadsFree};
// Playback threads share the one frame renderer: handing it textures,
// drawing and presenting, and taking textures back from it are one step at
// a time.
std::mutex g_FrameRendererMutex;
// Exclusive videos holding the display: the engine's flag stays set while
// any does, so one video's end does not hand the display back under
// another.
std::atomic<int32_t> g_DisplayHolders{0};

constexpr uint32_t kPlaybackStack = 0x10000;
constexpr uint32_t kPlaybackProcessor = 1;
constexpr uint32_t kNormalPriority = 3;

// Installed as a pair with BinkRelease by the BinkPlayer constructor; blocks are aligned to 32
// bytes, so they must go back through FreeAligned.
void* BinkAllocate(uint64_t size) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  return allocator ? allocator->AllocAligned(static_cast<size_t>(size), 32) : nullptr;
}

void BinkRelease(void* memory) {
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeAligned(memory);
}

// Runs before the video's thread starts, so the sound system is chosen by the time BinkOpen is
// called. Without an audio device the library's setting is left as it was.
void SelectSoundOutput() {
  slib::EngineInterface* sound = slib::g_pEngineInterface.Get();
  if (xaudio2::IXAudio2* device = sound ? sound->GetAudioDevice() : nullptr)
    binkapi::BinkSetSoundSystem(&binkapi::BinkOpenXAudio2, device);
}

// Claims the lowest free background thread and starts it; -1 when none is
// free or it cannot start.
int32_t ClaimThread() {
  for (int32_t n = 0; n < 8; ++n) {
    const uint32_t bit = 1u << (31 - n);
    uint32_t mask = g_FreeThreads.load();
    if (!(mask & bit)) continue;
    // The bit is cleared only if no other thread changed the mask since the load, so two videos
    // cannot claim one number. With mask 0x7F000000 thread 0 is taken; n = 1 tests 0x40000000 and
    // leaves 0x3F000000.
    if (!g_FreeThreads.compare_exchange_strong(mask, mask & ~bit)) {
      --n;  // the mask changed under us: look at this number again
      continue;
    }
    if (binkapi::BinkStartAsyncThread(n, nullptr)) return n;
    // A thread that fails to start gives its bit back and ends the search; higher numbers are not
    // tried.
    g_FreeThreads.fetch_or(bit);
    return -1;
  }
  return -1;
}

// The video library reads a VazIzir video through this stream.
class VazIzirStream final : public binkapi::BinkIOStream {
 public:
  // Takes over the stream: the destructor closes it.
  explicit VazIzirStream(ResourceStream* stream) : mp_Stream(stream) {}
  ~VazIzirStream() override {
    if (big::g_pInterface) big::g_pInterface->CloseFile(mp_Stream);
  }
  uint64_t Size() override { return mp_Stream->GetSize(); }
  uint32_t Read(uint64_t offset, void* destination, uint32_t length) override {
    // The bound is checked on the 64-bit offset, before the cast to 32 bits could wrap it to an
    // earlier position. Failure reads as 0 bytes.
    if (offset > mp_Stream->GetSize() || !mp_Stream->Seek(static_cast<uint32_t>(offset))) return 0;
    return mp_Stream->Read(destination, length);
  }

 private:
  ResourceStream* mp_Stream;
};

}  // namespace

// The IO open function of videos played by key: the name is the video.
struct BinkVazIzirIO {
  static bool Open(binkapi::BinkIO& io, const void* name, uint32_t) {
    // BinkVideo::Open passes itself as the name when it has a key, so this cast holds only for
    // opens made that way.
    const auto* video = static_cast<const BinkVideo*>(name);
    big::Interface* files = big::g_pInterface;
    if (!video || !files) return false;
    // The option is the inverse of flag bit 8: flags 0x100 give option 0, flags without that bit
    // give 1.
    const uint32_t option = (~(video->mu32_Flags >> 8)) & 1u;
    ResourceStream* stream = nullptr;
    if (!files->OpenFile(video->m_Key, &stream, option) || !stream) return false;
    io.stream = new (std::nothrow) VazIzirStream(stream);
    // No VazIzirStream exists to close the file on this path, so it is closed here.
    if (!io.stream) files->CloseFile(stream);
    return io.stream != nullptr;
  }
};

uint32_t BinkVideo::GetFreeThreadMask() { return g_FreeThreads.load(); }
// Overwrites the whole mask, so no decode thread may be claimed at the time: its number would be
// handed out again while in use.
void BinkVideo::ResetFreeThreadMask() { g_FreeThreads.store(kAllThreadsFree); }

zev::ScreenVideoFrames* GetFrameRenderer() { return zev::screenvideo::Frames(); }

void SetVideoOwnsDisplay(bool on) {
  if (world::FrameInterface* w = world::g_pFrame.Get()) w->SetVideoOwnsScreen(on);
}

void BinkVideo::HoldDisplay(bool on) {
  // A video counts once however often it asks, which lets PresentFrame and ShowImage call this for
  // each frame. With two exclusive videos the count is 2; when one lets go it is 1 and the flag
  // stays set.
  if (on != mb_Holding) {
    mb_Holding = on;
    if (on)
      g_DisplayHolders.fetch_add(1);
    else
      g_DisplayHolders.fetch_sub(1);
  }
  // Sent even when this video's hold did not change, so a repeated call also sets the engine's
  // flag again.
  SetVideoOwnsDisplay(g_DisplayHolders.load() > 0);
}

// ---- one video

BinkVideo::~BinkVideo() { delete[] mp_FileName; }

void BinkVideo::Pause(uint32_t milliseconds, std::unique_lock<std::mutex>& lock) {
  // Stop and Destroy wait for this mutex, so the state may have changed once it is locked again;
  // the step that follows checks it first.
  lock.unlock();
  win32::Sleep(milliseconds);
  lock.lock();
}

void BinkVideo::DrawAndPresent() {
  // For callers that do not hold the frame renderer's mutex. It is not recursive, so code that
  // already holds it must call DrawAndPresentLocked.
  std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
  DrawAndPresentLocked();
}

void BinkVideo::DrawAndPresentLocked() {
  zev::ScreenVideoFrames* frames = GetFrameRenderer();
  if (!frames) return;
  // A frame that could not be drawn is not presented, and only a presented one is counted.
  if (frames->Draw(true, false) && zev::screenvideo::Present()) {
    mu32_Presented.fetch_add(1, std::memory_order_acq_rel);
  }
}

// Makes a texture for each plane the library asks for and points the library's buffers at its
// memory. On false the textures made so far stay in mp_Planes, where Close releases them.
bool BinkVideo::CreatePlaneTextures() {
  if (!mp_Buffers) return false;
  for (int32_t set = 0; set < mp_Buffers->setCount && set < static_cast<int32_t>(kSets); ++set) {
    binkapi::BinkPlane* planes[kPlanes] = {&mp_Buffers->sets[set].y, &mp_Buffers->sets[set].cr,
                                           &mp_Buffers->sets[set].cb, &mp_Buffers->sets[set].a};
    for (uint32_t p = 0; p < kPlanes; ++p) {
      if (!planes[p]->allocate) continue;
      // Planes are ordered y, cr, cb, a: the first and last have the luma size, the two between
      // the chroma size.
      const bool luma = p == 0 || p == 3;
      const uint32_t width = luma ? mp_Buffers->lumaWidth : mp_Buffers->chromaWidth;
      const uint32_t height = luma ? mp_Buffers->lumaHeight : mp_Buffers->chromaHeight;
      // CreateTexture takes 16-bit sizes: 65536 would be cut to 0.
      if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
      zev::GfxTexture* texture = zev::screenvideo::CreateTexture(
          static_cast<uint16_t>(width), static_cast<uint16_t>(height), zev::screenvideo::Texels::kAlpha8);
      if (!texture) return false;
      // Stored before the lock is tried, so that Close also releases a texture whose lock failed.
      mp_Planes[set][p] = texture;
      void* bits = nullptr;
      int32_t pitch = 0;
      if (!zev::screenvideo::LockTexture(texture, &bits, &pitch)) return false;
      planes[p]->memory = bits;
      // The row pitch is the texture's own and need not equal the plane's width.
      planes[p]->pitch = static_cast<uint32_t>(pitch);
      zev::screenvideo::UnlockTexture(texture);
    }
  }
  return true;
}

void BinkVideo::StartAsyncThreads() {
  if (!(mu32_Flags & BinkPlayerInterface::kBackgroundDecode)) return;
  // When no thread is free this stays -1, and PlayFrames then decodes on the playback thread.
  mai32_Threads[0] = ClaimThread();
  if (mai32_Threads[0] >= 0 && (mu32_Flags & BinkPlayerInterface::kSecondThread)) mai32_Threads[1] = ClaimThread();
}

void BinkVideo::StopAsyncThreads() {
  for (int32_t& thread : mai32_Threads) {
    if (thread < 0) continue;
    binkapi::BinkRequestStopAsyncThread(thread);
    binkapi::BinkWaitStopAsyncThread(thread);
    // The number is freed only after the wait; earlier, another video could start the same thread
    // while it was still ending.
    g_FreeThreads.fetch_or(1u << (31 - thread));
    // Marks the slot as empty, so a second call does nothing.
    thread = -1;
  }
}

bool BinkVideo::Open() {
  const uint32_t tracks[4] = {0, 1, 2, 3};
  binkapi::BinkSetSoundTrack(4, tracks);
  uint32_t flags = 0x4400;
  const void* name = mp_FileName;
  // A video with a key is read through BinkVazIzirIO, which gets this object as its name;
  // PlayVideoFile leaves the key invalid and the library opens the file name itself.
  if (m_Key != big::InvalidKey) {
    if (mi32_IOBufferSize != -1) binkapi::BinkSetIOSize(static_cast<uint32_t>(mi32_IOBufferSize));
    binkapi::BinkSetIO(&BinkVazIzirIO::Open);
    name = this;
    // A buffer size other than -1 adds the bit 0x01000000: 0x02004400 becomes 0x03004400.
    flags = mi32_IOBufferSize != -1 ? 0x03004400u : 0x02004400u;
  }
  mp_Handle = binkapi::BinkOpen(name, flags);
  // From here a failure may leave a handle, buffers or textures behind; Run calls Close after a
  // failed open too, and that clears them.
  if (!mp_Handle) return false;
  mp_Buffers = new (std::nothrow) binkapi::BinkFrameBuffers{};
  if (!mp_Buffers) return false;
  // The order matters: the info gives the plane sizes, CreatePlaneTextures fills in the addresses,
  // and only then can the buffers be registered.
  binkapi::BinkGetFrameBuffersInfo(mp_Handle, mp_Buffers);
  if (!CreatePlaneTextures()) return false;
  binkapi::BinkRegisterFrameBuffers(mp_Handle, mp_Buffers);
  StartAsyncThreads();
  // Track 0 to the front pair, 1 centre, 2 sub, 3 the rear pair.
  const uint32_t front[2] = {0, 1}, centre[1] = {2}, sub[1] = {3}, rear[2] = {4, 5};
  binkapi::BinkSetSpeakerVolumes(mp_Handle, 0, front, nullptr, 2);
  binkapi::BinkSetSpeakerVolumes(mp_Handle, 1, centre, nullptr, 1);
  binkapi::BinkSetSpeakerVolumes(mp_Handle, 2, sub, nullptr, 1);
  binkapi::BinkSetSpeakerVolumes(mp_Handle, 3, rear, nullptr, 2);
  if (GetFrameRenderer() && IsExclusive()) HoldDisplay(true);
  return true;
}

// Also runs after a failed open, so any part may be missing. Textures go last, once the renderer
// has forgotten them, the handle is closed and the decode threads have ended.
void BinkVideo::Close() {
  if (zev::ScreenVideoFrames* frames = GetFrameRenderer()) {
    // The frame renderer lets go of this video's textures before they go.
    std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
    bool shown = frames->Shows(mp_Picture);
    for (auto& set : mp_Planes)
      for (zev::GfxTexture* plane : set) shown = shown || frames->Shows(plane);
    if (shown) frames->Forget();
  }
  // Read before BinkClose, which ends the handle. Update picks the value up after joining the
  // thread.
  if (mp_Handle) mu32_FrameReached.store(mp_Handle->frameNum, std::memory_order_release);
  if (mp_Handle) binkapi::BinkClose(mp_Handle);
  mp_Handle = nullptr;
  StopAsyncThreads();
  for (auto& set : mp_Planes) {
    for (zev::GfxTexture*& plane : set) {
      zev::screenvideo::ReleaseTexture(plane);
      plane = nullptr;
    }
  }
  zev::screenvideo::ReleaseTexture(mp_Picture);
  mp_Picture = nullptr;
  delete mp_Buffers;
  mp_Buffers = nullptr;
  delete[] mp_FileName;
  mp_FileName = nullptr;
}

// Call it after a decode has finished and before the next one starts.
void BinkVideo::HandOverFrame() {
  zev::ScreenVideoFrames* frames = GetFrameRenderer();
  if (!frames || !mp_Handle) return;
  // Read only while no decode is outstanding: the decoder moves it when a
  // frame is done.
  const uint32_t set = mp_Handle->frameBuffers.currentSet < kSets ? mp_Handle->frameBuffers.currentSet : 0;
  std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
  frames->SetPlanes(mp_Planes[set]);
}

void BinkVideo::PresentFrame() {
  // A non-exclusive video is drawn by the render thread inside the frame.
  if (!IsExclusive() || !GetFrameRenderer()) return;
  std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
  // Normally held since the video started; the call mainly sets the engine's flag again before
  // each present.
  HoldDisplay(true);
  DrawAndPresentLocked();
}

// Every finished frame is handed over before the next decode starts: the
// decoder writes the set the frame renderer let go of, never the one it
// draws from.
bool BinkVideo::PlayStep() {
  if (GetState() != kPlaying) return false;
  // Passed on at each step, so a SetLoop made during playback takes effect with the next one.
  binkapi::BinkSetWillLoop(mp_Handle, (mu32_Flags & BinkPlayerInterface::kLoop) ? 1 : 0);
  binkapi::BinkDoFrame(mp_Handle);
  HandOverFrame();
  // When playback is late, frames are decoded and handed over without being presented until it has
  // caught up; just the newest is drawn.
  while (binkapi::BinkShouldSkip(mp_Handle)) {
    binkapi::BinkNextFrame(mp_Handle);
    binkapi::BinkDoFrame(mp_Handle);
    HandOverFrame();
    if (GetState() != kPlaying) return false;
  }
  PresentFrame();
  // The video's mutex stays held during this wait, so a Stop from another thread gets through at
  // the Pause after the step.
  while (binkapi::BinkWait(mp_Handle)) {
    win32::Sleep(1);
    if (GetState() != kPlaying) return false;
  }
  // Tested after the wait, so the last frame gets its full time. In a 300-frame video this ends at
  // frameNum 300 unless it loops.
  if (mp_Handle->frameNum >= mp_Handle->frames && !(mu32_Flags & BinkPlayerInterface::kLoop)) return false;
  binkapi::BinkNextFrame(mp_Handle);
  return true;
}

// Expects a decode to be outstanding on entry and leaves another behind; PlayFrames starts the
// first.
bool BinkVideo::PlayStepAsync() {
  if (GetState() != kPlaying) return false;
  const uint32_t second = (mu32_Flags & BinkPlayerInterface::kSecondThread) ? 1u : 0u;
  // The current frame's time is not over: returning true sends the caller through Pause, where the
  // mutex is let go.
  if (binkapi::BinkWait(mp_Handle)) {
    win32::Sleep(1);
    return GetState() == kPlaying;
  }
  // If the decode is not done within 1000 ms nothing is handed over, and the next step waits for
  // it again.
  if (binkapi::BinkDoFrameAsyncWait(mp_Handle, 1000)) {
    HandOverFrame();
    binkapi::BinkNextFrame(mp_Handle);
    // A late video decodes one extra frame here and waits for it without limit. Unlike PlayStep,
    // it skips at most one frame per step.
    if (binkapi::BinkShouldSkip(mp_Handle)) {
      binkapi::BinkDoFrameAsync(mp_Handle, static_cast<uint32_t>(mai32_Threads[0]), second);
      binkapi::BinkDoFrameAsyncWait(mp_Handle, -1);
      HandOverFrame();
      binkapi::BinkNextFrame(mp_Handle);
    }
    // The next decode starts before the present, so it can run while this frame is drawn.
    binkapi::BinkDoFrameAsync(mp_Handle, static_cast<uint32_t>(mai32_Threads[0]), second);
    PresentFrame();
  }
  // BinkNextFrame has already moved on: in a 300-frame video frameNum is 300 here while frame 300
  // is still being decoded.
  if (mp_Handle->frameNum >= mp_Handle->frames) {
    const bool loop = (mu32_Flags & BinkPlayerInterface::kLoop) != 0;
    binkapi::BinkSetWillLoop(mp_Handle, loop ? 1 : 0);
    if (!loop) {
      // The decode started last is waited for before the handle closes;
      // its frame is the last picture.
      binkapi::BinkDoFrameAsyncWait(mp_Handle, -1);
      HandOverFrame();
      return false;
    }
  }
  return GetState() == kPlaying;
}

void BinkVideo::Finish() {
  int32_t state = GetState();
  zev::ScreenVideoFrames* frames = GetFrameRenderer();
  // Stop has already hidden the frame and given back the display, so there is nothing left to
  // hold.
  if (state == kStopped || state == kDestroyed) return;
  // Ended: the engine frame reaps it (also without a frame renderer, so
  // that its thread does not stay behind until shutdown).
  m_State.store(kStopped, std::memory_order_release);
  if (!frames) return;
  if (IsExclusive()) {
    // The last picture stays on screen until the engine frame reaps this.
    HoldDisplay(true);
    // Run released its lock object with the mutex still locked; this one adopts it, and the
    // release after the loop leaves it locked for Run.
    std::unique_lock<std::mutex> lock(m_Mutex, std::adopt_lock);
    while (GetState() != kDestroyed) {
      // Destroy needs the mutex to set the state that ends this loop; holding it here would block
      // both threads for good.
      lock.unlock();
      DrawAndPresent();
      win32::Sleep(16);
      lock.lock();
    }
    lock.release();
  }
  {
    std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
    frames->Hide();
  }
  if (IsExclusive()) HoldDisplay(false);
  zev::screenvideo::RequestBlackFrames(2);
}

void BinkVideo::PlayFrames(std::unique_lock<std::mutex>& lock) {
  if (mai32_Threads[0] < 0) {
    while (PlayStep()) Pause(1, lock);
    return;
  }
  // PlayStepAsync begins by waiting for a decode, so the first is started here, unless the video
  // was stopped before its thread got the mutex.
  if (GetState() == kPlaying) {
    const uint32_t second = (mu32_Flags & BinkPlayerInterface::kSecondThread) ? 1u : 0u;
    binkapi::BinkDoFrameAsync(mp_Handle, static_cast<uint32_t>(mai32_Threads[0]), second);
  }
  while (PlayStepAsync()) Pause(1, lock);
}

void BinkVideo::ShowPicture(std::unique_lock<std::mutex>& lock) {
  while (ShowImage()) {
    // A duration of 0 means no time limit. The start time is taken in PlayImage, so loading counts
    // towards the duration.
    if (mf_Duration != 0.0f && TIM_GetTime() - mf_StartTime > mf_Duration) break;
    Pause(33, lock);
  }
}

// The playback thread of a video or a picture: open (or load), play until
// the end or a stop, hold the last picture (exclusive) until reaped, close.
win32::DWORD BinkVideo::Run(void* parameter, bool picture) {
  auto* video = static_cast<BinkVideo*>(static_cast<ThreadWrapper*>(parameter)->m_UserData);
  zev::screenvideo::WakeIdlePresenter();
  // Held through opening as well: a Stop made meanwhile waits until the video is open or has
  // failed.
  std::unique_lock<std::mutex> lock(video->m_Mutex);
  if (picture ? video->LoadImage() : video->Open()) {
    zev::screenvideo::SleepIdlePresenter();
    if (picture)
      video->ShowPicture(lock);
    else
      video->PlayFrames(lock);
    // The mutex stays held; the hold loop lets go of it between presents.
    lock.release();
    video->Finish();
    lock = std::unique_lock<std::mutex>(video->m_Mutex, std::adopt_lock);
  } else {
    video->FailOpen();
  }
  zev::screenvideo::SleepIdlePresenter();
  video->Close();
  return 0;
}

void LogVideoCannotOpen(big::Key key, const char* fileName) {
  APP_Log("Full-screen video %08X %s cannot be opened.", key, fileName ? fileName : "");
}

win32::DWORD BinkVideo::VideoThread(void* parameter) { return Run(parameter, false); }
win32::DWORD BinkVideo::ImageThread(void* parameter) { return Run(parameter, true); }

void BinkVideo::FailOpen() {
  // Nothing plays: the display is given back and the video is reaped.
  LogVideoCannotOpen(m_Key, mp_FileName);
  // Moves only from playing to stopped, which is the state Update looks for; a destroyed state is
  // left alone.
  if (GetState() == kPlaying) m_State.store(kStopped, std::memory_order_release);
  if (IsExclusive()) HoldDisplay(false);
}

// Fails only when the texture cannot be made or locked. A missing or unsuitable picture still
// returns true and shows as the cleared texture.
bool BinkVideo::LoadImage() {
  mp_Picture = zev::screenvideo::CreateTexture(kPictureWidth, kPictureHeight, zev::screenvideo::Texels::kArgb);
  if (!mp_Picture) return false;
  void* bits = nullptr;
  int32_t pitch = 0;
  if (!zev::screenvideo::LockTexture(mp_Picture, &bits, &pitch)) return false;
  // Cleared row by row because the pitch may be larger than the 5120 bytes of a row.
  for (uint32_t row = 0; row < kPictureHeight; ++row)
    std::memset(static_cast<uint8_t*>(bits) + static_cast<size_t>(row) * pitch, 0, kPictureWidth * 4);
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files && files->OpenFile(m_Key, &stream, 0) && stream) {
    ImageData image{};
    const int loaded = Image::LoadTga(stream, image);
    files->CloseFile(stream);
    // Only what fits the picture texture is shown: larger pictures and
    // other depths than 24 and 32 bits are refused (left black).
    const bool fits = loaded && image.m_Width <= kPictureWidth && image.m_Height <= kPictureHeight &&
                      (image.m_BitsPerPixel == 32 || image.m_BitsPerPixel == 24);
    if (fits) {
      const uint32_t bytes = image.m_BitsPerPixel / 8u;
      // The picture's first row goes into the texture's last row, upward.
      for (uint32_t row = 0; row < image.m_Height; ++row) {
        // Source rows are packed without padding, unlike the texture's.
        const uint8_t* source = image.m_pPixels + static_cast<size_t>(row) * image.m_Width * bytes;
        // With a height of 480, source row 0 goes to texture row 719 and row 479 to row 240; rows
        // 0 to 239 stay cleared.
        auto* target = static_cast<uint8_t*>(bits) +
                       static_cast<size_t>(kPictureHeight - 1 - row) * static_cast<size_t>(pitch);
        if (bytes == 4) {
          std::memcpy(target, source, static_cast<size_t>(image.m_Width) * 4);
        } else {
          for (uint32_t x = 0; x < image.m_Width; ++x) {
            // A 24-bit pixel has no alpha: its three bytes are copied and the fourth is set to
            // opaque.
            std::memcpy(target + x * 4, source + x * 3, 3);
            target[x * 4 + 3] = 0xFF;
          }
        }
      }
    }
    if (loaded && !fits)
      APP_Log("Picture %08X (%u x %u, %u bits) does not fit the %u x %u picture texture: not shown.", m_Key,
              image.m_Width, image.m_Height, image.m_BitsPerPixel, kPictureWidth, kPictureHeight);
    mem::FreePair(image);
  }
  zev::screenvideo::UnlockTexture(mp_Picture);
  return true;
}

bool BinkVideo::ShowImage() {
  if (GetState() != kPlaying) return false;
  zev::ScreenVideoFrames* frames = GetFrameRenderer();
  // Without a renderer the picture still counts as showing, so its duration or a stop ends it.
  if (!frames) return true;
  HoldDisplay(true);
  std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
  frames->SetImage(mp_Picture);
  DrawAndPresentLocked();
  return true;
}

void BinkVideo::Stop() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  const int32_t state = GetState();
  zev::ScreenVideoFrames* frames = GetFrameRenderer();
  // Once the video has ended by itself this changes nothing: the held last picture stays until
  // Update destroys the video.
  if (state == kStopped || state == kDestroyed || !frames) return;
  // Only marks the video; the thread sees it at its next step, and Update joins and deletes.
  m_State.store(kStopped, std::memory_order_release);
  {
    std::lock_guard<std::mutex> shared(g_FrameRendererMutex);
    frames->Hide();
  }
  if (IsExclusive()) HoldDisplay(false);
  zev::screenvideo::RequestBlackFrames(2);
}

void BinkVideo::Destroy() {
  {
    // The lock must be gone before the join: the thread needs this mutex to finish, so joining
    // under it would never return.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_State.store(kDestroyed, std::memory_order_release);
  }
  if (mp_Thread) {
    mp_Thread->Join();
    mp_Thread->CloseHandle();
    ThreadWrapper::Destroy(mp_Thread);
    mp_Thread = nullptr;
  }
}

// ---- the player

com::ClassDescriptor* BinkPlayer::GetClassDescriptor() const { return &g_BinkPlayerDescriptor; }

// Set before any video can be opened, so that the library's memory comes from the engine
// allocator.
BinkPlayer::BinkPlayer() { binkapi::BinkSetMemory(&BinkAllocate, &BinkRelease); }

BinkPlayer::~BinkPlayer() {
  // Stop marks the videos and Update reaps the marked ones; the loop after them takes what is
  // left.
  StopAll();
  Update();
  // Without a frame renderer a stop changes nothing: what still plays is
  // ended here.
  for (BinkVideo* video : m_Videos) {
    video->Destroy();
    delete video;
  }
  m_Videos.clear();
  g_DisplayHolders.store(0);
  SetVideoOwnsDisplay(false);
}

bool BinkPlayer::IsListed(const BinkVideo* video) const {
  // Compares addresses without reading the video, so callers may pass null or a pointer to a video
  // already reaped.
  return video && std::find(m_Videos.begin(), m_Videos.end(), video) != m_Videos.end();
}

BinkVideo* BinkPlayer::Start(BinkVideo* video, bool picture) {
  // The hold and the playing state are set before the thread exists: its first step ends playback
  // if the state is not playing.
  if (GetFrameRenderer() && video->IsExclusive()) video->HoldDisplay(true);
  video->m_State.store(BinkVideo::kPlaying, std::memory_order_release);
  video->mp_Thread = ThreadWrapper::Create(picture ? &BinkVideo::ImageThread : &BinkVideo::VideoThread,
                                           picture ? "BinkTarskImage" : "BinkTarsk", video, kPlaybackProcessor,
                                           kNormalPriority, kPlaybackStack, false);
  if (!video->mp_Thread) {
    // Nothing plays: the display is not held for it.
    video->HoldDisplay(false);
    // The video is not listed yet, so it is deleted here and the caller gets null.
    delete video;
    return nullptr;
  }
  mp_Last = video;
  m_Videos.push_back(video);
  return video;
}

BinkVideo* BinkPlayer::PlayImage(big::Key key, float duration) {
  auto* video = new (std::nothrow) BinkVideo();
  if (!video) return nullptr;
  video->m_Key = key;
  // Pictures are always exclusive, so one that has run out stays on screen until Update reaps it.
  video->mu32_Flags = kExclusive;
  video->mf_Duration = duration;
  video->mf_StartTime = TIM_GetTime();
  return Start(video, true);
}

BinkVideo* BinkPlayer::PlayVideo(big::Key key, uint32_t flags, int32_t ioBufferSize) {
  SelectSoundOutput();
  auto* video = new (std::nothrow) BinkVideo();
  if (!video) return nullptr;
  video->m_Key = key;
  video->mu32_Flags = flags;
  video->mi32_IOBufferSize = ioBufferSize;
  return Start(video, false);
}

BinkVideo* BinkPlayer::PlayVideoFile(const char* fileName, uint32_t flags, int32_t ioBufferSize) {
  if (!fileName) return nullptr;
  SelectSoundOutput();
  auto* video = new (std::nothrow) BinkVideo();
  if (!video) return nullptr;
  const size_t length = std::strlen(fileName);
  // A copy, since the playback thread opens the file after this call may have returned; the
  // caller's string need not live on.
  video->mp_FileName = new (std::nothrow) char[length + 1];
  if (!video->mp_FileName) {
    delete video;
    return nullptr;
  }
  std::memcpy(video->mp_FileName, fileName, length + 1);
  video->mu32_Flags = flags;
  video->mi32_IOBufferSize = ioBufferSize;
  return Start(video, false);
}

void BinkPlayer::SetLoop(BinkVideo* video, bool loop) {
  if (!IsListed(video)) return;
  video->mu32_Flags = loop ? video->mu32_Flags | kLoop : video->mu32_Flags & ~kLoop;
}

void BinkPlayer::Pause(BinkVideo* video, bool pause) {
  // The handle exists once the playback thread has opened the video; a pause asked for earlier has
  // no effect.
  if (IsListed(video) && video->mp_Handle) binkapi::BinkPause(video->mp_Handle, pause ? 1 : 0);
}

bool BinkPlayer::GetHandleFlag(BinkVideo* video) {
  // Reports whether the handle is paused.
  return IsListed(video) && video->mp_Handle && video->mp_Handle->paused != 0;
}

void BinkPlayer::Stop(BinkVideo* video) {
  if (IsListed(video)) video->Stop();
}

// A stopped video is not done until Update has reaped it; null and unknown pointers count as done.
bool BinkPlayer::IsDone(BinkVideo* video) { return !IsListed(video); }

void BinkPlayer::StopAll() {
  for (BinkVideo* video : m_Videos) video->Stop();
}

void BinkPlayer::Update() {
  if (m_Videos.empty()) return;
  // Runs backwards because removal moves the last entry into the gap. With A, B, C and B stopped,
  // C lands at index 1, already visited at index 2.
  for (size_t i = m_Videos.size(); i-- > 0;) {
    BinkVideo* video = m_Videos[i];
    if (video->GetState() != BinkVideo::kStopped) continue;
    m_Videos[i] = m_Videos.back();
    m_Videos.pop_back();
    if (mp_Last == video) mp_Last = nullptr;
    // Joins the thread first: the frame reached is stored in Close, and the object may be deleted
    // only after the thread has left it.
    video->Destroy();
    mu32_ReapedPresented += video->GetPresentedFrames();
    mu32_LastReapedFrame = video->GetFrameReached();
    delete video;
  }
  if (!m_Videos.empty()) return;
  // With no videos left nothing can hold the display, so the count starts again from 0.
  g_DisplayHolders.store(0);
  SetVideoOwnsDisplay(false);
}

}  // namespace bink
