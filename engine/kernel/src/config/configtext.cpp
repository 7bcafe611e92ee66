// The configuration text and its preprocessor. Nothing is parsed ahead:
// each lookup walks the text line by line, and the directives it passes
// update the defines and target records as it goes.
#include "kernel/config/configtext.h"

#include <algorithm>
#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/platform/folders.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/text/textroutines.h"
#include "tollix/string/str.h"

namespace {

constexpr uint32_t kMaxDefines = 256;
constexpr uint32_t kMaxTargets = 32;
// Size of the shared scratch buffer, which holds 1023 characters and a terminator; ReadIdentifier
// and CopyValue drop what lies beyond that.
constexpr uint32_t kScratchSize = 1024;
constexpr uint32_t kMacroTokenSize = 256;

// A begintarget block met by a walk. The full name joins the enclosing names with '+', so block B
// inside block A is "A+B". Records stay in a fixed array until CFG_Free, which keeps the parent
// pointers valid.
struct TargetRecord {
  char* m_pName;
  TargetRecord* m_pParent;
  char* m_pFullName;
};

struct Define {
  char* m_pName;
  TargetRecord* m_pTarget;  // current when it was defined
};

struct Macro {
  const char* m_pName;
  const char* m_pValue;
};

// Everything the lookups share. There is no lock, and string results point into m_Scratch, so a
// caller must copy a string before its next lookup.
struct ConfigState {
  char* m_pText = nullptr;
  Define m_Defines[kMaxDefines] = {};
  uint32_t m_DefineCount = 0;
  TargetRecord m_Targets[kMaxTargets] = {};
  uint32_t m_TargetCount = 0;
  // Null outside every block; a block's end goes back to the record's parent.
  TargetRecord* m_pCurrentTarget = nullptr;
  // Target blocks opened beyond the record limit: inactive, and closed
  // without leaving the current record.
  uint32_t m_OverflowDepth = 0;
  // Null stands for the default target, for which no target block is active.
  char* m_pTargetText = nullptr;
  Macro* m_pMacros = nullptr;  // names and values follow the entries in the same block
  uint32_t m_MacroCount = 0;
  // Position inside m_pText, or null once the walk has ended; it must be cleared whenever the text
  // is freed.
  const char* m_pMacroScan = nullptr;
  char m_Scratch[kScratchSize] = {};
  char m_MacroToken[kMacroTokenSize] = {};
};

ConfigState g_Config;

// Upper case is required here, because CFG_PlatformIndex raises only the caller's characters
// before comparing.
const char* const kPlatformNames[] = {"PC", "WII", "DURANGO", "ORBIS", "CAFE", "EDITOR"};
constexpr int32_t kPlatformCount = 6;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsConfigLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsConfigDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifier(char c) { return IsConfigLetter(c) || IsConfigDigit(c) || c == '_'; }
bool IsLineEnd(char c) { return c == 0 || c == '\n' || c == '\r'; }

void Free(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(block);
}

// NAME of a directive: optional blanks, then letters, digits and '_' (at
// most 1023 characters are kept) into the scratch buffer.
const char* ReadIdentifier(const char* p) {
  while (IsBlank(*p)) ++p;
  uint32_t n = 0;
  for (; IsIdentifier(*p); ++p)
    if (n < kScratchSize - 1) g_Config.m_Scratch[n++] = *p;
  g_Config.m_Scratch[n] = 0;
  // The result is the shared buffer itself, so CFG_AddDefine has to copy the name before storing
  // it.
  return g_Config.m_Scratch;
}

// A block is active when its full name is a prefix of the selected target, ignoring case. With
// target "A+B", both block "A" and its inner block "A+B" are active, while "A+C" is not.
bool IsTargetActive(const TargetRecord* record) {
  const char* text = g_Config.m_pTargetText;
  return text && Str_FindNoCase(text, record->m_pFullName) == text;
}

// Enters a block and tells whether its lines count. Since each lookup walks the text again, a full
// name seen before reuses its record instead of taking another slot.
bool BeginTarget(const char* name) {
  ConfigState& c = g_Config;
  // Inside a block that got no record, nested blocks are only counted, so that each endtarget
  // closes its own begintarget.
  if (c.m_OverflowDepth != 0) {
    ++c.m_OverflowDepth;
    return false;
  }
  TargetRecord* current = c.m_pCurrentTarget;
  const size_t nameLength = std::strlen(name);
  // Offset at which the name goes, including room for the '+'. For a current record "A+B" it is 4:
  // the '+' lands at index 3 and the name starts at 4.
  const size_t parentLength = current ? std::strlen(current->m_pFullName) + 1 : 0;
  char full[kScratchSize * 2];
  // The sum leaves out the terminator, so a sum equal to the buffer size is already too long.
  if (parentLength + nameLength >= sizeof(full)) {
    ++c.m_OverflowDepth;
    return false;
  }
  if (current) {
    std::memcpy(full, current->m_pFullName, parentLength - 1);
    full[parentLength - 1] = '+';
  }
  std::memcpy(full + parentLength, name, nameLength + 1);
  for (uint32_t i = 0; i < c.m_TargetCount; ++i) {
    if (std::strcmp(c.m_Targets[i].m_pFullName, full) == 0) {
      c.m_pCurrentTarget = &c.m_Targets[i];
      return IsTargetActive(c.m_pCurrentTarget);
    }
  }
  if (c.m_TargetCount == kMaxTargets) {
    ++c.m_OverflowDepth;
    return false;
  }
  char* nameCopy = Str_Dup(name);
  char* fullCopy = Str_Dup(full);
  // Either copy may have failed, and Free accepts null, so both are released before the block is
  // counted as overflow.
  if (!nameCopy || !fullCopy) {
    Free(nameCopy);
    Free(fullCopy);
    ++c.m_OverflowDepth;
    return false;
  }
  TargetRecord& record = c.m_Targets[c.m_TargetCount++];
  record = {nameCopy, current, fullCopy};
  c.m_pCurrentTarget = &record;
  return IsTargetActive(&record);
}

// Leaves the innermost block and returns the active state of what encloses it. Outside all blocks
// lines are active, and an endtarget without an open block changes nothing.
bool EndTarget() {
  ConfigState& c = g_Config;
  if (c.m_OverflowDepth != 0) {
    // Still inside a block beyond the limit: inactive.
    if (--c.m_OverflowDepth != 0) return false;
    // Blocks beyond the limit never changed the current record, so its own state applies again.
    return c.m_pCurrentTarget ? IsTargetActive(c.m_pCurrentTarget) : true;
  }
  if (!c.m_pCurrentTarget) return true;
  c.m_pCurrentTarget = c.m_pCurrentTarget->m_pParent;
  return c.m_pCurrentTarget ? IsTargetActive(c.m_pCurrentTarget) : true;
}

bool StartsWith(const char* p, const char* word) { return std::strncmp(p, word, std::strlen(word)) == 0; }

// Copies a value up to the end of its line or a "//" into the scratch
// buffer; returns the length copied.
uint32_t CopyValue(const char* value) {
  uint32_t n = 0;
  for (const char* p = value; !IsLineEnd(*p) && !(p[0] == '/' && p[1] == '/'); ++p)
    if (n < kScratchSize - 1) g_Config.m_Scratch[n++] = *p;
  g_Config.m_Scratch[n] = 0;
  return n;
}

// Removes trailing blanks only; CFG_FindValue has already stepped over the leading ones.
void TrimScratch() {
  size_t n = std::strlen(g_Config.m_Scratch);
  while (n > 0 && IsBlank(g_Config.m_Scratch[n - 1])) g_Config.m_Scratch[--n] = 0;
}

// Copies the next "<...>" piece, brackets included, into the token buffer and moves the scan past
// it. The search ignores lines, comments and directives, so it finds uses of a macro as well as
// its definition.
const char* NextMacroToken() {
  ConfigState& c = g_Config;
  const char* p = c.m_pMacroScan;
  if (!p) return nullptr;
  p = std::strchr(p, '<');
  if (!p) {
    c.m_pMacroScan = nullptr;
    return nullptr;
  }
  const char* close = std::strchr(p, '>');
  // A token that reaches the end of the text, or that the token buffer
  // cannot hold, ends the walk.
  if (!close || static_cast<size_t>(close - p) + 1 > kMacroTokenSize - 1) {
    // With a null scan position, further calls keep returning null until CFG_FirstMacroToken
    // starts again.
    c.m_pMacroScan = nullptr;
    return nullptr;
  }
  const size_t length = static_cast<size_t>(close - p) + 1;
  std::memcpy(c.m_MacroToken, p, length);
  c.m_MacroToken[length] = 0;
  c.m_pMacroScan = close + 1;
  return c.m_MacroToken;
}

}  // namespace

