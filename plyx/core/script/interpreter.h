#pragma once
// The action interpreter: one loop over a stack of running frames. Calling
// a script function pushes a frame and returns to the loop, so deep script
// recursion costs heap, not machine stack. Every read of the bytecode is
// bounded by its block: lengths, jump targets, register numbers and
// constant indexes are checked before use.
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
class ScriptFunction;
class SpriteInstance;
struct PropertySlot;
struct ActionContext;
struct ActionCache;
struct DecodedAction;

// A parsed constant pool, shared by the frames and functions that use it.
struct ConstantPoolRecord;
void RetainPool(ConstantPoolRecord* pool);
void ReleasePool(ConstantPoolRecord* pool);

// What a function keeps of the place where its definition ran: the scope
// chain, the clip it was defined in and the constant pool.
struct FunctionClosure {
  static constexpr uint32_t kMaxScope = 10;
  ScriptValue scope[kMaxScope];
  uint32_t scopeCount = 0;
  ScriptValue target;
  ConstantPoolRecord* pool = nullptr;

  static FunctionClosure* Create(MemContext* context);
  void Destroy();
};

class Interpreter {
 public:
  // The pending queues: the two initialisation queues run before the main
  // queue, record by record.
  enum QueueId : uint32_t { kInitFirst, kInitSecond, kMain, kQueueCount };
  static constexpr uint32_t kMaxScope = 10;
  static constexpr int32_t kMaxNesting = 255;
  static constexpr uint32_t kCountdown = 65535;

  static Interpreter* Create(PlayerCore* player);
  void Destroy();

  // Queues a block of code run with the clip as its target; false when the
  // queue is closed (after an aborted run) or memory runs out.
  bool Queue(QueueId queue, SpriteInstance* target, const uint8_t* code, int32_t length);
  // Queues a call of the clip's event method by its event index; it takes
  // its arguments from the stage's event-argument queue when it runs.
  bool QueueEventCall(QueueId queue, SpriteInstance* target, int32_t event);
  // Runs a block for the clip at once, on its own, leaving the pending
  // queues untouched (a clip's construct actions); false when it could not
  // start or was aborted.
  bool RunBlockNow(SpriteInstance* target, const uint8_t* code, int32_t length);
  bool HasPending() const;
  uint32_t PendingCount(QueueId queue) const;
  // Reopens the queues closed by an aborted run.
  void ReopenQueues();
  // Drops every queued block and event call without running it; the
  // queues stay open. Not while a run is active.
  void DiscardPending() {
    if (!Running()) EmptyQueues(false);
  }

  // Runs the pending queues. A nested run is allowed while another run is
  // active (calls from natives, getters, conversions); false when nothing
  // could start or the run was aborted.
  bool Execute(bool nested);
  // An outermost run of the initialisation queues only (a frame's init
  // actions, before the frame's new clips are constructed).
  bool ExecuteInit();
  // Runs a script function to its end for a native caller; the result (or
  // the new object of a construction) is stored in result. False when the
  // function could not be activated.
  // Runs a block of code to its end on the current global object, with
  // no clip as its target (the built-in set-up code); false when it could
  // not start or was aborted.
  bool RunGlobalBlock(const uint8_t* code, uint32_t length);
  bool CallScript(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn, const ScriptValue* args,
                  uint32_t argCount, bool construct, ScriptValue* result);

  bool Running() const { return nesting_ > 0; }
  // The clip the running script targets; null outside scripts.
  SpriteInstance* CurrentTarget() { return top_ ? TargetSprite(top_) : nullptr; }
  // True while the innermost running frame is a script function that was
  // called as a constructor.
  bool RunningAsConstructor() const;
  // The function of the innermost running frame, or null for frame code
  // and outside scripts.
  const ScriptValue* RunningFunction() const;
  // The running call whose activation object this is (null when none is
  // running).
  ActionContext* FindCall(const ScriptObject* activation) const;
  uint32_t FrameDepth() const { return frameCount_; }
  int32_t Nesting() const { return nesting_; }
  // How many constant pools were parsed (cache misses).
  uint32_t PoolParses() const { return poolParses_; }
  // How many times the clock was read for the time limit.
  uint32_t ClockChecks() const { return clockChecks_; }
  void ClearPoolCache();

 private:
  struct Frame;
  struct Record;
  struct TryRecord;
  struct RecordQueue {
    Record* head = nullptr;
    Record* tail = nullptr;
    bool closed = false;
  };
  // kEnteredKept: a call site entered the kept frame (a call for all but
  // the decoded actions' loop).
  enum Outcome { kContinue, kEnded, kCalled, kEnteredKept };

