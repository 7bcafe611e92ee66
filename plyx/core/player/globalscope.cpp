/*
 * Builds the script global object for the current domain and links script objects to their
 * classes. Looking up the global with creation allowed runs the setup once the domain holds none:
 * native factories first, then Object and Function, number constants, engine utilities, setup
 * movies and host classes. The linking helpers find a class by name on that same global and copy
 * its prototype onto an object, so they have an effect only after the class has been defined
 * there. Primitive values are boxed through the same helpers.
 */
#include "plyx/core/player/globalscope.h"

#include <cmath>
#include <limits>

#include "plyx/classes/natives/builtinnatives.h"
#include "plyx/classes/natives/objectnatives.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/setup/setupmovies.h"

namespace plyx {
namespace {

DomainRecord* CurrentDomain(PlayerCore* player) {
  MovieContext* context = player->CurrentContext();
  return context ? context->domain : nullptr;
}

// A linear scan in which the first entry with a matching id wins. A null result covers a missing
// host, a missing table and an unknown id alike, so callers just leave the native out.
NativeHandler FindGroupHandler(PlayerCore* player, uint32_t groupId) {
  HostContext* host = player->GetHostContext();
  if (!host || !host->nativeGroups) return nullptr;
  for (uint16_t i = 0; i < host->nativeGroupCount; ++i)
    if (host->nativeGroups[i].id == groupId) return host->nativeGroups[i].handler;
  return nullptr;
}

// "constructor" = Function and __proto__ = Function.prototype.
void LinkToFunction(PlayerCore* player, ScriptObject* function, ScriptObject* global) {
  if (!global) return;
  ScriptValue functionClass;
  // While Object and Function are themselves being made, this lookup finds nothing and the link is
  // skipped. That is why SetUpGlobals calls this again for both of them afterwards.
  if (!player->GetMemberByName(global, "Function", &functionClass) || !functionClass.GetObject()) return;
  function->SetMember("constructor", functionClass, true, PropertySlot::kDontEnum | PropertySlot::kDontDelete, false);
  ScriptValue proto;
  if (player->GetMemberByName(functionClass.GetObject(), "prototype", &proto) && proto.GetObject())
    function->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
}

// One handler can serve many functions: the data number is handed back on each call to tell them
// apart. Unlike MakeNative, this adds no prototype object and no link to Function.
bool DefineNative(PlayerCore* player, ScriptObject* on, const char* name, NativeHandler handler, uint32_t data) {
  ScriptValue fn;
  if (!player->SetNewObject(&fn, true)) return false;
  fn.GetObject()->SetNativeHandler(handler);
  fn.GetObject()->SetNativeData(data);
  return on->SetMember(name, fn, true, 0, true) != nullptr;
}

// The engine's own utilities; a group the table lacks leaves its names out.
void DefineUtilities(PlayerCore* player, ScriptObject* global, ScriptObject* utils) {
  if (NativeHandler tween = FindGroupHandler(player, 4002)) {
    DefineNative(player, utils, "Tween", tween, 0);
    DefineNative(player, global, "PlyxTween", tween, 0);
  }
  struct Holder {
    const char* object;
    const char* method;
    uint32_t group;
    uint32_t index;
  };
  static constexpr Holder kHolders[] = {
      {"Localizer", "getText", 4003, 1}, {"Timer", "getMicroSec", 4004, 4}, {"ASClass", "register", 4005, 5}};
  for (const Holder& h : kHolders) {
    ScriptValue holder;
    if (!player->SetNewObject(&holder, false)) return;
    // The holder object is published even when its group is missing. Without group 4004, for
    // example, utils.Timer still exists but has no getMicroSec.
    if (NativeHandler handler = FindGroupHandler(player, h.group))
      DefineNative(player, holder.GetObject(), h.method, handler, h.index);
    utils->SetMember(h.object, holder, true, 0, false);
    holder.Clear();
  }
}

}  // namespace

ScriptObject* GetGlobalObject(PlayerCore* player, bool create) {
  DomainRecord* domain = CurrentDomain(player);
  if (!domain) return nullptr;
  if (ScriptObject* global = domain->global.GetObject()) return global;
  // With create false, a domain without a global yields null and nothing is built.
  if (!create || !SetUpGlobals(player)) return nullptr;
  return domain->global.GetObject();
}

bool SetUpGlobals(PlayerCore* player) {
  DomainRecord* domain = CurrentDomain(player);
  if (!domain) return false;
  ScriptValue globalValue;
  if (!player->SetNewObject(&globalValue, false)) return false;
  // The global must be stored in the domain before it is filled. MakeNative and the prototype
  // helpers read it from there, and a nested GetGlobalObject call that found none would start the
  // setup again.
  domain->SetGlobalObject(globalValue);
  ScriptObject* global = globalValue.GetObject();
  bool ok = global->SetMember("_global", globalValue, true, 0, false) != nullptr;
  // Both names share one handler. Data 0 makes a plain function, while data 1 makes a constructor
  // with its own prototype object.
  ok = ok && DefineNative(player, global, "ASnative", &NativeFactoryNatives, 0);
  ok = ok && DefineNative(player, global, "ASconstructor", &NativeFactoryNatives, 1);
  ScriptValue objectClass, functionClass;
  // Object has to come before Function. When Function's prototype object is made, Object is
  // already on the global, so Function.prototype can inherit from Object.prototype; Object's own
  // prototype finds no such class and gets no parent here. If group 101 is missing, MakeNative
  // returns false but ok stays true, and setup goes on without the two names.
  if (ok && MakeNative(player, 101, 9, true, &objectClass))
    ok = global->SetMember("Object", objectClass, true, 0, false) != nullptr;
  if (ok && MakeNative(player, 101, 9, true, &functionClass))
    ok = global->SetMember("Function", functionClass, true, 0, false) != nullptr;
  if (ok) {
    if (ScriptObject* o = objectClass.GetObject()) LinkToFunction(player, o, global);
    if (ScriptObject* f = functionClass.GetObject()) LinkToFunction(player, f, global);
  }
  ok = ok && global->SetMemberNumber("NaN", std::numeric_limits<double>::quiet_NaN(), true, 0);
  ok = ok && global->SetMemberNumber("Infinity", HUGE_VAL, true, 0);
  ScriptValue plyxObject, utils;
  // The plyx objects are optional: failing to allocate them does not change ok.
  if (ok && player->SetNewObject(&plyxObject, false) && player->SetNewObject(&utils, false)) {
    plyxObject.GetObject()->SetMember("utils", utils, true, 0, false);
    global->SetMember("plyx", plyxObject, true, 0, false);
    DefineUtilities(player, global, utils.GetObject());
  }
  // The built-in classes come from the set-up movies.
  ok = ok && RunSetupMovies(player);
  if (ok && player->Port()) player->Port()->RegisterHostClasses(player, global);
  // Hides the names from enumeration. This runs last so that it also covers what the setup movies
  // and host classes added; names defined later keep their own flags.
  for (uint32_t i = 0; i < global->SlotCount(); ++i) {
    PropertySlot* slot = global->SlotAt(i);
    slot->flags |= PropertySlot::kDontEnum;
  }
  return ok;
}

// On failure out is left untouched. The handler is looked up first, so an unknown group costs no
// allocation.
bool MakeNative(PlayerCore* player, uint32_t groupId, uint32_t index, bool asConstructor, ScriptValue* out) {
  NativeHandler handler = FindGroupHandler(player, groupId);
  if (!handler) return false;
  ScriptValue fn;
  if (!player->SetNewObject(&fn, true)) return false;
  ScriptObject* function = fn.GetObject();
  if (asConstructor) {
    ScriptValue proto;
    if (player->SetNewObject(&proto, false)) {
      SetObjectPrototype(player, proto.GetObject(), "Object");
      // The function and its prototype object refer to each other, and both links are hidden from
      // enumeration and protected from deletion.
      proto.GetObject()->SetMember("constructor", fn, true, PropertySlot::kDontEnum | PropertySlot::kDontDelete,
                                   false);
      function->SetMember("prototype", proto, true, PropertySlot::kDontEnum | PropertySlot::kDontDelete, false);
    }
  }
  function->SetNativeHandler(handler);
  function->SetNativeData(index);
  DomainRecord* domain = CurrentDomain(player);
  LinkToFunction(player, function, domain ? domain->global.GetObject() : nullptr);
  out->Move(fn);
  return true;
}

void NativeFactoryNatives(NativeCall& call, uint32_t data) {
  if (call.argCount != 2) return;
  const double id = std::trunc(call.player->ToNumber(call.args[0]));
  const double index = std::trunc(call.player->ToNumber(call.args[1]));
  // The tests are negated so that NaN, which fails every comparison, is rejected too. The range
  // must be checked before the casts, because converting an out-of-range double to uint32_t is
  // undefined. Truncation comes first, so 101.9 selects group 101 and -0.5 becomes zero and
  // passes.
  if (!(id >= 0 && id <= 4294967295.0) || !(index >= 0 && index <= 4294967295.0)) return;
  MakeNative(call.player, static_cast<uint32_t>(id), static_cast<uint32_t>(index), data == 1, call.result);
}

// Uses the global only if it already exists and never starts setup, which lets MakeNative call it
// while setup is running. A missing class leaves the object's prototype as it was.
void SetObjectPrototype(PlayerCore* player, ScriptObject* object, const char* className) {
  if (!object) return;
  DomainRecord* domain = CurrentDomain(player);
  ScriptObject* global = domain ? domain->global.GetObject() : nullptr;
  if (!global) return;
  ScriptValue cls, proto;
  if (!player->GetMemberByName(global, className, &cls) || !cls.GetObject()) return;
  if (player->GetMemberByName(cls.GetObject(), "prototype", &proto) && proto.GetObject())
    object->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
}

// Differs from SetObjectPrototype in that it may build the global first and also records the class
// as the object's constructor.
void LinkClass(PlayerCore* player, ScriptObject* object, const char* className) {
  if (!object || !player->CurrentContext()) return;
  ScriptObject* global = GetGlobalObject(player, true);
  if (!global) return;
  ScriptValue cls, proto;
  // Option 1: a class made on first read is made now.
  if (player->GetMemberByName(global, className, &cls, 1) && cls.GetObject()) {
    if (player->GetMemberByName(cls.GetObject(), "prototype", &proto) && proto.GetObject())
      object->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
    // The constructor is set even when the class has no usable prototype.
    ScriptValue ctor;
    ctor.Assign(player->Context(), cls);
    object->DefineByAtom(player->WellKnownAtom(PlayerCore::kAtomConstructor), ctor, true, PropertySlot::kDontEnum,
                         true);
    ctor.Clear();
  }
  cls.Clear();
  proto.Clear();
}

void LinkClipClass(PlayerCore* player, ScriptObject* clip) { LinkClass(player, clip, "MovieClip"); }

bool LinkUnconstructedClip(PlayerCore* player, ScriptObject* object) {
  DisplayObject* display = object ? object->GetDisplayObject() : nullptr;
  // An object that already has a prototype is left alone, so a class linked earlier is not
  // replaced by MovieClip.
  if (!display || object->GetProto()) return false;
  const DisplayNode* node = static_cast<SpriteInstance*>(display)->Node();
  const uint8_t kind = node ? node->Kind() : 0;
  if (kind != kCharSprite && kind != kCharLoadedClip) return false;
  LinkClipClass(player, object);
  // LinkClass reports no result, so the prototype is read again to learn whether the link was
  // made.
  return object->GetProto() != nullptr;
}

// Takes the class object itself, so no name lookup or global is needed. The class goes under the
// internal constructor atom, not the plain one LinkClass uses.
void LinkToRegisteredClass(PlayerCore* player, ScriptObject* clip, ScriptObject* cls) {
  if (!clip || !cls) return;
  ScriptValue proto;
  player->GetMember(cls, player->WellKnownAtom(PlayerCore::kAtomPrototype), &proto);
  clip->SetProto(proto, PropertySlot::kDontEnum | PropertySlot::kDontDelete);
  proto.Clear();
  ScriptValue ctor;
  ctor.SetObject(cls);
  clip->DefineByAtom(player->WellKnownAtom(PlayerCore::kAtomConstructorInternal), ctor, false,
                     PropertySlot::kDontEnum | 0x80, false);
  ctor.Clear();
}

bool PlayerCore::WrapPrimitive(const ScriptValue& value, ScriptValue* out) {
  const ScriptValue& v = value.Inner();
  const uint32_t type = v.GetType();
  // This relies on the order of the type codes: each code up to kNumber is boxed as a number, so
  // adding or moving a code below it changes what is wrapped here.
  if (type <= ScriptValue::kNumber) {
    if (!SetNewObject(out, false)) return false;
    MakeNumberObject(out->GetObject(), v.GetNumber());
    SetObjectPrototype(this, out->GetObject(), "Number");
    return true;
  }
  if (type == ScriptValue::kTypeBoolean) {
    if (!SetNewObject(out, false)) return false;
    MakeBooleanObject(out->GetObject(), v.IsTrue());
    SetObjectPrototype(this, out->GetObject(), "Boolean");
    return true;
  }
  if (type == ScriptValue::kString) {
    if (!SetNewObject(out, false)) return false;
    MakeStringObject(out->GetObject(), v);
    SetObjectPrototype(this, out->GetObject(), "String");
    return true;
  }
  // Types not handled above have no wrapper, and out is not written.
  return false;
}

// A value that is already an object is returned directly and holder stays unused. Otherwise the
// new wrapper is held by holder, which the caller should keep for as long as it uses the pointer.
// Null means the value has no object form or the allocation failed.
ScriptObject* PlayerCore::ToObject(const ScriptValue& value, ScriptValue* holder) {
  if (ScriptObject* object = ObjectOfValue(value.Inner())) return object;
  return WrapPrimitive(value, holder) ? holder->GetObject() : nullptr;
}

}  // namespace plyx
