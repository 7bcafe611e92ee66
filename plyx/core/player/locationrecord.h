#pragma once
// Movie and load locations: the location text, its scheme, host, port and
// path, and its kind. Bare file paths become "file:///" URLs, relative
// locations resolve against a base, and variables are sent URL-encoded.
#include <cstdint>

#include "plyx/classes/text/stringbuffer.h"

namespace plyx {

class PlayerCore;
class ScriptObject;

struct LocationRecord {
  // Kinds.
  static constexpr int32_t kRemote = 0;   // "http://" or "https://"
  static constexpr int32_t kLocal = 1;
  static constexpr int32_t kNetwork = 2;  // a share on a named host
  static constexpr int32_t kLocalMfp = 3;

  StringBuffer full;
  StringBuffer second;
  StringBuffer host;
  StringBuffer path;
  StringBuffer scheme;
  MemContext* context = nullptr;
  int32_t port = 80;
  int32_t kind = kLocal;
  uint32_t spare = 0;

  void Init(MemContext* memory);
  void Init(MemContext* memory, const char* text, const LocationRecord* base, bool resolve, const char* secondText);
  void Reset();
  void Assign(const LocationRecord& other);
  // Normalises a path or URL text and parses it.
  void SetFromPath(const char* text);
  // Takes the text as it is, or resolved against the base.
  void Set(const char* text, const LocationRecord* base, bool resolve);
  bool IsAbsoluteLocal() const;
  // A new copy of the full text ("" when empty).
  char* CopyText() const;

 private:
  void Parse();
};

// The relative text resolved against a base text into out.
void ResolveLocation(StringBuffer* out, const char* base, const char* relative, bool baseIsAbsoluteLocal);
// Letters and digits copied, a space as '+' with the flag, every other
// byte as %XX.
void UrlEncode(StringBuffer* out, const char* text, bool plusForSpace);
// The object's members as form data: '?' before the first pair of a
// buffer without '&', '=' or '?' (none with the flag), '&' between pairs;
// names beginning with '$' and hidden members are left out.
void AppendVariables(StringBuffer* out, PlayerCore* player, ScriptObject* object, bool noQuestionMark);

}  // namespace plyx
