#pragma once
// The player object: one instance plays one movie set for one host window or
// texture. It holds the state its parts share (atoms, the value stack, the
// collectable objects, the clocks, the flags and limits) and its life from
// construction to destruction. HostPlayer is the host-facing player that the
// host's entries create and drive.
#include <cstddef>
#include <cstdint>
#include <new>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/memory/globalcontext.h"
#include "plyx/core/player/inputstate.h"
#include "plyx/core/player/tablist.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/security.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/script/actioncontext.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/keyrecord.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PermissionRecord;
class StringBuffer;

// The player's list of collectable objects.
class ObjectList {
 public:
  void Add(ScriptObject* object);
  void Remove(ScriptObject* object);
  ScriptObject* Head() const { return head_; }
  uint32_t Count() const { return count_; }

 private:
  ScriptObject* head_ = nullptr;
  uint32_t count_ = 0;
};

// A list of slots: adding fills the lowest free slot below the count, or
// appends; removing clears the slot and lowers the count when it was the
// last one.
struct SlotList {
  PointerArray array;
  uint32_t lowestFree = 0;

  bool Add(void* item);
  bool Remove(void* item);
  bool Contains(const void* item) const;
  void Free() { array.Free(); lowestFree = 0; }
};

// An entry of the pending-event queue. Kinds: 0xF00C move level 0 to frame
// `value` and stop, 0xF00D play level 0, 0xF00E nothing, 0xF010 stage
// resized, 0xF013 the event's own Run. Made with Make on the player's
// memory; the queue disposes of it.
class PlayerEvent {
 public:
  static constexpr uint32_t kGotoFrame = 0xF00C;
  static constexpr uint32_t kPlay = 0xF00D;
  static constexpr uint32_t kNothing = 0xF00E;
  static constexpr uint32_t kResize = 0xF010;
  static constexpr uint32_t kExtendedCall = 0xF011;
  static constexpr uint32_t kRun = 0xF013;

  explicit PlayerEvent(uint32_t eventKind, int32_t eventValue = 0) : kind(eventKind), value(eventValue) {}
  virtual ~PlayerEvent() = default;
  PlayerEvent(const PlayerEvent&) = delete;
  PlayerEvent& operator=(const PlayerEvent&) = delete;
  virtual void Run(PlayerCore* player) { (void)player; }
  // Events of a transfer outlive a reset of the player: the transfer may
  // be the very load that replaces the movie.
  virtual bool CarriesTransfer() const { return false; }

  template <typename T, typename... Args>
  static T* Make(MemContext* context, Args&&... args) {
    void* block = MemContext::Alloc(context, sizeof(T));
    return block ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
  }
  static void Dispose(PlayerEvent* event);

  PlayerEvent* next = nullptr;
  uint32_t kind;
  int32_t value;
  bool started = false;
  bool again = false;
};

struct CharacterDef;
class DisplayDrawer;
class EditText;
class ExtendedEventsRegistry;
class PlayerCore {
 public:
  // stateFlags
  static constexpr uint8_t kDead = 0x08;
  static constexpr uint8_t kHostDataPending = 0x10;
  static constexpr uint8_t kHostFeeding = 0x20;
  static constexpr uint8_t kFatalError = 0x40;
  static constexpr uint8_t kFrameShown = 0x80;
  // pauseFlags
  static constexpr uint8_t kDestroying = 0x04;
  static constexpr uint8_t kGcEnabled = 0x08;
  // scriptFlags
  static constexpr uint8_t kAbortScripts = 0x08;
  // advanceFlags
  static constexpr uint8_t kRestarting = 0x01;
  static constexpr uint8_t kNotStarted = 0x10;
  static constexpr uint8_t kStageResetPending = 0x80;
  // listFlags
  static constexpr uint8_t kAdvanceAll = 0x10;

  static constexpr uint32_t kCompletedSoundCount = 64;
  static constexpr uint32_t kMaxCollectionsPerFrame = 3;
  static constexpr int32_t kGcIntervalMs = 60000;
  static constexpr uint32_t kMaxProtoChain = 256;

  // The names interned with the player: thirteen of the runtime, then the
  // two methods that conversions call.
  enum WellKnown : uint32_t {
    kAtomEmpty,
    kAtomCallee,
    kAtomCaller,
    kAtomPrototype,
    kAtomThis,
    kAtomSuper,
    kAtomObject,
    kAtomConstructor,
    kAtomProto,
    kAtomArguments,
    kAtomConstructorInternal,
    kAtomFunction,
    kAtomLength,
    kAtomToString,
    kAtomValueOf,
    kWellKnownCount,
  };

  explicit PlayerCore(HostContext* hostContext);
  virtual ~PlayerCore();
  PlayerCore(const PlayerCore&) = delete;
  PlayerCore& operator=(const PlayerCore&) = delete;

  // False when construction ran out of memory; such a player is dead.
  bool IsValid() const { return valid_; }

