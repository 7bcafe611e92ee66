#pragma once
// The natives of text fields (group 104): the TextField accessors and
// methods, and createTextField of movie clips.
#include <cstdint>

namespace plyx {

struct NativeCall;
class PlayerCore;
class ScriptObject;

inline constexpr uint8_t kClassTextField = 2;
// The dictionary id of the definition-less field createTextField places.
inline constexpr uint16_t kScriptFieldCharacterId = 65529;

void TextFieldNatives(NativeCall& call, uint32_t index);  // group 104
// Makes a placed field's object a TextField: the class link, the
// accessors on the prototype (once), its "_listeners" and the creation
// report to the host's field listeners.
void ConstructTextFieldObject(PlayerCore* player, ScriptObject* field);

}  // namespace plyx
