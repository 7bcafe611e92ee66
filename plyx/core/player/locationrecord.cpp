/*
 * Splits location text into scheme, host, port, path and kind, and builds the text of new
 * locations. Set and SetFromPath first fill `full`, then Parse derives the other parts from it, so
 * a change to `full` alone leaves them stale. Set can pass the text through ResolveLocation with a
 * base before that. The buffers work on the memory context given to Init, which therefore comes
 * first. UrlEncode and AppendVariables stand apart from the record and append form data to a
 * buffer of the caller.
 */
#include "plyx/core/player/locationrecord.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

const char* const kUrlPrefixes[] = {"http://", "https://", "ftp://",  "file://", "mk:@MSITStore:",
                                    "Ms-its:", "mhtml:",   "wmhtml:", "vnd.ms.wmhtml:", "etc:",
                                    "ms-help:", "hcp:",    "msencdata:"};

bool StartsNoCase(const char* text, const char* prefix) {
  return PlyxStr::CompareNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSlash(char c) { return c == '/' || c == '\\'; }
// Accepts "c:" and the URL spelling "c|". The second character is read only after a letter, so an
// empty text is not read past its end.
bool DriveAt(const char* t) { return IsLetter(t[0]) && (t[1] == ':' || t[1] == '|'); }
int32_t HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four dotted decimal groups up to 255 in 10/8, 172.16/12 or 192.168/16.
bool IsPrivateIpv4(const char* name, int32_t length) {
  int32_t groups[4] = {};
  int32_t count = 0;
  int32_t digits = 0;
  // Runs one place past the end with a made-up '.', so the last group is closed by the same branch
  // as the others. "10..1" fails on its empty group, and "10.0.0.1." fails because that extra dot
  // finds no digits.
  for (int32_t i = 0; i <= length; ++i) {
    const char c = i < length ? name[i] : '.';
    if (c == '.') {
      if (digits == 0 || count == 4) return false;
      ++count;
      digits = 0;
    } else if (IsDigit(c)) {
      // The count is tested before groups[count] is written, which keeps a fifth group out of the
      // array.
      if (count == 4 || ++digits > 3) return false;
      groups[count] = groups[count] * 10 + (c - '0');
      if (groups[count] > 255) return false;
    } else {
      return false;
    }
  }
  if (count != 4) return false;
  return groups[0] == 10 || (groups[0] == 172 && groups[1] >= 16 && groups[1] <= 31) ||
         (groups[0] == 192 && groups[1] == 168);
}

// Drops the last path segment of the text (keeping its '/'), never going
// into the first `floor` characters.
void DropSegment(StringBuffer* text, int32_t floor) {
  int32_t n = text->Length();
  const char* d = text->Data();
  if (n > floor && d[n - 1] == '/') --n;
  while (n > floor && d[n - 1] != '/') --n;
  text->Truncate(n);
}

}  // namespace

void LocationRecord::Init(MemContext* memory) {
  context = memory;
  // Buffers are bound to their context when made.
  for (StringBuffer* b : {&full, &second, &host, &path, &scheme}) {
    b->~StringBuffer();
    new (b) StringBuffer(memory);
  }
  port = 80;
  kind = kLocal;
  spare = 0;
}

void LocationRecord::Init(MemContext* memory, const char* text, const LocationRecord* base, bool resolve,
                          const char* secondText) {
  Init(memory);
  Set(text, base, resolve);
  // Has to follow Set, whose Reset empties `second`.
  second.AssignCString(secondText ? secondText : "");
}

void LocationRecord::Reset() {
  full.Release();
  second.Truncate(0);
  host.Truncate(0);
  path.Truncate(0);
  scheme.Truncate(0);
  kind = kLocal;
  port = 80;
}

// The context is not copied: the record goes on using its own memory.
void LocationRecord::Assign(const LocationRecord& other) {
  if (&other == this) return;
  full.Assign(other.full);
  second.Assign(other.second);
  host.Assign(other.host);
  path.Assign(other.path);
  scheme.Assign(other.scheme);
  port = other.port;
  kind = other.kind;
  spare = other.spare;
}

void LocationRecord::SetFromPath(const char* text) {
  Reset();
  if (!text) text = "";
  bool known = false;
  for (const char* prefix : kUrlPrefixes) known = known || StartsNoCase(text, prefix);
  if (known) {
    full.AssignCString(text);
  } else if (*text && !std::strchr(text, ':') && text[0] != '\\') {
    full.AssignCString("http://");
    full.Append(text);
  } else {
    full.AssignCString("file:///");
    const char* p = text;
    if (p[0] == '\\' && p[1] == '\\') ++p;
    for (; *p; ++p) {
      const uint8_t c = static_cast<uint8_t>(*p);
      if (c == ':') {
        full.AppendChar('|');
      } else if (c == '\\') {
        full.AppendChar('/');
      } else if (IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '.' || c >= 0x80) {
        full.AppendChar(static_cast<char>(c));
      } else {
        full.AppendChar('%');
        full.AppendHexByte(c);
      }
    }
  }
  Parse();
}

