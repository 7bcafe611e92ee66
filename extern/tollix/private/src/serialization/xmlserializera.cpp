/*
 * Stores serialized objects as XML, with objects as nested elements and a value as an element
 * whose text sits in a Data attribute. The writer spends the pending label on the next element and
 * stacks the labels of open objects to close them by name. The reader loads the whole document in
 * Open and then walks it with one current node: BeginSubObject goes down, a finished read steps to
 * the next sibling, and EndSubObject goes up and on. Nodes are taken in file order and not
 * searched by label, so values must be read in the order they were written.
 */
#include "tollix/serialization/xmlserializer.h"

#include <type_traits>

#include "tollix/core/assert.h"
#include "tollix/device/file.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/textconvert.h"
#include "tollix/string/tokenizer.h"
#include "serialization/valuetext.h"

namespace Tollix {

namespace {
// The writer spells this name out in its opening and closing tags; all three must change together,
// or the reader finds no root.
constexpr const Char* kRootTag = "tollix_xmlserializer";
}  // namespace

// --- XmlFormatWriter ----------------------------------------------------------------------

XmlFormatWriter::XmlFormatWriter(MemInterface* allocator)
    : TextFormatWriter(allocator, ValueText::XML_SYMBOL_OFFSET), m_LabelStack(GetAllocator()) {}

// Ends a document the caller left open, so that the root element still gets its closing tag.
XmlFormatWriter::~XmlFormatWriter() {
  if (IsFileOpen()) Close();
}

bool XmlFormatWriter::Open(const char* fileName, uint32_t mode) {
  // Stream::Open takes a null path as a request to close and returns true, so null has to be
  // refused here.
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "pFileName", "")) return false;
  if ((mode & File::APPEND) == 0) mode |= File::CREATE;
  // The qualified call goes straight to Stream::Open, which adds CREATE to a writing mode only
  // when the path's access mode cannot be obtained. OutStream::Open would add it for every path,
  // APPEND or not.
  if (!m_Stream.Stream::Open(fileName, mode | File::WRITE)) return false;
  Write("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  Write("\n");
  Char line[256];
  // The reader's Open depends on this comment: it takes the first "<!--" in the file and expects
  // the word Version and two numbers split by a dot after it.
  Str::Printf(line, sizeof(line), "%s%s%d.%d%s\n%s\n", "<!-- ", "Version ", static_cast<int>(m_MajorVersion),
              static_cast<int>(m_MinorVersion), " DO NOT DELETE -->", "<tollix_xmlserializer>");
  Write(line);
  return true;
}

void XmlFormatWriter::Close() {
  // Without a file there is nothing to end (and nothing must be left in
  // the stream's buffer for a later Open).
  if (!IsFileOpen()) return;
  Write("</tollix_xmlserializer>");
  // Stream::Close only lets go of the file, so the buffered tail, closing tag included, must be
  // flushed before it.
  m_Stream.Flush();
  m_Stream.Close();
}

// A space would end the element name and turn the rest into attribute text. This only checks; the
// label is returned unchanged.
const Char* XmlFormatWriter::TagName(const Char* label) {
  TOLLIX_ASSERT_MSG(Str::Find(label, ' ') == nullptr, "Spaces not allowed in XML tags\n");
  return label;
}

// A negative depth marks the top level: no indentation, and an unlabelled object is called Object
// instead of SubObject. Each open object raises the depth by one, and the indentation is two
// columns for each level.
void XmlFormatWriter::BeginSubObject() {
  const Char* label = PendingLabel();
  if (m_Depth >= 0) {
    m_CurrentTab = 2 * static_cast<uint32_t>(m_Depth);
    Indent();
  }
  if (label) {
    // The label names the element, and its closing tag later.
    Write("<");
    Write(TagName(label));
    Write(">\n");
    m_LabelStack.PushBack(LabelPair{m_pLabel, m_pLabelW});
    ClearLabels();
  } else if (m_Depth < 0) {
    Write("<Object>\n");
  } else {
    // Inside a labelled object an unlabelled one needs an entry of its own, or its EndSubObject
    // would take the label of the object around it. With an empty stack nothing is pushed, and the
    // closing tag is chosen by depth.
    if (!m_LabelStack.IsEmpty()) m_LabelStack.PushBack(LabelPair{"SubObject", nullptr});
    Write("<SubObject>\n");
  }
  ++m_Depth;
}

