/*
 * Builds a player, keeps what its scripts and movies share, and takes it all down in order.
 * Objects go on one list, script operands on a growing value stack, and level roots on a chain
 * with libraries at its head. Script values are either assigned, or moved by copying the raw word
 * and setting the source to undefined. Teardown stops the interpreter, then drops events, display
 * and domains, which hold objects, then sweeps the objects, and releases the names last.
 * HostPlayer adds the host's side: guarded entry, destruction put off during a call, and error
 * reports.
 */
#include "plyx/core/player/playercore.h"

#include "plyx/classes/natives/extendedevents.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/core/render/displaydraw.h"

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/locationrecord.h"
#include "plyx/core/player/targetpath.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxformat.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// The constructor interns these in order into wellKnown_, so a position here is the index of that
// atom and the order must match the index constants.
const char* const kWellKnownNames[PlayerCore::kWellKnownCount] = {
    "",          "callee",   "caller",    "prototype", "this",  "super",  "Object",
    "constructor", "__proto__", "arguments", "__constructor__", "Function", "length",
    "toString", "valueOf"};

}  // namespace

// A step that fails clears valid_ and does not stop the rest, so the parts that teardown touches
// have still been initialised. The player then ends up dead, and HostPlayer::Create discards it.
PlayerCore::PlayerCore(HostContext* hostContext)
    : hostContext_(hostContext), context_(hostContext ? hostContext->memContext : nullptr) {
  startTime_ = NowMs();
  lastGcTime_ = startTime_;
  hostBuffers_.array.context = context_;
  pauseFlags_ |= kGcEnabled;
  listFlags_ |= kAdvanceAll;
  advanceFlags_ |= kNotStarted | kStageResetPending;
  stateFlags_ |= kFrameShown;
  void* block = MemContext::Alloc(context_, sizeof(AtomTable));
  if (block) {
    atoms_ = new (block) AtomTable(context_);
    if (!atoms_->Init()) valid_ = false;
  } else {
    valid_ = false;
  }
  for (uint32_t i = 0; valid_ && i < kWellKnownCount; ++i) {
    wellKnown_[i] = InternAtom(kWellKnownNames[i]);
    if (!wellKnown_[i]) valid_ = false;
  }
  if (valid_ && !SetNewObject(&plainObject_, false)) valid_ = false;
  security_.Init(hostContext_, this);
  global_.Init(hostContext_, context_, true);
  global_.SetupArena();
  global_.SetupTables();
  // A host that registered no groups of its own uses the built-in table.
  if (hostContext_ && !hostContext_->nativeGroups) {
    hostContext_->nativeGroups = global_.Groups();
    hostContext_->nativeGroupCount = global_.GroupCount();
    // Remembers that the host context points into this player's table, so that ReleaseDisplay
    // takes the pointer back before the table is destroyed.
    ownsGroupTable_ = true;
  }
  stage_.Init(this);
  textListeners_.Init(this);
  if (!stage_.Root()) valid_ = false;
  if (!valid_) stateFlags_ |= kDead;
}

PlayerCore::~PlayerCore() {
  // ShutdownPlayer normally ran; whatever remains goes now, pinned or not.
  if (interpreter_) interpreter_->Destroy();
  interpreter_ = nullptr;
  DropLoadInits();
  ReleaseEvents();
  ReleaseTimers();
  FlushRequests();
  Transfers().CancelPlayer(this);
  textListeners_.Clear();
  ReleaseExtendedEvents();
  tabs_.Clear();
  ReleaseDisplay();
  tabs_.Free();
  if (loadInits_) PlyxMem::FreeEntry(loadInits_);
  loadInits_ = nullptr;
  loadInitCount_ = loadInitCapacity_ = 0;
  if (drawer_) drawer_->Destroy();
  drawer_ = nullptr;
  SetCurrentContext(nullptr);
  security_.Shutdown();
  SetCurrentInput(0, nullptr, false);
  hostBuffers_.Free();
  ReleaseStack();
  ReleaseCompletedSounds();
  plainObject_.Clear();
  for (ScriptValue& accessor : argumentsAccessors_) {
    if (ScriptObject* o = accessor.GetObject()) o->Unpin();
    accessor.Clear();
  }
  ReleaseCallSpares();
  // Unlike in ShutdownPlayer, no pinned object is marked before the sweep, so pins save nothing
  // here.
  for (ScriptObject* o = objects_.Head(); o; o = o->next_) o->stateByte_ |= ScriptObject::kCandidate;
  Sweep();
  // Names go after the objects, whose property slots refer to them, and before the table that
  // holds them.
  for (ScriptAtom*& atom : wellKnown_) {
    ScriptAtomRef::Release(atom);
    atom = nullptr;
  }
  if (atoms_) {
    atoms_->~AtomTable();
    PlyxMem::FreeEntry(atoms_);
    atoms_ = nullptr;
  }
  if (basePath_) PlyxMem::FreeEntry(basePath_);
  if (languageCode_) PlyxMem::FreeEntry(languageCode_);
}

// The time is cut to 31 bits so that it stays positive, and it wraps to 0. Differences must be
// masked the same way, as CheckScriptTime does.
int32_t PlayerCore::NowMs() const {
  PortLayer* port = Port();
  return port ? static_cast<int32_t>(port->GetMilliseconds() & 0x7FFFFFFF) : 0;
}

void PlayerCore::ResetBasePath() {
  if (basePath_) PlyxMem::FreeEntry(basePath_);
  basePath_ = nullptr;
}

