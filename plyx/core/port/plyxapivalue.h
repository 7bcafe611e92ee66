#pragma once
// The record through which the host's public API passes script values in
// and out: the held value counts one reference.
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;

class PlyxApiValue {
 public:
  explicit PlyxApiValue(PlayerCore* player);
  PlyxApiValue(PlayerCore* player, const ScriptValue& value);
  PlyxApiValue(const PlyxApiValue& other);
  PlyxApiValue& operator=(const PlyxApiValue&) = delete;
  ~PlyxApiValue() { Reset(); }

  void Reset() { value_.Clear(); }
  void CopyTo(ScriptValue* out) const;
  const ScriptValue& Value() const { return value_; }
  PlayerCore* Player() const { return player_; }

  // 1 number, 0 undefined, 2 boolean, 3 string, 4 plain object, 5 array,
  // -1 anything else.
  int32_t GetType() const;

  // Each answers false and leaves the output alone for another kind.
  bool GetNumber(double* out) const;
  bool GetBoolean(bool* out) const;
  bool GetObject(ScriptObject** out) const;
  bool GetSprite(ScriptObject** out) const;
  // Hands a UTF-16 copy of a string to the callback; true when it accepts.
  using TextCallback = bool (*)(void* user, const char16_t* text);
  bool GetString(TextCallback callback, void* user) const;

  void SetNumber(double number);
  void SetBoolean(bool flag);
  void SetObject(ScriptObject* object);
  // A copy of any value.
  void Assign(const ScriptValue& value);
  // False when the text cannot be converted or memory runs out (the value
  // is then undefined).
  bool SetString(const char16_t* text);

 private:
  PlayerCore* player_;
  MemContext* context_;
  ScriptValue value_;
};

}  // namespace plyx
