#pragma once
// The full-screen video player as the engine reaches it: the component
// bound under "bink::BinkPlayerInterface" by the video library. It plays
// videos and shows still pictures over the whole screen, each on a thread
// of its own, while the engine's render hand-over is suspended. Null while
// no player is bound; the engine frame then skips its step.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace bink {

class BinkVideo;

class BinkPlayerInterface : public com::Component {
 public:
  // Play flags.
  static constexpr uint32_t kBackgroundDecode = 0x1;
  static constexpr uint32_t kSecondThread = 0x2;
  static constexpr uint32_t kExclusive = 0x10;
  static constexpr uint32_t kLoop = 0x40;
  // Set: the VazIzir stream is opened without its option.
  static constexpr uint32_t kPlainOpen = 0x100;

  // A picture for duration seconds (0: until stopped). Null when its thread
  // cannot start.
  virtual BinkVideo* PlayImage(big::Key key, float duration) = 0;
  // ioBufferSize -1: the video library's default.
  virtual BinkVideo* PlayVideo(big::Key key, uint32_t flags, int32_t ioBufferSize) = 0;
  virtual BinkVideo* PlayVideoFile(const char* fileName, uint32_t flags, int32_t ioBufferSize) = 0;
  virtual void SetLoop(BinkVideo* video, bool loop) = 0;
  virtual void Pause(BinkVideo* video, bool pause) = 0;
  virtual bool GetHandleFlag(BinkVideo* video) = 0;
  virtual void Stop(BinkVideo* video) = 0;
  // True for a video that is not listed (any more).
  virtual bool IsDone(BinkVideo* video) = 0;
  virtual BinkVideo* GetLastVideo() = 0;
  // Once per engine frame: reaps the stopped videos.
  virtual void Update() = 0;
};

extern com::InterfacePointer<BinkPlayerInterface> g_pBinkPlayer;

}  // namespace bink