// An explicit base path is a folder, to which the url is added. With "." or none, the level-0
// movie's url is the base, and its last segment gives way to the url.
void PlayerCore::ResolveRelativeUrl(StringBuffer* out, const char* url) const {
  if (basePath_ && std::strcmp(basePath_, ".") != 0) {
    ResolveLocation(out, basePath_, url, false);
    return;
  }
  const SpriteInstance* root = FindLevelRoot(0);
  ResolveLocation(out, root && root->Url() ? root->Url() : "", url, true);
}

// The old path is freed before the copy is made, so the text must not point into it. A null text
// clears the path and succeeds; false means that the copy failed.
bool PlayerCore::SetBasePathText(const char* text) {
  if (basePath_) PlyxMem::FreeEntry(basePath_);
  basePath_ = text ? PlyxStr::Duplicate(context_, text) : nullptr;
  return !text || basePath_;
}

void PlayerCore::Fail(int32_t code) {
  // The report comes first, because HostPlayer::ReportError ignores a player that is already dead.
  ReportError(code);
  MarkDead();
}

// The order sets the precedence: a dead player answers 1 even while its interpreter runs, and a
// skipped frame shows as 8 only when nothing above applies.
int32_t PlayerCore::GetStatus() const {
  if (stateFlags_ & kDead) return 1;
  const SpriteInstance* level0 = FindLevelRoot(0);
  if (!level0 || level0->CurrentFrame() == -1) return 7;
  if (interpreter_ && interpreter_->Running()) return 2;
  if (frameSkipped_) return 8;
  return 0;
}

// --- objects ------------------------------------------------------------------------

void ObjectList::Add(ScriptObject* object) {
  object->classByte_ |= ScriptObject::kOnList;
  object->prev_ = nullptr;
  object->next_ = head_;
  if (head_) head_->prev_ = object;
  head_ = object;
  ++count_;
}

void ObjectList::Remove(ScriptObject* object) {
  // The flag makes a second Remove do nothing, so the links and count_ change once for an object.
  if (!(object->classByte_ & ScriptObject::kOnList)) return;
  if (object->prev_)
    object->prev_->next_ = object->next_;
  else
    head_ = object->next_;
  if (object->next_) object->next_->prev_ = object->prev_;
  object->prev_ = object->next_ = nullptr;
  object->classByte_ &= static_cast<uint8_t>(~ScriptObject::kOnList);
  --count_;
}

bool PlayerCore::SetNewObject(ScriptValue* value, bool function) {
  value->Clear();
  void* block = function ? MemContext::AllocFunction(context_) : MemContext::AllocObject(context_);
  if (!block) return false;
  // New objects start on the shared native record, which is why CallFunction can test
  // Native()->handler without a null check. Joining the list is what lets Sweep find them.
  ScriptObject* object = function ? static_cast<ScriptObject*>(new (block) ScriptFunction(this, &sharedNative_))
                                  : new (block) ScriptObject(this, &sharedNative_);
  objects_.Add(object);
  value->ConstructFromObject(object);
  return true;
}

bool PlayerCore::SetNewArray(ScriptValue* value) {
  if (!SetNewObject(value, false)) return false;
  ScriptObject* array = value->GetObject();
  array->SetClassKind(ScriptObject::kClassArray);
  array->SetLength(0, true);
  // The prototype of the global "Array" class joins with the global scope.
  return true;
}

bool ScriptValue::SetNewObject(PlayerCore* player, bool function) { return player->SetNewObject(this, function); }
bool ScriptValue::SetNewArray(PlayerCore* player) { return player->SetNewArray(this); }

// True means that the call was made, not that it gave a value. An object without a native handler
// must be a function with script code, and a negative argCount is refused there before it is cast
// to unsigned.
bool PlayerCore::CallFunction(const ScriptValue& function, ScriptObject* self, ScriptValue* args, int32_t argCount,
                              ScriptValue* result) {
  ScriptObject* object = function.GetObject();
  if (!object) return false;
  if (!object->Native()->handler) {
    // Script code runs in a nested run of the interpreter.
    const ScriptFunction* script = object->AsFunction();
    Interpreter* interpreter = script && script->Code() && argCount >= 0 ? Interp() : nullptr;
    if (!interpreter) return false;
    return interpreter->CallScript(object, self, nullptr, args, static_cast<uint32_t>(argCount), false, result);
  }
  NativeCall call;
  call.player = this;
  call.self = self;
  call.function = object;
  call.args = args;
  call.argCount = argCount;
  call.result = result;
  object->AddRef();  // the call keeps its function alive
  EnterScript();
  object->Native()->handler(call, static_cast<uint32_t>(object->Native()->userData));
  LeaveScript();
  object->Release();
  return true;
}

