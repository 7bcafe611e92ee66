// The action interpreter's loop, frames, queues, try records, constant
// pools and the actions themselves.
#include "plyx/core/script/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/natives/builtinnatives.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/devicecommands.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/actioncache.h"
#include "plyx/core/script/actioncontext.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/localregisters.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// --- constant pools -------------------------------------------------------------------

struct ConstantPoolRecord {
  ConstantPoolRecord* next;  // the interpreter's cache
  MemContext* context;
  int32_t users;
  // The cache key: the block the action was found in and its offset
  // there, with a copy of the action's bytes (a block freed and another
  // allocated at the same address is then told apart).
  const uint8_t* block;
  uint32_t offset;
  uint8_t* bytes;
  uint32_t byteCount;
  ScriptValue* values;
  uint32_t count;
};

void RetainPool(ConstantPoolRecord* pool) {
  if (pool) ++pool->users;
}

void ReleasePool(ConstantPoolRecord* pool) {
  if (!pool || --pool->users > 0) return;
  ValueArray::Release(pool->values, pool->count);
  if (pool->bytes) PlyxMem::FreeEntry(pool->bytes);
  PlyxMem::FreeEntry(pool);
}

FunctionClosure* FunctionClosure::Create(MemContext* context) {
  void* block = MemContext::Alloc(context, sizeof(FunctionClosure));
  return block ? new (block) FunctionClosure() : nullptr;
}

void FunctionClosure::Destroy() {
  for (uint32_t i = 0; i < scopeCount; ++i) scope[i].Clear();
  target.Clear();
  ReleasePool(pool);
  this->~FunctionClosure();
  PlyxMem::FreeEntry(this);
}

// --- records and frames ----------------------------------------------------------------

struct Interpreter::Record {
  Record* next;
  ScriptValue target;  // the clip (a clip reference: null once it is gone)
  const uint8_t* code;
  uint32_t length;
  int32_t event;  // -1: plain code; else the event method to call
};

struct Interpreter::TryRecord {
  TryRecord* next;
  uint32_t tryStart, tryEnd;
  uint32_t catchStart, catchEnd;
  uint32_t finallyStart, finallyEnd;
  bool hasCatch;
  bool hasFinally;
  bool inFinally;
  int32_t catchRegister;  // -1: by name
  char* catchName;
  uint32_t depth;
  uint32_t savedCompletion;
};

struct Interpreter::Frame {
  // Scopes past the count are unranged: frames set only the words of the
  // scopes they borrow.
  struct Scope {
    ScriptValue object;
    bool ranged = false;
    uint32_t start = 0, end = 0;
  };
  Frame* previous = nullptr;
  uint8_t kind = 0;  // 0 frame code, 1 call, 2 construction
  ActionContext* call = nullptr;
  const uint8_t* code = nullptr;
  uint32_t length = 0;
  uint32_t pc = 0;
  ScriptValue target;
  ScriptValue overrideTarget;
  bool overrideActive = false;
  ScriptValue activation;  // frame code's own; a call's is in `call`
  Scope scope[kMaxScope];
  uint32_t scopeCount = 0;
  // The first `borrowed` scopes are the called function's closure scopes
  // and its activation object, read without a count of their own: the
  // call holds the function, which holds its closure, and the activation
  // object for as long as the frame runs.
  uint32_t borrowed = 0;
  // The target is the called function's closure target, read without a
  // count of its own for the same reason.
  bool targetBorrowed = false;
  TryRecord* tries = nullptr;
  ConstantPoolRecord* pool = nullptr;
  ScriptValue constructed;
  // The registers the frame's code reads: its call's, else the four
  // global ones.
  ScriptValue* registers = nullptr;
  uint32_t registerCount = 0;
  uint32_t stackBase = 0;
  uint32_t skip = 0;
  bool returned = false;
  // The block's decoded actions: its function's, or the frame's own once
  // frame code jumps back (null: decoded as they come).
  ActionCache* cache = nullptr;
  // A call run in place, without a call record or activation object: it
  // holds its function and keeps its registers here, or in a block of its
  // own when they do not fit. The activation object's place in the scope
  // chain stays taken, so the chain holds as many scopes as a call with
  // one would.
  bool inPlace = false;
  bool registersOwned = false;
  ScriptValue function;
  // The function's code, header and closure as the in-place call read
  // them (fixed once the function is defined; its closure and decoded
  // actions go only when the collector clears it).
  const ScriptFunction* script = nullptr;
  const ScriptFunction::Header* header = nullptr;
  const FunctionClosure* closure = nullptr;
  static constexpr uint32_t kOwnRegisters = 8;
  ScriptValue ownRegisters[kOwnRegisters];

  // What a new frame holds, for a released one whose values (scopes,
  // targets, registers of its own, function) are all undefined already.
  void ResetSpare() {
    previous = nullptr;
    kind = 0;
    call = nullptr;
    code = nullptr;
    length = pc = 0;
    overrideActive = false;
    scopeCount = borrowed = 0;
    targetBorrowed = false;
    tries = nullptr;
    pool = nullptr;
    registers = nullptr;
    registerCount = stackBase = skip = 0;
    returned = false;
    cache = nullptr;
    inPlace = registersOwned = false;
    script = nullptr;
    header = nullptr;
    closure = nullptr;
  }
};

namespace {

// Copies a plain value (not a named one) into a slot that holds no
// record: integers and specials as they are, strings, objects and clip
// references with one more count; the rest as Assign copies them.
[[gnu::always_inline]] inline void CopyIntoEmpty(MemContext* context, ScriptValue& dest, const ScriptValue& plain) {
  const uintptr_t w = plain.word;
  if (ScriptValue::HoldsNoRecord(w)) {
    dest.word = w;
    return;
  }
  if (w >= 8) {
    switch (w & 7) {
      case ScriptValue::kString:
        static_cast<ScriptString*>(plain.Payload())->AddRef();
        dest.word = w;
        return;
      case ScriptValue::kObject:
        static_cast<ScriptObject*>(plain.Payload())->AddRef();
        dest.word = w;
        return;
      case ScriptValue::kSpriteRef:
        static_cast<SpriteReference*>(plain.Payload())->AddRef();
        dest.word = w;
        return;
      default:
        break;
    }
  }
  dest.Assign(context, plain);
}

// Little-endian reads; callers check the bounds first.
uint32_t InterpU16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t InterpU32(const uint8_t* p) { return InterpU16(p) | (InterpU16(p + 2) << 16); }

// The end of a zero-terminated text inside [at, end), or -1.
int64_t InterpTextEnd(const uint8_t* body, uint32_t at, uint32_t end) {
  if (at >= end) return -1;
  const void* z = std::memchr(body + at, 0, end - at);
  return z ? static_cast<const uint8_t*>(z) - body : -1;
}

// The number of UTF-8 sequences; the byte offset of character n.
uint32_t InterpCharCount(const char* s) {
  uint32_t n = 0;
  for (; *s; ++s)
    if ((static_cast<uint8_t>(*s) & 0xC0) != 0x80) ++n;
  return n;
}
const char* InterpCharAt(const char* s, uint32_t n) {
  uint32_t seen = 0;
  for (; *s; ++s) {
    if ((static_cast<uint8_t>(*s) & 0xC0) != 0x80) {
      if (seen == n) return s;
      ++seen;
    }
  }
  return s;
}

uint32_t InterpDecodeFirst(const char* text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  if (!s[0]) return 0;
  if (s[0] < 0x80) return s[0];
  uint32_t extra = s[0] >= 0xF0 ? 3 : s[0] >= 0xE0 ? 2 : s[0] >= 0xC0 ? 1 : 0;
  uint32_t code = s[0] & (0x3F >> extra);
  for (uint32_t i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return s[0];  // stops at the terminator too
    code = (code << 6) | (s[i] & 0x3F);
  }
  return code;
}

uint32_t InterpEncode(uint32_t code, char* out) {
  if (code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return code ? 1 : 0;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

using InterpText = PlyxMem::OwnedText;

// A value released at the end of the scope.
struct InterpValue : ScriptValue {
  ~InterpValue() { Clear(); }
};

// The object a scope value holds: a plain object's word or a clip
// reference's object at once, else as any value gives it.
[[gnu::always_inline]] inline ScriptObject* ObjectOfScope(const ScriptValue& v) {
  if ((v.word & 7) == ScriptValue::kObject && v.word >= 8) return static_cast<ScriptObject*>(v.Payload());
  if ((v.word & 7) == ScriptValue::kSpriteRef && v.word >= 8)
    return static_cast<const SpriteReference*>(v.Payload())->Resolve();
  return PlayerCore::ObjectOfValue(v);
}

SpriteInstance* InterpSpriteOf(ScriptObject* object) {
  DisplayObject* d = object ? object->GetDisplayObject() : nullptr;
  return d ? static_cast<SpriteInstance*>(d) : nullptr;
}

}  // namespace

// --- life -----------------------------------------------------------------------------

Interpreter::Interpreter(PlayerCore* player) : player_(player) {}

MemContext* Interpreter::Context() const { return player_->Context(); }

Interpreter* Interpreter::Create(PlayerCore* player) {
  void* block = MemContext::Alloc(player->Context(), sizeof(Interpreter));
  return block ? new (block) Interpreter(player) : nullptr;
}

void Interpreter::Destroy() {
  while (top_) PopFrame();
  DropKeptFrame();
  EmptyQueues(false);
  ClearPoolCache();
  for (ScriptValue& r : globalRegisters_) r.Clear();
  for (TextSite& t : textSites_) t.value.Clear();
  while (Frame* spare = spareFrames_) {
    spareFrames_ = spare->previous;
    PlyxMem::FreeEntry(spare);
  }
  this->~Interpreter();
  PlyxMem::FreeEntry(this);
}

void Interpreter::ClearPoolCache() {
  DropKeptFrame();
  DropLocalsRewrites();
  while (ConstantPoolRecord* p = pools_) {
    pools_ = p->next;
    ReleasePool(p);
  }
}

// --- queues ---------------------------------------------------------------------------

Interpreter::Record* Interpreter::NewRecord(SpriteInstance* target, const uint8_t* code, int32_t length) {
  void* block = MemContext::Alloc(Context(), sizeof(Record));
  if (!block) return nullptr;
  Record* r = new (block) Record();
  r->next = nullptr;
  if (target) r->target.SetObject(target->Object());
  r->code = code;
  r->length = static_cast<uint32_t>(length);
  r->event = -1;
  return r;
}

void Interpreter::Append(RecordQueue& q, Record* r) {
  if (q.tail)
    q.tail->next = r;
  else
    q.head = r;
  q.tail = r;
}

bool Interpreter::Queue(QueueId queue, SpriteInstance* target, const uint8_t* code, int32_t length) {
  if (queue >= kQueueCount || length < 0 || (!code && length > 0)) return false;
  RecordQueue& q = queues_[queue];
  if (q.closed) return false;
  Record* r = NewRecord(target, code, length);
  if (!r) return false;
  Append(q, r);
  return true;
}

bool Interpreter::QueueEventCall(QueueId queue, SpriteInstance* target, int32_t event) {
  if (queue >= kQueueCount || !target || event < 0) return false;
  RecordQueue& q = queues_[queue];
  if (q.closed) return false;
  Record* r = NewRecord(target, nullptr, 0);
  if (!r) return false;
  r->event = event;
  Append(q, r);
  return true;
}

bool Interpreter::HasPending() const {
  for (const RecordQueue& q : queues_)
    if (q.head) return true;
  return false;
}

uint32_t Interpreter::PendingCount(QueueId queue) const {
  uint32_t n = 0;
  if (queue < kQueueCount)
    for (Record* r = queues_[queue].head; r; r = r->next) ++n;
  return n;
}

void Interpreter::ReopenQueues() {
  for (RecordQueue& q : queues_) q.closed = false;
}

void Interpreter::FreeRecord(Record* record) {
  record->target.Clear();
  record->~Record();
  PlyxMem::FreeEntry(record);
}

void Interpreter::EmptyQueues(bool close) {
  for (RecordQueue& q : queues_) {
    while (Record* r = q.head) {
      q.head = r->next;
      FreeRecord(r);
    }
    q.tail = nullptr;
    if (close) q.closed = true;
  }
}

Interpreter::Record* Interpreter::TakeRecord(uint32_t queueCount) {
  for (uint32_t i = 0; i < queueCount && i < kQueueCount; ++i) {
    RecordQueue& q = queues_[i];
    if (Record* r = q.head) {
      q.head = r->next;
      if (!q.head) q.tail = nullptr;
      return r;
    }
  }
  return nullptr;
}

// --- frames ---------------------------------------------------------------------------

Interpreter::Frame* Interpreter::NewFrame() {
  Frame* f = spareFrames_;
  if (f) {
    // A spare frame's values were all emptied when it was released: only
    // the rest is set again.
    spareFrames_ = f->previous;
    --spareFrameCount_;
    f->ResetSpare();
  } else {
    void* block = MemContext::Alloc(Context(), sizeof(Frame));
    if (!block) return nullptr;
    f = new (block) Frame;
  }
  f->stackBase = player_->StackDepth();
  f->registers = globalRegisters_;
  f->registerCount = 4;
  return f;
}

void Interpreter::PushFrame(Frame* frame) {
  frame->previous = top_;
  top_ = frame;
  ++frameCount_;
}

void Interpreter::ReleaseFrame(Frame* f) {
  if (f->inPlace && KeepFrame(f)) return;
  FreeFrame(f);
}

[[gnu::always_inline]] inline bool Interpreter::KeepFrame(Frame* f) {
  // Only a frame that added nothing to what its call set up, and whose
  // target is borrowed from its function's closure.
  if (f->tries || f->scopeCount != f->borrowed || f->overrideActive ||
      f->overrideTarget.word != ScriptValue::kUndefined || !f->cache || f->registers != f->ownRegisters ||
      !f->targetBorrowed || f->function.GetKind() != ScriptValue::kObject)
    return false;
  for (uint32_t i = 0; i < f->registerCount; ++i) f->ownRegisters[i].Clear();
  f->previous = nullptr;
  DropKeptFrame();
  keptFrame_ = f;
  return true;
}

void Interpreter::DropKeptFrame() {
  if (Frame* k = keptFrame_) {
    keptFrame_ = nullptr;
    FreeFrame(k);
  }
}

void Interpreter::FreeFrame(Frame* f) {
  while (TryRecord* t = f->tries) {
    f->tries = t->next;
    if (t->catchName) PlyxMem::FreeEntry(t->catchName);
    PlyxMem::FreeEntry(t);
  }
  // Borrowed scopes are never ranged; the others leave a spare frame's
  // scopes unranged, so that a new frame copies only the words it borrows.
  for (uint32_t i = 0; i < f->borrowed; ++i) f->scope[i].object.word = ScriptValue::kUndefined;
  for (uint32_t i = f->borrowed; i < f->scopeCount; ++i) {
    f->scope[i].object.Clear();
    f->scope[i].ranged = false;
  }
  if (f->targetBorrowed)
    f->target.word = ScriptValue::kUndefined;
  else
    f->target.Clear();
  f->overrideTarget.Clear();
  ReleasePool(f->pool);
  if (f->cache) f->cache->Release();
  if (f->inPlace) {
    // No call record, activation object or object under construction.
    if (f->registersOwned)
      ValueArray::Release(f->registers, f->registerCount);
    else if (f->registers == f->ownRegisters)
      for (uint32_t i = 0; i < f->registerCount; ++i) f->ownRegisters[i].Clear();
    f->function.Clear();
  } else {
    f->activation.Clear();
    f->constructed.Clear();
    if (f->call) f->call->Release();
  }
  f->~Frame();
  // Every value of the frame is undefined here, as ResetSpare expects.
  if (spareFrameCount_ < kSpareFrames) {
    f->previous = spareFrames_;
    spareFrames_ = f;
    ++spareFrameCount_;
    return;
  }
  PlyxMem::FreeEntry(f);
}

void Interpreter::PopFrame() {
  Frame* f = top_;
  if (!f) return;
  top_ = f->previous;
  --frameCount_;
  ReleaseFrame(f);
}

bool Interpreter::PushScope(Frame* f, const ScriptValue& value, uint32_t start, uint32_t end) {
  if (f->scopeCount + (f->inPlace ? 1 : 0) >= kMaxScope) return false;
  Frame::Scope& s = f->scope[f->scopeCount];
  s.object.Assign(Context(), value);
  s.ranged = start != end || start != 0;
  s.start = start;
  s.end = end;
  ++f->scopeCount;
  return true;
}

bool Interpreter::StartRecord(Record* record) {
  // Records of clips that are gone are dropped.
  ScriptObject* clip = record->target.GetSprite();
  if (record->event >= 0) {
    // A call whose clip is gone still takes its arguments off the queue.
    const int32_t event = record->event;
    FreeRecord(record);
    player_->DeliverEventCall(InterpSpriteOf(clip), event);
    return false;
  }
  if (!clip || !record->code || record->length == 0) {
    FreeRecord(record);
    return false;
  }
  Frame* f = NewFrame();
  if (!f) {
    FreeRecord(record);
    return false;
  }
  f->kind = 0;
  f->code = record->code;
  f->length = record->length;
  f->target.Move(record->target);
  FreeRecord(record);
  bool ok = player_->SetNewObject(&f->activation, false);
  if (ok) {
    ScriptValue self;
    self.SetObject(clip);
    f->activation.GetObject()->DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomThis), self, false,
                                            PropertySlot::kDontEnum, true);
    self.Clear();
    ScriptObject* global = GetGlobalObject(player_, true);
    ScriptValue g;
    g.SetObject(global);
    if (global) PushScope(f, g, 0, 0);
    g.Clear();
    PushScope(f, f->target, 0, 0);
    PushScope(f, f->activation, 0, 0);
  }
  if (!ok) {
    ReleaseFrame(f);
    return false;
  }
  PushFrame(f);
  return true;
}

// A call that returned a plain value, alone above the frame's base, has
// left its result where the caller reads it.
[[gnu::always_inline]] inline bool Interpreter::ResultInPlace(const Frame* f) const {
  return f->kind == 1 && f->returned && completion_ == 0 && player_->StackDepth() == f->stackBase + 1 &&
         player_->StackAt(0).GetKind() != ScriptValue::kNamed && !player_->ScriptsAborted();
}

// The end of a frame: a call leaves its result (or the new object) on the
// stack; an exception still pending in frame code is discarded.
void Interpreter::FinishFrame(Frame* f) {
  MemContext* context = Context();
  if (f->kind == 0) {
    if (completion_ != 0) {
      if (completion_ == 1) {
        InterpValue dropped;
        player_->PopSaved(&dropped);
      }
      completion_ = 0;
    }
    PopFrame();
    return;
  }
  if (completion_ == 1) {
    // The exception propagates to the caller; the frame leaves nothing.
    player_->CutStack(f->stackBase);
    PopFrame();
    return;
  }
  if (ResultInPlace(f)) {
    PopFrame();
    return;
  }
  InterpValue result;
  if (f->returned && player_->StackDepth() > f->stackBase) player_->PopValue(&result);
  player_->CutStack(f->stackBase);
  if (f->kind == 2) result.Assign(context, f->constructed);
  const bool ok = player_->PushValueMove(result);
  (void)ok;  // a stack that cannot grow loses the result: the caller reads undefined
  PopFrame();
}

// --- runs -----------------------------------------------------------------------------

void Interpreter::Loop(Frame* base, uint32_t queueCount) {
  for (;;) {
    if (player_->ScriptsAborted()) return;
    if (top_ == base) {
      Record* r = TakeRecord(queueCount);
      if (!r) return;
      StartRecord(r);
      continue;
    }
    if (Run(top_) == kCalled) continue;
    // The frame that ended is the innermost one, which need not be the one
    // the run began with.
    FinishFrame(top_);
  }
}

// One nested run of the loop down to base; answers whether scripts were
// aborted (the frames above base are then gone).
bool Interpreter::RunFrom(Frame* base, uint32_t queueCount) {
  ++nesting_;
  player_->EnterScript();
  Loop(base, queueCount);
  const bool aborted = player_->ScriptsAborted();
  if (aborted) {
    while (top_ != base) PopFrame();
  }
  player_->LeaveScript();
  --nesting_;
  return aborted;
}

bool Interpreter::Execute(bool nested) { return ExecuteQueues(nested, kQueueCount); }

bool Interpreter::ExecuteInit() { return ExecuteQueues(false, kMain); }

bool Interpreter::ExecuteQueues(bool nested, uint32_t queueCount) {
  if (player_->ScriptsAborted()) return false;
  if (nesting_ > 0 && !nested) return false;
  bool pending = false;
  for (uint32_t i = 0; i < queueCount && i < kQueueCount; ++i) pending = pending || queues_[i].head;
  if (!top_ && !pending) return true;
  if (nesting_ >= kMaxNesting) {
    player_->AbortScripts();
    player_->ReportError(2);
    return false;
  }
  const bool outermost = nesting_ == 0;
  if (outermost) {
    player_->StampScriptStart();
    countdown_ = kCountdown;
  }
  const bool aborted = RunFrom(outermost ? nullptr : top_, queueCount);
  if (outermost) {
    DropKeptFrame();
    if (aborted) {
      while (top_) PopFrame();
      EmptyQueues(true);
      // The arguments of the event calls just dropped.
      player_->GetStage().ClearEventArguments();
      completion_ = 0;
    }
    player_->CutStack(0);
    player_->ClearSaved();
    for (ScriptValue& r : globalRegisters_) r.Clear();
    player_->ClearAbort();
    ReopenQueues();
    // Actions an input phase left to run carried its context until now.
    if (!player_->InInputPhase()) player_->SetCurrentInput(0, nullptr, false);
    player_->CollectGarbage(false);
  }
  return !aborted;
}

bool Interpreter::RunGlobalBlock(const uint8_t* code, uint32_t length) {
  ScriptObject* global = GetGlobalObject(player_, false);
  if (!global || !code || length == 0 || player_->ScriptsAborted()) return false;
  if (nesting_ >= kMaxNesting) return false;
  Frame* f = NewFrame();
  if (!f) return false;
  f->kind = 0;
  f->code = code;
  f->length = length;
  InterpValue g;
  g.SetObject(global);
  bool ok = player_->SetNewObject(&f->activation, false);
  if (ok) {
    f->activation.GetObject()->DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomThis), g, false,
                                            PropertySlot::kDontEnum, false);
    // The global object stands in both outer places, so plain variables
    // are stored on it.
    ok = PushScope(f, g, 0, 0) && PushScope(f, g, 0, 0) && PushScope(f, f->activation, 0, 0);
  }
  if (!ok) {
    ReleaseFrame(f);
    return false;
  }
  return RunAlone(f);
}

bool Interpreter::RunAlone(Frame* f) {
  const bool outermost = nesting_ == 0;
  if (outermost) {
    player_->StampScriptStart();
    countdown_ = kCountdown;
  }
  Frame* base = top_;
  PushFrame(f);
  const bool aborted = RunFrom(base, 0);
  if (outermost) {
    DropKeptFrame();
    if (completion_ == 1) {
      InterpValue dropped;
      player_->PopSaved(&dropped);
    }
    completion_ = 0;
    player_->CutStack(0);
    for (ScriptValue& r : globalRegisters_) r.Clear();
    player_->ClearAbort();
  }
  return !aborted;
}

bool Interpreter::RunBlockNow(SpriteInstance* target, const uint8_t* code, int32_t length) {
  if (!target || !code || length <= 0 || player_->ScriptsAborted() || nesting_ >= kMaxNesting) return false;
  Record* r = NewRecord(target, code, length);
  if (!r) return false;
  // StartRecord pushes the record's frame; it is taken off again and run
  // down to the frame below it.
  Frame* below = top_;
  if (!StartRecord(r) || top_ == below) return false;
  Frame* f = top_;
  top_ = f->previous;
  --frameCount_;
  return RunAlone(f);
}

