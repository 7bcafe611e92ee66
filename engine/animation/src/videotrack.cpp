// Video tracks: the video of a screen object, or each key's own video in a
// screen slot, paced by a clock the track sets.
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "kernel/services/videotrack.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace anim {

// Each field must yield its full 4 bytes, and the && chain stops at the first short read, so a
// truncated file makes the read fail. The order of the calls is the order of the fields in the
// file.
bool VideoTrack::Read(StreamReader& reader, const big::FileHeader& header, uint32_t) {
  return ReadFieldsAndKeys(reader, header) && reader.Read32(&m_ScreenObjectKey, "screen") == 4 &&
         reader.Read32(&m_LoadVideos, "loadVideos") == 4 && reader.Read32(&m_DisplaySlot, "displaySlot") == 4 &&
         SkipReserved(reader);
}

// Detaches the clock before destroying it, so a video that lives on is not left with a dead clock.
// A video without a screen came from LoadVideo and is handed back through AddVideo; a screen's
// video is only let go. m_pScreen stays set, which lets ApplyKey fetch the screen's video again.
void VideoTrack::DropVideo() {
  vip::TrackVideoInterface* videos = vip::g_pTrackVideo.Get();
  if (videos && m_pVideo) {
    if (videos->HasPlayer(m_pVideo)) videos->AttachClock(m_pVideo, nullptr);
    if (!m_pScreen) videos->AddVideo(m_pVideo);
  }
  if (videos && m_pClock) videos->DestroyClock(m_pClock);
  m_pClock = nullptr;
  m_pVideo = nullptr;
}

void VideoTrack::BindScreen(big::Key key) {
  m_ScreenObjectKey = big::InvalidKey;
  vip::TrackVideoInterface* videos = vip::g_pTrackVideo.Get();
  // Must come before m_pScreen is replaced, because DropVideo tells a loaded video from a screen's
  // video by that pointer.
  if (!m_pScreen && m_pVideo) DropVideo();
  m_pVideo = nullptr;
  m_pScreen = nullptr;
  Gao* object = key != big::InvalidKey ? WorldManager::ResolveGaoKey(key) : nullptr;
  vip::TrackVideo* video = object && videos ? videos->GetScreenVideo(object) : nullptr;
  // A key that resolves to no object, or to one without a video, leaves the track unbound, with an
  // invalid key and both pointers null.
  if (!video) return;
  m_ScreenObjectKey = key;
  m_pScreen = object;
  m_pVideo = video;
  if (!m_pClock) m_pClock = videos->CreateClock();
  videos->AttachClock(m_pVideo, m_pClock);
}

void VideoTrack::ApplyKey(EventTrackPlayer&, EventTrackState& state, float) {
  VideoKey* key = KeyAt(state.m_KeyIndex);
  vip::TrackVideoInterface* videos = vip::g_pTrackVideo.Get();
  if (!key || !videos) return;
  // A change of key shows up as a different video id; the old video goes and the block below finds
  // the new one.
  if (m_pVideo && videos->GetVideoId(m_pVideo) != key->m_VideoId) DropVideo();
  if (!m_pVideo) {
    videos->HideSlot(m_DisplaySlot);
    if (m_pScreen) {
      m_pVideo = videos->GetScreenVideo(m_pScreen);
    } else if (m_LoadVideos != 0) {
      if (vip::TrackVideo* loaded = videos->LoadVideo(key->m_VideoKey)) {
        // The id is only known after loading. Storing it in the key makes the comparison above
        // match next time; otherwise the video could be dropped and loaded anew.
        key->m_VideoId = videos->GetVideoId(loaded);
        videos->Play(loaded);
        if (videos->ShowVideo(loaded, m_DisplaySlot))
          m_pVideo = loaded;
        else
          videos->AddVideo(loaded);  // the slot is taken: the next application tries again
      }
    }
    if (m_pVideo && videos->HasPlayer(m_pVideo)) {
      // A clock can outlive its video, so any leftover is destroyed before the pointer is
      // overwritten.
      if (m_pClock) videos->DestroyClock(m_pClock);
      m_pClock = videos->CreateClock();
      videos->AttachClock(m_pVideo, m_pClock);
    }
  }
  if (!m_pVideo) return;
  if (!videos->IsPlaying(m_pVideo)) videos->Resume(m_pVideo);
  // The clock follows the time within the key, not within the track, so each key's video is paced
  // from the key's own start.
  if (m_pClock) videos->SetClockTime(m_pClock, state.m_TimeInKey);
}

void VideoTrack::Stop(EventTrackState& state) {
  EventTrack::Stop(state);
  vip::TrackVideoInterface* videos = vip::g_pTrackVideo.Get();
  if (!m_pVideo || !videos) return;
  // Has to precede DropVideo, which clears m_pVideo.
  videos->Stop(m_pVideo);
  DropVideo();
  if (m_LoadVideos != 0) videos->HideSlot(m_DisplaySlot);
}

// Unlike DropVideo, this allows for a screen that was unloaded first: its video pointer is then
// only cleared, never passed to the service. The key is resolved again and must still give the
// same object.
void VideoTrack::Release() {
  vip::TrackVideoInterface* videos = vip::g_pTrackVideo.Get();
  if (m_pVideo && videos) {
    // A screen's video keeps the clock only while the screen is loaded.
    const bool screenLoaded =
        m_pScreen && m_ScreenObjectKey != big::InvalidKey && WorldManager::ResolveGaoKey(m_ScreenObjectKey) == m_pScreen;
    if (!m_pScreen || screenLoaded) {
      if (videos->HasPlayer(m_pVideo)) videos->AttachClock(m_pVideo, nullptr);
      if (!m_pScreen) videos->AddVideo(m_pVideo);
    }
  }
  m_pVideo = nullptr;
  if (videos && m_pClock) videos->DestroyClock(m_pClock);
  m_pClock = nullptr;
  KeyedTrack<VideoKey>::Release();
}

}  // namespace anim
