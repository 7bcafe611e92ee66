// The three text scans that describe one effect: techniques with their
// entry points and compile flags, the permutation defines its directives
// test, and the bool constants it declares. They are plain text searches
// over the include-expanded source: every occurrence counts, whatever
// conditional block holds it.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "device/effectdescription.h"
#include "device/shaderdefines.h"

namespace zev {

namespace {

constexpr uint32_t kNameSize = 64;
// Equals the size of BoolConstantEntry::m_Name, which Fill copies into, so both must change
// together.
constexpr uint32_t kBoolNameSize = 128;
// Structures nested deeper than this are taken as a structure that holds
// itself.
constexpr uint32_t kMaxStructDepth = 8;
constexpr uint32_t kKeyDefineBits = 52;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The text end counts as a delimiter, so token loops stop there by themselves, while loops that
// skip delimiters have to test for it separately or they would run past the text.
bool IsDelimiter(char c) { return c == 0 || std::strchr("\t\n\r ( ),;{}", c) != nullptr; }

// Reads a token up to a delimiter into out (cut to size - 1); returns the
// position after the whole token.
const char* ReadToken(const char* at, char* out, uint32_t size) {
  uint32_t n = 0;
  for (; !IsDelimiter(*at); ++at) {
    if (n + 1 < size) out[n++] = *at;
  }
  out[n] = 0;
  return at;
}

const char* SkipNonLetters(const char* at) {
  while (*at && !IsLetter(*at)) ++at;
  return at;
}

// The entry point after a shader keyword: the compile keyword and the
// profile are skipped, the third word is the name.
const char* ReadEntryPoint(const char* at, char* out) {
  // For "= compile vs_3_0 MainVS();" the three reads give "compile", "vs_3_0" and "MainVS", the
  // last ending at the bracket.
  char skipped[kNameSize];
  at = ReadToken(SkipNonLetters(at), skipped, sizeof(skipped));
  at = ReadToken(SkipNonLetters(at), skipped, sizeof(skipped));
  return ReadToken(SkipNonLetters(at), out, kNameSize);
}

char* EntryText(const char* name) { return DuplicateText(std::strcmp(name, "pnull") == 0 ? "" : name); }

// A sorted set of names (byte-wise order) for the define scan.
struct NameSet {
  GrowArray<char*> names;
  ~NameSet() {
    for (uint32_t i = 0; i < names.Count(); ++i) FreeText(names[i]);
    names.Free();
  }
  // Binary search. When the name is absent the result is the place that keeps the order: looking
  // for B in {A, C} tries C, then A, and ends at 1.
  int Position(const char* name, bool* found) const {
    uint32_t lo = 0, hi = names.Count();
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      const int c = std::strcmp(names[mid], name);
      if (c == 0) {
        *found = true;
        return static_cast<int>(mid);
      }
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    *found = false;
    return static_cast<int>(lo);
  }
  bool Contains(const char* name) const {
    bool found;
    Position(name, &found);
    return found;
  }
  void Add(const char* name) {
    bool found;
    const int at = Position(name, &found);
    if (found) return;
    char** slot = names.Insert(static_cast<uint32_t>(at));
    if (slot) *slot = DuplicateText(name);
  }
};

const char* const kReservedWords[] = {
    "ifdef", "ifndef", "define", "elif", "defined", "undef", "endif", "else", "if", "_PS3", "_XBOX", "_PC_",
    "_ORBIS_", "_DURANGO_", "__cplusplus", "_MSC_VER", "_GLSL_", "_GLSL_PC_", "__PSSL_VS__", "__PSSL_PS__",
    "BASIC_RENDERING_FX", "VIDEO_PLAYER_FX", "UTILS_FX", "BASIC_OPAQUE_FX", "SIMPLE_SPRITE_FX"};

bool IsIgnoredName(const char* name, const GlobalDefineTables* globals) {
  for (const char* word : kReservedWords) {
    if (std::strcmp(word, name) == 0) return true;
  }
  return globals && globals->Find(name);
}

bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }

const char* LineStart(const char* text, const char* at) {
  while (at > text && at[-1] != '\n' && at[-1] != '\r') --at;
  return at;
}

const char* LineEnd(const char* at) {
  while (*at && *at != '\n' && *at != '\r') ++at;
  return at;
}

// The first decimal number at or after at; 255 when none (the position
// is left at the text end).
uint8_t NextNumber(const char** at) {
  const char* p = *at;
  while (*p && !IsDigit(*p)) ++p;
  if (!*p) {
    *at = p;
    return 255;
  }
  char* end = nullptr;
  const long value = std::strtol(p, &end, 10);
  *at = end;
  return static_cast<uint8_t>(value);
}

// Nulls compare as past the text's end.
bool Before(const char* a, const char* b) { return a && (!b || a < b); }

// Finds the bool constants of one text. Run walks the text and hands each declaration to Array,
// Macro or Register, the records all pass through Fill, and UsedRegisters comes last because it
// needs the finished list.
class BoolScan {
 public:
  BoolScan(EffectEntry* entry, const char* text) : m_entry(entry), m_text(text) {}

