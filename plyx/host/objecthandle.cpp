/*
 * Lets host code hold script objects and arrays that live in a player's core, read and write their
 * members, and call a script function with an array's elements as arguments. A held object owns
 * one value handle, and reads and writes go through Access, which runs them inside that handle's
 * WhileLive with the core and the object looked up anew each time. Values pass between handles
 * only when both belong to the same player. Objects read out of a value or a member are first held
 * by a local handle and swapped in on success, so the old handle is deleted only after the swap.
 */
#include "plyx/host/objecthandle.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playercoreapi.h"

namespace plyx {
namespace {

// What the core's typed member reads answer, and the handles' codes for
// them.
enum CoreAccess : int32_t { kCoreDone = 0, kCoreAbsent = 1, kCoreWrongType = 2, kCoreNoObject = 3 };

// The default covers kCoreNoObject and any code not listed, so an unexpected answer becomes a
// failure and never a success.
int32_t FromCore(int32_t code) {
  switch (code) {
    case kCoreDone: return 0;
    case kCoreAbsent: return PlyxResult::kAbsent;
    case kCoreWrongType: return PlyxResult::kWrongType;
    default: return PlyxResult::kFailed;
  }
}

// Clearing in the destructor lets the operations below return early from any branch without
// leaving the value's contents behind.
struct HandleValue : ScriptValue {
  ~HandleValue() { Clear(); }
};

// The member along the prototype chain (getters run), or kCoreAbsent.
int32_t ReadMember(HostPlayer* core, ScriptObject* object, const char* name, ScriptValue* out) {
  return name && core->GetMemberByName(object, name, out) ? kCoreDone : kCoreAbsent;
}

// The object must not be null; callers test that first.
bool IsArray(const ScriptObject* object) { return object->ClassKind() == ScriptObject::kClassArray; }

}  // namespace

// --- held objects ---------------------------------------------------------------------

HeldObject::HeldObject(const HeldObject& other) { *this = other; }

// The copy gets a value handle of its own for the same object, so either side can be reset without
// affecting the other. An empty source, or a Hold that fails, leaves this handle empty, and no
// error is reported.
HeldObject& HeldObject::operator=(const HeldObject& other) {
  if (&other == this) return *this;
  HeldObject copy;
  if (other.handle_) {
    other.handle_->WhileLive([&] {
        copy.Hold(other.handle_->Player(), other.Object());
      return 0;
    });
  }
  // After the swap the previous handle belongs to the local copy and is deleted on return, once
  // the other handle's WhileLive has ended.
  Swap(copy);
  return *this;
}

HeldObject::~HeldObject() { Reset(); }

void HeldObject::Reset() {
  delete handle_;  // releases the object under its player's lock
  handle_ = nullptr;
}

// Failure shows only as an empty handle, which is why callers test Empty() afterwards. The old
// handle goes first, so the caller must make sure that something else keeps the object alive
// during the call.
void HeldObject::Hold(PlyxApiPlayerImpl* player, ScriptObject* object) {
  Reset();
  if (!player || !object) return;
  HandleValue value;
  value.SetObject(object);
  handle_ = new (std::nothrow) PlyxValueHandle(player, &value);
  // A handle can be allocated and still have no value inside; dropping it here keeps the rule that
  // a non-empty holder has a value to read.
  if (handle_ && !handle_->ApiValue()) Reset();
}

// The handle stays empty when there is no player, lock or core, or when the core cannot make the
// object. There is no return between Enter and Leave, and a new one would leave the lock held.
void HeldObject::MakeNew(PlyxApiPlayerImpl* player, bool array) {
  Reset();
  PlyxLockHolder* lock = player ? player->LockHolder() : nullptr;
  if (!lock) return;
  lock->Enter();
  if (HostPlayer* core = CoreOf(player)) {
    HandleValue value;
    if (array ? core->SetNewArray(&value) : core->SetNewObject(&value, false)) {
      SetObjectPrototype(core, value.GetObject(), array ? "Array" : "Object");
      // The local value still refers to the new object here, which keeps it in use until the
      // handle has taken it.
      Hold(player, value.GetObject());
    }
  }
  lock->Leave();
}

// The common path of the member operations: kGone for an empty handle, kFailed when the core or
// the object cannot be found, otherwise whatever op answers. The pointers given to op are meant
// for that one call and must not be kept.
template <typename Op>
int32_t HeldObject::Access(Op op) const {
  if (!handle_) return PlyxResult::kGone;
  return handle_->WhileLive([&] {
    HostPlayer* core = CoreOf(handle_->Player());
    ScriptObject* object = Object();
    return core && object ? op(core, object) : FromCore(kCoreNoObject);
  });
}

// Answers 0 only if this handle has a player and the value has contents from that same player.
// Callers rely on this to use value.ApiValue() afterwards without another null test.
int32_t HeldObject::SamePlayer(const PlyxValueHandle& value) const {
  PlyxApiPlayerImpl* mine = Player();
  return mine && value.ApiValue() && value.Player() == mine ? 0 : PlyxResult::kOtherPlayer;
}

ScriptObject* HeldObject::Object() const {
  const PlyxApiValue* value = handle_ ? handle_->ApiValue() : nullptr;
  return value ? value->Value().GetObject() : nullptr;
}

// This handle is emptied before anything is checked, so a refused value leaves it empty.
// TakeObject differs: on failure it leaves its target as it was.
int32_t HeldObject::HoldValue(const PlyxValueHandle& value, bool array) {
  Reset();
  HeldObject made;
  const int32_t result = value.WhileLive([&] {
    PlyxApiPlayerImpl* player = value.Player();
    const PlyxApiValue* held = value.ApiValue();
    if (!player || !held) return PlyxResult::kGone;
    ScriptObject* object = held->Value().Inner().GetObject();
    if (!object || IsArray(object) != array) return FromCore(kCoreWrongType);
    made.Hold(player, object);
    return made.Empty() ? PlyxResult::kFailed : 0;
  });
  if (result == 0) Swap(made);
  return result;
}

// Runs inside Access of the handle being read. The array flag must match exactly: an array asked
// for as an object is a wrong type, just as a plain object asked for as an array is.
int32_t HeldObject::TakeObject(const ScriptValue& value, bool array, HeldObject* out) const {
  ScriptObject* object = value.Inner().GetObject();
  if (!object || IsArray(object) != array) return FromCore(kCoreWrongType);
  // Made aside and swapped in afterwards: out may be this very handle.
  HeldObject made;
  made.Hold(Player(), object);
  if (made.Empty()) return PlyxResult::kFailed;
  out->Swap(made);
  return 0;
}

// --- objects --------------------------------------------------------------------------

ObjectHandle ObjectHandle::Create(PlyxApiPlayerImpl* player) {
  ObjectHandle h;
  h.MakeNew(player, false);
  return h;
}

// The code is optional; a caller that passes null can tell failure only from the returned handle
// being empty.
ObjectHandle ObjectHandle::FromValue(const PlyxValueHandle& value, int32_t* result) {
  ObjectHandle h;
  const int32_t code = h.HoldValue(value, false);
  if (result) *result = code;
  return h;
}

// Nothing is converted: a member holding the text "5" answers kWrongType, not 5. A null name
// counts as absent, and out is written only on success.
int32_t ObjectHandle::GetNumber(const char* name, double* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    if (!v.Inner().IsNumber()) return FromCore(kCoreWrongType);
    *out = v.Inner().GetNumber();
    return 0;
  });
}