  // Host-facing operations.
  virtual PlayerCore* Host() = 0;
  virtual void ResetBasePath();
  virtual bool ConfirmAbortScript() = 0;
  virtual void MovieSizeKnown(int32_t width, int32_t height) = 0;
  virtual void GetScaleFactors(int32_t* num, int32_t* den) {
    *num = 1;
    *den = 0;
  }
  virtual void Fail(int32_t code);
  virtual void ReportError(int32_t code) { (void)code; }
  virtual void SetHostDataPending(bool on) { SetFlag(stateFlags_, kHostDataPending, on); }
  virtual void SetHostFeeding(bool on) { SetFlag(stateFlags_, kHostFeeding, on); }

  int32_t GetStatus() const;

  // The frame cycle. Advance: 0 frame processed, 1 drawn, 2 stopped, 3 as
  // 2 after a drawing, 12 script actions pending (call again).
  int32_t Advance(bool obeyTiming, bool skipRender, int32_t maxFrames);
  // The host's rewind: the next frame pass puts every level back on its
  // first frame (its actions run again) and plays it, at once.
  void Rewind();
  bool IsDestroying() const { return (pauseFlags_ & kDestroying) != 0; }
  // The permission service of waiting loads: every record is answered at
  // once, granted.
  void AskPermission(PermissionRecord* record);
  // A waiting load with its answer: granted, it starts under the request's
  // movie context; a load into a script object that does not start tells
  // the object through onData(undefined).
  void ContinuePermittedLoad(PermissionRecord* record, int32_t answer);
  // Draws the display list through the host when its begin-frame call
  // agrees; false when nothing was drawn.
  bool Render();
  // The renderer, made on the first drawn frame (null before).
  DisplayDrawer* Drawer() const { return drawer_; }
  // Twips to device sub-pixels for the sub-pixel factor.
  static FixedMatrix StageMatrix(int32_t subpixels);
  // Coordinates of a node (twips): its chain is its own matrix and its
  // ancestors' up to the display list's root. With the stage flag the
  // stage matrix follows (device units).
  FixedMatrix ChainMatrix(const DisplayNode* node, bool withStage) const;
  void LocalToGlobal(const DisplayNode* node, FixedPoint* point, bool withStage) const;
  void GlobalToLocal(const DisplayNode* node, FixedPoint* point, bool withStage) const;
  // The node's bounds, children included, under its chain.
  void GlobalBounds(DisplayNode* node, FixedRect* out, bool withStage) const;
  // Appends an event; before the movie starts only a forced one is kept
  // (the event is disposed and false answered otherwise).
  bool QueueEvent(PlayerEvent* event, bool force);
  uint32_t PendingEventCount() const;
  // The stage's size in pixels; a change queues one resize event (at most
  // one waits at a time) unless suppressed. True when it changed.
  bool CheckStageSize(bool suppressEvent);
  bool MovieStarted() const { return movieStarted_; }
  // The random generator's state (0: not seeded yet).
  uint32_t& RandomState() { return randomState_; }
  int32_t LastFrameTime() const { return lastFrameTime_; }
  int32_t NextFrameTime() const { return nextFrameTime_; }
  bool FrameWasEarly() const { return frameWasEarly_; }
  // The player time (the host's frame time stamp), low 31 bits.
  int32_t PlayerTimeMs() const;
  // Completed sounds get "onSoundComplete"; sounds completing meanwhile
  // wait for the next frame.
  void DeliverCompletedSounds();
  // Moves the action blocks queued by timelines to the interpreter.
  void CollectTimelineActions();
  // True while actions are queued or running.
  bool ActionRunOpen();

  // Interval timers: the callee is a function, or an object whose named
  // method is called; the id (from 1 up), or 0 when refused. A timer
  // counts as fast when its interval is below the frame interval.
  double CreateTimer(ScriptObject* callee, const char* method, double intervalMs, const ScriptValue* args,
                     uint32_t argCount, bool repeat);
  // Marks the timer done; false when no live timer has the id.
  bool ClearTimer(double id);
  // Calls the due timers (fastOnly: only the fast ones); a full run then
  // removes the done ones.
  void RunTimers(bool fastOnly);
  uint32_t TimerCount() const;

  // Memory and host.
  HostContext* GetHostContext() const { return hostContext_; }
  MemContext* Context() const { return context_; }
  PortLayer* Port() const { return hostContext_ ? hostContext_->port : nullptr; }
  // The port's wall clock, low 31 bits.
  int32_t NowMs() const;

  // Atoms.
  ScriptAtom* InternAtom(const char* text) { return atoms_ ? atoms_->Intern(text) : nullptr; }
  ScriptAtom* InternInteger(int32_t value) { return atoms_ ? atoms_->InternInteger(value) : nullptr; }
  ScriptAtom* WellKnownAtom(WellKnown which) const { return wellKnown_[which]; }
  AtomTable* Atoms() const { return atoms_; }

