// The frame of a script function call: its header, registers, this,
// arguments, parameters and the super chain.
#include <cstring>
#include <new>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/actioncontext.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// A bounded reader over a function's header.
struct HeaderReader {
  // The header and body bytes belong to the function; the reader only points into them, so a name
  // it returns lives as long as that code does.
  const uint8_t* data;
  uint32_t length;
  uint32_t at = 0;
  // Stays set once a read has run past the end, so a caller may do several reads and test it once
  // afterwards.
  bool bad = false;

  uint32_t U8() {
    if (at + 1 > length) {
      bad = true;
      return 0;
    }
    return data[at++];
  }
  // Low byte first: bytes 05 01 give 0x0105, which is 261. The low byte has its own statement
  // because the order of two U8 calls inside one expression is not fixed.
  uint32_t U16() {
    const uint32_t lo = U8();
    return lo | (U8() << 8);
  }
  const char* Name() {
    // The search stops at the end of the code, so a name without a terminator marks the header bad
    // instead of being read past its end.
    const void* end = at < length ? std::memchr(data + at, 0, length - at) : nullptr;
    if (!end) {
      bad = true;
      return nullptr;
    }
    const char* name = reinterpret_cast<const char*>(data + at);
    // Steps over the terminator too: a two-letter name at 5 has its zero at 7 and leaves the
    // reader at 8.
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - data) + 1;
    return name;
  }
};

// The accessors of `arguments` on an activation object: data 0 reads
// (building the array on the first read), 1 replaces the kept value.
void ArgumentsAccessor(NativeCall& call, uint32_t which) {
  Interpreter* interpreter = call.player->Interp();
  // One accessor pair serves all calls, so the call is found by its activation object among the
  // running frames. Once the call has ended there is none, and the accessor does nothing.
  ActionContext* ac = interpreter ? interpreter->FindCall(call.self) : nullptr;
  if (!ac) return;
  MemContext* context = call.player->Context();
  if (which == 1) {
    if (call.argCount < 1) return;
    ac->argumentsValue.Assign(context, call.args[0]);
    // Marks the assigned value as the current one; without this the next read would build the
    // array over it.
    ac->argumentsBuilt = true;
    return;
  }
  if (!ac->argumentsBuilt && !call.player->BuildArguments(ac)) return;
  call.result->Assign(context, ac->argumentsValue);
}

}  // namespace

// Ends a call, finished or only half set up. The arguments must be saved first, because
// BuildArguments reads the function, caller and argument values that are cleared below.
void ActionContext::Release() {
  // An activation object that outlives its call (a closure holds it) keeps
  // what `arguments` would have read.
  ScriptObject* act = activation.GetObject();
  // The call itself holds one count, so a count above 1 means something else still holds the
  // activation object.
  if (argumentsLazy && act && act->RefCount() > 1 && (argumentsBuilt || player->BuildArguments(this))) {
    ScriptAtom* name = player->WellKnownAtom(PlayerCore::kAtomArguments);
    // The accessors find nothing after the call, so the accessor property gives way to a plain
    // value.
    act->DeleteMember(name);
    ScriptValue v;
    v.Assign(player->Context(), argumentsValue);
    act->DefineByAtom(name, v, false, 0, true);
  }
  function.Clear();
  callerValue.Clear();
  argumentsValue.Clear();
  thisValue.Clear();
  ReleaseValues(args, argCount);
  ReleaseValues(registers, registerCount);
  args = registers = nullptr;
  // Destroys this object and recycles its block, so no member may be touched afterwards.
  player->RetireCall(this);
}

