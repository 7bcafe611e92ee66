/*
 * Converts between URL-encoded text and script objects, turns received bytes into text, and
 * assembles the header text of a request. DecodeUrlVariables and LoadedText both read through
 * DecodeUrlChar, which handles one character and reports how far to advance. LoadedText calls it
 * in raw mode, so that escaped separators survive for a later decode into variables. In code-page
 * mode bytes are collected untouched and converted only once a whole name, value or text is
 * complete. Nothing is kept between calls, and the texts returned belong to the caller.
 */
#include "plyx/core/loading/urlvars.h"

#include <cstring>

#include "plyx/classes/natives/objectnatives.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

using PlyxMem::OwnedText;
namespace {

int32_t Hex(char c) { return PlyxStr::HexDigitValue(static_cast<unsigned char>(c)); }

// One character of a URL-encoded text into out; returns the characters
// consumed. Raw keeps the escapes of the separators and '+' as written.
int32_t DecodeUrlChar(PlayerCore* player, const char* p, bool codePage, bool codePageEscapes, bool raw,
                      StringBuffer* out) {
  const char c = *p;
  if (c == '+') {
    out->AppendChar(raw ? '+' : ' ');
    return 1;
  }
  if (c == '%') {
    // p[2] is read only once p[1] is known to be a hex digit, so the terminator is never passed.
    // For "%4" at the end of the text, high is 4, low is -1 and the 2 returned lands on the
    // terminator.
    const int32_t high = p[1] ? Hex(p[1]) : -1;
    if (high < 0) return p[1] ? 2 : 1;  // dropped with the next character
    const int32_t low = p[2] ? Hex(p[2]) : -1;
    if (low < 0) return p[2] ? 3 : 2;
    const int32_t byte = high * 16 + low;
    // In raw mode "%3D" stays three characters, since a bare '=' would later count as a separator,
    // while "%41" gives 4 * 16 + 1 = 65 and comes out as 'A'.
    if (raw && (byte == '%' || byte == '&' || byte == '+' || byte == '=')) {
      for (int32_t i = 0; i < 3; ++i) out->AppendChar(p[i]);
    } else if (codePageEscapes && !codePage && !raw && byte >= 0x80) {
      // An escaped byte of the code page becomes its character.
      const char single[2] = {static_cast<char>(byte), 0};
      // Not done in code-page mode, where StoreVariable converts the finished name and value;
      // converting here too would do it twice.
      OwnedText utf8(PlyxStr::CodePageToUtf8(out->Context(), player, single));
      if (utf8.text) out->Append(utf8.text);
    } else {
      out->AppendChar(static_cast<char>(byte));
    }
    return 3;
  }
  const int32_t n = codePage ? 1 : PlyxStr::Utf8SequenceLength(static_cast<uint8_t>(c));
  // Starting at 1 keeps the callers' loops moving whatever n is. A UTF-8 sequence cut off by the
  // end of the text is copied as far as it goes.
  int32_t k = 1;
  while (k < n && p[k]) ++k;
  for (int32_t i = 0; i < k; ++i) out->AppendChar(p[i]);
  return k;
}

bool FindsCodePageSwitch(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (PlyxStr::CompareNoCaseN(p, "useCodepage", 11) != 0) continue;
    const char* q = p + 11;
    // With q on the terminator, q + 1 would lie outside the text, and no later match is possible.
    if (!*q) return false;
    if (PlyxStr::CompareNoCaseN(q + 1, "true", 4) == 0) return true;
  }
  return false;
}

void StoreVariable(PlayerCore* player, ScriptObject* target, const StringBuffer& name, const StringBuffer& value,
                   bool codePage) {
  // A pair without a name, such as "=5" or the gap in "a=1&&b=2", stores nothing. A name without a
  // value, as in "a&b=2", stores an empty string.
  if (name.Length() == 0) return;
  MemContext* context = player->Context();
  const char* valueText = value.Data() ? value.Data() : "";
  if (!codePage) {
    target->SetMemberString(name.Data(), valueText, true);
    return;
  }
  OwnedText n(PlyxStr::CodePageToUtf8(context, player, name.Data()));
  OwnedText v(PlyxStr::CodePageToUtf8(context, player, valueText));
  if (n.text && v.text) target->SetMemberString(n.text, v.text, true);
}

}  // namespace

