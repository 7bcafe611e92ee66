/*
 * Fills in object members from comma-separated name lists and serves a few small conversions. The
 * first two handlers resolve the target object from the first argument, then walk the list through
 * ForEachName, either changing flags on members that exist or creating members backed by natives.
 * The conversion handlers put their answer in call.result and leave it untouched when the
 * arguments do not fit. Text obtained from ValueToString is owned here, so each path either wraps
 * it in OwnedText or hands it to SetOwnedText, which frees it.
 */
#include "plyx/classes/natives/classnatives.h"

#include <cstring>

#include "plyx/classes/natives/objectnatives.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

using PlyxMem::OwnedText;

// Calls fn(name, length) for each comma-separated name of the list.
template <typename Fn>
void ForEachName(const char* list, Fn fn) {
  // Empty entries are dropped, so "a,,b" yields a and b. The callback gets a pointer into the list
  // with no terminator after the name, which is why callers copy it out first.
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (n > 0) fn(p, n);
    if (!comma) return;
    p = comma + 1;
  }
}

}  // namespace

void PropFlagsNatives(NativeCall& call, uint32_t index) {
  if (index != 0 || call.argCount < 3) return;
  PlayerCore* player = call.player;
  ScriptValue holder;
  ScriptObject* object = player->ToObject(call.args[0], &holder);
  if (!object) return;
  const uint32_t set = static_cast<uint32_t>(player->ToInt32(call.args[2])) & 0xFFFF;
  const uint32_t clear = call.argCount >= 4 ? static_cast<uint32_t>(player->ToInt32(call.args[3])) & 0xFFFF : 0;
  if (set == 0 && clear == 0) {
    object->SetLength(0, true);
  } else if (call.args[1].Inner().word == ScriptValue::kNull) {
    // A null name list selects every slot of the object.
    for (uint32_t i = 0; i < object->SlotCount(); ++i) {
      PropertySlot* slot = object->SlotAt(i);
      // Clearing comes first, so a bit in both masks ends up set: flags 7 with set 1 and clear 3
      // give 4, then 5.
      slot->flags = set | (slot->flags & ~clear);
    }
  } else {
    OwnedText names(player->ValueToString(call.args[1]));
    if (names.text) {
      char name[256];
      ForEachName(names.text, [&](const char* p, size_t n) {
        // An overlong name is skipped rather than cut, because a shortened one could match a
        // different member.
        if (n >= sizeof(name)) return;
        std::memcpy(name, p, n);
        name[n] = 0;
        if (PropertySlot* slot = object->FindMember(name)) slot->flags = set | (slot->flags & ~clear);
      });
    }
  }
  holder.Clear();
}

void SetNativeNatives(NativeCall& call, uint32_t index) {
  if (index > 1 || call.argCount <= 2) return;
  PlayerCore* player = call.player;
  ScriptValue holder;
  ScriptObject* object = player->ToObject(call.args[0], &holder);
  if (!object) return;
  const int32_t group = player->ToInt32(call.args[1]);
  uint32_t next = call.argCount >= 4 ? static_cast<uint32_t>(player->ToInt32(call.args[3])) : 0;
  OwnedText names(player->ValueToString(call.args[2]));
  if (names.text && group >= 0) {
    char name[256];
    ForEachName(names.text, [&](const char* p, size_t n) {
      uint32_t flags = 0;
      // A leading 6, 7 or 8 is a flag marker and not part of the name: "7foo" defines foo with
      // flag 0x400. Accessors lose the digit too, but the flag is used for plain functions only.
      if (*p >= '6' && *p <= '8') {
        flags = *p == '6' ? 0x80u : *p == '7' ? 0x400u : 0x8000u;
        ++p;
        --n;
      }
      // Returning here leaves next alone, so a skipped entry takes no method index: "a,6,b"
      // starting at 5 gives a index 5 and b index 6.
      if (n == 0 || n >= sizeof(name)) return;
      std::memcpy(name, p, n);
      name[n] = 0;
      if (index == 0) {
        ScriptValue fn;
        if (MakeNative(player, static_cast<uint32_t>(group), next, false, &fn))
          object->SetMember(name, fn, true, flags, true);
        fn.Clear();
        // Counts up even when MakeNative fails, which keeps the later names on their own indices.
        ++next;
        return;
      }
      // Each accessor uses two indices, getter first: "x,y" from 10 gives x 10 and 11, y 12 and
      // 13.
      ScriptValue getter, setter;
      MakeNative(player, static_cast<uint32_t>(group), next, false, &getter);
      MakeNative(player, static_cast<uint32_t>(group), next + 1, false, &setter);
      if (getter.GetObject()) object->AddProperty(name, getter, setter);
      getter.Clear();
      setter.Clear();
      next += 2;
    });
  }
  holder.Clear();
}

namespace {

// Stores an owned text as the result and frees it.
void SetOwnedText(NativeCall& call, char* text) {
  if (!text) return;
  call.result->SetChars(call.player->Context(), text);
  PlyxMem::FreeEntry(text);
}

}  // namespace

void ConstructorTestNatives(NativeCall& call, uint32_t /*index*/) {
  Interpreter* interpreter = call.player->Interp();
  call.result->SetBoolean(interpreter && interpreter->RunningAsConstructor());
}

void ConversionNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  // Index 4 converts the object it is called on; the other indices convert their single argument.
  if (index == 4) {
    ScriptValue self;
    if (call.self) self.SetObject(call.self);
    const double number = player->ToNumber(self);
    self.Clear();
    // Script numbers reach the radix as plain 32-bit integers.
    const int32_t radix = call.argCount >= 1 ? player->ToInt32(call.args[0]) : 10;
    SetOwnedText(call, radix < 2 || radix > 36 || radix == 10 ? player->NumberToText(number)
                                                              : IntegerToRadixText(player->Context(), number, radix));
    return;
  }
  if (index > 3 || call.argCount != 1) return;
  const ScriptValue& value = call.args[0];
  switch (index) {
    case 0: SetOwnedText(call, player->ValueToString(value)); break;
    case 1: call.result->SetNumber(player->Context(), player->ToNumber(value)); break;
    case 2: call.result->SetBoolean(player->ToBoolean(value)); break;
    default: {
      // Objects and sprite references come back as themselves and other primitives are wrapped,
      // while null and undefined produce no result.
      if (value.IsNullOrUndefined()) return;
      const uint32_t kind = value.Inner().GetType();
      if (kind == ScriptValue::kObject || kind == ScriptValue::kSpriteRef) {
        call.result->Assign(player->Context(), value);
        return;
      }
      ScriptValue wrapped;
      if (player->WrapPrimitive(value, &wrapped)) call.result->Assign(player->Context(), wrapped);
      wrapped.Clear();
      break;
    }
  }
}

void AsciiCaseNatives(NativeCall& call, uint32_t index) {
  ScriptValue self;
  if (call.self) self.SetObject(call.self);
  char* text = call.player->ValueToString(self);
  self.Clear();
  if (!text) return;
  // Only the ASCII letters change: every byte of a multi-byte sequence is
  // 0x80 or above and stays as it is.
  for (char* p = text; *p; ++p) {
    // The two tests need opposite index values, so a letter is never converted and then converted
    // back.
    if (index == 0 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    if (index != 0 && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  }
  SetOwnedText(call, text);
}

}  // namespace plyx