// The new object gets its prototype and hidden constructor link before the body runs, so the body
// can already use them. `created` holds the object until the result has a reference of its own.
bool PlayerCore::Construct(const ScriptValue& function, ScriptValue* args, int32_t argCount, ScriptValue* result) {
  ScriptObject* fn = function.GetObject();
  if (!fn || !fn->IsCallable() || argCount < 0) return false;
  ScriptValue created;
  if (!SetNewObject(&created, false)) return false;
  ScriptObject* object = created.GetObject();
  ScriptValue proto;
  GetMember(fn, WellKnownAtom(kAtomPrototype), &proto);
  object->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
  proto.Clear();
  ScriptValue ctor;
  ctor.SetObject(fn);
  object->DefineByAtom(WellKnownAtom(kAtomConstructorInternal), ctor, false, PropertySlot::kDontEnum | 0x80, false);
  ctor.Clear();
  ScriptValue returned;
  bool ok = true;
  result->Clear();
  if (fn->Native()->handler) {
    NativeCall call;
    call.player = this;
    call.self = object;
    call.function = fn;
    call.args = args;
    call.argCount = argCount;
    call.result = &returned;
    call.construct = 1;
    fn->AddRef();
    EnterScript();
    fn->Native()->handler(call, static_cast<uint32_t>(fn->Native()->userData));
    LeaveScript();
    fn->Release();
    // The handler may have put another object in call.self, and that one becomes the result. What
    // the handler returned is dropped; with a null self the result stays undefined.
    if (call.self) result->SetObject(call.self);
  } else {
    const ScriptFunction* script = fn->AsFunction();
    Interpreter* interpreter = script && script->Code() ? Interp() : nullptr;
    ok = interpreter && interpreter->CallScript(fn, object, nullptr, args, static_cast<uint32_t>(argCount), true,
                                                &returned);
    // A script construction makes its own new object and leaves it as the
    // result.
    if (ok && returned.GetObject())
      result->Assign(context_, returned);
    else if (ok)
      result->SetObject(object);
  }
  returned.Clear();
  created.Clear();
  return ok;
}

// Walks the prototype chain from the object. At each step its own slots come first, then the
// display members of a clip. With option 1 the nearest resolve function met on the way is
// remembered and used only when the whole chain has no such member.
bool PlayerCore::GetMember(ScriptObject* object, const ScriptAtom* name, ScriptValue* out, uint32_t options,
                           ScriptObject** foundIn) {
  out->Clear();
  if (!object || !name) return false;
  PropertySlot* resolve = nullptr;
  uint32_t steps = 0;
  for (ScriptObject* p = object; p; p = p->GetProto()) {
    // A chain this long is treated as a loop of prototypes: scripts are aborted rather than
    // walking on for ever.
    if (++steps > kMaxProtoChain) {
      AbortScripts();
      return false;
    }
    if (PropertySlot* s = p->FindSlot(name)) {
      if (foundIn) *foundIn = p;
      PropertySlot::Accessors* acc = s->accessors;
      // When the getter is barred or has reached its re-entry limit, the read falls through to the
      // stored value. A getter that reads its own property therefore comes to an end.
      if (acc && !(s->flags & PropertySlot::kNoGetter) && s->Reentry() < PropertySlot::kReentryLimit &&
          acc->getter.GetObject() && acc->getter.GetObject()->IsCallable()) {
        // With option 4 only native getters may run, so a script getter makes the read fail,
        // although foundIn is already set.
        if ((options & 4) && !acc->getter.GetObject()->Native()->handler) return false;
        ScriptValue getter;
        getter.Assign(context_, acc->getter);
        s->RaiseReentry();
        // The getter gets the object the read began on, not the prototype that holds the slot.
        CallFunction(getter, object, nullptr, 0, out);
        s->LowerReentry();
        getter.Clear();
        return true;
      }
      out->Assign(context_, s->value);
      return true;
    }
    // A clip's object answers its special names, children and display
    // properties.
    if (p->GetDisplayObject() && GetDisplayMember(this, p, name, out)) {
      if (foundIn) *foundIn = p;
      return true;
    }
    if ((options & 1) && !resolve) resolve = p->resolveSlot_;
    // A clip not constructed yet reads through MovieClip's prototype.
    if (!p->GetProto()) LinkUnconstructedClip(this, p);
  }
  // The function receives the name as its one argument, and the read counts as found whatever it
  // gives back.
  if (resolve && resolve->value.GetObject()) {
    ScriptValue fn;
    fn.Assign(context_, resolve->value);
    ScriptValue arg;
    arg.SetChars(context_, name->Chars());
    CallFunction(fn, object, &arg, 1, out);
    arg.Clear();
    fn.Clear();
    return true;
  }
  return false;
}

bool PlayerCore::GetMemberByName(ScriptObject* object, const char* name, ScriptValue* out, uint32_t options) {
  ScriptAtom* atom = InternAtom(name);
  if (!atom) {
    out->Clear();
    return false;
  }
  const bool ok = GetMember(object, atom, out, options);
  ScriptAtomRef::Release(atom);
  return ok;
}

// --- value stack --------------------------------------------------------------------

bool PlayerCore::GrowAndPushSlot() {
  if (scriptFlags_ & kAbortScripts) return false;
  if (stackTop_ == stackCapacity_) {
    const uint32_t capacity = stackCapacity_ == 0 ? 32 : stackCapacity_ * 2;
    ScriptValue* grown = static_cast<ScriptValue*>(MemContext::Alloc(context_, capacity * sizeof(ScriptValue)));
    if (!grown) return false;  // the stack stays as it was
    // The whole new block is constructed, not just the part in use, because ReleaseStack later
    // releases it by capacity.
    for (uint32_t i = 0; i < capacity; ++i) new (&grown[i]) ScriptValue();
    for (uint32_t i = 0; i < stackTop_; ++i) {
      // The words move without a change in reference counts. The old slots are left undefined, so
      // their block can be freed without clearing them.
      grown[i].word = valueStack_[i].word;
      valueStack_[i].word = ScriptValue::kUndefined;
    }
    if (valueStack_) PlyxMem::FreeEntry(valueStack_);
    valueStack_ = grown;
    stackCapacity_ = capacity;
  }
  valueStack_[stackTop_++].word = ScriptValue::kUndefined;
  return true;
}