bool Interpreter::CallScript(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                             const ScriptValue* args, uint32_t argCount, bool construct, ScriptValue* result) {
  result->Clear();
  if (player_->ScriptsAborted()) return false;
  if (nesting_ >= kMaxNesting || frameCount_ >= static_cast<uint32_t>(player_->MaxRecursion())) {
    player_->AbortScripts();
    player_->ReportError(2);
    return false;
  }
  const bool outermost = nesting_ == 0;
  if (outermost) {
    player_->StampScriptStart();
    countdown_ = kCountdown;
  }
  // The arguments go through the stack as the interpreter's calls take
  // them: the first argument on top.
  for (uint32_t i = argCount; i-- > 0;) player_->PushValue(args[i]);
  InterpValue fn;
  fn.SetObject(function);
  Frame* base = top_;
  ++nesting_;
  player_->EnterScript();
  const uint32_t depth = player_->StackDepth() - argCount;
  bool ran = false;
  {
    Frame caller;  // stands for the native caller: no scope, no target
    caller.registers = globalRegisters_;
    caller.registerCount = 4;
    Outcome o = Call(base ? base : &caller, fn, self, foundIn, argCount, construct);
    if (o == kCalled) {
      Loop(base, 0);
      ran = !player_->ScriptsAborted();
    } else {
      ran = true;  // a native or an empty call left its result
    }
    if (!base) {
      caller.target.Clear();
      caller.activation.Clear();
    }
  }
  if (player_->StackDepth() > depth) player_->PopValue(result);
  player_->CutStack(depth < player_->StackDepth() ? depth : player_->StackDepth());
  player_->LeaveScript();
  --nesting_;
  if (player_->ScriptsAborted()) {
    while (top_ != base) PopFrame();
  }
  if (outermost) {
    DropKeptFrame();
    if (completion_ == 1) {
      InterpValue dropped;
      player_->PopSaved(&dropped);
    }
    completion_ = 0;
    for (ScriptValue& r : globalRegisters_) r.Clear();
    if (player_->ScriptsAborted()) {
      EmptyQueues(true);
      player_->CutStack(0);
      player_->ClearAbort();
      ReopenQueues();
      return false;
    }
  }
  return ran;
}

// --- try records and scopes -------------------------------------------------------------

bool Interpreter::HandleCompletion(Frame* f) {
  const uint32_t pc = f->pc;
  if (completion_ == 0) {
    while (TryRecord* t = f->tries) {
      bool remove;
      if (t->inFinally)
        remove = pc < t->finallyStart || pc >= t->finallyEnd;
      else
        remove = pc < t->tryStart || pc >= t->tryEnd;
      if (!remove) break;
      if (t->inFinally) completion_ = t->savedCompletion;
      f->tries = t->next;
      if (t->catchName) PlyxMem::FreeEntry(t->catchName);
      PlyxMem::FreeEntry(t);
      if (completion_ != 0) break;
    }
  }
  while (completion_ != 0) {
    // A finally that was running when the completion arose is abandoned.
    while (f->tries && f->tries->inFinally) {
      TryRecord* t = f->tries;
      f->tries = t->next;
      if (t->catchName) PlyxMem::FreeEntry(t->catchName);
      PlyxMem::FreeEntry(t);
    }
    TryRecord* t = f->tries;
    if (completion_ == 1) {
      TryRecord* catcher = nullptr;
      for (TryRecord* r = t; r; r = r->next)
        if (r->hasCatch) {
          catcher = r;
          break;
        }
      TryRecord* finisher = nullptr;
      for (TryRecord* r = t; r; r = r->next)
        if (r->hasFinally) {
          finisher = r;
          break;
        }
      // Records inside the one that acts are left behind.
      TryRecord* acting = catcher ? catcher : finisher;
      if (catcher && finisher && finisher != catcher) {
        for (TryRecord* r = t; r && r != catcher; r = r->next)
          if (r == finisher) acting = finisher;
      }
      if (!acting) return false;  // the exception leaves this frame
      while (f->tries != acting) {
        TryRecord* inner = f->tries;
        f->tries = inner->next;
        if (inner->catchName) PlyxMem::FreeEntry(inner->catchName);
        PlyxMem::FreeEntry(inner);
      }
      if (acting == catcher) {
        InterpValue thrown;
        player_->PopSaved(&thrown);
        completion_ = 0;
        f->pc = acting->catchStart;
        player_->CutStack(acting->depth);
        InterpValue scopeObject;
        if (player_->SetNewObject(&scopeObject, false)) {
          if (acting->catchRegister >= 0) {
            if (ScriptValue* reg = Register(f, static_cast<uint32_t>(acting->catchRegister)))
              reg->Assign(Context(), thrown);
          } else if (acting->catchName) {
            InterpValue v;
            v.Assign(Context(), thrown);
            scopeObject.GetObject()->SetMember(acting->catchName, v, false, 0, true);
          }
          PushScope(f, scopeObject, acting->catchStart, acting->catchEnd);
        }
        if (acting->hasFinally) {
          acting->hasCatch = false;
          acting->tryStart = acting->catchStart;
          acting->tryEnd = acting->catchEnd;
        } else {
          f->tries = acting->next;
          if (acting->catchName) PlyxMem::FreeEntry(acting->catchName);
          PlyxMem::FreeEntry(acting);
        }
        return true;
      }
      f->pc = acting->finallyStart;
      player_->CutStack(acting->depth);
      acting->inFinally = true;
      acting->savedCompletion = 1;
      completion_ = 0;
      return true;
    }
    // A pending return runs the innermost finally.
    TryRecord* finisher = nullptr;
    for (TryRecord* r = t; r; r = r->next)
      if (r->hasFinally) {
        finisher = r;
        break;
      }
    if (!finisher) {
      completion_ = 0;
      f->returned = true;
      return false;
    }
    while (f->tries != finisher) {
      TryRecord* inner = f->tries;
      f->tries = inner->next;
      if (inner->catchName) PlyxMem::FreeEntry(inner->catchName);
      PlyxMem::FreeEntry(inner);
    }
    InterpValue value;
    player_->PopValue(&value);
    f->pc = finisher->finallyStart;
    player_->CutStack(finisher->depth);
    player_->PushValueMove(value);
    finisher->inFinally = true;
    finisher->savedCompletion = 2;
    completion_ = 0;
    return true;
  }
  return true;
}

void Interpreter::DropRanges(Frame* f) {
  while (f->scopeCount > 0) {
    Frame::Scope& s = f->scope[f->scopeCount - 1];
    if (!s.ranged || (f->pc >= s.start && f->pc < s.end)) break;
    s.object.Clear();
    s.ranged = false;
    --f->scopeCount;
  }
}

// --- the action loop ------------------------------------------------------------------

namespace {
// Decodes the action at pc into d (below, with the shortcuts).
void DecodeAction(const uint8_t* code, uint32_t size, uint32_t pc, DecodedAction* d);
}  // namespace

namespace {

// Whether a word is a number: an inline integer or a number cell; and
// that number.
[[gnu::always_inline]] inline bool RunNumberOfWord(uintptr_t w) {
  return (w & 7) == ScriptValue::kInteger || ((w & 7) == ScriptValue::kNumber && w >= 8);
}
[[gnu::always_inline]] inline double RunNumber(uintptr_t w) {
  return (w & 7) == ScriptValue::kInteger ? static_cast<double>(w >> 3)
                                          : *reinterpret_cast<const double*>(w & ~uintptr_t{7});
}
// Whether a number is stored as an inline integer.
[[gnu::always_inline]] inline bool RunInlineable(double r) {
  return r >= 0.0 && r <= static_cast<double>(ScriptValue::kMaxInline) &&
         static_cast<double>(static_cast<int32_t>(r)) == r;
}

// Where a branch leads. A loop's test goes the same way almost every
// time: as a jump the processor predicts, the next action starts before
// the test's operands are read, which a conditional move would wait for.
[[gnu::always_inline]] inline uint32_t TakenOrNot(bool taken, uint32_t target, uint32_t next) {
  if (taken) {
    asm("" : "+r"(target));  // keeps the compiler from merging the two ways
    return target;
  }
  return next;
}
// The same for the position and the place of its entry.
[[gnu::always_inline]] inline void TakenOrNot(bool taken, const DecodedAction& d, uint32_t* pc, uint32_t* slot) {
  if (taken) {
    uint32_t target = d.target, targetSlot = d.targetSlot;
    asm("" : "+r"(target), "+r"(targetSlot));
    *pc = target;
    *slot = targetSlot;
    return;
  }
  *pc = d.next;
  *slot = d.nextSlot;
}

// One fast register run (Fast, and whether each operand is a register);
// false when it leaves the run to the general paths.
template <uint8_t Fast, bool FirstRegister, bool SecondRegister>
[[gnu::always_inline]] inline bool NumberRun(const DecodedAction& d, ScriptValue* regs, uint32_t* pc,
                                             uint32_t* slot, uint32_t* countdown) {
  // An immediate's word is its value shifted, as a register's inline
  // integer is.
  const uintptr_t a = FirstRegister ? regs[d.reg[0]].word : static_cast<uintptr_t>(static_cast<uint32_t>(d.imm[0])) << 3;
  const uintptr_t b = SecondRegister ? regs[d.reg[1]].word : static_cast<uintptr_t>(static_cast<uint32_t>(d.imm[1])) << 3;
  if (((a | b) & 7) == 0) {
    if constexpr (Fast == DecodedAction::kFastCompare) {
      const bool answer = (d.op == 0x67 ? b < a : a < b) != (d.negate != 0);
      TakenOrNot(answer, d, pc, slot);
      *countdown -= 2;
      return true;
    } else {
      const int64_t x = static_cast<int64_t>(a >> 3), y = static_cast<int64_t>(b >> 3);
      const int64_t r = Fast == DecodedAction::kFastAdd ? x + y : Fast == DecodedAction::kFastSubtract ? x - y : x * y;
      ScriptValue& target = regs[d.storeRegister];
      if (r < 0 || r > static_cast<int64_t>(ScriptValue::kMaxInline) || !ScriptValue::HoldsNoRecord(target.word))
        return false;
      target.word = static_cast<uintptr_t>(r) << 3;
      *pc = d.after;
      *slot = d.afterSlot;
      *countdown -= d.actions;
      return true;
    }
  }
  // Numbers past the inline range stay in their cells: a result that is
  // not an inline integer is written over the target's own cell.
  if (!RunNumberOfWord(a) || !RunNumberOfWord(b)) return false;
  const double x = RunNumber(a), y = RunNumber(b);
  if constexpr (Fast == DecodedAction::kFastCompare) {
    if (d.op != 0x0F && (std::isnan(x) || std::isnan(y))) return false;
    const bool answer = (d.op == 0x67 ? y < x : x < y) != (d.negate != 0);
    TakenOrNot(answer, d, pc, slot);
    *countdown -= 2;
    return true;
  } else {
    const double r = Fast == DecodedAction::kFastAdd ? x + y : Fast == DecodedAction::kFastSubtract ? x - y : x * y;
    const uintptr_t t = regs[d.storeRegister].word;
    if ((t & 7) != ScriptValue::kNumber || t < 8 || RunInlineable(r)) return false;
    *reinterpret_cast<double*>(t & ~uintptr_t{7}) = r;
    *pc = d.after;
      *slot = d.afterSlot;
    *countdown -= d.actions;
    return true;
  }
}

// Jumps and the register runs of loops on numbers, from the decoded
// table of a plain frame while no time check falls due: none of them can
// run code, end the frame or leave a completion, so they follow one
// another here with the position and the count in hand (a function of its
// own, so that they stay in the machine's registers; aligned to a cache
// line, so that its loop's place does not move with the code before it).
// Answers the position of the first action they do not take.
[[gnu::noinline, gnu::aligned(64)]] uint32_t RunNumberLoop(const DecodedAction* entries, uint32_t mask, ScriptValue* regs,
                                          uint32_t registerCount, uint32_t pc, uint32_t* countdownOut) {
  uint32_t countdown = *countdownOut;
  using D = DecodedAction;
#define PLYX_NUMBER_RUNS(fast)                                                                  \
  case D::FormOf(fast, false, false): ok = NumberRun<fast, false, false>(d, regs, &pc, &slot, &countdown); break; \
  case D::FormOf(fast, false, true): ok = NumberRun<fast, false, true>(d, regs, &pc, &slot, &countdown); break;   \
  case D::FormOf(fast, true, false): ok = NumberRun<fast, true, false>(d, regs, &pc, &slot, &countdown); break;   \
  case D::FormOf(fast, true, true): ok = NumberRun<fast, true, true>(d, regs, &pc, &slot, &countdown); break;
  // Each entry says where the next one lies (in bytes, checked against
  // the table's end), so the next entry's place does not wait for its
  // position to be masked and scaled; its tag still has to be the
  // position.
  const char* const table = reinterpret_cast<const char*>(entries);
  const uint32_t lastSlot = mask * static_cast<uint32_t>(sizeof(DecodedAction));
  uint32_t slot = (pc & mask) * static_cast<uint32_t>(sizeof(DecodedAction));
  for (;;) {
    if (slot > lastSlot) break;
    const DecodedAction& d = *reinterpret_cast<const DecodedAction*>(table + slot);
    if (d.pc != pc || countdown <= 6 || d.regLimit > registerCount) break;
    bool ok = false;
    switch (d.form) {
      case D::kFormJump:
        pc = d.target;
        slot = d.targetSlot;
        --countdown;
        ok = true;
        break;
      PLYX_NUMBER_RUNS(D::kFastCompare)
      PLYX_NUMBER_RUNS(D::kFastAdd)
      PLYX_NUMBER_RUNS(D::kFastSubtract)
      PLYX_NUMBER_RUNS(D::kFastMultiply)
      default:
        break;
    }
    if (!ok) break;
  }
#undef PLYX_NUMBER_RUNS
  *countdownOut = countdown;
  return pc;
}

}  // namespace

Interpreter::Outcome Interpreter::Run(Frame* f) {
  // Calls and returns move from frame to frame here, without leaving the
  // loop for each of them; the run ends with the frame it began with.
  Frame* const first = f;
  for (;;) {
    const Outcome o = RunFrame(f, first);
    if (player_->ScriptsAborted()) return o;
    if (o == kCalled) {
      f = top_;
      continue;
    }
    if (f == first) return kEnded;
    if (ResultInPlace(f))
      PopFrame();
    else
      FinishFrame(f);
    f = top_;
  }
}

[[gnu::always_inline]] inline Interpreter::Outcome Interpreter::RunFrame(Frame*& f, const Frame* first) {
  for (;;) {
    // Only a pending completion or an open try block has completion work,
    // only a ranged scope on top can have been left. Without any of them
    // the frame is plain (below).
    bool plain = true;
    if (completion_ != 0 || f->tries) {
      plain = false;
      if (!HandleCompletion(f)) return kEnded;
    }
    if (f->scopeCount > 0 && f->scope[f->scopeCount - 1].ranged) {
      plain = false;
      DropRanges(f);
    }
    if (player_->ScriptsAborted()) return kEnded;
    if (f->pc >= f->length) return kEnded;
    if (f->cache && f->skip == 0) {
      // In a plain frame decoded actions follow one another without the
      // checks above: none of them opens a try block or a scope, and a
      // call, which could leave a completion, goes back to the checks.
      bool done;
      DecodedAction* entries = f->cache->entries;
      uint32_t mask = f->cache->mask;
      for (;;) {
        // Jumps and the register runs of loops on numbers in a plain frame
        // with no time check due: none of them can run code, end the
        // frame or leave a completion, so they follow one another here
        // with the position and the count in hand.
        uint32_t at = f->pc;
        DecodedAction* entry = &entries[at & mask];
        if (plain && entry->pc == at && entry->form != 0) {
          at = f->pc = RunNumberLoop(entries, mask, f->registers, f->registerCount, at, &countdown_);
          entry = &entries[at & mask];
        }
        DecodedAction& d = *entry;
        if (d.pc != at) [[unlikely]]
          DecodeAction(f->code, f->length, at, &d);
        const uint8_t kind = d.kind;
        // What the loop above left: register runs on other values, member
        // updates, and the time check falling due.
        if (plain && countdown_ > 6) {
          if (d.fast == DecodedAction::kFastMemberUpdate) {
            if (MemberUpdate(f, d)) {
              if (player_->ScriptsAborted()) return kEnded;
              continue;
            }
          } else if (kind == DecodedAction::kJump) {
            f->pc = d.target;
            --countdown_;
            continue;
          }
        }
        done = false;
        Outcome o = kContinue;
        switch (kind) {
          case DecodedAction::kGeneral:
            break;
          case DecodedAction::kJump:
            f->pc = d.target;
            done = true;
            break;
          case DecodedAction::kStorePop:
            done = StorePop(f, d.reg[0]);
            if (done) f->pc = d.next;
            break;
          case DecodedAction::kReturn:
            // A Return with no try block open and nothing propagating.
            if (!f->tries && completion_ == 0) {
              f->pc = d.next;
              f->returned = true;
              o = kEnded;
              done = true;
            }
            break;
          case DecodedAction::kCallSite:
            leafSpent_ = false;
            done = RunCallSite(f, at, d, &o, plain);
            break;
          case DecodedAction::kMemberSite:
            done = RunMemberSite(f, at, d);
            break;
          case DecodedAction::kVariableSite:
            done = RunVariableSite(f, at, d);
            break;
          case DecodedAction::kGetVariable:
          case DecodedAction::kSetVariable:
            // A plain name's variable, through its site's cache. A getter,
            // setter or watch it runs may run this block again and decode
            // another position into d: its next position is read first.
            f->pc = d.next;
            done = kind == DecodedAction::kGetVariable ? GetPlainVariable(f, f->code + at)
                                                       : SetPlainVariable(f, f->code + at);
            if (!done) f->pc = at;
            break;
          default:
            done = RunRegisterRun(f, d);
            break;
        }
        if (!done) break;
        if (player_->ScriptsAborted() || !CountAction()) return kEnded;
        if (o != kContinue) {
          // From a plain frame into the kept frame a call site entered,
          // which is plain as it was kept (no try block, no scope of its
          // own, decoded actions), and back from a called frame that
          // returned a plain value to a caller that is plain: the checks
          // above hold for both without being made again.
          Frame* next = nullptr;
          if (o == kEnteredKept) {
            o = kCalled;
            if (plain) next = top_;
          } else if (!plain) {
          } else if ((kind == DecodedAction::kReturn || kind == DecodedAction::kCallSite) && f != first &&
                     ResultInPlace(f)) {
            // A Return, or a call site whose callee's result the frame
            // returned at once.
            const Frame* caller = f->previous;
            if (!caller->tries && !(caller->scopeCount > 0 && caller->scope[caller->scopeCount - 1].ranged) &&
                caller->cache && caller->skip == 0) {
              top_ = f->previous;
              --frameCount_;
              if (!f->inPlace || !KeepFrame(f)) FreeFrame(f);
              next = top_;
            }
          }
          if (!next) return o;
          f = next;
          if (f->pc >= f->length) return kEnded;
          entries = f->cache->entries;
          mask = f->cache->mask;
          continue;
        }
        // A call, and a variable's getter, setter or watch, may have run
        // code: the checks above are made again.
        if (!plain || (kind == DecodedAction::kCallSite && !leafSpent_) || kind >= DecodedAction::kVariableSite)
          break;
      }
      if (done) continue;
      // The action at pc takes the general path; the checks above still
      // hold but for the position.
      if (f->pc >= f->length) return kEnded;
    }
    const uint32_t start = f->pc;
    const uint8_t code = f->code[f->pc++];
    if (code == 0) {
      f->pc = f->length;
      return kEnded;
    }
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    if (code >= 0x80) {
      if (f->length - f->pc < 2) {
        player_->AbortScripts();  // a length field cut by the block's end
        return kEnded;
      }
      length = InterpU16(f->code + f->pc);
      f->pc += 2;
      if (length > f->length - f->pc) {
        player_->AbortScripts();  // an action running past its block
        return kEnded;
      }
      body = f->code + f->pc;
      f->pc += length;
    }
    if (f->skip > 0) {
      --f->skip;
      continue;
    }
    Outcome o = kContinue;
    if (code == 0x96) {
      o = Push(f, body, length);
    } else if (code == 0x3E && !f->tries && completion_ == 0) {
      // A Return with no try block open and nothing propagating.
      f->returned = true;
      o = kEnded;
    } else if (!QuickAction(f, code, body, length)) {
      o = Exec(f, code, body, length, start);
    }
    if (player_->ScriptsAborted() || !CountAction()) return kEnded;
    if (o != kContinue) return o;
  }
}

bool Interpreter::StorePop(Frame* f, uint8_t number) {
  PlayerCore* p = player_;
  ScriptValue* reg = Register(f, number);
  if (!reg || p->StackDepth() == 0) return false;
  // The value moves into the register.
  ScriptValue& top = p->StackAt(0);
  const uintptr_t w = top.word;
  top.word = ScriptValue::kUndefined;
  p->ForgetTop(1);
  reg->Clear();
  ScriptValue v;
  v.word = w;
  reg->Move(v);
  return true;
}

bool Interpreter::CountAction() {
  if (--countdown_ != 0) return true;
  countdown_ = kCountdown;
  ++clockChecks_;
  player_->CheckScriptTime();
  return !player_->ScriptsAborted();
}

ScriptValue* Interpreter::Register(Frame* f, uint32_t number) {
  return number < f->registerCount ? &f->registers[number] : nullptr;
}

bool Interpreter::Branch(Frame* f, int32_t offset) {
  const int64_t target = static_cast<int64_t>(f->pc) + offset;
  if (target < 0 || target > static_cast<int64_t>(f->length)) {
    player_->AbortScripts();  // a jump outside its block
    return false;
  }
  // Frame code that loops decodes its actions once.
  if (offset < 0 && !f->cache) f->cache = ActionCache::Create(Context(), f->length);
  f->pc = static_cast<uint32_t>(target);
  return true;
}

// Comparisons fuse with a following Not and If.
void Interpreter::PushBooleanOrBranch(Frame* f, bool result) {
  uint32_t at = f->pc;
  if (at < f->length && f->code[at] == 0x12) {
    if (at + 1 < f->length && f->code[at + 1] == 0x12) {
      at += 2;
    } else {
      result = !result;
      at += 1;
    }
  }
  if (at + 5 <= f->length && f->code[at] == 0x9D && InterpU16(f->code + at + 1) == 2) {
    f->pc = at + 5;
    if (result) Branch(f, static_cast<int16_t>(InterpU16(f->code + at + 3)));
    return;
  }
  f->pc = at;
  ScriptValue v;
  v.SetBoolean(result);
  player_->PushValueMove(v);
}

ScriptObject* Interpreter::TargetObject(Frame* f) {
  if (f->overrideActive) return f->overrideTarget.GetSprite();
  return f->target.GetSprite();
}

SpriteInstance* Interpreter::TargetSprite(Frame* f) { return InterpSpriteOf(TargetObject(f)); }

// --- variables ------------------------------------------------------------------------

namespace {

// Splits "path.name" or "path:name" at the last separator into a path
// copy (in buffer) and the name; false when there is no separator.
bool InterpSplit(const char* name, char* buffer, size_t size, const char** variable) {
  const char* sep = nullptr;
  for (const char* p = name; *p; ++p)
    if (*p == '.' || *p == ':') sep = p;
  if (!sep) return false;
  const size_t n = static_cast<size_t>(sep - name);
  if (n >= size) {
    buffer[0] = 0;
    *variable = nullptr;
    return true;
  }
  std::memcpy(buffer, name, n);
  buffer[n] = 0;
  *variable = sep + 1;
  return true;
}

}  // namespace