void XmlFormatWriter::EndSubObject() {
  if (const Char* label = PendingLabel()) {
    Write("</");
    Write(label);
    Write(">\n");
    ClearLabels();
  } else if (!m_LabelStack.IsEmpty()) {
    // Objects close in the reverse order of opening, so the last entry belongs to the innermost
    // open one.
    const LabelPair pair = m_LabelStack[m_LabelStack.Size() - 1];
    m_LabelStack.Erase(m_LabelStack.Size() - 1);
    Write("</");
    Write(pair.label ? pair.label : NarrowLabel(pair.labelW));
    Write(">\n");
  } else {
    // For two nested unlabelled objects the depth is 1 at the first call, giving </SubObject>, and
    // 0 at the second, giving </Object>.
    Write(m_Depth <= 0 ? "</Object>\n" : "</SubObject>\n");
  }
  if (m_Depth >= 0) --m_Depth;
}

// Writes everything up to the opening quote of the attribute; the value's text comes next, then
// EndValue. A label serves one value only: it is cleared here, and a value without one takes the
// default.
void XmlFormatWriter::BeginValue(const Char* defaultLabel) {
  if (m_Depth <= 0) {
    m_CurrentTab = 0;
  } else {
    m_CurrentTab = 2 * static_cast<uint32_t>(m_Depth);
    Indent();
  }
  if (!m_pLabel && !m_pLabelW) m_pLabel = defaultLabel;
  const Char* label = TagName(PendingLabel());
  Write("<");
  Write(label);
  Write(" Data");
  Write(" = \"");
  // Label "Pos" at depth 2 makes 4 + 3 + 3 = 10. The label has to be measured before ClearLabels.
  m_CurrentTab += Str::StringLength(label) + 3;
  ClearLabels();
}

void XmlFormatWriter::EndValue() {
  Write("\" />");
  Write("\n");
}

// The array's brace lies inside the attribute, so it goes out before the quote that EndValue
// writes.
void XmlFormatWriter::EndArray() {
  Write("}");
  EndValue();
}

// Plain stretches go out in one piece, with run marking the first character not yet written. For
// a<b the loop writes "a", then "&lt;", and sets run to 2; the last call writes "b". The attribute
// is enclosed in double quotes, so an apostrophe can stay as it is.
void XmlFormatWriter::WriteEscaped(const Char* text, uint32_t length) {
  uint32_t run = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const Char* entity = nullptr;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '&': entity = "&amp;"; break;
      default: continue;
    }
    m_Stream.WriteBytes(text + run, i - run);
    Write(entity);
    run = i + 1;
  }
  m_Stream.WriteBytes(text + run, length - run);
}

// A null text writes no element at all, while an empty one writes an element with empty Data.
// count is only checked against; the whole text is written up to its terminator.
void XmlFormatWriter::WriteStringValue(const Char* text, uint32_t count) {
  if (!TOLLIX_ASSERT_TEXT(text != nullptr, "pData", "")) return;
  const uint32_t length = Str::StringLength(text);
  TOLLIX_ASSERT_TEXT(length <= count, "Str::StringLength(pData) <= NbMaxElement", "");
  BeginValue("String");
  WriteEscaped(text, length);
  EndValue();
}

// --- XmlFormatReader ----------------------------------------------------------------------

XmlFormatReader::XmlFormatReader(MemInterface* allocator) : TextFormatReader(allocator), m_Document(nullptr) {}

