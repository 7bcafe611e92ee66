#pragma once
// Reading the arguments and members a script hands to the game's classes:
// typed views of a value handle's value, members by name, and results as
// new value handles.
#include <cstdint>

#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class PlayerCore;
class PlyxApiPlayerImpl;
class PlyxValueHandle;
class ScriptObject;
struct ScriptValue;

namespace ScriptArgs {

// The live value of a handle, null when the handle or its movie is gone.
const ScriptValue* ValueOf(const PlyxValueHandle* handle);
bool IsNumber(const ScriptValue* v);
bool IsBoolean(const ScriptValue* v);
bool IsString(const ScriptValue* v);
// An object that is neither an array, a clip nor another built-in kind.
ScriptObject* PlainObject(const ScriptValue* v);
ScriptObject* Array(const ScriptValue* v);
ScriptObject* Function(const ScriptValue* v);
// A number truncated toward zero into 32 bits (NaN gives 0).
int32_t Truncate(double number);
// The member's own or inherited value (undefined when absent); false when
// there is no object to read.
bool Member(PlayerCore* core, ScriptObject* object, const char* name, ScriptValue* out);
// The UTF-16 text of a string value.
bool WideText(const ScriptValue& v, PlyxWideString* out);

// Results: undefined, a number, a boolean, or a copy of a value.
PlyxValueHandle* Undefined(PlyxApiPlayerImpl* player);
PlyxValueHandle* Number(PlyxApiPlayerImpl* player, double number);
PlyxValueHandle* Boolean(PlyxApiPlayerImpl* player, bool flag);
PlyxValueHandle* Value(PlyxApiPlayerImpl* player, const ScriptValue& value);

}  // namespace ScriptArgs
}  // namespace plyx