  // Objects.
  NativePart* SharedNativePart() { return &sharedNative_; }
  // A new plain or function object on the collectable list, stored in the
  // value (kind 6); false when out of memory (the value is then undefined).
  bool SetNewObject(ScriptValue* value, bool function);
  bool SetNewArray(ScriptValue* value);
  // A Number or Boolean object holding a primitive, stored in out; false
  // for other values or when out of memory.
  bool WrapPrimitive(const ScriptValue& value, ScriptValue* out);
  // The object of an object or clip value, else the wrapped primitive,
  // which holder keeps alive; null for undefined, null and strings.
  ScriptObject* ToObject(const ScriptValue& value, ScriptValue* holder);
  ObjectList& Objects() { return objects_; }
  // The object of an object value, or the script object a clip reference
  // resolves to; null for every other value.
  // Counts the changes that can move where a name is found: members added
  // or removed, objects torn down, accessors made. Lookups cached per site
  // are good while it stays the same.
  uint64_t MemberEpoch() const { return memberEpoch_; }
  void MembersChanged() { ++memberEpoch_; }
  static ScriptObject* ObjectOfValue(const ScriptValue& value) {
    if (ScriptObject* o = value.GetObject()) return o;
    return value.GetSprite();
  }
  // Reads a member along the prototype chain with accessors (options: 4 =
  // only native getters).
  bool GetMember(ScriptObject* object, const ScriptAtom* name, ScriptValue* out, uint32_t options = 0,
                 ScriptObject** foundIn = nullptr);
  bool GetMemberByName(ScriptObject* object, const char* name, ScriptValue* out, uint32_t options = 0);
  // Calls a function value on an object; false when it cannot be called
  // here. Script code needs the interpreter; native handlers run at once.
  bool CallFunction(const ScriptValue& function, ScriptObject* self, ScriptValue* args, int32_t argCount,
                    ScriptValue* result);
  // Constructs with a function value as new does: a new object with the
  // function's prototype, the function called on it; the result is the
  // object (or what a native constructor left as its this). False when the
  // value cannot construct.
  bool Construct(const ScriptValue& function, ScriptValue* args, int32_t argCount, ScriptValue* result);
  bool ScriptsAborted() const { return (scriptFlags_ & kAbortScripts) != 0; }
  void AbortScripts() { scriptFlags_ |= kAbortScripts; }
  // The end of an aborted outermost run: the next run starts clean.
  void ClearAbort() { scriptFlags_ &= static_cast<uint8_t>(~kAbortScripts); }

  // The action interpreter (made on first use; null when out of memory).
  Interpreter* Interp();
  // Queues a block of action code for the clip; false when refused.
  bool QueueActions(SpriteInstance* target, const uint8_t* code, int32_t length,
                    Interpreter::QueueId queue = Interpreter::kMain);
  // Queues a call of the clip's event method (the event's index); false
  // when refused.
  bool QueueEventCall(SpriteInstance* target, int32_t event);
  // A queued event call reaching the head of its queue.
  void DeliverEventCall(SpriteInstance* target, int32_t event);
  // Runs the queued actions (nested: allowed while another run is active);
  // false when a run was aborted or could not start.
  bool ExecuteActions(bool nested);
  // The time limit, checked by the interpreter every 65535 actions: past
  // the limit the host is asked whether to abort (error 4 follows either
  // answer). False while the scripts are aborting.
  bool CheckScriptTime();
  void StampScriptStart() { scriptStartTime_ = NowMs(); }
  // Time spent waiting for the host (device commands) is not script time.
  void DiscountScriptTime(int32_t ms) { scriptStartTime_ += ms; }
  // The device's vibration, as scripts last asked for it (no device is
  // driven).
  bool Vibrating() const { return vibrating_; }
  void SetVibrating(bool on) { vibrating_ = on; }
  int32_t ScriptStartTime() const { return scriptStartTime_; }
  int32_t StartTime() const { return startTime_; }

  // Collection. Runs only between scripts; at most three per frame.
  bool CollectGarbage(bool force);
  void ResetCollectionsThisFrame() { gcDepth_ = 0; }
  uint32_t CollectionThreshold() const { return gcThreshold_; }
  // Native code running (a script or native call in progress).
  void EnterScript() { ++scriptDepth_; }
  void LeaveScript() { --scriptDepth_; }

  // Value stack.
  bool PushSlot() {
    if (stackTop_ < stackCapacity_ && !(scriptFlags_ & kAbortScripts)) {
      valueStack_[stackTop_++].word = ScriptValue::kUndefined;
      return true;
    }
    return GrowAndPushSlot();
  }
  bool PushValue(const ScriptValue& value);
  bool PushValueMove(ScriptValue& value) {
    if (!PushSlot()) return false;
    valueStack_[stackTop_ - 1].Move(value);
    return true;
  }
  bool PushNumber(double number);
  bool PopValue(ScriptValue* out) {
    out->Clear();
    if (stackTop_ == 0) return false;
    ScriptValue& top = valueStack_[--stackTop_];
    out->word = top.word;
    top.word = ScriptValue::kUndefined;
    return true;
  }
  // The value n places below the top (0: the top); the caller checks the
  // depth first.
  ScriptValue& StackAt(uint32_t n) { return valueStack_[stackTop_ - 1 - n]; }
  // Drops the top n values, which the caller has emptied; the caller
  // checks the depth first.
  void ForgetTop(uint32_t n) { stackTop_ -= n; }
  double PopNumber();
  char* PopString();
  char* PopText();
  bool DropValue();
  bool PushSaved(const ScriptValue& value);
  bool PopSaved(ScriptValue* out);
  // Cuts the stack back to the depth (values above are released).
  void CutStack(uint32_t depth);
  void ClearSaved();
  uint32_t StackDepth() const { return stackTop_; }
  uint32_t StackCapacity() const { return stackCapacity_; }
  const ScriptValue* StackValues() const { return valueStack_; }
  // The text of a primitive value (objects give "[object Object]"); a new
  // string of the context, null when out of memory.
  char* ValueToText(const ScriptValue& value);

