// The handles by which scripts name the live "Photo Displayer" textures:
// small numbers, not reused while their displayer lives.
#include <mutex>
#include <utility>
#include <vector>

#include "visuals/rendersources.h"

namespace zev {

namespace {

// Live displayers that were handed out, by handle.
struct DisplayerHandles {
  std::mutex lock;
  std::vector<std::pair<uint32_t, PhotoDisplayerSource*>> live;
  uint32_t next = 1;
};

DisplayerHandles& Handles() {
  static DisplayerHandles handles;
  return handles;
}

}  // namespace

void PhotoDisplayerSource::LockHandles() { Handles().lock.lock(); }
void PhotoDisplayerSource::UnlockHandles() { Handles().lock.unlock(); }

PhotoDisplayerSource* PhotoDisplayerSource::FindHandle(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (const auto& [h, d] : Handles().live)
    if (h == handle) return d;
  return nullptr;
}

uint32_t PhotoDisplayerSource::GetHandle() {
  DisplayerHandles& handles = Handles();
  std::lock_guard<std::mutex> hold(handles.lock);
  if (mu32_Handle) return mu32_Handle;
  // Handles are not reused while their displayer lives; 0 stays "none".
  uint32_t h = handles.next;
  while (h == 0 || FindHandle(h)) ++h;
  handles.next = h + 1;
  handles.live.push_back({h, this});
  return mu32_Handle = h;
}

PhotoDisplayerSource::~PhotoDisplayerSource() {
  if (!mu32_Handle) return;
  DisplayerHandles& handles = Handles();
  std::lock_guard<std::mutex> hold(handles.lock);
  std::erase_if(handles.live, [this](const auto& entry) { return entry.second == this; });
}

}  // namespace zev
