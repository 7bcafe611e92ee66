#pragma once
// The video manager as the renderer reaches it: the component bound under
// "vip::ManagerInterface" by the video player's glue. Null while no video
// manager is bound; the renderer then skips its video steps.
#include "kernel/com/registry.h"

namespace zev {

class VideoManagerInterface : public com::Component {
 public:
  // Once per engine frame (and once at shutdown): takes in the videos
  // loaded since, releases the ones let go, clears the per-frame marks.
  virtual void Update() = 0;
};

extern com::InterfacePointer<VideoManagerInterface> g_pVideoManager;

}  // namespace zev