bool UsesCodePage(PlayerCore* player) {
  ScriptObject* global = GetGlobalObject(player, false);
  if (!global) return false;
  ScriptValue system, flag;
  bool on = false;
  if (player->GetMemberByName(global, "System", &system) && system.GetObject() &&
      player->GetMemberByName(system.GetObject(), "useCodepage", &flag))
    on = player->ToBoolean(flag);
  system.Clear();
  flag.Clear();
  return on;
}

void DecodeUrlVariables(PlayerCore* player, ScriptObject* target, const char* text, bool codePage,
                        bool scanOnlyWithEscapes, bool codePageEscapes) {
  if (!text || !target) return;
  // Has to be settled before the first pair, because the mode decides how each byte is read. The
  // search can turn the mode on but never off.
  if (!(scanOnlyWithEscapes && !std::strchr(text, '%')) && FindsCodePageSwitch(text)) codePage = true;
  MemContext* context = player->Context();
  const char* p = text;
  while (*p) {
    // Only '&' ends a value, so "a=b=c" gives "a" the value "b=c". Separators are looked for in
    // the undecoded text, so "%26" adds an '&' to the value without ending it.
    StringBuffer name(context), value(context);
    while (*p && *p != '=' && *p != '&') p += DecodeUrlChar(player, p, codePage, codePageEscapes, false, &name);
    if (*p == '=') {
      ++p;
      while (*p && *p != '&') p += DecodeUrlChar(player, p, codePage, codePageEscapes, false, &value);
    }
    if (*p == '&') ++p;
    StoreVariable(player, target, name, value, codePage);
  }
}

char* LoadedText(PlayerCore* player, const uint8_t* bytes, int32_t count, bool codePage, bool unescape) {
  MemContext* context = player->Context();
  if (!bytes || count < 0) count = 0;
  // A text with a byte-order mark returns early, here and in the UTF-16 branch, so neither
  // unescape nor codePage has an effect on it.
  if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return PlyxStr::DuplicateN(context, reinterpret_cast<const char*>(bytes + 3), static_cast<size_t>(count - 3));
  if (count >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    const bool big = bytes[0] == 0xFE;
    // An odd last byte is ignored: 7 bytes give (7 - 2) / 2 = 2 units. The buffer holds one more
    // for the terminator.
    const int32_t units = (count - 2) / 2;
    auto* wide = static_cast<char16_t*>(MemContext::Alloc(context, sizeof(char16_t) * (static_cast<size_t>(units) + 1)));
    if (!wide) return nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < units; ++i) {
      const uint8_t a = bytes[2 + 2 * i], b = bytes[3 + 2 * i];
      const char16_t unit = static_cast<char16_t>(big ? (a << 8) | b : (b << 8) | a);
      if (unit == 0) break;
      wide[n++] = unit;
    }
    wide[n] = 0;
    char* out = PlyxStr::WideToUtf8(context, wide, false);
    PlyxMem::FreeEntry(wide);
    return out;
  }
  OwnedText raw(PlyxStr::DuplicateN(context, reinterpret_cast<const char*>(bytes), static_cast<size_t>(count)));
  if (!raw.text) return nullptr;
  if (unescape) {
    StringBuffer decoded(context);
    // Reads byte by byte whatever codePage says, so the bytes pass through unconverted and the
    // conversion below also covers those that were escaped.
    for (const char* p = raw.text; *p;) p += DecodeUrlChar(player, p, true, false, true, &decoded);
    OwnedText d(decoded.CopyOut());
    if (!d.text) return nullptr;
    PlyxMem::FreeEntry(raw.text);
    raw.text = d.text;
    // The buffer now belongs to raw alone and must be detached from d, just as raw gives up its
    // text below before returning it.
    d.text = nullptr;
  }
  if (codePage) return PlyxStr::CodePageToUtf8(context, player, raw.text);
  char* out = raw.text;
  raw.text = nullptr;
  return out;
}

