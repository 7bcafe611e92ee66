#pragma once
// The global scope: the global object of each security domain, native
// functions bound to native-method groups, and the script forms ASnative
// and ASconstructor.
#include <cstdint>

namespace plyx {

class PlayerCore;
class ScriptObject;
struct ScriptValue;
struct NativeCall;

// The pseudo-level that stands for "_global".
inline constexpr int32_t kGlobalLevel = 15999;

// The global object of the current movie context's domain; with create
// set, built (SetUpGlobals) when it does not exist yet. Null without a
// current movie context or memory.
ScriptObject* GetGlobalObject(PlayerCore* player, bool create);
// Builds and populates the global object of the current domain.
bool SetUpGlobals(PlayerCore* player);
// A native function of a registered group with the method index as its
// data; out stays unchanged (undefined) when the group is not registered.
bool MakeNative(PlayerCore* player, uint32_t groupId, uint32_t index, bool asConstructor, ScriptValue* out);
// ASnative (data 0) and ASconstructor (data 1).
void NativeFactoryNatives(NativeCall& call, uint32_t data);
// Gives the object the prototype of the global class of that name, when
// the class exists.
void SetObjectPrototype(PlayerCore* player, ScriptObject* object, const char* className);
// Links a clip's object to the MovieClip class of the current domain (its
// hidden "constructor" and its prototype), building the domain's global
// object when it does not exist yet.
void LinkClipClass(PlayerCore* player, ScriptObject* clip);
// A timeline clip's object has no class until the clip is constructed;
// a member read before that links it to MovieClip. True when the object
// was such a clip's and is linked now.
bool LinkUnconstructedClip(PlayerCore* player, ScriptObject* object);
// Makes a clip's object an instance of a registered class as a
// construction would: the class's prototype and the hidden constructor
// link.
void LinkToRegisteredClass(PlayerCore* player, ScriptObject* clip, ScriptObject* cls);
// Makes the object an instance of the global class (its prototype and
// constructor), making a class that is created on first read.
void LinkClass(PlayerCore* player, ScriptObject* object, const char* className);

}  // namespace plyx