bool Interpreter::GetVariable(Frame* f, const char* name, ScriptValue* out) {
  out->Clear();
  if (!name || !*name) return false;
  if (std::strchr(name, '/') && !std::strpbrk(name, ".:")) {
    if (SpriteInstance* s = FindChildByPath(player_, TargetSprite(f), name)) {
      out->SetObject(s->Object());
      return true;
    }
  }
  char path[512];
  const char* variable = name;
  const bool split = InterpSplit(name, path, sizeof(path), &variable);
  if (split && (!variable || path[0] == 0)) return false;
  ScriptAtom* atom = player_->InternAtom(variable);
  if (!atom) return false;
  const bool found = LookUpVariable(f, atom, split ? path : nullptr, out);
  ScriptAtomRef::Release(atom);
  return found;
}

bool Interpreter::LookUpVariable(Frame* f, const ScriptAtom* atom, const char* path, ScriptValue* out) {
  out->Clear();
  const bool split = path != nullptr;
  bool found = false;
  for (uint32_t i = f->scopeCount; i-- > 0 && !found;) {
    ScriptObject* o = PlayerCore::ObjectOfValue(f->scope[i].object);
    if (o && split) o = ResolvePath(player_, o, path, false);
    if (!o) continue;
    found = player_->GetMember(o, atom, out, 1);
  }
  if (!found && f->scopeCount == 0) {
    // A native caller's frame: the clip and the global object.
    ScriptObject* o = TargetObject(f);
    if (o && split) o = ResolvePath(player_, o, path, false);
    if (o) found = player_->GetMember(o, atom, out, 1);
    if (!found) {
      ScriptObject* g = GetGlobalObject(player_, false);
      if (g && split) g = ResolvePath(player_, g, path, false);
      if (g) found = player_->GetMember(g, atom, out, 1);
    }
  }
  return found;
}

[[gnu::always_inline]] inline bool Interpreter::SiteHolds(const SiteLookup& c, const Frame* f, const uint8_t* site,
                                                          const ScriptAtom* atom, uint64_t epoch) const {
  if (c.site != site || c.atom != atom || c.epoch != epoch || c.scopeCount != f->scopeCount ||
      ObjectOfScope(f->scope[c.found].object) != c.holder || c.slot->accessors)
    return false;
  for (uint32_t i = c.found + 1; i < c.scopeCount; ++i)
    if (f->scope[i].object.word != c.inner[i]) return false;
  return true;
}

void Interpreter::RememberSite(SiteLookup* c, const Frame* f, const uint8_t* site, const ScriptAtom* atom,
                               uint64_t epoch, uint32_t found, ScriptObject* holder, PropertySlot* slot) {
  c->site = site;
  c->atom = atom;
  c->epoch = epoch;
  c->scopeCount = f->scopeCount;
  c->found = found;
  c->holder = holder;
  c->slot = slot;
  for (uint32_t j = found + 1; j < f->scopeCount; ++j) c->inner[j] = f->scope[j].object.word;
}

bool Interpreter::LookUpAtSite(Frame* f, const uint8_t* site, const ScriptAtom* atom, ScriptValue* out) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(site);
  SiteLookup& c = siteLookups_[(at ^ (at >> 6)) % kSiteLookups];
  const uint64_t epoch = player_->MemberEpoch();
  if (SiteHolds(c, f, site, atom, epoch)) {
    out->Clear();
    const ScriptValue& value = c.slot->value;
    if (value.GetKind() == ScriptValue::kNamed)
      out->Assign(Context(), value);
    else
      CopyIntoEmpty(Context(), *out, value);
    return true;
  }
  out->Clear();
  // The scopes above the one that has the name must be plain objects that
  // end every lookup of a name they lack (no clip, prototype or resolver).
  bool plainAbove = true;
  for (uint32_t i = f->scopeCount; i-- > 0;) {
    const ScriptValue& v = f->scope[i].object;
    ScriptObject* o = PlayerCore::ObjectOfValue(v);
    if (!o) {
      plainAbove = false;
      continue;
    }
    ScriptObject* foundIn = nullptr;
    if (!player_->GetMember(o, atom, out, 1, &foundIn)) {
      plainAbove = plainAbove && v.GetKind() == ScriptValue::kObject && !o->GetDisplayObject() && o->EndsLookups();
      continue;
    }
    PropertySlot* slot = foundIn == o ? o->FindSlot(atom) : nullptr;
    // Nothing the read ran (a getter, a resolver) may have changed members.
    if (plainAbove && slot && !slot->accessors && player_->MemberEpoch() == epoch)
      RememberSite(&c, f, site, atom, epoch, i, o, slot);
    return true;
  }
  if (f->scopeCount == 0) return LookUpVariable(f, atom, nullptr, out);
  return false;
}

void Interpreter::SetVariable(Frame* f, const char* name, ScriptValue& value) {
  if (!name || !*name) return;
  char path[512];
  const char* variable = name;
  const bool split = InterpSplit(name, path, sizeof(path), &variable);
  if (split && !variable) return;
  ScriptAtom* atom = player_->InternAtom(variable);
  if (!atom) return;
  auto store = [&](ScriptObject* o) {
    if (SpriteInstance* s = InterpSpriteOf(o)) {
      const int32_t property = PropertyNumberOf(variable);
      if (property >= 0) {
        SetSpritePropertyValue(s, property, value);
        return;
      }
    }
    o->DefineByAtom(atom, value, true, 0, false);
  };
  bool done = false;
  for (uint32_t i = f->scopeCount; i-- > 0 && !done;) {
    ScriptObject* o = PlayerCore::ObjectOfValue(f->scope[i].object);
    if (o && split) o = path[0] ? ResolvePath(player_, o, path, false) : nullptr;
    if (!o) continue;
    if (i <= 1 || o->FindSlot(atom)) {
      store(o);
      done = true;
    }
  }
  if (!done) {
    ScriptObject* o = TargetObject(f);
    if (o && split) o = path[0] ? ResolvePath(player_, o, path, false) : nullptr;
    if (o) store(o);
  }
  ScriptAtomRef::Release(atom);
}

const ScriptValue* Interpreter::InlineText(const uint8_t* text, uint32_t size) {
  if (size == 0 || size > kMaxSharedText) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  TextSite& t = textSites_[(at ^ (at >> 7)) % kTextSites];
  const char* chars = reinterpret_cast<const char*>(text);
  // The place's bytes may have been another block's: the text is compared
  // (it ends inside its action, which stops the comparison there).
  if (t.site == text && std::strcmp(static_cast<const ScriptString*>(t.value.Payload())->utf8, chars) == 0)
    return &t.value;
  t.site = nullptr;
  t.value.SetChars(Context(), chars);
  if (t.value.GetKind() != ScriptValue::kString || t.value.word < 8 ||
      !static_cast<const ScriptString*>(t.value.Payload())->utf8) {
    t.value.Clear();
    return nullptr;
  }
  t.site = text;
  return &t.value;
}

namespace {

// The string a word holds when it is a plain variable name: not empty,
// without a path separator; else null.
inline ScriptString* PlainNameOfWord(uintptr_t w) {
  if ((w & 7) != ScriptValue::kString || w < 8) return nullptr;
  ScriptString* text = reinterpret_cast<ScriptString*>(w & ~uintptr_t{7});
  const char* c = text->utf8;
  if (!c || !*c) return nullptr;
  for (; *c; ++c)
    if (*c == '/' || *c == '.' || *c == ':') return nullptr;
  return text;
}

}  // namespace

bool Interpreter::GetPlainVariable(Frame* f, const uint8_t* site) {
  PlayerCore* p = player_;
  if (p->StackDepth() == 0) return false;
  ScriptString* text = PlainNameOfWord(p->StackAt(0).word);
  if (!text) return false;
  InterpValue name;
  p->PopValue(&name);
  ScriptAtom* atom = text->atom ? ScriptAtomRef::AddRef(text->atom) : p->ToPropertyName(name);
  InterpValue out;
  if (atom) LookUpAtSite(f, site, atom, &out);
  ScriptAtomRef::Release(atom);
  p->PushValueMove(out);
  return true;
}

bool Interpreter::SetPlainVariable(Frame* f, const uint8_t* site) {
  PlayerCore* p = player_;
  if (p->StackDepth() < 2) return false;
  ScriptString* text = PlainNameOfWord(p->StackAt(1).word);
  if (!text) return false;
  InterpValue value, name;
  p->PopValue(&value);
  p->PopValue(&name);
  ScriptAtom* atom = text->atom ? ScriptAtomRef::AddRef(text->atom) : p->ToPropertyName(name);
  if (atom) StoreAtSite(f, site, atom, value);
  ScriptAtomRef::Release(atom);
  return true;
}

void Interpreter::StoreAtSite(Frame* f, const uint8_t* site, ScriptAtom* atom, ScriptValue& value) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(site);
  SiteLookup& c = siteStores_[(at ^ (at >> 6)) % kSiteLookups];
  const uint64_t epoch = player_->MemberEpoch();
  if (SiteHolds(c, f, site, atom, epoch) && c.holder->StoreIntoSlot(c.slot, value, true)) return;
  // As SetVariable: the innermost scope that has the name takes it, else
  // the two outermost (the target clip, the global object) do.
  ScriptObject* holder = nullptr;
  uint32_t found = 0;
  bool plainAbove = true;
  for (uint32_t i = f->scopeCount; i-- > 0;) {
    const ScriptValue& v = f->scope[i].object;
    ScriptObject* o = PlayerCore::ObjectOfValue(v);
    if (!o) {
      plainAbove = false;
      continue;
    }
    if (i <= 1 || o->FindSlot(atom)) {
      holder = o;
      found = i;
      break;
    }
    plainAbove = plainAbove && v.GetKind() == ScriptValue::kObject && v.word >= 8;
  }
  if (!holder) {
    plainAbove = false;
    holder = TargetObject(f);
    if (!holder) return;
  }
  if (SpriteInstance* s = InterpSpriteOf(holder)) {
    const int32_t property = PropertyNumberOf(atom->Chars());
    if (property >= 0) {
      SetSpritePropertyValue(s, property, value);
      return;
    }
  }
  holder->DefineByAtom(atom, value, true, 0, false);
  // Only a store into a slot that was there already (which changed no
  // members) is remembered.
  PropertySlot* slot = plainAbove && player_->MemberEpoch() == epoch ? holder->FindSlot(atom) : nullptr;
  if (slot && !slot->accessors) RememberSite(&c, f, site, atom, epoch, found, holder, slot);
}

// --- calls ----------------------------------------------------------------------------

Interpreter::Outcome Interpreter::Call(Frame* f, ScriptValue& function, ScriptObject* self, ScriptObject* foundIn,
                                       uint32_t argCount, bool construct) {
  if (argCount > player_->StackDepth()) argCount = player_->StackDepth();
  if (!construct && CallInPlace(f, function, self, argCount)) return kCalled;
  return CallWithRecord(f, function, self, foundIn, argCount, construct);
}

Interpreter::Outcome Interpreter::CallWithRecord(Frame* f, ScriptValue& function, ScriptObject* self,
                                                 ScriptObject* foundIn, uint32_t argCount, bool construct) {
  MemContext* context = Context();
  // Few arguments stay on the machine stack.
  constexpr uint32_t kInlineArgs = 8;
  ScriptValue inlineArgs[kInlineArgs];
  ScriptValue* args = nullptr;
  auto releaseArgs = [&] {
    if (args != inlineArgs) {
      ValueArray::Release(args, argCount);
      return;
    }
    for (uint32_t i = 0; i < argCount; ++i) args[i].Clear();
  };
  if (argCount) {
    args = argCount <= kInlineArgs
               ? inlineArgs
               : static_cast<ScriptValue*>(MemContext::Alloc(context, argCount * sizeof(ScriptValue)));
    if (!args) {
      for (uint32_t i = 0; i < argCount; ++i) player_->DropValue();
      player_->PushSlot();
      return kContinue;
    }
    for (uint32_t i = 0; i < argCount; ++i) {
      new (&args[i]) ScriptValue();
      player_->PopValue(&args[i]);
    }
  }
  auto done = [&](ScriptValue* result) {
    if (result)
      player_->PushValueMove(*result);
    else
      player_->PushSlot();
    releaseArgs();
    return kContinue;
  };

  ScriptObject* fn = function.GetObject();
  if (!fn || !fn->IsCallable()) {
    InterpValue none;
    return done(&none);
  }
  if (frameCount_ >= static_cast<uint32_t>(player_->MaxRecursion()) ||
      player_->ScriptDepth() >= player_->MaxRecursion()) {
    player_->AbortScripts();
    player_->ReportError(2);
    releaseArgs();
    return kEnded;
  }
  // A construction makes the new object with the function's prototype.
  InterpValue created;
  if (construct) {
    if (!player_->SetNewObject(&created, false)) {
      InterpValue none;
      return done(&none);
    }
    InterpValue proto;
    player_->GetMember(fn, player_->WellKnownAtom(PlayerCore::kAtomPrototype), &proto);
    created.GetObject()->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
    InterpValue ctor;
    ctor.SetObject(fn);
    created.GetObject()->DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomConstructorInternal), ctor, false,
                                      PropertySlot::kDontEnum | 0x80, false);
    self = created.GetObject();
    foundIn = nullptr;
  }

  if (fn->Native()->handler) {
    NativeCall call;
    call.player = player_;
    call.self = self;
    call.function = fn;
    call.args = args;
    call.argCount = static_cast<int32_t>(argCount);
    InterpValue result;
    call.result = &result;
    call.construct = construct ? 1 : 0;
    fn->AddRef();
    player_->EnterScript();
    fn->Native()->handler(call, static_cast<uint32_t>(fn->Native()->userData));
    player_->LeaveScript();
    fn->Release();
    if (construct) {
      result.Clear();
      if (call.self) result.SetObject(call.self);
    }
    return done(&result);
  }

  const ScriptFunction* script = fn->AsFunction();
  ActionContext* ac = nullptr;
  const FunctionClosure* closure = script ? script->Closure() : nullptr;
  SpriteInstance* clip = closure ? InterpSpriteOf(closure->target.GetSprite()) : nullptr;
  if (!clip) clip = TargetSprite(f);
  if (script) ac = player_->ActivateFunctionTaking(fn, self, foundIn, args, argCount, construct, clip);
  if (!ac) {
    if (construct) return done(&created);
    InterpValue none;
    return done(&none);
  }
  releaseArgs();
  Frame* nf = NewFrame();
  if (!nf) {
    ac->Release();
    if (construct) {
      player_->PushValueMove(created);
      return kContinue;
    }
    player_->PushSlot();
    return kContinue;
  }
  nf->kind = construct ? 2 : 1;
  nf->call = ac;
  if (ac->registers) {
    nf->registers = ac->registers;
    nf->registerCount = ac->registerCount;
  }
  EnterBody(nf, script, ac->body, static_cast<uint32_t>(ac->bodyLength), clip, &ac->activation);
  nf->constructed.Move(created);
  PushFrame(nf);
  return kCalled;
}

void Interpreter::EnterBody(Frame* nf, const ScriptFunction* script, const uint8_t* body, uint32_t length,
                            SpriteInstance* clip, const ScriptValue* activation) {
  const FunctionClosure* closure = script->Closure();
  nf->code = body;
  nf->length = length;
  if (clip) {
    // The closure's own reference to the clip serves when it is the one a
    // new value of the clip would hold.
    const uintptr_t w = closure ? closure->target.word : 0;
    const SpriteReference* ref = (w & 7) == ScriptValue::kSpriteRef && w >= 8
                                     ? reinterpret_cast<const SpriteReference*>(w & ~uintptr_t{7})
                                     : nullptr;
    if (ref && ref->object == clip->Object() && clip->Object()->Native()->spriteRef == ref) {
      nf->target.word = w;
      nf->targetBorrowed = true;
    } else {
      nf->target.SetObject(clip->Object());
    }
  }
  // The closure's scopes, then the activation object, held by the call
  // record for as long as the frame runs. The activation object always
  // has its place (taken without one): at the limit the innermost of the
  // closure's scopes gives way.
  const uint32_t shared =
      !closure ? 0 : closure->scopeCount < kMaxScope ? closure->scopeCount : kMaxScope - 1;
  // A new frame's scopes are all unranged (FreeFrame); a borrowed scope
  // reads no range.
  for (uint32_t i = 0; i < shared; ++i) nf->scope[i].object.word = closure->scope[i].word;
  nf->scopeCount = shared;
  if (activation) {
    nf->scope[shared].object.word = activation->word;
    ++nf->scopeCount;
  }
  nf->borrowed = nf->scopeCount;
  if (closure) {
    nf->pool = closure->pool;
    RetainPool(nf->pool);
  }
  nf->cache = script->TakeCache(Context(), nf->length);
}

bool Interpreter::DefineFunction(Frame* f, const uint8_t* body, uint32_t length, uint32_t next, bool two) {
  // name, parameter count, [register count, flags], parameters, code size
  const int64_t nameEnd = InterpTextEnd(body, 0, length);
  bool fits = nameEnd >= 0;
  uint32_t at = fits ? static_cast<uint32_t>(nameEnd) + 1 : 0;
  uint32_t params = 0;
  if (fits && at + 2 <= length) {
    params = InterpU16(body + at);
    at += 2;
  } else {
    fits = false;
  }
  if (fits && two) {
    if (at + 3 <= length)
      at += 3;
    else
      fits = false;
  }
  for (uint32_t i = 0; fits && i < params; ++i) {
    if (two) {
      if (at + 1 > length) {
        fits = false;
        break;
      }
      ++at;
    }
    const int64_t end = InterpTextEnd(body, at, length);
    if (end < 0) {
      fits = false;
      break;
    }
    at = static_cast<uint32_t>(end) + 1;
  }
  if (!fits || at + 2 > length) {
    player_->PushSlot();  // a header that does not fit defines nothing
    return false;
  }
  uint32_t size = InterpU16(body + at);
  // The body follows the action; it cannot run past the block.
  if (size > f->length - next) size = f->length - next;
  f->pc = next + size;

  const char* name = reinterpret_cast<const char*>(body);
  const uint32_t headerStart = static_cast<uint32_t>(nameEnd) + 1;
  // The function's code is its header (from the parameter count) and the
  // body that follows the action; both lie inside the block.
  const uint8_t* code = body + headerStart;
  const uint32_t codeLength = (length - headerStart) + size;
  InterpValue fn;
  if (!player_->SetNewObject(&fn, true)) return false;
  ScriptFunction* function = static_cast<ScriptFunction*>(fn.GetObject());
  // A first-kind function whose activation nothing can see runs with its
  // locals in registers.
  if (SharedCode* rewritten = two ? nullptr : RewriteLocals(code, codeLength, f->pool))
    function->SetSharedCode(rewritten, ScriptFunction::kDefineFunction2);
  else
    function->SetCode(code, codeLength, two ? ScriptFunction::kDefineFunction2 : ScriptFunction::kDefineFunction);
  FunctionClosure* closure = FunctionClosure::Create(Context());
  if (closure) {
    for (uint32_t i = 0; i < f->scopeCount; ++i) closure->scope[i].Assign(Context(), f->scope[i].object);
    closure->scopeCount = f->scopeCount;
    closure->target.Assign(Context(), f->target);
    closure->pool = f->pool;
    RetainPool(closure->pool);
    function->SetClosure(closure);
  }
  SetObjectPrototype(player_, function, "Function");
  InterpValue proto;
  if (player_->SetNewObject(&proto, false)) {
    SetObjectPrototype(player_, proto.GetObject(), "Object");
    InterpValue v;
    v.SetObject(function);
    proto.GetObject()->DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomConstructor), v, false,
                                    PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
    v.Assign(Context(), proto);
    function->DefineByAtom(player_->WellKnownAtom(PlayerCore::kAtomPrototype), v, false,
                           PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
  }
  if (!*name) {
    player_->PushValueMove(fn);
    return true;
  }
  if (f->call) {
    ScriptAtom* atom = player_->InternAtom(name);
    if (atom) f->call->activation.GetObject()->DefineByAtom(atom, fn, false, PropertySlot::kDontDelete, false);
    ScriptAtomRef::Release(atom);
  } else {
    SetVariable(f, name, fn);
  }
  return true;
}

SharedCode* Interpreter::RewriteLocals(const uint8_t* code, uint32_t length, ConstantPoolRecord* pool) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(code);
  LocalsRewrite& e = localsRewrites_[(key ^ (key >> 7)) % kLocalsRewrites];
  if (e.copy && e.code == code && e.length == length && e.pool == pool && std::memcmp(e.copy, code, length) == 0) {
    if (e.rewritten) e.rewritten->Retain();
    return e.rewritten;
  }
  MemContext* context = Context();
  SharedCode* rewritten = RegisterLocals(context, code, length, pool ? pool->values : nullptr, pool ? pool->count : 0);
  // The entry now holds this code (it holds none when out of memory).
  if (e.copy) PlyxMem::FreeEntry(e.copy);
  ReleasePool(e.pool);
  if (e.rewritten) e.rewritten->Release();
  e = LocalsRewrite{};
  if (uint8_t* copy = length ? static_cast<uint8_t*>(MemContext::Alloc(context, length)) : nullptr) {
    std::memcpy(copy, code, length);
    e.code = code;
    e.length = length;
    e.copy = copy;
    e.pool = pool;
    RetainPool(pool);
    e.rewritten = rewritten;
    if (rewritten) rewritten->Retain();
  }
  return rewritten;
}

void Interpreter::DropLocalsRewrites() {
  for (LocalsRewrite& e : localsRewrites_) {
    if (e.copy) PlyxMem::FreeEntry(e.copy);
    ReleasePool(e.pool);
    if (e.rewritten) e.rewritten->Release();
    e = LocalsRewrite{};
  }
}

// --- constant pools -------------------------------------------------------------------

bool Interpreter::UsePool(Frame* f, const uint8_t* body, uint32_t length, uint32_t start) {
  const uint32_t offset = start;
  for (ConstantPoolRecord* p = pools_; p; p = p->next) {
    if (p->block == f->code && p->offset == offset && p->byteCount == length &&
        std::memcmp(p->bytes, body, length) == 0) {
      RetainPool(p);
      ReleasePool(f->pool);
      f->pool = p;
      return true;
    }
  }
  if (length < 2) {
    player_->AbortScripts();
    return false;
  }
  const uint32_t count = InterpU16(body);
  // Every declared string must fit the action.
  uint32_t at = 2;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t end = InterpTextEnd(body, at, length);
    if (end < 0) {
      player_->AbortScripts();
      return false;
    }
    at = static_cast<uint32_t>(end) + 1;
  }
  ++poolParses_;
  MemContext* context = Context();
  void* block = MemContext::Alloc(context, sizeof(ConstantPoolRecord));
  if (!block) return false;
  ConstantPoolRecord* p = new (block) ConstantPoolRecord();
  p->context = context;
  p->users = 1;
  p->block = f->code;
  p->offset = offset;
  p->byteCount = length;
  p->bytes = static_cast<uint8_t*>(MemContext::Alloc(context, length));
  p->values = count ? static_cast<ScriptValue*>(MemContext::Alloc(context, count * sizeof(ScriptValue))) : nullptr;
  if (!p->bytes || (count && !p->values)) {
    if (p->values) PlyxMem::FreeEntry(p->values);
    p->values = nullptr;
    ReleasePool(p);
    return false;
  }
  std::memcpy(p->bytes, body, length);
  p->count = count;
  at = 2;
  for (uint32_t i = 0; i < count; ++i) {
    new (&p->values[i]) ScriptValue();
    const char* text = reinterpret_cast<const char*>(body + at);
    p->values[i].SetChars(context, text);
    at += static_cast<uint32_t>(std::strlen(text)) + 1;
  }
  p->next = pools_;
  pools_ = p;
  RetainPool(p);
  ReleasePool(f->pool);
  f->pool = p;
  return true;
}

// --- enumeration ----------------------------------------------------------------------

