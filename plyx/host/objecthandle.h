#pragma once
// Script objects and arrays read and built through handles: a handle holds
// its object rooted in its player's movie and runs every operation under
// the player's lock. Codes: 0 done, -1 failed, -12 absent (member or
// element missing, index out of range), -15 wrong type (values are never
// converted), -34 the handle's movie is gone, -35 a handle of another
// player (or of a movie that is gone) was given.
#include <cstdint>
#include <utility>

#include "plyx/host/valuehandle.h"

namespace plyx {

class ArrayHandle;
class HostPlayer;
class ScriptObject;

namespace PlyxResult {
constexpr int32_t kAbsent = -12;
constexpr int32_t kOtherPlayer = -35;
}  // namespace PlyxResult

// What ObjectHandle and ArrayHandle share: the held object and its copies.
class HeldObject {
 public:
  HeldObject() = default;
  HeldObject(const HeldObject& other);
  HeldObject& operator=(const HeldObject& other);
  ~HeldObject();

  bool Empty() const { return handle_ == nullptr; }
  void Swap(HeldObject& other) { std::swap(handle_, other.handle_); }
  // The player while the movie lives.
  PlyxApiPlayerImpl* Player() const { return handle_ ? handle_->Player() : nullptr; }
  // The held object as a value (null when empty), to store it in a member
  // or hand it to a script.
  const PlyxValueHandle* AsValue() const { return handle_; }
  // The number of entries of the object's own property table (-34 when
  // its movie is gone). Member walks run below it: entries without a
  // name answer -12 like the end would, so only the count ends a walk. For
  // an array it also bounds the elements that can exist.
  int32_t MemberCount() const;

 protected:
  // A new empty plain object or array of the player's current movie
  // context, with the prototype of its global class.
  void MakeNew(PlyxApiPlayerImpl* player, bool array);
  // Holds the object for the player (null: empty).
  void Hold(PlyxApiPlayerImpl* player, ScriptObject* object);
  // Runs op(core, object) under the lock while the movie lives; -34
  // otherwise.
  template <typename Op>
  int32_t Access(Op op) const;
  // 0 when the value handle belongs to the same live player, else -35.
  int32_t SamePlayer(const PlyxValueHandle& value) const;
  // Holds the value's object when it is one of the array kind asked and
  // the handle belongs to a live player: 0, -15 for another kind, -34 for
  // a gone movie.
  int32_t HoldValue(const PlyxValueHandle& value, bool array);
  // Holds what a member or element read gave into out: -15 unless it is an
  // object whose array kind is as asked.
  int32_t TakeObject(const ScriptValue& value, bool array, HeldObject* out) const;
  // The held object (under the lock), or null.
  ScriptObject* Object() const;

 private:
  void Reset();
  PlyxValueHandle* handle_ = nullptr;
};

class ObjectHandle : public HeldObject {
 public:
  ObjectHandle() = default;
  static ObjectHandle Create(PlyxApiPlayerImpl* player);
  // The object a value handle holds (an argument of a class, say); empty
  // unless it is an object that is not an array. The code (0, -15, -34)
  // goes to result when given.
  static ObjectHandle FromValue(const PlyxValueHandle& value, int32_t* result = nullptr);

  int32_t GetNumber(const char* name, double* out) const;
  int32_t GetBoolean(const char* name, bool* out) const;
  // The member's text in UTF-16; -15 for another kind or when the copy
  // cannot be made.
  int32_t GetString(const char* name, PlyxWideString* out) const;
  int32_t GetObject(const char* name, ObjectHandle* out) const;
  int32_t GetArray(const char* name, ArrayHandle* out) const;
  int32_t GetValue(const char* name, PlyxValueHandle* out) const;
  int32_t SetValue(const char* name, const PlyxValueHandle& value);
  int32_t SetObject(const char* name, const ObjectHandle& object);
  // The index-th entry of the object's own property table (MemberCount
  // entries): -12 past the table or for an entry without a name, -15 for a
  // hidden entry; else its name and its value, read as every member is
  // (a getter runs).
  int32_t GetMemberAt(uint32_t index, PlyxByteString* name, PlyxValueHandle* value) const;
};

class ArrayHandle : public HeldObject {
 public:
  ArrayHandle() = default;
  static ArrayHandle Create(PlyxApiPlayerImpl* player);
  // The array a value handle holds; empty for any other value.
  static ArrayHandle FromValue(const PlyxValueHandle& value, int32_t* result = nullptr);

  // The member "length" truncated, when it is a number; else -1 (or -34).
  int32_t GetLength() const;
  int32_t GetNumber(int32_t index, double* out) const;
  int32_t GetValue(int32_t index, PlyxValueHandle* out) const;
  // Stores the value's object at the index (-1 when it is no object).
  int32_t SetObject(int32_t index, const PlyxValueHandle& value);
};

// Arguments for a call: count value handles of one player, undefined at
// first.
class ArgumentList {
 public:
  ArgumentList(PlyxApiPlayerImpl* player, uint32_t count);
  ~ArgumentList();
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  // False when the entries could not all be made.
  bool Valid() const { return count_ == 0 || items_ != nullptr; }
  uint32_t Count() const { return count_; }
  PlyxValueHandle* At(uint32_t index) const { return index < count_ && items_ ? items_[index] : nullptr; }
  // -12 when the index is not below the count or the value belongs to
  // another player.
  int32_t Set(uint32_t index, const PlyxValueHandle& value);

 private:
  void Release();

  PlyxApiPlayerImpl* player_;
  PlyxValueHandle** items_ = nullptr;
  uint32_t count_;
};

// Calls the function value with the array's elements as arguments: 0 when
// the call ran, else -1 (an element missing, another player's handle, a
// value that is no function).
int32_t CallWithArgumentArray(const PlyxValueHandle& function, const ArrayHandle& array);

}  // namespace plyx
