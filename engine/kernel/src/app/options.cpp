// The option parser. Options are recognised by the start of their name over
// a fixed length, so longer names that begin with the word match too. An
// option either leaves the rest of its token to be skipped, or consumes
// exactly what it read and lets the scan go on right after it.
#include "kernel/app/options.h"

#include <climits>
#include <cstring>

#include "kernel/com/boot.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/services/renderer/setup.h"
#include "tollix/string/str.h"

namespace app {
Options g_Options;
}

namespace {

using app::g_Options;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Starts(const char* name, const char* word, size_t length) { return std::strncmp(name, word, length) == 0; }

bool StartsNoCase(const char* name, const char* word, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (Tollix::Str::ToUpperChar(name[i]) != Tollix::Str::ToUpperChar(word[i])) return false;
    if (name[i] == 0) return true;
  }
  return true;
}

// At most 31 digits, saturated; *end is left after the digits read.
int32_t ReadDigits(const char* p, const char** end) {
  int64_t value = 0;
  int count = 0;
  for (; IsDigit(*p) && count < 31; ++p, ++count) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  if (end) *end = p;
  return static_cast<int32_t>(value);
}

// An optional sign, then digits (the value of a ":" option); 0 without
// digits.
int32_t ReadSignedNumber(const char* p) {
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const int32_t value = ReadDigits(p, nullptr);
  return negative ? -value : value;
}

// Up to the next blank outside double quotes.
const char* SkipToken(const char* p) {
  bool quoted = false;
  for (; *p; ++p) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && IsSpace(*p)) break;
  }
  return p;
}

const char* ReadPlainWord(const char* p) {
  char* name = g_Options.m_BigName;
  const size_t capacity = sizeof(g_Options.m_BigName) - 1;
  size_t length = 0;
  if (*p == '"') {
    for (++p; *p && *p != '"'; ++p)
      if (length < capacity) name[length++] = *p;
    if (*p == '"') ++p;
  } else {
    for (; *p && !IsSpace(*p); ++p)
      if (length < capacity) name[length++] = *p;
  }
  name[length] = 0;
  return p;
}

// Appends [start, end) and then the suffix to a list of 511 characters; an
// entry that does not fit whole is dropped, so the list stays well formed.
void AppendEntry(char* list, size_t capacity, const char* prefix, const char* start, const char* end,
                 const char* suffix) {
  const size_t used = std::strlen(list);
  const size_t prefixLength = std::strlen(prefix);
  const size_t entryLength = static_cast<size_t>(end - start);
  const size_t suffixLength = std::strlen(suffix);
  if (used + prefixLength + entryLength + suffixLength > capacity - 1) return;
  char* out = list + used;
  std::memcpy(out, prefix, prefixLength);
  out += prefixLength;
  std::memcpy(out, start, entryLength);
  out += entryLength;
  std::memcpy(out, suffix, suffixLength);
  out[suffixLength] = 0;
}

const char* EndOfWord(const char* p) {
  while (*p && !IsSpace(*p)) ++p;
  return p;
}