void Interpreter::Enumerate(ScriptObject* object) {
  player_->PushSlot();
  if (player_->StackDepth() > 0) {
    ScriptValue nul;
    nul.SetNull();
    player_->DropValue();
    player_->PushValueMove(nul);
  }
  if (!object) return;
  PointerArray seen;
  seen.context = Context();
  auto pushName = [&](ScriptAtom* name) {
    for (uint32_t i = 0; i < seen.count; ++i)
      if (seen.items[i] == name) return;
    if (!seen.Push(name)) return;
    ScriptValue v;
    v.SetChars(Context(), name->Chars());
    player_->PushValueMove(v);
  };
  if (SpriteInstance* s = InterpSpriteOf(object)) {
    if (DisplayNode* node = s->Node())
      for (DisplayNode* c = node->firstChild; c; c = c->next)
        if (c->name && c->sprite) pushName(c->name);
  }
  uint32_t steps = 0;
  for (ScriptObject* o = object; o; o = o->GetProto()) {
    if (++steps > PlayerCore::kMaxProtoChain) {
      player_->AbortScripts();
      break;
    }
    for (uint32_t i = 0; i < o->SlotCount(); ++i) {
      PropertySlot* slot = o->SlotAt(i);
      if (!slot || !slot->name) continue;
      if (slot->flags & PropertySlot::kDontEnum) {
        // A hidden name still hides the same name further up.
        bool known = false;
        for (uint32_t k = 0; k < seen.count; ++k) known = known || seen.items[k] == slot->name;
        if (!known) seen.Push(slot->name);
        continue;
      }
      pushName(slot->name);
    }
  }
  seen.Free();
}

void Interpreter::Throw(Frame* f) {
  (void)f;
  InterpValue v;
  player_->PopValue(&v);
  if (completion_ == 1) {
    InterpValue old;
    player_->PopSaved(&old);
  }
  player_->PushSaved(v);
  completion_ = 1;
}

// --- actions --------------------------------------------------------------------------

namespace {

// The number a word holds: an inline integer or a number cell; false for
// every other value.
inline bool NumberOfWord(uintptr_t w, double* out) {
  if ((w & 7) == ScriptValue::kInteger) {
    *out = static_cast<double>(w >> 3);
    return true;
  }
  if ((w & 7) == ScriptValue::kNumber && w >= 8) {
    *out = *reinterpret_cast<const double*>(w & ~uintptr_t{7});
    return true;
  }
  return false;
}

inline bool IsCell(uintptr_t w) { return (w & 7) == ScriptValue::kNumber && w >= 8; }

// Stores a number into an empty slot as SetNumber does; spare is a number
// cell word the slot may take over (0: none), freed when not taken.
[[gnu::always_inline]] inline void StoreNumber(MemContext* context, ScriptValue& slot, double number, uintptr_t spare) {
  if (number >= 0.0 && number <= static_cast<double>(ScriptValue::kMaxInline)) {
    const int32_t i = static_cast<int32_t>(number);
    if (static_cast<double>(i) == number) {
      slot.word = static_cast<uintptr_t>(i) << 3;
      if (spare) PlyxMem::FreeEntry(reinterpret_cast<void*>(spare & ~uintptr_t{7}));
      return;
    }
  }
  if (spare) {
    *reinterpret_cast<double*>(spare & ~uintptr_t{7}) = number;
    slot.word = spare;
    return;
  }
  slot.SetNumber(context, number);
}

// Takes the two number operands off the top of the stack, leaving the
// lower slot empty on top: a number cell of theirs is kept for the result.
inline uintptr_t TakeOperands(PlayerCore* p) {
  ScriptValue& b = p->StackAt(0);
  ScriptValue& a = p->StackAt(1);
  uintptr_t spare = 0;
  if (IsCell(a.word)) {
    spare = a.word;
    a.word = ScriptValue::kUndefined;
  }
  if (IsCell(b.word)) {
    if (spare)
      b.Clear();
    else
      spare = b.word;
  }
  a.word = ScriptValue::kUndefined;
  b.word = ScriptValue::kUndefined;
  p->ForgetTop(1);
  return spare;
}

// The plain object a word holds (not a clip's, not a wrapper of another
// object), or null.
inline ScriptObject* PlainObjectOfWord(uintptr_t w) {
  if ((w & 7) != ScriptValue::kObject || w < 8) return nullptr;
  ScriptObject* o = reinterpret_cast<ScriptObject*>(w & ~uintptr_t{7});
  if (o->Native()->associated.word != ScriptValue::kUndefined || o->GetDisplayObject()) return nullptr;
  return o;
}

// Whether a name is plain: not empty, no path separator in it. Names at
// call sites are short, so a scan beats a library call's set-up.
inline bool IsPlainName(const char* chars) {
  if (!chars || !*chars) return false;
  for (const char* c = chars; *c; ++c)
    if (*c == '/' || *c == '.' || *c == ':') return false;
  return true;
}

// IsPlainName of a string's text when its atom is at hand: the atom was
// flagged for separators when it was made.
inline bool IsPlainAtomName(const ScriptAtom* atom, const char* chars) {
  return (atom->Flags() & (ScriptAtom::kDotted | ScriptAtom::kSlashPath)) == 0 && chars && *chars;
}

// The actions RegisterShortcut takes after a Push of registers and
// integers: steps, arithmetic and comparisons.
inline bool IsRegisterUse(uint8_t code) {
  constexpr uint64_t kLow = (1ull << 0x0A) | (1ull << 0x0B) | (1ull << 0x0C) | (1ull << 0x0F);
  constexpr uint64_t kHigh = (1ull << (0x47 - 64)) | (1ull << (0x48 - 64)) | (1ull << (0x50 - 64)) |
                             (1ull << (0x51 - 64)) | (1ull << (0x67 - 64));
  return code < 64 ? ((kLow >> code) & 1) != 0 : code < 128 && ((kHigh >> (code - 64)) & 1) != 0;
}

// The script function a plain value holds (one without a native
// handler), or null.
[[gnu::always_inline]] inline const ScriptFunction* ScriptOfValue(const ScriptValue& v) {
  ScriptObject* fn = v.GetKind() == ScriptValue::kObject ? v.GetObject() : nullptr;
  return fn && !fn->Native()->handler ? fn->AsFunction() : nullptr;
}

// The atom a string word has cached, or null.
inline ScriptAtom* CachedAtomOfWord(uintptr_t w) {
  if ((w & 7) != ScriptValue::kString || w < 8) return nullptr;
  return reinterpret_cast<ScriptString*>(w & ~uintptr_t{7})->atom;
}

}  // namespace

namespace {

// One action of a block: its code, body and the position after it.
struct ActionAt {
  uint8_t code = 0;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  uint32_t next = 0;
};

// Where the last two values of a Push start, and how many values it has;
// false when a value is of no known type or cut by the action's end.
[[gnu::always_inline]] inline bool LastTwoValues(const uint8_t* body, uint32_t length, uint32_t* beforeLast,
                                                 uint32_t* last, uint32_t* count) {
  static constexpr uint8_t kSizes[10] = {0, 4, 0, 0, 1, 1, 8, 4, 1, 2};
  *beforeLast = *last = *count = 0;
  for (uint32_t at = 0; at < length; ++*count) {
    const uint8_t type = body[at];
    if (type > 9) return false;
    *beforeLast = *last;
    *last = at;
    if (type == 0) {
      const int64_t end = InterpTextEnd(body, at + 1, length);
      if (end < 0) return false;
      at = static_cast<uint32_t>(end) + 1;
      continue;
    }
    if (length - at - 1 < kSizes[type]) return false;
    at += 1 + kSizes[type];
  }
  return true;
}

[[gnu::always_inline]] inline bool DecodeActionAt(const uint8_t* code, uint32_t size, uint32_t at, ActionAt* out) {
  if (at >= size || code[at] == 0) return false;
  out->code = code[at];
  if (out->code < 0x80) {
    out->next = at + 1;
    return true;
  }
  if (size - at < 3) return false;
  out->length = InterpU16(code + at + 1);
  if (out->length > size - at - 3) return false;
  out->body = code + at + 3;
  out->next = at + 3 + out->length;
  return true;
}

}  // namespace

namespace {

inline bool IsArithmetic(uint8_t code) { return code == 0x47 || code == 0x0A || code == 0x0B || code == 0x0C; }

// The fast form of a decoded register run (its immediates must be inline
// integers), with the registers it uses.
uint8_t FastRunOf(DecodedAction& d) {
  uint32_t limit = 0;
  for (uint32_t i = 0; i < d.count; ++i) {
    if (d.fromRegister & (1u << i)) {
      limit = std::max<uint32_t>(limit, d.reg[i] + 1u);
    } else if (d.imm[i] < 0 || static_cast<uint32_t>(d.imm[i]) > ScriptValue::kMaxInline) {
      return DecodedAction::kNoFast;
    }
  }
  if (d.kind == DecodedAction::kCompare) {
    d.regLimit = static_cast<uint8_t>(limit);
    return limit <= 255 ? DecodedAction::kFastCompare : DecodedAction::kNoFast;
  }
  limit = std::max<uint32_t>(limit, d.storeRegister + 1u);
  if (limit > 255) return DecodedAction::kNoFast;
  d.regLimit = static_cast<uint8_t>(limit);
  if (d.kind == DecodedAction::kStep) return d.op == 0x50 ? DecodedAction::kFastAdd : DecodedAction::kFastSubtract;
  return d.op == 0x0B ? DecodedAction::kFastSubtract : d.op == 0x0C ? DecodedAction::kFastMultiply : DecodedAction::kFastAdd;
}

// Decodes the Push at pushAt and the actions that use its registers and
// integers at once; false when they are not of a kind run together.
bool DecodeRegisterRun(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d) {
  ActionAt push;
  if (!DecodeActionAt(code, size, pushAt, &push) || push.code != 0x96) return false;
  const uint8_t* body = push.body;
  const uint32_t length = push.length;
  uint32_t count = 0;
  d->fromRegister = 0;
  for (uint32_t at = 0; at < length; ++count) {
    if (count == 2) return false;
    const uint8_t type = body[at];
    if (type == 4 && length - at >= 2) {
      d->fromRegister |= static_cast<uint8_t>(1u << count);
      d->reg[count] = body[at + 1];
      at += 2;
    } else if (type == 7 && length - at >= 5) {
      d->imm[count] = static_cast<int32_t>(InterpU32(body + at + 1));
      at += 5;
    } else {
      return false;
    }
  }
  ActionAt use;
  if (!DecodeActionAt(code, size, push.next, &use)) return false;
  d->fast = DecodedAction::kNoFast;
  d->count = static_cast<uint8_t>(count);
  d->op = use.code;
  d->useNext = d->next = use.next;
  d->hasStore = d->branches = d->negate = 0;
  if (count == 1 && (use.code == 0x50 || use.code == 0x51)) {
    d->kind = DecodedAction::kStep;
  } else if (count == 2 && IsArithmetic(use.code)) {
    d->kind = DecodedAction::kArithmetic;
  } else if (count == 1 && IsArithmetic(use.code)) {
    d->kind = DecodedAction::kOnTop;
    return true;
  } else if (count == 2 && (use.code == 0x48 || use.code == 0x67 || use.code == 0x0F)) {
    d->kind = DecodedAction::kCompare;
    // One Not turns the answer over, two cancel out; an If then takes it.
    uint32_t at = use.next;
    if (at < size && code[at] == 0x12) {
      if (at + 1 < size && code[at + 1] == 0x12) {
        at += 2;
      } else {
        d->negate = 1;
        at += 1;
      }
    }
    if (at + 5 <= size && code[at] == 0x9D && InterpU16(code + at + 1) == 2) {
      const int64_t target = static_cast<int64_t>(at) + 5 + static_cast<int16_t>(InterpU16(code + at + 3));
      // A branch out of the block aborts the scripts on the general path.
      if (target < 0 || target > static_cast<int64_t>(size)) return false;
      d->branches = 1;
      d->target = static_cast<uint32_t>(target);
      at += 5;
    }
    d->next = at;
    if (d->branches) d->fast = FastRunOf(*d);
    if (d->fast) d->form = DecodedAction::FormOf(d->fast, d->fromRegister & 1, d->fromRegister & 2);
    return true;
  } else {
    return false;
  }
  // A step or operator stores into a register by StoreRegister and Pop.
  ActionAt store, pop;
  if (DecodeActionAt(code, size, use.next, &store) && store.code == 0x87 && store.length >= 1 &&
      DecodeActionAt(code, size, store.next, &pop) && pop.code == 0x17) {
    d->hasStore = 1;
    d->storeRegister = store.body[0];
    d->next = pop.next;
    if (d->kind == DecodedAction::kStep) d->imm[1] = 1;  // read by the fast form only
    d->fast = FastRunOf(*d);
    if (d->fast) d->form = DecodedAction::FormOf(d->fast, d->fromRegister & 1, d->fromRegister & 2);
    // The fast form goes on through a Jump that follows (a loop's end).
    d->after = d->next;
    d->actions = 3;
    ActionAt jump;
    if (d->fast && DecodeActionAt(code, size, d->next, &jump) && jump.code == 0x99 && jump.length >= 2) {
      const int64_t target = static_cast<int64_t>(jump.next) + static_cast<int16_t>(InterpU16(jump.body));
      if (target >= 0 && target <= static_cast<int64_t>(size)) {
        d->after = static_cast<uint32_t>(target);
        d->actions = 4;
      }
    }
  }
  return true;
}

bool DecodeCallSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d);
bool DecodeMemberSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d);
bool DecodeVariableSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d);

// Decodes the action at pc into d: a register run, a Jump inside the
// block, else the general path.
void DecodeActionForm(const uint8_t* code, uint32_t size, uint32_t pc, DecodedAction* d) {
  d->pc = pc;
  d->kind = DecodedAction::kGeneral;
  // The entry may have held another position's run.
  d->fast = DecodedAction::kNoFast;
  d->form = 0;
  d->regLimit = 0;
  ActionAt a;
  if (!DecodeActionAt(code, size, pc, &a)) return;
  if (a.code == 0x96) {
    if (!DecodeRegisterRun(code, size, pc, d) && !DecodeCallSite(code, size, pc, d) &&
        !DecodeMemberSite(code, size, pc, d) && !DecodeVariableSite(code, size, pc, d))
      d->kind = DecodedAction::kGeneral;
    return;
  }
  if (a.code == 0x87 && a.length >= 1) {
    ActionAt pop;
    if (DecodeActionAt(code, size, a.next, &pop) && pop.code == 0x17) {
      d->kind = DecodedAction::kStorePop;
      d->reg[0] = a.body[0];
      d->next = pop.next;
    }
    return;
  }
  if (a.code == 0x3E) {
    d->kind = DecodedAction::kReturn;
    d->next = a.next;
    return;
  }
  if (a.code == 0x1C || a.code == 0x1D) {
    d->kind = a.code == 0x1C ? DecodedAction::kGetVariable : DecodedAction::kSetVariable;
    d->next = a.next;
    return;
  }
  if (a.code == 0x99 && a.length >= 2) {
    const int64_t target = static_cast<int64_t>(a.next) + static_cast<int16_t>(InterpU16(a.body));
    if (target < 0 || target > static_cast<int64_t>(size)) return;
    d->kind = DecodedAction::kJump;
    d->form = DecodedAction::kFormJump;
    d->target = static_cast<uint32_t>(target);
    d->next = a.next;
  }
}

// The form, and where the entries the number loop goes on to lie.
void DecodeAction(const uint8_t* code, uint32_t size, uint32_t pc, DecodedAction* d) {
  DecodeActionForm(code, size, pc, d);
  d->nextSlot = ActionCache::SlotOf(d->next, size);
  d->targetSlot = ActionCache::SlotOf(d->target, size);
  d->afterSlot = ActionCache::SlotOf(d->after, size);
}

}  // namespace

bool Interpreter::RegisterShortcut(Frame* f, uint32_t length) {
  // The Push's own position: its code, length field and body lie before pc.
  DecodedAction d;
  const uint32_t pushAt = f->pc - length - 3;
  return DecodeRegisterRun(f->code, f->length, pushAt, &d) && RunRegisterRun(f, d);
}

bool Interpreter::RunRegisterRun(Frame* f, const DecodedAction& d) {
  // Nothing may happen between the actions: no try block or ranged scope
  // that a position could leave, no time check due on the way.
  if (f->tries || (f->scopeCount > 0 && f->scope[f->scopeCount - 1].ranged) || countdown_ <= 4) return false;
  PlayerCore* p = player_;
  const uint8_t op = d.op;
  auto compared = [&](bool answer) {
    if (d.negate) answer = !answer;
    --countdown_;
    if (d.branches) {
      f->pc = answer ? d.target : d.next;
      return true;
    }
    f->pc = d.next;
    ScriptValue v;
    v.SetBoolean(answer);
    p->PushValueMove(v);
    return true;
  };
  // Inline integers and immediates compare, step into a register and add,
  // subtract or multiply exactly in integers while the result stays an
  // inline integer; the rest goes through doubles.
  if (d.kind == DecodedAction::kCompare || d.kind == DecodedAction::kArithmetic ||
      (d.kind == DecodedAction::kStep && d.hasStore)) {
    int64_t ints[2] = {0, 0};
    bool integers = true;
    for (uint32_t i = 0; i < d.count && integers; ++i) {
      if (d.fromRegister & (1u << i)) {
        const ScriptValue* reg = Register(f, d.reg[i]);
        if (!reg) return false;
        integers = (reg->word & 7) == ScriptValue::kInteger;
        ints[i] = static_cast<int64_t>(reg->word >> 3);
      } else {
        ints[i] = d.imm[i];
      }
    }
    if (integers && d.kind == DecodedAction::kCompare)
      return compared(op == 0x67 ? ints[1] < ints[0] : ints[0] < ints[1]);
    if (integers) {
      const int64_t r = d.kind == DecodedAction::kStep ? (op == 0x50 ? ints[0] + 1 : ints[0] - 1)
                        : op == 0x0B                   ? ints[0] - ints[1]
                        : op == 0x0C                   ? ints[0] * ints[1]
                                                       : ints[0] + ints[1];
      ScriptValue* target = d.hasStore ? Register(f, d.storeRegister) : nullptr;
      if (r >= 0 && r <= static_cast<int64_t>(ScriptValue::kMaxInline)) {
        const uintptr_t w = static_cast<uintptr_t>(r) << 3;
        if (target) {
          target->Clear();
          target->word = w;
          f->pc = d.next;
          countdown_ -= 2;
          return true;
        }
        // The operator's result on the stack, as below.
        if (d.kind == DecodedAction::kArithmetic && !d.hasStore &&
            p->StackDepth() + d.count <= p->StackCapacity() && p->PushSlot()) {
          p->StackAt(0).word = w;
          f->pc = d.useNext;
          --countdown_;
          return true;
        }
      }
    }
  }
  // Each operand a register holding a number or an integer.
  double operands[2];
  for (uint32_t i = 0; i < d.count; ++i) {
    if (d.fromRegister & (1u << i)) {
      const ScriptValue* reg = Register(f, d.reg[i]);
      if (!reg || !NumberOfWord(reg->Inner().word, &operands[i])) return false;
    } else {
      operands[i] = d.imm[i];
    }
  }
  auto apply = [op](double x, double y) { return op == 0x0B ? x - y : op == 0x0C ? x * y : x + y; };
  double result;
  switch (d.kind) {
    case DecodedAction::kStep:
      result = op == 0x50 ? operands[0] + 1 : operands[0] - 1;
      break;
    case DecodedAction::kArithmetic:
      result = apply(operands[0], operands[1]);
      break;
    case DecodedAction::kOnTop: {
      // The other operand is the number on top of the stack (x + 1): the
      // result takes its place, as the Push and the operator leave it. A
      // stack the Push would have to grow goes the long way.
      double x;
      if (p->StackDepth() == 0 || p->StackDepth() + 1 > p->StackCapacity() || !NumberOfWord(p->StackAt(0).word, &x))
        return false;
      ScriptValue& top = p->StackAt(0);
      const uintptr_t spare = IsCell(top.word) ? top.word : 0;
      top.word = ScriptValue::kUndefined;
      StoreNumber(Context(), top, apply(x, operands[0]), spare);
      f->pc = d.next;
      --countdown_;
      return true;
    }
    case DecodedAction::kCompare: {
      const double x = operands[0], y = operands[1];
      // Less2 and Greater2 answer undefined with a NaN: the long way.
      if (op != 0x0F && (std::isnan(x) || std::isnan(y))) return false;
      return compared(op == 0x67 ? y < x : x < y);
    }
    default:
      return false;
  }
  // The result goes into a register by StoreRegister and Pop, else onto
  // the stack as the operator leaves it.
  ScriptValue* target = d.hasStore ? Register(f, d.storeRegister) : nullptr;
  if (!target) {
    // A stack the Push would have to grow goes the long way.
    if (p->StackDepth() + d.count > p->StackCapacity() || !p->PushSlot()) return false;
    StoreNumber(Context(), p->StackAt(0), result, 0);
    f->pc = d.useNext;
    --countdown_;
    return true;
  }
  const bool inlineable = result >= 0.0 && result <= static_cast<double>(ScriptValue::kMaxInline) &&
                          static_cast<double>(static_cast<int32_t>(result)) == result;
  if (!inlineable && IsCell(target->word)) {
    *reinterpret_cast<double*>(target->word & ~uintptr_t{7}) = result;
  } else {
    target->Clear();
    StoreNumber(Context(), *target, result, 0);
  }
  f->pc = d.next;
  // The step or operator and the store count as actions; the Pop goes
  // with the store.
  countdown_ -= 2;
  return true;
}

namespace {

// Decodes a Push whose last two values are the argument count (an
// integer) and the function's name (an inline text or a constant),
// followed by CallFunction.
// A Push of at least two values (fewer than 255) followed by the action
// use: where its last two values start and how many it has.
struct PushSite {
  ActionAt push, use;
  uint32_t beforeLast = 0, last = 0, count = 0;
};
bool DecodePushSite(const uint8_t* code, uint32_t size, uint32_t pushAt, uint8_t use, PushSite* out) {
  if (!DecodeActionAt(code, size, pushAt, &out->push) || out->push.code != 0x96) return false;
  if (!DecodeActionAt(code, size, out->push.next, &out->use) || out->use.code != use) return false;
  return LastTwoValues(out->push.body, out->push.length, &out->beforeLast, &out->last, &out->count) &&
         out->count >= 2 && out->count < 255;
}

// A variable's name as the last value of a Push (at last in its body):
// a constant (fromRegister 1, imm[1] its index), or an inline text
// without a path separator (fromRegister 0, imm[1] its position); names
// with a path are found along it by the general path.
bool DecodeVariableName(const ActionAt& push, uint32_t pushAt, uint32_t last, DecodedAction* d) {
  const uint8_t type = push.body[last];
  if (type == 0) {
    if (!IsPlainName(reinterpret_cast<const char*>(push.body + last + 1))) return false;
    d->fromRegister = 0;
    d->imm[1] = static_cast<int32_t>(pushAt + 3 + last + 1);
    return true;
  }
  if (type != 8 && type != 9) return false;
  d->fromRegister = 1;
  d->imm[1] = static_cast<int32_t>(type == 8 ? push.body[last + 1] : InterpU16(push.body + last + 1));
  return true;
}

bool DecodeCallSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d) {
  PushSite site;
  if (!DecodePushSite(code, size, pushAt, 0x3D, &site)) return false;
  const ActionAt& push = site.push;
  const uint32_t last = site.last, beforeLast = site.beforeLast, count = site.count;
  if (push.body[beforeLast] != 7) return false;
  const uint32_t argCount = InterpU32(push.body + beforeLast + 1);
  if (argCount > 0xFFFF) return false;
  if (!DecodeVariableName(push, pushAt, last, d)) return false;
  d->kind = DecodedAction::kCallSite;
  d->op = 0x3D;
  d->count = static_cast<uint8_t>(count);
  d->imm[0] = static_cast<int32_t>(argCount);
  d->target = beforeLast;  // the bytes of the values pushed as written
  d->useNext = push.length;
  d->next = d->after = site.use.next;
  // What takes the call's result: a register, or the frame's Return.
  d->hasStore = d->returns = 0;
  ActionAt then, pop;
  if (DecodeActionAt(code, size, site.use.next, &then)) {
    if (then.code == 0x87 && then.length >= 1 && DecodeActionAt(code, size, then.next, &pop) && pop.code == 0x17) {
      d->hasStore = 1;
      d->storeRegister = then.body[0];
      d->after = pop.next;
    } else if (then.code == 0x3E) {
      d->returns = 1;
      d->after = then.next;
    }
  }
  // Arguments that are all registers (one or two): their numbers in reg[]
  // in the order pushed. The entry may have held another site.
  d->registerArgs = 0;
  if (argCount >= 1 && argCount <= 2 && argCount == count - 2 && beforeLast == 2 * argCount) {
    bool registers = true;
    for (uint32_t j = 0; j < argCount; ++j) {
      registers = registers && push.body[2 * j] == 4;
      d->reg[j] = push.body[2 * j + 1];
    }
    if (registers) d->registerArgs = static_cast<uint8_t>(argCount);
  }
  return true;
}