// Takes a context whose values Release has already emptied, and keeps its activation object and
// its memory block for later calls where it can.
void PlayerCore::RetireCall(ActionContext* ac) {
  // The activation object serves the next call only when that call could
  // not tell it from a new one: nothing else holds it, it has no members,
  // prototype, native part, pins or class, and it is not being collected.
  if (ScriptObject* act = ac->activation.GetObject()) {
    const bool asMade = !spareActivation_.GetObject() && act->refCount_ == 1 && act->pins_ == 0 &&
                        act->slotCount_ == 0 && !act->index_ && !act->protoSlot_ && !act->resolveSlot_ &&
                        act->native_ == &sharedNative_ && act->classByte_ == ScriptObject::kOnList &&
                        act->stateByte_ == 0 && act->eventMask_ == 0 && !act->AsFunction() &&
                        !act->GetDisplayObject();
    if (asMade) {
      // Paired with the Unpin in Activate or ReleaseCallSpares; a pin left behind would fail the
      // test above when the object is next retired.
      act->Pin();
      spareActivation_.Move(ac->activation);
    }
  }
  ac->activation.Clear();
  ac->~ActionContext();
  // A spare block's first word links to the next spare, which is why the context is destroyed
  // before the link is written. Past kSpareCalls, blocks are freed.
  if (spareCallCount_ < kSpareCalls) {
    *reinterpret_cast<void**>(ac) = spareCalls_;
    spareCalls_ = ac;
    ++spareCallCount_;
    return;
  }
  PlyxMem::FreeEntry(ac);
}

void PlayerCore::ReleaseCallSpares() {
  // Undoes RetireCall's pin while the spare slot's reference still holds the object.
  if (ScriptObject* act = spareActivation_.GetObject()) act->Unpin();
  spareActivation_.Clear();
  while (void* block = spareCalls_) {
    // The link lies inside the block, so it is read before the block is freed.
    spareCalls_ = *static_cast<void**>(block);
    PlyxMem::FreeEntry(block);
  }
  spareCallCount_ = 0;
}

// The address alone tells where the values came from: those inside inlineValues are only cleared,
// while any others are a block of their own that is released as a whole.
void ActionContext::ReleaseValues(ScriptValue* values, uint32_t count) {
  if (values >= inlineValues && values < inlineValues + kInlineValues) {
    for (uint32_t i = 0; i < count; ++i) values[i].Clear();
    return;
  }
  ValueArray::Release(values, count);
}

// Hands out value slots for registers and arguments, null when memory runs out. Inline slots are
// never given back singly; they go with the context.
ScriptValue* ActionContext::TakeValues(MemContext* context, uint32_t count) {
  // With 3 inline slots left, a request for 3 takes them, while one for 4 gets its own block and
  // leaves the 3 for a later request.
  if (count <= kInlineValues - inlineUsed) {
    ScriptValue* values = inlineValues + inlineUsed;
    inlineUsed += count;
    return values;
  }
  // Raw memory, so each value has to be constructed before it can be assigned or cleared.
  ScriptValue* values = static_cast<ScriptValue*>(MemContext::Alloc(context, count * sizeof(ScriptValue)));
  if (values)
    for (uint32_t i = 0; i < count; ++i) new (&values[i]) ScriptValue();
  return values;
}

// Parses the header once. State 1 means header_ is filled in; state 2 means it was cut short, and
// the function is then refused without another parse.
const ScriptFunction::Header* ScriptFunction::ReadNewHeader() const {
  if (headerState_ == 2 || !code_) return nullptr;
  HeaderReader h{code_, codeLength_};
  const bool two = form_ == kDefineFunction2;
  Header r{};
  r.paramCount = h.U16();
  // The first kind of function has no register count or flags in its header. Zero flags make this,
  // arguments and super ordinary names on its activation object.
  r.registerCount = two ? h.U8() : 0;
  r.flags = two ? h.U16() : 0;
  // Kept so that Activate can read the parameter names again when they are needed.
  r.paramStart = h.at;
  r.paramsKept = two && r.paramCount <= Header::kKeptParams;
  // Stops at the first failed read, so a large declared count in a short header costs little.
  for (uint32_t i = 0; i < r.paramCount && !h.bad; ++i) {
    const uint32_t reg = two ? h.U8() : 0;
    // Register 0 means the parameter is passed by name. One such parameter sends the whole
    // function through Activate's general loop.
    if (reg == 0) r.paramsKept = false;
    if (i < Header::kKeptParams) r.paramRegisters[i] = static_cast<uint8_t>(reg);
    h.Name();
  }
  r.bodySize = h.U16();
  // From here the position is at most the length, so the subtraction below cannot wrap. With 40
  // bytes of code and the body starting at 12, a declared size of 50 becomes 28.
  if (h.bad) {
    headerState_ = 2;
    return nullptr;
  }
  // A body declared past the code runs only as far as the code goes.
  if (r.bodySize > h.length - h.at) r.bodySize = h.length - h.at;
  r.bodyStart = h.at;
  header_ = r;
  headerState_ = 1;
  return &header_;
}