  void Run() {
    // The list is kept one blank record longer than what has been found; mu32_ParseCursor is the
    // index of that blank, which Fill writes next.
    BoolConstantEntry* blank = m_entry->m_BoolConstants.Append();
    if (!blank) return;
    MakeBlank(blank);
    m_entry->mu32_ParseCursor = 0;
    const char* pos = m_text;
    for (;;) {
      const char* b = std::strstr(pos, "bool");
      const char* m = std::strstr(pos, "M_DECL_BCONST");
      if (!m) break;
      const char* hit = b && b < m ? b : m;
      // The search restarts at the beginning of the line because hit may be the bool inside a
      // macro's brackets. In "M_DECL_ARRBCONST(bool, gFlags, 4, 2);" the hit is the word bool and
      // the macro lies before it.
      const char* line = LineStart(m_text, hit);
      const char* m2 = std::strstr(line, "M_DECL_BCONST");
      const char* a2 = std::strstr(line, "M_DECL_ARRBCONST");
      const char* s = std::strchr(hit, ';');
      const char* r = std::strstr(hit, "register");
      // Since m was found at or after hit, m2 is not null here; the array form wins when it comes
      // before the single form. Both macro branches go on at the line's end, so a second macro on
      // the same line is not read.
      if (a2 && ((Before(a2, s) && !m2) || Before(a2, m2))) {
        Array(a2);
        pos = LineEnd(a2);
      } else if (m2 && Before(m2, s)) {
        Macro(m2);
        pos = LineEnd(m2);
      } else if (r && Before(r, s)) {
        pos = Register(hit, r, line);
      } else {
        pos = hit + 1;
      }
    }
    // The trailing blank goes.
    m_entry->m_BoolConstants.Remove(m_entry->m_BoolConstants.Count() - 1);
    UsedRegisters();
  }

 private:
  static void MakeBlank(BoolConstantEntry* record) {
    record->m_Name[0] = 0;
    record->mu8_FirstRegister = 255;
    record->mu8_Count = 1;
    record->ms32_Offset = 0;
  }

  void Fill(const char* name, uint8_t first, uint8_t count, int32_t offset) {
    GrowArray<BoolConstantEntry>& list = m_entry->m_BoolConstants;
    // When the last Append failed there is no blank to write, and further constants are dropped.
    if (m_entry->mu32_ParseCursor >= list.Count()) return;
    BoolConstantEntry& record = list[m_entry->mu32_ParseCursor];
    std::strncpy(record.m_Name, name, kBoolNameSize - 1);
    record.m_Name[kBoolNameSize - 1] = 0;
    record.mu8_FirstRegister = first;
    record.mu8_Count = count;
    record.ms32_Offset = offset;
    ++m_entry->mu32_ParseCursor;
    if (BoolConstantEntry* blank = list.Append()) MakeBlank(blank);
  }

  int32_t Offset(const char* at) const { return static_cast<int32_t>(at - m_text); }

  void Array(const char* a2) {
    const char* p = a2 + std::strlen("M_DECL_ARRBCONST");
    p = std::strchr(p, ',');
    if (!p) return;
    char name[kBoolNameSize];
    // The type before the comma is not looked at: "(bool, gFlags, 4, 2)" records gFlags with first
    // register 4 and count 2.
    p = ReadToken(SkipNonLetters(p), name, sizeof(name));
    const uint8_t first = NextNumber(&p);
    const uint8_t count = NextNumber(&p);
    Fill(name, first, count, Offset(a2));
  }

  static const char* ReadArgument(const char* p, char* out, uint32_t size) {
    uint32_t n = 0;
    for (; !IsDelimiter(*p) && *p != ','; ++p) {
      if (n + 1 < size) out[n++] = *p;
    }
    out[n] = 0;
    return p;
  }

  void Macro(const char* m2) {
    const char* p = std::strchr(m2, '(');
    if (!p) return;
    while (*p && IsDelimiter(*p)) ++p;
    char type[kBoolNameSize];
    p = ReadArgument(p, type, sizeof(type));
    p = std::strchr(p, ',');
    if (!p) return;
    ++p;
    while (*p == ' ') ++p;
    char name[kBoolNameSize];
    p = ReadArgument(p, name, sizeof(name));
    uint8_t reg = NextNumber(&p);
    // "M_DECL_BCONST(bool, gFog, 3)" records gFog at register 3. With any other type except the
    // word "type", the name is taken as an instance of a structure whose bool members use the
    // registers from that number on.
    if (std::strcmp(type, "bool") == 0) {
      Fill(name, reg, 1, Offset(m2));
    } else if (std::strcmp(type, "type") != 0) {
      Structure(type, name, &reg, 0);
    }
  }