bool PlayerCore::PushValue(const ScriptValue& value) {
  // Take the copy first: value may live in the stack that is about to move.
  ScriptValue copy;
  copy.Assign(context_, value);
  if (!PushSlot()) {
    copy.Clear();
    return false;
  }
  // The slot takes over the copy's reference. Resetting the copy keeps that reference from being
  // dropped twice.
  valueStack_[stackTop_ - 1].word = copy.word;
  copy.word = ScriptValue::kUndefined;
  return true;
}

bool PlayerCore::PushNumber(double number) {
  if (!PushSlot()) return false;
  valueStack_[stackTop_ - 1].SetNumber(context_, number);
  return true;
}

void PlayerCore::CutStack(uint32_t depth) {
  while (stackTop_ > depth) valueStack_[--stackTop_].Clear();
}

void PlayerCore::ClearSaved() {
  ScriptValue v;
  while (PopSaved(&v)) v.Clear();
}

// Made on first use. Once the player is being destroyed no new one is made, so callers must expect
// null.
Interpreter* PlayerCore::Interp() {
  if (!interpreter_ && !(pauseFlags_ & kDestroying)) interpreter_ = Interpreter::Create(this);
  return interpreter_;
}

bool PlayerCore::QueueActions(SpriteInstance* target, const uint8_t* code, int32_t length,
                              Interpreter::QueueId queue) {
  Interpreter* interpreter = Interp();
  return interpreter && interpreter->Queue(queue, target, code, length);
}

bool PlayerCore::QueueEventCall(SpriteInstance* target, int32_t event) {
  Interpreter* interpreter = Interp();
  return interpreter && interpreter->QueueEventCall(Interpreter::kMain, target, event);
}

void PlayerCore::DeliverEventCall(SpriteInstance* target, int32_t event) {
  FocusDispatch::DeliverEventCall(this, target, event);
}

bool PlayerCore::ExecuteActions(bool nested) {
  if (IsDead()) return false;
  Interpreter* interpreter = Interp();
  return interpreter && interpreter->Execute(nested);
}

bool PlayerCore::CheckScriptTime() {
  if (ScriptsAborted()) return false;
  const int32_t now = NowMs();
  // The mask makes the difference right across the wrap of NowMs: from 0x7FFFFFF0 to 0x10 gives
  // 0x20, or 32 ms.
  if (static_cast<uint32_t>((now - scriptStartTime_) & 0x7FFFFFFF) <= static_cast<uint32_t>(scriptTimeoutMs_))
    return true;
  if (ConfirmAbortScript())
    AbortScripts();
  else
    scriptStartTime_ = now;
  ReportError(4);
  return true;
}

double PlayerCore::PopNumber() {
  ScriptValue v;
  PopValue(&v);
  const double n = ToNumber(v);
  v.Clear();
  return n;
}

// Gives a new copy that the caller frees, even for fixed words such as "null". The local buffer is
// large enough for the longest "%.15g" text.
char* PlayerCore::ValueToText(const ScriptValue& value) {
  char buffer[40];
  const char* text = buffer;
  const ScriptValue& v = value.Inner();
  switch (v.GetType()) {
    case ScriptValue::kInteger:
      // The number sits above three tag bits, which the shift removes.
      std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned>(v.word >> 3));
      break;
    case ScriptValue::kNumber: {
      const double d = v.GetNumber();
      // Handled apart because the C library would print these as "nan" and "inf".
      if (std::isnan(d))
        text = "NaN";
      else if (std::isinf(d))
        text = d > 0 ? "Infinity" : "-Infinity";
      else
        std::snprintf(buffer, sizeof(buffer), "%.15g", d);
      break;
    }
    case ScriptValue::kSpecial:
      text = "undefined";
      break;
    case ScriptValue::kTypeNull:
      text = "null";
      break;
    case ScriptValue::kTypeBoolean:
      text = v.IsTrue() ? "true" : "false";
      break;
    case ScriptValue::kString:
      text = v.GetChars();
      break;
    case ScriptValue::kSpriteRef: {
      SpriteReference* ref = static_cast<SpriteReference*>(v.Payload());
      text = ref && ref->path ? ref->path : "";
      break;
    }
    default:
      text = "[object Object]";
      break;
  }
  return PlyxStr::Duplicate(context_, text);
}

char* PlayerCore::PopString() {
  ScriptValue v;
  PopValue(&v);
  const uint32_t type = v.GetType();
  // Undefined and null give a null pointer, and so does an empty stack, so the caller can tell a
  // missing value from text. PopText gives "undefined" or "null" as text instead.
  char* text = type == ScriptValue::kSpecial || type == ScriptValue::kTypeNull ? nullptr : ValueToText(v);
  v.Clear();
  return text;
}

char* PlayerCore::PopText() {
  ScriptValue v;  // an empty stack gives undefined
  PopValue(&v);
  char* text = ValueToText(v);
  v.Clear();
  return text;
}

bool PlayerCore::DropValue() {
  ScriptValue v;
  const bool popped = PopValue(&v);
  v.Clear();
  return popped;
}

