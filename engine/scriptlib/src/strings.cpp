// The script strings (SCR_str*, SCR_wcs*, conversions, packing and string
// ids): 8-bit and 16-bit characters held in script variables whose
// capacity each call gives in 32-bit words (4 or 2 characters a word, the
// terminator included), and string values, which are script words.
//
// Every write stays inside the destination's room, which must lie in the
// running script's memory (or the code stops). Text that does not fit is
// cut. A format string comes from the script: it must hold exactly one
// conversion of the argument's type (an integer or a floating-point one,
// with flags, width and precision but no '*', no length and no other
// argument); any other format writes an empty string.
#include <cstring>
#include <new>
#include <type_traits>

#include "mathfamilies.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/math/vector.h"
#include "kernel/platform/format.h"
#include "script/dataopcodes.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"

namespace scr_strings {

// Text work is split into three layers. At the bottom, CopyInto, AppendInto and the checked
// formatters write within a room counted in characters. Above them, the plain entries turn a size
// in words into that room and serve native callers. The wrappers pop script arguments last one
// first, get destination and room from PopRoom, which also checks the memory, and use the same
// bottom layer. String conversions write to one shared block instead of a destination, so each new
// conversion replaces the previous result of the same width.
constexpr uint32_t kConversionChars = 1024;

// The conversion results and the empty strings scripts receive as words:
// one block in the address window, made on first use and kept for the
// process.
struct ConversionBuffers {
  // Holds the latest 8-bit to 16-bit conversion, at most 1023 characters and a terminator. A
  // caller that wants to keep the text must copy it before the next conversion. The narrow buffer
  // follows the same rule, and being separate it lets one result serve as the source of the other
  // conversion.
  char16_t mac16_Wide[kConversionChars];
  char mac_Narrow[kConversionChars];
  // Two zero code units, so the same address reads as empty text in either character width.
  char16_t mac16_Empty[2];
};

ConversionBuffers* Buffers() {
  static ConversionBuffers* s_Buffers = nullptr;
  // If the allocation fails the pointer stays null, so the next call tries again. Callers must
  // handle a null result.
  if (s_Buffers == nullptr) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    void* block = allocator != nullptr ? allocator->AllocAligned(sizeof(ConversionBuffers), 16) : nullptr;
    // Value initialization zeroes the whole block, so the buffers read as terminated text even
    // before the first conversion.
    if (block != nullptr) s_Buffers = new (block) ConversionBuffers{};
  }
  return s_Buffers;
}

template <class C>
size_t Length(const C* s, size_t bound) {
  size_t n = 0;
  while (n < bound && s[n] != 0) ++n;
  return n;
}
template <class C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Copies at most room - 1 characters of source and terminates.
template <class C>
void CopyInto(C* destination, const C* source, size_t room) {
  if (destination == nullptr || room == 0) return;
  // Looking at no more than room - 1 characters leaves space for the terminator. With room 4,
  // "hello" gives n = 3 and becomes "hel". A null source gives n = 0 and so an empty string.
  const size_t n = source != nullptr ? Length(source, room - 1) : 0;
  // memmove, because source and destination may be overlapping parts of the same script array.
  if (n != 0) std::memmove(destination, source, n * sizeof(C));
  destination[n] = 0;
}

// Appends what fits behind the destination's text; nothing when the text
// already fills the room.
template <class C>
void AppendInto(C* destination, const C* source, size_t room) {
  if (destination == nullptr || source == nullptr || room == 0) return;
  const size_t len = Length(destination, room);
  // Returns when the room is full or the destination has no terminator within it. With room 8, a
  // length of 7 leaves space for the terminator only, and a missing terminator gives 8.
  if (len + 1 >= room) return;
  // The remaining room still counts the terminator: room 8 and length 5 leave 3, so at most 2
  // characters are added.
  CopyInto(destination + len, source, room - len);
}

// --- Format checks ------------------------------------------------------------------

enum class FormatKind { kInteger, kFloat };

template <class C>
bool SingleConversion(const C* format, FormatKind kind) {
  if (format == nullptr) return false;
  int conversions = 0;
  for (const C* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    // "%%" prints a percent sign and takes no argument, so it is not counted. The loop's own step
    // then moves past the second sign.
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    // At most three digits of width are allowed: "%999d" passes and "%1000d" does not. The
    // precision below has the same limit.
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
      if (++digits > 3) return false;
    if (*p == '.') {
      ++p;
      for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
        if (++digits > 3) return false;
    }
    // A format that ends inside a conversion, such as "abc%", leaves the terminator here. It
    // matches no letter and returns false, so the loop never steps past the end of the text.
    const C c = *p;
    // 'c' counts as an integer conversion, since its argument is passed as an int.
    const bool integer = c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
    const bool real = c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
    if (!(kind == FormatKind::kInteger ? integer : real)) return false;
    ++conversions;
  }
  return conversions == 1;
}