  const char* Register(const char* hit, const char* r, const char* line) {
    // The first b after this point is the one of the register name, as the word "register" has
    // none: "register(b3)" gives 3.
    const char* p = std::strchr(r, 'b');
    if (!p) return r + 1;
    const uint8_t reg = NextNumber(&p);
    char name[kBoolNameSize];
    const char* n = SkipNonLetters(hit + 5);
    uint32_t k = 0;
    for (; !IsDelimiter(*n) && *n != ':'; ++n) {
      if (k + 1 < sizeof(name)) name[k++] = *n;
    }
    name[k] = 0;
    // The offset is that of the line break before the declaration, one less than the line's own
    // offset, which makes -1 for a declaration on the text's first line.
    Fill(name, reg, 1, line > m_text ? Offset(line - 1) : -1);
    return p;
  }

  // Adds the bool members of a structure in order, each under "instance.member" and with the next
  // register. For members bool a and bool b, an instance s starting at 4 gives s.a at 4 and s.b at
  // 5. The counter behind reg is shared with the nested calls, so the numbering runs on through
  // inner structures.
  void Structure(const char* type, const char* instance, uint8_t* reg, uint32_t depth) {
    if (depth > kMaxStructDepth || !type[0]) return;
    const char* at = std::strstr(m_text, type);
    if (!at) return;
    const char* line = LineStart(m_text, at);
    while (*line && IsDelimiter(*line)) ++line;
    // The first occurrence of the type name has to stand on a line that begins with struct;
    // otherwise nothing is added and no register is taken.
    if (std::strncmp(line, "struct", 6) != 0) return;
    const char* p = std::strchr(at, '{');
    if (!p) return;
    ++p;
    for (;;) {
      while (*p && *p != '}' && IsDelimiter(*p)) ++p;
      if (!*p || *p == '}') return;
      char memberType[kBoolNameSize];
      char member[kBoolNameSize];
      p = ReadToken(p, memberType, sizeof(memberType));
      while (*p && *p != '}' && IsDelimiter(*p) && *p != '\n' && *p != '\r') ++p;
      p = ReadToken(p, member, sizeof(member));
      // The instance and the member have at most 127 characters each, so with the dot and the
      // terminator 256 of the 258 bytes are used. The cut afterwards keeps the name within 127 for
      // the next level.
      char full[kBoolNameSize * 2 + 2];
      std::strcpy(full, instance);
      std::strcat(full, ".");
      std::strcat(full, member);
      full[kBoolNameSize - 1] = 0;
      if (std::strcmp(memberType, "bool") == 0 || std::strcmp(memberType, "M_BOOL") == 0) {
        Fill(full, *reg, 1, 0);
        ++*reg;
      } else {
        Structure(memberType, full, reg, depth + 1);
      }
      p = LineEnd(p);
      while (*p == '\n' || *p == '\r' || *p == ' ' || *p == '\t') ++p;
    }
  }

  void UsedRegisters() {
    m_entry->mu16_UsedBoolRegisters = 0;
    for (uint32_t i = 0; i < m_entry->m_BoolConstants.Count(); ++i) {
      const BoolConstantEntry& record = m_entry->m_BoolConstants[i];
      if (!record.m_Name[0]) continue;
      // A plain name appears once in its declaration, so it needs a second occurrence to count as
      // used. A dotted name is put together here and not written in the declaration, so it starts
      // at 1 and one occurrence is enough.
      uint32_t uses = std::strchr(record.m_Name, '.') ? 1 : 0;
      const size_t length = std::strlen(record.m_Name);
      for (const char* at = std::strstr(m_text, record.m_Name); at; at = std::strstr(at + length, record.m_Name)) ++uses;
      if (uses <= 1) continue;
      for (uint32_t r = record.mu8_FirstRegister; r < uint32_t(record.mu8_FirstRegister) + record.mu8_Count; ++r) {
        // Only registers 0 to 15 have a bit in the mask, which also leaves out the 255 for not
        // set. First register 4 with count 2 sets bits 4 and 5, 0x30.
        if (r < 16) m_entry->mu16_UsedBoolRegisters |= static_cast<uint16_t>(1u << r);
      }
    }
  }

  EffectEntry* m_entry;
  const char* m_text;
};

}  // namespace