// Names are kept once, which matters because every walk passes the same define directives again. A
// null name, a full table or a failed copy leaves the table as it was.
void CFG_AddDefine(const char* name) {
  ConfigState& c = g_Config;
  if (!name || c.m_DefineCount == kMaxDefines || CFG_IsDefined(name)) return;
  char* copy = Str_Dup(name);
  if (!copy) return;
  c.m_Defines[c.m_DefineCount++] = {copy, c.m_pCurrentTarget};
}

void CFG_RemoveDefine(const char* name) {
  ConfigState& c = g_Config;
  if (!name) return;
  for (uint32_t i = 0; i < c.m_DefineCount; ++i) {
    if (std::strcmp(c.m_Defines[i].m_pName, name) == 0) {
      Free(c.m_Defines[i].m_pName);
      // The last entry fills the hole, since order has no meaning here. Removing entry 0 of 3
      // moves entry 2 to slot 0 and clears slot 2.
      c.m_Defines[i] = c.m_Defines[--c.m_DefineCount];
      c.m_Defines[c.m_DefineCount] = {};
      return;
    }
  }
}

bool CFG_IsDefined(const char* name) {
  if (!name) return false;
  for (uint32_t i = 0; i < g_Config.m_DefineCount; ++i)
    if (std::strcmp(g_Config.m_Defines[i].m_pName, name) == 0) return true;
  return false;
}