// Only one of i and f is used, chosen by kind, and the other is ignored. A refused format writes
// an empty string and gives -1, while a missing destination or a room of 0 gives -1 without
// writing.
int FormatNarrow(char* out, uint32_t room, const char* format, FormatKind kind, int32_t i, double f) {
  if (out == nullptr || room == 0) return -1;
  if (!SingleConversion(format, kind)) {
    out[0] = 0;
    return -1;
  }
  // The character limit is room - 1, which keeps the last place for the terminator.
  return kind == FormatKind::kInteger ? Str_FormatN(out, room, room - 1, format, i)
                                      : Str_FormatN(out, room, room - 1, format, f);
}

int FormatWide(char16_t* out, uint32_t room, const char16_t* format, FormatKind kind, int32_t i, double f) {
  if (out == nullptr || room == 0) return -1;
  if (!SingleConversion(format, kind)) {
    out[0] = 0;
    return -1;
  }
  const int n = kind == FormatKind::kInteger ? Str_FormatNW(out, room, room - 1, format, i)
                                             : Str_FormatNW(out, room, room - 1, format, f);
  // Sets the last place to zero in all cases, so the text is terminated even when it fills the
  // room.
  out[room - 1] = 0;
  return n;
}

// Appends formatted text behind the destination's text, cut to the room.
template <class C>
void AppendFormatted(C* destination, uint32_t room, const C* format, FormatKind kind, int32_t i, double f) {
  if (destination == nullptr || room == 0) return;
  const size_t len = Length(destination, room);
  // Same test as in AppendInto: no space for even one more character leaves the text as it was.
  if (len + 1 >= room) return;
  // With room 16 and a length of 10, 6 places are left, so appending 1234567 with "%d" gives
  // "12345".
  const auto left = static_cast<uint32_t>(room - len);
  // Picks the formatter by character width at compile time. If the format is refused, the
  // formatter writes its terminator at the old end, so the existing text does not change.
  if constexpr (sizeof(C) == 1) {
    FormatNarrow(destination + len, left, format, kind, i, f);
  } else {
    FormatWide(destination + len, left, format, kind, i, f);
  }
}

// --- Plain entries (native callers pass their own arrays) ---------------------------

uint32_t NarrowRoom(int32_t size) { return size > 0 ? static_cast<uint32_t>(size) * 4 : 0; }
// The size is in 32-bit words: 8 words hold 16 wide characters or 32 narrow ones, terminator
// included. A size of 0 or below gives room 0, and the writers then do nothing.
uint32_t WideRoom(int32_t size) { return size > 0 ? static_cast<uint32_t>(size) * 2 : 0; }

void StrCpy(char* destination, const char* source, int32_t size) { CopyInto(destination, source, NarrowRoom(size)); }
void StrCat(char* destination, const char* source, int32_t size) { AppendInto(destination, source, NarrowRoom(size)); }
// Null counts as length 0 here, whereas the script wrapper aborts on an absent array.
int32_t StrLen(const char* s) { return s != nullptr ? static_cast<int32_t>(Length(s)) : 0; }
// The argument order is destination, size, value, unlike the copy entries above, where the size
// comes last.
void StrAppendInt(char* destination, int32_t size, int32_t value) {
  AppendFormatted(destination, NarrowRoom(size), "%d", FormatKind::kInteger, value, 0.0);
}
void StrAppendFloat(char* destination, int32_t size, float value) {
  AppendFormatted(destination, NarrowRoom(size), "%f", FormatKind::kFloat, 0, double{value});
}
// The text arrives as a string word and not as an array. A null one appends nothing.
void StrAppendString(char* destination, int32_t size, script::Word text) {
  AppendInto(destination, script::FromWordAs<const char>(text), NarrowRoom(size));
}
// The format comes from the caller and goes through SingleConversion, so a refused one leaves the
// destination empty.
void StrFormatInt(char* destination, script::Word format, int32_t size, int32_t value) {
  FormatNarrow(destination, NarrowRoom(size), script::FromWordAs<const char>(format), FormatKind::kInteger, value,
               0.0);
}
void StrFormatFloat(char* destination, script::Word format, int32_t size, float value) {
  FormatNarrow(destination, NarrowRoom(size), script::FromWordAs<const char>(format), FormatKind::kFloat, 0,
               double{value});
}
void WcsCpy(char16_t* destination, const char16_t* source, int32_t size) {
  CopyInto(destination, source, WideRoom(size));
}
void WcsCat(char16_t* destination, const char16_t* source, int32_t size) {
  AppendInto(destination, source, WideRoom(size));
}
int32_t WcsLen(const char16_t* s) { return s != nullptr ? static_cast<int32_t>(Length(s)) : 0; }
void WcsAppendInt(char16_t* destination, int32_t size, int32_t value) {
  AppendFormatted(destination, WideRoom(size), u"%d", FormatKind::kInteger, value, 0.0);
}
void WcsAppendFloat(char16_t* destination, int32_t size, float value) {
  AppendFormatted(destination, WideRoom(size), u"%f", FormatKind::kFloat, 0, double{value});
}
void WcsAppendString(char16_t* destination, int32_t size, script::Word text) {
  AppendInto(destination, script::FromWordAs<const char16_t>(text), WideRoom(size));
}
void WcsFormatInt(char16_t* destination, script::Word format, int32_t size, int32_t value) {
  FormatWide(destination, WideRoom(size), script::FromWordAs<const char16_t>(format), FormatKind::kInteger, value,
             0.0);
}
void WcsFormatFloat(char16_t* destination, script::Word format, int32_t size, float value) {
  FormatWide(destination, WideRoom(size), script::FromWordAs<const char16_t>(format), FormatKind::kFloat, 0,
             double{value});
}

