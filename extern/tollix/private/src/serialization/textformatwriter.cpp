/*
 * Writes values as labelled text lines, "label = value", that TextFormatReader can read back. Open
 * writes a two-line header; each Serialize call then goes through BeginValue, which indents by the
 * sub-object depth and uses up the pending label, and ends the line with EndValue or EndArray.
 * m_CurrentTab follows the column where a value starts, so that wrapped array lines can be
 * aligned. Strings are stored as a binary length followed by their raw bytes.
 */
#include "tollix/serialization/textserializer.h"

#include "tollix/core/assert.h"
#include "tollix/device/file.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/textconvert.h"
#include "serialization/valuetext.h"

namespace Tollix {

namespace {
// An array line is broken once its column count reaches this value.
constexpr uint32_t kWrapColumn = 70;
constexpr uint32_t TAB_INDENTATION_CHARACTER_SIZE = 2;
}  // namespace

TextFormatWriter::TextFormatWriter(MemInterface* allocator) : TextFormatWriter(allocator, ValueText::TEXT_SYMBOL_OFFSET) {}

TextFormatWriter::TextFormatWriter(MemInterface* allocator, Char symbolOffset)
    : Serializer(DIRECTION_WRITE, allocator), m_Stream(nullptr, nullptr), m_SymbolOffset(symbolOffset) {
  m_MajorVersion = MAJOR_VERSION;
  m_MinorVersion = GetProcessMinorVersion();
}

TextFormatWriter::~TextFormatWriter() {
  if (IsFileOpen()) {
    m_Stream.Flush();
    m_Stream.Close();
  }
}

bool TextFormatWriter::Open(const char* fileName, uint32_t mode) {
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "pFileName", "")) return false;
  // Without APPEND the file is opened with CREATE. The header is written in both cases.
  if ((mode & File::APPEND) == 0) mode |= File::CREATE;
  if (!m_Stream.Stream::Open(fileName, mode | File::WRITE)) return false;
  Write("// This file has been generated with the TOLLIX Text Serializer\n");
  Char line[80];
  Str::Printf(line, sizeof(line), "%s%d.%d\n", "// Version ", static_cast<int>(m_MajorVersion),
              static_cast<int>(m_MinorVersion));
  Write(line);
  return true;
}

void TextFormatWriter::Close() {
  if (!IsFileOpen()) return;
  m_Stream.Flush();
  m_Stream.Close();
}

// --- Labels --------------------------------------------------------------------------

void TextFormatWriter::SetLabel(const Char* label) {
  if (!TOLLIX_ASSERT(label)) return;
  // The reader takes the first "=" as the end of the label, so a label that contains one would be
  // split there.
  TOLLIX_ASSERT_TEXT(Str::Find(label, '=') == nullptr, "Str::Find(pLabel, '=') == 0", "");
  // Only the pointer is kept: the label must stay valid until the next value or sub-object uses
  // it. The wide and narrow labels replace each other.
  m_pLabel = label;
  m_pLabelW = nullptr;
}

void TextFormatWriter::SetLabel(const WChar* label) {
  if (!TOLLIX_ASSERT(label)) return;
  TOLLIX_ASSERT_TEXT(Str::Find(label, WChar('=')) == nullptr, "Str::Find(pLabel, TOLLIX_Lc('=')) == 0", "");
  m_pLabelW = label;
  m_pLabel = nullptr;
}

const Char* TextFormatWriter::NarrowLabel(const WChar* label) {
  // Keeps the low byte of each character, so U+0141 becomes "A", and cuts labels that do not fit.
  // The result lives in m_LabelBuffer and is overwritten by the next call.
  uint32_t n = 0;
  for (; label[n] && n < sizeof(m_LabelBuffer) - 1; ++n) m_LabelBuffer[n] = static_cast<Char>(label[n] & 0xFF);
  m_LabelBuffer[n] = 0;
  return m_LabelBuffer;
}

const Char* TextFormatWriter::PendingLabel() {
  if (m_pLabel) return m_pLabel;
  if (m_pLabelW) return NarrowLabel(m_pLabelW);
  return nullptr;
}

