// Sound objects (group 500).
#include "plyx/classes/natives/soundnatives.h"

#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Called as the native destructor of a Sound object, with data holding the record pointer that the
// constructor stored. The target text is freed first because the record holds the pointer to it.
void FreeSoundRecord(ScriptObject* object, uintptr_t data) {
  (void)object;
  auto* record = reinterpret_cast<SoundRecord*>(data);
  if (!record) return;
  if (record->target) PlyxMem::FreeEntry(record->target);
  PlyxMem::FreeEntry(record);
}

}  // namespace

SoundRecord* SoundRecordOf(const ScriptObject* object) {
  // The stored word has no type of its own, so the class kind is what makes the cast below valid.
  if (!object || object->ClassKind() != kClassSound || !object->Native()) return nullptr;
  return reinterpret_cast<SoundRecord*>(object->Native()->userData);
}

void SoundNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 16) {
    if (!call.self) return;
    auto* record = static_cast<SoundRecord*>(PlyxMem::Alloc(sizeof(SoundRecord), alignof(SoundRecord), player->Context()));
    // Leaving before SetClassKind means SoundRecordOf finds nothing for this object, so its later
    // calls end without effect.
    if (!record) return;
    *record = SoundRecord{nullptr, -1, -1, false};
    if (call.argCount >= 1) {
      const uintptr_t w = call.args[0].Inner().word;
      // With undefined or null the target stays null, which the methods below take as level 0.
      if (w != ScriptValue::kUndefined && w != ScriptValue::kNull) {
        // A clip keeps its path; anything else is taken as a path text.
        StringBuffer path(player->Context());
        DisplayObject* display = call.args[0].GetDisplayObject();
        if (display && TargetPathText(&path, static_cast<SpriteInstance*>(display), '.')) {
          record->target = path.CopyOut();
        } else {
          // The record takes over this text; FreeSoundRecord releases it.
          record->target = player->ValueToString(call.args[0]);
        }
      }
    }
    call.self->SetClassKind(kClassSound);
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(record));
    call.self->SetNativeDestructor(&FreeSoundRecord);
    return;
  }
  SoundRecord* record = SoundRecordOf(call.self);
  if (!record) return;
  switch (index) {
    case 7: {  // attachSound(idName)
      if (call.argCount < 1) return;
      SpriteInstance* level0 = player->FindLevelRoot(0);
      // The path is looked up again on each call, so it follows whatever clip stands there now. A
      // path that leads nowhere gives null, and then nothing is attached or started.
      SpriteInstance* from = record->target ? FindChildByPath(player, level0, record->target) : level0;
      OwnedText name(player->ValueToString(call.args[0]));
      CharacterDef* def =
          from && name.text ? FollowImportLinks(SpriteInstance::FindExportFrom(from, name.text)) : nullptr;
      if (!def) return;
      // The id is kept rather than the definition; start looks it up again in the movie that the
      // target belongs to then.
      record->soundId = def->id;
      record->attached = true;
      ScriptValue getter, setter;
      // The getter is native 9 of this group; the setter value stays empty.
      if (MakeNative(player, 500, 9, false, &getter)) call.self->AddProperty("duration", getter, setter);
      getter.Clear();
      return;
    }
    case 8: {  // start(secondOffset, loops), on the target's movie or level 0
      if (!record->attached) return;
      SpriteInstance* level0 = player->FindLevelRoot(0);
      SpriteInstance* from = record->target ? FindChildByPath(player, level0, record->target) : level0;
      SpriteInstance* movie = from ? from->Root() : nullptr;
      CharacterDef* sound = movie ? movie->FindCharacter(static_cast<uint16_t>(record->soundId)) : nullptr;
      if (!sound) return;
      int32_t offset = 0;
      if (call.argCount >= 1) {
        OwnedText text(player->ValueToString(call.args[0]));
        // A value whose text is "undefined" counts as no offset and leaves 0, without going
        // through ToInt32.
        if (text.text && std::strcmp(text.text, "undefined") != 0) offset = player->ToInt32(call.args[0]);
      }
      const int32_t loops = call.argCount >= 2 ? player->ToInt32(call.args[1]) : 0;
      player->StartSound(sound, loops, from, offset);
      return;
    }
    case 9:  // duration: not known to the player
    default: return;
  }
}

}  // namespace plyx
