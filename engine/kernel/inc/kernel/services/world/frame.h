#pragma once
// The world manager in the role of the engine frame: the frame itself, the
// view records, and what the video players need of the frame (the engine
// flags, the screen a video owns, the render mutex, the views' hand-over).
// Reached through the world manager, bound under
// "WorldManagerInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/world/types.h"

namespace world {

class FrameInterface {
 public:
  virtual ~FrameInterface() = default;

  // The engine frame; takes its quitting path while APP_IsQuitRequested.
  virtual void UpdateFrame() = 0;
  virtual View* GetView(uint32_t index) = 0;
  virtual void ResetView(View* view) = 0;
  // The engine flag word (0x2000: the world's objects are paused).
  virtual uint32_t GetEngineFlags() = 0;
  // While a video owns the screen the engine frame hands nothing over to
  // the renderer (a playback thread draws and presents on its own).
  virtual void SetVideoOwnsScreen(bool on) = 0;
  virtual bool IsVideoOwningScreen() = 0;
  // The engine render mutex, held by the frame's render hand-over.
  virtual void LockRender() = 0;
  virtual void UnlockRender() = 0;
  // Builds the frame's views and queues them with the renderer (the caller
  // holds the render mutex).
  virtual void QueueViews() = 0;
};
extern com::InterfacePointer<FrameInterface> g_pFrame;

}  // namespace world
