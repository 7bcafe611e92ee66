/*
 * Links a script's video object to its host video, its container element and the player's list.
 * Attach joins the list and sets two shared hooks on the container; a running hook goes from the
 * element's record to the player and finds the video through the list, so the hooks hold no
 * pointer to a video. The same list drives the time advance and the early release of callbacks.
 */
#include "plyx/host/videoplayer.h"

#include "plyx/host/elementrecord.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/plyxapi.h"
#include "plyx/host/runtime/hostobjects.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/valuehandle.h"

namespace plyx {

namespace {

// The container's hooks: kind 0 binds the element's video to the player's
// host, kind 1 unbinds it. Elements no video player uses are left alone.
class VideoBindHook final : public PlyxElementHook {
 public:
  explicit VideoBindHook(bool bind) : bind_(bind) {}
  void Run(PlyxApiElement* element) override {
    PlyxElementRecord* record = element ? element->Record() : nullptr;
    PlyxApiPlayerImpl* player = record ? record->Player() : nullptr;
    PlyxVideoPlayerList* list = player ? player->Videos() : nullptr;
    VideoPlayer* video = list ? list->FindByElement(record) : nullptr;
    if (video) player->Host()->BindVideo(bind_ ? video->Video() : nullptr);
  }

 private:
  bool bind_;
};

VideoBindHook g_BindHook(true);
VideoBindHook g_UnbindHook(false);

}  // namespace

// Nulling both pointers makes a second call harmless: the list may release the callbacks before
// the object's destructor does so again.
void VideoCallback::Release() {
  delete function;
  delete args;
  function = args = nullptr;
}

// Takes over the caller's reference to container without adding one. Both pointers are stored
// before the list is tried, so after a false return the destructor still destroys the video and
// releases the container, but skips Remove.
bool VideoPlayer::Attach(PlyxVideo* video, PlyxElementRecord* container) {
  video_ = video;
  container_ = container;
  video->SetPlayer(this);
  PlyxApiPlayerImpl* player = Player();
  PlyxVideoPlayerList* list = player ? player->Videos() : nullptr;
  listed_ = list && list->Add(this);
  if (!listed_) return false;
  container->SetHook(0, &g_BindHook);
  container->SetHook(1, &g_UnbindHook);
  return true;
}

void VideoPlayer::ReleaseCallbacks() {
  for (VideoCallback& c : callbacks) c.Release();
}

VideoPlayer::~VideoPlayer() {
  ReleaseCallbacks();
  if (video_) {
    // A player being torn down has already freed its list.
    PlyxApiPlayerImpl* player = Player();
    if (listed_ && player && player->Videos()) player->Videos()->Remove(this);
    video_->SetPlayer(nullptr);
    PlyxLib::HostServices()->DestroyVideo(video_);
  }
  if (container_) container_->Release();
  if (preload_) preload_->Release();
}

VideoPlayer* PlyxVideoPlayerList::FindByElement(const PlyxElementRecord* element) const {
  for (uint32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i]->Container() == element) return entries_[i];
  }
  return nullptr;
}

void PlyxVideoPlayerList::ReleaseAllCallbacks() {
  for (uint32_t i = 0; i < entries_.Count(); ++i) entries_[i]->ReleaseCallbacks();
}

void PlyxVideoPlayerList::AdvanceAll(int64_t delta) {
  if (delta == 0) return;
  // A delta of 16667 becomes 0.016667 seconds.
  const double seconds = static_cast<double>(delta) / 1e6;
  for (uint32_t i = 0; i < entries_.Count(); ++i) entries_[i]->Video()->Advance(seconds);
}

}  // namespace plyx
