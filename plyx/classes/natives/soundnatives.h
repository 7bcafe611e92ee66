#pragma once
// Sound objects (group 500): the sound record of a Sound object and the
// symbol attached to it by export name.
#include <cstdint>

namespace plyx {

struct NativeCall;
class ScriptObject;

inline constexpr uint8_t kClassSound = 9;

struct SoundRecord {
  char* target;  // the target path given to the constructor, or null
  int32_t level;
  int32_t soundId;  // the attached sound's character id, -1 before
  bool attached;
};

void SoundNatives(NativeCall& call, uint32_t index);
// The record of a Sound object, else null.
SoundRecord* SoundRecordOf(const ScriptObject* object);

}  // namespace plyx
