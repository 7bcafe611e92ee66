/*
 * Runs one video, shown in a screen slot or drawn into a texture, by tying together a player,
 * decoder, file, renderer and two clocks. Open makes the decoder and file and queues the video's
 * key; Start, RequestSeek and RequestStop leave flags in mu32_Flags that Update carries out.
 * Render and DrawToTexture call Update first unless kUpdated shows the step was already taken. The
 * player may be missing, in which case queries fall back to zero or false.
 */
#include "video/videoobject.h"

#include "kernel/services/world/frame.h"
#include "video/filevazizir.h"
#include "video/manager.h"
#include "videoplayer/decoderbink.h"
#include "videoplayer/player.h"
#include "zev/videoframes.h"

namespace vip {

namespace {
// Background decode threads: 0 for a video on screen, 2 otherwise.
constexpr int32_t kScreenThread = 0;
constexpr int32_t kTextureThread = 2;
}  // namespace

// The new video goes to one of two pending lists by type, because the manager does not list a
// texture's own video among the others. Without a manager nothing is made.
VideoObject* VideoObject::Make(Manager* manager, big::Key key, uint32_t type) {
  if (!manager) return nullptr;
  auto* video = new VideoObject(*manager, key, type);
  if (type != kTypeTexture)
    manager->AddPending(video);
  else
    manager->AddPendingTexture(video);
  return video;
}

VideoObject::VideoObject(Manager& manager, big::Key key, uint32_t type)
    : m_Manager(manager), m_Key(key), mu32_Type(type) {
  if (type == kTypeScreen) mu32_Flags |= kScreenVideo;
  CreateParts();
}

void VideoObject::CreateParts() {
  mp_Player = videoplayer::Player::Create();
  // Without the renderer's techniques (no device) the video still plays:
  // it only has nothing to draw with.
  mp_Renderer = zev::VideoFrameDrawer::Create();
  if (!mp_Player) return;
  mp_Player->SetRenderer(mp_Renderer);
  m_SoundClock.SetInstance(mu32_SoundInstance);
  // A non-zero sound instance makes the sound's play position drive the video; with 0 the manual
  // clock is used, moved on by Update's step.
  mp_Player->SetClock(mu32_SoundInstance ? static_cast<videoplayer::Clock*>(&m_SoundClock) : &m_ManualClock);
}

void VideoObject::DestroyPlayer() {
  if (!mp_Player) return;
  videoplayer::Player::Destroy(mp_Player);
  mp_Player = nullptr;
}

VideoObject::~VideoObject() {
  // Detaching comes first, so that no screen slot still points at this video while its parts are
  // torn down.
  if (mu32_Flags & kOnScreen) {
    m_Manager.DetachScreenVideo(this);
  }
  // The player closes its extracts (and their decodes into the renderer's
  // memory) before the decoder, the file and the renderer go.
  DestroyPlayer();
  videoplayer::ReleaseObject(mp_Decoder);
  mp_Decoder = nullptr;
  videoplayer::ReleaseObject(mp_File);
  mp_File = nullptr;
  zev::VideoFrameDrawer::Destroy(mp_Renderer);
  mp_Renderer = nullptr;
}

// Clears a waiting stop request, as the player is stopped right here; kOnScreen is left for the
// destructor, which detaches the video.
void VideoObject::PrepareDelete() {
  if (mp_Player) mp_Player->Stop();
  mu32_Flags &= ~(kStartedOnScreen | kStopRequested);
}

// Brings the video back to its beginning, off the screen, with its first frame ready and its clock
// stopped until Start. The decoder and file survive from one call to the next.
void VideoObject::Open() {
  if (mu32_Flags & kOnScreen) {
    m_Manager.DetachScreenVideo(this);
  }
  if (!mp_Player) return;
  if (!mp_Decoder) {
    mp_Decoder = videoplayer::Decoder_Bink::Create();
    if (!mp_Decoder) {
      // Nothing can be decoded, so the player goes too; later calls then find mp_Player null and
      // do nothing.
      DestroyPlayer();
      return;
    }
    mp_Decoder->SetDecoderAffinity(kTextureThread);
  }
  if (!mp_File) mp_File = File_VazIzir::Create(mu32_Type == kTypeScreen ? 1 : 0);
  mp_Player->Stop();
  mp_Player->ClearQueue();
  mp_Player->SetPauseCount(0);
  mp_Player->SetLoop(false);
  if (m_Key == big::InvalidKey) return;
  // A length of 0 takes the whole clip: 50 frames at 25 per second last 2 seconds.
  QueueExtractWithKey(&m_Key, 0.0f, 0.0f, 0.0f, 0.0f);
  mp_Player->EnsureOpen();
  if (videoplayer::Clock* clock = mp_Player->GetClock()) clock->Stop();
}

// Play itself is left to Update, which can then note in kStartedOnScreen whether the video was on
// screen when it began.
void VideoObject::Start() {
  if (mp_Player) {
    if (mp_Player->IsCurrentOpen()) {
      if (videoplayer::Clock* clock = mp_Player->GetClock()) clock->Start();
    } else {
      mp_Player->EnsureOpen();
    }
  }
  mu32_Flags |= kPlayRequested;
}

int32_t VideoObject::QueueExtractWithKey(const big::Key* key, float start, float length, float clockStart,
                                         float clockLength) {
  // The file exists only after Open, so queuing before that returns -1, the same answer as a full
  // queue.
  if (!mp_Player || !mp_File || !key) return -1;
  if (*key != mp_File->GetKey()) {
    // The open extract reads this file from the decode thread: it is closed
    // (its decode waited for) before the stream under it is let go. Every
    // extract shares the one file, so a playing extract opens again on the
    // new key's video at the next update.
    mp_Player->CloseCurrent();
    mp_File->SetKey(*key);
  }
  videoplayer::ExtractDesc desc;
  desc.decoder = mp_Decoder;
  desc.file = mp_File;
  desc.startTime = start;
  desc.playLength = length;
  desc.clockStart = clockStart;
  desc.clockLength = clockLength;
  return mp_Player->QueueExtract(desc);
}

// The instance is stored before the player is checked. Passing 0 gives the video its manual clock
// back.
void VideoObject::SetSoundInstance(uint32_t instance) {
  mu32_SoundInstance = instance;
  if (!mp_Player) return;
  if (instance) {
    m_SoundClock.SetInstance(instance);
    mp_Player->SetClock(&m_SoundClock);
  } else {
    mp_Player->SetClock(&m_ManualClock);
  }
}

void VideoObject::RequestSeek(float time, bool quick) {
  mf_SeekTarget = time;
  // The old quick bit is cleared first, so a plain seek asked for after a quick one stays plain;
  // the later target replaces the earlier.
  mu32_Flags = (mu32_Flags & ~kQuickSeek) | kSeekRequested | (quick ? kQuickSeek : 0u);
}

void VideoObject::Pause(bool on) {
  if (mp_Player) mp_Player->Pause(on);
}
bool VideoObject::IsPaused() const { return mp_Player && mp_Player->IsPaused(); }
bool VideoObject::IsFinished() const { return mp_Player && mp_Player->IsFinished(); }
bool VideoObject::Finish() { return mp_Player && mp_Player->Finish(); }
// A waiting play request counts as playing, so a caller asking right after Start gets true, and
// TrackVideoService::Play does not start the video twice.
bool VideoObject::IsPlaying() const { return (mu32_Flags & kPlayRequested) || (mp_Player && mp_Player->IsPlaying()); }

double VideoObject::GetFrameRate() const {
  const videoplayer::Extract* e = mp_Player ? mp_Player->GetCurrentExtract() : nullptr;
  return e ? e->GetFrameRate() : 0.0;
}
int32_t VideoObject::GetFrameNb() const {
  const videoplayer::Extract* e = mp_Player ? mp_Player->GetCurrentExtract() : nullptr;
  return e ? e->GetFrameCount() : 0;
}
int32_t VideoObject::GetCurrentFrame() const { return mp_Player ? mp_Player->m_CurrentFrame : 0; }

bool VideoObject::HasExtract() const { return mp_Player && mp_Player->GetCurrentExtract() != nullptr; }

void VideoObject::SetSourceRect(const float rect[4]) {
  if (mp_Renderer) mp_Renderer->SetSourceRect({rect[0], rect[1], rect[2], rect[3]});
}
void VideoObject::SetDestRect(const float rect[4]) {
  if (mp_Renderer) mp_Renderer->SetDestRect({rect[0], rect[1], rect[2], rect[3]});
}

void VideoObject::SetOnScreen(bool on) {
  mu32_Flags = on ? mu32_Flags | kOnScreen : mu32_Flags & ~kOnScreen;
  if (mp_Decoder) mp_Decoder->SetDecoderAffinity(on ? kScreenThread : kTextureThread);
}

// Carries out the requests in a fixed order: play, seek, stop, then the player's own update and
// the clock.
void VideoObject::Update(float step) {
  // A stop wins over a play still waiting, and the waiting seek is dropped with it.
  if ((mu32_Flags & kStopRequested) && (mu32_Flags & kPlayRequested))
    mu32_Flags &= ~(kPlayRequested | kSeekRequested | kQuickSeek);
  if ((mu32_Flags & kPlayRequested) && mp_Player) {
    if (mu32_Flags & kOnScreen) mu32_Flags |= kStartedOnScreen;
    mp_Player->Play();
    mu32_Flags &= ~kPlayRequested;
  }
  if (mu32_Flags & kSeekRequested) {
    if (mp_Player) mp_Player->Seek(mf_SeekTarget, (mu32_Flags & kQuickSeek) != 0);
    mu32_Flags &= ~(kSeekRequested | kQuickSeek);
  }
  if (mu32_Flags & kStopRequested) {
    if (mu32_Flags & kOnScreen) {
      // Off the screen first; the player stops on the next update.
      m_Manager.DetachScreenVideo(this);
      // kStopRequested stays set, so the next call finds the video off the screen and reaches the
      // Stop below.
      return;
    }
    if (mp_Player) mp_Player->Stop();
    mu32_Flags &= ~(kStartedOnScreen | kStopRequested);
  }
  if (!mp_Player) return;
  // The player updates before the clock moves, so a frame shows the time reached by the previous
  // step. Ten steps of 0.04 leave the manual clock at 0.4, and the first paused frame still
  // catches up to that.
  mp_Player->Update();
  world::FrameInterface* w = world::g_pFrame.Get();
  // Without a world service the video counts as not paused.
  const bool paused = w && (w->GetEngineFlags() & world::kEngineFlagPaused);
  if (!paused) {
    // A sound clock that runs unpaused ignores this value and keeps following its sound.
    if (videoplayer::Clock* clock = mp_Player->GetClock()) clock->SetTime(clock->GetTime() + step);
  }
  mu32_Flags |= kUpdated;
}

// Draws only a video on screen, as DrawToTexture draws only one that is off it, so a video is
// never shown both ways in one state.
void VideoObject::Render(zev::RenderContext& context, const renderer::Viewport& viewport, float step) {
  if (!(mu32_Flags & kOnScreen) || !mp_Renderer) return;
  if (!(mu32_Flags & kUpdated)) Update(step);
  // 65536 marks a viewport corner that was never placed.
  const uint32_t x = viewport.mu32_Left < 65536 ? viewport.mu32_Left : 0;
  const uint32_t y = viewport.mu32_Top < 65536 ? viewport.mu32_Top : 0;
  mp_Renderer->Draw(context, x, y, viewport.mu32_Width, viewport.mu32_Height);
}

void VideoObject::DrawToTexture(zev::RenderContext& context, Texture* texture, float step) {
  if ((mu32_Flags & kOnScreen) || !texture) return;
  // A texture drawn twice in one frame moves its video on once, because the first draw's Update
  // sets kUpdated.
  if (!(mu32_Flags & kUpdated)) Update(step);
  if (mp_Renderer) mp_Renderer->DrawToTexture(context, texture);
}

}  // namespace vip