  explicit Interpreter(PlayerCore* player);
  MemContext* Context() const;

  // Runs drain the first queueCount pending queues (0: none) once the
  // frames above base are done.
  bool ExecuteQueues(bool nested, uint32_t queueCount);
  void Loop(Frame* base, uint32_t queueCount);
  bool RunFrom(Frame* base, uint32_t queueCount);
  Record* TakeRecord(uint32_t queueCount);
  void FreeRecord(Record* record);
  bool StartRecord(Record* record);
  Record* NewRecord(SpriteInstance* target, const uint8_t* code, int32_t length);
  void Append(RecordQueue& q, Record* r);
  // The outermost run's bookkeeping around a run that drains no queue.
  bool RunAlone(Frame* frame);
  Frame* NewFrame();
  void PushFrame(Frame* frame);
  void PopFrame();
  void ReleaseFrame(Frame* frame);
  void FinishFrame(Frame* frame);
  bool ResultInPlace(const Frame* frame) const;
  void EmptyQueues(bool close);

  // Runs the frame and the frames its calls push until it ends or calls
  // out to a native run; kEnded leaves the innermost frame to finish.
  Outcome Run(Frame* f);
  // Runs f, and moves from a frame to one it enters from a call site and
  // back while both are plain; f is the frame running when it returns.
  Outcome RunFrame(Frame*& f, const Frame* first);
  Outcome Exec(Frame* f, uint8_t code, const uint8_t* body, uint32_t length, uint32_t start);
  // A Push, done by the shortcut the next action allows, else as written.
  Outcome Push(Frame* f, const uint8_t* body, uint32_t length);
  // The common actions on plain values (numbers, registers, jumps), done
  // without the general path; false when the action needs it.
  bool QuickAction(Frame* f, uint8_t code, const uint8_t* body, uint32_t length);
  // A Push of numbers from registers and integers with the actions that
  // use them at once (a step, an arithmetic store into a register, a
  // comparison), done on the registers; false when the actions that follow
  // are not of those kinds. length is the Push's, whose body ends at pc.
  bool RegisterShortcut(Frame* f, uint32_t length);
  // Runs such a Push and its actions as decoded; false (nothing done) when
  // the registers or the stack need the general path.
  bool RunRegisterRun(Frame* f, const DecodedAction& d);
  // StoreRegister and Pop: the top of the stack moves into the register;
  // false (nothing done) without the register or a value.
  bool StorePop(Frame* f, uint8_t number);
  // Counts one action towards the time check; false when the check
  // aborted the scripts.
  bool CountAction();
  // A Push ending in an argument count and a plain function name, followed
  // by CallFunction: the function is looked up by the name's atom at the
  // call site and called without pushing the count or the name; false when
  // the actions are not of that form (nothing is then done).
  bool CallShortcut(Frame* f, uint32_t length, Outcome* outcome);
  // plain: the frame has no try block open and no ranged scope on top.
  bool RunCallSite(Frame* f, uint32_t pushAt, const DecodedAction& d, Outcome* outcome, bool plain);
  // A Push ending in a register's object and a constant name, followed by
  // GetMember: the member is read from the register's object without
  // pushing either; false when it cannot be (the Push is then not done).
  bool MemberShortcut(Frame* f, uint32_t length);
  bool RunMemberSite(Frame* f, uint32_t pushAt, const DecodedAction& d);
  // The atom of a member site's name (null when it has none cached yet).
  ScriptAtom* MemberSiteAtom(Frame* f, const DecodedAction& d);
  // A member site's update of the member on numbers, in a plain frame
  // with no time check due; false (nothing done) when it needs the
  // actions one by one.
  bool MemberUpdate(Frame* f, const DecodedAction& d);
  // A Push ending in a plain name, followed by GetVariable: the variable
  // is read through its site's cache without pushing the name; false
  // when it cannot be (the Push is then not done).
  bool RunVariableSite(Frame* f, uint32_t pushAt, const DecodedAction& d);
  // The Call action: the action blocks of another frame run next, as frame
  // code of that frame's clip; the calling block resumes after them.
  Outcome CallFrameActions(Frame* f);
  // Pops a frame given by number (1-based, in the target clip) or by text
  // ("label", "path:frame"): the clip and the frame index (-1 when none).
  SpriteInstance* PopFrameTarget(Frame* f, int32_t* frame);
  bool HandleCompletion(Frame* f);
  void DropRanges(Frame* f);
  bool PushScope(Frame* f, const ScriptValue& value, uint32_t start, uint32_t end);
  void PushValueOf(Frame* f, const uint8_t* body, uint32_t length);
  bool Branch(Frame* f, int32_t offset);
  void PushBooleanOrBranch(Frame* f, bool result);
  ScriptValue* Register(Frame* f, uint32_t number);