// Decodes a Push whose last two values are a register and a constant,
// followed by GetMember.
bool DecodeMemberSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d) {
  PushSite site;
  if (!DecodePushSite(code, size, pushAt, 0x4E, &site)) return false;
  const ActionAt& push = site.push;
  const uint32_t last = site.last, beforeLast = site.beforeLast, count = site.count;
  const uint8_t type = push.body[last];
  if (push.body[beforeLast] != 4 || (type != 0 && type != 8 && type != 9)) return false;
  d->kind = DecodedAction::kMemberSite;
  d->op = 0x4E;
  d->count = static_cast<uint8_t>(count);
  d->reg[0] = push.body[beforeLast + 1];
  if (type == 0) {
    d->fromRegister = 0;
    d->imm[1] = static_cast<int32_t>(pushAt + 3 + last + 1);  // the text's position
  } else {
    d->fromRegister = 1;  // the name is a constant
    d->imm[1] = static_cast<int32_t>(type == 8 ? push.body[last + 1] : InterpU16(push.body + last + 1));
  }
  d->target = beforeLast;
  d->useNext = push.length;
  d->next = site.use.next;
  // An update of the same member: the object and name pushed for the
  // SetMember are the ones read, and one number goes into the operator.
  ActionAt operand, op, store;
  const uint32_t half = push.length - beforeLast;
  if (count == 4 && beforeLast == half && std::memcmp(push.body, push.body + beforeLast, half) == 0 &&
      DecodeActionAt(code, size, site.use.next, &operand) && operand.code == 0x96 &&
      DecodeActionAt(code, size, operand.next, &op) && IsArithmetic(op.code) &&
      DecodeActionAt(code, size, op.next, &store) && store.code == 0x4F) {
    if (operand.length == 2 && operand.body[0] == 4) {
      d->fromRegister |= 2;
      d->reg[1] = operand.body[1];
      d->fast = DecodedAction::kFastMemberUpdate;
    } else if (operand.length == 5 && operand.body[0] == 7) {
      d->imm[0] = static_cast<int32_t>(InterpU32(operand.body + 1));
      d->fast = DecodedAction::kFastMemberUpdate;
    }
    if (d->fast) {
      d->op = op.code;
      d->after = store.next;
      d->actions = 5;
    }
  }
  return true;
}

// Decodes a Push whose last value is a plain name (a constant, or an
// inline text without a path separator), followed by GetVariable.
bool DecodeVariableSite(const uint8_t* code, uint32_t size, uint32_t pushAt, DecodedAction* d) {
  ActionAt push, use;
  if (!DecodeActionAt(code, size, pushAt, &push) || push.code != 0x96) return false;
  if (!DecodeActionAt(code, size, push.next, &use) || use.code != 0x1C) return false;
  uint32_t beforeLast = 0, last = 0, count = 0;
  if (!LastTwoValues(push.body, push.length, &beforeLast, &last, &count) || count == 0 || count >= 255) return false;
  if (!DecodeVariableName(push, pushAt, last, d)) return false;
  d->kind = DecodedAction::kVariableSite;
  d->op = 0x1C;
  d->count = static_cast<uint8_t>(count);
  d->target = last;  // the bytes of the values pushed as written
  d->useNext = push.length;
  d->next = use.next;
  return true;
}

}  // namespace

bool Interpreter::CallShortcut(Frame* f, uint32_t length, Outcome* outcome) {
  DecodedAction d;
  const uint32_t pushAt = f->pc - length - 3;
  return DecodeCallSite(f->code, f->length, pushAt, &d) && RunCallSite(f, pushAt, d, outcome, false);
}

bool Interpreter::RunCallSite(Frame* f, uint32_t pushAt, const DecodedAction& d, Outcome* outcome, bool plain) {
  // The arguments before the count and name are pushed as written, the
  // count and name never are.
  if ((!plain && (f->tries || (f->scopeCount > 0 && f->scope[f->scopeCount - 1].ranged))) || countdown_ <= 3)
    return false;
  PlayerCore* p = player_;
  const uint8_t* body = f->code + pushAt + 3;
  const uint32_t length = d.useNext;
  const uint32_t beforeLast = d.target;
  const uint32_t count = d.count;
  const uint32_t argCount = static_cast<uint32_t>(d.imm[0]);
  // The name's atom: the one a constant's string keeps, or the inline
  // text's (held for the call's lookup).
  const char* chars = nullptr;
  ScriptAtom* atom = nullptr;
  ScriptAtom* held = nullptr;
  RefusedLeaf refused;
  if (d.fromRegister) {
    const uint32_t index = static_cast<uint32_t>(d.imm[1]);
    if (!f->pool || index >= f->pool->count) return false;
    const uintptr_t w = f->pool->values[index].Inner().word;
    atom = CachedAtomOfWord(w);
    if (!atom) return false;  // the general path caches it on the string
    // Sites remember where plain names were found, and no other names:
    // an entry that holds for the atom vouches for it (and the kept frame
    // is entered only where one holds).
    if (LeafAtSite(f, pushAt, d, atom, &refused, plain, outcome)) {
      leafSpent_ = true;
      return true;
    }
    chars = reinterpret_cast<ScriptString*>(w & ~uintptr_t{7})->utf8;
    // Names with a path are found along it by the general path.
    if (!IsPlainAtomName(atom, chars)) return false;
  } else {
    chars = reinterpret_cast<const char*>(f->code + d.imm[1]);
  }
  if (refused.slot && keptFrame_ && refused.word == keptFrame_->function.word && EnterKeptAtSite(f, pushAt, d)) {
    f->pc = d.next;
    --countdown_;
    *outcome = kEnteredKept;
    if (plain) ReturnLeafInKept(f, d, outcome);
    return true;
  }
  if (refused.slot && EnterAtSite(f, pushAt, d, refused)) {
    f->pc = d.next;
    --countdown_;
    *outcome = kCalled;
    return true;
  }
  const uint32_t depth = p->StackDepth();
  if (beforeLast > 0) PushValueOf(f, body, beforeLast);
  f->pc = pushAt + 3 + length;
  // A stack that stopped growing or must grow for the count and name
  // takes the rest of the Push as written; the call then runs on its own.
  if (p->StackDepth() != depth + count - 2 || p->StackDepth() + 2 > p->StackCapacity() || p->ScriptsAborted()) {
    if (p->StackDepth() == depth + count - 2) PushValueOf(f, body + beforeLast, length - beforeLast);
    *outcome = kContinue;
    return true;
  }
  if (!atom) {
    // An inline name's shared string keeps its atom for the next call.
    const ScriptValue* shared = InlineText(f->code + d.imm[1], static_cast<uint32_t>(std::strlen(chars)));
    held = shared ? p->ToPropertyName(*shared) : p->InternAtom(chars);
    atom = held;
  }
  InterpValue fn;
  // The site held a function that is not a leaf a moment ago, and pushing
  // plain values changed no member since: the slot it found still holds
  // the function, which is not asked again whether it is a leaf (the
  // countdown has only gone down since).
  const bool known = refused.slot && refused.epoch == p->MemberEpoch() && refused.slot->value.word == refused.word &&
                     refused.slot->value.GetKind() == ScriptValue::kObject;
  if (known)
    CopyIntoEmpty(Context(), fn, refused.slot->value);
  else if (atom)
    LookUpAtSite(f, f->code + f->pc, atom, &fn);
  ScriptAtomRef::Release(held);
  f->pc = d.next;
  --countdown_;
  const bool leaf = !known && (refused.word == 0 || fn.word != refused.word) && CallLeaf(fn, argCount);
  *outcome = leaf ? kContinue : Call(f, fn, nullptr, nullptr, argCount, false);
  return true;
}

// A numeric leaf's actions as steps on a stack of numbers, decoded once:
// a Push becomes a step a value, a comparison with its Nots and If one
// step, and jumps and branches name the step they lead to. Each step
// counts the actions it stands for.
struct LeafSteps {
  enum Op : uint8_t {
    kNone,  // an empty Push
    kRegister,
    kNumber,
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kModulo,
    kIncrement,
    kDecrement,
    kStore,
    kPop,
    kJump,
    kCompare,
    kReturn,
  };
  struct Step {
    double number = 0;     // kNumber's value
    uint8_t op = kNone;
    uint8_t operand = 0;   // kRegister's and kStore's register, kCompare's action code
    uint8_t actions = 0;   // the actions the step stands for
    uint8_t negate = 0;    // kCompare: an odd count of Nots follows it
    uint16_t target = 0;   // kJump's step, and kCompare's when its If is taken
  };
  static constexpr uint32_t kMaxSteps = 64;
  // The commonest leaf, one or two operands and at most one operator
  // before the Return (return x + 1), evaluated without the steps: each
  // operand the argument of the parameter whose register it reads (the
  // last one of that register), or a number.
  static constexpr uint8_t kNumberOperand = 0xFF;
  uint8_t operands = 0;        // 0: evaluated by the steps
  uint8_t op = kNone;          // the operator, kNone for one operand
  uint8_t argument[2] = {kNumberOperand, kNumberOperand};
  uint8_t actions = 0;         // the actions of that form
  double number[2] = {0, 0};
  uint32_t count = 0;
  Step steps[1];
};

namespace {

constexpr uint32_t kLeafStack = 8;
constexpr uint32_t kLeafRegisters = 8;

// A pushed double: its high word first, each word little-endian.
inline double LeafDouble(const uint8_t* at) {
  const uint64_t bits = (static_cast<uint64_t>(InterpU32(at)) << 32) | InterpU32(at + 4);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Divide and Modulo of numbers. A zero divisor divides to NaN for a zero
// or NaN dividend, else to an infinity of the dividend's sign (whatever
// the divisor's sign); the remainder by zero is NaN.
inline double ScriptDivide(double x, double y) {
  if (y == 0) return (x == 0 || std::isnan(x)) ? std::nan("") : (std::signbit(x) ? -INFINITY : INFINITY);
  return x / y;
}
inline double ScriptModulo(double x, double y) { return y == 0 ? std::nan("") : std::fmod(x, y); }

// A numeric leaf: a body of Pushes of registers, integers and doubles, the
// number operators (Add, Add2, Subtract, Multiply, Divide, Modulo,
// Increment, Decrement), StoreRegister, Pop, Return, forward Jumps, and
// comparisons (Equals, Less, Equals2, Less2, Greater, StrictEquals) each
// followed by Nots and an If going forward. Every register it names is
// below the function's count, every way through it reaches a Return with
// the stack at one depth wherever ways meet, never deeper than kLeafStack
// nor below its base. On numbers nothing it does can be seen but its
// result, so a call site may evaluate it without a frame. Counts in
// `actions` the most actions a call can run, and writes its steps into
// `steps` (at most LeafSteps::kMaxSteps; more are refused), their count
// in `stepCount`.
bool IsLeafComparison(uint8_t code) {
  return code == 0x0E || code == 0x0F || code == 0x48 || code == 0x49 || code == 0x66 || code == 0x67;
}

bool IsNumericLeaf(const uint8_t* body, uint32_t size, uint32_t registerCount, uint32_t* actions,
                   LeafSteps::Step* steps, uint32_t* stepCount) {
  if (registerCount > kLeafRegisters) return false;
  // Where forward branches land, with the depth they bring and the step
  // that takes them.
  constexpr uint32_t kTargets = 16;
  uint32_t targetAt[kTargets], targetDepth[kTargets], targetStep[kTargets];
  uint32_t targets = 0, n = 0;
  auto step = [&](uint8_t op, uint8_t operand, uint8_t stepActions) -> LeafSteps::Step* {
    if (n == LeafSteps::kMaxSteps) return nullptr;
    LeafSteps::Step& s = steps[n++];
    s = LeafSteps::Step{};
    s.op = op;
    s.operand = operand;
    s.actions = stepActions;
    return &s;
  };
  auto branchTo = [&](uint32_t next, const ActionAt& a, uint32_t depth) {
    if (a.length != 2 || n == 0) return false;
    const int16_t offset = static_cast<int16_t>(InterpU16(a.body));
    if (offset < 0 || targets == kTargets) return false;
    targetAt[targets] = next + static_cast<uint32_t>(offset);
    targetDepth[targets] = depth;
    targetStep[targets++] = n - 1;
    return true;
  };
  bool live = true, returns = false;
  uint32_t depth = 0, count = 0;
  ActionAt a;
  for (uint32_t at = 0;; at = a.next) {
    // The branches landing here join the way falling in; one landing
    // inside an action or past the body is refused.
    for (uint32_t t = 0; t < targets;) {
      if (targetAt[t] < at || targetAt[t] >= size) return false;
      if (targetAt[t] != at) {
        ++t;
        continue;
      }
      if (live && depth != targetDepth[t]) return false;
      live = true;
      depth = targetDepth[t];
      steps[targetStep[t]].target = static_cast<uint16_t>(n);
      targetAt[t] = targetAt[--targets];
      targetDepth[t] = targetDepth[targets];
      targetStep[t] = targetStep[targets];
    }
    if (!live) {
      // Nothing reaches this action, and nothing after it is reached.
      if (targets == 0) break;
      if (!DecodeActionAt(body, size, at, &a)) return false;
      continue;
    }
    // A way that runs off the body's end returns nothing.
    if (at >= size || !DecodeActionAt(body, size, at, &a)) return false;
    if (++count >= 64) return false;
    using S = LeafSteps;
    switch (a.code) {
      case 0x96: {  // Push
        uint8_t first = 1;  // the Push counts as one action, on its first value's step
        if (a.length == 0 && !step(S::kNone, 0, 1)) return false;
        for (uint32_t i = 0; i < a.length; ++depth, first = 0) {
          if (depth == kLeafStack) return false;
          S::Step* s = nullptr;
          if (a.body[i] == 4 && a.length - i >= 2 && a.body[i + 1] < registerCount) {
            s = step(S::kRegister, a.body[i + 1], first);
            i += 2;
          } else if (a.body[i] == 7 && a.length - i >= 5) {
            s = step(S::kNumber, 0, first);
            if (s) s->number = static_cast<int32_t>(InterpU32(a.body + i + 1));
            i += 5;
          } else if (a.body[i] == 6 && a.length - i >= 9) {
            s = step(S::kNumber, 0, first);
            if (s) s->number = LeafDouble(a.body + i + 1);
            i += 9;
          }
          if (!s) return false;
        }
        break;
      }
      case 0x0A:  // Add
      case 0x0B:  // Subtract
      case 0x0C:  // Multiply
      case 0x0D:  // Divide
      case 0x3F:  // Modulo
      case 0x47:  // Add2
        if (depth < 2) return false;
        --depth;
        if (!step(a.code == 0x0B   ? S::kSubtract
                  : a.code == 0x0C ? S::kMultiply
                  : a.code == 0x0D ? S::kDivide
                  : a.code == 0x3F ? S::kModulo
                                   : S::kAdd,
                  0, 1))
          return false;
        break;
      case 0x50:  // Increment
      case 0x51:  // Decrement
        if (depth < 1 || !step(a.code == 0x50 ? S::kIncrement : S::kDecrement, 0, 1)) return false;
        break;
      case 0x87:  // StoreRegister
        if (a.length < 1 || a.body[0] >= registerCount || depth < 1 || !step(S::kStore, a.body[0], 1)) return false;
        break;
      case 0x17:  // Pop
        if (depth < 1 || !step(S::kPop, 0, 1)) return false;
        --depth;
        break;
      case 0x99:  // Jump
        if (!step(S::kJump, 0, 1) || !branchTo(a.next, a, depth)) return false;
        live = false;
        break;
      case 0x3E:  // Return
        if (depth < 1 || !step(S::kReturn, 0, 1)) return false;
        live = false;
        returns = true;
        break;
      default: {
        // A comparison, its Nots and the If that takes its answer, read
        // as one step: no branch may land between them.
        if (!IsLeafComparison(a.code) || depth < 2) return false;
        depth -= 2;
        S::Step* s = step(S::kCompare, a.code, 2);
        if (!s) return false;
        while (a.next < size && body[a.next] == 0x12) {
          if (!DecodeActionAt(body, size, a.next, &a) || ++count >= 64) return false;
          ++s->actions;
          s->negate ^= 1;
        }
        if (!DecodeActionAt(body, size, a.next, &a) || a.code != 0x9D || ++count >= 64) return false;
        if (!branchTo(a.next, a, depth)) return false;
        break;
      }
    }
  }
  if (!returns) return false;
  *actions = count;
  *stepCount = n;
  return true;
}

// A leaf's arguments, the first at 0: those that are numbers (a bit each)
// and how many the call passes.
struct LeafArgs {
  double values[ScriptFunction::Header::kKeptParams];
  uint32_t numbers = 0;
  uint32_t count = 0;
};

// Evaluates a numeric leaf's steps on its arguments (each parameter's
// register taking its argument as a call does); false when a register it
// reads holds no number. `ran` counts the actions the call runs.
[[gnu::always_inline]] inline bool EvaluateLeaf(const LeafSteps& code, const ScriptFunction::Header& h,
                                                const LeafArgs& args, double* out, uint32_t* ran) {
  using S = LeafSteps;
  if (code.operands) {
    double x[2];
    for (uint32_t k = 0; k < code.operands; ++k) {
      const uint32_t a = code.argument[k];
      if (a == S::kNumberOperand) {
        x[k] = code.number[k];
      } else {
        if (a >= args.count || !((args.numbers >> a) & 1)) return false;
        x[k] = args.values[a];
      }
    }
    switch (code.op) {
      case S::kAdd: *out = x[0] + x[1]; break;
      case S::kSubtract: *out = x[0] - x[1]; break;
      case S::kMultiply: *out = x[0] * x[1]; break;
      case S::kDivide: *out = ScriptDivide(x[0], x[1]); break;
      case S::kModulo: *out = ScriptModulo(x[0], x[1]); break;
      default: *out = x[0]; break;
    }
    *ran = code.actions;
    return true;
  }
  double regs[kLeafRegisters];
  uint32_t numbers = 0;  // the registers that hold a number
  const uint32_t registerCount = h.registerCount;
  for (uint32_t i = 0; i < h.paramCount; ++i) {
    const uint32_t reg = h.paramRegisters[i];
    if (reg >= registerCount) continue;
    if (i < args.count && ((args.numbers >> i) & 1)) {
      regs[reg] = args.values[i];
      numbers |= 1u << reg;
    } else {
      numbers &= ~(1u << reg);
    }
  }
  double stack[kLeafStack];
  uint32_t depth = 0, actions = 0;
  for (uint32_t i = 0;;) {
    const S::Step& s = code.steps[i++];
    actions += s.actions;
    switch (s.op) {
      case S::kRegister:
        if (!((numbers >> s.operand) & 1)) return false;
        stack[depth++] = regs[s.operand];
        break;
      case S::kNumber:
        stack[depth++] = s.number;
        break;
      case S::kAdd:
        stack[depth - 2] += stack[depth - 1];
        --depth;
        break;
      case S::kSubtract:
        stack[depth - 2] -= stack[depth - 1];
        --depth;
        break;
      case S::kMultiply:
        stack[depth - 2] *= stack[depth - 1];
        --depth;
        break;
      case S::kDivide:
        stack[depth - 2] = ScriptDivide(stack[depth - 2], stack[depth - 1]);
        --depth;
        break;
      case S::kModulo:
        stack[depth - 2] = ScriptModulo(stack[depth - 2], stack[depth - 1]);
        --depth;
        break;
      case S::kIncrement:
        stack[depth - 1] += 1;
        break;
      case S::kDecrement:
        stack[depth - 1] -= 1;
        break;
      case S::kStore:
        regs[s.operand] = stack[depth - 1];
        numbers |= 1u << s.operand;
        break;
      case S::kPop:
        --depth;
        break;
      case S::kJump:
        i = s.target;
        break;
      case S::kCompare: {
        // On numbers an equality is ==, and a NaN makes an order false
        // (Less2 and Greater answer undefined, which Not and If read as
        // false).
        const double x = stack[depth - 2], y = stack[depth - 1];
        depth -= 2;
        const uint8_t c = s.operand;
        const bool truth = c == 0x67 ? y < x : c == 0x0F || c == 0x48 ? x < y : x == y;
        if (truth != (s.negate != 0)) i = s.target;
        break;
      }
      case S::kReturn:
        *out = stack[depth - 1];
        *ran = actions;
        return true;
      default:
        break;
    }
  }
}

// The steps of a numeric leaf in a block of their own; null when the body
// is not a leaf or memory runs out.
LeafSteps* MakeLeafSteps(MemContext* context, const uint8_t* body, const ScriptFunction::Header& h,
                         uint32_t* actions) {
  using S = LeafSteps;
  S::Step steps[S::kMaxSteps];
  uint32_t count = 0;
  if (!IsNumericLeaf(body, h.bodySize, h.registerCount, actions, steps, &count) || count == 0) return nullptr;
  void* block = MemContext::Alloc(context, sizeof(S) + (count - 1) * sizeof(S::Step));
  if (!block) return nullptr;
  S* code = new (block) S;
  code->count = count;
  for (uint32_t i = 0; i < count; ++i) code->steps[i] = steps[i];
  // Operands, an operator and the Return: the short form, when each
  // register operand is a parameter's (any other is undefined on entry,
  // which the steps find).
  const uint32_t operands = count - 1;
  if (count < 2 || count > 4 || steps[operands].op != S::kReturn) return code;
  const uint8_t op = count == 4 ? steps[2].op : static_cast<uint8_t>(S::kNone);
  if (count == 3 || (count == 4 && (op < S::kAdd || op > S::kModulo))) return code;
  const uint32_t values = count == 4 ? 2 : 1;
  for (uint32_t k = 0; k < values; ++k) {
    const S::Step& v = steps[k];
    if (v.op == S::kNumber) {
      code->number[k] = v.number;
      continue;
    }
    if (v.op != S::kRegister) return code;
    uint32_t param = S::kNumberOperand;
    for (uint32_t i = 0; i < h.paramCount; ++i)
      if (h.paramRegisters[i] == v.operand) param = i;
    if (param == S::kNumberOperand) return code;
    code->argument[k] = static_cast<uint8_t>(param);
  }
  code->operands = static_cast<uint8_t>(values);
  code->op = op;
  for (uint32_t i = 0; i < count; ++i) code->actions = static_cast<uint8_t>(code->actions + steps[i].actions);
  return code;
}

}  // namespace

// The function when it is a numeric leaf a call site may evaluate now
// (its header read), else null.
const ScriptFunction* Interpreter::LeafToCall(const ScriptValue& function) {
  const ScriptFunction* script = ScriptOfValue(function);
  return script && LeafToRun(script) ? script : nullptr;
}

// Whether a script function is a numeric leaf a call site may evaluate
// now (its header read).
[[gnu::always_inline]] inline bool Interpreter::LeafToRun(const ScriptFunction* script) {
  // A function found not to be a leaf costs its other calls no more.
  if (script->Leaf() == 1) return false;
  const ScriptFunction::Header* header = script->ReadHeader();
  constexpr uint32_t kPreloads = ActionContext::kPreloadThis | ActionContext::kPreloadArguments |
                                 ActionContext::kPreloadSuper | ActionContext::kPreloadRoot |
                                 ActionContext::kPreloadParent | ActionContext::kPreloadGlobal;
  if (!header || !header->paramsKept || (header->flags & kPreloads)) return false;
  if (script->Leaf() == 0) {
    uint32_t actions = 0;
    LeafSteps* steps = MakeLeafSteps(Context(), script->Code() + header->bodyStart, *header, &actions);
    script->SetSteps(steps);
    script->SetLeaf(steps ? static_cast<uint8_t>(actions + 2) : 1);
  }
  // The general path reports a recursion too deep, and counts the actions
  // towards the time limit one by one.
  const uint32_t limit = static_cast<uint32_t>(player_->MaxRecursion());
  return script->Leaf() != 1 && countdown_ > script->Leaf() + 1u && frameCount_ < limit &&
         static_cast<uint32_t>(player_->ScriptDepth()) < limit;
}

// Leaves a leaf's result where its call's would be, counting the actions
// it ran.
[[gnu::always_inline]] inline bool Interpreter::FinishLeaf(double result, uint32_t ran) {
  PlayerCore* p = player_;
  if (!p->PushSlot()) return false;
  StoreNumber(Context(), p->StackAt(0), result, 0);
  countdown_ -= ran;
  return true;
}

// A call of a numeric leaf on numbers with its arguments on the stack (the
// first on top); false (nothing changed) where the call must run as
// written.
bool Interpreter::CallLeaf(const ScriptValue& function, uint32_t argCount) {
  const ScriptFunction* script = LeafToCall(function);
  PlayerCore* p = player_;
  if (!script || argCount > p->StackDepth()) return false;
  const ScriptFunction::Header* header = script->ReadHeader();
  LeafArgs args;
  args.count = argCount;
  for (uint32_t i = 0; i < argCount && i < header->paramCount; ++i)
    if (NumberOfWord(p->StackAt(i).word, &args.values[i])) args.numbers |= 1u << i;
  double result;
  uint32_t ran = 0;
  if (!EvaluateLeaf(*script->Steps(), *header, args, &result, &ran)) return false;
  if (argCount == 0) return FinishLeaf(result, ran);
  for (uint32_t i = 0; i < argCount; ++i) p->StackAt(i).Clear();
  p->ForgetTop(argCount);
  // With the arguments gone the result has room: the push fails only when
  // scripts are aborting, and the call is spent all the same.
  FinishLeaf(result, ran);
  return true;
}

// A call site whose arguments are all registers, integers and doubles
// pushed with its count and name, the name found where the site found it last and
// naming a numeric leaf: the leaf evaluated on the values as written,
// nothing pushed but its result. False (nothing changed) otherwise.
[[gnu::always_inline]] inline bool Interpreter::LeafAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d,
                                                           const ScriptAtom* atom, RefusedLeaf* refused, bool plain,
                                                           Outcome* outcome) {
  const uint32_t argCount = static_cast<uint32_t>(d.imm[0]);
  if (argCount != d.count - 2u || argCount > ScriptFunction::Header::kKeptParams) return false;
  const uint8_t* values = f->code + pushAt + 3;
  const uint8_t* site = values + d.useNext;
  const uintptr_t at = reinterpret_cast<uintptr_t>(site);
  const SiteLookup& c = siteLookups_[(at ^ (at >> 6)) % kSiteLookups];
  if (!SiteHolds(c, f, site, atom, player_->MemberEpoch())) return false;
  const ScriptValue& function = c.slot->value;
  const ScriptFunction* script = ScriptOfValue(function);
  if (!script || !LeafToRun(script)) {
    refused->word = function.word;
    refused->slot = c.slot;
    refused->epoch = player_->MemberEpoch();
    refused->script = script;
    return false;
  }
  if (player_->StackDepth() + 1 > player_->StackCapacity()) return false;
  const ScriptFunction::Header* header = script->ReadHeader();
  // The values as pushed: the last one is the first argument.
  LeafArgs args;
  args.count = argCount;
  // Registers only: the j-th pushed is argument argCount - 1 - j.
  for (uint32_t j = 0; j < d.registerArgs; ++j) {
    const uint32_t reg = d.reg[j];
    if (reg >= f->registerCount) return false;
    const uint32_t k = argCount - 1 - j;
    if (NumberOfWord(f->registers[reg].word, &args.values[k])) args.numbers |= 1u << k;
  }
  uint32_t pos = 0;
  const uint32_t length = d.useNext;
  for (uint32_t k = d.registerArgs ? 0 : argCount; k-- > 0;) {
    if (pos >= length) return false;
    const uint32_t size = values[pos] == 4 ? 2 : values[pos] == 7 ? 5 : values[pos] == 6 ? 9 : 0;
    if (size == 0 || length - pos < size) return false;
    if (values[pos] == 4) {
      const ScriptValue* reg = Register(f, values[pos + 1]);
      if (!reg) return false;
      if (NumberOfWord(reg->word, &args.values[k])) args.numbers |= 1u << k;
      pos += 2;
    } else if (values[pos] == 7) {
      args.values[k] = static_cast<int32_t>(InterpU32(values + pos + 1));
      args.numbers |= 1u << k;
      pos += 5;
    } else if (values[pos] == 6) {
      args.values[k] = LeafDouble(values + pos + 1);
      args.numbers |= 1u << k;
      pos += 9;
    } else {
      return false;
    }
  }
  double result;
  uint32_t ran = 0;
  if (!EvaluateLeaf(*script->Steps(), *header, args, &result, &ran)) return false;
  // The result goes straight into the register a StoreRegister and Pop
  // would move it to (a number cell there takes it) ...
  if (ScriptValue* reg = d.hasStore ? Register(f, d.storeRegister) : nullptr) {
    uintptr_t spare = 0;
    if (IsCell(reg->word)) {
      spare = reg->word;
      reg->word = ScriptValue::kUndefined;
    } else {
      reg->Clear();
    }
    StoreNumber(Context(), *reg, result, spare);
    f->pc = d.after;
    countdown_ -= ran + 2;
    *outcome = kContinue;
    return true;
  }
  // ... else onto the stack, where a Return that follows in a plain frame
  // takes it at once.
  if (!FinishLeaf(result, ran)) return false;
  --countdown_;
  *outcome = kContinue;
  if (d.returns && plain && completion_ == 0) {
    f->pc = d.after;
    f->returned = true;
    --countdown_;
    *outcome = kEnded;
  } else {
    f->pc = d.next;
  }
  return true;
}