// --- Format steps ----------------------------------------------------------------------

void TextFormatWriter::WriteSpaces(uint32_t count) {
  const uint8_t space = ' ';
  m_Stream.WriteFill(&space, count);
}

void TextFormatWriter::Indent() {
  TOLLIX_ASSERT_TEXT(!(m_CurrentTab % TAB_INDENTATION_CHARACTER_SIZE),
                     "!(m_CurrentTab % TAB_INDENTATION_CHARACTER_SIZE)", "");
  WriteSpaces(m_CurrentTab);
}

void TextFormatWriter::BeginValue(const Char* defaultLabel) {
  if (!TOLLIX_ASSERT_TEXT(defaultLabel != nullptr, "pDefaultLabel", "")) defaultLabel = "Value";
  if (m_Depth <= 0) {
    m_CurrentTab = 0;
  } else {
    // Two spaces for each level: depth 2 starts at column 4.
    m_CurrentTab = TAB_INDENTATION_CHARACTER_SIZE * static_cast<uint32_t>(m_Depth);
    Indent();
  }
  // The type name serves as the label when the caller has set none.
  if (!m_pLabel && !m_pLabelW) m_pLabel = defaultLabel;
  const Char* label = PendingLabel();
  if (!TOLLIX_ASSERT_TEXT(label != nullptr, "lblW", "")) label = defaultLabel;
  Write(label);
  Write(" = ");
  // The 3 is for " = ". With label "Array" at depth 1 this gives 2 + 5 + 3 = 10.
  m_CurrentTab += Str::StringLength(label) + 3;
  // A label serves one value only; the next one falls back to its default unless SetLabel is
  // called again.
  ClearLabels();
}

void TextFormatWriter::EndValue() { Write("\n"); }

void TextFormatWriter::BeginArray(const Char* defaultLabel) {
  BeginValue(defaultLabel);
  Write("{");
  // Counts the "{", so m_CurrentTab is now the column of the first element: 11 in the case of
  // "Array" at depth 1.
  m_CurrentTab += 1;
}

void TextFormatWriter::EndArray() { Write("}\n"); }

void TextFormatWriter::WriteStringValue(const Char* text, uint32_t count) {
  if (!TOLLIX_ASSERT_TEXT(text != nullptr, "pData", "")) return;
  TOLLIX_ASSERT_TEXT(Str::StringLength(text) <= count, "Str::StringLength(pData) <= NbElement", "");
  BeginValue("Value");
  // The count goes out as four raw bytes, not as digits, and exactly that many bytes of text
  // follow. ReadString relies on it to find the end, since the text itself may contain line ends.
  m_Stream.WriteU32(&count);
  m_Stream.WriteBytes(text, count);
  EndValue();
}

void TextFormatWriter::WriteWideString(const WChar* text, uint32_t length) {
  // The encoded copy can differ in length from the wide text, so the length stored is the one
  // EncodeWide reports.
  uint32_t narrowLength = 0;
  Char* narrow = ValueText::EncodeWide(text, length, m_SymbolOffset, GetAllocator(), &narrowLength);
  if (!narrow) return;
  WriteStringValue(narrow, narrowLength);
  FreeBuffer(narrow);
}

// --- Sub-objects -----------------------------------------------------------------------

void TextFormatWriter::BeginSubObject() {
  // An outermost object begun at a negative depth writes no header line; it only raises the depth.
  // Its label, if one is set, stays pending for the first value.
  if (m_Depth >= 0) {
    m_CurrentTab = TAB_INDENTATION_CHARACTER_SIZE * static_cast<uint32_t>(m_Depth);
    Indent();
    const Char* label = PendingLabel();
    Write("[");
    Write(label ? label : "SubObject");
    Write("]\n");
    ClearLabels();
  }
  ++m_Depth;
}

// Nothing is written: the end of a sub-object shows only in the smaller indentation of what
// follows.
void TextFormatWriter::EndSubObject() { --m_Depth; }

// --- Values ------------------------------------------------------------------------------

