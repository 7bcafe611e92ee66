#pragma once
// The game's own script classes: a table of {class name, constructor} per
// player whose entries become native constructors in every movie's global
// object, the base of the native objects those constructors make, and the
// one path by which their methods run.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class PlayerCore;
class PlyxApiPlayerImpl;
class PlyxMovieHolder;
class PlyxPlayerOwner;
class PlyxValueHandle;
class ScriptObject;
struct ScriptValue;
class NativeScriptObject;

// A class constructor: a new native object for the script object, or null.
// The player's owner (the public handle) is player->Owner().
using GameClassConstructor = NativeScriptObject* (*)(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                                     PlyxValueHandle* const* args);
// A method: its result as a new handle for the caller (null reads as
// undefined).
using NativeMethod = PlyxValueHandle* (*)(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args);

class NativeScriptObject {
 public:
  NativeScriptObject(ScriptObject* object, PlyxApiPlayerImpl* player);
  virtual ~NativeScriptObject();
  NativeScriptObject(const NativeScriptObject&) = delete;
  NativeScriptObject& operator=(const NativeScriptObject&) = delete;

  // Stores a function under the name in the script object, replacing a
  // member of that name; the function runs the method. 0, or -1 when the
  // object's player (or its movie) is gone or memory ran out.
  int32_t BindMethod(const char* name, NativeMethod method);
  // The method bound with the index, null for an unknown index.
  NativeMethod MethodAt(uint32_t index) const { return index < methods_.Count() ? methods_[index] : nullptr; }
  uint32_t MethodCount() const { return methods_.Count(); }
  ScriptObject* Object() const { return object_; }
  // Null once the player is gone.
  PlyxApiPlayerImpl* Player() const;
  const char* ClassName() const { return className_ ? className_ : ""; }
  void SetClassName(const char* name) { className_ = name; }

 private:
  ScriptObject* object_;
  PlyxMovieHolder* player_;
  const char* className_ = nullptr;
  HostArray<NativeMethod> methods_;
};

class GameClassTable {
 public:
  struct Entry {
    PlyxByteString name;
    GameClassConstructor construct;
  };
  static constexpr uint32_t kReserved = 4;

  // The table of the player: "DataProvider", "TweenEx", "VideoPlayer",
  // "TextFieldManagerPrivate", in that order.
  GameClassTable(PlyxApiPlayerImpl* player, MemContext* memory);
  ~GameClassTable();
  GameClassTable(const GameClassTable&) = delete;
  GameClassTable& operator=(const GameClassTable&) = delete;

  uint32_t Count() const { return count_; }
  const Entry& operator[](uint32_t i) const { return entries_[i]; }
  // The entry of a class name (case counts), null when none: movies
  // register the classes they use by name.
  const Entry* Find(const char* name) const;
  // Defines each class as a native constructor of the global object, in
  // table order (the class index as its data). False out of memory.
  bool RegisterAll(PlayerCore* core, ScriptObject* global);
  // Null for an unknown index or a refusing constructor; otherwise the
  // object with its class name and "valueOf" and "toString" bound.
  NativeScriptObject* CreateInstance(ScriptObject* self, uint32_t index, uint32_t argc, PlyxValueHandle* const* args);
  // Names a new object after its class and binds "valueOf" and
  // "toString" on its script object.
  static void FinishInstance(NativeScriptObject* object, const char* className);
  // Null does nothing.
  void DestroyInstance(NativeScriptObject* object);
  // The method's result handle (the caller deletes it), null for none.
  PlyxValueHandle* CallMethod(NativeMethod method, NativeScriptObject* object, uint32_t argc,
                              PlyxValueHandle* const* args);

 private:
  PlyxApiPlayerImpl* player_;
  MemContext* memory_;
  Entry* entries_ = nullptr;
  uint32_t count_ = 0;
};

// The argument list of a native call: one value handle per argument and
// one for the result, all in the player's current movie.
struct PlyxArgumentList {
  PlyxApiPlayerImpl* player;
  PlyxValueHandle* result;
  PlyxValueHandle** items;
  uint32_t count;

  // Null out of memory.
  static PlyxArgumentList* Create(PlyxApiPlayerImpl* player, uint32_t count);
  static void Free(PlyxArgumentList* list);
  // Replaces the handle at index (below the count) by one of the value.
  void Set(uint32_t index, const ScriptValue& value);
  // Takes over a method's result handle (null keeps undefined).
  void SetResult(PlyxValueHandle* handle);
};

}  // namespace plyx
