/*
 * Gives event tracks video playback through opaque handles: a TrackVideo is a VideoObject and a
 * TrackClock is a TrackVideoClock, cast back and forth here. A track loads a video by key, shows
 * it in a screen slot, plays it, may pace it with a clock of its own, and hands it back with
 * AddVideo. The manager counts the references to videos, while a clock belongs to the caller until
 * DestroyClock.
 */
#include "video/trackvideo.h"

#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "video/manager.h"
#include "video/videoobject.h"
#include "videoplayer/player.h"

namespace vip {

// Bound only by the manager, with the instance it makes: no factory.
com::ClassDescriptor g_TrackVideoDescriptor{"vip::TrackVideo", nullptr, static_cast<uint32_t>(sizeof(TrackVideoService)),
                                            nullptr, nullptr, nullptr};

namespace {

VideoObject* ObjectOf(TrackVideo* video) { return reinterpret_cast<VideoObject*>(video); }
TrackVideo* HandleOf(VideoObject* video) { return reinterpret_cast<TrackVideo*>(video); }
TrackVideoClock* ClockOf(TrackClock* clock) { return reinterpret_cast<TrackVideoClock*>(clock); }

}  // namespace

// Stop comes first because it zeroes the time and would wipe a value set before it. Reset(true,
// -4, 2.0) leaves a running clock at 2.0 with a pause count of 0.
void TrackVideoClock::Reset(bool play, int32_t counter, double time) {
  Stop();
  SetPauseCount(counter);
  SetTime(time);
  if (play) Start();
}

void TrackVideoClock::Stop() {
  mb_Playing = false;
  mf_Time = 0.0f;
}

void TrackVideoClock::Pause(bool forward) {
  if (forward)
    SetPauseCount(mi32_Counter + 1);
  else if (mi32_Counter > 0)
    SetPauseCount(mi32_Counter - 1);
}

TrackVideo* TrackVideoService::LoadVideo(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  if (!loader || key == big::InvalidKey) return nullptr;
  zev::VideoObject* out = nullptr;
  // A key already loaded fills the slot at once and gains a reference, so two loads of one key
  // need two AddVideo calls.
  m_Manager.RequestVideo(key, &out, VideoObject::kTypeScreen);
  // The request is processed at once; one still pending is withdrawn, so
  // it never writes into this call's slot later.
  if (!out) loader->ProcessRequests();
  if (!out) m_Manager.CancelVideoRequest(&out);
  return out ? HandleOf(static_cast<VideoObject*>(out)) : nullptr;
}

uint32_t TrackVideoService::GetVideoId(TrackVideo* video) { return video ? ObjectOf(video)->GetKey() : 0; }

// Hands back one reference taken by LoadVideo, despite the name; once the last is back, the
// manager's update deletes the video.
void TrackVideoService::AddVideo(TrackVideo* video) {
  m_Manager.ReleaseVideo(ObjectOf(video));
}

bool TrackVideoService::ShowVideo(TrackVideo* video, uint32_t slot) {
  if (!video) return false;
  if (m_Manager.GetSlot(slot) == ObjectOf(video)) return true;
  return m_Manager.AttachScreenVideo(ObjectOf(video), slot) != nullptr;
}

void TrackVideoService::HideSlot(uint32_t slot) {
  m_Manager.DetachScreenSlot(slot);
}

void TrackVideoService::Play(TrackVideo* video) {
  // A video already playing plays on.
  if (video && !ObjectOf(video)->IsPlaying()) ObjectOf(video)->Start();
}

// Takes off a single pause: pauses nest, so a video paused twice stays paused after one call.
void TrackVideoService::Resume(TrackVideo* video) {
  if (video) ObjectOf(video)->Pause(false);
}

// Only leaves a request; VideoObject::Update does the stopping, which takes two updates for a
// video on screen.
void TrackVideoService::Stop(TrackVideo* video) {
  if (video) ObjectOf(video)->RequestStop();
}

bool TrackVideoService::IsPlaying(TrackVideo* video) { return video && ObjectOf(video)->IsPlaying(); }

bool TrackVideoService::HasPlayer(TrackVideo* video) { return video && ObjectOf(video)->GetPlayer() != nullptr; }

TrackClock* TrackVideoService::CreateClock() { return reinterpret_cast<TrackClock*>(mem::New<TrackVideoClock>()); }

// The player holds the pointer it was given, so an attached clock has to be replaced with
// AttachClock(video, nullptr) before it is destroyed.
void TrackVideoService::DestroyClock(TrackClock* clock) {
  if (clock) mem::Delete(ClockOf(clock));
}

void TrackVideoService::AttachClock(TrackVideo* video, TrackClock* clock) {
  if (!video) return;
  if (clock) {
    if (videoplayer::Player* player = ObjectOf(video)->GetPlayer()) player->SetClock(ClockOf(clock));
  } else {
    ObjectOf(video)->UseOwnClock();
  }
}

void TrackVideoService::SetClockTime(TrackClock* clock, double seconds) {
  if (clock) ClockOf(clock)->SetTime(seconds);
}

void BindTrackVideo(Manager& manager) {
  if (!g_TrackVideoDescriptor.m_Instance)
    com::Bind(g_TrackVideoDescriptor, mem::New<TrackVideoService>(manager), "vip::TrackVideoInterface");
}

void UnbindTrackVideo() {
  if (g_TrackVideoDescriptor.m_Instance) com::Unbind(g_TrackVideoDescriptor);
}

}  // namespace vip