// Each byte becomes one code unit; code units beyond a byte become '?'.
script::Word StringToWString(script::Word text) {
  ConversionBuffers* buffers = Buffers();
  if (buffers == nullptr) return 0;
  // Read as unsigned bytes, so a byte such as 0xE9 becomes code unit 0x00E9 and is not
  // sign-extended.
  const auto* source = script::FromWordAs<const unsigned char>(text);
  size_t n = 0;
  // The loop stops at 1023 characters, which leaves n within the buffer for the terminator. A null
  // source gives an empty string.
  for (; source != nullptr && n + 1 < kConversionChars && source[n] != 0; ++n) buffers->mac16_Wide[n] = source[n];
  buffers->mac16_Wide[n] = 0;
  return script::ToWord(buffers->mac16_Wide);
}
script::Word WStringToString(script::Word text) {
  ConversionBuffers* buffers = Buffers();
  if (buffers == nullptr) return 0;
  const auto* source = script::FromWordAs<const char16_t>(text);
  size_t n = 0;
  // Code units below 256 keep their value as a byte, so a text converted from bytes comes back the
  // same, up to the length limit.
  for (; source != nullptr && n + 1 < kConversionChars && source[n] != 0; ++n)
    buffers->mac_Narrow[n] = source[n] < 256 ? static_cast<char>(source[n]) : '?';
  buffers->mac_Narrow[n] = 0;
  return script::ToWord(buffers->mac_Narrow);
}
// The argument is ignored and the result is the shared empty text. It serves both debug string
// functions in the table, since the zeroed buffer fits either width.
script::Word DebugStringToString(script::Word) {
  SCR_ResetCurrentInstance();
  ConversionBuffers* buffers = Buffers();
  return buffers != nullptr ? script::ToWord(buffers->mac16_Empty) : 0;
}
// String values are script words already, so turning an array address or an integer into one
// changes nothing.
script::Word SameWord(script::Word value) { return value; }

// Up to the first letters, lower-cased, one per byte (or 16-bit half).
template <class C, int Max, int Bits>
int32_t PackLetters(const C* s, int32_t n) {
  uint32_t result = 0;
  // n is limited to what fits in 32 bits: four bytes or two code units. A count of 0 or below
  // skips the loop and gives 0.
  const int count = n < Max ? n : Max;
  for (int k = 0; s != nullptr && k < count; ++k) {
    C c = s[k];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<C>(c - 'A' + 'a');
    } else if (!(c >= 'a' && c <= 'z')) {
      // The first character that is not an ASCII letter ends the packing, the terminator included,
      // so "a1b" gives the same value as "a".
      break;
    }
    result |= static_cast<uint32_t>(c) << (Bits * k);
  }
  return static_cast<int32_t>(result);
}
int32_t StringToInt(script::Word text, int32_t n) {
  return PackLetters<unsigned char, 4, 8>(script::FromWordAs<const unsigned char>(text), n);
}
int32_t WStringToInt(script::Word text, int32_t n) {
  return PackLetters<char16_t, 2, 16>(script::FromWordAs<const char16_t>(text), n);
}
int32_t StringIDIsEqual(uint64_t a, uint64_t b) { return a == b ? 1 : 0; }
int32_t StringIDIsValid(uint64_t id) { return id != 0 ? 1 : 0; }
// The id is the first eight bytes of the vector, copied bit for bit. Two vectors give the same id
// only if those bytes match exactly.
void VectorToStringID(const mth::Vector3& v, uint64_t* id) { std::memcpy(id, &v, 8); }