XmlFormatReader::~XmlFormatReader() {
  m_StringTag.Release();
  m_currentXmlNode = nullptr;
}

// Checks the version comment first, then parses the document and places the current node on the
// root's first child. The mode is ignored. The version members are set before parsing, so they can
// change even when the result is false.
bool XmlFormatReader::Open(const char* fileName, uint32_t) {
  // Reset before any return, so that a failed Open leaves no node of an earlier document in use.
  m_currentXmlNode = nullptr;
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "pFileName", "")) return false;
  String text;
  if (!XmlReader::LoadFile(fileName, text)) return false;
  const Char* all = text.CStr();
  const Char* comment = Str::FindString(all, "<!--");
  if (!comment) return false;
  Char work[VERSION_BUFFER_SIZE];
  // Tokenizing a bounded copy leaves the full text untouched for Parse below.
  Str::Copy(work, comment + 4, sizeof(work));
  Tokenizer tokens(work, " .", false, false);
  Char* token = tokens.GetNextToken();
  // The comment text starts with a space, itself a delimiter, so an empty token can come before
  // "Version".
  if (token && *token == 0) token = tokens.GetNextToken();
  if (!token || Str::CompareNoCase(token, "Version") != 0) return false;
  Char* major = tokens.GetNextToken();
  Char* minor = major ? tokens.GetNextToken() : nullptr;
  if (!major || !minor) return false;
  Str::ParseU8(major, &m_MajorVersion);
  Str::ParseU32(minor, &m_MinorVersion);
  if (!m_Document.Parse(all)) return false;
  XmlNode* root = m_Document.FindChild(kRootTag);
  // Reading starts at a child of the root, so a root without children counts as a failure.
  if (!root || !root->HasChildNodes()) return false;
  m_currentXmlNode = root->GetFirstChild();
  return true;
}

void XmlFormatReader::SetLabel(const Char* label) {
  if (!TOLLIX_ASSERT(label)) return;
  // The first label stays until a read ends or a sub-object begins; later ones are ignored
  // meanwhile.
  if (m_StringTag.IsEmpty()) m_StringTag.Assign(label);
}

void XmlFormatReader::SetLabel(const WChar* label) {
  if (!TOLLIX_ASSERT(label) || !m_StringTag.IsEmpty()) return;
  Char narrow[256];
  uint32_t n = 0;
  // Keeps the low byte of each character and at most 255 of them, leaving room for the terminator.
  for (; label[n] && n < sizeof(narrow) - 1; ++n) narrow[n] = static_cast<Char>(label[n] & 0xFF);
  narrow[n] = 0;
  m_StringTag.Assign(narrow);
}

// Drops the label without comparing it to the element's name, then steps down to the first child.
// If there is no child the current node stays where it is.
void XmlFormatReader::BeginSubObject() {
  m_StringTag.Release();
  if (!TOLLIX_ASSERT_TEXT(m_currentXmlNode != nullptr, "m_currentXmlNode", "")) return;
  if (!TOLLIX_ASSERT_TEXT(m_currentXmlNode->HasChildNodes(), "m_currentXmlNode->HasChildNodes()", "")) return;
  XmlNode* child = m_currentXmlNode->GetFirstChild();
  if (TOLLIX_ASSERT(child)) m_currentXmlNode = child;
}

// Goes to the parent and from there to the parent's next sibling. In <A><x/></A><b/>, with the
// current node on x, it moves to b. If A were the last sibling, A itself would become current, and
// a further EndSubObject would still climb from it correctly.
void XmlFormatReader::EndSubObject() {
  if (!TOLLIX_ASSERT_TEXT(m_currentXmlNode != nullptr, "m_currentXmlNode", "")) return;
  XmlNode* node = m_currentXmlNode->GetParent();
  if (node && node->GetParent()) {
    if (XmlNode* next = node->GetNextSibling()) node = next;
  }
  // Never leaves the document: above its top the current node stays.
  if (TOLLIX_ASSERT(node)) m_currentXmlNode = node;
}

