/*
 * Checks and converts the values a script passes to native classes, and wraps native answers in
 * new handles. ValueOf comes first: it turns a handle into the live value, or null, and the type
 * tests and object filters take that null and simply fail, so callers need no check in between.
 * Numbers are brought into 32 bits and string values widened. The result makers build a handle
 * with new and give null when memory runs out.
 */
#include "plyx/host/scriptargs.h"

#include <cmath>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/valuehandle.h"

namespace plyx::ScriptArgs {

const ScriptValue* ValueOf(const PlyxValueHandle* handle) {
  const PlyxApiValue* live = handle ? handle->LiveValue() : nullptr;
  return live ? &live->Value() : nullptr;
}

bool IsNumber(const ScriptValue* v) { return v && v->IsNumber(); }
bool IsBoolean(const ScriptValue* v) { return v && v->GetType() == ScriptValue::kTypeBoolean; }
bool IsString(const ScriptValue* v) { return v && v->GetType() == ScriptValue::kString; }

ScriptObject* PlainObject(const ScriptValue* v) {
  if (!v || v->GetType() != ScriptValue::kObject) return nullptr;
  ScriptObject* object = v->GetObject();
  // Callable objects of kind 0 pass as well; Function builds on that.
  return object && object->ClassKind() == 0 && !object->GetDisplayObject() ? object : nullptr;
}

ScriptObject* Array(const ScriptValue* v) {
  ScriptObject* object = v && v->GetType() == ScriptValue::kObject ? v->GetObject() : nullptr;
  return object && object->ClassKind() == ScriptObject::kClassArray ? object : nullptr;
}

ScriptObject* Function(const ScriptValue* v) {
  ScriptObject* object = PlainObject(v);
  return object && object->IsCallable() ? object : nullptr;
}

int32_t Truncate(double number) {
  // The negated test also catches NaN, which fails both comparisons after it and gives 0. 3e9
  // becomes INT32_MAX and -3e9 INT32_MIN, since casting a value out of range is undefined.
  if (!(std::fabs(number) < 2147483648.0)) return number >= 2147483648.0 ? INT32_MAX : (number < 0 ? INT32_MIN : 0);
  return static_cast<int32_t>(number);
}

bool Member(PlayerCore* core, ScriptObject* object, const char* name, ScriptValue* out) {
  if (!core || !object) return false;
  // An absent member reads as undefined.
  core->GetMemberByName(object, name, out);
  return true;
}

bool WideText(const ScriptValue& v, PlyxWideString* out) {
  if (v.GetType() != ScriptValue::kString) return false;
  char16_t* wide = PlyxStr::Utf8ToWide(out->Context(), v.GetChars());
  if (!wide) return false;
  const bool assigned = out->AssignZ(wide);
  // The widened text is temporary and is freed whether or not the assignment worked.
  PlyxMem::FreeEntry(wide);
  return assigned;
}

PlyxValueHandle* Undefined(PlyxApiPlayerImpl* player) { return new (std::nothrow) PlyxValueHandle(player, nullptr); }

PlyxValueHandle* Number(PlyxApiPlayerImpl* player, double number) {
  PlyxValueHandle* handle = Undefined(player);
  if (handle) handle->SetNumber(number);
  return handle;
}

PlyxValueHandle* Boolean(PlyxApiPlayerImpl* player, bool flag) {
  PlyxValueHandle* handle = Undefined(player);
  if (handle) handle->SetBoolean(flag);
  return handle;
}

PlyxValueHandle* Value(PlyxApiPlayerImpl* player, const ScriptValue& value) {
  return new (std::nothrow) PlyxValueHandle(player, &value);
}

}  // namespace plyx::ScriptArgs