  // Conversions between value kinds. Objects are asked through their
  // valueOf and toString methods; native methods run at once, script
  // methods need the interpreter and give undefined until it runs them.
  // ValueToString answers a new text of the context (null when out of
  // memory); the hint of ToPrimitive is 0 default, 1 number, 2 string.
  char* ValueToString(const ScriptValue& value);
  char* NumberToText(double number);
  double ToNumber(const ScriptValue& value);
  bool ToBoolean(const ScriptValue& value) const;
  int32_t ToInt32(const ScriptValue& value);
  bool ToPrimitive(const ScriptValue& value, ScriptValue* out, int32_t hint);
  const char* TypeOf(const ScriptValue& value) const;
  bool Equals(const ScriptValue& a, const ScriptValue& b);
  // 1 when a < b, 0 when not, -1 when a NaN makes it undefined.
  int32_t LessThan(const ScriptValue& a, const ScriptValue& b);
  // The atom naming a property (a new reference; null when out of memory):
  // integer atoms for integral numbers in the 32-bit range, the atom cached
  // in a string's record, else the interned text.
  ScriptAtom* ToPropertyName(const ScriptValue& value);
  // True when the class's prototype is on the value's prototype chain or
  // among the interfaces those prototypes implement.
  bool InstanceOf(const ScriptValue& value, const ScriptValue& classValue);

  // Movie contexts and security domains.
  SecurityManager& Security() { return security_; }
  MovieContext* CurrentContext() const { return currentContext_; }
  // Counted; the previous context is released.
  void SetCurrentContext(MovieContext* context);
  // The host's sound-format word (bits 0 MFI, 1 CMIDI, 2 MIDI, 3 SMAF,
  // 4 MP3, 15 stream sound), set or cleared one bit at a time (false for
  // any other value), and its device-capability word.
  bool SetSoundFormatBit(uint32_t bit, bool on);
  uint32_t SoundFormats() const { return soundFormats_; }
  void SetDeviceCapabilities(uint32_t word) { deviceCaps_ = word; }
  uint32_t DeviceCapabilities() const { return deviceCaps_; }
  bool HasMouse() const { return (deviceCaps_ & 0x10) != 0; }

  // Prepares the frame of a script function called on self with the
  // arguments (first first): registers, this, arguments, parameters and
  // super, as its header asks. foundIn is the object on self's prototype
  // chain where the function was found (null: self). Null when the
  // function has no code, its header does not fit its code, or memory runs
  // out. The caller runs the body and releases the context.
  // The target clip gives the preloaded _root and _parent.
  ActionContext* ActivateFunction(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                                  const ScriptValue* args, uint32_t argCount, bool construct,
                                  SpriteInstance* target = nullptr);
  // The same, taking the arguments over: on success they are left
  // undefined.
  ActionContext* ActivateFunctionTaking(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                                        ScriptValue* args, uint32_t argCount, bool construct, SpriteInstance* target);
  // The object a call on self runs for: a super object stands for the
  // object it wraps.
  static ScriptObject* ThisOf(ScriptObject* self);
  // Fills the registers a function's flags preload, from register 1 while
  // registers are left: this, arguments, super, _root and _parent of the
  // target clip, _global.
  void PreloadRegisters(ScriptValue* registers, uint32_t registerCount, uint32_t flags, const ScriptValue& self,
                        const ScriptValue& arguments, const ScriptValue& super, SpriteInstance* target);
  // The arguments array of a call, built on its first read: callee and
  // caller, then the arguments. False when memory ran out.
  bool BuildArguments(ActionContext* ac);
  // A finished call's record and activation object: kept for the next
  // call where they can serve it as new ones would, else freed.
  void RetireCall(ActionContext* ac);
  void ReleaseCallSpares();
  // A member read through a super object: the lookup starts as many
  // prototypes above the real object as the super chain is long.
  bool GetSuperMember(ScriptObject* super, const ScriptAtom* name, ScriptValue* out);