// Saved values form a linked list apart from the value stack: the last one saved is the first one
// out, and CutStack does not touch them.
bool PlayerCore::PushSaved(const ScriptValue& value) {
  SavedNode* node = static_cast<SavedNode*>(MemContext::Alloc(context_, sizeof(SavedNode)));
  if (!node) return false;
  new (node) SavedNode{savedValues_, ScriptValue()};
  node->value.Assign(context_, value);
  savedValues_ = node;
  return true;
}

bool PlayerCore::PopSaved(ScriptValue* out) {
  out->Clear();
  SavedNode* node = savedValues_;
  if (!node) return false;
  savedValues_ = node->next;
  // The reference moves to the caller with the word, so the node can be freed without clearing its
  // value.
  out->word = node->value.word;
  node->value.word = ScriptValue::kUndefined;
  PlyxMem::FreeEntry(node);
  return true;
}

void PlayerCore::ReleaseStack() {
  // Released by capacity, as GrowAndPushSlot constructed the whole block.
  ValueArray::Release(valueStack_, stackCapacity_);
  valueStack_ = nullptr;
  stackTop_ = stackCapacity_ = 0;
  while (SavedNode* node = savedValues_) {
    savedValues_ = node->next;
    node->value.Clear();
    PlyxMem::FreeEntry(node);
  }
}

// --- host buffers, input, limits ---------------------------------------------------

bool SlotList::Add(void* item) {
  // lowestFree is the index of the first empty slot, or the count when there is none. With {a,
  // null, b} it is 1; adding c fills that slot, and the search below moves it on to 3. Items keep
  // their index while they are listed.
  if (lowestFree < array.count) {
    array.items[lowestFree] = item;
    do {
      ++lowestFree;
    } while (lowestFree < array.count && array.items[lowestFree]);
    return true;
  }
  if (!array.Push(item)) return false;
  lowestFree = array.count;
  return true;
}

bool SlotList::Remove(void* item) {
  for (uint32_t i = 0; i < array.count; ++i) {
    if (array.items[i] != item) continue;
    array.items[i] = nullptr;
    // Only a removal at the very end shortens the array, and by one slot. Empty slots before it
    // stay, so a list can hold nothing but nulls, which ShutdownPlayer's loop allows for.
    if (i == array.count - 1) --array.count;
    if (i < lowestFree) lowestFree = i;
    return true;
  }
  return false;
}

bool SlotList::Contains(const void* item) const {
  // Null is refused as an item because it would match an emptied slot.
  for (uint32_t i = 0; i < array.count; ++i)
    if (item && array.items[i] == item) return true;
  return false;
}

void PlayerCore::ReleaseMovieBuffer(void* buffer) {
  if (!buffer) return;
  // The list decides who owns the buffer: one that is listed goes back to the host, any other is
  // freed here. It leaves the list first, and without a port that is all that happens.
  if (hostBuffers_.Remove(buffer)) {
    if (PortLayer* port = Port()) port->ReleaseMovieBuffer(hostContext_, buffer);
    return;
  }
  PlyxMem::FreeEntry(buffer);
}

// The old record is freed before the new one is copied, so the key must not be the stored record
// itself. When the copy fails, the kind has changed all the same and no record is kept.
bool PlayerCore::SetCurrentInput(uint16_t kind, const KeyRecord* key, bool count) {
  if (kind != 0 && count) ++userInputCount_;
  currentInputKind_ = kind;
  if (inputKeyRecord_) {
    inputKeyRecord_->Release();
    PlyxMem::FreeEntry(inputKeyRecord_);
    inputKeyRecord_ = nullptr;
  }
  if (!key) return true;
  void* block = MemContext::Alloc(context_, sizeof(KeyRecord));
  if (!block) return false;
  KeyRecord* copy = new (block) KeyRecord();
  copy->Assign(*key);
  // A source with text and a copy without it means that memory ran out, so the half-made copy is
  // thrown away.
  if (key->text && !copy->text) {
    PlyxMem::FreeEntry(copy);
    return false;
  }
  inputKeyRecord_ = copy;
  return true;
}

bool PlayerCore::BeginInputPhase(uint16_t kind, const KeyRecord* key, bool count) {
  ++inputPhases_;
  return SetCurrentInput(kind, key, count);
}

void PlayerCore::EndInputPhase() {
  if (inputPhases_ > 0) --inputPhases_;
  // Phases can nest. The input is forgotten when the last one ends, unless an action run is still
  // open and may need it.
  if (inputPhases_ == 0 && !ActionRunOpen()) SetCurrentInput(0, nullptr, false);
}

// A value out of range leaves its old limit in place: 120 seconds is accepted, 121 is ignored. The
// product is taken in 64 bits, so a huge number of seconds cannot wrap into the range.
void PlayerCore::ApplyScriptLimits(int32_t maxRecursion, int32_t timeoutSeconds) {
  if (maxRecursion >= 0 && maxRecursion <= 256) maxRecursion_ = maxRecursion;
  const int64_t ms = static_cast<int64_t>(timeoutSeconds) * 1000;
  if (ms >= 0 && ms <= 120000) scriptTimeoutMs_ = static_cast<int32_t>(ms);
}

bool PlayerCore::PushResolved(const ScriptValue& value) {
  const ScriptValue& v = value.Inner();
  // A word of 8 or more has a payload above its three tag bits. Such a reference whose clip can no
  // longer be found is pushed as null.
  if (v.GetKind() == ScriptValue::kSpriteRef && v.word >= 8 && !v.GetSprite()) {
    if (!PushSlot()) return false;
    valueStack_[stackTop_ - 1].word = ScriptValue::kNull;
    return true;
  }
  return PushValue(value);
}

