/*
 * Stands in for the services around a world frame, so that a test can run the frame and read what
 * it called. The doubles do no real work: they append text to the log, store arguments that the
 * text leaves out, and answer from constants or from public fields the test sets. AllServices
 * builds most of them and puts each behind its interface's global pointer through ScopedBinding,
 * then registers the hook user and empties the log. ScopedClock works separately and is needed
 * only where time matters. The log and the tick count are process-wide, so what one test leaves in
 * them lasts until one of these two scopes resets it.
 */
#pragma once
// Recording implementations of the services the engine frame drives, bound
// by interface name for one test, and a replaceable clock. Every call is
// appended to one shared log so that a test reads the frame's order.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kernel/app/quitflag.h"
#include "kernel/com/registry.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/services/plyx.h"
#include "kernel/services/renderer.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/time/timer.h"
#include "kernel/services/storage.h"
#include "storage/camera/cameratracker.h"
#include "storage/notify/notifier.h"
#include "world/frameservices.h"
#include "world/logicgraph.h"
#include "world/worldmanager.h"

namespace wft {

// A function-local static in an inline function is one object for the whole program, created on
// first use. In this header only AllServices empties it, so a test that works without that class
// still sees earlier entries.
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}
inline void Note(const std::string& entry) { Log().push_back(entry); }

// Supplies the component members that every interface demands, so that a double spells out only
// its service calls. Interface may also be a stub class, as with RendererServices and Online.
template <class Interface>
class Recording : public Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override {
    if (void* found = com::AnswerFor<Interface>(this, id)) return found;
    // Ids that the first lookup does not answer go to the base class. The qualified name bypasses
    // virtual dispatch, which would lead back into this override and recurse without end.
    return Interface::FindInterface(id);
  }
};

// Listeners and events are dropped: a posted event reaches nobody, and only the moment of Dispatch
// can be tested.
class Notifier final : public Recording<NOT::NotifierInterface> {
 public:
  void AddListener(NOT::Listener*) override {}
  void RemoveListener(NOT::Listener*) override {}
  void Post(NOT::Event*) override {}
  void Dispatch() override { Note("notifier.Dispatch"); }
};

// The parts of the renderer the kernel's services do not cover yet.
class Renderer final : public Recording<world::RendererFrameInterface> {
 public:
  // Entries starting with "renderer." come from two doubles, this one and RendererServices, so the
  // prefix alone does not tell which interface was called.
  void ResetWorldState() override { Note("renderer.ResetWorldState"); }
  void TimerStep(float) override { Note("renderer.TimerStep"); }
  void RefreshRenderState(Gao*) override { Note("renderer.RefreshRenderState"); }
};