// --- Wrappers -----------------------------------------------------------------------

// Pops the destination array of a call whose size was popped: false when
// it is absent or not the running script's; *room 0 (nothing to write)
// for a size of 0 or below.
template <class C>
bool PopRoom(int32_t size, C** destination, uint32_t* room) {
  // An array argument is popped as a 4-byte reference, whatever the array's length.
  void* p = AIStack::Pop(4);
  *destination = static_cast<C*>(p);
  *room = 0;
  if (p == nullptr) return false;
  // With nothing to write the memory check is not needed. The call goes on with room 0, which the
  // writers ignore.
  if (size <= 0) return true;
  *room = static_cast<uint32_t>(size) * 4 / sizeof(C);
  // The length in bytes is computed in 64 bits, so a very large size is checked at its true length
  // and does not wrap to a small one.
  return AIIsScriptMemory(p, uint64_t(size) * 4);
}

// A formatted value: an integer or a float widened to double.
struct FormatValue {
  FormatKind m_Kind;
  int32_t mi32_Int;
  double mf64_Float;
};
template <class V>
FormatValue ValueOf(V value) {
  if constexpr (std::is_same_v<V, float>) {
    return {FormatKind::kFloat, 0, double{value}};
  } else {
    return {FormatKind::kInteger, value, 0.0};
  }
}

template <class C>
void FormatInto(C* destination, uint32_t room, const C* format, const FormatValue& v) {
  if constexpr (sizeof(C) == 1) {
    FormatNarrow(destination, room, format, v.m_Kind, v.mi32_Int, v.mf64_Float);
  } else {
    FormatWide(destination, room, format, v.m_Kind, v.mi32_Int, v.mf64_Float);
  }
}

// (destination, source, size): the source is an array or a string word.
template <class C, bool SourceIsWord, bool Append>
AIResult CopyWrapper(AICell* instruction) {
  int32_t size = 0;
  if (!scriptlib::PopArg(&size)) return kAIExitAbort;
  const C* source = nullptr;
  // A source word may be null, which copies as empty text and appends nothing. An absent source
  // array aborts the script.
  if constexpr (SourceIsWord) {
    script::Word word = 0;
    if (!scriptlib::PopArg(&word)) return kAIExitAbort;
    source = script::FromWordAs<const C>(word);
  } else {
    source = static_cast<const C*>(AIStack::Pop(4));
    if (source == nullptr) return kAIExitAbort;
  }
  C* destination = nullptr;
  uint32_t room = 0;
  // The destination is the first argument, so it is popped last, when the size needed for its
  // check is already known.
  if (!PopRoom(size, &destination, &room)) return kAIExitAbort;
  if constexpr (Append) {
    AppendInto(destination, source, room);
  } else {
    CopyInto(destination, source, room);
  }
  return AINext(instruction, 1);
}

template <class C>
AIResult LengthWrapper(AICell* instruction) {
  const auto* s = static_cast<const C*>(AIStack::Pop(4));
  if (s == nullptr) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(static_cast<int32_t>(Length(s))));
}

// (destination, size, value): appends the value's text.
template <class C, class V>
AIResult AppendWrapper(AICell* instruction) {
  V value{};
  int32_t size = 0;
  C* destination = nullptr;
  uint32_t room = 0;
  // Short-circuit evaluation keeps the pops in order: value, then size, then destination. PopRoom
  // must stay last, because it uses the size popped just before it.
  if (!scriptlib::PopArg(&value) || !scriptlib::PopArg(&size) || !PopRoom(size, &destination, &room))
    return kAIExitAbort;
  // A string word is appended as plain text and never used as a format, so percent signs in it are
  // kept as they are.
  if constexpr (std::is_same_v<V, script::Word>) {
    AppendInto(destination, script::FromWordAs<const C>(value), room);
  } else {
    const FormatValue v = ValueOf(value);
    const bool real = v.m_Kind == FormatKind::kFloat;
    const C* format = nullptr;
    // The literal must have the destination's character type, and only the matching branch is
    // compiled.
    if constexpr (sizeof(C) == 1) {
      format = real ? "%f" : "%d";
    } else {
      format = real ? u"%f" : u"%d";
    }
    AppendFormatted(destination, room, format, v.m_Kind, v.mi32_Int, v.mf64_Float);
  }
  return AINext(instruction, 1);
}