namespace {

// Whether a function's body can run without an activation object: none of
// its actions defines a local or a function (which would name or capture
// that object), and every place its jumps, branches, try and with blocks
// lead to starts an action as the body reads from its start, so that no
// other action can run.
bool BodyRunsInPlace(MemContext* context, const uint8_t* body, uint32_t size) {
  // One bit a position: where an action starts (the end counts as one).
  const uint32_t bytes = size / 8 + 1;
  uint8_t* starts = static_cast<uint8_t*>(MemContext::Alloc(context, bytes));
  if (!starts) return false;
  std::memset(starts, 0, bytes);
  auto starting = [&](int64_t at) {
    return at >= 0 && at <= static_cast<int64_t>(size) && ((starts[at >> 3] >> (at & 7)) & 1) != 0;
  };
  // The action at `at` (an end of code counts as an action of one byte).
  auto read = [&](uint32_t at, ActionAt* a) {
    *a = ActionAt{};
    if (body[at] != 0) return DecodeActionAt(body, size, at, a);
    a->next = at + 1;
    return true;
  };
  bool ok = true;
  ActionAt a;
  for (uint32_t at = 0; at < size && ok; at = a.next) {
    starts[at >> 3] |= static_cast<uint8_t>(1u << (at & 7));
    ok = read(at, &a);
  }
  starts[size >> 3] |= static_cast<uint8_t>(1u << (size & 7));
  for (uint32_t at = 0; at < size && ok; at = a.next) {
    read(at, &a);
    switch (a.code) {
      case 0x3C:  // DefineLocal
      case 0x41:  // DefineLocal2
      case 0x8E:  // DefineFunction2
      case 0x9B:  // DefineFunction
        ok = false;
        break;
      case 0x99:  // Jump
      case 0x9D:  // If
        if (a.length >= 2) ok = starting(static_cast<int64_t>(a.next) + static_cast<int16_t>(InterpU16(a.body)));
        break;
      case 0x8F: {  // Try: the catch and finally blocks start where the blocks before them end
        if (a.length < 7) break;
        const uint32_t room = size - a.next;
        const uint32_t trySize = std::min(InterpU16(a.body + 1), room);
        const uint32_t catchSize = std::min(InterpU16(a.body + 3), room - trySize);
        ok = starting(a.next + trySize) && starting(a.next + trySize + catchSize);
        break;
      }
      case 0x94:  // With: a scope that cannot be pushed skips the block
        if (a.length >= 2) ok = starting(a.next + std::min(InterpU16(a.body), size - a.next));
        break;
      default:
        break;
    }
  }
  PlyxMem::FreeEntry(starts);
  return ok;
}

}  // namespace

struct Interpreter::InPlaceCallee {
  const ScriptFunction* script;
  const ScriptFunction::Header* header;
  const FunctionClosure* closure;
};

// Whether a call of fn with self may run in place.
[[gnu::always_inline]] inline bool Interpreter::FindInPlaceCallee(const ScriptFunction* script, ScriptObject* self,
                                                                  InPlaceCallee* out) {
  const ScriptFunction::Header* header = script->ReadHeader();
  // Every parameter in a register; a closure whose scopes leave the
  // activation object's place above the two lowest (which take stores of
  // names no scope holds).
  const FunctionClosure* closure = header && header->paramsKept ? script->Closure() : nullptr;
  if (!closure || closure->scopeCount < 2) return false;
  if (script->InPlace() == 0)
    script->SetInPlace(BodyRunsInPlace(Context(), script->Code() + header->bodyStart, header->bodySize) ? 1 : 2);
  if (script->InPlace() != 1) return false;
  // No arguments object; this and super only where the call has none, or
  // this preloaded into its register.
  const uint32_t flags = header->flags;
  if (!(flags & ActionContext::kSuppressArguments)) return false;
  ScriptObject* real = self ? PlayerCore::ThisOf(self) : nullptr;
  if (real && (!(flags & ActionContext::kSuppressSuper) ||
               !(flags & (ActionContext::kSuppressThis | ActionContext::kPreloadThis))))
    return false;
  // The general path reports a recursion too deep.
  const uint32_t limit = static_cast<uint32_t>(player_->MaxRecursion());
  if (frameCount_ >= limit || static_cast<uint32_t>(player_->ScriptDepth()) >= limit) return false;
  out->script = script;
  out->header = header;
  out->closure = closure;
  return true;
}

[[gnu::always_inline]] inline Interpreter::Frame* Interpreter::NewInPlaceFrame(const InPlaceCallee& callee) {
  Frame* nf = NewFrame();
  if (!nf) return nullptr;
  const uint32_t registerCount = callee.header->registerCount;
  if (registerCount > Frame::kOwnRegisters) {
    ScriptValue* block =
        static_cast<ScriptValue*>(MemContext::Alloc(Context(), registerCount * sizeof(ScriptValue)));
    if (!block) {
      ReleaseFrame(nf);
      return nullptr;
    }
    for (uint32_t i = 0; i < registerCount; ++i) new (&block[i]) ScriptValue();
    nf->registers = block;
    nf->registersOwned = true;
  } else if (registerCount) {
    nf->registers = nf->ownRegisters;
  }
  if (registerCount) nf->registerCount = registerCount;
  nf->inPlace = true;
  nf->kind = 1;
  return nf;
}

[[gnu::always_inline]] inline void Interpreter::EnterInPlace(Frame* f, Frame* nf, const InPlaceCallee& callee,
                                                             ScriptObject* self) {
  const ScriptFunction::Header* header = callee.header;
  nf->stackBase = player_->StackDepth();
  SpriteInstance* clip = InterpSpriteOf(callee.closure->target.GetSprite());
  if (!clip) clip = TargetSprite(f);
  constexpr uint32_t kPreloads = ActionContext::kPreloadThis | ActionContext::kPreloadArguments |
                                 ActionContext::kPreloadSuper | ActionContext::kPreloadRoot |
                                 ActionContext::kPreloadParent | ActionContext::kPreloadGlobal;
  const uint32_t flags = header->flags;
  if (flags & kPreloads) {
    ScriptObject* real = self ? PlayerCore::ThisOf(self) : nullptr;
    InterpValue thisValue, none;
    if (real && !(flags & ActionContext::kSuppressThis)) thisValue.SetObject(real);
    player_->PreloadRegisters(nf->registers, header->registerCount, flags, thisValue, none, none, clip);
  }
  EnterBody(nf, callee.script, callee.script->Code() + header->bodyStart, header->bodySize, clip, nullptr);
  nf->script = callee.script;
  nf->header = header;
  nf->closure = callee.closure;
  PushFrame(nf);
}

[[gnu::always_inline]] inline bool Interpreter::CallInPlace(Frame* f, ScriptValue& function, ScriptObject* self,
                                                             uint32_t argCount) {
  ScriptObject* fn = function.GetObject();
  const ScriptFunction* script = fn && !fn->Native()->handler ? fn->AsFunction() : nullptr;
  InPlaceCallee callee;
  if (!script || !FindInPlaceCallee(script, self, &callee)) return false;
  Frame* nf = NewInPlaceFrame(callee);
  if (!nf) return false;
  const ScriptFunction::Header* header = callee.header;
  // The function's value is the frame's from here (a plain word moves).
  if (function.GetKind() == ScriptValue::kObject) {
    nf->function.word = function.word;
    function.word = ScriptValue::kUndefined;
  } else {
    nf->function.SetObject(fn);
  }
  // Parameters from the arguments on the stack (the first on top), each
  // register taking its argument's plain value (a later parameter of the
  // same register wins, one without an argument leaves it undefined); the
  // arguments then go.
  PlayerCore* p = player_;
  MemContext* context = Context();
  const uint32_t registerCount = header->registerCount;
  const uint32_t paramCount = header->paramCount;
  for (uint32_t i = 0; i < argCount; ++i) {
    ScriptValue& arg = p->StackAt(i);
    const uint32_t reg = i < paramCount ? header->paramRegisters[i] : registerCount;
    if (reg < registerCount) {
      ScriptValue& r = nf->registers[reg];
      if (arg.GetKind() == ScriptValue::kNamed) {
        r.AssignInto(context, arg);
      } else {
        r.Clear();
        r.word = arg.word;
        arg.word = ScriptValue::kUndefined;
      }
    }
    arg.Clear();
  }
  for (uint32_t i = argCount; i < paramCount; ++i) {
    const uint32_t reg = header->paramRegisters[i];
    if (reg < registerCount) nf->registers[reg].Clear();
  }
  p->ForgetTop(argCount);
  EnterInPlace(f, nf, callee, self);
  return true;
}

Interpreter::Frame* Interpreter::TakeKeptFrame(const InPlaceCallee& callee, uintptr_t function) {
  Frame* k = keptFrame_;
  if (!k || k->function.word != function) return nullptr;
  const ScriptFunction::Header* h = callee.header;
  const FunctionClosure* closure = callee.closure;
  constexpr uint32_t kPreloads = ActionContext::kPreloadThis | ActionContext::kPreloadArguments |
                                 ActionContext::kPreloadSuper | ActionContext::kPreloadRoot |
                                 ActionContext::kPreloadParent | ActionContext::kPreloadGlobal;
  // What EnterInPlace would set up now: the body, registers, pool,
  // decoded actions and the closure's scopes ...
  if (k->code != callee.script->Code() + h->bodyStart || k->length != h->bodySize ||
      k->registerCount != h->registerCount || (h->flags & kPreloads) || k->pool != closure->pool ||
      k->cache != callee.script->Cache())
    return nullptr;
  const uint32_t shared = closure->scopeCount < kMaxScope ? closure->scopeCount : kMaxScope - 1;
  if (k->scopeCount != shared) return nullptr;
  for (uint32_t i = 0; i < shared; ++i)
    if (k->scope[i].object.word != closure->scope[i].word) return nullptr;
  // ... and the closure's own reference to its clip as the target, while
  // the clip is there and the reference still its own.
  // (A kept frame's target is such a reference, so the word is one.)
  const uintptr_t w = closure->target.word;
  if (k->target.word != w) return nullptr;
  const SpriteReference* ref = reinterpret_cast<const SpriteReference*>(w & ~uintptr_t{7});
  ScriptObject* object = ref->object;
  SpriteInstance* clip = InterpSpriteOf(object);
  if (!clip || clip->Object() != object || object->Native()->spriteRef != ref) return nullptr;
  keptFrame_ = nullptr;
  k->pc = 0;
  k->skip = 0;
  k->returned = false;
  k->stackBase = player_->StackDepth();
  return k;
}

// The kept frame entered again from a call site whose name the site
// found where it found it last (LeafAtSite), naming the kept frame's
// function. The
// function's code, header and closure are the ones the frame was made
// from (a function's are fixed once it is defined, and the collector
// clears its closure and decoded actions together), so only what can
// change between calls is checked: the decoded actions, the closure's
// clip, the stack's room and the recursion limit. False (nothing
// changed) otherwise.
[[gnu::always_inline]] inline bool Interpreter::EnterKeptAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d) {
  Frame* k = keptFrame_;
  // (LeafAtSite found the count that of the values pushed, and few.)
  const uint32_t argCount = static_cast<uint32_t>(d.imm[0]);
  const uint8_t* values = f->code + pushAt + 3;
  PlayerCore* p = player_;
  const ScriptFunction* script = k->script;
  const ScriptFunction::Header* header = k->header;
  const FunctionClosure* closure = k->closure;
  constexpr uint32_t kPreloads = ActionContext::kPreloadThis | ActionContext::kPreloadArguments |
                                 ActionContext::kPreloadSuper | ActionContext::kPreloadRoot |
                                 ActionContext::kPreloadParent | ActionContext::kPreloadGlobal;
  // A leaf is evaluated at the site instead (a frame of it is kept when
  // the site could not evaluate it).
  if (script->Cache() != k->cache || script->Closure() != closure || script->ReadHeader() != header ||
      script->Leaf() != 1 || (header->flags & kPreloads))
    return false;
  // The general path would push the arguments, count and name first, and
  // reports a recursion too deep.
  const uint32_t limit = static_cast<uint32_t>(p->MaxRecursion());
  if (p->StackDepth() + argCount + 2 > p->StackCapacity() || frameCount_ >= limit ||
      static_cast<uint32_t>(p->ScriptDepth()) >= limit)
    return false;
  // The closure's own reference to its clip is the frame's target while
  // the clip is there and the reference still its own.
  const SpriteReference* ref = reinterpret_cast<const SpriteReference*>(k->target.word & ~uintptr_t{7});
  ScriptObject* object = ref->object;
  SpriteInstance* clip = InterpSpriteOf(object);
  if (!clip || clip->Object() != object || object->Native()->spriteRef != ref) return false;
  // The values as pushed, the last one the first argument: each checked
  // before any register is written.
  const uint32_t length = d.useNext;
  uint32_t starts[ScriptFunction::Header::kKeptParams];
  uint32_t pos = 0;
  if (d.registerArgs)
    for (uint32_t i = 0; i < argCount; ++i) starts[i] = 2 * (argCount - 1 - i);
  for (uint32_t i = d.registerArgs ? 0 : argCount; i-- > 0;) {
    if (pos >= length) return false;
    const uint8_t type = values[pos];
    const uint32_t size = type == 4 ? 2 : type == 7 ? 5 : type == 6 ? 9 : 0;
    if (size == 0 || length - pos < size) return false;
    starts[i] = pos;
    pos += size;
  }
  keptFrame_ = nullptr;
  k->pc = 0;
  k->skip = 0;
  k->returned = false;
  k->stackBase = p->StackDepth();
  MemContext* context = Context();
  const uint32_t registerCount = header->registerCount;
  const uint32_t paramCount = header->paramCount;
  for (uint32_t i = 0; i < paramCount; ++i) {
    const uint32_t reg = header->paramRegisters[i];
    if (reg >= registerCount) continue;
    ScriptValue& r = k->registers[reg];
    r.Clear();
    if (i >= argCount) continue;
    const uint8_t* v = values + starts[i];
    if (v[0] == 4) {
      // A register the caller lacks passes undefined.
      if (const ScriptValue* from = Register(f, v[1])) CopyIntoEmpty(context, r, from->Inner());
    } else if (v[0] == 7) {
      r.SetNumber(context, static_cast<int32_t>(InterpU32(v + 1)));
    } else {
      r.SetNumber(context, LeafDouble(v + 1));
    }
  }
  PushFrame(k);
  return true;
}

[[gnu::noinline]] void Interpreter::ReturnLeafInKept(Frame* f, const DecodedAction& d, Outcome* outcome) {
  // Room for the most a leaf counts and the actions around it, so that
  // the time check falls due only where the dispatch counts.
  constexpr uint32_t kRoom = 80;
  Frame* k = top_;
  const DecodedAction& e = k->cache->entries[0];
  if (countdown_ <= kRoom || e.pc != 0 || e.kind != DecodedAction::kCallSite || !e.returns || !e.fromRegister)
    return;
  const uint32_t index = static_cast<uint32_t>(e.imm[1]);
  if (!k->pool || index >= k->pool->count) return;
  const ScriptAtom* atom = CachedAtomOfWord(k->pool->values[index].Inner().word);
  RefusedLeaf refused;
  Outcome o = kContinue;
  if (!atom || !LeafAtSite(k, 0, e, atom, &refused, true, &o)) return;
  // The leaf's call counts as the action it is; a Return that could not
  // follow it at once leaves the frame entered after the call.
  --countdown_;
  leafSpent_ = true;
  if (o != kEnded) return;
  if (ResultInPlace(k))
    PopFrame();
  else
    FinishFrame(k);
  *outcome = kContinue;
  if (d.hasStore && StorePop(f, d.storeRegister)) {
    f->pc = d.after;
    --countdown_;
  }
}

// A call site whose arguments are all registers, integers and doubles
// pushed with its count and name, the name found where the site found it
// last and naming a function that runs in place: the callee's frame is
// entered with its parameters taken from the values as written, none of
// them pushed. False (nothing changed) otherwise.
[[gnu::always_inline]] inline bool Interpreter::EnterAtSite(Frame* f, uint32_t pushAt, const DecodedAction& d,
                                                            const RefusedLeaf& refused) {
  // The slot's value is the function the site has just found.
  const ScriptValue& function = refused.slot->value;
  PlayerCore* p = player_;
  // The general path would push the arguments, count and name first.
  const uint32_t argCount = static_cast<uint32_t>(d.imm[0]);
  if (p->StackDepth() + argCount + 2 > p->StackCapacity()) return false;
  InPlaceCallee callee;
  if (!refused.script || !FindInPlaceCallee(refused.script, nullptr, &callee)) return false;
  const ScriptFunction::Header* header = callee.header;
  // The values as pushed, the last one the first argument: a register's
  // value, or a number when value is null (a register the frame lacks
  // pushes undefined).
  struct Arg {
    const ScriptValue* value;
    double number;
    bool undefined;
  };
  Arg args[ScriptFunction::Header::kKeptParams];
  const uint8_t* values = f->code + pushAt + 3;
  const uint32_t length = d.useNext;
  uint32_t pos = 0;
  for (uint32_t k = argCount; k-- > 0;) {
    if (pos >= length) return false;
    const uint8_t type = values[pos];
    const uint32_t size = type == 4 ? 2 : type == 7 ? 5 : type == 6 ? 9 : 0;
    if (size == 0 || length - pos < size) return false;
    Arg& a = args[k];
    a.value = nullptr;
    a.undefined = false;
    if (type == 4) {
      const ScriptValue* reg = Register(f, values[pos + 1]);
      if (reg)
        a.value = &reg->Inner();
      else
        a.undefined = true;
    } else if (type == 7) {
      a.number = static_cast<int32_t>(InterpU32(values + pos + 1));
    } else {
      a.number = LeafDouble(values + pos + 1);
    }
    pos += size;
  }
  MemContext* context = Context();
  Frame* nf = TakeKeptFrame(callee, function.word);
  const bool kept = nf != nullptr;
  if (!kept) {
    nf = NewInPlaceFrame(callee);
    if (!nf) return false;
    CopyIntoEmpty(context, nf->function, function);
  }
  const uint32_t registerCount = header->registerCount;
  const uint32_t paramCount = header->paramCount;
  for (uint32_t i = 0; i < paramCount; ++i) {
    const uint32_t reg = header->paramRegisters[i];
    if (reg >= registerCount) continue;
    ScriptValue& r = nf->registers[reg];
    r.Clear();
    if (i >= argCount || args[i].undefined) continue;
    if (args[i].value)
      CopyIntoEmpty(context, r, *args[i].value);
    else
      r.SetNumber(context, args[i].number);
  }
  if (kept)
    PushFrame(nf);
  else
    EnterInPlace(f, nf, callee, nullptr);
  return true;
}

