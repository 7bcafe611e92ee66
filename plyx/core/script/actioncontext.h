#pragma once
// The frame of a running script function: its activation object (the local
// variables), registers, arguments, and the body that the interpreter runs.
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class ScriptObject;

struct ActionContext {
  // DefineFunction2 flags.
  static constexpr uint16_t kPreloadThis = 0x1;
  static constexpr uint16_t kSuppressThis = 0x2;
  static constexpr uint16_t kPreloadArguments = 0x4;
  static constexpr uint16_t kSuppressArguments = 0x8;
  static constexpr uint16_t kPreloadSuper = 0x10;
  static constexpr uint16_t kSuppressSuper = 0x20;
  static constexpr uint16_t kPreloadRoot = 0x40;
  static constexpr uint16_t kPreloadParent = 0x80;
  static constexpr uint16_t kPreloadGlobal = 0x100;
  // Call kinds.
  static constexpr uint8_t kCall = 1;
  static constexpr uint8_t kConstruct = 2;

  ActionContext* previous = nullptr;
  // The body queued for the interpreter.
  const uint8_t* body = nullptr;
  int32_t bodyLength = 0;
  ScriptValue activation;
  ScriptValue function;
  PlayerCore* player = nullptr;
  ScriptValue* args = nullptr;  // first argument first
  uint32_t argCount = 0;
  // The arguments array once built (or what a script assigned to
  // `arguments`); until then a read builds it from args.
  ScriptValue argumentsValue;
  bool argumentsBuilt = false;
  // The activation object carries the reading accessor for `arguments`.
  bool argumentsLazy = false;
  ScriptValue callerValue;  // the calling function, null without one
  ScriptValue thisValue;
  ScriptValue* registers = nullptr;
  uint8_t callKind = kCall;
  uint8_t registerCount = 0;
  // Few registers and arguments live in the record itself.
  static constexpr uint32_t kInlineValues = 8;
  ScriptValue inlineValues[kInlineValues];
  uint32_t inlineUsed = 0;

  // Room for count values: in the record while it lasts, else a block of
  // the context (null when out of memory).
  ScriptValue* TakeValues(MemContext* context, uint32_t count);

  void Release();

 private:
  // Clears count values of the record or frees their block.
  void ReleaseValues(ScriptValue* values, uint32_t count);
};

}  // namespace plyx