// The kernel's renderer services with their frame entries. It keeps no
// render settings, so a world file cannot be read while it is bound.
class RendererServices final : public Recording<ksvc::RendererStub> {
 public:
  void Startup() override {}
  void Shutdown() override {}
  bool Init(win32::HWND, uint32_t, uint32_t) override { return true; }
  void FlushRegistry() override {}
  void SetTextureBudget(int32_t, int32_t) override {}
  void SetWhiteAmbient(int32_t) override {}
  void SetDefaultFieldOfView(float) override {}
  // The argument becomes part of the text after a space: path 2 is logged as
  // "renderer.SetRenderPath 2". A test has to compare the whole string.
  void SetRenderPath(int32_t path) override { Note("renderer.SetRenderPath " + std::to_string(path)); }
  void UpdateVideoManager() override { Note("video.Update"); }
  void NewFrame() override { Note("renderer.NewFrame"); }
  // Answers from the field, 0 unless the test sets it, so one double can take the frame through
  // either answer.
  uint32_t IsThreaded() override { return threaded; }
  float WaitRender() override {
    Note("renderer.Wait");
    return 0.0f;
  }
  uint32_t Render(uint32_t, uint32_t) override {
    Note("renderer.Render");
    return 1;
  }
  void Lock() override { Note("renderer.Lock"); }
  void Unlock() override { Note("renderer.Unlock"); }
  void ApplyPending() override { Note("renderer.ApplyPending"); }
  // Some entries are worded differently from their method, here and in WaitRender, TickLines and
  // UpdateVideoManager. Tests match the text, so renaming an entry breaks them even when the call
  // order is unchanged.
  void UpdateBinkPlayer() override { Note("renderer.VideoPlayer"); }
  void TickLines(float seconds) override {
    Note("text.TickLines");
    tickedSeconds.push_back(seconds);
  }
  // Views are kept, and noted in the log only when asked.
  bool QueueView(const renderer::RenderView& view) override {
    // The view is copied into the vector, so later changes the caller makes to its own view do not
    // show in the stored one. With noteViews off, the log stays free of queue entries while the
    // views are still collected.
    if (noteViews) Note("renderer.QueueView");
    views.push_back(view);
    return true;
  }
  // Rectangles on a 1000 x 500 target, the focal lengths from its size.
  void ApplyViewport(renderer::RenderView& view, const float fractions[4]) override {
    // The raw fractions are kept before any conversion, so a test can check what the frame asked
    // for apart from the pixels derived below.
    viewports.push_back({fractions[0], fractions[1], fractions[2], fractions[3]});
    renderer::Viewport& v = view.m_Viewport;
    v.mu32_TargetWidth = 1000;
    v.mu32_TargetHeight = 500;
    // The fractions mean left, top, width and height, not right and bottom. For {0.5, 0, 0.5, 1}
    // the rectangle is left 500, top 0, width 500, height 500. The casts cut off fractions of a
    // pixel, and a negative result of -1 or below has no defined unsigned value.
    v.mu32_Left = static_cast<uint32_t>(fractions[0] * 1000.0f);
    v.mu32_Top = static_cast<uint32_t>(fractions[1] * 500.0f);
    v.mu32_Width = static_cast<uint32_t>(fractions[2] * 1000.0f);
    v.mu32_Height = static_cast<uint32_t>(fractions[3] * 500.0f);
    // The centre is measured on the whole target, not within the rectangle: in the example above
    // it is 500 + 250 = 750 across and 0 + 250 = 250 down.
    v.mf_CentreX = static_cast<float>(v.mu32_Left) + static_cast<float>(v.mu32_Width) * 0.5f;
    v.mf_CentreY = static_cast<float>(v.mu32_Top) + static_cast<float>(v.mu32_Height) * 0.5f;
    v.m_Camera.mf_FocalX = static_cast<float>(v.mu32_Width) * 0.75f;
    // The general focal length follows the height, like the vertical one. A full-target view {0,
    // 0, 1, 1} gets 750 horizontally and 375 for the other two.
    v.m_Camera.mf_FocalY = v.m_Camera.mf_Focal = static_cast<float>(v.mu32_Height) * 0.75f;
  }
  // Kept in call order but not logged, so the index sequence can be checked while its place among
  // the other calls cannot.
  void SetCurrentViewIndex(uint32_t index) override { currentViews.push_back(index); }
  bool IsRenderingCubeFace() override { return cubeFace; }
  bool cubeFace = false;
  uint32_t threaded = 0;
  bool noteViews = false;
  // Nothing here empties these vectors. A test that runs several frames on one instance finds them
  // all in a row and must clear the vectors or count from an offset.
  std::vector<renderer::RenderView> views;
  std::vector<std::vector<float>> viewports;
  std::vector<uint32_t> currentViews;
  std::vector<float> tickedSeconds;
};

// The vector-animation player: only its frame step records.
class Plyx final : public ksvc::PlyxStub {
 public:
  // Deriving from the stub directly leaves FindInterface as the stub defines it, without the
  // lookup that Recording adds.
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  uint32_t UpdateFrame(uint32_t, bool asJob) override {
    // The flag picks the text, so the log shows which way the step was requested. AllServices has
    // no such member; a test that wants these entries binds an instance of its own.
    Note(asJob ? "plyx.AsJob" : "plyx.Direct");
    return 0;
  }
};

class Device final : public Recording<world::DeviceFrameInterface> {
 public:
  void ProcessDeferredReleases() override { Note("device.Releases"); }
};

class Sound final : public Recording<world::SoundFrameInterface> {
 public:
  void Update(uint32_t phase) override { Note("sound.Update" + std::to_string(phase)); }
  void LateUpdate(uint32_t phase, float step) override {
    Note("sound.Late" + std::to_string(phase));
    // The phase goes only into the log and the step only into the vector. LateUpdate(0, a)
    // followed by LateUpdate(1, b) logs "sound.Late0" and "sound.Late1" and leaves {a, b};
    // Physics::Step splits its arguments the same way.
    lateSteps.push_back(step);
  }
  std::vector<float> lateSteps;
  void SetPauseLevel(uint32_t level) override { Note("sound.Pause" + std::to_string(level)); }
  void StopAll() override { Note("sound.StopAll"); }
};