  // The drag state that startDrag and stopDrag fill: the dragged clip (a
  // clip reference, null once the clip is gone), the constraint in twips
  // (xmin kNoEdge: none), the lock-centre flag, pointer 0's position when
  // the drag began (kNoEdge when unknown) and the update-pending flag the
  // input dispatch consumes.
  static constexpr int32_t kNoEdge = INT32_MIN;
  struct DragState {
    ScriptValue clip;
    FixedRect constraint{kNoEdge, kNoEdge, kNoEdge, kNoEdge};
    int32_t lastX = kNoEdge;
    int32_t lastY = kNoEdge;
    bool lockCenter = false;
    bool updatePending = false;
    // The clip that last had a drop target, and that target's slash path
    // (a text of the player's context); kept after the drag ends.
    ScriptValue dropOwner;
    char* dropTarget = nullptr;
  };
  const DragState& Drag() const { return drag_; }
  DragState& Drag() { return drag_; }
  // The drop target a clip reads (null when it has none).
  const char* DropTargetOf(const SpriteInstance* clip) const;
  void ClearDropTarget();
  // constraint null: unconstrained.
  void StartDrag(SpriteInstance* clip, bool lockCenter, const FixedRect* constraint);
  void StopDrag();

  // The sound service: one current sound. StartSound plays a dictionary
  // sound as the StartSound tag and Sound.start do: a host sound is made
  // on first use (its status kept), the current sound is stopped, and the
  // new one started with its loop count (at least 1) and offset. Sounds of
  // DefineSound never play. ForgetSound drops a sound whose movie goes.
  void StartSound(CharacterDef* sound, int32_t loops, SpriteInstance* clip, int32_t offset);
  const CharacterDef* CurrentSound() const { return currentSound_; }
  void ForgetSound(const CharacterDef* sound) {
    if (currentSound_ == sound) currentSound_ = nullptr;
  }
  bool UsesSounds() const { return usesSounds_; }

  // Completed sounds: counted references in order of completion.
  void NotifySoundComplete(ScriptObject* sound);
  ScriptObject* CompletedSound(uint32_t i) const { return i < kCompletedSoundCount ? completedSounds_[i] : nullptr; }

  // Movie buffers the host handed over: releasing a listed one gives it
  // back to the host, an unlisted one is freed.
  bool RegisterHostBuffer(void* buffer) { return hostBuffers_.Add(buffer); }
  void ReleaseMovieBuffer(void* buffer);
  bool HoldsHostBuffer(const void* buffer) const { return hostBuffers_.Contains(buffer); }

  // The user input being handled: its kind (16 key down, 17 key up, 18 key
  // press, 32 mouse down, 33 mouse up, 35 wheel, 64 an extended event's
  // listener call), a copy of its key record, and the count of inputs.
  // False when the key record cannot be copied (none is kept then).
  bool SetCurrentInput(uint16_t kind, const KeyRecord* key, bool count);
  uint16_t CurrentInputKind() const { return currentInputKind_; }
  uint32_t UserInputCount() const { return userInputCount_; }
  const KeyRecord* InputKeyRecord() const { return inputKeyRecord_; }
  // Input dispatch brackets each phase of an input event: the context is
  // set (and counted when asked) at the start and cleared at the end unless
  // actions are still to run, which then clear it when their outermost run
  // ends outside a phase.
  bool BeginInputPhase(uint16_t kind, const KeyRecord* key, bool count);
  void EndInputPhase();
  bool InInputPhase() const { return inputPhases_ > 0; }
  // Puts back a kind and count saved before a call that ran as an input of
  // its own (the key record it replaced is not brought back).
  void RestoreInput(uint16_t kind, uint32_t count) {
    SetCurrentInput(kind, nullptr, false);
    userInputCount_ = count;
  }

  // Limits of a movie's ScriptLimits tag: a depth is taken only when at most
  // 256, a timeout only when at most 120 s.
  void ApplyScriptLimits(int32_t maxRecursion, int32_t timeoutSeconds);
  int32_t MaxRecursion() const { return maxRecursion_; }
  int32_t ScriptTimeoutMs() const { return scriptTimeoutMs_; }

  // Pushes a copy; a clip reference whose clip is gone becomes null.
  bool PushResolved(const ScriptValue& value);

