#pragma once
// The world manager in the role of the engine's start and shutdown: the
// world's part of the start, the project, the window, the first group and
// the platform, and what the world frees as the engine stops.
// Reached through the world manager, bound under
// "WorldManagerInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/world/types.h"

namespace world {

class LifecycleInterface {
 public:
  virtual ~LifecycleInterface() = default;

  // The world's part of the engine start: environment, views (1 to 3
  // disabled), list capacities, version text, the ray-cast table, the
  // sector options and the deferred-call queue. False when it cannot.
  virtual bool Create() = 0;
  virtual void Stop() = 0;
  virtual void StopLoadingThread() = 0;
  virtual void FreeGlobalCallbacks() = 0;
  virtual void FreeHandleBlocks() = 0;
  virtual void ReadProjectId() = 0;
  virtual void DeselectProject() = 0;
  virtual void ApplyProjectSettings(int32_t renderPath) = 0;
  // Starts the engine input layer (EngineInput::Start) first, then hands
  // the window to the world and the renderer.
  virtual void AttachWindow(win32::HWND window) = 0;
  // 0 when refused (a load is running).
  virtual uint32_t LoadGroup(big::Key key, bool preload, big::Key extra) = 0;
  virtual void PlatformTeardown() = 0;
  virtual void SetPlatformKind(uint32_t kind) = 0;
  virtual void InitReaperCastParams() = 0;
  // The world's start operation, then its own first virtual operation.
  virtual void Start() = 0;
  virtual void ClearFlags(uint32_t bits) = 0;
};
extern com::InterfacePointer<LifecycleInterface> g_pLifecycle;

}  // namespace world