class Physics final : public Recording<world::PhysicsFrameInterface> {
 public:
  void Step(uint32_t phase, float step) override {
    Note("physics.Step" + std::to_string(phase));
    steps.push_back(step);
  }
  std::vector<float> steps;
  void SetPauseLevel(uint32_t level) override { Note("physics.Pause" + std::to_string(level)); }
  void ResetWorlds() override { Note("physics.Reset"); }
};

class Scripts final : public Recording<world::ScriptFrameInterface> {
 public:
  void CorePass(float step) override {
    Note("script.Core");
    coreSteps.push_back(step);
  }
  void ModelPass(float step) override {
    Note("script.Model");
    modelSteps.push_back(step);
  }
  // One vector per pass, so the steps of the core and model passes can be compared without sorting
  // them out of a common list.
  std::vector<float> coreSteps;
  std::vector<float> modelSteps;
  void ResetInstances() override { Note("script.ResetInstances"); }
  void ResetGlobalTables() override { Note("script.ResetTables"); }
  void StartUniverse() override { Note("script.StartUniverse"); }
  void ClearContext() override { Note("script.ClearContext"); }
  // Keeps the address for comparison only; the object may be gone by the time a test looks, so the
  // pointer must not be dereferenced. No log entry is made.
  void OnObjectDestroyed(Gao* object) override { destroyed.push_back(object); }
  std::vector<Gao*> destroyed;
};

class Tracker final : public Recording<CameraTracker::Interface> {
 public:
  void Attach(CameraTracker::Tracker*) override {}
  void Update() override { Note("tracker.Update"); }
  int32_t Activate() override { return 0; }
  int32_t Deactivate() override { return 0; }
  int32_t IsActive() override { return active; }
  // Reading an edge consumes it: after a test sets pauseEdge to 1, the first call returns 1 and
  // later ones 0 until it is set again. TakeResumeEdge behaves alike, whereas the active state can
  // be read repeatedly.
  int32_t TakePauseEdge() override { return std::exchange(pauseEdge, 0); }
  int32_t IsInactive() override { return !active; }
  int32_t TakeResumeEdge() override { return std::exchange(resumeEdge, 0); }
  int32_t active = 0, pauseEdge = 0, resumeEdge = 0;
};

// Only the low interface: the frame reaches the boot environment through it.
class Boot final : public bootEnvironment::Interface {
 public:
  uint32_t GetKind() const override { return 8; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  // Unlike Recording, there is no second lookup in the base class; whatever AnswerFor returns is
  // the final answer.
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<bootEnvironment::Interface>(this, id); }
  void SetRegion(int32_t) override {}
  int32_t GetRegion() override { return 1; }
  void StartBootSequence() override {}
  bool AllowsLoading() override { return true; }
  // The test alone moves this state. EndBootSequence logs its call but leaves done as it is, so a
  // test that needs the finished state sets the field itself.
  bool IsBootSequenceDone() override { return done; }
  void Lock() override { Note("boot.Lock"); }
  void Unlock() override { Note("boot.Unlock"); }
  void EndBootSequence() override { Note("boot.End"); }
  bool done = false;
};

class Platform final : public Recording<world::PlatformFrameInterface> {
 public:
  void UserFrameStep() override { Note("platform.User"); }
  void AwardUpdate() override { Note("platform.Award"); }
  void PresenceUpdate() override { Note("platform.Presence"); }
  void PlayerUpdate() override { Note("platform.Player"); }
  void SaveUpdate() override { Note("platform.Save"); }
};

class Online final : public Recording<ksvc::QelServicesStub> {
 public:
  void Tick() override { Note("online.Frame"); }
};
class Steam final : public Recording<world::SteamFrameInterface> {
 public:
  void RunCallbacks() override { Note("steam.Callbacks"); }
};
class Logic final : public Recording<world::LogicFrameInterface> {
 public:
  void Update(float step) override {
    Note("logic.Update");
    steps.push_back(step);
  }
  std::vector<float> steps;
  void AddGraph(LogicGraph*) override {}
  void RemoveGraph(LogicGraph*) override {}
  // Hands the caller's script back without storing it, which is why UnregisterScript has nothing
  // to remove and returns false.
  LogicScript* RegisterScript(LogicScript* script) override { return script; }
  bool UnregisterScript(LogicScript*) override { return false; }
  // The double takes ownership and, having no table to keep the label in, deletes it at once. The
  // caller must not touch the label afterwards, and FindLabel never finds it.
  void AddLabel(LogicNode* label) override { delete label; }
  LogicNode* FindLabel(const char*) const override { return nullptr; }
  // Returns false without reading, so the stream stays where it was.
  bool LoadGlobalLabels(StreamReader&, LogicLoadContext&) override { return false; }
};
class Input final : public Recording<world::InputFrameInterface> {
 public:
  void Update() override { Note("input.Update"); }
  void Reset() override { Note("input.Reset"); }
};
class Navigation final : public Recording<world::NavigationFrameInterface> {
 public:
  void EditorStep() override { Note("navigation.Editor"); }
};