  // Variables through the frame's scope chain.
  bool GetVariable(Frame* f, const char* name, ScriptValue* out);
  // The variable by its atom along the scope chain, each scope object
  // first resolved through path when there is one.
  bool LookUpVariable(Frame* f, const ScriptAtom* atom, const char* path, ScriptValue* out);
  // LookUpVariable for a plain name read at one place of the code (site):
  // where the name was found there last is remembered, and used again
  // while the scope chain and every object's members are as they were.
  bool LookUpAtSite(Frame* f, const uint8_t* site, const ScriptAtom* atom, ScriptValue* out);
  void SetVariable(Frame* f, const char* name, ScriptValue& value);
  // SetVariable for a plain name written at one place of the code (site):
  // the object that took the name there last, and its slot, are used again
  // while the scope chain and every object's members are as they were and
  // the slot takes a plain store. The value is moved.
  void StoreAtSite(Frame* f, const uint8_t* site, ScriptAtom* atom, ScriptValue& value);
  // GetVariable and SetVariable of a plain name on the stack (a string
  // that is not empty and has no path separator), through the sites'
  // caches; false (nothing done) for any other name.
  bool GetPlainVariable(Frame* f, const uint8_t* site);
  bool SetPlainVariable(Frame* f, const uint8_t* site);
  // The string value of a Push's inline text (size bytes before its
  // terminator, which the caller has found inside the action) at its
  // place in the code, made once and shared by the pushes of that place
  // while the bytes there are the same text (so that the atom it caches
  // as a name serves them all); null for an empty text or one too long to
  // keep, or when out of memory.
  const ScriptValue* InlineText(const uint8_t* text, uint32_t size);
  ScriptObject* TargetObject(Frame* f);
  SpriteInstance* TargetSprite(Frame* f);