// Works from the call's own argument copies, which parameters do not share, so an array built late
// still shows the values passed in. On failure argumentsBuilt stays false and a later read tries
// again.
bool PlayerCore::BuildArguments(ActionContext* ac) {
  ac->argumentsValue.Clear();
  if (!SetNewArray(&ac->argumentsValue)) return false;
  ac->argumentsBuilt = true;
  ScriptObject* array = ac->argumentsValue.GetObject();
  ScriptValue v;
  v.Assign(context_, ac->function);
  // Enumerate skips names marked kDontEnum, so a script that loops over arguments does not meet
  // callee or caller.
  array->DefineByAtom(wellKnown_[kAtomCallee], v, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
  v.Assign(context_, ac->callerValue);
  array->DefineByAtom(wellKnown_[kAtomCaller], v, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
  for (uint32_t i = 0; i < ac->argCount; ++i) {
    v.Assign(context_, ac->args[i]);
    array->SetElement(static_cast<int32_t>(i), v, true);
  }
  v.Clear();
  return true;
}

ActionContext* PlayerCore::ActivateFunction(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                                            const ScriptValue* args, uint32_t argCount, bool construct,
                                            SpriteInstance* target) {
  // The cast is sound because without `take` the arguments are only copied from.
  return Activate(function, self, foundIn, const_cast<ScriptValue*>(args), argCount, construct, target, false);
}

// Moves the arguments into the call and leaves the caller's slots undefined. When it answers null
// the slots are untouched, since the words move after the last step that can fail.
ActionContext* PlayerCore::ActivateFunctionTaking(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                                                  ScriptValue* args, uint32_t argCount, bool construct,
                                                  SpriteInstance* target) {
  return Activate(function, self, foundIn, args, argCount, construct, target, true);
}

// Builds the whole state of a call but does not run it; the interpreter puts a frame on top. Null
// for a function without script code, a bad header or lack of memory.
ActionContext* PlayerCore::Activate(ScriptObject* function, ScriptObject* self, ScriptObject* foundIn,
                                    ScriptValue* args, uint32_t argCount, bool construct, SpriteInstance* target,
                                    bool take) {
  const ScriptFunction* fn = function ? function->AsFunction() : nullptr;
  const ScriptFunction::Header* header = fn ? fn->ReadHeader() : nullptr;
  if (!header) return nullptr;
  const bool two = fn->Form() == ScriptFunction::kDefineFunction2;
  const uint32_t paramCount = header->paramCount;
  const uint32_t registerCount = header->registerCount;
  const uint32_t flags = header->flags;
  const uint32_t paramStart = header->paramStart;
  const uint32_t bodySize = header->bodySize;
  const uint32_t bodyStart = header->bodyStart;

  void* block = spareCalls_;
  if (block) {
    // The link is read before the new context is constructed over it.
    spareCalls_ = *static_cast<void**>(block);
    --spareCallCount_;
  } else {
    block = MemContext::Alloc(context_, sizeof(ActionContext));
  }
  if (!block) return nullptr;
  ActionContext* ac = new (block) ActionContext;
  ac->player = this;
  ac->callKind = construct ? ActionContext::kConstruct : ActionContext::kCall;
  ac->body = fn->Code() + bodyStart;
  ac->bodyLength = static_cast<int32_t>(bodySize);
  ac->function.ConstructFromObject(function);
  bool ok = true;
  if (ScriptObject* spare = spareActivation_.GetObject()) {
    spare->Unpin();
    ac->activation.Move(spareActivation_);
  } else {
    ok = SetNewObject(&ac->activation, false);
  }
  // Registers are taken before arguments, so they have first claim on the inline slots.
  if (ok && registerCount) {
    ac->registers = ac->TakeValues(context_, registerCount);
    ok = ac->registers != nullptr;
    // The header stores this count in one byte, so the cast loses nothing.
    if (ok) ac->registerCount = static_cast<uint8_t>(registerCount);
  }
  if (ok && argCount) {
    ac->args = ac->TakeValues(context_, argCount);
    ok = ac->args != nullptr;
    if (ok) {
      if (take) {
        // The words change hands as they are (a named value keeps its
        // name, as a copy would).
        for (uint32_t i = 0; i < argCount; ++i) {
          ac->args[i].word = args[i].word;
          args[i].word = ScriptValue::kUndefined;
        }
      } else {
        for (uint32_t i = 0; i < argCount; ++i) ac->args[i].Assign(context_, args[i]);
      }
      ac->argCount = argCount;
    }
  }
  // Each count is set only once its array exists, so Release can clean up from any of the failures
  // above.
  if (!ok) {
    ac->Release();
    return nullptr;
  }
  ScriptObject* activation = ac->activation.GetObject();

  // Called through super, self is a wrapper; the function must see the object behind it as this.
  ScriptObject* real = ThisOf(self);
  if (!(flags & ActionContext::kSuppressThis) && real) {
    ac->thisValue.SetObject(real);
    if (!(flags & ActionContext::kPreloadThis)) {
      ScriptValue v;
      v.Assign(context_, ac->thisValue);
      activation->DefineByAtom(wellKnown_[kAtomThis], v, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete,
                               true);
    }
  }

  // arguments: built at once into its register when preloaded, else on
  // the first read of the activation object's accessor.
  if (!(flags & ActionContext::kSuppressArguments)) {
    // The caller is the function of the context that is running the call
    // (null from frame code or with no script running).
    const ScriptValue* caller = interpreter_ ? interpreter_->RunningFunction() : nullptr;
    if (caller && caller->GetObject())
      ac->callerValue.SetObject(caller->GetObject());
    else
      ac->callerValue.SetNull();
    if (flags & ActionContext::kPreloadArguments) {
      // If the array cannot be built, PreloadRegisters still spends a register on it, so the later
      // preloads keep their places.
      BuildArguments(ac);
    } else {
      // The pair is made once per player. The index becomes the handler's data: 0 for the getter,
      // 1 for the setter.
      for (int i = 0; i < 2; ++i) {
        if (argumentsAccessors_[i].GetObject() || !SetNewObject(&argumentsAccessors_[i], true)) continue;
        ScriptObject* accessor = argumentsAccessors_[i].GetObject();
        accessor->SetNativeHandler(ArgumentsAccessor);
        accessor->SetNativeData(static_cast<uintptr_t>(i));
        accessor->Pin();
      }
      ac->argumentsLazy = argumentsAccessors_[1].GetObject() &&
                          activation->AddProperty(wellKnown_[kAtomArguments], argumentsAccessors_[0],
                                                  argumentsAccessors_[1]);
      // Without its accessors the call still sees its arguments.
      if (!ac->argumentsLazy && BuildArguments(ac)) {
        ScriptValue v;
        v.Assign(context_, ac->argumentsValue);
        activation->DefineByAtom(wellKnown_[kAtomArguments], v, false, 0, true);
      }
    }
  }

  // Parameters: into their register, else onto the activation object;
  // surplus arguments stay only in the arguments array.
  if (header->paramsKept) {
    // Every parameter has its register (those out of range are dropped)
    // and takes its argument's plain value, as the general loop's move
    // leaves it; a parameter without an argument leaves its register
    // undefined.
    for (uint32_t i = 0; i < paramCount; ++i) {
      const uint32_t reg = header->paramRegisters[i];
      if (reg >= registerCount) continue;
      if (i < argCount)
        ac->registers[reg].AssignInto(context_, ac->args[i]);
      else
        ac->registers[reg].Clear();
    }
  }
  // ReadNewHeader has already checked that every parameter lies inside the code, so these reads
  // cannot fail.
  HeaderReader p{fn->Code(), fn->CodeLength(), paramStart};
  for (uint32_t i = 0; i < paramCount && !header->paramsKept; ++i) {
    const uint32_t reg = two ? p.U8() : 0;
    const char* name = p.Name();
    ScriptValue v;
    // A parameter without an argument is still defined, as undefined, so its name does not fall
    // through to an outer scope.
    if (i < argCount) v.Assign(context_, ac->args[i]);
    if (reg != 0) {
      // A register out of range drops the value, and the parameter is not defined by name either.
      if (reg < registerCount) ac->registers[reg].Move(v);
      v.Clear();
      continue;
    }
    ScriptAtom* atom = InternAtom(name);
    if (atom) activation->DefineByAtom(atom, v, false, 0, true);
    ScriptAtomRef::Release(atom);
    v.Clear();
  }

  // super: one wrapper more than the prototype steps from this to where
  // the function was found, each holding the previous one.
  ScriptValue super;
  if (!(flags & ActionContext::kSuppressSuper) && real) {
    uint32_t steps = 0;
    // For a method found on the second prototype this counts 2 steps and the loop below makes 3
    // wrappers. GetSuperMember then starts at the third prototype, just past the one that holds
    // the method.
    for (ScriptObject* o = real; o && o != foundIn && foundIn && steps < kMaxProtoChain; o = o->GetProto()) ++steps;
    ScriptValue inner;
    inner.SetObject(real);
    for (uint32_t i = 0; i <= steps; ++i) {
      ScriptValue wrapper;
      if (!SetNewObject(&wrapper, false)) break;
      wrapper.GetObject()->SetNativeObject(inner);
      inner.Clear();
      inner.Move(wrapper);
    }
    super.Move(inner);
    if (!(flags & ActionContext::kPreloadSuper) && super.GetObject()) {
      ScriptValue v;
      v.Assign(context_, super);
      activation->DefineByAtom(wellKnown_[kAtomSuper], v, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete,
                               true);
    }
  }

  // Runs after the parameters, so a preload wins over a parameter given the same register.
  PreloadRegisters(ac->registers, registerCount, flags, ac->thisValue, ac->argumentsValue, super, target);
  super.Clear();
  return ac;
}

ScriptObject* PlayerCore::ThisOf(ScriptObject* self) {
  // A super object stands for the object it wraps.
  ScriptObject* real = self;
  // The step limit ends the walk even if wrappers were to form a ring.
  for (uint32_t steps = 0; real && real->Native()->associated.GetObject() && steps < kMaxProtoChain; ++steps)
    real = real->Native()->associated.GetObject();
  return real;
}

// The order is fixed: this, arguments, super, _root, _parent, global. With this and super flagged
// and four registers, register 1 gets this, 2 gets super and 3 is left alone.
void PlayerCore::PreloadRegisters(ScriptValue* registers, uint32_t registerCount, uint32_t flags,
                                  const ScriptValue& self, const ScriptValue& arguments, const ScriptValue& super,
                                  SpriteInstance* target) {
  // Preloads fill registers from 1 while registers are left.
  uint32_t next = 1;
  auto preload = [&](const ScriptValue& value) {
    // Register 0 is skipped, and preloads that find no register left are dropped silently.
    if (next < registerCount) registers[next++].Assign(context_, value);
  };
  if ((flags & ActionContext::kPreloadThis) && registerCount > 1) preload(self);
  if (flags & ActionContext::kPreloadArguments) preload(arguments);
  if (flags & ActionContext::kPreloadSuper) preload(super);
  if (flags & (ActionContext::kPreloadRoot | ActionContext::kPreloadParent)) {
    // Without a target clip, _root and _parent are preloaded as undefined but still take their
    // registers.
    ScriptObject* clip = target ? target->Object() : nullptr;
    static const char* const kNames[2] = {"_root", "_parent"};
    const uint16_t bits[2] = {ActionContext::kPreloadRoot, ActionContext::kPreloadParent};
    for (int i = 0; i < 2; ++i) {
      if (!(flags & bits[i])) continue;
      ScriptValue v;
      ScriptAtom* atom = InternAtom(kNames[i]);
      if (clip && atom) GetDisplayMember(this, clip, atom, &v);
      ScriptAtomRef::Release(atom);
      preload(v);
      v.Clear();
    }
  }
  if (flags & ActionContext::kPreloadGlobal) {
    ScriptValue v;
    v.SetObject(GetGlobalObject(this, true));
    preload(v);
    v.Clear();
  }
}

// Looks a name up for a super object. The number of wrappers says how many prototypes of the real
// object to pass over, so a method reached through super searches beyond its own holder.
bool PlayerCore::GetSuperMember(ScriptObject* super, const ScriptAtom* name, ScriptValue* out) {
  uint32_t depth = 0;
  ScriptObject* real = super;
  while (real && real->Native()->associated.GetObject() && depth < kMaxProtoChain) {
    real = real->Native()->associated.GetObject();
    ++depth;
  }
  ScriptObject* start = real;
  // May run off the end of the chain; the answer is then false and `out` undefined.
  for (uint32_t i = 0; i < depth && start; ++i) start = start->GetProto();
  out->Clear();
  return start ? GetMember(start, name, out) : false;
}

}  // namespace plyx