// (destination, format, size, value).
template <class C, class V>
AIResult FormatWrapper(AICell* instruction) {
  V value{};
  int32_t size = 0;
  script::Word format = 0;
  C* destination = nullptr;
  uint32_t room = 0;
  // Same rule as in AppendWrapper, with the format popped between size and destination.
  if (!scriptlib::PopArg(&value) || !scriptlib::PopArg(&size) || !scriptlib::PopArg(&format) ||
      !PopRoom(size, &destination, &room))
    return kAIExitAbort;
  FormatInto(destination, room, script::FromWordAs<const C>(format), ValueOf(value));
  return AINext(instruction, 1);
}

}  // namespace scr_strings

const AILibraryEntry* SCR_Strings_GetTable(uint32_t* count) {
  using namespace scr_strings;
  using scriptlib::Plain;
  using scriptlib::Row;
  using script::Word;
  // The value-as-string functions are the address keyword itself.
  const AIHandler address = scriptlib::KeywordHandler(3249);
  // Built on the first call, because the address handler is obtained at run time, and then kept
  // for later calls. The wrapper and the plain entry of a row must use the same character width.
  static const AILibraryEntry entries[] = {
      {7145, "SCR_ArrayToString", address, Plain(SameWord)},
      {8600, "SCR_strcpy", CopyWrapper<char, false, false>, Plain(StrCpy)},
      {8601, "SCR_strcat", CopyWrapper<char, false, true>, Plain(StrCat)},
      {8602, "SCR_strlen", LengthWrapper<char>, Plain(StrLen)},
      // Shares the plain entry of SCR_strcpy, not its wrapper.
      {8603, "SCR_string2unichar", CopyWrapper<char, true, false>, Plain(StrCpy)},
      {8604, "SCR_strformat_i", FormatWrapper<char, int32_t>, Plain(StrFormatInt)},
      {8605, "SCR_strformat_f", FormatWrapper<char, float>, Plain(StrFormatFloat)},
      {8606, "SCR_unichar2string", address, Plain(SameWord)},
      {8607, "SCR_strappend_i", AppendWrapper<char, int32_t>, Plain(StrAppendInt)},
      {8608, "SCR_strappend_f", AppendWrapper<char, float>, Plain(StrAppendFloat)},
      {8609, "SCR_strappend_s", AppendWrapper<char, Word>, Plain(StrAppendString)},
      {8610, "SCR_IntToString", address, Plain(SameWord)},
      Row<StringToInt>(8611, "SCR_StringToInt"),
      {8650, "SCR_wcscpy", CopyWrapper<char16_t, false, false>, Plain(WcsCpy)},
      {8651, "SCR_wcscat", CopyWrapper<char16_t, false, true>, Plain(WcsCat)},
      {8652, "SCR_wcslen", LengthWrapper<char16_t>, Plain(WcsLen)},
      {8653, "SCR_wstring2widechar", CopyWrapper<char16_t, true, false>, Plain(WcsCpy)},
      {8654, "SCR_wcsformat_i", FormatWrapper<char16_t, int32_t>, Plain(WcsFormatInt)},
      {8655, "SCR_wcsformat_f", FormatWrapper<char16_t, float>, Plain(WcsFormatFloat)},
      {8656, "SCR_widechar2wstring", address, Plain(SameWord)},
      {8657, "SCR_wcsappend_i", AppendWrapper<char16_t, int32_t>, Plain(WcsAppendInt)},
      {8658, "SCR_wcsappend_f", AppendWrapper<char16_t, float>, Plain(WcsAppendFloat)},
      {8659, "SCR_wcsappend_ws", AppendWrapper<char16_t, Word>, Plain(WcsAppendString)},
      {8660, "SCR_IntToWString", address, Plain(SameWord)},
      Row<WStringToInt>(8661, "SCR_WStringToInt"),
      Row<StringToWString>(8662, "SCR_string2wstring"),
      Row<WStringToString>(8663, "SCR_wstring2string"),
      Row<DebugStringToString>(8800, "SCR_stringdbg2string"),
      Row<DebugStringToString>(8802, "SCR_stringdbg2wstring"),
      Row<VectorToStringID>(8810, "SCR_vector2stringID"),
      Row<StringIDIsEqual>(8811, "SCR_StringIDIsEqual"),
      Row<StringIDIsValid>(8812, "SCR_StringIDIsValid"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
