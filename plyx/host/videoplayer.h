#pragma once
// The native part of a script's VideoPlayer, and the player's list of them
// that the container clips' hooks and the frame advance use.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/gameclasses.h"

namespace plyx {

class PlyxLoadEntry;

class PlyxElementRecord;
class PlyxValueHandle;
class PlyxVideo;

// A callback the host may run: the function and its one-element argument
// array.
struct VideoCallback {
  PlyxValueHandle* function = nullptr;
  PlyxValueHandle* args = nullptr;
  void Release();
};

class VideoPlayer final : public NativeScriptObject {
 public:
  static constexpr uint32_t kCallbacks = 3;

  using NativeScriptObject::NativeScriptObject;
  // Leaves the player's list and destroys the host video.
  ~VideoPlayer() override;
  // Joins the player's list and hooks the container so that its clip can
  // bind and unbind the video; false when the list cannot grow.
  bool Attach(PlyxVideo* video, PlyxElementRecord* container);
  void ReleaseCallbacks();

  // The shared load that preloads the video; the object keeps its one
  // reference.
  void SetPreload(PlyxLoadEntry* entry) { preload_ = entry; }
  PlyxLoadEntry* Preload() const { return preload_; }
  PlyxVideo* Video() const { return video_; }
  PlyxElementRecord* Container() const { return container_; }
  // onComplete, onLoop, onVideoLoaded.
  VideoCallback callbacks[kCallbacks];

 private:
  PlyxVideo* video_ = nullptr;
  PlyxElementRecord* container_ = nullptr;
  PlyxLoadEntry* preload_ = nullptr;
  bool listed_ = false;
};

class PlyxVideoPlayerList {
 public:
  explicit PlyxVideoPlayerList(MemContext* memory) : entries_(memory) {}

  bool Add(VideoPlayer* player) { return entries_.Append(player); }
  // The first video player of the element, or null.
  VideoPlayer* FindByElement(const PlyxElementRecord* element) const;
  void Remove(VideoPlayer* player) { entries_.Remove(player); }
  // The movie is going: its script callbacks go first.
  void ReleaseAllCallbacks();
  // delta in microseconds; 0 does nothing.
  void AdvanceAll(int64_t delta);
  uint32_t Count() const { return entries_.Count(); }

 private:
  HostArray<VideoPlayer*> entries_;
};

}  // namespace plyx