// Returns the state to empty. A nonzero keepTarget lets the selected target survive, which is how
// a new text is loaded without losing the selection.
void CFG_Free(int keepTarget) {
  ConfigState& c = g_Config;
  CFG_FreeMacroTable();
  Free(c.m_pText);
  c.m_pText = nullptr;
  for (uint32_t i = 0; i < c.m_DefineCount; ++i) Free(c.m_Defines[i].m_pName);
  c.m_DefineCount = 0;
  for (uint32_t i = 0; i < c.m_TargetCount; ++i) {
    Free(c.m_Targets[i].m_pName);
    Free(c.m_Targets[i].m_pFullName);
    c.m_Targets[i] = {};
  }
  c.m_TargetCount = 0;
  c.m_pCurrentTarget = nullptr;
  c.m_OverflowDepth = 0;
  c.m_pMacroScan = nullptr;
  if (!keepTarget) {
    Free(c.m_pTargetText);
    c.m_pTargetText = nullptr;
  }
}

// Replaces the configuration with a private copy of the text, so the caller keeps its own buffer.
// That buffer must not be part of the current text, which is freed before the copy. Without text,
// the platform define and the built-in macros are still set up.
void CFG_LoadText(const char* text, uint32_t length) {
  CFG_Free(1);
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  char* copy = text && allocator ? static_cast<char*>(allocator->Alloc(size_t{length} + 1)) : nullptr;
  if (copy) {
    std::memcpy(copy, text, length);
    copy[length] = 0;
    g_Config.m_pText = copy;
  }
  // Must come before the macro table is built: the lookups made there evaluate ifdef lines, which
  // may test the platform name.
  CFG_AddDefine(CFG_CurrentPlatform());
  CFG_BuildMacroTable();
}

// Loads the text from the resource with this key: a file header, then the payload. Any failure
// ends in CFG_LoadText with null text, so the old configuration is gone either way.
void CFG_Load(big::Key key) {
  CFG_Free(1);
  big::Interface* bigInterface = big::g_pInterface;
  ResourceStream* stream = nullptr;
  char* text = nullptr;
  uint32_t length = 0;
  if (bigInterface && bigInterface->OpenFile(key, &stream, 0) && stream) {
    StreamReader reader(stream, false);
    big::FileHeader header;
    if (header.Read(reader) == big::FileHeader::kSize) {
      // The header reader checked the payload against the stream's size;
      // a short read still leaves no text.
      const uint32_t payload = header.GetPayloadSize();
      mem::AllocatorInterface* allocator = mem::GetAllocator();
      text = allocator ? static_cast<char*>(allocator->Alloc(size_t{payload} + 1)) : nullptr;
      if (text && stream->Read(text, payload, "cfg text") == payload) {
        length = payload;
      } else {
        Free(text);
        text = nullptr;
      }
    }
    bigInterface->CloseFile(stream);
  }
  CFG_LoadText(text, length);
  // CFG_LoadText made its own copy, so the read buffer is released here.
  Free(text);
}