// --- sounds -------------------------------------------------------------------------

void PlayerCore::NotifySoundComplete(ScriptObject* sound) {
  if (!sound) return;
  uint32_t i = 0;
  while (i < kCompletedSoundCount && completedSounds_[i]) ++i;
  // Taken before the old entry is released, so replacing a sound with itself cannot drop its last
  // reference.
  sound->AddRef();
  if (i == kCompletedSoundCount) {
    // Every entry is taken: the last one is replaced, and its reference
    // goes with it.
    i = kCompletedSoundCount - 1;
    ScriptObject* old = completedSounds_[i];
    completedSounds_[i] = sound;
    old->Release();
    return;
  }
  completedSounds_[i] = sound;
}

void PlayerCore::ReleaseCompletedSounds() {
  for (ScriptObject*& sound : completedSounds_) {
    ScriptObject* s = sound;
    // The entry is emptied before the release, so it does not point at a sound that may be gone.
    sound = nullptr;
    if (s) s->Release();
  }
}

// --- lifecycle ----------------------------------------------------------------------

void PlayerCore::SetCurrentContext(MovieContext* context) {
  if (context == currentContext_) return;
  // The new context is counted before the old one is let go, and the member already holds the new
  // one by then.
  if (context) context->AddRef();
  MovieContext* old = currentContext_;
  currentContext_ = context;
  if (old) old->Release();
}

bool PlayerCore::SetSoundFormatBit(uint32_t bit, bool on) {
  // Takes one known bit at a time; a combination such as 3 is refused and changes nothing.
  if (bit != 1 && bit != 2 && bit != 4 && bit != 8 && bit != 16 && bit != 0x8000) return false;
  soundFormats_ = on ? (soundFormats_ | bit) : (soundFormats_ & ~bit);
  return true;
}

void PlayerCore::ResetMovieState(bool keepTransferEvents) {
  ReleaseEvents(keepTransferEvents);
  ReleaseTimers();
  ProcessRequests(true);
  ResetRequestCounts();
  frameSkipped_ = 0;
  frameWasEarly_ = false;
  forceFrameRate_ = false;
  SetCurrentInput(0, nullptr, false);
  ReleaseCompletedSounds();
  ReleaseStack();
  security_.ResetRegisteredClasses();
  ReleaseExtendedEvents();
  lastStatus_ = 0;
}

// The clip is held through its script object rather than by a plain pointer. kNoEdge stands both
// for a missing constraint and for a pointer position not yet known. Pointer 0 is the one that
// drags.
void PlayerCore::StartDrag(SpriteInstance* clip, bool lockCenter, const FixedRect* constraint) {
  if (!clip || !HasMouse()) return;
  drag_.clip.Clear();
  drag_.clip.SetObject(clip->Object());
  drag_.constraint = constraint ? *constraint : FixedRect{kNoEdge, kNoEdge, kNoEdge, kNoEdge};
  drag_.lockCenter = lockCenter;
  const PointerPosition& pointer = input_.pointers[0];
  drag_.lastX = pointer.known ? pointer.x : kNoEdge;
  drag_.lastY = pointer.known ? pointer.y : kNoEdge;
  drag_.updatePending = true;
}

// The drop target belongs to one clip, and others get null. The text stays the player's and is
// good until ClearDropTarget.
const char* PlayerCore::DropTargetOf(const SpriteInstance* clip) const {
  const DisplayObject* owner = drag_.dropOwner.GetDisplayObject();
  return owner && owner == clip ? drag_.dropTarget : nullptr;
}

void PlayerCore::ClearDropTarget() {
  drag_.dropOwner.Clear();
  PlyxMem::FreeEntry(drag_.dropTarget);
  drag_.dropTarget = nullptr;
}

// The drop owner and target are left alone, so DropTargetOf still answers after the drag has
// ended.
void PlayerCore::StopDrag() {
  if (!HasMouse()) return;
  drag_.clip.Clear();
  drag_.constraint = FixedRect{kNoEdge, kNoEdge, kNoEdge, kNoEdge};
  drag_.lastX = drag_.lastY = kNoEdge;
  drag_.lockCenter = drag_.updatePending = false;
}

void PlayerCore::ReleaseDisplay() {
  drag_.clip.Clear();
  ClearDropTarget();
  // The player owns the roots of its levels and libraries. Libraries go
  // last: movies that imported from them show their characters.
  for (SpriteInstance** link = &levels_; *link;) {
    if ((*link)->IsLibrary())
      link = &(*link)->nextLevel_;
    else
      SpriteInstance::Destroy(*link);
  }
  stage_.Destroy();
  while (levels_) SpriteInstance::Destroy(levels_);
  // The host's pointer is cleared only while it still names this player's table, and before
  // global_.Destroy ends that table.
  if (ownsGroupTable_ && hostContext_ && hostContext_->nativeGroups == global_.Groups()) {
    hostContext_->nativeGroups = nullptr;
    hostContext_->nativeGroupCount = 0;
  }
  ownsGroupTable_ = false;
  global_.Destroy();
}