// Returns where the scan goes on, or null when the rest of the token is
// skipped.
const char* ParseOption(const char* name) {
  app::Options& o = g_Options;
  if (Starts(name, "skipmips", 8)) {
    o.m_TextureMipSkip = name[8] == ':' ? ReadSignedNumber(name + 9) : 2;
    return nullptr;
  }
  if (StartsNoCase(name, "shareableSaveGame", 17)) {
    o.m_ShareableSaveGame = 1;
    return nullptr;
  }
  if (StartsNoCase(name, "forceaitarget", 13)) {
    const char* p = name + 13;
    if (*p != ':') return p;
    ++p;
    static const struct {
      const char* word;
      size_t length;
      int32_t target;
    } kTargets[] = {{"debug", 5, app::kScriptDebug},
                    {"release", 7, app::kScriptRelease},
                    {"optimized", 9, app::kScriptOptimized},
                    {"final", 5, app::kScriptFinal}};
    for (const auto& t : kTargets) {
      if (StartsNoCase(p, t.word, t.length)) {
        o.m_ScriptBuildTarget = t.target;
        return p + t.length;
      }
    }
    return EndOfWord(p);  // an unknown value is consumed with the option
  }
  if (StartsNoCase(name, "Region:", 7)) {
    const char* v = name + 7;
    if (StartsNoCase(v, "EU", 2))
      o.m_Region = 112;
    else if (StartsNoCase(v, "US", 2))
      o.m_Region = 1;
    else if (StartsNoCase(v, "JP", 2))
      o.m_Region = 2;
    else if (StartsNoCase(v, "GER", 3))
      o.m_Region = 64;
    return nullptr;
  }
  if (Starts(name, "shaderlog", 9)) {
    o.m_ShaderLogLevel = name[9] == ':' ? ReadSignedNumber(name + 10) : 1;
    return nullptr;
  }
  if (Starts(name, "cfg-define", 10)) {
    const char* end = EndOfWord(name + 10);
    AppendEntry(o.m_CfgDefines, sizeof(o.m_CfgDefines), "", name + 10, end, ";");
    return end;
  }
  if (Starts(name, "cfg-undef", 9)) {
    const char* end = EndOfWord(name + 9);
    AppendEntry(o.m_CfgUndefines, sizeof(o.m_CfgUndefines), "", name + 9, end, ";");
    return end;
  }
  if (Starts(name, "cfg-target", 10)) {
    const char* end = EndOfWord(name + 10);
    AppendEntry(o.m_CfgTarget, sizeof(o.m_CfgTarget), o.m_CfgTarget[0] ? "+" : "", name + 10, end, "");
    return end;
  }
  if (Starts(name, "nodirectXhardware", 17)) {
    o.m_NoHardwareDevice = 1;
    return name + 17;
  }
  if (Starts(name, "fullscreen", 10)) {
    o.m_FullScreen = 1;
    return name + 10;
  }
  if (Starts(name, "res", 3)) {
    const char* p = name + 3;
    if (IsDigit(*p)) o.m_Width = ReadDigits(p, &p);
    if ((*p == 'x' || *p == '*') && IsDigit(p[1])) o.m_Height = ReadDigits(p + 1, &p);
    return p;
  }
  if (Starts(name, "vsync", 5)) {
    const char* p = name + 5;
    o.m_VerticalSync = 1;
    if (*p == 'h') ++p;
    if (*p == ':' && IsDigit(p[1])) o.m_VerticalSync = ReadDigits(p + 1, &p);
    return p;
  }
  if (Starts(name, "maxdtframes", 11) || Starts(name, "forcedtframes", 13)) {
    const bool forced = name[0] == 'f';
    const char* p = name + (forced ? 13 : 11);
    if (*p == ':' && IsDigit(p[1])) {
      const float t = static_cast<float>(ReadDigits(p + 1, &p)) * app::kFrameSixtieth;
      (forced ? o.m_ForcedFrameTime : o.m_MaxFrameTime) = t;
    }
    return p;
  }
  if (Starts(name, "msaa", 4)) {
    const char* p = name + 4;
    o.m_MultisampleCount = 0;
    if (*p == ':' && IsDigit(p[1])) o.m_MultisampleCount = ReadDigits(p + 1, &p);
    return p;
  }
  if (Starts(name, "projectid", 9)) {
    const char* p = name + 9;
    if (*p != ':') return p;
    ++p;
    return p + APP_SelectProject(p);
  }
  if (Starts(name, "TextureCapture", 14)) {
    o.m_TextureCapture = 1;
    return name + 14;
  }
  if (Starts(name, "render", 6)) {
    const char* p = name + 6;
    o.m_RenderPath = -1;
    if (*p != ':') return p;
    const char* word = ++p;
    while (IsLetter(*p)) ++p;
    o.m_RenderPath = APP_RenderPathFromWord(word, static_cast<size_t>(p - word));
    return p;
  }
  if (Starts(name, "wog", 3) || Starts(name, "wol", 3)) {
    const char* p = name + 3;
    big::Key key = big::InvalidKey;
    for (; *p && !IsSpace(*p); ++p) {
      const char c = *p;
      if (IsDigit(c))
        key = key * 16 + static_cast<big::Key>(c - '0');
      else if (c >= 'a' && c <= 'f')
        key = key * 16 + static_cast<big::Key>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        key = key * 16 + static_cast<big::Key>(c - 'A' + 10);
    }
    o.m_StartWorldKey = key;
    return p;
  }
  // The online services component's test mode (no client, no thread).
  if (Starts(name, "nocorvixdummy", 13)) {
    o.m_CorvixDummy = 0;
    return name + 13;
  }
  if (Starts(name, "corvixdummy", 11)) {
    o.m_CorvixDummy = 1;
    return name + 11;
  }
  if (StartsNoCase(name, "nouniverse", 10)) {
    o.m_UniverseCheck = 0;
    return name + 10;
  }
  if (Starts(name, "nosectorender", 13)) {
    o.m_NoSectorRender = 1;
    return name + 13;
  }
  if (Starts(name, "nosectoapply", 12)) {
    o.m_NoSectorApply = 1;
    return name + 12;
  }
  if (Starts(name, "whiteambiant", 12)) {
    if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->SetWhiteAmbient(1);
    return name + 12;
  }
  if (Starts(name, "hiresshadowbuffer", 17)) {
    if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->SetHighResShadows(1);
    return name + 17;
  }
  if (Starts(name, "nocpp", 5)) {
    o.m_NativeScript = 0;
    return name + 5;
  }
  static const struct {
    const char* word;
    size_t length;
    uint32_t flags;
  } kSoundOptions[] = {{"soundnoengine", 11, app::kSoundNoEngine},  {"soundstub", 9, app::kSoundStub},
                       {"soundnodata", 11, app::kSoundNoData},      {"nosound", 7, app::kSoundNoData},
                       {"soundxaudio2dbglog", 18, app::kSoundDebugLog}, {"soundxaudio2dbgbreak", 20, app::kSoundDebugBreak},
                       {"soundcafedsp", 12, app::kSoundConsoleDsp}};
  for (const auto& s : kSoundOptions) {
    if (Starts(name, s.word, s.length)) {
      o.m_SoundFlags |= s.flags;
      // No engine means no data either.
      if (o.m_SoundFlags & app::kSoundNoEngine) o.m_SoundFlags |= app::kSoundNoData;
      return nullptr;
    }
  }
  if (StartsNoCase(name, "showTPInputs", 12)) {
    o.m_ShowTextProjectorInputs = 1;
    return nullptr;
  }
  if (Starts(name, "RagdollMaxCount", 15)) {
    o.m_RagdollMaxCount = name[15] == ':' ? ReadSignedNumber(name + 16) : 0;
    return nullptr;
  }
  if (StartsNoCase(name, "LimitFrame", 10)) {
    // The number must follow the token's first "=" inside the token; else
    // the option is ignored. The scan never leaves the option text.
    const char* end = SkipToken(name);
    const char* equals = static_cast<const char*>(std::memchr(name, '=', static_cast<size_t>(end - name)));
    if (!equals) return end;
    const char* digit = equals;
    while (digit < end && !IsDigit(*digit)) ++digit;
    if (digit == end) return end;
    const char* cursor = equals;
    o.m_FrameLimit = APP_ReadOptionNumber(&cursor);
    return cursor;
  }
  // The remaining recognised options (profilers, memory checks, socket
  // buffer sizes, pop-ups ...) set nothing that is read; like unknown
  // options, the rest of their token is skipped.
  return nullptr;
}

}  // namespace

int32_t APP_ReadOptionNumber(const char** cursor) {
  const char* p = *cursor;
  while (*p && !IsDigit(*p)) ++p;
  const int32_t value = ReadDigits(p, &p);
  *cursor = p;
  return value;
}

int32_t APP_RenderPathFromWord(const char* word, size_t length) {
  if (!word) return -1;
  if (length == 7 && StartsNoCase(word, "forward", 7)) return 1;
  if (length == 8 && StartsNoCase(word, "deferred", 8)) return 0;
  if (length == 12 && StartsNoCase(word, "lightprepass", 12)) return 2;
  return -1;
}

void APP_ParseCommandLine(const char* text) {
  const char* p = text ? text : "";
  for (;;) {
    while (IsSpace(*p)) ++p;
    if (!*p) break;
    if (*p != '/') {
      p = ReadPlainWord(p);
      continue;
    }
    const char* name = p + 1;
    const char* next = ParseOption(name);
    p = next ? next : SkipToken(name);
  }
  APP_BindFileSystem();
}