// The hooks share the log with the service doubles, so the place of an entry shows between which
// service calls the hook ran.
class Hooks final : public HookUser {
 public:
  void OnBeforeWorldSwitch() override { Note("hook.BeforeWorldSwitch"); }
  void OnAfterWorldSwitch() override { Note("hook.AfterWorldSwitch"); }
  void OnFrameFirst() override { Note("hook.FrameFirst"); }
  void OnUpdateObjectsStart() override { Note("hook.ObjectsStart"); }
  void OnUpdateObjectsEnd() override { Note("hook.ObjectsEnd"); }
  void OnFrameLast() override { Note("hook.FrameLast"); }
  void OnHandOverStart() override { Note("hook.HandOverStart"); }
  void OnHandOverEnd() override { Note("hook.HandOverEnd"); }
  void OnFrameSecond() override { Note("hook.FrameSecond"); }
  void OnAfterWorldUpdate() override { Note("hook.AfterWorldUpdate"); }
  void OnAfterWorldUpdateLate() override { Note("hook.AfterWorldUpdateLate"); }
  void OnBeforeLateHandOver() override { Note("hook.BeforeLateHandOver"); }
  void OnPrepareNextFrameStart() override { Note("hook.PrepareStart"); }
  void OnPrepareNextFrameEnd() override { Note("hook.PrepareEnd"); }
};

