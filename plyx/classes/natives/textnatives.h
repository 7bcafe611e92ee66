#pragma once
// The natives of text formats (group 110) and style sheets (group 113),
// with the style-sheet helpers that read CSS text, font-family lists and
// colours.
#include <cstdint>

namespace plyx {

struct NativeCall;
class PlayerCore;
class ScriptObject;
class StringBuffer;
class ScriptValue;
struct TextFormatRecord;

void TextFormatNatives(NativeCall& call, uint32_t index);  // group 110
void StyleSheetNatives(NativeCall& call, uint32_t index);  // group 113
// A new TextFormat object owning the record (it takes the record even when
// the object cannot be made: then the record is freed and false returned).
bool MakeTextFormatObject(PlayerCore* player, TextFormatRecord* record, ScriptValue* out);

namespace StyleSheetText {
// "#" and exactly six hexadecimal digits: the colour 0xRRGGBB, else -1.
int32_t ParseColor(const char* text);
// A font-family list with the generic names mapped to the player's device
// fonts ("serif" to "_serif" and so on), joined by ",", appended to out.
void ParseFontFamily(const char* text, StringBuffer* out);
// The rules of CSS text as members of result: one object per selector,
// holding its declarations as strings under their script names
// (font-size becomes fontSize). False on a syntax error or when out of
// memory (result then holds what was read so far).
bool ParseCss(PlayerCore* player, const char* text, ScriptObject* result);
}  // namespace StyleSheetText

}  // namespace plyx