void PlayerCore::AddLevelRoot(SpriteInstance* root) {
  if (!root) return;
  // A root that is added again is unlinked first, or it would be on the chain twice. With the
  // chain L1, A, a new library L2 gives L2, L1, A, and a new movie B then gives L2, L1, A, B.
  RemoveLevelRoot(root);
  if (root->IsLibrary()) {
    root->SetNextLevel(levels_);
    levels_ = root;
    return;
  }
  SpriteInstance** link = &levels_;
  while (*link) link = &(*link)->nextLevel_;
  root->SetNextLevel(nullptr);
  *link = root;
}

void PlayerCore::RemoveLevelRoot(SpriteInstance* root) {
  for (SpriteInstance** link = &levels_; *link; link = &(*link)->nextLevel_) {
    if (*link == root) {
      *link = root->NextLevel();
      root->SetNextLevel(nullptr);
      return;
    }
  }
}

// A root is listed once, and the array grows from 4 by doubling. The old array is freed after its
// entries are copied, so a failed growth loses none of them.
void PlayerCore::AddLoadInit(SpriteInstance* root) {
  for (int32_t i = 0; i < loadInitCount_; ++i)
    if (loadInits_[i] == root) return;
  if (loadInitCount_ == loadInitCapacity_) {
    const int32_t capacity = loadInitCapacity_ ? loadInitCapacity_ * 2 : 4;
    auto* grown = static_cast<SpriteInstance**>(MemContext::Alloc(context_, sizeof(SpriteInstance*) * capacity));
    if (!grown) return;  // out of memory: this root's listeners hear no onLoadInit
    if (loadInits_) {
      std::memcpy(grown, loadInits_, sizeof(SpriteInstance*) * static_cast<size_t>(loadInitCount_));
      PlyxMem::FreeEntry(loadInits_);
    }
    loadInits_ = grown;
    loadInitCapacity_ = capacity;
  }
  loadInits_[loadInitCount_++] = root;
}

// Clearing a root's loader has to take the root off the list through RemoveLoadInit; the loop
// works on entry 0 until none is left.
void PlayerCore::DropLoadInits() {
  // The records hold their loaders: they go before the objects do.
  while (loadInitCount_ > 0) loadInits_[0]->SetLoadInitLoader(nullptr);
}

void PlayerCore::RemoveLoadInit(SpriteInstance* root) {
  for (int32_t i = 0; i < loadInitCount_; ++i) {
    if (loadInits_[i] != root) continue;
    // Later entries move down one place, keeping their order; a walk in
    // progress goes on with the entry that followed.
    for (int32_t j = i + 1; j < loadInitCount_; ++j) loadInits_[j - 1] = loadInits_[j];
    --loadInitCount_;
    // With {A, B, C} and the walk about to visit C at index 2, removing A moves C to index 1, and
    // the walk's index follows it.
    if (i < loadInitNext_) --loadInitNext_;
    return;
  }
}

SpriteInstance* PlayerCore::FindLevelRoot(int32_t level) const {
  // Libraries sit at the head with numbers of their own: the whole list is
  // searched, not only from the first level.
  for (SpriteInstance* r = levels_; r; r = r->NextLevel())
    if (r->Level() == level && !r->IsLibrary()) return r;
  return nullptr;
}

ExtendedEventsRegistry* PlayerCore::ExtendedEvents(bool create) {
  if (!extendedEvents_ && create) {
    void* block = MemContext::Alloc(context_, sizeof(ExtendedEventsRegistry));
    if (block) extendedEvents_ = new (block) ExtendedEventsRegistry(this);
  }
  return extendedEvents_;
}

void PlayerCore::ReleaseExtendedEvents() {
  if (!extendedEvents_) return;
  extendedEvents_->~ExtendedEventsRegistry();
  PlyxMem::FreeEntry(extendedEvents_);
  extendedEvents_ = nullptr;
}

// Does most of the destructor's work while the player still exists. Pointers are set to null as
// their parts go, so the destructor can run the same steps again over what remains.
void PlayerCore::ShutdownPlayer() {
  if (interpreter_) interpreter_->Destroy();
  interpreter_ = nullptr;
  DropLoadInits();
  ResetPlayer();
  Transfers().CancelPlayer(this);
  textListeners_.Clear();
  ReleaseExtendedEvents();
  ReleaseDisplay();
  if (drawer_) drawer_->Destroy();
  drawer_ = nullptr;
  plainObject_.Clear();
  for (ScriptValue& accessor : argumentsAccessors_) {
    if (ScriptObject* o = accessor.GetObject()) o->Unpin();
    accessor.Clear();
  }
  ReleaseCallSpares();
  // Domains hold their global objects: they go before the objects do.
  SetCurrentContext(nullptr);
  security_.Shutdown();
  // Teardown of the collectable objects: only the pins that belong to
  // native parts are dropped; pinned objects survive, the rest go.
  for (ScriptObject* o = objects_.Head(); o; o = o->next_) {
    const uint16_t own = o->native_->ownPins;
    // An object with 3 pins, 1 of them native, keeps 2 and survives. With 1 pin that is native it
    // drops to 0 and goes, unless a pinned object still reaches it.
    o->pins_ = static_cast<uint16_t>(o->pins_ > own ? o->pins_ - own : 0);
    o->stateByte_ |= ScriptObject::kCandidate;
  }
  // Marking needs a pass of its own: in a single pass, an object already reached from a pinned one
  // could be made a candidate again when its turn came.
  for (ScriptObject* o = objects_.Head(); o; o = o->next_)
    if (o->pins_) MarkObject(o);
  Sweep();
  // Buffers the host handed over and the player still lists go back to it.
  while (hostBuffers_.array.count) {
    void* buffer = hostBuffers_.array.items[hostBuffers_.array.count - 1];
    if (buffer)
      ReleaseMovieBuffer(buffer);
    else
      --hostBuffers_.array.count;
  }
  hostBuffers_.Free();
  if (basePath_) PlyxMem::FreeEntry(basePath_);
  basePath_ = nullptr;
  if (languageCode_) PlyxMem::FreeEntry(languageCode_);
  languageCode_ = nullptr;
  for (ScriptAtom*& atom : wellKnown_) {
    ScriptAtomRef::Release(atom);
    atom = nullptr;
  }
  // A table that still holds atoms is kept while the player lives on.
  if (atoms_ && (atoms_->Count() == 0 || IsDead())) {
    atoms_->~AtomTable();
    PlyxMem::FreeEntry(atoms_);
    atoms_ = nullptr;
  }
}