template <class T>
void TextFormatWriter::WriteScalar(T value) {
  Char text[ValueText::TEXT_SIZE];
  // The value is formatted before the line is begun, and its type name becomes the default label.
  ValueText::Format(value, text);
  BeginValue(ValueText::TypeName<T>());
  Write(text);
  EndValue();
}

template <class T>
void TextFormatWriter::WriteArray(const Char* name, const T* data, uint32_t nbElement) {
  BeginArray(name);
  // An empty or null array still gets its label and "{}", so the line remains complete.
  if (TOLLIX_ASSERT_TEXT(nbElement > 0, "NbElement > 0", "") && TOLLIX_ASSERT(data)) {
    TOLLIX_ASSERT_TEXT(m_CurrentTab != 0, "m_CurrentTab", "");
    uint32_t column = m_CurrentTab;
    for (uint32_t i = 0; i < nbElement; ++i) {
      Char text[ValueText::TEXT_SIZE];
      const uint32_t length = ValueText::Format(data[i], text);
      Write(text);
      // The last element gets no separator and no wrap, so "}" follows it directly.
      if (i + 1 == nbElement) break;
      Write(", ");
      // The 2 is for ", ". Starting at column 11 with elements of 8 characters, the count goes 21,
      // 31, 41, 51, 61, 71, and the line breaks after the sixth.
      column += length + 2;
      if (column >= kWrapColumn) {
        // The next element goes under the first one.
        Write("\n");
        WriteSpaces(m_CurrentTab);
        // Counting restarts at the first element's column, the same width that was just filled
        // with spaces.
        column = m_CurrentTab;
      }
    }
  }
  EndArray();
}

void TextFormatWriter::Serialize(const WChar* text) {
  if (!TOLLIX_ASSERT(text)) return;
  WriteWideString(text, Str::StringLength(text));
}

WChar* TextFormatWriter::Serialize(WChar* buffer, uint32_t nbMaxElement) {
  if (!TOLLIX_ASSERT(buffer)) return buffer;
  // Only the text up to its terminator is encoded; the rest of the buffer is not stored, unlike in
  // the narrow overload.
  const uint32_t length = Str::StringLength(buffer);
  TOLLIX_ASSERT_TEXT(length <= nbMaxElement, "Str::StringLength(pData) <= NbMaxElement", "");
  WriteWideString(buffer, length);
  return buffer;
}

void TextFormatWriter::Serialize(const Char* text) {
  if (!TOLLIX_ASSERT_TEXT(text != nullptr, "pData", "")) return;
  WriteStringValue(text, Str::StringLength(text));
}

Char* TextFormatWriter::Serialize(Char* buffer, uint32_t nbMaxElement) {
  if (!TOLLIX_ASSERT_TEXT(buffer != nullptr, "pData", "")) return buffer;
  // Writes the whole buffer, including what follows the terminator: "abc" in a buffer of 16 stores
  // the length 16 and 16 bytes. The reader keeps "abc" and consumes the rest, so all nbMaxElement
  // bytes must be readable.
  WriteStringValue(buffer, nbMaxElement);
  return buffer;
}

void TextFormatWriter::Serialize(bool& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(double& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(float& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(int64_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(uint64_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(int32_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(uint32_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(int16_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(uint16_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(int8_t& value) { WriteScalar(value); }
void TextFormatWriter::Serialize(uint8_t& value) { WriteScalar(value); }

void TextFormatWriter::SerializeArray(bool* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<bool>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(double* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<double>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(float* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<float>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(int64_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<int64_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(uint64_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<uint64_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(int32_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<int32_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(uint32_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<uint32_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(int16_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<int16_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(uint16_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<uint16_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(int8_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<int8_t>(), data, nbElement);
}
void TextFormatWriter::SerializeArray(uint8_t* data, uint32_t nbElement) {
  WriteArray(ValueText::ArrayTypeName<uint8_t>(), data, nbElement);
}

// Same layout as the uint8_t array, but with the fixed default label "Array" in place of a type
// name.
void TextFormatWriter::SerializeBytes(uint8_t* data, uint32_t nbElement) { WriteArray("Array", data, nbElement); }

}  // namespace Tollix