bool Interpreter::MemberShortcut(Frame* f, uint32_t length) {
  DecodedAction d;
  const uint32_t pushAt = f->pc - length - 3;
  return DecodeMemberSite(f->code, f->length, pushAt, &d) && RunMemberSite(f, pushAt, d);
}

ScriptAtom* Interpreter::MemberSiteAtom(Frame* f, const DecodedAction& d) {
  if (d.fromRegister & 1) {
    const uint32_t index = static_cast<uint32_t>(d.imm[1]);
    if (!f->pool || index >= f->pool->count) return nullptr;
    return CachedAtomOfWord(f->pool->values[index].Inner().word);
  }
  const uint8_t* text = f->code + d.imm[1];
  const ScriptValue* shared = InlineText(text, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(text))));
  return shared ? CachedAtomOfWord(shared->word) : nullptr;
}

bool Interpreter::MemberUpdate(Frame* f, const DecodedAction& d) {
  if (d.reg[0] >= f->registerCount) return false;
  ScriptObject* o = PlainObjectOfWord(f->registers[d.reg[0]].word);
  ScriptAtom* atom = o ? MemberSiteAtom(f, d) : nullptr;
  PropertySlot* slot = atom ? o->FindSlot(atom) : nullptr;
  if (!slot || slot->accessors) return false;
  double x, y;
  if (!NumberOfWord(slot->value.word, &x)) return false;
  if (d.fromRegister & 2) {
    if (d.reg[1] >= f->registerCount || !NumberOfWord(f->registers[d.reg[1]].word, &y)) return false;
  } else {
    y = d.imm[0];
  }
  const double r = d.op == 0x0B ? x - y : d.op == 0x0C ? x * y : x + y;
  if (!o->StoreNumberIntoSlot(slot, r)) return false;
  f->pc = d.after;
  countdown_ -= d.actions;
  return true;
}

bool Interpreter::RunMemberSite(Frame* f, uint32_t pushAt, const DecodedAction& d) {
  if (f->tries || (f->scopeCount > 0 && f->scope[f->scopeCount - 1].ranged) || countdown_ <= 3) return false;
  const ScriptValue* reg = Register(f, d.reg[0]);
  if (!reg) return false;
  // The name's atom, cached on its constant or on its inline text's
  // shared string (the general path caches it there first).
  ScriptAtom* atom = MemberSiteAtom(f, d);
  ScriptObject* o = atom ? PlainObjectOfWord(reg->Inner().word) : nullptr;
  PropertySlot* slot = o ? o->FindSlot(atom) : nullptr;
  if (!slot || slot->accessors) return false;
  PlayerCore* p = player_;
  const uint32_t depth = p->StackDepth();
  if (d.target > 0) PushValueOf(f, f->code + pushAt + 3, d.target);
  f->pc = pushAt + 3 + d.useNext;
  // A stack that cannot grow ends the Push where it stopped, as written;
  // GetMember then runs on its own.
  if (p->StackDepth() != depth + d.count - 2 || !p->PushSlot()) return true;
  CopyIntoEmpty(Context(), p->StackAt(0), slot->value.Inner());
  f->pc = d.next;
  --countdown_;
  return true;
}

bool Interpreter::RunVariableSite(Frame* f, uint32_t pushAt, const DecodedAction& d) {
  if (countdown_ <= 3) return false;
  // The name's atom, cached on its constant (a plain one) or on its inline
  // text's shared string; the general path caches it there first.
  ScriptAtom* atom = nullptr;
  if (d.fromRegister) {
    const uint32_t index = static_cast<uint32_t>(d.imm[1]);
    if (!f->pool || index >= f->pool->count) return false;
    const uintptr_t w = f->pool->values[index].Inner().word;
    atom = CachedAtomOfWord(w);
    if (!atom || !IsPlainAtomName(atom, reinterpret_cast<ScriptString*>(w & ~uintptr_t{7})->utf8)) return false;
  } else {
    const uint8_t* text = f->code + d.imm[1];
    const ScriptValue* shared = InlineText(text, static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(text))));
    atom = shared ? CachedAtomOfWord(shared->word) : nullptr;
    if (!atom) return false;
  }
  PlayerCore* p = player_;
  const uint32_t depth = p->StackDepth();
  if (d.target > 0) PushValueOf(f, f->code + pushAt + 3, d.target);
  const uint32_t use = pushAt + 3 + d.useNext;
  f->pc = use;
  // A stack that stopped growing, or must grow for the name, takes the
  // rest of the Push as written; GetVariable then runs on its own.
  if (p->StackDepth() != depth + d.count - 1 || p->StackDepth() + 1 > p->StackCapacity()) {
    if (p->StackDepth() == depth + d.count - 1) PushValueOf(f, f->code + pushAt + 3 + d.target, d.useNext - d.target);
    return true;
  }
  // The atom is held across the lookup, which may run a getter (and that
  // may run this block again, decoding another position into d: nothing
  // of d is read after it).
  ScriptAtomRef::AddRef(atom);
  f->pc = d.next;
  InterpValue out;
  LookUpAtSite(f, f->code + use, atom, &out);
  ScriptAtomRef::Release(atom);
  p->PushValueMove(out);
  --countdown_;
  return true;
}

[[gnu::always_inline]] inline Interpreter::Outcome Interpreter::Push(Frame* f, const uint8_t* body,
                                                                     uint32_t length) {
  // The action after the Push tells which shortcut could take it; the
  // others would turn it down for its kind.
  const uint8_t next = f->pc < f->length ? f->code[f->pc] : 0;
  Outcome o = kContinue;
  bool done = false;
  if (next == 0x3D) {
    done = CallShortcut(f, length, &o);
    if (o == kEnteredKept) o = kCalled;
  }
  else if (next == 0x4E)
    done = MemberShortcut(f, length);
  else if (IsRegisterUse(next))
    done = RegisterShortcut(f, length);
  if (!done) PushValueOf(f, body, length);
  return o;
}

bool Interpreter::QuickAction(Frame* f, uint8_t code, const uint8_t* body, uint32_t length) {
  PlayerCore* p = player_;
  switch (code) {
    case 0x1C:
      return GetPlainVariable(f, f->code + f->pc - 1);
    case 0x1D:
      return SetPlainVariable(f, f->code + f->pc - 1);
    case 0x17:
      if (p->StackDepth() == 0) return false;
      p->StackAt(0).Clear();
      p->ForgetTop(1);
      return true;
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x47: {
      double x, y;
      if (p->StackDepth() < 2 || !NumberOfWord(p->StackAt(1).word, &x) || !NumberOfWord(p->StackAt(0).word, &y))
        return false;
      const double r = code == 0x0B ? x - y : code == 0x0C ? x * y : x + y;
      const uintptr_t spare = TakeOperands(p);
      StoreNumber(Context(), p->StackAt(0), r, spare);
      return true;
    }
    case 0x0F:
    case 0x48:
    case 0x67: {
      double x, y;
      if (p->StackDepth() < 2 || !NumberOfWord(p->StackAt(1).word, &x) || !NumberOfWord(p->StackAt(0).word, &y))
        return false;
      p->StackAt(0).Clear();
      p->StackAt(1).Clear();
      p->ForgetTop(2);
      // Less2 and Greater2 answer undefined when a NaN takes part.
      if (code != 0x0F && (std::isnan(x) || std::isnan(y)))
        p->PushSlot();
      else
        PushBooleanOrBranch(f, code == 0x67 ? y < x : x < y);
      return true;
    }
    case 0x50:
    case 0x51: {
      double n;
      if (p->StackDepth() < 1 || !NumberOfWord(p->StackAt(0).word, &n)) return false;
      ScriptValue& top = p->StackAt(0);
      const uintptr_t spare = IsCell(top.word) ? top.word : 0;
      top.word = ScriptValue::kUndefined;
      StoreNumber(Context(), top, code == 0x50 ? n + 1 : n - 1, spare);
      return true;
    }
    case 0x87: {
      if (length < 1 || p->StackDepth() == 0) return false;
      ScriptValue* reg = Register(f, body[0]);
      if (!reg) return false;
      ScriptValue& top = p->StackAt(0);
      if (f->pc < f->length && f->code[f->pc] == 0x17) {
        StorePop(f, body[0]);
        ++f->pc;
        return true;
      }
      if (!ScriptValue::HoldsNoRecord(top.word)) return false;
      reg->Clear();
      reg->word = top.word;
      return true;
    }
    case 0x99:
      if (length >= 2) Branch(f, static_cast<int16_t>(InterpU16(body)));
      return true;
    case 0x9D: {
      if (p->StackDepth() == 0) return false;
      const uintptr_t w = p->StackAt(0).word;
      bool truth;
      if ((w & 7) == ScriptValue::kInteger)
        truth = (w >> 3) != 0;
      else if (w == ScriptValue::kTrue || w == ScriptValue::kFalse)
        truth = w == ScriptValue::kTrue;
      else
        return false;
      p->StackAt(0).word = ScriptValue::kUndefined;
      p->ForgetTop(1);
      if (length >= 2 && truth) Branch(f, static_cast<int16_t>(InterpU16(body)));
      return true;
    }
    case 0x4E: {
      // A plain object's own data member, named by a string that knows
      // its atom.
      if (p->StackDepth() < 2) return false;
      ScriptAtom* atom = CachedAtomOfWord(p->StackAt(0).word);
      ScriptObject* o = atom ? PlainObjectOfWord(p->StackAt(1).word) : nullptr;
      PropertySlot* slot = o ? o->FindSlot(atom) : nullptr;
      if (!slot || slot->accessors) return false;
      ScriptValue out;
      out.Assign(Context(), slot->value.Inner());
      // The copy is taken before the object's reference goes.
      p->StackAt(0).Clear();
      p->StackAt(1).Clear();
      p->StackAt(1).word = out.word;
      p->ForgetTop(1);
      return true;
    }
    case 0x4F: {
      if (p->StackDepth() < 3) return false;
      ScriptAtom* atom = CachedAtomOfWord(p->StackAt(1).word);
      ScriptObject* o = atom ? PlainObjectOfWord(p->StackAt(2).word) : nullptr;
      if (!o) return false;
      PropertySlot* slot = o->FindSlot(atom);
      if (slot && o->StoreIntoSlot(slot, p->StackAt(0), true)) {
        // The value moved into the slot; the name and the object go.
        InterpValue name, object;
        p->ForgetTop(1);
        p->PopValue(&name);
        p->PopValue(&object);
        return true;
      }
      InterpValue value, name, object;
      p->PopValue(&value);
      p->PopValue(&name);
      p->PopValue(&object);
      o->DefineByAtom(atom, value, true, 0, false);
      return true;
    }
    default:
      return false;
  }
}

void Interpreter::PushValueOf(Frame* f, const uint8_t* body, uint32_t length) {
  MemContext* context = Context();
  PlayerCore* p = player_;
  uint32_t at = 0;
  while (at < length) {
    const uint8_t type = body[at++];
    // Each value goes straight into its new slot; a value cut by the
    // action's end pushes undefined and ends the Push.
    if (!p->PushSlot()) return;
    ScriptValue& v = p->StackAt(0);
    switch (type) {
      case 0: {
        const int64_t end = InterpTextEnd(body, at, length);
        if (end < 0) return;
        if (const ScriptValue* shared = InlineText(body + at, static_cast<uint32_t>(end) - at))
          CopyIntoEmpty(context, v, *shared);
        else
          v.SetChars(context, reinterpret_cast<const char*>(body + at));
        at = static_cast<uint32_t>(end) + 1;
        break;
      }
      case 1: {
        if (length - at < 4) return;
        const uint32_t bits = InterpU32(body + at);
        float fl;
        std::memcpy(&fl, &bits, 4);
        v.SetNumber(context, fl);
        at += 4;
        break;
      }
      case 2: v.word = ScriptValue::kNull; break;
      case 3: break;
      case 4: {
        if (length - at < 1) return;
        if (const ScriptValue* reg = Register(f, body[at])) CopyIntoEmpty(context, v, reg->Inner());
        ++at;
        break;
      }
      case 5: {
        if (length - at < 1) return;
        v.word = body[at++] != 0 ? ScriptValue::kTrue : ScriptValue::kFalse;
        break;
      }
      case 6: {
        if (length - at < 8) return;
        const uint64_t bits = (static_cast<uint64_t>(InterpU32(body + at)) << 32) | InterpU32(body + at + 4);
        double d;
        std::memcpy(&d, &bits, 8);
        v.SetNumber(context, d);
        at += 8;
        break;
      }
      case 7: {
        if (length - at < 4) return;
        const uint32_t i = InterpU32(body + at);
        if (i <= ScriptValue::kMaxInline)
          v.word = static_cast<uintptr_t>(i) << 3;
        else
          v.SetNumber(context, static_cast<int32_t>(i));
        at += 4;
        break;
      }
      case 8:
      case 9: {
        const uint32_t size = type == 8 ? 1 : 2;
        if (length - at < size) return;
        const uint32_t index = type == 8 ? body[at] : InterpU16(body + at);
        at += size;
        if (f->pool && index < f->pool->count) CopyIntoEmpty(context, v, f->pool->values[index].Inner());
        break;
      }
      default:
        break;
    }
  }
}