void EffectEntry::ScanTechniques(const char* text) {
  for (const char* technique = std::strstr(text, "technique"); technique;
       technique = std::strstr(technique + 1, "technique")) {
    // A technique without a vertex shader after it is skipped.
    const char* vertex = std::strstr(technique, "VertexShader");
    if (!vertex) continue;
    TechniqueEntry* record = m_Techniques.Append();
    if (!record) return;
    char name[kNameSize];
    ReadToken(SkipNonLetters(technique + 9), name, sizeof(name));
    record->mp_Name = DuplicateText(name);
    const char* v = vertex + 12;

    // Compile flags count only between "technique" and its "VertexShader".
    for (const char* flag = std::strstr(technique, "COMPIL_FLAG_"); flag && flag < v;) {
      char flagName[kNameSize];
      const char* p = ReadToken(flag, flagName, sizeof(flagName));
      while (*p && !IsLetter(*p) && !IsDigit(*p) && *p != '_') ++p;
      char value[128];
      if (std::strcmp(flagName, "COMPIL_FLAG_SIGNTEX") == 0) {
        p = ReadToken(p, value, sizeof(value));
        record->mu16_Values[0] = static_cast<uint16_t>(ParseHex(value));
      } else if (std::strcmp(flagName, "COMPIL_FLAG_REGCOUNT") == 0) {
        p = ReadToken(p, value, sizeof(value));
        record->mu16_Values[1] = static_cast<uint16_t>(std::atoi(value));
      }
      flag = std::strstr(p, "COMPIL_FLAG_");
    }

    char entry[kNameSize];
    ReadEntryPoint(v, entry);
    record->mp_VertexShader = EntryText(entry);
    const char* pixel = std::strstr(technique, "PixelShader");
    if (pixel) {
      ReadEntryPoint(pixel + 11, entry);
      record->mp_PixelShader = EntryText(entry);
    } else {
      record->mp_PixelShader = DuplicateText("");
    }
  }
}

void EffectEntry::ScanDefines(const char* text, const GlobalDefineTables* globals) {
  // Names are collected over the whole text before they are compared, because a #define may come
  // after the directive that tests the name.
  NameSet defined, used;
  const char* hash = std::strchr(text, '#');
  while (hash) {
    const char* end = hash + 1 + std::strcspn(hash + 1, "\n\r/");
    // The blank in the pattern keeps "defined" from matching.
    const char* define = std::strstr(hash, "define ");
    if (define && define < end) {
      const char* p = define + 7;
      while (*p && *p != '\n' && *p != '\r' && !IsNameStart(*p)) ++p;
      char name[kNameSize];
      p = ReadToken(p, name, sizeof(name));
      if (name[0]) defined.Add(name);
      hash = std::strchr(p, '#');
      continue;
    }
    const size_t length = end - hash;
    // A ## in a macro body is not a directive; both characters are passed so that the second is
    // not taken for the start of one.
    const bool skipped = (length > 1 && hash[1] == '#');
    bool named = false;
    for (const char* word : {"pragma", "warning", "error"}) {
      const char* found = std::strstr(hash, word);
      // The word has to lie wholly in this directive, since strstr searches on to the text's end.
      if (found && found + std::strlen(word) <= end) named = true;
    }
    if (skipped || named) {
      hash = std::strchr(hash + 2 <= end ? hash + 2 : end, '#');
      continue;
    }
    // "#if defined(USE_FOG) && QUALITY > 2" gives if, defined, USE_FOG and QUALITY; the first two
    // are reserved words, so only USE_FOG and QUALITY can be added.
    for (const char* p = hash; p < end;) {
      while (p < end && !IsNameStart(*p)) ++p;
      if (p >= end) break;
      char name[kNameSize];
      uint32_t n = 0;
      for (; p < end && !IsDelimiter(*p); ++p) {
        if (n + 1 < sizeof(name)) name[n++] = *p;
      }
      name[n] = 0;
      if (!IsIgnoredName(name, globals)) used.Add(name);
    }
    hash = std::strchr(end, '#');
  }
  // The set is sorted, so a scan into an empty list gives the defines positions in byte-wise name
  // order.
  for (uint32_t i = 0; i < used.names.Count(); ++i) {
    if (defined.Contains(used.names[i])) continue;
    DefineEntry* record = m_Defines.Append();
    if (!record) return;
    record->mp_Name = DuplicateText(used.names[i]);
    // Count() - 1 is the position of the new record. Positions 0 to 51 are active; from 52 on
    // there is no key bit left, so the entry is kept with age 1.
    record->mu8_Age = m_Defines.Count() - 1 >= kKeyDefineBits ? 1 : 0;
  }
}

void EffectEntry::ScanBoolConstants(const char* text) { BoolScan(this, text).Run(); }

}  // namespace zev
