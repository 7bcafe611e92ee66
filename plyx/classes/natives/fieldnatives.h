#pragma once
// The natives of text fields (group 104): the TextField accessors and
// methods, and createTextField of movie clips.
#include <cstdint>

namespace plyx {

struct CharacterDef;
struct NativeCall;
class PlayerCore;
class ScriptObject;
class SpriteInstance;

inline constexpr uint8_t kClassTextField = 2;
// The dictionary id of the definition-less field createTextField places.
inline constexpr uint16_t kScriptFieldCharacterId = 65529;
// Script-made fields lie from depth 0x4000 up to this one; a field is
// measured at it, out of their way.
inline constexpr int32_t kMeasuringFieldDepth = 0x104000;

// The movie's definition-less field character, made on first use; null
// when it cannot be made or the id holds a character of another kind.
CharacterDef* ScriptFieldCharacter(SpriteInstance* movie);

void TextFieldNatives(NativeCall& call, uint32_t index);  // group 104
// Makes a placed field's object a TextField: the class link, the
// accessors on the prototype (once), its "_listeners" and the creation
// report to the host's field listeners.
void ConstructTextFieldObject(PlayerCore* player, ScriptObject* field);

}  // namespace plyx