// Returns the current node's value text, or an empty string when there is no node or no Data
// attribute, so callers need no null check. Each call is paired with EndRead, which does the
// stepping.
const Char* XmlFormatReader::BeginRead() {
  if (!TOLLIX_ASSERT_TEXT(m_currentXmlNode != nullptr, "m_currentXmlNode", "")) return "";
  // A wrong label is only reported; the value is still taken from the current node.
  TOLLIX_ASSERT_TEXT(m_StringTag.IsEmpty() || Str::Compare(m_currentXmlNode->GetName(), m_StringTag.CStr()) == 0,
                     "m_StringTag.Empty() || m_currentXmlNode->GetName() == m_StringTag", "");
  const Char* data = m_currentXmlNode->GetAttribute("Data");
  return data ? data : "";
}

void XmlFormatReader::EndRead() {
  if (m_currentXmlNode && m_currentXmlNode->GetParent()) {
    // After the last sibling the current node stays put, because EndSubObject needs it to find the
    // parent.
    if (XmlNode* next = m_currentXmlNode->GetNextSibling()) m_currentXmlNode = next;
  }
  m_StringTag.Release();
}

namespace {

// Prefers the exact bits to the decimal text. In "+inf (BIN=9218868437227405312)" the first token
// is dropped and the second goes through FromBits, giving infinity. Empty text reads as 0.
double ReadFloat(const Char* text) {
  if (*text == 0) return 0;
  if (Str::FindString(text, ValueText::BIN_PREFIX)) {
    static const Char* const kDelimiters[] = {"(BIN=", ")", nullptr};
    Tokenizer tokens(text, kDelimiters, false);
    tokens.GetNextToken();  // the decimal text
    const Char* bits = tokens.GetNextToken();
    uint64_t value = 0;
    if (bits) Str::ParseU64(bits, &value);
    return ValueText::FromBits(value);
  }
  double value = 0;
  Str::StringToF64(text, &value, -1022, 1023);
  return value;
}

// The branch is picked at compile time, since each parser takes a pointer to its own type and the
// others would not compile for T. A type outside the list stops at the static_assert. For bool,
// text other than TRUE in any letter case reads as false.
template <class T>
void Convert(const Char* text, T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    value = Str::CompareNoCase(text, "TRUE") == 0;
  } else if constexpr (std::is_same_v<T, double>) {
    value = ReadFloat(text);
  } else if constexpr (std::is_same_v<T, float>) {
    value = static_cast<float>(ReadFloat(text));
  } else if constexpr (std::is_same_v<T, int8_t>) {
    Str::ParseS8(text, &value);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    Str::ParseS16(text, &value);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    Str::ParseS32(text, &value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Str::ParseS64(text, &value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    Str::ParseU8(text, &value);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    Str::ParseU16(text, &value);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    Str::ParseU32(text, &value);
  } else {
    static_assert(std::is_same_v<T, uint64_t>);
    Str::ParseU64(text, &value);
  }
}

bool IsBlankText(const Char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return *text == 0;
}

}  // namespace

// Shared by all the scalar overloads below: the node is stepped over even when its value was
// missing.
template <class T>
void XmlFormatReader::ReadScalar(T& value) {
  Convert(BeginRead(), value);
  EndRead();
}

// Fills exactly nbElement elements, and further ones in the file are ignored. With null data or a
// failed allocation nothing is stored, but EndRead still moves on, so the next value is read from
// its own node.
template <class T>
void XmlFormatReader::ReadArray(T* data, uint32_t nbElement) {
  const Char* text = BeginRead();
  if (TOLLIX_ASSERT_TEXT(data != nullptr, "pData", "")) {
    // The node keeps its text; the tokenizer works in a copy with line
    // breaks and tabs made spaces.
    const uint32_t length = Str::StringLength(text);
    Char* copy = static_cast<Char*>(AllocBuffer(size_t{length} + 1));
    if (TOLLIX_ASSERT(copy)) {
      // Turning breaks into spaces lets a comma at the end of a line still match the ", "
      // delimiter. The loop includes the terminator.
      for (uint32_t i = 0; i <= length; ++i) copy[i] = (text[i] == '\n' || text[i] == '\t') ? ' ' : text[i];
      static const Char* const kDelimiters[] = {", ", "{", "}", nullptr};
      Tokenizer tokens(copy, kDelimiters, false, true);
      Char* token = tokens.GetNextToken();
      if (token && IsBlankText(token)) token = tokens.GetNextToken();  // the empty text before "{"
      for (uint32_t i = 0; i < nbElement; ++i) {
        // Elements missing from the file read as 0.
        data[i] = T{};
        if (token) Convert(token, data[i]);
        token = tokens.GetNextToken();
      }
      FreeBuffer(copy);
    }
  }
  EndRead();
}

void XmlFormatReader::Serialize(bool& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(double& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(float& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(int64_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(uint64_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(int32_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(uint32_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(int16_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(uint16_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(int8_t& value) { ReadScalar(value); }
void XmlFormatReader::Serialize(uint8_t& value) { ReadScalar(value); }

void XmlFormatReader::SerializeArray(bool* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(double* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(float* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(int64_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(uint64_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(int32_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(uint32_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(int16_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(uint16_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(int8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeArray(uint8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }
void XmlFormatReader::SerializeBytes(uint8_t* data, uint32_t nbElement) { ReadArray(data, nbElement); }

// With a null buffer the result is allocated to fit, and has to be released with FreeBuffer. A
// caller's buffer of size 0 is left untouched, yet the node is passed.
Char* XmlFormatReader::ReadString(Char* buffer, uint32_t nbMaxElement) {
  const Char* text = BeginRead();
  const uint32_t length = Str::StringLength(text);
  if (!buffer) {
    buffer = static_cast<Char*>(AllocBuffer(size_t{length} + 1));
    if (TOLLIX_ASSERT(buffer)) Str::Copy(buffer, text, length + 1);
  } else if (nbMaxElement > 0) {
    // A stored text longer than the buffer is cut, never copied past it.
    Str::Copy(buffer, text, nbMaxElement);
  }
  EndRead();
  return buffer;
}

// There is nowhere to put the result, so the string is read into a temporary buffer and freed;
// what remains is the step to the next node.
void XmlFormatReader::Serialize(const Char*) { FreeBuffer(ReadString(nullptr, 0)); }

Char* XmlFormatReader::Serialize(Char* buffer, uint32_t nbMaxElement) { return ReadString(buffer, nbMaxElement); }

// With a null buffer nbMaxElement is ignored and the capacity comes from the stored symbols plus a
// terminator, but is at least DEFAULT_WIDE_CAPACITY. Otherwise nbMaxElement includes the
// terminator and a longer string is cut.
WChar* XmlFormatReader::Serialize(WChar* buffer, uint32_t nbMaxElement) {
  const Char* text = BeginRead();
  uint32_t capacity = nbMaxElement;
  if (!buffer) {
    const uint32_t needed = ValueText::DecodedLength(text) + 1;
    capacity = needed > DEFAULT_WIDE_CAPACITY ? needed : DEFAULT_WIDE_CAPACITY;
    buffer = static_cast<WChar*>(AllocBuffer(size_t{capacity} * sizeof(WChar)));
  }
  // This must be the offset the writer's constructor passes on. Its symbols start at '#', so the
  // double quote that ends the attribute is never one of them.
  if (TOLLIX_ASSERT(buffer)) ValueText::DecodeWide(text, ValueText::XML_SYMBOL_OFFSET, buffer, capacity, GetAllocator());
  EndRead();
  return buffer;
}

void XmlFormatReader::Serialize(const WChar*) { FreeBuffer(Serialize(static_cast<WChar*>(nullptr), 0)); }

}  // namespace Tollix