void EncodeObjectVariables(PlayerCore* player, ScriptObject* object, bool codePage, StringBuffer* out) {
  if (!object) return;
  MemContext* context = player->Context();
  bool first = true;
  auto it = object->GetMemberIterator();
  for (PropertySlot* slot = it.Current(); slot; slot = it.Next()) {
    if (!slot->name || (slot->flags & PropertySlot::kDontEnum)) continue;
    OwnedText value(player->ValueToString(slot->value));
    if (!value.text) continue;
    const char* name = ScriptAtomRef::GetChars(slot->name);
    // In code-page mode the code page's bytes are escaped.
    OwnedText nameBytes(codePage ? PlyxStr::Utf8ToCodePage(context, player, name) : nullptr);
    OwnedText valueBytes(codePage ? PlyxStr::Utf8ToCodePage(context, player, value.text) : nullptr);
    if (codePage && (!nameBytes.text || !valueBytes.text)) continue;
    OwnedText n(EscapeText(context, codePage ? nameBytes.text : name));
    OwnedText v(EscapeText(context, codePage ? valueBytes.text : value.text));
    if (!n.text || !v.text) continue;
    // first changes only when a pair is ready to be written, so skipped members leave no stray
    // '&'.
    if (!first) out->AppendChar('&');
    first = false;
    out->Append(n.text);
    out->AppendChar('=');
    out->Append(v.text);
  }
}

bool IsAllowedHeaderName(const char* name) {
  static const char* const kReserved[] = {
      "Accept-Ranges", "Age", "Allow", "Allowed", "Connection", "Content-Length", "Content-Location",
      "Content-Range", "ETag", "Host", "Last-Modified", "Location", "Max-Forwards", "Proxy-Authenticate",
      "Proxy-Authorization", "Public", "Range", "Referer", "Retry-After", "Server", "TE", "Trailer",
      "Transfer-Encoding", "Upgrade", "URI", "User-Agent", "Vary", "Via", "Warning", "WWW-Authenticate", "GET",
      "POST", "PUT", "DELETE", "OPTIONS", "TRACE", "x-flash-version", "Accept-Charset", "Accept-Encoding", "Date",
      "Expect", "Keep-Alive", "CONNECT", "Cookie", "HEAD", "Request-Range", "Authorization", "Proxy-Connection"};
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c <= 32 || c == 127 || c == ':') return false;
  }
  // "Content-type" is not in the list, which is what lets BuildHeaderText accept it as a
  // replacement.
  for (const char* reserved : kReserved)
    if (PlyxStr::EqualsNoCase(name, reserved)) return false;
  return true;
}

char* BuildHeaderText(PlayerCore* player, const char* contentType, ScriptObject* headerArray) {
  MemContext* context = player->Context();
  bool clean = contentType && *contentType;
  for (const char* p = contentType; clean && *p; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c < 32 || c == 127) clean = false;
  }
  OwnedText type(PlyxStr::Duplicate(context, clean ? contentType : "application/x-www-form-urlencoded"));
  if (!type.text) return nullptr;
  // Header lines are gathered apart from the type, because a later pair may still replace the type
  // and the type has to come first.
  StringBuffer lines(context);
  if (headerArray) {
    const int32_t n = TruncateToInt32(headerArray->GetLength());
    // A last name without a value is ignored: with n = 5 the pairs start at 0 and 2, and element 4
    // is not read.
    for (int32_t i = 0; i + 1 < n; i += 2) {
      ScriptValue name, value;
      headerArray->GetElement(i, &name);
      headerArray->GetElement(i + 1, &value);
      const char* nameText = name.Inner().GetChars();
      const char* valueText = value.Inner().GetChars();
      const bool strings = name.Inner().GetType() == ScriptValue::kString &&
                           value.Inner().GetType() == ScriptValue::kString && nameText && valueText;
      if (strings && IsAllowedHeaderName(nameText)) {
        if (PlyxStr::EqualsNoCase(nameText, "Content-type")) {
          // Copied before the old type is freed, so a failed copy keeps the earlier type. The last
          // such pair wins.
          char* replaced = PlyxStr::Duplicate(context, valueText);
          if (replaced) {
            PlyxMem::FreeEntry(type.text);
            type.text = replaced;
          }
        } else {
          lines.Append("\r\n");
          lines.Append(nameText);
          lines.Append(": ");
          lines.Append(valueText);
        }
      }
      name.Clear();
      value.Clear();
    }
  }
  StringBuffer text(context);
  text.Append(type.text);
  text.AppendBuffer(lines);
  return text.CopyOut();
}

}  // namespace plyx