  // The stage, the global context (pools, arena, native groups) and the
  // list of level roots (libraries at its head).
  Stage& GetStage() { return stage_; }
  GlobalContext& Global() { return global_; }
  bool AdvanceAll() const { return (listFlags_ & kAdvanceAll) != 0; }
  void SetAdvanceAll(bool on) { SetFlag(listFlags_, kAdvanceAll, on); }
  int32_t ScriptDepth() const { return scriptDepth_; }
  // Whether Advance has started the movie.
  bool Started() const { return (advanceFlags_ & kNotStarted) == 0; }
  TextFieldListeners& TextListeners() { return textListeners_; }
  // Text fields bound to variables, newest first: registered by the field
  // when it binds, removed when it goes; after each Advance every bound
  // field shows its variable's current value.
  void BindTextField(EditText* field);
  void UnbindTextField(EditText* field);
  void UpdateBoundTextFields();
  InputState& Input() { return input_; }
  TabList& Tabs() { return tabs_; }
  // The extended-event registry, made on first use when create is set.
  ExtendedEventsRegistry* ExtendedEvents(bool create);
  // The stage mode word: the scale mode in the low four bits, the
  // alignment letters L 0x10, R 0x20, T 0x40, B 0x80.
  void SetRedrawPending() { redrawPending_ = true; }
  uint32_t StageMode() const { return stageMode_; }
  void SetStageMode(uint32_t mode) {
    stageMode_ = mode;
    redrawPending_ = true;
  }
  int32_t LastStageWidth() const { return stageWidth_; }
  int32_t LastStageHeight() const { return stageHeight_; }
  // Rendering quality (0 low, 1 medium, 2 high) with the best-quality
  // flag, the sound buffer time and the force-frame-rate flag.
  int32_t Quality() const { return quality_; }
  bool BestQuality() const { return bestQuality_; }
  void SetQuality(int32_t quality, bool best) {
    quality_ = quality;
    bestQuality_ = best;
  }
  int32_t SoundBufferTime() const { return soundBufferTime_; }
  void SetSoundBufferTime(int32_t time) { soundBufferTime_ = time; }
  bool ForceFrameRate() const { return forceFrameRate_; }
  void SetForceFrameRate(bool on) { forceFrameRate_ = on; }
  // Adds a root to the level list: libraries at the head, levels at the
  // tail; the player destroys the listed roots at shutdown. Removing an
  // unlisted root does nothing.
  void AddLevelRoot(SpriteInstance* root);
  void RemoveLevelRoot(SpriteInstance* root);
  // Roots whose MovieClipLoader listeners are owed "onLoadInit": sent, in
  // the order the loads started, in the frame pass once the root entered a
  // frame and its first frame's actions ran. A root leaves the list when
  // it is sent, its record goes or it is destroyed.
  void AddLoadInit(SpriteInstance* root);
  void RemoveLoadInit(SpriteInstance* root);
  void SendLoadInits();
  void DropLoadInits();
  SpriteInstance* FirstLevelRoot() const { return levels_; }
  // The first root on the list with that level number, or null.
  SpriteInstance* FindLevelRoot(int32_t level) const;

  // Libraries are numbered from kLibraryBase up, a range no script can
  // name as a level, so "_level0" is always the main movie.
  static constexpr int32_t kLibraryBase = 0x7F000000;
  // Queues the load of a library movie; its number, or -1 when refused.
  int32_t RequestLibrary(const char* url);
  // The root with that number, library or level; null when none.
  SpriteInstance* FindRootByNumber(int32_t number) const;
  // The first listed root (library or level) loaded from the url; null
  // when none.
  SpriteInstance* FindRootByUrl(const char* url) const;
  // The host's reset-loaded option: a GetURL marks the clip it names as
  // not loaded ("_movieClipLoaded" false) before the load.
  bool ResetLoadedOption() const { return resetLoaded_; }
  void SetResetLoadedOption(bool on) { resetLoaded_ = on; }
  // The language code the host set (null: none); host-font tags choose
  // their font name by it.
  const char* LanguageCode() const { return languageCode_; }
  // False when out of memory (the code is then unset); null clears it.
  bool SetLanguageCode(const char* code);

  void SetFrameSkipped(bool skipped) { frameSkipped_ = skipped ? 1 : 0; }
  void SetLevel0LoadState(uint16_t state) { level0LoadState_ = state; }
  uint16_t Level0LoadState() const { return level0LoadState_; }
  // A load replaces level 0 while playing: the per-movie state is dropped,
  // the new movie starts as the first one did, and Advance holds the
  // restart until the load completes (Level0LoadState 2) or fails. The
  // reset of the rest of the player waits while a script runs: it runs as
  // soon as the script ended.
  void BeginLevel0Replacement();
  bool Level0ResetDue() const { return level0ResetDue_; }
  bool Restarting() const { return (advanceFlags_ & kRestarting) != 0; }

  uint8_t StateFlags() const { return stateFlags_; }
  const char* BasePath() const { return basePath_; }
  // A url as loads and window opens use it: resolved against the base
  // path, or, while the base path is unset or ".", against the level-0
  // movie's own url (next to that movie; as given when level 0 has none).
  void ResolveRelativeUrl(StringBuffer* out, const char* url) const;
  ScriptObject* PlainObject() const { return plainObject_.GetObject(); }
  uint8_t PauseFlags() const { return pauseFlags_; }
  bool IsDead() const { return (stateFlags_ & kDead) != 0; }
  void SetCollectionEnabled(bool on) { SetFlag(pauseFlags_, kGcEnabled, on); }