void LocationRecord::Set(const char* text, const LocationRecord* base, bool resolve) {
  Reset();
  if (!text) text = "";
  if (base) {
    // Parse sets the kind just for some forms of text, so text without a scheme keeps the kind of
    // its base. The base must be another record, since Reset has already emptied this one.
    kind = base->kind;
    if (resolve) {
      const char* baseText = base->full.Data() ? base->full.Data() : "";
      ResolveLocation(&full, baseText, text, base->IsAbsoluteLocal());
      Parse();
      return;
    }
  }
  full.AssignCString(text);
  Parse();
}

void LocationRecord::Parse() {
  port = 80;
  StringBuffer text(context);
  const char* given = full.Data() ? full.Data() : "";
  if (DriveAt(given)) text.AssignCString("file://");
  text.Append(given);
  const char* t = text.Data() ? text.Data() : "";
  host.Truncate(0);
  path.Truncate(0);
  if (StartsNoCase(t, "file://") && std::strlen(t + 7) > 1) {
    kind = kLocal;
    scheme.AssignCString("file://");
    const char* p = t + 7;
    // One slash before a drive is dropped, but two are kept, as they mark a share for the test
    // further down.
    if (p[0] == '/' && p[1] != '/') ++p;
    bool barDone = false;
    for (; *p; ++p) {
      if (*p == '|' && !barDone) {
        path.AppendChar(':');
        barDone = true;
      } else if (*p == '%') {
        const int32_t hi = HexValue(p[1]);
        // The second digit is read only when the first is valid, so a '%' at the very end is not
        // read past. A broken escape ends the path there.
        const int32_t lo = hi < 0 ? -1 : HexValue(p[2]);
        if (lo < 0) break;
        path.AppendChar(static_cast<char>(hi * 16 + lo));
        p += 2;
      } else {
        path.AppendChar(*p);
      }
    }
  } else if (StartsNoCase(t, "http://") || StartsNoCase(t, "https://")) {
    const bool secure = StartsNoCase(t, "https://");
    kind = kRemote;
    scheme.AssignCString(secure ? "https://" : "http://");
    if (secure) port = 443;
    const char* p = t + (secure ? 8 : 7);
    const char* end = p;
    while (*end && *end != '/') ++end;
    const char* colon = p;
    while (colon < end && *colon != ':') ++colon;
    host.AssignN(p, static_cast<int32_t>(colon - p));
    if (colon < end) {
      int32_t value = 0;
      for (const char* q = colon + 1; q < end && IsDigit(*q) && value < 100000; ++q) value = value * 10 + (*q - '0');
      port = value;
    }
    for (const char* q = end; *q; ++q)
      if (!(*q == '/' && path.Length() > 0 && path.Data()[path.Length() - 1] == '/')) path.AppendChar(*q);
  } else {
    const char* sep = std::strstr(t, "://");
    if (sep) {
      scheme.AssignN(t, static_cast<int32_t>(sep - t) + 3);
      path.AssignCString(sep + 3);
    } else {
      scheme.AssignCString("file://");
      path.AssignCString(t);
    }
  }

  const char* pd = path.Data() ? path.Data() : "";
  if (path.Length() > 2 && IsSlash(pd[0]) && IsSlash(pd[1])) {
    const char* name = pd + 2;
    int32_t n = 0;
    bool allDigits = true;
    bool dotted = false;
    while (name[n] && !IsSlash(name[n])) {
      allDigits = allDigits && IsDigit(name[n]);
      dotted = dotted || name[n] == '.';
      ++n;
    }
    if (n > 0 && (allDigits || dotted) && !IsPrivateIpv4(name, n)) {
      kind = kNetwork;
      host.AssignN(name, n);
      // The name points into the path's own storage, so the rest is copied out before the path is
      // overwritten.
      StringBuffer rest(context, name + n);
      path.Assign(rest);
    }
  }
  const char* fp = path.Data() ? path.Data() : "";
  const int32_t len = path.Length();
  if (kind == kLocal && len > 3 && PlyxStr::CompareNoCase(fp + len - 4, ".mfp") == 0) kind = kLocalMfp;
}

