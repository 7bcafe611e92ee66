#pragma once
// The video manager as event tracks reach it: the component bound under
// "vip::TrackVideoInterface" by the video library. A track loads the
// videos its keys name, shows them in one of the manager's two screen
// slots, paces each with a clock of its own and gives them back to the
// manager when it is done with them. Null while no video library is bound:
// the keys then never get a video.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;

namespace vip {

// Opaque to the tracks: a loaded video and a clock made for a track.
class TrackVideo;
class TrackClock;

class TrackVideoInterface : public com::Component {
 public:
  // The video of a key, loaded at once through the preloader (one
  // reference, which AddVideo hands back); null when it does not load.
  virtual TrackVideo* LoadVideo(big::Key key) = 0;
  // The id a key remembers the video it started by (its resource key).
  virtual uint32_t GetVideoId(TrackVideo* video) = 0;
  // Gives a video back to the manager, which releases it in its frame.
  virtual void AddVideo(TrackVideo* video) = 0;
  // Shows the video in a screen slot (0 or 1); false when the slot shows
  // another video.
  virtual bool ShowVideo(TrackVideo* video, uint32_t slot) = 0;
  virtual void HideSlot(uint32_t slot) = 0;
  virtual void Play(TrackVideo* video) = 0;
  virtual void Resume(TrackVideo* video) = 0;
  virtual void Stop(TrackVideo* video) = 0;
  virtual bool IsPlaying(TrackVideo* video) = 0;
  virtual bool HasPlayer(TrackVideo* video) = 0;
  // A clock the track sets the time of; the video's player reads it once
  // attached (null detaches whatever clock the player has).
  virtual TrackClock* CreateClock() = 0;
  virtual void DestroyClock(TrackClock* clock) = 0;
  virtual void AttachClock(TrackVideo* video, TrackClock* clock) = 0;
  virtual void SetClockTime(TrackClock* clock, double seconds) = 0;
  // The video a world object shows as a video screen; null when it shows
  // none.
  virtual TrackVideo* GetScreenVideo(Gao* object) = 0;
};

extern com::InterfacePointer<TrackVideoInterface> g_pTrackVideo;

}  // namespace vip