  // URL requests. QueueRequest takes the request over (freed when it is
  // refused); a request with the replace flag takes the place of a queued
  // one of the same caller. ProcessRequests starts queued requests within
  // the per-frame limits (30 taken, 10 transfers started, fewer than 35
  // active); forced, it drops every queued request.
  static constexpr uint32_t kRequestsPerFrame = 30;
  static constexpr uint32_t kLoadsPerFrame = 10;
  bool QueueRequest(LoadRequest* request);
  void ProcessRequests(bool force);
  uint32_t QueuedRequestCount() const;
  void ResetRequestCounts() {
    requestsThisFrame_ = 0;
    loadsThisFrame_ = 0;
  }
  // The GetURL (0x83) and GetURL2 (0x9A) actions of a clip; GetURL2 pops
  // the target and the url.
  void DoGetURL(const char* url, const char* window, SpriteInstance* caller);
  void DoGetURL2(uint8_t flags, SpriteInstance* caller);
  // The transfer manager: the host context's shared one when it has one,
  // else the player's own.
  TransferManager& Transfers() {
    return hostContext_ && hostContext_->transfers ? *hostContext_->transfers : ownTransfers_;
  }
  // A transfer event from the host (0xF001 started, 0xF002 data available,
  // 0xF003 data with its bytes, which are copied, 0xF006 complete, 0xF007
  // failed), queued for the next drain; false when refused.
  bool QueueTransferEvent(uint32_t kind, uint32_t serial, const uint8_t* bytes, int32_t count);
  void HandleTransferEvent(uint32_t kind, uint32_t serial, const uint8_t* bytes, int32_t count);
  uint32_t NextLoadSequence() { return ++loadSequence_; }
  void NoteTransferStarted() { ++loadsThisFrame_; }

  // The work waiting between frames: queued events (transfer events among
  // them), the actions they queued and the queued requests. False when
  // the player ended or a script was aborted.
  bool RunPendingWork();

  // Back to the state before a movie: values, sounds, per-movie words.
  void ResetPlayer() { ResetMovieState(false); }
  void ShutdownPlayer();

 protected:
  static void SetFlag(uint8_t& flags, uint8_t bit, bool on) {
    flags = static_cast<uint8_t>(on ? (flags | bit) : (flags & ~bit));
  }
  void MarkDead() { stateFlags_ |= kDead; }
  void MarkFatal() { stateFlags_ |= kFatalError; }
  // False when out of memory (the path stays unset).
  bool SetBasePathText(const char* text);
  void SetDestroying() { pauseFlags_ |= kDestroying; }

 private:
  ActionContext* Activate(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn, ScriptValue* args,
                          uint32_t argCount, bool construct, SpriteInstance* target, bool take);
  struct SavedNode {
    SavedNode* next;
    ScriptValue value;
  };

  void ReleaseStack();
  void ReleaseCompletedSounds();
  void ResetMovieState(bool keepTransferEvents);
  // What a new level-0 movie must not inherit from the one it replaces:
  // the other levels and libraries, key listeners, queued actions, events
  // and requests, values, timers and the extended-events table.
  void ResetForNewMovie();
  void RunDueReset();
  void UnloadOtherLevels();
  bool level0ResetDue_ = false;
  PlayerEvent* dispatching_ = nullptr;  // the event being dispatched, kept by a reset
  // The display list, the level list and the global context's records.
  void ReleaseDisplay();
  void MarkObject(ScriptObject* object);
  // Every clip's script object (levels and the display tree) is a root.
  void MarkDisplayRoots();
  void MarkClip(SpriteInstance* sprite);
  void MarkValue(const ScriptValue& value);
  void Sweep();

  // A request with a target: clears or replaces the target and starts a
  // transfer; false when nothing was started.
  bool StartLoad(LoadRequest* request);
  bool DispatchRequest(LoadRequest* request);
  void FlushRequests();
  LoadRequest* requestHead_ = nullptr;
  LoadRequest* requestTail_ = nullptr;
  uint32_t requestsThisFrame_ = 0;
  uint32_t loadsThisFrame_ = 0;
  uint32_t loadSequence_ = 0;
  TransferManager ownTransfers_;
  void StartMovie(SpriteInstance* level0);
  bool AdvanceRestart(const SpriteInstance* level0);
  bool AdvanceLevel(SpriteInstance* sprite);
  void AdvanceClips(SpriteInstance* level);
  bool DrainEvents();
  void DispatchEvent(PlayerEvent* event);
  bool RunActionLists();
  void ReleaseEvents(bool keepTransferEvents = false);
  void ReleaseTimers();
  void MarkTimers();
  struct IntervalTimer;