// For remote and network kinds this tells whether a host is known. Set hands the answer to
// ResolveLocation, so an http base with a host is also treated as a file whose last segment can be
// replaced.
bool LocationRecord::IsAbsoluteLocal() const {
  if (kind == kLocal || kind == kLocalMfp) {
    const char* t = full.Data() ? full.Data() : "";
    if (StartsNoCase(t, "file://")) t += 7;
    return t[0] == '/' || (t[0] == '\\' && t[1] == '\\') || DriveAt(t);
  }
  return host.Length() > 0;
}

char* LocationRecord::CopyText() const { return full.CopyOut(); }

void ResolveLocation(StringBuffer* out, const char* base, const char* relative, bool baseIsAbsoluteLocal) {
  if (!relative) relative = "";
  if (!base) base = "";
  const char* stop = relative;
  while (*stop && *stop != '/' && *stop != '?' && *stop != ':') ++stop;
  // A ':' ahead of any '/' or '?' means a scheme or drive, so the text stands alone. "a/b:c" is
  // still relative.
  if ((relative[0] == '\\' && relative[1] == '\\') || *stop == ':') {
    out->AssignCString(relative);
    return;
  }
  out->AssignCString(base);
  while (*relative == ' ') ++relative;
  int32_t hostEnd = 0;
  if (const char* slashes = std::strstr(base, "//")) {
    const char* end = std::strchr(slashes + 2, '/');
    if (end) {
      hostEnd = static_cast<int32_t>(end - base);
    } else {
      // Taken before the slash is added, so hostEnd is the index of that slash in both cases.
      hostEnd = out->Length();
      out->AppendChar('/');
    }
  }
  if (relative[0] == '/') {
    out->Truncate(hostEnd > 0 ? hostEnd + 1 : 0);
    for (;;) {
      if (relative[0] == '/')
        relative += 1;
      else if (relative[0] == '.' && relative[1] == '/')
        relative += 2;
      else if (relative[0] == '.' && relative[1] == '.' && relative[2] == '/')
        relative += 3;
      else
        break;
    }
  } else {
    // The base's query goes first, because a '/' inside it would be taken for the end of a
    // segment. A relative text that starts with '?' keeps the file name and replaces just the
    // query.
    if (const char* query = std::strchr(out->Data() ? out->Data() : "", '?'))
      out->Truncate(static_cast<int32_t>(query - out->Data()));
    if (baseIsAbsoluteLocal && relative[0] != '?') {
      const int32_t floor = hostEnd > 0 ? hostEnd + 1 : 0;
      DropSegment(out, floor);
      while (relative[0] == '.' && relative[1] == '.' && relative[2] == '/') {
        relative += 3;
        DropSegment(out, floor);
      }
    }
  }
  if (!baseIsAbsoluteLocal && out->Length() > 0 && *relative) {
    const size_t rl = std::strlen(relative);
    if (out->Data()[out->Length() - 1] != '/' && relative[rl - 1] != '/') out->AppendChar('/');
  }
  out->Append(relative);
}

void UrlEncode(StringBuffer* out, const char* text, bool plusForSpace) {
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) {
      out->AppendChar(static_cast<char>(c));
    } else if (c == ' ' && plusForSpace) {
      out->AppendChar('+');
    } else {
      out->AppendChar('%');
      out->AppendHexByte(c);
    }
  }
}

void AppendVariables(StringBuffer* out, PlayerCore* player, ScriptObject* object, bool noQuestionMark) {
  if (!object) return;
  bool found = false;
  // Any of the three marks means that the buffer already carries data, so "/p?x=1" goes on with
  // '&' and "/p" with '?'.
  for (int32_t i = out->Length(); i-- > 0 && !found;) {
    const char c = out->Data()[i];
    found = c == '&' || c == '=' || c == '?';
  }
  bool first = !found;
  auto it = object->GetMemberIterator();
  for (PropertySlot* slot = it.Current(); slot; slot = it.Next()) {
    const char* name = slot->name ? slot->name->Chars() : nullptr;
    if (!name || name[0] == '$' || (slot->flags & PropertySlot::kHidden)) continue;
    if (first) {
      if (!noQuestionMark) out->AppendChar('?');
      first = false;
    } else {
      out->AppendChar('&');
    }
    UrlEncode(out, name, true);
    out->AppendChar('=');
    char* value = player->ValueToString(slot->value);
    // UrlEncode adds nothing for a null text, which leaves the pair as "name=".
    UrlEncode(out, value, true);
    PlyxMem::FreeEntry(value);
  }
}

}  // namespace plyx