int32_t ObjectHandle::GetBoolean(const char* name, bool* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    if (v.Inner().GetType() != ScriptValue::kTypeBoolean) return FromCore(kCoreWrongType);
    *out = v.Inner().IsTrue();
    return 0;
  });
}

int32_t ObjectHandle::GetString(const char* name, PlyxWideString* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    const PlyxApiValue text(core, v.Inner());
    // The callback receives out as its user pointer and assigns the characters while text still
    // exists. A failing GetString is reported as a wrong type as well.
    auto assign = [](void* user, const char16_t* chars) { return static_cast<PlyxWideString*>(user)->AssignZ(chars); };
    if (text.GetType() != 3 || !text.GetString(assign, out)) return FromCore(kCoreWrongType);
    return 0;
  });
}

int32_t ObjectHandle::GetObject(const char* name, ObjectHandle* out) const {
  // Declared outside the Access call on purpose. If out is this very handle, swapping inside would
  // let its value handle be deleted while that handle's WhileLive is still running.
  HeldObject made;
  const int32_t result = Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    return TakeObject(v, false, &made);
  });
  if (result == 0) out->Swap(made);
  return result;
}

int32_t ObjectHandle::GetArray(const char* name, ArrayHandle* out) const {
  HeldObject made;
  const int32_t result = Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    return TakeObject(v, true, &made);
  });
  if (result == 0) out->Swap(made);
  return result;
}

int32_t ObjectHandle::GetValue(const char* name, PlyxValueHandle* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    // The target must already hold a value of this player. Testing it before the read means that
    // no getter runs for a result that could not be delivered.
    if (SamePlayer(*out) != 0) return PlyxResult::kOtherPlayer;
    HandleValue v;
    if (ReadMember(core, object, name, &v) != kCoreDone) return FromCore(kCoreAbsent);
    return out->SetValue(v.Inner());
  });
}