// Walks the text from the top to the first active line for the key and returns a pointer into the
// text, ending at no terminator but the text's own. Defines changed on the way persist into later
// lookups. The key must not point into the scratch buffer, which directive names overwrite. The
// out parameters are written only on success.
const char* CFG_FindValue(const char* key, int* insideConditional, const char** lineStart, const char** valueStart) {
  ConfigState& c = g_Config;
  // An earlier walk may have returned in the middle of a block, so target tracking starts afresh.
  c.m_pCurrentTarget = nullptr;
  c.m_OverflowDepth = 0;
  if (!key || !*key || !c.m_pText) return nullptr;
  const size_t keyLength = std::strlen(key);
  // 0 means lines count, 1 means the innermost open ifdef is in its skipped branch, and more means
  // ifdefs nested inside a skipped branch. With A undefined, "#ifdef A" gives 1, an inner ifdef 2,
  // its endif 1 again, and the outer else 0.
  uint32_t skipDepth = 0;
  // Counts every open ifdef, skipped or not, and serves only to fill insideConditional.
  uint32_t conditionalDepth = 0;
  bool targetActive = true;
  const char* p = c.m_pText;
  while (*p) {
    while (IsBlank(*p)) ++p;
    const char* line = p;
    if (*p == '#') {
      // The directive word must follow the '#' directly; only blanks before the '#' are passed
      // over.
      const char* d = p + 1;
      // Defines act whatever the skip depth and target state are.
      if (StartsWith(d, "define")) {
        CFG_AddDefine(ReadIdentifier(d + 6));
      } else if (StartsWith(d, "undef")) {
        CFG_RemoveDefine(ReadIdentifier(d + 5));
      } else if (StartsWith(d, "endif")) {
        if (skipDepth > 0) --skipDepth;
        if (conditionalDepth > 0) --conditionalDepth;
      } else if (StartsWith(d, "ifdef")) {
        ++conditionalDepth;
        // Inside a skipped branch the name is not tested: the ifdef is counted only so that its
        // endif is matched.
        if (skipDepth > 0)
          ++skipDepth;
        else if (!CFG_IsDefined(ReadIdentifier(d + 5)))
          skipDepth = 1;
      } else if (StartsWith(d, "else")) {
        // At a depth of 2 or more the else belongs to an ifdef inside a skipped branch and must
        // not switch anything on.
        if (skipDepth == 0)
          skipDepth = 1;
        else if (skipDepth == 1)
          skipDepth = 0;
      } else if (StartsWith(d, "begintarget")) {
        // Target blocks are followed in skipped branches too, independently of skipDepth; a key
        // line needs both states to be active.
        targetActive = BeginTarget(ReadIdentifier(d + 11));
      } else if (StartsWith(d, "endtarget")) {
        targetActive = EndTarget();
      }
    } else if (skipDepth == 0 && targetActive && !(p[0] == '/' && p[1] == '/') && (IsConfigLetter(*p) || *p == '<') &&
               std::strncmp(p, key, keyLength) == 0) {
      // Going on to the '=' allows blanks after the key, so "Speed = 5" yields the value at "5". A
      // line without '=' is passed over and the walk continues.
      const char* q = p;
      while (*q && *q != '\n' && *q != '=') ++q;
      if (*q == '=') {
        ++q;
        while (IsBlank(*q)) ++q;
        if (IsLineEnd(*q)) return nullptr;  // an empty value ends the lookup
        if (insideConditional) *insideConditional = conditionalDepth > 0 ? 1 : 0;
        if (lineStart) *lineStart = line;
        if (valueStart) *valueStart = q;
        return q;
      }
    }
    while (*p && *p != '\n') ++p;
    // Steps over the newline, but stays on the terminator so that the loop ends there.
    if (*p) ++p;
  }
  return nullptr;
}