  HostContext* hostContext_;
  MemContext* context_;
  Interpreter* interpreter_ = nullptr;
  PlayerEvent* eventHead_ = nullptr;
  PlayerEvent* eventTail_ = nullptr;
  int32_t lastFrameTime_ = 0;
  int32_t nextFrameTime_ = 0;
  int32_t stageWidth_ = 0;
  int32_t stageHeight_ = 0;
  bool movieStarted_ = false;
  bool frameWasEarly_ = false;
  bool redrawPending_ = false;
  bool rewindPending_ = false;
  bool drawn_ = false;
  DisplayDrawer* drawer_ = nullptr;
  bool rootLoadEventSent_ = false;
  bool resizeQueued_ = false;
  uint32_t randomState_ = 0;
  IntervalTimer* timers_ = nullptr;
  double nextTimerId_ = 1.0;
  uint32_t fastTimers_ = 0;
  int32_t scriptStartTime_ = 0;
  bool valid_ = true;
  bool ownsGroupTable_ = false;
  GlobalContext global_;
  Stage stage_;
  TextFieldListeners textListeners_;
  EditText* boundText_ = nullptr;
  InputState input_;
  ExtendedEventsRegistry* extendedEvents_ = nullptr;
  void ReleaseExtendedEvents();
  uint32_t stageMode_ = 0;
  SpriteInstance* levels_ = nullptr;
  SpriteInstance** loadInits_ = nullptr;
  int32_t loadInitCount_ = 0;
  int32_t loadInitCapacity_ = 0;
  int32_t loadInitNext_ = 0;  // the walk's next entry while sending
  int32_t libraryCount_ = 0;
  char* languageCode_ = nullptr;
  bool resetLoaded_ = false;
  CharacterDef* currentSound_ = nullptr;
  DragState drag_;
  bool usesSounds_ = false;
  NativePart sharedNative_;
  AtomTable* atoms_ = nullptr;
  ScriptAtom* wellKnown_[kWellKnownCount] = {};
  ObjectList objects_;
  ScriptObject* completedSounds_[kCompletedSoundCount] = {};
  // PushSlot's path when the stack is full or scripts are aborting.
  bool GrowAndPushSlot();
  ScriptValue* valueStack_ = nullptr;
  uint32_t stackTop_ = 0;
  uint32_t stackCapacity_ = 0;
  SavedNode* savedValues_ = nullptr;
  ScriptValue plainObject_;
  // The reading and writing accessors of every call's `arguments`, made on
  // the first call and pinned.
  ScriptValue argumentsAccessors_[2];
  // What finished calls leave for the next ones: an activation object that
  // nothing else holds and that is still as made (pinned while spare), and
  // freed call records (linked through their first word).
  uint64_t memberEpoch_ = 0;
  ScriptValue spareActivation_;
  void* spareCalls_ = nullptr;
  uint32_t spareCallCount_ = 0;
  static constexpr uint32_t kSpareCalls = 16;
  SlotList hostBuffers_;
  SecurityManager security_;
  MovieContext* currentContext_ = nullptr;
  uint32_t soundFormats_ = 0;
  uint32_t deviceCaps_ = 0;
  KeyRecord* inputKeyRecord_ = nullptr;
  uint32_t userInputCount_ = 0;
  uint16_t currentInputKind_ = 0;
  uint32_t inputPhases_ = 0;
  char* basePath_ = nullptr;
  float gcGrowth_ = 1.25f;
  int32_t startTime_ = 0;
  int32_t lastGcTime_ = 0;
  int32_t gcIntervalMs_ = kGcIntervalMs;
  int32_t quality_ = 2;
  bool bestQuality_ = false;
  bool forceFrameRate_ = false;
  int32_t soundBufferTime_ = 5;
  int32_t scriptDepth_ = 0;
  uint32_t gcThreshold_ = 0;
  uint32_t gcDepth_ = 0;
  bool gcMarkFailed_ = false;
  uint32_t gcEpoch_ = 0;  // counts collections: trees marked in this one
  int32_t maxRecursion_ = 256;
  int32_t scriptTimeoutMs_ = 120000;
  bool vibrating_ = false;
  uint16_t lastStatus_ = 0;
  uint16_t frameSkipped_ = 0;
  uint16_t level0LoadState_ = 0;
  uint8_t stateFlags_ = 0;
  uint8_t runFlags_ = 0;
  uint8_t pauseFlags_ = 0;
  uint8_t scriptFlags_ = 0;
  uint8_t advanceFlags_ = 0;
  uint8_t listFlags_ = 0;
  TabList tabs_;
};

// A key name in the host's text form (UTF-16 for hosts of wide text, else
// the UTF-8 bytes), as a new key text of the player's context; null for a
// null name or when out of memory.
KeyText* KeyTextFromName(PlayerCore* player, const char* name);

// The host-facing player: the host's entries create, enter and destroy it.
class HostPlayer final : public PlayerCore {
 public:
  // Null when out of memory or when construction failed.
  static HostPlayer* Create(HostContext* hostContext);
  // The host's destroy entry: inside a host call only marks the player;
  // otherwise shuts it down and deletes it.
  static void Destroy(HostPlayer* player);

  PlayerCore* Host() override { return this; }
  void ResetBasePath() override;
  // The host's answer through the port (hosts confirm unless they say no).
  bool ConfirmAbortScript() override;
  void MovieSizeKnown(int32_t, int32_t) override {}
  void ReportError(int32_t code) override;

  // The guard of every host entry: false (busy) while dead or nested.
  bool EnterHostCall();
  // Every host entry leaves through here; performs a destroy requested
  // meanwhile once the depth is back at 0.
  void LeaveHostCall();
  int32_t CallDepth() const { return callDepth_; }
  bool DestroyRequested() const { return destroyRequested_; }

 private:
  explicit HostPlayer(HostContext* hostContext);
  ~HostPlayer() override = default;

  int32_t callDepth_ = 0;
  uint32_t idleCounter_ = 0;
  bool destroyRequested_ = false;
};

}  // namespace plyx