Interpreter::Outcome Interpreter::Exec(Frame* f, uint8_t code, const uint8_t* body, uint32_t length,
                                       uint32_t start) {
  PlayerCore* p = player_;
  MemContext* context = Context();
  auto pushNumber = [&](double d) { p->PushNumber(d); };
  auto pushBool = [&](bool b) {
    ScriptValue v;
    v.SetBoolean(b);
    p->PushValueMove(v);
  };
  auto pushText = [&](const char* text) {
    ScriptValue v;
    v.SetChars(context, text ? text : "");
    p->PushValueMove(v);
  };
  auto popText = [&]() {
    InterpValue v;
    p->PopValue(&v);
    return InterpText(p->ValueToString(v));
  };
  auto popTwo = [&](ScriptValue* a, ScriptValue* b) {
    p->PopValue(b);
    p->PopValue(a);
  };
  switch (code) {
    case 0x04:
    case 0x05:
      if (SpriteInstance* s = TargetSprite(f)) {
        const int32_t frame = s->CurrentFrame() + (code == 0x04 ? 1 : -1);
        if (frame >= 0) s->GotoAndStop(frame);
      }
      break;
    case 0x06:
      if (SpriteInstance* s = TargetSprite(f)) s->Play(false);
      break;
    case 0x07:
      if (SpriteInstance* s = TargetSprite(f)) s->Stop();
      break;
    case 0x08:
      p->SetQuality(p->Quality() == 2 ? 0 : 2, p->BestQuality());
      break;
    case 0x09:
      break;  // the host's sounds: no sound call-out yet
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x3F: {
      InterpValue a, b;
      popTwo(&a, &b);
      const double x = p->ToNumber(a);
      const double y = p->ToNumber(b);
      double r;
      switch (code) {
        case 0x0A: r = x + y; break;
        case 0x0B: r = x - y; break;
        case 0x0C: r = x * y; break;
        case 0x0D: r = ScriptDivide(x, y); break;
        default: r = ScriptModulo(x, y); break;
      }
      pushNumber(r);
      break;
    }
    case 0x0E:
    case 0x0F: {
      InterpValue a, b;
      popTwo(&a, &b);
      const double x = p->ToNumber(a);
      const double y = p->ToNumber(b);
      PushBooleanOrBranch(f, code == 0x0E ? x == y : x < y);
      break;
    }
    case 0x10:
    case 0x11: {
      InterpValue a, b;
      popTwo(&a, &b);
      const bool x = p->ToBoolean(a);
      const bool y = p->ToBoolean(b);
      PushBooleanOrBranch(f, code == 0x10 ? (x && y) : (x || y));
      break;
    }
    case 0x12: {
      InterpValue a;
      p->PopValue(&a);
      pushBool(!p->ToBoolean(a));
      break;
    }
    case 0x13:
    case 0x29:
    case 0x68: {
      InterpText b = popText();
      InterpText a = popText();
      const int c = std::strcmp(a.Get(), b.Get());
      PushBooleanOrBranch(f, code == 0x13 ? c == 0 : code == 0x29 ? c < 0 : c > 0);
      break;
    }
    case 0x14:
    case 0x31: {
      InterpText a = popText();
      pushNumber(InterpCharCount(a.Get()));
      break;
    }
    case 0x15:
    case 0x35: {
      const double count = p->PopNumber();
      const double index = p->PopNumber();
      InterpText text = popText();
      const uint32_t n = InterpCharCount(text.Get());
      double from = std::isnan(index) ? 0 : index - 1;
      if (from < 0) from = 0;
      if (from > n) from = n;
      const uint32_t first = static_cast<uint32_t>(from);
      uint32_t take = n - first;
      if (!std::isnan(count) && count >= 0 && count < take) take = static_cast<uint32_t>(count);
      const char* b = InterpCharAt(text.Get(), first);
      const char* e = InterpCharAt(b, take);
      char* out = static_cast<char*>(MemContext::Alloc(context, static_cast<size_t>(e - b) + 1));
      if (out) {
        std::memcpy(out, b, static_cast<size_t>(e - b));
        out[e - b] = 0;
        pushText(out);
        PlyxMem::FreeEntry(out);
      } else {
        p->PushSlot();
      }
      break;
    }
    case 0x17:
      p->DropValue();
      break;
    case 0x18: {
      InterpValue a;
      p->PopValue(&a);
      if (a.Inner().GetType() == ScriptValue::kInteger) {
        p->PushValueMove(a);
      } else {
        pushNumber(p->ToInt32(a));
      }
      break;
    }
    case 0x1C: {
      InterpText name = popText();
      InterpValue out;
      GetVariable(f, name.Get(), &out);
      p->PushValueMove(out);
      break;
    }
    case 0x1D: {
      InterpValue value;
      p->PopValue(&value);
      InterpText name = popText();
      SetVariable(f, name.Get(), value);
      break;
    }
    case 0x20: {
      InterpText target = popText();
      f->overrideTarget.Clear();
      if (!*target.Get()) {
        f->overrideActive = false;
      } else {
        f->overrideActive = true;
        if (SpriteInstance* s = FindChildByPath(p, InterpSpriteOf(f->target.GetSprite()), target.Get()))
          f->overrideTarget.SetObject(s->Object());
      }
      break;
    }
    case 0x21: {
      InterpText b = popText();
      InterpText a = popText();
      const size_t la = std::strlen(a.Get()), lb = std::strlen(b.Get());
      char* out = static_cast<char*>(MemContext::Alloc(context, la + lb + 1));
      if (!out) {
        p->PushSlot();
        break;
      }
      std::memcpy(out, a.Get(), la);
      std::memcpy(out + la, b.Get(), lb + 1);
      pushText(out);
      PlyxMem::FreeEntry(out);
      break;
    }
    case 0x22: {
      const double index = p->PopNumber();
      InterpText target = popText();
      SpriteInstance* s = *target.Get() ? FindChildByPath(p, TargetSprite(f), target.Get()) : TargetSprite(f);
      InterpValue out;
      if (s && !std::isnan(index)) GetSpriteProperty(s, TruncateToInt32(index), &out);
      p->PushValueMove(out);
      break;
    }
    case 0x23: {
      InterpValue value;
      p->PopValue(&value);
      const double index = p->PopNumber();
      InterpText target = popText();
      SpriteInstance* s = *target.Get() ? FindChildByPath(p, TargetSprite(f), target.Get()) : TargetSprite(f);
      if (s && !std::isnan(index)) SetSpritePropertyValue(s, TruncateToInt32(index), value);
      break;
    }
    case 0x24: {
      const double depth = p->PopNumber();
      InterpText name = popText();
      InterpText source = popText();
      SpriteInstance* s = *source.Get() ? FindChildByPath(p, TargetSprite(f), source.Get()) : TargetSprite(f);
      if (s && depth >= 0 && depth <= 0x100000 && s->Node() && s->Node()->parent && s->Node()->parent->sprite)
        s->Node()->parent->sprite->DuplicateClip(s, name.Get(), static_cast<int32_t>(depth) + kScriptDepthBase,
                                                 nullptr);
      break;
    }
    case 0x25: {
      InterpText target = popText();
      SpriteInstance* s = FindChildByPath(p, TargetSprite(f), target.Get());
      DisplayNode* node = s ? s->Node() : nullptr;
      if (node && node->depth >= 0x4000 && node->depth <= 0x103FFF) p->GetStage().RemoveNode(node);
      break;
    }
    case 0x26:
      p->DropValue();
      break;
    case 0x27: {
      InterpText target = popText();
      InterpValue lock;
      p->PopValue(&lock);
      const bool lockCenter = p->ToBoolean(lock);
      // Only a constrain flag of exactly 1 carries the four edges.
      const bool constrain = p->PopNumber() == 1;
      FixedRect area{};
      if (constrain) {
        // Pixels, pushed left, top, right, bottom.
        area.ymax = PixelsToTwips(p->PopNumber());
        area.xmax = PixelsToTwips(p->PopNumber());
        area.ymin = PixelsToTwips(p->PopNumber());
        area.xmin = PixelsToTwips(p->PopNumber());
      }
      SpriteInstance* clip = FindChildByPath(p, TargetSprite(f), target.Get());
      if (clip) p->StartDrag(clip, lockCenter, constrain ? &area : nullptr);
      break;
    }
    case 0x28:
      p->StopDrag();
      break;
    case 0x2A:
      Throw(f);
      break;
    case 0x2B: {
      InterpValue object, cls;
      p->PopValue(&object);
      p->PopValue(&cls);
      if (p->InstanceOf(object, cls)) {
        p->PushValueMove(object);
      } else {
        ScriptValue n;
        n.SetNull();
        p->PushValueMove(n);
      }
      break;
    }
    case 0x2C: {
      InterpValue cls;
      p->PopValue(&cls);
      const double n = p->PopNumber();
      ScriptObject* c = cls.GetObject();
      if (!c || !(n > 0)) break;
      const uint32_t count = n > p->StackDepth() ? p->StackDepth() : static_cast<uint32_t>(n);
      ScriptValue* protos =
          count ? static_cast<ScriptValue*>(MemContext::Alloc(context, count * sizeof(ScriptValue))) : nullptr;
      if (!protos) {
        for (uint32_t i = 0; i < count; ++i) p->DropValue();
        break;
      }
      for (uint32_t i = 0; i < count; ++i) {
        new (&protos[i]) ScriptValue();
        InterpValue iface;
        p->PopValue(&iface);
        if (ScriptObject* io = iface.GetObject()) p->GetMember(io, p->WellKnownAtom(PlayerCore::kAtomPrototype), &protos[i]);
      }
      InterpValue proto;
      p->GetMember(c, p->WellKnownAtom(PlayerCore::kAtomPrototype), &proto);
      if (ScriptObject* po = proto.GetObject()) po->SetInterfaceList(protos, count);
      ValueArray::Release(protos, count);
      break;
    }
    case 0x2D: {
      // The count covers the command's name and its arguments.
      const double n = p->PopNumber();
      if (!(n >= 1)) break;
      const uint32_t count = n > p->StackDepth() ? p->StackDepth() : static_cast<uint32_t>(n);
      auto* texts = count ? static_cast<char**>(MemContext::Alloc(context, count * sizeof(char*))) : nullptr;
      if (!texts) {
        for (uint32_t i = 0; i < count; ++i) p->DropValue();
        pushNumber(-1);
        break;
      }
      for (uint32_t i = 0; i < count; ++i) {
        InterpValue v;
        p->PopValue(&v);
        texts[i] = p->ValueToString(v);
      }
      bool complete = true;
      for (uint32_t i = 0; i < count; ++i) complete = complete && texts[i];
      const int32_t started = p->NowMs();
      const int32_t result =
          complete ? RunDeviceCommand(p, TargetSprite(f), texts[0], texts + 1, count - 1) : -1;
      p->DiscountScriptTime(p->NowMs() - started);
      for (uint32_t i = 0; i < count; ++i) {
        if (texts[i]) PlyxMem::FreeEntry(texts[i]);
      }
      PlyxMem::FreeEntry(texts);
      pushNumber(result);
      break;
    }
    case 0x30: {
      const double max = p->PopNumber();
      pushNumber(max >= 1 && max < 4294967296.0 ? NextRandom(p) % static_cast<uint32_t>(max) : 0);
      break;
    }
    case 0x32:
    case 0x36: {
      InterpText a = popText();
      pushNumber(InterpDecodeFirst(a.Get()));
      break;
    }
    case 0x33:
    case 0x37: {
      const double n = p->PopNumber();
      char out[5] = {};
      const uint32_t c = std::isnan(n) || n < 0 || n > 0x10FFFF ? 0 : static_cast<uint32_t>(n);
      out[InterpEncode(c, out)] = 0;
      pushText(out);
      break;
    }
    case 0x34:
      pushNumber((p->NowMs() - p->StartTime()) & 0x7FFFFFFF);
      break;
    case 0x3A: {
      InterpText name = popText();
      InterpValue object;
      p->PopValue(&object);
      ScriptObject* o = PlayerCore::ObjectOfValue(object.Inner());
      bool ok = false;
      if (o) {
        ScriptAtom* atom = p->InternAtom(name.Get());
        ok = atom && o->DeleteMember(atom);
        ScriptAtomRef::Release(atom);
      }
      pushBool(ok);
      break;
    }
    case 0x3B: {
      InterpText name = popText();
      ScriptAtom* atom = p->InternAtom(name.Get());
      bool ok = false;
      for (uint32_t i = f->scopeCount; atom && i-- > 0;) {
        ScriptObject* o = PlayerCore::ObjectOfValue(f->scope[i].object);
        if (o && o->FindSlot(atom)) {
          ok = o->DeleteMember(atom);
          break;
        }
      }
      ScriptAtomRef::Release(atom);
      pushBool(ok);
      break;
    }
    case 0x3C: {
      InterpValue value;
      p->PopValue(&value);
      InterpText name = popText();
      if (f->call) {
        ScriptAtom* atom = p->InternAtom(name.Get());
        if (atom) f->call->activation.GetObject()->DefineByAtom(atom, value, false, PropertySlot::kDontDelete, false);
        ScriptAtomRef::Release(atom);
      } else {
        SetVariable(f, name.Get(), value);
      }
      break;
    }
    case 0x41: {
      InterpText name = popText();
      ScriptAtom* atom = p->InternAtom(name.Get());
      if (!atom) break;
      if (f->call) {
        ScriptObject* act = f->call->activation.GetObject();
        if (!act->FindSlot(atom)) {
          ScriptValue u;
          act->DefineByAtom(atom, u, false, PropertySlot::kDontDelete, true);
        }
      } else {
        InterpValue existing;
        if (!GetVariable(f, name.Get(), &existing)) {
          InterpValue u;
          SetVariable(f, name.Get(), u);
        }
      }
      ScriptAtomRef::Release(atom);
      break;
    }
    case 0x3D:
    case 0x40: {
      InterpValue nameValue;
      p->PopValue(&nameValue);
      const double n = p->PopNumber();
      const uint32_t count = std::isnan(n) || n < 0 ? 0 : n > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(n);
      InterpValue fn;
      // A plain name (no path) is looked up by the atom its string keeps.
      const char* chars = nameValue.Inner().GetKind() == ScriptValue::kString ? nameValue.GetChars() : nullptr;
      if (IsPlainName(chars)) {
        ScriptAtom* atom = p->ToPropertyName(nameValue);
        if (atom) LookUpAtSite(f, f->code + start, atom, &fn);
        ScriptAtomRef::Release(atom);
      } else {
        InterpText name(p->ValueToString(nameValue));
        GetVariable(f, name.Get(), &fn);
      }
      return Call(f, fn, nullptr, nullptr, count, code == 0x40);
    }
    case 0x3E: {
      if (f->tries && !f->tries->inFinally) {
        completion_ = 2;
        break;
      }
      if (completion_ == 1) {
        InterpValue dropped;
        p->PopSaved(&dropped);
        completion_ = 0;
      }
      f->returned = true;
      return kEnded;
    }
    case 0x42: {
      const double n = p->PopNumber();
      if (!(n >= 0 && n <= 0xFFFF)) {
        p->PushSlot();
        break;
      }
      InterpValue array;
      if (!p->SetNewArray(&array)) {
        p->PushSlot();
        break;
      }
      SetObjectPrototype(p, array.GetObject(), "Array");
      const uint32_t count = static_cast<uint32_t>(n);
      for (uint32_t i = 0; i < count; ++i) {
        InterpValue v;
        p->PopValue(&v);
        array.GetObject()->SetElement(static_cast<int32_t>(i), v, true);
      }
      array.GetObject()->SetLength(count, false);
      p->PushValueMove(array);
      break;
    }
    case 0x43: {
      const double n = p->PopNumber();
      InterpValue object;
      if (!(n >= 0 && n <= 0xFFFF) || !p->SetNewObject(&object, false)) {
        p->PushSlot();
        break;
      }
      SetObjectPrototype(p, object.GetObject(), "Object");
      for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
        InterpValue v;
        p->PopValue(&v);
        InterpText name = popText();
        ScriptAtom* atom = p->InternAtom(name.Get());
        if (atom) object.GetObject()->DefineByAtom(atom, v, false, 0, false);
        ScriptAtomRef::Release(atom);
      }
      p->PushValueMove(object);
      break;
    }
    case 0x44: {
      InterpValue a;
      p->PopValue(&a);
      pushText(p->TypeOf(a));
      break;
    }
    case 0x45: {
      InterpValue a;
      p->PopValue(&a);
      SpriteInstance* s = InterpSpriteOf(a.GetSprite());
      StringBuffer out(context);
      if (s && TargetPathText(&out, s, '.') && out.Data())
        pushText(out.Data());
      else
        p->PushSlot();
      break;
    }
    case 0x46: {
      InterpText name = popText();
      InterpValue v;
      GetVariable(f, name.Get(), &v);
      Enumerate(PlayerCore::ObjectOfValue(v.Inner()));
      break;
    }
    case 0x55: {
      InterpValue v;
      p->PopValue(&v);
      Enumerate(PlayerCore::ObjectOfValue(v.Inner()));
      break;
    }
    case 0x47: {
      InterpValue a, b;
      popTwo(&a, &b);
      InterpValue pa, pb;
      p->ToPrimitive(a, &pa, 0);
      p->ToPrimitive(b, &pb, 0);
      if (pa.Inner().GetType() == ScriptValue::kString || pb.Inner().GetType() == ScriptValue::kString) {
        InterpText ta(p->ValueToString(pa));
        InterpText tb(p->ValueToString(pb));
        const size_t la = std::strlen(ta.Get()), lb = std::strlen(tb.Get());
        char* out = static_cast<char*>(MemContext::Alloc(context, la + lb + 1));
        if (!out) {
          p->PushSlot();
          break;
        }
        std::memcpy(out, ta.Get(), la);
        std::memcpy(out + la, tb.Get(), lb + 1);
        pushText(out);
        PlyxMem::FreeEntry(out);
      } else {
        pushNumber(p->ToNumber(pa) + p->ToNumber(pb));
      }
      break;
    }
    case 0x48:
    case 0x67: {
      InterpValue a, b;
      popTwo(&a, &b);
      const int32_t r = code == 0x48 ? p->LessThan(a, b) : p->LessThan(b, a);
      if (r < 0)
        p->PushSlot();
      else
        PushBooleanOrBranch(f, r == 1);
      break;
    }
    case 0x49: {
      InterpValue a, b;
      popTwo(&a, &b);
      PushBooleanOrBranch(f, p->Equals(a, b));
      break;
    }
    case 0x66: {
      InterpValue a, b;
      popTwo(&a, &b);
      auto typeCode = [](const ScriptValue& v) {
        const uint32_t t = v.Inner().GetType();
        return t <= ScriptValue::kNumber ? ScriptValue::kNumber : t == ScriptValue::kSpriteRef ? ScriptValue::kObject : t;
      };
      PushBooleanOrBranch(f, typeCode(a) == typeCode(b) && p->Equals(a, b));
      break;
    }
    case 0x4A: {
      InterpValue a;
      p->PopValue(&a);
      if (a.IsNumber())
        p->PushValueMove(a);
      else
        pushNumber(p->ToNumber(a));
      break;
    }
    case 0x4B: {
      InterpText a = popText();
      pushText(a.Get());
      break;
    }
    case 0x4C: {
      const uint32_t depth = p->StackDepth();
      if (depth == 0)
        p->PushSlot();
      else
        p->PushValue(p->StackValues()[depth - 1]);
      break;
    }
    case 0x4D: {
      InterpValue a, b;
      p->PopValue(&a);
      p->PopValue(&b);
      p->PushValueMove(a);
      p->PushValueMove(b);
      break;
    }
    case 0x4E: {
      InterpValue name, object;
      p->PopValue(&name);
      p->PopValue(&object);
      InterpValue holder, out;
      ScriptObject* o = p->ToObject(object, &holder);
      if (o) {
        ScriptAtom* atom = p->ToPropertyName(name);
        if (atom) {
          if (o->Native()->associated.GetObject() && !o->GetDisplayObject() && o->ClassKind() == 0)
            p->GetSuperMember(o, atom, &out);
          if (out.IsUndefined()) p->GetMember(o, atom, &out, 1);
        }
        ScriptAtomRef::Release(atom);
      }
      p->PushValueMove(out);
      break;
    }
    case 0x4F: {
      InterpValue value, name, object;
      p->PopValue(&value);
      p->PopValue(&name);
      p->PopValue(&object);
      ScriptObject* o = PlayerCore::ObjectOfValue(object.Inner());
      if (!o) break;
      if (SpriteInstance* s = InterpSpriteOf(o)) {
        InterpText text(p->ValueToString(name));
        const int32_t property = PropertyNumberOf(text.Get());
        if (property >= 0) {
          SetSpritePropertyValue(s, property, value);
          break;
        }
      }
      ScriptAtom* atom = p->ToPropertyName(name);
      if (atom) o->DefineByAtom(atom, value, true, 0, false);
      ScriptAtomRef::Release(atom);
      break;
    }
    case 0x50:
    case 0x51: {
      const double n = p->PopNumber();
      pushNumber(code == 0x50 ? n + 1 : n - 1);
      break;
    }
    case 0x52:
    case 0x53: {
      InterpValue name, object;
      p->PopValue(&name);
      p->PopValue(&object);
      const double n = p->PopNumber();
      if (n < 0) {
        p->ReportError(3);
        break;
      }
      const uint32_t count = std::isnan(n) ? 0 : n > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(n);
      InterpValue holder;
      ScriptObject* o = p->ToObject(object, &holder);
      if (!o) {
        const uint32_t drop = count > p->StackDepth() ? p->StackDepth() : count;
        for (uint32_t i = 0; i < drop; ++i) p->DropValue();
        p->PushSlot();
        break;
      }
      InterpValue fn;
      ScriptObject* foundIn = nullptr;
      const uint32_t type = name.Inner().GetType();
      InterpText text(type == ScriptValue::kSpecial ? nullptr : p->ValueToString(name));
      if (!*text.Get()) {
        fn.SetObject(o);
        o = code == 0x53 ? nullptr : o;
      } else {
        ScriptAtom* atom = p->ToPropertyName(name);
        if (atom) {
          if (o->Native()->associated.GetObject() && !o->GetDisplayObject() && o->ClassKind() == 0)
            p->GetSuperMember(o, atom, &fn);
          if (fn.IsUndefined()) p->GetMember(o, atom, &fn, 1, &foundIn);
        }
        ScriptAtomRef::Release(atom);
      }
      return Call(f, fn, code == 0x53 ? nullptr : o, foundIn, count, code == 0x53);
    }
    case 0x54: {
      InterpValue value, cls;
      p->PopValue(&cls);
      p->PopValue(&value);
      PushBooleanOrBranch(f, p->InstanceOf(value, cls));
      break;
    }
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65: {
      InterpValue a, b;
      popTwo(&a, &b);
      const int32_t x = p->ToInt32(a);
      const int32_t y = p->ToInt32(b);
      double r = 0;
      switch (code) {
        case 0x60: r = x & y; break;
        case 0x61: r = x | y; break;
        case 0x62: r = x ^ y; break;
        case 0x63: r = static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31)); break;
        case 0x64: r = x >> (y & 31); break;
        default: r = static_cast<uint32_t>(x) >> (y & 31); break;
      }
      pushNumber(r);
      break;
    }
    case 0x69: {
      InterpValue super, sub;
      p->PopValue(&super);
      p->PopValue(&sub);
      ScriptObject* subclass = sub.GetObject();
      ScriptObject* superclass = super.GetObject();
      if (!subclass || !superclass) break;
      InterpValue proto, superProto;
      if (!p->SetNewObject(&proto, false)) break;
      p->GetMember(superclass, p->WellKnownAtom(PlayerCore::kAtomPrototype), &superProto);
      proto.GetObject()->SetProto(superProto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
      InterpValue ctor;
      ctor.Assign(context, super);
      proto.GetObject()->DefineByAtom(p->WellKnownAtom(PlayerCore::kAtomConstructorInternal), ctor, false,
                                      PropertySlot::kDontEnum | 0x80, false);
      subclass->DefineByAtom(p->WellKnownAtom(PlayerCore::kAtomPrototype), proto, false,
                             PropertySlot::kDontEnum | PropertySlot::kDontDelete, false);
      break;
    }
    case 0x81:
      if (length >= 2)
        if (SpriteInstance* s = TargetSprite(f)) s->GotoAndStop(static_cast<int32_t>(InterpU16(body)));
      break;
    case 0x83: {
      // The url and the window: a request of the url dispatcher.
      const int64_t urlEnd = InterpTextEnd(body, 0, length);
      const int64_t windowEnd = urlEnd >= 0 ? InterpTextEnd(body, static_cast<uint32_t>(urlEnd) + 1, length) : -1;
      if (windowEnd < 0) break;
      p->DoGetURL(reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(body + urlEnd + 1),
                  TargetSprite(f));
      break;
    }
    case 0x87: {
      if (length < 1) break;
      ScriptValue* reg = Register(f, body[0]);
      const bool fusePop = f->pc < f->length && f->code[f->pc] == 0x17;
      if (!reg) break;
      const uint32_t depth = p->StackDepth();
      if (depth == 0) {
        reg->Clear();
      } else if (fusePop) {
        InterpValue v;
        p->PopValue(&v);
        reg->Clear();
        reg->Move(v);
        ++f->pc;
      } else {
        reg->Assign(context, p->StackValues()[depth - 1]);
      }
      break;
    }
    case 0x88:
      UsePool(f, body, length, start);
      break;
    case 0x89:
      break;
    case 0x8A: {
      if (length < 3) break;
      SpriteInstance* s = TargetSprite(f);
      if (s && s->FramesLoaded() < static_cast<int32_t>(InterpU16(body)) + 1) f->skip = body[2];
      break;
    }
    case 0x8B: {
      const int64_t end = InterpTextEnd(body, 0, length);
      if (end < 0) break;
      const char* text = reinterpret_cast<const char*>(body);
      f->overrideTarget.Clear();
      if (!*text) {
        f->overrideActive = false;
      } else {
        f->overrideActive = true;
        if (SpriteInstance* s = FindChildByPath(p, InterpSpriteOf(f->target.GetSprite()), text))
          f->overrideTarget.SetObject(s->Object());
      }
      break;
    }
    case 0x8C: {
      const int64_t end = InterpTextEnd(body, 0, length);
      if (end < 0) break;
      int32_t frame = -1;
      SpriteInstance* s = TargetSprite(f);
      if (s && ResolveFrameTarget(p, s, reinterpret_cast<const char*>(body), &frame) == s && frame >= 0)
        s->GotoAndStop(frame);
      break;
    }
    case 0x8D: {
      if (length < 1) break;
      InterpValue frameValue;
      p->PopValue(&frameValue);
      InterpText text(p->ValueToString(frameValue));
      int32_t frame = -1;
      SpriteInstance* s = ResolveFrameTarget(p, TargetSprite(f), text.Get(), &frame);
      if (s && frame >= 0 && s->FramesLoaded() < frame + 1) f->skip = body[0];
      break;
    }
    case 0x8E:
    case 0x9B:
      DefineFunction(f, body, length, f->pc, code == 0x8E);
      break;
    case 0x8F: {
      if (length < 7) break;
      const uint8_t flags = body[0];
      uint32_t trySize = InterpU16(body + 1), catchSize = InterpU16(body + 3), finallySize = InterpU16(body + 5);
      const uint32_t from = f->pc;
      // Blocks running past the code are cut at its end.
      const uint32_t room = f->length - from;
      if (trySize > room) trySize = room;
      if (catchSize > room - trySize) catchSize = room - trySize;
      if (finallySize > room - trySize - catchSize) finallySize = room - trySize - catchSize;
      const bool hasCatch = (flags & 1) != 0;
      const bool hasFinally = (flags & 2) != 0 && finallySize > 0;
      if (!hasCatch && !hasFinally) break;
      int32_t reg = -1;
      const char* name = nullptr;
      if (flags & 4) {
        if (length < 8) break;
        reg = body[7];
      } else {
        const int64_t end = InterpTextEnd(body, 7, length);
        if (end < 0) break;
        name = reinterpret_cast<const char*>(body + 7);
      }
      void* block = MemContext::Alloc(context, sizeof(TryRecord));
      if (!block) break;
      TryRecord* t = new (block) TryRecord();
      t->tryStart = from;
      t->tryEnd = from + trySize;
      t->catchStart = t->tryEnd;
      t->catchEnd = t->catchStart + catchSize;
      t->finallyStart = t->catchEnd;
      t->finallyEnd = t->finallyStart + finallySize;
      t->hasCatch = hasCatch;
      t->hasFinally = hasFinally;
      t->inFinally = false;
      t->catchRegister = reg;
      t->catchName = nullptr;
      if (name) {
        const size_t n = std::strlen(name);
        t->catchName = static_cast<char*>(MemContext::Alloc(context, n + 1));
        if (t->catchName) std::memcpy(t->catchName, name, n + 1);
      }
      t->depth = p->StackDepth();
      t->savedCompletion = 0;
      t->next = f->tries;
      f->tries = t;
      break;
    }
    case 0x94: {
      InterpValue value;
      p->PopValue(&value);
      if (length < 2) break;
      uint32_t size = InterpU16(body);
      if (size > f->length - f->pc) size = f->length - f->pc;
      InterpValue holder;
      ScriptObject* o = p->ToObject(value, &holder);
      InterpValue entry;
      if (o) entry.SetObject(o);
      if (!o || size == 0 || !PushScope(f, entry, f->pc, f->pc + size)) f->pc += size;
      break;
    }
    case 0x96:
      PushValueOf(f, body, length);
      break;
    case 0x99:
      if (length >= 2) Branch(f, static_cast<int16_t>(InterpU16(body)));
      break;
    case 0x9A: {
      if (length < 1) break;
      p->DoGetURL2(body[0], TargetSprite(f));
      break;
    }
    case 0x9D: {
      InterpValue condition;
      p->PopValue(&condition);
      if (length >= 2 && p->ToBoolean(condition)) Branch(f, static_cast<int16_t>(InterpU16(body)));
      break;
    }
    case 0x9E:
      return CallFrameActions(f);
    case 0x9F: {
      if (length < 1) break;
      const uint8_t flags = body[0];
      int32_t bias = 0;
      if ((flags & 2) && length >= 3) bias = static_cast<int32_t>(InterpU16(body + 1));
      int32_t frame = -1;
      SpriteInstance* s = PopFrameTarget(f, &frame);
      if (s && frame >= 0) {
        s->GotoAndStop(frame + bias);
        if (flags & 1) s->Play(false);
      }
      break;
    }
    default:
      break;  // codes without a case are skipped
  }
  return kContinue;
}

SpriteInstance* Interpreter::PopFrameTarget(Frame* f, int32_t* frame) {
  InterpValue frameValue;
  player_->PopValue(&frameValue);
  SpriteInstance* s = TargetSprite(f);
  *frame = -1;
  if (frameValue.IsNumber()) {
    const double n = player_->ToNumber(frameValue);
    if (n >= 1 && n < 1e9) *frame = static_cast<int32_t>(n) - 1;
    return s;
  }
  InterpText text(player_->ValueToString(frameValue));
  return ResolveFrameTarget(player_, s, text.Get(), frame);
}

Interpreter::Outcome Interpreter::CallFrameActions(Frame* f) {
  int32_t frame = -1;
  SpriteInstance* s = PopFrameTarget(f, &frame);
  if (!s || frame < 0) return kContinue;
  if (frameCount_ >= static_cast<uint32_t>(player_->MaxRecursion())) {
    player_->AbortScripts();
    return kEnded;
  }
  const int32_t count = s->FrameActions(frame, nullptr, nullptr, 0);
  if (count <= 0) return kContinue;
  MemContext* context = Context();
  auto* codes = static_cast<const uint8_t**>(MemContext::Alloc(context, count * sizeof(const uint8_t*)));
  auto* lengths = static_cast<int32_t*>(MemContext::Alloc(context, count * sizeof(int32_t)));
  Frame* const caller = top_;
  if (codes && lengths && s->FrameActions(frame, codes, lengths, count) == count) {
    // The last block goes in first so that the first one runs first.
    for (int32_t i = count - 1; i >= 0; --i) {
      if (lengths[i] <= 0) continue;
      Record* r = NewRecord(s, codes[i], lengths[i]);
      if (r) StartRecord(r);
    }
  }
  if (codes) PlyxMem::FreeEntry(codes);
  if (lengths) PlyxMem::FreeEntry(lengths);
  return top_ != caller ? kCalled : kContinue;
}

bool Interpreter::RunningAsConstructor() const {
  return top_ && top_->call && top_->call->callKind == ActionContext::kConstruct;
}

ActionContext* Interpreter::FindCall(const ScriptObject* activation) const {
  for (const Frame* f = top_; f; f = f->previous)
    if (f->call && f->call->activation.GetObject() == activation) return f->call;
  return nullptr;
}

const ScriptValue* Interpreter::RunningFunction() const {
  if (!top_) return nullptr;
  if (top_->call) return &top_->call->function;
  return top_->inPlace ? &top_->function : nullptr;
}

}  // namespace plyx
