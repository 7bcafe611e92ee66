#pragma once
// A value handle holds one script value of a movie so that the core keeps
// it alive, and reads or writes it under the player lock. Once its movie
// (or its player) is gone every operation answers -34 and changes nothing.
#include <cstdint>

#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class PlyxApiPlayerImpl;
class PlyxApiValue;
class PlyxLockHolder;
class PlyxMovieHolder;
struct ScriptValue;

class PlyxValueHandle {
 public:
  // A rooted copy of the value in the player's current movie (undefined
  // without a value).
  PlyxValueHandle(PlyxApiPlayerImpl* player, const ScriptValue* value);
  ~PlyxValueHandle();
  PlyxValueHandle(const PlyxValueHandle&) = delete;
  PlyxValueHandle& operator=(const PlyxValueHandle&) = delete;

  int32_t GetNumber(double* out);
  int32_t GetBoolean(bool* out);
  int32_t GetType(int32_t* out);
  // The text of a string value in UTF-16; -15 for another kind, -1 when
  // the copy cannot be made.
  int32_t GetString(PlyxWideString* out);
  int32_t SetString(const char16_t* text);
  int32_t SetNumber(double number);
  int32_t SetBoolean(bool flag);
  // The rooted value while its movie lives, else null (for handing a
  // result to the core inside one of its calls).
  const PlyxApiValue* LiveValue() const;

 private:
  // Runs op(owner) under the lock while the movie lives; -34 otherwise.
  template <typename Op>
  int32_t WhileLive(Op op);

  PlyxApiValue* value_ = nullptr;
  PlyxMovieHolder* holder_ = nullptr;
  PlyxLockHolder* lock_ = nullptr;
};

}  // namespace plyx
