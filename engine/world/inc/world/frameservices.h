#pragma once
// The services above and beside the world that the engine frame drives,
// each reached through its owner's interface pointer, bound by name
// through the component registry when that subsystem starts. A null
// pointer means the subsystem is absent and the frame skips its step.
// Services declared lower (the notifier, the renderer's services with its
// frame entries, the vector-animation player, the user manager) are reached
// through their own interfaces.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"

class Gao;
class LogicGraph;
class LogicNode;
class LogicScript;
class Modifier;
class StreamReader;
struct LogicLoadContext;

namespace world {

// What the engine frame needs of the renderer beyond the kernel's renderer
// services (its frame start, threading, wait, hand-over, frame mutex, video
// and visibility steps): the parts of the renderer not built yet.
class RendererFrameInterface : public com::Component {
 public:
  // Forgets the renderer's per-world state at a world switch.
  virtual void ResetWorldState() = 0;
  // After each hand-over: the renderer's own timers advance by a frame.
  virtual void TimerStep(float frameTime) = 0;
  // Recomputes one object's render state on the renderer's side.
  virtual void RefreshRenderState(Gao* object) = 0;
};
extern com::InterfacePointer<RendererFrameInterface> g_pRendererFrame;

// The graphics device layer.
class DeviceFrameInterface : public com::Component {
 public:
  virtual void ProcessDeferredReleases() = 0;
};
extern com::InterfacePointer<DeviceFrameInterface> g_pDeviceFrame;

// The sound engine.
class SoundFrameInterface : public com::Component {
 public:
  virtual void Update(uint32_t phase) = 0;
  // After the physics step: the engine's frame, step seconds long.
  virtual void LateUpdate(uint32_t phase, float step) = 0;
  // 0 pause of kind 0, 1 its resume, 2 pause of kind 1, 3 its resume.
  virtual void SetPauseLevel(uint32_t level) = 0;
  virtual void StopAll() = 0;
};
extern com::InterfacePointer<SoundFrameInterface> g_pSoundFrame;

// The physics integration.
class PhysicsFrameInterface : public com::Component {
 public:
  virtual void Step(uint32_t phase, float step) = 0;
  virtual void SetPauseLevel(uint32_t level) = 0;
  virtual void ResetWorlds() = 0;
};
extern com::InterfacePointer<PhysicsFrameInterface> g_pPhysicsFrame;

// The script engine's passes and per-world state.
class ScriptFrameInterface : public com::Component {
 public:
  // The communication channels, aged by the frame's step seconds.
  virtual void CorePass(float step) = 0;
  // The model pass and its follow-up step, run by the object pass (the
  // universe's frame step and its native modifier's).
  virtual void ModelPass(float step) = 0;
  virtual void ResetInstances() = 0;
  virtual void ResetGlobalTables() = 0;
  // A new world starts (a world switch that does not keep the scripts),
  // after the resets above: the universe's native side starts again.
  virtual void StartUniverse() = 0;
  virtual void ClearContext() = 0;
  // An object is being destroyed: the script engine forgets every global
  // slot that names it. Called while the object is still whole.
  virtual void OnObjectDestroyed(Gao* object) = 0;
};
extern com::InterfacePointer<ScriptFrameInterface> g_pScriptFrame;

// The camera tracker: while active it drives the frame instead of the
// object pass.
class CameraTrackerFrameInterface : public com::Component {
 public:
  virtual bool IsActive() = 0;
  virtual void Update() = 0;
  // 1 once when the tracker asks to pause (resume) the world.
  virtual int32_t TakePauseEdge() = 0;
  virtual int32_t TakeResumeEdge() = 0;
};
extern com::InterfacePointer<CameraTrackerFrameInterface> g_pCameraTrackerFrame;

// Platform services that collect their finished tasks once per frame.
class PlatformFrameInterface : public com::Component {
 public:
  virtual void UserFrameStep() = 0;
  virtual void AwardUpdate() = 0;
  virtual void PresenceUpdate() = 0;
  virtual void PlayerUpdate() = 0;
  virtual void SaveUpdate() = 0;
};
extern com::InterfacePointer<PlatformFrameInterface> g_pPlatformFrame;

// The Steam client's callbacks.
class SteamFrameInterface : public com::Component {
 public:
  virtual void RunCallbacks() = 0;
};
extern com::InterfacePointer<SteamFrameInterface> g_pSteamFrame;

// The logic-graph runtime and the input layer's frame steps. The logic
// graphs register themselves, their cached scripts and their global labels
// with the bound runtime; with none bound they run on their own.
class LogicFrameInterface : public com::Component {
 public:
  // Steps every graph by the frame's step seconds.
  virtual void Update(float step) = 0;
  virtual void AddGraph(LogicGraph* graph) = 0;
  virtual void RemoveGraph(LogicGraph* graph) = 0;
  virtual LogicScript* RegisterScript(LogicScript* script) = 0;
  virtual bool UnregisterScript(LogicScript* script) = 0;
  // The global label nodes: the runtime takes ownership of one added.
  virtual void AddLabel(LogicNode* label) = 0;
  virtual LogicNode* FindLabel(const char* name) const = 0;
  // A count, then that many label node records; false on a damaged record.
  virtual bool LoadGlobalLabels(StreamReader& reader, LogicLoadContext& context) = 0;
};
extern com::InterfacePointer<LogicFrameInterface> g_pLogicFrame;

class InputFrameInterface : public com::Component {
 public:
  virtual void Update() = 0;
  // Forgets held keys and buttons at a world switch.
  virtual void Reset() = 0;
};
extern com::InterfacePointer<InputFrameInterface> g_pInputFrame;

// The animation system: poses skeletons once per frame, at the start of
// the object pass.
class AnimationFrameInterface : public com::Component {
 public:
  virtual void Update(float frameStep) = 0;
};
extern com::InterfacePointer<AnimationFrameInterface> g_pAnimationFrame;

// The navigation editor.
class NavigationFrameInterface : public com::Component {
 public:
  virtual void EditorStep() = 0;
};
extern com::InterfacePointer<NavigationFrameInterface> g_pNavigationFrame;

// The game's own step, once per world frame after the world's objects and
// physics have stepped and before the navigation step (frame step in
// seconds). Bound only by a game that has one.
class GameFrameInterface : public com::Component {
 public:
  virtual void Step(float frameStep) = 0;
};
extern com::InterfacePointer<GameFrameInterface> g_pGameFrame;

// The object table modifier kind (tables bind objects to the bones of
// their owner's skeleton; the kind's class lives above the world). The
// world asks a table to let go of its objects when they die or when their
// world starts again, and asks where the bone an object is bound to lies.
// While no table kind is bound, no object is bound to a bone and the steps
// that follow a bone are skipped.
class ObjectTableInterface : public com::Component {
 public:
  // The table drops its entry of a bound object that is being destroyed
  // (nothing when it does not list the object).
  virtual void DropEntry(Modifier* table, Gao* object) = 0;
  // The table unlinks every object linked into it from outside.
  virtual void UnlinkAll(Modifier* table) = 0;
  // The matrix of the bone that the table binds the object to; false when
  // it binds the object to no bone its skeleton knows.
  virtual bool GetBoundBoneMatrix(Modifier* table, const Gao* object, mth::Matrix44* bone) = 0;
};
extern com::InterfacePointer<ObjectTableInterface> g_pObjectTable;

}  // namespace world