// --- the host-facing player ---------------------------------------------------------

HostPlayer::HostPlayer(HostContext* hostContext) : PlayerCore(hostContext) {
  if (IsValid()) ResetBasePath();
}

HostPlayer* HostPlayer::Create(HostContext* hostContext) {
  if (!hostContext || !hostContext->memContext) return nullptr;
  void* block = MemContext::Alloc(hostContext->memContext, sizeof(HostPlayer));
  if (!block) return nullptr;
  HostPlayer* player = new (block) HostPlayer(hostContext);
  // A player that failed to build is taken down before the host context learns of it, so
  // hostContext->player is not changed.
  if (!player->IsValid()) {
    player->MarkDead();
    player->ShutdownPlayer();
    player->~HostPlayer();
    PlyxMem::FreeEntry(block);
    return nullptr;
  }
  hostContext->player = player;
  return player;
}

void HostPlayer::ResetBasePath() {
  PlayerCore::ResetBasePath();
  // "." stands for the level-0 movie's own url.
  SetBasePathText(".");
}

void HostPlayer::Destroy(HostPlayer* player) {
  if (!player) return;
  // Inside a host call the player is still in use further up the stack, so the request is noted
  // and LeaveHostCall carries it out.
  if (player->callDepth_ > 0) {
    player->destroyRequested_ = true;
    return;
  }
  // Set ahead of the teardown, so that Interp() makes no new interpreter and a permission answer
  // arriving now drops its load.
  player->SetDestroying();
  player->MarkDead();
  player->ShutdownPlayer();
  HostContext* hostContext = player->GetHostContext();
  // The context may already name another player, which must not be cleared.
  if (hostContext && hostContext->player == player) hostContext->player = nullptr;
  player->~HostPlayer();
  PlyxMem::FreeEntry(player);
}

// Calls do not nest: a second entry is refused. Only an entry that returned true is to be paired
// with LeaveHostCall.
bool HostPlayer::EnterHostCall() {
  if (IsDead() || callDepth_ > 0) return false;
  ++callDepth_;
  idleCounter_ = 0;
  return true;
}

void HostPlayer::LeaveHostCall() {
  if (callDepth_ > 0) --callDepth_;
  // This may free the player, so neither this method nor its caller may touch it afterwards.
  if (callDepth_ == 0 && destroyRequested_) Destroy(this);
}

bool HostPlayer::ConfirmAbortScript() {
  PortLayer* port = Port();
  // With no port to ask, the script is aborted.
  return port ? port->ConfirmAbortScript(this) : true;
}

// Sets the player's state before telling the port, so a callback already finds the player dead.
// Error 1 is fatal unless the host still has data to come: it is then dropped, or turned into 11.
// Codes 2, 3 and 8 end the player without the fatal mark, and codes not listed are just passed on.
void HostPlayer::ReportError(int32_t code) {
  if (IsDead()) return;
  const uint8_t state = StateFlags();
  switch (code) {
    case 1:
      if (state & kHostDataPending) return;
      if ((state & kHostFeeding) && Level0LoadState() != 1) {
        code = 11;  // still feeding the first movie: the player lives on
      } else {
        MarkDead();
        MarkFatal();
      }
      break;
    case 9:
      if (state & kHostDataPending) return;
      break;
    case 2:
    case 3:
    case 8:
      MarkDead();
      break;
    default:
      break;
  }
  if (PortLayer* port = Port()) port->ReportError(this, code);
}

// Gives the text in the width the host uses, as a copy that does not depend on the name. The
// length leaves out the terminator and, for wide text, counts 16-bit units. Null means a missing
// argument or a failed conversion or copy.
KeyText* KeyTextFromName(PlayerCore* player, const char* name) {
  if (!player || !name) return nullptr;
  MemContext* context = player->Context();
  KeyText source;
  HostContext* host = player->GetHostContext();
  if (host && host->WideText()) {
    char16_t* wide = PlyxStr::Utf8ToWide(context, name);
    if (!wide) return nullptr;
    uint32_t length = 0;
    while (wide[length]) ++length;
    source.chars = wide;
    source.length = length;
    source.type = KeyText::kWide;
    KeyText* made = KeyText::Clone(context, &source);
    PlyxMem::FreeEntry(wide);
    return made;
  }
  // The cast only fits the field's type: the source lends the name to Clone and does not own it.
  source.chars = const_cast<char*>(name);
  source.length = static_cast<uint32_t>(std::strlen(name));
  source.type = KeyText::kNarrow;
  return KeyText::Clone(context, &source);
}

}  // namespace plyx