// Copies the value into the scratch buffer. The reported length includes the terminator, so "abc"
// gives 4, and 0 means not found. Even a numeric lookup can overwrite the result, as it reads
// directive names into the same buffer.
const char* CFG_GetString(const char* key, uint32_t* length) {
  const char* value = CFG_FindValue(key, nullptr, nullptr, nullptr);
  if (!value) {
    if (length) *length = 0;
    return nullptr;
  }
  const uint32_t n = CopyValue(value);
  if (length) *length = n + 1;
  return g_Config.m_Scratch;
}

const char* CFG_GetStringTrimmed(const char* key) {
  if (!CFG_GetString(key)) return nullptr;
  TrimScratch();
  return g_Config.m_Scratch;
}

// Reads an optional '-' and then digits, stopping at the first other character: "-12x" gives -12.
// The found flag reports only that the key has a value, so "abc" gives 0 with found set to 1.
int32_t CFG_GetInt(const char* key, int* found) {
  const char* p = CFG_FindValue(key, nullptr, nullptr, nullptr);
  if (found) *found = p ? 1 : 0;
  if (!p) return 0;
  const bool negative = *p == '-';
  if (negative) ++p;
  uint32_t value = 0;  // wraps like the 32-bit original
  for (; IsConfigDigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Reads up to count numbers, with any run of other characters as separator, so a '-' is skipped
// too. For "3, 7" and a count of 4, a following newline gives 3, 7, 0, 0 and returns 4; if the
// text ends there, it returns 2 and leaves the rest untouched.
uint32_t CFG_GetIntList(const char* key, int32_t* array, uint32_t count, int* found) {
  const char* p = CFG_FindValue(key, nullptr, nullptr, nullptr);
  if (found) *found = p ? 1 : 0;
  if (!p || !array) return 0;
  uint32_t n = 0;
  while (n < count) {
    while (*p && *p != '\n' && !IsConfigDigit(*p)) ++p;
    if (*p == '\n') {
      while (n < count) array[n++] = 0;
      break;
    }
    if (!*p) break;  // the text ends first
    uint32_t value = 0;
    for (; IsConfigDigit(*p); ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    array[n++] = static_cast<int32_t>(value);
  }
  return n;
}

// Plain decimal notation without exponent. "-1.25" builds 1, adds 2 * 0.1 and 5 * 0.01, and is
// negated last.
float CFG_GetFloat(const char* key, int* found) {
  const char* p = CFG_FindValue(key, nullptr, nullptr, nullptr);
  if (found) *found = p ? 1 : 0;
  if (!p) return 0.0f;
  const bool negative = *p == '-';
  if (negative) ++p;
  float value = 0.0f;
  for (; IsConfigDigit(*p); ++p) value = value * 10.0f + static_cast<float>(*p - '0');
  if (*p == '.') {
    float factor = 0.1f;
    for (++p; IsConfigDigit(*p); ++p) {
      value += static_cast<float>(*p - '0') * factor;
      factor *= 0.1f;
    }
  }
  return negative ? -value : value;
}

// Reads a hexadecimal key of at most eight digits, so the value cannot overflow 32 bits. A missing
// key gives 0, while a value without the "0x" prefix gives big::InvalidKey with found still set.
// "0x1F" gives 1 * 16 + 15 = 31.
big::Key CFG_GetKey(const char* key, int* found) {
  const char* p = CFG_FindValue(key, nullptr, nullptr, nullptr);
  if (found) *found = p ? 1 : 0;
  if (!p) return 0;
  if (p[0] != '0' || p[1] != 'x') return big::InvalidKey;
  p += 2;
  big::Key value = 0;
  for (int i = 0; i < 8; ++i, ++p) {
    const char ch = *p;
    uint32_t digit;
    if (IsConfigDigit(ch))
      digit = static_cast<uint32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
      digit = static_cast<uint32_t>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F')
      digit = static_cast<uint32_t>(ch - 'A' + 10);
    else
      break;
    value = value * 16u + digit;
  }
  return value;
}

// The strings share the table's block, so one Free releases them all, and pointers handed out by
// CFG_FindMacro end with it.
void CFG_FreeMacroTable() {
  Free(g_Config.m_pMacros);
  g_Config.m_pMacros = nullptr;
  g_Config.m_MacroCount = 0;
}

const char* CFG_FirstMacroToken() {
  g_Config.m_pMacroScan = g_Config.m_pText;
  return NextMacroToken();
}

const char* CFG_NextMacroToken() { return NextMacroToken(); }

// Builds the sorted table for CFG_FindMacro in stages: count the tokens, collect names and values
// as separate copies, add the built-ins, then pack everything into one block. If the allocations
// fail, no table is left and CFG_FindMacro searches the text instead.
void CFG_BuildMacroTable() {
  CFG_FreeMacroTable();
  ConfigState& c = g_Config;
  static const char* const kBuiltIns[] = {"<$exepath$>", "<$currpath$>", "<$projectpath$>"};

  // Names first (own copies), counted over the whole walk.
  uint32_t tokenCount = 0;
  for (const char* t = CFG_FirstMacroToken(); t; t = CFG_NextMacroToken()) ++tokenCount;
  // An upper bound, as repeated tokens are counted too; the extra 3 slots are for kBuiltIns.
  const uint32_t capacity = tokenCount + 3;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return;
  char** names = static_cast<char**>(allocator->Alloc(capacity * sizeof(char*)));
  char** values = static_cast<char**>(allocator->Alloc(capacity * sizeof(char*)));
  uint32_t count = 0;
  auto known = [&](const char* name) {
    for (uint32_t i = 0; i < count; ++i)
      if (std::strcmp(names[i], name) == 0) return true;
    return false;
  };
  if (names && values) {
    for (const char* t = CFG_FirstMacroToken(); t && count < tokenCount; t = CFG_NextMacroToken()) {
      if (known(t)) continue;
      // The lookup uses the scratch buffer, not the token buffer.
      const char* value = CFG_GetStringTrimmed(t);
      // A token that is used in the text but has no value there gets no entry.
      if (!value || !*value) continue;
      // Both need copies: the next token overwrites the token buffer and the next lookup the
      // scratch buffer.
      char* name = Str_Dup(t);
      char* copy = Str_Dup(value);
      if (!name || !copy) {
        Free(name);
        Free(copy);
        continue;
      }
      names[count] = name;
      values[count++] = copy;
    }
    for (const char* builtIn : kBuiltIns) {
      char project[kScratchSize] = "";
      const char* value = "";
      if (std::strcmp(builtIn, "<$exepath$>") == 0) {
        value = APP_GetExeFolder();
      } else if (std::strcmp(builtIn, "<$currpath$>") == 0) {
        value = SYS_GetCurrentDirectory();
      } else {
        if (big::g_pInterface) big::g_pInterface->GetPath(project, sizeof(project));
        project[sizeof(project) - 1] = 0;
        for (char* p = project; *p; ++p)
          if (*p == '\\') *p = '/';
        value = project;
      }
      // The built-in values win over keys of the same name.
      uint32_t i = 0;
      while (i < count && std::strcmp(names[i], builtIn) != 0) ++i;
      // The new value is copied before the old one is freed, so a failed copy leaves the existing
      // entry intact.
      char* copy = Str_Dup(value);
      if (!copy) continue;
      if (i < count) {
        Free(values[i]);
        values[i] = copy;
      } else if (char* name = Str_Dup(builtIn)) {
        names[count] = name;
        values[count++] = copy;
      } else {
        Free(copy);
      }
    }

    // One block: the sorted entries, then every name and value.
    size_t textBytes = 0;
    // The 2 covers both terminators: "<a>" with value "xy" takes 3 + 2 + 2 = 7 bytes.
    for (uint32_t i = 0; i < count; ++i) textBytes += std::strlen(names[i]) + std::strlen(values[i]) + 2;
    Macro* table = static_cast<Macro*>(allocator->Alloc(count * sizeof(Macro) + textBytes));
    if (table) {
      // The characters need no alignment, so they can follow directly after the last entry.
      char* out = reinterpret_cast<char*>(table + count);
      for (uint32_t i = 0; i < count; ++i) {
        const size_t nameSize = std::strlen(names[i]) + 1;
        const size_t valueSize = std::strlen(values[i]) + 1;
        std::memcpy(out, names[i], nameSize);
        table[i].m_pName = out;
        out += nameSize;
        std::memcpy(out, values[i], valueSize);
        table[i].m_pValue = out;
        out += valueSize;
      }
      // The strcmp order must match the one CFG_FindMacro searches by. Sorting moves only the
      // pointer pairs; the text stays in place.
      std::sort(table, table + count,
                [](const Macro& a, const Macro& b) { return std::strcmp(a.m_pName, b.m_pName) < 0; });
      c.m_pMacros = table;
      c.m_MacroCount = count;
    }
  }
  // Runs on the failure paths as well; if either array is missing, count is still 0 and nothing is
  // dereferenced.
  for (uint32_t i = 0; i < count; ++i) {
    Free(names[i]);
    Free(values[i]);
  }
  Free(names);
  Free(values);
}

// Looks up a name given with its brackets. The result points into the table or, when there is
// none, into the scratch buffer, where it lasts only until the next lookup.
const char* CFG_FindMacro(const char* name) {
  if (!name || name[0] != '<') return nullptr;
  const ConfigState& c = g_Config;
  if (!c.m_pMacros) return CFG_GetStringTrimmed(name);
  const Macro* end = c.m_pMacros + c.m_MacroCount;
  const Macro* m = std::lower_bound(static_cast<const Macro*>(c.m_pMacros), end, name,
                                    [](const Macro& a, const char* n) { return std::strcmp(a.m_pName, n) < 0; });
  // lower_bound gives the first name not less than the one sought, so equality must still be
  // checked.
  return m != end && std::strcmp(m->m_pName, name) == 0 ? m->m_pValue : nullptr;
}

uint32_t CFG_GetMacroCount() { return g_Config.m_MacroCount; }

// Truncates to fit, terminates, and returns whether everything fitted: "hello" into 4 bytes gives
// "hel" and false. A null source counts as empty. The two ranges must not overlap.
bool CFG_CopyString(char* destination, uint32_t size, const char* source) {
  if (!destination || size == 0) return false;
  if (!source) source = "";
  const size_t length = std::strlen(source);
  const size_t n = length < size ? length : size - 1u;
  std::memcpy(destination, source, n);
  destination[n] = 0;
  return n == length;
}

// "Default" and null both clear the selection. The old text is freed before the new one is copied,
// so the pointer from CFG_GetTarget must not be passed in.
void CFG_SetTarget(const char* text) {
  ConfigState& c = g_Config;
  Free(c.m_pTargetText);
  c.m_pTargetText = text && std::strcmp(text, "Default") != 0 ? Str_Dup(text) : nullptr;
}

const char* CFG_GetTarget() { return g_Config.m_pTargetText; }

// Without the key the present target stays. CFG_SetTarget copies the value out of the scratch
// buffer.
void CFG_SelectTargetFromConfig() {
  if (const char* value = CFG_GetString("CFG_Target")) CFG_SetTarget(value);
}

// Compares the whole text with case, unlike the prefix test for blocks. Null asks whether the
// default target is selected.
bool CFG_IsTarget(const char* text) {
  const char* target = g_Config.m_pTargetText;
  if (!text) return target == nullptr;
  return target && std::strcmp(target, text) == 0;
}

// Lists the target blocks that walks have met since the last load, in order of first meeting; the
// iterator is the record index.
const char* CFG_FirstTarget(uint32_t* iterator) {
  if (iterator) *iterator = 0;
  return g_Config.m_TargetCount > 0 ? g_Config.m_Targets[0].m_pFullName : nullptr;
}

const char* CFG_NextTarget(uint32_t* iterator) {
  if (!iterator) return nullptr;
  const uint32_t next = *iterator + 1;
  if (next >= g_Config.m_TargetCount) return nullptr;
  *iterator = next;
  return g_Config.m_Targets[next].m_pFullName;
}

const char* CFG_CurrentPlatform() { return kPlatformNames[0]; }

const char* CFG_PlatformName(int32_t index) {
  return index >= 0 && index < kPlatformCount ? kPlatformNames[index] : "Unknown";
}

// Finds the platform whose name begins the text, ignoring case: "wii" and "Wii_x" both give 1. A
// shorter text fails at its terminator, which also stops the reading there.
int32_t CFG_PlatformIndex(const char* text) {
  if (!text) return -1;
  for (int32_t i = 0; i < kPlatformCount; ++i) {
    const size_t n = std::strlen(kPlatformNames[i]);
    bool match = true;
    for (size_t k = 0; k < n && match; ++k)
      match = Tollix::Str::ToUpperChar(text[k]) == kPlatformNames[i][k] && text[k] != 0;
    if (match) return i;
  }
  return -1;
}
