#pragma once
// Texts of loads: URL-encoded variables in both directions, received bytes
// as text, and request headers.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
class StringBuffer;

// Whether System.useCodepage is set in the current domain.
bool UsesCodePage(PlayerCore* player);

// Decodes "name=value&..." pairs onto the object as string members ('+'
// is a space, "%XX" a byte; a '%' without two hex digits is dropped with
// the characters read). In code-page mode every byte is taken by itself
// and names and values are converted from the code page; "useCodepage"
// followed by any character and "true" (case ignored) anywhere in the text
// switches that mode on, unless scanOnlyWithEscapes is set and the text
// has no '%'. Outside that mode, codePageEscapes reads escaped bytes as
// characters of the code page.
void DecodeUrlVariables(PlayerCore* player, ScriptObject* target, const char* text, bool codePage,
                        bool scanOnlyWithEscapes, bool codePageEscapes);

// Received bytes as a new UTF-8 text: a UTF-8 byte-order mark is skipped,
// FE FF and FF FE mark UTF-16 big- and little-endian text, unmarked text is
// UTF-8 unless codePage is set (then it is converted from the code page).
// With unescape, %-escapes are decoded first, except those of '%', '&', '+'
// and '=' (so that a later decode still sees the separators). Null when out
// of memory.
char* LoadedText(PlayerCore* player, const uint8_t* bytes, int32_t count, bool codePage, bool unescape);

// The object's enumerable members as "name=value&..." (escaped, UTF-8 or,
// with codePage, the code page's bytes) appended to out.
void EncodeObjectVariables(PlayerCore* player, ScriptObject* object, bool codePage, StringBuffer* out);

// Request headers: names that scripts may not set (empty, a character at
// or below 32, 127 or ':', and the reserved names, ASCII case ignored).
bool IsAllowedHeaderName(const char* name);
// The header text: the content type (the form type unless a clean one is
// given), then "\r\n" name ": " value for each allowed pair of the array
// object (name, value, name, value...); a pair named "Content-type"
// replaces the content type. A new text, null when out of memory.
char* BuildHeaderText(PlayerCore* player, const char* contentType, ScriptObject* headerArray);

}  // namespace plyx
