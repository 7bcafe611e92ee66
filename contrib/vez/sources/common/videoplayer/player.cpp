/*
 * Plays a ring of queued extracts one after another. Update drives it all: it opens the current
 * extract when needed, takes the wanted frame from the clock or by counting, makes the decoder
 * reach it and presents it. Reaching the end only sets m_AtEnd, and the next unpaused Update calls
 * Finish, which applies the end action or moves to the next extract. Extract converts between
 * seconds, frames and clock time; those conversions depend on the figures stored by SetInfo.
 */
#include "videoplayer/player.h"

#include <algorithm>
#include <new>

namespace videoplayer {

// ---------------------------------------------------------------- Extract

void Extract::Reset() { *this = Extract{}; }

// Forgetting the attempted open makes EnsureOpen start the extract from its beginning instead of
// resuming at the current time.
void Extract::ResetPlayback() {
  m_Opened = false;
  m_OpenAttempted = false;
  m_Started = false;
}

void Extract::Release() {
  // A decoder still serving this extract reads its file and points back at
  // it: it is closed and let go first, whoever owns it.
  if (m_Desc.decoder && m_Desc.decoder->m_pOwner == this) {
    m_Desc.decoder->Close();
    m_Desc.decoder->m_pOwner = nullptr;
  }
  if (m_Desc.ownsDecoder) ReleaseObject(m_Desc.decoder);
  if (m_Desc.ownsFile) ReleaseObject(m_Desc.file);
  Reset();
}

// Never returns null, because the result goes straight into %s messages.
const char* Extract::GetFileName() const {
  const char* name = m_Desc.file ? m_Desc.file->GetName() : nullptr;
  return name ? name : "";
}

void Extract::SetInfo(const VideoInfo& info, Clock* clock) {
  LogInfo("Width=%i; Height=%i; Frame nb=%i; FPS=%f; Freq=%f; Channel nb=%i", info.width, info.height,
          info.frameCount, info.frameRate, info.soundFrequency, info.soundChannelCount);
  m_Info = info;
  // The rate, frame count and duration must be stored before the lines below, whose conversions
  // read them.
  m_Duration = info.frameRate > 0.0 ? info.frameCount / info.frameRate : 0.0;
  m_Start = ConvertToTime(m_Desc.startTime);
  m_Length = m_Desc.playLength == 0.0 ? m_Duration : ConvertToTime(m_Desc.playLength);
  // A negative clockStart means the extract begins at the clock's present time.
  m_ClockStart = m_Desc.clockStart >= 0.0 ? m_Desc.clockStart : (clock ? clock->GetTime() : 0.0);
  m_ClockLength = m_Desc.clockLength == 0.0 ? m_Duration : ConvertToTime(m_Desc.clockLength);
  m_StartFrame = ConvertToFrame(m_Desc.startTime);
  m_FrameSpan = m_Desc.playLength == 0.0 ? info.frameCount : ConvertToFrame(m_Desc.playLength);
}

// The inner max keeps the upper bound from falling below the lower one, which std::clamp does not
// allow.
double Extract::ClampTime(double t) const { return std::clamp(t, 0.0, std::max(m_Duration, 0.0)); }

int32_t Extract::ClampFrame(int32_t f) const {
  if (m_Info.frameCount <= 0) return 0;
  return std::clamp(f, 0, m_Info.frameCount - 1);
}

int32_t Extract::TimeToFrame(double t) const {
  if (m_Info.frameRate <= 0.0) return 0;
  const double frames = m_Info.frameRate * ClampTime(t);
  // Clamped before the conversion: times are finite and at most the duration.
  return ClampFrame(static_cast<int32_t>(std::min(frames, 2147483647.0)));
}

double Extract::FrameToTime(int32_t f) const {
  if (m_Info.frameRate <= 0.0) return 0.0;
  f = ClampFrame(f);
  // Aims at the middle of the frame, so that truncation leads back to the same frame despite
  // rounding: frame 10 at 25 per second gives 0.42 s, and 25 * 0.42 = 10.5 truncates to 10.
  const double t = (f + 0.5) / m_Info.frameRate;
  const int32_t back = static_cast<int32_t>(m_Info.frameRate * t);
  if (back != f) {
    LogError("Bad conversion: frame %i is converted to time %f which converts back to frame %i.", f, t, back);
  }
  return t;
}

// Values of 0 and above are seconds, negative ones are frame numbers: at 25 frames per second both
// 2.0 and -50.0 mean frame 50. A negative value is not clamped to the video's frame count here.
int32_t Extract::ConvertToFrame(double x) const {
  if (x >= 0.0) return TimeToFrame(x);
  return static_cast<int32_t>(std::min(-x, 2147483647.0));
}

double Extract::ConvertToTime(double x) const {
  if (x >= 0.0) return x;
  return FrameToTime(static_cast<int32_t>(std::min(-x, 2147483647.0)));
}

// Maps the clock span linearly onto the played span, so different lengths change the speed. With
// m_ClockStart 10, m_ClockLength 4, m_Start 1 and m_Length 2, clock time 12 gives u = 0.5 and
// video time 2.0.
double Extract::ClockToVideoTime(double c) const {
  const double u = m_ClockLength > 0.0 ? std::clamp((c - m_ClockStart) / m_ClockLength, 0.0, 1.0) : 0.0;
  return ClampTime(u * m_Length + m_Start);
}

double Extract::VideoTimeToClock(double t) const {
  double u = 0.0;
  if (m_Length > 0.0) u = std::clamp((ClampTime(t) - m_Start) / m_Length, 0.0, 1.0);
  return u * m_ClockLength + m_ClockStart;
}

// Deliberately unclamped: Update takes 1.0 or more as the end, and a value below 0 means the
// extract's clock span has not begun.
double Extract::ClockProgress(double c) const {
  if (m_ClockLength > 0.0) return (c - m_ClockStart) / m_ClockLength;
  return c < m_ClockStart ? -1.0 : 1.0;
}

// ---------------------------------------------------------------- Player

Player* Player::Create() {
  void* block = Alloc(sizeof(Player), -1, __FILE__, "videoplayer::Player::operator new", 17);
  return block ? new (block) Player() : nullptr;
}

void Player::Destroy(Player* player) {
  if (!player) return;
  // Create built the object in a block from Alloc, so the destructor is called by hand and the
  // block goes back through Free; a plain delete would not match.
  player->~Player();
  Free(player);
}

Player::~Player() {
  // The current decoder is not closed here: an owned one closes when it is
  // released.
  ReleaseStored();
  ReleaseArray();
}

void Player::ReleaseArray() {
  Free(m_pExtracts);
  m_pExtracts = nullptr;
  m_Capacity = 0;
}

Extract* Player::SlotExtract(int32_t slot) const {
  return GetExtractPosition(slot) >= 0 ? &m_pExtracts[slot] : nullptr;
}

void Player::ReleaseStored() {
  // The array test also keeps the modulo away from a capacity of 0.
  for (int32_t i = 0; i < m_Count && m_pExtracts; ++i) m_pExtracts[(m_HeadSlot + i) % m_Capacity].Release();
  m_Count = m_Remaining = m_HeadSlot = m_CurrentSlot = 0;
  m_pCurrent = nullptr;
}

bool Player::SetQueueCapacity(int32_t capacity) {
  // Changing the capacity empties the queue; nothing is carried over to the new array.
  if (m_pExtracts) ClearQueue();
  if (capacity < 1) {
    LogError("Invalid queue capacity. Using default.");
    capacity = 8;
  }
  ReleaseArray();
  void* block = Alloc(sizeof(Extract) * static_cast<size_t>(capacity), 0, nullptr, nullptr, 0);
  // A failed allocation leaves no array and a capacity of 0, and the next QueueExtract tries again
  // with 8.
  if (!block) return false;
  m_pExtracts = static_cast<Extract*>(block);
  for (int32_t i = 0; i < capacity; ++i) new (&m_pExtracts[i]) Extract();
  m_Capacity = capacity;
  return true;
}

int32_t Player::QueueExtract(const ExtractDesc& desc) {
  if (!m_pExtracts && !SetQueueCapacity(8)) return -1;
  if (m_Count == m_Capacity) {
    LogError("Queue is full.");
    return -1;
  }
  // The ring wraps: with capacity 4, head slot 3 and 2 extracts stored, the new one goes to (2 +
  // 3) % 4 = 1. The returned slot stays the same when FlushQueue moves the head.
  const int32_t slot = (m_Count + m_HeadSlot) % m_Capacity;
  ++m_Remaining;
  ++m_Count;
  m_pExtracts[slot].Reset();
  m_pExtracts[slot].m_Desc = desc;
  // Makes the first extract queued into an empty queue the current one; otherwise the current
  // extract is unchanged.
  m_pCurrent = SlotExtract(m_CurrentSlot);
  return slot;
}

void Player::ClearQueue() {
  if (m_pCurrent) {
    CloseCurrent();
    m_pCurrent->ResetPlayback();
  }
  ReleaseStored();
}

void Player::FlushQueue() {
  if (!m_pExtracts) return;
  // m_Remaining counts the current extract and those after it, so the difference is the number
  // already left behind. With 5 stored and 3 remaining, the first 2 go and the current one is
  // kept.
  const int32_t finished = m_Count - m_Remaining;
  for (int32_t i = 0; i < finished; ++i) m_pExtracts[(m_HeadSlot + i) % m_Capacity].Release();
  m_HeadSlot = (m_HeadSlot + finished) % m_Capacity;
  m_Count -= finished;
}

int32_t Player::GetExtractHandle(int32_t position) const {
  if (!m_pExtracts || position < 0 || position >= m_Count) return -1;
  return (position + m_HeadSlot) % m_Capacity;
}

int32_t Player::GetExtractPosition(int32_t slot) const {
  if (slot < 0 || slot >= m_Capacity) return -1;
  int32_t position = slot - m_HeadSlot;
  // Undoes the wrap: with capacity 4 and head slot 3, slot 1 gives -2 + 4 = position 2, valid only
  // when at least 3 extracts are stored.
  if (position < 0) position += m_Capacity;
  return position < m_Count ? position : -1;
}

// Only moves the bookkeeping back to the head; closing whatever is open is up to the caller and
// comes first, while m_pCurrent still points to it.
void Player::Rewind() {
  m_Remaining = m_Count;
  m_CurrentSlot = m_HeadSlot;
  for (int32_t i = 0; i < m_Count; ++i) {
    Extract& e = m_pExtracts[(m_HeadSlot + i) % m_Capacity];
    e.m_FinishReported = false;
    e.m_Failed = false;
  }
  m_pCurrent = m_Count > 0 ? &m_pExtracts[m_HeadSlot] : nullptr;
}

void Player::CloseCurrent() {
  Extract* e = m_pCurrent;
  if (!e) return;
  if (Decoder* decoder = e->m_Desc.decoder) {
    // The decoder closes before the renderer releases, because it decodes into the renderer's
    // plane memory.
    decoder->Close();
    decoder->m_pOwner = nullptr;
  }
  if (m_pRenderer) m_pRenderer->Release();
  m_FrameShown = false;
  // m_OpenAttempted stays set, so the next EnsureOpen resumes at the current time unless
  // ResetPlayback is called as well.
  e->m_Opened = false;
}

// Returns whether the extract had already failed, which lets OpenCurrent log repeated failures to
// open only once.
bool Player::FailCurrent() {
  if (!m_pCurrent) return false;
  const bool wasFailed = m_pCurrent->m_Failed;
  m_pCurrent->m_Failed = true;
  CloseCurrent();
  return wasFailed;
}

bool Player::OpenCurrent(bool resume) {
  Extract* e = m_pCurrent;
  if (!e || e->m_Opened) return e != nullptr;
  Decoder* decoder = e->m_Desc.decoder;
  e->m_OpenAttempted = true;
  // Set before Open so that the decoder can reach the extract it is to serve.
  if (decoder) decoder->m_pOwner = e;
  if (!decoder || !decoder->Open(m_pClock)) {
    if (!FailCurrent()) LogError("Cannot open video %s.", e->GetFileName());
    return false;
  }
  e->m_Opened = true;
  e->m_Started = true;
  e->m_Failed = false;
  // Taken before the times are zeroed below, since a resume needs the old current time.
  const double target = resume ? m_CurrentTime : e->m_Start;
  m_PreviousTime = m_CurrentTime = 0.0;
  // The comparison in Seek then starts from frame 0, so a target in frame 0 needs no decoder seek.
  m_PreviousFrame = m_CurrentFrame = 0;
  if (!Seek(target, false)) {
    CloseCurrent();
    return false;
  }
  if (m_pRenderer && !decoder->AttachRenderer(m_pRenderer)) {
    CloseCurrent();
    return false;
  }
  return true;
}

bool Player::StartCurrent() {
  if (m_pClock) m_pClock->Start();
  if (m_pCurrent && m_pCurrent->m_Desc.startPaused) {
    ++m_PauseCount;
    if (m_pClock) m_pClock->Pause(true);
  }
  return OpenCurrent(false);
}

bool Player::EnsureOpen() {
  if (!m_pCurrent) return false;
  if (m_pCurrent->m_Opened) return true;
  const bool opened = m_pCurrent->m_OpenAttempted ? OpenCurrent(true) : StartCurrent();
  // Finish may have moved on and opened another extract, so the result is read again from
  // m_pCurrent below.
  if (!opened && m_PauseCount <= 0) Finish();
  return m_pCurrent && m_pCurrent->m_Opened;
}

bool Player::Seek(double x, bool quick) {
  Extract* e = m_pCurrent;
  if (!e) return false;
  // A seek gives a finished or failed extract a new run, so its end will be reported and acted on
  // again.
  e->m_FinishReported = false;
  e->m_Failed = false;
  m_AtEnd = false;
  m_PreviousTime = m_CurrentTime;
  m_PreviousFrame = m_CurrentFrame;
  m_CurrentTime = e->ConvertToTime(x);
  m_CurrentFrame = e->ConvertToFrame(x);
  if (m_pClock) {
    m_ClockTime = e->VideoTimeToClock(m_CurrentTime);
    m_pClock->SetTime(m_ClockTime);
  }
  // The clock has been set by now, but a move within the same frame leaves the decoder alone.
  if (m_CurrentFrame == m_PreviousFrame) return true;
  if (!e->m_Desc.decoder || !e->m_Desc.decoder->Seek(m_CurrentFrame, quick)) {
    LogError("Cannot seek from frame %i to frame %i.", m_PreviousFrame, m_CurrentFrame);
    FailCurrent();
    return false;
  }
  return true;
}

void Player::Play() { m_Playing = true; }

void Player::Stop() {
  if (m_pCurrent) {
    CloseCurrent();
    m_pCurrent->ResetPlayback();
  }
  m_Playing = false;
  Rewind();
}

// Pauses nest: each Pause(true) needs its own Pause(false), and a surplus release leaves the count
// at 0.
void Player::Pause(bool on) {
  if (on) {
    ++m_PauseCount;
  } else if (m_PauseCount > 0) {
    --m_PauseCount;
  }
  if (m_pClock) m_pClock->Pause(on);
}

void Player::SetPauseCount(int32_t count) {
  if (count < 0) return;
  m_PauseCount = count;
  if (m_pClock) m_pClock->SetPauseCount(count);
}

// Extracts still waiting, or looping, rule out a finish; an empty queue counts as finished unless
// looping is on.
bool Player::IsFinished() const {
  if (m_Loop || m_Remaining > 1) return false;
  return m_pCurrent ? m_pCurrent->m_FinishReported : true;
}

void Player::SetClock(Clock* clock) {
  m_pClock = clock;
  if (clock) {
    m_ClockTime = clock->GetTime();
    clock->Reset(m_Playing, m_PauseCount, m_ClockTime);
  }
}

void Player::SetRenderer(Renderer* renderer) {
  // An open extract decodes into the old renderer's plane memory, possibly
  // at this moment on the decoder's thread: it is closed (which waits for
  // the decode) before that memory goes, and the next update reopens it at
  // the current time into the new renderer.
  if (m_pCurrent && m_pCurrent->m_Opened) {
    CloseCurrent();
  } else if (m_pRenderer) {
    m_pRenderer->Release();
  }
  m_pRenderer = renderer;
}

// Returns true when there is nothing to go on with, and false when an extract is current and
// playing, paused or held. The end is reported and its action applied once per run, guarded by
// m_FinishReported.
bool Player::Finish() {
  bool looped = false;
  for (;;) {
    Extract* e = m_pCurrent;
    if (!e) return true;
    if (m_PauseCount > 0) return false;
    bool justReported = false;
    if (!e->m_FinishReported) {
      if (e->m_Failed) {
        LogError("Video finished with error: %s", e->GetFileName());
      } else {
        LogInfo("Video finished normaly: %s", e->GetFileName());
      }
      e->m_FinishReported = true;
      justReported = true;
    }
    switch (e->m_Desc.endAction) {
      case 1:
        if (justReported) Stop();
        return true;
      case 2:
        if (justReported) {
          // Holds the last frame through the ordinary pause count, so one Pause(false) releases
          // it.
          ++m_PauseCount;
          if (m_pClock) m_pClock->Pause(true);
        }
        return false;
      case 3:
        if (justReported) Seek(e->m_Start, false);
        return false;
      default:
        break;
    }
    if (m_Remaining > 1) {
      CloseCurrent();
      e->ResetPlayback();
      --m_Remaining;
      m_CurrentSlot = (m_CurrentSlot + 1) % m_Capacity;
    } else if (m_Loop && !looped) {
      looped = true;
      if (m_Count == 1) {
        // The decoder stays open (its next open reopens the video) and the
        // renderer keeps its textures.
        e->ResetPlayback();
        m_FrameShown = false;
        Rewind();
      } else {
        CloseCurrent();
        e->ResetPlayback();
        Rewind();
        CloseCurrent();
        m_pCurrent->ResetPlayback();
      }
    } else {
      return true;
    }
    m_pCurrent = SlotExtract(m_CurrentSlot);
    if (!m_pCurrent) return true;
    // An extract that fails to open goes round the loop again, where its error is reported and its
    // own end action applies.
    if (StartCurrent()) return false;
    if (m_PauseCount > 0) return false;
  }
}

bool Player::Present() {
  if (!m_pRenderer || !m_pCurrent) return false;
  Decoder* decoder = m_pCurrent->m_Desc.decoder;
  // With no newer frame and one already held by the renderer, there is nothing to do, and that is
  // a success.
  if (!decoder->HasNewFrame() && m_pRenderer->HasFrame()) return true;
  if (!decoder->Prepare(m_pRenderer)) return false;
  // A decoder that has not reached the wanted frame is no failure either: nothing is presented and
  // a later Update tries again.
  if (decoder->GetCurrentFrame() == m_CurrentFrame) {
    m_pRenderer->Present(decoder->GetBufferIndex());
    ++m_PresentedFrames;
  }
  return true;
}

void Player::Update() {
  if (!m_Playing || !EnsureOpen()) return;
  // Acting one Update late gives the last frame its turn on display before the extract is left.
  if (m_PauseCount <= 0 && m_AtEnd) {
    if (Finish() || !IsCurrentOpen()) return;
  }
  // Fetched only now, because Finish may have changed the current extract.
  Extract* e = m_pCurrent;
  Decoder* decoder = e->m_Desc.decoder;
  decoder->SetPaused(m_PauseCount > 0);
  m_PreviousTime = m_CurrentTime;
  m_PreviousFrame = m_CurrentFrame;
  if (m_pClock) {
    m_ClockTime = m_pClock->GetTime();
    m_CurrentTime = e->ClockToVideoTime(m_ClockTime);
    m_CurrentFrame = e->TimeToFrame(m_CurrentTime);
  } else {
    // Without a clock each unpaused Update advances one frame, but not before the first has been
    // shown, so the start frame is not skipped.
    if (m_FrameShown && m_PauseCount <= 0) ++m_CurrentFrame;
    m_CurrentFrame = e->ClampFrame(m_CurrentFrame);
    m_CurrentTime = e->FrameToTime(m_CurrentFrame);
  }
  const int32_t moved = m_CurrentFrame - m_PreviousFrame;
  bool ok = true;
  // With a forward threshold of 5, a step of 5 frames is decoded through and a step of 6 becomes a
  // seek. A backward step within its own threshold does neither, and the decoder stays where it
  // is.
  if (moved > m_ForwardSeekThreshold) {
    LogInfo("Seek forward.");
    ok = decoder->Seek(m_CurrentFrame, true);
  } else if (moved >= 0) {
    ok = decoder->DecodeTo(m_CurrentFrame);
  } else if (-moved > m_BackwardSeekThreshold) {
    LogInfo("Seek backward.");
    ok = decoder->Seek(m_CurrentFrame, true);
  }
  if (!ok || !Present()) {
    // Reported and left behind, as a failed open is: reopening would meet
    // the same damaged frame again.
    FailCurrent();
    if (m_PauseCount <= 0) Finish();
    return;
  }
  if (m_pClock) {
    m_AtEnd = e->ClockProgress(m_ClockTime) >= 1.0;
  } else {
    // Start frame 10 with a span of 5 covers frames 10 to 14, so the end is 10 + 5 - 1.
    m_AtEnd = m_CurrentFrame >= e->m_StartFrame + e->m_FrameSpan - 1;
  }
  m_FrameShown = true;
  e->m_Failed = false;
}

}  // namespace videoplayer