int32_t ObjectHandle::SetValue(const char* name, const PlyxValueHandle& value) {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    if (SamePlayer(value) != 0) return PlyxResult::kOtherPlayer;
    if (!name) return PlyxResult::kFailed;
    HandleValue copy;
    copy.Assign(core->Context(), value.ApiValue()->Value());
    return object->SetMember(name, copy, true, 0, true) ? 0 : PlyxResult::kFailed;
  });
}

int32_t ObjectHandle::SetObject(const char* name, const ObjectHandle& member) {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    (void)core;
    PlyxApiPlayerImpl* mine = Player();
    // Script objects belong to one core, so a member from another player is refused before its
    // pointer is looked at.
    if (!mine || member.Player() != mine) return PlyxResult::kOtherPlayer;
    ScriptObject* stored = member.Object();
    if (!name || !stored) return PlyxResult::kFailed;
    HandleValue v;
    v.SetObject(stored);
    return object->SetMember(name, v, true, 0, true) ? 0 : PlyxResult::kFailed;
  });
}

// Walks slots, not just visible members: an unused slot answers kAbsent and a hidden one
// kWrongType. A caller listing members from 0 to MemberCount() - 1 should skip these and go on.
// The name is written before the value is read, so it may be set even when the call fails.
int32_t ObjectHandle::GetMemberAt(uint32_t index, PlyxByteString* name, PlyxValueHandle* value) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    if (SamePlayer(*value) != 0) return PlyxResult::kOtherPlayer;
    const PropertySlot* slot = object->SlotAt(index);
    if (!slot || !slot->name) return PlyxResult::kAbsent;
    if (slot->flags & PropertySlot::kDontEnum) return PlyxResult::kWrongType;
    if (!name->AssignZ(slot->name->Chars())) return PlyxResult::kFailed;
    // Read by the copied name: a getter may change the table under the slot.
    HandleValue v;
    if (ReadMember(core, object, name->CStr(), &v) != kCoreDone) return FromCore(kCoreAbsent);
    return value->SetValue(v.Inner());
  });
}

// --- arrays ---------------------------------------------------------------------------

ArrayHandle ArrayHandle::Create(PlyxApiPlayerImpl* player) {
  ArrayHandle h;
  h.MakeNew(player, true);
  return h;
}

ArrayHandle ArrayHandle::FromValue(const PlyxValueHandle& value, int32_t* result) {
  ArrayHandle h;
  const int32_t code = h.HoldValue(value, true);
  if (result) *result = code;
  return h;
}

int32_t ArrayHandle::GetLength() const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    HandleValue v;
    if (ReadMember(core, object, "length", &v) != kCoreDone || !v.Inner().IsNumber()) return PlyxResult::kFailed;
    const double length = std::trunc(v.Inner().GetNumber());
    // Written as a negated comparison so that NaN fails too. After truncation 3.9 gives 3 and -0.5
    // gives 0, while -1 is refused.
    if (!(length >= 0)) return PlyxResult::kFailed;
    // The limit is tested before the cast, because converting a double outside the int32 range is
    // undefined.
    return length >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(length);
  });
}

int32_t HeldObject::MemberCount() const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    (void)core;
    // Clamped while still unsigned, so a huge count cannot turn negative and look like an error
    // code.
    return static_cast<int32_t>(std::min<uint32_t>(object->SlotCount(), INT32_MAX));
  });
}

int32_t ArrayHandle::GetNumber(int32_t index, double* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    (void)core;
    HandleValue v;
    if (!object->GetElement(index, &v)) return FromCore(kCoreAbsent);
    if (!v.Inner().IsNumber()) return FromCore(kCoreWrongType);
    *out = v.Inner().GetNumber();
    return 0;
  });
}

int32_t ArrayHandle::GetValue(int32_t index, PlyxValueHandle* out) const {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    (void)core;
    if (SamePlayer(*out) != 0) return PlyxResult::kOtherPlayer;
    HandleValue v;
    if (!object->GetElement(index, &v)) return FromCore(kCoreAbsent);
    return out->SetValue(v.Inner());
  });
}

// Stores objects only; a value without one is refused with kFailed, as is a negative index.
int32_t ArrayHandle::SetObject(int32_t index, const PlyxValueHandle& value) {
  return Access([&](HostPlayer* core, ScriptObject* object) {
    (void)core;
    if (SamePlayer(value) != 0) return PlyxResult::kOtherPlayer;
    ScriptObject* stored = value.ApiValue()->Value().GetObject();
    if (!stored || index < 0) return PlyxResult::kFailed;
    HandleValue v;
    v.SetObject(stored);
    return object->SetElement(index, v, true) ? 0 : PlyxResult::kFailed;
  });
}