// The implementation a linked library registers under a name, made by its
// factory in a block of this object (no engine allocator needed) and
// destroyed with it; null when the library is not linked. Tests reach the
// renderer's services this way, through their kernel interfaces.
template <class Interface>
class MadeByName {
 public:
  explicit MadeByName(const char* implementation) {
    com::ClassDescriptor* descriptor = com::FindDescriptor(implementation);
    // A fatal gtest assertion cannot be used in a constructor, so the failure is only recorded and
    // the next line leaves by hand. Get() is then null, and callers have to check it before use.
    EXPECT_NE(descriptor, nullptr) << implementation << " is not linked";
    if (descriptor == nullptr || descriptor->m_Factory == nullptr) return;
    // Rounds the object's size up to whole max_align_t units, which also align the block for any
    // scalar type. With 16-byte units, a 40-byte object takes (40 + 15) / 16 = 3 units, or 48
    // bytes. The vector must not be resized after the factory has run, because the object lives
    // inside it.
    block_.resize((descriptor->m_ObjectSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    mp_Made = descriptor->m_Factory(block_.data());
    // Kept apart from mp_Made because the interface pointer may be null while the object exists;
    // the destructor works on the component and so still destroys it.
    mp_Interface = com::Implementing<Interface>(mp_Made);
    EXPECT_NE(mp_Interface, nullptr) << implementation;
  }
  // The object ends here, while its storage still exists: block_ is a member and is released only
  // after this body.
  ~MadeByName() { com::DeleteComponent(mp_Made, 0); }
  // A copy would point into the other object's block and destroy the same component a second time.
  MadeByName(const MadeByName&) = delete;
  MadeByName& operator=(const MadeByName&) = delete;
  Interface* Get() const { return mp_Interface; }
  Interface* operator->() const { return mp_Interface; }

 private:
  std::vector<std::max_align_t> block_;
  com::Component* mp_Made = nullptr;
  Interface* mp_Interface = nullptr;
};

// Binds an instance to the interface's global pointer by name for the
// scope's length (the pointer is null again afterwards).
class ScopedBinding {
 public:
  // The instance is borrowed and must outlive the scope. A null instance unbinds the interface for
  // that time. An unknown name fails the test and makes the scope do nothing.
  ScopedBinding(const char* interfaceName, com::Component* instance) : mp_Slot(com::InterfaceSlot::Find(interfaceName)) {
    EXPECT_NE(mp_Slot, nullptr) << interfaceName;
    if (mp_Slot) {
      // Must be read before Set replaces it, or the destructor would have nothing to go back to.
      mp_Previous = mp_Slot->GetBound();
      mp_Slot->Set(instance);
      // A double of one role is held by that role's pointer, not by the
      // whole interface's.
      if (instance)
        EXPECT_TRUE(mp_Slot->Holds(instance)) << interfaceName << ": no pointer of that name accepts the instance";
      else
        EXPECT_EQ(mp_Slot->GetComponent(), nullptr) << interfaceName;
    }
  }
  ~ScopedBinding() {
    // Puts back whatever was bound before, which is null only if nothing was. Scopes on the same
    // name therefore have to end in reverse order of their creation.
    if (mp_Slot) mp_Slot->Set(mp_Previous);
  }
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

 private:
  com::InterfaceSlot* mp_Slot;
  com::Component* mp_Previous = nullptr;
};

// A clock that tests advance by hand: one tick is one microsecond.
inline int64_t& ClockTicks() {
  static int64_t ticks = 0;
  return ticks;
}
// Whole ticks only, with the rest cut off: 0.5 adds 500000, while 0.0000004 adds nothing.
inline void AdvanceClock(double seconds) { ClockTicks() += static_cast<int64_t>(seconds * 1e6); }

class ScopedClock {
 public:
  ScopedClock() {
    // Each clock starts from the same count, one second at this rate, so results do not depend on
    // how far an earlier test advanced it. This and the copy of the frame timer come before
    // TIM_Init.
    ClockTicks() = 1000000;
    saved_ = g_FrameTimer;
    // The rate has to agree with the factor 1e6 in AdvanceClock, or advanced seconds would no
    // longer be seconds to the timer.
    TIM_SetCounterSource([] { return ClockTicks(); }, 1000000);
    TIM_Init();
  }
  ~ScopedClock() {
    // The constructor keeps no earlier counter source, so ending an inner clock also takes the
    // source away from an outer one: these scopes must not be nested.
    TIM_SetCounterSource(nullptr, 0);
    g_FrameTimer = saved_;
  }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  FrameTimer saved_;
};

// Every frame service bound to a recording implementation, the hook users
// of the frame registered, and a clean log.
class AllServices {
 public:
  AllServices()
      : b0_("NOT::NotifierInterface", &notifier),
        b1_("world::RendererFrameInterface", &renderer),
        b2_("renderer::ServicesInterface", &rendererServices),
        b3_("world::DeviceFrameInterface", &device),
        b4_("world::SoundFrameInterface", &sound),
        b5_("world::PhysicsFrameInterface", &physics),
        b6_("world::ScriptFrameInterface", &scripts),
        b7_("CameraTracker::Interface", &tracker),
        b8_("bootEnvironment::Interface", &boot),
        b9_("world::PlatformFrameInterface", &platform),
        b10_("tarskutils::QelServicesInterface", &online),
        b11_("world::SteamFrameInterface", &steam),
        b12_("world::LogicFrameInterface", &logic),
        b13_("world::InputFrameInterface", &input),
        b14_("world::NavigationFrameInterface", &navigation),
        b15_("TarskUserManagerInterface", &users) {
    // Registered with all 32 mask bits set. Clearing the log comes last, so that a test starts
    // with no entry left from set-up or from an earlier test.
    users.Register(&hooks, 0xFFFFFFFFu);
    Log().clear();
  }
  // Runs before any member is destroyed. Since hooks is destroyed ahead of users, the registration
  // has to be withdrawn here, while both still exist.
  ~AllServices() { users.Unregister(&hooks); }

  // Public so that a test can set answers such as boot.done or rendererServices.threaded before a
  // frame and read the stored arguments after it.
  Notifier notifier;
  Renderer renderer;
  RendererServices rendererServices;
  Device device;
  Sound sound;
  Physics physics;
  Scripts scripts;
  Tracker tracker;
  Boot boot;
  Platform platform;
  Online online;
  Steam steam;
  Logic logic;
  Input input;
  Navigation navigation;
  TarskUserManagerImplementation users;
  Hooks hooks;

 private:
  // Must stay below the doubles. Members are built in declaration order and destroyed in reverse,
  // so each double exists before its binding, and the old pointers are back before the first
  // double is destroyed.
  ScopedBinding b0_, b1_, b2_, b3_, b4_, b5_, b6_, b7_, b8_, b9_, b10_, b11_, b12_, b13_, b14_, b15_;
};

}  // namespace wft