  // Calls the function with the top argCount values of the stack as its
  // arguments; the function's value may be taken over.
  Outcome Call(Frame* f, ScriptValue& function, ScriptObject* self, ScriptObject* foundIn, uint32_t argCount,
               bool construct);
  // A call of a script function that reads neither its arguments object,
  // nor a this or super it would need its activation object for, and whose
  // body defines no local or function: its frame is pushed with its
  // registers in place, without a call record or activation object. False
  // (nothing done) when the call needs the general path.
  bool CallInPlace(Frame* f, ScriptValue& function, ScriptObject* self, uint32_t argCount);
  // A function a call may run in place: its code's header and closure.
  struct InPlaceCallee;
  bool FindInPlaceCallee(const ScriptFunction* script, ScriptObject* self, InPlaceCallee* out);
  // The callee's frame with its registers, all undefined; null when out
  // of memory.
  Frame* NewInPlaceFrame(const InPlaceCallee& callee);
  // Pushes that frame once its function and parameters are set: its
  // preloaded registers, target, scopes, pool and decoded actions.
  void EnterInPlace(Frame* f, Frame* nf, const InPlaceCallee& callee, ScriptObject* self);
  // The last in-place frame released keeps its function, body, scopes,
  // target, pool and decoded actions (its registers emptied) for the next
  // call of that function from a site, which takes it when all of them
  // are what a new frame would hold; dropped when the outermost run ends
  // (the collector does not see it).
  bool KeepFrame(Frame* f);
  Frame* TakeKeptFrame(const InPlaceCallee& callee, uintptr_t function);
  void DropKeptFrame();
  void FreeFrame(Frame* f);
  const ScriptFunction* LeafToCall(const ScriptValue& function);
  bool LeafToRun(const ScriptFunction* script);
  bool FinishLeaf(double result, uint32_t ran);
  bool CallLeaf(const ScriptValue& function, uint32_t argCount);
  // A site found holding a function that is not evaluated as a leaf: the
  // function's word and slot, and the member epoch they were found in.
  struct RefusedLeaf {
    uintptr_t word = 0;
    const PropertySlot* slot = nullptr;
    uint64_t epoch = 0;
    const ScriptFunction* script = nullptr;  // the function's, when it is a script's
  };
  // A leaf evaluated at its site leaves its result where the actions after
  // the call take it (a register, the frame's Return in a plain frame) or
  // on the stack, and moves on past them.
  bool LeafAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d, const ScriptAtom* atom, RefusedLeaf* refused,
                  bool plain, Outcome* outcome);
  // The same site naming a function that runs in place (refused as a
  // leaf): its frame entered with the values as written; false (nothing
  // changed) when the call needs the general path.
  bool EnterAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d, const RefusedLeaf& refused);
  // The same site naming the kept frame's function: that frame entered
  // again with the values as written; false (nothing changed) when the
  // call needs the way above.
  bool EnterKeptAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d);
  // The kept frame just entered from f's site d, when its body begins by
  // returning a leaf's call (return h(x)): the leaf evaluated from the
  // frame's own site and the frame returned at once, its result left where
  // d puts it, outcome then kContinue. Otherwise the frame stays entered.
  void ReturnLeafInKept(Frame* f, const DecodedAction& d, Outcome* outcome);
  Outcome CallWithRecord(Frame* f, ScriptValue& function, ScriptObject* self, ScriptObject* foundIn,
                         uint32_t argCount, bool construct);
  // A called function's frame: its body, target clip, scope chain (with
  // the activation object when there is one), constant pool and decoded
  // actions.
  void EnterBody(Frame* nf, const ScriptFunction* script, const uint8_t* body, uint32_t length, SpriteInstance* clip,
                 const ScriptValue* activation);
  bool DefineFunction(Frame* f, const uint8_t* body, uint32_t length, uint32_t next, bool two);
  void Enumerate(ScriptObject* object);
  bool UsePool(Frame* f, const uint8_t* body, uint32_t length, uint32_t start);
  void Throw(Frame* f);

  PlayerCore* player_;
  Frame* top_ = nullptr;
  uint32_t frameCount_ = 0;
  int32_t nesting_ = 0;
  uint32_t countdown_ = kCountdown;
  // Set by a call site that evaluated its callee in place: no code ran.
  bool leafSpent_ = false;
  // 0 none, 1 an exception propagates (its value on the saved list), 2 a
  // return waits for finally blocks.
  uint32_t completion_ = 0;
  ScriptValue globalRegisters_[4];
  RecordQueue queues_[kQueueCount];
  ConstantPoolRecord* pools_ = nullptr;
  uint32_t poolParses_ = 0;
  // Frames kept for the next calls (linked through previous).
  static constexpr uint32_t kSpareFrames = 16;
  Frame* spareFrames_ = nullptr;
  uint32_t spareFrameCount_ = 0;
  Frame* keptFrame_ = nullptr;
  uint32_t clockChecks_ = 0;
  // Where names were found, by site. An entry holds the scope chain from
  // the scope that had the name up: the objects below it missed the name
  // and could not start to hold it without a member change.
  struct SiteLookup {
    const uint8_t* site = nullptr;
    const ScriptAtom* atom = nullptr;
    uint64_t epoch = 0;
    uint32_t scopeCount = 0;
    uint32_t found = 0;
    ScriptObject* holder = nullptr;
    PropertySlot* slot = nullptr;
    uintptr_t inner[kMaxScope] = {};
  };
  static constexpr uint32_t kSiteLookups = 64;
  SiteLookup siteLookups_[kSiteLookups];
  // Where names were stored, by site: found is the scope that took the
  // name and slot its slot there; the scopes above it are plain objects
  // (inner) that lacked the name.
  SiteLookup siteStores_[kSiteLookups];
  // Whether a site's entry holds for the frame now: the same place and
  // name, no member changed anywhere since, the same scope chain from the
  // scope that had the name up, and that slot without accessors.
  bool SiteHolds(const SiteLookup& c, const Frame* f, const uint8_t* site, const ScriptAtom* atom,
                 uint64_t epoch) const;
  void RememberSite(SiteLookup* c, const Frame* f, const uint8_t* site, const ScriptAtom* atom, uint64_t epoch,
                    uint32_t found, ScriptObject* holder, PropertySlot* slot);
  // First-kind functions rewritten with their locals in registers, by
  // the code they were defined from (kept as a copy, with the pool its
  // names came from): the functions a definition makes again and again
  // share one rewrite, or one finding that there is none.
  struct LocalsRewrite {
    const uint8_t* code = nullptr;
    uint32_t length = 0;
    uint8_t* copy = nullptr;
    ConstantPoolRecord* pool = nullptr;
    struct SharedCode* rewritten = nullptr;
  };
  static constexpr uint32_t kLocalsRewrites = 16;
  LocalsRewrite localsRewrites_[kLocalsRewrites];
  // The rewrite of the code with one more count (null: none), made when
  // no entry holds it.
  struct SharedCode* RewriteLocals(const uint8_t* code, uint32_t length, ConstantPoolRecord* pool);
  void DropLocalsRewrites();
  struct TextSite {
    const uint8_t* site = nullptr;
    ScriptValue value;
  };
  static constexpr uint32_t kTextSites = 64;
  static constexpr uint32_t kMaxSharedText = 64;
  TextSite textSites_[kTextSites];
};

}  // namespace plyx