// --- argument lists and calls ---------------------------------------------------------

ArgumentList::ArgumentList(PlyxApiPlayerImpl* player, uint32_t count) : player_(player), count_(count) {
  if (count == 0) return;
  // The trailing parentheses set every pointer to null. If making item 2 of 5 fails, Release can
  // still delete all five entries, since deleting null does nothing.
  items_ = new (std::nothrow) PlyxValueHandle*[count]();
  if (!items_) return;
  for (uint32_t i = 0; i < count; ++i) {
    items_[i] = new (std::nothrow) PlyxValueHandle(player, nullptr);
    if (!items_[i] || !items_[i]->ApiValue()) {
      Release();
      return;
    }
  }
}

ArgumentList::~ArgumentList() { Release(); }

void ArgumentList::Release() {
  if (!items_) return;
  for (uint32_t i = 0; i < count_; ++i) delete items_[i];
  delete[] items_;
  items_ = nullptr;
}

// The one code kAbsent covers a bad index, a list that could not be allocated, an empty value and
// a value of another player.
int32_t ArgumentList::Set(uint32_t index, const PlyxValueHandle& value) {
  if (index >= count_ || !items_ || !value.ApiValue() || value.Player() != player_) return PlyxResult::kAbsent;
  return items_[index]->SetValue(value.ApiValue()->Value());
}

// Works in two stages: the elements are first read into value handles, each through its own
// Access, and only then copied into the plain value array that the core's call takes. Any element
// that cannot be read stops the call before the function runs.
int32_t CallWithArgumentArray(const PlyxValueHandle& function, const ArrayHandle& array) {
  PlyxApiPlayerImpl* player = array.Player();
  if (!player || function.Player() != player || !function.ApiValue()) return PlyxResult::kFailed;
  // With a length of 1000 but only 3 member slots, the test below refuses the call before the list
  // is made.
  const int32_t length = array.GetLength();
  // Every element is an own member: a length beyond them names a missing
  // element, so nothing that large is ever allocated.
  if (length < 0 || length > array.MemberCount()) return PlyxResult::kFailed;
  ArgumentList arguments(player, static_cast<uint32_t>(length));
  if (!arguments.Valid()) return PlyxResult::kFailed;
  for (int32_t i = 0; i < length; ++i)
    if (array.GetValue(i, arguments.At(static_cast<uint32_t>(i))) != 0) return PlyxResult::kFailed;

  // x87 precision control is a no-op on x86-64, where doubles use SSE.
  return function.WhileLive([&] {
    HostPlayer* core = CoreOf(player);
    ScriptObject* target = function.ApiValue()->Value().GetObject();
    if (!core || core->IsDead() || !target) return PlyxResult::kFailed;
    // Null is the proper array for a call without arguments, so the test below treats it as out of
    // memory only when length is not 0.
    ScriptValue* args = length ? static_cast<ScriptValue*>(
                                     MemContext::Alloc(core->Context(), sizeof(ScriptValue) * static_cast<size_t>(length)))
                               : nullptr;
    if (length && !args) return PlyxResult::kFailed;
    for (int32_t i = 0; i < length; ++i) {
      // The memory comes raw from the allocator, so each value must be constructed before Assign
      // may work on its old contents.
      new (&args[i]) ScriptValue();
      args[i].Assign(core->Context(), arguments.At(static_cast<uint32_t>(i))->ApiValue()->Value());
    }
    // The target's member of the (empty) name when that is a function,
    // else the target itself.
    HandleValue callee, result;
    if (!core->GetMemberByName(target, "", &callee) || !callee.Inner().GetObject() ||
        !callee.Inner().GetObject()->IsCallable())
      callee.Assign(core->Context(), function.ApiValue()->Value());
    // Inside a running host call the outer call runs the queued actions.
    const bool outer = core->EnterHostCall();
    const bool called = core->CallFunction(callee.Inner(), target, args, length, &result);
    // Queued actions run only after a successful call, and before LeaveHostCall, so they still
    // count as part of this host call.
    if (called && outer) core->ExecuteActions(false);
    if (args) ValueArray::Release(args, static_cast<uint32_t>(length));
    // Leaving is tied to the answer of EnterHostCall; a nested call must not end the host call of
    // the one around it.
    if (outer) core->LeaveHostCall();
    return called ? 0 : PlyxResult::kFailed;
  });
}

}  // namespace plyx
