/*
 * Reads back the text files made by TextFormatWriter, one labelled value per line. Open checks the
 * two header lines; after that each Serialize call loads the next line into m_InputBuffer, steps
 * over the label and "=", and parses from m_Position. Labels are not compared, so values must be
 * read in the order and with the types they were written. Strings are the exception to the line
 * format: they carry a binary length and may run past the line's end, so they continue directly
 * from the stream.
 */
#include "tollix/serialization/textserializer.h"

#include <cstring>
#include <type_traits>

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/core/singleton.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/textconvert.h"
#include "serialization/valuetext.h"

namespace Tollix {

namespace {

// First size of an allocated string buffer; ReadString doubles it as needed: 140, 280, 560.
constexpr uint32_t kDefaultStringCapacity = 140;
constexpr uint32_t kDefaultWideCapacity = 280;

// Characters are compared as signed bytes, so bytes 128-255 count as
// control characters.
bool IsPrintable(Char c) { return static_cast<int8_t>(c) > 31; }
bool IsDigit(Char c) { return c >= '0' && c <= '9'; }
// Covers a whole number such as "-1.5e+3" and stops at the ",", "}", "(" or space after it.
bool IsNumberChar(Char c) { return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e'; }
bool IsLetter(Char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a float parse at p finds a number (the writer also prints
// "toobig", and nothing at all for numbers too long for its buffer).
bool StartsFloat(const Char* p) {
  if (std::strncmp(p, "nan", 3) == 0 || std::strncmp(p, "inf", 3) == 0) return true;
  if (*p == '+' || *p == '-') {
    if (std::strncmp(p + 1, "inf", 3) == 0) return true;
    ++p;
  }
  // After an optional sign, ".5" counts as a number but a lone "." does not.
  return IsDigit(p[0]) || (p[0] == '.' && IsDigit(p[1]));
}

}  // namespace

TextFormatReader::TextFormatReader(MemInterface* allocator)
    : Serializer(DIRECTION_READ, allocator), m_Stream(nullptr, nullptr) {}

TextFormatReader::~TextFormatReader() { Close(); }

void TextFormatReader::Close() {
  if (!IsFileOpen()) return;
  m_Stream.Flush();
  m_Stream.Close();
}

bool TextFormatReader::Open(const char* fileName, uint32_t) {
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "pFileName", "")) return false;
  if (!m_Stream.InStream::Open(fileName)) return false;
  ReadLine(false);  // the generator comment
  ReadLine(false);
  uint32_t code = Error::Ok;
  const Char* dot = nullptr;
  // The second header line is still in the buffer. "// Version 3.12" has 11 characters before the
  // major version, so 3 is parsed there and 12 after the dot.
  if (Str::CompareN(m_InputBuffer, "// Version ", 11) != 0 || (dot = Str::Find(m_InputBuffer + 11, '.')) == nullptr) {
    code = Error::Corrupted;
  } else {
    Str::ParseU8(m_InputBuffer + 11, &m_MajorVersion);
    Str::ParseU32(dot + 1, &m_MinorVersion);
    // Only the major version can refuse a file; the minor one is stored without a check.
    if (m_MajorVersion >= MAJOR_VERSION_LIMIT) code = Error::WrongVersion;
  }
  if (code == Error::Ok) return true;
  TOLLIX_GOBJ(Error).Set(code);
  Close();
  return false;
}

// --- Lines ---------------------------------------------------------------------------

void TextFormatReader::ReadLine(bool raw) {
  // Everything is reset first, so a read that fails at once leaves an empty line and callers see a
  // terminator at position 0.
  m_Position = 0;
  m_LineLength = 0;
  m_LineEnd = 0;
  m_InputBuffer[0] = 0;
  uint8_t b = 0;
  if (raw) {
    if (m_Stream.ReadU8(&b) != 1) return;
    if (b == '\n' || b == '\r') {
      m_LineEnd = b;
      return;
    }
  } else {
    // Skips indentation, blank lines and the "\n" of a "\r\n" pair. As signed bytes, 128-255 are
    // skipped too; a zero byte is not and starts the line.
    do {
      if (m_Stream.ReadU8(&b) != 1) return;
    } while (b != 0 && static_cast<int8_t>(b) <= 32);
  }
  m_InputBuffer[m_LineLength++] = static_cast<Char>(b);
  // One place is kept for the terminator. The rest of a longer line stays in the stream, and
  // m_LineEnd stays 0 because no line end was consumed.
  while (m_LineLength < LINE_BUFFER_SIZE - 1) {
    if (m_Stream.ReadU8(&b) != 1) break;
    if (b == '\n' || b == '\r') {
      // Remembered rather than dropped: inside a string this byte is data, and NextStringByte
      // hands it out.
      m_LineEnd = b;
      break;
    }
    m_InputBuffer[m_LineLength++] = static_cast<Char>(b);
  }
  m_InputBuffer[m_LineLength] = 0;
}

void TextFormatReader::SeekValue() {
  // In "  count = 42" ReadLine drops the indentation, the loops pass "count " and "=", and the
  // position ends on the 4.
  ReadLine(false);
  while (IsPrintable(Current()) && Current() != '=') ++m_Position;
  while (Current() == '=') ++m_Position;
  SkipSpaces();
}

void TextFormatReader::SkipNumber() {
  while (IsNumberChar(Current())) ++m_Position;
}

void TextFormatReader::SkipSpaces() {
  while (Current() == ' ') ++m_Position;
}

void TextFormatReader::SkipToElement(bool letters) {
  // Two passes allow one continuation line at most, so a short array cannot pull in line after
  // line looking for elements.
  for (int pass = 0; pass < 2; ++pass) {
    for (Char c = Current(); IsPrintable(c); c = Current()) {
      // Booleans start at a letter. Other elements start at whatever is not a separator or "{", so
      // in "1, 2" the position moves from the comma to the 2.
      if (letters ? IsLetter(c) : (c != ' ' && c != '\t' && c != ',' && c != '{')) return;
      ++m_Position;
    }
    if (IsPrintable(Current()) || pass == 1) return;
    ReadLine(false);  // the continuation line of a wrapped array
  }
}

// --- Values ----------------------------------------------------------------------------

bool TextFormatReader::ReadBool() {
  static constexpr Char kFalse[] = "false";
  // The comparison ignores case and stops at the line's end. Only a full match of all five letters
  // gives false; other text reads as true.
  uint32_t i = 0;
  while (i < 5 && m_Position + i < m_LineLength && Str::ToLowerChar(m_InputBuffer[m_Position + i]) == kFalse[i]) ++i;
  const bool value = i != 5;
  // Past the word ("FALSE" or four characters), never past the line's end.
  const uint32_t skip = value ? 4 : 5;
  for (uint32_t n = 0; n < skip && m_Position < m_LineLength && m_InputBuffer[m_Position]; ++n) ++m_Position;
  SkipSpaces();
  return value;
}

double TextFormatReader::ReadFloat() {
  double value = 0;
  const Char* p = m_InputBuffer + m_Position;
  if (StartsFloat(p)) {
    // The parser returns where it stopped, and the position is worked out from that pointer.
    const Char* end = Str::StringToF64(p, &value, -1022, 1023);
    m_Position = static_cast<uint32_t>(end - m_InputBuffer);
    SkipNumber();
  } else {
    while (IsLetter(Current())) ++m_Position;  // "toobig"
  }
  SkipSpaces();
  if (Current() == '(') {
    // " (BIN=bits)": the exact value.
    while (IsPrintable(Current()) && !IsNumberChar(Current())) ++m_Position;
    // These bits replace the value parsed from the decimal text, so rounding in that text does not
    // matter.
    uint64_t bits = 0;
    Str::ParseU64(m_InputBuffer + m_Position, &bits);
    SkipNumber();
    if (Current() == ')') ++m_Position;
    value = ValueText::FromBits(bits);
  }
  return value;
}

template <class T>
void TextFormatReader::ReadElement(T& value) {
  const Char* p = m_InputBuffer + m_Position;
  if constexpr (std::is_same_v<T, bool>) {
    value = ReadBool();
    return;
  } else if constexpr (std::is_same_v<T, double>) {
    value = ReadFloat();
    return;
  } else if constexpr (std::is_same_v<T, float>) {
    // Floats share the double path, including the "(BIN=" form, and are narrowed at the end.
    value = static_cast<float>(ReadFloat());
    return;
  } else if constexpr (std::is_same_v<T, int8_t>) {
    Str::ParseS8(p, &value);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    Str::ParseS16(p, &value);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    Str::ParseS32(p, &value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Str::ParseS64(p, &value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    Str::ParseU8(p, &value);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    Str::ParseU16(p, &value);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    Str::ParseU32(p, &value);
  } else {
    static_assert(std::is_same_v<T, uint64_t>);
    Str::ParseU64(p, &value);
  }
  // The integer parsers leave the position alone, so the digits are passed here: from "-12, 7" it
  // ends on the comma.
  SkipNumber();
}

template <class T>
void TextFormatReader::ReadScalar(T& value) {
  SeekValue();
  ReadElement(value);
}

template <class T>
void TextFormatReader::ReadArray(T* data, uint32_t nbElement) {
  if (!TOLLIX_ASSERT_TEXT(data != nullptr, "pData", "")) return;
  // The label is passed once; SkipToElement then deals with "{", separators and wrapped lines
  // before each element.
  SeekValue();
  for (uint32_t i = 0; i < nbElement; ++i) {
    SkipToElement(std::is_same_v<T, bool>);
    // Elements missing from the file read as 0 (the position stays on "}").
    ReadElement(data[i]);
  }
}

void TextFormatReader::Serialize(bool& value) { ReadScalar(value); }
void TextFormatReader::Serialize(double& value) { ReadScalar(value); }
void TextFormatReader::Serialize(float& value) { ReadScalar(value); }
void TextFormatReader::Serialize(int64_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(uint64_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(int32_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(uint32_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(int16_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(uint16_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(int8_t& value) { ReadScalar(value); }
void TextFormatReader::Serialize(uint8_t& value) { ReadScalar(value); }

void TextFormatReader::SerializeArray(bool* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(double* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(float* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(int64_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(uint64_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(int32_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(uint32_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(int16_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(uint16_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(int8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeArray(uint8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void TextFormatReader::SerializeBytes(uint8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }

// --- Strings ---------------------------------------------------------------------------

bool TextFormatReader::NextStringByte(uint8_t* byte) {
  // String bytes come from three places in order: the rest of the buffered line, the line end that
  // closed it, then the stream itself.
  if (m_Position < m_LineLength) {
    *byte = static_cast<uint8_t>(m_InputBuffer[m_Position++]);
    return true;
  }
  if (m_LineEnd) {
    // A line end inside the value (in its text or its length bytes) belongs to it.
    *byte = m_LineEnd;
    // Cleared so that the line end is delivered once; later bytes come from the stream.
    m_LineEnd = 0;
    return true;
  }
  return m_Stream.ReadU8(byte) == 1;
}

// A null buffer means one is allocated and grown, and the caller frees it with FreeBuffer. A
// caller's buffer has a fixed size and longer text is cut. Null is returned only when the first
// allocation fails.
Char* TextFormatReader::ReadString(Char* buffer, uint32_t nbMaxElement) {
  const bool allocated = buffer == nullptr;
  uint32_t capacity = nbMaxElement;
  if (allocated) {
    capacity = kDefaultStringCapacity;
    buffer = static_cast<Char*>(AllocBuffer(capacity));
    if (!TOLLIX_ASSERT(buffer)) return nullptr;
  }
  // The label, "=" and the one space the writer puts before the length:
  // the length's own bytes may be spaces or "=".
  ReadLine(false);
  while (IsPrintable(Current()) && Current() != '=') ++m_Position;
  if (Current() == '=') ++m_Position;
  // Just one space is skipped: a length of 32 starts with a space byte of its own, and one of 61
  // with "=".
  if (Current() == ' ') ++m_Position;
  // A length of 10 starts with a "\n" byte, which ends the buffered line; NextStringByte then
  // supplies it from m_LineEnd and the other three from the stream.
  uint8_t lengthBytes[4] = {};
  uint32_t got = 0;
  while (got < 4 && NextStringByte(&lengthBytes[got])) ++got;
  // The lowest byte comes first: 05 00 00 00 is 5. A file that ends inside the length gives an
  // empty string.
  const uint32_t stored = got == 4 ? (lengthBytes[0] | (lengthBytes[1] << 8) | (lengthBytes[2] << 16) |
                                      (static_cast<uint32_t>(lengthBytes[3]) << 24))
                                   : 0;
  uint32_t cumulative = 0;
  bool stopped = capacity == 0;
  // Exactly the stored bytes are consumed, so the next value starts where it should.
  for (uint32_t i = 0; i < stored; ++i) {
    uint8_t b;
    if (!NextStringByte(&b)) break;
    // After the text is complete or cut, the loop goes on only to consume the stored bytes.
    if (stopped) continue;
    if (b == 0) {
      // The text ends at its terminator; what follows is the writer's padding.
      stopped = true;
      continue;
    }
    // One place stays free for the terminator: 140 characters of capacity hold 139 of text, and
    // the next byte doubles it to 280.
    if (cumulative + 1 >= capacity) {
      if (allocated) {
        const uint32_t grown = capacity * 2;
        Char* p = static_cast<Char*>(Realloc(buffer, grown));
        if (!TOLLIX_ASSERT(p)) {
          // If growing fails, the text read so far is kept in the old buffer and returned cut
          // short.
          stopped = true;
          continue;
        }
        buffer = p;
        capacity = grown;
      } else {
        TOLLIX_ASSERT_TEXT(false, "CumulativeSize < NbMaxElement", "");
        stopped = true;
        continue;
      }
    }
    buffer[cumulative++] = static_cast<Char>(b);
  }
  // A caller's buffer of capacity 0 is not written to at all.
  if (capacity > 0) buffer[cumulative] = 0;
  return buffer;
}

// There is nowhere to store the text, but it must still be read so that the next value starts in
// the right place.
void TextFormatReader::Serialize(const Char*) { FreeBuffer(ReadString(nullptr, 0)); }

Char* TextFormatReader::Serialize(Char* buffer, uint32_t nbMaxElement) { return ReadString(buffer, nbMaxElement); }

WChar* TextFormatReader::Serialize(WChar* buffer, uint32_t nbMaxElement) {
  Char* narrow = ReadString(nullptr, 0);
  if (!narrow) return buffer;
  uint32_t capacity = nbMaxElement;
  if (!buffer) {
    // Room for the decoded text and its terminator, with 280 characters as the minimum.
    const uint32_t needed = ValueText::DecodedLength(narrow) + 1;
    capacity = needed > kDefaultWideCapacity ? needed : kDefaultWideCapacity;
    buffer = static_cast<WChar*>(AllocBuffer(size_t{capacity} * sizeof(WChar)));
  }
  if (TOLLIX_ASSERT(buffer)) ValueText::DecodeWide(narrow, ValueText::TEXT_SYMBOL_OFFSET, buffer, capacity, GetAllocator());
  FreeBuffer(narrow);
  return buffer;
}

void TextFormatReader::Serialize(const WChar*) { FreeBuffer(Serialize(static_cast<WChar*>(nullptr), 0)); }

// --- Sub-objects -----------------------------------------------------------------------

void TextFormatReader::BeginSubObject() {
  // The outermost object, begun at a negative depth, has no "[label]" line; the writer uses the
  // same condition, so both sides stay in step.
  if (m_Depth >= 0) {
    ReadLine(false);
    TOLLIX_ASSERT_TEXT(Str::Find(m_InputBuffer, '[') != nullptr && Str::Find(m_InputBuffer, ']') != nullptr,
                       "Str::Find(m_InputBuffer, ('[')) != 0 && Str::Find(m_InputBuffer, (']')) != 0", "");
  }
  ++m_Depth;
}

// The writer puts nothing at the end of a sub-object, so there is no line to read.
void TextFormatReader::EndSubObject() { --m_Depth; }

}  // namespace Tollix
