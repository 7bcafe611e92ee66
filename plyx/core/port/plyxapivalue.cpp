/*
 * Wraps a script value with the player and memory context needed to copy or convert it for the
 * host. The typed getters answer false on a mismatch and leave the output untouched, while the
 * typed setters clear the old value first. Text is UTF-16 on the host's side and UTF-8 inside.
 */
#include "plyx/core/port/plyxapivalue.h"

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// A null player is accepted and gives a null context.
PlyxApiValue::PlyxApiValue(PlayerCore* player) : player_(player), context_(player ? player->Context() : nullptr) {}

PlyxApiValue::PlyxApiValue(PlayerCore* player, const ScriptValue& value) : PlyxApiValue(player) {
  value_.Assign(context_, value);
}

PlyxApiValue::PlyxApiValue(const PlyxApiValue& other) : PlyxApiValue(other.player_) {
  value_.Assign(context_, other.value_);
}

void PlyxApiValue::CopyTo(ScriptValue* out) const { out->Assign(context_, value_); }

// Integers and other numbers share code 1. Types without a case, sprite references among them,
// give -1, as do objects that are neither of class kind 0 nor arrays.
int32_t PlyxApiValue::GetType() const {
  switch (value_.GetType()) {
    case ScriptValue::kInteger:
    case ScriptValue::kNumber:
      return 1;
    case ScriptValue::kSpecial:
      return 0;
    case ScriptValue::kTypeBoolean:
      return 2;
    case ScriptValue::kString:
      return 3;
    case ScriptValue::kObject: {
      const uint8_t kind = value_.GetObject()->ClassKind();
      if (kind == 0) return 4;
      if (kind == ScriptObject::kClassArray) return 5;
      return -1;
    }
    default:
      return -1;
  }
}

bool PlyxApiValue::GetNumber(double* out) const {
  if (!value_.IsNumber()) return false;
  *out = value_.GetNumber();
  return true;
}

bool PlyxApiValue::GetBoolean(bool* out) const {
  if (value_.GetType() != ScriptValue::kTypeBoolean) return false;
  *out = value_.IsTrue();
  return true;
}

bool PlyxApiValue::GetObject(ScriptObject** out) const {
  ScriptObject* object = value_.GetObject();
  if (!object) return false;
  *out = object;
  return true;
}

bool PlyxApiValue::GetSprite(ScriptObject** out) const {
  if (value_.GetType() != ScriptValue::kSpriteRef) return false;
  *out = value_.GetSprite();
  return true;
}

// The wide text exists only during the callback, which must copy what it wants to keep. False can
// mean a wrong type, a failed conversion or a refusal by the callback.
bool PlyxApiValue::GetString(TextCallback callback, void* user) const {
  if (value_.GetType() != ScriptValue::kString || !callback) return false;
  char16_t* wide = PlyxStr::Utf8ToWide(context_, value_.GetChars());
  if (!wide) return false;
  const bool accepted = callback(user, wide);
  PlyxMem::FreeEntry(wide);
  return accepted;
}

void PlyxApiValue::SetNumber(double number) {
  value_.Clear();
  value_.SetNumber(context_, number);
}

void PlyxApiValue::SetBoolean(bool flag) {
  value_.Clear();
  value_.SetBoolean(flag);
}

void PlyxApiValue::Assign(const ScriptValue& value) { value_.Assign(context_, value); }

void PlyxApiValue::SetObject(ScriptObject* object) {
  value_.Clear();
  value_.SetObject(object);
}

bool PlyxApiValue::SetString(const char16_t* text) {
  // Cleared before the conversion, so a failure does not leave the old text behind.
  value_.Clear();
  char* utf8 = PlyxStr::WideToUtf8(context_, text, false);
  if (!utf8) return false;
  value_.SetChars(context_, utf8);
  PlyxMem::FreeEntry(utf8);
  // The type shows whether SetChars really stored a string.
  return value_.GetType() == ScriptValue::kString;
}

}  // namespace plyx
