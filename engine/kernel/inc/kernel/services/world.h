#pragma once
// The engine world (WorldManager and the world-owned objects) as the
// kernel's start-up, frame, shutdown and facades call it. Bound by the
// application shell from the implementation "WorldManager"; null while
// absent.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "win32/window.h"

class Gao;

namespace world {

// A view record: two option words and a flag word.
struct View {
  uint32_t mu32_Options0;
  uint32_t mu32_Options1;
  uint32_t mu32_Flags;
};

inline constexpr uint32_t kViewCount = 4;
inline constexpr uint32_t kPlatformKindLinFSZ = 5;

class WorldManagerInterface : public com::Component {
 public:
  // The world's part of the engine start: environment, views (1 to 3
  // disabled), list capacities, version text, the ray-cast table, the
  // sector options and the deferred-call queue. False when it cannot.
  virtual bool Create() = 0;
  // The engine frame; takes its quitting path while APP_IsQuitRequested.
  virtual void UpdateFrame() = 0;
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
  virtual View* GetView(uint32_t index) = 0;
  virtual void ResetView(View* view) = 0;
  virtual void InitReaperCastParams() = 0;
  // The world's start operation, then its own first virtual operation.
  virtual void Start() = 0;
  // 1 (the configuration's "Zev_VerticalCentering" = 0) makes the fields
  // of view horizontal: the renderer's axis and the views' cameras.
  virtual void SetVerticalCentering(int32_t off) = 0;
  // The fixed step of the apply pass (0: one step of the frame time) and
  // the most steps a frame takes, from the configuration.
  virtual void SetApplyPass(float step, int32_t maxSteps) = 0;
  virtual void SetLanguages() = 0;
  virtual void SetVoiceLanguage(int32_t language) = 0;
  virtual void SetTextLanguage(int32_t language) = 0;
  virtual int32_t GetTextLanguage() = 0;
  virtual int32_t GetVoiceLanguage() = 0;

  // Engine creation and shutdown of world-owned objects.
  virtual bool CreateObjectPool(uint32_t growth) = 0;  // the Gao pool list
  virtual void DestroyObjectPool() = 0;
  virtual void InitObjectRuntime() = 0;  // ObjectRuntime::Init
  virtual void FreeObjectRuntime() = 0;
  virtual bool CreateEnvironmentSettings() = 0;
  virtual void DestroyEnvironmentSettings() = 0;
  virtual void RegisterModifierKinds() = 0;  // ModifierKindRecord
  virtual void FreeModifierKinds() = 0;      // ModifierKinds_Free
  virtual void DeleteScreenPass() = 0;
  // The 16 list buffers and the three-word buffer.
  virtual void FreeListBuffers() = 0;
  virtual void FreeThreeWordBuffer() = 0;
  virtual void ClearFlags(uint32_t bits) = 0;

  // Loading and queries of the facades.
  virtual uint32_t LoadDynamicGroup(big::Key key) = 0;
  virtual void CancelPreload() = 0;
  virtual void ForceCancelPreload() = 0;
  virtual int32_t GetLoadingState() = 0;
  virtual void StopLoad() = 0;
  virtual void SetLoadMode(int32_t mode) = 0;
  virtual void SetLoadRequestMark(uint32_t mark) = 0;
  virtual uint32_t GetObjectCount() = 0;
  virtual Gao* GetObject(uint32_t index) = 0;
  virtual uint32_t GetQueuedKeyCount() = 0;
  virtual big::Key GetQueuedKey(uint32_t index) = 0;
  // Pauses and resumes the application of the world's objects (the error
  // display holds the world while a record is shown): the words are the
  // argument pairs {type, mode} and {type, now}; without now the request
  // waits for the end of the frame.
  virtual void PauseApply(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual void UnPauseApply(int32_t a, int32_t b, int32_t c, int32_t d) = 0;

  // ---- what the video players need of the engine frame.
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
inline constexpr uint32_t kEngineFlagPaused = 0x2000;
extern com::InterfacePointer<WorldManagerInterface> g_pWorldManager;

}  // namespace world
